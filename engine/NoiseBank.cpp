#include "engine/NoiseBank.h"
#include "core/Resources.h"

namespace vesk
{
const std::vector<NoiseInfo>& NoiseBank::getCatalogue()
{
    static const std::vector<NoiseInfo> catalogue = buildNoiseCatalogue (resources::getNoiseCatalogueText());
    return catalogue;
}

juce::StringArray NoiseBank::getNames()
{
    juce::StringArray names;
    for (const auto& row : getCatalogue())
        names.add (row.name);
    return names;
}
} // namespace vesk
