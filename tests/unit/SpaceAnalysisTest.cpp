#include "learning/AnalysisKernels.h"
#include "learning/AnalysisResampler.h"
#include "unit/SameRecord.h"
#include "learning/SpaceAnalysis.h"
#include "support/Signals.h"
#include "unit/AnalysisReference.h"
#include "unit/AnalysisSignals.h"

#include <gtest/gtest.h>
#include <complex>
#include <random>

using vesk::test::analysisRate;

namespace
{
juce::AudioBuffer<float> impulse (int length, int at)
{
    juce::AudioBuffer<float> b (1, length);
    b.clear();
    b.setSample (0, at, 1.0f);
    return b;
}

juce::AudioBuffer<float> silence (int channels, int length)
{
    juce::AudioBuffer<float> b (channels, length);
    b.clear();
    return b;
}

/** A Nyquist tone (every 50 ms window holds the same power) cut into a decay: long runs of
    equal envelope values. */
juce::AudioBuffer<float> toneThenDecay()
{
    auto b = vesk::test::decayingBandNoise (vesk::test::knownDecayTimes(), 1, 1.5, 11, 1.0, 0.3);
    for (int i = 0; i < (int) analysisRate; ++i)
        b.setSample (0, i, (i % 2 == 0) ? 0.25f : -0.25f);
    return b;
}

/** The room with a tone added on every channel. */
juce::AudioBuffer<float> withTone (juce::AudioBuffer<float> audio, double rate, double toneHz, float amplitude)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, audio.getSample (ch, i) + amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * toneHz * i / rate));
    return audio;
}

juce::AudioBuffer<float> resampled (const juce::AudioBuffer<float>& in, double from, double to)
{
    juce::AudioBuffer<float> out (in.getNumChannels(), (int) (in.getNumSamples() * to / from));
    for (int ch = 0; ch < in.getNumChannels(); ++ch)
    {
        juce::LagrangeInterpolator interpolator;
        interpolator.process (from / to, in.getReadPointer (ch), out.getWritePointer (ch), out.getNumSamples());
    }
    return out;
}
} // namespace

