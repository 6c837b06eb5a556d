#include "presets/DesktopService.h"
#include "presets/PresetLibrary.h"

#include <juce_graphics/juce_graphics.h>

#include <climits>
#include <cstdlib>

namespace vesk::presets
{
namespace
{
constexpr int maxCoverWidth = 1200;
constexpr float coverJpegQuality = 0.9f;

juce::String alreadyExists (const juce::String& kindWord, const juce::String& name, const juce::String& pack)
{
    return "A " + kindWord + " called \"" + name + "\" already exists in " + pack + ".";
}

bool isFactoryName (const juce::String& pack)
{
    return pack.equalsIgnoreCase (factoryPackName);
}

/** The first name in folder that nothing uses: stem + extension, else stem(2), stem(3), ...;
    a stem that already ends in a number in brackets counts on from it ("y(3)" gives "y(4)").
    Empty when the folder cannot hold such a name. */
juce::File firstFreeName (const juce::File& folder, const juce::String& stem, const juce::String& extension)
{
    auto file = childInside (folder, stem + extension);
    if (file == juce::File() || ! file.exists())
        return file;

    int number = 1;
    auto prefix = stem;
    if (prefix.trim().endsWithChar (')'))
    {
        const auto open = prefix.lastIndexOfChar ('('), close = prefix.lastIndexOfChar (')');
        if (open > 0 && close > open && prefix.substring (open + 1, close).containsOnly ("0123456789"))
        {
            number = prefix.substring (open + 1, close).getIntValue();
            prefix = prefix.substring (0, open);
        }
    }
    while (number < INT_MAX)
    {
        file = childInside (folder, prefix + "(" + juce::String (++number) + ")" + extension);
        if (file == juce::File() || ! file.exists())
            return file;
    }
    return {};
}

/** The real path of f (which need not exist yet): its nearest existing ancestor resolved,
    the rest appended. */
juce::String realPathOf (const juce::File& f)
{
    juce::StringArray rest;
    auto existing = f;
    while (! existing.exists() && existing.getParentDirectory() != existing)
    {
        rest.insert (0, existing.getFileName());
        existing = existing.getParentDirectory();
    }
    juce::String path = existing.getFullPathName();
    if (char* resolved = ::realpath (existing.getFullPathName().toRawUTF8(), nullptr))
    {
        path = juce::CharPointer_UTF8 (resolved);
        std::free (resolved);
    }
    for (const auto& part : rest)
        path = path.trimCharactersAtEnd ("/") + "/" + part;
    return path;
}

bool liesWithin (const juce::File& item, const juce::File& folder)
{
    const auto a = realPathOf (item), b = realPathOf (folder);
    return a == b || a.startsWith (b.trimCharactersAtEnd ("/") + "/");
}

/** Round half to even of numerator / denominator (both positive). */
int roundedQuotient (juce::int64 numerator, juce::int64 denominator)
{
    auto q = numerator / denominator;
    const auto twiceRemainder = 2 * (numerator % denominator);
    if (twiceRemainder > denominator || (twiceRemainder == denominator && (q & 1) != 0))
        ++q;
    return (int) q;
}
} // namespace

//==============================================================================
bool PresetLibrary::saveNew (const juce::ValueTree& tree, const juce::String& pack, bool overwrite, juce::String& newKey,
                             juce::String& error)
{
    const auto meta = readMetaFromTree (tree);
    if (meta.name.trim().isEmpty())
    {
        error = "Give the " + getKindWord() + " a name.";
        return false;
    }
    if (! canSaveIntoPack (pack))
    {
        error = "Choose a pack you can save into.";
        return false;
    }

    const auto folder = getPackFolder (pack);
    const auto target = childInside (folder, sanitisePresetName (meta.name) + getExtension());
    if (! overwrite && target.existsAsFile())
    {
        error = alreadyExists (getKindWord(), meta.name, pack);
        return false;
    }
    if (target == juce::File() || ! isValidPresetTree (tree, kind) || ! saveTreeToFile (tree, target))
    {
        error = "Couldn't write " + (target == juce::File() ? folder : target).getFullPathName();
        return false;
    }

    newKey = pack + "/" + target.getFileNameWithoutExtension();
    rescan();
    return true;
}

bool PresetLibrary::updateEntry (const juce::String& key, const PresetMeta& meta, const juce::String& pack, juce::String& newKey,
                                 juce::String& error)
{
    const auto* entry = findEntry (key);
    if (entry == nullptr || entry->isFactory)
    {
        error = "Factory ones can't be changed. Save a copy instead.";
        return false;
    }
    if (meta.name.trim().isEmpty() || ! canSaveIntoPack (pack))
    {
        error = "Give it a name and a pack.";
        return false;
    }

    const auto oldFile = entry->file;
    auto tree = loadTreeFromFile (oldFile, kind);
    if (! tree.isValid())
    {
        error = "Couldn't read the file.";
        return false;
    }

    // The first creation time survives every edit.
    auto edited = meta;
    edited.created = readMetaFromTree (tree).created;
    if (edited.created <= 0)
        edited.created = entry->meta.created;
    writeMetaToTree (tree, edited);

    const auto target = childInside (getPackFolder (pack), sanitisePresetName (meta.name) + getExtension());
    // Exact comparison: on a case-sensitive file system "hall" and "Hall" are two presets.
    const bool moved = target.getFullPathName() != oldFile.getFullPathName();
    if (moved && target.exists())
    {
        error = alreadyExists (getKindWord(), meta.name, pack);
        return false;
    }
    if (target == juce::File() || ! saveTreeToFile (tree, target))
    {
        error = "Couldn't write " + target.getFullPathName();
        return false;
    }
    if (moved)
        oldFile.deleteFile();

    const auto updatedKey = pack + "/" + target.getFileNameWithoutExtension();
    if (moved && favourites.contains (key))
    {
        favourites.removeString (key);
        favourites.addIfNotAlreadyThere (updatedKey);
        saveFavourites();
    }
    if (updatedKey != key)
        replaceQuickKey (key, updatedKey);

    newKey = updatedKey;
    rescan();
    return true;
}

bool PresetLibrary::deleteEntry (const juce::String& key)
{
    const auto* entry = findEntry (key);
    if (entry == nullptr || entry->isFactory)
        return false;

    const auto file = entry->file;
    file.deleteFile();
    const bool gone = ! file.exists();

    if (favourites.contains (key))
    {
        favourites.removeString (key);
        saveFavourites();
    }
    replaceQuickKey (key, {});
    rescan();
    return gone;
}

bool PresetLibrary::createPack (const juce::String& pack, juce::String& error)
{
    const auto folder = isValidPackName (pack) ? getPackFolder (pack.trim()) : juce::File();
    if (folder == juce::File())
    {
        error = "That pack name can't be used.";
        return false;
    }
    if (! folder.createDirectory())
    {
        error = "Couldn't create the pack folder.";
        return false;
    }
    return true;
}

bool PresetLibrary::deletePack (const juce::String& pack, juce::String& error, bool permanentlyIfNoTrash)
{
    // Only a name of the valid form reaches the disk: never "..", a separator or "~".
    const auto folder = isDeletablePackName (pack) && isValidPackName (pack) ? getPackFolder (pack) : juce::File();
    if (folder == juce::File() || ! folder.isDirectory())
    {
        error = "That pack can't be deleted.";
        return false;
    }

    bool removed = moveToTrash (folder, getUserTrashFolder());
    if (! removed && permanentlyIfNoTrash)
        removed = folder.deleteRecursively (false) && ! folder.exists();
    if (! removed)
    {
        error = "Couldn't move the pack to the trash.";
        return false;
    }

    const auto prefix = pack + "/";
    bool favouritesChanged = false;
    for (int i = favourites.size(); --i >= 0;)
    {
        if (favourites[i].startsWith (prefix))
        {
            favourites.remove (i);
            favouritesChanged = true;
        }
    }
    if (favouritesChanged)
        saveFavourites();

    for (const auto& slotKey : juce::StringArray (quick))
        if (slotKey.startsWith (prefix))
            replaceQuickKey (slotKey, {});

    rescan();
    return true;
}

//==============================================================================
bool PresetLibrary::setPackCover (const juce::String& pack, const juce::File& imageFile, juce::String& error)
{
    const auto folder = pack.isNotEmpty() && ! isFactoryName (pack) && isValidPackName (pack) ? getPackFolder (pack) : juce::File();
    if (folder == juce::File() || ! folder.isDirectory())
    {
        error = "That pack can't have a cover.";
        return false;
    }

    auto image = imageFile.existsAsFile() ? juce::ImageFileFormat::loadFrom (imageFile) : juce::Image();
    if (! image.isValid())
    {
        error = "That file isn't an image VESK can read (use a PNG or JPG).";
        return false;
    }

    if (image.getWidth() > maxCoverWidth)
    {
        const auto height = std::max (1, roundedQuotient ((juce::int64) image.getHeight() * maxCoverWidth, image.getWidth()));
        image = image.rescaled (maxCoverWidth, height, juce::Graphics::highResamplingQuality);
    }
    const auto opaque = image.convertedToFormat (juce::Image::RGB);

    // Encoded into a temporary file first: the old cover goes only once the new one is whole.
    const auto coverJpg = folder.getChildFile ("cover.jpg");
    juce::TemporaryFile temporary (coverJpg, juce::TemporaryFile::useHiddenFile);
    bool written = false;
    {
        juce::FileOutputStream out (temporary.getFile());
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (coverJpegQuality);
        written = out.openedOk() && jpeg.writeImageToStream (opaque, out);
        out.flush();
        written = written && out.getStatus().wasOk();
    }
    if (! written || ! temporary.overwriteTargetFileWithTemporary())
    {
        error = "Couldn't save the cover.";
        return false;
    }
    folder.getChildFile ("cover.png").deleteFile();
    return true;
}

juce::File PresetLibrary::findPackCover (const juce::String& pack) const
{
    const auto folder = pack.isNotEmpty() && ! isFactoryName (pack) && isValidPackName (pack) ? getPackFolder (pack) : juce::File();
    if (folder == juce::File())
        return {};
    for (const char* name : { "cover.jpg", "cover.png" })
        if (const auto cover = folder.getChildFile (name); cover.existsAsFile())
            return cover;
    return {};
}

void PresetLibrary::removePackCover (const juce::String& pack)
{
    const auto folder = pack.isNotEmpty() && ! isFactoryName (pack) && isValidPackName (pack) ? getPackFolder (pack) : juce::File();
    if (folder == juce::File())
        return;
    folder.getChildFile ("cover.jpg").deleteFile();
    folder.getChildFile ("cover.png").deleteFile();
}

juce::Image PresetLibrary::getFactoryCover (const juce::String& pack) const
{
    const auto it = factoryCovers.find (pack);
    return it != factoryCovers.end() ? it->second : juce::Image();
}

//==============================================================================
bool PresetLibrary::exportPack (const juce::String& pack, const juce::File& destination)
{
    // An export into the library would show up as new presets, or meet the originals.
    if (destination.getFullPathName().isEmpty() || liesWithin (destination, root))
        return false;

    bool ok = destination.createDirectory().wasOk();
    for (const auto& entry : entries)
    {
        if (pack.isNotEmpty() && entry.pack != pack)
            continue;

        const auto folder = childInside (destination, entry.pack);
        if (folder == juce::File() || ! folder.createDirectory().wasOk())
        {
            ok = false;
            continue;
        }
        // Never onto an existing file: a taken name gets the next number.
        const auto target = firstFreeName (folder, sanitisePresetName (entry.meta.name), getExtension());
        if (target == juce::File())
        {
            ok = false;
            continue;
        }
        if (entry.isFactory)
            ok = saveTreeToFile (parsePresetTree (entry.factoryXml, kind), target) && ok;
        else
            ok = entry.file.existsAsFile() && entry.file.copyFileTo (target) && ok;
    }
    return ok;
}

int PresetLibrary::importFiles (const juce::Array<juce::File>& files, const juce::String& pack)
{
    if (! canSaveIntoPack (pack))
        return 0;

    const auto folder = getPackFolder (pack);
    int imported = 0;
    for (const auto& file : files)
    {
        auto tree = loadTreeFromFile (file, kind);
        if (! tree.isValid() && kind == spaceKind)
            tree = extractSpaceFromStudio (loadTreeFromFile (file, studioKind), "File");
        if (! isValidPresetTree (tree, kind))
            continue;

        // The file's own name, unless it would be hidden from every scan.
        auto stem = file.getFileNameWithoutExtension();
        if (stem.startsWithChar ('.') || childInside (folder, stem + getExtension()) == juce::File())
            stem = sanitisePresetName (stem);

        const auto target = firstFreeName (folder, stem, getExtension());
        if (target != juce::File() && saveTreeToFile (tree, target))
            ++imported;
    }
    rescan();
    return imported;
}
} // namespace vesk::presets
