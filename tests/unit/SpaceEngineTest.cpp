// The space engine measured from outside: mix law, pre-delay, resampling, freeze, ducking,
// glitch timing, the hand-over between threads, clean starts after a pause, outside voicings,
// and the real-time rules (no allocation, no kernel freed on the audio thread).
#include "core/ModulationMatrix.h"
#include "core/PluginProcessor.h"
#include "support/ProcessorDriving.h"
#include "engine/SpaceEngine.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"
#include "support/StageMeasure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

using namespace vesk;
using namespace vesk::test;
using Kernel = PartitionedConvolver::Kernel;

namespace
{
constexpr double fs = 48000.0;

juce::AudioBuffer<float> makeDeltas (int channels, std::initializer_list<std::pair<int, float>> deltas)
{
    int length = 1;
    for (auto& d : deltas)
        length = std::max (length, d.first + 1);
    juce::AudioBuffer<float> ir (channels, length);
    ir.clear();
    for (int c = 0; c < channels; ++c)
        for (auto& d : deltas)
            ir.setSample (c, d.first, d.second);
    return ir;
}

juce::AudioBuffer<float> makeConstant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
    return b;
}

bool allFinite (const juce::AudioBuffer<float>& b, int start = 0)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

/** One engine with the call settings a test changes, run over buffers in fixed blocks. */
struct Rig
{
    SpaceEngine engine;
    SpaceEngine::Params params;
    float tone = 0.0f, space = 1.0f, mix = 1.0f, gainDb = 0.0f;

    explicit Rig (int channels = 2, int maxBlock = 512) { engine.prepare (fs, maxBlock, channels); }

    bool give (juce::AudioBuffer<float> ir, const ToneDesign& design = {}, double rate = fs)
    {
        return engine.setImpulse (ir, rate, design, engine.getGeneration());
    }

    void run (juce::AudioBuffer<float>& audio, int block = 512, int start = 0, int length = -1)
    {
        const int end = length < 0 ? audio.getNumSamples() : start + length;
        for (int pos = start; pos < end; pos += block)
        {
            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), pos, std::min (block, end - pos));
            engine.process (view, tone, space, mix, gainDb, params);
            params.ppqPosition += view.getNumSamples() * params.bpm / 60.0 / fs;
        }
    }

    /** Runs `samples` of a constant input and returns the output. */
    juce::AudioBuffer<float> runConstant (int samples, float value, int block = 512)
    {
        auto audio = makeConstant (engine.getNumChannels(), samples, value);
        run (audio, block);
        return audio;
    }

    void everyStageOn()
    {
        params.apartAmount = 1.0f;
        params.singAmount = 1.0f;
        params.pitch = 0.5f;
        params.glitch = true;
        params.glitchAmount = 1.0f;
        params.glitchSync = true;
        params.hostPlaying = true;
        params.duck = 0.5f;
        params.preDelayMs = 120.0f;
        params.rateHz = 8000.0f;
    }
};

/** Hands out kernels whose destruction is logged with the thread it happens on. */
struct KernelLog
{
    std::atomic<int> freed { 0 }, freedOnAudioThread { 0 };
    std::atomic<std::thread::id> audioThread {};

    std::shared_ptr<const Kernel> make (const juce::AudioBuffer<float>& ir)
    {
        auto built = PartitionedConvolver::makeKernel (ir, 2);
        return std::shared_ptr<const Kernel> (new Kernel (*built), [this] (const Kernel* k)
        {
            if (std::this_thread::get_id() == audioThread.load())
                ++freedOnAudioThread;
            ++freed;
            delete k;
        });
    }
};

ToneDesign oneResonatorVoicing()
{
    ToneDesign d;
    d.eqCount = 1;
    d.eqSections[0] = BiquadCoeffs::makePeak (2000.0, 1.4, 4.0, fs);
    d.resonatorCount = 1;
    d.resonatorSections[0] = BiquadCoeffs::makeBandPass (440.0, 20.0, fs);
    d.resonatorLevel[0] = 2.0f;
    d.resonatorFreqHz[0] = 440.0f;
    d.resonatorQ[0] = 20.0f;
    d.makeupGain = 0.6f;
    d.makeupGainMax = 0.2f;
    return d;
}
} // namespace

//==============================================================================
TEST (SpaceEngine, OneSampleResponseGivesTheMixLawGain)
{
    // out = (mix (tone + 1.6 space a) + 1 - mix) in, for a response of one sample a.
    struct Case { float tone, space, mix, a; };
    const Case cases[] = { { 0.0f, 1.0f, 1.0f, 1.0f }, { 1.0f, 0.0f, 1.0f, 1.0f }, { 0.5f, 0.5f, 0.5f, 0.5f },
                           { 0.3f, 0.8f, 0.75f, -0.4f }, { 1.0f, 1.0f, 0.0f, 1.0f }, { 0.2f, 1.0f, 0.25f, 2.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.tone) + " " + juce::String (c.space) + " " + juce::String (c.mix) + " " + juce::String (c.a));
        Rig rig;
        rig.tone = c.tone;
        rig.space = c.space;
        rig.mix = c.mix;
        ASSERT_TRUE (rig.give (makeDeltas (2, { { 0, c.a } })));
        const auto out = rig.runConstant (24000, 0.25f); // past the 200 ms fade-in
        const double expected = c.mix * (c.tone + 1.6 * c.space * c.a) + 1.0 - c.mix;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (out.getSample (ch, 23999) / 0.25, expected, 2.0e-5);
    }
}

TEST (SpaceEngine, PreDelayShiftsTheWetPathBySamples)
{
    // preDelayMs, then the delay in samples at 48 kHz (linear interpolation between two taps, also
    // below half a sample).
    struct Case { float ms; double samples; };
    const Case cases[] = { { 10.0f, 480.0 }, { 0.0f, 0.0 }, { 0.005f, 0.24 }, { 2.5f, 120.0 }, { 10.01f, 480.48 },
                           { 600.0f, 24000.0 }, { -3.0f, 0.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ms);
        Rig rig (1);
        rig.params.preDelayMs = c.ms;
        ASSERT_TRUE (rig.give (makeDeltas (1, { { 0, 1.0f } })));
        rig.runConstant (14400, 0.0f, 100); // the pre-delay ramp (100 ms) and the fade settle

        const int at = 1000;
        juce::AudioBuffer<float> audio (1, 30000);
        audio.clear();
        audio.setSample (0, at, 1.0f);
        rig.run (audio, 100);

        const int whole = (int) std::floor (c.samples + 1.0e-9);
        const double frac = c.samples - whole;
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            double expected = 0.0;
            if (i == at + whole)
                expected = 1.6 * (1.0 - frac);
            else if (i == at + whole + 1)
                expected = 1.6 * frac;
            ASSERT_NEAR (audio.getSample (0, i), expected, 1.0e-4) << i;
        }
    }
}

