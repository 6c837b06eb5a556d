/*
 * Builds the plug-in window, connects its controls to the processor and lays them out in fixed
 * design units. The controls sit in one content component that keeps its design size, while a
 * transform derived from the window's height scales it. Parameter values travel through
 * attachments; other actions run through callbacks set in the constructor, which lead to the
 * processor, the browsers or the dialogs. What must outlast the window, such as its scale and
 * whether the advanced strip is open, is kept in the processor. The knobs have to be set up before
 * the first layout, which reads their radius back.
 */
#include "ui/editor/PluginEditor.h"
#include "common/UiTable.h"
#include "core/ModulationMatrix.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/RefreshCap.h"
#include "ui/style/UiResources.h"
#include "ui/style/VeskDialog.h"

namespace props = vesk::ui::props;

namespace
{
// setAdvancedOpen keeps its scale within this range, and its resize limits are built on the same
// two factors.
constexpr float minScale = 0.6f, maxScale = 1.4f;

} // namespace

// The processor's window is made here, so that the processor's own sources never include the
// interface built on top of them.
juce::AudioProcessorEditor* VeskAudioProcessor::createEditor()
{
    messageThreadRest->followWindows();
    // The caller takes ownership of the new window, as JUCE expects of createEditor.
    return new VeskAudioProcessorEditor (*this);
}

