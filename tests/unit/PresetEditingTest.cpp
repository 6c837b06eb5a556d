/*
 * Runs a preset library against real folders under a temporary home and checks the returned key,
 * the exact message and the bytes left on disk. The fixture redirects the environment first, then
 * builds the library on a root inside it, so saves, packs, covers, imports and the trash stay
 * under one folder that goes away afterwards. Refusals are tested by a snapshot taken before and
 * compared after the call, with output arguments preset to show that they stay as they were. Full
 * disks, blocked trash folders and competing writers are produced for real instead of being
 * mocked. The last two tests check that programs are started from an argument list without a shell
 * reading it.
 */
#include "presets/DesktopService.h"
#include "presets/PresetLibrary.h"

#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vesk::presets;

namespace
{
/** A fresh HOME and XDG data folder for one test; the user's own files are never touched. */
struct ScopedUser
{
    // The old values must be saved before the first setenv, and the folders must be known before
    // the variables that point at them are set.
    ScopedUser()
    {
        // Shared by all instances in the process, so with the process id it gives names such as
        // vesk-editing-4711-1 and then vesk-editing-4711-2, and neither tests nor parallel test
        // processes meet in one folder.
        static int counter = 0;
        // Stored as an optional to tell an unset variable from an empty one. The text is copied
        // because the pointer from getenv need not survive the setenv calls below.
        for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME" })
            saved.emplace_back (name, std::getenv (name) != nullptr ? std::optional<std::string> (std::getenv (name)) : std::nullopt);
        base = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("vesk-editing-" + juce::String ((int) ::getpid()) + "-" + juce::String (++counter));
        // A process that crashed may have left a folder behind, and its process id can come round
        // again.
        base.deleteRecursively();
        // Only home is created. The data folder stays absent until something writes to it, which
        // lets a test prove that nothing reached the trash.
        home = base.getChildFile ("home");
        data = base.getChildFile ("data");
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", base.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_DOCUMENTS_DIR");
    }
    // Puts the saved variables back before the folder goes, so the environment does not point into
    // a deleted place.
    ~ScopedUser()
    {
        // A variable without a saved value is unset again and not set to an empty text. Both arms
        // are cast to void so that the conditional has one type.
        for (const auto& [name, value] : saved)
            value ? (void) ::setenv (name, value->c_str(), 1) : (void) ::unsetenv (name);
        base.deleteRecursively();
    }
    // The names point at string literals, so keeping bare pointers is enough; the values are owned
    // copies.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    juce::File base, home, data;
};

// Parses the fixture anew on each call. A ValueTree is a shared handle and a child can have only
// one parent, so one tree handed to several presets would tie them together.
juce::ValueTree analysis()
{
    return juce::ValueTree::fromXml (juce::File (VESK_TEST_FIXTURES).getChildFile ("InitVeskAnalysis.xml").loadFileAsString());
}

// The creation time is fixed by default, so two trees built from the same name give the same file
// text and can be compared byte for byte.
PresetMeta named (const juce::String& name, juce::int64 created = 1700000000000)
{
    PresetMeta meta;
    meta.name = name;
    meta.author = "Tester";
    meta.created = created;
    return meta;
}

juce::ValueTree spaceTree (const juce::String& name, juce::int64 created = 1700000000000)
{
    return makeSpaceTree (named (name, created), analysis());
}

// The space inside carries another name than the sound itself, so an import can show which of the
// two it took. Without a space an invalid tree is passed on.
juce::ValueTree studioTree (const juce::String& name, bool withSpace = true)
{
    auto meta = named (name);
    meta.veskName = "Inner Space";
    return makeStudioTree (meta, { { "mix", 0.25f } }, withSpace ? analysis() : juce::ValueTree());
}

// Raw bytes for the JPEG covers, which are not text. A file that can't be read gives an empty
// block.
juce::MemoryBlock dataOf (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return data;
}

// For preset files, which are text: as a String a mismatch is readable in the test output.
juce::String bytesOf (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize());
}

/** Every file under a folder with its bytes, to show that nothing changed. */
std::map<juce::String, juce::String> snapshot (const juce::File& folder)
{
    // Keyed by the path relative to the folder, so the order in which the disk lists files has no
    // influence. Folders get an entry of their own, so one that is created or removed empty also
    // counts as a change.
    std::map<juce::String, juce::String> files;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        files[f.getRelativePathFrom (folder)] = f.isDirectory() ? "<dir>" : bytesOf (f);
    return files;
}

// Looks at one level only. The sort respects case and goes by character code, and the expected
// lists depend on it: "HALL.vesk" comes before "Hall.vesk", and "name(2).vesk" before "name.vesk"
// because ( sorts before the full stop.
juce::StringArray fileNames (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

/** While it lives, no file of this process may grow past the limit: writes fail the way they
    do on a full disk (the signal the kernel sends for it is ignored meanwhile). */
struct FileSizeLimit
{
    // The signal has to be ignored before the limit is lowered, since its default action ends the
    // process. Once it is ignored, a write past the limit returns an error to the caller.
    explicit FileSizeLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        ::getrlimit (RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
        // limit again without special rights.
        limited.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }
    // The reverse order of the constructor: the limit is lifted while the signal is still ignored,
    // so no write can be hit in between.
    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};

/** A user with a learned-space library holding one built-in space. */
struct Editing : ::testing::Test
{
    // The order of the members matters. The environment must be redirected before root and library
    // are built from it, and on the way out the library is destroyed before its folder is deleted.
    ScopedUser user;
    juce::File root = user.home.getChildFile ("Documents/Sorvan/VESKS");
    // The built-in space is handed over as file text and appears under the key "Factory/Big Hall",
    // without a file of its own below root.
    PresetLibrary library { root, { toPresetFileText (spaceTree ("Big Hall")) }, spaceKind };
    juce::String key, error;

    // Saves where success is expected and returns the new key. A failure is recorded with the
    // library's message but does not stop the test. The error is cleared first so that the message
    // shown belongs to this call.
    juce::String save (const juce::ValueTree& tree, const juce::String& pack, bool overwrite = false)
    {
        juce::String newKey;
        error = {};
        EXPECT_TRUE (library.saveNew (tree, pack, overwrite, newKey, error)) << error;
        return newKey;
    }
};
} // namespace

