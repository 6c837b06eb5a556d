/*
 * Tests the LFO modulation at two levels: the routing matrix alone, with its slots and saved form,
 * and the whole processor. In the processor, parameters and the fake play head set each LFO's
 * phase, runLfos() or processBlock() turns phases into LFO values and summed offsets, and those
 * offsets shift parameter values before they reach the sub-block records. An LFO's value is taken
 * at the phase where a run starts, and the phase moves on afterwards, so the order and length of
 * the calls decide what a test reads. The fixture's tests share one processor, play head and
 * buffer within a test.
 */
#include "core/PluginProcessor.h"
#include "support/ProcessorDriving.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace
{

// Reads the parameter's plain value, not its normalised one. The id must exist, because JUCE
// returns a null pointer for an unknown id.
float raw (VeskAudioProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Gives the target's position in the target list, or -1 for a name that is not in it, so a
// misspelt name does not fail here.
int target (const char* id)
{
    return getModulationTargetIndex (id);
}

/** The LFOs' generator written out: 48-bit LCG, top 32 bits as a float, mapped to -1..1. */
class ReferenceDraws
{
public:
    float next()
    {
        // The mask keeps the state to 48 bits. Each draw depends on the one before, so tests must
        // draw in the same order as the LFO they compare with.
        seed = (seed * 0x5DEECE66DULL + 11) & ((1ULL << 48) - 1);
        const float unit = (float) (juce::uint32) (seed >> 16) / 4294967296.0f;
        // Converting a large 32-bit number to float can round up to 4294967296 and give exactly 1.
        // The cap at 1 - 2^-23 keeps the result below +1.
        return std::min (unit, 1.0f - 1.0f / 8388608.0f) * 2.0f - 1.0f;
    }

private:
    // Each new object restarts the same sequence. Both LFOs are expected to start from this seed
    // with generators of their own, so d1 is the first draw for either.
    juce::uint64 seed = 12345;
};

// A host position that a test can edit between blocks. The flags leave out single fields, as a
// real host may: without hasBpm the position still exists but carries no tempo.
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! present)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing);
        if (hasBpm)
            info.setBpm (bpm);
        if (hasPpq)
            info.setPpqPosition (ppq);
        return info;
    }

    bool present = true, playing = false, hasBpm = true, hasPpq = true;
    double bpm = 120.0, ppq = 0.0;
};

class Modulation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p.prepareToPlay (48000.0, 512);
        // The processor keeps this pointer and asks it for the position, so changes to playHead
        // take effect in the next block.
        p.setPlayHead (&playHead);
    }

    // playHead is declared after p and is therefore destroyed first; detaching it keeps the
    // processor from holding a pointer to a dead object.
    void TearDown() override { p.setPlayHead (nullptr); }

    void processBlock (int n)
    {
        // The last argument avoids reallocation, so sizes up to the initial 4096 samples reuse the
        // same memory. The input is silence because these tests read LFO states and records, not
        // sound.
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        p.processBlock (buffer, midi);
    }

    float lfoValue (int lfo) const { return p.modulationMatrix.lfoValues[lfo].load(); }

    VeskAudioProcessor p;
    FakePlayHead playHead;
    juce::AudioBuffer<float> buffer { 2, 4096 };
    juce::MidiBuffer midi;
};
} // namespace

//==============================================================================
TEST (ModulationMatrixTest, TargetListAndLfoSettingIds)
{
    const juce::StringArray expected { "intensity", "spaceAmount", "tail", "space", "mix", "output", "tape", "autoEq",
                                       "preDelay", "size", "damping", "duck", "duckRelease", "rate", "noiseLevel",
                                       "noiseFollow", "toneAmount", "glitchAmount", "smooth", "imprint", "pitch", "mud" };
    // The order matters as well as the names: slots hold a target's index, while saved states hold
    // its id.
    EXPECT_EQ (getModulationTargetIds(), expected);
    EXPECT_EQ (getModulationTargetIndex ("damping"), 10);
    EXPECT_EQ (getModulationTargetIndex ("Damping"), -1);
    // The lookup by name does not know the old id "balance"; reading a saved state does, and maps
    // it to spaceAmount.
    EXPECT_EQ (getModulationTargetIndex ("balance"), -1);
    // LFO numbers count from 0 in the code and from 1 in the parameter ids.
    EXPECT_EQ (lfoRateId (0), "lfo1Rate");
    EXPECT_EQ (lfoRetrigId (1), "lfo2Retrig");
    EXPECT_EQ (lfoDivId (1), "lfo2Div");
    EXPECT_EQ (lfoShapeId (0), "lfo1Shape");
    EXPECT_EQ (lfoSyncId (1), "lfo2Sync");
}

