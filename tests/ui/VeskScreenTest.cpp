// The space view: its number rows and timbre words, the box view's geometry and animation, the
// refresh of its copy of the learned space, clicks, and painting of damaged learned spaces.
#include "UiEvents.h"
#include "UiProbe.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "learning/SpaceAnalysis.h"
#include "ui/editor/PluginEditor.h"
#include "ui/editor/VeskScreen.h"
#include "ui/style/UiResources.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>

using vesk::VeskAnalysis;

namespace
{
// NaN and infinity stand in for damaged input. The helpers under test must turn them into ordinary
// finite results, and the paint tests put them straight into a space's lists.
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float infF = std::numeric_limits<float>::infinity();

/** A valid space: the analysis' band layout with these decays, the tone grid with curveDb (f). */
VeskAnalysis makeSpace (const std::vector<float>& t60s, const std::function<float (float)>& curveDb = {},
                        std::vector<VeskAnalysis::Peak> peaks = {})
{
    VeskAnalysis a;
    a.valid = true;
    a.sourceName = "room";
    a.durationS = 2.0;
    // The loop below reads edges[b + 1], so makeBandEdges (n) has to return at least n + 1 edges.
    const auto edges = vesk::makeBandEdges ((int) t60s.size());
    for (size_t b = 0; b < t60s.size(); ++b)
    {
        a.bandEdgesHz.push_back ((float) edges[b]);
        // A band's centre is the geometric mean of its two edges, which is its middle on a
        // logarithmic frequency axis: edges of 100 and 400 Hz give 200 Hz, not 250.
        a.bandCentersHz.push_back ((float) std::sqrt (edges[b] * edges[b + 1]));
        a.bandT60s.push_back (t60s[b]);
        a.bandConfident.push_back (1);
    }
    // The closing edge goes in after the loop, so a space holds one more edge than it has centres,
    // decays or flags.
    a.bandEdgesHz.push_back ((float) edges.back());
    for (double f : vesk::makeToneGrid())
    {
        a.toneFreqsHz.push_back ((float) f);
        // An empty std::function throws when called. It is tested first, and without a curve the
        // tone is flat at 0 dB.
        a.toneCurveDb.push_back (curveDb ? curveDb ((float) f) : 0.0f);
    }
    a.peaks = std::move (peaks);
    a.balance = 0.5f;
    a.medianT60 = 1.0f;
    return a;
}

// Decays rising by 0.1 s a band: 16 bands run from 1.0 to 2.5 s. They are long enough for each bar
// to reach the row that countRedRuns probes.
std::vector<float> rampDecays (int bands)
{
    std::vector<float> t;
    for (int b = 0; b < bands; ++b)
        t.push_back (1.0f + 0.1f * (float) b);
    return t;
}

// The processor is declared before the view built from it. Members are destroyed in reverse order,
// so the processor outlives the view.
struct ScreenFixture : ::testing::Test
{
    VeskAudioProcessor processor;
    VeskScreen screen { processor };

    // This size belongs with paintView's default image and with barProbeRow. Changing one without
    // the others moves the bars away from the row being read.
    ScreenFixture() { screen.setSize (260, 162); }

