/*
 * Checks the presets compiled into the plug-in's resources, which come in two kinds: spaces
 * (.vesk), holding one analysis, and whole sounds (.studio), holding parameters plus a copy of a
 * space's analysis. builtInPresets reads both packs into a list of parsed trees, and the tests
 * walk that list to check file format, links between sounds and spaces, parameter ranges, measured
 * decay and tone. One further test pins the Init Vesk pair value by value. The decay test also
 * needs the recipe text files on disk, found relative to the fixture folder.
 */
#include "core/ModulationMatrix.h"
#include "core/PluginProcessor.h"
#include "common/Resources.h"
#include "learning/SpaceAnalysis.h"
#include "learning/VeskAnalysis.h"
#include "presets/PresetFormat.h"
#include "presets/SpaceFacts.h"
#include "tools/content/Recipes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace
{
// One resource file, as raw text and as a parsed tree. The text is kept because the format test
// compares it character for character with what the library would write.
struct Preset
{
    juce::String pack, fileName, stem, text;
    juce::ValueTree tree;
    bool isSpace = false;
};

// Collects the presets of both packs in table order. A file that fails to parse stays in the list
// with an invalid tree, so the format test reports it by name instead of it silently going
// missing.
std::vector<Preset> builtInPresets()
{
    std::vector<Preset> presets;
    // The label is more than a name for messages: tests use it as the key prefix for finding
    // spaces, to choose the expected author and to decide whether modulation must be present.
    const std::pair<const char*, const vesk::resources::ResourceTable*> packs[] = {
        { "Factory", &vesk::resources::getPresetTable() }, { "Sorvan", &vesk::resources::getPackTable() }
    };
    for (const auto& [pack, table] : packs)
        for (const auto& r : vesk::resources::walk (*table))
        {
            const juce::String fileName (juce::CharPointer_UTF8 (r.fileName));
            // The extension alone decides what counts as a preset and, below, which kind it is.
            // Other resources in the tables are passed over.
            if (! fileName.endsWith (".vesk") && ! fileName.endsWith (".studio"))
                continue;
            const juce::String text (juce::CharPointer_UTF8 (r.data), (size_t) r.size);
            const auto xml = juce::parseXML (text);
            presets.push_back ({ pack, fileName, fileName.upToLastOccurrenceOf (".", false, false), text,
                                 xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree(),
                                 fileName.endsWith (".vesk") });
        }
    return presets;
}

// True when each comma-separated item is in the vocabulary. Items are compared exactly, so a space
// after a comma or a different case fails. An empty list passes, which lets a space go without the
// madeFor attribute.
bool allIn (const juce::String& list, const juce::StringArray& vocabulary)
{
    for (const auto& item : juce::StringArray::fromTokens (list, ",", ""))
        if (! vocabulary.contains (item))
            return false;
    return true;
}

// The recipes are found two levels above the fixture folder, so moving the fixtures breaks this
// path.
juce::File recipeFolder()
{
    return juce::File (VESK_TEST_FIXTURES).getParentDirectory().getParentDirectory().getChildFile ("resources/recipes");
}

// A missing attribute reads as an empty string, so comparing it with a non-empty expectation fails
// cleanly.
juce::String attributeText (const juce::ValueTree& tree, const char* name)
{
    return tree.getProperty (name).toString();
}
} // namespace

