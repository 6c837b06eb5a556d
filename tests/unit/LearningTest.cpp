// The road of one dropped file, and of a recording, through the processor and its worker.
#include "core/PluginProcessor.h"
#include "support/ProcessorDriving.h"
#include "learning/ImpulseSynthesis.h"
#include "learning/SpaceAnalysis.h"
#include "AnalysisSignals.h"

#include <gtest/gtest.h>
#include <chrono>

using namespace vesk;
using namespace vesk::test;

namespace
{

/** Waits on the message thread until the condition holds (or the time is up). */
bool waitFor (const std::function<bool()>& condition, int timeoutMs = 20000)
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

/** The rebuild count once the worker has been quiet for a while (sanitizer builds rebuild slowly). */
int settledRebuildCount (const VeskAudioProcessor& p)
{
    for (;;)
    {
        const int count = p.getRebuildCount();
        juce::Thread::sleep (700);
        if (p.getRebuildCount() == count)
            return count;
    }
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
    const auto before = p.copyAnalysis();

    const auto notes = dir.getChildFile ("notes.wav");
    notes.replaceWithText ("this is not audio");
    p.requestFileAnalysis (notes.getFullPathName());
    ASSERT_TRUE (waitFor ([&] { return statusCode (p) == statusError; }));
    EXPECT_EQ (p.getStatusText(), "Couldn't read notes.wav");

    const auto kick = dir.getChildFile ("kick.wav");
    ASSERT_TRUE (writeWav (kick, decayingBandNoise (knownDecayTimes(), 1, 0.03, 3, 0.0, 0.01), 48000.0)); // 40 ms
    const int counter = p.statusCounter.load();
    p.requestFileAnalysis (kick.getFullPathName());
    ASSERT_TRUE (waitFor ([&] { return p.statusCounter.load() > counter + 1 && statusCode (p) == statusError; }));
    EXPECT_EQ (p.getStatusText(), "kick is too short to analyze");
    EXPECT_EQ (p.copyAnalysis().sourceName, before.sourceName);

    const auto dotOnly = dir.getChildFile (".wav");
    ASSERT_TRUE (writeWav (dotOnly, decayingBandNoise (knownDecayTimes(), 1, 0.5, 3), 48000.0));
    p.requestFileAnalysis (dotOnly.getFullPathName());
    ASSERT_TRUE (waitFor ([&] { return statusCode (p) == statusReady; }));
    EXPECT_EQ (p.getStatusText(), ".wav");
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

    // The host stops calling the audio callback: the worker ends the recording after 300 ms.
    p.startRecording();
    p.stopRecording();
    ASSERT_TRUE (waitFor ([&] { return p.getStatusText().startsWith ("Recorded vesk 2") || p.getStatusText().contains ("too short"); }));
    EXPECT_FALSE (p.isRecording.load());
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
    juce::Thread::sleep (200);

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
