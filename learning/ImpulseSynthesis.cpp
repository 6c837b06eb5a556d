#include "learning/ImpulseSynthesis.h"
#include "learning/SpaceAnalysis.h"
#include "learning/ToneVoicing.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// The kernels below are compiled several times where the platform can choose at load time: for
// AVX-512, AVX2 and the baseline. All perform the same IEEE operations element by element
// (products are never fused into multiply-adds), so they give identical results; the wider ones
// only do more at once.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && defined(__linux__)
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

    ready.resize (2 * (wordsPerBlock / 4));
    v1.resize (wordsPerBlock / 4);
    v2.resize (wordsPerBlock / 4);
    s.resize (wordsPerBlock / 4);
}

void NormalStream::refill()
{
    for (int t = 0; t < twistsPerBlock; ++t)
        twistAndTemper (state, words + t * stateSize);

    // Candidate pairs from four words each, then the kept ones packed.
    constexpr int candidates = wordsPerBlock / 4;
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

    normalValues (v1.data(), v2.data(), s.data(), kept, ready.data());
    readyPos = 0;
    readyEnd = 2 * kept;
}

double NormalStream::next()
{
    while (readyPos == readyEnd)
        refill();
    return ready[readyPos++];
}

void NormalStream::fill (double* out, size_t count, size_t stride)
{
    while (count > 0)
    {
        while (readyPos == readyEnd)
            refill();
        const size_t n = std::min (count, readyEnd - readyPos);
        const double* from = ready.data() + readyPos;
        for (size_t i = 0; i < n; ++i)
            out[i * stride] = from[i];
        out += n * stride;
        readyPos += n;
        count -= n;
    }
}

//==============================================================================
// LevelFft

namespace
{
struct Factor
{
    int radix, length;
};

/** The factor plan of the framework's fallback FFT, down to the first factor of length 1. */
std::vector<Factor> frameworkFactors (int size)
{
    std::vector<Factor> factors;
    const auto root = (int) std::sqrt ((double) size);
    int divisor = 4, n = size;
    while (n > 1)
    {
        while ((n % divisor) != 0)
        {
            if (divisor == 2)
                divisor = 3;
            else if (divisor == 4)
                divisor = 2;
            else
                divisor += 2;
            if (divisor > root)
                divisor = n;
        }
        n /= divisor;
        factors.push_back ({ divisor, n });
    }
    return factors;
}

/** The framework's forward twiddle table, value for value: its first quarter computed, the rest
    derived from it as the framework derives them. */
class FrameworkTwiddles
{
public:
    explicit FrameworkTwiddles (int fftSize) : size (fftSize), quarter ((size_t) fftSize / 4)
    {
        const double factor = -2.0 * juce::MathConstants<double>::pi / (double) size;
        for (int i = 0; i < size / 4; ++i)
        {
            const double phase = i * factor;
            quarter[(size_t) i] = { (float) std::cos (phase), (float) std::sin (phase) };
        }
    }

