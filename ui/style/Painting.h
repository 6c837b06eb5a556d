#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

/** The shared painting functions of the interface: knobs with tick rings and a value arc, key caps
    drawn from images, chips, lamps, panels, wells, cards, captions and signal wires.

    They keep no state: each takes a graphics context and geometry in the caller's logical
    coordinates, reads component properties where stated, and takes fonts and images from the
    shared cache (a temporary holder per call). Angles are radians clockwise from 12 o'clock.
    Message thread only, except makeGrainImage. */
namespace vesk::ui
{
// Property tests
/** The nearest component from c upwards that has "surface" decides: "light" means a light panel. */
bool isOnLightSurface (const juce::Component& c);
/** c's own "surface" is "black" (never inherited). */
bool isBlackSurface (const juce::Component& c);
/** The knob's square: "knobRadius" when present, else half the smaller side minus 10, centred. */
juce::Rectangle<float> getKnobBounds (const juce::Component& c);

// Controls
void drawKnob (juce::Graphics& g, juce::Point<float> centre, float radius, float startAngle, float endAngle,
               float valueAngle, float originAngle, bool enabled, bool hover, bool lightSurface);
void drawChip (juce::Graphics& g, juce::Rectangle<float> area, bool on, bool highlighted, bool down);
void drawKeyButton (juce::Graphics& g, juce::Button& button, bool highlighted, bool down);
/** variant: 0 cream, 1 black, 2 square. */
void drawKeyImage (juce::Graphics& g, juce::Rectangle<float> area, int variant, const juce::String& label, bool on,
                   bool highlighted, bool down, bool lamp);
void drawLamp (juce::Graphics& g, juce::Point<float> centre, bool on, float radius);
void drawLampChip (juce::Graphics& g, juce::Rectangle<float> area, bool on, bool highlighted, bool down);
void drawPlainChip (juce::Graphics& g, juce::Rectangle<float> area);

// Surfaces
void drawFloatingPanel (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, bool shadow);
/** A recessed display well. */
void drawInset (juce::Graphics& g, juce::Rectangle<float> area);
/** Draws a card and returns its content area. */
juce::Rectangle<float> drawCard (juce::Graphics& g, juce::Rectangle<float> area);
juce::Rectangle<float> getCardContentArea (juce::Rectangle<float> area);
void drawPanelTexture (juce::Graphics& g, juce::Rectangle<float> area);
/** A fixed grain of dark specks (seed 3); the same size always gives the same image. Any thread. */
juce::Image makeGrainImage (int width, int height);

// Text and lines
void drawCaption (juce::Graphics& g, const juce::String& text, juce::Point<float> centre, float height, float alpha,
                  bool lightSurface);
/** style: 0 solid, 1 dotted cream, 2 dotted red; endMarker: 0 none, 1 dot, 2 ring. */
void drawWire (juce::Graphics& g, const std::vector<juce::Point<float>>& points, int style, int endMarker);
void drawHairline (juce::Graphics& g, juce::Line<float> line);
void strokeRounded (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float thickness);

// Building blocks
void drawGlow (juce::Graphics& g, juce::Point<float> centre, float radiusX, float radiusY, float alpha);
/** Draws the source pixels of the image stretched onto the destination; nothing for empty rectangles. */
void drawImageArea (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> source,
                    juce::Rectangle<float> destination);
/** max(1, the context's physical pixel scale). */
float getPixelScale (juce::Graphics& g);
/** Paints, into g (in the component's own coordinates), what the component's parent paints
    behind it: lets an opaque component keep what shows around its rounded corners. */
void paintWhatLiesBehind (juce::Graphics& g, juce::Component& component);
/** Whether a paint's clip takes in any pixel of the area (component units). The framework's own
    check looks only at the clip's bounding box once the context is zoomed, and one frame's clip
    holds small areas far apart: a cached card, say, lies inside that box on most frames without
    one of its pixels being repainted. */
bool clipTouches (juce::Graphics& g, juce::Rectangle<int> area);
/** Draws a picture made at pictureScale pixels per unit at the component's top left, placed on
    whole device pixels (at most half a pixel off) so that it is copied rather than resampled. */
void drawOnDevicePixels (juce::Graphics& g, const juce::Image& picture, float pictureScale, const juce::Component& component);
juce::Point<float> pointOnCircle (juce::Point<float> centre, float angle, float distance);

/** A rectangle whose negative width or height (from a too small area) is taken as 0. */
inline juce::Rectangle<float> nonNegative (float x, float y, float w, float h)
{
    return { x, y, std::max (0.0f, w), std::max (0.0f, h) };
}

/** The pill outline: six quadratic curves whose long edges bow slightly inward. */
juce::Path makePillShape (juce::Rectangle<float> area);
void fillPillShape (juce::Graphics& g, juce::Rectangle<float> area);
} // namespace vesk::ui

/** The small look of the about card's pill buttons: a red pill with a cream capitals label. */
class PillButtonLnF : public juce::LookAndFeel_V4
{
public:
    /** The one instance, made on first use and destroyed at exit. */
    static PillButtonLnF& getInstance();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool highlighted,
                               bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
};
