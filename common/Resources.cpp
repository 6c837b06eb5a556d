/*
 * Gives the program's embedded noise, pack and preset data one common form. Each table pairs a
 * generated list of identifiers with a list of file names, and both searching and walking go
 * through the table's own lookup function, so neither depends on which data set it is given.
 */
#include "common/Resources.h"

#include "NoiseData.h"
#include "PackData.h"
#include "PresetData.h"

#include <cstring>

namespace vesk::resources
{
juce::String getNoiseCatalogueText()
{
    int size = 0;
    const char* data = NoiseData::getNamedResource ("noise_txt", size);
    // A negative size would make fromUTF8 read on to a null terminator, so it gives an empty
    // string too.
    if (data == nullptr || size <= 0)
        return {};
    return juce::String::fromUTF8 (data, size);
}

std::vector<Resource> getNoiseResources()
{
    return walk (getNoiseTable());
}

const ResourceTable& getPresetTable() noexcept
{
    // Built on the first call and shared by later ones, so the returned reference stays valid.
    static const ResourceTable table { PresetData::namedResourceList, PresetData::originalFilenames,
                                       PresetData::namedResourceListSize, &PresetData::getNamedResource };
    return table;
}

const ResourceTable& getPackTable() noexcept
{
    static const ResourceTable table { PackData::namedResourceList, PackData::originalFilenames,
                                       PackData::namedResourceListSize, &PackData::getNamedResource };
    return table;
}

const ResourceTable& getNoiseTable() noexcept
{
    static const ResourceTable table { NoiseData::namedResourceList, NoiseData::originalFilenames,
                                       NoiseData::namedResourceListSize, &NoiseData::getNamedResource };
    return table;
}

const char* findByFileName (const ResourceTable& table, const char* fileName, int& size) noexcept
{
    // Cleared first so that a failed search reports 0 along with null.
    size = 0;
    if (fileName == nullptr)
        return nullptr;
    // Exact, case-sensitive match; the first hit wins. Index i must mean the same resource in both
    // lists.
    for (int i = 0; i < table.count; ++i)
        if (std::strcmp (table.fileNames[i], fileName) == 0)
            return table.getNamedResource (table.identifiers[i], size);
    return nullptr;
}

std::vector<Resource> walk (const ResourceTable& table)
{
    std::vector<Resource> entries;
    entries.reserve ((size_t) table.count);
    for (int i = 0; i < table.count; ++i)
    {
        int size = 0;
        const char* data = table.getNamedResource (table.identifiers[i], size);
        // Added even if the lookup returned null, so entry i always matches table index i.
        entries.push_back ({ table.fileNames[i], data, size, table.identifiers[i] });
    }
    return entries;
}
} // namespace vesk::resources
