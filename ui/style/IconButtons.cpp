/*
 * Paints the editor's small vector buttons and handles their presses, with geometry computed from
 * the current size at each paint. IconButton picks one form in a fixed order: pill, key image,
 * labelled chip, then icon, so an earlier form hides the later ones. The forms come from component
 * properties and the label text, while the toggle state decides lamp colours and blinking. Sizes
 * are clamped at zero throughout, so a component too small for its margins draws empty shapes
 * rather than negative ones. BypassSwitch and SyncDot share the stroke, clamping and colour
 * helpers but keep no state beyond the framework button's.
 */
#include "ui/style/IconButtons.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/Painting.h"
#include "ui/style/UiResources.h"
#include <cmath>

using namespace vesk::ui;

namespace
{
using vesk::ui::colours::cream;
const juce::Colour lightRed { 0xffe24a4a };
const juce::Colour powerRed { 0xffe03535 };
const juce::Colour activeRed { 0xffc54b4b }; // red brightened by 0.2


juce::PathStrokeType roundStroke (float width)
{
    return { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

// Keeps the position and raises a negative width or height to zero.
juce::Rectangle<float> clampedRect (float x, float y, float w, float h)
{
    return { x, y, std::max (w, 0.0f), std::max (h, 0.0f) };
}

bool enabledWithAncestors (const juce::Component& c)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (! p->isEnabled())
            return false;
    return true;
}
} // namespace

//==============================================================================
IconButton::IconButton (int kind, const juce::String& name) : juce::Button (name), iconKind (kind)
{
    setTooltip (name);
}

// The mark is drawn by paintIcon alone, so a pill or a button with a text stores the state without
// showing it.
void IconButton::setActive (bool shouldBeActive)
{
    if (active == shouldBeActive)
        return;
    active = shouldBeActive;
    repaint();
}

// An empty text brings the icon back on a chip or key; a pill has no icon form and then shows no
// label.
void IconButton::setText (const juce::String& newText)
{
    text = newText;
    repaint();
}

float IconButton::getBlinkAlpha() const
{
    if (! getToggleState())
        return 1.0f;
    // Integer division numbers the 450 ms periods: 900 to 1349 ms give 2, full alpha, and 1350 ms
    // gives 3, alpha 0.4. A clock set to an empty function falls back to system time.
    const auto period = (clock ? clock() : juce::Time::currentTimeMillis()) / 450;
    return period % 2 == 0 ? 1.0f : 0.4f;
}

void IconButton::mouseDown (const juce::MouseEvent& e)
{
    // Without a callback, a right press goes on to the framework button like any other press.
    if (e.mods.isRightButtonDown() && onRightClick)
    {
        // Set before the callback runs, so a release that arrives while the callback is still busy
        // is already swallowed.
        rightPressTaken = true;
        onRightClick();
        return;
    }
    // Clears a mark left by a taken press whose release never arrived; otherwise this press would
    // lose its click.
    rightPressTaken = false;
    juce::Button::mouseDown (e);
}

void IconButton::mouseUp (const juce::MouseEvent& e)
{
    // A drag during a press the right-click callback took leaves the framework button pressed;
    // its release must not click.
    if (std::exchange (rightPressTaken, false))
        return;
    juce::Button::mouseUp (e);
}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float width = (float) getWidth(), height = (float) getHeight();
    const float W = std::max (width - 2.0f, 0.0f), H = std::max (height - 2.0f, 0.0f);
    const bool enabled = enabledWithAncestors (*this);
    // Disabled wins over highlighted, so hovering does not brighten a disabled button.
    const float baseAlpha = ! enabled ? 0.35f : (highlighted ? 1.0f : 0.88f);
    const auto base = cream.withAlpha (baseAlpha);
    // Other kinds may be toggled too, but their toggle state does not light them.
    const bool lit = (iconKind == 1 || iconKind == 3) && getToggleState();
    const bool record = iconKind == 1;

