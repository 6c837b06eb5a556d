/*
 * Builds the context menus for packs and presets and carries out what is picked from them: import,
 * export, covers, moves, copies, deletes, quick slots and opening folders. The menus are plain
 * ActionMenu data first, and toPopupMenu turns them into JUCE menus only when they are shown.
 * Dialogs, file choosers and menus go through replaceable function fields, and their answers
 * arrive later as callbacks. Those callbacks therefore carry keys and pack names, look entries up
 * again in the library, and check a weak pointer to life before they touch this object. After a
 * change the owner is told through hooks such as refreshPacks.
 */
#include "ui/browser/BrowserActions.h"
#include "ui/style/VeskDialog.h"
#include "ui/style/VeskMenu.h"

namespace vesk::presets
{
namespace
{
// Built from the code point, so the character doesn't depend on the encoding this source is
// compiled with.
const juce::String actionEllipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
const juce::String actionMiddleDot = juce::String ("  ") + juce::String::charToString ((juce::juce_wchar) 0x00b7) + "  ";
// Compared word for word with the error from deletePack to decide whether a permanent delete may
// be offered. If the library's text and this one differ, even by a letter, that offer no longer
// appears and the user gets a plain error instead.
const char* const actionTrashFailure = "Couldn't move the pack to the trash.";

juce::String actionQuoted (const juce::String& text) { return "\"" + text + "\""; }

// The action is stored as given, so callers that capture this object wrap it with guarded first.
ActionMenuItem actionItem (const juce::String& text, std::function<void()> action, bool enabled = true)
{
    ActionMenuItem item;
    item.text = text;
    item.action = std::move (action);
    item.enabled = enabled;
    return item;
}

// A line of text to read: it is disabled and has no action, so it can't be picked.
ActionMenuItem actionInfo (const juce::String& text)
{
    ActionMenuItem item;
    item.text = text;
    item.enabled = false;
    return item;
}

ActionMenuItem actionHeader (const juce::String& text)
{
    ActionMenuItem item;
    item.kind = ActionMenuItem::Kind::header;
    item.text = text;
    return item;
}

ActionMenuItem actionSeparator()
{
    ActionMenuItem item;
    item.kind = ActionMenuItem::Kind::separator;
    return item;
}

ActionMenuItem actionSubMenu (const juce::String& text, ActionMenu children)
{
    ActionMenuItem item;
    item.kind = ActionMenuItem::Kind::subMenu;
    item.text = text;
    item.children = std::move (children);
    return item;
}
} // namespace

// Calls itself for sub menus, so nesting can go to any depth. Only plain items and sub menus heed
// the enabled flag; headers and separators ignore it. An item without an action is still added,
// just with nothing to run.
juce::PopupMenu toPopupMenu (const ActionMenu& menu)
{
    juce::PopupMenu popup;
    for (const auto& item : menu)
    {
        switch (item.kind)
        {
            case ActionMenuItem::Kind::header:
                popup.addSectionHeader (item.text);
                break;
            case ActionMenuItem::Kind::separator:
                popup.addSeparator();
                break;
            case ActionMenuItem::Kind::subMenu:
                popup.addSubMenu (item.text, toPopupMenu (item.children), item.enabled);
                break;
            case ActionMenuItem::Kind::item:
            {
                juce::PopupMenu::Item entry (item.text);
                entry.setEnabled (item.enabled);
                if (item.action)
                    entry.setAction (item.action);
                popup.addItem (std::move (entry));
                break;
            }
        }
    }
    return popup;
}

//==============================================================================
BrowserActions::BrowserActions (int k, std::function<PresetLibrary&()> libraryGetter, juce::Component& parentComponent)
    : kind (k), getLibrary (std::move (libraryGetter)), parent (&parentComponent)
{
    // The default hooks set here can be replaced or cleared, which is why the methods below test
    // them before use. With no parent left, the dialog isn't shown and the answer is never called.
    showDialog = [this] (const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                         const juce::String& placeholder, DialogAnswer answer)
    {
        if (parent != nullptr)
            VeskDialog::show (*parent, title, message, buttons, placeholder, std::move (answer));
    };
    // launchAsync returns at once, so the chooser is kept in a member: a local one would be
    // destroyed at the end of this call and its window would go with it. A cancelled chooser
    // answers with an empty array, which the callers treat as "do nothing".
    chooseFiles = [this] (const juce::String& title, const juce::String& patterns, int flags, ChooserAnswer answer)
    {
        // One chooser at a time: a new one replaces the one before.
        chooser = std::make_unique<juce::FileChooser> (title, juce::File(), patterns);
        chooser->launchAsync (flags, [answer] (const juce::FileChooser& fc) { answer (fc.getResults()); });
    };
    showMenu = [] (const ActionMenu& menu, juce::Component& target) { VeskMenu::show (toPopupMenu (menu), target); };
}

BrowserActions::~BrowserActions() = default;

// Wraps an action for a menu that may outlive this object. The wrapper holds only a weak pointer
// to life, so it doesn't keep the object alive. Once life is gone the action is skipped, before f
// can reach its captured this. An empty f is skipped too.
std::function<void()> BrowserActions::guarded (std::function<void()> f) const
{
    return [weak = std::weak_ptr<int> (life), f = std::move (f)]
    {
        if (! weak.expired() && f)
            f();
    };
}

// When the owner supplies setSelectedKey it keeps the selection, and selectedKey here is left
// untouched. An empty key clears the selection.
void BrowserActions::select (const juce::String& key)
{
    if (setSelectedKey)
        setSelectedKey (key);
    else
        selectedKey = key;
}

// Shows a message with a single button and no answer to wait for, so it can be called from inside
// another dialog's callback.
void BrowserActions::report (const juce::String& title, const juce::String& message)
{
    if (showDialog)
        showDialog (title, message, { "ok" }, {}, nullptr);
}

//==============================================================================
void BrowserActions::promptNewPack()
{
    if (! showDialog)
        return;
    showDialog ("new pack", "name the new pack (a folder in " + juce::String (kind == 0 ? "VESKS" : "STUDIOS") + ").",
                { "create", "cancel" }, "pack name", [this, weak = std::weak_ptr<int> (life)] (int result, juce::String text)
    {
        // Result 1 is the first button, here "create". The weak check comes first, because
        // library() and the hooks are reached through this object.
        if (weak.expired() || result != 1)
            return;
        juce::String error;
        if (library().createPack (text, error))
            call (refreshPacks);
        else
            report ("new pack", error.toLowerCase());
    });
}

juce::String BrowserActions::getImportTarget (const juce::String& cardPack)
{
    // All, Favorites and the built-in packs can't take files: they go to User.
    return isValidPackName (cardPack) && library().canSaveIntoPack (cardPack) ? cardPack : juce::String (userPackName);
}

void BrowserActions::chooseImportFiles (const juce::String& cardPack)
{
    // Settled before the chooser opens, so the pack named in the title is the one the files go to,
    // whatever card is picked meanwhile.
    const auto target = getImportTarget (cardPack);
    if (! chooseFiles)
        return;
    const auto title = "Import " + juce::String (kind == 0 ? "VESKS" : "STUDIOS") + " into " + actionQuoted (target);
    const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                      | juce::FileBrowserComponent::canSelectMultipleItems;
    // Kind 0 takes one file type, while the other kind accepts both.
    chooseFiles (title, kind == 0 ? "*.vesk" : "*.studio;*.vesk", flags,
                 [this, target, weak = std::weak_ptr<int> (life)] (const juce::Array<juce::File>& chosen)
    {
        if (weak.expired() || chosen.isEmpty())
            return;
        // Returns how many files were taken, which may be fewer than were chosen: with 3 files
        // picked and 2 accepted for a pack called Drums, the message reads "imported 2 of 3 into
        // Drums."
        const int imported = library().importFiles (chosen, target);
        call (refreshPacks);
        if (showDialog)
            showDialog ("import", "imported " + juce::String (imported) + " of " + juce::String (chosen.size()) + " into " + target + ".",
                        { "ok" }, {}, nullptr);
    });
}

void BrowserActions::chooseExportFolder (const juce::String& cardLabel, const juce::String& cardPack)
{
    if (! chooseFiles)
        return;
    const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    chooseFiles ("Choose a folder to export " + actionQuoted (cardLabel) + " to", {}, flags,
                 [this, cardPack, weak = std::weak_ptr<int> (life)] (const juce::Array<juce::File>& chosen)
    {
        // A result with an empty path counts as cancelled, so the export never runs without a real
        // destination.
        if (weak.expired() || chosen.isEmpty() || chosen[0].getFullPathName().isEmpty())
            return;
        const auto folder = chosen[0];
        const bool ok = library().exportPack (cardPack, folder);
        report ("export", ok ? "exported to " + folder.getFullPathName() : juce::String ("some presets couldn't be exported."));
    });
}

//==============================================================================
ActionMenu BrowserActions::buildPackMenu (const juce::String& cardLabel, const juce::String& pack, bool favouritesCard, int count)
{
    // An empty menu means the card has no actions, and showPackMenu then shows nothing. The
    // favourites card, packs that can't be deleted and built-in packs all end here.
    if (favouritesCard || ! isDeletablePackName (pack) || library().isBuiltInPackName (pack))
        return {};

    ActionMenu menu;
    menu.push_back (actionHeader (cardLabel));
    menu.push_back (actionItem ("upload cover image" + actionEllipsis, guarded ([this, pack] { chooseCoverImage (pack); })));
    // Enabled by whether a cover file exists at the moment the menu is built.
    menu.push_back (actionItem ("remove cover", guarded ([this, pack] { removeCover (pack); }),
                              library().findPackCover (pack).existsAsFile()));
    menu.push_back (actionSeparator());
    menu.push_back (actionItem ("delete pack" + actionEllipsis, guarded ([this, pack, count] { confirmDeletePack (pack, count); })));
    return menu;
}

void BrowserActions::showPackMenu (const juce::String& cardLabel, const juce::String& pack, bool favouritesCard, int count,
                                   juce::Component& target)
{
    const auto menu = buildPackMenu (cardLabel, pack, favouritesCard, count);
    if (! menu.empty() && showMenu)
        showMenu (menu, target);
}

void BrowserActions::chooseCoverImage (const juce::String& pack)
{
    if (! chooseFiles)
        return;
    const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    chooseFiles ("Choose a cover image for " + actionQuoted (pack), "*.png;*.jpg;*.jpeg", flags,
                 [this, pack, weak = std::weak_ptr<int> (life)] (const juce::Array<juce::File>& chosen)
    {
        if (weak.expired() || chosen.isEmpty() || ! chosen[0].existsAsFile())
            return;
        juce::String error;
        if (! library().setPackCover (pack, chosen[0], error))
            report ("cover", error);
        // Runs after a failure as well, so the cards are redrawn from what the library holds now.
        call (refreshPacks);
    });
}

void BrowserActions::removeCover (const juce::String& pack)
{
    library().removePackCover (pack);
    call (refreshPacks);
}

// The count is used only for the wording; what gets deleted is decided by the library from the
// pack name. A count of 1 reads "1 preset", while 0 reads "0 presets".
void BrowserActions::confirmDeletePack (const juce::String& pack, int count)
{
    if (! showDialog)
        return;
    const auto counted = juce::String (count) + (count == 1 ? " preset" : " presets");
    showDialog ("delete pack", "delete " + actionQuoted (pack) + " and its " + counted + "? they go to the trash.", { "delete", "cancel" }, {},
                [this, pack, count, weak = std::weak_ptr<int> (life)] (int result, juce::String)
    {
        if (! weak.expired() && result == 1)
            deletePackNow (pack, count);
    });
}

// Tries the trash first. If that fails with exactly the trash error, a second dialog asks before
// deleting for good; any other error is just reported. The second question needs its own yes,
// since the first dialog promised the trash.
void BrowserActions::deletePackNow (const juce::String& pack, int count)
{
    juce::String error;
    if (library().deletePack (pack, error))
    {
        call (refreshPacks);
        return;
    }
    if (error != actionTrashFailure || ! showDialog)
    {
        report ("delete pack", error);
        call (refreshPacks);
        return;
    }

    // Nothing is deleted for good without the user's word.
    const auto counted = juce::String (count) + (count == 1 ? " preset" : " presets");
    showDialog ("delete pack",
                "the trash can't take " + actionQuoted (pack) + ". delete it and its " + counted + " for good? this can't be undone.",
                { "delete for good", "cancel" }, {}, [this, pack, weak = std::weak_ptr<int> (life)] (int result, juce::String)
    {
        if (weak.expired())
            return;
        if (result == 1)
        {
            juce::String failure;
            // The extra true is what sets this call apart from the first attempt, and it is
            // reached only after "delete for good" was pressed.
            if (! library().deletePack (pack, failure, true))
                report ("delete pack", failure);
        }
        // Runs for cancel and failure too, so the view matches the library however the dialog
        // ended.
        call (refreshPacks);
    });
}

//==============================================================================
void BrowserActions::confirmDeleteSelected()
{
    const auto* entry = library().findEntry (currentSelection());
    if (entry == nullptr || entry->isFactory || ! showDialog)
        return;
    // The key is copied because the entry pointer belongs to the library and may be stale by the
    // time the user answers. The callback finds the entry again from the key.
    const auto key = entry->key;
    showDialog ("delete " + juce::String (kind == 0 ? "vesk" : "studio"), "delete " + actionQuoted (entry->meta.name) + "? this can't be undone.",
                { "delete", "cancel" }, {}, [this, key, weak = std::weak_ptr<int> (life)] (int result, juce::String)
    {
        if (weak.expired() || result != 1)
            return;
        // A built-in or vanished entry is left alone there; a file that stays is reported.
        const auto* target = library().findEntry (key);
        const bool userFile = target != nullptr && ! target->isFactory;
        // Copied before deleteEntry, since target must not be read once its entry may have been
        // removed.
        const auto name = userFile ? target->meta.name : juce::String();
        // Only a user file that couldn't be deleted stops here, with the selection kept. If the
        // entry had already vanished, the code falls through, clears the selection and refreshes.
        if (! library().deleteEntry (key) && userFile)
        {
            report ("delete " + juce::String (kind == 0 ? "vesk" : "studio"),
                    "couldn't delete " + actionQuoted (name) + ". check that its folder can be written.");
            call (refreshPacks);
            return;
        }
        select ({});
        call (refreshPacks);
    });
}

// Lists the packs a preset can be moved or copied to: neither the one it is in nor a built-in one.
// The result may be empty, and the row menu then leaves out both sub menus.
juce::StringArray BrowserActions::getTargetPacks (const PresetEntry& entry)
{
    juce::StringArray packs;
    for (const auto& pack : library().getPackNames())
        if (pack != entry.pack && ! library().isBuiltInPackName (pack))
            packs.add (pack);
    return packs;
}

// An unknown key gives an empty menu, which showRowMenu doesn't show. The entry pointer is used
// only while the menu is being built; the actions capture the key, or copies of values, because
// the library may change while the menu is open.
ActionMenu BrowserActions::buildRowMenu (const juce::String& key)
{
    auto& lib = library();
    const auto* entry = lib.findEntry (key);
    if (entry == nullptr)
        return {};

    ActionMenu menu;
    menu.push_back (actionHeader (entry->meta.name.toLowerCase()));

    // The type is preferred, and the madeFor list stands in when there is none. For kind 0 the two
    // tags are appended, so type "Bass" with tags "Short" and "Dark" ends up as "bass  ·  short  ·
    // dark".
    auto line = entry->meta.type.isNotEmpty() ? entry->meta.type : entry->meta.madeFor.joinIntoString (", ");
    if (kind == 0 && entry->facts.decayTag.isNotEmpty())
        line += actionMiddleDot + entry->facts.decayTag + actionMiddleDot + entry->facts.toneTag;
    if (line.isNotEmpty())
        menu.push_back (actionInfo (line.toLowerCase()));
    if (entry->meta.notes.isNotEmpty())
        menu.push_back (actionInfo (entry->meta.notes.toLowerCase()));
    menu.push_back (actionInfo (entry->pack.toLowerCase() + (entry->isFactory ? "  (built in)" : "")));
    menu.push_back (actionSeparator());

    menu.push_back (actionItem ("load", guarded ([this, key]
    {
        if (onLoad)
            onLoad (key);
        call (repaintTable);
    })));
    menu.push_back (actionItem (entry->isFavourite ? "unfavourite" : "favourite", guarded ([this, key]
    {
        // The state is read again on click and flipped from there, so the result follows the
        // library and not the label, which was fixed when the menu was built.
        if (const auto* e = library().findEntry (key))
            library().setFavourite (key, ! e->isFavourite);
        call (refresh);
    })));

    // Quick slots are offered for kind 0 only. A preset already in a slot can just be removed;
    // otherwise it can take the first free slot or a chosen one.
    if (kind == 0)
    {
        if (lib.isInQuickSlots (key))
        {
            menu.push_back (actionItem ("remove from quick select", guarded ([this, key]
            {
                library().replaceQuickKey (key, {});
                call (repaintQuickSlots);
            })));
        }
        else
        {
            menu.push_back (actionItem ("add to quick select", guarded ([this, key]
            {
                auto& l = library();
                // Checked again on click, so a preset that got a slot since the menu was built
                // isn't added twice.
                if (l.isInQuickSlots (key))
                    return;
                // A free slot is held as an empty string, and indexOf gives the first one or -1.
                // With slots "a", "", "b" the key goes to index 1; with -1 nothing is stored.
                const int free = l.quick.indexOf (juce::String());
                if (free >= 0 && free < numQuickSlots)
                    l.setQuickSlot (free, key);
                call (repaintQuickSlots);
            }), lib.quick.size() < numQuickSlots || lib.quick.contains (juce::String())));

            ActionMenu slots;
            for (int slot = 0; slot < numQuickSlots; ++slot)
            {
                // Slots count from 0 in the library and from 1 on screen, so index 0 is shown as
                // "slot 1".
                auto text = "slot " + juce::String (slot + 1);
                // The note names the preset that would be pushed out. A slot that is empty, or
                // whose key no longer finds an entry, gets the plain label.
                if (const auto* holder = lib.findEntry (lib.quick[slot]); holder != nullptr && lib.quick[slot].isNotEmpty())
                    text += "  (replaces " + holder->meta.name.toLowerCase() + ")";
                slots.push_back (actionItem (text, guarded ([this, key, slot]
                {
                    library().setQuickSlot (slot, key);
                    call (repaintQuickSlots);
                })));
            }
            menu.push_back (actionSubMenu ("quick select slot", std::move (slots)));
        }
    }

    const auto packs = getTargetPacks (*entry);
    if (! packs.isEmpty())
    {
        // Moving changes the original, so a built-in preset can only be copied.
        if (! entry->isFactory)
        {
            ActionMenu moves;
            for (const auto& pack : packs)
                moves.push_back (actionItem (pack.toLowerCase(), guarded ([this, key, pack] { moveToPack (key, pack); })));
            menu.push_back (actionSubMenu ("move to pack", std::move (moves)));
        }
        ActionMenu copies;
        for (const auto& pack : packs)
            copies.push_back (actionItem (pack.toLowerCase(), guarded ([this, key, pack] { copyToPack (key, pack); })));
        menu.push_back (actionSubMenu ("copy to pack", std::move (copies)));
    }

    if (! entry->isFactory)
    {
        menu.push_back (actionItem ("edit" + actionEllipsis, guarded ([this, key]
        {
            if (const auto* e = library().findEntry (key); e != nullptr && onEdit)
                onEdit (key, e->meta, e->pack);
        })));
        menu.push_back (actionItem ("delete" + actionEllipsis, guarded ([this, key]
        {
            // The selection must be set first, because confirmDeleteSelected takes no key and
            // works on whatever is selected.
            select (key);
            confirmDeleteSelected();
        })));
        if (entry->file.existsAsFile())
            menu.push_back (actionItem ("show in folder", guarded ([this, file = entry->file]
            {
                // Uses a copy of the file path taken when the menu was built. If the desktop can't
                // show it, the dialog gives the folder that holds the file.
                if (! desktop.revealInFolder (file))
                    reportUnopened (file.getParentDirectory());
            })));
    }
    return menu;
}

void BrowserActions::showRowMenu (const juce::String& key, juce::Component& target)
{
    const auto menu = buildRowMenu (key);
    if (! menu.empty() && showMenu)
        showMenu (menu, target);
}

// A move is an update of the entry with the same meta and a different pack. Unknown and built-in
// presets are ignored without a message, while a refused pack or a failed update is reported.
void BrowserActions::moveToPack (const juce::String& key, const juce::String& pack)
{
    auto& lib = library();
    const auto* entry = lib.findEntry (key);
    if (entry == nullptr || entry->isFactory)
        return;
    juce::String newKey, error;
    // A copy, so the update isn't handed a reference into the very entry it changes.
    const auto meta = entry->meta;
    // Built-in packs are refused whatever their letter case (the library refuses them too).
    if (lib.isBuiltInPackName (pack))
        error = "Choose a pack you can save into.";
    else if (lib.updateEntry (key, meta, pack, newKey, error))
    {
        // The update hands back a new key, so the selection is moved to it before the refresh;
        // otherwise it would still hold the old key.
        select (newKey);
        call (refreshPacks);
        return;
    }
    report ("couldn't move it", error.toLowerCase());
}

// Saves the loaded tree as a new entry in the other pack. Built-in presets are welcome as a
// source, and the selection stays on the original. The checks run in order, so a built-in target
// is reported even if the preset can't be read either.
void BrowserActions::copyToPack (const juce::String& key, const juce::String& pack)
{
    auto& lib = library();
    const auto* entry = lib.findEntry (key);
    if (entry == nullptr)
        return;
    juce::String newKey, error;
    const auto tree = lib.loadEntryTree (*entry);
    if (lib.isBuiltInPackName (pack))
        error = "Choose a pack you can save into.";
    else if (! tree.isValid())
        error = actionQuoted (entry->meta.name) + " couldn't be read.";
    else if (lib.saveNew (tree, pack, false, newKey, error))
    {
        call (refreshPacks);
        return;
    }
    report ("couldn't copy it", error.toLowerCase());
}

//==============================================================================
void BrowserActions::openLibraryFolder()
{
    const auto root = library().root;
    // A root that is unset or isn't a folder is passed over in silence; the dialog appears only
    // when the folder exists but couldn't be opened.
    if (root.getFullPathName().isNotEmpty() && root.isDirectory() && ! desktop.openFolder (root))
        reportUnopened (root);
}

void BrowserActions::openPackFolder (const juce::String& pack)
{
    auto& lib = library();
    // An empty pack name stands for the library's root folder.
    const auto folder = pack.isEmpty() ? lib.root : lib.getPackFolder (pack);
    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory() && ! desktop.openFolder (folder))
        reportUnopened (folder);
}

void BrowserActions::reportUnopened (const juce::File& folder)
{
    if (! showDialog)
        return;
    const auto path = folder.getFullPathName();
    // The answer captures only the path and not this object, so it needs no weak check and still
    // works after the browser is gone. Result 1 is "copy path".
    showDialog ("couldn't open the folder",
                "nothing on this computer opens folders (xdg-open is missing or failed). the folder is:\n" + path,
                { "copy path", "close" }, {}, [path] (int result, juce::String)
                {
                    if (result == 1)
                        juce::SystemClipboard::copyTextToClipboard (path);
                });
}
} // namespace vesk::presets
