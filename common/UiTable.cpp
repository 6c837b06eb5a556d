/*
 * Maps an exact file name to its generated identifier by a linear walk, then fetches the bytes
 * through that identifier.
 */
#include "common/UiTable.h"
#include <UiData.h>
#include <cstring>

namespace vesk
{
const char* getUiResourceByFileName (const char* fileName, int& sizeOut)
{
    // Cleared first, so a null name also leaves size 0.
    sizeOut = 0;
    if (fileName == nullptr)
        return nullptr;

    for (int i = 0; i < UiData::namedResourceListSize; ++i)
        if (std::strcmp (UiData::originalFilenames[i], fileName) == 0)
            return UiData::getNamedResource (UiData::namedResourceList[i], sizeOut);

    return nullptr;
}
} // namespace vesk
