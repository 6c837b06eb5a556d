/*
 * Checks how an analysis record moves between its XML element, its value tree and the struct in
 * memory, and what the reader does with damaged input. Many tests start from the stored fixture
 * element, some alter it, and pass it through readAnalysisFromTree, at times after a trip through
 * writeAnalysisToTree and text. Many expected numbers are tied to that fixture, so new fixture
 * contents mean new numbers here. The last test leaves storage aside and checks which decay times
 * are played for bands whose own decay was not measured.
 */
#include "learning/SpaceAnalysis.h"
#include "learning/VeskAnalysis.h"

#include <gtest/gtest.h>
#include <functional>

using vesk::readAnalysisFromTree;
using vesk::writeAnalysisToTree;

namespace
{
// The trim drops a newline at the end of the file, which the single-line text from toText lacks
// and which would break the byte comparison.
juce::String initVeskElementText()
{
    return juce::File (VESK_TEST_FIXTURES).getChildFile ("InitVeskAnalysis.xml").loadFileAsString().trim();
}

juce::ValueTree initVeskTree()
{
    return juce::ValueTree::fromXml (initVeskElementText());
}

// The tree must be valid, since createXml gives a null pointer for an invalid one. A single line
// without header is the form the fixture has, so the two can be compared as strings.
juce::String toText (const juce::ValueTree& tree)
{
    return tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// A ValueTree is a handle to shared data, so passing it by value copies no attributes and the
// caller's tree changes too. Callers here hand in a freshly built tree.
juce::ValueTree withAttribute (juce::ValueTree tree, const char* name, const juce::var& value)
{
    tree.setProperty (name, value, nullptr);
    return tree;
}

// For example, "0.5" with a count of 3 gives "0.5,0.5,0.5", and a count of 0 gives an empty
// string.
juce::String repeated (const char* value, int count)
{
    juce::StringArray items;
    for (int i = 0; i < count; ++i)
        items.add (value);
    return items.joinIntoString (",");
}
} // namespace

TEST (VeskAnalysisXml, InitVeskElementReadsAndWritesByteForByte)
{
    const auto text = initVeskElementText();
    // loadFileAsString gives an empty string for a file it cannot read, so a wrong fixture path
    // stops the test here.
    ASSERT_TRUE (text.startsWith ("<VESK_ANALYSIS valid=\"1\""));

    const auto space = readAnalysisFromTree (initVeskTree());
    EXPECT_TRUE (space.valid);
    EXPECT_EQ (space.sourceName, "Init Vesk");
    EXPECT_EQ (space.origin, "Factory");
    EXPECT_EQ (space.durationS, 1.8);
    // Band j lies between edges j and j + 1, so 16 bands need 17 edges.
    EXPECT_EQ (space.bandEdgesHz.size(), 17u);
    EXPECT_EQ (space.bandT60s.size(), 16u);
    EXPECT_EQ (space.toneCurveDb.size(), 387u);
    EXPECT_EQ (space.peaks.size(), 6u);
    // Compared exactly, since a tolerance would hide precision lost in reading.
    EXPECT_EQ (space.balance, 0.1884126961231232f);
    EXPECT_TRUE (vesk::isWithinAnalysisLimits (space));

    // This covers attribute order and number formats as well as values, so a change to either in
    // the writer fails here.
    EXPECT_EQ (toText (writeAnalysisToTree (space)), text);
}

TEST (VeskAnalysisXml, InitVeskEvidenceFollowsFromItsLists)
{
    auto space = readAnalysisFromTree (initVeskTree());
    // Overwritten with -1 so that the fixture's stored values cannot satisfy the checks;
    // computeEvidence has to derive all four again.
    space.spatialEvidence = space.tonalEvidence = space.balance = space.medianT60 = -1.0f;
    vesk::computeEvidence (space);
    // The lists are stored with four decimals, so results derived from them may differ slightly
    // from those worked out at full precision.
    EXPECT_NEAR (space.medianT60, 0.43715, 1e-4);
    EXPECT_NEAR (space.spatialEvidence, 0.27160, 1e-4);
    EXPECT_NEAR (space.tonalEvidence, 1.16989, 1e-4);
    EXPECT_NEAR (space.balance, 0.18841, 1e-4);
}

TEST (VeskAnalysisXml, AnalysisWritesTheInitVeskBandEdgesAndGrid)
{
    // The factory element was made by the analysis: its edges, centres and grid are the analysis' own.
    const auto stored = initVeskTree();
    const auto edges = vesk::makeBandEdges (16);
    const auto grid = vesk::makeToneGrid();
    std::vector<float> centres;
    // A centre is the geometric mean of its two edges, the middle of the band on a log scale:
    // edges of 100 and 400 would give 200, not 250.
    for (size_t j = 0; j < 16; ++j)
        centres.push_back ((float) std::sqrt (edges[j] * edges[j + 1]));
    // The braces build a list of floats, the type the record holds, so the text is made from the
    // same narrowed values as a stored one.
    EXPECT_EQ (vesk::joinFloats ({ edges.begin(), edges.end() }), stored["bandEdgesHz"].toString());
    EXPECT_EQ (vesk::joinFloats (centres), stored["bandCentersHz"].toString());
    EXPECT_EQ (vesk::joinFloats ({ grid.begin(), grid.end() }), stored["toneFreqsHz"].toString());
}

TEST (VeskAnalysisXml, DefaultRecordIsWrittenAndReadsBackInvalid)
{
    const auto tree = writeAnalysisToTree ({});
    EXPECT_EQ (tree.getNumProperties(), 18); // all but origin
    // An empty origin is left out, while an empty sourceName or list is written as an empty
    // attribute.
    EXPECT_FALSE (tree.hasProperty ("origin"));
    EXPECT_EQ (tree["valid"].toString(), "0");
    EXPECT_EQ (tree["sourceName"].toString(), "");
    EXPECT_EQ (tree["bandT60s"].toString(), "");
    EXPECT_EQ (tree["peakFreqs"].toString(), "");
    EXPECT_EQ (tree["balance"].toString(), "0.5");
    EXPECT_EQ (toText (tree).upToFirstOccurrenceOf (" bandEdgesHz", false, false),
               "<VESK_ANALYSIS valid=\"0\" sourceName=\"\" durationS=\"0.0\"");

    const auto back = readAnalysisFromTree (juce::ValueTree::fromXml (toText (tree)));
    EXPECT_FALSE (back.valid);
    EXPECT_EQ (back.balance, 0.5f);
    EXPECT_TRUE (back.origin.isEmpty());

    EXPECT_EQ (readAnalysisFromTree (juce::ValueTree ("VESK_ANALYSIS")).balance, 0.0f); // absent reads 0
    // A tree of another type, or an invalid tree, gives the default record, hence a balance of 0.5
    // and not the 0 of an element that merely lacks the attribute.
    EXPECT_FALSE (readAnalysisFromTree (juce::ValueTree ("VESK")).valid);
    EXPECT_EQ (readAnalysisFromTree (juce::ValueTree ("VESK")).balance, 0.5f);
    EXPECT_EQ (readAnalysisFromTree (juce::ValueTree()).balance, 0.5f);
}

TEST (VeskAnalysisXml, ValidityFollowsTheListLengths)
{
    // Both edge lists ascend, so their length alone decides: 17 edges fit 16 decay times, 16 do
    // not.
    const auto edges17 = juce::String ("100,101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116");
    const auto edges16 = juce::String ("101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116");
    struct Case
    {
        const char* label;
        const char* valid;
        juce::String edges, t60s;
        // Numbers of entries to generate, kept apart so that a case can make the two lists differ
        // by one.
        int toneFreqs, toneCurve;
        bool expected;
    };
    // A valid record is marked so, has decay times, one edge more than decay times, and tone lists
    // of equal length. That length may be 0 and need not be the usual 387: 388 passes, while 4097
    // is too long.
    const Case cases[] = {
        { "complete", "1", edges17, repeated ("0.5", 16), 387, 387, true },
        { "marked invalid", "0", edges17, repeated ("0.5", 16), 387, 387, false },
        { "no decay times", "1", edges17, "", 387, 387, false },
        { "one edge too few", "1", edges16, repeated ("0.5", 16), 387, 387, false },
        { "tone lists differ", "1", edges17, repeated ("0.5", 16), 387, 386, false },
        { "both tone lists empty", "1", edges17, repeated ("0.5", 16), 0, 0, true },
        { "a finer grid", "1", edges17, repeated ("0.5", 16), 388, 388, true },
        { "longer than any grid", "1", edges17, repeated ("0.5", 16), 4097, 4097, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        std::vector<float> freqs, curve ((size_t) c.toneCurve, -3.0f);
        // The frequencies rise by 1 Hz from 60, the longest list ending at 4156. Being positive
        // and ascending, they leave length as the only ground for refusal.
        for (int j = 0; j < c.toneFreqs; ++j)
            freqs.push_back (60.0f + (float) j);
        juce::ValueTree tree ("VESK_ANALYSIS");
        tree.setProperty ("valid", c.valid, nullptr);
        tree.setProperty ("bandEdgesHz", c.edges, nullptr);
        tree.setProperty ("bandT60s", c.t60s, nullptr);
        tree.setProperty ("toneFreqsHz", vesk::joinFloats (freqs), nullptr);
        tree.setProperty ("toneCurveDb", vesk::joinFloats (curve), nullptr);
        // Neither centres nor confidence flags were set above, so for a valid record the reader
        // has to supply both, with flags of 0 for bands not known to be measured.
        const auto space = readAnalysisFromTree (tree);
        EXPECT_EQ (space.valid, c.expected);
        if (space.valid)
        {
            // The per-band lists readers pair by index are there, band for band.
            EXPECT_EQ (space.bandCentersHz.size(), space.bandT60s.size());
            EXPECT_EQ (space.bandConfident, std::vector<int> (space.bandT60s.size(), 0));
        }
    }
}

TEST (VeskAnalysisXml, ListsParseAsWritten)
{
    // An empty item is skipped and later entries move up, whereas text that is no number still
    // takes a place, as 0. A leading space and trailing letters around a number are ignored.
    EXPECT_EQ (vesk::parseFloats ("1.5,,2"), (std::vector<float> { 1.5f, 2.0f }));
    EXPECT_EQ (vesk::parseFloats ("abc"), (std::vector<float> { 0.0f }));
    EXPECT_EQ (vesk::parseFloats (" 7.25xyz,-3e2"), (std::vector<float> { 7.25f, -300.0f }));
    EXPECT_TRUE (vesk::parseFloats ("").empty());
    // Rounding to four decimals keeps the sign of -0.00001. The next check does not depend on that
    // sign, as negative and positive zero compare equal.
    EXPECT_EQ (vesk::joinFloats ({ -0.00001f, 1.0f, 2.5f }), "-0.0000,1.0000,2.5000");
    EXPECT_EQ (vesk::parseFloats ("-0.0000"), (std::vector<float> { 0.0f }));

    auto tree = initVeskTree();
    // Flags are cut to whole numbers, not rounded, so 0.9999 becomes 0. The empty item is skipped,
    // which leaves three flags.
    tree.setProperty ("bandConfident", "1.0000,0.9999,,0", nullptr);
    // The fixture's frequencies and Qs keep six entries, and the shortest list sets the number of
    // peaks, here 2. Peaks pair by index, so the gain of 10 joins the fixture's second frequency.
    tree.setProperty ("peakGains", "12,10", nullptr);
    tree.setProperty ("valid", "0", nullptr); // keeps what was read
    const auto space = readAnalysisFromTree (tree);
    EXPECT_EQ (space.bandConfident, (std::vector<int> { 1, 0, 0 }));
    ASSERT_EQ (space.peaks.size(), 2u);
    EXPECT_EQ (space.peaks[1].gainDb, 10.0f);
    EXPECT_EQ (space.peaks[1].freqHz, 4248.459f);
}

TEST (VeskAnalysisXml, RecordsSurviveTheirTextForm)
{
    auto space = readAnalysisFromTree (initVeskTree());
    // These numbers do not fit in four decimals, so they come back equal only if single values are
    // written with more digits than list entries.
    space.lateEnergyFraction = 0.123456789f;
    space.medianT60 = 5.999999f;
    // One sample short of 60 s at 48 kHz, about 59.99998 s, which rounding to four decimals would
    // turn into 60.
    space.durationS = 2879999 / 48000.0;
    space.origin = "Recorded";
    // Angle brackets, ampersands and quotes have a meaning in XML, so they must be escaped on
    // writing and restored on reading.
    space.sourceName = "Take <1> & \"2\"";
    const auto back = readAnalysisFromTree (juce::ValueTree::fromXml (toText (writeAnalysisToTree (space))));
    EXPECT_TRUE (back.valid);
    EXPECT_EQ (back.lateEnergyFraction, space.lateEnergyFraction);
    EXPECT_EQ (back.medianT60, space.medianT60);
    EXPECT_EQ (back.durationS, space.durationS);
    EXPECT_EQ (back.sourceName, space.sourceName);
    EXPECT_EQ (back.origin, "Recorded");
    // The curve was itself read from four-decimal text, so writing it that way again loses
    // nothing.
    EXPECT_EQ (back.toneCurveDb, space.toneCurveDb);
}

// Which filters a space's decays were measured through decides how the synthesis reads them: the
// analysis' scheme survives storage, and a space stored before it (no such attribute) or with
// anything else there reads as measured through fourth-order skirts, as it was.
TEST (VeskAnalysisXml, TheFiltersADecayWasMeasuredThroughAreKept)
{
    auto measured = readAnalysisFromTree (initVeskTree());
    EXPECT_EQ (measured.decayHighPassOrder, 4);
    measured.decayHighPassOrder = vesk::measuredHighPassOrder;
    EXPECT_EQ (readAnalysisFromTree (juce::ValueTree::fromXml (toText (writeAnalysisToTree (measured)))).decayHighPassOrder,
               vesk::measuredHighPassOrder);
    // The strings stand for values parsed from XML, the integer 16 for one set in memory. Each
    // falls back to order 4 without costing the record its validity.
    for (const juce::var& stored : { juce::var ("4"), juce::var ("6"), juce::var ("8.5"), juce::var ("x"), juce::var (16) })
    {
        const auto back = readAnalysisFromTree (withAttribute (writeAnalysisToTree (measured), "decayHighPassOrder", stored));
        EXPECT_TRUE (back.valid) << stored.toString();
        EXPECT_EQ (back.decayHighPassOrder, 4) << stored.toString();
    }
}

// Files are outside input. Values that are not numbers or overflow, lists too long to build a
// response from, frequencies that are not positive and grids that do not ascend are refused: the
// lists that make the sound refuse the whole record, everything else only itself. Values a
// stored space may hold though the analysis never makes them load as they are.
TEST (VeskAnalysisXml, UnsafeValuesAreRefusedAndTheRestLoads)
{
    using Check = std::function<void (const VeskAnalysis&)>;
    const auto invalid = [] (const VeskAnalysis& a) { EXPECT_FALSE (a.valid); };
    // A pointer to member lets one helper serve the different float fields. The returned check
    // captures by copy, since these parameters are gone by the time the table runs it.
    const auto reads = [] (float VeskAnalysis::*field, float expected) -> Check
    {
        return [=] (const VeskAnalysis& a)
        {
            EXPECT_TRUE (a.valid);
            EXPECT_EQ (a.*field, expected);
        };
    };
    const auto firstT60 = [] (float expected) -> Check
    {
        return [=] (const VeskAnalysis& a)
        {
            EXPECT_TRUE (a.valid);
            // A failed ASSERT leaves the check at once, where an EXPECT would go on to index a
            // list that may be empty.
            ASSERT_EQ (a.bandT60s.size(), 16u);
            EXPECT_FLOAT_EQ (a.bandT60s[0], expected);
        };
    };
    const auto loads = [] (const VeskAnalysis& a) { EXPECT_TRUE (a.valid); };
    const auto noPeaks = [] (const VeskAnalysis& a)
    {
        EXPECT_TRUE (a.valid);
        EXPECT_TRUE (a.peaks.empty());
    };
    // The whole peak is given because a row replaces just one of the three lists, and the other
    // two values must still be the fixture's.
    const auto firstPeak = [] (VeskAnalysis::Peak expected) -> Check
    {
        return [=] (const VeskAnalysis& a)
        {
            EXPECT_TRUE (a.valid);
            ASSERT_EQ (a.peaks.size(), 6u);
            EXPECT_FLOAT_EQ (a.peaks[0].freqHz, expected.freqHz);
            EXPECT_FLOAT_EQ (a.peaks[0].gainDb, expected.gainDb);
            EXPECT_FLOAT_EQ (a.peaks[0].q, expected.q);
        };
    };
    // The rows that use this store a list with a nan or with 15 entries, otherwise filled with
    // 100. The centres expected here are not in it, so the reader must have worked them out from
    // the edges.
    const auto centresRebuilt = [] (const VeskAnalysis& a)
    {
        EXPECT_TRUE (a.valid);
        ASSERT_EQ (a.bandCentersHz.size(), 16u);
        EXPECT_NEAR (a.bandCentersHz[0], 71.4435f, 1e-3f);
        EXPECT_NEAR (a.bandCentersHz[15], 13437.1904f, 1e-2f);
    };
    // One wrong entry or a wrong length clears the flags of all bands: a 2 followed by fifteen 1s
    // gives sixteen zeros, not fifteen ones.
    const auto noConfidentBand = [] (const VeskAnalysis& a)
    {
        EXPECT_TRUE (a.valid);
        EXPECT_EQ (a.bandConfident, std::vector<int> (16, 0));
    };
    // Fifteen more entries keep the list at 16, so that the first value alone is on trial.
    const auto t60s = [] (const char* first) { return juce::String (first) + "," + repeated ("0.5", 15); };
    const auto wideEdges = juce::String ("20,30,45,70,100,150,220,330,500,750,1100,1700,2500,3800,5600,8500,20000");

    struct Case
    {
        const char* attribute;
        // A var and not a string, because a tree in memory may hold a number: one row stores a
        // double NaN directly.
        juce::var value;
        Check check;
    };
    // The overflow rows differ by type: 1e400 exceeds a double, while 1e39 fits a double but not a
    // float, which ends near 3.4e38. A refused single value reads as 0, even the balance, whose
    // default is 0.5; a balance of 1.5 is finite and is held to 1. In the last row 50 frequencies
    // meet the fixture's six gains and six Qs, so six peaks remain.
    const std::vector<Case> cases = {
        // Unsafe: refused.
        { "bandT60s", t60s ("nan"), invalid },
        { "bandT60s", t60s ("-inf"), invalid },
        { "bandT60s", t60s ("1e400"), invalid },
        { "bandT60s", repeated ("0.5", 65), invalid },
        { "bandEdgesHz", "60," + repeated ("100", 15) + ",16000", invalid }, // not ascending
        { "bandEdgesHz", "0,85,120,171,242,343,487,691,979,1389,1969,2792,3959,5613,7959,11284,16000", invalid },
        { "toneCurveDb", "1e39," + repeated ("-3", 386), invalid }, // beyond a float
        { "toneCurveDb", "INF," + repeated ("-3", 386), invalid },
        { "toneFreqsHz", "100,90," + repeated ("200", 385), invalid },
        { "durationS", "nan", [] (const VeskAnalysis& a) { EXPECT_TRUE (a.valid); EXPECT_EQ (a.durationS, 0.0); } },
        { "durationS", "1e400", [] (const VeskAnalysis& a) { EXPECT_TRUE (a.valid); EXPECT_EQ (a.durationS, 0.0); } },
        { "durationS", std::numeric_limits<double>::quiet_NaN(), [] (const VeskAnalysis& a) { EXPECT_EQ (a.durationS, 0.0); } },
        { "balance", "inf", reads (&VeskAnalysis::balance, 0.0f) },
        { "lateEnergyFraction", "NaN", reads (&VeskAnalysis::lateEnergyFraction, 0.0f) },
        { "medianT60", "1e39", reads (&VeskAnalysis::medianT60, 0.0f) },
        { "peakQs", "nan,15,7,7,7,4", noPeaks },
        { "bandCentersHz", "nan," + repeated ("100", 15), centresRebuilt },
        { "bandCentersHz", repeated ("100", 15), centresRebuilt },
        { "bandConfident", repeated ("1", 15), noConfidentBand },
        { "bandConfident", "2," + repeated ("1", 15), noConfidentBand },
        // Valid for the record, outside what the analysis makes: loaded as they are.
        { "bandT60s", t60s ("61"), firstT60 (61.0f) },
        { "bandT60s", t60s ("0.01"), firstT60 (0.01f) },
        { "bandEdgesHz", wideEdges, loads },
        { "toneCurveDb", "0.5," + repeated ("-3", 386), [] (const VeskAnalysis& a) { EXPECT_TRUE (a.valid); EXPECT_EQ (a.toneCurveDb[0], 0.5f); } },
        { "durationS", "61", [] (const VeskAnalysis& a) { EXPECT_TRUE (a.valid); EXPECT_EQ (a.durationS, 61.0); } },
        { "balance", "1.5", reads (&VeskAnalysis::balance, 1.0f) }, // the audio's amount: held to 0..1
        { "spatialEvidence", "2", reads (&VeskAnalysis::spatialEvidence, 2.0f) },
        { "tonalEvidence", "-1", reads (&VeskAnalysis::tonalEvidence, -1.0f) },
        { "medianT60", "7.5", reads (&VeskAnalysis::medianT60, 7.5f) },
        { "peakGains", "2,10,18,8,15,18", firstPeak ({ 3229.0422f, 2.0f, 7.3594f }) },
        { "peakFreqs", "20000,4248,5352,6941,8873,13883", firstPeak ({ 20000.0f, 12.5973f, 7.3594f }) },
        { "peakQs", "41,15,7,7,7,4", firstPeak ({ 3229.0422f, 12.5973f, 41.0f }) },
        { "peakFreqs", repeated ("1000", 50), [] (const VeskAnalysis& a) { EXPECT_EQ (a.peaks.size(), 6u); } },
    };
    for (const auto& c : cases)
    {
        // A double var's own text conversion is undefined for NaN: print the number directly.
        const auto shown = c.value.isString() ? c.value.toString() : juce::String (std::to_string ((double) c.value));
        SCOPED_TRACE (testing::Message() << c.attribute << " = " << shown.substring (0, 40));
        // A fresh tree for each row, so that one row's change cannot reach the next.
        const auto read = readAnalysisFromTree (withAttribute (initVeskTree(), c.attribute, c.value));
        c.check (read);
        // The limits check and the reader must agree both ways: a record that loads as valid
        // passes it, a refused one does not.
        EXPECT_EQ (vesk::isWithinStoredLimits (read), read.valid);
    }

    // More peaks than the analysis finds load; more than any response could use do not.
    for (const auto& [count, loaded] : { std::pair { 50, true }, std::pair { 65, false } })
    {
        auto many = initVeskTree();
        for (const char* list : { "peakFreqs", "peakGains", "peakQs" })
            many.setProperty (list, repeated ("8", count), nullptr);
        // Replaces the 8s the loop put into this list too; all three lists keep the same count, so
        // none of them shortens the others.
        many.setProperty ("peakFreqs", repeated ("1000", count), nullptr);
        // A list that is too long is dropped whole: 65 entries leave no peaks, not a shortened
        // list.
        EXPECT_EQ (readAnalysisFromTree (many).peaks.size(), loaded ? (size_t) count : 0u) << count;
    }
}

// What the response plays for bands the analysis did not measure: in a space that is not steady
// such a band takes its decay from the measured bands around it, interpolated on log scales
// across frequency (the nearest one's beyond the outermost); a bound it holds only caps that,
// the 0.4 s stand-in says nothing. The record keeps what the analysis found.
TEST (PlayedBandDecays, UnmeasuredBandsFollowTheMeasuredOnesAround)
{
    // On log scales 200 Hz lies midway between 100 and 400, so decays of 2.0 and 1.0 around it
    // give sqrt (2.0 * 1.0) = 1.4142. A bound of 1.2 is lower and stays; 3.1 is higher and yields
    // to 1.4142. With two gaps, 1.6 falls to 0.2 over three octaves, halving in each: 0.8, then
    // 0.4. Without a measured band there is nothing to interpolate from, and the decays stay as
    // stored.
    struct Case
    {
        const char* what;
        std::vector<float> t60s;
        std::vector<int> measured;
        bool steady;
        std::vector<float> played;
    };
    // Four bands an octave apart (centres 100, 200, 400, 800 Hz).
    const Case cases[] = {
        { "all measured", { 2.0f, 1.5f, 1.0f, 0.8f }, { 1, 1, 1, 1 }, false, { 2.0f, 1.5f, 1.0f, 0.8f } },
        { "a stand-in between two measured bands", { 2.0f, 0.4f, 1.0f, 0.8f }, { 1, 0, 1, 1 }, false, { 2.0f, 1.4142f, 1.0f, 0.8f } },
        { "stand-ins at both ends", { 0.4f, 1.5f, 1.0f, 0.4f }, { 0, 1, 1, 0 }, false, { 1.5f, 1.5f, 1.0f, 1.0f } },
        { "a bound below the neighbours caps", { 2.0f, 1.2f, 1.0f, 0.8f }, { 1, 0, 1, 1 }, false, { 2.0f, 1.2f, 1.0f, 0.8f } },
        { "a bound above the neighbours gives way", { 2.0f, 3.1f, 1.0f, 0.8f }, { 1, 0, 1, 1 }, false, { 2.0f, 1.4142f, 1.0f, 0.8f } },
        { "two stand-ins in a row", { 1.6f, 0.4f, 0.4f, 0.2f }, { 1, 0, 0, 1 }, false, { 1.6f, 0.8f, 0.4f, 0.2f } },
        { "a steady space keeps its stand-ins", { 0.4f, 0.4f, 0.4f, 0.4f }, { 0, 0, 0, 0 }, true, { 0.4f, 0.4f, 0.4f, 0.4f } },
        { "no band measured", { 0.4f, 0.9f, 0.4f, 0.4f }, { 0, 0, 0, 0 }, false, { 0.4f, 0.9f, 0.4f, 0.4f } },
    };
    for (const auto& c : cases)
    {
        VeskAnalysis space;
        space.valid = true;
        space.steady = c.steady;
        // Each edge lies half an octave from its centres: 100 / sqrt (2) = 70.7107 and 100 * sqrt
        // (2) = 141.421.
        space.bandEdgesHz = { 70.7107f, 141.421f, 282.843f, 565.685f, 1131.37f };
        space.bandCentersHz = { 100.0f, 200.0f, 400.0f, 800.0f };
        space.bandT60s = c.t60s;
        space.bandConfident = c.measured;
        const auto played = vesk::playedBandDecays (space);
        ASSERT_EQ (played.size(), c.played.size()) << c.what;
        for (size_t b = 0; b < played.size(); ++b)
            EXPECT_NEAR (played[b], c.played[b], 1e-3f) << c.what << ", band " << b;
        EXPECT_EQ (space.bandT60s, c.t60s) << c.what; // the record is left as it was
        int count = 0;
        // The flags are 0 or 1, so their sum is the number of measured bands.
        for (int m : c.measured)
            count += m;
        EXPECT_EQ (vesk::countMeasuredBands (space), count) << c.what;
    }

    // A damaged record with fewer centres or flags than decays reads only what it has: a band
    // without a flag is not measured, and bands without centres are placed by their index.
    VeskAnalysis damaged;
    // Band 3 has no flag, so its 3.0 is at most a bound, and the nearest measured band's 1.0 is
    // played. Band 1 lies midway between bands 0 and 2 by index, which gives 1.4142 as in the
    // table.
    damaged.bandT60s = { 2.0f, 0.4f, 1.0f, 3.0f };
    damaged.bandConfident = { 1, 0, 1 };
    damaged.bandCentersHz = { 100.0f };
    const auto played = vesk::playedBandDecays (damaged);
    ASSERT_EQ (played.size(), 4u);
    EXPECT_NEAR (played[1], 1.4142f, 1e-3f);
    EXPECT_FLOAT_EQ (played[3], 1.0f);
}
