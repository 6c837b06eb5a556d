// The stage: sound files dropped or chosen reach the processor's learning, the status line, the
// card ring built from the space library, and the mouse on the ring.
#include "UiEvents.h"
#include "UiProbe.h"
#include "core/PluginProcessor.h"
#include "ui/editor/LoadScreen.h"
#include "ui/editor/PluginEditor.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
using uievents::Window;

/** A short decaying noise burst, enough for the analysis to find a space in. */
juce::AudioBuffer<float> decayingBurst()
{
    const double rate = 48000.0;
    juce::AudioBuffer<float> audio (2, 24000);
    juce::Random random (7);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const float env = (float) std::exp (-6.9 * (double) i / (0.4 * rate));
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f * env);
    }
    return audio;
}

/** Writes the burst in the format the file's extension names. */
bool writeSound (const juce::File& file)
{
    std::unique_ptr<juce::AudioFormat> format;
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (ext == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (ext == ".ogg")
        format = std::make_unique<juce::OggVorbisAudioFormat>();
    else if (ext == ".aiff" || ext == ".aif")
        format = std::make_unique<juce::AiffAudioFormat>();
    if (format == nullptr)
        return false;
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        return false;
    const int quality = ext == ".ogg" ? 4 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), 48000.0, 2, ext == ".ogg" ? 32 : 16, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    const auto audio = decayingBurst();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

struct StageFixture : ::testing::Test
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("vesk-stage-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    std::unique_ptr<VeskAudioProcessor> processor = std::make_unique<VeskAudioProcessor>();
    std::unique_ptr<LoadScreen> stage;

    void SetUp() override
    {
        dir.createDirectory();
        processor->libraryRoot = dir.getChildFile ("library");
        stage = std::make_unique<LoadScreen> (*processor);
        stage->setBounds (0, 0, 868, 312);
    }
    void TearDown() override
    {
        stage.reset();
        processor.reset();
        dir.deleteRecursively();
    }

    juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }

    bool waitForStatus (int code)
    {
        return uievents::pumpUntil ([&] { return processor->statusCode.load() == code; }, 60000);
    }
};
} // namespace

TEST_F (StageFixture, DropLearnsTheFirstPlayableFile)
{
    ASSERT_TRUE (dir.getChildFile ("notes.txt").replaceWithText ("not audio"));
    // Each format this build reads, behind a file it does not and ahead of one it does.
    for (const char* name : { "room.wav", "cellar.flac", "stairs.ogg", "tank.aiff" })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (writeSound (dir.getChildFile (name)));
        const juce::StringArray dropped { path ("notes.txt"), path (name), path ("room.wav") };
        ASSERT_TRUE (stage->isInterestedInFileDrag (dropped));
        stage->fileDragEnter (dropped, 10, 10);
        EXPECT_TRUE (stage->isDragOver());
        stage->filesDropped (dropped, 10, 10);
        EXPECT_FALSE (stage->isDragOver());
        EXPECT_EQ (processor->getStatusText(), "Analyzing " + juce::String (name) + "...");
        EXPECT_EQ (processor->statusCode.load(), (int) statusAnalysing);
        ASSERT_TRUE (waitForStatus (statusReady)) << processor->getStatusText();
        EXPECT_EQ (processor->getStatusText(), juce::File (path (name)).getFileNameWithoutExtension());
    }
}

TEST_F (StageFixture, DropWithoutPlayableFileOnlyClearsTheMarker)
{
    const juce::StringArray dropped { path ("a.txt"), path ("b.mid"), path ("noextension"), path ("song.wma") };
    EXPECT_FALSE (stage->isInterestedInFileDrag (dropped));
    stage->fileDragEnter (dropped, 10, 10);
    const int counter = processor->statusCounter.load(), code = processor->statusCode.load();
    const auto text = processor->getStatusText();
    stage->filesDropped (dropped, 10, 10);
    EXPECT_FALSE (stage->isDragOver());
    EXPECT_EQ (processor->statusCounter.load(), counter);
    EXPECT_EQ (processor->statusCode.load(), code);
    EXPECT_EQ (processor->getStatusText(), text);

    stage->fileDragEnter (dropped, 10, 10);
    stage->fileDragExit (dropped);
    EXPECT_FALSE (stage->isDragOver());
}

