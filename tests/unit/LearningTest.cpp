// The road of one dropped file, and of a recording, through the processor and its worker.
#include "core/PluginProcessor.h"
#include "support/ProcessorDriving.h"
#include "learning/ImpulseSynthesis.h"
#include "learning/SpaceAnalysis.h"
#include "AnalysisSignals.h"
#include "CraftedAudio.h"
#include "VoicingSpaces.h"

#include <gtest/gtest.h>
#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace
{

/** Waits on the message thread until the condition holds, or gives up after two minutes: a
    bound for a hung worker, far beyond what a loaded sanitizer build needs (a 30 s recording
    takes some 15 s to learn under the address sanitizer). */
bool waitFor (const std::function<bool()>& condition, int timeoutMs = 120000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat format;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** An impulse through the processor, with only the space path, rendered in 512-sample blocks. */
juce::AudioBuffer<float> impulseResponseOf (VeskAudioProcessor& p, double rate, double seconds)
{
    p.setNonRealtime (true); // rendered at full speed: every convolver block complete, as a bounce
    const int n = (int) (seconds * rate);
    juce::AudioBuffer<float> io (2, n);
    io.clear();
    io.setSample (0, 0, 1.0f);
    io.setSample (1, 0, 1.0f);
    juce::MidiBuffer midi;
    for (int start = 0; start < n; start += 512)
    {
        juce::AudioBuffer<float> view (io.getArrayOfWritePointers(), 2, start, juce::jmin (512, n - start));
        p.processBlock (view, midi);
    }
    // Drop the latency so the response starts at 0.
    const int latency = p.getLatencySamples();
    juce::AudioBuffer<float> out (2, n - latency);
    for (int c = 0; c < 2; ++c)
        out.copyFrom (c, 0, io, c, latency, n - latency);
    return out;
}

/** The rebuild count once the worker has built everything asked of it. */
int settledRebuildCount (VeskAudioProcessor& p)
{
    EXPECT_TRUE (waitForWorkerSettled (p));
    return p.getRebuildCount();
}

class Learning : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::createTempFile ("learning");
        dir.createDirectory();
    }
    void TearDown() override { dir.deleteRecursively(); }

    int statusCode (const VeskAudioProcessor& p) const { return p.statusCode.load(); }

    juce::File dir;
};
} // namespace

TEST_F (Learning, ADroppedFileBecomesTheSpaceYouHear)
{
    const auto t60s = knownDecayTimes();
    const auto hall = dir.getChildFile ("hall.wav");
    ASSERT_TRUE (writeWav (hall, decayingBandNoise (t60s, 2, 3.0, 7), analysisRate));

    VeskAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    setPlain (p, "intensity", 2.0f); // reset by the request
    p.requestFileAnalysis (hall.getFullPathName());
    EXPECT_EQ (p.getStatusText(), "Analyzing hall.wav...");
    EXPECT_EQ (statusCode (p), statusAnalysing);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("intensity")->load(), 1.0f);

    ASSERT_TRUE (waitFor ([&] { return statusCode (p) == statusReady; }));
    EXPECT_EQ (p.getStatusText(), "hall");
    const auto space = p.copyAnalysis();
    EXPECT_EQ (space.sourceName, "hall");
    EXPECT_EQ (space.origin, "File");

    // Darker and bigger: every band's decay follows the rebuild's law.
    setPlain (p, "size", 1.32f);
    setPlain (p, "damping", 0.4f);
    setPlain (p, "mix", 1.0f);
    setPlain (p, "toneAmount", 0.0f);
    setPlain (p, "spaceAmount", 1.0f);
    setPlain (p, "tail", 6.0f);
    const int before = p.getRebuildCount();
    ASSERT_TRUE (waitFor ([&] { return p.getRebuildCount() > before; }));
    settledRebuildCount (p); // a merged second rebuild may follow

    // Let the engine pick up the kernel and fade in, then measure.
    impulseResponseOf (p, 48000.0, 1.0);
    const auto response = impulseResponseOf (p, 48000.0, 5.0);
    const auto measured = analyzeSpace (response, 48000.0, {});
    ASSERT_TRUE (measured.valid);

    const float size = p.parameters.getRawParameterValue ("size")->load();
    for (size_t b = 3; b < 16; ++b)
    {
        const float expected = scaledBandDecay (space.bandT60s[b], space.bandCentersHz[b], 1.0f, size, 0.4f);
        EXPECT_NEAR (measured.bandT60s[b], expected, 0.2f * expected) << "band " << b;
    }
}

