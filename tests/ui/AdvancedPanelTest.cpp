// The advanced strip and the LFO editors inside the real window: LFO drags onto knobs with real
// mouse events, chip depth drags, the chip menu, summaries, layout, caption read-out and faces.
#include "UiEvents.h"
#include "UiProbe.h"
#include "core/ModulationMatrix.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "ui/editor/AdvancedPanel.h"
#include "ui/editor/LfoEditors.h"
#include "ui/editor/PluginEditor.h"
#include "ui/style/SorvanLookAndFeel.h"
#include "ui/style/VeskMenu.h"
#include <gtest/gtest.h>

using namespace uievents;

namespace
{
// The number under which the modulation matrix knows a parameter. Slots and chip rows are compared
// by it, not by the ID text.
int targetOf (const char* id) { return vesk::getModulationTargetIndex (id); }

/** The window at scale 1 with the strip open, on the desktop so that real events reach it. */
struct AdvancedWindowFixture : ::testing::Test
{
    VeskAudioProcessor processor;
    std::unique_ptr<VeskAudioProcessorEditor> editor;
    std::unique_ptr<Window> window;

    void SetUp() override
    {
        // Scale and strip state live in the processor and are set before the editor is built from
        // it, so the window comes up in the state the bounds below are written for.
        processor.editorScale = 1.0f;
        processor.advancedOpen = true;
        editor = std::make_unique<VeskAudioProcessorEditor> (processor);
        window = std::make_unique<Window> (juce::Rectangle<int> (40, 40, 1152, 772));
        window->addAndMakeVisible (*editor);
        editor->setTopLeftPosition (0, 0);
    }
    void TearDown() override
    {
        // A test that stops early can leave a menu open. The loop dismisses one root at a time
        // until none is left, and the pump lets pending messages run while the components still
        // exist.
        while (auto* root = VeskMenu::getOpenRoot())
            root->dismiss();
        pump (20);
        // The editor is a child of the window and works on the processor, so it goes first. The
        // processor is a member and outlives both.
        editor.reset();
        window.reset();
    }

    AdvancedPanel& panel() { return editor->getAdvancedPanel(); }
    // The result of the search is dereferenced unchecked, so the name must belong to a component
    // of the window.
    juce::Component& child (const char* name) { return *editor->findChild (name); }

    /** The centre of a knob in the coordinates of another component. */
    static juce::Point<float> knobCentreIn (juce::Component& from, juce::Component& knob)
    {
        return from.getLocalPoint (&knob, knob.getLocalBounds().getCentre()).toFloat();
    }

    /** A real press on the source, a drag past the threshold, then over the knob and a release there. */
    static void dragOnto (juce::Component& source, juce::Point<float> start, juce::Component& knob)
    {
        // The pressed component keeps receiving the mouse until release, so the knob's position is
        // worked out in the source's coordinates, not the knob's own.
        const auto over = knobCentreIn (source, knob);
        move (source, start);
        down (source, start);
        // The first step moves 8 px, beyond the 5 px that the click test below still counts as a
        // click. The later steps then move an already started drag over the knob.
        drag (source, start + juce::Point<float> (0.0f, 8.0f));
        drag (source, over);
        drag (source, over + juce::Point<float> (1.0f, 0.0f));
        up (source, over + juce::Point<float> (1.0f, 0.0f));
        // The drag image lingers for a moment after the drop; the next drag waits for it.
        auto* container = juce::DragAndDropContainer::findParentDragContainerFor (&source);
        EXPECT_TRUE (pumpUntil ([container] { return container == nullptr || ! container->isDragAndDropActive(); }));
    }

    float depth (int lfo, const char* id) { return vesk::lfo::getDepth (processor, lfo, targetOf (id)); }
    // Reads the slots rather than the depth: a link may stand at depth 0, and an unlinked knob
    // reads 0 as well, so the depth cannot tell the two apart.
    bool linked (int lfo, const char* id)
    {
        for (auto& s : processor.modulationMatrix.slots[lfo])
            if (s.target.load() == targetOf (id))
                return true;
        return false;
    }
};
} // namespace

