#include "core/AudioDecoding.h"

#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesk
{
namespace
{
// Names the framework gives the readers whose sample data it copies itself, frame by frame.
const char* const wavReaderName = "WAV file";
const char* const aiffReaderName = "AIFF file";

/** Passes everything through to the reader's stream and remembers where the reader last
    seeked to: a PCM reader seeks to the start of the frames it reads, which tells where its
    sample data begins. */
class SeekWatchingStream final : public juce::InputStream
{
public:
    explicit SeekWatchingStream (juce::InputStream* s) : source (s) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    int read (void* dest, int bytes) override { return source->read (dest, bytes); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override
    {
        lastSeek = position;
        return source->setPosition (position);
    }

    juce::int64 lastSeek = -1;

private:
    std::unique_ptr<juce::InputStream> source;
};

/** Passes everything through and notes when a read comes back short: the decoder has taken
    the last byte of the file, and whatever it hands out after its last buffered samples is
    padding. */
class EndWatchingStream final : public juce::InputStream
{
public:
    explicit EndWatchingStream (juce::InputStream* s) : source (s) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    int read (void* dest, int bytes) override
    {
        const int got = source->read (dest, bytes);
        if (got < bytes)
            reachedEnd = true;
        return got;
    }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    bool reachedEnd = false;

private:
    std::unique_ptr<juce::InputStream> source;
};

/** Hands out `frames` frames in chunks of about a second, asking the stop function between
    them, so a worker asked to stop is not held up by a long file. False when it stopped. */
template <typename ReadChunk>
bool readInChunks (int frames, double rate, const DecodeLimits& limits, ReadChunk&& readChunk)
{
    const int chunk = juce::jmax (1, (int) juce::jmin (rate, 1.0e6));
    for (int start = 0; start < frames; start += chunk)
    {
        if (limits.shouldStop != nullptr && limits.shouldStop())
            return false;
        readChunk (start, juce::jmin (chunk, frames - start));
    }
    return true;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* x = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (x[i]))
                return false;
    }
    return true;
}

juce::uint32 readBigEndian32 (juce::InputStream& in) { return (juce::uint32) in.readIntBigEndian(); }

/** AIFF allows any sample size from 1 to 32 bits, each sample stored left-justified in whole
    bytes. The framework's reader copies only 8, 16, 24 and 32 bits (other sizes come out as
    silence or break its frame arithmetic), so the other sizes are read here, straight from the
    stream: the frames the header claims, as far as the file holds them. */
DecodedAudio decodeAiffPackedDepth (juce::InputStream& in, const juce::AudioFormatReader& reader, const DecodeLimits& limits)
{
    DecodedAudio result;
    const juce::int64 total = in.getTotalLength();
    if (total < 12 || ! in.setPosition (0) || in.readInt() != (int) juce::ByteOrder::littleEndianInt ("FORM"))
        return result;
    in.skipNextBytes (4);
    const int type = in.readInt();
    const bool compressedKind = type == (int) juce::ByteOrder::littleEndianInt ("AIFC");
    if (! compressedKind && type != (int) juce::ByteOrder::littleEndianInt ("AIFF"))
        return result;

    int channelsInFile = 0, bits = 0;
    juce::int64 claimedFrames = -1, dataStart = -1, dataBytes = 0;
    bool littleEndian = false;
    for (juce::int64 chunkStart = 12; chunkStart + 8 <= total;)
    {
        in.setPosition (chunkStart);
        const int id = in.readInt();
        const juce::int64 length = readBigEndian32 (in);
        const juce::int64 body = chunkStart + 8;
        if (id == (int) juce::ByteOrder::littleEndianInt ("COMM") && claimedFrames < 0)
        {
            channelsInFile = (juce::uint16) in.readShortBigEndian();
            claimedFrames = readBigEndian32 (in);
            bits = (juce::uint16) in.readShortBigEndian();
            if (compressedKind && length > 18)
            {
                in.skipNextBytes (10);
                const int compression = in.readInt();
                if (compression == (int) juce::ByteOrder::littleEndianInt ("sowt"))
                    littleEndian = true;
                else if (compression != (int) juce::ByteOrder::littleEndianInt ("NONE")
                         && compression != (int) juce::ByteOrder::littleEndianInt ("twos"))
                    return result;
            }
        }
        else if (id == (int) juce::ByteOrder::littleEndianInt ("SSND") && dataStart < 0 && length >= 8)
        {
            const juce::int64 offset = readBigEndian32 (in);
            dataStart = body + 8 + offset;
            dataBytes = std::max<juce::int64> (0, length - 8 - offset);
        }
        chunkStart = body + length + (length & 1);
    }

    if (dataStart < 0 || claimedFrames < 0 || bits < 1 || bits > 32 || channelsInFile < 1
        || (unsigned int) channelsInFile != reader.numChannels || bits != (int) reader.bitsPerSample)
        return result;

    const int bytesPerSample = (bits + 7) / 8;
    const int frameBytes = bytesPerSample * channelsInFile;
    const juce::int64 held = juce::jmin (dataBytes, std::max<juce::int64> (0, total - dataStart)) / frameBytes;
    const double rate = reader.sampleRate;
    const auto maxFrames = (juce::int64) std::trunc (rate * limits.maxSeconds);
    const int frames = (int) juce::jlimit<juce::int64> (0, maxFrames, juce::jmin (claimedFrames, held));
    const int channels = juce::jmin (channelsInFile, limits.maxChannels);

    result.buffer.setSize (channels, frames);
    result.buffer.clear();
    const double scale = 1.0 / (double) (1LL << (8 * bytesPerSample - 1));
    constexpr int blockFrames = 4096;
    juce::HeapBlock<juce::uint8> raw ((size_t) blockFrames * (size_t) frameBytes);
    const bool finished = readInChunks (frames, rate, limits, [&] (int start, int count)
    {
        in.setPosition (dataStart + (juce::int64) start * frameBytes);
        for (int done = 0; done < count; done += blockFrames)
        {
            const int n = juce::jmin (blockFrames, count - done);
            const auto bytes = (size_t) n * (size_t) frameBytes;
            juce::zeromem (raw.get(), bytes);
            in.read (raw.get(), (int) bytes);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                {
                    const auto* s = raw.get() + (size_t) i * (size_t) frameBytes + (size_t) (c * bytesPerSample);
                    juce::uint32 word = 0;
                    for (int b = 0; b < bytesPerSample; ++b)
                        word = (word << 8) | s[littleEndian ? bytesPerSample - 1 - b : b];
                    // Left-justified in its container: the container's top bit is the sign.
                    const int unused = 32 - 8 * bytesPerSample;
                    const auto value = (juce::int32) (word << unused) >> unused;
                    result.buffer.setSample (c, start + done + i, (float) (value * scale));
                }
        }
    });
    if (! finished)
        return {};
    result.sampleRate = rate;
    result.ok = true;
    return result;
}
} // namespace