    if (props::getBool (*this, props::pill))
    {
        const float pw = std::max (width - 4.0f, 0.0f), ph = std::max (height - 4.0f, 0.0f);
        g.setColour (juce::Colours::black.withAlpha (highlighted ? 0.32f : 0.22f));
        g.fillRoundedRectangle (2.0f, 2.0f, pw, ph, ph / 2.0f);
        g.setColour (cream.withAlpha (highlighted ? 0.95f : 0.75f));
        // A press moves only the outline, by half a pixel; the fill and the label stay in place.
        g.drawRoundedRectangle (2.0f, 2.0f + (down ? 0.5f : 0.0f), pw, ph, ph / 2.0f, 1.2f);

        const auto textColour = cream.withAlpha (highlighted ? 1.0f : 0.92f);
        if (record)
        {
            const float tw = getCapsWidth (text, 11.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
            // Centres dot and label as one group: 9 px of dot, 8 px of gap, then the text. With pw
            // 100 and tw 40 the group is 57 wide and starts at 23.5, the text at 40.5, and it ends
            // at 80.5, equally far from both ends of the pill.
            const float x = 2.0f + pw / 2.0f - (tw + 17.0f) / 2.0f;
            g.setColour (powerRed.withAlpha (getBlinkAlpha()));
            g.fillEllipse (x, 2.0f + ph / 2.0f - 4.5f, 9.0f, 9.0f);
            drawCaps (g, text, { x + 17.0f, 2.0f, tw + 4.0f, ph }, 11.0f, textColour, juce::Justification::centredLeft);
        }
        else
        {
            drawCaps (g, text, { 2.0f, 2.0f, pw, ph }, 11.0f, textColour, juce::Justification::centred);
        }
        return;
    }

    if (props::hasKeyLook (*this))
    {
        // The key leaves 8 px free below it, on top of the 1 px margin around the button.
        const float kh = std::max (H - 8.0f, 0.0f);
        auto key = juce::Rectangle<float> (1.0f, 1.0f, W, kh);
        const auto v = props::getText (*this, props::j6key);
        if (v == "square")
        {
            // The largest square that fits, centred: W 58 and kh 38 give a side of 38 starting at
            // x = 11, y = 1.
            const float side = std::min (kh, W);
            key = juce::Rectangle<float> ((W - side) / 2.0f, (kh - side) / 2.0f, side, side).translated (1.0f, 1.0f);
        }
        // Must stay in step with props::getKeyVariant, which maps the same texts to the same
        // numbers.
        const int variant = v == "cream" ? 0 : (v == "square" ? 2 : 1);
        // The image is inset by 1 px at top and bottom; for a key under 2 px high that would go
        // negative, hence the clamp.
        drawKeyImage (g, clampedRect (key.getX(), key.getY() + 1.0f, key.getWidth(), key.getHeight() - 2.0f), variant,
                      text, lit, highlighted, down, false);
        if (text.isNotEmpty())
            return;
        auto iconArea = key.translated (0.0f, down ? 1.0f : 0.0f);
        // Centres the icon in the upper 84 % of the key: on a key 40 high its middle lies 16.8 px
        // down instead of 20. The icon also follows a press down by 1 px.
        iconArea.setHeight (key.getHeight() * 0.84f);
        paintIcon (g, iconArea, base, lit);
        return;
    }

    const juce::Rectangle<float> area (1.0f, 1.0f, W, H);
    if (text.isNotEmpty())
    {
        drawChip (g, area, lit, highlighted, down);
        // The lit colour is opaque and replaces base, so a lit label is not dimmed when the button
        // is disabled.
        const auto textColour = lit ? lightRed : base;
        if (record)
        {
            const float tw = getCapsWidth (text, 11.5f, g.getInternalContext().getPhysicalPixelScaleFactor());
            // Same grouping as in the pill, with a gap of 7 px instead of 8. The dot is drawn with
            // the toggle off as well, then at full alpha.
            const float x = area.getCentreX() - (tw + 16.0f) / 2.0f;
            g.setColour (activeRed.withAlpha (getBlinkAlpha()));
            g.fillEllipse (x, area.getCentreY() - 4.5f, 9.0f, 9.0f);
            drawCaps (g, text, { x + 16.0f, 1.0f, tw + 4.0f, H }, 11.5f, textColour, juce::Justification::centredLeft);
        }
        else
        {
            drawCaps (g, text, area, 11.5f, textColour, juce::Justification::centred);
        }
        return;
    }

    if (iconKind != 4)
        drawChip (g, area, lit, highlighted, down);
    paintIcon (g, area, base, lit);
}

// Draws the icon centred in area, scaled by s, half the shorter side. Stroke widths are fixed in
// pixels, so lines do not grow with the icon.
void IconButton::paintIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour base, bool lit)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    if (active)
    {
        g.setColour (activeRed);
        // The centre sits 4 px in from the top right corner, so the 7 px dot stays half a pixel
        // inside both edges.
        g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre ({ x + w - 4.0f, y + 4.0f }));
    }

    const float cx = x + w / 2.0f, cy = y + h / 2.0f, s = std::min (w, h) / 2.0f;
    // Set after the active mark, which leaves its own red in the graphics context.
    g.setColour (base);

    switch (iconKind)
    {
        case 0:
        {
            const float r = 0.36f * s;
            for (int i = 0; i < 2; ++i)
            {
                // Angles run clockwise from twelve o'clock. The first arc goes from 0.45 to about
                // 2.44 and the second starts half a turn later at about 3.59, which leaves a gap
                // of 1.15 radians for each arrowhead.
                const float a0 = (float) i * juce::MathConstants<float>::pi + 0.45f, a1 = a0 + juce::MathConstants<float>::pi - 1.15f;
                juce::Path arc;
                arc.addCentredArc (cx, cy, r, r, 0.0f, a0, a1, true);
                g.strokePath (arc, roundStroke (1.7f));

                // Arrowhead: tip ahead along the clockwise tangent, base across the arc's end.
                const juce::Point<float> end (cx + std::sin (a1) * r, cy - std::cos (a1) * r);
                // The derivative of the arc's point (sin a, -cos a), so it points the way the arc
                // is travelling; a change of arc direction must flip it too.
                const juce::Point<float> tangent (std::cos (a1), std::sin (a1));
                const juce::Point<float> normal (std::sin (a1), -std::cos (a1));
                juce::Path head;
                head.addTriangle (end + tangent * (0.2f * s), end + normal * (0.13f * s), end - normal * (0.13f * s));
                g.fillPath (head);
            }
            break;
        }
        case 1:
            // The diameter is a quarter of the area's shorter side. This form keeps base even when
            // lit and does not blink; only the pill and the labelled chip call getBlinkAlpha.
            g.fillEllipse (juce::Rectangle<float> (s / 2.0f, s / 2.0f).withCentre ({ cx, cy }));
            break;
        case 2:
        {
            const float S = 1.05f * s, L = cx - S / 2.0f, T = cy - S / 2.0f;
            juce::Path p;
            // Body, shutter and label go into one path and one stroke, so the translucent colour
            // does not double where the shutter's top edge lies on the body's.
            p.addRoundedRectangle (L, T, S, S, 2.0f);
            p.addRectangle (L + 0.25f * S, T, 0.5f * S, 0.3f * S);
            p.addRectangle (L + 0.2f * S, T + 0.58f * S, 0.6f * S, 0.32f * S);
            g.strokePath (p, roundStroke (1.7f));
            break;
        }
        case 3:
        {
            const float bw = 1.3f * s, bh = 0.95f * s;
            const auto box = juce::Rectangle<float> (bw, bh).withCentre ({ cx, cy });
            // The one icon whose own colour follows lit.
            g.setColour (lit ? lightRed : base);
            g.drawRoundedRectangle (box, 2.0f, 1.5f);
            // Fills the right 36 % of the box, inset by 2.5 px on each side. With s = 20 the box
            // is 26 wide and the panel runs from 19.14 to 23.5; at small sizes its width clamps to
            // zero.
            g.fillRoundedRectangle (box.getX() + 0.64f * bw + 2.5f, box.getY() + 2.5f, std::max (0.36f * bw - 5.0f, 0.0f),
                                    std::max (bh - 5.0f, 0.0f), 1.0f);
            break;
        }
        case 4:
        {
            juce::Path p;
            for (const float dy : { -0.36f * s, 0.0f, 0.36f * s })
            {
                p.startNewSubPath (cx - 0.62f * s, cy + dy);
                p.lineTo (cx + 0.62f * s, cy + dy);
            }
            g.strokePath (p, roundStroke (2.0f));
            break;
        }
        case 5:
        {
            const float bw = 1.3f * s, bh = 0.86f * s;
            // Raised by 0.12 s to balance the stand: the screen's top lies 0.55 s above the centre
            // and the foot 0.57 s below it.
            const auto screen = juce::Rectangle<float> (bw, bh).withCentre ({ cx, cy - 0.12f * s });
            g.drawRoundedRectangle (screen, 2.0f, 1.5f);
            juce::Path stand;
            stand.startNewSubPath (cx, screen.getBottom());
            stand.lineTo (cx, screen.getBottom() + 0.24f * s);
            stand.startNewSubPath (cx - 0.34f * s, screen.getBottom() + 0.26f * s);
            stand.lineTo (cx + 0.34f * s, screen.getBottom() + 0.26f * s);
            g.strokePath (stand, roundStroke (1.7f));
            break;
        }
        // An unknown kind draws no icon, though the chip and the active mark still appear.
        default:
            break;
    }
}

