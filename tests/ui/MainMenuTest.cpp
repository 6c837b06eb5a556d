// The window's main menu, support dialog, about card and tour: items and actions, what is handed
// to the desktop (through a stub launcher), the card's geometry and keys, the tour's targets,
// card placement, buttons and first-run start.
#include "UiEvents.h"
#include "core/PluginProcessor.h"
#include "ui/editor/MakerLinks.h"
#include "ui/editor/PluginEditor.h"
#include "ui/editor/UpdateChecker.h"
#include "ui/style/VeskDialog.h"
#include "ui/style/VeskMenu.h"
#include <gtest/gtest.h>

using namespace uievents;

namespace mainmenutest
{
/** Records what would have been handed to xdg-open. */
struct StubLauncher
{
    std::vector<juce::StringArray> calls;
    StubLauncher()
    {
        vesk::maker::setLauncher ([this] (const juce::StringArray& argv) {
            calls.push_back (argv);
            return true;
        });
    }
    ~StubLauncher() { vesk::maker::setLauncher ({}); }
};

VeskDialog* openDialog (juce::Component& parent)
{
    for (auto* c : parent.getChildren())
        if (auto* d = dynamic_cast<VeskDialog*> (c); d != nullptr && d->isVisible())
            return d;
    return nullptr;
}

int countDialogs (juce::Component& parent)
{
    int n = 0;
    for (auto* c : parent.getChildren())
        n += dynamic_cast<VeskDialog*> (c) != nullptr ? 1 : 0;
    return n;
}

void setSetting (const juce::String& key, const juce::String& value)
{
    auto s = openSettingsFile();
    if (value.isEmpty())
        s->removeValue (key);
    else
        s->setValue (key, value);
    s->saveIfNeeded();
}

juce::String getSetting (const juce::String& key) { return openSettingsFile()->getValue (key); }

struct MenuRow
{
    juce::String text;
    bool separator, enabled, ticked;
    juce::Colour colour;
};

std::vector<MenuRow> rowsOf (const juce::PopupMenu& m)
{
    std::vector<MenuRow> rows;
    juce::PopupMenu::MenuItemIterator it (m);
    while (it.next())
    {
        const auto& item = it.getItem();
        rows.push_back ({ item.text, item.isSeparator, item.isEnabled, item.isTicked, item.colour });
    }
    return rows;
}

/** Runs the action of the menu row with this text. */
bool pick (const juce::PopupMenu& m, const juce::String& text)
{
    juce::PopupMenu::MenuItemIterator it (m);
    while (it.next())
        if (it.getItem().text == text && it.getItem().action)
        {
            it.getItem().action();
            return true;
        }
    return false;
}

struct MenuFixture : ::testing::Test
{
    VeskAudioProcessor processor;
    std::unique_ptr<VeskAudioProcessorEditor> editor;
    StubLauncher launcher;

    void open (bool onDesktop = true)
    {
        processor.editorScale = 1.0f;
        editor = std::make_unique<VeskAudioProcessorEditor> (processor);
        if (onDesktop)
        {
            editor->setTopLeftPosition (40, 40);
            editor->addToDesktop (0);
            editor->setVisible (true);
        }
    }
    void TearDown() override
    {
        while (auto* root = VeskMenu::getOpenRoot())
            root->dismiss();
        if (editor != nullptr)
            if (auto* d = openDialog (editor->getContent()))
                d->exitModalState (0);
        pump (20);
        editor.reset();
        for (auto* key : { "latestVersion", "latestUrl", "updateSnoozed", "updateSnoozedAt" })
            setSetting (key, {});
        setSetting ("tourDone", "1");
    }
    juce::Component& content() { return editor->getContent(); }
};

/** A w x h picture with a gradient, so that every pixel of a dimmed area differs from the next. */
juce::Image gradientBackdrop (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colours::wheat, 0.0f, 0.0f, juce::Colours::darkred, (float) w, (float) h, false));
    g.fillAll();
    return image;
}
} // namespace mainmenutest

using namespace mainmenutest;

