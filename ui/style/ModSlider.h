#pragma once

#include "ui/style/FrameClock.h"
#include "core/ModulationMatrix.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

/** The rotary knob of a parameter the two LFOs can move.

    Besides being an ordinary knob it shows and edits its modulation: one arc ring per linked LFO
    showing the swing around the knob's value, a live dot that follows the modulated value, a depth
    dot per linked LFO beside the knob (drag it up or down for depth, shift for fine; double-click
    to unlink), a right-click modulation menu, and it takes an LFO handle dropped on it ("LFO1" or
    "LFO2") as a link at depth 0.25.

    It reads and writes the processor's modulation matrix on the message thread while the audio
    thread reads it: every slot field is written by an atomic exchange, a link writes the depth
    before the target, an unlink the target (-1) before the depth (0). The 33 ms timer runs only
    while the knob is linked; a tick repaints only the live dot's old and new places, and only
    when it moved by a pixel. Message thread only. */
class ModSlider : public juce::Slider,
                  public juce::DragAndDropTarget,
                  public vesk::ui::FrameTimer
{
public:
    ModSlider();
    ~ModSlider() override;

    static juce::Colour getLfoColour (int lfo);

    /** The processor's matrix (not owned) and this knob's target index (-1: not modulatable). */
    void setModulationTable (ModulationMatrix* matrix, int targetIndex);
    /** Runs the timer exactly while the knob is linked; repaints only when that changes. */
    void refreshModulation();

    /** Whether one of the LFO's slots holds this knob's target, and the first such slot's depth. */
    bool isLinked (int lfo) const;
    float getLinkDepth (int lfo) const;

    /** The LFO's depth dot, empty when it has none (not linked, or it does not fit). */
    juce::Rectangle<float> getDotBounds (int lfo) const;
    /** The LFO whose dot (grown by 3 px) holds the point, or -1. */
    int getDotAt (juce::Point<float> p) const;

    /** The modulation menu as it stands now; its actions hold a safe pointer to the knob. */
    juce::PopupMenu buildModulationMenu();
    void showModulationMenu();

    int getHoverLfo() const { return hoverLfo; }
    int getDragLfo() const { return dragLfo; }
    bool isDropHover() const { return dropHover; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    void timerCallback() override;

private:
    bool hasTarget() const { return modulationTable != nullptr && targetIndex >= 0; }
    void unlink (int lfo);
    juce::Point<float> getKnobCentre() const;
    float getRingRadius() const;
    float angleOf (double proportion) const;
    /** Where the live dot, which follows the modulated value, is painted. */
    juce::Rectangle<float> getLiveDotBounds();

    ModulationMatrix* modulationTable = nullptr;
    int targetIndex = -1;
    bool dropHover = false;
    int hoverLfo = -1;
    int dragLfo = -1;
    float dragStartDepth = 0.0f;
    bool pressWentToSlider = false;
    juce::int64 shownRings = 0;
    juce::Rectangle<int> shownDot;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModSlider)
};

/** A knob as the windows hold it: the knob, its caption and its parameter attachment. The
    attachment goes first on destruction, then the caption, then the knob. */
struct KnobUnit
{
    ModSlider slider;
    juce::Label caption { juce::String(), juce::String() };
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};
