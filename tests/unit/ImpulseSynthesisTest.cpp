#include "learning/ImpulseSynthesis.h"
#include "learning/BandSum.h"
#include "learning/SpaceAnalysis.h"
#include "unit/AnalysisReference.h"
#include "unit/AnalysisSignals.h"
#include "unit/PlainNormal.h"
#include "unit/VoicingSpaces.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>
#include <cstring>
#include <limits>
#include <random>

namespace
{
//==============================================================================
/** The synthesis computed the plain way: one band after the other, one sample after the other,
    the noise from std::mt19937 through the polar method, the level from the framework's FFT. */
namespace plain
{
using vesk::test::PlainNormal;

float weightedPower (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const int n = buffer.getNumSamples();
    int order = 8;
    while (order < 21 && (1 << order) < n)
        ++order;
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    double power = 0.0, weights = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        std::vector<float> work ((size_t) (2 * size), 0.0f);
        std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + std::min (n, size), work.begin());
        fft.performFrequencyOnlyForwardTransform (work.data(), true);
        for (int k = 1; k <= size / 2; ++k)
        {
            const double f = k * sampleRate / size;
            if (f < 60.0 || f > std::min (0.45 * sampleRate, 16000.0))
                continue;
            const double w = std::pow (10.0, -0.6 * std::log2 (f / 1000.0));
            const double m = work[(size_t) k];
            power += w * (m * m);
            weights += w;
        }
    }
    return weights > 0.0 ? (float) std::max (power / weights, 1e-6) : 1.0f;
}

/** Both channels' band sums (before fades and level). */
std::vector<std::vector<double>> sumBands (const VeskAnalysis& space, double fs, int n, float intensity, float size,
                                           float damping)
{
    PlainNormal normal;
    std::vector<std::vector<double>> sums (2, std::vector<double> ((size_t) n, 0.0));
    std::vector<double> band ((size_t) n);
    const auto t60s = vesk::playedBandDecays (space);
    for (auto& acc : sums)
        for (size_t b = 0; b < space.bandT60s.size(); ++b)
        {
            const double lo = space.bandEdgesHz[b], hi = space.bandEdgesHz[b + 1];
            if (lo >= 0.45 * fs)
                continue;
            vesk::BandFilter filter;
            vesk::resetBandFilter (filter);
            vesk::designBandFilter (filter, lo, hi, fs);
            double sum = 0.0;
            for (int j = 0; j < n; ++j)
            {
                double x = normal();
                for (auto& section : filter)
                    x = section.process (x);
                band[(size_t) j] = x;
                sum += x * x;
            }
            const double norm = 1.0 / (std::sqrt (sum / n) + 1e-20);
            const float t = vesk::scaledBandDecay (t60s[b], space.bandCentersHz[b], intensity, size, damping);
            const double g = std::exp (-6.91 / ((double) t * fs));
            double gain = 1.0;
            for (int j = 0; j < n; ++j)
            {
                acc[(size_t) j] += norm * band[(size_t) j] * gain;
                gain *= g;
            }
        }
    return sums;
}

juce::AudioBuffer<float> synthesize (const VeskAnalysis& space, double fs, float seconds, float intensity, float size,
                                     float damping)
{
    const int n = std::max (1, (int) ((double) seconds * fs));
    juce::AudioBuffer<float> out (2, n);
    out.clear();
    if (! space.valid)
        return out;

    auto sums = sumBands (space, fs, n, intensity, size, damping);
    {
        vesk::detail::BandSum bands (space, fs, intensity, size, damping, (size_t) n);
        double* channels[2] = { sums[0].data(), sums[1].data() };
        vesk::detail::shapeBandDecays (channels, 2, (size_t) n, bands.getEdges(), bands.getDecays(), fs, space.decayHighPassOrder,
                                       vesk::detail::bandLevelsThroughVoicing (space, bands.getEdges(), fs, intensity, size));
    }
    const int fadeIn = (int) (0.003 * fs);
    const int lead = std::min ((int) (0.01 * fs), n);
    const int fadeOut = std::min ((int) (0.05 * fs), n);
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& acc = sums[(size_t) ch];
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
    const float level = 1.0f / std::sqrt (weightedPower (out, fs));
    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < n; ++j)
            out.getWritePointer (ch)[j] *= level;
    return out;
}
} // namespace plain

