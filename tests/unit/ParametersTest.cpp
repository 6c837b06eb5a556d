/*
 * Pins down what a host sees of the plugin's parameters: their order, ranges, defaults, choice
 * lists and value texts, and how typed text is read back. The fixture's tests go through a live
 * processor and its conversions between plain values (the units in the table) and the normalised 0
 * to 1 that JUCE hands to hosts. The last two tests need no processor and check how the noise
 * catalogue, which supplies the noise choices, is built from text rows.
 */
#include "core/PluginProcessor.h"
#include "engine/NoiseBank.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace
{
// Expected values for one parameter. The bounds are compared for 'f' rows only. The default is a
// plain value for 'f', is read as above or below 0.5 for 'b', and is the index of the selected
// entry for 'c'.
struct ParamRow
{
    const char* id;
    const char* name;
    char kind; // f float, b bool, c choice
    float start, end, defaultValue;
};

// The 43 parameters in host order.
const ParamRow paramTable[] = {
    { "intensity", "Intensity", 'f', 0, 4, 1 },          { "mix", "Dry/Wet", 'f', 0, 1, 0.5f },
    { "balanceAuto", "Tone/Space Auto", 'b', 0, 1, 0 },  { "toneAmount", "Tone", 'f', 0, 1, 0.5f },
    { "spaceAmount", "Space", 'f', 0, 1, 0.5f },         { "toneSpaceSync", "Tone/Space Sync", 'b', 0, 1, 0 },
    { "tail", "Tail", 'f', 0.3f, 6, 2.5f },              { "space", "Width", 'f', 0, 2, 1 },
    { "preDelay", "Pre-delay", 'f', 0, 500, 0 },         { "size", "Size", 'f', 0.5f, 2, 1 },
    { "damping", "Damping", 'f', -1, 1, 0 },             { "duck", "Ducking", 'f', 0, 1, 0 },
    { "duckRelease", "Duck Release", 'f', 50, 1000, 250 }, { "freeze", "Freeze", 'b', 0, 1, 0 },
    { "glitch", "Glitch", 'b', 0, 1, 0 },                { "glitchSync", "Glitch Sync", 'b', 0, 1, 0 },
    { "glitchAmount", "Glitch Amount", 'f', 0, 1, 0.5f }, { "noiseType", "Noise Type", 'c', 0, 0, 0 },
    { "noiseLevel", "Noise Level", 'f', 0, 1, 0 },       { "noiseFollow", "Noise Follow", 'f', 0, 1, 0 },
    { "noiseStop", "Noise Stop", 'b', 0, 1, 1 },         { "rate", "Rate", 'f', 500, 44100, 44100 },
    { "rateDry", "Rate Dry", 'b', 0, 1, 1 },             { "rateReverb", "Rate Reverb", 'b', 0, 1, 1 },
    { "rateNoise", "Rate Noise", 'b', 0, 1, 1 },         { "smooth", "Smooth", 'f', 0, 1, 0 },
    { "pitch", "Pitch", 'f', -1, 1, 0 },                 { "mud", "Mud", 'f', 0, 1, 0 },
    { "imprint", "Imprint", 'f', 0, 1, 0 },              { "bypass", "Bypass", 'b', 0, 1, 0 },
    { "lfo1Rate", "LFO 1 Rate", 'f', 0.01f, 20, 0.5f },  { "lfo1Sync", "LFO 1 Sync", 'b', 0, 1, 0 },
    { "lfo1Div", "LFO 1 Division", 'c', 0, 8, 3 },       { "lfo1Shape", "LFO 1 Shape", 'c', 0, 6, 0 },
    { "lfo1Retrig", "LFO 1 Retrigger", 'b', 0, 1, 0 },   { "lfo2Rate", "LFO 2 Rate", 'f', 0.01f, 20, 2 },
    { "lfo2Sync", "LFO 2 Sync", 'b', 0, 1, 0 },          { "lfo2Div", "LFO 2 Division", 'c', 0, 8, 3 },
    { "lfo2Shape", "LFO 2 Shape", 'c', 0, 6, 0 },        { "lfo2Retrig", "LFO 2 Retrigger", 'b', 0, 1, 0 },
    { "output", "Output", 'f', -24, 12, 0 },             { "tape", "Tape", 'f', 0, 1, 0 },
    { "autoEq", "Auto EQ", 'f', 0, 1, 0 },
};

// GoogleTest builds a new fixture for each test, so every test starts from a processor with its
// parameters at their defaults.
class ParametersTest : public ::testing::Test
{
protected:
    VeskAudioProcessor processor;

    // The id has to exist in the layout, as the result is a reference. EXPECT is used because
    // ASSERT returns without a value and so cannot stand in a function that returns one.
    juce::RangedAudioParameter& param (const char* id)
    {
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    float plainAt (const char* id, float normalised) { return param (id).convertFrom0to1 (normalised); }
    // Sends a plain value to normalised and back, so the result is clamped to the range and
    // rounded to its step, as a value set through the parameter would be.
    float snapped (const char* id, float plain) { return param (id).convertFrom0to1 (param (id).convertTo0to1 (plain)); }
};
} // namespace

TEST_F (ParametersTest, LayoutHoldsTheFortyThreeParametersInHostOrder)
{
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 43);
    // Both counts are asserted before the loop, which uses one index for the host's list and the
    // table.
    ASSERT_EQ (std::size (paramTable), 43u);

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = paramTable[i];
        SCOPED_TRACE (row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->getLabel().isEmpty());
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());

        const float plainDefault = p->convertFrom0to1 (p->getDefaultValue());
        switch (row.kind)
        {
            case 'f':
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                EXPECT_FLOAT_EQ (p->getNormalisableRange().start, row.start);
                EXPECT_FLOAT_EQ (p->getNormalisableRange().end, row.end);
                // The default is stored normalised, so a skewed range brings it back with a small
                // rounding error.
                EXPECT_NEAR (plainDefault, row.defaultValue, 1e-4f);
                break;
            case 'b':
                ASSERT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr);
                // Only the side of 0.5 matters for a switch.
                EXPECT_EQ (p->getDefaultValue() > 0.5f, row.defaultValue > 0.5f);
                break;
            default:
                ASSERT_NE (dynamic_cast<juce::AudioParameterChoice*> (p), nullptr);
                EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (p)->getIndex(), (int) row.defaultValue);
                break;
        }
    }
}

