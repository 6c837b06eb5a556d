#pragma once

#include "engine/ToneDesign.h"
#include "learning/VeskAnalysis.h"

#include <vector>

/** Tone voicing: the space engine's equaliser, ringing resonators, make-up gains and breakup
    delays, designed from a learned space.

    The equaliser is fitted to the space's tone deviation (its tone curve with the overall level
    and a -6 dB/octave tilt removed) at nine fixed bands: a low shelf, seven peaks and a high
    shelf, adjusted together over eight passes because neighbouring bands overlap. The resonators
    are the space's ringing peaks as unity-peak band-passes in parallel with the direct path; the
    make-up gains bring the reference-weighted power of the voiced path back to that of a flat
    path, once for the resonators at rest and once fully driven (levels x12, Q x4).

    Pure value code: no state, no locks; any thread (the worker's impulse-response rebuild, the
    message thread for the deviation). Frequencies in Hz, gains in dB.

    Learned spaces come from files: every function here holds what it reads to the lists' lengths
    and turns values that are not numbers, or are out of all reason, into a neutral design rather
    than into inf or NaN. */
namespace vesk
{
/** The nine tone-band frequencies: fitting points of the equaliser. */
constexpr int numToneBands = 9;
extern const float toneBandsHz[numToneBands];

/** The reference tone curve: -6 dB per octave, 0 dB at 1 kHz (for frequencies above 0 Hz). */
float toneReferenceDb (float freqHz);

/** The space's tone relative to the reference, one value in dB per tone-grid point (as many as
    toneFreqsHz holds): mean level and reference tilt removed, each point clamped to +-12 dB and
    scaled by 0.6 x amount. All zeros for an invalid space, and for a tone grid that is not usable
    (curve and frequencies of different lengths, values that are not finite numbers, frequencies
    at or below 0 Hz). amount is held to 0 .. 4 (the designer passes at most 2). */
std::vector<float> toneDeviation (const VeskAnalysis& space, float amount);

/** Band k of the equaliser at gainDb: a low shelf at 90 Hz (k = 0), peaks with Q 1.4 at the tone
    bands (1 .. 7), a high shelf at min(0.4 sampleRate, 11300 Hz) (8). The identity section for
    any other k or a sample rate that is not a positive number. */
BiquadCoeffs designToneBand (int k, double gainDb, double sampleRate);

/** The gain that brings the reference-weighted power of the design's voiced path (equaliser in
    series with the direct path plus levelScale x the resonators, whose Q is scaled by qScale)
    back to that of a flat path, measured on every fourth point of the space's tone grid below
    0.45 sampleRate (of the standard grid when the space's grid is not usable). 1 when there is
    no such point or a value is not usable. */
float toneMakeupGain (const ToneDesign& design, double sampleRate, const VeskAnalysis& space, double levelScale,
                      double qScale);

/** The voicing of a learned space at the host rate, amount = min(intensity, 2) and size. The
    default voicing for an invalid space or a sample rate outside 1 kHz .. 768 kHz. A valid
    space whose tone grid is empty or not usable gets a flat equaliser (nine 0 dB sections) but
    its resonators and delays. Peaks whose frequency, gain or Q is not a finite number, or whose
    frequency or Q is not positive, are skipped like peaks above 0.45 sampleRate; Qs are held to
    0.5 .. 40. A band whose fitting frequency lies above the Nyquist frequency (the 16 kHz shelf
    below a 32 kHz rate) is fitted at 0.45 sampleRate. */
ToneDesign designSpaceTone (const VeskAnalysis& space, double sampleRate, float amount, float size);

/** The sample rates the voicing and the synthesis accept. */
constexpr double lowestDesignRate = 1000.0, highestDesignRate = 768000.0;

inline bool isUsableDesignRate (double sampleRate)
{
    return sampleRate >= lowestDesignRate && sampleRate <= highestDesignRate; // false for NaN
}
} // namespace vesk