VeskAudioProcessorEditor::VeskAudioProcessorEditor (VeskAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    // The largest pictures decode on background threads while the window is built and first
    // painted; the first paint draws around them and the timer paints them once they are in.
    {
        auto resources = UiResources::getShared();
        resources->prefetch ({ "ui_stage.jpg", "j6_panel.jpg", "j6_knob.png", "card_red.jpg", "card_plum.jpg",
                               "card_charcoal.jpg", "card_plaster.jpg", "card_rose.jpg" });
        imagesArriving = resources->isPrefetching();
    }
    setLookAndFeel (&lookAndFeel.get());
    addAndMakeVisible (content);
    // Painting and layout come back to this class through these callbacks, so both work in design
    // units whatever the window's scale.
    content.onPaint = [this] (juce::Graphics& g) { paintContent (g); };
    content.onResized = [this] { layoutContent(); };

    for (auto* c : std::initializer_list<juce::Component*> { &presetBar, &randomizeButton, &menuButton, &advancedButton, &bypassSwitch })
        content.addAndMakeVisible (*c);
    randomizeButton.onClick = [this] { processorRef.randomize (random); };
    randomizeButton.onRightClick = [this] {
        randomizePage.setVisible (! randomizePage.isVisible());
        if (randomizePage.isVisible())
            randomizePage.toFront (true);
    };
    // The click reads the processor's flag, not the button's own state; setAdvancedOpen then
    // brings the button in line with it.
    advancedButton.onClick = [this] { setAdvancedOpen (! processorRef.advancedOpen); };
    bypassSwitch.setClickingTogglesState (true);
    bypassSwitch.setTooltip ("bypass");
    attach (bypassAttachment, bypassSwitch, vesk::ParamIds::bypass);

    setUpKnob (mixKnob, vesk::ParamIds::mix, "wet", 15.0f, "vesk against your dry sound");
    setUpKnob (outputKnob, vesk::ParamIds::output, "out", 15.0f, "final level");
    // These two knobs sit 14 units below the top edge, which leaves little room for a value bubble
    // above them.
    mixKnob.slider.getProperties().set (props::popupBelow, true);
    outputKnob.slider.getProperties().set (props::popupBelow, true);

    content.addAndMakeVisible (loadScreen);
    // A click must not flip the button by itself, because toggleRecording decides what the click
    // does.
    recordButton.setClickingTogglesState (false);
    recordButton.onClick = [this] { toggleRecording(); };
    loadScreen.addAndMakeVisible (recordButton);
    loadScreen.addAndMakeVisible (saveVeskButton);
    for (auto* b : { &recordButton, &saveVeskButton, &browseButton, &clearButton })
        b->getProperties().set (props::pill, true);
    advancedButton.getProperties().set (props::j6key, "cream");
    randomizeButton.getProperties().set (props::j6key, "square");
    recordButton.setText ("record");
    saveVeskButton.setText ("save vesk");
    browseButton.setText ("all vesks");
    clearButton.setText ("clear");
    loadScreen.addAndMakeVisible (clearButton);
    clearButton.onClick = [this] { processorRef.clearAnalysis(); };
    advancedButton.setText ("advanced");
    loadScreen.addAndMakeVisible (browseButton);
    browseButton.onClick = [this] { showCovering (spaceBrowser); };
    loadScreen.onOpenBrowser = [this] { showCovering (spaceBrowser); };
    loadScreen.onLoadSpace = [this] (const juce::String& key) { loadSpaceFromLibrary (key); };
    loadScreen.isNumbersViewOpen = [this] { return veskScreen.numbersOpen; };
    loadScreen.addAndMakeVisible (veskScreen);
    // The point arrives in the vesk screen's own coordinates. That screen is a child of the load
    // screen, so adding its position gives the load screen's: with the child at 200, 100 the point
    // 5, 5 becomes 205, 105. The areas below go the other way and have the position subtracted.
    veskScreen.isCoveredAt = [this] (juce::Point<float> p)
    { return loadScreen.isFrontCardAt (p + veskScreen.getPosition().toFloat()); };
    veskScreen.getAreasBehind = [this]
    {
        auto areas = loadScreen.getBackCardAreas();
        areas.offsetAll (-veskScreen.getPosition());
        return areas;
    };

    setUpKnob (intensityKnob, vesk::ParamIds::intensity, "intensity", 33.0f, "how much vesk. past 100 it gets wild");
    setUpKnob (smoothKnob, vesk::ParamIds::smooth, "smooth", 15.0f, "softens the attack, like a vesk mic");
    setUpKnob (glitchKnob, vesk::ParamIds::glitchAmount, "glitch", 15.0f, "how much it glitches");
    setUpKnob (toneKnob, vesk::ParamIds::toneAmount, "tone", 33.0f, "the vesk's colour and ringing notes");
    setUpKnob (spaceKnob, vesk::ParamIds::spaceAmount, "space", 33.0f, "the vesk's decay and width");
    setUpKnob (tailKnob, vesk::ParamIds::tail, "tail", 33.0f, "how long it rings");
    setUpKnob (sizeKnob, vesk::ParamIds::size, "size", 33.0f, "smaller or bigger vesk");
    setUpKnob (imprintKnob, vesk::ParamIds::imprint, "imprint", 15.0f, "your sound takes on the vesk's timbre, tail or not");
    setUpKnob (pitchKnob, vesk::ParamIds::pitch, "pitch", 15.0f,
               "an octave blended into the vesk: left down, right up, the middle is dry");
    pitchKnob.slider.getProperties().set (props::bipolar, true);
    // A double click, or a click with alt held, returns the knob to 0. The slider attachment made
    // in setUpKnob installs its own double-click value and text functions, so this line and the
    // two text functions below must come after it.
    pitchKnob.slider.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
    toneKnob.slider.textFromValueFunction = [this] (double v) { return balanceValueText (v, true); };
    spaceKnob.slider.textFromValueFunction = [this] (double v) { return balanceValueText (v, false); };
    for (auto* k : { &glitchKnob, &spaceKnob, &tailKnob, &sizeKnob })
        k->slider.getProperties().set (props::surface, "light");

    glitchToggle.getProperties().set (props::j6key, "black");
    glitchToggle.setTooltip ("stutters the vesk");
    content.addAndMakeVisible (glitchToggle);
    attach (glitchAttachment, glitchToggle, vesk::ParamIds::glitch);
    glitchSyncDot.getProperties().set (props::j6key, "black");
    glitchSyncDot.setTooltip ("glitch in time with your song");
    content.addAndMakeVisible (glitchSyncDot);
    attach (glitchSyncAttachment, glitchSyncDot, vesk::ParamIds::glitchSync);
    autoToggle.getProperties().set (props::j6key, "black");
    autoToggle.setTooltip ("tone and space from the sound");
    content.addAndMakeVisible (autoToggle);
    attach (autoAttachment, autoToggle, vesk::ParamIds::balanceAuto);

    content.addAndMakeVisible (advancedPanel);
    content.addAndMakeVisible (noiseScreen);
    // The editor, not the noise screen, is the parent of these buttons, so their bounds are given
    // in the content's units, next to the name they step through.
    for (auto* b : { &noiseScreen.previousButton, &noiseScreen.nextButton })
    {
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        b->setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
        b->setButtonText ({});
        content.addAndMakeVisible (*b);
    }
    noiseScreen.previousButton.setTooltip ("previous noise");
    noiseScreen.nextButton.setTooltip ("next noise");
    noiseScreen.previousButton.onClick = [this] { noiseScreen.stepNoise (-1); };
    noiseScreen.nextButton.onClick = [this] { noiseScreen.stepNoise (1); };

    setUpKnob (noiseLevelKnob, vesk::ParamIds::noiseLevel, "level", 19.0f, "noise level");
    setUpKnob (noiseFollowKnob, vesk::ParamIds::noiseFollow, "follow", 19.0f, "noise only while you play");
    noiseStopDot.getProperties().set (props::j6key, "cream");
    noiseStopDot.setButtonText ("stop");
    noiseStopDot.setTooltip ("silence the noise when nothing plays");
    content.addAndMakeVisible (noiseStopDot);
    attach (noiseStopAttachment, noiseStopDot, vesk::ParamIds::noiseStop);
    setUpKnob (rateKnob, vesk::ParamIds::rate, "rate", 36.0f, "lowers the sample rate, cleanly");
    // Both arrays follow the order of rateToggles: dry, reverb, noise. The loop runs over the
    // toggles, so a fourth one would need an entry in each array, and findChild refers to the same
    // positions.
    const char* rateIds[] = { vesk::ParamIds::rateDry, vesk::ParamIds::rateReverb, vesk::ParamIds::rateNoise };
    const char* rateTips[] = { "rate on the dry sound", "rate on the reverb", "rate on the noise" };
    for (size_t i = 0; i < rateToggles.size(); ++i)
    {
        auto& t = rateToggles[i];
        t.getProperties().set (props::j6key, "square");
        t.getProperties().set (props::j6led, true);
        t.setButtonText (t.getName().toUpperCase());
        t.setTooltip (rateTips[i]);
        content.addAndMakeVisible (t);
        attach (rateAttachments[i], t, rateIds[i]);
    }

    // The knobs the window prints no read-out for show their value in a bubble while dragged or
    // hovered; it is a child of the window, never a desktop window of its own.
    for (auto* k : { &mixKnob, &outputKnob, &smoothKnob, &imprintKnob, &pitchKnob, &glitchKnob, &noiseLevelKnob,
                     &noiseFollowKnob })
        k->slider.setPopupDisplayEnabled (true, true, &content);

    presetBar.onOpenBrowser = [this] { showCovering (studioBrowser); };
    presetBar.onToggleFavourite = [this] { toggleStudioFavourite(); };
    presetBar.onSave = [this] { openStudioSaveDialog(); };
    presetBar.onPrevious = [this] { stepStudioPreset (-1); };
    presetBar.onNext = [this] { stepStudioPreset (1); };
    saveVeskButton.onClick = [this] { openSpaceSaveDialog(); };
    studioSaveDialog.onSave = [this] (vesk::presets::SaveDialog::Mode mode, const vesk::presets::PresetMeta& meta,
                                      const juce::String& pack, bool overwrite)
    { return saveStudioPreset (mode, meta, pack, overwrite); };
    spaceSaveDialog.onSave = [this] (vesk::presets::SaveDialog::Mode mode, const vesk::presets::PresetMeta& meta,
                                     const juce::String& pack, bool overwrite)
    { return saveSpacePreset (mode, meta, pack, overwrite); };

    // The browsers, save dialogs, pages and overlays hold their places hidden, covering the
    // design area when shown.
    for (auto* c : std::initializer_list<juce::Component*> { &studioBrowser, &spaceBrowser, &studioSaveDialog, &spaceSaveDialog,
                                                              &randomizePage, &aboutOverlay, &tourOverlay })
        content.addChildComponent (*c);
    // The callback copies the pointer, which refers to a member, so it stays good after the loop
    // ends.
    for (auto* b : { &studioBrowser, &spaceBrowser })
        b->onClose = [b] { b->setVisible (false); };
    spaceBrowser.onLoad = [this] (const juce::String& key) { loadSpaceFromLibrary (key); };
    studioBrowser.onLoad = [this] (const juce::String& key) { loadStudioFromLibrary (key); };
    spaceBrowser.onEdit = [this] (const juce::String& key, const vesk::presets::PresetMeta& meta, const juce::String& pack)
    { editSpacePreset (key, meta, pack); };
    studioBrowser.onEdit = [this] (const juce::String& key, const vesk::presets::PresetMeta& meta, const juce::String& pack)
    { editStudioPreset (key, meta, pack); };
    // The bar's arrows walk the list the studio browser shows: its card, search, filters and sort.
    studioBrowserQuery = [this] { return studioBrowser.getQuery(); };
    onLibraryChanged = [this] (int kind)
    {
        // Only a browser on screen is refreshed; a hidden one is left as it is.
        if (auto& b = getBrowser (kind); b.isVisible())
            b.refreshPacks();
    };
    onStudioLoaded = [this] { studioBrowser.repaint(); };
    spaceBrowser.onBuildFromSound = [this] {
        // The browser covers the design area, so it is hidden before the load screen asks for a
        // file.
        spaceBrowser.setVisible (false);
        loadScreen.chooseSoundFile();
    };
    studioBrowser.setName ("studioBrowser");
    spaceBrowser.setName ("spaceBrowser");
    studioSaveDialog.setName ("studioSaveDialog");
    spaceSaveDialog.setName ("spaceSaveDialog");
    randomizePage.setName ("randomizePage");
    aboutOverlay.setName ("aboutOverlay");
    tourOverlay.setName ("tourOverlay");
    aboutOverlay.onStartTour = [this] { startTour(); };
    tourOverlay.onFinished = [this] { markTourDone(); };
    // While shown, the tour covers the load screen and receives dropped files in its place, so it
    // hands them on, with 0, 0 as the drop position.
    tourOverlay.onFilesDropped = [this] (const juce::StringArray& files) { loadScreen.filesDropped (files, 0, 0); };
    menuButton.onClick = [this] { showMainMenu(); };
    updateChecker.onResult = [this] {
        menuButton.setActive (updateChecker.isUpdateAvailable());
        // The result is only noted here; the callback itself opens no dialog.
        promptPending = true;
    };
    menuButton.setActive (updateChecker.isUpdateAvailable());
    loadScreen.setName ("loadScreen");
    veskScreen.setName ("veskScreen");
    advancedPanel.setName ("advancedPanel");
    noiseScreen.setName ("noiseScreen");

    lastPointerMs = juce::Time::getMillisecondCounter();
    if (processorRef.tipsEnabled && tooltipWindow == nullptr)
        makeTooltipWindow();
    else if (! processorRef.tipsEnabled)
        tooltipWindow.reset();
    // Each pointer event renews the time stamp. It also makes the tooltip window again when tips
    // are on and the window is gone, so the window can be dropped between events.
    pointerActivity.onEvent = [this]
    {
        lastPointerMs = juce::Time::getMillisecondCounter();
        if (processorRef.tipsEnabled && tooltipWindow == nullptr)
            makeTooltipWindow();
    };

    int logoSize = 0;
    // A missing or unreadable picture leaves logo null, so code that draws it has to check. The
    // drawing's black is replaced by cream to show on the dark window.
    if (const auto* data = vesk::getUiResourceByFileName ("vesk_logo.svg", logoSize); data != nullptr && logoSize > 0)
    {
        logo = juce::Drawable::createFromImageData (data, (size_t) logoSize);
        if (logo != nullptr)
            logo->replaceColour (juce::Colours::black, vesk::ui::colours::cream);
    }

    vesk::ui::refreshLookAndFeel (content);

    // Before the window is put on the screen, where its refresh timer starts.
    vesk::ui::capDisplayRefreshRates (vesk::ui::PointerRepaints::refreshHz);
    // Opaque, so a host's frame does not fill the window black under every repaint before the
    // content covers it again (the content is scaled, so the framework cannot tell it covers all).
    setOpaque (true);
    setResizable (true, true);
    // The window has no height yet, so this call takes the scale stored in the processor, fits it
    // to the display and gives the window its first size. It comes after the knobs and callbacks
    // are set up because that size leads to the first layout.
    setAdvancedOpen (processorRef.advancedOpen);
    startTimer (66);
}

