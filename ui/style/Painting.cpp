/*
 * Paints the knobs, keys, chips, panels, captions and wires from plain geometry, holding no state
 * between calls. Larger drawings are built from smaller ones: a key button works out its area and
 * passes it to drawKeyImage, which adds the glow, image slices, lamp and label in back-to-front
 * order. Images come from the shared UiResources; knobs and keys ask for a copy sized to the
 * physical pixels and fall back to a flat shape if there is none. Helpers that change the clip or
 * transform restore it, but many leave their own colour or font set, so callers must set theirs
 * again. The pill button's look and feel at the end uses the same helpers.
 */
#include "ui/style/Painting.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/UiResources.h"
#include <cmath>

namespace vesk::ui
{
namespace
{
    // The image's resource name, and the flat colour drawn when that image can't be had.
    struct KeyVariant
    {
        const char* image;
        juce::Colour fallback;
    };

    // Out-of-range numbers are clamped, so 7 gives the last entry. The table is built on the first
    // call and stays, so the reference remains valid.
    const KeyVariant& keyVariant (int variant)
    {
        static const KeyVariant variants[] { { "j6_key_cream.png", juce::Colour (0xffe9e2d3) },
                                             { "j6_key_black.png", juce::Colour (0xff1a1a1a) },
                                             { "j6_key_square.png", juce::Colour (0xff1a1a1a) } };
        return variants[juce::jlimit (0, 2, variant)];
    }

    // Takes a diameter, whereas drawKnob and drawLamp take a radius.
    void fillCircle (juce::Graphics& g, juce::Point<float> centre, float diameter)
    {
        g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (centre));
    }
} // namespace

// The nearest component with a surface property decides, starting with c itself, whatever the
// value: a "black" panel inside a "light" window gives false. With no such property up to the top,
// the answer is false too.
bool isOnLightSurface (const juce::Component& c)
{
    for (const auto* comp = &c; comp != nullptr; comp = comp->getParentComponent())
        if (const auto* v = comp->getProperties().getVarPointer (props::surface))
            return v->toString() == "light";
    return false;
}

bool isBlackSurface (const juce::Component& c)
{
    return props::getText (c, props::surface) == "black";
}

// Leaves 10 px around the knob by default: an 80 by 100 component gives radius 30 and a 60 px
// square at (10, 20). ModSlider places its rings, dots and hit area from this box, so a change
// here moves them as well.
juce::Rectangle<float> getKnobBounds (const juce::Component& c)
{
    const float w = (float) c.getWidth(), h = (float) c.getHeight();
    float r = std::min (w, h) / 2.0f - 10.0f;
    // The property replaces the computed radius as it stands, without being fitted to the
    // component's size.
    if (const auto* v = c.getProperties().getVarPointer (props::knobRadius))
        r = (float) (double) *v;
    // Below 20 px of width or height the default radius is negative, hence nonNegative.
    return nonNegative (w / 2.0f - r, h / 2.0f - r, 2.0f * r, 2.0f * r);
}

