#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The recipe files of the built-in content (resources/recipes/): plain text, one block per
    preset. A block starts with its name in brackets, then "key = value" lines; lines starting
    with "#" and blank lines are skipped. Read by the content generator and by the tests that
    check the content against what its recipe intends. Any thread; pure value code. */
namespace vesk::content
{
struct RecipeBlock
{
    juce::String name;
    juce::StringPairArray fields; // key -> value, keys compared exactly

    juce::String get (const juce::String& key, const juce::String& fallback = {}) const
    {
        return fields.getAllKeys().contains (key) ? fields[key] : fallback;
    }
    bool has (const juce::String& key) const { return fields.getAllKeys().contains (key); }
};

/** The blocks of a recipe text, in file order. Lines outside a block, and lines without "=",
    are reported in errors (one text per fault) and skipped. */
inline std::vector<RecipeBlock> parseRecipes (const juce::String& text, juce::StringArray& errors)
{
    std::vector<RecipeBlock> blocks;
    auto lines = juce::StringArray::fromLines (text);
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;
        if (line.startsWithChar ('[') && line.endsWithChar (']'))
        {
            blocks.push_back ({ line.substring (1, line.length() - 1), {} });
            blocks.back().fields.setIgnoresCase (false);
            continue;
        }
        const int eq = line.indexOfChar ('=');
        if (blocks.empty() || eq <= 0)
        {
            errors.add ("line " + juce::String (i + 1) + ": " + line);
            continue;
        }
        blocks.back().fields.set (line.substring (0, eq).trim(), line.substring (eq + 1).trim());
    }
    return blocks;
}

inline std::vector<RecipeBlock> loadRecipes (const juce::File& file, juce::StringArray& errors)
{
    if (! file.existsAsFile())
    {
        errors.add ("missing " + file.getFullPathName());
        return {};
    }
    return parseRecipes (file.loadFileAsString(), errors);
}

/** Numbers of a list such as "0.4 1.2 3" or "0.4, 1.2"; items that are not numbers read 0. */
inline std::vector<double> numbersOf (const juce::String& text)
{
    std::vector<double> values;
    for (const auto& item : juce::StringArray::fromTokens (text, " ,\t", ""))
        if (item.isNotEmpty())
            values.push_back (item.getDoubleValue());
    return values;
}

/** The ranges a learned space's recipe intends ("expect = decayMin decayMax tiltMin tiltMax
    [bands]"): its median decay in seconds, its tone tilt in dB (high band minus low band of the
    tone deviation, as the library computes it) and how many of its 16 bands at least the analysis
    measures (14 unless the recording holds less: bands ringing past the longest decay measured,
    or peaking within some 30 dB of the recording's noise). */
struct ExpectedFacts
{
    double decayMinS = 0.0, decayMaxS = 0.0, tiltMinDb = 0.0, tiltMaxDb = 0.0;
    bool present = false;
    int measuredBands = 14;
};

inline ExpectedFacts expectedFactsOf (const RecipeBlock& block)
{
    const auto v = numbersOf (block.get ("expect"));
    if (v.size() != 4 && v.size() != 5)
        return {};
    return { v[0], v[1], v[2], v[3], true, v.size() == 5 ? (int) v[4] : 14 };
}
} // namespace vesk::content
