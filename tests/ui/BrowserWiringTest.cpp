// The browsers inside the window: their row and pack menus, new packs and folders come from the
// browser's actions; editing from a row opens the save dialog; saving refreshes a browser on
// screen; the preset bar's arrows walk the studio browser's list. Real mouse events through the
// window, a temporary HOME and XDG folders, and a stub xdg-open first on PATH.
#include "UiEvents.h"
#include "core/PluginProcessor.h"
#include "presets/PresetLibrary.h"
#include "ui/browser/PresetBrowser.h"
#include "ui/editor/MakerLinks.h"
#include "ui/editor/PluginEditor.h"
#include "ui/editor/UpdateChecker.h"
#include "ui/style/VeskDialog.h"
#include "ui/style/VeskMenu.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include <optional>

using namespace vesk::presets;
using uievents::Window;

namespace
{
// Drives a real editor in a window and checks what each click leads to in the browsers, the save
// dialogs, the libraries on disk and the processor's current keys. The fixture points the
// environment at a temporary folder before it builds the processor, because settings and presets
// must not touch the real home. A test saves the presets it needs with savePreset, calls
// openWindow, and then works through clickOn, showBrowser and chooseFromMenu. Many effects arrive
// later through the message loop, so the tests pump until a condition holds instead of checking
// straight after the click.
const juce::String wiringDots = juce::String::charToString ((juce::juce_wchar) 0x2026);

/** Sets an environment variable for the fixture's life. */
struct WiringEnvVar
{
    juce::String name;
    // Empty when the variable was not set at all, which the destructor must tell apart from one
    // set to an empty text.
    std::optional<juce::String> old;
    WiringEnvVar (const char* n, const juce::String& value) : name (n)
    {
        // The old value is copied into a String before setenv runs, because setenv may invalidate
        // the pointer that getenv returned.
        if (const char* v = std::getenv (n))
            old = juce::String (juce::CharPointer_UTF8 (v));
        setenv (n, value.toRawUTF8(), 1);
    }
    // Puts the old value back, or removes the variable if there was none. Two objects for the same
    // variable must end in reverse order of creation, or the outer value is lost.
    ~WiringEnvVar()
    {
        if (old)
            setenv (name.toRawUTF8(), old->toRawUTF8(), 1);
        else
            unsetenv (name.toRawUTF8());
    }
};

// Looks at direct children and returns the first dialog in child order, or null. The caller must
// therefore pass the very component the dialog was opened over, either a browser or the editor's
// content.
VeskDialog* findWiringDialog (juce::Component& parent)
{
    for (auto* c : parent.getChildren())
        if (auto* d = dynamic_cast<VeskDialog*> (c))
            return d;
    return nullptr;
}

/** The texts of an open menu's rows: "[header]", "---", "(disabled)", "sub menu >", or the text. */
juce::StringArray wiringMenuTexts (const VeskMenu& menu)
{
    juce::StringArray t;
    // The tests run in order, so a row with a sub menu reads "text >" even when it is disabled,
    // and brackets mark a disabled row without one.
    for (const auto& row : menu.getRows())
        t.add (row.kind == 1 ? "[" + row.text + "]"
               : row.kind == 2 ? juce::String ("---")
               : row.subMenu != nullptr ? row.text + " >"
               : row.enabled ? row.text
                             : "(" + row.text + ")");
    return t;
}

// Compares the plain row text, without the marks wiringMenuTexts adds: "move to pack" finds the
// row that is listed there as "move to pack >". Returns the first match, or -1.
int wiringRowOf (const VeskMenu& menu, const juce::String& text)
{
    const auto& rows = menu.getRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].text == text)
            return (int) i;
    return -1;
}