// Layers go from back to front: shadow, ticks, value arc, face, hover tint, pointer. Angles are
// radians clockwise from the top, and origin is the angle the value arc grows from. Everything is
// measured from r, the radius of the arc's centre line.
void drawKnob (juce::Graphics& g, juce::Point<float> centre, float r, float start, float end, float angle,
               float origin, bool enabled, bool hover, bool light)
{
    const float f = enabled ? 1.0f : 0.45f;
    const float fr = 0.8f * r;

    // Shadow
    const juce::Point<float> shadowCentre (centre.x, centre.y + 2.0f);
    // The gradient reaches full transparency exactly at the circle's edge, so the shadow shows no
    // rim.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha ((light ? 0.38f : 0.6f) * f), shadowCentre,
                                             juce::Colours::transparentBlack, shadowCentre.translated (r, 0.0f), true));
    fillCircle (g, shadowCentre, 2.0f * r);

    // Ticks: 29, every seventh major.
    const auto markColour = light ? colours::ink : colours::cream;
    for (int i = 0; i <= 28; ++i)
    {
        // Twenty-nine ticks have 28 gaps: dividing by 28 puts the first tick on start and the last
        // on end.
        const float a = start + (end - start) * (float) i / 28.0f;
        const bool major = i % 7 == 0;
        const float alpha = major ? (light ? 0.75f : 0.55f) : (light ? 0.45f : 0.32f);
        g.setColour (markColour.withAlpha (alpha * f));
        // The ticks lie between the face, which ends at 0.8 r, and the arc around r. Major ones
        // reach further inwards; both kinds end at 0.95 r.
        g.drawLine ({ pointOnCircle (centre, a, (major ? 0.83f : 0.86f) * r), pointOnCircle (centre, a, 0.95f * r) },
                    major ? 1.1f : 0.9f);
    }

    // Value arc
    if (std::abs (angle - origin) > 0.01f)
    {
        // Ordering the two angles lets the arc grow either way from the origin, as a knob with its
        // zero in the middle needs. Within 0.01 rad of the origin no arc is drawn.
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, r, r, 0.0f, std::min (angle, origin), std::max (angle, origin), true);
        g.setColour (colours::glowRed.withAlpha (f));
        // The stroke is 0.075 r wide but at least 2 px, a floor that applies below a radius of
        // about 27.
        g.strokePath (arc, juce::PathStrokeType (std::max (0.075f * r, 2.0f), juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::butt));
    }

    // Face, never rotated: the pointer dot shows the value.
    const float d = 1.6f * r;
    const auto face = juce::Rectangle<float> (d, d).withCentre (centre);
    // Asks for the face in physical pixels: r = 30 gives 48 px, so 96 at a pixel scale of 2. The
    // floor of 1 avoids a request for size 0.
    auto image = UiResources::getShared()->getImageForSize ("j6_knob.png",
                                                            juce::roundToInt (std::max (1.0f, getPixelScale (g) * d)));
    if (image.isValid())
    {
        g.setOpacity (f);
        g.drawImage (image, face, juce::RectanglePlacement::stretchToFit);
        g.setOpacity (1.0f);
    }
    else
    {
        g.setColour (juce::Colour (0xff1a1a1a));
        g.fillEllipse (face);
    }

    if (hover && enabled)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0d));
        g.fillEllipse (face);
    }

    g.setColour (colours::cream.withAlpha (f));
    // The dot's centre is at 0.576 r, well within the face, and its radius never falls below 1.6
    // px, so it stays visible on small knobs.
    fillCircle (g, pointOnCircle (centre, angle, 0.72f * fr), 2.0f * std::max (0.065f * r, 1.6f));
}

// Hover and press add up: a pressed chip under the mouse is first brightened, then darkened. The
// corner radius is 0.3 of the height up to 8 px, so 6 at height 20 and 8 at height 40.
void drawChip (juce::Graphics& g, juce::Rectangle<float> area, bool on, bool highlighted, bool down)
{
    const float c = std::min (0.3f * area.getHeight(), 8.0f);
    auto fill = juce::Colour (0xff262222);
    if (highlighted)
        fill = fill.brighter (0.06f);
    if (down)
        fill = fill.darker (0.12f);
    g.setColour (fill);
    g.fillRoundedRectangle (area, c);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0d));
    // Starts and ends one corner radius in, so the light edge stays off the rounded corners.
    g.drawLine (area.getX() + c, area.getY() + 1.0f, area.getRight() - c, area.getY() + 1.0f, 1.0f);

    // Half a pixel in, a 1 px outline falls within the area's edge pixels instead of straddling
    // the border.
    const auto outline = nonNegative (area.getX() + 0.5f, area.getY() + 0.5f, area.getWidth() - 1.0f,
                                      area.getHeight() - 1.0f);
    if (on)
    {
        g.setColour (colours::red.brighter (0.1f));
        g.drawRoundedRectangle (outline, c, 1.3f);
    }
    else
    {
        g.setColour (colours::ruleLight.withAlpha ((juce::uint8) 0xcc));
        g.drawRoundedRectangle (outline, c, 1.0f);
    }
}

void drawKeyButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool down)
{
    const int variant = props::getKeyVariant (button);
    // The bottom 8 px are kept for the glow under a lit key, which drawKeyImage lets spill below
    // the key's edge.
    auto area = nonNegative (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight() - 8.0f);
    if (variant == 2)
    {
        // This variant is square: the largest square that fits, centred in what remains.
        const float side = std::min (area.getWidth(), area.getHeight());
        area = area.withSizeKeepingCentre (side, side);
    }
    drawKeyImage (g, area.reduced (1.0f), variant, button.getButtonText(), button.getToggleState(),
                  highlighted && button.isEnabled(), down, props::getBool (button, props::j6led));
}

void drawKeyImage (juce::Graphics& g, juce::Rectangle<float> area, int variant, const juce::String& label, bool on,
                   bool highlighted, bool down, bool lamp)
{
    const auto& kv = keyVariant (variant);
    const float x = area.getX(), w = area.getWidth(), h = area.getHeight();
    // Image, tint and label all start from y, so a pressed key sinks by 1 px as one piece. The
    // bounds passed in don't change.
    const float y = area.getY() + (down ? 1.0f : 0.0f);

    // Drawn before the key, which then covers the upper part and leaves the light showing beneath.
    if (on)
        drawGlow (g, { x + w / 2.0f, y + h - 1.0f }, 0.42f * w, 7.0f, 0.5f);

    auto resources = UiResources::getShared();
    // The full image only supplies the proportions; the copy made for the wanted size is what gets
    // drawn.
    auto full = resources->getImage (kv.image);
    if (full.isValid() && h > 0.0f)
    {
        // The width in physical pixels at which the image's height matches the key: a 200 by 100
        // image on a 40 px key at scale 2 needs 160.
        const float wanted = (float) full.getWidth() * h * getPixelScale (g) / (float) full.getHeight();
        auto copy = resources->getImageForSize (kv.image, juce::roundToInt (std::max (1.0f, wanted)));
        const int cw = copy.getWidth(), ch = copy.getHeight();
        // Each end cap is 0.48 of the height, in copy pixels first and then on screen. A copy 80
        // px high drawn at h = 40 has caps of 38 px, shown 19 wide.
        const int cap = (int) (0.48f * (float) ch);
        const float capOnScreen = (float) cap * h / (float) ch;

        // Stretching needs room for both caps and 2 px more. With caps of 19, a key up to 40 wide
        // gets the whole image squeezed in, as does the square variant.
        if (variant == 2 || w <= 2.0f * capOnScreen + 2.0f)
        {
            drawImageArea (g, copy, copy.getBounds(), { x, y, w, h });
        }
        else
        {
            // Three slices: the end caps keep their shape, the uniform middle stretches.
            drawImageArea (g, copy, { 0, 0, cap, ch }, { x, y, capOnScreen + 0.5f, h });
            // The middle reaches half a pixel into each cap and the caps half a pixel into it;
            // otherwise the soft slice edges could leave faint seams.
            drawImageArea (g, copy, { cap, 0, cw - 2 * cap, ch },
                           { x + capOnScreen - 0.5f, y, w - 2.0f * capOnScreen + 1.0f, h });
            drawImageArea (g, copy, { cw - cap, 0, cap, ch }, { x + w - capOnScreen - 0.5f, y, capOnScreen + 0.5f, h });
        }
    }
    else
    {
        g.setColour (kv.fallback);
        g.fillRoundedRectangle (nonNegative (x, y, w, h), 5.0f);
    }

    if (highlighted)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0d));
        g.fillRoundedRectangle (nonNegative (x + 2.0f, y + 2.0f, w - 4.0f, h - 4.0f), 4.0f);
    }

    if (on)
    {
        // The red wash is a plain rectangle, so the rounded clip keeps it out of the corners. The
        // saved state lifts the clip again before the label is drawn.
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path clip;
        clip.addRoundedRectangle (nonNegative (x + 1.0f, y + 1.0f, w - 2.0f, h - 2.0f), 5.0f);
        g.reduceClipRegion (clip);
        g.setGradientFill (juce::ColourGradient (colours::glowRed.withAlpha ((juce::uint8) 0), x, y + 0.7f * h,
                                                 colours::glowRed.withAlpha ((juce::uint8) 0x38), x, y + h, false));
        g.fillRect (nonNegative (x, y + 0.7f * h, w, 0.3f * h));
    }

    // Lamp and label share the upper 84 % of the key. At h = 50 that is 42: the lamp's centre is
    // 12.6 down and its label box runs from 17.64 to 42.
    const float lh = 0.84f * h;
    const auto labelColour = variant == 0 ? juce::Colour (0xff3b3732)
                                          : colours::cream.withAlpha (on || highlighted ? 1.0f : 0.88f);
    if (lamp)
    {
        const juce::Point<float> lampCentre (x + w / 2.0f, y + 0.3f * lh);
        if (on)
        {
            g.setGradientFill (juce::ColourGradient (colours::glowRed.withAlpha ((juce::uint8) 0xcc), lampCentre,
                                                     colours::glowRed.withAlpha ((juce::uint8) 0),
                                                     lampCentre.translated (6.0f, 0.0f), true));
            // The diameter of 12 matches the gradient's 6 px radius, so the halo ends where it has
            // faded out.
            fillCircle (g, lampCentre, 12.0f);
        }
        g.setColour (on ? juce::Colour (0xffff5a4e) : juce::Colour (0xff3a1c1c));
        fillCircle (g, lampCentre, 3.6f);

        g.setColour (labelColour);
        g.setFont (makeFont (legibleHeight (g, std::min (0.42f * lh, 13.0f)), 1));
        g.drawText (label, nonNegative (x, y + 0.42f * lh, w, 0.58f * lh), juce::Justification::centred, false);
    }
    else if (label.isNotEmpty())
    {
        // Without a lamp the label has the whole upper part to itself and is set in spaced
        // capitals; beside a lamp it keeps its own case.
        g.setColour (labelColour);
        g.setFont (makeFont (legibleHeight (g, std::min (0.42f * lh, 10.5f)), 2).withExtraKerningFactor (0.14f));
        g.drawText (label.toUpperCase(), nonNegative (x, y, w, lh), juce::Justification::centred, false);
    }
}

