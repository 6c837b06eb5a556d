// The stage: sound files dropped or chosen reach the processor's learning, the status line, the
// card ring built from the space library, and the mouse on the ring.
#include "UiEvents.h"
#include "UiProbe.h"
#include "core/PluginProcessor.h"
#include "ui/editor/LoadScreen.h"
#include "ui/editor/PluginEditor.h"
#include "ui/style/VeskDialog.h"
#include "ui/style/VeskMenu.h"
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
    // The fixed seed gives the same noise in each run, so the analysis works on the same sound.
    juce::Random random (7);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        // exp (-6.9) is about 0.001, or -60 dB, reached at sample 0.4 * 48000 = 19200. The buffer
        // of 24000 samples therefore holds the whole 0.4 s decay and a little more.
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
    // Any other extension, .mp3 included, has no writer here and is reported as a failure before
    // the disk is touched.
    if (format == nullptr)
        return false;
    // An output stream on an existing file starts at its end, so an old file would be added to
    // instead of replaced.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        return false;
    // The quality index picks the compression of the Ogg file. The other formats are written at 16
    // bits with index 0.
    const int quality = ext == ".ogg" ? 4 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), 48000.0, 2, ext == ".ogg" ? 32 : 16, {}, quality));
    // Without a writer the stream still belongs to the unique_ptr, which frees it on return.
    // Releasing it before this test would leak it.
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    const auto audio = decayingBurst();
    // Leaving the function destroys the writer, which completes the file, so callers may read it
    // as soon as this returns.
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Gives each test its own processor, stage and temporary directory. The stage is not in a window
// here; tests that need one add it themselves.
struct StageFixture : ::testing::Test
{
    // The random part of the name keeps test processes that run at the same time out of each
    // other's files.
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("vesk-stage-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    std::unique_ptr<VeskAudioProcessor> processor = std::make_unique<VeskAudioProcessor>();
    std::unique_ptr<LoadScreen> stage;

    void SetUp() override
    {
        dir.createDirectory();
        // Set before the library is first used, so that presets saved by a test land in its own
        // directory and go away with it.
        processor->libraryRoot = dir.getChildFile ("library");
        stage = std::make_unique<LoadScreen> (*processor);
        stage->setBounds (0, 0, 868, 312);
    }
    void TearDown() override
    {
        // The stage was built on a reference to the processor, so it goes first. The directory
        // goes last, when neither is left to use its files.
        stage.reset();
        processor.reset();
        dir.deleteRecursively();
    }

    juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }

    // Learning finishes some time after it is requested, so this polls until the code is reached
    // or the limit of 60000 runs out. Callers assert the result, which ends a test whose status
    // never arrives.
    bool waitForStatus (int code)
    {
        return uievents::pumpUntil ([&] { return processor->statusCode.load() == code; }, 60000);
    }
};
} // namespace

TEST_F (StageFixture, DropLearnsTheFirstPlayableFile)
{
    // A real file on disk with real content: it has to be passed over for its format, not because
    // it is missing.
    ASSERT_TRUE (dir.getChildFile ("notes.txt").replaceWithText ("not audio"));
    // Each format this build reads, behind a file it does not and ahead of one it does.
    for (const char* name : { "room.wav", "cellar.flac", "stairs.ogg", "tank.aiff" })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (writeSound (dir.getChildFile (name)));
        // The text file comes first and must be skipped. room.wav is written in the first round
        // and stays on disk, so in later rounds it is a playable file that must lose to the one
        // before it.
        const juce::StringArray dropped { path ("notes.txt"), path (name), path ("room.wav") };
        ASSERT_TRUE (stage->isInterestedInFileDrag (dropped));
        stage->fileDragEnter (dropped, 10, 10);
        EXPECT_TRUE (stage->isDragOver());
        stage->filesDropped (dropped, 10, 10);
        EXPECT_FALSE (stage->isDragOver());
        // Read before any message is pumped: the drop itself has to set the status, without
        // waiting for the analysis.
        EXPECT_EQ (processor->getStatusText(), "Analyzing " + juce::String (name) + "...");
        EXPECT_EQ (processor->statusCode.load(), (int) statusAnalysing);
        ASSERT_TRUE (waitForStatus (statusReady)) << processor->getStatusText();
        // Once learned, the space goes by the file's name without extension: "cellar.flac" becomes
        // "cellar".
        EXPECT_EQ (processor->getStatusText(), juce::File (path (name)).getFileNameWithoutExtension());
    }
}

TEST_F (StageFixture, DropWithoutPlayableFileIsAnsweredAsUnreadable)
{
    // None of these four files is created. The first one matters below, because the answer names
    // it.
    const juce::StringArray dropped { path ("a.txt"), path ("b.mid"), path ("noextension"), path ("song.wma") };
    // Taken (the desktop takes it anyway), but without the invitation to drop.
    EXPECT_TRUE (stage->isInterestedInFileDrag (dropped));
    EXPECT_FALSE (stage->isInterestedInFileDrag ({}));
    stage->fileDragEnter (dropped, 10, 10);
    EXPECT_FALSE (stage->isDragOver());
    // Taken before the drop, so that a learning run which starts and ends in the same state would
    // still show in the counter.
    const int counter = processor->statusCounter.load(), code = processor->statusCode.load();
    const auto text = processor->getStatusText();
    stage->filesDropped (dropped, 10, 10);
    EXPECT_FALSE (stage->isDragOver());
    // Nothing is learned and the processor's state stays as it was ...
    EXPECT_EQ (processor->statusCounter.load(), counter);
    EXPECT_EQ (processor->statusCode.load(), code);
    EXPECT_EQ (processor->getStatusText(), text);
    // ... but the stage answers as it answers a file that cannot be read.
    const auto line = stage->getStatusLine();
    EXPECT_EQ (line.text, "Couldn't read a.txt");
    EXPECT_EQ (line.colour, vesk::ui::colours::lightRed);

    // The next change of the learning status replaces the answer.
    processor->clearAnalysis();
    EXPECT_NE (stage->getStatusLine().text, "Couldn't read a.txt");

    // One playable name among the dropped files is enough for the invitation.
    stage->fileDragEnter ({ path ("a.txt"), path ("room.wav") }, 10, 10);
    EXPECT_TRUE (stage->isDragOver());
    // The exit passes a different list from the enter before it; the drag ends all the same.
    stage->fileDragExit (dropped);
    EXPECT_FALSE (stage->isDragOver());
}

