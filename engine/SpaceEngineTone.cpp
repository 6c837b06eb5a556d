#include "engine/SpaceEngine.h"

#include "engine/StageMath.h"

#include <algorithm>
#include <cmath>

// The space engine's tone path: the voicing's sections bounded when a design arrives, glided from
// one design to the next at control points, driven, and run over the wet signal ahead of the
// pre-delay and the convolver.
namespace vesk
{
using namespace stagemath;

namespace
{
// A section whose taps sum beyond this is not a voicing, it is a fault.
constexpr double maxSectionTapSum = 1.0e4;
constexpr float maxResonatorLevel = 100.0f;
constexpr float maxResonatorQ = 1000.0f;
constexpr float minMakeup = 1.0e-4f, maxMakeup = 1.0e4f;

bool usableSection (const BiquadCoeffs& s) noexcept
{
    const bool finite = std::isfinite (s.b0) && std::isfinite (s.b1) && std::isfinite (s.b2) && std::isfinite (s.a1)
                        && std::isfinite (s.a2);
    // Stability triangle of 1 + a1 z^-1 + a2 z^-2.
    return finite && std::abs (s.a2) < 1.0 && std::abs (s.a1) < 1.0 + s.a2
           && std::abs (s.b0) + std::abs (s.b1) + std::abs (s.b2) <= maxSectionTapSum;
}

float boundedMakeup (float g) noexcept
{
    return g > 0.0f && std::isfinite (g) ? std::clamp (g, minMakeup, maxMakeup) : 1.0f;
}

inline double runSection (Biquad& s, const BiquadCoeffs& c, double x) noexcept
{
    const double y = c.b0 * x + s.s1;
    s.s1 = c.b1 * x - c.a1 * y + s.s2;
    s.s2 = c.b2 * x - c.a2 * y;
    return y;
}

// Sections in between two stable sections are stable (the stability triangle is convex), so
// coefficients can move in straight lines.
inline void moveSection (BiquadCoeffs& s, const BiquadCoeffs& from, const BiquadCoeffs& to, double w) noexcept
{
    s.b0 = from.b0 + w * (to.b0 - from.b0);
    s.b1 = from.b1 + w * (to.b1 - from.b1);
    s.b2 = from.b2 + w * (to.b2 - from.b2);
    s.a1 = from.a1 + w * (to.a1 - from.a1);
    s.a2 = from.a2 + w * (to.a2 - from.a2);
}

inline void addSection (BiquadCoeffs& s, const BiquadCoeffs& step) noexcept
{
    s.b0 += step.b0;
    s.b1 += step.b1;
    s.b2 += step.b2;
    s.a1 += step.a1;
    s.a2 += step.a2;
}

/** One sample's step along a glide between tone designs: the same additions in the same order on
    every path, so the mono and the stereo paths stay sample for sample alike. */
template <typename Control>
inline void stepTone (Control& now, const Control& step, int eqCount, bool eqMoving, int resonatorCount) noexcept
{
    for (int i = 0; i < eqCount && eqMoving; ++i)
        addSection (now.eq[(size_t) i], step.eq[(size_t) i]);
    for (int i = 0; i < resonatorCount; ++i)
    {
        addSection (now.resonators[(size_t) i], step.resonators[(size_t) i]);
        now.levels[(size_t) i] += step.levels[(size_t) i];
    }
    now.makeup += step.makeup;
    now.feedbackGain += step.feedbackGain;
}

inline bool sameSection (const BiquadCoeffs& a, const BiquadCoeffs& b) noexcept
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}
} // namespace