TEST (SpaceEngine, ResponseAtAnotherRateIsResampledAndCappedAtTheLongestTail)
{
    const int cap = (int) (SpaceEngine::maxResponseSeconds * fs);
    struct Case { double rate; int length; int expected; };
    const Case cases[] = {
        { 44100.0, 44100, (int) std::floor ((44100 - 4) * 48000.0 / 44100.0) },
        { 96000.0, 9604, 4800 },
        { 44100.0, 8 * 44100, cap },    // resampled, then cut
        { 48000.0, 7 * 48000, cap },    // only cut
        { 48000.4, 1000, 1000 },        // within half a hertz: untouched
        { 22050.0, 3, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.length));
        SpaceEngine engine;
        engine.prepare (fs, 512, 2);
        auto ir = makeSine (2, c.length, 1000.0, c.rate, 0.5f);
        ASSERT_TRUE (engine.setImpulse (ir, c.rate, {}, engine.getGeneration()));
        EXPECT_EQ (ir.getNumSamples(), c.expected);
        EXPECT_EQ (ir.getNumChannels(), 2);

        // The content keeps its pitch: a 1 kHz sine is still 1 kHz at the engine's rate.
        if (c.expected >= 8192)
        {
            EXPECT_NEAR (toneAmplitude (ir, 1, 100, 8000, 1000.0, fs), 0.5, 0.01);
            EXPECT_LT (toneAmplitude (ir, 1, 100, 8000, 1000.0 * 48000.0 / 44100.0, fs), 0.01);
        }
    }
}

TEST (SpaceEngine, DryBeforeAnyResponseAndAfterAClear)
{
    Rig rig;
    rig.everyStageOn();
    const auto input = makeNoise (2, 4800, 0.5f, 3);

    // Fresh, then prepared again: 0 dB from the first sample, no fade-in.
    for (int round = 0; round < 2; ++round)
    {
        auto audio = input;
        rig.run (audio, 333);
        EXPECT_TRUE (bitIdentical (audio, input)) << round;
        rig.engine.prepare (fs, 512, 2);
    }

    ASSERT_TRUE (rig.give (makeDeltas (2, { { 0, 0.5f } })));
    auto wet = input;
    rig.run (wet);
    EXPECT_TRUE (rig.engine.isActive());
    EXPECT_GT (maxAbsDifference (wet, input), 0.01f);

    rig.engine.requestClear();
    auto audio = input;
    rig.run (audio, 100);
    EXPECT_FALSE (rig.engine.isActive());
    EXPECT_TRUE (bitIdentical (audio, input));
}

TEST (SpaceEngine, MixZeroPassesTheDryInputBitForBit)
{
    Rig rig;
    rig.everyStageOn();
    rig.params.rateHz = 44100.0f; // the dry rate filter stays out at its default
    rig.mix = 0.0f;
    rig.tone = 1.0f;
    ASSERT_TRUE (rig.give (makeDeltas (2, { { 0, 1.0f }, { 3000, 0.5f }, { 20000, 0.5f } }), oneResonatorVoicing()));
    const auto input = makeNoise (2, 48000, 0.5f, 5);
    auto audio = input;
    for (int pos = 0; pos < audio.getNumSamples(); pos += 4800)
    {
        rig.params.freeze = (pos / 4800) % 3 == 2;
        rig.run (audio, 64, pos, 4800);
    }
    EXPECT_TRUE (rig.engine.isActive());
    EXPECT_TRUE (bitIdentical (audio, input));
}

TEST (SpaceEngine, VoicingAtRestGivesItsDesignedGain)
{
    // A 1 kHz sine through the tone path alone: EQ peak g dB at 1 kHz, a resonator of level L
    // centred there and make-up m give 10^(g/20) (1 + L) m.
    struct Case { double eqDb; float level, makeup; };
    const Case cases[] = { { 0.0, 0.0f, 1.0f }, { 12.0, 0.0f, 1.0f }, { -6.0, 3.0f, 0.5f }, { 6.0, -0.5f, 2.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.eqDb) + " dB, level " + juce::String (c.level));
        ToneDesign d;
        d.eqCount = 1;
        d.eqSections[0] = BiquadCoeffs::makePeak (1000.0, 1.4, c.eqDb, fs);
        d.resonatorCount = 1;
        d.resonatorSections[0] = BiquadCoeffs::makeBandPass (1000.0, 8.0, fs);
        d.resonatorLevel[0] = c.level;
        d.resonatorFreqHz[0] = 1000.0f;
        d.resonatorQ[0] = 8.0f;
        d.makeupGain = c.makeup;

        Rig rig (1);
        rig.tone = 1.0f;
        rig.space = 0.0f;
        ASSERT_TRUE (rig.give (makeDeltas (1, { { 0, 1.0f } }), d));
        auto audio = makeSine (1, 36000, 1000.0, fs, 0.1f);
        rig.run (audio);
        const double expected = std::pow (10.0, c.eqDb / 20.0) * (1.0 + c.level) * c.makeup;
        EXPECT_NEAR (toneAmplitude (audio, 0, 24000, 12000, 1000.0, fs) / 0.1, expected, 0.005 * expected);
    }
}

TEST (SpaceEngine, FreezeHoldsTheTailUntilReleased)
{
    // The wet signal is the input itself (tone path, no space): without freeze it stops with
    // the input; frozen, grains of the last two seconds keep it at about the input's level.
    for (bool freeze : { false, true })
    {
        SCOPED_TRACE (freeze ? "frozen" : "not frozen");
        Rig rig;
        rig.tone = 1.0f;
        rig.space = 0.0f;
        ASSERT_TRUE (rig.give (makeDeltas (2, { { 0, 1.0f } })));
        auto noise = makeNoise (2, 120000, 0.5f, 8);
        const double inputRms = rms (noise, 0, 0, 120000);
        rig.run (noise);
        rig.params.freeze = freeze;
        const auto silence = rig.runConstant (3 * 48000, 0.0f);
        const double held = rms (silence, 0, 48000, 96000);
        if (! freeze)
        {
            EXPECT_EQ (held, 0.0);
            continue;
        }
        EXPECT_TRUE (rig.engine.isFrozen());
        EXPECT_GT (held, 0.5 * inputRms);
        EXPECT_LT (held, 2.0 * inputRms);

        // Released: after the 150 ms ramp the output is the (silent) input again.
        rig.params.freeze = false;
        const auto after = rig.runConstant (9600, 0.0f, 64);
        EXPECT_FALSE (rig.engine.isFrozen());
        EXPECT_EQ (after.getMagnitude (0, 7300, 2300), 0.0f);
    }
}