TEST_F (StageFixture, OnlyFormatsThisBuildReadsArePlayable)
{
    // The last extension of the file name decides, in either case of letters. The dot in
    // "/a.wav/b" belongs to a directory, "b.wav.txt" counts as .txt, and a bare trailing dot is no
    // extension.
    const std::pair<const char*, bool> cases[] = {
        { "/a/b.wav", true },   { "/a/b.WAV", true },      { "/a/b.aif", true },   { "/a/b.aiff", true },
        { "/a/b.flac", true },  { "/a/b.ogg", true },      { "/a/b.mp3", true },   { "/a/b.Mp3", true },
        { "/a/b.wma", false },  { "/a/b.m4a", false },     { "/a/b.txt", false },  { "/a/b", false },
        { "/a.wav/b", false },  { "/a/b.wav.txt", false }, { "/a/b.", false },     { "", false },
    };
    for (const auto& [name, playable] : cases)
    {
        EXPECT_EQ (stage->isPlayable (name), playable) << name;
        stage->fileDragEnter ({ name }, 10, 10); // only what can be learned is invited
        EXPECT_EQ (stage->isDragOver(), playable) << name;
        // Ends the drag, so that the next name starts from a stage that is not being dragged over.
        stage->fileDragExit ({ name });
    }

    // The chooser offers exactly what the format manager reads.
    juce::StringArray patterns;
    // The patterns come as one string separated by semicolons. Splitting it makes the test compare
    // whole patterns, so that "*.aif" cannot pass for "*.aiff".
    patterns.addTokens (stage->getChooserPatterns(), ";", {});
    for (const char* p : { "*.wav", "*.aiff", "*.flac", "*.ogg", "*.mp3" })
        EXPECT_TRUE (patterns.contains (p)) << p;
    EXPECT_FALSE (patterns.contains ("*.wma"));
}