// setSlot() first looks for the target among the LFO's slots and otherwise needs a free one. It
// returns false, and changes nothing, if the input is unusable or all eight are taken.
TEST (ModulationMatrixTest, SetSlotKeepsOneSlotPerTargetAndEightPerLfo)
{
    ModulationMatrix m;
    EXPECT_FALSE (m.anySlotInUse());
    EXPECT_TRUE (m.setSlot (0, 4, 0.5f));
    EXPECT_TRUE (m.setSlot (0, 4, -0.25f)); // same target: depth changes in place
    EXPECT_EQ (m.slots[0][0].target.load(), 4);
    EXPECT_EQ (m.slots[0][0].depth.load(), -0.25f);
    EXPECT_EQ (m.slots[0][1].target.load(), -1);
    EXPECT_TRUE (m.anySlotInUse());

    // Targets 10 to 16 fill the seven slots left beside target 4.
    for (int t = 10; t < 17; ++t)
        EXPECT_TRUE (m.setSlot (0, t, 0.1f));
    EXPECT_FALSE (m.setSlot (0, 20, 0.1f)); // a ninth target
    EXPECT_TRUE (m.setSlot (0, 12, 0.7f));  // but a linked one still changes depth
    EXPECT_TRUE (m.setSlot (1, 20, 0.1f));  // the other LFO has room

    // Unusable input changes nothing.
    ModulationMatrix n;
    EXPECT_FALSE (n.setSlot (0, 3, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE (n.setSlot (0, 3, std::numeric_limits<float>::infinity()));
    EXPECT_FALSE (n.setSlot (2, 3, 0.5f));
    // The list has 22 targets, so 21 is the last valid index.
    EXPECT_FALSE (n.setSlot (0, 22, 0.5f));
    EXPECT_FALSE (n.anySlotInUse());
    // A finite depth out of range is accepted and clamped to 1, unlike NaN and infinity.
    EXPECT_TRUE (n.setSlot (1, 3, 1.5f));
    EXPECT_EQ (n.slots[1][0].depth.load(), 1.0f);
}

TEST (ModulationMatrixTest, ElementRoundTripPacksSlotsInOrder)
{
    ModulationMatrix m;
    m.setSlot (0, target ("intensity"), 0.25f);
    m.setSlot (0, target ("mix"), -0.1f);
    m.setSlot (0, target ("pitch"), 1.0f);
    m.setSlot (1, target ("mix"), 0.3f);
    // Target -1 marks a free slot. The gap is made by hand in the middle, so that pitch sits in
    // slot 2 with nothing in slot 1.
    m.slots[0][1].target = -1; // unlinked: leaves a gap
    m.slots[0][1].depth = 0.0f;

    const auto tree = m.toValueTree();
    const auto xml = tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    // The gap is not written. The depth 0.3f appears as 0.300000011920929 because the float is
    // widened to double, and reading that back gives the same float.
    EXPECT_EQ (xml, "<MODULATION><MOD lfo=\"0\" target=\"intensity\" depth=\"0.25\"/>"
                    "<MOD lfo=\"0\" target=\"pitch\" depth=\"1.0\"/>"
                    "<MOD lfo=\"1\" target=\"mix\" depth=\"0.300000011920929\"/></MODULATION>");

    ModulationMatrix r;
    r.setSlot (1, target ("tape"), 0.5f); // replaced, not merged
    r.fromValueTree (tree);
    EXPECT_EQ (r.slots[0][0].target.load(), target ("intensity"));
    EXPECT_EQ (r.slots[0][0].depth.load(), 0.25f);
    // pitch was in slot 2 and comes back in slot 1: slot numbers are not kept, only the order.
    EXPECT_EQ (r.slots[0][1].target.load(), target ("pitch"));
    EXPECT_EQ (r.slots[0][2].target.load(), -1);
    EXPECT_EQ (r.slots[1][0].target.load(), target ("mix"));
    EXPECT_EQ (r.slots[1][0].depth.load(), 0.3f);
    EXPECT_EQ (r.slots[1][1].target.load(), -1);
    EXPECT_EQ (r.toValueTree().createXml()->toString(), tree.createXml()->toString());

    // An invalid tree still counts as a full replacement and empties the matrix.
    r.fromValueTree ({});
    EXPECT_FALSE (r.anySlotInUse());
}

TEST (ModulationMatrixTest, ReadingSkipsWhatItCannotUse)
{
    const auto tree = juce::ValueTree::fromXml (
        "<MODULATION>"
        "<MOD lfo=\"0\" target=\"balance\" depth=\"0.5\"/>"        // old name of the space amount
        "<MOD lfo=\"2\" target=\"mix\" depth=\"0.5\"/>"            // no third LFO
        "<MOD lfo=\"1\" target=\"wetness\" depth=\"0.5\"/>"        // unknown target
        "<LINK lfo=\"1\" target=\"mix\" depth=\"0.5\"/>"           // other type
        "<MOD lfo=\"1\" target=\"tape\" depth=\"nan\"/>"
        "<MOD lfo=\"1\" target=\"mud\" depth=\"-inf\"/>"
        "<MOD lfo=\"1\" target=\"duck\" depth=\"7\"/>"             // clamped
        "<MOD target=\"smooth\"/>"                                 // lfo and depth read 0
        "<MOD lfo=\"0\" target=\"balance\" depth=\"-0.75\"/>"      // a later duplicate wins
        "</MODULATION>");
    ASSERT_TRUE (tree.isValid());

    ModulationMatrix m;
    m.fromValueTree (tree);
    // The first "balance" line takes slot 0 with 0.5, and the last one finds that slot again and
    // sets -0.75, so no second slot is used.
    EXPECT_EQ (m.slots[0][0].target.load(), target ("spaceAmount"));
    EXPECT_EQ (m.slots[0][0].depth.load(), -0.75f);
    EXPECT_EQ (m.slots[0][1].target.load(), target ("smooth"));
    EXPECT_EQ (m.slots[0][1].depth.load(), 0.0f);
    EXPECT_EQ (m.slots[0][2].target.load(), -1);
    // The skipped lines for this LFO use no slot, so duck lands in the first one.
    EXPECT_EQ (m.slots[1][0].target.load(), target ("duck"));
    EXPECT_EQ (m.slots[1][0].depth.load(), 1.0f);
    EXPECT_EQ (m.slots[1][1].target.load(), -1);
}

// The tree links targets 0 to 9 to the second LFO; 0 to 7 fill its slots in order, and 8 and 9
// find no room. Target 0 has depth 0 and still holds a slot, since a slot is free by its target
// and not by its depth.
TEST (ModulationMatrixTest, ANinthDistinctTargetOfOneLfoIsDropped)
{
    juce::ValueTree tree ("MODULATION");
    for (int t = 0; t < 10; ++t)
        tree.appendChild (juce::ValueTree ("MOD", { { "lfo", 1 }, { "target", getModulationTargetIds()[t] }, { "depth", 0.1 * t } }), nullptr);

    ModulationMatrix m;
    m.fromValueTree (tree);
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ (m.slots[1][s].target.load(), s);
    EXPECT_EQ (m.toValueTree().getNumChildren(), 8);
    EXPECT_EQ (m.slots[0][0].target.load(), -1);
}

TEST (ModulationMatrixTest, ProjectStateCarriesTheRouting)
{
    VeskAudioProcessor a;
    a.modulationMatrix.setSlot (0, target ("size"), -0.5f);
    a.modulationMatrix.setSlot (1, target ("output"), 0.125f);
    juce::MemoryBlock blob;
    a.getStateInformation (blob);

    VeskAudioProcessor b;
    // This link is absent from the saved state and has to disappear on loading.
    b.modulationMatrix.setSlot (1, target ("mud"), 1.0f);
    b.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (b.modulationMatrix.toValueTree().createXml()->toString(),
               a.modulationMatrix.toValueTree().createXml()->toString());

    // The MODULATION child follows the parameters and the learned space.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    // The pointer is used on the next lines, so a failed parse must end the test here.
    ASSERT_NE (xml, nullptr);
    ASSERT_GE (xml->getNumChildElements(), 3);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "PARAMS");
    EXPECT_EQ (xml->getChildElement (1)->getTagName(), "VESK_ANALYSIS");
    EXPECT_EQ (xml->getChildElement (2)->getTagName(), "MODULATION");

    // A state without the element empties the routing.
    juce::MemoryBlock bare;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("VESK_STATE"), bare);
    b.setStateInformation (bare.getData(), (int) bare.getSize());
    EXPECT_FALSE (b.modulationMatrix.anySlotInUse());
}

