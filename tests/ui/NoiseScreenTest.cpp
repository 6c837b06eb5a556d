// The noise view: wrapping steps as host gestures, the catalogue menu, the dot field's fixed
// pattern per texture, the envelope and phase of its timer, and its clicks through the window.
#include "UiEvents.h"
#include "UiProbe.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "engine/NoiseBank.h"
#include "ui/editor/NoiseScreen.h"
#include "ui/editor/PluginEditor.h"
#include "ui/style/VeskMenu.h"
#include <gtest/gtest.h>

namespace
{
/** Counts what a host sees of one parameter: gesture begins and ends and value changes. */
struct HostWatch : juce::AudioProcessorListener
{
    int parameterIndex = -1;
    int begins = 0, ends = 0, changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changes += index == parameterIndex; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begins += index == parameterIndex; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ends += index == parameterIndex; }
};

struct NoiseScreenFixture : ::testing::Test
{
    VeskAudioProcessor processor;
    NoiseScreen screen { processor };
    juce::AudioParameterChoice& type = *dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (vesk::ParamIds::noiseType));
    HostWatch watch;

    NoiseScreenFixture()
    {
        screen.setSize (318, 80);
        watch.parameterIndex = type.getParameterIndex();
        processor.addListener (&watch);
    }
    ~NoiseScreenFixture() override { processor.removeListener (&watch); }

    void select (int index) { type.setValueNotifyingHost (type.convertTo0to1 ((float) index)); }
    void setRaw (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
    /** The audio thread's display values, written here as the audio thread would. */
    void setShown (float follow, float gate)
    {
        auto& player = const_cast<vesk::NoisePlayer&> (processor.getNoisePlayer());
        player.shownFollow.store (follow);
        player.shownGate.store (gate);
    }
    juce::Image paintScreen() { return uiprobe::paint (screen.getWidth(), screen.getHeight(), [this] (juce::Graphics& g) { screen.paint (g); }); }
};

/** One dot as the view draws it: centre, size and alpha before the fade. */
struct Dot { double x, y, size, alpha; };

/** The view's dot field written out plainly, in double precision. */
std::vector<Dot> referenceDots (int w, int h, int u, const vesk::NoiseInfo& row, double level, double envelope, double phase)
{
    const double bw = std::max (w - 1, 0), bh = std::max (h - 1, 0);
    const double pi2 = 2.0 * juce::MathConstants<double>::pi;
    const double A = std::sqrt (level), D = 0.75 * A + 0.25, E = 0.08 + 0.92 * std::clamp (envelope, 0.0, 1.0);
    const double spread = (0.85 * A + 0.15) * E, swing = D * E;
    const double T = row.speed * phase, cy = bh / 2 + 0.5;
    std::uint64_t state = (std::uint64_t) u * 7919 + 5653843;
    auto draw = [&state] {
        state = (state * 0x5DEECE66Dull + 11) % (std::uint64_t (1) << 48);
        return std::min ((double) (state >> 16) / 4294967296.0, 0.9999999);
    };
    std::vector<Dot> dots;
    for (int i = 0; i < row.count; ++i)
    {
        const double k1 = draw(), k2 = draw(), k3 = draw(), k4 = draw(), k5 = draw();
        const double x = std::fmod (k1 + (0.8 * k5 + 0.6) * T * 0.15, 1.0) * bw + 0.5, xn = (x - 0.5) / bw;
        const double n = (k2 + k3 + k4 - 1.5) / 1.5;
        const double y = (std::sin (pi2 * (2.3 * row.waves * xn - 0.7 * T + 0.3)) * 0.06 * bh + std::sin (pi2 * (0.4 * T + row.waves * xn)) * 0.16 * bh) * swing
                         + cy + (0.75 + 0.25 * std::sin (pi2 * (1.7 * xn + 0.05 * phase))) * n * bh * row.thickness * spread;
        Dot dot { x, y, 0.6 * k5 + 1, (1 - std::abs (n)) * 0.55 + 0.1 };
        if (row.sparkle > 0 && k5 > 1 - row.sparkle)
        {
            dot.alpha = 0.5 + 0.5 * (0.5 + 0.5 * std::sin (40 * k5 + 9 * phase));
            dot.size = 1.8;
        }
        dots.push_back (dot);
    }
    return dots;
}

