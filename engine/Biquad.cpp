/*
 * Computes coefficients for second-order filter sections from a frequency, a sample rate and a Q
 * or a gain in dB. Each design first rejects an unusable Q or gain, then limits the frequency with
 * clampFrequency and derives its terms from the angle w0. All but the band-pass finish in
 * normalised, which divides by a0 so that a0 is implied to be 1. Nothing is kept between calls.
 */
#include "engine/Biquad.h"
#include "engine/StageMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{
namespace
{
using stagemath::twoPi;
constexpr double halfPi = 1.5707963267948966;

// Q ends up as a divisor in each design that takes it, so zero is refused along with negative and
// infinite values.
bool isUsableQ (double q) noexcept
{
    return q > 0.0 && std::isfinite (q); // also false for NaN
}

BiquadCoeffs normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}
} // namespace

// The upper limit keeps w0 below pi, where its sine is still positive; 30 kHz at a rate of 48 kHz
// becomes 23520 Hz.
double BiquadCoeffs::clampFrequency (double freqHz, double sampleRate) noexcept
{
    // std::max (1.0, NaN) is 1: the order of the arguments matters.
    return std::min (std::max (1.0, freqHz), 0.49 * sampleRate);
}

// The gain is 1 at 0 Hz, 0 at half the sample rate and q at the corner. At a quarter of the rate
// with q = 0.5, cs is 0 and alpha is 1, giving b = 0.25, 0.5, 0.25 and no feedback.
BiquadCoeffs BiquadCoeffs::makeLowPass (double freqHz, double q, double sampleRate) noexcept
{
    if (! isUsableQ (q))
        return {};
    const double w0 = twoPi * clampFrequency (freqHz, sampleRate) / sampleRate;
    const double cs = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    return normalised ((1.0 - cs) / 2.0, 1.0 - cs, (1.0 - cs) / 2.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha);
}

// Same denominator as the low-pass; the changed signs in the numerator move the zeros to 0 Hz and
// leave a gain of 1 at half the rate.
BiquadCoeffs BiquadCoeffs::makeHighPass (double freqHz, double q, double sampleRate) noexcept
{
    if (! isUsableQ (q))
        return {};
    const double w0 = twoPi * clampFrequency (freqHz, sampleRate) / sampleRate;
    const double cs = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    return normalised ((1.0 + cs) / 2.0, -(1.0 + cs), (1.0 + cs) / 2.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha);
}

BiquadCoeffs BiquadCoeffs::makePeak (double freqHz, double q, double gainDb, double sampleRate) noexcept
{
    if (! isUsableQ (q) || ! std::isfinite (gainDb))
        return {};
    const double w0 = twoPi * clampFrequency (freqHz, sampleRate) / sampleRate;
    const double cs = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    // A is the square root of the linear gain, because it multiplies above and divides below: +6
    // dB gives A = 1.41 and a gain of A * A = 2.0 at the centre. At 0 dB both halves are equal,
    // and opposite gains cancel exactly.
    const double A = std::pow (10.0, gainDb / 40.0);
    return normalised (1.0 + alpha * A, -2.0 * cs, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cs, 1.0 - alpha / A);
}

BiquadCoeffs BiquadCoeffs::makeLowShelf (double freqHz, double gainDb, double sampleRate) noexcept
{
    if (! std::isfinite (gainDb))
        return {};
    const double w0 = twoPi * clampFrequency (freqHz, sampleRate) / sampleRate;
    // There is no Q parameter: this alpha corresponds to a fixed Q of 1 / sqrt(2). The gain is A *
    // A at 0 Hz, A at the given frequency and 1 at half the rate.
    const double cs = std::cos (w0), alpha = std::sin (w0) * std::sqrt (2.0) / 2.0;
    const double A = std::pow (10.0, gainDb / 40.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    return normalised (A * ((A + 1.0) - (A - 1.0) * cs + k), 2.0 * A * ((A - 1.0) - (A + 1.0) * cs),
                       A * ((A + 1.0) - (A - 1.0) * cs - k), (A + 1.0) + (A - 1.0) * cs + k,
                       -2.0 * ((A - 1.0) + (A + 1.0) * cs), (A + 1.0) + (A - 1.0) * cs - k);
}

// Mirror image of the low shelf: the terms in cs change sign, so the full gain is reached at half
// the rate and 0 Hz keeps a gain of 1.
BiquadCoeffs BiquadCoeffs::makeHighShelf (double freqHz, double gainDb, double sampleRate) noexcept
{
    if (! std::isfinite (gainDb))
        return {};
    const double w0 = twoPi * clampFrequency (freqHz, sampleRate) / sampleRate;
    const double cs = std::cos (w0), alpha = std::sin (w0) * std::sqrt (2.0) / 2.0;
    const double A = std::pow (10.0, gainDb / 40.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    return normalised (A * ((A + 1.0) + (A - 1.0) * cs + k), -2.0 * A * ((A - 1.0) + (A + 1.0) * cs),
                       A * ((A + 1.0) + (A - 1.0) * cs - k), (A + 1.0) - (A - 1.0) * cs + k,
                       2.0 * ((A - 1.0) - (A + 1.0) * cs), (A + 1.0) - (A - 1.0) * cs - k);
}

BiquadCoeffs BiquadCoeffs::makeBandPass (double freqHz, double q, double sampleRate) noexcept
{
    // An unusable Q gives all zeros here, a silent section, and not the default coefficients the
    // other designs return.
    if (! isUsableQ (q))
        return { 0.0, 0.0, 0.0, 0.0, 0.0 };
    const double w0 = twoPi * clampFrequency (freqHz, sampleRate) / sampleRate;
    // Past pi/2 the tangent turns negative and the poles leave the unit circle; a very broad
    // band is held at 0.45 pi, where the section is still comfortably stable.
    const double t = std::tan (std::min (w0 / (2.0 * q), 0.9 * halfPi));
    // This form is already normalised. At a quarter of the rate with q = 1, t is 1 and g is 0.5,
    // so b0 = 0.5, b2 = -0.5 and both feedback terms are 0. The gain is 1 at the centre and 0 at
    // both ends of the spectrum.
    const double g = 1.0 / (1.0 + t);
    return { 1.0 - g, 0.0, -(1.0 - g), -2.0 * g * std::cos (w0), 2.0 * g - 1.0 };
}
} // namespace vesk