// The unlit lamp has an outline so that its dark fill still shows on a dark surface.
void drawLamp (juce::Graphics& g, juce::Point<float> centre, bool on, float radius)
{
    const auto circle = juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre);
    if (on)
    {
        g.setColour (colours::red.brighter (0.2f));
        g.fillEllipse (circle);
        return;
    }
    g.setColour (juce::Colour (0xff262222));
    g.fillEllipse (circle);
    g.setColour (colours::ruleLight);
    g.drawEllipse (circle, 1.0f);
}

void drawLampChip (juce::Graphics& g, juce::Rectangle<float> area, bool on, bool highlighted, bool down)
{
    const auto chip = area.reduced (1.0f);
    drawChip (g, chip, on, highlighted, down);
    g.setColour (on ? colours::red.brighter (0.2f) : colours::cream.withAlpha ((juce::uint8) 0x40));
    fillCircle (g, chip.getCentre(), 6.0f);
}

void drawPlainChip (juce::Graphics& g, juce::Rectangle<float> area)
{
    drawChip (g, area.reduced (1.0f), false, false, false);
}

// The shadow is one flat shape rather than a blur, and it reaches 2 px past the sides and 5 px
// below the area. The caller has to leave that room inside its clip, or the shadow is cut off.
void drawFloatingPanel (juce::Graphics& g, juce::Rectangle<float> area, float radius, bool shadow)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    if (shadow)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
        g.fillRoundedRectangle (nonNegative (x - 2.0f, y + 1.0f, w + 4.0f, h + 4.0f), radius + 2.0f);
    }
    g.setColour (juce::Colour (0xff161414));
    g.fillRoundedRectangle (area, radius);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x24));
    g.drawRoundedRectangle (nonNegative (x + 0.5f, y + 0.5f, w - 1.0f, h - 1.0f), radius, 1.0f);
}

