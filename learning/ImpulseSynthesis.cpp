#include "learning/ImpulseSynthesis.h"
#include "learning/SpaceAnalysis.h"
#include "learning/ToneVoicing.h"
#include "engine/PartitionedConvolver.h"

#include <juce_dsp/juce_dsp.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// A few kernels have a second, explicitly AVX-512 form, chosen at run time where the processor
// has it (GCC on x86-64 Linux): the same IEEE operations, so the same results.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && defined(__linux__) && ! defined(VESK_NO_CPU_DISPATCH)
 #define VESK_WIDE_BANDS 1
 #define VESK_WIDE_TARGET __attribute__ ((target ("avx512f,avx512dq"), optimize ("fp-contract=off")))
 #include <immintrin.h>
#else
 #define VESK_WIDE_BANDS 0
#endif

// The kernels below are compiled several times where the platform can choose at load time: for
// AVX-512, AVX2 and the baseline. All perform the same IEEE operations element by element
// (products are never fused into multiply-adds), so they give identical results; the wider ones
// only do more at once.
// (The thread sanitizer cannot run the load-time choosers: its builds have one copy.)
#if defined(VESK_NO_CPU_DISPATCH)
 #define VESK_VECTOR_CLONES
#elif defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && defined(__linux__)
 #define VESK_VECTOR_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default"), optimize ("fp-contract=off")))
#elif defined(__clang__) && defined(__x86_64__) && defined(__linux__)
 #define VESK_VECTOR_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define VESK_VECTOR_CLONES
#endif

namespace vesk
{
namespace detail
{
//==============================================================================
// NormalStream

namespace
{
constexpr std::uint32_t upperBit = 0x80000000u, lowerBits = 0x7fffffffu, twistMatrix = 0x9908b0dfu;

inline std::uint32_t twistOne (std::uint32_t current, std::uint32_t following, std::uint32_t far)
{
    const std::uint32_t y = (current & upperBit) | (following & lowerBits);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & twistMatrix);
}

inline std::uint32_t temper (std::uint32_t y)
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    return y ^ (y >> 18);
}

/** An unsigned 32-bit value as a double, exactly, in a form the vectoriser takes. */
inline double wordToDouble (std::uint32_t w)
{
    return (double) (std::int32_t) (w ^ upperBit) + 2147483648.0;
}

constexpr int mtStateSize = 624;

/** The next mtStateSize outputs of the generator: the state twisted once, then tempered. */
VESK_VECTOR_CLONES void twistAndTemper (std::uint32_t* state, std::uint32_t* words)
{
    constexpr int shift = 397, wrap = mtStateSize - shift; // 227
    // Each word takes the next one (not yet twisted) and the one 397 ahead, which is the
    // already twisted word 227 behind from index 227 on: three plain loops without wrap-around
    // that the compiler can vectorise.
    for (int i = 0; i < wrap; ++i)
        state[i] = twistOne (state[i], state[i + 1], state[i + shift]);
    for (int i = wrap; i < mtStateSize - 1; ++i)
        state[i] = twistOne (state[i], state[i + 1], state[i - wrap]);
    state[mtStateSize - 1] = twistOne (state[mtStateSize - 1], state[0], state[shift - 1]);
    for (int i = 0; i < mtStateSize; ++i)
        words[i] = temper (state[i]);
}

/** Candidate pairs (x1, x2) and s = x1^2 + x2^2, each from four words. */
VESK_VECTOR_CLONES void makeCandidates (const std::uint32_t* words, int count, double* x1s, double* x2s, double* ss)
{
    constexpr double twoTo32 = 4294967296.0, twoToMinus64 = 5.421010862427522170e-20;
    for (int c = 0; c < count; ++c)
    {
        const double u1 = (wordToDouble (words[4 * c]) + wordToDouble (words[4 * c + 1]) * twoTo32) * twoToMinus64;
        const double u2 = (wordToDouble (words[4 * c + 2]) + wordToDouble (words[4 * c + 3]) * twoTo32) * twoToMinus64;
        const double x1 = 2.0 * u1 - 1.0, x2 = 2.0 * u2 - 1.0;
        x1s[c] = x1;
        x2s[c] = x2;
        ss[c] = x1 * x1 + x2 * x2;
    }
}
typedef double DoubleLanes2 __attribute__ ((vector_size (16)));
typedef unsigned long long BitLanes2 __attribute__ ((vector_size (16)));

/** ln x for a positive normal x, on a double (Bits = uint64) or on lanes: the same operations
    either way. x = 2^k z with z in [sqrt(1/2), sqrt(2)) taken from the bits, then the classic
    series in s = f / (2 + f), f = z - 1 (Sun's fdlibm coefficients, error below 1 ulp). */
template <typename V, typename Bits>
inline __attribute__ ((always_inline)) void naturalLog (const V& x, V& result)
{
    constexpr double ln2Hi = 6.93147180369123816490e-01, ln2Lo = 1.90821492927058770002e-10;
    constexpr double lg1 = 6.666666666666735130e-01, lg2 = 3.999999999940941908e-01;
    constexpr double lg3 = 2.857142874366239149e-01, lg4 = 2.222219843214978396e-01;
    constexpr double lg5 = 1.818357216161805012e-01, lg6 = 1.531383769920937332e-01;
    constexpr double lg7 = 1.479819860511658591e-01;

    Bits bits;
    std::memcpy (&bits, &x, sizeof bits);
    const Bits exponentBits = (bits - 0x3fe6a09e667f3bcdull) & 0xfff0000000000000ull; // k, two's complement
    const Bits reducedBits = bits - exponentBits;
    const Bits kBits = ((exponentBits >> 52) ^ 0x800u) | 0x4330000000000000ull; // 2^52 + k + 2048
    V z, kShifted;
    std::memcpy (&z, &reducedBits, sizeof z);
    std::memcpy (&kShifted, &kBits, sizeof kShifted);
    const V dk = kShifted - 4503599627372544.0;

    const V f = z - 1.0;
    const V hfsq = 0.5 * f * f;
    const V s = f / (2.0 + f);
    const V s2 = s * s;
    const V s4 = s2 * s2;
    const V t1 = s4 * (lg2 + s4 * (lg4 + s4 * lg6));
    const V t2 = s2 * (lg1 + s4 * (lg3 + s4 * (lg5 + s4 * lg7)));
    const V r = t2 + t1;
    result = s * (hfsq + r) + dk * ln2Lo - hfsq + f + dk * ln2Hi;
}

#if VESK_WIDE_BANDS
bool hasWideBands()
{
    static const bool wide = __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");
    return wide;
}

/** makeCandidates followed by the packing of the kept pairs (0 < s < 1), eight candidates at a
    time; count is a multiple of eight and each output has room for eight values beyond count.
    The kept count. */
VESK_WIDE_TARGET size_t keepCandidatesWide (const std::uint32_t* words, int count, double* v1, double* v2, double* s)
{
    // Two words lo, hi make the 64-bit value lo + hi 2^32, whose rounding to double is exactly the
    // sum of the two words as doubles (each exact); the candidates' values alternate.
    const __m512i firsts = _mm512_setr_epi64 (0, 2, 4, 6, 8, 10, 12, 14), seconds = _mm512_setr_epi64 (1, 3, 5, 7, 9, 11, 13, 15);
    const __m512d twoToMinus64 = _mm512_set1_pd (5.421010862427522170e-20);
    const __m512d one = _mm512_set1_pd (1.0), two = _mm512_set1_pd (2.0), zero = _mm512_setzero_pd();
    size_t kept = 0;
    for (int c = 0; c < count; c += 8)
    {
        const __m512i a = _mm512_loadu_si512 (words + 4 * c), b = _mm512_loadu_si512 (words + 4 * c + 16);
        const __m512d u1 = _mm512_mul_pd (_mm512_cvtepu64_pd (_mm512_permutex2var_epi64 (a, firsts, b)), twoToMinus64);
        const __m512d u2 = _mm512_mul_pd (_mm512_cvtepu64_pd (_mm512_permutex2var_epi64 (a, seconds, b)), twoToMinus64);
        const __m512d x1 = _mm512_sub_pd (_mm512_mul_pd (two, u1), one), x2 = _mm512_sub_pd (_mm512_mul_pd (two, u2), one);
        const __m512d ss = _mm512_add_pd (_mm512_mul_pd (x1, x1), _mm512_mul_pd (x2, x2));
        const __mmask8 keep = (__mmask8) (_mm512_cmp_pd_mask (ss, one, _CMP_LT_OQ) & _mm512_cmp_pd_mask (ss, zero, _CMP_GT_OQ));
        _mm512_storeu_pd (v1 + kept, _mm512_maskz_compress_pd (keep, x1));
        _mm512_storeu_pd (v2 + kept, _mm512_maskz_compress_pd (keep, x2));
        _mm512_storeu_pd (s + kept, _mm512_maskz_compress_pd (keep, ss));
        kept += (size_t) __builtin_popcount ((unsigned) keep);
    }
    return kept;
}
#endif

/** The pairs' normal values v1 m, v2 m in stream order, m = sqrt(-2 ln(s) / s). */
VESK_VECTOR_CLONES void normalValues (const double* v1, const double* v2, const double* s, size_t count, double* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 2 <= count; i += 2)
    {
        DoubleLanes2 x, a, b, logX;
        std::memcpy (&x, s + i, sizeof x);
        std::memcpy (&a, v1 + i, sizeof a);
        std::memcpy (&b, v2 + i, sizeof b);
        naturalLog<DoubleLanes2, BitLanes2> (x, logX);
        const auto m = (DoubleLanes2) _mm_sqrt_pd ((__m128d) (-2.0 * logX / x));
        const DoubleLanes2 first = a * m, second = b * m;
        _mm_storeu_pd (out + 2 * i, _mm_unpacklo_pd ((__m128d) first, (__m128d) second));
        _mm_storeu_pd (out + 2 * i + 2, _mm_unpackhi_pd ((__m128d) first, (__m128d) second));
    }
#endif
    for (; i < count; ++i)
    {
        const double m = std::sqrt (-2.0 * noiseLog (s[i]) / s[i]);
        out[2 * i] = v1[i] * m;
        out[2 * i + 1] = v2[i] * m;
    }
}