    void setParam (const char* id, float plain)
    {
        // setValueNotifyingHost takes a value from 0 to 1, so the plain value goes through the
        // parameter's own range first. The pointer is used unchecked: id must name an existing
        // parameter.
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    /** Installs a space and lets the view pick it up. */
    void learn (VeskAnalysis a)
    {
        // The view takes its copy on a tick, so setting the space alone would change nothing on
        // screen. That tick also moves the animation one step and may ask for a repaint, which
        // tests that count either must allow for.
        processor.setAnalysis (std::move (a));
        screen.timerCallback();
    }

    // Calls paint() directly on an image, without the message loop. The arguments size the image
    // and not the view, so a test using another size calls setSize with it too.
    juce::Image paintView (int w = 260, int h = 162)
    {
        return uiprobe::paint (w, h, [this] (juce::Graphics& g) { screen.paint (g); });
    }
};

// Red must be more than twice green, which keeps out grey and white ink: (200, 200, 200) fails,
// while the dark footprint red (122, 23, 23) passes because 122 > 46. Blue is not looked at.
bool isRedInk (juce::Colour c) { return c.getAlpha() > 40 && c.getRed() > 60 && c.getRed() > 2 * c.getGreen(); }

/** Red runs along one row of an image: {all runs, runs whose brightest red is above 130}. */
std::pair<int, int> countRedRuns (const juce::Image& image, int y)
{
    int runs = 0, bright = 0, best = 0;
    bool inRun = false;
    // The loop goes one column past the right edge. That extra column counts as not red, so a run
    // touching the edge is still closed and counted.
    for (int x = 0; x <= image.getWidth(); ++x)
    {
        const auto c = x < image.getWidth() ? image.getPixelAt (x, y) : juce::Colour();
        if (x < image.getWidth() && isRedInk (c))
        {
            inRun = true;
            best = std::max (best, (int) c.getRed());
        }
        else if (inRun)
        {
            ++runs;
            // A run is judged by its brightest pixel, so the soft edges of a bar do not make it
            // count as dimmed.
            bright += best > 130 ? 1 : 0;
            inRun = false;
            best = 0;
        }
    }
    return { runs, bright };
}

/** The row of the numbers view two pixels above the bars' floor (view 260 x 162). */
constexpr int barProbeRow = 162 - 6 - 7 - 2;
} // namespace

//==============================================================================
TEST (VeskScreenWords, ToneLevelIsThePointAtOrBelowTheFrequency)
{
    VeskAnalysis a;
    a.toneFreqsHz = { 100.0f, 200.0f, 400.0f };
    a.toneCurveDb = { 1.0f, 2.0f, 3.0f };
    // Levels are stepped, not interpolated: 150 Hz lies between the points at 100 and 200 Hz and
    // reads the lower one, 1.0. Below the first point the first level holds, and above the last
    // point the last one does.
    const std::pair<float, float> table[] = { { 50.0f, 1.0f },  { 150.0f, 1.0f }, { 200.0f, 1.0f },
                                              { 201.0f, 2.0f }, { 400.0f, 2.0f }, { 401.0f, 3.0f } };
    for (const auto& [f, expected] : table)
        EXPECT_EQ (VeskScreen::toneLevelAt (a, f), expected) << f;

    // Lists of different lengths, or empty ones, give 0 dB whichever of the two is longer, so no
    // level is read past the end of its list.
    const std::pair<std::vector<float>, std::vector<float>> odd[] = {
        { { 100.0f, 200.0f }, { 5.0f } }, { { 100.0f }, { 5.0f, 6.0f } }, { {}, {} } };
    for (const auto& [freqs, levels] : odd)
    {
        a.toneFreqsHz = freqs;
        a.toneCurveDb = levels;
        EXPECT_EQ (VeskScreen::toneLevelAt (a, 150.0f), 0.0f) << freqs.size() << " " << levels.size();
    }
    a.toneFreqsHz = { 100.0f };
    a.toneCurveDb = { 7.0f };
    EXPECT_EQ (VeskScreen::toneLevelAt (a, 5000.0f), 7.0f);
}

TEST (VeskScreenWords, TimbreWordsFollowTheToneCurveAndPeaks)
{
    struct Case
    {
        const char* name;
        std::function<float (float)> curve;
        std::vector<VeskAnalysis::Peak> peaks;
        // Takes one level off the finished curve, so the two tone lists no longer match in length.
        bool dropOneLevel;
        const char* expected;
    };
    // Neighbouring cases bracket the limits: a shelf of 8 dB above 3 kHz reads bright and one of 6
    // dB still even; a ring of 16 dB is named and one of 15 dB is not. The first word gives the
    // overall tilt, and warm, boxy or ringing may follow it.
    const Case table[] = {
        { "flat", [] (float) { return 0.0f; }, {}, false, "even" },
        { "high shelf", [] (float f) { return f > 3000.0f ? 8.0f : 0.0f; }, {}, false, "bright" },
        { "high shelf just even", [] (float f) { return f > 3000.0f ? 6.0f : 0.0f; }, {}, false, "even" },
        { "cut above 1 kHz", [] (float f) { return f > 1000.0f ? -13.0f : 0.0f; }, {}, false, "dark, boxy" },
        { "cut above 300 Hz", [] (float f) { return f > 300.0f ? -5.0f : 0.0f; }, {}, false, "even, warm" },
        { "bump at 400 Hz", [] (float f) { return f > 300.0f && f < 600.0f ? 5.0f : 0.0f; }, {}, false, "even, boxy" },
        { "loud ring", [] (float) { return 0.0f; }, { { 200.0f, 16.0f, 4.0f } }, false, "even, ringing" },
        { "ring at 15 dB", [] (float) { return 0.0f; }, { { 200.0f, 15.0f, 4.0f } }, false, "even" },
        { "only the lowest ring counts", [] (float) { return 0.0f; },
          { { 200.0f, 5.0f, 4.0f }, { 900.0f, 20.0f, 4.0f } }, false, "even" },
        { "bright, mismatched lists", [] (float f) { return f > 3000.0f ? 8.0f : 0.0f; }, {}, true, "even" },
    };
    for (const auto& c : table)
    {
        auto a = makeSpace (rampDecays (16), c.curve, c.peaks);
        // The curve here is the one that reads "bright" in the second case, so the expected "even"
        // shows that mismatched lists are treated as having no tilt.
        if (c.dropOneLevel)
            a.toneCurveDb.pop_back();
        EXPECT_EQ (VeskScreen::timbreWords (a).joinIntoString (", "), juce::String (c.expected)) << c.name;
    }
}

TEST (VeskScreenWords, NumberRowsDescribeTheSpace)
{
    using Peaks = std::vector<VeskAnalysis::Peak>;
    struct Case
    {
        const char* name;
        double duration;
        bool steady;
        float balance, median, late;
        int measured; // bands whose flag says measured, from the lowest
        Peaks peaks;
        // Five texts for six rows: the tone curve is flat in these cases, so the timbre row is
        // checked separately against "even".
        std::array<const char*, 5> expected; // length, balance, decay, late, rings
    };
    // Rings appear in list order and stop at three: the fourth, at 9 dB, is left out although it
    // is louder than the third at 5 dB. Frequencies switch to k at 1000 Hz, so 999.4 reads "999"
    // and 1000 reads "1.0k". Balances of exactly 0.4 and 0.6 both count as in between.
    const Case table[] = {
        { "a hit, spatial, three rings of four", 2.5, false, 0.72f, 1.25f, 0.42f, 16,
          { { 440.0f, 12.4f, 3.0f }, { 1240.0f, 8.6f, 3.0f }, { 3000.0f, 5.0f, 3.0f }, { 5000.0f, 9.0f, 3.0f } },
          { "2.50 s (a hit)", "0.72 spatial", "1.25 s, 16/16 bands", "42% after 50 ms", "440 +12  1.2k +9  3.0k +5" } },
        { "steady, tonal, no rings", 12.0, true, 0.3f, 0.8f, 0.0f, 0, {},
          { "12.00 s (steady)", "0.30 tonal", "none (estimated)", "0% after 50 ms", "none" } },
        { "balance at 0.6 is in between", 1.0, false, 0.6f, 0.5f, 0.126f, 11, { { 999.4f, 4.0f, 2.0f } },
          { "1.00 s (a hit)", "0.60 in between", "0.50 s, 11/16 bands", "13% after 50 ms", "999 +4" } },
        { "balance at 0.4 is in between, 1 kHz reads k", 0.75, false, 0.4f, 2.0f, 1.0f, 4,
          { { 1000.0f, 6.0f, 2.0f }, { 16000.0f, 7.0f, 2.0f } },
          { "0.75 s (a hit)", "0.40 in between", "2.00 s, 4/16 bands", "100% after 50 ms", "1.0k +6  16.0k +7" } },
    };
    for (const auto& c : table)
    {
        auto a = makeSpace (rampDecays (16), {}, c.peaks);
        a.durationS = c.duration;
        a.steady = c.steady;
        a.balance = c.balance;
        // The decay row reads this stored median and does not work it out from the bands: one case
        // expects 0.50 s although its bands run from 1.0 to 2.5 s.
        a.medianT60 = c.median;
        a.lateEnergyFraction = c.late;
        for (size_t b = 0; b < a.bandConfident.size(); ++b)
            a.bandConfident[b] = (int) b < c.measured ? 1 : 0;
        const auto rows = VeskScreen::numberRows (a);
        // An ASSERT, because the loops below index the rows and a short list would be read past
        // its end.
        ASSERT_EQ (rows.size(), 6u) << c.name;
        const char* labels[] = { "timbre", "length", "balance", "decay", "late", "rings" };
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ (rows[i].first, juce::String (labels[i])) << c.name;
        EXPECT_EQ (rows[0].second, juce::String ("even")) << c.name;
        // Row 0 is the timbre, so expected text i belongs to row i + 1.
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ (rows[i + 1].second, juce::String (c.expected[i])) << c.name << " row " << labels[i + 1];
    }

    // The lists stay full and only the flag is cleared: validity alone decides that there are no
    // rows.
    auto invalid = makeSpace (rampDecays (16));
    invalid.valid = false;
    EXPECT_TRUE (VeskScreen::numberRows (invalid).empty());
}

//==============================================================================
TEST (VeskScreenGeometry, BandDecaysFollowTheParameters)
{
    struct Case { float t60, centre, intensity, size, damping, expected; };
    // The values fit t60 x min (intensity, 2) x size, times (centre / 1000)^(-0.6 x damping) above
    // 1 kHz, held to 0.05..12 s. At 4000 Hz with damping 1 that is 4^-0.6 = 0.435 s. A NaN decay
    // ends at the lower limit and a NaN centre gets no tilt; an infinite centre tilts the decay to
    // nothing, so it too ends at 0.05.
    const Case table[] = {
        { 1.0f, 500.0f, 1.0f, 1.0f, 0.0f, 1.0f },
        { 1.0f, 500.0f, 3.0f, 1.0f, 0.0f, 2.0f },          // intensity counts up to 2
        { 1.0f, 500.0f, 1.0f, 0.5f, 0.0f, 0.5f },
        { 1.0f, 500.0f, 1.0f, 1.0f, 1.0f, 1.0f },          // damping tilts only above 1 kHz
        { 1.0f, 4000.0f, 1.0f, 1.0f, 1.0f, 0.43528f },     // 4^-0.6
        { 1.0f, 4000.0f, 1.0f, 1.0f, -1.0f, 2.29740f },    // 4^0.6
        { 1.0f, 4000.0f, 1.0f, 1.0f, 5.0f, 0.43528f },     // damping held to -1..1
        { 20.0f, 500.0f, 1.0f, 1.0f, 0.0f, 12.0f },
        { 0.01f, 500.0f, 1.0f, 1.0f, 0.0f, 0.05f },
        { -1.0f, 500.0f, 1.0f, 1.0f, 0.0f, 0.05f },
        { nanF, 500.0f, 1.0f, 1.0f, 0.0f, 0.05f },
        { infF, 500.0f, 1.0f, 1.0f, 0.0f, 12.0f },
        { 1.0f, nanF, 1.0f, 1.0f, 1.0f, 1.0f },
        { 1.0f, infF, 1.0f, 1.0f, 1.0f, 0.05f },
    };
    for (const auto& c : table)
        EXPECT_NEAR (VeskScreen::bandDecay (c.t60, c.centre, c.intensity, c.size, c.damping), c.expected, 1.0e-4)
            << c.t60 << " s at " << c.centre << " Hz, intensity " << c.intensity << ", size " << c.size
            << ", damping " << c.damping;
}

TEST (VeskScreenGeometry, TintPulseTimeAndAlphaBytes)
{
    // Damped spaces darken the footprint's red towards 0xff5e1010, bright ones pale it towards 0xffff8a7a.
    struct Tint { float damp; int r, g, b; };
    // At 0.5 the red is the plain (186, 39, 39), and NaN counts as that middle. At 1.0 it has gone
    // 0.7 of the way to the dark end: 186 - 0.7 x 92 = 121.6. At 0.0 it has gone 0.6 of the way to
    // the pale end: 186 + 0.6 x 69 = 227.4.
    const Tint tints[] = { { 0.5f, 186, 39, 39 },  { 1.0f, 122, 23, 23 }, { 0.75f, 154, 31, 31 },
                           { 0.0f, 227, 98, 89 },  { 0.25f, 207, 69, 64 }, { nanF, 186, 39, 39 } };
    for (const auto& t : tints)
    {
        const auto c = VeskScreen::footprintTint (t.damp);
        EXPECT_NEAR (c.getRed(), t.r, 2) << t.damp;
        EXPECT_NEAR (c.getGreen(), t.g, 2) << t.damp;
        EXPECT_NEAR (c.getBlue(), t.b, 2) << t.damp;
        EXPECT_EQ (c.getAlpha(), 255) << t.damp;
    }

    // The pulse lasts 0.6 times the tail, held to 0.4..3 s: a tail of 2.5 gives 1.5 s, 0.3 would
    // give 0.18 and is raised to 0.4, and 5.01 would give 3.006 and is cut to 3. NaN takes the
    // shortest time.
    const std::pair<float, float> pulses[] = { { 0.3f, 0.4f }, { 1.0f, 0.6f }, { 2.5f, 1.5f },
                                               { 5.01f, 3.0f }, { 6.0f, 3.0f }, { nanF, 0.4f } };
    for (const auto& [tail, seconds] : pulses)
        EXPECT_FLOAT_EQ (VeskScreen::pulseSeconds (tail), seconds) << tail;

    // Fractions are held to 0..1 and then rounded, not cut off: 0.1 x 255 = 25.5 becomes 26, and
    // 0.5 gives 128. NaN becomes 0, so a damaged value draws nothing.
    const std::pair<float, int> alphas[] = { { -0.1f, 0 }, { 0.0f, 0 }, { nanF, 0 },     { 0.1f, 26 },
                                             { 0.5f, 128 }, { 1.0f, 255 }, { 1.5f, 255 }, { infF, 255 } };
    for (const auto& [fraction, byte] : alphas)
        EXPECT_EQ ((int) VeskScreen::alphaByte (fraction), byte) << fraction;
}

TEST (VeskScreenGeometry, TheLargestBoxFitsEveryViewAtEveryAngle)
{
    // The usual view, a very wide one, a tall one and a tiny one, so that width limits the box in
    // some and height in others.
    const std::pair<float, float> sizes[] = { { 260.0f, 162.0f }, { 868.0f, 162.0f }, { 120.0f, 400.0f }, { 60.0f, 50.0f } };
    for (const auto& [w, h] : sizes)
    {
        float left = 1.0e9f, right = -1.0e9f, top = 1.0e9f, bottom = -1.0e9f;
        // 6.3 is just over a full turn of 6.283, so the extremes gathered below cover the whole
        // rotation.
        for (float yaw = 0.0f; yaw < 6.3f; yaw += 0.05f)
        {
            const auto cam = VeskScreen::Projection::forView (w, h, yaw);
            ASSERT_GT (cam.focal, 0.0f);
            // The turn is about the box's own middle: the origin has to land on the view's centre
            // at each yaw, or the box would wander as it rotates.
            const auto centre = cam.toScreen (0.0f, 0.0f, 0.0f);
            EXPECT_FLOAT_EQ (centre.x, cam.cx);
            EXPECT_FLOAT_EQ (centre.y, cam.cy);
            for (float x : { -1.0f, 1.0f })
                for (float y : { -0.63f, 0.63f })
                    for (float z : { -1.1f, 1.1f })
                    {
                        // Perspective may push the nearest corner a pixel or two past the edge.
                        const auto s = cam.toScreen (x, y, z);
                        left = std::min (left, s.x);
                        right = std::max (right, s.x);
                        top = std::min (top, s.y);
                        bottom = std::max (bottom, s.y);
                        // The allowance grows with the longer side: 0.012 x 260 gives about 3.1
                        // pixels for the usual view.
                        const float slack = 0.012f * std::max (w, h);
                        EXPECT_TRUE (s.x >= -slack && s.x <= w + slack && s.y >= -slack && s.y <= h + slack)
                            << w << "x" << h << " yaw " << yaw << " corner " << x << "," << y << "," << z << " at "
                            << s.x << "," << s.y;
                    }
            // Nearer points lie lower on the floor: the front of the footprint is below its back.
            const float front = cam.toScreen (0.0f, -0.5f, 1.0f).y, back = cam.toScreen (0.0f, -0.5f, -1.0f).y;
            // Checked only while the front really faces the viewer. Near a quarter turn both
            // points are about level, and past it they change places. Screen y grows downwards, so
            // "below" means the larger y.
            if (std::cos (yaw) > 0.2f)
            {
                EXPECT_GT (front, back) << yaw;
            }
        }
        // ... and it is no smaller than it must be: it nearly spans the tighter side's room.
        const float roomX = w - 20.0f, roomY = h - 32.0f;
        // One side is enough, since the box keeps its proportions and only the tighter direction
        // can be filled. For 260 x 162 the room is 240 x 130, so the corners must spread over more
        // than 204 pixels across or 110.5 down.
        EXPECT_GT (std::max ((right - left) / roomX, (bottom - top) / roomY), 0.85f) << w << "x" << h;
    }
    // A view without any room gives a focal length of exactly 0, although the margins are larger
    // than the view.
    const auto none = VeskScreen::Projection::forView (0.0f, 0.0f, 0.62f);
    EXPECT_EQ (none.focal, 0.0f);
}

//==============================================================================
TEST_F (ScreenFixture, TicksTurnShimmerAndRestartThePulseOnTransients)
{
    struct Case
    {
        const char* name;
        bool frozen;
        float tail;
        std::vector<float> levels; // input level at each tick
        int restartTick;           // tick (1-based) that restarts the pulse; 0: none
    };
    // The cases at 0.04 bracket the steepness limit: a rise to 0.063 is too small and one to
    // 0.0641 is enough. A jump from silence to 0.05 fails by its level alone. With two equal jumps
    // two ticks apart, the second must not restart a pulse that has barely begun.
    const Case table[] = {
        { "transient", false, 2.5f, { 0.0f, 0.2f }, 2 },
        { "frozen ignores transients", true, 2.5f, { 0.0f, 0.2f }, 0 },
        { "too quiet", false, 2.5f, { 0.0f, 0.05f }, 0 },
        { "loud from the start", false, 2.5f, { 0.15f, 0.2f }, 1 },
        { "not steep enough", false, 2.5f, { 0.04f, 0.063f }, 0 },
        { "just steep enough", false, 2.5f, { 0.04f, 0.0641f }, 2 },
        { "no restart while the pulse is near", false, 2.5f, { 0.0f, 0.2f, 0.0f, 0.2f }, 2 },
        { "shortest tail", false, 0.3f, { 0.0f, 0.2f, 0.0f, 0.0f }, 2 },
        { "long tail", false, 5.5f, { 0.0f, 0.2f, 0.0f, 0.0f }, 2 },
    };
    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        // A fresh view per case gives known starting values: yaw 0.62, shimmer phase 0 and a pulse
        // parked at 2. The processor is shared, so the parameters are set anew each time.
        VeskScreen view (processor);
        setParam (vesk::ParamIds::freeze, c.frozen ? 1.0f : 0.0f);
        setParam (vesk::ParamIds::tail, c.tail);
        // The pulse travels 1.0 in its pulse time at 30 ticks a second. A tail of 2.5 gives 1.5 s,
        // so a step of 1 / 45 = 0.0222.
        const float step = 1.0f / (30.0f * std::clamp (0.6f * c.tail, 0.4f, 3.0f));
        int tick = 0;
        for (float level : c.levels)
        {
            processor.inputMeter.store (level);
            view.timerCallback();
            ++tick;
        }
        const int ticks = (int) c.levels.size();
        // The restarting tick already moves the pulse one step, hence the + 1: a restart on tick 2
        // of 4 leaves it at 3 steps. A second restart on tick 4 would leave only 1 step, which is
        // how the comparison catches it. Without a restart the pulse just goes on from 2.
        const float expectedPulse = c.restartTick > 0 ? (float) (ticks - c.restartTick + 1) * step : 2.0f + (float) ticks * step;
        EXPECT_NEAR (view.getPulse(), expectedPulse, 1.0e-5f);
        // Freezing stops the turn altogether, while the shimmer below only slows from 0.05 to
        // 0.012 a tick.
        EXPECT_NEAR (view.getYaw(), c.frozen ? 0.62f : 0.62f + 0.0035f * (float) ticks, 1.0e-5f);
        EXPECT_NEAR (view.getShimmerPhase(), (c.frozen ? 0.012f : 0.05f) * (float) ticks, 1.0e-5f);
    }