//==============================================================================
TEST_F (Editing, SaveNewRefusesWithTheLibrarysMessages)
{
    // A second library of the other kind, because the word in the message (VESK or STUDIO) follows
    // the kind.
    PresetLibrary studios (user.home.getChildFile ("Documents/Sorvan/STUDIOS"), {}, studioKind);
    save (spaceTree ("Room"), "User");
    library.createPack ("Mine", error);

    // Blank names count as no name. The pack is refused when it is the built-in one or when its
    // text would lead to another folder, and the last row collides with the "Room" saved above.
    const struct
    {
        PresetLibrary* lib;
        juce::ValueTree tree;
        const char* pack;
        const char* message;
    } cases[] = {
        { &library, spaceTree ("   "), "User", "Give the VESK a name." },
        { &studios, studioTree ("   "), "User", "Give the STUDIO a name." },
        { &library, spaceTree ("X"), "Factory", "Choose a pack you can save into." },
        { &library, spaceTree ("X"), "..", "Choose a pack you can save into." },
        { &library, spaceTree ("X"), "a/b", "Choose a pack you can save into." },
        { &library, spaceTree ("Room"), "User", "A VESK called \"Room\" already exists in User." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        // Starts with a marker text, so the check below fails if a refused save writes to the key.
        juce::String newKey = "unchanged", message;
        const auto before = snapshot (root);
        EXPECT_FALSE (c.lib->saveNew (c.tree, c.pack, false, newKey, message));
        EXPECT_EQ (message, c.message);
        EXPECT_EQ (newKey, "unchanged");
        EXPECT_EQ (snapshot (root), before);
    }

    // A name of full stops saves as Untitled; a conflict quotes the name as typed.
    EXPECT_EQ (save (spaceTree ("..."), "Mine"), "Mine/Untitled");
    EXPECT_TRUE (root.getChildFile ("Mine/Untitled.vesk").existsAsFile());
    // The second save of "..." maps to the same Untitled file and has the same stored name, so it
    // is a conflict and gets no number.
    juce::String newKey;
    EXPECT_FALSE (library.saveNew (spaceTree ("..."), "Mine", false, newKey, error));
    EXPECT_EQ (error, "A VESK called \"...\" already exists in Mine.");
}

// File names drop characters that the preset's own name keeps, so different names can end at one
// file name. The name stored inside the file decides whether it is the same preset. If it differs,
// the new one is numbered: "Hall?" becomes Hall(2).vesk beside Hall.vesk.
TEST_F (Editing, NamesSharingAFileNameNeverReplaceAnotherPreset)
{
    const auto longName = juce::String::repeatedString ("x", 80);
    // Each row has two names with one file name: "a/b" and "a\b" both lose their slash and give
    // "ab", so the second is stored as "ab(2)".
    const struct
    {
        const char* stored;
        juce::String typed;
        const char* newStem;
    } cases[] = {
        { "Hall", "Hall?", "Hall(2)" },
        { "Hall", "Hall:", "Hall(2)" },
        { "Hall", " Hall", "Hall(2)" },
        { "a/b", "a\\b", "ab(2)" },
        { "Room", "Room.", "Room(2)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        // Three rows start by saving "Hall". Without an emptied pack and a rescan the second of
        // them would be refused as already existing.
        root.getChildFile ("User").deleteRecursively();
        library.rescan();
        const auto first = save (spaceTree (c.stored), "User");
        const auto storedBytes = bytesOf (library.findEntry (first)->file);

        // Permission to overwrite covers only a preset of the very same name. With overwrite set,
        // "Hall?" must still go to Hall(2) and leave the bytes of "Hall" alone.
        for (const bool overwrite : { false, true })
        {
            juce::String newKey, message;
            ASSERT_TRUE (library.saveNew (spaceTree (c.typed), "User", overwrite, newKey, message)) << message;
            EXPECT_EQ (newKey, juce::String ("User/") + c.newStem);
            EXPECT_EQ (bytesOf (library.findEntry (first)->file), storedBytes) << "the other preset keeps its file";
            ASSERT_NE (library.findEntry (newKey), nullptr);
            // The name is kept exactly as typed, with the characters and blanks that the file name
            // lost.
            EXPECT_EQ (library.findEntry (newKey)->meta.name, c.typed);
            // The second round finds its own earlier file: offered for replacement, or replaced.
            if (! overwrite)
            {
                EXPECT_FALSE (library.saveNew (spaceTree (c.typed), "User", false, newKey, message));
                EXPECT_EQ (message, "A VESK called \"" + c.typed + "\" already exists in User.");
                // Removes the numbered file, so the overwriting round also starts with just the
                // first preset in the pack.
                library.deleteEntry (juce::String ("User/") + c.newStem);
            }
        }
    }

    // Names alike in their first 80 characters.
    library.createPack ("Mine", error);
    // The file name keeps 80 characters of the name, so the final "a" and "b" are cut off and both
    // would use the same 80. The number is added after the cut: the second file name has 80 + 3 =
    // 83 characters.
    save (spaceTree (longName + "a"), "Mine");
    juce::String newKey, message;
    ASSERT_TRUE (library.saveNew (spaceTree (longName + "b"), "Mine", false, newKey, message)) << message;
    EXPECT_EQ (newKey, "Mine/" + longName + "(2)");
    EXPECT_EQ (library.findEntry ("Mine/" + longName)->meta.name, longName + "a");
}

TEST_F (Editing, TwoWritersSavingOneNewNameNeverBothSucceed)
{
    // Two instances (their own libraries on one folder) race to save the same new names.
    constexpr int numNames = 30;
    // Has its own index of the same folder and is not told of the first library's saves, so only
    // the files on disk can settle who was first.
    PresetLibrary other (root, {}, spaceKind);
    // Both threads count in the same slots, hence the atomics.
    std::atomic<int> saved[numNames] {};
    std::atomic<int> refused[numNames] {};
    // Uses saveNew directly because a refusal is a normal result here, while the fixture's save
    // would report it as a failure.
    auto run = [&] (PresetLibrary& lib, const juce::String& author)
    {
        for (int i = 0; i < numNames; ++i)
        {
            auto tree = spaceTree ("Race " + juce::String (i));
            tree.setProperty ("author", author, nullptr);
            juce::String newKey, message;
            if (lib.saveNew (tree, "User", false, newKey, message))
                ++saved[i];
            else if (message.contains ("already exists"))
                ++refused[i];
        }
    };
    std::thread a ([&] { run (library, "A"); });
    std::thread b ([&] { run (other, "B"); });
    a.join();
    b.join();
    for (int i = 0; i < numNames; ++i)
    {
        // If both writers had won, the counts would be 2 and 0. A failure of another sort is not
        // counted at all and shows up as a missing refusal.
        SCOPED_TRACE (i);
        EXPECT_EQ (saved[i].load(), 1);
        EXPECT_EQ (refused[i].load(), 1);
    }
}

// Favourites and quick slots hold keys, so they survive a save as long as the key comes out the
// same.
TEST_F (Editing, OverwritingKeepsKeyFavouriteAndQuickSlot)
{
    const auto first = save (spaceTree ("Room"), "User");
    library.setFavourite (first, true);
    library.setQuickSlot (3, first);

    auto changed = spaceTree ("Room");
    changed.setProperty ("notes", "second take", nullptr);
    EXPECT_EQ (save (changed, "User", true), first);
    ASSERT_NE (library.findEntry (first), nullptr);
    EXPECT_EQ (library.findEntry (first)->meta.notes, "second take");
    EXPECT_TRUE (library.findEntry (first)->isFavourite);
    EXPECT_EQ (library.quick[3], first);
}

TEST_F (Editing, UpdateEntryRefusals)
{
    save (spaceTree ("Room"), "User");
    save (spaceTree ("Hall"), "User");
    // Two steps are needed: the file must be readable when the library scans it, so that it gets
    // an entry, and unreadable when the update opens it. There is no rescan after the second
    // write, so the entry is still listed.
    root.getChildFile ("User/Broken.vesk").replaceWithText ("<VESK name=\"Broken\"><VESK_ANALYSIS/></VESK>");
    library.rescan();
    ASSERT_NE (library.findEntry ("User/Broken"), nullptr);
    root.getChildFile ("User/Broken.vesk").replaceWithText ("not a preset any more");

    // An unknown key gets the same answer as a built-in one. A blank name and a pack that can't be
    // written to also share a message, and the last row would rename "Room" onto the existing
    // "Hall".
    const struct
    {
        const char* key;
        const char* name;
        const char* pack;
        const char* message;
    } cases[] = {
        { "Factory/Big Hall", "Other", "User", "Factory ones can't be changed. Save a copy instead." },
        { "User/Nobody", "Other", "User", "Factory ones can't be changed. Save a copy instead." },
        { "User/Room", "  ", "User", "Give it a name and a pack." },
        { "User/Room", "Other", "Factory", "Give it a name and a pack." },
        { "User/Room", "Other", "../User", "Give it a name and a pack." },
        { "User/Broken", "Other", "User", "Couldn't read the file." },
        { "User/Room", "Hall", "User", "A VESK called \"Hall\" already exists in User." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        // Taken anew for each row, so a change is reported under the row that caused it.
        const auto before = snapshot (root);
        juce::String newKey = "unchanged", message;
        EXPECT_FALSE (library.updateEntry (c.key, named (c.name), c.pack, newKey, message));
        EXPECT_EQ (message, c.message);
        EXPECT_EQ (newKey, "unchanged");
        EXPECT_EQ (snapshot (root), before);
    }
}

// A move changes the key, here from "User/Room" to "Live/Room B", so everything that refers to the
// old key has to be rewritten, both in memory and in the files.
TEST_F (Editing, MovingAPresetTakesFavouriteAndQuickSlotsAndKeepsItsCreationTime)
{
    const auto old = save (spaceTree ("Room", 1600000000000), "User");
    library.setFavourite (old, true);
    library.setQuickSlot (1, old);
    library.createPack ("Live", error);

    // The new details carry a creation time of 0. The time in the old file must win, or editing a
    // preset would reset its age.
    auto meta = named ("Room B", 0);
    meta.notes = "moved";
    juce::String newKey;
    ASSERT_TRUE (library.updateEntry (old, meta, "Live", newKey, error)) << error;

    EXPECT_EQ (newKey, "Live/Room B");
    EXPECT_FALSE (root.getChildFile ("User/Room.vesk").exists());
    // Read from the file and not from the library's index, to prove that the merged preset reached
    // the disk.
    const auto tree = loadTreeFromFile (root.getChildFile ("Live/Room B.vesk"), spaceKind);
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (readMetaFromTree (tree).created, 1600000000000);
    EXPECT_EQ (readMetaFromTree (tree).notes, "moved");
    EXPECT_TRUE (tree.getChildWithName ("VESK_ANALYSIS").isValid()) << "the learned space stays";
    EXPECT_EQ (library.favourites, juce::StringArray ({ "Live/Room B" }));
    EXPECT_EQ (readFavouritesFile (library.getFavouritesFile()), juce::StringArray ({ "Live/Room B" }));
    EXPECT_EQ (library.quick[1], "Live/Room B");
    ASSERT_NE (library.findEntry ("Live/Room B"), nullptr);
    EXPECT_TRUE (library.findEntry ("Live/Room B")->isFavourite);
    EXPECT_EQ (library.findEntry (old), nullptr);
}

// Needs a file system that tells upper from lower case, since hall.vesk and Hall.vesk lie side by
// side.
TEST_F (Editing, NamesDifferingOnlyInCaseAreDifferentPresets)
{
    save (spaceTree ("hall"), "User");
    save (spaceTree ("Hall", 1500000000000), "User");
    // The bytes are kept because a wrong replacement would leave a file of the same name, which a
    // check for existence would miss.
    const auto otherHall = bytesOf (root.getChildFile ("User/Hall.vesk"));

    // Renaming "hall" to "Hall" must not replace the other preset.
    juce::String newKey;
    EXPECT_FALSE (library.updateEntry ("User/hall", named ("Hall"), "User", newKey, error));
    EXPECT_EQ (error, "A VESK called \"Hall\" already exists in User.");
    EXPECT_EQ (bytesOf (root.getChildFile ("User/Hall.vesk")), otherHall);
    EXPECT_TRUE (root.getChildFile ("User/hall.vesk").existsAsFile());

    // Without a conflict a change of case is a rename, and the favourite follows it.
    library.setFavourite ("User/hall", true);
    ASSERT_TRUE (library.updateEntry ("User/hall", named ("HALL"), "User", newKey, error)) << error;
    EXPECT_EQ (newKey, "User/HALL");
    EXPECT_EQ (fileNames (root.getChildFile ("User")), juce::StringArray ({ "HALL.vesk", "Hall.vesk" }));
    EXPECT_EQ (library.favourites, juce::StringArray ({ "User/HALL" }));
}

TEST_F (Editing, DeleteEntryDropsFavouriteAndQuickSlots)
{
    const auto room = save (spaceTree ("Room"), "User");
    library.setFavourite (room, true);
    library.setQuickSlot (0, room);
    // Slot 5 holds a built-in preset whose deletion is refused, so it has to stay.
    library.setQuickSlot (5, "Factory/Big Hall");

    EXPECT_FALSE (library.deleteEntry ("Factory/Big Hall"));
    EXPECT_TRUE (library.deleteEntry (room));
    EXPECT_FALSE (root.getChildFile ("User/Room.vesk").exists());
    EXPECT_TRUE (library.favourites.isEmpty());
    // The slot of the deleted preset is emptied and not taken out of the list. Otherwise
    // "Factory/Big Hall" would slip from index 5 to index 4.
    EXPECT_EQ (readQuickSlotsFile (library.getQuickSlotsFile()), juce::StringArray ({ "", "", "", "", "", "Factory/Big Hall" }));
    EXPECT_EQ (library.findEntry (room), nullptr);
}

//==============================================================================
TEST_F (Editing, PackNamesThatCouldLeaveTheLibraryNeverReachTheDisk)
{
    // A file beside the library and one in its parent: no name may reach them.
    const auto parent = root.getParentDirectory();
    parent.getChildFile ("keep.txt").replaceWithText ("keep");
    // Built from a path string because getChildFile takes a leading ~ as an absolute path and
    // would give the home folder. With this folder in place, "~" is also refused although a folder
    // of that name exists.
    juce::File (root.getFullPathName() + "/~").createDirectory();
    // Covers the whole temporary user and not just the library, so a name that escapes from root
    // is noticed too.
    const auto before = snapshot (user.base);

    for (const char* name : { "..", ".", "../VESKS", "a/b", "/tmp", "~", "~root", ".hidden", "", "Factory", "User", "sorvan" })
    {
        SCOPED_TRACE (name);
        juce::String message;
        EXPECT_FALSE (library.deletePack (name, message));
        EXPECT_EQ (message, "That pack can't be deleted.");
        if (juce::String (name) == "User")
            continue; // a user pack that may have a cover
        message = {};
        // The source is a folder and no image. That the message speaks of the pack shows that the
        // name is checked before the picture is looked at.
        EXPECT_FALSE (library.setPackCover (name, root.getChildFile ("User"), message));
        EXPECT_EQ (message, "That pack can't have a cover.");
        // Returns no result to check; the snapshot at the end shows that it deleted nothing.
        library.removePackCover (name);
        EXPECT_EQ (library.findPackCover (name), juce::File());
    }
    // "factory" in lower case is refused as well, so changing the case does not get round the
    // reserved name.
    for (const char* name : { "..", "a/b", "~", ".x", "factory", "" })
    {
        SCOPED_TRACE (name);
        juce::String message;
        EXPECT_FALSE (library.createPack (name, message));
        EXPECT_EQ (message, "That pack name can't be used.");
    }
    EXPECT_EQ (snapshot (user.base), before);
    EXPECT_FALSE (user.data.exists()) << "nothing went to the trash";
}

TEST_F (Editing, DeletingAPackMovesItToTheTrashWithItsInfoEntry)
{
    ASSERT_TRUE (library.createPack ("  Live Set  ", error)) << error;
    ASSERT_TRUE (root.getChildFile ("Live Set").isDirectory()) << "the name is trimmed";
    const auto live = save (spaceTree ("Room"), "Live Set");
    library.setFavourite (live, true);
    // This key begins with the same letters as the pack "Live Set" but belongs to another one.
    // Comparing without the slash after the pack name would drop it along with the deleted pack.
    library.setFavourite ("Live Setting/x", true);
    library.setQuickSlot (2, live);
    library.setQuickSlot (4, "Live Setting/x");

    ASSERT_TRUE (library.deletePack ("Live Set", error)) << error;
    EXPECT_FALSE (root.getChildFile ("Live Set").exists());
    const auto trash = user.data.getChildFile ("Trash");
    EXPECT_TRUE (trash.getChildFile ("files/Live Set/Room.vesk").existsAsFile());
    const auto info = trash.getChildFile ("info/Live Set.trashinfo").loadFileAsString();
    // The path in the info entry is percent-encoded: the blank becomes %20 while the slashes stay.
    // The date differs from run to run, so only the text up to it is compared.
    EXPECT_TRUE (info.startsWith ("[Trash Info]\nPath=" + root.getFullPathName() + "/Live%20Set\nDeletionDate=")) << info;
    EXPECT_EQ (library.favourites, juce::StringArray ({ "Live Setting/x" }));
    // The slot of the deleted preset is cleared in place, and the other key stays at index 4.
    EXPECT_EQ (library.quick, juce::StringArray ({ "", "", "", "", "Live Setting/x", "" }));
    EXPECT_EQ (library.findEntry (live), nullptr);

    // A second pack of the name takes the next free trash name.
    library.createPack ("Live Set", error);
    // The first pack is still in the trash, so its name is taken. The number goes to the folder
    // and to the info entry alike, which keeps the two a pair.
    ASSERT_TRUE (library.deletePack ("Live Set", error)) << error;
    EXPECT_TRUE (trash.getChildFile ("files/Live Set.2").isDirectory());
    EXPECT_TRUE (trash.getChildFile ("info/Live Set.2.trashinfo").existsAsFile());

    // A pack name with shell characters is a plain name.
    library.createPack ("a$(touch x)b", error);
    ASSERT_TRUE (library.deletePack ("a$(touch x)b", error)) << error;
    // The dollar sign becomes %24 and the blank %20, while the parentheses stay as they are.
    EXPECT_TRUE (trash.getChildFile ("info/a$(touch x)b.trashinfo").loadFileAsString().contains ("/a%24(touch%20x)b\n"));
}

TEST_F (Editing, WithoutAUsableTrashNothingIsDeletedUnlessTheUserChoseSo)
{
    library.createPack ("Live", error);
    const auto live = save (spaceTree ("Room"), "Live");
    library.setFavourite (live, true);
    // The data folder lies under a plain file, so no trash can be made there.
    user.base.getChildFile ("blocker").replaceWithText ("");
    ::setenv ("XDG_DATA_HOME", user.base.getChildFile ("blocker/data").getFullPathName().toRawUTF8(), 1);

    juce::String message;
    // The variable was changed after the library was built, so the trash folder has to be looked
    // up at the time of deletion. The failed move must also leave the entry and its favourite mark
    // alone.
    EXPECT_FALSE (library.deletePack ("Live", message));
    EXPECT_EQ (message, "Couldn't move the pack to the trash.");
    EXPECT_TRUE (root.getChildFile ("Live/Room.vesk").existsAsFile());
    ASSERT_NE (library.findEntry (live), nullptr);
    EXPECT_TRUE (library.findEntry (live)->isFavourite);

    // The third argument allows deleting for good when the trash fails. Only now does the
    // favourite go with the pack.
    ASSERT_TRUE (library.deletePack ("Live", message, true)) << message;
    EXPECT_FALSE (root.getChildFile ("Live").exists());
    EXPECT_TRUE (library.favourites.isEmpty());
}

//==============================================================================
namespace
{
// Returns the file so that it can be passed straight on. The stream is closed when the function
// ends, so the caller finds a complete picture.
juce::File writeImage (const juce::File& file, int width, int height, juce::Colour colour)
{
    file.deleteFile(); // a file output stream would append
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear (image.getBounds(), colour);
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}
} // namespace

TEST_F (Editing, CoversAreNarrowedToTwelveHundredPixelsAndStoredAsOpaqueJpeg)
{
    library.createPack ("Art", error);
    const auto cover = root.getChildFile ("Art/cover.jpg");
    // The height is scaled by 1200 / width and rounded. 2400 x 1001 gives 500.5 and goes to 500,
    // 2400 x 1003 gives 501.5 and goes to 502, and 2401 x 999 gives about 499.29 and goes to 499.
    const struct
    {
        int width, height, expectedWidth, expectedHeight;
    } cases[] = {
        { 2400, 1000, 1200, 500 },
        { 1200, 700, 1200, 700 },  // not wider: kept
        { 600, 3000, 600, 3000 },  // height alone is never limited
        { 2400, 1001, 1200, 500 }, // 500.5: halves go to even
        { 2400, 1003, 1200, 502 }, // 501.5
        { 2401, 999, 1200, 499 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        const auto source = writeImage (user.base.getChildFile ("in.png"), c.width, c.height, juce::Colours::orange);
        // All rows use one pack, so from the second on each also replaces the cover stored before
        // it.
        ASSERT_TRUE (library.setPackCover ("Art", source, error)) << error;
        const auto stored = juce::ImageFileFormat::loadFrom (cover);
        EXPECT_EQ (stored.getWidth(), c.expectedWidth);
        EXPECT_EQ (stored.getHeight(), c.expectedHeight);
    }
    EXPECT_EQ (fileNames (root.getChildFile ("Art")), juce::StringArray ({ "cover.jpg" })) << "no temporary file is left";
}

TEST_F (Editing, ATransparentPngBecomesAnOpaqueJpegThatReplacesTheOldCover)
{
    library.createPack ("Art", error);
    const auto folder = root.getChildFile ("Art");
    // The content is no picture: finding a cover goes by the file name alone.
    folder.getChildFile ("cover.png").replaceWithText ("old");
    EXPECT_EQ (library.findPackCover ("Art"), folder.getChildFile ("cover.png"));

    const auto source = writeImage (user.base.getChildFile ("clear.png"), 40, 30, juce::Colours::transparentBlack);
    ASSERT_TRUE (library.setPackCover ("Art", source, error)) << error;
    // The old PNG must go once the JPEG is stored, or the pack would keep two covers.
    EXPECT_FALSE (folder.getChildFile ("cover.png").exists());
    EXPECT_EQ (library.findPackCover ("Art"), folder.getChildFile ("cover.jpg"));
    juce::MemoryBlock jpeg;
    folder.getChildFile ("cover.jpg").loadFileAsData (jpeg);
    ASSERT_GT (jpeg.getSize(), 2u);
    // A JPEG file starts with the bytes ff d8. The casts are needed because the block gives plain
    // chars: where char is signed, ff reads as -1 and would not equal 0xff.
    EXPECT_TRUE (jpeg[0] == (char) 0xff && jpeg[1] == (char) 0xd8) << "a JPEG file";
    const auto stored = juce::ImageFileFormat::loadFrom (folder.getChildFile ("cover.jpg"));
    ASSERT_TRUE (stored.isValid());
    EXPECT_EQ (stored.getPixelAt (20, 15).getAlpha(), 255);

    folder.getChildFile ("cover.png").replaceWithText ("png too");
    EXPECT_EQ (library.findPackCover ("Art"), folder.getChildFile ("cover.jpg")) << "jpg first";
    // Both files exist at this point. Had only the JPEG been removed, the next search would find
    // the PNG.
    library.removePackCover ("Art");
    EXPECT_EQ (library.findPackCover ("Art"), juce::File());
}

TEST_F (Editing, AFailedCoverLeavesTheOldOneInPlace)
{
    library.createPack ("Art", error);
    const auto folder = root.getChildFile ("Art");
    // Plain text makes the old cover easy to recognise after the failures below.
    folder.getChildFile ("cover.png").replaceWithText ("old cover");

    juce::String message;
    const auto text = user.base.getChildFile ("notes.txt");
    text.replaceWithText ("hello");
    EXPECT_FALSE (library.setPackCover ("Art", text, message));
    EXPECT_EQ (message, "That file isn't an image VESK can read (use a PNG or JPG).");

    // A damaged PNG (its header's checksum no longer matches) is refused, not a crash.
    const auto damaged = writeImage (user.base.getChildFile ("damaged.png"), 8, 8, juce::Colours::red);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (damaged.loadFileAsData (bytes));
    // A PNG has an 8-byte signature, then 4 bytes of length and 4 of type, so the width takes
    // bytes 16 to 19. Byte 19 is its lowest: the width turns from 8 into 9 and the checksum after
    // the header no longer fits.
    static_cast<juce::uint8*> (bytes.getData())[19] = 9;
    ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));
    message = {};
    EXPECT_FALSE (library.setPackCover ("Art", damaged, message));
    EXPECT_EQ (message, "That file isn't an image VESK can read (use a PNG or JPG).");

    // cover.jpg is a folder with a file in it, so the finished cover cannot take its place.
    folder.getChildFile ("cover.jpg/inside").create();
    message = {};
    // The picture is good, so this fails only at putting the finished file in place. The old PNG
    // may therefore not be removed before that step has succeeded.
    EXPECT_FALSE (library.setPackCover ("Art", writeImage (user.base.getChildFile ("in.png"), 8, 8, juce::Colours::red), message));
    EXPECT_EQ (message, "Couldn't save the cover.");
    EXPECT_EQ (folder.getChildFile ("cover.png").loadFileAsString(), "old cover");
    EXPECT_EQ (fileNames (folder), juce::StringArray ({ "cover.jpg", "cover.png" })) << "no temporary file is left";

    message = {};
    // The text file would be refused as well, but the pack is checked first and its message is the
    // one returned.
    EXPECT_FALSE (library.setPackCover ("Factory", text, message));
    EXPECT_EQ (message, "That pack can't have a cover.");
    EXPECT_TRUE (library.getFactoryCover ("Factory").isNull());
}

TEST_F (Editing, AFullDiskFailsTheCoverAndKeepsTheOldOne)
{
    library.createPack ("Art", error);
    const auto folder = root.getChildFile ("Art");
    ASSERT_TRUE (library.setPackCover ("Art", writeImage (user.base.getChildFile ("small.png"), 8, 8, juce::Colours::red), error));
    // Read before the limit applies; it is the state that the failed save has to leave behind.
    const auto oldCover = dataOf (folder.getChildFile ("cover.jpg"));

    // A noisy picture that encodes to more than the 4 kB the file may grow to, yet less than one
    // buffer of a file stream: the disk fills on the very last write, which comes back short.
    juce::Image noisy (juce::Image::RGB, 96, 96, false);
    // A fixed seed gives the same noise in each run, so the encoded size checked below does not
    // vary.
    juce::Random random (7);
    for (int y = 0; y < noisy.getHeight(); ++y)
        for (int x = 0; x < noisy.getWidth(); ++x)
            noisy.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u));
    const auto source = user.base.getChildFile ("noisy.png");
    {
        juce::FileOutputStream out (source);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (noisy, out));
    }
    {
        juce::MemoryOutputStream encoded;
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (0.9f);
        jpeg.writeImageToStream (noisy, encoded);
        // Guards the test's own setup. At 4096 bytes or fewer the save would succeed, and a much
        // larger picture would already fail on an earlier write instead of the last one.
        ASSERT_GT (encoded.getDataSize(), 4096u);
        ASSERT_LT (encoded.getDataSize(), 16000u);
    }

    juce::String message;
    // Starts as true, so only an actual refusal can make the check below pass.
    bool result = true;
    {
        // The scope keeps the limit to this one call. It is lifted again before the results are
        // checked.
        const FileSizeLimit limit (4096);
        result = library.setPackCover ("Art", source, message);
    }
    EXPECT_FALSE (result);
    EXPECT_EQ (message, "Couldn't save the cover.");
    EXPECT_TRUE (dataOf (folder.getChildFile ("cover.jpg")) == oldCover);
    EXPECT_EQ (fileNames (folder), juce::StringArray ({ "cover.jpg" })) << "no temporary file is left";

    // Presets go through the same write.
    auto big = spaceTree ("Big");
    // The notes alone take 8000 bytes, so the preset can't fit into 4096 whatever else it holds.
    big.setProperty ("notes", juce::String::repeatedString ("n", 8000), nullptr);
    juce::String newKey;
    {
        const FileSizeLimit limit (4096);
        result = library.saveNew (big, "Art", false, newKey, message);
    }
    EXPECT_FALSE (result);
    // Neither a cut-off Big.vesk nor a temporary file may remain beside the cover.
    EXPECT_EQ (fileNames (folder), juce::StringArray ({ "cover.jpg" }));
}

