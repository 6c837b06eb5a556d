/*
 * Checks the numeric steps that turn a measured curve or impulse response into a learned space:
 * the tone grid, its smoothing and interpolation, the ringing peak finder, the evidence scores and
 * the late energy share. Inputs are small synthetic curves whose results can be worked out by
 * hand. The helpers place raised points on a flat curve and give the Q to expect from a peak's
 * width in grid points, so the peak cases rely on the 48 points per octave that the first test
 * pins down.
 */
#include "learning/SpaceAnalysis.h"

#include <gtest/gtest.h>

namespace
{
constexpr int gridSize = 387;

struct Raised
{
    int index;
    double db;
};

// Indices are not range checked, so they must lie in 0 to 386; every other point stays at 0 dB.
std::vector<double> flatCurveWith (std::initializer_list<Raised> raised)
{
    std::vector<double> raw (gridSize, 0.0);
    for (const auto& r : raised)
        raw[(size_t) r.index] = r.db;
    return raw;
}

// Q of a band this many grid points wide, from its edge frequency ratio d: two points give d =
// 1.0293 and a Q of about 34.6, three give about 23.1.
double qOfWidth (double points)
{
    const double d = std::pow (2.0, points / 48.0);
    return std::sqrt (d) / (d - 1.0);
}
} // namespace

TEST (ToneAnalysis, GridAndSmoothing)
{
    const auto grid = vesk::makeToneGrid();
    ASSERT_EQ (grid.size(), 387u);
    EXPECT_EQ (grid[0], 60.0);
    EXPECT_NEAR (grid[48], 120.0, 1e-9);
    EXPECT_NEAR (grid[386], 15810.08, 0.01);

    std::vector<double> curve;
    for (int i = 0; i < 20; ++i)
        curve.push_back (i * i * 0.5);
    EXPECT_EQ (vesk::smoothOctaveGrid (curve, 1.0 / 48.0), curve);
    // A 1/24 octave window spans two points, so each value averages with the one before it; the
    // first has no predecessor and stays as it is.
    const auto pairs = vesk::smoothOctaveGrid (curve, 1.0 / 24.0);
    EXPECT_EQ (pairs[0], curve[0]);
    for (size_t h = 1; h < curve.size(); ++h)
        EXPECT_DOUBLE_EQ (pairs[h], 0.5 * (curve[h - 1] + curve[h]));
    // A constant must survive even where the window is wider than the 30 points, as at 3 octaves
    // (144 points).
    for (double octaves : { 1.0 / 6.0, 1.0, 3.0 })
        for (double v : vesk::smoothOctaveGrid (std::vector<double> (30, -7.5), octaves))
            EXPECT_NEAR (v, -7.5, 1e-12);

    const std::vector<double> xs { 1.0, 2.0, 4.0 }, ys { 10.0, 20.0, 0.0 };
    EXPECT_EQ (vesk::interpolateClamped (0.5, xs, ys), 10.0);
    // 3.0 lies halfway between 2.0 and 4.0, so the result is halfway from 20 to 0; outside the
    // range the end values hold.
    EXPECT_EQ (vesk::interpolateClamped (3.0, xs, ys), 10.0);
    EXPECT_EQ (vesk::interpolateClamped (9.0, xs, ys), 0.0);
}