TEST_F (AdvancedWindowFixture, DraggingAnLfoOntoAKnobLinksItAtAQuarter)
{
    // Without a native peer the window is not on the desktop and the mouse events would have
    // nowhere to land.
    ASSERT_NE (window->getPeer(), nullptr);
    // advancedKnob: the knob's place in the strip's knob order, -1 for a knob of the main window.
    struct Case { int lfo; bool fromModule; const char* knob; int advancedKnob; };
    // The cases cover both LFOs, both places to drag from, and knobs inside and outside the strip.
    // Drags from a module go to main window knobs, because the LFO face hides the strip's own.
    const Case cases[] = {
        { 0, false, "tail", -1 }, { 1, false, "tail", -1 },   { 0, false, "mud", 7 },
        { 1, false, "preDelay", 0 }, { 0, true, "size", -1 }, { 1, true, "mix", -1 },
    };
    for (const auto& c : cases)
    {
        // Starts the case with no links. A link left from an earlier pass would keep its old depth
        // on a drop, as the end of this test shows, and hide a missing quarter.
        processor.modulationMatrix.clear();
        panel().showLfoPanel (c.fromModule);
        juce::Component* knob = c.advancedKnob >= 0 ? &panel().knobs()[(size_t) c.advancedKnob]->slider : &child (c.knob);
        ASSERT_NE (knob, nullptr) << c.knob;

        // The grip points avoid the controls: (40, 16) on a module is left of the shape box, which
        // starts at x 96, and (60, 40) on a card is well above the toggles at y 133.
        if (c.fromModule)
            dragOnto (panel().getLfoPanel().getModule (c.lfo), { 40.0f, 16.0f }, *knob);
        else
            dragOnto (panel().getLfoCard (c.lfo), { 60.0f, 40.0f }, *knob);

        EXPECT_TRUE (linked (c.lfo, c.knob)) << c.knob << " lfo " << c.lfo << (c.fromModule ? " module" : " card");
        EXPECT_FLOAT_EQ (depth (c.lfo, c.knob), 0.25f) << c.knob;
        // 1 - lfo is the other LFO, which must not pick up the link.
        EXPECT_FALSE (linked (1 - c.lfo, c.knob)) << c.knob;
        // A drag is not a click: the card's drag never opens the LFO face.
        EXPECT_EQ (panel().isLfoPanelShown(), c.fromModule) << c.knob;
    }

    // Dropped again on a linked knob, the depth stays.
    processor.modulationMatrix.clear();
    panel().showLfoPanel (false);
    // -0.7 differs from the quarter in size and in sign, so either a reset or a lost sign would
    // show.
    processor.modulationMatrix.setSlot (0, targetOf ("tail"), -0.7f);
    dragOnto (panel().getLfoCard (0), { 60.0f, 40.0f }, child ("tail"));
    EXPECT_FLOAT_EQ (depth (0, "tail"), -0.7f);
}

TEST_F (AdvancedWindowFixture, CardClickOpensTheLfoFaceButAShortWiggleStillClicks)
{
    auto& card = panel().getLfoCard (1);
    // 5 px of movement stays a click.
    move (card, { 60.0f, 40.0f });
    down (card, { 60.0f, 40.0f });
    // 3 px across and 4 px down make a distance of exactly 5 px.
    drag (card, { 63.0f, 44.0f });
    up (card, { 63.0f, 44.0f });
    EXPECT_FALSE (card.isDragging());
    ASSERT_TRUE (panel().isLfoPanelShown());
    // Opening through a card flashes the module of that LFO at full level, and the other module
    // stays dark.
    EXPECT_FLOAT_EQ (panel().getLfoPanel().getModule (1).getFlashLevel(), 1.0f);
    EXPECT_FLOAT_EQ (panel().getLfoPanel().getModule (0).getFlashLevel(), 0.0f);
    EXPECT_FALSE (panel().knobs()[0]->slider.isVisible());
    EXPECT_FALSE (panel().getFreezeKey().isVisible());
    EXPECT_FALSE (card.isVisible());

    // The flash fades out over about 1.3 s of ticks.
    auto& module = panel().getLfoPanel().getModule (1);
    // Ticks are called by hand, so the count is exact: after 39 some flash is left and the 40th
    // ends it. The tolerance on the last value allows for rounding added up over the steps.
    for (int i = 0; i < 39; ++i)
        module.timerCallback();
    EXPECT_GT (module.getFlashLevel(), 0.0f);
    module.timerCallback();
    EXPECT_NEAR (module.getFlashLevel(), 0.0f, 1e-5f);

    // "done" returns to the knobs.
    auto& done = panel().getLfoPanel().getDoneButton();
    click (done, done.getLocalBounds().getCentre().toFloat());
    EXPECT_FALSE (panel().isLfoPanelShown());
    EXPECT_TRUE (panel().knobs()[0]->slider.isVisible());
    EXPECT_TRUE (card.isVisible());

    // Closing the strip on the LFO face reopens it on its knobs.
    panel().openLfo (0);
    ASSERT_TRUE (panel().isLfoPanelShown());
    editor->setAdvancedOpen (false);
    editor->setAdvancedOpen (true);
    EXPECT_FALSE (panel().isLfoPanelShown());
    EXPECT_TRUE (panel().getLfoCard (0).isVisible());

    // A click on the card's toggles does not open the editor.
    auto& sync = panel().getLfoCard (0).getSyncToggle();
    // The toggle sits inside the card, so its click must change the sync parameter without also
    // counting as a click on the card. A switched-on parameter reads as 1, hence the 0.5 limit.
    click (sync, sync.getLocalBounds().getCentre().toFloat());
    EXPECT_FALSE (panel().isLfoPanelShown());
    EXPECT_TRUE (sync.getToggleState());
    EXPECT_GT (processor.parameters.getRawParameterValue (vesk::lfoSyncId (0))->load(), 0.5f);
}

