// The window's side of presets: the save dialogs' saving and prefilling, editing, stepping
// through the studios, loading from the libraries and the current studio's favourite. The
// preset windows only report what the user asked for; this carries it out against the
// processor and its two libraries. Message thread only.
#include "core/PluginProcessor.h"
#include "learning/VeskAnalysis.h"
#include "presets/PresetLibrary.h"
#include "ui/editor/PluginEditor.h"
#include "ui/style/VeskDialog.h"

using vesk::presets::PresetLibrary;
using vesk::presets::PresetMeta;
using vesk::presets::SaveDialog;

namespace
{
/** "" when presets may be saved into the pack (created here when it is new), else the message,
    which names the pack it refuses. */
juce::String preparePackForSaving (PresetLibrary& library, const juce::String& pack)
{
    // Checks run before anything is created, so a refused name leaves no new pack behind.
    if (pack.trim().isEmpty())
        return "choose or name a pack.";
    // Built-in packs in any letter case: a folder "sorvan" would be made and then refused.
    if (library.isBuiltInPackName (pack.trim()))
        return "\"" + pack.trim() + "\" is built in: choose or name another pack.";
    if (! vesk::presets::isValidPackName (pack))
        return "\"" + pack + "\" can't be a pack name: choose or name another pack.";
    if (library.getPackNames().contains (pack))
        return {};
    juce::String error;
    // Creation comes last and only for a name the library does not list yet.
    return library.createPack (pack, error) ? juce::String() : error;
}

/** The packs a save may go to, in the library's order: the built-in ones are only read. */
juce::StringArray packsForSaving (const PresetLibrary& library)
{
    juce::StringArray packs;
    for (const auto& name : library.getPackNames())
        if (! library.isBuiltInPackName (name))
            packs.add (name);
    return packs;
}

/** A preset file that reads as a tree may still hold a learned space that cannot be used:
    that is a damaged preset too. A whole sound without a space is fine. */
bool holdsUsableSpace (const juce::ValueTree& tree, int kind)
{
    const auto analysis = tree.getChildWithName ("VESK_ANALYSIS");
    // In the space library the learned space is the whole content, so a preset without one has
    // nothing to load.
    if (! analysis.isValid())
        return kind == vesk::presets::studioKind;
    return vesk::readAnalysisFromTree (analysis).valid;
}

juce::ValueTree readPresetForLoading (const PresetLibrary& library, const vesk::presets::PresetEntry& entry)
{
    const auto tree = library.loadEntryTree (entry);
    // Unreadable and unusable presets both come back as an invalid tree, so callers need one test
    // and show one message.
    return tree.isValid() && holdsUsableSpace (tree, library.kind) ? tree : juce::ValueTree();
}
} // namespace

juce::String VeskAudioProcessorEditor::makeAutoTagsLine (const vesk::presets::SpaceFacts& facts)
{
    // The middle dot is built from its code point, which keeps it independent of the source file's
    // encoding. Tags A, B and C give "auto tags:  a  ·  b  ·  c".
    const juce::String separator = juce::String ("  ") + juce::String::charToString ((juce::juce_wchar) 0x00b7) + "  ";
    return "auto tags:  " + (facts.decayTag + separator + facts.toneTag + separator + facts.sourceTag).toLowerCase();
}

vesk::presets::PresetQuery VeskAudioProcessorEditor::currentStudioQuery() const
{
    // With a browser attached, stepping follows the list as it is filtered and sorted there;
    // without one the default query is used.
    return studioBrowserQuery ? studioBrowserQuery() : vesk::presets::PresetQuery();
}

void VeskAudioProcessorEditor::libraryChanged (int kind)
{
    if (onLibraryChanged)
        onLibraryChanged (kind);
}

// Returns an empty string on success, otherwise the message for the user. Edit mode updates the
// entry named by editingStudioKey and leaves the current sound alone; save mode writes the current
// sound as a new preset and makes it the current one.
juce::String VeskAudioProcessorEditor::saveStudioPreset (SaveDialog::Mode mode, const PresetMeta& meta, const juce::String& pack,
                                                         bool overwrite)
{
    processorRef.ensureLibraries();
    auto& library = processorRef.getStudioLibrary();
    // A copy, because a save fills in the author and the creation time.
    auto m = meta;
    if (m.name.isEmpty())
        return "give the studio a name.";
    if (const auto error = preparePackForSaving (library, pack); error.isNotEmpty())
        return error;

    juce::String newKey, error;
    if (mode == SaveDialog::Mode::edit)
    {
        // The key can change with the name or pack, so the library hands back the new one. On
        // failure the return comes before the processor's key and name are touched.
        if (! library.updateEntry (editingStudioKey, m, pack, newKey, error))
            return error;
        // Renamed, not reloaded: the sound keeps whatever changes it had.
        if (processorRef.presetKey == editingStudioKey)
        {
            // Without this the current sound would point at a key the library may no longer have,
            // and the preset bar would lose its entry.
            processorRef.presetKey = newKey;
            processorRef.presetName = m.name;
        }
    }
    else
    {
        // Also reached after saving from a factory preset, whose author openStudioSaveDialog
        // clears.
        if (m.author.isEmpty())
            m.author = "User";
        m.created = juce::Time::currentTimeMillis();
        if (! library.saveNew (processorRef.makeStudioPresetTree (m), pack, overwrite, newKey, error))
            return error;
        processorRef.presetKey = newKey;
        processorRef.presetName = m.name;
        // The sound as saved becomes the reference for the modified test, so the preset no longer
        // counts as changed. An edit skips this because it stores no sound.
        processorRef.captureBaseline();
    }
    libraryChanged (vesk::presets::studioKind);
    return {};
}

