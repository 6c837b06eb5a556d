// The randomize page: its layout at both window widths, the stored choices it shows and writes,
// the level word and its buttons, with real clicks inside the window.
#include "UiEvents.h"
#include "UiProbe.h"
#include "core/PluginProcessor.h"
#include "core/Randomizer.h"
#include "ui/editor/PluginEditor.h"
#include "ui/editor/RandomizePage.h"
#include "ui/style/SorvanLookAndFeel.h"
#include <gtest/gtest.h>

using namespace uievents;

namespace
{
/** The window at scale 1, on the desktop, its page opened by a right-click on the randomize key. */
struct RandomizeWindowFixture : ::testing::Test
{
    // Declared first because the editor is built on a reference to it, and so it is destroyed
    // last. It also outlives a replaced editor, which lets a test check that choices survive a new
    // window.
    VeskAudioProcessor processor;
    std::unique_ptr<VeskAudioProcessorEditor> editor;
    std::unique_ptr<Window> window;

    // Scale and the advanced flag are set before the editor is built, so that it starts with them.
    // The window width has to match the flag, 1152 with the advanced part and 892 without. A
    // second call builds the new editor before the old one is destroyed, unless the test resets it
    // first.
    void open (bool advanced = false)
    {
        processor.editorScale = 1.0f;
        processor.advancedOpen = advanced;
        editor = std::make_unique<VeskAudioProcessorEditor> (processor);
        window = std::make_unique<Window> (juce::Rectangle<int> (40, 40, advanced ? 1152 : 892, 772));
        window->addAndMakeVisible (*editor);
        editor->setTopLeftPosition (0, 0);
    }
    void TearDown() override
    {
        // The editor is a child of the window, so it goes first, and both go while the processor
        // is still there.
        editor.reset();
        window.reset();
    }
    RandomizePage& page() { return editor->getRandomizePage(); }
    void rightClickRandomizeKey()
    {
        // The key is looked up by its name in the editor. The click goes through real event
        // handling, so it reaches the key only if nothing lies over it; the end of the
        // stored-choices test relies on that.
        auto* key = editor->findChild ("randomizeButton");
        click (*key, key->getLocalBounds().getCentre().toFloat(), true);
        advance (1000);
    }
    static void press (juce::Component& c)
    {
        click (c, c.getLocalBounds().getCentre().toFloat());
        // The pause keeps two presses in a row from counting as a double-click. The slider test
        // leaves it out where it wants one.
        advance (1000);
    }
    // A snapshot of the normalised values in the processor's parameter order, so two snapshots can
    // be compared as whole vectors.
    std::vector<float> parameterValues()
    {
        std::vector<float> v;
        for (auto* p : processor.getParameters())
            v.push_back (p->getValue());
        return v;
    }
};

// The toggles are in the order of the group list, so the index found here also picks the group's
// toggle. An unknown id gives -1, which is not a valid toggle index, so callers pass ids that
// exist.
int groupIndex (const juce::String& id)
{
    const auto& groups = vesk::getRandomizeGroups();
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].id == id)
            return (int) i;
    return -1;
}
} // namespace

