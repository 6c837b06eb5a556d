// The learning workflow: a dropped file or a recording becomes the current learned space, and
// the impulse response and voicing follow it and the four parameters that shape them.
#include "core/PluginProcessor.h"
#include "core/AudioDecoding.h"
#include "core/Worker.h"
#include "learning/ImpulseSynthesis.h"
#include "learning/SpaceAnalysis.h"
#include "learning/ToneVoicing.h"

using namespace vesk;

namespace
{
/** The name of a file without its extension; a name that is all extension keeps it. */
juce::String soundNameOf (const juce::String& fileName)
{
    const int dot = fileName.lastIndexOfChar ('.');
    return dot > 0 ? fileName.substring (0, dot) : fileName;
}

/** Linear reading of a curve on an ascending grid, held at both ends. */
float readCurveAt (const std::vector<float>& freqs, const std::vector<float>& curve, float f)
{
    if (f <= freqs.front())
        return curve.front();
    if (f >= freqs.back())
        return curve.back();
    const auto i = (size_t) (std::upper_bound (freqs.begin(), freqs.end(), f) - freqs.begin());
    const double f0 = freqs[i - 1], f1 = freqs[i], c0 = curve[i - 1], c1 = curve[i];
    return (float) (c0 + ((double) f - f0) * (c1 - c0) / (f1 - f0));
}
} // namespace

//==============================================================================
VeskAnalysis VeskAudioProcessor::copyAnalysis() const
{
    const juce::ScopedLock sl (analysisLock);
    return analysis;
}

void VeskAudioProcessor::setAnalysis (VeskAnalysis a)
{
    const bool valid = a.valid;
    {
        const juce::ScopedLock sl (analysisLock);
        analysis = std::move (a);
        statusText = valid ? analysis.sourceName : juce::String();
        autoBalance.store (analysis.balance);
    }
    statusCode.store (valid ? statusReady : statusNone);
    statusCounter.fetch_add (1);
}

void VeskAudioProcessor::clearAnalysis()
{
    VeskAnalysis empty;
    empty.balance = 0.5f;
    setAnalysis (std::move (empty));
    // The old space must neither keep sounding nor keep pulling the input's tone.
    spaceEngine.requestClear();
    imprintState.clearTargets();
}

void VeskAudioProcessor::resetIntensity()
{
    if (auto* p = parameters.getParameter (ParamIds::intensity))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->getDefaultValue());
        p->endChangeGesture();
    }
}

void VeskAudioProcessor::requestFileAnalysis (const juce::String& path)
{
    resetIntensity();
    veskKey.clear();
    learningEpoch.store (spaceEpoch.load());
    setStatusText ("Analyzing " + juce::File (path).getFileName() + "...", statusAnalysing);
    worker->setPendingFile (path);
}

//==============================================================================
void VeskAudioProcessor::startRecording()
{
    resetIntensity();
    if (isRecording.load() || recordBuffer.getNumSamples() == 0)
        return;

    veskKey.clear();
    learningEpoch.store (spaceEpoch.load());
    {
        const juce::ScopedLock sl (analysisLock);
        statusText = "Recording...";
    }
    {
        // A buffer left at an older rate's size while a recording was pending is sized now.
        const juce::ScopedLock sl (recordLock);
        recordingRate = hostSampleRate.load();
        sizeRecordBuffer (recordingRate);
    }
    recordedSamples.store (0);
    recordMeter.store (0.0f);
    stopRequested.store (false);
    recordingFinished.store (false);
    isRecording.store (true);
    statusCode.store (statusRecording);
    statusCounter.fetch_add (1);
    worker->wakeUp();
}

void VeskAudioProcessor::stopRecording()
{
    if (! isRecording.load())
        return;
    stopRequestTime = juce::Time::getMillisecondCounter();
    stopRequested.store (true);
    worker->wakeUp();
}

double VeskAudioProcessor::getRecordedSeconds() const
{
    const double fs = hostSampleRate.load();
    return fs > 0.0 ? recordedSamples.load() / fs : 0.0;
}

