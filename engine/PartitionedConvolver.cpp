#include "engine/PartitionedConvolver.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <ctime>
 #include <semaphore.h>
#endif

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define VESK_CONVOLVER_SSE 1
#else
 #define VESK_CONVOLVER_SSE 0
#endif

namespace vesk
{
namespace
{
using Kernel = PartitionedConvolver::Kernel;

constexpr int blockSizes[PartitionedConvolver::numStages] = { 128, 1024, 8192 };
constexpr int stageStarts[PartitionedConvolver::numStages] = { 0, 2048, 16384 };
constexpr int fftOrders[PartitionedConvolver::numStages] = { 8, 11, 14 };
constexpr std::int64_t noSwitch = std::numeric_limits<std::int64_t>::min();
constexpr int numReleaseSlots = 16;
constexpr int numHeldKernels = 16;
constexpr int waitSliceMs = 5;
// Every new ready block and every retired kernel signals the background thread, so its wait
// needs no short time-out: waking every few milliseconds for nothing costs more than the
// convolution itself on some machines.
constexpr int idleWaitMs = 100;
// Below the usual host audio threads (JUCE maps 0..10 onto SCHED_RR 1..99).
constexpr int realtimePriority = 4;

//==============================================================================
// FFTW's planner is not thread-safe: every FFT object of ours is created and destroyed under one
// process-wide mutex, and never on the audio thread. Each object is then used by one thread only
// (JUCE's portable engine takes a spin lock per object).
std::mutex& fftLifetimeMutex()
{
    static std::mutex m;
    return m;
}

struct FftDeleter
{
    void operator() (juce::dsp::FFT* fft) const
    {
        const std::lock_guard<std::mutex> guard (fftLifetimeMutex());
        delete fft;
    }
};

using FftPtr = std::unique_ptr<juce::dsp::FFT, FftDeleter>;

FftPtr createFft (int order)
{
    const std::lock_guard<std::mutex> guard (fftLifetimeMutex());
    return FftPtr (new juce::dsp::FFT (order));
}

//==============================================================================
/** Auto-reset event whose signal never takes a lock, so the audio thread may signal it. */
class Event
{
public:
#if JUCE_LINUX || JUCE_BSD
    Event() noexcept { sem_init (&sem, 0, 0); }
    ~Event() { sem_destroy (&sem); }

    void signal() noexcept
    {
        // Keep the count at one or two: a stale backlog would turn waits into spins.
        int value = 0;
        if (sem_getvalue (&sem, &value) == 0 && value > 0)
            return;
        sem_post (&sem);
    }

