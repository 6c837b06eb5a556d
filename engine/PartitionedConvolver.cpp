#include "engine/PartitionedConvolver.h"
#include "engine/RescueBudget.h"
#include "engine/WakeEvent.h"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>


#if JUCE_LINUX || JUCE_BSD
 #include <pthread.h>
 #include <sched.h>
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
constexpr int numHeldKernels = 64;
// Every new ready block and every retired kernel signals the background thread, so its wait
// needs no short time-out: an idle instance wakes once a second.
constexpr int idleWaitMs = 1000;
// Below the usual host audio threads (JUCE maps 0..10 onto SCHED_RR 1..99).
constexpr int realtimePriority = 4;
// Linux keeps 15 characters of a thread's name and refuses longer ones.
constexpr const char* convolutionThreadName = "VESK convolutio";
// Input rings hold this many samples per background stage (128 blocks of stage 1, 16 of stage 2).
// Input is never dropped: a block whose output would be heard too late is still transformed into
// the delay line (a fraction of its work). If the background thread does not run at all, the
// audio thread transforms blocks itself once they come within a quarter of the ring of being
// overwritten.
constexpr int inputRingSamples = 1 << 17;
constexpr int outputRingBlocks = 16;
// A stage-2 block serves stage 1 between slices of this many partitions, so a stage-1 block
// never waits behind a whole 8192-sample block.
constexpr int stageTwoSlice = 8;
// In real time a background stage whose next block is not ready fadeSamples + one stage-0 block
// before it is due fades out over fadeSamples (reaching silence where that block starts) and
// back in once its blocks are ready again: a late block is a short dip, never a step. The fade
// is a raised cosine, so even a low tail gets no kink at its ends.
constexpr int fadeSamples = 128;
// A late stage-1 block is computed on the audio thread only if, with the time already spent in
// the call, its measured cost fits in this share of the call's period, and the process-wide
// budget of all instances (RescueBudget) grants it.
constexpr double rescueBudget = 0.5;

std::int64_t nanoseconds (std::chrono::steady_clock::time_point t) noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (t.time_since_epoch()).count();
}
constexpr int fadeLookahead = fadeSamples + 128;

using SteadyClock = std::chrono::steady_clock;
using SteadyClockPoint = SteadyClock::time_point;

std::int64_t nanosecondsOf (double seconds) noexcept { return (std::int64_t) (seconds * 1.0e9); }

/** Raises a cost estimate at once and lowers it slowly. */
void noteCost (std::atomic<double>& cost, SteadyClock::time_point since) noexcept
{
    const double took = std::chrono::duration<double> (SteadyClock::now() - since).count();
    const double was = cost.load (std::memory_order_relaxed);
    cost.store (took > was ? took : was + 0.05 * (took - was), std::memory_order_relaxed);
}
//==============================================================================
// Transforms are planned and freed off the audio thread only (the planner itself is made safe
// for other threads, and other plug-ins, by RealFft). Each object is used by one thread at a time.
using FftPtr = std::unique_ptr<RealFft>;

FftPtr createFft (int order)
{
    return std::make_unique<RealFft> (order);
}

