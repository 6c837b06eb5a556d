/*
 * Loads one plug-in bundle and puts that single instance through a fixed series of checks, each
 * giving a named pass or fail with a text detail. The checks share the instance, so its layout,
 * parameter values and bypass setting carry over from one to the next, which is why they set these
 * back before handing on. Those that stream audio call prepare, then render, then
 * releaseResources. Random parameter values and noise come from generators with fixed seeds, so a
 * failing run can be repeated.
 */
#include "tools/HostSession.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <cmath>

namespace vesk::host
{
namespace
{
// Only asks whether each layout would be accepted and compares the answer with the expected one,
// so a layout accepted by mistake fails just as one refused by mistake does. The detail states
// what the plug-in answered, for example "stereo->mono accepted; ".
CheckResult checkBusLayouts (juce::AudioPluginInstance& plugin)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool expected; const char* label; };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true, "stereo->stereo" },
        { Set::mono(), Set::stereo(), true, "mono->stereo" },
        { Set::mono(), Set::mono(), true, "mono->mono" },
        { Set::stereo(), Set::mono(), false, "stereo->mono" },
        // A disabled bus is not a layout in VST3: hosts switch buses off with activateBus, which
        // JUCE's client always accepts, so that case is checked on the processor itself.
        { Set::stereo(), Set::create5point1(), false, "stereo->5.1" },
        { Set::quadraphonic(), Set::quadraphonic(), false, "quad->quad" },
    };
    CheckResult r { "bus layouts", true, {} };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        const bool accepted = plugin.checkBusesLayoutSupported (layout);
        if (accepted != c.expected)
        {
            r.passed = false;
            r.detail << c.label << (accepted ? " accepted; " : " rejected; ");
        }
    }
    // The audio checks further on render two-channel buffers, so stereo in and out is requested
    // before they run.
    plugin.setBusesLayout ({ { Set::stereo() }, { Set::stereo() } });
    return r;
}

CheckResult checkParameterScan (juce::AudioPluginInstance& plugin)
{
    CheckResult r { "parameter scan", true, {} };
    juce::Random random (42);
    for (auto* p : plugin.getParameters())
    {
        const auto name = p->getName (256);
        const float def = p->getDefaultValue();
        // The range test is negated so that a NaN default fails as well: both comparisons are
        // false for NaN, and the negation turns that into a failure.
        if (name.isEmpty() || ! (def >= 0.0f && def <= 1.0f) || p->getText (def, 256).isEmpty())
        {
            r.passed = false;
            r.detail << "parameter " << p->getParameterIndex() << " has no name, default or text; ";
        }
        // Eight random values per parameter go to text and back. The value that returns need not
        // equal v, because the text may round: 0.4567 shown as "46 %" and read back as 0.46
        // passes. It only has to be finite and within 0 to 1.
        for (int k = 0; k < 8; ++k)
        {
            const float v = random.nextFloat();
            const auto text = p->getText (v, 256);
            const float back = p->getValueForText (text);
            if (text.isEmpty() || ! std::isfinite (back) || back < 0.0f || back > 1.0f)
            {
                r.passed = false;
                r.detail << name << " gives '" << text << "' for " << v << "; ";
                // One bad value is enough to report a parameter, so the rest of its eight are
                // skipped.
                break;
            }
        }
    }
    return r;
}

// Reinterprets the SDK's 16-bit characters as JUCE's UTF-16 units and reads up to the terminating
// zero. The callers zero their buffers first, so a name that was never filled in reads as empty.
juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

/** The program lists as a VST3 host sees them: JUCE's VST3 client publishes one ("Factory
    Presets") even for a single program, while JUCE's hosting shows none, so the check asks the
    component's unit interface directly. Every list needs a name and each program a name. */