//==============================================================================
TEST_F (Modulation, PeriodicShapesFollowTheirFormulas)
{
    struct Case { int shape; float expected[8]; };
    // Phases 0.0625 + k * 0.125.
    const Case cases[] = {
        { 0, { 0.382683f, 0.923880f, 0.923880f, 0.382683f, -0.382683f, -0.923880f, -0.923880f, -0.382683f } },
        { 1, { -0.75f, -0.25f, 0.25f, 0.75f, 0.75f, 0.25f, -0.25f, -0.75f } },
        { 2, { -0.875f, -0.625f, -0.375f, -0.125f, 0.125f, 0.375f, 0.625f, 0.875f } },
        { 3, { 0.875f, 0.625f, 0.375f, 0.125f, -0.125f, -0.375f, -0.625f, -0.875f } },
        { 4, { 1, 1, 1, 1, -1, -1, -1, -1 } },
    };
    for (const auto& c : cases)
    {
        // A new processor per shape starts both LFOs at phase 0.
        VeskAudioProcessor lfoHost;
        lfoHost.prepareToPlay (48000.0, 512);
        setPlain (lfoHost, "lfo1Rate", 1.0f);
        setPlain (lfoHost, "lfo1Shape", (float) c.shape);
        setPlain (lfoHost, "lfo2Rate", 0.5f);
        setPlain (lfoHost, "lfo2Shape", 2.0f);

        lfoHost.runLfos (0, 3000); // value at phase 0, then 1/16 of a cycle on
        for (int k = 0; k < 8; ++k)
        {
            lfoHost.runLfos (0, 6000);
            EXPECT_NEAR (lfoHost.modulationMatrix.lfoValues[0].load(), c.expected[k], 1e-5f) << "shape " << c.shape << " step " << k;
        }
        // LFO 2 runs on its own settings: a half-speed saw, 1/32 + k/16 of a cycle in.
        EXPECT_NEAR (lfoHost.modulationMatrix.lfoValues[1].load(), 2.0f * (1.0f / 32 + 7.0f / 16) - 1.0f, 1e-5f);
    }
}

