#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include "engine/RealFft.h"
#include <memory>
#include <vector>

namespace vesk
{
/** The auto-EQ stage: pulls narrow spectral peaks down by up to 12 dB between 800 Hz and 16 kHz.

    A short-time Fourier transform (square-root periodic Hann window for analysis and synthesis,
    frame N, hop N/4, overlap-add) measures each bin's smoothed power (summed over the channels),
    compares its level with the mean level of the third of an octave on either side and cuts
    every bin that stands out by more than a threshold (12 dB at amount 0+, 5 dB at 1). The cuts
    are spread over the neighbouring bins and follow fast-attack (5 ms) slow-release (80 ms)
    ballistics, per frame. With every cut at 0 and the amount at 0 a frame is only a windowed
    copy, which gives the same output as the full path.

    The stage always delays its output by exactly N samples (2048 up to 50 kHz, 4096 up to
    100 kHz, 8192 above), at any amount: that is the latency the processor reports.

    prepare: message thread, audio stopped (plans the FFT; reallocates only when the frame length
    or channel count changes). pushSamples: audio thread, allocation-free, one FFT pair per
    channel per hop. Frequencies in Hz, levels and cuts in dB. */
class SpectralSmoother
{
public:
    static constexpr int maxChannels = 2;
    static constexpr float maxCutDb = 12.0f;

    SpectralSmoother();

    /** N for a sample rate: 2048 up to 50 kHz, 4096 up to 100 kHz, 8192 above. */
    static int frameLengthFor (double sampleRate) noexcept;

    /** [message thread] Sets up the frame for the rate and clears every state: the next N output
        samples are silent. channels is clamped to 1..2. */
    void prepare (double sampleRate, int channels);
    /** Clears rings, cuts and ballistics; idle afterwards. */
    void reset() noexcept;

    /** [audio thread] The buffer in place, with the auto-EQ amount (0..1) for these samples.
        Channels beyond the prepared ones pass untouched and undelayed. */
    void pushSamples (juce::AudioBuffer<float>& buffer, float amount) noexcept;

    /** The cut rule of one frame, on the prepared bins: levels in dB to raw cuts and spread cuts
        (arrays of getNumBins() floats). Used by every frame; public so that the rule can be
        measured apart from the transform. */
    void cutsFromLevels (const float* levelsDb, float amount, float* rawCutDb, float* spreadCutDb) noexcept;

    int getFrameLength() const noexcept { return frameLength; }
    int getHop() const noexcept { return hop; }
    int getNumBins() const noexcept { return numBins; }
    int getNumChannels() const noexcept { return numChannels; }
    /** True while any bin still carries a cut. */
    bool isActive() const noexcept { return active; }
    /** The present (smoothed) cut of a bin, dB, 0 or positive. */
    float getCutDb (int bin) const noexcept { return smoothedCut[(size_t) bin]; }
    /** The largest present cut over all bins, dB. */
    float getLargestCutDb() const noexcept;
    /** The bin weight (0..1): how strongly the stage may act at that bin's frequency. */
    float getBinWeight (int bin) const noexcept { return binWeight[(size_t) bin]; }

private:
    void processFrame (float amount) noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    int fftOrder = 11;
    int frameLength = 2048;
    int hop = 512;
    int numBins = 1025;
    bool active = false;

    std::unique_ptr<RealFft> fft;
    std::vector<float> window;        // sqrt of the periodic Hann window
    std::vector<float> idleWeight;    // window^2 / 2: the idle frame's windowed copy
    juce::AudioBuffer<float> inputRing, outputRing, work;
    int ringPos = 0;
    int hopCounter = 0;

    std::vector<float> binWeight;
    std::vector<int> lowestBin, highestBin;
    std::vector<double> framePower, prefixSum;
    std::vector<float> smoothedPower, levelDb, rawCut, spreadCut, smoothedCut;
    float powerCoef = 0.0f, attackCoef = 0.0f, releaseCoef = 0.0f;
};
} // namespace vesk
