#include "learning/NormalStream.h"
#include "learning/KernelTargets.h"

#include <cmath>
#include <cstring>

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
} // namespace vesk
