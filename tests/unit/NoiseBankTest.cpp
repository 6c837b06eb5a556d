// The built-in noise content, the noise bank's generation, decoding, loops and hand-over.
#include "core/PluginProcessor.h"
#include "engine/NoiseBank.h"
#include "engine/NoisePlayer.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorDriving.h"

#include <NoiseData.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <thread>

using namespace vesk;

namespace
{
using Sample = NoiseBank::Sample;

/** Values of one channel of a texture as floats. */
std::vector<float> channelValues (const Sample& s, int channel)
{
    std::vector<float> x ((size_t) s.numFrames);
    for (int i = 0; i < s.numFrames; ++i)
        x[(size_t) i] = s.value (i, channel);
    return x;
}

// Squares are summed as doubles, so several hundred thousand small terms don't lose precision. The
// divisor is at least 1, so an empty channel gives 0 instead of 0/0.
double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += (double) v * v;
    return std::sqrt (sum / std::max<size_t> (1, x.size()));
}

// Works on the stored 16-bit integers, before the scale is applied, so 32767 means the texture
// uses the whole positive range. Widening to int first lets -32768 become 32768 without overflow.
int largestMagnitude (const Sample& s)
{
    int largest = 0;
    for (auto v : s.samples)
        largest = std::max (largest, std::abs ((int) v));
    return largest;
}

/** The Vorbis identification header's channels, rate and nominal bit rate. */
struct VorbisHeader
{
    int channels = 0;
    int rate = 0;
    int nominalBitrate = 0;
};

// Finds the header by its signature instead of parsing Ogg pages. If the signature is missing or
// too few bytes follow it, the result is all zeros, which the caller's check for one or two
// channels then rejects.
VorbisHeader readVorbisHeader (const void* data, int size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    // The escape ends at the "v", which is no hex digit, so the array holds byte 1, the six
    // letters and a terminator. The search compares the first 7 bytes and leaves the terminator
    // out.
    const char magic[] = "\x01vorbis";
    const auto* end = bytes + size;
    const auto* at = std::search (bytes, end, magic, magic + 7);
    // 24 bytes are needed from the match on: signature 7, version 4, channels 1, then three 4-byte
    // fields for rate, maximum and nominal bit rate. A failed search returns the end, so the
    // distance is 0 and this line handles that too.
    if (end - at < 7 + 4 + 1 + 4 + 4 + 4)
        return {};
    // Assembles the bytes by hand, so neither alignment nor the host's byte order matters. The top
    // byte is shifted as unsigned because a value of 128 or more would overflow a signed int.
    auto le32 = [] (const unsigned char* p) { return (int) (p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned) p[3] << 24)); };
    const auto* p = at + 7 + 4;
    // From the channel byte the rate sits at offset 1, the maximum bit rate at 5 (skipped) and the
    // nominal one at 9.
    return { (int) p[0], le32 (p + 1), le32 (p + 9) };
}

// Linux lists each thread of the process as a directory under /proc/self/task, with its name in
// the comm file. The kernel keeps 15 characters of a name, so a longer one would not match here.
// If the directory can't be opened the count is 0.
int countThreadsNamed (const char* name)
{
    int count = 0;
    if (DIR* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
        {
            // Skips the "." and ".." entries, which are not threads.
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string line;
            // A thread may exit between the listing and this read. The read then fails and the
            // thread is not counted.
            if (std::getline (comm, line) && line == name)
                ++count;
        }
        closedir (dir);
    }
    return count;
}

/** Polls until `expected` threads carry the name (a new thread names itself once it runs; an
    ending one leaves the list once it has exited). Bounded, so a fault fails instead of hanging. */
int settleThreadsNamed (const char* name, int expected)
{
    // Waits up to 4000 x 5 ms, about 20 seconds. The last count is returned even when it is wrong,
    // so the caller's comparison reports the real number.
    int count = countThreadsNamed (name);
    for (int tries = 0; tries < 4000 && count != expected; ++tries)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        count = countThreadsNamed (name);
    }
    return count;
}

