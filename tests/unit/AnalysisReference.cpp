/*
 * Computes a whole space analysis from an audio buffer with direct loops. The buffer is checked
 * and mixed to a mono and a side signal at 48 kHz; each band of these is filtered forwards and
 * backwards and searched for free decays, while the tone curve, the ringing peaks and the late
 * energy come from the mono signal alone. Filter design, band edges, smoothing and the searches
 * for falls and peaks are shared with the analysis; envelopes, percentiles, the average spectrum
 * and the quantisation step are worked out here. Input that cannot be analysed gives a default
 * record, and nothing is kept between calls.
 */
#include "unit/AnalysisReference.h"
#include "learning/AnalysisKernels.h"
#include "learning/FreeDecay.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <limits>

namespace vesk::reference
{
namespace
{
// Signals held as vectors are taken to be at this rate, so the fixed count of 2400 samples below
// means 50 ms.
constexpr double rate = 48000.0;

/** The mixdown and its resampling are the analysis' own (their tests are the mixdown's): the
    reference starts from the same 48 kHz signal. */
std::vector<double> mixdown (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    return mixdownForAnalysis (buffer, sampleRate);
}
} // namespace

namespace
{
template <typename Stored>
double stored (double x)
{
    if (std::is_same_v<Stored, double>)
        return x;
    // Converting a double beyond the float range is undefined in C++, so the value is clamped
    // before the cast.
    const double most = std::numeric_limits<float>::max();
    return (double) (float) std::clamp (x, -most, most);
}

/** Stored as computed, or rounded to float where the analysis stores its decay bands (held to the
    float range first). */
template <typename Stored, typename Filter>
std::vector<double> throughAndBackOf (const std::vector<double>& signal, Filter filter)
{
    const juce::ScopedNoDenormals noDenormals; // as the analysis runs its filters
    std::vector<double> out (signal.size());
    // The filter is this call's own copy, so running its sections leaves the caller's untouched.
    for (size_t i = 0; i < signal.size(); ++i)
    {
        double x = signal[i];
        for (auto& section : filter)
            x = section.process (x);
        out[i] = stored<Stored> (x);
    }
    // Without clearing, the state left by the end of the forward pass would ring into the start of
    // the backward one.
    for (auto& section : filter)
        section.clear();
    // The backward pass undoes the phase shift of the forward pass and applies the magnitude
    // response a second time. It reads the values as the first pass stored them, so with float
    // storage the rounding enters twice.
    for (size_t i = signal.size(); i-- > 0;)
    {
        double x = out[i];
        for (auto& section : filter)
            x = section.process (x);
        out[i] = stored<Stored> (x);
    }
    return out;
}
} // namespace

std::vector<double> throughAndBack (const std::vector<double>& signal, const DecayBandFilter& filter)
{
    return throughAndBackOf<double> (signal, filter);
}

std::vector<double> filterBandZeroPhase (const std::vector<double>& signal, double loHz, double hiHz)
{
    BandFilter filter;
    resetBandFilter (filter);
    designBandFilter (filter, loHz, hiHz, rate);
    return throughAndBackOf<double> (signal, filter);
}

std::vector<double> filterDecayBandZeroPhase (const std::vector<double>& signal, double loHz, double hiHz)
{
    return throughAndBackOf<float> (signal, makeDecayBandFilter (loHz, hiHz, rate, measuredHighPassOrder));
}

std::vector<double> envelopeDb (const std::vector<double>& signal, double windowSeconds)
{
    const size_t n = signal.size();
    // 0.05 s gives 2400 samples with half = 1199, so the window runs from j - 1199 up to and
    // including j + 1200.
    const size_t window = (size_t) std::max (1.0, std::floor (windowSeconds * rate));
    const size_t half = (window - 1) / 2;
    std::vector<double> prefix (n + 1, 0.0);
    for (size_t i = 0; i < n; ++i)
        prefix[i + 1] = prefix[i] + signal[i] * signal[i];
    std::vector<double> env (n);
    for (size_t j = 0; j < n; ++j)
    {
        const size_t lo = j > half ? j - half : 0;
        const size_t hi = std::min (j + window - half, n);
        // The sum is divided by the full window even where the signal's ends cut it short, so the
        // level drops there: the first value of a constant signal reads about 3 dB low. The 1e-20
        // turns silence into -200 dB.
        env[j] = 10.0 * std::log10 ((prefix[hi] - prefix[lo]) / (double) window + 1e-20);
    }
    return env;
}

double percentileOf (std::vector<double> values, double percent)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const size_t count = values.size();
    // Interpolates between the two nearest ranks: for 10, 20, 30, 40 at 50 % pos is 1.5 and the
    // result 25. At 100 % k is the last index, which is why k + 1 is held to it below.
    const double pos = percent / 100.0 * (double) (count - 1);
    const size_t k = (size_t) std::floor (pos);
    return values[k] + (values[std::min (k + 1, count - 1)] - values[k]) * (pos - (double) k);
}

