// An idle instance lets its background threads sleep: requests wake them, nothing polls.
#include "core/MessageThreadRest.h"
#include "core/PluginProcessor.h"
#include "support/ProcessorDriving.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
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

namespace
{
/** A stereo noise burst, silence, then a second burst (the onset after the rest) and a short tail. */
juce::AudioBuffer<float> restTestInput (double fs, double silenceSeconds)
{
    const int burst = (int) (0.25 * fs), silence = (int) (silenceSeconds * fs), after = (int) (0.5 * fs);
    juce::AudioBuffer<float> input (2, burst + silence + burst + after);
    input.clear();
    const auto noise = vesk::test::makeNoise (2, burst, 0.5f, 77);
    for (int c = 0; c < 2; ++c)
    {
        input.copyFrom (c, 0, noise, c, 0, burst);
        input.copyFrom (c, burst + silence, noise, c, 0, burst);
    }
    return input;
}

struct RestRender
{
    juce::AudioBuffer<float> output;
    juce::int64 restingBlocks = 0;
    std::size_t restingAllocations = 0; // made by blocks that rested throughout
    int firstRestingBlock = -1, lastRestingBlock = -1;
};

/** Renders offline in 512-sample blocks, every stage after the engine switched on; atBlock may
    change settings before a block. */
RestRender renderWithRest (const juce::AudioBuffer<float>& input, bool skip, float noiseLevel,
                           const std::function<void (VeskAudioProcessor&, int)>& atBlock)
{
    VeskAudioProcessor p;
    p.setRestSkipping (skip);
    using namespace vesk;
    for (auto [id, value] : { std::pair { ParamIds::autoEq, 1.0f }, { ParamIds::tape, 0.5f }, { ParamIds::smooth, 0.6f },
                              { ParamIds::mud, 0.6f }, { ParamIds::imprint, 0.5f }, { ParamIds::space, 1.5f },
                              { ParamIds::noiseLevel, noiseLevel } })
        test::setPlain (p, id, value);
    p.setNonRealtime (true);
    p.prepareToPlay (48000.0, 512);
    RestRender r;
    r.output = input;
    juce::MidiBuffer midi;
    const int block = 512;
    for (int b = 0, start = 0; start < input.getNumSamples(); ++b, start += block)
    {
        if (atBlock)
            atBlock (p, b);
        juce::AudioBuffer<float> view (r.output.getArrayOfWritePointers(), 2, start, juce::jmin (block, input.getNumSamples() - start));
        const bool wasResting = p.isResting();
        std::size_t allocations = 0;
        {
            vesk::test::ScopedAllocationCounter counter;
            p.processBlock (view, midi);
            allocations = counter.getCount();
        }
        if (wasResting && p.isResting())
            r.restingAllocations += allocations;
        if (p.isResting())
        {
            if (r.firstRestingBlock < 0)
                r.firstRestingBlock = b;
            r.lastRestingBlock = b;
        }
    }
    r.restingBlocks = p.getRestingBlocks();
    return r;
}

/** The first sample whose bits differ ("" when none). */
std::string firstBitDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::memcmp (a.getReadPointer (c) + i, b.getReadPointer (c) + i, sizeof (float)) != 0)
                return "channel " + std::to_string (c) + " sample " + std::to_string (i) + ": "
                       + juce::String (a.getSample (c, i), 12).toStdString() + " against " + juce::String (b.getSample (c, i), 12).toStdString();
    return {};
}
} // namespace