    void wait (int milliseconds) noexcept
    {
        timespec deadline {};
        clock_gettime (CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += (long) milliseconds * 1000000L;
        deadline.tv_sec += deadline.tv_nsec / 1000000000L;
        deadline.tv_nsec %= 1000000000L;
        while (sem_clockwait (&sem, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR)
        {
        }
    }

private:
    sem_t sem;
#else
    void signal() noexcept { event.signal(); }
    void wait (int milliseconds) noexcept { event.wait (milliseconds); }

private:
    juce::WaitableEvent event;
#endif
};

//==============================================================================
/** Which kernel a background stage uses for each block. Written by one thread at a time (the
    audio thread, or reset while the audio is stopped) and read by the background thread as a
    sequence lock, so the writer never waits. */
struct KernelView
{
    std::atomic<std::uint32_t> sequence { 0 };
    std::atomic<const Kernel*> oldKernel { nullptr };
    std::atomic<const Kernel*> newKernel { nullptr };
    std::atomic<std::int64_t> switchBlock { noSwitch };

    void write (const Kernel* oldK, const Kernel* newK, std::int64_t block) noexcept
    {
        // Release stores keep the odd count ahead of the fields for a reader that sees a field.
        const auto s = sequence.load (std::memory_order_relaxed);
        sequence.store (s + 1, std::memory_order_relaxed);
        oldKernel.store (oldK, std::memory_order_release);
        newKernel.store (newK, std::memory_order_release);
        switchBlock.store (block, std::memory_order_release);
        sequence.store (s + 2, std::memory_order_release);
    }

    void read (const Kernel*& oldK, const Kernel*& newK, std::int64_t& block) const noexcept
    {
        for (;;)
        {
            const auto s = sequence.load (std::memory_order_acquire);
            if ((s & 1u) != 0)
                continue; // the writer is between a handful of stores
            oldK = oldKernel.load (std::memory_order_acquire);
            newK = newKernel.load (std::memory_order_acquire);
            block = switchBlock.load (std::memory_order_acquire);
            if (sequence.load (std::memory_order_relaxed) == s)
                return;
        }
    }
};

//==============================================================================
/** acc += a x b over numBins interleaved complex bins, in float. */
void multiplyAccumulate (float* acc, const float* a, const float* b, int numBins) noexcept
{
    int n = 0;
#if VESK_CONVOLVER_SSE
    const __m128 negateReal = _mm_castsi128_ps (_mm_set_epi32 (0, (int) 0x80000000, 0, (int) 0x80000000));
    for (; n + 2 <= numBins; n += 2)
    {
        const __m128 va = _mm_loadu_ps (a + 2 * n);
        const __m128 vb = _mm_loadu_ps (b + 2 * n);
        const __m128 aRe = _mm_shuffle_ps (va, va, _MM_SHUFFLE (2, 2, 0, 0));
        const __m128 aIm = _mm_shuffle_ps (va, va, _MM_SHUFFLE (3, 3, 1, 1));
        const __m128 bSwapped = _mm_shuffle_ps (vb, vb, _MM_SHUFFLE (2, 3, 0, 1));
        const __m128 product = _mm_add_ps (_mm_mul_ps (aRe, vb), _mm_xor_ps (_mm_mul_ps (aIm, bSwapped), negateReal));
        _mm_storeu_ps (acc + 2 * n, _mm_add_ps (_mm_loadu_ps (acc + 2 * n), product));
    }
#endif
    for (; n < numBins; ++n)
    {
        const float re = a[2 * n], im = a[2 * n + 1];
        const float kr = b[2 * n], ki = b[2 * n + 1];
        acc[2 * n] += re * kr - im * ki;
        acc[2 * n + 1] += re * ki + im * kr;
    }
}

int kernelChannel (const Kernel& k, int channel) noexcept
{
    return std::max (0, std::min (channel, std::min (k.numChannels, 2) - 1));
}

const float* partition (const Kernel& k, int stage, int channel, int index, int numBins) noexcept
{
    return k.spectra[(size_t) stage][(size_t) kernelChannel (k, channel)].data() + (size_t) index * (size_t) numBins * 2;
}

/** Partitions of a stage that both the kernel's spectra and the delay line hold. */
int usablePartitions (const Kernel* k, int stage, int slots, int numBins) noexcept
{
    if (k == nullptr)
        return 0;
    int parts = std::min (k->numPartitions[(size_t) stage], slots);
    for (int c = 0; c <= kernelChannel (*k, 1); ++c)
        parts = std::min (parts, (int) (k->spectra[(size_t) stage][(size_t) c].size() / ((size_t) numBins * 2)));
    return std::max (parts, 0);
}
} // namespace

//==============================================================================
class PartitionedConvolver::Impl : public juce::Thread
{
public:
    Impl() : juce::Thread ("VESK convolution")
    {
        for (int s = 0; s < numStages; ++s)
        {
            auto& st = stages[(size_t) s];
            st.blockSize = blockSizes[s];
            st.start = stageStarts[s];
            st.numBins = st.blockSize + 1;
        }
    }

    ~Impl() override
    {
        signalThreadShouldExit();
        workEvent.signal();
        stopThread (4000);
        // Kernels still held are released here, on the owner's thread.
    }

