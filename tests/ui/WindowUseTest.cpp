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
#include "ui/style/DesktopTransparency.h"
#include "ui/style/Painting.h"
#include "ui/style/UiResources.h"
#include "ui/style/SorvanLookAndFeel.h"
#include "ui/style/VeskMenu.h"
#include <gtest/gtest.h>
#include <dlfcn.h>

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
        // The window's pictures decode behind its first paint: pictures compared pixel for pixel
        // must all be painted after they arrived.
        ASSERT_TRUE (uievents::pumpUntil ([] { return ! UiResources::getShared()->isPrefetching(); }, 30000));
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

TEST (StageStatusLine, NeverOverlapsTheHintNorLeavesTheStageAtAnyScale)
{
    const juce::String longName = "field recording of the old stone chapel at the end of the valley, take 14 (final, really).wav";
    struct Case
    {
        juce::String text;
        bool hintShows;  // with a space or an error the hint is wanted
        bool cut;
    };
    const Case cases[] = {
        { "kitchen", true, false },
        { "Analyzing drum room.wav...", true, false },
        { "Couldn't read notes.txt", true, false },
        { "Analyzing " + longName + "...", false, true },
        { "Couldn't read " + longName, false, true },
        { longName.upToLastOccurrenceOf (".", false, false) + " is too short to analyze", false, true },
        { juce::String::repeatedString ("W", 200), false, true },
        { juce::String (juce::CharPointer_UTF8 ("k\xc3\xb6k  \xc2\xb7  Medium  \xc2\xb7  Bright")), true, false },
        { "a medium length name that passes the hint  -  but fits the stage", false, false },
    };
    const float W = 868.0f, H = 312.0f; // the stage in design units; the window scales it whole
    for (const auto& c : cases)
        for (float fontSize : { 12.0f, 12.5f })
            for (float scale : { 0.6f, 0.7f, 0.8f, 1.0f, 1.2f, 1.4f, 2.0f })
            {
                SCOPED_TRACE (c.text + " @ " + juce::String (fontSize) + " x " + juce::String (scale));
                LoadScreen::StatusLine line { c.text, fontSize, juce::Colour (0xffe24a4a) };
                const auto layout = LoadScreen::layoutStatus (line, W, H, true, scale);
                // At the smallest zoom both texts are raised to a legible size: they may meet sooner.
                if (scale >= 0.7f)
                {
                    EXPECT_EQ (layout.showHint, c.hintShows);
                    EXPECT_EQ (layout.text != c.text, c.cut);
                }
                if (layout.text != c.text)
                {
                    EXPECT_TRUE (layout.text.contains ("..."));
                    EXPECT_TRUE (c.text.startsWith (layout.text.upToFirstOccurrenceOf ("...", false, false)));
                    EXPECT_TRUE (c.text.endsWith (layout.text.fromLastOccurrenceOf ("...", false, false)));
                }

                // What each text really inks, drawn alone at the scale.
                auto lineOnly = layout, hintOnly = layout;
                lineOnly.showHint = false;
                hintOnly.text.clear();
                const auto bg = juce::Colours::transparentBlack;
                // Only the stage's bottom band, where both texts live, is painted and read.
                const float band = 48.0f;
                auto inkOf = [&] (const LoadScreen::StatusLayout& l)
                {
                    return uiprobe::inkBounds (uiprobe::paint ((int) W, (int) band, [&] (juce::Graphics& g) {
                        g.addTransform (juce::AffineTransform::translation (0.0f, band - H));
                        LoadScreen::drawStatus (g, line, l);
                    }, scale), bg, 8);
                };
                const auto lineInk = inkOf (lineOnly), hintInk = inkOf (hintOnly);
                const auto toDesign = [=] (juce::Rectangle<int> r) { return (r.toFloat() / scale).translated (0.0f, H - band); };
                const float px = 1.0f / scale; // one device pixel in design units

                ASSERT_FALSE (lineInk.isEmpty());
                EXPECT_TRUE (layout.textBox.expanded (1.5f * px, 0.0f).contains (toDesign (lineInk).withHeight (0.0f).withY (layout.textBox.getY())))
                    << toDesign (lineInk).toString() << " outside " << layout.textBox.toString();
                const juce::Rectangle<float> inside (10.0f, 0.0f, W - 20.0f, H); // within the stage's rounded frame
                EXPECT_TRUE (inside.contains (toDesign (lineInk))) << toDesign (lineInk).toString();
                if (layout.showHint)
                {
                    ASSERT_FALSE (hintInk.isEmpty());
                    EXPECT_TRUE (inside.contains (toDesign (hintInk)));
                    // Apart by more than a pixel: no letter of one touches the other.
                    EXPECT_FALSE (hintInk.expanded (2, 0).intersects (lineInk)) << toDesign (hintInk).toString() << " meets " << toDesign (lineInk).toString();
                }
                else
                {
                    EXPECT_TRUE (hintInk.isEmpty());
                }
            }
}

