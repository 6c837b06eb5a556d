/*
 * Echoes, wobbles and saturates frames in place, more strongly as a ramped amount rises.
 * beginBlock sets the ramp's target and reports whether frames need work; processFrame then takes
 * one ramp step per frame, reads the taps from the rings, writes the input plus cross-fed feedback
 * back and shapes the sum. The hasRun flag ties the methods together: while it is false setDelays
 * applies new times directly, and once a frame has been processed they cross-fade. prepare must
 * come first, since it sizes the rings.
 */
#include "engine/Breakup.h"

#include "engine/StageMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{
using namespace stagemath;

namespace
{
// Mean squares above this would overflow the float followers for absurd inputs.
constexpr double maxMeanSquare = 1.0e30;
} // namespace

void Breakup::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = sanitiseSampleRate (newSampleRate);
    numChannels = std::clamp (newNumChannels, 1, 2);
    ringLength = std::max (64, 4 + (int) (0.12 * sampleRate));
    for (auto& ring : rings)
        ring.assign ((size_t) ringLength, 0.0f);

    // One-pole followers: each covers about 63 % of a level step in its time constant, 0.8 s for
    // the slow one, 1 ms up and 40 ms down for the fast one.
    slowCoeff = 1.0 - std::exp (-1.0 / (0.8 * sampleRate));
    fastAttackCoeff = 1.0 - std::exp (-1.0 / (0.001 * sampleRate));
    fastReleaseCoeff = 1.0 - std::exp (-1.0 / (0.04 * sampleRate));

    amount.reset ((int) std::floor (0.08 * sampleRate));
    amount.setCurrentAndTargetValue (0.0f);
    crossFadeStep = 1.0 / std::max (1.0, 0.05 * sampleRate);
    onsetFrames = std::max (1.0, 0.005 * sampleRate);
    prepared = true;
    // Cleared before setDelays, which then applies the times without a fade. setDelays also needs
    // the new rate and ring length from above.
    hasRun = false;
    setDelays (25.0f, 1.6f);
    reset();
}

void Breakup::reset (bool clearRings) noexcept
{
    if (clearRings)
        forEachRing ([] (float* data, size_t size) { std::fill_n (data, size, 0.0f); });
    writeIndex = 0;
    tapState = {};
    dcIn = {};
    dcOut = {};
    for (auto& b : bump)
        b.clear();
    levelFast = levelSlow = outputLevel = 0.0f;
    wowPhase = 0.0;
    framesSinceReset = 0;
    // Empty lines have nothing to cross-fade: the newest delays apply at once.
    if (delaysWaiting)
    {
        delayA = waitingA;
        delayB = waitingB;
        delaysWaiting = false;
    }
    crossFade = 1.0;
    // Cleared here as well, so the engine's settle check resets an idle stage once, not every call.
    hasRun = false;
}

void Breakup::setDelays (float ms1, float ms2) noexcept
{
    const double limit = ringLength - 3.0;
    const auto bound = [limit] (double samples, double lower)
    {
        return std::min (std::max (lower, samples), limit); // max first: NaN becomes the lower bound
    };
    const double fs = sampleRate;
    std::array<double, 2> a, b;
    // At 48 kHz, 25 ms gives 1200 and 1285.2 samples, and 1.6 ms gives 76.8 and about 71.4.
    a[0] = bound (ms1 * 0.001 * fs, 8.0);
    a[1] = bound (a[0] * 1.071, 8.0);
    b[0] = bound (ms2 * 0.001 * fs, 2.0);
    b[1] = bound (b[0] * 0.93, 2.0);

    if (! hasRun)
    {
        // Idle: nothing sounds from the lines, so the delays change at once.
        delayA = fromA = a;
        delayB = fromB = b;
        crossFade = 1.0;
        delaysWaiting = false;
    }
    else if (crossFade < 1.0)
    {
        // One request waits at most: a later call replaces it, and asking for the delays already
        // being faded to cancels it.
        waitingA = a;
        waitingB = b;
        delaysWaiting = a != delayA || b != delayB;
    }
    else if (a != delayA || b != delayB)
    {
        startCrossFade (a, b);
    }
}

