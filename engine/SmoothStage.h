#pragma once

#include "engine/Biquad.h"
#include "engine/LinearRamp.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace vesk
{
/** The smooth finishing stage: one amount J (0..1) softens transients, adds four short delay
    taps and darkens the tone.

    Per channel a fast (0.5 ms / 8 ms) and a slow (15 ms / 120 ms) envelope follower measure how
    far the signal stands above its recent level; that share, times J, dips a gain by up to 10 dB
    (attack 0.5 ms, release 30 ms at J = 0 to 80 ms at J = 1). The result is summed with taps at
    7.1, 11.3, 16.7 and 22.9 ms (weights +0.16, -0.12, +0.1, -0.07, times J), then passes a
    low-pass (20 kHz x 0.3^J, within 1 kHz .. 0.45 fs, Q 0.707), a 3 kHz high shelf of -4J dB and
    a 250 Hz peak (Q 0.8) of +1.5J dB, and is lifted by 1 + 0.25J. The sections are redesigned
    every 32 samples (the coefficients moving to each design in equal steps per sample), run in double precision, and cover the first two channels.

    At rest at 0 the stage sleeps: it only copies the input into its delay lines, so the taps
    resume from the recent signal, and keeps its followers and gains. Waking starts the sections
    from rest behind a cross-fade from the input (fadeSeconds, smoothstep); reaching rest
    cross-fades back to the input before the stage sleeps, so neither is heard as a click. prepare: audio stopped (sizes the delay lines). process: audio thread,
    allocation-free. Times in seconds, frequencies in Hz. */
class SmoothState
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int numTaps = 4;
    static constexpr double tapSeconds[numTaps] = { 0.0071, 0.0113, 0.0167, 0.0229 };
    static constexpr float tapWeights[numTaps] = { 0.16f, -0.12f, 0.1f, -0.07f };
    static constexpr double fadeSeconds = 0.005;

    SmoothState() { prepare (44100.0); }

    /** [audio stopped] Coefficients for the rate, delay lines of ceil(0.025 fs) + 2 samples,
        every state cleared, the amount at rest at 0 with a 50 ms ramp. */
    void prepare (double sampleRate);
    /** Clears followers, gains, sections and delay lines; the amount ramp is left alone. */
    void reset() noexcept;

    /** [audio thread] One sub-block in place with the smooth amount (clamped to 0..1). */
    void process (juce::AudioBuffer<float>& buffer, float amount) noexcept;

    int getDelayLength() const noexcept { return delayLength; }
    /** How many samples back from the write position a tap reads. */
    int getTapOffset (int tap) const noexcept { return tapOffsets[tap]; }
    double getTransientGain (int channel) const noexcept { return transientGain[channel]; }
    /** The low-pass frequency of the present design. */
    double getLowPassHz() const noexcept { return lowPassHz; }
    /** Whether the stage runs: not at rest, or still fading back to its input. */
    bool isRunning() const noexcept { return fadePosition > 0 || ! restsAtZero (smoothAmount); }

private:
    void design (double amount) noexcept;
    void keepLinesWarm (const juce::AudioBuffer<float>& buffer) noexcept;

    double sampleRate = 44100.0;
    LinearRamp smoothAmount;
    double fastEnvelope[maxChannels] {};
    double slowEnvelope[maxChannels] {};
    double transientGain[maxChannels] { 1.0, 1.0 };
    Biquad toneSections[maxChannels][3];
    // The sections' coefficients, moving to each new design in equal steps per sample.
    BiquadGlide toneDesigns[3];
    bool designFromRest = true;
    std::vector<float> delayLines[maxChannels];
    int delayLength = 1;
    int writeIndex = 0;
    int coeffCountdown = 0;
    int tapOffsets[numTaps] {};
    double lowPassHz = 20000.0;
    // Per follower 1 - its one-pole coefficient (attack 0.5 / 15 ms, release 8 / 120 ms).
    double fastAttackStep = 0.0, fastReleaseStep = 0.0, slowAttackStep = 0.0, slowReleaseStep = 0.0, gainAttackStep = 0.0;
    float releaseForAmount = -1.0f; // the amount the cached release step was computed for
    double releaseStep = 0.0;
    // Cross-fade between the input (0) and the processed signal (fadeLength).
    int fadePosition = 0, fadeLength = 220;
};
} // namespace vesk
