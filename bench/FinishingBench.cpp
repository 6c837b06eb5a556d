// The finishing stages after the space engine, at 48 kHz on stereo noise, with denormals flushed
// as in processBlock.
//
// finishingStage/<stage>/<block>: one stage alone, called once per block as the block processing
// calls it. "ms_per_audio_s" is the mean cost of one second of stereo audio (ms); "worst_call_us"
// the slowest call seen (wall clock, so it includes preemption on a busy machine). For the auto EQ
// a call that ends a hop runs one forward and one inverse FFT per channel (FFTW through the
// framework's FFT): its worst call is the one to watch.
//
// pluginVsConvolver/<block>/<settings>: the whole processor against the bare convolver on the
// same 6 s response and the same input, blocks paced in real time, side by side in one run.
// settings 0: the parameters' defaults; 1: every stage on (space engine with voicing,
// resonators, pre-delay, breakup, octave blend, shimmer, synced glitch, ducking, rate filters,
// imprint, and every finishing stage). Counters as in spaceEngineVsConvolver.
#include "core/PluginProcessor.h"
#include "engine/AutoEq.h"
#include "engine/FinishEq.h"
#include "engine/MudStage.h"
#include "engine/OutputGain.h"
#include "engine/SmoothStage.h"
#include "engine/WidthStage.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
constexpr double fs = 48000.0;

juce::AudioBuffer<float> noise (int channels, int samples, juce::int64 seed)
{
    juce::AudioBuffer<float> b (channels, samples);
    juce::Random random (seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
    return b;
}

double microseconds (std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - from).count();
}

/** Times call (buffer) once per block over a 2 s loop of noise. */
template <typename Call>
void timeBlocks (benchmark::State& state, int block, Call&& call)
{
    juce::ScopedNoDenormals noDenormals;
    const auto input = noise (2, 96000, 3);
    juce::AudioBuffer<float> buffer (2, block);
    int offset = 0;
    double worst = 0.0, total = 0.0;
    for (auto _ : state)
    {
        if (offset + block > input.getNumSamples())
            offset = 0;
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, offset, block);
        offset += block;
        const auto start = std::chrono::steady_clock::now();
        call (buffer);
        const double t = microseconds (start);
        worst = std::max (worst, t);
        total += t;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const double audioSeconds = (double) state.iterations() * block / fs;
    state.SetItemsProcessed (state.iterations() * block);
    state.counters["ms_per_audio_s"] = total / 1000.0 / audioSeconds;
    state.counters["worst_call_us"] = worst;
}

enum Stage { smooth, tape, mud, autoEqIdle, autoEqActive, width, outputRamp };
constexpr const char* stageNames[] = { "smooth 1", "tape 1", "mud 1", "auto EQ 0 (idle)", "auto EQ 1", "width 2", "output ramping" };

vesk::ToneDesign makeVoicing()
{
    vesk::ToneDesign d;
    d.eqCount = vesk::ToneDesign::maxEqSections;
    for (int k = 0; k < d.eqCount; ++k)
        d.eqSections[(size_t) k] = vesk::BiquadCoeffs::makePeak (90.0 * std::pow (2.0, k), 1.4, k % 2 == 0 ? 3.0 : -2.0, fs);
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

void setPlain (VeskAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}
} // namespace

static void finishingStage (benchmark::State& state)
{
    const auto stage = (Stage) state.range (0);
    const int block = (int) state.range (1);
    state.SetLabel (stageNames[stage]);
    vesk::SmoothState smoothStage;
    vesk::FinishEq tapeStage;
    vesk::MudState mudStage;
    vesk::SpectralSmoother smoother;
    vesk::WidthStage widthStage;
    vesk::OutputGain outputStage;
    smoothStage.prepare (fs);
    tapeStage.prepare (fs, 2);
    mudStage.prepare (fs);
    smoother.prepare (fs, 2);
    widthStage.prepare (fs);
    outputStage.prepare (fs, 0.0f);
    std::int64_t calls = 0;

    timeBlocks (state, block, [&] (juce::AudioBuffer<float>& b)
    {
        switch (stage)
        {
            case smooth: smoothStage.process (b, 1.0f); break;
            case tape: tapeStage.process (b, 1.0f); break;
            case mud: mudStage.process (b, 1.0f); break;
            case autoEqIdle: smoother.pushSamples (b, 0.0f); break;
            case autoEqActive: smoother.pushSamples (b, 1.0f); break;
            case width: widthStage.process (b, 2.0f); break;
            // A new target every 50 ms, so the ramp always runs.
            case outputRamp: outputStage.process (b, (calls++ * block / 2400) % 2 == 0 ? -6.0f : 3.0f); break;
        }
    });
}
BENCHMARK (finishingStage)->ArgsProduct ({ { smooth, tape, mud, autoEqIdle, autoEqActive, width, outputRamp }, { 64, 512 } });

