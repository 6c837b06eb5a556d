// Direct strokes against JUCE's own stroke of the same line: the same ink, in the same place.
#include "ui/style/LineCanvas.h"
#include <gtest/gtest.h>

using vesk::ui::LineCanvas;

namespace
{
// Summed ink, its centre of weight and its strongest pixel describe a stroke without asking for
// equal pixels, so two renderers may spread the antialiasing differently and still agree.
struct Ink
{
    double total = 0.0, x = 0.0, y = 0.0; // summed alpha and its centroid (pixels)
    float peak = 0.0f;
};

Ink inkOf (const juce::Image& image)
{
    Ink ink;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const float a = data.getPixelColour (x, y).getFloatAlpha();
            ink.total += a;
            // The half puts the weight at the pixel's centre. A stroke that exactly covers row 30
            // then has its centroid at y 30.5, the same coordinate that was passed to line() at
            // scale 1.
            ink.x += a * (x + 0.5);
            ink.y += a * (y + 0.5);
            ink.peak = std::max (ink.peak, a);
        }
    // A blank image keeps its centroid at 0, 0 instead of turning 0 / 0 into NaN.
    if (ink.total > 0.0)
    {
        ink.x /= ink.total;
        ink.y /= ink.total;
    }
    return ink;
}

// Finds a local mismatch that sums and centroids average away. The loop runs over the size of a,
// so both images must have the same size.
float largestDifference (const juce::Image& a, const juce::Image& b)
{
    float worst = 0.0f;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            worst = std::max (worst, std::abs (a.getPixelAt (x, y).getFloatAlpha() - b.getPixelAt (x, y).getFloatAlpha()));
    return worst;
}

// A cleared canvas of 120 by 90 units. The cast cuts fractions off: at scale 1.25 the image is 150
// by 112 pixels, not 112.5.
juce::Image blank (float scale) { return { juce::Image::ARGB, (int) (120 * scale), (int) (90 * scale), true }; }
} // namespace

