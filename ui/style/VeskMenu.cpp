#include "ui/style/VeskMenu.h"
#include "ui/style/DesktopTransparency.h"
#include "ui/style/UiResources.h"
#include <cmath>

using namespace vesk::ui;

float VeskMenu::maxMenuHeight = 640.0f;
std::function<bool()> VeskMenu::transparencyAvailable = [] { return vesk::ui::canShowTransparentWindows(); };

namespace
{
// Roots that are open now, newest last; a root leaves the list when it is deleted.
std::vector<VeskMenu*>& liveRoots()
{
    static std::vector<VeskMenu*> roots;
    return roots;
}

juce::Rectangle<int> usableAreaFor (juce::Rectangle<int> r)
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (r))
        return display->userArea;
    return { 0, 0, 4000, 4000 };
}

juce::Font itemFont (float s) { return makeFont (14.0f * s, 1); }
juce::Font shortcutFont (float s) { return makeFont (0.85f * 14.0f * s, 1); }
juce::Font headerFont (float s) { return makeFont (legibleHeight (9.5f * s, 1.0f), 2).withExtraKerningFactor (0.18f); }
} // namespace

//==============================================================================
void VeskMenu::show (const juce::PopupMenu& menu, juce::Component& target, std::function<void()> onDismissed)
{
    const auto mouse = juce::Desktop::getInstance().getMousePosition();
    const auto targetArea = target.getScreenBounds();
    const bool isButton = dynamic_cast<juce::Button*> (&target) != nullptr;
    const bool atMouse = targetArea.contains (mouse)
                         && (! isButton || juce::ModifierKeys::currentModifiers.isRightButtonDown());
    const auto area = atMouse ? juce::Rectangle<int> (mouse.x, mouse.y, 1, 1) : targetArea;

    const float scale = juce::jlimit (0.6f, 2.0f, juce::Component::getApproximateScaleFactorForComponent (&target));

    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (area))
        maxMenuHeight = 0.82f * (float) display->userArea.getHeight();
    else
        maxMenuHeight = 640.0f;

    auto* root = new VeskMenu (menu, scale, nullptr);
    root->onDismissed = std::move (onDismissed);
    root->watchTarget (target);
    root->placeNear (area, false);
    root->setAlwaysOnTop (true);
    root->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    root->setVisible (true);
    root->enterModalState (true, nullptr, true);
    root->grabKeyboardFocus();
}

VeskMenu* VeskMenu::getOpenRoot()
{
    auto& roots = liveRoots();
    for (auto it = roots.rbegin(); it != roots.rend(); ++it)
        if (! (*it)->dismissed)
            return *it;
    return nullptr;
}

VeskMenu::VeskMenu (const juce::PopupMenu& menu, float s, VeskMenu* parent)
    : scale (s), parentMenu (parent)
{
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
    {
        const auto& item = it.getItem();
        Row row;
        row.kind = item.isSeparator ? 2 : (item.isSectionHeader ? 1 : 0);
        row.text = item.text;
        row.shortcut = item.shortcutKeyDescription;
        row.enabled = item.isEnabled;
        row.ticked = item.isTicked;
        row.colour = item.colour;
        row.action = item.action;
        if (item.subMenu != nullptr)
            row.subMenu = std::make_shared<juce::PopupMenu> (*item.subMenu);
        rows.push_back (std::move (row));
    }
    // Sub-menus take their root's form, so one menu never mixes the two.
    opaqueForm = parent != nullptr ? parent->opaqueForm : ! (transparencyAvailable == nullptr || transparencyAvailable());
    setOpaque (opaqueForm);
    setWantsKeyboardFocus (parent == nullptr);
    if (parent == nullptr)
        liveRoots().push_back (this);
    layoutRows();
}

VeskMenu::~VeskMenu()
{
    childMenu.reset();
    stopWatching();
    auto& roots = liveRoots();
    roots.erase (std::remove (roots.begin(), roots.end(), this), roots.end());
    if (auto hook = std::exchange (onDismissed, nullptr))
        hook();
}

//==============================================================================
float VeskMenu::rowHeight (const Row& row, bool topOfColumn) const
{
    switch (row.kind)
    {
        case 1:  return (topOfColumn ? 28.0f : 36.0f) * scale;
        case 2:  return 11.0f * scale;
        default: return 28.0f * scale;
    }
}

