#include "engine/PartitionedConvolver.h"
#include "engine/RescueBudget.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include <pthread.h>
#include <sched.h>

using vesk::PartitionedConvolver;
using Kernel = PartitionedConvolver::Kernel;

namespace
{
constexpr double fs = 48000.0;

/** Direct convolution in double: the reference. */
std::vector<double> convolveDirect (const float* x, int numSamples, const float* h, int length)
{
    std::vector<double> y ((size_t) numSamples, 0.0);
    for (int n = 0; n < numSamples; ++n)
    {
        double sum = 0.0;
        for (int k = 0, kEnd = std::min (length, n + 1); k < kEnd; ++k)
            sum += (double) h[k] * (double) x[n - k];
        y[(size_t) n] = sum;
    }
    return y;
}

/** Runs a whole buffer through the convolver in host blocks of the given sizes, repeated. */
void runInBlocks (PartitionedConvolver& conv, juce::AudioBuffer<float>& buffer, const std::vector<int>& sizes)
{
    for (int pos = 0, i = 0; pos < buffer.getNumSamples(); ++i)
    {
        const int n = std::min (sizes[(size_t) i % sizes.size()], buffer.getNumSamples() - pos);
        float* channels[2] = { buffer.getWritePointer (0, pos), buffer.getNumChannels() > 1 ? buffer.getWritePointer (1, pos) : nullptr };
        conv.process (channels, buffer.getNumChannels(), n);
        pos += n;
    }
}

juce::AudioBuffer<float> makeDecayingResponse (int channels, int length, juce::int64 seed)
{
    auto ir = vesk::test::makeNoise (channels, length, 1.0f, seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            ir.setSample (c, i, ir.getSample (c, i) * (float) std::exp (-3.0 * i / length));
    return ir;
}

juce::AudioBuffer<float> makeDeltas (std::initializer_list<std::pair<int, float>> deltas)
{
    int length = 1;
    for (auto& d : deltas)
        length = std::max (length, d.first + 1);
    juce::AudioBuffer<float> ir (1, length);
    ir.clear();
    for (auto& d : deltas)
        ir.setSample (0, d.first, d.second);
    return ir;
}

juce::AudioBuffer<float> makeConstant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
    return b;
}

double errorDb (const float* y, const std::vector<double>& reference)
{
    double err = 0.0, ref = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        err += juce::square ((double) y[i] - reference[i]);
        ref += juce::square (reference[i]);
    }
    return 10.0 * std::log10 (err / ref);
}

/** Records on which thread each kernel copy it hands out is destroyed. */
struct FreeLog
{
    std::atomic<int> total { 0 }, onAudioThread { 0 };
    std::atomic<bool> inAudioCall { false };
    const std::thread::id audioThread = std::this_thread::get_id();

    std::shared_ptr<const Kernel> track (const std::shared_ptr<const Kernel>& k)
    {
        return std::shared_ptr<const Kernel> (new Kernel (*k), [this] (const Kernel* p)
        {
            if (inAudioCall.load() && std::this_thread::get_id() == audioThread)
                ++onAudioThread;
            ++total;
            delete p;
        });
    }

    bool waitForTotal (int wanted)
    {
        for (int i = 0; i < 4000 && total.load() < wanted; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return total.load() == wanted;
    }
};
} // namespace

//==============================================================================
class ConvolverAgainstReference : public ::testing::Test
{
protected:
    static constexpr int irLength = 30000; // reaches two partitions of the 8192-sample stage
    static constexpr int numSamples = 50000;

    static void SetUpTestSuite()
    {
        ir = std::make_unique<juce::AudioBuffer<float>> (makeDecayingResponse (2, irLength, 7));
        input = std::make_unique<juce::AudioBuffer<float>> (vesk::test::makeNoise (2, numSamples, 0.5f, 11));
        for (int c = 0; c < 2; ++c)
            reference[c] = convolveDirect (input->getReadPointer (c), numSamples, ir->getReadPointer (c), irLength);
    }

    static void TearDownTestSuite()
    {
        ir.reset();
        input.reset();
    }

    static inline std::unique_ptr<juce::AudioBuffer<float>> ir, input;
    static inline std::vector<double> reference[2];
};

