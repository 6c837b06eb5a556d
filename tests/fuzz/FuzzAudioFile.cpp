// Dropped files are outside input: a crafted header (absurd rate, length or channel count)
// must be refused or read within bounds by every format the learning workflow decodes with.
#include "core/AudioDecoding.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    vesk::fuzz::initialiseOnce();
    static auto* formats = []
    {
        auto* f = new juce::AudioFormatManager();
        f->registerBasicFormats();
        return f;
    }();

    for (int i = 0; i < formats->getNumKnownFormats(); ++i)
    {
        auto* stream = new juce::MemoryInputStream (data, size, false);
        std::unique_ptr<juce::AudioFormatReader> reader (formats->getKnownFormat (i)->createReaderFor (stream, true));
        if (reader == nullptr)
            continue;
        // One second instead of sixty keeps each input quick under the sanitizers; the bounds
        // are applied the same way.
        vesk::DecodeLimits limits;
        limits.maxSeconds = 1.0;
        const auto decoded = vesk::decodeFromReader (*reader, limits);
        if (decoded.ok)
        {
            if (decoded.buffer.getNumChannels() > 2 || decoded.buffer.getNumSamples() > (int) decoded.sampleRate + 1)
                std::abort();
            vesk::fuzz::requireFinite (decoded.buffer);
        }
    }
    return 0;
}
