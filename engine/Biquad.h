#pragma once

namespace vesk
{
/** Coefficients of one second-order section, normalised by a0 (a0 = 1, not stored).
    Frequencies in Hz, gains in dB. The designs are pure, allocate nothing and may run on any
    thread, the audio thread included. Default: the identity section. */
struct BiquadCoeffs
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    /** Audio EQ Cookbook designs. q must be a positive number: otherwise the section is the identity. */
    static BiquadCoeffs makeLowPass (double freqHz, double q, double sampleRate) noexcept;
    static BiquadCoeffs makeHighPass (double freqHz, double q, double sampleRate) noexcept;
    static BiquadCoeffs makePeak (double freqHz, double q, double gainDb, double sampleRate) noexcept;
    /** Cookbook shelves with slope 1. */
    static BiquadCoeffs makeLowShelf (double freqHz, double gainDb, double sampleRate) noexcept;
    static BiquadCoeffs makeHighShelf (double freqHz, double gainDb, double sampleRate) noexcept;
    /** Resonator band-pass with exactly unity gain at its centre and bandwidth w0 / q.
        q must be a positive number, otherwise the section is silent. */
    static BiquadCoeffs makeBandPass (double freqHz, double q, double sampleRate) noexcept;

    /** The common frequency clamp: max first (so NaN becomes 1 Hz), then 0.49 of the rate. */
    static double clampFrequency (double freqHz, double sampleRate) noexcept;
};

/** One running section in transposed direct form II, double precision. Callers inline the step
    in their own loops; process() is the reference form of it. */
struct Biquad
{
    BiquadCoeffs c;
    double s1 = 0.0, s2 = 0.0;

    void clear() noexcept { s1 = s2 = 0.0; }

    double process (double x) noexcept
    {
        const double y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }
};
} // namespace vesk
