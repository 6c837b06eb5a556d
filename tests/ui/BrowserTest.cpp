// The preset browser: chip groups and the filter drawer, the quick-slot strip, the browser's
// layout, pack cards and list, driven with real mouse and key events where that matters.
#include "UiEvents.h"
#include "UiProbe.h"
#include "core/PluginProcessor.h"
#include "presets/PresetLibrary.h"
#include "ui/browser/ChipGroup.h"
#include "ui/browser/PresetBrowser.h"
#include "ui/browser/QuickSlotStrip.h"
#include "ui/editor/PluginEditor.h"
#include "ui/style/VeskMenu.h"
#include <gtest/gtest.h>

using namespace vesk::presets;
using uievents::Window;

namespace
{
// The random 64-bit suffix keeps the folder apart from those of other tests and of runs going on
// at the same time. The folder is created here, but the caller has to delete it.
juce::File makeTempDir (const juce::String& prefix)
{
    auto d = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getChildFile (prefix + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    d.createDirectory();
    return d;
}

/** The enabled flag of each text of a menu, in order (headers and separators left out). */
std::vector<std::pair<juce::String, bool>> menuItems (const juce::PopupMenu& menu)
{
    std::vector<std::pair<juce::String, bool>> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (! item.isSeparator && ! item.isSectionHeader)
            items.emplace_back (item.text, item.isEnabled);
    }
    return items;
}

// Gives the first section header it meets, or an empty string when the menu has none, so a missing
// header shows up as a failed comparison.
juce::String menuHeader (const juce::PopupMenu& menu)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().isSectionHeader)
            return it.getItem().text;
    return {};
}

// Calls the item's action directly, without showing the menu. The enabled flag is not looked at,
// and a text that matches nothing passes silently, so a test has to check the effect afterwards.
void triggerMenuItem (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text && it.getItem().action)
            it.getItem().action();
}
/** The CRC-32 of a PNG chunk's type and data. */
juce::uint32 pngChunkCrc (const juce::uint8* data, size_t size)
{
    // The register starts as all ones and is inverted at the end, as the PNG format asks. Each
    // byte goes in at the low end and is shifted out bit by bit, with 0xedb88320 as the
    // bit-reversed polynomial.
    juce::uint32 c = 0xffffffffu;
    for (size_t i = 0; i < size; ++i)
    {
        c ^= data[i];
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xffffffffu;
}
} // namespace

//==============================================================================
TEST (CoverImages, GoodCoversDecodeDamagedOnesGiveNoImage)
{
    juce::Image image (juce::Image::RGB, 64, 32, true);
    image.clear (image.getBounds(), juce::Colour (0xff20a040));
    juce::MemoryOutputStream png, jpeg;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, png));
    ASSERT_TRUE (juce::JPEGImageFormat().writeImageToStream (image, jpeg));
    auto bytesOf = [] (const juce::MemoryOutputStream& s) { return juce::MemoryBlock (s.getData(), s.getDataSize()); };

    auto badCrc = bytesOf (png);
    // A PNG opens with 8 signature bytes, then 4 of chunk length and 4 of chunk type, so the
    // big-endian width fills bytes 16 to 19. Byte 19 is its low byte: 64 becomes 65.
    static_cast<juce::uint8*> (badCrc.getData())[19] = 65; // the width changes, the header's checksum no longer matches
    auto badJpeg = bytesOf (jpeg);
    badJpeg.setSize (40); // cut inside its tables
    // 0xff is the byte that introduces a JPEG marker, so the decoder meets one just before the
    // data runs out.
    static_cast<juce::uint8*> (badJpeg.getData())[38] = 0xff;

    // The names double as trace labels and decide the expected result below: exactly "png" and
    // "jpeg" must decode. The length 41 covers the text without its terminating zero.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "png", bytesOf (png) }, { "jpeg", bytesOf (jpeg) }, { "png with a bad checksum", badCrc }, { "cut jpeg", badJpeg },
        { "text", juce::MemoryBlock ("not an image at all, longer than a header", 41) },
    };
    for (const auto& [name, data] : cases)
    {
        SCOPED_TRACE (name);
        const auto decoded = decodeCoverImage (data.getData(), data.getSize());
        const bool good = juce::String (name) == "png" || juce::String (name) == "jpeg";
        // An assertion rather than an expectation, since the checks below read the size and a
        // pixel of the decoded image.
        ASSERT_EQ (decoded.isValid(), good);
        if (good)
        {
            EXPECT_EQ (decoded.getBounds(), image.getBounds());
            const auto c = decoded.getPixelAt (10, 10);
            // JPEG is lossy, so a flat colour may come back slightly changed; the margin of 6
            // levels covers that and serves the PNG as well.
            EXPECT_NEAR (c.getGreen(), 0xa0, 6);
            EXPECT_NEAR (c.getRed(), 0x20, 6);
        }
    }
}

// Fixes the flow rule: chips are 24 high and 6 apart, rows start every 28 pixels, and a chip moves
// down as soon as its right edge would pass the width. Expected places are built from measured
// chip widths, so no font size is assumed.
TEST (ChipGroupLayout, FlowLayoutWrapsAndHeightMatchesTheLaidOutBottom)
{
    // Narrow, wide, narrow, narrow: the rows below follow from that alone, whatever the font.
    ChipGroup group ({ "W", "WWWWWWWW", "W", "W" }, false);
    std::vector<int> w;
    for (int i = 0; i < group.getNumChips(); ++i)
        w.push_back (group.getChip (i)->getIdealWidth());

    struct Case { int width; std::vector<juce::Point<int>> positions; };
    // The second and third widths differ by one pixel. At w[0] + 6 + w[1] the first two chips fit
    // exactly. One less pushes the wide chip down, and the narrow chip after it needs the same
    // missing pixel, so it wraps too and the last two share the row at 56.
    const Case cases[] = {
        { 10000, { { 0, 0 }, { w[0] + 6, 0 }, { w[0] + w[1] + 12, 0 }, { w[0] + w[1] + w[2] + 18, 0 } } },
        { w[0] + 6 + w[1], { { 0, 0 }, { w[0] + 6, 0 }, { 0, 28 }, { w[2] + 6, 28 } } },
        { w[0] + 5 + w[1], { { 0, 0 }, { 0, 28 }, { 0, 56 }, { w[2] + 6, 56 } } },
        { 1, { { 0, 0 }, { 0, 28 }, { 0, 56 }, { 0, 84 } } }, // narrower than any chip: each alone, full width
    };
    // The third case needs this: its last two narrow chips take w[0] + 6 + w[0], which fits into
    // w[0] + 5 + w[1] only if w[1] is at least w[0] + 1.
    ASSERT_LT (w[0] + 1, w[1]);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        // The height of 200 plays no part in the expected places; only the width decides where
        // rows break.
        group.setSize (c.width, 200);
        int bottom = 0;
        for (int i = 0; i < group.getNumChips(); ++i)
        {
            EXPECT_EQ (group.getChip (i)->getBounds(), juce::Rectangle<int> (c.positions[(size_t) i].x, c.positions[(size_t) i].y, w[(size_t) i], 24));
            bottom = std::max (bottom, group.getChip (i)->getBottom());
        }
        // The height is asked for as a plain function of the width and must agree with the real
        // layout: 24, 52, 80 and 108 for the four cases. Containers size a group by this number
        // before laying it out.
        EXPECT_EQ (group.getHeightForWidth (c.width), bottom);
    }
    // A group without chips still reserves one row.
    EXPECT_EQ (ChipGroup ({}, false).getHeightForWidth (5), 24);

    // The bold measure is used in both states.
    auto* chip = group.getChip (0);
    // If the width changed with the toggle state, selecting a chip could push its neighbours onto
    // another row under the mouse.
    const int off = chip->getIdealWidth();
    chip->setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (chip->getIdealWidth(), off);
}

