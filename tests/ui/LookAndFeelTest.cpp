// The look-and-feel: its colours, fonts, sizes, tooltip placement, toggle looks, and the shared
// default look that carries the built-in faces to framework text.
#include "UiProbe.h"
#include "tools/UiSnapshot.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/SorvanLookAndFeel.h"
#include <gtest/gtest.h>

using namespace vesk::ui;

// Each expected value is spelled out here rather than read back from the look, so changing a
// colour in the look means changing its row too.
TEST (SorvanLookAndFeel, SetsThePalettesColours)
{
    SorvanLookAndFeel lnf;
    const juce::Colour transparent (0x00000000);
    const std::pair<int, juce::Colour> table[] = {
        { juce::Slider::textBoxTextColourId, colours::ink },
        { juce::Slider::textBoxOutlineColourId, transparent },
        { juce::Slider::textBoxBackgroundColourId, transparent },
        { juce::Slider::rotarySliderFillColourId, colours::red },
        { juce::Slider::thumbColourId, colours::cream },
        { juce::Label::textColourId, colours::ink },
        { juce::Label::outlineColourId, transparent },
        { juce::TextEditor::outlineColourId, transparent },
        { juce::TextEditor::focusedOutlineColourId, colours::red },
        { juce::ToggleButton::textColourId, colours::ink },
        { juce::ToggleButton::tickColourId, colours::red },
        { juce::TextButton::buttonColourId, juce::Colour (0xff1a1a1a) },
        { juce::TextButton::textColourOffId, colours::cream },
        { juce::ComboBox::backgroundColourId, juce::Colour (0xff0b0b0b) },
        { juce::ComboBox::outlineColourId, juce::Colour (0xff2e2e2e) },
        { juce::ComboBox::textColourId, colours::softCream },
        { juce::ComboBox::arrowColourId, colours::grey },
        { juce::PopupMenu::backgroundColourId, transparent },
        { juce::PopupMenu::textColourId, colours::cream },
        { juce::PopupMenu::headerTextColourId, colours::grey },
        { juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff262626) },
        { juce::PopupMenu::highlightedTextColourId, colours::cream },
        { juce::BubbleComponent::backgroundColourId, juce::Colour (0xff0a0a0a) },
        { juce::BubbleComponent::outlineColourId, juce::Colour (0xff2a2a2a) },
        { juce::TooltipWindow::backgroundColourId, juce::Colour (0xff0a0a0a) },
        { juce::TooltipWindow::textColourId, colours::softCream },
        { juce::TooltipWindow::outlineColourId, juce::Colour (0xff2a2a2a) },
        { juce::ScrollBar::thumbColourId, juce::Colour (0xff2e2e2e) },
        { juce::AlertWindow::backgroundColourId, juce::Colour (0xff1a1a1a) },
        { juce::AlertWindow::textColourId, colours::cream },
        { juce::AlertWindow::outlineColourId, juce::Colour (0xff2e2e2e) },
    };
    // Pins the row count, so a row cannot be dropped from the table unnoticed. Adding a colour
    // means raising this number as well.
    EXPECT_EQ (std::size (table), 31u);
    for (const auto& [id, colour] : table)
    {
        // Every row fails at the same source line, so the colour id is attached in hex to tell
        // which one was wrong.
        SCOPED_TRACE (juce::String::toHexString (id));
        // Compares the packed ARGB values, so alpha counts too: a transparent outline must have
        // alpha 0, not merely look dark.
        EXPECT_EQ (lnf.findColour (id).getARGB(), colour.getARGB());
    }
    // The one colour here that is tested as a palette constant and not through a look-and-feel id.
    // Its alpha is part of the value: 0xbd is 189, about 0.74 of full opacity.
    EXPECT_EQ (colours::wire.getARGB(), 0xbdf5f3efu);
}

