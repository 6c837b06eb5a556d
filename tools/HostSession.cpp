/*
 * Loads a VST3 bundle, feeds it audio block by block and reads back sound, parameters, state and
 * thread load. The usual path is loadBundle, then prepare, then render, since prepare fixes the
 * bus layout that render reads its channel counts from. State travels either as the whole host
 * blob or as the component's part inside it, which editComponentState unpacks and repacks.
 * PrivateHome and AssertionWatch change process-wide things, the environment and the current JUCE
 * logger, so they affect code well beyond their own objects.
 */
#include "tools/HostSession.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace vesk::host
{
// Must be built before anything looks up the home folder, because a path already resolved from the
// old HOME is not moved. getNonexistentChildFile picks an unused name, so a second run does not
// land in the first one's folder.
PrivateHome::PrivateHome (const juce::String& name)
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, ""))
{
    folder.createDirectory();
    const auto settings = folder.getChildFile ("sorvan/vesk.settings");
    // replaceWithText needs its parent folder to exist, so that is created first.
    settings.getParentDirectory().createDirectory();
    settings.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"tourDone\" val=\"1\"/>\n"
                              "  <VALUE name=\"lastCheck\" val=\"4102444800000\"/>\n</PROPERTIES>\n");
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    // Where set, these variables take precedence over paths derived from HOME and would lead back
    // to the real user's folders.
    unsetenv ("XDG_DOCUMENTS_DIR");
    unsetenv ("XDG_CONFIG_HOME");
}

// Returns null and fills error if the bundle holds no plug-in or the instance cannot be created.
// Where a bundle describes several plug-ins, the first one found is used.
std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::File& bundle, double sampleRate,
                                                       int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return {};
    }
    return format.createInstanceFromDescription (*found.getFirst(), sampleRate, blockSize, error);
}

// Runs the message loop for the given time so queued callbacks get delivered. Without an existing
// MessageManager it returns at once instead of creating one.
void pumpMessages (int milliseconds)
{
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        mm->runDispatchLoopUntil (milliseconds);
}

// Offers exactly one input and one output bus. A refused layout returns false before
// prepareToPlay, so the plug-in must not be rendered as if it had the requested channels.
bool prepare (juce::AudioProcessor& plugin, double sampleRate, int maxBlockSize, int inputChannels, int outputChannels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputChannels));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputChannels));
    if (! plugin.setBusesLayout (layout))
        return false;
    plugin.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    plugin.prepareToPlay (sampleRate, maxBlockSize);
    // Latency changes reach the host through the message loop.
    pumpMessages (30);
    return true;
}

// Cycles through blockSizes until the input is used up and shortens the last block to fit: 200
// samples with sizes { 64, 100 } run as 64, 100, 36. The output has the input's length, so any
// tail beyond it is lost unless the caller pads the input with silence.
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 const std::vector<int>& blockSizes, const std::function<void (int, int)>& beforeBlock)
{
    const int inChannels = plugin.getTotalNumInputChannels();
    const int outChannels = plugin.getTotalNumOutputChannels();
    // Processing is in place, so the block needs room for whichever side has more channels.
    const int channels = juce::jmax (inChannels, outChannels);
    const int total = input.getNumSamples();
    int maxBlock = 1;
    for (int b : blockSizes)
        maxBlock = juce::jmax (maxBlock, b);

    juce::AudioBuffer<float> output (outChannels, total);
    juce::AudioBuffer<float> block (channels, maxBlock);
    juce::MidiBuffer midi;

    size_t blockIndex = 0;
    for (int start = 0; start < total;)
    {
        // An empty list means blocks of 512. Sizes below 1 are raised to 1, otherwise start would
        // never advance and the loop would not end.
        const int len = juce::jmin (blockSizes.empty() ? 512 : juce::jmax (1, blockSizes[blockIndex++ % blockSizes.size()]),
                                    total - start);
        // Called before the block is processed, so a parameter set here can take effect from
        // sample start.
        if (beforeBlock)
            beforeBlock (start, len);

        // The final true keeps the existing allocation when a block is smaller than an earlier
        // one.
        block.setSize (channels, len, false, false, true);
        block.clear();
        // If the input has fewer channels than the plug-in, its last channel is repeated: a mono
        // input feeds both sides of a stereo plug-in.
        for (int c = 0; c < inChannels; ++c)
            block.copyFrom (c, 0, input, juce::jmin (c, input.getNumChannels() - 1), start, len);

        plugin.processBlock (block, midi);

        for (int c = 0; c < outChannels; ++c)
            output.copyFrom (c, start, block, c, 0, len);
        start += len;
    }
    return output;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& idOrName)
{
    for (auto* p : plugin.getParameters())
    {
        if (p->getName (256) == idOrName)
            return p;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == idOrName)
                return p;
    }
    // Reached only when no name or ID matched, so an ID made of digits wins over an index. An
    // index past the end gives nullptr, as JUCE arrays return a default value there.
    if (idOrName.containsOnly ("0123456789") && idOrName.isNotEmpty())
        return plugin.getParameters()[idOrName.getIntValue()];
    return nullptr;
}