// Works like saveStudioPreset, with two differences: a type is required, and a new save is loaded
// back from the library to become the current space.
juce::String VeskAudioProcessorEditor::saveSpacePreset (SaveDialog::Mode mode, const PresetMeta& meta, const juce::String& pack,
                                                        bool overwrite)
{
    processorRef.ensureLibraries();
    auto& library = processorRef.getSpaceLibrary();
    auto m = meta;
    if (m.name.isEmpty())
        return "give the vesk a name.";
    if (m.type.isEmpty())
        return "pick a type.";
    if (const auto error = preparePackForSaving (library, pack); error.isNotEmpty())
        return error;

    juce::String newKey, error;
    if (mode == SaveDialog::Mode::edit)
    {
        if (! library.updateEntry (editingSpaceKey, m, pack, newKey, error))
            return error;
        // Only the key has to follow the edited preset; the space itself stays as loaded.
        if (processorRef.veskKey == editingSpaceKey)
            processorRef.veskKey = newKey;
    }
    else
    {
        if (m.author.isEmpty())
            m.author = "User";
        m.created = juce::Time::currentTimeMillis();
        // One snapshot is both checked and written, so a space learned meanwhile cannot slip in
        // between.
        const auto space = processorRef.copyAnalysis();
        if (! space.valid)
            return "there's no vesk to save yet (drop, record or load one first).";
        const auto tree = vesk::presets::makeSpaceTree (m, vesk::writeAnalysisToTree (space));
        if (! library.saveNew (tree, pack, overwrite, newKey, error))
            return error;
        // Read back as saved, so the current space is exactly the library's preset.
        const auto* entry = library.findEntry (newKey);
        const auto saved = entry != nullptr ? library.loadEntryTree (*entry) : juce::ValueTree();
        // If the entry can't be found or read back, the tree just written is used instead, so the
        // new key is set along with matching content either way.
        processorRef.loadSpacePreset (saved.isValid() ? saved : tree, newKey);
    }
    libraryChanged (vesk::presets::spaceKind);
    return {};
}

// Prefills the dialog from the current preset, so saving again into the same pack takes few steps.
// A factory preset gives its details but not its author or pack: the pack then stays the user's
// own.
void VeskAudioProcessorEditor::openStudioSaveDialog()
{
    processorRef.ensureLibraries();
    auto& studios = processorRef.getStudioLibrary();
    auto& spaces = processorRef.getSpaceLibrary();
    PresetMeta m;
    juce::String pack = vesk::presets::userPackName;

    if (const auto* entry = studios.findEntry (processorRef.presetKey))
    {
        m = entry->meta;
        // The time of the copied entry does not carry over; saveStudioPreset stamps a new one.
        m.created = 0;
        if (entry->isFactory)
            m.author.clear();
        else
            pack = entry->pack;
    }
    else
    {
        // A sound without a library entry falls back on its own name, then on the name of the
        // learned space's source.
        m.name = processorRef.presetName.isNotEmpty() ? processorRef.presetName : processorRef.copyAnalysis().sourceName;
    }
    // The current space's type wins over the type copied from the studio entry, when that space is
    // in the library.
    if (const auto* space = spaces.findEntry (processorRef.veskKey))
        m.type = space->meta.type;

    // Forgets the preset of an earlier edit, since this dialog creates a new one.
    editingStudioKey.clear();
    studioSaveDialog.open (SaveDialog::Mode::save, m, packsForSaving (studios), pack, {});
}

void VeskAudioProcessorEditor::openSpaceSaveDialog()
{
    const auto space = processorRef.copyAnalysis();
    // Nothing learned means nothing to save, so no dialog opens.
    if (! space.valid)
        return;
    processorRef.ensureLibraries();
    auto& studios = processorRef.getStudioLibrary();
    auto& spaces = processorRef.getSpaceLibrary();
    PresetMeta m;
    juce::String pack = vesk::presets::userPackName;

    if (const auto* entry = spaces.findEntry (processorRef.veskKey))
    {
        m = entry->meta;
        m.created = 0;
        if (entry->isFactory)
            m.author.clear();
        else
            pack = entry->pack;
    }
    else
    {
        m.name = space.sourceName;
        // The mirror of the studio dialog: a space unknown to the library borrows the type of the
        // current studio.
        if (const auto* studio = studios.findEntry (processorRef.presetKey))
            m.type = studio->meta.type;
    }
    // Computed from the space in memory, which need not have a library entry to take its facts
    // from.
    const auto facts = vesk::presets::computeSpaceFacts (vesk::writeAnalysisToTree (space), "File");
    editingSpaceKey.clear();
    spaceSaveDialog.open (SaveDialog::Mode::save, m, packsForSaving (spaces), pack, makeAutoTagsLine (facts));
}

