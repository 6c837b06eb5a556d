#pragma once

#include "engine/Biquad.h"

#include <cmath>

namespace vesk
{
/** Makes a signal sound as if it had passed through a lower sample rate, by band limiting alone:
    a twelfth-order Butterworth low-pass (six Cookbook sections) at 0.45 x the target rate, with
    the rate glided in the log domain (20 ms) and the sections redesigned every 16 frames. The
    design follows the glided rate smoothed once more over 3 ms, so a sweep starts gently, and the
    coefficients move from one design to the next in equal steps per frame: a glide is heard as a
    sweep, without a kink at its start or steps every 16 frames.

    Switching is click-free: after a reset the output fades (smoothstep) from the input to the
    filtered signal while the cleared sections settle, and once the filter is asked to open fully (target at or
    above openTargetHz with the glided rate at or above openSmoothedHz, where an owner used to
    switch it off) it fades back to the input. Both fades last fadeSeconds; while the filter is
    engaged the response is the plain low-pass. An owner that skips the filter while the rate is
    off should keep calling it until isOpen() is true: the output then already equals the input.

    [audio thread] processFrame, reset, the getters. [message thread] prepare. Units: Hz, seconds. */
class RateFilter
{
public:
    static constexpr int numSections = 6;
    static constexpr double openTargetHz = 44099.0;
    static constexpr float openSmoothedHz = 44070.0f;
    static constexpr double fadeSeconds = 0.01;
    static constexpr double designSmoothingSeconds = 0.003;

    RateFilter() noexcept;

    /** Host rate; the glided rate starts at 44100 Hz; clears the states. */
    void prepare (double sampleRate) noexcept;
    /** Clears the sections and designs them on the next frame; the output fades in again. */
    void reset() noexcept;

    /** Filters one frame in place: one sample per channel, channels beyond 2 are ignored. */
    void processFrame (float* frame, int numChannels, double targetHz) noexcept;

    float getSmoothedRate() const noexcept { return smoothedRate; }
    /** Owners park an idle filter fully open (44100 Hz). */
    void setSmoothedRate (float rateHz) noexcept
    {
        smoothedRate = rateHz;
        designLogRate = std::log ((double) rateHz);
    }
    /** The cut-off of the current design. */
    double getCutoffHz() const noexcept { return cutoffHz; }
    /** True when the output equals the input: the filter has faded out after opening fully. */
    bool isOpen() const noexcept { return wetGain <= 0.0f; }

    /** Whether the filter runs this call: off resets it; on, it keeps running until it has
        glided open and faded back to its input, then rests fully open (44100 Hz). */
    bool decideRuns (bool on, float rateHz) noexcept;

private:
    void design() noexcept;

    double sampleRate = 44100.0;
    float smoothedRate = 44100.0f;
    float smoothing = 0.001f;
    double cutoffHz = 0.45 * 44100.0;
    Biquad sections[2][numSections];
    BiquadGlide glides[numSections];
    // The rate the design follows: the glided rate smoothed once more (designSmoothingSeconds,
    // log domain), so a new target starts the sweep gently instead of at its full speed.
    double designLogRate = 0.0;
    double designSmoothing = 0.01;
    bool designed = false; // false after a reset: the first design is taken as it is
    int countdown = 0;

    // Dry/filtered crossfade: 0 = input passes, 1 = filtered.
    float wetGain = 0.0f;
    float fadeStep = 1.0f / 441.0f;
};
} // namespace vesk
