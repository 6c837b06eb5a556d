#pragma once

#include "ui/style/FrameClock.h"
#include "ui/style/VeskMenu.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class VeskAudioProcessor;

/** "LFO1" or "LFO2": the description of an LFO drag, which the knobs take as a link. */
juce::String lfoName (int lfo);
/** The short name of a modulation target as the LFO editors show it; the ID when it has none. */
juce::String lfoTargetDisplayName (int targetIndex);

namespace vesk::lfo
{
/** d x 100 rounded to the nearest integer, ties to even, with its sign. */
int depthPercent (float depth);
/** The card's one-line summary of what the LFO moves ("drag onto a knob" when nothing). */
juce::String summaryText (VeskAudioProcessor&, int lfo);
/** The first depth of the target among the LFO's slots, 0 when it is not linked. */
float getDepth (VeskAudioProcessor&, int lfo, int target);
/** The slot rule: changes the linked slot, else fills the first empty one; nothing when full. */
void setDepth (VeskAudioProcessor&, int lfo, int target, float depth);
/** Empties every slot of the LFO holding the target (target first, then depth). */
void unlink (VeskAudioProcessor&, int lfo, int target);
/** Starts the LFO drag from a component inside the window; false when there is no container or
    a drag is already running. module picks the module's tag, else the card's. */
bool startLfoDrag (juce::Component& source, int lfo, bool module);
/** Paints, in the component's coordinates, what its ancestors paint behind it, up to the first
    opaque one or the window's design-area component (whose paint covers everything). */
void paintAncestorsBehind (juce::Graphics&, juce::Component&);

/** A component's still layers over what its ancestors paint behind it, kept as one picture at
    the screen's pixel scale: painted again only after reset() or when that scale changes. */
class StillPicture
{
public:
    void draw (juce::Graphics&, juce::Component&, const std::function<void (juce::Graphics&)>& paintStill);
    void reset() { image = {}; }
    int getRenders() const { return renders; }

private:
    juce::Image image;
    float scale = 0.0f;
    int renders = 0;
};
} // namespace vesk::lfo

/** The compact card of one LFO on the advanced panel: its name, a scrolling trace, a summary of
    what it moves and its sync and retrigger keys. Dragging the card links the LFO to a knob;
    clicking its face opens the full editor. */
class LfoCard : public juce::Component,
                public juce::SettableTooltipClient,
                public vesk::ui::FrameTimer
{
public:
    LfoCard (VeskAudioProcessor&, int lfo);
    ~LfoCard() override;

    std::function<void (int lfo)> onOpen;

    juce::Rectangle<int> getFace() const { return { 0, 0, getWidth(), juce::jmax (getHeight() - 40, 0) }; }
    /** The part of the face that a tick repaints while the links stay the same. */
    juce::Rectangle<int> getTraceArea() const;
    juce::ToggleButton& getSyncToggle() { return syncToggle; }
    juce::ToggleButton& getRetrigToggle() { return retrigToggle; }
    const std::vector<float>& getHistory() const { return history; }
    bool isDragging() const { return dragging; }

    /** How often the still part (what lies behind, the card and its title) was drawn (tests). */
    int getStillRenders() const { return still.getRenders(); }

    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void moved() override;
    void parentHierarchyChanged() override;
    void timerCallback() override;

private:
    void paintStill (juce::Graphics&);
    void paintLive (juce::Graphics&);

    VeskAudioProcessor& processor;
    const int lfoIndex;
    vesk::lfo::StillPicture still;
    juce::String summary;
    juce::int64 shownSlots = 0;
    juce::ToggleButton syncToggle { "sync" };
    juce::ToggleButton retrigToggle { "retrig" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> syncAttachment, retrigAttachment;
    std::vector<float> history;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LfoCard)
};

/** The full editor of one LFO: the drag handle, shape, trace, rate or division, sync, retrigger
    and the chips of the targets it moves (drag a chip for depth, right-click for its menu,
    double-click to unlink). */
class LfoModule : public juce::Component,
                  public vesk::ui::FrameTimer
{
public:
    struct Row
    {
        int target;
        juce::Rectangle<int> bounds;
    };

    LfoModule (VeskAudioProcessor&, int lfo);
    ~LfoModule() override;

    void flash();
    float getFlashLevel() const { return flashLevel; }
    int getPressedTarget() const { return pressedTarget; }

    std::vector<Row> layoutRows() const;
    int rowAt (juce::Point<int>) const;
    juce::String rowText (int target, float depth) const;
    juce::Rectangle<int> getHandleBounds() const { return { 0, 0, juce::jmin (getWidth(), 88), juce::jmin (getHeight(), 32) }; }
    juce::Rectangle<int> getDisplayArea() const { return displayArea; }
    juce::Rectangle<int> getListArea() const { return listArea; }
    juce::Rectangle<int> getHintArea() const { return hintArea; }

    /** The chip menu of a target, as it stands now. */
    juce::PopupMenu buildChipMenu (int target);

    VeskComboBox shapeBox, divisionBox;
    juce::ToggleButton syncToggle { "sync" };
    juce::ToggleButton retrigToggle { "retrig" };
    juce::Slider rateSlider;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    VeskAudioProcessor& processor;
    const int lfoIndex;
    using ComboAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::unique_ptr<ComboAttachment> shapeAttachment, divisionAttachment;
    std::unique_ptr<ButtonAttachment> syncAttachment, retrigAttachment;
    std::unique_ptr<SliderAttachment> rateAttachment;
    juce::Rectangle<int> displayArea, listArea, hintArea;
    std::vector<float> history;
    float flashLevel = 0.0f;
    juce::int64 shownSlots = 0;
    int pressedTarget = -1;
    float pressDepth = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LfoModule)
};

/** The advanced panel's LFO face: both modules stacked and "done". */
class LfoPanel : public juce::Component
{
public:
    explicit LfoPanel (VeskAudioProcessor&);

    std::function<void()> onDone;
    void flashModule (int lfo);
    LfoModule& getModule (int lfo) { return *modules[(size_t) juce::jlimit (0, 1, lfo)]; }
    juce::TextButton& getDoneButton() { return doneButton; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    std::array<std::unique_ptr<LfoModule>, 2> modules;
    juce::TextButton doneButton { "done" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LfoPanel)
};
