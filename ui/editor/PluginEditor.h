#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

class VeskAudioProcessor;

/** The plug-in window. Message thread only; reads the processor, writes back only the window
    settings it owns. */
class VeskAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit VeskAudioProcessorEditor (VeskAudioProcessor&);
    ~VeskAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    VeskAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskAudioProcessorEditor)
};
