// What wall-clock time must not change: offline renders of the processor, the engine after a
// new sample rate, and the wet path skipped for silence and resumed.
#include "core/PluginProcessor.h"
#include "engine/SpaceEngine.h"
#include "learning/SpaceAnalysis.h"
#include "support/ProcessorDriving.h"
#include "support/Signals.h"
#include "AnalysisSignals.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vesk;
using namespace vesk::test;

namespace
{
constexpr double fs = 48000.0;

bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

/** A decaying noise burst of the given length, as a response. */
juce::AudioBuffer<float> decayingResponse (int samples, juce::int64 seed)
{
    auto ir = makeNoise (2, samples, 0.3f, seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            ir.setSample (c, i, ir.getSample (c, i) * (float) std::exp (-6.9 * i / samples));
    return ir;
}

void runEngine (SpaceEngine& engine, juce::AudioBuffer<float>& audio, int block, float mix = 1.0f, float tone = 0.0f)
{
    SpaceEngine::Params params;
    for (int pos = 0; pos < audio.getNumSamples(); pos += block)
    {
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), pos,
                                       std::min (block, audio.getNumSamples() - pos));
        engine.process (view, tone, 1.0f, mix, 0.0f, params);
    }
}

juce::AudioBuffer<float> impulseAt (int samples, int at)
{
    juce::AudioBuffer<float> b (2, samples);
    b.clear();
    b.setSample (0, at, 1.0f);
    b.setSample (1, at, 1.0f);
    return b;
}
} // namespace

//==============================================================================
TEST (SpaceEngineRate, ANewRateSilencesTheWetPathUntilAResponseForItArrives)
{
    SpaceEngine engine;
    engine.prepare (fs, 512, 2);
    auto ir = decayingResponse (4800, 1);
    ASSERT_TRUE (engine.setImpulse (ir, fs, {}, engine.getGeneration()));
    const auto input = makeNoise (2, 24000, 0.5f, 2);
    auto audio = input;
    runEngine (engine, audio, 512);
    ASSERT_TRUE (engine.isActive());

    // At twice the rate the old response would be an octave up and half as long: not heard.
    engine.prepare (2.0 * fs, 512, 2);
    audio = input;
    runEngine (engine, audio, 512);
    EXPECT_FALSE (engine.isActive());
    EXPECT_TRUE (bitIdentical (audio, input)); // the dry signal, no wet

    // A response for the new rate fades in from silence.
    ir = decayingResponse (4800, 1);
    ASSERT_TRUE (engine.setImpulse (ir, fs, {}, engine.getGeneration())); // resampled to 96 kHz
    audio = input;
    runEngine (engine, audio, 512);
    EXPECT_TRUE (engine.isActive());
    EXPECT_LT (std::abs (audio.getSample (0, 0) - input.getSample (0, 0)), 0.01f);
    EXPECT_GT (maxAbsDifference (audio, input), 0.1f);
}

//==============================================================================
TEST (SpaceEngineSilence, LongSilenceSkipsTheWetPathAndTheFirstSoundResumesIt)
{
    const int responseLength = 9600;
    for (int block : { 64, 1000 })
    {
        SCOPED_TRACE (block);
        SpaceEngine engine;
        engine.prepare (fs, 1024, 2);
        auto ir = decayingResponse (responseLength, 3);
        ASSERT_TRUE (engine.setImpulse (ir, fs, {}, engine.getGeneration()));

        // The wet path has faded in; an impulse gives the response.
        auto first = impulseAt (48000, 24000);
        runEngine (engine, first, block);
        EXPECT_FALSE (engine.isIdle());

        // Silence long after the response has died: skipped, exact silence out.
        auto silence = impulseAt (4 * 48000, 0);
        silence.clear();
        runEngine (engine, silence, block);
        EXPECT_TRUE (engine.isIdle());
        EXPECT_EQ (silence.getMagnitude (0, silence.getNumSamples()), 0.0f);

        // The next sound is heard at once and exactly as before the pause.
        auto second = impulseAt (24000, 0);
        runEngine (engine, second, block);
        EXPECT_FALSE (engine.isIdle());
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 24000; ++i)
                worst = std::max (worst, std::abs (second.getSample (c, i) - first.getSample (c, 24000 + i)));
        EXPECT_LT (worst, 1.0e-5f);
        EXPECT_GT (second.getMagnitude (0, 24000), 0.01f);
    }
}

TEST (SpaceEngineSilence, QuietButNotSilentInputKeepsTheWetPathRunning)
{
    SpaceEngine engine;
    engine.prepare (fs, 512, 2);
    auto ir = decayingResponse (4800, 4);
    ASSERT_TRUE (engine.setImpulse (ir, fs, {}, engine.getGeneration()));
    auto quiet = makeNoise (2, 5 * 48000, 1.0e-5f, 5); // -100 dBFS
    runEngine (engine, quiet, 512);
    EXPECT_FALSE (engine.isIdle());
}

TEST (SpaceEngineSilence, AWetPathThatRingsOnIsNotCutOff)
{
    // A narrow resonator in the tone path rings for seconds after a short response has ended.
    ToneDesign voicing;
    voicing.resonatorCount = 1;
    voicing.resonatorSections[0] = BiquadCoeffs::makeBandPass (1000.0, 2000.0, fs);
    voicing.resonatorLevel[0] = 10.0f;
    voicing.resonatorFreqHz[0] = 1000.0f;
    voicing.resonatorQ[0] = 1000.0f;

    SpaceEngine engine;
    engine.prepare (fs, 512, 2);
    auto ir = decayingResponse (480, 6);
    ASSERT_TRUE (engine.setImpulse (ir, fs, voicing, engine.getGeneration()));
    auto audio = impulseAt (2 * 48000, 12000);
    runEngine (engine, audio, 512, 1.0f, 1.0f);
    EXPECT_FALSE (engine.isIdle());
    EXPECT_GT (audio.getMagnitude (0, 2 * 48000 - 4800, 4800), 1.0e-5f);
}

