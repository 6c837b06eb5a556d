// An idle instance lets its background threads sleep: requests wake them, nothing polls.
#include "core/PluginProcessor.h"
#include "support/ProcessorDriving.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
/** Context switches so far of every thread of ours with this name, summed. */
double idleTestSwitches (const juce::String& name)
{
    double total = 0.0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        if (task.getChildFile ("comm").loadFileAsString().trim() != name)
            continue;
        juce::StringArray lines;
        lines.addLines (task.getChildFile ("status").loadFileAsString());
        for (const auto& line : lines)
            if (line.startsWith ("voluntary_ctxt_switches"))
                total += line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
    }
    return total;
}
} // namespace

TEST (Idle, BackgroundThreadsSleepWhileNothingIsAsked)
{
    VeskAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    juce::MidiBuffer midi;
    p.processBlock (silence, midi);
    ASSERT_TRUE (vesk::test::waitForWorkerSettled (p));

    // Over one second of silence (no transport, no window), each thread wakes about once, on its
    // safety time-out; polling every 15-20 ms woke them 50-66 times. (The convolution thread
    // wakes for each block of audio it has to compute, silent or not.)
    const char* names[] = { "VESK worker", "VESK noise" };
    std::map<juce::String, double> before;
    for (auto* name : names)
        before[name] = idleTestSwitches (name);
    for (int b = 0; b < 20; ++b)
    {
        silence.clear();
        p.processBlock (silence, midi);
        juce::Thread::sleep (50);
    }
    for (auto* name : names)
        EXPECT_LE (idleTestSwitches (name) - before[name], 4.0) << name;
}
