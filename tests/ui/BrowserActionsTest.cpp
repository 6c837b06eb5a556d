// The preset browser's actions against a temporary library: new packs, import and export,
// covers, deleting packs (to the trash, or for good only when asked) and presets, the row and
// pack menus, moving and copying, and folders opened through an argument list.
#include "UiEvents.h"
#include "presets/PresetLibrary.h"
#include "ui/browser/BrowserActions.h"
#include <gtest/gtest.h>
#include <cstdlib>

using namespace vesk::presets;

namespace
{
// One ellipsis character (U+2026), not three periods. Building it from its code point keeps the
// menu texts below independent of the encoding this source is read with.
const juce::String actionDots = juce::String::charToString ((juce::juce_wchar) 0x2026);

// Takes String values, so texts joined at run time, such as those ending in actionDots, can stand
// beside plain literals in one expected list.
juce::StringArray stringList (std::initializer_list<juce::String> items)
{
    juce::StringArray a;
    for (const auto& i : items)
        a.add (i);
    return a;
}

// One showDialog call, kept with its callback. Nothing the question guards happens until a test
// calls answer with a button number and the typed text. Buttons count from 1 in the order of the
// list, so for "create", "cancel" a 1 creates and a 2 cancels.
struct AskedQuestion
{
    juce::String title, message;
    juce::StringArray buttons;
    juce::String placeholder;
    BrowserActions::DialogAnswer answer;
};

// One chooseFiles call, kept in the same way. The test plays the user by calling answer with a
// list of files, and an empty list stands for nothing chosen.
struct ChooserCall
{
    juce::String title, patterns;
    int flags = 0;
    BrowserActions::ChooserAnswer answer;
};

/** Sets an environment variable for one scope. */
struct ScopedEnvVar
{
    juce::String name;
    // Empty when the variable was not set at all, which differs from being set to an empty text:
    // the destructor removes the variable in the first case and writes the text back in the
    // second.
    std::optional<juce::String> old;
    ScopedEnvVar (const char* n, const juce::String& value) : name (n)
    {
        // The old value is copied before setenv runs, because the pointer from getenv may stop
        // being valid once the environment changes.
        if (const char* v = std::getenv (n))
            old = juce::String (juce::CharPointer_UTF8 (v));
        setenv (n, value.toRawUTF8(), 1);
    }
    // Restores what the constructor found, so nested scopes on one variable unwind correctly as
    // long as the inner one ends first. The trash test relies on this: its own XDG_DATA_HOME ends
    // with the test body, before TearDown drops the fixture's.
    ~ScopedEnvVar()
    {
        if (old)
            setenv (name.toRawUTF8(), old->toRawUTF8(), 1);
        else
            unsetenv (name.toRawUTF8());
    }
};

/** Both libraries on a temporary folder, the actions of one kind with their outside world
    recorded: questions, choosers and what the desktop was asked to open. */
struct ActionsFixture : ::testing::Test
{
    // The random suffix gives each test its own folder, so tests running at the same time don't
    // see each other's packs or trash.
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("vesk-actions-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    PresetLibraries libraries;
    juce::Component parent;
    std::unique_ptr<BrowserActions> actions;
    std::vector<AskedQuestion> questions;
    std::vector<ChooserCall> choosers;
    std::vector<juce::StringArray> launched;
    // These counts and the recorded lists belong to the fixture, not to the actions object. They
    // keep growing when use() swaps the kind, so a test that switches must reset them or count on
    // from the earlier values.
    int refreshPacksCount = 0, refreshCount = 0, tableRepaints = 0, quickRepaints = 0;
    juce::StringArray loaded;
    std::unique_ptr<ScopedEnvVar> trashHome;

    void SetUp() override
    {
        dir.createDirectory();
        // Set before any action can run, so a deleted pack lands in data/Trash inside the
        // temporary folder and not in the trash of whoever runs the tests.
        trashHome = std::make_unique<ScopedEnvVar> ("XDG_DATA_HOME", dir.getChildFile ("data").getFullPathName());
        libraries = openPresetLibraries (dir.getChildFile ("Sorvan"), loadBuiltInContent());
        use (spaceKind);
    }
    // The actions go first because their callbacks point into this fixture. The environment is put
    // back next, and the folder goes last, when the actions can no longer touch it.
    void TearDown() override
    {
        actions.reset();
        trashHome.reset();
        dir.deleteRecursively();
    }

    // Follows the kind of the current actions, so the same assertion looks at the spaces or the
    // studios depending on the last use() call. It needs a live actions object.
    PresetLibrary& lib() { return actions->getKind() == spaceKind ? *libraries.spaces : *libraries.studios; }

    // Replaces the actions object, so state held in it, such as selectedKey and a callback a test
    // installed, starts afresh. Both libraries stay as they are, with the presets added so far.
    void use (int kind)
    {
        actions = std::make_unique<BrowserActions> (kind, [this, kind]() -> PresetLibrary&
                                                    { return kind == spaceKind ? *libraries.spaces : *libraries.studios; },
                                                    parent);
        // Returns at once and leaves the question in the queue, so the calling action finishes
        // before the user has "answered". This lets a test check that nothing changed while the
        // question was open.
        actions->showDialog = [this] (const juce::String& t, const juce::String& m, const juce::StringArray& b,
                                      const juce::String& p, BrowserActions::DialogAnswer a)
        { questions.push_back ({ t, m, b, p, std::move (a) }); };
        actions->chooseFiles = [this] (const juce::String& t, const juce::String& p, int f, BrowserActions::ChooserAnswer a)
        { choosers.push_back ({ t, p, f, std::move (a) }); };
        // Stores the argument list and starts no process. Returning true tells the service that
        // the launch worked.
        actions->desktop = DesktopService ([this] (const juce::StringArray& argv)
        {
            launched.push_back (argv);
            return true;
        });
        actions->refreshPacks = [this] { ++refreshPacksCount; };
        actions->refresh = [this] { ++refreshCount; };
        actions->repaintTable = [this] { ++tableRepaints; };
        actions->repaintQuickSlots = [this] { ++quickRepaints; };
        actions->onLoad = [this] (const juce::String& key) { loaded.add (key); };
    }

    /** A user preset made from the first built-in one, renamed. */
    juce::String addPreset (const juce::String& pack, const juce::String& name, const juce::String& notes = {})
    {
        auto& l = lib();
        const PresetEntry* source = nullptr;
        // A built-in preset is used as the template so the saved tree is a complete one of the
        // current kind; just its name and notes are replaced below.
        for (const auto& e : l.entries)
            if (e.isFactory)
            {
                source = &e;
                break;
            }
        // Without a built-in preset to copy there is nothing to save, and the caller gets an empty
        // key.
        if (source == nullptr)
            return {};
        auto tree = l.loadEntryTree (*source);
        auto meta = readMetaFromTree (tree);
        meta.name = name;
        meta.notes = notes;
        writeMetaToTree (tree, meta);
        juce::String key, error;
        // The result is deliberately not checked, since the pack may exist already, as when a test
        // adds a second preset to "Mine". The save below is what has to succeed.
        l.createPack (pack, error);
        // EXPECT and not ASSERT, because an ASSERT returns without a value and so can't be used in
        // a function that returns the key. After a failed save the test carries on with whatever
        // the key holds.
        EXPECT_TRUE (l.saveNew (tree, pack, false, key, error)) << error;
        return key;
    }

    // The pack is checked as well as isFactory, since a built-in preset may sit in another
    // built-in pack and the menu test expects the text "factory". The result is empty if there is
    // none.
    juce::String firstFactoryKey()
    {
        for (const auto& e : lib().entries)
            if (e.isFactory && e.pack == factoryPackName)
                return e.key;
        return {};
    }

    // Hands out questions oldest first. An answer that raises a follow-up question adds it at the
    // end, so the next call gets that one. With an empty queue it records a failure and returns a
    // blank question.
    AskedQuestion takeQuestion()
    {
        EXPECT_FALSE (questions.empty());
        if (questions.empty())
            return {};
        // Copied out before the erase, so the answer can be called while new questions are being
        // added to the vector.
        auto q = questions.front();
        questions.erase (questions.begin());
        return q;
    }

    // Writes a menu as flat text so that order, kind and state can be compared at once: "[mine]"
    // is a header, "---" a separator, "copy to pack >" a submenu and "(remove cover)" a disabled
    // item. The submenu case comes before the enabled check, so a disabled submenu would not show
    // its state here.
    static juce::StringArray texts (const ActionMenu& menu)
    {
        juce::StringArray t;
        for (const auto& item : menu)
            t.add (item.kind == ActionMenuItem::Kind::separator ? "---"
                   : item.kind == ActionMenuItem::Kind::header  ? "[" + item.text + "]"
                   : item.kind == ActionMenuItem::Kind::subMenu ? item.text + " >"
                   : item.enabled                               ? item.text
                                                                : "(" + item.text + ")");
        return t;
    }

    // Compares the plain text without the marks that texts() adds, so search for "copy to pack",
    // not "copy to pack >". The result points into the menu passed in: with a temporary menu, use
    // it or copy its children within the same statement.
    static const ActionMenuItem* find (const ActionMenu& menu, const juce::String& text)
    {
        for (const auto& item : menu)
            if (item.text == text)
                return &item;
        return nullptr;
    }

    // Performs an item as a click would, but doesn't look at enabled. A failed ASSERT leaves just
    // this helper: the test is marked as failed, yet its next line still runs.
    static void run (const ActionMenu& menu, const juce::String& text)
    {
        const auto* item = find (menu, text);
        ASSERT_NE (item, nullptr) << text;
        ASSERT_TRUE (item->action != nullptr) << text;
        item->action();
    }
};
} // namespace

// Goes through both kinds with the same steps: a good name, a name the library refuses, a built-in
// name in another letter case, and cancelling.
TEST_F (ActionsFixture, NewPackAsksCreatesAndReportsInLowerCase)
{
    for (int kind : { spaceKind, studioKind })
    {
        use (kind);
        actions->promptNewPack();
        auto q = takeQuestion();
        EXPECT_EQ (q.title, "new pack");
        EXPECT_EQ (q.message, kind == spaceKind ? "name the new pack (a folder in VESKS)." : "name the new pack (a folder in STUDIOS).");
        EXPECT_EQ (q.buttons, juce::StringArray ({ "create", "cancel" }));
        EXPECT_EQ (q.placeholder, "pack name");
        q.answer (1, "Drums");
        EXPECT_TRUE (lib().root.getChildFile ("Drums").isDirectory());
        EXPECT_EQ (refreshPacksCount, 1);
        EXPECT_TRUE (questions.empty());

        actions->promptNewPack();
        takeQuestion().answer (1, "factory");
        auto r = takeQuestion();
        EXPECT_EQ (r.title, "new pack");
        EXPECT_EQ (r.message, "that pack name can't be used.");
        EXPECT_EQ (r.buttons, juce::StringArray ({ "ok" }));
        // The count still stands at 1 from "Drums", which shows that a refused name doesn't reload
        // the packs.
        EXPECT_EQ (refreshPacksCount, 1) << "not refreshed after a failure";

        // A built-in pack's name in another letter case would be a folder never shown.
        actions->promptNewPack();
        takeQuestion().answer (1, "sorvan");
        EXPECT_EQ (takeQuestion().message, "\"sorvan\" is the name of a built-in pack. choose another name.");
        EXPECT_FALSE (lib().root.getChildFile ("sorvan").exists());
        EXPECT_EQ (refreshPacksCount, 1);

        // 2 is the cancel button, and 0 matches none of the listed buttons. Both must leave the
        // typed name unused.
        for (int cancel : { 0, 2 })
        {
            actions->promptNewPack();
            takeQuestion().answer (cancel, "Keys");
            EXPECT_FALSE (lib().root.getChildFile ("Keys").exists());
        }
        // use() keeps the counts, and the second round expects exactly 1 after its first pack, so
        // the count has to start again from zero.
        refreshPacksCount = 0;
    }
}

TEST_F (ActionsFixture, ImportGoesIntoAPackThatCanTakeItAndReportsTheCount)
{
    // Pairs of the card that was selected and the pack an import then goes to. No pack, a built-in
    // name in any case tried here, and a name starting with a dot fall back to "User"; a user pack
    // takes the import itself.
    const std::pair<const char*, const char*> targets[] = {
        { "", "User" },        { "Factory", "User" }, { "factory", "User" }, { "Sorvan", "User" },
        { "SORVAN", "User" },  { ".x", "User" },      { "Mine", "Mine" },    { "User", "User" },
    };
    for (const auto& [card, target] : targets)
        EXPECT_EQ (actions->getImportTarget (card), target) << card;

    // Two presets and one file that is not one, into the card's pack.
    const auto source = dir.getChildFile ("in");
    source.createDirectory();
    const auto a = source.getChildFile ("Alpha.vesk"), b = source.getChildFile ("Beta.vesk"), junk = source.getChildFile ("junk.vesk");
    ASSERT_TRUE (a.replaceWithText (lib().findEntry (firstFactoryKey())->factoryXml));
    ASSERT_TRUE (b.replaceWithText (lib().findEntry (firstFactoryKey())->factoryXml));
    ASSERT_TRUE (junk.replaceWithText ("not a preset"));

    actions->chooseImportFiles ("Mine");
    ASSERT_EQ (choosers.size(), 1u);
    EXPECT_EQ (choosers[0].title, "Import VESKS into \"Mine\"");
    EXPECT_EQ (choosers[0].patterns, "*.vesk");
    EXPECT_EQ (choosers[0].flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                      | juce::FileBrowserComponent::canSelectMultipleItems);
    // The junk file counts towards the total but not the successes, giving "2 of 3", and it
    // doesn't stop the good files. "Mine" has no folder before this, so the import has to make it,
    // and the packs are refreshed once for the whole batch.
    choosers[0].answer ({ a, b, junk });
    EXPECT_TRUE (lib().root.getChildFile ("Mine/Alpha.vesk").existsAsFile());
    EXPECT_TRUE (lib().root.getChildFile ("Mine/Beta.vesk").existsAsFile());
    EXPECT_EQ (refreshPacksCount, 1);
    auto r = takeQuestion();
    EXPECT_EQ (r.title, "import");
    EXPECT_EQ (r.message, "imported 2 of 3 into Mine.");

    // A built-in card in any case imports into User; nothing chosen does nothing.
    actions->chooseImportFiles ("sorvan");
    EXPECT_EQ (choosers[1].title, "Import VESKS into \"User\"");
    choosers[1].answer ({ a });
    EXPECT_TRUE (lib().root.getChildFile ("User/Alpha.vesk").existsAsFile());
    EXPECT_EQ (takeQuestion().message, "imported 1 of 1 into User.");
    EXPECT_FALSE (lib().root.getChildFile ("sorvan").exists());
    actions->chooseImportFiles ("Mine");
    choosers[2].answer ({});
    EXPECT_TRUE (questions.empty());

    use (studioKind);
    actions->chooseImportFiles ("");
    // The index goes on from the three space choosers above, because the recorded list survives
    // use(). Studios also accept the .vesk pattern, while spaces accept that one alone.
    EXPECT_EQ (choosers[3].title, "Import STUDIOS into \"User\"");
    EXPECT_EQ (choosers[3].patterns, "*.studio;*.vesk");
}

TEST_F (ActionsFixture, ExportReportsWhereOrThatSomethingFailed)
{
    addPreset ("Mine", "Cellar");
    // The first argument is the label shown to the user and the second the pack to export. An
    // empty pack means the whole library, which is why built-in "Factory" turns up in the output
    // too.
    actions->chooseExportFolder ("all", "");
    ASSERT_EQ (choosers.size(), 1u);
    EXPECT_EQ (choosers[0].title, "Choose a folder to export \"all\" to");
    EXPECT_EQ (choosers[0].patterns, "");
    EXPECT_EQ (choosers[0].flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories);
    const auto out = dir.getChildFile ("out");
    choosers[0].answer ({ out });
    auto r = takeQuestion();
    EXPECT_EQ (r.title, "export");
    EXPECT_EQ (r.message, "exported to " + out.getFullPathName());
    EXPECT_TRUE (out.getChildFile ("Mine/Cellar.vesk").existsAsFile());
    EXPECT_TRUE (out.getChildFile ("Factory").isDirectory()) << "every pack";
    // Exporting leaves the library as it was, so there is nothing to reload.
    EXPECT_EQ (refreshPacksCount, 0);

    // Into the library itself: refused.
    actions->chooseExportFolder ("Mine", "Mine");
    // A folder under the library root would put exported copies among the packs themselves. The
    // refusal appears as the general failure text.
    choosers[1].answer ({ lib().root.getChildFile ("Elsewhere") });
    EXPECT_EQ (takeQuestion().message, "some presets couldn't be exported.");
}

TEST_F (ActionsFixture, PackMenuAvailabilityCoversAndPlurals)
{
    addPreset ("Mine", "Cellar");
    const std::pair<const char*, bool> cards[] = {
        { "", false },      { "Factory", false }, { "factory", false }, { "User", false }, { "USER", false },
        { "Sorvan", false }, { "sorvan", false }, { "Mine", true },
    };
    // An empty menu means that the card offers none. Built-in packs and "User" get none in any of
    // the spellings tried.
    for (const auto& [pack, offered] : cards)
        EXPECT_EQ (actions->buildPackMenu ("label", pack, false, 1).empty(), ! offered) << pack;
    // The same pack that has a menu above gets none when the third argument is true.
    EXPECT_TRUE (actions->buildPackMenu ("favorites", "Mine", true, 1).empty());

    auto menu = actions->buildPackMenu ("mine", "Mine", false, 1);
    EXPECT_EQ (texts (menu), stringList ({ juce::String ("[mine]"), "upload cover image" + actionDots, "(remove cover)", "---", "delete pack" + actionDots }));

    // A cover: chosen, stored, removable, removed.
    run (menu, "upload cover image" + actionDots);
    ASSERT_EQ (choosers.size(), 1u);
    EXPECT_EQ (choosers[0].title, "Choose a cover image for \"Mine\"");
    EXPECT_EQ (choosers[0].patterns, "*.png;*.jpg;*.jpeg");
    const auto png = dir.getChildFile ("cover.png");
    {
        juce::Image image (juce::Image::RGB, 40, 30, true);
        juce::FileOutputStream out (png);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
    choosers[0].answer ({ png });
    // The chosen PNG is stored as cover.jpg, so the stored name doesn't depend on the type of the
    // picture.
    EXPECT_TRUE (lib().root.getChildFile ("Mine/cover.jpg").existsAsFile());
    EXPECT_EQ (refreshPacksCount, 1);
    menu = actions->buildPackMenu ("mine", "Mine", false, 1);
    EXPECT_TRUE (find (menu, "remove cover")->enabled);

    // Not an image: reported unchanged, refreshed all the same.
    run (menu, "upload cover image" + actionDots);
    // Writes the text file in passing: replaceWithText returns true on success and the file is
    // handed over. If the write fails, an empty File goes in instead.
    choosers[1].answer ({ dir.getChildFile ("in.txt").replaceWithText ("x") ? dir.getChildFile ("in.txt") : juce::File() });
    auto r = takeQuestion();
    EXPECT_EQ (r.title, "cover");
    EXPECT_EQ (r.message, "That file isn't an image VESK can read (use a PNG or JPG).");
    EXPECT_EQ (refreshPacksCount, 2);

    run (menu, "remove cover");
    EXPECT_FALSE (lib().root.getChildFile ("Mine/cover.jpg").exists());
    EXPECT_EQ (refreshPacksCount, 3);

    // Just a count of 1 takes the singular; 0 takes the plural like 2. The count comes from the
    // caller, so the one preset really in the pack doesn't matter. Each question is closed with 0,
    // and the folder check after the loop shows that nothing was deleted.
    for (const auto& [count, word] : { std::pair { 0, "0 presets" }, std::pair { 1, "1 preset" }, std::pair { 2, "2 presets" } })
    {
        run (actions->buildPackMenu ("mine", "Mine", false, count), "delete pack" + actionDots);
        auto q = takeQuestion();
        EXPECT_EQ (q.title, "delete pack");
        EXPECT_EQ (q.message, "delete \"Mine\" and its " + juce::String (word) + "? they go to the trash.");
        EXPECT_EQ (q.buttons, juce::StringArray ({ "delete", "cancel" }));
        q.answer (0, {});
    }
    EXPECT_TRUE (lib().root.getChildFile ("Mine").isDirectory());
}

TEST_F (ActionsFixture, DeletedPackGoesToTheTrashOrIsDeletedOnlyWhenAskedAgain)
{
    const auto key = addPreset ("Mine", "Cellar");
    // The preset is made a favourite and put in a slot first, so the test can show that deleting
    // its pack also clears the references to it.
    lib().setFavourite (key, true);
    lib().setQuickSlot (2, key);

    actions->confirmDeletePack ("Mine", 1);
    takeQuestion().answer (1, {});
    EXPECT_FALSE (lib().root.getChildFile ("Mine").exists());
    // The freedesktop trash layout: the deleted folder itself goes under files, and a record with
    // the same name and the ending .trashinfo goes under info.
    const auto trash = dir.getChildFile ("data/Trash");
    EXPECT_TRUE (trash.getChildFile ("files/Mine/Cellar.vesk").existsAsFile());
    EXPECT_TRUE (trash.getChildFile ("info/Mine.trashinfo").existsAsFile());
    EXPECT_FALSE (lib().favourites.contains (key));
    EXPECT_FALSE (lib().isInQuickSlots (key));
    EXPECT_EQ (refreshPacksCount, 1);
    EXPECT_TRUE (questions.empty());

    // No trash to be had: asked once more; cancelled keeps everything.
    addPreset ("Mine", "Cellar");
    ASSERT_TRUE (dir.getChildFile ("blocked").replaceWithText ("a file where the trash would go"));
    // The data folder is now a plain file, so no Trash folder can be made beneath it and moving
    // the pack there has to fail.
    ScopedEnvVar noTrash ("XDG_DATA_HOME", dir.getChildFile ("blocked").getFullPathName());
    // Cancel comes first, because the second round needs the pack to be still there. Agreeing to
    // the first question just tries the trash; the folder goes once the second question is
    // answered with 1.
    for (int answer : { 2, 1 })
    {
        actions->confirmDeletePack ("Mine", 1);
        takeQuestion().answer (1, {});
        EXPECT_TRUE (lib().root.getChildFile ("Mine/Cellar.vesk").existsAsFile()) << "nothing gone before the answer";
        auto q = takeQuestion();
        EXPECT_EQ (q.title, "delete pack");
        EXPECT_EQ (q.message, "the trash can't take \"Mine\". delete it and its 1 preset for good? this can't be undone.");
        EXPECT_EQ (q.buttons, juce::StringArray ({ "delete for good", "cancel" }));
        q.answer (answer, {});
        EXPECT_EQ (lib().root.getChildFile ("Mine").exists(), answer != 1);
    }

    // A pack that can't be deleted is reported as the library says.
    actions->confirmDeletePack ("User", 0);
    takeQuestion().answer (1, {});
    EXPECT_EQ (takeQuestion().message, "That pack can't be deleted.");
}

TEST_F (ActionsFixture, DeletingAPresetClearsItsFavouriteSlotAndSelection)
{
    const auto key = addPreset ("Mine", "Cellar");
    // Taken now, because the entry is gone from the library after the delete and the path could no
    // longer be looked up.
    const auto file = lib().findEntry (key)->file;
    lib().setFavourite (key, true);
    lib().setQuickSlot (4, key);

    // The delete works on selectedKey, so the two cases that must stay silent are set up through
    // the selection: a built-in preset, then a key with no entry.
    actions->selectedKey = firstFactoryKey();
    actions->confirmDeleteSelected();
    actions->selectedKey = "Mine/Nobody";
    actions->confirmDeleteSelected();
    EXPECT_TRUE (questions.empty()) << "nothing asked for a built-in or missing preset";

    actions->selectedKey = key;
    actions->confirmDeleteSelected();
    auto q = takeQuestion();
    EXPECT_EQ (q.title, "delete vesk");
    EXPECT_EQ (q.message, "delete \"Cellar\"? this can't be undone.");
    EXPECT_EQ (q.buttons, juce::StringArray ({ "delete", "cancel" }));
    q.answer (1, {});
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (lib().favourites.contains (key));
    EXPECT_FALSE (lib().isInQuickSlots (key));
    EXPECT_EQ (actions->selectedKey, "");
    EXPECT_EQ (refreshPacksCount, 1);

    use (studioKind);
    actions->selectedKey = addPreset ("Mine", "Kick");
    actions->confirmDeleteSelected();
    EXPECT_EQ (takeQuestion().title, "delete studio");
}

// A delete the disk refuses (a read-only folder; here a folder in the file's place, which even
// a privileged user cannot unlink) changes nothing and says so.
TEST_F (ActionsFixture, AFailedDeleteChangesNothingAndSaysSo)
{
    const auto key = addPreset ("Mine", "Cellar");
    const auto file = lib().findEntry (key)->file;
    lib().setFavourite (key, true);
    lib().setQuickSlot (4, key);
    ASSERT_TRUE (file.deleteFile());
    // Creating "keep" also creates its parent, so a folder named like the preset file takes its
    // place. Since that folder is not empty, it can't be removed as a single file or as an empty
    // folder.
    ASSERT_TRUE (file.getChildFile ("keep").create().wasOk());

    actions->selectedKey = key;
    actions->confirmDeleteSelected();
    takeQuestion().answer (1, {});
    const auto report = takeQuestion();
    EXPECT_EQ (report.title, "delete vesk");
    EXPECT_EQ (report.message, "couldn't delete \"Cellar\". check that its folder can be written.");
    EXPECT_TRUE (lib().favourites.contains (key));
    EXPECT_EQ (lib().quick[4], key);
    // The saved files are read again as well, since a change in memory alone would hide a
    // favourite or slot that was already lost on disk.
    EXPECT_EQ (readQuickSlotsFile (lib().getQuickSlotsFile())[4], key);
    EXPECT_TRUE (readFavouritesFile (lib().getFavouritesFile()).contains (key));
    EXPECT_EQ (actions->selectedKey, key);
}

TEST_F (ActionsFixture, RowMenusPerEntryType)
{
    const auto mine = addPreset ("Mine", "Cellar", "Damp Stone");
    addPreset ("Other", "Hall");
    // Looked up after both presets are saved, so the pointer is not held across a change to the
    // library.
    const auto* e = lib().findEntry (mine);
    const auto dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
    const auto facts = (e->meta.type + dot + e->facts.decayTag + dot + e->facts.toneTag).toLowerCase();
    // Guards the comparison below: with an empty tag the expected line would no longer show that
    // the decay is part of the menu.
    ASSERT_TRUE (e->facts.decayTag.isNotEmpty());

    // A user learned space.
    auto menu = actions->buildRowMenu (mine);
    // The disabled lines under the header are the facts, the notes and the pack, all in lower
    // case. The order is part of what is checked.
    EXPECT_EQ (texts (menu), stringList ({ juce::String ("[cellar]"), "(" + facts + ")", "(damp stone)",
                                                  "(mine)", "---", "load", "favourite", "add to quick select",
                                                  "quick select slot >", "move to pack >", "copy to pack >", "edit" + actionDots,
                                                  "delete" + actionDots, "show in folder" }));
    // Targets: neither built-in packs nor its own, in lower case.
    EXPECT_EQ (texts (find (menu, "move to pack")->children), juce::StringArray ({ "user", "other" }));
    EXPECT_EQ (texts (find (menu, "copy to pack")->children), juce::StringArray ({ "user", "other" }));

    // A built-in learned space: copy only.
    const auto factory = firstFactoryKey();
    menu = actions->buildRowMenu (factory);
    auto t = texts (menu);
    EXPECT_TRUE (t.contains ("(factory  (built in))"));
    EXPECT_TRUE (t.contains ("copy to pack >"));
    for (auto* absent : { "move to pack >", "show in folder" })
        EXPECT_FALSE (t.contains (absent)) << absent;
    EXPECT_FALSE (t.contains ("edit" + actionDots));
    EXPECT_FALSE (t.contains ("delete" + actionDots));
    // The preset's own pack is a built-in one, so "mine" is a target here, whereas the menu of the
    // preset in "Mine" above leaves it out.
    EXPECT_EQ (texts (find (menu, "copy to pack")->children), juce::StringArray ({ "user", "mine", "other" }));

    // A whole sound: no quick select; the made-for tags stand in for a missing type.
    use (studioKind);
    auto tree = parsePresetTree (lib().entries.front().factoryXml, studioKind);
    auto meta = readMetaFromTree (tree);
    meta.name = "Kick";
    // With the type blank, the line under the header has to come from madeFor: "Drums" and "Bass"
    // become "(drums, bass)".
    meta.type = {};
    meta.madeFor = { "Drums", "Bass" };
    writeMetaToTree (tree, meta);
    juce::String key, error;
    ASSERT_TRUE (lib().saveNew (tree, "User", false, key, error)) << error;
    t = texts (actions->buildRowMenu (key));
    EXPECT_EQ (t[1], "(drums, bass)");
    EXPECT_FALSE (t.contains ("add to quick select"));
    EXPECT_FALSE (t.contains ("quick select slot >"));
    EXPECT_TRUE (t.contains ("edit" + actionDots));
    EXPECT_TRUE (actions->buildRowMenu ("User/Nobody").empty());
}

TEST_F (ActionsFixture, RowMenuActions)
{
    const auto mine = addPreset ("Mine", "Cellar");
    const auto other = addPreset ("Mine", "Vault");
    juce::String editedKey, editedPack;
    PresetMeta editedMeta;
    actions->onEdit = [&] (const juce::String& k, const PresetMeta& m, const juce::String& p)
    {
        editedKey = k;
        editedMeta = m;
        editedPack = p;
    };

    run (actions->buildRowMenu (mine), "load");
    // The load callback gets the full key, and the table is repainted once.
    EXPECT_EQ (loaded, juce::StringArray (mine));
    EXPECT_EQ (tableRepaints, 1);

    run (actions->buildRowMenu (mine), "favourite");
    EXPECT_TRUE (lib().findEntry (mine)->isFavourite);
    run (actions->buildRowMenu (mine), "unfavourite");
    EXPECT_FALSE (lib().findEntry (mine)->isFavourite);
    EXPECT_EQ (refreshCount, 2);

    // Quick select: the first free slot, a chosen slot, then only "remove".
    lib().setQuickSlot (0, other);
    run (actions->buildRowMenu (mine), "add to quick select");
    EXPECT_EQ (lib().quick[1], mine);
    auto t = texts (actions->buildRowMenu (mine));
    EXPECT_TRUE (t.contains ("remove from quick select"));
    EXPECT_FALSE (t.contains ("add to quick select"));
    EXPECT_FALSE (t.contains ("quick select slot >"));
    run (actions->buildRowMenu (mine), "remove from quick select");
    EXPECT_FALSE (lib().isInQuickSlots (mine));
    // The children are copied into slots within this statement, before the temporary menu is
    // destroyed.
    auto slots = find (actions->buildRowMenu (mine), "quick select slot")->children;
    EXPECT_EQ (texts (slots)[0], "slot 1  (replaces vault)");
    // Slot numbers in the menu start at 1 and the array at 0, so "slot 3" fills quick[2].
    run (slots, "slot 3");
    EXPECT_EQ (lib().quick[2], mine);
    // One repaint each for the add, the remove and the choice of slot 3. The direct setQuickSlot
    // call goes to the library and adds none.
    EXPECT_EQ (quickRepaints, 3);

    // All six slots held by others: "add" is off, every slot names what it replaces.
    lib().replaceQuickKey (mine, {});
    juce::StringArray holders;
    for (int i = 0; i < numQuickSlots; ++i)
        holders.add (addPreset ("Full", "Slot " + juce::String (i)));
    for (int i = 0; i < numQuickSlots; ++i)
        lib().setQuickSlot (i, holders[i]);
    const auto full = actions->buildRowMenu (mine);
    EXPECT_FALSE (find (full, "add to quick select")->enabled);
    // Index 5 is shown as slot 6 and holds the preset named "Slot 5", hence "slot 6  (replaces
    // slot 5)".
    EXPECT_EQ (texts (find (full, "quick select slot")->children)[5], "slot 6  (replaces slot 5)");

    run (actions->buildRowMenu (mine), "edit" + actionDots);
    EXPECT_EQ (editedKey, mine);
    EXPECT_EQ (editedMeta.name, "Cellar");
    EXPECT_EQ (editedPack, "Mine");

    run (actions->buildRowMenu (mine), "delete" + actionDots);
    // The menu item selects its row first, because the delete question is asked about the selected
    // preset.
    EXPECT_EQ (actions->selectedKey, mine);
    EXPECT_EQ (takeQuestion().message, "delete \"Cellar\"? this can't be undone.");
}

TEST_F (ActionsFixture, MoveAndCopy)
{
    const auto key = addPreset ("Mine", "Cellar");
    // The same name in another pack, there to block the first move below.
    addPreset ("Other", "Cellar");
    addPreset ("Spare", "Vault");

    // Copy of a built-in preset into a user pack; a second copy is refused in lower case.
    const auto factory = firstFactoryKey();
    const auto name = lib().findEntry (factory)->meta.name;
    // The menu shows "spare", yet the preset ends up in "Spare": the action keeps the real pack
    // name apart from the text shown.
    run (find (actions->buildRowMenu (factory), "copy to pack")->children, "spare");
    EXPECT_NE (lib().findEntry ("Spare/" + sanitisePresetName (name)), nullptr);
    EXPECT_EQ (refreshPacksCount, 1);
    run (find (actions->buildRowMenu (factory), "copy to pack")->children, "spare");
    auto r = takeQuestion();
    EXPECT_EQ (r.title, "couldn't copy it");
    EXPECT_EQ (r.message, ("A VESK called \"" + name + "\" already exists in Spare.").toLowerCase());

    // A move onto a taken name is refused; elsewhere it moves and follows the selection.
    actions->selectedKey = key;
    run (find (actions->buildRowMenu (key), "move to pack")->children, "other");
    r = takeQuestion();
    EXPECT_EQ (r.title, "couldn't move it");
    EXPECT_EQ (r.message, "a vesk called \"cellar\" already exists in other.");
    EXPECT_EQ (actions->selectedKey, key);
    run (find (actions->buildRowMenu (key), "move to pack")->children, "spare");
    // The pack is part of the key, so a move changes the key and the selection has to change with
    // it. After the refused move above it stayed as it was.
    EXPECT_EQ (actions->selectedKey, "Spare/Cellar");
    EXPECT_FALSE (lib().root.getChildFile ("Mine/Cellar.vesk").exists());
    EXPECT_TRUE (lib().root.getChildFile ("Spare/Cellar.vesk").existsAsFile());

    // Built-in packs are refused as targets in any letter case.
    for (auto* target : { "Sorvan", "sorvan", "FACTORY" })
    {
        SCOPED_TRACE (target);
        // Called directly, since the menus don't list built-in packs as targets and could not
        // reach this refusal.
        actions->moveToPack ("Spare/Cellar", target);
        EXPECT_EQ (takeQuestion().title, "couldn't move it");
        actions->copyToPack ("Spare/Cellar", target);
        EXPECT_EQ (takeQuestion().title, "couldn't copy it");
        EXPECT_FALSE (lib().root.getChildFile (target).exists());
    }
}

TEST_F (ActionsFixture, FoldersOpenThroughAnArgumentListNeverAShell)
{
    // A stub xdg-open first on PATH writes down what it was asked to open.
    const auto bin = dir.getChildFile ("bin");
    bin.createDirectory();
    const auto log = dir.getChildFile ("opened.txt");
    const auto stub = bin.getChildFile ("xdg-open");
    // Each call adds a line with the number of arguments and the first of them, such as
    // "1:/some/folder". A path split at its spaces or quotes would give another number or a
    // shorter path. The line ending is fixed to a plain newline so that the #! line can be run.
    ASSERT_TRUE (stub.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" + log.getFullPathName() + "'\n", false, false, "\n"));
    ASSERT_TRUE (stub.setExecutePermission (true));
    // The stub folder goes in front and the old PATH stays behind it, so other programs can still
    // be found.
    ScopedEnvVar path ("PATH", bin.getFullPathName() + ":" + juce::String (std::getenv ("PATH")));
    // Replaces the recorder from use() with the real service, so a process is started this time.
    actions->desktop = DesktopService();

    // A file a shell would make: named afresh, so nothing left in the working folder counts.
    const auto marker = "vesk-shell-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    // The name contains a shell command. If the path were read by a shell, touch would run and
    // leave the marker file; passed as an argument it is just a strange folder name.
    const auto strangeName = "p$(touch " + marker + ")q";
    const auto strangeA = addPreset (strangeName, "Cellar");
    ASSERT_TRUE (strangeA.isNotEmpty());
    // A name the library would not make, but a user's file manager would.
    ASSERT_TRUE (lib().root.getChildFile ("r\"s").createDirectory());

    juce::StringArray expected;
    // The opener runs as a separate process, so this keeps the event loop going until the log has
    // enough lines or time runs out. The expected lines add up from call to call, so comparing the
    // whole log also catches an extra or reordered launch.
    auto expectOpened = [&] (const juce::File& folder)
    {
        expected.add ("1:" + folder.getFullPathName());
        ASSERT_TRUE (uievents::pumpUntil ([&] { return juce::StringArray::fromLines (log.loadFileAsString().trim()).size() >= expected.size(); }, 10000));
        EXPECT_EQ (juce::StringArray::fromLines (log.loadFileAsString().trim()), expected);
    };

    run (actions->buildRowMenu (strangeA), "show in folder");
    expectOpened (lib().root.getChildFile (strangeName));
    actions->openPackFolder ("r\"s");
    expectOpened (lib().root.getChildFile ("r\"s"));
    actions->openLibraryFolder();
    expectOpened (lib().root);
    // An empty pack name opens the library root, the same folder as the call before.
    actions->openPackFolder ("");
    expectOpened (lib().root);

    // Nothing ran: no marker anywhere a shell would have made it.
    for (const auto& folder : { juce::File::getCurrentWorkingDirectory(), lib().root, lib().root.getChildFile (strangeName), dir })
        EXPECT_FALSE (folder.getChildFile (marker).exists()) << folder.getFullPathName();

    // A missing folder is not opened.
    launched.clear();
    // Puts the recording service back in place of the real one, so a launch would show up in the
    // list.
    use (spaceKind);
    actions->openPackFolder ("Nowhere");
    EXPECT_TRUE (launched.empty());
}

// Needs no library or fixture: the menu is plain data, built by hand with one entry of each kind
// that is checked.
TEST (BrowserActionsMenu, DataBecomesAFrameworkMenu)
{
    int chosen = 0;
    ActionMenu menu;
    ActionMenuItem header;
    header.kind = ActionMenuItem::Kind::header;
    header.text = "pack";
    menu.push_back (header);
    ActionMenuItem item;
    item.text = "go";
    item.action = [&] { ++chosen; };
    menu.push_back (item);
    ActionMenuItem off;
    off.text = "off";
    off.enabled = false;
    menu.push_back (off);
    ActionMenuItem sub;
    sub.kind = ActionMenuItem::Kind::subMenu;
    sub.text = "more";
    // A copy of "go" with the same action, so running the submenu's items as well would raise
    // chosen to 2.
    sub.children.push_back (item);
    menu.push_back (sub);

    const auto popup = toPopupMenu (menu);
    // By default the iterator stays on the top level and doesn't enter submenus, which is why "go"
    // is seen once and chosen ends at 1.
    juce::PopupMenu::MenuItemIterator it (popup);
    juce::StringArray seen;
    while (it.next())
    {
        auto& i = it.getItem();
        // Marks the state in the text: # for a header, - for a disabled item and > for an entry
        // that has a submenu.
        seen.add (i.text + (i.isSectionHeader ? "#" : "") + (i.isEnabled ? "" : "-") + (i.subMenu != nullptr ? ">" : ""));
        if (i.action)
            i.action();
    }
    EXPECT_EQ (seen, juce::StringArray ({ "pack#", "go", "off-", "more>" }));
    EXPECT_EQ (chosen, 1);
}
