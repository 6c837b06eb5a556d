/*
 * Runs the analysis program as a child process on WAV files written for each test and judges it by
 * its exit code and printed text. One test reads the printed element back into a record and
 * compares it with the decay times the noise was built from, at 48 kHz and at 22.05 kHz. The other
 * hands over files and arguments the program has to refuse, and expects a code for the kind of
 * failure: 1 for usage, 2 for unreadable, 3 for too short, 4 for silent.
 */
#include "learning/SpaceAnalysis.h"
#include "support/Signals.h"
#include "unit/AnalysisSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

namespace
{
struct ToolRun
{
    // Stays -1 if the program could not be started, a code no test here expects.
    int exitCode = -1;
    juce::String output;
};

ToolRun runTool (const juce::StringArray& args)
{
    juce::StringArray command { VESK_ANALYSE_TOOL };
    command.addArray (args);
    juce::ChildProcess process;
    ToolRun run;
    if (process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        // Reading goes on until the program closes its output, so it has to come before the wait:
        // a program blocked on a full pipe would never exit.
        run.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        run.exitCode = (int) process.getExitCode();
    }
    return run;
}

juce::File writeFloatWav (const juce::AudioBuffer<float>& audio, double rate, const juce::String& name)
{
    // Inside the run's private home, so that runs side by side do not share files.
    const auto dir = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("analyse-tool");
    dir.createDirectory();
    const auto file = dir.getChildFile (name);
    // A JUCE output stream appends to an existing file, so one left by an earlier run would stay
    // in front of the new data.
    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0));
    if (writer != nullptr)
    {
        // The writer now owns the stream; without a writer the unique_ptr keeps it. The writer's
        // destructor completes the file before the caller gets its name.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return file;
}
} // namespace

// The printed element is checked against what was put into the file, not against the library's
// own calls: the room's decay times, the file's length and name, and the given origin.
TEST (AnalyseTool, PrintsTheSpaceOfTheFile)
{
    const auto known = vesk::test::knownDecayTimes();
    const auto room = vesk::test::decayingBandNoise (known, 2, 1.2, 71); // 0.3 + 1.2 + 0.7 s
    const auto file = writeFloatWav (room, 48000.0, "Small Room.take.wav");

    const auto run = runTool ({ file.getFullPathName(), "--origin", "Factory" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto line = run.output.trimEnd();
    EXPECT_FALSE (line.containsChar ('\n'));
    EXPECT_TRUE (line.startsWith ("<VESK_ANALYSIS valid=\"1\" sourceName=\"Small Room.take\" origin=\"Factory\" durationS=\"2.2\" "))
        << line.substring (0, 120);

    const auto xml = juce::parseXML (line);
    ASSERT_NE (xml, nullptr);
    const auto space = vesk::readAnalysisFromTree (juce::ValueTree::fromXml (*xml));
    ASSERT_TRUE (space.valid);
    EXPECT_FALSE (space.steady);
    ASSERT_EQ (space.bandT60s.size(), known.size());
    for (size_t b = 0; b < known.size(); ++b)
    {
        EXPECT_EQ (space.bandConfident[b], 1) << "band " << b;
        // The three lowest bands may be 30 % off, the others 20 %: 1.6 s +/- 0.48 s in band 0,
        // 0.48 s +/- 0.096 s in band 15.
        EXPECT_NEAR (space.bandT60s[b], known[b], (b < 3 ? 0.3 : 0.2) * known[b]) << "band " << b;
    }
    EXPECT_EQ (space.toneFreqsHz.size(), 387u);
    EXPECT_LE (space.peaks.size(), 6u);

    // A file at 22.05 kHz holds nothing of the top band: it is not measured.
    const auto low = writeFloatWav (vesk::test::decayingBandNoiseAt (known, 22050.0, 1.2, 72), 22050.0, "low.wav");
    const auto lowRun = runTool ({ low.getFullPathName() });
    ASSERT_EQ (lowRun.exitCode, 0) << lowRun.output;
    const auto lowXml = juce::parseXML (lowRun.output.trimEnd());
    ASSERT_NE (lowXml, nullptr);
    const auto lowSpace = vesk::readAnalysisFromTree (juce::ValueTree::fromXml (*lowXml));
    EXPECT_EQ (lowSpace.sourceName, "low");
    EXPECT_EQ (lowSpace.origin, "File");
    ASSERT_EQ (lowSpace.bandConfident.size(), 16u);
    // Band 14 is centred near 9.5 kHz, below 0.45 * 22050 = 9922 Hz, and band 15 near 13.4 kHz,
    // above it.
    EXPECT_EQ (lowSpace.bandConfident[14], 1);
    EXPECT_EQ (lowSpace.bandConfident[15], 0);
}

TEST (AnalyseTool, ReportsWhatItCannotLearn)
{
    // 2000 samples at 48 kHz last 42 ms, less than the 50 ms (2400 samples) an analysis needs.
    const auto tooShort = writeFloatWav (vesk::test::makeNoise (1, 2000, 0.5f, 1), 48000.0, "blip.wav");
    auto overflowing = vesk::test::makeNoise (1, 48000, 0.5f, 3);
    for (int i = 0; i < 4; ++i)
        overflowing.setSample (0, 20000 + i, std::numeric_limits<float>::max());
    const auto loud = writeFloatWav (overflowing, 48000.0, "loud.wav");
    auto broken = vesk::test::makeNoise (1, 48000, 0.5f, 2);
    broken.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    const auto notANumber = writeFloatWav (broken, 48000.0, "nan.wav");
    juce::AudioBuffer<float> zeros (2, 48000);
    zeros.clear();
    const auto quiet = writeFloatWav (zeros, 48000.0, "quiet.wav");
    const auto missing = tooShort.getSiblingFile ("missing.wav");
    missing.deleteFile();

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* message;
    };
    // The last case names a file that gives code 3 on its own, so code 1 shows that the arguments
    // are judged first.
    const Case cases[] = {
        { { tooShort.getFullPathName() }, 3, "blip is too short to analyze" },
        { { notANumber.getFullPathName() }, 2, "Couldn't read nan.wav" },
        { { quiet.getFullPathName() }, 4, "quiet holds no sound" },
        { { loud.getFullPathName() }, 2, "Couldn't read loud.wav" }, // its spectrum overflows
        { { missing.getFullPathName() }, 2, "Couldn't read missing.wav" },
        { {}, 1, "usage:" },
        { { tooShort.getFullPathName(), "--bands" }, 1, "usage:" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto run = runTool (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    }
}