TEST (SpaceEngine, DuckingReleasesWithItsTimeConstant)
{
    // A burst on the dry input raises the envelope; the wet path, 100 ms behind through the
    // pre-delay, carries a small constant level whose gain 1 / (1 + 8 env) shows the envelope's
    // exponential release towards that level.
    struct Case { float releaseMs; double expectedMs; };
    const Case cases[] = { { 100.0f, 100.0 }, { 250.0f, 250.0 }, { 1000.0f, 1000.0 }, { 10.0f, 50.0 }, { 5000.0f, 1000.0 } };
    constexpr float level = 1.0e-3f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.releaseMs);
        Rig rig (1);
        rig.params.duck = 1.0f;
        rig.params.duckReleaseMs = c.releaseMs;
        rig.params.preDelayMs = 100.0f;
        ASSERT_TRUE (rig.give (makeDeltas (1, { { 0, 1.0f } })));
        rig.runConstant (24000, level);

        const int burst = 960, tau = (int) (c.expectedMs * 0.001 * fs);
        auto audio = makeConstant (1, burst + 7200 + tau, level);
        for (int i = 0; i < burst; ++i)
            audio.setSample (0, i, 1.0f);
        rig.run (audio, 64);

        const auto envelope = [&] (int i) { return (1.6 * level / audio.getSample (0, i) - 1.0) / 8.0 - level; };
        const int t1 = burst + 7200; // 150 ms after the burst, the wet input is the constant again
        const int t2 = t1 + tau / 2;
        const double measuredMs = (t2 - t1) / std::log (envelope (t1) / envelope (t2)) / fs * 1000.0;
        EXPECT_NEAR (measuredMs, c.expectedMs, 0.01 * c.expectedMs);
    }
}

TEST (SpaceEngine, GlitchSlicesLockToTheHostTempo)
{
    // 16-sample calls with the host position of each: a slice may start only in a call that
    // crosses a sixteenth note (a free-running start would miss such calls 99 % of the time at
    // these tempi), and lasts 1/8, 1/4 or 1/2 beat at the host tempo.
    constexpr int call = 16;
    struct Case { double bpm, ppqStart; };
    const Case cases[] = { { 120.0, 0.3 }, { 90.0, 7.05 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm);
        Rig rig (2, 64);
        rig.tone = 1.0f;
        rig.params.glitch = true;
        rig.params.glitchSync = true;
        rig.params.glitchAmount = 1.0f;
        rig.params.hostPlaying = true;
        rig.params.bpm = c.bpm;
        rig.params.ppqPosition = c.ppqStart;
        ASSERT_TRUE (rig.give (makeDeltas (2, { { 0, 0.5f } })));

        const double callBeats = call * c.bpm / 60.0 / fs;
        auto audio = makeNoise (2, 5 * 48000, 0.5f, 4);
        int starts = 0;
        bool wasActive = false;
        for (int i = 0; i < audio.getNumSamples(); i += call)
        {
            const double ppq = rig.params.ppqPosition;
            rig.run (audio, call, i, call);
            const auto& stage = rig.engine.getShimmerGlitch();
            if (stage.isStutterActive() && ! wasActive)
            {
                ++starts;
                const double boundary = std::ceil (4.0 * ppq - 1.0e-9) / 4.0;
                EXPECT_LE (boundary, ppq + callBeats + 1.0e-9) << "slice in the call at sample " << i << ", beat " << ppq;
                const double beats = stage.getSliceLength() / (60.0 / c.bpm * fs);
                EXPECT_TRUE (std::abs (beats - 0.125) < 1e-4 || std::abs (beats - 0.25) < 1e-4 || std::abs (beats - 0.5) < 1e-4)
                    << stage.getSliceLength();
            }
            wasActive = stage.isStutterActive();
        }
        EXPECT_GE (starts, 2);
    }
}

TEST (SpaceEngine, TwoResponsesBeforeTheAudioThreadRunsOnlyTheSecondIsPickedUp)
{
    KernelLog log;
    log.audioThread = std::this_thread::get_id();
    Rig rig;
    std::weak_ptr<const Kernel> first;
    {
        auto k1 = log.make (makeDeltas (2, { { 0, 0.5f } }));
        first = k1;
        ASSERT_TRUE (rig.engine.setKernel (std::move (k1), {}, rig.engine.getGeneration(), fs));
    }
    ASSERT_TRUE (rig.engine.setKernel (log.make (makeDeltas (2, { { 0, 0.25f } })), {}, rig.engine.getGeneration(), fs));
    EXPECT_TRUE (first.expired()); // released by the second hand-over, on the handing thread
    EXPECT_EQ (log.freed.load(), 1);

    const auto out = rig.runConstant (24000, 0.5f);
    EXPECT_NEAR (out.getSample (0, 23999), 0.5f * 1.6f * 0.25f, 1.0e-5f);
}

