#include "learning/SpaceAnalysis.h"
#include "engine/RealFft.h"
#include "learning/AnalysisKernels.h"
#include "learning/AnalysisResampler.h"
#include "learning/AnalysisTasks.h"
#include "learning/FreeDecay.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>

namespace vesk
{
using namespace detail;

namespace
{
constexpr int shortestSound = 2400;   // 50 ms at 48 kHz
constexpr int steadyWindow = 2400;    // 50 ms
/** A source counts as quantised when at least quantisedSamples of its samples lie within
    quantisedLevels steps of zero (and not on it). */
constexpr double quantisedLevels = 16.0;
constexpr size_t quantisedSamples = 2400;
constexpr double butterworthQ1 = 0.541196100146197;
constexpr double butterworthQ2 = 1.3065629648763766;

/** Zero-phase band filtering of L bands at once (L = 1 or 2), each through its own four
    sections, the results interleaved (out[i * L + lane]). Each lane performs exactly the
    arithmetic of one band through vesk::Biquad; running two bands side by side lets the
    processor overlap their recursions.
    Subnormal numbers are flushed to zero: after a decay into digital silence the sections would
    otherwise compute (or cycle through) subnormals for the rest of the signal, about a hundred
    times slower, on values some 6000 dB below anything the analysis measures. */
template <int L>
inline __attribute__ ((always_inline)) void filterZeroPhase (const double* x, size_t n, const BandFilter* filters, double* out)
{
    using Ln = Lanes<L>;
    using V = typename Ln::Vector;
    const juce::ScopedNoDenormals noDenormals;

    V b0[4], b1[4], b2[4], a1[4], a2[4], s1[4], s2[4];
    for (int k = 0; k < 4; ++k)
    {
        s1[k] = s2[k] = Ln::broadcast (0.0);
        for (int g = 0; g < L; ++g)
        {
            const auto& c = filters[g][(size_t) k].c;
            Ln::set (b0[k], g, c.b0), Ln::set (b1[k], g, c.b1), Ln::set (b2[k], g, c.b2);
            Ln::set (a1[k], g, c.a1), Ln::set (a2[k], g, c.a2);
        }
    }

    const auto pass = [&] (V v)
    {
        for (int k = 0; k < 4; ++k)
        {
            const V y = b0[k] * v + s1[k];
            s1[k] = b1[k] * v - a1[k] * y + s2[k];
            s2[k] = b2[k] * v - a2[k] * y;
            v = y;
        }
        return v;
    };

    for (size_t i = 0; i < n; ++i)
        Ln::store (out + i * L, pass (Ln::broadcast (x[i])));

    for (int k = 0; k < 4; ++k)
        s1[k] = s2[k] = Ln::broadcast (0.0);

    for (size_t i = n; i-- > 0;)
        Ln::store (out + i * L, pass (Ln::load (out + i * L)));
}

typedef double DoubleQuad __attribute__ ((vector_size (32)));
typedef float FloatQuad __attribute__ ((vector_size (16)));

/** Zero-phase filtering of four bands at once, each through its own S sections, for the decay
    measurement. The results (and the forward pass between) are stored as floats, interleaved
    (out[i * 4 + lane]): half the memory of doubles, and the rounding lies some 150 dB below each
    sample; values beyond the float range are held at its ends. Each lane performs exactly the
    arithmetic of one band through vesk::Biquad, rounded where it is stored; with AVX2 the four
    lanes are one vector, twice the work of two in the same time. L signals (the mixdown and the
    side) go through the same filters side by side: their recursions are independent, and each
    waits less on its own (the pair takes about a quarter less than one after the other). */
template <size_t S, int L>
inline __attribute__ ((always_inline)) void filterFourToFloats (const double* const* x, size_t n, const std::array<Biquad, S>* filters,
                                                                float* const* out)
{
    constexpr int K = (int) S;
    const juce::ScopedNoDenormals noDenormals;
    // A recording may hold samples up to the largest float; a band can ring above them.
    constexpr double most = std::numeric_limits<float>::max();
    const DoubleQuad largest = { most, most, most, most };
    DoubleQuad b0[K], b1[K], b2[K], a1[K], a2[K], s1[L][K], s2[L][K];
    for (int k = 0; k < K; ++k)
        for (int g = 0; g < 4; ++g)
        {
            const auto& c = filters[g][(size_t) k].c;
            b0[k][g] = c.b0, b1[k][g] = c.b1, b2[k][g] = c.b2, a1[k][g] = c.a1, a2[k][g] = c.a2;
        }
    const auto clearStates = [&]
    {
        for (int l = 0; l < L; ++l)
            for (int k = 0; k < K; ++k)
                s1[l][k] = s2[l][k] = DoubleQuad {};
    };
    // One sample of the four lanes of each signal through every section, stored as floats at i.
    const auto pass = [&] (DoubleQuad (&v)[L], size_t i)
    {
        for (int k = 0; k < K; ++k)
            for (int l = 0; l < L; ++l)
            {
                const DoubleQuad y = b0[k] * v[l] + s1[l][k];
                s1[l][k] = b1[k] * v[l] - a1[k] * y + s2[l][k];
                s2[l][k] = b2[k] * v[l] - a2[k] * y;
                v[l] = y;
            }
        for (int l = 0; l < L; ++l)
        {
            const DoubleQuad c = v[l] > largest ? largest : v[l] < -largest ? -largest : v[l];
            const FloatQuad stored = __builtin_convertvector (c, FloatQuad);
            __builtin_memcpy (out[l] + 4 * i, &stored, sizeof stored);
        }
    };

    clearStates();
    for (size_t i = 0; i < n; ++i)
    {
        DoubleQuad v[L] = {};
        for (int l = 0; l < L; ++l)
            v[l] = DoubleQuad {} + x[l][i]; // the sample in every lane
        pass (v, i);
    }
    clearStates();
    for (size_t i = n; i-- > 0;)
    {
        DoubleQuad v[L] = {};
        for (int l = 0; l < L; ++l)
        {
            FloatQuad loaded;
            __builtin_memcpy (&loaded, out[l] + 4 * i, sizeof loaded);
            v[l] = __builtin_convertvector (loaded, DoubleQuad);
        }
        pass (v, i);
    }
}

VESK_AVX2_CLONES
void filterFourZeroPhase (const double* x, size_t n, const DecayBandFilter* filters, float* out)
{
    filterFourToFloats<std::tuple_size<DecayBandFilter>::value, 1> (&x, n, filters, &out);
}

VESK_AVX2_CLONES
void filterFourZeroPhase (const double* x, size_t n, const BandFilter* filters, float* out)
{
    filterFourToFloats<4, 1> (&x, n, filters, &out);
}

VESK_AVX2_CLONES
void filterFourZeroPhase (const double* const* x, size_t n, const DecayBandFilter* filters, float* const* out)
{
    filterFourToFloats<std::tuple_size<DecayBandFilter>::value, 2> (x, n, filters, out);
}

VESK_AVX2_CLONES
void filterFourZeroPhase (const double* const* x, size_t n, const BandFilter* filters, float* const* out)
{
    filterFourToFloats<4, 2> (x, n, filters, out);
}

VESK_AVX2_CLONES
void filterOneZeroPhase (const double* x, size_t n, const BandFilter* filters, double* out)
{
    filterZeroPhase<1> (x, n, filters, out);
}

BandFilter makeBandFilter (double loHz, double hiHz)
{
    BandFilter f;
    resetBandFilter (f);
    designBandFilter (f, loHz, hiHz, analysisSampleRate);
    return f;
}

float sanitisedMaxT60 (float maxT60)
{
    if (! (maxT60 >= analysisLimits::shortestDecayS))
        return analysisLimits::shortestDecayS;
    return std::min (maxT60, analysisLimits::longestDecayS);
}

/** Samples of the buffer that the mixdown reads: at most the first 60 s. */
int analysedSampleCount (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 0;
    const double limit = std::floor (sampleRate * 60.0);
    return limit < (double) buffer.getNumSamples() ? (int) limit : buffer.getNumSamples();
}
} // namespace

namespace detail
{
bool isSteadySignal (const Signal& mono, AnalysisWorkspace& ws)
{
    const size_t n = mono.size();
    if (n == 0)
        return true; // both percentiles of nothing are 0
    auto& envelope = ws.envelopes[0];
    computeEnvelopes (mono.data(), 1, n, steadyWindow, &envelope);
    const double p99 = percentileDb (envelope.power.data(), n, 99.0, ws.selection);
    const double p10 = percentileDb (envelope.power.data(), n, 10.0, ws.selection);
    return p99 - p10 < 15.0;
}
} // namespace detail

//==============================================================================
namespace detail
{
Signal averageAtAnalysisRate (const juce::AudioBuffer<float>& buffer, double sampleRate, bool side)
{
    const int count = analysedSampleCount (buffer, sampleRate);
    const int channels = buffer.getNumChannels();
    const auto sign = [side] (int ch) { return side && ch == 1 ? -1.0f : 1.0f; };
    if (std::abs (sampleRate - analysisSampleRate) < 1.0)
    {
        // The same float sums, channel by channel, taken straight into doubles.
        Signal mono ((size_t) count);
        for (int i = 0; i < count; ++i)
        {
            float sum = 0.0f;
            for (int ch = 0; ch < channels; ++ch)
                sum = sign (ch) * buffer.getReadPointer (ch)[i] / (float) channels + sum;
            mono[(size_t) i] = sum;
        }
        return mono;
    }

    LargeVector<float> mono ((size_t) count, 0.0f);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        const float s = sign (ch);
        for (int i = 0; i < count; ++i)
            mono[(size_t) i] = s * x[i] / (float) channels + mono[(size_t) i];
    }
    const auto m = (size_t) std::max (0.0, std::floor ((double) count / (sampleRate / analysisSampleRate)));
    Signal out (m);
    resampleToAnalysisRate (mono.data(), mono.size(), sampleRate, out.data(), m);
    return out;
}
} // namespace detail