    // The level's peak hold falls by 0.92 per tick.
    VeskScreen view (processor);
    // The last level, 0.3, stays under the decayed hold of 0.5 x 0.92^3 = 0.389, so it must not
    // replace it.
    for (float level : { 0.5f, 0.0f, 0.0f, 0.3f })
    {
        processor.inputMeter.store (level);
        view.timerCallback();
    }
    EXPECT_NEAR (view.getLevelHold(), 0.5f * 0.92f * 0.92f * 0.92f, 1.0e-6f);
}

TEST_F (ScreenFixture, TheSpaceIsCopiedOnlyWhenTheStatusCounterMoves)
{
    learn (makeSpace (rampDecays (16)));
    ASSERT_EQ (screen.getAnalysis().bandT60s.size(), 16u);

    // A new space whose status counter did not move stays unseen.
    processor.setAnalysis (makeSpace (rampDecays (8)));
    // Takes back the step that setAnalysis made, so the view finds the counter where it last saw
    // it.
    processor.statusCounter.fetch_sub (1);
    screen.timerCallback();
    screen.timerCallback();
    EXPECT_EQ (screen.getAnalysis().bandT60s.size(), 16u);

    processor.statusCounter.fetch_add (1);
    screen.timerCallback();
    EXPECT_EQ (screen.getAnalysis().bandT60s.size(), 8u);

    // Clearing has to move the counter as well, or the view would go on showing the old space.
    processor.clearAnalysis();
    screen.timerCallback();
    EXPECT_FALSE (screen.getAnalysis().valid);
}

