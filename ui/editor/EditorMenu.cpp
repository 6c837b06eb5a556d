// The window's main menu, support dialog, tour start and the update check's window side.
#include "core/PluginProcessor.h"
#include <utility>
#include "ui/editor/MakerLinks.h"
#include "ui/editor/PluginEditor.h"
#include "ui/style/VeskDialog.h"
#include "ui/style/VeskMenu.h"

namespace
{
// For literals with characters beyond ASCII, such as the middle dot, whose bytes a plain char
// pointer would misread.
juce::String utf8Text (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

/** A region of the window grown by 6 on every side, in whole design units (ties to even). */
juce::Rectangle<int> tourTarget (juce::Rectangle<float> r)
{
    // The stage at (12, 72) sized 868 x 312 becomes (6, 66) sized 880 x 324. Growing by 12 covers
    // both sides, and an empty or negative size can't go below 0.
    return { nint (r.getX() - 6.0f), nint (r.getY() - 6.0f), nint (std::max (0.0f, r.getWidth() + 12.0f)),
             nint (std::max (0.0f, r.getHeight() + 12.0f)) };
}

juce::String updateMessage (const juce::String& latest)
{
    return "vesk v" + latest + " is out (you have v" + vesk::maker::versionText + ").";
}
} // namespace

// Built anew for each opening, so the tick on "tips" and the choice between the two update items
// show the state at that moment.
juce::PopupMenu VeskAudioProcessorEditor::buildMainMenu()
{
    juce::Component::SafePointer<VeskAudioProcessorEditor> safe (this);
    // Wraps an action so that it does nothing if the editor has been closed by the time the item
    // is chosen. The menu can outlive the window, so the actions take the editor as an argument
    // instead of capturing it.
    auto act = [safe] (auto f) {
        return [safe, f] {
            if (auto* e = safe.getComponent())
                f (*e);
        };
    };
    const juce::String version (vesk::maker::versionText);

    juce::PopupMenu m;
    m.addItem (juce::PopupMenu::Item ("new preset").setAction (act ([] (auto& e) { e.resetKnobs (false); })));
    m.addItem (juce::PopupMenu::Item ("reset all knobs").setAction (act ([] (auto& e) { e.resetKnobs (true); })));
    m.addSeparator();
    m.addItem (juce::PopupMenu::Item ("tips").setTicked (processorRef.tipsEnabled).setAction (act ([] (auto& e) { e.toggleTips(); })));
    m.addItem (juce::PopupMenu::Item ("show the tour").setAction (act ([] (auto& e) { e.startTour(); })));
    m.addSeparator();
    // Asks only for what the checker already knows; opening the menu starts no check.
    if (updateChecker.isUpdateAvailable())
        m.addItem (juce::PopupMenu::Item (utf8Text ("update available \xc2\xb7 v") + updateChecker.getLatestVersion())
                       .setColour (juce::Colour (0xffba2727).brighter (0.3f))
                       .setAction (act ([] (auto& e) { e.openUpdatePage(); })));
    else
        m.addItem (juce::PopupMenu::Item ("check for updates").setAction (act ([] (auto& e) { e.checkForUpdatesNow(); })));
    m.addItem (juce::PopupMenu::Item ("visit website")
                   .setAction (act ([] (auto& e) { vesk::maker::openAddressOrSay (e.getContent(), vesk::maker::websiteAddress()); })));
    m.addItem (juce::PopupMenu::Item ("get support").setAction (act ([version] (auto& e) { e.showSupportDialog (version); })));
    m.addItem (juce::PopupMenu::Item (utf8Text ("about vesk\xe2\x80\xa6")).setAction (act ([] (auto& e) { e.showAboutOverlay(); })));
    m.addSeparator();
    // Disabled, so it serves as a label and can't be chosen.
    m.addItem (juce::PopupMenu::Item ("vesk v" + version).setEnabled (false));
    return m;
}

void VeskAudioProcessorEditor::showMainMenu()
{
    VeskMenu::show (buildMainMenu(), menuButton);
}

void VeskAudioProcessorEditor::toggleTips()
{
    setTipsEnabled (! processorRef.tipsEnabled);
}

// The setting is stored in the processor, so it outlasts this editor. Switching on creates a
// window only when none exists, which includes the case where restTips dropped it; switching off
// removes it at once.
void VeskAudioProcessorEditor::setTipsEnabled (bool on)
{
    processorRef.tipsEnabled = on;
    if (on && tooltipWindow == nullptr)
    {
        // Counts as pointer activity. With an old time here, restTips could drop the new window on
        // its next call.
        lastPointerMs = juce::Time::getMillisecondCounter();
        makeTooltipWindow();
    }
    else if (! on)
        tooltipWindow.reset();
}

void VeskAudioProcessorEditor::makeTooltipWindow()
{
    // The 700 is the hover time in milliseconds before a tip appears. tipsRestMs has to be longer,
    // or restTips would remove the window while a tip is still waiting.
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 700);
    tooltipWindow->setName ("tooltip");
}