std::vector<double> mixdownForAnalysis (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const auto mono = detail::averageAtAnalysisRate (buffer, sampleRate, false);
    return { mono.begin(), mono.end() };
}

namespace detail
{
Signal sideAtAnalysisRate (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    if (buffer.getNumChannels() != 2)
        return {};
    const int count = analysedSampleCount (buffer, sampleRate);
    if (std::equal (buffer.getReadPointer (0), buffer.getReadPointer (0) + count, buffer.getReadPointer (1)))
        return {};
    return averageAtAnalysisRate (buffer, sampleRate, true);
}
} // namespace detail

std::vector<double> sideForAnalysis (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const auto side = detail::sideAtAnalysisRate (buffer, sampleRate);
    return { side.begin(), side.end() };
}

double sourceBandwidthHz (double sampleRate)
{
    return 0.45 * sampleRate;
}

double quantisationStep (const juce::AudioBuffer<float>& buffer, int count)
{
    // The lowest set bit of each sample's significand, by exponent: the bits of all samples with
    // one exponent ORed together hold the lowest of them.
    std::array<uint32_t, 256> bitsByExponent {};
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0; i < std::min (count, buffer.getNumSamples()); ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, x + i, sizeof bits);
            // A normal number's significand holds its leading 1 (a power of two has no other).
            const uint32_t exponent = (bits >> 23) & 0xffu;
            bitsByExponent[exponent] |= (bits & 0x7fffffu) | (exponent != 0 ? 0x800000u : 0u);
        }
    }
    int lowest = std::numeric_limits<int>::max();
    for (int e = 0; e < 255; ++e) // 255: infinities and NaNs, no step
    {
        // A subnormal's exponent is that of the smallest normal number.
        const uint32_t significand = bitsByExponent[(size_t) e];
        if (significand != 0)
            lowest = std::min (lowest, std::max (e, 1) - 150 + __builtin_ctz (significand));
    }
    if (lowest == std::numeric_limits<int>::max())
        return 0.0;
    // A step shows only in a source that rounds many quiet samples to it: a click or a square
    // wave lies on a coarse grid with nothing rounded.
    const double step = std::ldexp (1.0, lowest), quiet = quantisedLevels * step;
    size_t rounded = 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0; i < std::min (count, buffer.getNumSamples()); ++i)
            rounded += x[i] != 0.0f && std::abs (x[i]) < quiet ? 1 : 0;
    }
    return rounded >= quantisedSamples ? step : 0.0;
}

