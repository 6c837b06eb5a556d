/*
 * Paints the editor's fixed artwork into a cached bitmap and draws the live values over it on each
 * paint. paintContent rebuilds the bitmap only when it is invalid or the pixel scale moved;
 * drawBackground then layers texture, insets, paper panels, captions and wires, in that order,
 * because later layers lie on earlier ones. Values that change stay out of the bitmap and are
 * drawn by drawValueReadouts. currentReadouts describes the same values as text plus area, so that
 * timerCallback can repaint just those that changed. The two must therefore agree on texts,
 * offsets and heights.
 */
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "ui/editor/PluginEditor.h"
#include "ui/style/Painting.h"
#include "ui/style/UiResources.h"

#include <cmath>

namespace ui = vesk::ui;

namespace
{

/** The paper panel spans the space and size areas. */
const juce::Rectangle<float> lightSurface { 384.0f, 396.0f, 496.0f, 124.0f };

// Decided by the centre point alone, so an area that straddles the edge still gets one ink. The
// rectangle holds fixed design coordinates, x 384 to 880 and y 396 to 520, and does not follow the
// layout: move the space or size areas and it has to be moved too.
bool onLight (juce::Rectangle<float> area) { return lightSurface.contains (area.getCentre()); }
} // namespace

// A value of 1 reads 50% and a value of 2 reads 100%.
juce::String VeskAudioProcessorEditor::intensityText (double v) { return juce::String (nint (v * 50.0)) + "%"; }

juce::String VeskAudioProcessorEditor::tailText (double v)
{
    // Short tails keep one decimal, where a tenth is still audible in the number: 2.5 gives "2.5
    // S", while 12.4 gives "12 S".
    return (v < 10.0 ? juce::String (v, 1) : juce::String (nint (v))) + " S";
}

juce::String VeskAudioProcessorEditor::sizeText (double v)
{
    // A logarithmic scale over two octaves, so each doubling adds 50 points: 0.5 gives 0%, 1 gives
    // 50% and 2 gives 100%. The clamp keeps the percentage within 0 to 100 and the logarithm away
    // from zero and negative input.
    const double c = juce::jlimit (0.5, 2.0, v);
    return juce::String (nint (std::log (2.0 * c) / std::log (4.0) * 100.0)) + "%";
}

juce::String VeskAudioProcessorEditor::rateText (double v)
{
    // 440 reads "440 HZ" and 1500 reads "1.5 KHZ".
    if (v >= 1000.0)
        return juce::String (v / 1000.0, 1) + " KHZ";
    return juce::String (nint (v)) + " HZ";
}

void VeskAudioProcessorEditor::paintContent (juce::Graphics& g)
{
    const float W = processorRef.advancedOpen ? EditorLayout::advancedWidth : EditorLayout::designWidth;
    const float c = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Only a missing bitmap or a new pixel scale is noticed here. Anything else the background
    // depends on, such as advancedOpen or the position of a component, needs the cache cleared by
    // whoever changes it. The tolerance keeps float noise in the scale from causing a full redraw.
    if (! backgroundCache.isValid() || std::abs (c - backgroundScale) > 0.001f)
    {
        backgroundScale = c;
        // Sized in physical pixels: at scale 2 the bitmap has twice the design width and height.
        // The lower bound of 1 is there because an image without width or height is not valid.
        backgroundCache = juce::Image (juce::Image::RGB, juce::jmax (1, nint (W * c)),
                                       juce::jmax (1, nint (EditorLayout::designHeight * c)), true);
        juce::Graphics bg (backgroundCache);
        // Lets drawBackground work in design units whatever the pixel scale.
        bg.addTransform (juce::AffineTransform::scale (c));
        // Asked before drawing: if the texture arrives in the middle of it, the flag still says it
        // was missing, and timerCallback drops this bitmap once the images are in.
        backgroundLacksTexture = UiResources::getShared()->isArriving ("j6_panel.jpg");
        drawBackground (bg);
        ++backgroundRenders;
    }
    // Copied pixel for pixel: stretched by the fraction of a pixel the window's size leaves over,
    // the picture would be resampled and its small captions blurred.
    ui::drawOnDevicePixels (g, backgroundCache, backgroundScale, content);
    juce::ignoreUnused (W);
    // Outside the cache, so a moving value costs only its own text and not a new background.
    drawValueReadouts (g);
}

