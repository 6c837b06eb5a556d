#include "engine/RateFilter.h"

#include <algorithm>
#include <cmath>

namespace vesk
{
namespace
{
// Pole pairs of a twelfth-order Butterworth low-pass.
constexpr double sectionQs[RateFilter::numSections] = { 0.50431, 0.5412, 0.63023, 0.82134, 1.30656, 3.83065 };
constexpr int rateRedesignInterval = 16;
} // namespace

RateFilter::RateFilter() noexcept = default;

void RateFilter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    smoothedRate = 44100.0f;
    smoothing = (float) (1.0 - std::exp (-1.0 / (0.02 * sampleRate)));
    fadeStep = 1.0f / (float) std::max (1.0, std::floor (fadeSeconds * sampleRate));
    reset();
}

void RateFilter::reset() noexcept
{
    for (auto& channel : sections)
        for (auto& s : channel)
            s.clear();
    countdown = 0;
    // Cleared sections start with a transient of their own: hide it behind a fade from the input.
    wetGain = 0.0f;
}

void RateFilter::design() noexcept
{
    const double c = 0.45 * (double) smoothedRate;
    cutoffHz = std::max (c < 20.0 ? 20.0 : std::min (0.45 * sampleRate, c), 1.0);
    for (int i = 0; i < numSections; ++i)
    {
        const auto coeffs = BiquadCoeffs::makeLowPass (cutoffHz, sectionQs[i], sampleRate);
        sections[0][i].c = coeffs;
        sections[1][i].c = coeffs;
    }
}

void RateFilter::processFrame (float* frame, int numChannels, double targetHz) noexcept
{
    // NaN counts as 1 Hz; an infinite target would turn the glide into NaN.
    const float target = std::fmin (std::fmax ((float) targetHz, 1.0f), 1.0e7f);
    smoothedRate = std::exp (std::log (smoothedRate) + (std::log (target) - std::log (smoothedRate)) * smoothing);

    if (countdown-- <= 1)
    {
        countdown = rateRedesignInterval;
        design();
    }

    // Where an owner used to switch the filter off (fully open, 0.45 x 44070 Hz and up), its
    // phase still differs from the input's: fade to the input instead of jumping.
    const bool open = targetHz >= openTargetHz && smoothedRate >= openSmoothedHz;
    wetGain = open ? std::max (0.0f, wetGain - fadeStep) : std::min (1.0f, wetGain + fadeStep);

    for (int ch = 0; ch < std::min (numChannels, 2); ++ch)
    {
        const double x = frame[ch];
        double y = x;
        for (auto& s : sections[ch])
        {
            const double out = s.c.b0 * y + s.s1;
            s.s1 = s.c.b1 * y - s.c.a1 * out + s.s2;
            s.s2 = s.c.b2 * y - s.c.a2 * out;
            y = out;
        }
        frame[ch] = wetGain >= 1.0f ? (float) y : (float) (x + (double) wetGain * (y - x));
    }
}

bool RateFilter::decideRuns (bool on, float rateHz) noexcept
{
    if (! on)
    {
        reset();
        return false;
    }
    if (rateHz < openTargetHz || smoothedRate < openSmoothedHz || ! isOpen())
        return true;
    if (smoothedRate != 44100.0f)
    {
        smoothedRate = 44100.0f;
        reset();
    }
    return false;
}
} // namespace vesk