#if VESK_WIDE_BANDS
typedef double WideNoiseDoubles __attribute__ ((vector_size (64)));
typedef unsigned long long WideNoiseBits __attribute__ ((vector_size (64)));

// GCC 12 takes the intrinsics' deliberately undefined values for uninitialised ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
/** normalValues eight pairs at a time: the same operations on each pair. */
VESK_WIDE_TARGET void normalValuesWide (const double* v1, const double* v2, const double* s, size_t count, double* out)
{
    const __m512i firstHalf = _mm512_setr_epi64 (0, 8, 1, 9, 2, 10, 3, 11), secondHalf = _mm512_setr_epi64 (4, 12, 5, 13, 6, 14, 7, 15);
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        WideNoiseDoubles x, a, b, logX;
        std::memcpy (&x, s + i, sizeof x);
        std::memcpy (&a, v1 + i, sizeof a);
        std::memcpy (&b, v2 + i, sizeof b);
        naturalLog<WideNoiseDoubles, WideNoiseBits> (x, logX);
        const auto m = (WideNoiseDoubles) _mm512_sqrt_pd ((__m512d) (-2.0 * logX / x));
        const auto first = (__m512d) (a * m), second = (__m512d) (b * m);
        _mm512_storeu_pd (out + 2 * i, _mm512_permutex2var_pd (first, firstHalf, second));
        _mm512_storeu_pd (out + 2 * i + 8, _mm512_permutex2var_pd (first, secondHalf, second));
    }
    normalValues (v1 + i, v2 + i, s + i, count - i, out + 2 * i);
}
#pragma GCC diagnostic pop
#endif
} // namespace

double noiseLog (double x)
{
    double result;
    naturalLog<double, std::uint64_t> (x, result);
    return result;
}

NormalStream::NormalStream (std::uint32_t seed)
{
    // The seeding of std::mt19937.
    state[0] = seed;
    for (std::uint32_t i = 1; i < (std::uint32_t) stateSize; ++i)
        state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + i;

    ready.resize (maxBlockValues);
    v1.resize (wordsPerBlock / 4 + 8); // room for a whole vector beyond the last
    v2.resize (wordsPerBlock / 4 + 8);
    s.resize (wordsPerBlock / 4 + 8);
}

size_t NormalStream::generateBlock (double* out)
{
    for (int t = 0; t < twistsPerBlock; ++t)
        twistAndTemper (state, words + t * stateSize);

    // Candidate pairs from four words each, then the kept ones packed.
    constexpr int candidates = wordsPerBlock / 4;
#if VESK_WIDE_BANDS
    static_assert (candidates % 8 == 0, "whole vectors of candidates");
    if (hasWideBands())
    {
        const size_t kept = keepCandidatesWide (words, candidates, v1.data(), v2.data(), s.data());
        normalValuesWide (v1.data(), v2.data(), s.data(), kept, out);
        return 2 * kept;
    }
#endif
    alignas (64) double c1[candidates], c2[candidates], cs[candidates];
    makeCandidates (words, candidates, c1, c2, cs);
    size_t kept = 0;
    for (int c = 0; c < candidates; ++c)
    {
        v1[kept] = c1[c];
        v2[kept] = c2[c];
        s[kept] = cs[c];
        kept += (size_t) ((cs[c] < 1.0) & (cs[c] > 0.0)); // no branch: a fifth are refused at random
    }

    normalValues (v1.data(), v2.data(), s.data(), kept, out);
    return 2 * kept;
}

double NormalStream::next()
{
    while (readyPos == readyEnd)
    {
        readyEnd = generateBlock (ready.data());
        readyPos = 0;
    }
    return ready[readyPos++];
}

void NormalStream::fill (double* out, size_t count, size_t stride)
{
    while (count > 0)
    {
        if (readyPos == readyEnd)
        {
            // Whole blocks go straight to a contiguous destination.
            if (stride == 1 && count >= maxBlockValues)
            {
                const size_t made = generateBlock (out);
                out += made;
                count -= made;
                continue;
            }
            readyEnd = generateBlock (ready.data());
            readyPos = 0;
            continue;
        }
        const size_t n = std::min (count, readyEnd - readyPos);
        const double* from = ready.data() + readyPos;
        for (size_t i = 0; i < n; ++i)
            out[i * stride] = from[i];
        out += n * stride;
        readyPos += n;
        count -= n;
    }
}

} // namespace detail

