// The modulation-aware knob: drops, depth drags, dot geometry, its menu, unlinking without a host
// gesture, and the rings and live dot by pixel probes.
#include "UiEvents.h"
#include "UiProbe.h"
#include "tools/UiSnapshot.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/ModSlider.h"
#include "ui/style/SorvanLookAndFeel.h"
#include "ui/style/VeskMenu.h"
#include <gtest/gtest.h>

using namespace uievents;

namespace
{
// The parameter index under which the knob looks up its links in the matrix. In the tests -1
// stands for a parameter that cannot be modulated.
constexpr int target = 3;

/** A 200 x 120 knob (radius 50, centre (100, 60), first ring at 52.5) in a window, on a matrix. */
struct KnobFixture : juce::Slider::Listener
{
    SharedLookAndFeelHolder look;
    Window window;
    // Declared before the knob, so it is destroyed after it: the knob holds a pointer to this
    // matrix. The look comes first for the same reason and outlives both the window and the knob.
    ModulationMatrix matrix;
    ModSlider knob;
    // Counts the starts and the ends of slider drags together, so one complete drag gives 2 and an
    // untouched slider gives 0.
    int gestures = 0;

    KnobFixture()
    {
        window.setLookAndFeel (&look.get());
        // JUCE measures these angles clockwise from the top, so the knob sweeps 270 degrees from
        // lower left to lower right, with the gap at the bottom. The value 0.5 is at 2 pi,
        // straight up.
        knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
        knob.setRange (0.0, 1.0);
        knob.setValue (0.5, juce::dontSendNotification);
        knob.setBounds (20, 20, 200, 120);
        window.addAndMakeVisible (knob);
        knob.setModulationTable (&matrix, target);
        knob.addListener (this);
    }
    ~KnobFixture() override
    {
        // An open menu belongs to this knob, so it is dismissed and the messages it left behind
        // are handled before the knob and the window are taken apart.
        while (auto* root = VeskMenu::getOpenRoot())
            root->dismiss();
        pump();
        knob.removeListener (this);
        window.setLookAndFeel (nullptr);
    }
    void sliderValueChanged (juce::Slider*) override {}
    void sliderDragStarted (juce::Slider*) override { ++gestures; }
    void sliderDragEnded (juce::Slider*) override { ++gestures; }

    // In the knob's coordinates. It needs a dot that is really drawn, as a missing one has empty
    // bounds and its centre would be (0, 0).
    juce::Point<float> dotCentre (int lfo) const { return knob.getDotBounds (lfo).getCentre(); }
};

// Builds the details of a dragged item by hand, dropped on the knob's centre and without a source
// component. It shares its name with the helper that drags the mouse; the argument types tell them
// apart.
juce::DragAndDropTarget::SourceDetails drag (const juce::String& description)
{
    return { description, nullptr, { 100, 60 } };
}

float angleOf (const ModSlider& k, double t)
{
    const auto r = k.getRotaryParameters();
    return r.startAngleRadians + (float) juce::jlimit (0.0, 1.0, t) * (r.endAngleRadians - r.startAngleRadians);
}

// The angle runs clockwise from the top and y grows downwards, hence sine for x and minus cosine
// for y. Angle 0 is straight above the centre and a quarter turn is to its right.
juce::Point<float> onCircle (juce::Point<float> c, float angle, float radius)
{
    return { c.x + std::sin (angle) * radius, c.y - std::cos (angle) * radius };
}

// Holds copies of what the tests compare, so the list stays valid after the menu it was read from
// is gone.
struct MenuLine
{
    juce::String text;
    bool ticked;
    bool subMenu;
};

std::vector<MenuLine> lines (const juce::PopupMenu& m)
{
    std::vector<MenuLine> out;
    for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
    {
        // A separator gets a visible text of its own and still takes a place in the list, so
        // positions here match the ones in the menu.
        const auto& item = it.getItem();
        out.push_back ({ item.isSeparator ? juce::String ("---") : item.text, item.isTicked, item.subMenu != nullptr });
    }
    return out;
}

// The index counts headers and separators too. The result belongs to the menu and is valid only
// while that menu lives; it is null for an item without a sub-menu or an index past the end.
const juce::PopupMenu* subMenuOf (const juce::PopupMenu& m, int index)
{
    int i = 0;
    for (juce::PopupMenu::MenuItemIterator it (m); it.next(); ++i)
        if (i == index)
            return it.getItem().subMenu.get();
    return nullptr;
}

// Calls the action of the first item with this text directly, with no menu window involved. FAIL()
// returns from the function, so it has to return void, and the calling test carries on after a
// missing item.
void runItem (const juce::PopupMenu& m, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
        if (it.getItem().text == text && it.getItem().action)
            return it.getItem().action();
    FAIL() << "no item " << text;
}
} // namespace

