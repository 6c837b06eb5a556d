/*
 * Lists the presets of one kind, built-in texts as well as files in pack folders, and opens the
 * pair of libraries the program works with. rescan rebuilds the list from scratch: built-in
 * entries first, then user files whose keys are still free, then the favourite marks. Parsing is
 * slow, so its results sit in a cache shared by the whole process and guarded by a mutex, keyed by
 * text or by path with a file stamp. openPresetLibraries first moves whole sounds out of the
 * learned-space folder, because each library scans its folder as soon as it is constructed.
 */
#include "presets/PresetLibrary.h"

#include "common/Resources.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <sys/stat.h>
#include <time.h>

namespace vesk::presets
{
namespace
{
// Must stay the same name as the analysis element PresetFormat.cpp writes, or describe would find
// no analysis to compute facts from.
const juce::Identifier analysisElementType ("VESK_ANALYSIS");

/** Pack folders of a library folder, in listing order: hidden ones (a leading ".") left out. */
juce::Array<juce::File> listPackFolders (const juce::File& root)
{
    // The search is not recursive: packs are the direct subfolders, and deeper folders are not
    // seen.
    juce::Array<juce::File> folders;
    for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false))
        if (! folder.getFileName().startsWithChar ('.') && ! folder.isHidden())
            folders.add (folder);
    return folders;
}

juce::Array<juce::File> listPresetFiles (const juce::File& folder, const juce::String& extension)
{
    return folder.findChildFiles (juce::File::findFiles, false, "*" + extension);
}

// createLegalFileName lets control characters through, so isValidPackName needs this separate
// test.
bool hasControlCharacter (const juce::String& name)
{
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return true;
    return false;
}

/** The identity of a file's content as far as stat can tell. */
struct FileStamp
{
    // The fields cover for each other: a file replaced by renaming gets another inode even at
    // equal size and time, and the change time moves even when a tool sets the modification time
    // back.
    juce::int64 inode = 0, size = 0, modifiedNs = 0, changedNs = 0;
    bool operator== (const FileStamp& o) const
    {
        return inode == o.inode && size == o.size && modifiedNs == o.modifiedNs && changedNs == o.changedNs;
    }
};

/** False for anything but a regular file. */
bool stampOf (const juce::File& file, FileStamp& stamp)
{
    // On failure the stamp keeps what it held.
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;
    stamp.inode = (juce::int64) info.st_ino;
    stamp.size = (juce::int64) info.st_size;
    stamp.modifiedNs = (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
    stamp.changedNs = (juce::int64) info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec;
    return true;
}

juce::int64 wallClockNs()
{
    // The real-time clock, because the result is compared with file timestamps, which a monotonic
    // clock could not be.
    timespec now {};
    ::clock_gettime (CLOCK_REALTIME, &now);
    return (juce::int64) now.tv_sec * 1000000000 + now.tv_nsec;
}

/** A file changed this close to the moment it was read may change again within the file
    system's timestamp resolution (milliseconds on some) without its stamp showing it. */
constexpr juce::int64 settledNs = 2000000000;

/** What a scan learned of one preset (a user file or a built-in text). */
struct ScanResult
{
    FileStamp stamp;          // user files only
    juce::int64 readAtNs = 0; // user files only
    // Failures are cached as well, so a broken file is not parsed again on each rescan while it
    // stays unchanged.
    bool valid = false;
    PresetMeta meta;
    SpaceFacts facts;
};

/** Scan results shared by every library of the process (each processor instance has its own
    pair, and a host may build many at once, also on different threads). */
struct ScanCache
{
    // Held for looking up, storing and pruning, not while a preset is parsed. Two libraries may
    // therefore parse the same preset at once; the later result simply replaces the earlier one.
    std::mutex lock;
    // By kind, then by full path or built-in text (UTF-8 bytes: the framework's string
    // comparison decodes every character and was the slowest part of a rescan).
    std::unordered_map<std::string, ScanResult> files[2];
    // The key is the complete text, so an entry here cannot go stale and needs no stamp.
    std::unordered_map<std::string, ScanResult> texts[2];
};

ScanCache& scanCache()
{
    // Built on first use; the language guarantees that this happens once even when several threads
    // arrive together.
    static ScanCache cache;
    return cache;
}

int cacheSlot (int kind)
{
    // Any kind other than a learned space shares slot 1, which keeps the index inside the
    // two-element arrays.
    return kind == spaceKind ? 0 : 1;
}

/** The metadata and (learned spaces) the facts of a preset tree. */
void describe (PresetMeta& meta, SpaceFacts& facts, const juce::ValueTree& tree, int kind, const juce::String& defaultSource)
{
    // For a whole sound the facts stay as the caller passed them.
    meta = readMetaFromTree (tree);
    if (kind == spaceKind)
        facts = computeSpaceFacts (tree.getChildWithName (analysisElementType), defaultSource);
}

/** loadTreeFromFile (file, studioKind), without parsing the learned spaces that fill the folder:
    a file that nowhere holds the whole-sound root element's name cannot be a whole sound. */
juce::ValueTree loadWholeSoundQuickly (const juce::File& file)
{
    juce::MemoryBlock data;
    // Decoded before the search, since in UTF-16 the bytes of the root tag would not be adjacent.
    if (! readPresetFileBytes (file, data) || ! decodeTextFileBytes (data))
        return {};
    static const char rootTag[] = "<VESK_PRESET";
    // Only a filter: the tag may also occur elsewhere in a file, so a hit still goes through the
    // full parse and validity check.
    if (::memmem (data.getData(), data.getSize(), rootTag, sizeof (rootTag) - 1) == nullptr)
        return {};
    return parsePresetTree (data.getData(), data.getSize(), studioKind);
}

bool isSameSound (const juce::File& existing, const juce::ValueTree& sound)
{
    // Both trees are rendered anew and compared as text, so different indents or line ends in the
    // file do not matter, while any differing attribute or child does. An unreadable file is never
    // the same sound.
    const auto stored = loadTreeFromFile (existing, studioKind);
    return stored.isValid() && toPresetFileText (stored) == toPresetFileText (sound);
}
} // namespace

