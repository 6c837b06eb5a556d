#include "engine/Imprint.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vesk
{
namespace
{
constexpr double detectorQ = 1.4;
constexpr double peakQ = 1.4;
constexpr double lowShelfHz = 90.0;
constexpr double highShelfHz = 11300.0;
constexpr double maxBandGainDb = 15.0;
constexpr double maxNoteGainDb = 12.0;
constexpr double minNoteQ = 2.0, maxNoteQ = 30.0;
constexpr float restingPower = 1.0e-7f;

inline double tick (Biquad& s, double x) noexcept
{
    const double y = s.c.b0 * x + s.s1;
    s.s1 = s.c.b1 * x - s.c.a1 * y + s.s2;
    s.s2 = s.c.b2 * x - s.c.a2 * y;
    return y;
}

/** Targets arrive from preset files through the worker: keep whatever could turn into NaN or an
    out-of-bounds index away from the filters. */
void sanitise (ImprintTarget& t) noexcept
{
    for (auto& db : t.toneDb)
        if (std::isnan (db))
            db = 0.0f; // infinities are fine: the band gain limit takes them

    t.noteCount = std::clamp (t.noteCount, 0, ImprintTarget::maxNotes);
    for (int l = 0; l < t.noteCount; ++l)
    {
        if (! std::isfinite (t.noteFreqHz[l]) || ! std::isfinite (t.noteQ[l]) || ! std::isfinite (t.noteGainDb[l]))
        {
            t.noteGainDb[l] = 0.0f; // a 0 dB peak is the identity
            t.noteFreqHz[l] = 1000.0f;
            t.noteQ[l] = (float) minNoteQ;
            continue;
        }
        t.noteGainDb[l] = (float) std::clamp ((double) t.noteGainDb[l], 0.0, maxNoteGainDb);
        t.noteQ[l] = (float) std::clamp ((double) t.noteQ[l], minNoteQ, maxNoteQ);
    }
}
} // namespace

void ImprintState::prepare (double fs, int channels) noexcept
{
    if (fs > 0.0 && std::isfinite (fs))
        sampleRate = fs;
    numChannels = std::clamp (channels, 1, maxChannels);

    for (int k = 0; k < numBands; ++k)
        detectors[k].c = BiquadCoeffs::makeBandPass (bandFreqsHz[k], detectorQ, sampleRate);
    detectorCoeff = 1.0 - std::exp (-1.0 / (0.25 * sampleRate));

    imprintAmount.reset ((int) std::floor (0.05 * sampleRate));
    imprintAmount.setCurrentAndTargetValue (0.0f);
    imprintActive = false;
    reset();
}

void ImprintState::reset() noexcept
{
    for (auto& d : detectors)
        d.clear();
    for (auto& channel : eqSections)
        for (auto& s : channel)
            s.clear();
    for (auto& channel : noteSections)
        for (auto& s : channel)
            s.clear();
    std::fill (std::begin (bandPower), std::end (bandPower), restingPower);
    std::fill (std::begin (bandGainDb), std::end (bandGainDb), 0.0f);
    imprintMakeup = 1.0f;
}

void ImprintState::lockForPublish() noexcept
{
    for (;;)
    {
        int expected = 0;
        if (imprintLock.compare_exchange_weak (expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            break;
        std::this_thread::yield();
    }
}

void ImprintState::publish (const ImprintTarget& target) noexcept
{
    lockForPublish();
    pendingImprint = target;
    imprintFresh = true;
    imprintLock.store (0, std::memory_order_release);
}

void ImprintState::clearTargets() noexcept
{
    publish (ImprintTarget {});
}

bool ImprintState::tryPickUp() noexcept
{
    int expected = 0;
    if (! imprintLock.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return false; // the worker is copying: keep the current targets for this sub-block

    const bool fresh = imprintFresh;
    if (fresh)
    {
        liveImprint = pendingImprint;
        imprintFresh = false;
    }
    imprintLock.store (0, std::memory_order_release);

    if (fresh)
        sanitise (liveImprint);
    return fresh;
}

bool ImprintState::filtersAreFinite() const noexcept
{
    double sum = 0.0;
    for (const auto& d : detectors)
        sum += d.s1 + d.s2;
    for (float p : bandPower)
        sum += p;
    for (const auto& channel : eqSections)
        for (const auto& s : channel)
            sum += s.s1 + s.s2;
    for (const auto& channel : noteSections)
        for (const auto& s : channel)
            sum += s.s1 + s.s2;
    return std::isfinite (sum);
}

void ImprintState::process (juce::AudioBuffer<float>& buffer, float amount) noexcept
{
    if (! std::isfinite (amount))
        amount = 0.0f;
    imprintAmount.setTargetValue (std::clamp (amount, 0.0f, 1.0f));

    tryPickUp();

    const bool resting = imprintAmount.getCurrentValue() <= 0.0f && ! imprintAmount.isSmoothing();
    if (resting || ! liveImprint.hasTone)
    {
        if (imprintActive)
        {
            reset();
            imprintActive = false;
        }
        if (! liveImprint.hasTone)
            imprintAmount.setCurrentAndTargetValue (imprintAmount.getTargetValue());
        return;
    }

    imprintActive = true;
    const int numChans = std::min (buffer.getNumChannels(), numChannels);
    const int n = buffer.getNumSamples();
    if (numChans <= 0)
    {
        imprintAmount.skip (n);
        return;
    }

    float* channels[maxChannels] = {};
    for (int c = 0; c < numChans; ++c)
        channels[c] = buffer.getWritePointer (c);

    for (int start = 0; start < n; start += chunkLength)
        processChunk (channels, numChans, start, std::min (chunkLength, n - start));
}

void ImprintState::processChunk (float* const* channels, int numChans, int start, int q) noexcept
{
    const double a = imprintAmount.getCurrentValue();
    imprintAmount.skip (q);

    // A NaN or overflowing input poisons the recursive states for good: start afresh instead.
    if (! filtersAreFinite())
        reset();

    // Measured levels, each at most 60 dB below the loudest band.
    double level[numBands];
    double top = -200.0;
    for (int k = 0; k < numBands; ++k)
    {
        level[k] = 10.0 * std::log10 ((double) bandPower[k] + 1.0e-12);
        top = std::max (top, level[k]);
    }
    double mean = 0.0;
    for (auto& l : level)
    {
        l = std::max (l, top - 60.0);
        mean += l;
    }
    mean /= numBands;
    const bool silent = top < -80.0;

    const double c = 1.0 - std::exp (-(double) q / (0.06 * sampleRate));

    if (! silent)
        for (int k = 0; k < numBands; ++k)
        {
            const double want = std::clamp ((double) liveImprint.toneDb[k] - (level[k] - mean), -maxBandGainDb, maxBandGainDb);
            bandGainDb[k] = (float) (bandGainDb[k] + c * (want * a - bandGainDb[k]));
        }

    // Make-up: keep the summed band power the gains would change.
    double power = 0.0, gainedPower = 0.0;
    for (int k = 0; k < numBands; ++k)
    {
        const double p = std::pow (10.0, level[k] / 10.0);
        power += p;
        gainedPower += p * std::pow (10.0, bandGainDb[k] / 10.0);
    }
    double g = power > 0.0 ? std::sqrt (power / std::max (gainedPower, 1.0e-20)) : 1.0;
    g = std::clamp (g, 0.25, 4.0);
    imprintMakeup = (float) (imprintMakeup + c * (g - imprintMakeup));

    BiquadCoeffs eq[numBands];
    eq[0] = BiquadCoeffs::makeLowShelf (lowShelfHz, bandGainDb[0], sampleRate);
    for (int k = 1; k < numBands - 1; ++k)
        eq[k] = BiquadCoeffs::makePeak (bandFreqsHz[k], peakQ, bandGainDb[k], sampleRate);
    eq[numBands - 1] = BiquadCoeffs::makeHighShelf (highShelfHz, bandGainDb[numBands - 1], sampleRate);

    const int notes = liveImprint.noteCount;
    BiquadCoeffs note[maxNotes];
    for (int l = 0; l < notes; ++l)
        note[l] = BiquadCoeffs::makePeak (std::min ((double) liveImprint.noteFreqHz[l], 0.45 * sampleRate),
                                          liveImprint.noteQ[l], a * liveImprint.noteGainDb[l], sampleRate);

    // The detectors measure this stage's input, so they run over the chunk before it is changed.
    const double inverseChannels = 1.0 / numChans;
    for (int i = start; i < start + q; ++i)
    {
        double d = 0.0;
        for (int ch = 0; ch < numChans; ++ch)
            d += channels[ch][i];
        d *= inverseChannels;
        for (int k = 0; k < numBands; ++k)
        {
            const double y = tick (detectors[k], d);
            bandPower[k] = (float) (bandPower[k] + detectorCoeff * (y * y - bandPower[k]));
        }
    }

    const double makeup = imprintMakeup;
    for (int ch = 0; ch < numChans; ++ch)
    {
        auto& sections = eqSections[ch];
        auto& peaks = noteSections[ch];
        for (int k = 0; k < numBands; ++k)
            sections[k].c = eq[k];
        for (int l = 0; l < notes; ++l)
            peaks[l].c = note[l];

        float* io = channels[ch];
        for (int i = start; i < start + q; ++i)
        {
            double x = io[i];
            for (int k = 0; k < numBands; ++k)
                x = tick (sections[k], x);
            for (int l = 0; l < notes; ++l)
                x = tick (peaks[l], x);
            io[i] = (float) (x * makeup);
        }
    }
}
} // namespace vesk