TEST_F (ConvolverAgainstReference, MatchesDirectConvolutionForAnyHostBlockSize)
{
    juce::Random random (3);
    std::vector<int> randomSizes;
    for (int i = 0; i < 200; ++i)
        randomSizes.push_back (1 + random.nextInt (3000));

    const std::pair<const char*, std::vector<int>> cases[] = {
        { "1", { 1 } }, { "64", { 64 } }, { "100", { 100 } }, { "512", { 512 } }, { "4096", { 4096 } }, { "random", randomSizes },
    };

    const auto kernel = PartitionedConvolver::makeKernel (*ir, 2);
    EXPECT_EQ (kernel->numPartitions, (std::array<int, 3> { 16, 14, 2 }));

    for (const auto& [label, sizes] : cases)
    {
        SCOPED_TRACE (label);
        PartitionedConvolver conv;
        conv.prepare (fs, 2, 1.0);
        conv.setKernel (kernel);
        juce::AudioBuffer<float> buffer (*input);
        runInBlocks (conv, buffer, sizes);
        for (int c = 0; c < 2; ++c)
            EXPECT_LT (errorDb (buffer.getReadPointer (c), reference[c]), -100.0) << "channel " << c;
    }
}

TEST_F (ConvolverAgainstReference, OneChannelKernelFeedsBothChannels)
{
    juce::AudioBuffer<float> mono (1, irLength);
    mono.copyFrom (0, 0, *ir, 0, 0, irLength);

    const auto oneChannel = PartitionedConvolver::makeKernel (mono, 1);
    const auto twoFromOne = PartitionedConvolver::makeKernel (mono, 2);
    EXPECT_EQ (oneChannel->numChannels, 1);
    ASSERT_EQ (twoFromOne->numChannels, 2);
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ (twoFromOne->spectra[(size_t) s][0], twoFromOne->spectra[(size_t) s][1]);

    const auto right = convolveDirect (input->getReadPointer (1), numSamples, mono.getReadPointer (0), irLength);
    for (const auto& kernel : { oneChannel, twoFromOne })
    {
        PartitionedConvolver conv;
        conv.prepare (fs, 2, 1.0);
        conv.setKernel (kernel);
        juce::AudioBuffer<float> buffer (*input);
        runInBlocks (conv, buffer, { 333 });
        EXPECT_LT (errorDb (buffer.getReadPointer (0), reference[0]), -100.0);
        EXPECT_LT (errorDb (buffer.getReadPointer (1), right), -100.0);
    }
}

TEST (PartitionedConvolver, UnitImpulseReturnsTheInputSampleForSample)
{
    const auto kernel = PartitionedConvolver::makeKernel (makeDeltas ({ { 0, 1.0f } }), 2);
    for (int block : { 1, 37, 128, 1000 })
    {
        PartitionedConvolver conv;
        conv.prepare (fs, 2, 14.0);
        conv.setKernel (kernel);
        const auto input = vesk::test::makeNoise (2, 30000, 0.5f, block);
        auto buffer = input;
        runInBlocks (conv, buffer, { block });
        EXPECT_LT (vesk::test::maxAbsDifference (buffer, input), 1.0e-6f) << block;
    }
}

TEST (PartitionedConvolver, DeltaAtEachStageBoundaryLandsOnItsSample)
{
    // The first and last samples of every partition size and of every stage.
    for (int delay : { 0, 127, 128, 2047, 2048, 3071, 3072, 16383, 16384, 24575, 24576, 40000 })
    {
        SCOPED_TRACE (delay);
        PartitionedConvolver conv;
        conv.prepare (fs, 1, 14.0);
        conv.setKernel (PartitionedConvolver::makeKernel (makeDeltas ({ { delay, 1.0f } }), 1));
        const auto input = vesk::test::makeNoise (1, delay + 3000, 0.5f, delay);
        auto buffer = input;
        runInBlocks (conv, buffer, { 100 });

        float early = 0.0f, wrong = 0.0f;
        for (int n = 0; n < buffer.getNumSamples(); ++n)
        {
            const float y = buffer.getSample (0, n);
            if (n < delay)
                early = std::max (early, std::abs (y));
            else
                wrong = std::max (wrong, std::abs (y - input.getSample (0, n - delay)));
        }
        EXPECT_LT (early, 1.0e-5f);
        EXPECT_LT (wrong, 1.0e-5f);
    }
}

TEST (PartitionedConvolver, PartitionCountsFollowTheResponseLength)
{
    struct Case { int length; std::array<int, 3> partitions; };
    const Case cases[] = { { 0, { 0, 0, 0 } },          { 1, { 1, 0, 0 } },          { 2000, { 16, 0, 0 } },
                           { 2048, { 16, 0, 0 } },      { 2049, { 16, 1, 0 } },      { 16384, { 16, 14, 0 } },
                           { 16385, { 16, 14, 1 } },    { 672000, { 16, 14, 81 } } };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> ir (2, c.length);
        ir.clear();
        const auto kernel = PartitionedConvolver::makeKernel (ir, 2);
        EXPECT_EQ (kernel->numPartitions, c.partitions) << c.length;
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ (kernel->spectra[(size_t) s][1].size(), (size_t) c.partitions[(size_t) s] * (size_t) (2 * (128 << (3 * s)) + 2));
    }
}

