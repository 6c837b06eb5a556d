/*
 * Drives the nine-band tone equaliser, its note peaks and its make-up gain with noise and sines,
 * and checks both the audio and the stage's own fields. A target record is published under
 * imprintLock into pendingImprint with imprintFresh set; the next sub-block that finds the lock
 * free moves it to liveImprint, and from there it steers bandGainDb and imprintMakeup. The stage
 * has to be prepared first, and a target published before the audio that should be shaped by it.
 * Gains, filter memory and the amount ramp carry over between sub-blocks, so successive buffers
 * run through one state act as one continuous stream.
 */
#include "engine/Imprint.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

using namespace vesk;
using namespace vesk::test;

namespace
{
using Bands = std::array<double, ImprintState::numBands>;
constexpr double pi = 3.141592653589793;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

/** Feeds the buffer through the stage in place, one sub-block at a time, as the block processing does. */
void run (ImprintState& s, juce::AudioBuffer<float>& b, float amount, int subBlock = 64)
{
    // The view shares the caller's memory, so processing it writes straight into the buffer. The
    // last view is cut to what is left: 100 samples at a sub-block of 64 give views of 64 and 36.
    for (int start = 0; start < b.getNumSamples(); start += subBlock)
    {
        juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), b.getNumChannels(), start,
                                       std::min (subBlock, b.getNumSamples() - start));
        s.process (view, amount);
    }
}

/** Band levels of the channel average from sample `from` on, through independent band-pass detectors. */
Bands bandLevelsDb (const juce::AudioBuffer<float>& b, double fs, int from)
{
    Bands levels {};
    for (int k = 0; k < ImprintState::numBands; ++k)
    {
        // A new detector per band starts from cleared memory. It is fed from sample 0 although
        // only samples from `from` on are summed, so its start-up transient stays out of the
        // level.
        Biquad detector;
        detector.c = BiquadCoeffs::makeBandPass (ImprintState::bandFreqsHz[k], 1.4, fs);
        double sum = 0.0;
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            double x = 0.0;
            for (int c = 0; c < b.getNumChannels(); ++c)
                x += b.getSample (c, i);
            const double y = detector.process (x / b.getNumChannels());
            if (i >= from)
                sum += y * y;
        }
        // Mean square in dB over the summed samples only. `from` must lie below the buffer length,
        // otherwise the divisor is zero or negative; a silent stretch gives minus infinity.
        levels[(size_t) k] = 10.0 * std::log10 (sum / (b.getNumSamples() - from));
    }
    return levels;
}

// Averages the dB values themselves, not the powers behind them, so it serves as the reference
// level that a tone is measured against.
double mean (const Bands& b)
{
    double m = 0.0;
    for (double v : b)
        m += v / (double) b.size();
    return m;
}

// Goes back to power before adding, as dB values cannot be summed directly: nine bands at 0 dB
// give about 9.5 dB, not 0.
double summedPowerDb (const Bands& b)
{
    double p = 0.0;
    for (double v : b)
        p += std::pow (10.0, v / 10.0);
    return 10.0 * std::log10 (p);
}

// Fills in the tone only. The note fields keep the record's defaults, and a test that wants notes
// sets them afterwards.
ImprintTarget toneTarget (const Bands& toneDb)
{
    ImprintTarget t;
    t.hasTone = true;
    for (size_t k = 0; k < toneDb.size(); ++k)
        t.toneDb[k] = (float) toneDb[k];
    return t;
}

/** A target that asks for `shape` on top of what the input already measures, so the equaliser's
    ideal gains are `shape` itself. */
ImprintTarget targetAbove (const Bands& inputLevels, const Bands& shape)
{
    // The input's own tone is its levels less their mean, and the shape is added to that. A band
    // at -30 dB with a mean of -32 dB and a shape of 4 dB gets a tone of 6 dB. The shape is not
    // centred, so +40 in all nine bands still asks for +40 in each.
    Bands tone {};
    const double m = mean (inputLevels);
    for (size_t k = 0; k < tone.size(); ++k)
        tone[k] = inputLevels[k] - m + shape[k];
    return toneTarget (tone);
}

bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Sizes are compared first so that memcmp cannot read past the shorter buffer. Comparing bytes
    // is stricter than comparing values: 0.0 and -0.0 count as different.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