TEST_F (ParametersTest, ChoiceListsFollowTheLfoTablesAndTheNoiseCatalogue)
{
    auto& shape = dynamic_cast<juce::AudioParameterChoice&> (param ("lfo2Shape"));
    EXPECT_EQ (shape.choices, juce::StringArray ({ "Sine", "Triangle", "Saw Up", "Saw Down", "Square", "S & H", "Smooth Random" }));
    auto& div = dynamic_cast<juce::AudioParameterChoice&> (param ("lfo1Div"));
    EXPECT_EQ (div.choices, juce::StringArray ({ "1/32", "1/16", "1/8", "1/4", "1/2", "1 bar", "2 bars", "4 bars", "8 bars" }));
    EXPECT_EQ (div.getCurrentChoiceName(), "1/4");

    // Lengths in quarter notes, in the order of the choices above: 1/32 is an eighth of a quarter,
    // and a bar counts as four quarters, so 8 bars give 32.
    const double quarterNotes[] = { 0.125, 0.25, 0.5, 1, 2, 4, 8, 16, 32 };
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (getLfoDivisionQuarterNotes ((float) i), quarterNotes[i]);
    // An index outside the list takes the nearest end, and NaN takes the first entry.
    EXPECT_EQ (getLfoDivisionQuarterNotes (-3.0f), 0.125);
    EXPECT_EQ (getLfoDivisionQuarterNotes (12.0f), 32.0);
    EXPECT_EQ (getLfoDivisionQuarterNotes (std::nanf ("")), 0.125);

    auto& noise = dynamic_cast<juce::AudioParameterChoice&> (param ("noiseType"));
    EXPECT_EQ (noise.choices, NoiseBank::getNames());
    EXPECT_EQ (noise.choices[0], "vinyl");
    EXPECT_EQ (noise.getIndex(), 0);
}