/** The view's drawing written out plainly, in double precision and with one clip for
    every dot: the reference the view's own painting is held to. */
void paintReference (juce::Graphics& g, int w, int h, int u, const vesk::NoiseInfo& row, double level, double envelope, double phase)
{
    const double bw = std::max (w - 1, 0), bh = std::max (h - 1, 0);
    const juce::Rectangle<float> frame (0.5f, 0.5f, (float) bw, (float) bh);
    g.setColour (juce::Colour (0xff050505));
    g.fillRoundedRectangle (frame, 7.0f);
    juce::Path framePath;
    framePath.addRoundedRectangle (frame, 7.0f);
    g.saveState();
    g.reduceClipRegion (framePath);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xbf000000), 0.5f, 0.5f, juce::Colour (0x00000000), 0.5f, 10.5f, false));
    g.fillRect (juce::Rectangle<float> (0.5f, 0.5f, (float) bw, 10.0f));
    g.restoreState();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x1fffffff), 0.5f, 0.5f, juce::Colour (0x0affffff), 0.5f, (float) bh + 0.5f, false));
    g.drawRoundedRectangle (frame, 7.0f, 1.0f);

    juce::Path inner;
    inner.addRoundedRectangle (1.5f, 1.5f, (float) std::max (bw - 2, 0.0), (float) std::max (bh - 2, 0.0), 6.0f);
    g.reduceClipRegion (inner);
    const double A = std::sqrt (level), D = 0.75 * A + 0.25;
    const double fade = (0.55 * envelope + 0.45) * D;
    for (const auto& dot : referenceDots (w, h, u, row, level, envelope, phase))
    {
        g.setColour (juce::Colour (0xfff5f3ef).withAlpha ((float) std::clamp (dot.alpha * fade, 0.0, 1.0)));
        g.fillRect (juce::Rectangle<double> (dot.x - dot.size / 2, dot.y - dot.size / 2, dot.size, dot.size).toFloat());
    }
}

/** One flattened menu entry. */
struct MenuEntry
{
    bool header;
    juce::String text;
    bool enabled, ticked;
    std::function<void()> action;
};

std::vector<MenuEntry> flatten (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> out;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        out.push_back ({ item.isSectionHeader, item.text, item.isEnabled, item.isTicked, item.action });
    }
    return out;
}

using uiprobe::brightness;

/** Inside the frame and below the top shade: the brightest pixel, the summed brightness over the background, the number
    of pixels brighter than the threshold, and the first and last rows holding one (-1 when none). */
struct FieldStats { int brightest = 0, firstRow = -1, lastRow = -1, lit = 0; long total = 0; };
FieldStats fieldStats (const juce::Image& image, int threshold)
{
    FieldStats s;
    for (int y = 12; y < image.getHeight() - 3; ++y)
        for (int x = 4; x < image.getWidth() - 4; ++x)
        {
            const int b = brightness (image.getPixelAt (x, y));
            s.brightest = std::max (s.brightest, b);
            s.total += std::max (0, b - 5); // over the field's 0x050505
            if (b > threshold)
            {
                ++s.lit;
                s.firstRow = s.firstRow < 0 ? y : s.firstRow;
                s.lastRow = y;
            }
        }
    return s;
}
} // namespace

TEST_F (NoiseScreenFixture, StepsWrapAroundAsOneGestureEach)
{
    const int n = type.choices.size();
    ASSERT_EQ (n, (int) vesk::NoiseBank::getCatalogue().size());
    struct Case { int from, delta, expect; };
    const Case cases[] = { { n - 1, 1, 0 }, { 0, -1, n - 1 }, { 5, 1, 6 }, { 3, -2, 1 },
                           { 0, n + 1, 1 }, { 2, -(n + 3), n - 1 }, { 7, 0, 7 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " by " + juce::String (c.delta));
        select (c.from);
        watch.begins = watch.ends = watch.changes = 0;
        screen.stepNoise (c.delta);
        EXPECT_EQ (type.getIndex(), c.expect);
        EXPECT_EQ (watch.begins, 1);
        EXPECT_EQ (watch.ends, 1);
        EXPECT_EQ (watch.changes, 1);
    }
}