VeskAudioProcessorEditor::~VeskAudioProcessorEditor()
{
    // Stopped first, so that no tick reaches a window that is being taken apart.
    stopTimer();
    // A look and feel must not be destroyed while a component still points at it, so the window
    // lets go of it here.
    setLookAndFeel (nullptr);
}

// The attachment listens for clicks and passes on the toggle state, so without toggling on click
// the parameter would never change. It refers to the button and must be destroyed before it.
void VeskAudioProcessorEditor::attach (std::unique_ptr<ButtonAttachment>& a, juce::Button& b, const juce::String& id)
{
    b.setClickingTogglesState (true);
    a = std::make_unique<ButtonAttachment> (processorRef.parameters, id, b);
}

void VeskAudioProcessorEditor::showCovering (juce::Component& c)
{
    c.setVisible (true);
    c.toFront (true);
}

void VeskAudioProcessorEditor::setUpKnob (KnobUnit& knob, const juce::String& parameterId, const juce::String& caption,
                                          float radius, const juce::String& tooltip)
{
    knob.slider.setTooltip (tooltip);
    knob.slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // placeKnob reads this radius back to size the slider.
    knob.slider.getProperties().set (props::knobRadius, radius);
    knob.caption.setText (caption.toUpperCase(), juce::dontSendNotification);
    knob.caption.setJustificationType (juce::Justification::centred);
    knob.caption.setFont (vesk::ui::makeFont (11.5f, 2).withExtraKerningFactor (0.18f));
    knob.caption.setColour (juce::Label::textColourId, vesk::ui::colours::cream);
    // The caption lets clicks through to whatever lies under it, since its bounds may overlap a
    // knob's.
    knob.caption.setInterceptsMouseClicks (false, false);
    content.addAndMakeVisible (knob.slider);
    content.addAndMakeVisible (knob.caption);
    // An empty id leaves the slider without a parameter and gives it the modulation target -1
    // below.
    if (parameterId.isNotEmpty())
        knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processorRef.parameters, parameterId, knob.slider);
    knob.slider.setModulationTable (&processorRef.modulationMatrix,
                                    parameterId.isEmpty() ? -1 : vesk::getModulationTargetIndex (parameterId));
    knob.slider.refreshModulation();
}

