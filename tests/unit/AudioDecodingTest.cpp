#include "core/AudioDecoding.h"

#include <gtest/gtest.h>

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
        { 48000.0, -5, 1, true, 0, 1 },                    // negative length: nothing to read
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
