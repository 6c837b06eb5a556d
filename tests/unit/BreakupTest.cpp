#include "engine/Breakup.h"
#include "support/Signals.h"
#include "support/StageMeasure.h"

#include <gtest/gtest.h>

using vesk::Breakup;
using namespace vesk::test;

namespace
{
constexpr double fs = 48000.0;
constexpr int rampFrames = 3840; // 80 ms at 48 kHz

/** A stage prepared at 48 kHz whose amount ramp has settled at `amount` on silence. */
Breakup settledAt (float amount, int channels = 2)
{
    Breakup b;
    b.prepare (fs, channels);
    b.beginBlock (amount);
    juce::AudioBuffer<float> silence (channels, rampFrames + 10);
    silence.clear();
    runFrames (b, silence, 0, silence.getNumSamples());
    return b;
}

int firstAbove (const juce::AudioBuffer<float>& b, int channel, int from, float threshold)
{
    for (int i = from; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (channel, i)) > threshold)
            return i;
    return -1;
}
} // namespace

TEST (Breakup, ZeroAmountLeavesFramesUntouchedFromTheFirstFrame)
{
    Breakup b;
    b.prepare (fs, 2);
    EXPECT_FALSE (b.beginBlock (0.0f));
    const auto input = makeNoise (2, 4096, 0.8f, 3);
    auto out = input;
    runFrames (b, out, 0, out.getNumSamples());
    EXPECT_EQ (maxAbsDifference (input, out), 0.0f);
    EXPECT_FALSE (b.hasRunSinceReset());
}

TEST (Breakup, BelowTheFeedbackThresholdItIsAPlainLevelMatchedGain)
{
    // Under amount 0.067 there is no feedback, wow or saturation; the make-up ratio then tends
    // to 1 (input and output followers see the same signal), leaving the gain 1 + 0.19 c^2.
    for (float c : { 0.01f, 0.04f, 0.066f })
    {
        SCOPED_TRACE (c);
        auto b = settledAt (c);
        const auto input = makeNoise (2, 48000, 0.5f, 11);
        auto out = input;
        runFrames (b, out, 0, out.getNumSamples());
        const float gain = 1.0f + 0.19f * c * c;
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 24000; i < input.getNumSamples(); ++i) // after the followers have filled
                worst = std::max (worst, std::abs (out.getSample (ch, i) - gain * input.getSample (ch, i)));
        EXPECT_LT (worst, 1.0e-5f);
    }
}

TEST (Breakup, DelayTimesComeFromTheVoicingAndStayInsideTheRing)
{
    Breakup b;
    b.prepare (fs, 2);
    const double limit = b.getRingLength() - 3.0;
    ASSERT_EQ (b.getRingLength(), 5764);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case { float ms1, ms2; double a0, a1, b0, b1; };
    const Case cases[] = {
        { 25.0f, 1.6f, 1200.0, 1285.2, 76.8, 71.424 },
        { 0.01f, 0.01f, 8.0, 8.568, 2.0, 2.0 },
        { -5.0f, -1.0f, 8.0, 8.568, 2.0, 2.0 },
        { nan, nan, 8.0, 8.568, 2.0, 2.0 },
        { inf, inf, limit, limit, limit, limit * 0.93 },
        { 1.0e9f, 1.0e9f, limit, limit, limit, limit * 0.93 },
        { -inf, -inf, 8.0, 8.568, 2.0, 2.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.ms1 << " ms, " << c.ms2 << " ms");
        b.setDelays (c.ms1, c.ms2);
        EXPECT_NEAR (b.getDelayA (0), c.a0, 1e-3);
        EXPECT_NEAR (b.getDelayA (1), c.a1, 1e-3);
        EXPECT_NEAR (b.getDelayB (0), c.b0, 1e-3);
        EXPECT_NEAR (b.getDelayB (1), c.b1, 1e-3);
    }
}

