#include "engine/RateFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using vesk::RateFilter;

namespace
{
constexpr double pi = 3.141592653589793;

/** Feeds `frames` frames of silence with a constant target. */
void glide (RateFilter& f, double targetHz, int frames)
{
    for (int i = 0; i < frames; ++i)
    {
        float frame[2] = { 0.0f, 0.0f };
        f.processFrame (frame, 2, targetHz);
    }
}

/** Output level in dB of a settled sine through the filter. */
double sineGainDb (RateFilter& f, double fs, double freq, double targetHz)
{
    double in = 0.0, out = 0.0;
    const int n = (int) fs;
    for (int i = 0; i < n; ++i)
    {
        const float x = 0.5f * (float) std::sin (2.0 * pi * freq * i / fs);
        float frame[2] = { x, x };
        f.processFrame (frame, 2, targetHz);
        if (i >= n / 2)
        {
            in += (double) x * x;
            out += (double) frame[0] * frame[0];
        }
    }
    return 10.0 * std::log10 (out / in);
}

/** Largest second difference: a step or a kink stands out against a smooth signal. */
double largestSecondDifference (const std::vector<float>& y, size_t from, size_t to)
{
    double worst = 0.0;
    for (size_t i = std::max<size_t> (from, 2); i < to; ++i)
        worst = std::max (worst, (double) std::abs (y[i] - 2.0f * y[i - 1] + y[i - 2]));
    return worst;
}
} // namespace

TEST (RateFilter, GlidesTheRateInTheLogDomainWithA20msTimeConstant)
{
    const double fs = 48000.0;
    RateFilter f;
    f.prepare (fs);
    const double k = (double) (float) (1.0 - std::exp (-1.0 / (0.02 * fs)));
    int done = 0;
    for (int frames : { 1, 48, 960, 4800 })
    {
        glide (f, 8000.0, frames - done);
        done = frames;
        const double expected = std::exp (std::log (44100.0) + (std::log (8000.0) - std::log (44100.0)) * (1.0 - std::pow (1.0 - k, frames)));
        EXPECT_NEAR (f.getSmoothedRate() / expected, 1.0, 1.0e-4) << frames;
    }
    // After one time constant the cut-off sits 63 % of the way from 19845 Hz to 3600 Hz in log terms.
    RateFilter g;
    g.prepare (fs);
    glide (g, 8000.0, 960);
    const double c = 0.45 * g.getSmoothedRate();
    EXPECT_NEAR (std::log (c / 19845.0) / std::log (3600.0 / 19845.0), 1.0 - std::exp (-1.0), 2.0e-3);
}

TEST (RateFilter, CutOffFollowsTheTargetWithItsFloorAndCeiling)
{
    struct Case { double fs, target, cutoff; };
    const Case cases[] = {
        { 48000.0, 8000.0, 3600.0 },
        { 48000.0, 40.0, 20.0 },   // 0.45 x 40 = 18 is below the floor
        { 48000.0, 0.0, 20.0 },    // 0 and below count as 1 Hz
        { 48000.0, -300.0, 20.0 },
        { 48000.0, std::numeric_limits<double>::quiet_NaN(), 20.0 },
        { 44100.0, 48000.0, 19845.0 }, // held at 0.45 x the host rate, not 21600
        { 96000.0, 30000.0, 13500.0 },
    };
    for (const auto& c : cases)
    {
        RateFilter f;
        f.prepare (c.fs);
        glide (f, c.target, (int) (c.fs * 1.0));
        // The float glide stalls within 0.05 % of its target.
        EXPECT_NEAR (f.getCutoffHz(), c.cutoff, c.cutoff * 1.0e-3) << c.fs << " " << c.target;
    }
}

TEST (RateFilter, IsAButterworthLowPassMinus3dBAtItsCutOff)
{
    // Twelfth-order Butterworth through the bilinear transform: |H|^2 = 1 / (1 + r^24) with the
    // warped ratio r = tan (pi f / fs) / tan (pi fc / fs).
    const double fs = 48000.0, fc = 3600.0;
    for (double freq : { 200.0, 1000.0, 3000.0, 3600.0, 4500.0, 7200.0 })
    {
        RateFilter f;
        f.prepare (fs);
        glide (f, 8000.0, (int) fs); // settled at 3600 Hz
        const double r = std::tan (pi * freq / fs) / std::tan (pi * fc / fs);
        const double expected = -10.0 * std::log10 (1.0 + std::pow (r, 24.0));
        EXPECT_NEAR (sineGainDb (f, fs, freq, 8000.0), expected, 0.05) << freq;
    }
}

TEST (RateFilter, OneChannelLeavesTheSecondUntouched)
{
    RateFilter f;
    f.prepare (48000.0);
    for (int i = 0; i < 1000; ++i)
    {
        float frame[2] = { 0.25f, 0.75f };
        f.processFrame (frame, 1, 2000.0);
        ASSERT_EQ (frame[1], 0.75f);
    }
}

//==============================================================================
// An owner runs the filter while the rate is below 44099 Hz, the glided rate below 44070 Hz, or
// the filter has not yet faded back to its input; otherwise the signal passes untouched. While the
// owner's switch for the path is off it clears the filter on every sample.
class RateFilterSwitching : public ::testing::Test
{
protected:
    static constexpr double fs = 48000.0;
    static constexpr double freq = 1000.0;

    struct Step { double rate; bool enabled; };

    void render (const std::function<Step (int)>& at, int numSamples)
    {
        y.resize ((size_t) numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = 0.5f * (float) std::sin (2.0 * pi * freq * i / fs + 1.0);
            float frame[2] = { x, x };
            const auto step = at (i);
            if (! step.enabled)
                filter.reset();
            else if (step.rate < 44099.0 || filter.getSmoothedRate() < 44070.0f || ! filter.isOpen())
                filter.processFrame (frame, 2, step.rate);
            else if (firstPassedThrough < 0)
                firstPassedThrough = i;
            y[(size_t) i] = frame[0];
        }
    }

    /** A clean sine's largest second difference, with some room for the fade's own bend. */
    static double clickLimit() { return 1.5 * 0.5 * std::pow (2.0 * std::sin (pi * freq / fs), 2.0); }

    RateFilter filter;
    std::vector<float> y;
    int firstPassedThrough = -1;
};

TEST_F (RateFilterSwitching, SwitchingInFromClearedStatesIsClickFree)
{
    filter.prepare (fs);
    // Settled at 8 kHz, the path switched off for 0.1 s (cleared), then on again with no glide.
    const int on = (int) (0.4 * fs);
    render ([&] (int i) { return Step { 8000.0, i < (int) (0.3 * fs) || i >= on }; }, (int) (0.6 * fs));
    EXPECT_LT (largestSecondDifference (y, (size_t) on - 10, y.size()), clickLimit());
}

TEST_F (RateFilterSwitching, SwitchingOutAtTheTopIsClickFree)
{
    filter.prepare (fs);
    // At 8 kHz for 0.2 s, then back to 44.1 kHz: the filter glides open, fades to its input and
    // the owner stops calling it.
    render ([&] (int i) { return Step { i < (int) (0.2 * fs) ? 8000.0 : 44100.0, true }; }, (int) fs);
    ASSERT_GT (firstPassedThrough, 0);
    EXPECT_LT (largestSecondDifference (y, (size_t) firstPassedThrough - 1000, (size_t) firstPassedThrough + 1000), clickLimit());
}