TEST_F (RandomizeWindowFixture, LayoutAtBothWidths)
{
    using R = juce::Rectangle<int>;
    // colW is the distance from one column to the next, and headers and toggles are 14 narrower.
    // At the small width the columns start at 28, 28 + 167 = 195 and so on, with items 167 - 14 =
    // 153 wide.
    struct Case { bool advanced; R slider, label, level, all, none, randomize, close; int colW; std::vector<int> columnsX; };
    const Case cases[] = {
        { false, { 670, 30, 194, 28 }, { 586, 24, 84, 42 }, { 676, 58, 182, 16 }, { 28, 712, 76, 36 }, { 114, 712, 76, 36 },
          { 628, 712, 130, 36 }, { 768, 712, 96, 36 }, 167, { 28, 195, 362, 529, 696 } },
        { true, { 848, 30, 276, 28 }, { 764, 24, 84, 42 }, { 854, 58, 264, 16 }, { 28, 712, 76, 36 }, { 114, 712, 76, 36 },
          { 888, 712, 130, 36 }, { 1028, 712, 96, 36 }, 219, { 28, 247, 466, 685, 904 } },
    };
    for (const auto& c : cases)
    {
        // Both rows run in one test, so the second call replaces the editor and window of the
        // first.
        open (c.advanced);
        EXPECT_EQ (page().getBounds(), R (0, 0, c.advanced ? 1152 : 892, 772));
        EXPECT_EQ (page().getIntensitySlider().getBounds(), c.slider);
        EXPECT_EQ (page().getIntensityLabelArea(), c.label);
        EXPECT_EQ (page().getLevelArea(), c.level);
        EXPECT_EQ (page().getAllButton().getBounds(), c.all);
        EXPECT_EQ (page().getNoneButton().getBounds(), c.none);
        EXPECT_EQ (page().getRandomizeButton().getBounds(), c.randomize);
        EXPECT_EQ (page().getCloseButton().getBounds(), c.close);
        // Asserted rather than expected, because the loop below indexes the headers by column.
        ASSERT_EQ (page().getHeaders().size(), c.columnsX.size());
        const char* categories[] = { "vesk", "glitch", "advanced", "texture", "lfos" };
        for (size_t i = 0; i < c.columnsX.size(); ++i)
        {
            const auto& h = page().getHeaders()[i];
            EXPECT_EQ (h.text, categories[i]);
            EXPECT_EQ (R (h.x, h.y, h.width, h.height), R (c.columnsX[i], 112, c.colW - 14, 34));
        }
        ASSERT_EQ (page().getNumGroupToggles(), 29);
        // Toggles are numbered down one column and then on to the next, 30 apart: number 10 sits
        // at 150 + 10 * 30 = 450, and number 11 starts the second column at 150 again. The last,
        // 28, is the second row of the fifth column.
        EXPECT_EQ (page().getGroupToggle (0).getBounds(), R (28, 150, c.colW - 14, 30));
        EXPECT_EQ (page().getGroupToggle (10).getBounds(), R (28, 450, c.colW - 14, 30)); // "auto", the 11th of its column
        EXPECT_EQ (page().getGroupToggle (11).getBounds(), R (c.columnsX[1], 150, c.colW - 14, 30));
        EXPECT_EQ (page().getGroupToggle (28).getBounds(), R (c.columnsX[4], 180, c.colW - 14, 30));
    }
}

TEST_F (RandomizeWindowFixture, ShowsStoredChoicesOnceVisibleAndWritesThemBack)
{
    // "tone" is on by default, so finding it off later shows that the page read the stored choice
    // and not the default. It is stored before the window exists.
    processor.setRandomizeGroupEnabled ("tone", false);
    open();
    ASSERT_FALSE (page().isVisible());
    // Hidden, it has not read anything yet.
    EXPECT_FALSE (page().getGroupToggle (groupIndex ("intensity")).getToggleState());
    // 0 is the slider's untouched value. Once the page is shown it reads 0.5 from the processor.
    EXPECT_DOUBLE_EQ (page().getIntensitySlider().getValue(), 0.0);

    rightClickRandomizeKey();
    ASSERT_TRUE (page().isVisible());
    const juce::StringArray offByDefault { "mix", "auto", "glitchOn", "glitchSync", "freeze", "noiseLevel", "rate", "lfo1", "lfo2" };
    const auto& groups = vesk::getRandomizeGroups();
    for (size_t i = 0; i < groups.size(); ++i)
    {
        auto& t = page().getGroupToggle ((int) i);
        EXPECT_EQ (t.getButtonText(), groups[i].label);
        // On by default unless listed above; "tone" is the one exception, switched off at the
        // start of the test.
        const bool expected = groups[i].id != "tone" && ! offByDefault.contains (groups[i].id);
        EXPECT_EQ (t.getToggleState(), expected) << groups[i].id;
    }
    EXPECT_DOUBLE_EQ (page().getIntensitySlider().getValue(), 0.5);

    // A click on a switch stores it.
    auto& intensity = page().getGroupToggle (groupIndex ("intensity"));
    // This group was on, so a single click has to store false.
    press (intensity);
    EXPECT_FALSE (processor.isRandomizeGroupEnabled ("intensity"));

    press (page().getAllButton());
    for (const auto& g : groups)
        EXPECT_TRUE (processor.isRandomizeGroupEnabled (g.id)) << g.id;
    // The page's own switches must follow the button too, not just the processor's stored choices.
    for (int i = 0; i < page().getNumGroupToggles(); ++i)
        EXPECT_TRUE (page().getGroupToggle (i).getToggleState());

    press (page().getNoneButton());
    for (const auto& g : groups)
    {
        EXPECT_FALSE (processor.isRandomizeGroupEnabled (g.id)) << g.id;
        // The off state has to be stored as an entry of its own. If the entries were merely
        // removed, the groups that are on by default could come back on.
        EXPECT_TRUE (processor.getRandomizeSelection().hasProperty (g.id)) << g.id;
    }

    // With nothing chosen, "randomize" leaves every parameter alone; with all, it changes some.
    const auto before = parameterValues();
    press (page().getRandomizeButton());
    // Exact comparison is right here, since with no group chosen no parameter may be written at
    // all.
    EXPECT_EQ (parameterValues(), before);
    press (page().getAllButton());
    processor.setRandomizeGroupEnabled ("vesk", false); // no learned space to load here
    press (page().getRandomizeButton());
    EXPECT_NE (parameterValues(), before);

    // The choices live in the processor: a new window shows them.
    editor.reset();
    // The old editor is already gone, so what the new page shows can only come from the processor.
    open();
    rightClickRandomizeKey();
    EXPECT_FALSE (page().getGroupToggle (groupIndex ("vesk")).getToggleState());
    // "freeze" is off by default, so finding it on proves that the earlier press on "all" was
    // kept.
    EXPECT_TRUE (page().getGroupToggle (groupIndex ("freeze")).getToggleState());

    press (page().getCloseButton());
    EXPECT_FALSE (page().isVisible());
    rightClickRandomizeKey();
    EXPECT_TRUE (page().isVisible());
    // Open, the page covers the key: clicks on the veil go nowhere.
    rightClickRandomizeKey();
    EXPECT_TRUE (page().isVisible());
}

