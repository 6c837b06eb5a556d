#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cmath>

/** Nearest whole number; ties go to even under the default rounding mode. */
inline int nint (double x) { return (int) std::nearbyint (x); }

/** The window's fixed areas in design units (x, y, width, height), read by the layout and the
    painting. The design is 892 wide (1152 with the advanced panel) and 772 high. */
struct EditorLayout
{
    using R = juce::Rectangle<float>;
    static constexpr float designWidth = 892.0f, advancedWidth = 1152.0f, designHeight = 772.0f;

    R stage { 12, 72, 868, 312 };
    R knobRow { 12, 396, 868, 204 };
    R bottomRow { 12, 616, 868, 144 };
    R intensityArea { 12, 396, 186, 124 };
    R toneArea { 214, 396, 154, 124 };
    R spaceArea { 384, 396, 154, 124 };
    R tailArea { 554, 396, 154, 124 };
    R sizeArea { 724, 396, 156, 124 };
    R smoothArea { 12, 540, 80, 60 };
    R imprintArea { 112, 540, 110, 60 };
    R pitchArea { 242, 540, 110, 60 };
    R autoArea { 392, 556, 64, 36 };
    R glitchArea { 554, 540, 326, 60 };
    R noiseArea { 12, 616, 346, 144 };
    R levelFollowArea { 378, 616, 122, 144 };
    R noiseStopArea { 516, 672, 56, 40 };
    R rateArea { 592, 616, 288, 144 };
    R advancedArea { 892, 0, 260, 772 };
};