    //==========================================================================
    void prepare (double sampleRate, int newNumChannels, double maxSeconds)
    {
        signalThreadShouldExit();
        workEvent.signal();
        stopThread (4000);

        numChannels = juce::jlimit (1, 2, newNumChannels);
        const double wanted = sampleRate * maxSeconds;
        const auto maxLength = std::isfinite (wanted) ? (std::int64_t) juce::jlimit (0.0, (double) (1 << 26), wanted) : 0;
        const std::int64_t stageEnds[numStages] = { stageStarts[1], stageStarts[2], std::max<std::int64_t> (maxLength, 24576) };

        for (int s = 0; s < numStages; ++s)
        {
            auto& st = stages[(size_t) s];
            const auto span = stageEnds[s] - st.start;
            st.numSlots = (int) ((span + st.blockSize - 1) / st.blockSize) + 1;
            if (st.fft == nullptr)
                st.fft = createFft (fftOrders[s]);

            const auto work = (size_t) (4 * st.blockSize);
            st.work.assign (work, 0.0f);
            st.acc.assign (work, 0.0f);
            st.accOld.assign (work, 0.0f);

            const auto ringSize = s == 0 ? 0 : juce::nextPowerOfTwo (2 * st.start + 3 * st.blockSize);
            st.outputMask = ringSize - 1;
            for (int c = 0; c < 2; ++c)
            {
                const bool used = c < numChannels;
                st.delayLine[(size_t) c].assign (used ? (size_t) st.numSlots * (size_t) st.numBins * 2 : 0, 0.0f);
                st.inputRing[(size_t) c].assign (used && s > 0 ? work : 0, 0.0f);
                st.outputRing[(size_t) c].assign (used ? (size_t) ringSize : 0, 0.0f);
            }
        }

        for (auto& ch : stageZero)
        {
            ch.current.assign ((size_t) blockSizes[0], 0.0f);
            ch.previous.assign ((size_t) blockSizes[0], 0.0f);
            ch.tail.assign ((size_t) (4 * blockSizes[0]), 0.0f);
            ch.oldTail.assign ((size_t) (4 * blockSizes[0]), 0.0f);
        }

        prepared = true;
        reset();

        const juce::ScopedLock sl (lock);
        if (! isThreadRunning() && ! startRealtimeThread (juce::Thread::RealtimeOptions { realtimePriority, 0 }))
            startThread (juce::Thread::Priority::high);
    }

    void reset()
    {
        std::shared_ptr<const Kernel> retiredPrevious, retiredPending;
        {
            const juce::ScopedLock sl (lock);
            for (auto& st : stages)
            {
                for (int c = 0; c < 2; ++c)
                {
                    std::fill (st.delayLine[(size_t) c].begin(), st.delayLine[(size_t) c].end(), 0.0f);
                    std::fill (st.inputRing[(size_t) c].begin(), st.inputRing[(size_t) c].end(), 0.0f);
                    std::fill (st.outputRing[(size_t) c].begin(), st.outputRing[(size_t) c].end(), 0.0f);
                }
                st.readyBlock.store (-1);
                st.doneBlock.store (-1);
                st.view.write (current.get(), current.get(), noSwitch);
            }
            for (auto& ch : stageZero)
            {
                std::fill (ch.current.begin(), ch.current.end(), 0.0f);
                std::fill (ch.previous.begin(), ch.previous.end(), 0.0f);
                std::fill (ch.tail.begin(), ch.tail.end(), 0.0f);
                std::fill (ch.oldTail.begin(), ch.oldTail.end(), 0.0f);
            }
            position = 0;
            oldKernel0 = newKernel0 = current.get();
            switchBlock0 = noSwitch;
            crossfading = false;
            retiredPrevious = std::move (previous);
            // A waiting kernel would otherwise start after the next crossfade, possibly built
            // for a rate we no longer run at.
            retiredPending = std::move (pending);
            hasPending = false;
        }
        retire (std::move (retiredPrevious));
        retire (std::move (retiredPending));
    }

    //==========================================================================
    void setKernel (std::shared_ptr<const Kernel> kernel) noexcept
    {
        if (kernel == nullptr)
            return;

        if (crossfading)
        {
            // Only the newest kernel that arrives during a crossfade is ever heard.
            retire (std::move (pending));
            pending = std::move (kernel);
            hasPending = true;
        }
        else if (current != nullptr)
        {
            beginCrossfade (std::move (kernel));
        }
        else
        {
            current = std::move (kernel);
            oldKernel0 = newKernel0 = current.get();
            switchBlock0 = noSwitch;
            for (int s = 1; s < numStages; ++s)
                stages[(size_t) s].view.write (current.get(), current.get(), noSwitch);
            // Heard from the next sample: the running block's tail needs the new kernel too.
            if (prepared && position > 0)
                for (int c = 0; c < numChannels; ++c)
                    computeTail (stageZero[(size_t) c].tail.data(), current.get(), c, position / blockSizes[0]);
        }
    }

