#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** Helpers for pixel probes: paint into a fresh image at a scale and read colours back. */
namespace uiprobe
{
/** A w x h (logical) ARGB image, cleared to the background, painted by fn at the given scale. */
inline juce::Image paint (int w, int h, const std::function<void (juce::Graphics&)>& fn, float scale = 1.0f,
                          juce::Colour background = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) w * scale), juce::roundToInt ((float) h * scale), true);
    juce::Graphics g (image);
    g.fillAll (background);
    g.addTransform (juce::AffineTransform::scale (scale));
    fn (g);
    return image;
}

/** The pixel at a logical point of an image painted at the scale. */
inline juce::Colour at (const juce::Image& image, float x, float y, float scale = 1.0f)
{
    return image.getPixelAt ((int) std::floor (x * scale), (int) std::floor (y * scale));
}

/** Mean of the three colour channels, 0 to 255. */
inline int brightness (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; }

inline int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()), std::abs ((int) a.getAlpha() - (int) b.getAlpha()) });
}

/** The bounds of the pixels that differ from the background by more than a threshold. */
inline juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Colour background, int threshold = 40)
{
    juce::Rectangle<int> r;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (distance (image.getPixelAt (x, y), background) > threshold)
            {
                r = any ? r.getUnion ({ x, y, 1, 1 }) : juce::Rectangle<int> (x, y, 1, 1);
                any = true;
            }
    return r;
}

inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace uiprobe
