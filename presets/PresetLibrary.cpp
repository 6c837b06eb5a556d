#include "presets/PresetLibrary.h"

#include "core/Resources.h"

#include <sys/stat.h>

namespace vesk::presets
{
namespace
{
const juce::Identifier analysisType ("VESK_ANALYSIS");

/** Pack folders of a library folder, in listing order: hidden ones (a leading ".") left out. */
juce::Array<juce::File> listPackFolders (const juce::File& root)
{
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

bool hasControlCharacter (const juce::String& name)
{
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return true;
    return false;
}

/** The identity of a file's content as far as stat can tell; false for anything but a regular
    file. */
bool stampOf (const juce::File& file, juce::int64 (&stamp)[4])
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;
    stamp[0] = (juce::int64) info.st_ino;
    stamp[1] = (juce::int64) info.st_size;
    stamp[2] = (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
    stamp[3] = (juce::int64) info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec;
    return true;
}

/** Fills meta and (learned spaces) facts of an entry from its tree. */
void describe (PresetEntry& entry, const juce::ValueTree& tree, int kind, const juce::String& defaultSource)
{
    entry.meta = readMetaFromTree (tree);
    if (kind == spaceKind)
        entry.facts = computeSpaceFacts (tree.getChildWithName (analysisType), defaultSource);
}

bool isSameSound (const juce::File& existing, const juce::ValueTree& sound)
{
    const auto stored = loadTreeFromFile (existing, studioKind);
    return stored.isValid() && toPresetFileText (stored) == toPresetFileText (sound);
}
} // namespace

//==============================================================================
PresetLibrary::PresetLibrary (const juce::File& rootFolder, std::vector<juce::String> texts, int libraryKind)
    : root (rootFolder), kind (libraryKind), factoryTexts (std::move (texts)), quick()
{
    rescan();
}

void PresetLibrary::rescan()
{
    entries.clear();
    unreadableCount = 0;

    if (auto user = getPackFolder (userPackName); user != juce::File())
        user.createDirectory();

    loadFavourites();
    loadQuickSlots();

    juce::StringArray builtInKeys;
    size_t cacheIndex = 0;
    addBuiltInEntries (factoryTexts, factoryPackName, cacheIndex, builtInKeys);
    for (const auto& pack : factoryPacks)
        addBuiltInEntries (pack.texts, pack.name, cacheIndex, builtInKeys);
    textCache.resize (cacheIndex);

    addUserEntries (builtInKeys);

    for (auto& entry : entries)
        entry.isFavourite = favourites.contains (entry.key);
}

void PresetLibrary::addBuiltInEntries (const std::vector<juce::String>& texts, const juce::String& pack,
                                       size_t& cacheIndex, juce::StringArray& builtInKeys)
{
    // Built-in texts do not change between scans: each is parsed once, unless a caller replaces
    // the text or the pack it stands in.
    for (const auto& text : texts)
    {
        if (cacheIndex >= textCache.size())
            textCache.resize (cacheIndex + 1);
        auto& cached = textCache[cacheIndex++];
        if (cached.pack != pack || cached.text != text)
        {
            cached = {};
            cached.text = text;
            cached.pack = pack;
            const auto tree = parsePresetTree (text, kind);
            cached.valid = tree.isValid();
            if (cached.valid)
            {
                PresetEntry described;
                describe (described, tree, kind, "Factory");
                cached.meta = described.meta;
                cached.facts = described.facts;
            }
        }

        if (! cached.valid)
        {
            ++unreadableCount;
            continue;
        }

        PresetEntry entry;
        entry.meta = cached.meta;
        entry.facts = cached.facts;
        entry.pack = pack;
        entry.key = pack + "/" + sanitisePresetName (entry.meta.name);
        entry.isFactory = true;
        entry.factoryXml = text;
        builtInKeys.add (entry.key);
        entries.push_back (std::move (entry));
    }
}

void PresetLibrary::addUserEntries (const juce::StringArray& builtInKeys)
{
    std::map<juce::String, CachedFile> seen;
    const auto extension = getExtension();

    for (const auto& folder : listPackFolders (root))
    {
        const auto pack = folder.getFileName();
        for (const auto& file : listPresetFiles (folder, extension))
        {
            const auto path = file.getFullPathName();
            juce::int64 stamp[4] {};
            const bool isFile = stampOf (file, stamp);

            CachedFile cached;
            const auto it = fileCache.find (path);
            if (isFile && it != fileCache.end() && it->second.inode == stamp[0] && it->second.size == stamp[1]
                && it->second.modifiedNs == stamp[2] && it->second.changedNs == stamp[3])
            {
                cached = it->second;
            }
            else
            {
                cached.inode = stamp[0];
                cached.size = stamp[1];
                cached.modifiedNs = stamp[2];
                cached.changedNs = stamp[3];
                const auto tree = isFile ? loadTreeFromFile (file, kind) : juce::ValueTree();
                cached.valid = tree.isValid();
                if (cached.valid)
                {
                    PresetEntry described;
                    describe (described, tree, kind, "File");
                    cached.meta = std::move (described.meta);
                    cached.facts = std::move (described.facts);
                }
            }
            if (isFile)
                seen[path] = cached;

            if (! cached.valid)
            {
                ++unreadableCount;
                continue;
            }

            const auto key = pack + "/" + file.getFileNameWithoutExtension();
            if (builtInKeys.contains (key))
                continue;

            PresetEntry entry;
            entry.key = key;
            entry.pack = pack;
            entry.meta = cached.meta;
            entry.facts = cached.facts;
            entry.file = file;
            entries.push_back (std::move (entry));
        }
    }

    // Files gone since the last scan leave the cache with it.
    fileCache = std::move (seen);
}

void PresetLibrary::addFactoryPack (const juce::String& name, std::vector<juce::String> texts, const juce::Image& cover)
{
    factoryPacks.push_back ({ name, std::move (texts) });
    if (cover.isValid())
        factoryCovers[name] = cover;
    rescan();
}

juce::StringArray PresetLibrary::getPackNames() const
{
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
    std::stable_sort (folders.begin(), folders.end(),
                      [] (const juce::String& a, const juce::String& b) { return a.compareNatural (b, false) < 0; });

    for (const auto& name : folders)
        names.addIfNotAlreadyThere (name);
    return names;
}

const PresetEntry* PresetLibrary::findEntry (const juce::String& key) const
{
    for (const auto& entry : entries)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

PresetEntry* PresetLibrary::findEntry (const juce::String& key)
{
    return const_cast<PresetEntry*> (std::as_const (*this).findEntry (key));
}

juce::ValueTree PresetLibrary::loadEntryTree (const PresetEntry& entry) const
{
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
    return isValidPackName (pack) && ! isBuiltInPackName (pack.trim()) && getPackFolder (pack) != juce::File();
}

//==============================================================================
bool isValidPackName (const juce::String& name)
{
    const auto trimmed = name.trim();
    return trimmed.isNotEmpty() && trimmed.length() <= maxPackNameLength
           && juce::File::createLegalFileName (trimmed) == trimmed && ! hasControlCharacter (trimmed)
           && ! trimmed.equalsIgnoreCase (factoryPackName) && ! trimmed.startsWithChar ('.')
           && ! trimmed.startsWithChar ('~');
}

bool isDeletablePackName (const juce::String& name)
{
    return name.isNotEmpty() && ! name.equalsIgnoreCase (factoryPackName) && ! name.equalsIgnoreCase (userPackName)
           && ! name.equalsIgnoreCase (secondPackName);
}

juce::File childInside (const juce::File& folder, const juce::String& name)
{
    const auto folderPath = folder.getFullPathName();
    if (folderPath.isEmpty() || name.isEmpty() || name == "." || name == ".." || name.containsChar ('/'))
        return {};
    // Built from the text, not with getChildFile, which expands a leading "~".
    const juce::File child (folderPath.endsWithChar ('/') ? folderPath + name : folderPath + "/" + name);
    if (child.getParentDirectory() != folder || child.getFileName() != name)
        return {};
    return child;
}

//==============================================================================
int migrateStudiosFromSpaceFolder (const juce::File& vesks, const juce::File& studios)
{
    if (! vesks.isDirectory())
        return 0;

    const auto spaceFavourites = readFavouritesFile (vesks.getChildFile ("favorites.xml"));
    const auto studioFavouritesFile = studios.getChildFile ("favorites.xml");
    auto studioFavourites = readFavouritesFile (studioFavouritesFile);
    bool favouritesChanged = false;
    int converted = 0;

    for (const auto& folder : listPackFolders (vesks))
    {
        const auto pack = folder.getFileName();
        const auto studioPack = childInside (studios, pack);
        if (studioPack == juce::File())
            continue;

        for (const auto& file : listPresetFiles (folder, ".vesk"))
        {
            const auto sound = loadTreeFromFile (file, studioKind);
            if (! sound.isValid())
                continue;

            // The sound's place: its own name, or the first numbered name that is free or
            // already holds this very sound (a run cut short before the .vesk was rewritten).
            // A different sound under the name is never replaced.
            const auto stem = file.getFileNameWithoutExtension();
            juce::File target;
            bool written = false;
            for (int n = 1; n < 1000 && target == juce::File(); ++n)
            {
                const auto candidate = childInside (studioPack, (n == 1 ? stem : stem + " (" + juce::String (n) + ")") + ".studio");
                if (candidate == juce::File())
                    break;
                if (! candidate.exists())
                {
                    if (saveTreeToFile (sound, candidate))
                        written = true, target = candidate;
                    break;
                }
                if (candidate.existsAsFile() && isSameSound (candidate, sound))
                    written = true, target = candidate;
            }
            if (! written)
                continue;

            const auto spaceKey = pack + "/" + stem;
            const auto studioKey = pack + "/" + target.getFileNameWithoutExtension();
            if (spaceFavourites.contains (spaceKey) && ! studioFavourites.contains (studioKey))
            {
                studioFavourites.add (studioKey);
                favouritesChanged = true;
            }

            const auto space = extractSpaceFromStudio (sound, "File");
            const bool done = space.isValid() ? saveTreeToFile (space, file) : file.deleteFile();
            if (done)
                ++converted;
        }
    }

    if (converted > 0 || favouritesChanged)
        writeFavouritesFile (studioFavouritesFile, studioFavourites);
    return converted;
}

juce::File getUserDataFolder()
{
    auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (documents.getFullPathName().isEmpty())
        documents = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Documents");
    return documents.getChildFile ("Sorvan");
}

//==============================================================================
BuiltInContent loadBuiltInContent()
{
    BuiltInContent content;
    const auto textOf = [] (const resources::Resource& r) {
        return juce::String::fromUTF8 (r.data, r.size);
    };

    for (const auto& r : resources::walk (resources::getPresetTable()))
    {
        if (r.data == nullptr)
            continue;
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
    migrateStudiosFromSpaceFolder (vesks, studios);

    PresetLibraries libraries;
    libraries.studios = std::make_unique<PresetLibrary> (studios, content.factoryStudios, studioKind);
    libraries.spaces = std::make_unique<PresetLibrary> (vesks, content.factorySpaces, spaceKind);
    libraries.studios->addFactoryPack (secondPackName, content.packStudios, content.packCover);
    libraries.spaces->addFactoryPack (secondPackName, content.packSpaces, content.packCover);
    return libraries;
}
} // namespace vesk::presets
