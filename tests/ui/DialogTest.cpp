// The modal dialog: its results, size and centring, one asynchronous callback, the text field,
// and a parent deleted under an open dialog.
#include "UiEvents.h"
#include "ui/style/SorvanLookAndFeel.h"
#include "ui/style/UiResources.h"
#include "ui/style/VeskDialog.h"
#include <gtest/gtest.h>
#include <optional>

using namespace uievents;

namespace
{
// Looks at direct children only and returns the first match, so a test must let one dialog go
// before it opens the next. Null is how the tests see that a dialog is gone.
VeskDialog* findDialog (juce::Component& parent)
{
    for (auto* c : parent.getChildren())
        if (auto* d = dynamic_cast<VeskDialog*> (c))
            return d;
    return nullptr;
}

struct Result
{
    int calls = 0;
    int result = -1;
    juce::String text;
};

// The look is declared before the window and so outlives it. The callback made in show() keeps a
// pointer to this fixture, which therefore must not be copied or moved while a dialog is open.
struct DialogFixture
{
    SharedLookAndFeelHolder look;
    Window window { { 100, 100, 500, 400 } };
    Result got;

    DialogFixture() { window.setLookAndFeel (&look.get()); }
    // Ends a dialog that a test left open and runs the message loop, so that its late callback
    // writes to got while that still exists. The window then lets go of the look before the look
    // is destroyed.
    ~DialogFixture()
    {
        if (auto* d = findDialog (window))
            d->exitModalState (0);
        pump();
        window.setLookAndFeel (nullptr);
    }

    // The reference is good only until the dialog has answered and been deleted. Tests that pump
    // past the callback go on with got instead.
    VeskDialog& show (const juce::StringArray& buttons, const juce::String& placeholder = {},
                      const juce::String& message = "The preset will be gone for good.")
    {
        VeskDialog::show (window, "delete preset", message, buttons, placeholder, [this] (int r, juce::String t)
        {
            ++got.calls;
            got.result = r;
            got.text = t;
        });
        auto* d = findDialog (window);
        jassert (d != nullptr);
        return *d;
    }
};
} // namespace