// Owns the temporary folder, the changed environment, the processor and the window for one test.
// SetUp stops short of the window so that a test can fill the libraries before the editor first
// reads them.
struct WiringFixture : ::testing::Test
{
    // The random suffix keeps runs at the same time, or leftovers of a broken run, from sharing a
    // folder.
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("vesk-wiring-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    // Held by pointer so that SetUp decides when each variable changes and TearDown when it is
    // restored, after the processor is gone.
    std::unique_ptr<WiringEnvVar> home, dataHome, configHome, path;
    // Written by the stub xdg-open. It does not exist until the stub has run once, so its
    // existence tells that something was opened.
    juce::File openedLog;
    std::unique_ptr<VeskAudioProcessor> processor;
    std::unique_ptr<Window> window;
    std::unique_ptr<VeskAudioProcessorEditor> editor;

    void SetUp() override
    {
        dir.createDirectory();
        home = std::make_unique<WiringEnvVar> ("HOME", dir.getChildFile ("home").getFullPathName());
        dataHome = std::make_unique<WiringEnvVar> ("XDG_DATA_HOME", dir.getChildFile ("data").getFullPathName());
        configHome = std::make_unique<WiringEnvVar> ("XDG_CONFIG_HOME", dir.getChildFile ("config").getFullPathName());
        const auto bin = dir.getChildFile ("bin");
        bin.createDirectory();
        openedLog = dir.getChildFile ("opened.txt");
        const auto stub = bin.getChildFile ("xdg-open");
        // The stub appends one line per call, the argument count and the first argument, such as
        // "1:/some/folder". The explicit "\n" line ending keeps a carriage return out of the
        // "#!/bin/sh" line, where it would become part of the interpreter's name.
        stub.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" + openedLog.getFullPathName() + "'\n", false, false, "\n");
        // Without the execute bit the search along PATH would pass over the stub and could reach
        // the machine's real opener.
        stub.setExecutePermission (true);
        // The stub's folder goes in front and the old PATH stays behind it, so xdg-open is
        // replaced while other programs are still found.
        path = std::make_unique<WiringEnvVar> ("PATH", bin.getFullPathName() + ":" + juce::String (std::getenv ("PATH")));
        // A fresh home has not seen the first-run tour, which would cover the window mid-test.
        if (auto settings = openSettingsFile())
        {
            // This has to come after XDG_CONFIG_HOME is set, so that the flag lands in the
            // temporary settings, and before a test builds the editor.
            settings->setValue ("tourDone", true);
            settings->saveIfNeeded();
        }

        processor = std::make_unique<VeskAudioProcessor>();
        // The root is set before ensureLibraries and before library() is first used, so that
        // presets are read and written under the temporary folder.
        processor->libraryRoot = dir.getChildFile ("library");
        processor->editorScale = 1.0f;
        processor->ensureLibraries();
    }
    // Call it after the presets are saved. The window shows the editor without owning it: the
    // fixture holds both, and TearDown frees the editor first.
    void openWindow()
    {
        editor = std::make_unique<VeskAudioProcessorEditor> (*processor);
        window = std::make_unique<Window> (juce::Rectangle<int> { 40, 40, 892, 772 });
        window->addAndMakeVisible (*editor);
        editor->setTopLeftPosition (0, 0);
    }
    // Takes things down from the outside in: open menus, then modal dialogs, then the editor, the
    // window, the processor, the environment and last the folder. A test that stopped at a failed
    // ASSERT may have left a menu or dialog open, so nothing is assumed closed.
    void TearDown() override
    {
        // The root is asked for again after each dismiss, so the loop ends when no menu is open.
        while (auto* root = VeskMenu::getOpenRoot())
            root->dismiss();
        // The editor is null when a test ended before openWindow. These three are the components
        // the tests find dialogs over.
        if (editor != nullptr)
            for (auto* parent : { (juce::Component*) &editor->getBrowser (0), (juce::Component*) &editor->getBrowser (1),
                                  (juce::Component*) &editor->getContent() })
                while (auto* d = findWiringDialog (*parent))
                {
                    // Ending the modal state is followed by a short pump so that the dialog can
                    // leave its parent; the while loop counts on that to finish.
                    d->exitModalState (0);
                    uievents::pump (10);
                }
        // Lets callbacks that are still queued run while the editor and processor exist.
        uievents::pump (20);
        // The editor was built on a reference to the processor, so it must go first.
        editor.reset();
        window.reset();
        processor.reset();
        path.reset();
        configHome.reset();
        dataHome.reset();
        home.reset();
        dir.deleteRecursively();
    }

    // Kind 0 is the space library and any other value the studio library; the same numbers choose
    // the browser in getBrowser.
    PresetLibrary& library (int kind) { return kind == 0 ? processor->getSpaceLibrary() : processor->getStudioLibrary(); }

    // Saves a preset straight into a library and returns its key, pack and name joined by a slash:
    // "Attic" in "Mine" gives "Mine/Attic". It uses EXPECT because an ASSERT cannot be used in a
    // function that returns a value, so a failed save is reported and the test goes on.
    juce::String savePreset (int kind, const juce::String& name, const juce::String& pack, const juce::String& type = "Hall")
    {
        PresetMeta meta;
        meta.name = name;
        meta.type = type;
        juce::String key, error;
        // The result is ignored on purpose of reuse: several presets may go into one pack, as with
        // "Steps", and a pack that could not be made shows up in the save below.
        library (kind).createPack (pack, error);
        const auto tree = kind == 0 ? processor->makeSpacePresetTree (meta) : processor->makeStudioPresetTree (meta);
        EXPECT_TRUE (library (kind).saveNew (tree, pack, true, key, error)) << error;
        return key;
    }

    // The point is in the component's own coordinates.
    void clickOn (juce::Component& c, juce::Point<float> p, bool right = false)
    {
        uievents::advance (1000); // never a double click by accident
        uievents::click (c, p, right);
    }
    // Clicks the middle of the component. Where the middle is not the target, as on the preset bar
    // or the table, use the overload that takes a point.
    void clickOn (juce::Component& c, bool right = false) { clickOn (c, c.getLocalBounds().getCentre().toFloat(), right); }

    /** Opens a browser as the user does: "all vesks" on the stage, or the preset bar's name. */
    PresetBrowser& showBrowser (int kind)
    {
        if (kind == 0)
        {
            clickOn (*editor->findChild ("browseButton"));
        }
        else
        {
            auto& bar = editor->getPresetBar();
            clickOn (bar, bar.getNameArea().getCentre().toFloat());
        }
        auto& b = editor->getBrowser (kind);
        EXPECT_TRUE (b.isShowing());
        return b;
    }

    // Row numbers count what the browser shows now, after its search and card filter. They shift
    // when the list changes, so look the row up again after each change. Returns -1 for a preset
    // that is gone or filtered out.
    static int rowOf (PresetBrowser& b, const juce::String& key)
    {
        for (int r = 0; r < b.getNumShownRows(); ++r)
            if (const auto* e = b.getRowEntry (r); e != nullptr && e->key == key)
                return r;
        return -1;
    }
    // A favourites card is passed over even when its pack text matches, so the index always
    // belongs to the pack's own card. Returns -1 when there is none.
    static int cardOf (PresetBrowser& b, const juce::String& pack)
    {
        const auto& cards = b.getCards();
        for (size_t i = 0; i < cards.size(); ++i)
            if (cards[i].pack == pack && ! cards[i].favouritesOnly)
                return (int) i;
        return -1;
    }
    // Opens the row's menu. A failed ASSERT leaves this helper but not the test that called it, so
    // callers check the menu themselves or go on to chooseFromMenu, which does.
    void rightClickRow (PresetBrowser& b, const juce::String& key)
    {
        const int row = rowOf (b, key);
        ASSERT_GE (row, 0) << key;
        // Scrolling comes first because the cell position is taken relative to the table as it is
        // scrolled at that moment, and a row out of view cannot be hit.
        b.table.scrollToEnsureRowIsOnscreen (row);
        clickOn (b.table, b.table.getCellPosition (1, row, true).getCentre().toFloat(), true);
    }
    /** A real click on a row of the open menu; its action runs once the menu has closed. */
    void chooseFromMenu (const juce::String& text)
    {
        auto* menu = VeskMenu::getOpenRoot();
        ASSERT_NE (menu, nullptr);
        const int row = wiringRowOf (*menu, text);
        ASSERT_GE (row, 0) << text;
        clickOn (*menu, menu->getRows()[(size_t) row].getBounds().getCentre());
        uievents::pump (20);
    }
};
} // namespace

