#include "core/Worker.h"

namespace
{
// Parameter listeners may run on the audio thread and cannot wake us: poll this often.
constexpr int pollIntervalMs = 25;
constexpr int stopTimeoutMs = 20000;
} // namespace

VeskAudioProcessor::Worker::Worker (VeskAudioProcessor& owner)
    : juce::Thread ("VESK worker"), processor (owner)
{
}

VeskAudioProcessor::Worker::~Worker()
{
    stopThread (stopTimeoutMs);
}

void VeskAudioProcessor::Worker::start()
{
    startThread (juce::Thread::Priority::low);
}

void VeskAudioProcessor::Worker::run()
{
    while (! threadShouldExit())
    {
        wait (pollIntervalMs);
        if (threadShouldExit())
            break;
        if (processor.rebuildRequested.exchange (false))
            rebuild();
    }
}

void VeskAudioProcessor::Worker::rebuild()
{
    rebuildCount.fetch_add (1);
}