TEST_F (MenuFixture, ItemsInOrderWithTheUpdateRowChosenWhenTheMenuIsBuilt)
{
    processor.tipsEnabled = true;
    open (false);
    const auto dot = juce::String (juce::CharPointer_UTF8 ("\xc2\xb7"));
    const auto ellipsis = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    auto rows = rowsOf (editor->buildMainMenu());
    const std::vector<juce::String> expected { "new preset", "reset all knobs", "", "tips", "show the tour", "",
                                               "check for updates", "visit website", "get support",
                                               "about vesk" + ellipsis, "", "vesk v1.0.0" };
    ASSERT_EQ (rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (rows[i].separator, expected[i].isEmpty());
        if (! rows[i].separator)
        {
            EXPECT_EQ (rows[i].text, expected[i]);
        }
        EXPECT_EQ (rows[i].enabled, i != rows.size() - 1);
        EXPECT_EQ (rows[i].ticked, expected[i] == "tips");
    }
    EXPECT_FALSE (dynamic_cast<IconButton&> (*editor->findChild ("menuButton")).isActive());
    editor.reset();

    // A newer version fetched by an earlier window: the dot shows at once and the row offers it.
    setSetting ("latestVersion", "1.2.0");
    setSetting ("latestUrl", "https://" + vesk::maker::updateHost() + "/vesk/get?v=1.2.0");
    open (false);
    EXPECT_TRUE (dynamic_cast<IconButton&> (*editor->findChild ("menuButton")).isActive());
    const auto menu = editor->buildMainMenu();
    rows = rowsOf (menu);
    EXPECT_EQ (rows[6].text, "update available " + dot + " v1.2.0");
    EXPECT_EQ (rows[6].colour, juce::Colour (0xffc95858));
    ASSERT_TRUE (pick (menu, rows[6].text));
    ASSERT_EQ (launcher.calls.size(), 1u);
    EXPECT_EQ (launcher.calls[0].joinIntoString ("|"), "xdg-open|https://" + vesk::maker::updateHost() + "/vesk/get?v=1.2.0");
    EXPECT_EQ (countDialogs (content()), 0); // the download page opens with no dialog

    // A stored version that is not newer leaves the check row.
    editor.reset();
    setSetting ("latestVersion", "1.0");
    open (false);
    EXPECT_EQ (rowsOf (editor->buildMainMenu())[6].text, "check for updates");
}

TEST_F (MenuFixture, TipsToggleFollowsTheTooltipWindowAndTheSavedFlag)
{
    processor.tipsEnabled = true;
    open (false);
    ASSERT_NE (editor->getTooltipWindow(), nullptr);
    ASSERT_TRUE (pick (editor->buildMainMenu(), "tips"));
    EXPECT_EQ (editor->getTooltipWindow(), nullptr);
    EXPECT_FALSE (processor.tipsEnabled);
    EXPECT_FALSE (rowsOf (editor->buildMainMenu())[3].ticked);
    ASSERT_TRUE (pick (editor->buildMainMenu(), "tips"));
    EXPECT_NE (editor->getTooltipWindow(), nullptr);
    EXPECT_TRUE (processor.tipsEnabled);
    EXPECT_TRUE (rowsOf (editor->buildMainMenu())[3].ticked);
    // The version line has nothing to run.
    EXPECT_FALSE (pick (editor->buildMainMenu(), "vesk v1.0.0"));
}

TEST_F (MenuFixture, MenuButtonOpensTheMenuAndAnActionRunsAfterItCloses)
{
    open();
    auto& button = *editor->findChild ("menuButton");
    click (button, button.getLocalBounds().getCentre().toFloat());
    ASSERT_TRUE (pumpUntil ([] { return VeskMenu::getOpenRoot() != nullptr; }));
    auto* menu = VeskMenu::getOpenRoot();
    const auto& rows = menu->getRows();
    ASSERT_FALSE (rows.empty());
    EXPECT_EQ (rows.front().text, "new preset");
    // Below the button.
    EXPECT_GT (menu->getScreenBounds().getCentreY(), button.getScreenBounds().getBottom());

    int aboutRow = -1;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].text.startsWith ("about vesk"))
            aboutRow = (int) i;
    ASSERT_GE (aboutRow, 0);
    menu->triggerRow (aboutRow);
    ASSERT_TRUE (pumpUntil ([this] { return editor->getAboutOverlay().isVisible(); }));
    EXPECT_EQ (VeskMenu::getOpenRoot(), nullptr);
    EXPECT_TRUE (editor->getAboutOverlay().hasKeyboardFocus (false));
}

