/*
 * Turns the framework's requests to paint buttons, toggles, sliders, menus, alerts and tooltips
 * into this interface's look, mostly by working out geometry and colours here and passing them to
 * the shared painting functions. Component properties select between looks, and what no property
 * claims falls through to the JUCE base classes. Tooltips are measured and painted through one
 * shared layout function, and their placement avoids the control they describe. One look serves
 * all open windows: the first SharedLookAndFeelHolder creates it and makes it the default, and the
 * last one removes it. Whenever the default look changes, cached typefaces and laid-out texts have
 * to be dropped afterwards, because they still hold faces from the previous look.
 */
#include "ui/style/SorvanLookAndFeel.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/Painting.h"
#include <cmath>

using namespace vesk::ui;

namespace
{

bool isMouseOverOrDragging (const juce::Component& c)
{
    return c.isMouseOverOrDragging();
}
} // namespace

// The shared resources are held as a member for the life of the look, because getTypefaceForFont
// reads its typefaces from them. The colours below are defaults: a component that sets its own
// colour for an ID still wins.
SorvanLookAndFeel::SorvanLookAndFeel() : resources (UiResources::getShared())
{
    const juce::Colour transparent (0x00000000);
    setColour (juce::Slider::textBoxTextColourId, colours::ink);
    setColour (juce::Slider::textBoxOutlineColourId, transparent);
    setColour (juce::Slider::textBoxBackgroundColourId, transparent);
    setColour (juce::Slider::rotarySliderFillColourId, colours::red);
    setColour (juce::Slider::thumbColourId, colours::cream);
    setColour (juce::Label::textColourId, colours::ink);
    setColour (juce::Label::outlineColourId, transparent);
    setColour (juce::TextEditor::outlineColourId, transparent);
    setColour (juce::TextEditor::focusedOutlineColourId, colours::red);
    setColour (juce::ToggleButton::textColourId, colours::ink);
    setColour (juce::ToggleButton::tickColourId, colours::red);
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff1a1a1a));
    setColour (juce::TextButton::textColourOffId, colours::cream);
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff0b0b0b));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff2e2e2e));
    setColour (juce::ComboBox::textColourId, colours::softCream);
    setColour (juce::ComboBox::arrowColourId, colours::grey);
    // JUCE makes a menu window non-opaque when this colour is not opaque. The panel painted in
    // drawPopupMenuBackgroundWithOptions is inset and rounded, so an opaque colour here would show
    // as a solid rectangle around it.
    setColour (juce::PopupMenu::backgroundColourId, transparent);
    setColour (juce::PopupMenu::textColourId, colours::cream);
    setColour (juce::PopupMenu::headerTextColourId, colours::grey);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff262626));
    setColour (juce::PopupMenu::highlightedTextColourId, colours::cream);
    setColour (juce::BubbleComponent::backgroundColourId, juce::Colour (0xff0a0a0a));
    setColour (juce::BubbleComponent::outlineColourId, juce::Colour (0xff2a2a2a));
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (0xff0a0a0a));
    setColour (juce::TooltipWindow::textColourId, colours::softCream);
    setColour (juce::TooltipWindow::outlineColourId, juce::Colour (0xff2a2a2a));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff2e2e2e));
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xff1a1a1a));
    setColour (juce::AlertWindow::textColourId, colours::cream);
    setColour (juce::AlertWindow::outlineColourId, juce::Colour (0xff2e2e2e));
}

SorvanLookAndFeel::~SorvanLookAndFeel() = default;

// Only fonts that ask for the default sans serif name are replaced, bold by one file and the rest
// by another. A font naming a real family, or a file that yields no typeface, goes to the
// framework's own lookup.
juce::Typeface::Ptr SorvanLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        if (auto tf = resources->getTypeface (font.isBold() ? fontFiles[2] : fontFiles[1]))
            return tf;

    return LookAndFeel_V4::getTypefaceForFont (font);
}