TEST_F (StageFixture, ChooserResultLearnsOnlyAnExistingFile)
{
    ASSERT_TRUE (writeSound (dir.getChildFile ("picked.wav")));
    // A directory with a playable name: it exists and its extension fits, yet it must not be
    // learned.
    dir.getChildFile ("folder.wav").createDirectory();
    struct Case { const char* what; juce::Array<juce::File> results; bool learns; };
    // The last case has an existing file followed by a missing one, so the missing one must not
    // spoil the choice.
    const Case cases[] = {
        { "cancelled", {}, false },
        { "folder", { dir.getChildFile ("folder.wav") }, false },
        { "missing file", { dir.getChildFile ("gone.wav") }, false },
        { "existing file", { dir.getChildFile ("picked.wav"), dir.getChildFile ("gone.wav") }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Read again in each round, since the counter keeps growing on the one processor.
        const int counter = processor->statusCounter.load();
        stage->handleChosenFiles (c.results);
        EXPECT_EQ (processor->statusCounter.load() != counter, c.learns);
        if (c.learns)
        {
            EXPECT_EQ (processor->getStatusText(), "Analyzing picked.wav...");
            // Waits for the analysis to end, so that it is not still reading the file when the
            // fixture deletes the directory.
            ASSERT_TRUE (waitForStatus (statusReady));
        }
    }
}

TEST_F (StageFixture, EditorWindowPassesADropToTheStage)
{
    ASSERT_TRUE (writeSound (dir.getChildFile ("window.flac")));
    // At scale 1 the positions in the window are the editor's own units, which the drop position
    // below relies on.
    processor->editorScale = 1.0f;
    VeskAudioProcessorEditor editor (*processor);
    // Declared after the editor and so destroyed before it: the window lets go of its child while
    // the child still exists.
    Window window ({ 50, 50, 892, 772 });
    window.addAndMakeVisible (editor);
    editor.setTopLeftPosition (0, 0);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    // Over the space view in the stage's middle: the stage still takes the drop.
    juce::ComponentPeer::DragInfo info { { path ("notes.txt"), path ("window.flac") }, {}, { 446, 200 } };
    EXPECT_TRUE (peer->handleDragMove (info));
    EXPECT_TRUE (editor.getLoadScreen().isDragOver());
    // Read before the drop, because the drop takes effect only when its message runs. The first
    // wait below ends when learning starts, the second when the file's name has become the space's
    // name.
    const int counter = processor->statusCounter.load();
    EXPECT_TRUE (peer->handleDragDrop (info)); // delivered later, by a posted message
    ASSERT_TRUE (uievents::pumpUntil ([&] { return processor->statusCounter.load() != counter; }));
    EXPECT_FALSE (editor.getLoadScreen().isDragOver());
    ASSERT_TRUE (uievents::pumpUntil ([&] { return processor->getStatusText() == "window"; }, 60000));
    EXPECT_EQ (processor->statusCode.load(), (int) statusReady);
}

namespace
{
/** A stage in a window on the desktop, over a library of its own, with the clock in the test's hand. */
struct RingFixture : StageFixture
{
    Window window { { 60, 60, 900, 340 } };
    double clock = 1000.0;
    std::vector<juce::String> factoryOrder; // built-in learned spaces in the library's name order

    void SetUp() override
    {
        StageFixture::SetUp();
        // The real timer would add ticks of its own between the steps of a test and make angles
        // and tick counts unpredictable.
        stage->stopTimer(); // ticks are driven by hand
        // The stage reads its time through this function, so it advances by exactly what tick()
        // adds. It captures the fixture, which outlives the stage.
        stage->clockMs = [this] { return clock; };
        stage->setTopLeftPosition (10, 10);
        window.addAndMakeVisible (*stage);
        auto& library = processor->getSpaceLibrary();
        // The query returns indices into entries, not entries. With an empty query the built-in
        // spaces come out in the order the ring is expected to use.
        for (int i : library.query ({}))
            if (library.entries[(size_t) i].isFactory)
                factoryOrder.push_back (library.entries[(size_t) i].key);
    }
    void TearDown() override
    {
        // Tests install callbacks that point at their locals; later paints must not call them.
        stage->isNumbersViewOpen = nullptr;
        stage->onLoadSpace = nullptr;
        stage->onOpenBrowser = nullptr;
        while (auto* root = VeskMenu::getOpenRoot())
            root->dismiss();
        // Lets work that is still posted run while the stage exists; the base class destroys it
        // next.
        uievents::pump (30);
        StageFixture::TearDown();
    }

    /** Saves the current learned space as a user preset of that name; returns its key. */
    juce::String saveSpace (const juce::String& name)
    {
        vesk::presets::PresetMeta meta;
        meta.name = name;
        juce::String key, error;
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and so
        // cannot be used in a function that returns one. The key is filled in by saveNew.
        EXPECT_TRUE (processor->getSpaceLibrary().saveNew (processor->makeSpacePresetTree (meta), "User", true, key, error)) << error;
        return key;
    }

    // Reduces the ring to its order of keys, which can be compared with an expected list in one
    // step.
    std::vector<juce::String> cardKeys() const
    {
        std::vector<juce::String> keys;
        for (const auto& c : stage->getCards())
            keys.push_back (c.key);
        return keys;
    }

    // Builds a card without the library, so its key need not name an entry. With the default
    // bounds it relies on a later layout to place it.
    static LoadScreen::Card card (const juce::String& key, juce::Rectangle<float> bounds = {}, float depth = 0.0f)
    {
        LoadScreen::Card c;
        c.key = key;
        // "User/A" is named "A". An empty key and "/" both give an empty name, which the test of
        // damaged spaces uses.
        c.name = key.fromLastOccurrenceOf ("/", false, false);
        c.decayTag = "Medium";
        c.toneTag = "Neutral";
        c.bounds = bounds;
        c.depth = depth;
        return c;
    }

    // One step of time and one callback. The clock moves first, so the callback sees the new time.
    void tick (double ms)
    {
        clock += ms;
        stage->timerCallback();
    }
};
} // namespace

TEST_F (RingFixture, CardsFollowSlotsCurrentFavouritesUserThenFactory)
{
    // The cases below reach up to F (5), which would read past the end of a shorter list.
    ASSERT_GE (factoryOrder.size(), 6u);
    const auto F = [this] (size_t i) { return factoryOrder[i]; };
    const auto attic = saveSpace ("Attic"), basement = saveSpace ("Basement"), cave = saveSpace ("Cave"), dome = saveSpace ("Dome");
    auto& library = processor->getSpaceLibrary();
    library.setFavourite (cave, true);
    library.setFavourite (F (2), true);

    struct Case
    {
        const char* what;
        std::vector<juce::String> slots; // six
        juce::String current;
        std::vector<juce::String> expected;
    };
    // Traced for the first case: the slots give dome and F (3), since empty slots and the missing
    // key are skipped. The current space adds cave, the favourites add F (2) because cave is
    // already in, and attic and basement fill the six places. In the third case F (2) precedes
    // cave although cave was marked first, so the order of marking does not count.
    const Case cases[] = {
        { "slots, current, favourites, user, factory; no key twice",
          { "", dome, "User/Missing", "", F (3), "" }, cave,
          { dome, F (3), cave, F (2), attic, basement } },
        { "six slots win over the current space",
          { F (0), attic, F (1), basement, F (5), dome }, cave,
          { F (0), attic, F (1), basement, F (5), dome } },
        { "no slots, no current: favourites first, then user, then factory",
          { "", "", "", "", "", "" }, {},
          { F (2), cave, attic, basement, dome, F (0) } },
        { "a current space that is no entry adds nothing",
          { attic, "", "", "", "", "" }, "User/Gone",
          { attic, F (2), cave, basement, dome, F (0) } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // All six slots are written in each round, so none is left over from the case before.
        for (int i = 0; i < 6; ++i)
            library.setQuickSlot (i, c.slots[(size_t) i]);
        processor->veskKey = c.current;
        stage->rebuildCards();
        EXPECT_EQ (cardKeys(), c.expected);
    }

    // A card carries the entry's name and tags.
    const auto& first = stage->getCards().front();
    // The last case put attic in the first slot, so the front of the list is that card.
    const auto* entry = library.findEntry (attic);
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (first.name, "Attic");
    EXPECT_EQ (first.decayTag, entry->facts.decayTag);
    EXPECT_EQ (first.toneTag, entry->facts.toneTag);
    EXPECT_TRUE (first.decayTag.isNotEmpty());
}

TEST_F (RingFixture, RingPlacesCardsByAngleAndHeight)
{
    const float twoPi = juce::MathConstants<float>::twoPi;
    // The spin of three full turns must place the card like spin 0, with no drift from the larger
    // angle. The heights lie on both sides of 400, where the size factor stops growing.
    struct Case { int cards; float spin; int height; };
    const Case cases[] = { { 1, 0.0f, 312 }, { 1, 1.1f, 312 }, { 1, twoPi * 3.0f, 500 }, { 6, 0.0f, 312 }, { 6, 0.4f, 300 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.cards) + " cards, spin " + juce::String (c.spin) + ", height " + juce::String (c.height));
        stage->setSize (868, c.height);
        std::vector<LoadScreen::Card> list;
        for (int i = 0; i < c.cards; ++i)
            list.push_back (card ("User/" + juce::String (i)));
        stage->setCards (list);
        stage->setSpin (c.spin);
        stage->layoutCards (0.0);
        // The expected factor is worked out here apart from the stage: 312 / 400 = 0.78 is raised
        // to 0.8, and 500 / 400 is cut to 1.
        const float W = 868.0f, H = (float) c.height, s = juce::jlimit (0.8f, 1.0f, H / 400.0f);
        for (int i = 0; i < c.cards; ++i)
        {
            const auto& placed = stage->getCards()[(size_t) i];
            const float angle = c.spin + (float) i * twoPi / (float) c.cards; // 60 degrees apart for six
            EXPECT_NEAR (placed.depth, std::cos (angle), 1e-4f) << i;
            // The front card sits at the middle, x 434. A card a quarter turn on lies 0.34 * 868 =
            // 295 to the side, at about 729.
            EXPECT_NEAR (placed.bounds.getCentreX(), W / 2.0f + 0.34f * W * std::sin (angle), 1e-2f) << i;
            // k runs from 1 at the front to 0.62 at the back. At height 312 the front card is 132
            // * 0.8 = 105.6 wide and one right at the back about 65.5.
            const float k = (0.5f * std::cos (angle) + 0.5f) * 0.38f + 0.62f;
            EXPECT_NEAR (placed.bounds.getWidth(), 132.0f * k * s, 1e-3f) << i;
            EXPECT_NEAR (placed.bounds.getHeight(), 84.0f * k * s, 1e-3f) << i;
        }
    }
    const std::pair<float, float> factors[] = { { 500.0f, 1.0f }, { 400.0f, 1.0f }, { 360.0f, 0.9f }, { 300.0f, 0.8f }, { 100.0f, 0.8f } };
    for (auto [h, s] : factors)
        EXPECT_FLOAT_EQ (LoadScreen::sizeFactorForHeight (h), s) << h;
}

TEST_F (RingFixture, HoverAndDragStopTheRing)
{
    // Pi / 30 radians per second is 6 degrees per second, one full turn in a minute.
    const float perSecond = juce::MathConstants<float>::pi / 30.0f;
    uievents::move (window, { 5.0f, 5.0f }); // outside the stage
    tick (0.0); // the first tick only starts the clock (and fills the ring from the library)
    EXPECT_EQ (stage->getSpin(), 0.0f);
    // Has to follow the first tick, which would otherwise replace these cards with the library's.
    stage->setCards ({ card ("User/A"), card ("User/B"), card ("User/C") });
    stage->layoutCards (clock * 0.001);

    tick (100.0);
    // 0.1 s of movement. The factors below add up the time in which the ring was free to move, not
    // the time that has passed.
    EXPECT_NEAR (stage->getSpin(), 0.1f * perSecond, 1e-6f);
    tick (5000.0); // a stalled message thread moves the ring by at most 0.2 s
    EXPECT_NEAR (stage->getSpin(), 0.3f * perSecond, 1e-6f);

    const auto front = stage->getCards().front();
    // The pointer goes to the centre of a card that has been laid out; before the layout its
    // bounds would be empty.
    uievents::move (*stage, front.bounds.getCentre());
    EXPECT_EQ (stage->getHoverKey(), front.key);
    tick (150.0);
    EXPECT_NEAR (stage->getSpin(), 0.3f * perSecond, 1e-6f);

    uievents::move (window, { 5.0f, 5.0f });
    EXPECT_TRUE (stage->getHoverKey().isEmpty());
    tick (100.0);
    // 0.3 s before the hover plus 0.1 s now. The 150 ms spent under the pointer are dropped, not
    // made up for.
    EXPECT_NEAR (stage->getSpin(), 0.4f * perSecond, 1e-6f); // on from the same angle

    // A drag of files holds the ring as the pointer does, and after the exit it goes on without a
    // jump.
    stage->fileDragEnter ({ "/x.wav" }, 1, 1);
    tick (100.0);
    EXPECT_NEAR (stage->getSpin(), 0.4f * perSecond, 1e-6f);
    stage->fileDragExit ({ "/x.wav" });
    tick (100.0);
    EXPECT_NEAR (stage->getSpin(), 0.5f * perSecond, 1e-6f);
}

TEST_F (RingFixture, TheRingMovesOnEverySecondTick)
{
    uievents::move (window, { 5.0f, 5.0f });
    tick (0.0);
    stage->setCards ({ card ("User/A"), card ("User/B"), card ("User/C") });
    ASSERT_EQ (stage->getTickCount() % 2, 0); // the ticks that move the ring
    tick (33.0);
    const auto drawn = stage->getCards().front().bounds;
    // The count was even before the tick above, so these four ticks are even, odd, even, odd: the
    // cards move in rounds 0 and 2 and stay put in rounds 1 and 3.
    for (int i = 0; i < 4; ++i)
    {
        const auto before = stage->getCards().front().bounds;
        tick (33.0);
        // ... and between them the cards stay where they were drawn, though the angle goes on.
        EXPECT_EQ (stage->getCards().front().bounds != before, stage->getTickCount() % 2 == 0) << i;
    }
    EXPECT_NE (stage->getCards().front().bounds, drawn);
    // Five ticks of 33 ms make 0.165 s. The angle counts them all, including those that left the
    // cards in place.
    EXPECT_NEAR (stage->getSpin(), 0.165f * juce::MathConstants<float>::pi / 30.0f, 1e-6f);
}

// Hover goes by the order in the list and the click by depth, so the same point may name two
// different cards.
TEST_F (RingFixture, ClickLoadsTheFrontMostCardUnderThePointer)
{
    juce::StringArray loaded;
    stage->onLoadSpace = [&loaded] (const juce::String& key) { loaded.add (key); };
    // B lies last in the list but behind A where they overlap: hover takes B, a click takes A.
    stage->setCards ({ card ("User/A", { 100, 100, 120, 80 }, 0.9f), card ("User/B", { 160, 120, 120, 80 }, -0.2f),
                       card ("User/C", { 500, 100, 120, 80 }, -0.8f) });
    // A covers x 100 to 220 and y 100 to 180, B covers x 160 to 280 and y 120 to 200. (180, 150)
    // lies in both, where A wins the click with depth 0.9 against -0.2. (260, 190) lies in B
    // alone, and (400, 250) hits nothing. No tick runs here, so the given places stay.
    struct Case { juce::Point<float> at; const char* hover; const char* load; };
    const Case cases[] = { { { 180, 150 }, "User/B", "User/A" }, { { 260, 190 }, "User/B", "User/B" },
                           { { 510, 110 }, "User/C", "User/C" }, { { 400, 250 }, "", nullptr } };
    for (const auto& c : cases)
    {
        loaded.clear();
        uievents::click (*stage, c.at);
        EXPECT_EQ (stage->getHoverKey(), c.hover) << c.at.toString();
        EXPECT_EQ (loaded, c.load != nullptr ? juce::StringArray { c.load } : juce::StringArray()) << c.at.toString();
        uievents::advance (1000);
    }
}

TEST_F (RingFixture, RightClickMenuGreysClearWithoutASpace)
{
    int browserOpened = 0;
    stage->onOpenBrowser = [&browserOpened] { ++browserOpened; };
    // The order matters: the processor starts with a valid space, and the first round clears it
    // through the menu.
    for (bool valid : { true, false })
    {
        SCOPED_TRACE (valid ? "valid space" : "no space");
        if (! valid)
            processor->clearAnalysis();
        ASSERT_EQ (processor->copyAnalysis().valid, valid);
        uievents::click (*stage, { 40.0f, 150.0f }, true);
        auto* menu = VeskMenu::getOpenRoot();
        ASSERT_NE (menu, nullptr);
        std::vector<std::pair<juce::String, bool>> items;
        int clearRow = -1, libraryRow = -1;
        // Row indices count all rows, including those skipped below, because triggerRow takes an
        // index into the same list.
        for (int i = 0; i < (int) menu->getRows().size(); ++i)
        {
            const auto& row = menu->getRows()[(size_t) i];
            if (row.kind != 0)
                continue;
            items.emplace_back (row.text, row.enabled);
            clearRow = row.text == "clear the vesk" ? i : clearRow;
            libraryRow = row.text == "vesks library" ? i : libraryRow;
        }
        const std::vector<std::pair<juce::String, bool>> expected {
            { "vesks library", true }, { "build a vesk from a sound file...", true }, { "clear the vesk", valid } };
        EXPECT_EQ (items, expected);
        menu->triggerRow (valid ? clearRow : libraryRow);
        // The menu has to be gone before the next round asks for the open one, or it would be
        // given this round's.
        uievents::pumpUntil ([] { return VeskMenu::getOpenRoot() == nullptr; });
        uievents::pump (30);
        uievents::advance (1000);
    }
    EXPECT_FALSE (processor->copyAnalysis().valid); // the first round's clear ran
    // The library row is triggered in the second round alone; the first round must not open it as
    // a side effect.
    EXPECT_EQ (browserOpened, 1);
}

TEST_F (RingFixture, StatusLineFollowsTheLearningState)
{
    // The middle dot is two bytes in UTF-8. The wrapper tells the String how to read them, as a
    // plain literal is taken to be ASCII.
    const juce::String dot (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
    const auto attic = saveSpace ("Attic");
    const auto* entry = processor->getSpaceLibrary().findEntry (attic);
    ASSERT_NE (entry, nullptr);
    vesk::VeskAnalysis kitchen;
    kitchen.valid = true;
    kitchen.sourceName = "kitchen";
    // 2.34 has to be rounded to one decimal place in the line: "2.3 s".
    kitchen.medianT60 = 2.34f;
    auto organ = kitchen; // held notes to the end: no free fall, the decays a stand-in
    organ.sourceName = "organ";
    organ.steady = true;
    organ.medianT60 = 0.4f;
    auto speech = kitchen; // a take over noise: the median is read from the measured bands only
    speech.sourceName = "speech";
    speech.bandT60s.assign (16, 0.4f);
    speech.bandConfident.assign (16, 1);
    // Leaves bands 0 to 10 marked as measured, which gives the "11 of 16" in the expected line.
    std::fill (speech.bandConfident.begin() + 11, speech.bandConfident.end(), 0);
    // The extension passes the check by name, so the failure comes from reading the content.
    ASSERT_TRUE (dir.getChildFile ("notes.wav").replaceWithText ("not audio"));

    struct Case
    {
        const char* what;
        std::function<void()> setUp;
        juce::String text;
        float fontSize;
        juce::uint32 colour;
    };
    // The cases share one processor and run in this order, each on what the last one left. The
    // recording case at 48 kHz comes last because the host rate it sets would change the case
    // before it.
    const Case cases[] = {
        { "idle", [&] { processor->clearAnalysis(); }, "drop any audio here, or record one, to make a vesk", 12.0f, 0xccf5f3ef },
        { "analysing", [&] { processor->statusCode.store (statusAnalysing); }, "listening...", 12.0f, 0xfff5f3ef },
        { "ready with a library space", [&] { processor->setAnalysis (kitchen); processor->veskKey = attic; },
          "Attic" + dot + entry->facts.decayTag + dot + entry->facts.toneTag, 12.5f, 0xebf5f3ef },
        { "ready with a learned space", [&] { processor->setAnalysis (kitchen); processor->veskKey.clear(); },
          "kitchen" + dot + "2.3 s", 12.5f, 0xebf5f3ef },
        { "ready with some bands not measured", [&] { processor->setAnalysis (speech); processor->veskKey.clear(); },
          "speech" + dot + "2.3 s" + dot + "11 of 16 bands measured", 12.5f, 0xebf5f3ef },
        { "ready with a space from a held sound", [&] { processor->setAnalysis (organ); processor->veskKey.clear(); },
          "organ" + dot + "no decay measured", 12.5f, 0xebf5f3ef },
        { "ready with a key that names nothing", [&] { processor->setAnalysis (kitchen); processor->veskKey = "User/Gone"; },
          "kitchen" + dot + "2.3 s", 12.5f, 0xebf5f3ef },
        { "ready without a valid space", [&] { processor->clearAnalysis(); processor->statusCode.store (statusReady); },
          "", 12.5f, 0xebf5f3ef },
        { "failed", [&] {
              processor->requestFileAnalysis (path ("notes.wav"));
              ASSERT_TRUE (waitForStatus (statusError));
          }, "Couldn't read notes.wav", 12.0f, 0xffe24a4a },
        { "recording before the first prepare", [&] {
              // There are samples but no host rate yet, so no time can be worked out: the line
              // must say 0.0 s. With the rate set, the next case shows 72000 / 48000 = 1.5 s.
              processor->recordedSamples.store (72000);
              processor->statusCode.store (statusRecording);
          }, "recording  0.0 s  -  press record again to stop", 12.0f, 0xffe24a4a },
        { "recording at 48 kHz", [&] {
              processor->hostSampleRate.store (48000.0);
              processor->recordedSamples.store (72000);
              processor->statusCode.store (statusRecording);
          }, "recording  1.5 s  -  press record again to stop", 12.0f, 0xffe24a4a },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.setUp();
        const auto line = stage->getStatusLine();
        EXPECT_EQ (line.text, c.text);
        EXPECT_FLOAT_EQ (line.fontSize, c.fontSize);
        // Compared with its alpha: the idle and ready lines share the same red, green and blue and
        // differ in opacity.
        EXPECT_EQ (line.colour.getARGB(), c.colour);
    }

    // The record level: decibels from -60 to 0 across the 220-pixel track.
    const std::pair<float, float> levels[] = { { 0.0f, 0.0f },   { -0.5f, 0.0f },         { 0.001f, 0.0f }, { 0.0001f, 0.0f },
                                               { 1.0f, 220.0f }, { 4.0f, 220.0f },        { 0.1f, 146.667f },
                                               { 0.031623f, 110.0f }, { std::nanf (""), 0.0f } };
    // Worked for 0.1: that is -20 dB, 40 of the 60 dB up from the bottom, so 220 * 40 / 60 =
    // 146.667. A level of 0.031623 is -30 dB and fills half. Levels above 1 stop at the full
    // track, while zero, negative and NaN levels give no bar.
    for (auto [level, width] : levels)
        EXPECT_NEAR (LoadScreen::levelBarWidth (level), width, 0.01f) << level;
}

TEST_F (RingFixture, KeptStatusLayoutFollowsTheLineTheStageSizeAndTheScale)
{
    // The stage keeps the status line's layout between paints: each paint must show what a stage
    // painting the same state for the first time shows.
    auto statusBand = [] (LoadScreen& s, float scale)
    {
        // Without cards the picture does not depend on the ring's angle, which may differ between
        // the two stages.
        s.setCards ({});
        const auto image = uiprobe::paint (s.getWidth(), s.getHeight(), [&s] (juce::Graphics& g) { s.paint (g); }, scale);
        // The line lies in the lowest 48 units of the stage. The band is cut in pixels, so its
        // height follows the scale: 29 pixels at 0.6.
        return image.getClippedImage (image.getBounds().withTop (image.getHeight() - juce::roundToInt (48.0f * scale)));
    };

    struct Step
    {
        const char* what;
        std::function<void()> change;
        float scale;
    };
    // Each step changes one thing and keeps the earlier changes: the last one still shows the
    // recording line at width 400 and alters the scale alone.
    const Step steps[] = {
        { "listening", [&] { processor->statusCode.store (statusAnalysing); }, 1.0f },
        { "recording", [&] { processor->statusCode.store (statusRecording); }, 1.0f },
        { "narrower", [&] { stage->setSize (400, 312); }, 1.0f },
        { "zoomed out", [] {}, 0.6f },
    };
    statusBand (*stage, 1.0f); // laid out once for the idle line
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.change();
        // A new stage has no layout to reuse, so its first paint is the reference.
        LoadScreen fresh (*processor);
        fresh.stopTimer();
        // It gets the same parent and bounds as the kept stage, so that what lies around the
        // corners is the same in both pictures.
        window.addAndMakeVisible (fresh);
        fresh.setBounds (stage->getBounds());
        const auto expected = statusBand (fresh, step.scale);
        window.removeChildComponent (&fresh);
        EXPECT_TRUE (uiprobe::samePixels (statusBand (*stage, step.scale), expected));
    }
}

TEST_F (RingFixture, DamagedSpacePaintsWithoutReadingPastItsLists)
{
    vesk::VeskAnalysis damaged;
    damaged.valid = true;
    damaged.sourceName = "broken";
    // The lists disagree in length: three band centres, one decay, no confidence marks, and tone
    // values without frequencies. Code that takes its count from one list and indexes another
    // would read past the end.
    damaged.bandCentersHz = { 100.0f, 200.0f, 400.0f };
    damaged.bandT60s = { 1.0f };
    damaged.bandConfident.clear();
    damaged.toneFreqsHz.clear();
    damaged.toneCurveDb = { 1.0f, 2.0f };
    damaged.peaks.clear();
    damaged.medianT60 = std::numeric_limits<float>::quiet_NaN();
    processor->setAnalysis (damaged);
    // Cards with missing texts and tags, one of them the current space.
    processor->veskKey = "User/Current";
    stage->setCards ({ card (""), card ("User/x"), card ("/"), card ("User/Current") });
    stage->isNumbersViewOpen = [] { return false; };

    // A height of 40 leaves less than the 48 units of the status band, and 0 leaves nothing, so
    // sizes worked out from the height may reach zero or less.
    for (float h : { 312.0f, 40.0f, 0.0f })
    {
        SCOPED_TRACE (h);
        stage->setSize (868, (int) h);
        // Paints the stage together with what it draws over its children, so the cards are covered
        // on whichever side of the space view they fall.
        const auto image = uiprobe::paint (868, 312, [&] (juce::Graphics& g) { stage->paintEntireComponent (g, true); });
        EXPECT_TRUE (image.isValid());
    }
    EXPECT_EQ (stage->getStatusLine().text, "broken"); // a decay that is no number is left out
}

TEST_F (RingFixture, FrontCardsGoUnderTheSpaceViewOnlyWhileItsNumbersShow)
{
    stage->setCards ({ card ("User/Front") });
    stage->setSpin (0.0f); // one card at angle 0 is at the front
    bool numbersOpen = false;
    stage->isNumbersViewOpen = [&numbersOpen] { return numbersOpen; };
    stage->layoutCards (clock * 0.001);
    // Ten units in from each edge, so the test looks at the body of the card and not at its soft
    // border.
    const auto box = stage->getCards().front().bounds.reduced (10.0f).toNearestInt();

    // The same stage without its card serves as the background to compare with. The card is put
    // back afterwards, because the paints below need it.
    const auto bare = uiprobe::paint (868, 312, [&] (juce::Graphics& g) {
        stage->setCards ({});
        stage->paint (g);
        stage->setCards ({ card ("User/Front") });
    });
    auto inkInBox = [&] (const juce::Image& a)
    {
        int n = 0;
        // Differences up to 30 are ignored, so small changes in the background do not count as a
        // card.
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                n += uiprobe::distance (a.getPixelAt (x, y), bare.getPixelAt (x, y)) > 30 ? 1 : 0;
        return n;
    };
    for (bool open : { false, true })
    {
        SCOPED_TRACE (open ? "numbers open" : "numbers closed");
        numbersOpen = open;
        const auto under = uiprobe::paint (868, 312, [&] (juce::Graphics& g) { stage->paint (g); });
        const auto overChildren = uiprobe::paint (868, 312, [&] (juce::Graphics& g) { stage->paintOverChildren (g); });
        EXPECT_EQ (inkInBox (under) > 0, open);
        // This layer is painted onto a transparent image, so whatever it inks inside the box
        // belongs to the card. The two checks together demand that the card shows in exactly one
        // of the layers.
        EXPECT_EQ (uiprobe::inkBounds (overChildren, juce::Colours::transparentBlack).intersects (box), ! open);
    }
}

TEST_F (StageFixture, TimerRepaintsOnlyWhileShowing)
{
    Window window { { 60, 60, 900, 340 } };
    struct Case { const char* what; std::function<void()> setUp; bool repaints; };
    // Each case builds on the one before. In the fourth the stage itself is visible again but its
    // window is not, so the state of the stage alone is not enough to decide.
    const Case cases[] = {
        { "not on screen", [] {}, false },
        { "in a window", [&] { window.addAndMakeVisible (*stage); }, true },
        { "hidden", [&] { stage->setVisible (false); }, false },
        { "window minimised", [&] { stage->setVisible (true); window.setVisible (false); }, false },
        { "shown again", [&] { window.setVisible (true); }, true },
    };
    stage->stopTimer();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.setUp();
        const int before = stage->getTimerRepaints();
        // Three ticks contain at least one even tick, on which the ring moves, whatever the count
        // was before.
        for (int i = 0; i < 3; ++i)
            stage->timerCallback();
        EXPECT_EQ (stage->getTimerRepaints() > before, c.repaints);
        // The std::string makes this compare the text; two char pointers would be compared by
        // address.
        if (c.what == std::string ("not on screen"))
        {
            EXPECT_FALSE (processor->librariesBuilt()); // nothing read while nobody can see it
        }
        if (c.repaints)
        {
            // The cards arrive with the first ticks on screen, which is when the library is read.
            EXPECT_FALSE (stage->getCards().empty());
        }
    }
}

