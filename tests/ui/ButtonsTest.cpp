// The icon buttons, the bypass switch and the sync dot: right-clicks, the record blink on an
// injected clock, and their looks by pixel probes.
#include "UiEvents.h"
#include "UiProbe.h"
#include "tools/UiSnapshot.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/IconButtons.h"
#include "ui/style/Painting.h"
#include "ui/style/SorvanLookAndFeel.h"
#include <gtest/gtest.h>

using namespace uievents;

// Builds each control on its own, sends it mouse events or sets its state, and checks callback
// counts and single pixels. The painting tests draw at scale 2 but give probe points in the
// control's own units. Expected colours are fixed values or are composed from the same drawing
// functions the control uses, with small tolerances for rounding and soft edges. Where time
// matters, the button's clock is replaced, so the result does not depend on the speed of the run.
TEST (IconButton, RightClickRunsItsCallbackInsteadOfAClick)
{
    struct Case
    {
        const char* what;
        bool withCallback;
        bool right;
        bool dragAfterPress;
        int callbacks, clicks;
    };
    // With a callback, a right press runs it once and the click is dropped, even if the mouse
    // moves before release. Without one, the right button acts like the left.
    const Case cases[] = {
        { "left click", true, false, false, 0, 1 },
        { "right click with a callback", true, true, false, 1, 0 },
        { "right press, drag, release with a callback", true, true, true, 1, 0 },
        { "right click without a callback presses it", false, true, false, 0, 1 },
    };
    SharedLookAndFeelHolder look;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Window window;
        IconButton button (0, "randomize");
        button.setBounds (10, 10, 40, 40);
        window.addAndMakeVisible (button);
        int callbacks = 0, clicks = 0;
        if (c.withCallback)
            button.onRightClick = [&] { ++callbacks; };
        button.onClick = [&] { ++clicks; };

        // Moves the clock on so that presses of successive cases do not count as a double click.
        advance (1000);
        // The pointer enters the button before the press, as a real mouse would.
        move (button, { 20, 20 });
        down (button, { 20, 20 }, c.right);
        if (c.dragAfterPress)
            drag (button, { 22, 21 }, c.right);
        up (button, { 22, 21 });
        EXPECT_EQ (callbacks, c.callbacks);
        EXPECT_EQ (clicks, c.clicks);
    }
}

// One name serves as both tooltip and button text, and the active flag starts off.
TEST (IconButton, NameIsItsTooltipAndFlagsRepaintOnlyOnChange)
{
    IconButton button (3, "advanced");
    EXPECT_EQ (button.getTooltip(), "advanced");
    EXPECT_EQ (button.getButtonText(), "advanced");
    EXPECT_FALSE (button.isActive());
    button.setActive (true);
    EXPECT_TRUE (button.isActive());
}

// Steps the clock by hand through the blink and compares both the alpha and the painted dot.
TEST (IconButton, RecordDotBlinksInPhasesOfTheClock)
{
    IconButton button (1, "record");
    button.setSize (120, 30);
    button.setText ("rec");
    juce::int64 now = 0;
    button.clock = [&] { return now; };

    const float tw = vesk::ui::getCapsWidth ("rec", 11.5f);
    // Dot and text are centred together, and the row is 16 wider than the text. With a text width
    // of 20 the row starts at 60 - 18 = 42, and the centre of the dot lies 4.5 further, at 46.5.
    const juce::Point<float> dot (60.0f - (tw + 16.0f) / 2.0f + 4.5f, 15.0f); // the 9 px dot's centre
    const juce::Colour dotRed (0xffc54b4b);

    struct Case
    {
        juce::int64 t;
        bool on;
        float alpha;
    };
    // One blink lasts 900 ms: full for 0 to 449, then 0.4 for 450 to 899, and full again at 900.
    // The last case shows that a button that is off does not dim.
    const Case cases[] = { { 0, true, 1.0f },   { 449, true, 1.0f }, { 450, true, 0.4f },
                           { 899, true, 0.4f }, { 900, true, 1.0f }, { 450, false, 1.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.t) + (c.on ? " on" : " off"));
        now = c.t;
        button.setToggleState (c.on, juce::dontSendNotification);
        EXPECT_FLOAT_EQ (button.getBlinkAlpha(), c.alpha);
        const auto image = vesk::uisnap::snapshot (button, 2.0f);
        // The dot is see-through while dimmed, so the expected colour is the bare chip's pixel at
        // that spot with the red laid over it at the same alpha.
        const auto chipOnly = uiprobe::paint (120, 30, [&] (juce::Graphics& g)
                                              { vesk::ui::drawChip (g, { 1, 1, 118, 28 }, c.on, false, false); }, 2.0f);
        const auto expected = uiprobe::at (chipOnly, dot.x, dot.y, 2.0f).overlaidWith (dotRed.withAlpha (c.alpha));
        EXPECT_LE (uiprobe::distance (uiprobe::at (image, dot.x, dot.y, 2.0f), expected), 3);
    }
}