TEST_F (AdvancedWindowFixture, PanelCardsAndModulesSitAtTheirDesignBounds)
{
    EXPECT_EQ (panel().getBounds(), juce::Rectangle<int> (896, 16, 240, 740));
    const auto k = panel().knobs();
    using R = juce::Rectangle<int>;
    // Listed by place, not by index: the middle knob of the top row is 2 and the right one is 1.
    // Columns are 72 px apart while sliders are 104 wide, so neighbouring bounds overlap by 32 px.
    const std::pair<KnobUnit*, R> knobs[] = {
        { k[0], { -9, 76, 104, 64 } },  { k[2], { 63, 76, 104, 64 } },   { k[1], { 135, 76, 104, 64 } },
        { k[3], { -9, 158, 104, 64 } }, { k[4], { 63, 158, 104, 64 } },  { k[5], { -9, 268, 104, 64 } },
        { k[6], { 63, 268, 104, 64 } }, { k[7], { 135, 268, 104, 64 } },
    };
    for (auto [knob, bounds] : knobs)
    {
        EXPECT_EQ (knob->slider.getBounds(), bounds) << knob->caption.getText();
        // The caption is 90 wide under a slider of 104, so 7 px in centres it. It starts 60 px
        // down a 64 px slider and overlaps its last 4 px.
        EXPECT_EQ (knob->caption.getBounds(), R (bounds.getX() + 7, bounds.getY() + 60, 90, 16)) << knob->caption.getText();
    }
    EXPECT_EQ (panel().getFreezeKey().getBounds(), R (156, 177, 62, 38));
    EXPECT_EQ (panel().getFinishArea(), juce::Rectangle<float> (12, 250, 216, 104));
    EXPECT_EQ (panel().getLfoCard (0).getBounds(), R (18, 370, 204, 163));
    EXPECT_EQ (panel().getLfoCard (1).getBounds(), R (18, 547, 204, 163));
    EXPECT_EQ (panel().getLfoPanel().getBounds(), R (18, 72, 204, 634));

    auto& lp = panel().getLfoPanel();
    EXPECT_EQ (lp.getDoneButton().getBounds(), R (126, 0, 78, 34));
    // The two modules fill the face to its end: 42 + 285 = 327, a gap of 22, then 349 + 285 = 634.
    EXPECT_EQ (lp.getModule (0).getBounds(), R (0, 42, 204, 285));
    EXPECT_EQ (lp.getModule (1).getBounds(), R (0, 349, 204, 285));
    auto& m = lp.getModule (0);
    EXPECT_EQ (m.shapeBox.getBounds(), R (96, 3, 108, 26));
    EXPECT_EQ (m.getHintArea(), R (2, 32, 202, 20));
    EXPECT_EQ (m.getDisplayArea(), R (0, 56, 204, 75));
    // The rate slider and the division box share one place, both centred on y 158. The sync switch
    // decides which of them is visible.
    EXPECT_EQ (m.rateSlider.getBounds(), R (0, 141, 204, 34));
    EXPECT_EQ (m.divisionBox.getBounds(), R (0, 144, 204, 28));
    EXPECT_EQ (m.syncToggle.getBounds(), R (0, 183, 96, 30));
    EXPECT_EQ (m.retrigToggle.getBounds(), R (102, 183, 100, 30));
    EXPECT_EQ (m.getListArea(), R (0, 223, 204, 62));
    EXPECT_EQ (panel().getLfoCard (0).getSyncToggle().getBounds(), R (0, 133, 96, 30));
    EXPECT_EQ (panel().getLfoCard (0).getRetrigToggle().getBounds(), R (102, 133, 100, 30));

    // Too low for the cards: they shrink to nothing rather than going negative.
    panel().setSize (240, 414);
    EXPECT_EQ (panel().getLfoCard (0).getHeight(), 0);
    EXPECT_EQ (panel().getLfoCard (1).getHeight(), 0);
    panel().setSize (240, 300);
    EXPECT_EQ (panel().getLfoCard (1).getHeight(), 0);
    // The LFO face keeps 72 px above and 34 below: 740 - 106 = 634 at full height, and 300 - 106 =
    // 194 here.
    EXPECT_EQ (panel().getLfoPanel().getHeight(), 194);
}