// Walks a drop from the interest check over the hover to the link. A new link gets 0.25, while a
// link that is already there keeps its depth, so a second drop of LFO1 leaves 0.6 alone.
TEST (ModSlider, DropsLinkAnLfoAtAQuarter)
{
    struct Case
    {
        const char* description;
        float lfo1Before; // NaN: not linked
        bool interested;
        float lfo1After, lfo2After; // NaN: not linked
    };
    // Zero cannot mean "not linked", because a link may have a depth of 0. NaN does not equal
    // itself, which is why the tests below ask isnan() and do not compare.
    const float none = std::numeric_limits<float>::quiet_NaN();
    // The interest check is looser than the drop: "LFO3", "LFO" and "LFO-1" are let in and show
    // the hover, but link nothing. The lower case "lfo1" is refused at the start, so case matters.
    const Case cases[] = {
        { "LFO1", none, true, 0.25f, none },  { "LFO2", none, true, none, 0.25f },
        { "LFO1", 0.6f, true, 0.6f, none },   { "LFO3", none, true, none, none },
        { "LFO", none, true, none, none },    { "LFO-1", none, true, none, none },
        { "lfo1", none, false, none, none },  { "preset", none, false, none, none },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.description) + " " + juce::String (c.lfo1Before));
        KnobFixture f;
        // LFOs are counted from 0 in the matrix and from 1 in the drag text, so "LFO1" is LFO 0
        // here.
        if (! std::isnan (c.lfo1Before))
            f.matrix.setSlot (0, target, c.lfo1Before);
        const auto details = drag (c.description);
        EXPECT_EQ (f.knob.isInterestedInDragSource (details), c.interested);
        if (! c.interested)
            continue;
        f.knob.itemDragEnter (details);
        EXPECT_TRUE (f.knob.isDropHover());
        f.knob.itemDropped (details);
        EXPECT_FALSE (f.knob.isDropHover());
        for (int lfo = 0; lfo < 2; ++lfo)
        {
            const float expected = lfo == 0 ? c.lfo1After : c.lfo2After;
            EXPECT_EQ (f.knob.isLinked (lfo), ! std::isnan (expected)) << "lfo " << lfo;
            if (! std::isnan (expected))
            {
                EXPECT_FLOAT_EQ (f.knob.getLinkDepth (lfo), expected);
            }
        }
        // The timer runs exactly while the knob has a link, so a drop that links nothing must not
        // leave it running.
        EXPECT_EQ (f.knob.isTimerRunning(), f.knob.isLinked (0) || f.knob.isLinked (1));
    }

    // A knob whose parameter is not modulatable takes no LFO.
    KnobFixture f;
    f.knob.setModulationTable (&f.matrix, -1);
    EXPECT_FALSE (f.knob.isInterestedInDragSource (drag ("LFO1")));
}

