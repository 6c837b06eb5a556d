#pragma once

#include "engine/Biquad.h"
#include "engine/ToneDesign.h"
#include "engine/Breakup.h"
#include "engine/OctaveBlend.h"
#include "engine/PartitionedConvolver.h"
#include "engine/RateFilter.h"
#include "engine/ShimmerGlitch.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk
{
/** A voicing that is safe to run whatever it was read from: counts within their arrays, every
    equaliser section finite, stable and of bounded gain (else the identity), resonators without
    a finite positive frequency and Q or with an unusable section left out, levels kept to
    -1..100 and make-up gains to 1e-4..1e4 (1 when not a positive number). */
ToneDesign boundedToneDesign (const ToneDesign& design) noexcept;

/** The wet path: puts the incoming audio into the learned space.

    Per call: pick up a new kernel and voicing parked by the worker (one try-lock); the tone path
    (the voicing's equaliser, then its resonators, driven harder, detuned and fed back as the
    breakup amount rises); the pre-delay; the zero-latency convolution; then per sample the
    tone/space mix, the octave blend, breakup and shimmer/glitch stages, freeze capture or grains,
    the rate filters on dry and wet, ducking under the dry signal and the dry/wet mix.

    Nothing heard steps with the host's block size: every gain and time reaching the audio
    moves per sample (ducking depth included), the tone path's drive, resonator tunings, levels
    and make-up move in equal per-sample steps between control points every 32 samples of
    audio, and the pre-delay is interpolated from its first fraction of a sample on. A voicing
    picked up while the engine plays is glided into over 100 ms (the tone path) or cross-faded
    (the breakup delays and the shimmer resonators), so the same voicing again is inaudible.

    Until a response has been picked up, and after a clear, the engine is inactive and passes the
    dry signal (times the output gain). Becoming active again after such a pause starts from clean
    state: the convolver (reset on the worker while the audio thread leaves it alone), the
    pre-delay and capture rings, the freeze loop, the sections and the stages are all empty, and
    the wet path fades in over 200 ms. The rings (megabytes at high rates) are emptied a part per
    call while the engine passes dry; in real time a pick-up waits until they are, and until two
    dry calls in a row have run the convolver's transforms once each on scratch memory (cold,
    they alone would take a quarter of a 64-sample period at 192 kHz in the pick-up call);
    offline the pick-up call empties what is left and nothing waits.

    Freeze switched on fixes the loop at once (capture stops); the search for its start, from
    levels kept per 32-sample block while capturing, runs a part per call and the grains take over 4 ms later, at the same sample whatever the blocks. A new sample rate makes the engine inactive in the same
    way: the old rate's response and voicing are never heard at the new one.

    When the input has been silent (below -120 dBFS) for longer than the response and the longest
    pre-delay, and the wet output for the last second, the wet path is skipped: the call only
    applies the mix's dry share and the output gain. The first call with input above that level
    runs the wet path again from the state it was left in.

    Clears and hand-overs are ordered by a generation counter: requestClear moves it on, and a
    response built under an older generation is dropped, so a clear that arrives while the worker
    is building can never be undone by that build. The worker reads getGeneration() before it
    reads the learned space and passes it to setImpulse.

    A wet sample that is not finite (from outside values or extreme input) is replaced by silence
    and the wet path's state is cleared, so the engine never stays NaN; the convolver only ever
    sees finite, bounded input.

    Threads: [message thread, audio stopped] prepare, reset. [audio thread] process, allocation-
    and lock-free (the hand-over lock is only tried). [worker] setImpulse, setKernel.
    [any thread] requestClear, getGeneration. Units: ms, Hz, dB, linear gains. */
class SpaceEngine
{
public:
    /** Settings for one process call, filled per sub-block by the processor. */
    struct Params
    {
        float preDelayMs = 0.0f;       // clamped to 0..500 by the engine
        float duck = 0.0f;             // 0..1
        float duckReleaseMs = 250.0f;  // clamped to 50..1000
        bool freeze = false;
        float apartAmount = 0.0f;      // breakup amount 0..1
        float singAmount = 0.0f;       // shimmer amount 0..1
        float pitch = 0.0f;            // octave blend -1..1
        bool glitch = false;
        float glitchAmount = 0.25f;    // 0..1
        bool glitchSync = false;
        bool hostPlaying = false;
        double ppqPosition = 0.0;      // quarter notes at the start of the call
        double bpm = 120.0;            // clamped to 20..999
        float rateHz = 44100.0f;       // rate filter target
        bool rateDry = true;
        bool rateReverb = true;
    };

    using Kernel = PartitionedConvolver::Kernel;
    using Generation = std::uint32_t;

    /** The longest response: the longest tail the parameters allow. */
    static constexpr double maxResponseSeconds = 6.0;

    SpaceEngine();
    ~SpaceEngine();

    /** Sizes and resets everything; keeps the voicing, the hand-over and whether the engine is
        active. Calling it again with the same settings allocates nothing. */
    void prepare (double sampleRate, int maxBlockSize, int numChannels);
    /** Clears all signal state, the convolver's included. */
    void reset();
    /** reset, and the response goes too, as in a new engine: the next one to arrive starts
        clean (faded in from silence), not through a crossfade from the old one. Drift and grains
        start over from their seed. With heardAtOnce, that response is heard at once instead of
        fading in: a bounce on the host's timeline starts from silence, and a fade would depend on
        how far before the bounce's first sample the host began. [audio thread, offline only:
        frees the old response] */
    void restartWithoutResponse (bool heardAtOnce = false);
    /** [message thread, audio stopped] Frees the convolver, its thread and the large buffers;
        the engine passes dry until the next prepare, then waits for a response as after a clear. */
    void release();

    /** [audio thread] Offline (true, the default) renders are exact: the convolver completes
        every block before it is heard. In real time (false) it never waits; see
        PartitionedConvolver. The processor sets it on every block. */
    void setNonRealtime (bool shouldBeExact) noexcept;

    /** [any thread] Convolver blocks that were late in real time: a running count. */
    std::int64_t getLateBlockCount() const noexcept { return convolver.getLateBlockCount(); }
    /** [tests] The convolver, to hold its background thread. */
    PartitionedConvolver& getConvolver() noexcept { return convolver; }
    /** [audio thread, tests] Whether the wet path is skipped for silence. */
    bool isIdle() const noexcept { return idle; }
    /** [audio thread] Whether a response or voicing waits to be picked up by the next call. */
    bool hasHandoverWaiting() const noexcept { return handoverWaiting.load (std::memory_order_acquire); }

    /** tone and space: levels of the tone and convolved paths (0..1); mix: dry/wet (0..1);
        gainDb: output gain (-100 and below is silence). A call longer than the prepared block
        size is passed dry. */
    void process (juce::AudioBuffer<float>& buffer, float tone, float space, float mix, float gainDb,
                  const Params& params) noexcept;

    /** [any thread] The generation a build must be started under: read it before reading the
        learned space that the response is made from. */
    Generation getGeneration() const noexcept { return generation.load (std::memory_order_acquire); }

    /** [any thread] Drops the learned space: from its next call that wins the hand-over lock
        the engine plays dry until a response built after this call is picked up. Responses
        started under an earlier generation are ignored. */
    void requestClear() noexcept;

    /** [worker] Resamples the response in place to the engine's rate (fourth-order Lagrange),
        cuts it to maxResponseSeconds, builds the kernel and parks it with the voicing for the audio thread.
        Returns false, and parks nothing, when the engine is not prepared, or a clear or a new
        sample rate has come since `generationAtStart` was read. */
    bool setImpulse (juce::AudioBuffer<float>& impulse, double impulseSampleRate, const ToneDesign& design,
                     Generation generationAtStart);

    /** [worker] Parks a kernel already built for kernelSampleRate; as setImpulse otherwise. */
    bool setKernel (std::shared_ptr<const Kernel> kernel, const ToneDesign& design, Generation generationAtStart,
                    double kernelSampleRate);

    /** [worker, tests] Holds the hand-over lock (spinning, then yielding) for its lifetime. */
    class ScopedHandoverLock
    {
    public:
        explicit ScopedHandoverLock (SpaceEngine& e) noexcept;
        ~ScopedHandoverLock();

    private:
        SpaceEngine& engine;
        JUCE_DECLARE_NON_COPYABLE (ScopedHandoverLock)
    };

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    int getNumChannels() const noexcept { return numChannels; }

    /** [audio thread, tests] Read-only views of the running state. */
    bool isActive() const noexcept { return active; }
    bool isFrozen() const noexcept { return frozen; }
    const ToneDesign& getLiveTone() const noexcept { return liveTone; }
    const ShimmerGlitch& getShimmerGlitch() const noexcept { return shimmerGlitch; }
    /** Where the freeze loop starts (0 = the oldest captured sample), once frozen. */
    int getFreezeLoopStart() const noexcept { return loopStart; }
    /** Captured samples whose levels the freeze loop search measured in the last call, and the
        values it read for them (samples, and sums kept for whole blocks while capturing). */
    int getFreezeSamplesMeasuredInLastCall() const noexcept { return freezeMeasuredThisCall; }
    int getFreezeValuesReadInLastCall() const noexcept { return freezeReadsThisCall; }

private:
    bool handOver (std::shared_ptr<const Kernel> kernel, const ToneDesign& design, Generation generationAtStart,
                   double kernelSampleRate);
    bool tryLockHandover() noexcept;
    void lockHandover() noexcept;
    void unlockHandover() noexcept;

    /** What the tone path runs with at one sample. Between control points every value moves
        in equal steps per sample, so nothing in the tone path steps with the host's blocks. */
    struct ToneControl
    {
        std::array<BiquadCoeffs, ToneDesign::maxEqSections> eq {};
        std::array<BiquadCoeffs, ToneDesign::maxResonators> resonators {};
        std::array<double, ToneDesign::maxResonators> levels {};
        double makeup = 1.0, feedbackGain = 0.0;
    };

    void applyPending (Generation current) noexcept;
    void applyVoicingToStages() noexcept;
    void startToneGlide() noexcept;
    void resetWetState() noexcept;
    void startRingClear() noexcept;
    bool advanceRingClear (size_t budget) noexcept;
    void warmForPickUp() noexcept;
    void advanceFreezeAnalysis (std::int64_t budget) noexcept;
    void engageFreeze() noexcept;
    void processDry (juce::AudioBuffer<float>& buffer, int numUsed) noexcept;
    ToneControl voicingControl() const noexcept;
    void toneControlPoint() noexcept;
    void advanceDrive (int numSamples, float apartAmount) noexcept;
    void runTonePath (const juce::AudioBuffer<float>& buffer, int numUsed, int numSamples, float apartAmount) noexcept;
    void runToneSegment (const juce::AudioBuffer<float>& buffer, int numUsed, int start, int length) noexcept;
    void runToneSegmentStereo (const juce::AudioBuffer<float>& buffer, int start, int length, bool driven) noexcept;
    void processIdle (juce::AudioBuffer<float>& buffer, int numUsed) noexcept;
    int silentTailSamples (const Kernel& kernel) const noexcept;
    void runPreDelay (int numUsed, int numSamples, float preDelayMs) noexcept;
    void buildFreezeLoop() noexcept;
    int randomGrainStart() noexcept;

    // Hand-over from the worker, guarded by handoverLock (0 free, 1 taken).
    std::atomic<int> handoverLock { 0 };
    std::shared_ptr<const Kernel> pendingKernel;
    ToneDesign pendingTone;
    Generation pendingGeneration = 0;
    double pendingSampleRate = 0.0;
    bool pendingPresent = false;
    /** pendingPresent, readable without the lock. */
    std::atomic<bool> handoverWaiting { false };

    std::atomic<Generation> generation { 0 };
    // Under the hand-over lock: whether the audio thread leaves the convolver alone until its
    // next pick-up (it is inactive), and whether the convolver has been reset since it was fed.
    std::atomic<bool> convolverQuiet { true }, convolverClean { true };
    // What the worker reads without the audio thread's help.
    std::atomic<double> preparedRate { 0.0 };
    std::atomic<int> preparedChannels { 2 };

    // Audio thread.
    bool active = false;
    Generation liveGeneration = 0;
    ToneDesign liveTone;

    PartitionedConvolver convolver;
    double convolverRate = 0.0;
    int convolverChannels = 0, convolverMaxBlock = 0;

    // Silence skipping: samples of silent input and of silent wet output in a row, and how many
    // of silent input make the engine idle (from the response in use).
    int silentInputSamples = 0, silentWetSamples = 0, idleAfterSamples = 0;
    /** Set by restartWithoutResponse: the next clean start is heard without its fade-in. */
    bool nextStartAtOnce = false;
    /** Set by restartWithoutResponse: the next block's settings are taken without ramps. */
    bool settleRamps = false;
    bool idle = false;

    std::array<std::array<Biquad, ToneDesign::maxEqSections>, 2> eqFilters;
    std::array<std::array<Biquad, ToneDesign::maxResonators>, 2> resonatorFilters;
    // Tone path control: running values, their step per sample up to the next control point
    // (every toneControlInterval samples of audio, whatever the block size) and the values
    // aimed at. A new voicing picked up while the engine plays glides in from what was
    // running over toneGlideSamples; until then the sections of both voicings run.
    static constexpr int toneControlInterval = 32;
    ToneControl toneNow, toneStep, toneTarget, glideFrom;
    bool toneMoving = false, toneEqMoving = false;
    int controlLeft = 0;
    bool controlStarted = false; // a control interval has run since the reset
    int eqInUse = 0, resonatorsInUse = 0;
    int glideLength = 4800, glideDone = 0;
    bool gliding = false;

    juce::AudioBuffer<float> toneBuffer, convBuffer;

    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    Ramp toneGain, spaceGain, mixGain, outputGain, fade, preDelaySamples, freezeMix, duckDepth;

    float drive = 0.0f, drift = 0.0f, driftTarget = 0.0f;
    int driftCountdown = 0;
    std::array<float, 2> feedback {};

    std::array<std::vector<float>, 2> preDelayRing;
    int preDelayLength = 0, preDelayWrite = 0;

    float duckEnvelope = 0.0f;

    std::array<std::vector<float>, 2> captureRing;
    int captureLength = 0, captureIndex = 0, loopStart = 0, loopOffset = 0;
    // While capturing, the sum of squares of the first channel over each block of
    // captureBlock samples of the ring (the last block may be shorter) is kept when the block
    // is complete, so the freeze loop search reads one value per block instead of its samples.
    // Since the last reset the ring has been written from its start: until it wraps, what lies
    // beyond captureIndex is still empty.
    static constexpr int captureBlock = 32;
    std::vector<double> captureBlockEnergy;
    double captureEnergy = 0.0;
    bool captureWrapped = false;
    /** Position k of the freeze loop (0 = oldest captured sample) in the capture ring. */
    int loopIndex (int k) const noexcept { return k < captureLength - loopOffset ? loopOffset + k : k - (captureLength - loopOffset); }
    bool frozen = false;
    int grainLength = 16;
    std::vector<float> grainWindow;
    struct Grain
    {
        int start = 0, phase = 0;
    };
    std::array<Grain, 2> grains;

    juce::Random random;

    ShimmerGlitch shimmerGlitch;
    Breakup breakup;
    OctaveBlend octaveBlend;
    bool wetDirty = true; // rings or stages written since they were last cleared

    // The rings are large (megabytes at high rates): after a clear they are emptied a part per
    // call while the engine passes dry, and a real-time pick-up waits until that is done, so no
    // single call clears them all.
    struct RingSpan
    {
        float* data = nullptr;
        size_t size = 0;
    };
    static constexpr int maxRingSpans = 12;
    static constexpr size_t ringClearPerSample = 512; // floats per sample of each call
    std::array<RingSpan, maxRingSpans> ringSpans {};
    int ringSpanCount = 0, ringSpanIndex = 0;
    size_t ringSpanOffset = 0;
    bool ringsClearing = false;

    // After a clear in real time the pick-up also waits for warmCallsNeeded dry calls in a row
    // that ran the convolver's transforms once each (see PartitionedConvolver::warmUp): the
    // first wet call after the dry ones would otherwise pay for bringing them back, several
    // times a steady call's convolution. Offline nothing waits, so renders do not change.
    static constexpr int warmCallsNeeded = 2;
    bool warmBeforePickUp = false;
    int warmCalls = 0, warmStep = 0;

    // Freeze switched on: the loop is fixed at once (capture stops), but the search for its
    // start runs a part per call and the grains take over freezeDelaySeconds later, at a sample
    // that does not depend on the host's blocks.
    static constexpr double freezeDelaySeconds = 0.004;
    static constexpr int maxFreezeWindows = 32;
    bool freezePending = false;
    int freezeEngageIn = 0;               // samples until the grains take over
    int freezeWindowCount = 0, freezeWindowsDone = 0, freezeWindowLength = 1, freezeFirst = 0;
    std::array<double, maxFreezeWindows> freezeWindowRms {};
    // The loop position the search has reached and the sum of squares of its window so far.
    int freezeSearchAt = 0, freezeMeasuredThisCall = 0, freezeReadsThisCall = 0;
    double freezeWindowSum = 0.0;

    RateFilter rateDryFilter, rateWetFilter;

    double sampleRate = 44100.0;
    int numChannels = 2;
    int maxBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE (SpaceEngine)
};
} // namespace vesk