void VeskMenu::layoutRows()
{
    const float s = scale;
    const int numRows = (int) rows.size();

    // Sections: from each header (and the first row) to the next header.
    std::vector<std::pair<int, int>> sections; // [begin, end)
    for (int i = 0; i < numRows; ++i)
        if (i == 0 || rows[(size_t) i].kind == 1)
            sections.push_back ({ i, i + 1 });
        else
            sections.back().second = i + 1;

    auto sectionHeight = [&] (const std::pair<int, int>& sec, bool atTop)
    {
        float h = 0;
        for (int i = sec.first; i < sec.second; ++i)
            h += rowHeight (rows[(size_t) i], atTop && i == sec.first);
        return h;
    };

    float total = 0;
    for (size_t k = 0; k < sections.size(); ++k)
        total += sectionHeight (sections[k], k == 0);

    const float limit = std::max (maxMenuHeight - 40.0f * s, 200.0f * s);

    // Columns as lists of sections.
    std::vector<std::vector<size_t>> columns (1);
    if (total > limit)
    {
        const int n = (int) std::ceil (total / limit);
        const float targetHeight = total / (float) n;
        float current = 0;
        for (size_t k = 0; k < sections.size(); ++k)
        {
            const bool holdsSection = ! columns.back().empty();
            const float h = sectionHeight (sections[k], ! holdsSection);
            if (holdsSection && (int) columns.size() < n && current + h / 2.0f > targetHeight)
            {
                columns.emplace_back();
                current = 0;
            }
            current += sectionHeight (sections[k], columns.back().empty());
            columns.back().push_back (k);
        }
    }
    else
    {
        for (size_t k = 0; k < sections.size(); ++k)
            columns[0].push_back (k);
    }

    // Widths, then positions.
    columnAreas.clear();
    const float m = shadowMargin();
    float x = m;
    float tallest = 0;
    for (const auto& column : columns)
    {
        float width = 190.0f * s;
        for (auto k : column)
            for (int i = sections[k].first; i < sections[k].second; ++i)
            {
                const auto& row = rows[(size_t) i];
                if (row.kind == 0)
                {
                    float w = getTextWidth (itemFont (s), row.text) + 14.0f * s + 38.0f * s;
                    if (row.shortcut.isNotEmpty())
                        w += getTextWidth (shortcutFont (s), row.shortcut) + 10.0f * s;
                    width = std::max (width, w);
                }
                else if (row.kind == 1)
                {
                    width = std::max (width, getTextWidth (headerFont (s), row.text.toUpperCase()) + 28.0f * s);
                }
            }
        width = std::ceil (width);

        float y = m + 6.0f * s;
        for (auto k : column)
            for (int i = sections[k].first; i < sections[k].second; ++i)
            {
                auto& row = rows[(size_t) i];
                row.x = x;
                row.y = y;
                row.width = width;
                row.height = rowHeight (row, i == sections[k].first && k == column.front());
                y += row.height;
            }
        tallest = std::max (tallest, y - (m + 6.0f * s));
        columnAreas.push_back ({ x, m, width, 0.0f });
        x += width + 1.0f;
    }

    contentX = m;
    contentY = m;
    contentWidth = x - 1.0f - contentX;
    contentHeight = tallest + 12.0f * s;
    for (auto& area : columnAreas)
        area.setHeight (contentHeight);

    setSize ((int) std::ceil (contentWidth + 2.0f * m), (int) std::ceil (contentHeight + 2.0f * m));
}

void VeskMenu::placeNear (juce::Rectangle<int> r, bool asSubmenu)
{
    const int m = (int) shadowMargin();
    const auto area = usableAreaFor (r);
    const int w = getWidth(), h = getHeight();
    int x, y;

    if (! asSubmenu)
    {
        const int gap = r.getHeight() < 2 ? 0 : 4;
        x = r.getX() - m;
        y = r.getBottom() + gap - m;
        if (y + h > area.getBottom())
            y = r.getY() - gap - (h - m);
    }
    else
    {
        x = r.getRight() + 2 - m;
        y = r.getY() - m - juce::roundToInt (6.0f * scale);
        if (x + w > area.getRight())
            x = r.getX() - 2 - (w - m);
    }

    x = juce::jlimit (area.getX() - m, std::max (area.getX() - m, area.getRight() + m - w), x);
    y = juce::jlimit (area.getY() - m, std::max (area.getY() - m, area.getBottom() + m - h), y);
    setTopLeftPosition (x, y);
}