TEST (ModSlider, DraggingADotSetsTheDepthShiftForFine)
{
    struct Case
    {
        float start;
        int dy;
        bool shift;
        float expected;
    };
    const Case cases[] = {
        { 0.0f, -75, false, 0.5f },  { 0.0f, -75, true, 0.125f }, { 0.0f, -200, false, 1.0f },
        { 0.0f, 200, false, -1.0f }, { 0.25f, 30, false, 0.05f }, { -0.5f, -150, true, -0.25f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " " + juce::String (c.dy) + (c.shift ? " shift" : ""));
        KnobFixture f;
        f.matrix.setSlot (0, target, c.start);
        // Read once before the press, so that all the mouse positions are measured from one fixed
        // point.
        const auto p = f.dotCentre (0);
        // Keeps the press from being taken as the second half of a double click, which would
        // remove the link in place of starting a drag.
        advance (1000);
        move (f.knob, p);
        down (f.knob, p);
        EXPECT_EQ (f.knob.getDragLfo(), 0);
        const juce::ModifierKeys keys = c.shift ? juce::ModifierKeys::shiftModifier : 0;
        // The drag goes halfway first and then to the full distance. A knob that added up the
        // distance from the start at each step would end at one and a half times the change.
        drag (f.knob, p.translated (0.0f, (float) c.dy / 2.0f), false, keys);
        drag (f.knob, p.translated (0.0f, (float) c.dy), false, keys);
        up (f.knob, p.translated (0.0f, (float) c.dy), keys);
        EXPECT_NEAR (f.knob.getLinkDepth (0), c.expected, 1e-5);
        EXPECT_EQ (f.knob.getDragLfo(), -1);
        EXPECT_DOUBLE_EQ (f.knob.getValue(), 0.5) << "the knob's value is untouched";
        // The depth is not the host's parameter, so dragging a dot must not start or end a slider
        // drag.
        EXPECT_EQ (f.gestures, 0);
    }
}

// A dot is 12 wide and its centre is a gap away from the ring's edge at 152.5. The default gap of
// 16 puts the centre at 168.5 and the left side at 162.5. Both dots are hidden when they would
// leave the knob.
TEST (ModSlider, DepthDotsSitBesideTheFirstRing)
{
    struct Case
    {
        const char* what;
        int w, h;
        // A double with a negative marker, since 0 is a gap that could really be set.
        double gap; // < 0: property absent
        bool lfo1, lfo2;
        juce::Rectangle<float> dot1, dot2;
    };
    const juce::Rectangle<float> none;
    // Knob 200 x 120: centre (100, 60), R = 52.5.
    const Case cases[] = {
        { "lfo 1 alone", 200, 120, -1, true, false, { 162.5f, 48, 12, 12 }, none },
        { "lfo 2 alone takes the first place", 200, 120, -1, false, true, none, { 162.5f, 48, 12, 12 } },
        { "both, 16 apart", 200, 120, -1, true, true, { 162.5f, 48, 12, 12 }, { 162.5f, 64, 12, 12 } },
        { "gap 4", 200, 120, 4, true, false, { 150.5f, 48, 12, 12 }, none },
        { "gap pushes it out", 200, 120, 45, true, false, none, none },
        { "just fits", 200, 120, 41.5, true, false, { 188, 48, 12, 12 }, none },
        { "narrow knob", 130, 120, -1, true, true, none, none },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KnobFixture f;
        f.knob.setSize (c.w, c.h);
        if (c.gap >= 0)
            f.knob.getProperties().set (vesk::ui::props::dotGap, c.gap);
        if (c.lfo1)
            f.matrix.setSlot (0, target, 0.3f);
        if (c.lfo2)
            f.matrix.setSlot (1, target, -0.3f);
        EXPECT_EQ (f.knob.getDotBounds (0), c.dot1);
        EXPECT_EQ (f.knob.getDotBounds (1), c.dot2);
        if (! c.dot1.isEmpty())
        {
            // A dot takes the mouse up to 3 outside its drawn edge, which makes it easier to grab:
            // 2.5 away still hits it and 3.5 does not.
            EXPECT_EQ (f.knob.getDotAt (c.dot1.getTopLeft().translated (-2.5f, -2.5f)), 0) << "grown by 3";
            EXPECT_EQ (f.knob.getDotAt (c.dot1.getTopLeft().translated (-3.5f, 0)), -1);
        }
    }
}

// The knob answers within a circle somewhat larger than the first ring, and on the dots outside
// it. Elsewhere in its bounds the mouse goes through to what is behind.
TEST (ModSlider, HitAreaIsTheRingsAndTheDots)
{
    KnobFixture f;
    f.matrix.setSlot (0, target, 0.3f);
    EXPECT_TRUE (f.knob.hitTest (100, 60));
    EXPECT_TRUE (f.knob.hitTest (100, 60 - 62));  // R + 10 straight up
    EXPECT_FALSE (f.knob.hitTest (100 - 64, 60)); // just beyond
    EXPECT_FALSE (f.knob.hitTest (30, 115));      // the text box corner lets clicks through
    // The drawn dot ends at x = 174.5, so 176 hits only the border of 3 around it. It is also 76
    // from the centre, beyond the circle, so nothing but the dot can answer here.
    EXPECT_TRUE (f.knob.hitTest (176, 54));       // on the dot
}