TEST (ToneAnalysis, PeakFinder)
{
    const auto grid = vesk::makeToneGrid();
    struct Case
    {
        const char* label;
        std::vector<double> raw;
        int maxPeaks;
        std::vector<std::pair<int, int>> at; // expected peaks: ranges of grid indices
        double prominence = 0.0;  // of the first peak, when given
        double q = 0.0;
    };
    std::vector<Raised> seven;
    // Levels run 20, 21, 22, 23, 14, 25, 26 dB, so the fifth, at index 220, is the weakest and the
    // one dropped when six are kept.
    for (int i = 0; i < 7; ++i)
        seven.push_back ({ 60 + 40 * i, 20.0 + (i == 4 ? -6.0 : i) });
    auto sevenRaw = std::vector<double> (gridSize, 0.0);
    for (const auto& r : seven)
        sevenRaw[(size_t) r.index] = r.db;

    // A lone 20 dB point is expected as 10 dB over two points, as averaging neighbouring pairs
    // would leave it; 6 dB would shrink to 3, below the 4 dB minimum checked below.
    const Case cases[] = {
        { "flat", std::vector<double> (gridSize, -12.0), 6, {} },
        { "one point +20 dB", flatCurveWith ({ { 150, 20.0 } }), 6, { { 149, 151 } }, 10.0, qOfWidth (2.0) },
        { "one point +6 dB", flatCurveWith ({ { 150, 6.0 } }), 6, {} },
        { "two points 6 apart", flatCurveWith ({ { 150, 20.0 }, { 156, 20.0 } }), 6, { { 149, 157 } } },
        { "two points 10 apart", flatCurveWith ({ { 150, 20.0 }, { 160, 20.0 } }), 6, { { 149, 151 }, { 159, 161 } } },
        { "three neighbours", flatCurveWith ({ { 149, 20.0 }, { 150, 20.0 }, { 151, 20.0 } }), 6, { { 150, 150 } }, 20.0, qOfWidth (3.0) },
        { "seven candidates, six kept", sevenRaw, 6, { { 59, 61 }, { 99, 101 }, { 139, 141 }, { 179, 181 }, { 259, 261 }, { 299, 301 } } },
        { "no peaks wanted", flatCurveWith ({ { 150, 20.0 } }), 0, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto peaks = vesk::findRingingPeaks (c.raw, grid, c.maxPeaks);
        ASSERT_EQ (peaks.size(), c.at.size());
        for (size_t i = 0; i < peaks.size(); ++i)
        {
            EXPECT_GE (peaks[i].freqHz, (float) grid[(size_t) c.at[i].first]) << i;
            EXPECT_LE (peaks[i].freqHz, (float) grid[(size_t) c.at[i].second]) << i;
            EXPECT_GE (peaks[i].gainDb, 4.0f);
            EXPECT_TRUE (peaks[i].q >= 0.5f && peaks[i].q <= 40.0f);
            // Peaks come back in rising frequency, not by strength.
            if (i > 0)
            {
                EXPECT_GT (peaks[i].freqHz, peaks[i - 1].freqHz);
            }
        }
        if (c.prominence > 0.0)
        {
            EXPECT_NEAR (peaks[0].gainDb, c.prominence, 1.0);
            EXPECT_NEAR (peaks[0].q, c.q, 0.12 * c.q);
        }
    }
}

TEST (ToneAnalysis, EvidenceRules)
{
    VeskAnalysis steady;
    steady.steady = true;
    steady.bandT60s.assign (16, 0.4f);
    steady.bandConfident.assign (16, 0);
    vesk::computeEvidence (steady);
    EXPECT_EQ (steady.medianT60, 0.4f);
    EXPECT_EQ (steady.spatialEvidence, 0.3f);
    EXPECT_EQ (steady.tonalEvidence, 0.3f);
    EXPECT_EQ (steady.balance, 0.5f);

    VeskAnalysis oneBand;
    oneBand.bandT60s = { 0.4f, 0.9f, 0.4f };
    oneBand.bandConfident = { 0, 1 }; // a missing flag counts as not measured
    oneBand.lateEnergyFraction = 0.5f;
    vesk::computeEvidence (oneBand);
    // Only the confident band counts: a median over all three would be 0.4.
    EXPECT_EQ (oneBand.medianT60, 0.9f);
    EXPECT_FLOAT_EQ (oneBand.spatialEvidence, (float) (0.7 * 0.9f / 1.2 + 0.3 * 0.5));
    EXPECT_EQ (oneBand.tonalEvidence, 0.0f);
    EXPECT_EQ (oneBand.balance, 1.0f);

    // The second run on the same object must replace the earlier scores.
    oneBand.peaks = { { 1000.0f, 24.0f, 16.0f }, { 2000.0f, 24.0f, 16.0f } };
    vesk::computeEvidence (oneBand);
    EXPECT_FLOAT_EQ (oneBand.tonalEvidence, 1.5f);
}

TEST (ToneAnalysis, PercentilesAndLateEnergy)
{
    EXPECT_EQ (vesk::percentileOf ({}, 50.0), 0.0);
    for (double p : { 0.0, 33.0, 100.0 })
        EXPECT_EQ (vesk::percentileOf ({ 7.0 }, p), 7.0);
    // The median falls between the sorted middle values 2 and 3.
    EXPECT_EQ (vesk::percentileOf ({ 4.0, 1.0, 3.0, 2.0 }, 50.0), 2.5);
    EXPECT_EQ (vesk::medianOf ({ 4.0, 1.0, 3.0 }), 3.0);

    // The sound ends less than 50 ms after its loudest moment: nothing is late.
    std::vector<double> shortTail (3000, 0.0);
    shortTail[1500] = 1.0;
    EXPECT_EQ (vesk::measureLateEnergyFraction (shortTail), 0.0);

    std::vector<double> twoClicks (20000, 0.0);
    twoClicks[1000] = 1.0;
    twoClicks[10000] = 0.5;
    // Energy goes by squares: 1 for the first click and 0.25 for the late one, a share of 0.2.
    EXPECT_NEAR (vesk::measureLateEnergyFraction (twoClicks), 0.25 / 1.25, 1e-12);
}