namespace
{
/** The size of a RIFF WAVE file's first data chunk, within the file. The framework's reader
    counts no frames when the data chunk comes before the format chunk (which is legal), though
    it reads them once told how many there are. 0 when there is none. */
juce::int64 wavDataBytes (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    if (total < 12 || ! in.setPosition (0))
        return 0;
    char riff[4], wave[4];
    if (in.read (riff, 4) != 4 || std::memcmp (riff, "RIFF", 4) != 0)
        return 0;
    in.readInt();
    if (in.read (wave, 4) != 4 || std::memcmp (wave, "WAVE", 4) != 0)
        return 0;
    juce::int64 position = 12;
    while (position + 8 <= total)
    {
        char id[4];
        if (! in.setPosition (position) || in.read (id, 4) != 4)
            return 0;
        const auto length = (juce::int64) (juce::uint32) in.readInt();
        const auto body = position + 8;
        if (std::memcmp (id, "data", 4) == 0)
            return juce::jmin (length, total - body);
        position = body + length + (length & 1);
    }
    return 0;
}

DecodedAudio decodeReader (juce::AudioFormatReader& reader, const DecodeLimits& limits, const EndWatchingStream* end)
{
    DecodedAudio result;
    const double rate = reader.sampleRate;
    // The AIFF reader reads its 32-bit frame count as signed: 2^31 or more comes out negative.
    if (! std::isfinite (rate) || rate < limits.minSampleRate || rate > limits.maxSampleRate || reader.numChannels == 0
        || reader.numChannels > limits.maxInputChannels || reader.lengthInSamples < 0)
        return result;

    // The framework's PCM readers copy whole frames through a fixed buffer and know only four
    // sample sizes: any other size divides by a zero frame, loops for ever on a frame wider
    // than the buffer, or reads as silence.
    const auto formatName = reader.getFormatName();
    const bool pcm = formatName == wavReaderName || formatName == aiffReaderName;
    const unsigned int bits = reader.bitsPerSample;
    const bool standardDepth = reader.usesFloatingPointData ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (pcm && ! standardDepth)
    {
        if (formatName == aiffReaderName && ! reader.usesFloatingPointData && bits >= 1 && bits <= 32 && reader.input != nullptr)
        {
            auto decoded = decodeAiffPackedDepth (*reader.input, reader, limits);
            return decoded.ok && allFinite (decoded.buffer) ? std::move (decoded) : DecodedAudio {};
        }
        return result;
    }
    // Decoders of their own (FLAC, Ogg, MP3) scale any depth they report; nothing outside
    // 1..32 bits is a real file.
    if (! pcm && (bits < 1 || bits > 32))
        return result;

    if (formatName == wavReaderName && reader.lengthInSamples == 0 && reader.input != nullptr && bits >= 8)
        reader.lengthInSamples = wavDataBytes (*reader.input) / ((juce::int64) reader.numChannels * (bits / 8));

    const int channels = (int) juce::jmin<unsigned int> (reader.numChannels, (unsigned int) limits.maxChannels);
    const auto maxFrames = (juce::int64) std::trunc (rate * limits.maxSeconds);
    auto frames = (int) juce::jlimit<juce::int64> (0, maxFrames, reader.lengthInSamples);

    // A PCM header may claim more frames than the file holds, and the reader pads the rest with
    // zeros: only the frames that are really there are read.
    if (pcm && frames > 0 && reader.input != nullptr)
    {
        auto* watch = new SeekWatchingStream (reader.input);
        reader.input = watch; // the reader owns and deletes it, and the stream with it
        const juce::int64 total = watch->getTotalLength();
        float probe = 0.0f;
        float* probeChannels[1] = { &probe };
        reader.read (probeChannels, 1, 0, 1);
        if (total >= 0 && watch->lastSeek >= 0)
        {
            const auto frameBytes = (juce::int64) reader.numChannels * (bits / 8);
            const auto held = std::max<juce::int64> (0, total - watch->lastSeek) / frameBytes;
            frames = (int) std::min<juce::int64> (frames, held);
        }
    }

    result.buffer.setSize (channels, frames);
    result.buffer.clear();
    int endChunk = -1; // where the chunk before the one in which the file ran out starts
    int previousStart = 0;
    bool ranOut = false;
    const bool finished = readInChunks (frames, rate, limits, [&] (int start, int count)
    {
        if (ranOut)
            return; // the buffer is clear already
        float* destinations[2] = { result.buffer.getWritePointer (0) + start,
                                   channels > 1 ? result.buffer.getWritePointer (1) + start : nullptr };
        // MP3's decoder says when it finds no further frame (and pads the rest), even when the
        // whole file sat in its buffer and no read of ours came back short.
        if (! reader.read (destinations, channels, start, count) && ! pcm)
            ranOut = true;
        // The decoder may have decoded the previous chunk whole and found the end only when
        // asked for more.
        if (endChunk < 0 && (ranOut || (end != nullptr && end->reachedEnd)))
            endChunk = previousStart;
        previousStart = start;
    });
    // A sample that is not a finite number: the data is damaged, and nothing in it can be trusted.
    if (! finished || ! allFinite (result.buffer))
        return {};

    // A decoder (FLAC, Ogg, MP3) whose header claims more than the file holds pads the rest with
    // zeros: from the chunk before the one in which it reached the file's end or ran out of
    // frames, trailing silence is dropped (a file's own silence after its last sound goes with it).
    if (endChunk >= 0)
    {
        int held = frames;
        while (held > endChunk)
        {
            bool silent = true;
            for (int c = 0; c < channels && silent; ++c)
                silent = result.buffer.getSample (c, held - 1) == 0.0f;
            if (! silent)
                break;
            --held;
        }
        if (held < frames)
            result.buffer.setSize (channels, held, true);
    }
    result.sampleRate = rate;
    result.ok = true;
    return result;
}

} // namespace