/** The largest step a channel takes between neighbours, leaving out the top 1 % of steps. */
float typicalUpperStep (const std::vector<float>& x)
{
    // Needs at least two values, since the result is read from the list of steps between them.
    std::vector<float> steps;
    steps.reserve (x.size());
    for (size_t i = 1; i < x.size(); ++i)
        steps.push_back (std::abs (x[i] - x[i - 1]));
    // With 1000 steps k is 990, so the nine largest steps lie above the result. A few clicks in a
    // crackling texture therefore don't raise the limit the seam is held to.
    const size_t k = steps.size() * 99 / 100;
    // Puts the k-th smallest step in its sorted place without sorting the rest.
    std::nth_element (steps.begin(), steps.begin() + (std::ptrdiff_t) k, steps.end());
    return steps[k];
}
} // namespace

//==============================================================================
TEST (NoiseContent, TableHoldsTheFiftyRecordingsThenTheCatalogueText)
{
    // The sizes are asserted, not just expected, because the indexing below relies on them.
    ASSERT_EQ (NoiseData::namedResourceListSize, 51);
    const auto table = resources::getNoiseResources();
    ASSERT_EQ (table.size(), 51u);
    const auto& catalogue = NoiseBank::getCatalogue();

    for (int i = 0; i < 50; ++i)
    {
        const auto& r = table[(size_t) i];
        SCOPED_TRACE (r.fileName);
        // File numbers count from 1 and the recordings begin at 5, after the four classics. For i
        // = 0 the number is 5, the catalogue index 4, and the expected file name "05 waves.ogg".
        const int number = i + 5;
        EXPECT_EQ (juce::String::fromUTF8 (r.fileName), juce::String (number).paddedLeft ('0', 2) + " " + catalogue[(size_t) number - 1].name + ".ogg");
        const auto header = readVorbisHeader (r.data, r.size);
        EXPECT_EQ (header.rate, 44100);
        ASSERT_TRUE (header.channels == 1 || header.channels == 2);
        EXPECT_EQ (header.nominalBitrate, header.channels == 1 ? 110000 : 192000);
    }
    EXPECT_STREQ (table[50].fileName, "noise.txt");

    int size = -1;
    // The lookup goes by the identifier made from a file name, not by the file name itself, which
    // is why the same recording asked for as "05 waves.ogg" is not found.
    EXPECT_NE (NoiseData::getNamedResource ("_05_waves_ogg", size), nullptr);
    EXPECT_EQ (size, table[0].size);
    EXPECT_NE (NoiseData::getNamedResource ("_40_somethings_wrong_ogg", size), nullptr);
    EXPECT_EQ (NoiseData::getNamedResource ("05 waves.ogg", size), nullptr);
    // The successful lookup before left a size above zero, so this shows that a failed one resets
    // it.
    EXPECT_EQ (size, 0);
}