void VeskAudioProcessor::finishRecording()
{
    // The host stopped calling the audio callback: end the recording here. Whoever turns
    // isRecording off owns the ending, so it happens exactly once.
    if (isRecording.load() && stopRequested.load()
        && juce::Time::getMillisecondCounter() - stopRequestTime > 300u
        && isRecording.exchange (false))
    {
        while (recordAppending.load()) // an audio block may be appending right now
            juce::Thread::sleep (1);
        statusCode.store (statusAnalysing);
        stopRequested.store (false);
        recordingFinished.store (true);
    }

    if (! recordingFinished.exchange (false))
        return;

    juce::AudioBuffer<float> copy;
    double rate = 0.0;
    {
        // prepareToPlay does not resize the buffer while this copy is made.
        const juce::ScopedLock sl (recordLock);
        const int n = juce::jlimit (1, juce::jmax (1, recordBuffer.getNumSamples()), recordedSamples.load());
        copy.setSize (juce::jmax (1, recordBuffer.getNumChannels()), n);
        copy.clear();
        if (! recordBuffer.hasBeenCleared())
            for (int c = 0; c < recordBuffer.getNumChannels(); ++c)
                copy.copyFrom (c, 0, recordBuffer, c, 0, juce::jmin (n, recordBuffer.getNumSamples()));
        rate = recordingRate > 0.0 ? recordingRate : hostSampleRate.load();
    }

    ++recordingCount;
    setStatusText ("Analyzing recording...", statusAnalysing);
    analyzeBuffer (copy, rate, "Recorded vesk " + juce::String (recordingCount), "Recorded");
}

//==============================================================================
void VeskAudioProcessor::analyzeFile (const juce::String& path)
{
    const juce::File file (path);
    // Decoded apart from this thread: a file that never finishes reading (one that blocks on
    // opening, a stalled share) is given up when the processor goes or a newer file is dropped.
    const auto newerFileWaits = [this] { return worker != nullptr && worker->hasPendingFile(); };
    DecodeLimits limits;
    limits.shouldStop = [newerFileWaits] { return juce::Thread::currentThreadShouldExit() || newerFileWaits(); };
    auto decoded = decodeAudioFileApart (file, limits);
    if (juce::Thread::currentThreadShouldExit() || newerFileWaits())
        return;
    if (! decoded.ok)
    {
        if (learningSuperseded())
            return;
        setStatusText ("Couldn't read " + file.getFileName(), statusError);
        return;
    }
    analyzeBuffer (decoded.buffer, decoded.sampleRate, soundNameOf (file.getFileName()), "File", file.getFileName());
}

void VeskAudioProcessor::analyzeBuffer (const juce::AudioBuffer<float>& buffer, double rate,
                                        const juce::String& name, const juce::String& origin,
                                        const juce::String& readName)
{
    AnalysisOptions options;
    options.numBands = 16;
    options.maxPeaks = 6;
    options.maxT60 = 6.0f;
    // The thread's own exit flag: the processor may be tearing down its worker meanwhile.
    options.shouldStop = [] { return juce::Thread::currentThreadShouldExit(); };

    AnalysisFailure failure = AnalysisFailure::none;
    auto a = analyzeSpace (buffer, rate, options, &failure);
    if (failure == AnalysisFailure::stopped || juce::Thread::currentThreadShouldExit())
        return;
    a.sourceName = name;
    a.origin = origin;
    {
        // A preset or project restored since this request began keeps its space; the status
        // goes back to showing that space.
        const juce::ScopedLock sl (analysisLock);
        if (learningSuperseded())
        {
            setAnalysis (analysis);
            return;
        }
        if (failure == AnalysisFailure::unreadable)
        {
            setStatusText ("Couldn't read " + (readName.isNotEmpty() ? readName : name), statusError);
            return;
        }
        if (failure == AnalysisFailure::silent)
        {
            // Not learned as a space of its own: nothing in it rises above the noise floor.
            setStatusText (name + " holds no sound", statusError);
            return;
        }
        if (! a.valid)
        {
            setStatusText (name + " is too short to analyze", statusError);
            return;
        }
        setAnalysis (std::move (a));
    }
    rebuildRequests.fetch_add (1);
    rebuildImpulseResponse();
}

//==============================================================================
void VeskAudioProcessor::rebuildImpulseResponse()
{
    // Offline the audio thread builds at the block that needs it (completeRebuildsOffline).
    if (offlineRendering.load())
        return;
    const juce::ScopedLock sl (rebuildLock);
    if (offlineRendering.load())
        return;
    const auto newest = rebuildRequests.load();
    buildImpulseResponse();
    builtRequests.store (newest);
}