juce::AudioBuffer<float> synthesize (const VeskAnalysis& space, double fs, float seconds, float intensity = 1.0f,
                                     float size = 1.0f, float damping = 0.0f)
{
    juce::AudioBuffer<float> out;
    vesk::synthesizeImpulse (out, space, fs, seconds, intensity, size, damping);
    return out;
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

double energyOf (const juce::AudioBuffer<float>& b, int ch)
{
    double e = 0.0;
    for (int j = 0; j < b.getNumSamples(); ++j)
        e += (double) b.getSample (ch, j) * b.getSample (ch, j);
    return e;
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int j = 0; j < b.getNumSamples(); ++j)
            if (! std::isfinite (b.getSample (ch, j)))
                return false;
    return true;
}

std::vector<double> constantDecays (int bands, double t60) { return std::vector<double> ((size_t) bands, t60); }

double flat (double) { return -10.0; }
} // namespace

//==============================================================================
// The fast synthesis against the plain computation, bit for bit.
TEST (ImpulseSynthesis, GivesExactlyThePlainComputationsResponse)
{
    using vesk::test::makeSpace;
    const auto initVesk = vesk::test::initVeskSpace();
    ASSERT_TRUE (initVesk.valid);

    auto crossedEdges = makeSpace ({ 0.4, 0.6, 0.3, 0.5 }, flat);
    crossedEdges.bandEdgesHz = { 100.0f, 22000.0f, 300.0f, 600.0f, 1200.0f }; // band 1 lies above 0.45 fs

    struct Case
    {
        const char* label;
        VeskAnalysis space;
        double fs;
        float seconds, intensity, size, damping;
    };
    const Case cases[] = {
        { "Init Vesk at 48 kHz", initVesk, 48000.0, vesk::test::rebuildSeconds (initVesk, 1, 1, 0, 2.5f), 1, 1, 0 },
        { "Init Vesk at 44.1 kHz", initVesk, 44100.0, vesk::test::rebuildSeconds (initVesk, 1, 1, 0, 2.5f), 1, 1, 0 },
        { "16 long bands, scaled and darkened", makeSpace (vesk::test::knownDecayTimes(), flat), 48000.0, 2.5f, 1.5f, 1.3f, 0.4f },
        { "11 bands (eight, then three beside a silent partner)", makeSpace (vesk::test::knownDecayTimes (11), flat), 96000.0,
          0.7f, 1.0f, 1.0f, -0.7f },
        { "5 bands, the top one above 0.45 fs", makeSpace (constantDecays (5, 0.3), flat), 11025.0, 0.5f, 1, 1, 0 },
        { "a skipped band between sounding ones", crossedEdges, 48000.0, 0.3f, 1, 1, 0 },
        { "intensity 0: decays reach exact zero", makeSpace (constantDecays (16, 1.0), flat), 48000.0, 1.5f, 0, 1, 0 },
        { "length not a multiple of four", initVesk, 48000.0, 0.1234f, 1, 1, 0 },
        { "three samples", initVesk, 48000.0, 3.0f / 48000.0f, 1, 1, 0 },
        { "one sample", initVesk, 48000.0, 1.5f / 48000.0f, 1, 1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The band sums in double precision, then the response.
        const int n = std::max (1, (int) ((double) c.seconds * c.fs));
        const auto sums = plain::sumBands (c.space, c.fs, n, c.intensity, c.size, c.damping);
        vesk::detail::BandSum bands (c.space, c.fs, c.intensity, c.size, c.damping, (size_t) n);
        std::vector<double> sum ((size_t) n);
        for (int ch = 0; ch < 2; ++ch)
        {
            bands.sumNextChannel (sum.data());
            EXPECT_EQ (std::memcmp (sum.data(), sums[(size_t) ch].data(), sizeof (double) * (size_t) n), 0) << "channel " << ch;
        }

        const auto fast = synthesize (c.space, c.fs, c.seconds, c.intensity, c.size, c.damping);
        const auto reference = plain::synthesize (c.space, c.fs, c.seconds, c.intensity, c.size, c.damping);
        EXPECT_TRUE (sameBits (fast, reference));
        EXPECT_TRUE (sameBits (fast, synthesize (c.space, c.fs, c.seconds, c.intensity, c.size, c.damping)));
    }
}

TEST (ImpulseSynthesis, ACacheCarriedAcrossRebuildsChangesNoBit)
{
    // Rebuilds in a row as an LFO makes them, through one cache: decay times move (the band
    // signals are reused), the length, the rate or the space change (they are made again), a
    // response too long for the cache's budget keeps no band signals. Each must be the response
    // of a call without a cache, bit for bit.
    using vesk::test::makeSpace;
    const auto initVesk = vesk::test::initVeskSpace();
    const auto other = makeSpace (vesk::test::knownDecayTimes (11), flat);
    struct Call
    {
        const char* label;
        const VeskAnalysis& space;
        double fs;
        float seconds, intensity, size, damping;
    };
    const Call calls[] = {
        { "first", initVesk, 48000.0, 1.0f, 1.0f, 1.0f, 0.0f },
        { "intensity moved", initVesk, 48000.0, 1.0f, 1.03f, 1.0f, 0.0f },
        { "size moved", initVesk, 48000.0, 1.0f, 1.03f, 0.8f, 0.0f },
        { "damping moved", initVesk, 48000.0, 1.0f, 1.03f, 0.8f, 0.6f },
        { "intensity 0: decays reach exact zero", initVesk, 48000.0, 1.0f, 0.0f, 0.8f, 0.6f },
        { "longer", initVesk, 48000.0, 1.2f, 1.0f, 1.0f, 0.0f },
        { "longer, intensity moved", initVesk, 48000.0, 1.2f, 0.9f, 1.0f, 0.0f },
        { "another rate", initVesk, 44100.0, 1.2f, 0.9f, 1.0f, 0.0f },
        { "another space", other, 44100.0, 1.2f, 0.9f, 1.0f, 0.0f },
        { "another space, size moved", other, 44100.0, 1.2f, 0.9f, 1.2f, 0.0f },
        { "beyond the cache's budget", initVesk, 48000.0, 6.0f, 1.0f, 1.0f, 0.0f },
        { "beyond the budget again", initVesk, 48000.0, 6.0f, 1.1f, 1.0f, 0.0f },
        { "back within it", initVesk, 48000.0, 1.0f, 1.0f, 1.0f, 0.3f },
        { "and moved", initVesk, 48000.0, 1.0f, 1.1f, 1.0f, 0.3f },
    };
    vesk::SynthesisCache cache;
    juce::AudioBuffer<float> out;
    for (const auto& c : calls)
    {
        SCOPED_TRACE (c.label);
        vesk::synthesizeImpulse (out, c.space, c.fs, c.seconds, c.intensity, c.size, c.damping, cache);
        EXPECT_TRUE (sameBits (out, synthesize (c.space, c.fs, c.seconds, c.intensity, c.size, c.damping)));
        // Both spaces have more than eight sounding bands: kept, they hold more than 16 signals.
        const double signalBytes = std::floor (c.seconds * c.fs) * sizeof (double);
        const bool fits = 2 * 16 * signalBytes <= (double) vesk::SynthesisCache::maxBandBytes;
        EXPECT_EQ ((double) cache.getBytes() >= 16 * signalBytes, fits);
    }
    cache.clear();
    EXPECT_EQ (cache.getBytes(), 0u);
}

TEST (ImpulseSynthesis, WeightedSpectralPowerIsThePlainMeasure)
{
    juce::Random random (3);
    struct Case
    {
        int channels, samples;
        double fs;
    };
    for (const auto& c : { Case { 2, 1, 48000.0 }, Case { 1, 255, 44100.0 }, Case { 2, 257, 48000.0 },
                           Case { 3, 5000, 96000.0 }, Case { 2, 288000, 48000.0 }, Case { 2, 20000, 8000.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.channels << " x " << c.samples << " at " << c.fs);
        juce::AudioBuffer<float> buffer (c.channels, c.samples);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int j = 0; j < c.samples; ++j)
                buffer.setSample (ch, j, random.nextFloat() - 0.5f);
        EXPECT_EQ (vesk::weightedSpectralPower (buffer, c.fs), plain::weightedPower (buffer, c.fs));
    }

    // No bin between 60 Hz and 0.45 fs; silence counts as 1e-6.
    juce::AudioBuffer<float> silence (2, 1000);
    silence.clear();
    EXPECT_EQ (vesk::weightedSpectralPower (silence, 100.0), 1.0f);
    EXPECT_EQ (vesk::weightedSpectralPower (silence, 48000.0), 1e-6f);
}

//==============================================================================
TEST (ImpulseSynthesis, ResponseShape)
{
    const auto space = vesk::test::initVeskSpace();
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        const auto ir = synthesize (space, fs, vesk::test::rebuildSeconds (space, 1, 1, 0, 2.5f));
        const int lead = (int) (0.01 * fs), n = ir.getNumSamples();
        ASSERT_EQ (ir.getNumChannels(), 2);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int j = 0; j < lead; ++j)
                ASSERT_EQ (ir.getSample (ch, j), 0.0f) << ch << " " << j;
            EXPECT_NE (ir.getSample (ch, lead + 1), 0.0f);
            EXPECT_EQ (ir.getSample (ch, n - 1), 0.0f);
        }
        // Each channel had unit energy before the common level step; the two differ.
        EXPECT_NEAR (energyOf (ir, 0) / energyOf (ir, 1), 1.0, 1e-5);
        EXPECT_NE (std::memcmp (ir.getReadPointer (0), ir.getReadPointer (1), sizeof (float) * (size_t) n), 0);
        EXPECT_NEAR (vesk::weightedSpectralPower (ir, fs), 1.0f, 1e-3f);
    }
}

