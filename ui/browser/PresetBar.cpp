/*
 * Shows the loaded preset's name with hand-drawn save, heart and step glyphs, and defines styling
 * helpers that the other preset windows share. The buttons are invisible children that supply hit
 * areas, hover state and clicks, while the bar paints the glyphs from their bounds, so layout and
 * painting stay tied together. State enters through setState, which repaints on a change; clicks
 * leave through callbacks that are looked up when the click happens. The bar never changes its own
 * state after a click: the owner has to answer with a new setState.
 */
#include "ui/browser/PresetBar.h"
#include "presets/PresetLibrary.h"
#include "ui/style/UiResources.h"

namespace vesk::presets
{
namespace
{
using vesk::ui::colours::cream;

// Glyphs rest at three quarters opacity and become solid under the mouse.
float hoverAlpha (const juce::Button& b) { return b.isOver() ? 1.0f : 0.75f; }
} // namespace

PresetBar::PresetBar (const juce::String& labelText) : label (labelText)
{
    for (auto* b : { &previousButton, &nextButton, &heartButton })
    {
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        b->setColour (juce::TextButton::textColourOffId, juce::Colour (0xffe9e5dc));
        b->setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
        b->setButtonText ({});
        // The bar paints these glyphs, so hover and press must redraw the bar.
        b->onStateChange = [this] { repaint(); };
        addAndMakeVisible (*b);
    }
    // The save glyph is drawn on top of its button, in paintOverChildren, unlike the others, which
    // lie beneath theirs.
    saveButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    saveButton.setButtonText ({});
    addAndMakeVisible (saveButton);

    saveButton.setTooltip ("save this sound");
    heartButton.setTooltip ("favorite");
    previousButton.setTooltip ("previous studio");
    nextButton.setTooltip ("next studio");

    // Each callback is tested at click time, so the owner may install or replace it after
    // construction.
    previousButton.onClick = [this] { if (onPrevious) onPrevious(); };
    nextButton.onClick = [this] { if (onNext) onNext(); };
    saveButton.onClick = [this] { if (onSave) onSave(); };
    heartButton.onClick = [this] { if (onToggleFavourite) onToggleFavourite(); };
    // Matches the initial isInLibrary of false. Without it the heart would stay clickable, because
    // setState returns early when the first state it is given equals the defaults.
    heartButton.setEnabled (false);
}

void PresetBar::setState (const juce::String& name, bool modified, bool favourite, bool inLibrary)
{
    // Repeated calls with the same state cost no repaint, so the owner may call this as often as
    // it likes.
    if (name == displayName && modified == isModified && favourite == isFavourite && inLibrary == isInLibrary)
        return;
    displayName = name;
    isModified = modified;
    isFavourite = favourite;
    isInLibrary = inLibrary;
    heartButton.setEnabled (inLibrary);
    repaint();
}

juce::String PresetBar::getShownText() const
{
    // With no name the modified mark is dropped too, even when the modified flag is set.
    if (displayName.isEmpty())
        return "no preset";
    return isModified ? displayName + " *" : displayName;
}

juce::Rectangle<int> PresetBar::getNameArea() const
{
    const int h = juce::jmax (getHeight() - 1, 0);
    // Starting at 12 with a width of the save button's x less 16.5, the area ends about 4.5 units
    // before that button.
    return { 12, 0, juce::roundToInt ((float) saveButton.getX() - 16.5f), h };
}

void PresetBar::mouseUp (const juce::MouseEvent& e)
{
    // Only a release on the bar itself, still inside it, opens the browser.
    if (e.eventComponent != this)
        return;
    // The position is checked again because a press on the bar can be dragged out before it is
    // released.
    const auto p = e.getPosition();
    if (p.x >= 0 && p.y >= 0 && p.x < getWidth() && p.y < getHeight() && onOpenBrowser)
        onOpenBrowser();
}

void PresetBar::resized()
{
    auto inner = getLocalBounds().reduced (6);
    if (inner.getWidth() < 0 || inner.getHeight() < 0)
        inner = {};
    // Taking from the right makes the call order the layout order, right to left, and clamping
    // lets a narrow bar run out of room without negative widths. A bar 300 wide puts next at 270,
    // previous at 246, the heart at 214 and save at 190.
    auto take = [&inner] (int w) { return inner.removeFromRight (juce::jmin (w, inner.getWidth())); };
    nextButton.setBounds (take (24));
    previousButton.setBounds (take (24));
    take (8);
    heartButton.setBounds (take (24));
    saveButton.setBounds (take (24));
}

void PresetBar::paint (juce::Graphics& g)
{
    // One unit less than the bounds, with the half-unit offset, keeps the one-unit outline inside
    // the bar and on whole units.
    const float W = (float) juce::jmax (getWidth() - 1, 0), H = (float) juce::jmax (getHeight() - 1, 0);
    const juce::Rectangle<float> body (0.5f, 0.5f, W, H);

    g.setColour (juce::Colour (0xff060606));
    g.fillRoundedRectangle (body, 7.0f);

    {
        // The rounded clip applies to the two shading bands only; the outline and glyphs below are
        // drawn after it is restored.
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path clip;
        clip.addRoundedRectangle (body, 7.0f);
        g.reduceClipRegion (clip);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xb2000000), 0.0f, 0.5f,
                                                 juce::Colour (0x00000000), 0.0f, 8.5f, false));
        g.fillRect (juce::Rectangle<float> (0.5f, 0.5f, W, 8.0f));
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x09ffffff), 0.0f, 0.5f,
                                                 juce::Colour (0x00ffffff), 0.0f, 0.5f + H / 2.0f, false));
        g.fillRect (juce::Rectangle<float> (0.5f, 0.5f, W, H / 2.0f));
    }

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x1fffffff), 0.0f, 0.5f,
                                             juce::Colour (0x0affffff), 0.0f, H + 0.5f, false));
    g.drawRoundedRectangle (body, 7.0f, 1.0f);

    const auto mouse = getMouseXYRelative();
    // Hovering a child button counts as hovering the bar, but a drag that has left the bar does
    // not light it.
    if (isMouseOverOrDragging (true) && getLocalBounds().contains (mouse))
    {
        g.setColour (juce::Colour (0x08ffffff));
        g.fillRoundedRectangle (body, 6.0f);
    }

    g.setColour (displayName.isEmpty() ? cream.withAlpha (0.6f) : cream);
    g.setFont (vesk::ui::makeFont (13.5f, 2).withExtraKerningFactor (0.18f));
    g.drawFittedText (getShownText(), getNameArea(), juce::Justification::centred, 1, 0.8f);

    const auto heartBox = juce::Rectangle<float> (15.0f, 13.0f).withCentre (heartButton.getBounds().toFloat().getCentre());
    // The cast to uint8 picks the 0 to 255 alpha overload, so 0x40 is about a quarter opaque; a
    // plain float would be read as 0 to 1.
    juce::Colour heartColour = ! isInLibrary ? cream.withAlpha ((juce::uint8) 0x40)
                             : isFavourite   ? juce::Colour (0xffc54b4b)
                                             : cream.withAlpha (hoverAlpha (heartButton));
    drawHeart (g, heartBox, isFavourite, heartColour);

    // The divider is 19 units shorter than the bar, so a lower bar has no room for it.
    if (getHeight() > 19)
    {
        g.setColour (juce::Colour (0xff2a2525));
        g.fillRect (juce::Rectangle<float> ((float) previousButton.getX() - 3.0f, 9.5f, 1.0f, (float) getHeight() - 19.0f));
    }

    for (auto* b : { &previousButton, &nextButton })
    {
        if (b->getWidth() <= 0)
            continue;
        const auto c = b->getBounds().toFloat().getCentre();
        // The sign of d mirrors the chevron: with -2.5 the tip lies left of the centre and the
        // ends right of it.
        const float d = b == &previousButton ? -2.5f : 2.5f;
        juce::Path p;
        p.startNewSubPath (c.x - d, c.y - 5.0f);
        p.lineTo (c.x + d, c.y);
        p.lineTo (c.x - d, c.y + 5.0f);
        g.setColour (cream.withAlpha (hoverAlpha (*b)));
        g.strokePath (p, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

void PresetBar::paintOverChildren (juce::Graphics& g)
{
    const auto s = saveButton.getBounds().toFloat();
    if (s.getWidth() <= 0.0f)
        return;
    const float x = s.getX() + (s.getWidth() - 14.0f) / 2.0f;
    // The glyph sinks by 0.6 while the button is held, as a pressed look.
    const float y = s.getY() + (s.getHeight() - 14.0f) / 2.0f + (saveButton.isDown() ? 0.6f : 0.0f);
    g.setColour (cream.withAlpha (hoverAlpha (saveButton)));
    g.drawRoundedRectangle ({ x, y, 14.0f, 14.0f }, 2.0f, 1.3f);
    g.fillRect (juce::Rectangle<float> (x + 3.78f, y, 6.44f, 4.48f));
    g.drawRect (juce::Rectangle<float> (x + 3.08f, y + 7.84f, 7.84f, 6.16f), 1.1f);
}

void styleLabel (juce::Label& label, const juce::String& text, float height, int styleFlags)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (plainFont (height, styleFlags));
    label.setColour (juce::Label::textColourId, juce::Colour (0xff8e8a83));
}

void styleButton (juce::TextButton& button, bool primary)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (primary ? 0xffba2727 : 0xff262222));
    button.setColour (juce::TextButton::textColourOffId, cream);
    // The framework's look-and-feel takes a text button's outline from the combo box colour id.
    button.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff3a3434));
}