//==============================================================================
void SorvanLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                              bool highlighted, bool down)
{
    // The key look is tested before the chip look, here and in drawButtonText, so a button
    // carrying both properties is treated as a key in both passes.
    if (props::hasKeyLook (button))
    {
        drawKeyButton (g, button, highlighted, down);
        return;
    }

    const float w = (float) button.getWidth(), h = (float) button.getHeight();
    const bool on = button.getToggleState();
    if (props::hasChipLook (button))
    {
        drawChip (g, nonNegative (1.0f, 1.0f, w - 2.0f, h - 2.0f), on, highlighted, down);
        return;
    }

    // A fully transparent background means a text-only button: nothing is painted while it is off,
    // not even the outline. Once toggled on it gets a body again.
    if (background.getAlpha() == 0 && ! on)
        return;

    // The constructor sets no buttonOnColourId, so a button without its own colour for it takes
    // the one LookAndFeel_V4 registers.
    auto c = on ? button.findColour (juce::TextButton::buttonOnColourId) : background;
    if (highlighted)
        c = c.brighter (0.08f);
    // Pressing normally happens under the pointer, so both adjustments apply in turn: the colour
    // is first brightened, then darkened.
    if (down)
        c = c.darker (0.1f);
    // The half pixel inset puts the centre of the 1 px outline on pixel centres, so the line stays
    // sharp and inside the button's bounds.
    const auto area = nonNegative (0.5f, 0.5f, w - 1.0f, h - 1.0f);
    g.setColour (c);
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (colours::ruleLight);
    g.drawRoundedRectangle (area, 6.0f, 1.0f);
}

juce::Font SorvanLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The size follows the button up to a cap: a height of 20 gives 11, and from about 26 upwards
    // the result stays at 14.
    return makeFont (std::min (0.55f * (float) buttonHeight, 14.0f), 1);
}

void SorvanLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    // drawButtonBackground has already handed the whole button to drawKeyButton, so the separate
    // text pass must add nothing.
    if (props::hasKeyLook (button))
        return;

    if (props::hasChipLook (button))
    {
        const bool on = button.getToggleState();
        // Being disabled takes precedence: a disabled button stays at 0.4 even when it is hovered
        // or on.
        const float alpha = ! button.isEnabled() ? 0.4f : (highlighted || on ? 1.0f : 0.9f);
        drawCaps (g, button.getButtonText(), button.getLocalBounds().toFloat(), 12.0f,
                  (on ? colours::lightRed : colours::cream).withAlpha (alpha), juce::Justification::centred, 2);
        return;
    }

    // The base version asks getTextButtonFont for its font, so the size rule above applies to
    // these labels too.
    LookAndFeel_V2::drawButtonText (g, button, highlighted, down);
}

