// vesk_host: a console VST3 host for checking and rendering through a built bundle.
#include "tools/HostCardClick.h"
#include "tools/HostDrop.h"
#include "tools/HostIdle.h"
#include "tools/HostPresets.h"
#include "tools/HostScreenshot.h"
#include "tools/HostSession.h"
#include "core/PluginProcessor.h"

#include <cstdlib>
#include <dlfcn.h>
#include <iostream>

namespace
{
using vesk::host::decibels;
using vesk::host::energyOf;

void usage()
{
    std::cout <<
        "usage: vesk_host COMMAND BUNDLE [options]\n"
        "  info BUNDLE                      identity, latency, tail and parameters\n"
        "  layouts BUNDLE                   which bus layouts the plug-in accepts\n"
        "  render BUNDLE IN.wav|--demo OUT.wav [--rate HZ] [--block N[,N...]] [--state FILE] [--set NAME=TEXT]...\n"
        "         [--learn SPACE.wav]       learn a space from a file first, then hear IN through it\n"
        "         [--expect-learned]        with --learn: fail (exit 1) unless the space is heard, ringing on where\n"
        "                                   the input is silent; the render is written either way\n"
        "  save-state BUNDLE FILE [--set NAME=TEXT]...\n"
        "  restore-state BUNDLE FILE        restore and print the parameters\n"
        "  save-blob BUNDLE FILE [--set NAME=TEXT]...  the plug-in's own state blob, without the host's wrapper\n"
        "  check BUNDLE                     conformance checks; exit code 1 on any failure\n"
        "  write-room OUT.wav               a clap in an imaginary hall, to learn a space from\n"
        "  stress BUNDLE [--seconds S] [--seed N] [--learn SPACE.wav]\n"
        "                                   rates x block sizes with random automation, optionally\n"
        "                                   through a space learned from a file\n"
        "  screenshot BUNDLE OUT.png [--scale S] [--state FILE] [--set NAME=TEXT]... [--seconds T]\n"
        "         [--reopen N] [--resize WxH] [--expect-size WxH] [--check] [--advanced] [--modulate]\n"
        "         [--click X,Y]... [--expect-popup] [--expect-dimmed]\n"
        "                                   opens the plug-in's window with audio running and saves what it shows;\n"
        "                                   --click clicks it there, --expect-popup fails unless a pop-up opens below\n"
        "  drop BUNDLE FILE... [--expect NAME]\n"
        "                                   drops files on the stage of the plug-in's window, as a file manager does,\n"
        "                                   and checks that a space is learned and heard\n"
        "  save-preset BUNDLE               clicks the window's save buttons; a saved studio loads back in a new instance\n"
        "  card-click BUNDLE [--scale S]     clicks a card of the ring drawn over the space view; its space must load\n"
        "  xdnd-check                       drops awkwardly named files on a window of this host; checks they arrive\n"
        "  idle BUNDLE [--seconds S] [--rate HZ] [--block N] [--window-first] [--window-hidden] [--busy-host]\n"
        "         [--direct] [--expect-quiet WAKES] [--expect-cpu PERCENT]\n"
        "                                   silence in real time with no window and no transport: what the\n"
        "                                   plug-in costs (20 s by default), per thread and in all; --window-first\n"
        "                                   opens and closes its window before; --direct calls the plug-in's\n"
        "                                   IAudioProcessor itself, as a lean host does, instead of through JUCE's\n"
        "                                   hosting; --window-hidden opens its window and only hides it, as some\n"
        "                                   hosts close one; --busy-host moves a window of the host's own on the\n"
        "                                   screen meanwhile; --expect-quiet fails when the plug-in's threads wake\n"
        "                                   more often a second, --expect-cpu when they take more of a core\n"
        "  bounce BUNDLE [--case NAME]...   bounces automated renders as DAWs do (offline flag before or after the\n"
        "                                   prepare, automation inside blocks, twice in one instance and in a fresh\n"
        "                                   one, after another plug-in planned FFTW thoroughly); exit code 1 unless\n"
        "                                   all bounces of a case are equal. Cases: tail, size, intensity, damping,\n"
        "                                   predelay, noisetype, lfosize, glitch, noisestop, breakup (at several\n"
        "                                   block sizes); start-noise, start-lfo-free, start-lfo-random,\n"
        "                                   start-lfo-synced, start-lfo-retriggered (a rolling transport with\n"
        "                                   0, 1, 2 blocks or 16 samples of pre-roll before the same position)\n";
}

struct Options
{
    double rate = 48000.0;
    std::vector<int> blocks { 512 };
    juce::String stateFile;
    juce::StringArray sets;
    juce::String learnFile;
    bool expectLearned = false;
};

bool parseOptions (const juce::StringArray& args, int from, Options& o)
{
    for (int i = from; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "--expect-learned")
        {
            o.expectLearned = true;
            continue;
        }
        if (i + 1 >= args.size())
            return false;
        const auto value = args[++i];
        if (a == "--rate")
            o.rate = value.getDoubleValue();
        else if (a == "--block")
        {
            o.blocks.clear();
            for (const auto& b : juce::StringArray::fromTokens (value, ",", ""))
                o.blocks.push_back (juce::jmax (1, b.getIntValue()));
        }
        else if (a == "--state")
            o.stateFile = value;
        else if (a == "--set")
            o.sets.add (value);
        else if (a == "--learn")
            o.learnFile = value;
        else
            return false;
    }
    return o.rate > 0.0 && ! o.blocks.empty() && (o.learnFile.isNotEmpty() || ! o.expectLearned);
}