TEST_F (AdvancedWindowFixture, KnobsCaptionsAndLooks)
{
    const char* captions[] = { "pre-delay", "width", "damping", "ducking", "release", "tape", "auto eq", "mud" };
    const char* ids[] = { "preDelay", "space", "damping", "duck", "duckRelease", "tape", "autoEq", "mud" };
    const auto k = panel().knobs();
    for (size_t i = 0; i < k.size(); ++i)
    {
        // Knobs 5 to 7 (tape, auto eq, mud) stand in the finish area, so they take a black surface
        // and a light caption.
        const bool dark = i >= 5;
        EXPECT_EQ (k[i]->caption.getText(), captions[i]);
        EXPECT_EQ (k[i]->caption.findColour (juce::Label::textColourId), juce::Colour (dark ? 0xfff5f3ef : 0xff1b1a18)) << captions[i];
        EXPECT_EQ (k[i]->slider.getProperties()["surface"].toString(), dark ? "black" : "light") << captions[i];
        EXPECT_DOUBLE_EQ ((double) k[i]->slider.getProperties()["dotGap"], 10.0);
        // Each knob drives its own parameter.
        auto* p = processor.parameters.getParameter (ids[i]);
        // The value is picked by slider position, so the check holds for skewed ranges too. The
        // notification is synchronous, so the parameter has already changed when it is read on the
        // next line.
        k[i]->slider.setValue (k[i]->slider.proportionOfLengthToValue (0.8), juce::sendNotificationSync);
        EXPECT_NEAR (p->getValue(), 0.8f, 0.02f) << ids[i];
        // And links to the LFOs, its depth dot 10 px from its ring.
        processor.modulationMatrix.setSlot (0, targetOf (ids[i]), 0.25f);
        const auto knobSquare = k[i]->slider.getLocalBounds().toFloat().withSizeKeepingCentre (36.0f, 36.0f);
        // Half the 36 px knob is 18, and 18 + 2.5 + 10 puts the dot's centre 30.5 px to the right
        // of the knob's centre. The last 10 is the dotGap checked above.
        EXPECT_FLOAT_EQ (k[i]->slider.getDotBounds (0).getCentreX(), knobSquare.getCentreX() + 18.0f + 2.5f + 10.0f) << ids[i];
    }

    // The freeze key and the parameter follow each other.
    auto& freeze = panel().getFreezeKey();
    EXPECT_EQ (freeze.getButtonText(), "freeze");
    click (freeze, freeze.getLocalBounds().getCentre().toFloat());
    EXPECT_GT (processor.parameters.getRawParameterValue ("freeze")->load(), 0.5f);
    auto* fp = processor.parameters.getParameter ("freeze");
    // The other direction: the parameter is changed as a host would change it, and the key has to
    // follow without a click.
    fp->setValueNotifyingHost (0.0f);
    pump (40);
    EXPECT_FALSE (freeze.getToggleState());
}

TEST_F (AdvancedWindowFixture, HoverAndDragShowTheValueInTheCaption)
{
    auto& knob = *panel().knobs()[4]; // release
    auto* p = processor.parameters.getParameter ("duckRelease");
    const auto valueText = p->getCurrentValueAsText();
    ASSERT_TRUE (valueText.isNotEmpty());
    const auto centre = knob.slider.getLocalBounds().getCentre().toFloat();

    move (knob.slider, centre);
    // The caption changes on the panel's tick, which is called by hand here instead of waiting for
    // the timer. The expected text is asked from the slider, so it does not depend on the default
    // value.
    panel().timerCallback();
    EXPECT_EQ (knob.caption.getText(), knob.slider.getTextFromValue (knob.slider.getValue()));
    EXPECT_NE (knob.caption.getText(), "release");
    EXPECT_EQ (panel().knobs()[0]->caption.getText(), "pre-delay");

    move (knob.slider, centre + juce::Point<float> (0.0f, 200.0f));
    panel().timerCallback();
    EXPECT_EQ (knob.caption.getText(), "release");

    // While dragging the value shows, even when the mouse has left the knob.
    move (knob.slider, centre);
    down (knob.slider, centre);
    // 150 px up is far outside a slider 64 px high, yet the button is still down, so the value has
    // to stay. The name comes back after the release, with the pointer elsewhere.
    drag (knob.slider, centre + juce::Point<float> (0.0f, -150.0f));
    panel().timerCallback();
    EXPECT_EQ (knob.caption.getText(), knob.slider.getTextFromValue (knob.slider.getValue()));
    up (knob.slider, centre + juce::Point<float> (0.0f, -150.0f));
    move (knob.slider, centre + juce::Point<float> (300.0f, 300.0f));
    panel().timerCallback();
    EXPECT_EQ (knob.caption.getText(), "release");
}

