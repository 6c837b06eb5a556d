#include "core/Resources.h"

namespace vesk::resources
{
juce::String getNoiseCatalogueText()
{
    return {};
}
} // namespace vesk::resources