//==============================================================================
// The fast analysis against the plain computation, field for field and bit for bit.
TEST (SpaceAnalysis, GivesExactlyThePlainComputationsRecord)
{
    using namespace vesk::test;
    const auto known = knownDecayTimes();
    struct Case
    {
        const char* label;
        juce::AudioBuffer<float> audio;
        double rate;
        vesk::AnalysisOptions options;
    };
    const Case cases[] = {
        { "decaying band noise, stereo", decayingBandNoise (known, 2, 2.5, 1), analysisRate, {} },
        { "modal room", modalDecay (known, 12, 1, 2.5), analysisRate, {} },
        { "clapped room with a floor", clappedRoom (2, 5.0, 2.0, 1.0, -70.0, 3), analysisRate, {} },
        { "white noise", vesk::test::makeNoise (2, 96000, 0.3f, 4), analysisRate, {} },
        { "single impulse", impulse (48000, 20000), analysisRate, {} },
        { "tone runs into a decay", toneThenDecay(), analysisRate, {} },
        { "44.1 kHz", resampled (decayingBandNoise (known, 1, 2.0, 5), analysisRate, 44100.0), 44100.0, {} },
        { "8 kHz", decayingBandNoiseAt (known, 8000.0, 2.0, 6), 8000.0, {} },
        { "96 kHz, a tone above 24 kHz", withTone (decayingBandNoiseAt (known, 96000.0, 2.0, 8), 96000.0, 40000.0, 0.02f), 96000.0, {} },
        { "five bands, two peaks", modalDecay (known, 10, 1, 2.0), analysisRate, { 5, 2, 3.0f } },
        { "shortest sound", clappedRoom (1, 0.05, 1.0, 0.02, -60.0, 7), analysisRate, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto fast = vesk::analyzeSpace (c.audio, c.rate, c.options);
        const auto plain = vesk::reference::analyzeSpace (c.audio, c.rate, c.options);
        ASSERT_TRUE (plain.valid);
        expectSameRecord (fast, plain);

        // What the analysis makes can be stored and read back.
        const auto back = vesk::readAnalysisFromTree (vesk::writeAnalysisToTree (fast));
        EXPECT_TRUE (back.valid);
        EXPECT_EQ (back.bandT60s.size(), fast.bandT60s.size());
        EXPECT_EQ (back.peaks.size(), fast.peaks.size());
        EXPECT_EQ (back.balance, fast.balance);
    }
}

TEST (SpaceAnalysis, BandStepsGiveExactlyThePlainResults)
{
    const auto known = vesk::test::knownDecayTimes();
    const auto mono = vesk::mixdownForAnalysis (vesk::test::modalDecay (known, 12, 1, 2.0), analysisRate);
    const auto edges = vesk::makeBandEdges (16);
    for (size_t b = 0; b < 16; b += 5)
    {
        EXPECT_EQ (vesk::filterBandZeroPhase (mono, edges[b], edges[b + 1]), vesk::reference::filterBandZeroPhase (mono, edges[b], edges[b + 1]));
        const auto band = vesk::filterDecayBandZeroPhase (mono, edges[b], edges[b + 1]);
        EXPECT_EQ (band, vesk::reference::filterDecayBandZeroPhase (mono, edges[b], edges[b + 1]));
        const auto fast = vesk::estimateBandDecay (band, 6.0f), plain = vesk::reference::estimateBandDecay (band, 6.0f);
        EXPECT_EQ (fast.t60, plain.t60);
        EXPECT_EQ (fast.confident, plain.confident);
    }
    for (double window : { 0.0, 0.02, 0.05 })
        EXPECT_EQ (vesk::envelopeDb (mono, window), vesk::reference::envelopeDb (mono, window));
    EXPECT_EQ (vesk::measureLateEnergyFraction (mono), vesk::reference::measureLateEnergyFraction (mono));
    const auto spectrum = vesk::measureAverageSpectrum (mono), plain = vesk::reference::measureAverageSpectrum (mono);
    EXPECT_EQ (spectrum.db, plain.db);
    EXPECT_EQ (spectrum.freqsHz, plain.freqsHz);
}

// The synthesis shapes each band for the filter the analysis reads it through, from that filter's
// power response: the filter's sections must have it. Below 2.5 kHz, where the bilinear design's
// warping is small, the response of the sections at 48 kHz is the formula's to 0.3 dB down to
// -20 dB and to 1 dB down to -60 dB, for both schemes; the steep skirt only from 500 Hz up.
TEST (SpaceAnalysis, DecayFiltersHaveTheResponseTheSynthesisAssumes)
{
    const auto edges = vesk::makeBandEdges (16);
    const auto powerOf = [] (const vesk::DecayBandFilter& filter, double hz)
    {
        const std::complex<double> z = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz / analysisRate);
        double power = 1.0;
        for (const auto& section : filter)
        {
            const auto& c = section.c;
            power *= std::norm ((c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z));
        }
        return power;
    };
    for (const int scheme : { vesk::measuredHighPassOrder, 4 })
        for (size_t b = 0; b < 11; ++b)
        {
            SCOPED_TRACE (testing::Message() << "scheme " << scheme << ", band " << b);
            const auto filter = vesk::makeDecayBandFilter (edges[b], edges[b + 1], analysisRate, scheme);
            for (double hz = edges[b] / 4.0; hz < std::min (2500.0, 4.0 * edges[b + 1]); hz *= 1.05)
            {
                const double model = vesk::decayBandPower (hz, edges[b], edges[b + 1], scheme);
                if (model > 1e-6)
                {
                    EXPECT_NEAR (10.0 * std::log10 (powerOf (filter, hz)), 10.0 * std::log10 (model), model > 0.01 ? 0.3 : 1.0) << hz << " Hz";
                }
            }
            // Half an octave below the band: the steep skirt is 24 dB down, the fourth-order one 12.
            const double below = vesk::decayBandPower (edges[b] / std::sqrt (2.0), edges[b], edges[b + 1], scheme);
            EXPECT_NEAR (10.0 * std::log10 (below), scheme == 8 && edges[b] >= vesk::steepSkirtFromHz ? -24.1 : -12.3, 0.2);
        }
}