TEST (LineCanvas, StrokesMatchTheRenderersStroke)
{
    struct Case
    {
        const char* what;
        juce::Point<float> a, b;
        float width, scale;
    };
    // Most positions lie off the pixel grid so that partial coverage is tested. "level" at y 40.3
    // with width 1.4 spans 39.6 to 41.0: row 39 is covered by 0.4 and row 40 fully.
    const Case cases[] = {
        { "level", { 10.0f, 40.3f }, { 100.0f, 40.3f }, 1.4f, 1.0f },
        { "upright", { 60.7f, 8.0f }, { 60.7f, 80.0f }, 1.1f, 1.0f },
        { "diagonal", { 12.0f, 10.0f }, { 90.0f, 82.0f }, 0.8f, 1.0f },
        { "shallow", { 5.0f, 70.0f }, { 115.0f, 52.5f }, 0.8f, 1.0f },
        { "steep", { 40.0f, 85.0f }, { 58.0f, 4.0f }, 1.4f, 1.0f },
        { "diagonal at twice the pixels", { 12.0f, 10.0f }, { 90.0f, 60.0f }, 1.1f, 2.0f },
        { "thin at 1.25", { 8.0f, 20.0f }, { 110.0f, 33.0f }, 0.8f, 1.25f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto colour = juce::Colour (0xffe9e5dc).withAlpha (0.7f);
        auto ours = blank (c.scale), theirs = blank (c.scale);
        LineCanvas (ours, c.scale).line (c.a, c.b, c.width, colour);
        {
            // Here the scale comes in as a transform, while LineCanvas takes it as an argument;
            // points and width are the same unscaled numbers for both. The block ends the Graphics
            // object before the image is read.
            juce::Graphics g (theirs);
            g.addTransform (juce::AffineTransform::scale (c.scale));
            juce::Path p;
            p.startNewSubPath (c.a);
            p.lineTo (c.b);
            g.setColour (colour);
            g.strokePath (p, juce::PathStrokeType (c.width));
        }
        const auto mine = inkOf (ours), ref = inkOf (theirs);
        // The allowed error in ink is relative, since totals differ widely by length and width:
        // "level" holds about 90 * 1.4 * 0.7 = 88, so 5 or so may be missing. The centroid limits
        // are in pixels.
        EXPECT_NEAR (mine.total, ref.total, 0.06 * ref.total);
        EXPECT_NEAR (mine.x, ref.x, 0.15);
        EXPECT_NEAR (mine.y, ref.y, 0.15);
        EXPECT_NEAR (mine.peak, ref.peak, 0.12f);
        EXPECT_LT (largestDifference (ours, theirs), 0.3f);
    }
}

TEST (LineCanvas, RoundCapsReachHalfAWidthBeyondTheEnds)
{
    auto image = blank (1.0f);
    // The stroke covers y 43.5 to 47.5 and each cap has radius 2, so the left one ends at x 28.
    // Pixel (28, 43) has its centre 2.5 away from the end point, outside that radius.
    LineCanvas (image, 1.0f).line ({ 30.0f, 45.5f }, { 80.0f, 45.5f }, 4.0f, juce::Colours::white, LineCanvas::Caps::round);
    EXPECT_GT (image.getPixelAt (28, 45).getFloatAlpha(), 0.9f);  // inside the cap
    EXPECT_EQ (image.getPixelAt (26, 45).getAlpha(), 0);          // beyond it
    EXPECT_EQ (image.getPixelAt (28, 43).getAlpha(), 0);          // the cap's corner is cut round
    auto butt = blank (1.0f);
    LineCanvas (butt, 1.0f).line ({ 30.0f, 45.5f }, { 80.0f, 45.5f }, 4.0f, juce::Colours::white);
    // Without the caps argument the stroke ends at x 30, so the pixel that the round cap filled
    // stays empty.
    EXPECT_EQ (butt.getPixelAt (28, 45).getAlpha(), 0);
}

TEST (LineCanvas, FadingLineFollowsTheRadialGradient)
{
    // One colour from alpha 0.16 at the centre to nothing at the radius, as the renderer fills it.
    const juce::Point<float> centre (60.0f, 45.0f);
    const float radius = 50.0f;
    const auto colour = juce::Colour (0xffe9e5dc).withAlpha ((juce::uint8) 0x29);
    // Both lines pass through the centre and leave the circle at both ends: their half lengths are
    // 60 and about 68 against a radius of 50.
    for (const auto& [a, b] : { std::pair<juce::Point<float>, juce::Point<float>> { { 0.0f, 45.0f }, { 120.0f, 45.0f } },
                                { { 5.0f, 5.0f }, { 115.0f, 85.0f } } })
    {
        auto ours = blank (1.0f), theirs = blank (1.0f);
        LineCanvas (ours, 1.0f).fadingLine (a, b, 0.8f, colour, centre, radius);
        {
            juce::Graphics g (theirs);
            juce::Path p;
            p.startNewSubPath (a);
            p.lineTo (b);
            // Both ends of the gradient share one colour and differ in alpha alone, so comparing
            // alpha compares the whole fade.
            g.setGradientFill (juce::ColourGradient (colour, centre, colour.withAlpha ((juce::uint8) 0),
                                                     centre.translated (radius, 0.0f), true));
            g.strokePath (p, juce::PathStrokeType (0.8f));
        }
        const auto mine = inkOf (ours), ref = inkOf (theirs);
        // The renderer's 8-bit gradient steps round such faint alphas down by up to a tenth.
        EXPECT_NEAR (mine.total, ref.total, 0.12 * ref.total);
        EXPECT_NEAR (mine.x, ref.x, 0.3);
        EXPECT_NEAR (mine.y, ref.y, 0.3);
        // Nothing beyond the radius.
        EXPECT_EQ (ours.getPixelAt (2, 45).getAlpha(), 0);
    }
}

TEST (LineCanvas, LinesOutsideOrBrokenDrawOnlyWhatFalls)
{
    auto image = blank (1.0f);
    LineCanvas canvas (image, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // This line stays left of the image, with x from -500 to -10. The four after it have a NaN, an
    // infinite end, no length and no width; none may leave ink.
    canvas.line ({ -500.0f, -40.0f }, { -10.0f, 300.0f }, 2.0f, juce::Colours::white);
    canvas.line ({ nan, 10.0f }, { 50.0f, 10.0f }, 2.0f, juce::Colours::white);
    canvas.line ({ 10.0f, 10.0f }, { inf, 10.0f }, 2.0f, juce::Colours::white);
    canvas.line ({ 10.0f, 10.0f }, { 10.0f, 10.0f }, 2.0f, juce::Colours::white);
    canvas.line ({ 10.0f, 10.0f }, { 50.0f, 10.0f }, 0.0f, juce::Colours::white);
    // Must be read before the visible stroke below, which goes onto the same canvas. Exact
    // comparison works because a sum of zeros is exactly zero.
    EXPECT_EQ (inkOf (image).total, 0.0);

    // Across the whole image and far beyond: clipped to it, every column inked once.
    canvas.line ({ -1000.0f, 30.5f }, { 1000.0f, 30.5f }, 1.0f, juce::Colours::white);
    const auto ink = inkOf (image);
    // The stroke covers y 30 to 31, which is row 30 alone: 120 columns at alpha 1 give 120.
    EXPECT_NEAR (ink.total, 120.0, 0.5);
    EXPECT_NEAR (ink.y, 30.5, 0.01);
}
