// The zero-latency convolver against JUCE's dsp::Convolution (non-uniform, with a head) and
// zita-convolver on the same 14 s stereo impulse response at 48 kHz, driven like a host: one call
// per block, paced at real time. Results are printed as ratios to the references so that they hold
// on a busy machine:
//   cpu        CPU seconds per second of audio, all threads of the process together;
//   worst, p999  the slowest and the 99.9th-percentile audio-thread call;
//   worst%     our slowest call as a share of the block period (target: under 10 % at 64 samples);
//   floor%     the same for a call that only copies the block: what the machine itself adds.
// Targets: cpu/zita <= 1; worst% < 10 at 64-sample blocks.
// zita-convolver runs with its continue-when-late option (left to itself it stops after a few
// late periods and from then on costs nothing): zita_late counts its late cycles, zita_stopped is
// 1 where it stopped all the same, and such rows say so in their label: their zita ratios are
// not comparisons.
// VESK_BENCH_SECONDS sets the measured audio per run (default 10 s). The worst call of one run is
// at the mercy of the machine (a preempted virtual CPU shows up in every implementation alike):
// run with --benchmark_repetitions=5 and read the median rows.
#include "engine/PartitionedConvolver.h"
#include "engine/SpaceEngine.h"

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
#include <map>
#include <memory>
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

/** How a zita-convolver run went. It is set up to continue when late (without that option it
    stops itself after a few late periods and then costs nothing, which would flatter it);
    stoppedAt is the first measured call after which one of its instances had stopped anyway. */
struct ZitaRun
{
    int lateCycles = 0;
    int stoppedAt = -1;
    bool stopped() const noexcept { return stoppedAt >= 0; }
};

constexpr int zitaOptions = Convproc::OPT_LATE_CONTIN;

/** One zita call on a block, counting late cycles and noting when it has stopped processing. */
void zitaProcess (Convproc& zita, juce::AudioBuffer<float>& buffer, int block, ZitaRun& run, int call)
{
    for (int c = 0; c < 2; ++c)
        std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + block, zita.inpdata ((uint32_t) c));
    if (zita.process (false) != 0)
        ++run.lateCycles;
    if (zita.state() != Convproc::ST_PROC && ! run.stopped())
        run.stoppedAt = call;
    for (int c = 0; c < 2; ++c)
        std::copy (zita.outdata ((uint32_t) c), zita.outdata ((uint32_t) c) + block, buffer.getWritePointer (c));
}

/** Ratios against a zita run that stopped are not comparisons: such rows say so. */
void reportZita (benchmark::State& state, const ZitaRun& run, const juce::String& label)
{
    state.counters["zita_late"] = run.lateCycles;
    state.counters["zita_stopped"] = run.stopped() ? 1.0 : 0.0;
    state.SetLabel ((label + (run.stopped() ? "; ZITA STOPPED at call " + juce::String (run.stoppedAt) + ": zita ratios invalid"
                                            : juce::String())).toStdString());
}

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
    conv.prepare (sampleRate, 2, 14.0, block);
    conv.setNonRealtime (false); // as in a host's real-time callback
    conv.setKernel (vesk::PartitionedConvolver::makeKernel (impulseResponse(), 2));
    juce::AudioBuffer<float> buffer (2, block);
    RealtimeScope rt;
    return runPaced (block, buffer, [&] { conv.process (buffer.getArrayOfWritePointers(), 2, block); });
}

Measurement measureZita (int block, ZitaRun& run)
{
    Convproc zita;
    zita.set_options (zitaOptions);
    if (zita.configure (2, 2, (uint32_t) irLength, (uint32_t) block, (uint32_t) std::max (block, 64), zitaMaxPartition, 0.0f) != 0)
        return {};
    const auto& ir = impulseResponse();
    for (int c = 0; c < 2; ++c)
        zita.impdata_create ((uint32_t) c, (uint32_t) c, 1, const_cast<float*> (ir.getReadPointer (c)), 0, irLength);
    if (zita.start_process (backgroundPriority, SCHED_FIFO) != 0 && zita.start_process (0, SCHED_OTHER) != 0)
        return {};

    juce::AudioBuffer<float> buffer (2, block);
    run = {};
    int call = 0;
    Measurement m;
    {
        RealtimeScope rt;
        m = runPaced (block, buffer, [&] { zitaProcess (zita, buffer, block, run, call++); });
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
        ZitaRun zitaRun;
        const auto zita = measureZita (block, zitaRun);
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
        RealtimeScope probe;
        reportZita (state, zitaRun, probe.active ? "real-time audio thread" : "normal-priority audio thread");
    }
}
BENCHMARK (convolverAgainstReferences)->Arg (64)->Arg (128)->Arg (512)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