TEST_F (Modulation, RandomShapesDrawFromTheSeededGenerator)
{
    ReferenceDraws draws;
    // The declarations run from left to right, so d1 is surely the first draw; as arguments of one
    // call the order would be open.
    const float d1 = draws.next(), d2 = draws.next(), d3 = draws.next(), d4 = draws.next();
    EXPECT_NE (d1, d2);

    setPlain (p, "lfo1Rate", 1.0f);
    setPlain (p, "lfo1Shape", 5.0f); // S & H
    setPlain (p, "lfo2Rate", 1.0f);
    setPlain (p, "lfo2Shape", 6.0f); // Smooth Random

    // Phases 0, .25, .75 | .25, .75 | .25, .75: the first two cycles hold the constructor's zeros.
    const float rise25 = 0.5f - 0.5f * std::cos (0.25f * 3.1415927f);
    const float rise75 = 0.5f - 0.5f * std::cos (0.75f * 3.1415927f);
    struct Step { int samples; float sampleAndHold, smoothRandom; };
    // A wrap moves the next value into the held one and draws a new next value. The first wrap
    // happens during the third run and moves a zero, which is why Sample and Hold still shows 0 in
    // the second cycle while Smooth Random already heads for d1.
    const Step steps[] = {
        { 12000, 0, 0 }, { 24000, 0, 0 }, { 24000, 0, 0 },
        { 24000, 0, d1 * rise25 }, { 24000, 0, d1 * rise75 },
        { 24000, d1, d1 + (d2 - d1) * rise25 }, { 24000, d1, d1 + (d2 - d1) * rise75 },
        { 24000, d2, d2 + (d3 - d2) * rise25 },
    };
    int i = 0;
    for (const auto& s : steps)
    {
        p.runLfos (0, s.samples);
        EXPECT_NEAR (lfoValue (0), s.sampleAndHold, 1e-6f) << "step " << i;
        EXPECT_NEAR (lfoValue (1), s.smoothRandom, 1e-6f) << "step " << i;
        ++i;
    }

    // A restart: phase 0 and the next two draws of the LFO's own generator (three wraps so far).
    const float d5 = draws.next();
    // The restart replaces both values at once, so nothing remains of the cycle it interrupts. The
    // three wraps used d1 to d3.
    p.retriggerLfo (0);
    EXPECT_EQ (p.getLfoState (0).phase, 0.0);
    EXPECT_EQ (p.getLfoState (0).heldValue, d4);
    EXPECT_EQ (p.getLfoState (0).nextValue, d5);
    // The restart sets state only; the published value follows with the next run.
    p.runLfos (0, 64);
    EXPECT_EQ (lfoValue (0), d4);
}

TEST_F (Modulation, SyncedWithTheHostStoppedRunsAtTheTempoDivision)
{
    // 4800 samples are 0.1 s, or 0.2 quarter notes. The cycle lengths double from 1/8 of a quarter
    // note to 32. For the first, 0.2 / 0.125 = 1.6 cycles, which wraps to 0.6; for the last, 0.2 /
    // 32 = 0.00625.
    const double phaseAfter4800[] = { 0.6, 0.8, 0.4, 0.2, 0.1, 0.05, 0.025, 0.0125, 0.00625 }; // 120 bpm
    for (int div = 0; div < 9; ++div)
    {
        VeskAudioProcessor lfoHost;
        lfoHost.prepareToPlay (48000.0, 512);
        setPlain (lfoHost, "lfo2Sync", 1.0f);
        setPlain (lfoHost, "lfo2Div", (float) div);
        lfoHost.runLfos (0, 4800);
        EXPECT_NEAR (lfoHost.getLfoState (1).phase, phaseAfter4800[div], 1e-12) << getLfoDivisionNames()[div];
        EXPECT_NEAR (lfoHost.getLfoState (0).phase, 4800 * raw (lfoHost, "lfo1Rate") / 48000.0, 1e-9); // LFO 1 free
    }

    // The last tempo the host reported is kept while it reports none.
    playHead.bpm = 90.0;
    processBlock (64);
    playHead.hasBpm = false;
    processBlock (64);
    EXPECT_EQ (p.getBpm(), 90.0);
}