TEST_F (ScreenFixture, RepaintsOnlyWhileShowingAndOnlyWhatCanBeSeen)
{
    for (int i = 0; i < 5; ++i)
        screen.timerCallback();
    EXPECT_EQ (screen.getTickRepaints(), 0); // on no window

    // The window is a local and goes before the fixture's view does, so the view is taken out of
    // it again at the end of the test.
    uievents::Window window;
    window.addAndMakeVisible (screen);
    screen.setTopLeftPosition (10, 10);
    const auto repaintsOver = [this] (int ticks) { return uievents::tickRepaints (screen, ticks); };

    // No space: the slow turn moves the corners about a quarter pixel a tick, so about every
    // second tick is drawn.
    processor.clearAnalysis();
    // The first tick after a change may draw that change. It is spent here so that the count that
    // follows covers only the steady state.
    repaintsOver (1);
    const int turning = repaintsOver (60);
    EXPECT_GT (turning, 20);
    EXPECT_LT (turning, 45);

    // Frozen and without a space nothing moves.
    setParam (vesk::ParamIds::freeze, 1.0f);
    repaintsOver (1);
    EXPECT_EQ (repaintsOver (10), 0);
    setParam (vesk::ParamIds::tail, 5.0f); // a knob turned is drawn at once
    EXPECT_EQ (repaintsOver (1), 1);

    // The shimmer is drawn every second tick, and so is a pulse running through the band lines,
    // which a transient restarts at once.
    // (So small a view has no turn to draw.)
    setParam (vesk::ParamIds::freeze, 0.0f);
    // The shimmer and the pulse can only be counted alone if the turn asks for no frames of its
    // own.
    screen.setSize (40, 30);
    learn (makeSpace (rampDecays (8)));
    processor.inputMeter.store (0.0f);
    repaintsOver (1);
    EXPECT_EQ (repaintsOver (10), 5);
    // At the long tail's slow pulse the frame due a tick after the restart has too little to show.
    for (const auto& [tail, frames] : { std::pair { 0.3f, 5 }, std::pair { 5.0f, 4 } })
    {
        setParam (vesk::ParamIds::tail, tail);
        processor.inputMeter.store (0.0f);
        // Leaves the tick count odd whatever it was: from 4 one tick leads to 5, from 5 two lead
        // to 7. The next tick then has no frame due, so a repaint on it can come only from the
        // transient.
        repaintsOver (1 + screen.getTicks() % 2); // the next tick draws no frame
        processor.inputMeter.store (0.5f);
        EXPECT_EQ (repaintsOver (1), 1) << "a transient restarts the pulse and is drawn at once";
        // One step after a restart is 1 / 12 = 0.083 at the shortest pulse, so a value under 0.1
        // means the pulse has just begun.
        ASSERT_LT (screen.getPulse(), 0.1f);
        EXPECT_EQ (repaintsOver (10), frames) << tail;
        processor.inputMeter.store (0.0f);
        // A pulse still near would refuse the next restart. This many ticks carry it 1.5 further:
        // about 18 at a tail of 0.3 and 135 at a tail of 5.
        repaintsOver ((int) std::ceil (1.5f * 30.0f * VeskScreen::pulseSeconds (tail))); // until it has crossed
    }
    screen.setSize (260, 162);

    // The numbers change only with the space.
    screen.numbersOpen = true;
    repaintsOver (1);
    EXPECT_EQ (repaintsOver (10), 0);
    learn (makeSpace (rampDecays (8)));
    // The repaint for the new space falls on the tick inside learn(), before this count begins.
    EXPECT_EQ (repaintsOver (1), 0) << "picked up by the learn() tick";

    screen.setVisible (false);
    EXPECT_EQ (repaintsOver (3), 0);
    window.removeChildComponent (&screen);
}