CheckResult checkProgramScan (juce::AudioPluginInstance& plugin)
{
    using namespace Steinberg;
    CheckResult r { "program scan", true, {} };
    // The plug-in calls back the visit method that matches its format. For anything but VST3 the
    // pointer stays null, and the test below turns that into a failed result.
    struct ComponentOf : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions (visitor);
    auto* component = visitor.component;
    Vst::IUnitInfo* units = nullptr;
    // A successful queryInterface hands over a counted reference, which the release after the
    // loops gives back. Leaving the loops early would need the same release.
    if (component == nullptr || component->queryInterface (Vst::IUnitInfo_iid, reinterpret_cast<void**> (&units)) != kResultOk
        || units == nullptr)
        return { r.name, false, "the component has no unit information" };

    const int32 lists = units->getProgramListCount();
    for (int32 l = 0; l < lists; ++l)
    {
        Vst::ProgramListInfo info {};
        if (units->getProgramListInfo (l, info) != kResultOk)
        {
            // Assigning a whole new result drops the names gathered so far, so the detail holds
            // the latest failure alone.
            r = { r.name, false, "program list " + juce::String (l) + " has no description" };
            continue;
        }
        if (fromString128 (info.name).isEmpty())
            r = { r.name, false, "program list " + juce::String (l) + " has no name" };
        for (int32 i = 0; i < info.programCount; ++i)
        {
            Vst::String128 name {};
            // Programs are addressed by the list's id, which need not equal its index l. Names are
            // added to the detail only while nothing has failed, so they never trail a failure
            // message.
            if (units->getProgramName (info.id, i, name) != kResultOk || fromString128 (name).isEmpty())
                r = { r.name, false, "program list " + juce::String (l) + ", program " + juce::String (i) + ": has no name" };
            else if (r.passed)
                r.detail << fromString128 (info.name) << " " << i << ": " << fromString128 (name) << "; ";
        }
    }
    units->release();
    // Having no program list at all counts as a pass.
    if (lists == 0 && r.passed)
        r.detail = "no program list";

    // A plug-in that reports no programs is let off; any other must report program 0 as current
    // once it has been selected.
    plugin.setCurrentProgram (0);
    if (plugin.getNumPrograms() > 0 && plugin.getCurrentProgram() != 0)
        r = { r.name, false, "current program is not 0" };
    return r;
}

// Randomises the shared instance, saves its state, loads that into a second instance and compares
// the parameters' texts one by one.
CheckResult checkStateRoundTrip (juce::AudioPluginInstance& plugin, const juce::File& bundle)
{
    CheckResult r { "state round trip", true, {} };
    juce::Random random (7);
    auto& params = plugin.getParameters();
    for (auto* p : params)
        p->setValueNotifyingHost (random.nextFloat());

    // Texts, not normalised values: the plug-in snaps what the host sends, the host's copy does not.
    juce::StringArray expected;
    for (auto* p : params)
        expected.add (p->getCurrentValueAsText());

    juce::MemoryBlock state;
    plugin.getStateInformation (state);

    juce::String error;
    // A second instance starts from its own defaults, so a value missing from the state shows up
    // as a difference instead of being hidden by what the first instance already holds.
    auto fresh = loadBundle (bundle, 48000.0, 512, error);
    if (fresh == nullptr)
        return { r.name, false, error };
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    auto& restored = fresh->getParameters();
    // Parameters are paired by index below, which needs equal counts.
    if (restored.size() != params.size())
        return { r.name, false, "parameter count changed" };
    for (int i = 0; i < params.size(); ++i)
    {
        if (restored[i]->getCurrentValueAsText() != expected[i])
        {
            r.passed = false;
            r.detail << restored[i]->getName (256) << " " << expected[i] << " -> " << restored[i]->getCurrentValueAsText() << "; ";
        }
    }
    // The audio checks use this same instance next, so its parameters go back from random values
    // to their defaults.
    for (auto* p : params)
        p->setValueNotifyingHost (p->getDefaultValue());
    return r;
}

// Stops at the first NaN, infinite or subnormal sample and adds its channel and index to the
// detail. Exact zero passes; something like 1e-40, below the smallest normal float of about
// 1.2e-38, does not.
bool isClean (const juce::AudioBuffer<float>& audio, juce::String& detail)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float x = audio.getSample (c, i);
            if (! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL)
            {
                detail << "bad sample " << x << " at " << c << ":" << i << "; ";
                return false;
            }
        }
    return true;
}

