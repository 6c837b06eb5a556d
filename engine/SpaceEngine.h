#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk
{
/** The wet path: puts the incoming audio into the learned space.
    Until an impulse response has been picked up the engine is inactive and passes the dry
    signal through unchanged, which is all it does so far.
    prepare: message thread, audio stopped. process: audio thread, allocation-free. */
class SpaceEngine
{
public:
    /** Settings for one process call, filled per sub-block by the processor. */
    struct Params
    {
        float preDelayMs = 0.0f;       // clamped to 0..500 by the engine
        float duck = 0.0f;             // 0..1
        float duckReleaseMs = 250.0f;  // clamped to 50..1000
        bool freeze = false;
        float apartAmount = 0.0f;      // breakup amount 0..1
        float singAmount = 0.0f;       // shimmer amount 0..1
        float pitch = 0.0f;            // octave blend -1..1
        bool glitch = false;
        float glitchAmount = 0.25f;    // 0..1
        bool glitchSync = false;
        bool hostPlaying = false;
        double ppqPosition = 0.0;      // quarter notes at the start of the call
        double bpm = 120.0;            // clamped to 20..999
        float rateHz = 44100.0f;       // rate filter target
        bool rateDry = true;
        bool rateReverb = true;
    };

    SpaceEngine() = default;

    void prepare (double newSampleRate, int newMaxBlockSize, int newNumChannels)
    {
        sampleRate = newSampleRate;
        maxBlockSize = newMaxBlockSize;
        numChannels = juce::jlimit (1, 2, newNumChannels);
        reset();
    }

    void reset() noexcept {}

    /** tone and space: levels of the tone and convolved paths (0..1); mix: dry/wet (0..1);
        gainDb: output gain. Inactive: the buffer is left as it is (0 dB). */
    void process (juce::AudioBuffer<float>& buffer, float tone, float space, float mix, float gainDb,
                  const Params& params) noexcept
    {
        juce::ignoreUnused (buffer, tone, space, mix, gainDb, params);
    }

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    int getNumChannels() const noexcept { return numChannels; }

private:
    double sampleRate = 44100.0;
    int maxBlockSize = 0;
    int numChannels = 2;

    JUCE_DECLARE_NON_COPYABLE (SpaceEngine)
};
} // namespace vesk