TEST (VeskDialog, ResultsOfKeysClicksAndButtons)
{
    struct Case
    {
        const char* what;
        std::function<void (VeskDialog&, juce::Component&)> act;
        int expected;
    };
    // Dismissing gives 0 and button i gives i + 1, with Return standing for button 0. The window
    // is 500 wide and the panel 440, so the panel starts at x = 30 and the click at 5, 5 falls
    // outside it.
    const Case cases[] = {
        { "Return", [] (VeskDialog&, juce::Component& w) { key (w, juce::KeyPress::returnKey); }, 1 },
        { "Escape", [] (VeskDialog&, juce::Component& w) { key (w, juce::KeyPress::escapeKey); }, 0 },
        { "shift+Escape does nothing, then Escape",
          [] (VeskDialog&, juce::Component& w)
          {
              key (w, juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier);
              key (w, juce::KeyPress::escapeKey);
          },
          0 },
        { "click outside the panel", [] (VeskDialog& d, juce::Component&) { click (d, { 5, 5 }); }, 0 },
        { "click inside the panel, then Return",
          [] (VeskDialog& d, juce::Component& w)
          {
              // A point 20 above the centre is still inside the panel, which is at least 146 high.
              // Had this click dismissed the dialog, the result would be 0 and not the 1 that
              // Return gives.
              click (d, d.getPanelArea().getCentre().toFloat().translated (0, -20));
              key (w, juce::KeyPress::returnKey);
          },
          1 },
        { "first button", [] (VeskDialog& d, juce::Component&) { click (*d.getButton (0), { 10, 10 }); }, 1 },
        { "second button", [] (VeskDialog& d, juce::Component&) { click (*d.getButton (1), { 10, 10 }); }, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DialogFixture f;
        auto& d = f.show ({ "delete", "cancel" });
        advance (1000);
        c.act (d, f.window);
        EXPECT_EQ (f.got.calls, 0) << "never called from inside the event";
        ASSERT_TRUE (pumpUntil ([&] { return f.got.calls > 0; }));
        // The wait above ends at the first call. This further turn of the loop gives a second,
        // unwanted call the chance to show up in the count.
        pump();
        EXPECT_EQ (f.got.calls, 1);
        EXPECT_EQ (f.got.result, c.expected);
        EXPECT_EQ (f.got.text, juce::String());
        EXPECT_EQ (findDialog (f.window), nullptr) << "deleted after the callback";
    }
}

TEST (VeskDialog, PanelWidthCentringAndButtons)
{
    struct Case
    {
        int parentWidth, parentHeight;
        int panelWidth;
    };
    // The panel is 440 wide or the parent's width less 40, whichever is smaller: 400 gives 360 and
    // 60 gives 20.
    const Case cases[] = { { 500, 400, 440 }, { 400, 300, 360 }, { 801, 601, 440 }, { 60, 200, 20 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parentWidth);
        DialogFixture f;
        f.window.setSize (c.parentWidth, c.parentHeight);
        auto& d = f.show ({ "delete", "a rather long label for a button" });
        EXPECT_EQ (d.getBounds(), f.window.getLocalBounds());
        const auto panel = d.getPanelArea();
        EXPECT_EQ (panel.getWidth(), c.panelWidth);
        EXPECT_EQ (panel.getHeight(), d.getMessageHeight() + 146);
        EXPECT_EQ (panel.getX(), c.parentWidth / 2 - c.panelWidth / 2);
        // Both halves are cut to whole pixels before they are subtracted. For a parent 400 high
        // and a panel of 179 that is 200 - 89 = 111, while half the difference would be 110.
        EXPECT_EQ (panel.getY(), c.parentHeight / 2 - panel.getHeight() / 2);
        // A panel of 20 less the 56 of margins leaves no message column, so the layout checks
        // below would mean nothing.
        if (c.panelWidth < 300)
            continue;

        // The message column is the panel less 56, wrapped in the message font.
        juce::TextLayout layout;
        juce::AttributedString text;
        text.setWordWrap (juce::AttributedString::byWord);
        text.setLineSpacing (3.0f);
        text.append ("The preset will be gone for good.", vesk::ui::makeFont (14.5f, 1));
        layout.createLayout (text, (float) (c.panelWidth - 56));
        EXPECT_EQ (d.getMessageHeight(), (int) std::ceil (layout.getHeight()));

        // The first button is rightmost, 28 in from the panel's right edge; each is at least 96
        // wide and fits its own label plus 40.
        auto* first = d.getButton (0);
        auto* second = d.getButton (1);
        EXPECT_EQ (first->getRight(), panel.getRight() - 28);
        EXPECT_EQ (first->getWidth(), 96);
        EXPECT_EQ (first->getBottom(), panel.getBottom() - 24);
        const int labelWidth = (int) std::ceil (vesk::ui::getTextWidth (vesk::ui::makeFont (13.0f, 1), second->getButtonText()));
        EXPECT_EQ (second->getWidth(), std::max (96, labelWidth + 40));
        EXPECT_EQ (second->getRight(), first->getX() - 10);
    }

    // A long message grows the panel by its laid-out height, still centred.
    DialogFixture f;
    auto& d = f.show ({ "ok" }, {}, juce::String::repeatedString ("word ", 120));
    EXPECT_GT (d.getMessageHeight(), 100);
    EXPECT_EQ (d.getPanelArea().getHeight(), d.getMessageHeight() + 146);
    // getCentreY() adds the whole-pixel half of the height back to y, so the two halves cancel and
    // the 400 high window gives 200 for any panel height.
    EXPECT_EQ (d.getPanelArea().getCentreY(), f.window.getHeight() / 2 - d.getPanelArea().getHeight() / 2 + d.getPanelArea().getHeight() / 2);
}

TEST (VeskDialog, TextFieldIsFocusedAndItsTextComesBack)
{
    for (const bool escape : { false, true })
    {
        SCOPED_TRACE (escape ? "escape" : "return");
        DialogFixture f;
        // Giving a placeholder is what adds the field. The panel is then 52 taller than without
        // one, 198 against 146, of which the field itself takes 38.
        auto& d = f.show ({ "create", "cancel" }, "pack name");
        auto* field = d.getTextField();
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (d.getPanelArea().getHeight(), d.getMessageHeight() + 198);
        EXPECT_EQ (field->getHeight(), 38);
        EXPECT_EQ (field->getWidth(), d.getPanelArea().getWidth() - 56);
        EXPECT_EQ (field->getTextToShowWhenEmpty(), "pack name");

        // Keys reach the field: it has the focus as soon as the dialog is shown.
        EXPECT_TRUE (field->hasKeyboardFocus (false));
        typeText (f.window, "My Pack");
        EXPECT_EQ (field->getText(), "My Pack");
        key (f.window, escape ? juce::KeyPress::escapeKey : juce::KeyPress::returnKey);
        ASSERT_TRUE (pumpUntil ([&] { return f.got.calls > 0; }));
        EXPECT_EQ (f.got.result, escape ? 0 : 1);
        // The text comes back on Escape too, so a caller must judge by the result and not by
        // whether the text is empty.
        EXPECT_EQ (f.got.text, "My Pack");
    }
}

TEST (VeskDialog, EndingTwiceCallsBackOnceAndANullCallbackIsFine)
{
    DialogFixture f;
    auto& d = f.show ({ "ok" });
    // The first ending wins: 2 is reported and the later 0 is dropped. The value passes through as
    // given, though this dialog has only one button.
    d.exitModalState (2);
    d.exitModalState (0);
    ASSERT_TRUE (pumpUntil ([&] { return f.got.calls > 0; }));
    pump();
    EXPECT_EQ (f.got.calls, 1);
    EXPECT_EQ (f.got.result, 2);

    VeskDialog::show (f.window, "t", "m", {}, {}, nullptr);
    auto* bare = findDialog (f.window);
    ASSERT_NE (bare, nullptr);
    key (f.window, juce::KeyPress::escapeKey);
    EXPECT_TRUE (pumpUntil ([&] { return findDialog (f.window) == nullptr; }));
}

TEST (VeskDialog, DeletingTheParentRemovesAndDeletesTheDialog)
{
    SharedLookAndFeelHolder look;
    auto parent = std::make_unique<Window>();
    int calls = 0;
    VeskDialog::show (*parent, "t", "m", { "ok" }, "name", [&calls] (int, juce::String) { ++calls; });
    juce::Component::SafePointer<VeskDialog> dialog (findDialog (*parent));
    ASSERT_NE (dialog.getComponent(), nullptr);
    EXPECT_TRUE (dialog->isCurrentlyModal());

    parent.reset();
    ASSERT_NE (dialog.getComponent(), nullptr) << "deleted later, on the modal manager's turn";
    // With false, JUCE looks through the whole modal stack and not only at its front, so the
    // dialog must be out of it before it is deleted.
    EXPECT_FALSE (dialog->isCurrentlyModal (false));
    EXPECT_TRUE (pumpUntil ([&] { return dialog == nullptr; }));
    pump();
    EXPECT_EQ (calls, 0) << "nothing to answer once the parent is gone";
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}