double quantisationFloorPower (double step, double sampleRate, double loHz, double hiHz)
{
    const double nyquistHz = 0.5 * sampleRate;
    if (! (step > 0.0) || ! (nyquistHz > loHz))
        return 0.0;
    return step * step / 12.0 * (std::min (hiHz, nyquistHz) - loHz) / nyquistHz;
}

std::vector<double> makeBandEdges (int numBands)
{
    std::vector<double> edges;
    for (int i = 0; i <= numBands; ++i)
        edges.push_back (60.0 * std::pow (16000.0 / 60.0, (double) i / (double) numBands));
    return edges;
}

void resetBandFilter (BandFilter& sections)
{
    for (auto& s : sections)
        s = Biquad {};
}

void designBandFilter (BandFilter& sections, double loHz, double hiHz, double sampleRate)
{
    const double lowPassHz = std::min (hiHz, 0.45 * sampleRate);
    sections[0].c = BiquadCoeffs::makeHighPass (loHz, butterworthQ1, sampleRate);
    sections[1].c = BiquadCoeffs::makeHighPass (loHz, butterworthQ2, sampleRate);
    sections[2].c = BiquadCoeffs::makeLowPass (lowPassHz, butterworthQ1, sampleRate);
    sections[3].c = BiquadCoeffs::makeLowPass (lowPassHz, butterworthQ2, sampleRate);
}

