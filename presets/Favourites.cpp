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

bool PresetLibrary::changeFavourites (std::function<bool (juce::StringArray&)> change)
{
    return changeList (std::move (change), true, lockWait);
}

bool PresetLibrary::changeQuickSlots (std::function<bool (juce::StringArray&)> change)
{
    return changeList (std::move (change), false, lockWait);
}

bool PresetLibrary::changeList (ListChange change, bool favouritesList, std::chrono::milliseconds wait)
{
    auto& held = favouritesList ? heldFavourites : heldQuickSlots;
    auto& list = favouritesList ? favourites : quick;
    const auto updateFlags = [this] {
        for (auto& entry : entries)
            entry.isFavourite = favourites.contains (entry.key);
    };

    const LibraryLock lock (root, wait);
    if (lock.isBusy())
    {
        // Held back, not waited for: shown at once, written when the lock is free.
        if (change != nullptr && change (list))
            held.push_back (std::move (change));
        updateFlags();
        startRetrying();
        return true;
    }

    juce::StringArray stored;
    if (tryReadKeyList (favouritesList ? getFavouritesFile() : getQuickSlotsFile(), favouritesList ? "FAVORITE" : "SLOT", stored))
        list = favouritesList ? uniqueKeys (stored) : stored;
    if (! favouritesList)
        padQuickSlots (list);

    // Held-back changes were made in memory already: they are written whatever they find.
    bool changed = ! held.empty();
    for (auto& c : held)
        c (list);
    held.clear();
    if (change != nullptr)
        changed = change (list) || changed;
    const bool saved = ! changed || (favouritesList ? saveFavourites() : saveQuickSlots());
    if (favouritesList)
        updateFlags();
    return saved;
}

void PresetLibrary::applyHeldBack (bool favouritesList)
{
    for (auto& c : favouritesList ? heldFavourites : heldQuickSlots)
        c (favouritesList ? favourites : quick);
}

bool PresetLibrary::retryHeldBackChanges()
{
    if (! heldFavourites.empty())
        changeList (nullptr, true, std::chrono::milliseconds (0));
    if (! heldQuickSlots.empty())
        changeList (nullptr, false, std::chrono::milliseconds (0));
    if (! hasHeldBackChanges() && retryTimer != nullptr)
        retryTimer->stopTimer();
    return ! hasHeldBackChanges();
}

void PresetLibrary::startRetrying()
{
    struct Retry final : juce::Timer
    {
        explicit Retry (PresetLibrary& l) : library (l) {}
        void timerCallback() override { library.retryHeldBackChanges(); }
        PresetLibrary& library;
    };
    if (retryTimer == nullptr)
        retryTimer = std::make_unique<Retry> (*this);
    if (! retryTimer->isTimerRunning())
        retryTimer->startTimer (100);
}

PresetLibrary::~PresetLibrary()
{
    retryTimer.reset();
    if (! hasHeldBackChanges())
        return;
    // Last chance: a short wait, then, like any lock that cannot be had, unlocked.
    if (! retryHeldBackChanges())
    {
        if (! heldFavourites.empty())
            saveFavourites();
        if (! heldQuickSlots.empty())
            saveQuickSlots();
    }
}

bool PresetLibrary::setFavourite (const juce::String& key, bool on)
{
    return changeFavourites ([key, on] (juce::StringArray& list)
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
    applyHeldBack (true); // not written yet, still the user's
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

    return changeQuickSlots ([index, key] (juce::StringArray& slots)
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

    const bool saved = changeQuickSlots ([key] (juce::StringArray& slots)
    {
        if (slots.contains (key))
            return false;
        for (int i = 0; i < numQuickSlots; ++i)
            if (slots[i].isEmpty())
            {
                slots.set (i, key);
                return true;
            }
        return false;
    });
    return isInQuickSlots (key) && saved;
}

bool PresetLibrary::replaceQuickKey (const juce::String& oldKey, const juce::String& newKey)
{
    if (oldKey.isEmpty())
        return true;

    return changeQuickSlots ([oldKey, newKey] (juce::StringArray& slots)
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
    applyHeldBack (false);
}
} // namespace vesk::presets
