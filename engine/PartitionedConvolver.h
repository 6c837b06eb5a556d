#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace vesk
{
/** Zero-latency convolution of one or two channels with an impulse response of up to 14 s.

    The response is split into three stages of uniform partitions (uniformly partitioned
    overlap-save with frequency-domain delay lines):
      stage 0: 128-sample partitions of samples [0, 2048), on the audio thread, re-transforming the
               partial current block on every call so that each input sample is heard at once;
      stage 1: 1024-sample partitions of [2048, 16384), and
      stage 2: 8192-sample partitions of [16384, end), both on the "VESK convolution" thread.
    Each background stage starts at twice its block size, so a block has one whole block period
    between its input being complete and its first output sample being due; when it is late the
    audio thread waits for it in 5 ms slices rather than output a gap.

    A new response arrives as an immutable, pre-transformed Kernel. Switching cross-fades every
    stage linearly over exactly one of its own blocks; retired kernels are freed on the background
    thread, never on the audio thread.

    [worker] makeKernel. [message thread, audio stopped] prepare, reset. [audio thread] process,
    setKernel. */
class PartitionedConvolver
{
public:
    static constexpr int numStages = 3;

    /** A response split into partitions and transformed, ready to convolve with. Immutable once
        built and shared between threads. */
    struct Kernel
    {
        int numChannels = 1;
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

    /** Sizes everything for responses of up to sampleRate x maxSeconds samples, resets, and
        (re)starts the background thread. numChannels is clamped to 1..2. */
    void prepare (double sampleRate, int numChannels, double maxSeconds);

    /** Clears all signal state and ends a running crossfade; a kernel still waiting to be
        faded in is dropped (it may have been built for another sample rate). */
    void reset();

    /** Convolves the buffer in place. Channels beyond the prepared count are zeroed. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** Starts using a new kernel: the first one at once, later ones through a crossfade. A kernel
        that arrives during a crossfade waits for it to end; only the newest waiting one is kept. */
    void setKernel (std::shared_ptr<const Kernel> kernel) noexcept;

    class Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (PartitionedConvolver)
};
} // namespace vesk