//==============================================================================
VeskMenu& VeskMenu::getRoot()
{
    auto* m = this;
    while (m->parentMenu != nullptr)
        m = m->parentMenu;
    return *m;
}

VeskMenu& VeskMenu::getInnermost()
{
    auto* m = this;
    while (m->childMenu != nullptr)
        m = m->childMenu.get();
    return *m;
}

void VeskMenu::dismiss()
{
    auto& root = getRoot();
    if (&root != this)
    {
        root.dismiss();
        return;
    }
    if (dismissed)
        return;

    dismissed = true;
    stopTimer();
    closeSubmenu();
    stopWatching();
    setVisible (false);
    if (isCurrentlyModal (false))
        exitModalState (0);
    if (auto hook = std::exchange (onDismissed, nullptr))
        hook();
}

void VeskMenu::triggerRow (int index)
{
    if (index < 0 || index >= (int) rows.size() || ! rows[(size_t) index].isSelectable())
        return;

    const auto& row = rows[(size_t) index];
    if (row.subMenu == nullptr)
    {
        auto action = row.action;
        dismiss();
        if (action)
            juce::MessageManager::callAsync (std::move (action));
    }
    else if (openSubmenuRow != index)
    {
        openSubmenu (index);
    }
}

void VeskMenu::openSubmenu (int index)
{
    if (index < 0 || index >= (int) rows.size() || rows[(size_t) index].subMenu == nullptr)
        return;

    childMenu.reset();
    pendingSubmenuRow = -1;
    childMenu = std::make_unique<VeskMenu> (*rows[(size_t) index].subMenu, scale, this);
    openSubmenuRow = index;
    childMenu->placeNear (localAreaToGlobal (rows[(size_t) index].getBounds()).toNearestInt(), true);
    childMenu->setAlwaysOnTop (true);
    childMenu->addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    childMenu->setVisible (true);
    repaint();
}

void VeskMenu::closeSubmenu()
{
    childMenu.reset();
    if (openSubmenuRow >= 0)
    {
        openSubmenuRow = -1;
        repaint();
    }
}

void VeskMenu::setHighlightedRow (int index)
{
    if (index == highlightedRow)
        return;

    highlightedRow = index;
    repaint();
    if (index < 0 || index >= (int) rows.size())
        return;

    const auto& row = rows[(size_t) index];
    if (row.isSelectable() && row.subMenu == nullptr)
    {
        closeSubmenu();
    }
    else if (row.subMenu != nullptr && index != openSubmenuRow)
    {
        pendingSubmenuRow = index;
        startTimer (submenuDelayMs);
    }
}

void VeskMenu::timerCallback()
{
    stopTimer();
    if (pendingSubmenuRow >= 0 && pendingSubmenuRow == highlightedRow)
        openSubmenu (pendingSubmenuRow);
}

void VeskMenu::moveHighlight (int step)
{
    const int n = (int) rows.size();
    if (n == 0)
        return;
    int index = highlightedRow >= 0 ? highlightedRow : n - 1;
    for (int i = 0; i < n; ++i)
    {
        index = ((index + step) % n + n) % n;
        if (rows[(size_t) index].isSelectable())
        {
            setHighlightedRow (index);
            return;
        }
    }
}

juce::Rectangle<float> VeskMenu::getHighlightArea (int index) const
{
    if (index < 0 || index >= (int) rows.size())
        return {};
    const auto& r = rows[(size_t) index];
    return { r.x + 5.0f * scale, r.y + scale, r.width - 10.0f * scale, r.height - 2.0f * scale };
}

int VeskMenu::getRowAt (juce::Point<float> p) const
{
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].isSelectable() && rows[i].getBounds().contains (p))
            return (int) i;
    return -1;
}

