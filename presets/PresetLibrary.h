#pragma once

#include "presets/PresetFormat.h"
#include "presets/SpaceFacts.h"

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <memory>
#include <vector>

/** The preset libraries: one in-memory catalogue per kind of preset (learned spaces, whole
    sounds), joining the packs built into the module with the user's packs on disk.

    Layout: <Documents>/Sorvan/VESKS (learned spaces, .vesk) and .../STUDIOS (whole sounds,
    .studio). Inside a library folder every sub-folder is a pack (one level, not recursive);
    "User" always exists; favorites.xml and quick.xml hold the favourites and quick slots.

    A preset's key is pack name + "/" + stem, compared exactly (with case) everywhere. A user file
    whose key equals a built-in key is hidden behind the built-in entry.

    Every path made from a pack or preset name goes through getPackFolder / childInside, which
    refuse any name that would resolve outside its folder ("..", separators, a leading "~" that
    the framework would take for a home folder).

    Message thread only: a library takes no locks. A scan never writes a user's file; it only
    creates the User folder when it is missing. */
namespace vesk::presets
{
inline constexpr const char* factoryPackName = "Factory";
inline constexpr const char* userPackName = "User";
inline constexpr const char* secondPackName = "Sorvan";
inline constexpr int numQuickSlots = 6;
inline constexpr int maxPackNameLength = 60;

/** One pack built into the module: its name and its preset texts, in the order given. */
struct FactoryPack
{
    juce::String name;
    std::vector<juce::String> texts;
};

/** One preset of a library. */
struct PresetEntry
{
    juce::String key;        // pack + "/" + stem
    juce::String pack;
    PresetMeta meta;
    juce::File file;         // user entries only
    juce::String factoryXml; // built-in entries only
    bool isFactory = false;  // built-in entries cannot be changed or deleted
    bool isFavourite = false;
    SpaceFacts facts;        // learned-space libraries only; default in whole-sound libraries
};

class PresetLibrary
{
public:
    /** Takes the folder, the texts of the pack "Factory" and the kind (0 learned spaces,
        1 whole sounds), and scans at once. */
    PresetLibrary (const juce::File& root, std::vector<juce::String> factoryTexts, int kind);

    /** Rebuilds entries, favourites, quick slots and unreadableCount from the built-in texts and
        the disk. Creates root/User when missing; writes nothing else.
        What a scan learns of a file is kept for the whole process (every library and processor
        instance), so a file is parsed again only when stat shows it changed: another inode,
        size, modification or change time, or a change time too close to the moment it was read
        to be sure of. Built-in texts are parsed once per process. */
    void rescan();

    /** Adds a built-in pack (its cover is kept when valid, replacing one of the same name), then
        rescans. */
    void addFactoryPack (const juce::String& name, std::vector<juce::String> texts, const juce::Image& cover);

    /** "Factory" (when it has texts), the built-in packs with texts, "User", then the user's pack
        folders in natural order ignoring case. Hidden folders, "Factory" in any letter case and
        a folder named like a built-in pack in another letter case are left out; no name twice. */
    juce::StringArray getPackNames() const;

    /** The first entry with exactly this key, or null. */
    const PresetEntry* findEntry (const juce::String& key) const;
    PresetEntry* findEntry (const juce::String& key);

    /** The entry's preset tree: parsed from its built-in text, or read from its file again. */
    juce::ValueTree loadEntryTree (const PresetEntry& entry) const;

    /** ".vesk" or ".studio". */
    juce::String getExtension() const { return getPresetFileExtension (kind); }

    /** The folder of a pack inside root, or an empty File when the name would resolve anywhere
        else (empty, ".", "..", a separator, a leading "~"). The name is used exactly as given. */
    juce::File getPackFolder (const juce::String& pack) const;

    /** "Factory" or the name of a built-in pack, in any letter case. */
    bool isBuiltInPackName (const juce::String& pack) const;

    /** A pack a user preset may be written into: a valid pack name that is not a built-in pack's
        in any letter case, so a saved, imported or moved preset can never be hidden behind a
        built-in entry of the same key. */
    bool canSaveIntoPack (const juce::String& pack) const;

    //==============================================================================
    // Favourites and quick slots. Every write goes through a temporary file that replaces the
    // old one; the operations that write return false when the file could not be written (the
    // lists in memory keep the change, the old file stays).

    /** on adds the key unless present, off removes every copy; saves favorites.xml and updates
        isFavourite of the entries with that key. False when the file could not be written. */
    bool setFavourite (const juce::String& key, bool on);
    bool saveFavourites() const;
    void loadFavourites();
    int countFavourites() const;

