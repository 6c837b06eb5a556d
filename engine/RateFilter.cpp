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
    setSmoothedRate (44100.0f);
    smoothing = (float) (1.0 - std::exp (-1.0 / (0.02 * sampleRate)));
    designSmoothing = 1.0 - std::exp (-1.0 / (designSmoothingSeconds * sampleRate));
    fadeStep = 1.0f / (float) std::max (1.0, std::floor (fadeSeconds * sampleRate));
    reset();
}

void RateFilter::reset() noexcept
{
    for (auto& channel : sections)
        for (auto& s : channel)
            s.clear();
    countdown = 0;
    designed = false;
    // Cleared sections start with a transient of their own: hide it behind a fade from the input.
    wetGain = 0.0f;
}

void RateFilter::design() noexcept
{
    const double c = 0.45 * std::exp (designLogRate);
    cutoffHz = std::max (c < 20.0 ? 20.0 : std::min (0.45 * sampleRate, c), 1.0);
    for (int i = 0; i < numSections; ++i)
        glides[i].aim (BiquadCoeffs::makeLowPass (cutoffHz, sectionQs[i], sampleRate), rateRedesignInterval, ! designed);
    designed = true;
}

void RateFilter::processFrame (float* frame, int numChannels, double targetHz) noexcept
{
    // NaN counts as 1 Hz; an infinite target would turn the glide into NaN.
    const float target = std::fmin (std::fmax ((float) targetHz, 1.0f), 1.0e7f);
    smoothedRate = std::exp (std::log (smoothedRate) + (std::log (target) - std::log (smoothedRate)) * smoothing);
    designLogRate += (std::log ((double) smoothedRate) - designLogRate) * designSmoothing;

    if (countdown-- <= 1)
    {
        countdown = rateRedesignInterval;
        design();
    }
    for (auto& g : glides)
        g.advance();

    // Where an owner used to switch the filter off (fully open, 0.45 x 44070 Hz and up), its
    // phase still differs from the input's: fade to the input instead of jumping.
    const bool open = targetHz >= openTargetHz && smoothedRate >= openSmoothedHz;
    wetGain = open ? std::max (0.0f, wetGain - fadeStep) : std::min (1.0f, wetGain + fadeStep);
    const double share = (3.0 - 2.0 * wetGain) * (double) wetGain * wetGain;

    for (int ch = 0; ch < std::min (numChannels, 2); ++ch)
    {
        const double x = frame[ch];
        double y = x;
        for (int i = 0; i < numSections; ++i)
            y = sections[ch][i].process (y, glides[i].now);
        frame[ch] = wetGain >= 1.0f ? (float) y : (float) (x + share * (y - x));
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
        setSmoothedRate (44100.0f);
        reset();
    }
    return false;
}
} // namespace vesk