    std::complex<float> operator[] (int index) const
    {
        if (index < size / 4)
            return quarter[(size_t) index];
        if (index < size / 2)
        {
            const auto other = quarter[(size_t) (index - size / 4)];
            return { other.imag(), -other.real() };
        }
        if (index == size / 2)
            return std::conj (std::complex<float> (-1.0f, 0.0f));
        return std::conj ((*this)[size - index]);
    }

private:
    int size;
    std::vector<std::complex<float>> quarter;
};

typedef float FloatLanes4 __attribute__ ((vector_size (16)));
typedef float FloatLanes8 __attribute__ ((vector_size (32)));

/** The framework's forward radix-4 butterfly at index i of a block, on single values (T = float)
    or on lanes of neighbouring indices. Products (a + ib)(c + id) are (ac - bd) + i(ad + bc),
    the compiler's complex product for finite values. */
template <typename T>
inline __attribute__ ((always_inline)) void radix4At (float* r0, float* i0, int m, const float* wr, const float* wi, int i)
{
    const auto load = [] (T& v, const float* p) { std::memcpy (&v, p, sizeof v); };
    const auto store = [] (float* p, const T& v) { std::memcpy (p, &v, sizeof v); };
    float* r1 = r0 + m;
    float* i1 = i0 + m;
    float* r2 = r1 + m;
    float* i2 = i1 + m;
    float* r3 = r2 + m;
    float* i3 = i2 + m;
    T w1r, w1i, w2r, w2i, w3r, w3i, x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
    load (w1r, wr + i), load (w1i, wi + i);
    load (w2r, wr + m + i), load (w2i, wi + m + i);
    load (w3r, wr + 2 * m + i), load (w3i, wi + 2 * m + i);
    load (x0r, r0 + i), load (x0i, i0 + i);
    load (x1r, r1 + i), load (x1i, i1 + i);
    load (x2r, r2 + i), load (x2i, i2 + i);
    load (x3r, r3 + i), load (x3i, i3 + i);
    const T s0r = x1r * w1r - x1i * w1i, s0i = x1r * w1i + x1i * w1r;
    const T s1r = x2r * w2r - x2i * w2i, s1i = x2r * w2i + x2i * w2r;
    const T s2r = x3r * w3r - x3i * w3i, s2i = x3r * w3i + x3i * w3r;
    const T s3r = s0r + s2r, s3i = s0i + s2i;
    const T s4r = s0r - s2r, s4i = s0i - s2i;
    const T s5r = x0r - s1r, s5i = x0i - s1i;
    const T t0r = x0r + s1r, t0i = x0i + s1i;
    store (r2 + i, t0r - s3r);
    store (i2 + i, t0i - s3i);
    store (r0 + i, t0r + s3r);
    store (i0 + i, t0i + s3i);
    store (r1 + i, s5r + s4i);
    store (i1 + i, s5i - s4r);
    store (r3 + i, s5r - s4i);
    store (i3 + i, s5i + s4r);
}

VESK_VECTOR_CLONES void radix4Pass (float* re, float* im, int size, int m, const float* wr, const float* wi)
{
    for (int base = 0; base < size; base += 4 * m)
    {
        if (m % 8 == 0)
            for (int i = 0; i < m; i += 8)
                radix4At<FloatLanes8> (re + base, im + base, m, wr, wi, i);
        else if (m == 4)
            radix4At<FloatLanes4> (re + base, im + base, m, wr, wi, 0);
        else
            for (int i = 0; i < m; ++i)
                radix4At<float> (re + base, im + base, m, wr, wi, i);
    }
}

VESK_VECTOR_CLONES void radix2Pass (float* re, float* im, int size, int m, const float* wr, const float* wi)
{
    for (int base = 0; base < size; base += 2 * m)
    {
        float* r0 = re + base;
        float* i0 = im + base;
        float* r1 = r0 + m;
        float* i1 = i0 + m;
        for (int i = 0; i < m; ++i)
        {
            const float sr = r1[i] * wr[i] - i1[i] * wi[i], si = r1[i] * wi[i] + i1[i] * wr[i];
            r1[i] = r0[i] - sr;
            i1[i] = i0[i] - si;
            r0[i] += sr;
            i0[i] += si;
        }
    }
}

/** |a + ib| as the C library computes it for finite values (hypotf in glibc 2.35 and later):
    both squares are exact in double, so the sum and the square root are rounded once each. */
inline float magnitudeOf (float a, float b)
{
    return (float) std::sqrt ((double) a * (double) a + (double) b * (double) b);
}

VESK_VECTOR_CLONES void magnitudesOf (const float* re, const float* im, int count, float* out)
{
    int k = 0;
#if defined(__SSE2__)
    const auto half = [] (__m128 a, __m128 b)
    {
        const __m128d x = _mm_cvtps_pd (a), y = _mm_cvtps_pd (b);
        return _mm_cvtpd_ps (_mm_sqrt_pd (_mm_add_pd (_mm_mul_pd (x, x), _mm_mul_pd (y, y))));
    };
    for (; k + 4 <= count; k += 4)
    {
        const __m128 a = _mm_loadu_ps (re + k), b = _mm_loadu_ps (im + k);
        const __m128 low = half (a, b), high = half (_mm_movehl_ps (a, a), _mm_movehl_ps (b, b));
        _mm_storeu_ps (out + k, _mm_movelh_ps (low, high));
    }
#endif
    for (; k < count; ++k)
        out[k] = magnitudeOf (re[k], im[k]);
    // Values that are not finite take the library's rules.
    for (k = 0; k < count; ++k)
        if (! std::isfinite (re[k]) || ! std::isfinite (im[k]))
            out[k] = std::abs (std::complex<float> (re[k], im[k]));
}
} // namespace