TEST_F (StageFixture, OnlyFormatsThisBuildReadsArePlayable)
{
    const std::pair<const char*, bool> cases[] = {
        { "/a/b.wav", true },   { "/a/b.WAV", true },      { "/a/b.aif", true },   { "/a/b.aiff", true },
        { "/a/b.flac", true },  { "/a/b.ogg", true },      { "/a/b.mp3", true },   { "/a/b.Mp3", true },
        { "/a/b.wma", false },  { "/a/b.m4a", false },     { "/a/b.txt", false },  { "/a/b", false },
        { "/a.wav/b", false },  { "/a/b.wav.txt", false }, { "/a/b.", false },     { "", false },
    };
    for (const auto& [name, playable] : cases)
    {
        EXPECT_EQ (stage->isPlayable (name), playable) << name;
        EXPECT_EQ (stage->isInterestedInFileDrag ({ name }), playable) << name;
    }

    // The chooser offers exactly what the format manager reads.
    juce::StringArray patterns;
    patterns.addTokens (stage->getChooserPatterns(), ";", {});
    for (const char* p : { "*.wav", "*.aiff", "*.flac", "*.ogg", "*.mp3" })
        EXPECT_TRUE (patterns.contains (p)) << p;
    EXPECT_FALSE (patterns.contains ("*.wma"));
}

TEST_F (StageFixture, ChooserResultLearnsOnlyAnExistingFile)
{
    ASSERT_TRUE (writeSound (dir.getChildFile ("picked.wav")));
    dir.getChildFile ("folder.wav").createDirectory();
    struct Case { const char* what; juce::Array<juce::File> results; bool learns; };
    const Case cases[] = {
        { "cancelled", {}, false },
        { "folder", { dir.getChildFile ("folder.wav") }, false },
        { "missing file", { dir.getChildFile ("gone.wav") }, false },
        { "existing file", { dir.getChildFile ("picked.wav"), dir.getChildFile ("gone.wav") }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int counter = processor->statusCounter.load();
        stage->handleChosenFiles (c.results);
        EXPECT_EQ (processor->statusCounter.load() != counter, c.learns);
        if (c.learns)
        {
            EXPECT_EQ (processor->getStatusText(), "Analyzing picked.wav...");
            ASSERT_TRUE (waitForStatus (statusReady));
        }
    }
}

TEST_F (StageFixture, EditorWindowPassesADropToTheStage)
{
    ASSERT_TRUE (writeSound (dir.getChildFile ("window.flac")));
    processor->editorScale = 1.0f;
    VeskAudioProcessorEditor editor (*processor);
    Window window ({ 50, 50, 892, 772 });
    window.addAndMakeVisible (editor);
    editor.setTopLeftPosition (0, 0);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    // Over the space view in the stage's middle: the stage still takes the drop.
    juce::ComponentPeer::DragInfo info { { path ("notes.txt"), path ("window.flac") }, {}, { 446, 200 } };
    EXPECT_TRUE (peer->handleDragMove (info));
    EXPECT_TRUE (editor.getLoadScreen().isDragOver());
    const int counter = processor->statusCounter.load();
    EXPECT_TRUE (peer->handleDragDrop (info)); // delivered later, by a posted message
    ASSERT_TRUE (uievents::pumpUntil ([&] { return processor->statusCounter.load() != counter; }));
    EXPECT_FALSE (editor.getLoadScreen().isDragOver());
    ASSERT_TRUE (uievents::pumpUntil ([&] { return processor->getStatusText() == "window"; }, 60000));
    EXPECT_EQ (processor->statusCode.load(), (int) statusReady);
}
