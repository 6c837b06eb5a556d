#pragma once

#include "core/PluginProcessor.h"

/** The processor's background thread "VESK worker": it rebuilds the impulse response when asked.
    Requests from the audio thread only raise an atomic flag, so the worker also polls. */
class VeskAudioProcessor::Worker : public juce::Thread
{
public:
    explicit Worker (VeskAudioProcessor& owner);
    ~Worker() override;

    /** [message thread] Starts the thread at low priority. */
    void start();
    /** Number of rebuilds run so far (tests). */
    int getRebuildCount() const noexcept { return rebuildCount.load(); }

    void run() override;

private:
    void rebuild();

    VeskAudioProcessor& processor;
    std::atomic<int> rebuildCount { 0 };
};
