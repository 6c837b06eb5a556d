#pragma once

#include "learning/SpaceAnalysis.h"

#include <cstddef>
#include <vector>

/** Blind decay estimation of one analysis band.

    Speech, a played phrase or a mix excite the room again and again; the room shows its own
    decay only where the material stops (an offset) and the band falls freely until the next
    excitation or the noise floor. Those falls are found in a smoothed envelope; each is fitted
    on its own Schroeder integral (the noise floor's share taken out) over windows of levels
    from its start down, and its decay is the median of the deeper windows' (where the material
    has stopped). A fall whose level bends down into a steeper line (a plucked note ringing
    slower than the room until it is damped) follows the note before its knee: it only bounds
    the decay, and the fall from the knee on is fitted on its own. The band's decay is the
    fastest group of consistent falls: material that fades slowly can only make a fall slower
    than the room's, never faster. A band is measured when the measured falls of that group
    cover enough decibels between them, no faster fall contradicts them and slower measured
    falls do not outweigh them; a clean impulse response is one long fall. A fall holding only a
    partial or two (a damped note's tail) weighs less than a broadband one, and one note's tails
    count once. Pure value code, any thread. */
namespace vesk::freedecay
{
/** One free fall of a band and the decay fitted to it. */
struct Fall
{
    size_t start = 0, end = 0; // samples
    double t60 = 0.0;          // seconds
    double rangeDb = 0.0;      // decibels the fit covered (the weight of the fall); 0: only a near fit
    double nearT60 = 0.0;      // the fit read down to nearNoiseDb above the noise (0: none)
    double nearRangeDb = 0.0;
    double nearSpread = 1.0;   // the near fit's steepest window slope over its shallowest (1: straight)
    bool measured = true;      // false: shaped by a note held past its peak, only an upper bound
    double hz = 0.0;           // the strongest frequency of the fall
    double components = 0.0;   // independent spectral components the fall holds (0: not known)
    double cells = 0.0;        // spectral cells its band's width spans (0: not known), see below
    size_t onset = 0;          // sample of the peak it fell from: one sound's falls share it
    bool lone = false;         // the peak is the band's first since its floor: the sound may be alone
    bool offBand = false;      // its strongest frequency lies past the band's edges (see offBandOctaves)
};

/** The envelope hop: levels are followed every 5 ms. */
constexpr size_t hop = 240;
/** A new excitation raises the smoothed level at least this far above the lowest level since
    the last peak; smaller rises are the beating of the band's own decay. */
constexpr double reexcitationDb = 6.0;
/** Falls whose peak lies further than this below the band's loudest level are left out. */
constexpr double quietestPeakDb = 40.0;
/** Falls shallower than this between their peak and their end give no decay. */
constexpr double shallowestFallDb = 20.0;
/** A fit over fewer dB than this is no decay measured, and a fit ends this far above the level
    at which its fall ended (the integral bends down towards it). */
constexpr double shortestFitDb = 10.0;
/** A fit ends at least this far above the band's noise. */
constexpr double aboveNoiseDb = 20.0;
/** One sound (a clap, an impulse response) is all the evidence there is: its fall is also fitted
    down to this far above the noise, whose share the integral has taken out. With many sounds
    the margin above stays: their falls overlap the next sound's build-up and the noise estimate
    holds them too. */
constexpr double nearNoiseDb = 10.0;
/** The longest span a single fit window covers, and the deepest its top lies below the start
    (deeper down the slower neighbouring bands' skirts take over a steeply falling band). */
constexpr double longestFitDb = 20.0, deepestFitTopDb = 10.0;
/** A fall whose level, past some point, falls faster than this ratio of its rate before it has
    a knee: a note held until then (its own decay slower than the room's) and stopped there. */
constexpr double kneeRatio = 1.5;
/** A fit from the knee on within this ratio of the fit from the peak confirms it: the peak's
    fit, reading the deeper levels, had found the room anyway, unless its windows' slopes differ
    by kneeRatio or more (see nearSpread). */
constexpr double kneeAgreement = 1.15;
/** A fall among several sounds whose windows' slopes differ by this ratio or more, with no knee
    to read from, was fed on by the material (sounds too weak to end it) and only bounds the
    room's decay. */
constexpr double fedFallSpread = 2.0;
/** The tail of a single partial (a sinusoid) in a room is one frequency's reverberant decay:
    it beats and scatters some 30 % around the room's decay, and agreeing tails of one note only
    repeat that chance. A fall's weight grows with the number of independent components of its
    spectrum: all of its range from broadbandComponents (a click's or a syllable's fall holds
    dozens), or from broadbandOccupancy of the cells its band spans (its width over the
    resolution of the fall's duration, or over the 2.2 / T60 Hz a line decaying at the fall's
    rate is wide, whichever is coarser: a short or fast fall in a narrow band cannot hold more),
    down to tonalShare of it at a sixth of that. Components are counted in cells of that width. */
constexpr double broadbandComponents = 24.0, broadbandOccupancy = 0.5, tonalShare = 1.0 / 3.0;
/** Where the material holds several sounds, a fall spanning fewer cells than this weighs that
    share of its range: every fall of a narrow, fast band reads the same few beating modes of the
    room, and a sound still fading where the fit starts (a syllable's tail) bends the few cells
    there, so one or two such falls never make a band measured. There a group also needs a
    broadband fall: partials' tails alone ring at their notes' rates as often as at the room's. */
constexpr double sureCells = 28.0;
/** One sound's fall whose band spans fewer cells than fewestOneSoundCells holds a handful of
    modes. When their beating bends its integral (its windows' slopes differ by beatingSpread or
    more) it may have read a beat rather than the decay (a small room's lowest band reads some
    40 % short that way), and no second sound can show which: its value stands, not confident.
    Falls faster than beatingShortestT60 are left alone: read over a few tens of milliseconds,
    their windows differ by the fit's grid as much as by beating. */
constexpr double fewestOneSoundCells = 10.0, beatingSpread = 1.3, beatingShortestT60 = 0.2;
/** A fall whose strongest frequency lies further than this outside its band's edges (where the
    band filter already takes some 4 dB off) is a neighbour's partial leaking through the filter's
    skirt. Where the material holds several sounds it reads that partial's tail, not this band's
    decay (a played phrase's bands read 25-90 % off that way), and weighs nothing. One sound's
    falls keep their weight: a clap's steep high bands are the space's own. */
constexpr double offBandOctaves = 0.1;
/** Falls whose decays lie within this ratio of the shortest of them count as one decay... */
constexpr double consistentRatio = 1.25;
/** ... which is measured when their fits, weighted, cover at least this many dB between them;
    a lone fall of one sound (no other fall can confirm or contradict it) when its near fit
    covers oneSoundWeightDb, as much as a short room over a 40 dB floor leaves. */
constexpr double measuredWeightDb = 20.0, oneSoundWeightDb = 14.0;

/** Smoothing of the envelope for a band bandwidthHz wide (0: unknown): some cycles of its
    bandwidth, 20 ms .. 0.5 s. */
size_t smoothingSamples (double bandwidthHz);

/** The free falls of the band (read with a stride) in time order, each with its fitted decay.
    The band starts at lowHz (0: unknown, no fall is then off its band). */
std::vector<Fall> findFalls (const double* band, size_t stride, size_t n, double bandwidthHz, double lowHz = 0.0);
/** The same, with the band of the side signal (half the difference of two channels; null for
    one channel) read beside it: the level is then the sum of the mid's and the side's power, the
    mean of the channels' powers, and the spectra are the mid's. In doubles or in floats (each
    sample read as a double). quantisationPower: the power the source's rounding leaves in the
    band (quantisationFloorPower, 0: none); fits keep above it as above the band's noise. */
std::vector<Fall> findFalls (const double* band, const double* side, size_t stride, size_t n, double bandwidthHz,
                             double lowHz = 0.0, double quantisationPower = 0.0);
std::vector<Fall> findFalls (const float* band, const float* side, size_t stride, size_t n, double bandwidthHz,
                             double lowHz = 0.0, double quantisationPower = 0.0);

/** The band's decay from its falls: the shortest consistent group (see above), limited to
    maxT60; confident only when that group is measured, is the fastest of all falls, is not
    outweighed by slower measured falls, lies below every fall that only bounds it and stays
    below maxT60 (for one sound, also only when its fall did not read a beat: see readsABeat).
    No falls: 0.4 s, not confident.
    A fall of few spectral components (a partial's or a mode's tail) weighs less, and one off its
    band nothing, only where the material holds several sounds (manySounds): there the same
    note's tail repeats, right or wrong; one sound's falls (a clap, an impulse response) are the
    space's own, modes included, and are read from their near fits. */
BandDecay combineFalls (const std::vector<Fall>& falls, float maxT60, bool manySounds);

/** Whether one sound's fall may have read the beating of its band's few modes (see
    fewestOneSoundCells). */
bool readsABeat (const Fall& fall);

/** Whether falls of one or more bands come from at least three sounds (peaks further apart
    than 150 ms); a fall read only near the noise is a sound too. */
bool fromManySounds (const std::vector<std::vector<Fall>>& bands);

inline BandDecay estimate (const double* band, size_t stride, size_t n, float maxT60, double bandwidthHz,
                           double lowHz = 0.0)
{
    const std::vector<std::vector<Fall>> falls (1, findFalls (band, stride, n, bandwidthHz, lowHz));
    return combineFalls (falls[0], maxT60, fromManySounds (falls));
}
} // namespace vesk::freedecay
