// vesk_content: makes the built-in presets and the second pack's cover from the recipes in
// resources/recipes/. Deterministic: the same recipes always give the same bytes, so its output is
// committed and the build never runs it. Usage: vesk_content RESOURCES_DIR
#include "core/ModulationMatrix.h"
#include "learning/SpaceAnalysis.h"
#include "presets/PresetFormat.h"
#include "presets/SpaceFacts.h"
#include "tools/content/InitVesk.h"
#include "tools/content/Recipes.h"
#include "tools/content/SpaceRender.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>

namespace
{
using vesk::content::RecipeBlock;

/** The parameters a whole sound stores (every one but output, bypass and freeze). */
const juce::StringArray& storedParameterIds()
{
    // The list is built once, on the first call. makeSounds accepts a recipe parameter only if its
    // id is here, letter case included, so a parameter that sounds should be able to store must be
    // added to this list first.
    static const juce::StringArray ids { "intensity", "mix", "balanceAuto", "toneAmount", "spaceAmount", "toneSpaceSync",
                                         "tail", "space", "preDelay", "size", "damping", "duck", "duckRelease", "glitch",
                                         "glitchSync", "glitchAmount", "noiseType", "noiseLevel", "noiseFollow", "noiseStop",
                                         "rate", "rateDry", "rateReverb", "rateNoise", "smooth", "pitch", "mud", "imprint",
                                         "lfo1Rate", "lfo1Sync", "lfo1Div", "lfo1Shape", "lfo1Retrig", "lfo2Rate", "lfo2Sync",
                                         "lfo2Div", "lfo2Shape", "lfo2Retrig", "tape", "autoEq" };
    return ids;
}

/** Writes only when the bytes differ, so an unchanged preset keeps its time stamp and the
    tables are not rebuilt for nothing. */
bool writeIfChanged (const juce::File& file, const juce::String& text)
{
    // The byte count leaves out the terminating zero, so the file holds just the text and can be
    // compared with what is on disk byte for byte.
    const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    juce::MemoryBlock old;
    // The comparison covers size and content. A file that is absent or can't be read falls through
    // to the write below.
    if (file.existsAsFile() && file.loadFileAsData (old) && old == bytes)
        return true;
    // Making the folder succeeds when it already exists, so the first preset written into a fresh
    // tree creates its pack's folder. Either step failing gives false, which ends the run.
    return file.getParentDirectory().createDirectory() && file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** The recipe's metadata. Creation times are written in UTC, so the files come out the same
    wherever they are made. */
vesk::presets::PresetMeta metaOf (const RecipeBlock& recipe, const juce::String& author, const juce::String& veskName)
{
    vesk::presets::PresetMeta meta;
    meta.name = recipe.name;
    meta.author = author;
    meta.type = recipe.get ("type");
    meta.notes = recipe.get ("notes");
    // Tokens aren't trimmed here: "Dark,Wide" gives "Dark" and "Wide", while a space after the
    // comma would stay in the second style. An empty text gives an empty list.
    meta.styles = juce::StringArray::fromTokens (recipe.get ("styles"), ",", "");
    meta.madeFor = juce::StringArray::fromTokens (recipe.get ("madeFor"), ",", "");
    meta.veskName = veskName;
    return meta;
}

// Writes the created property on a finished tree. The fallback is the caller's running clock and
// not the current time, so the bytes don't depend on when the tool runs.
void setCreated (juce::ValueTree& tree, const RecipeBlock& recipe, juce::int64 fallbackMs)
{
    // A parsed time of zero or less counts as no time in the recipe, and the fallback is used.
    const auto fixed = vesk::presets::parseCreatedTime (recipe.get ("created"));
    tree.setProperty ("created", vesk::presets::formatCreatedTime (fixed > 0 ? fixed : fallbackMs, 0), nullptr);
}

// Narrows the parsed doubles, since the analysis holds its bands and peaks as floats.
std::vector<float> floatsOf (const juce::String& text)
{
    std::vector<float> values;
    for (double v : vesk::content::numbersOf (text))
        values.push_back ((float) v);
    return values;
}

/** The initial space: every value is fixed by its recipe; the tone curve's inner points are a
    monotone cubic through the fixed ones, over the grid index (the grid is even in log frequency). */
VeskAnalysis makeFixedSpace (const RecipeBlock& r, juce::String& error)
{
    // Problems are reported through error and not through valid, which is set to true straight
    // away. The caller has to look at error before it uses the result.
    VeskAnalysis a;
    a.valid = true;
    a.sourceName = r.name;
    a.origin = "Factory";
    a.durationS = r.get ("durationS").getDoubleValue();
    // The edges come from the shared band layout, while the centres and decays come from the
    // recipe and must each count sixteen, which the check at the end enforces.
    for (double e : vesk::makeBandEdges (16))
        a.bandEdgesHz.push_back ((float) e);
    a.bandCentersHz = floatsOf (r.get ("bandCentersHz"));
    a.bandT60s = floatsOf (r.get ("bandT60s"));
    // Every decay is marked as certain, one flag per band, because the values are given and not
    // measured.
    a.bandConfident.assign (a.bandT60s.size(), 1);
    const auto grid = vesk::makeToneGrid();
    for (double f : grid)
        a.toneFreqsHz.push_back ((float) f);

    // Each fixed point is a grid index in xs and a level in dB in ys; at holds the indexes where
    // the curve is wanted. Working in indexes and not in Hz makes the steps even.
    std::vector<double> xs, ys, at;
    for (auto point : juce::StringArray::fromTokens (r.get ("tonePoints"), ";", ""))
    {
        // A piece that doesn't hold exactly two numbers is passed over. If fewer than two points
        // remain, the last check reports the space as incomplete.
        const auto v = vesk::content::numbersOf (point);
        if (v.size() == 2)
            xs.push_back (v[0]), ys.push_back (v[1]);
    }
    // One entry per grid frequency, 0, 1, 2 and so on, so the curve lines up index by index with
    // toneFreqsHz.
    for (size_t j = 0; j < grid.size(); ++j)
        at.push_back ((double) j);
    for (double v : vesk::content::monotoneCubic (xs, ys, at))
        a.toneCurveDb.push_back ((float) v);

    // The shortest of the three lists decides the number of peaks: five frequencies, five gains
    // and four Qs give four peaks.
    const auto freqs = floatsOf (r.get ("peakFreqs")), gains = floatsOf (r.get ("peakGains")), qs = floatsOf (r.get ("peakQs"));
    for (size_t i = 0; i < freqs.size() && i < gains.size() && i < qs.size(); ++i)
        a.peaks.push_back ({ freqs[i], gains[i], qs[i] });
    // Text that isn't a number reads as 0 in these fields; what is out of bounds is left to
    // isWithinAnalysisLimits below.
    a.lateEnergyFraction = r.get ("lateEnergyFraction").getFloatValue();
    a.steady = false;
    a.balance = r.get ("balance").getFloatValue();
    a.spatialEvidence = r.get ("spatialEvidence").getFloatValue();
    a.tonalEvidence = r.get ("tonalEvidence").getFloatValue();
    a.medianT60 = r.get ("medianT60").getFloatValue();
    if (a.bandCentersHz.size() != 16 || a.bandT60s.size() != 16 || xs.size() < 2 || ! vesk::isWithinAnalysisLimits (a))
        error = "the fixed space is incomplete";
    return a;
}

// Gives a space by one of two routes: values fixed in the recipe, or a rendered recording put
// through the real analysis. On failure error is filled and the returned space must not be used.
VeskAnalysis learnSpace (const RecipeBlock& r, juce::String& error)
{
    if (r.get ("fixed") == "yes")
        return makeFixedSpace (r, error);
    const auto recording = vesk::content::renderSpace (r, error);
    // A failed render stops here, so its own message isn't replaced by the analysis's.
    if (error.isNotEmpty())
        return {};
    auto a = vesk::analyzeSpace (recording, vesk::content::renderSampleRate, {});
    if (! a.valid)
        error = "the analysis found no space";
    // Name and origin are set after the analysis, which knows only the samples. The origin is
    // "Factory" for the spaces of both packs.
    a.sourceName = r.name;
    a.origin = "Factory";
    return a;
}

// The name labels messages, while the author is stored in the presets; the two differ, as the pack
// "Sorvan" has the author "User". The time is in milliseconds and starts the pack's clock.
struct Pack
{
    juce::String name, author;
    juce::int64 firstCreatedMs;
};

// Writes a .vesk file per recipe and fills spaces by recipe name, which makeSounds later searches.
// A bad recipe or failed write returns false at once; a space outside its expected range only
// clears allInRange and the work goes on.
bool makeSpaces (const Pack& pack, const std::vector<RecipeBlock>& recipes, const juce::File& folder,
                 std::map<juce::String, juce::ValueTree>& spaces, bool& allInRange)
{
    juce::int64 created = pack.firstCreatedMs;
    for (const auto& r : recipes)
    {
        juce::String error;
        const auto a = learnSpace (r, error);
        if (error.isNotEmpty())
        {
            std::cerr << pack.name << "/" << r.name << ": " << error << "\n";
            return false;
        }
        const auto analysis = vesk::writeAnalysisToTree (a);
        // A ValueTree is a handle to shared data, so this stores no copy. A later recipe with the
        // same name would replace the entry.
        spaces[r.name] = analysis;
        auto tree = vesk::presets::makeSpaceTree (metaOf (r, pack.author, {}), analysis);
        setCreated (tree, r, created);
        // Moves the clock on by 197251 ms, or 3 min 17.251 s. It also moves after a recipe with a
        // time of its own, so fixing one time leaves the others as they were, but inserting a
        // recipe shifts all that follow.
        created += 3 * 60000 + 17 * 1000 + 251;
        if (! writeIfChanged (folder.getChildFile (r.name + ".vesk"), vesk::presets::toPresetFileText (tree)))
            return false;

        // A recipe without expectations passes. Otherwise both decay and tilt must lie within
        // their bounds, ends included: for a decay range of 1 to 2 s, 2.0 passes and 2.1 gets the
        // "!" mark.
        const auto expected = vesk::content::expectedFactsOf (r);
        const float tilt = vesk::presets::computeSpaceFacts (analysis, "Factory").tilt;
        const bool inRange = ! expected.present
                          || (a.medianT60 >= expected.decayMinS && a.medianT60 <= expected.decayMaxS
                              && tilt >= expected.tiltMinDb && tilt <= expected.tiltMaxDb);
        allInRange = allInRange && inRange;
        std::cout << (inRange ? "  " : "! ") << pack.name << "/" << r.name << ": decay " << a.medianT60 << " s, tilt "
                  << tilt << " dB, peaks " << a.peaks.size() << "\n";
    }
    return true;
}

// Writes a .studio file per recipe, with its space embedded. Both maps must already be filled by
// makeSpaces; the first unknown space, bad parameter or bad modulation ends the run.
bool makeSounds (const Pack& pack, const std::vector<RecipeBlock>& recipes, const juce::File& folder,
                 const std::map<juce::String, juce::ValueTree>& ownSpaces,
                 const std::map<juce::String, juce::ValueTree>& factorySpaces, juce::int64 firstCreatedMs)
{
    juce::int64 created = firstCreatedMs;
    for (const auto& r : recipes)
    {
        const auto veskName = r.get ("vesk");
        // Found as the processor finds it: this pack's spaces first, then the factory's.
        const auto* spaces = ownSpaces.count (veskName) > 0 ? &ownSpaces : &factorySpaces;
        const auto found = spaces->find (veskName);
        // Since the pack's own map is chosen only if it holds the name, reaching the end means
        // neither pack has it.
        if (found == spaces->end())
        {
            std::cerr << pack.name << "/" << r.name << ": no space named " << veskName << "\n";
            return false;
        }
        const auto space = vesk::readAnalysisFromTree (found->second);

        // Parameters: a space's own balance of tone and space unless the recipe says otherwise.
        std::vector<std::pair<juce::String, juce::var>> params;
        // Sets a value in place if the id is already listed, else appends it. The last value wins
        // but the first position stays, so a recipe can override the default amounts below without
        // changing the order.
        auto setParam = [&params] (const juce::String& id, const juce::var& value)
        {
            for (auto& p : params)
                if (p.first == id)
                    return (void) (p.second = value);
            params.push_back ({ id, value });
        };
        const bool asWritten = r.get ("order") == "as written";
        if (! asWritten)
        {
            // The share is rounded to two decimals and the other amount is its complement: a
            // balance of 0.637 gives spaceAmount 0.64 and toneAmount 0.36.
            const float spaceShare = std::round (space.balance * 100.0f) / 100.0f;
            setParam ("toneAmount", (double) (1.0f - spaceShare));
            setParam ("spaceAmount", (double) spaceShare);
        }
        for (auto item : juce::StringArray::fromTokens (r.get ("params"), ",", ""))
        {
            // An item is an id and a value with exactly one space between them, as in "mix 0.5". A
            // second space would make an empty third word and be refused.
            const auto words = juce::StringArray::fromTokens (item.trim(), " ", "");
            if (words.size() != 2 || ! storedParameterIds().contains (words[0]))
            {
                std::cerr << pack.name << "/" << r.name << ": bad parameter " << item << "\n";
                return false;
            }
            // Texts the recipe fixes exactly stay as written ("=0.8116"); others are floats.
            if (words[1].startsWithChar ('='))
                setParam (words[0], words[1].substring (1));
            else
                setParam (words[0], (double) words[1].getFloatValue());
        }

        // makeStudioTree gets plain floats, so a fixed text such as "0.8116" is turned into a
        // number here. Its exact spelling reaches the file only through the as-written branch
        // below.
        vesk::presets::ParamMap values;
        for (const auto& [id, value] : params)
            values[id] = (float) (double) value;
        auto tree = vesk::presets::makeStudioTree (metaOf (r, pack.author, veskName), values, found->second);
        setCreated (tree, r, created);
        // Moves the sounds' clock on by 161613 ms, or 2 min 41.613 s, per recipe.
        created += 2 * 60000 + 41 * 1000 + 613;
        if (asWritten)
        {
            // A sound whose PARAM order and value texts are fixed exactly as its recipe gives them.
            juce::ValueTree paramsTree ("PARAMS");
            for (const auto& [id, value] : params)
            {
                juce::ValueTree p ("PARAM");
                p.setProperty ("id", id, nullptr);
                p.setProperty ("value", value, nullptr);
                paramsTree.appendChild (p, nullptr);
            }
            // The index is taken before the removal so the new PARAMS takes the same place among
            // its siblings.
            const int index = tree.indexOf (tree.getChildWithName ("PARAMS"));
            tree.removeChild (index, nullptr);
            tree.addChild (paramsTree, index, nullptr);
        }

        if (r.has ("mod"))
        {
            juce::ValueTree mod ("MODULATION");
            for (auto item : juce::StringArray::fromTokens (r.get ("mod"), ",", ""))
            {
                const auto words = juce::StringArray::fromTokens (item.trim(), " ", "");
                // An absent first word reads as an empty string and gives -1, so it is refused by
                // the next test. "lfo1 size 0.5" gives LFO 0, target size and depth 0.5.
                const int lfo = words[0] == "lfo1" ? 0 : words[0] == "lfo2" ? 1 : -1;
                if (words.size() != 3 || lfo < 0 || ! vesk::getModulationTargetIds().contains (words[1]))
                {
                    std::cerr << pack.name << "/" << r.name << ": bad modulation " << item << "\n";
                    return false;
                }
                juce::ValueTree slot ("MOD");
                slot.setProperty ("lfo", lfo, nullptr);
                slot.setProperty ("target", words[1], nullptr);
                // Depths are clamped and not refused: 1.5 is stored as 1.
                slot.setProperty ("depth", (double) juce::jlimit (-1.0f, 1.0f, words[2].getFloatValue()), nullptr);
                mod.appendChild (slot, nullptr);
            }
            tree.appendChild (mod, nullptr);
        }
        // Spaces and sounds of a pack share one folder; the extension keeps a sound apart from a
        // space of the same name.
        if (! writeIfChanged (folder.getChildFile (r.name + ".studio"), vesk::presets::toPresetFileText (tree)))
            return false;
    }
    return true;
}

/** The pack's cover: a dark field, the rings of a sound spreading in a room and the sixteen
    band decays of the pack's first space as a row of bars. Drawn without text, so no font is
    involved; the same input gives the same pixels. */
bool makeCover (const juce::File& file, const VeskAnalysis& space)
{
    constexpr int size = 1000;
    // The software image type is asked for by name, so the drawing doesn't go through the
    // platform's own renderer, whose pixels could differ from machine to machine.
    juce::Image image (juce::Image::RGB, size, size, true, juce::SoftwareImageType());
    {
        // The inner block ends the Graphics before the image is encoded, so all drawing has
        // reached the pixels by then.
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a1630), 0.0f, 0.0f, juce::Colour (0xff0d0a12), 0.0f,
                                                 (float) size, false));
        g.fillAll();
        const juce::Point<float> centre (500.0f, 430.0f);
        for (int ring = 1; ring <= 24; ++ring)
        {
            // The gaps widen outwards while the rings fade: ring 1 has radius 19.2 and alpha about
            // 0.75, ring 24 has radius 1123.2, beyond the corners, and alpha about 0.04.
            const float radius = 18.0f * (float) ring + 1.2f * (float) (ring * ring);
            const float alpha = 0.85f * std::pow (0.88f, (float) ring);
            g.setColour (juce::Colour (0xffe8b7a0).withAlpha (alpha));
            g.drawEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius, 2.5f);
        }
        g.setColour (juce::Colour (0xfff3dccf));
        g.fillEllipse (centre.x - 14.0f, centre.y - 14.0f, 28.0f, 28.0f);

        // The floor of 0.1 s keeps the division below away from zero. The space must hold at least
        // one band, as the largest element is read directly.
        const float longest = std::max (0.1f, *std::max_element (space.bandT60s.begin(), space.bandT60s.end()));
        for (size_t b = 0; b < space.bandT60s.size(); ++b)
        {
            // Bars stand on y = 900 and are scaled to the longest decay, which gets 180 pixels; a
            // decay half as long gets 90. With sixteen bands the last bar starts at x = 780.
            const float h = 180.0f * space.bandT60s[b] / longest;
            const float x = 180.0f + 40.0f * (float) b;
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xffd4775f), x, 900.0f - h, juce::Colour (0xff5c2a44), x,
                                                     900.0f, false));
            g.fillRoundedRectangle (x, 900.0f - h, 26.0f, h, 6.0f);
        }
    }
    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat format;
    format.setQuality (0.9f);
    if (! format.writeImageToStream (image, jpeg))
        return false;
    const juce::MemoryBlock bytes = jpeg.getMemoryBlock();
    juce::MemoryBlock old;
    // Same rule as in writeIfChanged, for binary data. No folder is made here, so the pack's
    // presets have to be written first.
    if (file.existsAsFile() && file.loadFileAsData (old) && old == bytes)
        return true;
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

