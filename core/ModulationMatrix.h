#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <atomic>
#include <cstdint>

namespace vesk
{
/** Number of modulatable parameters, and the size of the per-target tables (room to grow). */
inline constexpr int numModulationTargets = 22;
inline constexpr int modulationTableSize = 32;

/** The 22 modulatable parameter IDs; a slot's target is an index into this list. Thread-safe. */
const juce::StringArray& getModulationTargetIds();
/** Position of id in the target list (exact, case-sensitive), or -1. */
int getModulationTargetIndex (const juce::String& id);
/** True for intensity, tail, size and damping: moving them needs a new impulse response. */
bool isImpulseResponseTarget (int targetIndex) noexcept;

/** Parameter IDs of the settings of LFO i (0 or 1): "lfo1Rate" ... "lfo2Retrig". */
juce::String lfoRateId (int i);
juce::String lfoSyncId (int i);
juce::String lfoDivId (int i);
juce::String lfoShapeId (int i);
juce::String lfoRetrigId (int i);
} // namespace vesk

/** One routing entry. Writers follow one order so a lock-free reader never sees a half-made link:
    linking writes depth then target; unlinking writes target -1 then depth 0. */
struct ModulationSlot
{
    std::atomic<std::int32_t> target { -1 };
    std::atomic<float> depth { 0.0f };
};

/** Two LFOs by eight slots, plus what the audio thread publishes for the window.
    Slots are written on the message thread and read lock-free by the audio thread and the worker.
    Depths are in normalised parameter units, -1..1. */
class ModulationMatrix
{
public:
    static constexpr int numLfos = 2;
    static constexpr int slotsPerLfo = 8;

    ModulationMatrix() = default;

    /** [message thread] Links target t to an LFO, or changes its depth when already linked.
        False when all eight slots of that LFO are in use (or the arguments are unusable). */
    bool setSlot (int lfo, int targetIndex, float depth);

    /** [message thread] Empties every slot. */
    void clear();

    /** [any thread] Whether any of the sixteen slots holds a target. */
    bool anySlotInUse() const noexcept;

    /** [message thread] The MODULATION element of the current routing. */
    juce::ValueTree toValueTree() const;
    /** [message thread] Replaces the routing with the stored one; an invalid tree empties it. */
    void fromValueTree (const juce::ValueTree& tree);

    ModulationSlot slots[numLfos][slotsPerLfo];
    std::atomic<float> liveOffsets[vesk::modulationTableSize] {};
    std::atomic<float> lfoValues[numLfos] {};

    JUCE_DECLARE_NON_COPYABLE (ModulationMatrix)
};
