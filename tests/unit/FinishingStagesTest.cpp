// The finishing stages after the space engine: smooth, tape band limit, mud, auto EQ (spectral
// smoother), width and output gain. Measured on signals; 48 kHz unless a case says otherwise.
#include "engine/AutoEq.h"
#include "engine/FinishEq.h"
#include "engine/MudStage.h"
#include "engine/OutputGain.h"
#include "engine/SmoothStage.h"
#include "engine/WidthStage.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"
#include "support/StageMeasure.h"

#include <gtest/gtest.h>
#include <cstring>
#include <functional>

using namespace vesk;
using namespace vesk::test;

namespace
{
// Round numbers follow from this rate: a 50 ms ramp is 2400 samples, a 30 ms glide 1440, and with
// a 2048-sample frame the bins lie 23.4375 Hz apart, which puts 3000 Hz exactly on bin 128.
constexpr double fs = 48000.0;

/** Runs a stage's process (buffer, value) over a buffer in sub-blocks, as the block processing does. */
template <typename Stage>
void runStage (Stage& stage, juce::AudioBuffer<float>& audio, float value, int block = 512, int start = 0, int length = -1)
{
    // A negative length runs from `start` to the end of the buffer. A given length is cut off at
    // the buffer's end, so a caller stepping in fixed blocks may ask for more than is left.
    const int end = length < 0 ? audio.getNumSamples() : std::min (start + length, audio.getNumSamples());
    for (int s = start; s < end; s += block)
    {
        // The view refers to the samples of `audio` instead of copying them, so the stage works in
        // place. The last view may be shorter: 24000 samples in blocks of 512 give 46 full blocks
        // and one of 448.
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), s, std::min (block, end - s));
        stage.process (view, value);
    }
}

// The counterpart of runStage for the smoother, which is fed through pushSamples. The stage keeps
// its history between calls, so a test can go on with the same signal by passing the next `start`,
// possibly with another amount.
void runSmoother (SpectralSmoother& stage, juce::AudioBuffer<float>& audio, float amount, int block = 512, int start = 0, int length = -1)
{
    const int end = length < 0 ? audio.getNumSamples() : std::min (start + length, audio.getNumSamples());
    for (int s = start; s < end; s += block)
    {
        // Again a view in place: the delayed output overwrites the input, so a test that compares
        // the two has to keep its own copy of the input.
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), s, std::min (block, end - s));
        stage.pushSamples (view, amount);
    }
}

// Compares the bytes, not the values, so even 0.0 against -0.0 counts as a difference. Channels
// and length come from `a`; `b` must have at least as many of both.
bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

/** Largest |out[i] - in[i - delay]| from sample `from` on (zeros before the input starts). */
float delayedDifference (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int delay, int from = 0)
{
    float worst = 0.0f;
    // For i < delay the expected output is zero, so an output that arrives too early is caught as
    // well as one with wrong values. `out` may be at most `delay` samples longer than `in`, or the
    // read would pass the end of `in`.
    for (int c = 0; c < in.getNumChannels(); ++c)
        for (int i = from; i < out.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (out.getSample (c, i) - (i < delay ? 0.0f : in.getSample (c, i - delay))));
    return worst;
}

// A buffer holding one value throughout. With it a gain can be read straight off any output
// sample.
juce::AudioBuffer<float> constant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
    return b;
}
} // namespace

//==============================================================================
TEST (FinishingStages, NeutralSettingsLeaveTheAudioBitIdentical)
{
    // The stages share no base type, so each case wraps its own stage in a function. The stage is
    // created inside it, and no state passes from one case to the next.
    struct Case { const char* label; std::function<void (juce::AudioBuffer<float>&)> run; };
    // Neutral is 0 for the amounts and the output level in dB, but 1 for the width. The tape stage
    // must also stay off for a negative amount and for 0.0004; the glide test below expects 0.0006
    // to switch it on.
    const Case cases[] = {
        { "smooth 0", [] (auto& b) { SmoothState s; s.prepare (fs); runStage (s, b, 0.0f); } },
        { "tape 0", [] (auto& b) { FinishEq s; s.prepare (fs, 2); runStage (s, b, 0.0f); } },
        { "tape 0.0004", [] (auto& b) { FinishEq s; s.prepare (fs, 2); runStage (s, b, 0.0004f); } },
        { "tape negative", [] (auto& b) { FinishEq s; s.prepare (fs, 2); runStage (s, b, -0.5f); } },
        { "mud 0", [] (auto& b) { MudState s; s.prepare (fs); runStage (s, b, 0.0f); } },
        { "width 1", [] (auto& b) { WidthStage s; s.prepare (fs); runStage (s, b, 1.0f); } },
        { "output 0 dB", [] (auto& b) { OutputGain s; s.prepare (fs, 0.0f); runStage (s, b, 0.0f); } },
    };
    const auto input = makeNoise (2, 24000, 0.7f, 31);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A fresh copy for each case, since the stages write in place and `input` is the reference
        // for the comparison.
        auto audio = input;
        c.run (audio);
        EXPECT_TRUE (bitIdentical (audio, input));
    }
}

