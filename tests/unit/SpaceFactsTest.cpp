/*
 * Checks how computeSpaceFacts turns an analysis tree into a decay tag, a tone tag, a source tag,
 * a median decay time and a tilt. The tests start from a fixture tree, overwrite the properties
 * under test and compare the derived facts, mostly through tables of cases placed at or near the
 * tag limits. Limits that are awkward to hit through a tree are checked on the tag functions
 * directly. The last test pins the sizes, order and wording of the tag lists.
 */
#include "presets/SpaceFacts.h"

#include "learning/VeskAnalysis.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace vesk::presets;

namespace
{
// Parses the fixture again on every call. Copies of a ValueTree share one underlying node, so a
// cached tree would carry one case's property edits into the next.
juce::ValueTree initVeskAnalysis()
{
    return juce::ValueTree::fromXml (juce::File (VESK_TEST_FIXTURES).getChildFile ("InitVeskAnalysis.xml").loadFileAsString());
}

/** The initial space with a tone curve that lies lowDb off the reference curve at 80-500 Hz,
    highDb off it at 2-12 kHz and on it elsewhere (40 dB down, so it stays below 0 dB). */
juce::ValueTree spaceWithTone (float lowDb, float highDb)
{
    // The curve needs one value per entry in the tree's own frequency list, so that list is read
    // back first. At 125 Hz, three octaves below 1 kHz, the reference gives 18 - 40 = -22 dB, and
    // lowDb is added to that.
    auto tree = initVeskAnalysis();
    const auto space = vesk::readAnalysisFromTree (tree);
    std::vector<float> curve;
    for (const auto f : space.toneFreqsHz)
    {
        const float offset = f >= 80.0f && f <= 500.0f ? lowDb : (f >= 2000.0f && f <= 12000.0f ? highDb : 0.0f);
        curve.push_back ((float) (-6.0 * std::log2 (f / 1000.0)) - 40.0f + offset);
    }
    tree.setProperty ("toneCurveDb", vesk::joinFloats (curve), nullptr);
    return tree;
}
} // namespace

TEST (SpaceFacts, DecayTagsAndMedian)
{
    // Both ends of Medium are inclusive: 0.6 and 2.0 belong to it, while 0.5999 is Short and
    // 2.0001 is Long. A steady space is Short with a reported median of 0 whatever the tree holds,
    // which the row with 3.0 shows.
    struct Case { const char* median; const char* steady; const char* tag; float reportedMedian; };
    const Case cases[] = {
        { "0.5999", "0", "Short", 0.5999f },
        { "0.6", "0", "Medium", 0.6f },
        { "2.0", "0", "Medium", 2.0f },
        { "2.0001", "0", "Long", 2.0001f },
        { "0.0", "1", "Short", 0.0f },
        { "3.0", "1", "Short", 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.median) + " steady " + c.steady);
        auto tree = initVeskAnalysis();
        // Set as text because properties parsed from XML are strings too, so the number conversion
        // is covered as well.
        tree.setProperty ("medianT60", c.median, nullptr);
        tree.setProperty ("steady", c.steady, nullptr);
        const auto facts = computeSpaceFacts (tree, "File");
        EXPECT_EQ (facts.decayTag, c.tag);
        EXPECT_EQ (facts.medianT60, c.reportedMedian);
    }
}

TEST (SpaceFacts, ToneTiltMeasuredOnTheBands)
{
    // The deviation scales the difference from the reference by 0.6 (after removing the mean).
    struct Case { float lowDb, highDb, tilt; const char* tag; };
    // The expected tilt is (highDb - lowDb) * 0.6, for example (8 - -8) * 0.6 = 9.6. The limits
    // are not symmetric: 6.0 is still Neutral, while -4.8 is already Dark.
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, "Neutral" },
        { -5.0f, 5.0f, 6.0f, "Neutral" },
        { -8.0f, 8.0f, 9.6f, "Bright" },
        { 4.0f, -4.0f, -4.8f, "Dark" },
        { 3.0f, -3.0f, -3.6f, "Neutral" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tilt);
        const auto facts = computeSpaceFacts (spaceWithTone (c.lowDb, c.highDb), "File");
        EXPECT_NEAR (facts.tilt, c.tilt, 0.01f);
        EXPECT_EQ (facts.toneTag, c.tag);
    }

    // The boundaries themselves are neutral.
    EXPECT_EQ (getToneTagFor (-4.0f), "Neutral");
    EXPECT_EQ (getToneTagFor (8.0f), "Neutral");
    // nextafter gives the closest float beyond the limit, so even the smallest step outside must
    // change the tag.
    EXPECT_EQ (getToneTagFor (std::nextafter (-4.0f, -5.0f)), "Dark");
    EXPECT_EQ (getToneTagFor (std::nextafter (8.0f, 9.0f)), "Bright");
    EXPECT_EQ (getDecayTagFor (false, std::nextafter (0.6f, 0.0f)), "Short");
    EXPECT_EQ (getDecayTagFor (false, std::nextafter (2.0f, 3.0f)), "Long");
}