    //==========================================================================
    void process (float* const* channels, int numCallerChannels, int numSamples) noexcept
    {
        if (channels == nullptr || numSamples <= 0)
            return;

        moveHeldKernelsToSlots();

        if (! prepared)
        {
            for (int c = 0; c < numCallerChannels; ++c)
                juce::FloatVectorOperations::clear (channels[c], numSamples);
            return;
        }

        const int used = std::min (numChannels, numCallerChannels);
        constexpr int b0 = blockSizes[0];
        auto& st0 = stages[0];

        for (int done = 0; done < numSamples;)
        {
            const int offset = (int) (position % b0);
            const int n = std::min (b0 - offset, numSamples - done);
            const auto block = position / b0;
            const Kernel* kernel = block < switchBlock0 ? oldKernel0 : newKernel0;
            const bool fading = block == switchBlock0 && oldKernel0 != newKernel0;

            for (int c = 0; c < used; ++c)
            {
                float* io = channels[c] + done;
                auto& ch = stageZero[(size_t) c];

                std::copy (io, io + n, ch.current.data() + offset);
                for (int s = 1; s < numStages; ++s)
                {
                    auto& ring = stages[(size_t) s].inputRing[(size_t) c];
                    std::copy (io, io + n, ring.data() + (size_t) (position % (std::int64_t) ring.size()));
                }

                // The previous block and the current one as filled so far.
                float* work = st0.work.data();
                std::copy (ch.previous.begin(), ch.previous.end(), work);
                std::copy (ch.current.data(), ch.current.data() + offset + n, work + b0);
                std::fill (work + b0 + offset + n, work + 4 * b0, 0.0f);
                st0.fft->performRealOnlyForwardTransform (work, true);

                if (offset + n == b0)
                    std::copy (work, work + 2 * st0.numBins, slot (st0, c, block));

                const float* fresh = chunkOutput (st0.acc.data(), work, ch.tail.data(), kernel, c);
                if (fading)
                {
                    const float* faded = chunkOutput (st0.accOld.data(), work, ch.oldTail.data(), oldKernel0, c);
                    for (int i = 0; i < n; ++i)
                    {
                        const float w = (float) (offset + i + 1) / (float) b0;
                        io[i] = (1.0f - w) * faded[b0 + offset + i] + w * fresh[b0 + offset + i];
                    }
                }
                else
                {
                    std::copy (fresh + b0 + offset, fresh + b0 + offset + n, io);
                }
            }

            const auto end = position + n;
            bool wake = false;
            for (int s = 1; s < numStages; ++s)
            {
                auto& st = stages[(size_t) s];
                const auto complete = end / st.blockSize - 1;
                if (complete > st.readyBlock.load (std::memory_order_relaxed))
                {
                    st.readyBlock.store (complete, std::memory_order_release);
                    wake = true;
                }
            }
            if (wake)
                workEvent.signal();

            for (int s = 1; s < numStages; ++s)
            {
                auto& st = stages[(size_t) s];
                if (end - 1 < st.start)
                    continue;
                const auto needed = (end - 1 - st.start) / st.blockSize;
                while (st.doneBlock.load (std::memory_order_acquire) < needed && isThreadRunning())
                    doneEvent.wait (waitSliceMs);
                if (st.doneBlock.load (std::memory_order_acquire) < needed)
                    continue; // no background thread: nothing to add

                const int first = (int) std::max<std::int64_t> (0, st.start - position);
                for (int c = 0; c < used; ++c)
                {
                    float* io = channels[c] + done;
                    const float* ring = st.outputRing[(size_t) c].data();
                    for (int i = first; i < n; ++i)
                        io[i] += ring[(position + i) & st.outputMask];
                }
            }

            position = end;
            done += n;
            if (position % b0 == 0)
                beginBlock (used);
        }

        for (int c = used; c < numCallerChannels; ++c)
            juce::FloatVectorOperations::clear (channels[c], numSamples);
    }