TEST (SorvanLookAndFeel, FontsHaveTheirWeightsAndHeights)
{
    SorvanLookAndFeel lnf;
    juce::TextButton button;
    juce::ComboBox combo;
    juce::Slider slider;
    // One font getter's result with the height and face it must have. The fonts are made while the
    // table is built, from components that have no parent and no size.
    struct Case
    {
        const char* what;
        juce::Font font;
        float height;
        int weight; // -1: monospaced
    };
    // The two text button rows show that the font follows the button's height, but not in
    // proportion: 20 high gives 11, twice that gives only 14.
    const Case cases[] = {
        { "text button 20 high", lnf.getTextButtonFont (button, 20), 11.0f, 1 },
        { "text button 40 high", lnf.getTextButtonFont (button, 40), 14.0f, 1 },
        { "alert title", lnf.getAlertWindowTitleFont(), 19.0f, 2 },
        { "alert message", lnf.getAlertWindowMessageFont(), 14.5f, 1 },
        { "alert", lnf.getAlertWindowFont(), 13.5f, 1 },
        { "menu", lnf.getPopupMenuFont(), 14.0f, 1 },
        { "combo box", lnf.getComboBoxFont (combo), 13.0f, 1 },
        { "slider bubble", lnf.getSliderPopupFont (slider), 12.0f, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height);
        // The monospaced font is requested by the framework's placeholder name, so the name is
        // compared. The built-in faces are compared as typeface pointers, which needs
        // getFontTypeface to hand out the same object for the same weight on each call.
        if (c.weight < 0)
            EXPECT_EQ (c.font.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
        else
            EXPECT_EQ (c.font.getTypefacePtr(), getFontTypeface (c.weight));
    }
}

TEST (SorvanLookAndFeel, DefaultNamedFontsResolveToTheBuiltInFaces)
{
    SorvanLookAndFeel lnf;
    // A font made from a height alone carries the framework's default sans-serif placeholder name.
    // That name is what gets swapped for a built-in face, with the bold flag choosing weight 2
    // over weight 1.
    EXPECT_EQ (lnf.getTypefaceForFont (juce::Font (14.0f)), getFontTypeface (1));
    EXPECT_EQ (lnf.getTypefaceForFont (juce::Font (14.0f, juce::Font::bold)), getFontTypeface (2));
    // The substitution must stay limited to the default name. A font that asks for the serif
    // family by name has to get neither built-in face.
    const auto serif = lnf.getTypefaceForFont (juce::Font (juce::Font::getDefaultSerifFontName(), 14.0f, 0));
    EXPECT_NE (serif, getFontTypeface (1));
    EXPECT_NE (serif, getFontTypeface (2));
}

TEST (SorvanLookAndFeel, SizesOfMenusAndAlertButtons)
{
    SorvanLookAndFeel lnf;
    const juce::PopupMenu::Options options;
    int w = 0, h = 0;
    // The second argument marks a separator. Its height comes out as 11 although 20 is passed as
    // the standard item height.
    lnf.getIdealPopupMenuItemSizeWithOptions ("", true, 20, w, h, options);
    EXPECT_EQ (w, 60);
    EXPECT_EQ (h, 11);
    // For a normal item the passed 20 is not used either: the row is 28 high.
    lnf.getIdealPopupMenuItemSizeWithOptions ("save preset as...", false, 20, w, h, options);
    EXPECT_EQ (h, 28);
    // The text width is rounded up before the fixed 58 px are added, so a fractional width never
    // cuts into the text. A text 101.2 px wide gives 102 + 58 = 160.
    EXPECT_EQ (w, (int) std::ceil (getTextWidth (makeFont (14.0f, 1), "save preset as...")) + 58);
    EXPECT_EQ (lnf.getPopupMenuBorderSizeWithOptions (options), 16);
    EXPECT_EQ (lnf.getAlertWindowButtonHeight(), 36);

    juce::AlertWindow alert ("t", "m", juce::MessageBoxIconType::NoIcon);
    // One label short enough to hit the minimum width and one long enough to exceed it.
    juce::TextButton shortOne ("ok"), longOne ("move the whole pack to the trash");
    const auto widths = lnf.getWidthsForTextButtons (alert, { &shortOne, &longOne });
    ASSERT_EQ (widths.size(), 2);
    // "ok" plus its padding would be narrower than 96, so the minimum applies.
    EXPECT_EQ (widths[0], 96);
    EXPECT_EQ (widths[1], (int) std::ceil (getTextWidth (makeFont (13.0f, 1), longOne.getButtonText())) + 40);
    // Makes sure the long label really is past the minimum. Otherwise the line above could not
    // tell the two rules apart.
    EXPECT_GT (widths[1], 96);
}

TEST (SorvanLookAndFeel, TooltipOpensAwayFromTheNearestEdges)
{
    SorvanLookAndFeel lnf;
    const juce::Rectangle<int> parent (0, 0, 1000, 800);
    const juce::String text = "mix";
    // Repeats the width rule: text width rounded up, plus 2 px of slack, at most 320, then 28 px
    // of padding. A text 21.3 px wide gives 22 + 2 + 28 = 52; a very long one gives 320 + 28 =
    // 348.
    const int w = juce::roundToInt (std::min (std::ceil (getTextWidth (makeFont (14.0f, 1), text)) + 2.0f, 320.0f) + 28.0f);
    // The text is laid out in the box width less the padding, so the height below belongs to the
    // same line breaks the tooltip will have.
    const auto layout = makeTooltipLayout (text, (float) w - 28.0f);
    const int h = juce::roundToInt (layout.getHeight() + 16.0f);

    struct Case
    {
        juce::Point<int> mouse;
        juce::Point<int> topLeft;
    };
    // The parent's middle, x 500 and y 400, decides the side on each axis separately. The gaps
    // differ: 12 px sideways, 14 px below the mouse and 8 px above it. The last two rows put the
    // mouse almost on an edge, where the same offsets still hold.
    const Case cases[] = {
        { { 100, 100 }, { 112, 114 } },            // upper left: right of and below the mouse
        { { 900, 100 }, { 900 - w - 12, 114 } },   // right half: left of the mouse
        { { 100, 700 }, { 112, 700 - h - 8 } },    // lower half: above the mouse
        { { 900, 700 }, { 900 - w - 12, 700 - h - 8 } },
        { { 995, 100 }, { 995 - w - 12, 114 } },
        { { 2, 795 }, { 14, 795 - h - 8 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mouse.toString());
        const auto r = lnf.getTooltipBounds (text, c.mouse, parent);
        // Position and size are compared together, so a wrong width also shows up in the cases
        // that open to the left, where the x position depends on w.
        EXPECT_EQ (r, juce::Rectangle<int> (c.topLeft.x, c.topLeft.y, w, h));
    }

    // A long text wraps at 320 px of text; the box is kept inside the parent area.
    const juce::String longText = juce::String::repeatedString ("the space engine convolves the input with the learned response ", 4);
    const auto wide = lnf.getTooltipBounds (longText, { 20, 20 }, parent);
    EXPECT_EQ (wide.getWidth(), 348);
    // More than three times the 14 px font height, which shows that the text was wrapped and not
    // cut to one line.
    EXPECT_GT (wide.getHeight(), 3 * 14);
    // This parent is only 300 px wide, less than the 348 px box. Moving the box cannot make it
    // fit, so it also has to become narrower.
    const auto nearEdge = lnf.getTooltipBounds (longText, { 5, 20 }, { 0, 0, 300, 800 });
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 300, 800).contains (nearEdge));
}