void Breakup::startCrossFade (const std::array<double, 2>& a, const std::array<double, 2>& b) noexcept
{
    // The old taps start at full weight, so this may run only when no fade is under way; otherwise
    // the mix would jump.
    fromA = delayA;
    fromB = delayB;
    delayA = a;
    delayB = b;
    crossFade = 0.0;
}

double Breakup::tapRead (int channel, double delay) const noexcept
{
    const double x = readLinear (rings[(size_t) channel].data(), ringLength, writeIndex - delay);
    // By now even the longest permitted delay has faded in, so the gain below would be 1.
    if (framesSinceReset > ringLength + onsetFrames)
        return x;
    // With a delay of 1200 and 240 onset frames the gain is 0 up to frame 1200, 0.5 at 1320 and 1
    // from 1440.
    return x * clamp01 ((framesSinceReset - delay) / onsetFrames);
}

bool Breakup::beginBlock (float apartAmount) noexcept
{
    if (hasRun && amount.getCurrentValue() <= 0.0f && ! amount.isSmoothing())
        reset();
    const auto target = (float) clamp01 (apartAmount);
    amount.setTargetValue (target);
    return amount.getCurrentValue() > 0.0f || amount.isSmoothing() || target > 0.0f;
}

void Breakup::processFrame (float* frame, int count) noexcept
{
    const int n = std::min (numChannels, count);
    if (! prepared || frame == nullptr || n <= 0)
        return;

    const double c = amount.getNextValue();
    if (! (c > 0.0))
    {
        // The ramp can reach 0 inside a block: the first such frame resets the stage, later ones
        // find hasRun false and just return.
        if (hasRun)
            reset();
        return;
    }
    hasRun = true;

    // Feedback grows over amounts 0.067 to 0.537, wow over 0.13 to 0.6, saturation over 0.33 to 1.
    // At c = 0.5 the positions are about 0.92, 0.79 and 0.25.
    const double e = clamp01 ((c - 0.067) / 0.47);
    const double g = clamp01 ((c - 0.13) / 0.47);
    const double h = clamp01 ((c - 0.33) / 0.67);
    const double feedAmount = smoothstep (e);
    const double wowAmount = smoothstep (g);
    const double m = smoothstep (h);

    // Redesigns only after a move of more than 0.01, not on every frame. The initial bumpGain of
    // -1 forces the first design.
    if (std::abs (m - bumpGain) > 0.01)
    {
        bumpGain = (float) m;
        const auto peak = BiquadCoeffs::makePeak (220.0, 0.8, 5.0 * m, sampleRate);
        for (auto& b : bump)
            b.c = peak;
    }

    double ms = 0.0;
    for (int ch = 0; ch < n; ++ch)
        ms += (double) frame[ch] * frame[ch];
    ms = std::min (ms / n, maxMeanSquare);
    levelSlow += (float) ((ms - levelSlow) * slowCoeff);
    levelFast += (float) ((ms - levelFast) * (ms > levelFast ? fastAttackCoeff : fastReleaseCoeff));

    const double floorLevel = std::max (0.8 * levelSlow, 1.0e-8);
    double compGain = 1.0;
    // The levels are powers, hence the factor 0.5 for an amplitude gain. At m = 1 the exponent is
    // 0.469, so a fast level four times the floor gives a gain of about 0.52.
    if (m > 0.0 && floorLevel < levelFast) // at m = 0 the exponent is 0 and satGain ignores it
        compGain = std::pow (floorLevel / levelFast, 0.5 * (1.0 - 1.0 / (15.0 * m + 1.0)));
    // outputLevel comes from earlier frames. The tiny terms make the ratio 1 in silence instead of
    // 0 / 0.
    const double makeup = std::clamp (std::sqrt ((levelSlow + 1.0e-12) / (outputLevel + 1.0e-12)), 0.3, 4.0);

    wowPhase += 0.27 / sampleRate;
    if (wowPhase >= 1.0)
        wowPhase -= 1.0;
    const double wow = 1.0 + 0.45 * wowAmount * std::sin (twoPi * wowPhase);

    // Tends to 1 as c nears 0, so the stage joins the untouched path smoothly; at c = 1 it is 1.19
    // times the make-up.
    const double outGain = 1.0 + c * ((1.0 + 0.19 * c) * makeup - 1.0);
    const double satGain = 1.0 + m * ((1.0 + m) * compGain - 1.0);
    const double drive = 11.0 * m + 1.0;

    const bool fading = crossFade < 1.0;
    const double newShare = fading ? smoothstep (crossFade) : 1.0;
    // Both tap states are updated before the next loop, so each channel's feedback uses its
    // partner's state from this same frame.
    for (int ch = 0; ch < n; ++ch)
    {
        double tap = tapRead (ch, delayA[(size_t) ch]);
        if (fading)
            tap = newShare * tap + (1.0 - newShare) * tapRead (ch, fromA[(size_t) ch]);
        tapState[(size_t) ch] += (float) (0.6 * (tap - tapState[(size_t) ch]));
    }

    double sumSquares = 0.0;
    for (int ch = 0; ch < n; ++ch)
    {
        const auto c2 = (size_t) ch;
        const double x = frame[ch];
        double tapB = tapRead (ch, std::clamp (wow * delayB[c2], 2.0, ringLength - 3.0));
        if (fading)
            tapB = newShare * tapB + (1.0 - newShare) * tapRead (ch, std::clamp (wow * fromB[c2], 2.0, ringLength - 3.0));

        const size_t other = n == 2 ? 1 - c2 : c2;
        // tanh keeps the feedback below 0.88 in size, so the loop cannot grow without bound. A
        // mono frame feeds back into itself.
        rings[c2][(size_t) writeIndex] = (float) (x + 0.88 * feedAmount * std::tanh ((double) tapState[other]));

        double y = x + 1.1 * feedAmount * tapState[c2] + 0.95 * wowAmount * tapB;
        if (m > 0.0)
        {
            const double v = bump[c2].process (satGain * y);
            // Drive is relative to the slow level, so quiet and loud material saturate alike; the
            // small offset avoids dividing by zero in silence.
            const double level = std::sqrt ((double) levelSlow) + 1.0e-6;
            const double scale = 4.0 * level;
            const double u = drive * v / scale;
            double z = std::tanh (u + 0.35 * m * u * u) * scale / (2.0 * m + 1.0);
            if (m > 0.6)
                z = std::clamp (z, -2.2 * level, (1.4 * (3.0 - 2.0 * m) + 0.6) * level);
            const double w = v + m * (z - v);
            // The squared term in the tanh treats the two half-waves differently and so creates an
            // offset, which this recursion removes.
            y = w - dcIn[c2] + 0.9995 * dcOut[c2];
            dcIn[c2] = (float) w;
            dcOut[c2] = (float) y;
        }
        frame[ch] = (float) (y * outGain);
        // Summed before outGain, so the make-up does not chase its own effect.
        sumSquares += y * y;
    }

    if (++writeIndex >= ringLength)
        writeIndex = 0;
    // Counting stops just past the point where tapRead skips the fade, so the integer cannot
    // overflow in long runs.
    if (framesSinceReset <= ringLength + onsetFrames)
        ++framesSinceReset;
    // Advanced after both channels are done, so they share one mix. A waiting request starts its
    // own fade from the delays just reached.
    if (fading && (crossFade += crossFadeStep) >= 1.0)
    {
        crossFade = 1.0;
        if (delaysWaiting)
        {
            delaysWaiting = false;
            if (waitingA != delayA || waitingB != delayB)
                startCrossFade (waitingA, waitingB);
        }
    }
    const double outMs = std::min (sumSquares / n, maxMeanSquare);
    outputLevel += (float) ((outMs - outputLevel) * slowCoeff);
}
} // namespace vesk