ToneDesign boundedToneDesign (const ToneDesign& design) noexcept
{
    ToneDesign out = design;
    out.eqCount = std::clamp (design.eqCount, 0, ToneDesign::maxEqSections);
    for (int k = 0; k < out.eqCount; ++k)
        if (! usableSection (out.eqSections[(size_t) k]))
            out.eqSections[(size_t) k] = BiquadCoeffs {};

    // Unusable resonators are left out; the rest close ranks in their order.
    int count = 0;
    for (int i = 0; i < std::clamp (design.resonatorCount, 0, ToneDesign::maxResonators); ++i)
    {
        const auto k = (size_t) i;
        const float f = design.resonatorFreqHz[k], q = design.resonatorQ[k], level = design.resonatorLevel[k];
        if (! usableSection (design.resonatorSections[k]) || ! (f > 0.0f && std::isfinite (f))
            || ! (q > 0.0f && std::isfinite (q)) || std::isnan (level))
            continue;
        const auto to = (size_t) count++;
        out.resonatorSections[to] = design.resonatorSections[k];
        out.resonatorFreqHz[to] = f;
        out.resonatorQ[to] = std::min (q, maxResonatorQ);
        out.resonatorLevel[to] = std::clamp (level, -1.0f, maxResonatorLevel);
    }
    for (int i = count; i < ToneDesign::maxResonators; ++i)
    {
        const auto k = (size_t) i;
        out.resonatorSections[k] = BiquadCoeffs {};
        out.resonatorFreqHz[k] = out.resonatorQ[k] = out.resonatorLevel[k] = 0.0f;
    }
    out.resonatorCount = count;
    out.makeupGain = boundedMakeup (design.makeupGain);
    out.makeupGainMax = boundedMakeup (design.makeupGainMax);
    return out;
}

SpaceEngine::ToneControl SpaceEngine::voicingControl() const noexcept
{
    const double fs = sampleRate;
    ToneControl t;
    for (int i = 0; i < liveTone.eqCount; ++i)
        t.eq[(size_t) i] = liveTone.eqSections[(size_t) i];

    const double detune = std::pow (2.0, drive * drift * 30.0 / 1200.0);
    const double m0 = liveTone.makeupGain;
    double m = m0;
    if (drive > 0.0f)
        m = m0 * std::pow (liveTone.makeupGainMax / std::max (m0, 1.0e-6), (double) drive);

    double loudest = 0.001;
    for (int i = 0; i < liveTone.resonatorCount; ++i)
    {
        const auto k = (size_t) i;
        if (drive > 0.0f)
        {
            const double f = std::min (std::max (1.0, detune * liveTone.resonatorFreqHz[k]), 0.45 * fs);
            t.resonators[k] = BiquadCoeffs::makeBandPass (f, (1.0 + 3.0 * drive) * liveTone.resonatorQ[k], fs);
        }
        else
        {
            t.resonators[k] = liveTone.resonatorSections[k];
        }
        t.levels[k] = (1.0 + 11.0 * drive) * liveTone.resonatorLevel[k];
        loudest = std::max (loudest, m * t.levels[k]);
    }
    // Sections of the previous voicing still sounding fade out where they are.
    for (int i = liveTone.resonatorCount; i < resonatorsInUse; ++i)
        t.resonators[(size_t) i] = glideFrom.resonators[(size_t) i];
    t.makeup = m;
    t.feedbackGain = drive > 0.0f ? 0.85 * drive / std::max (1.0, loudest) : 0.0;
    return t;
}

void SpaceEngine::startToneGlide() noexcept
{
    // Glide from where the running values are headed; sections the new voicing adds start
    // silent from clean states.
    glideFrom = toneTarget;
    for (int i = eqInUse; i < liveTone.eqCount; ++i)
    {
        const auto k = (size_t) i;
        for (auto& channel : eqFilters)
            channel[k].clear();
        glideFrom.eq[k] = toneNow.eq[k] = toneTarget.eq[k] = BiquadCoeffs {};
        toneStep.eq[k] = BiquadCoeffs { 0.0, 0.0, 0.0, 0.0, 0.0 };
    }
    for (int i = resonatorsInUse; i < liveTone.resonatorCount; ++i)
    {
        const auto k = (size_t) i;
        for (auto& channel : resonatorFilters)
            channel[k].clear();
        glideFrom.resonators[k] = toneNow.resonators[k] = toneTarget.resonators[k] = liveTone.resonatorSections[k];
        glideFrom.levels[k] = toneNow.levels[k] = toneTarget.levels[k] = 0.0;
        toneStep.resonators[k] = BiquadCoeffs { 0.0, 0.0, 0.0, 0.0, 0.0 };
        toneStep.levels[k] = 0.0;
    }
    eqInUse = std::max (eqInUse, liveTone.eqCount);
    resonatorsInUse = std::max (resonatorsInUse, liveTone.resonatorCount);
    gliding = true;
    glideDone = 0;
}

