#pragma once

#include "engine/Biquad.h"
#include "engine/LinearRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk
{
/** The width finishing stage on the first two channels, mid/side: width g from 0 (mono) through
    1 (unchanged, bit for bit) to 2 (wide). Up to 1 the side is scaled by g. Above 1 the side
    draws more and more on a fourth-order Butterworth high-pass (120 Hz) of itself, so widening
    leaves the low end centred, and both channels are scaled by 1 / sqrt(1 + 0.3 (g^2 - 1)) to
    hold the loudness (1 / sqrt(1.9) at 2).

    Resting at 1 it clears its high-pass and returns at once; a one-channel buffer is never
    touched. prepare: audio stopped. process: audio thread, allocation-free. */
class WidthStage
{
public:
    /** [audio stopped] Designs the high-pass for the rate; the width rests at 1 with a 50 ms ramp. */
    void prepare (double sampleRate) noexcept;

    /** [audio thread] One sub-block in place with the width (clamped to 0..2; not a number: 1). */
    void process (juce::AudioBuffer<float>& buffer, float width) noexcept;

    /** The channel gain that holds the loudness at width g. */
    static double compensation (double g) noexcept;

private:
    double widthSampleRate = 48000.0;
    Biquad widthHighPass[2];
    LinearRamp widthGain; // 0 until prepared
};
} // namespace vesk
