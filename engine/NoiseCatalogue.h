#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace vesk
{
/** One noise texture of the catalogue: its choice name, group and the editor's visual values. */
struct NoiseInfo
{
    juce::String name;
    juce::String section;
    int count = 0;
    float thickness = 0.0f;
    float speed = 0.0f;
    float waves = 0.0f;
    float sparkle = 0.0f;
};

/** Builds the catalogue: the four generated classics at rows 0..3, then the rows of the
    catalogue text (each at index number - 1, gaps filled with "unused"). An empty text gives
    the classics only. Message or any thread; no shared state. */
std::vector<NoiseInfo> buildNoiseCatalogue (const juce::String& catalogueText);
} // namespace vesk
