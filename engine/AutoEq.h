#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk
{
/** The auto-EQ stage's frame: it delays everything by exactly one frame, N samples, which is
    the latency the processor reports. Until the spectral cut is in, a frame is a plain delay
    (the same result the stage gives with no cut active).
    prepare: message thread, audio stopped. pushSamples: audio thread, allocation-free. */
class SpectralSmoother
{
public:
    SpectralSmoother();

    /** N for a sample rate: 2048 up to 50 kHz, 4096 up to 100 kHz, 8192 above. */
    static int frameLengthFor (double sampleRate) noexcept;

    void prepare (double sampleRate, int channels);
    void reset() noexcept;
    void pushSamples (juce::AudioBuffer<float>& buffer, float amount) noexcept;

    int getFrameLength() const noexcept { return frameLength; }
    int getNumChannels() const noexcept { return numChannels; }

private:
    double sampleRate = 48000.0;
    int numChannels = 2;
    int frameLength = 2048;
    int ringPos = 0;
    juce::AudioBuffer<float> ring;
};
} // namespace vesk
