#pragma once

#include "engine/Biquad.h"
#include "engine/LinearRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk
{
/** The mud finishing stage: a dynamic peak cut at 350 Hz (Q 1.1) whose depth follows how much of
    the signal's power lies around 350 Hz.

    A band-pass (350 Hz, Q 1.6) on the average of the first two channels and the average itself
    feed two 100 ms power averages. Their ratio u maps 12 % .. 32 % of the power in the band to
    0 .. 1, and the cut heads for -(4u + 5) x amount dB, moving a fifth of the way every 32
    samples: 5 dB at full amount on material with little power near 350 Hz, 9 dB on material
    with much.

    One sub-block after the amount has come to rest at 0 the stage resets itself and then costs
    nothing; it starts again from a flat cut. prepare: audio stopped. process: audio thread,
    allocation-free. Frequencies in Hz, gains in dB. */
class MudState
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int chunkLength = 32;

    MudState() { prepare (44100.0); }

    /** [audio stopped] Designs the detector, rests the amount at 0 with a 50 ms ramp, resets. */
    void prepare (double sampleRate) noexcept;
    /** Clears the detector and cut states, the power averages (to 1e-9) and the cut (to 0 dB). */
    void reset() noexcept;

    /** [audio thread] One sub-block in place with the mud amount (clamped to 0..1). */
    void process (juce::AudioBuffer<float>& buffer, float amount) noexcept;

    /** The present cut, dB (0 or negative). */
    float getCutDb() const noexcept { return cutDb; }
    bool isActive() const noexcept { return mudActive; }

private:
    double sampleRate = 44100.0;
    Biquad mudDetector;
    Biquad mudCut[maxChannels];
    float bandEnergy = 1.0e-9f;
    float fullEnergy = 1.0e-9f;
    float cutDb = 0.0f;
    bool mudActive = false;
    LinearRamp mudAmount;
    float averaging = 0.0f;
};
} // namespace vesk
