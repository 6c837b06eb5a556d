#include "engine/FinishEq.h"

#include "engine/StageMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{
namespace
{
constexpr double gentleQ = 0.8;
constexpr double sharpQ = 1.3065629648763766;
} // namespace

FinishEq::Band FinishEq::bandFor (float amount, double fs) noexcept
{
    const double c = stagemath::clamp01 (amount);
    return { 20.0 * std::pow (4.0, c), std::min (0.45 * fs, 20000.0 * std::pow (0.45, c)) };
}

void FinishEq::designTape (float amount, double fs, BiquadCoeffs (&sections)[numSections]) noexcept
{
    const auto b = bandFor (amount, fs);
    sections[0] = BiquadCoeffs::makeHighPass (b.highPassHz, gentleQ, fs);
    sections[1] = BiquadCoeffs::makeHighPass (b.highPassHz, sharpQ, fs);
    sections[2] = BiquadCoeffs::makeLowPass (b.lowPassHz, gentleQ, fs);
    sections[3] = BiquadCoeffs::makeLowPass (b.lowPassHz, sharpQ, fs);
}

void FinishEq::prepare (double fs, int numChannels) noexcept
{
    sampleRate = stagemath::sanitiseSampleRate (fs);
    channels = std::clamp (numChannels, 1, maxChannels);
    tapeAmount.reset ((int) (0.03 * sampleRate));
    for (auto& channel : tapeSections)
        for (auto& s : channel)
            s.clear();
}

void FinishEq::updateTape (float amount) noexcept
{
    const bool on = amount > offAtOrBelow;
    if (on)
    {
        BiquadCoeffs designs[numSections];
        designTape (amount, sampleRate, designs);
        band = bandFor (amount, sampleRate);
        for (auto& channel : tapeSections)
            for (int s = 0; s < numSections; ++s)
            {
                channel[s].c = designs[s];
                if (! tapeOn)
                    channel[s].clear(); // start from rest, with no stale ringing
            }
    }
    tapeOn = on;
}

void FinishEq::process (juce::AudioBuffer<float>& buffer, float amount) noexcept
{
    // Outside 0..1 acts as the nearest end: above 1 as 1, negative as off.
    setRampTarget (tapeAmount, (float) stagemath::clamp01 (amount));
    const int numChans = std::min (buffer.getNumChannels(), channels);
    const int n = buffer.getNumSamples();
    for (int start = 0; start < n; start += chunkLength)
    {
        const int k = std::min (chunkLength, n - start);
        tapeAmount.skip (k);
        updateTape (tapeAmount.getCurrentValue());
        if (! tapeOn)
            continue;
        for (int c = 0; c < numChans; ++c)
        {
            float* x = buffer.getWritePointer (c, start);
            auto& sections = tapeSections[c];
            for (int i = 0; i < k; ++i)
            {
                double y = x[i];
                for (auto& s : sections)
                    y = s.process (y);
                x[i] = (float) y;
            }
        }
    }
}
} // namespace vesk
