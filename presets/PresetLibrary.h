#pragma once

#include "presets/PresetFormat.h"
#include "presets/PresetQuery.h"
#include "presets/SpaceFacts.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <functional>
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
    // Favourites and quick slots. Other instances and processes share the files: each change
    // reads the file again under the library's lock, applies itself and writes the result
    // back (through a temporary file that replaces the old one). The operations that write
    // return false when the file could not be written (the lists in memory keep the change,
    // the old file stays).

    /** Under the library lock: favourites = the file's list (kept as it is when the file cannot
        be read), change applied (it returns whether it changed anything), saved when changed,
        and isFavourite of every entry brought up to date. False only when the save failed.
        The message thread never waits for the lock longer than lockWait: while another
        instance or process holds it, the change is applied in memory at once and held back,
        and a timer (or the next change, or retryHeldBackChanges) writes it once the lock is
        free, applied again to the file as it then stands. The change must therefore hold no
        references. */
    bool changeFavourites (std::function<bool (juce::StringArray&)> change);
    /** The same for the quick slots (padded to six before the change sees them). */
    bool changeQuickSlots (std::function<bool (juce::StringArray&)> change);
    /** Writes the changes held back while the lock was busy, when it is free now. True when
        nothing is left held back. */
    bool retryHeldBackChanges();
    bool hasHeldBackChanges() const noexcept { return ! heldFavourites.empty() || ! heldQuickSlots.empty(); }
    /** About a frame: the longest the message thread waits for another holder of the lock. */
    static constexpr std::chrono::milliseconds lockWait { 15 };

    ~PresetLibrary();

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

    //==============================================================================
    // Query and sort (LibraryQuery.cpp). Nothing here changes the library.

    /** Indices into entries of the entries that pass the query, stably sorted by its key. */
    std::vector<int> query (const PresetQuery& q) const;
    /** Entry a goes before entry b under the query's key and direction; ties go by name, then
        pack (natural order ignoring case), and both reverse when descending. */
    bool compareEntries (int a, int b, const PresetQuery& q) const;
    /** Entries whose pack is exactly this name; all entries for an empty name. */
    int countInPack (const juce::String& pack) const;

    //==============================================================================
    // Editing (PresetEditing.cpp). An operation that fails for a reason the user should hear
    // writes one message into error (only on failure); new keys are written only on success.
    // Pack names are used exactly as given and must have the valid-name form for any file
    // operation. Operations that change presets end with a rescan.

    /** Saves a prepared preset tree as pack/<sanitised name><extension>. Without overwrite an
        existing file of that name is refused ("already exists"). */
    bool saveNew (const juce::ValueTree& tree, const juce::String& pack, bool overwrite, juce::String& newKey, juce::String& error);
    /** Writes new metadata into a user preset (its creation time kept), renaming or moving it
        when name or pack changed; favourites and quick slots follow the new key. Paths compare
        exactly: another preset whose name differs only in letter case is never replaced. */
    bool updateEntry (const juce::String& key, const PresetMeta& meta, const juce::String& pack, juce::String& newKey, juce::String& error);
    /** Deletes a user preset's file and drops its favourite and quick slots. True when the file
        is gone; a file that cannot be deleted (a read-only folder) changes nothing. */
    bool deleteEntry (const juce::String& key);
    /** Creates the folder of the trimmed name; an existing one is fine. A built-in pack's name
        in any letter case is refused with a message naming it. */
    bool createPack (const juce::String& pack, juce::String& error);
    /** Moves a user pack's folder to the user's trash and drops its favourites and quick slots.
        When the trash cannot take it nothing is deleted, unless permanentlyIfNoTrash (the
        user's explicit choice) allows deleting it outright. */
    bool deletePack (const juce::String& pack, juce::String& error, bool permanentlyIfNoTrash = false);
    /** Decodes the image (PNG, JPEG, GIF), narrows it to 1200 pixels when wider, and stores it
        as the pack's opaque cover.jpg. The old cover is replaced only once the new one is
        written. */
    bool setPackCover (const juce::String& pack, const juce::File& imageFile, juce::String& error);
    /** cover.jpg of a user pack, else cover.png, else an empty File. */
    juce::File findPackCover (const juce::String& pack) const;
    /** Deletes cover.jpg and cover.png of a user pack. */
    void removePackCover (const juce::String& pack);
    /** The cover of a built-in pack (exact name), or a null image. */
    juce::Image getFactoryCover (const juce::String& pack) const;
    /** Writes a pack ("" for all) into destination/<pack>/, one file per preset named after the
        preset. Never replaces a file (a taken name gets a number) and refuses a destination in
        the library. True when everything was written. */
    bool exportPack (const juce::String& pack, const juce::File& destination);
    /** Reads each file as a preset of this library (a whole sound imported among learned
        spaces gives its learned space) and writes it into the pack under its own name, or the
        first free "name(n)". Returns the number imported. */
    int importFiles (const juce::Array<juce::File>& files, const juce::String& pack);

    /** "VESK" or "STUDIO", as the messages name the library's presets. */
    juce::String getKindWord() const { return kind == spaceKind ? "VESK" : "STUDIO"; }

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
    using ListChange = std::function<bool (juce::StringArray&)>;
    bool changeList (ListChange change, bool favouritesList, std::chrono::milliseconds wait);
    void applyHeldBack (bool favouritesList);
    void startRetrying();

    std::vector<ListChange> heldFavourites, heldQuickSlots;
    std::unique_ptr<juce::Timer> retryTimer;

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
