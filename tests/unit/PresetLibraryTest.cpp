/*
 * Runs the preset library against real files in a throwaway home folder and compares the results
 * with exact lists and file texts. Tests that touch the disk first make a ScopedHome, which
 * redirects getUserDataFolder, then build presets with spaceTree or studioTree and save them or
 * pass them as built-in text. A PresetLibrary scans its folder when constructed, so files written
 * later show up after rescan. The tests then look at entries, slots and favourites in memory, and
 * at the bytes on disk through fileText and snapshot. Keys have the form pack/name without an
 * extension and differ by case.
 */
#include "presets/PresetLibrary.h"
#include "presets/LibraryFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vesk::presets;


namespace
{
// The list files are compared byte for byte and end their lines with CR LF. This is a juce::String
// so that plain literals can be joined to it with +.
const juce::String crlf ("\r\n");

/** A fresh HOME (and no XDG overrides) for one test, so the user data folder lies in it. */
struct ScopedHome
{
    // Changes the environment of the whole process, so it has to be the first object in a test:
    // declared first, it is destroyed last, after the libraries that use the folder.
    ScopedHome()
    {
        // The counter separates the tests within one run and the process id separates runs going
        // on at the same time, so no two homes share a path.
        static int counter = 0;
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("vesk-library-" + juce::String ((int) ::getpid()) + "-" + juce::String (++counter));
        // A crashed earlier run with the same process id could have left files here, and they
        // would show up in the scans.
        home.deleteRecursively();
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_DOCUMENTS_DIR");
        ::unsetenv ("XDG_CONFIG_HOME");
    }
    // Puts HOME back before the folder goes, so HOME does not name a deleted folder.
    ~ScopedHome()
    {
        ::setenv ("HOME", previous.c_str(), 1);
        home.deleteRecursively();
    }
    // The value of HOME from before the test; the destructor writes it back.
    std::string previous;
    juce::File home;
};

// Loads the learned space from the fixture and sets its origin. An empty argument removes the
// property altogether, which the migration test needs: there a space without an origin must come
// out as "File".
juce::ValueTree analysis (const juce::String& origin = {})
{
    auto a = juce::ValueTree::fromXml (juce::File (VESK_TEST_FIXTURES).getChildFile ("InitVeskAnalysis.xml").loadFileAsString());
    if (origin.isEmpty())
        a.removeProperty ("origin", nullptr);
    else
        a.setProperty ("origin", origin, nullptr);
    return a;
}

// Metadata with fixed author and creation time, so the text of a preset depends on the arguments
// alone. Names of equal length then give files of equal size, which the rescan test relies on.
PresetMeta named (const juce::String& name, const juce::String& veskName = {})
{
    PresetMeta meta;
    meta.name = name;
    meta.author = "Tester";
    meta.veskName = veskName;
    meta.created = 1700000000000;
    return meta;
}

// A preset holding a learned space alone, with origin "Recorded"; a library of spaceKind reports
// that origin as the source tag.
juce::ValueTree spaceTree (const juce::String& name)
{
    return makeSpaceTree (named (name), analysis ("Recorded"));
}

// A whole sound with two fixed parameters. Without a space an invalid tree is passed, which stands
// for "no learned space"; with one, the space has no origin property.
juce::ValueTree studioTree (const juce::String& name, bool withSpace, const juce::String& veskName = {})
{
    return makeStudioTree (named (name, veskName), { { "mix", 0.25f }, { "tail", 3.0f } },
                           withSpace ? analysis() : juce::ValueTree());
}

/** A key list as readable text, for comparisons that print well when they fail. */
std::string str (const juce::StringArray& list)
{
    // Quotes surround each item, so an empty slot shows as "" and differs from a missing one: two
    // free slots print as ["", ""], an empty list as [""].
    return ("[\"" + list.joinIntoString ("\", \"") + "\"]").toStdString();
}

std::string str (std::initializer_list<const char*> items)
{
    juce::StringArray list;
    // juce::String takes a plain char pointer as ASCII; the explicit UTF-8 pointer lets the
    // expected keys hold other characters too.
    for (const auto* item : items)
        list.add (juce::CharPointer_UTF8 (item));
    return str (list);
}

juce::String textOf (const juce::ValueTree& tree)
{
    return toPresetFileText (tree);
}

juce::String fileText (const juce::File& f)
{
    // Reads raw bytes instead of using loadFileAsString, which interprets byte order marks. What
    // is compared is what is really stored, line ends included.
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize());
}

/** Every file under a folder with its bytes, to show that nothing was written. */
std::map<juce::String, juce::String> snapshot (const juce::File& folder)
{
    std::map<juce::String, juce::String> files;
    // The modification time is part of the value, so a file rewritten with the same bytes still
    // counts as a change. Hidden files are included, since the search does not ask to leave them
    // out.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
        files[f.getRelativePathFrom (folder)] = fileText (f) + "@" + juce::String (f.getLastModificationTime().toMilliseconds());
    return files;
}

int countInPack (const PresetLibrary& library, const juce::String& pack)
{
    // Compares pack names with case, so entries from a folder "factory" are not counted under
    // "Factory".
    return (int) std::count_if (library.entries.begin(), library.entries.end(),
                                [&] (const PresetEntry& e) { return e.pack == pack; });
}

// Keeps the library's own order. Tests that compare files found on disk sort the result first,
// because the order in which a folder lists its files is not fixed.
juce::StringArray keysOf (const PresetLibrary& library)
{
    juce::StringArray keys;
    for (const auto& e : library.entries)
        keys.add (e.key);
    return keys;
}
} // namespace

