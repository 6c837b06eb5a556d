/*
 * Shows one preset library as an overlay panel with pack cards, a search box, a tag and sort
 * drawer and a table of matches. User input changes the query or the selected card and then calls
 * refresh, which runs the query, rebuilds the row list and restores the selection by key.
 * refreshPacks does the wider job of rescanning the disk and rebuilding cards, covers and buttons
 * before it refreshes. Rows remember both an index and a key, because the library can be rescanned
 * behind the table. Tasks such as import, menus and deletion go through BrowserActions, which
 * calls back into these refresh methods.
 */
#include "ui/browser/PresetBrowser.h"
#include "core/PluginProcessor.h"
#include "presets/PresetLibrary.h"
#include "ui/browser/PresetBar.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/UiResources.h"

#include <optional>

namespace vesk::presets
{
namespace
{
const juce::Colour browserCream (0xfff5f3ef);

// The libraries are ensured before a reference is taken, so callers need no set-up of their own.
// Kind 0 is the space library, any other value the studio library.
PresetLibrary& libraryOfKind (VeskAudioProcessor& p, int kind)
{
    p.ensureLibraries();
    return kind == 0 ? p.getSpaceLibrary() : p.getStudioLibrary();
}

/** A transparent hit area over a painted pack card; a right click also opens the pack's menu. */
class PackButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    std::function<void()> onRightClick;

    // The button still runs onClick after this returns, so a right click opens the menu and
    // selects the card as well.
    void clicked (const juce::ModifierKeys& mods) override
    {
        if (mods.isRightButtonDown())
        {
            if (onRightClick)
                onRightClick();
        }
        else
        {
            juce::TextButton::clicked (mods);
        }
    }
};

// Ties a chip's text to the query's sort key and to the column id that sortOrderChanged takes.
struct SortChip
{
    const char* text;
    int sortKey, columnId;
};

// Sort keys and column ids are separate numberings: "pack" is 4 in both, but "made for" is sort
// key 10 under column id 9.
constexpr SortChip sortChipTable[] = {
    { "name", 0, 1 },     { "type", 1, 2 },  { "style", 2, 3 },     { "pack", 4, 4 },  { "favourites first", 6, 5 },
    { "decay", 7, 6 },    { "tone", 8, 7 },  { "made for", 10, 9 }, { "vesk", 11, 10 },
};

// Each text here must also stand in sortChipTable, since a chip is matched by its text and one
// without a match would sort nothing.
juce::StringArray sortChipTexts (int kind)
{
    if (kind == 0)
        return { "name", "type", "decay", "tone", "favourites first" };
    return { "name", "made for", "style", "vesk", "pack", "favourites first" };
}

juce::String dotJoin()
{
    // The middle dot is given as UTF-8 bytes and needs the explicit pointer type, because a plain
    // char string is taken as ASCII.
    return juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
}
} // namespace

//==============================================================================
/** The scrolled part of the sidebar: the pack buttons, with the cards painted under them. */
class PresetBrowser::SidebarContent : public juce::Component
{
public:
    // Cards are painted from the buttons' bounds, so painting follows whatever layoutSidebar
    // decided, and index i means the same card in both lists.
    explicit SidebarContent (PresetBrowser& b) : browser (b) {}
    void paint (juce::Graphics& g) override
    {
        for (int i = 0; i < browser.packButtons.size(); ++i)
            browser.paintCard (g, i, browser.packButtons[i]->getBounds());
    }

private:
    PresetBrowser& browser;
};