// The key look comes first, then the style property picks one of the painted variants; a missing
// or unknown style ends at the framework's toggle. Each variant reserves a strip of width s at the
// left for its symbol, or centres its text on the whole chip.
void SorvanLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    if (props::hasKeyLook (button))
    {
        drawKeyButton (g, button, highlighted, down);
        return;
    }

    const auto style = props::getText (button, props::style);
    const float w = (float) button.getWidth(), h = (float) button.getHeight();
    const bool on = button.getToggleState();
    const auto text = button.getButtonText();

    if (style == "switch")
    {
        const float s = std::min (w, 32.0f);
        // Centres the 30 px track in its strip. For a 100 by 24 button, s is 32 and the track
        // starts at x 1, y 4. While pressed it sinks by half a pixel.
        const float x0 = (s - 30.0f) / 2.0f;
        const float y0 = (h - 16.0f) / 2.0f + (down ? 0.5f : 0.0f);
        g.setColour (on ? colours::red : juce::Colour (0xff1e1b1b));
        g.fillRoundedRectangle ({ x0, y0, 30.0f, 16.0f }, 8.0f);
        g.setColour (on ? colours::lightRed.withAlpha ((juce::uint8) 0x99)
                        : (highlighted ? colours::rule.brighter (0.4f) : colours::rule));
        g.drawRoundedRectangle ({ x0 + 0.5f, y0 + 0.5f, 29.0f, 15.0f }, 8.0f, 1.0f);
        g.setColour (on ? colours::cream : colours::cream.withAlpha ((juce::uint8) 0x73));
        // The 10 px thumb keeps 3 px to the end of the 30 px track on either side: off it covers 3
        // to 13, on it covers 17 to 27, measured from x0.
        g.fillEllipse (on ? x0 + 17.0f : x0 + 3.0f, y0 + 3.0f, 10.0f, 10.0f);
        drawCaps (g, text, nonNegative (s + 10.0f, 0.0f, w - s - 10.0f, h), 10.5f,
                  colours::cream.withAlpha (on || highlighted ? 1.0f : 0.6f), juce::Justification::centredLeft, 2);
        return;
    }

    if (style == "lightkey" || style == "chip")
    {
        const auto area = nonNegative (1.0f, 1.0f, w - 2.0f, h - 2.0f);
        drawChip (g, area, on, highlighted, down);
        drawCaps (g, text, area, 11.0f, on ? colours::lightRed : colours::cream.withAlpha ((juce::uint8) 0xd9),
                  juce::Justification::centred, 2);
        return;
    }

    if (style == "minikey")
    {
        const float s = std::min (w, std::min (30.0f, h));
        // The chip is a square of side h - 2 centred on s / 2, the same point the dot is centred
        // on. With a height of 24 it covers x 1 to 23, the dot sits at 12 and the label starts at
        // 31.
        drawChip (g, nonNegative ((s - h) / 2.0f + 1.0f, 1.0f, h - 2.0f, h - 2.0f), on, highlighted, down);
        g.setColour (on ? colours::red.brighter (0.2f) : colours::cream.withAlpha ((juce::uint8) 0x40));
        g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre ({ s / 2.0f, h / 2.0f }));
        g.setFont (makeFont (13.5f, 1));
        // The label lies beside the chip, directly on the panel, so its colour depends on the
        // surface the button stands on and not on the chip.
        g.setColour ((isOnLightSurface (button) ? colours::ink : colours::cream)
                         .withAlpha (highlighted || on ? 1.0f : 0.82f));
        g.drawText (text, nonNegative (s + 7.0f, 0.0f, w - s - 7.0f, h), juce::Justification::centredLeft, true);
        return;
    }

    if (style == "led")
    {
        const float s = std::min (w, 14.0f);
        // A 7 px lamp centred in its strip: with s at 14 it covers x 3.5 to 10.5, and the label
        // starts at 17.
        const juce::Rectangle<float> lamp (s / 2.0f - 3.5f, h / 2.0f - 3.5f, 7.0f, 7.0f);
        if (on)
        {
            g.setColour (colours::red.brighter (0.2f));
            g.fillEllipse (lamp);
        }
        else
        {
            g.setColour (juce::Colour (0xff262222));
            g.fillEllipse (lamp);
            g.setColour (colours::ruleLight);
            g.drawEllipse (lamp, 1.0f);
        }
        g.setFont (makeFont (12.5f, 1));
        // Unlike the minikey style, this reads only the button's own surface property. A lamp
        // button on a black panel has to carry the property itself, otherwise its label is drawn
        // in ink.
        g.setColour ((isBlackSurface (button) ? colours::cream : colours::ink).withAlpha (highlighted ? 1.0f : 0.8f));
        g.drawText (text, nonNegative (s + 3.0f, 0.0f, w - s - 3.0f, h), juce::Justification::centredLeft, true);
        return;
    }

    LookAndFeel_V4::drawToggleButton (g, button, highlighted, down);
}

