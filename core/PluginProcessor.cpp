#include "core/PluginProcessor.h"
#include "common/Resources.h"
#include "core/Worker.h"

#include <cstring>
#include <iterator>

using namespace vesk;

namespace
{
constexpr float silenceThreshold = 3.2e-4f;
constexpr int silentSamplesCap = 1 << 28;
constexpr const char* rebuildParameterIds[] = { ParamIds::intensity, ParamIds::tail, ParamIds::size, ParamIds::damping };
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout VeskAudioProcessor::createParameterLayout()
{
    return vesk::createParameterLayout();
}

VeskAudioProcessor::VeskAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMS", createParameterLayout())
{
    // Before any FFT of ours is planned (the worker's analysis plans too).
    vesk::makeFftPlanningThreadSafe();
    formatManager.registerBasicFormats();

    rawIntensity = parameters.getRawParameterValue (ParamIds::intensity);
    rawMix = parameters.getRawParameterValue (ParamIds::mix);
    rawBalanceAuto = parameters.getRawParameterValue (ParamIds::balanceAuto);
    rawToneAmount = parameters.getRawParameterValue (ParamIds::toneAmount);
    rawSpaceAmount = parameters.getRawParameterValue (ParamIds::spaceAmount);
    rawTail = parameters.getRawParameterValue (ParamIds::tail);
    rawOutput = parameters.getRawParameterValue (ParamIds::output);
    rawTape = parameters.getRawParameterValue (ParamIds::tape);
    rawAutoEq = parameters.getRawParameterValue (ParamIds::autoEq);
    rawSpace = parameters.getRawParameterValue (ParamIds::space);
    rawPreDelay = parameters.getRawParameterValue (ParamIds::preDelay);
    rawSize = parameters.getRawParameterValue (ParamIds::size);
    rawDamping = parameters.getRawParameterValue (ParamIds::damping);
    rawDuck = parameters.getRawParameterValue (ParamIds::duck);
    rawDuckRelease = parameters.getRawParameterValue (ParamIds::duckRelease);
    rawFreeze = parameters.getRawParameterValue (ParamIds::freeze);
    rawGlitch = parameters.getRawParameterValue (ParamIds::glitch);
    rawGlitchSync = parameters.getRawParameterValue (ParamIds::glitchSync);
    rawGlitchAmount = parameters.getRawParameterValue (ParamIds::glitchAmount);
    rawNoiseType = parameters.getRawParameterValue (ParamIds::noiseType);
    rawNoiseLevel = parameters.getRawParameterValue (ParamIds::noiseLevel);
    rawNoiseFollow = parameters.getRawParameterValue (ParamIds::noiseFollow);
    rawNoiseStop = parameters.getRawParameterValue (ParamIds::noiseStop);
    rawRate = parameters.getRawParameterValue (ParamIds::rate);
    rawRateDry = parameters.getRawParameterValue (ParamIds::rateDry);
    rawRateReverb = parameters.getRawParameterValue (ParamIds::rateReverb);
    rawRateNoise = parameters.getRawParameterValue (ParamIds::rateNoise);
    rawSmooth = parameters.getRawParameterValue (ParamIds::smooth);
    rawImprint = parameters.getRawParameterValue (ParamIds::imprint);
    rawPitch = parameters.getRawParameterValue (ParamIds::pitch);
    rawMud = parameters.getRawParameterValue (ParamIds::mud);
    rawBypass = parameters.getRawParameterValue (ParamIds::bypass);
    bypassParameter = parameters.getParameter (ParamIds::bypass);

    for (int lfo = 0; lfo < ModulationMatrix::numLfos; ++lfo)
    {
        auto& settings = lfoSettings[(size_t) lfo];
        settings.rate = parameters.getRawParameterValue (lfoRateId (lfo));
        settings.sync = parameters.getRawParameterValue (lfoSyncId (lfo));
        settings.div = parameters.getRawParameterValue (lfoDivId (lfo));
        settings.shape = parameters.getRawParameterValue (lfoShapeId (lfo));
        settings.retrig = parameters.getRawParameterValue (lfoRetrigId (lfo));
    }

    const auto& targetIds = getModulationTargetIds();
    for (int t = 0; t < targetIds.size(); ++t)
    {
        targetParameters[(size_t) t] = parameters.getParameter (targetIds[t]);
        jassert (targetParameters[(size_t) t] != nullptr);
        modulatedValues[(size_t) t].store (parameters.getRawParameterValue (targetIds[t])->load());
    }

    for (auto* id : rebuildParameterIds)
        parameters.addParameterListener (id, this);
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            parameters.addParameterListener (withId->paramID, &parameterChanges);

    libraryRoot = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Sorvan");

    noisePlayer.bank = noiseBank.get();

    spectralSmoother.prepare (44100.0, 2);
    if (getLatencySamples() != spectralSmoother.getFrameLength())
        setLatencySamples (spectralSmoother.getFrameLength());

    worker = std::make_unique<Worker> (*this);
    worker->start();

    // A new instance starts with the built-in initial sound, its space heard at once.
    captureBaseline();
    int initialBytes = 0;
    if (const char* data = resources::findByFileName (resources::getPresetTable(), "Init Vesk.studio", initialBytes))
        if (const auto initial = presets::parsePresetTree (data, (size_t) initialBytes, presets::studioKind); initial.isValid())
            applyStudioPreset (initial, "Factory/Init Vesk");
    learningEpoch.store (spaceEpoch.load()); // no learning was pending before the initial sound

    if (wrapperType == wrapperType_VST3)
        messageThreadRest->enable();
}

VeskAudioProcessor::~VeskAudioProcessor()
{
    for (auto* id : rebuildParameterIds)
        parameters.removeParameterListener (id, this);
    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            parameters.removeParameterListener (withId->paramID, &parameterChanges);
    // Joined before it is released: until then the thread may still be inside the processor.
    if (worker != nullptr)
        worker->stop();
    worker.reset();
}

const juce::String VeskAudioProcessor::getProgramName (int)
{
    // Hosts list the one program by name and refuse an empty one.
    return presetName.isNotEmpty() ? presetName : juce::String (initialPresetName);
}

juce::AudioProcessorParameter* VeskAudioProcessor::getBypassParameter() const
{
    // The VST3 wrapper asks on every process call: no look-up by name there.
    return bypassParameter;
}

double VeskAudioProcessor::getTailLengthSeconds() const
{
    const double intensity = rawIntensity->load();
    return juce::jmax (juce::jmin (intensity, 2.0), 1.0) * rawTail->load() + rawPreDelay->load() / 1000.0;
}

bool VeskAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    if (out != mono && out != stereo)
        return false;
    return in == out || (in == mono && out == stereo);
}

void VeskAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const double fs = sampleRate;
    const int maxBlock = juce::jmax (maximumExpectedSamplesPerBlock, 1);
    const int channels = getTotalNumOutputChannels();
    preparedBlockSize = maxBlock;

    spaceEngine.prepare (fs, maxBlock, channels);

    spectralSmoother.prepare (fs, channels);
    imprintState.prepare (fs, channels);
    if (getLatencySamples() != spectralSmoother.getFrameLength())
        setLatencySamples (spectralSmoother.getFrameLength());
    const int latency = getLatencySamples();

    // The selected texture is decoded now, so the first blocks can play it.
    noisePlayer.prepare (fs, maxBlock);
    if (const int noiseIndex = (int) std::lround (rawNoiseType->load()); noiseIndex >= 0 && noiseIndex < noiseBank->getNumEntries())
        noiseBank->getLoaded (noiseIndex);
    noiseRateFilter.prepare (fs);
    if (noiseBuffer.getNumChannels() != 2 || noiseBuffer.getNumSamples() != maxBlock)
        noiseBuffer.setSize (2, maxBlock);

    smoothState.prepare (fs);
    finishEq.prepare (fs, channels);
    mudState.prepare (fs);
    widthStage.prepare (fs);
    outputGain.prepare (fs, rawOutput->load());

    const int ringChannels = juce::jmax (2, channels);
    if (dryRing.getNumChannels() != ringChannels || dryRing.getNumSamples() != latency + 1)
        dryRing.setSize (ringChannels, latency + 1);
    if (! dryRing.hasBeenCleared())
        dryRing.clear();
    dryWritePos = 0;

    if (dryDelayed.getNumChannels() != ringChannels || dryDelayed.getNumSamples() != maxBlock)
        dryDelayed.setSize (ringChannels, maxBlock);
    if (leadInBuffer.getNumChannels() != ringChannels || leadInBuffer.getNumSamples() != maxBlock)
        leadInBuffer.setSize (ringChannels, maxBlock);

    {
        const juce::ScopedLock sl (recordLock);
        // A recording made at another rate ends here and is analysed at the rate it was made at.
        if (isRecording.load() && std::abs (fs - recordingRate) > 0.5 && isRecording.exchange (false))
            recordingFinished.store (true);

        // Never resize under a recording that is running or waiting to be copied.
        if (! isRecording.load() && ! recordingFinished.load())
            sizeRecordBuffer (fs);
    }

    bypassMix.reset ((int) std::floor (0.03 * fs));
    bypassMix.setCurrentAndTargetValue (rawBypass->load() > 0.5f ? 1.0f : 0.0f);

    // A host bounces after a prepare: the LFOs start over from phase 0 and their generators
    // from the seed, so the same bounce renders the same samples. (Host-synced LFOs take their
    // phase from the host's position while it plays.)
    for (auto& lfo : lfoStates)
        lfo = LfoState {};
    modulatedCheckSamples = 0;
    // The check every 50 ms of audio, in whole sub-blocks so that it falls on the timeline's grid.
    modulatedCheckPeriod = juce::jmax (1, juce::roundToInt (0.05 * fs / modulatedSubBlock)) * modulatedSubBlock;
    bounceStartDue.store (true);
    resting = false;
    restQuietSamples = 0;

    hostSampleRate.store (fs);
    requestRebuild();
}