//==============================================================================
PresetBrowser::PresetBrowser (VeskAudioProcessor& p, int k)
    : searchField (*this,
                   [this] (juce::TextEditor& e)
                   {
                       // The text kept in query.search is put back whenever the field is set up,
                       // so a search outlives the field itself. It is set without a notification,
                       // and onTextChange is only installed afterwards, so restoring it does not
                       // trigger a refresh.
                       styleTextEditor (e, kind == 0 ? "Search names, types, character, decay, tone..."
                                                     : "Search names, made for, styles, vesks...");
                       // This must follow styleTextEditor, which sets smaller indents and another
                       // outline. The 34 units on the left hold the magnifier drawn in
                       // paintOverChildren.
                       e.setIndents (34, 12);
                       e.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xccba2727));
                       e.setText (query.search, false);
                       e.onTextChange = [this, &e]
                       {
                           query.search = e.getText();
                           refresh();
                       };
                       e.onEscapeKey = [this]
                       {
                           if (onClose)
                               onClose();
                       };
                   }),
      typeChips (k == 0 ? getTypeTags() : getMadeForTags(), false),
      styleChips (getStyleTags(), false),
      tagChips (getFactTags(), false),
      sortChips (sortChipTexts (k), true),
      quickSlots (k == 0 ? &libraryOfKind (p, 0) : nullptr),
      processor (&p),
      kind (k)
{
    // Needed for the browser to receive Escape in keyPressed and to pass focus on in focusGained.
    setWantsKeyboardFocus (true);

    if (kind == 0)
    {
        addAndMakeVisible (quickSlots);
        quickSlots.onLoad = [this] (const juce::String& key) {
            if (onLoad)
                onLoad (key);
            // Loading can change the current key, and the table marks that row in red.
            table.repaint();
        };
        quickSlots.getSelectedKey = [this] { return selectedKey; };
        quickSlots.onChanged = [this] { table.repaint(); };
    }

    styleButton (closeButton, false);
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    styleButton (buildButton, false);
    buildButton.setTooltip ("make a vesk from a file");
    buildButton.onClick = [this] {
        if (onBuildFromSound)
            onBuildFromSound();
    };
    if (kind == 0)
        addAndMakeVisible (buildButton);

    for (auto* b : { &newPackButton, &importButton, &exportButton })
    {
        styleButton (*b, false);
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        b->setColour (juce::TextButton::textColourOffId, juce::Colour (0xff8e8a83));
        addAndMakeVisible (*b);
    }
    newPackButton.setButtonText ("+ new pack");
    importButton.setButtonText ("import...");
    exportButton.setButtonText ("export...");
    // Set after the loop above, which gives all three buttons the grey text colour.
    newPackButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffe24a4a));
    newPackButton.onClick = [this] {
        if (onNewPack)
            onNewPack();
    };
    importButton.onClick = [this] {
        if (onImport)
            onImport();
    };
    exportButton.onClick = [this] {
        // The card's index is passed, and the receiver looks the card up again when the click
        // arrives.
        if (onExport)
            onExport (selectedCard);
    };

    // The drawer and its chip groups.
    typeChips.onChange = [this] {
        (kind == 0 ? query.types : query.madeFor) = typeChips.getSelection();
        // The new selection has to be in the query first, because refresh builds the rows from it.
        refresh();
    };
    styleChips.onChange = [this] {
        query.styles = styleChips.getSelection();
        refresh();
    };
    tagChips.onChange = [this] {
        query.tags = tagChips.getSelection();
        refresh();
    };
    sortChips.onChange = [this] { sortChipsChanged(); };
    // This sends no notification; it only makes the drawer agree with the name order the header is
    // given below.
    sortChips.setSelection ({ "name" });
    drawer.sections.push_back ({ "sort by", &sortChips });
    drawer.sections.push_back ({ kind == 0 ? "type" : "made for", &typeChips });
    drawer.sections.push_back ({ kind == 0 ? "character" : "style", &styleChips });
    if (kind == 0)
        drawer.sections.push_back ({ juce::String (juce::CharPointer_UTF8 ("decay \xc2\xb7 tone \xc2\xb7 source")), &tagChips });
    // The drawer positions the groups in its own coordinates, so they must be its children and not
    // the browser's.
    for (auto& s : drawer.sections)
        drawer.addAndMakeVisible (s.group);
    // Reopening an open drawer brings its chips, size and the lit filters button up to date after
    // the clear. The sort order is left as it was.
    drawer.clearButton.onClick = [this] {
        clearFilters();
        setDrawerOpen (true);
    };
    drawer.doneButton.onClick = [this] { setDrawerOpen (false); };
    addChildComponent (drawer);
    filtersButton.setTooltip ("sort, and filter by tags");
    filtersButton.onClick = [this] { setDrawerOpen (! drawer.isVisible()); };

    for (auto* b : { &filtersButton, &packFolderButton, &importButton, &exportButton, &buildButton })
        b->getProperties().set (vesk::ui::props::key, "dark");

    rootFolderButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    rootFolderButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0x9ef5f3ef));
    rootFolderButton.setTooltip ("open this folder");
    rootFolderButton.onClick = [this] {
        if (onOpenLibraryFolder)
            onOpenLibraryFolder();
    };
    packFolderButton.setTooltip ("open this pack's folder");
    packFolderButton.onClick = [this] {
        if (onOpenPackFolder)
            onOpenPackFolder();
    };
    for (auto* b : { &rootFolderButton, &packFolderButton, &filtersButton })
        addAndMakeVisible (*b);

    // The table.
    table.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    table.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    table.setRowHeight (38);
    // The vertical step equals the row height, so one step scrolls by one row.
    table.getViewport()->setSingleStepSizes (20, 38);
    table.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff2e2e2e));
    auto& header = table.getHeader();
    const int columnFlags = juce::TableHeaderComponent::visible;
    // Shown left to right as heart (5), name (1) and details (11). paintCell tells the cells apart
    // by these ids, and the heart keeps a fixed width of 36.
    header.addColumn ({}, 5, 36, 36, 36, columnFlags);
    header.addColumn ("Name", 1, 260, 80, 800, columnFlags);
    header.addColumn ({}, 11, 200, 80, 300, columnFlags);
    // The header is hidden but still does the column layout: paintCell asks it for positions and
    // for the total width.
    table.setHeaderHeight (0);
    header.setStretchToFitActive (true);
    header.setColour (juce::TableHeaderComponent::backgroundColourId, juce::Colour (0xff0e0c0c));
    header.setColour (juce::TableHeaderComponent::textColourId, juce::Colour (0x9ef5f3ef));
    header.setColour (juce::TableHeaderComponent::outlineColourId, juce::Colours::transparentBlack);
    header.setColour (juce::TableHeaderComponent::highlightColourId, juce::Colour (0xff262222));
    header.setSortColumnId (1, true);
    addAndMakeVisible (table);

    styleButton (loadButton, true);
    for (auto* b : { &favouriteButton, &editButton, &deleteButton })
        styleButton (*b, false);
    deleteButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffc93030));
    loadButton.onClick = [this] {
        // The entry is looked up from the selected key at click time, so a preset that has gone
        // from the library makes this do nothing.
        if (const auto* e = getSelectedEntry(); e != nullptr && onLoad)
            onLoad (e->key);
    };
    favouriteButton.onClick = [this] {
        if (const auto* e = getSelectedEntry())
        {
            // The refresh afterwards updates the heart, the Favorites count and, on the Favorites
            // card, the rows themselves.
            getLibrary().setFavourite (e->key, ! e->isFavourite);
            refresh();
        }
    };
    editButton.onClick = [this] {
        if (const auto* e = getSelectedEntry(); e != nullptr && onEdit)
            onEdit (e->key, e->meta, e->pack);
    };
    deleteButton.onClick = [this] {
        if (const auto* e = getSelectedEntry(); e != nullptr && onDeleteRequest)
            onDeleteRequest (e->key);
    };
    // Kept as children for the keyboard, with no place of their own.
    for (auto* b : { &loadButton, &favouriteButton, &editButton, &deleteButton })
        addChildComponent (*b);
    styleLabel (statusLabel, {}, 12.0f, juce::Font::plain);
    statusLabel.setJustificationType (juce::Justification::centredRight);
    addChildComponent (statusLabel);

    // The viewport is told not to own the content; the browser keeps it and detaches it in the
    // destructor.
    sidebarContent = std::make_unique<SidebarContent> (*this);
    sidebar.setViewedComponent (sidebarContent.get(), false);
    sidebar.setScrollBarsShown (true, false, true, false);
    sidebar.setScrollBarThickness (6);
    sidebar.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff2e2e2e));
    addAndMakeVisible (sidebar);

    // The cross is painted by the browser under this transparent button, so any text here would
    // lie over it.
    closeButton.setButtonText ({});
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.setTooltip ("close");

    wireActions();
    // Comes last because it parents the pack buttons to sidebarContent and lays out the whole
    // panel.
    refreshPacks();
}

