// Audio-thread time per block of the whole space engine with every stage on (voicing with driven
// resonators, pre-delay, breakup, octave blend, shimmer, synced glitch, ducking, both rate filters,
// freeze switched every 2 s) against the bare convolver, both on the same 6 s stereo response at
// 48 kHz and the same input, block by block in turn. Blocks are paced in real time, as a host
// would call them, so the background stages have their real deadlines. Manual time is the
// engine's; the counters give the worst and mean block of each (wall clock, so a busy machine
// shows in the worst) and their ratios engine / convolver.
#include "engine/SpaceEngine.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

namespace
{
constexpr double fs = 48000.0;

juce::AudioBuffer<float> makeResponse (int channels, int length)
{
    juce::AudioBuffer<float> ir (channels, length);
    juce::Random random (11);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            ir.setSample (c, i, (2.0f * random.nextFloat() - 1.0f) * (float) std::exp (-6.9 * i / length));
    return ir;
}

vesk::ToneDesign makeVoicing()
{
    vesk::ToneDesign d;
    d.eqCount = vesk::ToneDesign::maxEqSections;
    const double eqHz[9] = { 90, 125, 250, 500, 1000, 2000, 4000, 8000, 11300 };
    for (int k = 0; k < 9; ++k)
        d.eqSections[(size_t) k] = vesk::BiquadCoeffs::makePeak (eqHz[k], 1.4, k % 2 == 0 ? 3.0 : -2.0, fs);
    d.resonatorCount = vesk::ToneDesign::maxResonators;
    for (int i = 0; i < d.resonatorCount; ++i)
    {
        const auto k = (size_t) i;
        d.resonatorFreqHz[k] = 110.0f * (float) std::pow (1.26, i);
        d.resonatorQ[k] = 20.0f;
        d.resonatorLevel[k] = 2.0f;
        d.resonatorSections[k] = vesk::BiquadCoeffs::makeBandPass (d.resonatorFreqHz[k], d.resonatorQ[k], fs);
    }
    d.makeupGain = 0.5f;
    d.makeupGainMax = 0.1f;
    return d;
}

double microseconds (std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - from).count();
}
} // namespace

static void spaceEngineVsConvolver (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const int block = (int) state.range (0);
    auto response = makeResponse (2, (int) (6.0 * fs));

    // Both as a host's real-time callback drives them, prepared for the same block size (which
    // decides what runs on the audio thread): the bare convolver offline would wait for its
    // background thread instead of rescuing or missing blocks.
    vesk::PartitionedConvolver convolver;
    convolver.prepare (fs, 2, vesk::SpaceEngine::maxResponseSeconds, block);
    convolver.setNonRealtime (false);
    convolver.setKernel (vesk::PartitionedConvolver::makeKernel (response, 2));

    vesk::SpaceEngine engine;
    engine.prepare (fs, block, 2);
    engine.setNonRealtime (false);
    if (! engine.setImpulse (response, fs, makeVoicing(), engine.getGeneration()))
    {
        state.SkipWithError ("the response was not taken");
        return;
    }

    vesk::SpaceEngine::Params params;
    params.apartAmount = 1.0f;
    params.singAmount = 1.0f;
    params.pitch = 0.5f;
    params.glitch = true;
    params.glitchAmount = 1.0f;
    params.glitchSync = true;
    params.hostPlaying = true;
    params.duck = 0.5f;
    params.preDelayMs = 80.0f;
    params.rateHz = 11025.0f;

    juce::AudioBuffer<float> input (2, block), engineBuffer (2, block), convBuffer (2, block);
    juce::Random random (5);
    const int blocksPerFreeze = (int) (2.0 * fs) / block;
    double engineWorst = 0.0, convWorst = 0.0, engineTotal = 0.0, convTotal = 0.0;
    std::int64_t blocks = 0;

    const auto runBlock = [&] (bool timed)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                input.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
        engineBuffer.makeCopyOf (input, true);
        convBuffer.makeCopyOf (input, true);
        params.freeze = (blocks / blocksPerFreeze) % 2 == 1;
        params.ppqPosition += block * params.bpm / 60.0 / fs;

        auto start = std::chrono::steady_clock::now();
        convolver.process (convBuffer.getArrayOfWritePointers(), 2, block);
        const double convTime = microseconds (start);

        start = std::chrono::steady_clock::now();
        engine.process (engineBuffer, 0.5f, 0.8f, 0.6f, 0.0f, params);
        const double engineTime = microseconds (start);
        ++blocks;
        if (! timed)
            return 0.0;
        engineWorst = std::max (engineWorst, engineTime);
        convWorst = std::max (convWorst, convTime);
        engineTotal += engineTime;
        convTotal += convTime;
        return engineTime;
    };

    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (block / fs));
    auto deadline = std::chrono::steady_clock::now();
    for (int i = 0; i < (int) fs / block; ++i) // one second to settle every ramp
    {
        runBlock (false);
        std::this_thread::sleep_until (deadline += period);
    }
    const auto settled = blocks;

    for (auto _ : state)
    {
        state.SetIterationTime (runBlock (true) * 1.0e-6);
        benchmark::DoNotOptimize (engineBuffer.getReadPointer (0));
        std::this_thread::sleep_until (deadline += period);
    }

    const auto timedBlocks = (double) (blocks - settled);
    state.SetItemsProcessed (state.iterations() * block);
    state.counters["engine_worst_us"] = engineWorst;
    state.counters["conv_worst_us"] = convWorst;
    state.counters["worst_ratio"] = engineWorst / std::max (convWorst, 1.0e-3);
    state.counters["mean_ratio"] = (engineTotal / timedBlocks) / std::max (convTotal / timedBlocks, 1.0e-6);
    state.counters["budget_us"] = block / fs * 1.0e6;
}
// 10 s of audio (and of wall clock) per block size: freeze starts and 8192-sample stage
// boundaries are among the candidates for the worst block.
BENCHMARK (spaceEngineVsConvolver)->Arg (64)->Iterations (7500)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (spaceEngineVsConvolver)->Arg (512)->Iterations (937)->UseManualTime()->Unit (benchmark::kMicrosecond);
