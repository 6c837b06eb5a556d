#include "core/PluginProcessor.h"
#include "common/Resources.h"
#include "presets/PresetFormat.h"
#include "support/ProcessorDriving.h"
#include "unit/VoicingSpaces.h"

#include <gtest/gtest.h>

using vesk::test::setPlain;
using namespace vesk;

namespace
{
float plain (VeskAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}


juce::MemoryBlock blobOf (const juce::String& xml)
{
    juce::MemoryBlock block;
    if (auto parsed = juce::parseXML (xml))
        juce::AudioProcessor::copyXmlToBinary (*parsed, block);
    return block;
}

void restore (VeskAudioProcessor& p, const juce::MemoryBlock& b)
{
    p.setStateInformation (b.getData(), (int) b.getSize());
}

juce::MemoryBlock stateOf (VeskAudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

/** Waits until the condition holds; false when it does not within two minutes (a bound for a
    hung worker, not a speed requirement). */
bool waitFor (const std::function<bool()>& condition)
{
    const auto end = juce::Time::getMillisecondCounter() + 120000u;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

/** One silent block: the engine picks up what the worker handed it. */
void processSilence (VeskAudioProcessor& p)
{
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
}

/** A learned space unlike any default: its own decays, a tilted tone and two notes. */
VeskAnalysis learnedSpace()
{
    std::vector<double> t60s;
    for (int b = 0; b < 16; ++b)
        t60s.push_back (0.3 + 0.1 * b);
    auto space = vesk::test::makeSpace (t60s, [] (double f) { return -3.0 * std::log2 (f / 60.0) - 1.0; },
                                        { { 440.0f, 9.0f, 12.0f }, { 2500.0f, 6.0f, 5.0f } });
    space.sourceName = "Stairwell";
    space.origin = "Recorded";
    space.balance = 0.35f;
    space.durationS = 2.5;
    return space;
}
} // namespace

TEST (State, RoundTripKeepsParametersWindowSettingsAndKeys)
{
    VeskAudioProcessor a;
    setPlain (a, "mix", 0.27f);
    setPlain (a, "rate", 12350.0f);
    setPlain (a, "lfo2Shape", 5.0f);
    setPlain (a, "freeze", 1.0f);
    a.editorScale = 1.25f;
    a.advancedOpen = true;
    a.tipsEnabled = false;
    a.presetKey = "Factory/Big Hall";
    a.presetName = "Big Hall";
    a.veskKey = "Factory/Cathedral";
    a.randomizeSelection.setProperty ("space", true, nullptr);

    juce::MemoryBlock blob;
    a.getStateInformation (blob);

    // The blob: magic, length, single-line XML with declaration, zero byte.
    ASSERT_GT (blob.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (blob.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);
    const juce::String text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) blob.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VESK_STATE presetKey="));
    EXPECT_FALSE (text.containsChar ('\n'));

    VeskAudioProcessor b;
    restore (b, blob);
    EXPECT_FLOAT_EQ (plain (b, "mix"), 0.27f);
    EXPECT_FLOAT_EQ (plain (b, "rate"), 12350.0f);
    EXPECT_FLOAT_EQ (plain (b, "lfo2Shape"), 5.0f);
    EXPECT_FLOAT_EQ (plain (b, "freeze"), 1.0f);
    EXPECT_FLOAT_EQ (b.editorScale, 1.25f);
    EXPECT_TRUE (b.advancedOpen);
    EXPECT_FALSE (b.tipsEnabled);
    EXPECT_EQ (b.presetKey, "Factory/Big Hall");
    EXPECT_EQ (b.presetName, "Big Hall");
    EXPECT_EQ (b.veskKey, "Factory/Cathedral");
    EXPECT_TRUE ((bool) b.randomizeSelection["space"]);
}

TEST (State, UnusableBlobsChangeNothing)
{
    VeskAudioProcessor p;
    setPlain (p, "mix", 0.3f);
    p.editorScale = 1.5f;

    const juce::MemoryBlock empty;
    const juce::MemoryBlock tooShort ("VC2!\x05\0\0\0", 8);
    const juce::MemoryBlock wrongMagic ("XC2!\x05\0\0\0<a/>\0", 13);
    const auto otherRoot = blobOf ("<OTHER editorScale=\"1.0\"><PARAMS><PARAM id=\"mix\" value=\"0.9\"/></PARAMS></OTHER>");
    const juce::MemoryBlock zeroLength ("VC2!\0\0\0\0<VESK_STATE/>\0", 22);
    for (const auto* blob : { &empty, &tooShort, &wrongMagic, &otherRoot, &zeroLength })
    {
        restore (p, *blob);
        EXPECT_FLOAT_EQ (plain (p, "mix"), 0.3f);
        EXPECT_FLOAT_EQ (p.editorScale, 1.5f);
    }
}

TEST (State, LengthLargerThanTheDataIsCutToTheData)
{
    VeskAudioProcessor p;
    auto blob = blobOf ("<VESK_STATE editorScale=\"1.3\"/>");
    auto* bytes = static_cast<char*> (blob.getData());
    const juce::uint32 huge = 100000;
    std::memcpy (bytes + 4, &huge, 4);
    restore (p, blob);
    EXPECT_FLOAT_EQ (p.editorScale, 1.3f);
}

TEST (State, OldBalanceParameterBecomesToneAndSpaceAmounts)
{
    struct Case { const char* params; float tone, space; };
    const Case cases[] = {
        { "<PARAM id=\"balance\" value=\"0.3\"/>", 0.7f, 0.3f },
        { "<PARAM id=\"balance\" value=\"1.6\"/>", 0.0f, 1.0f },
        { "<PARAM id=\"balance\" value=\"0.3\"/><PARAM id=\"toneAmount\" value=\"0.2\"/>", 0.2f, 0.5f },
    };
    for (const auto& c : cases)
    {
        VeskAudioProcessor p;
        setPlain (p, "spaceAmount", 0.5f);
        restore (p, blobOf (juce::String ("<VESK_STATE><PARAMS>") + c.params + "</PARAMS></VESK_STATE>"));
        EXPECT_NEAR (plain (p, "toneAmount"), c.tone, 1e-6f) << c.params;
        EXPECT_NEAR (plain (p, "spaceAmount"), c.space, 1e-6f) << c.params;
    }
}

TEST (State, NonFiniteParameterValuesAreRejected)
{
    VeskAudioProcessor p;
    setPlain (p, "mix", 0.3f);
    setPlain (p, "output", -3.0f);
    restore (p, blobOf ("<VESK_STATE><PARAMS><PARAM id=\"mix\" value=\"nan\"/><PARAM id=\"output\" value=\"-inf\"/>"
                        "<PARAM id=\"tail\" value=\"1.5\"/><PARAM id=\"duck\" value=\"1e300\"/></PARAMS></VESK_STATE>"));
    EXPECT_FLOAT_EQ (plain (p, "mix"), 0.3f);
    EXPECT_FLOAT_EQ (plain (p, "output"), -3.0f);
    EXPECT_FLOAT_EQ (plain (p, "tail"), 1.5f);
    EXPECT_FLOAT_EQ (plain (p, "duck"), 0.0f); // beyond a float: dropped, so it keeps its value
}

TEST (State, WindowSettingsAreClampedOrDefaulted)
{
    struct Case { const char* attributes; float scale; bool advanced, tips; };
    const Case cases[] = {
        { "editorScale=\"3\"", 1.4f, false, true },
        { "editorScale=\"0.5\" advancedOpen=\"1\"", 0.6f, true, true },
        { "editorScale=\"1e39\"", 1.0f, false, true }, // infinite as a float
        { "tipsEnabled=\"0\"", 1.0f, false, false },
        { "editorScale=\"nan\" tipsEnabled=\"yes\"", 1.0f, false, true },
    };
    for (const auto& c : cases)
    {
        VeskAudioProcessor p;
        p.editorScale = 1.5f;
        p.advancedOpen = true;
        restore (p, blobOf (juce::String ("<VESK_STATE ") + c.attributes + "/>"));
        EXPECT_FLOAT_EQ (p.editorScale, c.scale) << c.attributes;
        EXPECT_EQ (p.advancedOpen, c.advanced) << c.attributes;
        EXPECT_EQ (p.tipsEnabled, c.tips) << c.attributes;
    }
}

TEST (State, TextThatIsNotUtf8IsRefusedWithoutReadingPastTheBlob)
{
    VeskAudioProcessor p;
    p.editorScale = 1.5f;
    // A lead byte of a multi-byte sequence right before the end: the framework's parser would read
    // past the terminator (found by fuzzing).
    const char text[] = "<VESK_STATE editorScale=\"1.0\"><A\xfe\xfe\xfe";
    juce::MemoryBlock blob;
    blob.append ("VC2!", 4);
    const juce::uint32 length = (juce::uint32) sizeof (text) - 1;
    blob.append (&length, 4);
    blob.append (text, sizeof (text) - 1);
    restore (p, blob);
    EXPECT_FLOAT_EQ (p.editorScale, 1.5f);

    const char valid[] = "<VESK_STATE editorScale=\"1.25\"/>";
    juce::MemoryBlock good;
    good.append ("VC2!", 4);
    const juce::uint32 goodLength = (juce::uint32) sizeof (valid) - 1;
    good.append (&goodLength, 4);
    good.append (valid, sizeof (valid) - 1); // no zero byte at the end: the length bounds the text
    restore (p, good);
    EXPECT_FLOAT_EQ (p.editorScale, 1.25f);
}

// The learned space travels with the project: saved, restored, heard again, and never left over
// from before when the project has none.
TEST (State, CarriesTheLearnedSpace)
{
    VeskAudioProcessor a;
    a.setAnalysis (learnedSpace());
    const auto blob = stateOf (a);

    VeskAudioProcessor b;
    b.clearAnalysis(); // without the initial space, only the restore can bring one
    b.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (waitFor ([&] { return b.getRebuildCount() > 0; })); // the request prepareToPlay made
    processSilence (b);
    EXPECT_FALSE (b.getSpaceEngine().isActive()); // no space yet: nothing was built
    EXPECT_EQ (b.getLastResponseSamples(), 0);

    restore (b, blob);
    const auto restored = b.copyAnalysis(), original = learnedSpace();
    ASSERT_TRUE (restored.valid);
    EXPECT_EQ (restored.sourceName, "Stairwell");
    EXPECT_EQ (restored.origin, "Recorded");
    EXPECT_EQ (restored.balance, 0.35f);
    ASSERT_EQ (restored.bandT60s.size(), 16u);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR (restored.bandT60s[i], original.bandT60s[i], 1e-4f);
    ASSERT_EQ (restored.peaks.size(), 2u);
    EXPECT_NEAR (restored.peaks[0].freqHz, 440.0f, 1e-4f);
    EXPECT_EQ (b.statusCode.load(), statusReady);
    EXPECT_EQ (b.getStatusText(), "Stairwell");
    EXPECT_EQ (b.autoBalance.load(), 0.35f);

    // The restored space is rebuilt and heard: the parameters did not change, so only the
    // restore itself can have asked for it.
    ASSERT_TRUE (waitFor ([&] { return b.getLastResponseSamples() > 0; }));
    ASSERT_TRUE (waitFor ([&] { processSilence (b); return b.getSpaceEngine().isActive(); }));

    // A project without a space leaves none behind.
    VeskAudioProcessor empty;
    empty.clearAnalysis();
    restore (b, stateOf (empty));
    EXPECT_FALSE (b.copyAnalysis().valid);
    EXPECT_EQ (b.statusCode.load(), statusNone);
    EXPECT_EQ (b.getStatusText(), "");
    processSilence (b);
    EXPECT_FALSE (b.getSpaceEngine().isActive());
    EXPECT_FALSE (b.imprintState.liveImprint.hasTone);
}

// A stored selection replaces the running one exactly: switches it lacks and an amount it lacks
// are gone, so they fall back to their defaults.
TEST (State, RestoresTheRandomizerSelectionExactly)
{
    VeskAudioProcessor saved;
    saved.randomizeSelection.setProperty ("tone", true, nullptr);
    saved.randomizeSelection.setProperty ("noise", false, nullptr);
    const auto blob = stateOf (saved);

    VeskAudioProcessor p;
    p.randomizeSelection.setProperty ("space", true, nullptr);
    p.randomizeSelection.setProperty ("noise", true, nullptr);
    p.randomizeSelection.setProperty ("_intensity", 0.8, nullptr);
    restore (p, blob);
    EXPECT_EQ (p.randomizeSelection.getNumProperties(), 2);
    EXPECT_TRUE ((bool) p.randomizeSelection["tone"]);
    EXPECT_TRUE (p.randomizeSelection.hasProperty ("noise"));
    EXPECT_FALSE ((bool) p.randomizeSelection["noise"]);
    EXPECT_FALSE (p.randomizeSelection.hasProperty ("space"));
    EXPECT_FALSE (p.randomizeSelection.hasProperty ("_intensity"));

    // The amount comes back as the number it was; one that is no number is left out.
    saved.randomizeSelection.setProperty ("_intensity", 0.35, nullptr);
    restore (p, stateOf (saved));
    EXPECT_DOUBLE_EQ ((double) p.randomizeSelection["_intensity"], 0.35);
    restore (p, blobOf ("<VESK_STATE><RandomizeSelection _intensity=\"0.5e99999999999\" space=\"1\"/></VESK_STATE>"));
    EXPECT_FALSE (p.randomizeSelection.hasProperty ("_intensity"));
    EXPECT_TRUE ((bool) p.randomizeSelection["space"]);

    // A project without a selection keeps the running one.
    restore (p, blobOf ("<VESK_STATE/>"));
    EXPECT_TRUE ((bool) p.randomizeSelection["space"]);
}

// Names that look like numbers, numbers the framework cannot read, comments from a hand-edited
// file: each stays local to what it touches, and the rest of the project loads.
TEST (State, OddTextsLoseNothingButWhatTheyTouch)
{
    VeskAudioProcessor a;
    auto space = learnedSpace();
    space.sourceName = "IR 3e1234567 hall take2e20240115";
    a.setAnalysis (space);
    setPlain (a, "mix", 0.4f);
    a.editorScale = 1.25f;
    a.presetName = "5e12345678abcdef";
    const auto blob = stateOf (a);

    VeskAudioProcessor b;
    restore (b, blob);
    EXPECT_EQ (b.copyAnalysis().sourceName, "IR 3e1234567 hall take2e20240115");
    EXPECT_TRUE (b.copyAnalysis().valid);
    EXPECT_FLOAT_EQ (plain (b, "mix"), 0.4f);
    EXPECT_FLOAT_EQ (b.editorScale, 1.25f);
    EXPECT_EQ (b.presetName, "5e12345678abcdef");

    VeskAudioProcessor c;
    setPlain (c, "mix", 0.2f);
    restore (c, blobOf ("<VESK_STATE editorScale=\"1.5e2222222222\"><!-- edited by hand -->"
                        "<PARAMS><PARAM id=\"mix\" value=\"1e-99999999999\"/><PARAM id=\"tail\" value=\"4e9999999999\"/>"
                        "<PARAM id=\"duck\" value=\"0.3\"/></PARAMS>"
                        "<MODULATION><MOD lfo=\"1e99999999999\" target=\"mix\" depth=\"0.5\"/>"
                        "<MOD lfo=\"0\" target=\"tail\" depth=\"2e99999999999\"/><MOD lfo=\"1\" target=\"size\" depth=\"0.25\"/></MODULATION>"
                        "</VESK_STATE>"));
    EXPECT_FLOAT_EQ (c.editorScale, 1.0f);      // unreadable: the default
    EXPECT_FLOAT_EQ (plain (c, "mix"), 0.0f);   // underflows to 0
    EXPECT_FLOAT_EQ (plain (c, "tail"), 2.5f);  // unreadable: dropped, so it keeps its value
    EXPECT_NEAR (plain (c, "duck"), 0.3f, 1e-6f);
    int links = 0;
    for (const auto& lfoSlots : c.modulationMatrix.slots)
        for (const auto& slot : lfoSlots)
            links += slot.target.load() >= 0 ? 1 : 0;
    EXPECT_EQ (links, 1); // only the readable link
}

TEST (State, ANewInstanceSavesItsInitialSoundInTheFixedLayout)
{
    VeskAudioProcessor p;
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    const auto* bytes = static_cast<const char*> (blob.getData());
    const juce::String text = juce::String::fromUTF8 (bytes + 8, (int) blob.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VESK_STATE presetKey=\"Factory/Init Vesk\" "
                                  "presetName=\"Init Vesk\" presetModified=\"0\" editorScale=\"1.0\" advancedOpen=\"0\" "
                                  "tipsEnabled=\"1\" veskKey=\"Factory/Init Vesk\"><PARAMS>"))
        << text.substring (0, 300);

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    juce::StringArray children;
    for (auto* child : xml->getChildIterator())
        children.add (child->getTagName());
    EXPECT_EQ (children, (juce::StringArray { "PARAMS", "VESK_ANALYSIS", "MODULATION", "RandomizeSelection" }));
    EXPECT_EQ (xml->getChildByName ("VESK_ANALYSIS")->getStringAttribute ("valid"), "1");
}

TEST (State, TheSpaceRoutingSelectionAndModifiedFlagComeBack)
{
    VeskAudioProcessor a;
    a.loadSpacePreset (vesk::presets::makeSpaceTree ({ "Cellar" }, vesk::writeAnalysisToTree (a.copyAnalysis())), "User/Cellar");
    ASSERT_TRUE (a.modulationMatrix.setSlot (1, vesk::getModulationTargetIndex ("tail"), -0.4f));
    a.setRandomizeAmount (0.8);
    a.setRandomizeGroupEnabled ("mix", true);
    ASSERT_TRUE (a.isPresetModified());
    juce::MemoryBlock blob;
    a.getStateInformation (blob);
    EXPECT_TRUE (juce::String::fromUTF8 ((const char*) blob.getData() + 8, (int) blob.getSize() - 9).contains ("presetModified=\"1\""));

    VeskAudioProcessor b;
    b.setRandomizeAmount (0.1);
    restore (b, blob);
    EXPECT_EQ (b.copyAnalysis().sourceName, "Cellar");
    EXPECT_EQ (b.getStatusText(), "Cellar");
    EXPECT_EQ (b.veskKey, "User/Cellar");
    EXPECT_TRUE (b.modulationMatrix.toValueTree().isEquivalentTo (a.modulationMatrix.toValueTree()));
    EXPECT_TRUE (b.randomizeSelection.isEquivalentTo (a.randomizeSelection));
    EXPECT_EQ (b.snapshotParameters(), a.snapshotParameters());
    // Saved with unsaved changes: reopens as modified although it equals the baseline just taken.
    EXPECT_TRUE (b.isPresetModified());
    b.captureBaseline();
    EXPECT_FALSE (b.isPresetModified());

    // Saved clean: reopens clean.
    juce::MemoryBlock clean;
    b.getStateInformation (clean);
    VeskAudioProcessor c;
    restore (c, clean);
    EXPECT_FALSE (c.isPresetModified());
}

TEST (State, AnAttributesOnlyStateClearsTheSpaceAndRoutingButKeepsParametersAndSelection)
{
    VeskAudioProcessor p;
    setPlain (p, "mix", 0.42f);
    ASSERT_TRUE (p.modulationMatrix.setSlot (0, vesk::getModulationTargetIndex ("mix"), 0.5f));
    p.setRandomizeAmount (0.9);
    restore (p, blobOf ("<VESK_STATE editorScale=\"1.2\"/>"));
    EXPECT_FLOAT_EQ (plain (p, "mix"), 0.42f);
    EXPECT_FALSE (p.copyAnalysis().valid);
    EXPECT_EQ (p.statusCode.load(), statusNone);
    EXPECT_FALSE (p.modulationMatrix.anySlotInUse());
    EXPECT_DOUBLE_EQ (p.getRandomizeAmount(), 0.9);
    EXPECT_EQ (p.presetKey, "");
    EXPECT_EQ (p.veskKey, "");
    EXPECT_FALSE (p.isPresetModified());

    // A stored selection without an amount takes the running one's away.
    restore (p, blobOf ("<VESK_STATE><RandomizeSelection mix=\"1\"/></VESK_STATE>"));
    EXPECT_DOUBLE_EQ (p.getRandomizeAmount(), 0.5);
    EXPECT_TRUE (p.isRandomizeGroupEnabled ("mix"));
}

TEST (State, UnusableBlobsLeaveTheSoundAndItsIdentityAlone)
{
    VeskAudioProcessor p;
    ASSERT_TRUE (p.modulationMatrix.setSlot (0, vesk::getModulationTargetIndex ("mix"), 0.5f));
    const auto routing = p.modulationMatrix.toValueTree();
    const auto otherRoot = blobOf ("<OTHER/>");
    const juce::MemoryBlock negativeLength ("VC2!\xff\xff\xff\xff<VESK_STATE/>\0", 22);
    const juce::MemoryBlock notXml ("VC2!\x05\0\0\0<a<b\0", 14);
    for (const auto* blob : { &otherRoot, &negativeLength, &notXml })
    {
        restore (p, *blob);
        EXPECT_EQ (p.presetKey, "Factory/Init Vesk");
        EXPECT_EQ (p.veskKey, "Factory/Init Vesk");
        EXPECT_TRUE (p.copyAnalysis().valid);
        EXPECT_TRUE (p.modulationMatrix.toValueTree().isEquivalentTo (routing));
        EXPECT_TRUE (p.isPresetModified()) << "the routing change is still unsaved";
    }
}

TEST (State, ABalanceThatIsNoNumberIsIgnored)
{
    VeskAudioProcessor p;
    setPlain (p, "toneAmount", 0.4f);
    setPlain (p, "spaceAmount", 0.6f);
    restore (p, blobOf ("<VESK_STATE><PARAMS><PARAM id=\"balance\" value=\"nan\"/></PARAMS></VESK_STATE>"));
    EXPECT_FLOAT_EQ (plain (p, "toneAmount"), 0.4f);
    EXPECT_FLOAT_EQ (plain (p, "spaceAmount"), 0.6f);
}

namespace
{
// The sanitizer builds run these tables on a sample of their cases; a release build runs all.
#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t caseStride = 13;
 #else
constexpr size_t caseStride = 1;
 #endif
#else
constexpr size_t caseStride = 1;
#endif

/** A project worth losing: a learned space, moved parameters, routing and window settings. */
juce::MemoryBlock richState()
{
    VeskAudioProcessor a;
    a.holdWorker (true);
    a.setAnalysis (learnedSpace());
    setPlain (a, "mix", 0.31f);
    setPlain (a, "tail", 3.25f);
    EXPECT_TRUE (a.modulationMatrix.setSlot (0, vesk::getModulationTargetIndex ("size"), 0.4f));
    a.editorScale = 1.2f;
    a.veskKey = "User/Stairwell";
    return stateOf (a);
}
} // namespace

// A project cut short anywhere (a host that wrote part of it, a truncated file) is refused whole,
// or, cut only after its end, gives exactly the project saved: never a smaller project that
// loads without its learned space.
TEST (State, EveryCutOfARealStateIsRefusedOrGivesTheSameState)
{
    const auto full = richState();
    VeskAudioProcessor b;
    b.holdWorker (true);
    setPlain (b, "mix", 0.77f);
    const auto before = stateOf (b);
    int accepted = 0;
    for (size_t n = 0; n <= full.getSize(); n += (n + caseStride < full.getSize() ? caseStride : 1))
    {
        const auto counter = b.statusCounter.load();
        b.setStateInformation (full.getData(), (int) n);
        if (b.statusCounter.load() == counter && plain (b, "mix") == 0.77f)
            continue; // refused: nothing was installed
        ++accepted;
        const auto got = stateOf (b);
        ASSERT_EQ (got, full) << "a state cut to " << n << " of " << full.getSize() << " bytes was accepted";
        b.setStateInformation (before.getData(), (int) before.getSize());
        ASSERT_EQ (stateOf (b), before);
    }
    EXPECT_GE (accepted, 1); // the whole blob (with or without its final zero byte)
    EXPECT_LE (accepted, 2);
}

// The same reader serves preset files: a built-in whole sound cut anywhere is no preset, unless
// only what follows its root element is missing.
TEST (State, EveryCutOfAWholeSoundPresetIsRefusedOrTheSameSound)
{
    int size = 0;
    const auto* data = vesk::resources::findByFileName (vesk::resources::getPresetTable(), "Init Vesk.studio", size);
    ASSERT_NE (data, nullptr);
    const auto full = vesk::presets::parsePresetTree (data, (size_t) size, vesk::presets::studioKind);
    ASSERT_TRUE (full.isValid());
    const auto rootEnd = juce::String::fromUTF8 (data, size).toStdString().rfind ('>') + 1;
    for (size_t n = 0; n < (size_t) size; n += (n + caseStride < (size_t) size ? caseStride : 1))
    {
        const auto cut = vesk::presets::parsePresetTree (data, n, vesk::presets::studioKind);
        if (n < rootEnd)
        {
            ASSERT_FALSE (cut.isValid()) << "cut to " << n << " of " << size << " bytes";
        }
        else
        {
            ASSERT_TRUE (cut.isEquivalentTo (full)) << "cut to " << n;
        }
    }
}

// One damaged byte inside the learned space never sends a project dry without a word: the space
// reads as it was (the damage touched nothing it uses), the document is refused whole, or the
// space playing stays and the status line asks for the lost one to be loaded again.
TEST (State, ADamagedByteInTheLearnedSpaceIsNeverASilentDry)
{
    const auto full = richState();
    const auto text = std::string (static_cast<const char*> (full.getData()), full.getSize());
    const auto spaceStart = text.find ("<VESK_ANALYSIS");
    const auto spaceEnd = text.find ("/>", spaceStart) + 2;
    ASSERT_NE (spaceStart, std::string::npos);

    VeskAudioProcessor b;
    b.holdWorker (true);
    auto playing = learnedSpace();
    playing.sourceName = "Playing";
    playing.bandT60s[3] = 2.0f;
    const auto playingText = writeAnalysisToTree (playing).toXmlString();

    // Damages a file suffers: a digit changed, a separator lost or doubled, a letter, a quote.
    const char replacements[] = { '7', ',', 'x', '.', '"', ' ', '-', '0' };
    int kept = 0, refused = 0, read = 0;
    for (size_t pos = spaceStart, k = 0; pos < spaceEnd; pos += 10 * caseStride, ++k)
    {
        const char replacement = replacements[k % std::size (replacements)];
        if (text[pos] == replacement)
            continue;
        auto damaged = text;
        damaged[pos] = replacement;
        SCOPED_TRACE (testing::Message() << "byte " << pos - spaceStart << " '" << text[pos] << "' -> '" << replacement
                                         << "' in: " << text.substr (std::max (pos, spaceStart + 8) - 8, 24));
        b.setAnalysis (playing);
        const auto counter = b.statusCounter.load();
        b.setStateInformation (damaged.data(), (int) damaged.size());
        const auto now = b.copyAnalysis();
        ASSERT_TRUE (now.valid);
        if (b.statusCounter.load() == counter)
        {
            ++refused;
            continue;
        }
        if (writeAnalysisToTree (now).toXmlString() == playingText)
        {
            ++kept;
            EXPECT_EQ (b.statusCode.load(), statusError);
            EXPECT_TRUE (b.getStatusText().startsWith ("Couldn't read the learned space")) << b.getStatusText();
            EXPECT_TRUE (b.isPresetModified());
        }
        else
        {
            ++read;
            EXPECT_EQ (b.statusCode.load(), statusReady);
        }
    }
    // Each outcome happens somewhere in the space.
    EXPECT_GT (kept, 0);
    EXPECT_GT (refused, 0);
    EXPECT_GT (read, 0);
}

// A parameter entry whose value is damaged is dropped: its parameter keeps its value, and the
// damaged entry is not saved on into the next project.
TEST (State, ADamagedParameterEntryIsDroppedAndNotSavedOn)
{
    VeskAudioProcessor p;
    setPlain (p, "mix", 0.3f);
    setPlain (p, "tail", 2.0f);
    setPlain (p, "size", 1.5f);
    const float size = plain (p, "size");
    restore (p, blobOf ("<VESK_STATE><PARAMS><PARAM id=\"mix\" value=\"0.8x\"/><PARAM id=\"tail\" vqlue=\"4\"/>"
                        "<PARAM id=\"sjze\" value=\"0.9\"/><PARAM id=\"duck\" value=\"0.25\"/></PARAMS></VESK_STATE>"));
    EXPECT_FLOAT_EQ (plain (p, "mix"), 0.3f);
    EXPECT_FLOAT_EQ (plain (p, "tail"), 2.0f);
    EXPECT_FLOAT_EQ (plain (p, "size"), size);
    EXPECT_NEAR (plain (p, "duck"), 0.25f, 1e-6f);

    const auto saved = stateOf (p);
    const auto xml = juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 9);
    EXPECT_FALSE (xml.contains ("0.8x"));
    EXPECT_FALSE (xml.contains ("vqlue"));
    EXPECT_FALSE (xml.contains ("sjze"));
}