void drawInset (juce::Graphics& g, juce::Rectangle<float> area)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x29));
    // Three translucent shapes of shrinking size lie on each other, so the shade deepens towards
    // the edge. The largest reaches 2.4 px past the sides and 4.5 px below.
    for (int n = 3; n >= 1; --n)
        g.fillRoundedRectangle (nonNegative (x - 0.8f * (float) n, y - 0.1f * (float) n, w + 1.6f * (float) n,
                                             h + 1.6f * (float) n),
                                9.0f + (float) n);

    // Opaque, so it hides the stacked shade inside the area and leaves only the rim outside.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff121212), x, y, juce::Colour (0xff0c0c0c), x, y + h, false));
    g.fillRoundedRectangle (area, 9.0f);

    {
        // The inner block ends the rounded clip before the rim is stroked; under that clip the
        // rim's outer edge would be trimmed.
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path well;
        well.addRoundedRectangle (area, 9.0f);
        g.reduceClipRegion (well);
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha ((juce::uint8) 0x73), x, y,
                                                 juce::Colours::transparentBlack, x, y + 10.0f, false));
        g.fillRect (nonNegative (x, y, w, 10.0f));
    }

    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 0x0d), x, y,
                                             juce::Colours::white.withAlpha ((juce::uint8) 0x21), x, y + h, false));
    g.drawRoundedRectangle (nonNegative (x + 0.5f, y + 0.5f, w - 1.0f, h - 1.0f), 9.0f, 1.0f);
}

// Separate from drawCard so that layout can learn the content area without painting. Both use this
// one rule, so they can't disagree.
juce::Rectangle<float> getCardContentArea (juce::Rectangle<float> area)
{
    return nonNegative (area.getX() + 2.0f, area.getY() + 2.0f, area.getWidth() - 4.0f, area.getHeight() - 4.0f);
}

juce::Rectangle<float> drawCard (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (juce::Colour (0xff0e0c0c));
    g.fillRoundedRectangle (area, 8.0f);
    g.setColour (colours::rule);
    g.drawRoundedRectangle (nonNegative (area.getX() + 0.5f, area.getY() + 0.5f, area.getWidth() - 1.0f,
                                         area.getHeight() - 1.0f),
                            8.0f, 1.0f);
    return getCardContentArea (area);
}

void drawPanelTexture (juce::Graphics& g, juce::Rectangle<float> area)
{
    // Painted first, so a panel without its image is still filled. In that case the darkening at
    // the end is skipped too.
    g.setColour (juce::Colour (0xff101010));
    g.fillRect (area);

    auto image = UiResources::getShared()->getImage ("j6_panel.jpg");
    if (! image.isValid())
        return;

    juce::Graphics::ScopedSaveState saved (g);
    // The last column and row of tiles usually run past the area, and only this clip holds them
    // in.
    g.reduceClipRegion (area.toNearestInt());
    // The texture is made at twice the design size: tiles are drawn at half its pixel size.
    const float tileW = (float) image.getWidth() / 2.0f, tileH = (float) image.getHeight() / 2.0f;
    // Tiling starts at the area's own corner: an image 512 px wide repeats every 256 units from
    // there.
    for (float ty = area.getY(); ty < area.getBottom(); ty += tileH)
        for (float tx = area.getX(); tx < area.getRight(); tx += tileW)
            g.drawImage (image, { tx, ty, tileW, tileH }, juce::RectanglePlacement::stretchToFit);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x61));
    g.fillRect (area);
}