namespace
{
/** A toggle painted alone by the look-and-feel. */
juce::Image paintToggle (SorvanLookAndFeel& lnf, const char* style, bool on, int w, int h, bool down = false,
                         juce::Colour background = juce::Colour (0xff808080))
{
    juce::ToggleButton button ("label");
    button.setSize (w, h);
    // The look-and-feel picks the drawing by this property on the button, so it has to be set
    // before painting.
    button.getProperties().set (props::style, style);
    button.setToggleState (on, juce::dontSendNotification);
    // The canvas is 20 px wider than the button so that anything drawn past its right edge can be
    // seen. The look's method is called directly, without a window, and the mid-grey background is
    // distinct from the colours being probed.
    return uiprobe::paint (w + 20, h, [&] (juce::Graphics& g) { lnf.drawToggleButton (g, button, false, down); }, 1.0f,
                           background);
}
} // namespace

TEST (SorvanLookAndFeel, SwitchToggleShowsItsStateByTrackAndKnob)
{
    SorvanLookAndFeel lnf;
    const auto grey = juce::Colour (0xff808080);
    // A button width, a state and the x position where the track must start.
    struct Case
    {
        int w;
        bool on;
        float x0;
    };
    // The knob centres lie 8 and 22 px from the track's start, symmetrical about 15, which fits a
    // track 30 px wide. In a button 20 px wide, centring it gives (20 - 30) / 2 = -5, so the track
    // begins left of the button.
    for (const auto& c : { Case { 140, true, 1.0f }, Case { 140, false, 1.0f }, Case { 20, true, -5.0f } })
    {
        SCOPED_TRACE (juce::String (c.w) + (c.on ? " on" : " off"));
        const auto image = paintToggle (lnf, "switch", c.on, c.w, 28);
        // A track 16 px high centred in 28 starts at y = 6, so the knob centres are at y = 14.
        const float y0 = (28.0f - 16.0f) / 2.0f;
        const auto onKnob = image.getPixelAt ((int) (c.x0 + 22.0f), (int) (y0 + 8.0f));
        const auto offKnob = image.getPixelAt ((int) (c.x0 + 8.0f), (int) (y0 + 8.0f));
        // Halfway between the knob positions and near the top of the track, so neither knob
        // position hides its colour. With x0 = 1 this is pixel (16, 8).
        const auto track = image.getPixelAt ((int) (c.x0 + 15.0f), (int) (y0 + 2.5f));
        if (c.on)
        {
            // The knob is at the right end when on, and the left end then shows bare track.
            // Checking both ends catches a switch that changes colour but leaves its knob in
            // place.
            EXPECT_LE (uiprobe::distance (onKnob, colours::cream), 2);
            EXPECT_LE (uiprobe::distance (offKnob, colours::red), 2);
            EXPECT_LE (uiprobe::distance (track, colours::red), 2);
        }
        else
        {
            EXPECT_LE (uiprobe::distance (onKnob, juce::Colour (0xff1e1b1b)), 2);
            // The off knob is cream at 0x73 / 255, about 45 percent, over the dark track. The
            // expected colour is that mix, with one more step of tolerance for rounding in the
            // blend.
            EXPECT_LE (uiprobe::distance (offKnob, juce::Colour (0xff1e1b1b).interpolatedWith (colours::cream, 0x73 / 255.0f)), 3);
        }
        EXPECT_EQ (image.getPixelAt (c.w + 15, 14), grey); // nothing drawn past the button
    }

    // Pressed: the track moves down half a pixel, its top edge gets lighter coverage.
    const auto up = paintToggle (lnf, "switch", true, 140, 28);
    const auto down = paintToggle (lnf, "switch", true, 140, 28, true);
    // Row 6 is the track's first row at rest. Half a pixel lower, the track covers only part of
    // that row, so the grey background shows through.
    EXPECT_NE (up.getPixelAt (16, 6), down.getPixelAt (16, 6));
    // Three rows further in, the track is solid, which shows that the difference above comes from
    // its edge.
    EXPECT_LE (uiprobe::distance (up.getPixelAt (16, 9), colours::red), 2);
}

