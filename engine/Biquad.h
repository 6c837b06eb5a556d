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

/** Coefficients that move from one design to the next in equal steps per sample, so a filter
    swept by redesigns every few samples is heard as a sweep, not as steps. Linear paths between
    stable designs stay stable: the stable region of (a1, a2) is a triangle. */
struct BiquadGlide
{
    BiquadCoeffs now, step, target;

    /** Heads for `next` over `frames` advances, starting from the last target exactly (not the
        sum of its steps); with `jump` takes it at once. */
    void aim (const BiquadCoeffs& next, int frames, bool jump) noexcept
    {
        now = jump ? next : target;
        target = next;
        const double k = jump ? 0.0 : 1.0 / frames;
        step.b0 = (next.b0 - now.b0) * k;
        step.b1 = (next.b1 - now.b1) * k;
        step.b2 = (next.b2 - now.b2) * k;
        step.a1 = (next.a1 - now.a1) * k;
        step.a2 = (next.a2 - now.a2) * k;
    }

    void advance() noexcept
    {
        now.b0 += step.b0;
        now.b1 += step.b1;
        now.b2 += step.b2;
        now.a1 += step.a1;
        now.a2 += step.a2;
    }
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

    /** One step with coefficients from outside (a glide's present values). */
    double process (double x, const BiquadCoeffs& k) noexcept
    {
        const double y = k.b0 * x + s1;
        s1 = k.b1 * x - k.a1 * y + s2;
        s2 = k.b2 * x - k.a2 * y;
        return y;
    }
};
} // namespace vesk
