/*
 * Softens attacks, adds short echoes and darkens the tone, all steered by one smoothed amount. In
 * each sample two envelope followers set a gain, the gained signal enters a delay line, and the
 * line's taps join it on the way through three filter sections. fadePosition decides between
 * sleeping and running: at 0 with the amount at rest, process only feeds the delay lines, and
 * otherwise it blends input and result. prepare sizes the lines and ends in reset, which makes the
 * next running sample design the filters anew.
 */
#include "engine/SmoothStage.h"

#include "engine/StageMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{
namespace
{
constexpr int smoothRedesignInterval = 32;

/** 1 - the one-pole coefficient exp(-1 / (seconds fs)), computed in double: 1 - c in float
    loses most of its digits. */
double onePoleStep (double seconds, double fs) noexcept
{
    return -std::expm1 (-1.0 / (seconds * fs));
}

constexpr double dbToLog = 0.11512925464970229; // ln(10) / 20
} // namespace

void SmoothState::prepare (double fs)
{
    sampleRate = stagemath::sanitiseSampleRate (fs);
    smoothAmount.reset ((int) std::floor (0.05 * sampleRate));
    smoothAmount.setCurrentAndTargetValue (0.0f);

    fastAttackStep = onePoleStep (0.0005, sampleRate);
    fastReleaseStep = onePoleStep (0.008, sampleRate);
    slowAttackStep = onePoleStep (0.015, sampleRate);
    slowReleaseStep = onePoleStep (0.12, sampleRate);
    gainAttackStep = fastAttackStep;
    fadeLength = std::max (1, (int) (fadeSeconds * sampleRate));

    // Longer than the furthest tap, so one added delayLength is enough to wrap a read index. At
    // 44.1 kHz the line has 1105 samples and the last tap reads 1009 back.
    delayLength = (int) std::ceil (0.025 * sampleRate) + 2;
    for (auto& line : delayLines)
        line.resize ((size_t) delayLength);
    for (int t = 0; t < numTaps; ++t)
        tapOffsets[t] = (int) (tapSeconds[t] * sampleRate);
    // Has to come last: resize keeps old samples, and reset zeroes the lines at their new length.
    reset();
}

void SmoothState::reset() noexcept
{
    for (int c = 0; c < maxChannels; ++c)
    {
        fastEnvelope[c] = slowEnvelope[c] = 0.0;
        transientGain[c] = 1.0;
        for (auto& s : toneSections[c])
            s.clear();
        std::fill (delayLines[c].begin(), delayLines[c].end(), 0.0f);
    }
    writeIndex = 0;
    coeffCountdown = 0;
    // No amount is negative, so the first sample has to compute the release step.
    releaseForAmount = -1.0f;
    fadePosition = 0;
    designFromRest = true;
}

void SmoothState::keepLinesWarm (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = std::min (buffer.getNumChannels(), maxChannels);
    const int n = buffer.getNumSamples();
    int start = 0;
    while (start < n)
    {
        // Copies up to the end of the input or of the ring, whichever is nearer, then goes on from
        // the ring's start.
        const int k = std::min (n - start, delayLength - writeIndex);
        for (int c = 0; c < channels; ++c)
            std::copy_n (buffer.getReadPointer (c, start), k, delayLines[c].data() + writeIndex);
        start += k;
        writeIndex += k;
        if (writeIndex == delayLength)
            writeIndex = 0;
    }
}

void SmoothState::design (double j) noexcept
{
    const double fs = sampleRate;
    // J = 0.5 gives about 10954 Hz and J = 1 gives 6000 Hz; at 44.1 kHz the 0.45 fs limit lowers
    // the J = 0 value to 19845 Hz.
    lowPassHz = std::max (1000.0, std::min (20000.0 * std::pow (0.3, j), 0.45 * fs));
    const auto lowPass = BiquadCoeffs::makeLowPass (lowPassHz, 0.707, fs);
    const auto shelf = BiquadCoeffs::makeHighShelf (3000.0, -4.0 * j, fs);
    const auto peak = BiquadCoeffs::makePeak (250.0, 0.8, 1.5 * j, fs);
    for (auto& channel : toneSections)
    {
        channel[0].c = lowPass;
        channel[1].c = shelf;
        channel[2].c = peak;
    }
    toneDesigns[0].aim (lowPass, smoothRedesignInterval, designFromRest);
    toneDesigns[1].aim (shelf, smoothRedesignInterval, designFromRest);
    toneDesigns[2].aim (peak, smoothRedesignInterval, designFromRest);
    // The flag counts for one design only; later ones move on from the coefficients in use.
    designFromRest = false;
}