void VeskAudioProcessor::reset()
{
    bounceStartDue.store (true);
}

void VeskAudioProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    offlineRendering.store (isNonRealtime);
}

void VeskAudioProcessor::startBounce()
{
    // Offline, a bounce renders the same samples whatever happened before it: hosts differ in
    // whether they prepare, reset or only flag the blocks as offline, and the worker may have
    // been building when the flag arrived. Everything starts as in a new instance: any build
    // of the worker has ended (and what it handed over is dropped), every stage, LFO and
    // generator starts over, smoothed values start at this block's settings, and the response
    // for them is built before this block and faded in from silence as the first one is.
    const juce::ScopedLock sl (rebuildLock);
    if (hostSampleRate.load() > 0.0 && preparedBlockSize > 0) // else never prepared: nothing to start over
        prepareToPlay (hostSampleRate.load(), preparedBlockSize);
    spaceEngine.restartWithoutResponse (timelineTied);
    synthesisCache.reset();
    wasPlaying = false;
    bounceStartDue.store (false);
}

void VeskAudioProcessor::startBounceOnTimeline (int numChannels)
{
    // Everything whose result depends on where the stream began (the convolver's partitions, the
    // auto EQ's frames, the LFOs' first response) begins on the timeline's grid of leadInGrid
    // samples at or before the host's first block: the silence from there to that block is run
    // through the chain first, as if the host had started there. A pre-roll that begins
    // anywhere in the same stretch of the grid then gives the same samples.
    const auto blockStart = timelineSample;
    const auto gridStart = blockStart - (((blockStart % leadInGrid) + leadInGrid) % leadInGrid);
    const double blockPpq = ppqPosition;
    const double beatsPerSample = bpm / 60.0 / juce::jmax (hostSampleRate.load(), 1.0);
    timelineSample = gridStart;
    ppqPosition = blockPpq + (double) (gridStart - blockStart) * beatsPerSample;
    startBounce();
    runLfos (0, 0);
    buildRequestedResponse();

    const int chunk = juce::jmin (preparedBlockSize, leadInBuffer.getNumSamples());
    const int subBlockLength = modulationMatrix.anySlotInUse() ? modulatedSubBlock : chunk;
    const auto savedSilent = silentSamples;
    for (auto at = gridStart; chunk > 0 && at < blockStart;)
    {
        const int length = (int) juce::jmin ((juce::int64) chunk, blockStart - at);
        timelineSample = at;
        ppqPosition = blockPpq + (double) (at - blockStart) * beatsPerSample;
        leadInBuffer.clear();
        juce::AudioBuffer<float> lead (leadInBuffer.getArrayOfWritePointers(),
                                       juce::jlimit (1, leadInBuffer.getNumChannels(), numChannels), 0, length);
        processChunk (lead, 0, juce::jmin (subBlockLength, length));
        at += length;
    }
    silentSamples = savedSilent;
    timelineSample = blockStart;
    ppqPosition = blockPpq;
}