juce::Image makeGrainImage (int width, int height)
{
    // Sizes below 1 still give a valid 1 px image, and the loops then touch nothing. It starts
    // cleared, so pixels that get no grain stay transparent.
    juce::Image image (juce::Image::ARGB, std::max (1, width), std::max (1, height), true);
    // The fixed seed gives the same grain on every call with the same size.
    juce::Random random (3);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const float u = random.nextFloat();
            // About 1.5 % of the pixels become clear specks at 0.12. Draws between 0.6 and 0.985
            // give a faint haze up to 0.027, so 0.8 gives 0.014, and the lower 60 % give nothing.
            const float alpha = u > 0.985f ? 0.12f : (u > 0.6f ? (u - 0.6f) * 0.07f : 0.0f);
            if (alpha > 0.0f)
                pixels.setPixelColour (x, y, juce::Colours::black.withAlpha (alpha));
        }
    return image;
}

void drawCaption (juce::Graphics& g, const juce::String& text, juce::Point<float> centre, float height, float alpha,
                  bool light)
{
    // Adjusted before anything else uses it, so the font, the box and the sideways shift all
    // follow the same height.
    height = legibleHeight (g, height);
    g.setFont (makeFont (height, 2).withExtraKerningFactor (0.24f));
    g.setColour ((light ? colours::ink : colours::cream).withAlpha (alpha));
    // The box sits 0.12 height right of the centre: half the extra space after the last letter.
    g.drawText (text.toUpperCase(),
                nonNegative (centre.x - 100.0f + 0.12f * height, centre.y - 0.8f * height, 200.0f, 1.6f * height),
                juce::Justification::centred, false);
}