// Runs the same clicks through a multi-choice and a single-choice group. User clicks report
// through onChange, while setSelection changes the state without a report, so code that restores a
// selection does not set off its own handler.
TEST (ChipGroupSelection, ClicksSelectAndNotifySetSelectionIsSilent)
{
    Window window ({ 100, 100, 700, 200 });
    for (bool single : { false, true })
    {
        SCOPED_TRACE (single ? "single" : "multi");
        ChipGroup group (getStyleTags(), single);
        // The clicks are real mouse events, so the group has to sit in a visible window. It is
        // taken out again at the end of each pass because the window outlives it.
        window.addAndMakeVisible (group);
        group.setBounds (0, 0, 700, 200);
        int changes = 0;
        group.onChange = [&] { ++changes; };
        // Finds the chip by its text and clicks its middle. A text without a chip clicks nothing,
        // which the change counts below would reveal.
        auto clickChip = [&] (const juce::String& text) {
            for (int i = 0; i < group.getNumChips(); ++i)
                if (group.getChip (i)->getButtonText() == text)
                    uievents::click (*group.getChip (i), group.getChip (i)->getLocalBounds().getCentre().toFloat());
        };

        clickChip ("Wide");
        clickChip ("Airy");
        EXPECT_EQ (changes, 2);
        // Wide was clicked first, yet Airy comes first: the selection does not follow the order of
        // the clicks. In single mode the second click replaces the first choice.
        EXPECT_EQ (group.getSelection(), single ? juce::StringArray ("Airy") : juce::StringArray ("Airy", "Wide"));
        clickChip ("Airy"); // off again; still reported
        EXPECT_EQ (changes, 3);
        // Clicking the selected chip clears it in single mode too, so such a group can end up with
        // nothing selected.
        EXPECT_EQ (group.getSelection(), single ? juce::StringArray() : juce::StringArray ("Wide"));

        // The call replaces the old selection rather than adding to it: in multi mode Wide was on
        // and is gone afterwards. Texts that match no chip exactly, letter case included, are
        // dropped.
        group.setSelection ({ "dark", "Warm", "nothing" });
        EXPECT_EQ (group.getSelection(), juce::StringArray ("Warm"));
        EXPECT_EQ (changes, 3);
        window.removeChildComponent (&group);
    }
}

TEST (FilterDrawerLayout, SectionsStackAndButtonsSitAtTheBottom)
{
    FilterDrawer empty;
    // With no sections what remains is the 16 pixel top margin and the 44 pixel button area.
    EXPECT_EQ (empty.getPreferredHeight (500), 60);

    // The drawer's sections point at groups it does not own. Declared first, the groups outlive
    // the drawer.
    ChipGroup a (getStyleTags(), false), b ({ "name", "type" }, true);
    FilterDrawer drawer;
    drawer.sections = { { "character", &a }, { "sort by", &b } };
    drawer.addAndMakeVisible (a);
    drawer.addAndMakeVisible (b);
    // 468 is the drawer's width of 500 less a margin of 16 on either side; the groups must be
    // measured at the width they will get.
    const int ha = a.getHeightForWidth (468), hb = b.getHeightForWidth (468);
    // Each section adds its group's height plus 38: 26 for the label above the chips and 12 below
    // them. The first group therefore starts at 16 + 26 = 42, and the second one section further
    // down.
    EXPECT_EQ (drawer.getPreferredHeight (500), 16 + ha + 38 + hb + 38 + 44);
    drawer.setSize (500, drawer.getPreferredHeight (500));
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (16, 42, 468, ha));
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (16, 16 + ha + 38 + 26, 468, hb));
    const int h = drawer.getHeight();
    // The buttons are placed from the lower right corner: done ends 16 from the edge (500 - 16 -
    // 90 = 394) and clear stands 8 to its left (394 - 8 - 130 = 256). Both leave 12 pixels below
    // them.
    EXPECT_EQ (drawer.doneButton.getBounds(), juce::Rectangle<int> (394, h - 42, 90, 30));
    EXPECT_EQ (drawer.clearButton.getBounds(), juce::Rectangle<int> (256, h - 42, 130, 30));
}

//==============================================================================
namespace
{
/** A processor over a library of its own, with a few user learned spaces. */
struct LibraryFixture : ::testing::Test
{
    juce::File dir = makeTempDir ("vesk-browser-");
    std::unique_ptr<VeskAudioProcessor> processor = std::make_unique<VeskAudioProcessor>();

    void SetUp() override
    {
        // The root has to be set before ensureLibraries, so that the libraries are opened inside
        // this test's own folder.
        processor->libraryRoot = dir.getChildFile ("library");
        processor->ensureLibraries();
    }
    void TearDown() override
    {
        // A menu left open by a test would reach into the next one, so menus are dismissed first.
        // Pumping then lets posted messages run while the processor still exists, and the folder
        // goes last, once nothing uses it.
        while (auto* root = VeskMenu::getOpenRoot())
            root->dismiss();
        uievents::pump (20);
        processor.reset();
        dir.deleteRecursively();
    }
    PresetLibrary& spaces() { return processor->getSpaceLibrary(); }