TEST_F (MenuFixture, SupportDialogCopiesTheAddressAndHandsTheMailLinkToTheOpener)
{
    open();
    const auto address = vesk::maker::supportAddress();
    struct Case { int button; const char* clipboard; size_t launches; };
    for (const auto& c : { Case { 0, "copied", 0 }, Case { 1, "untouched", 1 }, Case { 2, "untouched", 0 } })
    {
        SCOPED_TRACE (c.button);
        launcher.calls.clear();
        juce::SystemClipboard::copyTextToClipboard ("untouched");
        ASSERT_TRUE (pick (editor->buildMainMenu(), "get support"));
        auto* d = openDialog (content());
        ASSERT_NE (d, nullptr);
        EXPECT_EQ (d->getTitle(), "get support");
        EXPECT_EQ (d->getMessage(), "email us at " + address + ". tell us your daw, your computer and what happened.");
        ASSERT_EQ (d->getNumButtons(), 3);
        EXPECT_EQ (d->getButton (0)->getButtonText(), "copy email");
        EXPECT_EQ (d->getButton (1)->getButtonText(), "open email app");
        EXPECT_EQ (d->getButton (2)->getButtonText(), "close");
        EXPECT_EQ (d->getTextField(), nullptr);
        d->getButton (c.button)->triggerClick();
        ASSERT_TRUE (pumpUntil ([this] { return countDialogs (content()) == 0; }));
        pump (20);
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), c.button == 0 ? address : juce::String ("untouched"));
        ASSERT_EQ (launcher.calls.size(), c.launches);
        if (c.launches > 0)
        {
            EXPECT_EQ (launcher.calls[0].joinIntoString ("|"), "xdg-open|mailto:" + address + "?subject=vesk%20v1.0.0");
        }
    }
    ASSERT_TRUE (pick (editor->buildMainMenu(), "visit website"));
    ASSERT_EQ (launcher.calls.size(), 1u);
    EXPECT_EQ (launcher.calls[0].joinIntoString ("|"), "xdg-open|https://" + vesk::maker::webDomain());
}

TEST (MakerLinks, MailSubjectIsEscapedAsAParameter)
{
    const auto link = vesk::maker::makeSupportMailLink (juce::String (juce::CharPointer_UTF8 ("a b&c (d)\xc3\xa9")));
    EXPECT_EQ (link, "mailto:" + vesk::maker::supportAddress() + "?subject=a%20b%26c%20(d)%C3%A9");
}

//==============================================================================
TEST_F (MenuFixture, AboutCardGeometryKeysAndOutsideClicks)
{
    open();
    auto& about = editor->getAboutOverlay();
    editor->showAboutOverlay();
    pump (20);
    EXPECT_EQ (about.getBounds(), juce::Rectangle<int> (0, 0, 892, 772));
    EXPECT_EQ (about.getCardBounds(), juce::Rectangle<int> (136, 46, 620, 680));
    EXPECT_EQ (about.getTourButton().getBounds(), juce::Rectangle<int> (176, 666, 166, 42));
    EXPECT_EQ (about.getWebsiteButton().getBounds(), juce::Rectangle<int> (362, 666, 166, 42));
    EXPECT_EQ (about.getCloseButton().getBounds(), juce::Rectangle<int> (548, 666, 168, 42));
    EXPECT_TRUE (about.getFooterText().contains (juce::String (juce::Time::getCurrentTime().getYear())));
    EXPECT_TRUE (about.getFooterText().contains (vesk::maker::supportAddress()));

    // Keys: shifted Escape and other keys are swallowed; plain Escape closes.
    EXPECT_TRUE (key (about, juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier));
    EXPECT_TRUE (about.isVisible());
    EXPECT_TRUE (key (about, 'a'));
    EXPECT_TRUE (about.isVisible());
    EXPECT_TRUE (key (about, juce::KeyPress::escapeKey));
    EXPECT_FALSE (about.isVisible());

    // A press on the card's last column stays; one just past it closes.
    const auto card = about.getCardBounds();
    editor->showAboutOverlay();
    click (about, { (float) card.getRight() - 1.0f + 0.25f, 300.25f });
    EXPECT_TRUE (about.isVisible());
    click (about, { (float) card.getRight() + 0.25f, 300.25f });
    EXPECT_FALSE (about.isVisible());

    // Close and the website button: neither marks the tour, the website leaves the card open.
    setSetting ("tourDone", {});
    editor->showAboutOverlay();
    trigger (about.getWebsiteButton());
    EXPECT_TRUE (about.isVisible());
    ASSERT_EQ (launcher.calls.size(), 1u);
    EXPECT_EQ (launcher.calls[0][1], "https://" + vesk::maker::webDomain());
    trigger (about.getCloseButton());
    EXPECT_FALSE (about.isVisible());
    EXPECT_TRUE (getSetting ("tourDone").isEmpty());

    // Tour: the card goes first, then the tour starts.
    editor->showAboutOverlay();
    trigger (about.getTourButton());
    EXPECT_FALSE (about.isVisible());
    EXPECT_TRUE (editor->getTourOverlay().isVisible());
    EXPECT_EQ (editor->getTourOverlay().getCurrentStep(), 0);
}

