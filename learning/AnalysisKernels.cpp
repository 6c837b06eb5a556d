#include "learning/AnalysisKernels.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vesk::detail
{
namespace
{
/** dB of a power, remembering the last one: runs of equal powers (silence) convert once. */
struct DbCache
{
    double lastPower = -1.0, lastDb = 0.0;

    double operator() (double power)
    {
        if (power != lastPower)
        {
            lastPower = power;
            lastDb = powerToDb (power);
        }
        return lastDb;
    }
};

template <int L>
void envelopeLanes (const double* x, size_t n, int windowSamples, bool withHistogram, Envelope* envelopes)
{
    using Ln = Lanes<L>;
    using V = typename Ln::Vector;
    const size_t window = (size_t) std::max (1, windowSamples);
    const size_t half = (window - 1) / 2, ahead = window - half;
    const V divisor = Ln::broadcast ((double) window), tiny = Ln::broadcast (1e-20);
    const size_t blocks = (n + envelopeBlock - 1) / envelopeBlock;
    uint32_t* histogram[L];
    uint32_t runBucket[L], runLength[L]; // counts of a bucket repeated sample after sample
    for (int g = 0; g < L; ++g)
    {
        if (envelopes[g].power.size() < n)
            envelopes[g].power.resize (n);
        envelopes[g].blockMax.resize (blocks);
        envelopes[g].histogram.assign (withHistogram ? bucketCount : 0, 0);
        histogram[g] = envelopes[g].histogram.data();
        runBucket[g] = 0, runLength[g] = 0;
    }

    // Two running prefix sums, each built by the same additions as a stored prefix array:
    // pHi = P[min(j + ahead, n)] and pLo = P[max(j - half, 0)].
    V pHi = Ln::broadcast (0.0), pLo = Ln::broadcast (0.0);
    for (size_t i = 0; i < std::min (ahead, n); ++i)
    {
        const V v = Ln::load (x + i * L);
        pHi += v * v;
    }
    for (size_t b = 0; b < blocks; ++b)
    {
        double largest[L];
        for (int g = 0; g < L; ++g)
            largest[g] = -std::numeric_limits<double>::infinity();
        for (size_t j = b * envelopeBlock, end = std::min (n, j + envelopeBlock); j < end; ++j)
        {
            const V power = (pHi - pLo) / divisor + tiny;
            for (int g = 0; g < L; ++g)
            {
                const double p = Ln::get (power, g);
                envelopes[g].power[j] = p;
                largest[g] = p > largest[g] ? p : largest[g];
                if (withHistogram)
                {
                    const auto bucket = bucketOf (p);
                    if (bucket != runBucket[g])
                    {
                        histogram[g][runBucket[g]] += runLength[g];
                        runBucket[g] = bucket, runLength[g] = 0;
                    }
                    ++runLength[g];
                }
            }
            if (j + ahead < n)
            {
                const V v = Ln::load (x + (j + ahead) * L);
                pHi += v * v;
            }
            if (j >= half)
            {
                const V v = Ln::load (x + (j - half) * L);
                pLo += v * v;
            }
        }
        for (int g = 0; g < L; ++g)
            envelopes[g].blockMax[b] = largest[g];
    }
    if (withHistogram)
        for (int g = 0; g < L; ++g)
            histogram[g][runBucket[g]] += runLength[g];
}
} // namespace

void computeEnvelopes (const double* x, int lanes, size_t n, int windowSamples, bool withHistogram, Envelope* envelopes)
{
    if (lanes == 2)
        envelopeLanes<2> (x, n, windowSamples, withHistogram, envelopes);
    else
        envelopeLanes<1> (x, n, windowSamples, withHistogram, envelopes);
}

size_t firstMaxDb (const Envelope& envelope, size_t n)
{
    if (n == 0)
        return 0;
    const double* power = envelope.power.data();
    const double largest = *std::max_element (envelope.blockMax.begin(), envelope.blockMax.end());

    // Only powers within the margin of the largest can reach its level.
    const double candidate = largest * (1.0 - nearMargin);
    double best = -std::numeric_limits<double>::infinity();
    size_t bestIndex = 0;
    DbCache toDb;
    for (size_t b = 0; b < envelope.blockMax.size(); ++b)
    {
        if (envelope.blockMax[b] < candidate)
            continue;
        for (size_t j = b * envelopeBlock, end = std::min (n, j + envelopeBlock); j < end; ++j)
        {
            if (power[j] >= candidate)
            {
                const double level = toDb (power[j]);
                if (level > best)
                {
                    best = level;
                    bestIndex = j;
                }
            }
        }
    }
    return bestIndex;
}

void keepTailInHistogram (Envelope& envelope, size_t from, size_t n)
{
    auto& histogram = envelope.histogram;
    const double* power = envelope.power.data();
    if (from <= n - from)
    {
        for (size_t j = 0; j < from; ++j)
            --histogram[bucketOf (power[j])];
    }
    else
    {
        histogram.assign (bucketCount, 0);
        for (size_t j = from; j < n; ++j)
            ++histogram[bucketOf (power[j])];
    }
}

double percentileDb (const double* power, size_t n, const std::vector<uint32_t>& histogram, double percent,
                     Selection& selection)
{
    const double pos = percent / 100.0 * (double) (n - 1);
    const size_t k = (size_t) std::floor (pos);
    const size_t k1 = std::min (k + 1, n - 1);

    // Level 1: the buckets holding the k-th and (k+1)-th smallest powers.
    uint64_t bucketK = 0, bucketK1 = 0;
    size_t belowBucketK = 0;
    for (size_t b = 0, cumulative = 0, foundK = 0; b < bucketCount; ++b)
    {
        const size_t next = cumulative + histogram[b];
        if (! foundK && k < next)
            bucketK = b, belowBucketK = cumulative, foundK = 1;
        if (k1 < next)
        {
            bucketK1 = b;
            break;
        }
        cumulative = next;
    }

    // Level 2: the next 16 bits within those buckets (the buckets between them are empty).
    auto& fine = selection.fine;
    fine.assign (2 * bucketCount, 0);
    for (size_t j = 0; j < n;)
    {
        const double value = power[j];
        size_t end = j + 1;
        while (end < n && power[end] == value) // runs of equal powers (silence) count at once
            ++end;
        const uint64_t bits = bitsOf (value);
        const uint64_t bucket = bits >> 48;
        if (bucket == bucketK)
            fine[(bits >> 32) & 0xffff] += (uint32_t) (end - j);
        else if (bucket == bucketK1)
            fine[bucketCount + ((bits >> 32) & 0xffff)] += (uint32_t) (end - j);
        j = end;
    }
    uint64_t prefixK = 0, prefixK1 = 0; // top 32 bits
    {
        size_t cumulative = belowBucketK;
        bool foundK = false, foundK1 = false;
        for (int part = 0; part < (bucketK1 == bucketK ? 1 : 2) && ! foundK1; ++part)
        {
            const uint64_t bucket = part == 0 ? bucketK : bucketK1;
            for (size_t s = 0; s < bucketCount; ++s)
            {
                const size_t next = cumulative + fine[(size_t) part * bucketCount + s];
                if (! foundK && k < next)
                    prefixK = (bucket << 16) | s, foundK = true;
                if (k1 < next)
                {
                    prefixK1 = (bucket << 16) | s, foundK1 = true;
                    break;
                }
                cumulative = next;
            }
        }
    }

    // Level 3: the values whose top 32 bits lie within one step of either prefix (a relative
    // 1e-6, far more than the margin), gathered as runs of equal values.
    const uint64_t low = prefixK > 0 ? prefixK - 1 : 0, high = prefixK1 + 1;
    auto& runs = selection.runs;
    runs.clear();
    size_t below = 0;
    for (size_t j = 0; j < n;)
    {
        const double value = power[j];
        size_t end = j + 1;
        while (end < n && power[end] == value)
            ++end;
        const uint64_t prefix = bitsOf (value) >> 32;
        if (prefix < low)
            below += end - j;
        else if (prefix <= high)
            runs.emplace_back (value, end - j);
        j = end;
    }
    std::sort (runs.begin(), runs.end());

    double powerK = 0.0, powerK1 = 0.0;
    {
        size_t cumulative = below;
        bool foundK = false;
        for (const auto& [value, count] : runs)
        {
            cumulative += count;
            if (! foundK && k < cumulative)
                powerK = value, foundK = true;
            if (k1 < cumulative)
            {
                powerK1 = value;
                break;
            }
        }
    }

    // Levels of every power within the margin of either; powers below that range have lower
    // levels than both order statistics, powers above it higher ones.
    const double lo = powerK * (1.0 - nearMargin), hi = powerK1 * (1.0 + nearMargin);
    size_t countBelow = below;
    std::vector<std::pair<double, size_t>> levels;
    for (const auto& [value, count] : runs)
    {
        if (value < lo)
            countBelow += count;
        else if (value <= hi)
            levels.emplace_back (powerToDb (value), count);
    }
    std::sort (levels.begin(), levels.end());

    double levelK = levels.front().first, levelK1 = levelK;
    {
        size_t cumulative = countBelow;
        bool foundK = false;
        for (const auto& [level, count] : levels)
        {
            cumulative += count;
            if (! foundK && k < cumulative)
                levelK = level, foundK = true;
            if (k1 < cumulative)
            {
                levelK1 = level;
                break;
            }
        }
    }
    return levelK + (levelK1 - levelK) * (pos - (double) k);
}

size_t firstAtOrBelowDb (const double* power, size_t n, double thresholdDb)
{
    const double thresholdPower = std::pow (10.0, thresholdDb / 10.0);
    const double surelyBelow = thresholdPower * (1.0 - nearMargin);
    const double surelyAbove = thresholdPower * (1.0 + nearMargin);
    for (size_t j = 0; j < n; ++j)
    {
        const double p = power[j];
        if (p < surelyBelow || (p <= surelyAbove && powerToDb (p) <= thresholdDb))
            return j;
    }
    return n;
}
} // namespace vesk::detail
