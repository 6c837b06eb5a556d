/*
 * Shifts pitch by reading a ring of recent input through two moving heads and blends the result
 * with the dry frame. beginBlock sets the target and tells the caller whether to run processFrame,
 * which advances the amount ramp, writes the ring and mixes frame by frame. Both directions keep
 * their own phase, and the sign of the ramped amount picks which one is heard.
 */
#include "engine/OctaveBlend.h"

#include "engine/StageMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{
using namespace stagemath;

void OctaveBlend::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    numChannels = std::clamp (newNumChannels, 1, 2);
    window = std::max (64, (int) (0.06 * sampleRate));
    // At 48000 Hz the window is 2880 and the ring 5768 samples, well beyond the longest delay of
    // about one window.
    ringLength = 2 * window + 8;
    // In mono the second ring stays empty; processFrame limits its channels to numChannels, so it
    // is not indexed.
    for (int ch = 0; ch < 2; ++ch)
        rings[(size_t) ch].assign (ch < numChannels ? (size_t) ringLength : 0, 0.0f);
    amount.reset ((int) std::floor (0.05 * sampleRate));
    amount.setCurrentAndTargetValue (0.0f);
    prepared = true;
    reset();
}

void OctaveBlend::reset (bool clearRings) noexcept
{
    if (clearRings)
        forEachRing ([] (float* data, size_t size) { std::fill_n (data, size, 0.0f); });
    writeIndex = 0;
    phaseUp = phaseDown = 0.0;
    // Without this the engine's settle check would clear the rings again on every call.
    hasRun = false;
}

bool OctaveBlend::beginBlock (float pitch) noexcept
{
    if (hasRun && amount.getCurrentValue() == 0.0f && ! amount.isSmoothing())
        reset();
    const auto target = (float) clampOr (pitch, -1.0, 1.0, 0.0);
    amount.setTargetValue (target);
    return amount.getCurrentValue() != 0.0f || amount.isSmoothing() || target != 0.0f;
}

void OctaveBlend::processFrame (float* frame, int count) noexcept
{
    const int n = std::min (numChannels, count);
    if (! prepared || frame == nullptr || n <= 0)
        return;

    const double b = amount.getNextValue();
    // Stored before the frame is overwritten below, so the ring holds input and the shifted sound
    // does not feed back.
    for (int ch = 0; ch < n; ++ch)
        rings[(size_t) ch][(size_t) writeIndex] = frame[ch];

    if (b != 0.0)
    {
        hasRun = true;
        const double w = window;
        phaseUp += 1.0;
        if (phaseUp >= w)
            phaseUp -= w;
        phaseDown += 0.5;
        if (phaseDown >= w)
            phaseDown -= w;

        // Amount 0.5 or -0.5 gives both gains about 0.707.
        const double angle = std::abs (b) * 0.5 * pi;
        const double dryGain = std::cos (angle), wetGain = std::sin (angle);
        const double p1 = b > 0.0 ? phaseUp : phaseDown;
        // Half a window apart, one head is at full weight when the other is at zero. Each phase
        // wraps where its sine is zero, which hides the jump in delay.
        const double p2 = std::fmod (p1 + 0.5 * w, w);
        const double w1 = std::sin (pi * p1 / w), w2 = std::sin (pi * p2 / w);
        // Up: the delay shrinks by one sample per sample, so the heads read at twice the speed.
        // Down: it grows by half a sample per sample.
        const double d1 = b > 0.0 ? w - p1 : p1 + 1.0;
        const double d2 = b > 0.0 ? w - p2 : p2 + 1.0;

        for (int ch = 0; ch < n; ++ch)
        {
            const float* ring = rings[(size_t) ch].data();
            const double head1 = readLinear (ring, ringLength, writeIndex - d1);
            const double head2 = readLinear (ring, ringLength, writeIndex - d2);
            frame[ch] = (float) (dryGain * frame[ch] + wetGain * (w1 * head1 + w2 * head2));
        }
    }

    if (++writeIndex >= ringLength)
        writeIndex = 0;
}
} // namespace vesk
