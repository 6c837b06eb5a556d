#pragma once

#include "engine/Biquad.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <vector>

namespace vesk
{
/** The wet-path stage that makes the space fall apart as intensity rises from 100 % to 175 %
    (amount 0..1): two short cross-fed delay lines timed by the learned space, a slow wow on
    the second delay, a level-following compressor, a 220 Hz head bump, an asymmetric tanh
    saturation, a DC blocker and a level-matching make-up. Feedback sets in from amount 0.067,
    wow from 0.13, saturation from 0.33. The frame passes untouched while the amount is 0.
    Nothing in it steps: after the lines were emptied each tap fades in over 5 ms as the first
    written sample reaches it, and new delay times cross-fade in (see setDelays).

    prepare: message thread, audio stopped. setDelays (from the engine's pick-up), beginBlock,
    processFrame, reset: audio thread, allocation-free. Delay times in ms, levels as mean
    squares of linear samples. */
class Breakup
{
public:
    void prepare (double sampleRate, int numChannels);
    /** Empties the delay lines, followers, DC blocker and bump states. Keeps the delays, the
        bump design and the amount ramp. */
    void reset (bool clearRings = true) noexcept;
    /** Calls visit (data, size) for each delay ring, so an owner can clear them a part at a time
        before reset (false). */
    template <typename Visit>
    void forEachRing (Visit&& visit) noexcept
    {
        for (auto& ring : rings)
            visit (ring.data(), ring.size());
    }

    /** Delay A (ms1, partner channel ×1.071) and delay B (ms2, partner ×0.93), bounded to what
        the rings hold: A to 8.., B to 2.., both to ringLength - 3 samples. NaN gives the lower
        bound, so values read from preset files can never reach the ring reads.
        While the stage runs, new delays cross-fade in over 50 ms (the taps read both the old
        and the new delays meanwhile); delays set during a cross-fade follow once it ends. The
        same delays again change nothing. */
    void setDelays (float ms1, float ms2) noexcept;

    /** Once per engine call: resets a stage that has run and whose amount ramp has settled at
        0, sets the amount target (clamped to 0..1) and says whether processFrame runs this call. */
    bool beginBlock (float apartAmount) noexcept;

    /** One frame in place: min (numChannels, count) channels. */
    void processFrame (float* frame, int count) noexcept;

    /** The delays last set (those a cross-fade is heading for, or waiting to). */
    double getDelayA (int channel) const noexcept { return (delaysWaiting ? waitingA : delayA)[(size_t) (channel & 1)]; }
    double getDelayB (int channel) const noexcept { return (delaysWaiting ? waitingB : delayB)[(size_t) (channel & 1)]; }
    bool isCrossFadingDelays() const noexcept { return crossFade < 1.0; }
    int getRingLength() const noexcept { return ringLength; }
    bool hasRunSinceReset() const noexcept { return hasRun; }

private:
    double sampleRate = 44100.0;
    int numChannels = 2;
    bool prepared = false;

    int ringLength = 64;
    int writeIndex = 0;
    std::array<std::vector<float>, 2> rings;

    double tapRead (int channel, double delay) const noexcept;
    void startCrossFade (const std::array<double, 2>& a, const std::array<double, 2>& b) noexcept;

    std::array<double, 2> delayA { 1000.0, 1000.0 };
    std::array<double, 2> delayB { 70.0, 70.0 };
    // Cross-fade from the previous delays: 0 at its start, 1 when done.
    std::array<double, 2> fromA { 1000.0, 1000.0 }, fromB { 70.0, 70.0 };
    double crossFade = 1.0, crossFadeStep = 1.0 / 2400.0;
    std::array<double, 2> waitingA {}, waitingB {};
    bool delaysWaiting = false;
    // Frames since the lines were emptied: each tap fades in as the first written sample
    // reaches it, instead of stepping from silence to the signal.
    int framesSinceReset = 0;
    double onsetFrames = 240.0;

    std::array<float, 2> tapState {};
    std::array<float, 2> dcIn {}, dcOut {};
    std::array<Biquad, 2> bump;
    float bumpGain = -1.0f;

    float levelFast = 0.0f, levelSlow = 0.0f, outputLevel = 0.0f;
    double slowCoeff = 0.0, fastAttackCoeff = 0.0, fastReleaseCoeff = 0.0;
    double wowPhase = 0.0;

    bool hasRun = false;
    juce::LinearSmoothedValue<float> amount;
};
} // namespace vesk