TEST (BuiltInPresets, EveryPresetIsAValidDocumentOfItsKind)
{
    const auto presets = builtInPresets();
    // The exact total guards the loops in these tests: an empty or shortened table would otherwise
    // let them pass with little or nothing checked.
    ASSERT_EQ (presets.size(), 110u + 24u);
    for (const auto& p : presets)
    {
        SCOPED_TRACE ((p.pack + "/" + p.fileName).toStdString());
        ASSERT_TRUE (p.tree.isValid());
        // The second argument selects the expected kind, 0 for a space and 1 for a whole sound.
        // Parsing as the other kind must be refused, so one cannot be loaded in place of the
        // other.
        EXPECT_TRUE (vesk::presets::parsePresetTree (p.text, p.isSpace ? 0 : 1).isValid());
        EXPECT_FALSE (vesk::presets::parsePresetTree (p.text, p.isSpace ? 1 : 0).isValid());
        // The name must survive sanitising unchanged, so it is already in the form the library
        // accepts as a preset name.
        EXPECT_EQ (vesk::presets::sanitisePresetName (p.stem), p.stem);
        // The library's text form: declaration, blank line, CR LF, wrapped attributes.
        EXPECT_EQ (p.text, vesk::presets::toPresetFileText (p.tree));
        EXPECT_EQ (p.tree.getType().toString(), p.isSpace ? "VESK" : "VESK_PRESET");
        EXPECT_EQ (attributeText (p.tree, "version"), p.isSpace ? "2" : "1");
        EXPECT_EQ (attributeText (p.tree, "name"), p.stem);
        // The author does not follow the pack label: Factory presets carry "Sorvan" and those of
        // the Sorvan pack carry "User".
        EXPECT_EQ (attributeText (p.tree, "author"), p.pack == "Factory" ? "Sorvan" : "User");
        EXPECT_TRUE (vesk::presets::getTypeTags().contains (attributeText (p.tree, "type")));
        EXPECT_TRUE (allIn (attributeText (p.tree, "styles"), vesk::presets::getStyleTags())) << attributeText (p.tree, "styles");
        EXPECT_TRUE (allIn (attributeText (p.tree, "madeFor"), vesk::presets::getMadeForTags())) << attributeText (p.tree, "madeFor");
        EXPECT_TRUE (attributeText (p.tree, "notes").isNotEmpty());
        EXPECT_TRUE (attributeText (p.tree, "created").endsWith ("Z"));
        // These two attributes mark a whole sound: the space it uses and the sources it suits. A
        // space must have neither, not even an empty one.
        EXPECT_EQ (p.tree.hasProperty ("veskName"), ! p.isSpace);
        EXPECT_EQ (p.tree.hasProperty ("madeFor"), ! p.isSpace);

        const auto element = p.tree.getChildWithName ("VESK_ANALYSIS");
        ASSERT_TRUE (element.isValid());
        const auto space = vesk::readAnalysisFromTree (element);
        EXPECT_TRUE (space.valid);
        EXPECT_TRUE (vesk::isWithinAnalysisLimits (space));
        // The origin is "Factory" for both packs, unlike the author above.
        EXPECT_EQ (space.origin, "Factory");
        EXPECT_EQ (space.sourceName, p.isSpace ? p.stem : attributeText (p.tree, "veskName"));
        // 16 bands, and a tone curve of 387 points at 48 per octave upwards from 60 Hz; the Init
        // Vesk test below rebuilds both grids.
        EXPECT_EQ (space.bandT60s.size(), 16u);
        EXPECT_EQ (space.toneCurveDb.size(), 387u);

        // A space holds its analysis and nothing else, while a whole sound must start with its
        // parameters.
        if (p.isSpace)
            EXPECT_EQ (p.tree.getNumChildren(), 1);
        else
            EXPECT_EQ (p.tree.getChild (0).getType().toString(), "PARAMS");
        EXPECT_EQ (p.tree.getChildWithName ("MODULATION").isValid(), p.pack == "Sorvan" && ! p.isSpace);
    }
}

