/*
 * Splits two channels into mid and side, scales the side by a gain ramped per sample, and
 * recombines them in place. Ramp and filter state carry over between process calls, so prepare
 * must come first.
 */
#include "engine/WidthStage.h"

#include "engine/StageMath.h"

#include <cmath>

namespace vesk
{
void WidthStage::prepare (double fs) noexcept
{
    widthSampleRate = stagemath::sanitiseSampleRate (fs);
    widthHighPass[0].c = BiquadCoeffs::makeHighPass (120.0, 0.541196100146197, widthSampleRate);
    widthHighPass[1].c = BiquadCoeffs::makeHighPass (120.0, 1.3065629648763766, widthSampleRate);
    for (auto& s : widthHighPass)
        s.clear();
    widthGain.reset ((int) std::floor (0.05 * widthSampleRate));
    widthGain.setCurrentAndTargetValue (1.0f);
}

double WidthStage::compensation (double g) noexcept
{
    // Equals 1 at g = 1, so the gain has no step there; g = 1.5 gives 1 / sqrt(1.375), about
    // 0.853.
    return g > 1.0 ? 1.0 / std::sqrt (1.0 + 0.3 * (g * g - 1.0)) : 1.0;
}

void WidthStage::process (juce::AudioBuffer<float>& buffer, float width) noexcept
{
    setRampTarget (widthGain, (float) stagemath::clampOr (width, 0.0, 2.0, 1.0));
    if (buffer.getNumChannels() < 2)
        return;
    // A target of 1 is not enough: a ramp still moving towards it must be played out.
    if (! widthGain.isSmoothing() && std::abs (widthGain.getTargetValue() - 1.0f) < 1.0e-4f)
    {
        for (auto& s : widthHighPass)
            s.clear();
        return;
    }

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double g = widthGain.getNextValue();
        const double L = left[i], R = right[i];
        const double S = (L - R) / 2.0, M = (L + R) / 2.0;
        // The high-passed side runs on every sample, so a ramp across 1 meets a settled filter.
        const double h = widthHighPass[1].process (widthHighPass[0].process (S));
        double side = g * S, k = 1.0;
        if (g > 1.0)
        {
            // Crossfades from the plain to the high-passed side: g = 1.5 gives 1.5 * (0.5 S + 0.5
            // h), g = 2 gives 2 h.
            const double e = g - 1.0;
            side = g * ((1.0 - e) * S + e * h);
            k = compensation (g);
        }
        left[i] = (float) (k * (M + side));
        right[i] = (float) (k * (M - side));
    }
}
} // namespace vesk