//==============================================================================
void SorvanLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>& tip,
                                    const juce::Rectangle<float>& body)
{
    // Inset by half the stroke width, so that the 1 px outline drawn along this path stays within
    // the body.
    const auto inner = nonNegative (body.getX() + 0.5f, body.getY() + 0.5f, body.getWidth() - 1.0f,
                                    body.getHeight() - 1.0f);
    juce::Path p;
    // The second rectangle limits how far the bubble may extend. The tip lies outside the body, so
    // the limit is widened to take it in, which gives the arrow room. The arrow's base is 8 px for
    // a body 20 wide and stops growing at 12 px, reached at a width of 30.
    p.addBubble (inner, body.getUnion ({ tip.x, tip.y, 1.0f, 1.0f }), tip, 5.0f,
                 std::min (0.4f * body.getWidth(), 12.0f));

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 76));
    g.fillPath (p, juce::AffineTransform::translation (1.0f, 2.0f));
    g.setColour (juce::Colour (0xff121212));
    g.fillPath (p);
    g.setColour (juce::Colours::black);
    g.strokePath (p, juce::PathStrokeType (1.0f));
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 23));
    g.drawLine (body.getX() + 5.0f, body.getY() + 1.5f, body.getRight() - 5.0f, body.getY() + 1.5f, 1.0f);
}

//==============================================================================
void SorvanLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                      juce::TextLayout& layout)
{
    g.fillAll (juce::Colours::transparentBlack);
    // The 6 px margin on each side leaves room inside the window for the panel's shadow.
    drawFloatingPanel (g, nonNegative (6.0f, 6.0f, (float) alert.getWidth() - 12.0f, (float) alert.getHeight() - 12.0f),
                       10.0f, true);
    layout.draw (g, textArea.toFloat());
}

juce::Array<int> SorvanLookAndFeel::getWidthsForTextButtons (juce::AlertWindow&,
                                                             const juce::Array<juce::TextButton*>& buttons)
{
    juce::Array<int> widths;
    const auto font = makeFont (13.0f, 1);
    for (auto* b : buttons)
        widths.add (std::max (96, (int) std::ceil (getTextWidth (font, b->getButtonText())) + 40));
    return widths;
}

int SorvanLookAndFeel::getAlertWindowButtonHeight() { return 36; }
juce::Font SorvanLookAndFeel::getAlertWindowTitleFont() { return makeFont (19.0f, 2); }
juce::Font SorvanLookAndFeel::getAlertWindowMessageFont() { return makeFont (14.5f, 1); }
juce::Font SorvanLookAndFeel::getAlertWindowFont() { return makeFont (13.5f, 1); }

//==============================================================================
void SorvanLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                            const juce::PopupMenu::Options&)
{
    g.fillAll (juce::Colours::transparentBlack);
    // The 10 px margin leaves room for the shadow. It has to stay below the border size returned
    // by getPopupMenuBorderSizeWithOptions, or the items would reach past the panel's edge.
    drawFloatingPanel (g, nonNegative (10.0f, 10.0f, (float) width - 20.0f, (float) height - 20.0f), 5.0f, true);
}

