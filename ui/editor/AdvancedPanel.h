#pragma once

#include "ui/style/FrameClock.h"
#include "ui/editor/LfoEditors.h"
#include "ui/style/ModSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <memory>

class VeskAudioProcessor;

/** The strip at the right of the window while the advanced controls are open. Its knob face holds
    eight knobs (the three finishing ones in a dark box), the freeze key and the two LFO cards; its
    LFO face holds the two full LFO editors. A knob's caption shows its value while the mouse is
    over it. Message thread only. */
class AdvancedPanel : public juce::Component,
                      private vesk::ui::FrameTimer
{
public:
    explicit AdvancedPanel (VeskAudioProcessor&);
    ~AdvancedPanel() override;

    void showLfoPanel (bool show);
    bool isLfoPanelShown() const { return lfoPanel.isVisible(); }
    /** Lets every knob start or stop its modulation timer after the matrix changed. */
    void refreshKnobs();
    void openLfo (int lfo);

    /** The eight knobs in their fixed order: pre-delay, width, damping, ducking, release, tape,
        auto eq, mud. */
    std::array<KnobUnit*, 8> knobs();
    juce::TextButton& getFreezeKey() { return freezeKey; }
    LfoCard& getLfoCard (int lfo) { return *lfoCards[(size_t) juce::jlimit (0, 1, lfo)]; }
    LfoPanel& getLfoPanel() { return lfoPanel; }
    juce::Rectangle<float> getFinishArea() const { return finishArea; }
    int getLfoCardsTop() const { return lfoCardsTop; }

    /** How often the panel's picture (what lies behind it and its own drawing) was made (tests). */
    int getStillRenders() const { return still.getRenders(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void moved() override;
    void parentHierarchyChanged() override;
    /** One caption read-out (public so tests can drive ticks). */
    void timerCallback() override;

private:
    void setUpKnob (KnobUnit&, const juce::String& parameterId, const juce::String& caption, float radius);
    void paintStill (juce::Graphics&);

    VeskAudioProcessor& processor;
    KnobUnit preDelayKnob, widthKnob, dampingKnob, duckKnob, duckReleaseKnob, tapeKnob, autoEqKnob, mudKnob;
    juce::TextButton freezeKey;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> freezeAttachment;
    std::array<std::unique_ptr<LfoCard>, 2> lfoCards;
    int lfoCardsTop = 340;
    juce::Rectangle<float> finishArea;
    LfoPanel lfoPanel;
    juce::StringArray captions;
    vesk::lfo::StillPicture still;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdvancedPanel)
};
