#include "tools/HostIdle.h"
#include "tools/BusyScreen.h"
#include "tools/HostSession.h"
#include "tools/HostWindow.h"
#include "tools/UiSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <set>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace vesk::host
{
namespace
{
/** No parameter changes in, none read back: a host whose automation is still. */
struct NoParameterChanges : Steinberg::Vst::IParameterChanges
{
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::int32 PLUGIN_API getParameterCount() override { return 0; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32) override { return nullptr; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID&, Steinberg::int32&) override
    {
        return nullptr;
    }
};

/** The plug-in's own IAudioProcessor, called with one stereo bus in and out, a stopped
    transport and empty parameter lists, as a lean host calls it: what the plug-in costs without
    JUCE's hosting adapter in front of it. */
class DirectProcess
{
public:
    DirectProcess (juce::AudioPluginInstance& plugin, double rate, int block)
    {
        struct ComponentOf : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        } visitor;
        plugin.getExtensions (visitor);
        if (visitor.component != nullptr)
            visitor.component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor));

        input.setSize (2, block);
        output.setSize (2, block);
        input.clear();
        for (int c = 0; c < 2; ++c)
        {
            inPointers[c] = input.getWritePointer (c);
            outPointers[c] = output.getWritePointer (c);
        }
        inBus.numChannels = outBus.numChannels = 2;
        inBus.silenceFlags = 3;
        inBus.channelBuffers32 = inPointers;
        outBus.channelBuffers32 = outPointers;
        context.sampleRate = rate;
        data.processMode = Steinberg::Vst::kRealtime;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numSamples = block;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.inputParameterChanges = &inChanges;
        data.outputParameterChanges = &outChanges;
        data.processContext = &context;
    }

    ~DirectProcess()
    {
        if (processor != nullptr)
            processor->release();
    }

    bool isValid() const noexcept { return processor != nullptr; }

    void process() noexcept
    {
        outBus.silenceFlags = 0;
        processor->process (data);
        context.systemTime += (Steinberg::int64) (1.0e9 * data.numSamples / context.sampleRate);
        context.continousTimeSamples += data.numSamples;
    }

private:
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    juce::AudioBuffer<float> input, output;
    float* inPointers[2] {};
    float* outPointers[2] {};
    Steinberg::Vst::AudioBusBuffers inBus, outBus;
    NoParameterChanges inChanges, outChanges;
    Steinberg::Vst::ProcessContext context {};
    Steinberg::Vst::ProcessData data;
};

/** Feeds silence, one block at each block's time, as a stopped host with its audio running does:
    through JUCE's hosting, or straight to the plug-in's IAudioProcessor when direct is given. */
class SilenceFeed : public juce::Thread
{
public:
    SilenceFeed (juce::AudioPluginInstance& p, double rate, int block, DirectProcess* directPath)
        : juce::Thread ("host audio"), plugin (p), direct (directPath), blockSize (block), sampleRate (rate)
    {
        buffer.setSize (2, blockSize);
        callNs.reserve (1 << 17);
    }

    /** From now on each call's time is kept too (up to the reserved count), for callMedianNs. */
    void keepCallTimes() noexcept { keeping.store (true); }
    /** The median time of the calls kept; only once the thread has stopped. */
    double callMedianNs()
    {
        if (callNs.empty())
            return 0.0;
        std::nth_element (callNs.begin(), callNs.begin() + (std::ptrdiff_t) (callNs.size() / 2), callNs.end());
        return (double) callNs[callNs.size() / 2];
    }

    /** CPU time spent inside the plug-in's process calls since the last call of this. */
    double takeProcessNs() noexcept { return (double) processNs.exchange (0); }
    /** Process calls made since the last call of this. */
    double takeCalls() noexcept { return (double) calls.exchange (0); }