TEST (SorvanLookAndFeel, ToggleStylesByPixelProbes)
{
    SorvanLookAndFeel lnf;
    const auto grey = juce::Colour (0xff808080);
    // The lamp is brighter than the plain palette red, so the plain red would not pass as a lit
    // lamp.
    const auto lampOn = colours::red.brighter (0.2f);
    const auto chipFill = juce::Colour (0xff262222);
    // A style and state with one telling pixel, on a button of 140 by 28.
    struct Case
    {
        const char* style;
        bool on;
        juce::Point<int> probe;
        juce::Colour expected;
    };
    // The dark mini key is probed at (6, 20), off its centre, to hit the body and not the lamp.
    // Both chip rows expect the same fill, as a chip shows its state by its outline. The last row
    // shows that style names are case-sensitive: x = 23 is where a lit switch would have its knob,
    // and the background must show there.
    const Case cases[] = {
        { "minikey", true, { 15, 14 }, lampOn },   // lamp at (s / 2, h / 2), s = min(w, 30, h) = 28
        { "minikey", false, { 6, 20 }, chipFill }, // the chip's body
        { "led", true, { 7, 14 }, lampOn },        // lamp at (s / 2, h / 2), s = 14
        { "led", false, { 7, 14 }, juce::Colour (0xff262222) },
        { "chip", true, { 20, 14 }, chipFill },
        { "chip", false, { 20, 14 }, chipFill },
        { "Switch", true, { 23, 14 }, grey },      // unknown style: the framework's tick box, no switch knob
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.style) + (c.on ? " on" : " off"));
        const auto image = paintToggle (lnf, c.style, c.on, 140, 28);
        EXPECT_LE (uiprobe::distance (image.getPixelAt (c.probe.x, c.probe.y), c.expected), 3);
    }

    // A chip that is on has a red outline; off a dark one.
    const auto chipOn = paintToggle (lnf, "chip", true, 140, 28);
    const auto chipOff = paintToggle (lnf, "chip", false, 140, 28);
    // The background's red value is 128, which lies between the two limits of 150 and 120. A chip
    // drawn without an outline would therefore fail both checks, not slip past one.
    EXPECT_GT (chipOn.getPixelAt (70, 1).getRed(), 150);
    EXPECT_LT (chipOff.getPixelAt (70, 1).getRed(), 120);

    // A toggle with both a key and a style is drawn as a key (the image reaches the key's middle).
    juce::ToggleButton both ("k");
    both.setSize (80, 48);
    both.getProperties().set (props::j6key, "black");
    both.getProperties().set (props::style, "switch");
    // No background is passed here, so alpha alone tells painted pixels from untouched ones.
    const auto keyImage = uiprobe::paint (80, 48, [&] (juce::Graphics& g) { lnf.drawToggleButton (g, both, false, false); });
    // The key ends 8 px above the bottom of a 48 px button, at y = 40. Row 20 is well inside it
    // and row 45 well below.
    EXPECT_EQ (keyImage.getPixelAt (60, 20).getAlpha(), 255);
    EXPECT_EQ (keyImage.getPixelAt (60, 45).getAlpha(), 0); // the bottom 8 px stay free
}