TEST (NoiseMenu, SectionsInFirstOrderPlaceholdersSkippedNamesLowerCased)
{
    std::vector<vesk::NoiseInfo> catalogue {
        { "a", "classics", 10 }, { "b", "nature", 10 }, { "unused", "ghost", 10 }, { "c", "classics", 10 },
        { "unused", "classics", 10 }, { "d", "places", 10 }, { "e", "nature", 10 }, { "f", "late", 10 },
    };
    // One choice fewer than rows: the last row has no choice and so no item.
    const juce::StringArray choices { "Alpha", "BETA", "x", "Gamma", "y", "Delta", "eps" };
    int chosen = -1;
    const auto entries = flatten (NoiseScreen::buildNoiseMenu (catalogue, choices, 3, [&] (int j) { chosen = j; }));

    struct Row { bool header; const char* text; int index; };
    const Row expected[] = { { true, "classics", -1 }, { false, "alpha", 0 }, { false, "gamma", 3 },
                             { true, "nature", -1 },   { false, "beta", 1 },  { false, "eps", 6 },
                             { true, "places", -1 },   { false, "delta", 5 }, { true, "late", -1 } };
    ASSERT_EQ (entries.size(), std::size (expected));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE (expected[i].text);
        EXPECT_EQ (entries[i].header, expected[i].header);
        EXPECT_EQ (entries[i].text, expected[i].text);
        if (expected[i].header)
            continue;
        EXPECT_TRUE (entries[i].enabled);
        EXPECT_EQ (entries[i].ticked, expected[i].index == 3);
        ASSERT_TRUE (entries[i].action != nullptr);
        entries[i].action();
        EXPECT_EQ (chosen, expected[i].index);
    }
}

TEST_F (NoiseScreenFixture, MenuOfTheCatalogueTicksTheCurrentAndChoosingSelects)
{
    select (20);
    const auto entries = flatten (screen.buildNoiseMenu());

    // The built-in catalogue's sections and their first and last rows.
    struct Section { const char* name; int first, last; };
    const Section sections[] = { { "classics", 0, 3 }, { "nature", 4, 16 }, { "places", 17, 28 },
                                 { "machines", 29, 42 }, { "tonal", 43, 53 } };
    size_t e = 0;
    std::vector<std::function<void()>> actions ((size_t) type.choices.size());
    for (const auto& s : sections)
    {
        ASSERT_LT (e, entries.size());
        EXPECT_TRUE (entries[e].header);
        EXPECT_EQ (entries[e++].text, s.name);
        for (int j = s.first; j <= s.last; ++j, ++e)
        {
            ASSERT_LT (e, entries.size());
            EXPECT_EQ (entries[e].text, type.choices[j].toLowerCase()) << j;
            EXPECT_EQ (entries[e].ticked, j == 20) << j;
            actions[(size_t) j] = entries[e].action;
        }
    }
    EXPECT_EQ (e, entries.size());

    // The step is worked out when the item is chosen: a selection moved meanwhile still lands on j.
    select (40);
    actions[7]();
    EXPECT_EQ (type.getIndex(), 7);

    // The ticked item is a gesture that leaves the value where it is.
    select (20);
    watch.begins = watch.ends = 0;
    actions[20]();
    EXPECT_EQ (type.getIndex(), 20);
    EXPECT_EQ (watch.begins, 1);
    EXPECT_EQ (watch.ends, 1);
}

