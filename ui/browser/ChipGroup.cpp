/*
 * Draws filter chips, wraps them into rows and stacks groups of them in a titled drawer. A click
 * flips the chip's own toggle state first; the group then clears the others in single-select mode
 * and calls onChange, whose receiver can read the result with getSelection. Heights follow from a
 * width: one row walk both measures a group and places its chips, and the drawer asks its groups
 * for that height when it is measured, laid out and painted. The spacing numbers in those walks
 * have to change together.
 */
#include "ui/browser/ChipGroup.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/UiResources.h"

#include <cmath>

namespace vesk::presets
{
namespace
{
juce::Font chipFont (bool bold, float pixelScale)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), Chip::getTextHeight (pixelScale),
                       bold ? juce::Font::bold : juce::Font::plain);
}
} // namespace

float getDevicePixelScale (const juce::Component& component)
{
    auto* peer = component.getPeer();
    // Before the component is in a window there is no peer, and the platform's factor counts as 1.
    return juce::Component::getApproximateScaleFactorForComponent (const_cast<juce::Component*> (&component))
         * (peer != nullptr ? (float) peer->getPlatformScaleFactor() : 1.0f);
}

float Chip::getTextHeight (float pixelScale)
{
    return vesk::ui::legibleHeight (12.0f, pixelScale);
}

Chip::Chip (const juce::String& text) : juce::Button (text)
{
    // The state flips before onClick runs, so chipClicked already sees the new state.
    setClickingTogglesState (true);
}

int Chip::getIdealWidth() const
{
    // Rounded up so the text is not cut short, plus 9 units of padding a side: text 40.2 wide
    // gives 41 + 18 = 59.
    return (int) std::ceil (chipFont (true, getDevicePixelScale (*this)).getStringWidthFloat (getButtonText())) + 18;
}

void Chip::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const bool on = getToggleState();
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (getWidth() - 1, 0), (float) juce::jmax (getHeight() - 1, 0));
    g.setColour (on ? juce::Colour (0x2eba2727) : highlighted ? juce::Colour (0xff2a2a2a) : juce::Colour (0xff1a1a1a));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (on ? juce::Colour (0xffba2727) : juce::Colour (0xff2e2e2e));
    g.drawRoundedRectangle (r, 5.0f, 1.0f);
    g.setFont (chipFont (on, g.getInternalContext().getPhysicalPixelScaleFactor()));
    g.setColour (on ? juce::Colour (0xfff5f3ef) : juce::Colour (0xffa09d97));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
ChipGroup::ChipGroup (const juce::StringArray& labels, bool single) : singleSelect (single)
{
    for (const auto& label : labels)
    {
        auto* chip = chips.add (new Chip (label));
        chip->onClick = [this, chip] { chipClicked (*chip); };
        addAndMakeVisible (chip);
    }
}

void ChipGroup::chipClicked (Chip& chip)
{
    // Clicking the lit chip turns it off and leaves the others alone, so a single-select group can
    // end up with nothing selected.
    if (singleSelect && chip.getToggleState())
        for (auto* other : chips)
            if (other != &chip)
                other->setToggleState (false, juce::dontSendNotification);
    if (onChange)
        onChange();
}

int ChipGroup::flow (int width, bool place) const
{
    int x = 0, y = 0, rows = 1;
    for (auto* chip : chips)
    {
        const int c = chip->getIdealWidth();
        // The x > 0 test keeps a chip wider than the group on a row of its own instead of wrapping
        // forever down. At width 100, chips of 60 and 50 give 66 + 50 > 100, so the second starts
        // at y 28.
        if (x > 0 && x + c > width)
        {
            x = 0;
            y += 28;
            ++rows;
        }
        if (place)
            chip->setBounds (x, y, c, Chip::chipHeight);
        x += c + 6;
    }
    return rows;
}

int ChipGroup::getHeightForWidth (int width) const
{
    if (chips.isEmpty())
        return 24;
    // Rows are 24 high with gaps of 4, so three rows take 28 * 2 + 24 = 80.
    return 28 * (flow (width, false) - 1) + 24;
}

void ChipGroup::resized()
{
    flow (getWidth(), true);
}

void ChipGroup::setSelection (const juce::StringArray& texts)
{
    for (auto* chip : chips)
        chip->setToggleState (texts.contains (chip->getButtonText(), false), juce::dontSendNotification);
}

juce::StringArray ChipGroup::getSelection() const
{
    juce::StringArray on;
    for (auto* chip : chips)
        if (chip->getToggleState())
            on.add (chip->getButtonText());
    return on;
}

//==============================================================================
FilterDrawer::FilterDrawer()
{
    for (auto* b : { &clearButton, &doneButton })
    {
        b->getProperties().set (vesk::ui::props::key, "dark");
        addAndMakeVisible (*b);
    }
}

int FilterDrawer::getPreferredHeight (int width) const
{
    // 16 above the first section, 26 for each title and 12 below each group, then 44 for the
    // buttons. One single-row section needs 16 + 24 + 38 + 44 = 122.
    int h = 16;
    for (const auto& s : sections)
        h += (s.group != nullptr ? s.group->getHeightForWidth (width - 32) : 24) + 38;
    return h + 44;
}

void FilterDrawer::resized()
{
    const int w = getWidth();
    int y = 16;
    for (const auto& s : sections)
    {
        const int gh = s.group != nullptr ? s.group->getHeightForWidth (w - 32) : 24;
        if (s.group != nullptr)
            s.group->setBounds (16, y + 26, w - 32, gh);
        y += gh + 38;
    }
    auto area = getLocalBounds().reduced (16, 12);
    auto row = area.removeFromBottom (juce::jmin (30, area.getHeight()));
    doneButton.setBounds (row.removeFromRight (juce::jmin (90, row.getWidth())));
    row.removeFromRight (juce::jmin (8, row.getWidth()));
    clearButton.setBounds (row.removeFromRight (juce::jmin (130, row.getWidth())));
}

void FilterDrawer::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour (juce::Colour (0x59000000));
    g.fillRoundedRectangle (0.5f, 3.5f, w - 1.0f, h - 1.0f, 9.0f);
    g.setColour (juce::Colour (0xff141212));
    g.fillRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 9.0f);
    g.setColour (juce::Colour (0x17ffffff));
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 9.0f, 1.0f);

    float y = 16.0f;
    // This repeats the walk of resized, so each title and its rule land in the 26 units above
    // their group.
    for (const auto& s : sections)
    {
        vesk::ui::drawCaps (g, s.title, { 16.0f, y, w - 32.0f, 16.0f }, 9.5f, juce::Colour (0xffe24a4a),
                            juce::Justification::centredLeft, 2);
        g.setColour (juce::Colour (0x12ffffff));
        g.fillRect (16.0f, y + 19.0f, w - 32.0f, 1.0f);
        y += (float) ((s.group != nullptr ? s.group->getHeightForWidth (getWidth() - 32) : 24) + 38);
    }
}
} // namespace vesk::presets