TEST (PartitionedConvolver, SilenceWithoutKernelAndExtraChannelsZeroed)
{
    PartitionedConvolver conv;
    conv.prepare (fs, 1, 14.0);
    auto buffer = vesk::test::makeNoise (2, 4000, 0.5f, 5);
    runInBlocks (conv, buffer, { 256 });
    EXPECT_EQ (buffer.getMagnitude (0, buffer.getNumSamples()), 0.0f);

    // Prepared for one channel, called with two: the second comes out silent.
    conv.setKernel (PartitionedConvolver::makeKernel (makeDeltas ({ { 0, 1.0f } }), 2));
    const auto input = vesk::test::makeNoise (2, 4000, 0.5f, 6);
    buffer = input;
    runInBlocks (conv, buffer, { 256 });
    EXPECT_EQ (buffer.getMagnitude (1, 0, buffer.getNumSamples()), 0.0f);
    float diff = 0.0f;
    for (int n = 0; n < 4000; ++n)
        diff = std::max (diff, std::abs (buffer.getSample (0, n) - input.getSample (0, n)));
    EXPECT_LT (diff, 1.0e-6f);
}

//==============================================================================
TEST (ConvolverCrossfade, EachStageFadesAlongARaisedCosineOverOneOfItsOwnBlocks)
{
    // A delta at the start of one stage, +1 then -1, under a constant input of 1: the output is
    // that stage's weight alone, so its fade is seen sample by sample.
    struct Case { int stage, start, blockSize; };
    const Case cases[] = { { 0, 0, 128 }, { 1, 2048, 1024 }, { 2, 16384, 8192 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stage);
        const int switchAt = 20037;
        const int total = 60000;
        PartitionedConvolver conv;
        conv.prepare (fs, 1, 14.0);
        conv.setKernel (PartitionedConvolver::makeKernel (makeDeltas ({ { c.start, 1.0f } }), 1));

        auto buffer = makeConstant (1, total, 1.0f);
        float* ch = buffer.getWritePointer (0);
        conv.process (&ch, 1, switchAt);
        conv.setKernel (PartitionedConvolver::makeKernel (makeDeltas ({ { c.start, -1.0f } }), 1));
        for (int pos = switchAt; pos < total; pos += 100)
        {
            float* p = ch + pos;
            conv.process (&p, 1, std::min (100, total - pos));
        }

        // Stage 0 switches at its next block; a background stage at its first incomplete block.
        const int fadeStart = c.stage == 0 ? (switchAt / 128 + 1) * 128 : (switchAt / c.blockSize) * c.blockSize + c.start;
        float worst = 0.0f;
        for (int n = c.start; n < total; ++n)
        {
            const int j = n - fadeStart;
            // No bend at either end: the weight's slope starts and ends at 0.
            const double w = 0.5 - 0.5 * std::cos (3.141592653589793 * (j + 1) / c.blockSize);
            const float expected = j < 0 ? 1.0f : (j >= c.blockSize ? -1.0f : (float) (1.0 - 2.0 * w));
            worst = std::max (worst, std::abs (ch[n] - expected));
        }
        EXPECT_LT (worst, 1.0e-5f);
    }
}

TEST (ConvolverCrossfade, OfTwoKernelsArrivingDuringACrossfadeOnlyTheSecondIsHeard)
{
    FreeLog log;
    auto weight = [&] (float w) { return log.track (PartitionedConvolver::makeKernel (makeDeltas ({ { 0, w } }), 1)); };

    auto dropped = weight (100.0f);
    std::weak_ptr<const Kernel> droppedWatch = dropped;
    {
        PartitionedConvolver conv;
        conv.prepare (fs, 1, 14.0);
        conv.setKernel (weight (1.0f));

        auto buffer = makeConstant (1, 60000, 1.0f);
        float* ch = buffer.getWritePointer (0);
        auto run = [&] (int from, int to)
        {
            for (int pos = from; pos < to; pos += 64)
            {
                float* p = ch + pos;
                log.inAudioCall = true;
                conv.process (&p, 1, std::min (64, to - pos));
                log.inAudioCall = false;
            }
        };

        run (0, 5000);
        conv.setKernel (weight (2.0f));
        run (5000, 5100);
        conv.setKernel (std::move (dropped));
        conv.setKernel (weight (3.0f));
        run (5100, 60000);

        // 1 -> 2 over one block, 2 until the running crossfade has finished in every stage,
        // then 2 -> 3: never the dropped kernel's 100.
        float highest = 0.0f, previous = 0.0f;
        bool monotonic = true;
        for (int n = 0; n < 60000; ++n)
        {
            highest = std::max (highest, ch[n]);
            monotonic = monotonic && ch[n] >= previous - 1.0e-5f;
            previous = ch[n];
        }
        EXPECT_LT (highest, 3.0f + 1.0e-5f);
        EXPECT_TRUE (monotonic);
        EXPECT_NEAR (ch[8191], 2.0f, 1.0e-5f); // the 8192-sample stage switches at its block 0
        EXPECT_NEAR (ch[59999], 3.0f, 1.0e-5f);
        EXPECT_TRUE (log.waitForTotal (3)); // all but the last, the dropped one included
        EXPECT_TRUE (droppedWatch.expired());
    }
    EXPECT_EQ (log.total.load(), 4);
    EXPECT_EQ (log.onAudioThread.load(), 0);
}