//==============================================================================
namespace
{
constexpr size_t maxLanes = 8;
constexpr size_t laneStoreBytes = size_t (64) << 20; // bands in flight share at most 64 MB

typedef double DoubleLanes4 __attribute__ ((vector_size (32)));
typedef long long IndexLanes4 __attribute__ ((vector_size (32)));

struct BandPlan
{
    BandFilter filter;
    double decay = 0.0; // per-sample factor
    double lo = 0.0, hi = 0.0;
};

/** Rows (one lane's four successive samples each) to columns (one sample of the four lanes
    each), or back: the transpose of a 4 x 4 block. */
#if defined(__clang__)
 #define VESK_SHUFFLE(x, y, i0, i1, i2, i3) __builtin_shufflevector (x, y, i0, i1, i2, i3)
#else
 #define VESK_SHUFFLE(x, y, i0, i1, i2, i3) __builtin_shuffle (x, y, IndexLanes4 { i0, i1, i2, i3 })
#endif

inline __attribute__ ((always_inline)) void transpose (DoubleLanes4& a, DoubleLanes4& b, DoubleLanes4& c, DoubleLanes4& d)
{
    const DoubleLanes4 t0 = VESK_SHUFFLE (a, b, 0, 4, 2, 6);
    const DoubleLanes4 t1 = VESK_SHUFFLE (a, b, 1, 5, 3, 7);
    const DoubleLanes4 t2 = VESK_SHUFFLE (c, d, 0, 4, 2, 6);
    const DoubleLanes4 t3 = VESK_SHUFFLE (c, d, 1, 5, 3, 7);
    a = VESK_SHUFFLE (t0, t2, 0, 1, 4, 5);
    b = VESK_SHUFFLE (t1, t3, 0, 1, 4, 5);
    c = VESK_SHUFFLE (t0, t2, 2, 3, 6, 7);
    d = VESK_SHUFFLE (t1, t3, 2, 3, 6, 7);
}

#undef VESK_SHUFFLE

/** The four samples j .. j + 3 of lanes 4 set .. 4 set + 3 of a band-major store, as one
    vector per sample (in), or back (out). */
inline __attribute__ ((always_inline)) void loadColumns (const double* store, size_t n, int set, size_t j, DoubleLanes4* columns)
{
    for (int l = 0; l < 4; ++l)
        std::memcpy (&columns[l], store + (size_t) (4 * set + l) * n + j, sizeof (DoubleLanes4));
    transpose (columns[0], columns[1], columns[2], columns[3]);
}

inline __attribute__ ((always_inline)) void storeColumns (double* store, size_t n, int set, size_t j, DoubleLanes4* columns)
{
    transpose (columns[0], columns[1], columns[2], columns[3]);
    for (int l = 0; l < 4; ++l)
        std::memcpy (store + (size_t) (4 * set + l) * n + j, &columns[l], sizeof (DoubleLanes4));
}

/** Sample j of lanes 4 set .. 4 set + 3 of a band-major store. */
inline __attribute__ ((always_inline)) void gatherSample (const double* store, size_t n, int set, size_t j, DoubleLanes4& v)
{
    const double values[4] = { store[(size_t) (4 * set) * n + j], store[(size_t) (4 * set + 1) * n + j],
                               store[(size_t) (4 * set + 2) * n + j], store[(size_t) (4 * set + 3) * n + j] };
    std::memcpy (&v, values, sizeof v);
}

/** 4 x sets bands of one channel at once: their noise (band-major, store[lane n + j], replaced
    by the filtered band) through their filters, brought to unit RMS, decayed and added to the
    accumulator in band order. Each lane performs exactly the arithmetic of one band computed
    alone: running several side by side lets the processor overlap their recursions. */
template <int sets>
inline __attribute__ ((always_inline)) void addBands (const BandPlan* bands, double* store, double* acc, size_t n, bool first,
                                                      double* const* keep)
{
    using V = DoubleLanes4;
    const V zero = {};

    V b0[sets][4], b1[sets][4], b2[sets][4], a1[sets][4], a2[sets][4], s1[sets][4], s2[sets][4];
    V sum[sets], decay[sets], norm[sets], gain[sets];
    for (int set = 0; set < sets; ++set)
    {
        sum[set] = zero;
        for (int k = 0; k < 4; ++k)
        {
            s1[set][k] = s2[set][k] = zero;
            for (int l = 0; l < 4; ++l)
            {
                const auto& c = bands[4 * set + l].filter[(size_t) k].c;
                b0[set][k][l] = c.b0, b1[set][k][l] = c.b1, b2[set][k][l] = c.b2;
                a1[set][k][l] = c.a1, a2[set][k][l] = c.a2;
            }
        }
        for (int l = 0; l < 4; ++l)
            decay[set][l] = bands[4 * set + l].decay;
    }

    const auto filterSample = [&] (int set, V& x)
    {
        for (int k = 0; k < 4; ++k)
        {
            const V y = b0[set][k] * x + s1[set][k];
            s1[set][k] = b1[set][k] * x - a1[set][k] * y + s2[set][k];
            s2[set][k] = b2[set][k] * x - a2[set][k] * y;
            x = y;
        }
        sum[set] += x * x;
    };

    const size_t whole = n - n % 4;
    for (size_t j = 0; j < whole; j += 4)
        for (int set = 0; set < sets; ++set)
        {
            V x[4];
            loadColumns (store, n, set, j, x);
            for (int t = 0; t < 4; ++t)
                filterSample (set, x[t]);
            storeColumns (store, n, set, j, x);
        }
    for (size_t j = whole; j < n; ++j)
        for (int set = 0; set < sets; ++set)
        {
            V x;
            gatherSample (store, n, set, j, x);
            filterSample (set, x);
            for (int l = 0; l < 4; ++l)
                store[(size_t) (4 * set + l) * n + j] = x[l];
        }

    for (int set = 0; set < sets; ++set)
        for (int l = 0; l < 4; ++l)
        {
            norm[set][l] = 1.0 / (std::sqrt (sum[set][l] / (double) n) + 1e-20);
            gain[set][l] = 1.0;
        }

    // The unit-RMS signals, as the sum below forms them (norm times sample), for a later call.
    if (keep != nullptr)
        for (int set = 0; set < sets; ++set)
            for (int l = 0; l < 4; ++l)
                if (double* kept = keep[4 * set + l])
                {
                    const double scale = norm[set][l];
                    const double* y = store + (size_t) (4 * set + l) * n;
                    for (size_t j = 0; j < n; ++j)
                        kept[j] = scale * y[j];
                }

    const auto addSample = [&] (const V* y, double& a)
    {
        for (int set = 0; set < sets; ++set)
        {
            const V t = norm[set] * y[set] * gain[set];
            gain[set] *= decay[set];
            for (int l = 0; l < 4; ++l)
                a += t[l];
        }
    };

    // The first group adds to +0 without reading the accumulator. Once every lane's decay has
    // reached exact zero the rest adds nothing (x + 0 = x, and the accumulator never holds -0),
    // so the pass may stop there.
    constexpr size_t chunk = 1024;
    for (size_t start = 0; start < n; start += chunk)
    {
        bool silent = true;
        for (int set = 0; set < sets; ++set)
            for (int l = 0; l < 4; ++l)
                silent = silent && gain[set][l] == 0.0;
        if (silent)
        {
            if (first)
                std::fill (acc + start, acc + n, 0.0);
            break;
        }
        const size_t end = std::min (n, start + chunk);
        const size_t endWhole = std::min (end, whole);
        size_t j = start;
        for (; j < endWhole; j += 4)
        {
            V y[sets][4];
            for (int set = 0; set < sets; ++set)
                loadColumns (store, n, set, j, y[set]);
            for (int t = 0; t < 4; ++t)
            {
                V column[sets];
                for (int set = 0; set < sets; ++set)
                    column[set] = y[set][t];
                double a = first ? 0.0 : acc[j + (size_t) t];
                addSample (column, a);
                acc[j + (size_t) t] = a;
            }
        }
        for (; j < end; ++j)
        {
            V column[sets];
            for (int set = 0; set < sets; ++set)
                gatherSample (store, n, set, j, column[set]);
            if (first)
                acc[j] = 0.0;
            addSample (column, acc[j]);
        }
    }
}

VESK_VECTOR_CLONES void addEightBands (const BandPlan* bands, double* store, double* acc, size_t n, bool first,
                                       double* const* keep)
{
    addBands<2> (bands, store, acc, n, first, keep);
}

VESK_VECTOR_CLONES void addFourBands (const BandPlan* bands, double* store, double* acc, size_t n, bool first,
                                      double* const* keep)
{
    addBands<1> (bands, store, acc, n, first, keep);
}


#if VESK_WIDE_BANDS
typedef double DoubleLanes8x __attribute__ ((vector_size (64)));
typedef long long IndexLanes8 __attribute__ ((vector_size (64)));

/** Eight rows of eight values to eight columns (or back): the transpose of an 8 x 8 block. */
VESK_WIDE_TARGET inline __attribute__ ((always_inline)) void transpose8 (DoubleLanes8x* r)
{
    const IndexLanes8 low { 0, 8, 2, 10, 4, 12, 6, 14 }, high { 1, 9, 3, 11, 5, 13, 7, 15 };
    const IndexLanes8 pairsLow { 0, 1, 8, 9, 4, 5, 12, 13 }, pairsHigh { 2, 3, 10, 11, 6, 7, 14, 15 };
    const IndexLanes8 halvesLow { 0, 1, 2, 3, 8, 9, 10, 11 }, halvesHigh { 4, 5, 6, 7, 12, 13, 14, 15 };
    DoubleLanes8x t[8], u[8];
    for (int i = 0; i < 8; i += 2)
    {
        t[i] = __builtin_shuffle (r[i], r[i + 1], low);
        t[i + 1] = __builtin_shuffle (r[i], r[i + 1], high);
    }
    for (int i = 0; i < 8; i += 4)
    {
        u[i] = __builtin_shuffle (t[i], t[i + 2], pairsLow);
        u[i + 1] = __builtin_shuffle (t[i + 1], t[i + 3], pairsLow);
        u[i + 2] = __builtin_shuffle (t[i], t[i + 2], pairsHigh);
        u[i + 3] = __builtin_shuffle (t[i + 1], t[i + 3], pairsHigh);
    }
    for (int i = 0; i < 4; ++i)
    {
        r[i] = __builtin_shuffle (u[i], u[i + 4], halvesLow);
        r[i + 4] = __builtin_shuffle (u[i], u[i + 4], halvesHigh);
    }
}

/** addBands for eight bands as one vector of eight lanes, where the processor has them: the
    same operations on each lane in the same order, so the same results bit for bit. */
VESK_WIDE_TARGET void addEightBandsWide (const BandPlan* bands, double* store, double* acc, size_t n, bool first,
                                         double* const* keep)
{
    using V = DoubleLanes8x;
    const V zero = {};
    V b0[4], b1[4], b2[4], a1[4], a2[4], s1[4], s2[4];
    V sum = zero, decay, norm, gain;
    for (int k = 0; k < 4; ++k)
    {
        s1[k] = s2[k] = zero;
        for (int l = 0; l < 8; ++l)
        {
            const auto& c = bands[l].filter[(size_t) k].c;
            b0[k][l] = c.b0, b1[k][l] = c.b1, b2[k][l] = c.b2;
            a1[k][l] = c.a1, a2[k][l] = c.a2;
        }
    }
    for (int l = 0; l < 8; ++l)
        decay[l] = bands[l].decay;

    const auto filterSample = [&] (V& x)
    {
        for (int k = 0; k < 4; ++k)
        {
            const V y = b0[k] * x + s1[k];
            s1[k] = b1[k] * x - a1[k] * y + s2[k];
            s2[k] = b2[k] * x - a2[k] * y;
            x = y;
        }
        sum += x * x;
    };

    const size_t whole = n - n % 8;
    for (size_t j = 0; j < whole; j += 8)
    {
        V x[8];
        for (int l = 0; l < 8; ++l)
            std::memcpy (&x[l], store + (size_t) l * n + j, sizeof (V));
        transpose8 (x);
        for (int t = 0; t < 8; ++t)
            filterSample (x[t]);
        transpose8 (x);
        for (int l = 0; l < 8; ++l)
            std::memcpy (store + (size_t) l * n + j, &x[l], sizeof (V));
    }
    for (size_t j = whole; j < n; ++j)
    {
        V x;
        for (int l = 0; l < 8; ++l)
            x[l] = store[(size_t) l * n + j];
        filterSample (x);
        for (int l = 0; l < 8; ++l)
            store[(size_t) l * n + j] = x[l];
    }

    for (int l = 0; l < 8; ++l)
    {
        norm[l] = 1.0 / (std::sqrt (sum[l] / (double) n) + 1e-20);
        gain[l] = 1.0;
    }

    if (keep != nullptr)
        for (int l = 0; l < 8; ++l)
            if (double* kept = keep[l])
            {
                const double scale = norm[l];
                const double* y = store + (size_t) l * n;
                for (size_t j = 0; j < n; ++j)
                    kept[j] = scale * y[j];
            }

    // Each lane's gains for eight samples come as columns (one multiplication per sample, as
    // ever) and are turned into rows, so that each band's row of terms adds to the accumulator
    // in band order without turning the signals themselves.
    constexpr size_t chunk = 1024;
    for (size_t start = 0; start < n; start += chunk)
    {
        bool silent = true;
        for (int l = 0; l < 8; ++l)
            silent = silent && gain[l] == 0.0;
        if (silent)
        {
            if (first)
                std::fill (acc + start, acc + n, 0.0);
            break;
        }
        const size_t end = std::min (n, start + chunk);
        const size_t endWhole = std::min (end, whole);
        size_t j = start;
        for (; j < endWhole; j += 8)
        {
            V g[8];
            for (int t = 0; t < 8; ++t)
            {
                g[t] = gain;
                gain *= decay;
            }
            transpose8 (g);
            V a = zero;
            if (! first)
                std::memcpy (&a, acc + j, sizeof a);
            for (int l = 0; l < 8; ++l)
            {
                V y;
                std::memcpy (&y, store + (size_t) l * n + j, sizeof y);
                a += norm[l] * y * g[l];
            }
            std::memcpy (acc + j, &a, sizeof a);
        }
        for (; j < end; ++j)
        {
            double a = first ? 0.0 : acc[j];
            const V t = norm * V { store[j], store[n + j], store[2 * n + j], store[3 * n + j], store[4 * n + j],
                                   store[5 * n + j], store[6 * n + j], store[7 * n + j] } * gain;
            gain *= decay;
            for (int l = 0; l < 8; ++l)
                a += t[l];
            acc[j] = a;
        }
    }
}

#endif

/** One channel's sum from kept unit-RMS band signals: for every sample the terms
    kept[b][j] g_b^j are added to +0 in band order, exactly as addBands adds them. Once a
    band's decay has reached exact zero its remaining terms are zeros and add nothing. */
VESK_VECTOR_CLONES void sumKeptBands (const double* const* kept, const double* decays, size_t count, size_t n, double* acc)
{
    std::fill (acc, acc + n, 0.0);
    for (size_t b = 0; b < count; ++b)
    {
        const double* k = kept[b];
        const double decay = decays[b];
        double gain = 1.0;
        for (size_t j = 0; j < n && gain != 0.0; ++j)
        {
            const double term = k[j] * gain;
            gain *= decay;
            acc[j] += term;
        }
    }
}

} // namespace