// Right-clicks a user preset and a factory preset to compare their menus, then takes the user
// preset through a rename and deletes a second one, checking library and browser after each
// change.
TEST_F (WiringFixture, RowMenusPerTypeAndEditOpensTheSaveDialogOverTheBrowser)
{
    const auto mine = savePreset (0, "Attic", "Mine");
    savePreset (0, "Barn", "Other");
    openWindow();
    auto& browser = showBrowser (0);
    juce::String factory;
    for (const auto& e : library (0).entries)
        if (e.isFactory && factory.isEmpty())
            factory = e.key;
    // Without a factory preset the second case below would search for an empty key.
    ASSERT_TRUE (factory.isNotEmpty());

    // What a right click on a row offers depends on the preset's type; nothing is loaded.
    const auto keyBefore = processor->veskKey;
    struct Case
    {
        juce::String key;
        juce::StringArray present, absent;
    };
    // The header is in lower case although the preset is named "Attic". The factory preset can be
    // loaded, marked and copied, but the rows that would change or locate its file must not be
    // offered.
    const Case cases[] = {
        { mine, { "[attic]", "load", "favourite", "add to quick select", "quick select slot >", "move to pack >", "copy to pack >",
                  "edit" + wiringDots, "delete" + wiringDots, "show in folder" }, {} },
        { factory, { "load", "favourite", "copy to pack >" },
          { "move to pack >", "edit" + wiringDots, "delete" + wiringDots, "show in folder" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        rightClickRow (browser, c.key);
        auto* menu = VeskMenu::getOpenRoot();
        ASSERT_NE (menu, nullptr);
        const auto texts = wiringMenuTexts (*menu);
        // The match is on the whole text and on case. A disabled row reads "(delete…)", so it
        // fails as present and passes as absent.
        for (const auto& t : c.present)
            EXPECT_TRUE (texts.contains (t)) << t << " in " << texts.joinIntoString (" | ");
        for (const auto& t : c.absent)
            EXPECT_FALSE (texts.contains (t)) << t;
        // The right click moves the selection to the row, while the processor's current space
        // stays as it was.
        EXPECT_EQ (browser.getSelectedKey(), c.key);
        EXPECT_EQ (processor->veskKey, keyBefore);
        // The menu must be gone before the next case, or getOpenRoot could hand back this one.
        menu->dismiss();
        uievents::pump (10);
    }

    // "edit…" opens the learned-space save dialog in edit mode above the browser.
    rightClickRow (browser, mine);
    chooseFromMenu ("edit" + wiringDots);
    auto& dialog = editor->getSpaceSaveDialog();
    ASSERT_TRUE (uievents::pumpUntil ([&] { return dialog.isShowing(); }, 10000));
    EXPECT_EQ (dialog.getMode(), SaveDialog::Mode::edit);
    EXPECT_EQ (editor->getEditingSpaceKey(), mine);
    EXPECT_EQ (dialog.getNameEditor().getText(), "Attic");
    // Both are children of the content, and a higher child index is drawn in front, so this proves
    // that the browser does not cover the dialog.
    auto& siblings = editor->getContent();
    EXPECT_GT (siblings.getIndexOfChildComponent (&dialog), siblings.getIndexOfChildComponent (&browser));

    // Applying a new name renames the file, and the browser on screen shows it at once.
    dialog.getNameEditor().setText ("Loft", false);
    clickOn (dialog.getSaveButton());
    ASSERT_TRUE (uievents::pumpUntil ([&] { return ! dialog.isVisible(); }, 10000)) << dialog.getErrorLabel().getText();
    // The key contains the name, so the rename turns "Mine/Attic" into "Mine/Loft" and the old key
    // must be gone from both library and list.
    EXPECT_EQ (library (0).findEntry (mine), nullptr);
    EXPECT_GE (rowOf (browser, "Mine/Loft"), 0);
    EXPECT_LT (rowOf (browser, mine), 0);

    // "delete…" asks over the browser; the preset goes and the browser's selection with it.
    rightClickRow (browser, "Other/Barn");
    chooseFromMenu ("delete" + wiringDots);
    ASSERT_TRUE (uievents::pumpUntil ([&] { return findWiringDialog (browser) != nullptr; }, 10000));
    auto* question = findWiringDialog (browser);
    EXPECT_EQ (question->getMessage(), "delete \"Barn\"? this can't be undone.");
    // Button 0 confirms the deletion.
    clickOn (*question->getButton (0));
    ASSERT_TRUE (uievents::pumpUntil ([&] { return rowOf (browser, "Other/Barn") < 0; }, 10000));
    EXPECT_EQ (library (0).findEntry ("Other/Barn"), nullptr);
    // With no selection left, the row of the current space is selected again.
    ASSERT_TRUE (processor->veskKey.isNotEmpty());
    EXPECT_EQ (browser.getSelectedKey(), processor->veskKey);
}

// Works through the sidebar: a pack card's menu, a deletion that is cancelled, the folder button
// and a new pack.
TEST_F (WiringFixture, PackCardMenuNewPackAndFoldersThroughTheBrowser)
{
    // One preset in the pack gives the "its 1 preset" wording checked below.
    savePreset (1, "Kick Room", "Drums");
    openWindow();
    auto& browser = showBrowser (1);
    auto& sidebar = browser.getSidebar();

    // A right click on a user pack's card opens its menu and selects the card; built-in ones have none.
    const int drums = cardOf (browser, "Drums");
    ASSERT_GE (drums, 0);
    auto* card = browser.getPackButton (drums);
    // The sidebar scrolls, so the card is brought to the top of the view before it is clicked.
    sidebar.setViewPosition (0, card->getY());
    clickOn (*card, true);
    auto* menu = VeskMenu::getOpenRoot();
    ASSERT_NE (menu, nullptr);
    // The whole list is compared, order included. "(remove cover)" is disabled because this new
    // pack has no cover.
    EXPECT_EQ (wiringMenuTexts (*menu), juce::StringArray ("[Drums]", "upload cover image" + wiringDots, "(remove cover)", "---",
                                                           "delete pack" + wiringDots));
    EXPECT_EQ (browser.getSelectedCard(), drums);
    chooseFromMenu ("delete pack" + wiringDots);
    ASSERT_TRUE (uievents::pumpUntil ([&] { return findWiringDialog (browser) != nullptr; }, 10000));
    auto* question = findWiringDialog (browser);
    EXPECT_EQ (question->getMessage(), "delete \"Drums\" and its 1 preset? they go to the trash.");
    clickOn (*question->getButton (1)); // cancel
    uievents::pump (20);
    EXPECT_GE (cardOf (browser, "Drums"), 0);

    const int user = cardOf (browser, userPackName);
    ASSERT_GE (user, 0);
    sidebar.setViewPosition (0, browser.getPackButton (user)->getY());
    // No menu opens here, but the click still selects the card, which is why the folder button
    // below opens this pack's folder.
    clickOn (*browser.getPackButton (user), true);
    EXPECT_EQ (VeskMenu::getOpenRoot(), nullptr);

    // The folder button opens the selected pack's folder through xdg-open.
    clickOn (browser.packFolderButton);
    // The stub runs as a process of its own, so its log is waited for.
    ASSERT_TRUE (uievents::pumpUntil ([&] { return openedLog.existsAsFile(); }, 5000));
    // The "1:" shows that the path arrived as a single argument.
    EXPECT_EQ (openedLog.loadFileAsString().trim(), "1:" + library (1).getPackFolder (userPackName).getFullPathName());

    // "+ new pack" asks for a name over the browser and adds the card.
    clickOn (browser.newPackButton);
    // Looked up without pumping, so the prompt has to be there as soon as the click returns.
    auto* prompt = findWiringDialog (browser);
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (prompt->getTitle(), "new pack");
    ASSERT_NE (prompt->getTextField(), nullptr);
    prompt->getTextField()->setText ("Snares", false);
    clickOn (*prompt->getButton (0));
    ASSERT_TRUE (uievents::pumpUntil ([&] { return cardOf (browser, "Snares") >= 0; }, 10000));
    // The pack must exist as a folder on disk, not just as a card.
    EXPECT_TRUE (library (1).getPackFolder ("Snares").isDirectory());
}

// Saves through the studio dialog while the browser is on screen; the list must grow without being
// reopened.
TEST_F (WiringFixture, SavingFromTheWindowRefreshesTheOpenBrowser)
{
    openWindow();
    auto& browser = showBrowser (1);
    // No search or card has been chosen, so the saved preset must add exactly one row to this
    // count.
    const int before = browser.getNumShownRows();

    editor->openStudioSaveDialog();
    auto& dialog = editor->getStudioSaveDialog();
    ASSERT_TRUE (dialog.isShowing());
    dialog.getNameEditor().setText ("Fresh Paint", false);
    clickOn (dialog.getSaveButton());
    ASSERT_TRUE (uievents::pumpUntil ([&] { return ! dialog.isVisible(); }, 10000)) << dialog.getErrorLabel().getText();
    EXPECT_EQ (browser.getNumShownRows(), before + 1);
    // Saving also makes the new preset the current one, in the pack "User" since no other was
    // picked.
    EXPECT_EQ (processor->presetKey, "User/Fresh Paint");
    EXPECT_GE (rowOf (browser, processor->presetKey), 0);
}

// Narrows the list by card and search, closes the browser, and then steps with the arrows, which
// must still use the narrowed list.
TEST_F (WiringFixture, PresetBarArrowsFollowTheBrowsersSearchAndCard)
{
    // Two names begin with "Alph" and one does not, so the search leaves a list of two and Bravo
    // shows whether the filter holds.
    for (auto* name : { "Alpha", "Alphorn", "Bravo" })
        savePreset (1, name, "Steps");
    openWindow();
    auto& browser = showBrowser (1);
    const int steps = cardOf (browser, "Steps");
    ASSERT_GE (steps, 0);
    browser.getSidebar().setViewPosition (0, browser.getPackButton (steps)->getY());
    clickOn (*browser.getPackButton (steps));
    ASSERT_EQ (browser.getSelectedCard(), steps);
    browser.searchEditor().grabKeyboardFocus();
    // Upper case against "Alpha" and "Alphorn" shows that the search ignores case.
    uievents::typeText (browser.searchEditor(), "ALPH");
    ASSERT_TRUE (uievents::pumpUntil ([&] { return browser.getNumShownRows() == 2; }, 10000));
    // Escape closes the browser but must leave its search and card in place for the arrows.
    EXPECT_TRUE (uievents::key (browser.searchEditor(), juce::KeyPress::escapeKey));
    ASSERT_TRUE (uievents::pumpUntil ([&] { return ! browser.isVisible(); }, 10000));

    // Bravo is not in the browser's list, so next from Alphorn wraps round to Alpha.
    processor->presetKey = "Steps/Alphorn";
    auto& bar = editor->getPresetBar();
    clickOn (bar.getNextButton());
    EXPECT_EQ (processor->presetKey, "Steps/Alpha");
    // Alpha is the first of the two, so previous wraps the other way and ends on Alphorn.
    clickOn (bar.getPreviousButton());
    EXPECT_EQ (processor->presetKey, "Steps/Alphorn");
}

// Opens a browser by three routes and types at once, without clicking the search box first.
TEST_F (WiringFixture, TypingRightAfterABrowserOpensGoesIntoItsSearchBox)
{
    openWindow();
    struct Route
    {
        const char* what;
        int kind;
        std::function<void()> open;
    };
    const Route routes[] = {
        { "all vesks on the stage", 0, [&] { clickOn (*editor->findChild ("browseButton")); } },
        { "the stage's menu", 0, [&]
          {
              auto& stage = *editor->findChild ("loadScreen");
              // The point is near the stage's lower left corner, 30 pixels above its bottom edge;
              // a right click there opens the stage's menu.
              clickOn (stage, { 40.0f, (float) stage.getHeight() - 30.0f }, true);
              uievents::pump (20);
              chooseFromMenu ("vesks library");
              uievents::settle();
          } },
        { "the preset bar's name", 1, [&]
          {
              auto& bar = editor->getPresetBar();
              clickOn (bar, bar.getNameArea().getCentre().toFloat());
          } },
    };
    // The second round finds the browsers already built and hidden once, so the focus has to be
    // taken anew on each opening.
    for (int round = 0; round < 2; ++round) // and again once the box was let go
        for (const auto& route : routes)
        {
            SCOPED_TRACE (juce::String (route.what) + ", round " + juce::String (round));
            auto& browser = editor->getBrowser (route.kind);
            route.open();
            ASSERT_TRUE (browser.isShowing());
            // The keys are sent to the editor and not to the search box, so they reach the box if
            // opening the browser gave it the focus.
            EXPECT_TRUE (uievents::typeText (*editor, "zq"));
            EXPECT_EQ (browser.searchEditor().getText(), "zq");
            uievents::settle(); // the box tells of its change from the message loop
            EXPECT_EQ (browser.getQuery().search, "zq");
            // Emptied so that the next opening of the same browser can again expect exactly "zq".
            browser.searchEditor().setText ({});
            EXPECT_TRUE (uievents::key (*editor, juce::KeyPress::escapeKey));
            ASSERT_TRUE (uievents::pumpUntil ([&] { return ! browser.isVisible(); }));
        }
}

// Presses each button that opens an address or folder on a system where that must fail, and checks
// that a dialog shows the target and can copy it.
TEST_F (WiringFixture, ButtonsThatOpenThingsSayWhatTheyCouldNotOpenWhenNothingOpensIt)
{
    // A desktop without xdg-open.
    dir.getChildFile ("bin/xdg-open").deleteFile();
    // PATH is cut down to the now empty folder, so no other opener on the machine can step in.
    // This local ends with the test body, before TearDown restores the outer PATH.
    WiringEnvVar noOpener ("PATH", dir.getChildFile ("bin").getFullPathName());
    const auto key = savePreset (0, "Cave", "Rooms");
    openWindow();
    auto& content = editor->getContent();
    const auto website = vesk::maker::websiteAddress();
    struct Route
    {
        const char* what;
        std::function<void()> press;
        // Gives the component the dialog must appear over, asked for after the press. The lambdas
        // spell out their reference return type because a plain lambda would return the component
        // by value.
        std::function<juce::Component&()> over;
        juce::String shown;
    };
    const Route routes[] = {
        { "visit website", [&] { editor->showMainMenu(); chooseFromMenu ("visit website"); },
          [&]() -> juce::Component& { return content; }, website },
        { "open email app", [&]
          {
              editor->showSupportDialog ("1.0.0");
              auto* d = findWiringDialog (content);
              ASSERT_NE (d, nullptr);
              for (auto* c : d->getChildren())
                  if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getButtonText() == "open email app")
                      clickOn (*b);
          },
          [&]() -> juce::Component& { return content; }, vesk::maker::supportAddress() },
        { "the about card's website", [&]
          {
              editor->showAboutOverlay();
              clickOn (editor->getAboutOverlay().getWebsiteButton());
          },
          [&]() -> juce::Component& { return content; }, website },
        { "download the update", [&] { editor->openUpdatePage(); },
          [&]() -> juce::Component& { return content; }, vesk::maker::productPageAddress() },
        { "the browser's library folder", [&] { clickOn (showBrowser (0).rootFolderButton); },
          [&]() -> juce::Component& { return editor->getBrowser (0); }, library (0).root.getFullPathName() },
        { "the browser's pack folder", [&]
          {
              // The folder button acts on the selected card, so the pack is selected first.
              auto& b = showBrowser (0);
              clickOn (*b.getPackButton (cardOf (b, "Rooms")));
              clickOn (b.packFolderButton);
          },
          [&]() -> juce::Component& { return editor->getBrowser (0); }, library (0).getPackFolder ("Rooms").getFullPathName() },
        { "show in folder", [&]
          {
              // The expected path is the pack's folder, not the preset's file in it.
              auto& b = showBrowser (0);
              rightClickRow (b, key);
              chooseFromMenu ("show in folder");
          },
          [&]() -> juce::Component& { return editor->getBrowser (0); }, library (0).getPackFolder ("Rooms").getFullPathName() },
    };
    for (const auto& route : routes)
    {
        SCOPED_TRACE (route.what);
        // Two routes show the same website address, so without this marker a copy that did nothing
        // could pass on what an earlier route had left.
        juce::SystemClipboard::copyTextToClipboard ("before");
        route.press();
        uievents::settle();
        auto* said = findWiringDialog (route.over());
        ASSERT_NE (said, nullptr);
        // The message may carry words around the target, so it is searched, while the clipboard
        // below must hold the target and nothing else.
        EXPECT_TRUE (said->getMessage().contains (route.shown)) << said->getMessage();
        juce::Button* copy = nullptr;
        for (auto* c : said->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getButtonText().startsWith ("copy"))
                copy = b;
        ASSERT_NE (copy, nullptr);
        clickOn (*copy);
        uievents::settle();
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), route.shown);
        // Pressing copy also has to close the dialog, or the next route could find this one.
        EXPECT_EQ (findWiringDialog (route.over()), nullptr);
        // An open browser or about card would cover the buttons the next route clicks.
        for (auto* c : { (juce::Component*) &editor->getBrowser (0), (juce::Component*) &editor->getAboutOverlay() })
            c->setVisible (false);
    }
}
