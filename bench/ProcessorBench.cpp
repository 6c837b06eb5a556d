// Whole-processor cost per block, stages as built so far.
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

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