TEST (SpaceFacts, SourceAndInvalidSpaces)
{
    struct Case { const char* origin; const char* defaultSource; const char* source; };
    // An origin counts only when it matches a source tag exactly, including case: "recorded" falls
    // back to the default. A valid origin wins over the default, as "File" does over "Factory".
    const Case cases[] = {
        { "Recorded", "Factory", "Recorded" },
        { "recorded", "Factory", "Factory" },
        { "File", "Factory", "File" },
        { "", "File", "File" },
        { "Somewhere", "File", "File" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.origin);
        auto tree = initVeskAnalysis();
        // An empty origin in the table stands for a tree without the property.
        if (*c.origin != 0)
            tree.setProperty ("origin", c.origin, nullptr);
        else
            tree.removeProperty ("origin", nullptr);
        EXPECT_EQ (computeSpaceFacts (tree, c.defaultSource).sourceTag, c.source);
    }

    // Not a learned space: no decay or tone, but the source is still read.
    auto broken = initVeskAnalysis();
    broken.setProperty ("origin", "Recorded", nullptr);
    broken.setProperty ("bandT60s", "", nullptr);
    // The analysis sits one level down here, and it must not be found: the facts are read from the
    // node passed in, not from its children.
    juce::ValueTree whole ("VESK");
    whole.appendChild (initVeskAnalysis(), nullptr);
    for (const auto& tree : { broken, whole, juce::ValueTree() })
    {
        const auto facts = computeSpaceFacts (tree, "File");
        EXPECT_TRUE (facts.decayTag.isEmpty());
        EXPECT_TRUE (facts.toneTag.isEmpty());
        EXPECT_EQ (facts.medianT60, 0.0f);
        EXPECT_EQ (facts.tilt, 0.0f);
    }
    EXPECT_EQ (computeSpaceFacts (broken, "File").sourceTag, "Recorded");
    EXPECT_EQ (computeSpaceFacts (whole, "File").sourceTag, "File");

    // A median that is not a number never reaches the facts.
    auto nan = initVeskAnalysis();
    nan.setProperty ("medianT60", "nan", nullptr);
    const auto facts = computeSpaceFacts (nan, "File");
    EXPECT_TRUE (std::isfinite (facts.medianT60));
    // Either outcome is accepted: the space is rejected and has no tag, or the median is treated
    // as a short decay.
    EXPECT_TRUE (facts.decayTag.isEmpty() || facts.decayTag == "Short");
}

TEST (SpaceFacts, DerivedTagsComeFromTheVocabularies)
{
    EXPECT_EQ (getTypeTags().size(), 10);
    EXPECT_EQ (getStyleTags().size(), 12);
    EXPECT_EQ (getMadeForTags().joinIntoString (","), "Vocals,Drums,Keys,Guitar,Bass,Synth,Bus/Master,FX");
    // The tone list is also the tone sort order.
    EXPECT_EQ (getToneTags().joinIntoString (","), "Dark,Neutral,Bright");
    EXPECT_EQ (getDecayTags().joinIntoString (","), "Short,Medium,Long");
    EXPECT_EQ (getSourceTags().joinIntoString (","), "Factory,File,Recorded");
    // The first and last entries fix the ends of the two longer lists, whose full wording is not
    // pinned; index 11 is the last of 12.
    EXPECT_EQ (getTypeTags()[0], "Vesk");
    EXPECT_EQ (getStyleTags()[11], "Experimental");
}
