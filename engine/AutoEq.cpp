#include "engine/AutoEq.h"

namespace vesk
{
SpectralSmoother::SpectralSmoother()
{
    prepare (48000.0, 2);
}

int SpectralSmoother::frameLengthFor (double fs) noexcept
{
    if (fs <= 50000.0)
        return 2048;
    return fs <= 100000.0 ? 4096 : 8192;
}

void SpectralSmoother::prepare (double fs, int channels)
{
    sampleRate = fs;
    numChannels = juce::jlimit (1, 2, channels);
    frameLength = frameLengthFor (fs);
    ring.setSize (numChannels, frameLength, false, false, true);
    reset();
}

void SpectralSmoother::reset() noexcept
{
    ring.clear();
    ringPos = 0;
}

void SpectralSmoother::pushSamples (juce::AudioBuffer<float>& buffer, float) noexcept
{
    const int channels = juce::jmin (numChannels, buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    for (int c = 0; c < channels; ++c)
    {
        auto* io = buffer.getWritePointer (c);
        auto* r = ring.getWritePointer (c);
        int pos = ringPos;
        for (int i = 0; i < n; ++i)
        {
            const float delayed = r[pos];
            r[pos] = io[i];
            io[i] = delayed;
            if (++pos == frameLength)
                pos = 0;
        }
    }
    ringPos = (ringPos + n) % frameLength;
}
} // namespace vesk