void VeskAudioProcessorEditor::drawBackground (juce::Graphics& g)
{
    const float W = processorRef.advancedOpen ? EditorLayout::advancedWidth : EditorLayout::designWidth;
    ui::drawPanelTexture (g, { 0.0f, 0.0f, W, EditorLayout::designHeight });
    const auto& L = layout;
    for (auto* a : { &L.intensityArea, &L.toneArea, &L.smoothArea, &L.imprintArea, &L.pitchArea, &L.noiseArea,
                     &L.levelFollowArea, &L.rateArea })
        ui::drawInset (g, *a);
    drawLightPanel (g);
    if (processorRef.advancedOpen)
    {
        const auto& a = L.advancedArea;
        // The 12 units taken off the width leave a margin on the right, while the left edge stays
        // flush with the area. The height is the full design height less 24, which gives equal
        // margins above and below when the area starts at the top.
        drawPaperPanelRect (g, { a.getX(), a.getY() + 12.0f, a.getWidth() - 12.0f, EditorLayout::designHeight - 24.0f }, 10.0f);
    }
    drawCaptions (g);
}

void VeskAudioProcessorEditor::drawLightPanel (juce::Graphics& g)
{
    // The panel is one six-cornered outline: the row from space to size, with the glitch area
    // hanging below its right end. A single path lets the shadow, gradient and edge run round it
    // without a seam. The glitch area's right edge is not used, as the outline follows the right
    // edge of the row.
    const auto U = layout.spaceArea.getUnion (layout.sizeArea);
    const auto& gl = layout.glitchArea;
    juce::Path outline;
    outline.startNewSubPath (U.getX(), U.getY());
    outline.lineTo (U.getRight(), U.getY());
    outline.lineTo (U.getRight(), gl.getBottom());
    outline.lineTo (gl.getX(), gl.getBottom());
    outline.lineTo (gl.getX(), U.getBottom());
    outline.lineTo (U.getX(), U.getBottom());
    outline.closeSubPath();
    drawPaperPanel (g, outline.createPathWithRoundedCorners (9.0f));

    g.setColour (juce::Colour (0x241b1a18));
    const auto& S = layout.spaceArea;
    const auto& T = layout.tailArea;
    const auto& Z = layout.sizeArea;
    // Each divider stands in the middle of the gap between two neighbouring areas.
    for (float x : { (S.getRight() + T.getX()) / 2.0f, (T.getRight() + Z.getX()) / 2.0f })
        g.fillRect (juce::Rectangle<float> (x, U.getY() + 16.0f, 1.0f, (U.getBottom() - 14.0f) - (U.getY() + 16.0f)));
    g.fillRect (juce::Rectangle<float> (gl.getX() + 16.0f, gl.getY() - 4.0f, gl.getWidth() - 32.0f, 1.0f));

    // The glitch area is split by a divider 172 units from its left edge. This caption is centred
    // in the left part, 86 units in; "amount" sits 22 units left of the right part's middle. The
    // divider drawn below uses the same 172, so change them together.
    ui::drawCaption (g, "glitch", { (gl.getX() + (gl.getX() + 172.0f)) / 2.0f, gl.getY() + 13.0f }, 9.0f, 0.9f, true);
    ui::drawCaption (g, "amount", { (gl.getRight() + (gl.getX() + 172.0f)) / 2.0f - 22.0f, gl.getCentreY() }, 9.0f, 0.9f, true);
    g.setColour (juce::Colour (0x2e1b1a18));
    g.fillRect (juce::Rectangle<float> (gl.getX() + 172.0f, gl.getY() + 12.0f, 1.0f, gl.getHeight() - 24.0f));
}

