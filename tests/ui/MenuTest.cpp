// The popup menu window and the combo box: layout, columns, keyboard, hover delay, placement,
// actions after dismissal, and a menu that must not outlive the window that opened it.
#include "UiEvents.h"
#include "UiProbe.h"
#include "ui/style/SorvanLookAndFeel.h"
#include "ui/style/UiResources.h"
#include "ui/style/VeskMenu.h"
#include <gtest/gtest.h>

using namespace uievents;

namespace
{
// Picks out the menus on the desktop that a user could still see. A dismissed menu that is hidden
// but not yet deleted is left out here and still counted by liveMenus(), and the tests use that
// difference to tell "closed" from "gone".
std::vector<VeskMenu*> visibleMenus()
{
    std::vector<VeskMenu*> menus;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* m = dynamic_cast<VeskMenu*> (desktop.getComponent (i)); m != nullptr && m->isVisible())
            menus.push_back (m);
    return menus;
}

// Counts hidden menus as well as visible ones, so zero means the modal manager has deleted the
// last of them, not merely that they are off the screen.
int liveMenus()
{
    int n = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        n += dynamic_cast<VeskMenu*> (desktop.getComponent (i)) != nullptr ? 1 : 0;
    return n;
}

/** Closes whatever a test left open and lets the modal manager delete it. */
void closeAll()
{
    // The loop ends only because dismiss() makes getOpenRoot() stop returning that menu at once;
    // it does not wait for the deletion, which comes later from the message loop.
    while (auto* root = VeskMenu::getOpenRoot())
        root->dismiss();
    pumpUntil ([] { return liveMenus() == 0; });
}

// An empty component whose only job is to be the thing a menu is opened from; its own type lets
// the window test hold a SafePointer to it.
struct Target : juce::Component
{
};

/** A window with a plain target component in it. */
struct Fixture
{
    // The order of these members matters. They are destroyed from the bottom up, so the look goes
    // first, then the target, which takes itself out of its parent, and the window last.
    Window window;
    Target target;
    SharedLookAndFeelHolder look;
    Fixture()
    {
        window.setLookAndFeel (&look.get());
        target.setBounds (50, 50, 120, 30);
        window.addAndMakeVisible (target);
    }
    ~Fixture()
    {
        // Menus go first, while the window and target they were opened from still exist. The look
        // comes off the window next, because it is destroyed before the window and JUCE asserts
        // when a look and feel dies while a component still uses it.
        closeAll();
        window.setLookAndFeel (nullptr);
    }
};

// The point is in the menu's own coordinates, which is what click() and move() get together with
// the menu. The row index counts headers and separators too and is not range checked.
juce::Point<float> rowCentre (const VeskMenu& m, int row) { return m.getRows()[(size_t) row].getBounds().getCentre(); }

/** Menus built meanwhile take the shadowed form of a desktop that shows transparent windows. */
struct WithTransparency
{
    // The initialiser runs before the constructor body, so it copies the old function before the
    // body replaces it. The hook is static and shared by all menus, so the destructor has to put
    // it back for the tests that follow.
    std::function<bool()> saved = VeskMenu::transparencyAvailable;
    WithTransparency() { VeskMenu::transparencyAvailable = [] { return true; }; }
    ~WithTransparency() { VeskMenu::transparencyAvailable = saved; }
};
} // namespace

// Without items the panel falls back to a minimum width of 190 and a height of 12, and the
// component adds a margin of 14 on each side, all scaled. At 1.5 the panel is 285 x 18 and the
// component 327 x 60.
TEST (VeskMenu, EmptyMenuIsABarePanelAtEveryScale)
{
    WithTransparency transparency;
    for (const float s : { 1.0f, 1.5f, 2.0f })
    {
        SCOPED_TRACE (s);
        VeskMenu menu (juce::PopupMenu(), s, nullptr);
        EXPECT_FLOAT_EQ (menu.getPanelArea().getWidth(), std::ceil (190.0f * s));
        EXPECT_FLOAT_EQ (menu.getPanelArea().getHeight(), 12.0f * s);
        // Rounding happens twice: the panel width is rounded up first, then the sum with the
        // margin. The component must hold whole pixels, so a fraction is rounded up and not cut
        // off.
        EXPECT_EQ (menu.getWidth(), (int) std::ceil (std::ceil (190.0f * s) + 28.0f * s));
        EXPECT_EQ (menu.getHeight(), (int) std::ceil (12.0f * s + 28.0f * s));
    }
}