    // Saves the processor's present space under a name and returns the library key, such as
    // "User/Attic". Tests keep this key to find rows, slots and entries again.
    juce::String saveSpace (const juce::String& name, const juce::String& pack = "User", const juce::String& type = {})
    {
        PresetMeta meta;
        meta.name = name;
        meta.type = type;
        juce::String key, error;
        // The result is ignored on purpose: several saves may name the same pack, and a pack that
        // really could not be made shows up when the save below fails.
        spaces().createPack (pack, error);
        EXPECT_TRUE (spaces().saveNew (processor->makeSpacePresetTree (meta), pack, true, key, error)) << error;
        return key;
    }
};

// Puts a strip over the space library and records what it reports. The test sets the selected key
// by hand in place of a browser, and loading only adds to a list, so the processor's state stays
// as it was.
struct StripFixture : LibraryFixture
{
    Window window { { 80, 80, 560, 120 } };
    std::unique_ptr<QuickSlotStrip> strip;
    juce::StringArray loaded;
    juce::String selected;
    int changed = 0;

    void SetUp() override
    {
        LibraryFixture::SetUp();
        strip = std::make_unique<QuickSlotStrip> (&spaces());
        strip->setBounds (10, 10, 520, 66); // slots (520 - 40) / 6 = 80 wide
        window.addAndMakeVisible (*strip);
        strip->onLoad = [this] (const juce::String& k) { loaded.add (k); };
        strip->getSelectedKey = [this] { return selected; };
        strip->onChanged = [this] { ++changed; };
    }
    void TearDown() override
    {
        // The strip holds a pointer to a library that belongs to the processor, so it has to go
        // before the base class destroys the processor.
        strip.reset();
        LibraryFixture::TearDown();
    }
    void clickSlot (int i, bool right = false)
    {
        uievents::click (*strip, strip->getSlotBounds (i).getCentre(), right);
    }
};
} // namespace

TEST_F (StripFixture, GeometryLeavesTheGapsDead)
{
    // Slots repeat every 88 pixels, 80 of slot and 8 of gap, so slot 2 starts at 2 * 88 = 176.
    EXPECT_EQ (strip->getSlotBounds (2), juce::Rectangle<float> (176.0f, 0.0f, 80.0f, 66.0f));
    EXPECT_EQ (strip->getSlotAt ({ 0.0f, 0.0f }), 0);
    // A slot includes its left and top edges but not its right and bottom ones: 79.9 is still slot
    // 0, 80.0 is already gap, and 88.0 begins slot 1.
    EXPECT_EQ (strip->getSlotAt ({ 79.9f, 65.9f }), 0);
    EXPECT_EQ (strip->getSlotAt ({ 80.0f, 10.0f }), -1);
    EXPECT_EQ (strip->getSlotAt ({ 87.9f, 10.0f }), -1);
    EXPECT_EQ (strip->getSlotAt ({ 88.0f, 10.0f }), 1);
    EXPECT_EQ (strip->getSlotAt ({ 519.0f, 10.0f }), 5);
    EXPECT_EQ (strip->getSlotAt ({ 10.0f, 66.0f }), -1);

    uievents::move (*strip, { 84.0f, 20.0f });
    EXPECT_EQ (strip->getHoverSlot(), -1);
    uievents::move (*strip, { 100.0f, 20.0f });
    EXPECT_EQ (strip->getHoverSlot(), 1);
    // Slot indexes count from 0 in the code and from 1 in texts the user reads.
    EXPECT_EQ (strip->getTooltip(), "slot 2: click, then click a vesk to put it here");
}

// A click on a free slot arms it to receive the next chosen preset; a click on a filled one loads
// its preset. At most one slot is armed, and each of loading, assigning and clicking the armed
// slot again disarms it.
TEST_F (StripFixture, ClicksArmLoadAndAssignWritesOneSlot)
{
    const auto a = saveSpace ("Attic"), b = saveSpace ("Barn");
    ASSERT_TRUE (spaces().setQuickSlot (3, a));

    clickSlot (0); // free: arms
    EXPECT_EQ (strip->getPendingSlot(), 0);
    clickSlot (0); // again: disarms
    EXPECT_EQ (strip->getPendingSlot(), -1);
    clickSlot (1);
    clickSlot (2); // the arming moves
    EXPECT_EQ (strip->getPendingSlot(), 2);
    clickSlot (3); // a filled slot loads and disarms the other
    EXPECT_EQ (strip->getPendingSlot(), -1);
    EXPECT_EQ (loaded, juce::StringArray (a));

    // A drag does nothing.
    uievents::move (*strip, strip->getSlotBounds (4).getCentre());
    uievents::down (*strip, strip->getSlotBounds (4).getCentre());
    uievents::drag (*strip, strip->getSlotBounds (4).getCentre().translated (30.0f, 0.0f));
    uievents::up (*strip, strip->getSlotBounds (4).getCentre().translated (30.0f, 0.0f));
    EXPECT_EQ (strip->getPendingSlot(), -1);

    // With nothing armed the call returns false and changes nothing. The count of one change below
    // also shows that arming and loading do not call onChanged.
    EXPECT_FALSE (strip->assignPendingSlot (b));
    clickSlot (5);
    EXPECT_TRUE (strip->assignPendingSlot (a)); // a leaves slot 3 for slot 5
    EXPECT_EQ (strip->getPendingSlot(), -1);
    EXPECT_EQ (changed, 1);
    // Read back from disk rather than from memory, to prove the assignment was stored. The file
    // keeps six places, empty ones included, so a position in the list is the slot index.
    const auto onDisk = readQuickSlotsFile (spaces().getQuickSlotsFile());
    ASSERT_EQ (onDisk.size(), 6);
    // A preset occupies at most one slot: assigning it to slot 5 has to empty slot 3 instead of
    // leaving a second copy.
    int holding = 0;
    for (const auto& k : onDisk)
        holding += k == a ? 1 : 0;
    EXPECT_EQ (holding, 1);
    EXPECT_EQ (onDisk[5], a);
    EXPECT_EQ (onDisk[3], "");
}

