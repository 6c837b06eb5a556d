// Cost per stereo frame of each wet-path colour stage at 48 kHz, in 512-frame blocks as the
// engine calls them (beginBlock, then processFrame per frame), with denormals flushed as in
// processBlock. "per_frame" is the mean time per frame (s); "worst_block_us" the slowest
// block seen (wall clock, so it includes preemption on a busy machine).
#include "engine/Breakup.h"
#include "engine/OctaveBlend.h"
#include "engine/ShimmerGlitch.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <chrono>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 512;

std::vector<float> noise (int frames)
{
    std::vector<float> data ((size_t) frames * 2);
    juce::Random random (7);
    for (auto& x : data)
        x = 0.5f * (2.0f * random.nextFloat() - 1.0f);
    return data;
}

template <typename Begin, typename Stage>
void runStage (benchmark::State& state, Stage& stage, Begin&& begin)
{
    juce::ScopedNoDenormals noDenormals;
    const auto input = noise (block * 64);
    std::vector<float> frames (input.size());
    size_t offset = 0;
    double worst = 0.0;
    for (auto _ : state)
    {
        std::copy (input.begin() + (std::ptrdiff_t) offset, input.begin() + (std::ptrdiff_t) (offset + 2 * block), frames.begin());
        const auto start = std::chrono::steady_clock::now();
        if (begin())
            for (int i = 0; i < block; ++i)
                stage.processFrame (frames.data() + 2 * i, 2);
        worst = std::max (worst, std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize (frames.data());
        offset = (offset + 2 * block) % input.size();
    }
    state.SetItemsProcessed (state.iterations() * block);
    state.counters["per_frame"] = benchmark::Counter ((double) state.iterations() * block,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["worst_block_us"] = worst;
}
} // namespace

static void breakupStage (benchmark::State& state)
{
    const float amount = (float) state.range (0) / 100.0f;
    vesk::Breakup stage;
    stage.prepare (fs, 2);
    runStage (state, stage, [&] { return stage.beginBlock (amount); });
}
// 20 %: feedback and wow; 100 %: everything, saturation included.
BENCHMARK (breakupStage)->Arg (20)->Arg (100);

static void octaveBlendStage (benchmark::State& state)
{
    const float pitch = (float) state.range (0) / 100.0f;
    vesk::OctaveBlend stage;
    stage.prepare (fs, 2);
    runStage (state, stage, [&] { return stage.beginBlock (pitch); });
}
BENCHMARK (octaveBlendStage)->Arg (100)->Arg (-100);

static void shimmerGlitchStage (benchmark::State& state)
{
    // 0: shimmer 0.3 (octave and reverse grains); 1: shimmer 1 (sub layer, eight resonators);
    // 2: synced glitch alone; 3: shimmer 1 and glitch.
    const int mode = (int) state.range (0);
    vesk::ShimmerGlitch stage;
    stage.prepare (fs, 2);
    const float notes[4] = { 98.0f, 147.0f, 196.0f, 247.0f };
    stage.setResonances (notes, 4);
    vesk::ShimmerGlitch::Inputs in;
    in.singAmount = mode == 0 ? 0.3f : (mode == 2 ? 0.0f : 1.0f);
    in.glitch = mode >= 2;
    in.glitchAmount = 1.0f;
    in.glitchSync = true;
    in.hostPlaying = true;
    double ppq = 0.0;
    runStage (state, stage, [&]
    {
        in.ppqPosition = ppq;
        ppq += block * 2.0 / fs;
        return stage.beginBlock (in);
    });
}
BENCHMARK (shimmerGlitchStage)->DenseRange (0, 3);

// The clean start after an idle pause: one reset of the 2 s history and 1 s slice buffer,
// paid in the block where the stage comes back.
static void shimmerGlitchReactivation (benchmark::State& state)
{
    vesk::ShimmerGlitch stage;
    stage.prepare (fs, 2);
    vesk::ShimmerGlitch::Inputs on, off;
    on.singAmount = 1.0f;
    float frame[2] { 0.1f, -0.1f };
    for (auto _ : state)
    {
        state.PauseTiming();
        stage.reset();
        stage.beginBlock (off);        // idle this call...
        stage.processFrame (frame, 2); // ...after having run before
        state.ResumeTiming();
        benchmark::DoNotOptimize (stage.beginBlock (on));
    }
}
BENCHMARK (shimmerGlitchReactivation)->Unit (benchmark::kMicrosecond);