// A menu with no rows must still open and still close, or it would block the window with nothing
// to choose. Both ways of closing hide it at once and leave the deletion to the message loop.
TEST (VeskMenu, EmptyMenuClosesOnEscapeAndOnAClickOutside)
{
    Fixture f;
    for (const bool byKey : { true, false })
    {
        VeskMenu::show (juce::PopupMenu(), f.target);
        ASSERT_EQ (visibleMenus().size(), 1u);
        // The key goes to the window and not to the menu, as it would for a user whose window has
        // the focus. The click at (400, 350) is well away from the target, which ends at (170,
        // 80).
        if (byKey)
            key (f.window, juce::KeyPress::escapeKey);
        else
            click (f.window, { 400, 350 });
        EXPECT_TRUE (visibleMenus().empty()) << (byKey ? "escape" : "click");
        // Waiting for the deletion here keeps the first round's menu from being counted in the
        // second round.
        EXPECT_TRUE (pumpUntil ([] { return liveMenus() == 0; }));
    }
}

// Each section is one header of 28 and 20 items of 28, so 588. Two of them stacked would pass the
// limit of 885.6, so each section gets a column of its own. The component is then 588 + 12 of
// padding + 28 of margin = 628 high.
TEST (VeskMenu, TallMenusSplitIntoColumnsBetweenSections)
{
    WithTransparency transparency;
    const float saved = VeskMenu::maxMenuHeight;
    VeskMenu::maxMenuHeight = 0.82f * 1080.0f; // a 1920 x 1080 display

    juce::PopupMenu three;
    for (int section = 0; section < 3; ++section)
    {
        three.addSectionHeader ("section " + juce::String (section));
        for (int i = 0; i < 20; ++i)
            three.addItem ("item " + juce::String (i), [] {});
    }
    VeskMenu menu (three, 1.0f, nullptr);
    ASSERT_EQ (menu.getColumnAreas().size(), 3u);
    EXPECT_EQ (menu.getHeight(), 628);
    for (int c = 0; c < 3; ++c)
    {
        // A section takes 21 rows, its header and 20 items, so the headers are rows 0, 21 and 42.
        // Their y of 20 is the margin of 14 plus the panel's top padding of 6, the same in each
        // column because a new column starts again at the top.
        const auto& header = menu.getRows()[(size_t) (c * 21)];
        EXPECT_EQ (header.kind, 1);
        EXPECT_FLOAT_EQ (header.y, 20.0f) << "column " << c;
        EXPECT_FLOAT_EQ (header.height, 28.0f) << "a header at the top of a column";
        EXPECT_FLOAT_EQ (header.x, menu.getColumnAreas()[(size_t) c].getX());
    }

    // One section never splits, however long.
    juce::PopupMenu one;
    one.addSectionHeader ("one");
    for (int i = 0; i < 60; ++i)
        one.addItem ("item " + juce::String (i), [] {});
    // Sixty items of 28 come to 1680, far over the limit, yet the only place a column may break is
    // before a section header, and there is none below the first.
    EXPECT_EQ (VeskMenu (one, 1.0f, nullptr).getColumnAreas().size(), 1u);

    // A header below other rows carries 8 more of space above its text band.
    juce::PopupMenu small;
    small.addItem ("a", [] {});
    small.addSectionHeader ("b");
    VeskMenu smallMenu (small, 2.0f, nullptr);
    // Row 1 is the header below "a": 28 for the text band plus 8 of space is 36, doubled by the
    // scale of 2.
    EXPECT_FLOAT_EQ (smallMenu.getRows()[1].height, 72.0f);
    VeskMenu::maxMenuHeight = saved;
}

// The panel grows to the text width plus 52, rounded up, once that passes the minimum of 190. The
// text therefore has to be wider than 138 for this test to measure it and not the minimum.
TEST (VeskMenu, ColumnWidthFitsTheWidestText)
{
    juce::PopupMenu m;
    const juce::String longText = "a rather long item text that is wider than the minimum";
    // PopupMenu keeps the ID 0 for "nothing chosen", so an item built by hand needs another one
    // even though its action is what would run.
    m.addItem (juce::PopupMenu::Item (longText).setAction ([] {}).setID (1));
    VeskMenu menu (m, 1.0f, nullptr);
    const float expected = std::ceil (vesk::ui::getTextWidth (vesk::ui::makeFont (14.0f, 1), longText) + 52.0f);
    EXPECT_FLOAT_EQ (menu.getPanelArea().getWidth(), expected);
}

