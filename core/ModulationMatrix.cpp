/*
 * Keeps the links from LFOs to parameters in atomic slots, a fixed set per LFO, and saves and
 * restores them as a value tree. A slot holds a target index, negative when free, and a depth from
 * -1 to 1. The index is a position in the id list at the top, so code that works with slots goes
 * through that list to reach parameter ids. Restoring empties the matrix, then feeds each readable
 * link through the same slot setter, so the setter's checks hold for saved links too.
 */
#include "core/ModulationMatrix.h"
#include "common/SafeXml.h"
#include "core/Parameters.h"

#include <cmath>

namespace vesk
{
const juce::StringArray& getModulationTargetIds()
{
    using namespace ParamIds;
    // The order matters: slots hold positions in this list, and isImpulseResponseTarget names four
    // of them by number. Saved trees carry the id text instead.
    static const juce::StringArray ids { intensity, spaceAmount, tail, space, mix, output, tape, autoEq,
                                         preDelay, size, damping, duck, duckRelease, rate, noiseLevel,
                                         noiseFollow, toneAmount, glitchAmount, smooth, imprint, pitch, mud };
    jassert (ids.size() == numModulationTargets);
    return ids;
}

// Case-sensitive; an unknown id gives -1, which setSlot refuses.
int getModulationTargetIndex (const juce::String& id)
{
    return getModulationTargetIds().indexOf (id, false);
}

bool isImpulseResponseTarget (int targetIndex) noexcept
{
    // intensity, tail, size, damping
    return targetIndex == 0 || targetIndex == 2 || targetIndex == 9 || targetIndex == 10;
}

// LFOs count from 0 in code and from 1 in ids: i = 0 with "Rate" gives "lfo1Rate".
static juce::String lfoSettingId (int i, const char* setting)
{
    return "lfo" + juce::String (i + 1) + setting;
}

juce::String lfoRateId (int i)   { return lfoSettingId (i, "Rate"); }
juce::String lfoSyncId (int i)   { return lfoSettingId (i, "Sync"); }
juce::String lfoDivId (int i)    { return lfoSettingId (i, "Div"); }
juce::String lfoShapeId (int i)  { return lfoSettingId (i, "Shape"); }
juce::String lfoRetrigId (int i) { return lfoSettingId (i, "Retrig"); }
} // namespace vesk

//==============================================================================
bool ModulationMatrix::setSlot (int lfo, int targetIndex, float depth)
{
    // A NaN depth would reach the audio path as a NaN parameter value.
    if (lfo < 0 || lfo >= numLfos || targetIndex < 0 || targetIndex >= vesk::numModulationTargets || ! std::isfinite (depth))
        return false;

    depth = juce::jlimit (-1.0f, 1.0f, depth);
    auto& lfoSlots = slots[lfo];

    // An existing link to this target is looked for first, so one LFO never spends a second slot
    // on it; only its depth changes.
    for (auto& slot : lfoSlots)
    {
        if (slot.target.load() == targetIndex)
        {
            slot.depth.exchange (depth);
            return true;
        }
    }

    for (auto& slot : lfoSlots)
    {
        if (slot.target.load() < 0)
        {
            // Depth goes in before the target: a reader that sees the slot taken then finds its
            // new depth, not a leftover.
            slot.depth.exchange (depth);
            slot.target.exchange (targetIndex);
            return true;
        }
    }
    // Every slot of this LFO is taken by another target.
    return false;
}

void ModulationMatrix::clear()
{
    for (auto& lfoSlots : slots)
    {
        for (auto& slot : lfoSlots)
        {
            slot.target.exchange (-1);
            slot.depth.exchange (0.0f);
        }
    }
}

[[gnu::hot]] bool ModulationMatrix::anySlotInUse() const noexcept
{
    for (const auto& lfoSlots : slots)
        for (const auto& slot : lfoSlots)
            if (slot.target.load (std::memory_order_relaxed) >= 0)
                return true;
    return false;
}

juce::ValueTree ModulationMatrix::toValueTree() const
{
    juce::ValueTree tree ("MODULATION");
    const auto& ids = vesk::getModulationTargetIds();
    for (int lfo = 0; lfo < numLfos; ++lfo)
    {
        for (const auto& slot : slots[lfo])
        {
            const int target = slot.target.load();
            if (target < 0 || target >= ids.size())
                continue;
            tree.appendChild (juce::ValueTree ("MOD", { { "lfo", lfo },
                                                        { "target", ids[target] },
                                                        { "depth", (double) slot.depth.load() } }),
                              nullptr);
        }
    }
    return tree;
}

void ModulationMatrix::fromValueTree (const juce::ValueTree& tree)
{
    // Done before the validity check, so an invalid tree leaves an empty matrix.
    clear();
    if (! tree.isValid())
        return;

    for (const auto& child : tree)
    {
        if (! child.hasType ("MOD"))
            continue;

        double lfoNumber = 0.0, depth = 0.0;
        // Bounded before the cast, since converting a double too large for int is undefined.
        if (! vesk::readOutsideNumber (child.getProperty ("lfo"), lfoNumber) || ! (std::abs (lfoNumber) < 1000.0))
            continue;
        const int lfo = (int) lfoNumber;
        auto targetId = child.getProperty ("target").toString();
        if (targetId == "balance")
            targetId = vesk::ParamIds::spaceAmount;
        const int target = vesk::getModulationTargetIndex (targetId);
        if (lfo < 0 || lfo >= numLfos || target < 0)
            continue;

        // "nan" and "inf" would read as numbers: such a link is dropped rather than clamped into the audio.
        if (! vesk::readOutsideNumber (child.getProperty ("depth"), depth))
            continue;

        // When an LFO and target repeat, the last depth wins; links beyond the free slots are
        // dropped.
        setSlot (lfo, target, (float) juce::jlimit (-1.0, 1.0, depth));
    }
}
