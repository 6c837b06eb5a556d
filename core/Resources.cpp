/*
 * Reads the data embedded as NoiseData, either one named entry decoded as text or a table of the
 * entries that resolve.
 */
#include "core/Resources.h"

#include <NoiseData.h>

namespace vesk::resources
{
juce::String getNoiseCatalogueText()
{
    int size = 0;
    const char* data = NoiseData::getNamedResource ("noise_txt", size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::String::fromUTF8 (data, size);
}

std::vector<Resource> getNoiseResources()
{
    std::vector<Resource> table;
    table.reserve ((size_t) NoiseData::namedResourceListSize);
    for (int i = 0; i < NoiseData::namedResourceListSize; ++i)
    {
        const char* id = NoiseData::namedResourceList[i];
        int size = 0;
        const char* data = NoiseData::getNamedResource (id, size);
        // The id is a C++ identifier with the punctuation replaced, so the table carries the
        // original file name, extension included.
        const char* fileName = NoiseData::getNamedResourceOriginalFilename (id);
        if (data != nullptr && fileName != nullptr)
            table.push_back ({ juce::String::fromUTF8 (fileName), data, size });
    }
    return table;
}
} // namespace vesk::resources