// Plays each string of keys into a freshly opened menu, then checks which row is highlighted, how
// many menus are open and which action ran. Rows 1, 4 and 5 can be highlighted; the header, the
// disabled item and the separator are stepped over.
TEST (VeskMenu, KeyboardMovesOpensClosesAndTriggers)
{
    Fixture f;
    juce::PopupMenu sub;
    int chosen = 0;
    sub.addItem ("sub one", [&] { chosen = 11; });
    juce::PopupMenu m;
    m.addSectionHeader ("head");           // 0
    m.addItem ("first", [&] { chosen = 1; }); // 1
    m.addItem ("dead", false, false, [] {}); // 2 disabled
    m.addSeparator();                       // 3
    m.addSubMenu ("more", sub);             // 4
    m.addItem ("last", [&] { chosen = 5; }); // 5

    struct Case
    {
        const char* keys; // u d r l e(scape) R(eturn) S(hift+down)
        // Compared only while a menu is open; for the cases with depth 0 the -1 is just a filler.
        int highlighted;  // innermost menu's highlight after the keys
        int depth;        // open menus, 0 when dismissed
        int chosen;
    };
    // Down wraps, so "dddd" goes 1, 4, 5, 1. Up from no highlight lands on row 4, not on the last
    // row. Right opens the sub-menu with nothing highlighted in it, and left or escape closes just
    // that one and leaves row 4 lit. Left on the root, shift+down and return without a highlight
    // change nothing.
    const Case cases[] = {
        { "d", 1, 1, 0 },   { "u", 4, 1, 0 },    { "dd", 4, 1, 0 },  { "ddd", 5, 1, 0 },
        { "dddd", 1, 1, 0 }, { "S", -1, 1, 0 },  { "ddr", -1, 2, 0 }, { "ddrl", 4, 1, 0 },
        { "ddre", 4, 1, 0 }, { "ddree", -1, 0, 0 }, { "e", -1, 0, 0 }, { "l", -1, 1, 0 },
        { "dR", -1, 0, 1 },  { "ddrdR", -1, 0, 11 }, { "R", -1, 1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.keys);
        chosen = 0;
        VeskMenu::show (m, f.target);
        auto* root = VeskMenu::getOpenRoot();
        ASSERT_NE (root, nullptr);
        for (const char* k = c.keys; *k != 0; ++k)
        {
            switch (*k)
            {
                case 'u': key (f.window, juce::KeyPress::upKey); break;
                case 'd': key (f.window, juce::KeyPress::downKey); break;
                case 'r': key (f.window, juce::KeyPress::rightKey); break;
                case 'l': key (f.window, juce::KeyPress::leftKey); break;
                case 'e': key (f.window, juce::KeyPress::escapeKey); break;
                case 'R': key (f.window, juce::KeyPress::returnKey); break;
                case 'S': key (f.window, juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier); break;
                default: break;
            }
        }
        // Counted before the pump below. A dismissed root is still in memory here but may be
        // deleted by that pump, so it is followed only when at least one menu is still open.
        const int depth = (int) visibleMenus().size();
        EXPECT_EQ (depth, c.depth);
        if (depth > 0)
        {
            auto* innermost = root;
            while (innermost->getChildMenu() != nullptr)
                innermost = innermost->getChildMenu();
            EXPECT_EQ (innermost->getHighlightedRow(), c.highlighted);
        }
        // The chosen action runs from the message loop after the menu has closed, so without this
        // pump chosen would still be 0 in the cases that press return.
        pump();
        EXPECT_EQ (chosen, c.chosen);
        closeAll();
    }
}