TEST_F (ScreenFixture, ClicksToggleTheNumbersAndRepaintTheParent)
{
    // The parent records whether a paint covered more than the view itself.
    struct Parent : uievents::Window
    {
        int widePaints = 0;
        juce::Rectangle<int> viewBounds;
        void paint (juce::Graphics& g) override
        {
            uievents::Window::paint (g);
            // A click that repainted only the view would give a clip inside its bounds. A larger
            // clip shows that the parent was asked to repaint too.
            if (! viewBounds.contains (g.getClipBounds()))
                ++widePaints;
        }
    } parent;
    parent.addAndMakeVisible (screen);
    screen.setBounds (100, 100, 260, 162);
    // Set before the first paints, and the pump that follows lets those go by, so the window's
    // opening is not taken for the effect of a click.
    parent.viewBounds = screen.getBounds();
    uievents::pump (100);

    for (bool expectedOpen : { true, false })
    {
        parent.widePaints = 0;
        uievents::advance (1000);
        uievents::click (screen, { 130.0f, 80.0f });
        EXPECT_EQ (screen.numbersOpen, expectedOpen);
        // Repaints arrive later through the message loop, so the test waits for one and does not
        // check at once.
        EXPECT_TRUE (uievents::pumpUntil ([&] { return parent.widePaints > 0; }, 10000)) << expectedOpen;
    }
    parent.removeChildComponent (&screen);
}