LevelFft::LevelFft (int fftOrder)
    : order (std::clamp (fftOrder, 8, 21)), size (1 << order)
{
    const auto factors = frameworkFactors (size);
    const FrameworkTwiddles twiddles (size);

    // Leaf position p = sum of d_l length_l reads input index sum of d_l stride_l. Radices and
    // lengths are powers of two here, so the digits are bit fields, and the sum splits at a digit
    // boundary into two small tables.
    struct Digit
    {
        int shift, mask, strideShift;
    };
    std::vector<Digit> digits;
    int strideShift = 0;
    for (const auto& f : factors)
    {
        digits.push_back ({ juce::findHighestSetBit ((juce::uint32) f.length), f.radix - 1, strideShift });
        strideShift += juce::findHighestSetBit ((juce::uint32) f.radix);
    }
    lowBits = 0;
    for (const auto& d : digits)
        if (d.shift <= order / 2)
            lowBits = std::max (lowBits, d.shift);
    const auto indexOf = [&] (int p)
    {
        std::uint32_t index = 0;
        for (const auto& d : digits)
            index += (std::uint32_t) (((p >> d.shift) & d.mask) << d.strideShift);
        return index;
    };
    for (int low = 0; low < (1 << lowBits); ++low)
        lowIndex.push_back (indexOf (low));
    for (int high = 0; high < (size >> lowBits); ++high)
        highIndex.push_back (indexOf (high << lowBits));

    for (size_t l = factors.size(); l-- > 0;)
    {
        Stage stage { factors[l].radix, factors[l].length, 1 << digits[l].strideShift, {}, {} };
        stage.twiddleRe.reserve ((size_t) ((stage.radix - 1) * stage.length));
        stage.twiddleIm.reserve ((size_t) ((stage.radix - 1) * stage.length));
        for (int q = 1; q < stage.radix; ++q)
            for (int i = 0; i < stage.length; ++i)
            {
                const auto w = twiddles[q * i * stage.stride];
                stage.twiddleRe.push_back (w.real());
                stage.twiddleIm.push_back (w.imag());
            }
        stages.push_back (std::move (stage));
    }
    re.resize ((size_t) size);
    im.resize ((size_t) size);
}

void LevelFft::magnitudes (const float* input, int numInput, float* magnitudes)
{
    numInput = std::clamp (numInput, 0, size);
    const int lowMask = (1 << lowBits) - 1;
    for (int p = 0; p < size; ++p)
    {
        const auto from = highIndex[(size_t) (p >> lowBits)] + lowIndex[(size_t) (p & lowMask)];
        re[(size_t) p] = from < (std::uint32_t) numInput ? input[from] : 0.0f;
    }
    std::fill (im.begin(), im.end(), 0.0f);

    for (const auto& stage : stages)
    {
        if (stage.radix == 4)
            radix4Pass (re.data(), im.data(), size, stage.length, stage.twiddleRe.data(), stage.twiddleIm.data());
        else
            radix2Pass (re.data(), im.data(), size, stage.length, stage.twiddleRe.data(), stage.twiddleIm.data());
    }

    magnitudesOf (re.data(), im.data(), size / 2 + 1, magnitudes);
}

bool LevelFft::matchesFramework()
{
    static const bool matches = []
    {
        // The magnitude formula against the library's, over the whole range of exponents.
        juce::Random pairs (0x4d4147);
        for (int i = 0; i < 4096; ++i)
        {
            const float a = (pairs.nextFloat() - 0.5f) * std::ldexp (1.0f, pairs.nextInt (200) - 100);
            const float b = (pairs.nextFloat() - 0.5f) * std::ldexp (1.0f, pairs.nextInt (200) - 100);
            if (magnitudeOf (a, b) != std::abs (std::complex<float> (a, b)))
                return false;
        }

        // One order of each factor plan: all radix 4, and radix 4 down to a radix-2 pass.
        for (int testOrder : { 9, 10 })
        {
            const int n = 1 << testOrder;
            std::vector<float> input ((size_t) n);
            juce::Random random (0x4c564c);
            for (auto& x : input)
                x = random.nextFloat() * 2.0f - 1.0f;
            std::vector<float> framework ((size_t) (2 * n), 0.0f);
            std::copy (input.begin(), input.end(), framework.begin());
            juce::dsp::FFT (testOrder).performFrequencyOnlyForwardTransform (framework.data(), true);

            std::vector<float> ours ((size_t) (n / 2 + 1));
            LevelFft (testOrder).magnitudes (input.data(), n, ours.data());
            if (std::memcmp (ours.data(), framework.data(), ours.size() * sizeof (float)) != 0)
                return false;
        }
        return true;
    }();
    return matches;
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
};

