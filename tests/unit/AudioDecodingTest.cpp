#include "core/AudioDecoding.h"
#include "CraftedAudio.h"

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>
#include <optional>
#include <thread>

namespace
{
/** A reader that claims whatever a crafted header could claim, and reads silence. */
struct ClaimingReader : juce::AudioFormatReader
{
    ClaimingReader (double rate, juce::int64 length, unsigned int channels)
        : juce::AudioFormatReader (nullptr, "claims")
    {
        sampleRate = rate;
        lengthInSamples = length;
        numChannels = channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int startOffset, juce::int64, int num) override
    {
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
            {
                auto* f = reinterpret_cast<float*> (dest[c]) + startOffset;
                for (int i = 0; i < num; ++i)
                    f[i] = value;
            }
        return true;
    }

    float value = 0.25f;
};
} // namespace

TEST (AudioDecoding, CraftedHeadersAreRefusedOrBounded)
{
    struct Case { double rate; juce::int64 length; unsigned channels; bool ok; int frames; int outChannels; };
    const Case cases[] = {
        { 48000.0, 1000, 2, true, 1000, 2 },
        { 48000.0, 90 * 48000, 2, true, 60 * 48000, 2 },   // cut to the first minute
        { 44100.0, 500, 6, true, 500, 2 },                 // first two channels
        { 1.0e12, 1LL << 40, 2, false, 0, 0 },             // absurd rate: would ask for terabytes
        { std::nan (""), 100, 2, false, 0, 0 },
        { -48000.0, 100, 2, false, 0, 0 },
        { 0.0, 100, 2, false, 0, 0 },
        { 48000.0, 100, 0, false, 0, 0 },
        { 44100.0, 2097207105, 32765, false, 0, 0 },       // found by fuzzing: a read walks every channel
        { 48000.0, -5, 1, false, 0, 0 },                   // negative length: a damaged count (AIFF's 2^31 and more)
        { 1.0, 100, 1, false, 0, 0 },                      // rates that record no space
        { 7999.0, 100, 1, false, 0, 0 },
        { 8000.0, 100, 1, true, 100, 1 },
        { 768001.0, 100, 1, false, 0, 0 },
        { 768000.0, std::numeric_limits<juce::int64>::max(), 1, true, 60 * 768000, 1 },
    };
    for (const auto& c : cases)
    {
        ClaimingReader reader (c.rate, c.length, c.channels);
        const auto decoded = vesk::decodeFromReader (reader);
        EXPECT_EQ (decoded.ok, c.ok) << c.rate << " " << c.length;
        if (! c.ok)
            continue;
        EXPECT_EQ (decoded.buffer.getNumSamples(), c.frames) << c.rate << " " << c.length;
        EXPECT_EQ (decoded.buffer.getNumChannels(), c.outChannels);
        EXPECT_EQ (decoded.sampleRate, c.rate);
    }
}

TEST (AudioDecoding, AStopRequestAbandonsALongFile)
{
    ClaimingReader reader (48000.0, 60 * 48000, 2);
    vesk::DecodeLimits limits;
    int asked = 0;
    limits.shouldStop = [&asked] { return ++asked > 3; };
    EXPECT_FALSE (vesk::decodeFromReader (reader, limits).ok);
    EXPECT_EQ (asked, 4);
}

