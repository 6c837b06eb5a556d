#pragma once

#include "engine/Biquad.h"

#include <juce_core/juce_core.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <vector>

namespace vesk
{
/** The last wet-path stage. Two halves share a 2 s history of the wet signal:
    - shimmer (amount 0..1, intensity 175..200 %): octave-up grains (90 ms window) and a reversed
      grain (350 ms), and from amount 0.4 up fifth-up and octave-down grains through up to eight
      resonators tuned to the space's ringing notes; the octave-up signal feeds back into the
      history, so octaves cascade;
    - glitch: captures slices of the recent wet signal and repeats each a random number of
      times with 3 ms edge fades while the dry-through signal ducks; lengths and gaps are random,
      in free time or on the host's sixteenth-note grid.
    All random draws come from one juce::Random seeded 0x5645534B, re-seeded by every prepare.

    prepare: message thread, audio stopped. setResonances: the engine's pick-up (audio thread).
    beginBlock, processFrame, reset: audio thread, allocation-free. */
class ShimmerGlitch
{
public:
    /** What the engine sets once per call (values from the host or a preset are bounded here). */
    struct Inputs
    {
        float singAmount = 0.0f;    // shimmer amount 0..1
        bool glitch = false;        // opens the glitch gate
        float glitchAmount = 0.25f; // 0..1: more repeats, shorter gaps
        bool glitchSync = false;    // slices and gaps in sixteenth notes
        bool hostPlaying = false;
        double ppqPosition = 0.0;   // quarter notes at the start of the call, used while playing
        double bpm = 120.0;         // bounded to 20..999
    };

    ShimmerGlitch();

    void prepare (double sampleRate, int numChannels);
    /** Empties the history, the slice and the resonators, rewinds the heads, closes both ramps
        (value and target 0), restores the dry gain and waits 0.3 s before the first slice. */
    void reset (bool clearRings = true) noexcept;
    /** Calls visit (data, size) for each ring the stage keeps (history and slice), so an owner
        can clear them a part at a time before reset (false). */
    template <typename Visit>
    void forEachRing (Visit&& visit) noexcept
    {
        for (auto* rings : { &history, &stutterBuffer })
            for (auto& ring : *rings)
                visit (ring.data(), ring.size());
    }

    /** Chooses up to 8 resonator frequencies from the notes ×1, ×1.5, ×2 (40 Hz .. 0.42 fs, at
        least 3 % apart); with none usable, the default notes 110, 165, 220, 330, 440 Hz.
        The same choice again leaves the ringing resonators alone. A new choice made while the
        stage runs cross-fades over 100 ms from the ringing resonators to the new ones, which
        start from silence; a choice made during that cross-fade follows when it ends. */
    void setResonances (const float* freqsHz, int count) noexcept;

    /** Once per engine call: sets the inputs and says whether processFrame runs this call (a part
        is on, ramping, or a stutter is still sounding). A stage that becomes active again after
        a call in which it did not run starts from reset(), so nothing heard before the pause
        (history, slice, resonator tail) plays again. Calls the engine passes dry without
        calling this are not seen: the engine resets its stages when it becomes active itself.
        While the host position runs on, the sixteenth-grid test continues from the end of the
        previous call, so a sixteenth that falls on a call boundary is not lost. */
    bool beginBlock (const Inputs& inputs) noexcept;

    /** One frame in place: min (numChannels, count) channels. */
    void processFrame (float* frame, int count) noexcept;

    /** The history sample `delay` samples before the write position, linearly interpolated. */
    double readHistory (int channel, double delay) const noexcept;

    int getResonanceCount() const noexcept { return resonanceCount; }
    double getResonanceFrequency (int i) const noexcept { return resonanceFreqs[(size_t) juce::jlimit (0, 7, i)]; }
    const BiquadCoeffs& getResonanceCoeffs (int i) const noexcept { return resonators[0][(size_t) juce::jlimit (0, 7, i)].c; }
    bool isStutterActive() const noexcept { return stutterActive; }
    int getSliceLength() const noexcept { return sliceLength; }
    int getRepeatsLeft() const noexcept { return repeatsLeft; }
    bool isHalfSlice() const noexcept { return halfSlice; }

private:
    void addOctaveGrains (float* frame, int n, double b) noexcept;
    double addSubLayer (int ch, double y, double sub) noexcept;
    void installResonances (const std::array<double, 8>& freqs, int count) noexcept;
    void endResonanceFade() noexcept;
    void processStutter (float* frame, int n, float gate) noexcept;
    void startSlice() noexcept;
    int drawGap() noexcept;

    double sampleRate = 44100.0;
    int numChannels = 2;
    bool prepared = false;

    int historyLength = 64;
    int historyWrite = 0;
    std::array<std::vector<float>, 2> history;
    int stutterLength = 64;
    std::array<std::vector<float>, 2> stutterBuffer;

    juce::LinearSmoothedValue<float> shimmerRamp, glitchGate;

    int octaveWindow = 64, reverseWindow = 64;
    double octavePhase = 0.0;
    int reverseCounter = 0;
    double subPhaseUp = 0.0, subPhaseDown = 0.0;
    // Per-frame sub-layer windows, shared by both channels.
    double subQ = 0.0, subR = 0.0, subSinQ = 0.0, subSinUp = 0.0, subSinDown = 0.0, subSinR = 0.0;
    std::array<double, 2> octaveOut {};

    std::array<double, 8> resonanceFreqs {};
    int resonanceCount = 0;
    std::array<std::array<Biquad, 8>, 2> resonators;
    // The previous resonators while they fade out (resonanceFade 0 at the start, 1 when done),
    // and a choice waiting for that fade to end.
    std::array<std::array<Biquad, 8>, 2> fadingResonators;
    int fadingCount = 0;
    double resonanceFade = 1.0, resonanceFadeStep = 1.0 / 4800.0;
    std::array<double, 8> waitingFreqs {};
    int waitingCount = 0;
    bool resonancesWaiting = false;

    bool stutterActive = false, halfSlice = false;
    float dryGain = 1.0f;
    int wait = 0, sliceLength = 16, slicePos = 0, repeatsLeft = 0;
    float fadeStep = 1.0f / 132.3f;
    int edge = 132;

    float glitchAmount = 0.25f;
    bool glitchSync = false, hostPlaying = false;
    double beat = 0.0, prevBeat = 0.0, bpm = 120.0;
    double frameStartBeat = 0.0; // the beat before the next frame's step (see beginBlock)

    bool hasRun = false;       // processFrame has run since the last reset
    bool ranLastBlock = false; // the previous beginBlock let it run

    juce::Random random;
};
} // namespace vesk