int skirtOrder (double loHz, int highPassOrder)
{
    return highPassOrder == 8 && loHz >= steepSkirtFromHz ? 8 : 4;
}

DecayBandFilter makeDecayBandFilter (double loHz, double hiHz, double sampleRate, int highPassOrder)
{
    // The fourth-order band, its high-pass in sections 0 and 1 and its low-pass in 4 and 5; the
    // steep skirt takes all four high-pass sections, Butterworth of order 8:
    // Q = 1 / (2 sin ((2k - 1) pi / 16)), the lowest first as in the order-4 design.
    static constexpr double q8[4] = { 0.5097955791041592, 0.6013448869350453, 0.8999762231364156, 2.5629154477415055 };
    BandFilter four;
    resetBandFilter (four);
    designBandFilter (four, loHz, hiHz, sampleRate);
    DecayBandFilter f {}; // identity sections
    f[0] = four[0], f[1] = four[1], f[4] = four[2], f[5] = four[3];
    if (skirtOrder (loHz, highPassOrder) == 8)
        for (size_t k = 0; k < 4; ++k)
            f[k].c = BiquadCoeffs::makeHighPass (loHz, q8[k], sampleRate);
    return f;
}

double decayBandPower (double hz, double loHz, double hiHz, int highPassOrder)
{
    const double a = std::pow (loHz / hz, 2.0 * skirtOrder (loHz, highPassOrder)), c = std::pow (hz / hiHz, 8.0);
    return 1.0 / (1.0 + a) / (1.0 + c);
}

std::vector<double> filterDecayBandZeroPhase (const std::vector<double>& signal, double loHz, double hiHz)
{
    const auto filter = makeDecayBandFilter (loHz, hiHz, analysisSampleRate, measuredHighPassOrder);
    const DecayBandFilter filters[4] = { filter, filter, filter, filter };
    std::vector<float> four (4 * signal.size());
    filterFourZeroPhase (signal.data(), signal.size(), filters, four.data());
    std::vector<double> band (signal.size());
    for (size_t i = 0; i < band.size(); ++i)
        band[i] = four[4 * i];
    return band;
}

std::vector<double> filterBandZeroPhase (const std::vector<double>& signal, double loHz, double hiHz)
{
    std::vector<double> band (signal.size());
    const auto filter = makeBandFilter (loHz, hiHz);
    filterOneZeroPhase (signal.data(), signal.size(), &filter, band.data());
    return band;
}

BandDecay estimateBandDecay (const std::vector<double>& band, float maxT60, double bandwidthHz, double lowHz)
{
    return freedecay::estimate (band.data(), 1, band.size(), sanitisedMaxT60 (maxT60), bandwidthHz, lowHz);
}

std::vector<double> envelopeDb (const std::vector<double>& signal, double windowSeconds)
{
    const double samples = std::floor (windowSeconds * analysisSampleRate);
    const int window = samples >= 1.0 ? (int) std::min (samples, 1.0e9) : 1;
    Envelope envelope;
    computeEnvelopes (signal.data(), 1, signal.size(), window, &envelope);
    std::vector<double> env (signal.size());
    for (size_t j = 0; j < env.size(); ++j)
        env[j] = powerToDb (envelope.power[j]);
    return env;
}

double percentileOf (std::vector<double> values, double percent)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const size_t count = values.size();
    const double pos = percent / 100.0 * (double) (count - 1);
    const size_t k = (size_t) std::floor (pos);
    return values[k] + (values[std::min (k + 1, count - 1)] - values[k]) * (pos - (double) k);
}

