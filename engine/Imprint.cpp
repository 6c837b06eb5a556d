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
// Resting at 0, the stage turns off once every band is this close to flat (dB) and the make-up
// to 1: the last chunk's cross-fade into the input then spans a difference far below a click.
constexpr float flatGainDb = 0.05f;
constexpr double flatMakeup = 0.012;

using Lanes = double __attribute__ ((vector_size (16))); // the two channels, side by side

inline Lanes section (const BiquadCoeffs& k, Lanes x, Lanes& s1, Lanes& s2) noexcept
{
    const Lanes y = k.b0 * x + s1;
    s1 = k.b1 * x - k.a1 * y + s2;
    s2 = k.b2 * x - k.a2 * y;
    return y;
}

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
    flatten();
}

void ImprintState::flatten() noexcept
{
    for (auto& g : eqGlide)
        g.aim (BiquadCoeffs {}, 1, true);
    for (auto& g : noteGlide)
        g.aim (BiquadCoeffs {}, 1, true);
    makeupNow = 1.0;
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
    if ((resting && ! imprintActive) || ! liveImprint.hasTone)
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

    const int numChans = std::min (buffer.getNumChannels(), numChannels);
    const int n = buffer.getNumSamples();
    if (numChans <= 0)
    {
        imprintAmount.skip (n);
        return;
    }
    imprintActive = true;

    float* channels[maxChannels] = {};
    for (int c = 0; c < numChans; ++c)
        channels[c] = buffer.getWritePointer (c);

    for (int start = 0; start < n; start += chunkLength)
    {
        const bool restingNow = imprintAmount.getCurrentValue() <= 0.0f && ! imprintAmount.isSmoothing();
        if (! processChunk (channels, numChans, start, std::min (chunkLength, n - start), restingNow))
        {
            // Flat and faded into the input: off, the rest of the sub-block passes unchanged.
            reset();
            imprintActive = false;
            break;
        }
    }
}

bool ImprintState::processChunk (float* const* channels, int numChans, int start, int q, bool resting) noexcept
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

    // Resting at 0 and all but flat: this chunk fades into the input and the stage turns off.
    bool last = false;
    if (resting)
    {
        float most = 0.0f;
        for (float g : bandGainDb)
            most = std::max (most, std::abs (g));
        last = most < flatGainDb && std::abs (imprintMakeup - 1.0) < flatMakeup;
    }

    const double c = 1.0 - std::exp (-(double) q / (0.06 * sampleRate));

    // Silence holds the gains the levels asked for; at amount 0 they head for flat regardless.
    if (! silent || a <= 0.0)
        for (int k = 0; k < numBands; ++k)
        {
            const double want = a > 0.0 ? std::clamp ((double) liveImprint.toneDb[k] - (level[k] - mean), -maxBandGainDb, maxBandGainDb) : 0.0;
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

    // The chunk glides from the last designs to these: nothing steps at chunk boundaries.
    eqGlide[0].aim (BiquadCoeffs::makeLowShelf (lowShelfHz, bandGainDb[0], sampleRate), q, false);
    for (int k = 1; k < numBands - 1; ++k)
        eqGlide[k].aim (BiquadCoeffs::makePeak (bandFreqsHz[k], peakQ, bandGainDb[k], sampleRate), q, false);
    eqGlide[numBands - 1].aim (BiquadCoeffs::makeHighShelf (highShelfHz, bandGainDb[numBands - 1], sampleRate), q, false);

    const int notes = liveImprint.noteCount;
    for (int l = 0; l < notes; ++l)
        noteGlide[l].aim (BiquadCoeffs::makePeak (std::min ((double) liveImprint.noteFreqHz[l], 0.45 * sampleRate),
                                                  liveImprint.noteQ[l], a * liveImprint.noteGainDb[l], sampleRate),
                          q, false);
    const double makeupFrom = makeupNow, makeupStep = ((double) imprintMakeup - makeupNow) / q;
    makeupNow = imprintMakeup;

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

    // Both channels in one pass (a mono buffer runs in the first lane): the coefficients move
    // once per sample for both.
    Lanes s1[numBands + maxNotes], s2[numBands + maxNotes];
    for (int k = 0; k < numBands; ++k)
    {
        s1[k] = Lanes { eqSections[0][k].s1, eqSections[1][k].s1 };
        s2[k] = Lanes { eqSections[0][k].s2, eqSections[1][k].s2 };
    }
    for (int l = 0; l < notes; ++l)
    {
        s1[numBands + l] = Lanes { noteSections[0][l].s1, noteSections[1][l].s1 };
        s2[numBands + l] = Lanes { noteSections[0][l].s2, noteSections[1][l].s2 };
    }
    float* left = channels[0];
    float* right = channels[numChans > 1 ? 1 : 0];
    double makeup = makeupFrom;
    for (int i = start, j = 0; i < start + q; ++i, ++j)
    {
        const Lanes in { (double) left[i], numChans > 1 ? (double) right[i] : 0.0 };
        Lanes x = in;
        for (int k = 0; k < numBands; ++k)
        {
            eqGlide[k].advance();
            x = section (eqGlide[k].now, x, s1[k], s2[k]);
        }
        for (int l = 0; l < notes; ++l)
        {
            noteGlide[l].advance();
            x = section (noteGlide[l].now, x, s1[numBands + l], s2[numBands + l]);
        }
        makeup += makeupStep;
        Lanes y = x * makeup;
        if (last)
        {
            const double w = 0.5 - 0.5 * std::cos (3.141592653589793 * (j + 1) / q);
            y = (1.0 - w) * y + w * in; // exactly the input at the end
        }
        left[i] = (float) y[0];
        if (numChans > 1)
            right[i] = (float) y[1];
    }
    for (int k = 0; k < numBands; ++k)
    {
        eqGlide[k].now = eqGlide[k].target; // the sum of the steps may miss it by a rounding
        for (int ch = 0; ch < maxChannels; ++ch)
        {
            eqSections[ch][k].c = eqGlide[k].target;
            eqSections[ch][k].s1 = s1[k][ch];
            eqSections[ch][k].s2 = s2[k][ch];
        }
    }
    for (int l = 0; l < notes; ++l)
    {
        noteGlide[l].now = noteGlide[l].target;
        for (int ch = 0; ch < maxChannels; ++ch)
        {
            noteSections[ch][l].c = noteGlide[l].target;
            noteSections[ch][l].s1 = s1[numBands + l][ch];
            noteSections[ch][l].s2 = s2[numBands + l][ch];
        }
    }
    return ! last;
}
} // namespace vesk