//==============================================================================
void VeskAudioProcessor::releaseResources()
{
    spaceEngine.release();
}

void VeskAudioProcessor::completeRebuildsOffline (int numSamples)
{
    // Offline, wall-clock time means nothing: whatever was asked of the response before this block
    // is built now, on this thread, and heard from this block on, so two renders are identical.
    // Moved by an LFO, the response is looked at every 50 ms of audio, as the worker does (on
    // the host's timeline, at the sub-blocks that start a period: checkModulatedResponseAt).
    if (! timelineTied && irParametersModulated())
    {
        modulatedCheckSamples += numSamples;
        if (modulatedCheckSamples >= (int) (0.05 * hostSampleRate.load()))
        {
            modulatedCheckSamples = 0;
            if (irParametersChanged())
                rebuildRequests.fetch_add (1);
        }
    }
    buildRequestedResponse();
}

void VeskAudioProcessor::checkModulatedResponseAt (int startSample, int numSamples)
{
    const auto at = timelineSample + startSample;
    if (at % modulatedCheckPeriod != 0 || ! irParametersModulated())
        return;
    // The LFOs as they stand at this sub-block (on the timeline they depend on its position
    // alone, so processSubBlock running them again gives the same values).
    runLfos (startSample, numSamples);
    if (irParametersChanged())
        rebuildRequests.fetch_add (1);
    buildRequestedResponse();
}

void VeskAudioProcessor::buildRequestedResponse()
{
    if (builtRequests.load() == rebuildRequests.load())
        return;

    const juce::ScopedLock sl (rebuildLock);
    const auto newest = rebuildRequests.load();
    if (builtRequests.load() == newest)
        return; // the worker's build, finished while we waited, was the newest
    rebuildRequested.store (false);
    buildImpulseResponse();
    builtRequests.store (newest);
}

[[gnu::hot]] void VeskAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const bool offline = isNonRealtime();
    offlineRendering.store (offline);
    if (engineNonRealtime != (int) offline)
    {
        spaceEngine.setNonRealtime (offline);
        engineNonRealtime = (int) offline;
    }
    const bool startsBounce = offline && (bounceStartDue.load() || ! lastBlockOffline);
    lastBlockOffline = offline;

    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();
    numSubBlocks = 0;

    if (numIn == 1 && numOut > 1 && n > 0 && buffer.getNumChannels() > 1 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, n);
    for (int c = juce::jmax (2, numIn); c < juce::jmin (numOut, buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, n);

    measureInput (buffer, numIn);
    if (isRecording.load())
        record (buffer);

    readTransport();
    timelineTied = offline && timelineValid;
    if (startsBounce && timelineTied)
        startBounceOnTimeline (buffer.getNumChannels());
    else if (startsBounce)
        startBounce();
    // On the timeline a bounce's first block is wherever the host's pre-roll began, no start of
    // the music: there a retriggered LFO runs from the timeline's start.
    for (int lfo = 0; lfo < ModulationMatrix::numLfos; ++lfo)
        if (hostPlaying && ! wasPlaying && ! timelineTied && lfoSettings[(size_t) lfo].retrig->load() > 0.5f)
            retriggerLfo (lfo);
    wasPlaying = hostPlaying;
    if (startsBounce)
        runLfos (0, 0); // the first response is built from the LFOs' values at this block's start
    if (offline)
        completeRebuildsOffline (n);

    if (n == 0)
        return;

    const bool restNow = restPossible (numIn) && ! startsBounce;
    if (resting && ! restNow)
    {
        // Input or a setting is back: the chain runs from emptied stages, as when it came to rest.
        resting = false;
        emptyStagesAfterEngine();
    }
    if (resting)
    {
        restingBlocks.fetch_add (1);
        if (restSkipping)
        {
            restBlock (buffer);
            return;
        }
    }

    const int subBlockLength = modulationMatrix.anySlotInUse() ? modulatedSubBlock : n;

    // A block longer than promised is cut into prepared-size chunks, so the dry delay and the
    // bypass crossfade are never skipped.
    if (n <= preparedBlockSize || preparedBlockSize <= 0)
    {
        processChunk (buffer, 0, subBlockLength);
    }
    else
    {
        for (int start = 0; start < n; start += preparedBlockSize)
        {
            const int len = juce::jmin (preparedBlockSize, n - start);
            juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, len);
            processChunk (chunk, start, juce::jmin (subBlockLength, len));
        }
    }
    // Zeros leave with a plus sign, as a resting block writes them, so the two agree bit for bit.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        juce::FloatVectorOperations::add (buffer.getWritePointer (c), 0.0f, n);
    followRest (buffer, restNow);
}

