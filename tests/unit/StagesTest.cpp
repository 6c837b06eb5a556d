// What the three wet-path colour stages share: no allocation on the audio thread, finite output
// for extreme audio and outside values, and a reset that recovers from a non-finite input.
#include "engine/Breakup.h"
#include "engine/OctaveBlend.h"
#include "engine/ShimmerGlitch.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"
#include "support/StageMeasure.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vesk;
using namespace vesk::test;

namespace
{
constexpr double fs = 48000.0;

/** The three stages in the engine's order with every part at full strength. */
struct Chain
{
    Breakup breakup;
    OctaveBlend octave;
    ShimmerGlitch shimmer;
    // Amounts handed to beginBlock on each block: apart goes to the breakup stage and pitch to the
    // octave stage. Tests change them between process calls.
    float apart = 1.0f, pitch = 1.0f;
    double ppqStart = 0.0;
    ShimmerGlitch::Inputs inputs;

    explicit Chain (double sampleRate = fs, int channels = 2)
    {
        breakup.prepare (sampleRate, channels);
        octave.prepare (sampleRate, channels);
        shimmer.prepare (sampleRate, channels);
        inputs.singAmount = 1.0f;
        inputs.glitch = true;
        inputs.glitchAmount = 1.0f;
        inputs.glitchSync = true;
        inputs.hostPlaying = true;
    }

    // Processes the buffer in place, so a second call on the same buffer feeds the stages their
    // own earlier output. The frame holds two samples, so the buffer may have at most two
    // channels. The last block may be shorter than the others.
    void process (juce::AudioBuffer<float>& audio, int block = 256)
    {
        const int channels = audio.getNumChannels();
        for (int start = 0; start < audio.getNumSamples(); start += block)
        {
            // One quarter note per 24000 samples, which is 120 BPM at 48 kHz; the block starting
            // at sample 12000 * 2 is exactly one beat on. Each call counts from ppqStart again, so
            // the position jumps back between calls.
            inputs.ppqPosition = ppqStart + start / 24000.0;
            // Each beginBlock runs once per block before any frame, and its result decides whether
            // that stage processes the block's frames. All three are called even if an earlier one
            // returns false.
            const bool o = octave.beginBlock (pitch), b = breakup.beginBlock (apart), s = shimmer.beginBlock (inputs);
            for (int i = start; i < std::min (start + block, audio.getNumSamples()); ++i)
            {
                float frame[2] {};
                for (int c = 0; c < channels; ++c)
                    frame[c] = audio.getSample (c, i);
                if (o) octave.processFrame (frame, channels);
                if (b) breakup.processFrame (frame, channels);
                if (s) shimmer.processFrame (frame, channels);
                for (int c = 0; c < channels; ++c)
                    audio.setSample (c, i, frame[c]);
            }
        }
    }

    void reset()
    {
        breakup.reset();
        octave.reset();
        shimmer.reset();
    }
};

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}
} // namespace

TEST (Stages, ProcessingResettingAndNewVoicingsNeverAllocate)
{
    Chain chain;
    // The chain and the noise are built before the counter starts, since preparing stages and
    // creating buffers may allocate.
    auto audio = makeNoise (2, 48000 * 4, 0.8f, 1);
    const float notes[3] = { 196.0f, 261.6f, 392.0f };
    ScopedAllocationCounter counter;
    chain.process (audio); // slices start, the sub layer and the saturation run
    chain.breakup.setDelays (40.0f, 3.0f);
    chain.shimmer.setResonances (notes, 3);
    chain.reset();
    // The first pass used a positive pitch amount; a negative one covers the other sign after a
    // reset.
    chain.pitch = -0.6f;
    chain.process (audio);
    chain.inputs.singAmount = 0.0f; // the shimmer/glitch stage goes idle, then comes back
    chain.inputs.glitch = false;
    chain.process (audio);
    chain.inputs.glitch = true;
    chain.process (audio);
    // Read before any other work, so the count covers just the processing, the voicing changes and
    // the reset.
    EXPECT_EQ (counter.getCount(), 0u);
}