double rms (const juce::AudioBuffer<float>& b, int channel, int from)
{
    // `from` must lie below the buffer length, as the sum is divided by the number of samples
    // after it. Squares are formed in double so that small samples keep their precision.
    double sum = 0.0;
    for (int i = from; i < b.getNumSamples(); ++i)
        sum += (double) b.getSample (channel, i) * b.getSample (channel, i);
    return std::sqrt (sum / (b.getNumSamples() - from));
}

double magnitudeDb (const BiquadCoeffs& c, double freqHz, double fs)
{
    // Evaluates the filter's transfer function on the unit circle, where z1 stands for a delay of
    // one sample at this frequency. The denominator's leading coefficient is taken as 1, and a1
    // and a2 enter with a plus sign, so coefficients stored with the opposite sign would give a
    // wrong curve.
    const auto z1 = std::polar (1.0, -2.0 * pi * freqHz / fs);
    const auto z2 = z1 * z1;
    return 20.0 * std::log10 (std::abs ((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2)));
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

struct Prepared
{
    // Prepares the state before a test can publish or process. Building a new one for each case
    // keeps gains, filter memory and targets of one case out of the next.
    explicit Prepared (double fs, int channels = 2) { state.prepare (fs, channels); }
    ImprintState state;
};
} // namespace