TEST_F (Learning, FailuresSayWhyAndKeepTheSpace)
{
    VeskAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    const auto hall = dir.getChildFile ("hall.wav");
    ASSERT_TRUE (writeWav (hall, decayingBandNoise (knownDecayTimes(), 2, 1.0, 3), 48000.0));
    p.requestFileAnalysis (hall.getFullPathName());
    ASSERT_TRUE (waitFor ([&] { return statusCode (p) == statusReady; }));
    ASSERT_EQ (p.copyAnalysis().sourceName, "hall");
    const auto learned = p.copyAnalysis();

    auto withNaN = decayingBandNoise (knownDecayTimes(), 1, 0.5, 3);
    withNaN.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    auto overflowing = decayingBandNoise (knownDecayTimes(), 1, 0.5, 3);
    for (int i = 0; i < 4; ++i)
        overflowing.setSample (0, 20000 + i, std::numeric_limits<float>::max()); // its spectrum overflows

    struct Case
    {
        const char* fileName;
        std::function<bool (const juce::File&)> write;
        const char* status;
    };
    const Case cases[] = {
        { "notes.wav", [] (const juce::File& f) { return f.replaceWithText ("this is not audio"); }, "Couldn't read notes.wav" },
        { "nan.wav", [&] (const juce::File& f) { return writeWav (f, withNaN, 48000.0); }, "Couldn't read nan.wav" },
        { "loud.wav", [&] (const juce::File& f) { return writeWav (f, overflowing, 48000.0); }, "Couldn't read loud.wav" },
        { "kick.wav", [] (const juce::File& f) { return writeWav (f, decayingBandNoise (knownDecayTimes(), 1, 0.03, 3, 0.0, 0.01), 48000.0); },
          "kick is too short to analyze" }, // 40 ms
        // Nothing above the noise floor is nothing to learn, however it got there.
        { "quiet.wav", [] (const juce::File& f) { juce::AudioBuffer<float> zeros (2, 96000); zeros.clear(); return writeWav (f, zeros, 48000.0); },
          "quiet holds no sound" },
        { "empty.wav", [] (const juce::File& f) { const auto b = makeWav (2, 16, 44100, 0, {}); return f.replaceWithData (b.getData(), b.getSize()); },
          "empty holds no sound" },
        { "claims.wav", [] (const juce::File& f) { const auto b = makeWav (2, 16, 44100, 0xfffffff0u, bytesOf ({ 0 }, 4000)); return f.replaceWithData (b.getData(), b.getSize()); },
          "claims holds no sound" },
        // Headers the framework's reader would divide by zero on, or loop on for ever.
        { "narrow.aiff", [] (const juce::File& f) { const auto b = makeAiff ({ 1, 4000, 4, 44100, -1, nullptr, true }, bytesOf ({ 0x70, 0x90 }, 32)); return f.replaceWithData (b.getData(), b.getSize()); },
          "narrow is too short to analyze" },
        { "wide.aiff", [] (const juce::File& f) { const auto b = makeAiff ({ 2, 8, 30000, 44100, 2000000 }, bytesOf ({ 0 }, 64)); return f.replaceWithData (b.getData(), b.getSize()); },
          "Couldn't read wide.aiff" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto file = dir.getChildFile (c.fileName);
        ASSERT_TRUE (c.write (file));
        const int counter = p.statusCounter.load();
        p.requestFileAnalysis (file.getFullPathName());
        ASSERT_TRUE (waitFor ([&] { return p.statusCounter.load() > counter + 1 && statusCode (p) == statusError; }));
        EXPECT_EQ (p.getStatusText(), c.status);
        // The space learned before is still installed.
        const auto kept = p.copyAnalysis();
        EXPECT_TRUE (kept.valid);
        EXPECT_EQ (kept.sourceName, "hall");
        EXPECT_EQ (kept.bandT60s, learned.bandT60s);
    }

    // A recorded input that is not a number cannot be read either.
    p.startRecording();
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    block.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    juce::MidiBuffer midi;
    for (int i = 0; i < 20; ++i)
        p.processBlock (block, midi);
    p.stopRecording();
    block.clear();
    p.processBlock (block, midi);
    ASSERT_TRUE (waitFor ([&] { return statusCode (p) == statusError; }));
    EXPECT_EQ (p.getStatusText(), "Couldn't read Recorded vesk 1");
    EXPECT_EQ (p.copyAnalysis().sourceName, "hall");

    // Nor is a recording of nothing.
    p.startRecording();
    block.clear();
    for (int i = 0; i < 200; ++i)
        p.processBlock (block, midi);
    p.stopRecording();
    p.processBlock (block, midi);
    ASSERT_TRUE (waitFor ([&] { return statusCode (p) == statusError; }));
    EXPECT_EQ (p.getStatusText(), "Recorded vesk 2 holds no sound");
    EXPECT_EQ (p.copyAnalysis().sourceName, "hall");

    const auto dotOnly = dir.getChildFile (".wav");
    ASSERT_TRUE (writeWav (dotOnly, decayingBandNoise (knownDecayTimes(), 1, 0.5, 3), 48000.0));
    p.requestFileAnalysis (dotOnly.getFullPathName());
    ASSERT_TRUE (waitFor ([&] { return statusCode (p) == statusReady; }));
    EXPECT_EQ (p.getStatusText(), ".wav");
}

// An MP3 whose VBR header claims some 22 hours, in a file of a few KB: the space is learned from
// the 1.57 s of tone its frames hold, not from a minute of the decoder's padding.
TEST_F (Learning, AnMp3ThatClaimsTooMuchIsLearnedFromTheFramesItHolds)
{
    Mp3Stream stream;
    stream.frames = 60;
    stream.xingFrames = 3000000;
    stream.firstBitrateIndex = stream.bitrateIndex = 1; // 104-byte frames
    const auto bytes = makeMp3 (stream);
    const auto file = dir.getChildFile ("tone.mp3");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    VeskAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.requestFileAnalysis (file.getFullPathName());
    ASSERT_TRUE (waitFor ([&] { return statusCode (p) != statusAnalysing; }));
    ASSERT_EQ (statusCode (p), statusReady) << p.getStatusText();
    const auto space = p.copyAnalysis();
    EXPECT_EQ (space.sourceName, "tone");
    EXPECT_NEAR (space.durationS, 60 * 1152 / 44100.0, 0.01);
}

TEST_F (Learning, ARecordingIsLearnedAtTheRateItWasMadeAt)
{
    VeskAudioProcessor p;
    p.prepareToPlay (16000.0, 256);
    p.startRecording();
    EXPECT_EQ (p.getStatusText(), "Recording...");
    EXPECT_EQ (statusCode (p), statusRecording);

    const auto sound = decayingBandNoise (knownDecayTimes(), 2, 1.5, 11);
    juce::MidiBuffer midi;
    // 1 s of input at 16 kHz.
    for (int start = 0; start < 16000; start += 256)
    {
        juce::AudioBuffer<float> block (2, 256);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, sound, c, start * 3, 256);
        p.processBlock (block, midi);
    }
    EXPECT_NEAR (p.getRecordedSeconds(), 1.0, 0.02);

    // The host switches rate before the stop reaches an audio block: the recording ends there and
    // is still learned as one second at 16 kHz.
    p.stopRecording();
    p.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (waitFor ([&] { return statusCode (p) == statusReady; }));
    EXPECT_EQ (p.getStatusText(), "Recorded vesk 1");
    const auto space = p.copyAnalysis();
    EXPECT_EQ (space.origin, "Recorded");
    EXPECT_NEAR (space.durationS, 16128.0 / 16000.0, 0.01);
}