void VeskAudioProcessorEditor::placeKnob (KnobUnit& knob, juce::Point<float> centre)
{
    // The slider's box is larger than the knob: radius 33 gives 118 by 78 and radius 15 gives 82
    // by 42. Centred on 400, 300, the larger box starts at 341, 261.
    const int r = (int) (double) knob.slider.getProperties()[props::knobRadius];
    const int w = 2 * r + 52, h = 2 * r + 12;
    knob.slider.setBounds ((int) centre.x - w / 2, (int) centre.y - h / 2, w, h);
    knob.caption.setVisible (false); // the window paints these captions itself
}

void VeskAudioProcessorEditor::layoutContent()
{
    const int W = processorRef.advancedOpen ? (int) EditorLayout::advancedWidth : (int) EditorLayout::designWidth;
    for (auto* c : std::initializer_list<juce::Component*> { &studioBrowser, &tourOverlay, &aboutOverlay, &randomizePage,
                                                             &spaceBrowser, &studioSaveDialog, &spaceSaveDialog })
        c->setBounds (0, 0, W, 772);
    // The cached background belongs to the old layout and has to be drawn again.
    backgroundCache = {};

    menuButton.setBounds (14, 22, 28, 28);
    presetBar.setBounds (152, 16, 300, 40);
    advancedButton.setBounds (476, 18, 104, 44);
    randomizeButton.setBounds (590, 18, 36, 44);
    // These two do not go through placeKnob, so their captions stay visible as labels. The caption
    // sits to the left and is aligned towards the knob: for centre 704 the slider spans 682 to 726
    // and the caption 643 to 683.
    for (auto [knob, cx] : { std::pair { &mixKnob, 704 }, std::pair { &outputKnob, 798 } })
    {
        knob->slider.setBounds (cx - 22, 14, 44, 44);
        knob->caption.setBounds (cx - 61, 28, 40, 16);
        knob->caption.setJustificationType (juce::Justification::centredRight);
    }
    bypassSwitch.setBounds (835, 11, 50, 50);

    const auto& L = layout;
    loadScreen.setBounds (L.stage.toNearestInt());
    const int SW = loadScreen.getWidth(), SH = loadScreen.getHeight();
    // The vesk screen takes 30 percent of the stage's width and 52 percent of its height, centred
    // across and at 44 percent down. A stage of 600 by 400 gives a size of 180 by 208 at 210, 72.
    const int vw = nint (0.3 * SW), vh = nint (0.52 * SH);
    veskScreen.setBounds (SW / 2 - vw / 2, nint (0.44 * SH) - vh / 2, vw, vh);
    // These four are children of the load screen, so their bounds start from its corner. The
    // browse button is tied to the right edge and keeps the same 16 unit margin there as the
    // record button has on the left.
    recordButton.setBounds (16, 14, 116, 32);
    saveVeskButton.setBounds (140, 14, 124, 32);
    clearButton.setBounds (272, 14, 84, 32);
    browseButton.setBounds (SW - 136, 14, 120, 32);

    const std::pair<KnobUnit*, const juce::Rectangle<float>*> big[] = {
        { &intensityKnob, &L.intensityArea }, { &toneKnob, &L.toneArea }, { &spaceKnob, &L.spaceArea },
        { &tailKnob, &L.tailArea }, { &sizeKnob, &L.sizeArea } };
    for (auto [k, a] : big)
        placeKnob (*k, { a->getCentreX(), a->getY() + 82.0f });
    const std::pair<KnobUnit*, const juce::Rectangle<float>*> small[] = {
        { &smoothKnob, &L.smoothArea }, { &imprintKnob, &L.imprintArea }, { &pitchKnob, &L.pitchArea } };
    for (auto [k, a] : small)
        placeKnob (*k, { a->getCentreX(), a->getY() + 39.0f });

    const auto& g = L.glitchArea;
    // The two glitch buttons with their gap are 72 + 8 + 58 = 138 wide. Taking half of that, 69,
    // from the middle of the area's first 172 units centres the pair, with 17 units free on either
    // side.
    const float u = (g.getX() + (g.getX() + 172.0f)) / 2.0f - 69.0f;
    const int v = nint (g.getY() + 23.0f);
    glitchToggle.setBounds (nint (u), v, 72, 36);
    glitchSyncDot.setBounds (nint (u + 72.0f + 8.0f), v, 58, 36);
    placeKnob (glitchKnob, { (g.getRight() + (g.getX() + 172.0f)) / 2.0f + 32.0f, g.getY() + g.getHeight() / 2.0f });
    autoToggle.setBounds (L.autoArea.toNearestInt());

    const auto& ad = L.advancedArea;
    // Width and height are held at 0 or more, so an area without room gives an empty panel and not
    // a negative size. A width of 260 becomes 248 after the outer margins and 240 after the inner
    // ones.
    advancedPanel.setBounds (nint (ad.getX()) + 4, nint (ad.getY() + 12.0f) + 4,
                             juce::jmax (0, nint (juce::jmax (0.0f, ad.getWidth() - 12.0f)) - 8),
                             juce::jmax (0, nint (juce::jmax (0.0f, ad.getHeight() - 24.0f)) - 8));

    const auto& n = L.noiseArea;
    const int c = (int) (n.getX() + n.getWidth() / 2.0f);
    // The arrows stand evenly around the name and overlap it by one unit. With c at 300 the
    // previous button spans 200 to 226, the name 225 to 375 and the next button 374 to 400. Both
    // arrows start 27 units below the area's top.
    noiseNameArea = { c - 75, (int) n.getY() + 28, 150, 18 };
    noiseScreen.previousButton.setBounds (c - 100, (int) n.getY() + 27, 26, 20);
    noiseScreen.nextButton.setBounds (noiseNameArea.getRight() - 1, noiseNameArea.getY() + 18 / 2 - 10, 26, 20);
    noiseScreen.setBounds (nint (n.getX() + 14.0f), nint (n.getY() + 52.0f), nint (n.getWidth() - 28.0f), 80);

    const auto& lf = L.levelFollowArea;
    placeKnob (noiseLevelKnob, { lf.getCentreX(), lf.getY() + 46.0f });
    placeKnob (noiseFollowKnob, { lf.getCentreX(), lf.getY() + 112.0f });
    noiseStopDot.setBounds (L.noiseStopArea.toNearestInt());
    placeKnob (rateKnob, { L.rateArea.getX() + 82.0f, L.rateArea.getY() + 94.0f });
    // Each toggle is 34 wide and they start 44 apart, at 153, 197 and 241 from the area's left, so
    // 10 units stay free between them.
    for (int i = 0; i < 3; ++i)
        rateToggles[(size_t) i].setBounds ((int) L.rateArea.getX() + 153 + 44 * i, (int) L.rateArea.getY() + 77, 34, 42);

    // A knob's tooltip keeps clear of the caption this window paints for it.
    auto keepCaptionClear = [] (KnobUnit& k, const juce::Rectangle<float>& area, float dy, float height)
    {
        // dy is the caption's middle below the area's top and height is half its band: 17 and 10.5
        // give a band from 6.5 to 27.5. The band is stored relative to the slider's own position,
        // so this has to run after the knob has been placed.
        const auto caption = juce::Rectangle<float> (area.getX(), area.getY() + dy - height, area.getWidth(), 2.0f * height);
        k.slider.getProperties().set (props::tipClear, (caption.getSmallestIntegerContainer() - k.slider.getPosition()).toString());
    };
    for (auto [k, a] : big)
        keepCaptionClear (*k, *a, 17.0f, 10.5f);
    for (auto [k, a] : small)
        keepCaptionClear (*k, *a, 12.0f, 9.0f);
    // The glitch knob's caption stands beside it, not above: its band starts 72 units left of the
    // middle of the space after the buttons, while the knob's centre lies 32 to the right of that
    // middle.
    keepCaptionClear (glitchKnob, { (g.getRight() + (g.getX() + 172.0f)) / 2.0f - 72.0f, g.getY(), 100.0f, g.getHeight() },
                      g.getHeight() / 2.0f, 9.0f);
    keepCaptionClear (noiseLevelKnob, lf, 16.0f, 9.5f);
    keepCaptionClear (noiseFollowKnob, lf, 81.0f, 9.5f);
    keepCaptionClear (rateKnob, L.rateArea, 16.0f, 10.5f);
}

void VeskAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The content's background picture covers every whole pixel of its scaled bounds.
    juce::RectangleList<int> uncovered (getLocalBounds());
    const auto scaled = content.getBounds().toFloat().transformedBy (content.getTransform());
    // Rounding inwards removes only pixels the content covers completely. If its right edge falls
    // at 801.4, the column from 801 to 802 stays in the list and is filled black, as the opaque
    // window must paint every pixel.
    uncovered.subtract (juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (scaled.getX()), (int) std::ceil (scaled.getY()),
                                                                  (int) std::floor (scaled.getRight()), (int) std::floor (scaled.getBottom())));
    if (uncovered.isEmpty())
        return;
    g.reduceClipRegion (uncovered);
    g.fillAll (juce::Colours::black);
}

void VeskAudioProcessorEditor::resized()
{
    vesk::ui::capDisplayRefreshRates (vesk::ui::PointerRepaints::refreshHz); // the display list may be new
    // Height alone sets the scale; the width follows through the fixed aspect ratio. With the
    // design 772 high, a window of 965 gives 1.25. The value is stored so that the next window
    // opens at the same size.
    const float s = (float) getHeight() / EditorLayout::designHeight;
    content.setTransform (juce::AffineTransform::scale (s));
    processorRef.editorScale = s;
}

