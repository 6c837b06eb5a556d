#include "LineCanvas.h"

#include <algorithm>
#include <cmath>

namespace vesk::ui
{
namespace
{
/** How much of the unit span around s lies inside [-halfWidth, halfWidth]. */
inline float bandCover (float s, float halfWidth)
{
    return std::max (std::min (s + 0.5f, halfWidth) - std::max (s - 0.5f, -halfWidth), 0.0f); // at most 1: the span is 1 wide
}

/** How much of the unit span around t lies inside [0, length]. */
inline float spanCover (float t, float length)
{
    return std::max (std::min (t + 0.5f, length) - std::max (t - 0.5f, 0.0f), 0.0f);
}

/** Source-over of one colour at the given opacity onto a premultiplied pixel. */
inline void blendOnto (juce::PixelARGB& p, float r, float g, float b, float alpha)
{
    const float keep = 1.0f - alpha;
    // A blend of two values up to 255 stays within 255.5: truncation keeps it a byte.
    auto mix = [keep, alpha] (juce::uint8 d, float s) { return (juce::uint8) (s * alpha + (float) d * keep + 0.5f); };
    p.setARGB (mix (p.getAlpha(), 255.0f), mix (p.getRed(), r), mix (p.getGreen(), g), mix (p.getBlue(), b));
}
} // namespace

LineCanvas::LineCanvas (juce::Image& target, float s)
    : pixels (target, juce::Image::BitmapData::readWrite), scale (s > 0.0f && std::isfinite (s) ? s : 1.0f)
{
    jassert (target.getFormat() == juce::Image::ARGB);
}

void LineCanvas::line (juce::Point<float> a, juce::Point<float> b, float width, juce::Colour colour, Caps caps)
{
    stroke (a, b, width, colour, caps, nullptr);
}

void LineCanvas::fadingLine (juce::Point<float> a, juce::Point<float> b, float width, juce::Colour colour,
                             juce::Point<float> centre, float radius)
{
    if (! (radius > 0.0f))
        return;
    const Fade fade { centre.x * scale, centre.y * scale, 1.0f / (radius * scale) };
    stroke (a, b, width, colour, Caps::butt, &fade);
}

void LineCanvas::stroke (juce::Point<float> a, juce::Point<float> b, float width, juce::Colour colour, Caps caps,
                         const Fade* fade)
{
    if (pixels.pixelFormat != juce::Image::ARGB || colour.getAlpha() == 0 || ! (width > 0.0f))
        return;
    const float ax = a.x * scale, ay = a.y * scale, bx = b.x * scale, by = b.y * scale;
    if (! std::isfinite (ax) || ! std::isfinite (ay) || ! std::isfinite (bx) || ! std::isfinite (by))
        return;

    const float dx = bx - ax, dy = by - ay;
    const float length = std::sqrt (dx * dx + dy * dy);
    const bool round = caps == Caps::round;
    if (length < 1.0e-4f && ! round)
        return;
    const float hw = 0.5f * width * scale;
    const float ux = length > 0.0f ? dx / length : 1.0f, uy = length > 0.0f ? dy / length : 0.0f;

    const float baseAlpha = colour.getFloatAlpha();
    const float red = colour.getRed(), green = colour.getGreen(), blue = colour.getBlue();

    // Walk the longer axis; across it the band reaches (hw + 0.5) / cos from the centre line, and
    // the cos of the angle to the walked axis is at least 0.7.
    const bool alongX = std::abs (dx) >= std::abs (dy);
    const int majorSize = alongX ? pixels.width : pixels.height, minorSize = alongX ? pixels.height : pixels.width;
    const float m0 = alongX ? ax : ay, m1 = alongX ? bx : by;
    const float n0 = alongX ? ay : ax;
    const float slope = alongX ? (std::abs (dx) > 0.0f ? dy / dx : 0.0f) : dx / dy;
    const float cosine = alongX ? std::abs (ux) : std::abs (uy);
    const float reach = (hw + 0.75f) / std::max (cosine, 0.7f);
    const float capReach = round ? hw + 1.0f : 1.0f;

    const int first = std::max (0, (int) std::floor (std::min (m0, m1) - capReach));
    const int last = std::min (majorSize - 1, (int) std::ceil (std::max (m0, m1) + capReach));
    for (int i = first; i <= last; ++i)
    {
        const float mc = (float) i + 0.5f;
        const float centre = n0 + (mc - m0) * slope;

        // The fade moves by under 1 % of its range per pixel: one value per column does.
        float strength = baseAlpha;
        if (fade != nullptr)
        {
            const float fx = (alongX ? mc : centre) - fade->cx, fy = (alongX ? centre : mc) - fade->cy;
            strength *= 1.0f - std::sqrt (fx * fx + fy * fy) * fade->invRadius;
            if (strength <= 0.0f)
                continue;
        }

        const int lo = std::max (0, (int) std::floor (centre - reach));
        const int hi = std::min (minorSize - 1, (int) std::ceil (centre + reach));
        if (lo > hi)
            continue;

        // Along and across the stroke at the first pixel of the column, and their steps per pixel.
        const int x0 = alongX ? i : lo, y0 = alongX ? lo : i;
        const float px = (float) x0 + 0.5f - ax, py = (float) y0 + 0.5f - ay;
        float along = px * ux + py * uy, across = py * ux - px * uy;
        const float alongStep = alongX ? uy : ux, acrossStep = alongX ? ux : -uy;
        auto* pixel = pixels.getPixelPointer (x0, y0);
        const int pixelStep = alongX ? pixels.lineStride : pixels.pixelStride;

        for (int j = lo; j <= hi; ++j, along += alongStep, across += acrossStep, pixel += pixelStep)
        {
            float cover;
            if (round)
            {
                const float t = std::min (std::max (along, 0.0f), length);
                const float ex = along - t, dist = std::sqrt (ex * ex + across * across);
                cover = bandCover (dist, hw);
            }
            else
            {
                cover = bandCover (across, hw) * spanCover (along, length);
            }
            if (cover > 0.0f)
                blendOnto (*reinterpret_cast<juce::PixelARGB*> (pixel), red, green, blue, strength * cover);
        }
    }
}
} // namespace vesk::ui