// Calls the timer's handler directly in place of waiting, so the order of "mouse moves" and "delay
// ends" is fixed and the test does not depend on real time.
TEST (VeskMenu, SubMenuOpensOnlyAfterTheHoverDelay)
{
    Fixture f;
    juce::PopupMenu sub;
    sub.addItem ("inner", [] {});
    juce::PopupMenu m;
    m.addItem ("plain", [] {});  // 0
    m.addSubMenu ("more", sub);  // 1
    m.addItem ("other", [] {});  // 2
    VeskMenu::show (m, f.target);
    auto* root = VeskMenu::getOpenRoot();
    ASSERT_NE (root, nullptr);

    // Hover the sub-menu row, move on before the delay: nothing opens when the timer fires.
    move (*root, rowCentre (*root, 1));
    // Hovering only marks the sub-menu as pending; the child is created when the timer fires.
    EXPECT_TRUE (root->isSubmenuPending());
    EXPECT_EQ (root->getChildMenu(), nullptr);
    move (*root, rowCentre (*root, 2));
    // The timer fires after the mouse has reached row 2, so the pending request for row 1 must
    // have been dropped by that move.
    root->fireHoverTimer();
    EXPECT_EQ (root->getChildMenu(), nullptr);

    // Staying on it until the timer fires opens it beside the row.
    move (*root, rowCentre (*root, 1));
    root->fireHoverTimer();
    ASSERT_NE (root->getChildMenu(), nullptr);
    EXPECT_EQ (root->getOpenSubmenuRow(), 1);
    // The gap is measured between what is seen: the row's right edge and the child's panel. The
    // child component may carry a margin around its panel, so the panel's offset is added to the
    // component's position, which keeps the check valid with and without the shadow.
    const auto rowOnScreen = root->localAreaToGlobal (root->getRows()[1].getBounds()).toNearestInt();
    const auto childPanel = root->getChildMenu()->getScreenPosition().toFloat() + root->getChildMenu()->getPanelArea().getPosition();
    EXPECT_EQ (juce::roundToInt (childPanel.x), rowOnScreen.getRight() + 2);

    // Hovering a plain row closes it.
    move (*root, rowCentre (*root, 0));
    // Closing needs no delay, unlike opening: the move alone is enough and the timer is not fired
    // here.
    EXPECT_EQ (root->getChildMenu(), nullptr);
}