//==============================================================================
PresetLibrary::PresetLibrary (const juce::File& rootFolder, std::vector<juce::String> texts, int libraryKind)
    : root (rootFolder), kind (libraryKind), factoryTexts (std::move (texts)), quick()
{
    // The library is usable once constructed, at the price of reading the disk here. Packs added
    // later trigger their own scan.
    rescan();
}

void PresetLibrary::rescan()
{
    // Pointers obtained from findEntry refer to elements of this list and become invalid here.
    entries.clear();
    unreadableCount = 0;

    // Without a usable root getPackFolder gives an empty File, and no folder is created.
    if (auto user = getPackFolder (userPackName); user != juce::File())
        user.createDirectory();

    loadFavourites();
    loadQuickSlots();

    // Collected while the built-in entries are added, so that addUserEntries can leave out files
    // with the same key. That is why the built-in ones must come first.
    juce::StringArray builtInKeys;
    addBuiltInEntries (factoryTexts, factoryPackName, builtInKeys);
    for (const auto& pack : factoryPacks)
        addBuiltInEntries (pack.texts, pack.name, builtInKeys);

    addUserEntries (builtInKeys);

    // Marks are set last, on built-in and user entries alike, and are not part of the cached
    // results, which other libraries share.
    for (auto& entry : entries)
        entry.isFavourite = favourites.contains (entry.key);
}