TEST (NoiseDots, IndexFallbacksAndTheRandomSourcePerTexture)
{
    struct RowCase { int choice, size, row; };
    for (const auto& c : { RowCase { -1, 54, 0 }, RowCase { -100, 54, 0 }, RowCase { 0, 54, 0 }, RowCase { 53, 54, 53 },
                           RowCase { 54, 54, 53 }, RowCase { 1000, 54, 53 }, RowCase { 3, 1, 0 } })
        EXPECT_EQ (NoiseScreen::catalogueRowFor (c.choice, c.size), c.row) << c.choice << " of " << c.size;

    // The first draws, by direct arithmetic on the 48-bit state, against the view's generator.
    auto draws = [] (std::uint64_t u, int count) {
        std::vector<double> out;
        std::uint64_t state = u * 7919u + 5653843u;
        for (int i = 0; i < count; ++i)
        {
            state = (state * 25214903917ull + 11ull) % (std::uint64_t (1) << 48);
            out.push_back (std::min ((double) (state >> 16) / 4294967296.0, 0.9999999));
        }
        return out;
    };
    struct SeedCase { int u; double first, second, third; };
    for (const auto& c : { SeedCase { 0, 0.47879848070442677, 0.08100041118450463, 0.6435486446134746 },
                           SeedCase { 7, 0.44456057134084404, 0.8180848106276244, 0.28902979800477624 } })
    {
        SCOPED_TRACE (c.u);
        NoiseScreen::DotRandom random (c.u);
        const auto expected = draws ((std::uint64_t) c.u, 200);
        EXPECT_DOUBLE_EQ (expected[0], c.first);
        EXPECT_DOUBLE_EQ (expected[1], c.second);
        EXPECT_DOUBLE_EQ (expected[2], c.third);
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ (random.next(), expected[i]) << "draw " << i;
    }
}

TEST_F (NoiseScreenFixture, SameStatePaintsTheSamePixelsAndTexturesDiffer)
{
    setRaw (vesk::ParamIds::noiseLevel, 1.0f);
    screen.setAnimationState (3.0f, 1.0f);
    select (1);
    const auto first = paintScreen();
    EXPECT_TRUE (uiprobe::samePixels (first, paintScreen()));
    EXPECT_GT (fieldStats (first, 120).brightest, 150);

    select (2);
    EXPECT_FALSE (uiprobe::samePixels (first, paintScreen()));
    // The phase moves the dots.
    select (1);
    screen.setAnimationState (3.5f, 1.0f);
    EXPECT_FALSE (uiprobe::samePixels (first, paintScreen()));
}

TEST_F (NoiseScreenFixture, FrameAndDotsMatchAPlainReferenceDrawing)
{
    const auto& catalogue = vesk::NoiseBank::getCatalogue();
    // Tape hiss at full size reaches all four rounded corners; vinyl has sparkles.
    struct Case { int u, w, h; float level, envelope, phase; };
    for (const auto& c : { Case { 1, 318, 80, 1.0f, 1.0f, 3.0f }, Case { 1, 200, 40, 1.0f, 1.0f, 7.5f },
                           Case { 0, 318, 80, 0.3f, 0.6f, 11.0f }, Case { 30, 318, 80, 0.0f, 0.1f, 0.5f } })
    {
        SCOPED_TRACE (juce::String (c.u) + " " + juce::String (c.w) + "x" + juce::String (c.h));
        select (c.u);
        setRaw (vesk::ParamIds::noiseLevel, c.level);
        screen.setSize (c.w, c.h);
        screen.setAnimationState (c.phase, c.envelope);
        const auto view = paintScreen();
        const auto reference = uiprobe::paint (c.w, c.h, [&] (juce::Graphics& g) {
            paintReference (g, c.w, c.h, c.u, catalogue[(size_t) c.u], c.level, c.envelope, c.phase);
        });
        int worst = 0, over = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
            {
                const int d = uiprobe::distance (view.getPixelAt (x, y), reference.getPixelAt (x, y));
                worst = std::max (worst, d);
                over += d > 2;
            }
        // Float against double positions and another blend order move a few pixels by a few levels.
        EXPECT_LE (worst, 6);
        EXPECT_LE (over, 12);
    }
}