[[gnu::hot]] bool VeskAudioProcessor::restSettingsUnchanged() noexcept
{
    constexpr size_t numRaws = 32;
    decltype (restSettings) now = restSettings;
    // Two values that are not parameters: the balance, and the generation as bits (a clear or a
    // new space is a change like any setting).
    now[numRaws] = autoBalance.load();
    const auto generation = spaceEngine.getGeneration();
    static_assert (numRaws + 1 + (sizeof (generation) + sizeof (float) - 1) / sizeof (float) <= std::tuple_size_v<decltype (restSettings)>);
    std::memcpy (&now[numRaws + 1], &generation, sizeof (generation));

    // The parameters are read only when one of them has changed since the last comparison (the
    // count moves after the raw value is stored): in a resting block each of them would be one
    // more object to fetch, cold after the pause between blocks.
    const auto count = parameterChanges.changes.load (std::memory_order_acquire);
    restCountStill = count == restSettingsCount;
    if (! restCountStill)
    {
        restSettingsCount = count;
        copyLfoSettingsForRest();
        const std::atomic<float>* const raws[] = {
            rawIntensity, rawMix, rawBalanceAuto, rawToneAmount, rawSpaceAmount, rawTail, rawOutput, rawTape,
            rawAutoEq, rawSpace, rawPreDelay, rawSize, rawDamping, rawDuck, rawDuckRelease, rawFreeze, rawGlitch,
            rawGlitchSync, rawGlitchAmount, rawNoiseType, rawNoiseLevel, rawNoiseFollow, rawNoiseStop, rawRate,
            rawRateDry, rawRateReverb, rawRateNoise, rawSmooth, rawImprint, rawPitch, rawMud, rawBypass
        };
        static_assert (std::size (raws) == numRaws);
        for (size_t i = 0; i < numRaws; ++i)
            now[i] = raws[i]->load();
    }
    const bool same = std::memcmp (now.data(), restSettings.data(), sizeof (now)) == 0;
    restSettings = now;
    return same;
}

[[gnu::hot]] bool VeskAudioProcessor::restPossible (int numIn) noexcept
{
    // Always compared, so a change is seen on the block it happens in.
    const bool settingsStill = restSettingsUnchanged();
    // Digital silence only: any other input gives a result that has to be computed.
    if (! settingsStill || numIn <= 0 || ! inputSilent || modulationMatrix.anySlotInUse())
        return false;
    // Sources that sound without input. The two settings among them were checked by the block
    // before when it rested and no parameter has changed since.
    if (! (resting && restCountStill) && (rawFreeze->load() > 0.5f || rawNoiseLevel->load() > 0.0f))
        return false;
    // Work the engine still has to pick up.
    return ! (spaceEngine.isFrozen() || ! spaceEngine.isIdle() || spaceEngine.hasHandoverWaiting()
              || noisePlayer.isActive() || bypassMix.isSmoothing());
}

[[gnu::hot]] bool VeskAudioProcessor::isDigitalSilence (const juce::AudioBuffer<float>& buffer) noexcept
{
    // The bits of every sample but their signs, or-ed together (one pass the compiler vectorises):
    // zero for zeros of either sign only; a NaN or a denormal counts as sound.
    const int n = buffer.getNumSamples();
    std::uint32_t bits = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
        {
            std::uint32_t b;
            std::memcpy (&b, x + i, sizeof (b));
            bits |= b << 1;
        }
    }
    return bits == 0;
}

void VeskAudioProcessor::emptyStagesAfterEngine() noexcept
{
    // What is left in them lies below the floor; emptied, they give exact zeros for silence.
    imprintState.reset();
    smoothState.reset();
    finishEq.clearStates();
    mudState.reset();
    spectralSmoother.reset();
    noiseRateFilter.reset();
}

