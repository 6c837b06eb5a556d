// Space analysis of a full-length recording: 60 s of stereo, the longest sound the worker
// analyses, at the rates people record at (the clapped room at 44.1, 48, 96 and 192 kHz; the other
// materials at 48 kHz). The analysis spreads its band groups and its tone over the cores
// (threads:0, as the worker runs it); threads:1 holds it to one core. Targets: under 0.3 s per
// call at every rate with the cores (the counter "analysisPerAudioSecond", seconds of analysis per
// second of audio, below 0.005), and well under 1 s on one core (below 1/60 = 0.0167). Wall time
// on an idle machine: the helpers run below the calling thread's priority and wait behind load.
#include "learning/SpaceAnalysis.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>

namespace
{
constexpr int seconds = 60;

enum class Material { room, whiteNoise, impulseThenSilence, dense, speechInRoom, heldNotes, plucksInRoom, drumsInRoom, mixInRoom };

/** Noise bursts decaying over 1.2 s every 2 s on a -70 dB floor (a clapped room), steady white
    noise, one 3 s decay followed by digital silence, or bursts every 0.5 s on a -25 dB floor
    (dense material: every band measured, every spectrum frame counted), noise syllables with short
    gaps and a 1 s pause after every fifth, their reverberation falling at 1.5 s (speech in a
    room: many free falls to find and fit), or held harmonic notes changing every 0.5 s (no free
    fall), or plucked notes of a few partials, held 0.2 - 0.6 s and damped, in groups of three with
    a 1 s pause after each, under reverberation falling at 0.8 s (a played phrase: falls with
    knees where the notes are damped), or a drum pattern at 120 bpm (kick, snare, hats) with every
    third bar a break, under reverberation falling at 1.2 s (drums with breaks), or the drums, the
    phrase and the speech together (a mix). Fixed seed. */
juce::AudioBuffer<float> makeMaterial (Material material, double rate)
{
    const int n = (int) rate * seconds;
    juce::AudioBuffer<float> buffer (2, n);
    buffer.clear();
    std::mt19937 gen (7);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    if (material == Material::mixInRoom)
    {
        for (const auto part : { Material::drumsInRoom, Material::plucksInRoom, Material::speechInRoom })
        {
            const auto layer = makeMaterial (part, rate);
            for (int ch = 0; ch < 2; ++ch)
                buffer.addFrom (ch, 0, layer, ch, 0, n, 0.6f);
        }
        return buffer;
    }
    if (material == Material::drumsInRoom)
    {
        const double pi = 3.141592653589793, fall = std::exp (-6.91 / (1.2 * rate));
        const int eighth = (int) (0.25 * rate);
        for (int ch = 0; ch < 2; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            double kick = 0.0, snare = 0.0, hat = 0.0, phase = 0.0, reverb = 0.0;
            int sinceKick = 0;
            for (int i = 0; i < n; ++i)
            {
                const int step = i / eighth, bar = step / 8, within = step % 8;
                if (i % eighth == 0 && bar % 3 != 2)
                {
                    if (within == 0 || within == 5)
                        kick = 1.0, sinceKick = 0;
                    if (within == 2 || within == 6)
                        snare = 0.6;
                    hat = 0.25;
                }
                const double t = sinceKick++ / rate;
                phase += 2.0 * pi * (50.0 + 90.0 * std::exp (-t / 0.03)) / rate;
                const double dry = kick * std::sin (phase) + (snare + hat) * noise (gen);
                kick *= std::exp (-1.0 / (0.12 * rate));
                snare *= std::exp (-1.0 / (0.05 * rate));
                hat *= std::exp (-1.0 / (0.015 * rate));
                reverb = std::max (reverb * fall, std::abs (dry));
                x[i] = (float) (0.3 * dry + 0.1 * reverb * noise (gen));
            }
        }
        return buffer;
    }
    if (material == Material::plucksInRoom)
    {
        std::uniform_real_distribution<double> uniform (0.0, 1.0);
        const double pi = 3.141592653589793, fall = std::exp (-6.91 / (0.8 * rate));
        const double damped = std::exp (-6.91 / (0.15 * rate)), ringing = std::exp (-6.91 / (2.0 * rate));
        for (int ch = 0; ch < 2; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            double note = 0.0, reverb = 0.0, f0 = 110.0;
            int heldUntil = 0, next = 0, inGroup = 0;
            for (int i = 0; i < n; ++i)
            {
                if (i >= next)
                {
                    f0 = 110.0 * std::pow (2.0, (double) (int) (uniform (gen) * 24.0) / 12.0);
                    note = 0.3;
                    heldUntil = i + (int) ((0.2 + 0.4 * uniform (gen)) * rate);
                    next = heldUntil + (int) (((++inGroup % 3 == 0) ? 1.0 : 0.02) * rate);
                }
                note *= i < heldUntil ? ringing : damped;
                double sum = 0.0;
                for (int k = 1; k <= 4; ++k)
                    sum += std::sin (2.0 * pi * k * f0 * i / rate) / k;
                reverb = std::max (reverb * fall, note);
                x[i] = (float) (note * sum + 0.3 * reverb * noise (gen));
            }
        }
        return buffer;
    }
    if (material == Material::speechInRoom || material == Material::heldNotes)
    {
        std::uniform_real_distribution<double> uniform (0.0, 1.0);
        const double fall = std::exp (-6.91 / (1.5 * rate));
        const double pi = 3.141592653589793;
        for (int ch = 0; ch < 2; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            double level = 0.0, f0 = 110.0;
            int syllableEnd = 0, next = 0, syllable = 0;
            for (int i = 0; i < n; ++i)
            {
                if (material == Material::speechInRoom)
                {
                    if (i >= next)
                    {
                        syllableEnd = i + (int) ((0.08 + 0.17 * uniform (gen)) * rate);
                        next = syllableEnd + (int) (((++syllable % 5 == 0) ? 1.0 : 0.05) * rate);
                    }
                    level = std::max (level * fall, i < syllableEnd ? 0.3 : 0.0);
                    x[i] = noise (gen) * (float) level;
                }
                else
                {
                    if (i % (int) (0.5 * rate) == 0)
                        f0 = 110.0 * std::pow (2.0, (double) (int) (uniform (gen) * 12.0) / 12.0);
                    double sum = 0.0;
                    for (int k = 1; k <= 8; ++k)
                        sum += std::sin (2.0 * pi * k * f0 * i / rate) / k;
                    x[i] = (float) (0.1 * sum);
                }
            }
        }
        return buffer;
    }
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
                case Material::dense:
                    x[i] = noise (gen) * (0.3f * (float) std::exp (-6.91 * std::fmod (t, 0.5) / 0.3) + 0.017f);
                    break;
                case Material::speechInRoom:
                case Material::heldNotes:
                case Material::plucksInRoom:
                case Material::drumsInRoom:
                case Material::mixInRoom:
                    break;
                case Material::impulseThenSilence:
                    x[i] = t < 3.0 ? 0.3f * noise (gen) * (float) std::exp (-6.91 * t / 0.8) : 0.0f;
                    break;
            }
        }
    }
    return buffer;
}