TEST_F (WindowUseFixture, AfterClearNoCardIsMarkedCurrent)
{
    auto& library = processor->getSpaceLibrary();
    juce::String key;
    for (int i : library.query ({}))
        if (library.entries[(size_t) i].isFactory)
            key = library.entries[(size_t) i].key;
    ASSERT_TRUE (key.isNotEmpty());
    auto& stage = editor->getLoadScreen();
    auto frontLayer = [&]
    {
        putFrontCard (key);
        return uiprobe::paint (868, 312, [&] (juce::Graphics& g) { stage.drawCardLayer (g, true); });
    };

    editor->loadSpaceFromLibrary (key);
    ASSERT_TRUE (processor->copyAnalysis().valid);
    ASSERT_EQ (processor->veskKey, key);
    EXPECT_EQ (stage.getCurrentKey(), key);
    const auto current = frontLayer();

    auto& clear = *editor->findChild ("clearButton");
    uievents::click (clear, clear.getLocalBounds().getCentre().toFloat());
    ASSERT_FALSE (processor->copyAnalysis().valid);
    EXPECT_EQ (stage.getCurrentKey(), juce::String());
    const auto cleared = frontLayer();

    editor->loadSpaceFromLibrary (key);
    processor->veskKey = "User/Another";
    const auto notCurrent = frontLayer();

    EXPECT_FALSE (uiprobe::samePixels (current, notCurrent)); // the outline shows while loaded
    EXPECT_TRUE (uiprobe::samePixels (cleared, notCurrent));  // and is gone after the clear
}

namespace
{
/** A value bubble drawn the way a knob's is, with a text of the test's choosing. */
struct ReferenceBubble : juce::BubbleComponent
{
    juce::String text;
    juce::Font font;
    juce::Colour colour;
    void paintContent (juce::Graphics& g, int w, int h) override
    {
        g.setFont (font);
        g.setColour (colour);
        g.drawFittedText (text, { w, h }, juce::Justification::centred, 1);
    }
    void getContentSize (int& w, int& h) override
    {
        w = font.getStringWidth (text) + 18;
        h = (int) (font.getHeight() * 1.6f);
    }
};

/** Whether the knob's bubble shows exactly this text (drawn pixel for pixel like it). */
bool bubbleShows (juce::Slider& knob, const juce::String& text)
{
    auto* bubble = knob.getCurrentPopupDisplay();
    if (bubble == nullptr || ! bubble->isVisible() || bubble->getParentComponent() == nullptr)
        return false;
    ReferenceBubble reference;
    reference.text = text;
    reference.font = knob.getLookAndFeel().getSliderPopupFont (knob);
    reference.colour = knob.findColour (juce::TooltipWindow::textColourId, true);
    reference.setLookAndFeel (&knob.getLookAndFeel());
    reference.setAllowedPlacement (knob.getLookAndFeel().getSliderPopupPlacement (knob));
    bubble->getParentComponent()->addChildComponent (reference);
    reference.setPosition (&knob);
    const bool same = reference.getBounds() == bubble->getBounds()
                   && uiprobe::samePixels (reference.createComponentSnapshot (reference.getLocalBounds()),
                                           bubble->createComponentSnapshot (bubble->getLocalBounds()));
    reference.getParentComponent()->removeChildComponent (&reference);
    reference.setLookAndFeel (nullptr);
    return same;
}
} // namespace

