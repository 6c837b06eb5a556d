#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Pictures of components for tests and the gallery: painted off screen at a scale, written as PNG. */
namespace vesk::uisnap
{
/** The component painted into an image of its size times the scale. */
juce::Image snapshot (juce::Component& component, float scale = 1.0f);

/** Writes the image as PNG, replacing the file; false when it cannot be written. */
bool writePng (const juce::Image& image, const juce::File& file);

/** A console program has no X error handler of its own, and libX11's default one ends the
    process on the first error; this installs one that reports and carries on. */
void installXErrorHandler();
} // namespace vesk::uisnap