//==============================================================================
void BypassSwitch::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The shorter side sets the scale, so the glyph stays square and centred in an oblong button.
    const float f = (float) std::min (getWidth(), getHeight());
    const float side = 0.58f * f;
    const float x0 = (float) getWidth() / 2.0f - side / 2.0f;
    const float y0 = (float) getHeight() / 2.0f - side / 2.0f + (down ? 0.5f : 0.0f);
    const juce::Point<float> centre (x0 + side / 2.0f, y0 + side / 2.0f);

    juce::Colour glyphColour;
    // Toggle off means the effect runs, so the glow belongs to this branch.
    if (! getToggleState())
    {
        const float radius = f / 2.0f - 0.5f;
        // A button of 1 px or less has no room for the glow, and the gradient would have no
        // length.
        if (radius > 0.0f)
        {
            juce::ColourGradient glow (powerRed.withAlpha (highlighted ? 0.34f : 0.24f), centre,
                                       powerRed.withAlpha (0.0f), centre.translated (radius, 0.0f), true);
            // A middle stop makes the glow fall off faster near the glyph and fade slowly towards
            // its rim.
            glow.addColour (0.55, powerRed.withAlpha (highlighted ? 0.12f : 0.08f));
            g.setGradientFill (glow);
            g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre));
        }
        glyphColour = powerRed;
    }
    else
    {
        glyphColour = cream.withAlpha (highlighted ? 0.5f : 0.32f);
    }

    // The glyph: a box interior seen in one-point perspective, on a 512-unit grid.
    const float u = side / 512.0f;
    auto pt = [&] (float gx, float gy) { return juce::Point<float> (x0 + gx * u, y0 + gy * u); };
    juce::Path glyph;
    glyph.addRoundedRectangle (x0 + 64.0f * u, y0 + 64.0f * u, 384.0f * u, 384.0f * u, 50.0f * u);
    glyph.addRectangle (x0 + 174.0f * u, y0 + 164.0f * u, 164.0f * u, 144.0f * u);
    // The diagonals join the outer box to the inner rectangle's corners. They start at 78.6 rather
    // than 64 because the outer corners are rounded: a radius of 50 pulls the corner in by 50 * (1
    // - 0.707), about 14.6 units. Changing the radius means changing these numbers.
    const float lines[4][4] = { { 78.6f, 78.6f, 174, 164 }, { 433.4f, 78.6f, 338, 164 },
                                { 78.6f, 433.4f, 174, 308 }, { 433.4f, 433.4f, 338, 308 } };
    for (const auto& l : lines)
    {
        glyph.startNewSubPath (pt (l[0], l[1]));
        glyph.lineTo (pt (l[2], l[3]));
    }
    g.setColour (glyphColour);
    // The lower limit of 1.6 px takes over once side falls below about 29 px.
    g.strokePath (glyph, roundStroke (std::max (0.055f * side, 1.6f)));
}