void SpaceEngine::toneControlPoint() noexcept
{
    toneNow = toneTarget; // the last segment aimed exactly here
    if (gliding && glideDone >= glideLength)
    {
        gliding = false;
        eqInUse = liveTone.eqCount;
        resonatorsInUse = liveTone.resonatorCount;
    }

    ToneControl t = voicingControl();
    if (gliding)
    {
        glideDone += toneControlInterval;
        const double w = smoothstep (clamp01 ((double) glideDone / glideLength));
        for (int i = 0; i < eqInUse; ++i)
            moveSection (t.eq[(size_t) i], glideFrom.eq[(size_t) i], t.eq[(size_t) i], w);
        for (int i = 0; i < resonatorsInUse; ++i)
        {
            const auto k = (size_t) i;
            moveSection (t.resonators[k], glideFrom.resonators[k], t.resonators[k], w);
            t.levels[k] = glideFrom.levels[k] + w * (t.levels[k] - glideFrom.levels[k]);
        }
        t.makeup = glideFrom.makeup + w * (t.makeup - glideFrom.makeup);
        t.feedbackGain = glideFrom.feedbackGain + w * (t.feedbackGain - glideFrom.feedbackGain);
    }
    toneTarget = t;

    // The equaliser moves only while a voicing glides in; the rest also with the drive.
    bool eqMoving = false, moving = t.makeup != toneNow.makeup || t.feedbackGain != toneNow.feedbackGain;
    for (int i = 0; i < eqInUse && ! eqMoving; ++i)
        eqMoving = ! sameSection (t.eq[(size_t) i], toneNow.eq[(size_t) i]);
    for (int i = 0; i < resonatorsInUse && ! moving; ++i)
        moving = ! sameSection (t.resonators[(size_t) i], toneNow.resonators[(size_t) i]) || t.levels[(size_t) i] != toneNow.levels[(size_t) i];
    toneMoving = moving || eqMoving;
    toneEqMoving = eqMoving;
    if (! toneMoving)
        return;

    constexpr double perSample = 1.0 / toneControlInterval;
    const auto stepOf = [] (BiquadCoeffs& step, const BiquadCoeffs& from, const BiquadCoeffs& to)
    {
        step = { (to.b0 - from.b0) * perSample, (to.b1 - from.b1) * perSample, (to.b2 - from.b2) * perSample,
                 (to.a1 - from.a1) * perSample, (to.a2 - from.a2) * perSample };
    };
    for (int i = 0; i < eqInUse; ++i)
        stepOf (toneStep.eq[(size_t) i], toneNow.eq[(size_t) i], t.eq[(size_t) i]);
    for (int i = 0; i < resonatorsInUse; ++i)
    {
        const auto k = (size_t) i;
        stepOf (toneStep.resonators[k], toneNow.resonators[k], t.resonators[k]);
        toneStep.levels[k] = (t.levels[k] - toneNow.levels[k]) * perSample;
    }
    toneStep.makeup = (t.makeup - toneNow.makeup) * perSample;
    toneStep.feedbackGain = (t.feedbackGain - toneNow.feedbackGain) * perSample;
}

