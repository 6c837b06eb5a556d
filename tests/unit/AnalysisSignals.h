#pragma once

#include "learning/SpaceAnalysis.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <random>

/** Synthetic rooms with known decay times per analysis band, for the analysis tests. */
namespace vesk::test
{
inline constexpr double analysisRate = 48000.0;

/** knownDecayTimes (16 bands) at any frequency: the same curve through the band centres. */
inline double knownDecayAt (double hz)
{
    const double b = std::clamp (16.0 * std::log (hz / 60.0) / std::log (16000.0 / 60.0) - 0.5, 0.0, 15.0);
    return 1.6 * std::pow (0.3, b / 15.0);
}

/** Decay times falling smoothly from 1.6 s in the lowest band to 0.48 s in the highest. */
inline std::vector<double> knownDecayTimes (int bands = 16)
{
    std::vector<double> t;
    for (int b = 0; b < bands; ++b)
        t.push_back (1.6 * std::pow (0.3, b / (double) (bands - 1)));
    return t;
}

inline juce::AudioBuffer<float> placeInSilence (const std::vector<std::vector<double>>& channels, double beforeS, double afterS,
                                                double rate = analysisRate)
{
    const int before = (int) (beforeS * rate), after = (int) (afterS * rate);
    const int length = (int) channels.front().size();
    double peak = 1e-30;
    for (const auto& c : channels)
        for (double v : c)
            peak = std::max (peak, std::abs (v));
    juce::AudioBuffer<float> buffer ((int) channels.size(), before + length + after);
    buffer.clear();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, before + i, (float) (0.5 * channels[(size_t) ch][(size_t) i] / peak));
    return buffer;
}

/** Gaussian noise of each band (through the analysis' band filter), decaying by 60 dB over that
    band's T60, summed; digital silence before and after. */
inline juce::AudioBuffer<float> decayingBandNoise (const std::vector<double>& t60s, int channels, double lengthS,
                                                   unsigned seed, double beforeS = 0.3, double afterS = 0.7)
{
    const auto edges = makeBandEdges ((int) t60s.size());
    const size_t n = (size_t) (lengthS * analysisRate);
    std::mt19937 gen (seed);
    std::normal_distribution<double> noise (0.0, 1.0);
    std::vector<std::vector<double>> out ((size_t) channels, std::vector<double> (n, 0.0));
    for (auto& channel : out)
        for (size_t b = 0; b < t60s.size(); ++b)
        {
            std::vector<double> x (n);
            for (auto& v : x)
                v = noise (gen);
            const auto band = filterBandZeroPhase (x, edges[b], edges[b + 1]);
            double energy = 1e-30;
            for (double v : band)
                energy += v * v;
            const double gain = 1.0 / std::sqrt (energy / (double) n);
            const double step = std::exp (-6.907755278982137 / (t60s[b] * analysisRate));
            double envelope = 1.0;
            for (size_t i = 0; i < n; ++i, envelope *= step)
                channel[i] += gain * band[i] * envelope;
        }
    return placeInSilence (out, beforeS, afterS);
}

/** Noise whose every frequency decays at its own rate t60At (hz): white noise cut by its
    transform into 128 bands (60 Hz .. 16 kHz, evenly on a log scale, and one each below and
    above) without skirts, each of the same power (so the same power in every octave, as
    decayingBandNoise) and decaying at the rate at its centre. decayingBandNoise's bands, cut by the analysis' own filters, spill their
    decays over their skirts into their neighbours; here nothing does. Digital silence before
    and after. */
