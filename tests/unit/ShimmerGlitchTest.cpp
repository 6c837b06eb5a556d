#include "engine/ShimmerGlitch.h"
#include "support/Signals.h"
#include "support/StageMeasure.h"

#include <gtest/gtest.h>
#include <vector>

using vesk::BiquadCoeffs;
using vesk::ShimmerGlitch;
using namespace vesk::test;

namespace
{
constexpr double fs = 48000.0;

struct Slice
{
    int start = 0;  // frame after which the stutter is active
    int end = 0;    // frame after which it is over
    int length = 0;
    bool half = false;
};

/** Drives the stage frame by frame as the engine would (beginBlock per block of `block`
    frames), recording every slice. inputs (blockStart) gives the block's inputs. */
template <typename InputsAt>
std::vector<Slice> runAndRecord (ShimmerGlitch& s, juce::AudioBuffer<float>& audio, int block, InputsAt&& inputsAt)
{
    std::vector<Slice> slices;
    const int channels = audio.getNumChannels();
    bool active = false;
    for (int blockStart = 0; blockStart < audio.getNumSamples(); blockStart += block)
    {
        if (! s.beginBlock (inputsAt (blockStart)))
            continue;
        for (int i = blockStart; i < std::min (audio.getNumSamples(), blockStart + block); ++i)
        {
            float frame[2] {};
            for (int c = 0; c < channels; ++c)
                frame[c] = audio.getSample (c, i);
            s.processFrame (frame, channels);
            for (int c = 0; c < channels; ++c)
                audio.setSample (c, i, frame[c]);
            if (s.isStutterActive() && ! active)
                slices.push_back ({ i, -1, s.getSliceLength(), s.isHalfSlice() });
            if (! s.isStutterActive() && active)
                slices.back().end = i;
            active = s.isStutterActive();
        }
    }
    return slices;
}

/** Every sample tells its own index: 0, 1e-5, 2e-5, ... on channel 0, negated on channel 1. */
juce::AudioBuffer<float> indexRamp (int samples)
{
    juce::AudioBuffer<float> b (2, samples);
    for (int i = 0; i < samples; ++i)
    {
        b.setSample (0, i, (float) (i % 100000) * 1.0e-5f);
        b.setSample (1, i, -b.getSample (0, i));
    }
    return b;
}
} // namespace

TEST (ShimmerGlitch, ResonancesComeFromTheNotesTheirFifthsAndOctaves)
{
    ShimmerGlitch s;
    s.prepare (fs, 2);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<double> defaults { 110.0, 165.0, 220.0, 330.0, 440.0 };
    struct Case { std::vector<float> notes; std::vector<double> expected; };
    const Case cases[] = {
        { { 100.0f, 150.0f }, { 100.0, 150.0, 225.0, 200.0, 300.0 } }, // 100 x 1.5 is within 3 % of 150
        { { 10.0f, 15.0f }, defaults },              // even doubled, below 40 Hz
        { { 30.0f }, { 45.0, 60.0 } },               // a low note still gives its fifth and octave
        { { 25000.0f }, defaults },           // above 0.42 fs
        { { nan, inf, -100.0f }, defaults },
        { {}, defaults },
        { { 50.0f, 70.0f, 90.0f, 130.0f, 170.0f, 190.0f, 230.0f, 270.0f, 310.0f },
          { 50.0, 70.0, 90.0, 130.0, 170.0, 190.0, 230.0, 270.0 } }, // at most eight
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.notes.size() << " notes, first " << (c.notes.empty() ? 0.0f : c.notes[0]));
        s.setResonances (c.notes.data(), (int) c.notes.size());
        ASSERT_EQ (s.getResonanceCount(), (int) c.expected.size());
        for (int i = 0; i < s.getResonanceCount(); ++i)
        {
            EXPECT_DOUBLE_EQ (s.getResonanceFrequency (i), c.expected[(size_t) i]);
            const auto want = BiquadCoeffs::makeBandPass (c.expected[(size_t) i], 30.0 + 15.0 * (i % 3), fs);
            EXPECT_DOUBLE_EQ (s.getResonanceCoeffs (i).b0, want.b0);
            EXPECT_DOUBLE_EQ (s.getResonanceCoeffs (i).a1, want.a1);
            EXPECT_DOUBLE_EQ (s.getResonanceCoeffs (i).a2, want.a2);
        }
    }
    s.setResonances (nullptr, 3);
    EXPECT_EQ (s.getResonanceCount(), 5);
}

