#pragma once
// Measurement helpers for the wet-path stage tests.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <cmath>
#include <complex>
#include <vector>

namespace vesk::test
{
/** Amplitude of one frequency in samples [start, start + length) of a channel (Hann-windowed DFT). */
inline double toneAmplitude (const juce::AudioBuffer<float>& b, int channel, int start, int length, double freqHz, double fs)
{
    std::complex<double> sum;
    double weight = 0.0;
    const double pi = juce::MathConstants<double>::pi;
    for (int i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * i / (length - 1));
        sum += w * (double) b.getSample (channel, start + i) * std::polar (1.0, -2.0 * pi * freqHz * i / fs);
        weight += w;
    }
    return 2.0 * std::abs (sum) / weight;
}

constexpr int spectrumOrder = 15, spectrumSize = 1 << spectrumOrder;

/** Squared magnitudes of a 32768-point Hann-windowed spectrum of a channel from `start`. */
inline std::vector<double> powerSpectrum (const juce::AudioBuffer<float>& b, int channel, int start)
{
    juce::dsp::FFT fft (spectrumOrder);
    std::vector<float> data (2 * spectrumSize, 0.0f);
    const double pi = juce::MathConstants<double>::pi;
    for (int i = 0; i < spectrumSize; ++i)
        data[(size_t) i] = (float) ((0.5 - 0.5 * std::cos (2.0 * pi * i / (spectrumSize - 1))) * b.getSample (channel, start + i));
    fft.performFrequencyOnlyForwardTransform (data.data());
    std::vector<double> power (spectrumSize / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = (double) data[k] * data[k];
    return power;
}

/** Power between loHz and hiHz of that spectrum; compare two bands of one signal in dB. */
inline double bandPower (const juce::AudioBuffer<float>& b, int channel, int start, double fs, double loHz, double hiHz)
{
    const auto power = powerSpectrum (b, channel, start);
    double sum = 0.0;
    for (int k = std::max (0, (int) std::ceil (loHz * spectrumSize / fs)); k <= (int) std::floor (hiHz * spectrumSize / fs) && k < (int) power.size(); ++k)
        sum += power[(size_t) k];
    return sum;
}

/** The strongest frequency between loHz and hiHz: the largest bin of that spectrum, refined
    to 0.1 Hz by single-frequency transforms. */
inline double dominantFrequency (const juce::AudioBuffer<float>& b, int channel, int start, double fs, double loHz, double hiHz)
{
    const auto power = powerSpectrum (b, channel, start);
    int bestBin = (int) std::ceil (loHz * spectrumSize / fs);
    for (int k = bestBin; k <= (int) std::floor (hiHz * spectrumSize / fs); ++k)
        if (power[(size_t) k] > power[(size_t) bestBin])
            bestBin = k;
    const double coarse = bestBin * fs / spectrumSize;
    double bestF = coarse, bestA = -1.0;
    for (double f = coarse - 2.0; f <= coarse + 2.0; f += 0.1)
        if (const double a = toneAmplitude (b, channel, start, spectrumSize, f, fs); a > bestA)
            bestA = a, bestF = f;
    return bestF;
}

inline double rms (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    double sum = 0.0;
    for (int i = start; i < start + length; ++i)
        sum += (double) b.getSample (channel, i) * b.getSample (channel, i);
    return std::sqrt (sum / length);
}

inline double dB (double ratio) { return 20.0 * std::log10 (ratio); }

/** Runs a stage the way the space engine does: beginBlock once per block, then processFrame on
    every frame of the block when it runs. begin (blockStart) returns whether the stage runs. */
template <typename Stage, typename Begin>
void runInBlocks (Stage& stage, juce::AudioBuffer<float>& buffer, int start, int length, int blockSize, Begin&& begin)
{
    const int channels = buffer.getNumChannels();
    for (int blockStart = start; blockStart < start + length; blockStart += blockSize)
    {
        const int end = std::min (start + length, blockStart + blockSize);
        if (! begin (blockStart))
            continue;
        for (int i = blockStart; i < end; ++i)
        {
            float frame[2] {};
            for (int c = 0; c < channels; ++c)
                frame[c] = buffer.getSample (c, i);
            stage.processFrame (frame, channels);
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, frame[c]);
        }
    }
}

/** processFrame on every frame, no block logic. */
template <typename Stage>
void runFrames (Stage& stage, juce::AudioBuffer<float>& buffer, int start, int length)
{
    runInBlocks (stage, buffer, start, length, length, [] (int) { return true; });
}
} // namespace vesk::test