TEST (ImpulseSynthesis, LengthsFollowTheRequest)
{
    const auto space = vesk::test::initVeskSpace();
    // Init Vesk at its defaults: the longest band (0.5665 s) plus 0.1 s.
    EXPECT_EQ (synthesize (space, 48000.0, vesk::test::rebuildSeconds (space, 1, 1, 0, 2.5f)).getNumSamples(), 31992);
    EXPECT_EQ (synthesize (space, 44100.0, vesk::test::rebuildSeconds (space, 1, 1, 0, 2.5f)).getNumSamples(), 29392);
    // Intensity 0 gives every band 0.05 s, so 0.15 s in all; a tail of 0.3 s caps long spaces.
    EXPECT_EQ (synthesize (space, 48000.0, vesk::test::rebuildSeconds (space, 0, 1, 0, 2.5f)).getNumSamples(), 7200);
    auto longSpace = vesk::test::makeSpace (constantDecays (16, 5.0), flat);
    EXPECT_EQ (synthesize (longSpace, 48000.0, vesk::test::rebuildSeconds (longSpace, 1, 1, 0, 0.3f)).getNumSamples(), 14400);

    // Below two samples: one sample, and it is 0.
    const auto one = synthesize (space, 48000.0, 1.9f / 48000.0f);
    ASSERT_EQ (one.getNumSamples(), 1);
    EXPECT_EQ (one.getSample (0, 0), 0.0f);
    EXPECT_EQ (one.getSample (1, 0), 0.0f);
}

