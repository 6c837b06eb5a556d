#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>

namespace vesk::presets
{
/** Device pixels per unit where the component is drawn: its transforms times the screen's scale. */
float getDevicePixelScale (const juce::Component& component);

/** A toggle button drawn as a small rounded tag; its toggle state is its selection. */
class Chip : public juce::Button
{
public:
    explicit Chip (const juce::String& text);

    /** Measured in the bold face whatever the state, so toggling never resizes the chip; at the
        text height drawn where the chip is shown (raised at small zoom to stay legible). */
    int getIdealWidth() const;
    static constexpr int chipHeight = 24;
    /** The chips' text height at that many device pixels per unit. */
    static float getTextHeight (float pixelScale);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

/** A row-wrapping set of chips built from tag texts, single- or multi-select. Every click on a
    chip reports through onChange, also one that leaves nothing selected. Message thread only. */
class ChipGroup : public juce::Component
{
public:
    ChipGroup (const juce::StringArray& labels, bool singleSelect);

    std::function<void()> onChange;

    int getHeightForWidth (int width) const;
    /** Chips whose text equals one of these exactly are on, the rest off; no notification. */
    void setSelection (const juce::StringArray& texts);
    /** The texts of the chips that are on, in chip order. */
    juce::StringArray getSelection() const;

    int getNumChips() const { return chips.size(); }
    Chip* getChip (int index) const { return chips[index]; }
    bool isSingleSelect() const { return singleSelect; }

    void resized() override;

private:
    void chipClicked (Chip& chip);
    /** Walks the flow layout at a width; place == true sets the chips' bounds. Returns the rows. */
    int flow (int width, bool place) const;

    juce::OwnedArray<Chip> chips;
    bool singleSelect;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChipGroup)
};

/** The browser's drop-down of titled chip groups with "clear filters" and "done" at its bottom.
    The owner sets the sections, adds their groups as children, installs the buttons' actions and
    shows or hides it. */
class FilterDrawer : public juce::Component
{
public:
    struct Section
    {
        juce::String title; // lower case; drawn in capitals
        ChipGroup* group = nullptr; // owned by the owner
    };

    FilterDrawer();

    int getPreferredHeight (int width) const;

    void resized() override;
    void paint (juce::Graphics&) override;

    std::vector<Section> sections;
    juce::TextButton clearButton { "clear filters" }, doneButton { "done" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterDrawer)
};
} // namespace vesk::presets