// A linked LFO shows its depth and has a sub-menu, and an unlinked one offers to link. The depth
// ticks go by size without the sign, so -100% ticks "100%" and "invert" together, while 26% ticks
// no depth at all.
TEST (ModSlider, MenuFollowsTheLinks)
{
    // Has to go through fromUTF8, because juce::String takes a plain char pointer as ASCII.
    const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    struct Case
    {
        const char* what;
        float lfo1; // NaN: not linked
        std::vector<juce::String> top;
        // One entry for each of the four depths in the sub-menu. Left empty for the unlinked knob,
        // which has no sub-menu to look into and skips that part.
        std::vector<bool> depthTicks;
        bool invertTicked;
    };
    const float none = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { "unlinked", none, { "modulation", "move with lfo 1", "move with lfo 2" }, {}, false },
        { "a quarter", 0.25f, { "modulation", "lfo 1" + dot + "25%", "move with lfo 2" }, { false, true, false, false }, false },
        { "just off a quarter", 0.26f, { "modulation", "lfo 1" + dot + "26%", "move with lfo 2" }, { false, false, false, false }, false },
        { "inverted", -0.3f, { "modulation", "lfo 1" + dot + "-30%", "move with lfo 2" }, { false, false, false, false }, true },
        { "full, inverted", -1.0f, { "modulation", "lfo 1" + dot + "-100%", "move with lfo 2" }, { false, false, false, true }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KnobFixture f;
        if (! std::isnan (c.lfo1))
            f.matrix.setSlot (0, target, c.lfo1);
        // Kept in a local, since the sub-menu found below is owned by it and would be left
        // dangling if this were a temporary.
        const auto menu = f.knob.buildModulationMenu();
        const auto top = lines (menu);
        ASSERT_EQ (top.size(), c.top.size());
        for (size_t i = 0; i < top.size(); ++i)
            EXPECT_EQ (top[i].text, c.top[i]);
        if (c.depthTicks.empty())
            continue;
        // Index 0 is the header "modulation", so LFO 1 is at index 1.
        const auto* sub = subMenuOf (menu, 1);
        ASSERT_NE (sub, nullptr);
        const auto items = lines (*sub);
        // The separator takes index 4, which puts "invert" at 5 and "remove" at 6.
        const std::vector<juce::String> texts { "10%", "25%", "50%", "100%", "---", "invert", "remove from lfo 1" };
        ASSERT_EQ (items.size(), texts.size());
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ (items[i].text, texts[i]);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ (items[i].ticked, c.depthTicks[i]) << texts[i];
        EXPECT_EQ (items[5].ticked, c.invertTicked);
        EXPECT_FALSE (items[6].ticked);
    }
}