TEST (AudioDecoding, NonFiniteSamplesMakeTheFileUnreadable)
{
    const struct { float value; bool readable; } cases[] = {
        { std::numeric_limits<float>::infinity(), false },
        { -std::numeric_limits<float>::infinity(), false },
        { std::numeric_limits<float>::quiet_NaN(), false },
        { std::numeric_limits<float>::max(), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        ClaimingReader reader (48000.0, 64, 1);
        reader.value = c.value;
        const auto decoded = vesk::decodeFromReader (reader);
        EXPECT_EQ (decoded.ok, c.readable);
    }
}

TEST (AudioDecoding, FilesAreReadByTheFormatThatClaimsThem)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto* extension : { ".wav", ".aiff", ".flac", ".ogg", ".mp3" })
        EXPECT_NE (formats.findFormatForFileExtension (extension), nullptr) << extension;

    const auto dir = juce::File::createTempFile ("decode");
    dir.createDirectory();

    juce::AudioBuffer<float> tone (2, 4800);
    for (int i = 0; i < 4800; ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample (c, i, 0.5f * std::sin (0.05f * (float) i));
    const auto wav = dir.getChildFile ("hall.wav");
    {
        juce::WavAudioFormat format;
        auto stream = wav.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 44100.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        writer->writeFromAudioSampleBuffer (tone, 0, 4800);
    }
    const auto decoded = vesk::decodeAudioFile (formats, wav);
    ASSERT_TRUE (decoded.ok);
    EXPECT_EQ (decoded.sampleRate, 44100.0);
    EXPECT_EQ (decoded.buffer.getNumSamples(), 4800);
    EXPECT_NEAR (decoded.buffer.getSample (1, 100), tone.getSample (1, 100), 1e-6f);

    const auto notAudio = dir.getChildFile ("notes.wav");
    notAudio.replaceWithText ("not audio at all");
    EXPECT_FALSE (vesk::decodeAudioFile (formats, notAudio).ok);
    EXPECT_FALSE (vesk::decodeAudioFile (formats, dir.getChildFile ("missing.wav")).ok);
    EXPECT_FALSE (vesk::decodeAudioFile (formats, dir.getChildFile ("readme.txt")).ok);
    dir.deleteRecursively();
}

namespace
{
/** Decodes a file on a thread of its own: a decoder that never returns fails the test through
    the time-out instead of hanging the run (the stuck thread is left behind). */
std::optional<vesk::DecodedAudio> decodeWithin (const juce::File& file, std::chrono::seconds limit)
{
    auto task = std::make_shared<std::packaged_task<vesk::DecodedAudio()>> ([file]
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return vesk::decodeAudioFile (formats, file);
    });
    auto result = task->get_future();
    std::thread ([task] { (*task)(); }).detach();
    if (result.wait_for (limit) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}
} // namespace

using namespace vesk::test;

