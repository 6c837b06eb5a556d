#pragma once

#include "engine/RealFft.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk
{
/** Zero-latency convolution of one or two channels with an impulse response.

    The response is split into three stages of uniform partitions (uniformly partitioned
    overlap-save with frequency-domain delay lines):
      stage 0: 128-sample partitions of samples [0, 2048), on the audio thread, re-transforming the
               partial current block on every call so that each input sample is heard at once;
      stage 1: 1024-sample partitions of [2048, 16384), and
      stage 2: 8192-sample partitions of [16384, end), both on the "VESK convolutio" thread (Linux
               keeps 15 characters of a name).
    Each background stage starts at twice its block size, so a block has one whole block period
    between its input being complete and its first output sample being due. A stage whose block
    is shorter than the prepared maximum host block would fall due within the call that completes
    it, so it is computed on the audio thread instead. On the background thread a stage-2 block
    serves stage 1 between slices of its partitions.

    Late blocks, in real time (the default for a plug-in host; see setNonRealtime): the audio
    thread never waits. A background stage whose next block is not ready a little before it is due
    (256 samples) fades out over 128 samples (a raised cosine), reaching silence where that block
    starts, and fades back in as soon as its blocks are there again: overload is a dip, never a
    step. Before fading, a late stage-1 block is computed on the audio thread if no other thread
    is on it, its measured cost fits in half the call's period with the time already spent, and
    the process-wide budget that all instances share (RescueBudget: a quarter of the audio
    time) grants it, so many instances in one host callback stay inside the period together.
    A block that would be heard for less than a fade is only transformed into the delay line
    (its output skipped, a fraction of its work), so later blocks carry all of the input; if the
    background thread does not run at all, the audio thread does those transforms before the
    input ring (2^17 samples per stage) would overwrite them, within the same shared budget,
    and beyond it leaves that block's input out of the tail rather than overrun. The
    background thread runs one real-time step below the host's audio thread (or as an ordinary
    thread if that one is). Offline (non-real-time) every block is complete before the audio
    that needs it, computed on the calling thread if the background thread has not done it, so
    renders are exact and repeatable.

    A new response arrives as an immutable, pre-transformed Kernel. Switching cross-fades every
    stage along a raised cosine over exactly one of its own blocks; retired kernels are freed on the background
    thread, never on the audio thread (unless 80 retirements pile up while it does not run).

    [worker] makeKernel. [message thread, audio stopped] prepare, release, reset. [audio thread]
    process, setKernel, setNonRealtime. [any thread] getLateBlockCount, holdBackground, isBackgroundIdle. */
class PartitionedConvolver
{
public:
    static constexpr int numStages = 3;

    /** A response split into partitions and transformed, ready to convolve with. Immutable once
        built and shared between threads. */
    struct Kernel
    {
        int numChannels = 1;
        /** Samples of the response it was made from. */
        int length = 0;
        /** Partitions per stage, 0 where the response ends before the stage starts. */
        std::array<int, numStages> numPartitions {};
        /** Stage-major, then channel: each partition holds B + 1 complex bins (interleaved real and
            imaginary floats), already divided by the FFT's forward-inverse gain. */
        std::array<std::array<std::vector<float>, 2>, numStages> spectra;
    };

    PartitionedConvolver();
    ~PartitionedConvolver();

    /** Builds a kernel from an impulse response; allocates and transforms, so never on the audio
        thread. numChannels is clamped to 1..2; kernel channel c reads response channel
        min(c, responseChannels - 1). */
    static std::shared_ptr<const Kernel> makeKernel (const juce::AudioBuffer<float>& impulse, int numChannels);

    /** Sizes everything for responses of up to sampleRate x maxSeconds samples and host calls of
        up to maxBlockSize samples (0: unknown, as 1), resets, and (re)starts the background
        thread. numChannels is clamped to 1..2. A new sample rate drops every kernel: a response
        is only heard at the rate it was built for. */
    void prepare (double sampleRate, int numChannels, double maxSeconds, int maxBlockSize = 0);

    /** Stops the background thread and frees every buffer and kernel; process passes silence
        until the next prepare. */
    void release();

    /** Clears all signal state and ends a running crossfade; a kernel still waiting to be
        faded in is dropped (it may have been built for another sample rate). */
    void reset();
    /** reset, and the kernel in use goes too: the next one starts at once, not through a crossfade. */
    void forgetKernel();

    /** Convolves the buffer in place. Channels beyond the prepared count are zeroed. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Starts using a new kernel: the first one at once, later ones through a crossfade. A kernel
        that arrives during a crossfade waits for it to end; only the newest waiting one is kept. */
    void setKernel (std::shared_ptr<const Kernel> kernel) noexcept;

    /** [audio thread] Runs one of stage 0's transforms (step 0: forward, 1: inverse) on scratch
        memory and changes nothing heard. The first transform after some milliseconds unused
        costs many times a warm one (20-50 us against 1-2 us for 256 points, measured at
        192 kHz on a busy machine), so a caller about to start convolving after a pause runs
        these in the calls before. */
    void warmUp (int step) noexcept;

    /** [audio thread] Offline (true, the default) every block is complete before it is heard,
        waiting for the background thread or computing on the calling thread; in real time
        (false) the calling thread never waits and late blocks are counted instead. */
    void setNonRealtime (bool shouldBeExact) noexcept;
    bool isNonRealtime() const noexcept;

    /** [any thread] Background blocks that were due and not ready in real time, since prepare. */
    std::int64_t getLateBlockCount() const noexcept;
    /** [any thread] Late stage-1 blocks that the audio thread computed itself in real time. */
    std::int64_t getRescuedBlockCount() const noexcept;
    /** [any thread] Blocks whose input was left out of the tail because the background thread
        did not run for most of a second and the process-wide budget allowed no more work on the
        audio thread (see RescueBudget). */
    std::int64_t getDroppedBlockCount() const noexcept;

    /** [audio thread] Whether a kernel is in use. */
    bool hasKernel() const noexcept;

    /** [tests] While held, the background thread computes no blocks (it still frees kernels). */
    void holdBackground (bool shouldHold) noexcept;

    /** [tests] Whether the background thread has computed every block whose input is complete. */
    bool isBackgroundIdle() const noexcept;

    /** [tests] Whether background stage 1 or 2 is computed on the audio thread, as prepared. */
    bool isStageOnAudioThread (int stage) const noexcept;

    /** The background thread's name. */
    static const char* getThreadName() noexcept;

    class Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (PartitionedConvolver)
};
} // namespace vesk