void PresetBrowser::wireActions()
{
    // The library is handed over as a function, so each action asks for it afresh instead of
    // holding a reference.
    actions = std::make_unique<BrowserActions> (kind, [this]() -> PresetLibrary& { return getLibrary(); }, *this);
    actions->refreshPacks = [this] { refreshPacks(); };
    actions->refresh = [this] { refresh(); };
    actions->repaintTable = [this] { table.repaint(); };
    actions->repaintQuickSlots = [this] { quickSlots.repaint(); };
    actions->getSelectedKey = [this] { return selectedKey; };
    // Only the key is stored; the table row follows at the next refresh.
    actions->setSelectedKey = [this] (const juce::String& key) { selectedKey = key; };
    // Looked up when they fire: the owner installs onLoad and onEdit after construction.
    actions->onLoad = [this] (const juce::String& key) {
        if (onLoad)
            onLoad (key);
    };
    actions->onEdit = [this] (const juce::String& key, const PresetMeta& meta, const juce::String& pack) {
        if (onEdit)
            onEdit (key, meta, pack);
    };

    // Gives null for an index that no longer has a card, which can happen once refreshPacks has
    // rebuilt the list. The pointer holds only until the next rebuild, so it is used at once.
    const auto cardAt = [this] (int index) -> const PackCard* {
        return juce::isPositiveAndBelow (index, (int) cards.size()) ? &cards[(size_t) index] : nullptr;
    };
    onNewPack = [this] { actions->promptNewPack(); };
    onImport = [this, cardAt] {
        const auto* card = cardAt (selectedCard);
        // Without a card the pack is empty, and the action picks the target itself.
        actions->chooseImportFiles (card != nullptr ? card->pack : juce::String());
    };
    onExport = [this, cardAt] (int index) {
        if (const auto* card = cardAt (index))
            actions->chooseExportFolder (card->label, card->pack);
    };
    onPackMenu = [this, cardAt] (int index) {
        // The button is where the menu is shown, so both the card and its button must exist at
        // this index.
        if (const auto* card = cardAt (index); card != nullptr && packButtons[index] != nullptr)
            actions->showPackMenu (card->label, card->pack, card->favouritesOnly, card->count, *packButtons[index]);
    };
    onRowMenu = [this] (int row) {
        if (const auto* entry = getRowEntry (row))
            actions->showRowMenu (entry->key, table);
    };
    onOpenLibraryFolder = [this] { actions->openLibraryFolder(); };
    onOpenPackFolder = [this, cardAt] {
        // With no cards the limits collapse to 0, cardAt (0) gives null and nothing opens.
        if (const auto* card = cardAt (juce::jlimit (0, juce::jmax (0, (int) cards.size() - 1), selectedCard)))
            actions->openPackFolder (card->pack);
    };
    onDeleteRequest = [this] (const juce::String& key) {
        // The action deletes the current selection and not a key it is given, so the selection has
        // to be set first.
        selectedKey = key;
        actions->confirmDeleteSelected();
    };
}

// The actions go first because their callbacks capture this object. The table must then forget its
// model and the sidebar its content, so neither keeps a pointer to something being destroyed.
PresetBrowser::~PresetBrowser()
{
    actions.reset();
    table.setModel (nullptr);
    sidebar.setViewedComponent (nullptr, false);
}

PresetLibrary& PresetBrowser::getLibrary() const
{
    return libraryOfKind (*processor, kind);
}

juce::String PresetBrowser::getCurrentKey() const
{
    // The key of what the processor has loaded, which may differ from the row selected in the
    // browser.
    return kind == 0 ? processor->veskKey : processor->presetKey;
}

juce::Button* PresetBrowser::getPackButton (int index) const
{
    // The array gives null for an index out of range, which the menu callback relies on.
    return packButtons[index];
}

//==============================================================================
void PresetBrowser::refreshPacks()
{
    auto& library = getLibrary();
    // Rescan comes first, since the counts, pack names and covers below are all read from its
    // result. Entry pointers taken before it must not be used afterwards.
    library.rescan();

    std::optional<PackCard> remembered;
    // A copy is kept, as the list is cleared next. An index would not do: a pack added ahead of
    // the selected one moves it from, say, 3 to 4.
    if (juce::isPositiveAndBelow (selectedCard, (int) cards.size()))
        remembered = cards[(size_t) selectedCard];

    cards.clear();
    // All stays at index 0 and Favorites at index 1; refresh updates the count of card 1 by that
    // position.
    cards.push_back ({ "All", {}, false, (int) library.entries.size() });
    cards.push_back ({ "Favorites", {}, true, library.countFavourites() });
    for (const auto& name : library.getPackNames())
        cards.push_back ({ name, name, false, library.countInPack (name) });

    // The selection follows the pack itself, not its label, so a user pack named "All" or
    // "Favorites" never takes over those cards; a pack gone from disk falls back to All.
    selectedCard = 0;
    if (remembered.has_value())
        for (size_t i = 0; i < cards.size(); ++i)
            if (cards[i].isSamePack (*remembered))
                selectedCard = (int) i;

    covers.clear();
    for (const auto& c : cards)
    {
        // All and Favorites have no pack and so no cover; they are painted with a texture.
        if (c.pack.isEmpty())
            continue;
        const auto file = library.findPackCover (c.pack);
        // A cover file on disk wins over the built-in image, which is used only where no such file
        // exists.
        if (file.existsAsFile())
            covers[c.pack] = loadCoverImage (file);
        else if (auto builtIn = library.getFactoryCover (c.pack); builtIn.isValid())
            covers[c.pack] = builtIn;
    }

    // The buttons are rebuilt with the cards because each one captures its index, which must keep
    // naming the same card.
    packButtons.clear();
    for (int i = 0; i < (int) cards.size(); ++i)
    {
        auto* b = new PackButton (cards[(size_t) i].label);
        packButtons.add (b);
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff1a1a1a));
        b->setColour (juce::TextButton::textColourOffId, juce::Colour (0xff8e8a83));
        b->setColour (juce::TextButton::textColourOnId, browserCream);
        // A click does not toggle the button; selectCard sets all the states, so exactly the
        // chosen card is on.
        b->setClickingTogglesState (false);
        b->setToggleState (i == selectedCard, juce::dontSendNotification);
        // At zero opacity the button draws nothing but still takes clicks, leaving the painted
        // card visible beneath it.
        b->setAlpha (0.0f);
        b->onRightClick = [this, i] {
            if (onPackMenu)
                onPackMenu (i);
        };
        b->onClick = [this, i] { selectCard (i); };
        sidebarContent->addAndMakeVisible (b);
    }

    refresh();
    // The new buttons have no bounds until this runs, and the sidebar's height depends on the new
    // number of cards.
    resized();
}

