// The noise bank's memory and decoding cost, and the noise layer's cost per block.
// "decoded_MB": what the bank holds with the four classics and all fifty recordings decoded
// (16-bit frames; the figure the bank is bounded by). "per_texture" is the mean decoding time
// of one recording on the bank's thread.
#include "core/PluginProcessor.h"
#include "engine/NoiseBank.h"

#include <benchmark/benchmark.h>

static void noiseDecodeAll (benchmark::State& state)
{
    double megabytes = 0.0;
    for (auto _ : state)
    {
        vesk::NoiseBank bank (vesk::resources::getNoiseResources(), false);
        for (int row = vesk::NoiseBank::numClassics; row < bank.getNumEntries(); ++row)
            benchmark::DoNotOptimize (bank.getLoaded (row));
        megabytes = (double) bank.getDecodedBytes() / 1.0e6;
    }
    state.counters["decoded_MB"] = megabytes;
    state.counters["per_texture"] = benchmark::Counter ((double) state.iterations() * 50.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (noiseDecodeAll)->Unit (benchmark::kMillisecond)->Iterations (2);

// The processor with the layer on (a stereo recording, half follow, the rate filter at 8 kHz)
// against the same processor with the layer off.
static void noiseLayerBlock (benchmark::State& state)
{
    const bool layerOn = state.range (0) != 0;
    const int block = 512;
    VeskAudioProcessor processor;
    auto set = [&processor] (const char* id, float plain)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };
    set ("noiseType", 8.0f);
    set ("noiseLevel", layerOn ? 1.0f : 0.0f);
    set ("noiseFollow", 0.5f);
    set ("noiseStop", 0.0f);
    set ("rate", 8000.0f);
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
BENCHMARK (noiseLayerBlock)->Arg (0)->Arg (1);