bool applySets (juce::AudioPluginInstance& plugin, const juce::StringArray& sets)
{
    for (const auto& s : sets)
    {
        if (! vesk::host::setParameterText (plugin, s.upToFirstOccurrenceOf ("=", false, false),
                                            s.fromFirstOccurrenceOf ("=", false, false)))
        {
            std::cerr << "no parameter " << s.upToFirstOccurrenceOf ("=", false, false) << "\n";
            return false;
        }
    }
    return true;
}

std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& path, double rate, int block)
{
    juce::String error;
    auto plugin = vesk::host::loadBundle (juce::File::getCurrentWorkingDirectory().getChildFile (path), rate, block, error);
    if (plugin == nullptr)
        std::cerr << "cannot load " << path << ": " << error << "\n";
    return plugin;
}

/** Learns a space from a file with our own processor in this process, as the window's drop
    does, and returns the processor's state, which carries the learned space to the bundle
    (empty when nothing was learned). status is the processor's status line: the space's name,
    or why the file was not learned. */
juce::MemoryBlock learnSpace (const juce::File& file, double rate, juce::String& status)
{
    VeskAudioProcessor processor;
    processor.prepareToPlay (rate, 512);
    processor.requestFileAnalysis (file.getFullPathName());
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (processor.statusCode.load() == statusAnalysing && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);
    status = processor.getStatusText();
    juce::MemoryBlock blob;
    if (processor.statusCode.load() == statusReady)
        processor.getStateInformation (blob);
    return blob;
}


/** Waits until the plug-in's worker has built the learned space's response: an impulse rings
    on past its own arrival (a dry path ends there). Then lets that probe ring out, so the render
    starts from silence. False when nothing rings within the time allowed. */
bool waitUntilTheSpaceRings (juce::AudioPluginInstance& plugin, double rate, int block)
{
    const int latency = plugin.getLatencySamples();
    const int length = latency + (int) (0.3 * rate);
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    for (;;)
    {
        juce::AudioBuffer<float> probe (2, length);
        probe.clear();
        probe.setSample (0, 0, 1.0f);
        probe.setSample (1, 0, 1.0f);
        const auto out = vesk::host::render (plugin, probe, { block });
        const double ringing = energyOf (out, latency + (int) (0.02 * rate), length);
        juce::AudioBuffer<float> silence (2, (int) ((plugin.getTailLengthSeconds() + 0.5) * rate));
        silence.clear();
        vesk::host::render (plugin, silence, { block });
        if (decibels (ringing) > -60.0)
            return true;
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        vesk::host::pumpMessages (50);
    }
}


//==============================================================================
/** One automated bounce: settings before it starts, then changes at given times. */
struct BounceCase
{
    const char* name;
    std::vector<std::pair<const char*, float>> start;      // parameter name, normalised value
    std::vector<std::tuple<double, const char*, float>> changes; // seconds, name, normalised value
    bool lfoOnSize = false;
    /** Host block sizes besides 512, each bounced in a freshly prepared instance as well. */
    std::vector<int> otherBlocks {};
    /** Seconds of silence after the demo signal. */
    double silenceAfter = 0.0;
    /** Bounced from a rolling transport at a timeline position, with the host's own pre-roll
        of 0, 1 or 2 blocks or 16 samples before that position: only the output from there on
        is compared. */
    bool shiftedStarts = false;
};