TEST_F (WindowUseFixture, KnobsWithoutAReadoutShowTheirValueWhileDraggedOrHovered)
{
    struct Case
    {
        const char* knob;
        bool below;
    };
    const Case cases[] = { { "mix", true }, { "output", true }, { "smooth", false }, { "imprint", false }, { "pitch", false },
                           { "glitchAmount", false }, { "noiseLevel", false }, { "noiseFollow", false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.knob);
        auto* knob = dynamic_cast<juce::Slider*> (editor->findChild (c.knob));
        ASSERT_NE (knob, nullptr);
        const auto centre = knob->getLocalBounds().getCentre().toFloat();

        uievents::move (*knob, centre);
        EXPECT_TRUE (bubbleShows (*knob, knob->getTextFromValue (knob->getValue()))) << "on hover";

        uievents::down (*knob, centre);
        uievents::drag (*knob, centre.translated (0.0f, -40.0f));
        const auto text = knob->getTextFromValue (knob->getValue());
        EXPECT_TRUE (bubbleShows (*knob, text)) << "while dragged: " << text;
        EXPECT_FALSE (bubbleShows (*knob, text + "0")); // a wrong text is told apart
        auto* bubble = knob->getCurrentPopupDisplay();
        ASSERT_NE (bubble, nullptr);
        EXPECT_EQ (bubble->getParentComponent(), &editor->getContent());
        EXPECT_EQ (bubble->getBounds().getCentreY() > knob->getBounds().getCentreY(), c.below) << bubble->getBounds().toString();
        uievents::up (*knob, centre.translated (0.0f, -40.0f));
        uievents::move (*editor, { 5.0f, 400.0f });
        uievents::advance (1000);
        uievents::pump (10);
    }
    // The dragged wet knob reads as the parameter's own text.
    EXPECT_EQ (dynamic_cast<juce::Slider*> (editor->findChild ("mix"))->getTextFromValue (0.73), "73%");
}

namespace
{
/** Takes the X server's compositing-manager selection for the default screen while it lives, as
    a compositor does on start (libX11 loaded at run time, as the framework does). */
struct PretendCompositor
{
    void* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    void* display = nullptr;
    unsigned long window = 0, atom = 0;

    template <typename Fn>
    Fn call (const char* name) const { return lib != nullptr ? reinterpret_cast<Fn> (dlsym (lib, name)) : nullptr; }

    PretendCompositor()
    {
        auto open = call<void* (*) (const char*)> ("XOpenDisplay");
        auto screen = call<int (*) (void*)> ("XDefaultScreen");
        auto root = call<unsigned long (*) (void*, int)> ("XRootWindow");
        auto create = call<unsigned long (*) (void*, unsigned long, int, int, unsigned, unsigned, unsigned, unsigned long, unsigned long)> ("XCreateSimpleWindow");
        auto intern = call<unsigned long (*) (void*, const char*, int)> ("XInternAtom");
        auto own = call<int (*) (void*, unsigned long, unsigned long, unsigned long)> ("XSetSelectionOwner");
        auto sync = call<int (*) (void*, int)> ("XSync");
        if (! (open && screen && root && create && intern && own && sync) || (display = open (nullptr)) == nullptr)
            return;
        const int n = screen (display);
        window = create (display, root (display, n), 0, 0, 1, 1, 0, 0, 0);
        atom = intern (display, ("_NET_WM_CM_S" + juce::String (n)).toRawUTF8(), 0);
        own (display, atom, window, 0 /* CurrentTime */);
        sync (display, 0);
    }
    ~PretendCompositor()
    {
        if (display != nullptr)
            call<int (*) (void*)> ("XCloseDisplay") (display); // the selection goes with the connection
        if (lib != nullptr)
            dlclose (lib);
    }
    bool ok() const { return display != nullptr; }
};

/** Every pixel of the component's own painting is opaque. */
bool paintsOpaque (juce::Component& c)
{
    const auto image = uiprobe::paint (c.getWidth(), c.getHeight(), [&] (juce::Graphics& g) { c.paintEntireComponent (g, false); });
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 255)
                return false;
    return true;
}
} // namespace

TEST (PopupTransparency, TheCompositingManagersSelectionTellsWhetherOneRuns)
{
    ASSERT_FALSE (vesk::ui::hasCompositingManager()) << "tests run on an X server without a compositor";
    {
        PretendCompositor compositor;
        ASSERT_TRUE (compositor.ok());
        EXPECT_TRUE (vesk::ui::hasCompositingManager());
    }
    EXPECT_FALSE (vesk::ui::hasCompositingManager());
    // Without a compositor, or where the framework cannot draw them, no transparent windows.
    EXPECT_FALSE (vesk::ui::canShowTransparentWindows());
}

