#pragma once

#include "learning/NormalStream.h"
#include "learning/VeskAnalysis.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <utility>
#include <vector>

namespace vesk::detail
{
/** The bands of the synthesis summed, one channel after the other: for each band that sounds, its
    noise through the band filter at unit RMS times the decay g^j, added in band order (before
    fades, delay and level). The noise stream runs on from one channel into the next. */
class BandSum
{
public:
    BandSum (const VeskAnalysis& space, double sampleRate, float intensity, float size, float damping, size_t numSamples);
    ~BandSum();

    /** Writes the next channel's sum into acc (numSamples values). With keep, each sounding
        band's unit-RMS signal (the noise through its filter times its norm) is written to
        keep[band] as well, numSamples values each. */
    void sumNextChannel (double* acc, double* const* keep = nullptr);

    /** The edges of the bands that sound, in order, and their per-sample decay factors. */
    std::vector<std::pair<double, double>> getEdges() const;
    std::vector<double> getDecays() const;

private:
    struct Plans;
    std::unique_ptr<Plans> plans;
    size_t count, lanes = 8;
    juce::HeapBlock<double> store; // the noise, then the filtered signal, of the bands in flight
    NormalStream noise;
};

/** One channel's sum from kept unit-RMS band signals: for every sample the terms
    kept[b][j] g_b^j are added to +0 in band order, exactly as addBands adds them. Once a
    band's decay has reached exact zero its remaining terms are zeros and add nothing. */
void sumKeptBands (const double* const* kept, const double* decays, size_t count, size_t n, double* acc);
} // namespace vesk::detail
