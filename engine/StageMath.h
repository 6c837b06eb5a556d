#pragma once

#include <cmath>

// Small helpers shared by the wet-path colour stages (breakup, octave blend, shimmer/glitch).
namespace vesk::stagemath
{
constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;

/** (3 - 2u) u^2 on an already clamped u. */
inline double smoothstep (double u) noexcept { return (3.0 - 2.0 * u) * u * u; }

/** Clamp to 0..1; NaN gives 0 (every comparison with NaN is false). */
inline double clamp01 (double v) noexcept { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

/** Clamp to lo..hi; a value that is not a number gives the fallback. */
inline double clampOr (double v, double lo, double hi, double fallback) noexcept
{
    if (std::isnan (v))
        return fallback;
    return v < lo ? lo : (v > hi ? hi : v);
}

/** Host rates are outside input: keep every derived length finite and the rings long enough
    for the stages' longest reads. */
inline double sanitiseSampleRate (double sampleRate) noexcept
{
    return clampOr (sampleRate, 1000.0, 1.0e6, 44100.0);
}

/** Ring read with linear interpolation; position may lie one ring length below 0. */
inline double readLinear (const float* ring, int length, double position) noexcept
{
    if (position < 0.0)
        position += length;
    int i0 = (int) position;
    const double frac = position - i0;
    if (i0 >= length) // a position a hair below 0 rounds up to exactly length
        i0 -= length;
    const int i1 = i0 + 1 == length ? 0 : i0 + 1;
    return ring[i0] + frac * ((double) ring[i1] - ring[i0]);
}

/** Nearest integer, halves to even. Values within 1e-9 of a half count as the half, so that
    1.6 - 1.3 * 0.75 = 0.625 rounds the same way in binary as on paper. */
inline int roundHalfEven (double v) noexcept
{
    const double half = std::round (v * 2.0) * 0.5;
    if (std::abs (v - half) < 1.0e-9)
        v = half;
    const double lower = std::floor (v);
    const double diff = v - lower;
    if (diff > 0.5)
        return (int) lower + 1;
    if (diff < 0.5)
        return (int) lower;
    return std::fmod (lower, 2.0) == 0.0 ? (int) lower : (int) lower + 1;
}
} // namespace vesk::stagemath
