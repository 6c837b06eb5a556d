// The shared painting functions, by pixel probes at computed points.
#include "UiProbe.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/Painting.h"
#include "ui/style/UiResources.h"
#include <gtest/gtest.h>

using namespace vesk::ui;

namespace
{
// Radians; with pi written out, the sweep below can be checked by hand.
constexpr float pi = juce::MathConstants<float>::pi;
// The dial sweeps 1.5 pi, about 4.71 radians. Its middle is exactly 2 pi, which JUCE's
// clockwise-from-the-top angles put straight up.
const float start = 1.25f * pi, end = 2.75f * pi;
const auto black = juce::Colours::black;

// Renders one knob on opaque black, so that translucent parts come out as plain dimmed colours.
// The centre (60, 60) and the arc radius 50 are repeated by the probes in the tests below: change
// them together.
juce::Image knobImage (float angle, float origin, bool enabled, bool hover, float scale = 1.0f)
{
    return uiprobe::paint (120, 120, [&] (juce::Graphics& g)
                           { drawKnob (g, { 60, 60 }, 50.0f, start, end, angle, origin, enabled, hover, false); },
                           scale, black);
}
} // namespace

TEST (Painting, KnobArcRunsFromOriginToValue)
{
    // One dial position, with the angles that must be lit and those that must stay dark.
    struct Case
    {
        const char* what;
        float angle, origin;
        // The probes keep at least 0.2 radians from either end of the lit arc, which is 10 pixels
        // at radius 50, so the antialiasing or shape of the arc's ends can't decide a result.
        std::vector<float> lit, unlit; // angles probed on the arc's radius
    };
    // (1.25 pi + 2.75 pi) / 2 = 2 pi, the origin of the bipolar rows.
    const float mid = (start + end) / 2.0f;
    // The arc runs between origin and value, whichever is larger. With the value at mid - 1.0,
    // both mid - 0.8 and mid - 0.2 are lit and mid + 0.3 is dark. Where value and origin coincide
    // there is no arc, so the lit list is empty.
    const Case cases[] = {
        { "at the start", start, start, {}, { start + 0.3f, mid, end - 0.3f } },
        { "a third up", start + 1.5f, start, { start + 0.3f, start + 1.2f }, { start + 1.8f, end - 0.3f } },
        { "bipolar at the middle", mid, mid, {}, { mid - 0.3f, mid + 0.3f } },
        { "bipolar below the middle", mid - 1.0f, mid, { mid - 0.8f, mid - 0.2f }, { mid + 0.3f, start + 0.3f } },
        { "bipolar above the middle", mid + 1.0f, mid, { mid + 0.2f, mid + 0.8f }, { mid - 0.3f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto image = knobImage (c.angle, c.origin, true, false);
        for (float a : c.lit)
        {
            const auto p = pointOnCircle ({ 60, 60 }, a, 50.0f);
            // A lit probe must match the glow colour closely, so a faint halo around the arc would
            // not pass.
            EXPECT_LE (uiprobe::distance (uiprobe::at (image, p.x, p.y), colours::glowRed), 12) << a;
        }
        for (float a : c.unlit)
        {
            const auto p = pointOnCircle ({ 60, 60 }, a, 50.0f);
            // Only the red channel is bounded here: the unlit track may have its own dark shade
            // without breaking the test.
            EXPECT_LT (uiprobe::at (image, p.x, p.y).getRed(), 60) << a;
        }
    }
}

TEST (Painting, KnobPointerFaceAndDisabledState)
{
    const float angle = start + 2.0f;
    // The pointer is probed at 0.72 * 0.8 * 50 = 28.8 pixels from the centre, well inside the arc
    // at 50.
    const auto pointer = pointOnCircle ({ 60, 60 }, angle, 0.72f * 0.8f * 50.0f);
    const auto enabled = knobImage (angle, start, true, false);
    const auto disabled = knobImage (angle, start, false, false);
    EXPECT_LE (uiprobe::distance (uiprobe::at (enabled, pointer.x, pointer.y), colours::cream), 6);
    // Disabled: everything at 0.45 of its alpha, the pointer over a dimmed face.
    const auto dim = uiprobe::at (disabled, pointer.x, pointer.y);
    // 0.45 * 245 is about 110. The wide margin of 18 leaves room for what the dimmed face adds
    // beneath the translucent pointer.
    EXPECT_NEAR (dim.getRed(), 0.45f * 245.0f, 18.0f);

    // The face is the knob image (not the flat fallback) and is not rotated with the value.
    const auto other = knobImage (start + 4.0f, start, true, false);
    // A fixed point halfway out, 1 radian from the first pointer and 3 from the second, so neither
    // covers it. If the face turned with the value, its texture here would differ between the two
    // images.
    const auto faceProbe = pointOnCircle ({ 60, 60 }, start + 1.0f, 25.0f);
    EXPECT_EQ (uiprobe::at (enabled, faceProbe.x, faceProbe.y), uiprobe::at (other, faceProbe.x, faceProbe.y));

    // Hover brightens the face only when enabled.
    EXPECT_GT (uiprobe::at (knobImage (angle, start, true, true), 50, 70).getBrightness(),
               uiprobe::at (enabled, 50, 70).getBrightness());
    // Exact equality, not a tolerance: hover must have no effect at all on a disabled knob.
    EXPECT_EQ (uiprobe::at (knobImage (angle, start, false, true), 50, 70), uiprobe::at (disabled, 50, 70));
}

TEST (Painting, PixelScaleIsThePhysicalScaleOfTheContext)
{
    // The 0.5 row covers the lower bound: a context scaled below 1 still reports 1, while 2 and 3
    // come back as they are.
    for (const float scale : { 0.5f, 1.0f, 2.0f, 3.0f })
    {
        // The scale can be read only from a live graphics context, so the paint callback hands it
        // out through this variable.
        float seen = 0.0f;
        uiprobe::paint (10, 10, [&] (juce::Graphics& g) { seen = getPixelScale (g); }, scale);
        EXPECT_FLOAT_EQ (seen, std::max (1.0f, scale));
    }
}

TEST (Painting, KeyImageStretchesInThreeSlicesWithoutSeams)
{
    // A wide key: across its stretched middle every column of a row is alike.
    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        const auto image = uiprobe::paint (400, 50, [] (juce::Graphics& g)
                                           { drawKeyImage (g, { 0, 0, 400, 50 }, 1, "", false, false, false, false); },
                                           scale);
        // The probes below are in physical pixels, so logical positions are multiplied by the
        // scale. At scale 2 the middle row 25 becomes row 50.
        const int y = (int) (25 * scale);
        const auto reference = image.getPixelAt ((int) (200 * scale), y);
        // Shows that the key was drawn at all; a blank image would also have no seams.
        EXPECT_EQ (reference.getAlpha(), 255);
        int seams = 0;
        // Leaves out 40 logical pixels at either end, where the key's end slices have their own
        // shape and shading. The comparison adds 1 for each column that strays more than 2 from
        // the middle one.
        for (int x = (int) (40 * scale); x < (int) (360 * scale); ++x)
            seams += uiprobe::distance (image.getPixelAt (x, y), reference) > 2;
        EXPECT_EQ (seams, 0);
    }
}

TEST (Painting, KeyButtonAreaAndLabels)
{
    // The square key on a 100 x 48 button: the largest square of the 100 x 40 area, centred.
    juce::TextButton button ("");
    button.setSize (100, 48);
    // The shape comes from this property on the button, so it has to be set before the button is
    // painted.
    button.getProperties().set (props::j6key, "square");
    const auto square = uiprobe::paint (100, 48, [&] (juce::Graphics& g) { drawKeyButton (g, button, false, false); });
    // A 40-pixel square centred in a width of 100 covers x from 30 to 70. So 50 is inside, while
    // 25 and 75 fall in the empty margins, which a stretched key would have filled.
    EXPECT_EQ (square.getPixelAt (50, 20).getAlpha(), 255);
    EXPECT_EQ (square.getPixelAt (25, 20).getAlpha(), 0);
    EXPECT_EQ (square.getPixelAt (75, 20).getAlpha(), 0);

    // A cream key is drawn from its image and carries its dark label; lit lamps glow.
    auto keyWith = [] (bool on, bool lamp, const juce::String& label)
    {
        return uiprobe::paint (120, 44, [&] (juce::Graphics& g)
                               { drawKeyImage (g, { 0, 0, 120, 44 }, 0, label, on, false, false, lamp); });
    };
    const auto plain = keyWith (false, false, "");
    const auto labelled = keyWith (false, false, "rec");
    EXPECT_FALSE (uiprobe::samePixels (plain, labelled));
    EXPECT_FALSE (uiprobe::samePixels (plain, keyWith (false, true, ""))) << "a lamp shows even without a label";
    // Probe heights are fractions of 0.84 * 44 = 36.96, which places the lamp probe at 0.3 *
    // 36.96, about 11 pixels down.
    const float lh = 0.84f * 44.0f;
    const auto lampOn = keyWith (true, true, "");
    const auto lampOff = keyWith (false, true, "");
    EXPECT_GT (uiprobe::at (lampOn, 60, 0.3f * lh).getRed(), 200);
    EXPECT_LT (uiprobe::at (lampOff, 60, 0.3f * lh).getRed(), 100);
    // Without a lamp the lamp's place is plain key.
    EXPECT_LE (uiprobe::distance (uiprobe::at (plain, 60, 0.3f * lh), uiprobe::at (plain, 60, 0.15f * lh + 4)), 16);
}

TEST (Painting, WireDotsAreEvenlySpacedFromFirstToLastPoint)
{
    // A straight wire 21 long: n = 5, six dots 4.2 apart.
    const auto image = uiprobe::paint (40, 10, [] (juce::Graphics& g) { drawWire (g, { { 5, 5 }, { 26, 5 } }, 2, 0); },
                                       4.0f, black);
    // Dots are expected at 5, 9.2, 13.4, 17.6, 21.8 and 26. The gaps are probed halfway, the first
    // at 7.1, so a solid line would fail. The image is rendered at scale 4, which the probes must
    // be told as well.
    for (int i = 0; i <= 5; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_GT (uiprobe::at (image, 5.0f + 4.2f * (float) i, 5.0f, 4.0f).getRed(), 150);
        if (i < 5)
        {
            EXPECT_LT (uiprobe::at (image, 5.0f + 4.2f * ((float) i + 0.5f), 5.0f, 4.0f).getRed(), 40);
        }
    }
    // Four pixels past the last point: the dots must not run on beyond the wire's end.
    EXPECT_LT (uiprobe::at (image, 30.0f, 5.0f, 4.0f).getRed(), 40);

    // Solid with a ring: a cream ring on a dark disc at the last point only.
    const auto ringed = uiprobe::paint (40, 20, [] (juce::Graphics& g) { drawWire (g, { { 5, 10 }, { 30, 10 } }, 0, 2); },
                                        4.0f, juce::Colours::grey);
    // The grey background lies between the dark disc and the bright ring, so both stand out from
    // it.
    EXPECT_LE (uiprobe::distance (uiprobe::at (ringed, 30, 10, 4.0f), juce::Colour (0xff101010)), 3);
    // The ring is probed 2.65 pixels from the last point, outside the disc's middle.
    EXPECT_GT (uiprobe::at (ringed, 30.0f + 2.65f, 10, 4.0f).getBrightness(), 0.8f);
    EXPECT_GT (uiprobe::at (ringed, 17, 10, 4.0f).getBrightness(), 0.8f);
    // Two pixels before the first point the background is untouched, so no ring was drawn there.
    EXPECT_EQ (uiprobe::at (ringed, 3, 10, 4.0f), juce::Colours::grey);
}

TEST (Painting, GrainIsTheSeededSpeckleOfItsSize)
{
    // Reference: the 48-bit generator seeded with 3, one value per pixel, row by row.
    const int w = 37, h = 23;
    const auto image = makeGrainImage (w, h);
    ASSERT_EQ (image.getWidth(), w);
    ASSERT_EQ (image.getHeight(), h);
    // One value is consumed for each pixel, transparent ones included; skipping any would shift
    // the whole remaining pattern.
    juce::uint64 state = 3;
    int mismatches = 0, specks = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            state = (state * 0x5DEECE66DULL + 11) & ((1ULL << 48) - 1);
            // Dropping the low 16 bits leaves 32, which are divided by 2^32. The cap of 1 - 2^-23
            // keeps the result below 1 even at the largest value.
            const double u = std::min ((double) (juce::uint32) (state >> 16) / 4294967296.0, 1.0 - 1.0 / 8388608.0);
            // Two kinds of grain: above 0.985 a speck of fixed alpha 0.12, which is 31 of 255;
            // between 0.6 and 0.985 a faint haze that reaches at most about 7. A value of 0.8
            // gives 0.014, which rounds to 4.
            const double alpha = u > 0.985 ? 0.12 : (u > 0.6 ? (u - 0.6) * 0.07 : 0.0);
            const int expected = alpha <= 0 ? 0 : (int) std::lround (alpha * 255.0);
            const auto c = image.getPixelAt (x, y);
            // One step of alpha is allowed for rounding. A visible pixel must also have no red, as
            // the grain is black.
            mismatches += std::abs ((int) c.getAlpha() - expected) > 1 || (c.getAlpha() > 0 && c.getRed() != 0);
            // The threshold of 20 separates specks (31) from haze (7 at most), to confirm below
            // that this size does contain specks to compare.
            specks += expected > 20;
        }
    EXPECT_EQ (mismatches, 0);
    EXPECT_GT (specks, 0);

    // A zero size yields a single transparent pixel, so callers still get a valid image.
    const auto empty = makeGrainImage (0, 0);
    EXPECT_EQ (empty.getWidth(), 1);
    EXPECT_EQ (empty.getPixelAt (0, 0).getAlpha(), 0);
}