// The parameter itself turns the text into its normalised value. True means the parameter was
// found, not that the text made sense to it.
bool setParameterText (juce::AudioPluginInstance& plugin, const juce::String& idOrName, const juce::String& text)
{
    auto* p = findParameter (plugin, idOrName);
    if (p == nullptr)
        return false;
    p->setValueNotifyingHost (p->getValueForText (text));
    return true;
}

juce::StringArray describeParameters (juce::AudioPluginInstance& plugin)
{
    juce::StringArray lines;
    for (auto* p : plugin.getParameters())
    {
        const float def = p->getDefaultValue();
        lines.add (juce::String (p->getParameterIndex()) + "\t" + p->getName (256) + "\tdefault "
                   + juce::String (def, 6) + " (" + p->getText (def, 256) + ")\tvalue " + p->getCurrentValueAsText()
                   + "\tsteps " + juce::String (p->getNumSteps()));
    }
    return lines;
}

bool saveState (juce::AudioPluginInstance& plugin, const juce::File& file)
{
    juce::MemoryBlock block;
    plugin.getStateInformation (block);
    // An empty state counts as failure and leaves an existing file untouched.
    return block.getSize() > 0 && file.replaceWithData (block.getData(), block.getSize());
}

bool restoreState (juce::AudioPluginInstance& plugin, const juce::File& file)
{
    juce::MemoryBlock block;
    if (! file.loadFileAsData (block) || block.getSize() == 0)
        return false;
    plugin.setStateInformation (block.getData(), (int) block.getSize());
    return true;
}

// The host's state is XML in JUCE's binary wrapping, with the component's own bytes as base64 text
// under IComponent. The result is empty if either layer is missing.
juce::MemoryBlock getComponentState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState, component;
    plugin.getStateInformation (hostState);
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* element = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());
    return component;
}

// Builds the same wrapping that getComponentState opens, with IComponent as its only child. True
// means the state was handed over, not that the plug-in accepted it.
bool setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& blob)
{
    if (blob.isEmpty())
        return false;
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (blob.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
    return true;
}

// On failure the buffer is empty, error is set and sampleRate keeps its old value. Files with more
// than two channels are cut down to two.
juce::AudioBuffer<float> readAudioFile (const juce::File& file, double& sampleRate, juce::String& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = "cannot read " + file.getFullPathName();
        return {};
    }
    // A test host: a bound keeps a damaged header from asking for gigabytes.
    const auto frames = (int) std::min<juce::int64> (reader->lengthInSamples, (juce::int64) (600.0 * 192000.0));
    juce::AudioBuffer<float> audio ((int) juce::jlimit (1u, 2u, reader->numChannels), frames);
    reader->read (&audio, 0, frames, 0, true, true);
    sampleRate = reader->sampleRate;
    return audio;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // A JUCE output stream on an existing file starts at its end, so the old file has to go first
    // or the new data would be appended.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer now owns the stream and deletes it; keeping it here as well would free it twice.
    // Until the writer exists, the unique_ptr still cleans up on the early return.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

AssertionWatch::AssertionWatch()
{
    juce::Logger::setCurrentLogger (this);
}

AssertionWatch::~AssertionWatch()
{
    juce::Logger::setCurrentLogger (nullptr);
}

// Counts JUCE assertion failures and passes every message on to stderr, except the one case below,
// which is replaced by a note and not counted.
void AssertionWatch::logMessage (const juce::String& message)
{
    if (message.startsWith ("JUCE Assertion failure"))
    {
        // Both conditions are needed: an assertion from the VST3 host code on the message thread
        // itself still counts.
        if (message.contains ("juce_VST3PluginFormat.cpp") && juce::MessageManager::getInstanceWithoutCreating() != nullptr
            && ! juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            std::cerr << "note: the plug-in's JUCE client called the host from its own message thread\n";
            return;
        }
        count.fetch_add (1);
    }
    std::cerr << message << std::endl;
}

juce::AudioBuffer<float> makeDemoSignal (double sampleRate, double seconds)
{
    const int n = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> audio (2, n);
    audio.clear();
    // The fixed seed makes each call with the same arguments give the same signal. One generator
    // serves both channels in turn, so their noise differs.
    juce::Random random (1);
    // Two clicks, then a decaying pluck: something a space can be heard on.
    for (int c = 0; c < 2; ++c)
    {
        auto* x = audio.getWritePointer (c);
        x[0] = 0.8f;
        if (n > (int) (0.25 * sampleRate))
            x[(int) (0.25 * sampleRate)] = 0.6f;
        // At 48000 Hz the clicks sit at samples 0 and 12000 and the pluck starts at 24000. A
        // shorter signal simply ends before the later parts.
        const int pluckStart = (int) (0.5 * sampleRate);
        for (int i = pluckStart; i < n; ++i)
        {
            const double t = (i - pluckStart) / sampleRate;
            x[i] += (float) (0.4 * std::exp (-6.0 * t) * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                             + 0.05 * std::exp (-30.0 * t) * (random.nextFloat() * 2.0f - 1.0f));
        }
    }
    return audio;
}

// Sums squares over all channels for samples from up to but not including to, clipped to the
// buffer.
double energyOf (const juce::AudioBuffer<float>& audio, int from, int to)
{
    double sum = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = juce::jmax (0, from); i < juce::jmin (to, audio.getNumSamples()); ++i)
            sum += (double) audio.getSample (c, i) * audio.getSample (c, i);
    return sum;
}

