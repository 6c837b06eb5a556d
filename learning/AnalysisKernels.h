#pragma once

#include "learning/SpaceAnalysis.h"

#include <cmath>
#include <cstddef>
#include <vector>

/** The analysis' inner loops, with the same results as the plain computation but much less work.

    Decibels without converting every value: every level the analysis compares, selects or sums
    is 10 log10(a) of a positive power a (the formula's +1e-20 included). log10 is exact to a few
    units in the last place, far less than the 4.3e-9 dB by which 10 log10 moves when a changes by
    a relative 1e-9 (nearMargin). So two levels whose powers differ by more than that margin are
    ordered by their powers alone; only powers within the margin of the deciding value are
    converted, and the decision among them is made on the converted levels, as the plain
    computation makes it. Order statistics use the same bound: the k-th smallest level is the
    level of a power within the margin of the k-th smallest power.

    Order statistics select among the values between bounds taken from a sample instead of
    sorting them all. Internal to the learning code; not thread-bound, no state. */
/** Hot loops are compiled twice where the loader can choose (x86-64 ELF): the processor runs the
    AVX2 copy when it has AVX2. AVX2 brings no fused multiply-add, so both copies round exactly
    alike. */
#if defined(__x86_64__) && defined(__ELF__) && ! defined(VESK_NO_CPU_DISPATCH)
 #define VESK_AVX2_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define VESK_AVX2_CLONES
#endif

namespace vesk::detail
{
constexpr double nearMargin = 1e-9;

inline double powerToDb (double power) noexcept { return 10.0 * std::log10 (power); }

/** Lanes of doubles processed side by side: 1 (a double) or 2 (a vector of two). Arithmetic on
    a vector is element by element, each element rounded as the same scalar operation. */
typedef double DoublePair __attribute__ ((vector_size (16)));

template <int L>
struct Lanes;

template <>
struct Lanes<1>
{
    using Vector = double;
    static Vector load (const double* p) noexcept { return *p; }
    static void store (double* p, Vector v) noexcept { *p = v; }
    static Vector broadcast (double v) noexcept { return v; }
    static double get (Vector v, int) noexcept { return v; }
    static void set (Vector& v, int, double x) noexcept { v = x; }
};

template <>
struct Lanes<2>
{
    using Vector = DoublePair;
    static Vector load (const double* p) noexcept
    {
        Vector v;
        __builtin_memcpy (&v, p, sizeof v);
        return v;
    }
    static void store (double* p, Vector v) noexcept { p[0] = v[0], p[1] = v[1]; }
    static Vector broadcast (double v) noexcept { return Vector { v, v }; }
    static double get (Vector v, int g) noexcept { return v[g]; }
    static void set (Vector& v, int g, double x) noexcept { v[g] = x; }
};

/** Envelope powers of one signal and the largest value of each block of envelopeBlock. */
constexpr size_t envelopeBlock = 1024;

struct Envelope
{
    std::vector<double> power;
    std::vector<double> blockMax;
};

/** Working storage of an order-statistic selection. */
struct Selection
{
    std::vector<double> values;
    std::vector<std::pair<double, size_t>> runs; // (value, count)
};

/** Reusable buffers for one analysis; each is grown to the signal length on first use. */
struct AnalysisWorkspace
{
    Envelope envelopes[2];
    Selection selection;
};

/** Envelope powers of L interleaved signals x[i * L + lane] (L = 1 or 2), into envelopes[lane]:
    power_j = (P_hi - P_lo) / N + 1e-20 with the prefix sums P_(i+1) = P_i + x_i^2 and the centred
    window of envelopeDb. 10 log10 of each value is envelopeDb's value at j, bit for bit. */
void computeEnvelopes (const double* x, int lanes, size_t n, int windowSamples, Envelope* envelopes);

/** The index of the first largest powerToDb (power[j]), as a scan of the converted values finds it. */
size_t firstMaxDb (const Envelope& envelope, size_t n);

/** percentileOf over the dB levels of power[0..n), n > 0 (one pass over the values; a second
    only when a sample of them misjudged the bounds). */
double percentileDb (const double* power, size_t n, double percent, Selection& selection);

/** The first index j with powerToDb (power[j]) <= thresholdDb, or n when there is none. */
size_t firstAtOrBelowDb (const double* power, size_t n, double thresholdDb);

/** The steps of the analysis on its buffers. The band is read with a stride (bands are filtered
    in interleaved pairs) and its envelope is already computed; the envelope's power is used up.
    maxT60 must already lie in 0.05 .. 60; bandwidthHz is 0 when unknown. */
BandDecay estimateBandDecay (const double* band, size_t stride, size_t n, float maxT60, double bandwidthHz,
                             Envelope& envelope, Selection& selection);

/** Least-squares line through points (t, level) added one by one. */
struct LineFit
{
    size_t count = 0;
    double sumT = 0.0, sumD = 0.0, sumTD = 0.0, sumT2 = 0.0;

    void add (double t, double level) noexcept
    {
        ++count;
        sumT += t;
        sumD += level;
        sumTD += t * level;
        sumT2 += t * t;
    }

    /** Level per second; 0 without points. */
    double slope() const noexcept
    {
        const double c = (double) count;
        return (c * sumTD - sumT * sumD) / (c * sumT2 - sumT * sumT + 1e-30);
    }
};

/** A new excitation lowers the band's level no more than this before it rises again: smaller
    dips are the beating of the band's own decay. */
constexpr double reexcitationDb = 6.0;
/** ... and rises to at least this far above the band's floor (lower down, the floor's own noise
    moves the level). */
constexpr double reexcitationAboveFloorDb = 25.0;
/** The smoothing window, in cycles of the band's bandwidth, in which those dips are looked for. */
constexpr double smoothingCycles = 16.0;
/** A fit over fewer dB than this is no decay measured. */
constexpr double shortestFitRangeDb = 10.0;
/** A fit must end this far above the depth of the fall the integral covers. */
constexpr double fitAboveFloorDb = 10.0;

/** Smoothing window in samples for a band of that width (0: unknown): at least 20 ms. */
int decaySmoothingSamples (double bandwidthHz);

/** Walking the band's fall [peak, peak + fall) backwards in the mean power of a centred window of
    smoothingSamples: the position (from peak) of the first level more than reexcitationDb below
    the loudest one after it (itself reexcitationAboveFloorDb above floorDb), where the material
    excited the room again; fall when the whole fall is one free decay. */
size_t lastReexcitation (const double* band, size_t stride, size_t n, size_t peak, size_t fall, int smoothingSamples,
                         double floorDb);

/** The decay of a Schroeder fit with count points and its slope (dB per second) over the levels
    lowDb .. highDb of an integral that covers a fall of depthDb (from the peak to 5 dB above the
    floor): measured only when the fit had points, covered a decay's worth of levels, ended well
    above the end of the fall and stayed below maxT60 (a fit that reached it keeps maxT60, not
    confident; the others that fail give the 0.4 s fallback). */
BandDecay decayFromFit (size_t count, double slope, double lowDb, double highDb, double depthDb, float maxT60);
bool isSteadySignal (const std::vector<double>& mono, AnalysisWorkspace& ws);
double measureLateEnergyFraction (const std::vector<double>& mono, AnalysisWorkspace& ws);

/** Tone curve and grid, ringing peaks (below bandwidthHz), late energy and evidence of the space. */
void measureTone (const std::vector<double>& mono, int maxPeaks, double bandwidthHz, VeskAnalysis& space, AnalysisWorkspace& ws);
} // namespace vesk::detail
