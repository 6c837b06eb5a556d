// The save dialog: what open puts into the form, what save hands on, the two-click replace
// and its disarming, and the keys and clicks that close it.
#include "UiEvents.h"
#include "presets/SpaceFacts.h"
#include "ui/browser/SaveDialog.h"
#include "ui/style/SorvanLookAndFeel.h"
#include <gtest/gtest.h>

using namespace uievents;
using vesk::presets::PresetMeta;
using vesk::presets::SaveDialog;

namespace
{
// The arguments of one onSave call, held by value. They can still be checked after the dialog has
// closed or been opened again with other data.
struct SaveCall
{
    SaveDialog::Mode mode;
    PresetMeta meta;
    juce::String pack;
    bool overwrite;
};

/** A dialog in a window, with an onSave that records its calls and answers like the library:
    a name listed in taken is refused unless overwrite is set. */
struct SaveDialogFixture
{
    // Declared before the window and so destroyed after it, because the window points to this look
    // without owning it.
    SharedLookAndFeelHolder look;
    Window window { { 100, 100, 892, 772 } };
    SaveDialog dialog;
    std::vector<SaveCall> calls;
    // Names that count as existing. The lookup joins pack and name with a slash, so the same name
    // in another pack is a different entry.
    juce::StringArray taken; // "pack/name"
    // It wins over taken and ignores overwrite, so a test can force any reply. Assigning an empty
    // string brings back the normal answers.
    juce::String answer;     // when set, returned instead

    // Kind 0 is the dialog for a vesk alone and kind 1 the one for a studio; the kind is fixed for
    // the dialog's life. The dialog is added hidden, and its own open shows it.
    explicit SaveDialogFixture (int kind) : dialog (kind)
    {
        window.setLookAndFeel (&look.get());
        window.addChildComponent (dialog);
        dialog.setBounds (window.getLocalBounds());
        // The returned text is the dialog's verdict: empty means saved and closes the form,
        // anything else is shown as an error and keeps it open. Each call is recorded before the
        // answer is chosen, so refused saves count as well.
        dialog.onSave = [this] (SaveDialog::Mode mode, const PresetMeta& meta, const juce::String& pack, bool overwrite)
        {
            calls.push_back ({ mode, meta, pack, overwrite });
            if (answer.isNotEmpty())
                return answer;
            // Refused only while overwrite is false, so the second save of an armed dialog gets
            // through.
            if (taken.contains (pack + "/" + meta.name) && ! overwrite)
                return "A VESK called \"" + meta.name + "\" already exists in " + pack + ".";
            return juce::String();
        };
    }
    // Takes the look away before the members are destroyed, so the window does not end its life
    // pointing at it.
    ~SaveDialogFixture() { window.setLookAndFeel (nullptr); }

    // The defaults give an empty form aimed at pack "A". Tests that only care about closing or
    // saving can call it with no arguments; this onSave accepts the empty name.
    void open (SaveDialog::Mode mode = SaveDialog::Mode::save, const PresetMeta& meta = {},
               const juce::StringArray& packs = { "Factory", "Sorvan", "User", "A", "B" }, const juce::String& pack = "A",
               const juce::String& info = {})
    {
        dialog.open (mode, meta, packs, pack, info);
        pump (); // the form's own posted change messages
    }

    // Picks by the visible text, since the item ids are the dialog's own business. The synchronous
    // notification makes the dialog react before this returns. A name that is not in the box
    // changes nothing, so the caller must pass one that is listed.
    void choosePack (const juce::String& name)
    {
        auto& box = dialog.getPackBox();
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i) == name)
                box.setSelectedId (box.getItemId (i), juce::sendNotificationSync);
    }

    // Sends real key presses through the window, so the editor needs the focus first. Selecting
    // everything makes the text replace the old content, and the pump delivers the editor's posted
    // change messages, which the disarming checks depend on.
    void typeInto (juce::TextEditor& editor, const juce::String& text)
    {
        editor.grabKeyboardFocus();
        editor.selectAll();
        typeText (window, text);
        pump();
    }

    // The texts in box order, including the entry for a new pack.
    juce::StringArray packItems()
    {
        juce::StringArray items;
        for (int i = 0; i < dialog.getPackBox().getNumItems(); ++i)
            items.add (dialog.getPackBox().getItemText (i));
        return items;
    }
};