int run (const juce::File& resources)
{
    // All four recipe files are read before the errors are looked at, so one run reports the
    // mistakes of every file.
    juce::StringArray errors;
    const auto recipes = resources.getChildFile ("recipes");
    const auto factorySpaces = vesk::content::loadRecipes (recipes.getChildFile ("factory-spaces.txt"), errors);
    const auto factorySounds = vesk::content::loadRecipes (recipes.getChildFile ("factory-sounds.txt"), errors);
    const auto packSpaces = vesk::content::loadRecipes (recipes.getChildFile ("sorvan-spaces.txt"), errors);
    const auto packSounds = vesk::content::loadRecipes (recipes.getChildFile ("sorvan-sounds.txt"), errors);
    if (! errors.isEmpty())
    {
        std::cerr << errors.joinIntoString ("\n") << "\n";
        return 1;
    }
    const auto factoryFolder = resources.getChildFile ("presets/factory");
    const auto packFolder = resources.getChildFile ("presets/sorvan");
    // Creation times: the factory made on one evening, the second pack a week later.
    const Pack factory { "Factory", "Sorvan", 1792090800000 }; // 2026-10-15T19:00Z
    const Pack sorvan { "Sorvan", "User", 1792695600000 };      // 2026-10-22T19:00Z

    std::map<juce::String, juce::ValueTree> factoryTrees, packTrees;
    bool inRange = true;
    // The order matters: both packs' spaces must exist before any sound looks for them, and the
    // chain stops at the first failure. Sounds start their clock 5400000 ms, or 90 minutes, after
    // the spaces of their pack.
    if (! makeSpaces (factory, factorySpaces, factoryFolder, factoryTrees, inRange)
        || ! makeSpaces (sorvan, packSpaces, packFolder, packTrees, inRange)
        || ! makeSounds (factory, factorySounds, factoryFolder, {}, factoryTrees, factory.firstCreatedMs + 5400000)
        || ! makeSounds (sorvan, packSounds, packFolder, packTrees, factoryTrees, sorvan.firstCreatedMs + 5400000))
        return 1;
    // The empty test comes first because the cover is drawn from the pack's first space.
    if (packSpaces.empty() || ! makeCover (packFolder.getChildFile ("cover.jpg"), vesk::readAnalysisFromTree (packTrees[packSpaces[0].name])))
    {
        std::cerr << "cover not written\n";
        return 1;
    }
    // Tested last, so that with exit code 3 every preset and the cover are on disk and can be
    // examined.
    if (! inRange)
    {
        std::cerr << "some spaces (marked !) are outside the ranges their recipes expect\n";
        return 3;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: vesk_content RESOURCES_DIR\n"
                     "  renders and analyses every space of RESOURCES_DIR/recipes, writes the presets to\n"
                     "  RESOURCES_DIR/presets/{factory,sorvan} and the second pack's cover\n"
                     "exit codes: 0 done, 1 bad recipe or unwritable file, 3 a space outside its expected range\n";
        return 1;
    }
    // Must live as long as run, which uses JUCE's graphics.
    juce::ScopedJuceInitialiser_GUI juce;
    return run (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
}