/** The band's decay, read with the side's band beside it when there is one. */
BandDecay estimateBandDecay (const std::vector<double>& band, const std::vector<double>& side, float maxT60,
                             double bandwidthHz, double lowHz, double quantisationPower)
{
    // The free-fall search is plain code already.
    const std::vector<std::vector<freedecay::Fall>> falls (
        1, freedecay::findFalls (band.data(), side.empty() ? nullptr : side.data(), 1, band.size(), bandwidthHz, lowHz, quantisationPower));
    // The outer list has one entry, so what fromManySounds decides rests on this band's falls
    // alone.
    return freedecay::combineFalls (falls[0], maxT60, freedecay::fromManySounds (falls));
}

BandDecay estimateBandDecay (const std::vector<double>& band, float maxT60, double bandwidthHz, double lowHz)
{
    return estimateBandDecay (band, {}, maxT60, bandwidthHz, lowHz, 0.0);
}

bool isSteadySignal (const std::vector<double>& mono)
{
    const auto env = envelopeDb (mono, 0.05);
    // Silence for more than a tenth of the signal pulls the 10th percentile down towards -200 dB,
    // so a sound placed in such silence does not count as steady.
    return percentileOf (env, 99.0) - percentileOf (env, 10.0) < 15.0;
}

AverageSpectrum measureAverageSpectrum (const std::vector<double>& mono)
{
    const auto n = (std::ptrdiff_t) mono.size();
    // Frames are centred on multiples of 1024, the first on sample 0: 48000 samples give 47
    // frames. Even an empty signal gives one, which the search for the loudest frame relies on.
    const size_t frames = (size_t) (n / 1024) + 1;
    std::vector<float> window (4096);
    // The division by 4096 rather than 4095 makes the window periodic. It is worked in float, and
    // a change to double would alter the last bits of a record meant to match exactly.
    for (int k = 0; k < 4096; ++k)
        window[(size_t) k] = 0.5f - 0.5f * std::cos (6.28318530717958647692f * (float) k / 4096.0f);

    juce::dsp::FFT fft (12);
    // The JUCE transform works in place and needs twice its 4096 points.
    std::vector<float> work (8192);
    std::vector<std::vector<double>> frameDb;
    std::vector<double> frameEnergy;
    for (size_t f = 0; f < frames; ++f)
    {
        std::fill (work.begin(), work.end(), 0.0f);
        for (int k = 0; k < 4096; ++k)
        {
            // Signed, because the first frames begin before the signal; samples outside it count
            // as zero.
            const auto i = (std::ptrdiff_t) (f * 1024) - 2048 + k;
            work[(size_t) k] = (i >= 0 && i < n ? (float) mono[(size_t) i] : 0.0f) * window[(size_t) k];
        }
        fft.performFrequencyOnlyForwardTransform (work.data(), true);
        std::vector<double> db (2049);
        double sum = 0.0;
        for (size_t k = 0; k < 2049; ++k)
        {
            const double m2 = (double) work[k] * (double) work[k];
            db[k] = 10.0 * std::log10 (m2 + 1e-20);
            sum += m2;
        }
        frameDb.push_back (db);
        frameEnergy.push_back (10.0 * std::log10 (sum + 1e-20));
    }

    const double loudest = *std::max_element (frameEnergy.begin(), frameEnergy.end());
    AverageSpectrum s;
    s.db.assign (2049, 0.0);
    size_t used = 0;
    for (size_t f = 0; f < frames; ++f)
    {
        // Frames more than 40 dB below the loudest are left out, so silence does not drag the
        // average down. The loudest frame passes its own test.
        if (frameEnergy[f] >= loudest - 40.0)
        {
            ++used;
            // The mean is taken over dB values, not power: frames at 0 and -20 dB average to -10
            // dB, where their mean power would give about -3 dB.
            for (size_t k = 0; k < 2049; ++k)
                s.db[k] += frameDb[f][k];
        }
    }
    for (size_t k = 0; k < 2049; ++k)
    {
        s.db[k] /= (double) used;
        s.freqsHz.push_back ((double) k * rate / 4096.0);
    }
    return s;
}