// A named pipe named like a sound would block the opening until someone writes to it: anything
// but a regular file is refused at once.
TEST (AudioDecoding, OnlyRegularFilesAreOpened)
{
    const auto dir = juce::File::createTempFile ("pipes");
    dir.createDirectory();
    const auto pipe = dir.getChildFile ("room.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
    const auto viaPipe = decodeWithin (pipe, std::chrono::seconds (20));
    ASSERT_TRUE (viaPipe.has_value()) << "the opening blocked";
    EXPECT_FALSE (viaPipe->ok);
    const auto folder = dir.getChildFile ("folder.wav");
    folder.createDirectory();
    EXPECT_FALSE (decodeWithin (folder, std::chrono::seconds (20))->ok);
    dir.deleteRecursively();
}

TEST (AudioDecoding, CraftedAudioFilesAreRefusedOrReadAsTheyStand)
{
    // Each case: the file, whether it reads, and the frames, channels and first samples it
    // must read as. Headers that claim more than the file holds read only what it holds.
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool readable;
        int frames;
        int channels;
        std::vector<float> leftStart;
    };
    const Case cases[] = {
        // 4-bit mono: a frame narrower than a byte. 64 bytes hold 64 frames.
        { "nibble.aiff", makeAiff ({ 1, 64, 4, 44100 }, bytesOf ({ 0x70, 0x90 }, 32)), true, 64, 1, { 0.875f, -0.875f } },
        { "nibble-sound-first.aiff", makeAiff ({ 1, 64, 4, 44100, -1, nullptr, true }, bytesOf ({ 0x70, 0x90 }, 32)),
          true, 64, 1, { 0.875f, -0.875f } },
        // Frames far wider than any reader's buffer, with a sound chunk claiming enough bytes.
        { "wide.aiff", makeAiff ({ 2, 8, 30000, 44100, 2000000 }, bytesOf ({ 0 }, 64)), false, 0, 0, {} },
        { "wide-many.aiff", makeAiff ({ 64, 8, 2000, 44100, 2000000 }, bytesOf ({ 0 }, 64)), false, 0, 0, {} },
        { "zero-bits.aiff", makeAiff ({ 1, 8, 0, 44100 }, bytesOf ({ 0 }, 64)), false, 0, 0, {} },
        // Legal sizes that are not whole bytes: stored left-justified in 2 and 3 bytes.
        { "twelve.aiff", makeAiff ({ 2, 2, 12, 48000 }, bytesOf ({ 0x40, 0x00, 0xC0, 0x00, 0x7F, 0xF0, 0x80, 0x00 })),
          true, 2, 2, { 0.5f, 0.99951171875f } },
        { "twenty.aiff", makeAiff ({ 1, 2, 20, 48000 }, bytesOf ({ 0x20, 0x00, 0x00, 0xE0, 0x00, 0x00 })),
          true, 2, 1, { 0.25f, -0.25f } },
        { "twelve-sowt.aiff", makeAiff ({ 1, 2, 12, 48000, -1, "sowt" }, bytesOf ({ 0x00, 0x40, 0x00, 0xC0 })),
          true, 2, 1, { 0.5f, -0.5f } },
        // Headers that claim about 4 GB in a file of a few KB.
        { "claims.aiff", makeAiff ({ 1, 0x7ffffff0u, 16, 44100, 0xfffffff0 }, bytesOf ({ 0x40, 0x00 }, 2048)),
          true, 2048, 1, { 0.5f, 0.5f } },
        { "claims.wav", makeWav (2, 16, 44100, 0xfffffff0u, bytesOf ({ 0x00, 0x40, 0x00, 0xC0 }, 1024)),
          true, 1024, 2, { 0.5f, 0.5f } },
        { "twelve.wav", makeWav (1, 12, 44100, 64, bytesOf ({ 0 }, 64)), false, 0, 0, {} },
        // The data chunk before the format chunk: legal, and read.
        { "data-first.wav", makeWav (2, 16, 44100, 8, bytesOf ({ 0x00, 0x40, 0x00, 0xC0 }, 2), true),
          true, 2, 2, { 0.5f, 0.5f } },
        // A frame count of 2^31 or more, which the framework reads as negative.
        { "huge-count.aiff", makeAiff ({ 1, 0x80000000u, 16, 44100 }, bytesOf ({ 0x40, 0x00 }, 64)), false, 0, 0, {} },
        { "one-hertz.wav", makeWav (1, 16, 1, 64, bytesOf ({ 0x00, 0x40 }, 32)), false, 0, 0, {} },
        { "wide.wav", makeWav (2, 30000, 44100, 64, bytesOf ({ 0 }, 64)), false, 0, 0, {} },
        { "many.wav", makeWav (2000, 24, 44100, 60000, bytesOf ({ 0 }, 64)), false, 0, 0, {} },
    };

    const auto dir = juce::File::createTempFile ("crafted");
    dir.createDirectory();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = dir.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto decoded = decodeWithin (file, std::chrono::seconds (10));
        if (! decoded.has_value())
        {
            ADD_FAILURE() << "decoding did not return";
            continue;
        }
        EXPECT_EQ (decoded->ok, c.readable);
        if (! c.readable || ! decoded->ok)
            continue;
        EXPECT_EQ (decoded->buffer.getNumSamples(), c.frames);
        EXPECT_EQ (decoded->buffer.getNumChannels(), c.channels);
        for (size_t i = 0; i < c.leftStart.size() && (int) i < decoded->buffer.getNumSamples(); ++i)
            EXPECT_FLOAT_EQ (decoded->buffer.getSample (0, (int) i), c.leftStart[i]) << "sample " << i;
    }
    dir.deleteRecursively();
}

// Compressed files whose headers claim more than they hold: the decoders pad the rest with
// silence, and only what the file holds is read (a FLAC stream's exact length; an Ogg stream's
// last block may run a little past the tone, never towards the claim).
TEST (AudioDecoding, CompressedFilesThatClaimTooMuchReadWhatTheyHold)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        int channels, frames, slack;
    };
    const auto mono = craftedTone (1, 3000), stereo = craftedTone (2, 5000);
    const Case cases[] = {
        { "claims.flac", makeFlacClaiming (stereo, 44100ull * 50), 2, 5000, 0 },
        { "claims-mono.flac", makeFlacClaiming (mono, 0xfffffffffull), 1, 3000, 0 },
        { "as-written.flac", makeFlacClaiming (stereo, 5000), 2, 5000, 0 },
        { "claims.ogg", makeOggClaiming (stereo, 44100ull * 50), 2, 5000, 2048 },
        { "as-written.ogg", makeOggClaiming (stereo, 5000), 2, 5000, 0 },
    };
    const auto dir = juce::File::createTempFile ("claims");
    dir.createDirectory();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_GT (c.bytes.getSize(), 0u);
        const auto file = dir.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto decoded = decodeWithin (file, std::chrono::seconds (10));
        ASSERT_TRUE (decoded.has_value());
        ASSERT_TRUE (decoded->ok);
        EXPECT_EQ (decoded->buffer.getNumChannels(), c.channels);
        EXPECT_GE (decoded->buffer.getNumSamples(), c.frames);
        EXPECT_LE (decoded->buffer.getNumSamples(), c.frames + c.slack);
        const auto& tone = c.channels == 1 ? mono : stereo;
        EXPECT_NEAR (decoded->buffer.getSample (0, 1000), tone.getSample (0, 1000), 0.05f); // Vorbis is lossy
    }
    dir.deleteRecursively();
}