TEST (PopupTransparency, MenusAreOpaqueWhereTransparentWindowsShowBlack)
{
    uievents::Window window;
    SharedLookAndFeelHolder look;
    window.setLookAndFeel (&look.get());
    juce::Component target;
    target.setBounds (50, 50, 120, 30);
    window.addAndMakeVisible (target);
    juce::PopupMenu sub;
    sub.addItem ("deeper", [] {});
    juce::PopupMenu menu;
    menu.addSectionHeader ("things");
    menu.addItem ("one", [] {});
    menu.addSubMenu ("more", sub);

    const auto saved = VeskMenu::transparencyAvailable;
    for (bool transparent : { false, true })
    {
        SCOPED_TRACE (transparent ? "composited desktop" : "no compositor");
        VeskMenu::transparencyAvailable = [transparent] { return transparent; };
        for (float s : { 0.6f, 1.0f, 1.4f })
        {
            SCOPED_TRACE (s);
            VeskMenu m (menu, s, nullptr);
            EXPECT_EQ (m.isOpaqueForm(), ! transparent);
            EXPECT_EQ (m.isOpaque(), ! transparent);
            EXPECT_EQ (paintsOpaque (m), ! transparent);
            const auto panel = m.getPanelArea();
            const float margin = transparent ? 14.0f * s : 0.0f;
            EXPECT_FLOAT_EQ (panel.getX(), margin);
            EXPECT_EQ (m.getWidth(), (int) std::ceil (panel.getWidth() + 2.0f * margin));
            EXPECT_EQ (m.getHeight(), (int) std::ceil (panel.getHeight() + 2.0f * margin));
            // Placed below a target, the panel's left edge still meets the target's.
            m.placeNear ({ 300, 200, 100, 30 }, false);
            EXPECT_EQ (m.getX() + (int) margin, 300);
        }

        // Shown for real, a root menu and its sub-menu take the same form.
        VeskMenu::show (menu, target);
        auto* root = VeskMenu::getOpenRoot();
        ASSERT_NE (root, nullptr);
        root->openSubmenu (2);
        ASSERT_NE (root->getChildMenu(), nullptr);
        EXPECT_EQ (root->isOpaqueForm(), ! transparent);
        EXPECT_EQ (root->getChildMenu()->isOpaqueForm(), ! transparent);
        EXPECT_EQ (paintsOpaque (*root->getChildMenu()), ! transparent);
        root->dismiss();
        uievents::pumpUntil ([] { return VeskMenu::getOpenRoot() == nullptr; });
        uievents::pump (20);
    }
    VeskMenu::transparencyAvailable = saved;
    // By default the menu asks the desktop: this X server has no compositor.
    VeskMenu automatic (menu, 1.0f, nullptr);
    EXPECT_TRUE (automatic.isOpaqueForm());

    // The other desktop pop-up, the tooltip, fills its whole window.
    juce::TooltipWindow tip (nullptr, 0);
    tip.setLookAndFeel (&look.get());
    tip.setBounds (look.get().getTooltipBounds ("a tip of some length", { 100, 100 }, { 0, 0, 1280, 1024 }));
    EXPECT_TRUE (tip.isOpaque());
    EXPECT_TRUE (paintsOpaque (tip));
    tip.setLookAndFeel (nullptr);
    window.setLookAndFeel (nullptr);
}