double measureLateEnergyFraction (const std::vector<double>& mono)
{
    const auto env = envelopeDb (mono, 0.02);
    size_t p = 0;
    for (size_t j = 1; j < env.size(); ++j)
        if (env[j] > env[p])
            p = j;
    double total = 0.0, late = 0.0;
    for (size_t i = p; i < mono.size(); ++i)
        total += mono[i] * mono[i];
    // Starts 50 ms after the loudest point of the 20 ms envelope; if the signal ends sooner, the
    // late energy is 0.
    for (size_t i = p + 2400; i < mono.size(); ++i)
        late += mono[i] * mono[i];
    return late / (1e-20 + total);
}

/** The coarsest power of two every sample is a whole multiple of, sample by sample (a float's 24
    significant bits make it a multiple of 2^(e - 24)); 0 unless 2400 samples lie within 16 steps
    of zero. */
double quantisationStep (const juce::AudioBuffer<float>& buffer, int count)
{
    int coarsest = std::numeric_limits<int>::max();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < count; ++i)
        {
            const double x = buffer.getSample (ch, i);
            // Zero is a multiple of every step, so the loop below would never end for it.
            if (x == 0.0)
                continue;
            int e = 0;
            std::frexp (x, &e);
            // Starts at the finest step the sample's exponent allows, no finer than the smallest
            // float, 2^-149, and climbs while the sample still divides evenly: 0.75 starts at k =
            // -24 and stops at k = -2, as it is 3 * 0.25.
            int k = std::max (e - 24, -149);
            while (std::fmod (x, std::ldexp (1.0, k + 1)) == 0.0)
                ++k;
            // The step has to divide every sample, so the sample needing the finest one decides.
            coarsest = std::min (coarsest, k);
        }
    if (coarsest == std::numeric_limits<int>::max())
        return 0.0;
    // Only a source that rounds many quiet samples to the step is quantised.
    const double step = std::ldexp (1.0, coarsest);
    // Counted over all channels together and without the zeros, which fit any step.
    int rounded = 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < count; ++i)
            if (buffer.getSample (ch, i) != 0.0f && std::abs (buffer.getSample (ch, i)) < 16.0 * step)
                ++rounded;
    return rounded >= 2400 ? step : 0.0;
}