//==============================================================================
TEST (PresetLibrary, UserDataFolderLiesInTheDocumentsFolder)
{
    ScopedHome home;
    // With no user-dirs.dirs in the fresh home, the answer is the Documents folder below HOME,
    // although that folder does not exist yet.
    EXPECT_EQ (getUserDataFolder(), home.home.getChildFile ("Documents/Sorvan"));
    EXPECT_FALSE (getUserDataFolder().exists()) << "asking for the folder must not create it";

    home.home.getChildFile ("Papers").createDirectory();
    home.home.getChildFile (".config/user-dirs.dirs").create();
    // The second call must follow the new setting, so the location may not be remembered from the
    // first call. It also shows that $HOME inside the value is expanded.
    home.home.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    EXPECT_EQ (getUserDataFolder(), home.home.getChildFile ("Papers/Sorvan"));
}

TEST (PresetLibrary, FreshRootCreatesUserAndListsPacksInOrder)
{
    ScopedHome home;
    const auto root = getUserDataFolder().getChildFile ("VESKS");
    // The second argument holds the built-in presets as file text; they appear under the pack name
    // Factory. Constructing the library also creates the User folder.
    PresetLibrary library (root, { textOf (spaceTree ("Hall A")) }, spaceKind);
    EXPECT_TRUE (root.getChildFile ("User").isDirectory());
    EXPECT_EQ (str (library.getPackNames()), str ({ "Factory", "User" }));
    EXPECT_EQ (str (library.quick), str ({ "", "", "", "", "", "" })) << "no quick.xml gives six free slots";

    library.addFactoryPack ("Sorvan", { textOf (spaceTree ("(s) - one")) }, {});
    // A built-in pack without presets gets no place of its own near the top; the name is listed
    // further down, because a folder called Empty is created below.
    library.addFactoryPack ("Empty", {}, {});
    for (const auto* folder : { "Pack 10", "pack 3", "Pack 2", "alpha", ".hidden", "factory", "FACTORY", "Factory",
                                "sorvan", "Sorvan", "User", "~", "Empty" })
        juce::File (root.getFullPathName() + "/" + folder).createDirectory(); // getChildFile would expand "~"
    saveTreeToFile (spaceTree ("Secret"), root.getChildFile (".hidden/Secret.vesk"));

    // Factory, the filled built-in pack and User come first, and folders differing from a built-in
    // name by case alone add no second line. The rest is sorted without regard to case and with
    // numbers by value, so "Pack 2" comes before "pack 3" and "Pack 10".
    EXPECT_EQ (str (library.getPackNames()), str ({ "Factory", "Sorvan", "User", "~", "alpha", "Empty", "Pack 2", "pack 3", "Pack 10" }));

    library.rescan();
    EXPECT_EQ (str (keysOf (library)), str ({ "Factory/Hall A", "Sorvan/(s) - one" })) << "hidden folders are not scanned";
    EXPECT_EQ (library.unreadableCount, 0);
}

TEST (PresetLibrary, BuiltInContentCountsInBothLibraries)
{
    ScopedHome home;
    // One content object feeds both libraries; each takes its own presets from it, and the cover
    // is used for the second pack in both.
    const auto content = loadBuiltInContent();
    EXPECT_TRUE (content.packCover.isValid());
    EXPECT_EQ (content.packCover.getWidth(), 1000);

    auto libraries = openPresetLibraries (getUserDataFolder(), content);
    // The expected counts of built-in presets: 64 + 10 = 74 for spaces and 46 + 14 = 60 for whole
    // sounds. Adding or removing a built-in preset means changing these numbers.
    const struct
    {
        const PresetLibrary& library;
        int factory, second;
        const char* initKey;
    } cases[] = { { *libraries.spaces, 64, 10, "Factory/Init Vesk" }, { *libraries.studios, 46, 14, "Factory/Init Vesk" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.library.root.getFileName());
        EXPECT_EQ (countInPack (c.library, "Factory"), c.factory);
        EXPECT_EQ (countInPack (c.library, "Sorvan"), c.second);
        // The total leaves no room for further entries, so the User pack of a fresh home is empty.
        EXPECT_EQ ((int) c.library.entries.size(), c.factory + c.second);
        EXPECT_EQ (c.library.unreadableCount, 0);
        EXPECT_EQ (str (c.library.getPackNames()), str ({ "Factory", "Sorvan", "User" }));
        EXPECT_TRUE (c.library.factoryCovers.at ("Sorvan").isValid());
        // findEntry returns null for an unknown key. ASSERT ends the test here, before the next
        // lines follow the pointer.
        ASSERT_NE (c.library.findEntry (c.initKey), nullptr);
        EXPECT_TRUE (c.library.findEntry (c.initKey)->isFactory);
        EXPECT_TRUE (c.library.loadEntryTree (*c.library.findEntry (c.initKey)).isValid());
    }
    EXPECT_EQ (libraries.spaces->root, getUserDataFolder().getChildFile ("VESKS"));
    EXPECT_EQ (libraries.studios->root, getUserDataFolder().getChildFile ("STUDIOS"));
    // The same key exists in both libraries but names different presets: the space carries a
    // source tag, the whole sound has no decay tag.
    EXPECT_EQ (libraries.spaces->findEntry ("Factory/Cathedral")->facts.sourceTag, "Factory");
    EXPECT_TRUE (libraries.studios->findEntry ("Factory/Cathedral")->facts.decayTag.isEmpty());
}

