#pragma once

#include "engine/LinearRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk
{
/** The output finishing stage: the final gain in dB (-100 dB or less is silence) on the first two
    channels, reached through a 50 ms linear ramp of the gain factor. At 0 dB it leaves the audio
    bit-identical. prepare: audio stopped. process: audio thread, allocation-free. */
class OutputGain
{
public:
    /** 10^(dB/20); 0 at -100 dB and below (and for a value that is not a number). */
    static float gainFromDb (float gainDb) noexcept;

    /** [audio stopped] The ramp length for the rate, resting at once at the gain for gainDb, so
        the first block after preparing has no fade. */
    void prepare (double sampleRate, float gainDb) noexcept;

    /** [audio thread] One sub-block in place with the output gain in dB. */
    void process (juce::AudioBuffer<float>& buffer, float gainDb) noexcept;

    float getTargetGain() const noexcept { return outputGainRamp.getTargetValue(); }

private:
    LinearRamp outputGainRamp;
};
} // namespace vesk