TEST (ShimmerGlitch, IdleStageLeavesFramesUntouched)
{
    ShimmerGlitch s;
    s.prepare (fs, 2);
    EXPECT_FALSE (s.beginBlock ({}));
    const auto input = makeNoise (2, 4096, 0.8f, 2);
    auto out = input;
    runFrames (s, out, 0, out.getNumSamples()); // called anyway: both halves are off
    EXPECT_EQ (maxAbsDifference (input, out), 0.0f);
}

TEST (ShimmerGlitch, FreeGlitchSlicesFollowTheSeededDraws)
{
    ShimmerGlitch s;
    s.prepare (fs, 2);
    auto audio = indexRamp (48000 * 14);
    const auto input = audio;
    ShimmerGlitch::Inputs in;
    in.glitch = true; // glitchAmount 0.25: M = 2, m = 1.275
    const auto slices = runAndRecord (s, audio, 512, [&] (int) { return in; });

    // The same draws, in the stated order, from the stated seed.
    juce::Random r (0x5645534B);
    const int lengths[5] = { 2160, 2880, 4320, 6000, 8640 };
    int start = 14399; // 0.3 s after the gate opened
    ASSERT_GE (slices.size(), 5u);
    for (size_t k = 0; k < 5; ++k)
    {
        SCOPED_TRACE (k);
        const int length = lengths[r.nextInt (5)];
        const int plays = 2 + r.nextInt (4);
        const bool half = 0.25 + 0.35 * 0.25 > std::min ((double) r.nextFloat(), 0.9999999);
        const int gap = (int) ((1.1 * std::min ((double) r.nextFloat(), 0.9999999) + 0.25) * 1.275 * fs);
        EXPECT_EQ (slices[k].start, start);
        EXPECT_EQ (slices[k].length, length);
        EXPECT_EQ (slices[k].half, half);
        EXPECT_EQ (slices[k].end, start + length * plays);

        // Between the 3 ms fades (and before a half slice stops) the output is the slice alone:
        // the input from `length` samples back, then from two lengths back.
        for (int pass = 1; pass <= 2; ++pass)
            for (int p = 150; p < length / 2; p += 7)
            {
                const int t = start + 1 + (pass - 1) * length + p;
                ASSERT_EQ (audio.getSample (0, t), input.getSample (0, t - pass * length - 1)) << pass << " " << p;
                ASSERT_EQ (audio.getSample (1, t), input.getSample (1, t - pass * length - 1)) << pass << " " << p;
            }
        start = slices[k].end + gap;
    }
}

