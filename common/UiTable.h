#pragma once

namespace vesk
{
/** The bytes of one built-in interface asset (font or image) found by its exact file name, with
    their size in sizeOut; null and 0 when no asset has that name. The data is static: never free it.
    Any thread. */
const char* getUiResourceByFileName (const char* fileName, int& sizeOut);
} // namespace vesk