// The first entry appears just for a slot whose preset exists. The put entry names the selected
// preset and is disabled when nothing is selected or when the slot holds that preset already.
TEST_F (StripFixture, MenuFollowsSlotAndSelection)
{
    const auto a = saveSpace ("Attic"), b = saveSpace ("Barn");
    ASSERT_TRUE (spaces().setQuickSlot (0, a));
    // The library accepts a key without checking that its preset exists, so the strip must cope
    // with keys that lead nowhere: there is nothing to load or clear.
    ASSERT_TRUE (spaces().setQuickSlot (1, "User/Gone")); // a stale key is a free slot

    using Items = std::vector<std::pair<juce::String, bool>>;
    selected = a;
    auto m = strip->buildMenu (0);
    EXPECT_EQ (menuHeader (m), "slot 1");
    EXPECT_EQ (menuItems (m), (Items { { "load attic", true }, { "put attic here", false }, { "choose a vesk for this slot", true }, { "clear this slot", true } }));
    selected = {};
    EXPECT_EQ (menuItems (strip->buildMenu (1)),
               (Items { { "put the selected vesk here", false }, { "choose a vesk for this slot", true }, { "clear this slot", false } }));
    selected = b;
    m = strip->buildMenu (1);
    EXPECT_EQ (menuItems (m), (Items { { "put barn here", true }, { "choose a vesk for this slot", true }, { "clear this slot", false } }));
    triggerMenuItem (m, "put barn here");
    EXPECT_EQ (spaces().quick[1], b);
    triggerMenuItem (strip->buildMenu (4), "choose a vesk for this slot");
    EXPECT_EQ (strip->getPendingSlot(), 4);

    // A right click opens the menu and neither loads nor arms.
    strip->assignPendingSlot (b);
    // Slot 0 holds a preset, so a left click here would have added it to the loaded list.
    clickSlot (0, true);
    ASSERT_NE (VeskMenu::getOpenRoot(), nullptr);
    EXPECT_TRUE (loaded.isEmpty());
    EXPECT_EQ (strip->getPendingSlot(), -1);
}

//==============================================================================
namespace
{
// Opens a browser in a window of its own and finds rows and cards by key or pack rather than by
// fixed position, since factory content shares the lists with what a test saves.
struct BrowserFixture : LibraryFixture
{
    Window window { { 40, 40, 892, 772 } };
    std::unique_ptr<PresetBrowser> browser;
    juce::StringArray loaded;
    int closes = 0;

    // Kind 0 browses the spaces and kind 1 the studio presets. Presets saved before this call are
    // listed at once; later changes on disk need a refresh. The callbacks are replaced by
    // recorders, so a row click does not change the processor.
    void open (int kind, int width = 892)
    {
        browser = std::make_unique<PresetBrowser> (*processor, kind);
        window.setSize (width, 772);
        browser->setBounds (0, 0, width, 772);
        browser->onLoad = [this] (const juce::String& k) { loaded.add (k); };
        browser->onClose = [this] { ++closes; };
        window.addAndMakeVisible (*browser);
    }
    void TearDown() override
    {
        // The browser refers to the processor, which the base class destroys next.
        browser.reset();
        LibraryFixture::TearDown();
    }
    // Rows whose entry has gone are left out, so an index into this list equals the row number
    // only while each shown row still has its entry. rowOf relies on that, and gives -1 for a key
    // that is not shown.
    juce::StringArray shownKeys() const
    {
        juce::StringArray keys;
        for (int r = 0; r < browser->getNumShownRows(); ++r)
            if (const auto* e = browser->getRowEntry (r))
                keys.add (e->key);
        return keys;
    }
    int rowOf (const juce::String& key) const { return shownKeys().indexOf (key); }
    /** Types into the search box as the user would; its change message is posted. */
    void search (const juce::String& text)
    {
        browser->searchEditor().setText (text, true);
        // The search box reports a change through a posted message, so the query is still the old
        // one until the message loop has run.
        uievents::pump (20);
        ASSERT_EQ (browser->getQuery().search, text);
    }
    // Both the pack name and the favourites flag must match, because a user pack may carry the
    // same name as a built-in card. Without a match the result is -1, which must not be used as an
    // index.
    int cardOf (const juce::String& pack, bool fav = false) const
    {
        const auto& cards = browser->getCards();
        for (size_t i = 0; i < cards.size(); ++i)
            if (cards[i].pack == pack && cards[i].favouritesOnly == fav)
                return (int) i;
        return -1;
    }
    /** A point in a table row's cell of a column, in the table's coordinates. */
    juce::Point<float> cellPoint (int row, int columnId)
    {
        auto& t = browser->table;
        // Scrolling comes first: the cell's position within the table depends on the scroll
        // offset, and a point worked out earlier would hit another row.
        t.scrollToEnsureRowIsOnscreen (row);
        return t.getCellPosition (columnId, row, true).getCentre().toFloat();
    }
    void clickCell (int row, int columnId, bool right = false)
    {
        uievents::advance (1000); // never a double click by accident
        uievents::click (browser->table, cellPoint (row, columnId), right);
    }
};
} // namespace

// The panel stays 840 by 700 and is centred, so a wider window moves its contents without
// stretching them: (892 - 840) / 2 = 26 and (1152 - 840) / 2 = 156.
TEST_F (BrowserFixture, LayoutAtBothWindowWidths)
{
    struct Case { int kind, width; juce::Rectangle<int> panel, table, search, filters, slots, close, build; };
    // Spaces have the slot strip from 166 to 232 and the table from 242. Studio presets have no
    // strip, so their table starts at 166. Both end at 670: 242 + 428 and 166 + 504.
    const Case cases[] = {
        { 0, 892, { 26, 36, 840, 700 }, { 316, 242, 522, 428 }, { 316, 118, 404, 40 }, { 728, 118, 110, 40 }, { 316, 166, 522, 66 }, { 812, 50, 36, 36 }, { 622, 50, 180, 36 } },
        { 0, 1152, { 156, 36, 840, 700 }, { 446, 242, 522, 428 }, { 446, 118, 404, 40 }, { 858, 118, 110, 40 }, { 446, 166, 522, 66 }, { 942, 50, 36, 36 }, { 752, 50, 180, 36 } },
        { 1, 892, { 26, 36, 840, 700 }, { 316, 166, 522, 504 }, { 316, 118, 404, 40 }, { 728, 118, 110, 40 }, {}, { 812, 50, 36, 36 }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.kind) + " at " + juce::String (c.width));
        open (c.kind, c.width);
        EXPECT_EQ (browser->getPanelBounds(), c.panel);
        EXPECT_EQ (browser->table.getBounds(), c.table);
        EXPECT_EQ (browser->searchEditor().getBounds(), c.search);
        EXPECT_EQ (browser->filtersButton.getBounds(), c.filters);
        EXPECT_EQ (browser->closeButton.getBounds(), c.close);
        EXPECT_EQ (browser->quickSlots.isVisible(), c.kind == 0);
        EXPECT_EQ (browser->buildButton.isVisible(), c.kind == 0);
        if (c.kind == 0)
        {
            EXPECT_EQ (browser->quickSlots.getBounds(), c.slots);
            EXPECT_EQ (browser->buildButton.getBounds(), c.build);
        }
        const int px = c.panel.getX();
        // The left column is 552 high from 118. The new pack button takes its last 32 pixels and
        // the scrolling card list stops 4 pixels above it.
        EXPECT_EQ (browser->newPackButton.getBounds(), juce::Rectangle<int> (px + 28, 118 + 552 - 32, 234, 32));
        EXPECT_EQ (browser->getSidebar().getBounds(), juce::Rectangle<int> (px + 28, 118, 234, 552 - 36));
        // The bottom buttons are placed from the right, 22 in from the panel's edge and 8 apart:
        // 38, then 38 + 8 + 100 = 146, then 146 + 8 + 100 = 254.
        EXPECT_EQ (browser->packFolderButton.getBounds(), juce::Rectangle<int> (px + 840 - 22 - 38, 688, 38, 38));
        EXPECT_EQ (browser->exportButton.getBounds(), juce::Rectangle<int> (px + 840 - 22 - 146, 688, 100, 38));
        EXPECT_EQ (browser->importButton.getBounds(), juce::Rectangle<int> (px + 840 - 22 - 254, 688, 100, 38));
        EXPECT_EQ (browser->getPackButton (1)->getBounds(), juce::Rectangle<int> (0, 54, 234, 54));
        browser->setDrawerOpen (true);
        // The drawer opens right under the search row and is cut at 504 high, so it does not reach
        // below the table's end at 670.
        EXPECT_EQ (browser->drawer.getBounds(), juce::Rectangle<int> (px + 290, 166, 522, std::min (browser->drawer.getPreferredHeight (522), 504)));
        EXPECT_TRUE (browser->filtersButton.getToggleState());
    }
}