TEST_F (Learning, AFullBufferEndsTheRecordingAndAStopWithoutAudioEndsItToo)
{
    VeskAudioProcessor p;
    p.prepareToPlay (1000.0, 1000); // 30 s at 1 kHz
    p.startRecording();
    juce::MidiBuffer midi;
    auto noise = decayingBandNoise (knownDecayTimes (4), 2, 1.0, 5);
    for (int i = 0; i < 31; ++i)
    {
        juce::AudioBuffer<float> block (2, 1000);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, noise, c, 0, 1000);
        p.processBlock (block, midi);
    }
    ASSERT_TRUE (waitFor ([&] { return statusCode (p) == statusReady || statusCode (p) == statusError; }));
    EXPECT_EQ (p.recordedSamples.load(), 30000);
    EXPECT_TRUE (p.getStatusText().startsWith ("Recorded vesk 1"));

    // The host stops calling the audio callback before any sample arrived: the worker ends the
    // recording after 300 ms, and one silent sample holds no sound.
    p.startRecording();
    p.stopRecording();
    ASSERT_TRUE (waitFor ([&] { return statusCode (p) == statusError; }));
    EXPECT_EQ (p.getStatusText(), "Recorded vesk 2 holds no sound");
    EXPECT_EQ (p.recordedSamples.load(), 0);
    EXPECT_FALSE (p.isRecording.load());
    EXPECT_FALSE (p.stopRequested.load());
}