using Event = WakeEvent;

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
    Impl() : juce::Thread (convolutionThreadName)
    {
        makeFftPlanningThreadSafe();
        for (int s = 0; s < numStages; ++s)
        {
            auto& st = stages[(size_t) s];
            st.blockSize = blockSizes[s];
            st.start = stageStarts[s];
            st.numBins = st.blockSize + 1;
        }
        for (int i = 0; i <= fadeSamples; ++i)
            fadeCurve[(size_t) i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / fadeSamples));
        // A kernel switch fades over one block of each stage along a raised cosine: a straight
        // line would bend sharply at both ends, audible on smooth (dark) material.
        for (int s = 0; s < numStages; ++s)
        {
            auto& curve = stages[(size_t) s].switchCurve;
            curve.resize ((size_t) blockSizes[s]);
            for (int j = 0; j < blockSizes[s]; ++j)
                curve[(size_t) j] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (j + 1) / blockSizes[s]));
        }
    }

    ~Impl() override
    {
        stopBackground();
        // Kernels still held are released here, on the owner's thread.
    }

    //==========================================================================
    void prepare (double sampleRate, int newNumChannels, double maxSeconds, int maxBlockSize)
    {
        stopBackground();

        // A response made for another rate must not be heard at this one.
        if (sampleRate != preparedRate)
        {
            std::shared_ptr<const Kernel> dropped[] = { std::move (current), std::move (previous), std::move (pending) };
            hasPending = false;
            for (auto& k : held)
                k.reset();
            numHeld = 0;
            emptyReleaseSlots();
        }
        preparedRate = sampleRate;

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
            // A host block longer than a background block would make that block ready and due
            // within one call: such a stage is computed on the audio thread, when it is due.
            st.onAudioThread = s > 0 && maxBlockSize > st.blockSize;

            const auto work = (size_t) (4 * st.blockSize);
            st.work.assign (work, 0.0f);
            st.acc.assign (work, 0.0f);
            st.accOld.assign (work, 0.0f);

            const auto ringSize = s == 0 ? 0 : juce::nextPowerOfTwo (std::max (2 * st.start + 3 * st.blockSize, outputRingBlocks * st.blockSize));
            st.outputMask = ringSize - 1;
            st.ringBlocks = s == 0 ? 0 : inputRingSamples / st.blockSize;
            st.numOutputBlocks = std::max (1, ringSize / st.blockSize);
            st.outputOf.reset (new std::atomic<std::int64_t>[(size_t) st.numOutputBlocks]);
            for (int c = 0; c < 2; ++c)
            {
                const bool used = c < numChannels;
                st.delayLine[(size_t) c].assign (used ? (size_t) st.numSlots * (size_t) st.numBins * 2 : 0, 0.0f);
                st.inputRing[(size_t) c].assign (used && s > 0 ? (size_t) inputRingSamples : 0, 0.0f);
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
        callerSchedulingSeen = false;
        reset();
        lateBlocks.store (0);
        rescuedBlocks.store (0);
        droppedBlocks.store (0);

        if (! startRealtimeThread (juce::Thread::RealtimeOptions { realtimePriority, 0 }))
            startThread (juce::Thread::Priority::high);
    }

    void release()
    {
        stopBackground();
        prepared = false;
        preparedRate = 0.0;
        for (auto& st : stages)
        {
            for (auto* v : { &st.work, &st.acc, &st.accOld })
                std::vector<float>().swap (*v);
            for (int c = 0; c < 2; ++c)
                for (auto* v : { &st.delayLine[(size_t) c], &st.inputRing[(size_t) c], &st.outputRing[(size_t) c] })
                    std::vector<float>().swap (*v);
            st.fft.reset();
        }
        for (auto& ch : stageZero)
            for (auto* v : { &ch.current, &ch.previous, &ch.tail, &ch.oldTail })
                std::vector<float>().swap (*v);
        std::shared_ptr<const Kernel> dropped[] = { std::move (current), std::move (previous), std::move (pending) };
        hasPending = crossfading = false;
        for (auto& k : held)
            k.reset();
        numHeld = 0;
        emptyReleaseSlots();
        oldKernel0 = newKernel0 = nullptr;
        for (auto& st : stages)
            st.view.write (nullptr, nullptr, noSwitch);
    }

    void reset()
    {
        std::shared_ptr<const Kernel> retiredPrevious, retiredPending;
        {
            // In the background thread's order: stage 2 (which serves stage 1 inside it) first.
            const juce::ScopedLock sl2 (stages[2].lock);
            const juce::ScopedLock sl1 (stages[1].lock);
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
                st.lastLate = -1;
                st.fade = fadeSamples;
                if (st.outputOf != nullptr)
                    for (int k = 0; k < st.numOutputBlocks; ++k)
                        st.outputOf[(size_t) k].store (-1);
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
            heardPosition.store (0);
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

    void forgetKernel()
    {
        reset();
        std::shared_ptr<const Kernel> retired;
        {
            const juce::ScopedLock sl2 (stages[2].lock);
            const juce::ScopedLock sl1 (stages[1].lock);
            retired = std::move (current);
            for (int s = 1; s < numStages; ++s)
                stages[(size_t) s].view.write (nullptr, nullptr, noSwitch);
            oldKernel0 = newKernel0 = nullptr;
        }
        retire (std::move (retired));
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

    bool hasKernel() const noexcept { return current != nullptr; }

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

        if (! nonRealtime)
        {
            callStart = SteadyClock::now();
            callPeriod = (double) numSamples / preparedRate;
            if (! callerSchedulingSeen)
                observeCallerScheduling();
        }

        for (int done = 0; done < numSamples;)
        {
            if (! nonRealtime)
                for (int s = 1; s < numStages; ++s)
                    keepInput (s);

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
                st0.fft->forward (work);

                if (offset + n == b0)
                    std::copy (work, work + 2 * st0.numBins, slot (st0, c, block));

                const float* fresh = chunkOutput (st0.acc.data(), work, ch.tail.data(), kernel, c);
                if (fading)
                {
                    const float* faded = chunkOutput (st0.accOld.data(), work, ch.oldTail.data(), oldKernel0, c);
                    for (int i = 0; i < n; ++i)
                    {
                        const float w = st0.switchCurve[(size_t) (offset + i)];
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
                    wake = wake || ! st.onAudioThread;
                }
            }
            if (wake)
                workEvent.signal();

            for (int s = 1; s < numStages; ++s)
                addStageOutput (s, channels, used, done, n);

            heardPosition.store (end, std::memory_order_relaxed);
            position = end;
            done += n;
            if (position % b0 == 0)
                beginBlock (used);
        }

        for (int c = used; c < numCallerChannels; ++c)
            juce::FloatVectorOperations::clear (channels[c], numSamples);
    }

    void warmUp (int step) noexcept
    {
        // The scratch buffers are written in full before every use in process.
        auto& st0 = stages[0];
        if (! prepared || st0.fft == nullptr)
            return;
        float* scratch = st0.accOld.data();
        std::fill (scratch, scratch + 2 * st0.numBins, 0.0f);
        if (step == 0)
            st0.fft->forward (scratch);
        else
            st0.fft->inverse (scratch);
    }

    void setNonRealtime (bool shouldBeExact) noexcept
    {
        nonRealtime = shouldBeExact;
        exact.store (shouldBeExact, std::memory_order_relaxed);
    }
    bool isNonRealtime() const noexcept { return nonRealtime; }
    std::int64_t getLateBlockCount() const noexcept { return lateBlocks.load (std::memory_order_relaxed); }
    std::int64_t getRescuedBlockCount() const noexcept { return rescuedBlocks.load (std::memory_order_relaxed); }
    std::int64_t getDroppedBlockCount() const noexcept { return droppedBlocks.load (std::memory_order_relaxed); }

    void holdBackground (bool shouldHold) noexcept
    {
        backgroundHeld.store (shouldHold, std::memory_order_release);
        if (! shouldHold)
            workEvent.signal();
    }

    bool isStageOnAudioThread (int s) const noexcept { return stages[(size_t) s].onAudioThread; }

    bool isBackgroundIdle() const noexcept
    {
        for (int s = 1; s < numStages; ++s)
        {
            const auto& st = stages[(size_t) s];
            if (! st.onAudioThread && st.doneBlock.load (std::memory_order_acquire) < st.readyBlock.load (std::memory_order_acquire))
                return false;
        }
        return true;
    }

    /** [audio thread, once per prepare] Notes the calling thread's scheduling. */
    void observeCallerScheduling() noexcept
    {
        callerSchedulingSeen = true;
       #if JUCE_LINUX || JUCE_BSD
        // Plain system calls on the calling thread (pthread_getschedparam takes a lock).
        sched_param param {};
        const int policy = sched_getscheduler (0) & ~SCHED_RESET_ON_FORK;
        if (policy < 0 || sched_getparam (0, &param) != 0)
            return;
        callerPriority.store (param.sched_priority, std::memory_order_relaxed);
        callerPolicy.store (policy, std::memory_order_release);
        workEvent.signal();
       #endif
    }

    /** [background thread] Runs just below the host's audio thread: one real-time step lower,
        or as an ordinary thread when the host's is one (or at the lowest real-time step). */
    void followCallerScheduling() noexcept
    {
       #if JUCE_LINUX || JUCE_BSD
        const int policy = callerPolicy.load (std::memory_order_acquire);
        const int priority = callerPriority.load (std::memory_order_relaxed);
        if (policy < 0 || (policy == appliedPolicy && priority == appliedPriority))
            return;
        appliedPolicy = policy;
        appliedPriority = priority;
        sched_param param {};
        if ((policy == SCHED_FIFO || policy == SCHED_RR) && priority - 1 >= sched_get_priority_min (policy))
        {
            param.sched_priority = priority - 1;
            if (pthread_setschedparam (pthread_self(), policy, &param) == 0)
                return;
        }
        param.sched_priority = 0;
        pthread_setschedparam (pthread_self(), SCHED_OTHER, &param);
       #endif
    }

    //==========================================================================
    void run() override
    {
        const juce::ScopedNoDenormals noDenormals;
        appliedPolicy = -1;
        while (! threadShouldExit())
        {
            workEvent.wait (idleWaitMs);
            if (threadShouldExit())
                break;
            followCallerScheduling();

            // One block per stage per pass, stage 1 first: its deadline is the shortest. Retired
            // kernels are freed on every pass: a fast offline caller may keep this busy for long.
            for (bool worked = true; worked && ! threadShouldExit();)
            {
                worked = false;
                emptyReleaseSlots();
                for (int s = 1; s < numStages; ++s)
                    worked = backgroundStep (s) || worked;
            }
        }
    }

private:
    struct Stage
    {
        int blockSize = 0, start = 0, numBins = 0, numSlots = 0, ringBlocks = 0, numOutputBlocks = 1;
        bool onAudioThread = false;
        FftPtr fft;
        std::array<std::vector<float>, 2> inputRing, delayLine, outputRing;
        std::int64_t outputMask = 0;
        std::vector<float> work, acc, accOld;
        std::vector<float> switchCurve; // kernel crossfade weights over one block, ending at 1
        KernelView view;
        std::atomic<std::int64_t> readyBlock { -1 }, doneBlock { -1 };
        // Per block of the output ring, the block whose output it holds (-1: none).
        std::unique_ptr<std::atomic<std::int64_t>[]> outputOf;
        // Seconds that a whole block and a transform alone took lately.
        std::atomic<double> blockCost { 0.0 }, transformCost { 0.0 };
        std::int64_t lastLate = -1; // audio thread
        int fade = fadeSamples;     // audio thread: where in the fade around late blocks it is
        // Held by whoever computes one of this stage's blocks.
        juce::CriticalSection lock;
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

    void stopBackground()
    {
        signalThreadShouldExit();
        workEvent.signal();
        stopThread (4000);
    }

    static float* slot (Stage& st, int channel, std::int64_t block) noexcept
    {
        return st.delayLine[(size_t) channel].data() + (size_t) (block % st.numSlots) * (size_t) st.numBins * 2;
    }

    /** [audio thread] Adds a background stage's output for the chunk [position, position + n).
        Offline, and for a stage on the audio thread, the block is computed here if it is not
        done yet. In real time nothing waits: a stage whose next block will not be ready in
        time fades out before it is due, and back in once its blocks are there. */
    void addStageOutput (int s, float* const* channels, int used, int done, int n) noexcept
    {
        auto& st = stages[(size_t) s];
        const auto end = position + n;
        if (position + fadeLookahead < st.start)
            return;
        // Chunks never straddle a background block: they end on stage-0 block boundaries.
        const auto needed = end - 1 < st.start ? std::int64_t (-1) : (end - 1 - st.start) / st.blockSize;
        const int first = (int) std::max<std::int64_t> (0, st.start - position);

        int target = fadeSamples;
        if (nonRealtime || st.onAudioThread)
        {
            if (needed >= 0)
                blockIsDone (s, needed);
            st.fade = fadeSamples;
        }
        else
        {
            const auto ahead = (position + fadeLookahead - st.start) / st.blockSize;
            if (! hasOutput (st, ahead))
                rescue (s, ahead);
            const bool current = hasOutput (st, needed);
            if (! current && needed > st.lastLate)
            {
                st.lastLate = needed;
                lateBlocks.fetch_add (1, std::memory_order_relaxed);
            }
            if (! current)
                st.fade = 0; // only where no fade could see it coming (just after a reset)
            target = current && hasOutput (st, ahead) ? fadeSamples : 0;
        }

        if (st.fade == 0 && target == 0)
            return;
        const int step = target > st.fade ? 1 : -1;
        int f = st.fade;
        for (int c = 0; c < used; ++c)
        {
            float* io = channels[c] + done;
            const float* ring = st.outputRing[(size_t) c].data();
            f = st.fade;
            if (f == target)
            {
                for (int i = first; i < n; ++i)
                    io[i] += ring[(position + i) & st.outputMask];
                continue;
            }
            for (int i = 0; i < n; ++i)
            {
                if (f != target)
                    f += step;
                if (i >= first)
                    io[i] += fadeCurve[(size_t) f] * ring[(position + i) & st.outputMask];
            }
        }
        st.fade = f;
    }

    /** [audio thread] Offline or for a stage on the audio thread: computes block `needed` and
        any before it that are not done (offline the background thread may be waited for). */
    void blockIsDone (int s, std::int64_t needed) noexcept
    {
        auto& st = stages[(size_t) s];
        if (st.doneBlock.load (std::memory_order_acquire) >= needed)
            return;
        const juce::ScopedLock sl (st.lock);
        for (auto i = st.doneBlock.load (std::memory_order_relaxed) + 1; i <= needed; ++i)
            computeBlock (s, i, false);
    }

    /** Whether block i's output is in the output ring (blocks before the first count as silence). */
    static bool hasOutput (const Stage& st, std::int64_t i) noexcept
    {
        return i < 0 || st.outputOf[(size_t) (i % st.numOutputBlocks)].load (std::memory_order_acquire) == i;
    }

    /** [audio thread, real time] A stage-1 block that the background thread has not computed
        shortly before it is due is computed here, if its lock is free, its measured cost fits
        in what is left of the call's budget and the process-wide budget grants it. Blocks
        before it are only transformed. */
    void rescue (int s, std::int64_t ahead) noexcept
    {
        auto& st = stages[(size_t) s];
        const auto doneNow = st.doneBlock.load (std::memory_order_acquire);
        if (s != 1 || doneNow >= ahead || st.readyBlock.load (std::memory_order_relaxed) < ahead)
            return;
        const double cost = st.blockCost.load (std::memory_order_relaxed)
                          + (double) (ahead - doneNow - 1) * st.transformCost.load (std::memory_order_relaxed);
        const auto now = SteadyClock::now();
        const double spent = std::chrono::duration<double> (now - callStart).count();
        if (spent + cost > rescueBudget * callPeriod)
            return;
        auto& budget = RescueBudget::shared();
        const auto estimate = nanosecondsOf (cost);
        if (! budget.trySpend (nanoseconds (now), estimate, nanosecondsOf (callPeriod)))
            return;
        if (! st.lock.tryEnter())
        {
            budget.settle (estimate, 0);
            return;
        }
        rescuedBlocks.fetch_add (1, std::memory_order_relaxed);
        for (auto i = st.doneBlock.load (std::memory_order_relaxed) + 1; i <= ahead; ++i)
        {
            if (i < ahead)
                transformBlock (s, i);
            else
                computeBlock (s, i, false);
        }
        st.lock.exit();
        budget.settle (estimate, nanoseconds (SteadyClock::now()) - nanoseconds (now));
    }

    /** [audio thread, real time] If the background thread has fallen so far behind that the
        input ring is about to overwrite input it has not transformed yet, transforms it here
        when the process-wide budget grants it; otherwise that block's input is dropped from
        the tail (its delay-line slots emptied), so the audio thread never does unbudgeted
        work for a starved background thread. */
    void keepInput (int s) noexcept
    {
        auto& st = stages[(size_t) s];
        if (st.onAudioThread)
            return;
        const auto writing = position / st.blockSize;
        const auto mustBeDone = writing - st.ringBlocks + 1 + st.ringBlocks / 4;
        if (st.doneBlock.load (std::memory_order_acquire) >= mustBeDone || ! st.lock.tryEnter())
            return;
        const auto ready = st.readyBlock.load (std::memory_order_relaxed);
        auto& budget = RescueBudget::shared();
        for (auto i = st.doneBlock.load (std::memory_order_relaxed) + 1; i <= mustBeDone && i <= ready; ++i)
        {
            const auto now = SteadyClock::now();
            const auto estimate = nanosecondsOf (st.transformCost.load (std::memory_order_relaxed));
            if (budget.trySpend (nanoseconds (now), estimate, nanosecondsOf (callPeriod)))
            {
                transformBlock (s, i);
                budget.settle (estimate, nanoseconds (SteadyClock::now()) - nanoseconds (now));
            }
            else
            {
                dropBlock (s, i);
            }
        }
        st.lock.exit();
    }

    /** Block i's input is left out of the tail: its delay-line slots hold silence. The caller
        holds the stage's lock. */
    void dropBlock (int s, std::int64_t i) noexcept
    {
        auto& st = stages[(size_t) s];
        st.outputOf[(size_t) (i % st.numOutputBlocks)].store (-1, std::memory_order_release);
        for (int c = 0; c < numChannels; ++c)
            std::fill_n (slot (st, c, i), 2 * st.numBins, 0.0f);
        droppedBlocks.fetch_add (1, std::memory_order_relaxed);
        st.doneBlock.store (i, std::memory_order_release);
    }

    /** [background thread] Computes the next ready block of a stage, if there is one. A block
        that would be heard for less than a fade is only transformed. */
    bool backgroundStep (int s) noexcept
    {
        auto& st = stages[(size_t) s];
        if (st.onAudioThread || backgroundHeld.load (std::memory_order_acquire))
            return false;

        const juce::ScopedLock sl (st.lock);
        const auto i = st.doneBlock.load (std::memory_order_relaxed) + 1;
        const auto ready = st.readyBlock.load (std::memory_order_acquire);
        if (ready < i)
            return false;
        const bool pastDue = ! exact.load (std::memory_order_relaxed)
                          && heardPosition.load (std::memory_order_relaxed) + fadeLookahead >= st.start + (i + 1) * st.blockSize;
        if (pastDue)
            transformBlock (s, i);
        else
            computeBlock (s, i, s == 2);
        return true;
    }

    /** The forward transform of block i's input into the delay line, for later blocks; its own
        output is not computed. The caller holds the stage's lock. */
    void transformBlock (int s, std::int64_t i) noexcept
    {
        auto& st = stages[(size_t) s];
        const auto t0 = SteadyClock::now();
        st.outputOf[(size_t) (i % st.numOutputBlocks)].store (-1, std::memory_order_release);
        for (int c = 0; c < numChannels; ++c)
            transformInput (st, c, i);
        st.doneBlock.store (i, std::memory_order_release);
        noteCost (st.transformCost, t0);
    }

    void transformInput (Stage& st, int c, std::int64_t i) noexcept
    {
        const int b = st.blockSize;
        float* work = st.work.data();
        const float* ring = st.inputRing[(size_t) c].data();
        if (i == 0)
            std::fill (work, work + b, 0.0f);
        else
            std::copy (ring + ((i - 1) % st.ringBlocks) * b, ring + ((i - 1) % st.ringBlocks) * b + b, work);
        std::copy (ring + (i % st.ringBlocks) * b, ring + (i % st.ringBlocks) * b + b, work + b);
        std::fill (work + 2 * b, work + 4 * b, 0.0f);
        st.fft->forward (work);
        std::copy (work, work + 2 * st.numBins, slot (st, c, i));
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
        st0.fft->inverse (acc);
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
        // The crossfade ends once every stage has computed its switch block. Offline that moment
        // must not depend on how far the background thread has got (a waiting kernel starts
        // then): it ends as soon as the switch blocks' input is complete, computing or waiting
        // for them here.
        for (int s = 1; s < numStages; ++s)
        {
            auto& st = stages[(size_t) s];
            const auto needed = switchBlocks[(size_t) s];
            if (nonRealtime)
            {
                if (st.readyBlock.load (std::memory_order_relaxed) < needed)
                    return;
                blockIsDone (s, needed);
            }
            else if (st.doneBlock.load (std::memory_order_acquire) < needed)
            {
                return;
            }
        }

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
        if (! putInReleaseSlot (kernel) && numHeld < numHeldKernels)
            held[(size_t) numHeld++] = std::move (kernel);
        // Every slot and every held place taken means 80 retirements while the background thread
        // did not run; only then is the reference dropped here (possibly freeing on this thread)
        // rather than waiting for it.
        kernel.reset();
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
    /** Computes block i of a background stage; the caller holds the stage's lock. On the
        background thread a stage-2 block serves stage 1 between slices. */
    void computeBlock (int s, std::int64_t i, bool serveStageOne) noexcept
    {
        auto& st = stages[(size_t) s];
        const Kernel* oldK = nullptr;
        const Kernel* newK = nullptr;
        std::int64_t switchBlock = noSwitch;
        st.view.read (oldK, newK, switchBlock);
        const Kernel* kernel = i < switchBlock ? oldK : newK;
        const bool fading = i == switchBlock && oldK != newK;

        const auto t0 = SteadyClock::now();
        auto& written = st.outputOf[(size_t) (i % st.numOutputBlocks)];
        written.store (-1, std::memory_order_release);
        const int b = st.blockSize;
        for (int c = 0; c < numChannels; ++c)
        {
            transformInput (st, c, i);

            const float* fresh = blockOutput (st, s, st.acc.data(), kernel, c, i, serveStageOne);
            float* out = st.outputRing[(size_t) c].data() + ((i * b + st.start) & st.outputMask);
            if (fading)
            {
                const float* faded = blockOutput (st, s, st.accOld.data(), oldK, c, i, serveStageOne);
                for (int j = 0; j < b; ++j)
                {
                    const float w = st.switchCurve[(size_t) j];
                    out[j] = (1.0f - w) * faded[b + j] + w * fresh[b + j];
                }
            }
            else
            {
                std::copy (fresh + b, fresh + 2 * b, out);
            }
        }

        written.store (i, std::memory_order_release);
        st.doneBlock.store (i, std::memory_order_release);
        if (! serveStageOne) // a stage-2 block's time includes the stage-1 blocks it served
            noteCost (st.blockCost, t0);
    }

    /** All partitions of a background stage against the delay line, back in time. */
    const float* blockOutput (Stage& st, int s, float* acc, const Kernel* kernel, int channel, std::int64_t i,
                              bool serveStageOne) noexcept
    {
        const int parts = usablePartitions (kernel, s, st.numSlots, st.numBins);
        std::fill (acc, acc + 2 * st.numBins, 0.0f);
        if (parts == 0)
        {
            std::fill (acc, acc + 2 * st.blockSize, 0.0f);
            return acc;
        }
        for (int k = 0; k < parts && i - k >= 0; ++k)
        {
            if (serveStageOne && k % stageTwoSlice == stageTwoSlice - 1)
                while (backgroundStep (1)) {}
            multiplyAccumulate (acc, slot (st, channel, i - k), partition (*kernel, s, channel, k, st.numBins), st.numBins);
        }
        st.fft->inverse (acc);
        return acc;
    }

    //==========================================================================
    std::array<Stage, numStages> stages;
    std::array<StageZeroChannel, 2> stageZero;
    int numChannels = 1;
    bool prepared = false;
    double preparedRate = 0.0;
    std::int64_t position = 0;

    // Audio thread only.
    bool nonRealtime = true;
    const Kernel* oldKernel0 = nullptr;
    const Kernel* newKernel0 = nullptr;
    std::int64_t switchBlock0 = noSwitch;
    std::array<std::int64_t, numStages> switchBlocks {};
    std::shared_ptr<const Kernel> current, previous, pending;
    bool hasPending = false, crossfading = false;
    std::array<std::shared_ptr<const Kernel>, numHeldKernels> held;
    int numHeld = 0;

    std::atomic<std::int64_t> lateBlocks { 0 }, rescuedBlocks { 0 }, droppedBlocks { 0 };
    std::atomic<bool> backgroundHeld { false };
    // The audio thread's position (for the background thread to skip what is past due) and mode.
    std::atomic<std::int64_t> heardPosition { 0 };
    std::array<float, fadeSamples + 1> fadeCurve {};
    std::atomic<bool> exact { true };
    SteadyClock::time_point callStart {};
    double callPeriod = 0.0;
    // The host audio thread's scheduling, seen once per prepare; the background thread follows it.
    bool callerSchedulingSeen = false;
    std::atomic<int> callerPolicy { -1 }, callerPriority { 0 };
    int appliedPolicy = -1, appliedPriority = 0; // background thread
    std::array<ReleaseSlot, numReleaseSlots> releaseSlots;
    Event workEvent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Impl)

};

//==============================================================================
PartitionedConvolver::PartitionedConvolver() : impl (std::make_unique<Impl>()) {}
PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::prepare (double sampleRate, int numChannels, double maxSeconds, int maxBlockSize)
{
    impl->prepare (sampleRate, numChannels, maxSeconds, maxBlockSize);
}

void PartitionedConvolver::release() { impl->release(); }
void PartitionedConvolver::reset() { impl->reset(); }
void PartitionedConvolver::forgetKernel() { impl->forgetKernel(); }
void PartitionedConvolver::setNonRealtime (bool shouldBeExact) noexcept { impl->setNonRealtime (shouldBeExact); }
void PartitionedConvolver::warmUp (int step) noexcept { impl->warmUp (step); }
bool PartitionedConvolver::isNonRealtime() const noexcept { return impl->isNonRealtime(); }
std::int64_t PartitionedConvolver::getLateBlockCount() const noexcept { return impl->getLateBlockCount(); }
std::int64_t PartitionedConvolver::getRescuedBlockCount() const noexcept { return impl->getRescuedBlockCount(); }
std::int64_t PartitionedConvolver::getDroppedBlockCount() const noexcept { return impl->getDroppedBlockCount(); }
bool PartitionedConvolver::hasKernel() const noexcept { return impl->hasKernel(); }
void PartitionedConvolver::holdBackground (bool shouldHold) noexcept { impl->holdBackground (shouldHold); }
bool PartitionedConvolver::isBackgroundIdle() const noexcept { return impl->isBackgroundIdle(); }
bool PartitionedConvolver::isStageOnAudioThread (int stage) const noexcept
{
    return stage > 0 && stage < numStages && impl->isStageOnAudioThread (stage);
}
const char* PartitionedConvolver::getThreadName() noexcept { return convolutionThreadName; }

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
    kernel->length = length;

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
        fft->forward (work.data());
        fft->inverse (work.data());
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
                fft->forward (work.data());
                std::copy (work.begin(), work.begin() + 2 * numBins, spectra.begin() + (std::ptrdiff_t) k * numBins * 2);
            }
        }
    }
    return kernel;
}
} // namespace vesk
