#pragma once

#include "engine/NoiseBank.h"
#include "engine/RateFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <vector>

namespace vesk
{
/** Lays the selected noise texture under the processed sound.

    Per sub-block the processor calls setUp before the imprint stage and the engine (level,
    follow amount, texture selection, stop gate, and the follow envelope taken from the input
    at that point), then renderAndMix right after the engine: the texture is read at its own
    rate (linear interpolation, looping), weighted by the level ramp (1.4 x level^2), the follow
    curve (silent at or below -54 dBFS of input, full at -24) and the stop gate (closes 0.25 s
    into silence with the transport stopped), rendered into noiseBuffer, passed through the rate
    filter when asked, and added to the output. A change of texture is a 50 ms equal-power
    cross-fade; a change asked for during one waits for it to end.

    [audio thread] setUp, renderAndMix. [prepareToPlay] prepare. shownFollow and shownGate are
    read by the window. */
class NoisePlayer
{
public:
    struct Voice
    {
        int index = -1;
        const NoiseBank::Sample* sample = nullptr;
        double position = 0.0;
        /** On the host's timeline: the timeline sample at which the texture was at its start. */
        juce::int64 startSample = 0;
    };

    /** The layer's gain at noise level 1 (the level law is this times the level squared). */
    static constexpr float fullLevelGain = 1.4f;

    /** The per-sub-block inputs of setUp. */
    struct Settings
    {
        float level = 0.0f;         // modulated noiseLevel
        float follow = 0.0f;        // modulated noiseFollow
        float typeIndex = 0.0f;     // raw noiseType
        bool stopOn = true;         // raw noiseStop > 0.5
        bool hostPlaying = false;
        int silentSamples = 0;
        double hostSampleRate = 0.0;
        /** Offline a texture still being decoded is waited for, so it starts where it is asked for. */
        bool offline = false;
        /** Offline, the host's timeline position of the sub-block's first sample (else -1): the
            texture then plays where the timeline says (looping from timeline sample 0; a new
            texture from the sample it was chosen at) and the layer starts at its level, so a
            bounce does not depend on how much the host ran before it. */
        juce::int64 timelineSample = -1;
    };

    /** Allocates for blocks up to maxBlock, drops both voices and opens the stop gate. */
    void prepare (double sampleRate, int maxBlock);

    void setUp (const juce::AudioBuffer<float>& buffer, const Settings& settings) noexcept;

    /** noiseBuffer must have 2 channels; the layer is skipped when it is shorter than the buffer. */
    void renderAndMix (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& noiseBuffer,
                       RateFilter& rateFilter, bool rateOn, float rateHz) noexcept;

    /** Adds one frame of the voice, times gain, and advances it by its rate over the host's. */
    void mixVoice (Voice& voice, float* frame, float gain) const noexcept;
    /** Puts the voice where the timeline sample t finds it. */
    void placeVoice (Voice& voice, juce::int64 t) const noexcept;

    /** Whether the layer renders: a level above 0 or a level ramp still running. */
    bool isActive() const noexcept { return noiseGain.getTargetValue() > 0.0f || noiseGain.isSmoothing(); }

    NoiseBank* bank = nullptr;

    /** The follow curve and the gate gain for display, frozen while the layer is silent. */
    std::atomic<float> shownFollow { 0.0f };
    std::atomic<float> shownGate { 1.0f };

    /** [tests] */
    const Voice& getCurrentVoice() const noexcept { return currentVoice; }
    float getGateGain() const noexcept { return gateGain; }
    float getCrossfade() const noexcept { return crossfade; }

private:
    double hostRate = 44100.0;
    std::vector<float> followEnvelope;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> noiseGain;
    float followAmount = 0.0f;
    float peakEnvelope = 0.0f;
    float followValue = 0.0f;
    bool gateClosed = false;
    float gateGain = 1.0f;
    juce::int64 timelineAt = -1;
    bool levelFromStart = true; // the next set-up on the timeline takes its level at once
    float gateCloseCoeff = 0.01f;
    float gateOpenCoeff = 0.01f;
    float peakAttack = 0.0f, peakRelease = 0.0f;
    float followUp = 0.0f, followDown = 0.0f;
    float crossfadeStep = 0.01f;
    Voice currentVoice, fadingVoice;
    float crossfade = 1.0f;
};
} // namespace vesk