namespace detail
{
struct BandSum::Plans
{
    std::vector<BandPlan> bands;
};

BandSum::BandSum (const VeskAnalysis& space, double sampleRate, float intensity, float size, float damping, size_t numSamples)
    : plans (std::make_unique<Plans>()), count (numSamples), noise (0)
{
    // The bands that sound, in order; the others draw no noise.
    const size_t numBands = std::min (space.bandT60s.size(), (size_t) analysisLimits::maxBands);
    for (size_t b = 0; b < numBands && b + 1 < space.bandEdgesHz.size(); ++b)
    {
        const double lo = space.bandEdgesHz[b], hi = space.bandEdgesHz[b + 1];
        if (! std::isfinite (lo) || ! std::isfinite (hi) || lo >= 0.45 * sampleRate)
            continue;
        BandPlan plan;
        resetBandFilter (plan.filter);
        designBandFilter (plan.filter, lo, hi, sampleRate);
        const float centre = b < space.bandCentersHz.size() ? space.bandCentersHz[b] : (float) std::sqrt (lo * hi);
        const float t = scaledBandDecay (space.bandT60s[b], centre, intensity, size, damping);
        plan.decay = std::exp (-6.91 / ((double) t * sampleRate));
        plan.lo = lo;
        plan.hi = hi;
        plans->bands.push_back (plan);
    }

    // Bands run side by side in eights where the store holds eight, else in fours.
    lanes = maxLanes;
    while (lanes > 4 && lanes * count * sizeof (double) > laneStoreBytes)
        lanes /= 2;
}

BandSum::~BandSum() = default;

std::vector<std::pair<double, double>> BandSum::getEdges() const
{
    std::vector<std::pair<double, double>> edges;
    for (const auto& b : plans->bands)
        edges.emplace_back (b.lo, b.hi);
    return edges;
}

std::vector<double> BandSum::getDecays() const
{
    std::vector<double> decays;
    for (const auto& b : plans->bands)
        decays.push_back (b.decay);
    return decays;
}

void BandSum::sumNextChannel (double* acc, double* const* keep)
{
    const auto& all = plans->bands;
    if (store == nullptr) // only the first channel that is computed needs it
        store.allocate (std::max ((size_t) 4, std::min (lanes, all.size())) * count, false);
    if (all.empty())
        std::fill (acc, acc + count, 0.0);
    for (size_t first = 0; first < all.size();)
    {
        // The last four may hold silent partners (no noise, no decay) that add +0.
        const size_t rest = all.size() - first;
        const size_t group = lanes == 8 && rest >= 8 ? 8 : std::min (rest, (size_t) 4);
        const size_t width = group > 4 ? 8 : 4;
        BandPlan groupPlans[maxLanes];
        std::copy (all.begin() + (long) first, all.begin() + (long) (first + group), groupPlans);
        for (size_t l = 0; l < group; ++l)
            noise.fill (store.get() + l * count, count);
        std::fill (store.get() + group * count, store.get() + width * count, 0.0);
        double* groupKeep[maxLanes] {};
        for (size_t l = 0; l < group && keep != nullptr; ++l)
            groupKeep[l] = keep[first + l];
        double* const* keepGroup = keep != nullptr ? groupKeep : nullptr;
#if VESK_WIDE_BANDS
        if (width == 8 && hasWideBands())
            addEightBandsWide (groupPlans, store.get(), acc, count, first == 0, keepGroup);
        else
#endif
        if (width == 8)
            addEightBands (groupPlans, store.get(), acc, count, first == 0, keepGroup);
        else
            addFourBands (groupPlans, store.get(), acc, count, first == 0, keepGroup);
        first += group;
    }
}
} // namespace detail