TEST (ImpulseSynthesis, ScaledBandDecay)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float t60, centreHz, intensity, size, damping, expected;
    };
    const Case cases[] = {
        { 1.0f, 500.0f, 1.0f, 1.0f, 0.0f, 1.0f },
        { 0.8f, 500.0f, 1.5f, 2.0f, 1.0f, 2.4f },             // at or below 1 kHz damping does nothing
        { 1.0f, 1000.0f, 1.0f, 1.0f, 1.0f, 1.0f },
        { 1.0f, 8000.0f, 1.0f, 1.0f, 1.0f, 0.28717459f },      // 8^-0.6
        { 1.0f, 8000.0f, 1.0f, 1.0f, -1.0f, 3.4822022f },      // 8^0.6
        { 1.0f, 8000.0f, 1.0f, 1.0f, 3.0f, 0.28717459f },      // damping held to -1 .. 1
        { 5.0f, 8000.0f, 1.0f, 1.0f, -1.0f, 12.0f },           // 17.4 s held to 12 s
        { 1.0f, 500.0f, 0.0f, 1.0f, 0.0f, 0.05f },             // intensity 0
        { 1.0f, 500.0f, 1.0f, 0.0f, 0.0f, 0.05f },             // size 0
        { nan, 500.0f, 1.0f, 1.0f, 0.0f, 0.05f },
        { 1.0f, 500.0f, nan, 1.0f, 0.0f, 0.05f },
        { 1.0f, 8000.0f, 1.0f, 1.0f, nan, 1.0f },              // a damping that is not a number counts as 0
        { inf, 500.0f, 1.0f, 1.0f, 0.0f, 12.0f },
        { 1.0f, inf, 1.0f, 1.0f, 1.0f, 0.05f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (vesk::scaledBandDecay (c.t60, c.centreHz, c.intensity, c.size, c.damping), c.expected, 1e-6f * c.expected)
            << c.t60 << " " << c.centreHz << " " << c.intensity << " " << c.size << " " << c.damping;
}

//==============================================================================
// Decay times survive the trip through synthesis and analysis.
TEST (ImpulseSynthesis, AnalysisRecoversTheSynthesisedDecays)
{
    const auto known = vesk::test::knownDecayTimes();
    const auto space = vesk::test::makeSpace (known, flat);
    for (double fs : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (fs);
        const auto ir = synthesize (space, fs, vesk::test::rebuildSeconds (space, 1, 1, 0, 6.0f));
        const auto learned = vesk::analyzeSpace (ir, fs, {});
        ASSERT_TRUE (learned.valid);
        EXPECT_FALSE (learned.steady);
        for (size_t b = 0; b < known.size(); ++b)
        {
            EXPECT_EQ (learned.bandConfident[b], 1) << b;
            EXPECT_NEAR (learned.bandT60s[b], known[b], (b < 3 ? 0.30 : 0.15) * known[b]) << "band " << b;
        }
    }
}

//==============================================================================
// Outside values: learned spaces from files and whatever a caller passes.
TEST (ImpulseSynthesis, OutsideValuesGiveBoundedFiniteResponses)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto base = vesk::test::makeSpace (constantDecays (16, 0.5), flat);

    const auto invalid = synthesize (VeskAnalysis {}, 48000.0, 0.5f);
    EXPECT_EQ (invalid.getNumSamples(), 24000);
    EXPECT_EQ (invalid.getMagnitude (0, invalid.getNumSamples()), 0.0f);

    struct Case
    {
        const char* label;
        std::function<void (VeskAnalysis&)> damage;
    };
    const Case spaces[] = {
        { "no centres", [] (VeskAnalysis& a) { a.bandCentersHz.clear(); } },
        { "fewer edges than bands", [] (VeskAnalysis& a) { a.bandEdgesHz.resize (5); } },
        { "no edges", [] (VeskAnalysis& a) { a.bandEdgesHz.clear(); } },
        { "decay times not numbers", [=] (VeskAnalysis& a) { a.bandT60s[3] = nan, a.bandT60s[4] = inf, a.bandT60s[5] = -1.0f; } },
        { "huge decay times", [] (VeskAnalysis& a) { a.bandT60s.assign (16, 3e38f); } },
        { "edges not numbers", [=] (VeskAnalysis& a) { a.bandEdgesHz[2] = nan, a.bandEdgesHz[7] = inf; } },
        { "edges out of order", [] (VeskAnalysis& a) { std::reverse (a.bandEdgesHz.begin(), a.bandEdgesHz.end()); } },
        { "negative and zero edges", [] (VeskAnalysis& a) { a.bandEdgesHz[0] = -100.0f, a.bandEdgesHz[1] = 0.0f; } },
        { "centres not numbers", [=] (VeskAnalysis& a) { a.bandCentersHz[9] = nan, a.bandCentersHz[10] = -inf; } },
        { "a thousand bands", [] (VeskAnalysis& a) { a.bandT60s.assign (1000, 0.5f), a.bandEdgesHz.assign (1001, 500.0f); } },
    };
    for (const auto& c : spaces)
    {
        SCOPED_TRACE (c.label);
        auto space = base;
        c.damage (space);
        const auto ir = synthesize (space, 48000.0, 0.5f);
        EXPECT_EQ (ir.getNumSamples(), 24000);
        EXPECT_TRUE (allFinite (ir));
    }

    struct Call
    {
        const char* label;
        double fs;
        float seconds, intensity, size, damping;
        int expectedSamples;
    };
    const Call calls[] = {
        { "rate 0", 0.0, 0.5f, 1, 1, 0, 1 },
        { "rate not a number", std::nan (""), 0.5f, 1, 1, 0, 1 },
        { "rate infinite", std::numeric_limits<double>::infinity(), 0.5f, 1, 1, 0, 1 },
        { "rate 1e12 Hz", 1e12, 0.5f, 1, 1, 0, 1 },
        { "negative length", 48000.0, -3.0f, 1, 1, 0, 1 },
        { "length not a number", 48000.0, nan, 1, 1, 0, 1 },
        { "length infinite", 48000.0, inf, 1, 1, 0, 14 * 48000 },
        { "a day long", 48000.0, 86400.0f, 1, 1, 0, 14 * 48000 },
        { "settings not numbers", 48000.0, 0.2f, nan, nan, nan, 9600 },
        { "settings huge", 48000.0, 0.2f, 3e38f, 3e38f, -3e38f, 9600 },
    };
    for (const auto& c : calls)
    {
        SCOPED_TRACE (c.label);
        const auto ir = synthesize (base, c.fs, c.seconds, c.intensity, c.size, c.damping);
        EXPECT_EQ (ir.getNumChannels(), 2);
        EXPECT_EQ (ir.getNumSamples(), c.expectedSamples);
        EXPECT_TRUE (allFinite (ir));
    }
}