TEST (Painting, CaptionIsCentredOnItsPointDespiteTheLetterSpacing)
{
    // Captions of different lengths and shapes, as a centring error from spacing after the last
    // letter should not depend on one lucky word.
    for (const juce::String text : { "mix", "dry / wet", "intensity" })
    {
        SCOPED_TRACE (text);
        const auto image = uiprobe::paint (240, 40, [&] (juce::Graphics& g)
                                           { drawCaption (g, text, { 120, 20 }, 12.0f, 1.0f, false); },
                                           1.0f, black);
        const auto ink = uiprobe::inkBounds (image, black, 60);
        // Half the width is taken in floating point, because an integer centre would drop half a
        // pixel on odd widths.
        EXPECT_NEAR ((float) ink.getX() + (float) ink.getWidth() / 2.0f, 120.0f, 0.8f);
        // The vertical margin is wider because the ink box depends on the letters: "dry" reaches
        // below the baseline and "mix" does not.
        EXPECT_NEAR ((float) ink.getCentreY(), 20.0f, 2.0f);
    }
}

TEST (Painting, SurfacesFillTheirAreas)
{
    struct Case
    {
        const char* what;
        // Each row draws onto a fresh 100 x 80 transparent image, so translucent results such as
        // the shadow keep their alpha.
        std::function<void (juce::Graphics&)> draw;
        juce::Point<float> probe;
        juce::Colour expected;
    };
    // The panels end at y = 70, so the shadow probe at 72 lies just outside and the inset probe at
    // 68 just inside. The last row probes the pill at y = 10.5, in the top row of its rectangle:
    // it is transparent because the edge bows inwards there.
    const Case cases[] = {
        { "floating panel", [] (juce::Graphics& g) { drawFloatingPanel (g, { 10, 10, 80, 60 }, 5.0f, true); }, { 50, 40 },
          juce::Colour (0xff161414) },
        { "floating panel's shadow below", [] (juce::Graphics& g) { drawFloatingPanel (g, { 10, 10, 80, 60 }, 5.0f, true); },
          { 50, 72 }, black.withAlpha ((juce::uint8) 0x59) },
        { "card", [] (juce::Graphics& g) { drawCard (g, { 10, 10, 80, 60 }); }, { 50, 40 }, juce::Colour (0xff0e0c0c) },
        { "inset bottom", [] (juce::Graphics& g) { drawInset (g, { 10, 10, 80, 60 }); }, { 50, 68 }, juce::Colour (0xff0c0c0c) },
        { "lamp on", [] (juce::Graphics& g) { drawLamp (g, { 50, 40 }, true, 4.0f); }, { 50, 40 }, colours::red.brighter (0.2f) },
        { "lamp off", [] (juce::Graphics& g) { drawLamp (g, { 50, 40 }, false, 4.0f); }, { 50, 40 }, juce::Colour (0xff262222) },
        { "pill", [] (juce::Graphics& g) { g.setColour (colours::red); fillPillShape (g, { 10, 10, 80, 30 }); }, { 50, 25 },
          colours::red },
        { "pill's bowed edge", [] (juce::Graphics& g) { g.setColour (colours::red); fillPillShape (g, { 10, 10, 80, 30 }); },
          { 50, 10.5f }, juce::Colours::transparentBlack },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto image = uiprobe::paint (100, 80, c.draw);
        EXPECT_LE (uiprobe::distance (uiprobe::at (image, c.probe.x, c.probe.y), c.expected), 3);
    }

    // A card 3 wide is narrower than its two 2-pixel borders, so the returned content width stops
    // at 0 instead of becoming -1. The unique_ptr provides the lvalue that the Graphics reference
    // needs and lives until the statement ends.
    EXPECT_EQ (drawCard (*std::make_unique<juce::Graphics> (juce::Image (juce::Image::ARGB, 4, 4, true)), { 0, 0, 3, 20 })
                   .getWidth(),
               0.0f);
    // A border of 2 on each side: 5 + 2, 6 + 2, 50 - 4, 40 - 4.
    EXPECT_EQ (getCardContentArea ({ 5, 6, 50, 40 }), juce::Rectangle<float> (7, 8, 46, 36));
}