void SpaceEngine::advanceDrive (int numSamples, float apartAmount) noexcept
{
    // Per-sample followers (50 ms for the drive, 0.3 s for the drift), advanced numSamples at once.
    const double fs = sampleRate;
    const double e = clamp01 (apartAmount / 0.4);
    const double target = (3.0 - 2.0 * e) * e * e;
    if (target != drive)
        drive += (float) ((target - drive) * (1.0 - std::pow (1.0 - 1.0 / (0.05 * fs), numSamples)));
    if (target <= 0.0 && drive < 1.0e-4f)
    {
        drive = 0.0f;
        feedback = {};
        drift = 0.0f;
    }

    if (drive > 0.0f)
    {
        driftCountdown -= numSamples;
        if (driftCountdown <= 0)
        {
            const double r = random.nextFloat();
            driftTarget = (float) (2.0 * std::min (r, 0.9999999) - 1.0);
            driftCountdown = (int) ((0.25 + 0.5 * random.nextDouble()) * fs);
        }
        drift += (float) ((driftTarget - drift) * (1.0 - std::pow (1.0 - 1.0 / (0.3 * fs), numSamples)));
    }
}

void SpaceEngine::runTonePath (const juce::AudioBuffer<float>& buffer, int numUsed, int numSamples, float apartAmount) noexcept
{
    // Control points fall every toneControlInterval samples of audio, across calls. The drive
    // and its drift move only there, by a whole interval: moved at the end of each piece of an
    // interval, they would step (and draw the drift's next target) wherever the host's blocks
    // happen to end, and a bounce would depend on the block size.
    for (int j = 0; j < numSamples;)
    {
        if (controlLeft <= 0)
        {
            if (controlStarted)
                advanceDrive (toneControlInterval, apartAmount);
            controlStarted = true;
            toneControlPoint();
            controlLeft = toneControlInterval;
        }
        const int length = std::min (controlLeft, numSamples - j);
        runToneSegment (buffer, numUsed, j, length);
        controlLeft -= length;
        j += length;
    }
}

void SpaceEngine::runToneSegment (const juce::AudioBuffer<float>& buffer, int numUsed, int start, int length) noexcept
{
    const int eqCount = eqInUse;
    const int resonatorCount = resonatorsInUse;
    const bool moving = toneMoving, eqMoving = toneEqMoving;
    const bool driven = drive > 0.0f || toneNow.feedbackGain != 0.0 || toneTarget.feedbackGain != 0.0;

    if (numUsed == 2)
    {
        runToneSegmentStereo (buffer, start, length, driven);
        return;
    }

    ToneControl now;
    for (int c = 0; c < numUsed; ++c)
    {
        now = toneNow; // every channel takes the same path through the values
        auto& eq = eqFilters[(size_t) c];
        auto& res = resonatorFilters[(size_t) c];
        const float* in = buffer.getReadPointer (c) + start;
        float* out = toneBuffer.getWritePointer (c) + start;
        float& fb = feedback[(size_t) c];
        for (int j = 0; j < length; ++j)
        {
            if (moving)
                stepTone (now, toneStep, eqCount, eqMoving, resonatorCount);
            const double m = now.makeup;

            double y = in[j];
            for (int i = 0; i < eqCount; ++i)
                y = runSection (eq[(size_t) i], now.eq[(size_t) i], y);

            const double v = driven ? now.feedbackGain * fb + y : y;
            double s = 0.0;
            for (int i = 0; i < resonatorCount; ++i)
                s += now.levels[(size_t) i] * runSection (res[(size_t) i], now.resonators[(size_t) i], v);
            if (driven)
                fb = (float) std::tanh (m * s);

            auto o = (float) ((y + s) * m);
            if (! std::isfinite (o))
            {
                // Extreme input or a runaway section: start this channel's tone path afresh.
                for (auto& sec : eq)
                    sec.clear();
                for (auto& sec : res)
                    sec.clear();
                fb = 0.0f;
                o = 0.0f;
            }
            out[j] = o;
        }
    }
    toneNow = now;
}