double medianOf (std::vector<double> values)
{
    return percentileOf (std::move (values), 50.0);
}

bool isSteadySignal (const std::vector<double>& mono)
{
    AnalysisWorkspace ws;
    return detail::isSteadySignal (detail::Signal (mono.begin(), mono.end()), ws);
}

//==============================================================================
namespace
{
struct FreeDeleter
{
    void operator() (float* p) const noexcept { std::free (p); }
};

/** Uninitialised floats: every value is written by the filters before it is read. */
std::unique_ptr<float[], FreeDeleter> makeLargeFloats (size_t count)
{
    return std::unique_ptr<float[], FreeDeleter> (static_cast<float*> (detail::allocateLarge (count * sizeof (float))));
}
} // namespace

VeskAnalysis analyzeSpace (const juce::AudioBuffer<float>& buffer, double sampleRate, const AnalysisOptions& options,
                           AnalysisFailure* failure)
{
    AnalysisFailure ignored;
    auto& why = failure != nullptr ? *failure : ignored;
    why = AnalysisFailure::unreadable;

    const int channels = buffer.getNumChannels();
    if (channels <= 0 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return {};

    // A sample that is not a finite number makes the recording unreadable: no level, decay or
    // spectrum of it means anything.
    const int count = analysedSampleCount (buffer, sampleRate);
    float loudest = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0; i < count; ++i)
        {
            if (! std::isfinite (x[i]))
                return {};
            loudest = std::max (loudest, std::abs (x[i]));
        }
    }
    // Nothing to learn, however long it lasts.
    if (loudest <= soundFloor)
    {
        why = AnalysisFailure::silent;
        return {};
    }

    // Every step from here may run on several threads at once, and FFTW plans transforms in
    // one process-wide planner.
    makeFftPlanningThreadSafe();
    // The mixdown and the side are independent: made side by side.
    detail::Signal mono, side;
    detail::runIndependentTasks (2, options.maxThreads, [&] (int k)
                                 {
                                     if (k == 0)
                                         mono = detail::averageAtAnalysisRate (buffer, sampleRate, false);
                                     else
                                         side = detail::sideAtAnalysisRate (buffer, sampleRate);
                                 });
    const size_t n = mono.size();
    if (n < (size_t) shortestSound)
    {
        why = AnalysisFailure::tooShort;
        return {};
    }
    for (const auto* signal : { &mono, &side })
        for (const double v : *signal)
            if (! std::isfinite (v)) // the resampler can overflow on huge samples
                return {};

    const int numBands = juce::jlimit (1, analysisLimits::maxBands, options.numBands);
    const float maxT60 = sanitisedMaxT60 (options.maxT60);
    AnalysisWorkspace ws;

    VeskAnalysis space;
    space.durationS = (double) n / analysisSampleRate;
    const auto edges = makeBandEdges (numBands);

    // Steadiness does not depend on the bands, and a steady sound overwrites every band: test
    // it first and filter the bands only when their values are kept.
    const auto stopped = [&options, &why]
    {
        const bool stop = options.shouldStop != nullptr && options.shouldStop();
        if (stop)
            why = AnalysisFailure::stopped;
        return stop;
    };
    if (stopped())
        return {};

    // Bands centred above the source's bandwidth hold nothing to measure: they keep the fallback.
    // Edges ascend, so the measurable bands come first.
    const double bandwidthHz = sourceBandwidthHz (sampleRate);
    int measurable = 0;
    while (measurable < numBands && std::sqrt (edges[(size_t) measurable] * edges[(size_t) measurable + 1]) < bandwidthHz)
        ++measurable;

    const bool steadySignal = detail::isSteadySignal (mono, ws);
    space.bandT60s.assign ((size_t) numBands, 0.4f);
    space.bandConfident.assign ((size_t) numBands, 0);
    if (stopped())
        return {};

    // The band groups (four bands each) and the tone are independent of each other: they run on
    // as many cores as there are, each into its own results, so the record is the same however
    // they are spread. Each group has its own band buffers, freed when it ends.
    const int groups = steadySignal ? 0 : (measurable + 3) / 4;
    // Quantisation steps are no free decays (16 or 8 bits without dither, quiet).
    const double step = groups > 0 ? quantisationStep (buffer, count) : 0.0;
    std::vector<std::vector<freedecay::Fall>> falls ((size_t) measurable);
    const auto measureGroup = [&] (int j)
    {
        // Every value is written by the filters before it is read: left uninitialised, the
        // buffer is not cleared (46 MB for a minute) only to be overwritten.
        const auto bands = makeLargeFloats (4 * n);
        const auto sideBands = side.empty() ? nullptr : makeLargeFloats (4 * n);
        // Four bands at a time; past the last band the lanes repeat it, unread.
        const int group = std::min (4, measurable - j);
        DecayBandFilter filters[4];
        for (int g = 0; g < 4; ++g)
        {
            const auto b = (size_t) (j + std::min (g, group - 1));
            filters[g] = makeDecayBandFilter (edges[b], edges[b + 1], analysisSampleRate, measuredHighPassOrder);
        }
        const double* signals[] = { mono.data(), side.data() };
        float* outs[] = { bands.get(), sideBands.get() };
        const bool both = sideBands != nullptr;
        // Below the steep skirts sections 2 and 3 are the identity: four such bands skip
        // them (the same numbers, a third less work).
        if (skirtOrder (edges[(size_t) (j + group - 1)], measuredHighPassOrder) == 8)
            both ? filterFourZeroPhase (signals, n, filters, outs) : filterFourZeroPhase (signals[0], n, filters, outs[0]);
        else
        {
            BandFilter four[4];
            for (int g = 0; g < 4; ++g)
                four[g] = { filters[g][0], filters[g][1], filters[g][4], filters[g][5] };
            both ? filterFourZeroPhase (signals, n, four, outs) : filterFourZeroPhase (signals[0], n, four, outs[0]);
        }

        for (int g = 0; g < group; ++g)
        {
            const double bandwidthHz = edges[(size_t) (j + g + 1)] - edges[(size_t) (j + g)];
            const double quantisation = quantisationFloorPower (step, sampleRate, edges[(size_t) (j + g)], edges[(size_t) (j + g + 1)]);
            falls[(size_t) (j + g)] = freedecay::findFalls (bands.get() + g, sideBands != nullptr ? sideBands.get() + g : nullptr,
                                                            4, n, bandwidthHz, edges[(size_t) (j + g)], quantisation);
        }
    };
    VeskAnalysis tone;
    const auto measureTone = [&]
    {
        AnalysisWorkspace toneWs;
        detail::measureTone (mono, std::max (0, options.maxPeaks), bandwidthHz, tone, toneWs);
    };
    // The groups take longest: they are handed out first, the tone last.
    detail::runIndependentTasks (groups + 1, options.maxThreads, [&] (int k) { k < groups ? measureGroup (4 * k) : measureTone(); });
    if (stopped())
        return {};

    if (groups > 0)
    {
        // Whether the material is one sound or many is read from all bands together.
        const bool manySounds = freedecay::fromManySounds (falls);
        for (int j = 0; j < measurable; ++j)
        {
            const auto d = freedecay::combineFalls (falls[(size_t) j], maxT60, manySounds);
            space.bandT60s[(size_t) j] = d.t60;
            space.bandConfident[(size_t) j] = d.confident ? 1 : 0;
        }
    }
    space.decayHighPassOrder = measuredHighPassOrder;
    for (int j = 0; j < numBands; ++j)
        space.bandCentersHz.push_back ((float) std::sqrt (edges[(size_t) j] * edges[(size_t) j + 1]));
    space.bandEdgesHz.assign (edges.begin(), edges.end());

    const auto confident = std::count (space.bandConfident.begin(), space.bandConfident.end(), 1);
    space.steady = steadySignal || numBands * 0.25 > (double) confident;
    if (space.steady)
    {
        std::fill (space.bandT60s.begin(), space.bandT60s.end(), 0.4f);
        std::fill (space.bandConfident.begin(), space.bandConfident.end(), 0);
    }

    space.toneFreqsHz = std::move (tone.toneFreqsHz);
    space.toneCurveDb = std::move (tone.toneCurveDb);
    space.peaks = std::move (tone.peaks);
    space.lateEnergyFraction = tone.lateEnergyFraction;
    computeEvidence (space);
    space.valid = true;

    // Levels beyond what the arithmetic holds (a spectrum that overflowed) leave the limits.
    if (! isWithinAnalysisLimits (space))
        return {};
    why = AnalysisFailure::none;
    return space;
}
} // namespace vesk
