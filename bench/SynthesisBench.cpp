// Impulse-response synthesis: a 6 s stereo response at 48 kHz from a 16-band space (the longest
// response the tail parameter allows). Target: under 0.1 s per call on one core.
// The parts are timed as well: the noise stream, the level measure, and the tone voicing that
// every rebuild designs before it synthesises. lfoRebuilds times the worker's whole share of one
// rebuild under an LFO, with and without the synthesis cache.
#include "learning/ImpulseSynthesis.h"
#include "learning/NormalStream.h"
#include "learning/SpaceAnalysis.h"
#include "learning/ToneVoicing.h"
#include "engine/PartitionedConvolver.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
constexpr double rate = 48000.0;

/** 16 bands decaying from 5.9 s at the bottom to 1.2 s at the top (6 s with the rebuild's 0.1 s),
    a tone falling 12 dB over the range and six ringing peaks. */
VeskAnalysis makeSpace()
{
    VeskAnalysis space;
    space.valid = true;
    const auto edges = vesk::makeBandEdges (16);
    for (size_t b = 0; b < 16; ++b)
    {
        space.bandEdgesHz.push_back ((float) edges[b]);
        space.bandCentersHz.push_back ((float) std::sqrt (edges[b] * edges[b + 1]));
        space.bandT60s.push_back ((float) (5.9 * std::pow (0.2, b / 15.0)));
        space.bandConfident.push_back (1);
    }
    space.bandEdgesHz.push_back ((float) edges.back());
    for (double f : vesk::makeToneGrid())
    {
        space.toneFreqsHz.push_back ((float) f);
        space.toneCurveDb.push_back ((float) (-1.5 * std::log2 (f / 60.0)));
    }
    for (float f : { 180.0f, 440.0f, 1250.0f, 2600.0f, 5200.0f, 9100.0f })
        space.peaks.push_back ({ f, 12.0f, 8.0f });
    space.medianT60 = 2.6f;
    return space;
}

void synthesiseSixSeconds (benchmark::State& state)
{
    const auto space = makeSpace();
    juce::AudioBuffer<float> out;
    for (auto _ : state)
    {
        vesk::synthesizeImpulse (out, space, rate, 6.0f, 1.0f, 1.0f, 0.0f);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
}

void normalStream (benchmark::State& state)
{
    // The draws of the six-second response: 16 bands x 2 channels x 288000 values.
    std::vector<double> values (288000);
    for (auto _ : state)
    {
        vesk::detail::NormalStream noise (0);
        for (int run = 0; run < 32; ++run)
            noise.fill (values.data(), values.size());
        benchmark::DoNotOptimize (values.data());
    }
}

void levelMeasure (benchmark::State& state)
{
    juce::AudioBuffer<float> buffer (2, 288000);
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, random.nextFloat() - 0.5f);
    for (auto _ : state)
        benchmark::DoNotOptimize (vesk::weightedSpectralPower (buffer, rate));
}

/** The worker's part of rebuilds driven by an LFO on intensity (about ten a second while it
    moves): tone voicing, synthesis at the default 2.5 s tail, and the convolution kernel, with
    the intensity a little different every time. Argument 1 carries a synthesis cache from one
    rebuild to the next, as the processor does while an LFO drives the response. Reported per
    rebuild. */
void lfoRebuilds (benchmark::State& state)
{
    const auto space = makeSpace();
    const bool cached = state.range (0) != 0;
    vesk::SynthesisCache cache;
    juce::AudioBuffer<float> out;
    int step = 0;
    for (auto _ : state)
    {
        const float intensity = 1.0f + 0.1f * (float) std::sin (0.7 * step++);
        auto design = vesk::designSpaceTone (space, rate, intensity, 1.0f);
        if (cached)
            vesk::synthesizeImpulse (out, space, rate, 2.5f, intensity, 1.0f, 0.0f, cache);
        else
            vesk::synthesizeImpulse (out, space, rate, 2.5f, intensity, 1.0f, 0.0f);
        auto kernel = vesk::PartitionedConvolver::makeKernel (out, 2);
        benchmark::DoNotOptimize (kernel.get());
        benchmark::DoNotOptimize (design.makeupGain);
    }
}

void toneVoicing (benchmark::State& state)
{
    const auto space = makeSpace();
    for (auto _ : state)
    {
        auto design = vesk::designSpaceTone (space, rate, 1.0f, 1.0f);
        benchmark::DoNotOptimize (design.makeupGain);
    }
}
} // namespace

BENCHMARK (synthesiseSixSeconds)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
BENCHMARK (normalStream)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (levelMeasure)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (lfoRebuilds)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
BENCHMARK (toneVoicing)->Unit (benchmark::kMicrosecond)->UseRealTime();