TEST (SorvanLookAndFeel, ButtonBackgroundLooks)
{
    SorvanLookAndFeel lnf;
    juce::TextButton button ("b");
    button.setSize (60, 30);
    // Set on the button itself, so this blue can be recognised as the button's own colour and not
    // one from the look.
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::blue);
    // The background is handed in as an argument, as the framework does when it paints a button,
    // so each check below can choose it freely.
    auto draw = [&] (juce::Colour background)
    {
        return uiprobe::paint (60, 30, [&] (juce::Graphics& g)
                               { lnf.drawButtonBackground (g, button, background, false, false); });
    };
    // Transparent and off: nothing at all.
    EXPECT_TRUE (uiprobe::inkBounds (draw (juce::Colours::transparentBlack), juce::Colours::transparentBlack, 0).isEmpty());
    // On: the button-on colour.
    button.setToggleState (true, juce::dontSendNotification);
    // The background passed in is transparent, so the blue can only come from the button's own
    // button-on colour.
    EXPECT_EQ (draw (juce::Colours::transparentBlack).getPixelAt (30, 15), juce::Colours::blue);
    // A chip look ignores the colours.
    button.getProperties().set (props::key, "dark");
    // The button is still on and green is passed in, so both colours that applied above are
    // offered and neither may show.
    EXPECT_LE (uiprobe::distance (draw (juce::Colours::green).getPixelAt (30, 15), juce::Colour (0xff262222)), 2);
}

namespace
{
// A plain opaque parent. It fills its whole area so that text drawn on it has a known background,
// and it can carry a look-and-feel for its children to inherit.
struct BlackWindow : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};
} // namespace