TEST (ShimmerGlitch, SyncedSlicesLockToTheSixteenthNoteGrid)
{
    // At 125 bpm a sixteenth is 5760 samples: every fourth one falls on the start of a
    // 512-sample block, where the host's position takes over from the stage's own count.
    struct Case { double bpm; double ppq0; int block; int lengths[3]; };
    const Case cases[] = {
        { 120.0, 7.1, 480, { 3000, 6000, 12000 } },
        { 125.0, 0.0, 512, { 2880, 5760, 11520 } },
        { 90.0, 3.3, 441, { 4000, 8000, 16000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm);
        ShimmerGlitch s;
        s.prepare (fs, 2);
        auto audio = makeNoise (2, 48000 * 40, 0.5f, 8);
        const double perSample = c.bpm / 60.0 / fs;
        const int sixteenth = (int) std::lround (15.0 / c.bpm * fs);
        ShimmerGlitch::Inputs in;
        in.glitch = true;
        in.glitchAmount = 1.0f; // gaps of 1 to 5 sixteenths
        in.glitchSync = true;
        in.hostPlaying = true;
        in.bpm = c.bpm;
        const auto slices = runAndRecord (s, audio, c.block, [&] (int blockStart)
        {
            in.ppqPosition = c.ppq0 + blockStart * perSample;
            return in;
        });
        ASSERT_GE (slices.size(), 10u);
        for (size_t k = 0; k < slices.size(); ++k)
        {
            SCOPED_TRACE (k);
            const auto& sl = slices[k];
            // The frame that carries the position over a sixteenth boundary.
            const double sixteenths = 4.0 * (c.ppq0 + (sl.start + 1) * perSample);
            EXPECT_LT (sixteenths - std::floor (sixteenths), 4.0 * perSample + 1e-9) << "not on a sixteenth";
            EXPECT_TRUE (sl.length == c.lengths[0] || sl.length == c.lengths[1] || sl.length == c.lengths[2]) << sl.length;
            if (k + 1 < slices.size())
            {
                // 1 to 5 sixteenths of wait, then up to the next sixteenth.
                const int gap = slices[k + 1].start - sl.end;
                EXPECT_GE (gap, sixteenth);
                EXPECT_LE (gap, 6 * sixteenth);
            }
        }
    }
}

TEST (ShimmerGlitch, ShimmerAddsTheOctaveAndFromFortyPercentTheFifthAndOctaveDown)
{
    // Bands of +-40 Hz: the grain windows spread each line over sidebands 11 Hz apart.
    const double f = 500.0;
    struct Case { float amount; bool subLayer; };
    const Case cases[] = { { 0.3f, false }, { 0.7f, true }, { 1.0f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.amount);
        ShimmerGlitch s;
        s.prepare (fs, 2);
        auto audio = makeSine (2, 48000 * 3, f, fs, 0.3f);
        ShimmerGlitch::Inputs in;
        in.singAmount = c.amount;
        runInBlocks (s, audio, 0, audio.getNumSamples(), 256, [&] (int) { return s.beginBlock (in); });
        EXPECT_LE (audio.getMagnitude (0, audio.getNumSamples()), 1.0f);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto level = [&] (double hz)
            {
                const double base = bandPower (audio, ch, 96000, fs, f - 40.0, f + 40.0);
                return 10.0 * std::log10 (bandPower (audio, ch, 96000, fs, hz - 40.0, hz + 40.0) / base);
            };
            EXPECT_GT (level (2.0 * f), -10.0);
            if (c.subLayer)
            {
                EXPECT_GT (level (1.5 * f), -15.0);
                EXPECT_GT (level (0.5 * f), -15.0);
            }
            else
            {
                EXPECT_LT (level (1.5 * f), -45.0);
                EXPECT_LT (level (0.5 * f), -45.0);
            }
        }
    }
}

TEST (ShimmerGlitch, BecomingActiveAgainPlaysNothingFromBeforeThePause)
{
    struct Case { const char* label; float sing; bool glitch; };
    const Case cases[] = { { "shimmer", 1.0f, false }, { "glitch", 0.0f, true }, { "both", 0.7f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ShimmerGlitch s;
        s.prepare (fs, 2);
        const int loudEnd = 96000, pauseEnd = 192000;
        auto audio = makeNoise (2, 288000, 0.9f, 6);
        audio.clear (pauseEnd, audio.getNumSamples() - pauseEnd); // the stage winds down on loud input
        bool wasIdle = false;
        runInBlocks (s, audio, 0, audio.getNumSamples(), 256, [&] (int i)
        {
            ShimmerGlitch::Inputs in;
            if (i < loudEnd || i >= pauseEnd)
            {
                in.singAmount = c.sing;
                in.glitch = c.glitch;
                in.glitchAmount = 1.0f;
            }
            const bool runs = s.beginBlock (in);
            wasIdle = wasIdle || (i < pauseEnd && ! runs);
            return runs;
        });
        ASSERT_TRUE (wasIdle) << "the stage never went idle";
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = pauseEnd; i < audio.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (audio.getSample (ch, i)));
        EXPECT_EQ (worst, 0.0f);
    }
}