// Every field is filled, including author, veskName and created, which the form does not show, so
// a value lost between open and save is noticed.
PresetMeta sampleMeta()
{
    PresetMeta m;
    m.name = "Stairwell";
    m.author = "Ann";
    m.type = "Hall";
    m.notes = "under the bridge";
    m.styles = { "Dark", "Wide" };
    m.madeFor = { "Drums", "FX" };
    m.veskName = "Stairs";
    m.created = 1234567;
    return m;
}
} // namespace

// Kind chooses the heading, the labels and which field the first chip group edits; mode chooses
// the verb and the button text. Each row opens a full form, checks what it shows and saves it
// untouched.
TEST (SaveDialog, OpenFillsTheFormForBothKindsAndModes)
{
    struct Case
    {
        int kind;
        SaveDialog::Mode mode;
        const char* heading;
        const char* button;
        // The first chip group shows the single type for kind 0 and the madeFor list for kind 1.
        // The sample has both filled, so a mix-up of the two would show.
        juce::StringArray typeSelection;
        const char* typeLabel;
    };
    const Case cases[] = {
        { 0, SaveDialog::Mode::save, "Save VESK   (the vesk only: decay, tone, resonances)", "Save", { "Hall" }, "TYPE" },
        { 0, SaveDialog::Mode::edit, "Edit VESK   (the vesk only: decay, tone, resonances)", "Apply", { "Hall" }, "TYPE" },
        { 1, SaveDialog::Mode::save, "Save STUDIO   (vesk + every knob + LFOs)", "Save", { "Drums", "FX" }, "MADE FOR  (pick any)" },
        { 1, SaveDialog::Mode::edit, "Edit STUDIO   (vesk + every knob + LFOs)", "Apply", { "Drums", "FX" }, "MADE FOR  (pick any)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.heading);
        SaveDialogFixture f (c.kind);
        EXPECT_FALSE (f.dialog.isVisible());
        f.open (c.mode, sampleMeta(), { "Factory", "User", "A" }, "A", "auto tags:  long");
        auto& d = f.dialog;
        EXPECT_TRUE (d.isVisible());
        EXPECT_EQ (d.getHeadingLabel().getText(), c.heading);
        EXPECT_EQ (d.getSaveButton().getButtonText(), c.button);
        EXPECT_EQ (d.getTypeLabel().getText(), c.typeLabel);
        EXPECT_EQ (d.getStylesLabel().getText(), c.kind == 0 ? "CHARACTER  (pick any)" : "STYLE  (pick any)");
        EXPECT_EQ (d.getNameEditor().getText(), "Stairwell");
        EXPECT_EQ (d.getNotesEditor().getText(), "under the bridge");
        EXPECT_EQ (d.getTypeChips().getSelection(), c.typeSelection);
        EXPECT_EQ (d.getStyleChips().getSelection(), juce::StringArray ({ "Dark", "Wide" }));
        EXPECT_EQ (d.getPackBox().getText(), "A");
        EXPECT_TRUE (d.getInfoLabel().isVisible());
        EXPECT_FALSE (d.getNewPackEditor().isVisible());
        EXPECT_TRUE (d.getNameEditor().hasKeyboardFocus (false));
        // With the whole name selected, the first key typed replaces it.
        EXPECT_EQ (d.getNameEditor().getHighlightedText(), "Stairwell");

        // What the form does not show travels back unchanged.
        d.save();
        // Asserted, because the lines below read the first call.
        ASSERT_EQ (f.calls.size(), 1u);
        const auto& m = f.calls[0].meta;
        EXPECT_EQ (f.calls[0].mode, c.mode);
        EXPECT_EQ (m.author, "Ann");
        EXPECT_EQ (m.veskName, "Stairs");
        EXPECT_EQ (m.created, 1234567);
        // Both fields are checked for both kinds. The form edits only one of them, and the other
        // has to come back as it was.
        EXPECT_EQ (m.type, "Hall");
        EXPECT_EQ (m.madeFor, juce::StringArray ({ "Drums", "FX" }));
        EXPECT_FALSE (d.isVisible()) << "an empty answer closes it";
    }
}

// "Factory" is left out of the box, and the entry for a new pack comes first. The requested pack
// is shown if it is listed, otherwise "User", otherwise the first real pack: "Gone" gives "User"
// in the second row but "Ant" in the fourth, which has no "User". With only "Factory" given,
// nothing is chosen.
TEST (SaveDialog, PackChoiceAndInfoLine)
{
    struct Case
    {
        juce::StringArray packs;
        const char* requested;
        juce::StringArray items;
        const char* shown;
    };
    const Case cases[] = {
        { { "Factory", "Sorvan", "User", "Mine" }, "Mine", { "+ New pack...", "Sorvan", "User", "Mine" }, "Mine" },
        { { "Factory", "Sorvan", "User", "Mine" }, "Gone", { "+ New pack...", "Sorvan", "User", "Mine" }, "User" },
        { { "Factory", "Sorvan", "User", "Mine" }, "Factory", { "+ New pack...", "Sorvan", "User", "Mine" }, "User" },
        { { "Factory", "Ant", "Bee" }, "Gone", { "+ New pack...", "Ant", "Bee" }, "Ant" },
        { { "Factory" }, "User", { "+ New pack..." }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requested);
        SaveDialogFixture f (1);
        f.open (SaveDialog::Mode::save, sampleMeta(), c.packs, c.requested);
        EXPECT_EQ (f.packItems(), c.items);
        EXPECT_EQ (f.dialog.getPackBox().getText(), c.shown);
        EXPECT_FALSE (f.dialog.getInfoLabel().isVisible());
        f.dialog.save();
        ASSERT_EQ (f.calls.size(), 1u);
        // What is saved is the pack shown, not the one requested. In the last row that is an empty
        // text, which the dialog hands on as it is.
        EXPECT_EQ (f.calls[0].pack, c.shown);
    }

    // The info line takes its row only when there is one.
    SaveDialogFixture f (0);
    f.open (SaveDialog::Mode::save, sampleMeta(), { "User" }, "User", "");
    const int typeLabelY = f.dialog.getTypeLabel().getY();
    f.open (SaveDialog::Mode::save, sampleMeta(), { "User" }, "User", "auto tags:  short");
    // The same dialog is opened twice, so its layout must be redone on each open. With an info
    // text the rows below it move down by 24.
    EXPECT_EQ (f.dialog.getTypeLabel().getY(), typeLabelY + 24);
    EXPECT_EQ (f.dialog.getInfoLabel().getText(), "auto tags:  short");
}

TEST (SaveDialog, SaveCollectsTheForm)
{
    SaveDialogFixture f (0);
    f.open (SaveDialog::Mode::save, {}, { "Factory", "User", "A" }, "A");
    auto& d = f.dialog;
    // Set without a change message, so save has to read the text from the field itself. The outer
    // spaces are there to be trimmed.
    d.getNameEditor().setText ("  Cellar  ", false);
    d.getNotesEditor().setText (" damp ", false);

    // Kind 0 keeps one type chip at most.
    auto& types = d.getTypeChips();
    click (*types.getChip (1), { 5, 5 });
    // The second click takes over from the first, so only chip 3 is left in the selection.
    click (*types.getChip (3), { 5, 5 });
    EXPECT_EQ (types.getSelection(), juce::StringArray ({ vesk::presets::getTypeTags()[3] }));
    click (*d.getStyleChips().getChip (5), { 5, 5 });
    click (*d.getStyleChips().getChip (0), { 5, 5 });

    // A new pack comes from its own field, trimmed.
    f.choosePack ("+ New pack...");
    // The choice alone reveals the field; nothing has been typed yet.
    EXPECT_TRUE (d.getNewPackEditor().isVisible());
    d.getNewPackEditor().setText ("  Caves ", false);
    d.save();
    ASSERT_EQ (f.calls.size(), 1u);
    EXPECT_EQ (f.calls[0].meta.name, "Cellar");
    EXPECT_EQ (f.calls[0].meta.notes, "damp");
    EXPECT_EQ (f.calls[0].meta.type, vesk::presets::getTypeTags()[3]);
    EXPECT_EQ (f.calls[0].meta.styles, juce::StringArray ({ "Bright", "Clean" }));
    EXPECT_EQ (f.calls[0].pack, "Caves");
    // A first save does not ask to overwrite, even for a new pack. Only an armed second save does.
    EXPECT_FALSE (f.calls[0].overwrite);

    // Choosing a pack again hides the field; open starts with it hidden and empty.
    f.open (SaveDialog::Mode::save, {}, { "User", "A" }, "A");
    // The dialog last closed with the field open and filled, so this shows that open resets it.
    EXPECT_FALSE (d.getNewPackEditor().isVisible());
    EXPECT_TRUE (d.getNewPackEditor().isEmpty());
    f.choosePack ("+ New pack...");
    f.choosePack ("User");
    EXPECT_FALSE (d.getNewPackEditor().isVisible());

    // Kind 1: several made-for chips, in chip order; type untouched.
    SaveDialogFixture g (1);
    auto meta = sampleMeta();
    // Emptied so that the result holds just the clicked chips; the sample's own "Drums" and "FX"
    // would be in it otherwise.
    meta.madeFor.clear();
    g.open (SaveDialog::Mode::save, meta, { "User" }, "User");
    click (*g.dialog.getTypeChips().getChip (4), { 5, 5 });
    // Clicked after chip 4 although it comes before it, so the saved order shows that the list
    // follows the chips and not the clicks.
    click (*g.dialog.getTypeChips().getChip (0), { 5, 5 });
    g.dialog.save();
    ASSERT_EQ (g.calls.size(), 1u);
    EXPECT_EQ (g.calls[0].meta.madeFor, juce::StringArray ({ "Vocals", "Bass" }));
    EXPECT_EQ (g.calls[0].meta.type, "Hall");
}

// A refused save arms the dialog for the name and pack it was tried with, and only a second save
// of that same target sends overwrite. The test goes through the plain replace, the changes that
// disarm, the edits that do not, edit mode and answers that are not about an existing name.
TEST (SaveDialog, ReplacingTakesASecondSaveOfTheSameNameAndPack)
{
    SaveDialogFixture f (0);
    // "Kick" is taken in both packs, so moving from A to B meets a second refusal. If B were free,
    // the save would simply succeed and nothing would show whether overwrite had been dropped.
    f.taken = { "A/Kick", "B/Kick" };
    auto meta = sampleMeta();
    meta.name = "Kick";
    f.open (SaveDialog::Mode::save, meta, { "User", "A", "B" }, "A");
    auto& d = f.dialog;

    d.save();
    EXPECT_TRUE (d.isVisible());
    EXPECT_TRUE (d.isOverwriteArmed());
    // The dialog adds the prompt to the library's answer. The first sentence is the text onSave
    // returned.
    EXPECT_EQ (d.getErrorLabel().getText(), "A VESK called \"Kick\" already exists in A. Click Save again to replace it.");
    d.save();
    ASSERT_EQ (f.calls.size(), 2u);
    // The second save carries overwrite, the answer is then empty and the dialog closes.
    EXPECT_TRUE (f.calls[1].overwrite);
    EXPECT_FALSE (d.isVisible());

    struct Case
    {
        const char* what;
        // Changes the target between the two saves, through the same fixture that the loop reopens
        // for each row.
        std::function<void (SaveDialogFixture&)> change;
    };
    const Case changes[] = {
        { "another pack chosen", [] (SaveDialogFixture& x) { x.choosePack ("B"); } },
        { "a new pack typed",
          [] (SaveDialogFixture& x)
          {
              x.choosePack ("+ New pack...");
              // The typed pack has the same name as an existing one, so the next save is refused
              // as "B/Kick" and has to arm afresh.
              x.typeInto (x.dialog.getNewPackEditor(), "B");
          } },
        { "the name retyped", [] (SaveDialogFixture& x) { x.typeInto (x.dialog.getNameEditor(), "Kick"); } },
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.what);
        // Cleared in each pass because the fixture is shared, so that calls[1] is this row's
        // second save.
        f.calls.clear();
        f.open (SaveDialog::Mode::save, meta, { "User", "A", "B" }, "A");
        d.save();
        // Without the arming, the check after the change would pass for the wrong reason.
        ASSERT_TRUE (d.isOverwriteArmed());
        c.change (f);
        EXPECT_FALSE (d.isOverwriteArmed());
        // Checked apart from the flag: a prompt left standing would promise a replacement that the
        // next click no longer makes.
        EXPECT_FALSE (d.getErrorLabel().getText().contains ("Click Save again")) << "the stale prompt goes";
        d.save();
        ASSERT_EQ (f.calls.size(), 2u);
        EXPECT_FALSE (f.calls[1].overwrite) << "asked again, never replaced unasked";
        EXPECT_TRUE (d.isVisible());
        // The second refusal arms the dialog again, now for the new target, and so the prompt is
        // back.
        EXPECT_TRUE (d.getErrorLabel().getText().endsWith ("Click Save again to replace it."));
    }

    // Notes and chips are not the target: the arming holds.
    f.calls.clear();
    f.open (SaveDialog::Mode::save, meta, { "User", "A", "B" }, "A");
    d.save();
    // Typed through the window like the name above, so the difference in outcome comes from the
    // field and not from the way it was changed.
    f.typeInto (d.getNotesEditor(), "more");
    click (*d.getStyleChips().getChip (2), { 5, 5 });
    d.save();
    ASSERT_EQ (f.calls.size(), 2u);
    EXPECT_TRUE (f.calls[1].overwrite);

    // Edit mode shows the answer as it is, unarmed.
    f.calls.clear();
    f.open (SaveDialog::Mode::edit, meta, { "User", "A", "B" }, "A");
    // Forced through answer, so the reply is the same for both saves whatever overwrite says.
    f.answer = "A VESK called \"Kick\" already exists in A.";
    d.save();
    // A second save in a row is what would replace in save mode. Here it must be sent without
    // overwrite again.
    d.save();
    EXPECT_FALSE (d.isOverwriteArmed());
    EXPECT_FALSE (f.calls[1].overwrite);
    EXPECT_EQ (d.getErrorLabel().getText(), f.answer);

    // Other answers are shown unchanged and the arming keeps its value.
    f.answer = {};
    // With answer emptied, taken decides again, so the first save below is refused and arms the
    // dialog.
    f.calls.clear();
    f.open (SaveDialog::Mode::save, meta, { "User", "A", "B" }, "A");
    d.save();
    f.answer = "pick a type.";
    // This save goes out armed, but the reply is not about an existing name. The text is shown
    // without the prompt and the dialog stays armed.
    d.save();
    EXPECT_EQ (d.getErrorLabel().getText(), "pick a type.");
    EXPECT_TRUE (d.isOverwriteArmed());
}

