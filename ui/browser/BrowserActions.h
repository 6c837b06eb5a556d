#pragma once

#include "presets/DesktopService.h"
#include "presets/PresetLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <vector>

namespace vesk::presets
{
/** One entry of a menu built as data: what it says, whether it can be chosen and what choosing
    it does. The browser shows it with VeskMenu (toPopupMenu); tests read and run it directly. */
struct ActionMenuItem
{
    enum class Kind
    {
        item,
        header,
        separator,
        subMenu,
    };

    Kind kind = Kind::item;
    juce::String text;
    bool enabled = true;
    std::function<void()> action;
    std::vector<ActionMenuItem> children; // subMenu only
};

using ActionMenu = std::vector<ActionMenuItem>;

/** The framework menu of the data, each item running its action when chosen. */
juce::PopupMenu toPopupMenu (const ActionMenu& menu);

/** What the preset browser does to its library for the user: new packs, import and export,
    pack covers, deleting packs and presets, the context menu of a preset row (load, favourite,
    quick select, move or copy to another pack, edit, delete, show in folder) and opening the
    library's folders.

    Questions, reports, file choosers, menus and the desktop are reached through replaceable
    function members, so the actions can be driven without a screen; by default they are
    VeskDialog over the parent, an asynchronous juce::FileChooser, VeskMenu and the library's
    desktop service (argument lists, never a shell). Everything answers asynchronously, so the
    library is asked again, by key, when an answer arrives: a preset gone meanwhile is left
    alone.

    Built-in packs (in any letter case) are never offered or used as targets for saving,
    importing, moving or copying. A pack goes to the user's trash; when the trash cannot take it
    the user is asked before it is deleted for good.

    Message thread only, like the libraries. */
class BrowserActions
{
public:
    using DialogAnswer = std::function<void (int result, juce::String text)>;
    using DialogFunction = std::function<void (const juce::String& title, const juce::String& message,
                                               const juce::StringArray& buttons, const juce::String& placeholder,
                                               DialogAnswer answer)>;
    using ChooserAnswer = std::function<void (const juce::Array<juce::File>& chosen)>;
    using ChooserFunction = std::function<void (const juce::String& title, const juce::String& patterns, int flags,
                                                ChooserAnswer answer)>;
    using MenuFunction = std::function<void (const ActionMenu& menu, juce::Component& target)>;

    /** kind 0 learned spaces, 1 whole sounds; getLibrary gives the library of that kind (built
        on demand); parent is the component the dialogs cover. */
    BrowserActions (int kind, std::function<PresetLibrary&()> getLibrary, juce::Component& parent);
    ~BrowserActions();

    //==============================================================================
    /** "+ new pack": asks for a name and creates the pack. */
    void promptNewPack();
    /** "import...": files into the card's pack (User when the card's pack can't take them),
        then a report of how many were imported. */
    void chooseImportFiles (const juce::String& cardPack);
    juce::String getImportTarget (const juce::String& cardPack);
    /** "export...": the card's pack ("" every pack) into a chosen folder. */
    void chooseExportFolder (const juce::String& cardLabel, const juce::String& cardPack);

    /** The menu of a pack card; empty for the Favorites card and packs that can't be changed
        (no pack, Factory, User, the built-in packs). */
    ActionMenu buildPackMenu (const juce::String& cardLabel, const juce::String& pack, bool favouritesCard, int count);
    void showPackMenu (const juce::String& cardLabel, const juce::String& pack, bool favouritesCard, int count,
                       juce::Component& target);
    void chooseCoverImage (const juce::String& pack);
    void removeCover (const juce::String& pack);
    /** Asks, then moves the pack to the trash (or, asked again, deletes it for good). */
    void confirmDeletePack (const juce::String& pack, int count);

    /** Asks, then deletes the selected user preset. */
    void confirmDeleteSelected();

    /** The context menu of a preset row; empty when the key has no entry. */
    ActionMenu buildRowMenu (const juce::String& key);
    void showRowMenu (const juce::String& key, juce::Component& target);
    /** The packs a preset may be moved or copied into: the library's packs but built-in ones
        (any letter case) and its own. */
    juce::StringArray getTargetPacks (const PresetEntry& entry);
    void moveToPack (const juce::String& key, const juce::String& pack);
    void copyToPack (const juce::String& key, const juce::String& pack);

    void openLibraryFolder();
    /** A pack's folder, the library's own for an empty pack; nothing when it does not exist. */
    void openPackFolder (const juce::String& pack);

    //==============================================================================
    /** The selected preset's key ("" none): read by delete, written by delete and move. */
    juce::String selectedKey;
    /** When set, the selection lives with the owner (the browser) instead of selectedKey. */
    std::function<juce::String()> getSelectedKey;
    std::function<void (const juce::String& key)> setSelectedKey;

    // What the browser does after an action; each is skipped while unset.
    std::function<void()> refreshPacks, refresh, repaintTable, repaintQuickSlots;
    std::function<void (const juce::String& key)> onLoad;
    std::function<void (const juce::String& key, const PresetMeta& meta, const juce::String& pack)> onEdit;

    // The outside world; replaced by tests.
    DialogFunction showDialog;
    /** Says that a folder could not be opened, with its path to copy. */
    void reportUnopened (const juce::File& folder);
    ChooserFunction chooseFiles;
    MenuFunction showMenu;
    DesktopService desktop;

    int getKind() const { return kind; }

private:
    PresetLibrary& library() { return getLibrary(); }
    juce::String currentSelection() const { return getSelectedKey ? getSelectedKey() : selectedKey; }
    void select (const juce::String& key);
    void report (const juce::String& title, const juce::String& message);
    void deletePackNow (const juce::String& pack, int count);
    static void call (const std::function<void()>& f) { if (f) f(); }
    /** The function, run only while this object still exists (menus post their actions). */
    std::function<void()> guarded (std::function<void()> f) const;

    const int kind;
    std::function<PresetLibrary&()> getLibrary;
    juce::Component::SafePointer<juce::Component> parent;
    std::unique_ptr<juce::FileChooser> chooser;
    std::shared_ptr<int> life = std::make_shared<int> (0);

    JUCE_DECLARE_NON_COPYABLE (BrowserActions)
};
} // namespace vesk::presets
