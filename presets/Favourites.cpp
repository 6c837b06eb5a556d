#include "presets/PresetLibrary.h"

#include "core/SafeXml.h"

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

/** The key attribute of every child named childName (any letter case), in document order. */
juce::StringArray readKeyList (const juce::File& file, const char* childName)
{
    struct stat info {};
    const auto path = file.getFullPathName();
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxListFileBytes)
        return {};

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return {};
    const auto xml = vesk::parseOutsideXml (static_cast<const char*> (data.getData()), data.getSize());
    if (xml == nullptr)
        return {};

    juce::StringArray keys;
    for (const auto* child : xml->getChildIterator())
        if (child->getTagName().equalsIgnoreCase (childName))
            keys.add (child->getStringAttribute ("key"));
    return keys;
}
} // namespace

bool writeFavouritesFile (const juce::File& file, const juce::StringArray& keys)
{
    return writeKeyList (file, "VESKS_FAVORITES", "FAVORITE", keys);
}

juce::StringArray readFavouritesFile (const juce::File& file)
{
    juce::StringArray unique;
    for (const auto& key : readKeyList (file, "FAVORITE"))
        unique.addIfNotAlreadyThere (key);
    return unique;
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
bool PresetLibrary::setFavourite (const juce::String& key, bool on)
{
    if (on)
        favourites.addIfNotAlreadyThere (key);
    else
        favourites.removeString (key);

    const bool saved = saveFavourites();
    for (auto& entry : entries)
        if (entry.key == key)
            entry.isFavourite = on;
    return saved;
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

    if (key.isNotEmpty())
        for (auto& slot : quick)
            if (slot == key)
                slot = {};
    while (quick.size() <= index)
        quick.add ({});
    quick.set (index, key);
    return saveQuickSlots();
}

bool PresetLibrary::toggleQuickSlot (const juce::String& key, bool on)
{
    if (! on)
        return replaceQuickKey (key, {});
    if (isInQuickSlots (key))
        return true;

    for (int i = 0; i < juce::jmin (quick.size(), numQuickSlots); ++i)
        if (quick[i].isEmpty())
            return setQuickSlot (i, key);
    return false;
}

bool PresetLibrary::replaceQuickKey (const juce::String& oldKey, const juce::String& newKey)
{
    if (quick.isEmpty() || oldKey.isEmpty())
        return true;

    bool changed = false;
    for (auto& slot : quick)
        if (slot == oldKey)
        {
            slot = newKey;
            changed = true;
        }
    return ! changed || saveQuickSlots();
}

bool PresetLibrary::saveQuickSlots() const
{
    return writeQuickSlotsFile (getQuickSlotsFile(), quick);
}

void PresetLibrary::loadQuickSlots()
{
    quick.clear();
    for (const auto& key : readQuickSlotsFile (getQuickSlotsFile()))
        if (quick.size() < numQuickSlots)
            quick.add (key);
    while (quick.size() < numQuickSlots)
        quick.add ({});
}
} // namespace vesk::presets