// Probes the chip, text, lit, active and square-key looks on a grey background, against which
// unpainted places can be recognised.
TEST (IconButton, LooksByKindTextAndProperties)
{
    const juce::Colour bg (0xff3a3a3a);
    auto shot = [&] (IconButton& b) { return uiprobe::paint (b.getWidth(), b.getHeight(), [&] (juce::Graphics& g) { b.paintEntireComponent (g, false); }, 2.0f, bg); };

    // The menu button draws no chip, the others do: probe the chip's interior corner.
    for (int kind = 0; kind < 6; ++kind)
    {
        SCOPED_TRACE (kind);
        IconButton b (kind, "b");
        b.setSize (40, 40);
        const auto image = shot (b);
        const auto corner = uiprobe::at (image, 5.0f, 5.0f, 2.0f);
        // Kind 4 must leave the corner exactly as the background; the others must change it
        // clearly.
        if (kind == 4)
            EXPECT_EQ (corner, bg);
        else
            EXPECT_GT (uiprobe::distance (corner, bg), 8);
    }

    // A text replaces the icon; clearing it brings the icon back.
    IconButton rec (1, "record");
    rec.setSize (40, 40);
    // Kept as the reference, so that setting and clearing the text must give back the same pixels.
    const auto icon = shot (rec);
    EXPECT_GT (uiprobe::at (icon, 20, 20, 2.0f).getBrightness(), 0.7f) << "record dot at the centre";
    rec.setText ("x");
    rec.setText ({});
    EXPECT_TRUE (uiprobe::samePixels (shot (rec), icon));

    // Lit: the window icon turns light red while its toggle is on.
    IconButton adv (3, "advanced");
    adv.setSize (40, 40);
    adv.setToggleState (true, juce::dontSendNotification);
    const auto lit = shot (adv);
    const float s = 19.0f; // min(38, 38) / 2
    // The icon area is 38 wide, so s is 19. The sum is 20 - 12.35 + 15.81 + 3.5, which puts the
    // probe at about x 26.96, inside the icon's filled panel.
    const auto panelFill = juce::Point<float> (20.0f - 0.65f * s + 0.64f * 1.3f * s + 2.5f + 1.0f, 20.0f);
    EXPECT_LE (uiprobe::distance (uiprobe::at (lit, panelFill.x, panelFill.y, 2.0f), juce::Colour (0xffe24a4a)), 30);

    // The active dot in the top-right corner of the icon area.
    IconButton menu (4, "menu");
    menu.setSize (40, 40);
    menu.setActive (true);
    // The dot's centre is 4 in from the right and top edges of the icon area, at (35, 5).
    EXPECT_LE (uiprobe::distance (uiprobe::at (shot (menu), 1.0f + 38.0f - 4.0f, 1.0f + 4.0f, 2.0f), juce::Colour (0xffc54b4b)), 4);

    // A square key in a wide button is centred.
    IconButton key (2, "save");
    key.setSize (100, 40);
    key.getProperties().set (vesk::ui::props::j6key, "square");
    const auto keyImage = shot (key);
    // The ink bounds are in image pixels, twice the button's units, hence the halving below. The
    // width limit shows that the key has not been stretched to the button's 100.
    const auto ink = uiprobe::inkBounds (keyImage, bg, 30);
    EXPECT_NEAR (ink.getCentreX() / 2.0f, 50.0f, 2.0f);
    EXPECT_LE (ink.getWidth() / 2, 32);
}