TEST (SpaceEngine, OutOfRangeVoicingsNeverProduceInfOrNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const auto valid = BiquadCoeffs::makeBandPass (300.0, 10.0, fs);
    struct Case { const char* name; std::function<void (ToneDesign&)> spoil; };
    const Case cases[] = {
        { "NaN everywhere", [&] (ToneDesign& d)
          {
              d.eqCount = 9;
              d.resonatorCount = 12;
              for (auto& s : d.eqSections) s = { nan, nan, nan, nan, nan };
              for (int i = 0; i < 12; ++i)
              {
                  d.resonatorSections[(size_t) i] = { nan, 0.0, nan, nan, nan };
                  d.resonatorLevel[(size_t) i] = d.resonatorFreqHz[(size_t) i] = d.resonatorQ[(size_t) i] = nan;
              }
              d.makeupGain = d.makeupGainMax = d.delay1Ms = d.delay2Ms = nan;
          } },
        { "infinite and huge levels", [&] (ToneDesign& d)
          {
              d.resonatorCount = 12;
              for (int i = 0; i < 12; ++i)
              {
                  d.resonatorSections[(size_t) i] = valid;
                  d.resonatorFreqHz[(size_t) i] = 300.0f;
                  d.resonatorQ[(size_t) i] = 10.0f;
                  d.resonatorLevel[(size_t) i] = i % 2 == 0 ? inf : 1.0e30f;
              }
              d.makeupGain = inf;
              d.makeupGainMax = 1.0e30f;
          } },
        { "q zero or negative", [&] (ToneDesign& d)
          {
              d.resonatorCount = 3;
              for (int i = 0; i < 3; ++i)
              {
                  d.resonatorSections[(size_t) i] = valid;
                  d.resonatorFreqHz[(size_t) i] = 300.0f;
                  d.resonatorLevel[(size_t) i] = 5.0f;
              }
              d.resonatorQ = { 0.0f, -5.0f, -inf };
          } },
        { "frequencies outside the band", [&] (ToneDesign& d)
          {
              d.resonatorCount = 4;
              const float freqs[4] = { 1.0e9f, -100.0f, 0.0f, inf };
              for (int i = 0; i < 4; ++i)
              {
                  d.resonatorSections[(size_t) i] = BiquadCoeffs::makeBandPass (freqs[i], 30.0, fs);
                  d.resonatorFreqHz[(size_t) i] = freqs[i];
                  d.resonatorQ[(size_t) i] = 3000.0f;
                  d.resonatorLevel[(size_t) i] = 60.0f;
              }
          } },
        { "counts out of range", [&] (ToneDesign& d)
          {
              d.eqCount = 99;
              d.resonatorCount = -3;
          } },
        { "unstable and huge sections", [&] (ToneDesign& d)
          {
              d.eqCount = 3;
              d.eqSections[0] = { 1.0, 0.0, 0.0, 0.0, 1.5 };
              d.eqSections[1] = { 1.0, 0.0, 0.0, 3.0, 0.5 };
              d.eqSections[2] = { 1.0e30, 0.0, 0.0, 0.0, 0.0 };
              d.resonatorCount = 2;
              d.resonatorSections[0] = { 0.1, 0.0, -0.1, -2.5, 1.0 };
              d.resonatorSections[1] = valid;
              d.resonatorFreqHz = { 300.0f, 300.0f };
              d.resonatorQ = { 10.0f, 10.0f };
              d.resonatorLevel = { 5.0f, 5.0f };
              d.delay1Ms = inf;
              d.delay2Ms = -1.0f;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ToneDesign d;
        c.spoil (d);
        const auto bounded = boundedToneDesign (d);
        EXPECT_GE (bounded.eqCount, 0);
        EXPECT_LE (bounded.eqCount, 9);
        EXPECT_GE (bounded.resonatorCount, 0);
        EXPECT_LE (bounded.resonatorCount, 12);
        EXPECT_TRUE (std::isfinite (bounded.makeupGain) && bounded.makeupGain > 0.0f);
        for (int i = 0; i < bounded.resonatorCount; ++i)
            EXPECT_TRUE (std::abs (bounded.resonatorLevel[(size_t) i]) <= 100.0f && bounded.resonatorQ[(size_t) i] > 0.0f);

        for (float apart : { 0.0f, 1.0f })
        {
            Rig rig;
            rig.tone = 1.0f;
            rig.params.apartAmount = apart;
            rig.params.singAmount = 1.0f; // shimmer resonators from the voicing's notes
            ASSERT_TRUE (rig.give (makeDeltas (2, { { 0, 1.0f }, { 4000, 0.3f } }), d));
            auto audio = makeNoise (2, 48000, 1.0f, 12);
            rig.run (audio);
            EXPECT_TRUE (allFinite (audio)) << "apart " << apart;
            EXPECT_LT (audio.getMagnitude (0, audio.getNumSamples()), 1.0e4f);
            // What is usable of the voicing still sounds: it is not muted by runaway values.
            EXPECT_GT (rms (audio, 0, 24000, 24000), 0.05) << "apart " << apart;
        }
    }
}

TEST (SpaceEngine, NonFiniteOrExtremeInputNeverLeavesTheWetPathNaN)
{
    // NaN, inf and extreme finite samples on the dry input, with every stage on: everything after
    // the burst is finite. A few seconds later, with the stages off, the wet path sounds as in an
    // engine that never saw the burst: the 5 s of convolver delay lines took in nothing that was
    // not finite and bounded. (An extreme input rings in the resonators for a while, as it should.)
    const auto ir = makeDeltas (2, { { 0, 1.0f }, { 250000, 0.5f } });
    const auto laterInput = makeNoise (2, 120000, 0.5f, 7);
    auto reference = laterInput;
    {
        Rig rig;
        ASSERT_TRUE (rig.give (ir, oneResonatorVoicing()));
        rig.run (reference, 64);
    }
    const double expected = rms (reference, 0, 72000, 48000);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float burstValue : { nan, std::numeric_limits<float>::infinity(), 3.0e38f })
    {
        SCOPED_TRACE (burstValue);
        Rig rig;
        rig.tone = 0.5f;
        rig.everyStageOn();
        ASSERT_TRUE (rig.give (ir, oneResonatorVoicing()));
        auto audio = makeNoise (2, 96000, 0.5f, 6);
        for (int c = 0; c < 2; ++c)
            for (int i = 24000; i < 24064; ++i)
                audio.setSample (c, i, i % 2 == 0 ? burstValue : -burstValue);
        rig.run (audio, 64);
        EXPECT_TRUE (allFinite (audio, 24064));

        rig.tone = 0.0f;
        rig.params = {};
        auto later = laterInput;
        rig.run (later, 64);
        EXPECT_TRUE (allFinite (later));
        EXPECT_NEAR (rms (later, 0, 72000, 48000), expected, 0.02 * expected);
    }
}

TEST (SpaceEngine, ActiveAgainAfterAClearStartsFromCleanState)
{
    // Loud audio, a clear, a pause played dry, a new response: from then on the input is
    // silent, so any sound at all would be audio from before the pause (a convolver tail, the
    // pre-delay ring, a freeze loop, a stage's history).
    struct Case { const char* name; bool stages, freeze; };
    const Case cases[] = { { "convolver and pre-delay", false, false }, { "every stage", true, false },
                           { "frozen", true, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.tone = 0.5f;
        rig.params.preDelayMs = 200.0f;
        if (c.stages)
            rig.everyStageOn();
        ASSERT_TRUE (rig.give (makeDeltas (2, { { 0, 1.0f }, { 3000, 0.5f }, { 30000, 0.5f } }), oneResonatorVoicing()));
        auto loud = makeNoise (2, 72000, 0.8f, 2);
        rig.run (loud);
        rig.params.freeze = c.freeze;
        auto more = makeNoise (2, 4800, 0.8f, 3);
        rig.run (more);

        rig.engine.requestClear();
        auto pause = rig.runConstant (4800, 0.0f);
        EXPECT_FALSE (rig.engine.isActive());
        EXPECT_EQ (pause.getMagnitude (0, 4800), 0.0f);

        ASSERT_TRUE (rig.give (makeDeltas (2, { { 0, 0.7f }, { 2500, 0.7f }, { 25000, 0.7f } }), oneResonatorVoicing()));
        auto after = rig.runConstant (96000, 0.0f, 64);
        EXPECT_TRUE (rig.engine.isActive());
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (after.getMagnitude (ch, 0, after.getNumSamples()), 0.0f) << ch;
    }
}

//==============================================================================
TEST (SpaceEngineThread, ClearDuringARebuildIsNotUndoneByIt)
{
    const auto ir = makeDeltas (2, { { 0, 0.5f } });

    // Built under the old generation and handed over after the clear: dropped.
    {
        Rig rig;
        const auto generation = rig.engine.getGeneration();
        std::thread clearer ([&] { rig.engine.requestClear(); });
        clearer.join();
        auto copy = ir;
        EXPECT_FALSE (rig.engine.setImpulse (copy, fs, {}, generation));
        const auto input = makeNoise (2, 4800, 0.5f, 1);
        auto audio = input;
        rig.run (audio);
        EXPECT_TRUE (bitIdentical (audio, input));
    }

    // Parked, then cleared before the audio thread picked it up: never heard.
    {
        Rig rig;
        ASSERT_TRUE (rig.give (ir));
        rig.engine.requestClear();
        const auto input = makeNoise (2, 4800, 0.5f, 1);
        auto audio = input;
        rig.run (audio);
        EXPECT_FALSE (rig.engine.isActive());
        EXPECT_TRUE (bitIdentical (audio, input));
    }

    // With the audio thread running: a worker reads the generation, the clear lands while it
    // builds, and its hand-over must not bring the cleared space back.
    Rig rig;
    std::atomic<bool> stop { false }, activeNow { false };
    std::atomic<int> calls { 0 }, wetCallsAfterClear { 0 };
    std::atomic<bool> clearSeen { false };
    std::thread audio ([&]
    {
        auto buffer = makeNoise (2, 256, 0.5f, 2);
        const auto input = buffer;
        while (! stop.load())
        {
            buffer.makeCopyOf (input, true);
            const bool clearDone = clearSeen.load();
            rig.engine.process (buffer, rig.tone, rig.space, rig.mix, 0.0f, rig.params);
            activeNow = rig.engine.isActive();
            if (clearDone && ! bitIdentical (buffer, input))
                ++wetCallsAfterClear;
            ++calls;
        }
    });
    const auto waitForCalls = [&] (int more)
    {
        const int target = calls.load() + more;
        while (calls.load() < target)
            std::this_thread::yield();
    };

    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (rig.give (ir));
        waitForCalls (3);
        ASSERT_TRUE (activeNow.load());

        std::atomic<bool> readDone { false }, cleared { false };
        std::atomic<bool> handedOver { true };
        std::thread worker ([&]
        {
            const auto generation = rig.engine.getGeneration();
            readDone = true;
            while (! cleared.load())
                std::this_thread::yield(); // "building"
            auto copy = ir;
            handedOver = rig.engine.setImpulse (copy, fs, {}, generation);
        });
        while (! readDone.load())
            std::this_thread::yield();
        rig.engine.requestClear();
        cleared = true;
        worker.join();
        EXPECT_FALSE (handedOver.load());

        waitForCalls (3); // the audio thread has seen the clear
        wetCallsAfterClear = 0;
        clearSeen = true;
        waitForCalls (20);
        clearSeen = false;
        EXPECT_FALSE (activeNow.load());
        EXPECT_EQ (wetCallsAfterClear.load(), 0);
    }
    stop = true;
    audio.join();
}

TEST (SpaceEngineThread, ClearRacingANewResponseNeverReplaysOldAudio)
{
    // The audio thread feeds loud noise while the engine plays, and silence from the first call
    // it passes dry after a clear. Whatever the timing of the clear and the next hand-over, once
    // the engine is active again after such a pause every output sample must be 0. (A response
    // picked up in the very call that sees the clear is a plain change of space: no pause.)
    enum Phase { warming, playing, paused, checking };
    Rig rig;
    rig.tone = 0.5f;
    rig.everyStageOn();
    std::atomic<bool> stop { false }, activeNow { false };
    std::atomic<int> phase { warming };
    std::atomic<int> checkedCalls { 0 }, leakingCalls { 0 }, pauses { 0 };
    int stranded = 0;
    std::thread audio ([&]
    {
        const auto noise = makeNoise (2, 256, 0.8f, 5);
        juce::AudioBuffer<float> buffer (2, 256);
        while (! stop.load())
        {
            const int p = phase.load();
            if (p == playing)
                buffer.makeCopyOf (noise, true);
            else
                buffer.clear();
            rig.engine.process (buffer, rig.tone, rig.space, rig.mix, 0.0f, rig.params);
            activeNow = rig.engine.isActive();
            if (p == playing && ! activeNow.load())
            {
                phase = paused;
                ++pauses;
            }
            else if ((p == paused || p == checking) && activeNow.load())
            {
                phase = checking;
                if (buffer.getMagnitude (0, 256) != 0.0f)
                    ++leakingCalls;
                ++checkedCalls;
            }
        }
    });

    juce::Random random (42);
    const auto ir = makeDeltas (2, { { 0, 1.0f }, { 2500, 0.6f }, { 20000, 0.6f } });
    for (int round = 0; round < 24; ++round)
    {
        phase = warming;
        ASSERT_TRUE (rig.give (ir, oneResonatorVoicing()));
        while (! activeNow.load())
            std::this_thread::yield();
        phase = playing;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

        rig.engine.requestClear();
        if (random.nextInt (3) != 0)
            std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (4000)));
        ASSERT_TRUE (rig.give (ir, oneResonatorVoicing()));
        for (int i = 0; i < 1000 && phase.load() == paused; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        if (phase.load() == paused)
            ++stranded; // the new response was never picked up
        const int before = checkedCalls.load();
        if (phase.load() == checking)
            while (checkedCalls.load() < before + 40)
                std::this_thread::yield();
    }
    stop = true;
    audio.join();
    EXPECT_GT (pauses.load(), 0);
    EXPECT_GT (checkedCalls.load(), 0);
    EXPECT_EQ (leakingCalls.load(), 0);
    EXPECT_EQ (stranded, 0);
}