void PresetBrowser::selectCard (int index)
{
    // The index must be set before refresh, which copies the card's pack and favourites flag into
    // the query.
    selectedCard = index;
    for (int i = 0; i < packButtons.size(); ++i)
        packButtons[i]->setToggleState (i == index, juce::dontSendNotification);
    refresh();
}

juce::Image PresetBrowser::getCover (const juce::String& pack) const
{
    const auto it = covers.find (pack);
    // An invalid image means the pack has no cover, and paintCard then falls back to a texture.
    return it != covers.end() ? it->second : juce::Image();
}

juce::int32 PresetBrowser::hashText (const juce::String& text)
{
    // Unsigned arithmetic lets long texts wrap with a defined result. The text "ab" gives 31 * 97
    // + 98 = 3105, the same in every run, so a card keeps its look.
    juce::uint32 h = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        h = 31u * h + (juce::uint32) p.getAndAdvance();
    return (juce::int32) h;
}

juce::String PresetBrowser::getTextureName (const PackCard& card)
{
    if (card.favouritesOnly)
        return "card_red.jpg";
    if (card.pack.isEmpty())
        return "card_charcoal.jpg";
    static const char* textures[] = { "card_plum.jpg", "card_red.jpg", "card_charcoal.jpg", "card_rose.jpg", "card_plaster.jpg" };
    // Masking the sign bit keeps the remainder between 0 and 4. A pack named "ab" hashes to 3105,
    // so it gets index 0, the plum texture.
    return textures[(hashText (card.pack) & 0x7fffffff) % 5];
}

juce::String PresetBrowser::shortenPath (const juce::String& path, const juce::String& home)
{
    if (home.isEmpty())
        return path;
    const auto sep = juce::File::getSeparatorString();
    // A trailing separator is dropped so that home is compared in one form whichever way it was
    // given.
    const auto base = home.endsWith (sep) ? home.dropLastCharacters (1) : home;
    if (path == base)
        return "~";
    // The separator is part of the test so that only real children match: with home /home/me,
    // /home/me/packs becomes ~/packs while /home/media stays whole. A home of just the separator
    // leaves an empty base and shortens nothing.
    if (base.isNotEmpty() && path.startsWith (base + sep))
        return "~" + path.substring (base.length());
    return path;
}

juce::Rectangle<int> PresetBrowser::getPanelBounds() const
{
    const int W = getWidth(), H = getHeight();
    // The panel keeps at least 20 units free on each side and stops growing at 840 by 700. A 1000
    // by 600 browser gives 840 by 560 at (80, 20).
    const int w = juce::jmax (0, juce::jmin (W - 40, 840)), h = juce::jmax (0, juce::jmin (H - 40, 700));
    return { (W - w) / 2, (H - h) / 2, w, h };
}

//==============================================================================
void PresetBrowser::layoutSidebar()
{
    const int w = sidebar.getWidth();
    const int full = (int) cards.size() * 54;
    const bool scrolls = full > sidebar.getHeight();
    // Room for the scroll bar and a gap of 2 is taken only when the cards overflow. Seven cards
    // need 7 * 54 = 378, so a sidebar 376 high scrolls and its cards shrink from 234 to 226.
    const int cw = juce::jmax (0, w - (scrolls ? sidebar.getScrollBarThickness() + 2 : 0));
    sidebarContent->setSize (cw, full);
    for (int i = 0; i < packButtons.size(); ++i)
        packButtons[i]->setBounds (0, i * 54, cw, 54);
}

void PresetBrowser::resized()
{
    const auto P = getPanelBounds();

    auto header = juce::Rectangle<int> (P.getX() + 18, P.getY() + 14, juce::jmax (0, P.getWidth() - 36),
                                        juce::jmax (0, juce::jmin (P.getHeight(), 64) - 28));
    // The header is filled from the right, each width clamped to what is left, so a narrow panel
    // squeezes the folder button before it touches the close button.
    closeButton.setBounds (header.removeFromRight (juce::jmin (36, header.getWidth())));
    header.removeFromRight (juce::jmin (10, header.getWidth()));
    if (kind == 0)
    {
        buildButton.setBounds (header.removeFromRight (juce::jmin (180, header.getWidth())));
        header.removeFromRight (juce::jmin (10, header.getWidth()));
    }
    // At most 300 wide, and 140 units stay free for the title. The lower limit of 0 catches a
    // header narrower than that, where the difference turns negative.
    rootFolderButton.setBounds (header.removeFromRight (juce::jlimit (0, header.getWidth(), juce::jmin (300, header.getWidth() - 140))));
    const auto shown = shortenPath (getLibrary().root.getFullPathName(),
                                    juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName());
    if (rootFolderButton.getButtonText() != shown)
        rootFolderButton.setButtonText (shown);

    // The content starts 82 below the panel's top and ends 66 above its bottom: a panel 700 high
    // leaves 552, from 82 to 634.
    const int y0 = P.getY() + 82, v = juce::jmax (0, P.getHeight() - 148);

    // Sidebar: the cards scroll when they do not all fit above "+ new pack".
    const int newH = juce::jmin (v, 32);
    newPackButton.setBounds (P.getX() + 28, y0 + v - newH, 234, newH);
    sidebar.setBounds (P.getX() + 28, y0, 234, juce::jmax (0, v - newH - 4));
    layoutSidebar();

    // The right column begins at 290 and ends 28 before the panel's edge, so a panel of 840 gives
    // 522.
    const int J = juce::jmax (0, P.getWidth() - 318);
    const int x = P.getX() + 290;
    int y = y0;
    const int rowH = juce::jmin (v, 40);
    const int fw = juce::jmin (J, 110);
    filtersButton.setBounds (x + J - fw, y, fw, rowH);
    // The area is kept as a member because the magnifier is painted there whether or not the field
    // exists at this moment.
    searchArea = { x, y, juce::jmax (0, J - fw - 8), rowH };
    if (auto* field = searchField.find())
        field->setBounds (searchArea);
    y += rowH + 8;
    // y is captured by reference, so each call gives the height left below the last thing placed,
    // never less than zero.
    auto rest = [&] { return juce::jmax (0, y0 + v - y); };
    if (kind == 0)
    {
        const int q = juce::jmin (rest(), 66);
        quickSlots.setBounds (x, y, J, q);
        y += q + 10;
    }
    table.setBounds (x, y, J, rest());

    // The drawer starts just below the search row (40 + 8) and lies over the quick slots and the
    // table. Its height follows its sections but stops at the end of the content area.
    drawer.setBounds (x, y0 + 48, J, juce::jmax (0, juce::jmin (drawer.getPreferredHeight (J), v - 48)));

    auto bottom = juce::Rectangle<int> (P.getX() + 22, P.getBottom() - 48, juce::jmax (0, P.getWidth() - 44), 38);
    packFolderButton.setBounds (bottom.removeFromRight (juce::jmin (38, bottom.getWidth())));
    bottom.removeFromRight (juce::jmin (8, bottom.getWidth()));
    exportButton.setBounds (bottom.removeFromRight (juce::jmin (100, bottom.getWidth())));
    bottom.removeFromRight (juce::jmin (8, bottom.getWidth()));
    // paint measures the status band up to this button's left edge, so moving it also resizes the
    // band.
    importButton.setBounds (bottom.removeFromRight (juce::jmin (100, bottom.getWidth())));
}