TEST (ConvolverCrossfade, OfflineAWaitingKernelStartsAtTheSameSampleHowEverFarTheBackgroundHasGot)
{
    // Kernels arriving during a crossfade (as an automated or LFO-moved response does) wait for
    // it to end. Offline that end must not depend on the background thread: a render with it
    // held equals one where it runs ahead of the audio.
    std::vector<std::shared_ptr<const Kernel>> kernels;
    for (int k = 0; k < 3; ++k)
        kernels.push_back (PartitionedConvolver::makeKernel (makeDecayingResponse (1, 40000, 7 + k), 1));
    const auto input = vesk::test::makeNoise (1, 90000, 0.5f, 3);

    auto render = [&] (bool holdBackground)
    {
        PartitionedConvolver conv;
        conv.prepare (fs, 1, 2.0, 64);
        conv.holdBackground (holdBackground);
        conv.setKernel (kernels[0]);
        juce::AudioBuffer<float> buffer (input);
        for (int pos = 0, call = 0; pos < buffer.getNumSamples(); pos += 64, ++call)
        {
            if (pos == 4992)
                conv.setKernel (kernels[1]);
            if (pos == 5056)
                conv.setKernel (kernels[2]);
            float* p = buffer.getWritePointer (0, pos);
            conv.process (&p, 1, std::min (64, buffer.getNumSamples() - pos));
            if (! holdBackground && call % 16 == 15)
                std::this_thread::sleep_for (std::chrono::milliseconds (1)); // the background gets ahead
        }
        conv.holdBackground (false);
        return buffer;
    };

    const auto held = render (true);
    const auto running = render (false);
    int firstDifference = -1;
    for (int i = 0; i < held.getNumSamples() && firstDifference < 0; ++i)
        if (held.getSample (0, i) != running.getSample (0, i))
            firstDifference = i;
    EXPECT_EQ (firstDifference, -1);
}

TEST (PartitionedConvolver, WarmUpsBetweenCallsChangeNothingHeard)
{
    // A caller about to convolve after a pause warms the transforms up on scratch memory; with
    // warm-ups between all calls (odd blocks, through a crossfade) the output is the same, bit
    // for bit.
    const auto first = PartitionedConvolver::makeKernel (makeDecayingResponse (2, 3000, 4), 2);
    const auto second = PartitionedConvolver::makeKernel (makeDecayingResponse (2, 3000, 5), 2);
    const auto input = vesk::test::makeNoise (2, 12000, 0.5f, 6);
    auto render = [&] (bool warm)
    {
        PartitionedConvolver conv;
        conv.prepare (fs, 2, 1.0, 100);
        conv.setKernel (first);
        juce::AudioBuffer<float> buffer (input);
        for (int pos = 0, call = 0; pos < buffer.getNumSamples(); pos += 77, ++call)
        {
            if (call == 40)
                conv.setKernel (second);
            float* p[2] = { buffer.getWritePointer (0, pos), buffer.getWritePointer (1, pos) };
            conv.process (p, 2, std::min (77, buffer.getNumSamples() - pos));
            if (warm)
            {
                conv.warmUp (0);
                conv.warmUp (1);
            }
        }
        return buffer;
    };
    const auto plain = render (false);
    const auto warmed = render (true);
    int differences = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < plain.getNumSamples(); ++i)
            differences += plain.getSample (c, i) != warmed.getSample (c, i) ? 1 : 0;
    EXPECT_EQ (differences, 0);
    EXPECT_GT (plain.getMagnitude (0, plain.getNumSamples()), 0.01f);
}

