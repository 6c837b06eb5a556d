#include "presets/CoverImages.h"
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
// A photo straight from a camera is a fair choice; a picture beyond these is refused.
constexpr juce::int64 maxChosenCoverPixels = 100'000'000;
constexpr juce::int64 maxChosenCoverBytes = 256 * 1024 * 1024;

juce::String alreadyExists (const juce::String& kindWord, const juce::String& name, const juce::String& pack)
{
    return "A " + kindWord + " called \"" + name + "\" already exists in " + pack + ".";
}

/** The file holds a readable preset of the kind whose name is exactly this one. */
bool holdsPresetNamed (const juce::File& file, int kind, const juce::String& name)
{
    const auto stored = file.existsAsFile() ? loadTreeFromFile (file, kind) : juce::ValueTree();
    return stored.isValid() && readMetaFromTree (stored).name == name;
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

/** Writes the bytes under the first free name, claimed without replacing: a name taken
    between the look and the write moves on to the next. */
bool writeToFirstFreeName (const juce::File& folder, const juce::String& stem, const juce::String& extension,
                           const juce::MemoryBlock& bytes)
{
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto target = firstFreeName (folder, stem, extension);
        if (target == juce::File() || bytes.isEmpty())
            return false;
        const auto outcome = writeLibraryFile (target, bytes.getData(), bytes.getSize(), false);
        if (outcome != WriteOutcome::exists)
            return outcome == WriteOutcome::written;
    }
    return false;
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
    const auto stem = sanitisePresetName (meta.name);
    if (childInside (folder, stem + getExtension()) == juce::File() || ! isValidPresetTree (tree, kind))
    {
        error = "Couldn't write " + folder.getFullPathName();
        return false;
    }

    // Many names share one file name ("Hall?", "Hall:", names alike in their first 80
    // characters). Only a file holding a preset of exactly the typed name is offered for
    // replacement; any other preset keeps its file and the new one takes the next free
    // numbered name. A free name is claimed without replacing, so of two processes saving
    // the same new name at once only one wins.
    juce::File target;
    for (int number = 1, attempts = 0; number < 100000 && attempts < 64;)
    {
        const auto candidate = childInside (folder, (number == 1 ? stem : stem + "(" + juce::String (number) + ")") + getExtension());
        if (candidate == juce::File())
            break;
        if (candidate.exists() || juce::File (candidate).isSymbolicLink())
        {
            if (! holdsPresetNamed (candidate, kind, meta.name))
            {
                ++number;
                continue;
            }
            if (! overwrite)
            {
                error = alreadyExists (getKindWord(), meta.name, pack);
                return false;
            }
            if (saveTreeToFile (tree, candidate))
                target = candidate;
            break;
        }

        const auto outcome = saveTreeToNewFile (tree, candidate);
        if (outcome == WriteOutcome::written)
        {
            target = candidate;
            break;
        }
        if (outcome != WriteOutcome::exists)
            break;
        ++attempts; // taken meanwhile: look at what is there now
        if (! candidate.exists())
            ++number;
    }
    if (target == juce::File())
    {
        error = "Couldn't write " + childInside (folder, stem + getExtension()).getFullPathName();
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
    // A new place is claimed without replacing: another process may have taken it meanwhile.
    const auto outcome = target == juce::File() ? WriteOutcome::failed
                         : moved                 ? saveTreeToNewFile (tree, target)
                                                 : (saveTreeToFile (tree, target) ? WriteOutcome::written : WriteOutcome::failed);
    if (outcome == WriteOutcome::exists)
    {
        error = alreadyExists (getKindWord(), meta.name, pack);
        return false;
    }
    if (outcome != WriteOutcome::written)
    {
        error = "Couldn't write " + target.getFullPathName();
        return false;
    }
    if (moved)
        oldFile.deleteFile();

    const auto updatedKey = pack + "/" + target.getFileNameWithoutExtension();
    if (moved)
        changeFavourites ([key, updatedKey] (juce::StringArray& list)
        {
            if (! list.contains (key))
                return false;
            list.removeString (key);
            list.addIfNotAlreadyThere (updatedKey);
            return true;
        });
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

    // A file that stays (a read-only folder) keeps its favourite and quick slot: nothing changed.
    const auto file = entry->file;
    file.deleteFile();
    if (file.exists())
        return false;

    changeFavourites ([key] (juce::StringArray& list)
    {
        const bool had = list.contains (key);
        list.removeString (key);
        return had;
    });
    replaceQuickKey (key, {});
    rescan();
    return true;
}

bool PresetLibrary::createPack (const juce::String& pack, juce::String& error)
{
    const auto folder = isValidPackName (pack) ? getPackFolder (pack.trim()) : juce::File();
    if (folder == juce::File())
    {
        error = "That pack name can't be used.";
        return false;
    }
    // A built-in pack's name in another letter case would make a folder that is never shown.
    if (isBuiltInPackName (pack.trim()))
    {
        error = "\"" + pack.trim() + "\" is the name of a built-in pack. Choose another name.";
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
    changeFavourites ([prefix] (juce::StringArray& list)
    {
        bool changed = false;
        for (int i = list.size(); --i >= 0;)
            if (list[i].startsWith (prefix))
            {
                list.remove (i);
                changed = true;
            }
        return changed;
    });
    changeQuickSlots ([prefix] (juce::StringArray& slots)
    {
        bool changed = false;
        for (auto& slot : slots)
            if (slot.startsWith (prefix))
            {
                slot = {};
                changed = true;
            }
        return changed;
    });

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

    // Decoded with the libraries' own error handling: a damaged file must not take the host down.
    juce::MemoryBlock data;
    auto image = imageFile.existsAsFile() && imageFile.getSize() <= maxChosenCoverBytes && imageFile.loadFileAsData (data)
                     ? decodeImageSafely (data.getData(), data.getSize(), maxChosenCoverPixels)
                     : juce::Image();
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

    // Encoded in memory, then written like every library file: the old cover goes only once
    // the new one is whole on disk (a full disk fails the write, not the old cover).
    juce::MemoryOutputStream encoded;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (coverJpegQuality);
    const bool encodedOk = jpeg.writeImageToStream (opaque, encoded) && encoded.getDataSize() > 0;
    if (! encodedOk
        || writeLibraryFile (folder.getChildFile ("cover.jpg"), encoded.getData(), encoded.getDataSize(), true) != WriteOutcome::written)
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
        juce::MemoryBlock bytes;
        if (entry.isFactory)
        {
            const auto text = toPresetFileText (parsePresetTree (entry.factoryXml, kind));
            bytes.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }
        else if (! readPresetFileBytes (entry.file, bytes))
        {
            ok = false;
            continue;
        }
        // Never onto an existing file: a taken name gets the next number.
        ok = writeToFirstFreeName (folder, sanitisePresetName (entry.meta.name), getExtension(), bytes) && ok;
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

        const auto text = toPresetFileText (tree);
        juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
        if (writeToFirstFreeName (folder, stem, getExtension(), bytes))
            ++imported;
    }
    rescan();
    return imported;
}
} // namespace vesk::presets