TEST_F (Learning, AStopThatNoAudioBlockTakesStillLearnsWhatWasRecorded)
{
    VeskAudioProcessor p;
    p.prepareToPlay (48000.0, 480);
    p.startRecording();
    const auto room = decayingBandNoise (knownDecayTimes(), 2, 0.5, 13, 0.1, 0.4); // exactly 1 s
    juce::MidiBuffer midi;
    for (int start = 0; start < room.getNumSamples(); start += 480)
    {
        juce::AudioBuffer<float> block (2, 480);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, room, c, start, 480);
        p.processBlock (block, midi);
    }
    ASSERT_EQ (p.recordedSamples.load(), 48000);

    // No block follows the stop: the worker ends the recording and learns exactly what was recorded.
    p.stopRecording();
    ASSERT_TRUE (waitFor ([&] { return statusCode (p) == statusReady || statusCode (p) == statusError; }));
    EXPECT_EQ (p.getStatusText(), "Recorded vesk 1");
    const auto space = p.copyAnalysis();
    EXPECT_EQ (space.origin, "Recorded");
    EXPECT_EQ (space.durationS, 1.0);
    EXPECT_FALSE (space.steady);
    EXPECT_FALSE (p.isRecording.load());
    EXPECT_FALSE (p.stopRequested.load());

    // The recording was taken once: nothing more is appended and nothing is learned again.
    const int counter = p.statusCounter.load();
    juce::AudioBuffer<float> block (2, 480);
    block.clear();
    p.processBlock (block, midi);
    EXPECT_EQ (p.recordedSamples.load(), 48000);
    EXPECT_EQ (p.statusCounter.load(), counter);
}

TEST_F (Learning, ABurstOfChangesLeadsToOneRebuildAndAtMostOneMore)
{
    const auto hall = dir.getChildFile ("room.wav");
    ASSERT_TRUE (writeWav (hall, decayingBandNoise (knownDecayTimes(), 2, 1.0, 9), analysisRate));
    VeskAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.requestFileAnalysis (hall.getFullPathName());
    ASSERT_TRUE (waitFor ([&] { return statusCode (p) == statusReady; }));

    const int before = settledRebuildCount (p);
    for (int i = 0; i < 40; ++i)
        setPlain (p, "size", 0.8f + 0.01f * (float) i);
    ASSERT_TRUE (waitFor ([&] { return p.getRebuildCount() > before; }));
    const int rebuilds = settledRebuildCount (p) - before;
    EXPECT_LE (rebuilds, 2);
}

