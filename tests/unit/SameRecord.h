/*
 * Compares two analysis records member by member with ==, without tolerance, and reports each
 * mismatch as a non-fatal failure so that one run shows them together.
 */
#pragma once

#include "learning/SpaceAnalysis.h"

#include <gtest/gtest.h>

/** Every field of two analysis records, bit for bit. */
inline void expectSameRecord (const VeskAnalysis& a, const VeskAnalysis& b)
{
    EXPECT_EQ (a.valid, b.valid);
    EXPECT_EQ (a.durationS, b.durationS);
    EXPECT_EQ (a.bandEdgesHz, b.bandEdgesHz);
    EXPECT_EQ (a.bandCentersHz, b.bandCentersHz);
    EXPECT_EQ (a.bandT60s, b.bandT60s);
    EXPECT_EQ (a.bandConfident, b.bandConfident);
    EXPECT_EQ (a.toneFreqsHz, b.toneFreqsHz);
    EXPECT_EQ (a.toneCurveDb, b.toneCurveDb);
    /* Fatal, unlike the checks around it: with 3 peaks against 2 the loop would index past the end
       of b.peaks. It returns from this function only, so the fields below go uncompared while the
       calling test carries on. */
    ASSERT_EQ (a.peaks.size(), b.peaks.size());
    for (size_t i = 0; i < a.peaks.size(); ++i)
    {
        EXPECT_EQ (a.peaks[i].freqHz, b.peaks[i].freqHz);
        EXPECT_EQ (a.peaks[i].gainDb, b.peaks[i].gainDb);
        EXPECT_EQ (a.peaks[i].q, b.peaks[i].q);
    }
    EXPECT_EQ (a.lateEnergyFraction, b.lateEnergyFraction);
    EXPECT_EQ (a.steady, b.steady);
    EXPECT_EQ (a.balance, b.balance);
    EXPECT_EQ (a.spatialEvidence, b.spatialEvidence);
    EXPECT_EQ (a.tonalEvidence, b.tonalEvidence);
    EXPECT_EQ (a.medianT60, b.medianT60);
    EXPECT_EQ (a.decayHighPassOrder, b.decayHighPassOrder);
}