DecodedAudio decodeFromReader (juce::AudioFormatReader& reader, const DecodeLimits& limits)
{
    return decodeReader (reader, limits, nullptr);
}

DecodedAudio decodeAudioFile (juce::AudioFormatManager& formats, const juce::File& file, const DecodeLimits& limits)
{
    // Only a regular file: a named pipe given as a sound would block the opening until someone
    // writes to it, and a device may never end.
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;
        auto stream = file.createInputStream();
        if (stream == nullptr)
            continue;
        // The format takes the stream, and deletes it when it cannot read it. Opening may read
        // to the end (to find the length): only the decoding's own reads count.
        auto* watch = new EndWatchingStream (stream.release());
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (watch, true));
        if (reader != nullptr)
        {
            watch->reachedEnd = false;
            return decodeReader (*reader, limits, watch);
        }
    }
    return {};
}

DecodedAudio decodeAudioFileApart (const juce::File& file, const DecodeLimits& limits)
{
    // Shared by the caller and the decoding thread, so whichever finishes last frees it.
    struct Job
    {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        DecodedAudio result;
        std::atomic<bool> abandoned { false };
    };
    auto job = std::make_shared<Job>();

    DecodeLimits own = limits;
    own.shouldStop = [job] { return job->abandoned.load(); };
    std::thread ([job, file, own]
    {
        const juce::ScopedNoDenormals noDenormals;
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto decoded = decodeAudioFile (formats, file, own);
        const std::lock_guard<std::mutex> sl (job->lock);
        job->result = std::move (decoded);
        job->done = true;
        job->finished.notify_all();
    }).detach();

    std::unique_lock<std::mutex> sl (job->lock);
    while (! job->finished.wait_for (sl, std::chrono::milliseconds (10), [&job] { return job->done; }))
    {
        if (limits.shouldStop != nullptr && limits.shouldStop())
        {
            job->abandoned = true;
            return {};
        }
    }
    return std::move (job->result);
}
} // namespace vesk