namespace detail
{
namespace
{
/** Power response of the band filter (fourth-order Butterworth high- and low-pass) at f. */
double bandPowerResponse (double f, double lo, double hi)
{
    const double a = std::pow (f / lo, 8.0), c = std::pow (f / hi, 8.0);
    return a / (1.0 + a) / (1.0 + c);
}

/** Each bin of a transform (interleaved re, im) scaled by sqrt (want / power) into out, power
    being the bin's own power held to at least least[k] (flatten) or 1. Two bins at a time where
    the platform has them: the same operations either way. */
void flattenBins (const float* in, const double* want, const double* least, int bins, bool flatten, float* out)
{
    int k = 0;
#if defined(__SSE2__)
    for (; k + 2 <= bins; k += 2)
    {
        const __m128d re = _mm_set_pd (in[2 * k + 2], in[2 * k]), im = _mm_set_pd (in[2 * k + 3], in[2 * k + 1]);
        const __m128d power = flatten ? _mm_max_pd (_mm_add_pd (_mm_mul_pd (re, re), _mm_mul_pd (im, im)), _mm_loadu_pd (least + k))
                                      : _mm_set1_pd (1.0);
        const __m128d g = _mm_sqrt_pd (_mm_div_pd (_mm_loadu_pd (want + k), power));
        alignas (16) double r[2], i[2];
        _mm_store_pd (r, _mm_mul_pd (re, g));
        _mm_store_pd (i, _mm_mul_pd (im, g));
        out[2 * k] = (float) r[0], out[2 * k + 1] = (float) i[0];
        out[2 * k + 2] = (float) r[1], out[2 * k + 3] = (float) i[1];
    }
#endif
    for (; k < bins; ++k)
    {
        const double re = in[2 * k], im = in[2 * k + 1];
        const double power = flatten ? std::max (re * re + im * im, least[k]) : 1.0;
        const double g = std::sqrt (want[k] / power);
        out[2 * k] = (float) (re * g);
        out[2 * k + 1] = (float) (im * g);
    }
}

/** Decay time of a band signal (rate fs) from its Schroeder curve, fitted between -5 and -35 dB
    on at most some 400 points; 0 when the curve does not reach -35 dB. As deep as the analysis
    reads a fall: in a narrow band one draw of the noise holds few independent values, and fits
    over -5 to -25 and -5 to -35 dB of the same curve part by up to a quarter. */
double schroederFitT60 (std::vector<double>& curve, size_t count, double fs)
{
    double sum = 0.0;
    for (size_t j = count; j-- > 0;)
        curve[j] = sum += curve[j] * curve[j];
    if (! (sum > 0.0))
        return 0.0;
    const double top = sum * std::pow (10.0, -0.5), bottom = sum * std::pow (10.0, -3.5);
    size_t first = 0, last = 0;
    while (first < count && curve[first] > top)
        ++first;
    last = first;
    while (last < count && curve[last] >= bottom)
        ++last;
    if (last >= count || last - first < 8)
        return 0.0;
    const size_t stride = std::max ((size_t) 1, (last - first) / 400);
    double sx = 0, sy = 0, sxx = 0, sxy = 0, points = 0;
    for (size_t j = first; j < last; j += stride)
    {
        const double x = (double) j / fs, db = 10.0 * std::log10 (curve[j] / sum);
        sx += x, sy += db, sxx += x * x, sxy += x * db, points += 1;
    }
    const double slope = (points * sxy - sx * sy) / (points * sxx - sx * sx);
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

constexpr size_t laneGroup = 12;
constexpr int decaySections = (int) std::tuple_size<DecayBandFilter>::value;

/** laneGroup band signals, interleaved with a stride, through their decaySections sections each in place
    (coefficients b0 b1 b2 a1 a2 of each section, stride apart): forward, or from the end back. */
template <bool backward>
inline __attribute__ ((always_inline)) void filterLaneGroup (double* x, size_t stride, size_t count, const double* coefficients)
{
    double c[5 * decaySections][laneGroup], s1[decaySections][laneGroup] {}, s2[decaySections][laneGroup] {};
    for (int r = 0; r < 5 * decaySections; ++r)
        for (size_t l = 0; l < laneGroup; ++l)
            c[r][l] = coefficients[(size_t) r * stride + l];
    for (size_t i = 0; i < count; ++i)
    {
        double* v = x + (backward ? count - 1 - i : i) * stride;
        double y[laneGroup];
        for (size_t l = 0; l < laneGroup; ++l)
            y[l] = v[l];
        for (int k = 0; k < decaySections; ++k)
            for (size_t l = 0; l < laneGroup; ++l)
            {
                const double in = y[l];
                const double out = c[5 * k][l] * in + s1[k][l];
                s1[k][l] = c[5 * k + 1][l] * in - c[5 * k + 3][l] * out + s2[k][l];
                s2[k][l] = c[5 * k + 2][l] * in - c[5 * k + 4][l] * out;
                y[l] = out;
            }
        for (size_t l = 0; l < laneGroup; ++l)
            v[l] = y[l];
    }
}

VESK_VECTOR_CLONES void filterLaneGroupForward (double* x, size_t stride, size_t count, const double* coefficients)
{
    filterLaneGroup<false> (x, stride, count, coefficients);
}

VESK_VECTOR_CLONES void filterLaneGroupBackward (double* x, size_t stride, size_t count, const double* coefficients)
{
    filterLaneGroup<true> (x, stride, count, coefficients);
}

/** The closed loop on the low bands' decays (see shapeBandDecays): fills correction (one value
    per bin, for all channels) with the power decay rate to add to each bin. The channels' spectra
    lie one after the other, numFrames each, stored values apart; steps says how many hops of
    decay each frame has advanced. */
/** A value given at each band centre, interpolated linearly on log frequency (held beyond the
    first and last centre). */
double acrossBandCentres (const double* node, const std::vector<double>& logCentre, double logFrequency)
{
    const size_t numBands = logCentre.size();
    if (logFrequency <= logCentre[0])
        return node[0];
    if (logFrequency >= logCentre[numBands - 1])
        return node[numBands - 1];
    size_t b = 0;
    while (logCentre[b + 1] < logFrequency)
        ++b;
    const double u = (logFrequency - logCentre[b]) / (logCentre[b + 1] - logCentre[b]);
    return node[b] + u * (node[b + 1] - node[b]);
}

void correctLowBandDecays (const float* spectra, int numChannels, size_t numFrames, size_t stored, const int* steps,
                           double hopSeconds, int order, int hop, size_t n, const std::vector<double>& lo,
                           const std::vector<double>& hi, const std::vector<double>& rate,
                           const std::vector<double>& logCentre, const std::vector<double>& target, double sampleRate,
                           int highPassOrder, double* correction)
{
    constexpr int lowOrder = 6, lowSize = 1 << lowOrder, lowBins = lowSize / 2;
    constexpr double highestHz = 600.0, shortestT60 = 0.15, largestLogStep = 1.0;
    constexpr int rounds = 5;
    const double closeEnough = std::log (1.01);
    const int size = 1 << order, bins = size / 2 + 1;
    const int decimation = size / lowSize, lowHop = hop / decimation;
    const double lowRate = sampleRate / decimation;
    const size_t numBands = rate.size(), lowCount = n / (size_t) decimation;
    if (lowCount < (size_t) lowSize || numChannels <= 0)
        return;

    std::vector<size_t> looped;
    std::vector<double> wanted (numBands);
    for (size_t b = 0; b < numBands; ++b)
    {
        wanted[b] = std::log (1.0e6) / rate[b];
        if (hi[b] <= std::min (highestHz, 0.25 * lowRate) && wanted[b] >= shortestT60)
            looped.push_back (b);
    }
    if (looped.empty())
        return;

    std::vector<DecayBandFilter> filters (numBands);
    for (size_t b : looped)
        filters[b] = makeDecayBandFilter (lo[b], hi[b], lowRate, highPassOrder);
    juce::dsp::FFT fft (lowOrder);
    std::vector<float> window ((size_t) lowSize), frame ((size_t) (2 * lowSize));
    for (int i = 0; i < lowSize; ++i)
        window[(size_t) i] = (float) std::sin (juce::MathConstants<double>::pi * i / lowSize);
    const size_t lowPadded = (numFrames - 1) * (size_t) lowHop + (size_t) lowSize;
    const size_t lead = (size_t) lowSize; // the full rate's lead of one frame, brought down
    std::vector<float> low (lowPadded);
    std::vector<double> band (lowCount), logStep (numBands, 0.0); // log of each band's rate factor

    const auto fillCorrection = [&]
    {
        const double* node = logStep.data();
        double* extra = correction;
        for (int k = 0; k < bins; ++k)
        {
            const double value = acrossBandCentres (node, logCentre, std::log (std::max (1.0, k * sampleRate / size)));
            extra[k] = value != 0.0 ? target[(size_t) k] * std::expm1 (value) : 0.0;
        }
    };

    // Every looped band of every channel is one lane of the band filters, run side by side.
    const size_t numLanes = (size_t) numChannels * looped.size();
    size_t count = 0;
    for (size_t b : looped) // the tail beyond -45 dB changes the fits by less than 0.3 %
        count = std::max (count, std::min (lowCount, (size_t) (0.75 * wanted[b] * lowRate) + (size_t) lowSize));
    const size_t width = (numLanes + laneGroup - 1) / laneGroup * laneGroup; // silent lanes fill the last group
    std::vector<double> lanes (count * width, 0.0), coefficients (5 * decaySections * width, 0.0);
    for (size_t l = 0; l < numLanes; ++l)
        for (int k = 0; k < decaySections; ++k)
        {
            const auto& c = filters[looped[l % looped.size()]][(size_t) k].c;
            const double values[5] = { c.b0, c.b1, c.b2, c.a1, c.a2 };
            for (int v = 0; v < 5; ++v)
                coefficients[(size_t) (5 * k + v) * width + l] = values[v];
        }
    const auto filterLanes = [&]
    {
        const juce::ScopedNoDenormals noDenormals;
        for (size_t group = 0; group < width; group += laneGroup)
        {
            filterLaneGroupForward (lanes.data() + group, width, count, coefficients.data() + group);
            filterLaneGroupBackward (lanes.data() + group, width, count, coefficients.data() + group);
        }
    };

    std::vector<double> factor ((size_t) lowBins), factorStep ((size_t) lowBins), lastStep (looped.size()), lastError (looped.size());
    // The rounds' corrections as measured; the one whose worst band is nearest its decay is kept.
    double bestWorst = 0.0;
    std::vector<double> bestSteps; // none measured yet
    for (int round = 0; round < rounds; ++round)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            // The channel's content below lowRate / 2 at lowRate: each frame's lowest bins
            // through a transform lowSize long (every decimation-th sample of the full-rate
            // frame, of those bins).
            const double* extra = correction;
            for (int k = 0; k < lowBins; ++k)
            {
                factor[(size_t) k] = 1.0;
                factorStep[(size_t) k] = std::exp (-0.5 * extra[k] * hopSeconds);
            }
            std::fill (low.begin(), low.end(), 0.0f);
            for (size_t index = 0; index < numFrames; ++index)
            {
                if (index > 0 && steps[index] > steps[index - 1])
                    for (int k = 0; k < lowBins; ++k)
                        factor[(size_t) k] *= factorStep[(size_t) k];
                const float* spectrum = spectra + ((size_t) ch * numFrames + index) * stored;
                std::fill (frame.begin(), frame.end(), 0.0f);
                for (int k = 0; k < lowBins; ++k)
                {
                    const auto g = (float) factor[(size_t) k];
                    frame[(size_t) (2 * k)] = spectrum[2 * k] * g;
                    frame[(size_t) (2 * k + 1)] = spectrum[2 * k + 1] * g;
                }
                fft.performRealOnlyInverseTransform (frame.data());
                float* out = low.data() + index * (size_t) lowHop;
                for (int i = 0; i < lowSize; ++i)
                    out[i] += frame[(size_t) i] * window[(size_t) i];
            }
            for (size_t j = 0; j < count; ++j)
                for (size_t i = 0; i < looped.size(); ++i)
                    lanes[j * width + (size_t) ch * looped.size() + i] = low[lead + j];
        }
        filterLanes();

        double worst = 0.0;
        const auto measuredSteps = logStep;
        // Each band's rate moves by its error (the mean of the channels' decays against the
        // wanted one) over the error's measured response to the last move.
        for (size_t i = 0; i < looped.size(); ++i)
        {
            const size_t b = looped[i];
            double mean = 0.0;
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const size_t l = (size_t) ch * looped.size() + i;
                for (size_t j = 0; j < count; ++j)
                    band[j] = lanes[j * width + l];
                const double measured = schroederFitT60 (band, count, lowRate);
                mean = measured > 0.0 && mean >= 0.0 ? mean + measured / numChannels : -1.0;
            }
            if (! (mean > 0.0) || ! std::isfinite (mean))
            {
                worst = std::numeric_limits<double>::infinity(); // a round that misses a band is never kept
                continue;
            }
            double& step = logStep[b];
            const double error = std::log (mean / wanted[b]);
            worst = std::max (worst, std::abs (error));
            double response = 1.0;
            if (round > 0 && std::abs (step - lastStep[i]) > 1e-4)
                response = std::clamp ((lastError[i] - error) / (step - lastStep[i]), 0.25, 1.5);
            lastStep[i] = step;
            lastError[i] = error;
            step = std::clamp (step + error / response, -largestLogStep, largestLogStep);
        }
        if (bestSteps.empty() || worst < bestWorst)
        {
            bestWorst = worst;
            bestSteps = measuredSteps;
        }
        // Within 1 % the fits' own noise is as large as what is left to correct.
        const bool done = bestWorst < closeEnough;
        if (done || round + 1 == rounds)
            logStep = bestSteps;
        fillCorrection();
        if (done)
            break;
    }
}
} // namespace

