#pragma once

#include "core/Parameters.h"
#include "engine/SpectralSmoother.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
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
    void releaseResources() override {}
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
    juce::AudioProcessorValueTreeState parameters;
    juce::AudioFormatManager formatManager;
    juce::ValueTree randomizeSelection { "RandomizeSelection" };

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

    juce::String presetKey, presetName, veskKey;
    juce::File libraryRoot;

    /** [tests] Read-only views for measurements. */
    int getSilentSamples() const noexcept { return silentSamples; }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }
    const vesk::SpectralSmoother& getSpectralSmoother() const noexcept { return spectralSmoother; }
    const juce::AudioBuffer<float>& getRecordBuffer() const noexcept { return recordBuffer; }

private:
    /** One host block of at most the prepared size, in the fixed order. */
    void processChunk (juce::AudioBuffer<float>& buffer, int numInputChannels);
    void delayDry (const juce::AudioBuffer<float>& buffer, int n) noexcept;
    void readTransport() noexcept;
    void setStatusText (const juce::String& text, int code);

    std::unique_ptr<Worker> worker;
    vesk::SpectralSmoother spectralSmoother;

    juce::AudioBuffer<float> dryRing, dryDelayed;
    int dryWritePos = 0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassMix;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGainRamp;

    juce::CriticalSection analysisLock;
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

    int silentSamples = 0;
    int preparedBlockSize = 0;

    bool wasPlaying = false;
    double ppqPosition = 0.0;
    double bpm = 120.0;
    bool hostPlaying = false, ppqValid = false;

    juce::AudioBuffer<float> recordBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskAudioProcessor)
};