void VeskAudioProcessorEditor::drawPaperPanel (juce::Graphics& g, const juce::Path& path)
{
    const auto b = path.getBounds();
    // Three growing shadows: pass 3 drops 2.4 units with a 4.8 stroke, pass 1 drops 0.8 with a 1.6
    // stroke. Each is 20% black, so where the three strokes overlap beside the panel they build up
    // to about 49%, fading outwards like a blur.
    for (int n = 3; n >= 1; --n)
    {
        auto shadow = path;
        shadow.applyTransform (juce::AffineTransform::translation (0.0f, 0.8f * (float) n));
        // The cast picks the byte overload of withAlpha; a plain int would be ambiguous between it
        // and the float one.
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x33));
        g.strokePath (shadow, juce::PathStrokeType (1.6f * (float) n, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        g.fillPath (shadow);
    }
    // Opaque, so it hides the shadows' insides and leaves only their rims showing.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffefebe2), 0.0f, b.getY(), juce::Colour (0xffe2ddd2), 0.0f,
                                             b.getBottom(), false));
    g.fillPath (path);
    {
        // Limits the clip and the opacity to the grain. Left in force, the clip would cut away the
        // outer half of the edge stroke drawn afterwards.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (path);
        g.setOpacity (0.35f);
        const auto grain = ui::makeGrainImage (juce::jmax (1, (int) b.getWidth()), juce::jmax (1, (int) b.getHeight()));
        g.drawImageAt (grain, (int) b.getX(), (int) b.getY());
    }
    // The edge runs from translucent white at the top to faint black at the bottom, as if lit from
    // above.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 0xb2), 0.0f, b.getY(),
                                             juce::Colours::black.withAlpha ((juce::uint8) 0x1f), 0.0f, b.getBottom(), false));
    g.strokePath (path, juce::PathStrokeType (1.0f));
}

void VeskAudioProcessorEditor::drawPaperPanelRect (juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    juce::Path p;
    p.addRoundedRectangle (r, corner);
    drawPaperPanel (g, p);
}

void VeskAudioProcessorEditor::drawCaptions (juce::Graphics& g)
{
    if (logo != nullptr)
        logo->drawWithin (g, { 52.0f, 23.5f, 90.5266f, 25.0f }, juce::RectanglePlacement::centred, 1.0f);

    g.setColour (juce::Colour (0xff2a2525));
    // Taken from the components' current bounds, so they must be laid out before the background is
    // rendered.
    const float sepA = (float) (mixKnob.slider.getX() + mixKnob.slider.getWidth() / 2 + 25);
    const float sepB = (float) (bypassSwitch.getX() - 6);
    for (float x : { sepA, sepB })
        g.fillRect (juce::Rectangle<float> (x, 24.0f, 1.0f, 28.0f));

    const auto& L = layout;
    // dy is measured down from the top of the area. The pointers refer into layout and live only
    // for this call.
    struct Caption { const char* text; const juce::Rectangle<float>* area; float dy, height; };
    const Caption captions[] = {
        { "intensity", &L.intensityArea, 17, 10.5f }, { "tone", &L.toneArea, 17, 10.5f },
        { "space", &L.spaceArea, 17, 10.5f },         { "tail", &L.tailArea, 17, 10.5f },
        { "size", &L.sizeArea, 17, 10.5f },           { "smooth", &L.smoothArea, 12, 9.0f },
        { "imprint", &L.imprintArea, 12, 9.0f },      { "pitch", &L.pitchArea, 12, 9.0f },
        { "noise", &L.noiseArea, 16, 10.5f },         { "level", &L.levelFollowArea, 16, 9.5f },
        { "rate", &L.rateArea, 16, 10.5f } };
    for (const auto& c : captions)
        ui::drawCaption (g, c.text, { c.area->getCentreX(), c.area->getY() + c.dy }, c.height, 0.92f, onLight (*c.area));
    // Second line of the "level" caption, placed 81 units down the area, which is why it is not in
    // the table.
    ui::drawCaption (g, "follow", { L.levelFollowArea.getCentreX(), L.levelFollowArea.getY() + 81.0f }, 9.5f, 0.92f, false);

    drawSignalWires (g);
}