TEST_F (StageFixture, WindowLoadsALibrarySpaceByKey)
{
    VeskAudioProcessorEditor editor (*processor);
    Window window ({ 50, 50, 892, 772 });
    window.addAndMakeVisible (editor);
    auto& library = processor->getSpaceLibrary();
    juce::String good, bad, error;
    vesk::presets::PresetMeta meta;
    meta.name = "Good Room";
    ASSERT_TRUE (library.saveNew (processor->makeSpacePresetTree (meta), "User", true, good, error));
    meta.name = "Bad Room";
    ASSERT_TRUE (library.saveNew (processor->makeSpacePresetTree (meta), "User", true, bad, error));
    // Damaged after saving, so the library still lists the entry and the failure appears when the
    // space is loaded.
    ASSERT_TRUE (library.findEntry (bad)->file.replaceWithText ("<VESK broken"));
    auto* intensity = processor->parameters.getParameter ("intensity");
    // Dialogs are looked up among the direct children of the editor's content. Null means that
    // none is open.
    auto findDialog = [&]() -> VeskDialog* {
        for (auto* c : editor.getContent().getChildren())
            if (auto* d = dynamic_cast<VeskDialog*> (c))
                return d;
        return nullptr;
    };

    struct Case { const char* what; juce::String key; juce::String before; bool resetsIntensity; juce::String after; bool dialog; };
    // "before" is the key the processor holds when the load is asked for. Loading the key it
    // already has keeps the intensity, and a load that fails keeps both key and intensity. An
    // unknown key is passed over silently, an unreadable file is reported in a dialog.
    const Case cases[] = {
        { "another space", good, "User/Other", true, good, false },
        { "the current space again", good, good, false, good, false },
        { "no such entry", "User/Nothing", good, false, good, false },
        { "an unreadable file", bad, good, false, good, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor->veskKey = c.before;
        // Moved away from the default, so that a reset can be seen. Hosts work with values from 0
        // to 1, hence the conversion of 3.0.
        intensity->setValueNotifyingHost (intensity->convertTo0to1 (3.0f));
        editor.loadSpaceFromLibrary (c.key);
        EXPECT_EQ (processor->veskKey, c.after);
        EXPECT_EQ (intensity->getValue() == intensity->getDefaultValue(), c.resetsIntensity);
        auto* dialog = findDialog();
        EXPECT_EQ (dialog != nullptr, c.dialog);
        if (dialog != nullptr)
        {
            ASSERT_EQ (dialog->getNumButtons(), 1);
            EXPECT_EQ (dialog->getButton (0)->getButtonText(), "ok");
            dialog->exitModalState (0);
            // The dialog goes away later than the call that closes it; waiting keeps it from being
            // found again or outliving the check.
            uievents::pumpUntil ([&] { return findDialog() == nullptr; });
        }
    }
    // The later failures must not replace the name of the last space that loaded.
    EXPECT_EQ (processor->getStatusText(), "Good Room");
}

TEST_F (RingFixture, EveryDrawnCardPixelLiesInTheAreaATickRepaints)
{
    // A tick repaints only each card's old and new area: ink outside it would stay behind as a trail.
    stage->setCards ({ card ("User/a"), card ("User/a very long name for a small card"), card ("Factory/Wide Stone Hall"),
                       card ("User/Mid"), card ("User/x y"), card ("Sorvan/(s) - guitar vesk") });
    // Makes one of the cards the current space, so that the area is also checked for a card drawn
    // that way.
    processor->veskKey = "User/Mid";
    for (float spin : { 0.0f, 0.7f, 2.2f, 4.1f })
        for (int height : { 312, 240 })
        {
            SCOPED_TRACE (juce::String (spin) + " at height " + juce::String (height));
            stage->setSize (868, height);
            stage->setSpin (spin);
            stage->layoutCards (spin);
            for (size_t i = 0; i < stage->getCards().size(); ++i)
            {
                const auto& c = stage->getCards()[i];
                const auto look = stage->getCardLook (i);
                // drawCard goes through the card's kept image and renderCard draws it directly.
                // Both must stay inside the area, and their extents must agree.
                const auto image = uiprobe::paint (868, height, [&] (juce::Graphics& g) {
                    stage->drawCard (g, c, look.scale, look.rotation, look.alpha, c.key == processor->veskKey, false);
                });
                const auto direct = uiprobe::paint (868, height, [&] (juce::Graphics& g) {
                    stage->renderCard (g, c, look.scale, look.rotation, look.alpha, c.key == processor->veskKey, false);
                });
                // The threshold of 0 counts even the faintest pixel, because a faint trail would
                // be left behind as well.
                const auto ink = uiprobe::inkBounds (image, juce::Colours::transparentBlack, 0);
                const auto directInk = uiprobe::inkBounds (direct, juce::Colours::transparentBlack, 0);
                EXPECT_FALSE (ink.isEmpty()) << c.key;
                EXPECT_TRUE (stage->getCardPaintArea (i).contains (ink.getUnion (directInk)))
                    << c.key << ": " << ink.getUnion (directInk).toString() << " outside " << stage->getCardPaintArea (i).toString();
                // The kept image holds all of the card: nothing of it is cut off.
                EXPECT_LE (std::abs (ink.getWidth() - directInk.getWidth()), 2) << c.key;
                // Two pixels are allowed for the resampling of the kept image at its edges.
                EXPECT_LE (std::abs (ink.getHeight() - directInk.getHeight()), 2) << c.key;
            }
        }
}

TEST_F (RingFixture, APaintOfSomeCardsAreasDrawsOnlyTheCardsThatTouchThem)
{
    // Each frame repaints a few small areas; the cards elsewhere keep their images until their
    // own area is repainted, also those lying between two repainted areas far apart (inside the
    // clip's bounding box, which is all the framework checks once the window is zoomed).
    stage->setSize (868, 312);
    // Fills the ring from the library, as nothing has been set by hand here.
    tick (33.0);
    ASSERT_GE (stage->getCards().size(), 4u);
    for (const float scale : { 1.0f, 1.35f })
    {
        SCOPED_TRACE ("scale " + juce::String (scale));
        // The clip is set before painting, as the framework does for a partial repaint, and the
        // scale is applied to the whole picture.
        auto paintAreas = [&] (const juce::RectangleList<int>& areas) {
            uiprobe::paint (868, 312, [&] (juce::Graphics& g) {
                g.reduceClipRegion (areas);
                stage->paintEntireComponent (g, true);
            }, scale);
        };
        // The full paint gives each card an image at this angle, so the renders counted later come
        // from the change to 0.9.
        stage->setSpin (0.3f);
        paintAreas (stage->getLocalBounds());
        // Far enough round that every card looks different.
        stage->setSpin (0.9f);
        stage->layoutCards (clock * 0.001); // the time of the last tick, which paints use
        const size_t n = stage->getCards().size();
        // The first card's area and the one farthest from it.
        const auto first = stage->getCardPaintArea (0).getCentre();
        const auto distance = [&] (size_t i) { return stage->getCardPaintArea (i).getCentre().getDistanceFrom (first); };
        size_t far = 1;
        for (size_t i = 1; i < n; ++i)
            if (distance (i) > distance (far))
                far = i;
        juce::RectangleList<int> areas (stage->getCardPaintArea (0));
        // Kept as two rectangles. Their common bounding box also covers cards in between, which is
        // the difference under test.
        areas.addWithoutMerging (stage->getCardPaintArea (far));
        int touching = 0, spanned = 0;
        for (size_t i = 0; i < n; ++i)
        {
            touching += areas.intersects (stage->getCardPaintArea (i)) ? 1 : 0;
            spanned += areas.getBounds().intersects (stage->getCardPaintArea (i)) ? 1 : 0;
        }
        // Checks the setup: at least one card must lie inside the bounding box without touching
        // either area, or the count below would prove nothing.
        ASSERT_LT (touching, spanned);
        const int before = stage->getCardRenders();
        paintAreas (areas);
        EXPECT_EQ (stage->getCardRenders() - before, touching);
        // The whole stage draws the rest afresh.
        paintAreas (stage->getLocalBounds());
        // Counted from the same start: the cards drawn by the partial paint keep their images, so
        // the full paint adds n - touching and the sum is n.
        EXPECT_EQ (stage->getCardRenders() - before, (int) n);
    }
}

TEST_F (StageFixture, InAWindowTheStageIsOpaqueAndPaintsWhatLiesAroundItsCorners)
{
    EXPECT_FALSE (stage->isOpaque()); // alone, its corners stay see-through

    struct Backing : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff20c040)); }
    } backing;
    backing.setSize (900, 340);
    backing.addAndMakeVisible (*stage);
    stage->setTopLeftPosition (12, 14);
    // Having an opaque parent that fills its bounds is enough here; neither component is on the
    // desktop.
    EXPECT_TRUE (stage->isOpaque());

    // Painted on its own, as the window paints an opaque component: the corner shows the parent's
    // green, the middle the stage's own dark ground.
    const auto image = uiprobe::paint (868, 312, [this] (juce::Graphics& g) { stage->paint (g); }, 1.0f, juce::Colours::black);
    // The image starts out black and the parent is not painted into it, so green in the corners
    // must come from the stage.
    EXPECT_LE (uiprobe::distance (uiprobe::at (image, 0.5f, 0.5f), juce::Colour (0xff20c040)), 8);
    EXPECT_LE (uiprobe::distance (uiprobe::at (image, 867.5f, 311.5f), juce::Colour (0xff20c040)), 8);
    EXPECT_GT (uiprobe::distance (uiprobe::at (image, 434.0f, 40.0f), juce::Colour (0xff20c040)), 100);
    // The stage belongs to the fixture and outlives this local parent, so it is taken out before
    // the parent goes.
    backing.removeChildComponent (stage.get());
}

