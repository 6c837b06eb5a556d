// The MODULATION element comes from project states and preset files: whatever it says, every
// slot ends up empty or a known target with a finite depth in -1..1.
#include "core/ModulationMatrix.h"
#include "common/SafeXml.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    vesk::fuzz::initialiseOnce();
    auto xml = vesk::parseOutsideXml (reinterpret_cast<const char*> (data), size);
    if (xml == nullptr)
        return 0;

    ModulationMatrix matrix;
    matrix.fromValueTree (juce::ValueTree::fromXml (*xml));
    const int targets = (int) vesk::getModulationTargetIds().size();
    for (auto& lfo : matrix.slots)
        for (auto& slot : lfo)
        {
            const int target = slot.target.load();
            const float depth = slot.depth.load();
            if (target < -1 || target >= targets || ! std::isfinite (depth) || std::abs (depth) > 1.0f)
                std::abort();
        }
    // What was read writes back and reads again to the same routing.
    ModulationMatrix again;
    again.fromValueTree (matrix.toValueTree());
    for (int l = 0; l < ModulationMatrix::numLfos; ++l)
        for (int s = 0; s < ModulationMatrix::slotsPerLfo; ++s)
            if (again.slots[l][s].target.load() != matrix.slots[l][s].target.load())
                std::abort();
    return 0;
}
