#pragma once

#include "ui/browser/PresetBar.h"
#include "ui/editor/AdvancedPanel.h"
#include "ui/editor/EditorLayout.h"
#include "ui/editor/LoadScreen.h"
#include "ui/editor/VeskScreen.h"
#include "ui/editor/NoiseScreen.h"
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
                                 private juce::Timer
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
    /** Loads a learned space of the library by key; an unreadable preset is reported in a dialog. */
    void loadSpaceFromLibrary (const juce::String& key);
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
    AdvancedPanel& getAdvancedPanel() { return advancedPanel; }
    RandomizePage& getRandomizePage() { return randomizePage; }
    const EditorLayout& getLayout() const { return layout; }
    juce::Rectangle<int> getNoiseNameArea() const { return noiseNameArea; }
    juce::Component* findChild (const juce::String& memberName);
    juce::TooltipWindow* getTooltipWindow() const { return tooltipWindow.get(); }

private:
    struct KnobSpec;
    void setUpKnob (KnobUnit&, const juce::String& parameterId, const juce::String& caption, float radius,
                    const juce::String& tooltip);
    void placeKnob (KnobUnit&, juce::Point<float> centre);
    void attach (std::unique_ptr<ButtonAttachment>&, juce::Button&, const juce::String& parameterId);
    void showCovering (juce::Component&);
    void toggleStudioFavourite();
    std::array<KnobUnit*, 14> modulatedKnobs();

    VeskAudioProcessor& processorRef;
    SharedLookAndFeelHolder lookAndFeel;
    Content content;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    IconButton menuButton { 4, "menu" };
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
    juce::Component studioBrowser, spaceBrowser, studioSaveDialog, spaceSaveDialog, aboutOverlay, tourOverlay;
    std::unique_ptr<juce::Drawable> logo;

    /** What the live read-outs showed at the last tick, so that a tick repaints only what moved. */
    struct ReadoutItem { juce::String text; juce::Rectangle<int> area; };
    std::vector<ReadoutItem> currentReadouts();
    std::vector<ReadoutItem> shownReadouts;

    /** The modified test is costly; it runs again only when what it compares has changed. */
    juce::uint64 modifiedFingerprintSeen = 0;
    bool modifiedKnown = false, presetModified = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskAudioProcessorEditor)
};