// The selections decide in decibels without converting every value; values a few units in the
// last place apart, long runs of equal values and bucket borders are where they could go wrong.
TEST (SpaceAnalysis, LevelSelectionsMatchConvertingEveryValue)
{
    using namespace vesk::detail;
    std::mt19937 gen (21);
    std::lognormal_distribution<double> spread (-8.0, 3.0);
    const auto ladder = [&] (double centre, int steps)
    {
        std::vector<double> v;
        for (int i = 0; i < 20000; ++i)
        {
            double x = centre;
            for (int s = (int) (gen() % (unsigned) (2 * steps + 1)) - steps; s != 0; s += s > 0 ? -1 : 1)
                x = std::nextafter (x, s > 0 ? 1e300 : 0.0);
            v.push_back (x);
        }
        return v;
    };
    std::vector<std::pair<const char*, std::vector<double>>> cases;
    {
        std::vector<double> v (50000);
        for (auto& x : v)
            x = 1e-20 + spread (gen);
        cases.emplace_back ("spread", v);
        std::vector<double> quiet (60000, 1e-20);
        for (size_t i = 0; i < quiet.size(); i += 9)
            quiet[i] = 1e-20 + spread (gen);
        cases.emplace_back ("mostly silence", quiet);
        cases.emplace_back ("ulps apart", ladder (3.7e-5, 40));
        cases.emplace_back ("ulps around a bucket border", ladder (std::ldexp (1.0, -10), 3));
        cases.emplace_back ("all equal", std::vector<double> (5000, 0.125));
        std::vector<double> two (4000);
        for (size_t i = 0; i < two.size(); ++i)
            two[i] = i % 2 ? 1e-3 : std::nextafter (1e-3, 1.0);
        cases.emplace_back ("two neighbours", two);
        // Every other value far below the rest: a strided sample of them sees only one kind.
        std::vector<double> alternating (40000);
        for (size_t i = 0; i < alternating.size(); ++i)
            alternating[i] = i % 2 ? 1.0 + spread (gen) : 1e-12 * (1.0 + spread (gen));
        cases.emplace_back ("alternating", alternating);
    }

    for (const auto& [label, power] : cases)
    {
        SCOPED_TRACE (label);
        std::vector<double> db;
        for (double p : power)
            db.push_back (powerToDb (p));

        Envelope envelope;
        envelope.power.assign (power.begin(), power.end());
        for (size_t b = 0; b < power.size(); b += envelopeBlock)
            envelope.blockMax.push_back (*std::max_element (power.begin() + (std::ptrdiff_t) b,
                                                            power.begin() + (std::ptrdiff_t) std::min (power.size(), b + envelopeBlock)));

        Selection selection;
        for (double percent : { 0.0, 10.0, 37.5, 50.0, 99.0, 100.0 })
            EXPECT_EQ (percentileDb (power.data(), power.size(), percent, selection),
                       vesk::reference::percentileOf (db, percent))
                << percent;

        EXPECT_EQ (firstMaxDb (envelope, power.size()),
                   (size_t) (std::max_element (db.begin(), db.end()) - db.begin()));

        for (size_t probe : { size_t (0), power.size() / 3, power.size() - 1 })
        {
            const double threshold = db[probe];
            const auto plain = (size_t) (std::find_if (db.begin(), db.end(), [&] (double d) { return d <= threshold; }) - db.begin());
            EXPECT_EQ (firstAtOrBelowDb (power.data(), power.size(), threshold), plain);
        }
    }
}

