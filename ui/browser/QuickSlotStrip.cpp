#include "ui/browser/QuickSlotStrip.h"
#include "presets/PresetLibrary.h"
#include "ui/style/UiResources.h"
#include "ui/style/VeskMenu.h"

namespace vesk::presets
{
QuickSlotStrip::QuickSlotStrip (PresetLibrary* lib) : library (lib) {}

juce::String QuickSlotStrip::slotKey (int index) const
{
    if (library == nullptr || index < 0 || index >= library->quick.size())
        return {};
    return library->quick[index];
}

const PresetEntry* QuickSlotStrip::getSlotEntry (int index) const
{
    const auto key = slotKey (index);
    return key.isEmpty() || library == nullptr ? nullptr : library->findEntry (key);
}

juce::Rectangle<float> QuickSlotStrip::getSlotBounds (int index) const
{
    const float d = ((float) getWidth() - 40.0f) / 6.0f;
    return { (float) index * (d + 8.0f), 0.0f, d, (float) getHeight() };
}

int QuickSlotStrip::getSlotAt (juce::Point<float> p) const
{
    const float d = ((float) getWidth() - 40.0f) / 6.0f;
    if (p.y < 0.0f || p.y >= (float) getHeight())
        return -1;
    for (int i = 0; i < numQuickSlots; ++i)
    {
        const float x0 = (float) i * (d + 8.0f);
        if (x0 <= p.x && p.x < x0 + d)
            return i;
    }
    return -1;
}

void QuickSlotStrip::putKey (int slot, const juce::String& key)
{
    if (library != nullptr)
        library->setQuickSlot (slot, key);
    repaint();
    if (onChanged)
        onChanged();
}

bool QuickSlotStrip::assignPendingSlot (const juce::String& key)
{
    if (pendingSlot < 0)
        return false;
    const int slot = pendingSlot;
    pendingSlot = -1;
    putKey (slot, key);
    return true;
}

void QuickSlotStrip::mouseMove (const juce::MouseEvent& e)
{
    const int s = getSlotAt (e.position);
    if (s == hoverSlot)
        return;
    hoverSlot = s;
    if (s < 0)
        setTooltip ({});
    else
        setTooltip ("slot " + juce::String (s + 1)
                    + (getSlotEntry (s) != nullptr ? ": click to load, right-click to change" : ": click, then click a vesk to put it here"));
    repaint();
}

void QuickSlotStrip::mouseExit (const juce::MouseEvent&)
{
    hoverSlot = -1;
    repaint();
}

juce::PopupMenu QuickSlotStrip::buildMenu (int s)
{
    juce::PopupMenu menu;
    const auto k = slotKey (s);
    const auto* slotEntry = getSlotEntry (s);
    menu.addSectionHeader ("slot " + juce::String (s + 1));
    juce::Component::SafePointer<QuickSlotStrip> safe (this);
    if (slotEntry != nullptr)
        menu.addItem ("load " + slotEntry->meta.name.toLowerCase(), [safe, k] {
            if (safe != nullptr && safe->onLoad)
                safe->onLoad (k);
        });
    const auto selectedKey = getSelectedKey ? getSelectedKey() : juce::String();
    const auto* selected = selectedKey.isNotEmpty() && library != nullptr ? library->findEntry (selectedKey) : nullptr;
    if (selected != nullptr)
    {
        const auto key = selected->key;
        menu.addItem ("put " + selected->meta.name.toLowerCase() + " here", key != k, false, [safe, s, key] {
            if (safe != nullptr)
                safe->putKey (s, key);
        });
    }
    else
    {
        menu.addItem ("put the selected vesk here", false, false, nullptr);
    }
    menu.addItem ("choose a vesk for this slot", [safe, s] {
        if (safe != nullptr)
        {
            safe->pendingSlot = s;
            safe->repaint();
        }
    });
    menu.addSeparator();
    menu.addItem ("clear this slot", slotEntry != nullptr, false, [safe, s] {
        if (safe != nullptr)
            safe->putKey (s, {});
    });
    return menu;
}

void QuickSlotStrip::mouseUp (const juce::MouseEvent& e)
{
    const int s = getSlotAt (e.position);
    if (s < 0 || e.mouseWasDraggedSinceMouseDown())
        return;
    if (e.mods.isRightButtonDown())
    {
        VeskMenu::show (buildMenu (s), *this);
        return;
    }
    if (getSlotEntry (s) != nullptr)
    {
        if (s == pendingSlot)
            pendingSlot = -1;
        else
        {
            pendingSlot = -1;
            if (onLoad)
                onLoad (slotKey (s));
        }
    }
    else
    {
        pendingSlot = s == pendingSlot ? -1 : s;
    }
    repaint();
}

void QuickSlotStrip::paint (juce::Graphics& g)
{
    const float d = ((float) getWidth() - 40.0f) / 6.0f;
    const float H = (float) getHeight();
    const juce::Colour cream (0xfff5f3ef);
    for (int i = 0; i < numQuickSlots; ++i)
    {
        const juce::Rectangle<float> R ((float) i * (d + 8.0f) + 0.5f, 0.5f, juce::jmax (d - 1.0f, 0.0f), juce::jmax (H - 1.0f, 0.0f));
        const auto* entry = getSlotEntry (i);
        const bool filled = entry != nullptr, armed = i == pendingSlot;

        g.setColour (juce::Colour (filled ? 0xff1c1818 : 0xff121010));
        g.fillRoundedRectangle (R, 7.0f);
        if (i == hoverSlot)
        {
            g.setColour (juce::Colour (0x0affffff));
            g.fillRoundedRectangle (R, 7.0f);
        }
        if (armed)
        {
            g.setColour (juce::Colour (0xffc54b4b));
            g.drawRoundedRectangle (R, 7.0f, 1.5f);
        }
        else if (filled)
        {
            g.setColour (juce::Colour (0xff2a2525));
            g.drawRoundedRectangle (R, 7.0f, 1.0f);
        }
        else
        {
            juce::Path outline, dashed;
            outline.addRoundedRectangle (R, 7.0f);
            const float dashes[] = { 3.0f, 3.0f };
            juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);
            g.setColour (juce::Colour (0xff2a2525));
            g.fillPath (dashed);
        }

        const float c = juce::jmin (juce::jmax (R.getHeight() - 16.0f, 0.0f), 13.0f);
        const float textW = juce::jmax (R.getWidth() - 20.0f, 0.0f);
        vesk::ui::drawCaps (g, "slot " + juce::String (i + 1), { R.getX() + 10.0f, 8.5f, textW, c }, 9.0f,
                            juce::Colour (armed ? 0xffe24a4a : 0x9ef5f3ef), juce::Justification::centredLeft, 2);

        const float rest = juce::jmax (R.getHeight() - 16.0f, 0.0f) - c;
        const float nameH = juce::jmin (rest, 20.0f);
        const auto name = armed ? juce::String ("pick a vesk") : filled ? entry->meta.name.toLowerCase() : juce::String ("empty");
        g.setFont (vesk::ui::makeFont (13.0f, 2));
        g.setColour (filled ? cream : juce::Colour (0xccf5f3ef));
        g.drawFittedText (name, juce::roundToInt (R.getX() + 10.0f), juce::roundToInt (8.5f + c), juce::roundToInt (textW),
                          juce::roundToInt (nameH), juce::Justification::centredLeft, 1, 0.85f);
        if (filled)
        {
            const float top = 8.5f + c + nameH, bottom = 8.5f + juce::jmax (R.getHeight() - 16.0f, 0.0f);
            g.setFont (vesk::ui::makeFont (10.5f, 1));
            g.setColour (juce::Colour (0x9ef5f3ef));
            juce::StringArray parts;
            parts.add (entry->pack.toLowerCase());
            parts.add (entry->facts.decayTag.toLowerCase());
            parts.removeEmptyStrings(); // a space without a decay tag shows its pack alone
            g.drawFittedText (parts.joinIntoString (juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "))),
                              juce::Rectangle<float> (R.getX() + 10.0f, top, textW, juce::jmax (bottom - top, 0.0f)).toNearestInt(),
                              juce::Justification::topLeft, 1, 0.85f);
        }
    }
}
} // namespace vesk::presets