TEST (SharedLookAndFeel, FrameworkLabelsInAWindowUseTheBuiltInFace)
{
    const juce::String text = "Hamburgefonstiv 1.0";
    // The window made here never gets a look of its own, so the label can only find the default
    // one. That makes the result depend solely on whether a holder is alive when this is called.
    auto renderLabel = []
    {
        BlackWindow window;
        window.setSize (300, 40);
        juce::Label label ("l", "Hamburgefonstiv 1.0");
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setBounds (0, 0, 300, 40);
        window.addAndMakeVisible (label);
        return vesk::uisnap::snapshot (window);
    };
    // What the label should look like: its text in the medium face.
    const auto expected = uiprobe::paint (300, 40, [&] (juce::Graphics& g)
                                          {
                                              g.setColour (juce::Colours::white);
                                              // Matches a framework label left at its defaults: a
                                              // 15 px font and a border of 5 px at the sides and 1
                                              // px above and below.
                                              g.setFont (makeFont (15.0f, 1));
                                              g.drawFittedText (text, juce::Rectangle<int> (0, 0, 300, 40).reduced (5, 1),
                                                                juce::Justification::centredLeft, 1, 0.9f);
                                          },
                                          1.0f, juce::Colours::black);

    // The framework's face sets the same text visibly wider or narrower than the built-in one.
    auto inkWidth = [] (const juce::Image& image) { return uiprobe::inkBounds (image, juce::Colours::black, 60).getWidth(); };
    const int wanted = inkWidth (expected);
    // Also proves that this text tells the two faces apart. Without a gap of more than 4 px here,
    // the match within 1 px below would mean nothing.
    EXPECT_GT (std::abs (inkWidth (renderLabel()) - wanted), 4) << "without a window the framework's face is used";
    {
        // Creating the holder is what changes the default look. It is declared before the window
        // so that it outlives it.
        SharedLookAndFeelHolder holder;
        BlackWindow window;
        window.setLookAndFeel (&holder.get());
        // The label rendered here is not a child of the window above, so it gets the built-in face
        // through the shared default.
        EXPECT_LE (std::abs (inkWidth (renderLabel()) - wanted), 1);
        // The look has to be detached while it still exists, since it goes away with the last
        // holder at the end of this block.
        window.setLookAndFeel (nullptr);
    }
    EXPECT_GT (std::abs (inkWidth (renderLabel()) - wanted), 4) << "the framework's own look is back";
}

TEST (SharedLookAndFeel, IsTheDefaultWhileAnyHolderLives)
{
    // Recognises the look by its type, so it works without a holder to compare against.
    auto isOurs = [] { return dynamic_cast<SorvanLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr; };
    // Relies on no holder being left over from an earlier test, because the default look is global
    // to the process.
    EXPECT_FALSE (isOurs());
    {
        // Held by pointer so that it can be released before the second one, an order that plain
        // locals would not allow.
        auto first = std::make_unique<SharedLookAndFeelHolder>();
        SharedLookAndFeelHolder second;
        EXPECT_EQ (&first->get(), &second.get());
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &second.get());
        EXPECT_EQ (SharedLookAndFeelHolder::getNumHolders(), 2);
        first.reset();
        // The holder that was created first is gone, yet the look stays: the last holder decides,
        // not the one that installed it.
        EXPECT_TRUE (isOurs());
    }
    EXPECT_FALSE (isOurs());
    EXPECT_EQ (SharedLookAndFeelHolder::getNumHolders(), 0);
    // A fresh holder makes a fresh look.
    SharedLookAndFeelHolder again;
    EXPECT_TRUE (isOurs());
}