void PresetLibrary::addBuiltInEntries (const std::vector<juce::String>& texts, const juce::String& pack,
                                       juce::StringArray& builtInKeys)
{
    auto& cache = scanCache();
    for (const auto& text : texts)
    {
        const auto textKey = text.toStdString();
        ScanResult result;
        bool known = false;
        {
            // The result is copied out while the lock is held, because another thread may clear or
            // change the map as soon as it is released.
            const std::lock_guard<std::mutex> guard (cache.lock);
            const auto it = cache.texts[cacheSlot (kind)].find (textKey);
            if ((known = it != cache.texts[cacheSlot (kind)].end()))
                result = it->second;
        }
        if (! known)
        {
            const auto tree = parsePresetTree (text, kind);
            result.valid = tree.isValid();
            if (result.valid)
                describe (result.meta, result.facts, tree, kind, "Factory");
            const std::lock_guard<std::mutex> guard (cache.lock);
            auto& texts = cache.texts[cacheSlot (kind)];
            // Emptying the map costs only time: a dropped text is parsed again when it is next
            // needed.
            if (texts.size() > 4096) // only the module's own texts belong here
                texts.clear();
            texts[textKey] = result;
        }

        if (! result.valid)
        {
            // A built-in text that does not parse is counted like a broken user file and otherwise
            // left out.
            ++unreadableCount;
            continue;
        }

        PresetEntry entry;
        entry.meta = result.meta;
        entry.facts = result.facts;
        entry.pack = pack;
        // Uses the name as it would appear as a file stem, so the key can match that of a user
        // file: a preset named "Deep/Blue" gets the same ending as a file called DeepBlue.
        entry.key = pack + "/" + sanitisePresetName (entry.meta.name);
        entry.isFactory = true;
        entry.factoryXml = text;
        // Has to happen before the entry is moved into the list, which takes its key away.
        builtInKeys.add (entry.key);
        entries.push_back (std::move (entry));
    }
}

void PresetLibrary::addUserEntries (const juce::StringArray& builtInKeys)
{
    auto& cache = scanCache();
    // Only a reference to the map is taken here; its content is touched under the lock alone.
    auto& files = cache.files[cacheSlot (kind)];
    const auto extension = getExtension();
    // Collects each listed path, readable or not, for the clean-up of the cache at the end.
    std::unordered_set<std::string> seen;

    // A save cut short by a crash leaves its hidden temporary file; nothing else would remove it.
    removeStaleLibraryTemporaries (root);
    for (const auto& folder : listPackFolders (root))
    {
        const auto pack = folder.getFileName();
        removeStaleLibraryTemporaries (folder);
        for (const auto& file : listPresetFiles (folder, extension))
        {
            const auto path = file.getFullPathName().toStdString();
            // Taken before the stamp and the read, so a change made during the read is at least as
            // late as this moment and the result does not count as settled.
            const auto now = wallClockNs();
            FileStamp stamp;
            const bool isFile = stampOf (file, stamp);

            ScanResult result;
            bool known = false;
            if (isFile)
            {
                const std::lock_guard<std::mutex> guard (cache.lock);
                const auto it = files.find (path);
                // A cached result counts only when the stamp is equal and both times lie more than
                // two seconds before the read. A file changed at 10 s and read at 11 s fails, as
                // 10 is not below 9, and is parsed again next time; read at 13 s it passes, as 10
                // is below 11.
                known = it != files.end() && it->second.stamp == stamp && stamp.changedNs < it->second.readAtNs - settledNs
                        && stamp.modifiedNs < it->second.readAtNs - settledNs;
                if (known)
                    result = it->second;
            }
            if (! known)
            {
                // This is the stamp from before the read. If the file changes in between, its next
                // stamp differs from the stored one and the file is read again.
                result.stamp = stamp;
                result.readAtNs = now;
                // Something that is not a regular file is never opened. It is counted as
                // unreadable but not cached, as it has no stamp to compare.
                const auto tree = isFile ? loadTreeFromFile (file, kind) : juce::ValueTree();
                result.valid = tree.isValid();
                if (result.valid)
                    describe (result.meta, result.facts, tree, kind, "File");
                if (isFile)
                {
                    const std::lock_guard<std::mutex> guard (cache.lock);
                    files[path] = result;
                }
            }
            seen.insert (path);

            if (! result.valid)
            {
                ++unreadableCount;
                continue;
            }

            const auto key = pack + "/" + file.getFileNameWithoutExtension();
            // The built-in preset wins over a user file with the same key, so keys from the two
            // sources do not clash. The file remains on disk, unlisted and not counted as
            // unreadable.
            if (builtInKeys.contains (key))
                continue;

            PresetEntry entry;
            // User keys come from the file name, not from the name stored inside, so the two may
            // differ.
            entry.key = key;
            entry.pack = pack;
            entry.meta = std::move (result.meta);
            entry.facts = std::move (result.facts);
            entry.file = file;
            entries.push_back (std::move (entry));
        }
    }

    // Files of this library that are gone leave the cache with it.
    const auto prefix = (root.getFullPathName() + "/").toStdString();
    const std::lock_guard<std::mutex> guard (cache.lock);
    // The prefix ends in "/" so that a neighbouring folder whose name merely begins the same is
    // not taken for this one; entries of other libraries stay. erase already returns the next
    // element, which is why the loop header has no increment.
    for (auto it = files.begin(); it != files.end();)
        it = it->first.compare (0, prefix.size(), prefix) == 0 && seen.count (it->first) == 0 ? files.erase (it) : std::next (it);
}