//==============================================================================
TEST_F (Editing, ImportedFilesTakeTheFirstFreeNumberedName)
{
    const auto outside = user.base.getChildFile ("outside");
    // Three files of one name from different folders, which can't all keep it in a single pack.
    for (const char* folder : { "a", "b", "c" })
        saveTreeToFile (spaceTree ("Any"), outside.getChildFile (folder).getChildFile ("name.vesk"));
    saveTreeToFile (spaceTree ("Why"), outside.getChildFile ("y(3).vesk"));
    saveTreeToFile (studioTree ("Whole"), outside.getChildFile ("sound.studio"));
    outside.getChildFile ("junk.vesk").replaceWithText ("junk");
    library.createPack ("In", error);
    // Takes the name y(3) in the pack before the import brings a file of the same name.
    saveTreeToFile (spaceTree ("Y"), root.getChildFile ("In/y(3).vesk"));

    const juce::Array<juce::File> files { outside.getChildFile ("a/name.vesk"), outside.getChildFile ("b/name.vesk"),
                                          outside.getChildFile ("c/name.vesk"), outside.getChildFile ("y(3).vesk"),
                                          outside.getChildFile ("sound.studio"), outside.getChildFile ("junk.vesk") };
    // The refused targets are tried first, while the pack still holds just this one file.
    const auto before = snapshot (root);
    EXPECT_EQ (library.importFiles (files, "Factory"), 0);
    EXPECT_EQ (library.importFiles (files, ".."), 0);
    EXPECT_EQ (snapshot (root), before);

    // Five of the six files arrive, as the junk is skipped without stopping the rest. In list
    // order the equal names become name, name(2) and name(3). For y(3) the counting goes on to
    // y(4) instead of adding a second number.
    EXPECT_EQ (library.importFiles (files, "In"), 5);
    EXPECT_EQ (fileNames (root.getChildFile ("In")),
               juce::StringArray ({ "name(2).vesk", "name(3).vesk", "name.vesk", "sound.vesk", "y(3).vesk", "y(4).vesk" }));
    ASSERT_NE (library.findEntry ("In/sound"), nullptr);
    EXPECT_EQ (library.findEntry ("In/sound")->meta.name, "Inner Space") << "a whole sound gives its learned space";
    ASSERT_NE (library.findEntry ("In/y(4)"), nullptr);
    // The imported preset is the one that got the new number, so the "Y" that was there before
    // keeps its file.
    EXPECT_EQ (library.findEntry ("In/y(4)")->meta.name, "Why");
}