TEST (Legibility, SmallTextIsRaisedToALegibleSizeOnlyWhereItWouldBeDrawnTooSmall)
{
    struct Case
    {
        float height, pixelScale, expected;
    };
    const Case cases[] = { { 9.0f, 0.6f, 8.0f / 0.6f }, { 9.0f, 0.8f, 10.0f }, { 9.0f, 1.0f, 9.0f },
                           { 9.0f, 2.0f, 9.0f },        { 16.0f, 0.6f, 16.0f },   { 11.0f, 0.7f, 8.0f / 0.7f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (vesk::ui::legibleHeight (c.height, c.pixelScale), c.expected) << c.height << " @ " << c.pixelScale;

    // Drawn at the smallest zoom, a 9-unit caption is as large on the screen as an 8-pixel font
    // (at full size, 9 pixels): its ink is 8/9 as wide and tall as at full size, not 0.6 times.
    auto inkAt = [] (float zoom)
    {
        return uiprobe::inkBounds (uiprobe::paint (200, 40, [] (juce::Graphics& g) {
            vesk::ui::drawCaption (g, "glitch", { 100.0f, 20.0f }, 9.0f, 1.0f, false);
        }, zoom), juce::Colours::transparentBlack, 60);
    };
    const auto small = inkAt (0.6f), full = inkAt (1.0f);
    EXPECT_GE ((float) small.getWidth(), 0.8f * (float) full.getWidth()) << small.toString() << " vs " << full.toString();
    EXPECT_GE (small.getHeight(), 6);
}

TEST (FirstWindow, PrefetchedImagesArriveWithoutTheirLookupsWaiting)
{
    UiResources resources;
    const juce::StringArray names { "ui_stage.jpg", "j6_panel.jpg", "card_red.jpg", "card_plum.jpg" };
    resources.prefetch (names);
    // While one is being decoded its lookup gives nothing at once rather than decoding it again.
    for (const auto& name : names)
    {
        if (resources.isArriving (name))
        {
            EXPECT_FALSE (resources.getImage (name).isValid()) << name;
        }
    }
    ASSERT_TRUE (uievents::pumpUntil ([&] { return ! resources.isPrefetching(); }, 10000));
    for (const auto& name : names)
    {
        EXPECT_FALSE (resources.isArriving (name));
        EXPECT_TRUE (resources.getImage (name).isValid()) << name;
    }
    // An image not asked for ahead is decoded on the spot, as always.
    EXPECT_TRUE (resources.getImage ("j6_knob.png").isValid());
    // A cache dropped while decoding waits for what is under way and leaves nothing behind.
    auto early = std::make_unique<UiResources>();
    early->prefetch (names);
    early.reset();
}

TEST (FirstWindow, TheFirstPaintDrawsAroundArrivingPicturesAndTheTimerPaintsThemIn)
{
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vesk-arrive-" + juce::String (juce::Random::getSystemRandom().nextInt()));
    VeskAudioProcessor processor;
    processor.libraryRoot = dir.getChildFile ("library");
    juce::WaitableEvent release { true };
    UiResources::beforePrefetchDecode = [&release] { release.wait (10000); };
    auto editor = std::make_unique<VeskAudioProcessorEditor> (processor);
    UiResources::beforePrefetchDecode = nullptr;
    editor->setSize (892, 772);
    editor->getLoadScreen().stopTimer();
    editor->getLoadScreen().clockMs = [] { return 1000.0; };
    auto resources = UiResources::getShared();
    ASSERT_TRUE (resources->isArriving ("j6_panel.jpg"));
    ASSERT_TRUE (resources->isArriving ("ui_stage.jpg"));

    auto shot = [&] { return editor->createComponentSnapshot ({ 0, 0, 892, 772 }, true, 1.0f); };
    const auto first = shot(); // painted at once, without the pictures
    release.signal();
    ASSERT_TRUE (uievents::pumpUntil ([&] { return ! resources->isPrefetching(); }, 10000));
    editor->timerCallback();
    editor->getLoadScreen().timerCallback();
    const auto arrived = shot();

    // The same window painted by one that never had to wait.
    VeskAudioProcessorEditor settled (processor);
    settled.setSize (892, 772);
    settled.getLoadScreen().stopTimer();
    settled.getLoadScreen().clockMs = [] { return 1000.0; };
    const auto reference = settled.createComponentSnapshot ({ 0, 0, 892, 772 }, true, 1.0f);
    // A patch of the stage's picture and one of the window's texture.
    for (auto patch : { juce::Rectangle<int> (40, 150, 60, 40), juce::Rectangle<int> (2, 620, 8, 100) })
    {
        SCOPED_TRACE (patch.toString());
        EXPECT_FALSE (uiprobe::samePixels (first.getClippedImage (patch), reference.getClippedImage (patch)));
        EXPECT_TRUE (uiprobe::samePixels (arrived.getClippedImage (patch), reference.getClippedImage (patch)));
    }
    editor.reset();
    dir.deleteRecursively();
}
