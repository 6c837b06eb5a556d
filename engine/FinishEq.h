#pragma once

#include "engine/Biquad.h"
#include "engine/LinearRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk
{
/** The tape finishing stage: a band limit that narrows as the amount c rises from 0 to 1, the
    high-pass climbing from 20 Hz to 80 Hz (20 x 4^c) and the low-pass falling from 20 kHz to
    9 kHz (20000 x 0.45^c, never above 0.45 fs). Each side is fourth order: two Cookbook sections
    with Q 0.8 and 1.3065629648763766 (the sharper Butterworth pole pair, the first one somewhat
    peaked instead of 0.541).

    The amount glides over 30 ms and the sections are redesigned every 32 samples, their
    coefficients moving to each new design in equal steps per sample. At or below
    an amount of 0.0005 the stage sleeps and does nothing at all. Switching on starts the filters
    from rest behind a cross-fade from the input (fadeSeconds, smoothstep), and switching off
    cross-fades back to the input before the stage sleeps, so neither the filters' start nor
    their phase shift is heard as a click. prepare: audio stopped. process: audio thread,
    allocation-free. Frequencies in Hz. */
class FinishEq
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int numSections = 4;
    static constexpr int chunkLength = 32;
    static constexpr float offAtOrBelow = 0.0005f;
    static constexpr double fadeSeconds = 0.005;

    struct Band
    {
        double highPassHz, lowPassHz;
    };
    /** The band for an amount (clamped to 0..1) at a rate. */
    static Band bandFor (float amount, double sampleRate) noexcept;
    /** The four section designs, in processing order: high-pass, high-pass, low-pass, low-pass. */
    static void designTape (float amount, double sampleRate, BiquadCoeffs (&sections)[numSections]) noexcept;

    /** [audio stopped] Stores the rate and channel count (clamped to 1..2) and starts over as a
        new stage: the amount at 0 (its next glide from there), every section cleared. */
    void prepare (double sampleRate, int channels) noexcept;

    /** [audio thread] The buffer in place with the tape amount; processes min(buffer channels,
        prepared channels) channels. */
    void process (juce::AudioBuffer<float>& buffer, float tapeAmount) noexcept;

    /** [audio thread] Empties the filters' states; the amount and the cross-fade stay. */
    void clearStates() noexcept;

    /** Whether the stage runs: switched on, or still fading back to its input. */
    bool isOn() const noexcept { return tapeOn || fadePosition > 0; }
    double getHighPassHz() const noexcept { return band.highPassHz; }
    double getLowPassHz() const noexcept { return band.lowPassHz; }

private:
    void updateTape (float amount, int frames) noexcept;

    double sampleRate = 48000.0;
    int channels = 2;
    Biquad tapeSections[maxChannels][numSections];
    BiquadGlide tapeDesigns[numSections];
    bool tapeOn = false;
    LinearRamp tapeAmount;
    Band band { 20.0, 20000.0 };
    // Cross-fade between the input (0) and the filtered signal (fadeLength).
    int fadePosition = 0, fadeLength = 240;
};
} // namespace vesk