TEST (ImprintEqualiser, ConvergesTowardsHandedOverTargetsAndKeepsThePower)
{
    struct Shape { const char* label; Bands db; };
    const Shape shapes[] = { { "matched", { 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
                             { "tilt", { -8, -6, -4, -2, 0, 2, 4, 6, 8 } },
                             { "smile", { 6, 3, 0, -3, -6, -3, 0, 3, 6 } } };

    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        // Of the 3.5 s, only the last second is measured; the first 2.5 s give the gains time to
        // settle. Input and output are read over the same stretch, so the noise's own fluctuation
        // affects both alike.
        const auto input = makeNoise (2, (int) (3.5 * fs), 0.25f, 7);
        const int settled = (int) (2.5 * fs);
        const auto inputLevels = bandLevelsDb (input, fs, settled);

        for (const auto& shape : shapes)
            for (float amount : { 1.0f, 0.5f })
            {
                SCOPED_TRACE (testing::Message() << fs << " Hz, " << shape.label << ", amount " << amount);
                Prepared p (fs);
                const auto target = targetAbove (inputLevels, shape.db);
                p.state.publish (target);
                auto output = input;
                run (p.state, output, amount);
                const auto outputLevels = bandLevelsDb (output, fs, settled);

                // Each band's gain settles on the difference between target and measured input.
                for (int k = 0; k < ImprintState::numBands; ++k)
                    EXPECT_NEAR (p.state.bandGainDb[k], amount * shape.db[(size_t) k], 0.5) << "band " << k;

                // The make-up keeps the summed band power.
                EXPECT_NEAR (summedPowerDb (outputLevels), summedPowerDb (inputLevels), 1.0);

                // The output's tone moves onto the target: at full amount the residual is a
                // fraction of the distance the input started from (octave peaks overlap, so not zero).
                const double outMean = mean (outputLevels);
                // Squared distances in dB, summed over the bands: where the input started, and
                // what is left at the output. The tilt starts at 240, so a ratio under 0.5 after
                // the root allows a residual sum below 60, about 2.6 dB per band. Taking outMean
                // off removes the overall level, which is not part of the tone.
                double startSq = 0.0, residualSq = 0.0;
                for (int k = 0; k < ImprintState::numBands; ++k)
                {
                    const double residual = outputLevels[(size_t) k] - outMean - target.toneDb[k];
                    startSq += shape.db[(size_t) k] * shape.db[(size_t) k];
                    residualSq += residual * residual;
                    if (amount == 1.0f)
                    {
                        EXPECT_LT (std::abs (residual), 3.5) << "band " << k;
                    }
                }
                if (amount == 1.0f && startSq > 0.0)
                {
                    EXPECT_LT (std::sqrt (residualSq / startSq), 0.5);
                }
                // The matched shape starts at distance zero, where the ratio above would divide by
                // zero. It is held to an absolute bound instead: a root mean square below 0.3 dB
                // over the nine bands and a make-up near 1, at both amounts.
                if (startSq == 0.0)
                {
                    EXPECT_NEAR (p.state.imprintMakeup, 1.0f, 0.05f);
                    EXPECT_LT (std::sqrt (residualSq / 9.0), 0.3);
                }
            }
    }
}

TEST (ImprintEqualiser, HoldsBandGainsWithin15DbAndTheMakeUpWithin12Db)
{
    const double fs = 48000.0;
    const auto input = makeNoise (2, (int) (3.0 * fs), 0.25f, 11);
    const auto inputLevels = bandLevelsDb (input, fs, (int) fs);

    // The expected gain is the shape limited to 15 dB and then scaled by the amount: +40 at half
    // gives 15 * 0.5 = 7.5, not 20 limited to 15. An expectedMakeup of -1 means the make-up is not
    // compared with a value. With all bands at +15 dB the make-up would need -15 dB, but it stops
    // at 0.25, about -12 dB.
    struct Case { const char* label; Bands shape; float amount; Bands expectedGain; float expectedMakeup; };
    const Case cases[] = {
        { "one band +40", { 0, 0, 0, 0, 40, 0, 0, 0, 0 }, 1.0f, { 0, 0, 0, 0, 15, 0, 0, 0, 0 }, -1 },
        { "one band -40", { 0, 0, 0, 0, -40, 0, 0, 0, 0 }, 1.0f, { 0, 0, 0, 0, -15, 0, 0, 0, 0 }, -1 },
        { "one band +40, half", { 0, 0, 0, 0, 40, 0, 0, 0, 0 }, 0.5f, { 0, 0, 0, 0, 7.5, 0, 0, 0, 0 }, -1 },
        { "low shelf +30", { 30, 0, 0, 0, 0, 0, 0, 0, 0 }, 1.0f, { 15, 0, 0, 0, 0, 0, 0, 0, 0 }, -1 },
        { "high shelf -30, half", { 0, 0, 0, 0, 0, 0, 0, 0, -30 }, 0.5f, { 0, 0, 0, 0, 0, 0, 0, 0, -7.5 }, -1 },
        { "all +40", { 40, 40, 40, 40, 40, 40, 40, 40, 40 }, 1.0f, { 15, 15, 15, 15, 15, 15, 15, 15, 15 }, 0.25f },
        { "all -40", { -40, -40, -40, -40, -40, -40, -40, -40, -40 }, 1.0f, { -15, -15, -15, -15, -15, -15, -15, -15, -15 }, 4.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        Prepared p (fs);
        p.state.publish (targetAbove (inputLevels, c.shape));
        auto buffer = input;
        // Each extreme starts at the opposite end of the allowed range, so the first sub-blocks
        // already move it. The loop steps by hand instead of calling run because the limits must
        // hold after each sub-block, not just at the end.
        float worstGain = 0.0f, lowestMakeup = 4.0f, highestMakeup = 0.25f;
        for (int start = 0; start < buffer.getNumSamples(); start += 64)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, std::min (64, buffer.getNumSamples() - start));
            p.state.process (view, c.amount);
            for (float g : p.state.bandGainDb)
                worstGain = std::max (worstGain, std::abs (g));
            lowestMakeup = std::min (lowestMakeup, p.state.imprintMakeup);
            highestMakeup = std::max (highestMakeup, p.state.imprintMakeup);
        }
        EXPECT_LE (worstGain, 15.0f * c.amount + 1e-4f);
        EXPECT_GE (lowestMakeup, 0.25f);
        EXPECT_LE (highestMakeup, 4.0f);
        for (int k = 0; k < ImprintState::numBands; ++k)
        {
            // Of the expected gains that are not zero, the smallest is 7.5, so the threshold of
            // 7.0 picks out exactly the limited bands for the tight tolerance.
            const double expected = c.expectedGain[(size_t) k];
            // The limit is exact; unlimited bands sit near their (zero) want.
            EXPECT_NEAR (p.state.bandGainDb[k], expected, std::abs (expected) > 7.0 ? 1e-3 : 0.5) << "band " << k;
        }
        if (c.expectedMakeup > 0.0f)
        {
            EXPECT_NEAR (p.state.imprintMakeup, c.expectedMakeup, 1e-4f);
        }
    }
}