// Drops the window but leaves tipsEnabled on, so a null tooltipWindow doesn't mean that tips are
// off. The unsigned subtraction stays right when the millisecond counter wraps: from 0xffffff00 to
// 0x100 it gives 512.
void VeskAudioProcessorEditor::restTips (juce::uint32 nowMs)
{
    // A tip still waiting for its 700 ms, or one shown, keeps the window; a resting pointer with
    // no tip shown does not need it polled.
    if (tooltipWindow != nullptr && ! tooltipWindow->isVisible() && nowMs - lastPointerMs >= tipsRestMs)
        tooltipWindow.reset();
}

void VeskAudioProcessorEditor::showSupportDialog (const juce::String& version)
{
    const auto address = vesk::maker::supportAddress();
    VeskDialog::show (content, "get support",
                      "email us at " + address + ". tell us your daw, your computer and what happened.",
                      { "copy email", "open email app", "close" }, {},
                      [this, address, version] (int result, juce::String) {
                          // Results count the buttons from 1 in the order given above, so
                          // reordering them means changing these tests. Other results just close
                          // the dialog.
                          if (result == 1)
                              juce::SystemClipboard::copyTextToClipboard (address);
                          else if (result == 2)
                              vesk::maker::openAddressOrSay (content, vesk::maker::makeSupportMailLink ("vesk v" + version), address);
                      });
}

void VeskAudioProcessorEditor::showAboutOverlay()
{
    // Made visible first, because a hidden component can't take the keyboard focus, and the card
    // needs the focus to receive Escape.
    aboutOverlay.setVisible (true);
    aboutOverlay.toFront (true);
    if (aboutOverlay.isShowing()) // a window off the screen cannot take the focus
        aboutOverlay.grabKeyboardFocus();
}

//==============================================================================
void VeskAudioProcessorEditor::startTour()
{
    tourCountdown = 0; // a tour the user started is never restarted by the first-open one
    // The overlay has to cover the advanced panel as well while it is open, which makes it 1152
    // wide instead of 892.
    const int W = processorRef.advancedOpen ? (int) EditorLayout::advancedWidth : (int) EditorLayout::designWidth;
    tourOverlay.setBounds (0, 0, W, 772);
    const auto& L = layout;
    // Each step pairs a highlighted area with its title and text. A union is the smallest
    // rectangle around its parts: the second step's four areas give (12, 396) sized 526 x 204,
    // which tourTarget grows to (6, 390) sized 538 x 216. The last step reads the buttons' live
    // bounds, since the layout has no area for them.
    std::vector<TourOverlay::Step> steps {
        { tourTarget (L.stage), "vesk",
          "vesk isn't a reverb. it learns a real space from any sound: drop audio here or press record, and it hears "
          "how that space rings, the tone it adds and how it decays. then it puts your sound in it. the cards are your "
          "vesks: click one to swap." },
        { tourTarget (L.intensityArea.getUnion (L.spaceArea).getUnion (L.smoothArea).getUnion (L.autoArea)),
          "intensity, tone and space",
          "intensity is how much of the vesk you hear. past 100 the vesk starts falling apart, past 175 it sings. tone "
          "is the vesk's colour and ringing notes, space its decay and width (auto sets both from your sound). "
          "underneath: smooth softens the attack, imprint gives your sound the vesk's timbre, pitch blends an octave "
          "into the vesk." },
        { tourTarget (L.tailArea.getUnion (L.sizeArea)), "tail and size",
          "tail is how long the vesk rings. size makes the same vesk smaller or bigger." },
        { tourTarget (L.glitchArea), "glitch",
          "glitch grabs slices of the vesk and stutters them. sync puts it in time with your song, amount sets how "
          "often and how hard." },
        { tourTarget (L.bottomRow), "noise and rate",
          "noise lays a texture under everything: pick one, set its level, and follow makes it play only while sound "
          "comes in. rate resamples the sound down for grit; d, r and n choose what it reaches: dry, vesk, noise." },
        { tourTarget (advancedButton.getBounds().getUnion (randomizeButton.getBounds()).toFloat()), "advanced and randomize",
          "advanced opens pre-delay, damping, width, ducking, freeze, the finish box (tape, auto eq, mud) and two lfos. "
          "randomize rolls a new sound; right-click it to choose what it may change." },
    };
    tourOverlay.start (std::move (steps));
}