CheckResult checkBlockSizes (juce::AudioPluginInstance& plugin)
{
    CheckResult r { "odd block sizes", true, {} };
    juce::Random random (3);
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        if (! prepare (plugin, rate, 512))
            return { r.name, false, "stereo layout refused" };
        // One second of noise between -0.5 and 0.5, so the sample count follows the rate: 44100,
        // 48000 or 96000.
        juce::AudioBuffer<float> input (2, (int) rate);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
        // No block in the list is longer than the 512 samples announced to prepare, which is the
        // most a host may then send.
        const auto out = render (plugin, input, { 1, 17, 64, 512, 100, 333, 7 });
        if (! isClean (out, r.detail))
            r.passed = false;
        plugin.releaseResources();
    }
    return r;
}

CheckResult checkBypass (juce::AudioPluginInstance& plugin)
{
    CheckResult r { "bypass", true, {} };
    const double rate = 48000.0;
    prepare (plugin, rate, 256);
    auto* bypass = plugin.getBypassParameter();
    if (bypass == nullptr)
        return { r.name, false, "no bypass parameter" };
    bypass->setValueNotifyingHost (1.0f);

    // Read after prepare, since a plug-in may set its latency while preparing.
    const int latency = plugin.getLatencySamples();
    juce::AudioBuffer<float> input (2, (int) rate);
    juce::Random random (5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (c, i, random.nextFloat() - 0.5f);
    const auto out = render (plugin, input, { 256 });

    // After the 30 ms crossfade the output is the input delayed by the latency.
    const int settle = (int) (0.03 * rate) + 256;
    // Comparison starts at sample 1696, which is 1440 for 30 ms at 48 kHz plus one block of 256,
    // or at the latency if that is larger, so i - latency never goes negative. Samples must match
    // exactly, so even a rounding difference fails. The break leaves one channel, and the test of
    // r.passed ends the other loop.
    for (int c = 0; c < 2 && r.passed; ++c)
        for (int i = juce::jmax (settle, latency); i < out.getNumSamples(); ++i)
            if (out.getSample (c, i) != input.getSample (c, i - latency))
            {
                r.passed = false;
                r.detail << "sample " << i << " differs from the delayed input";
                break;
            }
    // Switched off again so that the next check sees the plug-in processing.
    bypass->setValueNotifyingHost (0.0f);
    plugin.releaseResources();
    return r;
}

CheckResult checkLatencyAndTail (juce::AudioPluginInstance& plugin)
{
    prepare (plugin, 48000.0, 512);
    const int latency = plugin.getLatencySamples();
    const double tail = plugin.getTailLengthSeconds();
    plugin.releaseResources();
    // A latency or tail of zero is fine, but an infinite tail fails along with NaN and negative
    // values.
    if (latency < 0 || ! std::isfinite (tail) || tail < 0.0)
        return { "latency and tail", false, "latency " + juce::String (latency) + ", tail " + juce::String (tail) };
    return { "latency and tail", true, "latency " + juce::String (latency) + ", tail " + juce::String (tail) + " s" };
}
} // namespace

std::vector<CheckResult> runConformance (const juce::File& bundle)
{
    juce::String error;
    auto plugin = loadBundle (bundle, 48000.0, 512, error);
    if (plugin == nullptr)
        return { { "load", false, error } };

    // A failed check does not stop the later ones, so the results come back in the order run, one
    // for each.
    std::vector<CheckResult> results;
    results.push_back ({ "load", true, plugin->getName() });
    results.push_back (checkBusLayouts (*plugin));
    results.push_back (checkParameterScan (*plugin));
    results.push_back (checkProgramScan (*plugin));
    results.push_back (checkStateRoundTrip (*plugin, bundle));
    results.push_back (checkBlockSizes (*plugin));
    results.push_back (checkBypass (*plugin));
    results.push_back (checkLatencyAndTail (*plugin));
    return results;
}
} // namespace vesk::host
