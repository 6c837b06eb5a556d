#include "engine/RealFft.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

// The audio path's real FFT against a direct DFT, both ways, at the sizes the convolver and the
// smoother use; running it never allocates (FFTW's in-place real transforms do, from 256 points).
TEST (RealFft, MatchesADirectTransformBothWaysAndNeverAllocates)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (int order : { 5, 8, 11, 13, 14 })
    {
        SCOPED_TRACE (order);
        const int n = 1 << order;
        vesk::RealFft fft (order);
        ASSERT_EQ (fft.getSize(), n);
        std::vector<float> input ((size_t) n), data ((size_t) (2 * n));
        for (auto& x : input)
            x = uniform (random);
        std::copy (input.begin(), input.end(), data.begin());

        std::size_t allocations = 0;
        {
            vesk::test::ScopedAllocationCounter counter;
            fft.forward (data.data());
            allocations += counter.getCount();
        }
        // A few bins checked against the sum, enough to catch a wrong layout or scale.
        double worst = 0.0;
        for (int k : { 0, 1, 3, n / 4 + 1, n / 2 - 1, n / 2 })
        {
            std::complex<double> sum;
            for (int j = 0; j < n; ++j)
                sum += (double) input[(size_t) j] * std::polar (1.0, -2.0 * M_PI * (double) k * j / n);
            worst = std::max (worst, std::abs (sum - std::complex<double> (data[(size_t) (2 * k)], data[(size_t) (2 * k + 1)])));
        }
        EXPECT_LT (worst, 1.0e-4 * std::sqrt ((double) n));

        {
            vesk::test::ScopedAllocationCounter counter;
            fft.inverse (data.data());
            allocations += counter.getCount();
        }
        double error = 0.0;
        for (int j = 0; j < n; ++j)
            error = std::max (error, (double) std::abs (data[(size_t) j] - input[(size_t) j]));
        EXPECT_LT (error, 1.0e-5);
        if (vesk::test::canCountAllocations())
        {
            EXPECT_EQ (allocations, 0u);
        }
    }
}
