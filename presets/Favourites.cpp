#include "presets/PresetLibrary.h"

#include "common/SafeXml.h"

#include <sys/stat.h>

namespace vesk::presets
{
namespace
{
const juce::Identifier keyId ("key");

/** Favourites and quick slots are a few keys; anything larger is not ours. */
constexpr juce::int64 maxListFileBytes = 4 * 1024 * 1024;

bool writeKeyList (const juce::File& file, const char* rootName, const char* childName, const juce::StringArray& keys)
{
    juce::ValueTree doc (rootName);
    for (const auto& key : keys)
        doc.appendChild (juce::ValueTree (childName, { { keyId, key } }), nullptr);
    // The preset writer's temporary-file replace: a failed write leaves the old file whole.
    return saveTreeToFile (doc, file);
}

/** The key attribute of every child named childName (any letter case), in document order.
    False (and no keys) when the file is missing, not a regular file, too large or not XML. */
bool tryReadKeyList (const juce::File& file, const char* childName, juce::StringArray& keys)
{
    keys.clear();
    struct stat info {};
    const auto path = file.getFullPathName();
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxListFileBytes)
        return false;

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || ! decodeTextFileBytes (data))
        return false;
    const auto xml = vesk::parseOutsideXml (static_cast<const char*> (data.getData()), data.getSize());
    if (xml == nullptr)
        return false;

    for (const auto* child : xml->getChildIterator())
        if (child->getTagName().equalsIgnoreCase (childName))
            keys.add (child->getStringAttribute ("key"));
    return true;
}

juce::StringArray readKeyList (const juce::File& file, const char* childName)
{
    juce::StringArray keys;
    tryReadKeyList (file, childName, keys);
    return keys;
}

juce::StringArray uniqueKeys (const juce::StringArray& keys)
{
    juce::StringArray unique;
    for (const auto& key : keys)
        unique.addIfNotAlreadyThere (key);
    return unique;
}

void padQuickSlots (juce::StringArray& slots)
{
    while (slots.size() > numQuickSlots)
        slots.remove (slots.size() - 1);
    while (slots.size() < numQuickSlots)
        slots.add ({});
}
} // namespace

bool writeFavouritesFile (const juce::File& file, const juce::StringArray& keys)
{
    return writeKeyList (file, "VESKS_FAVORITES", "FAVORITE", keys);
}

juce::StringArray readFavouritesFile (const juce::File& file)
{
    return uniqueKeys (readKeyList (file, "FAVORITE"));
}

bool writeQuickSlotsFile (const juce::File& file, const juce::StringArray& keys)
{
    return writeKeyList (file, "VESKS_QUICK", "SLOT", keys);
}

juce::StringArray readQuickSlotsFile (const juce::File& file)
{
    return readKeyList (file, "SLOT");
}

//==============================================================================
// Several instances (and processes) share these files: every change reads the file again under
// the library's lock, applies only itself and writes the result back, so a change made
// elsewhere since the last scan survives. A file that cannot be read keeps the list in memory.

bool PresetLibrary::changeFavourites (const std::function<bool (juce::StringArray&)>& change)
{
    const LibraryLock lock (root);
    juce::StringArray stored;
    if (tryReadKeyList (getFavouritesFile(), "FAVORITE", stored))
        favourites = uniqueKeys (stored);

    const bool changed = change (favourites);
    const bool saved = ! changed || saveFavourites();
    for (auto& entry : entries)
        entry.isFavourite = favourites.contains (entry.key);
    return saved;
}

bool PresetLibrary::changeQuickSlots (const std::function<bool (juce::StringArray&)>& change)
{
    const LibraryLock lock (root);
    juce::StringArray stored;
    if (tryReadKeyList (getQuickSlotsFile(), "SLOT", stored))
        quick = stored;
    padQuickSlots (quick);

    const bool changed = change (quick);
    return ! changed || saveQuickSlots();
}

bool PresetLibrary::setFavourite (const juce::String& key, bool on)
{
    return changeFavourites ([&] (juce::StringArray& list)
    {
        if (on)
            list.addIfNotAlreadyThere (key);
        else
            list.removeString (key);
        return true;
    });
}

bool PresetLibrary::saveFavourites() const
{
    return writeFavouritesFile (getFavouritesFile(), favourites);
}

void PresetLibrary::loadFavourites()
{
    favourites = readFavouritesFile (getFavouritesFile());
}

int PresetLibrary::countFavourites() const
{
    return (int) std::count_if (entries.begin(), entries.end(), [] (const PresetEntry& e) { return e.isFavourite; });
}

bool PresetLibrary::isInQuickSlots (const juce::String& key) const
{
    return key.isNotEmpty() && quick.contains (key);
}

bool PresetLibrary::setQuickSlot (int index, const juce::String& key)
{
    if (index < 0 || index >= numQuickSlots)
        return true;

    return changeQuickSlots ([&] (juce::StringArray& slots)
    {
        if (key.isNotEmpty())
            for (auto& slot : slots)
                if (slot == key)
                    slot = {};
        slots.set (index, key);
        return true;
    });
}

bool PresetLibrary::toggleQuickSlot (const juce::String& key, bool on)
{
    if (! on)
        return replaceQuickKey (key, {});

    bool placed = false;
    const bool saved = changeQuickSlots ([&] (juce::StringArray& slots)
    {
        if (isInQuickSlots (key))
        {
            placed = true;
            return false;
        }
        for (int i = 0; i < numQuickSlots; ++i)
            if (slots[i].isEmpty())
            {
                slots.set (i, key);
                placed = true;
                return true;
            }
        return false;
    });
    return placed && saved;
}

bool PresetLibrary::replaceQuickKey (const juce::String& oldKey, const juce::String& newKey)
{
    if (oldKey.isEmpty())
        return true;

    return changeQuickSlots ([&] (juce::StringArray& slots)
    {
        bool changed = false;
        for (auto& slot : slots)
            if (slot == oldKey)
            {
                slot = newKey;
                changed = true;
            }
        return changed;
    });
}

bool PresetLibrary::saveQuickSlots() const
{
    return writeQuickSlotsFile (getQuickSlotsFile(), quick);
}

void PresetLibrary::loadQuickSlots()
{
    quick = readQuickSlotsFile (getQuickSlotsFile());
    padQuickSlots (quick);
}
} // namespace vesk::presets
