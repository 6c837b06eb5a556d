#pragma once

#include "ui/style/FrameClock.h"
#include "ui/browser/PresetBar.h"
#include "ui/editor/AboutOverlay.h"
#include "ui/browser/PresetBrowser.h"
#include "ui/browser/SaveDialog.h"
#include "ui/editor/AdvancedPanel.h"
#include "ui/editor/EditorLayout.h"
#include "ui/editor/LoadScreen.h"
#include "ui/editor/VeskScreen.h"
#include "ui/editor/NoiseScreen.h"
#include "ui/editor/TourOverlay.h"
#include "ui/editor/UpdateChecker.h"
#include "ui/editor/RandomizePage.h"
#include "ui/style/IconButtons.h"
#include "ui/style/ModSlider.h"
#include "ui/style/SorvanLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>
#include <memory>
#include <utility>

class VeskAudioProcessor;

/** The plug-in window. Everything is laid out in design units inside `content`, which the window
    shows through one scale transform; a resize changes that transform only. The window polls the
    processor on a 66 ms timer instead of listening to it. Message thread only. */
class VeskAudioProcessorEditor : public juce::AudioProcessorEditor,
                                 public juce::DragAndDropContainer,
                                 private vesk::ui::FrameTimer
{
public:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    /** The design-size child holding every control; painting and layout go through its hooks. */
    class Content : public juce::Component
    {
    public:
        ~Content() override
        {
            onResized = nullptr;
            onPaint = nullptr;
        }
        std::function<void (juce::Graphics&)> onPaint;
        std::function<void()> onResized;
        void paint (juce::Graphics& g) override { if (onPaint) onPaint (g); }
        void resized() override { if (onResized) onResized(); }
    };

    explicit VeskAudioProcessorEditor (VeskAudioProcessor&);
    ~VeskAudioProcessorEditor() override;

    void resized() override;
    /** The window is opaque: the scaled content covers it, and this fills only what the content
        leaves uncovered at the window's edges. */
    void paint (juce::Graphics&) override;
    /** One poll of the processor (public so tests can drive ticks). */
    void timerCallback() override;

    void setAdvancedOpen (bool open);
    /** The first scale on a display: the saved one, shrunk to leave room around the window,
        never below the smallest scale. */
    static float fitScaleToDisplay (float savedScale, juce::Rectangle<int> userArea, bool advanced);
    void layoutContent();
    void paintContent (juce::Graphics&);
    void drawBackground (juce::Graphics&);
    void drawLightPanel (juce::Graphics&);
    void drawCaptions (juce::Graphics&);
    void drawSignalWires (juce::Graphics&);
    void drawValueReadouts (juce::Graphics&);
    static void drawPaperPanel (juce::Graphics&, const juce::Path&);
    static void drawPaperPanelRect (juce::Graphics&, juce::Rectangle<float>, float corner);

    void toggleRecording();

    //==============================================================================
    // Preset flows (EditorPresetFlows.cpp): what the preset bar, the browsers and the save
    // dialogs ask for, carried out against the processor and its libraries.

    /** Save or edit from a save dialog: "" on success, else the message it shows. */
    juce::String saveStudioPreset (vesk::presets::SaveDialog::Mode, const vesk::presets::PresetMeta&, const juce::String& pack,
                                   bool overwrite);
    juce::String saveSpacePreset (vesk::presets::SaveDialog::Mode, const vesk::presets::PresetMeta&, const juce::String& pack,
                                  bool overwrite);
    /** Open the save dialogs prefilled for a new preset (the space one only with a space loaded). */
    void openStudioSaveDialog();
    void openSpaceSaveDialog();
    /** Open the save dialogs to edit a library preset. */
    void editStudioPreset (const juce::String& key, const vesk::presets::PresetMeta&, const juce::String& pack);
    void editSpacePreset (const juce::String& key, const vesk::presets::PresetMeta&, const juce::String& pack);
    /** The previous (-1) or next (+1) studio of the studio browser's list, wrapping round. */
    void stepStudioPreset (int delta);
    /** Load a preset of the library by key; an unreadable or damaged one is reported in a dialog
        and changes nothing. An unknown key is ignored. */
    void loadStudioFromLibrary (const juce::String& key);
    void loadSpaceFromLibrary (const juce::String& key);
    void toggleStudioFavourite();
    /** "auto tags:  " and the decay, tone and source tags, in lower case. */
    static juce::String makeAutoTagsLine (const vesk::presets::SpaceFacts&);

    /** The studio browser's search, filters and sort, which stepping follows; every studio by
        name while unset. */
    std::function<vesk::presets::PresetQuery()> studioBrowserQuery;
    /** A save or edit changed the library of this kind: a browser on screen refreshes. */
    std::function<void (int kind)> onLibraryChanged;
    /** A studio was loaded from the library: the studio browser repaints. */
    std::function<void()> onStudioLoaded;

    vesk::presets::SaveDialog& getStudioSaveDialog() { return studioSaveDialog; }
    vesk::presets::SaveDialog& getSpaceSaveDialog() { return spaceSaveDialog; }
    const juce::String& getEditingStudioKey() const { return editingStudioKey; }
    const juce::String& getEditingSpaceKey() const { return editingSpaceKey; }
    void resetKnobs (bool keepPreset);
    juce::String balanceValueText (double value, bool isTone) const;
    static std::pair<float, float> getModulatedParameterValue (VeskAudioProcessor&, const juce::String& id);
    static float getSpaceBalance (VeskAudioProcessor&);

    /** The read-out texts as drawn: intensity, tone, space, tail, size, rate. */
    static juce::String intensityText (double v);
    static juce::String tailText (double v);
    static juce::String sizeText (double v);
    static juce::String rateText (double v);

    /** Whether the background image is cached, and at which physical scale. */
    bool hasBackgroundCache() const { return backgroundCache.isValid(); }
    float getBackgroundScale() const { return backgroundScale; }
    int getBackgroundRenders() const { return backgroundRenders; }
    /** The read-out areas the last tick repainted (tests). */
    const juce::RectangleList<int>& getLastReadoutRepaint() const { return lastReadoutRepaint; }

    // Tests and the host reach the children by these.
    Content& getContent() { return content; }
    vesk::presets::PresetBar& getPresetBar() { return presetBar; }
    LoadScreen& getLoadScreen() { return loadScreen; }
    vesk::presets::PresetBrowser& getBrowser (int kind) { return kind == 0 ? spaceBrowser : studioBrowser; }
    AdvancedPanel& getAdvancedPanel() { return advancedPanel; }
    RandomizePage& getRandomizePage() { return randomizePage; }
    const EditorLayout& getLayout() const { return layout; }
    juce::Rectangle<int> getNoiseNameArea() const { return noiseNameArea; }
    juce::Component* findChild (const juce::String& memberName);
    /** The tooltip window, while tips are on and the pointer has been in use within the last
        tipsRestMs or a tip shows: JUCE's tooltip window asks the X server where the pointer is
        about 18 times a second for as long as it exists. */
    juce::TooltipWindow* getTooltipWindow() const { return tooltipWindow.get(); }
    static constexpr juce::uint32 tipsRestMs = 1500;
    /** One check of the tooltip window at nowMs (millisecond counter): gone once the pointer has
        rested for tipsRestMs with no tip shown; the next pointer event brings it back. */
    void restTips (juce::uint32 nowMs);

    // Main menu and support.
    /** The main menu under the menu button; built afresh at every opening. */
    void showMainMenu();
    /** The main menu's items as they would be shown now (tests and the menu itself). */
    juce::PopupMenu buildMainMenu();
    void toggleTips();
    void setTipsEnabled (bool on);
    void showSupportDialog (const juce::String& version);
    void showAboutOverlay();

    // Tour.
    void startTour();
    void markTourDone();
    TourOverlay& getTourOverlay() { return tourOverlay; }
    AboutOverlay& getAboutOverlay() { return aboutOverlay; }

    // Update check and prompt.
    void checkForUpdatesNow();
    void showUpdateCheckResult (bool ok);
    void maybePromptForUpdate();
    bool shouldPromptForUpdate();
    void snoozeUpdatePrompt();
    bool isAnyOverlayVisible() const;
    void openUpdatePage();
    UpdateChecker& getUpdateChecker() { return updateChecker; }
    bool isPromptPending() const { return promptPending; }
    bool wasUpdatePromptShown() const { return updatePromptShown; }

private:
    struct KnobSpec;
    void setUpKnob (KnobUnit&, const juce::String& parameterId, const juce::String& caption, float radius,
                    const juce::String& tooltip);
    void placeKnob (KnobUnit&, juce::Point<float> centre);
    void attach (std::unique_ptr<ButtonAttachment>&, juce::Button&, const juce::String& parameterId);
    void showCovering (juce::Component&);
    vesk::presets::PresetQuery currentStudioQuery() const;
    void libraryChanged (int kind);
    std::array<KnobUnit*, 14> modulatedKnobs();

    VeskAudioProcessor& processorRef;
    SharedLookAndFeelHolder lookAndFeel;
    Content content;
    vesk::ui::FramePacer framePacer { *this }; // the views' frames on the display's blanks
    vesk::ui::PointerActivity pointerActivity { *this }; // what follows the pointer painted at 60 Hz
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    juce::uint32 lastPointerMs = 0;
    void makeTooltipWindow();
    IconButton menuButton { 4, "menu" };
    UpdateChecker updateChecker;
    TourOverlay tourOverlay;
    AboutOverlay aboutOverlay;
    int updateCheckCountdown = 45, tourCountdown = 6, promptCountdown = 45;
    bool promptPending = false, updatePromptShown = false;
    /** A manual check is out, and whether the automatic prompt offered the version meanwhile:
        then its answer must not offer it a second time. */
    bool manualCheckOut = false, promptedDuringManualCheck = false;
    /** An "update available" dialog is open: the manual and the automatic one never stack. */
    bool updateDialogOpen = false;
    void showUpdateAvailableDialog();
    /** The first steps of every tick: update check, update prompt and the first-run tour. */
    void tickUpdatesAndTour();
    EditorLayout layout;
    juce::Image backgroundCache;
    float backgroundScale = 0.0f;
    int backgroundRenders = 0;
    juce::RectangleList<int> lastReadoutRepaint;
    vesk::presets::PresetBar presetBar { "studios" };
    IconButton randomizeButton { 0, "randomize (right-click for options)" };
    IconButton advancedButton { 3, "advanced controls" };
    BypassSwitch bypassSwitch { "bypass" };
    std::unique_ptr<ButtonAttachment> bypassAttachment;
    KnobUnit mixKnob, outputKnob;
    juce::Random random;
    RandomizePage randomizePage { processorRef, random };
    LoadScreen loadScreen { processorRef };
    IconButton recordButton { 1, "record a vesk (up to 30 s)" };
    IconButton saveVeskButton { 2, "Save this vesk" };
    IconButton browseButton { 2, "browse every vesk" };
    IconButton clearButton { 2, "clear the vesk" };
    VeskScreen veskScreen { processorRef };
    KnobUnit intensityKnob, smoothKnob, glitchKnob, toneKnob, spaceKnob, tailKnob, sizeKnob, imprintKnob, pitchKnob;
    juce::ToggleButton autoToggle { "auto" };
    std::unique_ptr<ButtonAttachment> autoAttachment;
    juce::ToggleButton glitchToggle { "on" };
    std::unique_ptr<ButtonAttachment> glitchAttachment;
    SyncDot glitchSyncDot;
    std::unique_ptr<ButtonAttachment> glitchSyncAttachment;
    AdvancedPanel advancedPanel { processorRef };
    NoiseScreen noiseScreen { processorRef };
    KnobUnit noiseLevelKnob, noiseFollowKnob, rateKnob;
    SyncDot noiseStopDot;
    std::unique_ptr<ButtonAttachment> noiseStopAttachment;
    std::array<juce::ToggleButton, 3> rateToggles { juce::ToggleButton ("d"), juce::ToggleButton ("r"), juce::ToggleButton ("n") };
    std::array<std::unique_ptr<ButtonAttachment>, 3> rateAttachments;
    juce::Rectangle<int> noiseNameArea;
    vesk::presets::PresetBrowser studioBrowser { processorRef, 1 }, spaceBrowser { processorRef, 0 };
    vesk::presets::SaveDialog studioSaveDialog { vesk::presets::studioKind }, spaceSaveDialog { vesk::presets::spaceKind };
    /** The preset the save dialog of that kind is editing; emptied when one opens to save. */
    juce::String editingStudioKey, editingSpaceKey;
    std::unique_ptr<juce::Drawable> logo;

    /** What the live read-outs showed at the last tick, so that a tick repaints only what moved. */
    struct ReadoutItem { juce::String text; juce::Rectangle<int> area; };
    std::vector<ReadoutItem> currentReadouts();
    std::vector<ReadoutItem> shownReadouts;

    /** The large images are still being decoded behind the first paint. */
    bool imagesArriving = false;
    bool backgroundLacksTexture = false; // the kept background was drawn before its texture came

    /** The modified test is costly; it runs again only when what it compares has changed. */
    juce::uint64 modifiedFingerprintSeen = 0;
    bool modifiedKnown = false, presetModified = false;
    /** The learned space's fingerprint and validity as of the status counter last seen. */
    int analysisCounterSeen = -1;
    juce::uint64 analysisHash = 0;
    bool analysisValid = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskAudioProcessorEditor)
};
