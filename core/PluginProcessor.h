#pragma once

#include "core/MessageThreadRest.h"
#include "core/ModulationMatrix.h"
#include "core/Parameters.h"
#include "engine/SpaceEngine.h"
#include "engine/Imprint.h"
#include "engine/AutoEq.h"
#include "engine/FinishEq.h"
#include "engine/MudStage.h"
#include "engine/OutputGain.h"
#include "engine/SmoothStage.h"
#include "engine/WidthStage.h"
#include "learning/ImpulseSynthesis.h"

#include "engine/NoisePlayer.h"
#include "learning/VeskAnalysis.h"
#include "presets/PresetLibrary.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>

/** Learning status codes, shared with the window. */
enum LearnStatus : int
{
    statusNone = 0,
    statusRecording = 1,
    statusAnalysing = 2,
    statusReady = 3,
    statusError = 4
};

/** The audio processor the host instantiates. Owns every piece of the plug-in's state.
    Threads: the host's message thread (state, editor, requests), the audio thread
    (processBlock), the parameter-changing thread (parameterChanged) and the worker. */
class VeskAudioProcessor : public juce::AudioProcessor,
                           public juce::AudioProcessorValueTreeState::Listener
{
public:
    class Worker;

    VeskAudioProcessor();
    ~VeskAudioProcessor() override;

    const juce::String getName() const override { return "VESK"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    /** Frees the engine's convolver, its thread and its large buffers until the next prepare. */
    void releaseResources() override;
    /** The host's reset (VST3 hosts stop and restart processing): the next offline block
        starts a bounce from the same state as a new instance. */
    void reset() override;
    /** Also tells the worker at once: offline it leaves every build to the audio thread. */
    void setNonRealtime (bool isNonRealtime) noexcept override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** [parameter-changing thread, possibly the audio thread] intensity, tail, size, damping
        moved: only raises the rebuild flag, which the worker polls. Never locks. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** [any thread but audio] Asks the worker for a new impulse response and wakes it. */
    void requestRebuild();

    /** [message thread] Status text, read under analysisLock. */
    juce::String getStatusText() const;

    //==============================================================================
    // Learning: a dropped file or a recording becomes the current learned space.

    /** [any] A copy of the current learned space. */
    vesk::VeskAnalysis copyAnalysis() const;
    /** [any] Installs a space: ready with its name when valid, else idle. Requests no rebuild. */
    void setAnalysis (vesk::VeskAnalysis a);
    /** [message thread] Forgets the space: the engine plays dry, the imprint lets go. */
    void clearAnalysis();
    /** [message thread] Learns from an audio file on the worker. */
    void requestFileAnalysis (const juce::String& path);
    /** [message thread] Records up to 30 s of the input, then learns from it. */
    void startRecording();
    void stopRecording();
    double getRecordedSeconds() const;
    /** [message thread] intensity back to its default, as one gesture. */
    void resetIntensity();

    /** [worker] The steps of the learning workflow. They give up, changing nothing, once the
        calling thread is asked to exit. analyzeBuffer reports a sound it cannot measure as
        "Couldn't read " + readName (name when empty). */
    void analyzeFile (const juce::String& path);
    void analyzeBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate,
                        const juce::String& name, const juce::String& origin,
                        const juce::String& readName = {});
    void finishRecording();
    /** [worker] Builds the impulse response and voicing from the learned space and the four
        parameters. Offline the worker leaves this to the audio thread (see processBlock). */
    void rebuildImpulseResponse();
    /** [tests] Rebuilds the worker has run. */
    int getRebuildCount() const noexcept;
    /** [tests] Length in samples of the response the last rebuild synthesised (0 before any). */
    int getLastResponseSamples() const noexcept { return lastResponseSamples.load(); }
    /** [tests] Holds the worker off its work (see Worker::setHeld). Holding waits, up to timeoutMs,
        until the worker has finished the step it was in and stopped; false if it has not by then. */
    bool holdWorker (bool shouldHold, int timeoutMs = 60000);

    //==============================================================================
    // Modulation. A sub-block's modulated values come from runLfos followed by
    // applyModulationOffset; the worker reads the impulse-response targets.

    /** [audio thread] Advances both LFOs over one sub-block (startSample: offset within the host
        block) and publishes their values and the summed offsets. */
    void runLfos (int startSample, int numSamples) noexcept;
    /** [audio thread] Restarts one LFO at phase 0 with a fresh random pair. */
    void retriggerLfo (int lfo) noexcept;
    /** [audio thread] The modulated plain value of target t for the current sub-block. */
    float applyModulationOffset (int targetIndex, float plainValue) const noexcept;
    /** [audio thread] As above, by parameter ID. Pass an existing juce::String: building one allocates. */
    float applyModulationByName (const juce::String& id, float plainValue) const;
    /** [worker] The value the impulse-response build uses for intensity, tail, size or damping;
        intensity never beyond 2. */
    float getModulatedValue (const juce::String& id) const;
    /** As above, by target index and the parameter's raw value (no look-up by name). */
    float modulatedIrValue (int targetIndex, const std::atomic<float>* raw) const noexcept;
    /** [worker] Whether any used slot targets intensity, tail, size or damping. */
    bool irParametersModulated() const noexcept;
    /** [worker] Whether a modulated impulse-response target moved more than 1 % since the last build. */
    bool irParametersChanged() const;
    /** [message thread] Empties all slots and returns both LFOs' settings to their defaults. */
    void resetModulation();
    /** [message thread] Every parameter but bypass and output to its default, then resetModulation;
        without keepPreset the current preset is forgotten too. */
    void resetToInit (bool keepPreset);

    //==============================================================================
    // Presets. Message thread only (the constructor's thread while constructing); the
    // libraries take no locks.

    /** The clean state against which changes since the last preset load or save are detected. */
    struct PresetBaseline
    {
        vesk::presets::ParamMap params;
        juce::String modulationXml, analysisXml;
        /** Set by a project restore whose project was saved with unsaved changes. */
        bool modifiedLatch = false;
    };

    /** Plain values of every parameter but output, bypass and freeze, which presets never hold. */
    vesk::presets::ParamMap snapshotParameters() const;
    void captureBaseline();
    bool isPresetModified() const;
    void setCurrentPreset (const juce::String& key, const vesk::presets::PresetMeta& meta);
    /** Installs a whole sound: parameters (missing ones to defaults), routing, learned space. */
    void applyStudioPreset (const juce::ValueTree& studio, const juce::String& key);
    juce::ValueTree makeStudioPresetTree (const vesk::presets::PresetMeta& meta) const;
    /** Installs a learned space; an unusable tree changes nothing. */
    void loadSpacePreset (const juce::ValueTree& space, const juce::String& key);
    juce::ValueTree makeSpacePresetTree (const vesk::presets::PresetMeta& meta) const;
    void ensureLibraries();
    vesk::presets::PresetLibrary& getSpaceLibrary();
    vesk::presets::PresetLibrary& getStudioLibrary();
    /** [tests] Whether the libraries have been built (they are built on first use). */
    bool librariesBuilt() const noexcept { return studioLibrary != nullptr && spaceLibrary != nullptr; }
    /** A random learned space other than the current one; false when none can be loaded. */
    bool loadRandomSpace (juce::Random& random);

    //==============================================================================
    // Randomizer (message thread).
    juce::ValueTree& getRandomizeSelection() noexcept { return randomizeSelection; }
    bool isRandomizeGroupEnabled (const juce::String& id) const;
    void setRandomizeGroupEnabled (const juce::String& id, bool on);
    double getRandomizeAmount() const;
    void setRandomizeAmount (double amount);
    /** New values for every enabled group, drawn from random (which advances). */
    void randomize (juce::Random& random);

    /** Per-LFO running state; audio thread only. */
    struct LfoState
    {
        double phase = 0.0;
        float heldValue = 0.0f;
        float nextValue = 0.0f;
        juce::int64 lastCycle = -1;
        juce::Random random { 12345 };
        /** Offline with the host's timeline: the cycles counted at timeline sample anchorSample,
            from where the LFO runs at anchorRateHz (timeline sample 0 is the start of cycle 0). */
        bool anchored = false;
        juce::int64 anchorSample = 0;
        double anchorCycles = 0.0, anchorRateHz = 0.0;

        /** A value in [-1, 1 - 2^-22]. */
        float draw() noexcept { return juce::jmin (random.nextFloat(), 1.0f - 1.0f / 8388608.0f) * 2.0f - 1.0f; }
        /** The random value of one cycle of the timeline, in the same range: offline it depends on
            the cycle alone, not on how many cycles were drawn before. */
        static float drawForCycle (int lfo, juce::int64 cycle) noexcept;
    };

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    juce::AudioFormatManager formatManager;
    juce::ValueTree randomizeSelection { "RandomizeSelection" };
    ModulationMatrix modulationMatrix;

    float editorScale = 1.0f;
    bool advancedOpen = false;
    bool tipsEnabled = true;

    std::atomic<int> statusCounter { 0 };
    std::atomic<int> statusCode { statusNone };
    std::atomic<float> autoBalance { 0.5f };
    std::atomic<float> inputMeter { 0.0f };
    std::atomic<double> hostSampleRate { 0.0 };

    std::atomic<int> recordedSamples { 0 };
    std::atomic<bool> isRecording { false }, stopRequested { false }, recordingFinished { false };
    std::atomic<float> recordMeter { 0.0f };

    /** Set by requests, consumed by the worker. */
    std::atomic<bool> rebuildRequested { false };
    /** Every request counts here; offline, the audio thread builds before a block whenever the
        last build was made before the newest request. */
    std::atomic<juce::uint32> rebuildRequests { 0 }, builtRequests { 0 };

    /** The sound a new instance starts with; also the program's name while no preset is named. */
    static constexpr const char* initialPresetName = "Init Vesk";
    /** The loaded preset: its key, its display name (the one program's name) and its space's key. */
    juce::String presetKey, presetName { initialPresetName }, veskKey;
    juce::File libraryRoot;
    PresetBaseline presetBaseline;

    /** [tests] Read-only views for measurements. */
    int getSilentSamples() const noexcept { return silentSamples; }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }
    const vesk::SpectralSmoother& getSpectralSmoother() const noexcept { return spectralSmoother; }
    const juce::AudioBuffer<float>& getRecordBuffer() const noexcept { return recordBuffer; }
    const LfoState& getLfoState (int lfo) const noexcept { return lfoStates[(size_t) lfo]; }
    double getBpm() const noexcept { return bpm; }

    /** The space engine: the worker hands it responses (setImpulse) and clears (requestClear);
        tests read its state. */
    vesk::SpaceEngine& getSpaceEngine() noexcept { return spaceEngine; }

    /** The noise layer: the window reads its shownFollow and shownGate; tests read the rest. */
    const vesk::NoisePlayer& getNoisePlayer() const noexcept { return noisePlayer; }
    /** The process-wide noise bank this processor shares. */
    vesk::NoiseBank* getNoiseBank() const noexcept { return noiseBank.get(); }

    /** [tests] What the last host block handed to the space engine, sub-block by sub-block
        (the first maxSubBlockRecords of them). */
    struct SubBlockRecord
    {
        int start = 0, length = 0;
        float tone = 0.0f, space = 0.0f, mix = 0.0f;
        vesk::SpaceEngine::Params params;
    };
    static constexpr int maxSubBlockRecords = 256;
    int getNumSubBlocks() const noexcept { return numSubBlocks; }

    /** Rest: once the space engine has gone idle (its input silent for longer than the response,
        its wet path silent) and for restAfterSeconds since then the input has been digital
        silence, the output has stayed at or below restFloor, nothing makes sound on its own
        (freeze, noise, a response waiting to be picked up, a bypass fade, an LFO in use) and no
        setting has moved, every stage after the engine is emptied and the processor rests: a
        host block then only moves the LFOs on and writes zeros, which is what the chain computes
        from that state. The first block with input, or with any setting moved, empties those
        stages again and runs the chain in full from there, so the output is the same whether
        resting blocks skip the chain or not. */
    static constexpr double restAfterSeconds = 1.0;
    static constexpr float restFloor = 5.9604645e-8f; // 2^-24, half a 24-bit step
    /** [audio thread, tests] Whether the processor rests, and how many blocks it has rested. */
    bool isResting() const noexcept { return resting; }
    juce::int64 getRestingBlocks() const noexcept { return restingBlocks.load(); }
    /** [tests] false: resting blocks run the full chain (to compare with the skipped ones). */
    void setRestSkipping (bool shouldSkip) noexcept { restSkipping = shouldSkip; }
    const SubBlockRecord& getSubBlockRecord (int i) const noexcept { return subBlockRecords[(size_t) i]; }

