#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <map>

namespace vesk::host
{
/** Loads a VST3 bundle through JUCE's VST3 hosting, as a host would. Message thread. */
std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::File& bundle, double sampleRate,
                                                       int blockSize, juce::String& error);

/** Runs the host's message loop for a while, so asynchronous notices from the plug-in arrive. */
void pumpMessages (int milliseconds);

/** Prepares the instance for a stereo (or the given) layout at a rate and maximum block size. */
bool prepare (juce::AudioProcessor& plugin, double sampleRate, int maxBlockSize,
              int inputChannels = 2, int outputChannels = 2);

/** Runs input through the plug-in in blocks; blockSizes are used in turn (one value: fixed).
    beforeBlock (startSample, blockLength) may automate parameters. Returns the output. */
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 const std::vector<int>& blockSizes,
                                 const std::function<void (int, int)>& beforeBlock = {});

/** Sets a parameter by ID (or name) from a plain-value text, through the host-side parameter. */
bool setParameterText (juce::AudioPluginInstance& plugin, const juce::String& idOrName, const juce::String& text);
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& idOrName);

/** One line per parameter: index, ID, name, default (normalised), default text, current text. */
juce::StringArray describeParameters (juce::AudioPluginInstance& plugin);

bool saveState (juce::AudioPluginInstance& plugin, const juce::File& file);
bool restoreState (juce::AudioPluginInstance& plugin, const juce::File& file);

/** The plug-in's own state blob inside a VST3 host state: what the component wrote (its blob,
    possibly followed by the client's private section). Empty when there is none. */
juce::MemoryBlock getComponentState (juce::AudioPluginInstance& plugin);
/** Hands the plug-in a blob of its own, wrapped as a VST3 host state. */
bool setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& blob);
/** Reads the plug-in's own state as XML, lets `edit` change it and hands it back; false when the
    state is not XML or is refused. */
bool editComponentState (juce::AudioPluginInstance& plugin, const std::function<void (juce::XmlElement&)>& edit);

juce::AudioBuffer<float> readAudioFile (const juce::File& file, double& sampleRate, juce::String& error);
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);

/** A short test signal: clicks and a plucked tone, stereo. */
juce::AudioBuffer<float> makeDemoSignal (double sampleRate, double seconds);

/** One thread of this process: its name, time on a CPU and context switches so far. */
struct ThreadUse
{
    juce::String name;
    double cpuNs = 0.0;
    double wakes = 0.0; // voluntary and involuntary context switches
};

/** Every thread of this process, by thread id. */
std::map<int, ThreadUse> readThreads();

/** Energy of the samples [from, to) of every channel. */
double energyOf (const juce::AudioBuffer<float>& audio, int from, int to);
/** A power ratio in decibels (never -inf). */
double decibels (double ratio);
/** The largest sample difference over the channels and samples both buffers have. */
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

/** An impulse and three seconds after it, bounced (exact and repeatable) after three seconds of
    silence that empty every tail. The plug-in builds a new space's response in the background,
    so bounces are repeated until two in a row agree and `wanted` (when given) accepts the result;
    an empty buffer when that does not happen within a minute. */
juce::AudioBuffer<float> settledImpulse (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize,
                                         const std::function<bool (const juce::AudioBuffer<float>&)>& wanted = {});

/** A home folder of the process's own, so the plug-in's libraries and settings are never the
    user's: no first run there (the tour would cover the window) and no update check due. HOME
    points at it while it lives; it is removed when done. */
class PrivateHome
{
public:
    explicit PrivateHome (const juce::String& name);
    ~PrivateHome() { folder.deleteRecursively(); }

    const juce::File folder;
};

/** Counts JUCE assertions raised in this process and prints them. JUCE 7's Linux VST3 client
    restarts the component from its own message thread, which the host's JUCE flags; that one
    is the client's known behaviour and is reported as a note, not counted. */
class AssertionWatch : public juce::Logger
{
public:
    AssertionWatch();
    ~AssertionWatch() override;
    int getCount() const noexcept { return count.load(); }
    void logMessage (const juce::String& message) override;

private:
    std::atomic<int> count { 0 };
};

struct CheckResult
{
    juce::String name;
    bool passed = false;
    juce::String detail;
};

struct StressOptions
{
    std::vector<double> rates { 44100.0, 48000.0, 96000.0, 192000.0 };
    std::vector<int> blockSizes { 1, 17, 64, 512, 4096 };
    double seconds = 1.0;
    juce::int64 seed = 1;
    /** A state with a learned space, loaded into the plug-in before each cell (empty: none).
        Each cell's first block is rendered offline, so the space is heard from the start. */
    juce::MemoryBlock state;
};

/** Every rate by every block size with random automation, within blocks and from a second
    thread; fails on NaN, Inf or subnormal output. Through the bundle, allocations are reported
    (JUCE 7.0.5's VST3 client allocates per call on its own); on a processor run in-process,
    any allocation inside processBlock fails. */
std::vector<CheckResult> runStress (const juce::File& bundle, const StressOptions& options);
std::vector<CheckResult> runStress (juce::AudioProcessor& processor, const StressOptions& options);

/** The conformance checks a host relies on: bus arrangements, parameter and program scans,
    state round trip, odd block sizes, bypass. */
std::vector<CheckResult> runConformance (const juce::File& bundle);
} // namespace vesk::host