TEST_F (NoiseScreenFixture, InAWindowTheCachedBackdropPaintsWhatADirectPaintWould)
{
    // A parent with fine detail behind the view's edges and rounded corners.
    struct Backing : juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.setGradientFill (juce::ColourGradient (juce::Colours::orange, 0, 0, juce::Colours::teal, 400, 200, false));
            g.fillAll();
            g.setColour (juce::Colours::white);
            for (int i = 0; i < 400; i += 3)
                g.fillRect (juce::Rectangle<float> ((float) i, 0.0f, 1.0f, 200.0f));
        }
    } backing;
    backing.setBounds (0, 0, 400, 200);
    NoiseScreen reference { processor };
    EXPECT_FALSE (screen.isOpaque());
    backing.addAndMakeVisible (screen);
    EXPECT_TRUE (screen.isOpaque()); // so a tick does not repaint the window behind it

    setRaw (vesk::ParamIds::noiseLevel, 1.0f);
    // Tape hiss: dots reach the rounded corners, so the clipped ones are drawn too.
    select (1);
    struct Case { juce::Rectangle<int> bounds; float scale; };
    // Each case changes one thing: the scale, the size, the place, the scale again.
    for (const auto& c : { Case { { 30, 40, 318, 80 }, 1.0f }, Case { { 30, 40, 318, 80 }, 2.0f },
                           Case { { 30, 40, 200, 120 }, 2.0f }, Case { { 150, 60, 200, 120 }, 2.0f },
                           Case { { 150, 60, 200, 120 }, 1.5f } })
    {
        SCOPED_TRACE (c.bounds.toString() + " at " + juce::String (c.scale));
        screen.setBounds (c.bounds);
        reference.setSize (c.bounds.getWidth(), c.bounds.getHeight());
        for (auto* s : { &screen, &reference })
            s->setAnimationState (4.0f, 0.2f); // low envelope: dots crowd the centre and the edges alike

        // The view alone, over a colour that must not show through anywhere.
        const auto cached = uiprobe::paint (c.bounds.getWidth(), c.bounds.getHeight(), [&] (juce::Graphics& g) { screen.paint (g); },
                                            c.scale, juce::Colours::magenta);
        const auto direct = uiprobe::paint (c.bounds.getWidth(), c.bounds.getHeight(), [&] (juce::Graphics& g) {
            g.setOrigin (-c.bounds.getPosition());
            backing.paint (g);
            g.setOrigin (c.bounds.getPosition());
            reference.paint (g);
        }, c.scale);
        ASSERT_EQ (cached.getBounds(), direct.getBounds());
        int worst = 0;
        for (int y = 0; y < direct.getHeight(); ++y)
            for (int x = 0; x < direct.getWidth(); ++x)
                worst = std::max (worst, uiprobe::distance (cached.getPixelAt (x, y), direct.getPixelAt (x, y)));
        EXPECT_LE (worst, 2); // dots may land in another order: rounding of the blend only
    }
    const int renders = screen.getBackdropRenders();
    backing.createComponentSnapshot (screen.getBounds(), true, 1.5f); // through the window's own painting
    EXPECT_EQ (screen.getBackdropRenders(), renders); // same size and scale: drawn from the cache
    backing.removeChildComponent (&screen);
}

TEST_F (NoiseScreenFixture, TickSmoothsTheEnvelopeAndAdvancesThePhase)
{
    struct Case { float followParam, shownFollow, shownGate, level, target, phaseStep; };
    const Case cases[] = {
        { 0.0f, 0.3f, 1.0f, 0.0f, 1.0f, 0.4f / 30.0f },
        { 1.0f, 0.3f, 1.0f, 1.0f, 0.3f, 1.5f / 30.0f },
        { 0.5f, 0.2f, 1.0f, 0.25f, 0.6f, 0.95f / 30.0f },
        { 0.5f, 0.2f, 0.5f, 0.25f, 0.3f, 0.95f / 30.0f },
        { 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.4f / 30.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.followParam) + " " + juce::String (c.shownFollow) + " " + juce::String (c.shownGate));
        setRaw (vesk::ParamIds::noiseFollow, c.followParam);
        setRaw (vesk::ParamIds::noiseLevel, c.level);
        setShown (c.shownFollow, c.shownGate);
        screen.setAnimationState (2.0f, 0.8f);
        screen.timerCallback();
        EXPECT_NEAR (screen.getEnvelope(), 0.8f + (c.target - 0.8f) * 0.18f, 1e-6f);
        EXPECT_NEAR (screen.getPhase(), 2.0f + c.phaseStep, 1e-6f);
    }
}