TEST_F (BrowserFixture, CardsCountsTexturesAndCovers)
{
    const auto a = saveSpace ("Attic", "Rooms");
    saveSpace ("Barn", "Rooms");
    saveSpace ("Cellar", "All");       // a user pack named like the All card
    saveSpace ("Den", "Favorites");    // and like the Favorites card
    spaces().setFavourite (a, true);
    // A cover of a modest size is shown; one whose header claims 50 megapixels is not decoded.
    juce::Image cover (juce::Image::RGB, 64, 32, true);
    cover.clear (cover.getBounds(), juce::Colours::green);
    juce::PNGImageFormat png;
    {
        juce::FileOutputStream out (spaces().getPackFolder ("Rooms").getChildFile ("cover.png"));
        ASSERT_TRUE (png.writeImageToStream (cover, out));
    }
    {
        juce::MemoryOutputStream huge;
        ASSERT_TRUE (png.writeImageToStream (cover, huge));
        // Only the header is altered: the image data still describes 64 by 32 pixels. The width
        // lies at byte 16 and the height at byte 20, both big-endian: 0x2000 is 8192 and 0x186a is
        // 6250, together 51,200,000 pixels.
        auto* bytes = static_cast<juce::uint8*> (const_cast<void*> (huge.getData()));
        const juce::uint8 dims[8] = { 0, 0, 0x20, 0x00, 0, 0, 0x18, 0x6a }; // 8192 x 6250
        std::memcpy (bytes + 16, dims, 8);
        // The checksum covers the 4 type bytes and 13 data bytes from offset 12, and is stored
        // behind them at 12 + 17 = 29, highest byte first. With it correct, the cover is turned
        // down for its size and not for damage.
        const auto crc = pngChunkCrc (bytes + 12, 17); // the header chunk stays well formed
        for (int i = 0; i < 4; ++i)
            bytes[29 + i] = (juce::uint8) (crc >> (24 - 8 * i));
        ASSERT_TRUE (spaces().getPackFolder ("All").getChildFile ("cover.png").replaceWithData (huge.getData(), huge.getDataSize()));
        juce::MemoryInputStream in (huge.getData(), huge.getDataSize(), false);
        // The size is read from the header alone, which is what lets the browser refuse a huge
        // cover before any pixels are allocated.
        EXPECT_EQ (readImageHeaderSize (in), juce::Point<int> (8192, 6250));
    }
    open (0);
    const auto& cards = browser->getCards();
    ASSERT_GE (cards.size(), 4u);
    // Cards 0 and 1 are fixed, the whole library and the favourites; packs follow from index 2.
    // The first card counts the factory entries too.
    EXPECT_EQ (cards[0].label, "All");
    EXPECT_EQ (cards[0].count, (int) spaces().entries.size());
    EXPECT_TRUE (cards[1].favouritesOnly);
    EXPECT_EQ (cards[1].count, 1);
    EXPECT_EQ (cards[(size_t) cardOf ("Rooms")].count, 2);
    EXPECT_EQ (cards[(size_t) cardOf ("All")].count, 1);
    ASSERT_GE (cardOf ("Factory"), 2);
    EXPECT_TRUE (browser->getCover ("Rooms").isValid());
    EXPECT_FALSE (browser->getCover ("All").isValid());
    EXPECT_TRUE (browser->getCover ("Sorvan").isValid()); // built in

    EXPECT_EQ (PresetBrowser::getTextureName (cards[0]), "card_charcoal.jpg");
    EXPECT_EQ (PresetBrowser::getTextureName (cards[1]), "card_red.jpg");
    // Each step multiplies by 31 and adds the next character, so "ab" gives 3105. The hash must
    // stay stable, because it decides which texture a pack without a cover keeps.
    EXPECT_EQ (PresetBrowser::hashText ("ab"), 31 * 97 + 98);
    const char* textures[] = { "card_plum.jpg", "card_red.jpg", "card_charcoal.jpg", "card_rose.jpg", "card_plaster.jpg" };
    // The mask clears the sign bit, so that a hash that has wrapped to a negative number still
    // gives a valid index. For "ab", 3105 % 5 is 0, the first texture.
    EXPECT_EQ (PresetBrowser::getTextureName (cards[(size_t) cardOf ("All")]), textures[(PresetBrowser::hashText ("All") & 0x7fffffff) % 5]);

    // Painted: the cover's green shows in the Rooms card; the All pack's card shows a texture.
    const auto image = browser->createComponentSnapshot (browser->getLocalBounds());
    // The card's bounds are relative to the scrolled content, so adding the sidebar's position
    // gives browser coordinates only while the list stands at its top, as it does here.
    const auto roomsCard = browser->getPackButton (cardOf ("Rooms"))->getBoundsInParent() + browser->getSidebar().getPosition();
    const auto pixel = image.getPixelAt (roomsCard.getRight() - 12, roomsCard.getY() + 10);
    EXPECT_GT (pixel.getGreen(), pixel.getRed());
    EXPECT_EQ (browser->getEmptyMessage(), "");
}