std::vector<BounceCase> bounceCases()
{
    // Short tails keep each response build cheap; changes fall inside 512-sample blocks.
    const std::vector<std::pair<const char*, float>> base { { "Tail", 0.1f }, { "Dry/Wet", 0.7f } };
    auto with = [&base] (std::vector<std::pair<const char*, float>> extra)
    {
        auto all = base;
        all.insert (all.end(), extra.begin(), extra.end());
        return all;
    };
    return {
        { "tail", base, { { 0.301, "Tail", 0.05f }, { 0.907, "Tail", 0.15f } } },
        { "size", base, { { 0.301, "Size", 0.2f }, { 0.6133, "Size", 0.9f }, { 1.2071, "Size", 0.5f } } },
        { "intensity", base, { { 0.301, "Intensity", 0.6f }, { 0.907, "Intensity", 0.2f } } },
        { "damping", base, { { 0.301, "Damping", 0.9f }, { 0.907, "Damping", 0.1f } } },
        { "predelay", base, { { 0.301, "Pre-delay", 0.6f }, { 0.907, "Pre-delay", 0.1f } } },
        { "noisetype", with ({ { "Noise Level", 0.8f } }), { { 0.2003, "Noise Type", 0.5f }, { 0.7011, "Noise Type", 1.0f }, { 1.1007, "Noise Type", 0.2f } } },
        { "lfosize", with ({ { "LFO 1 Rate", 0.7f } }), {}, true },
        { "glitch", with ({ { "Glitch", 1.0f }, { "Glitch Amount", 1.0f }, { "Glitch Sync", 0.0f } }), {} },
        // The stop gate closes in the silence after the signal: a new bounce starts it open.
        { "noisestop", with ({ { "Noise Level", 0.8f }, { "Noise Stop", 1.0f } }), {}, false, {}, 0.9 },
        // Steps into the breakup and the singing range, whatever the host's block size.
        { "breakup", base, { { 0.301, "Intensity", 0.75f }, { 0.907, "Intensity", 0.95f } }, false, { 1100, 64, 17 } },
        // A bounce does not depend on how much the host ran before its start.
        { "start-plain", base, {}, false, {}, 0.0, true },
        { "start-noise", with ({ { "Noise Level", 0.8f } }), {}, false, {}, 0.0, true },
        { "start-lfo-free", with ({ { "LFO 1 Rate", 0.7f } }), {}, true, {}, 0.0, true },
        { "start-lfo-random", with ({ { "LFO 1 Rate", 0.8f }, { "LFO 1 Shape", 5.0f / 6.0f } }), {}, true, {}, 0.0, true },
        { "start-lfo-synced", with ({ { "LFO 1 Sync", 1.0f }, { "LFO 1 Shape", 5.0f / 6.0f } }), {}, true, {}, 0.0, true },
        { "start-lfo-retriggered", with ({ { "LFO 1 Rate", 0.7f }, { "LFO 1 Retrigger", 1.0f } }), {}, true, {}, 0.0, true },
    };
}

/** A state that puts LFO 1 on Size, made with our processor in this process (the modulation
    matrix lives in the state, not in parameters). */
juce::MemoryBlock lfoOnSizeState()
{
    VeskAudioProcessor processor;
    processor.modulationMatrix.setSlot (0, vesk::getModulationTargetIndex (vesk::ParamIds::size), 0.8f);
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

bool setNormalised (juce::AudioPluginInstance& plugin, const char* id, float value)
{
    auto* p = vesk::host::findParameter (plugin, id);
    if (p == nullptr)
    {
        std::cerr << "no parameter " << id << "\n";
        return false;
    }
    p->setValueNotifyingHost (value);
    return true;
}

/** Renders input through the plug-in in 512-sample host blocks; a change that falls inside a
    block splits it there, so the change is heard from its own sample on (JUCE's VST3 hosting
    hands a block's changes over at its start, as one point per parameter). */
juce::AudioBuffer<float> bounceWithAutomation (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                               const BounceCase& bounce, double rate, int block = 512)
{
    std::vector<int> cuts;
    for (const auto& [seconds, id, value] : bounce.changes)
        cuts.push_back ((int) std::lround (seconds * rate));
    std::vector<int> lengths;
    for (int start = 0; start < input.getNumSamples();)
    {
        int end = juce::jmin (start + block, input.getNumSamples());
        for (int cut : cuts)
            if (cut > start && cut < end)
                end = cut;
        lengths.push_back (end - start);
        start = end;
    }
    size_t next = 0;
    return vesk::host::render (plugin, input, lengths, [&] (int start, int)
    {
        for (; next < bounce.changes.size() && cuts[next] <= start; ++next)
            setNormalised (plugin, std::get<1> (bounce.changes[next]), std::get<2> (bounce.changes[next]));
    });
}

/** A transport rolling at 120 BPM in 4/4, at the timeline position the host sets before each block. */
struct RollingPlayHead : juce::AudioPlayHead
{
    double rate = 48000.0;
    juce::int64 samples = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / rate);
        info.setPpqPosition ((double) samples / rate * 2.0);
        info.setPpqPositionOfLastBarStart (std::floor ((double) samples / rate * 2.0 / 4.0) * 4.0);
        return info;
    }
};