// The pack must be in the list before rescan runs. The full rescan also drops user files whose
// keys the new pack now claims, and it invalidates pointers to entries.
void PresetLibrary::addFactoryPack (const juce::String& name, std::vector<juce::String> texts, const juce::Image& cover)
{
    factoryPacks.push_back ({ name, std::move (texts) });
    if (cover.isValid())
        factoryCovers[name] = cover;
    rescan();
}

juce::StringArray PresetLibrary::getPackNames() const
{
    // The order is fixed: the factory pack, added packs, the user pack, then the other folders.
    // Built-in packs without any texts are left out, but the user pack is listed even when it is
    // empty.
    juce::StringArray names;
    if (! factoryTexts.empty())
        names.add (factoryPackName);
    for (const auto& pack : factoryPacks)
        if (! pack.texts.empty())
            names.addIfNotAlreadyThere (pack.name);
    names.addIfNotAlreadyThere (userPackName);

    juce::StringArray folders;
    for (const auto& folder : listPackFolders (root))
    {
        const auto name = folder.getFileName();
        // The user pack is already in the list, and a folder spelt like the factory pack in any
        // letter case is not shown as a second one.
        if (name == userPackName || name.equalsIgnoreCase (factoryPackName))
            continue;
        // A user folder spelt like a built-in pack in another letter case would show as a
        // second pack of the same name.
        const bool shadowsBuiltIn = std::any_of (factoryPacks.begin(), factoryPacks.end(), [&] (const FactoryPack& p) {
            return name != p.name && name.equalsIgnoreCase (p.name);
        });
        if (! shadowsBuiltIn)
            folders.add (name);
    }
    // Natural order puts "Pack 2" before "Pack 10". Letter case is ignored, and names that compare
    // equal keep the order in which they were listed.
    std::stable_sort (folders.begin(), folders.end(),
                      [] (const juce::String& a, const juce::String& b) { return a.compareNatural (b, false) < 0; });

    // A folder with exactly the name of a listed built-in pack merges with it here instead of
    // appearing twice.
    for (const auto& name : folders)
        names.addIfNotAlreadyThere (name);
    return names;
}

