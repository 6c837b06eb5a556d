/*
 * Checks how a learned space becomes a tone voicing: an equaliser, parallel resonators, two
 * make-up gains and two delay times. The tests build a synthetic space from the reference curve, a
 * known deviation and some peaks, run the design functions on it and compare the result with
 * values worked out independently, by evaluating the biquad sections at single frequencies or
 * running them on an impulse. The helpers share no mutable state, so the tests do not depend on
 * their order. The last tests feed in invalid spaces and extreme arguments, which must still give
 * finite or default designs.
 */
#include "learning/ToneVoicing.h"
#include "unit/VoicingSpaces.h"

#include <gtest/gtest.h>
#include <complex>
#include <limits>

namespace
{
constexpr double pi = 3.141592653589793;

// Evaluates the transfer function on the unit circle. The leading 1.0 in the denominator means the
// coefficients are taken as already divided by a0, and a1 and a2 are added, so they carry the
// signs of the denominator polynomial.
std::complex<double> responseOf (const vesk::BiquadCoeffs& c, double freqHz, double fs)
{
    // One sample of delay is a phase turn with no change of level. At freqHz = fs / 4 it is -j,
    // and its square, the delay of two samples, is -1.
    const auto z1 = std::polar (1.0, -2.0 * pi * freqHz / fs);
    const auto z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

/** The gain in dB of the design's equaliser at a frequency. */
double equaliserDb (const vesk::ToneDesign& d, double freqHz, double fs)
{
    // Sections in series multiply, so the product starts at 1 and a design without sections reads
    // 0 dB.
    std::complex<double> h = 1.0;
    for (int k = 0; k < d.eqCount; ++k)
        h *= responseOf (d.eqSections[k], freqHz, fs);
    return 20.0 * std::log10 (std::abs (h));
}

std::vector<double> someDecays() { return std::vector<double> (16, 0.5); }

/** A tone curve of the reference slope plus a constant, plus an optional deviation. */
std::function<double (double)> referencePlus (double constantDb, std::function<double (double)> deviation = {})
{
    // Captures by value, so the returned function stays usable after the arguments are gone. An
    // empty deviation tests as false and counts as 0 dB; calling it would throw. With a constant
    // of -20 and no deviation, 2 kHz gives -6 - 20 = -26 dB.
    return [=] (double f) { return vesk::toneReferenceDb ((float) f) + constantDb + (deviation ? deviation (f) : 0.0); };
}

VeskAnalysis::Peak peakAt (float freqHz, float gainDb = 10.0f, float q = 8.0f) { return { freqHz, gainDb, q }; }

// Compares with a freshly constructed design instead of literals, so a change of the defaults
// needs no edit here. With both counts required to be 0, the section arrays are left out.
void expectDefaultDesign (const vesk::ToneDesign& d)
{
    const vesk::ToneDesign fresh;
    EXPECT_EQ (d.eqCount, 0);
    EXPECT_EQ (d.resonatorCount, 0);
    EXPECT_EQ (d.makeupGain, fresh.makeupGain);
    EXPECT_EQ (d.makeupGainMax, fresh.makeupGainMax);
    EXPECT_EQ (d.delay1Ms, fresh.delay1Ms);
    EXPECT_EQ (d.delay2Ms, fresh.delay2Ms);
}

// Looks through the whole fixed-size arrays, beyond the two counts too, so a NaN in an unused slot
// also fails.
bool allFinite (const vesk::ToneDesign& d)
{
    const auto finite = [] (const vesk::BiquadCoeffs& c)
    { return std::isfinite (c.b0) && std::isfinite (c.b1) && std::isfinite (c.b2) && std::isfinite (c.a1) && std::isfinite (c.a2); };
    bool ok = d.eqCount >= 0 && d.eqCount <= 9 && d.resonatorCount >= 0 && d.resonatorCount <= 12;
    for (int k = 0; k < vesk::ToneDesign::maxEqSections; ++k)
        ok = ok && finite (d.eqSections[k]);
    for (int k = 0; k < vesk::ToneDesign::maxResonators; ++k)
        ok = ok && finite (d.resonatorSections[k]) && std::isfinite (d.resonatorLevel[k]) && std::isfinite (d.resonatorFreqHz[k])
             && std::isfinite (d.resonatorQ[k]);
    return ok && std::isfinite (d.makeupGain) && std::isfinite (d.makeupGainMax) && std::isfinite (d.delay1Ms)
           && std::isfinite (d.delay2Ms);
}
} // namespace

// The reference falls by 6 dB per octave and crosses 0 dB at 1 kHz: 2 kHz is one octave up, giving
// -6, and 125 Hz is three octaves down, giving 18.
TEST (ToneVoicing, ReferenceCurve)
{
    EXPECT_EQ (vesk::toneReferenceDb (1000.0f), 0.0f);
    EXPECT_FLOAT_EQ (vesk::toneReferenceDb (2000.0f), -6.0f);
    EXPECT_FLOAT_EQ (vesk::toneReferenceDb (125.0f), 18.0f);
}

// The overall level of a space must not reach the voicing, so an offset of -23.5 dB has to come
// out as flat as one of 0 dB.
TEST (ToneVoicing, ReferencePlusAConstantGivesAFlatVoicing)
{
    for (double constant : { 0.0, -23.5 })
    {
        SCOPED_TRACE (constant);
        const auto space = vesk::test::makeSpace (someDecays(), referencePlus (constant));
        for (float d : vesk::toneDeviation (space, 1.0f))
            ASSERT_NEAR (d, 0.0f, 1e-5f);

        const auto design = vesk::designSpaceTone (space, 48000.0, 1.0f, 1.0f);
        // Flat bands keep their sections instead of being dropped. This is an ASSERT because the
        // loop below indexes nine of them.
        ASSERT_EQ (design.eqCount, 9);
        for (int k = 0; k < 9; ++k)
        {
            // A section whose numerator equals its denominator cancels to a gain of 1 at every
            // frequency. b0 is compared with 1 because that is the normalised a0.
            const auto& c = design.eqSections[k];
            EXPECT_NEAR (c.b0, 1.0, 1e-6) << k;
            EXPECT_NEAR (c.b1, c.a1, 1e-6) << k;
            EXPECT_NEAR (c.b2, c.a2, 1e-6) << k;
        }
        for (double f : { 40.0, 300.0, 3000.0, 15000.0 })
            EXPECT_NEAR (equaliserDb (design, f, 48000.0), 0.0, 1e-4) << f;
        EXPECT_EQ (design.resonatorCount, 0);
        // A flat equaliser without resonators adds no power, so there is nothing for either gain
        // to correct.
        EXPECT_NEAR (design.makeupGain, 1.0f, 1e-6f);
        EXPECT_NEAR (design.makeupGainMax, 1.0f, 1e-6f);
    }
}

TEST (ToneVoicing, EqualiserFollowsTheDeviation)
{
    // A moderate tilt and bump; the fit brings the chain to the targets at the fitting points
    // (the shelves are fitted at 63 Hz and 16 kHz but designed elsewhere, so they are checked
    // more loosely).
    const auto space = vesk::test::makeSpace (someDecays(), referencePlus (-20.0, [] (double f)
                                                                         { return 4.0 * std::sin (std::log2 (f / 60.0)); }));
    const auto dev = vesk::toneDeviation (space, 1.0f);
    const auto design = vesk::designSpaceTone (space, 48000.0, 1.0f, 1.0f);
    ASSERT_EQ (design.eqCount, 9);
    // Bands 0 and 8 are the shelves, so the 0.25 dB limit applies to the seven peaks between them.
    for (int k = 1; k < 8; ++k)
    {
        const float f = vesk::toneBandsHz[k];
        // Finds the grid interval that holds the band. This needs an ascending grid that reaches
        // above the highest peak band; otherwise the loop would read past the end.
        size_t i = 0;
        while (space.toneFreqsHz[i + 1] <= f)
            ++i;
        // Interpolates linearly in Hz, not in octaves. A band a quarter of the way between points
        // with deviations of 1 and 3 dB gets a target of 1 + 0.25 * 2 = 1.5 dB.
        const double t = (f - space.toneFreqsHz[i]) / (space.toneFreqsHz[i + 1] - space.toneFreqsHz[i]);
        const double target = dev[i] + t * (dev[i + 1] - dev[i]);
        EXPECT_NEAR (equaliserDb (design, f, 48000.0), target, 0.25) << f;
    }
}

TEST (ToneVoicing, EqualiserCountFollowsTheSampleRate)
{
    // The 3 dB step gives the high shelf a positive gain, which the level check at the end of the
    // loop needs to tell it from a flat section.
    const auto space = vesk::test::makeSpace (someDecays(), referencePlus (-20.0, [] (double f) { return f > 2000.0 ? 3.0 : 0.0; }));
    struct Case
    {
        double fs;
        int count;
    };
    for (const auto& c : { Case { 16000.0, 8 }, Case { 22050.0, 9 }, Case { 44100.0, 9 }, Case { 48000.0, 9 }, Case { 192000.0, 9 } })
    {
        SCOPED_TRACE (c.fs);
        const auto design = vesk::designSpaceTone (space, c.fs, 1.0f, 1.0f);
        // With 8 sections, indices 1 to 6 are peaks and 7 is the shelf, so at 16 kHz, where
        // Nyquist is 8 kHz, band 7 is the one left out.
        ASSERT_EQ (design.eqCount, c.count);
        // Packed in band order without a gap: the peaks sit at their bands (a peak's centre
        // follows from its poles whatever its gain), and the high shelf comes last.
        for (int k = 1; k < c.count - 1; ++k)
        {
            const auto& p = design.eqSections[k];
            // For a peaking biquad a1 = -2 cos(w) / (1 + x) and a2 = (1 - x) / (1 + x), so -a1 /
            // (1 + a2) is cos(w) and the term x with bandwidth and gain cancels. With a1 = 0 the
            // result is fs / 4.
            const double centreHz = std::acos (-p.a1 / (1.0 + p.a2)) * c.fs / (2.0 * pi);
            EXPECT_NEAR (centreHz, vesk::toneBandsHz[k], 1e-3 * vesk::toneBandsHz[k]) << k;
        }
        // The shelf is recognised by its levels: 1 at 10 Hz and more than 1.05, about 0.42 dB,
        // just below Nyquist, where a peaking section would fall back towards 1.
        const auto& shelf = design.eqSections[c.count - 1];
        EXPECT_NEAR (std::abs (responseOf (shelf, 10.0, c.fs)), 1.0, 1e-3);
        EXPECT_GT (std::abs (responseOf (shelf, 0.49 * c.fs, c.fs)), 1.05);
    }
}

// The deviation is limited to 12 dB first and multiplied by 0.6 times the amount afterwards, so
// amounts of 0.5, 1 and 2 give 3.6, 7.2 and 14.4 dB. In the reverse order amount 2 would stop at
// 12.
TEST (ToneVoicing, DeviationIsClampedBeforeScaling)
{
    // Far above and below the reference: +-100 dB around the mean.
    const auto space = vesk::test::makeSpace (someDecays(), referencePlus (-300.0, [] (double f) { return f < 1000.0 ? 100.0 : -100.0; }));
    for (float amount : { 1.0f, 2.0f, 0.5f })
    {
        const auto dev = vesk::toneDeviation (space, amount);
        const auto [lo, hi] = std::minmax_element (dev.begin(), dev.end());
        EXPECT_FLOAT_EQ (*hi, 12.0f * 0.6f * amount) << amount;
        EXPECT_FLOAT_EQ (*lo, -12.0f * 0.6f * amount) << amount;
    }
    const auto design = vesk::designSpaceTone (space, 48000.0, 2.0f, 1.0f);
    // Measured two octaves either side of the step at 1 kHz, away from the transition between the
    // two limits.
    EXPECT_NEAR (equaliserDb (design, 250.0, 48000.0), 14.4, 0.3);
    EXPECT_NEAR (equaliserDb (design, 4000.0, 48000.0), -14.4, 0.3);
}

TEST (ToneVoicing, ResonatorsAreThePeaksInStoredOrder)
{
    // 14 peaks below 0.45 fs, with two above it in between: the first 12 below are taken.
    std::vector<VeskAnalysis::Peak> peaks;
    // Indices 3 and 9 lie at 22003 and 22009 Hz, above 0.45 * 48000 = 21600. Gain and Q rise with
    // the index, so a choice by strength would show: it would take indices 14 and 15, which must
    // be dropped here.
    for (int i = 0; i < 16; ++i)
        peaks.push_back (i == 3 || i == 9 ? peakAt (22000.0f + (float) i) : peakAt (100.0f * (float) (i + 1), 6.0f + (float) i, 2.0f + (float) i));
    const auto space = vesk::test::makeSpace (someDecays(), referencePlus (-20.0), peaks);
    const auto design = vesk::designSpaceTone (space, 48000.0, 1.0f, 1.0f);
    ASSERT_EQ (design.resonatorCount, 12);
    // r counts accepted peaks and i stored ones. They part at index 3, so index 4 lands in slot 3
    // and index 13 fills the last slot, 11.
    int r = 0;
    for (int i = 0; i < 16 && r < 12; ++i)
    {
        if (i == 3 || i == 9)
            continue;
        const auto& p = peaks[(size_t) i];
        EXPECT_EQ (design.resonatorFreqHz[r], p.freqHz) << r;
        EXPECT_EQ (design.resonatorQ[r], p.q) << r;
        // Exact equality holds because the expected section comes from the same function with the
        // same arguments.
        const auto expected = vesk::BiquadCoeffs::makeBandPass (p.freqHz, p.q, 48000.0);
        EXPECT_EQ (design.resonatorSections[r].b0, expected.b0) << r;
        EXPECT_EQ (design.resonatorSections[r].a1, expected.a1) << r;
        // The gain is capped at 18 dB, which index 13 with 19 dB exceeds. One is subtracted
        // because the direct path already contributes a gain of 1: 6 dB is about 1.995 in total,
        // leaving a level of 0.995.
        EXPECT_FLOAT_EQ (design.resonatorLevel[r], std::pow (10.0f, std::min (p.gainDb, 18.0f) / 20.0f) - 1.0f) << r;
        ++r;
    }
}

TEST (ToneVoicing, ResonatorLevels)
{
    struct Case
    {
        float gainDb, amount, level;
    };
    // The cap comes before the amount: 24 dB at amount 2 becomes 18 * 2 = 36 dB, and 10^1.8 - 1 is
    // about 62.1. At amount 0 the level is 10^0 - 1 = 0, yet the resonator is still counted.
    for (const auto& c : { Case { 24.0f, 1.0f, 6.9432817f }, Case { 18.0f, 1.0f, 6.9432817f }, Case { 12.0f, 0.5f, 0.9952623f },
                           Case { 24.0f, 2.0f, 62.095734f }, Case { 10.0f, 0.0f, 0.0f } })
    {
        const auto space = vesk::test::makeSpace (someDecays(), referencePlus (-20.0), { peakAt (1000.0f, c.gainDb) });
        const auto design = vesk::designSpaceTone (space, 48000.0, c.amount, 1.0f);
        ASSERT_EQ (design.resonatorCount, 1);
        // The tolerance is absolute up to a level of 1 and relative above it, since float rounding
        // grows with the value.
        EXPECT_NEAR (design.resonatorLevel[0], c.level, 1e-5f * std::max (1.0f, c.level)) << c.gainDb << " " << c.amount;
    }
}

TEST (ToneVoicing, AmountZeroIsNeutral)
{
    const auto space = vesk::test::makeSpace (someDecays(), referencePlus (-20.0, [] (double f) { return f > 1500.0 ? -6.0 : 2.0; }),
                                              { peakAt (440.0f, 15.0f), peakAt (2500.0f, 9.0f, 20.0f) });
    for (float d : vesk::toneDeviation (space, 0.0f))
        ASSERT_EQ (d, 0.0f);
    const auto design = vesk::designSpaceTone (space, 48000.0, 0.0f, 1.0f);
    EXPECT_EQ (design.resonatorLevel[0], 0.0f);
    EXPECT_EQ (design.resonatorLevel[1], 0.0f);
    EXPECT_NEAR (design.makeupGain, 1.0f, 1e-6f);
    EXPECT_NEAR (design.makeupGainMax, 1.0f, 1e-6f);
}

TEST (ToneVoicing, MakeupRestoresTheWeightedPowerOfTheVoicedPath)
{
    // The voiced path run as the engine runs it (equaliser in series, resonators in parallel with
    // the direct path), its impulse response measured at the make-up's points: with the make-up
    // applied, its reference-weighted power is that of a flat path.
    const auto space = vesk::test::makeSpace (someDecays(), referencePlus (-20.0, [] (double f) { return f > 1500.0 ? -5.0 : 3.0; }),
                                              { peakAt (300.0f, 12.0f, 6.0f), peakAt (2500.0f, 9.0f, 12.0f) });
    const double fs = 48000.0;
    const auto design = vesk::designSpaceTone (space, fs, 1.0f, 1.0f);
    ASSERT_EQ (design.eqCount, 9);
    ASSERT_EQ (design.resonatorCount, 2);

    // The first pass checks makeupGain with the resonators as designed, the second makeupGainMax
    // with their levels times 12 and their Q times 4. The two factors belong together.
    for (double levelScale : { 1.0, 12.0 })
    {
        const double qScale = levelScale == 1.0 ? 1.0 : 4.0;
        SCOPED_TRACE (levelScale);
        // New filters for each pass, so that no ringing from the pass before is left in their
        // state.
        std::vector<vesk::Biquad> eq ((size_t) design.eqCount), resonators ((size_t) design.resonatorCount);
        for (int k = 0; k < design.eqCount; ++k)
            eq[(size_t) k].c = design.eqSections[k];
        for (int k = 0; k < design.resonatorCount; ++k)
            resonators[(size_t) k].c = vesk::BiquadCoeffs::makeBandPass (design.resonatorFreqHz[k], design.resonatorQ[k] * qScale, fs);

        // 131072 samples are about 2.7 s at 48 kHz. The slowest ringing, 300 Hz at Q 24, has a
        // time constant of Q / (pi f), about 25 ms, so the tail cut off is negligible.
        std::vector<double> impulse (1 << 17);
        for (size_t j = 0; j < impulse.size(); ++j)
        {
            double y = j == 0 ? 1.0 : 0.0;
            for (auto& s : eq)
                y = s.process (y);
            double ringing = 0.0;
            // Each resonator takes the equalised sample and the outputs add up; feeding one into
            // the next would give a different response.
            for (size_t k = 0; k < resonators.size(); ++k)
                ringing += levelScale * design.resonatorLevel[k] * resonators[k].process (y);
            impulse[j] = y + ringing;
        }

        double power = 0.0, weights = 0.0;
        for (size_t i = 0; i < space.toneFreqsHz.size(); i += 4)
        {
            const double f = space.toneFreqsHz[i];
            // A Fourier sum at one frequency. z turns by one sample's phase per step, which saves
            // a polar call per sample, and it is updated after its use so that sample 0 gets phase
            // 0.
            std::complex<double> h = 0.0, turn = std::polar (1.0, -2.0 * pi * f / fs), z = 1.0;
            for (double x : impulse)
                h += x * z, z *= turn;
            // The power of ten is the reference slope as power, -6 dB per octave. 1 kHz weighs
            // 1000 and 2 kHz 2000 * 0.251, about 502.
            const double w = f * std::pow (10.0, -0.6 * std::log2 (f / 1000.0));
            power += w * std::norm (h);
            weights += w;
        }
        const double makeup = levelScale == 1.0 ? design.makeupGain : design.makeupGainMax;
        EXPECT_LT (makeup, 1.0);
        // The gain acts on amplitude, so its square meets the weighted mean power: a mean of 4
        // would need a make-up of 0.5.
        EXPECT_NEAR (makeup * makeup * power / weights, 1.0, 1e-3);
    }
}

TEST (ToneVoicing, DelayTimesFollowSizeAndMedianDecay)
{
    struct Case
    {
        float size, medianT60, delay1Ms, delay2Ms;
    };
    // With t = size * medianT60 and c = (t - 0.15) / 1.6 held within 0 to 1, the delays are 12 +
    // 78c and 0.8 + 2.2c ms. Size 1 and 0.95 s give c = 0.5, hence 51 and 1.9 ms; size 0.1 and
    // 1.35 s give t = 0.3375 and c = 0.1171875.
    const Case cases[] = {
        { 1.0f, 0.0f, 12.0f, 0.8f },
        { 0.1f, 0.6f, 12.0f, 0.8f },        // size 0.1 counts as 0.25: 0.15 s, the lower limit
        { 0.1f, 1.35f, 21.140625f, 1.0578125f },
        { 1.0f, 0.95f, 51.0f, 1.9f },
        { 1.0f, 1.75f, 90.0f, 3.0f },       // 1.75 s and more: the upper limit
        { 2.0f, 6.0f, 90.0f, 3.0f },
    };
    for (const auto& c : cases)
    {
        auto space = vesk::test::makeSpace (someDecays(), referencePlus (-20.0));
        space.medianT60 = c.medianT60;
        const auto design = vesk::designSpaceTone (space, 48000.0, 1.0f, c.size);
        EXPECT_NEAR (design.delay1Ms, c.delay1Ms, 1e-4f) << c.size << " " << c.medianT60;
        EXPECT_NEAR (design.delay2Ms, c.delay2Ms, 1e-5f) << c.size << " " << c.medianT60;
    }
}

TEST (ToneVoicing, InitVeskVoicing)
{
    const auto space = vesk::test::initVeskSpace();
    const auto design = vesk::designSpaceTone (space, 48000.0, 1.0f, 1.0f);
    EXPECT_EQ (design.eqCount, 9);
    EXPECT_EQ (design.resonatorCount, 6); // six peaks, all below 21.6 kHz
    EXPECT_TRUE (allFinite (design));
    // The second gain allows for stronger ringing, which carries more power, so it has to be
    // lower.
    EXPECT_LT (design.makeupGainMax, design.makeupGain);
    // medianT60 0.437 s: c = (0.437 - 0.15) / 1.6.
    EXPECT_NEAR (design.delay1Ms, 12.0f + 78.0f * (0.4371538f - 0.15f) / 1.6f, 1e-3f);
}

TEST (ToneVoicing, InvalidSpaceGivesTheDefaultVoicing)
{
    auto space = vesk::test::makeSpace (someDecays(), referencePlus (-20.0, [] (double f) { return f > 1000.0 ? 5.0 : 0.0; }),
                                        { peakAt (500.0f) });
    // The curve and the peak would otherwise give a voicing that is not flat, so the defaults can
    // come only from this flag.
    space.valid = false;
    expectDefaultDesign (vesk::designSpaceTone (space, 48000.0, 1.0f, 1.0f));
    const auto dev = vesk::toneDeviation (space, 1.0f);
    EXPECT_EQ (dev.size(), space.toneFreqsHz.size());
    for (float d : dev)
        EXPECT_EQ (d, 0.0f);
}

//==============================================================================
// Outside values: learned spaces read from files, and whatever a caller passes.
TEST (ToneVoicing, OutsideValuesGiveFiniteDesigns)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto base = vesk::test::makeSpace (someDecays(), referencePlus (-20.0, [] (double f) { return f > 1000.0 ? 5.0 : 0.0; }),
                                             { peakAt (500.0f), peakAt (3000.0f) });