void VeskAudioProcessorEditor::editStudioPreset (const juce::String& key, const PresetMeta& meta, const juce::String& pack)
{
    processorRef.ensureLibraries();
    // The dialog hands back the details and pack but no key, so the key waits here until
    // saveStudioPreset needs it.
    editingStudioKey = key;
    studioSaveDialog.open (SaveDialog::Mode::edit, meta, packsForSaving (processorRef.getStudioLibrary()), pack, {});
}

void VeskAudioProcessorEditor::editSpacePreset (const juce::String& key, const PresetMeta& meta, const juce::String& pack)
{
    processorRef.ensureLibraries();
    auto& library = processorRef.getSpaceLibrary();
    editingSpaceKey = key;
    const auto* entry = library.findEntry (key);
    // The tags come from the stored entry rather than the current space, as the edited preset need
    // not be the loaded one. If the entry is gone the line is left empty.
    spaceSaveDialog.open (SaveDialog::Mode::edit, meta, packsForSaving (library), pack,
                          entry != nullptr ? makeAutoTagsLine (entry->facts) : juce::String());
}

void VeskAudioProcessorEditor::stepStudioPreset (int delta)
{
    processorRef.ensureLibraries();
    auto& library = processorRef.getStudioLibrary();
    // The query yields indices into library.entries, not entries, and they hold only while the
    // library is unchanged.
    const auto list = library.query (currentStudioQuery());
    const int n = (int) list.size();
    if (n == 0)
        return;

    // Stays -1 when the current preset is not in the list, for instance when a filter hides it.
    int current = -1;
    for (int i = 0; i < n; ++i)
        if (library.entries[(size_t) list[(size_t) i]].key == processorRef.presetKey)
            current = i;

    // Wraps at both ends. The added n is needed because % keeps the sign: with n 5, current 0 and
    // delta -1, -1 % 5 is -1, and adding 5 gives 4, the last one. From outside the list, forward
    // starts at the first and backward at the last.
    const int next = current >= 0 ? ((current + delta) % n + n) % n : (delta > 0 ? 0 : n - 1);
    // A copy: loading may rescan the library under the key.
    const auto key = library.entries[(size_t) list[(size_t) next]].key;
    loadStudioFromLibrary (key);
}

void VeskAudioProcessorEditor::loadStudioFromLibrary (const juce::String& key)
{
    processorRef.ensureLibraries();
    auto& library = processorRef.getStudioLibrary();
    const auto* entry = library.findEntry (key);
    if (entry == nullptr)
        return;
    // Read and checked before the processor is touched, so a damaged preset leaves the current
    // sound playing as it was.
    const auto tree = readPresetForLoading (library, *entry);
    if (! tree.isValid())
    {
        VeskDialog::show (content, "studios", "\"" + entry->meta.name + "\" couldn't be read.", { "ok" }, {}, nullptr);
        return;
    }
    processorRef.applyStudioPreset (tree, key);
    // Called only after a successful load; an unknown key or an unreadable file returns earlier.
    if (onStudioLoaded)
        onStudioLoaded();
}

void VeskAudioProcessorEditor::loadSpaceFromLibrary (const juce::String& key)
{
    processorRef.ensureLibraries();
    auto& library = processorRef.getSpaceLibrary();
    const auto* entry = library.findEntry (key);
    if (entry == nullptr)
        return;
    // Checked before anything changes, intensity included.
    const auto tree = readPresetForLoading (library, *entry);
    if (! tree.isValid())
    {
        VeskDialog::show (content, "vesks", "\"" + entry->meta.name + "\" couldn't be read.", { "ok" }, {}, nullptr);
        return;
    }
    // Choosing another space starts from the default intensity, while reloading the current one
    // keeps the user's setting. The comparison has to come before loadSpacePreset, which is given
    // the new key.
    if (key != processorRef.veskKey)
        processorRef.resetIntensity();
    processorRef.loadSpacePreset (tree, key);
}

void VeskAudioProcessorEditor::toggleStudioFavourite()
{
    processorRef.ensureLibraries();
    auto& library = processorRef.getStudioLibrary();
    // Does nothing for a sound without a library entry. No repaint is asked for here:
    // timerCallback reads the flag on its next tick and passes it to the preset bar.
    if (const auto* entry = library.findEntry (processorRef.presetKey))
        library.setFavourite (entry->key, ! entry->isFavourite);
}
