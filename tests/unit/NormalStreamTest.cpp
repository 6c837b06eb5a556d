/*
 * Checks the noise generator's numbers from the bottom up. The first test measures the custom
 * logarithm against std::log over up to a million positive values. The second draws from a stream
 * seeded with 0 and from a plain reference in lockstep, so one skipped or extra value shifts all
 * later comparisons.
 */
#include "learning/NormalStream.h"
#include "unit/PlainNormal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

//==============================================================================
// The noise: MT19937 seeded with 0, the polar method, vesk's logarithm.
TEST (NormalStream, NoiseLogarithmIsWithinOneUlpOfTheLibrarys)
{
    std::mt19937_64 random (5);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    double worst = 0.0;
    for (int i = 0; i < 1000000; ++i)
    {
        // Values from the polar method's range (0, 1) and far outside it.
        const double x = i % 4 == 0 ? std::ldexp (unit (random) + 0.5, (int) (random() % 2000) - 1000) : unit (random);
        if (x <= 0.0)
            continue;
        const double ours = vesk::detail::noiseLog (x), library = std::log (x);
        // Distance to the next larger double at this magnitude, so the error is counted in last
        // places of the library's result.
        const double ulp = std::nextafter (std::abs (library), std::numeric_limits<double>::infinity()) - std::abs (library);
        worst = std::max (worst, std::abs (ours - library) / ulp);
    }
    EXPECT_LE (worst, 1.0);
    EXPECT_EQ (vesk::detail::noiseLog (1.0), 0.0);
    EXPECT_NEAR (vesk::detail::noiseLog (0.5), -0.6931471805599453, 1e-16);
}

TEST (NormalStream, NormalStreamIsThePlainPolarMethodValueForValue)
{
    vesk::test::PlainNormal reference;
    vesk::detail::NormalStream stream (0);
    // Single values, runs of odd length (pairs split across calls) and strided runs.
    std::vector<double> run (7 * 3001);
    size_t compared = 0;
    for (int round = 0; round < 60; ++round)
    {
        for (int i = 0; i < 5; ++i, ++compared)
            ASSERT_EQ (stream.next(), reference()) << compared;
        // Five single values leave a pair half used when fill starts, and 3006 values a round end
        // it on a whole pair. Stride 7 reaches index 21000 of 21007.
        const size_t count = 3001, stride = (size_t) (round % 7) + 1;
        stream.fill (run.data(), count, stride);
        for (size_t i = 0; i < count; ++i, ++compared)
            ASSERT_EQ (run[i * stride], reference()) << compared;
    }
}