void analyseMinute (benchmark::State& state, Material material)
{
    const auto rate = (double) state.range (0);
    const auto buffer = makeMaterial (material, rate);
    vesk::AnalysisOptions options;
    options.maxThreads = (int) state.range (1);
    for (auto _ : state)
    {
        auto space = vesk::analyzeSpace (buffer, rate, options);
        benchmark::DoNotOptimize (space.bandT60s.data());
    }
    state.counters["analysisPerAudioSecond"] =
        benchmark::Counter ((double) seconds * (double) state.iterations(),
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK_CAPTURE (analyseMinute, clappedRoom, Material::room)
    ->ArgNames ({ "rate", "threads" })->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (analyseMinute, dense, Material::dense)->ArgNames ({ "rate", "threads" })->Args ({ 48000, 0 })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (analyseMinute, decayThenSilence, Material::impulseThenSilence)->ArgNames ({ "rate", "threads" })->Args ({ 48000, 0 })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (analyseMinute, whiteNoise, Material::whiteNoise)->ArgNames ({ "rate", "threads" })->Args ({ 48000, 0 })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (analyseMinute, speechInRoom, Material::speechInRoom)
    ->ArgNames ({ "rate", "threads" })->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 0, 1 } })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (analyseMinute, heldNotes, Material::heldNotes)->ArgNames ({ "rate", "threads" })->Args ({ 48000, 0 })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (analyseMinute, plucksInRoom, Material::plucksInRoom)
    ->ArgNames ({ "rate", "threads" })->ArgsProduct ({ { 44100, 48000, 96000 }, { 0, 1 } })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (analyseMinute, drumsInRoom, Material::drumsInRoom)
    ->ArgNames ({ "rate", "threads" })->ArgsProduct ({ { 44100, 48000, 96000 }, { 0 } })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (analyseMinute, mixInRoom, Material::mixInRoom)
    ->ArgNames ({ "rate", "threads" })->ArgsProduct ({ { 44100, 48000, 96000 }, { 0 } })->Unit (benchmark::kMillisecond)->UseRealTime();