    /** False for an empty key, else whether a slot holds exactly this key. */
    bool isInQuickSlots (const juce::String& key) const;
    /** Ignored for an index outside 0..5 (returns true: nothing to save). A non-empty key first
        leaves every slot it holds, so it sits in one slot at most; an empty key frees the slot.
        Saves quick.xml; false when that failed. */
    bool setQuickSlot (int index, const juce::String& key);
    /** off: frees every slot holding the key. on: true when the key already sits in a slot;
        otherwise it takes the lowest free slot. False when the strip is full (nothing changes)
        or quick.xml could not be written (isInQuickSlots then tells which). */
    bool toggleQuickSlot (const juce::String& key, bool on);
    /** Every slot holding a non-empty oldKey takes newKey ("" frees it); saves when a slot
        changed. False only when that save failed. */
    bool replaceQuickKey (const juce::String& oldKey, const juce::String& newKey);
    bool saveQuickSlots() const;
    /** The first six SLOT keys of quick.xml, padded with free slots to six. */
    void loadQuickSlots();

    juce::File getFavouritesFile() const { return root.getChildFile ("favorites.xml"); }
    juce::File getQuickSlotsFile() const { return root.getChildFile ("quick.xml"); }

    //==============================================================================
    juce::File root;
    int kind = spaceKind;
    std::vector<juce::String> factoryTexts;
    std::vector<FactoryPack> factoryPacks;
    std::map<juce::String, juce::Image> factoryCovers;
    std::vector<PresetEntry> entries;
    juce::StringArray favourites;
    juce::StringArray quick;
    int unreadableCount = 0;

private:
    void addBuiltInEntries (const std::vector<juce::String>& texts, const juce::String& pack, juce::StringArray& builtInKeys);
    void addUserEntries (const juce::StringArray& builtInKeys);

    JUCE_DECLARE_NON_COPYABLE (PresetLibrary)
};

/** A user pack may have this name: trimmed, it is not empty, at most 60 characters, a legal
    file name as it stands (none of "#@,;:<>*^|?\/ nor a control character), not "Factory" in
    any letter case, and it begins with neither "." nor "~". */
bool isValidPackName (const juce::String& name);

/** Not empty and none of "Factory", "User", "Sorvan" in any letter case (not trimmed). */
bool isDeletablePackName (const juce::String& name);

/** The child of folder with exactly this name, or an empty File when the name is empty, "." or
    "..", holds a "/" or a NUL, or the result would not lie directly inside folder. Unlike
    File::getChildFile it never takes a leading "~" for a home folder. */
juce::File childInside (const juce::File& folder, const juce::String& name);

/** Moves whole sounds saved with the extension .vesk among the learned spaces to the whole-sound
    library: for each pack folder of vesks, each .vesk file holding a VESK_PRESET document is
    written to the pack's folder in studios as a .studio (a name already taken by a different
    sound gets a free numbered name, "Stem (2)"; an identical file is kept), its learned-space
    favourite becomes a whole-sound favourite, and the .vesk is rewritten to hold only its
    learned space (deleted when it had none). A file whose sound cannot be written is left
    alone. Returns the number of files converted; a second run finds nothing to do. */
int migrateStudiosFromSpaceFolder (const juce::File& vesks, const juce::File& studios);

/** The user's Documents folder (not created) followed by "Sorvan". */
juce::File getUserDataFolder();

/** Writes a favourites document, one FAVORITE per key (empty keys too), through a temporary
    file. False when it could not be written. */
bool writeFavouritesFile (const juce::File& file, const juce::StringArray& keys);
/** The key of every FAVORITE element (name compared ignoring case) in document order, each once;
    empty for a missing or malformed file. */
juce::StringArray readFavouritesFile (const juce::File& file);

/** Writes a quick-slot document, one SLOT per key in order, through a temporary file. */
bool writeQuickSlotsFile (const juce::File& file, const juce::StringArray& keys);
/** The key of every SLOT element (name compared ignoring case) in document order (a missing key
    reads as ""); empty for a missing or malformed file. */
juce::StringArray readQuickSlotsFile (const juce::File& file);

//==============================================================================
/** The preset content built into the module, split by kind. */
struct BuiltInContent
{
    std::vector<juce::String> factorySpaces, factoryStudios; // pack "Factory"
    std::vector<juce::String> packSpaces, packStudios;       // pack "Sorvan"
    juce::Image packCover;                                   // null when missing or unreadable
};

/** Reads the two built-in tables in table order. */
BuiltInContent loadBuiltInContent();

/** Both libraries of one processor. */
struct PresetLibraries
{
    std::unique_ptr<PresetLibrary> studios; // kind 1
    std::unique_ptr<PresetLibrary> spaces;  // kind 0
};

/** Migrates whole sounds out of userDataFolder/VESKS, builds the whole-sound library on
    userDataFolder/STUDIOS and the learned-space library on userDataFolder/VESKS with the
    "Factory" texts, then adds the pack "Sorvan" with its cover to each. */
PresetLibraries openPresetLibraries (const juce::File& userDataFolder, const BuiltInContent& content);
} // namespace vesk::presets