TEST (ModSlider, MenuActionsKeepTheSignInvertAndRemove)
{
    KnobFixture f;
    // Builds the menu again at each call, so it reflects the depth at that time, and returns a
    // copy of the sub-menu, because the menu that owns the original is gone after this line.
    auto sub = [&] { return *subMenuOf (f.knob.buildModulationMenu(), 1); };

    runItem (f.knob.buildModulationMenu(), "move with lfo 1");
    EXPECT_FLOAT_EQ (f.knob.getLinkDepth (0), 0.25f);
    EXPECT_TRUE (f.knob.isTimerRunning());

    // Setting a depth keeps the sign of the old one, so 50% turns -0.26 into -0.5. "invert" then
    // gives 0.5, and from there 10% gives a positive 0.1.
    f.matrix.setSlot (0, target, -0.26f);
    runItem (sub(), "50%");
    EXPECT_FLOAT_EQ (f.knob.getLinkDepth (0), -0.5f);
    runItem (sub(), "invert");
    EXPECT_FLOAT_EQ (f.knob.getLinkDepth (0), 0.5f);
    runItem (sub(), "10%");
    EXPECT_FLOAT_EQ (f.knob.getLinkDepth (0), 0.1f);

    // An action built while linked still finds the knob's target after other changes.
    const auto stale = sub();
    runItem (stale, "remove from lfo 1");
    EXPECT_FALSE (f.knob.isLinked (0));
    // Removing a link clears both fields of the slot: -1 marks it as free and the depth goes back
    // to 0, so nothing of the old link is left for the next one.
    EXPECT_EQ (f.matrix.slots[0][0].target.load(), -1);
    EXPECT_EQ (f.matrix.slots[0][0].depth.load(), 0.0f);
    EXPECT_FALSE (f.knob.isTimerRunning());

    // Once the knob is gone, its actions do nothing.
    auto menu = std::make_unique<juce::PopupMenu> (f.knob.buildModulationMenu());
    {
        // This knob lives only to the end of the block while its menu is kept. The matrix it
        // pointed to is still there, so an action that wrote to it after the knob's end would be
        // seen by the last check.
        ModSlider other;
        other.setModulationTable (&f.matrix, 5);
        *menu = other.buildModulationMenu();
    }
    runItem (*menu, "move with lfo 2");
    // This also relies on the removal above: LFO 1 has already been taken out, so a slot in use
    // could only come from the action just run.
    EXPECT_FALSE (f.matrix.anySlotInUse());
}

// The press of the first click starts a depth drag like any other, and the second click removes
// the link. Neither may reach the slider as a drag, and the other LFO's link must stay as it was.
TEST (ModSlider, DoubleClickOnADotUnlinksWithoutAHostGesture)
{
    KnobFixture f;
    f.matrix.setSlot (0, target, 0.4f);
    f.matrix.setSlot (1, target, 0.2f);
    // The slots were filled behind the knob's back, so it is told to read them, which starts its
    // timer.
    f.knob.refreshModulation();
    ASSERT_TRUE (f.knob.isTimerRunning());
    const auto p = f.dotCentre (0);

    advance (1000);
    move (f.knob, p);
    down (f.knob, p);
    EXPECT_EQ (f.knob.getDragLfo(), 0) << "the first click starts a depth drag";
    up (f.knob, p);
    EXPECT_EQ (f.knob.getDragLfo(), -1);
    down (f.knob, p);
    EXPECT_EQ (f.knob.getDragLfo(), -1) << "the second click starts none";
    up (f.knob, p);

    EXPECT_FALSE (f.knob.isLinked (0));
    EXPECT_TRUE (f.knob.isLinked (1));
    EXPECT_FLOAT_EQ (f.knob.getLinkDepth (1), 0.2f);
    EXPECT_EQ (f.gestures, 0);
    EXPECT_DOUBLE_EQ (f.knob.getValue(), 0.5);

    // Double-clicking the other one stops the timer.
    advance (1000);
    // Read only now, since with LFO 1 gone the dot of LFO 2 has moved up into the first place.
    const auto q = f.dotCentre (1);
    for (int i = 0; i < 2; ++i)
    {
        down (f.knob, q);
        up (f.knob, q);
    }
    EXPECT_FALSE (f.knob.isLinked (1));
    EXPECT_FALSE (f.knob.isTimerRunning());
    EXPECT_EQ (f.gestures, 0);
}

// The right button opens the menu on the press, and what follows until the release must not turn
// the knob. The left button is tried afterwards to show that the knob is not stuck.
TEST (ModSlider, RightClickOpensTheMenuAndTheSliderNeverSeesIt)
{
    KnobFixture f;
    advance (1000);
    const juce::Point<float> p (100 + 20, 60 - 20);
    move (f.knob, p);
    down (f.knob, p, true);
    ASSERT_NE (VeskMenu::getOpenRoot(), nullptr);
    // The panel's offset is added because the component may have a margin around it. The tolerance
    // of 1 is needed as a menu opened at a mouse point starts one pixel below it.
    const auto panel = VeskMenu::getOpenRoot()->getScreenPosition().toFloat() + VeskMenu::getOpenRoot()->getPanelArea().getPosition();
    const auto mouse = f.knob.localPointToGlobal (p);
    EXPECT_NEAR (panel.x, mouse.x, 1.0f) << "panel corner at the mouse";
    EXPECT_NEAR (panel.y, mouse.y, 1.0f);
    drag (f.knob, p.translated (0, 30), true);
    up (f.knob, p.translated (0, 30));
    EXPECT_EQ (f.gestures, 0);
    EXPECT_DOUBLE_EQ (f.knob.getValue(), 0.5);

    // A left drag on the knob still turns it, as one gesture.
    VeskMenu::getOpenRoot()->dismiss();
    advance (1000);
    move (f.knob, p);
    down (f.knob, p);
    drag (f.knob, p.translated (0, -40));
    up (f.knob, p.translated (0, -40));
    EXPECT_GT (f.knob.getValue(), 0.5);
    // One start and one end, so the whole left drag was a single gesture and the right click added
    // none.
    EXPECT_EQ (f.gestures, 2);
}