// The plain value is 0.5 * 4^p for position p, which puts 1 exactly halfway. Steps are 0.01 of the
// position, not of the plain value: 0.75 lies at log4 (1.5) = 0.2925, goes to 0.29 and comes back
// as 0.747425.
TEST_F (ParametersTest, SizeRangeIsAPowerOfFourWithWholePercentSteps)
{
    EXPECT_EQ (plainAt ("size", 0.5f), 1.0f);
    EXPECT_FLOAT_EQ (plainAt ("size", 0.0f), 0.5f);
    EXPECT_FLOAT_EQ (plainAt ("size", 1.0f), 2.0f);
    EXPECT_NEAR (snapped ("size", 0.75f), 0.747425f, 1e-6f);
    EXPECT_NEAR (param ("size").convertTo0to1 (0.75f), 0.29f, 1e-6f);
    EXPECT_FLOAT_EQ (snapped ("size", 0.1f), 0.5f);
    EXPECT_FLOAT_EQ (snapped ("size", 9.0f), 2.0f);
}

TEST_F (ParametersTest, RateRangeRunsDownwardsAndSnaps)
{
    EXPECT_FLOAT_EQ (plainAt ("rate", 0.0f), 44100.0f);
    EXPECT_FLOAT_EQ (plainAt ("rate", 1.0f), 500.0f);
    EXPECT_EQ (param ("rate").getDefaultValue(), 0.0f);
    // EXPECT_EQ takes -0 and +0 as equal, so the sign of the zero needs its own check. A range
    // that runs downwards can easily yield -0.
    EXPECT_FALSE (std::signbit (param ("rate").getDefaultValue()));

    // Below 1000 the cases go to the nearest whole hertz. Higher up they land on coarser values,
    // and 44060 goes to the top at 44100 although 44050 is nearer. Values outside the range are
    // clamped.
    const std::pair<float, float> cases[] = { { 44060, 44100 }, { 44050, 44050 }, { 12345, 12350 },
                                              { 999.6f, 1000 }, { 999.4f, 999 }, { 300, 500 }, { 90000, 44100 } };
    const auto range = makeRateRange();
    for (auto [in, expected] : cases)
        EXPECT_FLOAT_EQ (range.snapToLegalValue (in), expected) << in;
}

// JUCE raises the linear proportion to the skew to get the position, so a centre at proportion q
// needs a skew of ln 0.5 / ln q. For preDelay, q = 80 / 500 = 0.16 gives 0.378235. The tail's skew
// of 0.5 is set directly and puts 1.725 s at halfway.
TEST_F (ParametersTest, SkewedRangesPutTheirCentreAtHalfway)
{
    EXPECT_NEAR (plainAt ("preDelay", 0.5f), 80.0f, 1e-3f);
    EXPECT_NEAR (plainAt ("duckRelease", 0.5f), 250.0f, 1e-3f);
    EXPECT_NEAR (plainAt ("lfo1Rate", 0.5f), 1.0f, 1e-6f);
    EXPECT_NEAR (plainAt ("lfo2Rate", 0.5f), 1.0f, 1e-6f);
    EXPECT_NEAR (param ("preDelay").getNormalisableRange().skew, 0.378235f, 1e-6f);
    EXPECT_NEAR (param ("duckRelease").getNormalisableRange().skew, 0.444854f, 1e-6f);
    EXPECT_NEAR (param ("lfo1Rate").getNormalisableRange().skew, 0.230643f, 1e-6f);
    EXPECT_FLOAT_EQ (param ("tail").getNormalisableRange().skew, 0.5f);
}

