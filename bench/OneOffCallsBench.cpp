// The slowest single call of the space engine around one-off events, at 192 kHz in 64-sample
// calls (a 333 us period): picking up a response after a clear, and switching freeze on. The
// colour stages are off and the response is 0.5 s long, so that steady calls are light and the
// one-off work (which depends on the rate through the ring sizes, not on the stages in use)
// stands out. The convolver runs in real time and calls are paced as a host makes them. Each
// event is repeated 9 times and every call of its window (from the event until 0.3 s after it;
// for a clear: from the clear, through the dry calls, to well after the pick-up) is timed.
// "event_worst_us" is the slowest call position of the window, each position taken as its
// median over the repeats: work the event brings shows in every repeat, while the odd time
// slice a shared machine steals does not. "steady_worst_us" is the same for as many calls
// without an event, and the "_max" counters are the plain slowest calls of all repeats. Times
// are the calling thread's CPU time; calls in which the convolver rescued a late background
// block (overload, not one-off work) count as 0 and are counted in "rescued_calls". The target
// is a quarter of the period ("budget_us").
#include "engine/SpaceEngine.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>
#include <algorithm>
#include <time.h>

namespace oneoffbench
{
constexpr double fs = 192000.0;
constexpr int block = 64;

juce::AudioBuffer<float> response (int length)
{
    juce::AudioBuffer<float> ir (2, length);
    juce::Random random (23);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ir.setSample (c, i, (2.0f * random.nextFloat() - 1.0f) * (float) std::exp (-6.9 * i / length));
    return ir;
}

vesk::ToneDesign voicing()
{
    vesk::ToneDesign d;
    d.eqCount = 2;
    d.eqSections[0] = vesk::BiquadCoeffs::makePeak (250.0, 1.4, 3.0, fs);
    d.eqSections[1] = vesk::BiquadCoeffs::makePeak (4000.0, 1.4, -2.0, fs);
    d.resonatorCount = 3;
    for (int i = 0; i < 3; ++i)
    {
        const auto k = (size_t) i;
        d.resonatorFreqHz[k] = 150.0f * (float) (i + 1);
        d.resonatorQ[k] = 12.0f;
        d.resonatorLevel[k] = 0.5f;
        d.resonatorSections[k] = vesk::BiquadCoeffs::makeBandPass (d.resonatorFreqHz[k], d.resonatorQ[k], fs);
    }
    return d;
}

double threadMicroseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1.0e6 + (double) t.tv_nsec * 1.0e-3;
}

struct PacedEngine
{
    vesk::SpaceEngine engine;
    vesk::SpaceEngine::Params params;
    juce::AudioBuffer<float> buffer { 2, block };
    juce::Random random { 5 };
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now();
    int rescuedCalls = 0;

    /** Paced calls over `seconds` of audio; returns the slowest call in microseconds and, with
        `times`, appends every call's time. */
    double run (double seconds, std::vector<double>* times = nullptr)
    {
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (block / fs));
        double worst = 0.0;
        for (int call = 0; call < (int) (seconds * fs / block); ++call)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, 0.3f * (2.0f * random.nextFloat() - 1.0f));
            params.ppqPosition += block * params.bpm / 60.0 / fs;
            const auto rescuedBefore = engine.getConvolver().getRescuedBlockCount();
            const double start = threadMicroseconds();
            engine.process (buffer, 0.5f, 0.8f, 0.6f, 0.0f, params);
            const double took = threadMicroseconds() - start;
            const bool rescued = engine.getConvolver().getRescuedBlockCount() != rescuedBefore;
            rescuedCalls += rescued ? 1 : 0;
            if (! rescued)
                worst = std::max (worst, took);
            if (times != nullptr)
                times->push_back (rescued ? 0.0 : took);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            std::this_thread::sleep_until (deadline += period);
        }
        return worst;
    }

    void restartClock() { deadline = std::chrono::steady_clock::now(); }
};
} // namespace oneoffbench

static void oneOffCallsAt192k (benchmark::State& state)
{
    using namespace oneoffbench;
    juce::ScopedNoDenormals noDenormals;
    const bool freezeCase = state.range (0) == 1;
    // A short response keeps the convolver's own work small: the one-off work measured here
    // depends on the rate (ring sizes), not on the response.
    const auto ir = response ((int) (0.5 * fs));

    PacedEngine paced;
    auto& engine = paced.engine;
    engine.prepare (fs, block, 2);
    engine.setNonRealtime (false);
    auto copy = ir;
    if (! engine.setImpulse (copy, fs, voicing(), engine.getGeneration()))
    {
        state.SkipWithError ("the response was not taken");
        return;
    }
    auto& p = paced.params;
    p.preDelayMs = 80.0f;

    std::vector<double> eventWorst, steadyWorst;
    std::vector<std::vector<double>> eventTimes, steadyTimes;
    bool pickedUp = true;
    for (auto _ : state)
    {
        paced.restartClock();
        paced.run (2.0); // every ring and stage written
        for (int round = 0; round < 9; ++round)
        {
            steadyTimes.emplace_back();
            steadyWorst.push_back (paced.run (0.32, &steadyTimes.back()));
            eventTimes.emplace_back();
            auto* times = &eventTimes.back();
            if (freezeCase)
            {
                p.freeze = true;
                eventWorst.push_back (paced.run (0.32, times));
                p.freeze = false;
                paced.run (0.5);
            }
            else
            {
                engine.requestClear();
                double worst = paced.run (0.02, times); // the worker builds meanwhile
                copy = ir;
                pickedUp = engine.setImpulse (copy, fs, voicing(), engine.getGeneration()) && pickedUp;
                paced.restartClock(); // the build is the worker's time, not the audio thread's
                worst = std::max (worst, paced.run (0.3, times));
                pickedUp = pickedUp && engine.isActive();
                eventWorst.push_back (worst);
                paced.run (1.0);
            }
        }
    }
    if (! pickedUp)
        state.SkipWithError ("a response was not picked up");
    const auto median = [] (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const auto largest = [] (const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end()); };
    const auto slowestPosition = [&median] (const std::vector<std::vector<double>>& rounds)
    {
        double slowest = 0.0;
        for (size_t k = 0; ! rounds.empty() && k < rounds.front().size(); ++k)
        {
            std::vector<double> atK;
            for (const auto& r : rounds)
                if (k < r.size())
                    atK.push_back (r[k]);
            slowest = std::max (slowest, median (atK));
        }
        return slowest;
    };
    state.counters["event_worst_us"] = slowestPosition (eventTimes);
    state.counters["steady_worst_us"] = slowestPosition (steadyTimes);
    state.counters["event_worst_max_us"] = largest (eventWorst);
    state.counters["steady_worst_max_us"] = largest (steadyWorst);
    state.counters["rescued_calls"] = paced.rescuedCalls;
    state.counters["budget_us"] = 0.25 * block / fs * 1.0e6;
}
// Arg 0: pick-up after a clear; 1: freeze switched on.
BENCHMARK (oneOffCallsAt192k)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMicrosecond);
