#pragma once

#include "learning/VeskAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

/** Impulse-response synthesis: a stereo response built from a learned space's band decays.

    For each channel and each analysis band, Gaussian noise is filtered to the band (the
    analysis' band filter), brought to unit RMS and shaped by an exponential decay whose time
    follows the band's measured decay scaled by intensity, size and damping; the bands are summed,
    reshaped so that each frequency decays at its own rate and each band starts at the level that
    keeps the space's balance through its voicing (detail::shapeBandDecays,
    detail::bandLevelsThroughVoicing), faded in over 3 ms, delayed by 10 ms, faded out over the last 50 ms and brought to unit energy;
    last both channels are scaled so that their spectrum, weighted by the -6 dB/octave reference,
    has unit power.

    The noise is one stream per call: MT19937 seeded with 0, turned into normal values by the
    polar method written out here (see NormalStream), so the same space and settings give the same
    response bit for bit on every call, and the noise is the same with every standard library.

    synthesizeImpulse gives exactly the result of the plain computation (one band after the other,
    one sample after the other), in a fraction of its time: the noise is drawn in blocks, several
    bands run through their filters side by side (both eight to a vector where the processor has
    AVX-512), and the level comes from FFTW's real transform planned as the framework's FFT plans it.
    The tests hold a plain reference to prove it.

    Pure value code on the processor's worker thread: no state survives a call, no locks. */
namespace vesk
{
/** The decay time in seconds of a band centred at centreHz: t60 x intensity x size, bands above
    1 kHz scaled by (centreHz / 1000)^(-0.6 damping) with damping held to -1 .. 1, the result held
    to 0.05 .. 12 s. Values that are not numbers give 0.05 s (a damping that is not a number
    counts as 0). */
float scaledBandDecay (float t60, float centreHz, float intensity, float size, float damping);

class SynthesisCache;

/** Fills out with the stereo response (2 channels of max(1, trunc(seconds x sampleRate))
    samples) and returns it. seconds is held to 0 .. maxImpulseSeconds; a sample rate outside
    lowestDesignRate .. highestDesignRate (ToneVoicing.h) gives one silent sample per channel, an
    invalid space a silent response of the requested length. Only the first
    analysisLimits::maxBands bands take part; a band without both edges, or whose edges are not
    finite numbers, draws no noise and adds nothing, like a band above 0.45 sampleRate. A band
    without a centre frequency uses the geometric centre of its edges. */
juce::AudioBuffer<float>& synthesizeImpulse (juce::AudioBuffer<float>& out, const VeskAnalysis& space, double sampleRate,
                                             float seconds, float intensity, float size, float damping);

/** The same, keeping in `cache` what the next call can use again (see SynthesisCache). The
    result is bit for bit that of the call without a cache. */
juce::AudioBuffer<float>& synthesizeImpulse (juce::AudioBuffer<float>& out, const VeskAnalysis& space, double sampleRate,
                                             float seconds, float intensity, float size, float damping,
                                             SynthesisCache& cache);

/** What one synthesis leaves for the next, for rebuilds in quick succession (an LFO moving
    intensity, size or damping): each sounding band's filtered noise at unit RMS, which depends
    only on the bands' edges, the rate and the length, not on the decay times; and the level
    measure's weights and transform for its size and rate. A following call with the same bands,
    rate and length then skips the noise and the band filters, which are most of its cost. The
    band signals are kept only while they fit in maxBandBytes.

    Worker thread only (one cache per thread); not for the audio thread. */
class SynthesisCache
{
public:
    SynthesisCache();
    ~SynthesisCache();

    /** Frees everything kept. */
    void clear();
    /** Memory held now, in bytes. */
    size_t getBytes() const;

    static constexpr size_t maxBandBytes = size_t (64) << 20;

    struct Contents;
    Contents& getContents() { return *contents; }

private:
    std::unique_ptr<Contents> contents;
    JUCE_DECLARE_NON_COPYABLE (SynthesisCache)
};

/** The longest response synthesizeImpulse makes: the engine's own cap, above anything the
    rebuild asks for (the decay law's 12 s plus 0.1 s). */
constexpr float maxImpulseSeconds = 14.0f;

/** Power of the buffer's spectrum weighted by the -6 dB/octave reference between 60 Hz and
    min(0.45 sampleRate, 16 kHz), over all channels: the first 2^21 samples at most, zero-padded
    to a power of two of at least 256 points (the framework's unnormalised magnitudes). At least
    1e-6; 1 when no bin lies in that range. */
float weightedSpectralPower (const juce::AudioBuffer<float>& buffer, double sampleRate);
/** The same, taking the weights and the transform from the cache when they fit. */
float weightedSpectralPower (const juce::AudioBuffer<float>& buffer, double sampleRate, SynthesisCache& cache);

namespace detail
{
/** Reshapes the channels' band sums (n values each) so that each frequency decays at its own
    rate: the bands' rates (from their per-sample amplitude decays) interpolated on log scales
    across frequency, the band values corrected so that each band measured through its decay
    filter (DecayBandFilter, of the space's highPassOrder) decays as given, applied to short-time spectra. Bands beside slower ones would otherwise
    carry their neighbours' longer tails. Each bin keeps the phase of the sums and takes the
    magnitude its decay asks for (times its band's power in levels, when given one per band), so
    the noise's own fluctuations of level leave the decays; the
    bands below 600 Hz, whose few independent values still scatter, are measured in the result
    (both channels' Schroeder fits, at a low rate) and their rates corrected over a few rounds.
    The same input gives the same output bit for bit. */
void shapeBandDecays (double* const* channels, int numChannels, size_t n, const std::vector<std::pair<double, double>>& edges,
                      const std::vector<double>& decays, double sampleRate, int highPassOrder,
                      const std::vector<double>& levels = {});

/** The power each sounding band (edges as BandSum gives them) starts at, relative to the others,
    so that the response heard through the space's voicing (designSpaceTone at
    min(intensity, 2) and size, played before the convolver) keeps the balance of the space's
    bands. The voicing follows the learned tone curve, and a recording's tone curve holds the
    decays' own colour (bands that die fast read low in its mean level); the response's bands
    already give that colour, so heard through the full voicing it came twice: a room whose
    highs die fast rendered its top octave a third long, the slower band below it carrying the
    octave's tail. The levels bring the voicing down to the tone curve without that colour (the
    mean level over the frames within 40 dB of the loudest, of bands that start alike and decay
    as played). Empty (all alike) when the space gives no tone curve or band centres to read. */
std::vector<double> bandLevelsThroughVoicing (const VeskAnalysis& space, const std::vector<std::pair<double, double>>& edges,
                                              double sampleRate, float intensity, float size);
} // namespace detail
} // namespace vesk