//==============================================================================
void VeskMenu::mouseMove (const juce::MouseEvent& e) { setHighlightedRow (getRowAt (e.position)); }
void VeskMenu::mouseDrag (const juce::MouseEvent& e) { setHighlightedRow (getRowAt (e.position)); }

void VeskMenu::mouseExit (const juce::MouseEvent&)
{
    if (openSubmenuRow < 0)
        setHighlightedRow (-1);
}

void VeskMenu::mouseUp (const juce::MouseEvent& e)
{
    if (e.getDistanceFromDragStart() > 4 && ! getLocalBounds().toFloat().contains (e.position))
        return;
    const int row = getRowAt (e.position);
    if (row >= 0)
        triggerRow (row);
}

bool VeskMenu::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return true;

    auto& menu = getInnermost();
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey)
        menu.moveHighlight (-1);
    else if (code == juce::KeyPress::downKey)
        menu.moveHighlight (1);
    else if (code == juce::KeyPress::rightKey)
    {
        const int row = menu.highlightedRow;
        if (row >= 0 && menu.rows[(size_t) row].subMenu != nullptr)
            menu.openSubmenu (row);
    }
    else if (code == juce::KeyPress::leftKey)
    {
        if (menu.parentMenu != nullptr)
            menu.parentMenu->closeSubmenu();
    }
    else if (code == juce::KeyPress::returnKey)
    {
        if (menu.highlightedRow >= 0)
            menu.triggerRow (menu.highlightedRow);
    }
    else if (code == juce::KeyPress::escapeKey)
    {
        if (menu.parentMenu != nullptr)
            menu.parentMenu->closeSubmenu();
        else
            menu.dismiss();
    }
    return true;
}

bool VeskMenu::canModalEventBeSentToComponent (const juce::Component* c)
{
    for (auto* m = getRoot().childMenu.get(); m != nullptr; m = m->childMenu.get())
        if (c == m || m->isParentOf (c))
            return true;
    return false;
}

void VeskMenu::inputAttemptWhenModal() { dismiss(); }

//==============================================================================
void VeskMenu::watchTarget (juce::Component& target)
{
    for (auto* c = &target; c != nullptr; c = c->getParentComponent())
    {
        c->addComponentListener (this);
        watched.emplace_back (c);
    }
    targetCheck.check = [this] { componentVisibilityChanged (*this); };
    targetCheck.startTimer (100);
}

void VeskMenu::stopWatching()
{
    targetCheck.stopTimer();
    for (auto& c : watched)
        if (c != nullptr)
            c->removeComponentListener (this);
    watched.clear();
}

void VeskMenu::componentBeingDeleted (juce::Component& c)
{
    // The target's own dismissal hook dies with it.
    if (! watched.empty() && watched.front().getComponent() == &c)
        onDismissed = nullptr;
    dismiss();
}

void VeskMenu::componentVisibilityChanged (juce::Component&)
{
    if (! watched.empty() && (watched.front() == nullptr || ! watched.front()->isShowing()))
        dismiss();
}

void VeskMenu::componentParentHierarchyChanged (juce::Component& c) { componentVisibilityChanged (c); }