TEST_F (StageFixture, TheStagesPictureIsKeptAtTheDevicesScale)
{
    // Below 1:1 too: a picture kept larger than the device's pixels is resampled on every frame
    // that moves a card, instead of copied.
    for (const float scale : { 0.6f, 0.85f, 1.0f, 1.4f })
    {
        // The picture need not be ready after the first paint, so each poll paints again at this
        // scale until there is one.
        ASSERT_TRUE (uievents::pumpUntil (
            [&]
            {
                uiprobe::paint (868, 312, [this] (juce::Graphics& g) { stage->paint (g); }, scale);
                return stage->getBackgroundPicture().isValid();
            },
            10000));
        // At 0.6 the picture must be 521 by 187 pixels, from 520.8 and 187.2. A picture left from
        // the scale before would have the wrong size.
        EXPECT_EQ (stage->getBackgroundPicture().getBounds(),
                   juce::Rectangle<int> (juce::roundToInt (868.0f * scale), juce::roundToInt (312.0f * scale)))
            << scale;
    }
}

// A card turning on the ring keeps the face it was given: the pixel scale read under its rotation
// differs in its last bits from angle to angle, and each difference used to render every face
// again (at zoom 1.4 that was most of the open window's cost).
TEST (LoadScreenFaces, TurningCardsKeepTheirFaces)
{
    VeskAudioProcessor processor;
    LoadScreen screen (processor);
    screen.setSize (700, 340);
    LoadScreen::Card card { "Factory/Turning", "turning", "Short", "Bright", { 200.0f, 100.0f, 132.0f, 84.0f }, 1.0f };
    for (float zoom : { 0.6f, 1.0f, 1.25f, 1.4f })
    {
        // Large enough for the whole stage at the highest zoom: 700 * 1.4 = 980 by 340 * 1.4 =
        // 476.
        juce::Image image (juce::Image::ARGB, 1000, 500, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (zoom));
        screen.renderCard (g, card, 1.0f, 0.0f, 1.0f, false, false);
        // Read after the upright card was drawn, so a new face for each zoom is allowed and only
        // the turning is counted. The 60 angles run from -0.3 to 0.29 radians.
        const int before = screen.getFaceRenders();
        for (int i = 0; i < 60; ++i)
            screen.renderCard (g, card, 1.0f, -0.3f + 0.01f * (float) i, 1.0f, false, false);
        EXPECT_EQ (screen.getFaceRenders(), before) << "zoom " << zoom;
    }
}