TEST_F (ScreenFixture, FreezeCaptionShowsOnlyWhenFrozen)
{
    learn (makeSpace (rampDecays (16)));
    for (bool frozen : { false, true })
    {
        setParam (vesk::ParamIds::freeze, frozen ? 1.0f : 0.0f);
        const auto image = paintView();
        int redInk = 0;
        juce::Rectangle<int> bounds;
        // Only the top 16 rows are searched: the caption sits there, and the box's own red lies
        // further down.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto c = image.getPixelAt (x, y); c.getAlpha() > 100 && c.getRed() > 150 && c.getGreen() < 130)
                {
                    ++redInk;
                    // The first pixel starts the rectangle and later ones widen it, so at the end
                    // it spans the whole caption for the centre and width checks.
                    bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : bounds.getUnion ({ x, y, 1, 1 });
                }
        if (! frozen)
        {
            EXPECT_EQ (redInk, 0);
            continue;
        }
        EXPECT_GT (redInk, 20);
        EXPECT_NEAR (bounds.getCentreX(), 130, 3);
        const float capsWidth = vesk::ui::getCapsWidth ("freeze", 10.5f);
        EXPECT_NEAR ((float) bounds.getWidth(), capsWidth, 4.0f);
    }

    // A back card of the stage's ring behind the caption's left half: the caption goes behind it.
    const juce::Rectangle<int> backCard (60, -20, 70, 40);
    screen.getAreasBehind = [backCard] { return juce::RectangleList<int> (backCard); };
    const auto image = paintView();
    screen.getAreasBehind = nullptr;
    int overCard = 0, beside = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getAlpha() > 100 && c.getRed() > 150 && c.getGreen() < 130)
                ++(backCard.contains (x, y) ? overCard : beside);
    EXPECT_EQ (overCard, 0);
    // Red beside the card shows that the caption was clipped and not dropped as a whole.
    EXPECT_GT (beside, 10);
}