void VeskAudioProcessorEditor::markTourDone()
{
    // Without a settings file nothing is recorded. That does no harm to the first-open tour, which
    // doesn't start without the file either.
    if (auto s = openSettingsFile())
    {
        s->setValue ("tourDone", true);
        s->saveIfNeeded();
    }
}

//==============================================================================
void VeskAudioProcessorEditor::tickUpdatesAndTour()
{
    // In these countdowns 0 means off and the action runs on the tick that goes from 1 to 0, so a
    // value of 3 fires on the third tick. Only this one sets itself again, to 9000 ticks; the
    // other two fire once per setting.
    if (updateCheckCountdown > 0 && --updateCheckCountdown == 0)
    {
        updateChecker.checkIfDue();
        updateCheckCountdown = 9000;
    }
    if (promptCountdown > 0 && --promptCountdown == 0)
        promptPending = true;
    // Tried again on each tick while the flag is set, so a prompt held back by an open overlay
    // appears once the overlay has gone.
    if (promptPending)
        maybePromptForUpdate();
    // Starts by itself only when the settings can be read and don't have the tour marked as done.
    if (tourCountdown > 0 && --tourCountdown == 0)
        if (auto s = openSettingsFile(); s != nullptr && ! s->getBoolValue ("tourDone", false))
            startTour();
}

void VeskAudioProcessorEditor::checkForUpdatesNow()
{
    // Set until the answer arrives. An automatic prompt shown in between notes this in
    // promptedDuringManualCheck, so the answer doesn't offer the same version again.
    manualCheckOut = true;
    promptedDuringManualCheck = false;
    juce::Component::SafePointer<VeskAudioProcessorEditor> safe (this);
    // The answer may come after the window has closed, and is then dropped.
    updateChecker.checkNow ([safe] (bool ok) {
        if (auto* e = safe.getComponent())
            e->showUpdateCheckResult (ok);
    });
}

void VeskAudioProcessorEditor::showUpdateCheckResult (bool ok)
{
    const bool available = updateChecker.isUpdateAvailable();
    // Follows what the checker knows even when this check failed, so an update found earlier keeps
    // the button lit.
    menuButton.setActive (available);
    // Reads and clears the note in one step, so it can't carry over to a later check.
    const bool alreadyOffered = std::exchange (promptedDuringManualCheck, false);
    manualCheckOut = false;
    if (ok && available && alreadyOffered)
        return; // the automatic prompt offered it while the check was out, and may be answered already
    if (ok && available)
    {
        // This answer is the window's offer of the new version: the automatic prompt, due now or
        // later, must not repeat it.
        promptPending = false;
        // Set directly instead of through snoozeUpdatePrompt, so this offer holds for this window
        // only and writes no snooze to the settings.
        updatePromptShown = true;
        showUpdateAvailableDialog();
    }
    else if (ok)
        VeskDialog::show (content, "up to date", juce::String ("you have the latest vesk (v") + vesk::maker::versionText + ").",
                          { "ok" }, {}, nullptr);
    else
        VeskDialog::show (content, "check for updates",
                          "couldn't reach the update server. check your connection and try again.", { "ok" }, {}, nullptr);
}