// Checks that a whole sound can be loaded as it stands: its space exists and matches the embedded
// copy, and its parameters and modulation routes are ones the processor knows.
TEST (BuiltInPresets, WholeSoundsNameTheirSpaceAndHoldPlayableSettings)
{
    const auto presets = builtInPresets();
    std::map<juce::String, juce::String> spaceElements; // "pack/name" -> element text
    // The analysis is kept as XML text, so the later comparison covers its attributes, their order
    // and their number formatting at once.
    for (const auto& p : presets)
        if (p.isSpace)
            spaceElements[p.pack + "/" + p.stem] = p.tree.getChildWithName ("VESK_ANALYSIS").toXmlString();

    // One processor serves the whole loop because it is only asked for its parameters' ranges; no
    // preset is loaded into it.
    VeskAudioProcessor processor;
    for (const auto& p : presets)
    {
        if (p.isSpace)
            continue;
        SCOPED_TRACE ((p.pack + "/" + p.fileName).toStdString());

        // The space resolves as the processor finds it: this pack first, then "Factory".
        const auto veskName = attributeText (p.tree, "veskName");
        auto found = spaceElements.find (p.pack + "/" + veskName);
        if (found == spaceElements.end())
            found = spaceElements.find ("Factory/" + veskName);
        ASSERT_NE (found, spaceElements.end()) << veskName;
        // The embedded copy must equal the space's own element, so changing a space means renewing
        // the sounds that name it.
        EXPECT_EQ (p.tree.getChildWithName ("VESK_ANALYSIS").toXmlString(), found->second);

        const auto params = p.tree.getChildWithName ("PARAMS");
        // Starting from an empty string lets the first id pass. The strict comparison below also
        // catches an id that appears twice.
        juce::String previous;
        for (const auto& param : params)
        {
            const auto id = attributeText (param, "id");
            const auto value = (float) attributeText (param, "value").getDoubleValue();
            // A preset must not store these three ids, so it has no value of its own to impose on
            // them.
            EXPECT_NE (id, "output");
            EXPECT_NE (id, "bypass");
            EXPECT_NE (id, "freeze");
            // Init Vesk writes toneAmount before spaceAmount, for example, which the sorted order
            // would reverse.
            if (p.stem != "Init Vesk") // its order is fixed as written
            {
                EXPECT_LT (previous.compare (id), 0) << id << " out of code-point order";
            }
            previous = id;
            if (id == "noiseType")
            {
                // A row of the 54-row noise catalogue (the layout lists fewer while no recordings are built in).
                EXPECT_GE (value, 0.0f);
                EXPECT_LE (value, 53.0f);
                continue;
            }
            auto* parameter = processor.parameters.getParameter (id);
            ASSERT_NE (parameter, nullptr) << id;
            // Preset values are in the parameter's own units, not normalised to 0..1: Init Vesk
            // stores a tail of 2.5. They are therefore compared with the ends of the range
            // directly.
            const auto range = parameter->getNormalisableRange();
            EXPECT_GE (value, range.start) << id;
            EXPECT_LE (value, range.end) << id;
        }
        EXPECT_GT (params.getNumChildren(), 2);

        const auto modulation = p.tree.getChildWithName ("MODULATION");
        if (modulation.isValid())
        {
            // Modulation, where present, comes last, after the parameters and the analysis.
            EXPECT_EQ (p.tree.getChild (p.tree.getNumChildren() - 1), modulation);
            EXPECT_GT (modulation.getNumChildren(), 0);
            for (const auto& mod : modulation)
            {
                EXPECT_EQ (mod.getType().toString(), "MOD");
                const int lfo = (int) mod.getProperty ("lfo");
                EXPECT_TRUE (lfo == 0 || lfo == 1);
                // A negative index means the target name is unknown to the modulation matrix.
                EXPECT_GE (vesk::getModulationTargetIndex (attributeText (mod, "target")), 0) << attributeText (mod, "target");
                // Depth is signed, and zero is refused because such a route would move nothing.
                const double depth = mod.getProperty ("depth");
                EXPECT_TRUE (depth != 0.0 && depth >= -1.0 && depth <= 1.0);
            }
        }
    }
}

