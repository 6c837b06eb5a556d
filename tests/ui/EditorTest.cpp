// The plug-in window: layout in design units, scaling and first size, the polling timer, the
// preset bar and the window's painting, with a real processor behind it.
#include "UiEvents.h"
#include "UiProbe.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "tools/UiSnapshot.h"
#include "ui/browser/PresetBar.h"
#include "ui/editor/PluginEditor.h"
#include <gtest/gtest.h>

namespace
{
// The processor is declared first and so outlives the editor that refers to it. The fixture does
// not open the editor itself, because several tests first set the saved scale or the tips setting,
// which take effect as the editor opens.
struct EditorFixture : ::testing::Test
{
    VeskAudioProcessor processor;
    std::unique_ptr<VeskAudioProcessorEditor> editor;

    // The new editor is built before the assignment deletes an old one, so a test that reopens
    // calls editor.reset() first to avoid having two on one processor.
    void open() { editor = std::make_unique<VeskAudioProcessorEditor> (processor); }

    // A missing name records a failure but does not stop the test, so the content stands in to
    // keep the reference valid. A caller that casts it to a button or slider then gets
    // std::bad_cast.
    juce::Component& child (const char* name)
    {
        auto* c = editor->findChild (name);
        if (c == nullptr)
            ADD_FAILURE() << "no child " << name;
        return c != nullptr ? *c : editor->getContent();
    }

    // Takes the value in the parameter's own units, such as 5.5 for the tail, and maps it to 0..1
    // as the host would send it. The id must name an existing parameter.
    void setParam (const char* id, float plain)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }
};

using uiprobe::brightness;

/** The darkest and brightest pixel brightness in a logical box of an image painted at scale 1. */
std::pair<int, int> brightnessRange (const juce::Image& image, juce::Rectangle<int> box)
{
    // The start values are crossed so that the first pixel replaces both. An empty box comes back
    // as 255 and 0, with the darkest above the brightest.
    int lo = 255, hi = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
        {
            const int b = brightness (image.getPixelAt (x, y));
            lo = std::min (lo, b);
            hi = std::max (hi, b);
        }
    return { lo, hi };
}
} // namespace

TEST_F (EditorFixture, ChildrenSitAtTheirDesignBounds)
{
    processor.editorScale = 1.0f;
    open();
    ASSERT_EQ (editor->getContent().getBounds(), juce::Rectangle<int> (0, 0, 892, 772));
    // Bounds are relative to each component's own parent: veskScreen lies in loadScreen, so its
    // 304, 56 counts from that corner. advancedPanel starts at 896, beyond the 892 of the closed
    // window, and has room only once the strip widens it to 1152.
    const std::pair<const char*, juce::Rectangle<int>> table[] = {
        { "intensity", { 46, 439, 118, 78 } },      { "toneAmount", { 232, 439, 118, 78 } },
        { "spaceAmount", { 402, 439, 118, 78 } },   { "tail", { 572, 439, 118, 78 } },
        { "size", { 743, 439, 118, 78 } },          { "smooth", { 11, 558, 82, 42 } },
        { "imprint", { 126, 558, 82, 42 } },        { "pitch", { 256, 558, 82, 42 } },
        { "glitchAmount", { 794, 549, 82, 42 } },   { "glitchToggle", { 571, 563, 72, 36 } },
        { "glitchSyncDot", { 651, 563, 58, 36 } },  { "autoToggle", { 392, 556, 64, 36 } },
        { "noiseLevel", { 394, 637, 90, 50 } },     { "noiseFollow", { 394, 703, 90, 50 } },
        { "rate", { 612, 668, 124, 84 } },          { "noiseStopDot", { 516, 672, 56, 40 } },
        { "rateDry", { 745, 693, 34, 42 } },        { "rateReverb", { 789, 693, 34, 42 } },
        { "rateNoise", { 833, 693, 34, 42 } },      { "mix", { 682, 14, 44, 44 } },
        { "mixCaption", { 643, 28, 40, 16 } },      { "output", { 776, 14, 44, 44 } },
        { "bypassSwitch", { 835, 11, 50, 50 } },    { "menuButton", { 14, 22, 28, 28 } },
        { "presetBar", { 152, 16, 300, 40 } },      { "advancedButton", { 476, 18, 104, 44 } },
        { "randomizeButton", { 590, 18, 36, 44 } }, { "loadScreen", { 12, 72, 868, 312 } },
        { "veskScreen", { 304, 56, 260, 162 } },    { "recordButton", { 16, 14, 116, 32 } },
        { "saveVeskButton", { 140, 14, 124, 32 } }, { "clearButton", { 272, 14, 84, 32 } },
        { "browseButton", { 732, 14, 120, 32 } },   { "previousNoiseButton", { 85, 643, 26, 20 } },
        { "nextNoiseButton", { 259, 643, 26, 20 } }, { "noiseScreen", { 26, 668, 318, 80 } },
        { "advancedPanel", { 896, 16, 240, 740 } }, { "studioBrowser", { 0, 0, 892, 772 } },
        { "tourOverlay", { 0, 0, 892, 772 } },
    };
    for (const auto& [name, bounds] : table)
        EXPECT_EQ (child (name).getBounds(), bounds) << name;
    EXPECT_EQ (editor->getNoiseNameArea(), juce::Rectangle<int> (110, 644, 150, 18));

    // Knob captions are painted by the window; only wet and out show their labels.
    EXPECT_FALSE (child ("intensityCaption").isVisible());
    EXPECT_TRUE (child ("mixCaption").isVisible());
    EXPECT_EQ (dynamic_cast<juce::Label&> (child ("outputCaption")).getText(), "OUT");

    for (const char* hidden : { "studioBrowser", "spaceBrowser", "studioSaveDialog", "spaceSaveDialog",
                                "randomizePage", "aboutOverlay", "tourOverlay", "advancedPanel" })
        EXPECT_FALSE (child (hidden).isVisible()) << hidden;
}

