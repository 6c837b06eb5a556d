#include "engine/OctaveBlend.h"
#include "support/Signals.h"
#include "support/StageMeasure.h"

#include <gtest/gtest.h>

using vesk::OctaveBlend;
using namespace vesk::test;

namespace
{
constexpr double fs = 48000.0;
constexpr int settleFrames = 2400; // the 50 ms amount ramp

juce::AudioBuffer<float> blend (const juce::AudioBuffer<float>& input, float pitch)
{
    OctaveBlend o;
    o.prepare (fs, input.getNumChannels());
    auto out = input;
    runInBlocks (o, out, 0, out.getNumSamples(), 128, [&] (int) { return o.beginBlock (pitch); });
    return out;
}
} // namespace

TEST (OctaveBlend, ZeroPitchLeavesFramesUntouched)
{
    OctaveBlend o;
    o.prepare (fs, 2);
    EXPECT_EQ (o.getWindow(), 2880);
    EXPECT_EQ (o.getRingLength(), 5768);
    EXPECT_FALSE (o.beginBlock (0.0f));
    const auto input = makeNoise (2, 4096, 0.8f, 9);
    auto out = input;
    runFrames (o, out, 0, out.getNumSamples());
    EXPECT_EQ (maxAbsDifference (input, out), 0.0f);
}

TEST (OctaveBlend, BlendsDryAndShiftedAtEqualPower)
{
    // The shifted path does not depend on |pitch|, so a full-pitch run is the shifted signal
    // itself and every blend must be cos (|b| pi/2) dry + sin (|b| pi/2) of it.
    const auto input = makeNoise (2, 24000, 0.7f, 21);
    const auto up = blend (input, 1.0f), down = blend (input, -1.0f);
    for (float pitch : { 0.25f, 0.5f, 0.8f, -0.3f, -0.5f, -0.9f })
    {
        SCOPED_TRACE (pitch);
        const auto out = blend (input, pitch);
        const auto& shifted = pitch > 0.0f ? up : down;
        const double angle = std::abs (pitch) * juce::MathConstants<double>::halfPi;
        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = settleFrames; i < input.getNumSamples(); ++i)
            {
                const double expected = std::cos (angle) * input.getSample (ch, i) + std::sin (angle) * shifted.getSample (ch, i);
                worst = std::max (worst, std::abs (out.getSample (ch, i) - expected));
            }
        EXPECT_LT (worst, 1.0e-5);
    }
}

TEST (OctaveBlend, ShiftsASineAnOctaveUpOrDown)
{
    // The two heads sit half a window (30 ms) apart. Where that is a whole number of input
    // cycles (300 Hz, 1000 Hz) they add in phase and the output is one clean line; elsewhere
    // (440 Hz) the octave is spread over the window's sidebands, 16.7 Hz (up) or 8.3 Hz (down)
    // apart, and only the band is checked.
    struct Case { float pitch; double inHz; double outHz; bool oneLine; };
    const Case cases[] = {
        { 1.0f, 300.0, 600.0, true }, { -1.0f, 300.0, 150.0, true }, { 1.0f, 1000.0, 2000.0, true },
        { -1.0f, 1000.0, 500.0, true }, { 1.0f, 440.0, 880.0, false }, { -1.0f, 440.0, 220.0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.pitch << " " << c.inHz);
        const auto out = blend (makeSine (1, 60000, c.inHz, fs, 0.5f), c.pitch);
        const int start = 12000;
        if (c.oneLine)
        {
            EXPECT_NEAR (dominantFrequency (out, 0, start, fs, 50.0, 4000.0), c.outHz, 0.5);
        }
        // Full pitch leaves no dry signal: the input's band is empty.
        const double shifted = bandPower (out, 0, start, fs, c.outHz - 40.0, c.outHz + 40.0);
        const double dry = bandPower (out, 0, start, fs, c.inHz - 40.0, c.inHz + 40.0);
        EXPECT_LT (10.0 * std::log10 (dry / shifted), -50.0);
    }
}

TEST (OctaveBlend, RingIsClearedOnceAfterThePitchReturnsToZero)
{
    OctaveBlend o;
    o.prepare (fs, 2);
    auto audio = makeNoise (2, 48000, 0.9f, 4);
    const int loudEnd = 12000, offEnd = 24000;
    audio.clear (loudEnd, audio.getNumSamples() - loudEnd);
    runInBlocks (o, audio, 0, audio.getNumSamples(), 64, [&] (int i)
    {
        const bool runs = o.beginBlock (i < loudEnd || i >= offEnd ? -0.7f : 0.0f);
        if (i >= loudEnd + settleFrames + 64 && i < offEnd)
        {
            EXPECT_FALSE (runs);
            EXPECT_FALSE (o.hasRunSinceReset());
        }
        return runs;
    });
    // Back on with silence in: nothing of the loud part comes out of the heads.
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = offEnd; i < audio.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (audio.getSample (ch, i)));
    EXPECT_EQ (worst, 0.0f);
}