//==============================================================================
// Decay accuracy on rooms whose per-band decay times are known.
TEST (SpaceAnalysis, RecoversKnownDecayTimes)
{
    using namespace vesk::test;
    const auto known = knownDecayTimes();
    const double knownMedian = vesk::percentileOf (known, 50.0);
    struct Case
    {
        const char* label;
        juce::AudioBuffer<float> audio;
    };
    const Case cases[] = {
        { "exponentially decaying noise", decayingNoiseByFrequency (knownDecayAt, 2, 3.5, 31) },
        { "modal model", modalDecay (known, 40, 2, 3.5) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto space = vesk::analyzeSpace (c.audio, analysisRate, {});
        ASSERT_TRUE (space.valid);
        EXPECT_FALSE (space.steady);
        EXPECT_NEAR (space.medianT60, knownMedian, 0.05 * knownMedian);
        for (size_t b = 0; b < known.size(); ++b)
        {
            EXPECT_EQ (space.bandConfident[b], 1) << b;
            EXPECT_NEAR (space.bandT60s[b], known[b], (b < 3 ? 0.30 : 0.15) * known[b]) << "band " << b;
        }
    }
}

// A hall learned from a click or from speech: speech keeps exciting the room, so the only free
// decays are those in its pauses and the last one. With noise under it some bands cannot be
// measured at all. Whatever the estimate, a band said to be measured is right.
TEST (SpaceAnalysis, ConfidentDecaysAreRightWhateverTheMaterial)
{
    using namespace vesk::test;
    std::vector<double> hall;
    for (int b = 0; b < 16; ++b)
        hall.push_back (2.4 * std::pow (0.4, b / 15.0)); // 2.4 s low to 0.96 s high
    const auto roomBuffer = decayingBandNoise (hall, 1, 2.8, 71, 0.0, 0.0);
    const std::vector<double> room (roomBuffer.getReadPointer (0), roomBuffer.getReadPointer (0) + roomBuffer.getNumSamples());

    struct Material
    {
        const char* label;
        Excitation kind;
        double activeS, afterS;
    };
    const Material materials[] = {
        { "impulsive", Excitation::impulsive, 0.0, 2.0 },
        { "speech-like bursts", Excitation::speechBursts, 2.5, 2.0 },
        { "speech to the end", Excitation::speechBursts, 3.5, 0.3 },
    };
    int confidentImpulsive = 0;
    for (const auto& m : materials)
        for (const double noiseDb : { -40.0, -30.0, -20.0 })
        {
            SCOPED_TRACE (testing::Message() << m.label << ", noise " << noiseDb << " dB");
            const auto dry = makeExcitation (m.kind, m.activeS, m.activeS + m.afterS, 5);
            const auto space = vesk::analyzeSpace (playedInRoom (dry, room, noiseDb, 9), analysisRate, {});
            ASSERT_TRUE (space.valid);
            for (size_t b = 0; b < hall.size(); ++b)
            {
                if (space.bandConfident[b] != 0)
                {
                    EXPECT_NEAR (space.bandT60s[b], hall[b], 0.25 * hall[b]) << "band " << b;
                }
            }
            if (m.kind == Excitation::impulsive && noiseDb == -40.0)
                confidentImpulsive = (int) std::count (space.bandConfident.begin(), space.bandConfident.end(), 1);
        }
    // A clean impulse response is still measured in every band.
    EXPECT_EQ (confidentImpulsive, 16);
}

// A file below 48 kHz carries nothing above its own band: the cut-off must not read as a ringing
// note, nor the empty bands as measured. A file above 48 kHz must not fold what lies above
// 24 kHz into the bands (a -34 dB tone at 40 kHz in a 96 kHz file would land at 8 kHz).
TEST (SpaceAnalysis, LearnsWithinTheSourcesBandwidth)
{
    using namespace vesk::test;
    const auto known = knownDecayTimes();
    struct Case
    {
        double rate;
        float toneHz;
    };
    const Case cases[] = { { 8000.0, 0.0f }, { 16000.0, 0.0f }, { 22050.0, 0.0f }, { 96000.0, 0.0f }, { 96000.0, 40000.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, tone " << c.toneHz);
        const auto room = decayingBandNoiseAt (known, c.rate, 3.0, 6);
        const auto audio = c.toneHz > 0.0f ? withTone (room, c.rate, c.toneHz, 0.02f) : room;
        const auto space = vesk::analyzeSpace (audio, c.rate, {});
        ASSERT_TRUE (space.valid);
        EXPECT_FALSE (space.steady);

        // Broadband noise rings at no pitch, whatever its rate.
        for (const auto& peak : space.peaks)
            ADD_FAILURE() << "peak at " << peak.freqHz << " Hz, " << peak.gainDb << " dB";

        for (size_t b = 0; b < known.size(); ++b)
        {
            const bool inBand = space.bandCentersHz[b] < 0.45 * c.rate;
            EXPECT_EQ (space.bandConfident[b], inBand ? 1 : 0) << "band " << b;
            if (inBand)
                EXPECT_NEAR (space.bandT60s[b], known[b], (b < 3 ? 0.3 : 0.2) * known[b]) << "band " << b;
            else
                EXPECT_EQ (space.bandT60s[b], 0.4f) << "band " << b;
        }

        if (c.toneHz > 0.0f)
        {
            // The tone leaves no trace: the same record as the room alone, to a fraction of a dB.
            const auto alone = vesk::analyzeSpace (room, c.rate, {});
            for (size_t j = 0; j < space.toneCurveDb.size(); ++j)
                EXPECT_NEAR (space.toneCurveDb[j], alone.toneCurveDb[j], 0.1f) << space.toneFreqsHz[j] << " Hz";
            for (size_t b = 0; b < known.size(); ++b)
                EXPECT_NEAR (space.bandT60s[b], alone.bandT60s[b], 0.02f * alone.bandT60s[b]) << "band " << b;
        }
    }
}

// A real recording never decays into digital silence: room noise and the converter's hiss lie
// under it. The estimate stops at that floor instead of measuring it.
TEST (SpaceAnalysis, RecoversKnownDecayTimesAboveANoiseFloor)
{
    using namespace vesk::test;
    const auto known = knownDecayTimes();
    for (const double floorDb : { -50.0, -65.0, -80.0 })
    {
        SCOPED_TRACE (testing::Message() << "floor " << floorDb << " dB");
        auto audio = decayingBandNoise (known, 2, 3.5, 17);
        // Steady pink-ish hiss (white noise through a gentle one-pole low-pass), its RMS
        // floorDb below the room's loudest 20 ms.
        std::mt19937 gen (23);
        std::normal_distribution<double> noise (0.0, 1.0);
        const double loudestRms = 0.5 / 3.0; // the room peaks at 0.5 with a crest of about 3
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            double state = 0.0;
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                state = 0.9 * state + 0.1 * noise (gen);
                const double hiss = state / 0.2294 * loudestRms * std::pow (10.0, floorDb / 20.0);
                audio.setSample (ch, i, audio.getSample (ch, i) + (float) hiss);
            }
        }
        const auto space = vesk::analyzeSpace (audio, analysisRate, {});
        ASSERT_TRUE (space.valid);
        EXPECT_FALSE (space.steady);
        for (size_t b = 0; b < known.size(); ++b)
        {
            EXPECT_EQ (space.bandConfident[b], 1) << "band " << b;
            EXPECT_NEAR (space.bandT60s[b], known[b], (b < 3 ? 0.3 : 0.2) * known[b]) << "band " << b;
        }
    }
}