TEST_F (Editing, ExportWritesEveryPackWithoutReplacingAnything)
{
    library.createPack ("Live", error);
    save (spaceTree ("Room"), "Live");
    save (spaceTree ("Hall"), "User");
    const auto destination = user.base.getChildFile ("export");
    // Puts a foreign file exactly where the export wants to write.
    destination.getChildFile ("Live/Room.vesk").create();
    destination.getChildFile ("Live/Room.vesk").replaceWithText ("someone else's");

    // An empty pack name exports all packs, each into a folder of its own.
    EXPECT_TRUE (library.exportPack ("", destination));
    EXPECT_EQ (destination.getChildFile ("Live/Room.vesk").loadFileAsString(), "someone else's");
    EXPECT_EQ (bytesOf (destination.getChildFile ("Live/Room(2).vesk")), bytesOf (root.getChildFile ("Live/Room.vesk")));
    // The built-in preset has no file to copy, so its text is written out and must match what the
    // library was given.
    EXPECT_EQ (bytesOf (destination.getChildFile ("Factory/Big Hall.vesk")), toPresetFileText (spaceTree ("Big Hall")));
    EXPECT_TRUE (destination.getChildFile ("User/Hall.vesk").existsAsFile());

    const auto one = user.base.getChildFile ("one");
    EXPECT_TRUE (library.exportPack ("User", one));
    // A single pack also gets its own folder and is not spread over the destination.
    EXPECT_EQ (fileNames (one), juce::StringArray ({ "User" }));

    // Into the library itself (also through another spelling of its path) it refuses.
    const auto before = snapshot (root);
    // An export into the library would add presets to the packs being read. The folder itself, one
    // inside it and a detour through ".." are all refused, and Copies is not created.
    EXPECT_FALSE (library.exportPack ("", root));
    EXPECT_FALSE (library.exportPack ("", root.getChildFile ("User")));
    EXPECT_FALSE (library.exportPack ("", juce::File (root.getFullPathName() + "/Live/../Copies")));
    EXPECT_EQ (snapshot (root), before);
}