// Style 0 is a solid line and any other a row of dots, with 2 in red. End marker 1 is a filled
// dot, 2 a ring, and any other value none. With fewer than two points not even the marker is
// drawn.
void drawWire (juce::Graphics& g, const std::vector<juce::Point<float>>& points, int style, int endMarker)
{
    if (points.size() < 2)
        return;

    juce::Path path;
    path.startNewSubPath (points.front());
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo (points[i]);
    path = path.createPathWithRoundedCorners (4.0f);

    const auto colour = style == 2 ? colours::glowRed : colours::wire;
    g.setColour (colour);
    if (style == 0)
    {
        g.strokePath (path, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }
    else
    {
        // Dots are spaced by distance along the wire, so the rounded path is first flattened into
        // straight pieces whose lengths can be summed.
        std::vector<juce::Line<float>> segments;
        float length = 0.0f;
        for (juce::PathFlatteningIterator it (path); it.next();)
        {
            segments.emplace_back (it.x1, it.y1, it.x2, it.y2);
            length += segments.back().getLength();
        }
        const float dot = style == 2 ? 2.0f : 1.7f;
        // Fits a whole number of gaps near 4.2 px so that dots land on both ends: length 100 gives
        // 24 gaps of about 4.17. At least one gap keeps the division valid on a very short wire.
        const int n = std::max (1, (int) std::lround (length / 4.2f));
        const float step = length / (float) n;
        for (int i = 0; i <= n; ++i)
        {
            float remaining = step * (float) i;
            // Rounding can leave the last dot a hair beyond the summed length, where no piece
            // matches; it then takes the wire's end.
            auto point = segments.back().getEnd();
            for (const auto& s : segments)
            {
                const float l = s.getLength();
                // Uses up whole pieces until the rest fits: 35 along pieces of 30 and 20 lands 5
                // into the second.
                if (remaining <= l)
                {
                    point = s.getPointAlongLine (remaining);
                    break;
                }
                remaining -= l;
            }
            fillCircle (g, point, dot);
        }
    }

    const auto last = points.back();
    const auto markerColour = style == 2 ? colours::glowRed : colours::cream.withAlpha ((juce::uint8) 0xd9);
    if (endMarker == 1)
    {
        g.setColour (markerColour);
        fillCircle (g, last, 5.0f);
    }
    else if (endMarker == 2)
    {
        // The dark disc blots out the wire's end so that the ring looks hollow. Its 6.5 px equal
        // the ring's 5.3 plus its 1.2 stroke.
        g.setColour (juce::Colour (0xff101010));
        fillCircle (g, last, 6.5f);
        g.setColour (markerColour);
        g.drawEllipse (juce::Rectangle<float> (5.3f, 5.3f).withCentre (last), 1.2f);
    }
}

void drawHairline (juce::Graphics& g, juce::Line<float> line)
{
    g.setColour (colours::rule);
    g.drawLine (line, 1.0f);
}

void strokeRounded (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float thickness)
{
    // Turning a path into a stroke is costly, so nothing is built when the clip or the path is
    // empty.
    if (g.getClipBounds().isEmpty() || path.isEmpty())
        return;
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// The ellipse is a circle of radius rx squashed about its centre: with rx 42 and ry 7 the vertical
// scale is a sixth. The gradient is squashed along with it and so fades out evenly at the rim. A
// width of 0 or less returns before the division.
void drawGlow (juce::Graphics& g, juce::Point<float> centre, float rx, float ry, float alpha)
{
    if (rx <= 0.0f)
        return;
    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::scale (1.0f, ry / rx, centre.x, centre.y));
    juce::ColourGradient gradient (colours::glowRed.withAlpha (alpha), centre, colours::glowRed.withAlpha (0.0f),
                                   centre.translated (rx, 0.0f), true);
    // A straight fade would have 0.55 of the alpha left at this point; 0.45 makes the light drop
    // faster near the middle and trail off softly.
    gradient.addColour (0.45, colours::glowRed.withAlpha (0.45f * alpha));
    g.setGradientFill (gradient);
    fillCircle (g, centre, 2.0f * rx);
}

void drawImageArea (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> source,
                    juce::Rectangle<float> destination)
{
    if (source.getWidth() <= 0 || source.getHeight() <= 0 || destination.getWidth() <= 0.0f
        || destination.getHeight() <= 0.0f || ! image.isValid() || g.getClipBounds().isEmpty())
        return;

    // The clipped image refers to the original's pixels, so taking a slice copies nothing.
    const auto part = image.getClippedImage (source);
    // Scaling comes before the move; the other way round, the destination's offset would be scaled
    // as well.
    g.drawImageTransformed (part, juce::AffineTransform::scale (destination.getWidth() / (float) source.getWidth(),
                                                                destination.getHeight() / (float) source.getHeight())
                                      .translated (destination.getX(), destination.getY()));
}

// Never below 1, so a shrunken view doesn't ask for images smaller than the logical size.
float getPixelScale (juce::Graphics& g)
{
    return std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
}

// Shifts the picture by less than a pixel so that its pixels meet the screen's, which keeps a
// picture rendered in advance sharp. An origin at 100.4 physical pixels snaps to 100, a shift of
// -0.4. The shift is in picture pixels, so pictureScale has to be the physical scale, and g must
// have its origin at the component's corner.
void drawOnDevicePixels (juce::Graphics& g, const juce::Image& picture, float pictureScale, const juce::Component& component)
{
    // Stays at zero for a component that isn't in a window, which leaves the picture unshifted.
    juce::Point<float> origin;
    if (auto* peer = component.getPeer())
        origin = peer->getComponent().getLocalPoint (&component, juce::Point<float>()) * (float) peer->getPlatformScaleFactor();
    const juce::Point<float> snapped (std::round (origin.x), std::round (origin.y));
    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::scale (1.0f / pictureScale));
    g.drawImageTransformed (picture, juce::AffineTransform::translation (snapped - origin));
}