[[gnu::hot]] void VeskAudioProcessor::restBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    // The LFOs move on as the full chain moves them (no slot is in use, so one call per chunk);
    // the dry ring holds only zeros, so where it stands does not matter. With no slot in use the
    // offsets runLfos would publish are zero and the modulated values the raw ones, as the
    // blocks before the rest left them: only the LFOs themselves move.
    const int n = buffer.getNumSamples();
    const int chunk = preparedBlockSize > 0 ? preparedBlockSize : n;
    float values[ModulationMatrix::numLfos] {};
    for (int start = 0; start < n; start += chunk)
        advanceLfos (start, juce::jmin (chunk, n - start), values, true);
    buffer.clear();
}

void VeskAudioProcessor::followRest (const juce::AudioBuffer<float>& buffer, bool possible) noexcept
{
    const int n = buffer.getNumSamples();
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = juce::jmax (peak, buffer.getMagnitude (c, 0, n));
    restQuietSamples = possible && peak <= restFloor ? juce::jmin (restQuietSamples + n, silentSamplesCap) : 0;
    if (! resting && restQuietSamples >= (int) (restAfterSeconds * hostSampleRate.load()))
    {
        resting = true;
        emptyStagesAfterEngine();
    }
}

void VeskAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The host's own bypass path: the bypass parameter drives the same crossfade.
    processBlock (buffer, midi);
}

[[gnu::hot]] void VeskAudioProcessor::measureInput (const juce::AudioBuffer<float>& buffer, int numIn) noexcept
{
    const int n = buffer.getNumSamples();
    inputSilent = isDigitalSilence (buffer);
    float peak = 0.0f;
    if (! inputSilent)
        for (int c = 0; c < juce::jmin (buffer.getNumChannels(), numIn); ++c)
            peak = juce::jmax (peak, buffer.getMagnitude (c, 0, n));
    inputMeter.store (juce::jmax (peak, 0.9f * inputMeter.load()));
    if (n > 0)
        silentSamples = peak < silenceThreshold ? juce::jmin (silentSamples + n, silentSamplesCap) : 0;
}

void VeskAudioProcessor::sizeRecordBuffer (double fs)
{
    const int capacity = (int) (30.0 * fs);
    if (recordBuffer.getNumChannels() != 2 || recordBuffer.getNumSamples() != capacity)
        recordBuffer.setSize (2, capacity);
}

void VeskAudioProcessor::record (const juce::AudioBuffer<float>& buffer) noexcept
{
    // Announce the append before looking at the flag; the worker's fallback does the opposite,
    // so one of the two always sees the other.
    recordAppending.store (true);
    if (isRecording.load())
        appendToRecording (buffer);
    recordAppending.store (false);
}

void VeskAudioProcessor::appendToRecording (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const int capacity = recordBuffer.getNumSamples();
    const int recorded = recordedSamples.load();
    if (stopRequested.exchange (false) || recorded >= capacity)
    {
        // Whoever turns isRecording off ends the recording, exactly once.
        if (isRecording.exchange (false))
        {
            recordingFinished.store (true);
            if (worker != nullptr)
                worker->wakeUp();
        }
        return;
    }

    const int count = juce::jmin (capacity - recorded, n);
    float level = 0.0f;
    for (int r = 0; r < recordBuffer.getNumChannels(); ++r)
    {
        const int source = juce::jmin (r, numChannels - 1);
        if (source < 0 || buffer.hasBeenCleared())
        {
            if (! recordBuffer.hasBeenCleared())
                recordBuffer.clear (r, recorded, count);
            continue;
        }
        recordBuffer.copyFrom (r, recorded, buffer, source, 0, count);
        level = juce::jmax (level, recordBuffer.getMagnitude (r, recorded, count));
    }
    const int total = recorded + count;
    recordedSamples.store (total);
    recordMeter.store (juce::jmax (level, 0.8f * recordMeter.load()));
    if (total >= capacity && isRecording.exchange (false))
    {
        recordingFinished.store (true);
        if (worker != nullptr)
            worker->wakeUp();
    }
}

void VeskAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int chunkStart, int subBlockLength)
{
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    const bool dryFits = n <= dryDelayed.getNumSamples();
    if (dryFits)
        delayDry (buffer, n);

    // On the host's timeline the sub-blocks fall on its grid, wherever the host's blocks begin.
    const bool onGrid = timelineTied && subBlockLength == modulatedSubBlock;
    for (int s = 0; s < n;)
    {
        int length = juce::jmin (subBlockLength, n - s);
        if (onGrid)
        {
            const auto at = timelineSample + chunkStart + s;
            const int into = (int) (((at % modulatedSubBlock) + modulatedSubBlock) % modulatedSubBlock);
            length = juce::jmin (modulatedSubBlock - into, n - s);
            checkModulatedResponseAt (chunkStart + s, length);
        }
        juce::AudioBuffer<float> sub (buffer.getArrayOfWritePointers(), numChannels, s, length);
        processSubBlock (sub, chunkStart + s);
        s += length;
    }

    // Bypass crossfade against the latency-matched dry copy; the chain above ran in full regardless.
    bypassMix.setTargetValue (rawBypass->load() > 0.5f ? 1.0f : 0.0f);
    if (dryFits && (bypassMix.isSmoothing() || bypassMix.getTargetValue() > 0.5f))
    {
        const int channels = juce::jmin (dryRing.getNumChannels(), numChannels);
        for (int i = 0; i < n; ++i)
        {
            const float g = bypassMix.getNextValue();
            for (int c = 0; c < channels; ++c)
            {
                auto* out = buffer.getWritePointer (c);
                out[i] = (1.0f - g) * out[i] + g * dryDelayed.getReadPointer (c)[i];
            }
        }
    }
}

float VeskAudioProcessor::modulated (int targetIndex, const std::atomic<float>* raw) const noexcept
{
    return applyModulationOffset (targetIndex, raw->load());
}

void VeskAudioProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startInHostBlock)
{
    // Target indices, in the order of the modulation target list.
    enum Target { tIntensity, tSpaceAmount, tTail, tSpace, tMix, tOutput, tTape, tAutoEq, tPreDelay, tSize,
                  tDamping, tDuck, tDuckRelease, tRate, tNoiseLevel, tNoiseFollow, tToneAmount, tGlitchAmount,
                  tSmooth, tImprint, tPitch, tMud };

    const int m = buffer.getNumSamples();
    runLfos (startInHostBlock, m);

    const float intensity = modulated (tIntensity, rawIntensity);
    SpaceEngine::Params params;
    params.preDelayMs = modulated (tPreDelay, rawPreDelay);
    params.duck = modulated (tDuck, rawDuck);
    params.duckReleaseMs = modulated (tDuckRelease, rawDuckRelease);
    params.freeze = rawFreeze->load() > 0.5f;
    params.apartAmount = juce::jlimit (0.0f, 1.0f, (intensity - 2.0f) / 1.5f);
    params.singAmount = juce::jlimit (0.0f, 1.0f, 2.0f * (intensity - 3.5f));
    params.pitch = modulated (tPitch, rawPitch);
    params.glitch = rawGlitch->load() > 0.5f;
    params.glitchAmount = modulated (tGlitchAmount, rawGlitchAmount);
    params.glitchSync = rawGlitchSync->load() > 0.5f;
    params.hostPlaying = ppqValid && hostPlaying;
    params.ppqPosition = ppqPosition + startInHostBlock / juce::jmax (hostSampleRate.load(), 1.0) * bpm / 60.0;
    params.bpm = bpm;
    params.rateHz = modulated (tRate, rawRate);
    params.rateDry = rawRateDry->load() > 0.5f;
    params.rateReverb = rawRateReverb->load() > 0.5f;

    float tone, space;
    if (rawBalanceAuto->load() > 0.5f)
    {
        const float automatic = autoBalance.load();
        tone = 1.0f - automatic;
        space = automatic;
    }
    else
    {
        tone = modulated (tToneAmount, rawToneAmount);
        space = modulated (tSpaceAmount, rawSpaceAmount);
    }
    const float mix = modulated (tMix, rawMix);

    if (numSubBlocks < maxSubBlockRecords)
        subBlockRecords[(size_t) numSubBlocks] = { startInHostBlock, m, tone, space, mix, params };
    ++numSubBlocks;

    // Noise set-up: the follow envelope is taken from the input as it is here.
    vesk::NoisePlayer::Settings noise;
    noise.level = modulated (tNoiseLevel, rawNoiseLevel);
    noise.follow = modulated (tNoiseFollow, rawNoiseFollow);
    noise.typeIndex = rawNoiseType->load();
    noise.stopOn = rawNoiseStop->load() > 0.5f;
    noise.hostPlaying = hostPlaying;
    noise.silentSamples = silentSamples;
    noise.hostSampleRate = hostSampleRate.load();
    noise.offline = isNonRealtime();
    noise.timelineSample = timelineTied ? timelineSample + startInHostBlock : -1;
    noisePlayer.setUp (buffer, noise);

    imprintState.process (buffer, modulated (tImprint, rawImprint));
    spaceEngine.process (buffer, tone, space, mix, 0.0f, params);

    noisePlayer.renderAndMix (buffer, noiseBuffer, noiseRateFilter, rawRateNoise->load() > 0.5f, params.rateHz);

    smoothState.process (buffer, modulated (tSmooth, rawSmooth));
    finishEq.process (buffer, modulated (tTape, rawTape));
    mudState.process (buffer, modulated (tMud, rawMud));
    spectralSmoother.pushSamples (buffer, modulated (tAutoEq, rawAutoEq));
    widthStage.process (buffer, modulated (tSpace, rawSpace));
    outputGain.process (buffer, modulated (tOutput, rawOutput));
}