TEST_F (NoiseScreenFixture, LevelZeroIsDimButVisibleAndAShutGateFlattensTheField)
{
    select (0);
    setRaw (vesk::ParamIds::noiseFollow, 0.0f);
    setRaw (vesk::ParamIds::noiseLevel, 0.0f);
    screen.setAnimationState (1.0f, 1.0f);
    const auto dim = fieldStats (paintScreen(), 14);
    setRaw (vesk::ParamIds::noiseLevel, 1.0f);
    const auto full = fieldStats (paintScreen(), 14);
    // Dim: about a quarter of the light of a full field, yet plenty of dots show.
    EXPECT_GT (dim.lit, 100);
    EXPECT_LT (dim.total, full.total / 2);
    EXPECT_GT (dim.total, full.total / 8);
    EXPECT_GT (full.brightest, 150);

    // The gate shuts: the envelope falls towards 0 and the dots gather about the centre line.
    setShown (0.0f, 0.0f);
    for (int i = 0; i < 40; ++i)
        screen.timerCallback();
    EXPECT_LT (screen.getEnvelope(), 0.01f);
    const auto flat = fieldStats (paintScreen(), 14);
    ASSERT_GE (flat.firstRow, 0);
    const int centre = screen.getHeight() / 2;
    EXPECT_LE (flat.firstRow, centre);
    EXPECT_GE (flat.lastRow, centre - 1);
    EXPECT_LT (flat.lastRow - flat.firstRow, (full.lastRow - full.firstRow) / 3);
}

TEST_F (NoiseScreenFixture, TicksRepaintOnlyWhileShowing)
{
    screen.timerCallback();
    EXPECT_EQ (screen.getTickRepaints(), 0); // on no window

    uievents::Window window;
    window.addAndMakeVisible (screen);
    screen.timerCallback();
    EXPECT_EQ (screen.getTickRepaints(), 1);

    screen.setVisible (false);
    const float phase = screen.getPhase();
    screen.timerCallback();
    EXPECT_EQ (screen.getTickRepaints(), 1);
    EXPECT_GT (screen.getPhase(), phase); // the animation keeps time while hidden
    window.removeChildComponent (&screen);
}

TEST (NoiseScreenInWindow, ClickOpensTheMenuDragDoesNotAndStepButtonsStep)
{
    VeskAudioProcessor processor;
    processor.editorScale = 1.0f;
    auto editor = std::make_unique<VeskAudioProcessorEditor> (processor);
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto* screen = dynamic_cast<NoiseScreen*> (editor->findChild ("noiseScreen"));
    ASSERT_NE (screen, nullptr);
    auto& type = *dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (vesk::ParamIds::noiseType));

    auto dismiss = [] {
        if (auto* menu = VeskMenu::getOpenRoot())
            menu->dismiss();
        uievents::pump (20);
    };
    const juce::Point<float> left (40.0f, 40.0f), right (260.0f, 45.0f);

    uievents::move (*screen, left);
    uievents::down (*screen, left);
    uievents::drag (*screen, right);
    uievents::up (*screen, right);
    uievents::pump (20);
    EXPECT_EQ (VeskMenu::getOpenRoot(), nullptr) << "a drag opened the menu";
    dismiss();

    uievents::advance (1000);
    uievents::click (*screen, left);
    ASSERT_TRUE (uievents::pumpUntil ([] { return VeskMenu::getOpenRoot() != nullptr; }, 10000)) << "a click did not open the menu";
    dismiss();

    struct Case { const char* button; int from, expect; };
    for (const auto& c : { Case { "nextNoiseButton", 53, 0 }, Case { "previousNoiseButton", 0, 53 }, Case { "nextNoiseButton", 4, 5 } })
    {
        SCOPED_TRACE (c.button);
        type.setValueNotifyingHost (type.convertTo0to1 ((float) c.from));
        uievents::advance (1000);
        auto* button = editor->findChild (c.button);
        ASSERT_NE (button, nullptr);
        uievents::click (*button, button->getLocalBounds().toFloat().getCentre());
        uievents::pump (20);
        EXPECT_EQ (type.getIndex(), c.expect);
    }
    editor.reset();
}