// The refresh rebuilds the cards, so the selection has to be found again by what it stands for.
// Neither the index nor the label is enough: a pack may vanish, and two cards may both be called
// All.
TEST_F (BrowserFixture, PacksAreSelectedByIdentityAndAGonePackFallsBackToAll)
{
    saveSpace ("Cellar", "All");
    saveSpace ("Den", "Favorites");
    saveSpace ("Eave", "Loft");
    open (0);
    const int userAll = cardOf ("All"), userFav = cardOf ("Favorites");
    ASSERT_GT (userAll, 1);
    browser->selectCard (0);
    browser->refreshPacks();
    EXPECT_EQ (browser->getSelectedCard(), 0);
    browser->selectCard (userAll);
    browser->refreshPacks();
    EXPECT_EQ (browser->getSelectedCard(), userAll);
    // The user's pack filters by its name, whereas the built-in All card uses an empty pack, which
    // means no filter.
    EXPECT_EQ (browser->getQuery().pack, "All");
    browser->selectCard (1);
    browser->refreshPacks();
    EXPECT_EQ (browser->getSelectedCard(), 1);
    browser->selectCard (userFav);
    browser->refreshPacks();
    EXPECT_EQ (browser->getSelectedCard(), userFav);
    EXPECT_EQ (browser->getQuery().pack, "Favorites");

    browser->selectCard (cardOf ("Loft"));
    // The folder is removed behind the browser's back while its card is selected. Falling back to
    // All keeps the list from filtering by a pack that no longer exists.
    ASSERT_TRUE (spaces().getPackFolder ("Loft").deleteRecursively());
    browser->refreshPacks();
    EXPECT_EQ (browser->getSelectedCard(), 0);
    EXPECT_EQ (browser->getQuery().pack, "");
}

TEST_F (BrowserFixture, EveryPackCardCanBeScrolledToAndClicked)
{
    for (int i = 0; i < 12; ++i)
    {
        juce::String error;
        ASSERT_TRUE (spaces().createPack ("Pack " + juce::String (i), error)) << error;
    }
    open (0);
    auto& sidebar = browser->getSidebar();
    const int n = (int) browser->getCards().size();
    // Makes sure there is something to scroll: at least 14 cards of 54 pixels need 756, and the
    // sidebar is 516 high.
    ASSERT_GT (n * 54, sidebar.getHeight());
    int menus = -1;
    // Replacing the callback records the card index and keeps a real menu from opening.
    browser->onPackMenu = [&] (int i) { menus = i; };
    for (int i = 0; i < n; ++i)
        EXPECT_EQ (browser->getPackButton (i)->getHeight(), 54);

    // Scroll with the wheel down to the last card, then click it and right-click it.
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    juce::MouseWheelDetails wheel { 0.0f, -1.0f, false, false, false };
    // The wheel events go through the window's peer, so they are routed to whatever lies under the
    // mouse, as in real use. The shared clock moves on 50 ms for each, keeping their times in
    // order.
    for (int i = 0; i < 20; ++i)
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                peer->globalToLocal (sidebar.localPointToGlobal (juce::Point<float> (100.0f, 100.0f))),
                                (uievents::eventClock() += 50), wheel);
    auto* last = browser->getPackButton (n - 1);
    const auto inSidebar = sidebar.getLocalArea (last->getParentComponent(), last->getBounds());
    // Without this check a failed scroll could pass unnoticed, as the click below is aimed at the
    // button itself, wherever it lies.
    ASSERT_TRUE (sidebar.getLocalBounds().contains (inSidebar.getCentre())) << inSidebar.toString();
    uievents::advance (1000);
    uievents::click (*last, last->getLocalBounds().getCentre().toFloat());
    EXPECT_EQ (browser->getSelectedCard(), n - 1);
    uievents::advance (1000);
    uievents::click (*last, last->getLocalBounds().getCentre().toFloat(), true);
    EXPECT_EQ (menus, n - 1);
}

// A matching prefix counts only when the path ends there or a separator follows: /home/al also
// begins /home/alice, which must stay whole. A home written with a trailing slash gives the same
// result, and an empty home changes nothing.
TEST (BrowserPath, HomeIsShortenedOnlyAtAPathBoundary)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "/home/al/Documents/Sorvan/VESKS", "/home/al", "~/Documents/Sorvan/VESKS" },
        { "/home/alice/Sorvan", "/home/al", "/home/alice/Sorvan" },
        { "/home/al", "/home/al", "~" },
        { "/home/al/x", "/home/al/", "~/x" },
        { "/srv/x", "", "/srv/x" },
    };
    for (auto [path, home, shown] : cases)
        EXPECT_EQ (PresetBrowser::shortenPath (path, home), shown) << path << " " << home;
}