TEST_F (AdvancedWindowFixture, SyncSwapsRateForDivisionWithinATick)
{
    auto& m = panel().getLfoPanel().getModule (0);
    m.timerCallback();
    // The LFO face is closed in this test. isVisible reads a component's own flag and not its
    // parents', so the swap can be checked on the hidden module.
    EXPECT_TRUE (m.rateSlider.isVisible());
    EXPECT_FALSE (m.divisionBox.isVisible());
    auto& cardSync = panel().getLfoCard (0).getSyncToggle();
    click (cardSync, cardSync.getLocalBounds().getCentre().toFloat());
    // The toggles on the card and on the module stand for the same parameter, so the module's
    // follows at once, while the swap of rate and division waits for the next tick.
    EXPECT_TRUE (m.syncToggle.getToggleState());
    m.timerCallback();
    EXPECT_FALSE (m.rateSlider.isVisible());
    EXPECT_TRUE (m.divisionBox.isVisible());
    EXPECT_EQ (m.shapeBox.getNumItems(), 7);
    // Item positions count from 0, so these are the sixth shape and the ninth division.
    EXPECT_EQ (m.shapeBox.getItemText (5), "s & h");
    EXPECT_EQ (m.divisionBox.getItemText (8), "8 bars");
}

//==============================================================================
namespace
{
/** One LFO module alone in a window, over a processor of its own. */
struct ModuleFixture : ::testing::Test
{
    // Members are destroyed in reverse order: the module goes first, then its parent window, then
    // the processor the module works on, and the look last.
    SharedLookAndFeelHolder look;
    VeskAudioProcessor processor;
    Window window { { 60, 60, 300, 360 } };
    LfoModule module { processor, 0 };

    void SetUp() override
    {
        // Set on the window alone; the module inherits it as a child.
        window.setLookAndFeel (&look.get());
        module.setBounds (10, 10, 204, 285);
        window.addAndMakeVisible (module);
    }
    void TearDown() override
    {
        while (auto* root = VeskMenu::getOpenRoot())
            root->dismiss();
        pump (20);
        // Detaches the look before it is destroyed, since a component must not keep pointing at a
        // look that has gone.
        window.setLookAndFeel (nullptr);
    }
    juce::Point<float> chipCentre (const char* id)
    {
        // The rows are laid out afresh on each call, so the point fits the links of the moment. A
        // missing chip fails the test and gives (0, 0), and the test runs on.
        for (const auto& row : module.layoutRows())
            if (row.target == targetOf (id))
                return row.bounds.getCentre().toFloat();
        ADD_FAILURE() << "no chip " << id;
        return {};
    }
    float depth (const char* id) { return vesk::lfo::getDepth (processor, 0, targetOf (id)); }
};

void runMenuItem (const juce::PopupMenu& m, const juce::String& text)
{
    // Runs the item's callback directly, without opening the menu. Items without a callback are
    // passed over, even when the text matches, and submenus are not searched.
    for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
        if (it.getItem().text == text && it.getItem().action)
            return it.getItem().action();
    ADD_FAILURE() << "no item " << text;
}

bool menuItemTicked (const juce::PopupMenu& m, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
        if (it.getItem().text == text)
            return it.getItem().isTicked;
    // The failure is recorded because the false returned here would otherwise satisfy a check that
    // an item is unticked.
    ADD_FAILURE() << "no item " << text;
    return false;
}
} // namespace