TEST (FinishingStages, ProcessingAndSwitchingNeverAllocate)
{
    SmoothState smooth;
    FinishEq tape;
    MudState mud;
    SpectralSmoother autoEq;
    WidthStage width;
    OutputGain output;
    smooth.prepare (fs);
    tape.prepare (fs, 2);
    mud.prepare (fs);
    autoEq.prepare (fs, 2);
    width.prepare (fs);
    output.prepare (fs, 0.0f);
    // Everything that may allocate, the prepare calls and this buffer included, has to come before
    // the counter starts.
    auto audio = makeNoise (2, 48000, 0.5f, 2);
    ScopedAllocationCounter counter;
    // Full, off, then on again, so both directions of switching are counted along with the steady
    // processing.
    for (float amount : { 1.0f, 0.0f, 0.6f })
    {
        // Blocks of 100 do not divide the smoother's 2048-sample frame, so its frames fill up in
        // the middle of a block too.
        runStage (smooth, audio, amount, 100);
        runStage (tape, audio, amount, 100);
        runStage (mud, audio, amount, 100);
        runSmoother (autoEq, audio, amount, 100);
        // The amount is mapped to each stage's own range: widths of 2, 0 and 1.2 here, and levels
        // of -6, 0 and -3.6 dB for the output gain.
        runStage (width, audio, 2.0f * amount, 100);
        runStage (output, audio, -6.0f * amount, 100);
    }
    EXPECT_EQ (counter.getCount(), 0u);
}

//==============================================================================
TEST (SmoothStage, ConstantInputSettlesThroughTheTapsAndTheLift)
{
    // At DC the followers agree (no transient), the tone sections pass 1 and the taps add their
    // weights' sum 0.07 times J: 0.1 x (1 + 0.07 J) x (1 + 0.25 J).
    struct Case { float amount; double expected; };
    // For J = 1: 0.1 x 1.07 x 1.25 = 0.13375. For J = 0.5: 0.1 x 1.035 x 1.125 = 0.1164375.
    const Case cases[] = { { 1.0f, 0.13375 }, { 0.5f, 0.1 * 1.035 * 1.125 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.amount);
        SmoothState stage;
        stage.prepare (fs);
        // One second is far longer than the longest tap (1099 samples at this rate), so by the
        // last sample every tap reads the constant and the followers have settled.
        auto audio = constant (2, 48000, 0.1f);
        runStage (stage, audio, c.amount);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (audio.getSample (ch, 47999), c.expected, 1.0e-5);
            EXPECT_NEAR (stage.getTransientGain (ch), 1.0, 1.0e-6);
        }
    }
}