    //==========================================================================
    void run() override
    {
        while (! threadShouldExit())
        {
            workEvent.wait (idleWaitMs);
            if (threadShouldExit())
                break;

            if (emptyReleaseSlots())
                doneEvent.signal(); // a retirement may be waiting for a free slot

            // One block per stage per pass, stage 1 first: its deadline is the shortest.
            for (bool worked = true; worked && ! threadShouldExit();)
            {
                worked = false;
                for (int s = 1; s < numStages; ++s)
                    worked = computeNextBlock (s) || worked;
            }
        }
    }

private:
    struct Stage
    {
        int blockSize = 0, start = 0, numBins = 0, numSlots = 0;
        FftPtr fft;
        std::array<std::vector<float>, 2> inputRing, delayLine, outputRing;
        std::int64_t outputMask = 0;
        std::vector<float> work, acc, accOld;
        KernelView view;
        std::atomic<std::int64_t> readyBlock { -1 }, doneBlock { -1 };
    };

    struct StageZeroChannel
    {
        std::vector<float> current, previous, tail, oldTail;
    };

    struct ReleaseSlot
    {
        std::shared_ptr<const Kernel> kernel;
        std::atomic<bool> busy { false };
    };

    static float* slot (Stage& st, int channel, std::int64_t block) noexcept
    {
        return st.delayLine[(size_t) channel].data() + (size_t) (block % st.numSlots) * (size_t) st.numBins * 2;
    }

    /** Partition 0 applied to the chunk's spectrum on top of the block's tail, back in time. */
    const float* chunkOutput (float* acc, const float* spectrum, const float* tail, const Kernel* kernel, int channel) noexcept
    {
        auto& st0 = stages[0];
        if (usablePartitions (kernel, 0, st0.numSlots, st0.numBins) == 0)
        {
            std::fill (acc, acc + 2 * st0.blockSize, 0.0f); // the tail is empty as well
            return acc;
        }
        std::copy (tail, tail + 2 * st0.numBins, acc);
        multiplyAccumulate (acc, spectrum, partition (*kernel, 0, channel, 0, st0.numBins), st0.numBins);
        st0.fft->performRealOnlyInverseTransform (acc);
        return acc;
    }

    /** The stage-0 products of partitions 1.. with the complete blocks before block l. */
    void computeTail (float* tail, const Kernel* kernel, int channel, std::int64_t l) noexcept
    {
        auto& st0 = stages[0];
        std::fill (tail, tail + 2 * st0.numBins, 0.0f);
        const int parts = usablePartitions (kernel, 0, st0.numSlots, st0.numBins);
        for (int k = 1; k < parts && l - k >= 0; ++k)
            multiplyAccumulate (tail, slot (st0, channel, l - k), partition (*kernel, 0, channel, k, st0.numBins), st0.numBins);
    }

    /** At each 128-sample boundary: shift the blocks, build the tails, finish a crossfade. */
    void beginBlock (int used) noexcept
    {
        const auto l = position / blockSizes[0];
        const Kernel* kernel = l < switchBlock0 ? oldKernel0 : newKernel0;
        const bool fading = l == switchBlock0 && oldKernel0 != newKernel0;

        for (int c = 0; c < used; ++c)
        {
            auto& ch = stageZero[(size_t) c];
            std::swap (ch.current, ch.previous);
            std::fill (ch.current.begin(), ch.current.end(), 0.0f);
            computeTail (ch.tail.data(), kernel, c, l);
            if (fading)
                computeTail (ch.oldTail.data(), oldKernel0, c, l);
        }

        if (! crossfading || l <= switchBlock0)
            return;
        for (int s = 1; s < numStages; ++s)
            if (stages[(size_t) s].doneBlock.load (std::memory_order_acquire) < switchBlocks[(size_t) s])
                return;

        for (int s = 1; s < numStages; ++s)
            stages[(size_t) s].view.write (current.get(), current.get(), noSwitch);
        oldKernel0 = newKernel0 = current.get();
        switchBlock0 = noSwitch;
        crossfading = false;
        retire (std::move (previous));

        if (hasPending)
        {
            hasPending = false;
            beginCrossfade (std::move (pending));
        }
    }

    void beginCrossfade (std::shared_ptr<const Kernel> kernel) noexcept
    {
        crossfading = true;
        previous = std::move (current);
        current = std::move (kernel);
        oldKernel0 = previous.get();
        newKernel0 = current.get();
        switchBlock0 = position / blockSizes[0] + 1;
        for (int s = 1; s < numStages; ++s)
        {
            auto& st = stages[(size_t) s];
            // The first block whose input is not complete yet.
            switchBlocks[(size_t) s] = st.readyBlock.load (std::memory_order_relaxed) + 1;
            st.view.write (previous.get(), current.get(), switchBlocks[(size_t) s]);
        }
    }

