#include "core/PluginProcessor.h"
#include "support/ProcessorDriving.h"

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
                        "<PARAM id=\"tail\" value=\"1.5\"/></PARAMS></VESK_STATE>"));
    EXPECT_FLOAT_EQ (plain (p, "mix"), 0.3f);
    EXPECT_FLOAT_EQ (plain (p, "output"), -3.0f);
    EXPECT_FLOAT_EQ (plain (p, "tail"), 1.5f);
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
