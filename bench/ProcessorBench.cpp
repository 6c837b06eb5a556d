// Whole-processor cost per block, stages as built so far.
#include "core/PluginProcessor.h"

#include "core/ModulationMatrix.h"
#include "core/Parameters.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

static void processorBlock (benchmark::State& state)
{
    const int block = (int) state.range (0);
    VeskAudioProcessor processor;
    processor.prepareToPlay (48000.0, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::Random random (1);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * block);
}
BENCHMARK (processorBlock)->Arg (64)->Arg (512);

//==============================================================================
// What an LFO on a response parameter costs one instance in the background (the worker's rebuilds
// and the convolver's crossfades), driven in real time at 48 kHz / 512: a share of one core.
namespace
{
/** Nanoseconds on a CPU so far of every thread of ours with one of these names. */
double processorBenchThreadNs (std::initializer_list<const char*> names)
{
    double total = 0.0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto comm = task.getChildFile ("comm").loadFileAsString().trim();
        for (auto* name : names)
            if (comm == name)
                total += task.getChildFile ("schedstat").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
    }
    return total;
}
} // namespace

static void lfoOnSizeBackgroundShare (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const float tailSeconds = (float) state.range (0) / 10.0f;
    for (auto _ : state)
    {
        VeskAudioProcessor processor;
        auto* tail = processor.parameters.getParameter (vesk::ParamIds::tail);
        tail->setValueNotifyingHost (tail->convertTo0to1 (tailSeconds));
        processor.modulationMatrix.setSlot (0, vesk::getModulationTargetIndex (vesk::ParamIds::size), 0.5f);
        processor.setNonRealtime (false);
        processor.prepareToPlay (rate, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::Random random (1);
        juce::MidiBuffer midi;

        // Paced as a host would: each block at its deadline. One second to settle, four measured.
        auto run = [&] (double seconds)
        {
            const auto start = std::chrono::steady_clock::now();
            const auto blocks = (int) (seconds * rate / block);
            for (int b = 0; b < blocks; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (c, i, 0.1f * (random.nextFloat() - 0.5f));
                processor.processBlock (buffer, midi);
                std::this_thread::sleep_until (start + std::chrono::microseconds ((long long) ((b + 1) * block * 1.0e6 / rate)));
            }
        };
        run (1.0);
        const int rebuildsBefore = processor.getRebuildCount();
        const double before = processorBenchThreadNs ({ "VESK worker", "VESK convolutio" });
        const auto t0 = std::chrono::steady_clock::now();
        run (4.0);
        const double wallNs = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - t0).count();
        const double after = processorBenchThreadNs ({ "VESK worker", "VESK convolutio" });
        state.counters["background_core_pct"] = 100.0 * (after - before) / wallNs;
        state.counters["rebuilds_per_s"] = (processor.getRebuildCount() - rebuildsBefore) / 4.0;
        state.counters["target_pct"] = 10.0;
    }
}
BENCHMARK (lfoOnSizeBackgroundShare)->Arg (60)->Arg (25)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