TEST_F (Modulation, HostLockedPhaseIsTheHostPositionOverTheDivision)
{
    playHead.playing = true;
    playHead.ppq = 5.3;
    setPlain (p, "lfo1Sync", 1.0f);
    setPlain (p, "lfo1Shape", 2.0f); // Saw Up shows the phase: 2p - 1
    // 5.3 quarter notes divided by the cycle length, keeping the fraction: 5.3 / 0.125 = 42.4
    // gives 0.4, and 5.3 / 2 = 2.65 gives 0.65. The time since the last block plays no part.
    const double phase[] = { 0.4, 0.2, 0.6, 0.3, 0.65, 0.325, 0.6625, 0.33125, 0.165625 };
    for (int div = 0; div < 9; ++div)
    {
        setPlain (p, "lfo1Div", (float) div);
        processBlock (64);
        EXPECT_NEAR (lfoValue (0), 2.0 * phase[div] - 1.0, 1e-5) << getLfoDivisionNames()[div];
    }

    // Inside a block each sub-block's phase comes from its own start: 448 samples at 120 bpm.
    p.modulationMatrix.setSlot (1, target ("mud"), 0.5f);
    setPlain (p, "lfo1Div", 3.0f);
    playHead.ppq = 2.0;
    processBlock (512);
    // 448 samples are about 0.01867 quarter notes, so the saw reads about -0.9627.
    EXPECT_NEAR (lfoValue (0), 2.0 * (448.0 / 48000.0 * 2.0) - 1.0, 1e-5);
}

TEST_F (Modulation, HostLockedSampleAndHoldChangesWithTheCycle)
{
    ReferenceDraws draws;
    const float d1 = draws.next(), d2 = draws.next(), d3 = draws.next();
    playHead.playing = true;
    setPlain (p, "lfo1Sync", 1.0f);
    setPlain (p, "lfo1Shape", 5.0f);

    struct Step { double ppq; float value; };
    // The default cycle is one quarter note, so a new value is due when the whole part of the
    // position changes. Going back from 1.7 to 0.2 counts as a change, and the leap from 0.2 to
    // 7.0 takes one draw, not one for each cycle skipped.
    const Step steps[] = { { 0.5, 0.0f }, { 0.9, 0.0f }, { 1.5, d1 }, { 1.7, d1 }, { 0.2, d2 }, { 7.0, d3 } };
    for (const auto& s : steps)
    {
        playHead.ppq = s.ppq;
        processBlock (64);
        EXPECT_EQ (lfoValue (0), s.value) << s.ppq;
    }
}

TEST_F (Modulation, RetriggerRestartsOnceWhenTheTransportStarts)
{
    setPlain (p, "lfo1Retrig", 1.0f);
    setPlain (p, "lfo1Rate", 1.0f);
    setPlain (p, "lfo2Rate", 1.0f);
    // One block of 480 samples moves a 1 Hz LFO by 0.01 of a cycle.
    const double step = 480.0 / 48000.0;

    processBlock (480);
    processBlock (480);
    EXPECT_NEAR (p.getLfoState (0).phase, 2 * step, 1e-6);

    ReferenceDraws draws;
    const float d1 = draws.next(), d2 = draws.next(), d3 = draws.next(), d4 = draws.next();
    playHead.playing = true; // a host that says "playing" in every block
    for (int block = 0; block < 5; ++block)
        processBlock (480);
    // The restart comes before the first playing block advances the phase, so five blocks give 5
    // steps and not 7. A restart in every playing block would leave 1.
    EXPECT_NEAR (p.getLfoState (0).phase, 5 * step, 1e-6);
    // A restart draws two values, although no random shape was chosen here.
    EXPECT_EQ (p.getLfoState (0).heldValue, d1);
    EXPECT_EQ (p.getLfoState (0).nextValue, d2);
    EXPECT_NEAR (p.getLfoState (1).phase, 7 * step, 1e-6); // no retrigger switch: runs on
    // Without a restart or a wrap this LFO has drawn nothing yet.
    EXPECT_EQ (p.getLfoState (1).nextValue, 0.0f);

    playHead.playing = false; // stopping does nothing
    processBlock (480);
    EXPECT_NEAR (p.getLfoState (0).phase, 6 * step, 1e-6);

    playHead.playing = true;
    processBlock (480);
    // The stop in between is what makes this a new start; again two values are drawn.
    EXPECT_NEAR (p.getLfoState (0).phase, step, 1e-6);
    EXPECT_EQ (p.getLfoState (0).heldValue, d3);
    EXPECT_EQ (p.getLfoState (0).nextValue, d4);
}