void VeskAudioProcessor::delayDry (const juce::AudioBuffer<float>& buffer, int n) noexcept
{
    const int length = dryRing.getNumSamples();
    const int channels = juce::jmin (dryRing.getNumChannels(), buffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        const float* in = buffer.getReadPointer (c);
        float* ring = dryRing.getWritePointer (c);
        float* delayed = dryDelayed.getWritePointer (c);
        int w = dryWritePos;
        for (int i = 0; i < n; ++i)
        {
            ring[w] = in[i];
            if (++w == length)
                w = 0;
            delayed[i] = ring[w];
        }
    }
    if (length > 0)
        dryWritePos = (dryWritePos + n) % length;
}

[[gnu::hot]] void VeskAudioProcessor::readTransport() noexcept
{
    hostPlaying = false;
    ppqValid = false;
    timelineValid = false;
    if (auto* playHead = getPlayHead())
    {
        if (const auto position = playHead->getPosition())
        {
            hostPlaying = position->getIsPlaying();
            if (const auto samples = position->getTimeInSamples(); samples.hasValue()
                && std::abs (*samples) < ((juce::int64) 1 << 50))
            {
                timelineSample = *samples;
                timelineValid = true;
            }
            // A host tempo or position that is not a number is ignored; tempos are kept to 20..999.
            if (const auto tempo = position->getBpm(); tempo.hasValue() && std::isfinite (*tempo))
                bpm = juce::jlimit (20.0, 999.0, *tempo);
            if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq))
            {
                ppqPosition = *ppq;
                ppqValid = true;
            }
        }
    }
}

//==============================================================================
void VeskAudioProcessor::parameterChanged (const juce::String&, float)
{
    // Possibly on the audio thread: the wake is lock-free.
    rebuildRequests.fetch_add (1);
    rebuildRequested.store (true);
    if (worker != nullptr)
        worker->wakeUp();
}

void VeskAudioProcessor::requestRebuild()
{
    rebuildRequests.fetch_add (1);
    rebuildRequested.store (true);
    if (worker != nullptr)
        worker->wakeUp();
}

juce::String VeskAudioProcessor::getStatusText() const
{
    const juce::ScopedLock lock (analysisLock);
    return statusText;
}

void VeskAudioProcessor::setStatusText (const juce::String& text, int code)
{
    {
        const juce::ScopedLock lock (analysisLock);
        statusText = text;
    }
    statusCode.store (code);
    statusCounter.fetch_add (1);
}

int VeskAudioProcessor::getRebuildCount() const noexcept
{
    return worker != nullptr ? worker->getRebuildCount() : 0;
}

bool VeskAudioProcessor::holdWorker (bool shouldHold, int timeoutMs)
{
    if (worker == nullptr)
        return true;
    worker->setHeld (shouldHold);
    if (! shouldHold)
        return true;
    // Whatever step it is in (a rebuild, an analysis) runs to its end first.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (timeoutMs, 0);
    while (! worker->isParked() && worker->isThreadRunning())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}
