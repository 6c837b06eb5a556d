// The window's preset flows against a temporary library: the save dialogs' answers, saving
// into new packs, replacing, editing the current preset, stepping round the studios, the
// prefilled dialogs with their info line, and presets that cannot be read.
#include "UiEvents.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "learning/VeskAnalysis.h"
#include "presets/PresetLibrary.h"
#include "ui/editor/PluginEditor.h"
#include "ui/style/VeskDialog.h"
#include <gtest/gtest.h>
#include <functional>

using vesk::presets::PresetMeta;
using vesk::presets::SaveDialog;
using Mode = vesk::presets::SaveDialog::Mode;

namespace
{
// Looks through the direct children only and returns the first dialog, or null when none is shown.
VeskDialog* findFlowsMessageBox (juce::Component& parent)
{
    for (auto* c : parent.getChildren())
        if (auto* d = dynamic_cast<VeskDialog*> (c))
            return d;
    return nullptr;
}

// The type has a default because a vesk can't be saved without one. Author and creation time stay
// unset, which lets the tests see what saving fills in.
PresetMeta namedMeta (const juce::String& name, const juce::String& type = "Hall")
{
    PresetMeta m;
    m.name = name;
    m.type = type;
    return m;
}

// A real processor and editor working on a library in a temporary folder of their own, so the
// tests can check files on disk as well as state in memory.
struct FlowsFixture : ::testing::Test
{
    // The random name keeps tests that run at the same time out of each other's files.
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("vesk-flows-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    std::unique_ptr<VeskAudioProcessor> processor;
    std::unique_ptr<VeskAudioProcessorEditor> editor;

    void SetUp() override
    {
        dir.createDirectory();
        processor = std::make_unique<VeskAudioProcessor>();
        // Redirected before the editor is created, so that the editor starts out with the
        // temporary library.
        processor->libraryRoot = dir.getChildFile ("Sorvan");
        editor = std::make_unique<VeskAudioProcessorEditor> (*processor);
    }
    void TearDown() override
    {
        // A test that stopped early may leave a message box open. It is dismissed and the messages
        // are pumped while the editor still exists.
        if (auto* box = findFlowsMessageBox (editor->getContent()))
            box->exitModalState (0);
        uievents::pump();
        // The editor refers to the processor, so it must go first; the folder is removed once
        // neither is left to use it.
        editor.reset();
        processor.reset();
        dir.deleteRecursively();
    }

    // The two libraries are kept apart throughout: studios in STUDIOS with the extension .studio,
    // learned spaces in VESKS with .vesk. Where a kind is given as a number, 1 is a studio and 0 a
    // vesk.
    vesk::presets::PresetLibrary& studios() { return processor->getStudioLibrary(); }
    vesk::presets::PresetLibrary& spaces() { return processor->getSpaceLibrary(); }
    juce::File studioFolder (const juce::String& pack) { return dir.getChildFile ("Sorvan/STUDIOS/" + pack); }
    juce::File spaceFolder (const juce::String& pack) { return dir.getChildFile ("Sorvan/VESKS/" + pack); }

    // Takes the value in the parameter's own units. It is converted first, because JUCE's
    // setValueNotifyingHost expects 0 to 1.
    void setParam (const char* id, float plain)
    {
        auto* p = processor->parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }
    // The raw value is in the parameter's own units too, so it can be compared directly with what
    // setParam was given.
    float param (const char* id) { return processor->parameters.getRawParameterValue (id)->load(); }

    /** The meta and pack the dialog would hand on, as it stands. */
    std::pair<PresetMeta, juce::String> formOf (SaveDialog& dialog)
    {
        // Stays a pair of empty values if save() never reaches the callback, for instance when the
        // form itself refuses.
        std::pair<PresetMeta, juce::String> got;
        // The dialog's real handler is put aside and restored afterwards; otherwise later saves in
        // the same test would never reach the library.
        auto saved = dialog.onSave;
        dialog.onSave = [&] (Mode, const PresetMeta& m, const juce::String& pack, bool)
        {
            got = { m, pack };
            // A non-empty answer counts as an error, so the dialog stays open and nothing is
            // written.
            return juce::String ("kept open");
        };
        dialog.save();
        dialog.onSave = saved;
        return got;
    }

    /** The message box shown over the window: its title and message, then closed. */
    std::pair<juce::String, juce::String> takeMessageBox()
    {
        auto* box = findFlowsMessageBox (editor->getContent());
        // Without a box both strings are empty, so a test expecting a message fails on the
        // comparison and doesn't crash.
        if (box == nullptr)
            return {};
        // Copied before closing, as the box may be gone once the messages have been pumped.
        std::pair<juce::String, juce::String> shown { box->getTitle(), box->getMessage() };
        box->exitModalState (0);
        uievents::pump();
        return shown;
    }
};
} // namespace

TEST_F (FlowsFixture, SaveAnswersTable)
{
    // One refused save and its exact answer. The order of the checks matters too, so some rows are
    // wrong in two ways.
    struct Case
    {
        const char* what;
        int kind;
        PresetMeta meta;
        juce::String pack;
        bool withSpace;
        juce::String expected;
    };
    // In the fourth row both the type and the space are missing, and the answer names the type.
    // Built-in packs are recognised whatever their case, and the answer quotes the name as it was
    // typed.
    const Case cases[] = {
        { "studio without a name", 1, namedMeta (""), "User", true, "give the studio a name." },
        { "vesk without a name", 0, namedMeta (""), "User", true, "give the vesk a name." },
        { "vesk without a type", 0, namedMeta ("Cave", ""), "User", true, "pick a type." },
        { "type checked before the space", 0, namedMeta ("Cave", ""), "User", false, "pick a type." },
        { "no space", 0, namedMeta ("Cave"), "User", false, "there's no vesk to save yet (drop, record or load one first)." },
        { "empty pack", 1, namedMeta ("Kick"), "", true, "choose or name a pack." },
        { "Factory", 1, namedMeta ("Kick"), "Factory", true, "\"Factory\" is built in: choose or name another pack." },
        { "factory", 0, namedMeta ("Kick"), "factory", true, "\"factory\" is built in: choose or name another pack." },
        { "the second built-in pack", 1, namedMeta ("Kick"), "Sorvan", true, "\"Sorvan\" is built in: choose or name another pack." },
        { "the second built-in pack in capitals", 0, namedMeta ("Kick"), "SORVAN", true, "\"SORVAN\" is built in: choose or name another pack." },
        { "dot", 1, namedMeta ("Kick"), ".hidden", true, "\".hidden\" can't be a pack name: choose or name another pack." },
        { "separator", 1, namedMeta ("Kick"), "a/b", true, "\"a/b\" can't be a pack name: choose or name another pack." },
        { "too long", 1, namedMeta ("Kick"), juce::String::repeatedString ("p", 61), true,
          "\"" + juce::String::repeatedString ("p", 61) + "\" can't be a pack name: choose or name another pack." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The space stays cleared for the rows that follow, so a row that needs a learned space
        // belongs above the first one without.
        if (! c.withSpace)
            processor->clearAnalysis();
        // The last argument is the permission to overwrite; here it is withheld.
        const auto answer = c.kind == 1 ? editor->saveStudioPreset (Mode::save, c.meta, c.pack, false)
                                        : editor->saveSpacePreset (Mode::save, c.meta, c.pack, false);
        EXPECT_EQ (answer, c.expected);
        EXPECT_FALSE (dir.getChildFile ("Sorvan/STUDIOS/sorvan").exists());
        EXPECT_FALSE (dir.getChildFile ("Sorvan/VESKS/SORVAN").exists());
    }
    // The library's own answers come back unchanged.
    ASSERT_EQ (editor->saveStudioPreset (Mode::save, namedMeta ("Kick"), "User", false), "");
    // An empty answer means success, so the first save creates the file and the same save again
    // meets it.
    EXPECT_EQ (editor->saveStudioPreset (Mode::save, namedMeta ("Kick"), "User", false),
               "A STUDIO called \"Kick\" already exists in User.");
}

TEST_F (FlowsFixture, EveryPackTheSaveFormOffersTakesTheSave)
{
    ASSERT_EQ (editor->saveStudioPreset (Mode::save, namedMeta ("Kick"), "Live", false), "");
    ASSERT_EQ (editor->saveSpacePreset (Mode::save, namedMeta ("Cave"), "Rooms", false), "");
    // An edit moves its preset: it is edited where the last save put it.
    juce::String kickPack = "Live", cavePack = "Rooms";
    // A way of opening the form. movedPack points to the variable holding the preset's present
    // pack, or is null for plain saves, which leave the original where it is.
    struct Route
    {
        const char* what;
        int kind;
        std::function<void()> open;
        juce::String* movedPack;
    };
    // The lambdas capture the pack variables by reference, so each reopening builds its key from
    // the latest pack: "Live/Kick" at first, "User/Kick" once it has moved there.
    const Route routes[] = {
        { "save a studio", 1, [&] { editor->openStudioSaveDialog(); }, nullptr },
        { "edit a studio", 1, [&] { editor->editStudioPreset (kickPack + "/Kick", namedMeta ("Kick"), kickPack); }, &kickPack },
        { "save a vesk", 0, [&] { editor->openSpaceSaveDialog(); }, nullptr },
        { "edit a vesk", 0, [&] { editor->editSpacePreset (cavePack + "/Cave", namedMeta ("Cave"), cavePack); }, &cavePack },
    };
    for (const auto& route : routes)
    {
        SCOPED_TRACE (route.what);
        auto& library = route.kind == 1 ? studios() : spaces();
        auto& dialog = route.kind == 1 ? editor->getStudioSaveDialog() : editor->getSpaceSaveDialog();
        // Opened once to collect the packs on offer. The list is copied before any saving, since
        // the form is reopened and refilled for each pack.
        route.open();
        ASSERT_TRUE (dialog.isVisible());
        juce::StringArray offered;
        for (int i = 0; i < dialog.getPackBox().getNumItems(); ++i)
            if (dialog.getPackBox().getItemId (i) != SaveDialog::newPackItemId)
                offered.add (dialog.getPackBox().getItemText (i));
        EXPECT_TRUE (offered.contains ("User")) << offered.joinIntoString (", ");
        EXPECT_TRUE (offered.contains (route.kind == 1 ? "Live" : "Rooms")) << offered.joinIntoString (", ");
        // Tests both directions: a pack of the user's must be offered, and a built-in one must
        // not.
        for (const auto& pack : library.getPackNames())
            EXPECT_EQ (offered.contains (pack), ! library.isBuiltInPackName (pack)) << pack;

        // Each pack offered takes the save the form makes.
        for (const auto& pack : offered)
        {
            SCOPED_TRACE (pack);
            // A successful save closes the form, so it has to be opened anew for each pack.
            route.open();
            auto& box = dialog.getPackBox();
            for (int i = 0; i < box.getNumItems(); ++i)
                if (box.getItemText (i) == pack)
                    box.setSelectedId (box.getItemId (i), juce::sendNotificationSync);
            ASSERT_EQ (box.getText(), pack);
            // A plain save needs a name not yet taken, such as "Take Live", because the prefilled
            // one may already exist in that pack. An edit keeps its name and changes only its
            // pack.
            if (route.movedPack == nullptr)
                dialog.getNameEditor().setText ("Take " + pack, false);
            dialog.save();
            EXPECT_FALSE (dialog.isVisible()) << dialog.getErrorLabel().getText();
            // Updated only after a successful move; otherwise the next opening would look for the
            // preset where it isn't.
            if (route.movedPack != nullptr && ! dialog.isVisible())
                *route.movedPack = pack;
        }
    }
}

TEST_F (FlowsFixture, StudioSavedIntoANewPackBecomesTheCleanCurrentPreset)
{
    // Records the kind passed with each notification, so a missing or doubled call shows as well.
    std::vector<int> changedKinds;
    editor->onLibraryChanged = [&] (int kind) { changedKinds.push_back (kind); };
    // Moves the sound away from the loaded preset first. That the preset is unmodified after
    // saving then shows that the save set a new baseline.
    setParam (vesk::ParamIds::tail, 3.0f);
    ASSERT_EQ (editor->saveStudioPreset (Mode::save, namedMeta ("Kick"), "Live", false), "");
    EXPECT_EQ (changedKinds, std::vector<int> { 1 }) << "a browser on screen refreshes";
    EXPECT_TRUE (studioFolder ("Live").getChildFile ("Kick.studio").existsAsFile());
    // A key is the pack and the name joined by a slash.
    EXPECT_EQ (processor->presetKey, "Live/Kick");
    EXPECT_EQ (processor->presetName, "Kick");
    EXPECT_FALSE (processor->isPresetModified());
    const auto* entry = studios().findEntry ("Live/Kick");
    ASSERT_NE (entry, nullptr);
    // The form left the author empty, so saving filled in "User" and a creation time.
    EXPECT_EQ (entry->meta.author, "User");
    EXPECT_GT (entry->meta.created, 0);

    // Called by hand so that the bar is up to date at once, without waiting for the timer. The bar
    // shows names in lower case.
    editor->timerCallback();
    EXPECT_EQ (editor->getPresetBar().getShownText(), "kick");

    // Overwrite (the dialog's second click) replaces the file with the sound as it is now.
    setParam (vesk::ParamIds::tail, 5.0f);
    EXPECT_TRUE (processor->isPresetModified());
    ASSERT_EQ (editor->saveStudioPreset (Mode::save, namedMeta ("Kick"), "Live", true), "");
    EXPECT_FALSE (processor->isPresetModified());
    // Reads the file itself and not the library's entry, to prove that the new value 5.0 reached
    // the disk.
    const auto tree = vesk::presets::loadTreeFromFile (studioFolder ("Live").getChildFile ("Kick.studio"), 1);
    EXPECT_FLOAT_EQ (vesk::presets::readParamsFromTree (tree)[vesk::ParamIds::tail], 5.0f);
    // Still one preset: it was replaced, not added next to the old one.
    EXPECT_EQ (studios().countInPack ("Live"), 1);
}

TEST_F (FlowsFixture, SpaceSavedIsReadBackAsTheCurrentSpace)
{
    // A value away from the default, so that a reset on reading the space back would be noticed.
    setParam (vesk::ParamIds::intensity, 1.5f);
    std::vector<int> changedKinds;
    editor->onLibraryChanged = [&] (int kind) { changedKinds.push_back (kind); };
    ASSERT_EQ (editor->saveSpacePreset (Mode::save, namedMeta ("Cave", "Chamber"), "Rooms", false), "");
    EXPECT_EQ (changedKinds, std::vector<int> { 0 });
    EXPECT_TRUE (spaceFolder ("Rooms").getChildFile ("Cave.vesk").existsAsFile());
    EXPECT_EQ (processor->veskKey, "Rooms/Cave");
    // The saved name also becomes the name of the space in use, though the space itself is the
    // same.
    EXPECT_EQ (processor->copyAnalysis().sourceName, "Cave");
    EXPECT_FLOAT_EQ (param (vesk::ParamIds::intensity), 1.5f) << "the same space: intensity stays";
    const auto* entry = spaces().findEntry ("Rooms/Cave");
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry->meta.type, "Chamber");
    EXPECT_EQ (entry->meta.author, "User");
}

TEST_F (FlowsFixture, EditingRenamesTheCurrentPresetOnly)
{
    ASSERT_EQ (editor->saveStudioPreset (Mode::save, namedMeta ("Other"), "User", false), "");
    // Saved last, so "User/Kick" is the current preset and "User/Other" is not.
    ASSERT_EQ (editor->saveStudioPreset (Mode::save, namedMeta ("Kick"), "User", false), "");
    // Changes the sound after saving, to see below whether an edit wrongly clears the modified
    // state.
    setParam (vesk::ParamIds::size, 0.9f);
    ASSERT_TRUE (processor->isPresetModified());

    // Another studio: the current preset stays as it was.
    editor->editStudioPreset ("User/Other", namedMeta ("Other"), "User");
    EXPECT_TRUE (editor->getStudioSaveDialog().isVisible());
    EXPECT_EQ (editor->getStudioSaveDialog().getSaveButton().getButtonText(), "Apply");
    // The edit applies to the key remembered by editStudioPreset just before, so the two calls
    // belong together. Name and pack change in one step here, from "User/Other" to "Mine/Other 2".
    ASSERT_EQ (editor->saveStudioPreset (Mode::edit, namedMeta ("Other 2"), "Mine", false), "");
    EXPECT_EQ (processor->presetKey, "User/Kick");
    EXPECT_NE (studios().findEntry ("Mine/Other 2"), nullptr);

    // The current one: renamed, still modified.
    editor->editStudioPreset ("User/Kick", namedMeta ("Kick"), "User");
    EXPECT_EQ (editor->getEditingStudioKey(), "User/Kick");
    ASSERT_EQ (editor->saveStudioPreset (Mode::edit, namedMeta ("Snare"), "User", false), "");
    EXPECT_EQ (processor->presetKey, "User/Snare");
    EXPECT_EQ (processor->presetName, "Snare");
    // Renaming touches the name and not the sound, so the unsaved change to the size is still
    // reported.
    EXPECT_TRUE (processor->isPresetModified());
    // The old file must be gone, or the rename would have left a second copy.
    EXPECT_FALSE (studioFolder ("User").getChildFile ("Kick.studio").exists());

    // A learned space being edited follows too.
    ASSERT_EQ (editor->saveSpacePreset (Mode::save, namedMeta ("Cave"), "User", false), "");
    editor->editSpacePreset ("User/Cave", namedMeta ("Cave"), "User");
    ASSERT_EQ (editor->saveSpacePreset (Mode::edit, namedMeta ("Grotto"), "User", false), "");
    EXPECT_EQ (processor->veskKey, "User/Grotto");

    // Opening a dialog to save empties the key being edited.
    editor->openStudioSaveDialog();
    // Otherwise a later save could still be tied to the studio edited before.
    EXPECT_EQ (editor->getEditingStudioKey(), "");
}

TEST_F (FlowsFixture, SteppingFollowsTheBrowserListAndWraps)
{
    // Saved out of alphabetical order, so the order walked below must come from the query and not
    // from the order of saving.
    for (auto* name : { "Bravo", "Alpha", "Charlie" })
        ASSERT_EQ (editor->saveStudioPreset (Mode::save, namedMeta (name), "Steps", false), "");
    // Stands in for the browser's current filter. Restricting it to one pack leaves three known
    // presets and keeps the factory ones out of the walk.
    editor->studioBrowserQuery = []
    {
        vesk::presets::PresetQuery q;
        q.pack = "Steps";
        return q;
    };

    struct Step
    {
        const char* from;
        int delta;
        const char* to;
    };
    // Charlie + 1 wraps to Alpha, and Alpha - 1 to Charlie. A current key outside the list enters
    // it at the near end: forwards at the first preset, backwards at the last. An empty key is
    // treated the same way.
    const Step steps[] = {
        { "Steps/Alpha", 1, "Steps/Bravo" },     { "Steps/Charlie", 1, "Steps/Alpha" },
        { "Steps/Alpha", -1, "Steps/Charlie" },  { "Steps/Bravo", -1, "Steps/Alpha" },
        { "Factory/Init Vesk", 1, "Steps/Alpha" }, { "Factory/Init Vesk", -1, "Steps/Charlie" },
        { "", 1, "Steps/Alpha" },
    };
    int loads = 0;
    editor->onStudioLoaded = [&] { ++loads; };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (juce::String (s.from) + " " + juce::String (s.delta));
        // Only the key is set, nothing is loaded: stepping looks up its starting point by this
        // key.
        processor->presetKey = s.from;
        editor->stepStudioPreset (s.delta);
        EXPECT_EQ (processor->presetKey, s.to);
    }
    // One load for each of the steps, so no step loads twice or skips the callback.
    EXPECT_EQ (loads, (int) std::size (steps));