TEST_F (ParametersTest, ValueTextsFollowTheirRules)
{
    struct Case { const char* id; float plain; const char* text; };
    // Some kHz cases look like ties but are not in float: 1.05 and 9.95 are stored slightly low
    // and show as 1.0 and 9.9, while 12.35 and 10.05 are stored slightly high and show as 12.4 and
    // 10.1. 1.25 is an exact tie and goes up to 1.3.
    const Case cases[] = {
        { "mix", 0.5f, "50%" }, { "mix", 0.0f, "0%" },
        { "intensity", 1.0f, "50%" }, { "intensity", 4.0f, "200%" }, { "intensity", 0.25f, "12%" }, { "intensity", 0.75f, "38%" },
        { "toneAmount", 0.5f, "50" },
        { "tail", 2.5f, "2.50 s" }, { "tail", 0.3f, "0.30 s" },
        { "space", 0.0f, "Mono" }, { "space", 1.0f, "100%" }, { "space", 2.0f, "200%" }, { "space", 0.01f, "1%" },
        { "preDelay", 80.0f, "80 ms" }, { "preDelay", 12.5f, "12 ms" }, { "preDelay", 13.5f, "14 ms" }, { "duckRelease", 250.0f, "250 ms" },
        { "size", 0.5f, "0%" }, { "size", 1.0f, "50%" }, { "size", 2.0f, "100%" },
        { "damping", 0.0f, "0" }, { "damping", 0.3f, "+30 dark" }, { "damping", -0.45f, "-45 bright" },
        { "rate", 44100.0f, "44.1 kHz" }, { "rate", 12350.0f, "12.4 kHz" }, { "rate", 1000.0f, "1.0 kHz" },
        { "rate", 999.0f, "999 Hz" }, { "rate", 1050.0f, "1.0 kHz" }, { "rate", 1250.0f, "1.3 kHz" },
        { "pitch", 0.0f, "dry" }, { "pitch", 0.5f, "+1 oct 50%" }, { "pitch", -1.0f, "-1 oct 100%" },
        { "lfo1Rate", 0.5f, "0.50 Hz" }, { "lfo1Rate", 0.999f, "1.00 Hz" }, { "lfo2Rate", 1.0f, "1.0 Hz" }, { "lfo2Rate", 20.0f, "20.0 Hz" },
        // Halfway cases: rounded() goes to the even neighbour, fixed decimals away from zero
        // (which JUCE's own number formatting does not do for 0.125).
        { "intensity", 0.01f, "0%" }, { "intensity", 0.03f, "2%" }, { "intensity", 0.05f, "2%" }, { "intensity", 0.07f, "4%" },
        { "lfo1Rate", 0.125f, "0.13 Hz" }, { "lfo2Rate", 1.25f, "1.3 Hz" },
        { "rate", 9950.0f, "9.9 kHz" }, { "rate", 10050.0f, "10.1 kHz" },
        { "output", 3.5f, "+3.5 dB" }, { "output", 0.0f, "0.0 dB" }, { "output", -24.0f, "-24.0 dB" },
    };
    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        // Straight through the parameter's own text function (no range round trip).
        const juce::AudioProcessorParameter& base = p;
        // The 2 is the maximum length a host may ask for. Longer texts are still expected whole,
        // so a short request must not cut off the unit.
        EXPECT_EQ (base.getText (p.convertTo0to1 (c.plain), 2), c.text) << c.id << " " << c.plain;
    }
}