TEST (PresetLibrary, UserFilesBehindBuiltInKeysAreSkippedAndOthersListed)
{
    ScopedHome home;
    const auto root = getUserDataFolder().getChildFile ("VESKS");
    // ASSERT_TRUE returns from the lambda, not from the test: a failed write is recorded and the
    // following lines still run.
    const auto write = [&] (const char* path, const juce::ValueTree& tree) { ASSERT_TRUE (saveTreeToFile (tree, root.getChildFile (path))); };
    write ("Factory/Hall A.vesk", spaceTree ("Mine, not the built-in"));
    write ("Factory/Mine.vesk", spaceTree ("Mine"));
    write ("Sorvan/(s) - one.vesk", spaceTree ("copy"));
    write ("Sorvan/Other.vesk", spaceTree ("Other"));
    // A folder that differs from the built-in pack by case hides nothing: its key is "factory/Hall
    // A", which is not the built-in "Factory/Hall A". This needs a file system that keeps the two
    // folders apart.
    write ("factory/Hall A.vesk", spaceTree ("lower-case folder"));
    write ("User/Sound.vesk", studioTree ("a whole sound", true));
    // Has the extension of the other kind, so a library of spaceKind passes over it and does not
    // count it as unreadable.
    write ("User/Sound.studio", studioTree ("ignored here", true));
    root.getChildFile ("User/Broken.vesk").replaceWithText ("<VESK name=\"x\">");
    // A folder whose name ends like a preset is neither listed nor counted as unreadable.
    root.getChildFile ("User/Folder.vesk").createDirectory();
    const auto before = snapshot (root);

    PresetLibrary library (root, { textOf (spaceTree ("Hall A")) }, spaceKind);
    library.addFactoryPack ("Sorvan", { textOf (spaceTree ("(s) - one")) }, {});
    library.rescan();

    auto keys = keysOf (library);
    // Sorts with case, so capitals come before small letters and "factory/Hall A" ends up last.
    keys.sort (false);
    EXPECT_EQ (str (keys), str ({ "Factory/Hall A", "Factory/Mine", "Sorvan/(s) - one", "Sorvan/Other", "factory/Hall A" }));
    // The user's file has the same key as the built-in preset and stays hidden behind it. Other
    // user files in a built-in pack's folder, such as Mine, are listed next to the built-in ones.
    EXPECT_TRUE (library.findEntry ("Factory/Hall A")->isFactory);
    EXPECT_EQ (library.findEntry ("Factory/Mine")->file, root.getChildFile ("Factory/Mine.vesk"));
    EXPECT_EQ (library.findEntry ("Factory/Mine")->facts.sourceTag, "Recorded");
    EXPECT_EQ (library.unreadableCount, 2) << "the whole sound saved as .vesk and the broken file";
    EXPECT_EQ (snapshot (root), before) << "a scan writes no user file";
}

TEST (PresetLibrary, RescanSeesFilesChangedOnDisk)
{
    ScopedHome home;
    const auto root = getUserDataFolder().getChildFile ("STUDIOS");
    const auto file = root.getChildFile ("User/Lead.studio");
    // Saved before the library exists, so the constructor's scan already finds it.
    ASSERT_TRUE (saveTreeToFile (studioTree ("Lead A", false), file));
    PresetLibrary library (root, {}, studioKind);
    ASSERT_NE (library.findEntry ("User/Lead"), nullptr);
    EXPECT_EQ (library.findEntry ("User/Lead")->meta.name, "Lead A");

    // Same size, new content: the scan must not take the old metadata for it.
    ASSERT_TRUE (saveTreeToFile (studioTree ("Lead B", false), file));
    library.rescan();
    ASSERT_NE (library.findEntry ("User/Lead"), nullptr);
    EXPECT_EQ (library.findEntry ("User/Lead")->meta.name, "Lead B");

    // A file that stops being readable loses its entry and is counted instead; the metadata read
    // earlier does not keep it alive.
    file.replaceWithText ("not a preset");
    library.rescan();
    EXPECT_EQ (library.findEntry ("User/Lead"), nullptr);
    EXPECT_EQ (library.unreadableCount, 1);
}

