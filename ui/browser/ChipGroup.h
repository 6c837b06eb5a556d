#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace vesk::presets
{
/** A toggle button drawn as a small rounded tag; its toggle state is its selection. */
class Chip : public juce::Button
{
public:
    explicit Chip (const juce::String& text);

    /** The text's bold width at height 12 plus 18, on and off alike, so toggling never resizes. */
    int getIdealWidth() const;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

/** A row-wrapping set of chips built from tag texts, single or multi select; every click is
    reported through onChange. Chips are 24 high, 6 apart, rows 28 apart. Message thread only. */
class ChipGroup : public juce::Component
{
public:
    ChipGroup (const juce::StringArray& labels, bool singleSelect);

    std::function<void()> onChange;

    int getHeightForWidth (int width) const;
    /** Turns on exactly the chips whose text is one of these (case-sensitive); no onChange. */
    void setSelection (const juce::StringArray& texts);
    /** The texts of the chips that are on, in chip order. */
    juce::StringArray getSelection() const;

    int getNumChips() const { return chips.size(); }
    Chip* getChip (int index) const { return chips[index]; }

    void resized() override;

private:
    void chipClicked (Chip& clicked);

    juce::OwnedArray<Chip> chips;
    bool singleSelect = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChipGroup)
};
} // namespace vesk::presets