/** Rows (one lane's four successive samples each) to columns (one sample of the four lanes
    each), or back: the transpose of a 4 x 4 block. */
inline __attribute__ ((always_inline)) void transpose (DoubleLanes4& a, DoubleLanes4& b, DoubleLanes4& c, DoubleLanes4& d)
{
    const DoubleLanes4 t0 = __builtin_shuffle (a, b, IndexLanes4 { 0, 4, 2, 6 });
    const DoubleLanes4 t1 = __builtin_shuffle (a, b, IndexLanes4 { 1, 5, 3, 7 });
    const DoubleLanes4 t2 = __builtin_shuffle (c, d, IndexLanes4 { 0, 4, 2, 6 });
    const DoubleLanes4 t3 = __builtin_shuffle (c, d, IndexLanes4 { 1, 5, 3, 7 });
    a = __builtin_shuffle (t0, t2, IndexLanes4 { 0, 1, 4, 5 });
    b = __builtin_shuffle (t1, t3, IndexLanes4 { 0, 1, 4, 5 });
    c = __builtin_shuffle (t0, t2, IndexLanes4 { 2, 3, 6, 7 });
    d = __builtin_shuffle (t1, t3, IndexLanes4 { 2, 3, 6, 7 });
}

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
inline __attribute__ ((always_inline)) void addBands (const BandPlan* bands, double* store, double* acc, size_t n)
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

    // Once every lane's decay has reached exact zero the rest adds nothing (x + 0 = x, and the
    // accumulator never holds -0), so the pass may stop there.
    constexpr size_t chunk = 1024;
    for (size_t start = 0; start < n; start += chunk)
    {
        bool silent = true;
        for (int set = 0; set < sets; ++set)
            for (int l = 0; l < 4; ++l)
                silent = silent && gain[set][l] == 0.0;
        if (silent)
            break;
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
                double a = acc[j + (size_t) t];
                addSample (column, a);
                acc[j + (size_t) t] = a;
            }
        }
        for (; j < end; ++j)
        {
            V column[sets];
            for (int set = 0; set < sets; ++set)
                gatherSample (store, n, set, j, column[set]);
            addSample (column, acc[j]);
        }
    }
}

VESK_VECTOR_CLONES void addEightBands (const BandPlan* bands, double* store, double* acc, size_t n)
{
    addBands<2> (bands, store, acc, n);
}

VESK_VECTOR_CLONES void addFourBands (const BandPlan* bands, double* store, double* acc, size_t n)
{
    addBands<1> (bands, store, acc, n);
}

bool isUsableRate (double sampleRate)
{
    return sampleRate >= lowestDesignRate && sampleRate <= highestDesignRate; // false for NaN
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
        plans->bands.push_back (plan);
    }

    // Bands run side by side in eights where the store holds eight, else in fours.
    lanes = maxLanes;
    while (lanes > 4 && lanes * count * sizeof (double) > laneStoreBytes)
        lanes /= 2;
    store.resize (std::max ((size_t) 4, std::min (lanes, plans->bands.size())) * count);
}

BandSum::~BandSum() = default;