TEST (SpaceEngineThread, HandOverIsATryLock)
{
    Rig rig;
    ASSERT_TRUE (rig.give (makeDeltas (2, { { 0, 0.5f } })));

    std::atomic<bool> holding { false }, release { false }, heldThroughout { true };
    std::thread holder ([&]
    {
        SpaceEngine::ScopedHandoverLock hold (rig.engine);
        holding = true;
        // Let go after 10 s at the latest, so a blocking process fails the test, not the run.
        for (int i = 0; i < 10000 && ! release.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        heldThroughout = release.load();
    });
    while (! holding.load())
        std::this_thread::yield();

    const auto input = makeNoise (2, 2048, 0.5f, 1);
    auto audio = input;
    rig.run (audio); // returns while the lock is held, without the pick-up
    release = true;
    holder.join();
    EXPECT_TRUE (heldThroughout.load());
    EXPECT_FALSE (rig.engine.isActive());
    EXPECT_TRUE (bitIdentical (audio, input));

    rig.run (audio);
    EXPECT_TRUE (rig.engine.isActive()); // nothing was lost: picked up at the next call

    // A clear and a response built after it, both waiting behind a held lock: the engine keeps
    // its space meanwhile, and the next call that wins the lock changes space in one go.
    rig.runConstant (24000, 0.5f);
    rig.engine.requestClear();
    ASSERT_TRUE (rig.give (makeDeltas (2, { { 0, 0.25f } })));
    {
        std::atomic<bool> held { false }, done { false };
        std::thread other ([&]
        {
            SpaceEngine::ScopedHandoverLock hold (rig.engine);
            held = true;
            while (! done.load())
                std::this_thread::yield();
        });
        while (! held.load())
            std::this_thread::yield();
        const auto out = rig.runConstant (512, 0.5f);
        done = true;
        other.join();
        EXPECT_TRUE (rig.engine.isActive());
        EXPECT_NEAR (out.getSample (0, 511), 0.5f * 1.6f * 0.5f, 1.0e-5f);
    }
    const auto out = rig.runConstant (24000, 0.5f);
    EXPECT_TRUE (rig.engine.isActive());
    EXPECT_NEAR (out.getSample (0, 23999), 0.5f * 1.6f * 0.25f, 1.0e-5f);
}

TEST (SpaceEngineThread, ProcessAllocatesNothingAndFreesNoKernelWithEveryStageOn)
{
    if (! canCountAllocations())
        GTEST_SKIP() << "allocations are not counted in this build";

    KernelLog log;
    Rig rig (2, 512);
    rig.everyStageOn();
    rig.tone = 0.5f;
    const auto ir = makeDeltas (2, { { 0, 1.0f }, { 3000, 0.5f }, { 20000, 0.5f } });
    ASSERT_TRUE (rig.engine.setKernel (log.make (ir), oneResonatorVoicing(), rig.engine.getGeneration(), fs));

    std::atomic<bool> stop { false };
    std::atomic<size_t> allocations { 0 };
    std::atomic<int> calls { 0 };
    std::thread audio ([&]
    {
        log.audioThread = std::this_thread::get_id();
        const auto noise = makeNoise (2, 512, 0.5f, 7);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::Random random (3);
        auto params = rig.params;
        for (int call = 0; ! stop.load(); ++call)
        {
            const int n = 1 + random.nextInt (512);
            buffer.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, noise, c, 0, n);
            params.freeze = (call / 50) % 2 == 1;
            params.rateReverb = (call / 70) % 2 == 0;
            params.ppqPosition += n / 24000.0;
            ScopedAllocationCounter counter;
            rig.engine.process (buffer, rig.tone, rig.space, rig.mix, 0.0f, params);
            allocations += counter.getCount();
            ++calls;
        }
    });

    // Hand-overs and clears from a worker while the audio runs.
    for (int i = 0; i < 60; ++i)
    {
        if (i % 10 == 9)
            rig.engine.requestClear();
        rig.engine.setKernel (log.make (ir), oneResonatorVoicing(), rig.engine.getGeneration(), fs);
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }
    while (calls.load() < 500)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_EQ (log.freedOnAudioThread.load(), 0);
    EXPECT_GT (log.freed.load(), 30);
}

