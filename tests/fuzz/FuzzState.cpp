// The project state blob is outside input: whatever a host hands back must not crash the
// processor or put a non-finite value into its audio path.
#include "core/PluginProcessor.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    vesk::fuzz::initialiseOnce();
    static auto* processor = []
    {
        auto* p = new VeskAudioProcessor();
        p->prepareToPlay (48000.0, 256);
        return p;
    }();

    processor->setStateInformation (data, (int) size);

    for (auto* param : processor->getParameters())
    {
        const float v = param->getValue();
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            std::abort();
    }
    vesk::fuzz::requireFinite (processor->getTailLengthSeconds());

    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 2; ++c)
            block.setSample (c, i, 0.25f * std::sin (0.05f * (float) i));
    processor->processBlock (block, midi);
    // A quiet sine in must not come out as anything absurd, whatever the state says.
    vesk::fuzz::requireFinite (block, 1.0e6f);
    return 0;
}