TEST (NoiseContent, CatalogueTextHasItsLengthExampleRowsAndRanges)
{
    int size = 0;
    const char* data = NoiseData::getNamedResource ("noise_txt", size);
    ASSERT_NE (data, nullptr);
    // The exact byte count also catches a conversion of the line endings, which would change the
    // length without changing the visible text.
    EXPECT_EQ (size, 2299);
    const juce::String text = resources::getNoiseCatalogueText();
    EXPECT_TRUE (text.startsWith ("# number|name|section|count|thickness|speed|waves|sparkle"));
    // One row from each section. The line breaks on both sides make the match cover a whole line,
    // not part of a longer one.
    for (auto* row : { "\r\n5|waves|nature|579|0.22|0.09|1.11|0.07\r\n", "\r\n18|empty vesk|places|1539|0.13|0.32|0.64|0.02\r\n",
                       "\r\n31|crackle|machines|1600|0.45|0.32|2.40|0.30\r\n", "\r\n44|anthem|tonal|483|0.14|0.09|0.70|0.14\r\n" })
        EXPECT_TRUE (text.contains (row)) << row;
    // Every line ends in CR LF.
    EXPECT_EQ (text.replace ("\r\n", "").containsAnyOf ("\r\n"), false);

    const auto& rows = NoiseBank::getCatalogue();
    ASSERT_EQ (rows.size(), 54u);
    EXPECT_EQ (rows[0].name, "vinyl");
    EXPECT_EQ (rows[3].name, "vesk tone");
    EXPECT_EQ (rows[4].name, "waves");
    EXPECT_EQ (rows[39].name, "something's wrong");
    EXPECT_EQ (rows[53].name, "lukewarm");

    // The bounds are catalogue numbers counted from 1, both included. The groups of 13, 12, 14 and
    // 11 rows cover 5 to 54 without a gap, so each recording is checked once.
    struct Group { int first, last; const char* section; };
    for (auto g : { Group { 5, 17, "nature" }, Group { 18, 29, "places" }, Group { 30, 43, "machines" }, Group { 44, 54, "tonal" } })
        for (int n = g.first; n <= g.last; ++n)
        {
            const auto& row = rows[(size_t) n - 1];
            SCOPED_TRACE (row.name.toStdString());
            EXPECT_EQ (row.section, g.section);
            EXPECT_TRUE (row.count >= 406 && row.count <= 1600);
            EXPECT_TRUE (row.thickness >= 0.13f && row.thickness <= 0.45f);
            EXPECT_TRUE (row.speed >= 0.04f && row.speed <= 0.32f);
            EXPECT_TRUE (row.waves >= 0.64f && row.waves <= 2.40f);
            EXPECT_TRUE (row.sparkle >= 0.0f && row.sparkle <= 0.30f);
        }
}

//==============================================================================
TEST (NoiseBank, ClassicsHaveTheirShapeLevelAndRepeatAcrossBanks)
{
    // Both banks get an empty table and no thread, so whatever they return was generated by the
    // bank itself.
    NoiseBank a ({}, false), b ({}, false);
    for (int row = 0; row < NoiseBank::numClassics; ++row)
    {
        SCOPED_TRACE (row);
        const auto* s = a.getOrRequest (row);
        ASSERT_NE (s, nullptr);
        EXPECT_EQ (s->numChannels, 2);
        // 352800 frames are 8 seconds at 44100 Hz. Making the loop uses up half a second, 22050
        // frames, and leaves 330750.
        EXPECT_EQ (s->numFrames, 352800 - 22050);
        EXPECT_EQ (s->sampleRate, 44100.0);
        // The integers fill the 16-bit range whatever the level is; the sample's scale carries the
        // real loudness.
        EXPECT_EQ (largestMagnitude (*s), 32767);
        // Levelled to an rms of 0.1 before the loop was made; the blend keeps it close.
        EXPECT_NEAR (std::max (rms (channelValues (*s, 0)), rms (channelValues (*s, 1))), 0.1, 0.01);
        // Different channels, identical banks.
        EXPECT_NE (channelValues (*s, 0), channelValues (*s, 1));
        const auto* other = b.getOrRequest (row);
        ASSERT_NE (other, nullptr);
        EXPECT_EQ (s->samples, other->samples);
        EXPECT_EQ (s->scale, other->scale);
    }
    // The four are different textures.
    EXPECT_NE (a.getOrRequest (0)->samples, a.getOrRequest (1)->samples);
    EXPECT_NE (a.getOrRequest (2)->samples, a.getOrRequest (3)->samples);
}