TEST_F (NoiseScreenFixture, MotionBoundHoldsEveryDotAndIsNotLoose)
{
    // A tick that skips its repaint relies on this bound: no dot may move further, or a sparkle
    // change more, than it says; and it must not be so loose that visible motion is skipped long.
    const auto& catalogue = vesk::NoiseBank::getCatalogue();
    struct Case { int u; double level, envelope, phase, step; };
    const Case cases[] = { { 0, 0.0, 1.0, 2.0, 0.4 / 30 }, { 0, 1.0, 0.6, 7.5, 1.5 / 30 }, { 1, 0.3, 1.0, 0.1, 0.05 },
                           { 8, 1.0, 1.0, 40.0, 0.1 },     { 20, 0.5, 0.2, 3.0, 0.02 },     { 3, 0.0, 0.0, 11.0, 0.3 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.u);
        const auto& row = catalogue[(size_t) c.u];
        const auto before = referenceDots (318, 80, c.u, row, c.level, c.envelope, c.phase);
        const auto after = referenceDots (318, 80, c.u, row, c.level, c.envelope, c.phase + c.step);
        double moved = 0.0, sparkle = 0.0;
        for (size_t i = 0; i < before.size(); ++i)
        {
            if (std::abs (after[i].x - before[i].x) > 100.0)
                continue; // wrapped round the view's edge
            moved = std::max (moved, std::abs (after[i].x - before[i].x) + std::abs (after[i].y - before[i].y));
            sparkle = std::max (sparkle, std::abs (after[i].alpha - before[i].alpha));
        }
        const double fade = (0.55 * c.envelope + 0.45) * (0.75 * std::sqrt (c.level) + 0.25);
        const auto m = NoiseScreen::dotMotion (row, (float) c.step, 318.0f, 80.0f, (float) c.level, (float) c.envelope);
        EXPECT_GE (m.pixels, moved * 0.999);
        EXPECT_LE (m.pixels, moved * 6.0 + 0.05);
        EXPECT_GE (m.sparkleAlpha, sparkle * fade * 0.999);
    }
}

TEST_F (NoiseScreenFixture, TicksRepaintOnlyOnceTheFieldVisiblyMoved)
{
    uievents::Window window;
    window.addAndMakeVisible (screen);
    const auto repaintsOver = [this] (int ticks) { return uievents::tickRepaints (screen, ticks); };
    setShown (1.0f, 1.0f);

    // The slow classic at noise level 0 creeps by a fraction of a pixel a tick.
    select (0);
    setRaw (vesk::ParamIds::noiseLevel, 0.0f);
    repaintsOver (40); // the envelope settles
    const int slow = repaintsOver (30);
    EXPECT_GT (slow, 0);
    EXPECT_LT (slow, 15);

    // Turned up, the same texture moves every tick.
    setRaw (vesk::ParamIds::noiseLevel, 1.0f);
    repaintsOver (1);
    EXPECT_EQ (repaintsOver (10), 10);

    // Another texture is drawn at once.
    setRaw (vesk::ParamIds::noiseLevel, 0.0f);
    repaintsOver (40);
    select (1);
    EXPECT_EQ (repaintsOver (1), 1);
    window.removeChildComponent (&screen);
}

TEST_F (NoiseScreenFixture, ASlowFieldDrawsOnlyOnTheStagesTicksAFastOneOnEvery)
{
    uievents::Window window;
    window.addAndMakeVisible (screen);
    setRaw (vesk::ParamIds::noiseFollow, 0.0f);
    setShown (1.0f, 1.0f);
    int slowCases = 0, fastCases = 0;
    for (int index : { 0, 3, 7 })
        for (float level : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (juce::String (index) + " at " + juce::String (level));
            select (index);
            setRaw (vesk::ParamIds::noiseLevel, level);
            screen.setAnimationState (screen.getPhase(), 1.0f);
            // Settle on the new texture and level (drawn at once), then watch eight ticks.
            for (int i = 0; i < 4; ++i)
                screen.timerCallback();
            const bool slow = screen.isSlow();
            (slow ? slowCases : fastCases)++;
            int evenRepaints = 0, repaints = 0;
            for (int i = 0; i < 8; ++i)
            {
                const int before = screen.getTickRepaints();
                screen.timerCallback();
                const bool drew = screen.getTickRepaints() != before;
                repaints += drew ? 1 : 0;
                evenRepaints += drew && screen.getTicks() % 2 == 0 ? 1 : 0;
            }
            if (slow)
                EXPECT_EQ (evenRepaints, 0);
            else
                EXPECT_GT (evenRepaints, 0);
            EXPECT_GT (repaints, 0); // the field still moves
        }
    // Both kinds occur among these textures and levels.
    EXPECT_GT (slowCases, 0);
    EXPECT_GT (fastCases, 0);
    window.removeChildComponent (&screen);
}
