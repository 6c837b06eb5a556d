#include "ui/browser/ChipGroup.h"

namespace vesk::presets
{
namespace
{
juce::Font chipFont (bool bold)
{
    return juce::Font (12.0f, bold ? juce::Font::bold : juce::Font::plain);
}
} // namespace

Chip::Chip (const juce::String& text) : juce::Button (text)
{
    setButtonText (text);
    setClickingTogglesState (true);
}

int Chip::getIdealWidth() const
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (chipFont (true), getButtonText(), 0.0f, 0.0f);
    return (int) std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth()) + 18;
}

void Chip::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const bool on = getToggleState();
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (getWidth() - 1, 0), (float) juce::jmax (getHeight() - 1, 0));
    g.setColour (on ? juce::Colour (0x2eba2727) : highlighted ? juce::Colour (0xff2a2a2a) : juce::Colour (0xff1a1a1a));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (on ? juce::Colour (0xffba2727) : juce::Colour (0xff2e2e2e));
    g.drawRoundedRectangle (r, 5.0f, 1.0f);
    g.setColour (on ? juce::Colour (0xfff5f3ef) : juce::Colour (0xffa09d97));
    g.setFont (chipFont (on));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
ChipGroup::ChipGroup (const juce::StringArray& labels, bool single) : singleSelect (single)
{
    for (const auto& text : labels)
    {
        auto* chip = chips.add (new Chip (text));
        chip->onClick = [this, chip] { chipClicked (*chip); };
        addAndMakeVisible (chip);
    }
}

void ChipGroup::chipClicked (Chip& clicked)
{
    if (singleSelect && clicked.getToggleState())
        for (auto* chip : chips)
            if (chip != &clicked)
                chip->setToggleState (false, juce::dontSendNotification);
    if (onChange)
        onChange();
}

int ChipGroup::getHeightForWidth (int width) const
{
    if (chips.isEmpty())
        return 24;
    int x = 0, rows = 1;
    for (auto* chip : chips)
    {
        const int c = chip->getIdealWidth();
        if (x > 0 && x + c > width)
        {
            x = 0;
            ++rows;
        }
        x += c + 6;
    }
    return 28 * (rows - 1) + 24;
}

void ChipGroup::resized()
{
    int x = 0, y = 0;
    for (auto* chip : chips)
    {
        const int c = chip->getIdealWidth();
        if (x > 0 && x + c > getWidth())
        {
            x = 0;
            y += 28;
        }
        chip->setBounds (x, y, c, 24);
        x += c + 6;
    }
}

void ChipGroup::setSelection (const juce::StringArray& texts)
{
    for (auto* chip : chips)
        chip->setToggleState (texts.contains (chip->getButtonText(), false), juce::dontSendNotification);
}

juce::StringArray ChipGroup::getSelection() const
{
    juce::StringArray selected;
    for (auto* chip : chips)
        if (chip->getToggleState())
            selected.add (chip->getButtonText());
    return selected;
}
} // namespace vesk::presets