TEST (NoiseBank, LoopCrossfadeJoinsTheEndToTheStart)
{
    // The expected lengths follow one rule: a third of the length is blended away, but at least
    // one frame and at most 22050. So 9 loses 3, 44100 loses 14700, and 100000 would lose 33333
    // but stops at 22050.
    struct Case { int length; int expected; };
    for (auto c : { Case { 2, 1 }, Case { 9, 6 }, Case { 44100, 29400 }, Case { 100000, 100000 - 22050 } })
    {
        juce::AudioBuffer<float> b (1, c.length);
        b.clear();
        NoiseBank::loopCrossfade (b);
        EXPECT_EQ (b.getNumSamples(), c.expected) << c.length;
    }

    // A sine that does not fit its length: a jump at the seam until the ends are blended.
    const double hz = 1000.37, fs = 44100.0;
    // One second holds 1000.37 cycles, so the end stops at a different phase than the start.
    const int length = 44100;
    juce::AudioBuffer<float> sine (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            sine.setSample (c, i, (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / fs + c * 1.3));
    // The steepest step of a unit sine between neighbours is 2 pi hz / fs, about 0.143 here. The
    // small factor allows for float rounding.
    const float normalStep = (float) (2.0 * juce::MathConstants<double>::pi * hz / fs) * 1.001f;
    // Confirms that the jump is there before the blend; otherwise the checks below could pass
    // without proving anything.
    for (int c = 0; c < 2; ++c)
        ASSERT_GT (std::abs (sine.getSample (c, length - 1) - sine.getSample (c, 0)), 4.0f * normalStep);

    NoiseBank::loopCrossfade (sine);
    const int kept = sine.getNumSamples();
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_LE (std::abs (sine.getSample (c, kept - 1) - sine.getSample (c, 0)), normalStep) << c;
        // Within the blend two stretches of the sine overlap, and their sum can be steeper than
        // either one, hence the wider limit than at the seam.
        for (int i = 1; i < kept; ++i)
            ASSERT_LE (std::abs (sine.getSample (c, i) - sine.getSample (c, i - 1)), 1.5f * normalStep) << i;
    }
}

// Rebuilds the result from a separately opened reader and the bank's own steps, then compares each
// value. A change to the steps or their order in the decoder has to be made here as well.
TEST (NoiseBank, DecodedRecordingIsTheStreamLiftedTwoDecibelsWithItsLoopMadeAndPeaksShaped)
{
    const auto table = resources::getNoiseResources();
    for (int i : { 0, 15 }) // a stereo and a mono row
    {
        const auto& r = table[(size_t) i];
        SCOPED_TRACE (r.fileName);
        const auto sample = NoiseBank::decodeRecording (r.data, r.size);
        ASSERT_NE (sample, nullptr);

        juce::OggVorbisAudioFormat format;
        // The stream refers to the resource bytes without copying them. The reader takes ownership
        // of the stream, and the last argument has it deleted if no reader can be made.
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (r.data, (size_t) r.size, false), true));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> stream ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&stream, 0, stream.getNumSamples(), 0, true, true);
        // The order matters. Shaping bends values above a fixed knee, so it must see the signal
        // after the gain and after the blend, which can both change the peaks.
        NoiseBank::loopCrossfade (stream);
        stream.applyGain (NoiseBank::recordingGain);
        NoiseBank::shapePeaks (stream);

        EXPECT_EQ (sample->numChannels, (int) reader->numChannels);
        EXPECT_EQ (sample->numFrames, (int) reader->lengthInSamples - 22050);
        EXPECT_EQ (sample->sampleRate, reader->sampleRate);
        EXPECT_EQ (largestMagnitude (*sample), 32767);
        float worst = 0.0f;
        for (int c = 0; c < sample->numChannels; ++c)
            for (int f = 0; f < sample->numFrames; ++f)
                worst = std::max (worst, std::abs (sample->value (f, c) - stream.getSample (c, f)));
        // Rounding to 16 bits is off by at most half an integer step, and one step is worth the
        // scale. The extra 0.01 covers float error.
        EXPECT_LE (worst, 0.51f * sample->scale);
    }

    // The decoded length is bounded: a long stream is cut before its loop is made.
    const auto cut = NoiseBank::decodeRecording (table[0].data, table[0].size, 30000);
    ASSERT_NE (cut, nullptr);
    // A third of the 30000 frames, 10000, goes into the loop, which is under the 22050 limit.
    EXPECT_EQ (cut->numFrames, 20000);
}

