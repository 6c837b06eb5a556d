// The zero-latency convolver against JUCE's dsp::Convolution (non-uniform, with a head) and
// zita-convolver on the same 14 s stereo impulse response at 48 kHz, driven like a host: one call
// per block, paced at real time. Results are printed as ratios to the references so that they hold
// on a busy machine:
//   cpu        CPU seconds per second of audio, all threads of the process together;
//   worst, p999  the slowest and the 99.9th-percentile audio-thread call;
//   worst%     our slowest call as a share of the block period (target: under 10 % at 64 samples);
//   floor%     the same for a call that only copies the block: what the machine itself adds.
// Targets: cpu/zita <= 1; worst% < 10 at 64-sample blocks.
// VESK_BENCH_SECONDS sets the measured audio per run (default 10 s). The worst call of one run is
// at the mercy of the machine (a preempted virtual CPU shows up in every implementation alike):
// run with --benchmark_repetitions=5 and read the median rows.
#include "engine/PartitionedConvolver.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>
#include <zita-convolver.h>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int irLength = 14 * 48000;
constexpr int juceHeadSize = 4096;
constexpr int zitaMaxPartition = 8192;
// The host's audio thread runs above the convolution threads (ours maps to SCHED_RR 40).
constexpr int audioPriority = 70;
constexpr int backgroundPriority = 40;

const juce::AudioBuffer<float>& impulseResponse()
{
    static const auto ir = []
    {
        juce::AudioBuffer<float> b (2, irLength);
        juce::Random random (0x5645534B);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < irLength; ++i)
                b.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * (float) std::exp (-6.9 * i / irLength));
        return b;
    }();
    return ir;
}

const juce::AudioBuffer<float>& inputSignal()
{
    static const auto input = []
    {
        juce::AudioBuffer<float> b (2, 1 << 16);
        juce::Random random (1);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));
        return b;
    }();
    return input;
}

double measuredSeconds()
{
    if (const char* s = std::getenv ("VESK_BENCH_SECONDS"))
        return std::max (1.0, std::atof (s));
    return 10.0;
}

double processCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

/** Runs the calling thread at real-time priority while alive, when the system allows it. */
struct RealtimeScope
{
    RealtimeScope()
    {
        pthread_getschedparam (pthread_self(), &oldPolicy, &oldParam);
        sched_param p {};
        p.sched_priority = audioPriority;
        active = pthread_setschedparam (pthread_self(), SCHED_FIFO, &p) == 0;
    }
    ~RealtimeScope()
    {
        if (active)
            pthread_setschedparam (pthread_self(), oldPolicy, &oldParam);
    }
    int oldPolicy = SCHED_OTHER;
    sched_param oldParam {};
    bool active = false;
};

struct Measurement
{
    double cpu = 0.0, worstUs = 0.0, p999Us = 0.0;
};

/** One call per block at the pace of real time; the input is copied in before each call. */
Measurement runPaced (int block, juce::AudioBuffer<float>& buffer, const std::function<void()>& process)
{
    using Clock = std::chrono::steady_clock;
    const auto& input = inputSignal();
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (block / sampleRate));
    const int warmUp = (int) (0.5 * sampleRate / block);
    const int blocks = (int) (measuredSeconds() * sampleRate / block);

    std::vector<double> calls;
    calls.reserve ((size_t) blocks);
    int readPos = 0;
    double cpuStart = processCpuSeconds();
    auto next = Clock::now();
    for (int b = -warmUp; b < blocks; ++b)
    {
        if (b == 0)
            cpuStart = processCpuSeconds();
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, readPos, block);
        readPos = (readPos + block) % (input.getNumSamples() - block);

        next += period;
        std::this_thread::sleep_until (next);
        const auto t0 = Clock::now();
        process();
        const auto t1 = Clock::now();
        if (b >= 0)
            calls.push_back (std::chrono::duration<double, std::micro> (t1 - t0).count());
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const double cpu = (processCpuSeconds() - cpuStart) / (blocks * block / sampleRate);

    std::sort (calls.begin(), calls.end());
    const auto p999 = calls[(size_t) std::max (0.0, std::ceil (0.999 * (double) calls.size()) - 1.0)];
    return { cpu, calls.back(), p999 };
}

Measurement measureFloor (int block)
{
    juce::AudioBuffer<float> buffer (2, block), copy (2, block);
    RealtimeScope rt;
    return runPaced (block, buffer, [&] { copy.makeCopyOf (buffer, true); });
}

Measurement measureVesk (int block)
{
    vesk::PartitionedConvolver conv;
    conv.prepare (sampleRate, 2, 14.0);
    conv.setKernel (vesk::PartitionedConvolver::makeKernel (impulseResponse(), 2));
    juce::AudioBuffer<float> buffer (2, block);
    RealtimeScope rt;
    return runPaced (block, buffer, [&] { conv.process (buffer.getArrayOfWritePointers(), 2, block); });
}