TEST_F (ScreenFixture, NumbersViewDrawsOneBarPerBandDimmedWhenNotConfident)
{
    auto space = makeSpace (rampDecays (16));
    // Clears the flags of bands 0, 2, 4 and so on to 14. That leaves 8 of the 16 measured, which
    // is the number of bright bars expected.
    for (size_t k = 0; k < space.bandConfident.size(); k += 2)
        space.bandConfident[k] = 0;
    learn (space);
    screen.numbersOpen = true;
    // barProbeRow works out to row 147. Reading so close to the floor lets short bars count as
    // well as tall ones.
    const auto [runs, bright] = countRedRuns (paintView(), barProbeRow);
    EXPECT_EQ (runs, 16);
    EXPECT_EQ (bright, 8);

    learn (VeskAnalysis {});
    const auto empty = paintView();
    EXPECT_EQ (countRedRuns (empty, barProbeRow).first, 0);
    // "(no vesk yet)" in grey in the middle.
    const auto ink = uiprobe::inkBounds (empty.getClippedImage ({ 20, 20, 220, 122 }), juce::Colour (0xdb0a0a0a), 60);
    EXPECT_FALSE (ink.isEmpty());
    EXPECT_NEAR (ink.getCentreX() + 20, 130, 4);
    EXPECT_NEAR (ink.getCentreY() + 20, 81, 4);
}

TEST_F (ScreenFixture, DamagedSpacesPaintWhatTheyHold)
{
    // Starts from a sound space of eight bands and one ring and applies a single kind of damage,
    // so a failing case points at its cause.
    auto damaged = [] (const std::function<void (VeskAnalysis&)>& change)
    {
        auto a = makeSpace ({ 1.0f, 1.5f, 2.0f, 1.0f, 1.5f, 2.0f, 1.0f, 1.5f });
        a.peaks = { { 400.0f, 20.0f, 4.0f } };
        change (a);
        return a;
    };
    struct Case
    {
        const char* name;
        VeskAnalysis space;
        bool bandLines;
        int bars, brightBars;
    };
    // Bars follow the decays: five decays give 5 bars, but two centres still give 8. A band
    // without a flag counts as not measured, so three flags leave 3 bright bars. In the last case
    // four decays are above zero (infinity, 1, 2 and 2), and 4 bars are expected.
    const Case table[] = {
        { "fewer decays than centres", damaged ([] (VeskAnalysis& a) { a.bandT60s.resize (5); }), true, 5, 5 },
        { "fewer centres than decays", damaged ([] (VeskAnalysis& a) { a.bandCentersHz.resize (2); }), true, 8, 8 },
        { "no confidence flags", damaged ([] (VeskAnalysis& a) { a.bandConfident.clear(); }), true, 8, 0 },
        { "some confidence flags", damaged ([] (VeskAnalysis& a) { a.bandConfident.resize (3); }), true, 8, 3 },
        { "tone lists differ", damaged ([] (VeskAnalysis& a) { a.toneCurveDb.resize (10); }), true, 8, 8 },
        { "invalid record with lists", damaged ([] (VeskAnalysis& a) { a.valid = false; }), false, 0, 0 },
        { "empty lists", damaged ([] (VeskAnalysis& a) {
              a.bandCentersHz.clear(); a.bandT60s.clear(); a.bandConfident.clear(); a.bandEdgesHz.clear();
              a.toneFreqsHz.clear(); a.toneCurveDb.clear(); a.peaks.clear(); }), false, 0, 0 },
        { "numbers that are not numbers", damaged ([] (VeskAnalysis& a) {
              a.bandT60s = { nanF, infF, -1.0f, 1.0f, 2.0f, -infF, 0.0f, 2.0f };
              a.bandCentersHz = { nanF, infF, -5.0f, 1000.0f, 3000.0f, -infF, 0.0f, 1.0e30f };
              a.toneCurveDb[3] = nanF;
              a.toneFreqsHz[5] = infF;
              a.durationS = std::numeric_limits<double>::quiet_NaN();
              a.balance = nanF;
              a.medianT60 = infF;
              a.lateEnergyFraction = -infF;
              a.peaks = { { nanF, infF, nanF }, { -infF, -5.0f, 0.0f } }; }), true, 4, 4 },
    };
    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        learn (c.space);
        for (bool frozen : { false, true })
        {
            setParam (vesk::ParamIds::freeze, frozen ? 1.0f : 0.0f);
            // A loud input and one tick come before painting, so the damaged lists are also drawn
            // with a level and a pulse in play.
            processor.inputMeter.store (0.5f);
            screen.timerCallback();
            screen.numbersOpen = false;
            // The box is drawn, and the band lines (the only red on the floor) when there are bands.
            const auto box = paintView();
            EXPECT_FALSE (uiprobe::inkBounds (box, juce::Colours::transparentBlack, 8).isEmpty());
            int redInk = 0;
            // Starts below the caption strip, since "freeze" is red too and would pass for band
            // lines in the frozen round.
            for (int y = 16; y < box.getHeight(); ++y)
                for (int x = 0; x < box.getWidth(); ++x)
                    redInk += isRedInk (box.getPixelAt (x, y)) ? 1 : 0;
            EXPECT_EQ (redInk > 50, c.bandLines) << redInk;

            screen.numbersOpen = true;
            const auto numbers = paintView();
            const auto [runs, bright] = countRedRuns (numbers, barProbeRow);
            EXPECT_EQ (runs, c.bars);
            EXPECT_EQ (bright, c.brightBars);
            const auto rows = VeskScreen::numberRows (c.space);
            // Damaged lists still give the full six rows; only an invalid record gives none.
            EXPECT_EQ (rows.size(), c.space.valid ? 6u : 0u);
        }
    }
    screen.numbersOpen = false;
}