TEST (SharedLookAndFeel, SliderBuiltBeforeTheWindowGetsTheTextBoxAfterItIsAdded)
{
    // The slider keeps its text box as a child label, so the font is read from the first label
    // found. With no label the result is a default font, which fails the monospaced check below.
    auto textBoxFont = [] (juce::Slider& s)
    {
        for (auto* child : s.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->getFont();
        return juce::Font();
    };
    // Runs with the property set to false as well as true, so a false value must act like a plain
    // slider and not count just because it is present.
    for (const bool bigReadout : { false, true })
    {
        SCOPED_TRACE (bigReadout ? "big readout" : "plain");
        // Configured before any window exists: made by the framework's look.
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
        slider.getProperties().set (props::bigReadout, bigReadout);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 60, 20);
        // Confirms the starting point: no holder is alive yet, so the text box was made by the
        // framework's look.
        EXPECT_NE (textBoxFont (slider).getTypefaceName(), juce::Font::getDefaultMonospacedFontName());

        SharedLookAndFeelHolder holder;
        BlackWindow window;
        window.setLookAndFeel (&holder.get());
        window.addAndMakeVisible (slider);
        // Called after the slider has been added, because it finds the window's look through its
        // parent.
        refreshLookAndFeel (slider);
        const auto font = textBoxFont (slider);
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
        EXPECT_FLOAT_EQ (font.getHeight(), bigReadout ? 14.0f : 12.0f);
        // The slider is declared before the window and outlives it. Taking it out first also means
        // that clearing the window's look does not notify the slider again.
        window.removeChildComponent (&slider);
        window.setLookAndFeel (nullptr);
    }
}

TEST (SorvanLookAndFeel, BubblePlacementFollowsTheProperty)
{
    SorvanLookAndFeel lnf;
    juce::Slider slider;
    EXPECT_EQ (lnf.getSliderPopupPlacement (slider), juce::BubbleComponent::above);
    // The property is read at each call, so setting it later takes effect on the same slider.
    slider.getProperties().set (props::popupBelow, true);
    EXPECT_EQ (lnf.getSliderPopupPlacement (slider), juce::BubbleComponent::below);
}

TEST (SorvanLookAndFeel, MenuItemsByPixelProbes)
{
    SorvanLookAndFeel lnf;
    const juce::PopupMenu::Options options;
    const juce::Rectangle<int> area (0, 0, 200, 28);
    // The menu's panel colour serves as background, so a pixel that still equals it was left
    // unpainted.
    const auto panel = juce::Colour (0xff161414);
    auto draw = [&] (const juce::PopupMenu::Item& item, bool highlighted)
    {
        return uiprobe::paint (200, 28, [&] (juce::Graphics& g)
                               { lnf.drawPopupMenuItemWithOptions (g, area, highlighted, item, options); },
                               1.0f, panel);
    };
    juce::PopupMenu::Item item ("item");
    item.itemID = 1;
    // Near the top left corner, away from the text, so only the highlight can change this pixel.
    EXPECT_EQ (draw (item, false).getPixelAt (6, 4), panel);
    EXPECT_LE (uiprobe::distance (draw (item, true).getPixelAt (6, 4), juce::Colour (0xff262222)), 1);

    // Ticked: a red dot 12 px from the right edge. With a sub-menu as well, the chevron sits
    // left of the dot: the text box loses 24 + 14 px.
    item.isTicked = true;
    item.subMenu = std::make_unique<juce::PopupMenu>();
    const auto ticked = draw (item, false);
    // 200 - 12 = 188, at half the row height of 28.
    EXPECT_LE (uiprobe::distance (ticked.getPixelAt (188, 14), colours::red.brighter (0.2f)), 3);
    // The text box starts at 12 and loses 12 px of margin and 24 px for the dot: 12 + 164 = 176,
    // and the chevron's tip is 2.5 px inside that, at 173.5.
    const float chevronTip = 12.0f + (200.0f - 12.0f - 24.0f) - 2.5f;
    // The panel itself has a brightness of about 0.09 (22 / 255), so 0.2 needs something drawn
    // here.
    EXPECT_GT (uiprobe::at (ticked, chevronTip - 1.0f, 14.0f).getBrightness(), 0.2f);
    // At 181.5, between the chevron and the dot, the panel must show, so the two marks do not
    // touch.
    EXPECT_EQ (uiprobe::at (ticked, chevronTip + 8.0f, 14.0f), panel);

    // A disabled item with an action is a dimmed item, not a note: a note is drawn brighter and smaller.
    auto maxBrightness = [&] (const juce::Image& im)
    {
        float m = 0;
        for (int y = 0; y < im.getHeight(); ++y)
            for (int x = 0; x < 120; ++x)
                m = std::max (m, im.getPixelAt (x, y).getBrightness());
        return m;
    };
    juce::PopupMenu::Item note ("no presets yet");
    note.itemID = 0;
    note.isEnabled = false;
    juce::PopupMenu::Item disabled ("no presets yet");
    disabled.itemID = 0;
    disabled.isEnabled = false;
    // An empty function is enough, since only the presence of an action matters. It is the sole
    // difference between the two items: both have id 0 and are disabled.
    disabled.action = [] {};
    const auto noteImage = draw (note, false), disabledImage = draw (disabled, false);
    EXPECT_GT (maxBrightness (noteImage), maxBrightness (disabledImage) + 0.15f);
    // The dimmed text stands out less from the panel, so its ink is measured with the lower
    // threshold of 10.
    EXPECT_LT (uiprobe::inkBounds (noteImage, panel, 30).getWidth(), uiprobe::inkBounds (disabledImage, panel, 10).getWidth());

    // A separator is a faint line across the middle.
    juce::PopupMenu::Item separator;
    separator.isSeparator = true;
    // Drawn 11 px high, the height the look reports for a separator, which puts the middle row at
    // y = 5.
    const auto line = uiprobe::paint (200, 11, [&] (juce::Graphics& g)
                                      { lnf.drawPopupMenuItemWithOptions (g, { 0, 0, 200, 11 }, false, separator, options); },
                                      1.0f, panel);
    EXPECT_NE (line.getPixelAt (100, 5), panel);
    // The line is inset and does not start at the panel's edge.
    EXPECT_EQ (line.getPixelAt (4, 5), panel);
}

