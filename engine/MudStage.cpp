/*
 * Lowers a band around 350 Hz in place, by a depth that follows the signal. Each 32-sample chunk
 * first redesigns the cut from the power averages the earlier chunks left, then filters its
 * samples while updating those averages, so the depth trails the measurement by one chunk. The two
 * averages, the cut depth and the filter states carry over between calls until the amount rests at
 * 0.
 */
#include "engine/MudStage.h"

#include "engine/StageMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{
void MudState::prepare (double fs) noexcept
{
    sampleRate = stagemath::sanitiseSampleRate (fs);
    mudDetector.c = BiquadCoeffs::makeBandPass (350.0, 1.6, sampleRate);
    mudAmount.reset ((int) std::floor (0.05 * sampleRate));
    mudAmount.setCurrentAndTargetValue (0.0f);
    averaging = (float) (1.0 - std::exp (-1.0 / (0.1 * sampleRate)));
    mudActive = false;
    reset();
}

void MudState::reset() noexcept
{
    mudDetector.clear();
    for (auto& s : mudCut)
        s.clear();
    bandEnergy = fullEnergy = 1.0e-9f;
    cutDb = 0.0f;
}

void MudState::process (juce::AudioBuffer<float>& buffer, float amount) noexcept
{
    // The ramp as the previous sub-block left it: at rest at 0, the stage starts afresh next time.
    if (mudActive && restsAtZero (mudAmount))
    {
        reset();
        mudActive = false;
    }
    setRampTarget (mudAmount, (float) stagemath::clamp01 (amount));
    if (restsAtZero (mudAmount))
        return;

    mudActive = true;
    const float k = averaging;
    const int channels = std::min (buffer.getNumChannels(), maxChannels);
    if (channels == 0)
        return;
    const int n = buffer.getNumSamples();
    const double cutHz = std::min (350.0, 0.49 * sampleRate);
    float* io[maxChannels] {};
    for (int c = 0; c < channels; ++c)
        io[c] = buffer.getWritePointer (c);

    for (int start = 0; start < n; start += chunkLength)
    {
        const int q = std::min (chunkLength, n - start);
        const float a = mudAmount.getCurrentValue();
        mudAmount.skip (q);

        // A power ratio of 0.22 gives u = 0.5 and, at full amount, a goal of -7 dB. Starting flat,
        // the first such chunk moves the cut to -1.4 dB.
        const float u = std::clamp ((bandEnergy / std::max (fullEnergy, 1.0e-9f) - 0.12f) / 0.2f, 0.0f, 1.0f);
        cutDb += 0.2f * (-a * (4.0f * u + 5.0f) - cutDb);
        const auto cut = BiquadCoeffs::makePeak (cutHz, 1.1, cutDb, sampleRate);
        for (auto& s : mudCut)
            s.c = cut;

        for (int i = start; i < start + q; ++i)
        {
            // The average is formed before the loop below overwrites io, so the detector hears the
            // uncut input and the cut cannot feed back into its own depth.
            double d = 0.0;
            for (int c = 0; c < channels; ++c)
                d += io[c][i];
            d /= channels;
            const double y = mudDetector.process (d);
            bandEnergy += k * ((float) (y * y) - bandEnergy);
            fullEnergy += k * ((float) (d * d) - fullEnergy);
            for (int c = 0; c < channels; ++c)
                io[c][i] = (float) mudCut[c].process (io[c][i]);
        }
    }
}
} // namespace vesk