TEST_F (ModuleFixture, ChipDragChangesTheDepth)
{
    struct Case { float start; float dy; bool shift; float expected; };
    // 150 px of upward drag add 1.0, so 75 px take 0.25 to 0.75. With shift it takes 600 px, so
    // the same drag adds 0.125. Dragging 600 px down from 0.25 would reach -3.75 and stops at -1.
    const Case cases[] = {
        { 0.25f, -75.0f, false, 0.75f }, { 0.25f, -75.0f, true, 0.375f }, { 0.25f, 600.0f, false, -1.0f },
        { -0.5f, -600.0f, false, 1.0f }, { 0.0f, 30.0f, false, -0.2f },
    };
    for (const auto& c : cases)
    {
        processor.modulationMatrix.clear();
        processor.modulationMatrix.setSlot (0, targetOf ("mix"), c.start);
        const auto p = chipCentre ("mix");
        const juce::ModifierKeys keys = c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys();
        move (module, p);
        down (module, p, false, keys);
        EXPECT_EQ (module.getPressedTarget(), targetOf ("mix"));
        // Two steps show that the depth follows the distance from the press. Adding the whole
        // distance to the already changed depth would take 0.25 to 0.5 and then to 1.0, not 0.75.
        drag (module, p + juce::Point<float> (0.0f, c.dy * 0.5f), false, keys);
        drag (module, p + juce::Point<float> (0.0f, c.dy), false, keys);
        up (module, p + juce::Point<float> (0.0f, c.dy), keys);
        // Keeps this press apart from the next case's, because two clicks close together on a chip
        // count as a double-click and remove the link.
        advance (1000);
        EXPECT_NEAR (depth ("mix"), c.expected, 1e-5f) << c.start << " by " << c.dy << (c.shift ? " shift" : "");
        EXPECT_EQ (module.getPressedTarget(), -1);
    }
}

TEST_F (ModuleFixture, ChipMenuDoubleClickAndTexts)
{
    processor.modulationMatrix.setSlot (0, targetOf ("mix"), 0.25f);
    processor.modulationMatrix.setSlot (0, targetOf ("size"), -0.5f);
    const auto rows = module.layoutRows();
    // The rows come in the order the links were made, so mix is first. Its chip starts 2 px below
    // the top of the list at y 223.
    ASSERT_EQ (rows.size(), 2u);
    EXPECT_EQ (module.rowText (rows[0].target, 0.25f), "wet  25%");
    EXPECT_EQ (module.rowText (rows[1].target, -0.5f), "size  -50%");
    EXPECT_EQ (rows[0].bounds.getPosition(), juce::Point<int> (0, 225));

    {
        const auto menu = module.buildChipMenu (targetOf ("size"));
        juce::PopupMenu::MenuItemIterator it (menu);
        ASSERT_TRUE (it.next());
        EXPECT_EQ (it.getItem().text, "size  -50%");
        // The percentages stand for size alone, so 50% is ticked at -50%, and picking 25% gives
        // -25%. The sign belongs to "invert", which is ticked while the depth is negative.
        EXPECT_TRUE (menuItemTicked (menu, "50%"));
        EXPECT_FALSE (menuItemTicked (menu, "25%"));
        EXPECT_TRUE (menuItemTicked (menu, "invert"));
        runMenuItem (menu, "25%");
        EXPECT_FLOAT_EQ (depth ("size"), -0.25f);
    }
    // Setting a target that is already linked replaces its depth and adds no second row. The menu
    // is then built again for each choice, since its title and ticks describe the depth at that
    // time.
    processor.modulationMatrix.setSlot (0, targetOf ("size"), -0.5f);
    runMenuItem (module.buildChipMenu (targetOf ("size")), "invert");
    EXPECT_FLOAT_EQ (depth ("size"), 0.5f);
    runMenuItem (module.buildChipMenu (targetOf ("size")), "remove");
    EXPECT_EQ (module.layoutRows().size(), 1u);

    // A real right-click on a chip opens the menu; on the empty list it opens nothing.
    const auto p = chipCentre ("mix");
    click (module, p, true);
    EXPECT_NE (VeskMenu::getOpenRoot(), nullptr);
    VeskMenu::getOpenRoot()->dismiss();
    pump (20);
    advance (1000);

    // A double-click unlinks.
    click (module, p);
    click (module, p);
    EXPECT_EQ (module.layoutRows().size(), 0u);
    EXPECT_FLOAT_EQ (depth ("mix"), 0.0f);
    advance (1000);
    click (module, p, true);
    EXPECT_EQ (VeskMenu::getOpenRoot(), nullptr);
}

TEST_F (ModuleFixture, ChipsWrapAndStopAtTheListsEnd)
{
    const char* ids[] = { "intensity", "tail", "size", "damping", "noiseLevel", "pitch", "mud", "rate" };
    for (auto* id : ids)
        processor.modulationMatrix.setSlot (0, targetOf (id), 0.1f);
    const auto rows = module.layoutRows();
    ASSERT_FALSE (rows.empty());
    EXPECT_LT (rows.size(), 8u); // the list is 62 high: two lines of chips at most
    for (const auto& r : rows)
    {
        // Lines of chips are 29 px apart, at y 225 and 254. A third would start at 283, with 2 px
        // left before the list ends at 285, so later links get no row.
        EXPECT_LE (r.bounds.getBottom(), module.getListArea().getBottom() + 2);
        // A chip at x 0 has no earlier place to wrap to, so it may be wider than the list. The
        // others must end within its 204 px.
        EXPECT_TRUE (r.bounds.getX() == 0 || r.bounds.getRight() <= 204) << r.bounds.toString();
    }
    EXPECT_EQ (rows.back().bounds.getY(), 225 + 29);
}