// Follows one browser from the search through tags to sorting. Each part builds on the state the
// one before it left, so the order of the steps matters.
TEST_F (BrowserFixture, SearchTagsSortAndTheFiltersButton)
{
    const auto stoneBarn = saveSpace ("Stone Barn");
    open (0);
    auto& lib = spaces();
    const int all = (int) lib.entries.size();
    ASSERT_GT (all, 4);
    EXPECT_EQ (browser->getNumShownRows(), all);

    // Search: capitals and doubled spaces change nothing; quotes keep a phrase.
    search ("hall");
    const auto lower = shownKeys();
    ASSERT_FALSE (lower.isEmpty());
    // Shows that the search really filtered something; otherwise comparing lower and upper case
    // would prove nothing.
    ASSERT_LT (lower.size(), all);
    search ("HALL");
    EXPECT_EQ (shownKeys(), lower);
    // Words outside quotes may come in any order, while a quoted phrase must appear as written:
    // "stone barn" finds the preset and "barn stone" does not.
    search ("BARN  stone");
    EXPECT_EQ (shownKeys(), juce::StringArray (stoneBarn));
    search ("\"stone barn\"");
    EXPECT_EQ (shownKeys(), juce::StringArray (stoneBarn));
    search ("\"barn stone\"");
    EXPECT_TRUE (shownKeys().isEmpty());
    search ({});
    EXPECT_EQ (browser->getNumShownRows(), all);

    // Tags: every vocabulary narrows, a second tag of one vocabulary widens.
    auto clickChip = [&] (ChipGroup& g, const juce::String& text) {
        for (int i = 0; i < g.getNumChips(); ++i)
            if (g.getChip (i)->getButtonText() == text)
                uievents::trigger (*g.getChip (i));
    };
    clickChip (browser->tagChips, "Dark");
    // Dark and Factory belong to different vocabularies, tone and source, so a row has to satisfy
    // both.
    clickChip (browser->tagChips, "Factory");
    const int dark = browser->getNumShownRows();
    for (const auto& k : shownKeys())
    {
        EXPECT_EQ (lib.findEntry (k)->facts.toneTag, "Dark");
        EXPECT_EQ (lib.findEntry (k)->facts.sourceTag, "Factory");
    }
    clickChip (browser->tagChips, "Bright");
    // Bright is a second tone, so rows may now have either one; the list can grow but not shrink.
    EXPECT_GE (browser->getNumShownRows(), dark);
    for (const auto& k : shownKeys())
        EXPECT_TRUE (lib.findEntry (k)->facts.toneTag == "Dark" || lib.findEntry (k)->facts.toneTag == "Bright");
    // The button counts the selected tags and stays lit while there are some, even with the drawer
    // closed, so a shortened list does not go unexplained.
    EXPECT_EQ (browser->filtersButton.getButtonText(), "filters  3");
    EXPECT_TRUE (browser->filtersButton.getToggleState());

    search ("zzzz-nothing");
    EXPECT_EQ (browser->getEmptyMessage(), "nothing matches.");
    browser->setDrawerOpen (true);
    // Clearing removes the tags but leaves the search text alone and the drawer open. That is why
    // the search has to be emptied separately below.
    uievents::trigger (browser->drawer.clearButton);
    EXPECT_EQ (browser->filtersButton.getButtonText(), "filters");
    EXPECT_TRUE (browser->drawer.isVisible());
    EXPECT_EQ (browser->getQuery().search, "zzzz-nothing");
    search ({});
    uievents::trigger (browser->drawer.doneButton);
    EXPECT_FALSE (browser->drawer.isVisible());
    EXPECT_FALSE (browser->filtersButton.getToggleState());

    // Sort: decay orders by median decay; clicking the selected chip goes back to name.
    clickChip (browser->sortChips, "decay");
    // Starts below any decay time, so the first row passes.
    float previous = -1.0f;
    for (const auto& k : shownKeys())
    {
        EXPECT_GE (lib.findEntry (k)->facts.medianT60, previous);
        previous = lib.findEntry (k)->facts.medianT60;
    }
    // A sort order is always in force: switching off the selected chip returns to name, key 0,
    // instead of leaving none.
    clickChip (browser->sortChips, "decay");
    EXPECT_EQ (browser->sortChips.getSelection(), juce::StringArray ("name"));
    EXPECT_EQ (browser->getQuery().sortKey, 0);
}

TEST_F (BrowserFixture, FavouritesFirstListsFavouritesThenNamesAToZEitherWay)
{
    const auto c = saveSpace ("Cee"), a = saveSpace ("Aye"), b = saveSpace ("Bee"), d = saveSpace ("Dee");
    spaces().setFavourite (d, true);
    spaces().setFavourite (b, true);
    open (0);
    // The User pack holds just the four presets saved here, which makes the complete order
    // predictable.
    browser->selectCard (cardOf ("User"));
    for (bool forwards : { true, false })
    {
        // Stands for a click on the heart column's header. Turning the direction round must not
        // put favourites last or names from Z to A, so both directions expect Bee and Dee, then
        // Aye and Cee.
        browser->sortOrderChanged (5, forwards);
        EXPECT_EQ (shownKeys(), juce::StringArray (b, d, a, c)) << forwards;
    }
    for (int i = 0; i < browser->sortChips.getNumChips(); ++i)
        if (browser->sortChips.getChip (i)->getButtonText() == "favourites first")
            uievents::trigger (*browser->sortChips.getChip (i));
    EXPECT_EQ (shownKeys(), juce::StringArray (b, d, a, c));
}