void shapeBandDecays (double* const* channels, int numChannels, size_t n, const std::vector<std::pair<double, double>>& edges,
                      const std::vector<double>& decays, double sampleRate, int highPassOrder)
{
    const size_t numBands = edges.size();
    if (numBands == 0 || n == 0 || decays.size() != numBands)
        return;
    // Only bands that follow one another with positive, rising edges have a curve across
    // frequency; any other layout is left as the bands made it.
    for (size_t b = 0; b < numBands; ++b)
    {
        const double lo = edges[b].first, hi = std::min (edges[b].second, 0.45 * sampleRate);
        if (! (lo > 0.0 && hi > lo * 1.001) || (b > 0 && ! (lo > edges[b - 1].first * 1.001)))
            return;
    }
    const int order = sampleRate > 60000.0 ? 12 : 11;
    const int size = 1 << order, hop = size / 2, bins = size / 2 + 1;

    // Each band's power decay rate (per second), centre and power weights per bin (unit power).
    std::vector<double> rate (numBands), logCentre (numBands), lo (numBands), hi (numBands);
    for (size_t b = 0; b < numBands; ++b)
    {
        lo[b] = edges[b].first;
        hi[b] = std::min (edges[b].second, 0.45 * sampleRate);
        logCentre[b] = 0.5 * (std::log (lo[b]) + std::log (hi[b]));
        if (b > 0 && ! (logCentre[b] > logCentre[b - 1] + 1e-6))
            return;
        const double g = decays[b];
        rate[b] = g > 0.0 ? std::clamp (-2.0 * std::log (g) * sampleRate, 1e-6, 1e6) : 1e6;
    }
    std::vector<double> weight (numBands * (size_t) bins), initial ((size_t) bins, 0.0);
    for (size_t b = 0; b < numBands; ++b)
    {
        double sum = 0.0;
        for (int k = 1; k < bins; ++k)
            sum += weight[b * (size_t) bins + (size_t) k] = bandPowerResponse (k * sampleRate / size, lo[b], hi[b]);
        for (int k = 0; k < bins; ++k)
            initial[(size_t) k] += weight[b * (size_t) bins + (size_t) k] /= std::max (sum, 1e-12);
    }

    // Each bin decays at a rate interpolated on log scales between the band centres. The node
    // values are corrected until each band, measured through its filter twice over (as the
    // analysis does), decays at its own rate: a band beside slower ones would read long otherwise.
    std::vector<double> node (numBands), target ((size_t) bins);
    for (size_t b = 0; b < numBands; ++b)
        node[b] = std::log (rate[b]);
    const auto interpolate = [&]
    {
        for (int k = 0; k < bins; ++k)
        {
            target[(size_t) k] = std::exp (acrossBandCentres (node.data(), logCentre, std::log (std::max (1.0, k * sampleRate / size))));
        }
    };
    // Each band once through the filter the analysis measured it with: the bands' own shape
    // where that had the same order-4 skirts, else the steeper lower skirt.
    std::vector<double> analysed;
    if (highPassOrder != 4)
    {
        analysed.resize (weight.size());
        for (size_t b = 0; b < numBands; ++b)
            for (int k = 1; k < bins; ++k)
                analysed[b * (size_t) bins + (size_t) k] = decayBandPower (k * sampleRate / size, lo[b], hi[b], highPassOrder);
    }
    const double* through = highPassOrder != 4 ? analysed.data() : weight.data();
    std::vector<double> seen ((size_t) bins);
    for (int pass = 0; pass < 4 && numBands > 1; ++pass)
    {
        interpolate();
        for (size_t b = 0; b < numBands; ++b)
        {
            double slowest = 1e9, top = 0.0;
            int first = bins, last = 0;
            for (int k = 1; k < bins; ++k)
            {
                const double h = through[b * (size_t) bins + (size_t) k] * through[b * (size_t) bins + (size_t) k];
                seen[(size_t) k] = h * initial[(size_t) k] / target[(size_t) k];
                top = std::max (top, seen[(size_t) k]);
            }
            for (int k = 1; k < bins; ++k)
                if (seen[(size_t) k] > 1e-5 * top)
                {
                    first = std::min (first, k);
                    last = k;
                    slowest = std::min (slowest, target[(size_t) k]);
                }
            if (first > last)
                continue;
            // The times at which the band's energy has fallen to a fraction: Newton's steps on
            // its logarithm, which is convex in time, so that they approach from below without
            // overshooting.
            double whole = 0.0;
            for (int k = first; k <= last; ++k)
                whole += seen[(size_t) k];
            const auto timeAt = [&] (double fraction, double from)
            {
                const double goal = std::log (fraction * whole), tiny = 1e-9 / slowest;
                double m = from;
                for (int i = 0; i < 30; ++i)
                {
                    double e = 0.0, d = 0.0;
                    for (int k = first; k <= last; ++k)
                    {
                        const double term = seen[(size_t) k] * std::exp (-target[(size_t) k] * m);
                        e += term;
                        d += term * target[(size_t) k];
                    }
                    if (! (e > 0.0 && d > 0.0))
                        break;
                    const double step = (std::log (e) - goal) * e / d;
                    m += step;
                    if (! (step > tiny))
                        break;
                }
                return m;
            };
            const double upper = timeAt (std::pow (10.0, -0.5), 0.0);
            const double span = timeAt (std::pow (10.0, -2.5), upper) - upper;
            if (span > 0.0)
                node[b] += 0.8 * (std::log (rate[b]) - std::log (std::log (100.0) / span));
        }
    }
    interpolate();

    // Short-time spectra (sine windows overlapping by half, before and after). Each bin takes the
    // phase of the band sum and the magnitude its decay asks for: the noise's own fluctuations of
    // level, which make a narrow band's decay scatter widely from draw to draw, are taken out.
    std::vector<size_t> firstBand ((size_t) bins, numBands), lastBand ((size_t) bins, 0);
    for (int k = 0; k < bins; ++k)
        for (size_t b = 0; b < numBands; ++b)
            if (weight[b * (size_t) bins + (size_t) k] > 1e-6 * initial[(size_t) k])
            {
                firstBand[(size_t) k] = std::min (firstBand[(size_t) k], b);
                lastBand[(size_t) k] = b;
            }
    juce::dsp::FFT fft (order);
    std::vector<float> window ((size_t) size), frame ((size_t) (2 * size));
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = (float) std::sin (juce::MathConstants<double>::pi * i / size);
    const size_t padded = n + 2 * (size_t) size;
    const size_t numFrames = (padded - (size_t) size) / (size_t) hop + 1;
    const size_t stored = (size_t) (2 * bins);
    juce::HeapBlock<float> spectra ((size_t) numChannels * numFrames * stored); // every value is written below
    std::vector<int> steps (numFrames, 0);

    // Frames from the third on lie one hop apart in time (t = 0 before): the decays advance by
    // one factor per hop.
    const double hopSeconds = hop / sampleRate;
    std::vector<double> bandGain (numBands, 1.0), bandStep (numBands), wantGain ((size_t) bins, 1.0), wantStep ((size_t) bins);
    for (size_t b = 0; b < numBands; ++b)
        bandStep[b] = std::exp (-rate[b] * hopSeconds);
    for (int k = 0; k < bins; ++k)
        wantStep[(size_t) k] = std::exp (-target[(size_t) k] * hopSeconds);
    // Per bin of a frame: the power wanted, and the least power a bin counts with (a bin far
    // below its expected power, a deep fade or silence, is raised at most 40 dB).
    std::vector<double> wantPower ((size_t) bins), floorPower ((size_t) bins), actualPower ((size_t) bins);
    std::vector<std::pair<int, int>> binsOfBand (numBands, { 0, 0 }); // the bins a band reaches, end exclusive
    for (size_t b = 0; b < numBands; ++b)
    {
        int k = 0;
        while (k < bins && ! (firstBand[(size_t) k] <= b && b <= lastBand[(size_t) k]))
            ++k;
        int end = k;
        while (end < bins && firstBand[(size_t) end] <= b && b <= lastBand[(size_t) end])
            ++end;
        binsOfBand[b] = { k, end };
    }
    double fullCover = 0.0;
    for (int i = 0; i < size; ++i)
        fullCover += (double) window[(size_t) i] * window[(size_t) i];
    int stepCount = 0;
    for (size_t index = 0; index < numFrames; ++index)
    {
        const size_t start = index * (size_t) hop;
        if ((double) start > 0.5 * size)
        {
            ++stepCount;
            for (size_t b = 0; b < numBands; ++b)
                bandGain[b] *= bandStep[b];
            for (int k = 0; k < bins; ++k)
                wantGain[(size_t) k] *= wantStep[(size_t) k];
        }
        steps[index] = stepCount;
        // The power the band sum is expected to have in each bin of this frame: the window's
        // energy on the signal times the bands' spectra.
        const bool inside = start >= (size_t) size && start <= n;
        double cover = fullCover;
        if (! inside)
        {
            cover = 0.0;
            for (int i = 0; i < size; ++i)
            {
                const size_t at = start + (size_t) i;
                if (at >= (size_t) size && at < (size_t) size + n)
                    cover += (double) window[(size_t) i] * window[(size_t) i];
            }
        }
        const double scale = 0.5 * size * cover;
        const bool flatten = scale > 1e-3 * size;
        // Band by band over the bins each reaches: every bin adds its bands in band order.
        std::fill (actualPower.begin(), actualPower.end(), 1e-300);
        for (size_t b = 0; b < numBands; ++b)
        {
            const double* w = weight.data() + b * (size_t) bins;
            for (int k = binsOfBand[b].first; k < binsOfBand[b].second; ++k)
                actualPower[(size_t) k] += w[k] * bandGain[b];
        }
        for (int k = 0; k < bins; ++k)
        {
            const double actual = actualPower[(size_t) k];
            const double wanted = initial[(size_t) k] * wantGain[(size_t) k];
            wantPower[(size_t) k] = flatten ? scale * wanted : wanted / actual;
            floorPower[(size_t) k] = flatten ? 1e-4 * scale * actual : 1.0;
        }
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const double* in = channels[ch];
            if (inside)
                for (int i = 0; i < size; ++i)
                    frame[(size_t) i] = (float) in[start - (size_t) size + (size_t) i] * window[(size_t) i];
            else
                for (int i = 0; i < size; ++i)
                {
                    const size_t at = start + (size_t) i;
                    frame[(size_t) i] = at >= (size_t) size && at < (size_t) size + n
                                            ? (float) in[at - (size_t) size] * window[(size_t) i]
                                            : 0.0f;
                }
            fft.performRealOnlyForwardTransform (frame.data(), true); // only the bins up to size / 2 are read
            flattenBins (frame.data(), wantPower.data(), floorPower.data(), bins, flatten,
                         spectra.get() + ((size_t) ch * numFrames + index) * stored);
        }
    }

    // The low bands hold so few independent values that even these spectra leave their decays
    // off by several per cent (the frames still add with random phases). Their realised decays
    // are measured (Schroeder fits from -5 to -25 dB of each channel, brought to a low rate
    // straight from the spectra) and their rates corrected, over a few rounds.
    std::vector<double> correction ((size_t) bins, 0.0); // per-bin power rate added
    correctLowBandDecays (spectra.get(), numChannels, numFrames, stored, steps.data(), hopSeconds, order, hop, n, lo, hi,
                          rate, logCentre, target, sampleRate, highPassOrder, correction.data());

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const double* extra = correction.data();
        int lastCorrected = -1;
        for (int k = 0; k < bins; ++k)
            if (extra[k] != 0.0)
                lastCorrected = k;
        double* out = channels[ch];
        std::fill (out, out + n, 0.0);
        for (size_t index = 0; index < numFrames; ++index)
        {
            const float* spectrum = spectra.get() + ((size_t) ch * numFrames + index) * stored;
            std::copy (spectrum, spectrum + stored, frame.begin());
            std::fill (frame.begin() + (long) stored, frame.end(), 0.0f);
            const double t = steps[index] * hopSeconds;
            for (int k = 0; k <= lastCorrected; ++k)
            {
                const auto g = (float) std::exp (-0.5 * extra[k] * t);
                frame[(size_t) (2 * k)] *= g;
                frame[(size_t) (2 * k + 1)] *= g;
            }
            fft.performRealOnlyInverseTransform (frame.data());
            // The frame covers samples start - size .. start of the signal.
            const size_t start = index * (size_t) hop;
            const size_t first = start < (size_t) size ? (size_t) size - start : 0;
            const size_t end = std::min ((size_t) size, (size_t) size + n - start);
            for (size_t i = first; i < end; ++i)
                out[start + i - (size_t) size] += (double) (frame[i] * window[i]);
        }
    }
}
} // namespace detail

