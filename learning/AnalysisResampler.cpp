#include "learning/AnalysisResampler.h"
#include "learning/AnalysisKernels.h"
#include "learning/SpaceAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk
{
namespace
{
// Filter rows per input sample; between them the two nearest rows are blended. 1920 = 2^7 * 3 * 5
// holds every phase of the common rates (44.1 and 22.05 kHz step by 147/160 and 147/320 of an
// input sample, 32, 16 and 8 kHz by 2/3, 1/3 and 1/6), which then need one row each.
constexpr int resamplerPhases = 1920;
constexpr double kaiserBeta = 10.0;  // about 100 dB down in the stop band
// Half the filter's length in samples of the lower rate. Raising the rate, images begin right
// above the source's band (0.45 to 0.55 of its rate); lowering it, what folds back may land
// anywhere above the bands (16 kHz) and below 24 kHz, so the transition may be wider
// (0.42 to 0.58 of 48 kHz) and the filter, run at the higher input rate, shorter.
constexpr double spanRaising = 32.0, spanLowering = 20.0;

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50 && term > 1e-17 * sum; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

typedef float Floats8 __attribute__ ((vector_size (32)));

/** Sum of taps[u] * x[u] for u < length (a multiple of 8), always added in the same order. */
VESK_AVX2_CLONES
float dotProduct (const float* taps, const float* x, size_t length)
{
    Floats8 acc = {};
    for (size_t u = 0; u < length; u += 8)
    {
        Floats8 a, b;
        std::memcpy (&a, taps + u, sizeof a);
        std::memcpy (&b, x + u, sizeof b);
        acc += a * b;
    }
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}
} // namespace

std::vector<double> resampleToAnalysisRate (const std::vector<float>& signal, double sampleRate, size_t outputCount)
{
    std::vector<double> out (outputCount);
    resampleToAnalysisRate (signal.data(), signal.size(), sampleRate, out.data(), outputCount);
    return out;
}

void resampleToAnalysisRate (const float* signal, size_t n, double sampleRate, double* out, size_t outputCount)
{
    std::fill (out, out + outputCount, 0.0);
    if (outputCount == 0 || ! (sampleRate > 0.0))
        return;

    const double ratio = sampleRate / analysisSampleRate;           // input samples per output sample
    const double cutoff = 0.5 * std::min (1.0, 1.0 / ratio);        // cycles per input sample
    const double span = ratio > 1.0 ? spanLowering * ratio : spanRaising;
    const auto half = (size_t) (4.0 * std::ceil (span / 4.0));
    const size_t taps = 2 * half;

    // Row p holds the taps for an output lying p / resamplerPhases after an input sample:
    // tap u multiplies input (k - half + 1 + u) at distance t = p / phases + half - 1 - u. Rows
    // are made when first needed: a rate on the grid of phases uses few of them.
    std::vector<float> table ((size_t) (resamplerPhases + 1) * taps);
    std::vector<char> made ((size_t) resamplerPhases + 1, 0);
    std::vector<double> row (taps);
    const double i0Beta = besselI0 (kaiserBeta);
    const auto rowAt = [&] (int p) -> const float*
    {
        float* target = table.data() + (size_t) p * taps;
        if (made[(size_t) p] != 0)
            return target;
        double sum = 0.0;
        for (size_t u = 0; u < taps; ++u)
        {
            const double t = (double) p / resamplerPhases + (double) half - 1.0 - (double) u;
            const double edge = t / (double) half;
            double h = 0.0;
            if (std::abs (edge) < 1.0)
            {
                const double arg = juce::MathConstants<double>::pi * 2.0 * cutoff * t;
                const double sinc = std::abs (arg) < 1e-12 ? 1.0 : std::sin (arg) / arg;
                h = 2.0 * cutoff * sinc * besselI0 (kaiserBeta * std::sqrt (1.0 - edge * edge)) / i0Beta;
            }
            row[u] = h;
            sum += h;
        }
        for (size_t u = 0; u < taps; ++u)
            target[u] = (float) (row[u] / sum);
        made[(size_t) p] = 1;
        return target;
    };

    // Near either end a window reaches past the signal: it reads a copy padded with zeros.
    std::vector<float> edge (taps);
    for (size_t j = 0; j < outputCount; ++j)
    {
        const double x = (double) j * ratio;
        double whole = std::floor (x);
        const double phase = (x - whole) * resamplerPhases;
        auto p = std::min ((int) phase, resamplerPhases - 1);
        double blend = phase - p;
        // A phase on the grid but for the rounding of j * ratio takes its row alone.
        const double nearest = std::round (phase);
        if (std::abs (phase - nearest) < 1e-4)
        {
            blend = 0.0;
            p = (int) nearest;
            if (p == resamplerPhases)
                p = 0, whole += 1.0;
        }
        const auto k = (size_t) whole;
        if (k >= n + half)
            break; // nothing but zeros from here on
        // Tap u reads input (k + 1 - half + u).
        const float* window;
        if (k + 1 >= half && k + 1 - half + taps <= n)
        {
            window = signal + (k + 1 - half);
        }
        else
        {
            for (size_t u = 0; u < taps; ++u)
            {
                const auto i = (std::ptrdiff_t) (k + 1 + u) - (std::ptrdiff_t) half;
                edge[u] = i >= 0 && i < (std::ptrdiff_t) n ? signal[(size_t) i] : 0.0f;
            }
            window = edge.data();
        }
        double y = dotProduct (rowAt (p), window, taps);
        if (blend > 0.0)
            y += blend * ((double) dotProduct (rowAt (p + 1), window, taps) - y);
        out[j] = y;
    }
}
} // namespace vesk