TEST (ModSlider, RingsAndLiveDotAreDrawnAroundTheValue)
{
    KnobFixture f;
    const juce::Point<float> c (100, 60);
    const float R = 52.5f;
    const auto plain = vesk::uisnap::snapshot (f.knob, 2.0f);

    f.matrix.setSlot (0, target, 0.2f);  // swing 0.3 .. 0.7 at R
    f.matrix.setSlot (1, target, -0.1f); // swing 0.4 .. 0.6 at R + 4
    f.matrix.liveOffsets[target] = 0.15f;
    const auto linked = vesk::uisnap::snapshot (f.knob, 2.0f);

    // The ring is drawn over the knob with an alpha of 0xd9, about 85 percent, so the expected
    // colour is blended from the pixel of the unlinked picture. Where no ring belongs, the pixel
    // must be exactly the old one.
    auto expectRing = [&] (double t, float radius, juce::Colour colour, bool present)
    {
        const auto p = onCircle (c, angleOf (f.knob, t), radius);
        const auto under = uiprobe::at (plain, p.x, p.y, 2.0f);
        const auto expected = under.overlaidWith (colour.withAlpha ((juce::uint8) 0xd9));
        const auto got = uiprobe::at (linked, p.x, p.y, 2.0f);
        if (present)
            EXPECT_LE (uiprobe::distance (got, expected), 14) << t << " r " << radius;
        else
            EXPECT_EQ (got, under) << t << " r " << radius;
    };
    const auto red = ModSlider::getLfoColour (0), grey = ModSlider::getLfoColour (1);
    // The probes keep clear of 0.65, where the live dot covers the ring. At 0.35 only the first
    // ring is present, as the second begins at 0.4.
    expectRing (0.35, R, red, true);
    expectRing (0.45, R, red, true);
    expectRing (0.8, R, red, false);
    expectRing (0.55, R + 4, grey, true);
    expectRing (0.35, R + 4, grey, false);

    // The live dot: ink at the modulated value on the first ring.
    const auto live = onCircle (c, angleOf (f.knob, 0.65), R);
    EXPECT_LE (uiprobe::distance (uiprobe::at (linked, live.x, live.y, 2.0f), juce::Colour (0xff1b1a18)), 10);
    // The live dot takes its colour from the surface below it: dark ink by default and light ink
    // on black. The offset of 0.15 is unchanged, so the dot is at 0.5 + 0.15 = 0.65 in both
    // pictures.
    f.knob.getProperties().set (vesk::ui::props::surface, "black");
    const auto onBlack = vesk::uisnap::snapshot (f.knob, 2.0f);
    EXPECT_LE (uiprobe::distance (uiprobe::at (onBlack, live.x, live.y, 2.0f), juce::Colour (0xfff5f3ef)), 10);

    // The negative depth's dot carries the minus bar; the positive one has none there.
    auto barProbe = [&] (int lfo) { return f.knob.getDotBounds (lfo).getCentre().translated (-2.0f, -0.25f); };
    const auto b1 = barProbe (0), b2 = barProbe (1);
    // The bar is drawn in the LFO's own colour, so the probe left of the centre finds pure grey on
    // the negative dot and something far from red on the positive one.
    EXPECT_EQ (uiprobe::at (linked, b2.x, b2.y, 2.0f), grey);
    EXPECT_GT (uiprobe::distance (uiprobe::at (linked, b1.x, b1.y, 2.0f), red), 60);
}