TEST_F (Modulation, HostTempoIsSanitisedBeforeTheLfos)
{
    struct Case { double reported; double kept; };
    // The order counts, because a tempo that is not a number keeps the one from the case before,
    // here 140. Finite values are clamped to 20..999.
    const Case cases[] = { { 140.0, 140.0 }, { std::numeric_limits<double>::quiet_NaN(), 140.0 }, { 5.0, 20.0 },
                           { 5000.0, 999.0 }, { std::numeric_limits<double>::infinity(), 999.0 }, { -60.0, 20.0 } };
    for (const auto& c : cases)
    {
        playHead.bpm = c.reported;
        processBlock (64);
        EXPECT_EQ (p.getBpm(), c.kept) << c.reported;
    }

    // A position that is not a number counts as no position: the synced LFO runs on its own.
    setPlain (p, "lfo1Sync", 1.0f);
    playHead.playing = true;
    playHead.bpm = 120.0;
    playHead.ppq = std::numeric_limits<double>::quiet_NaN();
    // The LFO has already moved during the blocks above, so the expectation is relative: 480
    // samples at 120 bpm are 0.02 quarter notes, or 0.02 of the default cycle.
    const double before = p.getLfoState (0).phase;
    processBlock (480);
    EXPECT_NEAR (p.getLfoState (0).phase, before + 480 * 2.0 / 48000.0, 1e-9);
    // The record reports a stopped host although the play head says it plays, so code reading it
    // does not lock to an unusable position.
    EXPECT_FALSE (p.getSubBlockRecord (0).params.hostPlaying);
}

//==============================================================================
TEST_F (Modulation, SubBlocksAreSixtyFourSamplesWhileASlotIsInUse)
{
    playHead.playing = true;
    playHead.ppq = 10.0;
    struct Case { bool linked; int block; std::vector<int> lengths; };
    // 1000 samples become chunks of 512 and 488. With a link, the first gives eight pieces and the
    // second seven of 64 and one of 40; pieces do not run across the chunk border.
    const Case cases[] = {
        { false, 512, { 512 } },
        { true, 512, { 64, 64, 64, 64, 64, 64, 64, 64 } },
        { true, 100, { 64, 36 } },
        { true, 64, { 64 } },
        { true, 1, { 1 } },
        // Longer than prepared: two chunks of at most 512, each cut into sub-blocks.
        { true, 1000, { 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 40 } },
        { false, 1000, { 512, 488 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.block) + (c.linked ? " linked" : ""));
        p.modulationMatrix.clear();
        if (c.linked)
            p.modulationMatrix.setSlot (1, target ("tape"), 0.2f);
        processBlock (c.block);
        ASSERT_EQ (p.getNumSubBlocks(), (int) c.lengths.size());
        int start = 0;
        for (int i = 0; i < p.getNumSubBlocks(); ++i)
        {
            const auto& r = p.getSubBlockRecord (i);
            // Starts count from the beginning of the host's block, also in the second chunk, and
            // the lengths must add up to the whole block.
            EXPECT_EQ (r.start, start);
            EXPECT_EQ (r.length, c.lengths[(size_t) i]);
            EXPECT_NEAR (r.params.ppqPosition, 10.0 + start / 48000.0 * 2.0, 1e-12);
            EXPECT_TRUE (r.params.hostPlaying);
            start += r.length;
        }
        EXPECT_EQ (start, c.block);
    }

    // The second sub-block at 120 bpm, 48 kHz starts 0.002667 quarter notes after the host position.
    p.modulationMatrix.setSlot (1, target ("tape"), 0.2f);
    processBlock (512);
    EXPECT_NEAR (p.getSubBlockRecord (1).params.ppqPosition - 10.0, 0.0026667, 1e-7);
}

// Each sub-block record holds the settings as they were used, after modulation, which makes the
// path from parameter to settings visible without listening to the output.
TEST_F (Modulation, SettingsRecordCarriesTheModulatedSnapshot)
{
    setPlain (p, "intensity", 3.0f);
    setPlain (p, "preDelay", 80.0f);
    setPlain (p, "duckRelease", 400.0f);
    setPlain (p, "freeze", 1.0f);
    setPlain (p, "glitchSync", 1.0f);
    setPlain (p, "rate", 12350.0f);
    setPlain (p, "rateDry", 0.0f);
    setPlain (p, "toneAmount", 0.3f);
    setPlain (p, "spaceAmount", 0.5f);
    setPlain (p, "mix", 0.8f);
    playHead.bpm = 100.0;
    processBlock (256);
    {
        const auto& r = p.getSubBlockRecord (0);
        EXPECT_NEAR (r.params.apartAmount, 2.0f / 3.0f, 1e-6f);
        EXPECT_EQ (r.params.singAmount, 0.0f);
        EXPECT_FLOAT_EQ (r.params.preDelayMs, 80.0f);
        EXPECT_FLOAT_EQ (r.params.duckReleaseMs, 400.0f);
        EXPECT_TRUE (r.params.freeze);
        EXPECT_FALSE (r.params.glitch);
        EXPECT_TRUE (r.params.glitchSync);
        EXPECT_FALSE (r.params.hostPlaying);
        EXPECT_EQ (r.params.bpm, 100.0);
        EXPECT_EQ (r.params.rateHz, 12350.0f);
        EXPECT_FALSE (r.params.rateDry);
        EXPECT_TRUE (r.params.rateReverb);
        EXPECT_FLOAT_EQ (r.tone, 0.3f);
        EXPECT_FLOAT_EQ (r.space, 0.5f);
        EXPECT_FLOAT_EQ (r.mix, 0.8f);
    }

    // A square LFO at +1 lifts intensity 2 (normalised 0.5) to the top: breakup and shimmer in full.
    setPlain (p, "intensity", 2.0f);
    setPlain (p, "lfo1Shape", 4.0f);
    // 0.5 + 1 * 0.5 = 1 for intensity, and mix goes from 0.8 to -0.2 and is clamped to 0. The
    // square is still in its high half after the 256 samples above.
    p.modulationMatrix.setSlot (0, target ("intensity"), 0.5f);
    p.modulationMatrix.setSlot (0, target ("mix"), -1.0f);
    processBlock (64);
    {
        const auto& r = p.getSubBlockRecord (0);
        EXPECT_EQ (r.params.apartAmount, 1.0f);
        EXPECT_EQ (r.params.singAmount, 1.0f);
        EXPECT_EQ (r.mix, 0.0f);
    }

    // With the automatic balance the amounts come from the learned space.
    setPlain (p, "balanceAuto", 1.0f);
    // Written directly in place of an analysis. Space takes the balance, 0.25, and tone the rest,
    // 0.75; the two amount parameters set above no longer count.
    p.autoBalance = 0.25f;
    processBlock (64);
    EXPECT_EQ (p.getSubBlockRecord (0).tone, 0.75f);
    EXPECT_EQ (p.getSubBlockRecord (0).space, 0.25f);
}

