// Cost of the modulation path: both LFOs and all sixteen slots in use, 64-sample sub-blocks.
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

// Measures modulation at two scales: here a whole processBlock with the slots of every LFO filled,
// and in lfosAndSnapshotPerSubBlock only the LFO run and the offset lookups. Both set up their
// slots before the timed loop.
static void processorBlockAllSlotsModulated (benchmark::State& state)
{
    const int block = (int) state.range (0);
    VeskAudioProcessor processor;
    processor.prepareToPlay (48000.0, block);
    for (int lfo = 0; lfo < ModulationMatrix::numLfos; ++lfo)
    {
        auto* shape = processor.parameters.getParameter (vesk::lfoShapeId (lfo));
        shape->setValueNotifyingHost (shape->convertTo0to1 (lfo == 0 ? 0.0f : 6.0f));
        // The second argument starts at 0 for the first LFO and at 8 for the next, so the ranges
        // stay apart only while slotsPerLfo is at most 8.
        for (int s = 0; s < ModulationMatrix::slotsPerLfo; ++s)
            processor.modulationMatrix.setSlot (lfo, lfo * 8 + s, 0.3f);
    }

    juce::AudioBuffer<float> buffer (2, block);
    juce::Random random (1);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        // The noise is made inside the timed loop, so its cost is part of the result.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * block);
}
BENCHMARK (processorBlockAllSlotsModulated)->Arg (64)->Arg (512);

static void lfosAndSnapshotPerSubBlock (benchmark::State& state)
{
    VeskAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    for (int s = 0; s < ModulationMatrix::slotsPerLfo; ++s)
        processor.modulationMatrix.setSlot (0, s, 0.3f);
    float sink = 0.0f;
    for (auto _ : state)
    {
        // One pass stands for one 64-sample sub-block: advance the LFOs, then read every target
        // once.
        processor.runLfos (0, 64);
        for (int t = 0; t < vesk::numModulationTargets; ++t)
            sink += processor.applyModulationOffset (t, 0.5f);
    }
    // Using the sum keeps the compiler from dropping the lookups as dead code.
    benchmark::DoNotOptimize (sink);
}
BENCHMARK (lfosAndSnapshotPerSubBlock);