float scaledBandDecay (float t60, float centreHz, float intensity, float size, float damping)
{
    float t = t60 * intensity * size;
    if (centreHz > 1000.0f)
    {
        const float tilt = std::isnan (damping) ? 0.0f : std::clamp (damping, -1.0f, 1.0f);
        t = t * std::pow (centreHz / 1000.0f, -0.6f * tilt);
    }
    return t > 0.05f ? std::min (t, 12.0f) : 0.05f; // NaN gives 0.05
}

//==============================================================================
namespace detail
{
/** The level measure's transform: FFTW's in-place real forward transform of 2^order points,
    planned exactly as the framework's FFT plans it (estimated, unaligned), so that its values are
    the framework's bit for bit; but only this one plan, not the framework's four. */
class LevelTransform
{
public:
    explicit LevelTransform (int orderToUse) : order (orderToUse)
    {
        makeFftPlanningThreadSafe();
        const int size = 1 << order;
        std::vector<float> scratch ((size_t) (size + 2));
        plan = fftwf_plan_dft_r2c_1d (size, scratch.data(), reinterpret_cast<fftwf_complex*> (scratch.data()),
                                      FFTW_ESTIMATE | FFTW_UNALIGNED);
    }

    ~LevelTransform()
    {
        if (plan != nullptr)
            fftwf_destroy_plan (plan);
    }

    int getOrder() const { return order; }

    /** data holds 2^order samples and room for two more values; it receives the spectrum
        (interleaved re, im) of bins 0 .. 2^(order - 1). */
    void perform (float* data) const
    {
        fftwf_execute_dft_r2c (plan, data, reinterpret_cast<fftwf_complex*> (data));
    }

private:
    int order;
    fftwf_plan plan = nullptr;
    JUCE_DECLARE_NON_COPYABLE (LevelTransform)
};
} // namespace detail