TEST (AboutOverlay, SmallOverlayKeepsTheCardInside)
{
    AboutOverlay about;
    about.setSize (300, 200);
    EXPECT_EQ (about.getCardBounds(), juce::Rectangle<int> (20, 15, 260, 170));
    // The button row: 78 high strip less 18 above and below, 40 in from each side.
    EXPECT_EQ (about.getTourButton().getBounds(), juce::Rectangle<int> (60, 125, 46, 42));
    EXPECT_EQ (about.getCloseButton().getBounds().getRight(), 240);
}

//==============================================================================
TEST_F (MenuFixture, TourTargetsButtonsAndPersistence)
{
    open();
    setSetting ("tourDone", {});
    ASSERT_TRUE (pick (editor->buildMainMenu(), "show the tour"));
    auto& tour = editor->getTourOverlay();
    ASSERT_TRUE (tour.isVisible());
    EXPECT_EQ (tour.getBounds(), juce::Rectangle<int> (0, 0, 892, 772));
    const juce::Rectangle<int> targets[] = { { 6, 66, 880, 324 }, { 6, 390, 538, 216 }, { 548, 390, 338, 136 },
                                             { 548, 534, 338, 72 }, { 6, 610, 880, 156 }, { 470, 12, 162, 56 } };
    const char* titles[] = { "vesk", "intensity, tone and space", "tail and size", "glitch", "noise and rate",
                             "advanced and randomize" };
    ASSERT_EQ (tour.getSteps().size(), 6u);
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (tour.getSteps()[i].target, targets[i]) << i;
        EXPECT_EQ (tour.getSteps()[i].title, titles[i]);
    }

    // Back is hidden on the first step; next walks on; the last step reads done.
    EXPECT_FALSE (tour.getBackButton().isVisible());
    EXPECT_EQ (tour.getNextButton().getButtonText(), "next");
    for (int i = 1; i < 6; ++i)
        trigger (tour.getNextButton());
    EXPECT_EQ (tour.getCurrentStep(), 5);
    EXPECT_TRUE (tour.getBackButton().isVisible());
    EXPECT_EQ (tour.getNextButton().getButtonText(), "done");
    trigger (tour.getBackButton());
    EXPECT_EQ (tour.getCurrentStep(), 4);
    EXPECT_EQ (tour.getNextButton().getButtonText(), "next");
    EXPECT_TRUE (getSetting ("tourDone").isEmpty());
    tour.setStep (5);
    trigger (tour.getNextButton());
    EXPECT_FALSE (tour.isVisible());
    EXPECT_TRUE (openSettingsFile()->getBoolValue ("tourDone"));

    // Skip on any step ends it the same way.
    setSetting ("tourDone", {});
    editor->startTour();
    tour.setStep (2);
    trigger (tour.getSkipButton());
    EXPECT_FALSE (tour.isVisible());
    EXPECT_TRUE (openSettingsFile()->getBoolValue ("tourDone"));

    // Out-of-range steps: below 0 shows step 0, past the end ends the tour.
    setSetting ("tourDone", {});
    editor->startTour();
    tour.setStep (-3);
    EXPECT_EQ (tour.getCurrentStep(), 0);
    tour.setStep (6);
    EXPECT_FALSE (tour.isVisible());
    EXPECT_TRUE (openSettingsFile()->getBoolValue ("tourDone"));
}

TEST_F (MenuFixture, TourClicksOnTheDarkenedAreaReachNothingBelow)
{
    open();
    editor->startTour();
    auto& intensity = *editor->findChild ("intensity");
    auto& slider = dynamic_cast<juce::Slider&> (intensity);
    const double before = slider.getValue();
    const auto centre = editor->getContent().getLocalPoint (&intensity, intensity.getLocalBounds().getCentre()).toFloat();
    drag (editor->getTourOverlay(), centre);
    drag (editor->getTourOverlay(), centre.translated (0, -60));
    up (editor->getTourOverlay(), centre.translated (0, -60));
    EXPECT_EQ (slider.getValue(), before);
    EXPECT_TRUE (editor->getTourOverlay().isVisible());
}