//==============================================================================
// Each band of the response decays as learned, also beside much slower neighbours and in the
// narrow bands below 500 Hz.
namespace
{
/** Decay time of a band signal at 48 kHz from its Schroeder curve, fitted between -5 and -35 dB. */
double schroederDecay (const std::vector<double>& band)
{
    std::vector<double> curve (band.size());
    double sum = 0.0;
    for (size_t j = band.size(); j-- > 0;)
        curve[j] = sum += band[j] * band[j];
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (size_t j = 0; j < curve.size(); ++j)
    {
        const double db = 10.0 * std::log10 (curve[j] / curve[0] + 1e-300);
        if (db > -5.0)
            continue;
        if (db < -35.0)
            break;
        const double x = (double) j / 48000.0;
        sx += x, sy += db, sxx += x * x, sxy += x * db, count += 1;
    }
    return -60.0 * (count * sxx - sx * sx) / (count * sxy - sx * sy);
}

/** 16 band decays: `low` up to `fromHz`, falling (or rising) log-linearly to `high` at `toHz`. */
std::vector<double> slopedDecays (double low, double high, double fromHz, double toHz)
{
    std::vector<double> t;
    for (int b = 0; b < 16; ++b)
    {
        const double centre = 60.0 * std::pow (16000.0 / 60.0, (b + 0.5) / 16.0);
        const double x = std::clamp (std::log (centre / fromHz) / std::log (toHz / fromHz), 0.0, 1.0);
        t.push_back (low * std::pow (high / low, x));
    }
    return t;
}
} // namespace