TEST (SmoothStage, DelayLinesAndTapsFollowTheRate)
{
    // Each tap shows in the impulse response at its offset, scaled by its weight relative to the
    // direct sound (the tone sections shape every copy alike).
    struct Case { double rate; int length; int taps[4]; };
    // The offsets keep their time, not their sample count: tap 0 is 340 / 48000 = 7.08 ms and 681
    // / 96000 = 7.09 ms. In these rows the line is 25 ms rounded up plus two samples, as in 1102.5
    // -> 1103 + 2 = 1105 at 44.1 kHz.
    const Case cases[] = {
        { 48000.0, 1202, { 340, 542, 801, 1099 } },
        { 44100.0, 1105, { 313, 498, 736, 1009 } },
        { 96000.0, 2402, { 681, 1084, 1603, 2198 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        SmoothState stage;
        stage.prepare (c.rate);
        EXPECT_EQ (stage.getDelayLength(), c.length);

        // A tenth of a second of silence before the impulse lets the amount reach 1; during its
        // ramp the copies would be weighted by different amounts and their ratios would not be the
        // plain tap weights.
        const int settle = (int) (0.1 * c.rate);
        // The tail of one delay line length holds the last copy in full: at 48 kHz it needs 1099 +
        // 12 samples of the 1202.
        juce::AudioBuffer<float> audio (1, settle + c.length);
        audio.clear();
        audio.setSample (0, settle, 1.0f);
        runStage (stage, audio, 1.0f);
        // The low-pass spreads each copy over a few samples: compare short sums.
        const auto copyAt = [&] (int offset)
        {
            double sum = 0.0;
            for (int j = 0; j < 12; ++j)
                sum += audio.getSample (0, settle + offset + j);
            return sum;
        };
        const double direct = copyAt (0);
        // The direct sound is the divisor of every ratio below, so the case stops here if it is
        // missing.
        ASSERT_GT (std::abs (direct), 0.5);
        for (int t = 0; t < SmoothState::numTaps; ++t)
        {
            EXPECT_EQ (stage.getTapOffset (t), c.taps[t]);
            EXPECT_NEAR (copyAt (c.taps[t]) / direct, SmoothState::tapWeights[t], 0.01) << "tap " << t;
            // The 12 samples just before a tap must be empty, 328 to 339 for tap 0 at 48 kHz.
            // Together with the sum at the tap this pins the copy to its offset; one arriving
            // early would show here.
            EXPECT_NEAR (copyAt (c.taps[t] - 12) / direct, 0.0, 0.01) << "before tap " << t;
        }
    }
}

TEST (SmoothStage, SharpAttackDipsTheGainAndRecovers)
{
    SmoothState stage;
    stage.prepare (fs);
    juce::AudioBuffer<float> quiet (1, 9600);
    quiet.clear();
    runStage (stage, quiet, 1.0f); // let the amount reach 1
    // A step from silence to 0.5 that then holds for a second: the start is the sharpest attack
    // possible, the rest gives the gain time to recover.
    auto burst = constant (1, 48000, 0.5f);
    double lowest = 1.0;
    int lowestAt = 0;
    // Sub-blocks of 16 samples, because the gain can only be read between process calls; this
    // samples it every third of a millisecond. 48000 is a multiple of 16, so no view passes the
    // end.
    for (int i = 0; i < burst.getNumSamples(); i += 16)
    {
        juce::AudioBuffer<float> view (burst.getArrayOfWritePointers(), 1, i, 16);
        stage.process (view, 1.0f);
        // Both assignments belong to the `if`, joined by the comma. The strict comparison keeps
        // the first sub-block that reaches the minimum, and `lowestAt` is that sub-block's first
        // sample.
        if (stage.getTransientGain (0) < lowest)
            lowest = stage.getTransientGain (0), lowestAt = i;
    }
    EXPECT_LT (lowest, OutputGain::gainFromDb (-6.0f));   // a real dip...
    EXPECT_GE (lowest, OutputGain::gainFromDb (-10.0f));  // ...of at most 10 dB
    // 0.005 x 48000 = 240, so the lowest gain has to fall within the first 15 sub-blocks.
    EXPECT_LT (lowestAt, (int) (0.005 * fs));             // early in the attack
    EXPECT_NEAR (stage.getTransientGain (0), 1.0, 1.0e-3); // recovered within the second
}

//==============================================================================
TEST (TapeBandLimit, FullAmountGainsAtAndAroundTheCutOffs)
{
    // A Cookbook section passes exactly its Q at its own frequency: 0.8 x 1.3066 (+0.385 dB) at
    // 80 Hz and 9 kHz, the other side's sections being far away.
    const double atCutOffDb = dB (0.8 * 1.3065629648763766);
    struct Case { double freqHz; double lowDb, highDb; };
    // At the two cut-offs the gain is known exactly, hence the 0.02 dB margins. Well outside the
    // band only a minimum loss is asked for, and the bound of -80 dB fails an output that is
    // simply silent.
    const Case cases[] = {
        { 20.0, -80.0, -45.0 },
        { 80.0, atCutOffDb - 0.02, atCutOffDb + 0.02 },
        { 1000.0, -0.05, 0.2 },
        { 9000.0, atCutOffDb - 0.02, atCutOffDb + 0.02 },
        { 18000.0, -80.0, -40.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.freqHz);
        FinishEq stage;
        stage.prepare (fs, 2);
        auto audio = makeSine (2, 96000, c.freqHz, fs, 0.5f);
        runStage (stage, audio, 1.0f);
        // The measurement starts after one second, when the 30 ms glide and the filters' onset are
        // over. Its window of 48000 samples holds a whole number of cycles of each test frequency.
        // Channel 1 is measured, so filtering only the first channel would fail.
        const double gainDb = dB (toneAmplitude (audio, 1, 48000, 48000, c.freqHz, fs) / 0.5);
        EXPECT_GE (gainDb, c.lowDb);
        EXPECT_LE (gainDb, c.highDb);
    }
    // The ends of the glide law used in the next test: 20 x 4^1 = 80 Hz and 20000 x 0.45^1 = 9000
    // Hz.
    EXPECT_NEAR (FinishEq::bandFor (1.0f, fs).highPassHz, 80.0, 1e-9);
    EXPECT_NEAR (FinishEq::bandFor (1.0f, fs).lowPassHz, 9000.0, 1e-9);
}

TEST (TapeBandLimit, BandGlidesOverThirtyMillisecondsAndSwitchesOnFromRest)
{
    struct Case { float amount; double rate; double highPassHz, lowPassHz; };
    // The cut-offs follow 20 x 4^a and 20000 x 0.45^a, so a = 0.5 gives 40 Hz and about 13416 Hz.
    // At 44.1 kHz the low-pass is held to 0.45 x 44100 = 19845 Hz, below the 19992 Hz or so the
    // law would give. An amount of 3 counts as 1.
    const Case cases[] = {
        { 0.0006f, 48000.0, 20.0 * std::pow (4.0, 0.0006), 20000.0 * std::pow (0.45, 0.0006) },
        { 0.5f, 48000.0, 40.0, 20000.0 * std::sqrt (0.45) },
        { 0.0006f, 44100.0, 20.0 * std::pow (4.0, 0.0006), 19845.0 },
        { 3.0f, 48000.0, 80.0, 9000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.amount) + " at " + juce::String (c.rate));
        FinishEq stage;
        stage.prepare (c.rate, 2);
        // 1440 samples at 48 kHz, 1323 at 44.1 kHz. The run is split 64 samples before this point,
        // so one check falls inside the glide and the next after it.
        const int ramp = (int) (0.03 * c.rate);
        auto audio = makeNoise (2, ramp + 64, 0.5f, 4);
        runStage (stage, audio, c.amount, 64, 0, ramp - 64);
        EXPECT_TRUE (stage.isOn());
        EXPECT_GT (std::abs (stage.getHighPassHz() - c.highPassHz), 1.0e-6); // still gliding
        // Continues where the first run stopped and ends 64 samples past the ramp, at the end of
        // the buffer. The cut-offs must then have landed on their targets, not merely be near
        // them.
        runStage (stage, audio, c.amount, 64, ramp - 64, 128);
        EXPECT_NEAR (stage.getHighPassHz(), c.highPassHz, 1e-9);
        EXPECT_NEAR (stage.getLowPassHz(), c.lowPassHz, 1e-6);
    }

    // Off, then on again: the filters start from rest, as a fresh stage does.
    FinishEq used, fresh;
    used.prepare (fs, 2);
    fresh.prepare (fs, 2);
    auto loud = makeNoise (2, 4800, 0.9f, 5);
    // Loud noise fills the filters' state, so that anything left over would be heard in the
    // comparison with the fresh stage.
    runStage (used, loud, 1.0f);
    juce::AudioBuffer<float> gap (2, 4800);
    gap.clear();
    runStage (used, gap, 0.0f);
    // The comparison means nothing unless the stage has really switched off. The 4800 samples of
    // gap are 100 ms, well past the 30 ms glide.
    ASSERT_FALSE (used.isOn());
    auto a = makeNoise (2, 4800, 0.5f, 6), b = a;
    runStage (used, a, 1.0f);
    runStage (fresh, b, 1.0f);
    EXPECT_TRUE (bitIdentical (a, b));

    // Prepared again (hosts prepare before each playback or bounce), whether settled or in the
    // middle of a glide: the amount and the filters start over exactly as a new stage's do.
    for (int before : { 4800, 480 })
    {
        SCOPED_TRACE (before);
        FinishEq again, first;
        again.prepare (fs, 2);
        // 4800 samples are 100 ms, long after the glide; 480 are 10 ms, a third of the way into
        // it.
        auto earlier = makeNoise (2, before, 0.5f, 8);
        runStage (again, earlier, 0.5f);
        again.prepare (fs, 2);
        first.prepare (fs, 2);
        auto x = makeNoise (2, 4800, 0.5f, 9), y = x;
        // Another amount than the 0.5 used before, so a glide that started from the old amount
        // would differ from the first one's.
        runStage (again, x, 0.7f);
        runStage (first, y, 0.7f);
        EXPECT_TRUE (bitIdentical (x, y));
    }
}

TEST (TapeBandLimit, ChannelsAreTheFewerOfBufferAndPrepared)
{
    FinishEq stage;
    // Prepared for one channel but given two: only channel 0 may be processed.
    stage.prepare (fs, 1);
    auto audio = makeNoise (2, 4800, 0.5f, 7);
    const auto input = audio;
    runStage (stage, audio, 1.0f);
    // Sample 4000 lies behind the 1440-sample glide. This shows the stage was running, without
    // which the untouched channel 1 would prove nothing.
    EXPECT_GT (std::abs (audio.getSample (0, 4000) - input.getSample (0, 4000)), 0.0f);
    EXPECT_EQ (std::memcmp (audio.getReadPointer (1), input.getReadPointer (1), sizeof (float) * 4800), 0);
}

//==============================================================================
TEST (MudStage, CutSettlesByHowMuchPowerSitsNear350Hz)
{
    // The cut goes from about -5 dB, when little of the power is near 350 Hz, to -9 dB when all of
    // it is, and scales with the amount: 0.5 x -9 = -4.5 dB.
    struct Case { const char* label; float amount; juce::AudioBuffer<float> signal; double cutDb; };
    const Case cases[] = {
        { "white noise, little near 350 Hz", 1.0f, makeNoise (2, 96000, 0.5f, 8), -5.0 },
        { "350 Hz sine, all of it", 1.0f, makeSine (2, 96000, 350.0, fs, 0.5f), -9.0 },
        { "350 Hz sine at half amount", 0.5f, makeSine (2, 96000, 350.0, fs, 0.5f), -4.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        MudState stage;
        stage.prepare (fs);
        auto audio = c.signal;
        runStage (stage, audio, c.amount);
        EXPECT_NEAR (stage.getCutDb(), c.cutDb, 0.05);
    }

    // The cut is heard: a 350 Hz sine comes out 9 dB down.
    MudState stage;
    stage.prepare (fs);
    auto audio = makeSine (2, 96000, 350.0, fs, 0.5f);
    runStage (stage, audio, 1.0f);
    EXPECT_NEAR (dB (toneAmplitude (audio, 0, 48000, 48000, 350.0, fs) / 0.5), -9.0, 0.05);
}

TEST (MudStage, ResetsOneSubBlockAfterComingToRestAtZero)
{
    MudState stage;
    stage.prepare (fs);
    auto audio = makeSine (2, 48000, 350.0, fs, 0.5f);
    runStage (stage, audio, 1.0f, 512, 0, 24000);
    // A deep cut must be in place first; otherwise the later zero could be reached without any
    // reset.
    ASSERT_LT (stage.getCutDb(), -8.0f);
    runStage (stage, audio, 0.0f, 512, 24000, 2560); // the 50 ms ramp down comes to rest
    // 2560 samples are five sub-blocks and the ramp is 2400 long, so it ends inside the fifth. The
    // stage still counts as active after that one and keeps its cut until the next sub-block
    // begins at rest.
    EXPECT_TRUE (stage.isActive());
    EXPECT_LT (stage.getCutDb(), 0.0f);
    runStage (stage, audio, 0.0f, 512, 26560, 512);
    EXPECT_FALSE (stage.isActive());
    // Exactly zero, which a cut that only decays would not reach in one sub-block.
    EXPECT_EQ (stage.getCutDb(), 0.0f);
}

//==============================================================================
TEST (WidthStage, SettingsFromMonoToWide)
{
    const auto noise = makeNoise (2, 9600, 0.5f, 9);
    auto leftOnly = makeSine (2, 9600, 1000.0, fs, 0.5f);
    leftOnly.clear (1, 0, 9600);
    auto mono = makeNoise (1, 9600, 0.5f, 10);
    // The `true` keeps the existing samples while the second channel is added; the noise would not
    // be guaranteed to survive without it. The copy then makes both channels equal, so the side
    // signal is zero.
    mono.setSize (2, 9600, true);
    mono.copyFrom (1, 0, mono, 0, 0, 9600);
    // The level compensation at width 2, about 0.7255.
    const double k2 = 1.0 / std::sqrt (1.9);

    using Check = std::function<void (const juce::AudioBuffer<float>& in, int i, float l, float r)>;
    // The input is held by pointer to avoid copies; the buffers above must outlive the table.
    struct Case { const char* label; float width; const juce::AudioBuffer<float>* input; Check check; };
    const Case cases[] = {
        { "0: both channels carry the mid", 0.0f, &noise, [] (auto& in, int i, float l, float r) {
              // Exact equality: with the side removed, both channels have to get the very same
              // value. The expected mid is computed in double and rounded to float once, so the
              // stage must round the same way.
              EXPECT_EQ (l, r);
              EXPECT_EQ (l, (float) (((double) in.getSample (0, i) + in.getSample (1, i)) / 2.0)); } },
        { "0.5 on the left only: 0.75 and 0.25", 0.5f, &leftOnly, [] (auto& in, int i, float l, float r) {
              // With R = 0, mid and side are both L / 2. Half the side gives L / 2 + L / 4 = 0.75
              // L on the left and L / 2 - L / 4 = 0.25 L on the right.
              EXPECT_EQ (l, (float) (0.75 * in.getSample (0, i)));
              EXPECT_EQ (r, (float) (0.25 * in.getSample (0, i))); } },
        { "2 on a centred signal: the compensation alone", 2.0f, &mono, [k2] (auto& in, int i, float l, float r) {
              EXPECT_NEAR (l, k2 * in.getSample (0, i), 1e-6);
              EXPECT_NEAR (r, k2 * in.getSample (1, i), 1e-6); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        WidthStage stage;
        stage.prepare (fs);
        auto audio = *c.input;
        runStage (stage, audio, c.width);
        for (int i = 2400; i < 9600; i += 7) // after the 50 ms ramp
            c.check (*c.input, i, audio.getSample (0, i), audio.getSample (1, i));
    }
}

TEST (WidthStage, WideningDoublesTheHighSideAndLeavesTheLowSide)
{
    struct Case { double freqHz; double expectedGain; double tolerance; };
    // At 5 kHz the expected gain is 2 x 0.7255 = 1.451. At 30 Hz the tolerance of 0.05 allows for
    // what the high-pass still lets through.
    const Case cases[] = {
        { 5000.0, 2.0 / std::sqrt (1.9), 0.01 }, // side above 120 Hz: 2 h = 2 S
        { 30.0, 0.0, 0.05 },                     // far below: the high-pass leaves nothing of it
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.freqHz);
        WidthStage stage;
        stage.prepare (fs);
        auto audio = makeSine (2, 96000, c.freqHz, fs, 0.5f);
        // The right channel becomes the inverted left, so the mid is zero and the output shows the
        // treatment of the side alone.
        juce::FloatVectorOperations::negate (audio.getWritePointer (1), audio.getReadPointer (1), 96000);
        runStage (stage, audio, 2.0f);
        EXPECT_NEAR (toneAmplitude (audio, 0, 48000, 48000, c.freqHz, fs) / 0.5, c.expectedGain, c.tolerance);
    }

    WidthStage stage; // a one-channel buffer is never touched
    stage.prepare (fs);
    auto single = makeNoise (1, 4800, 0.5f, 12);
    const auto before = single;
    runStage (stage, single, 0.0f);
    EXPECT_TRUE (bitIdentical (single, before));
}

//==============================================================================
TEST (OutputGain, GainsAndTheFiftyMillisecondRamp)
{
    // Gains are 10^(dB / 20), so 12 dB gives 3.98107. At -100 dB the result is taken as silence.
    struct Case { float db; float gain; };
    const Case cases[] = { { 12.0f, 3.98107f }, { -6.0f, 0.501187f }, { -100.0f, 0.0f }, { -24.0f, 0.0630957f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.db);
        OutputGain stage;
        stage.prepare (fs, c.db); // at rest at once: no fade after preparing
        // 512 samples are about 11 ms, shorter than the 50 ms ramp, so a fade after preparing
        // would still show in the first or the last sample.
        auto audio = constant (2, 512, 0.25f);
        runStage (stage, audio, c.db);
        EXPECT_NEAR (audio.getSample (0, 0), 0.25f * c.gain, 1e-6f);
        EXPECT_NEAR (audio.getSample (1, 511), 0.25f * c.gain, 1e-6f);
    }

    // 0 dB to -6 dB: a straight line over floor(0.05 fs) samples, then the target.
    OutputGain stage;
    stage.prepare (fs, 0.0f);
    auto audio = constant (2, 4800, 1.0f);
    // The ramp lasts 2400 / 64 = 37.5 sub-blocks: it has to carry on across calls and end in the
    // middle of one.
    runStage (stage, audio, -6.0f, 64);
    const float g = OutputGain::gainFromDb (-6.0f);
    // The first sample already takes one step, hence i + 1. Sample 1200 gives 1 - 0.4988 x 1201 /
    // 2400 = 0.7504, and sample 2399 reaches the target.
    for (int i = 0; i < 4800; i += 50)
        ASSERT_NEAR (audio.getSample (1, i), i < 2400 ? 1.0f + (g - 1.0f) * (i + 1) / 2400.0f : g, 1e-5f) << i;
}

//==============================================================================
TEST (SpectralSmoother, AtZeroTheOutputIsTheInputDelayedByOneFrame)
{
    struct Case { double rate; int frame; int block; };
    // The frame doubles with the rate class, so it stays between about 43 and 46 ms. The blocks
    // range from a single sample to a whole frame, with sizes such as 333 that do not divide it;
    // the delay must not depend on them.
    const Case cases[] = { { 44100.0, 2048, 512 }, { 48000.0, 2048, 1 }, { 48000.0, 2048, 333 }, { 88200.0, 4096, 64 },
                           { 96000.0, 4096, 4096 }, { 176400.0, 8192, 100 }, { 192000.0, 8192, 1000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " block " + juce::String (c.block));
        SpectralSmoother stage;
        stage.prepare (c.rate, 2);
        EXPECT_EQ (stage.getFrameLength(), c.frame);
        // Three frames and 77 samples, so the input also ends in the middle of a frame.
        const auto input = makeNoise (2, 3 * c.frame + 77, 0.5f, 13);
        auto audio = input;
        runSmoother (stage, audio, 0.0f, c.block);
        EXPECT_LT (delayedDifference (input, audio, c.frame), 1.0e-6f);
    }
}

TEST (SpectralSmoother, OutsideItsBandASineIsOnlyDelayed)
{
    // One frequency on either side of the band, at the full amount: the stage is working here, and
    // only the band's weighting keeps the cuts at zero.
    for (double freqHz : { 500.0, 18000.0 })
    {
        SCOPED_TRACE (freqHz);
        SpectralSmoother stage;
        stage.prepare (fs, 2);
        const auto input = makeSine (2, 48000, freqHz, fs, 0.5f);
        auto audio = input;
        runSmoother (stage, audio, 1.0f);
        EXPECT_EQ (stage.getLargestCutDb(), 0.0f);
        EXPECT_LT (delayedDifference (input, audio, 2048), 1.0e-5f);
    }
}

TEST (SpectralSmoother, CutRuleOnAPeakStandingAboveItsNeighbourhood)
{
    // One bin stands `excess` dB above the mean of its own neighbourhood (which includes it);
    // every other level is 0 dB, so no other bin is raised.
    SpectralSmoother stage;
    stage.prepare (fs, 2);
    const int bins = stage.getNumBins();
    struct Case { float amount; double peakHz; float excess; float raw, spread, adjacent; };
    // The second row shows both parts scaling: a slope of 0.3 over the 8.5 dB threshold gives 0.3
    // x (20 - 8.5) = 3.45. In the third, 0.6 x (45 - 5) = 24 is held to 12. A neighbour gets a
    // third of the raw cut, as the mean of three bins of which one is cut.
    const Case cases[] = {
        { 1.0f, 3000.0, 20.0f, 9.0f, 5.4f, 3.0f },             // 0.6 x (20 - 5); 0.6 x 9 beats 9 / 3
        { 0.5f, 3000.0, 20.0f, 3.45f, 2.07f, 1.15f },          // threshold 8.5 dB
        { 1.0f, 3000.0, 45.0f, 12.0f, 7.2f, 4.0f },            // the largest cut, 12 dB
        { 0.25f, 3000.0, 60.0f, 6.0f, 3.6f, 2.0f },            // the largest cut at 0.25: 6 dB
        { 1.0f, 500.0, 40.0f, 0.0f, 0.0f, 0.0f },              // below 800 Hz: weight 0
        { 0.0f, 3000.0, 40.0f, 0.0f, 0.0f, 0.0f },             // amount 0 never cuts
        { 1.0f, 3000.0, 4.9f, 0.0f, 0.0f, 0.0f },              // under the 5 dB threshold
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.amount) + " " + juce::String (c.peakHz) + " Hz +" + juce::String (c.excess));
        const int k = (int) std::round (c.peakHz * 2048 / fs);
        // The neighbourhood reaches a third of an octave to each side, at least two bins, and
        // stays within the spectrum. For k = 128 it runs from 101 to 162, which is 62 bins.
        const int lo = std::max (0, std::min ((int) std::floor (k / std::cbrt (2.0)), k - 2));
        const int hi = std::min (bins - 1, std::max ((int) std::ceil (k * std::cbrt (2.0)), k + 2));
        const int count = hi - lo + 1;
        std::vector<float> levels ((size_t) bins, 0.0f), raw ((size_t) bins), spread ((size_t) bins);
        // The peak raises the mean it is measured against, so it must be set higher than the
        // excess. With 62 bins and 20 dB: 20 x 62 / 61 = 20.33, the mean is 0.33, and 20 remain.
        levels[(size_t) k] = c.excess * count / (count - 1); // L - L / count = excess
        stage.cutsFromLevels (levels.data(), c.amount, raw.data(), spread.data());
        EXPECT_NEAR (raw[(size_t) k], c.raw, 1e-3f);
        EXPECT_NEAR (spread[(size_t) k], c.spread, 1e-3f);
        EXPECT_NEAR (spread[(size_t) k - 1], c.adjacent, 1e-3f);
        EXPECT_NEAR (spread[(size_t) k + 1], c.adjacent, 1e-3f);
        EXPECT_EQ (raw[(size_t) k - 1], 0.0f);
        // Spreading reaches one bin to each side and no further.
        EXPECT_EQ (spread[(size_t) k + 2], 0.0f);
    }
}

TEST (SpectralSmoother, NoCutExceedsTwelveDecibels)
{
    struct Case { const char* label; juce::AudioBuffer<float> signal; double minCutDb; };
    auto mixed = makeNoise (2, 96000, 0.05f, 14);
    const auto whistle = makeSine (2, 96000, 5000.0, fs, 0.5f);
    for (int c = 0; c < 2; ++c)
        mixed.addFrom (c, 0, whistle, c, 0, 96000);
    auto clicks = makeNoise (2, 96000, 0.0f, 1);
    // A click every 701 samples, on the left only. The spacing does not divide the frame, so the
    // clicks land at changing places within it.
    for (int i = 0; i < 96000; i += 701)
        clicks.setSample (0, i, 1.0f);
    const Case cases[] = {
        { "3 kHz sine in silence", makeSine (2, 96000, 3000.0, fs, 0.5f), 6.0 },
        { "5 kHz sine over noise", mixed, 6.0 },
        { "clicks", clicks, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        SpectralSmoother stage;
        stage.prepare (fs, 2);
        auto audio = c.signal;
        float largest = 0.0f;
        // One sub-block per call, so the largest cut is seen all along and not just at the end.
        // The last step has only 256 samples left, and runSmoother shortens it.
        for (int s = 0; s < 96000; s += 512)
        {
            runSmoother (stage, audio, 1.0f, 512, s, 512);
            largest = std::max (largest, stage.getLargestCutDb());
        }
        EXPECT_LE (largest, SpectralSmoother::maxCutDb);
        if (c.minCutDb > 0.0)
        {
            // The tone itself comes out cut, by no more than the largest cut.
            const double freq = dominantFrequency (c.signal, 0, 0, fs, 1000.0, 10000.0);
            // The input is measured 2048 samples earlier, by the stage's delay, so both windows
            // cover the same stretch of the signal.
            const double change = dB (toneAmplitude (audio, 0, 60000, 32768, freq, fs) / toneAmplitude (c.signal, 0, 60000 - 2048, 32768, freq, fs));
            EXPECT_LE (change, -c.minCutDb);
            EXPECT_GE (change, -SpectralSmoother::maxCutDb - 0.1);
        }
    }
}

TEST (SpectralSmoother, CutsReleaseWithEightyMillisecondsAndTheStageGoesIdle)
{
    SpectralSmoother stage;
    stage.prepare (fs, 2);
    const auto input = makeSine (2, 4 * 48000, 3000.0, fs, 0.5f);
    auto audio = input;
    // 48128 is 94 x 512, so the run ends on a multiple of 512 and the next 512 samples bring
    // exactly one more update of the cuts.
    runSmoother (stage, audio, 1.0f, 512, 0, 48128);
    const int k = (int) std::round (3000.0 * 2048 / fs);
    const float before = stage.getCutDb (k);
    ASSERT_GT (before, 6.0f);

    // One frame with the amount at 0: every target cut is 0, so each cut falls by the release.
    runSmoother (stage, audio, 0.0f, 512, 48128, 512);
    // exp (-512 / 3840) = 0.875: one update over 512 samples with a time constant of 80 ms.
    EXPECT_NEAR (stage.getCutDb (k) / before, std::exp (-512.0 / (0.08 * fs)), 1e-4);
    EXPECT_TRUE (stage.isActive());

    // From 12 dB to below 1e-4 dB takes about 0.94 s; then one frame later the stage is idle and
    // the output is the delayed input again.
    runSmoother (stage, audio, 0.0f, 512, 48640, 3 * 48000 - 48640);
    // ln (12 / 0.0001) x 80 ms = 0.94 s, and the run above lasted almost two seconds.
    EXPECT_FALSE (stage.isActive());
    EXPECT_EQ (stage.getLargestCutDb(), 0.0f);
    runSmoother (stage, audio, 0.0f, 512, 3 * 48000, 48000);
    // The comparison skips one more frame after the idle check and then covers the rest of the
    // last second.
    EXPECT_LT (delayedDifference (input, audio, 2048, 3 * 48000 + 2048), 1.0e-6f);
}

TEST (SpectralSmoother, MonoBufferInAStereoStageUsesChannelZero)
{
    SpectralSmoother stage;
    stage.prepare (fs, 2);
    // One channel into a stage prepared for two: the missing channel must be neither read nor
    // needed. The 6000 samples fill neither the last 256-sample block nor the last frame.
    const auto input = makeNoise (1, 6000, 0.5f, 15);
    auto audio = input;
    runSmoother (stage, audio, 0.0f, 256);
    EXPECT_LT (delayedDifference (input, audio, 2048), 1.0e-6f);
}