/** A bounce of input from timeline position `from` whose transport starts preRoll samples
    earlier, in 512-sample host blocks from there, the input silent before `from`: what the host
    writes to the file, the output of those samples as the host's latency compensation aligns it
    (the plug-in's latency later). */
juce::AudioBuffer<float> bounceFromShiftedStart (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                                 double rate, juce::int64 from, int preRoll)
{
    const int latency = plugin.getLatencySamples();
    juce::AudioBuffer<float> padded (input.getNumChannels(), preRoll + input.getNumSamples() + latency);
    padded.clear();
    for (int c = 0; c < input.getNumChannels(); ++c)
        padded.copyFrom (c, preRoll, input, c, 0, input.getNumSamples());
    RollingPlayHead head;
    head.rate = rate;
    plugin.setPlayHead (&head);
    const auto out = vesk::host::render (plugin, padded, { 512 }, [&] (int start, int) { head.samples = from - preRoll + start; });
    plugin.setPlayHead (nullptr);
    juce::AudioBuffer<float> result (out.getNumChannels(), input.getNumSamples());
    for (int c = 0; c < out.getNumChannels(); ++c)
        result.copyFrom (c, 0, out, c, preRoll + latency, input.getNumSamples());
    return result;
}

/** Plans FFTs thoroughly in the system's FFTW, as another plug-in in the same host may: timed
    plans of the sizes and layouts our audio path uses, left in FFTW's process-wide wisdom.
    A plug-in that shared that planner would pick those plans up and round differently. */