static void pluginVsConvolver (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const int block = (int) state.range (0);
    const bool everyStage = state.range (1) != 0;
    state.SetLabel (everyStage ? "every stage on" : "defaults");
    juce::AudioBuffer<float> response (2, (int) (6.0 * fs));
    {
        juce::Random random (11);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < response.getNumSamples(); ++i)
                response.setSample (c, i, (2.0f * random.nextFloat() - 1.0f) * (float) std::exp (-6.9 * i / response.getNumSamples()));
    }

    // Real time and the same block size, as the processor's own convolver runs in a host.
    vesk::PartitionedConvolver convolver;
    convolver.prepare (fs, 2, vesk::SpaceEngine::maxResponseSeconds, block);
    convolver.setNonRealtime (false);
    convolver.setKernel (vesk::PartitionedConvolver::makeKernel (response, 2));

    VeskAudioProcessor processor;
    processor.prepareToPlay (fs, block);
    // The worker would replace the response with its own: hold it, let a running build finish.
    processor.holdWorker (true);
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    auto& engine = processor.getSpaceEngine();
    if (! engine.setImpulse (response, fs, makeVoicing(), engine.getGeneration()))
    {
        state.SkipWithError ("the response was not taken");
        return;
    }
    const std::pair<const char*, float> settings[] = {
        { "intensity", 4.0f }, { "pitch", 0.5f }, { "glitch", 1.0f }, { "glitchAmount", 1.0f }, { "glitchSync", 1.0f },
        { "duck", 0.5f }, { "preDelay", 80.0f }, { "rate", 11025.0f }, { "rateDry", 1.0f }, { "rateReverb", 1.0f },
        { "imprint", 1.0f }, { "mix", 0.6f }, { "smooth", 1.0f }, { "tape", 1.0f }, { "mud", 1.0f }, { "autoEq", 1.0f },
        { "space", 2.0f }, { "output", -3.0f },
    };
    if (everyStage)
        for (const auto& [id, value] : settings)
            setPlain (processor, id, value);

    juce::AudioBuffer<float> input (2, block), pluginBuffer (2, block), convBuffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (5);
    double pluginWorst = 0.0, convWorst = 0.0, pluginTotal = 0.0, convTotal = 0.0;
    std::int64_t blocks = 0;

    const auto runBlock = [&] (bool timed)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                input.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
        pluginBuffer.makeCopyOf (input, true);
        convBuffer.makeCopyOf (input, true);

        auto start = std::chrono::steady_clock::now();
        convolver.process (convBuffer.getArrayOfWritePointers(), 2, block);
        const double convTime = microseconds (start);

        start = std::chrono::steady_clock::now();
        processor.processBlock (pluginBuffer, midi);
        const double pluginTime = microseconds (start);
        ++blocks;
        if (! timed)
            return 0.0;
        pluginWorst = std::max (pluginWorst, pluginTime);
        convWorst = std::max (convWorst, convTime);
        pluginTotal += pluginTime;
        convTotal += convTime;
        return pluginTime;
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
        benchmark::DoNotOptimize (pluginBuffer.getReadPointer (0));
        std::this_thread::sleep_until (deadline += period);
    }

    const auto timedBlocks = (double) (blocks - settled);
    state.SetItemsProcessed (state.iterations() * block);
    state.counters["plugin_worst_us"] = pluginWorst;
    state.counters["conv_worst_us"] = convWorst;
    state.counters["worst_ratio"] = pluginWorst / std::max (convWorst, 1.0e-3);
    state.counters["mean_ratio"] = (pluginTotal / timedBlocks) / std::max (convTotal / timedBlocks, 1.0e-6);
    state.counters["budget_us"] = block / fs * 1.0e6;
    processor.holdWorker (false);
}
// 10 s of audio (and of wall clock) per block size.
BENCHMARK (pluginVsConvolver)->Args ({ 64, 0 })->Args ({ 64, 1 })->Iterations (7500)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (pluginVsConvolver)->Args ({ 512, 0 })->Args ({ 512, 1 })->Iterations (937)->UseManualTime()->Unit (benchmark::kMicrosecond);