//==============================================================================
TEST (PresetLibrary, MigrationMovesWholeSoundsOutOfTheSpaceFolder)
{
    ScopedHome home;
    const auto vesks = getUserDataFolder().getChildFile ("VESKS");
    const auto studios = getUserDataFolder().getChildFile ("STUDIOS");
    // The five sounds cover the cases of the move: with a space and a veskName, without a space, a
    // name taken by a different sound, and a sound that is already at the target.
    const auto lead = studioTree ("Lead", true, "Hall A");
    const auto pad = studioTree ("Pad", false);
    const auto other = studioTree ("Someone else's Keys", false);
    const auto keys = studioTree ("Keys", true);
    const auto same = studioTree ("Same", true);
    const auto realSpace = spaceTree ("Real");
    ASSERT_TRUE (saveTreeToFile (lead, vesks.getChildFile ("MyPack/Lead.vesk")));
    ASSERT_TRUE (saveTreeToFile (pad, vesks.getChildFile ("MyPack/Pad.vesk")));
    ASSERT_TRUE (saveTreeToFile (keys, vesks.getChildFile ("MyPack/Keys.vesk")));
    ASSERT_TRUE (saveTreeToFile (same, vesks.getChildFile ("MyPack/Same.vesk")));
    ASSERT_TRUE (saveTreeToFile (realSpace, vesks.getChildFile ("MyPack/Real.vesk")));
    // Built from text: getChildFile would take "~" for the home folder.
    const juce::File tildePack (vesks.getFullPathName() + "/~");
    ASSERT_TRUE (saveTreeToFile (lead, tildePack.getChildFile ("Tilde.vesk")));
    ASSERT_TRUE (saveTreeToFile (lead, vesks.getChildFile (".hidden/Lead.vesk")));
    ASSERT_TRUE (saveTreeToFile (other, studios.getChildFile ("MyPack/Keys.studio")));
    ASSERT_TRUE (saveTreeToFile (same, studios.getChildFile ("MyPack/Same.studio")));
    // Favourites of the space folder from before the move. Two belong to whole sounds and must
    // follow them; Real is a true space and must not.
    ASSERT_TRUE (writeFavouritesFile (vesks.getChildFile ("favorites.xml"), { "MyPack/Lead", "MyPack/Keys", "MyPack/Real" }));
    const auto realBefore = fileText (vesks.getChildFile ("MyPack/Real.vesk"));

    // Lead, Pad, Keys, Same and the one in the pack "~" make five. Same counts although its target
    // is already there; Real and the hidden Lead do not count.
    EXPECT_EQ (migrateStudiosFromSpaceFolder (vesks, studios), 5);

    // The sound moved; the .vesk keeps its learned space, named after the sound's veskName.
    EXPECT_EQ (fileText (studios.getChildFile ("MyPack/Lead.studio")), textOf (lead));
    const auto leftSpace = loadTreeFromFile (vesks.getChildFile ("MyPack/Lead.vesk"), spaceKind);
    ASSERT_TRUE (leftSpace.isValid());
    EXPECT_EQ (leftSpace["name"].toString(), "Hall A");
    // The source sound's space had no origin, so "File" was filled in by the migration.
    EXPECT_EQ (leftSpace.getChildWithName ("VESK_ANALYSIS")["origin"].toString(), "File");

    // A sound without a learned space leaves nothing behind.
    EXPECT_EQ (fileText (studios.getChildFile ("MyPack/Pad.studio")), textOf (pad));
    EXPECT_FALSE (vesks.getChildFile ("MyPack/Pad.vesk").exists());

    // A different sound under the target name is kept; this one takes a numbered name, and so
    // does its favourite.
    EXPECT_EQ (fileText (studios.getChildFile ("MyPack/Keys.studio")), textOf (other));
    EXPECT_EQ (fileText (studios.getChildFile ("MyPack/Keys (2).studio")), textOf (keys));
    // The same sound already there is not written twice.
    EXPECT_FALSE (studios.getChildFile ("MyPack/Same (2).studio").exists());
    // Even when the sound needed no writing, the old file is still reduced to its learned space.
    EXPECT_TRUE (loadTreeFromFile (vesks.getChildFile ("MyPack/Same.vesk"), spaceKind).isValid());

    EXPECT_EQ (fileText (vesks.getChildFile ("MyPack/Real.vesk")), realBefore) << "real learned spaces are left alone";
    EXPECT_TRUE (juce::File (studios.getFullPathName() + "/~/Tilde.studio").existsAsFile()) << "a pack named ~ stays in the library";
    // If "~" had been expanded, the sound would have landed directly in the home folder.
    EXPECT_TRUE (home.home.findChildFiles (juce::File::findFiles, false, "*.studio").isEmpty());
    EXPECT_TRUE (loadTreeFromFile (vesks.getChildFile (".hidden/Lead.vesk"), studioKind).isValid()) << "hidden folders are not touched";

    auto studioFavourites = readFavouritesFile (studios.getChildFile ("favorites.xml"));
    studioFavourites.sort (false);
    // Keys follows its sound to the new name "Keys (2)", and Real is not carried over. The list is
    // sorted first because the order of the moves is not part of the check.
    EXPECT_EQ (str (studioFavourites), str ({ "MyPack/Keys (2)", "MyPack/Lead" }));
    // The space folder's favourites stay as they were, since a learned space remains under each of
    // the three keys.
    EXPECT_EQ (str (readFavouritesFile (vesks.getChildFile ("favorites.xml"))), str ({ "MyPack/Lead", "MyPack/Keys", "MyPack/Real" }));

    const auto after = snapshot (getUserDataFolder());
    // After the first run the visible .vesk files hold spaces, so there is nothing left to move.
    // This lets the migration be called again without numbered copies piling up.
    EXPECT_EQ (migrateStudiosFromSpaceFolder (vesks, studios), 0);
    EXPECT_EQ (snapshot (getUserDataFolder()), after) << "a second run changes nothing";
    EXPECT_EQ (migrateStudiosFromSpaceFolder (vesks.getChildFile ("missing"), studios), 0);
}

TEST (PresetLibrary, MigrationLeavesTheFileWhenTheSoundCannotBeWritten)
{
    ScopedHome home;
    const auto vesks = getUserDataFolder().getChildFile ("VESKS");
    const auto studios = getUserDataFolder().getChildFile ("STUDIOS");
    const auto lead = studioTree ("Lead", true);
    ASSERT_TRUE (saveTreeToFile (lead, vesks.getChildFile ("MyPack/Lead.vesk")));
    // The pack's place in the whole-sound folder is taken by a file: nothing can be written.
    studios.createDirectory();
    // A file named like the pack prevents the pack folder from being created, so writing the
    // target fails.
    studios.getChildFile ("MyPack").replaceWithText ("in the way");

    // The failed sound is not counted and its source keeps every byte. The sound has to be stored
    // at the target before the .vesk is reduced, or a failure here would lose it.
    EXPECT_EQ (migrateStudiosFromSpaceFolder (vesks, studios), 0);
    EXPECT_EQ (fileText (vesks.getChildFile ("MyPack/Lead.vesk")), textOf (lead));
}

//==============================================================================
TEST (PresetLibrary, QuickSlotFileIsWrittenExactly)
{
    ScopedHome home;
    const auto root = getUserDataFolder().getChildFile ("STUDIOS");
    PresetLibrary library (root, {}, studioKind);
    EXPECT_TRUE (library.setQuickSlot (2, "User/A"));

    juce::String expected;
    expected << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" << crlf << crlf << "<VESKS_QUICK>" << crlf;
    // Free slots are written as well, with an empty key. A slot's number is its position in the
    // file, so leaving out the first two would move User/A from slot 2 to slot 0.
    for (const auto* key : { "", "", "User/A", "", "", "" })
        expected << "  <SLOT key=\"" << key << "\"/>" << crlf;
    expected << "</VESKS_QUICK>" << crlf;

    const auto file = root.getChildFile ("quick.xml");
    EXPECT_EQ (fileText (file), expected);
    // The sum in bytes: 38 for the XML line and 4 for two line ends, 15 for the opening tag, six
    // slots of 18 plus 6 for "User/A", 16 for the closing tag. 42 + 15 + 114 + 16 = 187.
    EXPECT_EQ (file.getSize(), 187);
    // The save leaves no temporary file behind; the search finds hidden ones too.
    EXPECT_TRUE (root.findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());

    // The characters & and " have a meaning in XML and must be stored escaped, or the file could
    // not be read back.
    library.setFavourite ("User/A&\"B\"", true);
    EXPECT_EQ (fileText (root.getChildFile ("favorites.xml")),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + crlf + crlf + "<VESKS_FAVORITES>" + crlf
                   + "  <FAVORITE key=\"User/A&amp;&quot;B&quot;\"/>" + crlf + "</VESKS_FAVORITES>" + crlf);
}

