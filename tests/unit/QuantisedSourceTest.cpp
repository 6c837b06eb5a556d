#include "learning/SpaceAnalysis.h"
#include "unit/AnalysisSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** A hall: 2.4 s in the lowest band down to 0.96 s in the highest. */
double hallT60 (double hz)
{
    const double octaves = std::log2 (hz / 60.0) / std::log2 (16000.0 / 60.0);
    return 2.4 * std::pow (0.4, octaves);
}

/** The audio with its peak at peakDb, rounded to bits without dither (0 bits: left in floats). */
juce::AudioBuffer<float> recordedAt (juce::AudioBuffer<float> audio, double peakDb, int bits)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = std::max (peak, audio.getMagnitude (ch, 0, audio.getNumSamples()));
    const double gain = std::pow (10.0, peakDb / 20.0) / peak, steps = std::ldexp (1.0, bits - 1);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const double x = audio.getSample (ch, i) * gain;
            audio.setSample (ch, i, (float) (bits > 0 ? std::clamp (std::round (x * steps), -steps, steps - 1.0) / steps : x));
        }
    return audio;
}
} // namespace

// A hall's response recorded quietly or coarsely without dither: its bands fall into the steps of
// the samples' rounding (a quiet fall ends in digital silence, a quiet band follows the louder
// bands' rounding errors), which read as decays 60-98 % short or up to 80 % long. A band said to
// be measured is within 20 % of the hall; the same hall recorded loud, in 24 bits or in floats
// keeps its bands measured.
TEST (QuantisedSource, StepsOfTheRoundingAreNoDecay)
{
    const auto hall = vesk::test::decayingNoiseByFrequency (hallT60, 2, 3.0, 5);
    struct Case
    {
        int bits;
        double peakDb;
        int measuredAtLeast;
    };
    const Case cases[] = {
        { 0, -84.0, 16 }, { 16, -1.0, 16 }, { 16, -60.0, 0 }, { 16, -72.0, 0 }, { 16, -84.0, 0 }, { 8, -1.0, 10 }, { 8, -30.0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bits << " bits at " << c.peakDb << " dBFS");
        const auto audio = recordedAt (hall, c.peakDb, c.bits);
        if (c.bits > 0)
        {
            EXPECT_EQ (vesk::quantisationStep (audio, audio.getNumSamples()), std::ldexp (1.0, 1 - c.bits));
        }
        const auto space = vesk::analyzeSpace (audio, vesk::test::analysisRate, {});
        ASSERT_TRUE (space.valid);
        int measured = 0;
        for (size_t b = 0; b < space.bandT60s.size(); ++b)
        {
            if (space.bandConfident[b] == 0)
                continue;
            ++measured;
            const double truth = hallT60 (space.bandCentersHz[b]);
            EXPECT_NEAR (space.bandT60s[b] / truth, 1.0, 0.2) << "band " << b << ": " << space.bandT60s[b] << " s, the hall " << truth << " s";
        }
        EXPECT_GE (measured, c.measuredAtLeast);
    }

    // Nothing rounded: a click lies on the coarsest grid.
    juce::AudioBuffer<float> click (1, 48000);
    click.clear();
    click.setSample (0, 100, 1.0f);
    EXPECT_EQ (vesk::quantisationStep (click, click.getNumSamples()), 0.0);
}