    struct Case
    {
        const char* label;
        std::function<void (VeskAnalysis&)> damage;
        int eqCount, resonatorCount; // -1: not checked
    };
    // An unusable frequency, gain or Q drops its peak and lowers the count, while extreme but
    // finite gains and positive Qs keep theirs. Damage to the curve or grid leaves nine sections.
    // 3e38 is close to the float maximum of about 3.4e38, so adding two such values in float
    // overflows.
    const Case cases[] = {
        { "empty tone grid", [] (VeskAnalysis& a) { a.toneFreqsHz.clear(), a.toneCurveDb.clear(); }, 9, 2 },
        { "tone lists of different lengths", [] (VeskAnalysis& a) { a.toneCurveDb.resize (100); }, 9, 2 },
        { "tone value not a number", [=] (VeskAnalysis& a) { a.toneCurveDb[40] = nan; }, 9, 2 },
        { "tone value infinite", [=] (VeskAnalysis& a) { a.toneCurveDb[40] = -inf; }, 9, 2 },
        { "tone values huge", [] (VeskAnalysis& a) { a.toneCurveDb.assign (a.toneCurveDb.size(), -3e38f), a.toneCurveDb[7] = 3e38f; }, 9, 2 },
        { "grid frequency not a number", [=] (VeskAnalysis& a) { a.toneFreqsHz[10] = nan; }, 9, 2 },
        { "grid frequencies zero and negative", [] (VeskAnalysis& a) { a.toneFreqsHz[0] = 0.0f, a.toneFreqsHz[1] = -5.0f; }, 9, 2 },
        { "grid frequencies tiny and huge", [] (VeskAnalysis& a) { a.toneFreqsHz[0] = 1e-40f, a.toneFreqsHz[5] = 3e38f; }, 9, 2 },
        { "grid frequencies descending", [] (VeskAnalysis& a) { std::reverse (a.toneFreqsHz.begin(), a.toneFreqsHz.end()); }, 9, 2 },
        { "one grid point", [] (VeskAnalysis& a) { a.toneFreqsHz.resize (1), a.toneCurveDb.resize (1); }, 9, 2 },
        { "peak frequency not a number", [=] (VeskAnalysis& a) { a.peaks[0].freqHz = nan; }, 9, 1 },
        { "peak frequency zero", [] (VeskAnalysis& a) { a.peaks[0].freqHz = 0.0f; }, 9, 1 },
        { "peak gain not a number", [=] (VeskAnalysis& a) { a.peaks[0].gainDb = nan; }, 9, 1 },
        { "peak gains extreme", [] (VeskAnalysis& a) { a.peaks[0].gainDb = 3e38f, a.peaks[1].gainDb = -3e38f; }, 9, 2 },
        { "peak q not a number or zero", [=] (VeskAnalysis& a) { a.peaks[0].q = nan, a.peaks[1].q = 0.0f; }, 9, 0 },
        { "peak qs extreme", [] (VeskAnalysis& a) { a.peaks[0].q = 3e38f, a.peaks[1].q = 1e-30f; }, 9, 2 },
        { "a hundred peaks", [] (VeskAnalysis& a) { a.peaks.assign (100, peakAt (700.0f)); }, 9, 12 },
        { "median decay not a number", [=] (VeskAnalysis& a) { a.medianT60 = nan; }, 9, 2 },
        { "median decay infinite", [=] (VeskAnalysis& a) { a.medianT60 = inf; }, 9, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A fresh copy per case, since the damage is done in place and would otherwise add up.
        auto space = base;
        c.damage (space);
        const auto design = vesk::designSpaceTone (space, 48000.0, 1.0f, 1.0f);
        EXPECT_TRUE (allFinite (design));
        EXPECT_EQ (design.eqCount, c.eqCount);
        EXPECT_EQ (design.resonatorCount, c.resonatorCount);
        for (float d : vesk::toneDeviation (space, 1.0f))
            ASSERT_TRUE (std::isfinite (d));
        // The length follows the frequency list, even where the curve was cut to 100 values.
        EXPECT_EQ (vesk::toneDeviation (space, 1.0f).size(), space.toneFreqsHz.size());
    }

    struct Call
    {
        const char* label;
        double fs;
        float amount, size;
        bool defaultDesign;
    };
    // An unusable rate must give the default design. For a bad amount or size the test fixes only
    // that the numbers stay finite, not which fallback is used.
    for (const auto& c : { Call { "rate 0", 0.0, 1, 1, true }, Call { "rate not a number", std::nan (""), 1, 1, true },
                           Call { "rate infinite", std::numeric_limits<double>::infinity(), 1, 1, true },
                           Call { "rate 1e12 Hz", 1e12, 1, 1, true }, Call { "amount not a number", 48000.0, nan, 1, false },
                           Call { "amount infinite", 48000.0, inf, 1, false }, Call { "amount negative", 48000.0, -3, 1, false },
                           Call { "size not a number", 48000.0, 1, nan, false }, Call { "size infinite", 48000.0, 1, inf, false } })
    {
        SCOPED_TRACE (c.label);
        const auto design = vesk::designSpaceTone (base, c.fs, c.amount, c.size);
        EXPECT_TRUE (allFinite (design));
        if (c.defaultDesign)
            expectDefaultDesign (design);
        for (float d : vesk::toneDeviation (base, c.amount))
            ASSERT_TRUE (std::isfinite (d));
    }
    // Bands run from 0 to 8. Outside them, and at a rate of 0, b0 is 1, as in a section that
    // passes the signal unchanged.
    for (int k : { -1, 9, 1000 })
        EXPECT_EQ (vesk::designToneBand (k, 6.0, 48000.0).b0, 1.0) << k;
    EXPECT_TRUE (std::isfinite (vesk::designToneBand (3, std::nan (""), 48000.0).b0));
    EXPECT_EQ (vesk::designToneBand (3, 6.0, 0.0).b0, 1.0);
}