VeskAnalysis analyzeSpace (const juce::AudioBuffer<float>& buffer, double sampleRate, const AnalysisOptions& options)
{
    if (buffer.getNumChannels() <= 0)
        return {};
    // At most the first 60 s are checked. A rate that is zero, negative, NaN or infinite gives a
    // count of 0.
    const int count = sampleRate > 0.0 && std::isfinite (sampleRate)
                          ? (int) std::min ((double) buffer.getNumSamples(), std::floor (sampleRate * 60.0))
                          : 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < count; ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return {};

    float loudest = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        loudest = std::max (loudest, buffer.getMagnitude (ch, 0, count));
    if (loudest <= vesk::soundFloor)
        return {};

    const auto mono = mixdown (buffer, sampleRate);
    const auto side = sideForAnalysis (buffer, sampleRate);
    const size_t n = mono.size();
    if (n < 2400)
        return {};
    for (const double v : mono)
        if (! std::isfinite (v))
            return {};

    const int numBands = juce::jlimit (1, analysisLimits::maxBands, options.numBands);
    // A maxT60 that is NaN fails the comparison and becomes 0.05 s, like one that is too small.
    const float maxT60 = options.maxT60 >= 0.05f ? std::min (options.maxT60, 60.0f) : 0.05f;

    // What the source carries: 0.9 of its Nyquist frequency.
    const double bandwidth = 0.45 * sampleRate;

    VeskAnalysis a;
    a.durationS = (double) n / rate;
    const auto edges = makeBandEdges (numBands);
    const double step = quantisationStep (buffer, count);
    for (int j = 0; j < numBands; ++j)
    {
        const double lo = edges[(size_t) j], hi = edges[(size_t) j + 1];
        const auto sideBand = side.empty() ? side : filterDecayBandZeroPhase (side, lo, hi);
        const double quantisation = quantisationFloorPower (step, sampleRate, lo, hi);
        // A band whose centre lies above what the source carries is not measured: it gets the
        // placeholder 0.4 s and is not confident.
        const auto d = std::sqrt (lo * hi) < bandwidth ? estimateBandDecay (filterDecayBandZeroPhase (mono, lo, hi), sideBand, maxT60, hi - lo, lo, quantisation)
                                                       : BandDecay { 0.4f, false };
        a.bandT60s.push_back (d.t60);
        a.bandConfident.push_back (d.confident ? 1 : 0);
        a.bandCentersHz.push_back ((float) std::sqrt (lo * hi));
    }
    a.bandEdgesHz.assign (edges.begin(), edges.end());
    a.decayHighPassOrder = measuredHighPassOrder;

    const auto confident = std::count (a.bandConfident.begin(), a.bandConfident.end(), 1);
    // Also steady when fewer than a quarter of the bands are confident: of 16 bands, 3 are too few
    // and 4 are enough. Unmeasured bands count among the 16.
    if (isSteadySignal (mono) || numBands * 0.25 > (double) confident)
    {
        a.steady = true;
        std::fill (a.bandT60s.begin(), a.bandT60s.end(), 0.4f);
        std::fill (a.bandConfident.begin(), a.bandConfident.end(), 0);
    }

    const auto spectrum = measureAverageSpectrum (mono);
    const auto grid = makeToneGrid();
    std::vector<double> raw;
    for (const double g : grid)
        raw.push_back (interpolateClamped (g, spectrum.freqsHz, spectrum.db));
    auto sixth = smoothOctaveGrid (raw, 1.0 / 6.0);
    const double top = *std::max_element (sixth.begin(), sixth.end());
    for (auto& v : sixth)
        v -= top;
    // Smooths the curve already set to a top of 0 dB, so 0 dB marks the highest point of the
    // sixth-octave curve, not necessarily of this one.
    const auto curve = smoothOctaveGrid (sixth, 1.0);
    a.toneCurveDb.assign (curve.begin(), curve.end());
    a.toneFreqsHz.assign (grid.begin(), grid.end());
    // The peak search looks down to 80 dB below the spectrum's loudest bin.
    const double floorDb = *std::max_element (spectrum.db.begin(), spectrum.db.end()) - 80.0;
    std::vector<double> rawInBand, gridInBand;
    // Peaks are sought in the unsmoothed spectrum, since smoothing would flatten them, and only
    // below the source's bandwidth.
    for (size_t j = 0; j < grid.size() && grid[j] < bandwidth; ++j)
        rawInBand.push_back (std::max (raw[j], floorDb)), gridInBand.push_back (grid[j]);
    a.peaks = findRingingPeaks (rawInBand, gridInBand, std::max (0, options.maxPeaks));
    a.lateEnergyFraction = (float) measureLateEnergyFraction (mono);
    // Gets nothing but the record, so the fields above have to be filled in first.
    computeEvidence (a);
    a.valid = true;
    if (! isWithinAnalysisLimits (a))
        return {};
    return a;
}
} // namespace vesk::reference
