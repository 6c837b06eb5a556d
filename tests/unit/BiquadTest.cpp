/*
 * Checks the filter designs in BiquadCoeffs and the running filter Biquad. The design tests work
 * on bare coefficients: magnitudeAt evaluates their transfer function at one frequency and
 * isStable looks at the poles, so no audio is run for them. The last test runs samples through
 * Biquad objects, whose state carries over from one process call to the next until clear.
 */
#include "engine/Biquad.h"

#include <gtest/gtest.h>
#include <complex>

using vesk::BiquadCoeffs;

namespace
{
constexpr double pi = 3.141592653589793;

// Evaluates the transfer function on the unit circle, where z^-1 is a unit phasor at minus the
// angular frequency. The leading 1.0 in the denominator means a0 has already been divided out of
// the coefficients.
double magnitudeAt (const BiquadCoeffs& c, double freqHz, double fs)
{
    const auto z1 = std::polar (1.0, -2.0 * pi * freqHz / fs);
    const auto z2 = z1 * z1;
    return std::abs ((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
}

// NaN in a1 or a2 makes a comparison false, so a broken design counts as unstable.
bool isStable (const BiquadCoeffs& c)
{
    // Jury conditions for 1 + a1 z^-1 + a2 z^-2.
    return std::abs (c.a2) < 1.0 && std::abs (c.a1) < 1.0 + c.a2;
}

double dB (double g) { return 20.0 * std::log10 (g); }
} // namespace

TEST (Biquad, BandPassHasUnityGainAtItsCentreForAnyQ)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (double f : { 30.0, 440.0, 5000.0, 15000.0 })
            for (double q : { 0.05, 0.3, 0.707, 2.0, 10.0, 80.0, 400.0 })
            {
                const auto c = BiquadCoeffs::makeBandPass (f, q, fs);
                SCOPED_TRACE (testing::Message() << fs << " " << f << " " << q);
                EXPECT_TRUE (isStable (c));
                EXPECT_EQ (c.b1, 0.0);
                EXPECT_EQ (c.b2, -c.b0);
                // The ratio times pi is the tangent's argument, so 0.45 stops just short of pi/2.
                // At 48 kHz, 15 kHz with q 0.707 gives 0.442 and is checked; 5 kHz with q 0.05
                // gives 2.08 and is not.
                if (f / (q * fs) < 0.45) // where the bandwidth is not held back
                {
                    EXPECT_NEAR (magnitudeAt (c, f, fs), 1.0, 1e-9);
                }
            }
}

TEST (Biquad, BandPassIsStableOrSilentForEveryQ)
{
    // The tangent's argument w0 / 2q passes pi/2 when q <= 2 f / fs: 0.3 at 7.2 kHz and 48 kHz.
    for (double q : { 0.3, 0.2, 0.01, 1e-9 })
    {
        const auto c = BiquadCoeffs::makeBandPass (7200.0, q, 48000.0);
        EXPECT_TRUE (isStable (c)) << q;
        EXPECT_TRUE (std::isfinite (c.b0) && std::isfinite (c.a1) && std::isfinite (c.a2)) << q;
    }
    // These values describe no usable bandwidth. The design must answer with a b0 of exactly zero
    // and stable poles instead of passing NaN on.
    for (double q : { 0.0, -1.0, std::nan ("") })
    {
        const auto c = BiquadCoeffs::makeBandPass (1000.0, q, 48000.0);
        EXPECT_EQ (c.b0, 0.0) << q;
        EXPECT_TRUE (isStable (c)) << q;
    }
}

TEST (Biquad, ZeroDecibelPeaksAndShelvesAreIdentities)
{
    // At 0 dB the numerator must equal the denominator, so the two cancel and the gain is one at
    // all frequencies.
    for (const auto& c : { BiquadCoeffs::makePeak (1000.0, 0.7, 0.0, 48000.0), BiquadCoeffs::makePeak (12000.0, 4.0, 0.0, 44100.0),
                           BiquadCoeffs::makeLowShelf (200.0, 0.0, 48000.0), BiquadCoeffs::makeHighShelf (8000.0, 0.0, 96000.0) })
    {
        EXPECT_NEAR (c.b0, 1.0, 1e-12);
        EXPECT_NEAR (c.b1, c.a1, 1e-12);
        EXPECT_NEAR (c.b2, c.a2, 1e-12);
    }
}

TEST (Biquad, CookbookDesignsMeetTheirTargetGains)
{
    const double fs = 48000.0;
    struct Case { const char* label; BiquadCoeffs c; double freq; double expectedDb; };
    // At the cut-off the pass filters' gain equals Q: 0.7071 gives -3.01 dB and 2.0 gives +6.02
    // dB. A shelf reaches half its decibels at its corner, hence -4 for -8.
    const Case cases[] = {
        { "low-pass cut-off", BiquadCoeffs::makeLowPass (1000.0, 0.7071067811865476, fs), 1000.0, -3.0103 },
        { "low-pass passband", BiquadCoeffs::makeLowPass (1000.0, 0.7071067811865476, fs), 20.0, 0.0 },
        { "high-pass cut-off", BiquadCoeffs::makeHighPass (120.0, 0.7071067811865476, fs), 120.0, -3.0103 },
        { "high-pass resonant", BiquadCoeffs::makeHighPass (500.0, 2.0, fs), 500.0, dB (2.0) },
        { "peak centre", BiquadCoeffs::makePeak (2000.0, 1.4, 6.0, fs), 2000.0, 6.0 },
        { "peak far away", BiquadCoeffs::makePeak (2000.0, 4.0, -9.0, fs), 20.0, 0.0 },
        { "low shelf floor", BiquadCoeffs::makeLowShelf (300.0, -8.0, fs), 5.0, -8.0 },
        { "low shelf midpoint", BiquadCoeffs::makeLowShelf (300.0, -8.0, fs), 300.0, -4.0 },
        { "high shelf top", BiquadCoeffs::makeHighShelf (3000.0, 5.0, fs), 23000.0, 5.0 },
    };
    for (const auto& k : cases)
        EXPECT_NEAR (dB (magnitudeAt (k.c, k.freq, fs)), k.expectedDb, 0.05) << k.label;
}

TEST (Biquad, FrequenciesAreClampedIncludingNaN)
{
    struct Case { double in, out; };
    // The limits are 1 Hz and 0.49 of the sample rate: 0.49 * 48000 = 23520. NaN goes to the lower
    // one.
    const Case cases[] = { { 0.0, 1.0 }, { -50.0, 1.0 }, { std::nan (""), 1.0 }, { 30000.0, 23520.0 },
                           { 1e12, 23520.0 }, { 1000.0, 1000.0 }, { -std::numeric_limits<double>::infinity(), 1.0 } };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (BiquadCoeffs::clampFrequency (c.in, 48000.0), c.out) << c.in;

    const auto nanDesign = BiquadCoeffs::makeLowPass (std::nan (""), 0.7, 48000.0);
    const auto oneHz = BiquadCoeffs::makeLowPass (1.0, 0.7, 48000.0);
    // NaN never equals itself, so exact equality also proves that none reached the coefficients.
    EXPECT_EQ (nanDesign.b0, oneHz.b0);
    EXPECT_EQ (nanDesign.a1, oneHz.a1);
}

TEST (Biquad, SectionsRunInTransposedDirectFormTwo)
{
    vesk::Biquad identity;
    for (double x : { 0.5, -0.25, 1.0 })
        EXPECT_EQ (identity.process (x), x);

    vesk::Biquad lp { BiquadCoeffs::makeLowPass (500.0, 0.7, 48000.0) };
    // An impulse leaves the filter ringing, so the exact zeros after clear show that its state was
    // emptied.
    for (int i = 0; i < 100; ++i)
        lp.process (i == 0 ? 1.0 : 0.0);
    lp.clear();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (lp.process (0.0), 0.0);

    // Step response of a low-pass settles at its DC gain of one.
    double y = 0.0;
    for (int i = 0; i < 48000; ++i)
        y = lp.process (1.0);
    EXPECT_NEAR (y, 1.0, 1e-9);
}