// The editor applies its font and text colour to text added afterwards, so style it before setting
// its text.
void styleTextEditor (juce::TextEditor& editor, const juce::String& placeholder)
{
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff1a1717));
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff3a3434));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xffc34343));
    editor.setColour (juce::TextEditor::textColourId, cream);
    editor.setColour (juce::CaretComponent::caretColourId, cream);
    editor.setTextToShowWhenEmpty (placeholder, juce::Colour (0xff8e8a83));
    editor.setFont (plainFont (14.0f, juce::Font::plain));
    editor.setIndents (8, 6);
}

juce::Font plainFont (float height, int styleFlags)
{
    // Font (name "", ...) asserts in this framework version; this form takes the default face.
    return juce::Font (height, styleFlags);
}

void drawHeart (juce::Graphics& g, juce::Rectangle<float> area, bool filled, juce::Colour colour)
{
    // An area of 15 by 13 gives s 13 and h 11.7, leaving 1 unit at each side and 0.65 above and
    // below.
    const float s = juce::jmin (area.getWidth(), area.getHeight());
    const float h = 0.9f * s;
    const float x0 = area.getX() + (area.getWidth() - s) / 2.0f;
    const float y0 = area.getY() + (area.getHeight() - h) / 2.0f;
    const float cx = x0 + s / 2.0f;
    juce::Path p;
    // The outline runs from the bottom tip up the left side to the notch at a quarter of the
    // height, then back down with mirrored control points.
    p.startNewSubPath (cx, y0 + h);
    p.cubicTo (x0 - 0.05f * s, y0 + 0.55f * h, x0 + 0.05f * s, y0 - 0.05f * h, cx, y0 + 0.25f * h);
    p.cubicTo (x0 + 0.95f * s, y0 - 0.05f * h, x0 + 1.05f * s, y0 + 0.55f * h, cx, y0 + h);
    p.closeSubPath();
    g.setColour (colour);
    if (filled)
        g.fillPath (p);
    else
        g.strokePath (p, juce::PathStrokeType (1.3f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::StringArray getFactTags()
{
    juce::StringArray tags;
    tags.addArray (getDecayTags());
    tags.addArray (getToneTags());
    tags.addArray (getSourceTags());
    return tags;
}
} // namespace vesk::presets