TEST (Painting, PanelTextureIsTheTiledImageDarkened)
{
    const auto image = uiprobe::paint (200, 100, [] (juce::Graphics& g) { drawPanelTexture (g, { 0, 0, 200, 100 }); });
    // The reference is scaled to the tile's size, 672 x 380, so that its pixels line up with the
    // drawn ones.
    const auto source = UiResources::getShared()->getImage ("j6_panel.jpg").rescaled (672, 380);
    double drawn = 0, expected = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
        {
            drawn += image.getPixelAt (x, y).getRed();
            // A black veil of alpha 0x61, or 97 of 255, leaves about 62 percent of the image's
            // brightness.
            expected += source.getPixelAt (x, y).getRed() * (1.0 - 0x61 / 255.0);
        }
    // Averages over the 20000 pixels are compared, because resampling may differ slightly from
    // pixel to pixel.
    EXPECT_NEAR (drawn / 20000.0, expected / 20000.0, 2.0);
    EXPECT_GT (std::abs (drawn / 20000.0 - 0x10), 4.0); // not the plain fill

    // The tiles repeat every half image: the texture at x and x + 672 is the same.
    const auto wide = uiprobe::paint (700, 4, [] (juce::Graphics& g) { drawPanelTexture (g, { 0, 0, 700, 4 }); });
    int differing = 0;
    // The last column compared is 25 + 672 = 697, still inside the width of 700. Starting at 2
    // keeps clear of the tile's edge, and 2 of the 24 columns may differ.
    for (int x = 2; x < 26; ++x)
        differing += uiprobe::distance (wide.getPixelAt (x, 2), wide.getPixelAt (x + 672, 2)) > 2;
    EXPECT_LE (differing, 2);
}