//==============================================================================
namespace
{
} // namespace

TEST (SpaceEngineInProcessor, WetPathFollowsTheMixLawAfterTheLatency)
{
    VeskAudioProcessor p;
    p.prepareToPlay (fs, 512);
    // Held, with any rebuild under way finished: otherwise the response the worker builds from
    // the initial space (asked for by prepareToPlay) could replace the one below mid-measurement.
    ASSERT_TRUE (p.holdWorker (true));
    setPlain (p, "mix", 1.0f);
    setPlain (p, "toneAmount", 0.0f);
    setPlain (p, "spaceAmount", 1.0f);
    auto& engine = p.getSpaceEngine();
    auto ir = makeDeltas (2, { { 0, 0.5f } });
    ASSERT_TRUE (engine.setImpulse (ir, fs, {}, engine.getGeneration()));

    const auto input = makeNoise (2, 48000, 0.5f, 21);
    const auto out = runProcessor (p, input, 512);
    const int latency = p.getLatencySamples();
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 24000; i < 48000; ++i)
            worst = std::max (worst, std::abs (out.getSample (c, i) - 0.8f * input.getSample (c, i - latency)));
    EXPECT_LT (worst, 1.0e-5f);
}

TEST (SpaceEngineInProcessor, ProcessBlockWithEveryStageOnAllocatesNothing)
{
    if (! canCountAllocations())
        GTEST_SKIP() << "allocations are not counted in this build";

    VeskAudioProcessor p;
    p.prepareToPlay (fs, 512);
    setPlain (p, "intensity", 4.0f); // breakup and shimmer at full
    setPlain (p, "pitch", -0.5f);
    setPlain (p, "glitch", 1.0f);
    setPlain (p, "glitchSync", 1.0f);
    setPlain (p, "duck", 0.6f);
    setPlain (p, "preDelay", 150.0f);
    setPlain (p, "rate", 11025.0f);
    p.modulationMatrix.setSlot (0, getModulationTargetIds().indexOf ("pitch"), 0.3f); // 64-sample sub-blocks
    auto& engine = p.getSpaceEngine();
    auto ir = makeNoise (2, 30000, 0.1f, 4);
    ASSERT_TRUE (engine.setImpulse (ir, fs, oneResonatorVoicing(), engine.getGeneration()));

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto noise = makeNoise (2, 512, 0.5f, 9);
    size_t allocations = 0;
    for (int round = 0; round < 60; ++round)
    {
        setPlain (p, "freeze", round % 20 >= 10 ? 1.0f : 0.0f);
        for (int block : { 512, 1, 17, 333, 64 })
        {
            buffer.setSize (2, block, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, noise, c, 0, block);
            ScopedAllocationCounter counter;
            p.processBlock (buffer, midi);
            allocations += counter.getCount();
        }
    }
    EXPECT_TRUE (engine.isActive());
    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (allFinite (buffer));
}

