#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>
#include <memory>

namespace vesk
{
/** Audio decoded for learning: at most the first 60 s and the first two channels. */
struct DecodedAudio
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    bool ok = false;
};

/** Limits that keep a crafted header from making us allocate gigabytes. */
struct DecodeLimits
{
    double maxSeconds = 60.0;
    int maxChannels = 2;
    /** Rates outside these are no recording of a space (a header's damage, or a test tone
        file at 1 Hz): unreadable. */
    double minSampleRate = 8000.0;
    double maxSampleRate = 768000.0;
    /** Readers walk every channel of a frame: a header claiming thousands makes a short read
        take minutes. */
    unsigned int maxInputChannels = 64;
    /** Asked between chunks of about a second; true abandons the decoding (unreadable). */
    std::function<bool()> shouldStop;
};

/** [worker] Reads from a reader within the limits. Unreadable: a sample rate that is not a
    number or outside the limits; an AIFF claiming 2^31 frames or more; no channels or more than maxInputChannels; a sample
    size the reader cannot copy (the framework's WAV and AIFF readers copy 8, 16, 24 and 32 bits
    only; AIFF's other sizes, 1 to 32 bits in whole bytes, are read here instead); a sample that
    is not a finite number. A WAV or AIFF header that claims more frames than its file holds
    gives only the frames that are there; a decoder that says it has run out of frames (MP3's)
    gives what it decoded before, without the silence it pads with. */
DecodedAudio decodeFromReader (juce::AudioFormatReader& reader, const DecodeLimits& limits = {});

/** [worker] Walks the registered formats in order: a format must claim the file's extension,
    the file must open, and the first reader wins. Only a regular file is opened (a named pipe
    or a device would block or never end). A WAV whose data chunk comes before its format chunk
    is read. */
DecodedAudio decodeAudioFile (juce::AudioFormatManager& formats, const juce::File& file, const DecodeLimits& limits = {});

/** [worker] decodeAudioFile with the basic formats, on a thread of its own that the caller only
    waits for: when limits.shouldStop asks (polled every few milliseconds) the caller returns
    at once with nothing, and a decode that never comes back (a file that blocks on opening, a
    stalled network share) is left to itself instead of holding up the caller. */
DecodedAudio decodeAudioFileApart (const juce::File& file, const DecodeLimits& limits = {});
} // namespace vesk
