#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk
{
/** The finishing stages' control ramp: linear steps over a length fixed when preparing. */
using LinearRamp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

/** A new target starts a fresh ramp from the current value; a target equal to the present one
    within float tolerance changes nothing (the framework compares exactly, so float noise in a
    recomputed target would restart the ramp every call). */
inline void setRampTarget (LinearRamp& ramp, float target) noexcept
{
    const float present = ramp.getTargetValue();
    const float scale = std::max ({ std::abs (target), std::abs (present), 1.0f });
    if (std::abs (target - present) <= 4.0f * std::numeric_limits<float>::epsilon() * scale)
        return;
    ramp.setTargetValue (target);
}

/** The value at rest at or below 0: a stage driven by this amount has nothing to do. */
inline bool restsAtZero (const LinearRamp& ramp) noexcept
{
    return ! ramp.isSmoothing() && ramp.getCurrentValue() <= 0.0f;
}
} // namespace vesk
