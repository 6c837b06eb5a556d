#include "core/Worker.h"

namespace
{
// Requests wake the worker (the audio thread's through a lock-free event); an idle worker also
// looks at the flags this often, as a safety net. Held, it looks every idlePollMs.
constexpr int idleWaitMs = 1000;
constexpr int idlePollMs = 20;
constexpr int recordingPollMs = 30;
constexpr int modulatedPollMs = 50;
// Requests that arrive within this time are merged into one rebuild.
constexpr int rebuildMergeMs = 60;
// A response moved by an LFO is rebuilt no faster than a new one can be heard (the convolver's
// slowest stage cross-fades over 8192 samples, and a kernel arriving during a crossfade waits
// for it), nor so often that rebuilding takes more than this share of a core.
constexpr double modulatedHeardSamples = 8192.0;
constexpr double modulatedMaxShare = 0.08;
constexpr int stopTimeoutMs = 20000;
} // namespace

VeskAudioProcessor::Worker::Worker (VeskAudioProcessor& o)
    : juce::Thread ("VESK worker"), owner (o)
{
}

VeskAudioProcessor::Worker::~Worker()
{
    stop();
}

void VeskAudioProcessor::Worker::stop()
{
    signalThreadShouldExit();
    wake.signal();
    stopThread (stopTimeoutMs);
}

void VeskAudioProcessor::Worker::start()
{
    // Thread priorities are not applied on Linux; the worker is meant to be low anyway.
    startThread (juce::Thread::Priority::low);
}

void VeskAudioProcessor::Worker::setPendingFile (const juce::String& path)
{
    {
        const juce::ScopedLock sl (lock);
        pendingPath = path;
        pending = true;
    }
    wake.signal();
}

bool VeskAudioProcessor::Worker::hasPendingFile()
{
    const juce::ScopedLock sl (lock);
    return pending;
}

void VeskAudioProcessor::Worker::setHeld (bool shouldHold)
{
    {
        const juce::ScopedLock sl (lock);
        held.store (shouldHold);
        parked = false;
    }
    wake.signal();
}

bool VeskAudioProcessor::Worker::isParked()
{
    const juce::ScopedLock sl (lock);
    return parked;
}

bool VeskAudioProcessor::Worker::isHeld()
{
    // Under the lock, so `parked` is only ever true while the worker is between its steps.
    const juce::ScopedLock sl (lock);
    parked = held.load();
    return parked;
}

bool VeskAudioProcessor::Worker::modulatedRebuildDue() const
{
    const double rate = owner.hostSampleRate.load();
    const double heardMs = rate > 0.0 ? 1000.0 * modulatedHeardSamples / rate : 0.0;
    const double intervalMs = juce::jmax (heardMs, lastModulatedCostMs / modulatedMaxShare);
    return juce::Time::getMillisecondCounterHiRes() - lastModulatedStartMs >= intervalMs;
}

bool VeskAudioProcessor::Worker::hasWork()
{
    const juce::ScopedLock sl (lock);
    return pending || owner.rebuildRequested.load() || owner.recordingFinished.load();
}

void VeskAudioProcessor::Worker::run()
{
    // Analysis and synthesis are DSP: subnormals must not slow them down.
    const juce::ScopedNoDenormals noDenormals;
    while (! threadShouldExit())
    {
        if (isHeld())
        {
            wake.wait (idlePollMs);
            continue;
        }
        if (! hasWork())
        {
            const int timeout = owner.isRecording.load() ? recordingPollMs
                              : owner.irParametersModulated() ? modulatedPollMs
                                                              : idleWaitMs;
            wake.wait (timeout);
            if (threadShouldExit())
                break;
            if (held.load())
                continue; // held while waiting: nothing is taken up, the loop's top parks
        }

        owner.finishRecording();

        if (owner.irParametersModulated() && modulatedRebuildDue() && owner.irParametersChanged())
        {
            const double start = juce::Time::getMillisecondCounterHiRes();
            owner.rebuildImpulseResponse();
            rebuildCount.fetch_add (1);
            lastModulatedStartMs = start;
            lastModulatedCostMs = juce::Time::getMillisecondCounterHiRes() - start;
        }

        juce::String path;
        bool wasPending = false;
        {
            const juce::ScopedLock sl (lock);
            path = pendingPath;
            wasPending = pending;
            pending = false;
        }
        if (wasPending)
            owner.analyzeFile (path);

        if (owner.rebuildRequested.load())
        {
            // Merge a burst of requests into one rebuild; a notify ends the wait at once.
            wake.wait (rebuildMergeMs);
            if (threadShouldExit())
                break;
            if (owner.rebuildRequested.exchange (false))
            {
                owner.rebuildImpulseResponse();
                rebuildCount.fetch_add (1);
            }
        }
    }
}