void VeskAudioProcessorEditor::drawSignalWires (juce::Graphics& g)
{
    const auto& L = layout;
    const auto& I = L.intensityArea;
    const auto& T = L.toneArea;
    const auto& S = L.spaceArea;
    const auto U = L.spaceArea.getUnion (L.sizeArea);
    const auto& Sm = L.smoothArea;
    const auto& Im = L.imprintArea;
    const auto& P = L.pitchArea;
    const auto& A = L.autoArea;
    const auto& N = L.noiseArea;
    const auto& LF = L.levelFollowArea;
    const auto& NS = L.noiseStopArea;
    // Height of the shared horizontal run, halfway between the intensity and smooth areas.
    const float y1 = (I.getBottom() + Sm.getY()) / 2.0f;
    // The middle of the area without its lowest 8 units: a height of 48 gives 20 below the top.
    // Areas shorter than 8 give their top edge.
    const float ya = A.getY() + juce::jmax (0.0f, A.getHeight() - 8.0f) / 2.0f;
    const float yn = NS.getY() + juce::jmax (0.0f, NS.getHeight() - 8.0f) / 2.0f;
    using Pt = juce::Point<float>;
    struct Wire { std::vector<Pt> points; int style, end; };
    // Points derive from the areas, so the wires follow the layout. Most ends stop 4 or 5 units
    // short of an area to leave a gap. The first wire ends at the junction where the second
    // begins.
    const Wire wires[] = {
        { { { I.getCentreX(), I.getBottom() + 4 }, { I.getCentreX(), y1 } }, 0, 1 },
        { { { I.getCentreX(), y1 }, { Sm.getCentreX(), y1 }, { Sm.getCentreX(), Sm.getY() - 4 } }, 0, 1 },
        { { { I.getCentreX() + 3, y1 }, { Im.getCentreX(), y1 }, { Im.getCentreX(), Im.getY() - 4 } }, 1, 2 },
        { { { Im.getRight() + 4, Sm.getCentreY() + 8 }, { P.getX() - 4, Sm.getCentreY() + 8 } }, 0, 0 },
        { { { T.getCentreX(), T.getBottom() + 4 }, { T.getCentreX(), y1 }, { P.getRight() + 14, y1 }, { P.getRight() + 14, ya } }, 0, 0 },
        { { { P.getRight() + 18, ya }, { A.getX() - 5, ya } }, 1, 2 },
        { { { S.getCentreX() + 27, U.getBottom() + 4 }, { S.getCentreX() + 27, ya }, { A.getRight() + 5, ya } }, 2, 1 },
        { { { T.getRight() + 4, T.getY() + 82 }, { U.getX() - 4, T.getY() + 82 } }, 0, 0 },
        { { { N.getRight() + 4, yn }, { LF.getX() - 4, yn } }, 0, 0 },
        { { { LF.getRight() + 4, yn }, { NS.getX() - 4, yn } }, 0, 0 } };
    for (const auto& w : wires)
        ui::drawWire (g, w.points, w.style, w.end);
}

namespace
{
juce::Rectangle<float> readoutBox (const juce::Rectangle<float>& area, float dy, float height)
{
    // Centred dy below the area's top: with dy 35 and height 16 the box runs from 23 to 47.
    return { area.getCentreX() - 100.0f, area.getY() + dy - 0.75f * height, 200.0f, 1.5f * height };
}
} // namespace

