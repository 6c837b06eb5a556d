#pragma once

#include "core/PluginProcessor.h"

namespace vesk::test
{
/** Sets a parameter by ID to a plain value, as the host would (normalised, notifying). */
inline void setPlain (VeskAudioProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

/** Runs the input through the processor in fixed blocks and returns the output. */
inline juce::AudioBuffer<float> runProcessor (VeskAudioProcessor& p, const juce::AudioBuffer<float>& input, int block)
{
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += block)
    {
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), start,
                                       juce::jmin (block, out.getNumSamples() - start));
        p.processBlock (view, midi);
    }
    return out;
}
} // namespace vesk::test