TEST (NoiseBank, AttachesRecordingsByLeadingNumberAndSurvivesBadData)
{
    // Starts with the marker of a real Ogg page, so a check of the first bytes alone would accept
    // it.
    const char junk[] = "OggS but not really a stream";
    const auto real = resources::getNoiseResources();
    // Leading numbers count from 1 and rows from 0: "07" belongs to row 6 and "12" to row 11. The
    // entry at index 7 of the real table is likewise number 12.
    const std::vector<resources::Resource> table {
        { "03 classic.ogg", real[0].data, real[0].size },   // a classic's row: ignored
        { "07 shore.ogg", junk, (int) sizeof junk },        // unreadable
        { "12 stream.OGG", real[7].data, real[7].size },   // any letter case
        { "55 extra.ogg", real[0].data, real[0].size },     // past the catalogue
        { "09 notes.txt", real[50].data, real[50].size },  // not a recording
    };
    NoiseBank bank (table, false);
    // Row 6 counts as having a recording although its bytes are junk: attaching goes by the file
    // name, and the data fails later, when it is decoded.
    for (int row = 0; row < bank.getNumEntries(); ++row)
        EXPECT_EQ (bank.hasRecording (row), row == 6 || row == 11) << row;

    EXPECT_EQ (bank.getLoaded (6), nullptr);
    EXPECT_EQ (bank.getLoaded (6), nullptr); // retried, fails the same way
    EXPECT_NE (bank.getLoaded (11), nullptr);
    EXPECT_EQ (bank.getLoaded (8), nullptr);
    EXPECT_EQ (bank.getLoaded (-1), nullptr);
    EXPECT_EQ (bank.getLoaded (54), nullptr);
    // The file numbered 03 was ignored, yet the row still has its generated classic.
    EXPECT_NE (bank.getLoaded (2), nullptr);
}

TEST (NoiseBank, AudioThreadRequestsAndTheBankThreadDecodes)
{
    {
        // Without the thread, the flags stay where the audio thread left them.
        NoiseBank bank (resources::getNoiseResources(), false);
        EXPECT_EQ (bank.getOrRequest (-1), nullptr);
        EXPECT_EQ (bank.getOrRequest (54), nullptr);
        // Checked right after the two requests outside the catalogue, to show that they did not
        // mark some other row.
        for (int row = 0; row < bank.getNumEntries(); ++row)
            ASSERT_FALSE (bank.isRequested (row)) << row;
        // A classic is there from the start, so asking for it returns it at once and raises no
        // request.
        EXPECT_NE (bank.getOrRequest (0), nullptr);
        EXPECT_FALSE (bank.isRequested (0));

        EXPECT_EQ (bank.getOrRequest (9), nullptr);
        EXPECT_TRUE (bank.isRequested (9));
        // Four classics x 2 channels x 330750 frames x 2 bytes, or 5292000. The request for row 9
        // has added nothing, so no decoding happened on the calling thread.
        EXPECT_EQ (bank.getDecodedBytes(), 4u * 2u * (352800u - 22050u) * 2u);
    }

    // Leaving out the second argument starts the bank's thread, which the wait below depends on.
    NoiseBank bank (resources::getNoiseResources());
    EXPECT_EQ (bank.getOrRequest (9), nullptr);
    const Sample* s = nullptr;
    // Bounded only so that a broken thread fails instead of hanging.
    for (int tries = 0; tries < 2000 && s == nullptr; ++tries)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        s = bank.getOrRequest (9);
    }
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->sampleRate, 44100.0);
    // 220500 frames are 5 seconds at 44100 Hz, less the half second used for the loop.
    EXPECT_EQ (s->numFrames, 220500 - 22050);
}

