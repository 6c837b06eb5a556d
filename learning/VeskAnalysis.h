#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace vesk
{
/** The learned space: what the analysis measured in a recording, as one plain value.
    Made by vesk::analyzeSpace on the worker thread, held by the processor under its lock, and
    stored as the VESK_ANALYSIS element in the project state and in both preset file kinds.
    Frequencies in Hz, decay times in seconds, levels in dB. */
struct VeskAnalysis
{
    struct Peak
    {
        float freqHz = 0.0f;
        float gainDb = 0.0f; // prominence, at least 4 dB
        float q = 0.0f;      // 0.5 .. 40
    };

    bool valid = false;
    juce::String sourceName; // set by the caller of the analysis
    juce::String origin;     // "Factory", "File" or "Recorded"; set by the caller
    double durationS = 0.0;
    std::vector<float> bandEdgesHz;   // bands + 1, ascending, 60 .. 16000 Hz
    std::vector<float> bandCentersHz; // one per band
    std::vector<float> bandT60s;      // one per band
    std::vector<int> bandConfident;   // one per band: 1 measured, 0 fallback
    std::vector<float> toneFreqsHz;   // the tone grid
    std::vector<float> toneCurveDb;   // the tone curve on that grid, never above 0 dB
    std::vector<Peak> peaks;          // ringing peaks
    float lateEnergyFraction = 0.0f;
    bool steady = false;
    float balance = 0.5f;
    float spatialEvidence = 0.0f;
    float tonalEvidence = 0.0f;
    float medianT60 = 0.0f;
    /** The order of the high-pass skirt the band decays were measured through
        (DecayBandFilter): 8 for what the analysis measures now, 4 for spaces measured before
        (a stored record without it) and for spaces written by hand. The synthesis reads each
        band through the same skirt, so a space keeps the sound it was saved with. */
    int decayHighPassOrder = 4;
};

/** The ranges the analysis can produce; the analysis refuses its own result when it would leave
    them. The XML reader is looser (the stored-space bounds at the end). */
namespace analysisLimits
{
    constexpr int maxBands = 64;          // the processor uses 16; more only multiplies the synthesis cost
    constexpr int toneGridSize = 387;     // 48 points per octave from 60 Hz up to 16 kHz
    constexpr int maxPeaks = 49;          // peaks lie 8 grid points apart on grid points 1 .. 385
    constexpr double maxDurationS = 60.0;
    constexpr float lowestHz = 60.0f, highestHz = 16000.0f;
    constexpr float shortestDecayS = 0.05f, longestDecayS = 60.0f;
    constexpr float lowestToneDb = -1000.0f; // spectra lie between -200 dB and 771 dB (float FFT)
    constexpr float smallestPeakGainDb = 4.0f, largestPeakGainDb = 1000.0f;
    constexpr float smallestQ = 0.5f, largestQ = 40.0f;
    constexpr float largestSpatialEvidence = 1.35f;
    constexpr float largestTonalEvidence = 1.5f;

    // A stored space (a project, a preset) may hold values the analysis never makes; only these
    // bounds apply to it, beyond finite numbers, positive frequencies and ascending grids.
    constexpr int maxStoredGridSize = 4096;
    constexpr int maxStoredPeaks = 64;
    constexpr float largestStoredHz = 1.0e6f;
} // namespace analysisLimits

/** A new VESK_ANALYSIS tree with the record's attributes in their fixed order (an invalid
    record is written as well, with valid "0"). Any thread. */
juce::ValueTree writeAnalysisToTree (const VeskAnalysis& analysis);

/** The record a VESK_ANALYSIS tree describes. A tree that is invalid or of another type gives
    the default record. Everything read is outside input: numbers that are not finite or
    overflow, lists longer than the stored-space bounds, frequencies that are not positive and
    grids that do not ascend are refused, per field or for the whole record (see the definition);
    the balance is held to 0..1. A valid result always has bandT60s.size() + 1 edges, as many centres and flags
    as decay times, and tone lists of equal length. Any thread. */
VeskAnalysis readAnalysisFromTree (const juce::ValueTree& tree);

/** Whether a VESK_ANALYSIS tree is what writeAnalysisToTree makes of an invalid record: valid
    "0" and no band or tone lists. A stored element that reads as invalid without being this
    held a space that could not be read (a damaged project or file). */
bool holdsNoSpace (const juce::ValueTree& tree);

/** True when every field lies in the ranges above and every list has the length the record's
    readers rely on. */
bool isWithinAnalysisLimits (const VeskAnalysis& analysis);

/** True when the record holds what a stored space may hold (what readAnalysisFromTree lets
    through): finite numbers, lists within the stored-space bounds and paired band for band,
    positive ascending grids, a balance in 0..1. */
bool isWithinStoredLimits (const VeskAnalysis& analysis);

/** The decay time each band is played with (one per entry of bandT60s). A space that is not
    steady keeps its measured bands; a band the analysis did not measure takes its decay from the
    measured bands around it, interpolated on log scales across frequency (the nearest one's beyond
    the outermost). What such a band holds other than the 0.4 s stand-in is an upper bound the
    analysis found: it only caps that. A steady space, or one without a measured band, plays what
    it holds. The record itself keeps what the analysis found. */
std::vector<float> playedBandDecays (const VeskAnalysis& analysis);

/** The bands whose decay is a measurement (flag 1), and all bands. */
int countMeasuredBands (const VeskAnalysis& analysis);

/** Each value with four decimals, joined with "," ("1.5000,-0.0000"). */
juce::String joinFloats (const std::vector<float>& values);

/** The reverse of joinFloats: items split at ",", empty items skipped, each read as a leading
    decimal number (letters read 0). A list holding a value that is not finite or does not fit a
    float ("nan", "inf", "1e39") is refused as a whole: the result is empty. */
std::vector<float> parseFloats (const juce::String& text);
} // namespace vesk

using VeskAnalysis = vesk::VeskAnalysis;
