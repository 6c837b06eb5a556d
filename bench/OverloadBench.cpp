// Many instances in one host callback, paced at real deadlines, while other threads load every
// core as a busy session does.
//
// pacedInstances/<instances>: that many processors at 192 kHz / 256, each with a 6 s response,
// called one after another in each callback; callbacks start at their deadlines (the host thread
// asks for SCHED_FIFO and runs as an ordinary thread when it may not). instances 0 is the same
// pacing and load with no plug-in: the machine's own lateness. Counters: "overruns" (callbacks
// that ended after the next one was due), "worst_period_share" (the slowest callback over the
// period), "mean_period_share", and the instances' late, rescued and dropped background blocks.
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace
{
constexpr double rate = 192000.0;
constexpr int block = 256;
constexpr int loadThreads = 7;
constexpr double seconds = 10.0;

vesk::ToneDesign overloadVoicing()
{
    vesk::ToneDesign d;
    d.eqCount = 4;
    for (int k = 0; k < d.eqCount; ++k)
        d.eqSections[(size_t) k] = vesk::BiquadCoeffs::makePeak (150.0 * std::pow (3.0, k), 1.4, k % 2 == 0 ? 3.0 : -2.0, rate);
    d.resonatorCount = 4;
    for (int i = 0; i < d.resonatorCount; ++i)
    {
        const auto k = (size_t) i;
        d.resonatorFreqHz[k] = 110.0f * (float) std::pow (1.5, i);
        d.resonatorQ[k] = 12.0f;
        d.resonatorLevel[k] = 0.3f;
        d.resonatorSections[k] = vesk::BiquadCoeffs::makeBandPass (d.resonatorFreqHz[k], d.resonatorQ[k], rate);
    }
    d.makeupGain = 0.5f;
    d.makeupGainMax = 0.1f;
    return d;
}
} // namespace

static void pacedInstances (benchmark::State& state)
{
    const int count = (int) state.range (0);
    juce::AudioBuffer<float> response (2, (int) (6.0 * rate));
    {
        juce::Random random (11);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < response.getNumSamples(); ++i)
                response.setSample (c, i, (2.0f * random.nextFloat() - 1.0f) * (float) std::exp (-6.9 * i / response.getNumSamples()));
    }

    std::vector<std::unique_ptr<VeskAudioProcessor>> instances;
    for (int i = 0; i < count; ++i)
    {
        auto p = std::make_unique<VeskAudioProcessor>();
        p->setNonRealtime (false);
        p->prepareToPlay (rate, block);
        p->holdWorker (true);
        auto ir = response;
        auto& engine = p->getSpaceEngine();
        if (! engine.setImpulse (ir, rate, overloadVoicing(), engine.getGeneration()))
        {
            state.SkipWithError ("the response was not taken");
            return;
        }
        instances.push_back (std::move (p));
    }

    std::atomic<bool> stop { false };
    std::vector<std::thread> load;
    for (int t = 0; t < loadThreads; ++t)
        load.emplace_back ([&stop]
        {
            volatile double x = 1.0;
            while (! stop.load (std::memory_order_relaxed))
                for (int i = 0; i < 10000; ++i)
                    x = x * 1.0000001 + 1.0e-9;
        });

    sched_param param {};
    param.sched_priority = 70;
    const bool realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (5);
    const auto period = std::chrono::duration<double> (block / rate);
    const auto periodTicks = std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
    int overruns = 0;
    double worst = 0.0, total = 0.0;
    std::int64_t callbacks = 0;

    for (auto _ : state)
    {
        auto deadline = std::chrono::steady_clock::now() + periodTicks;
        const auto numCallbacks = (int) (seconds * rate / block);
        for (int cb = 0; cb < numCallbacks; ++cb)
        {
            const auto start = std::chrono::steady_clock::now();
            for (auto& p : instances)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (c, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
                p->processBlock (buffer, midi);
            }
            const auto end = std::chrono::steady_clock::now();
            const double share = std::chrono::duration<double> (end - start).count() / period.count();
            if (cb >= (int) (rate / block)) // the first second settles
            {
                worst = std::max (worst, share);
                total += share;
                ++callbacks;
                if (end > deadline)
                    ++overruns;
            }
            std::this_thread::sleep_until (deadline);
            deadline += periodTicks;
            // A host that fell behind starts the next callback at once, but never queues up more.
            if (std::chrono::steady_clock::now() > deadline)
                deadline = std::chrono::steady_clock::now() + periodTicks;
        }
    }

    param.sched_priority = 0;
    pthread_setschedparam (pthread_self(), SCHED_OTHER, &param);
    stop.store (true);
    for (auto& t : load)
        t.join();

    std::int64_t late = 0, rescued = 0, dropped = 0;
    for (auto& p : instances)
    {
        auto& conv = p->getSpaceEngine().getConvolver();
        late += conv.getLateBlockCount();
        rescued += conv.getRescuedBlockCount();
        dropped += conv.getDroppedBlockCount();
        p->holdWorker (false);
    }
    state.counters["overruns"] = overruns;
    state.counters["worst_period_share"] = worst;
    state.counters["mean_period_share"] = callbacks > 0 ? total / (double) callbacks : 0.0;
    state.counters["late_blocks"] = (double) late;
    state.counters["rescued_blocks"] = (double) rescued;
    state.counters["dropped_blocks"] = (double) dropped;
    state.counters["fifo"] = realtime ? 1.0 : 0.0;
}
BENCHMARK (pacedInstances)->Arg (0)->Arg (16)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