    void run() override
    {
        juce::MidiBuffer midi;
        auto next = juce::Time::getMillisecondCounterHiRes();
        const double blockMs = 1000.0 * blockSize / sampleRate;
        while (! threadShouldExit())
        {
            buffer.clear();
            const auto start = threadCpuNs();
            if (direct != nullptr)
                direct->process();
            else
                plugin.processBlock (buffer, midi);
            const auto ns = threadCpuNs() - start;
            processNs.fetch_add (ns);
            calls.fetch_add (1);
            if (keeping.load() && callNs.size() < callNs.capacity())
                callNs.push_back (ns);
            next += blockMs;
            const auto ahead = next - juce::Time::getMillisecondCounterHiRes();
            if (ahead > 0)
                wait (juce::jmax (1, (int) ahead));
        }
    }

private:
    static std::int64_t threadCpuNs() noexcept
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (std::int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
    }

    std::atomic<std::int64_t> processNs { 0 }, calls { 0 };
    std::atomic<bool> keeping { false };
    std::vector<std::int64_t> callNs;
    juce::AudioPluginInstance& plugin;
    DirectProcess* direct;
    int blockSize;
    double sampleRate;
    juce::AudioBuffer<float> buffer;
};
} // namespace

int runIdle (const juce::StringArray& args)
{
    if (args.isEmpty())
        return 2;
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    double seconds = 20.0, rate = 48000.0, maxWakes = 0.0, maxCpuPercent = 0.0;
    int block = 512;
    bool windowFirst = false, windowHidden = false, directPath = false, busyHost = false;
    for (int i = 1; i < args.size(); ++i)
    {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--window-first") windowFirst = true;
        else if (args[i] == "--window-hidden") windowHidden = true;
        else if (args[i] == "--busy-host") busyHost = true;
        else if (args[i] == "--direct") directPath = true;
        else if (! hasValue) return 2;
        else if (args[i] == "--seconds") seconds = juce::jlimit (0.5, 600.0, args[++i].getDoubleValue());
        else if (args[i] == "--rate") rate = juce::jlimit (8000.0, 384000.0, args[++i].getDoubleValue());
        else if (args[i] == "--block") block = juce::jlimit (16, 8192, args[++i].getIntValue());
        else if (args[i] == "--expect-quiet") maxWakes = juce::jmax (1.0, args[++i].getDoubleValue());
        else if (args[i] == "--expect-cpu") maxCpuPercent = juce::jmax (0.01, args[++i].getDoubleValue());
        else return 2;
    }

    // The host's own timer thread exists before the plug-in loads, so every thread started
    // from here on, but the feed, is the plug-in's.
    struct NoTimer : juce::Timer { void timerCallback() override {} } warmTimer;
    warmTimer.startTimer (1000);
    pumpMessages (20);
    std::set<int> hostThreads;
    for (const auto& [tid, use] : readThreads())
        hostThreads.insert (tid);

    juce::String error;
    auto plugin = loadBundle (bundle, rate, block, error);
    warmTimer.stopTimer();
    if (plugin == nullptr)
    {
        std::cerr << "cannot load " << bundle.getFullPathName() << ": " << error << "\n";
        return 1;
    }
    if (! prepare (*plugin, rate, block))
    {
        std::cerr << "cannot prepare\n";
        return 1;
    }

    std::unique_ptr<DirectProcess> direct;
    if (directPath)
    {
        direct = std::make_unique<DirectProcess> (*plugin, rate, block);
        if (! direct->isValid())
        {
            std::cerr << "the plug-in has no IAudioProcessor\n";
            return 1;
        }
    }
    SilenceFeed feed (*plugin, rate, block, direct.get());
    feed.startThread();
    std::unique_ptr<HostWindow> hiddenWindow;
    if (windowFirst || windowHidden)
    {
        // The host's run loop takes the plug-in's messages while its window is open; after the
        // window closes the framework's own thread has them again, and must sleep as before.
        // Some hosts only hide a closed window, the plug-in's window still in it: hidden, it
        // has nothing to draw and nothing to animate.
        vesk::uisnap::installXErrorHandler();
        auto window = showHostWindow (*plugin);
        if (window == nullptr)
        {
            feed.stopThread (2000);
            std::cout << "FAIL no window\n";
            return 1;
        }
        if (windowHidden)
        {
            window->setVisible (false);
            hiddenWindow = std::move (window);
        }
        window.reset();
    }
    // A host whose own interface keeps changing on the screen: display events reach the
    // plug-in's framework while it rests, and must neither keep it awake nor be left unread.
    BusyScreen busyScreen;
    if (busyHost && ! busyScreen.start())
    {
        feed.stopThread (2000);
        std::cout << "FAIL no display to be busy on\n";
        return 1;
    }
    pumpMessages (2000); // the first responses are built and the tails have died away

    const auto before = readThreads();
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    feed.takeProcessNs();
    feed.takeCalls();
    feed.keepCallTimes();
    pumpMessages (juce::roundToInt (seconds * 1000.0));
    const double processNs = feed.takeProcessNs();
    const double calls = juce::jmax (1.0, feed.takeCalls());
    const double wallNs = (juce::Time::getMillisecondCounterHiRes() - t0) * 1.0e6;
    const auto after = readThreads();
    feed.stopThread (2000);
    busyScreen.stop();
    hiddenWindow.reset();

    double total = 0.0, pluginThreadsNs = 0.0, pluginWakes = 0.0;
    for (const auto& [tid, use] : after)
    {
        const auto earlier = before.find (tid);
        const double ns = use.cpuNs - (earlier != before.end() ? earlier->second.cpuNs : 0.0);
        const double wakes = use.wakes - (earlier != before.end() ? earlier->second.wakes : 0.0);
        total += ns;
        const bool hostsOwn = hostThreads.count (tid) != 0 || use.name == "host audio" || use.name == BusyScreen::threadName;
        if (! hostsOwn)
            pluginThreadsNs += ns, pluginWakes += wakes * 1.0e9 / wallNs;
        // The host's own main thread runs its message loop; the plug-in's framework may run another.
        const auto name = (tid == (int) getpid() ? juce::String ("(host main)") : use.name)
                          + (hostsOwn ? " [host]" : "");
        std::cout << "  " << juce::String (tid).paddedRight (' ', 8) << name.paddedRight (' ', 24)
                  << juce::String (100.0 * ns / wallNs, 3) << " %, "
                  << juce::String (wakes * 1.0e9 / wallNs, 1) << " wakes/s\n";
    }
    std::cout << "idle over " << seconds << " s (silence, transport stopped, "
              << (windowHidden ? "its window hidden" : "no window") << (busyHost ? ", the host's own window moving" : "") << "): "
              << juce::String (100.0 * total / wallNs, 3) << " % of one core for the whole host\n"
              << "the plug-in: its own threads " << juce::String (100.0 * pluginThreadsNs / wallNs, 3)
              << " %, its process calls " << juce::String (100.0 * processNs / wallNs, 3)
              << " %, in all " << juce::String (100.0 * (pluginThreadsNs + processNs) / wallNs, 3)
              << " % of one core; its threads wake " << juce::String (pluginWakes, 1) << " times a second\n"
              << "process calls " << (directPath ? "straight to the plug-in's IAudioProcessor" : "through JUCE's VST3 hosting")
              << ": " << juce::String (processNs / calls / 1000.0, 1) << " us each, "
              << juce::String (calls * 1.0e9 / wallNs, 1) << " a second (median call "
              << juce::String (feed.callMedianNs() / 1000.0, 1) << " us)\n";
    int failures = 0;
    if (maxWakes > 0.0 && pluginWakes > maxWakes)
    {
        std::cout << "FAIL the plug-in's threads wake more than " << maxWakes << " times a second\n";
        ++failures;
    }
    // A thread that spins wakes seldom (it never sleeps): its time on a CPU tells.
    if (maxCpuPercent > 0.0 && 100.0 * pluginThreadsNs / wallNs > maxCpuPercent)
    {
        std::cout << "FAIL the plug-in's threads use more than " << maxCpuPercent << " % of a core\n";
        ++failures;
    }
    if (busyHost)
        std::cout << "the host moved its window " << busyScreen.getMoves() << " times\n";
    return failures == 0 ? 0 : 1;
}
} // namespace vesk::host
