#pragma once

#include <juce_graphics/juce_graphics.h>

/** Anti-aliased straight strokes written straight into an ARGB image.

    JUCE's software renderer turns every stroke into a path outline and an edge table, which for
    a few dozen thin lines redrawn many times a second costs more than the rest of a frame. These
    lines are drawn column by column (or row by row, along the longer axis) with each pixel
    covered by how much of its square the stroke's band overlaps, so a line looks as the
    renderer's stroke of the same width and colour does.

    Coordinates are the caller's logical ones; `scale` maps them to the image's pixels, as a
    Graphics with a scale transform would. Message thread; the image must stay alive and must not
    be drawn into by anything else while a stroke is being written. */
namespace vesk::ui
{
class LineCanvas
{
public:
    LineCanvas (juce::Image& target, float scale);

    enum class Caps
    {
        butt,  // the stroke stops at its end points
        round  // half a width beyond them, rounded
    };

    /** A stroke of one colour. */
    void line (juce::Point<float> a, juce::Point<float> b, float width, juce::Colour colour, Caps caps = Caps::butt);

    /** A stroke whose colour fades linearly from its own alpha at `centre` to nothing at `radius`
        from it (in logical units), as a radial gradient between two alphas of one colour fills. */
    void fadingLine (juce::Point<float> a, juce::Point<float> b, float width, juce::Colour colour,
                     juce::Point<float> centre, float radius);

private:
    struct Fade
    {
        float cx = 0.0f, cy = 0.0f, invRadius = 0.0f;
    };
    void stroke (juce::Point<float> a, juce::Point<float> b, float width, juce::Colour colour, Caps caps, const Fade* fade);

    juce::Image::BitmapData pixels;
    float scale;
};
} // namespace vesk::ui