// Each band of the response, read through the filter its decay was measured with, decays as the
// space says: spaces the analysis measures now (the steep lower skirt above 500 Hz) and spaces
// stored before (fourth order throughout) alike. Learning the response again gives back the
// values the analysis measured: it reads both channels' power, not the mix's, which is one
// more draw of the noise (up to 13 % off in the bands below 500 Hz).
TEST (ImpulseSynthesis, EachBandDecaysAsLearned)
{
    struct Room
    {
        const char* label;
        std::vector<double> t60s;
    };
    const Room rooms[] = {
        { "hall falling steeply to 0.4 s above 4 kHz", slopedDecays (2.5, 0.4, 500.0, 4000.0) },
        { "gently darkening room", vesk::test::knownDecayTimes() },
        { "decay rising with frequency", slopedDecays (0.5, 1.4, 300.0, 3000.0) },
    };
    for (const auto& room : rooms)
        for (const int scheme : { vesk::measuredHighPassOrder, 4 })
        {
            SCOPED_TRACE (testing::Message() << room.label << ", measured through skirts of order " << scheme);
            auto space = vesk::test::makeSpace (room.t60s, flat);
            space.decayHighPassOrder = scheme;
            const auto ir = synthesize (space, 48000.0, vesk::test::rebuildSeconds (space, 1, 1, 0, 6.0f));
            std::vector<double> channel ((size_t) ir.getNumSamples());
            for (size_t b = 0; b < 16; ++b)
            {
                const auto filter = vesk::makeDecayBandFilter (space.bandEdgesHz[b], space.bandEdgesHz[b + 1], 48000.0, scheme);
                double own = 0.0;
                for (int ch = 0; ch < 2; ++ch)
                {
                    for (int j = 0; j < ir.getNumSamples(); ++j)
                        channel[(size_t) j] = ir.getSample (ch, j);
                    own += 0.5 * schroederDecay (vesk::reference::throughAndBack (channel, filter));
                }
                EXPECT_NEAR (own, room.t60s[b], 0.05 * room.t60s[b]) << "band " << b << " (own decay)";
            }
            if (scheme != vesk::measuredHighPassOrder)
                continue;
            const auto learned = vesk::analyzeSpace (ir, 48000.0, {});
            ASSERT_TRUE (learned.valid);
            for (size_t b = 0; b < 16; ++b)
            {
                EXPECT_NEAR (learned.bandT60s[b], room.t60s[b], 0.05 * room.t60s[b]) << "band " << b << " (learned again)";
            }
        }
}

