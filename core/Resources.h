#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace vesk::resources
{
/** One built-in resource: its file name and its bytes (valid for the module's lifetime). */
struct Resource
{
    juce::String fileName;
    const void* data = nullptr;
    int size = 0;
};

/** The built-in noise catalogue text (noise.txt); empty when it is not built in. */
juce::String getNoiseCatalogueText();

/** The noise table walked in table order: the fifty recordings, then noise.txt. */
std::vector<Resource> getNoiseResources();
} // namespace vesk::resources