// Places one menu, which is never shown, against different rectangles. The panel is what gets
// aligned, so each expected position is the panel's place less the margin of 14.
TEST (VeskMenu, PlacementBelowAboveBesideAndInsideTheScreen)
{
    WithTransparency transparency;
    juce::PopupMenu m;
    for (int i = 0; i < 5; ++i)
        m.addItem ("item " + juce::String (i), [] {});
    VeskMenu menu (m, 1.0f, nullptr);
    const int margin = 14, w = menu.getWidth(), h = menu.getHeight();
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    struct Case
    {
        const char* what;
        juce::Rectangle<int> r;
        bool submenu;
        juce::Point<int> expected;
    };
    // A 1 x 1 rectangle is a mouse point and gets no gap: 200 + 1 = 201. A button gets a gap of 4:
    // 200 + 24 + 4 = 228. With no room below, the panel's bottom goes above the rectangle with the
    // same gap. A sub-menu sits 2 to the side, 300 + 150 + 2 = 452, and 6 higher, so its first
    // row, below the top padding, lines up with the row it came from.
    const Case cases[] = {
        { "mouse point", { 300, 200, 1, 1 }, false, { 300 - margin, 201 - margin } },
        { "below a button", { 300, 200, 80, 24 }, false, { 300 - margin, 228 - margin } },
        { "above a button near the bottom", { 300, area.getBottom() - 30, 80, 24 }, false,
          { 300 - margin, area.getBottom() - 30 - 4 - (h - margin) } },
        { "point near the bottom", { 300, area.getBottom() - 5, 1, 1 }, false,
          { 300 - margin, area.getBottom() - 5 - (h - margin) } },
        { "sub-menu to the right", { 300, 200, 150, 28 }, true, { 452 - margin, 200 - margin - 6 } },
        { "sub-menu flips left", { area.getRight() - 160, 200, 150, 28 }, true,
          { area.getRight() - 160 - 2 - (w - margin), 200 - margin - 6 } },
        { "pinned inside on the left", { area.getX() - 300, 200, 1, 1 }, false, { area.getX() - margin, 201 - margin } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The same menu is moved again and again, so a position must follow from the rectangle
        // alone and not from where the menu was before.
        menu.placeNear (c.r, c.submenu);
        EXPECT_EQ (menu.getPosition(), c.expected);
    }
}

// An action is free to open another menu, which works only if the first is already out of the way
// when it runs. The flag is therefore set inside the action, where the state at that moment can be
// seen.
TEST (VeskMenu, ActionRunsAfterTheMenuIsGoneAndMayOpenAnother)
{
    Fixture f;
    bool firstWasGone = false;
    int secondChosen = 0;
    juce::PopupMenu second;
    second.addItem ("again", [&] { secondChosen = 1; });
    juce::PopupMenu first;
    first.addItem ("open another", [&]
                   {
                       firstWasGone = VeskMenu::getOpenRoot() == nullptr && visibleMenus().empty();
                       VeskMenu::show (second, f.target);
                   });
    first.addItem (juce::PopupMenu::Item ("no action").setID (3)); // drawn, never chosen

    VeskMenu::show (first, f.target);
    auto* root = VeskMenu::getOpenRoot();
    ASSERT_NE (root, nullptr);

    // This has to come before the click on row 0, which closes the menu and leaves root unusable.
    click (*root, rowCentre (*root, 1)); // an item without an action keeps the menu open
    EXPECT_EQ (VeskMenu::getOpenRoot(), root);

    click (*root, rowCentre (*root, 0));
    EXPECT_TRUE (visibleMenus().empty()) << "dismissed at once";
    // The second menu shows up only once messages are pumped, which proves that the action was
    // posted and not called from inside the click.
    ASSERT_TRUE (pumpUntil ([] { return VeskMenu::getOpenRoot() != nullptr; }));
    EXPECT_TRUE (firstWasGone);

    // Fetched anew, because root points to the first menu, which may have been deleted while
    // pumping.
    auto* next = VeskMenu::getOpenRoot();
    click (*next, rowCentre (*next, 0));
    // Waiting also matters for the captures: the action writes to a local by reference and has to
    // run before the test returns.
    EXPECT_TRUE (pumpUntil ([&] { return secondChosen == 1; }));
}

// Builds its own window instead of using Fixture, because the window has to be destroyed or taken
// down in the middle of the test while its menu is open.
TEST (VeskMenu, ClosingTheWindowDismissesTheMenuAndItsActionDoesNothing)
{
    SharedLookAndFeelHolder look;
    for (const bool deleteWindow : { true, false })
    {
        SCOPED_TRACE (deleteWindow ? "window deleted" : "window taken off the screen");
        auto window = std::make_unique<Window>();
        auto target = std::make_unique<Target>();
        target->setBounds (10, 10, 50, 20);
        window->addAndMakeVisible (*target);

        int runs = 0;
        // The pointer turns null when the target is deleted, so in the first round the action
        // would do nothing even if it ran. In the second round the target lives on, and zero runs
        // means that the action was not called at all.
        juce::Component::SafePointer<Target> safe (target.get());
        juce::PopupMenu m;
        m.addItem ("act", [safe, &runs] { if (safe != nullptr) ++runs; });
        VeskMenu::show (m, *target);
        auto* root = VeskMenu::getOpenRoot();
        ASSERT_NE (root, nullptr);
        // Highlights the only item, so that a dismissal which also triggered the highlighted row
        // would show up in runs.
        key (*root, juce::KeyPress::downKey);

        if (deleteWindow)
        {
            target.reset();
            window.reset();
        }
        else
        {
            window->removeFromDesktop();
        }
        // Deletion is seen at once; a window merely taken off the screen on the watcher's next look.
        if (deleteWindow)
        {
            EXPECT_EQ (VeskMenu::getOpenRoot(), nullptr);
        }
        EXPECT_TRUE (pumpUntil ([] { return liveMenus() == 0; })) << "dismissed, then deleted by the modal manager";
        EXPECT_EQ (runs, 0);
    }
}

// Paints a menu that is not on the desktop into an image at scale 2 and probes single pixels at
// places worked out from the rows' bounds. Painting and layout are thus checked against each
// other.
TEST (VeskMenu, RowsPaintHighlightTickAndArrowWhereTheLayoutPutsThem)
{
    juce::PopupMenu sub;
    sub.addItem ("x", [] {});
    juce::PopupMenu m;
    m.addItem ("ticked", true, true, [] {}); // 0
    m.addItem ("plain", [] {});              // 1
    m.addSubMenu ("more", sub);              // 2
    const float s = 2.0f;
    VeskMenu menu (m, s, nullptr);
    menu.setHighlightedRow (1);

    const auto image = uiprobe::paint (menu.getWidth(), menu.getHeight(), [&] (juce::Graphics& g) { menu.paint (g); });
    const auto& rows = menu.getRows();
    const juce::Colour highlight (0xff2b2626), red (0xffe24a4a);

    // The highlight fills the row inset by 5 s, the other rows keep the panel's dark gradient.
    const auto r1 = rows[1].getBounds();
    // The probe is 16 pixels into the row, past the highlight's inset of 10. The row above is
    // probed at the same offset and must differ clearly, so a panel that is this colour everywhere
    // would fail.
    EXPECT_LE (uiprobe::distance (uiprobe::at (image, r1.getX() + 8.0f * s, r1.getCentreY()), highlight), 2);
    const auto r0 = rows[0].getBounds();
    EXPECT_GT (uiprobe::distance (uiprobe::at (image, r0.getX() + 8.0f * s, r0.getCentreY()), highlight), 6);

    // The tick dot and the sub-menu arrow sit 14 s from the right edge on the row's centre line.
    EXPECT_LE (uiprobe::distance (uiprobe::at (image, r0.getRight() - 14.0f * s, r0.getCentreY()), red), 8);
    const auto r2 = rows[2].getBounds();
    // The probe is 3.5 pixels to the right of the arrow's centre, so 24.5 from the row's edge. The
    // plain row is checked near the same place and must stay dark, as it has neither tick nor
    // arrow.
    const auto arrow = uiprobe::at (image, r2.getRight() - 14.0f * s + 2.0f * s - 0.5f, r2.getCentreY());
    EXPECT_GT (arrow.getBrightness(), 0.5f);
    EXPECT_LT (uiprobe::at (image, r1.getRight() - 14.0f * s, r1.getCentreY()).getBrightness(), 0.2f);
}

// Opens and closes the popup three times, as a combo box that loses track of its popup would open
// two menus or none on a later click.
TEST (VeskComboBox, EveryRealClickOpensExactlyOneMenu)
{
    Fixture f;
    VeskComboBox combo;
    combo.addSectionHeading ("group");
    combo.addItem ("one", 1);
    combo.addSeparator();
    combo.addItem ("two", 2);
    combo.addItem ("three", 3);
    combo.setItemEnabled (3, false);
    combo.setSelectedId (1, juce::dontSendNotification);
    combo.setBounds (200, 100, 150, 28);
    f.window.addAndMakeVisible (combo);
    const juce::Point<float> centre (75, 14);

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        click (combo, centre);
        ASSERT_TRUE (pumpUntil ([] { return ! visibleMenus().empty(); }));
        // The menu opens from the message loop, so a second one could follow the first. This extra
        // pump gives it the chance to appear before the count.
        pump();
        ASSERT_EQ (visibleMenus().size(), 1u);

        auto* menu = visibleMenus().front();
        // Only the three items become rows, so a row index is not the position in the list of
        // calls above: "two" is row 1 and has the ID 2.
        ASSERT_EQ (menu->getRows().size(), 3u) << "headings and separators left out";
        EXPECT_TRUE (menu->getRows()[0].ticked);
        EXPECT_FALSE (menu->getRows()[2].enabled);
        key (*menu, juce::KeyPress::escapeKey);
        EXPECT_TRUE (visibleMenus().empty());
        // The combo box must learn of the dismissal, since JUCE's combo box does not open its
        // popup again while it believes one is active.
        EXPECT_FALSE (combo.isPopupActive());
        pumpUntil ([] { return liveMenus() == 0; });
        // Puts a second between the rounds, so the next click is not joined with the last one into
        // a double click.
        advance (1000);
    }

    // Choosing an item selects it, after the menu has closed.
    click (combo, centre);
    ASSERT_TRUE (pumpUntil ([] { return ! visibleMenus().empty(); }));
    auto* menu = visibleMenus().front();
    click (*menu, rowCentre (*menu, 1));
    // The selection changes a little after the click, once the menu is closed, so the test waits
    // for it instead of checking at once.
    EXPECT_TRUE (pumpUntil ([&] { return combo.getSelectedId() == 2; }));
}