TEST (ConvolverCrossfade, ResetDropsAKernelWaitingForTheCrossfade)
{
    FreeLog log;
    auto weight = [&] (float w) { return log.track (PartitionedConvolver::makeKernel (makeDeltas ({ { 0, w } }), 1)); };

    PartitionedConvolver conv;
    conv.prepare (fs, 1, 14.0);
    conv.setKernel (weight (1.0f));
    auto buffer = makeConstant (1, 80000, 1.0f);
    float* ch = buffer.getWritePointer (0);
    conv.process (&ch, 1, 1000);
    conv.setKernel (weight (2.0f));  // crossfade starts
    conv.setKernel (weight (50.0f)); // waits for it
    conv.reset();

    // After the reset a new kernel fades in and stays; the stale one never follows it.
    conv.setKernel (weight (3.0f));
    for (int pos = 0; pos < 80000; pos += 512)
    {
        float* p = ch + pos;
        conv.process (&p, 1, std::min (512, 80000 - pos));
    }
    EXPECT_LT (buffer.getMagnitude (0, 0, 80000), 3.0f + 1.0e-5f);
    EXPECT_NEAR (ch[79999], 3.0f, 1.0e-5f);
    EXPECT_TRUE (log.waitForTotal (3));
}

TEST (ConvolverCrossfade, NoKernelIsFreedOrAllocatedOnTheAudioThread)
{
    FreeLog log;
    std::vector<std::shared_ptr<const Kernel>> kernels;
    const auto ir = makeDecayingResponse (2, 20000, 3);
    const auto base = PartitionedConvolver::makeKernel (ir, 2);
    for (int i = 0; i < 300; ++i)
        kernels.push_back (log.track (base));

    size_t allocations = 0;
    {
        PartitionedConvolver conv;
        conv.prepare (fs, 2, 14.0);
        const auto input = vesk::test::makeNoise (2, 4096, 0.5f, 1);
        auto buffer = input;
        juce::Random random (9);
        size_t next = 0;
        auto audioCall = [&] (int burst, int n)
        {
            buffer.makeCopyOf (input, true);
            float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };

            vesk::test::ScopedAllocationCounter counter;
            log.inAudioCall = true;
            for (int i = 0; i < burst && next < kernels.size(); ++i)
                conv.setKernel (std::move (kernels[next++]));
            conv.process (channels, 2, n);
            log.inAudioCall = false;
            allocations += counter.getCount();
        };
        for (int round = 0; round < 300 && next < kernels.size(); ++round)
        {
            // Bursts of kernels within one crossfade fill all release slots at once. Before each,
            // host time passes until the background thread has dropped all but the kernels still
            // in use: a slow machine could otherwise starve it past its 80 places, which only
            // then lets the audio thread free.
            const bool bigBurst = round % 50 == 0;
            for (int wait = 0; bigBurst && wait < 4000 && log.total.load() < (int) next - 3; ++wait)
            {
                audioCall (0, 64);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            audioCall (bigBurst ? 40 : (random.nextInt (4) == 0 ? 1 : 0), 1 + random.nextInt (1024));
        }
        // Let the last crossfades finish: then only the newest kernel is still held.
        for (int i = 0; i < 40; ++i)
            audioCall (0, 2048);
        EXPECT_TRUE (log.waitForTotal ((int) next - 1)) << log.total.load() << " of " << next - 1;
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (log.onAudioThread.load(), 0);
    kernels.clear();
    EXPECT_EQ (log.total.load(), 300);
}

//==============================================================================
TEST_F (ConvolverAgainstReference, RealTimeCallsNeverWaitAndOfflineStaysExactWhileTheBackgroundIsHeld)
{
    // Host blocks below, at and above the 1024-sample stage, of irregular size and large.
    const auto kernel = PartitionedConvolver::makeKernel (*ir, 2);
    for (int block : { 64, 1024, 1100, 1500, 3000, 4096 })
    {
        SCOPED_TRACE (block);
        for (bool offline : { false, true })
        {
            SCOPED_TRACE (offline ? "offline" : "real time");
            PartitionedConvolver conv;
            conv.prepare (fs, 2, 1.0, block);
            conv.setNonRealtime (offline);
            conv.setKernel (kernel);
            conv.holdBackground (true);

            // Run on another thread: a call that waited for the held thread would never return.
            juce::AudioBuffer<float> buffer (*input);
            std::atomic<bool> finished { false };
            double worstMs = 0.0;
            std::thread audio ([&]
            {
                for (int pos = 0; pos < numSamples; pos += block)
                {
                    float* channels[2] = { buffer.getWritePointer (0, pos), buffer.getWritePointer (1, pos) };
                    const auto t0 = std::chrono::steady_clock::now();
                    conv.process (channels, 2, std::min (block, numSamples - pos));
                    worstMs = std::max (worstMs, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count());
                }
                finished = true;
            });
            for (int i = 0; i < 6000 && ! finished.load(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            const bool returned = finished.load();
            conv.holdBackground (false); // lets a waiting call go, so the thread can be joined
            audio.join();
            ASSERT_TRUE (returned) << "a call waited for the background thread";

            if (offline)
            {
                for (int c = 0; c < 2; ++c)
                    EXPECT_LT (errorDb (buffer.getReadPointer (c), reference[c]), -100.0) << "channel " << c;
                EXPECT_EQ (conv.getLateBlockCount(), 0);
            }
            else
            {
                // Stage 1 is computed on the audio thread when late; the 8192-sample stage is missed.
                EXPECT_GT (conv.getLateBlockCount(), 0);
                std::cout << "block " << block << ": worst real-time call " << worstMs << " ms (not asserted)\n";
            }
        }
    }
}

TEST (PartitionedConvolver, StagesLongerThanNoHostBlockRunInTheBackground)
{
    struct Case { int maxBlock; bool stage1, stage2; };
    const Case cases[] = { { 0, false, false },    { 64, false, false },   { 1024, false, false },
                           { 1025, true, false },  { 8192, true, false },  { 8193, true, true } };
    for (const auto& c : cases)
    {
        PartitionedConvolver conv;
        conv.prepare (fs, 1, 1.0, c.maxBlock);
        EXPECT_EQ (conv.isStageOnAudioThread (1), c.stage1) << c.maxBlock;
        EXPECT_EQ (conv.isStageOnAudioThread (2), c.stage2) << c.maxBlock;
    }
}

TEST (PartitionedConvolver, BackgroundThreadNameFitsLinux)
{
    const juce::String name (PartitionedConvolver::getThreadName());
    EXPECT_LE (name.length(), 15);
    PartitionedConvolver conv;
    conv.prepare (fs, 1, 1.0);

    // The kernel's own record of each of our threads' names.
    bool found = false;
    for (int attempt = 0; attempt < 200 && ! found; ++attempt)
    {
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            found = found || task.getChildFile ("comm").loadFileAsString().trim() == name;
        if (! found)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    EXPECT_TRUE (found) << name;
}

TEST (PartitionedConvolver, ANewRateDropsTheKernelAndReleaseFreesEverything)
{
    const auto kernel = PartitionedConvolver::makeKernel (makeDeltas ({ { 0, 1.0f } }), 1);
    auto heard = [] (PartitionedConvolver& conv)
    {
        auto buffer = makeConstant (1, 1000, 1.0f);
        float* ch = buffer.getWritePointer (0);
        conv.process (&ch, 1, 1000);
        return buffer.getMagnitude (0, 0, 1000);
    };

    PartitionedConvolver conv;
    conv.prepare (fs, 1, 1.0);
    conv.setKernel (kernel);
    conv.prepare (fs, 1, 1.0, 512); // the same rate keeps it
    EXPECT_FLOAT_EQ (heard (conv), 1.0f);

    conv.prepare (2.0 * fs, 1, 1.0, 512);
    EXPECT_FALSE (conv.hasKernel());
    EXPECT_EQ (heard (conv), 0.0f);

    conv.setKernel (kernel);
    conv.release();
    EXPECT_FALSE (conv.hasKernel());
    EXPECT_EQ (heard (conv), 0.0f);
    conv.prepare (fs, 1, 1.0);
    conv.setKernel (kernel);
    EXPECT_FLOAT_EQ (heard (conv), 1.0f);
}

//==============================================================================
namespace
{
/** A dark, decaying response: its output is smooth enough that a step in it stands out. */
juce::AudioBuffer<float> makeDarkResponse (int length)
{
    auto ir = vesk::test::makeNoise (1, length, 1.0f, 23);
    float first = 0.0f, second = 0.0f; // two poles near 150 Hz
    for (int i = 0; i < length; ++i)
    {
        first += 0.02f * (ir.getSample (0, i) - first);
        second += 0.02f * (first - second);
        ir.setSample (0, i, second * (float) std::exp (-2.0 * i / length));
    }
    return ir;
}

double largestSecondDifference (const float* y, int from, int to)
{
    double worst = 0.0;
    for (int i = std::max (from, 2); i < to; ++i)
        worst = std::max (worst, std::abs ((double) y[i] - 2.0 * y[i - 1] + y[i - 2]));
    return worst;
}
} // namespace

TEST (ConvolverOverload, AHeldBackgroundThreadFadesTheStageOutAndBackAndLosesNoInput)
{
    // Stage 1 runs on the audio thread (host blocks up to 2048), stage 2 in the background. Around
    // each call the background thread is let catch up, except while it is held: the only late
    // blocks are the held ones, and the render is the same every time. The hold starts with the
    // call that completes stage-2 block 3's input (at 32768).
    constexpr int block = 128, holdStart = 32768 - block;

    // One period: block 3 is not there 256 samples before it is due, so the stage dips and
    // comes back as the block arrives in time. Twenty: blocks are missed, most only transformed,
    // and the hold is longer than the background's input ring (the audio thread keeps the input,
    // which a response longer than the ring still needs after the hold).
    struct Case { const char* name; int irLength, holdLength, inputLength; bool missed; };
    const Case cases[] = {
        { "one stage-2 period, in the tail", 48000, 8192, 36000, false },
        { "twenty stage-2 periods, under input", 160000, 20 * 8192, holdStart + 20 * 8192 + 4000, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto kernel = PartitionedConvolver::makeKernel (makeDarkResponse (c.irLength), 1);
        const int holdEnd = holdStart + c.holdLength;
        const int total = holdEnd + 40000;
        juce::AudioBuffer<float> input (1, total);
        input.clear();
        input.copyFrom (0, 0, vesk::test::makeNoise (1, c.inputLength, 0.5f, 5), 0, 0, c.inputLength);

        auto render = [&] (bool offline)
        {
            PartitionedConvolver conv;
            conv.prepare (fs, 1, 4.0, 2048);
            conv.setNonRealtime (offline);
            conv.setKernel (kernel);
            juce::AudioBuffer<float> out (input);
            for (int pos = 0; pos < total; pos += block)
            {
                const bool held = ! offline && pos >= holdStart && pos < holdEnd;
                auto catchUp = [&]
                {
                    for (int wait = 0; ! held && ! conv.isBackgroundIdle() && wait < 100000; ++wait)
                        std::this_thread::sleep_for (std::chrono::microseconds (20));
                };
                conv.holdBackground (held);
                catchUp();
                float* ch = out.getWritePointer (0, pos);
                conv.process (&ch, 1, std::min (block, total - pos));
                catchUp();
            }
            conv.holdBackground (false);
            return std::make_pair (out, conv.getLateBlockCount());
        };
        const auto [reference, referenceLate] = render (true);
        const auto [held, late] = render (false);
        EXPECT_EQ (referenceLate, 0);
        EXPECT_EQ (late > 0, c.missed) << late;

        const float* y = held.getReadPointer (0);
        const float* r = reference.getReadPointer (0);
        // The gap: where the held render leaves the reference, and where it meets it again.
        int gapStart = -1, gapEnd = -1;
        const float tolerance = 1.0e-5f * reference.getMagnitude (0, 0, total);
        for (int i = 0; i < total; ++i)
        {
            if (std::abs (y[i] - r[i]) > tolerance)
            {
                if (gapStart < 0)
                    gapStart = i;
                gapEnd = i;
            }
        }
        ASSERT_GE (gapStart, holdStart);
        std::cout << c.name << ": gap " << gapStart << ".." << gapEnd << ", late blocks " << late << '\n';
        // Everything after the gap is exact: the held input is all in the tail.
        EXPECT_LT (gapEnd, holdEnd + 8192 + 256);
        EXPECT_LT (gapEnd, total - 30000);

        // No step at either edge: the second difference stays near the reference's own.
        for (int edge : { gapStart, gapEnd })
        {
            const double steady = largestSecondDifference (r, edge - 2000, edge + 2000);
            const double there = largestSecondDifference (y, edge - 2000, edge + 2000);
            EXPECT_LT (there, 3.0 * steady) << "edge at " << edge;
            std::cout << "  edge at " << edge << ": " << there / steady << " x steady\n";
        }
    }
}

TEST (ConvolverOverload, TheBackgroundThreadRunsJustBelowTheHostsAudioThread)
{
    // The scheduling of every thread of ours with the background thread's name.
    auto backgroundScheduling = []
    {
        std::vector<std::pair<int, int>> found;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            if (task.getChildFile ("comm").loadFileAsString().trim() != PartitionedConvolver::getThreadName())
                continue;
            const auto tid = (pid_t) task.getFileName().getIntValue();
            sched_param param {};
            sched_getparam (tid, &param);
            found.emplace_back (sched_getscheduler (tid), param.sched_priority);
        }
        return found;
    };

    struct Case { int policy, priority, expectedPolicy, expectedPriority; };
    const Case cases[] = { { SCHED_OTHER, 0, SCHED_OTHER, 0 },
                           { SCHED_RR, 10, SCHED_RR, 9 },
                           { SCHED_FIFO, 30, SCHED_FIFO, 29 },
                           { SCHED_FIFO, 1, SCHED_OTHER, 0 } }; // nothing real-time below 1
    PartitionedConvolver conv;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.policy * 100 + c.priority);
        conv.prepare (fs, 1, 1.0, 256);
        conv.setNonRealtime (false);
        bool allowed = true;
        std::thread audio ([&]
        {
            sched_param param {};
            param.sched_priority = c.priority;
            allowed = pthread_setschedparam (pthread_self(), c.policy, &param) == 0;
            juce::AudioBuffer<float> buffer (1, 256);
            buffer.clear();
            float* ch = buffer.getWritePointer (0);
            conv.process (&ch, 1, 256);
        });
        audio.join();
        if (! allowed)
        {
            std::cout << "real-time scheduling not permitted here: case not run\n";
            continue;
        }
        const std::vector<std::pair<int, int>> expected { { c.expectedPolicy, c.expectedPriority } };
        auto seen = backgroundScheduling();
        for (int i = 0; i < 400 && seen != expected; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            seen = backgroundScheduling();
        }
        ASSERT_EQ (seen.size(), 1u);
        EXPECT_EQ (seen[0].first, c.expectedPolicy);
        EXPECT_EQ (seen[0].second, c.expectedPriority);
    }
}

TEST (ConvolverOverload, TheAudioThreadRescuesStageOneOnlyWithinItsBudget)
{
    // With the background thread held every stage-1 block is late. At 48 kHz a 64-sample call
    // has 1.3 ms, far more than a block costs; at a (nominal) 10^9 Hz it has 64 ns, too little
    // for any: nothing is computed there and the stage fades out instead.
    const auto kernel = PartitionedConvolver::makeKernel (makeDecayingResponse (1, 12000, 3), 1);
    for (double rate : { 48000.0, 1.0e9 })
    {
        SCOPED_TRACE (rate);
        PartitionedConvolver conv;
        conv.prepare (rate, 1, 12000.0 / rate, 64);
        conv.setNonRealtime (false);
        conv.setKernel (kernel);
        conv.holdBackground (true);
        auto buffer = vesk::test::makeNoise (1, 20000, 0.5f, 9);
        runInBlocks (conv, buffer, { 64 });
        conv.holdBackground (false);
        // One rescue pre-empted on a busy machine raises the cost estimate past the budget, and
        // with the background held nothing lowers it again: only "some" is certain.
        if (rate < 1.0e6)
            EXPECT_GT (conv.getRescuedBlockCount(), 0);
        else
            EXPECT_EQ (conv.getRescuedBlockCount(), 0);
        EXPECT_GT (conv.getLateBlockCount(), 0); // stage 2 at least
    }
}

TEST (ConvolverOverload, AllInstancesTogetherStayInsideOneShareOfThePeriod)
{
    // Sixteen instances in one host callback of 1.33 ms, each asking for a 100 us rescue at the
    // same moment: a budget per call would grant them all (1.6 ms, more than the period). The
    // shared bucket grants what a quarter of the period holds, whatever the number of callers,
    // and fills again with the clock, never beyond that quarter.
    constexpr std::int64_t period = 1'333'333, ask = 100'000;
    vesk::RescueBudget budget;
    std::int64_t now = 10'000'000'000; // long idle before: the bucket is full, not fuller
    for (int callback = 0; callback < 50; ++callback, now += period)
    {
        SCOPED_TRACE (callback);
        std::int64_t granted = 0;
        for (int instance = 0; instance < 16; ++instance)
        {
            const auto at = now + instance * 20'000; // the calls follow each other within the callback
            if (budget.trySpend (at, ask, period))
            {
                budget.settle (ask, ask);
                granted += ask;
            }
        }
        // What the bucket held, and what it gained while the callback ran.
        EXPECT_LE (granted, (std::int64_t) (vesk::RescueBudget::share * (period + 15 * 20'000)));
        if (callback == 0)
        {
            EXPECT_EQ (granted, 4 * ask); // a full bucket (333 us) and 75 us of refill
        }
    }

    // A spend that cost more than it asked is paid back before the next one.
    vesk::RescueBudget overrun;
    ASSERT_TRUE (overrun.trySpend (now, ask, period));
    overrun.settle (ask, 8 * ask);
    EXPECT_FALSE (overrun.trySpend (now + period, ask, period));
    EXPECT_TRUE (overrun.trySpend (now + 3 * period, ask, period));
}