// An offset is the sum of LFO value times depth. It is added to the normalised value, the sum is
// clamped to 0..1, and the result is turned back into the parameter's own units.
TEST_F (Modulation, OffsetsActInNormalisedSpaceAndClamp)
{
    // No slot in use: values come back untouched, also off the parameter's grid.
    p.runLfos (0, 64);
    // Converting to normalised and back would move the value to the parameter's grid, so exact
    // equality shows that the conversion is skipped.
    EXPECT_EQ (p.applyModulationOffset (target ("mix"), 0.123456f), 0.123456f);
    EXPECT_EQ (p.applyModulationByName ("size", 0.77f), 0.77f);
    EXPECT_EQ (p.applyModulationOffset (-1, 0.3f), 0.3f);

    setPlain (p, "lfo1Shape", 4.0f);
    setPlain (p, "lfo1Rate", 1.0f);
    setPlain (p, "lfo2Shape", 4.0f);
    setPlain (p, "lfo2Rate", 1.0f);
    p.modulationMatrix.setSlot (0, target ("mix"), 1.0f);
    p.modulationMatrix.setSlot (0, target ("rate"), 0.5f);
    p.modulationMatrix.setSlot (0, target ("size"), -0.25f);
    // The short run above leaves the phase slightly past 0, so half-cycle steps read the square
    // just after its edges and not on them.
    p.runLfos (0, 24000); // square high for the first half cycle
    EXPECT_EQ (p.applyModulationOffset (target ("mix"), 0.5f), 1.0f);
    EXPECT_EQ (p.modulationMatrix.liveOffsets[target ("mix")].load(), 1.0f);
    EXPECT_EQ (p.applyModulationOffset (target ("rate"), 44100.0f), 4700.0f); // normalised 0 -> 0.5, snapped
    // Size has a logarithmic range from 0.5 to 2, so 1 is normalised 0.5. Taking off 0.25 gives
    // 0.5 * 4^0.25, about 0.707.
    EXPECT_FLOAT_EQ (p.applyModulationOffset (target ("size"), 1.0f), 0.5f * std::pow (4.0f, 0.25f));
    EXPECT_EQ (p.applyModulationOffset (target ("tape"), 0.4f), 0.4f);
    p.runLfos (0, 24000); // low half
    EXPECT_EQ (p.applyModulationOffset (target ("mix"), 0.5f), 0.0f);
    EXPECT_EQ (p.modulationMatrix.liveOffsets[target ("mix")].load(), -1.0f);

    // Both LFOs on one target add, and the sum is clamped.
    p.modulationMatrix.setSlot (1, target ("mix"), 0.5f);
    // Offsets are summed during a run, so the new link shows up after this call.
    p.runLfos (0, 24000);
    // The published sum, 1 + 0.5, is not clamped; clamping happens when it is applied.
    EXPECT_EQ (p.modulationMatrix.liveOffsets[target ("mix")].load(), 1.5f);
    EXPECT_EQ (p.applyModulationOffset (target ("mix"), 0.1f), 1.0f);
}

