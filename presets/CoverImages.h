#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vesk::presets
{
/** Pack covers are files anyone may place by hand, so they are decoded with care: only PNG and
    JPEG, only up to coverPixelLimit pixels (read from the header before anything is decoded),
    and through the libraries' own error handling, so a damaged file gives a null image instead
    of taking the process down. */
inline constexpr juce::int64 coverPixelLimit = 2048 * 2048;

/** The decoded cover, or a null image. Decoded covers are kept by path, size and modification
    time, so showing the browser again decodes nothing. Message thread. */
juce::Image loadCoverImage (const juce::File& file);

/** The same for image data in memory (no keeping). */
juce::Image decodeCoverImage (const void* data, size_t size);

/** PNG and JPEG data decoded the same careful way with a pixel limit of the caller's, GIF through
    the framework; a null image for anything else, for damaged data and for more pixels. */
juce::Image decodeImageSafely (const void* data, size_t size, juce::int64 maxPixels);

/** Width and height from a PNG or JPEG header; {0, 0} when the data is neither or is cut short. */
juce::Point<int> readImageHeaderSize (juce::InputStream& in);
} // namespace vesk::presets