void SpaceEngine::runToneSegmentStereo (const juce::AudioBuffer<float>& buffer, int start, int length, bool driven) noexcept
{
    // Both channels take the same path through the values, so they run side by side, one lane
    // each: the same operations in the same order as one channel alone, sample for sample.
    using Lanes = double __attribute__ ((vector_size (16)));
    const int eqCount = eqInUse;
    const int resonatorCount = resonatorsInUse;
    const bool moving = toneMoving, eqMoving = toneEqMoving;

    Lanes eq1[ToneDesign::maxEqSections], eq2[ToneDesign::maxEqSections];
    Lanes res1[ToneDesign::maxResonators], res2[ToneDesign::maxResonators];
    for (int i = 0; i < eqCount; ++i)
    {
        const auto k = (size_t) i;
        eq1[i] = Lanes { eqFilters[0][k].s1, eqFilters[1][k].s1 };
        eq2[i] = Lanes { eqFilters[0][k].s2, eqFilters[1][k].s2 };
    }
    for (int i = 0; i < resonatorCount; ++i)
    {
        const auto k = (size_t) i;
        res1[i] = Lanes { resonatorFilters[0][k].s1, resonatorFilters[1][k].s1 };
        res2[i] = Lanes { resonatorFilters[0][k].s2, resonatorFilters[1][k].s2 };
    }
    const auto section = [] (const BiquadCoeffs& c, Lanes x, Lanes& s1, Lanes& s2) noexcept
    {
        const Lanes y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    };

    const float* in[2] = { buffer.getReadPointer (0) + start, buffer.getReadPointer (1) + start };
    float* out[2] = { toneBuffer.getWritePointer (0) + start, toneBuffer.getWritePointer (1) + start };
    bool restarted[2] = { false, false };
    ToneControl now = toneNow;
    for (int j = 0; j < length; ++j)
    {
        if (moving)
            stepTone (now, toneStep, eqCount, eqMoving, resonatorCount);
        const double m = now.makeup;

        Lanes y { (double) in[0][j], (double) in[1][j] };
        for (int i = 0; i < eqCount; ++i)
            y = section (now.eq[(size_t) i], y, eq1[i], eq2[i]);

        const Lanes v = driven ? now.feedbackGain * Lanes { (double) feedback[0], (double) feedback[1] } + y : y;
        Lanes s {};
        for (int i = 0; i < resonatorCount; ++i)
            s += now.levels[(size_t) i] * section (now.resonators[(size_t) i], v, res1[i], res2[i]);
        if (driven)
        {
            const Lanes drivenSum = m * s;
            feedback[0] = (float) std::tanh (drivenSum[0]);
            feedback[1] = (float) std::tanh (drivenSum[1]);
        }

        const Lanes o = (y + s) * m;
        for (int c = 0; c < 2; ++c)
        {
            auto sample = (float) o[c];
            if (! std::isfinite (sample))
            {
                // Extreme input or a runaway section: start this channel's tone path afresh.
                for (int i = 0; i < eqCount; ++i)
                    eq1[i][c] = eq2[i][c] = 0.0;
                for (int i = 0; i < resonatorCount; ++i)
                    res1[i][c] = res2[i][c] = 0.0;
                restarted[c] = true;
                feedback[(size_t) c] = 0.0f;
                sample = 0.0f;
            }
            out[c][j] = sample;
        }
    }
    toneNow = now;

    for (int c = 0; c < 2; ++c)
    {
        if (restarted[c]) // the sections not in use are emptied too
        {
            for (auto& sec : eqFilters[(size_t) c])
                sec.clear();
            for (auto& sec : resonatorFilters[(size_t) c])
                sec.clear();
        }
        for (int i = 0; i < eqCount; ++i)
        {
            eqFilters[(size_t) c][(size_t) i].s1 = eq1[i][c];
            eqFilters[(size_t) c][(size_t) i].s2 = eq2[i][c];
        }
        for (int i = 0; i < resonatorCount; ++i)
        {
            resonatorFilters[(size_t) c][(size_t) i].s1 = res1[i][c];
            resonatorFilters[(size_t) c][(size_t) i].s2 = res2[i][c];
        }
    }
}
} // namespace vesk
