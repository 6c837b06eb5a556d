#include "learning/AnalysisKernels.h"

#include <algorithm>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__)
    #include <sys/mman.h>
#endif

namespace vesk::detail
{
void* allocateLarge (size_t bytes)
{
    constexpr size_t large = (size_t) 1 << 20, hugePage = (size_t) 2 << 20;
    if (bytes < large)
    {
        if (void* p = std::malloc (std::max<size_t> (bytes, 1)))
            return p;
        throw std::bad_alloc();
    }
    const size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    void* p = std::aligned_alloc (hugePage, rounded);
    if (p == nullptr)
        throw std::bad_alloc();
   #if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise (p, rounded, MADV_HUGEPAGE); // only advice: small pages serve as well
   #endif
    return p;
}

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
void envelopeLanes (const double* x, size_t n, int windowSamples, Envelope* envelopes)
{
    using Ln = Lanes<L>;
    using V = typename Ln::Vector;
    const size_t window = (size_t) std::max (1, windowSamples);
    const size_t half = (window - 1) / 2, ahead = window - half;
    const V divisor = Ln::broadcast ((double) window), tiny = Ln::broadcast (1e-20);
    const size_t blocks = (n + envelopeBlock - 1) / envelopeBlock;
    double* power[L];
    for (int g = 0; g < L; ++g)
    {
        if (envelopes[g].power.size() < n)
            envelopes[g].power.resize (n);
        envelopes[g].blockMax.resize (blocks);
        power[g] = envelopes[g].power.data();
    }

    // Two running prefix sums, each built by the same additions as a stored prefix array:
    // pHi = P[min(j + ahead, n)] and pLo = P[max(j - half, 0)]. pHi moves while j + ahead < n,
    // pLo from j = half on; the loop runs in stretches in which neither condition changes.
    V pHi = Ln::broadcast (0.0), pLo = Ln::broadcast (0.0);
    for (size_t i = 0; i < std::min (ahead, n); ++i)
    {
        const V v = Ln::load (x + i * L);
        pHi += v * v;
    }
    const size_t hiMovesUntil = n > ahead ? n - ahead : 0;
    for (size_t b = 0; b < blocks; ++b)
    {
        V largest = Ln::broadcast (-std::numeric_limits<double>::infinity());
        const size_t last = std::min (n, (b + 1) * envelopeBlock);
        size_t j = b * envelopeBlock;
        while (j < last) // the stretches below advance j
        {
            const bool hiMoves = j < hiMovesUntil, loMoves = j >= half;
            size_t end = last;
            if (hiMoves)
                end = std::min (end, hiMovesUntil);
            if (! loMoves)
                end = std::min (end, half);
            const auto stretch = [&] (auto moveHi, auto moveLo)
            {
                for (; j < end; ++j)
                {
                    const V p = (pHi - pLo) / divisor + tiny;
                    for (int g = 0; g < L; ++g)
                        power[g][j] = Ln::get (p, g);
                    largest = p > largest ? p : largest;
                    if constexpr (decltype (moveHi)::value)
                    {
                        const V v = Ln::load (x + (j + ahead) * L);
                        pHi += v * v;
                    }
                    if constexpr (decltype (moveLo)::value)
                    {
                        const V v = Ln::load (x + (j - half) * L);
                        pLo += v * v;
                    }
                }
            };
            using Yes = std::true_type;
            using No = std::false_type;
            if (hiMoves && loMoves)
                stretch (Yes {}, Yes {});
            else if (hiMoves)
                stretch (Yes {}, No {});
            else if (loMoves)
                stretch (No {}, Yes {});
            else
                stretch (No {}, No {});
        }
        for (int g = 0; g < L; ++g)
            envelopes[g].blockMax[b] = Ln::get (largest, g);
    }
}

constexpr size_t boundsChunk = 2048;

/** Counts the values below lo and copies those from lo to hi into kept; returns their number.
    Counting alone runs first (it vectorises) and copying only where a chunk holds any; a chunk
    whose kept values all equal `repeated` (silence) is counted but not copied (*copied false). */
VESK_AVX2_CLONES
size_t countAndKeep (const double* values, size_t length, double lo, double hi, double repeated, size_t& below,
                     double* kept, bool* copied)
{
    size_t under = 0, inside = 0, same = 0;
    for (size_t i = 0; i < length; ++i)
    {
        under += values[i] < lo;
        inside += (values[i] >= lo) & (values[i] <= hi);
        same += values[i] == repeated;
    }
    below += under;
    *copied = false;
    if (inside == 0 || (same == inside && repeated >= lo && repeated <= hi))
        return inside;
    size_t count = 0;
    for (size_t i = 0; i < length; ++i)
    {
        kept[count] = values[i];
        count += (values[i] >= lo) & (values[i] <= hi);
    }
    *copied = true;
    return count;
}
} // namespace