TEST (LfoTexts, SummariesNamesAndPercentages)
{
    VeskAudioProcessor processor;
    auto& m = processor.modulationMatrix;
    // The summary has three forms: the hint with no link, name and depth for one or two links, and
    // from three on the first link followed by the count of the others.
    EXPECT_EQ (vesk::lfo::summaryText (processor, 0), "drag onto a knob");
    m.setSlot (1, targetOf ("tail"), 0.25f);
    EXPECT_EQ (vesk::lfo::summaryText (processor, 1), "tail 25%");
    m.setSlot (0, targetOf ("mix"), 0.25f);
    m.setSlot (0, targetOf ("size"), -0.5f);
    EXPECT_EQ (vesk::lfo::summaryText (processor, 0), "wet 25%  size -50%");
    m.setSlot (0, targetOf ("noiseLevel"), 0.1f);
    EXPECT_EQ (vesk::lfo::summaryText (processor, 0), "wet 25%  +2");

    // Some names differ from their parameter ID, and the rest come back as the ID itself, such as
    // noiseLevel and mud.
    const std::pair<const char*, const char*> names[] = {
        { "mix", "wet" }, { "output", "out" }, { "autoEq", "auto eq" }, { "preDelay", "pre-delay" }, { "duck", "ducking" },
        { "duckRelease", "release" }, { "noiseLevel", "noiseLevel" }, { "spaceAmount", "spaceAmount" }, { "mud", "mud" } };
    for (auto [id, name] : names)
        EXPECT_EQ (lfoTargetDisplayName (targetOf (id)), name) << id;
    // An index with no target behind it gives an empty name.
    EXPECT_EQ (lfoTargetDisplayName (99), "");
    EXPECT_EQ (lfoName (0), "LFO1");
    EXPECT_EQ (lfoName (1), "LFO2");

    // Half percents go to even.
    EXPECT_EQ (vesk::lfo::depthPercent (0.125f), 12);
    EXPECT_EQ (vesk::lfo::depthPercent (-0.375f), -38);
}

TEST_F (AdvancedWindowFixture, CardsRepaintOnlyTheirTraceWhileNothingElseChanges)
{
    auto& card = panel().getLfoCard (0);
    EXPECT_TRUE (card.isOpaque()); // in the window it paints what lies behind it itself
    auto paintWindow = [this] { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); };
    paintWindow();
    // The first paint has drawn the still picture, so this is the count that later paints are
    // measured against.
    const int renders = card.getStillRenders();
    ASSERT_GT (renders, 0);

    for (int i = 0; i < 5; ++i)
    {
        // Large alternating values move the trace on each of the five ticks, yet the still picture
        // must not be drawn again. The last pass, i = 4, stores 0.8, which the history then ends
        // on.
        processor.modulationMatrix.lfoValues[0].store (i % 2 == 0 ? 0.8f : -0.8f);
        card.timerCallback();
        paintWindow();
    }
    EXPECT_EQ (card.getStillRenders(), renders);
    EXPECT_FLOAT_EQ (card.getHistory().back(), 0.8f);

    // A new link changes the summary: the still picture is drawn again once.
    processor.modulationMatrix.setSlot (0, targetOf ("tail"), 0.25f);
    card.timerCallback();
    paintWindow();
    // A second tick and paint with nothing new: a card that redrew its still picture on each tick
    // after a link would reach renders + 2.
    card.timerCallback();
    paintWindow();
    EXPECT_EQ (card.getStillRenders(), renders + 1);

    // The picture shows the card on the strip's paper: dark inside the face, light around it.
    const auto image = paintWindow();
    // The snapshot is taken at scale 1, so a difference of screen positions is also an offset in
    // image pixels.
    const auto topLeft = card.getScreenPosition() - editor->getScreenPosition();
    EXPECT_LT (uiprobe::brightness (image.getPixelAt (topLeft.x + 10, topLeft.y + 20)), 40);
    EXPECT_GT (uiprobe::brightness (image.getPixelAt (topLeft.x - 6, topLeft.y + 20)), 180);
    // 36 px up from the bottom of a 163 px card is y 127, below the dark face and just above the
    // toggles at 133, where the paper shows again.
    EXPECT_GT (uiprobe::brightness (image.getPixelAt (topLeft.x + 10, topLeft.y + card.getHeight() - 36)), 180);
}