void VeskAudioProcessorEditor::setAdvancedOpen (bool open)
{
    // An open window keeps its present scale when the strip is toggled. Without a height, as in
    // the constructor, the stored scale is used and, below, fitted to the main display.
    float s = getHeight() > 0 ? (float) getHeight() / EditorLayout::designHeight : processorRef.editorScale;
    s = s < minScale ? minScale : juce::jmin (s, maxScale);
    if (getHeight() == 0)
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            s = fitScaleToDisplay (s, display->userArea, open);

    // Set before the content gets its new bounds, because layoutContent reads this flag to choose
    // the width.
    processorRef.advancedOpen = open;
    // A notification would run the button's click handler, which would toggle the strip straight
    // back.
    advancedButton.setToggleState (open, juce::dontSendNotification);
    advancedPanel.setVisible (open);
    if (! open)
        advancedPanel.showLfoPanel (false); // the strip always reopens on its knobs

    const float W = open ? EditorLayout::advancedWidth : EditorLayout::designWidth;
    content.setBounds (0, 0, (int) W, 772);
    backgroundCache = {};

    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio ((double) W / EditorLayout::designHeight);
    // Both modes share the height limits, 0.6 and 1.4 times 772 rounded down to 463 and 1080; only
    // the widths differ.
    if (open)
        setResizeLimits (691, 463, 1612, 1080);
    else
        setResizeLimits (535, 463, 1248, 1080);
    // The scale is the same for both sides, so toggling the strip changes the width while the
    // height stays as it was, apart from rounding or clamping.
    setSize (nint (W * s), nint (EditorLayout::designHeight * s));
    content.repaint();
}