// A first-run user who drops a sound while the tour shows is heard: the drop ends the tour and
// reaches the stage. The target is found as the window's drop handling finds it: the first
// interested drop target from the component under the pointer up.
TEST_F (MenuFixture, AFileDroppedDuringTheTourReachesTheStage)
{
    open();
    setSetting ("tourDone", {});
    editor->startTour();
    ASSERT_TRUE (editor->getTourOverlay().isVisible());
    const juce::StringArray dropped { "/nowhere/room.wav" };
    juce::FileDragAndDropTarget* target = nullptr;
    for (auto* c = editor->getComponentAt (editor->getLocalBounds().getCentre()); c != nullptr && target == nullptr;
         c = c->getParentComponent())
        if (auto* t = dynamic_cast<juce::FileDragAndDropTarget*> (c); t != nullptr && t->isInterestedInFileDrag (dropped))
            target = t;
    ASSERT_NE (target, nullptr) << "the drop would be ignored";
    target->filesDropped (dropped, 10, 10);
    EXPECT_FALSE (editor->getTourOverlay().isVisible());
    EXPECT_EQ (processor.getStatusText(), "Analyzing room.wav...");
}

TEST (TourOverlay, CardPlacementBelowAboveAndClamped)
{
    TourOverlay tour;
    tour.setSize (892, 772);
    auto cardFor = [&tour] (juce::Rectangle<int> target, const juce::String& text) {
        tour.start ({ { target, "t", text } });
        return tour.getCardBounds();
    };
    // Below a target near the top; centred on it.
    const auto below = cardFor ({ 100, 20, 200, 40 }, "short");
    EXPECT_EQ (below.getY(), 78);
    EXPECT_EQ (below.getX(), 100 + 100 - 180 < 12 ? 12 : 20);
    EXPECT_EQ (below.getWidth(), 360);
    const int textH = below.getHeight() - 108;
    EXPECT_GT (textH, 10);
    // The stage: below when it fits, else above and clamped to 12.
    const auto stage = cardFor ({ 6, 66, 880, 324 }, "short");
    EXPECT_EQ (stage.getY(), 66 + 324 + textH + 126 <= 762 ? 408 : 12);
    // Near the bottom: above the target, 18 clear of it.
    const auto above = cardFor ({ 300, 600, 200, 100 }, "short");
    EXPECT_EQ (above.getBottom(), 600 - 18);
    // Right edge: x clamped to W - 372; an off-window target still yields a card inside.
    EXPECT_EQ (cardFor ({ 850, 300, 40, 40 }, "short").getX(), 892 - 372);
    const auto outside = cardFor ({ -500, 2000, 10, 10 }, "short");
    EXPECT_EQ (outside.getX(), 12);
    EXPECT_EQ (outside.getBottom(), 772 - 12);
    // Longer text, taller card.
    EXPECT_GT (cardFor ({ 100, 20, 200, 40 }, juce::String::repeatedString ("word ", 80)).getHeight(), below.getHeight() + 40);
    // The buttons sit in the card's bottom row.
    const auto c = tour.getCardBounds();
    EXPECT_EQ (tour.getNextButton().getBounds(), juce::Rectangle<int> (c.getRight() - 20 - 80, c.getBottom() - 16 - 32, 80, 32));
    EXPECT_EQ (tour.getSkipButton().getBounds(), juce::Rectangle<int> (c.getX() + 20, c.getBottom() - 16 - 32, 60, 32));
}