    // The bar's buttons step; sort order reversed reverses the walk.
    editor->studioBrowserQuery = []
    {
        vesk::presets::PresetQuery q;
        q.pack = "Steps";
        // The list is now Charlie, Bravo, Alpha. Alpha is last, so next wraps to Charlie, and
        // previous from Charlie wraps back to Alpha.
        q.ascending = false;
        return q;
    };
    processor->presetKey = "Steps/Alpha";
    editor->getPresetBar().getNextButton().triggerClick();
    // triggerClick delivers the click later through the message queue, so the test pumps until the
    // key changes or the limit is reached.
    uievents::pumpUntil ([&] { return processor->presetKey != "Steps/Alpha"; }, 10000);
    EXPECT_EQ (processor->presetKey, "Steps/Charlie");
    editor->getPresetBar().getPreviousButton().triggerClick();
    uievents::pumpUntil ([&] { return processor->presetKey != "Steps/Charlie"; }, 10000);
    EXPECT_EQ (processor->presetKey, "Steps/Alpha");

    // An empty list does nothing.
    editor->studioBrowserQuery = []
    {
        vesk::presets::PresetQuery q;
        q.pack = "Nothing";
        return q;
    };
    // With no presets there is nothing to wrap to, so the current key must survive.
    editor->stepStudioPreset (1);
    EXPECT_EQ (processor->presetKey, "Steps/Alpha");
}