//==============================================================================
// Many instances in one host callback, at 48, 96 and 192 kHz: N convolvers (ours sharing one
// kernel, each with its own thread, as N plug-ins would) called one after the other on the audio
// thread, against N zita-convolvers in the same run. The response is the longest a space can
// have (6 s). Counters:
//   late        background blocks that were not ready when due (target 0);
//   rescued     late stage-1 blocks the audio thread computed itself (each costs it one block);
//   worst/zita  our slowest callback as a ratio to zita's (target <= 1 at 64-sample blocks);
//   worst%      our slowest callback as a share of the block period.
// All instances start in phase: every instance's 8192-sample block falls due in the same callback.
namespace
{
constexpr double manyIrSeconds = 6.0;

const juce::AudioBuffer<float>& responseAt (double rate)
{
    static std::map<double, juce::AudioBuffer<float>> cache;
    auto& ir = cache[rate];
    if (ir.getNumSamples() == 0)
    {
        const int length = (int) (manyIrSeconds * rate);
        ir.setSize (2, length);
        juce::Random random (0x5645534B);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                ir.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * (float) std::exp (-6.9 * i / length));
    }
    return ir;
}

/** One host callback per block at the pace of real time at `rate`, calling every instance. */
Measurement runPacedAt (double rate, int block, std::vector<juce::AudioBuffer<float>>& buffers,
                        const std::function<void (int)>& processInstance)
{
    using Clock = std::chrono::steady_clock;
    const auto& input = inputSignal();
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (block / rate));
    const int warmUp = (int) (0.5 * rate / block);
    const int blocks = (int) (measuredSeconds() * rate / block);

    std::vector<double> calls;
    calls.reserve ((size_t) blocks);
    int readPos = 0;
    double cpuStart = processCpuSeconds();
    auto next = Clock::now();
    for (int b = -warmUp; b < blocks; ++b)
    {
        if (b == 0)
            cpuStart = processCpuSeconds();
        for (auto& buffer : buffers)
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input, c, readPos, block);
        readPos = (readPos + block) % (input.getNumSamples() - block);

        next += period;
        std::this_thread::sleep_until (next);
        const auto t0 = Clock::now();
        for (int i = 0; i < (int) buffers.size(); ++i)
            processInstance (i);
        const auto t1 = Clock::now();
        if (b >= 0)
            calls.push_back (std::chrono::duration<double, std::micro> (t1 - t0).count());
        benchmark::DoNotOptimize (buffers.front().getReadPointer (0));
    }
    const double cpu = (processCpuSeconds() - cpuStart) / (blocks * block / rate);
    std::sort (calls.begin(), calls.end());
    const auto p999 = calls[(size_t) std::max (0.0, std::ceil (0.999 * (double) calls.size()) - 1.0)];
    return { cpu, calls.back(), p999 };
}

Measurement measureVeskMany (double rate, int block, int instances, std::int64_t& late, std::int64_t& rescued)
{
    const auto kernel = vesk::PartitionedConvolver::makeKernel (responseAt (rate), 2);
    std::vector<std::unique_ptr<vesk::PartitionedConvolver>> convs;
    std::vector<juce::AudioBuffer<float>> buffers;
    for (int i = 0; i < instances; ++i)
    {
        auto conv = std::make_unique<vesk::PartitionedConvolver>();
        conv->prepare (rate, 2, manyIrSeconds, block);
        conv->setNonRealtime (false);
        conv->setKernel (kernel);
        convs.push_back (std::move (conv));
        buffers.emplace_back (2, block);
    }
    Measurement m;
    {
        RealtimeScope rt;
        m = runPacedAt (rate, block, buffers, [&] (int i)
        {
            convs[(size_t) i]->process (buffers[(size_t) i].getArrayOfWritePointers(), 2, block);
        });
    }
    late = rescued = 0;
    for (auto& conv : convs)
    {
        late += conv->getLateBlockCount();
        rescued += conv->getRescuedBlockCount();
    }
    return m;
}

