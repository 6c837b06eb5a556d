#include "learning/ImpulseSynthesis.h"
#include "learning/BandSum.h"
#include "learning/KernelTargets.h"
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

namespace vesk
{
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
                      const std::vector<double>& decays, double sampleRate, int highPassOrder,
                      const std::vector<double>& levels)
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
        const double level = levels.size() == numBands ? levels[b] : 1.0;
        for (int k = 0; k < bins; ++k)
            initial[(size_t) k] += level * (weight[b * (size_t) bins + (size_t) k] /= std::max (sum, 1e-12));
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
/** Power of the voicing's equaliser averaged over lo .. hi (log-spaced points). */
double eqPowerOver (const ToneDesign& tone, double lo, double hi, double sampleRate)
{
    double sum = 0.0;
    constexpr int points = 8;
    for (int i = 0; i < points; ++i)
    {
        const double f = std::min (lo * std::pow (hi / lo, (i + 0.5) / points), 0.45 * sampleRate);
        const auto z1 = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f / sampleRate);
        const auto z2 = z1 * z1;
        double p = 1.0;
        for (int k = 0; k < tone.eqCount; ++k)
        {
            const auto& c = tone.eqSections[(size_t) k];
            p *= std::norm ((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
        }
        sum += p;
    }
    return sum / points;
}

} // namespace

namespace detail
{
std::vector<double> bandLevelsThroughVoicing (const VeskAnalysis& space, const std::vector<std::pair<double, double>>& edges,
                                              double sampleRate, float intensity, float size)
{
    const size_t numBands = std::min (space.bandT60s.size(), space.bandCentersHz.size());
    if (edges.empty() || numBands == 0 || space.toneCurveDb.size() != space.toneFreqsHz.size())
        return {};
    const auto t60s = playedBandDecays (space);
    std::vector<double> logCentre (numBands), logT60 (numBands);
    for (size_t b = 0; b < numBands; ++b)
    {
        if (! (space.bandCentersHz[b] > 0.0f) || ! std::isfinite (t60s[b]) || (b > 0 && ! (space.bandCentersHz[b] > space.bandCentersHz[b - 1])))
            return {};
        logCentre[b] = std::log ((double) space.bandCentersHz[b]);
        logT60[b] = std::log (std::max (0.05, (double) t60s[b]));
    }
    // The tone curve is the mean level in dB of the frames down to 40 dB below the loudest: of a
    // response whose bands start alike, those run until the bands' sum has fallen 40 dB, and a
    // band falls 60 dB per decay time over them.
    const auto sumAt = [&] (double t)
    {
        double e = 0.0;
        for (size_t b = 0; b < numBands; ++b)
            e += std::exp (-13.815510557964274 * t / std::exp (logT60[b]));
        return e;
    };
    const double goal = 1e-4 * sumAt (0.0);
    double lo = 0.0, hi = 2.0 * analysisLimits::longestDecayS;
    for (int i = 0; i < 50; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (sumAt (mid) > goal ? lo : hi) = mid;
    }
    const double meanSeconds = 0.5 * lo;
    auto ownColourOut = space;
    for (size_t i = 0; i < ownColourOut.toneCurveDb.size(); ++i)
    {
        const double logT = acrossBandCentres (logT60.data(), logCentre, std::log (std::max (1.0, (double) space.toneFreqsHz[i])));
        ownColourOut.toneCurveDb[i] += (float) (60.0 * meanSeconds / std::exp (logT));
    }
    const float amount = std::min (intensity, 2.0f);
    const auto voiced = designSpaceTone (space, sampleRate, amount, size);
    const auto wanted = designSpaceTone (ownColourOut, sampleRate, amount, size);
    std::vector<double> levels (edges.size());
    for (size_t b = 0; b < edges.size(); ++b)
    {
        const double through = eqPowerOver (voiced, edges[b].first, edges[b].second, sampleRate);
        const double level = eqPowerOver (wanted, edges[b].first, edges[b].second, sampleRate) / std::max (through, 1e-12);
        levels[b] = std::isfinite (level) ? std::clamp (level, 1e-6, 1e6) : 1.0;
    }
    return levels;
}
} // namespace detail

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
            detail::sumKeptBands (channelKept, decays.data(), count, (size_t) n, sums[ch]);
        else
            bands.sumNextChannel (sums[ch], keep ? channelKept : nullptr);
    }
    detail::shapeBandDecays (sums, 2, (size_t) n, edges, decays, sampleRate, space.decayHighPassOrder,
                             detail::bandLevelsThroughVoicing (space, edges, sampleRate, intensity, size));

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