float VeskAudioProcessorEditor::fitScaleToDisplay (float scale, juce::Rectangle<int> userArea, bool advanced)
{
    // 120 units across and 160 down are kept free around the window. On an area 720 high the
    // height allows (720 - 160) / 772 = 0.725, so a stored scale of 1 is lowered to that if the
    // width allows as much.
    const float f = juce::jmin (((float) userArea.getWidth() - 120.0f) / (advanced ? EditorLayout::advancedWidth : EditorLayout::designWidth),
                                ((float) userArea.getHeight() - 160.0f) / EditorLayout::designHeight);
    // The requested scale is only ever lowered to fit, but not below the minimum: when the display
    // allows less than 0.6, the result is 0.6 even if the window then reaches into the margins.
    return f < minScale ? minScale : juce::jmin (scale, f);
}

// Lists the fourteen knobs the constructor passes to setUpKnob. A knob added there belongs here
// too, with the array size raised, or code that walks this list will pass it by. The pointers
// refer to members and are good only while the window lives.
std::array<KnobUnit*, 14> VeskAudioProcessorEditor::modulatedKnobs()
{
    return { &intensityKnob, &smoothKnob, &glitchKnob, &imprintKnob, &pitchKnob, &toneKnob, &spaceKnob, &tailKnob,
             &sizeKnob, &mixKnob, &outputKnob, &noiseLevelKnob, &noiseFollowKnob, &rateKnob };
}