TEST (NoiseBank, EveryBuiltInTextureLoopsWithoutASeam)
{
    // The seam (last frame to first) must be no larger than the steps the texture takes anyway.
    NoiseBank bank (resources::getNoiseResources(), false);
    size_t recordedBytes = 0;
    for (int row = NoiseBank::numClassics; row < bank.getNumEntries(); ++row)
    {
        const auto* s = bank.getLoaded (row);
        ASSERT_NE (s, nullptr) << row;
        SCOPED_TRACE (NoiseBank::getCatalogue()[(size_t) row].name.toStdString());
        recordedBytes += s->bytes();
        EXPECT_LE (s->numFrames, NoiseBank::maxDecodedFrames);
        for (int c = 0; c < s->numChannels; ++c)
        {
            const auto x = channelValues (*s, c);
            // A silent texture would pass the seam check with 0 against 0, so some level is
            // required first.
            EXPECT_GT (rms (x), 0.01);
            const float seam = std::abs (x.front() - x.back());
            EXPECT_LE (seam, typicalUpperStep (x)) << "channel " << c;
        }
    }
    std::cout << "[ noise    ] fifty recordings decoded: " << recordedBytes / 1000 << " kB\n";
}

TEST (NoiseBank, EveryTextureStaysInsideFullScaleAtNoiseLevelOne)
{
    // The layer at level 1 is the texture times the law's full gain; it must leave headroom
    // for the signal it is mixed with, clicks and crackles included.
    const float ceiling = juce::Decibels::decibelsToGain (-1.0f);
    NoiseBank bank (resources::getNoiseResources(), false);
    for (int row = 0; row < bank.getNumEntries(); ++row)
    {
        const auto* s = bank.getLoaded (row);
        ASSERT_NE (s, nullptr) << row;
        // Largest integer times scale gives the texture's true peak, and the player's gain at
        // level 1 then gives what reaches the mix. The result must stay under about 0.89, which is
        // -1 dB.
        const float peak = (float) largestMagnitude (*s) * s->scale * NoisePlayer::fullLevelGain;
        EXPECT_LE (peak, ceiling) << NoiseBank::getCatalogue()[(size_t) row].name << ": " << juce::Decibels::gainToDecibels (peak) << " dBFS";
    }

    // Only the peaks are bent: below the knee nothing changes, above it the order of values stays.
    const float in[] = { 0.1f, -0.3f, NoiseBank::peakKnee, 0.5f, 0.8f, 5.0f, -40.0f };
    juce::AudioBuffer<float> shaped (1, (int) std::size (in));
    shaped.copyFrom (0, 0, in, (int) std::size (in));
    NoiseBank::shapePeaks (shaped);
    // The third value is the knee itself, so the comparison is exact up to and including that
    // point.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (shaped.getSample (0, i), in[i]);
    EXPECT_GT (shaped.getSample (0, 3), NoiseBank::peakKnee);
    EXPECT_GT (shaped.getSample (0, 4), shaped.getSample (0, 3));
    EXPECT_GT (shaped.getSample (0, 5), shaped.getSample (0, 4));
    EXPECT_LE (shaped.getSample (0, 5), NoiseBank::peakCeiling);
    // An extreme input may land exactly on the ceiling, so equality is accepted. Being negative,
    // it also checks the lower side.
    EXPECT_GE (shaped.getSample (0, 6), -NoiseBank::peakCeiling);
}

//==============================================================================
TEST (NoiseBank, ProcessorsShareOneBankAndItsThreadGoesWithTheLast)
{
    std::weak_ptr<NoiseBank> watch;
    {
        auto first = std::make_unique<VeskAudioProcessor>();
        auto second = std::make_unique<VeskAudioProcessor>();
        ASSERT_EQ (first->getNoiseBank(), second->getNoiseBank());
        EXPECT_EQ (settleThreadsNamed ("VESK noise", 1), 1);
        // A weak pointer doesn't keep the bank alive, and the shared one returned here is gone at
        // the end of the statement. From then on the two processors alone decide how long the bank
        // lives.
        watch = NoiseBank::getShared();
        EXPECT_EQ (watch.lock().get(), first->getNoiseBank());

        first.reset();
        EXPECT_FALSE (watch.expired());
        // No polling is needed: the thread was already seen running, and the second processor
        // still holds the bank.
        EXPECT_EQ (countThreadsNamed ("VESK noise"), 1);
    }
    // The bank's destructor has waited for its loop to end; the system thread follows at once.
    EXPECT_TRUE (watch.expired());
    EXPECT_EQ (settleThreadsNamed ("VESK noise", 0), 0);
}