TEST (SpaceAnalysis, DecayEstimateEdgeCases)
{
    // A single impulse: every band falls within the shortest measurable decay, except that the
    // lowest band's own filter (25 Hz wide, run forwards and backwards) rings about 51 ms.
    const auto click = vesk::analyzeSpace (impulse (48000, 24000), analysisRate, {});
    ASSERT_TRUE (click.valid);
    EXPECT_FALSE (click.steady);
    EXPECT_EQ (std::vector<float> (click.bandT60s.begin() + 1, click.bandT60s.end()), std::vector<float> (15, 0.05f));
    EXPECT_GE (click.bandT60s[0], 0.05f);
    EXPECT_LT (click.bandT60s[0], 0.053f);
    EXPECT_EQ (click.bandConfident, std::vector<int> (16, 1));

    // An 8 s decay is longer than the longest the worker asks for: a fit that stops at the
    // longest measures nothing, and a space without measured bands has no decay.
    const auto longAudio = vesk::test::decayingBandNoise (std::vector<double> (16, 8.0), 1, 14.0, 41, 0.2, 1.0);
    const auto longRoom = vesk::analyzeSpace (longAudio, analysisRate, {});
    ASSERT_TRUE (longRoom.valid);
    EXPECT_EQ (longRoom.bandConfident, std::vector<int> (16, 0));
    EXPECT_TRUE (longRoom.steady);
    EXPECT_EQ (longRoom.medianT60, 0.4f);
    // Where only the low bands ring longer than the longest, they keep it unmeasured.
    std::vector<double> longLows (16, 1.0);
    std::fill (longLows.begin(), longLows.begin() + 8, 8.0);
    const auto nave = vesk::analyzeSpace (vesk::test::decayingBandNoise (longLows, 1, 9.0, 43, 0.2, 0.5), analysisRate, {});
    ASSERT_TRUE (nave.valid);
    EXPECT_FALSE (nave.steady);
    for (size_t b = 0; b < 8; ++b)
    {
        EXPECT_EQ (nave.bandConfident[b], 0) << b;
        EXPECT_EQ (nave.bandT60s[b], 6.0f) << b;
    }
    for (size_t b = 10; b < 16; ++b) // the two bands above hear the long ones through their filters
    {
        EXPECT_EQ (nave.bandConfident[b], 1) << b;
        EXPECT_NEAR (nave.bandT60s[b], 1.0f, 0.15f) << b;
    }
    EXPECT_NEAR (nave.medianT60, 1.0f, 0.15f);
    const auto shorter = vesk::analyzeSpace (longAudio, analysisRate, { 16, 6, 12.0f });
    EXPECT_GE (std::count (shorter.bandConfident.begin(), shorter.bandConfident.end(), 1), 12);
    EXPECT_NEAR (shorter.medianT60, 8.0f, 1.0f);

    // 60 dB per second into a low noise floor reads about 1 s; 60 dB in 20 ms reads 0.05 s.
    std::mt19937 gen (5);
    std::normal_distribution<double> noise (0.0, 1.0);
    std::vector<double> slow (96000), fast (96000);
    for (size_t i = 0; i < slow.size(); ++i)
    {
        const double t = i / analysisRate;
        slow[i] = noise (gen) * (std::pow (10.0, -3.0 * t) + 1e-5);
        fast[i] = noise (gen) * (std::pow (10.0, -150.0 * t) + 1e-5);
    }
    const auto d1 = vesk::estimateBandDecay (slow, 6.0f);
    EXPECT_TRUE (d1.confident);
    EXPECT_NEAR (d1.t60, 1.0f, 0.05f);
    const auto d2 = vesk::estimateBandDecay (fast, 6.0f);
    EXPECT_TRUE (d2.confident);
    EXPECT_EQ (d2.t60, 0.05f);

    // A peak less than 50 ms before the end leaves no tail to measure.
    std::vector<double> late (48000, 0.0);
    late[47000] = 1.0;
    const auto d3 = vesk::estimateBandDecay (late, 6.0f);
    EXPECT_FALSE (d3.confident);
    EXPECT_EQ (d3.t60, 0.4f);
}

