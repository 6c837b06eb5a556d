#include "learning/BandSum.h"
#include "learning/ImpulseSynthesis.h"
#include "learning/KernelTargets.h"
#include "learning/SpaceAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk
{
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
} // namespace

namespace detail
{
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

struct BandSum::Plans
{
    std::vector<BandPlan> bands;
};

BandSum::BandSum (const VeskAnalysis& space, double sampleRate, float intensity, float size, float damping, size_t numSamples)
    : plans (std::make_unique<Plans>()), count (numSamples), noise (0)
{
    // The bands that sound, in order; the others draw no noise. Bands not measured play what the
    // measured ones around them say.
    const auto t60s = playedBandDecays (space);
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
        const float t = scaledBandDecay (t60s[b], centre, intensity, size, damping);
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
} // namespace vesk