juce::Component* VeskAudioProcessorEditor::findChild (const juce::String& name)
{
    // The keys are this table's own and need not match the components' names: "mix" gives the
    // knob's slider and "mixCaption" its label. The table is built on each call from this window's
    // members.
    const std::pair<const char*, juce::Component*> table[] = {
        { "menuButton", &menuButton }, { "presetBar", &presetBar }, { "randomizeButton", &randomizeButton },
        { "advancedButton", &advancedButton }, { "bypassSwitch", &bypassSwitch }, { "mix", &mixKnob.slider },
        { "mixCaption", &mixKnob.caption }, { "output", &outputKnob.slider }, { "outputCaption", &outputKnob.caption },
        { "loadScreen", &loadScreen }, { "recordButton", &recordButton }, { "saveVeskButton", &saveVeskButton },
        { "browseButton", &browseButton }, { "clearButton", &clearButton }, { "veskScreen", &veskScreen },
        { "intensity", &intensityKnob.slider }, { "smooth", &smoothKnob.slider }, { "glitchAmount", &glitchKnob.slider },
        { "toneAmount", &toneKnob.slider }, { "spaceAmount", &spaceKnob.slider }, { "tail", &tailKnob.slider },
        { "size", &sizeKnob.slider }, { "imprint", &imprintKnob.slider }, { "pitch", &pitchKnob.slider },
        { "intensityCaption", &intensityKnob.caption }, { "autoToggle", &autoToggle }, { "glitchToggle", &glitchToggle },
        { "glitchSyncDot", &glitchSyncDot }, { "advancedPanel", &advancedPanel }, { "noiseScreen", &noiseScreen },
        { "previousNoiseButton", &noiseScreen.previousButton }, { "nextNoiseButton", &noiseScreen.nextButton },
        { "noiseLevel", &noiseLevelKnob.slider }, { "noiseFollow", &noiseFollowKnob.slider }, { "rate", &rateKnob.slider },
        { "noiseStopDot", &noiseStopDot }, { "rateDry", &rateToggles[0] }, { "rateReverb", &rateToggles[1] },
        { "rateNoise", &rateToggles[2] }, { "studioBrowser", &studioBrowser }, { "spaceBrowser", &spaceBrowser },
        { "studioSaveDialog", &studioSaveDialog }, { "spaceSaveDialog", &spaceSaveDialog },
        { "randomizePage", &randomizePage }, { "aboutOverlay", &aboutOverlay }, { "tourOverlay", &tourOverlay } };
    // The match is exact, including case. An unknown name gives null, so callers have to check the
    // result.
    for (auto [n, c] : table)
        if (name == n)
            return c;
    return nullptr;
}