// Paints one menu row from the outside in: the highlight first, then the tick dot and the submenu
// chevron at the right, each taking its share of the width, and last the texts in what remains.
void SorvanLookAndFeel::drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                      bool highlighted, const juce::PopupMenu::Item& item,
                                                      const juce::PopupMenu::Options&)
{
    const float x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth(), h = (float) area.getHeight();

    if (item.isSeparator)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1f));
        g.fillRect (nonNegative (x + 8.0f, y + h / 2.0f, w - 16.0f, 1.0f));
        return;
    }

    if (item.customComponent != nullptr)
        return;

    // A disabled item with no action, submenu or ID can never be chosen, so it is shown as a plain
    // note. A disabled item that has one of these is a command that is currently unavailable and
    // is drawn further down, at 0.35 opacity.
    if (! item.isEnabled && item.action == nullptr && item.subMenu == nullptr && item.itemID == 0)
    {
        g.setFont (makeFont (12.0f, 1));
        g.setColour (colours::cream.withAlpha ((juce::uint8) 0x9e));
        g.drawFittedText (item.text, nonNegative (x + 12.0f, y, w - 24.0f, h).toNearestInt(),
                          juce::Justification::centredLeft, 1);
        return;
    }

    if (highlighted && item.isEnabled)
    {
        g.setColour (juce::Colour (0xff262222));
        g.fillRoundedRectangle (nonNegative (x + 2.0f, y + 1.0f, w - 4.0f, h - 2.0f), 4.0f);
    }

    const float cy = y + h / 2.0f;
    if (item.isTicked)
    {
        g.setColour (colours::red.brighter (0.2f));
        g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre ({ x + w - 12.0f, cy }));
    }

    const float left = x + 12.0f;
    // tw is the width left for text and shrinks as symbols are placed. In a ticked row 200 wide at
    // x 0 it is 188 - 24 = 164, so text ends at 176 and the dot covers 185 to 191.
    float tw = std::max (0.0f, (x + w - left) - (item.isTicked ? 24.0f : 12.0f));

    if (item.subMenu != nullptr)
    {
        juce::Path chevron;
        chevron.startNewSubPath (left + tw - 7.0f, cy - 4.5f);
        chevron.lineTo (left + tw - 2.5f, cy);
        chevron.lineTo (left + tw - 7.0f, cy + 4.5f);
        strokeRounded (g, chevron, item.isEnabled ? colours::grey : colours::grey.withAlpha (0.4f), 1.4f);
        // Takes the chevron's space off the right only after the chevron has been placed with the
        // old width. In the row above, the chevron covers 169 to 173.5 and the text then ends at
        // 162.
        tw = std::max (0.0f, tw - 14.0f);
    }

    if (item.shortcutKeyDescription.isNotEmpty())
    {
        g.setFont (makeMonoFont (11.5f));
        g.setColour (colours::grey);
        g.drawText (item.shortcutKeyDescription, nonNegative (left, y, tw, h), juce::Justification::centredRight, true);
    }

    // A colour with zero alpha stands for an item without its own colour. For the others only the
    // hue and brightness count, since withAlpha replaces the item's alpha with the one for its
    // state.
    const auto base = item.colour.getAlpha() != 0 ? item.colour : colours::cream;
    g.setFont (getPopupMenuFont());
    g.setColour (base.withAlpha (! item.isEnabled ? 0.35f : (highlighted ? 1.0f : 0.86f)));
    g.drawFittedText (item.text, nonNegative (left, y, tw, h).toNearestInt(), juce::Justification::centredLeft, 1);
}

void SorvanLookAndFeel::drawPopupMenuSectionHeaderWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                               const juce::String& name,
                                                               const juce::PopupMenu::Options&)
{
    const float x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth(), h = (float) area.getHeight();
    // The 12 px left margin matches the item rows, so headers and item texts share one left edge.
    drawCaps (g, name, nonNegative (x + 12.0f, y + 4.0f, w - 20.0f, h - 4.0f), 9.5f,
              colours::lightRed.withAlpha ((juce::uint8) 230), juce::Justification::centredLeft, 2);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 20));
    g.fillRect (nonNegative (x + 12.0f, y + h - 2.0f, w - 20.0f, 1.0f));
}

juce::Font SorvanLookAndFeel::getPopupMenuFont() { return makeFont (14.0f, 1); }

void SorvanLookAndFeel::getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator, int,
                                                              int& idealWidth, int& idealHeight,
                                                              const juce::PopupMenu::Options&)
{
    if (isSeparator)
    {
        idealWidth = 60;
        idealHeight = 11;
        return;
    }
    idealHeight = 28;
    // The extra 58 covers what drawPopupMenuItemWithOptions takes at most: 12 at the left, 24 at
    // the right for a ticked row and 14 for the chevron, 50 in all, with 8 to spare. A wider
    // symbol or margin there needs a larger number here. Measuring and drawing must use the same
    // font.
    idealWidth = (int) std::ceil (getTextWidth (getPopupMenuFont(), text)) + 58;
}

// Rows start 16 px inside the window, which is 6 px inside the panel drawn with its 10 px margin.
int SorvanLookAndFeel::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) { return 16; }

juce::Font SorvanLookAndFeel::getComboBoxFont (juce::ComboBox&) { return makeFont (13.0f, 1); }

