#pragma once

#include "engine/NoiseCatalogue.h"

namespace vesk
{
/** The process-wide bank of noise textures. The catalogue fixes its order: a row's index is
    the noiseType choice and the bank's entry. */
class NoiseBank
{
public:
    /** The catalogue, built once on first use (thread-safe), read-only afterwards. */
    static const std::vector<NoiseInfo>& getCatalogue();
    /** The catalogue's names in row order. */
    static juce::StringArray getNames();
};
} // namespace vesk