// Takes a snapshot from Linux's /proc, keyed by thread id. CPU time and context switches are
// running totals since each thread began, so load over a period is the difference between two
// snapshots.
std::map<int, ThreadUse> readThreads()
{
    std::map<int, ThreadUse> threads;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        ThreadUse use;
        use.name = task.getChildFile ("comm").loadFileAsString().trim();
        use.cpuNs = task.getChildFile ("schedstat").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
        juce::StringArray lines;
        lines.addLines (task.getChildFile ("status").loadFileAsString());
        for (const auto& line : lines)
            if (line.startsWith ("voluntary_ctxt_switches") || line.startsWith ("nonvoluntary_ctxt_switches"))
                use.wakes += line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
        threads[task.getFileName().getIntValue()] = use;
    }
    return threads;
}

// Takes a ratio of energies, hence the factor 10: 100 gives 20 dB. The tiny offset turns a ratio
// of 0 into -300 dB instead of minus infinity.
double decibels (double ratio) { return 10.0 * std::log10 (ratio + 1e-30); }

// Compares only the channels and samples both buffers share, so callers that care about length
// must check it themselves.
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float d = 0.0f;
    for (int c = 0; c < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
            d = juce::jmax (d, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return d;
}

// Works only if the component's state is itself XML in JUCE's binary form; otherwise it returns
// false without calling edit.
bool editComponentState (juce::AudioPluginInstance& plugin, const std::function<void (juce::XmlElement&)>& edit)
{
    const auto blob = getComponentState (plugin);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (xml == nullptr)
        return false;
    edit (*xml);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);
    return setComponentState (plugin, changed);
}

// Repeats the impulse until two successive responses agree to within 1.0e-6 and wanted, if given,
// accepts the result. This needs at least two rounds, as previous starts empty. An empty buffer
// means it did not settle; the 60 second limit is checked between rounds, so the last one may run
// past it.
juce::AudioBuffer<float> settledImpulse (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize,
                                         const std::function<bool (const juce::AudioBuffer<float>&)>& wanted)
{
    plugin.setNonRealtime (true);
    juce::AudioBuffer<float> silence (2, (int) (3 * sampleRate)), impulse (2, (int) (3 * sampleRate));
    silence.clear();
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    impulse.setSample (1, 0, 1.0f);

    juce::AudioBuffer<float> previous, settled;
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        prepare (plugin, sampleRate, blockSize);
        // Three seconds of silence let earlier sound die away before the impulse is measured.
        render (plugin, silence, { blockSize });
        auto out = render (plugin, impulse, { blockSize });
        if (previous.getNumSamples() == out.getNumSamples() && maxDifference (out, previous) < 1.0e-6f
            && (wanted == nullptr || wanted (out)))
        {
            settled = std::move (out);
            break;
        }
        previous = std::move (out);
        // Gives work waiting on the message thread a chance to finish before the next attempt.
        pumpMessages (100);
    }
    plugin.setNonRealtime (false);
    return settled;
}
} // namespace vesk::host