TEST (ImprintEqualiser, AddsPeaksAtTheRingingNotes)
{
    // Notes sit after the equaliser and before the make-up, and neither depends on them: the ratio
    // of the outputs with and without notes is the notes' own response.
    struct Case { const char* label; double fs; int count; float freq, gainDb, q, amount; double placedHz, expectedGainDb, expectedQ; };
    // The last three columns say what the stage should make of the record. A frequency of 30 kHz
    // at 48 kHz is placed at 0.45 * 48000 = 21600 Hz; half amount halves the gain in dB, 6 to 3,
    // and leaves frequency and Q alone. The case without notes still fills in a note, so it shows
    // that the count decides and not the values.
    const Case cases[] = {
        { "1 kHz, 12 dB", 48000, 1, 1000, 12, 10, 1.0f, 1000, 12, 10 },
        { "440 Hz at half amount", 44100, 1, 440, 6, 2, 0.5f, 440, 3, 2 },
        { "30 kHz placed at 0.45 fs", 48000, 1, 30000, 12, 5, 1.0f, 21600, 12, 5 },
        { "gain and Q held to the record's range", 48000, 1, 3000, 40, 300, 1.0f, 3000, 12, 30 },
        { "no notes", 48000, 0, 1000, 12, 10, 1.0f, 1000, 0, 10 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto expected = BiquadCoeffs::makePeak (c.placedHz, c.expectedQ, c.expectedGainDb, c.fs);
        for (double probe : { c.placedHz, c.placedHz * 0.8, c.placedHz * 1.25 })
        {
            // Leaves out probes too close to or above half the sample rate. For the note placed at
            // 21600 Hz the upper probe would be 27000 Hz, beyond the limit of 22560 Hz, while the
            // centre and 17280 Hz are still tested.
            if (probe > 0.47 * c.fs)
                continue;
            SCOPED_TRACE (testing::Message() << "probe " << probe << " Hz");
            const auto input = makeSine (2, (int) c.fs, probe, c.fs, 0.1f);

            // Both records carry the same uneven tone, so the equaliser is at work in both runs
            // and its effect cancels in the ratio. The copy must be taken before the notes are
            // filled in.
            ImprintTarget withNotes = toneTarget ({ 2, 1, 0, -1, -2, -1, 0, 1, 2 });
            ImprintTarget without = withNotes;
            withNotes.noteCount = c.count;
            withNotes.noteFreqHz[0] = c.freq;
            withNotes.noteGainDb[0] = c.gainDb;
            withNotes.noteQ[0] = c.q;

            Prepared a (c.fs), b (c.fs);
            a.state.publish (withNotes);
            b.state.publish (without);
            auto outA = input, outB = input;
            run (a.state, outA, c.amount);
            run (b.state, outB, c.amount);
            // The sine lasts one second and the first half is skipped, so ramps and filter
            // transients do not enter the ratio.
            const int from = (int) (0.5 * c.fs);
            const double measured = 20.0 * std::log10 (rms (outA, 0, from) / rms (outB, 0, from));
            EXPECT_NEAR (measured, magnitudeDb (expected, probe, c.fs), 0.05);
        }
    }
}

TEST (ImprintEqualiser, PassesAudioBitExactWhenOff)
{
    const double fs = 48000.0;
    const auto input = makeNoise (2, 4096, 0.5f, 3);
    // The two records differ in nothing but hasTone, so the invalid case proves that the flag
    // alone switches the stage off, even with usable tone values behind it.
    ImprintTarget valid = toneTarget ({ 6, 3, 0, -3, -6, -3, 0, 3, 6 });
    ImprintTarget invalid = valid;
    invalid.hasTone = false;

    struct Case { const char* label; bool publish; ImprintTarget target; float amount; };
    const Case cases[] = {
        { "nothing learned, amount 0", false, {}, 0.0f },
        { "nothing learned, amount 0.5", false, {}, 0.5f },
        { "nothing learned, amount 1", false, {}, 1.0f },
        { "target without tone, amount 1", true, invalid, 1.0f },
        { "valid target, amount 0", true, valid, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        Prepared p (fs);
        if (c.publish)
            p.state.publish (c.target);
        auto output = input;
        run (p.state, output, c.amount);
        EXPECT_TRUE (bitIdentical (output, input));
        EXPECT_FALSE (p.state.imprintActive);
        // Without a tone the amount follows its setting at once, so a later target starts there.
        EXPECT_FALSE (p.state.imprintAmount.isSmoothing());
    }
}

TEST (ImprintEqualiser, BroughtToZeroFadesFlatThenResetsSoTheNextRampStartsFlat)
{
    const double fs = 48000.0;
    Prepared p (fs);
    p.state.publish (toneTarget ({ 8, 6, 4, 2, 0, -2, -4, -6, -8 }));
    auto noise = makeNoise (2, (int) fs, 0.25f, 5);
    run (p.state, noise, 1.0f);
    // Guards the rest of the test: with gains still near zero, the checks on fading and resetting
    // would pass without showing anything.
    ASSERT_GT (std::abs (p.state.bandGainDb[0]), 3.0f);

    // The amount ramps down in 50 ms, the gains follow it with 60 ms: switched off there, the
    // stage would drop what is left of its gains in one step. It runs on while they fade.
    auto down = makeNoise (2, (int) (0.06 * fs), 0.25f, 6);
    run (p.state, down, 0.0f);
    EXPECT_TRUE (p.state.imprintActive);
    EXPECT_GT (std::abs (p.state.bandGainDb[0]), 0.5f);

    // All but flat within 0.45 s of the change: off, and reset.
    auto fading = makeNoise (2, (int) (0.39 * fs), 0.25f, 7);
    run (p.state, fading, 0.0f);
    EXPECT_FALSE (p.state.imprintActive);
    // Exact comparisons, because a reset writes fixed values while a fade merely comes close to
    // them. The power average goes back to 1e-7, which is -70 dB, and not to zero.
    for (int k = 0; k < ImprintState::numBands; ++k)
    {
        EXPECT_EQ (p.state.bandGainDb[k], 0.0f);
        EXPECT_EQ (p.state.bandPower[k], 1.0e-7f);
        EXPECT_EQ (p.state.eqSections[0][k].s1, 0.0);
    }
    EXPECT_EQ (p.state.imprintMakeup, 1.0f);

    const auto quiet = makeNoise (2, 1024, 0.25f, 8);
    auto passed = quiet;
    run (p.state, passed, 0.0f);
    EXPECT_TRUE (bitIdentical (passed, quiet));

    // Ramping up again: the first sub-block starts from flat gains, not from the old ones.
    auto up = makeNoise (2, 64, 0.25f, 9);
    // One sub-block of 64 samples lasts 1.3 ms, too short for the gains to move far. Band 0 stood
    // above 3 dB before the fade, so old gains coming back would break the 0.1 dB bound.
    run (p.state, up, 1.0f);
    EXPECT_TRUE (p.state.imprintActive);
    for (float g : p.state.bandGainDb)
        EXPECT_LT (std::abs (g), 0.1f);
}

TEST (ImprintEqualiser, AtZeroTheGainsFadeFlatEvenInSilence)
{
    // Silence holds the gains the levels asked for, but at amount 0 nothing is asked: the stage
    // still fades flat and turns off rather than running for ever.
    const double fs = 48000.0;
    Prepared p (fs);
    p.state.publish (toneTarget ({ 8, 6, 4, 2, 0, -2, -4, -6, -8 }));
    auto noise = makeNoise (2, (int) fs, 0.25f, 5);
    run (p.state, noise, 1.0f);
    juce::AudioBuffer<float> silence (2, (int) fs);
    for (int second = 0; second < 6; ++second) // the measured levels fall below -80 dB
    {
        silence.clear(); // processed in place: the sections' ringing must not come back in
        run (p.state, silence, 1.0f);
    }
    ASSERT_TRUE (p.state.imprintActive);
    ASSERT_GT (std::abs (p.state.bandGainDb[0]), 3.0f);
    silence.clear();
    run (p.state, silence, 0.0f);
    EXPECT_FALSE (p.state.imprintActive);
}

TEST (ImprintEqualiser, AnAllZeroRecordMeansNoTarget)
{
    const double fs = 48000.0;
    for (bool useClear : { false, true })
    {
        SCOPED_TRACE (useClear ? "clearTargets" : "publish of an empty record");
        Prepared p (fs);
        p.state.publish (toneTarget ({ 8, 6, 4, 2, 0, -2, -4, -6, -8 }));
        const auto input = makeNoise (2, 8192, 0.25f, 12);
        auto shaped = input;
        run (p.state, shaped, 1.0f);
        // Makes sure the target had an effect before it is taken away. The comparison further down
        // covers the buffer from its first sample, so losing the target switches the stage off at
        // once, unlike an amount of 0, which lets the gains fade.
        ASSERT_FALSE (bitIdentical (shaped, input));

        if (useClear)
            p.state.clearTargets();
        else
            p.state.publish (ImprintTarget {});
        auto after = input;
        run (p.state, after, 1.0f);
        EXPECT_TRUE (bitIdentical (after, input));
        EXPECT_FALSE (p.state.imprintActive);
        EXPECT_EQ (p.state.bandGainDb[0], 0.0f);
    }
}

TEST (ImprintHandOver, AudioSideNeverWaitsForTheLockAndKeepsTheOldTargets)
{
    const double fs = 48000.0;
    Prepared p (fs);
    auto oldTarget = toneTarget ({ 1, 1, 1, 1, 1, 1, 1, 1, 1 });
    auto newTarget = toneTarget ({ 2, 2, 2, 2, 2, 2, 2, 2, 2 });
    p.state.publish (oldTarget);
    auto warmUp = makeNoise (2, 256, 0.25f, 1);
    run (p.state, warmUp, 1.0f);
    ASSERT_EQ (p.state.liveImprint.toneDb[0], 1.0f);

    p.state.publish (newTarget);

    // Another thread holds the lock, as the worker would mid-copy.
    std::promise<void> held, release;
    std::thread holder ([&] {
        // The lock is 0 when free and 1 when held. A failed exchange writes the value it saw into
        // `expected`, so the loop has to put 0 back; left at 1, the next try would succeed on a
        // lock that somebody else holds.
        int expected = 0;
        while (! p.state.imprintLock.compare_exchange_weak (expected, 1))
            expected = 0;
        held.set_value();
        release.get_future().wait();
        p.state.imprintLock.store (0);
    });
    // Nothing may be processed before the holder really has the lock, or the new target could be
    // picked up early.
    held.get_future().wait();

    auto input = makeNoise (2, 512, 0.25f, 2);
    auto output = input;
    // Runs on its own thread so that an audio side stuck on the lock shows up as a timeout after
    // 20 seconds instead of hanging the test.
    auto audio = std::async (std::launch::async, [&] {
        run (p.state, output, 1.0f);
        return p.state.tryPickUp();
    });
    const bool returned = audio.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    EXPECT_TRUE (returned) << "the audio side waited for the lock";
    // Release and join come before audio.get(), which would block for good if the audio side were
    // waiting for the lock. For the same reason the check above is an EXPECT: an early return
    // would destroy a thread that is still joinable and end the program.
    release.set_value();
    holder.join();
    EXPECT_FALSE (audio.get());
    EXPECT_EQ (p.state.liveImprint.toneDb[0], 1.0f);
    EXPECT_FALSE (bitIdentical (output, input)) << "the stage kept processing with the old targets";

    auto next = makeNoise (2, 64, 0.25f, 3);
    // With the lock free again, a single sub-block is enough to pick up the target that stayed
    // pending, and doing so clears imprintFresh.
    run (p.state, next, 1.0f);
    EXPECT_EQ (p.state.liveImprint.toneDb[0], 2.0f);
    EXPECT_FALSE (p.state.imprintFresh);
}

TEST (ImprintHandOver, WorkerWaitsForTheLockAndThenHandsOver)
{
    Prepared p (48000.0);
    p.state.imprintLock.store (1); // the audio side mid-pick-up
    std::atomic<bool> done { false };
    std::thread worker ([&] {
        p.state.publish (toneTarget ({ 3, 0, 0, 0, 0, 0, 0, 0, -3 }));
        done = true;
    });
    // A worker that starts late also leaves `done` false, so the wait cannot cause a false
    // failure. The lock must be freed before the join, as the worker cannot finish without it.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (done.load()) << "published without the lock";
    p.state.imprintLock.store (0);
    worker.join();
    EXPECT_TRUE (p.state.imprintFresh);
    EXPECT_EQ (p.state.pendingImprint.toneDb[0], 3.0f);
    EXPECT_EQ (p.state.imprintLock.load(), 0);
    EXPECT_TRUE (p.state.tryPickUp());
    EXPECT_EQ (p.state.liveImprint.toneDb[8], -3.0f);
}

// A rebuild publishes only if no clear came while it ran, and asks under the lock, so a clear
// that follows the answer publishes after it.
TEST (ImprintHandOver, ConditionalPublishAsksUnderTheLock)
{
    Prepared p (48000.0);
    const auto target = toneTarget ({ 3, 0, 0, 0, 0, 0, 0, 0, -3 });
    // Starts at -1 so that a condition that is not called at all fails the check too, just as one
    // called without the lock would by seeing 0. Refusing must still free the lock and leave
    // nothing to pick up.
    int lockSeen = -1;
    EXPECT_FALSE (p.state.publishIf (target, [&] { lockSeen = p.state.imprintLock.load(); return false; }));
    EXPECT_EQ (lockSeen, 1);
    EXPECT_FALSE (p.state.imprintFresh);
    EXPECT_EQ (p.state.imprintLock.load(), 0);
    EXPECT_FALSE (p.state.tryPickUp());

    EXPECT_TRUE (p.state.publishIf (target, [] { return true; }));
    EXPECT_EQ (p.state.imprintLock.load(), 0);
    EXPECT_TRUE (p.state.tryPickUp());
    EXPECT_EQ (p.state.liveImprint.toneDb[0], 3.0f);
}

TEST (ImprintEqualiser, ProcessingAllocatesNothing)
{
    Prepared p (48000.0);
    ImprintTarget t = toneTarget ({ 4, 2, 0, -2, -4, -2, 0, 2, 4 });
    t.noteCount = 3;
    for (int l = 0; l < 3; ++l)
    {
        t.noteFreqHz[l] = 300.0f * (float) (l + 1);
        t.noteGainDb[l] = 9.0f;
        t.noteQ[l] = 12.0f;
    }
    // Target and buffers are made before the counter starts, since they may allocate. From there
    // on the views built by run count as well.
    auto stereo = makeNoise (2, 2048, 0.25f, 4);
    auto mono = makeNoise (1, 2048, 0.25f, 5);

    ScopedAllocationCounter counter;
    p.state.publish (t);
    // Sizes that do not divide 2048 also leave short last views: 31 leaves 2 samples and 100
    // leaves 48. The mono buffer then goes through the same state, which was prepared for two
    // channels.
    for (int subBlock : { 1, 31, 64, 100, 512 })
        run (p.state, stereo, 1.0f, subBlock);
    run (p.state, mono, 0.5f);
    p.state.clearTargets();
    run (p.state, stereo, 1.0f);
    p.state.reset();
    EXPECT_EQ (counter.getCount(), 0u);
}

TEST (ImprintEqualiser, OutOfRangeTargetsKeepTheOutputFinite)
{
    auto tone = [] (float v) {
        ImprintTarget t;
        t.hasTone = true;
        for (auto& db : t.toneDb)
            db = v;
        return t;
    };
    auto notes = [] (int count, float freq, float gain, float q) {
        ImprintTarget t;
        t.hasTone = true;
        t.noteCount = count;
        for (int l = 0; l < 3; ++l)
        {
            t.noteFreqHz[l] = freq;
            t.noteGainDb[l] = gain;
            t.noteQ[l] = q;
        }
        return t;
    };
    // Infinities of both signs, because any sum over the bands, such as a mean, then becomes NaN
    // instead of staying infinite.
    ImprintTarget alternating = tone (0.0f);
    for (int k = 0; k < 9; ++k)
        alternating.toneDb[k] = (k % 2 == 0) ? inf : -inf;

    struct Case { const char* label; ImprintTarget target; };
    const Case cases[] = {
        { "NaN tone", tone (notANumber) }, { "infinite tone", alternating }, { "huge tone", tone (1e30f) },
        { "huge negative tone", tone (-1e30f) },
        { "NaN frequency", notes (3, notANumber, 12, 10) }, { "infinite frequency", notes (3, inf, 12, 10) },
        { "negative frequency", notes (3, -100, 12, 10) }, { "zero frequency", notes (3, 0, 12, 10) },
        { "frequency 1e9", notes (3, 1e9f, 12, 10) }, { "huge gain", notes (3, 1000, 1e6f, 10) },
        { "huge negative gain", notes (3, 1000, -1e6f, 10) }, { "NaN gain", notes (3, 1000, notANumber, 10) },
        { "infinite gain", notes (3, 1000, inf, 10) }, { "q 0", notes (3, 1000, 12, 0) },
        { "negative q", notes (3, 1000, 12, -1) }, { "NaN q", notes (3, 1000, 12, notANumber) },
        { "huge q", notes (3, 1000, 12, 1e30f) }, { "tiny q", notes (3, 1000, 12, 1e-30f) },
        { "note count 99", notes (99, 1000, 12, 10) }, { "note count -5", notes (-5, 1000, 12, 10) },
    };
    // Three rates, twenty records and five amounts make 300 runs, each on a new state, so a
    // failure belongs to the combination named in the trace. The amount itself is also NaN,
    // infinite or negative in some of them.
    for (double fs : { 22050.0, 48000.0, 192000.0 })
        for (const auto& c : cases)
            for (float amount : { 1.0f, 0.3f, notANumber, inf, -2.0f })
            {
                SCOPED_TRACE (testing::Message() << c.label << " at " << fs << " Hz, amount " << amount);
                Prepared p (fs);
                p.state.publish (c.target);
                auto buffer = makeNoise (2, (int) (0.3 * fs), 0.5f, 21);
                run (p.state, buffer, amount);
                // Checked first, as a peak level taken over NaN samples says nothing. The bound
                // that follows adds up to 72 dB, a factor of about 3981, so the peak must stay
                // below roughly 1990.
                ASSERT_TRUE (allFinite (buffer));
                // 15 dB per band, 12 dB of make-up and three 12 dB notes bound the gain.
                EXPECT_LT (buffer.getMagnitude (0, buffer.getNumSamples()), 0.5f * std::pow (10.0f, (24.0f + 12.0f + 36.0f) / 20.0f));
                for (float g : p.state.bandGainDb)
                    EXPECT_TRUE (std::isfinite (g) && std::abs (g) <= 15.0f);
            }
}

TEST (ImprintEqualiser, RecoversFromANonFiniteInputSample)
{
    const double fs = 48000.0;
    // 3e38 is still a finite float, but squaring it in single precision overflows to infinity, so
    // testing the input for finite values alone would not catch it.
    for (float bad : { notANumber, inf, 3e38f })
    {
        SCOPED_TRACE (bad);
        Prepared p (fs);
        p.state.publish (toneTarget ({ 4, 2, 0, -2, -4, -2, 0, 2, 4 }));
        auto buffer = makeNoise (2, (int) (0.5 * fs), 0.25f, 13);
        run (p.state, buffer, 1.0f);

        auto hit = makeNoise (2, 64, 0.25f, 14);
        hit.setSample (0, 10, bad);
        run (p.state, hit, 1.0f);

        // Only the audio after the bad sub-block is judged. A NaN left in a recursive filter or a
        // running average would not die away by itself, so finite output and gains here show that
        // the state was cleaned up.
        auto after = makeNoise (2, (int) (0.2 * fs), 0.25f, 15);
        run (p.state, after, 1.0f);
        EXPECT_TRUE (allFinite (after));
        for (float g : p.state.bandGainDb)
            EXPECT_TRUE (std::isfinite (g));
    }
}

TEST (ImprintEqualiser, SilentInputFreezesTheGains)
{
    const double fs = 48000.0;
    Prepared p (fs);
    p.state.publish (toneTarget ({ 8, 6, 4, 2, 0, -2, -4, -6, -8 }));
    auto loud = makeNoise (2, (int) fs, 0.25f, 16);
    run (p.state, loud, 1.0f);

    // The 250 ms power average needs a few seconds to fall from about -30 dB below -80 dB.
    juce::AudioBuffer<float> quiet (2, (int) (5.0 * fs));
    quiet.clear();
    run (p.state, quiet, 1.0f);
    float frozen[ImprintState::numBands];
    std::copy (std::begin (p.state.bandGainDb), std::end (p.state.bandGainDb), frozen);
    ASSERT_GT (std::abs (frozen[0]), 1.0f);

    auto faint = makeNoise (2, (int) fs, 1e-6f, 17);
    // Faint noise instead of zeros, so the freeze has to come from a level threshold and not from
    // a test for exact silence. The gains must match to the bit: a slow drift would fail as well.
    run (p.state, faint, 1.0f);
    for (int k = 0; k < ImprintState::numBands; ++k)
        EXPECT_EQ (p.state.bandGainDb[k], frozen[k]) << "band " << k;
    EXPECT_GE (p.state.imprintMakeup, 0.25f);
    EXPECT_LE (p.state.imprintMakeup, 4.0f);
    EXPECT_TRUE (allFinite (faint));
}

TEST (ImprintEqualiser, MonoBufferIsMeasuredAndProcessedOnItsOneChannel)
{
    const double fs = 44100.0;
    const auto target = toneTarget ({ 5, 3, 1, -1, -3, -5, -3, 0, 3 });
    const auto mono = makeNoise (1, (int) fs, 0.25f, 18);
    // Averaging two equal samples, (x + x) / 2, is exact in floating point, which is why the test
    // can ask for equal bits. The last check rules out that both runs agree merely because nothing
    // was processed.
    juce::AudioBuffer<float> stereo (2, mono.getNumSamples());
    stereo.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    stereo.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());

    Prepared m (fs), s (fs);
    m.state.publish (target);
    s.state.publish (target);
    auto monoOut = mono;
    run (m.state, monoOut, 1.0f);
    run (s.state, stereo, 1.0f);
    // Two equal channels average to the channel itself, so both must agree to the bit.
    EXPECT_EQ (std::memcmp (monoOut.getReadPointer (0), stereo.getReadPointer (0), sizeof (float) * (size_t) mono.getNumSamples()), 0);
    EXPECT_FALSE (bitIdentical (monoOut, mono));
}
