// Preset files (.vesk and .studio) are outside input: whatever a user's folder holds must read
// as no preset or as one whose metadata, parameters and facts are usable numbers, whose name
// gives a file stem inside its folder, and which writes back to a file that reads the same.
#include "presets/PresetFormat.h"
#include "presets/SpaceFacts.h"
#include "FuzzSupport.h"

namespace
{
using namespace vesk::presets;

void checkStem (const juce::String& name)
{
    const auto stem = sanitisePresetName (name);
    if (stem.isEmpty() || stem.containsChar ('/') || stem.startsWithChar ('.') || stem.startsWithChar ('~')
        || stem.getNumBytesAsUTF8() > (size_t) maxPresetStemBytes || stem.length() > maxPresetStemCodePoints)
        std::abort();
}

void checkPreset (const juce::ValueTree& tree, int kind)
{
    if (! isValidPresetTree (tree, kind))
        std::abort();

    const auto meta = readMetaFromTree (tree);
    checkStem (meta.name);
    checkStem (meta.veskName);

    for (const auto& [id, value] : readParamsFromTree (tree))
        vesk::fuzz::requireFinite (value);

    const auto facts = computeSpaceFacts (tree.getChildWithName ("VESK_ANALYSIS"), "File");
    vesk::fuzz::requireFinite (facts.medianT60);
    vesk::fuzz::requireFinite (facts.tilt);

    if (kind == studioKind)
    {
        const auto space = extractSpaceFromStudio (tree, "File");
        if (space.isValid() != tree.getChildWithName ("VESK_ANALYSIS").isValid())
            std::abort();
    }

    // What is read writes back as a preset of the same kind, and that text is stable.
    const auto text = toPresetFileText (tree);
    const auto back = parsePresetTree (text, kind);
    if (! back.isValid() || toPresetFileText (back) != text)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    vesk::fuzz::initialiseOnce();
    for (const int kind : { spaceKind, studioKind })
    {
        const auto tree = parsePresetTree (data, size, kind);
        if (tree.isValid())
            checkPreset (tree, kind);
    }
    return 0;
}