TEST (SorvanLookAndFeel, LinearSliderThumbAndFill)
{
    SorvanLookAndFeel lnf;
    // The slider needs a parent because the surface property is set on the parent further down,
    // not on the slider.
    juce::Component panel;
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    panel.addAndMakeVisible (slider);
    slider.setBounds (0, 0, 200, 20);
    // The position 120 and the range 0 to 200 are given in pixels, as the framework passes them.
    // The style is an argument too, so the slider itself stays horizontal throughout.
    auto draw = [&] (juce::Slider::SliderStyle style)
    {
        return uiprobe::paint (200, 20, [&] (juce::Graphics& g)
                               { lnf.drawLinearSlider (g, 0, 0, 200, 20, 120.0f, 0.0f, 200.0f, style, slider); },
                               1.0f, juce::Colour (0xff808080));
    };
    const auto dark = draw (juce::Slider::LinearHorizontal);
    // At 0.92 opacity the grey behind still adds about 10 (0.08 * 128) to each channel, so plain
    // cream would be the wrong expectation.
    EXPECT_LE (uiprobe::distance (dark.getPixelAt (120, 10),
                                  juce::Colour (0xff808080).overlaidWith (colours::cream.withAlpha (0.92f))),
               2); // the thumb at the position, slightly translucent while the mouse is away
    EXPECT_LE (uiprobe::distance (dark.getPixelAt (60, 10), colours::red.brighter (0.15f)), 3); // fill left of the thumb
    // The limit is turned round here: the colour must be far from the fill, which shows that the
    // fill stops at the thumb.
    EXPECT_GT (uiprobe::distance (dark.getPixelAt (160, 10), colours::red.brighter (0.15f)), 60); // track right of it

    // Changing only the parent's property switches the next drawing to the light variant, whose
    // thumb is ink and fully opaque.
    panel.getProperties().set (props::surface, "light");
    EXPECT_LE (uiprobe::distance (draw (juce::Slider::LinearHorizontal).getPixelAt (120, 10), colours::ink), 2);
    // Other styles are the framework's.
    EXPECT_FALSE (uiprobe::samePixels (draw (juce::Slider::LinearVertical), draw (juce::Slider::LinearHorizontal)));
}
