// Audio files as a header may describe them, for the tests of what a dropped file can hold.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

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

/** A canonical PCM WAV whose data chunk claims `dataBytes`; with dataFirst the data chunk comes
    before the format chunk (legal: chunks come in any order). */
inline juce::MemoryBlock makeWav (int channels, int bits, juce::uint32 rate, juce::uint32 dataBytes, const juce::MemoryBlock& samples,
                                  bool dataFirst = false)
{
    const int frameBytes = channels * bits / 8;
    juce::MemoryOutputStream format;
    format.write ("fmt ", 4);
    format.writeInt (16);
    format.writeShort (1);
    format.writeShort ((short) channels);
    format.writeInt ((int) rate);
    format.writeInt ((int) rate * frameBytes);
    format.writeShort ((short) frameBytes);
    format.writeShort ((short) bits);
    juce::MemoryOutputStream data;
    data.write ("data", 4);
    data.writeInt ((int) dataBytes);
    data << samples;
    if (samples.getSize() % 2 != 0 && dataFirst)
        data.writeByte (0); // a chunk of odd length is padded

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (4 + format.getDataSize() + data.getDataSize()));
    out.write ("WAVE", 4);
    out << (dataFirst ? data.getMemoryBlock() : format.getMemoryBlock());
    out << (dataFirst ? format.getMemoryBlock() : data.getMemoryBlock());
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
/** Collects bits, most significant first. */
class BitPacker
{
public:
    void put (juce::uint32 value, int bits)
    {
        for (int b = bits - 1; b >= 0; --b)
        {
            if (used % 8 == 0)
                bytes.push_back (0);
            if (((value >> b) & 1) != 0)
                bytes.back() |= (juce::uint8) (0x80 >> (used % 8));
            ++used;
        }
    }

    int bitCount() const { return used; }
    const std::vector<juce::uint8>& data() const { return bytes; }

private:
    std::vector<juce::uint8> bytes;
    int used = 0;
};

/** An MPEG-1 Layer III stream at 44.1 kHz, written frame by frame: every count in it is what
    the frames or a VBR ("Xing") header frame say, whatever the file really holds. */
struct Mp3Stream
{
    int channels = 1;            // 1: mono; 2: plain stereo
    int frames = 8;              // audio frames, 1152 samples each
    juce::int64 xingFrames = -1; // a VBR header frame first, claiming this many frames; -1: none
    int firstBitrateIndex = 5;   // the first audio frame's bitrate (5: 64 kbit/s, 1: 32 kbit/s)
    int bitrateIndex = 5;        // every later frame's
    int line = 26;               // the spectral line set to one in every granule (26: near 1 kHz); -1: silence
    int lastFrameBytes = -1;     // bytes kept of the last frame; -1: all of it
};

/** Bytes in a Layer III frame at 44.1 kHz without padding. */
inline int mp3FrameBytes (int bitrateIndex)
{
    static const int kbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    return 144000 * kbps[bitrateIndex] / 44100;
}

/** One frame. Each granule's spectrum is quantised to a single value of one at `line` (or
    nothing), coded in the count1 region with its fixed 4-bit quads (code 15 - vwxy) and a sign
    bit, so no Huffman tree of the big-values region is needed. */
inline juce::MemoryBlock makeMp3Frame (int channels, int bitrateIndex, int line, const char* vbrTag = nullptr, juce::uint32 vbrFrames = 0)
{
    BitPacker bits;
    bits.put (0xFFFB, 16);                 // sync, MPEG-1, Layer III, no checksum
    bits.put ((juce::uint32) bitrateIndex, 4);
    bits.put (0, 4);                       // 44.1 kHz, no padding, private bit
    bits.put (channels == 1 ? 3 : 0, 2);   // mono or plain stereo
    bits.put (0, 6);

    // The spectrum's coded bits per granule: zero quads up to the line, then its quad and sign.
    const int codedBits = line < 0 ? 0 : 4 * (line / 4) + 4 + 1;

    // Side info: no bit reservoir, no scale factor bits, long blocks, count1 table B.
    bits.put (0, 9);
    bits.put (0, channels == 1 ? 5 : 3);
    bits.put (0, 4 * channels);
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < channels; ++ch)
        {
            bits.put (vbrTag != nullptr ? 0u : (juce::uint32) codedBits, 12);
            bits.put (0, 9);          // big values
            bits.put (210, 8);        // global gain: a quantised one is a one
            bits.put (0, 4 + 1 + 15 + 4 + 3 + 1 + 1);
            bits.put (1, 1);          // count1 table B
        }

    if (vbrTag != nullptr)
    {
        for (const char* c = vbrTag; *c != 0; ++c)
            bits.put ((juce::uint8) *c, 8);
        bits.put (1, 32); // the frame count is given
        bits.put (vbrFrames, 32);
    }
    else if (line >= 0)
    {
        for (int gr = 0; gr < 2; ++gr)
            for (int ch = 0; ch < channels; ++ch)
            {
                for (int q = 0; q < line / 4; ++q)
                    bits.put (15, 4);
                bits.put (15 - (8u >> (line % 4)), 4);
                bits.put (0, 1);
            }
    }

    juce::MemoryBlock frame (bits.data().data(), bits.data().size());
    frame.ensureSize ((size_t) mp3FrameBytes (bitrateIndex), true);
    return frame;
}

inline juce::MemoryBlock makeMp3 (const Mp3Stream& s)
{
    juce::MemoryOutputStream out;
    if (s.xingFrames >= 0)
        out << makeMp3Frame (s.channels, s.firstBitrateIndex, -1, "Xing", (juce::uint32) s.xingFrames);
    for (int f = 0; f < s.frames; ++f)
    {
        auto frame = makeMp3Frame (s.channels, f == 0 ? s.firstBitrateIndex : s.bitrateIndex, s.line);
        if (f == s.frames - 1 && s.lastFrameBytes >= 0)
            frame.setSize ((size_t) s.lastFrameBytes);
        out << frame;
    }
    return out.getMemoryBlock();
}

} // namespace vesk::test
