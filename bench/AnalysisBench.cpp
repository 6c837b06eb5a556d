// Space analysis of a full-length recording: 60 s of stereo at 48 kHz, the longest sound the
// worker analyses. Target: well under 1 s per call on one core, so the counter
// "analysisPerAudioSecond" (seconds of analysis per second of audio) stays below 1/60 = 0.0167.
#include "learning/SpaceAnalysis.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr int seconds = 60;

enum class Material { room, whiteNoise, impulseThenSilence };

/** Noise bursts decaying over 1.2 s every 2 s on a -70 dB floor (a clapped room), steady white
    noise, or one 3 s decay followed by digital silence. Fixed seed. */
juce::AudioBuffer<float> makeMaterial (Material material)
{
    const int n = (int) rate * seconds;
    juce::AudioBuffer<float> buffer (2, n);
    buffer.clear();
    std::mt19937 gen (7);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            switch (material)
            {
                case Material::room:
                    x[i] = noise (gen) * (0.3f * (float) std::exp (-6.91 * std::fmod (t, 2.0) / 1.2) + 3e-4f);
                    break;
                case Material::whiteNoise:
                    x[i] = 0.1f * noise (gen);
                    break;
                case Material::impulseThenSilence:
                    x[i] = t < 3.0 ? 0.3f * noise (gen) * (float) std::exp (-6.91 * t / 0.8) : 0.0f;
                    break;
            }
        }
    }
    return buffer;
}

void analyseMinute (benchmark::State& state)
{
    const auto buffer = makeMaterial ((Material) state.range (0));
    for (auto _ : state)
    {
        auto space = vesk::analyzeSpace (buffer, rate, {});
        benchmark::DoNotOptimize (space.bandT60s.data());
    }
    state.counters["analysisPerAudioSecond"] =
        benchmark::Counter ((double) seconds * (double) state.iterations(),
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (analyseMinute)
    ->ArgName ("room0_noise1_decayThenSilence2")
    ->Arg ((int) Material::room)
    ->Arg ((int) Material::whiteNoise)
    ->Arg ((int) Material::impulseThenSilence)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime (2.0);
