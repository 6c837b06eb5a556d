#pragma once

#include "core/PluginProcessor.h"
#include "engine/WakeEvent.h"

/** The processor's background thread "VESK worker": decodes dropped files, finishes recordings,
    runs the analysis and rebuilds the impulse response. Requests from the message thread wake
    it; requests from the audio thread raise an atomic flag and wake it through a lock-free event. */
class VeskAudioProcessor::Worker : public juce::Thread
{
public:
    explicit Worker (VeskAudioProcessor& owner);
    ~Worker() override;

    /** [message thread] Starts the thread at low priority. */
    void start();
    /** [message thread] Asks the thread to exit and joins it; the work in hand gives up between
        its steps. */
    void stop();
    /** [message thread] A file waits for analysis; a newer request replaces an older one. */
    void setPendingFile (const juce::String& path);
    /** [any] A file waits that the worker has not taken up yet. */
    bool hasPendingFile();
    /** [tests] While held, the worker takes up no work, so a test can look at the hand-shake
        flags the audio thread leaves for it. The step under way when the hold comes runs to
        its end; isParked() tells when the worker has stopped. */
    void setHeld (bool shouldHold);
    bool isParked();
    /** [any thread, the audio thread too] Wakes the worker: it has work. */
    void wakeUp() noexcept { wake.signal(); }
    /** Number of rebuilds run so far (tests). */
    int getRebuildCount() const noexcept { return rebuildCount.load(); }

    void run() override;

private:
    bool hasWork();
    /** Whether a rebuild for an LFO-moved response may start yet. */
    bool modulatedRebuildDue() const;
    /** Whether held; parks the worker when it is. */
    bool isHeld();

    VeskAudioProcessor& owner;
    juce::CriticalSection lock;
    juce::String pendingPath;
    bool pending = false;
    std::atomic<bool> held { false };
    bool parked = false; // under lock
    std::atomic<int> rebuildCount { 0 };
    vesk::WakeEvent wake;
    double lastModulatedStartMs = -1.0e9, lastModulatedCostMs = 0.0; // worker thread

    friend class VeskAudioProcessor;
};
