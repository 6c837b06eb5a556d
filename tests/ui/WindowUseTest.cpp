// The window as it is used with a real mouse: what is drawn on top takes the click, texts keep
// clear of each other at every scale, the knobs without a read-out show their value, and pop-ups
// stay opaque where the desktop cannot show transparent windows.
#include "UiEvents.h"
#include "UiProbe.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "ui/editor/LoadScreen.h"
#include "ui/editor/PluginEditor.h"
#include "ui/editor/VeskScreen.h"
#include <gtest/gtest.h>

namespace
{
/** The window at design size in a desktop window, its stage's ring stopped at a fixed time. */
struct WindowUseFixture : ::testing::Test
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("vesk-use-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    std::unique_ptr<VeskAudioProcessor> processor;
    std::unique_ptr<uievents::Window> window;
    std::unique_ptr<VeskAudioProcessorEditor> editor;

    void SetUp() override
    {
        dir.createDirectory();
        processor = std::make_unique<VeskAudioProcessor>();
        processor->libraryRoot = dir.getChildFile ("library");
        window = std::make_unique<uievents::Window> (juce::Rectangle<int> { 20, 20, 892, 772 });
        editor = std::make_unique<VeskAudioProcessorEditor> (*processor);
        editor->setSize (892, 772);
        window->addAndMakeVisible (*editor);
        auto& stage = editor->getLoadScreen();
        stage.stopTimer();
        stage.clockMs = [] { return 1000.0; };
    }
    void TearDown() override
    {
        editor.reset();
        window.reset();
        processor.reset();
        dir.deleteRecursively();
    }

    VeskScreen& view() { return *dynamic_cast<VeskScreen*> (editor->findChild ("veskScreen")); }

    /** One card at the front of the ring, laid out for the fixed clock. */
    juce::Rectangle<float> putFrontCard (const juce::String& key)
    {
        auto& stage = editor->getLoadScreen();
        LoadScreen::Card card;
        card.key = key;
        card.name = key.fromLastOccurrenceOf ("/", false, false);
        stage.setCards ({ card });
        stage.setSpin (0.0f);
        stage.layoutCards (1.0);
        return stage.getCards().front().bounds;
    }
};
} // namespace

TEST_F (WindowUseFixture, AFrontCardDrawnOverTheSpaceViewTakesTheClickThere)
{
    auto& stage = editor->getLoadScreen();
    juce::StringArray loaded;
    stage.onLoadSpace = [&loaded] (const juce::String& key) { loaded.add (key); };
    const auto card = putFrontCard ("User/Front");
    const auto viewArea = view().getBoundsInParent().toFloat();
    const auto overlap = card.getIntersection (viewArea);
    ASSERT_FALSE (overlap.isEmpty()) << "the front card must reach into the view for this test";

    struct Case
    {
        const char* what;
        juce::Point<float> at; // stage pixels
        bool numbersOpenBefore;
        bool loads;
        bool toggles;
    };
    const Case cases[] = {
        { "card over the closed view", overlap.getCentre(), false, true, false },
        { "view away from the card", { viewArea.getCentreX(), viewArea.getY() + 10.0f }, false, false, true },
        { "card under the open numbers", overlap.getCentre(), true, false, true },
        { "card outside the view", { card.getCentreX(), card.getBottom() - 4.0f }, false, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        loaded.clear();
        view().numbersOpen = c.numbersOpenBefore;
        stage.layoutCards (1.0);
        // The pointer over a card is the stage's: its hover, its cursor and its tooltip.
        auto* under = editor->getComponentAt (editor->getLocalPoint (&stage, c.at).roundToInt());
        EXPECT_EQ (under == &view(), ! c.loads);
        uievents::click (stage, c.at);
        EXPECT_EQ (loaded, c.loads ? juce::StringArray { "User/Front" } : juce::StringArray());
        EXPECT_EQ (view().numbersOpen != c.numbersOpenBefore, c.toggles);
        uievents::advance (1000);
    }
    stage.onLoadSpace = nullptr;
}