TEST (TourOverlay, AreasRepaintedAwayFromTheRingMatchTheWholePaintWithoutThePath)
{
    // The stage's animations repaint small areas through the overlay on every frame: those away
    // from the ring's edge skip the path, and every area gets the pixels a whole paint gives.
    TourOverlay tour;
    tour.setSize (892, 772);
    tour.start ({ { { 6, 66, 880, 324 }, "vesk", "the cards are your vesks" } });
    for (const float scale : { 1.0f, 1.4f })
    {
        const int w = (int) std::ceil (892.0f * scale), h = (int) std::ceil (772.0f * scale);
        auto paintArea = [&] (juce::Image& into, juce::Rectangle<int> area)
        {
            juce::Graphics g (into);
            g.addTransform (juce::AffineTransform::scale (scale));
            g.reduceClipRegion (area);
            tour.paintEntireComponent (g, false);
        };
        auto backdrop = [&] { return gradientBackdrop (w, h); };
        auto whole = backdrop();
        paintArea (whole, tour.getLocalBounds());

        // Where the path or the card's gradient is drawn, the renderer's own rounding moves a few
        // pixels by one level with the clip; everywhere else the pixels are the same.
        const auto card = tour.getCardBounds();
        struct Area { juce::Rectangle<int> area; bool path; int tolerance; };
        const Area areas[] = {
            { { 300, 150, 200, 120 }, false, 0 },               // a card of the ring, inside the hole
            { { 20, 600, 240, 140 }, false, 0 },                // the noise view, away from the ring
            { { 600, 400, 60, 30 }, false, 0 },                 // dimmed, between the ring and the card
            { { 1, 60, 80, 60 }, true, 2 },                     // the ring's corner
            { { 3, 63, 8, 8 }, true, 2 },                       // inside the ring's box, on its rounded corner
            { card.withSizeKeepingCentre (40, 40), false, 2 },  // the card
        };
        for (const auto& [area, path, tolerance] : areas)
        {
            auto part = backdrop();
            const int before = tour.getPathPaints();
            paintArea (part, area);
            EXPECT_EQ (tour.getPathPaints() - before, path ? 1 : 0) << area.toString() << " at " << scale;
            // The area's own pixels (at 1.4 its edge pixels are shared with what lies around it).
            const auto device = area.toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer().reduced (scale == 1.0f ? 0 : 1);
            int largest = 0;
            for (int y = device.getY(); y < device.getBottom(); ++y)
                for (int x = device.getX(); x < device.getRight(); ++x)
                {
                    const auto a = part.getPixelAt (x, y), b = whole.getPixelAt (x, y);
                    largest = std::max ({ largest, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                          std::abs (a.getBlue() - b.getBlue()) });
                }
            EXPECT_LE (largest, tolerance) << area.toString() << " at " << scale;
        }
    }
}

