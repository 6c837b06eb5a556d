// Audio files as a header may describe them, for the tests of what a dropped file can hold.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cmath>

namespace vesk::test
{
inline void putBigEndian (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
{
    for (int b = bytes - 1; b >= 0; --b)
        out.writeByte ((char) ((value >> (8 * b)) & 0xff));
}

/** An AIFF (or AIFF-C) file as a header may describe it: every count is what the header
    claims, independent of the sample bytes that follow. */
struct AiffHeader
{
    int channels = 1;
    juce::uint32 frames = 0;
    int bits = 16;
    juce::uint32 rate = 44100;
    juce::int64 soundBytes = -1; // what the sound chunk claims; -1: the bytes given
    const char* compression = nullptr; // AIFF-C with this compression type
    bool soundFirst = false; // the sound chunk before the common chunk (chunks come in any order)
};

inline juce::MemoryBlock makeAiff (const AiffHeader& h, const juce::MemoryBlock& samples)
{
    const bool aifc = h.compression != nullptr;
    const auto soundBytes = (juce::uint32) (h.soundBytes >= 0 ? h.soundBytes : (juce::int64) samples.getSize() + 8);
    const juce::uint32 commBytes = aifc ? 22 : 18;

    juce::MemoryOutputStream comm;
    comm.write ("COMM", 4);
    putBigEndian (comm, commBytes, 4);
    putBigEndian (comm, (juce::uint32) h.channels, 2);
    putBigEndian (comm, h.frames, 4);
    putBigEndian (comm, (juce::uint32) h.bits, 2);
    // The rate as an 80-bit extended number.
    int exponent = 0;
    while ((h.rate >> (exponent + 1)) != 0)
        ++exponent;
    putBigEndian (comm, (juce::uint32) (16383 + exponent), 2);
    putBigEndian (comm, h.rate << (31 - exponent), 4);
    putBigEndian (comm, 0, 4);
    if (aifc)
        comm.write (h.compression, 4);

    juce::MemoryOutputStream sound;
    sound.write ("SSND", 4);
    putBigEndian (sound, soundBytes, 4);
    putBigEndian (sound, 0, 4); // offset
    putBigEndian (sound, 0, 4); // block size
    sound << samples;

    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    putBigEndian (out, (juce::uint32) (4 + comm.getDataSize() + sound.getDataSize()), 4);
    out.write (aifc ? "AIFC" : "AIFF", 4);
    out << (h.soundFirst ? sound.getMemoryBlock() : comm.getMemoryBlock());
    out << (h.soundFirst ? comm.getMemoryBlock() : sound.getMemoryBlock());
    return out.getMemoryBlock();
}

/** A canonical PCM WAV whose data chunk claims `dataBytes`. */
inline juce::MemoryBlock makeWav (int channels, int bits, juce::uint32 rate, juce::uint32 dataBytes, const juce::MemoryBlock& samples)
{
    juce::MemoryOutputStream out;
    const int frameBytes = channels * bits / 8;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + samples.getSize()));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) rate * frameBytes);
    out.writeShort ((short) frameBytes);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    out << samples;
    return out.getMemoryBlock();
}

inline juce::MemoryBlock bytesOf (std::initializer_list<int> values, size_t repeat = 1)
{
    juce::MemoryOutputStream out;
    for (size_t r = 0; r < repeat; ++r)
        for (auto v : values)
            out.writeByte ((char) v);
    return out.getMemoryBlock();
}

/** A tone of `frames` frames whose last sample is not zero. */
inline juce::AudioBuffer<float> craftedTone (int channels, int frames)
{
    juce::AudioBuffer<float> tone (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            tone.setSample (c, i, 0.5f * std::sin (0.05f * (float) (i + 1) + (float) c) + 0.25f);
    return tone;
}

/** The tone encoded at 44.1 kHz and 16 bits by a format of the framework's; empty on failure. */
template <typename Format>
juce::MemoryBlock encodeTone (const juce::AudioBuffer<float>& tone)
{
    juce::MemoryBlock block;
    {
        // The writer owns its stream and deletes it when done, which trims the block to size.
        Format format;
        auto* out = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out, 44100.0, (unsigned) tone.getNumChannels(), 16, {}, 0));
        if (writer == nullptr)
        {
            delete out;
            return {};
        }
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }
    return block;
}

/** A FLAC file of the tone whose stream header claims claimedFrames frames. */
inline juce::MemoryBlock makeFlacClaiming (const juce::AudioBuffer<float>& tone, juce::uint64 claimedFrames)
{
    auto block = encodeTone<juce::FlacAudioFormat> (tone);
    if (block.isEmpty())
        return {};
    // "fLaC", the block header, then STREAMINFO: the 36-bit sample count starts in the low
    // nibble of byte 21.
    auto* b = static_cast<juce::uint8*> (block.getData());
    b[21] = (juce::uint8) ((b[21] & 0xf0) | ((claimedFrames >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        b[22 + i] = (juce::uint8) ((claimedFrames >> (8 * (3 - i))) & 0xff);
    return block;
}

/** An Ogg Vorbis file of the tone whose last page claims to end at claimedFrames (its
    checksum made right again). */
inline juce::MemoryBlock makeOggClaiming (const juce::AudioBuffer<float>& tone, juce::uint64 claimedFrames)
{
    auto block = encodeTone<juce::OggVorbisAudioFormat> (tone);
    if (block.isEmpty())
        return {};
    auto* b = static_cast<juce::uint8*> (block.getData());
    const auto size = block.getSize();
    size_t last = 0;
    for (size_t i = 0; i + 27 <= size; ++i)
        if (b[i] == 'O' && b[i + 1] == 'g' && b[i + 2] == 'g' && b[i + 3] == 'S')
            last = i;
    for (int i = 0; i < 8; ++i)
        b[last + 6 + (size_t) i] = (juce::uint8) ((claimedFrames >> (8 * i)) & 0xff);
    size_t length = 27 + b[last + 26];
    for (size_t s = 0; s < b[last + 26]; ++s)
        length += b[last + 27 + s];
    for (int i = 0; i < 4; ++i)
        b[last + 22 + (size_t) i] = 0;
    juce::uint32 crc = 0;
    for (size_t i = last; i < last + length && i < size; ++i)
    {
        crc ^= (juce::uint32) b[i] << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        b[last + 22 + (size_t) i] = (juce::uint8) ((crc >> (8 * i)) & 0xff);
    return block;
}
} // namespace vesk::test