TEST (Painting, GlowIsAnEllipseOfItsTwoRadii)
{
    const auto image = uiprobe::paint (100, 40, [] (juce::Graphics& g) { drawGlow (g, { 50, 20 }, 40.0f, 8.0f, 1.0f); });
    EXPECT_GT (image.getPixelAt (50, 20).getAlpha(), 200);
    // 30 lies within the horizontal radius 40 but far beyond the vertical radius 8, so a round
    // glow of either radius would fail one of these probes.
    EXPECT_GT (image.getPixelAt (50 + 30, 20).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (50, 20 + 5).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (50, 20 + 10).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (50 + 42, 20).getAlpha(), 0);
}

TEST (Painting, ImageAreaSkipsEmptyRectangles)
{
    const auto source = UiResources::getShared()->getImage ("j6_key_black.png");
    // The first pair has a source without width, the second a target without height.
    for (const auto& [src, dst] : { std::pair<juce::Rectangle<int>, juce::Rectangle<float>> { { 0, 0, 0, 10 }, { 0, 0, 10, 10 } },
                                    { { 0, 0, 10, 10 }, { 0, 0, 10, 0 } } })
    {
        // Structured bindings can't be captured directly by a lambda in C++17, hence the named
        // copies s and d.
        const auto image = uiprobe::paint (20, 20, [&, s = src, d = dst] (juce::Graphics& g) { drawImageArea (g, source, s, d); });
        EXPECT_TRUE (uiprobe::inkBounds (image, juce::Colours::transparentBlack, 0).isEmpty());
    }
    const auto drawn = uiprobe::paint (20, 20, [&] (juce::Graphics& g)
                                       { drawImageArea (g, source, { 200, 100, 10, 10 }, { 5, 5, 10, 10 }); });
    // Source and target are both 10 x 10, so pixels map one to one: (10, 10) is 5 into the target
    // and therefore 5 into the source area, at (205, 105).
    EXPECT_EQ (drawn.getPixelAt (10, 10), source.getPixelAt (205, 105));
    EXPECT_EQ (drawn.getPixelAt (2, 2).getAlpha(), 0);
}