// Silent input after every tail has died away: the processor rests (skips its chain) and gives,
// bit for bit, what the full chain gives across the entry and the exit, whether the rest ends
// with input or with a setting that makes sound on its own.
TEST (Idle, RestAfterTheTailsGivesWhatTheFullChainGives)
{
    const double fs = 48000.0;
    const auto input = restTestInput (fs, 7.0);
    const int onsetBlock = (int) ((0.25 + 7.0) * fs) / 512;

    struct Case
    {
        const char* name;
        float noiseLevel;
        bool rests;
        std::function<void (VeskAudioProcessor&, int)> atBlock;
        bool rightOnly = false; // the second burst on the right channel alone
    };
    const int noiseBlock = onsetBlock - 40;
    const Case cases[] = {
        { "input returns", 0.0f, true, {} },
        { "noise level raised in the silence", 0.0f, true, [noiseBlock] (VeskAudioProcessor& p, int b) {
              if (b == noiseBlock)
                  vesk::test::setPlain (p, vesk::ParamIds::noiseLevel, 0.6f);
          } },
        // Noise stopped by the silence still moves through its texture: no rest.
        { "noise on, stopped by the silence", 0.5f, false, {} },
        { "input returns on the right only", 0.0f, true, {}, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto caseInput = input;
        if (c.rightOnly)
            caseInput.clear (0, (int) ((0.25 + 7.0) * fs), caseInput.getNumSamples() - (int) ((0.25 + 7.0) * fs));
        const auto skipped = renderWithRest (caseInput, true, c.noiseLevel, c.atBlock);
        const auto full = renderWithRest (caseInput, false, c.noiseLevel, c.atBlock);

        EXPECT_EQ (firstBitDifference (skipped.output, full.output), "");
        EXPECT_EQ (skipped.restingBlocks, full.restingBlocks);
        if (! c.rests)
        {
            EXPECT_EQ (skipped.restingBlocks, 0);
            continue;
        }
        // The rest was reached in the silence and left by the onset (or the noise).
        ASSERT_GT (skipped.restingBlocks, 20);
        EXPECT_EQ (skipped.restingAllocations, 0u);
        EXPECT_LT (skipped.firstRestingBlock, noiseBlock);
        EXPECT_EQ (skipped.lastRestingBlock, (c.atBlock ? noiseBlock : onsetBlock) - 1);
        // Nothing after the rest is lost: the second burst (or the noise) is heard.
        EXPECT_GT (skipped.output.getMagnitude (onsetBlock * 512, (int) (0.25 * fs)), 0.01f);
    }
}

// While the processor rests its LFOs move on exactly as the full chain moves them, also when
// their settings change during the rest; a slot assigned afterwards then hears them where the
// full chain would.
TEST (Idle, LfosMoveThroughTheRestAsInTheFullChain)
{
    using namespace vesk;
    const double fs = 48000.0;
    const int block = 512;
    auto make = [fs] (bool skip)
    {
        auto p = std::make_unique<VeskAudioProcessor>();
        p->setRestSkipping (skip);
        test::setPlain (*p, ParamIds::tail, 0.3f);
        p->setNonRealtime (true);
        p->prepareToPlay (fs, block);
        return p;
    };
    auto skipped = make (true), full = make (false);

    // Changes made to both, counted in blocks from the first resting one.
    struct Change
    {
        int atRestBlock;
        std::function<void (VeskAudioProcessor&)> apply;
    };
    const Change changes[] = {
        { 10, [] (VeskAudioProcessor& p) { test::setPlain (p, lfoRateId (0), 7.3f); } },
        { 20, [] (VeskAudioProcessor& p) { test::setPlain (p, lfoShapeId (1), 5.0f); } }, // sample and hold: draws
        { 30, [] (VeskAudioProcessor& p) { test::setPlain (p, lfoRateId (1), 9.1f); } },
        { 40, [] (VeskAudioProcessor& p) { test::setPlain (p, lfoSyncId (0), 1.0f); } },
        { 60, [] (VeskAudioProcessor& p) { p.modulationMatrix.setSlot (0, getModulationTargetIndex (ParamIds::mix), 0.4f); } },
    };
    const int slotAt = 60;

    const auto burst = test::makeNoise (2, block, 0.5f, 5);
    juce::MidiBuffer midi;
    int firstRest = -1;
    juce::int64 restingBeforeSlot = 0;
    for (int b = 0; b < 2000 && (firstRest < 0 || b < firstRest + slotAt + 20); ++b)
    {
        if (firstRest < 0 && skipped->isResting())
            firstRest = b;
        for (const auto& change : changes)
            if (firstRest >= 0 && b == firstRest + change.atRestBlock)
                for (auto* p : { skipped.get(), full.get() })
                    change.apply (*p);
        if (firstRest >= 0 && b == firstRest + slotAt)
            restingBeforeSlot = skipped->getRestingBlocks();

        // A burst to start with and again once the slot is in use; silence between.
        const bool sound = b < 4 || (firstRest >= 0 && b >= firstRest + slotAt);
        juce::AudioBuffer<float> a (2, block), c (2, block);
        for (auto* x : { &a, &c })
        {
            x->makeCopyOf (burst);
            if (! sound)
                x->clear();
        }
        skipped->processBlock (a, midi);
        full->processBlock (c, midi);

        SCOPED_TRACE ("block " + std::to_string (b));
        for (int lfo = 0; lfo < ModulationMatrix::numLfos; ++lfo)
        {
            const auto& x = skipped->getLfoState (lfo);
            const auto& y = full->getLfoState (lfo);
            ASSERT_EQ (x.phase, y.phase) << "LFO " << lfo;
            ASSERT_EQ (x.heldValue, y.heldValue) << "LFO " << lfo;
            ASSERT_EQ (x.nextValue, y.nextValue) << "LFO " << lfo;
        }
        ASSERT_EQ (firstBitDifference (a, c), "");
    }
    ASSERT_GE (firstRest, 0) << "never rested";
    EXPECT_GE (restingBeforeSlot, slotAt - 1);
    EXPECT_EQ (skipped->getRestingBlocks(), full->getRestingBlocks());
    EXPECT_FALSE (skipped->isResting()); // the slot and the sound ended the rest
}

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); // the framework's own
}