TEST (BuiltInPresets, InitVeskKeepsItsFixedValues)
{
    int size = 0;
    const auto* studioData = vesk::resources::findByFileName (vesk::resources::getPresetTable(), "Init Vesk.studio", size);
    ASSERT_NE (studioData, nullptr);
    const juce::String studio (juce::CharPointer_UTF8 (studioData), (size_t) size);
    // Compares the head of the file byte for byte, including CR LF and the alignment of wrapped
    // attributes. The mix value is 0.3 as a float written with double precision. toneAmount and
    // spaceAmount add up to 1, and spaceAmount is the analysis's balance, 0.18841, to four places.
    EXPECT_TRUE (studio.startsWith (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
        "<VESK_PRESET version=\"1\" name=\"Init Vesk\" author=\"Sorvan\" type=\"Vesk\" styles=\"Clean\"\r\n"
        "             notes=\"A plain, short vesk. Start here.\" madeFor=\"Vocals,Keys,Guitar\"\r\n"
        "             veskName=\"Init Vesk\" created=\"2026-10-15T19:28:19.053Z\">\r\n"
        "  <PARAMS>\r\n"
        "    <PARAM id=\"autoEq\" value=\"0.0\"/>\r\n"
        "    <PARAM id=\"toneAmount\" value=\"0.8116\"/>\r\n"
        "    <PARAM id=\"spaceAmount\" value=\"0.1884\"/>\r\n"
        "    <PARAM id=\"balanceAuto\" value=\"0.0\"/>\r\n"
        "    <PARAM id=\"intensity\" value=\"1.0\"/>\r\n"
        "    <PARAM id=\"mix\" value=\"0.300000011920929\"/>\r\n"
        "    <PARAM id=\"space\" value=\"1.0\"/>\r\n"
        "    <PARAM id=\"tail\" value=\"2.5\"/>\r\n"
        "    <PARAM id=\"tape\" value=\"0.0\"/>\r\n"
        "  </PARAMS>\r\n"
        "  <VESK_ANALYSIS valid=\"1\" sourceName=\"Init Vesk\" origin=\"Factory\" durationS=\"1.8\"\r\n"))
        << studio.substring (0, 900);
    const auto studioTree = juce::ValueTree::fromXml (studio);
    EXPECT_EQ (studioTree.getNumChildren(), 2);

    const auto* spaceData = vesk::resources::findByFileName (vesk::resources::getPresetTable(), "Init Vesk.vesk", size);
    ASSERT_NE (spaceData, nullptr);
    const auto spaceTree = juce::ValueTree::fromXml (juce::String (juce::CharPointer_UTF8 (spaceData), (size_t) size));
    const std::pair<const char*, const char*> spaceAttributes[] = {
        { "version", "2" }, { "name", "Init Vesk" }, { "author", "Sorvan" }, { "type", "Vesk" }, { "styles", "Clean" },
        { "notes", "A plain, short vesk. A good place to start." }, { "created", "2026-10-15T19:27:58.845Z" }
    };
    // With the count fixed first, the loop by index also proves the attributes' order and that
    // there are no extras.
    ASSERT_EQ (spaceTree.getNumProperties(), (int) std::size (spaceAttributes));
    for (int i = 0; i < spaceTree.getNumProperties(); ++i)
    {
        EXPECT_EQ (spaceTree.getPropertyName (i).toString(), spaceAttributes[i].first);
        EXPECT_EQ (spaceTree.getProperty (spaceTree.getPropertyName (i)).toString(), spaceAttributes[i].second);
    }
    ASSERT_EQ (spaceTree.getNumChildren(), 1);
    const auto element = spaceTree.getChild (0);
    // Child 1 of the whole sound is its analysis, after PARAMS. Once the two are equal, the checks
    // below on the space's element hold for both files.
    EXPECT_EQ (element.toXmlString(), studioTree.getChild (1).toXmlString());

    // The element, attribute by attribute in its fixed order.
    juce::StringArray edges, grid;
    // 17 edges bound 16 bands of equal width in octaves from 60 Hz to 16 kHz. The second edge is
    // 85.07 Hz, and the first centre is the geometric mean, sqrt(60 * 85.07) = 71.44. Values pass
    // through float before formatting, which can change the last of the four decimals.
    for (int i = 0; i <= 16; ++i)
        edges.add (juce::String ((float) (60.0 * std::pow (16000.0 / 60.0, i / 16.0)), 4));
    // 387 points is as far as this grid goes below 16 kHz: index 386 gives 15810 Hz and the next
    // step would give about 16040 Hz.
    for (int j = 0; j < 387; ++j)
        grid.add (juce::String ((float) (60.0 * std::pow (2.0, j / 48.0)), 4));
    // Two literal values anchor the computed grid, so a mistake in the formula cannot pass
    // unnoticed.
    EXPECT_EQ (grid[1], "60.8727");
    EXPECT_EQ (grid[386], "15810.0820");
    // The median can be checked by hand: sorted, the eighth and ninth of the 16 decay times are
    // 0.4332 and 0.4411, and their mean is 0.43715.
    const std::pair<const char*, juce::String> attributes[] = {
        { "valid", "1" }, { "sourceName", "Init Vesk" }, { "origin", "Factory" }, { "durationS", "1.8" },
        { "bandEdgesHz", edges.joinIntoString (",") },
        { "bandCentersHz", "71.4435,101.2945,143.6180,203.6254,288.7054,409.3342,580.3648,822.8565,1166.6676,1654.1321,"
                           "2345.2720,3325.1885,4714.5400,6684.3989,9477.3174,13437.1904" },
        { "bandT60s", "0.3499,0.4411,0.5665,0.5199,0.5265,0.4860,0.4874,0.4873,0.4648,0.4262,0.4332,0.4164,0.3686,0.3153,"
                      "0.2856,0.2556" },
        { "bandConfident", juce::StringArray ("1.0000", "1.0000", "1.0000", "1.0000", "1.0000", "1.0000", "1.0000", "1.0000",
                                              "1.0000", "1.0000", "1.0000", "1.0000", "1.0000", "1.0000", "1.0000", "1.0000")
                               .joinIntoString (",") },
        { "toneFreqsHz", grid.joinIntoString (",") },
        { "toneCurveDb", {} }, // below
        { "peakFreqs", "3229.0422,4248.4590,5352.7231,6941.6230,8873.1084,13883.2461" },
        { "peakGains", "12.5973,10.6334,18.9061,8.5882,15.2415,18.2659" },
        { "peakQs", "7.3594,15.1100,7.0639,7.4798,7.9058,4.6200" },
        { "lateEnergyFraction", "0.1688327938318253" }, { "steady", "0" }, { "balance", "0.1884126961231232" },
        { "spatialEvidence", "0.2715949714183807" }, { "tonalEvidence", "1.169894814491272" },
        { "medianT60", "0.4371538162231445" },
    };
    ASSERT_EQ (element.getNumProperties(), (int) std::size (attributes));
    for (int i = 0; i < element.getNumProperties(); ++i)
    {
        EXPECT_EQ (element.getPropertyName (i).toString(), attributes[i].first);
        // An empty expectation skips the value but not the name and position, which were checked
        // just before.
        if (attributes[i].second.isNotEmpty())
        {
            EXPECT_EQ (element.getProperty (attributes[i].first).toString(), attributes[i].second) << attributes[i].first;
        }
    }

    // The tone curve: fixed ends, fixed extremes, and a smooth single hill between them.
    const auto curve = juce::StringArray::fromTokens (element.getProperty ("toneCurveDb").toString(), ",", "");
    ASSERT_EQ (curve.size(), 387);
    EXPECT_EQ (curve.joinIntoString (",").startsWith ("-30.5915,-30.5465,-30.4994,-30.4505,-30.4006,-30.3504,"), true);
    EXPECT_EQ (curve.joinIntoString (",").endsWith (",-56.3411,-57.0496,-57.7268"), true);
    std::vector<double> db;
    for (const auto& v : curve)
        db.push_back (v.getDoubleValue());
    const auto top = std::max_element (db.begin(), db.end());
    EXPECT_EQ (*top, -1.7483);
    EXPECT_EQ (*std::min_element (db.begin(), db.end()), -57.7268);
    // Equal neighbours are allowed on both sides of the peak; a step in the wrong direction is
    // not.
    for (auto it = db.begin() + 1; it != db.end(); ++it)
    {
        const auto i = it - db.begin();
        if (it <= top)
        {
            EXPECT_GE (*it, *(it - 1)) << "falls before its peak at " << i;
        }
        else
        {
            EXPECT_LE (*it, *(it - 1)) << "rises after its peak at " << i;
        }
        if (it + 1 != db.end())
        {
            // The second difference measures bending, not slope. At the upper end the curve drops
            // 0.7085 dB and then 0.6772 dB, which is steep, yet the difference is only 0.031. The
            // last point has no right-hand neighbour and is left out.
            EXPECT_LT (std::abs (*(it + 1) - 2.0 * *it + *(it - 1)), 0.15) << "kink at " << i;
        }
    }

    // The tests' fixture is this element.
    const auto fixture = juce::File (VESK_TEST_FIXTURES).getChildFile ("InitVeskAnalysis.xml").loadFileAsString().trim();
    // Written on one line without a header to match the form in which the fixture is stored.
    EXPECT_EQ (element.toXmlString (juce::XmlElement::TextFormat().singleLine().withoutHeader()), fixture);
}