// A host's text field shows a parameter's text and reads back what is typed into it: the text
// of any value, typed back, must give that value again (to within one step of the range, or of
// the text where it shows fewer digits than the range steps by).
TEST_F (ParametersTest, EveryValueTextTypedBackGivesItsValue)
{
    // Half the resolution of texts that are coarser than their range's step.
    const auto textResolution = [] (const juce::String& id, float v) -> float
    {
        if (id == "preDelay")
            return 0.5f;
        if (id.startsWith ("lfo") && id.endsWith ("Rate"))
            return v < 1.0f ? 0.005f : 0.05f;
        // One decimal of kHz is 100 Hz, so a shown rate can be 50 Hz off: 12350 shows as 12.4 kHz,
        // which reads as 12400.
        if (id == "rate")
            return v >= 1000.0f ? 50.0f : 0.5f;
        return 0.0f;
    };
    const float positions[] = { 0.0f, 0.004f, 0.013f, 0.1f, 0.25f, 0.37f, 0.5f, 0.61f, 0.75f, 0.9f, 0.987f, 0.996f, 1.0f };

    ASSERT_EQ (processor.getParameters().size(), numParameters);
    for (auto* base : processor.getParameters())
    {
        auto& p = *dynamic_cast<juce::RangedAudioParameter*> (base);
        const auto& range = p.getNormalisableRange();
        // The default comes first, then thirteen positions that include both ends and points close
        // to them. Each is snapped, since only legal values can be expected back.
        std::vector<float> values { p.convertFrom0to1 (p.getDefaultValue()) };
        for (float at : positions)
            values.push_back (range.snapToLegalValue (range.convertFrom0to1 (at)));
        for (const float v : values)
        {
            const float normalised = p.convertTo0to1 (v);
            const auto text = p.getText (normalised, 1024);
            SCOPED_TRACE (testing::Message() << p.getParameterID() << " " << v << " '" << text << "'");
            const float typedBack = p.getValueForText (text);
            const float back = range.snapToLegalValue (p.convertFrom0to1 (typedBack));
            // The coarser of step and text decides. The factor and the relative term only absorb
            // float rounding, which grows with the value.
            const float tolerance = std::max (range.interval, textResolution (p.getParameterID(), v)) * 1.001f
                                    + 1e-5f * std::abs (v);
            EXPECT_NEAR (back, v, tolerance);
            // Reading a text and showing it again must not drift. For switches and choices the
            // step is 1, so the tolerance above would accept the neighbouring entry, and this
            // comparison is what catches it.
            EXPECT_EQ (p.getText (typedBack, 1024), text);
        }
    }
}

// What people type: the text as shown, the number alone, or the unit in another size. Plain
// numbers keep their meaning where the text shows the plain value's own unit, and within the
// plain range elsewhere.
TEST_F (ParametersTest, TypedTextIsReadInTheScaleItsParameterShows)
{
    struct Case { const char* id; const char* typed; float plain; };
    // The plain range decides how a bare number is read: for intensity (0 to 4), "3" stays 3 but
    // "100" can only be a percentage and gives 2. Size starts at 0.5, so "0" means 0%. A word can
    // supply the sign, as in "45 bright". toneAmount is the exception: its text is a bare 0 to 100
    // number, so "0.5" means 0.005, which snaps to 0.01.
    const Case cases[] = {
        { "intensity", "50%", 1.0f }, { "intensity", "200%", 4.0f }, { "intensity", "100", 2.0f }, { "intensity", "250%", 4.0f },
        { "mix", "50%", 0.5f }, { "mix", "50", 0.5f }, { "mix", " 12 % ", 0.12f }, { "mix", "150%", 1.0f }, { "mix", "nonsense", 0.0f },
        { "toneAmount", "50", 0.5f }, { "spaceAmount", "30%", 0.3f },
        { "tail", "2.50 s", 2.5f }, { "tail", "2.5", 2.5f }, { "tail", "2500 ms", 2.5f }, { "tail", "0.1 s", 0.3f },
        { "space", "Mono", 0.0f }, { "space", "mono", 0.0f }, { "space", "100%", 1.0f }, { "space", "200", 2.0f },
        { "preDelay", "80 ms", 80.0f }, { "preDelay", "80", 80.0f }, { "preDelay", "0.08 s", 80.0f }, { "duckRelease", "1 s", 1000.0f },
        { "size", "50%", 1.0f }, { "size", "100%", 2.0f }, { "size", "0", 0.5f },
        { "damping", "+30 dark", 0.3f }, { "damping", "30 dark", 0.3f }, { "damping", "-45 bright", -0.45f },
        { "damping", "45 bright", -0.45f }, { "damping", "-20", -0.2f }, { "damping", "0", 0.0f },
        { "rate", "44.1 kHz", 44100.0f }, { "rate", "12 kHz", 12000.0f }, { "rate", "999 Hz", 999.0f }, { "rate", "800", 800.0f },
        { "rate", "22050", 22050.0f },
        { "pitch", "+1 oct 50%", 0.5f }, { "pitch", "-1 oct 100%", -1.0f }, { "pitch", "dry", 0.0f }, { "pitch", "-25%", -0.25f },
        { "pitch", "40", 0.4f },
        { "lfo1Rate", "0.50 Hz", 0.5f }, { "lfo2Rate", "3", 3.0f },
        { "output", "-6.04 dB", -6.0f }, { "output", "+3.5 dB", 3.5f }, { "output", "3.5", 3.5f },
        // Bare numbers within a scaled parameter's plain range are plain values.
        { "mix", "0.27", 0.27f }, { "intensity", "3", 3.0f }, { "size", "1.4", 1.4f }, { "damping", "0.5", 0.5f },
        { "space", "1.5", 1.5f }, { "pitch", "-0.5", -0.5f }, { "toneAmount", "0.5", 0.01f },
    };
    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        // getValueForText returns a normalised value, so it is converted to plain before it is
        // compared.
        const float plain = p.getNormalisableRange().snapToLegalValue (p.convertFrom0to1 (p.getValueForText (c.typed)));
        // The expected value is snapped too, so the table may hold round numbers that lie between
        // steps. The tolerance is relative above 1 and absolute below.
        EXPECT_NEAR (plain, snapped (c.id, c.plain), 1e-4f * std::max (1.0f, std::abs (c.plain))) << c.id << " '" << c.typed << "'";
    }
}