TEST_F (EditorFixture, KnobsAndSwitchesDriveTheirParameters)
{
    open();
    auto& rate = dynamic_cast<juce::Slider&> (child ("rate"));
    // The synchronous notification runs the listeners before setValue() returns, so the parameter
    // can be read on the next line without running the message loop.
    rate.setValue (8000.0, juce::sendNotificationSync);
    EXPECT_NEAR (processor.parameters.getRawParameterValue (vesk::ParamIds::rate)->load(), 8000.0f, 1.0f);
    auto& glitch = dynamic_cast<juce::Button&> (child ("glitchToggle"));
    const bool before = processor.parameters.getRawParameterValue (vesk::ParamIds::glitch)->load() > 0.5f;
    uievents::trigger (glitch);
    EXPECT_NE (processor.parameters.getRawParameterValue (vesk::ParamIds::glitch)->load() > 0.5f, before);
}

TEST (EditorScale, FirstScaleFitsTheMainDisplay)
{
    struct Case { float saved; int w, h; bool advanced; int expectW, expectH; };
    // The expected sizes agree with a window that may take the display's width less 120 and its
    // height less 160, at a scale of at least 0.6. For 1280 x 720 the height decides: 560 / 772 =
    // 0.725, which makes 892 into 647. For 640 x 480 the fit would be 0.41, so 0.6 holds and gives
    // 535 x 463. In the last case the width decides: 1160 / 1152 = 1.007.
    const Case cases[] = {
        { 1.4f, 1280, 720, false, 647, 560 },  // shrunk to leave room on a small screen
        { 1.0f, 640, 480, false, 535, 463 },   // never below the smallest scale
        { 1.0f, 1920, 1200, false, 892, 772 }, // a big screen keeps the saved scale
        { 1.0f, 1280, 1024, true, 1152, 772 },
        { 1.4f, 1280, 1024, true, 1160, 777 }, // the advanced strip narrows what fits
    };
    for (const auto& c : cases)
    {
        const float s = VeskAudioProcessorEditor::fitScaleToDisplay (c.saved, { 0, 0, c.w, c.h }, c.advanced);
        const float W = c.advanced ? 1152.0f : 892.0f;
        EXPECT_EQ ((int) std::nearbyint (W * s), c.expectW) << c.w << "x" << c.h;
        EXPECT_EQ ((int) std::nearbyint (772.0f * s), c.expectH) << c.w << "x" << c.h;
    }
}