//==============================================================================
void SorvanLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                          float minPosition, float maxPosition, juce::Slider::SliderStyle style,
                                          juce::Slider& slider)
{
    if (style != juce::Slider::LinearHorizontal)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, position, minPosition, maxPosition, style, slider);
        return;
    }

    // The thumb's diameter, at most 14. The track is shortened by half of it at each end so that
    // the thumb stays inside the slider: with x 0, width 100 and height 20 the track runs from 7
    // to 93.
    const float t = std::min ((float) height - 4.0f, 14.0f);
    const float left = (float) x + t / 2.0f, right = (float) (x + width) - t / 2.0f;
    const float cy = (float) y + (float) height / 2.0f;
    const bool light = isOnLightSurface (slider);

    g.setColour ((light ? colours::ink : colours::cream).withAlpha ((juce::uint8) 46));
    g.fillRoundedRectangle (nonNegative (left, cy - 1.0f, right - left, 2.0f), 1.0f);

    // The upper limit is raised to left when the slider is narrower than its thumb, because jlimit
    // requires limits in ascending order.
    const float p = juce::jlimit (left, std::max (left, right), position);
    g.setColour (colours::red.brighter (0.15f));
    g.fillRoundedRectangle (nonNegative (left, cy - 1.25f, p - left, 2.5f), 1.25f);

    g.setColour (light ? colours::ink : colours::cream.withAlpha (isMouseOverOrDragging (slider) ? 1.0f : 0.92f));
    g.fillEllipse (juce::Rectangle<float> (std::max (0.0f, t), std::max (0.0f, t)).withCentre ({ p, cy }));
}

// The rectangle passed by the framework is ignored: the knob's place comes from getKnobBounds,
// which honours the knobRadius property.
void SorvanLookAndFeel::drawRotarySlider (juce::Graphics& g, int, int, int, int, float proportion, float startAngle,
                                          float endAngle, juce::Slider& slider)
{
    const auto area = getKnobBounds (slider);
    // Maps the 0 to 1 proportion onto the sweep. From -2.4 to 2.4 a proportion of 0.25 gives -1.2;
    // a bipolar knob then has its origin at 0, so the arc runs from 12 o'clock back to -1.2, while
    // a plain one runs from -2.4 up to it.
    const float angle = startAngle + proportion * (endAngle - startAngle);
    const float origin = props::getBool (slider, props::bipolar) ? (startAngle + endAngle) / 2.0f : startAngle;
    drawKnob (g, area.getCentre(), area.getWidth() / 2.0f, startAngle, endAngle, angle, origin, slider.isEnabled(),
              isMouseOverOrDragging (slider), isOnLightSurface (slider));
}

juce::Label* SorvanLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    // The size is read when the box is made. Setting bigReadout on an existing slider shows only
    // once the slider rebuilds its box, which a look and feel change makes it do (see
    // refreshLookAndFeel).
    label->setFont (makeMonoFont (props::getBool (slider, props::bigReadout) ? 14.0f : 12.0f));
    return label;
}

juce::Font SorvanLookAndFeel::getSliderPopupFont (juce::Slider&) { return makeMonoFont (12.0f); }

int SorvanLookAndFeel::getSliderPopupPlacement (juce::Slider& slider)
{
    return props::getBool (slider, props::popupBelow) ? juce::BubbleComponent::below : juce::BubbleComponent::above;
}