TEST_F (RandomizeWindowFixture, SliderStoresTheAmountAndLightsTheLevelWord)
{
    open();
    rightClickRandomizeKey();
    auto& slider = page().getIntensitySlider();

    struct Case { double value; int lit; };
    // The word changes between 0.25 and 0.5 and again at 0.75: 0.25 still lights word 0, 0.74
    // lights word 1 and 0.75 lights word 2.
    const Case cases[] = { { 0.0, 0 }, { 0.2, 0 }, { 0.25, 0 }, { 0.5, 1 }, { 0.74, 1 }, { 0.75, 2 }, { 0.8, 2 }, { 1.0, 2 } };
    const auto level = page().getLevelArea();
    for (const auto& c : cases)
    {
        EXPECT_EQ (RandomizePage::levelIndex (c.value), c.lit) << c.value;
        // The synchronous notification runs the slider's listeners before the call returns, so the
        // stored amount can be checked on the next line.
        slider.setValue (c.value, juce::sendNotificationSync);
        EXPECT_DOUBLE_EQ (processor.getRandomizeAmount(), c.value);
        // The lit word is the only one in light red.
        const auto image = uiprobe::paint (page().getWidth(), page().getHeight(), [this] (juce::Graphics& g) { page().paint (g); });
        for (int word = 0; word < 3; ++word)
        {
            // Whole-number thirds of the level area. At this width it starts at 676 and is 182
            // wide, so the words are searched from 676, 736 and 797, each over 60 pixels.
            const auto third = juce::Rectangle<int> (level.getX() + word * level.getWidth() / 3, level.getY(), level.getWidth() / 3,
                                                     level.getHeight());
            bool red = false;
            for (int y = third.getY(); y < third.getBottom() && ! red; ++y)
                for (int x = third.getX(); x < third.getRight() && ! red; ++x)
                {
                    const auto p = image.getPixelAt (x, y);
                    // Strong red with little green separates the lit word from the others. One
                    // such pixel is enough, and both loops stop at the first.
                    red = p.getRed() > 150 && p.getGreen() < 110;
                }
            EXPECT_EQ (red, word == c.lit) << c.value << " word " << word;
        }
    }

    // A double-click returns the amount to the middle and stores it.
    slider.setValue (0.9, juce::sendNotificationSync);
    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    // Two clicks with no pause between them make the double-click. The value was moved to 0.9
    // first, so that a return to 0.5 shows.
    click (slider, centre);
    click (slider, centre);
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.5);
    EXPECT_DOUBLE_EQ (processor.getRandomizeAmount(), 0.5);
}