//==============================================================================
TEST (DesktopService, OpensWithAnArgumentListNeverAShell)
{
    ScopedUser user;
    // The folder name holds a command substitution and the file name both kinds of quotes, so a
    // shell reading either would change them.
    const auto folder = juce::File (user.base.getFullPathName() + "/a$(touch x)b");
    folder.createDirectory();
    folder.getChildFile ("p 'q\".vesk").replaceWithText ("x");

    std::vector<juce::StringArray> launched;
    // Replaces the real launcher with one that records the arguments and reports success, so no
    // program is started.
    DesktopService desktop ([&] (const juce::StringArray& argv) { launched.push_back (argv); return true; });
    EXPECT_TRUE (desktop.openFolder (folder));
    EXPECT_TRUE (desktop.openFile (folder.getChildFile ("p 'q\".vesk")));
    EXPECT_TRUE (desktop.revealInFolder (folder.getChildFile ("p 'q\".vesk")));
    EXPECT_FALSE (desktop.openFolder (folder.getChildFile ("missing")));
    EXPECT_FALSE (desktop.openFile (folder));
    // Three calls launch something. The missing folder and the folder passed as a file are turned
    // down before the launcher is reached.
    ASSERT_EQ (launched.size(), 3u);
    EXPECT_EQ (launched[0].joinIntoString ("|"), "xdg-open|" + folder.getFullPathName());
    EXPECT_EQ (launched[1].joinIntoString ("|"), "xdg-open|" + folder.getFullPathName() + "/p 'q\".vesk");
    // Revealing a file opens the folder around it, so the arguments equal those of the first call.
    EXPECT_EQ (launched[2], launched[0]);
}

