#pragma once

#include <juce_core/juce_core.h>

namespace vesk::resources
{
/** The built-in noise catalogue text; empty while the recordings are not built in. */
juce::String getNoiseCatalogueText();
} // namespace vesk::resources