TEST_F (Learning, ClearingLetsGoOfTheSpaceAndItsImprint)
{
    const auto hall = dir.getChildFile ("room.wav");
    ASSERT_TRUE (writeWav (hall, decayingBandNoise (knownDecayTimes(), 2, 1.0, 9), analysisRate));
    VeskAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.requestFileAnalysis (hall.getFullPathName());
    ASSERT_TRUE (waitFor ([&] { return statusCode (p) == statusReady; }));
    ASSERT_TRUE (waitForWorkerSettled (p)); // the space's response and imprint are built

    p.clearAnalysis();
    EXPECT_EQ (statusCode (p), statusNone);
    EXPECT_EQ (p.getStatusText(), "");
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    p.processBlock (block, midi); // picks up the clear and the empty imprint target
    EXPECT_FALSE (p.imprintState.liveImprint.hasTone);
    EXPECT_FALSE (p.getSpaceEngine().isActive());
}

// Decoding and analysis ask their thread whether to go on: asked to exit, they give up between
// their steps and change nothing, so a processor being destroyed is not kept waiting.
TEST_F (Learning, WorkGivesUpOnceItsThreadIsAskedToExit)
{
    const auto file = dir.getChildFile ("room.wav");
    const auto room = decayingBandNoise (knownDecayTimes(), 2, 1.0, 9);
    ASSERT_TRUE (writeWav (file, room, analysisRate));

    struct Job : juce::Thread
    {
        Job (std::function<void()> w, bool exitFirst) : juce::Thread ("job"), work (std::move (w)), askedToExit (exitFirst) {}
        void run() override
        {
            if (askedToExit)
                signalThreadShouldExit();
            work();
        }
        std::function<void()> work;
        bool askedToExit;
    };

    struct Case
    {
        const char* label;
        std::function<void (VeskAudioProcessor&)> work;
    };
    const Case cases[] = {
        { "a file", [&] (VeskAudioProcessor& p) { p.analyzeFile (file.getFullPathName()); } },
        { "a buffer", [&] (VeskAudioProcessor& p) { p.analyzeBuffer (room, analysisRate, "room", "File"); } },
    };
    for (const auto& c : cases)
        for (const bool exitFirst : { true, false })
        {
            SCOPED_TRACE (testing::Message() << c.label << (exitFirst ? ", asked to exit" : ", running"));
            VeskAudioProcessor p;
            p.prepareToPlay (48000.0, 512);
            const int counter = p.statusCounter.load();
            Job job ([&] { c.work (p); }, exitFirst);
            ASSERT_TRUE (job.startThread());
            ASSERT_TRUE (job.waitForThreadToExit (-1));
            EXPECT_EQ (p.copyAnalysis().sourceName == "room", ! exitFirst); // else the initial space stays
            EXPECT_EQ (p.statusCounter.load() != counter, ! exitFirst);
        }
}

TEST_F (Learning, DestroyingDuringAnAnalysisReturnsPromptly)
{
    const auto longFile = dir.getChildFile ("long.wav");
    ASSERT_TRUE (writeWav (longFile, decayingBandNoise (knownDecayTimes(), 2, 2.0, 4, 0.0, 58.0), analysisRate));
    const auto start = std::chrono::steady_clock::now();
    {
        VeskAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        p.requestFileAnalysis (longFile.getFullPathName());
        juce::Thread::sleep (150); // decoding or analysing by now
    }
    // The worker would allow 20 s; decoding and analysis give up between their steps. The bound
    // is loose for the sanitizer builds, which run several times slower.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (15));
}

// A file whose reading never comes back (here a named pipe nobody writes to: opening it blocks,
// as a stalled network share does) holds up neither a newer drop nor the processor's end.
TEST_F (Learning, AFileThatNeverReadsHoldsUpNothing)
{
    const auto stuck = dir.getChildFile ("stuck.wav");
    ASSERT_EQ (mkfifo (stuck.getFullPathName().toRawUTF8(), 0600), 0);
    const auto hall = dir.getChildFile ("hall.wav");
    ASSERT_TRUE (writeWav (hall, decayingBandNoise (knownDecayTimes(), 2, 1.0, 3), 48000.0));

    auto p = std::make_unique<VeskAudioProcessor>();
    p->prepareToPlay (48000.0, 512);
    p->requestFileAnalysis (stuck.getFullPathName());
    juce::Thread::sleep (100); // reading it by now
    p->requestFileAnalysis (hall.getFullPathName());
    EXPECT_TRUE (waitFor ([&] { return statusCode (*p) == statusReady && p->getStatusText() == "hall"; }, 30000));

    p->requestFileAnalysis (stuck.getFullPathName());
    juce::Thread::sleep (100);
    auto destroyed = std::async (std::launch::async, [&p] { p.reset(); });
    EXPECT_EQ (destroyed.wait_for (std::chrono::seconds (10)), std::future_status::ready) << "destroying waited on the file";

    // Let the abandoned readings go: a writer that opens and closes the pipe ends them.
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const int fd = open (stuck.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close (fd);
        else if (attempt > 20)
            break; // nobody reads it any more
        juce::Thread::sleep (10);
    }
}

