// What one resting block costs (silence in, every tail gone, the processor resting) at 48 kHz /
// 512, as a host's audio thread calls it: once per period, so that between two calls the thread
// sleeps about 10 ms and the caches and address translations the block needs have gone cold.
// "cold_median_us" is that call, timed after each pause; "hot_median_us" a second call made at
// once after it. Medians, because a shared machine's stolen time slices are not the block's cost.
// The whole plug-in as a host drives it (with JUCE's VST3 wrapper around this) is measured by
// `vesk_host idle BUNDLE --direct`.
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
double idleBenchMedian (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}
} // namespace

static void restingBlock (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    for (auto _ : state)
    {
        VeskAudioProcessor processor;
        processor.setNonRealtime (false);
        processor.prepareToPlay (rate, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // Silence until the engine is idle and the rest has begun (the response is a few seconds).
        for (int b = 0; b < 4000 && ! processor.isResting(); ++b)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            if (b % 8 == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        if (! processor.isResting())
        {
            state.SkipWithError ("the processor never came to rest");
            return;
        }

        using Clock = std::chrono::steady_clock;
        const auto micros = [] (Clock::time_point a, Clock::time_point b)
        { return std::chrono::duration<double, std::micro> (b - a).count(); };
        std::vector<double> cold, hot;
        for (int i = 0; i < 300; ++i)
        {
            std::this_thread::sleep_for (std::chrono::microseconds (10667));
            buffer.clear();
            const auto t0 = Clock::now();
            processor.processBlock (buffer, midi);
            const auto t1 = Clock::now();
            buffer.clear();
            processor.processBlock (buffer, midi);
            const auto t2 = Clock::now();
            cold.push_back (micros (t0, t1));
            hot.push_back (micros (t1, t2));
        }
        state.counters["cold_median_us"] = idleBenchMedian (cold);
        state.counters["hot_median_us"] = idleBenchMedian (hot);
        state.counters["still_resting"] = processor.isResting() ? 1.0 : 0.0;
    }
}
BENCHMARK (restingBlock)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