void VeskAudioProcessorEditor::showUpdateAvailableDialog()
{
    // Both the manual check and the automatic prompt lead here, and the flag keeps them from
    // stacking two dialogs. It is cleared when the dialog answers, whichever button was used.
    if (updateDialogOpen)
        return;
    updateDialogOpen = true;
    juce::Component::SafePointer<VeskAudioProcessorEditor> safe (this);
    VeskDialog::show (content, "update available", updateMessage (updateChecker.getLatestVersion()), { "download", "later" },
                      {}, [safe] (int result, juce::String) {
                          if (auto* e = safe.getComponent())
                          {
                              e->updateDialogOpen = false;
                              if (result == 1)
                                  e->openUpdatePage();
                          }
                      });
}

// Has three outcomes: a prompt no longer wanted is dropped, one that can't be shown yet stays
// pending for the next tick, and otherwise it is shown.
void VeskAudioProcessorEditor::maybePromptForUpdate()
{
    if (! shouldPromptForUpdate())
    {
        promptPending = false;
        return;
    }
    if (isAnyOverlayVisible() || ! isShowing() || updateDialogOpen)
        return;
    promptPending = false;
    promptedDuringManualCheck = manualCheckOut;
    // Recorded before the dialog opens, so the offer counts as made even if the window closes
    // without an answer.
    snoozeUpdatePrompt();
    showUpdateAvailableDialog();
}

bool VeskAudioProcessorEditor::shouldPromptForUpdate()
{
    // One offer per window, whatever the settings say.
    if (updatePromptShown || ! updateChecker.isUpdateAvailable())
        return false;
    auto s = openSettingsFile();
    // With no settings to consult there can be no snooze, so the prompt goes ahead.
    if (s == nullptr)
        return true;
    const bool sameVersion = s->getValue ("updateSnoozed") == updateChecker.getLatestVersion();
    // A time that was never stored reads as 0, which makes the snooze look decades old and so
    // expired.
    const auto since = juce::Time::currentTimeMillis() - s->getValue ("updateSnoozedAt").getLargeIntValue();
    // The snooze covers one version for 24 hours, or 86,400,000 ms. After 23 hours the same
    // version is still held back, at 24 it is offered again, and a newer version is offered at
    // once.
    return ! (sameVersion && since < 24 * 60 * 60 * 1000LL);
}

// Works on two levels: the flag silences this window for good, the settings silence windows opened
// within the next day.
void VeskAudioProcessorEditor::snoozeUpdatePrompt()
{
    updatePromptShown = true;
    if (auto s = openSettingsFile())
    {
        s->setValue ("updateSnoozed", updateChecker.getLatestVersion());
        // Stored as text because milliseconds since 1970 don't fit in 32 bits;
        // shouldPromptForUpdate reads it back as a 64-bit number.
        s->setValue ("updateSnoozedAt", juce::String (juce::Time::currentTimeMillis()));
        s->saveIfNeeded();
    }
}

// Keeps the update prompt from opening over something the user is busy with. A new overlay has to
// be added to this list to be respected.
bool VeskAudioProcessorEditor::isAnyOverlayVisible() const
{
    for (const juce::Component* c : std::initializer_list<const juce::Component*> {
             &tourOverlay, &aboutOverlay, &studioBrowser, &spaceBrowser, &studioSaveDialog, &spaceSaveDialog, &randomizePage })
        if (c->isVisible())
            return true;
    return false;
}

void VeskAudioProcessorEditor::openUpdatePage()
{
    // The address that came with the update answer isn't opened as it is; chooseDownloadAddress
    // decides which one to use.
    vesk::maker::openAddressOrSay (content, vesk::maker::chooseDownloadAddress (updateChecker.getLatestUrl()));
}