TEST (SpaceAnalysis, SteadySoundsHaveNoDecay)
{
    struct Case
    {
        const char* label;
        juce::AudioBuffer<float> audio;
    };
    const Case cases[] = {
        { "white noise", vesk::test::makeNoise (2, 96000, 0.5f, 8) },
        { "noise just above the floor", vesk::test::makeNoise (1, 48000, 2.0f * vesk::soundFloor, 8) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto space = vesk::analyzeSpace (c.audio, analysisRate, {});
        ASSERT_TRUE (space.valid);
        EXPECT_TRUE (space.steady);
        EXPECT_EQ (space.bandT60s, std::vector<float> (16, 0.4f));
        EXPECT_EQ (space.bandConfident, std::vector<int> (16, 0));
        EXPECT_EQ (space.medianT60, 0.4f);
        EXPECT_EQ (space.spatialEvidence, 0.3f);
        EXPECT_GE (space.tonalEvidence, space.spatialEvidence);
    }

}

// A source with nothing above the noise floor holds nothing to learn: it gives no space (the
// caller keeps the one it has) and says why, however long it lasts.
TEST (SpaceAnalysis, SilenceGivesNoSpace)
{
    auto dither = vesk::test::makeNoise (2, 96000, 1.0f, 8);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < dither.getNumSamples(); ++i)
            dither.setSample (c, i, dither.getSample (c, i) >= 0.0f ? vesk::soundFloor : -vesk::soundFloor);
    struct Case
    {
        const char* label;
        juce::AudioBuffer<float> audio;
        double rate;
    };
    const Case cases[] = {
        { "digital silence", silence (2, 48000), analysisRate },
        { "a minute of silence at 44.1 kHz", silence (1, 60 * 44100), 44100.0 },
        { "nothing at all", silence (1, 0), analysisRate },
        { "one step of 16-bit dither", dither, analysisRate },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto why = vesk::AnalysisFailure::none;
        EXPECT_FALSE (vesk::analyzeSpace (c.audio, c.rate, {}, &why).valid);
        EXPECT_EQ (why, vesk::AnalysisFailure::silent);
        EXPECT_FALSE (vesk::reference::analyzeSpace (c.audio, c.rate, {}).valid);
    }
}

// A constant level (a stuck converter, an offset) has no spectrum above its lowest bins but
// the arithmetic's rounding, which stands many dB out of its own trend: none of it is a note.
TEST (SpaceAnalysis, RoundingNoiseIsNeverARingingNote)
{
    for (const double rate : { 48000.0, 44100.0, 96000.0 })
        for (const float level : { 1.0f, -0.25f })
        {
            SCOPED_TRACE (testing::Message() << level << " at " << rate);
            juce::AudioBuffer<float> dc (2, (int) rate * 3);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (dc.getWritePointer (c), level, dc.getNumSamples());
            const auto space = vesk::analyzeSpace (dc, rate, {});
            ASSERT_TRUE (space.valid);
            EXPECT_TRUE (space.peaks.empty()) << space.peaks.size() << " peaks, the first at "
                                              << space.peaks.front().freqHz << " Hz, " << space.peaks.front().gainDb << " dB";
        }
}