    //==========================================================================
    /** Hands a kernel reference to the background thread to be dropped there. */
    void retire (std::shared_ptr<const Kernel> kernel) noexcept
    {
        if (kernel == nullptr)
            return;

        moveHeldKernelsToSlots();
        if (! putInReleaseSlot (kernel))
        {
            if (numHeld < numHeldKernels)
            {
                held[(size_t) numHeld++] = std::move (kernel);
            }
            else
            {
                // Every slot and every held place is taken: the background thread has not run for
                // a while. Wait for it as for a late block; it empties the slots on every pass.
                while (isThreadRunning())
                {
                    workEvent.signal();
                    doneEvent.wait (waitSliceMs);
                    if (putInReleaseSlot (kernel))
                        break;
                }
                // Without a thread (not prepared) no audio runs and the reference may go here.
            }
        }
        workEvent.signal();
    }

    bool putInReleaseSlot (std::shared_ptr<const Kernel>& kernel) noexcept
    {
        for (auto& s : releaseSlots)
        {
            if (! s.busy.load (std::memory_order_acquire))
            {
                s.kernel = std::move (kernel);
                s.busy.store (true, std::memory_order_release);
                return true;
            }
        }
        return false;
    }

    void moveHeldKernelsToSlots() noexcept
    {
        if (numHeld == 0)
            return;
        while (numHeld > 0 && putInReleaseSlot (held[(size_t) numHeld - 1]))
            --numHeld;
        workEvent.signal();
    }

    bool emptyReleaseSlots() noexcept
    {
        bool any = false;
        for (auto& s : releaseSlots)
        {
            if (s.busy.load (std::memory_order_acquire))
            {
                s.kernel.reset();
                s.busy.store (false, std::memory_order_release);
                any = true;
            }
        }
        return any;
    }

    //==========================================================================
    /** Computes the next ready block of a background stage, if there is one. */
    bool computeNextBlock (int s) noexcept
    {
        const juce::ScopedLock sl (lock);
        auto& st = stages[(size_t) s];
        const auto i = st.doneBlock.load (std::memory_order_relaxed) + 1;
        if (st.readyBlock.load (std::memory_order_acquire) < i)
            return false;

        const Kernel* oldK = nullptr;
        const Kernel* newK = nullptr;
        std::int64_t switchBlock = noSwitch;
        st.view.read (oldK, newK, switchBlock);
        const Kernel* kernel = i < switchBlock ? oldK : newK;
        const bool fading = i == switchBlock && oldK != newK;

        const int b = st.blockSize;
        for (int c = 0; c < numChannels; ++c)
        {
            float* work = st.work.data();
            const float* ring = st.inputRing[(size_t) c].data();
            if (i == 0)
                std::fill (work, work + b, 0.0f);
            else
                std::copy (ring + ((i - 1) % 4) * b, ring + ((i - 1) % 4) * b + b, work);
            std::copy (ring + (i % 4) * b, ring + (i % 4) * b + b, work + b);
            std::fill (work + 2 * b, work + 4 * b, 0.0f);
            st.fft->performRealOnlyForwardTransform (work, true);
            std::copy (work, work + 2 * st.numBins, slot (st, c, i));

            const float* fresh = blockOutput (st, s, st.acc.data(), kernel, c, i);
            float* out = st.outputRing[(size_t) c].data() + ((i * b + st.start) & st.outputMask);
            if (fading)
            {
                const float* faded = blockOutput (st, s, st.accOld.data(), oldK, c, i);
                for (int j = 0; j < b; ++j)
                {
                    const float w = (float) (j + 1) / (float) b;
                    out[j] = (1.0f - w) * faded[b + j] + w * fresh[b + j];
                }
            }
            else
            {
                std::copy (fresh + b, fresh + 2 * b, out);
            }
        }

        st.doneBlock.store (i, std::memory_order_release);
        doneEvent.signal();
        return true;
    }