TEST (BuiltInPresets, LearnedSpacesDecayAndSoundAsTheirRecipesIntend)
{
    juce::StringArray errors;
    std::map<juce::String, vesk::content::ExpectedFacts> expected;
    // Expectations from both recipe files share one map keyed by name alone, without the pack, so
    // space names have to be unique across the two packs.
    for (const char* file : { "factory-spaces.txt", "sorvan-spaces.txt" })
        for (const auto& block : vesk::content::loadRecipes (recipeFolder().getChildFile (file), errors))
            expected[block.name] = vesk::content::expectedFactsOf (block);
    ASSERT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");

    std::map<juce::String, float> decay;
    int checked = 0;
    for (const auto& p : builtInPresets())
    {
        if (! p.isSpace)
            continue;
        SCOPED_TRACE ((p.pack + "/" + p.stem).toStdString());
        // Checked before the map is indexed below, since indexing an unknown name would quietly
        // create default expectations.
        ASSERT_EQ (expected.count (p.stem), 1u);
        const auto space = vesk::readAnalysisFromTree (p.tree.getChildWithName ("VESK_ANALYSIS"));
        // The median counts a band held at the longest decay measured at that decay: it rings at
        // least that long (a nave's low bands do).
        std::vector<float> ringing;
        bool held = false;
        for (size_t b = 0; b < space.bandT60s.size(); ++b)
        {
            // A band that is not confident but sits at the default upper limit was cut off there
            // rather than left unmeasured for another reason.
            const bool atLongest = space.bandConfident[b] == 0 && space.bandT60s[b] >= vesk::AnalysisOptions {}.maxT60;
            held = held || atLongest;
            if (space.bandConfident[b] != 0 || atLongest)
                ringing.push_back (space.bandT60s[b]);
        }
        std::sort (ringing.begin(), ringing.end());
        // When held is true at least one value was pushed, so the index is valid. With an even
        // count this takes the upper of the two middle values: index 8 of 16.
        decay[p.stem] = held ? ringing[ringing.size() / 2] : space.medianT60;
        const auto& e = expected[p.stem];
        if (! e.present)
            continue; // the initial space is fixed, not rendered
        ++checked;
        // The recording held the whole decay: the analysis measured (almost) every band, or as
        // many as the recipe says its noise and its longest ringing leave.
        EXPECT_GE (std::count (space.bandConfident.begin(), space.bandConfident.end(), 1), e.measuredBands);
        // The recipe's limits apply to the stored median, not to the adjusted one, which serves
        // the comparisons between spaces further down.
        EXPECT_GE (space.medianT60, e.decayMinS);
        EXPECT_LE (space.medianT60, e.decayMaxS);
        const auto facts = vesk::presets::computeSpaceFacts (p.tree.getChildWithName ("VESK_ANALYSIS"), "File");
        EXPECT_EQ (facts.sourceTag, "Factory");
        const float tilt = facts.tilt;
        EXPECT_GE (tilt, e.tiltMinDb);
        EXPECT_LE (tilt, e.tiltMaxDb);
    }
    // Confirms that the loop compared all the rendered spaces and did not skip some through the
    // checks on kind and presence.
    EXPECT_EQ (checked, 63 + 10);

    // Across recipes: a cathedral outlasts a hall, a hall a room, a room a box or a car.
    const char* longestFirst[] = { "Cathedral", "Clap Hall", "Small Vesk", "Car Interior" };
    // Neighbours must differ by a factor of 1.5, which over the three steps puts the cathedral
    // beyond 3.375 times the car.
    for (size_t i = 0; i + 1 < std::size (longestFirst); ++i)
        EXPECT_GT (decay[longestFirst[i]], 1.5f * decay[longestFirst[i + 1]]) << longestFirst[i] << " vs " << longestFirst[i + 1];
    EXPECT_GT (decay["Small Vesk"], 2.0f * decay["Cardboard Box"]);
    // The vocal booth may ring up to 0.1 s longer than the drum booth, but not more.
    EXPECT_LT (decay["Vocal Booth"], decay["Drum Booth"] + 0.1f);

    // Whole sounds sound like their names: a hall sound uses a long space, a box or a car a tiny one.
    for (const auto& p : builtInPresets())
    {
        if (p.isSpace)
            continue;
        const auto veskName = attributeText (p.tree, "veskName");
        const float t60 = vesk::readAnalysisFromTree (p.tree.getChildWithName ("VESK_ANALYSIS")).medianT60;
        // Halls are picked by their type tag, the tiny spaces by preset name. Both limits apply to
        // the median of the copy embedded in the sound.
        if (attributeText (p.tree, "type") == "Hall")
        {
            EXPECT_GT (t60, 1.5f) << p.stem << " uses " << veskName;
        }
        if (juce::StringArray { "Cardboard Box", "Parked Car", "Closet", "Vocal Booth", "Rap Booth", "Car Speakers" }.contains (p.stem))
        {
            EXPECT_LT (t60, 0.3f) << p.stem << " uses " << veskName;
        }
    }
}

TEST (BuiltInPresets, SpacesTaggedBrightOrDarkMeasureSo)
{
    // The style tags a user filters by must not contradict the tone the library measures and
    // shows beside them.
    int tagged = 0;
    for (const auto& p : builtInPresets())
    {
        if (! p.isSpace)
            continue;
        const auto styles = juce::StringArray::fromTokens (attributeText (p.tree, "styles"), ",", "");
        const auto facts = vesk::presets::computeSpaceFacts (p.tree.getChildWithName ("VESK_ANALYSIS"), "File");
        // Both tags are tried in turn, and the measured tag is a single value, so a space tagged
        // Bright and Dark together would fail one of them.
        for (const char* tone : { "Bright", "Dark" })
        {
            if (! styles.contains (tone))
                continue;
            ++tagged;
            EXPECT_EQ (facts.toneTag, tone) << (p.pack + "/" + p.stem) << " is tagged " << tone << " and measures "
                                            << facts.toneTag << " (tilt " << facts.tilt << " dB)";
        }
    }
    // Without at least one tagged space the loop would have compared nothing and still passed.
    EXPECT_GT (tagged, 0);
}