// timerCallback compares this list with the previous one by index and repaints the area of each
// item whose text differs. Keep the order and count stable, and add an item here for each new
// value that is drawn, or it will stay stale on screen.
std::vector<VeskAudioProcessorEditor::ReadoutItem> VeskAudioProcessorEditor::currentReadouts()
{
    const auto& L = layout;
    const bool autoOn = autoToggle.getToggleState();
    const double b = processorRef.autoBalance.load();
    // In auto mode one balance drives both: 0.3 reads tone 70 and space 30, whatever the knobs
    // say.
    const double tone = autoOn ? 1.0 - b : toneKnob.slider.getValue();
    const double space = autoOn ? b : spaceKnob.slider.getValue();
    // Rounded out to whole pixels plus one, so that antialiased edges are repainted too.
    auto box = [] (const juce::Rectangle<float>& a, float dy, float h) { return readoutBox (a, dy, h).getSmallestIntegerContainer().expanded (1); };
    std::vector<ReadoutItem> items {
        { intensityText (intensityKnob.slider.getValue()), box (L.intensityArea, 35, 16) },
        { juce::String (nint (tone * 100.0)), box (L.toneArea, 35, 16) },
        { juce::String (nint (space * 100.0)), box (L.spaceArea, 35, 16) },
        { tailText (tailKnob.slider.getValue()), box (L.tailArea, 35, 16) },
        { sizeText (sizeKnob.slider.getValue()), box (L.sizeArea, 35, 16) },
        { rateText (rateKnob.slider.getValue()), box (L.rateArea, 37, 17) } };
    auto* noise = processorRef.parameters.getParameter (vesk::ParamIds::noiseType);
    // A missing parameter still yields an item, which keeps the later indices in place.
    items.push_back ({ noise != nullptr ? noise->getCurrentValueAsText() : juce::String(), noiseNameArea.expanded (4) });
    for (auto* button : { &noiseScreen.previousButton, &noiseScreen.nextButton })
        items.push_back ({ button->isOver() ? "over" : "", button->getBounds().expanded (2) });
    return items;
}

void VeskAudioProcessorEditor::drawValueReadouts (juce::Graphics& g)
{
    const auto& L = layout;
    const bool autoOn = autoToggle.getToggleState();
    const double b = processorRef.autoBalance.load();
    const double tone = autoOn ? 1.0 - b : toneKnob.slider.getValue();
    const double space = autoOn ? b : spaceKnob.slider.getValue();
    struct Readout { juce::String text; const juce::Rectangle<float>* area; float dy, height; };
    const Readout readouts[] = {
        { intensityText (intensityKnob.slider.getValue()), &L.intensityArea, 35, 16 },
        { juce::String (nint (tone * 100.0)), &L.toneArea, 35, 16 },
        { juce::String (nint (space * 100.0)), &L.spaceArea, 35, 16 },
        { tailText (tailKnob.slider.getValue()), &L.tailArea, 35, 16 },
        { sizeText (sizeKnob.slider.getValue()), &L.sizeArea, 35, 16 },
        { rateText (rateKnob.slider.getValue()), &L.rateArea, 37, 17 } };
    for (const auto& r : readouts)
    {
        g.setFont (ui::makeFont (r.height, 1).withExtraKerningFactor (0.03f));
        g.setColour (onLight (*r.area) ? ui::colours::ink : ui::colours::cream);
        g.drawText (r.text, readoutBox (*r.area, r.dy, r.height), juce::Justification::centred, false);
    }

    if (auto* noise = processorRef.parameters.getParameter (vesk::ParamIds::noiseType))
        ui::drawCaption (g, noise->getCurrentValueAsText(), noiseNameArea.toFloat().getCentre(), 11.5f, 0.95f, false);

    for (auto* button : { &noiseScreen.previousButton, &noiseScreen.nextButton })
    {
        const auto centre = button->getBounds().toFloat().getCentre();
        // Mirrors the arrow: with -1 the shaft runs from 7 right of the centre to 7 left of it,
        // and the head follows.
        const float d = button == &noiseScreen.previousButton ? -1.0f : 1.0f;
        juce::Path p;
        p.startNewSubPath (centre.x - 7 * d, centre.y);
        p.lineTo (centre.x + 7 * d, centre.y);
        p.startNewSubPath (centre.x + 3 * d, centre.y - 4);
        p.lineTo (centre.x + 7 * d, centre.y);
        p.lineTo (centre.x + 3 * d, centre.y + 4);
        g.setColour (ui::colours::cream.withAlpha (button->isOver() ? 1.0f : 0.7f));
        g.strokePath (p, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}
