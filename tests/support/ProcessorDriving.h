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

/** Waits until the worker has built every response asked for and has stopped between its steps,
    then lets it go on. False after timeoutMs: a bound for a hung worker, far beyond what a loaded
    sanitizer build needs. */
inline bool waitForWorkerSettled (VeskAudioProcessor& p, int timeoutMs = 120000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    const auto allBuilt = [&] { return ! p.rebuildRequested.load() && p.builtRequests.load() == p.rebuildRequests.load(); };
    for (;;)
    {
        if (allBuilt())
        {
            // Holding waits for the step under way (and its count) to finish.
            const bool parked = p.holdWorker (true, timeoutMs);
            const bool settled = parked && allBuilt();
            p.holdWorker (false);
            if (settled)
                return true;
            if (! parked)
                return false;
        }
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (5);
    }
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
