#pragma once

#include "learning/ImpulseSynthesis.h"
#include "learning/SpaceAnalysis.h"
#include "learning/VeskAnalysis.h"

#include <cmath>
#include <functional>

/** Learned spaces for the voicing and synthesis tests. */
namespace vesk::test
{
/** The built-in initial space "Init Vesk", as its element is stored. */
inline VeskAnalysis initVeskSpace()
{
    const auto text = juce::File (VESK_TEST_FIXTURES).getChildFile ("InitVeskAnalysis.xml").loadFileAsString();
    return readAnalysisFromTree (juce::ValueTree::fromXml (text));
}

/** A valid space with the analysis' band edges and tone grid: decay times t60 (one per band),
    the tone curve curveDb (f) and the given peaks. */
inline VeskAnalysis makeSpace (const std::vector<double>& t60s, const std::function<double (double)>& curveDb,
                               std::vector<VeskAnalysis::Peak> peaks = {})
{
    VeskAnalysis space;
    space.valid = true;
    const auto edges = makeBandEdges ((int) t60s.size());
    for (size_t b = 0; b < t60s.size(); ++b)
    {
        space.bandEdgesHz.push_back ((float) edges[b]);
        space.bandCentersHz.push_back ((float) std::sqrt (edges[b] * edges[b + 1]));
        space.bandT60s.push_back ((float) t60s[b]);
        space.bandConfident.push_back (1);
    }
    space.bandEdgesHz.push_back ((float) edges.back());
    for (double f : makeToneGrid())
    {
        space.toneFreqsHz.push_back ((float) f);
        space.toneCurveDb.push_back ((float) curveDb (f));
    }
    space.peaks = std::move (peaks);
    space.medianT60 = 0.5f;
    return space;
}

/** The response length the rebuild asks for: the longest scaled decay plus 0.1 s, within the
    tail setting (single precision). */
inline float rebuildSeconds (const VeskAnalysis& space, float intensity, float size, float damping, float tail)
{
    float longest = 0.05f;
    const auto t60s = playedBandDecays (space);
    for (size_t b = 0; b < t60s.size(); ++b)
        longest = std::max (longest, scaledBandDecay (t60s[b], space.bandCentersHz[b], intensity, size, damping));
    return std::min (longest + 0.1f, tail);
}
} // namespace vesk::test
