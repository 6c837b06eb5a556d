#pragma once

#include "presets/PresetQuery.h"
#include "ui/browser/BrowserActions.h"
#include "ui/browser/ChipGroup.h"
#include "presets/CoverImages.h"
#include "ui/browser/QuickSlotStrip.h"
#include "ui/style/TextFieldSlot.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class VeskAudioProcessor;

namespace vesk::presets
{
class PresetLibrary;
struct PresetEntry;
struct PresetMeta;

/** One card of the browser's sidebar. All and Favorites have an empty pack; a pack card's pack
    names it, so a user pack called "All" is told apart from the All card by its pack. */
struct PackCard
{
    juce::String label, pack;
    bool favouritesOnly = false;
    int count = 0;

    bool isSamePack (const PackCard& other) const { return pack == other.pack && favouritesOnly == other.favouritesOnly; }
};

/** The whole-window overlay in which one preset library is browsed: kind 0 learned spaces
    ("vesks"), kind 1 whole sounds ("studios"). Sidebar of pack cards, search box, filter drawer,
    quick slots (learned spaces only) and the preset table. It reports what the user asked for
    through the on... callbacks; the owner loads, edits and hides it. Message thread only. */
class PresetBrowser : public juce::Component, public juce::TableListBoxModel
{
public:
    PresetBrowser (VeskAudioProcessor& processor, int kind);
    ~PresetBrowser() override;

    std::function<void()> onClose;
    std::function<void (const juce::String& key)> onLoad;
    std::function<void (const juce::String& key, const PresetMeta& meta, const juce::String& pack)> onEdit;
    std::function<void()> onBuildFromSound;

    // Pack and file operations: by default these run the browser's BrowserActions (each only
    // when set; an owner or a test may replace them).
    std::function<void()> onNewPack, onImport, onOpenLibraryFolder, onOpenPackFolder;
    std::function<void (int cardIndex)> onExport, onPackMenu;
    std::function<void (int row)> onRowMenu;
    std::function<void (const juce::String& key)> onDeleteRequest;

    /** Rescans the library, rebuilds cards, covers and pack buttons, then refresh and layout. */
    void refreshPacks();
    /** Runs the query and brings the table, counts, selection and filters button up to date. */
    void refresh();
    void selectCard (int index);
    void setDrawerOpen (bool open);
    void clearFilters();

    PresetLibrary& getLibrary() const;
    int getKind() const { return kind; }
    const std::vector<PackCard>& getCards() const { return cards; }
    int getSelectedCard() const { return selectedCard; }
    const juce::String& getSelectedKey() const { return selectedKey; }
    /** The entry shown in a row, or null when the row is out of range or its entry has gone. */
    const PresetEntry* getRowEntry (int row) const;
    int getNumShownRows() const { return (int) rows.size(); }
    const PresetEntry* getSelectedEntry() const;
    const PresetQuery& getQuery() const { return query; }
    juce::Rectangle<int> getPanelBounds() const;
    /** The library folder as shown: the home folder replaced by "~" at a path boundary. */
    static juce::String shortenPath (const juce::String& path, const juce::String& home);
    /** The text shown in the empty list, or "" when rows are shown. */
    juce::String getEmptyMessage() const;
    /** The card picture: the cover when valid, else the texture file name. */
    juce::Image getCover (const juce::String& pack) const;
    static juce::String getTextureName (const PackCard& card);
    static juce::int32 hashText (const juce::String& text);

    /** The search field, made while the browser shows (its text is the query's). */
    juce::TextEditor& searchEditor() { return searchField.get(); }
    vesk::ui::TextFieldSlot searchField;
    juce::Rectangle<int> searchArea; // where the search field is laid out, made or not
    juce::Label statusLabel;
    juce::TextButton closeButton, buildButton { "build from a sound..." };
    juce::TextButton newPackButton, importButton, exportButton;
    ChipGroup typeChips, styleChips, tagChips, sortChips;
    FilterDrawer drawer;
    juce::TextButton filtersButton { "filters" }, packFolderButton, rootFolderButton;
    QuickSlotStrip quickSlots;
    juce::TableListBox table { "LIBRARY", this };
    juce::TextButton loadButton { "Load" }, favouriteButton { "Favorite" }, editButton { "Edit" }, deleteButton { "Delete" };

    /** The pack, file and row-menu actions on this browser's library. */
    BrowserActions& getActions() { return *actions; }

    juce::Button* getPackButton (int index) const;
    juce::Viewport& getSidebar() { return sidebar; }

    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void visibilityChanged() override;
    void focusGained (FocusChangeType) override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int, int, int, bool) override {}
    void paintCell (juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;
    void cellClicked (int row, int columnId, const juce::MouseEvent&) override;
    void cellDoubleClicked (int row, int columnId, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void returnKeyPressed (int row) override;
    void sortOrderChanged (int columnId, bool forwards) override;

private:
    class SidebarContent;
    void wireActions();
    void updateButtons (const PresetEntry* entry);
    void sortChipsChanged();
    void paintCard (juce::Graphics&, int index, juce::Rectangle<int> buttonBounds) const;
    void layoutSidebar();
    int countSelectedTags() const;
    juce::String getCurrentKey() const;

    VeskAudioProcessor* processor;
    const int kind;
    std::map<juce::String, juce::Image> covers;
    PresetQuery query;
    juce::OwnedArray<juce::Button> packButtons;
    std::vector<PackCard> cards;
    int selectedCard = 0;
    std::vector<int> rows;
    std::vector<juce::String> rowKeys; // the key each row showed when the query ran
    juce::String selectedKey;
    juce::Viewport sidebar;
    std::unique_ptr<SidebarContent> sidebarContent;
    std::unique_ptr<BrowserActions> actions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};

} // namespace vesk::presets