void SmoothState::process (juce::AudioBuffer<float>& buffer, float amount) noexcept
{
    // Set before the rest test, so a new amount above 0 wakes the stage in this same call.
    setRampTarget (smoothAmount, (float) stagemath::clamp01 (amount));
    if (fadePosition == 0)
    {
        if (restsAtZero (smoothAmount))
        {
            keepLinesWarm (buffer);
            return;
        }
        for (auto& channel : toneSections) // waking: from rest, hidden by the fade
            for (auto& section : channel)
                section.clear();
        designFromRest = true;
        coeffCountdown = 0;
    }

    const int channels = std::min (buffer.getNumChannels(), maxChannels);
    const int n = buffer.getNumSamples();
    const double fs = sampleRate;
    float* io[maxChannels] {};
    for (int c = 0; c < channels; ++c)
        io[c] = buffer.getWritePointer (c);

    for (int i = 0; i < n; ++i)
    {
        const float J = smoothAmount.getNextValue();
        const bool on = J > 0.0f || smoothAmount.isSmoothing();
        // Moves one step per sample either way, so an amount that returns during the fade-out
        // picks up from the present share without a jump.
        fadePosition = std::clamp (fadePosition + (on ? 1 : -1), 0, fadeLength);
        const double processedShare = fadePosition < fadeLength ? stagemath::smoothstep ((double) fadePosition / fadeLength) : 1.0;
        // A count of 0 designs on this very sample; after that the test holds again every 32nd
        // sample.
        if (coeffCountdown-- <= 1)
        {
            coeffCountdown = smoothRedesignInterval;
            design (J);
        }
        for (auto& glide : toneDesigns)
            glide.advance();
        // The exponential is worked out again only while the amount moves; a steady J reuses the
        // cached step.
        if (J != releaseForAmount)
        {
            releaseForAmount = J;
            releaseStep = onePoleStep (0.05 * J + 0.03, fs);
        }

        for (int c = 0; c < channels; ++c)
        {
            const float s = io[c][i];
            const double a = std::abs (s);
            // Followers and gain in double: in float a 3840-sample release stalls 1e-4 short of
            // unity gain, and a steady input would never come out at its full level.
            double& fast = fastEnvelope[c];
            double& slow = slowEnvelope[c];
            fast += (a > fast ? fastAttackStep : fastReleaseStep) * (a - fast);
            slow += (a > slow ? slowAttackStep : slowReleaseStep) * (a - slow);

            // The floor avoids dividing by a follower near 0. With fast 0.5 and slow 0.2, t is
            // 0.6, so J = 1 asks for -6 dB, a gain of about 0.5.
            const double t = fast > 1.0e-6 ? std::max (0.0, 1.0 - slow / fast) : 0.0;
            const double d = -10.0 * J * t;
            const double G = d > -100.0 ? std::exp (d * dbToLog) : 0.0;
            double& g = transientGain[c];
            // A deeper dip is followed at the quick attack rate, the way back at the slower
            // release rate.
            g += (G < g ? gainAttackStep : releaseStep) * (G - g);

            const auto y = (float) (s * g);
            float* line = delayLines[c].data();
            // Written before the taps are read and after the gain, so the echoes repeat the
            // softened signal.
            line[writeIndex] = y;
            float e = 0.0f;
            for (int tap = 0; tap < numTaps; ++tap)
            {
                int index = writeIndex - tapOffsets[tap];
                if (index < 0)
                    index += delayLength;
                e += tapWeights[tap] * line[index];
            }

            double z = (double) y + (double) J * e;
            for (int k = 0; k < 3; ++k)
                z = toneSections[c][k].process (z, toneDesigns[k].now);
            const double processed = (1.0 + 0.25 * J) * z;
            // At full share the result is used as it is; processedShare is set to exactly 1.0
            // there, which makes the equality test reliable.
            io[c][i] = processedShare == 1.0 ? (float) processed : (float) (s + processedShare * (processed - s));
        }
        // Moves once per sample, after all channels, because they share one write position.
        if (++writeIndex == delayLength)
            writeIndex = 0;
    }
}
} // namespace vesk