TEST_F (FlowsFixture, DialogsOpenPrefilled)
{
    // The tags are put in lower case and joined by a middle dot with two spaces on either side.
    // The dot is written as its UTF-8 bytes, which is why the string goes through fromUTF8.
    EXPECT_EQ (VeskAudioProcessorEditor::makeAutoTagsLine ({ "Long", "Dark", "Recorded" }),
               juce::String::fromUTF8 ("auto tags:  long  \xc2\xb7  dark  \xc2\xb7  recorded"));

    // A factory studio: its name and tags, not its author, into User.
    ASSERT_EQ (processor->presetKey, "Factory/Init Vesk");
    editor->getPresetBar().getSaveButton().triggerClick();
    ASSERT_TRUE (uievents::pumpUntil ([&] { return editor->getStudioSaveDialog().isVisible(); }, 10000));
    auto& studioDialog = editor->getStudioSaveDialog();
    EXPECT_EQ (studioDialog.getMode(), Mode::save);
    // Reads the form through its own save path, so the values are those a real save would receive.
    auto [m, pack] = formOf (studioDialog);
    EXPECT_EQ (m.name, "Init Vesk");
    // Author and creation time are empty so that the copy is stamped as the user's own when saved.
    EXPECT_EQ (m.author, "");
    EXPECT_EQ (m.created, 0);
    EXPECT_EQ (pack, "User");
    EXPECT_FALSE (studioDialog.getInfoLabel().isVisible());

    // A user studio proposes its own pack and keeps its author.
    auto mine = namedMeta ("Kick");
    // An author other than the default "User", to tell a kept name from one filled in by saving.
    mine.author = "Ann";
    ASSERT_EQ (editor->saveStudioPreset (Mode::save, mine, "Live", false), "");
    editor->openStudioSaveDialog();
    // Assigns to the two variables bound earlier; a new structured binding would need new names.
    std::tie (m, pack) = formOf (studioDialog);
    EXPECT_EQ (m.name, "Kick");
    EXPECT_EQ (m.author, "Ann");
    EXPECT_EQ (pack, "Live");

    // No library preset: the preset's name, else the space's.
    processor->presetKey = "Gone/Kick";
    // The key points to no entry and the name is empty, which leaves the name of the learned space
    // as the last resort.
    processor->presetName = "";
    editor->openStudioSaveDialog();
    EXPECT_EQ (formOf (studioDialog).first.name, processor->copyAnalysis().sourceName);

    // The space dialog: the learned space's name, the studio's type, the space's own tags.
    processor->veskKey = "";
    const auto space = processor->copyAnalysis();
    ASSERT_TRUE (space.valid);
    // A disabled JUCE button ignores triggerClick, so it is enabled here without waiting for the
    // editor to do it.
    editor->findChild ("saveVeskButton")->setEnabled (true);
    dynamic_cast<juce::Button*> (editor->findChild ("saveVeskButton"))->triggerClick();
    auto& spaceDialog = editor->getSpaceSaveDialog();
    ASSERT_TRUE (uievents::pumpUntil ([&] { return spaceDialog.isVisible(); }, 10000));
    // The expected tags are computed here from the same space, so the test doesn't depend on which
    // tags that space happens to have.
    const auto facts = vesk::presets::computeSpaceFacts (vesk::writeAnalysisToTree (space), "File");
    EXPECT_EQ (spaceDialog.getInfoLabel().getText(), VeskAudioProcessorEditor::makeAutoTagsLine (facts));
    EXPECT_TRUE (spaceDialog.getInfoLabel().isVisible());
    EXPECT_EQ (formOf (spaceDialog).first.name, space.sourceName);

    // A space of the library: its meta; editing shows that entry's tags.
    ASSERT_EQ (editor->saveSpacePreset (Mode::save, namedMeta ("Cave", "Chamber"), "Rooms", false), "");
    editor->openSpaceSaveDialog();
    std::tie (m, pack) = formOf (spaceDialog);
    EXPECT_EQ (m.name, "Cave");
    EXPECT_EQ (m.type, "Chamber");
    EXPECT_EQ (pack, "Rooms");
    // Editing takes the tags from the stored entry and not from the space in use, which may be a
    // different one.
    editor->editSpacePreset ("Rooms/Cave", namedMeta ("Cave"), "Rooms");
    EXPECT_EQ (spaceDialog.getInfoLabel().getText(),
               VeskAudioProcessorEditor::makeAutoTagsLine (spaces().findEntry ("Rooms/Cave")->facts));
    editor->editSpacePreset ("Rooms/Nothing", namedMeta ("Nothing"), "Rooms");
    // A key without an entry has no tags to show, so the line from the previous opening must
    // disappear.
    EXPECT_FALSE (spaceDialog.getInfoLabel().isVisible());

    // Without a learned space the button opens nothing.
    spaceDialog.setVisible (false);
    // The form was hidden just above, so its visibility below is down to this one opening.
    processor->clearAnalysis();
    editor->openSpaceSaveDialog();
    EXPECT_FALSE (spaceDialog.isVisible());
}