// A room learned from its impulse response and synthesised again sounds like the room: each
// band of the response decays as the room's does, both read through the filter the analysis
// measures with, and the learned numbers are what that filter reads in the room. In a room whose
// decay falls steeply with frequency a band's numbers lie above its centre's decay (its lower
// frequencies ring longer and carry its tail); the response keeps that within the band too.
TEST (ImpulseSynthesis, ARoomLearnedAndSynthesisedDecaysAsTheRoom)
{
    struct Room
    {
        const char* label;
        std::function<double (double)> t60At;
    };
    const auto octaves = [] (double hz) { return std::log2 (hz / 60.0) / std::log2 (16000.0 / 60.0); };
    const Room rooms[] = {
        { "hall darkening evenly", [&] (double hz) { return 2.4 * std::pow (0.4, octaves (hz)); } },
        { "hall dying fast above 4 kHz", [] (double hz) { return hz < 4000.0 ? 1.8 : 1.8 * std::pow (2.0, -1.6 * std::log2 (hz / 4000.0)); } },
    };
    const auto edges = vesk::makeBandEdges (16);
    for (const auto& room : rooms)
    {
        SCOPED_TRACE (room.label);
        const auto response = vesk::test::decayingNoiseByFrequency (room.t60At, 1, 4.0, 71, 0.0, 0.0);
        const auto space = vesk::analyzeSpace (response, 48000.0, {});
        ASSERT_TRUE (space.valid);
        const auto ir = synthesize (space, 48000.0, vesk::test::rebuildSeconds (space, 1, 1, 0, 6.0f));
        std::vector<double> x ((size_t) response.getNumSamples()), y ((size_t) ir.getNumSamples());
        for (size_t j = 0; j < x.size(); ++j)
            x[j] = response.getSample (0, (int) j);
        // From 170 Hz to the octave of 8 kHz: below, one draw of the room's noise holds too few
        // independent values for a fit from -5 to -35 dB to repeat the analysis' windows
        // (they part by some 10 % at 85-170 Hz).
        for (size_t b = 3; b < 15; ++b)
        {
            const double roomT60 = schroederDecay (vesk::filterDecayBandZeroPhase (x, edges[b], edges[b + 1]));
            double made = 0.0;
            for (int ch = 0; ch < 2; ++ch)
            {
                for (size_t j = 0; j < y.size(); ++j)
                    y[j] = ir.getSample (ch, (int) j);
                made += 0.5 * schroederDecay (vesk::filterDecayBandZeroPhase (y, edges[b], edges[b + 1]));
            }
            // Below 500 Hz the narrow bands' single draws still scatter by a few per cent.
            const double tolerance = b < 6 ? 0.1 : 0.05;
            EXPECT_NEAR (made, roomT60, tolerance * roomT60) << "band " << b << ", learned " << space.bandT60s[b];
        }
    }
}