namespace
{
/** The loop the framework runs on its own plug-in message thread where the host has none. */
class FrameworkLikeMessageThread : public juce::Thread
{
public:
    FrameworkLikeMessageThread() : juce::Thread (vesk::MessageThreadRest::frameworkThreadName) {}

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        ready.signal();
        while (! threadShouldExit())
        {
            ++loops;
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }
    }

    juce::WaitableEvent ready;
    std::atomic<int> loops { 0 };
};
} // namespace

TEST (Idle, TheFrameworksMessageThreadSleepsYetAnswersAtOnce)
{
    auto* mm = juce::MessageManager::getInstance();
    {
        juce::SharedResourcePointer<vesk::MessageThreadRest> rest;
        FrameworkLikeMessageThread thread;
        thread.startThread();
        ASSERT_TRUE (thread.ready.wait (5000));
        rest->enable();

        juce::Thread::sleep (200);
        const int before = thread.loops.load();
        juce::Thread::sleep (500);
        // Without the rest the loop turns about 500 times in this half second.
        EXPECT_LT (thread.loops.load() - before, 50);
        EXPECT_TRUE (vesk::MessageThreadRest::isResting());

        // Each message is posted into a fresh one-second wait: it must end the wait at once.
        double worstMs = 0.0;
        for (int i = 0; i < 5; ++i)
        {
            juce::Thread::sleep (50);
            juce::WaitableEvent answered;
            const auto posted = juce::Time::getMillisecondCounterHiRes();
            juce::MessageManager::callAsync ([&answered] { answered.signal(); });
            ASSERT_TRUE (answered.wait (5000));
            worstMs = juce::jmax (worstMs, juce::Time::getMillisecondCounterHiRes() - posted);
        }
        EXPECT_LT (worstMs, 300.0);

        // A host taking over the messages stops the thread: the wait must not hold it up.
        juce::Thread::sleep (50);
        const auto stopAsked = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (thread.stopThread (5000));
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - stopAsked, 500.0);
    }
    mm->setCurrentThreadAsMessageThread();

    // On any other message thread (a host's run loop, this test's own) nothing waits.
    {
        juce::SharedResourcePointer<vesk::MessageThreadRest> rest;
        rest->enable();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        mm->runDispatchLoopUntil (50);
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 500.0);
        EXPECT_FALSE (vesk::MessageThreadRest::isResting());
    }
}