bool planLikeAnotherPlugin()
{
    void* lib = dlopen ("libfftw3f.so.3", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
    {
        std::cerr << "cannot open the system's FFTW: " << dlerror() << "\n";
        return false;
    }
    using PlanR2c = void* (*) (int, float*, void*, unsigned);
    using PlanC2r = void* (*) (int, void*, float*, unsigned);
    auto* planR2c = reinterpret_cast<PlanR2c> (dlsym (lib, "fftwf_plan_dft_r2c_1d"));
    auto* planC2r = reinterpret_cast<PlanC2r> (dlsym (lib, "fftwf_plan_dft_c2r_1d"));
    if (planR2c == nullptr || planC2r == nullptr)
        return false;
    constexpr unsigned measure = 0;
    // Out of place and aligned, as our audio path plans them, at the convolver's sizes (2048 is
    // also the smoother's at 48 kHz). The plans are kept (never destroyed): their wisdom stays.
    for (int order : { 8, 11, 14 })
    {
        const int n = 1 << order;
        const size_t bytes = sizeof (float) * (size_t) (2 * n + 64);
        auto* a = static_cast<float*> (std::aligned_alloc (64, bytes));
        auto* b = static_cast<float*> (std::aligned_alloc (64, bytes));
        planR2c (n, a, b, measure);
        planC2r (n, b, a, measure);
        std::free (a);
        std::free (b);
    }
    return true;
}

/** Prints how each render compares with the first; returns the number of failures. */
int compareBounces (const char* name, const std::vector<juce::AudioBuffer<float>>& renders, const std::vector<juce::String>& ways)
{
    int failures = 0;
    const double energy = vesk::host::energyOf (renders[0], 0, renders[0].getNumSamples());
    for (size_t i = 1; i < renders.size(); ++i)
    {
        juce::AudioBuffer<float> difference (renders[0]);
        for (int c = 0; c < difference.getNumChannels(); ++c)
            difference.addFrom (c, 0, renders[i], c, 0, difference.getNumSamples(), -1.0f);
        const float worst = vesk::host::maxDifference (renders[0], renders[i]);
        int firstAt = -1;
        for (int j = 0; j < difference.getNumSamples() && firstAt < 0; ++j)
            for (int c = 0; c < difference.getNumChannels(); ++c)
                if (difference.getSample (c, j) != 0.0f)
                    firstAt = j;
        const bool equal = worst == 0.0f;
        if (std::getenv ("VESK_BOUNCE_DEBUG") != nullptr && ! equal)
            for (int w = 0; w < juce::jmin (difference.getNumSamples(), 8192); w += 256)
                std::cout << "  [" << w << "] diff " << vesk::host::decibels (vesk::host::energyOf (difference, w, w + 256))
                          << " a " << vesk::host::decibels (vesk::host::energyOf (renders[0], w, w + 256))
                          << " b " << vesk::host::decibels (vesk::host::energyOf (renders[i], w, w + 256)) << "\n";
        std::cout << (equal ? "PASS " : "FAIL ") << name << ": " << ways[i] << " against " << ways[0];
        if (! equal)
            std::cout << ": differs from sample " << firstAt << " at "
                      << vesk::host::decibels (vesk::host::energyOf (difference, 0, difference.getNumSamples()) / energy)
                      << " dB re signal";
        std::cout << "\n";
        failures += equal ? 0 : 1;
    }
    if (energy <= 0.0)
    {
        std::cout << "FAIL " << name << ": the bounce is silent\n";
        ++failures;
    }
    return failures;
}

int runBounces (const juce::String& bundlePath, const juce::StringArray& wanted)
{
    const double rate = 48000.0;
    const int block = 512;
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (bundlePath);
    const auto demo = vesk::host::makeDemoSignal (rate, 1.6);
    const auto lfoState = lfoOnSizeState();
    int failures = 0;

    for (const auto& bounce : bounceCases())
    {
        if (! wanted.isEmpty() && ! wanted.contains (bounce.name))
            continue;
        juce::AudioBuffer<float> input (demo.getNumChannels(), demo.getNumSamples() + (int) (bounce.silenceAfter * rate));
        input.clear();
        for (int c = 0; c < demo.getNumChannels(); ++c)
            input.copyFrom (c, 0, demo, c, 0, demo.getNumSamples());
        auto setUp = [&] (juce::AudioPluginInstance& plugin)
        {
            if (bounce.lfoOnSize && ! vesk::host::setComponentState (plugin, lfoState))
                return false;
            // Every bounce starts from the same settings: what the last one automated goes back.
            for (const auto& change : bounce.changes)
                if (auto* p = vesk::host::findParameter (plugin, std::get<1> (change)))
                    p->setValueNotifyingHost (p->getDefaultValue());
            for (const auto& [id, value] : bounce.start)
                if (! setNormalised (plugin, id, value))
                    return false;
            return true;
        };

        juce::String error;
        std::vector<juce::AudioBuffer<float>> renders;
        std::vector<juce::String> ways;

        // The offline flag before the prepare: the process mode of setupProcessing says offline.
        // Bounced twice in this instance, re-activated in between as hosts do before an export.
        auto first = vesk::host::loadBundle (bundle, rate, block, error);
        if (first == nullptr)
        {
            std::cerr << "cannot load " << bundlePath << ": " << error << "\n";
            return 1;
        }
        if (bounce.shiftedStarts)
        {
            // Two seconds into the timeline; the host's pre-roll varies from one export to the next.
            for (const int preRoll : { 0, 512, 1024, 16 })
            {
                if (! setUp (*first))
                    return 1;
                first->setNonRealtime (true);
                if (! vesk::host::prepare (*first, rate, block))
                    return 1;
                renders.push_back (bounceFromShiftedStart (*first, input, rate, (juce::int64) (2.0 * rate), preRoll));
                ways.push_back (juce::String (preRoll) + " samples of pre-roll");
                first->releaseResources();
            }
        }
        for (int pass = 0; pass < (bounce.shiftedStarts ? 0 : 2); ++pass)
        {
            if (! setUp (*first))
                return 1;
            first->setNonRealtime (true);
            if (! vesk::host::prepare (*first, rate, block))
                return 1;
            renders.push_back (bounceWithAutomation (*first, input, bounce, rate));
            ways.push_back (pass == 0 ? "offline before the prepare" : "the same instance again");
            first->releaseResources();
        }

        // The same bounce in other host block sizes, each after its own prepare.
        for (const int otherBlock : bounce.otherBlocks)
        {
            if (! setUp (*first))
                return 1;
            first->setNonRealtime (true);
            if (! vesk::host::prepare (*first, rate, otherBlock))
                return 1;
            renders.push_back (bounceWithAutomation (*first, input, bounce, rate, otherBlock));
            ways.push_back ("blocks of " + juce::String (otherBlock));
            first->releaseResources();
        }
        first.reset();
        if (bounce.shiftedStarts)
        {
            failures += compareBounces (bounce.name, renders, ways);
            continue;
        }

        // A fresh instance, prepared in real time: the worker may already be building when the
        // flag arrives, with the first offline block (only its process mode says offline). By now
        // another plug-in has planned the same FFT sizes thoroughly in the host's FFTW.
        static const bool plannedElsewhere = planLikeAnotherPlugin();
        if (! plannedElsewhere)
            return 1;
        auto fresh = vesk::host::loadBundle (bundle, rate, block, error);
        if (fresh == nullptr || ! setUp (*fresh))
            return 1;
        fresh->setNonRealtime (false);
        if (! vesk::host::prepare (*fresh, rate, block))
            return 1;
        fresh->setNonRealtime (true);
        renders.push_back (bounceWithAutomation (*fresh, input, bounce, rate));
        ways.push_back ("a fresh instance, offline after the prepare");

        // Bounced again without a new prepare: the host stops and restarts processing
        // (setProcessing), which JUCE's hosting does for reset().
        if (! setUp (*fresh))
            return 1;
        fresh->reset();
        renders.push_back (bounceWithAutomation (*fresh, input, bounce, rate));
        ways.push_back ("that instance again after setProcessing off and on");
        fresh->releaseResources();
        fresh.reset();
        failures += compareBounces (bounce.name, renders, ways);
    }
    return failures == 0 ? 0 : 1;
}

int run (const juce::StringArray& args)
{
    if (args.size() == 1 && args[0] == "xdnd-check")
        return vesk::host::runXdndCheck ({});
    if (args.size() < 2)
    {
        usage();
        return 2;
    }
    const auto command = args[0];
    const auto bundlePath = args[1];
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    if (command == "screenshot")
        return vesk::host::runScreenshot (juce::StringArray (args.begin() + 1, args.size() - 1));
    if (command == "drop")
        return vesk::host::runDrop (juce::StringArray (args.begin() + 1, args.size() - 1));
    if (command == "idle")
        return vesk::host::runIdle (juce::StringArray (args.begin() + 1, args.size() - 1));
    if (command == "save-preset")
        return vesk::host::runSavePreset (juce::StringArray (args.begin() + 1, args.size() - 1));
    if (command == "card-click")
        return vesk::host::runCardClick (juce::StringArray (args.begin() + 1, args.size() - 1));

    if (command == "bounce")
    {
        juce::StringArray wanted;
        for (int i = 2; i + 1 < args.size(); i += 2)
            if (args[i] == "--case")
                wanted.add (args[i + 1]);
        return runBounces (bundlePath, wanted);
    }

    if (command == "check")
    {
        int failures = 0;
        for (const auto& r : vesk::host::runConformance (cwd.getChildFile (bundlePath)))
        {
            std::cout << (r.passed ? "PASS " : "FAIL ") << r.name << (r.detail.isEmpty() ? "" : ": " + r.detail) << "\n";
            failures += r.passed ? 0 : 1;
        }
        return failures == 0 ? 0 : 1;
    }

    if (command == "write-room")
    {
        // A clap in an imaginary hall: noise that dies away faster in the highs than the lows.
        const double rate = 48000.0;
        const int n = (int) (2.5 * rate);
        juce::AudioBuffer<float> room (2, n);
        juce::Random random (2024);
        for (int c = 0; c < 2; ++c)
        {
            double low = 0.0;
            for (int i = 0; i < n; ++i)
            {
                const double t = i / rate;
                const double noise = random.nextFloat() * 2.0 - 1.0;
                low += 0.05 * (noise - low);
                const double x = 0.6 * std::exp (-6.9 * t / 1.6) * low * 4.0 + 0.3 * std::exp (-6.9 * t / 0.6) * noise;
                room.setSample (c, i, (float) x);
            }
        }
        const auto target = cwd.getChildFile (bundlePath);
        if (! vesk::host::writeWav (target, room, rate))
            return 1;
        std::cout << "wrote " << target.getFullPathName() << "\n";
        return 0;
    }

    if (command == "stress")
    {
        vesk::host::StressOptions options;
        for (int i = 2; i + 1 < args.size(); i += 2)
        {
            if (args[i] == "--seconds")
                options.seconds = juce::jlimit (0.01, 60.0, args[i + 1].getDoubleValue());
            else if (args[i] == "--seed")
                options.seed = args[i + 1].getLargeIntValue();
            else if (args[i] == "--learn")
            {
                juce::String status;
                options.state = learnSpace (cwd.getChildFile (args[i + 1]), 48000.0, status);
                if (options.state.getSize() == 0)
                {
                    std::cerr << "not learned: " << status << "\n";
                    return 1;
                }
                std::cout << "learned: " << status << "\n";
            }
        }
        std::cout << "seed " << options.seed << "\n";
        int failures = 0;
        auto report = [&failures] (const char* how, const std::vector<vesk::host::CheckResult>& results)
        {
            for (const auto& r : results)
            {
                std::cout << (r.passed ? "PASS " : "FAIL ") << how << r.name << (r.detail.isEmpty() ? "" : ": " + r.detail) << "\n";
                failures += r.passed ? 0 : 1;
            }
        };
        report ("bundle ", vesk::host::runStress (cwd.getChildFile (bundlePath), options));
        {
            // The same grid on our processor in this process, where allocations are counted exactly.
            VeskAudioProcessor processor;
            report ("in-process ", vesk::host::runStress (processor, options));
        }
        return failures == 0 ? 0 : 1;
    }

    if (command == "info")
    {
        auto plugin = load (bundlePath, 48000.0, 512);
        if (plugin == nullptr)
            return 1;
        const auto desc = plugin->getPluginDescription();
        vesk::host::prepare (*plugin, 48000.0, 512);
        std::cout << "name " << desc.name << "\nvendor " << desc.manufacturerName << "\nversion " << desc.version
                  << "\ncategory " << desc.category << "\nlatency " << plugin->getLatencySamples()
                  << "\ntail " << plugin->getTailLengthSeconds() << "\nparameters " << plugin->getParameters().size() << "\n";
        for (const auto& line : vesk::host::describeParameters (*plugin))
            std::cout << line << "\n";
        plugin->releaseResources();
        return 0;
    }

    if (command == "layouts")
    {
        auto plugin = load (bundlePath, 48000.0, 512);
        if (plugin == nullptr)
            return 1;
        for (auto [in, out] : { std::pair { 1, 1 }, { 1, 2 }, { 2, 2 }, { 2, 1 }, { 0, 2 }, { 2, 6 } })
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (in == 0 ? juce::AudioChannelSet::disabled() : juce::AudioChannelSet::canonicalChannelSet (in));
            layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (out));
            std::cout << in << " -> " << out << ": " << (plugin->checkBusesLayoutSupported (layout) ? "accepted" : "rejected") << "\n";
        }
        return 0;
    }

    if (command == "render" && args.size() >= 4)
    {
        Options o;
        if (! parseOptions (args, 4, o))
        {
            usage();
            return 2;
        }
        double inputRate = o.rate;
        juce::AudioBuffer<float> input;
        if (args[2] == "--demo")
            input = vesk::host::makeDemoSignal (o.rate, 4.0);
        else
        {
            juce::String error;
            input = vesk::host::readAudioFile (cwd.getChildFile (args[2]), inputRate, error);
            if (input.getNumSamples() == 0)
            {
                std::cerr << error << "\n";
                return 1;
            }
            o.rate = inputRate;
        }
        int maxBlock = 1;
        for (int b : o.blocks)
            maxBlock = juce::jmax (maxBlock, b);
        auto plugin = load (bundlePath, o.rate, maxBlock);
        if (plugin == nullptr)
            return 1;
        if (o.stateFile.isNotEmpty() && ! vesk::host::restoreState (*plugin, cwd.getChildFile (o.stateFile)))
        {
            std::cerr << "cannot read state " << o.stateFile << "\n";
            return 1;
        }
        if (o.learnFile.isNotEmpty())
        {
            juce::String status;
            const auto blob = learnSpace (cwd.getChildFile (o.learnFile), o.rate, status);
            if (blob.getSize() == 0)
            {
                std::cerr << "not learned: " << status << "\n";
                return 1;
            }
            if (! vesk::host::setComponentState (*plugin, blob))
            {
                std::cerr << "the plug-in refused the state that carries the space\n";
                return 1;
            }
            std::cout << "learned: " << status << "\n";
        }
        if (! applySets (*plugin, o.sets) || ! vesk::host::prepare (*plugin, o.rate, maxBlock))
            return 1;
        // Only asked for: a render at Dry/Wet 0 % is a render all the same. Otherwise the offline
        // render below builds the learned space's response at its first block.
        if (o.expectLearned && ! waitUntilTheSpaceRings (*plugin, o.rate, maxBlock))
        {
            std::cerr << "the learned space is not heard: an impulse does not ring\n";
            return 1;
        }

        // Let the tail ring out after the input.
        const int tail = (int) (juce::jmin (plugin->getTailLengthSeconds(), 20.0) * o.rate) + plugin->getLatencySamples();
        juce::AudioBuffer<float> padded (input.getNumChannels(), input.getNumSamples() + tail);
        padded.clear();
        for (int c = 0; c < input.getNumChannels(); ++c)
            padded.copyFrom (c, 0, input, c, 0, input.getNumSamples());

        // A render to a file is a bounce: offline, exact and repeatable whatever the machine's speed.
        plugin->setNonRealtime (true);
        const auto out = vesk::host::render (*plugin, padded, o.blocks);
        const int latency = plugin->getLatencySamples();
        plugin->releaseResources();

        bool spaceHeard = false;
        if (out.getNumSamples() >= input.getNumSamples() + latency)
        {
            // The space is heard: the output is not the (latency-delayed) input, and it rings on
            // where the input is silent (the demo's clicks leave 230 ms of silence before its pluck;
            // another input is measured after its end).
            const int n = input.getNumSamples();
            double difference = 0.0;
            for (int c = 0; c < out.getNumChannels(); ++c)
                for (int i = 0; i < n; ++i)
                {
                    const double d = out.getSample (c, i + latency) - input.getSample (juce::jmin (c, input.getNumChannels() - 1), i);
                    difference += d * d;
                }
            const double inputEnergy = energyOf (input, 0, n);
            const double differsDb = decibels (difference / inputEnergy);
            const bool demo = args[2] == "--demo";
            const int quietFrom = demo ? (int) (0.27 * o.rate) : n, quietTo = demo ? (int) (0.5 * o.rate) : out.getNumSamples() - latency;
            const double tailDb = decibels (energyOf (out, quietFrom + latency, quietTo + latency) / inputEnergy);
            std::cout << "against the dry input: the output differs by " << differsDb << " dB, where the input is silent it rings at "
                      << tailDb << " dB\n";
            spaceHeard = differsDb >= -20.0 && tailDb >= -70.0;
        }
        const auto target = cwd.getChildFile (args[3]);
        if (! vesk::host::writeWav (target, out, o.rate))
        {
            std::cerr << "cannot write " << target.getFullPathName() << "\n";
            return 1;
        }
        std::cout << "rendered " << out.getNumSamples() << " samples at " << o.rate << " Hz through "
                  << plugin->getName() << " to " << target.getFullPathName() << "\n";
        if (o.expectLearned && ! spaceHeard)
        {
            std::cerr << "the learned space is not heard in the render\n";
            return 1;
        }
        return 0;
    }

    if (command == "save-blob" && args.size() >= 3)
    {
        Options o;
        if (! parseOptions (args, 3, o))
        {
            usage();
            return 2;
        }
        auto plugin = load (bundlePath, 48000.0, 512);
        if (plugin == nullptr || ! applySets (*plugin, o.sets))
            return 1;
        const auto blob = vesk::host::getComponentState (*plugin);
        const auto file = cwd.getChildFile (args[2]);
        if (blob.getSize() == 0 || ! file.replaceWithData (blob.getData(), blob.getSize()))
            return 1;
        std::cout << "saved the plug-in's own state, " << blob.getSize() << " bytes, to " << file.getFullPathName() << "\n";
        return 0;
    }

    if ((command == "save-state" || command == "restore-state") && args.size() >= 3)
    {
        Options o;
        if (! parseOptions (args, 3, o))
        {
            usage();
            return 2;
        }
        auto plugin = load (bundlePath, 48000.0, 512);
        if (plugin == nullptr)
            return 1;
        const auto file = cwd.getChildFile (args[2]);
        if (command == "save-state")
        {
            if (! applySets (*plugin, o.sets) || ! vesk::host::saveState (*plugin, file))
                return 1;
            std::cout << "saved " << file.getSize() << " bytes to " << file.getFullPathName() << "\n";
            return 0;
        }
        if (! vesk::host::restoreState (*plugin, file))
            return 1;
        for (const auto& line : vesk::host::describeParameters (*plugin))
            std::cout << line << "\n";
        return 0;
    }

    usage();
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    vesk::host::AssertionWatch assertions;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    const int result = run (args);
    if (result == 0 && assertions.getCount() > 0)
    {
        std::cerr << assertions.getCount() << " JUCE assertion(s) in the host\n";
        return 1;
    }
    return result;
}
