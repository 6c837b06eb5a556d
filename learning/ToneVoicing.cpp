#include "learning/ToneVoicing.h"
#include "engine/StageMath.h"
#include "learning/SpaceAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace vesk
{
const float toneBandsHz[numToneBands] = { 63.0f, 125.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f };

namespace
{
using stagemath::twoPi;
constexpr int fitPasses = 8;
constexpr double fitStep = 0.7;
constexpr double largestBandGainDb = 24.0;
constexpr float largestDeviationDb = 12.0f;
constexpr float largestPeakGainDb = 18.0f;
constexpr float largestAmount = 4.0f;


/** NaN counts as 0; the result lies in 0 .. largestAmount. */
float heldAmount (float amount)
{
    return amount > 0.0f ? std::min (amount, largestAmount) : 0.0f;
}

bool isFinite (float v) { return std::isfinite (v); }

/** Curve and frequencies of equal, non-zero length, every value a finite number and every
    frequency above 0 Hz. */
bool hasUsableToneGrid (const VeskAnalysis& space)
{
    const auto& f = space.toneFreqsHz;
    const auto& c = space.toneCurveDb;
    if (! space.valid || f.empty() || f.size() != c.size())
        return false;
    return std::all_of (f.begin(), f.end(), [] (float v) { return isFinite (v) && v > 0.0f; })
           && std::all_of (c.begin(), c.end(), isFinite);
}

std::complex<double> responseAt (const BiquadCoeffs& c, std::complex<double> z1)
{
    const auto z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

/** dev read at freqHz on the grid: the end values beyond the grid, else linear between the point
    before and the first point above. */
float readAtFrequency (const std::vector<float>& freqs, const std::vector<float>& dev, float freqHz)
{
    if (freqs.front() >= freqHz)
        return dev.front();
    if (freqs.back() <= freqHz)
        return dev.back();
    size_t i = 1;
    while (freqs[i] <= freqHz) // ends at the last point at the latest, which lies above
        ++i;
    const float t = (freqHz - freqs[i - 1]) / (freqs[i] - freqs[i - 1]);
    return dev[i - 1] + t * (dev[i] - dev[i - 1]);
}
} // namespace

float toneReferenceDb (float freqHz)
{
    return -6.0f * std::log2 (freqHz / 1000.0f);
}

std::vector<float> toneDeviation (const VeskAnalysis& space, float amount)
{
    std::vector<float> dev (space.toneFreqsHz.size(), 0.0f);
    if (! hasUsableToneGrid (space))
        return dev;

    const auto& freqs = space.toneFreqsHz;
    const auto& curve = space.toneCurveDb;
    double curveSum = 0.0, refSum = 0.0;
    for (size_t i = 0; i < freqs.size(); ++i)
    {
        curveSum += curve[i];
        refSum += toneReferenceDb (freqs[i]);
    }
    const double meanCurve = curveSum / (double) freqs.size();
    const double meanRef = refSum / (double) freqs.size();
    const float scale = 0.6f * heldAmount (amount);

    for (size_t i = 0; i < freqs.size(); ++i)
    {
        const double d = ((double) curve[i] - meanCurve) - ((double) toneReferenceDb (freqs[i]) - meanRef);
        dev[i] = (float) std::clamp (d, (double) -largestDeviationDb, (double) largestDeviationDb) * scale;
    }
    return dev;
}

BiquadCoeffs designToneBand (int k, double gainDb, double sampleRate)
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return {};
    if (k == 0)
        return BiquadCoeffs::makeLowShelf (90.0, gainDb, sampleRate);
    if (k >= 1 && k <= 7)
        return BiquadCoeffs::makePeak (toneBandsHz[k], 1.4, gainDb, sampleRate);
    if (k == 8)
        return BiquadCoeffs::makeHighShelf (std::min (0.4 * sampleRate, 11300.0), gainDb, sampleRate);
    return {};
}

float toneMakeupGain (const ToneDesign& design, double sampleRate, const VeskAnalysis& space, double levelScale,
                      double qScale)
{
    if (! isUsableDesignRate (sampleRate) || ! std::isfinite (levelScale) || ! std::isfinite (qScale))
        return 1.0f;

    const int eqCount = std::clamp (design.eqCount, 0, ToneDesign::maxEqSections);
    const int resonatorCount = std::clamp (design.resonatorCount, 0, ToneDesign::maxResonators);
    BiquadCoeffs resonators[ToneDesign::maxResonators];
    for (int k = 0; k < resonatorCount; ++k)
        resonators[k] = qScale == 1.0 ? design.resonatorSections[k]
                                      : BiquadCoeffs::makeBandPass (design.resonatorFreqHz[k], design.resonatorQ[k] * qScale,
                                                                    sampleRate);

    // The space's own grid, or the standard one when the space has none to offer.
    std::vector<double> grid;
    if (hasUsableToneGrid (space))
        grid.assign (space.toneFreqsHz.begin(), space.toneFreqsHz.end());
    else
        grid = makeToneGrid();

    double weightSum = 0.0, powerSum = 0.0;
    for (size_t i = 0; i < grid.size(); i += 4)
    {
        const double f = grid[i];
        if (f >= 0.45 * sampleRate)
            break;
        const auto z1 = std::polar (1.0, -twoPi * f / sampleRate);
        std::complex<double> eq = 1.0;
        for (int k = 0; k < eqCount; ++k)
            eq *= responseAt (design.eqSections[k], z1);
        std::complex<double> ringing = 1.0;
        for (int k = 0; k < resonatorCount; ++k)
            ringing += levelScale * (double) design.resonatorLevel[k] * responseAt (resonators[k], z1);
        const double w = f * std::pow (10.0, -0.6 * std::log2 (f / 1000.0));
        weightSum += w;
        powerSum += w * std::norm (eq * ringing);
    }
    if (! (weightSum > 0.0))
        return 1.0f;
    const auto gain = (float) (1.0 / std::sqrt (powerSum / weightSum + 1e-20));
    return std::isfinite (gain) ? gain : 1.0f;
}

ToneDesign designSpaceTone (const VeskAnalysis& space, double sampleRate, float amount, float size)
{
    ToneDesign design;
    if (! space.valid || ! isUsableDesignRate (sampleRate))
        return design;
    amount = heldAmount (amount);

    // Targets at the tone bands; a space without a usable grid gets a flat equaliser.
    double targets[numToneBands] = {};
    if (hasUsableToneGrid (space))
    {
        const auto dev = toneDeviation (space, amount);
        for (int k = 0; k < numToneBands; ++k)
            targets[k] = readAtFrequency (space.toneFreqsHz, dev, toneBandsHz[k]);
    }

    // Neighbouring bands overlap: each pass corrects every band by part of what the whole chain
    // misses at its frequency, using the gains corrected so far. A band's response is measured at
    // its own frequency, or at 0.45 sampleRate where that lies above the Nyquist frequency (the
    // 16 kHz shelf below a 32 kHz rate): there it would alias to a frequency the band cannot
    // reach, and its gain would run to the clamp.
    double gains[numToneBands];
    std::copy (std::begin (targets), std::end (targets), std::begin (gains));
    std::complex<double> z1AtBand[numToneBands];
    for (int k = 0; k < numToneBands; ++k)
    {
        const double fitHz = toneBandsHz[k] > 0.5 * sampleRate ? 0.45 * sampleRate : (double) toneBandsHz[k];
        z1AtBand[k] = std::polar (1.0, -twoPi * fitHz / sampleRate);
    }
    for (int pass = 0; pass < fitPasses; ++pass)
        for (int k = 0; k < numToneBands; ++k)
        {
            double responseDb = 0.0;
            for (int j = 0; j < numToneBands; ++j)
                responseDb += 20.0 * std::log10 (std::abs (responseAt (designToneBand (j, gains[j], sampleRate), z1AtBand[k])) + 1e-20);
            gains[k] = std::clamp (gains[k] + fitStep * (targets[k] - responseDb), -largestBandGainDb, largestBandGainDb);
        }

    for (int k = 0; k < numToneBands; ++k)
        if (toneBandsHz[k] < 0.45 * sampleRate || k == numToneBands - 1)
            design.eqSections[design.eqCount++] = designToneBand (k, gains[k], sampleRate);

    for (const auto& peak : space.peaks)
    {
        if (design.resonatorCount == ToneDesign::maxResonators)
            break;
        const bool usable = isFinite (peak.freqHz) && isFinite (peak.gainDb) && isFinite (peak.q) && peak.freqHz > 0.0f
                            && peak.q > 0.0f && peak.freqHz < 0.45 * sampleRate;
        if (! usable)
            continue;
        const int r = design.resonatorCount++;
        const float q = std::clamp (peak.q, analysisLimits::smallestQ, analysisLimits::largestQ);
        design.resonatorSections[r] = BiquadCoeffs::makeBandPass (peak.freqHz, q, sampleRate);
        design.resonatorLevel[r] = std::pow (10.0f, std::min (peak.gainDb, largestPeakGainDb) * amount / 20.0f) - 1.0f;
        design.resonatorFreqHz[r] = peak.freqHz;
        design.resonatorQ[r] = q;
    }

    design.makeupGain = toneMakeupGain (design, sampleRate, space, 1.0, 1.0);
    design.makeupGainMax = toneMakeupGain (design, sampleRate, space, 12.0, 4.0);

    // A short or small space gives short breakup delays: 12 .. 90 ms and 0.8 .. 3 ms.
    const float spread = (std::max (0.25f, size) * space.medianT60 - 0.15f) / 1.6f;
    const float c = spread > 0.0f ? std::min (spread, 1.0f) : 0.0f; // NaN counts as 0
    design.delay1Ms = 12.0f + 78.0f * c;
    design.delay2Ms = 0.8f + 2.2f * c;
    return design;
}
} // namespace vesk
