#include "learning/SpaceAnalysis.h"
#include "learning/AnalysisKernels.h"
#include "learning/AnalysisResampler.h"
#include "learning/FreeDecay.h"

#include <algorithm>
#include <cmath>

namespace vesk
{
using namespace detail;

namespace
{
constexpr int shortestSound = 2400;   // 50 ms at 48 kHz
constexpr int steadyWindow = 2400;    // 50 ms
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

VESK_AVX2_CLONES
void filterPairZeroPhase (const double* x, size_t n, const BandFilter* filters, double* out)
{
    filterZeroPhase<2> (x, n, filters, out);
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
bool isSteadySignal (const std::vector<double>& mono, AnalysisWorkspace& ws)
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
std::vector<double> mixdownForAnalysis (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const int count = analysedSampleCount (buffer, sampleRate);
    const int channels = buffer.getNumChannels();
    if (std::abs (sampleRate - analysisSampleRate) < 1.0)
    {
        // The same float sums, channel by channel, taken straight into doubles.
        std::vector<double> mono ((size_t) count);
        for (int i = 0; i < count; ++i)
        {
            float sum = 0.0f;
            for (int ch = 0; ch < channels; ++ch)
                sum = buffer.getReadPointer (ch)[i] / (float) channels + sum;
            mono[(size_t) i] = sum;
        }
        return mono;
    }

    std::vector<float> mono ((size_t) count, 0.0f);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0; i < count; ++i)
            mono[(size_t) i] = x[i] / (float) channels + mono[(size_t) i];
    }
    const auto m = (size_t) std::max (0.0, std::floor ((double) count / (sampleRate / analysisSampleRate)));
    return resampleToAnalysisRate (mono, sampleRate, m);
}

double sourceBandwidthHz (double sampleRate)
{
    return 0.45 * sampleRate;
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
    return detail::isSteadySignal (mono, ws);
}

//==============================================================================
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

    const auto mono = mixdownForAnalysis (buffer, sampleRate);
    const size_t n = mono.size();
    if (n < (size_t) shortestSound)
    {
        why = AnalysisFailure::tooShort;
        return {};
    }
    for (const double v : mono)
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
    if (! steadySignal)
    {
        std::vector<double> bands (2 * n);
        std::vector<std::vector<freedecay::Fall>> falls ((size_t) measurable);
        for (int j = 0; j < measurable; j += 2)
        {
            if (stopped())
                return {};
            const int group = std::min (2, measurable - j);
            const BandFilter filters[2] = { makeBandFilter (edges[(size_t) j], edges[(size_t) j + 1]),
                                            makeBandFilter (edges[(size_t) (j + group - 1)], edges[(size_t) (j + group)]) };
            if (group == 2)
                filterPairZeroPhase (mono.data(), n, filters, bands.data());
            else
                filterOneZeroPhase (mono.data(), n, filters, bands.data());

            for (int g = 0; g < group; ++g)
            {
                const double bandwidthHz = edges[(size_t) (j + g + 1)] - edges[(size_t) (j + g)];
                falls[(size_t) (j + g)] = freedecay::findFalls (bands.data() + g, (size_t) group, n, bandwidthHz, edges[(size_t) (j + g)]);
            }
        }
        // Whether the material is one sound or many is read from all bands together.
        const bool manySounds = freedecay::fromManySounds (falls);
        for (int j = 0; j < measurable; ++j)
        {
            const auto d = freedecay::combineFalls (falls[(size_t) j], maxT60, manySounds);
            space.bandT60s[(size_t) j] = d.t60;
            space.bandConfident[(size_t) j] = d.confident ? 1 : 0;
        }
    }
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

    if (stopped())
        return {};
    detail::measureTone (mono, std::max (0, options.maxPeaks), bandwidthHz, space, ws);
    space.valid = true;

    // Levels beyond what the arithmetic holds (a spectrum that overflowed) leave the limits.
    if (! isWithinAnalysisLimits (space))
        return {};
    why = AnalysisFailure::none;
    return space;
}
} // namespace vesk