TEST (PresetLibrary, QuickSlotsHoldEachKeyOnce)
{
    ScopedHome home;
    const auto root = getUserDataFolder().getChildFile ("STUDIOS");
    PresetLibrary library (root, {}, studioKind);
    const auto file = library.getQuickSlotsFile();

    library.setQuickSlot (0, "User/A");
    // Putting a key into a second slot moves it: slot 0 becomes free again, in memory and in the
    // file.
    library.setQuickSlot (2, "User/A");
    EXPECT_EQ (str (library.quick), str ({ "", "", "User/A", "", "", "" }));
    EXPECT_EQ (str (readQuickSlotsFile (file)), str (library.quick));

    library.setQuickSlot (4, "User/a");
    EXPECT_EQ (str (library.quick), str ({ "", "", "User/A", "", "User/a", "" })) << "keys differ by case";
    EXPECT_TRUE (library.isInQuickSlots ("User/a"));
    EXPECT_FALSE (library.isInQuickSlots (""));

    // The indexes just outside 0 to 5. Such a call changes nothing and still returns true, because
    // false is kept for failures.
    for (const int index : { -1, 6 })
    {
        EXPECT_TRUE (library.setQuickSlot (index, "User/Z"));
        EXPECT_FALSE (library.isInQuickSlots ("User/Z"));
    }

    // With the file gone, any later save is visible because it creates the file anew.
    file.deleteFile();
    EXPECT_TRUE (library.toggleQuickSlot ("User/a", true));
    EXPECT_FALSE (file.exists()) << "a key already in a slot saves nothing";
    library.replaceQuickKey ("", "User/B");
    EXPECT_FALSE (library.isInQuickSlots ("User/B")) << "the empty key is never replaced";
    EXPECT_FALSE (file.exists());

    // New keys take the first free slot. The deleted file has not emptied the list in memory, so
    // User/A still holds slot 2 and User/a slot 4, and the four keys go to 0, 1, 3 and 5.
    for (const auto* key : { "User/1", "User/2", "User/3", "User/4" })
        EXPECT_TRUE (library.toggleQuickSlot (key, true));
    EXPECT_EQ (str (library.quick), str ({ "User/1", "User/2", "User/A", "User/3", "User/a", "User/4" }));
    EXPECT_FALSE (library.toggleQuickSlot ("User/5", true)) << "the strip is full";
    EXPECT_FALSE (library.isInQuickSlots ("User/5"));

    EXPECT_TRUE (library.toggleQuickSlot ("User/A", false));
    EXPECT_TRUE (library.replaceQuickKey ("User/3", "Other/3"));
    // Reads the slots back from disk, so the comparison covers what was saved. Removing User/A
    // leaves slot 2 free without moving the later keys, and Other/3 stands exactly where User/3
    // was.
    library.rescan();
    EXPECT_EQ (str (library.quick), str ({ "User/1", "User/2", "", "Other/3", "User/a", "User/4" }));
}