void VeskAudioProcessor::buildImpulseResponse()
{
    const double fs = hostSampleRate.load();
    // Taken first: a clear that arrives while this rebuild runs wins over its result.
    const auto generation = spaceEngine.getGeneration();
    const auto a = copyAnalysis();
    if (! a.valid || fs <= 0.0)
        return;

    const float intensity = getModulatedValue (ParamIds::intensity);
    const float tail = getModulatedValue (ParamIds::tail);
    const float size = getModulatedValue (ParamIds::size);
    const float damping = getModulatedValue (ParamIds::damping);
    const std::pair<const char*, float> used[] = { { ParamIds::intensity, intensity }, { ParamIds::tail, tail },
                                                   { ParamIds::size, size }, { ParamIds::damping, damping } };
    for (const auto& [id, value] : used)
        lastIrValues[(size_t) getModulationTargetIndex (id)].store (value, std::memory_order_relaxed);

    float longest = 0.05f;
    const auto t60s = playedBandDecays (a); // as the synthesis plays them
    const size_t bands = juce::jmin (t60s.size(), a.bandCentersHz.size());
    for (size_t b = 0; b < bands; ++b)
        longest = juce::jmax (longest, scaledBandDecay (t60s[b], a.bandCentersHz[b], intensity, size, damping));
    const float seconds = juce::jmin (longest + 0.1f, tail);

    const auto tone = designSpaceTone (a, fs, juce::jmin (intensity, 2.0f), size);

    ImprintTarget target;
    if (! a.toneFreqsHz.empty() && a.toneFreqsHz.size() == a.toneCurveDb.size())
    {
        float y[ImprintTarget::numBands];
        float sum = 0.0f;
        for (int k = 0; k < ImprintTarget::numBands; ++k)
        {
            y[k] = readCurveAt (a.toneFreqsHz, a.toneCurveDb, ImprintState::bandFreqsHz[k]);
            sum += y[k];
        }
        const float mean = sum / (float) ImprintTarget::numBands;
        for (int k = 0; k < ImprintTarget::numBands; ++k)
            target.toneDb[k] = y[k] - mean;

        while (target.noteCount < ImprintTarget::maxNotes)
        {
            int best = -1;
            for (int j = 0; j < tone.resonatorCount; ++j)
            {
                bool nearChosen = false;
                for (int n = 0; n < target.noteCount; ++n)
                    nearChosen = nearChosen || std::abs (tone.resonatorFreqHz[j] - target.noteFreqHz[n]) < 1.0f;
                if (nearChosen)
                    continue;
                if (best < 0 || tone.resonatorLevel[j] > tone.resonatorLevel[best])
                    best = j;
            }
            if (best < 0)
                break;
            const int n = target.noteCount++;
            target.noteFreqHz[n] = tone.resonatorFreqHz[best];
            target.noteQ[n] = juce::jlimit (2.0f, 30.0f, tone.resonatorQ[best]);
            target.noteGainDb[n] = juce::jlimit (0.0f, 12.0f, 20.0f * std::log10 (juce::jmax (tone.resonatorLevel[best], 0.0f) + 1.0f));
        }
        target.hasTone = true;
    }
    // Asked under the imprint's lock: a clear between a plain check and the publish would
    // otherwise be followed by this space's targets.
    if (! imprintState.publishIf (target, [this, generation] { return spaceEngine.getGeneration() == generation; }))
        return; // the space was cleared meanwhile

    juce::AudioBuffer<float> ir;
    // Rebuilds driven by an LFO come in quick succession and mostly move decay times only: the
    // band noise of the last one is kept for them. Otherwise nothing is held between rebuilds.
    if (irParametersModulated())
    {
        if (synthesisCache == nullptr)
            synthesisCache = std::make_unique<SynthesisCache>();
        synthesizeImpulse (ir, a, fs, seconds, intensity, size, damping, *synthesisCache);
    }
    else
    {
        synthesisCache.reset();
        synthesizeImpulse (ir, a, fs, seconds, intensity, size, damping);
    }
    lastResponseSamples.store (ir.getNumSamples());
    spaceEngine.setImpulse (ir, fs, tone, generation);
}