TEST_F (Modulation, WorkerSeesTheModulatedImpulseResponseValues)
{
    // The values are read here, as the worker would read them: a rebuild of its own (asked for by
    // prepareToPlay, the parameter changes below, or its poll of the LFOs) would record the
    // modulated values as built.
    ASSERT_TRUE (p.holdWorker (true));
    setPlain (p, "intensity", 3.0f);
    EXPECT_EQ (p.getModulatedValue ("intensity"), 2.0f); // never beyond 100 %
    setPlain (p, "tail", 2.0f);
    setPlain (p, "size", 1.5f);
    p.runLfos (0, 64);
    EXPECT_FALSE (p.irParametersModulated());
    // Stays false although tail and size have changed: without a link, this check does not report
    // ordinary parameter changes.
    EXPECT_FALSE (p.irParametersChanged());
    EXPECT_EQ (p.getModulatedValue ("tail"), raw (p, "tail"));

    setPlain (p, "intensity", 1.0f);
    setPlain (p, "lfo2Shape", 4.0f);
    p.modulationMatrix.setSlot (1, target ("intensity"), 0.25f);
    p.modulationMatrix.setSlot (1, target ("damping"), -0.5f);
    // True as soon as a relevant target is linked, before the LFOs have run again.
    EXPECT_TRUE (p.irParametersModulated());
    p.runLfos (0, 64);
    EXPECT_EQ (p.getModulatedValue ("intensity"), 2.0f);   // normalised 0.25 + 0.25 = 0.5 of 0..4
    EXPECT_EQ (p.getModulatedValue ("damping"), -1.0f);   // 0.5 - 0.5 = 0
    EXPECT_EQ (p.getModulatedValue ("size"), raw (p, "size")); // not linked
    EXPECT_TRUE (p.irParametersChanged());               // nothing built yet
}

TEST_F (Modulation, ResetsReturnTheModulationAndTheSoundToTheirDefaults)
{
    setPlain (p, "lfo1Rate", 7.0f);
    setPlain (p, "lfo2Shape", 3.0f);
    setPlain (p, "lfo2Retrig", 1.0f);
    setPlain (p, "mix", 0.9f);
    setPlain (p, "output", -6.0f);
    setPlain (p, "bypass", 1.0f);
    p.modulationMatrix.setSlot (0, target ("mix"), 0.5f);
    p.modulationMatrix.setSlot (1, target ("tail"), 0.5f);
    p.presetKey = "Factory/Big Hall";
    p.presetName = "Big Hall";

    // Clears the links and the LFO settings and leaves the sound parameters, so mix stays at 0.9.
    p.resetModulation();
    EXPECT_FALSE (p.modulationMatrix.anySlotInUse());
    EXPECT_EQ (p.modulationMatrix.slots[0][0].depth.load(), 0.0f);
    EXPECT_NEAR (raw (p, "lfo1Rate"), 0.5f, 1e-6f);
    EXPECT_EQ (raw (p, "lfo2Shape"), 0.0f);
    EXPECT_EQ (raw (p, "lfo2Retrig"), 0.0f);
    EXPECT_FLOAT_EQ (raw (p, "mix"), 0.9f);

    // Linked again to show that the wider reset also clears the routing.
    p.modulationMatrix.setSlot (0, target ("mix"), 0.5f);
    // Output and bypass survive this reset. The argument decides whether the preset's key and name
    // are kept: true keeps the key, false empties both.
    p.resetToInit (true);
    EXPECT_FALSE (p.modulationMatrix.anySlotInUse());
    EXPECT_FLOAT_EQ (raw (p, "mix"), 0.5f);
    EXPECT_FLOAT_EQ (raw (p, "output"), -6.0f);
    EXPECT_EQ (raw (p, "bypass"), 1.0f);
    EXPECT_EQ (p.presetKey, "Factory/Big Hall");

    p.resetToInit (false);
    EXPECT_TRUE (p.presetKey.isEmpty());
    EXPECT_TRUE (p.presetName.isEmpty());
}

// Allocating on the audio thread can block and cause dropouts, so the busiest setup is run:
// sixteen links, both random shapes, one LFO free and one synced, and retrigger on.
TEST_F (Modulation, ProcessingWithEverySlotInUseAllocatesNothing)
{
    for (int lfo = 0; lfo < 2; ++lfo)
    {
        setPlain (p, lfoShapeId (lfo), lfo == 0 ? 6.0f : 5.0f);
        setPlain (p, lfoSyncId (lfo), (float) lfo);
        setPlain (p, lfoRetrigId (lfo), 1.0f);
        for (int s = 0; s < 8; ++s)
            ASSERT_TRUE (p.modulationMatrix.setSlot (lfo, lfo * 8 + s, 0.3f));
    }
    const auto noise = makeNoise (2, 1000, 0.5f, 4);
    int round = 0;
    // Covers the start of the transport, which triggers the restarts, continued playing and the
    // stop.
    for (bool playing : { false, true, true, false })
    {
        playHead.playing = playing;
        // The uneven jump moves the synced LFO to another cycle, so drawing new values is counted
        // as well.
        playHead.ppq += 1.37;
        setPlain (p, "bypass", (float) (round++ % 2));
        // 1000 is longer than the prepared 512 and takes the path that splits a block into chunks.
        for (int block : { 512, 100, 1, 1000, 64 })
        {
            buffer.setSize (2, block, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, noise, c, 0, block);
            // Created after the buffer has been resized and filled, so just the processing is
            // counted.
            ScopedAllocationCounter counter;
            p.processBlock (buffer, midi);
            ASSERT_EQ (counter.getCount(), 0u) << "block " << block;
        }
    }
}