TEST_F (EditorFixture, AdvancedStripWidensAndLimitsFollow)
{
    processor.editorScale = 1.0f;
    open();
    EXPECT_EQ (editor->getBounds().getWidth(), 892);
    editor->setAdvancedOpen (true);
    EXPECT_EQ (editor->getWidth(), 1152);
    EXPECT_EQ (editor->getHeight(), 772);
    EXPECT_EQ (editor->getContent().getWidth(), 1152);
    EXPECT_TRUE (child ("advancedPanel").isVisible());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The limits are 0.6 and 1.4 times the design size, cut to whole pixels and not rounded: 1.4 x
    // 1152 = 1612.8 gives 1612. The same constrainer is read again after closing, so both its
    // limits and its ratio must be updated each time the strip changes.
    EXPECT_EQ (constrainer->getMinimumWidth(), 691);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1612);
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 1152.0 / 772.0, 1e-9);
    editor->setAdvancedOpen (false);
    EXPECT_EQ (editor->getWidth(), 892);
    EXPECT_EQ (constrainer->getMinimumWidth(), 535);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1248);
    EXPECT_EQ (constrainer->getMinimumHeight(), 463);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1080);
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 892.0 / 772.0, 1e-9);
    EXPECT_FALSE (child ("advancedPanel").isVisible());
}

TEST_F (EditorFixture, SmallestSizeIsSavedAndRestored)
{
    processor.editorScale = 1.0f;
    open();
    editor->setSize (535, 463);
    // The smaller of the two ratios becomes the scale: 463 / 772 = 0.59974 against 535 / 892 =
    // 0.59978. Taking the larger would push the content past the bottom edge. The content is then
    // 534.96 wide, a fraction short of the window.
    EXPECT_NEAR (processor.editorScale, 463.0f / 772.0f, 1e-6f);
    // Content fills the window exactly through its transform.
    const auto shown = editor->getContent().getBounds().toFloat().transformedBy (editor->getContent().getTransform());
    EXPECT_NEAR (shown.getHeight(), 463.0f, 1e-3f);
    EXPECT_NEAR (shown.getWidth(), 892.0f * 463.0f / 772.0f, 1e-3f);
    editor.reset();

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    VeskAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    VeskAudioProcessorEditor reopened (restored);
    // The saved 0.59974 lies just under the smallest scale of 0.6. The window must still reopen at
    // the same whole pixels and not lose one on each save and load.
    EXPECT_EQ (reopened.getWidth(), 535);
    EXPECT_EQ (reopened.getHeight(), 463);
}

TEST_F (EditorFixture, SavedScaleOutsideTheRangeIsClamped)
{
    // 0.2 is raised to 0.6, and 0.6 x 892 = 535. 3.0 is held by the display before the largest
    // scale of 1.4 matters: (1024 - 160) / 772 = 1.119, which gives 998. The second width
    // therefore depends on the size of the display the tests run on.
    for (auto [saved, w] : { std::pair { 0.2f, 535 }, std::pair { 3.0f, 998 } }) // 1.119 fits 1280x1024
    {
        processor.editorScale = saved;
        open();
        EXPECT_EQ (editor->getWidth(), w) << saved;
        editor.reset();
    }
}