//==============================================================================
SyncDot::SyncDot() : juce::Button ("sync") { setClickingTogglesState (true); }

void SyncDot::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The key form replaces the whole lamp drawing, glow included.
    if (props::hasKeyLook (*this))
    {
        drawKeyButton (g, *this, highlighted, down);
        return;
    }

    const float w = std::max ((float) getWidth() - 3.0f, 0.0f), h = std::max ((float) getHeight() - 3.0f, 0.0f);
    const float x0 = 1.5f, y0 = 1.5f + (down ? 0.5f : 0.0f);
    const juce::Rectangle<float> dot (x0, y0, w, h);
    const auto centre = dot.getCentre();
    const bool on = getToggleState();
    const juce::Colour red (0xffba2727);

    // Without the width test the radial gradient's two points would coincide.
    if (on && w > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (red.withAlpha ((juce::uint8) 140), centre, red.withAlpha ((juce::uint8) 0),
                                                 centre.translated (0.9f * w, 0.0f), true));
        // The glow reaches 5 px beyond the dot, which is past the button's own bounds by 3.5 px;
        // the usual clipping to the component cuts that part off.
        g.fillEllipse (clampedRect (x0 - 5.0f, y0 - 5.0f, w + 10.0f, h + 10.0f));
    }

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff2e2a2a), dot.getY(), juce::Colour (0xff121010),
                                                       dot.getBottom()));
    g.fillEllipse (dot);
    g.setColour (juce::Colours::white.withAlpha (highlighted ? 0.28f : 0.16f));
    g.drawEllipse (dot, 1.0f);

    // Inset by 27 % of the width on all four sides, also vertically. A dot 20 by 20 gets a lamp of
    // 9.2 px, 5.4 px in from each edge; a very flat dot would give a negative height, which the
    // clamp turns into zero.
    const auto lamp = clampedRect (x0 + 0.27f * w, y0 + 0.27f * w, w - 0.54f * w, h - 0.54f * w);
    if (on)
    {
        // The bright point sits a fifth of the lamp's height above the middle and fades to red at
        // the bottom edge, so the lamp looks lit from above.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xffeb8686), { centre.x, centre.y - 0.2f * lamp.getHeight() },
                                                 red, { lamp.getCentreX(), lamp.getBottom() }, true));
    }
    else
    {
        g.setColour (juce::Colour (0xff3a2424));
    }
    g.fillEllipse (lamp);
}