//==============================================================================
void PresetBrowser::paintCard (juce::Graphics& g, int i, juce::Rectangle<int> b) const
{
    // The card loses 3 units above and below, so anything 6 or lower has nothing to draw.
    if (b.getHeight() <= 6 || ! juce::isPositiveAndBelow (i, (int) cards.size()))
        return;
    const auto& card = cards[(size_t) i];
    const juce::Rectangle<float> R ((float) b.getX(), (float) b.getY() + 3.0f, (float) b.getWidth(), (float) b.getHeight() - 6.0f);

    {
        juce::Graphics::ScopedSaveState save (g);
        juce::Path clip;
        clip.addRoundedRectangle (R, 10.0f);
        g.reduceClipRegion (clip);

        const auto cover = card.pack.isNotEmpty() ? getCover (card.pack) : juce::Image();
        if (cover.isValid())
        {
            // The cover fills the whole card and keeps its proportions; what sticks out is cut off
            // by the clip.
            g.drawImage (cover, R, juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
        }
        else if (auto tex = vesk::ui::getUiImage (getTextureName (card)); tex.isValid())
        {
            // A window half as wide and a third as high as the texture is cut out at an offset
            // taken from the label, so cards that share a texture can still look different.
            const int cw = tex.getWidth() / 2, ch = tex.getHeight() / 3;
            const int v = (int) (hashText (card.label) & 0xffff);
            const int hx = juce::jmax (1, tex.getWidth() / 2), hy = juce::jmax (1, tex.getHeight() / 2);
            // cx stays below half the width and cy below half the height, so the window fits. For
            // a 600 by 300 texture and label "ab" (3105), cx is 105 and cy is 1035 % 150 = 135,
            // and 135 + 100 is within 300.
            const int cx = v % hx, cy = (v / 3) % hy;
            if (cw > 0 && ch > 0)
            {
                const float sx = (float) (int) R.getWidth() / (float) cw, sy = (float) (int) R.getHeight() / (float) ch;
                g.drawImageTransformed (tex.getClippedImage ({ cx, cy, cw, ch }),
                                        juce::AffineTransform::scale (sx, sy).translated (R.getX(), R.getY()));
            }
        }
        // Darkest on the left, where the name stands, so the text keeps its contrast over any
        // image.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xc7000000), R.getX(), 0.0f, juce::Colour (0x26000000), R.getRight(), 0.0f, false));
        g.fillRect (R);
    }

    const bool selected = i == selectedCard;
    if (selected)
    {
        g.setColour (juce::Colour (0xffc34343));
        g.drawRoundedRectangle (R.reduced (0.75f), 10.0f, 1.5f);
    }

    auto content = R.reduced (16.0f, 0.0f);
    if (card.favouritesOnly)
    {
        drawHeart (g, { content.getX(), R.getCentreY() - 6.5f, 14.0f, 13.0f }, true, browserCream);
        // The name and the caption start after the heart, so they use the reduced area.
        content.removeFromLeft (24.0f);
    }
    if (card.pack.equalsIgnoreCase (factoryPackName) || card.pack.equalsIgnoreCase (secondPackName))
        vesk::ui::drawCaps (g, "built in", { content.getX(), R.getY() + 0.18f * R.getHeight(), content.getWidth(), 14.0f }, 8.5f,
                            juce::Colour (0x99f5f3ef), juce::Justification::centredLeft, 2);

    // The favourites card is shown under another spelling than its label, as it is in the status
    // band.
    const auto name = card.favouritesOnly ? juce::String ("favourites") : card.label;
    g.setFont (vesk::ui::makeFont (12.0f, 2).withExtraKerningFactor (0.18f));
    const auto textColour = selected ? juce::Colour (0xffe66868) : browserCream;
    g.setColour (textColour);
    g.drawText (name.toUpperCase(), juce::Rectangle<float> (content.getX(), R.getY(), content.getWidth(), R.getHeight()),
                juce::Justification::centredLeft, false);

    const float cx = content.getRight() - 5.0f, cy = R.getY() + R.getHeight() / 2.0f;
    juce::Path chevron;
    chevron.startNewSubPath (cx - 3.0f, cy - 6.0f);
    chevron.lineTo (cx + 3.0f, cy);
    chevron.lineTo (cx - 3.0f, cy + 6.0f);
    g.setColour (juce::Colour (0xd9f5f3ef));
    g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (textColour);
    g.setFont (vesk::ui::makeFont (11.5f, 2));
    // The 32-unit box ends 20 units before the content's right edge, which keeps the count clear
    // of the chevron.
    g.drawText (juce::String (card.count), juce::Rectangle<float> (content.getRight() - 10.0f - 10.0f - 32.0f, R.getY(), 32.0f, R.getHeight()),
                juce::Justification::centredRight, true);
}

juce::String PresetBrowser::getEmptyMessage() const
{
    if (! rows.empty())
        return {};
    // Tested before the favourites hint: a search that finds nothing on the Favorites card should
    // not ask the user to heart something.
    if (query.search.isNotEmpty() || countSelectedTags() > 0)
        return "nothing matches.";
    if (juce::isPositiveAndBelow (selectedCard, (int) cards.size()) && cards[(size_t) selectedCard].favouritesOnly)
        return "heart a " + getLibrary().getKindWord().toLowerCase() + " to keep it here.";
    return "nothing here yet.";
}

void PresetBrowser::paint (juce::Graphics& g)
{
    // Dims everything behind the panel; a click on that dimmed part closes the browser, in
    // mouseDown.
    g.fillAll (juce::Colour (0xb8000000));
    const auto P = getPanelBounds().toFloat();
    g.setColour (juce::Colour (0xff121010));
    g.fillRoundedRectangle (P, 22.0f);
    g.setColour (juce::Colour (0xd9ba2727));
    g.drawRoundedRectangle (P.reduced (0.75f), 22.0f, 1.5f);

    const float headH = juce::jmin (P.getHeight(), 64.0f);
    vesk::ui::drawCaps (g, kind == 0 ? "vesks" : "studios", { P.getX() + 28.0f, P.getY(), P.getWidth() - 28.0f, headH }, 17.0f,
                        browserCream, juce::Justification::centredLeft, 2);
    g.setColour (juce::Colour (0x12ffffff));
    g.fillRect (P.getX() + 20.0f, P.getY() + headH, P.getWidth() - 40.0f, 1.0f);

    const auto cb = closeButton.getBounds().toFloat();
    g.setColour (browserCream.withAlpha (closeButton.isOver() ? 1.0f : 0.8f));
    g.drawLine (cb.getCentreX() - 7.0f, cb.getCentreY() - 7.0f, cb.getCentreX() + 7.0f, cb.getCentreY() + 7.0f, 1.8f);
    g.drawLine (cb.getCentreX() - 7.0f, cb.getCentreY() + 7.0f, cb.getCentreX() + 7.0f, cb.getCentreY() - 7.0f, 1.8f);

    g.setColour (juce::Colour (0xff0e0c0c));
    g.fillRoundedRectangle (P.getX() + 20.0f, P.getY() + 74.0f, 250.0f, P.getHeight() - 132.0f, 12.0f);
    g.fillRoundedRectangle (P.getX() + 282.0f, P.getY() + 74.0f, P.getWidth() - 302.0f, P.getHeight() - 132.0f, 12.0f);

    // Status band: the selected pack, a rule, and the count.
    const float bandX = P.getX() + 22.0f, bandY = P.getBottom() - 58.0f;
    // The band ends 14 units before the import button and has zero width when the two would meet.
    const float bandW = juce::jmax (0.0f, (float) importButton.getX() - 14.0f - bandX);
    g.setColour (juce::Colour (0xffc34343));
    g.fillRoundedRectangle (bandX + 1.0f, bandY + 25.0f, 8.0f, 8.0f, 2.0f);
    juce::String label;
    if (juce::isPositiveAndBelow (selectedCard, (int) cards.size()))
        label = cards[(size_t) selectedCard].favouritesOnly ? juce::String ("favourites") : cards[(size_t) selectedCard].label;
    const float left = juce::jmax (0.0f, bandW - 20.0f);
    // The label may take up to two fifths of the band, so a long pack name cannot push the count
    // out: with 500 units left it stops at 200.
    const float labelW = juce::jmin (vesk::ui::getCapsWidth (label, 11.5f) + 10.0f, 0.4f * left);
    vesk::ui::drawCaps (g, label, { bandX + 20.0f, bandY, labelW, 58.0f }, 11.5f, browserCream, juce::Justification::centredLeft, 2);
    auto countText = juce::String ((int) rows.size()) + (kind == 0 ? " vesks" : " studios");
    if (const int u = getLibrary().unreadableCount; u > 0)
        countText << "  (" << u << " unreadable)";
    const float remaining = juce::jmax (0.0f, left - labelW);
    // The count comes second and is squeezed into whatever the label left.
    const float countW = juce::jmin (remaining, vesk::ui::getCapsWidth (countText, 11.0f) + 24.0f);
    const float countX = bandX + bandW - countW;
    vesk::ui::drawCaps (g, countText, { countX, bandY, countW, 58.0f }, 11.0f, juce::Colour (0x9ef5f3ef),
                        juce::Justification::centredRight, 2);
    const float ruleFrom = bandX + 20.0f + labelW + 12.0f, ruleTo = countX - 12.0f;
    // The rule keeps 12 units clear of both texts and is left out when they are too close for it.
    if (ruleTo > ruleFrom)
    {
        g.setColour (juce::Colour (0x1fffffff));
        g.fillRect (ruleFrom, bandY + 29.0f, ruleTo - ruleFrom, 1.0f);
    }

    if (rows.empty())
    {
        g.setFont (vesk::ui::makeFont (14.0f, 1));
        g.setColour (juce::Colour (0x9ef5f3ef));
        // Painted behind the table, whose background is transparent, so it shows through while
        // there are no rows.
        g.drawFittedText (getEmptyMessage(), table.getBounds().reduced (30), juce::Justification::centred, 3);
    }
}

void PresetBrowser::paintOverChildren (juce::Graphics& g)
{
    // Drawn after the children because the search field would otherwise cover the magnifier.
    const auto e = searchArea.toFloat();
    const float x0 = e.getX() + (juce::jmin (e.getWidth(), 34.0f) - 14.0f) / 2.0f, y0 = e.getY() + (e.getHeight() - 14.0f) / 2.0f;
    g.setColour (juce::Colour (0x9ef5f3ef));
    g.drawEllipse (x0, y0, 11.0f, 11.0f, 1.6f);
    g.drawLine (x0 + 10.0f, y0 + 10.0f, x0 + 14.0f, y0 + 14.0f, 1.8f);

    const auto b = packFolderButton.getBounds().toFloat();
    const float t = b.getX() + (b.getWidth() - 18.0f) / 2.0f, u = b.getY() + (b.getHeight() - 14.0f) / 2.0f;
    juce::Path folder;
    folder.startNewSubPath (t, u + 14.0f);
    folder.lineTo (t, u);
    folder.lineTo (t + 7.2f, u);
    folder.lineTo (t + 9.0f, u + 3.0f);
    folder.lineTo (t + 18.0f, u + 3.0f);
    folder.lineTo (t + 18.0f, u + 14.0f);
    folder.closeSubPath();
    g.setColour (browserCream.withAlpha (packFolderButton.isOver() ? 1.0f : 0.85f));
    g.strokePath (folder, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void PresetBrowser::visibilityChanged()
{
    if (! isVisible())
    {
        // Hiding gives up the search field; its text stays in query.search.
        searchField.release();
        return;
    }
    // Every showing rescans the library, so packs and presets changed on disk meanwhile turn up.
    refreshPacks();
    auto& field = searchField.get();
    // Being visible is not enough: focus can only be taken when the parents are visible and there
    // is a window.
    if (isShowing())
        field.grabKeyboardFocus();
}

void PresetBrowser::focusGained (FocusChangeType)
{
    // Whoever shows the browser may bring it to the front with the focus after the search box
    // took it: typing still belongs in the box.
    if (isShowing())
        if (auto* field = searchField.find(); field != nullptr && field->isShowing())
            field->grabKeyboardFocus();
}

bool PresetBrowser::keyPressed (const juce::KeyPress& key)
{
    const auto m = key.getModifiers();
    // Only a plain Escape closes. It counts as handled even when no onClose is installed, so it
    // does not travel on to the parent.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! m.isShiftDown() && ! m.isCtrlDown() && ! m.isAltDown())
    {
        if (onClose)
            onClose();
        return true;
    }
    return false;
}

void PresetBrowser::mouseDown (const juce::MouseEvent& e)
{
    if (! getPanelBounds().contains (e.getPosition()) && onClose)
        onClose();
}

//==============================================================================
const PresetEntry* PresetBrowser::getRowEntry (int row) const
{
    // The table may ask for a row outside the list, and -1 stands for no selection.
    if (! juce::isPositiveAndBelow (row, (int) rows.size()))
        return nullptr;
    // Anything may have rescanned the library since the query ran: trust the index only while
    // it still holds the row's key.
    const auto& library = getLibrary();
    const int index = rows[(size_t) row];
    const auto& key = rowKeys[(size_t) row];
    if (juce::isPositiveAndBelow (index, (int) library.entries.size()) && library.entries[(size_t) index].key == key)
        return &library.entries[(size_t) index];
    // After a rescan the index can point at another preset, so the key decides. Null means the
    // preset is gone, and callers have to test for it.
    return library.findEntry (key);
}

const PresetEntry* PresetBrowser::getSelectedEntry() const
{
    return selectedKey.isEmpty() ? nullptr : getLibrary().findEntry (selectedKey);
}

int PresetBrowser::countSelectedTags() const
{
    // The search text, the pack and the sort order do not count, so the number on the filters
    // button covers tags alone.
    return query.types.size() + query.styles.size() + query.madeFor.size() + query.tags.size();
}

void PresetBrowser::refresh()
{
    auto& library = getLibrary();
    if (! cards.empty())
    {
        // The limit guards against an index left over from a longer list.
        const auto& card = cards[(size_t) juce::jlimit (0, (int) cards.size() - 1, selectedCard)];
        query.pack = card.pack;
        query.favouritesOnly = card.favouritesOnly;
    }
    // The rows are indexes into library.entries and hold only until the next rescan, so the keys
    // are copied straight away and in the same order.
    rows = library.query (query);
    rowKeys.clear();
    for (int i : rows)
        rowKeys.push_back (library.entries[(size_t) i].key);

    if (cards.size() >= 2)
        cards[1].count = library.countFavourites();

    juce::String status;
    status << (int) rows.size() << " of " << (int) library.entries.size() << (kind == 0 ? " VESKS" : " STUDIOS");
    if (library.unreadableCount > 0)
        status << "  (" << library.unreadableCount << " unreadable)";
    statusLabel.setText (status, juce::dontSendNotification);

    // The table asks for the number of rows again, so rows and rowKeys must already be complete.
    table.updateContent();

    int found = -1;
    // With nothing selected the search is for the loaded preset, so opening the browser shows
    // where it stands.
    const auto wanted = selectedKey.isNotEmpty() ? selectedKey : getCurrentKey();
    if (wanted.isNotEmpty())
        for (size_t r = 0; r < rowKeys.size(); ++r)
            if (rowKeys[r] == wanted)
            {
                found = (int) r;
                break;
            }

    const int n = countSelectedTags();
    // With three tags selected the button reads "filters" followed by 3.
    filtersButton.setButtonText (n == 0 ? juce::String ("filters") : "filters  " + juce::String (n));
    filtersButton.setToggleState (n > 0 || drawer.isVisible(), juce::dontSendNotification);

    if (found >= 0)
    {
        // When this changes the table's selection, selectedRowsChanged stores the row's key, so a
        // row found through the loaded preset becomes the selected one.
        table.selectRow (found);
        table.scrollToEnsureRowIsOnscreen (found);
    }
    else
    {
        // The wanted preset is filtered out or gone. Dropping the row selection also clears
        // selectedKey through selectedRowsChanged.
        table.deselectAllRows();
    }
    updateButtons (getSelectedEntry());
    repaint();
}

void PresetBrowser::updateButtons (const PresetEntry* entry)
{
    loadButton.setEnabled (entry != nullptr);
    favouriteButton.setEnabled (entry != nullptr);
    const juce::String favText = entry != nullptr && entry->isFavourite ? "Unfavorite" : "Favorite";
    if (favouriteButton.getButtonText() != favText)
        favouriteButton.setButtonText (favText);
    // Editing and deleting are offered for user presets only; factory ones and an empty selection
    // hide both buttons.
    const bool user = entry != nullptr && ! entry->isFactory;
    editButton.setVisible (user);
    deleteButton.setVisible (user);
}

void PresetBrowser::selectedRowsChanged (int lastRowSelected)
{
    const auto* entry = getRowEntry (lastRowSelected);
    // Clearing the selection arrives as row -1, which has no entry and so empties the key.
    selectedKey = entry != nullptr ? entry->key : juce::String();
    updateButtons (getSelectedEntry());
}

void PresetBrowser::sortChipsChanged()
{
    const auto sel = sortChips.getSelection();
    // Clicking the lit chip leaves none on, but the list needs some order, so name is lit again
    // and used. setSelection does not notify, so this does not call itself.
    if (sel.isEmpty())
    {
        sortChips.setSelection ({ "name" });
        sortOrderChanged (1, true);
        return;
    }
    // The chip's text leads to its column id, and the order then takes the same path as a sort by
    // column.
    for (const auto& c : sortChipTable)
        if (sel[0] == c.text)
        {
            sortOrderChanged (c.columnId, true);
            return;
        }
}

void PresetBrowser::sortOrderChanged (int columnId, bool forwards)
{
    // An id with no match falls back to 0, the name order. As an example of a match, id 9 gives
    // key 10.
    int key = 0;
    for (const auto& c : sortChipTable)
        if (c.columnId == columnId)
            key = c.sortKey;
    // Column 8 has a sort key but no chip, so the table above does not contain it.
    if (columnId == 8)
        key = 9;
    query.sortKey = key;
    // "favourites first" means what it says whichever way it is asked for: favourites, then
    // the rest, each A to Z.
    query.ascending = key == (int) PresetQuery::SortKey::favouritesFirst ? true : forwards;
    refresh();
}

void PresetBrowser::setDrawerOpen (bool open)
{
    if (open)
    {
        juce::StringArray chip;
        // The chip is worked out from the query, since the order can also be set by column. An
        // order without a chip for this kind leaves all of them off.
        for (const auto& c : sortChipTable)
            if (c.sortKey == query.sortKey && sortChipTexts (kind).contains (c.text))
                chip.add (c.text);
        sortChips.setSelection (chip);
        // Laid out before it is shown, so the drawer opens at the height its sections need at the
        // present width.
        resized();
        drawer.toFront (false);
        drawer.setVisible (true);
        filtersButton.setToggleState (true, juce::dontSendNotification);
    }
    else
    {
        drawer.setVisible (false);
        // Once closed, the button stays lit only while tags are filtering; while open it is lit in
        // any case.
        filtersButton.setToggleState (countSelectedTags() > 0, juce::dontSendNotification);
    }
}

void PresetBrowser::clearFilters()
{
    // These changes send no notification, so the query's lists are emptied by hand below and a
    // single refresh serves them all. Search text, card and sort order stay.
    for (auto* g : { &typeChips, &styleChips, &tagChips })
        g->setSelection ({});
    query.types.clear();
    query.styles.clear();
    query.madeFor.clear();
    query.tags.clear();
    refresh();
}

//==============================================================================
int PresetBrowser::getNumRows()
{
    return (int) rows.size();
}

void PresetBrowser::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected)
{
    const auto* entry = getRowEntry (row);
    if (entry == nullptr)
        return;
    auto& header = table.getHeader();
    // The row's rounded background is wider than one cell, so each cell draws all of it shifted
    // left by its own position and shows its slice. The name cell at 36 draws from -36, and the
    // slices join up.
    const int cellX = header.getColumnPosition (header.getIndexOfColumnId (columnId, true)).getX();
    g.setColour (juce::Colour (selected ? 0xff2a2424 : 0xff1a1717));
    g.fillRoundedRectangle ((float) -cellX, 3.0f, (float) header.getTotalWidth() - 6.0f, (float) height - 6.0f, 8.0f);

    if (columnId == 1)
    {
        g.setFont (vesk::ui::makeFont (14.0f, 2));
        // Marks the loaded preset, which need not be the selected row.
        g.setColour (entry->key == getCurrentKey() ? juce::Colour (0xffe24a4a) : browserCream);
        g.drawText (entry->meta.name, 8, 0, width - 12, height, juce::Justification::centredLeft, true);
    }
    else if (columnId == 5)
    {
        const juce::Rectangle<float> area (8.0f, 12.0f, (float) width - 16.0f, (float) height - 24.0f);
        if (entry->isFavourite)
            drawHeart (g, area, true, juce::Colour (0xffc54b4b));
        else
            drawHeart (g, area, false, juce::Colour (0x59f5f3ef));
    }
    else if (columnId == 11)
    {
        juce::StringArray parts;
        if (kind == 0)
        {
            parts.add (entry->meta.type);
            // A decay of 1.27 reads "1.3 s" and one of zero or less "steady"; without a decay tag
            // nothing is shown.
            if (entry->facts.decayTag.isNotEmpty())
                parts.add (entry->facts.medianT60 <= 0.0f ? juce::String ("steady")
                                                          : juce::String (entry->facts.medianT60, 1) + " s");
        }
        else
        {
            parts.add (entry->meta.madeFor.joinIntoString (", "));
        }
        // Dropped before joining so that a missing type does not leave a lone dot in front of the
        // decay.
        parts.removeEmptyStrings();
        g.setFont (vesk::ui::makeFont (12.0f, 1));
        g.setColour (juce::Colour (0x9ef5f3ef));
        g.drawText (parts.joinIntoString (dotJoin()), 0, 0, width - 14, height, juce::Justification::centredRight, true);
    }
}

void PresetBrowser::cellClicked (int row, int columnId, const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() || e.mods.isPopupMenu())
    {
        // The row is selected first, so the buttons and the menu refer to the same preset. The
        // click ends here and loads nothing.
        table.selectRow (row);
        table.scrollToEnsureRowIsOnscreen (row);
        if (onRowMenu)
            onRowMenu (row);
        return;
    }
    const auto* entry = getRowEntry (row);
    if (entry == nullptr)
        return;
    // Copied because the calls below may change the library and leave the entry pointer stale.
    const auto key = entry->key;
    // A quick slot waiting for a preset takes the click before anything else, even on the heart
    // column, and nothing is loaded from here.
    if (kind == 0 && quickSlots.getPendingSlot() >= 0)
    {
        quickSlots.assignPendingSlot (key);
        return;
    }
    if (columnId == 5)
    {
        getLibrary().setFavourite (key, ! entry->isFavourite);
        // The row may vanish at this point: with Favorites selected, a preset that loses its heart
        // no longer matches.
        refresh();
        return;
    }
    if (onLoad)
        onLoad (key);
    table.repaint();
}

void PresetBrowser::cellDoubleClicked (int row, int, const juce::MouseEvent&)
{
    // The single clicks have already been through cellClicked; this loads the row whichever column
    // was hit and then closes.
    returnKeyPressed (row);
    if (onClose)
        onClose();
}

void PresetBrowser::returnKeyPressed (int row)
{
    // Loads but leaves the browser open, so the keyboard can go on through the list.
    if (const auto* entry = getRowEntry (row); entry != nullptr && onLoad)
        onLoad (entry->key);
}

} // namespace vesk::presets