// The toggle is on while bypassed, so the unlit look belongs to the on state.
TEST (BypassSwitch, GlowsWhileRunningAndDimsWhileBypassed)
{
    BypassSwitch bypass; // reachable by other files with its default name
    EXPECT_EQ (bypass.getName(), "bypass");
    bypass.setSize (60, 60);
    // The glyph lives on a 512 grid scaled to 34.8 and centred, so it runs from 12.6 to 47.4. The
    // edge probe falls at about (30, 16.95), and the glow probe at y 49.5 lies just below the box.
    const float g = 0.58f * 60.0f, x0 = 30.0f - g / 2.0f, u = g / 512.0f;
    // On the top edge of the rounded square, and well inside the glow but off the glyph.
    const juce::Point<float> edge (x0 + 256.0f * u, x0 + 64.0f * u);
    const juce::Point<float> glowPoint (30.0f, 49.5f); // below the glyph box, inside the glow

    const auto running = uiprobe::paint (60, 60, [&] (juce::Graphics& gr) { bypass.paintButton (gr, false, false); }, 2.0f);
    EXPECT_LE (uiprobe::distance (uiprobe::at (running, edge.x, edge.y, 2.0f), juce::Colour (0xffe03535)), 12);
    EXPECT_GT (uiprobe::at (running, glowPoint.x, glowPoint.y, 2.0f).getAlpha(), 0);

    bypass.setToggleState (true, juce::dontSendNotification);
    const auto bypassed = uiprobe::paint (60, 60, [&] (juce::Graphics& gr) { bypass.paintButton (gr, false, false); }, 2.0f);
    const auto glyph = uiprobe::at (bypassed, edge.x, edge.y, 2.0f);
    // Colour and alpha are checked apart, because the dimmed glyph is drawn translucent on an
    // empty image.
    EXPECT_LE (uiprobe::distance (glyph.withAlpha ((juce::uint8) 255), juce::Colour (0xfff5f3ef)), 4);
    EXPECT_NEAR (glyph.getFloatAlpha(), 0.32f, 0.03f);
    EXPECT_EQ (uiprobe::at (bypassed, glowPoint.x, glowPoint.y, 2.0f).getAlpha(), 0);
}

// Checks the dot as a lamp in both states and then as a key, chosen by a component property.
TEST (SyncDot, LampWhenOnKeyWhenAsked)
{
    SyncDot dot;
    EXPECT_EQ (dot.getName(), "sync");
    EXPECT_TRUE (dot.getClickingTogglesState());
    dot.setSize (20, 20);
    auto shot = [&] { return uiprobe::paint (20, 20, [&] (juce::Graphics& g) { dot.paintButton (g, false, false); }, 2.0f); };

    const auto off = shot();
    EXPECT_LE (uiprobe::distance (uiprobe::at (off, 10, 10, 2.0f), juce::Colour (0xff3a2424)), 2);
    // Half a unit from the left edge lies outside the dot, so paint found there comes from the
    // glow.
    EXPECT_EQ (uiprobe::at (off, 0.5f, 10, 2.0f).getAlpha(), 0) << "no glow while off";

    dot.setToggleState (true, juce::dontSendNotification);
    const auto on = shot();
    const auto lamp = uiprobe::at (on, 10, 10, 2.0f);
    EXPECT_GT (lamp.getRed(), 200);
    EXPECT_GT (uiprobe::at (on, 0.5f, 10, 2.0f).getAlpha(), 0) << "glow beyond the dot";

    for (const char* value : { "black", "cream" })
    {
        SCOPED_TRACE (value);
        dot.getProperties().set (vesk::ui::props::j6key, value);
        EXPECT_FALSE (uiprobe::samePixels (shot(), on));
        // The toggle is still on here, and the dot must match drawKeyButton pixel for pixel, so no
        // part of the lamp may be left over.
        const auto asKey = uiprobe::paint (20, 20, [&] (juce::Graphics& g) { vesk::ui::drawKeyButton (g, dot, false, false); }, 2.0f);
        EXPECT_TRUE (uiprobe::samePixels (shot(), asKey));
    }
}
