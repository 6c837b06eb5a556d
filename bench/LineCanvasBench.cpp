// One frame of the space view's lines (the fading floor grid, twelve box edges, sixteen band
// lines) on a 260 x 162 picture: written straight by the line canvas against the same strokes
// through JUCE's software renderer.
#include "ui/style/LineCanvas.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace
{
// End points are in picture pixels. The canvas path looks at round only when fades is false, so a
// stroke with both set would be drawn differently by the two benchmarks; spaceViewFrame makes
// none.
struct Stroke
{
    juce::Point<float> a, b;
    float width;
    bool fades, round;
};

std::vector<Stroke> spaceViewFrame()
{
    std::vector<Stroke> strokes;
    const juce::Point<float> c (130.0f, 92.0f);
    // A floor grid seen from above and in front: lines converging away from the viewer.
    for (int i = -4; i <= 4; ++i)
    {
        // u runs from -1 to 1 in steps of 0.25, giving nine lines in each direction.
        const float u = (float) i / 4.0f;
        // The near end is at y 152 and the far end at y 67. For u = -1 the near end has x = -20,
        // outside the picture, so clipping is part of the work.
        strokes.push_back ({ c + juce::Point<float> (150.0f * u, 60.0f), c + juce::Point<float> (70.0f * u, -25.0f), 0.8f, true, false });
        const float y = 60.0f - 85.0f * (u + 1.0f) / 2.0f;
        // Narrows in step with y so that the cross lines end on the outermost converging lines: u
        // = 0 gives y = 17.5 and half = 110, the midpoint between 150 and 70.
        const float half = 150.0f - 80.0f * (u + 1.0f) / 2.0f;
        strokes.push_back ({ c + juce::Point<float> (-half, y), c + juce::Point<float> (half, y), 0.8f, true, false });
    }
    const juce::Point<float> corners[8] = { { 80, 60 }, { 180, 62 }, { 170, 110 }, { 90, 108 },
                                            { 84, 25 }, { 176, 27 }, { 166, 72 }, { 94, 70 } };
    // Four edges close each face of four corners, then the last four join corner i to corner i +
    // 4.
    const int edges[12][2] = { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 0 }, { 4, 5 }, { 5, 6 },
                               { 6, 7 }, { 7, 4 }, { 0, 4 }, { 1, 5 }, { 2, 6 }, { 3, 7 } };
    for (const auto& e : edges)
        strokes.push_back ({ corners[e[0]], corners[e[1]], 1.1f, false, true });
    for (int k = 0; k < 16; ++k)
    {
        // The lines climb and shorten: k = 0 starts at y 108 and spans x 92 to 168, k = 15 starts
        // at y 66 and spans 98 to 162.
        const float y = 108.0f - 2.8f * (float) k;
        strokes.push_back ({ { 92.0f + 0.4f * (float) k, y }, { 168.0f - 0.4f * (float) k, y + 1.5f }, 1.4f, false, false });
    }
    return strokes;
}

// Half transparent, so each stroke has to be blended with what is already drawn.
const auto colour = juce::Colour (0xffe9e5dc).withAlpha (0.5f);
} // namespace

static void spaceViewLinesCanvas (benchmark::State& state)
{
    const auto strokes = spaceViewFrame();
    juce::Image picture (juce::Image::ARGB, 260, 162, true);
    for (auto _ : state)
    {
        // Without clearing, the translucent strokes would build up from frame to frame. Both
        // benchmarks include this cost.
        picture.clear (picture.getBounds());
        // Made anew for each frame, so its setup is timed, like that of the Graphics object in the
        // other benchmark.
        vesk::ui::LineCanvas canvas (picture, 1.0f);
        for (const auto& s : strokes)
        {
            if (s.fades)
                canvas.fadingLine (s.a, s.b, s.width, colour, { 130.0f, 92.0f }, 120.0f);
            else
                canvas.line (s.a, s.b, s.width, colour, s.round ? vesk::ui::LineCanvas::Caps::round : vesk::ui::LineCanvas::Caps::butt);
        }
        benchmark::DoNotOptimize (picture.getPixelAt (130, 92));
    }
}
BENCHMARK (spaceViewLinesCanvas)->Unit (benchmark::kMicrosecond);

static void spaceViewLinesRenderer (benchmark::State& state)
{
    const auto strokes = spaceViewFrame();
    juce::Image picture (juce::Image::ARGB, 260, 162, true);
    for (auto _ : state)
    {
        picture.clear (picture.getBounds());
        juce::Graphics g (picture);
        // The gradient runs from x = 130 to x = 250, which matches the centre and the 120 pixel
        // distance given to the canvas's fadingLine.
        for (const auto& s : strokes)
        {
            juce::Path p;
            p.startNewSubPath (s.a);
            p.lineTo (s.b);
            if (s.fades)
                g.setGradientFill (juce::ColourGradient (colour, 130.0f, 92.0f, colour.withAlpha ((juce::uint8) 0), 250.0f, 92.0f, true));
            else
                g.setColour (colour);
            g.strokePath (p, s.round ? juce::PathStrokeType (s.width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
                                     : juce::PathStrokeType (s.width));
        }
        benchmark::DoNotOptimize (picture.getPixelAt (130, 92));
    }
}
BENCHMARK (spaceViewLinesRenderer)->Unit (benchmark::kMicrosecond);
