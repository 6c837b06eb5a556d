#include "core/AudioDecoding.h"

#include <cmath>

namespace vesk
{
DecodedAudio decodeFromReader (juce::AudioFormatReader& reader, const DecodeLimits& limits)
{
    DecodedAudio result;
    const double rate = reader.sampleRate;
    if (! std::isfinite (rate) || rate <= 0.0 || rate > limits.maxSampleRate || reader.numChannels == 0
        || reader.numChannels > limits.maxInputChannels)
        return result;

    const int channels = (int) juce::jmin<unsigned int> (reader.numChannels, (unsigned int) limits.maxChannels);
    const auto maxFrames = (juce::int64) std::trunc (rate * limits.maxSeconds);
    const auto frames = (int) juce::jlimit<juce::int64> (0, maxFrames, reader.lengthInSamples);

    result.buffer.setSize (channels, frames);
    result.buffer.clear();
    // In chunks, so a worker asked to stop is not held up by a long file.
    const int chunk = juce::jmax (1, (int) juce::jmin (rate, 1.0e6));
    for (int start = 0; start < frames; start += chunk)
    {
        if (limits.shouldStop != nullptr && limits.shouldStop())
            return {};
        float* destinations[2] = { result.buffer.getWritePointer (0) + start,
                                   channels > 1 ? result.buffer.getWritePointer (1) + start : nullptr };
        reader.read (destinations, channels, start, juce::jmin (chunk, frames - start));
    }

    // A sample that is not a finite number: the data is damaged, and nothing in it can be trusted.
    for (int c = 0; c < channels; ++c)
    {
        const auto* x = result.buffer.getReadPointer (c);
        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (x[i]))
                return {};
    }
    result.sampleRate = rate;
    result.ok = true;
    return result;
}

DecodedAudio decodeAudioFile (juce::AudioFormatManager& formats, const juce::File& file, const DecodeLimits& limits)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;
        auto stream = file.createInputStream();
        if (stream == nullptr)
            continue;
        // The format takes the stream, and deletes it when it cannot read it.
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));
        if (reader != nullptr)
            return decodeFromReader (*reader, limits);
    }
    return {};
}
} // namespace vesk