TEST (Breakup, EchoesComeAfterDelayAAndFeedAcrossTheChannelsOrIntoThemselvesInMono)
{
    // Amount 0.12: feedback on, wow and saturation still off, so delay B is silent and the
    // echoes of an impulse show delay A alone.
    struct Case { int channels; int channel; int firstEcho; int secondEcho; };
    const Case cases[] = {
        { 2, 0, 1200, 2485 }, // 2485 = 1285 (the other channel's first echo) + 1200
        { 2, 1, 1285, 2485 },
        { 1, 0, 1200, 2400 }, // its own echo fed back
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, channel " << c.channel);
        auto b = settledAt (0.12f, c.channels);
        juce::AudioBuffer<float> out (c.channels, 4000);
        out.clear();
        for (int ch = 0; ch < c.channels; ++ch)
            out.setSample (ch, 0, 1.0f);
        runFrames (b, out, 0, out.getNumSamples());
        const int first = firstAbove (out, c.channel, 1, 1.0e-6f);
        EXPECT_EQ (first, c.firstEcho);
        EXPECT_EQ (firstAbove (out, c.channel, first + 100, 1.0e-6f), c.secondEcho);
    }
}

TEST (Breakup, AStageThatHasRunStartsAgainFromEmptyDelayLines)
{
    // Block 100 ends the 80 ms ramp inside a block (the stage clears itself on its first frame at
    // 0); block 64 ends it on a block edge (the settle check in beginBlock clears it).
    for (int block : { 100, 64 })
    {
        SCOPED_TRACE (block);
        Breakup b;
        b.prepare (fs, 2);
        auto audio = makeNoise (2, 96000, 0.9f, 5);
        const int loudEnd = 24000, offEnd = 48000;
        audio.clear (loudEnd, audio.getNumSamples() - loudEnd);
        auto amountAt = [&] (int i) { return i < loudEnd ? 1.0f : (i < offEnd ? 0.0f : 1.0f); };
        runInBlocks (b, audio, 0, audio.getNumSamples(), block, [&] (int i)
        {
            const bool runs = b.beginBlock (amountAt (i));
            if (i >= loudEnd + rampFrames + block && i < offEnd)
            {
                EXPECT_FALSE (runs);
                EXPECT_FALSE (b.hasRunSinceReset()); // cleared once, then left alone
            }
            return runs;
        });
        // The echoes of the loud part would still be sounding without the clear.
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = offEnd; i < audio.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (audio.getSample (ch, i)));
        EXPECT_EQ (worst, 0.0f);
    }
}

TEST (Breakup, FromCleanToSaturatedTheLevelStaysMatchedAndOnlySaturationIsAsymmetric)
{
    // Level: steady noise, the last 4 of 8 s. At full amount the make-up restores the input
    // level and the gain adds 0.19 (+1.5 dB); on the way there the output never rises more
    // than about 3 dB. Shape: the feedback's tanh is odd, so even harmonics of a sine can only
    // come from the asymmetric saturation, which starts above amount 0.33.
    const double f = 500.0;
    struct Case { float amount; bool saturates; };
    const Case cases[] = { { 0.05f, false }, { 0.2f, false }, { 0.3f, false }, { 0.5f, true }, { 0.75f, true }, { 1.0f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.amount);
        const auto run = [&] (const juce::AudioBuffer<float>& input)
        {
            Breakup b;
            b.prepare (fs, 2);
            auto out = input;
            runInBlocks (b, out, 0, out.getNumSamples(), 256, [&] (int) { return b.beginBlock (c.amount); });
            return out;
        };
        const auto noise = makeNoise (2, 48000 * 8, 0.5f, 5);
        const auto sine = makeSine (2, 48000 * 3, f, fs, 0.5f);
        const auto noiseOut = run (noise), sineOut = run (sine);
        for (int ch = 0; ch < 2; ++ch)
        {
            const double ratio = rms (noiseOut, ch, 192000, 192000) / rms (noise, ch, 192000, 192000);
            if (c.amount == 1.0f)
            {
                EXPECT_NEAR (ratio, 1.19, 0.02);
            }
            EXPECT_GT (ratio, 0.99);
            EXPECT_LT (ratio, 1.45);

            const double fundamental = toneAmplitude (sineOut, ch, 96000, 48000, f, fs);
            const double second = dB (toneAmplitude (sineOut, ch, 96000, 48000, 2.0 * f, fs) / fundamental);
            if (c.saturates)
            {
                EXPECT_GT (second, -60.0);
            }
            else
            {
                EXPECT_LT (second, -120.0);
            }
        }
    }
}