struct SynthesisCache::Contents
{
    // Band signals: [channel * bands + band], numSamples each, valid for these bands, rate and length.
    bool bandsValid = false;
    double sampleRate = 0.0;
    size_t numSamples = 0;
    std::vector<std::pair<double, double>> edges;
    std::vector<std::vector<double>> bands;

    // Level measure.
    int levelOrder = 0;
    double levelRate = 0.0;
    int firstBin = 0;
    std::vector<double> weights;
    std::unique_ptr<detail::LevelTransform> fft;
    std::vector<float> spectrum; // the level measure's transform buffer

    void dropBands()
    {
        bandsValid = false;
        std::vector<std::vector<double>>().swap (bands);
    }
};

SynthesisCache::SynthesisCache() : contents (std::make_unique<Contents>()) {}
SynthesisCache::~SynthesisCache() = default;

void SynthesisCache::clear()
{
    contents = std::make_unique<Contents>();
}

size_t SynthesisCache::getBytes() const
{
    size_t bytes = contents->weights.capacity() * sizeof (double) + contents->spectrum.capacity() * sizeof (float);
    for (const auto& b : contents->bands)
        bytes += b.capacity() * sizeof (double);
    return bytes;
}

namespace
{
juce::AudioBuffer<float>& synthesise (juce::AudioBuffer<float>& out, const VeskAnalysis& space, double sampleRate, float seconds,
                                      float intensity, float size, float damping, SynthesisCache::Contents* cache);
float measureLevel (const juce::AudioBuffer<float>& buffer, double sampleRate, SynthesisCache::Contents* cache);
} // namespace

juce::AudioBuffer<float>& synthesizeImpulse (juce::AudioBuffer<float>& out, const VeskAnalysis& space, double sampleRate,
                                             float seconds, float intensity, float size, float damping)
{
    return synthesise (out, space, sampleRate, seconds, intensity, size, damping, nullptr);
}

juce::AudioBuffer<float>& synthesizeImpulse (juce::AudioBuffer<float>& out, const VeskAnalysis& space, double sampleRate,
                                             float seconds, float intensity, float size, float damping,
                                             SynthesisCache& cache)
{
    return synthesise (out, space, sampleRate, seconds, intensity, size, damping, &cache.getContents());
}

float weightedSpectralPower (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    return measureLevel (buffer, sampleRate, nullptr);
}

float weightedSpectralPower (const juce::AudioBuffer<float>& buffer, double sampleRate, SynthesisCache& cache)
{
    return measureLevel (buffer, sampleRate, &cache.getContents());
}

namespace
{
juce::AudioBuffer<float>& synthesise (juce::AudioBuffer<float>& out, const VeskAnalysis& space, double sampleRate, float seconds,
                                      float intensity, float size, float damping, SynthesisCache::Contents* cache)
{
    if (! isUsableDesignRate (sampleRate))
    {
        out.setSize (2, 1);
        out.clear();
        return out;
    }
    const float heldSeconds = seconds > 0.0f ? std::min (seconds, maxImpulseSeconds) : 0.0f;
    const int n = std::max (1, (int) ((double) heldSeconds * sampleRate));
    out.setSize (2, n);
    out.clear();
    if (! space.valid)
        return out;

    detail::BandSum bands (space, sampleRate, intensity, size, damping, (size_t) n);
    juce::HeapBlock<double> acc (2 * (size_t) n); // both channels' sums, each written whole
    const int fadeIn = (int) (0.003 * sampleRate);
    const int lead = std::min ((int) (0.01 * sampleRate), n);
    const int fadeOut = std::min ((int) (0.05 * sampleRate), n);

    // The bands' unit-RMS signals depend on their edges, the rate and the length only: a cache
    // holding them for these skips the noise and the filters.
    const auto edges = bands.getEdges();
    const auto decays = bands.getDecays();
    const size_t count = edges.size();
    bool reuse = false, keep = false;
    if (cache != nullptr)
    {
        reuse = cache->bandsValid && cache->sampleRate == sampleRate && cache->numSamples == (size_t) n && cache->edges == edges;
        if (! reuse)
        {
            cache->dropBands();
            keep = 2 * count * (size_t) n * sizeof (double) <= SynthesisCache::maxBandBytes;
            if (keep)
                cache->bands.assign (2 * count, std::vector<double> ((size_t) n));
            cache->sampleRate = sampleRate;
            cache->numSamples = (size_t) n;
            cache->edges = edges;
        }
    }
    std::vector<double*> kept (2 * count);
    for (size_t b = 0; b < kept.size() && (reuse || keep); ++b)
        kept[b] = cache->bands[b].data();

    double* sums[2] = { acc.get(), acc.get() + n };
    for (int ch = 0; ch < 2; ++ch)
    {
        double* const* channelKept = kept.data() + (size_t) ch * count;
        if (reuse)
            sumKeptBands (channelKept, decays.data(), count, (size_t) n, sums[ch]);
        else
            bands.sumNextChannel (sums[ch], keep ? channelKept : nullptr);
    }
    detail::shapeBandDecays (sums, 2, (size_t) n, edges, decays, sampleRate, space.decayHighPassOrder);

    for (int ch = 0; ch < 2; ++ch)
    {
        double* sum = sums[ch];
        for (int j = 0; j < std::min (fadeIn, n); ++j)
            sum[(size_t) j] *= (double) j / fadeIn;

        float* x = out.getWritePointer (ch);
        for (int j = lead; j < n; ++j)
            x[j] = (float) sum[(size_t) (j - lead)];
        for (int j = 0; j < fadeOut; ++j)
            x[n - 1 - j] *= (float) j / (float) fadeOut;

        double energy = 0.0;
        for (int j = 0; j < n; ++j)
            energy += (double) x[j] * (double) x[j];
        const auto unit = (float) (1.0 / (std::sqrt (energy) + 1e-20));
        for (int j = 0; j < n; ++j)
            x[j] *= unit;
    }

    if (keep)
        cache->bandsValid = true;

    const float level = 1.0f / std::sqrt (measureLevel (out, sampleRate, cache));
    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = out.getWritePointer (ch);
        for (int j = 0; j < n; ++j)
            x[j] *= level;
    }
    return out;
}

float measureLevel (const juce::AudioBuffer<float>& buffer, double sampleRate, SynthesisCache::Contents* cache)
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 1.0f;
    const int numSamples = buffer.getNumSamples();
    int order = 8;
    while (order < 21 && (1 << order) < numSamples)
        ++order;
    const int size = 1 << order;

    // The weights are the same for every channel: the -6 dB/octave reference as a power.
    SynthesisCache::Contents local;
    auto& kept = cache != nullptr ? *cache : local;
    if (kept.levelOrder != order || kept.levelRate != sampleRate)
    {
        const double highest = std::min (0.45 * sampleRate, 16000.0);
        kept.firstBin = 0;
        kept.weights.clear();
        for (int k = 1; k <= size / 2; ++k)
        {
            const double f = k * sampleRate / size;
            if (f < 60.0 || f > highest)
                continue;
            if (kept.weights.empty())
                kept.firstBin = k;
            kept.weights.push_back (std::pow (10.0, -0.6 * std::log2 (f / 1000.0)));
        }
        kept.levelOrder = order;
        kept.levelRate = sampleRate;
    }
    const auto& weights = kept.weights;
    const int firstBin = kept.firstBin;
    if (weights.empty())
        return 1.0f;

    const int used = std::min (numSamples, size);
    if (kept.fft == nullptr || kept.fft->getOrder() != order)
        kept.fft = std::make_unique<detail::LevelTransform> (order);
    auto& fft = *kept.fft;
    auto& spectrum = kept.spectrum;
    spectrum.resize ((size_t) (size + 2));

    // The magnitudes as the framework's frequency-only transform gives them, of the bins weighed.
    double power = 0.0, weightSum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + used, spectrum.begin());
        std::fill (spectrum.begin() + used, spectrum.end(), 0.0f);
        fft.perform (spectrum.data());
        // The magnitude in double precision rounded once to single: the C library's hypotf
        // exactly, for finite parts (squares of singles are exact in double), which its call
        // takes several times as long to give; anything else goes to the library.
        const float* bin = spectrum.data() + 2 * firstBin;
        for (size_t i = 0; i < weights.size(); ++i)
        {
            const float re = bin[2 * i], im = bin[2 * i + 1];
            auto magnitude = (float) std::sqrt ((double) re * (double) re + (double) im * (double) im);
            if (! std::isfinite (magnitude))
                magnitude = std::abs (std::complex<float> (re, im));
            const double m = magnitude;
            power += weights[i] * (m * m);
            weightSum += weights[i];
        }
    }
    // A power beyond single precision (from samples near the float limit) or not a number says
    // nothing usable: the measure is neutral then.
    const double result = std::max (power / weightSum, 1e-6);
    return weightSum > 0.0 && result <= std::numeric_limits<float>::max() ? (float) result : 1.0f;
}
} // namespace
} // namespace vesk