// With the value at 1 and a depth of 0.5 the swing would be 0.5 to 1.5, and the upper half has to
// be cut off at the end of the range.
TEST (ModSlider, RingClampsAtTheEndOfTheRange)
{
    KnobFixture f;
    f.knob.setValue (1.0, juce::dontSendNotification);
    const auto plain = vesk::uisnap::snapshot (f.knob, 2.0f);
    f.matrix.setSlot (0, target, 0.5f);
    const auto linked = vesk::uisnap::snapshot (f.knob, 2.0f);
    // Past the end angle (clockwise, beyond the gap's edge) nothing is drawn.
    const auto beyond = onCircle ({ 100, 60 }, angleOf (f.knob, 1.0) + 0.35f, 52.5f);
    // The point lies 0.35 radians past the end, about 18 units along the ring and still inside the
    // gap. A ring that ran on would change this pixel.
    EXPECT_EQ (uiprobe::at (linked, beyond.x, beyond.y, 2.0f), uiprobe::at (plain, beyond.x, beyond.y, 2.0f));
    const auto inside = onCircle ({ 100, 60 }, angleOf (f.knob, 0.8), 52.5f);
    EXPECT_NE (uiprobe::at (linked, inside.x, inside.y, 2.0f), uiprobe::at (plain, inside.x, inside.y, 2.0f));
}

namespace
{
/** Records the areas a component invalidates, so a test sees what each tick repaints. */
struct RepaintRecorder : juce::CachedComponentImage
{
    // Grows with each invalidation until the test clears it, which has to be done before each tick
    // that is to be looked at alone.
    juce::RectangleList<int> areas;
    void paint (juce::Graphics&) override {}
    // A repaint of the whole component comes without an area, so a huge rectangle is recorded for
    // it and contains the knob's bounds in the last check. Returning true lets JUCE carry on with
    // the normal repaint.
    bool invalidateAll() override { areas.add ({ -100000, -100000, 200000, 200000 }); return true; }
    bool invalidate (const juce::Rectangle<int>& area) override { areas.add (area); return true; }
    void releaseResources() override {}
};
} // namespace

// Drives the timer callback by hand and reads from the recorder what each tick invalidated. It
// keeps a running modulation from repainting the whole knob many times a second.
TEST (ModSlider, TicksRepaintOnlyWhereTheLiveDotMoves)
{
    KnobFixture f;
    f.matrix.setSlot (0, target, 0.5f);
    f.knob.refreshModulation();
    // A plain pointer, because the knob takes ownership below. It stays valid as long as the knob
    // keeps this image, which is until the end of the test.
    auto* recorder = new RepaintRecorder();
    f.knob.setCachedComponentImage (recorder); // owned by the knob from here
    f.knob.timerCallback(); // the first tick paints the rings

    // Offsets within one pixel of the dot's place repaint nothing; a move repaints the dot's old
    // and new places only; a depth change repaints the whole knob.
    struct Case { float offset; bool repaints; };
    // The order counts, as each offset is compared with where the last one left the dot. An offset
    // of 0.0005 moves it about 0.12 units along the ring, too little to repaint; the second 0.2
    // finds it already in place.
    const Case cases[] = { { 0.0f, false }, { 0.0005f, false }, { 0.2f, true }, { 0.2f, false }, { -0.3f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.offset);
        recorder->areas.clear();
        f.matrix.liveOffsets[target].store (c.offset);
        f.knob.timerCallback();
        EXPECT_EQ (! recorder->areas.isEmpty(), c.repaints);
        if (c.repaints)
        {
            // The limit is a quarter of 200 x 120, so 6000. Even the longest move, from 0.7 to
            // 0.2, has old and new places within a box of roughly 95 x 23 plus the size of the
            // dot.
            EXPECT_LT (recorder->areas.getBounds().getWidth() * recorder->areas.getBounds().getHeight(),
                       f.knob.getWidth() * f.knob.getHeight() / 4);
        }
    }
    recorder->areas.clear();
    // A new depth changes the length of the ring itself, so the two places of the dot would not be
    // enough, although the live offset has stayed the same.
    f.matrix.setSlot (0, target, 0.25f);
    f.knob.timerCallback();
    EXPECT_TRUE (recorder->areas.getBounds().contains (f.knob.getLocalBounds()));
}