// Compares keys exactly, including letter case, and returns the first match. The pointer is good
// until the next rescan.
const PresetEntry* PresetLibrary::findEntry (const juce::String& key) const
{
    for (const auto& entry : entries)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

PresetEntry* PresetLibrary::findEntry (const juce::String& key)
{
    // Casting const away is allowed because this object itself is not const here; it saves a
    // second copy of the search.
    return const_cast<PresetEntry*> (std::as_const (*this).findEntry (key));
}

juce::ValueTree PresetLibrary::loadEntryTree (const PresetEntry& entry) const
{
    // Parses anew on each call, since entries hold only metadata and facts. The result is invalid
    // when the file has been removed or damaged since the scan.
    return entry.isFactory ? parsePresetTree (entry.factoryXml, kind) : loadTreeFromFile (entry.file, kind);
}

juce::File PresetLibrary::getPackFolder (const juce::String& pack) const
{
    return childInside (root, pack);
}

bool PresetLibrary::isBuiltInPackName (const juce::String& pack) const
{
    if (pack.equalsIgnoreCase (factoryPackName))
        return true;
    return std::any_of (factoryPacks.begin(), factoryPacks.end(),
                        [&] (const FactoryPack& p) { return pack.equalsIgnoreCase (p.name); });
}

bool PresetLibrary::canSaveIntoPack (const juce::String& pack) const
{
    // isValidPackName knows only the factory pack's name, so the names of added packs need the
    // second test; the third makes sure the folder lies directly inside the root.
    return isValidPackName (pack) && ! isBuiltInPackName (pack.trim()) && getPackFolder (pack) != juce::File();
}

//==============================================================================
bool isValidPackName (const juce::String& name)
{
    const auto trimmed = name.trim();
    // A name is accepted only if createLegalFileName would leave it unchanged: "a:b" would become
    // "ab" and is refused, not repaired. Surrounding blanks are ignored throughout.
    return trimmed.isNotEmpty() && trimmed.length() <= maxPackNameLength
           && juce::File::createLegalFileName (trimmed) == trimmed && ! hasControlCharacter (trimmed)
           && ! trimmed.equalsIgnoreCase (factoryPackName) && ! trimmed.startsWithChar ('.')
           && ! trimmed.startsWithChar ('~');
}

bool isDeletablePackName (const juce::String& name)
{
    // Deleting the user pack would not last anyway, as rescan creates its folder again.
    return name.isNotEmpty() && ! name.equalsIgnoreCase (factoryPackName) && ! name.equalsIgnoreCase (userPackName)
           && ! name.equalsIgnoreCase (secondPackName);
}

juce::File childInside (const juce::File& folder, const juce::String& name)
{
    const auto folderPath = folder.getFullPathName();
    // An empty File is the refusal, which callers test for. Without a "/" and without "." or ".."
    // the name cannot lead out of the folder.
    if (folderPath.isEmpty() || name.isEmpty() || name == "." || name == ".." || name.containsChar ('/'))
        return {};
    // Built from the text, not with getChildFile, which expands a leading "~".
    const juce::File child (folderPath.endsWithChar ('/') ? folderPath + name : folderPath + "/" + name);
    // Checks the finished path as well: if building the File altered the text in any way, parent
    // or name no longer match.
    if (child.getParentDirectory() != folder || child.getFileName() != name)
        return {};
    return child;
}

//==============================================================================
int migrateStudiosFromSpaceFolder (const juce::File& vesks, const juce::File& studios)
{
    // For each whole sound found in a .vesk file: write it as a .studio file, then reduce the
    // .vesk to its learned space. The new file must exist before the old one is touched, so an
    // interruption can leave a sound twice but not lose it.
    if (! vesks.isDirectory())
        return 0;

    const auto spaceFavourites = readFavouritesFile (vesks.getChildFile ("favorites.xml"));
    const auto studioFavouritesFile = studios.getChildFile ("favorites.xml");
    juce::StringArray newStudioFavourites;
    int converted = 0;

    for (const auto& folder : listPackFolders (vesks))
    {
        const auto pack = folder.getFileName();
        const auto studioPack = childInside (studios, pack);
        if (studioPack == juce::File())
            continue;

        for (const auto& file : listPresetFiles (folder, ".vesk"))
        {
            const auto sound = loadWholeSoundQuickly (file);
            if (! sound.isValid())
                continue;

            // The sound's place: its own name, or the first numbered name that is free or
            // already holds this very sound (a run cut short before the .vesk was rewritten).
            // A different sound under the name is never replaced.
            const auto stem = file.getFileNameWithoutExtension();
            juce::File target;
            bool written = false;
            // The names tried are "Dawn", "Dawn (2)" and so on up to "Dawn (999)". The loop ends
            // as soon as a target is set.
            for (int n = 1; n < 1000 && target == juce::File(); ++n)
            {
                const auto candidate = childInside (studioPack, (n == 1 ? stem : stem + " (" + juce::String (n) + ")") + ".studio");
                if (candidate == juce::File())
                    break;
                if (! candidate.exists())
                {
                    // Never over a file another instance wrote a moment ago.
                    const auto outcome = saveTreeToNewFile (sound, candidate);
                    // Another process took the name after the check above, so the search moves on
                    // to the next number. Any other failure ends it, and the .vesk stays as it
                    // was.
                    if (outcome == WriteOutcome::exists)
                        continue;
                    if (outcome == WriteOutcome::written)
                        written = true, target = candidate;
                    break;
                }
                // A folder or a different sound under this name leaves target empty, so the next
                // number is tried.
                if (candidate.existsAsFile() && isSameSound (candidate, sound))
                    written = true, target = candidate;
            }
            if (! written)
                continue;

            const auto spaceKey = pack + "/" + stem;
            const auto studioKey = pack + "/" + target.getFileNameWithoutExtension();
            // The whole sound may have received a numbered name, so its favourite uses the stem of
            // the target and not that of the source.
            if (spaceFavourites.contains (spaceKey))
                newStudioFavourites.addIfNotAlreadyThere (studioKey);

            const auto space = extractSpaceFromStudio (sound, "File");
            // A sound without an analysis leaves nothing to keep as a learned space, so its .vesk
            // is deleted. Either way the file no longer holds a whole sound, and the next run
            // passes over it. If this step fails, that run finds the same sound in place and tries
            // again.
            const bool done = space.isValid() ? saveTreeToFile (space, file) : file.deleteFile();
            if (done)
                ++converted;
        }
    }

    // Read again under the whole-sound library's lock, so a favourite set meanwhile stays.
    if (converted > 0 || ! newStudioFavourites.isEmpty())
    {
        const LibraryLock lock (studios);
        auto studioFavourites = readFavouritesFile (studioFavouritesFile);
        for (const auto& key : newStudioFavourites)
            studioFavourites.addIfNotAlreadyThere (key);
        writeFavouritesFile (studioFavouritesFile, studioFavourites);
    }
    return converted;
}

juce::File getUserDataFolder()
{
    auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // Falls back on a Documents folder in the home directory when the system reports none.
    if (documents.getFullPathName().isEmpty())
        documents = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Documents");
    return documents.getChildFile ("Sorvan");
}

//==============================================================================
BuiltInContent loadBuiltInContent()
{
    BuiltInContent content;
    const auto textOf = [] (const resources::Resource& r) {
        // The length is passed explicitly, so the data needs no terminating zero.
        return juce::String::fromUTF8 (r.data, r.size);
    };

    for (const auto& r : resources::walk (resources::getPresetTable()))
    {
        // Table rows without data are passed over.
        if (r.data == nullptr)
            continue;
        // The extension alone sorts the texts: .vesk goes to the learned spaces, anything else to
        // the whole sounds.
        const auto fileName = juce::String::fromUTF8 (r.fileName);
        (fileName.endsWithIgnoreCase (".vesk") ? content.factorySpaces : content.factoryStudios).push_back (textOf (r));
    }

    for (const auto& r : resources::walk (resources::getPackTable()))
    {
        if (r.data == nullptr)
            continue;
        const auto fileName = juce::String::fromUTF8 (r.fileName);
        if (fileName.endsWithIgnoreCase (".jpg") || fileName.endsWithIgnoreCase (".png"))
        {
            // If there are several images the last one stays. Data shorter than 5 bytes gives a
            // null image, which addFactoryPack ignores.
            content.packCover = r.size >= 5 ? juce::ImageFileFormat::loadFrom (r.data, (size_t) r.size) : juce::Image();
            continue;
        }
        (fileName.endsWithIgnoreCase (".vesk") ? content.packSpaces : content.packStudios).push_back (textOf (r));
    }
    return content;
}

PresetLibraries openPresetLibraries (const juce::File& userDataFolder, const BuiltInContent& content)
{
    const auto vesks = userDataFolder.getChildFile ("VESKS");
    const auto studios = userDataFolder.getChildFile ("STUDIOS");
    // Must come before the libraries are built: their constructors scan these folders and would
    // otherwise count the unconverted sounds as unreadable learned spaces.
    migrateStudiosFromSpaceFolder (vesks, studios);

    PresetLibraries libraries;
    // The texts are copied into the library, so content can serve any number of calls.
    libraries.studios = std::make_unique<PresetLibrary> (studios, content.factoryStudios, studioKind);
    libraries.spaces = std::make_unique<PresetLibrary> (vesks, content.factorySpaces, spaceKind);
    // Adding a pack scans the library a second time; presets whose cached results still hold are
    // not parsed again.
    libraries.studios->addFactoryPack (secondPackName, content.packStudios, content.packCover);
    libraries.spaces->addFactoryPack (secondPackName, content.packSpaces, content.packCover);
    return libraries;
}
} // namespace vesk::presets