void BandSum::sumNextChannel (double* acc)
{
    std::fill (acc, acc + count, 0.0);
    const auto& all = plans->bands;
    for (size_t first = 0; first < all.size();)
    {
        // The last four may hold silent partners (no noise, no decay) that add +0.
        const size_t rest = all.size() - first;
        const size_t group = lanes == 8 && rest >= 8 ? 8 : std::min (rest, (size_t) 4);
        const size_t width = group > 4 ? 8 : 4;
        BandPlan groupPlans[maxLanes];
        std::copy (all.begin() + (long) first, all.begin() + (long) (first + group), groupPlans);
        for (size_t l = 0; l < group; ++l)
            noise.fill (store.data() + l * count, count);
        std::fill (store.begin() + (long) (group * count), store.begin() + (long) (width * count), 0.0);
        if (width == 8)
            addEightBands (groupPlans, store.data(), acc, count);
        else
            addFourBands (groupPlans, store.data(), acc, count);
        first += group;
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

juce::AudioBuffer<float>& synthesizeImpulse (juce::AudioBuffer<float>& out, const VeskAnalysis& space, double sampleRate,
                                             float seconds, float intensity, float size, float damping)
{
    if (! isUsableRate (sampleRate))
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
    std::vector<double> acc ((size_t) n);
    const int fadeIn = (int) (0.003 * sampleRate);
    const int lead = std::min ((int) (0.01 * sampleRate), n);
    const int fadeOut = std::min ((int) (0.05 * sampleRate), n);

    for (int ch = 0; ch < 2; ++ch)
    {
        bands.sumNextChannel (acc.data());
        for (int j = 0; j < std::min (fadeIn, n); ++j)
            acc[(size_t) j] *= (double) j / fadeIn;

        float* x = out.getWritePointer (ch);
        for (int j = lead; j < n; ++j)
            x[j] = (float) acc[(size_t) (j - lead)];
        for (int j = 0; j < fadeOut; ++j)
            x[n - 1 - j] *= (float) j / (float) fadeOut;

        double energy = 0.0;
        for (int j = 0; j < n; ++j)
            energy += (double) x[j] * (double) x[j];
        const auto unit = (float) (1.0 / (std::sqrt (energy) + 1e-20));
        for (int j = 0; j < n; ++j)
            x[j] *= unit;
    }

    const float level = 1.0f / std::sqrt (weightedSpectralPower (out, sampleRate));
    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = out.getWritePointer (ch);
        for (int j = 0; j < n; ++j)
            x[j] *= level;
    }
    return out;
}

float weightedSpectralPower (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 1.0f;
    const int numSamples = buffer.getNumSamples();
    int order = 8;
    while (order < 21 && (1 << order) < numSamples)
        ++order;
    const int size = 1 << order;

    // The weights are the same for every channel: the -6 dB/octave reference as a power.
    const double highest = std::min (0.45 * sampleRate, 16000.0);
    int firstBin = 0;
    std::vector<double> weights;
    for (int k = 1; k <= size / 2; ++k)
    {
        const double f = k * sampleRate / size;
        if (f < 60.0 || f > highest)
            continue;
        if (weights.empty())
            firstBin = k;
        weights.push_back (std::pow (10.0, -0.6 * std::log2 (f / 1000.0)));
    }
    if (weights.empty())
        return 1.0f;

    const int used = std::min (numSamples, size);
    std::unique_ptr<detail::LevelFft> levelFft;
    std::unique_ptr<juce::dsp::FFT> frameworkFft;
    if (detail::LevelFft::matchesFramework())
        levelFft = std::make_unique<detail::LevelFft> (order);
    else
        frameworkFft = std::make_unique<juce::dsp::FFT> (order);
    std::vector<float> magnitudes ((size_t) (levelFft != nullptr ? size / 2 + 1 : 2 * size));

    double power = 0.0, weightSum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        if (levelFft != nullptr)
        {
            levelFft->magnitudes (buffer.getReadPointer (ch), used, magnitudes.data());
        }
        else
        {
            std::fill (magnitudes.begin(), magnitudes.end(), 0.0f);
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + used, magnitudes.begin());
            frameworkFft->performFrequencyOnlyForwardTransform (magnitudes.data(), true);
        }
        for (size_t i = 0; i < weights.size(); ++i)
        {
            const double m = magnitudes[(size_t) firstBin + i];
            power += weights[i] * (m * m);
            weightSum += weights[i];
        }
    }
    // A power beyond single precision (from samples near the float limit) or not a number says
    // nothing usable: the measure is neutral then.
    const double result = std::max (power / weightSum, 1e-6);
    return weightSum > 0.0 && result <= std::numeric_limits<float>::max() ? (float) result : 1.0f;
}
} // namespace vesk