Measurement measureZita (int block, int& lateCycles)
{
    Convproc zita;
    zita.set_options (0);
    if (zita.configure (2, 2, (uint32_t) irLength, (uint32_t) block, (uint32_t) std::max (block, 64), zitaMaxPartition, 0.0f) != 0)
        return {};
    const auto& ir = impulseResponse();
    for (int c = 0; c < 2; ++c)
        zita.impdata_create ((uint32_t) c, (uint32_t) c, 1, const_cast<float*> (ir.getReadPointer (c)), 0, irLength);
    if (zita.start_process (backgroundPriority, SCHED_FIFO) != 0 && zita.start_process (0, SCHED_OTHER) != 0)
        return {};

    juce::AudioBuffer<float> buffer (2, block);
    lateCycles = 0;
    Measurement m;
    {
        RealtimeScope rt;
        m = runPaced (block, buffer, [&]
        {
            for (int c = 0; c < 2; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + block, zita.inpdata ((uint32_t) c));
            if (zita.process (false) != 0)
                ++lateCycles;
            for (int c = 0; c < 2; ++c)
                std::copy (zita.outdata ((uint32_t) c), zita.outdata ((uint32_t) c) + block, buffer.getWritePointer (c));
        });
    }
    zita.stop_process();
    while (! zita.check_stop())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    zita.cleanup();
    return m;
}

Measurement measureJuce (int block)
{
    juce::dsp::Convolution conv { juce::dsp::Convolution::NonUniform { juceHeadSize } };
    conv.prepare ({ sampleRate, (juce::uint32) block, 2 });
    conv.loadImpulseResponse (juce::AudioBuffer<float> (impulseResponse()), sampleRate, juce::dsp::Convolution::Stereo::yes,
                              juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

    juce::AudioBuffer<float> buffer (2, block);
    auto processBlock = [&]
    {
        juce::dsp::AudioBlock<float> audio (buffer);
        conv.process (juce::dsp::ProcessContextReplacing<float> (audio));
    };
    // The response is built on JUCE's loader thread and picked up by process.
    for (int i = 0; i < 20000 && conv.getCurrentIRSize() != irLength; ++i)
    {
        buffer.clear();
        processBlock();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    RealtimeScope rt;
    return runPaced (block, buffer, processBlock);
}
} // namespace

static void convolverAgainstReferences (benchmark::State& state)
{
    const int block = (int) state.range (0);
    impulseResponse();
    inputSignal();
    mlockall (MCL_CURRENT | MCL_FUTURE); // as audio hosts do, where allowed: no page faults in the timings
    for (auto _ : state)
    {
        const auto vesk = measureVesk (block);
        int zitaLate = 0;
        const auto zita = measureZita (block, zitaLate);
        const auto juce = measureJuce (block);
        const auto floor = measureFloor (block);
        state.SetIterationTime (measuredSeconds());

        const double periodUs = 1.0e6 * block / sampleRate;
        state.counters["cpu"] = vesk.cpu;
        state.counters["cpu/zita"] = vesk.cpu / zita.cpu;
        state.counters["cpu/juce"] = vesk.cpu / juce.cpu;
        state.counters["worst%"] = 100.0 * vesk.worstUs / periodUs;
        state.counters["floor%"] = 100.0 * floor.worstUs / periodUs;
        state.counters["worst/zita"] = vesk.worstUs / zita.worstUs;
        state.counters["worst/juce"] = vesk.worstUs / juce.worstUs;
        state.counters["p999/zita"] = vesk.p999Us / zita.p999Us;
        state.counters["p999/juce"] = vesk.p999Us / juce.p999Us;
        state.counters["zita_cpu"] = zita.cpu;
        state.counters["juce_cpu"] = juce.cpu;
        state.counters["worst_us"] = vesk.worstUs;
        state.counters["p999_us"] = vesk.p999Us;
        state.counters["zita_late"] = zitaLate;
    }
    RealtimeScope probe;
    state.SetLabel (probe.active ? "real-time audio thread" : "normal-priority audio thread");
}
BENCHMARK (convolverAgainstReferences)->Arg (64)->Arg (128)->Arg (512)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

// Which FFT engine JUCE was built with, and what one real transform pair costs there.
static void fftRoundTrip (benchmark::State& state)
{
    const int order = (int) state.range (0);
    juce::dsp::FFT fft (order);
    std::vector<float> source ((size_t) (1 << order)), data ((size_t) (2 << order), 0.0f);
    juce::Random random (2);
    for (auto& x : source)
        x = random.nextFloat();
    for (auto _ : state)
    {
        std::copy (source.begin(), source.end(), data.begin());
        fft.performRealOnlyForwardTransform (data.data(), true);
        fft.performRealOnlyInverseTransform (data.data());
        benchmark::DoNotOptimize (data.data());
    }
#if JUCE_DSP_USE_STATIC_FFTW || JUCE_DSP_USE_SHARED_FFTW
    state.SetLabel ("FFTW");
#else
    state.SetLabel ("JUCE fallback");
#endif
}
BENCHMARK (fftRoundTrip)->Arg (8)->Arg (11)->Arg (14);