TEST (PresetLibrary, QuickSlotFilesAreReadLeniently)
{
    ScopedHome home;
    const auto root = getUserDataFolder().getChildFile ("STUDIOS");
    const auto file = root.getChildFile ("quick.xml");
    root.createDirectory();
    // First, the root's name and the case of SLOT do not matter, and an element of another name
    // takes up no slot. Second, of eight slots the first six are kept. Third, the root is never
    // closed, so nothing is taken over, not even the complete first slot.
    const struct
    {
        const char* text;
        juce::StringArray slots;
    } cases[] = {
        { "<ANY><slot key=\"a\"/><Slot key=\"b\"/><OTHER key=\"x\"/><SLOT/></ANY>", { "a", "b", "", "", "", "" } },
        { "<VESKS_QUICK><SLOT key=\"1\"/><SLOT key=\"2\"/><SLOT key=\"3\"/><SLOT key=\"4\"/><SLOT key=\"5\"/>"
          "<SLOT key=\"6\"/><SLOT key=\"7\"/><SLOT key=\"8\"/></VESKS_QUICK>",
          { "1", "2", "3", "4", "5", "6" } },
        { "<VESKS_QUICK><SLOT key=\"1\"/>", { "", "", "", "", "", "" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        file.replaceWithText (c.text);
        // A new library for each text, because the constructor reads the slots.
        PresetLibrary library (root, {}, studioKind);
        EXPECT_EQ (str (library.quick), str (c.slots));
    }
}

TEST (PresetLibrary, FavouritesAreStoredOnceAndFollowEntries)
{
    ScopedHome home;
    const auto root = getUserDataFolder().getChildFile ("STUDIOS");
    ASSERT_TRUE (saveTreeToFile (studioTree ("Lead", false), root.getChildFile ("User/Lead.studio")));
    // Differs from the first file by case alone, so both can exist only where the file system is
    // case-sensitive.
    ASSERT_TRUE (saveTreeToFile (studioTree ("lead", false), root.getChildFile ("User/lead.studio")));
    PresetLibrary library (root, { textOf (studioTree ("Init", false)) }, studioKind);

    library.setFavourite ("User/Lead", true);
    library.setFavourite ("User/Lead", true);
    EXPECT_EQ (str (readFavouritesFile (library.getFavouritesFile())), str ({ "User/Lead" }));
    // Looks at the raw text, because the reader drops duplicates and would hide a key stored
    // twice. First and last position are equal when the key occurs once.
    EXPECT_EQ (fileText (library.getFavouritesFile()).indexOf ("User/Lead"), fileText (library.getFavouritesFile()).lastIndexOf ("User/Lead"));
    EXPECT_TRUE (library.findEntry ("User/Lead")->isFavourite);
    EXPECT_FALSE (library.findEntry ("User/lead")->isFavourite) << "keys differ by case";
    EXPECT_EQ (library.countFavourites(), 1);

    library.setFavourite ("Factory/Init", true);
    // The rescan builds the entries again; the favourite flags must come back from the stored
    // list, for built-in presets too.
    library.rescan();
    EXPECT_TRUE (library.findEntry ("Factory/Init")->isFavourite);
    EXPECT_EQ (library.countFavourites(), 2);

    library.setFavourite ("User/Lead", false);
    EXPECT_FALSE (library.findEntry ("User/Lead")->isFavourite);
    EXPECT_EQ (str (readFavouritesFile (library.getFavouritesFile())), str ({ "Factory/Init" }));

    // Three elements, two keys: the repeated "User/lead" is dropped, "User/Lead" is a different
    // key and stays. The element name is matched without case.
    library.getFavouritesFile().replaceWithText ("<X><favorite key=\"User/lead\"/><FAVORITE key=\"User/lead\"/><FAVORITE key=\"User/Lead\"/></X>");
    library.rescan();
    EXPECT_EQ (str (library.favourites), str ({ "User/lead", "User/Lead" }));
    library.getFavouritesFile().replaceWithText ("<X><FAVORITE key=");
    // A list that cannot be parsed counts as empty; the favourites read before are not kept.
    library.rescan();
    EXPECT_TRUE (library.favourites.isEmpty());
}

TEST (PresetLibrary, InstancesSharingAFolderKeepEachOthersChanges)
{
    ScopedHome home;
    const auto root = getUserDataFolder().getChildFile ("VESKS");
    PresetLibrary a (root, { textOf (spaceTree ("Hall")), textOf (spaceTree ("Room")) }, spaceKind);
    PresetLibrary b (root, { textOf (spaceTree ("Hall")), textOf (spaceTree ("Room")) }, spaceKind);

    // Each instance changes its own copy of lists read long before.
    EXPECT_TRUE (a.setFavourite ("Factory/Hall", true));
    // At this point b's list dates from before a's change. The change is applied to the current
    // file, not to that old list, so Factory/Hall survives and Factory/Room is added after it.
    EXPECT_TRUE (b.setFavourite ("Factory/Room", true));
    EXPECT_EQ (str (readFavouritesFile (root.getChildFile ("favorites.xml"))), str ({ "Factory/Hall", "Factory/Room" }));
    EXPECT_TRUE (b.findEntry ("Factory/Hall")->isFavourite) << "the other instance's change shows";
    EXPECT_TRUE (a.setFavourite ("Factory/Hall", false));
    EXPECT_EQ (str (readFavouritesFile (root.getChildFile ("favorites.xml"))), str ({ "Factory/Room" }));

    EXPECT_TRUE (a.setQuickSlot (0, "Factory/Hall"));
    EXPECT_TRUE (b.toggleQuickSlot ("Factory/Room", true));
    EXPECT_TRUE (b.setQuickSlot (5, "Factory/Hall"));
    EXPECT_TRUE (a.replaceQuickKey ("Factory/Room", "Factory/Other"));
    // Each step starts from the file: a puts Hall in slot 0, b finds that taken and puts Room in
    // slot 1, b moves Hall to slot 5, which frees slot 0, and a renames Room to Other in slot 1.
    EXPECT_EQ (str (readQuickSlotsFile (root.getChildFile ("quick.xml"))), str ({ "", "Factory/Other", "", "", "", "Factory/Hall" }));
    EXPECT_EQ (str (a.quick), str (readQuickSlotsFile (root.getChildFile ("quick.xml"))));

    // Many changes from two threads at once, each through its own instance and its own lock
    // handle: not one is lost.
    std::thread first ([&] { for (int i = 0; i < 40; ++i) a.setFavourite ("User/a" + juce::String (i), true); });
    std::thread second ([&] { for (int i = 0; i < 40; ++i) b.setFavourite ("User/b" + juce::String (i), true); });
    first.join();
    second.join();
    // A change made while the other instance held the lock longer than a frame was held back;
    // it is written once the lock is free.
    EXPECT_TRUE (a.retryHeldBackChanges());
    EXPECT_TRUE (b.retryHeldBackChanges());
    // 40 keys from each thread and Factory/Room from before: 40 + 40 + 1 = 81.
    EXPECT_EQ (readFavouritesFile (root.getChildFile ("favorites.xml")).size(), 81);
}

// Another process holding the library's lock never makes a favourite click wait for it: the
// change shows at once and is written when the lock is free, on top of what the other process
// wrote meanwhile.
TEST (PresetLibrary, ABusyLockHoldsTheChangeBackInsteadOfWaiting)
{
    ScopedHome home;
    const auto root = getUserDataFolder().getChildFile ("VESKS");
    PresetLibrary library (root, { textOf (spaceTree ("Hall")), textOf (spaceTree ("Room")) }, spaceKind);

    const auto lockPath = root.getChildFile (LibraryLock::fileName).getFullPathName();
    // flock belongs to the opened file, not to the process. A separate open therefore competes
    // with the library just as another process would.
    const int other = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE (other, 0);
    // LOCK_NB makes the call fail at once if the lock is taken, so the test cannot hang here.
    ASSERT_EQ (::flock (other, LOCK_EX | LOCK_NB), 0);

    // True although nothing is on disk yet: a change that is held back is not a failed one.
    EXPECT_TRUE (library.setFavourite ("Factory/Hall", true));
    EXPECT_TRUE (library.toggleQuickSlot ("Factory/Room", true));
    EXPECT_TRUE (library.findEntry ("Factory/Hall")->isFavourite);
    EXPECT_EQ (library.quick[0], "Factory/Room");
    EXPECT_FALSE (root.getChildFile ("favorites.xml").exists()) << "written without the lock";
    EXPECT_FALSE (root.getChildFile ("quick.xml").exists());
    // The lock is still taken, so the changes stay waiting and the call reports that by returning
    // false.
    EXPECT_FALSE (library.retryHeldBackChanges());

    // The other process writes its own favourite, and the library rescans meanwhile.
    ASSERT_TRUE (writeFavouritesFile (root.getChildFile ("favorites.xml"), { "User/Theirs" }));
    // The file now lists User/Theirs alone. The waiting change has to be laid over what was read,
    // or the star would vanish until the next write.
    library.rescan();
    EXPECT_TRUE (library.findEntry ("Factory/Hall")->isFavourite) << "a held-back change still shows";

    ::flock (other, LOCK_UN);
    ::close (other);
    EXPECT_TRUE (library.retryHeldBackChanges());
    // Theirs comes first, since the change is added to the file as it is now. Writing the
    // library's older list would have removed it.
    EXPECT_EQ (str (readFavouritesFile (root.getChildFile ("favorites.xml"))), str ({ "User/Theirs", "Factory/Hall" }));
    EXPECT_EQ (readQuickSlotsFile (root.getChildFile ("quick.xml"))[0], "Factory/Room");
}

TEST (PresetLibrary, PresetsWithAByteOrderMarkAreRead)
{
    ScopedHome home;
    const auto root = getUserDataFolder().getChildFile ("VESKS");
    // The accented letter takes two bytes in UTF-8, and the last character lies beyond U+FFFF, so
    // in UTF-16 it needs a surrogate pair. A reader that drops either half would change the name.
    const auto text = textOf (spaceTree (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xf0\x9f\x8e\xb9")));

    juce::MemoryBlock utf8Bom ("\xef\xbb\xbf", 3), utf16le ("\xff\xfe", 2), utf16be ("\xfe\xff", 2);
    utf8Bom.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    const auto utf16 = text.toUTF16();
    // Walks over the 16-bit units rather than whole characters, so both halves of a surrogate pair
    // are written.
    for (auto p = utf16.getAddress(); *p != 0; ++p)
    {
        // Splits one unit into its low and high byte; be is the same pair reversed. For 0xD83C, le
        // holds 3C D8 and be holds D8 3C.
        const char le[] = { (char) (*p & 0xff), (char) (*p >> 8) }, be[] = { le[1], le[0] };
        utf16le.append (le, 2);
        utf16be.append (be, 2);
    }
    ASSERT_TRUE (root.getChildFile ("User").createDirectory());
    ASSERT_TRUE (root.getChildFile ("User/bom8.vesk").replaceWithData (utf8Bom.getData(), utf8Bom.getSize()));
    ASSERT_TRUE (root.getChildFile ("User/le16.vesk").replaceWithData (utf16le.getData(), utf16le.getSize()));
    ASSERT_TRUE (root.getChildFile ("User/be16.vesk").replaceWithData (utf16be.getData(), utf16be.getSize()));
    // The length is given because the data contains a zero byte.
    juce::MemoryBlock broken ("\xff\xfe\x00\xd8", 4); // a lone high surrogate
    ASSERT_TRUE (root.getChildFile ("User/broken.vesk").replaceWithData (broken.getData(), broken.getSize()));
    juce::MemoryBlock marks (3 * 200000); // one mark is taken off, never a run of them
    for (size_t i = 0; i < marks.getSize(); i += 3)
        marks.copyFrom ("\xef\xbb\xbf", (int) i, 3);
    ASSERT_TRUE (root.getChildFile ("User/marks.vesk").replaceWithData (marks.getData(), marks.getSize()));

    PresetLibrary library (root, {}, spaceKind);
    for (const char* key : { "User/bom8", "User/le16", "User/be16" })
    {
        SCOPED_TRACE (key);
        ASSERT_NE (library.findEntry (key), nullptr);
        EXPECT_EQ (library.findEntry (key)->meta.name, juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xf0\x9f\x8e\xb9")));
    }
    // broken.vesk and marks.vesk; both are counted, and neither stops the scan of the other files.
    EXPECT_EQ (library.unreadableCount, 2);
}

TEST (PresetLibrary, AScanRemovesOurOwnStaleTemporaryFiles)
{
    ScopedHome home;
    const auto root = getUserDataFolder().getChildFile ("VESKS");
    // Created before the files below, so that its first scan cannot remove them and the User
    // folder already exists.
    PresetLibrary library (root, {}, spaceKind);

    // Old enough for the scan to take the file as left behind; a file just written is not.
    const auto twoHoursAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (2.0);
    // A name is ours when it starts with a dot and ends in a dot, eight hex digits and .tmp;
    // digits in either case count. The last two cases each break one part: a "z" among the digits,
    // and no leading dot.
    struct
    {
        juce::File file;
        bool old, removed;
    } cases[] = {
        { root.getChildFile ("User/.Hall.vesk.0123abcd.tmp"), true, true },
        { root.getChildFile (".favorites.xml.89ABCDEF.tmp"), true, true },
        { root.getChildFile ("User/.Room.vesk.01234567.tmp"), false, false }, // a save may still be running
        { root.getChildFile ("User/.notes.tmp"), true, false },                // not ours
        { root.getChildFile ("User/.Hall.vesk.0123abcz.tmp"), true, false },
        { root.getChildFile ("User/Hall.vesk.0123abcd.tmp"), true, false },
    };
    for (auto& c : cases)
    {
        ASSERT_TRUE (c.file.replaceWithText ("partial"));
        if (c.old)
        {
            // Set after the text, since writing the file gives it the current time.
            ASSERT_TRUE (c.file.setLastModificationTime (twoHoursAgo));
        }
    }
    library.rescan();
    for (const auto& c : cases)
        EXPECT_EQ (c.file.exists(), ! c.removed) << c.file.getFileName();
}

TEST (PresetLibrary, FailedListWritesAreReported)
{
    ScopedHome home;
    const auto root = getUserDataFolder().getChildFile ("STUDIOS");
    PresetLibrary library (root, {}, studioKind);
    // A folder where the file belongs: the replace fails even for a privileged user.
    library.getFavouritesFile().createDirectory();
    library.getQuickSlotsFile().createDirectory();

    EXPECT_FALSE (library.setFavourite ("User/A", true));
    // The user's change stays visible although the save failed; false is the only sign of it.
    EXPECT_TRUE (library.favourites.contains ("User/A")) << "the list in memory keeps the change";
    EXPECT_FALSE (library.saveFavourites());
    EXPECT_FALSE (library.setQuickSlot (1, "User/A"));
    // False here means that the save failed, not that the strip is full: the key did get a slot,
    // as the next line shows.
    EXPECT_FALSE (library.toggleQuickSlot ("User/B", true));
    EXPECT_TRUE (library.isInQuickSlots ("User/B"));
    // Works on the slots in memory, where User/A is now in slot 1; User/C takes its place, and the
    // removal after it has something to remove.
    EXPECT_FALSE (library.replaceQuickKey ("User/A", "User/C"));
    EXPECT_FALSE (library.toggleQuickSlot ("User/C", false));
    // Failed saves must clear away their temporary files as well.
    EXPECT_TRUE (root.findChildFiles (juce::File::findFiles, false, "*.tmp", juce::File::FollowSymlinks::no).isEmpty());
    // favorites.xml and quick.xml are folders here and are not found by a search for files; hidden
    // files are left out.
    EXPECT_TRUE (root.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false).isEmpty());
}

//==============================================================================
TEST (PresetLibrary, PackNameRules)
{
    // A valid name has 1 to 60 characters once outer spaces are cut, is not Factory in any case,
    // and has no leading dot or tilde, slash, # or control character. Deleting goes by the name as
    // it stands: " factory " is invalid but deletable, because a folder really called that is not
    // the built-in one.
    const struct
    {
        juce::String name;
        // The two are independent: User may be saved into but not deleted, while a folder named
        // "~" may be deleted though nobody could create it under that name here.
        bool valid, deletable;
    } cases[] = {
        { juce::String::repeatedString ("a", 60), true, true },
        { juce::String::repeatedString ("a", 61), false, true },
        { "  " + juce::String::repeatedString ("a", 60) + " ", true, true },
        { "  Drums  ", true, true },
        { "", false, false },
        { "   ", false, true },
        { "Factory", false, false },
        { "factory", false, false },
        { "FACTORY", false, false },
        { " factory ", false, true },
        { "User", true, false },
        { "user", true, false },
        { "Sorvan", true, false },
        { "SORVAN", true, false },
        { ".hidden", false, true },
        { " .hidden", false, true },
        { "a#b", false, true },
        { "a/b", false, true },
        { "..", false, true },
        { "~", false, true },
        { "~root", false, true },
        { "a~b", true, true },
        { "Tab\there", false, true },
        { "Pack 2", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("\"" + c.name + "\"");
        EXPECT_EQ (isValidPackName (c.name), c.valid);
        EXPECT_EQ (isDeletablePackName (c.name), c.deletable);
    }
}

TEST (PresetLibrary, PackFoldersNeverLeaveTheLibrary)
{
    ScopedHome home;
    const auto root = getUserDataFolder().getChildFile ("VESKS");
    PresetLibrary library (root, { textOf (spaceTree ("Hall A")) }, spaceKind);
    library.addFactoryPack ("Sorvan", { textOf (spaceTree ("(s) - one")) }, {});

    for (const auto* name : { "~", "~root", "User", "a~", "..a", "a b" })
    {
        SCOPED_TRACE (name);
        // The expected path is joined as text, because getChildFile would turn "~" into the home
        // folder. "..a" is an ordinary name, only a whole ".." leads upwards.
        EXPECT_EQ (library.getPackFolder (name), juce::File (root.getFullPathName() + "/" + name));
    }
    for (const auto* name : { "", ".", "..", "../x", "a/b", "/" })
    {
        SCOPED_TRACE (name);
        // An empty File is the refusal. An empty name or "." must be refused too, as either would
        // name the library's root instead of a pack in it.
        EXPECT_EQ (library.getPackFolder (name), juce::File());
        EXPECT_EQ (childInside (root, name), juce::File());
    }

    // Built-in packs are recognised without regard to case and outer spaces, so " Sorvan " cannot
    // slip past. The names below merely contain such a word or do not match at all.
    for (const auto* name : { "Factory", "factory", "Sorvan", "sorvan", "SORVAN", " Sorvan " })
        EXPECT_FALSE (library.canSaveIntoPack (name)) << name;
    for (const auto* name : { "User", "Mine", "Sorvan 2" })
        EXPECT_TRUE (library.canSaveIntoPack (name)) << name;
    EXPECT_TRUE (library.isBuiltInPackName ("sorvan"));
    // User is listed with the built-in packs but belongs to the user, so presets can be saved into
    // it.
    EXPECT_FALSE (library.isBuiltInPackName ("User"));
}

TEST (PresetLibrary, LibrariesBuiltOnTwoThreadsAtOnceAgree)
{
    // Processor instances share what scans learned; a host may build two at the same time.
    ScopedHome home;
    const auto root = getUserDataFolder().getChildFile ("VESKS");
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE (saveTreeToFile (spaceTree ("Space " + juce::String (i)), root.getChildFile ("Pack/Space " + juce::String (i) + ".vesk")));
    const std::vector<juce::String> builtIn { textOf (spaceTree ("Hall A")), textOf (spaceTree ("Hall B")) };

    // Each thread writes to its own element and the main thread reads after both joins, so no lock
    // is needed.
    juce::StringArray keys[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread ([&, t] {
            // Several rounds let one thread use results of earlier scans while the other is still
            // adding to them.
            for (int round = 0; round < 3; ++round)
            {
                PresetLibrary library (root, builtIn, spaceKind);
                keys[t] = keysOf (library);
                keys[t].sort (false);
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Twelve files and two built-in presets make 14. The size is checked separately because two
    // equally incomplete lists would pass the comparison below.
    EXPECT_EQ (keys[0].size(), 14);
    EXPECT_EQ (str (keys[0]), str (keys[1]));
}