TEST (SpaceAnalysis, LengthLimits)
{
    struct Case
    {
        double rate;
        int samples;
        bool valid;
        double duration;
    };
    const Case cases[] = {
        { 48000.0, 2399, false, 0.0 },
        { 48000.0, 2400, true, 0.05 },
        { 48000.5, 2400, true, 0.05 },     // less than 1 Hz away: taken as 48 kHz
        { 44100.0, 2204, false, 0.0 },     // 2398 samples at 48 kHz
        { 44100.0, 2205, true, 0.05 },     // exactly 2400
        { 48000.0, 61 * 48000, true, 60.0 } // the first minute only
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.samples << " at " << c.rate);
        auto why = vesk::AnalysisFailure::stopped;
        const auto space = vesk::analyzeSpace (vesk::test::makeNoise (1, c.samples, 0.1f, 3), c.rate, {}, &why);
        EXPECT_EQ (space.valid, c.valid);
        EXPECT_EQ (why, c.valid ? vesk::AnalysisFailure::none : vesk::AnalysisFailure::tooShort);
        EXPECT_EQ (space.durationS, c.duration);
        EXPECT_TRUE (space.sourceName.isEmpty() && space.origin.isEmpty());
    }
    EXPECT_EQ (vesk::mixdownForAnalysis (vesk::test::makeNoise (1, 4800, 0.1f, 3), 48001.0).size(), 4799u);
}

// What a recording at another rate holds below the lower Nyquist frequency reaches the analysis
// unchanged (level, pitch and time), and nothing above it folds in.
TEST (SpaceAnalysis, ResamplingKeepsTheBandAndRejectsWhatLiesAbove)
{
    const double pi = juce::MathConstants<double>::pi;
    struct Case
    {
        double rate, toneHz;
        bool passes; // raising the rate: below 0.45 of the source's rate, or above 0.55 of it;
                     // lowering it: below 20 kHz, or above 28 kHz
    };
    const Case cases[] = {
        { 44100.0, 1000.0, true },  { 44100.0, 16000.0, true },  { 44100.0, 19800.0, true },
        { 22050.0, 440.0, true },   { 22050.0, 9900.0, true },   { 8000.0, 3000.0, true },
        { 96000.0, 1000.0, true },  { 96000.0, 20000.0, true },  { 96000.0, 28000.0, false }, { 96000.0, 40000.0, false },
        { 192000.0, 60.0, true },   { 192000.0, 16000.0, true }, { 192000.0, 28500.0, false }, { 192000.0, 90000.0, false },
        { 88200.0, 30000.0, false }, { 48001.0, 12000.0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.toneHz << " Hz at " << c.rate << " Hz");
        const size_t count = (size_t) (0.25 * c.rate);
        std::vector<float> tone (count);
        for (size_t i = 0; i < count; ++i)
            tone[i] = (float) (0.5 * std::sin (2.0 * pi * c.toneHz * (double) i / c.rate + 0.3));
        const auto m = (size_t) ((double) count / (c.rate / analysisRate));
        const auto out = vesk::resampleToAnalysisRate (tone, c.rate, m);
        ASSERT_EQ (out.size(), m);

        // Away from the ends, where the filter reaches past the signal.
        double error = 0.0, level = 0.0;
        for (size_t j = 1000; j + 1000 < m; ++j)
        {
            const double expected = c.passes ? 0.5 * std::sin (2.0 * pi * c.toneHz * (double) j / analysisRate + 0.3) : 0.0;
            error = std::max (error, std::abs (out[j] - expected));
            level = std::max (level, std::abs (out[j]));
        }
        if (c.passes)
        {
            EXPECT_LT (error, 0.5e-3); // -60 dB: within 0.01 dB and a fraction of a sample's time
        }
        else
        {
            EXPECT_LT (level, 0.5 * 3e-5); // more than 90 dB down
        }
    }
    // Nothing to read gives silence; no output asked, none given.
    EXPECT_EQ (vesk::resampleToAnalysisRate ({}, 44100.0, 10), std::vector<double> (10, 0.0));
    EXPECT_TRUE (vesk::resampleToAnalysisRate ({ 1.0f }, 44100.0, 0).empty());
}

