// Imprint equaliser cost per host block: 48 kHz stereo, three notes, stage on.
#include "engine/Imprint.h"

#include <benchmark/benchmark.h>

// Runs noise through one ImprintState in 512-sample blocks, each cut into sub-blocks of the
// benchmark argument: 64 gives eight process calls per block, 512 gives one, so the two results
// show what the finer cutting costs. The target is published once, before the loop.
static void imprintBlock (benchmark::State& state)
{
    const int block = 512;
    const int subBlock = (int) state.range (0);
    juce::ScopedNoDenormals noDenormals;
    vesk::ImprintState imprint;
    imprint.prepare (48000.0, 2);

    vesk::ImprintTarget target;
    target.hasTone = true;
    const float tone[] = { 4, 2, 0, -2, -4, -2, 0, 2, 4 };
    std::copy (std::begin (tone), std::end (tone), target.toneDb);
    target.noteCount = 3;
    for (int l = 0; l < 3; ++l)
    {
        target.noteFreqHz[l] = 220.0f * (float) (l + 1);
        target.noteGainDb[l] = 9.0f;
        target.noteQ[l] = 12.0f;
    }
    imprint.publish (target);

    juce::AudioBuffer<float> buffer (2, block);
    juce::Random random (1);
    for (auto _ : state)
    {
        // Refilling keeps the equaliser from filtering its own output again on the next pass, and
        // the pause keeps the random generator out of the result.
        state.PauseTiming();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, 0.25f * (random.nextFloat() - 0.5f));
        state.ResumeTiming();
        for (int start = 0; start < block; start += subBlock)
        {
            // The view refers to the buffer's own samples, so process works in place.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, std::min (subBlock, block - start));
            imprint.process (view, 1.0f);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * block);
}
BENCHMARK (imprintBlock)->Arg (64)->Arg (512);