TEST_F (FlowsFixture, UnreadablePresetsAreReportedAndChangeNothing)
{
    ASSERT_EQ (editor->saveStudioPreset (Mode::save, namedMeta ("Kick"), "User", false), "");
    ASSERT_EQ (editor->saveSpacePreset (Mode::save, namedMeta ("Cave"), "User", false), "");
    // Saved last, so Hall is the space in use while Cave is the one that gets damaged.
    ASSERT_EQ (editor->saveSpacePreset (Mode::save, namedMeta ("Hall"), "User", false), "");
    const auto studioFile = studioFolder ("User").getChildFile ("Kick.studio");
    const auto spaceFile = spaceFolder ("User").getChildFile ("Cave.vesk");
    // The intact texts are kept so that each case can start from good files.
    const auto goodStudio = studioFile.loadFileAsString(), goodSpace = spaceFile.loadFileAsString();
    // Still a well-formed preset, but its decay list no longer reads.
    auto damagedSpace = [] (const juce::String& text)
    {
        // If the attribute had another name, the replacement would change nothing and the case
        // would test an undamaged file.
        EXPECT_TRUE (text.contains ("bandT60s=\""));
        // Puts a word before the first number: a list "1.2,0.9" becomes "garbage,1.2,0.9". The XML
        // still parses, so the error surfaces only when the space is read.
        return text.replace ("bandT60s=\"", "bandT60s=\"garbage,");
    };

    // Which kind of preset is damaged, and how; the kind selects both the loader called and the
    // message expected.
    struct Case
    {
        const char* what;
        bool studio;
        std::function<void()> damage;
    };
    // Three degrees of damage for each kind: a file that no longer parses, no file at all, and one
    // that parses but holds a space that can't be read.
    const Case cases[] = {
        { "studio cut short", true, [&] { studioFile.replaceWithText (goodStudio.substring (0, 40)); } },
        { "studio deleted", true, [&] { studioFile.deleteFile(); } },
        { "studio with a damaged space", true, [&] { studioFile.replaceWithText (damagedSpace (goodStudio)); } },
        { "vesk cut short", false, [&] { spaceFile.replaceWithText (goodSpace.substring (0, 40)); } },
        { "vesk deleted", false, [&] { spaceFile.deleteFile(); } },
        { "vesk with a damaged space", false, [&] { spaceFile.replaceWithText (damagedSpace (goodSpace)); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (studioFile.replaceWithText (goodStudio));
        ASSERT_TRUE (spaceFile.replaceWithText (goodSpace));
        // Rescanned while both files are good, and damaged only afterwards. The library then still
        // lists the preset, so the load gets as far as the file; a preset it doesn't list would be
        // ignored without a message.
        studios().rescan();
        spaces().rescan();
        c.damage();

        // Keys that differ from the presets about to be loaded, so that a key set too early by a
        // failing load would be noticed.
        processor->veskKey = "User/Hall";
        processor->presetKey = "User/Other";
        // Intensity and tail are set to known values, so a load that applies its parameters before
        // finding the damage fails below.
        setParam (vesk::ParamIds::intensity, 1.7f);
        setParam (vesk::ParamIds::tail, 4.0f);
        const auto before = processor->copyAnalysis();
        if (c.studio)
            editor->loadStudioFromLibrary ("User/Kick");
        else
            editor->loadSpaceFromLibrary ("User/Cave");

        // Also closes the box, so that the next case doesn't find this one's message.
        const auto [title, message] = takeMessageBox();
        EXPECT_EQ (title, c.studio ? "studios" : "vesks");
        EXPECT_EQ (message, c.studio ? "\"Kick\" couldn't be read." : "\"Cave\" couldn't be read.");
        EXPECT_FLOAT_EQ (param (vesk::ParamIds::intensity), 1.7f);
        EXPECT_FLOAT_EQ (param (vesk::ParamIds::tail), 4.0f);
        EXPECT_EQ (processor->veskKey, "User/Hall");
        EXPECT_EQ (processor->presetKey, "User/Other");
        // The whole space is compared through its XML form, which catches a partial change that
        // the name alone would hide.
        EXPECT_EQ (vesk::writeAnalysisToTree (processor->copyAnalysis()).toXmlString(),
                   vesk::writeAnalysisToTree (before).toXmlString());
    }

    // A key the library does not hold is ignored without a message.
    editor->loadStudioFromLibrary ("User/Nobody");
    editor->loadSpaceFromLibrary ("User/Nobody");
    EXPECT_EQ (findFlowsMessageBox (editor->getContent()), nullptr);
}

TEST_F (FlowsFixture, LoadingAnotherSpaceResetsIntensityTheCurrentOneDoesNot)
{
    ASSERT_EQ (editor->saveSpacePreset (Mode::save, namedMeta ("Cave"), "User", false), "");
    ASSERT_EQ (editor->saveSpacePreset (Mode::save, namedMeta ("Hall"), "User", false), "");
    // The second save made Hall the space in use, which the first load below relies on.
    ASSERT_EQ (processor->veskKey, "User/Hall");
    // getDefaultValue is in the range 0 to 1, so it is compared further down with getValue and not
    // with param().
    const float defaultIntensity = processor->parameters.getParameter (vesk::ParamIds::intensity)->getDefaultValue();

    setParam (vesk::ParamIds::intensity, 1.7f);
    // Loads the space already in use. The user's setting is kept, just as it is after saving a
    // space.
    editor->loadSpaceFromLibrary ("User/Hall");
    EXPECT_FLOAT_EQ (param (vesk::ParamIds::intensity), 1.7f);

    editor->loadSpaceFromLibrary ("User/Cave");
    EXPECT_EQ (processor->veskKey, "User/Cave");
    // Another space does reset the intensity, as the earlier setting was made for the previous
    // one.
    EXPECT_FLOAT_EQ (processor->parameters.getParameter (vesk::ParamIds::intensity)->getValue(), defaultIntensity);
    EXPECT_EQ (processor->copyAnalysis().sourceName, "Cave");
}

TEST_F (FlowsFixture, TheWindowsSaveDialogsSaveThroughTheLibrary)
{
    // The whole road: bar button, form, a new pack, the Save button, the file.
    editor->getPresetBar().getSaveButton().triggerClick();
    auto& dialog = editor->getStudioSaveDialog();
    ASSERT_TRUE (uievents::pumpUntil ([&] { return dialog.isVisible(); }, 10000));
    // The text is set without a change message; the form reads the field when it saves.
    dialog.getNameEditor().setText ("Pad Wash", false);
    auto& box = dialog.getPackBox();
    // The entry for a new pack is chosen synchronously, so the form has reacted before the name is
    // filled in.
    box.setSelectedId (SaveDialog::newPackItemId, juce::sendNotificationSync);
    dialog.getNewPackEditor().setText ("Pads", false);
    dialog.getSaveButton().triggerClick();
    // The click arrives later, so the test waits for the form to close. If it stays open, its own
    // error text explains the failure.
    ASSERT_TRUE (uievents::pumpUntil ([&] { return ! dialog.isVisible(); }, 10000)) << dialog.getErrorLabel().getText().toStdString();
    EXPECT_TRUE (studioFolder ("Pads").getChildFile ("Pad Wash.studio").existsAsFile());
    EXPECT_EQ (processor->presetKey, "Pads/Pad Wash");

    // The same name again: the prompt, then the replace.
    editor->openStudioSaveDialog();
    // The form is prefilled with the current preset, "Pad Wash" in "Pads", so saving without a
    // change runs into the existing file.
    uievents::trigger (dialog.getSaveButton());
    // The first click only asks, and the form must stay open for the second.
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.getErrorLabel().getText(),
               "A STUDIO called \"Pad Wash\" already exists in Pads. Click Save again to replace it.");
    // A second click on the unchanged form counts as consent, and the save goes through as a
    // replacement.
    dialog.getSaveButton().triggerClick();
    ASSERT_TRUE (uievents::pumpUntil ([&] { return ! dialog.isVisible(); }, 10000));
}