TEST_F (ScreenFixture, EmptyViewsPaintNothingOutsideThemselves)
{
    learn (makeSpace (rampDecays (16)));
    setParam (vesk::ParamIds::freeze, 1.0f);
    // Two sizes have one side at zero, and 5 x 100 is narrower than the margins the drawing
    // normally leaves. Sizes worked out from these can turn negative.
    const std::pair<int, int> sizes[] = { { 0, 0 }, { 0, 162 }, { 260, 0 }, { 5, 100 } };
    for (const auto& [w, h] : sizes)
        for (bool numbers : { false, true })
        {
            screen.setSize (w, h);
            screen.numbersOpen = numbers;
            const auto image = uiprobe::paint (300, 220, [this] (juce::Graphics& g)
            {
                // Moves the view 20 pixels into a larger image without clipping it, so anything
                // drawn outside its bounds lands on the image and is found.
                g.setOrigin (20, 20);
                screen.paint (g);
            });
            const auto ink = uiprobe::inkBounds (image, juce::Colours::transparentBlack, 8);
            // Two pixels of spill are allowed on each side, hence the start at 18 and the extra 4
            // in width and height.
            EXPECT_TRUE (ink.isEmpty() || juce::Rectangle<int> (18, 18, w + 4, h + 4).contains (ink))
                << w << "x" << h << (numbers ? " numbers " : " box ") << ink.toString();
        }
}

TEST_F (ScreenFixture, EverythingDrawnLiesInTheAreaTicksRepaint)
{
    learn (makeSpace (rampDecays (16)));
    uievents::Window window;
    window.addAndMakeVisible (screen);
    screen.setTopLeftPosition (10, 10);
    for (const auto& [w, h] : { std::pair { 260, 162 }, std::pair { 868, 162 }, std::pair { 120, 400 } })
        for (float size : { 0.0f, 1.0f })
            for (float space : { 0.0f, 1.0f })
                for (bool frozen : { false, true })
                {
                    screen.setSize (w, h);
                    // The loop gives the ends of the range as 0 and 1, while setParam expects a
                    // plain value, so the range converts them first.
                    setParam (vesk::ParamIds::size, processor.parameters.getParameterRange (vesk::ParamIds::size).convertFrom0to1 (size));
                    setParam (vesk::ParamIds::space, processor.parameters.getParameterRange (vesk::ParamIds::space).convertFrom0to1 (space));
                    setParam (vesk::ParamIds::freeze, 0.0f);
                    // 18 steps of 100 ticks at 0.0035 a tick make 6.3 radians, a full turn. In the
                    // frozen runs steps 5, 11 and 17 stand still, so those reach 5.25.
                    for (int step = 0; step < 18; ++step) // once round, frozen at a few of the angles
                    {
                        setParam (vesk::ParamIds::freeze, frozen && step % 6 == 5 ? 1.0f : 0.0f);
                        for (int t = 0; t < 100; ++t)
                            screen.timerCallback();
                        // Painting comes first because the box picture read below is the one left
                        // by the last paint.
                        paintView (w, h);
                        const auto area = screen.drawnArea();
                        // The threshold of 1 counts even the faintest ink, since a faint pixel
                        // outside the repainted area would stay behind as a trail.
                        const auto ink = uiprobe::inkBounds (screen.getBoxPicture(), juce::Colours::transparentBlack, 1);
                        ASSERT_FALSE (ink.isEmpty());
                        EXPECT_TRUE (area.contains (ink)) << w << "x" << h << " size " << size << " space " << space
                                                          << (frozen ? " frozen" : "") << " yaw " << screen.getYaw()
                                                          << ": ink " << ink.toString() << " outside " << area.toString();
                        // ... and, without the caption across the top, it is no mere copy of the view's bounds.
                        if (! (frozen && step % 6 == 5))
                        {
                            // Without this limit an area equal to the whole view would pass the
                            // check above while saving no drawing.
                            EXPECT_LT (area.getWidth() * area.getHeight(), 0.9 * w * h) << w << "x" << h << " " << area.toString();
                        }
                    }
                }
    window.removeChildComponent (&screen);
}

TEST_F (ScreenFixture, InAWindowTheBoxIsDrawnAfreshOnlyWhenItChanged)
{
    learn (makeSpace (rampDecays (16)));
    const auto direct = paintView(); // on no window

    uievents::Window window;
    window.addAndMakeVisible (screen);
    screen.setTopLeftPosition (10, 10);
    // Taken after the direct paint, which has already made the picture. The next paint must reuse
    // it although the view has moved into a window.
    const int before = screen.getBoxRenders();
    const auto cached = paintView(); // the same frame at the same scale
    EXPECT_EQ (screen.getBoxRenders(), before);
    EXPECT_TRUE (uiprobe::samePixels (cached, direct));

    setParam (vesk::ParamIds::size, 2.0f);
    const auto changed = paintView();
    // A changed parameter makes the picture stale by itself: no tick runs between setting the size
    // and painting.
    EXPECT_EQ (screen.getBoxRenders(), before + 1);
    EXPECT_FALSE (uiprobe::samePixels (changed, cached));
    paintView(); // the stage repainting a card over the view
    EXPECT_EQ (screen.getBoxRenders(), before + 1);

    // Frozen, the shimmer is drawn every second tick. The tick between moves it by what cannot be
    // seen: the stage's repaints after it copy the picture of the last frame asked for.
    setParam (vesk::ParamIds::freeze, 1.0f);
    ASSERT_EQ (uievents::tickRepaints (screen, 1), 1); // freezing is drawn at once
    // Steps on until a tick asks for a frame, which lines the test up with the every-second-tick
    // rhythm. The limit of 3 keeps a view that asks for none from looping for ever.
    for (int i = 0; i < 3 && uievents::tickRepaints (screen, 1) == 0; ++i) {}
    paintView();
    const int frame = screen.getBoxRenders();
    // This tick asks for nothing, so the paint after it must leave the render count alone. The
    // tick after it asks again, and then exactly one new picture is made.
    ASSERT_EQ (uievents::tickRepaints (screen, 1), 0);
    paintView();
    EXPECT_EQ (screen.getBoxRenders(), frame);
    ASSERT_EQ (uievents::tickRepaints (screen, 1), 1);
    paintView();
    EXPECT_EQ (screen.getBoxRenders(), frame + 1);
    window.removeChildComponent (&screen);
}