// The side is half the channels' difference, made as the mixdown is; channels that are the same
// have none (their decays are the mixdown's alone, as one channel's).
TEST (SpaceAnalysis, MixdownAveragesTheChannelsAndTheSideTakesTheirDifference)
{
    auto one = vesk::test::makeNoise (1, 5000, 0.5f, 12);
    juce::AudioBuffer<float> same (2, 5000), opposite (2, 5000);
    for (int i = 0; i < 5000; ++i)
    {
        same.setSample (0, i, one.getSample (0, i));
        same.setSample (1, i, one.getSample (0, i));
        opposite.setSample (0, i, one.getSample (0, i));
        opposite.setSample (1, i, -one.getSample (0, i));
    }
    EXPECT_EQ (vesk::mixdownForAnalysis (same, analysisRate), vesk::mixdownForAnalysis (one, analysisRate));
    for (double v : vesk::mixdownForAnalysis (opposite, analysisRate))
        ASSERT_EQ (v, 0.0);

    EXPECT_TRUE (vesk::sideForAnalysis (one, analysisRate).empty());
    EXPECT_TRUE (vesk::sideForAnalysis (same, analysisRate).empty());
    EXPECT_EQ (vesk::sideForAnalysis (opposite, analysisRate), vesk::mixdownForAnalysis (one, analysisRate));
    EXPECT_EQ (vesk::sideForAnalysis (opposite, 44100.0), vesk::mixdownForAnalysis (one, 44100.0));
}

// A sample that is not a number makes the recording unreadable: no valid space comes of it.
TEST (SpaceAnalysis, NonFiniteSamplesGiveNoSpace)
{
    const auto room = vesk::test::decayingBandNoise (vesk::test::knownDecayTimes(), 2, 1.0, 51);
    struct Case
    {
        const char* label;
        int channel, at, count;
        float value;
        bool valid;
    };
    const Case cases[] = {
        { "NaN", 1, 30000, 1, std::numeric_limits<float>::quiet_NaN(), false },
        { "infinity", 0, 100, 1, std::numeric_limits<float>::infinity(), false },
        { "largest floats", 0, 30000, 4, std::numeric_limits<float>::max(), false }, // their spectrum overflows
        { "largest float", 0, 30000, 1, std::numeric_limits<float>::max(), true },
        { "huge but finite", 0, 30000, 1, 1e30f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto audio = room;
        for (int i = 0; i < c.count; ++i)
            audio.setSample (c.channel, c.at + i, c.value);
        auto why = vesk::AnalysisFailure::stopped;
        const auto space = vesk::analyzeSpace (audio, analysisRate, {}, &why);
        EXPECT_EQ (space.valid, c.valid);
        // Not "too short": the sound cannot be measured.
        EXPECT_EQ (why, c.valid ? vesk::AnalysisFailure::none : vesk::AnalysisFailure::unreadable);
        EXPECT_EQ (vesk::isWithinAnalysisLimits (space), c.valid);
        EXPECT_EQ (vesk::reference::analyzeSpace (audio, analysisRate, {}).valid, c.valid);
    }

    // Beyond the first minute nothing is read.
    auto longer = vesk::test::makeNoise (1, 61 * 48000, 0.1f, 5);
    longer.setSample (0, 60 * 48000 + 10, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (vesk::analyzeSpace (longer, analysisRate, {}).valid);
}

TEST (SpaceAnalysis, OptionsAreHeldToTheirRange)
{
    const auto audio = vesk::test::decayingBandNoise (vesk::test::knownDecayTimes(), 1, 1.0, 61);
    EXPECT_EQ (vesk::analyzeSpace (audio, analysisRate, { 0, 6, 6.0f }).bandT60s.size(), 1u);
    EXPECT_EQ (vesk::analyzeSpace (audio, analysisRate, { 500, 6, 6.0f }).bandT60s.size(), 64u);
    EXPECT_TRUE (vesk::analyzeSpace (audio, analysisRate, { 16, -3, 6.0f }).peaks.empty());
    const auto capped = vesk::analyzeSpace (audio, analysisRate, { 16, 6, std::numeric_limits<float>::quiet_NaN() });
    ASSERT_TRUE (capped.valid);
    for (float t : capped.bandT60s)
        EXPECT_TRUE (t == 0.05f || t == 0.4f) << t;
}

TEST (SpaceAnalysisStop, AStopRequestAbandonsTheAnalysis)
{
    juce::AudioBuffer<float> audio (1, 48000);
    juce::Random random (3);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, (random.nextFloat() - 0.5f) * std::exp (-i / 9000.0f));

    vesk::AnalysisOptions options;
    int asked = 0;
    options.shouldStop = [&asked] { return ++asked > 2; };
    EXPECT_FALSE (vesk::analyzeSpace (audio, 48000.0, options).valid);
    EXPECT_EQ (asked, 3);

    options.shouldStop = [] { return false; };
    EXPECT_TRUE (vesk::analyzeSpace (audio, 48000.0, options).valid);
}
