#pragma once

#include "learning/SpaceAnalysis.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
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

/** Memory for the analysis' signals, a minute long: blocks of a megabyte or more come in huge
    pages where the system gives them on request. Each analysis fills some hundred megabytes
    once, and the first touch of every small page costs more than the arithmetic that fills it.
    Blocks are released with std::free. */
void* allocateLarge (size_t bytes);

template <typename T>
struct LargeAllocator
{
    using value_type = T;
    LargeAllocator() noexcept = default;
    template <typename U>
    LargeAllocator (const LargeAllocator<U>&) noexcept
    {
    }
    T* allocate (size_t count) { return static_cast<T*> (allocateLarge (count * sizeof (T))); }
    void deallocate (T* p, size_t) noexcept { std::free (p); }
    template <typename U>
    bool operator== (const LargeAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!= (const LargeAllocator<U>&) const noexcept
    {
        return false;
    }
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

/** A signal at the analysis rate. */
using Signal = LargeVector<double>;

/** The mixdown (side false) or the side (side true: channel 1 negated) at the analysis rate. */
Signal averageAtAnalysisRate (const juce::AudioBuffer<float>& buffer, double sampleRate, bool side);
/** The side as sideForAnalysis gives it. */
Signal sideAtAnalysisRate (const juce::AudioBuffer<float>& buffer, double sampleRate);

/** Envelope powers of one signal and the largest value of each block of envelopeBlock. */
constexpr size_t envelopeBlock = 1024;

struct Envelope
{
    LargeVector<double> power;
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

bool isSteadySignal (const Signal& mono, AnalysisWorkspace& ws);
double measureLateEnergyFraction (const Signal& mono, AnalysisWorkspace& ws);
AverageSpectrum measureAverageSpectrum (const Signal& mono);

/** Tone curve and grid, ringing peaks (below bandwidthHz) and late energy of the space; the
    evidence, which needs the bands too, is left to the caller. */
void measureTone (const Signal& mono, int maxPeaks, double bandwidthHz, VeskAnalysis& space, AnalysisWorkspace& ws);
} // namespace vesk::detail