// Each row does one thing to a newly opened dialog and then checks two results, whether it is
// still open and how many saves it sent. Return saves from the name field only; in the notes and
// the new pack field it leaves the dialog open and sends nothing.
TEST (SaveDialog, KeysAndClicksThatCloseItOrSave)
{
    struct Case
    {
        const char* what;
        std::function<void (SaveDialogFixture&)> act;
        bool stillOpen;
        size_t saves;
    };
    // Builds the action for a key pressed inside one editor, named by a pointer to its getter
    // because the dialog does not exist until the row runs. The inner lambda copies both
    // arguments, as it is called after this one has returned.
    auto keyIn = [] (juce::TextEditor& (SaveDialog::*field)(), int keyCode)
    {
        return [field, keyCode] (SaveDialogFixture& f)
        {
            auto& editor = (f.dialog.*field)();
            // The new pack field is hidden after open, and a hidden editor cannot take the focus.
            // For the other fields this changes nothing.
            editor.setVisible (true);
            editor.grabKeyboardFocus();
            key (f.window, keyCode);
        };
    };
    const Case cases[] = {
        { "Escape in the name", keyIn (&SaveDialog::getNameEditor, juce::KeyPress::escapeKey), false, 0 },
        { "Escape in the notes", keyIn (&SaveDialog::getNotesEditor, juce::KeyPress::escapeKey), false, 0 },
        { "Escape in the new pack", keyIn (&SaveDialog::getNewPackEditor, juce::KeyPress::escapeKey), false, 0 },
        { "Escape on the form",
          [] (SaveDialogFixture& f)
          {
              f.dialog.grabKeyboardFocus();
              key (f.window, juce::KeyPress::escapeKey);
          },
          false, 0 },
        { "shift+Escape on the form",
          [] (SaveDialogFixture& f)
          {
              f.dialog.grabKeyboardFocus();
              // Escape closes the form only when pressed without a modifier.
              key (f.window, juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier);
          },
          true, 0 },
        { "Return in the name", keyIn (&SaveDialog::getNameEditor, juce::KeyPress::returnKey), false, 1 },
        { "Return in the notes", keyIn (&SaveDialog::getNotesEditor, juce::KeyPress::returnKey), true, 0 },
        { "Return in the new pack", keyIn (&SaveDialog::getNewPackEditor, juce::KeyPress::returnKey), true, 0 },
        { "click outside the panel", [] (SaveDialogFixture& f) { click (f.dialog, { 5, 5 }); }, false, 0 },
        { "click in the panel's empty space",
          [] (SaveDialogFixture& f) { click (f.dialog, f.dialog.getPanelArea().getTopLeft().toFloat().translated (4, 4)); },
          true, 0 },
        { "Cancel", [] (SaveDialogFixture& f) { click (f.dialog.getCancelButton(), { 5, 5 }); }, false, 0 },
        { "Save", [] (SaveDialogFixture& f) { click (f.dialog.getSaveButton(), { 5, 5 }); }, false, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new fixture for each row, so the count of saves starts at zero and no focus or text is
        // left over.
        SaveDialogFixture f (0);
        f.open();
        advance (1000);
        c.act (f);
        // Lets messages posted by the key or click arrive before the result is read.
        pump (100);
        EXPECT_EQ (f.dialog.isVisible(), c.stillOpen);
        EXPECT_EQ (f.calls.size(), c.saves);
    }
}

// The panel is 520 x 480, centred in the 892 x 772 window: (892 - 520) / 2 = 186 and (772 - 480) /
// 2 = 146. With 22 free on each side the content runs from 208 to 684, which is 476 wide.
TEST (SaveDialog, LayoutOfTheForm)
{
    SaveDialogFixture f (1);
    f.open (SaveDialog::Mode::save, sampleMeta(), { "User" }, "User");
    auto& d = f.dialog;
    const auto panel = d.getPanelArea();
    EXPECT_EQ (panel, juce::Rectangle<int> (186, 146, 520, 480));
    EXPECT_EQ (d.getHeadingLabel().getBounds(), juce::Rectangle<int> (208, 164, 476, 26));
    EXPECT_EQ (d.getNameEditor().getBounds(), juce::Rectangle<int> (208, 214, 476, 32));
    // The pack box and the new pack field share one row with a gap of 12: the box covers 208 to
    // 440, the field 452 to 684, each 232 wide.
    EXPECT_EQ (d.getPackBox().getWidth(), 476 / 2 - 6);
    EXPECT_EQ (d.getNewPackEditor().getX(), 208 + 476 / 2 - 6 + 12);
    EXPECT_EQ (d.getNewPackEditor().getRight(), 684);
    // The buttons are placed from the panel's bottom right: 684 - 110 = 574 across and 626 - 18 -
    // 34 = 574 down. Cancel ends 8 to the left of Save.
    EXPECT_EQ (d.getSaveButton().getBounds(), juce::Rectangle<int> (684 - 110, 626 - 18 - 34, 110, 34));
    EXPECT_EQ (d.getCancelButton().getBounds(), juce::Rectangle<int> (684 - 110 - 8 - 90, 626 - 18 - 34, 90, 34));
    EXPECT_EQ (d.getErrorLabel().getBottom(), d.getSaveButton().getY());
    // Together with the check above, this says that the error label fills exactly the space
    // between the notes and the buttons, so a message covers neither.
    EXPECT_EQ (d.getErrorLabel().getY(), d.getNotesEditor().getBottom());
}

// Text drawn in a scaled component shrinks with the zoom, so small zooms need larger fonts, and
// those must still fit the same boxes. Both directions are checked for labels and chips: tall
// enough on screen, and not too large for their place.
TEST (SaveDialog, LabelsAndChipsStayLegibleAtEveryZoom)
{
    // Shown as the editor shows it: inside a content component scaled by the zoom.
    for (const float zoom : { 0.6f, 0.75f, 1.0f, 1.4f })
    {
        SCOPED_TRACE (zoom);
        for (const int kind : { 0, 1 })
        {
            SaveDialogFixture f (kind);
            juce::Component content;
            // The dialog moves from the window into the scaled content, so that it finds the zoom
            // through its parent. This has to happen before open, which sets the fonts the checks
            // read.
            f.window.removeChildComponent (&f.dialog);
            f.window.addAndMakeVisible (content);
            // Divided by the zoom so that the scaled content covers the window again: at 0.6 the
            // width is 892 / 0.6, rounded to 1487, which is about 892 on screen.
            content.setBounds (f.window.getLocalBounds().toFloat().transformedBy (juce::AffineTransform::scale (1.0f / zoom)).toNearestInt());
            content.setTransform (juce::AffineTransform::scale (zoom));
            content.addChildComponent (f.dialog);
            f.dialog.setBounds (content.getLocalBounds());
            f.open (SaveDialog::Mode::save, sampleMeta(), { "User" }, "User", "an info line");
            auto& d = f.dialog;

            for (auto* label : { &d.getHeadingLabel(), &d.getTypeLabel(), &d.getStylesLabel(), &d.getInfoLabel() })
            {
                SCOPED_TRACE (label->getText());
                const float h = label->getFont().getHeight();
                // The font height is in the dialog's own units, so it is multiplied by the zoom to
                // get screen pixels. The small allowance covers float rounding where the height
                // was worked out by dividing by the zoom.
                EXPECT_GE (h * zoom, vesk::ui::minTextPixels - 1.0e-3f);
                EXPECT_LE (h, (float) label->getHeight());
                // The whole text has to fit on one line. The longest heading is the one most
                // likely to break this when the font grows at zoom 0.6.
                EXPECT_LE (label->getFont().getStringWidthFloat (label->getText()), (float) label->getWidth());
            }
            if (zoom == 1.0f)
            {
                EXPECT_FLOAT_EQ (d.getTypeLabel().getFont().getHeight(), 11.0f); // the full-size look is kept
            }

            const float chipText = vesk::presets::Chip::getTextHeight (zoom);
            EXPECT_GE (chipText * zoom, vesk::ui::minTextPixels - 1.0e-3f);
            EXPECT_LE (chipText, (float) vesk::presets::Chip::chipHeight);
            for (auto* group : { &d.getTypeChips(), &d.getStyleChips() })
                for (int i = 0; i < group->getNumChips(); ++i)
                {
                    const auto* chip = group->getChip (i);
                    // Measures with a bold sans font of the chip's text height, so this must stay
                    // the font the chips are drawn with for the width check to mean anything.
                    const juce::Font font (juce::Font::getDefaultSansSerifFontName(), chipText, juce::Font::bold);
                    EXPECT_LE (font.getStringWidthFloat (chip->getButtonText()), (float) chip->getWidth()) << chip->getButtonText();
                    // Larger text makes wider chips, which have to wrap to the next row before
                    // they run past the group's edge.
                    EXPECT_LE (chip->getRight(), group->getWidth()) << chip->getButtonText();
                }
            // More rows make the group taller, so the wrapping above must not push it out of the
            // panel.
            EXPECT_LE (d.getStyleChips().getBottom(), d.getPanelArea().getBottom());
            // The content is destroyed before the fixture, so it is taken out of the window while
            // both still exist.
            f.window.removeChildComponent (&content);
        }
    }
}
