#pragma once

#include "engine/WakeEvent.h"

#include "engine/NoiseCatalogue.h"
#include "common/Resources.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk
{
/** The process-wide bank of noise textures, one entry per catalogue row (the catalogue fixes the
    order: a row's index is the noiseType choice and the bank's entry).

    Rows 0..3 are generated in code when the bank is built. The recorded rows are decoded from
    the built-in Ogg Vorbis data only when first asked for, on the bank's own low-priority thread
    "VESK noise" (or at once by getLoaded, which prepareToPlay uses for the selected row). Every
    texture's tail is cross-faded into its head, so each one loops without a seam.

    Memory: textures are 16-bit with one float scale; a recording is cut to maxDecodedFrames
    before its loop is made, and a published texture stays until the bank goes (pointers the
    audio thread holds stay valid). With every row decoded the bank holds about 42 MB
    (bench/NoiseBench.cpp prints the figure).

    Threads: [audio] getOrRequest; [prepare/any non-audio] getLoaded, decode; [bank thread] run;
    [any] getShared, the catalogue. */
class NoiseBank : public juce::Thread
{
public:
    /** One decoded texture, immutable once published. A value is samples[frame * numChannels + c] * scale. */
    struct Sample
    {
        int numChannels = 0;
        int numFrames = 0;
        double sampleRate = 44100.0;
        float scale = 1.0f;
        std::vector<int16_t> samples;

        float value (int frame, int channel) const noexcept { return samples[(size_t) (frame * numChannels + channel)] * scale; }
        size_t bytes() const noexcept { return samples.size() * sizeof (int16_t); }
    };

    struct Entry
    {
        std::atomic<const Sample*> ready { nullptr };
        std::atomic<bool> requested { false };
        std::unique_ptr<Sample> owned;
        const void* oggData = nullptr;
        int oggSize = 0;
    };

    static constexpr int numClassics = 4;
    static constexpr int classicFrames = 352800;
    static constexpr int maxLoopCrossfadeFrames = 22050;
    /** Recordings longer than this (about 11.9 s at 44.1 kHz) are cut: 2 MB per stereo row at most. */
    static constexpr int maxDecodedFrames = 1 << 19;
    /** How recordings are lifted when stored: +2 dB. */
    static constexpr float recordingGain = 1.2589f;
    static constexpr int stopTimeoutMs = 2000;

    /** The live bank, built (and its thread started) when none lives. Processors hold the
        returned pointer; the bank goes with the last of them. */
    static std::shared_ptr<NoiseBank> getShared();

    /** A bank over the given resource table (file names and data, in table order): the classics
        are generated, recordings are attached by their files' leading numbers. Starts the thread
        unless told not to (tests that watch the request flags). */
    explicit NoiseBank (const std::vector<resources::Resource>& table, bool runThread = true);
    ~NoiseBank() override;

    int getNumEntries() const noexcept { return (int) entries.size(); }

    /** [audio thread] The texture when decoded; otherwise raises the entry's request and gives
        null. Out-of-range rows give null and request nothing. Lock- and allocation-free. */
    const Sample* getOrRequest (int index) noexcept;

    /** [not the audio thread] Decodes the row now when needed; null when out of range or
        undecodable. */
    const Sample* getLoaded (int index);

    /** [not the audio thread] Decodes a recorded row unless it is ready. */
    void decode (int index);

    /** The catalogue, built once on first use (thread-safe), read-only afterwards. */
    static const std::vector<NoiseInfo>& getCatalogue();
    /** The catalogue's names in row order. */
    static juce::StringArray getNames();

    /** [tests, bench] The bytes held by published textures. */
    size_t getDecodedBytes() const;
    /** [tests] Whether the entry's request flag is raised. */
    bool isRequested (int index) const noexcept;
    /** [tests] Whether the entry has recorded data attached. */
    bool hasRecording (int index) const noexcept;

    //==============================================================================
    // The pieces, public for measurement.

    /** The four generated textures, 2 x classicFrames each, from the fixed seed. */
    static std::vector<juce::AudioBuffer<float>> makeClassics();
    /** Cross-fades the last n frames into the first n with equal power and drops them:
        n = min(max(1, L / 3), maxLoopCrossfadeFrames). The last frame then runs on into the first. */
    static void loopCrossfade (juce::AudioBuffer<float>& buffer);
    /** Levels a generated texture to an rms of 0.1, makes its loop, shapes its peaks and stores
        it as 16-bit. */
    static std::unique_ptr<Sample> makeGenerated (juce::AudioBuffer<float> buffer);
    /** Decodes an Ogg Vorbis stream from memory: at most 2 channels and maxFrames frames, loop
        cross-faded, lifted by recordingGain, peaks shaped and stored as 16-bit. Null when it cannot be read
        or holds fewer than 2 frames. */
    static std::unique_ptr<Sample> decodeRecording (const void* data, int size, int maxFrames = maxDecodedFrames);
    /** Every stored texture stays below this value, so the layer at full noise level (the
        level law's gain of 1.4) peaks under -1 dBFS: clicks and crackles included. */
    static constexpr float peakCeiling = 0.63f;
    /** Values up to here pass unchanged; above it they bend smoothly towards peakCeiling. */
    static constexpr float peakKnee = 0.42f;
    /** Bends the peaks above peakKnee towards peakCeiling (a tanh knee with slope 1 at the
        knee): the loud few samples of clicks and crackles are shaped, the rest of the texture
        and its level stay as they are. */
    static void shapePeaks (juce::AudioBuffer<float>& buffer);

    /** Stores 16-bit frames so that the peak of (buffer x gain) maps to 32767. */
    static std::unique_ptr<Sample> toInt16 (const juce::AudioBuffer<float>& buffer, double sampleRate, float gain);

    /** Publishes a texture in an empty entry (construction and tests). A ready entry keeps its texture. */
    void store (int index, std::unique_ptr<Sample> sample);

private:
    void run() override;

    std::vector<std::unique_ptr<Entry>> entries;
    juce::CriticalSection decodeLock;
    WakeEvent wake;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoiseBank)
};
} // namespace vesk