//==============================================================================
// The rebuild itself, run by the test with the worker held off.

namespace
{
/** A prepared processor whose worker takes up no work, holding the given space. */
struct HeldProcessor
{
    explicit HeldProcessor (const VeskAnalysis& space, double rate = 48000.0)
    {
        p.holdWorker (true);
        p.prepareToPlay (rate, 512);
        p.setAnalysis (space);
    }
    VeskAudioProcessor p;
};

std::vector<double> constantDecays (double t60) { return std::vector<double> (16, t60); }
} // namespace

TEST (Rebuild, ResponseLengthFollowsTheSpaceIntensityAndTail)
{
    const auto initVesk = initVeskSpace();
    const auto longSpace = makeSpace (constantDecays (5.0), [] (double) { return -10.0; });
    struct Case
    {
        const char* label;
        VeskAnalysis space;
        double rate;
        float intensity, tail;
        int samples;
    };
    const Case cases[] = {
        { "the longest band (0.5665 s) plus 0.1 s", initVesk, 48000.0, 1.0f, 2.5f, 31992 },
        { "the same at 44.1 kHz", initVesk, 44100.0, 1.0f, 2.5f, 29392 },
        { "intensity 0: every band 0.05 s, plus 0.1 s", initVesk, 48000.0, 0.0f, 2.5f, 7200 },
        { "the tail caps a long space", longSpace, 48000.0, 1.0f, 0.3f, 14400 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        HeldProcessor held (c.space, c.rate);
        setPlain (held.p, "intensity", c.intensity);
        setPlain (held.p, "tail", c.tail);
        held.p.rebuildImpulseResponse();
        EXPECT_EQ (held.p.getLastResponseSamples(), c.samples);
    }
}

// The imprint equaliser is told the space's tone at nine frequencies around its mean, and its
// three loudest distinct ringing notes.
TEST (Rebuild, HandsTheImprintTheToneAroundItsMeanAndTheLoudestNotes)
{
    // 2 dB per octave above 1 kHz, 2 dB per octave below it: at 63 .. 16000 Hz the curve reads
    // 2 log2 (f / 1000) - 6 dB. Notes: 1000.5 Hz lies within 1 Hz of the louder 1000 Hz one.
    const auto space = makeSpace (constantDecays (0.8), [] (double f) { return 2.0 * std::log2 (f / 1000.0) - 6.0; },
                                  { { 500.0f, 5.0f, 1.0f }, { 1000.0f, 9.0f, 50.0f }, { 1000.5f, 8.5f, 8.0f },
                                    { 2000.0f, 7.0f, 8.0f }, { 4000.0f, 6.0f, 10.0f } });
    HeldProcessor held (space);
    held.p.rebuildImpulseResponse();
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    juce::MidiBuffer midi;
    held.p.processBlock (block, midi); // the audio side picks the targets up
    const auto& t = held.p.imprintState.liveImprint;
    ASSERT_TRUE (t.hasTone);

    const float frequencies[] = { 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000 };
    double mean = 0.0;
    for (float f : frequencies)
        mean += 2.0 * std::log2 (std::min (f, 15810.08f) / 1000.0) / 9.0; // the grid ends at 15810 Hz
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR (t.toneDb[k], 2.0 * std::log2 (std::min (frequencies[k], 15810.08f) / 1000.0) - mean, 0.01) << frequencies[k];

    ASSERT_EQ (t.noteCount, 3);
    const float notes[3][3] = { { 1000.0f, 9.0f, 30.0f }, { 2000.0f, 7.0f, 8.0f }, { 4000.0f, 6.0f, 10.0f } };
    for (int n = 0; n < 3; ++n)
    {
        EXPECT_FLOAT_EQ (t.noteFreqHz[n], notes[n][0]) << n;
        EXPECT_NEAR (t.noteGainDb[n], notes[n][1], 0.01f) << n;
        EXPECT_FLOAT_EQ (t.noteQ[n], notes[n][2]) << n;
    }
}

// While an LFO drives a response parameter the worker rebuilds only when a value moved by more
// than 1 % of itself (of 0.1 at least) since the last build.
TEST (Rebuild, AnLfoRebuildsOnlyForMovesOfMoreThanOnePercent)
{
    struct Case
    {
        const char* id;
        float from, to;
        bool changed;
    };
    const Case cases[] = {
        { "intensity", 1.0f, 1.01f, false }, { "intensity", 1.0f, 1.02f, true },
        { "tail", 2.0f, 2.01f, false },      { "tail", 2.0f, 2.03f, true },
        { "size", 1.0f, 1.0f, false },        { "size", 1.0f, 0.5f * std::pow (4.0f, 0.51f), true }, // one step: 1.4 %
        { "damping", 0.9f, 0.9f, false },     { "damping", 0.9f, 0.92f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.id << " " << c.from << " -> " << c.to);
        HeldProcessor held (initVeskSpace());
        auto& p = held.p;
        for (const auto* id : { "intensity", "tail", "size", "damping" })
            p.modulationMatrix.setSlot (0, getModulationTargetIndex (id), 0.0f); // linked, not moving
        setPlain (p, c.id, c.from);
        p.runLfos (0, 64);
        p.rebuildImpulseResponse();
        EXPECT_FALSE (p.irParametersChanged());

        setPlain (p, c.id, c.to);
        p.runLfos (0, 64);
        ASSERT_NEAR (p.getModulatedValue (c.id), c.to, 1e-5f);
        EXPECT_EQ (p.irParametersChanged(), c.changed);
    }

    // The worker acts on it: a move of 2 % leads to a rebuild, after which nothing has moved.
    HeldProcessor held (initVeskSpace());
    auto& p = held.p;
    p.modulationMatrix.setSlot (0, getModulationTargetIndex ("intensity"), 0.0f);
    p.runLfos (0, 64);
    p.rebuildImpulseResponse();
    setPlain (p, "intensity", 1.02f);
    p.runLfos (0, 64);
    p.rebuildRequested = false;
    const int before = p.getRebuildCount();
    p.holdWorker (false);
    ASSERT_TRUE (waitFor ([&] { return p.getRebuildCount() > before; }));
    p.holdWorker (true);
    EXPECT_FALSE (p.irParametersChanged());
}

TEST (ModulatedRebuilds, AnLfoOnSizeRebuildsNoFasterThanANewResponseCanBeHeard)
{
    // A fast LFO on Size moves the response at every look of the worker (every 50 ms). A new
    // response takes at least 8192 samples (171 ms at 48 kHz) to fade in, so in one second of
    // real-time audio at most six rebuilds are of use; fewer when a rebuild is slow.
    VeskAudioProcessor p;
    setPlain (p, ParamIds::lfo1Rate, 8.0f);
    p.modulationMatrix.setSlot (0, getModulationTargetIndex (ParamIds::size), 0.5f);
    p.setNonRealtime (false);
    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (waitForWorkerSettled (p));

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const int before = p.getRebuildCount();
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < 94; ++b) // one second, each block at its time
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        std::this_thread::sleep_until (start + std::chrono::microseconds ((long long) ((b + 1) * 512 * 1.0e6 / 48000.0)));
    }
    const int rebuilds = p.getRebuildCount() - before;
    EXPECT_LE (rebuilds, 6);

    // It does rebuild: a slow build (a sanitizer's, a busy machine's) may space them past the
    // first second, so keep playing until one arrives.
    for (int b = 94; p.getRebuildCount() == before && b < 94 * 30; ++b)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        std::this_thread::sleep_until (start + std::chrono::microseconds ((long long) ((b + 1) * 512 * 1.0e6 / 48000.0)));
    }
    EXPECT_GT (p.getRebuildCount(), before);
}