TEST (Stages, OutputStaysFiniteForExtremeInputs)
{
    // Plain function pointers suffice because none of the generators captures anything.
    struct Case { const char* label; float (*sample) (int channel, int i); };
    // The huge values fit in a float, whose limit is about 3.4e38, but squaring 1e30 or 1e25
    // overflows to infinity. The square wave begins after 30000 silent samples, flips every 480
    // samples (50 Hz) and has opposite signs in the two channels, so their sum cancels while their
    // difference doubles. The denormal values lie below about 1.2e-38, the smallest normal float.
    const Case cases[] = {
        { "huge alternating", [] (int, int i) { return i % 2 == 0 ? 1.0e30f : -1.0e30f; } },
        { "huge DC", [] (int, int) { return 1.0e30f; } },
        { "huge square after silence", [] (int c, int i) { return i < 30000 ? 0.0f : ((i / 480) % 2 == 0 ? 1.0e25f : -1.0e25f) * (c == 0 ? 1.0f : -1.0f); } },
        { "denormal", [] (int c, int i) { return (i + c) % 3 == 0 ? 1.0e-42f : -1.0e-40f; } },
        { "full-scale clicks", [] (int, int i) { return i % 997 == 0 ? 1.0f : 0.0f; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        Chain chain;
        juce::AudioBuffer<float> audio (2, 48000 * 3);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (ch, i, c.sample (ch, i));
        chain.process (audio);
        EXPECT_TRUE (allFinite (audio));
    }
}

TEST (Stages, OutsideValuesAreBounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const double dnan = std::numeric_limits<double>::quiet_NaN(), dinf = std::numeric_limits<double>::infinity();
    struct Case { const char* label; double rate; float amount; double bpm; double ppq; float delayMs; };
    // Each row pushes one kind of bad value through the sample rate, amounts, tempo, position,
    // delays and notes at once. In the last row, adding a block's offset to 1e300 is lost to
    // rounding, so the position stands still.
    const Case cases[] = {
        { "NaN everywhere", dnan, nan, dnan, dnan, nan },
        { "infinities", dinf, inf, dinf, dinf, inf },
        { "negative", -48000.0, -inf, -120.0, -dinf, -inf },
        { "zero", 0.0, 0.0f, 0.0, 0.0, 0.0f },
        { "huge", 1.0e12, 1.0e30f, 1.0e12, 1.0e300, 1.0e30f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        Chain chain (c.rate, 2);
        chain.apart = c.amount;
        chain.pitch = c.amount;
        chain.inputs.singAmount = c.amount;
        chain.inputs.glitchAmount = c.amount;
        chain.inputs.bpm = c.bpm;
        // Set after prepare and before the first block, so the outside values are in place from
        // the first processed frame.
        chain.breakup.setDelays (c.delayMs, c.delayMs);
        const float notes[2] = { c.amount, (float) c.bpm };
        chain.shimmer.setResonances (notes, 2);
        chain.ppqStart = c.ppq;
        auto audio = makeNoise (2, 48000, 0.8f, 12);
        chain.process (audio);
        // Only finiteness is required; how such settings sound is left open.
        EXPECT_TRUE (allFinite (audio));
    }
}

TEST (Stages, ResetRecoversFromANonFiniteInput)
{
    Chain chain;
    chain.inputs.glitch = false; // keep the glitch from replaying the poisoned history
    auto audio = makeNoise (2, 48000, 0.5f, 3);
    chain.process (audio);
    // 64 samples make a single short block. The two channels are poisoned at different samples and
    // with different values, NaN in one and infinity in the other.
    juce::AudioBuffer<float> poison (2, 64);
    poison.clear();
    poison.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    poison.setSample (1, 20, std::numeric_limits<float>::infinity());
    chain.process (poison);
    // Confirms that the bad values got into the output. Without that the check after the reset
    // would prove nothing, so the test stops here if it fails.
    ASSERT_FALSE (allFinite (poison));

    chain.reset();
    auto after = makeNoise (2, 48000, 0.5f, 4);
    chain.process (after);
    EXPECT_TRUE (allFinite (after));
}

namespace
{
// Largest |y[i] - 2y[i-1] + y[i-2]| over the range, a measure of clicks. A smooth 196 Hz sine of
// amplitude 0.3 at 48 kHz gives only about 0.0002, while a sudden jump of 0.01 gives about 0.01.
// It starts at sample 2 or later because it looks two samples back.
double peakSecondDifference (const juce::AudioBuffer<float>& y, int from, int to)
{
    double peak = 0.0;
    for (int c = 0; c < y.getNumChannels(); ++c)
        for (int i = std::max (2, from); i < to; ++i)
            peak = std::max (peak, std::abs ((double) y.getSample (c, i) - 2.0 * y.getSample (c, i - 1) + y.getSample (c, i - 2)));
    return peak;
}
} // namespace

TEST (Stages, NewVoicingValuesCrossFadeAndRepeatedOnesChangeNothing)
{
    // A steady sine on a ringing note runs through one stage; at changeAt the engine's pick-up
    // hands it the voicing's values, the same or new ones.
    constexpr int block = 256, changeAt = 188 * block, window = 9600, settle = 9600, total = changeAt + settle + window;
    const float notes[2] = { 196.0f, 311.0f }, newNotes[2] = { 233.0f, 370.0f };
    struct Case
    {
        const char* label;
        bool breakup;
        // A std::function rather than a function pointer, because the shimmer cases capture the
        // note arrays.
        std::function<void (Breakup&, ShimmerGlitch&)> pickUp;
        bool same;
    };
    const Case cases[] = {
        { "shimmer, same notes", false, [&] (Breakup&, ShimmerGlitch& s) { s.setResonances (notes, 2); }, true },
        { "shimmer, new notes", false, [&] (Breakup&, ShimmerGlitch& s) { s.setResonances (newNotes, 2); }, false },
        { "breakup, same delays", true, [] (Breakup& b, ShimmerGlitch&) { b.setDelays (25.0f, 1.6f); }, true },
        { "breakup, new delays", true, [] (Breakup& b, ShimmerGlitch&) { b.setDelays (41.0f, 2.7f); }, false },
        { "breakup, new delays twice in a row", true, [] (Breakup& b, ShimmerGlitch&) {
              // Two changes with no audio between them: the second arrives before the first has
              // had a single frame to fade.
              b.setDelays (41.0f, 2.7f);
              b.setDelays (12.0f, 0.9f);
          }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Builds fresh stages on every call, so two renders differ only in whether the pick-up
        // happens. Both stages get their starting values here, the same ones that the "same" cases
        // pass again.
        const auto render = [&] (bool pickUp)
        {
            Breakup breakup;
            ShimmerGlitch shimmer;
            breakup.prepare (fs, 2);
            shimmer.prepare (fs, 2);
            breakup.setDelays (25.0f, 1.6f);
            shimmer.setResonances (notes, 2);
            ShimmerGlitch::Inputs inputs;
            inputs.singAmount = 1.0f;
            auto audio = makeSine (2, total, 196.0, fs, 0.3f);
            for (int start = 0; start < total; start += block)
            {
                // The change falls between two blocks, before beginBlock, so a new value can take
                // effect from the first frame of that block.
                if (start == changeAt && pickUp)
                    c.pickUp (breakup, shimmer);
                const bool runs = c.breakup ? breakup.beginBlock (0.3f) : shimmer.beginBlock (inputs);
                // When the stage reports that it has nothing to do, the loop ends at once and the
                // block keeps the dry sine.
                for (int i = start; i < std::min (start + block, total) && runs; ++i)
                {
                    float frame[2] = { audio.getSample (0, i), audio.getSample (1, i) };
                    if (c.breakup)
                        breakup.processFrame (frame, 2);
                    else
                        shimmer.processFrame (frame, 2);
                    audio.setSample (0, i, frame[0]);
                    audio.setSample (1, i, frame[1]);
                }
            }
            return audio;
        };

        const auto out = render (true);
        if (c.same)
        {
            // Exact equality is intended: handing over the values already in use must not start a
            // fade or disturb the state at all.
            EXPECT_EQ (maxAbsDifference (out, render (false)), 0.0f);
            continue;
        }
        // Takes the larger of the levels before the change and after settling, since the new
        // voicing may by itself give a rougher or louder signal than the old one.
        const double steady = std::max (peakSecondDifference (out, changeAt - window, changeAt),
                                         peakSecondDifference (out, changeAt + settle, total));
        const double around = peakSecondDifference (out, changeAt, changeAt + settle);
        // The fade may add some movement, up to twice the steady level; a hard switch would stand
        // out far above that.
        EXPECT_LE (around, 2.0 * steady) << "ratio " << around / steady;
    }
}
