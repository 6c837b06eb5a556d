/*
 * Band-limits a buffer in place with two high-pass and two low-pass sections whose corners follow
 * a gliding amount. process works in short chunks: it moves the amount on, lets updateTape aim the
 * coefficient glides, then filters each channel and mixes it with its input. tapeOn and
 * fadePosition together hold the state: off at 0 is asleep, on at 0 is a start from rest, and a
 * position between the ends is a fade in progress. prepare must run before process.
 */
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
    // An amount of 0.5 gives 40 Hz and about 13.4 kHz. At 44.1 kHz the upper corner is held to
    // 19845 Hz for the smallest amounts.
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
    // Every prepare starts as a new stage: the amount glides up from 0 again, instead of
    // jumping to wherever the last playback left it.
    tapeAmount.reset ((int) (0.03 * sampleRate));
    tapeAmount.setCurrentAndTargetValue (0.0f);
    band = { 20.0, 20000.0 };
    fadeLength = std::max (1, (int) (fadeSeconds * sampleRate));
    // Position 0 with the stage off makes the next start count as from rest, so the old glides
    // need no clearing here: updateTape then jumps to fresh designs.
    fadePosition = 0;
    tapeOn = false;
    for (auto& channel : tapeSections)
        for (auto& s : channel)
            s.clear();
}

void FinishEq::clearStates() noexcept
{
    for (auto& channel : tapeSections)
        for (auto& s : channel)
            s.clear();
}

void FinishEq::updateTape (float amount, int frames) noexcept
{
    const bool on = amount > offAtOrBelow;
    if (on)
    {
        BiquadCoeffs designs[numSections];
        designTape (amount, sampleRate, designs);
        band = bandFor (amount, sampleRate);
        // Reads tapeOn before it is updated below, so it still describes the previous chunk.
        // Switching on again during a fade-out is not a start from rest: the filters keep their
        // states and glide on from the last design.
        const bool fromRest = ! tapeOn && fadePosition == 0;
        for (int s = 0; s < numSections; ++s)
        {
            tapeDesigns[s].aim (designs[s], frames, fromRest);
            for (auto& channel : tapeSections)
            {
                channel[s].c = designs[s];
                if (fromRest)
                    channel[s].clear(); // start from rest, with no stale ringing
            }
        }
    }
    else
    {
        for (auto& glide : tapeDesigns) // fading out: the last design holds
            glide.aim (glide.target, frames, true);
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
        // Skipping first yields the amount for the chunk's end, which the glides reach on its last
        // sample.
        tapeAmount.skip (k);
        updateTape (tapeAmount.getCurrentValue(), k);
        // Asleep: the samples stay untouched, while the amount still moves on chunk by chunk.
        if (! tapeOn && fadePosition == 0)
            continue;
        const bool startingFromRest = tapeOn && fadePosition == 0;
        // Each channel fades from this same position; the member moves once, after all of them.
        const int fadeFrom = fadePosition;
        const int fadeDirection = tapeOn ? 1 : -1;
        BiquadGlide glides[numSections]; // each channel steps a copy: every chunk starts from a target
        for (int c = 0; c < numChans; ++c)
        {
            float* x = buffer.getWritePointer (c, start);
            auto& sections = tapeSections[c];
            if (startingFromRest)
            {
                // The high-passes pass a first sample almost as it is; the low-passes start as if
                // they had long seen it, so nothing jumps under the fade.
                const double v = x[0];
                for (int s = numSections / 2; s < numSections; ++s)
                {
                    const auto& k = tapeDesigns[s].target;
                    // Steady state for a constant input v at unity gain: with x = y = v the
                    // section's update gives exactly these two values, so its first output is v.
                    sections[s].s2 = k.b2 * v - k.a2 * v;
                    sections[s].s1 = v - k.b0 * v;
                }
            }
            // Stepping the shared glides directly would start the second channel from coefficients
            // the first had already moved.
            std::copy (std::begin (tapeDesigns), std::end (tapeDesigns), std::begin (glides));
            int position = fadeFrom;
            for (int i = 0; i < k; ++i)
            {
                double y = x[i];
                for (int s = 0; s < numSections; ++s)
                {
                    glides[s].advance();
                    y = sections[s].process (y, glides[s].now);
                }
                // Moves before mixing, so a fade-in's first sample already has a small filtered
                // share, and a fade-out that reaches 0 inside a chunk passes the input from there
                // on.
                position = std::clamp (position + fadeDirection, 0, fadeLength);
                if (position < fadeLength)
                {
                    const double g = stagemath::smoothstep ((double) position / fadeLength);
                    // x[i] is still the input here, as it is overwritten only below.
                    y = x[i] + g * (y - x[i]);
                }
                x[i] = (float) y;
            }
        }
        // With a fade length of 240, switching off takes eight chunks of 32: seven leave 16, the
        // eighth is clamped to 0 and the stage sleeps.
        fadePosition = std::clamp (fadeFrom + fadeDirection * k, 0, fadeLength);
    }
}
} // namespace vesk