Measurement measureZitaMany (double rate, int block, int instances, ZitaRun& run)
{
    const auto& ir = responseAt (rate);
    const int length = ir.getNumSamples();
    std::vector<std::unique_ptr<Convproc>> zitas;
    std::vector<juce::AudioBuffer<float>> buffers;
    for (int i = 0; i < instances; ++i)
    {
        auto zita = std::make_unique<Convproc>();
        zita->set_options (zitaOptions);
        if (zita->configure (2, 2, (uint32_t) length, (uint32_t) block, (uint32_t) std::max (block, 64), zitaMaxPartition, 0.0f) != 0)
            return {};
        for (int c = 0; c < 2; ++c)
            zita->impdata_create ((uint32_t) c, (uint32_t) c, 1, const_cast<float*> (ir.getReadPointer (c)), 0, length);
        if (zita->start_process (backgroundPriority, SCHED_FIFO) != 0 && zita->start_process (0, SCHED_OTHER) != 0)
            return {};
        zitas.push_back (std::move (zita));
        buffers.emplace_back (2, block);
    }
    run = {};
    int call = 0;
    Measurement m;
    {
        RealtimeScope rt;
        m = runPacedAt (rate, block, buffers, [&] (int i)
        {
            zitaProcess (*zitas[(size_t) i], buffers[(size_t) i], block, run, call / instances);
            ++call;
        });
    }
    for (auto& zita : zitas)
    {
        zita->stop_process();
        while (! zita->check_stop())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        zita->cleanup();
    }
    return m;
}
} // namespace

static void convolverInstances (benchmark::State& state)
{
    const int instances = (int) state.range (0);
    const double rate = (double) state.range (1);
    const int block = (int) state.range (2);
    inputSignal();
    responseAt (rate);
    for (auto _ : state)
    {
        std::int64_t late = 0, rescued = 0;
        ZitaRun zitaRun;
        const auto vesk = measureVeskMany (rate, block, instances, late, rescued);
        const auto zita = measureZitaMany (rate, block, instances, zitaRun);
        state.SetIterationTime (measuredSeconds());

        const double periodUs = 1.0e6 * block / rate;
        state.counters["late"] = (double) late;
        state.counters["rescued"] = (double) rescued;
        state.counters["worst/zita"] = vesk.worstUs / zita.worstUs;
        state.counters["p999/zita"] = vesk.p999Us / zita.p999Us;
        state.counters["cpu/zita"] = vesk.cpu / zita.cpu;
        state.counters["worst%"] = 100.0 * vesk.worstUs / periodUs;
        state.counters["worst_us"] = vesk.worstUs;
        state.counters["zita_worst_us"] = zita.worstUs;
        state.counters["cpu"] = vesk.cpu;
        RealtimeScope probe;
        reportZita (state, zitaRun, probe.active ? "real-time audio thread" : "normal-priority audio thread");
    }
}
// instances, rate, block
BENCHMARK (convolverInstances)
    ->Args ({ 1, 48000, 64 })->Args ({ 8, 48000, 64 })->Args ({ 16, 48000, 64 })
    ->Args ({ 1, 96000, 64 })->Args ({ 16, 96000, 256 })
    ->Args ({ 1, 192000, 64 })->Args ({ 16, 192000, 256 })
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

//==============================================================================
// The space engine with a 6 s response: CPU per second of audio while it plays loud input, and
// once the input has been silent for longer than the response (the wet path is skipped).
// idle/active is the target: a small fraction.
static void spaceEngineIdle (benchmark::State& state)
{
    const int block = 64;
    const auto ir = responseAt (sampleRate);
    vesk::SpaceEngine engine;
    engine.prepare (sampleRate, block, 2);
    engine.setNonRealtime (false);
    auto response = ir;
    engine.setImpulse (response, sampleRate, {}, engine.getGeneration());

    juce::AudioBuffer<float> buffer (2, block);
    vesk::SpaceEngine::Params params;
    auto run = [&] (bool silent, double seconds)
    {
        const auto& input = inputSignal();
        int readPos = 0;
        const int blocks = (int) (seconds * sampleRate / block);
        const double cpuStart = processCpuSeconds();
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
            {
                if (silent)
                    buffer.clear (c, 0, block);
                else
                    buffer.copyFrom (c, 0, input, c, readPos, block);
            }
            readPos = (readPos + block) % (input.getNumSamples() - block);
            engine.process (buffer, 0.0f, 1.0f, 0.5f, 0.0f, params);
            // Paced at twice real time: the background thread's share is counted too.
            if (b % 64 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds ((int) (64.0e6 * block / sampleRate / 2.0)));
        }
        return (processCpuSeconds() - cpuStart) / seconds;
    };
    for (auto _ : state)
    {
        const double active = run (false, measuredSeconds());
        run (true, manyIrSeconds + 3.0); // the tail dies away, then the engine idles
        const bool idle = engine.isIdle();
        const double quiet = run (true, measuredSeconds());
        state.SetIterationTime (measuredSeconds());
        state.counters["active_cpu"] = active;
        state.counters["idle_cpu"] = quiet;
        state.counters["idle/active"] = quiet / active;
        state.counters["idled"] = idle ? 1.0 : 0.0;
    }
}
BENCHMARK (spaceEngineIdle)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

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