bool clipTouches (juce::Graphics& g, juce::Rectangle<int> area)
{
    // Cutting the clip to the area is exact for a list of rectangles, and the cut is undone.
    juce::Graphics::ScopedSaveState saved (g);
    return g.reduceClipRegion (area) && ! g.isClipEmpty();
}

void paintWhatLiesBehind (juce::Graphics& g, juce::Component& component)
{
    if (auto* parent = component.getParentComponent())
    {
        juce::Graphics::ScopedSaveState state (g);
        // Moves the origin to the parent's corner, so the parent paints in its own coordinates and
        // the part behind this component falls in place. Only the parent's own paint runs:
        // siblings and grandparents don't appear.
        g.setOrigin (-component.getPosition());
        parent->paint (g);
    }
}

// Angle 0 is straight up and grows clockwise, as in JUCE's arcs; the cosine is subtracted because
// y runs downwards. A quarter turn at distance 10 gives the point 10 to the right.
juce::Point<float> pointOnCircle (juce::Point<float> centre, float angle, float distance)
{
    return { centre.x + distance * std::sin (angle), centre.y - distance * std::cos (angle) };
}

// Runs clockwise from the upper left, with height / 2 as the length of each rounded end. Expects a
// width of at least the height; in a narrower area the top and bottom edges would run backwards.
juce::Path makePillShape (juce::Rectangle<float> area)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    juce::Path p;
    p.startNewSubPath (x + h / 2.0f, y);
    // A quadratic curve goes half way to its control point, so the top edge dips by 0.035 of the
    // height in the middle. The bottom edge mirrors it.
    p.quadraticTo (x + w / 2.0f, y + 0.07f * h, x + w - h / 2.0f, y);
    // The control point outside the area makes the end fuller than a plain curve; the outline
    // passes the right edge by less than a hundredth of the height.
    p.quadraticTo (x + w + 0.075f * h, y, x + w, y + h / 2.0f);
    p.quadraticTo (x + w + 0.075f * h, y + h, x + w - h / 2.0f, y + h);
    p.quadraticTo (x + w / 2.0f, y + h - 0.07f * h, x + h / 2.0f, y + h);
    p.quadraticTo (x - 0.075f * h, y + h, x, y + h / 2.0f);
    p.quadraticTo (x - 0.075f * h, y, x + h / 2.0f, y);
    p.closeSubPath();
    return p;
}

void fillPillShape (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.fillPath (makePillShape (area));
}
} // namespace vesk::ui

// One object serves all callers. It is made on the first call and lasts until the program ends, so
// a button's pointer to it stays good.
PillButtonLnF& PillButtonLnF::getInstance()
{
    static PillButtonLnF instance;
    return instance;
}

// Ignores the colour JUCE passes in, so a button's own colour settings have no effect on the fill.
// Hover and press add up as in drawChip.
void PillButtonLnF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                          bool highlighted, bool down)
{
    auto c = vesk::ui::colours::red;
    if (highlighted)
        c = c.brighter (0.12f);
    if (down)
        c = c.darker (0.12f);
    g.setColour (c);
    // The 2 px margin leaves room for the slight bulge of the pill's ends, which the button's
    // bounds would otherwise cut.
    vesk::ui::fillPillShape (g, juce::Rectangle<float> (2.0f, 2.0f, (float) button.getWidth() - 4.0f,
                                                        (float) button.getHeight() - 4.0f));
}

// Centred in the full bounds, and the same whether the button is hovered or pressed.
void PillButtonLnF::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    vesk::ui::drawCaps (g, button.getButtonText(), button.getLocalBounds().toFloat(), 12.5f, vesk::ui::colours::cream,
                        juce::Justification::centred, 2);
}