TEST (TourOverlay, AreasRepaintedTogetherFillThePathOnlyOverTheRingsEdge)
{
    // One frame repaints cards inside the ring and views far from it in one paint: the path is
    // filled over the ring's edge only. Every pixel is still dimmed once outside the ring and left
    // alone inside it; those by the ring's line get what a whole paint gives them.
    TourOverlay tour;
    tour.setSize (892, 772);
    const juce::Rectangle<int> target { 6, 66, 880, 324 };
    tour.start ({ { target, "vesk", "the cards are your vesks" } });
    const auto ring = target.toFloat().expanded (6.0f);
    const juce::Rectangle<int> inside { 300, 150, 200, 120 }, far { 20, 600, 240, 140 }, edge { 1, 300, 40, 50 },
        bottom { 100, 370, 150, 35 }, top { 400, 40, 100, 30 }, statusBand { 12, 336, 868, 48 };
    // The step's card lies below the ring, between the stage's areas and the noise view's.
    const juce::Rectangle<int> onCard { 420, 480, 40, 30 };
    struct Case { std::vector<juce::Rectangle<int>> areas; int pathPaints, cardPaints; };
    const Case cases[] = {
        { { inside, far }, 0, 0 },
        { { statusBand, far }, 0, 0 }, // the stage's bottom band, from its edge to its edge
        { { inside, far, edge }, 1, 0 },
        { { far, bottom, top }, 1, 0 },
        { { inside, onCard }, 0, 1 },
    };
    // The window's zooms at 1.2 and 1.4 on a 1920x1200 screen, and two whose ring lies on whole pixels.
    for (const float scale : { 1.0f, 926.0f / 772.0f, 1040.0f / 772.0f, 1.25f })
        for (const auto& c : cases)
        {
            const int w = (int) std::ceil (892.0f * scale), h = (int) std::ceil (772.0f * scale);
            auto backdrop = [&] { return gradientBackdrop (w, h); };
            auto paintAreas = [&] (juce::Image& into, const juce::RectangleList<int>& areas)
            {
                juce::Graphics g (into);
                g.addTransform (juce::AffineTransform::scale (scale));
                g.reduceClipRegion (areas);
                tour.paintEntireComponent (g, false);
            };
            const auto cardArea = tour.getCardBounds().toFloat().expanded (10.0f).withBottom ((float) tour.getCardBounds().getBottom() + 13.0f);
            const auto plain = backdrop();
            auto dimmed = backdrop();
            {
                juce::Graphics g (dimmed);
                g.fillAll (juce::Colour (0x94000000));
            }
            auto whole = backdrop();
            paintAreas (whole, juce::RectangleList<int> (tour.getLocalBounds()));
            auto part = backdrop();
            juce::RectangleList<int> list;
            for (const auto& a : c.areas)
                list.add (a);
            const int before = tour.getPathPaints(), cardsBefore = tour.getCardPaints();
            paintAreas (part, list);
            SCOPED_TRACE ("scale " + juce::String (scale) + ", " + juce::String ((int) c.areas.size()) + " areas");
            EXPECT_EQ (tour.getPathPaints() - before, c.pathPaints);
            // The card is drawn only where one of the areas touches it, not wherever their
            // bounding box spans it.
            EXPECT_EQ (tour.getCardPaints() - cardsBefore, c.cardPaints);
            for (const auto& a : c.areas)
            {
                // An area's own pixels (at a fractional zoom its edge pixels are shared).
                const auto device = a.toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer().reduced (scale == 1.0f ? 0 : 1);
                int largest = 0;
                for (int y = device.getY(); y < device.getBottom(); ++y)
                    for (int x = device.getX(); x < device.getRight(); ++x)
                    {
                        // Two units clear of the ring's line the pixel is known (where the path is
                        // filled, to two levels at the clip's corners); by the line the renderer's
                        // rounding moves a few pixels by a level or two with the clip.
                        const juce::Rectangle<float> pixel ((float) x / scale, (float) y / scale, 1.0f / scale, 1.0f / scale);
                        // The card and its shadow get what a whole paint gives them.
                        const bool onTheCard = cardArea.intersects (pixel);
                        const bool in = ring.reduced (2.0f).contains (pixel), out = ! onTheCard && ! ring.expanded (2.0f).intersects (pixel);
                        const auto expected = in ? plain.getPixelAt (x, y) : out ? dimmed.getPixelAt (x, y) : whole.getPixelAt (x, y);
                        const auto p = part.getPixelAt (x, y);
                        const int d = std::max ({ std::abs (p.getRed() - expected.getRed()), std::abs (p.getGreen() - expected.getGreen()),
                                                  std::abs (p.getBlue() - expected.getBlue()) });
                        largest = std::max (largest, in ? 3 * d : out ? (d > 2 ? 3 : 0) : d);
                    }
                EXPECT_LE (largest, 2) << a.toString();
            }
        }
}

TEST_F (MenuFixture, FirstRunTourStartsOnTheSixthTickOnlyUntilSeen)
{
    setSetting ("tourDone", {});
    open();
    for (int i = 0; i < 5; ++i)
        editor->timerCallback();
    EXPECT_FALSE (editor->getTourOverlay().isVisible());
    editor->timerCallback();
    EXPECT_TRUE (editor->getTourOverlay().isVisible());
    trigger (editor->getTourOverlay().getSkipButton());
    for (int i = 0; i < 20; ++i)
        editor->timerCallback();
    EXPECT_FALSE (editor->getTourOverlay().isVisible()); // at most once per window

    editor.reset();
    open();
    for (int i = 0; i < 10; ++i)
        editor->timerCallback();
    EXPECT_FALSE (editor->getTourOverlay().isVisible());

    // A tour started from the menu before the first-open one was due walks on undisturbed.
    setSetting ("tourDone", {});
    editor.reset();
    open();
    editor->startTour();
    editor->getTourOverlay().setStep (3);
    for (int i = 0; i < 10; ++i)
        editor->timerCallback();
    EXPECT_EQ (editor->getTourOverlay().getCurrentStep(), 3);
    // The menu still starts it; with the advanced panel open the overlay spans 1152 units.
    editor->setAdvancedOpen (true);
    editor->startTour();
    EXPECT_EQ (editor->getTourOverlay().getWidth(), 1152);
    editor->getTourOverlay().setStep (3);
    EXPECT_LE (editor->getTourOverlay().getCardBounds().getX(), 1152 - 372);
    EXPECT_GT (editor->getTourOverlay().getCardBounds().getX(), 892 - 372 - 200);
}
