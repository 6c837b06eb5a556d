/*
 * Turns audio into overlapping windowed frames, lowers the bins that stand out and adds the frames
 * back together. pushSamples swaps incoming samples for finished ones in two rings and, at each
 * hop boundary, calls processFrame, which takes its cuts from cutsFromLevels, smooths them over
 * time and applies them to the spectra. The tables and rings must be sized by prepare, which ends
 * in reset; the constructor runs it, so a new object can already take samples. The active flag
 * passes from one frame to the next and selects the transform or a plain windowed copy.
 */
#include "engine/AutoEq.h"
#include "engine/StageMath.h"

#include <algorithm>
#include <cmath>

namespace vesk
{
namespace
{
using stagemath::twoPi;
// The four corners must stay in ascending order: weightFor divides by the logarithms of their
// ratios.
constexpr double lowestHz = 800.0, fullFromHz = 2000.0, fullToHz = 10000.0, highestHz = 16000.0;
// A cut this small is inaudible; dropping it lets the stage fall idle.
constexpr float negligibleCutDb = 1.0e-4f;
constexpr float dbToLogFloat = 0.115129255f; // ln(10) / 20

// The ramps are linear in log frequency, so the halfway point is the geometric mean of the
// corners: about 1265 Hz gives 0.5 on the way up and about 12650 Hz gives 0.5 on the way down.
double weightFor (double f) noexcept
{
    if (f <= lowestHz || f >= highestHz)
        return 0.0;
    if (f < fullFromHz)
        return std::clamp (std::log (f / lowestHz) / std::log (fullFromHz / lowestHz), 0.0, 1.0);
    if (f <= fullToHz)
        return 1.0;
    return 1.0 - std::clamp (std::log (f / fullToHz) / std::log (highestHz / fullToHz), 0.0, 1.0);
}

template <typename T>
void resizeAndClear (std::vector<T>& v, int size)
{
    v.assign ((size_t) size, T {});
}
} // namespace

SpectralSmoother::SpectralSmoother()
{
    prepare (48000.0, 2);
}

int SpectralSmoother::frameLengthFor (double fs) noexcept
{
    if (fs <= 50000.0)
        return 2048;
    return fs <= 100000.0 ? 4096 : 8192;
}

void SpectralSmoother::prepare (double fs, int channels)
{
    // A rate that is not a number or not positive still gets a working frame.
    sampleRate = std::isfinite (fs) && fs > 0.0 ? fs : 44100.0;
    numChannels = juce::jlimit (1, maxChannels, channels);
    frameLength = frameLengthFor (sampleRate);
    // The order is the base-2 logarithm of the frame length (2^11 = 2048), so a new length in
    // frameLengthFor needs its order added here.
    fftOrder = frameLength == 2048 ? 11 : (frameLength == 4096 ? 12 : 13);
    hop = frameLength / 4;
    numBins = frameLength / 2 + 1;

    // Plans are made here, never per frame.
    if (fft == nullptr || fft->getSize() != frameLength)
        fft = std::make_unique<RealFft> (fftOrder);

    window.resize ((size_t) frameLength);
    idleWeight.resize ((size_t) frameLength);
    for (int j = 0; j < frameLength; ++j)
    {
        // Dividing by N rather than N - 1 makes the window periodic; the shifted copies would
        // otherwise not sum to a constant.
        const double hann = 0.5 - 0.5 * std::cos (twoPi * j / frameLength);
        window[(size_t) j] = (float) std::sqrt (hann);
        // Hann windows at a hop of N/4 sum to 2: half of each makes the overlap-add exact.
        idleWeight[(size_t) j] = (float) (0.5 * hann);
    }

    // There is always room for maxChannels, whatever numChannels is. The old contents are not
    // kept, and reset clears them below.
    inputRing.setSize (maxChannels, frameLength, false, false, true);
    outputRing.setSize (maxChannels, frameLength, false, false, true);
    work.setSize (maxChannels, 2 * frameLength, false, false, true);

    binWeight.resize ((size_t) numBins);
    lowestBin.resize ((size_t) numBins);
    highestBin.resize ((size_t) numBins);
    // The averaging range runs from k / 1.26 to k * 1.26, but at least two bins each way so that
    // low bins still have neighbours to be compared with. Bin 100 gets 79 to 126, bin 3 gets 1 to
    // 5; both ends are held inside the spectrum.
    const double third = std::pow (2.0, 1.0 / 3.0);
    for (int k = 0; k < numBins; ++k)
    {
        binWeight[(size_t) k] = (float) weightFor (k * sampleRate / frameLength);
        lowestBin[(size_t) k] = std::max (0, std::min ((int) std::floor (k / third), k - 2));
        highestBin[(size_t) k] = std::min (numBins - 1, std::max ((int) std::ceil (k * third), k + 2));
    }

    // One-pole coefficients are per frame, not per sample. At 48 kHz a hop lasts 10.7 ms, which
    // gives about 0.70 for power, 0.12 for attack and 0.88 for release; a larger coefficient moves
    // more slowly.
    const double framePeriod = hop / sampleRate;
    powerCoef = (float) std::exp (-framePeriod / 0.03);
    attackCoef = (float) std::exp (-framePeriod / 0.005);
    releaseCoef = (float) std::exp (-framePeriod / 0.08);

    resizeAndClear (framePower, numBins);
    resizeAndClear (prefixSum, numBins + 1);
    resizeAndClear (smoothedPower, numBins);
    resizeAndClear (levelDb, numBins);
    resizeAndClear (rawCut, numBins);
    resizeAndClear (spreadCut, numBins);
    resizeAndClear (smoothedCut, numBins);
    reset();
}

void SpectralSmoother::reset() noexcept
{
    inputRing.clear();
    outputRing.clear();
    work.clear();
    std::fill (framePower.begin(), framePower.end(), 0.0);
    std::fill (prefixSum.begin(), prefixSum.end(), 0.0);
    for (auto* v : { &smoothedPower, &levelDb, &rawCut, &spreadCut, &smoothedCut })
        std::fill (v->begin(), v->end(), 0.0f);
    // Both counters restart together. As the frame is four hops long, the ring then wraps exactly
    // on a hop boundary.
    ringPos = 0;
    hopCounter = 0;
    active = false;
}

float SpectralSmoother::getLargestCutDb() const noexcept
{
    return smoothedCut.empty() ? 0.0f : *std::max_element (smoothedCut.begin(), smoothedCut.end());
}

// A slot written now is read again one full ring later, which is where the delay of N samples
// comes from. The amount counts only at a hop boundary: the value passed with the block that
// reaches the boundary governs the whole frame.
void SpectralSmoother::pushSamples (juce::AudioBuffer<float>& buffer, float amount) noexcept
{
    const int channels = std::min (numChannels, buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    float* io[maxChannels] {};
    float* in[maxChannels] {};
    float* out[maxChannels] {};
    for (int c = 0; c < channels; ++c)
    {
        io[c] = buffer.getWritePointer (c);
        in[c] = inputRing.getWritePointer (c);
        out[c] = outputRing.getWritePointer (c);
    }

    // Run up to each frame boundary at once; the per-sample exchange is the rings' only work.
    for (int i = 0; i < n;)
    {
        // The run stops at the end of the buffer, the next hop or the end of the ring, whichever
        // comes first, so the inner loop needs no wrap test.
        const int run = std::min ({ n - i, hop - hopCounter, frameLength - ringPos });
        for (int c = 0; c < channels; ++c)
        {
            float* x = io[c] + i;
            float* inR = in[c] + ringPos;
            float* outR = out[c] + ringPos;
            for (int j = 0; j < run; ++j)
            {
                // The input has to be stored before the output overwrites it in place. The slot is
                // then zeroed because later frames add to it.
                inR[j] = x[j];
                x[j] = outR[j];
                outR[j] = 0.0f;
            }
        }
        i += run;
        ringPos += run;
        if (ringPos == frameLength)
            ringPos = 0;
        hopCounter += run;
        if (hopCounter == hop)
        {
            hopCounter = 0;
            processFrame (amount);
        }
    }
}

// The raw and spread arrays must not overlap, since the spreading pass reads neighbours of bins
// already written. prefixSum is overwritten as scratch space.
void SpectralSmoother::cutsFromLevels (const float* levels, float amount, float* raw, float* spread) noexcept
{
    const float a = amount > 0.0f ? std::min (amount, 1.0f) : 0.0f; // NaN gives 0
    prefixSum[0] = 0.0;
    // With running sums, the mean over any range costs two reads instead of a loop per bin.
    for (int k = 0; k < numBins; ++k)
        prefixSum[(size_t) k + 1] = prefixSum[(size_t) k] + levels[k];

    // Raising the amount lowers the threshold and raises both the slope and the ceiling. At amount
    // 1, a bin of full weight 20 dB above its mean exceeds the 5 dB threshold by 15 and is cut by
    // 0.6 * 15 = 9 dB, below the limit of 12.
    const float threshold = 12.0f - 7.0f * a;
    const float largest = 8.0f * a + 4.0f;
    for (int k = 0; k < numBins; ++k)
    {
        const int lo = lowestBin[(size_t) k], hi = highestBin[(size_t) k];
        const auto mean = (float) ((prefixSum[(size_t) hi + 1] - prefixSum[(size_t) lo]) / (hi - lo + 1));
        const float excess = levels[k] - mean - threshold;
        raw[k] = a > 0.0f && excess > 0.0f ? std::min (0.6f * a * excess * binWeight[(size_t) k], largest) : 0.0f;
    }

    for (int k = 0; k < numBins; ++k)
    {
        const float below = raw[std::max (k - 1, 0)], above = raw[std::min (k + 1, numBins - 1)];
        // A lone 9 dB cut becomes 5.4 dB with 3 dB on each side, while a flat run of equal cuts
        // keeps its depth. The result never exceeds the largest of the three raw cuts.
        spread[k] = std::max ((below + raw[k] + above) / 3.0f, 0.6f * raw[k]);
    }
}

void SpectralSmoother::processFrame (float amount) noexcept
{
    const int channels = numChannels;
    const int N = frameLength;
    // With N = 2048 and ringPos = 512, the first 1536 frame samples are slots 512 to 2047 and the
    // rest are slots 0 to 511.
    const int firstPart = N - ringPos;

    // The frame, oldest sample first, starts at ringPos; firstPart samples lie before the wrap.
    if (! (amount > 0.0f) && ! active)
    {
        for (int c = 0; c < channels; ++c)
        {
            const float* in = inputRing.getReadPointer (c);
            float* out = outputRing.getWritePointer (c);
            const float* w = idleWeight.data();
            for (int j = 0; j < firstPart; ++j)
                out[ringPos + j] += w[j] * in[ringPos + j];
            for (int j = firstPart; j < N; ++j)
                out[j - firstPart] += w[j] * in[j - firstPart];
        }
        // smoothedPower is not updated on this path, so the next full frame blends with the power
        // of the last one.
        return;
    }

    // Analysis.
    std::fill (framePower.begin(), framePower.end(), 0.0);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = inputRing.getReadPointer (c);
        float* w = work.getWritePointer (c);
        for (int j = 0; j < firstPart; ++j)
            w[j] = in[ringPos + j] * window[(size_t) j];
        for (int j = firstPart; j < N; ++j)
            w[j] = in[j - firstPart] * window[(size_t) j];
        std::fill (w + N, w + 2 * N, 0.0f);
        fft->forward (w);
        for (int k = 0; k < numBins; ++k)
        {
            const double re = w[2 * k], im = w[2 * k + 1];
            framePower[(size_t) k] += re * re + im * im;
        }
    }

    // Smoothed power and level per bin.
    for (int k = 0; k < numBins; ++k)
    {
        // The weights sum to 1; at either end the missing neighbour is replaced by the edge bin
        // itself.
        const double p = 0.25 * framePower[(size_t) std::max (k - 1, 0)] + 0.5 * framePower[(size_t) k]
                         + 0.25 * framePower[(size_t) std::min (k + 1, numBins - 1)];
        const float s = (float) p * (1.0f - powerCoef) + powerCoef * smoothedPower[(size_t) k];
        smoothedPower[(size_t) k] = s;
        // The small offset holds silence at -120 dB; the logarithm of zero would put minus
        // infinity into the running sums.
        levelDb[(size_t) k] = 10.0f * std::log10 (s + 1.0e-12f);
    }

    cutsFromLevels (levelDb.data(), amount, rawCut.data(), spreadCut.data());

    // Ballistics, and the cuts applied to every channel's spectrum.
    active = false;
    // One cut, taken from the power of all channels together, is applied to each of them, so their
    // balance does not shift. When the amount drops to 0 the targets become 0, but the full path
    // goes on until the release is over: a 12 dB cut takes about 0.94 s at 48 kHz to fall below
    // the negligible limit.
    for (int k = 0; k < numBins; ++k)
    {
        const float target = spreadCut[(size_t) k];
        float& g = smoothedCut[(size_t) k];
        const float coef = target > g ? attackCoef : releaseCoef;
        g = (1.0f - coef) * target + coef * g;
        if (g < negligibleCutDb)
            g = 0.0f;
        if (g > 0.0f)
        {
            active = true;
            const float gain = std::exp (-dbToLogFloat * g); // 10^(-g/20)
            for (int c = 0; c < channels; ++c)
            {
                float* w = work.getWritePointer (c);
                w[2 * k] *= gain;
                w[2 * k + 1] *= gain;
            }
        }
    }

    // Synthesis: the inverse is normalised, so the synthesis window carries the overlap factor.
    for (int c = 0; c < channels; ++c)
    {
        float* w = work.getWritePointer (c);
        fft->inverse (w);
        // Analysis and synthesis windows multiply to half a Hann window, the same weight as the
        // idle copy, so changing between the two paths leaves no step.
        for (int j = 0; j < N; ++j)
            w[j] *= 0.5f * window[(size_t) j];
        float* out = outputRing.getWritePointer (c);
        for (int j = 0; j < firstPart; ++j)
            out[ringPos + j] += w[j];
        for (int j = firstPart; j < N; ++j)
            out[j - firstPart] += w[j];
    }
}
} // namespace vesk
