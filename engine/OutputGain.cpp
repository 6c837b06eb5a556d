/*
 * Converts a dB setting to a factor and applies it in place, sample by sample while the ramp moves
 * and as one block gain once it has settled.
 */
#include "engine/OutputGain.h"

#include "engine/StageMath.h"

#include <cmath>

namespace vesk
{
float OutputGain::gainFromDb (float dB) noexcept
{
    // The comparison is false for NaN, which therefore gives silence. The cap at 100 dB limits the
    // factor to 100000.
    return dB > -100.0f ? std::pow (10.0f, std::fmin (dB, 100.0f) / 20.0f) : 0.0f;
}

void OutputGain::prepare (double fs, float gainDb) noexcept
{
    outputGainRamp.reset ((int) std::floor (0.05 * stagemath::sanitiseSampleRate (fs)));
    outputGainRamp.setCurrentAndTargetValue (gainFromDb (gainDb));
}

void OutputGain::process (juce::AudioBuffer<float>& buffer, float gainDb) noexcept
{
    setRampTarget (outputGainRamp, gainFromDb (gainDb));
    const int channels = std::min (buffer.getNumChannels(), 2);
    if (outputGainRamp.isSmoothing())
    {
        float* io[2] {};
        for (int c = 0; c < channels; ++c)
            io[c] = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // Taken once per sample frame, so both channels get the same gain and the ramp keeps
            // its length.
            const float g = outputGainRamp.getNextValue();
            for (int c = 0; c < channels; ++c)
                io[c][i] *= g;
        }
        return;
    }
    const float g = outputGainRamp.getTargetValue();
    if (g == 1.0f)
        return; // multiplying by 1 would change nothing
    // A buffer flagged as cleared is silent already, so scaling it is skipped.
    for (int c = 0; c < channels; ++c)
        if (! buffer.hasBeenCleared())
            buffer.applyGain (c, 0, buffer.getNumSamples(), g);
}
} // namespace vesk