//==============================================================================
void VeskMenu::paint (juce::Graphics& g)
{
    const float s = scale;
    const float X = contentX, Y = contentY, W = contentWidth, H = contentHeight;
    const auto white = juce::Colours::white;

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff171515), Y, juce::Colour (0xff0f0e0e), Y + H));
    if (opaqueForm)
    {
        // Every pixel opaque: square corners, no shadow, the rim a solid grey.
        g.fillAll();
        g.setColour (juce::Colour (0xff2c2a2a));
        g.drawRect (getLocalBounds(), 1);
    }
    else
    {
        for (int n = 6; n >= 1; --n)
        {
            const float k = (float) n * s;
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x12));
            g.fillRoundedRectangle (X - 1.4f * k, Y - 1.4f * k + 0.6f * k, W + 2.8f * k, H + 2.8f * k, (float) (n + 9) * s);
        }
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff171515), Y, juce::Colour (0xff0f0e0e), Y + H));
        g.fillRoundedRectangle (X, Y, W, H, 9.0f * s);
        g.setColour (white.withAlpha ((juce::uint8) 0x14));
        g.drawRoundedRectangle (X + 0.5f, Y + 0.5f, W - 1.0f, H - 1.0f, 9.0f * s, 1.0f);
    }

    g.setColour (white.withAlpha ((juce::uint8) 0x0f));
    for (size_t c = 1; c < columnAreas.size(); ++c)
        g.fillRect (columnAreas[c].getX() - 1.0f, Y + 10.0f * s, 1.0f, H - 20.0f * s);

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        const float x = row.x, y = row.y, w = row.width, h = row.height;

        if (row.kind == 2)
        {
            g.setColour (white.withAlpha ((juce::uint8) 0x12));
            g.fillRect (x + 14.0f * s, y + h / 2.0f - 0.5f, w - 28.0f * s, 1.0f);
            continue;
        }
        if (row.kind == 1)
        {
            const float band = y + h - 28.0f * s;
            g.setFont (headerFont (s));
            g.setColour (colours::lightRed);
            g.drawText (row.text.toUpperCase(), juce::Rectangle<float> (x + 14.0f * s, band, w - 28.0f * s, 25.0f * s),
                        juce::Justification::centredLeft, true);
            g.setColour (white.withAlpha ((juce::uint8) 0x12));
            g.fillRect (x + 14.0f * s, band + 25.0f * s, w - 28.0f * s, 1.0f);
            continue;
        }

        const bool selectable = row.isSelectable();
        if ((int) i == highlightedRow && selectable)
        {
            g.setColour (juce::Colour (0xff2b2626));
            g.fillRoundedRectangle (getHighlightArea ((int) i), 5.0f * s);
        }

        auto textArea = juce::Rectangle<float> (x + 14.0f * s, y, w - 52.0f * s, h);
        if (row.shortcut.isNotEmpty())
        {
            const auto font = shortcutFont (s);
            g.setFont (font);
            g.setColour (colours::cream.withAlpha ((juce::uint8) 0x66));
            g.drawText (row.shortcut, textArea, juce::Justification::centredRight, true);
            textArea.removeFromRight (getTextWidth (font, row.shortcut) + 10.0f * s);
        }

        const bool hasUse = row.action != nullptr || row.subMenu != nullptr;
        const float alpha = row.enabled ? (selectable ? 0.93f : 0.55f) : (hasUse ? 0.32f : 0.45f);
        const auto base = row.colour.getAlpha() != 0 ? row.colour : colours::cream;
        g.setFont (itemFont (s));
        g.setColour (base.withAlpha (alpha));
        g.drawText (row.text, textArea, juce::Justification::centredLeft, true);

        const juce::Point<float> mark (x + w - 14.0f * s, y + h / 2.0f);
        if (row.subMenu != nullptr)
        {
            juce::Path arrow;
            arrow.startNewSubPath (mark.translated (-2.5f * s, -4.5f * s));
            arrow.lineTo (mark.translated (2.0f * s, 0.0f));
            arrow.lineTo (mark.translated (-2.5f * s, 4.5f * s));
            g.setColour (colours::cream.withAlpha ((juce::uint8) 0xb2));
            g.strokePath (arrow, juce::PathStrokeType (1.4f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
        else if (row.ticked)
        {
            g.setColour (colours::lightRed);
            g.fillEllipse (juce::Rectangle<float> (6.0f * s, 6.0f * s).withCentre (mark));
        }
    }
}

//==============================================================================
void VeskComboBox::showPopup()
{
    juce::PopupMenu menu;
    const juce::Component::SafePointer<juce::ComboBox> safe (this);
    const int selected = getSelectedId();
    for (int i = 0; i < getNumItems(); ++i)
    {
        const int id = getItemId (i);
        if (id == 0)
            continue;
        juce::PopupMenu::Item item (getItemText (i));
        item.setEnabled (isItemEnabled (id));
        item.setTicked (id == selected);
        item.setAction ([safe, id]
                        {
                            if (safe != nullptr)
                                safe->setSelectedId (id, juce::sendNotificationAsync);
                        });
        menu.addItem (std::move (item));
    }
    // The framework marks its menu open before calling this and opens no other while marked:
    // the mark is cleared when this menu closes, so every later press opens one again.
    VeskMenu::show (menu, *this, [safe]
                    {
                        if (safe != nullptr)
                            safe->hidePopup();
                    });
}