inline juce::AudioBuffer<float> decayingNoiseByFrequency (const std::function<double (double)>& t60At, int channels, double lengthS,
                                                         unsigned seed, double beforeS = 0.3, double afterS = 0.7)
{
    constexpr int order = 18;
    constexpr size_t size = (size_t) 1 << order;
    const size_t n = std::min (size, (size_t) (lengthS * analysisRate));
    std::mt19937 gen (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    const auto spaced = makeBandEdges (128);
    auto edges = spaced;
    edges.front() = 0.0;
    edges.back() = analysisRate;
    juce::dsp::FFT fft (order);
    std::vector<float> spectrum (2 * size), part (2 * size);
    std::vector<std::vector<double>> out ((size_t) channels, std::vector<double> (n, 0.0));
    for (auto& channel : out)
    {
        std::fill (spectrum.begin(), spectrum.end(), 0.0f);
        for (size_t i = 0; i < size; ++i)
            spectrum[i] = noise (gen);
        fft.performRealOnlyForwardTransform (spectrum.data());
        for (size_t b = 0; b + 1 < edges.size(); ++b)
        {
            std::fill (part.begin(), part.end(), 0.0f);
            for (size_t k = 0; k <= size / 2; ++k)
            {
                const double hz = (double) k * analysisRate / (double) size;
                if (hz >= edges[b] && hz < edges[b + 1])
                    part[2 * k] = spectrum[2 * k], part[2 * k + 1] = spectrum[2 * k + 1];
            }
            fft.performRealOnlyInverseTransform (part.data());
            double energy = 1e-30;
            for (size_t i = 0; i < size; ++i)
                energy += (double) part[i] * part[i];
            const double gain = 1.0 / std::sqrt (energy / (double) size);
            const double centre = b == 0 ? spaced.front() : b + 2 == edges.size() ? spaced.back() : std::sqrt (edges[b] * edges[b + 1]);
            const double step = std::exp (-6.907755278982137 / (t60At (centre) * analysisRate));
            double envelope = 1.0;
            for (size_t i = 0; i < n; ++i, envelope *= step)
                channel[i] += gain * part[i] * envelope;
        }
    }
    return placeInSilence (out, beforeS, afterS);
}

/** decayingBandNoise recorded at another rate: the bands below the rate's Nyquist frequency,
    each through the band filter designed at that rate; digital silence before and after. */
inline juce::AudioBuffer<float> decayingBandNoiseAt (const std::vector<double>& t60s, double rate, double lengthS,
                                                     unsigned seed, double beforeS = 0.3, double afterS = 0.7)
{
    const auto edges = makeBandEdges ((int) t60s.size());
    const size_t n = (size_t) (lengthS * rate);
    std::mt19937 gen (seed);
    std::normal_distribution<double> noise (0.0, 1.0);
    std::vector<double> out (n, 0.0);
    for (size_t b = 0; b < t60s.size() && edges[b] < 0.5 * rate; ++b)
    {
        BandFilter filter;
        resetBandFilter (filter);
        designBandFilter (filter, edges[b], edges[b + 1], rate);
        std::vector<double> band (n);
        double energy = 1e-30;
        for (auto& v : band)
        {
            v = noise (gen);
            for (auto& section : filter)
                v = section.process (v);
            energy += v * v;
        }
        const double gain = 1.0 / std::sqrt (energy / (double) n);
        const double step = std::exp (-6.907755278982137 / (t60s[b] * rate));
        double envelope = 1.0;
        for (size_t i = 0; i < n; ++i, envelope *= step)
            out[i] += gain * band[i] * envelope;
    }
    return placeInSilence ({ out }, beforeS, afterS, rate);
}

/** A modal room: in each band, modesPerBand sinusoids evenly spaced over the middle 60 % of the
    band (little of them leaks into the neighbours), each decaying by 60 dB over the band's T60;
    digital silence before and after. Their phases are Schroeder's (m (m - 1) pi / M), which keep
    the sum's envelope flat, so the band decays as evenly as its modes and the test measures the
    estimator rather than the chance beating of random phases. Channels differ by a phase offset. */
inline juce::AudioBuffer<float> modalDecay (const std::vector<double>& t60s, int modesPerBand, int channels, double lengthS,
                                            double beforeS = 0.3, double afterS = 0.7)
{
    const auto edges = makeBandEdges ((int) t60s.size());
    const size_t n = (size_t) (lengthS * analysisRate);
    const double pi = juce::MathConstants<double>::pi;
    std::vector<std::vector<double>> out ((size_t) channels, std::vector<double> (n, 0.0));
    for (size_t ch = 0; ch < out.size(); ++ch)
        for (size_t b = 0; b < t60s.size(); ++b)
            for (int m = 0; m < modesPerBand; ++m)
            {
                const double f = edges[b] + (edges[b + 1] - edges[b]) * (0.2 + 0.6 * (m + 0.5) / modesPerBand);
                const double decay = std::exp (-6.907755278982137 / (t60s[b] * analysisRate));
                const auto turn = std::polar (decay, 2.0 * pi * f / analysisRate);
                auto z = std::polar (1.0, pi * m * (m - 1) / modesPerBand + 2.1 * (double) b + 0.7 * (double) ch);
                for (size_t i = 0; i < n; ++i, z *= turn)
                    out[ch][i] += z.imag();
            }
    return placeInSilence (out, beforeS, afterS);
}

/** Noise bursts decaying over decayS every periodS on a floor floorDb below them. */
inline juce::AudioBuffer<float> clappedRoom (int channels, double lengthS, double periodS, double decayS, double floorDb,
                                             unsigned seed)
{
    const int n = (int) (lengthS * analysisRate);
    juce::AudioBuffer<float> buffer (channels, n);
    std::mt19937 gen (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    const double floor = std::pow (10.0, floorDb / 20.0);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const double t = std::fmod (i / analysisRate, periodS);
            buffer.setSample (ch, i, noise (gen) * (float) (0.2 * (std::exp (-6.907755278982137 * t / decayS) + floor)));
        }
    return buffer;
}
/** What a room is excited with when a space is learned from music or speech instead of a clap. */
enum class Excitation
{
    impulsive,        // one click, then the room alone
    speechBursts,     // noise syllables of 80-250 ms, short gaps, a pause after every few
    plucksWithPauses, // plucked notes in groups of two to four, each damped when let go; a pause after each group
    continuousTones   // legato harmonic notes without a gap, then the room alone
};

/** The dry excitation at 48 kHz: about activeS seconds of material, then silence to lengthS. */
inline std::vector<double> makeExcitation (Excitation kind, double activeS, double lengthS, unsigned seed)
{
    const size_t n = (size_t) (lengthS * analysisRate), active = (size_t) (activeS * analysisRate);
    const double pi = juce::MathConstants<double>::pi;
    std::vector<double> x (n, 0.0);
    std::mt19937 gen (seed);
    std::uniform_real_distribution<double> uniform (0.0, 1.0);
    std::normal_distribution<double> noise (0.0, 1.0);
    const double notes[] = { 110.0, 146.83, 164.81, 196.0, 220.0, 293.66, 329.63, 392.0 };
    const auto pickNote = [&] { return notes[(size_t) (uniform (gen) * 8.0) % 8]; };
    // Harmonics up to 12 kHz with falling amplitudes, each decaying over its own time (0 holds).
    const auto addNote = [&] (size_t start, size_t length, double f0, double decayS)
    {
        for (int k = 1; k * f0 < 12000.0; ++k)
        {
            const double phase = 2.0 * pi * uniform (gen), amplitude = 1.0 / k;
            const double step = decayS > 0.0 ? std::exp (-std::sqrt ((double) k) / (decayS * analysisRate)) : 1.0;
            double level = amplitude;
            for (size_t i = 0; i < length && start + i < n; ++i, level *= step)
            {
                const double fade = std::min (1.0, std::min ((double) i, (double) (length - i)) / 96.0);
                x[start + i] += level * fade * std::sin (phase + 2.0 * pi * k * f0 * (double) i / analysisRate);
            }
        }
    };

    switch (kind)
    {
        case Excitation::impulsive:
            x[(size_t) (0.1 * analysisRate)] = 1.0;
            break;
        case Excitation::speechBursts:
            for (size_t at = 0, syllable = 0; at < active; ++syllable)
            {
                const auto length = (size_t) ((0.08 + 0.17 * uniform (gen)) * analysisRate);
                for (size_t i = 0; i < length && at + i < n; ++i)
                    x[at + i] = noise (gen) * std::sin (pi * (double) i / (double) length);
                at += length + (size_t) (((syllable % 5 == 4) ? 0.25 + 0.2 * uniform (gen) : 0.02 + 0.1 * uniform (gen)) * analysisRate);
            }
            break;
        case Excitation::plucksWithPauses:
        {
            // A string plucked at a fifth to an eighth of its length: a few slightly stretched
            // partials, the fundamental ringing 3 s and the higher ones faster, and a short click
            // of the pick; the note rings while held and the finger then damps it (0.15 s).
            const auto addPluck = [&] (size_t start, size_t held, double f0)
            {
                const double position = 0.125 + 0.075 * uniform (gen);
                const size_t length = held + (size_t) (0.3 * analysisRate);
                const double damped = std::exp (-6.907755278982137 / (0.15 * analysisRate));
                for (int k = 1; k <= 6 && k * f0 < 8000.0; ++k)
                {
                    const double hz = k * f0 * std::sqrt (1.0 + 1e-4 * k * k), phase = 2.0 * pi * uniform (gen);
                    const double ringing = std::exp (-6.907755278982137 * (1.0 + 0.6 * (k - 1)) / (3.0 * analysisRate));
                    double level = std::abs (std::sin (pi * k * position)) / k;
                    for (size_t i = 0; i < length && start + i < n; ++i)
                    {
                        const double attack = std::min (1.0, (double) i / 48.0);
                        x[start + i] += attack * level * std::sin (phase + 2.0 * pi * hz * (double) i / analysisRate);
                        level *= i < held ? ringing : damped;
                    }
                }
                for (size_t i = 0; i < 144 && start + i < n; ++i)
                    x[start + i] += 0.1 * noise (gen) * std::exp (-(double) i / 48.0);
            };
            // Groups of two to four notes, each held 0.2 - 0.6 s, a pause of 0.7 - 1.3 s after each.
            for (size_t at = 0; at < active;)
            {
                const int notesInGroup = 2 + (int) (3.0 * uniform (gen));
                for (int k = 0; k < notesInGroup && at < active; ++k)
                {
                    const auto held = (size_t) ((0.2 + 0.4 * uniform (gen)) * analysisRate);
                    addPluck (at, held, pickNote());
                    at += held + (size_t) (0.05 * uniform (gen) * analysisRate);
                }
                at += (size_t) ((0.7 + 0.6 * uniform (gen)) * analysisRate);
            }
            break;
        }
        case Excitation::continuousTones:
            for (size_t at = 0; at < active; at += (size_t) (0.5 * analysisRate))
                addNote (at, std::min ((size_t) (0.5 * analysisRate), active - at), pickNote(), 0.0);
            break;
    }
    return x;
}

/** The excitation played in a room (convolved with its impulse response) with steady white noise
    noiseDb below the result's RMS over its whole length; one channel. */
inline juce::AudioBuffer<float> playedInRoom (const std::vector<double>& dry, const std::vector<double>& impulseResponse,
                                              double noiseDb, unsigned seed)
{
    const size_t n = dry.size();
    int order = 1;
    while ((size_t) 1 << order < n + impulseResponse.size())
        ++order;
    const size_t size = (size_t) 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> a (2 * size, 0.0f), b (2 * size, 0.0f);
    std::copy (dry.begin(), dry.end(), a.begin());
    std::copy (impulseResponse.begin(), impulseResponse.end(), b.begin());
    fft.performRealOnlyForwardTransform (a.data());
    fft.performRealOnlyForwardTransform (b.data());
    for (size_t k = 0; k <= size / 2; ++k)
    {
        const std::complex<float> product = std::complex<float> (a[2 * k], a[2 * k + 1]) * std::complex<float> (b[2 * k], b[2 * k + 1]);
        a[2 * k] = product.real();
        a[2 * k + 1] = product.imag();
    }
    fft.performRealOnlyInverseTransform (a.data());

    double energy = 1e-30, peak = 1e-30;
    for (size_t i = 0; i < n; ++i)
    {
        energy += (double) a[i] * a[i];
        peak = std::max (peak, std::abs ((double) a[i]));
    }
    const double noiseRms = std::sqrt (energy / (double) n) * std::pow (10.0, noiseDb / 20.0);
    std::mt19937 gen (seed);
    std::normal_distribution<double> noise (0.0, 1.0);
    juce::AudioBuffer<float> out (1, (int) n);
    for (size_t i = 0; i < n; ++i)
        out.setSample (0, (int) i, (float) (0.5 * ((double) a[i] + noiseRms * noise (gen)) / peak));
    return out;
}
} // namespace vesk::test