// A space learned from a take over noise leaves some bands unmeasured, holding the 0.4 s
// stand-in (or a bound the analysis found). The response plays such a band as the measured ones
// around it decay, not 0.4 s (a hall's 8 kHz octave learned from speech over noise rendered some
// two thirds short that way), while the record keeps what it holds.
TEST (ImpulseSynthesis, UnmeasuredBandsDecayAsTheMeasuredOnesAround)
{
    auto space = vesk::test::makeSpace (vesk::test::knownDecayTimes(), flat);
    const auto stored = space.bandT60s;
    for (const size_t b : { 5u, 6u, 12u, 13u, 14u, 15u })
    {
        space.bandT60s[b] = 0.4f;
        space.bandConfident[b] = 0;
    }
    space.bandT60s[6] = 3.0f; // a bound above the neighbours says nothing more
    const auto played = vesk::playedBandDecays (space);
    const auto ir = synthesize (space, 48000.0, vesk::test::rebuildSeconds (space, 1, 1, 0, 6.0f));
    std::vector<double> channel ((size_t) ir.getNumSamples());
    for (const size_t b : { 5u, 6u, 12u, 14u })
    {
        const auto filter = vesk::makeDecayBandFilter (space.bandEdgesHz[b], space.bandEdgesHz[b + 1], 48000.0, space.decayHighPassOrder);
        double made = 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int j = 0; j < ir.getNumSamples(); ++j)
                channel[(size_t) j] = ir.getSample (ch, j);
            made += 0.5 * schroederDecay (vesk::reference::throughAndBack (channel, filter));
        }
        // Between bands 4 and 7 the decays fall log-linearly: the gap is filled as the space's own
        // values would; above band 11 the last measured band's decay is held.
        const double expected = b < 12 ? stored[b] : stored[11];
        EXPECT_NEAR (played[b], expected, 0.01 * expected) << "band " << b;
        EXPECT_NEAR (made, expected, 0.1 * expected) << "band " << b;
    }
    EXPECT_FLOAT_EQ (space.bandT60s[5], 0.4f);
}
