// What the preset system costs a host: constructing an instance (a plug-in scan constructs many)
// with a large user library on disk, and the first use of the libraries when the window opens.
// Runs in a temporary HOME of its own; the user's files are never touched.
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace
{
constexpr int userSpaces = 2000, userSounds = 1000;

/** A temporary HOME holding a user library of userSpaces learned spaces and userSounds whole
    sounds, spread over ten packs; made once per run, removed at exit. */
struct TemporaryHome
{
    juce::File dir = juce::File::createTempFile ("vesk-bench-home");
    ~TemporaryHome() { dir.deleteRecursively(); }
};

juce::File largeUserLibrary()
{
    static TemporaryHome temporary;
    static const juce::File home = [] {
        const auto dir = temporary.dir;
        dir.createDirectory();
        setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", dir.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

        VeskAudioProcessor source;
        const auto root = source.libraryRoot;
        for (int i = 0; i < userSpaces; ++i)
        {
            vesk::presets::PresetMeta meta;
            meta.name = "Space " + juce::String (i);
            const auto tree = source.makeSpacePresetTree (meta);
            vesk::presets::saveTreeToFile (tree, root.getChildFile ("VESKS/Pack " + juce::String (i % 10) + "/" + meta.name + ".vesk"));
        }
        for (int i = 0; i < userSounds; ++i)
        {
            vesk::presets::PresetMeta meta;
            meta.name = "Sound " + juce::String (i);
            const auto tree = source.makeStudioPresetTree (meta);
            vesk::presets::saveTreeToFile (tree, root.getChildFile ("STUDIOS/Pack " + juce::String (i % 10) + "/" + meta.name + ".studio"));
        }
        return dir;
    }();
    return home;
}
} // namespace

/** Construction with the initial sound, as a host's scan does it. The target: well under a
    second; the initial sound's space is found among the built-in spaces without a scan. */
static void presetsConstruction (benchmark::State& state)
{
    largeUserLibrary();
    for (auto _ : state)
    {
        VeskAudioProcessor processor;
        benchmark::DoNotOptimize (processor.presetKey.length());
        if (processor.presetKey != "Factory/Init Vesk")
            state.SkipWithError ("the initial sound did not load");
    }
}
BENCHMARK (presetsConstruction)->Unit (benchmark::kMillisecond)->Iterations (10);

/** The first library use (the window's preset bar or browser): both libraries built, the
    built-in texts parsed and every user file read. */
static void presetsFirstLibraryUse (benchmark::State& state)
{
    largeUserLibrary();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<VeskAudioProcessor>();
        state.ResumeTiming();
        const auto entries = processor->getSpaceLibrary().entries.size();
        if (entries < (size_t) userSpaces)
            state.SkipWithError ("the user library was not scanned");
        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
    state.counters["userFiles"] = userSpaces + userSounds;
}
// One iteration: the library scans share what they read across the process, so only the first is cold.
BENCHMARK (presetsFirstLibraryUse)->Unit (benchmark::kMillisecond)->Iterations (1);

/** A rescan with nothing changed on disk (the randomizer's learned-space group does one per click). */
static void presetsRescanUnchanged (benchmark::State& state)
{
    largeUserLibrary();
    VeskAudioProcessor processor;
    auto& library = processor.getSpaceLibrary();
    for (auto _ : state)
        library.rescan();
}
BENCHMARK (presetsRescanUnchanged)->Unit (benchmark::kMillisecond)->Iterations (5);
