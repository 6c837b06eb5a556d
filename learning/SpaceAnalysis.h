#pragma once

#include "engine/Biquad.h"
#include "learning/VeskAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>
#include <vector>

/** Space analysis: learns a VeskAnalysis from a recording.

    Every step after the mixdown works on one mono signal of doubles at 48 kHz. The functions are
    pure value code: no state, no locks, heap vectors only. They run on the processor's worker
    thread (and in the command-line tools), never on the audio thread.

    analyzeSpace gives exactly the record of the plain step-by-step computation (the tests keep
    one to compare with) but avoids most of its work: band filters run in pairs, a level in dB is
    computed only where a comparison or a sum needs it, percentiles select instead of sorting
    (AnalysisKernels.h) and the spectrum transforms eight frames at once (FrameSpectra.h). The
    band groups and the tone run side by side on helper threads started and joined within the
    call (AnalysisTasks.h). A minute of stereo takes some 0.7 s on one core. */
namespace vesk
{
/** Values outside the ranges noted are held to them. */
struct AnalysisOptions
{
    int numBands = 16;    // decay bands, 1 .. analysisLimits::maxBands
    int maxPeaks = 6;     // most ringing peaks kept, at least 0
    float maxT60 = 6.0f;  // longest decay time in seconds, 0.05 .. 60
    /** Asked between the analysis's steps; true abandons it (an invalid record comes back), so a
        worker asked to stop does not keep its owner waiting. */
    std::function<bool()> shouldStop;
    /** Most threads the analysis runs on at once, the calling one included; 0: one per core.
        The record is the same whatever the number. */
    int maxThreads = 0;
};

struct BandDecay
{
    float t60 = 0.4f;
    bool confident = false; // a measurement rather than the 0.4 s fallback
};

/** Fourth-order Butterworth high-pass (sections 0, 1) then low-pass (sections 2, 3). */
using BandFilter = std::array<Biquad, 4>;

/** The filter band decays are measured through: a Butterworth high-pass at the band's lower
    edge (sections 0 .. 3) then a fourth-order Butterworth low-pass at its upper edge (4, 5).
    Decay times mostly fall with frequency, so what lies below a band is slower than the band:
    a fourth-order lower skirt lets it carry a steeply falling band's late decay (a band above
    4 kHz in a hall whose highs die fast reads some 25 % long through it), an eighth-order one
    keeps it out. Below steepSkirtFromHz the bands are narrow: there a steeper skirt rings for
    longer than the shortest decays we measure and leaves fewer independent values to average,
    and decays rarely fall steeply there, so those bands keep the fourth order.
    measuredHighPassOrder names that scheme (8) in a record; spaces measured before it hold 4
    (fourth order in every band), which fills sections 2 and 3 with the identity. */
using DecayBandFilter = std::array<Biquad, 6>;

/** Bands whose lower edge lies at or above this take the eighth-order skirt. */
constexpr double steepSkirtFromHz = 500.0;

/** The scheme of lower skirts the analysis measures decays through (VeskAnalysis::decayHighPassOrder). */
constexpr int measuredHighPassOrder = 8;

struct AverageSpectrum
{
    std::vector<double> db;      // 2049 values
    std::vector<double> freqsHz; // k * 48000 / 4096
};

constexpr double analysisSampleRate = 48000.0;

/** Why analyzeSpace gave an invalid record. */
enum class AnalysisFailure
{
    none,
    tooShort,   // under 50 ms after the mixdown
    unreadable, // no channel, no usable rate, a sample that is not a finite number, or levels
                // beyond what the arithmetic holds: nothing of it can be measured
    stopped,    // options.shouldStop asked to give up
    silent      // nothing in it rises above the noise floor (soundFloor): there is nothing to learn
};

/** The largest sample magnitude of a source that still holds no sound: one step of 16-bit
    audio (about -90 dBFS), the floor a quiet recording's dither or a fade's last step leaves. */
constexpr float soundFloor = 1.0f / 32768.0f;

//==============================================================================
// Mixdown and band decay

/** The learned space of a sound. Invalid (the default record) when the sound is shorter than
    50 ms after the mixdown or cannot be measured; *failure (when given) says which.
    Decay bands and ringing peaks are measured only within the source's own bandwidth
    (sourceBandwidthHz): above it a recording holds nothing of the space, and the edge of its
    band would read as a ringing note. sourceName and origin are left for the caller. */
VeskAnalysis analyzeSpace (const juce::AudioBuffer<float>& buffer, double sampleRate, const AnalysisOptions& options,
                           AnalysisFailure* failure = nullptr);

/** The first 60 s of all channels averaged, at 48 kHz: trunc(count * 48000 / sampleRate)
    samples through resampleToAnalysisRate (AnalysisResampler.h), which band-limits to the lower
    of the two rates, unless the rate lies within 1 Hz of 48 kHz. */
std::vector<double> mixdownForAnalysis (const juce::AudioBuffer<float>& buffer, double sampleRate);

/** Of two channels that differ, the side at 48 kHz: half their difference, made as the mixdown
    is (channel 1 subtracted instead of added); otherwise empty. The decays are read from the
    power of the mixdown and of the side together, the mean of the two channels' powers: the
    mixdown alone adds their cross term, one more random draw of a decorrelated pair's noise (a
    narrow band of a stereo response scatters by up to 15 % in it), and the comb of a spaced pair. */
std::vector<double> sideForAnalysis (const juce::AudioBuffer<float>& buffer, double sampleRate);

/** The highest frequency a source at this rate carries into the analysis: 0.9 of its Nyquist
    frequency (the resampler's band edge lies above that). */
double sourceBandwidthHz (double sampleRate);

/** The coarsest step every sample of the buffer's first count samples is a whole multiple of: a
    power of two, 2^-15 for 16-bit audio, 2^-7 for 8-bit. 0 when fewer than 2400 samples lie
    within 16 steps of zero (not on it): a click or a square wave is on a coarse grid with nothing
    rounded to it. Floats that use their whole precision give a step far below anything audible. */
double quantisationStep (const juce::AudioBuffer<float>& buffer, int count);

/** The power the rounding of a source with this step (at sampleRate) leaves in a decay band from
    loHz to hiHz of the analysis' power (the mean of the channels' powers): a step's error spreads
    a power of step^2 / 12 evenly up to the source's Nyquist frequency. */
double quantisationFloorPower (double step, double sampleRate, double loHz, double hiHz);

/** numBands + 1 edges evenly spaced on a log scale from 60 Hz to 16 kHz. */
std::vector<double> makeBandEdges (int numBands);

/** Every section the identity, states cleared. */
void resetBandFilter (BandFilter& sections);

/** High-pass at loHz and low-pass at min(hiHz, 0.45 sampleRate); states are left alone. */
void designBandFilter (BandFilter& sections, double loHz, double hiHz, double sampleRate);

/** The band forwards then backwards through the band filter at 48 kHz: no phase shift.
    Subnormal numbers are flushed to zero while it runs. */
std::vector<double> filterBandZeroPhase (const std::vector<double>& signal, double loHz, double hiHz);

/** The order of the high-pass at loHz in a record's scheme (8 or 4, see DecayBandFilter). */
int skirtOrder (double loHz, int highPassOrder);

/** The decay filter of a record's scheme (measuredHighPassOrder, or 4 for spaces measured
    before) for the band from loHz, its low-pass at min(hiHz, 0.45 sampleRate); states cleared. */
DecayBandFilter makeDecayBandFilter (double loHz, double hiHz, double sampleRate, int highPassOrder);

/** The power response of that filter run once, at hz (Butterworth: 1 / (1 + (lo / f)^2n) for
    the high-pass of order n, 1 / (1 + (f / hi)^8) for the low-pass). */
double decayBandPower (double hz, double loHz, double hiHz, int highPassOrder);

/** The band forwards then backwards through the decay filter of the analysis' scheme at 48 kHz,
    as the analysis measures each band's decay: rounded to float after each pass, as the analysis
    stores its bands. Subnormals are flushed while it runs. */
std::vector<double> filterDecayBandZeroPhase (const std::vector<double>& signal, double loHz, double hiHz);

/** Decay time of one band signal at 48 kHz (a band from lowHz, bandwidthHz wide: 0 when unknown)
    from the free falls the material leaves in it (FreeDecay.h). A band with no free fall, or too few
    consistent ones, is no measurement (not confident); one that reached maxT60 keeps maxT60 but
    is not confident either. */
BandDecay estimateBandDecay (const std::vector<double>& band, float maxT60, double bandwidthHz = 0.0, double lowHz = 0.0);

/** Power envelope in dB of a centred window, one value per sample. */
std::vector<double> envelopeDb (const std::vector<double>& signal, double windowSeconds);

/** Linear-interpolated percentile; 0 for no values. */
double percentileOf (std::vector<double> values, double percent);
double medianOf (std::vector<double> values);

/** True when the 50 ms envelope's 99th and 10th percentiles lie less than 15 dB apart. */
bool isSteadySignal (const std::vector<double>& mono);

//==============================================================================
// Tone curve, ringing peaks and evidence

/** Mean dB spectrum of the 4096-point Hann frames, hop 1024, leaving out frames more than 40 dB
    below the loudest. */
AverageSpectrum measureAverageSpectrum (const std::vector<double>& mono);

/** 387 frequencies, 48 per octave upward from 60 Hz. */
std::vector<double> makeToneGrid();

double interpolateClamped (double x, const std::vector<double>& xs, const std::vector<double>& ys);

/** Hann-weighted smoothing over the given width on a 48-per-octave grid; ends repeat. */
std::vector<double> smoothOctaveGrid (const std::vector<double>& curve, double octaves);

/** Notes standing out of the spectrum's one-octave trend, at most maxPeaks, ascending. The
    analysis passes only the grid points below the source's bandwidth. */
std::vector<VeskAnalysis::Peak> findRingingPeaks (const std::vector<double>& raw, const std::vector<double>& grid, int maxPeaks);

/** Energy later than 50 ms after the loudest moment over the energy from that moment on. */
double measureLateEnergyFraction (const std::vector<double>& mono);

/** medianT60, spatialEvidence, tonalEvidence and balance from the bands, steady, late energy
    and peaks already in the record. */
void computeEvidence (VeskAnalysis& space);
} // namespace vesk
