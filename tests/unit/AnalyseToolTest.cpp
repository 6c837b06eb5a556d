#include "learning/SpaceAnalysis.h"
#include "support/Signals.h"
#include "unit/AnalysisSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

namespace
{
struct ToolRun
{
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
        run.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        run.exitCode = (int) process.getExitCode();
    }
    return run;
}

juce::File writeFloatWav (const juce::AudioBuffer<float>& audio, double rate, const juce::String& name)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vesk-analyse-tool");
    dir.createDirectory();
    const auto file = dir.getChildFile (name);
    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), 32, {}, 0));
    if (writer != nullptr)
    {
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return file;
}
} // namespace

TEST (AnalyseTool, PrintsTheElementTheAnalysisWrites)
{
    const auto room = vesk::test::decayingBandNoise (vesk::test::knownDecayTimes(), 2, 1.2, 71);
    const auto file = writeFloatWav (room, 48000.0, "Small Room.take.wav");

    const auto run = runTool ({ file.getFullPathName(), "--origin", "Factory" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    auto expected = vesk::analyzeSpace (room, 48000.0, {});
    expected.sourceName = "Small Room.take";
    expected.origin = "Factory";
    const auto text = vesk::writeAnalysisToTree (expected).createXml()->toString (
        juce::XmlElement::TextFormat().singleLine().withoutHeader());
    EXPECT_EQ (run.output.trim(), text);
}

TEST (AnalyseTool, ReportsWhatItCannotLearn)
{
    const auto tooShort = writeFloatWav (vesk::test::makeNoise (1, 2000, 0.5f, 1), 48000.0, "blip.wav");
    auto broken = vesk::test::makeNoise (1, 48000, 0.5f, 2);
    broken.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    const auto notANumber = writeFloatWav (broken, 48000.0, "nan.wav");
    const auto missing = tooShort.getSiblingFile ("missing.wav");
    missing.deleteFile();

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        { { tooShort.getFullPathName() }, 3, "blip is too short to analyze" },
        { { notANumber.getFullPathName() }, 2, "Couldn't read nan.wav" },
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