//==============================================================================
namespace
{
/** A processor state that carries a learned space; with colour, breakup, shimmer and glitch on. */
juce::MemoryBlock stateWithSpace (bool colour)
{
    VeskAudioProcessor p;
    auto space = analyzeSpace (decayingBandNoise (knownDecayTimes(), 2, 1.0, 9), analysisRate, {});
    space.sourceName = "room";
    p.setAnalysis (std::move (space));
    setPlain (p, "mix", 0.5f);
    if (colour)
    {
        setPlain (p, "intensity", 4.0f);
        setPlain (p, "glitch", 1.0f);
    }
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

/** Renders offline at full speed: a noise burst, then its tail, with the tail and size moved
    half-way through. Optionally waits for the worker's build in real time before rendering. */
juce::AudioBuffer<float> renderOffline (const juce::MemoryBlock& state, bool waitFirst, double firstRate)
{
    VeskAudioProcessor p;
    p.prepareToPlay (firstRate, 512);
    p.setStateInformation (state.getData(), (int) state.getSize());
    if (waitFirst)
    {
        EXPECT_TRUE (waitForWorkerSettled (p));
    }
    p.setNonRealtime (true);

    if (firstRate != fs)
    {
        auto warmUp = makeNoise (2, 12000, 0.3f, 6);
        runProcessor (p, warmUp, 512);
        p.prepareToPlay (fs, 512); // a new rate just before the render
    }

    auto input = makeNoise (2, 96000, 0.3f, 7);
    for (int c = 0; c < 2; ++c)
        input.clear (c, 24000, 72000);
    auto first = runProcessor (p, juce::AudioBuffer<float> (input.getArrayOfWritePointers(), 2, 0, 48000), 512);
    setPlain (p, "tail", 1.2f);
    setPlain (p, "size", 1.3f);
    if (p.parameters.getRawParameterValue ("glitch")->load() > 0.5f)
        setPlain (p, "freeze", 1.0f); // grains from random places of what was captured
    auto second = runProcessor (p, juce::AudioBuffer<float> (input.getArrayOfWritePointers(), 2, 48000, 48000), 512);

    juce::AudioBuffer<float> out (2, 96000);
    for (int c = 0; c < 2; ++c)
    {
        out.copyFrom (c, 0, first, c, 0, 48000);
        out.copyFrom (c, 48000, second, c, 0, 48000);
    }
    return out;
}
} // namespace

TEST (OfflineRender, IsTheSameAtFullSpeedAfterALoadOrARateChangeAsAfterWaiting)
{
  for (bool colour : { false, true })
  {
    SCOPED_TRACE (colour ? "breakup, shimmer and glitch" : "plain");
    const auto state = stateWithSpace (colour);
    const auto atOnce = renderOffline (state, false, fs);

    // The space is heard: the tail rings on after the burst ends at 0.5 s.
    const int latency = VeskAudioProcessor().getLatencySamples();
    EXPECT_GT (atOnce.getRMSLevel (0, 24000 + latency + 4800, 9600), 1.0e-3f);

    EXPECT_TRUE (bitIdentical (atOnce, renderOffline (state, false, fs)));
    EXPECT_TRUE (bitIdentical (atOnce, renderOffline (state, true, fs)));

    const auto afterRateChange = renderOffline (state, false, 44100.0);
    EXPECT_GT (afterRateChange.getRMSLevel (0, 24000 + latency + 4800, 9600), 1.0e-3f);
    EXPECT_TRUE (bitIdentical (afterRateChange, renderOffline (state, false, 44100.0)));
  }
}

TEST (OfflineRender, TwoBouncesOfOneInstanceAreIdentical)
{
    // LFOs (one random, one periodic) on the space and the mix, glitch, and a noise texture:
    // everything that runs on from one render to the next unless a prepare restarts it.
    VeskAudioProcessor p;
    p.prepareToPlay (fs, 512);
    const auto state = stateWithSpace (true);
    p.setStateInformation (state.getData(), (int) state.getSize());
    setPlain (p, "lfo1Rate", 3.0f);
    setPlain (p, "lfo1Shape", 5.0f); // sample and hold
    setPlain (p, "lfo2Rate", 1.7f);
    setPlain (p, "lfo2Shape", 0.0f);
    p.modulationMatrix.slots[0][0].target = getModulationTargetIndex ("mix");
    p.modulationMatrix.slots[0][0].depth = 0.4f;
    p.modulationMatrix.slots[1][0].target = getModulationTargetIndex ("glitchAmount");
    p.modulationMatrix.slots[1][0].depth = 0.5f;
    setPlain (p, "noiseType", 0.0f);
    setPlain (p, "noiseLevel", 0.5f);
    p.setNonRealtime (true);

    auto input = makeNoise (2, 48000, 0.3f, 11);
    for (int c = 0; c < 2; ++c)
        input.clear (c, 16000, 32000);

    // The space is built and playing before the first bounce, as in a session.
    runProcessor (p, input, 512);

    p.prepareToPlay (fs, 512);
    const auto first = runProcessor (p, input, 512);
    p.prepareToPlay (fs, 512);
    const auto second = runProcessor (p, input, 512);
    EXPECT_GT (first.getRMSLevel (0, 24000, 9600), 1.0e-3f);
    EXPECT_TRUE (bitIdentical (first, second));
}