//==============================================================================
juce::Rectangle<int> SorvanLookAndFeel::getTooltipBounds (const juce::String& text, juce::Point<int> mouse,
                                                          juce::Rectangle<int> parentArea)
{
    // The text width is capped at 320, beyond which the text wraps. The 28 and 16 added below are
    // the margins drawTooltip takes off again: a text 99.3 wide gives 102 and a window of 130, and
    // 130 - 28 lays it out at 102 once more. Change both places together, or the painted text
    // wraps differently from the measured one.
    const float tw = std::min (std::ceil (getTextWidth (makeFont (14.0f, 1), text)) + 2.0f, 320.0f);
    const auto layout = makeTooltipLayout (text, tw);
    const int w = juce::roundToInt (tw + 28.0f);
    const int h = juce::roundToInt (layout.getHeight() + 16.0f);
    // The tip opens towards the middle of the parent area, away from the nearer edges.
    const bool leftOfMouse = mouse.x > parentArea.getCentreX(), aboveMouse = mouse.y > parentArea.getCentreY();
    const int x = leftOfMouse ? mouse.x - w - 12 : mouse.x + 12;
    const int y = aboveMouse ? mouse.y - h - 8 : mouse.y + 14;
    const auto spot = juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);

    // The tip's own control, its caption and the value shown there stay readable: the tip moves
    // past them when the spot by the mouse would cover them.
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    auto* owner = source.getComponentUnderMouse();
    // The control under the mouse counts as the tip's owner only if it gives this very text.
    // Otherwise, or with nothing under the mouse, there is no known area to keep clear.
    auto* client = dynamic_cast<juce::TooltipClient*> (owner);
    if (client == nullptr || client->getTooltip() != text)
        return spot;
    // The clear area is in screen coordinates, while mouse and parentArea may be relative to a
    // window. The same mouse point in both systems gives the shift: (100, 80) here and (600, 380)
    // on screen moves the area by (-500, -300).
    const auto clear = getTooltipClearArea (*owner).translated (mouse.x - source.getScreenPosition().roundToInt().x,
                                                                mouse.y - source.getScreenPosition().roundToInt().y);
    if (! spot.intersects (clear))
        return spot;
    // Four places with a 4 px gap to the clear area. Above and below keep the x of the first
    // choice, left and right keep its y.
    const juce::Rectangle<int> above (x, clear.getY() - h - 4, w, h), below (x, clear.getBottom() + 4, w, h);
    const juce::Rectangle<int> left (clear.getX() - w - 4, y, w, h), right (clear.getRight() + 4, y, w, h);
    // The side already chosen by the mouse position is tried first, then its opposite, then the
    // two sideways places. Each is tested after being pushed into the parent area, since that push
    // can move it back over the control. If none fits, the first spot is used although it covers
    // part of the control.
    for (const auto& r : { aboveMouse ? above : below, aboveMouse ? below : above, leftOfMouse ? left : right,
                           leftOfMouse ? right : left })
        if (const auto placed = r.constrainedWithin (parentArea); ! placed.intersects (clear))
            return placed;
    return spot;
}

// Returns screen coordinates. The result is one bounding rectangle, so it also takes in any gap
// between the control and its captions.
juce::Rectangle<int> vesk::ui::getTooltipClearArea (const juce::Component& owner)
{
    auto clear = owner.getScreenBounds();
    // Captions are labels beside or over their control; a window that paints a caption itself
    // names its place relative to the control.
    if (auto* parent = owner.getParentComponent())
        for (auto* sibling : parent->getChildren())
            if (dynamic_cast<juce::Label*> (sibling) != nullptr && sibling->isVisible()
                && sibling->getBounds().intersects (owner.getBounds().expanded (2)))
                clear = clear.getUnion (sibling->getScreenBounds());
    // The property holds a rectangle as text in the owner's own coordinates; one that parses as
    // empty adds nothing.
    if (const auto extra = juce::Rectangle<int>::fromString (props::getText (owner, props::tipClear)); ! extra.isEmpty())
        clear = clear.getUnion (owner.localAreaToGlobal (extra));
    return clear;
}

// Finds tips that are direct children of one of c's ancestors, at any level up to the top. A tip
// window placed on the desktop has no parent and is not reached.
void vesk::ui::hideTooltipsOver (juce::Component& c)
{
    for (auto* parent = c.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        for (auto* child : parent->getChildren())
            if (auto* tip = dynamic_cast<juce::TooltipWindow*> (child); tip != nullptr && tip->isVisible())
                tip->hideTip();
}

void SorvanLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // Filled edge to edge with an opaque colour first, so the corners outside the panel's 4 px
    // rounding are painted too.
    g.fillAll (juce::Colour (0xff121212));
    drawFloatingPanel (g, { 0.0f, 0.0f, (float) width, (float) height }, 4.0f, false);
    makeTooltipLayout (text, (float) width - 28.0f)
        .draw (g, nonNegative (14.0f, 8.0f, (float) width - 28.0f, (float) height - 16.0f));
}

