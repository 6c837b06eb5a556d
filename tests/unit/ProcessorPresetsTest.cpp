// Whole sounds and learned spaces in and out of the running processor, and change detection.
#include "core/PluginProcessor.h"
#include "support/ProcessorDriving.h"
#include "AnalysisSignals.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::presets;
using namespace vesk::test;

namespace
{
// Reads the value in the parameter's own units (seconds, decibels), not the normalised 0 to 1 that
// getValue() gives. An id the processor does not have yields a null pointer here, so pass only
// ParamIds.
float plain (VeskAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Polls on the calling thread every 5 ms and returns false once the timeout has passed. The
// condition is tested before the clock, so it runs at least once, even with a timeout of zero.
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

/** A processor whose libraries live in a fresh temporary folder. */
class Presets : public ::testing::Test
{
protected:
    // The root is set right after construction, before a test touches the libraries. That is early
    // enough because constructing a processor does not build them, which the first test checks.
    void SetUp() override
    {
        // createTempFile only picks an unused name and creates nothing on disk, so the folder has
        // to be made in the next step.
        root = juce::File::createTempFile ("vesk-presets");
        ASSERT_TRUE (root.createDirectory());
        p = std::make_unique<VeskAudioProcessor>();
        p->libraryRoot = root;
    }
    void TearDown() override
    {
        // The processor goes first, so nothing it owns can still be using the folder when it is
        // deleted.
        p.reset();
        root.deleteRecursively();
    }

    /** A learned space under this name, with the initial sound's analysis. */
    juce::ValueTree spaceTree (const juce::String& name) const
    {
        PresetMeta meta;
        meta.name = name;
        meta.created = 1;
        return makeSpaceTree (meta, writeAnalysisToTree (initialSpace));
    }

    // Writes VESKS/pack/name.vesk under the temporary root, which the library knows by the key
    // "pack/name". A failed ASSERT leaves only this helper: the test is marked as failed but
    // carries on.
    void writeUserSpace (const juce::String& pack, const juce::String& name) const
    {
        ASSERT_TRUE (saveTreeToFile (spaceTree (name), root.getChildFile ("VESKS").getChildFile (pack).getChildFile (name + ".vesk")));
    }

    /** A whole sound: these parameters, the initial space when withSpace, no routing. */
    juce::ValueTree studioTree (const ParamMap& params, bool withSpace, const juce::String& veskName = {}) const
    {
        // The sound is called "Lead" whatever key it is later applied under, so presetName and
        // presetKey can be checked apart from each other.
        PresetMeta meta;
        meta.name = "Lead";
        meta.veskName = veskName;
        meta.created = 1;
        return makeStudioTree (meta, params, withSpace ? writeAnalysisToTree (initialSpace) : juce::ValueTree());
    }

    juce::File root;
    std::unique_ptr<VeskAudioProcessor> p;
    // Taken from a throwaway processor when the fixture is constructed, so it stays the initial
    // space whatever a test does to p.
    const VeskAnalysis initialSpace = VeskAudioProcessor().copyAnalysis();
};
} // namespace

TEST_F (Presets, ANewInstanceStartsWithTheInitialSound)
{
    EXPECT_EQ (p->presetKey, "Factory/Init Vesk");
    EXPECT_EQ (p->presetName, "Init Vesk");
    EXPECT_EQ (p->veskKey, "Factory/Init Vesk");
    EXPECT_EQ (p->getProgramName (0), "Init Vesk");
    EXPECT_EQ (p->statusCode.load(), statusReady);
    EXPECT_EQ (p->getStatusText(), "Init Vesk");
    EXPECT_TRUE (p->copyAnalysis().valid);
    EXPECT_FALSE (p->isPresetModified());
    EXPECT_NEAR (plain (*p, ParamIds::toneAmount), 0.81f, 1e-6f);
    EXPECT_NEAR (plain (*p, ParamIds::spaceAmount), 0.19f, 1e-6f);
    EXPECT_NEAR (plain (*p, ParamIds::mix), 0.30f, 1e-6f);
    EXPECT_FALSE (p->modulationMatrix.anySlotInUse());
    // Found among the built-in spaces without scanning the user's folders (a host's scan
    // constructs many instances).
    EXPECT_FALSE (p->librariesBuilt());
}

TEST_F (Presets, AWholeSoundSetsEveryStoredParameterAndMigratesBalance)
{
    struct Case { ParamMap params; float tone, space; };
    const Case cases[] = {
        { { { "balance", 0.3f } }, 0.7f, 0.3f },
        { { { "balance", 1.7f } }, 0.0f, 1.0f },
        { { { "balance", 0.3f }, { "toneAmount", 0.2f } }, 0.2f, 0.5f }, // spaceAmount back to its default
    };
    for (const auto& c : cases)
    {
        // All four are moved before each case because the processor is reused. Output, bypass and
        // freeze must survive the load, while tail must not: none of the sounds stores it, and 3.3
        // is not its default.
        setPlain (*p, ParamIds::output, -6.0f);
        setPlain (*p, ParamIds::bypass, 1.0f);
        setPlain (*p, ParamIds::freeze, 1.0f);
        setPlain (*p, ParamIds::tail, 3.3f);
        p->applyStudioPreset (studioTree (c.params, false), "Mine/Lead");

        EXPECT_NEAR (plain (*p, ParamIds::toneAmount), c.tone, 1e-6f);
        EXPECT_NEAR (plain (*p, ParamIds::spaceAmount), c.space, 1e-6f);
        EXPECT_FLOAT_EQ (plain (*p, ParamIds::output), -6.0f);
        EXPECT_FLOAT_EQ (plain (*p, ParamIds::bypass), 1.0f);
        EXPECT_FLOAT_EQ (plain (*p, ParamIds::freeze), 1.0f);
        // Both sides of this comparison are normalised values, so the default need not be written
        // out in seconds.
        const auto* tail = p->parameters.getParameter (ParamIds::tail);
        EXPECT_FLOAT_EQ (tail->getValue(), tail->getDefaultValue()) << "a parameter the sound lacks returns to its default";
        // Without a space the sound plays dry.
        EXPECT_FALSE (p->copyAnalysis().valid);
        EXPECT_EQ (p->statusCode.load(), statusNone);
        EXPECT_EQ (p->veskKey, "");
        EXPECT_EQ (p->presetKey, "Mine/Lead");
        EXPECT_EQ (p->presetName, "Lead");
        EXPECT_FALSE (p->isPresetModified());
    }
}

TEST_F (Presets, NumbersThatAreNotFiniteCountAsAbsent)
{
    auto studio = studioTree ({ { "balance", 0.3f }, { "tail", 1.0f }, { "mix", 0.4f } }, false);
    auto params = studio.getChildWithName ("PARAMS");
    // The child found here shares its data with studio, so editing it changes the tree that is
    // applied below. The bad number is stored as text.
    params.getChildWithProperty ("id", "balance").setProperty ("value", "nan", nullptr);
    params.getChildWithProperty ("id", "tail").setProperty ("value", "inf", nullptr);
    // Neither the default of 2.5 nor the stored 1.0, so a load that merely skipped the bad number
    // would leave 4.0 and fail.
    setPlain (*p, ParamIds::tail, 4.0f);
    p->applyStudioPreset (studio, "Mine/Lead");
    EXPECT_FLOAT_EQ (plain (*p, ParamIds::tail), 2.5f) << "back to its default";
    // With balance counted as absent there is nothing to migrate, so both amounts fall back to 0.5
    // instead of becoming 0.7 and 0.3. The intact mix still loads: one bad number does not spoil
    // the rest.
    EXPECT_FLOAT_EQ (plain (*p, ParamIds::toneAmount), 0.5f);
    EXPECT_FLOAT_EQ (plain (*p, ParamIds::spaceAmount), 0.5f);
    EXPECT_NEAR (plain (*p, ParamIds::mix), 0.4f, 1e-6f);
}

TEST_F (Presets, TheSpaceKeyIsLookedUpInTheOwnPackThenFactoryThenUser)
{
    // "Hall A" exists in two packs and "Init Vesk" in both User and Factory, so a wrong search
    // order would show up as a wrong key. "Only Here" can be found only by the last step.
    writeUserSpace ("MyPack", "Hall A");
    writeUserSpace ("User", "Hall A");
    writeUserSpace ("User", "Init Vesk");
    writeUserSpace ("User", "Only Here");

    struct Case { const char* key; const char* veskName; const char* expected; };
    const Case cases[] = {
        { "MyPack/Lead", "Hall A", "MyPack/Hall A" },
        { "MyPack", "Hall A", "MyPack/Hall A" }, // a key without "/" is its own pack
        { "Other/Lead", "Hall A", "User/Hall A" },
        { "Other/Lead", "Init Vesk", "Factory/Init Vesk" },
        { "Other/Lead", "Only Here", "User/Only Here" },
        { "Other/Lead", "Nowhere", "" },
    };
    for (const auto& c : cases)
    {
        // The space itself travels inside the tree and the lookup only supplies its key. That is
        // why "Nowhere" ends with an empty key and yet is ready to play under its own name.
        p->applyStudioPreset (studioTree ({}, true, c.veskName), c.key);
        EXPECT_EQ (p->veskKey, c.expected) << c.key << " " << c.veskName;
        EXPECT_EQ (p->copyAnalysis().sourceName, c.veskName) << "the space is named after the sound's veskName";
        EXPECT_EQ (p->statusCode.load(), statusReady);
    }
}

TEST_F (Presets, ChangesSinceTheLastLoadAreDetected)
{
    ASSERT_FALSE (p->isPresetModified());

    // 0.01 % of max(|value|, 1): tail 2 s may move by 0.0002.
    const float tail = plain (*p, ParamIds::tail);
    // A step of 0.05 is 250 times the tolerance. Moving back clears the result, so the check
    // compares values with the baseline and is not a flag that stays set.
    setPlain (*p, ParamIds::tail, tail + 0.05f);
    EXPECT_TRUE (p->isPresetModified());
    setPlain (*p, ParamIds::tail, tail);
    EXPECT_FALSE (p->isPresetModified());

    // output, bypass and freeze are not part of a sound.
    setPlain (*p, ParamIds::output, -12.0f);
    setPlain (*p, ParamIds::freeze, 1.0f);
    EXPECT_FALSE (p->isPresetModified());

    ASSERT_TRUE (p->modulationMatrix.setSlot (0, getModulationTargetIndex (ParamIds::mix), 0.25f));
    // Makes the routing with depth 0.25 part of the baseline. The depth changes below are judged
    // against it, so returning to 0.25 counts as unmodified again.
    p->captureBaseline();
    EXPECT_FALSE (p->isPresetModified());
    ASSERT_TRUE (p->modulationMatrix.setSlot (0, getModulationTargetIndex (ParamIds::mix), 0.3f));
    EXPECT_TRUE (p->isPresetModified()) << "a depth change";
    ASSERT_TRUE (p->modulationMatrix.setSlot (0, getModulationTargetIndex (ParamIds::mix), 0.25f));
    EXPECT_FALSE (p->isPresetModified());

    // spaceTree always holds the initial analysis, so this space differs from the loaded one in
    // its name and key, not in what was learned.
    p->loadSpacePreset (spaceTree ("Other Room"), "User/Other Room");
    EXPECT_TRUE (p->isPresetModified()) << "another space";
    EXPECT_EQ (p->presetKey, "Factory/Init Vesk") << "loading a space keeps the sound's identity";
}

TEST_F (Presets, SavedTreesCarryTheSoundAndItsSpace)
{
    // Slot 0 stays empty, so the round trip also has to keep the routing in its slot.
    ASSERT_TRUE (p->modulationMatrix.setSlot (1, getModulationTargetIndex (ParamIds::size), -0.5f));
    setPlain (*p, ParamIds::size, 1.3f);
    PresetMeta meta;
    meta.name = "Mine";
    // meta carries no veskName. The processor fills it in from the space it currently holds.
    const auto studio = p->makeStudioPresetTree (meta);
    ASSERT_TRUE (isValidStudioTree (studio));
    EXPECT_EQ (readMetaFromTree (studio).veskName, "Init Vesk");
    EXPECT_TRUE (studio.getChildWithName ("VESK_ANALYSIS").isValid());
    EXPECT_TRUE (studio.getChild (studio.getNumChildren() - 1).hasType ("MODULATION"));

    VeskAudioProcessor other;
    other.applyStudioPreset (studio, "User/Mine");
    EXPECT_FLOAT_EQ (plain (other, ParamIds::size), plain (*p, ParamIds::size));
    EXPECT_EQ (other.snapshotParameters(), p->snapshotParameters());
    EXPECT_TRUE (other.modulationMatrix.toValueTree().isEquivalentTo (p->modulationMatrix.toValueTree()));
    EXPECT_EQ (other.veskKey, "Factory/Init Vesk");

    const auto space = p->makeSpacePresetTree (meta);
    EXPECT_TRUE (isValidSpaceTree (space));

    // Without a valid space: no analysis, no veskName, routing last; no learned-space tree.
    p->clearAnalysis();
    const auto dry = p->makeStudioPresetTree (meta);
    EXPECT_FALSE (dry.getChildWithName ("VESK_ANALYSIS").isValid());
    EXPECT_EQ (readMetaFromTree (dry).veskName, "");
    EXPECT_TRUE (dry.getChild (dry.getNumChildren() - 1).hasType ("MODULATION"));
    EXPECT_FALSE (p->makeSpacePresetTree (meta).isValid());
}

TEST_F (Presets, ALearnedSpaceIsNamedAfterItsPresetAndAnUnusableOneChangesNothing)
{
    auto space = spaceTree ("Bathroom");
    p->loadSpacePreset (space, "User/Bathroom");
    EXPECT_EQ (p->copyAnalysis().sourceName, "Bathroom");
    EXPECT_EQ (p->veskKey, "User/Bathroom");
    EXPECT_EQ (p->getStatusText(), "Bathroom");

    // An unchanged counter shows that the rejected load did not even announce a status, on top of
    // leaving key and space alone.
    const int counter = p->statusCounter.load();
    space.getChildWithName ("VESK_ANALYSIS").setProperty ("valid", 0, nullptr);
    p->loadSpacePreset (space, "User/Broken");
    EXPECT_EQ (p->veskKey, "User/Bathroom");
    EXPECT_EQ (p->copyAnalysis().sourceName, "Bathroom");
    EXPECT_EQ (p->statusCounter.load(), counter);
}

TEST_F (Presets, ARandomSpaceIsAlwaysAnotherUsableOne)
{
    // A preset file that reads but whose space is unusable is never reported as loaded.
    auto broken = spaceTree ("Broken");
    broken.getChildWithName ("VESK_ANALYSIS").setProperty ("valid", 0, nullptr);
    ASSERT_TRUE (saveTreeToFile (broken, root.getChildFile ("VESKS/User/Broken.vesk")));
    // Proves that the broken file is listed and could be drawn. Without this, the check in the
    // loop could pass simply because the library had skipped the file.
    ASSERT_NE (p->getSpaceLibrary().findEntry ("User/Broken"), nullptr);

    // The fixed seed makes a failure repeatable, and 300 draws give the broken entry ample chance
    // to come up.
    juce::Random random (7);
    // Moved off its default so that the check after the loop can show that loading a random space
    // resets it.
    setPlain (*p, ParamIds::intensity, 1.8f);
    for (int i = 0; i < 300; ++i)
    {
        const auto before = p->veskKey;
        ASSERT_TRUE (p->loadRandomSpace (random));
        ASSERT_NE (p->veskKey, before);
        ASSERT_NE (p->veskKey, "User/Broken");
        ASSERT_EQ (p->copyAnalysis().sourceName, p->getSpaceLibrary().findEntry (p->veskKey)->meta.name);
    }
    const auto* intensity = p->parameters.getParameter (ParamIds::intensity);
    EXPECT_FLOAT_EQ (intensity->getValue(), intensity->getDefaultValue());
}

TEST_F (Presets, ALearningStillRunningNeverReplacesARestoredSpace)
{
    const auto room = root.getChildFile ("room.wav");
    {
        juce::WavAudioFormat format;
        auto stream = room.createOutputStream();
        ASSERT_NE (stream, nullptr);
        const auto audio = decayingBandNoise (knownDecayTimes(), 2, 1.0, 9);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), analysisRate, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer owns the stream once it has been created, so the smart pointer must let go or
        // the stream would be deleted twice. Were creation to fail, the stream would still belong
        // to the pointer. The writer is destroyed at the end of this block, which completes the
        // file before it is analysed.
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    // One restore by a whole sound, one by a project.
    juce::MemoryBlock project;
    // Saved before any learning, so the project holds the initial space.
    p->getStateInformation (project);
    for (int viaProject = 0; viaProject < 2; ++viaProject)
    {
        SCOPED_TRACE (viaProject ? "project" : "whole sound");
        p->prepareToPlay (48000.0, 512);
        // Holding the worker fixes the order: the request is made, the restore overtakes it, and
        // only then may the analysis run. Otherwise a quick analysis could finish before the
        // restore and the test would prove nothing.
        p->holdWorker (true);
        p->requestFileAnalysis (room.getFullPathName());
        if (viaProject)
            p->setStateInformation (project.getData(), (int) project.getSize());
        else
            p->applyStudioPreset (studioTree ({}, true, "Init Vesk"), "Factory/Lead");
        // Read after the restore and before the release, so a higher count can only come from the
        // worker's side and not from the restore itself.
        const int counter = p->statusCounter.load();
        p->holdWorker (false);

        // The analysis finishes and is dropped; the status shows the restored space again.
        ASSERT_TRUE (waitFor ([&] { return p->statusCounter.load() > counter; }));
        // Leaves time for a late result to arrive, since the counter may move before the worker is
        // completely done.
        juce::Thread::sleep (100);
        EXPECT_EQ (p->copyAnalysis().sourceName, "Init Vesk");
        EXPECT_EQ (p->veskKey, "Factory/Init Vesk");
        EXPECT_EQ (p->statusCode.load(), statusReady);
        EXPECT_EQ (p->getStatusText(), "Init Vesk");
    }

    // A request made after the restore is learned as usual.
    p->requestFileAnalysis (room.getFullPathName());
    ASSERT_TRUE (waitFor ([&] { return p->statusCode.load() == statusReady; }));
    // A learned file gives the space its name without the extension: room.wav becomes "room".
    EXPECT_EQ (p->copyAnalysis().sourceName, "room");
}