TEST (NoiseCatalogue, ClassicsComeFirstAndTextRowsLandAtTheirNumbers)
{
    // Without any text the catalogue still holds the four built-in entries, which take numbers 1
    // to 4.
    const auto classicsOnly = buildNoiseCatalogue ({});
    ASSERT_EQ (classicsOnly.size(), 4u);
    EXPECT_EQ (classicsOnly[0].name, "vinyl");
    EXPECT_EQ (classicsOnly[3].name, "vesk tone");
    EXPECT_EQ (classicsOnly[1].count, 1500);

    // Row numbers count from 1, so number 5 lands at index 4, whatever the order of the lines. The
    // header, the empty line and the row with too few fields are skipped, as is number 3, which
    // belongs to a built-in entry. Of the two rows numbered 8 the later one wins. Both line
    // endings occur.
    const auto rows = buildNoiseCatalogue ("# number|name|section|count|thickness|speed|waves|sparkle remark\r\n"
                                           "5|waves|nature|579|0.22|0.09|1.11|0.07\r\n"
                                           "8|before the waves|nature|600|0.20|0.10|1.00|0.00\r\n"
                                           "3|sneaky|nature|1|1|1|1|1\r\n"
                                           "6|short|row\r\n"
                                           "\r\n"
                                           "8|again|nature|601|0.21|0.11|1.01|0.01\n"
                                           "7|late|places|700|0.3|0.2|0.9|0.05\n");
    // The highest accepted number sets the size.
    ASSERT_EQ (rows.size(), 8u);
    EXPECT_EQ (rows[2].name, "air");
    EXPECT_EQ (rows[4].name, "waves");
    EXPECT_EQ (rows[4].section, "nature");
    EXPECT_EQ (rows[4].count, 579);
    EXPECT_FLOAT_EQ (rows[4].sparkle, 0.07f);
    // Number 6 had no usable row, so a placeholder fills the gap and the numbers after it keep
    // their places.
    EXPECT_EQ (rows[5].name, "unused");
    EXPECT_EQ (rows[5].count, 900);
    EXPECT_EQ (rows[6].name, "late");
    EXPECT_EQ (rows[7].name, "again");
}

// Gaps are filled up to the highest number, so accepting this row would mean two billion entries.
// It must leave the catalogue at its four built-in ones.
TEST (NoiseCatalogue, AbsurdRowNumbersAreIgnored)
{
    const auto rows = buildNoiseCatalogue ("2000000000|huge|nature|1|1|1|1|1\n");
    EXPECT_EQ (rows.size(), 4u);
}