TEST (DesktopService, TheDefaultLauncherPassesArgumentsUnchanged)
{
    ScopedUser user;
    const auto work = user.base.getChildFile ("work");
    work.createDirectory();
    const auto target = juce::File (work.getFullPathName() + "/a$(touch x)b");

    // touch stands in for xdg-open: it creates exactly the file it is given. A shell would
    // run "touch x" in the working folder, so the test works in its own.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // The working folder belongs to the whole process, so it is put back before the first ASSERT,
    // which could leave the test early, and before the temporary folder is deleted.
    work.setAsCurrentWorkingDirectory();
    const bool started = DesktopService::startDetached ({ "touch", target.getFullPathName() });
    // The program runs on its own, so its result has to be waited for: at most 1000 rounds of 10
    // ms, about ten seconds, and none at all if the start failed.
    for (int i = 0; i < 1000 && started && ! target.exists(); ++i)
        juce::Thread::sleep (10);
    // Gives a stray "touch x" time to finish. Without this pause the check that x is missing could
    // pass too soon.
    juce::Thread::sleep (50);
    previous.setAsCurrentWorkingDirectory();
    ASSERT_TRUE (started);
    EXPECT_TRUE (target.existsAsFile());
    EXPECT_FALSE (work.getChildFile ("x").exists());

    // A program that does not exist must be reported to the caller as a failed start, and an empty
    // argument list is refused as well.
    EXPECT_FALSE (DesktopService::startDetached ({ user.base.getChildFile ("no-such-program").getFullPathName() }));
    EXPECT_FALSE (DesktopService::startDetached ({}));
}