TEST_F (EditorFixture, TickMirrorsProcessorState)
{
    open();
    auto& record = dynamic_cast<juce::Button&> (child ("recordButton"));
    auto& save = child ("saveVeskButton");
    auto& clear = child ("clearButton");
    auto& tone = child ("toneAmount");
    auto& space = child ("spaceAmount");
    auto& glitchAmount = child ("glitchAmount");

    processor.isRecording = true;
    // The tests call the tick themselves, so nothing waits for the real timer. The flag was set on
    // the processor and not by a click, which shows that the button follows the processor.
    editor->timerCallback();
    EXPECT_TRUE (record.getToggleState());
    processor.isRecording = false;
    editor->timerCallback();
    EXPECT_FALSE (record.getToggleState());

    const auto space0 = processor.copyAnalysis();
    processor.clearAnalysis();
    editor->timerCallback();
    EXPECT_FALSE (save.isEnabled());
    EXPECT_FALSE (clear.isEnabled());
    // JUCE keeps a component's alpha in 8 bits, so 0.45 comes back only to within 1 / 255, about
    // 0.004. The tolerance has to be wider than that.
    EXPECT_NEAR (save.getAlpha(), 0.45f, 0.005f);
    if (space0.valid)
    {
        processor.setAnalysis (space0);
        editor->timerCallback();
        EXPECT_TRUE (save.isEnabled());
        EXPECT_NEAR (clear.getAlpha(), 1.0f, 0.005f);
    }

    setParam (vesk::ParamIds::balanceAuto, 1.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    editor->timerCallback();
    EXPECT_FALSE (tone.isEnabled());
    EXPECT_FALSE (space.isEnabled());
    // The live balance is the share of space, so 0.3 reads as 30 space and 70 tone. While auto is
    // on the knob's own 0.9 is ignored; with it off, the text comes from the value passed in.
    processor.autoBalance = 0.3f;
    EXPECT_EQ (editor->balanceValueText (0.9, true), "auto: 70 tone");
    EXPECT_EQ (editor->balanceValueText (0.9, false), "auto: 30 space");
    setParam (vesk::ParamIds::balanceAuto, 0.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    editor->timerCallback();
    EXPECT_TRUE (tone.isEnabled());
    EXPECT_EQ (editor->balanceValueText (0.5, true), "50 tone");

    setParam (vesk::ParamIds::glitch, 0.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    editor->timerCallback();
    EXPECT_NEAR (glitchAmount.getAlpha(), 0.5f, 0.005f);
    // Unlike the balance knobs under auto, this one is only faded while its switch is off and can
    // still be turned.
    EXPECT_TRUE (glitchAmount.isEnabled());
    setParam (vesk::ParamIds::glitch, 1.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    editor->timerCallback();
    EXPECT_NEAR (glitchAmount.getAlpha(), 1.0f, 0.005f);
}

TEST_F (EditorFixture, TickFeedsThePresetBar)
{
    open();
    processor.ensureLibraries();
    auto& library = processor.getStudioLibrary();
    ASSERT_FALSE (library.entries.empty());
    const auto entry = library.entries.front();
    processor.presetKey = entry.key;
    processor.presetName = "Some STUDIO";
    // The bar's modified mark compares the processor with this baseline, so it is taken after the
    // preset is in place and before the first tick.
    processor.captureBaseline();
    editor->timerCallback();
    auto& bar = editor->getPresetBar();
    EXPECT_EQ (bar.getDisplayName(), "some studio");
    EXPECT_TRUE (bar.getInLibrary());
    EXPECT_FALSE (bar.getModified());
    EXPECT_TRUE (bar.getHeartButton().isEnabled());

    uievents::trigger (bar.getHeartButton());
    editor->timerCallback();
    EXPECT_TRUE (bar.getFavourite());

    setParam (vesk::ParamIds::tail, 5.5f);
    editor->timerCallback();
    EXPECT_TRUE (bar.getModified());
    EXPECT_EQ (bar.getShownText(), "some studio *");
    // Saving (a new baseline) clears the mark though no parameter moved; losing the space sets it.
    processor.captureBaseline();
    editor->timerCallback();
    EXPECT_FALSE (bar.getModified());
    if (processor.copyAnalysis().valid)
    {
        // The space counts as part of the baseline along with the parameters. Putting the same one
        // back must clear the mark again, so the mark is worked out anew on a tick and does not
        // stay set once raised.
        const auto space = processor.copyAnalysis();
        processor.clearAnalysis();
        editor->timerCallback();
        EXPECT_TRUE (bar.getModified());
        processor.setAnalysis (space);
        editor->timerCallback();
        EXPECT_FALSE (bar.getModified());
    }
    else
        ADD_FAILURE() << "a new instance should hold the initial space";
    // The baseline was taken with the tail at 5.5, so 4.0 marks the preset as modified. The clean
    // state after the last reset below is then a real change.
    setParam (vesk::ParamIds::tail, 4.0f);
    editor->timerCallback();
    EXPECT_TRUE (bar.getModified());

    processor.presetKey = "Nowhere/none";
    editor->timerCallback();
    // The heart depends on the key being found in the library, not on the name, which the bar goes
    // on showing.
    EXPECT_FALSE (bar.getInLibrary());
    EXPECT_FALSE (bar.getHeartButton().isEnabled());

    // Reset keeping the preset keeps its name; a new preset forgets it and counts as clean.
    editor->resetKnobs (true);
    editor->timerCallback();
    EXPECT_EQ (bar.getDisplayName(), "some studio");
    EXPECT_NEAR (processor.parameters.getParameter (vesk::ParamIds::tail)->getValue(),
                 processor.parameters.getParameter (vesk::ParamIds::tail)->getDefaultValue(), 1e-6f);
    editor->resetKnobs (false);
    editor->timerCallback();
    EXPECT_EQ (bar.getShownText(), "no preset");
    EXPECT_FALSE (bar.getModified());
}

TEST (EditorReadouts, TextsOfTheLiveValues)
{
    struct Case { juce::String (*fn) (double); double v; const char* text; };
    // Intensity shows 50% per unit. Size runs by octaves, so 0.5, 1 and 2 are 0, 50 and 100%,
    // where a straight line would put 1 at 33%; 0.1 is held at 0%. The tail loses its decimal for
    // longer times. The rate picks its unit before it rounds, so 999.6 reads 1000 HZ and not 1.0
    // KHZ.
    const Case cases[] = {
        { &VeskAudioProcessorEditor::intensityText, 1.0, "50%" },
        { &VeskAudioProcessorEditor::intensityText, 4.0, "200%" },
        { &VeskAudioProcessorEditor::tailText, 2.5, "2.5 S" },
        { &VeskAudioProcessorEditor::tailText, 12.4, "12 S" },
        { &VeskAudioProcessorEditor::sizeText, 0.5, "0%" },
        { &VeskAudioProcessorEditor::sizeText, 1.0, "50%" },
        { &VeskAudioProcessorEditor::sizeText, 2.0, "100%" },
        { &VeskAudioProcessorEditor::sizeText, 0.1, "0%" },
        { &VeskAudioProcessorEditor::rateText, 44100.0, "44.1 KHZ" },
        { &VeskAudioProcessorEditor::rateText, 800.0, "800 HZ" },
        { &VeskAudioProcessorEditor::rateText, 999.6, "1000 HZ" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.fn (c.v), c.text) << c.v;
}

TEST_F (EditorFixture, ModulatedValueAddsTheLiveOffsetWithinRange)
{
    setParam (vesk::ParamIds::tail, processor.parameters.getParameter (vesk::ParamIds::tail)->getNormalisableRange().end);
    const int t = vesk::getModulationTargetIndex (vesk::ParamIds::tail);
    ASSERT_GE (t, 0);
    // Offsets are in normalised units. The tail is already at the end of its range, so 1.0 + 0.5
    // must be held at 1.0, and the plain value at the range's end.
    processor.modulationMatrix.liveOffsets[t] = 0.5f;
    const auto [norm, plain] = VeskAudioProcessorEditor::getModulatedParameterValue (processor, vesk::ParamIds::tail);
    EXPECT_FLOAT_EQ (norm, 1.0f);
    EXPECT_FLOAT_EQ (plain, processor.parameters.getParameter (vesk::ParamIds::tail)->getNormalisableRange().end);
    const auto none = VeskAudioProcessorEditor::getModulatedParameterValue (processor, "noSuchThing");
    EXPECT_EQ (none.first, 0.0f);
}

TEST (PresetBar, ButtonsSitAtTheRightEnd)
{
    vesk::presets::PresetBar bar ("studios");
    bar.setBounds (0, 0, 300, 40);
    // The row is laid out from the right: 6 of margin puts the next button's end at 294, the two
    // 24 wide steppers start at 270 and 246, then 8 of space and the heart and save buttons at 214
    // and 190. The name ends 4 before them, at 186.
    EXPECT_EQ (bar.getNextButton().getBounds(), juce::Rectangle<int> (270, 6, 24, 28));
    EXPECT_EQ (bar.getPreviousButton().getBounds(), juce::Rectangle<int> (246, 6, 24, 28));
    EXPECT_EQ (bar.getHeartButton().getBounds(), juce::Rectangle<int> (214, 6, 24, 28));
    EXPECT_EQ (bar.getSaveButton().getBounds(), juce::Rectangle<int> (190, 6, 24, 28));
    EXPECT_EQ (bar.getNameArea(), juce::Rectangle<int> (12, 0, 174, 39));
    // Too narrow: the row shrinks from its left end.
    bar.setBounds (0, 0, 70, 40);
    EXPECT_EQ (bar.getNextButton().getWidth(), 24);
    EXPECT_EQ (bar.getPreviousButton().getWidth(), 24);
    // With 6 of margin on both sides a bar of 70 leaves 58. The steppers take 48 and the space 8,
    // so the heart gets the last 2 and the save button nothing. No width may turn negative.
    EXPECT_EQ (bar.getHeartButton().getWidth(), 2);
    EXPECT_EQ (bar.getSaveButton().getWidth(), 0);
}

TEST (PresetBar, HeartCallbacksAndDisabledHeart)
{
    vesk::presets::PresetBar bar ("studios");
    bar.setBounds (0, 0, 300, 40);
    int favourites = 0, opens = 0;
    bar.onToggleFavourite = [&] { ++favourites; };
    bar.onOpenBrowser = [&] { ++opens; };
    // The last argument is what enables the heart. A press on a disabled heart must not reach the
    // callback, and a press on an enabled one must not open the browser as well.
    bar.setState ("name", false, true, false);
    EXPECT_FALSE (bar.getHeartButton().isEnabled());
    uievents::trigger (bar.getHeartButton());
    EXPECT_EQ (favourites, 0);
    bar.setState ("name", false, true, true);
    uievents::trigger (bar.getHeartButton());
    EXPECT_EQ (favourites, 1);
    EXPECT_EQ (opens, 0);
    bar.setState ({}, true, false, false);
    EXPECT_EQ (bar.getShownText(), "no preset");
}

TEST (PresetBar, LongNameStaysClearOfTheButtons)
{
    SharedLookAndFeelHolder look;
    auto picture = [] (const juce::String& name)
    {
        vesk::presets::PresetBar bar ("studios");
        bar.setBounds (0, 0, 300, 40);
        bar.setState (name, false, false, true);
        return vesk::uisnap::snapshot (bar);
    };
    const auto empty = picture ("x");
    // Both pictures come from new bars with the same state, so the name is their only difference.
    // The name area ends at 12 + 174 = 186, which is the first column compared below.
    const auto longName = picture (juce::String::repeatedString ("w", 200));
    // The name fills its area...
    const auto nameInk = brightnessRange (longName, { 20, 12, 150, 16 });
    EXPECT_GT (nameInk.second, 150);
    // ...and from the save button rightwards nothing differs from a short name.
    for (int y = 0; y < 40; ++y)
        for (int x = 186; x < 300; ++x)
            ASSERT_EQ (longName.getPixelAt (x, y), empty.getPixelAt (x, y)) << x << "," << y;
}

TEST_F (EditorFixture, PaintsPaperPanelCaptionsAndWires)
{
    processor.editorScale = 1.0f;
    open();
    const auto image = vesk::uisnap::snapshot (editor->getContent());
    ASSERT_EQ (image.getWidth(), 892);

    // Paper: light between the space knob's left edge and the panel's.
    for (auto p : { juce::Point<int> (395, 430), juce::Point<int> (600, 590), juce::Point<int> (870, 530) })
        EXPECT_GT (brightness (image.getPixelAt (p.x, p.y)), 190) << p.toString();
    // Dark ground beside it (between the tone well and the panel) and in the gap under the knob row.
    for (auto p : { juce::Point<int> (376, 440), juce::Point<int> (300, 608) })
        EXPECT_LT (brightness (image.getPixelAt (p.x, p.y)), 90) << p.toString();

    // Captions: ink on the paper, cream on the dark.
    const auto spaceCaption = brightnessRange (image, juce::Rectangle<int> (0, 0, 40, 8).withCentre ({ 461, 413 }));
    EXPECT_LT (spaceCaption.first, 110);
    EXPECT_GT (spaceCaption.second, 190);
    const auto intensityCaption = brightnessRange (image, juce::Rectangle<int> (0, 0, 60, 8).withCentre ({ 105, 413 }));
    EXPECT_GT (intensityCaption.second, 180);
    EXPECT_LT (intensityCaption.first, 80);

    // Wires: intensity down and tone to space are solid cream over dark ground.
    EXPECT_GT (brightness (image.getPixelAt (105, 527)), 140);
    // Halfway between the tone knob's right edge at 350 and the space knob's left edge at 402, at
    // their common centre height of 439 + 39 = 478. The point 8 higher must miss the wire.
    EXPECT_GT (brightness (image.getPixelAt (376, 478)), 110);
    EXPECT_LT (brightness (image.getPixelAt (376, 470)), 90);

    // The background is rendered once per scale and reused.
    const int renders = editor->getBackgroundRenders();
    vesk::uisnap::snapshot (editor->getContent());
    EXPECT_EQ (editor->getBackgroundRenders(), renders);
    // The counter separates a reused background from a new one, which the picture would not show.
    // A step of 0.002 needs a new render, while the further 0.0005 is close enough to reuse it.
    vesk::uisnap::snapshot (editor->getContent(), 1.002f);
    EXPECT_EQ (editor->getBackgroundRenders(), renders + 1);
    vesk::uisnap::snapshot (editor->getContent(), 1.0025f);
    EXPECT_EQ (editor->getBackgroundRenders(), renders + 1);

    // The advanced strip gets its own paper panel.
    editor->setAdvancedOpen (true);
    const auto wide = vesk::uisnap::snapshot (editor->getContent());
    ASSERT_EQ (wide.getWidth(), 1152);
    EXPECT_GT (brightness (wide.getPixelAt (1000, 20)), 190);
}

TEST_F (EditorFixture, OpaqueWindowPaintsEveryPixelAtAnySize)
{
    // Opaque, the window is not filled by its host before it paints: what its scaled content
    // leaves at the edges must be painted by the window itself.
    open();
    EXPECT_TRUE (editor->isOpaque());
    // The first two sizes keep the design's proportions nearly exactly and the others do not. At
    // 1000 x 800 the scale is 800 / 772, so the content is about 924 wide and leaves some 76
    // columns; at 600 x 700 it is about 519 high and leaves some 181 rows.
    for (const auto& [w, h] : { std::pair { 892, 772 }, std::pair { 1202, 1040 }, std::pair { 1000, 800 }, std::pair { 600, 700 } })
    {
        editor->setSize (w, h);
        juce::Image image (juce::Image::ARGB, w, h, false);
        // The marker colour is one the window does not use, so a pixel that still has it was never
        // painted.
        image.clear (image.getBounds(), juce::Colours::magenta);
        {
            juce::Graphics g (image);
            editor->paintEntireComponent (g, true);
        }
        int unpainted = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                unpainted += image.getPixelAt (x, y) == juce::Colours::magenta ? 1 : 0;
        EXPECT_EQ (unpainted, 0) << w << "x" << h;
    }
}

TEST_F (EditorFixture, IdleTickRepaintsNothingAndAMovedKnobOnlyItsReadout)
{
    open();
    editor->timerCallback();
    // The first tick may still catch up with the state the editor opened on, so only the second
    // has to be idle.
    editor->timerCallback();
    EXPECT_TRUE (editor->getLastReadoutRepaint().isEmpty());

    setParam (vesk::ParamIds::tail, 5.5f);
    editor->timerCallback();
    const auto& repainted = editor->getLastReadoutRepaint();
    // One moved knob must give exactly one area, around 572 + 118 / 2 = 631. The list describes
    // the last tick alone, so the next tick without a change leaves it empty.
    ASSERT_EQ (repainted.getNumRectangles(), 1);
    EXPECT_TRUE (repainted.getRectangle (0).contains (juce::Point<int> (631, 431))); // the tail read-out's centre
    editor->timerCallback();
    EXPECT_TRUE (editor->getLastReadoutRepaint().isEmpty());
}

TEST_F (EditorFixture, RecordButtonAndTips)
{
    processor.tipsEnabled = false;
    open();
    EXPECT_EQ (editor->getTooltipWindow(), nullptr);
    editor.reset();
    processor.tipsEnabled = true;
    open();
    EXPECT_NE (editor->getTooltipWindow(), nullptr);

    // Before the host has prepared the processor a press only resets the intensity.
    setParam (vesk::ParamIds::intensity, 1.7f);
    uievents::trigger (dynamic_cast<juce::Button&> (child ("recordButton")));
    auto* intensity = processor.parameters.getParameter (vesk::ParamIds::intensity);
    EXPECT_NEAR (intensity->getValue(), intensity->getDefaultValue(), 1e-6f);
    EXPECT_FALSE (processor.isRecording.load());
    editor->timerCallback();
    EXPECT_FALSE (dynamic_cast<juce::Button&> (child ("recordButton")).getToggleState());

    // Prepared, a press starts a recording; the button follows on the next tick only.
    processor.prepareToPlay (48000.0, 512);
    uievents::trigger (dynamic_cast<juce::Button&> (child ("recordButton")));
    EXPECT_TRUE (processor.isRecording.load());
    editor->timerCallback();
    EXPECT_TRUE (dynamic_cast<juce::Button&> (child ("recordButton")).getToggleState());
    // A second press asks for the stop.
    uievents::trigger (dynamic_cast<juce::Button&> (child ("recordButton")));
    // No audio block runs in this test, so the recording may still be waiting to end. A pending
    // request and a finished stop are both accepted.
    EXPECT_TRUE (processor.stopRequested.load() || ! processor.isRecording.load());
    editor.reset();
    processor.releaseResources();
}

TEST_F (EditorFixture, TooltipWindowGoesWhileThePointerRestsAndComesBackWithItsNextEvent)
{
    // JUCE's tooltip window polls the pointer for as long as it exists: it is kept only while the
    // pointer is in use or a tip shows, and a pointer event over the window brings it back.
    processor.tipsEnabled = true;
    open();
    editor->addToDesktop (0);
    editor->setVisible (true);
    const auto opened = juce::Time::getMillisecondCounter();
    // The time is passed in, so the rest period can be tested without waiting for it. Times come
    // from the same millisecond counter, and the later one is 10 past the limit.
    editor->restTips (opened);
    ASSERT_NE (editor->getTooltipWindow(), nullptr);
    const auto rested = opened + VeskAudioProcessorEditor::tipsRestMs + 10;
    editor->getTooltipWindow()->displayTip ({ 100, 100 }, "a tip");
    editor->restTips (rested);
    ASSERT_NE (editor->getTooltipWindow(), nullptr); // a shown tip stays
    editor->getTooltipWindow()->hideTip();
    // The same time as in the call that kept the window: only the hidden tip differs, so it alone
    // must have been the reason to stay.
    editor->restTips (rested);
    EXPECT_EQ (editor->getTooltipWindow(), nullptr);
    // Dropping the window while the pointer rests must not touch the user's setting. Only with
    // that setting off does a later move leave the window away.
    EXPECT_TRUE (processor.tipsEnabled);

    uievents::move (*editor, { 200.0f, 300.0f });
    EXPECT_NE (editor->getTooltipWindow(), nullptr);

    editor->setTipsEnabled (false);
    uievents::move (*editor, { 210.0f, 300.0f });
    EXPECT_EQ (editor->getTooltipWindow(), nullptr);
    editor->removeFromDesktop();
}

TEST_F (EditorFixture, ClosedFormsHoldNoTextField)
{
    // This framework's text field makes it poll the pointer for as long as one exists: the window
    // holds one only while a form that shows it is open, and a reopened search shows its text.
    open();
    editor->addToDesktop (0); // keys go through the window
    editor->setVisible (true);
    // Counts text editors in the whole tree, hidden components included, so 0 means that they are
    // deleted and not just out of sight. The walk is a std::function because a lambda has no name
    // by which to call itself.
    auto fields = [this]
    {
        int n = 0;
        std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
        {
            n += dynamic_cast<juce::TextEditor*> (&c) != nullptr ? 1 : 0;
            for (auto* child : c.getChildren())
                walk (*child);
        };
        walk (*editor);
        return n;
    };
    EXPECT_EQ (fields(), 0);

    auto& browser = editor->getBrowser (0);
    browser.setVisible (true);
    EXPECT_EQ (fields(), 1);
    uievents::typeText (browser.searchEditor(), "hall");
    browser.setVisible (false);
    uievents::pump();
    EXPECT_EQ (fields(), 0);
    // The search text has to live outside the field, which is gone by now, so that reopening can
    // fill a new field with it.
    EXPECT_EQ (browser.getQuery().search, "hall");
    browser.setVisible (true);
    EXPECT_EQ (browser.searchEditor().getText(), "hall");
    browser.setVisible (false);
    uievents::pump();

    editor->openStudioSaveDialog();
    // The form may open only after the message loop has run, so the test waits for it before
    // counting its three fields.
    ASSERT_TRUE (uievents::pumpUntil ([&] { return editor->getStudioSaveDialog().isVisible(); }, 10000));
    EXPECT_EQ (fields(), 3);
    editor->getStudioSaveDialog().getCancelButton().triggerClick();
    ASSERT_TRUE (uievents::pumpUntil ([&] { return ! editor->getStudioSaveDialog().isVisible(); }, 10000));
    uievents::pump();
    EXPECT_EQ (fields(), 0);
    editor->removeFromDesktop();
}

TEST_F (EditorFixture, StageLayersItsCardsByTheSpaceViewsMode)
{
    open();
    auto& stage = editor->getLoadScreen();
    auto* view = dynamic_cast<VeskScreen*> (&child ("veskScreen"));
    ASSERT_NE (view, nullptr);
    // The stage asks for the view's mode through this callable, which the editor must have set.
    // Calling it empty would throw, so the test stops here first.
    ASSERT_TRUE (stage.isNumbersViewOpen != nullptr);
    EXPECT_FALSE (stage.isNumbersViewOpen());
    // A plain click made by hand: one click and not dragged, passed straight to the view, so that
    // no window on the desktop is needed.
    view->mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                     0.0f, view, view, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1,
                                     false));
    EXPECT_TRUE (stage.isNumbersViewOpen());
    // Changing the mode may reorder the cards but must leave the view inside the stage.
    EXPECT_EQ (view->getParentComponent(), &stage);
}