//==============================================================================
namespace
{
// The state common to all holders. Between calls the pointer is set exactly while holders is above
// zero; only the holder's constructor and destructor change the two, under the message manager
// lock.
struct SharedLook
{
    std::shared_ptr<SorvanLookAndFeel> lookAndFeel;
    int holders = 0;
};

SharedLook& sharedLook()
{
    static SharedLook shared;
    return shared;
}

/** JUCE 7 keeps the last 128 laid-out texts of each Graphics text call, keyed by the font's name
    and style but not its typeface: text laid out under the other look would keep its old face.
    Laying out that many throw-away texts pushes every such entry out. */
void flushLaidOutTexts()
{
    // Graphics skips text whose area misses the clip, so the scratch image needs at least this one
    // pixel and the rectangles below must overlap it.
    juce::Image scratch (juce::Image::ARGB, 1, 1, true);
    juce::Graphics g (scratch);
    g.setFont (juce::Font (1.0f));
    // 130 is just above the 128 entries kept. Every text is different, because a repeated one
    // would be found in the cache and push nothing out, and each of the four calls has its own
    // cache to fill.
    for (int i = 0; i < 130; ++i)
    {
        const auto text = "\x01" + juce::String (i);
        g.drawSingleLineText (text, 0, 0);
        g.drawMultiLineText (text, 0, 0, 1);
        g.drawText (text, juce::Rectangle<float> (1.0f, 1.0f), juce::Justification::left, false);
        g.drawFittedText (text, { 1, 1 }, juce::Justification::left, 1);
    }
}

// Call this after the default look has been switched. The flush resolves a font itself, so running
// it before the switch would put the outgoing look's face back into the typeface cache.
void forgetResolvedFaces()
{
    juce::Typeface::clearTypefaceCache();
    flushLaidOutTexts();
}
} // namespace

SharedLookAndFeelHolder::SharedLookAndFeelHolder()
{
    // A host may build the window on its own thread while holding the plug-in's message lock.
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    auto& shared = sharedLook();
    // Only the first holder builds the look; later ones share it, so opening a second window
    // neither reloads nor flushes anything.
    if (shared.holders++ == 0)
    {
        shared.lookAndFeel = std::make_shared<SorvanLookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel (shared.lookAndFeel.get());
        forgetResolvedFaces();
    }
    lookAndFeel = shared.lookAndFeel;
}

SharedLookAndFeelHolder::~SharedLookAndFeelHolder()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    auto& shared = sharedLook();
    // This holder's reference goes first, so that for the last holder the reset at the end
    // releases the look there, after the framework has stopped using it.
    lookAndFeel.reset();
    if (--shared.holders == 0)
    {
        // Put the framework's own look back before ours dies.
        if (&juce::LookAndFeel::getDefaultLookAndFeel() == shared.lookAndFeel.get())
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        // Must run while our look still exists but is no longer the default: the faces are then
        // resolved again through the look that stays.
        forgetResolvedFaces();
        shared.lookAndFeel.reset();
    }
}

int SharedLookAndFeelHolder::getNumHolders()
{
    return sharedLook().holders;
}

namespace vesk::ui
{
// Used for both measuring and painting a tip. The same text and width give the same line breaks,
// which is what makes the window height computed in getTooltipBounds fit the painted text.
juce::TextLayout makeTooltipLayout (const juce::String& text, float width)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::left);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (text, makeFont (14.0f, 1), colours::softCream);
    juce::TextLayout layout;
    layout.createLayout (s, width);
    layout.recalculateSize();
    return layout;
}

// The change travels to c and all its children, which repaint and update what they derived from
// the look, such as a slider's text box.
void refreshLookAndFeel (juce::Component& c)
{
    c.sendLookAndFeelChange();
}
} // namespace vesk::ui