TEST (LfoCardTrace, StaysInsideTheAreaATickRepaints)
{
    SharedLookAndFeelHolder look;
    VeskAudioProcessor processor;
    LfoCard card (processor, 0);
    card.setLookAndFeel (&look.get());
    card.setSize (204, 163);
    EXPECT_EQ (card.getTraceArea(), juce::Rectangle<int> (8, 23, 188, 79));
    // The widest swing there is: full scale both ways on alternate ticks.
    for (int i = 0; i < 90; ++i)
    {
        processor.modulationMatrix.lfoValues[0].store (i % 2 == 0 ? 1.0f : -1.0f);
        card.timerCallback();
    }
    // Calls the card's own paint, so the toggles, which are child components, do not add bright
    // pixels of their own.
    const auto image = uiprobe::paint (204, 163, [&card] (juce::Graphics& g) { card.paint (g); });
    const auto area = card.getTraceArea();
    int inside = 0;
    // These rows lie wholly within the height of the trace area, so the outside checks fall on the
    // side margins: x 0 to 7 and x 196 to 203.
    for (int y = 24; y < 100; ++y) // between the title and the summary
        for (int x = 0; x < 204; ++x)
        {
            const bool lit = uiprobe::brightness (image.getPixelAt (x, y)) > 120;
            if (area.contains (x, y))
                inside += lit ? 1 : 0;
            else
                EXPECT_FALSE (lit) << x << ", " << y;
        }
    // Without this, a card that drew no trace at all would pass the checks above.
    EXPECT_GT (inside, 500);
    card.setLookAndFeel (nullptr);
}

TEST_F (AdvancedWindowFixture, AKnobsTipLeavesItsCaptionAndValueInSightAndGoesWhenThePointerMovesOn)
{
    juce::TooltipWindow* tip = nullptr;
    // The tip window is a child of the editor, so it is found by its type among the children.
    for (auto* c : editor->getChildren())
        if (auto* t = dynamic_cast<juce::TooltipWindow*> (c))
            tip = t;
    ASSERT_NE (tip, nullptr) << "tips are on in a fresh instance";
    const auto knobs = panel().knobs();
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = *knobs[i];
        SCOPED_TRACE (knob.caption.getText());
        const auto centre = knob.slider.getLocalBounds().getCentre().toFloat();
        // Half of the 64 px height less 2 gives 30 px, so the straight offsets stay inside the
        // slider's bounds.
        const float reach = (float) knob.slider.getHeight() / 2.0f - 2.0f;
        // Wherever on the knob the pointer rests when the tip comes up.
        int placesOnTheKnob = 0;
        for (auto offset : { juce::Point<float> (0.0f, 0.0f), { 0.0f, reach }, { -reach, reach * 0.7f }, { reach, reach * 0.7f },
                             { -reach, 0.0f }, { reach, 0.0f }, { 0.0f, -reach } })
        {
            SCOPED_TRACE (offset.toString());
            move (knob.slider, centre + offset);
            // Asks the desktop which component the pointer really hit, because a point within the
            // slider's bounds can still miss its round hit area.
            if (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse() != &knob.slider)
                continue; // past the knob's round hit area
            ++placesOnTheKnob;
            panel().timerCallback(); // the caption shows the value now
            EXPECT_EQ (knob.caption.getText(), knob.slider.getTextFromValue (knob.slider.getValue()));
            // Shows the tip directly, without the hover delay, at the pointer's place in screen
            // coordinates.
            tip->displayTip (knob.slider.localPointToGlobal (centre + offset).roundToInt(), knob.slider.getTooltip());
            ASSERT_TRUE (tip->isVisible());
            const auto shown = tip->getScreenBounds();
            EXPECT_FALSE (shown.intersects (knob.caption.getScreenBounds())) << shown.toString();
            // Compared with the slider's whole rectangle, which is stricter than clearing the
            // round knob alone.
            EXPECT_FALSE (shown.intersects (knob.slider.getScreenBounds())) << shown.toString();
        }
        // At least five of the seven places must have hit the knob, so the loop cannot pass by
        // skipping them. The two diagonal ones, at (30, 21), lie farthest out, about 36.6 px from
        // the centre.
        EXPECT_GE (placesOnTheKnob, 5);
        // On to the next knob: this tip does not stay over it.
        auto& next = *knobs[(i + 1) % knobs.size()];
        move (next.slider, next.slider.getLocalBounds().getCentre().toFloat());
        EXPECT_FALSE (tip->isVisible());
    }
}