void computeEnvelopes (const double* x, int lanes, size_t n, int windowSamples, Envelope* envelopes)
{
    if (lanes == 2)
        envelopeLanes<2> (x, n, windowSamples, envelopes);
    else
        envelopeLanes<1> (x, n, windowSamples, envelopes);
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

double percentileDb (const double* power, size_t n, double percent, Selection& selection)
{
    const double pos = percent / 100.0 * (double) (n - 1);
    const size_t k = (size_t) std::floor (pos);
    const size_t k1 = std::min (k + 1, n - 1);

    // Bounds that hold the k-th and (k+1)-th smallest powers, from a sample of the values: the
    // sample's order statistics a few standard deviations to either side.
    auto& sample = selection.values;
    const size_t step = std::max<size_t> (1, n / 16384);
    sample.clear();
    for (size_t j = step / 2; j < n; j += step)
        sample.push_back (power[j]);
    const double share = (double) k / (double) n, rank = share * (double) sample.size();
    const double spread = 5.0 * std::sqrt ((double) sample.size() * share * (1.0 - share)) + 8.0;
    const auto lowRank = (size_t) std::max (0.0, rank - spread);
    const auto highRank = (size_t) std::max (0.0, std::min ((double) sample.size() - 1.0, rank + spread));
    std::nth_element (sample.begin(), sample.begin() + (std::ptrdiff_t) lowRank, sample.end());
    double lo = sample[lowRank] * (1.0 - 2.0 * nearMargin);
    std::nth_element (sample.begin() + (std::ptrdiff_t) lowRank, sample.begin() + (std::ptrdiff_t) highRank, sample.end());
    double hi = sample[highRank] * (1.0 + 2.0 * nearMargin);

    // Every value between the bounds, as runs of equal values (silence gives one long run);
    // the bounds are widened until both order statistics and their margins lie between them.
    auto& runs = selection.runs;
    for (int attempt = 0;; ++attempt)
    {
        if (attempt == 1)
            lo *= 1.0 - 16.0 * nearMargin, hi *= 1.0 + 16.0 * nearMargin;
        else if (attempt > 1)
            lo = 0.0, hi = std::numeric_limits<double>::infinity();

        runs.clear();
        size_t below = 0, inside = 0, runLength = 0;
        double runValue = 0.0;
        double kept[boundsChunk];
        for (size_t first = 0; first < n; first += boundsChunk)
        {
            const size_t length = std::min (n - first, boundsChunk);
            bool copied = false;
            const size_t count = countAndKeep (power + first, length, lo, hi, runValue, below, kept, &copied);
            inside += count;
            if (! copied)
            {
                runLength += count; // none, or all equal to the run going on
                continue;
            }
            for (size_t i = 0; i < count; ++i)
            {
                if (kept[i] != runValue)
                {
                    if (runLength > 0)
                        runs.emplace_back (runValue, runLength);
                    runValue = kept[i], runLength = 0;
                }
                ++runLength;
            }
        }
        if (runLength > 0)
            runs.emplace_back (runValue, runLength);
        if (k < below || k1 >= below + inside)
            continue;

        // The k-th and (k+1)-th smallest: counted along the sorted runs when there are few,
        // selected among the values otherwise.
        double powerK = 0.0, powerK1 = 0.0;
        if (runs.size() <= 4096)
        {
            std::sort (runs.begin(), runs.end());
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
        else
        {
            auto& values = selection.values;
            values.clear();
            for (const auto& [value, count] : runs)
                values.insert (values.end(), count, value);
            const auto localK = (std::ptrdiff_t) (k - below);
            std::nth_element (values.begin(), values.begin() + localK, values.end());
            powerK = values[(size_t) localK];
            powerK1 = k1 == k ? powerK : *std::min_element (values.begin() + localK + 1, values.end());
        }
        const double nearLo = powerK * (1.0 - nearMargin), nearHi = powerK1 * (1.0 + nearMargin);
        if (nearLo < lo || nearHi > hi)
            continue;

        // Levels of every power within the margin of either; powers below that range have lower
        // levels than both order statistics, powers above it higher ones.
        size_t countBelow = below;
        std::vector<std::pair<double, size_t>> levels;
        for (const auto& [value, count] : runs)
        {
            if (value < nearLo)
                countBelow += count;
            else if (value <= nearHi)
                levels.emplace_back (powerToDb (value), count);
        }
        std::sort (levels.begin(), levels.end());

        double levelK = levels.front().first, levelK1 = levelK;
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
        return levelK + (levelK1 - levelK) * (pos - (double) k);
    }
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
