#pragma once

#include "engine/Biquad.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

namespace vesk
{
/** Targets for the imprint equaliser, computed by the worker from a learned space.
    A record with every field 0 (hasTone false) means "no target". */
struct ImprintTarget
{
    static constexpr int numBands = 9;
    static constexpr int maxNotes = 3;

    bool hasTone = false;
    float toneDb[numBands] = {};      // per band at 63 Hz .. 16 kHz (octaves), relative to the mean of the nine
    float noteFreqHz[maxNotes] = {};  // ringing notes
    float noteGainDb[maxNotes] = {};  // 0..12 dB
    float noteQ[maxNotes] = {};       // 2..30
    int noteCount = 0;                // 0..3
};

/** The imprint equaliser: nine octave detectors measure the stage's input, and a nine-section
    equaliser (low shelf, seven peaks, high shelf) moves each band towards the target's tone by
    up to +-15 dB times the amount, with a make-up gain that keeps the summed band power. Up to
    three peaks add the space's ringing notes. Coefficients are redesigned once per 32-sample
    chunk and glide there in equal steps per sample (the make-up too), so moving gains are never
    heard as steps; filtering is double precision on float samples, both channels in one pass.
    Brought to 0, the stage keeps running while its gains fade (60 ms) and turns itself off only
    when they are all but flat, cross-fading its last chunk into the input, so going off is
    never heard either.

    Threads: prepare and reset with the audio stopped; publish and clearTargets on the worker
    (they spin on imprintLock, held by the audio side only for one record copy); tryPickUp and
    process on the audio thread, which never waits and never allocates. */
struct ImprintState
{
    static constexpr int numBands = ImprintTarget::numBands;
    static constexpr int maxNotes = ImprintTarget::maxNotes;
    static constexpr int maxChannels = 2;
    static constexpr int chunkLength = 32;
    static constexpr float bandFreqsHz[numBands] = { 63.0f, 125.0f, 250.0f, 500.0f, 1000.0f,
                                                     2000.0f, 4000.0f, 8000.0f, 16000.0f };

    double sampleRate = 44100.0;
    int numChannels = 2;
    Biquad detectors[numBands];
    Biquad eqSections[maxChannels][numBands];
    Biquad noteSections[maxChannels][maxNotes];
    float bandPower[numBands] = {};
    float bandGainDb[numBands] = {};
    float imprintMakeup = 1.0f;
    bool imprintActive = false;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> imprintAmount;
    ImprintTarget liveImprint;     // audio thread only
    ImprintTarget pendingImprint;  // guarded by imprintLock
    bool imprintFresh = false;     // guarded by imprintLock
    std::atomic<int> imprintLock { 0 }; // 0 free, 1 held

    /** [audio stopped] Designs the detectors, sets the amount ramp (50 ms, resting at 0) and
        resets. The targets and the hand-over flag are kept. channels is clamped to 1..2. */
    void prepare (double sampleRate, int channels = 2) noexcept;

    /** Clears every section's state, band powers to 1e-7, gains to 0 dB, make-up to 1.
        Coefficients stay. */
    void reset() noexcept;

    /** [worker] Hands a new record to the audio side, spinning until the lock is free. */
    void publish (const ImprintTarget& target) noexcept;

    /** [worker] As publish, but only when stillWanted() holds, asked under the lock: a clear
        that comes after a false answer's cause publishes after this, so it is never undone. */
    template <typename Predicate>
    bool publishIf (const ImprintTarget& target, Predicate&& stillWanted) noexcept
    {
        lockForPublish();
        const bool wanted = stillWanted();
        if (wanted)
        {
            pendingImprint = target;
            imprintFresh = true;
        }
        imprintLock.store (0, std::memory_order_release);
        return wanted;
    }

    /** [worker] Publishes the all-zero record: the stage turns off at the next pick-up. */
    void clearTargets() noexcept;

    /** [audio] One attempt at the lock; takes a fresh record when there is one. Returns true when
        new targets went live. process() calls this itself, once per sub-block. */
    bool tryPickUp() noexcept;

    /** [audio] One sub-block in place, with the modulated imprint amount (0..1). */
    void process (juce::AudioBuffer<float>& buffer, float amount) noexcept;

private:
    void lockForPublish() noexcept;
    /** Returns false when this chunk was the stage's last before turning off. */
    bool processChunk (float* const* channels, int numChans, int start, int length, bool resting) noexcept;
    bool filtersAreFinite() const noexcept;
    void flatten() noexcept;

    double detectorCoeff = 0.0;
    BiquadGlide eqGlide[numBands], noteGlide[maxNotes];
    double makeupNow = 1.0;
};
} // namespace vesk