// MP3 files whose VBR header or first frame promise more frames than follow: the decoder pads
// the rest with silence, and only the frames present are read, whether or not the file fits in
// the decoder's read-ahead buffer. Every frame sets the same spectral line, so a file reads as
// the same number of plain frames would, and a frame cut short adds at most one frame.
TEST (AudioDecoding, Mp3FilesThatClaimTooMuchReadTheFramesTheyHold)
{
    constexpr int frameSamples = 1152;
    constexpr juce::int64 claim = 3000000; // some 22 hours
    struct Case
    {
        const char* name;
        Mp3Stream stream;
        int whole;      // the frames present and complete
        bool cut;       // the last frame is cut short: one more frame may be read
        bool silent;    // every frame quantised to nothing
    };
    const Case cases[] = {
        { "claims.mp3", { 1, 8, claim }, 8, false, false },
        { "claims-stereo.mp3", { 2, 6, 0x7fffffff }, 6, false, false },
        // Beyond the decoder's 8 KB read-ahead, where our own reads come back short at the end.
        { "claims-long.mp3", { 1, 50, claim }, 50, false, false },
        // No VBR header: the length is guessed from the size of the first, smallest, frame.
        { "first-frame-small.mp3", { 1, 6, -1, 1, 14 }, 6, false, false },
        { "cut-in-side-info.mp3", { 1, 8, claim, 5, 5, 26, 12 }, 7, true, false },
        { "cut-in-header.mp3", { 1, 8, claim, 5, 5, 26, 3 }, 7, true, false },
        { "silent-claims.mp3", { 1, 8, claim, 5, 5, -1 }, 0, false, true },
    };

    const auto dir = juce::File::createTempFile ("mp3");
    dir.createDirectory();
    const auto decodeBytes = [&dir] (const char* name, const juce::MemoryBlock& bytes)
    {
        const auto file = dir.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return decodeWithin (file, std::chrono::seconds (10));
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto decoded = decodeBytes (c.name, makeMp3 (c.stream));
        ASSERT_TRUE (decoded.has_value()) << "decoding did not return";
        ASSERT_TRUE (decoded->ok);
        const auto& audio = decoded->buffer;
        EXPECT_EQ (decoded->sampleRate, 44100.0);
        EXPECT_EQ (audio.getNumChannels(), c.stream.channels);
        const int n = audio.getNumSamples();
        if (c.silent)
        {
            EXPECT_LE (n, c.stream.frames * frameSamples);
            EXPECT_EQ (n > 0 ? audio.getMagnitude (0, n) : 0.0f, 0.0f);
            continue;
        }
        EXPECT_GE (n, c.whole * frameSamples);
        EXPECT_LE (n, (c.whole + (c.cut ? 1 : 0)) * frameSamples);

        // The whole frames read as the same frames in a plain file whose length is exact.
        Mp3Stream plain;
        plain.channels = c.stream.channels;
        plain.frames = c.whole;
        const auto reference = decodeBytes ("plain.mp3", makeMp3 (plain));
        ASSERT_TRUE (reference.has_value() && reference->ok);
        ASSERT_EQ (reference->buffer.getNumSamples(), c.whole * frameSamples);
        EXPECT_GT (reference->buffer.getRMSLevel (0, (c.whole - 1) * frameSamples, frameSamples), 0.1f); // sound to the end
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < juce::jmin (n, c.whole * frameSamples); ++i)
                if (audio.getSample (ch, i) != reference->buffer.getSample (ch, i))
                {
                    ADD_FAILURE() << "channel " << ch << " differs at " << i;
                    break;
                }
    }
    dir.deleteRecursively();
}