// The same table click means different things by column, button and state, so the count of loads
// is checked after each step: it stays at 1 until the double click.
TEST_F (BrowserFixture, RowClicksLoadHeartRightClickAndDoubleClick)
{
    const auto a = saveSpace ("Attic"), b = saveSpace ("Barn");
    open (0);
    browser->selectCard (cardOf ("User"));
    int menus = -1;
    browser->onRowMenu = [&] (int r) { menus = r; };

    clickCell (rowOf (a), 1);
    EXPECT_EQ (loaded, juce::StringArray (a));
    EXPECT_EQ (browser->getSelectedKey(), a);

    clickCell (rowOf (b), 5); // the heart
    // The heart writes to the library at once, and the row neither loads nor becomes a preset
    // choice.
    EXPECT_TRUE (spaces().findEntry (b)->isFavourite);
    EXPECT_EQ (loaded.size(), 1);
    clickCell (rowOf (b), 5);
    EXPECT_FALSE (spaces().findEntry (b)->isFavourite);
    EXPECT_EQ (loaded.size(), 1);

    // A right click selects the row, so that the menu and the highlight agree, but does not load
    // it.
    clickCell (rowOf (b), 11, true);
    EXPECT_EQ (menus, rowOf (b));
    EXPECT_EQ (browser->getSelectedKey(), b);
    EXPECT_EQ (loaded.size(), 1);

    // With a quick slot armed a row click fills it and loads nothing.
    uievents::click (browser->quickSlots, browser->quickSlots.getSlotBounds (2).getCentre());
    ASSERT_EQ (browser->quickSlots.getPendingSlot(), 2);
    clickCell (rowOf (b), 1);
    EXPECT_EQ (spaces().quick[2], b);
    EXPECT_EQ (loaded.size(), 1);

    // A double click loads and closes.
    uievents::advance (1000);
    // The point is taken once and the clock is not advanced between the clicks, so the second
    // counts as a double click. The first may already load the preset, hence the check of the last
    // load instead of the number of loads.
    const auto p = cellPoint (rowOf (a), 1);
    uievents::click (browser->table, p);
    uievents::click (browser->table, p);
    EXPECT_EQ (closes, 1);
    EXPECT_EQ (loaded[loaded.size() - 1], a);

    // Escape closes unless a modifier is held; a press on the backdrop closes, one in the panel not.
    // (The browser hands its focus to the search box, which tells of Escape from the message loop.)
    browser->grabKeyboardFocus();
    EXPECT_TRUE (uievents::key (*browser, juce::KeyPress::escapeKey));
    uievents::settle();
    EXPECT_EQ (closes, 2);
    // Called directly to see the return value: false leaves the key combination to whoever else
    // wants it.
    EXPECT_FALSE (browser->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (closes, 2);
    uievents::advance (1000);
    // The panel covers x 26 to 866 and y 36 to 736. This point lies below the left column, which
    // ends at 670, and left of the bottom buttons, which start at 590.
    uievents::click (*browser, { 100.0f, 700.0f }); // inside the panel, on no child
    EXPECT_EQ (closes, 2);
    uievents::advance (1000);
    uievents::click (*browser, { 10.0f, 10.0f });
    EXPECT_EQ (closes, 3);
}

TEST_F (BrowserFixture, SelectionFollowsTheCurrentPresetAndRowsSurviveARescan)
{
    // Two-digit numbers make the order by name the same as the numeric order, which the row
    // positions further down depend on.
    for (int i = 0; i < 30; ++i)
        saveSpace ("Room " + juce::String (i).paddedLeft ('0', 2));
    const auto last = saveSpace ("Room 99");
    // Set before opening, as the browser picks its first selection from the processor's current
    // preset.
    processor->veskKey = last;
    open (0);
    browser->selectCard (cardOf ("User"));
    const int row = rowOf (last);
    ASSERT_GE (row, 20);
    EXPECT_TRUE (browser->table.isRowSelected (row));
    EXPECT_EQ (browser->getSelectedKey(), last);
    // Selecting the row is not enough: it lies far down the list, so the table must also have
    // scrolled to it.
    const auto visible = browser->table.getViewport()->getViewArea();
    EXPECT_TRUE (visible.contains (browser->table.getRowPosition (row, false).getCentre()));

    // A search that hides it drops the selection; clearing it does not bring it back (once it is
    // no longer the current preset, which would be selected again).
    processor->veskKey = {};
    search ("Room 05");
    search ({});
    EXPECT_EQ (browser->getSelectedKey(), "");
    EXPECT_EQ (browser->table.getSelectedRow(), -1);

    // Someone else rescans after files went away: rows keep naming what they showed, or nothing.
    const auto before = shownKeys();
    const int shown = before.size();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (spaces().findEntry ("User/Room " + juce::String (i).paddedLeft ('0', 2))->file.deleteFile());
    // The rescan goes straight to the library and the browser is not told to refresh, so its rows
    // still list presets the library has dropped. Rows therefore have to look entries up by key; a
    // kept index or pointer would now name the wrong preset or none.
    spaces().rescan();
    int gone = 0;
    for (int r = 0; r < shown; ++r)
    {
        if (const auto* e = browser->getRowEntry (r))
        {
            EXPECT_EQ (e->key, before[r]);
        }
        else
        {
            ++gone;
        }
    }
    EXPECT_EQ (gone, 10);
    browser->createComponentSnapshot (browser->getLocalBounds()); // paints every visible row
    // Row 0 showed Room 00, one of the ten deleted files. The last row, Room 99, still exists and
    // loads, so the list of loads ends up holding that one key.
    clickCell (0, 1); // a row whose entry has gone does nothing
    clickCell (shown - 1, 1);
    EXPECT_EQ (loaded, juce::StringArray (last));
}

//==============================================================================
TEST_F (LibraryFixture, EditorOpensBothBrowsersFromTheStageAndTheBar)
{
    // At scale 1 the editor measures 892 by 772, which the pixel positions below assume.
    processor->editorScale = 1.0f;
    VeskAudioProcessorEditor editor (*processor);
    Window window ({ 50, 50, 892, 772 });
    window.addAndMakeVisible (editor);
    editor.setTopLeftPosition (0, 0);
    auto& spaceBrowser = editor.getBrowser (0);
    auto& studioBrowser = editor.getBrowser (1);
    ASSERT_FALSE (spaceBrowser.isVisible());

    auto* browse = editor.findChild ("browseButton");
    ASSERT_NE (browse, nullptr);
    uievents::advance (1000);
    uievents::click (*browse, browse->getLocalBounds().getCentre().toFloat());
    EXPECT_TRUE (spaceBrowser.isVisible());
    EXPECT_EQ (spaceBrowser.getBounds(), juce::Rectangle<int> (0, 0, 892, 772));
    // A double click on a row loads that space and hides the browser.
    auto& st = spaceBrowser.table;
    // The last row is taken so that the load can be noticed; the assertion below confirms that it
    // is not the current space already.
    const int spaceRow = spaceBrowser.getNumShownRows() - 1;
    const auto spaceKey = spaceBrowser.getRowEntry (spaceRow)->key;
    ASSERT_NE (spaceKey, processor->veskKey);
    st.scrollToEnsureRowIsOnscreen (spaceRow);
    const auto p = st.getCellPosition (1, spaceRow, true).getCentre().toFloat();
    uievents::advance (1000);
    uievents::click (st, p);
    uievents::click (st, p);
    EXPECT_EQ (processor->veskKey, spaceKey);
    EXPECT_FALSE (spaceBrowser.isVisible());

    // A press on the backdrop closes it.
    uievents::advance (1000);
    uievents::click (*browse, browse->getLocalBounds().getCentre().toFloat());
    ASSERT_TRUE (spaceBrowser.isVisible());
    uievents::advance (1000);
    // The panel starts at (26, 36), so this point is on the backdrop.
    uievents::click (spaceBrowser, { 5.0f, 5.0f });
    EXPECT_FALSE (spaceBrowser.isVisible());

    auto& bar = editor.getPresetBar();
    uievents::advance (1000);
    uievents::click (bar, bar.getNameArea().getCentre().toFloat());
    ASSERT_TRUE (studioBrowser.isVisible());

    // A click on a studio row loads it into the processor.
    const int row = 0;
    const auto* entry = studioBrowser.getRowEntry (row);
    ASSERT_NE (entry, nullptr);
    // The key is copied before the click, so the comparison does not depend on the entry pointer
    // staying valid while the preset loads.
    const auto key = entry->key;
    auto& t = studioBrowser.table;
    t.scrollToEnsureRowIsOnscreen (row);
    uievents::advance (1000);
    uievents::click (t, t.getCellPosition (1, row, true).getCentre().toFloat());
    EXPECT_EQ (processor->presetKey, key);
    // A single click loads but leaves the browser open, so Escape has something to close here.
    EXPECT_TRUE (uievents::key (studioBrowser, juce::KeyPress::escapeKey));
    EXPECT_FALSE (studioBrowser.isVisible());
}