private:
    /** One host block of at most the prepared size, in the fixed order. */
    void processChunk (juce::AudioBuffer<float>& buffer, int chunkStart, int subBlockLength);
    void processSubBlock (juce::AudioBuffer<float>& buffer, int startInHostBlock);
    void measureInput (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;
    void record (const juce::AudioBuffer<float>& buffer) noexcept;
    void appendToRecording (const juce::AudioBuffer<float>& buffer) noexcept;
    void sizeRecordBuffer (double sampleRate);
    void delayDry (const juce::AudioBuffer<float>& buffer, int n) noexcept;
    void readTransport() noexcept;
    /** Whether every channel of the block is digital silence (either sign of zero). */
    static bool isDigitalSilence (const juce::AudioBuffer<float>& buffer) noexcept;
    float modulated (int targetIndex, const std::atomic<float>* raw) const noexcept;
    void setStatusText (const juce::String& text, int code);
    void buildImpulseResponse();
    void completeRebuildsOffline (int numSamples);
    /** Offline: builds now, on this thread, whatever was asked of the response since the last build. */
    void buildRequestedResponse();
    /** Offline on the host's timeline: at each check point of the timeline, whether an LFO has
        moved the response, before the sub-block at startSample is processed. */
    void checkModulatedResponseAt (int startSample, int numSamples);
    bool restSettingsUnchanged() noexcept;
    bool restPossible (int numIn) noexcept;
    void emptyStagesAfterEngine() noexcept;
    void restBlock (juce::AudioBuffer<float>& buffer) noexcept;
    void followRest (const juce::AudioBuffer<float>& buffer, bool possible) noexcept;
    void startBounce();
    /** startBounce for a bounce on the host's timeline: from the grid point at or before the
        first block, through silence up to that block. */
    void startBounceOnTimeline (int numChannels);
    /** The timeline's grid for a bounce's start: a multiple of every block length inside the
        chain (the convolver's largest partition, the auto EQ's frame, the sub-blocks). */
    static constexpr juce::int64 leadInGrid = 32768;
    /** Silence run through the chain before a bounce's first block; sized in prepareToPlay. */
    juce::AudioBuffer<float> leadInBuffer;

    /** Held while a response is built, so offline the audio thread's build follows any build the
        worker had started. */
    juce::CriticalSection rebuildLock;
    /** Whether the host renders offline, as the audio thread last saw it. */
    std::atomic<bool> offlineRendering { false };
    int modulatedCheckSamples = 0;
    /** Set by a prepare or a reset; an offline block after it, or after a real-time block,
        starts a bounce (startBounce). */
    std::atomic<bool> bounceStartDue { true };
    bool lastBlockOffline = false;
    /** The engine's offline flag as last set (-1: not yet): set only when it changes. */
    int engineNonRealtime = -1;

    /** Every space installed from a preset or a project moves this on; a learning request
        remembers the value it was made under, and its result is dropped when that has changed,
        so a file analysis or a recording never replaces a space restored after it began. */
    std::atomic<int> spaceEpoch { 0 };
    std::atomic<int> learningEpoch { 0 };
    /** [message thread] Installs a space from a preset or a project (invalid: cleared). */
    void installRestoredSpace (vesk::VeskAnalysis a);
    /** [message thread] A project or preset held a space that could not be read: the space
        playing stays and the status line says so, naming the lost space when its name was read. */
    void keepSpaceOverDamagedOne (const juce::String& lostName);
    /** [worker] Whether the learning request under way was overtaken by a restored space. */
    bool learningSuperseded() const noexcept { return learningEpoch.load() != spaceEpoch.load(); }

    std::unique_ptr<vesk::presets::PresetLibrary> studioLibrary, spaceLibrary;

    std::unique_ptr<Worker> worker;
    vesk::SpaceEngine spaceEngine;

    // The noise layer: the shared bank outlives the player that points into it.
    std::shared_ptr<vesk::NoiseBank> noiseBank { vesk::NoiseBank::getShared() };
    vesk::NoisePlayer noisePlayer;
    vesk::RateFilter noiseRateFilter;
    juce::AudioBuffer<float> noiseBuffer;
    vesk::SpectralSmoother spectralSmoother;
    vesk::SmoothState smoothState;
    vesk::FinishEq finishEq;
    vesk::MudState mudState;
    vesk::WidthStage widthStage;
    vesk::OutputGain outputGain;

public:
    /** The imprint stage; the worker hands it targets through its own spin lock. */
    vesk::ImprintState imprintState;

private:
    juce::SharedResourcePointer<vesk::MessageThreadRest> messageThreadRest;
    juce::AudioBuffer<float> dryRing, dryDelayed;
    int dryWritePos = 0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassMix;

    juce::CriticalSection analysisLock;
    vesk::VeskAnalysis analysis;
    juce::String statusText;

    // Raw plain values, resolved in this order in the constructor.
    std::atomic<float>* rawIntensity = nullptr;
    std::atomic<float>* rawMix = nullptr;
    std::atomic<float>* rawBalanceAuto = nullptr;
    std::atomic<float>* rawToneAmount = nullptr;
    std::atomic<float>* rawSpaceAmount = nullptr;
    std::atomic<float>* rawTail = nullptr;
    std::atomic<float>* rawOutput = nullptr;
    std::atomic<float>* rawTape = nullptr;
    std::atomic<float>* rawAutoEq = nullptr;
    std::atomic<float>* rawSpace = nullptr;
    std::atomic<float>* rawPreDelay = nullptr;
    std::atomic<float>* rawSize = nullptr;
    std::atomic<float>* rawDamping = nullptr;
    std::atomic<float>* rawDuck = nullptr;
    std::atomic<float>* rawDuckRelease = nullptr;
    std::atomic<float>* rawFreeze = nullptr;
    std::atomic<float>* rawGlitch = nullptr;
    std::atomic<float>* rawGlitchSync = nullptr;
    std::atomic<float>* rawGlitchAmount = nullptr;
    std::atomic<float>* rawNoiseType = nullptr;
    std::atomic<float>* rawNoiseLevel = nullptr;
    std::atomic<float>* rawNoiseFollow = nullptr;
    std::atomic<float>* rawNoiseStop = nullptr;
    std::atomic<float>* rawRate = nullptr;
    std::atomic<float>* rawRateDry = nullptr;
    std::atomic<float>* rawRateReverb = nullptr;
    std::atomic<float>* rawRateNoise = nullptr;
    std::atomic<float>* rawSmooth = nullptr;
    std::atomic<float>* rawImprint = nullptr;
    std::atomic<float>* rawPitch = nullptr;
    std::atomic<float>* rawMud = nullptr;
    std::atomic<float>* rawBypass = nullptr;
    juce::AudioProcessorParameter* bypassParameter = nullptr;

    int silentSamples = 0;

    // Rest (see isResting): the settings as the last block saw them, and how long the input,
    // the settings and the output have been still.
    bool resting = false, restSkipping = true;
    int restQuietSamples = 0;
    std::array<float, 40> restSettings {};
    std::atomic<juce::int64> restingBlocks { 0 };
    /** Whether this block's input is digital silence (set by measureInput). */
    bool inputSilent = false;

    /** Counts every parameter change (called after the raw value is stored, on the changing
        thread, possibly the audio thread), so that a block in which none happened need not read
        every parameter to know it. */
    struct ChangeCounter : juce::AudioProcessorValueTreeState::Listener
    {
        std::atomic<juce::uint32> changes { 1 };
        void parameterChanged (const juce::String&, float) override { changes.fetch_add (1, std::memory_order_release); }
    };
    ChangeCounter parameterChanges;
    /** The count restSettings was last compared at (0: never). */
    juce::uint32 restSettingsCount = 0;
    /** Whether the last restSettingsUnchanged saw no parameter change at all. */
    bool restCountStill = false;

    /** Each LFO's settings as read at the last parameter change, for the resting blocks. */
    struct LfoRestCopy
    {
        int shape = 0;
        bool sync = false;
        double quarterNotes = 1.0;
        float rateHz = 0.0f;
    };
    std::array<LfoRestCopy, ModulationMatrix::numLfos> lfoRestCopies {};
    void copyLfoSettingsForRest() noexcept;
    /** [audio thread] The first half of runLfos: moves both LFOs on over one sub-block and
        publishes their values (for the window) into values and the matrix, nothing else. Reads
        each LFO's settings from the atomics, or from lfoRestCopies when fromRestCopy. */
    void advanceLfos (int startSample, int numSamples, float* values, bool fromRestCopy) noexcept;

    std::array<LfoState, ModulationMatrix::numLfos> lfoStates;
    std::array<juce::RangedAudioParameter*, vesk::modulationTableSize> targetParameters {};
    std::array<float, vesk::modulationTableSize> modulationOffsets {};
    std::array<std::atomic<float>, vesk::modulationTableSize> modulatedValues {};
    /** Written by whichever thread builds a response; read by the worker and, offline, the audio thread. */
    std::array<std::atomic<float>, vesk::modulationTableSize> lastIrValues {};
    /** [worker] What one rebuild leaves for the next while an LFO keeps rebuilding. */
    std::unique_ptr<vesk::SynthesisCache> synthesisCache;

    /** The five settings of each LFO: rate, sync, division, shape, retrigger. */
    struct LfoSettings
    {
        std::atomic<float>* rate = nullptr;
        std::atomic<float>* sync = nullptr;
        std::atomic<float>* div = nullptr;
        std::atomic<float>* shape = nullptr;
        std::atomic<float>* retrig = nullptr;
    };
    std::array<LfoSettings, ModulationMatrix::numLfos> lfoSettings;

    bool wasPlaying = false;
    double ppqPosition = 0.0;
    double bpm = 120.0;
    bool hostPlaying = false, ppqValid = false;
    /** The host's timeline position of the block's first sample, when it gives one. Offline,
        everything that moves on its own (the LFOs, the noise layer, the modulated response's
        checks, the sub-block grid) follows that position rather than the count of blocks since the
        bounce began, so the same span of the timeline renders the same samples however much the
        host ran before it (its pre-roll). */
    juce::int64 timelineSample = 0;
    bool timelineValid = false, timelineTied = false;
    /** Sub-blocks while a slot is in use, and the modulated response's check period offline (a
        whole number of them). */
    static constexpr int modulatedSubBlock = 64;
    int modulatedCheckPeriod = 2400;

    juce::AudioBuffer<float> recordBuffer;
    /** Held by prepareToPlay's resize and the worker's copy of a finished recording. */
    juce::CriticalSection recordLock;
    /** The rate the running or finished recording was made at. */
    double recordingRate = 0.0;
    /** Set by the audio thread while it appends, so the worker's fallback can wait it out. */
    std::atomic<bool> recordAppending { false };
    juce::uint32 stopRequestTime = 0;
    int recordingCount = 0;
    std::atomic<int> lastResponseSamples { 0 };

    int preparedBlockSize = 0;
    std::array<SubBlockRecord, maxSubBlockRecords> subBlockRecords;
    int numSubBlocks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskAudioProcessor)
};