TEST (SpaceEngine, AClearEmptiesTheRingsAPartPerCallAndThePickUpStartsClean)
{
    // Stale audio in any ring (pre-delay, capture, shimmer history and slice, breakup, octave)
    // would be heard after the pick-up: with silence in, a clean start gives exact silence.
    // In real time the pick-up also waits for two dry calls that warm the convolver's
    // transforms up (one each), so that its own call is not slowed by them: with the rings
    // already empty it comes in the third call. (waited: -1 for more than a few calls.)
    struct Case { const char* label; bool realtime; int dryCalls, waited; };
    const Case cases[] = {
        { "offline, picked up at once: emptied in the pick-up call", false, 1, 1 },
        { "offline, emptied over the dry calls", false, 400, 1 },
        { "real time, the pick-up waits for the rings", true, 1, -1 },
        { "real time, rings empty: the pick-up waits for two warm-up calls", true, 400, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        Rig rig (2, 64);
        rig.everyStageOn();
        rig.tone = 0.5f;
        ASSERT_TRUE (rig.give (makeNoise (2, 4800, 0.3f, 3)));
        auto loud = makeNoise (2, 2 * 48000, 0.8f, 4);
        rig.run (loud, 64);

        rig.engine.setNonRealtime (! c.realtime);
        auto kernel = PartitionedConvolver::makeKernel (makeDeltas (2, { { 0, 0.5f } }), 2);
        juce::AudioBuffer<float> call (2, 64);
        std::size_t allocations = 0;
        const auto silentCall = [&]
        {
            call.clear();
            ScopedAllocationCounter counter;
            rig.engine.process (call, rig.tone, rig.space, rig.mix, 0.0f, rig.params);
            allocations += counter.getCount();
            return call.getMagnitude (0, 64);
        };

        rig.engine.requestClear();
        for (int i = 0; i < c.dryCalls; ++i)
            silentCall();
        EXPECT_FALSE (rig.engine.isActive());
        ASSERT_TRUE (rig.engine.setKernel (kernel, {}, rig.engine.getGeneration(), fs));

        int waited = 0;
        for (; ! rig.engine.isActive() && waited < 1000; ++waited)
            EXPECT_EQ (silentCall(), 0.0f);
        EXPECT_TRUE (rig.engine.isActive());
        if (c.waited < 0)
            EXPECT_GT (waited, 4); // megabytes of rings, a part per call
        else
            EXPECT_EQ (waited, c.waited);

        float heard = 0.0f;
        for (int i = 0; i < 750; ++i)
            heard = std::max (heard, silentCall());
        EXPECT_EQ (heard, 0.0f);
        if (canCountAllocations())
        {
            EXPECT_EQ (allocations, 0u);
        }
    }
}

TEST (SpaceEngine, AfterAClearTheOldResponseIsNeverHeard)
{
    // The old response has a single echo at 20000 samples (in the convolver's last stage), the
    // new one none: an impulse played after the pick-up must not bring the old echo back.
    for (const bool realtime : { false, true })
    {
        SCOPED_TRACE (realtime ? "real time" : "offline");
        Rig rig (1, 64);
        ASSERT_TRUE (rig.give (makeDeltas (1, { { 20000, 1.0f } })));
        auto noise = makeNoise (1, 48000, 0.3f, 8);
        rig.run (noise, 64);

        rig.engine.requestClear();
        rig.engine.setNonRealtime (! realtime);
        juce::AudioBuffer<float> call (1, 64);
        const auto silentCall = [&]
        {
            call.clear();
            rig.engine.process (call, rig.tone, rig.space, rig.mix, 0.0f, rig.params);
        };
        for (int i = 0; i < 100; ++i)
            silentCall();
        auto kernel = PartitionedConvolver::makeKernel (makeDeltas (1, { { 0, 1.0f }, { 20999, 0.0f } }), 1);
        ASSERT_TRUE (rig.engine.setKernel (kernel, {}, rig.engine.getGeneration(), fs));
        for (int i = 0; i < 100 && ! rig.engine.isActive(); ++i)
            silentCall();
        ASSERT_TRUE (rig.engine.isActive());

        rig.engine.setNonRealtime (true); // every block complete: the echo would be there
        juce::AudioBuffer<float> impulse (1, 24000);
        impulse.clear();
        impulse.setSample (0, 0, 1.0f);
        rig.run (impulse, 64);
        EXPECT_EQ (impulse.getMagnitude (0, 19000, 2000), 0.0f);
        EXPECT_GT (impulse.getMagnitude (0, 0, 64), 0.5f); // the dry impulse
    }
}

TEST (SpaceEngine, FreezeTakesOverAtTheSameSampleWhateverTheBlocks)
{
    // The loop's start is searched a part per call; the grains take over 4 ms after the switch,
    // at the same sample for every block size, so renders stay exact and repeatable.
    const auto input = makeNoise (2, 3 * 48000, 0.5f, 17);
    const int pressAt = 2 * 48000;
    juce::AudioBuffer<float> outs[2];
    const int blocks[2] = { 32, 1000 };
    for (int k = 0; k < 2; ++k)
    {
        Rig rig (2, 1024);
        rig.tone = 1.0f;
        rig.space = 0.0f;
        ASSERT_TRUE (rig.give (makeDeltas (2, { { 0, 1.0f } })));
        outs[k] = input;
        rig.run (outs[k], blocks[k], 0, pressAt);
        rig.params.freeze = true;
        if (blocks[k] == 32)
        {
            rig.run (outs[k], 32, pressAt, 32);
            EXPECT_FALSE (rig.engine.isFrozen()); // still measuring the loop
            rig.run (outs[k], 32, pressAt + 32, 192 - 32);
            EXPECT_FALSE (rig.engine.isFrozen());
            rig.run (outs[k], 32, pressAt + 192, 32); // 4 ms after the switch
            EXPECT_TRUE (rig.engine.isFrozen());
            rig.run (outs[k], 32, pressAt + 224, input.getNumSamples() - pressAt - 224);
        }
        else
        {
            rig.run (outs[k], blocks[k], pressAt, input.getNumSamples() - pressAt);
        }
        EXPECT_TRUE (rig.engine.isFrozen());
    }
    EXPECT_TRUE (bitIdentical (outs[0], outs[1]));
    EXPECT_GT (maxAbsDifference (outs[0], input), 0.01f); // the grains are heard
}

TEST (SpaceEngine, FreezeLoopSearchIsSpreadEvenlyOverTheCallsBeforeTheGrains)
{
    // The levels of the last captured second are measured in equal shares over the calls before
    // the grains take over (4 ms after the switch), so no one call does the whole search: at
    // 192 kHz in 64-sample calls, twelve calls of 16000 samples each (give or take a block of
    // 32). The total shows every sample of that second was measured once. The search reads
    // sums kept per block while capturing, and single samples only at the windows' edges and
    // in the block being written: a few hundred values per call, not the samples themselves.
    struct Case { double rate; int block, lastSecond, share, mostReads; };
    const Case cases[] = { { 192000.0, 64, 192000, 16000, 600 }, { 48000.0, 32, 48000, 8000, 400 },
                           { 44100.0, 100, 44100, 25057, 1300 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        SpaceEngine engine;
        engine.prepare (c.rate, c.block, 2);
        auto response = makeDeltas (2, { { 0, 1.0f } });
        ASSERT_TRUE (engine.setImpulse (response, c.rate, {}, engine.getGeneration()));
        SpaceEngine::Params params;
        auto noise = makeNoise (2, (int) (2.1 * c.rate), 0.5f, 9);
        for (int pos = 0; pos + c.block <= noise.getNumSamples(); pos += c.block)
        {
            juce::AudioBuffer<float> view (noise.getArrayOfWritePointers(), 2, pos, c.block);
            engine.process (view, 1.0f, 0.0f, 1.0f, 0.0f, params);
        }

        params.freeze = true;
        juce::AudioBuffer<float> call (2, c.block);
        int total = 0, most = 0, mostReads = 0, calls = 0;
        for (; ! engine.isFrozen() && calls < 1000; ++calls)
        {
            call.clear();
            engine.process (call, 1.0f, 0.0f, 1.0f, 0.0f, params);
            total += engine.getFreezeSamplesMeasuredInLastCall();
            most = std::max (most, engine.getFreezeSamplesMeasuredInLastCall());
            mostReads = std::max (mostReads, engine.getFreezeValuesReadInLastCall());
        }
        EXPECT_TRUE (engine.isFrozen());
        EXPECT_EQ (calls, (int) (0.004 * c.rate) / c.block + 1);
        EXPECT_EQ (total, c.lastSecond);
        EXPECT_LT (most, c.share + 32);
        EXPECT_LE (mostReads, c.mostReads);
    }
}

TEST (SpaceEngine, FreezeLoopStartsAtTheFirstWindowLoudEnough)
{
    // The loop starts at the first 50 ms window of the last captured second whose level
    // reaches 3 % of the loudest window's, leaving room for a whole grain (the twelfth window
    // at most). Each window here has an exact level (full-scale steps of random sign), windows
    // on either side of 3 % tell the threshold, and the press times put the end of the capture
    // ring inside a window, so its levels are measured across the wrap and across calls. A
    // reset empties what was captured: half a second after it, the first half of the searched
    // second is silent.
    constexpr int window = 2400, searched = 48000, ring = 2 * 48000;
    struct Case { const char* label; int pressAt, block, quietWindows; float quietLevel, edgeLevel; int expected, resetAt; };
    const Case cases[] = {
        { "loud throughout", ring + 30000, 64, 0, 0.0f, 1.0f, 0, 0 },
        { "2.9 % then 3.1 %", 2 * ring + 12345, 1000, 5, 0.029f, 0.031f, 5, 0 },
        { "silence, then 2.9 %: still too quiet", ring + 66000, 64, 9, 0.0f, 0.029f, 10, 0 },
        { "quiet past the room for a grain", ring + 50000, 1000, 15, 0.01f, 0.01f, 12, 0 },
        { "loud, but reset half a second before", ring + 24000 + 7, 64, 0, 0.0f, 1.0f, 10, ring + 7 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        Rig rig (2, 1024);
        rig.tone = 1.0f;
        rig.space = 0.0f;
        ASSERT_TRUE (rig.give (makeDeltas (2, { { 0, 1.0f } })));
        juce::AudioBuffer<float> input (2, c.pressAt + 2048);
        input.clear();
        juce::Random random (31);
        const int searchFrom = c.pressAt - searched;
        for (int i = 0; i < c.pressAt; ++i)
        {
            const int k = i < searchFrom ? -1 : (i - searchFrom) / window;
            const float level = k < 0 || k > c.quietWindows ? 1.0f : k < c.quietWindows ? c.quietLevel : c.edgeLevel;
            const float sign = random.nextBool() ? 0.5f : -0.5f;
            input.setSample (0, i, level * sign);
            input.setSample (1, i, level * sign);
        }
        rig.run (input, c.block, 0, c.resetAt);
        if (c.resetAt > 0)
            rig.engine.reset();
        rig.run (input, c.block, c.resetAt, c.pressAt - c.resetAt);
        rig.params.freeze = true;
        rig.run (input, c.block, c.pressAt, 2048);
        ASSERT_TRUE (rig.engine.isFrozen());
        EXPECT_EQ (rig.engine.getFreezeLoopStart(), ring - searched + c.expected * window);
    }
}