    /** All partitions of a background stage against the delay line, back in time. */
    const float* blockOutput (Stage& st, int s, float* acc, const Kernel* kernel, int channel, std::int64_t i) noexcept
    {
        const int parts = usablePartitions (kernel, s, st.numSlots, st.numBins);
        std::fill (acc, acc + 2 * st.numBins, 0.0f);
        if (parts == 0)
        {
            std::fill (acc, acc + 2 * st.blockSize, 0.0f);
            return acc;
        }
        for (int k = 0; k < parts && i - k >= 0; ++k)
            multiplyAccumulate (acc, slot (st, channel, i - k), partition (*kernel, s, channel, k, st.numBins), st.numBins);
        st.fft->performRealOnlyInverseTransform (acc);
        return acc;
    }

    //==========================================================================
    std::array<Stage, numStages> stages;
    std::array<StageZeroChannel, 2> stageZero;
    int numChannels = 1;
    bool prepared = false;
    std::int64_t position = 0;

    // Audio thread only.
    const Kernel* oldKernel0 = nullptr;
    const Kernel* newKernel0 = nullptr;
    std::int64_t switchBlock0 = noSwitch;
    std::array<std::int64_t, numStages> switchBlocks {};
    std::shared_ptr<const Kernel> current, previous, pending;
    bool hasPending = false, crossfading = false;
    std::array<std::shared_ptr<const Kernel>, numHeldKernels> held;
    int numHeld = 0;

    std::array<ReleaseSlot, numReleaseSlots> releaseSlots;
    Event workEvent, doneEvent;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Impl)
};

//==============================================================================
PartitionedConvolver::PartitionedConvolver() : impl (std::make_unique<Impl>()) {}
PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::prepare (double sampleRate, int numChannels, double maxSeconds)
{
    impl->prepare (sampleRate, numChannels, maxSeconds);
}

void PartitionedConvolver::reset() { impl->reset(); }

void PartitionedConvolver::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    impl->process (channels, numChannels, numSamples);
}

void PartitionedConvolver::setKernel (std::shared_ptr<const Kernel> kernel) noexcept
{
    impl->setKernel (std::move (kernel));
}

std::shared_ptr<const PartitionedConvolver::Kernel> PartitionedConvolver::makeKernel (const juce::AudioBuffer<float>& impulse,
                                                                                       int numChannels)
{
    auto kernel = std::make_shared<Kernel>();
    kernel->numChannels = juce::jlimit (1, 2, numChannels);

    const int length = impulse.getNumSamples();
    const int impulseChannels = impulse.getNumChannels();
    if (length <= 0 || impulseChannels <= 0)
        return kernel;

    for (int s = 0; s < numStages; ++s)
    {
        const int b = blockSizes[s];
        const int start = stageStarts[s];
        const int end = s + 1 < numStages ? std::min (stageStarts[s + 1], length) : length;
        if (end <= start)
            continue;

        const int parts = (end - start + b - 1) / b;
        const int numBins = b + 1;
        auto fft = createFft (fftOrders[s]);
        std::vector<float> work ((size_t) (4 * b), 0.0f);

        // The forward-inverse gain of this FFT, divided out once here.
        work[0] = 1.0f;
        fft->performRealOnlyForwardTransform (work.data(), true);
        fft->performRealOnlyInverseTransform (work.data());
        const float gain = std::abs (work[0]) <= 1.0e-9f ? 1.0f : work[0];

        kernel->numPartitions[(size_t) s] = parts;
        for (int c = 0; c < kernel->numChannels; ++c)
        {
            const float* source = impulse.getReadPointer (std::min (c, impulseChannels - 1));
            auto& spectra = kernel->spectra[(size_t) s][(size_t) c];
            spectra.assign ((size_t) parts * (size_t) numBins * 2, 0.0f);
            for (int k = 0; k < parts; ++k)
            {
                const int from = start + k * b;
                const int count = std::min (b, end - from);
                std::fill (work.begin(), work.end(), 0.0f);
                for (int i = 0; i < count; ++i)
                    work[(size_t) i] = source[from + i] / gain;
                fft->performRealOnlyForwardTransform (work.data(), true);
                std::copy (work.begin(), work.begin() + 2 * numBins, spectra.begin() + (std::ptrdiff_t) k * numBins * 2);
            }
        }
    }
    return kernel;
}
} // namespace vesk
