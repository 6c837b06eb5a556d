// Preset library scans with 2000 user learned spaces (the built-in presets' own texts, renamed),
// as a processor builds its libraries at start-up, also during a host's plug-in scan.
#include "presets/PresetLibrary.h"

#include <benchmark/benchmark.h>

namespace
{
/** A user data folder holding 2000 learned spaces in 20 packs, made once per run. */
struct UserFolder
{
    UserFolder()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vesk-library-bench");
        folder.deleteRecursively();
        const auto content = vesk::presets::loadBuiltInContent();
        for (int i = 0; i < 2000; ++i)
        {
            auto tree = vesk::presets::parsePresetTree (content.factorySpaces[(size_t) i % content.factorySpaces.size()],
                                                        vesk::presets::spaceKind);
            const auto name = "Space " + juce::String (i);
            tree.setProperty ("name", name, nullptr);
            vesk::presets::saveTreeToFile (tree, folder.getChildFile ("VESKS/Pack " + juce::String (i % 20))
                                                     .getChildFile (name + ".vesk"));
        }
    }
    ~UserFolder() { folder.deleteRecursively(); }
    juce::File folder;
};

UserFolder& userFolder()
{
    static UserFolder folder;
    return folder;
}
} // namespace

// First scan of a library: every user file is read and parsed.
static void libraryFirstScan (benchmark::State& state)
{
    const auto root = userFolder().folder.getChildFile ("VESKS");
    for (auto _ : state)
    {
        vesk::presets::PresetLibrary library (root, {}, vesk::presets::spaceKind);
        benchmark::DoNotOptimize (library.entries.data());
        if (library.entries.size() != 2000)
            state.SkipWithError ("scan lost presets");
    }
}
BENCHMARK (libraryFirstScan)->Unit (benchmark::kMillisecond);

// A rescan with nothing changed on disk (after every edit, and when the second pack is added).
static void libraryRescan (benchmark::State& state)
{
    vesk::presets::PresetLibrary library (userFolder().folder.getChildFile ("VESKS"), {}, vesk::presets::spaceKind);
    for (auto _ : state)
        library.rescan();
}
BENCHMARK (libraryRescan)->Unit (benchmark::kMillisecond);

// What a processor does on first use: migration check, both libraries with the built-in packs.
static void openBothLibraries (benchmark::State& state)
{
    const auto content = vesk::presets::loadBuiltInContent();
    for (auto _ : state)
    {
        auto libraries = vesk::presets::openPresetLibraries (userFolder().folder, content);
        benchmark::DoNotOptimize (libraries.spaces.get());
    }
}
BENCHMARK (openBothLibraries)->Unit (benchmark::kMillisecond);

// The same without user presets, for comparison.
static void openBothLibrariesEmpty (benchmark::State& state)
{
    const auto content = vesk::presets::loadBuiltInContent();
    const auto empty = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vesk-library-bench-empty");
    for (auto _ : state)
    {
        auto libraries = vesk::presets::openPresetLibraries (empty, content);
        benchmark::DoNotOptimize (libraries.spaces.get());
    }
    empty.deleteRecursively();
}
BENCHMARK (openBothLibrariesEmpty)->Unit (benchmark::kMillisecond);
