#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <array>
#include <vector>

namespace vesk
{
/** The pitch control of the wet path: an octave up (amount > 0) or down (amount < 0) from two
    sine-windowed read heads half a window apart on a short ring (window 60 ms), blended with
    the input at equal power: dry cos (|b| pi/2), shifted sin (|b| pi/2). The frame passes
    untouched while the amount is 0; the ring is written on every frame. An owner that skips
    processFrame while the stage is off passes the frames to writeFrame instead, so a pitch that
    comes on reads the recent signal, not an old or empty ring.

    prepare: message thread, audio stopped. beginBlock, processFrame, reset: audio thread,
    allocation-free. */
class OctaveBlend
{
public:
    void prepare (double sampleRate, int numChannels);
    /** Empties the rings (unless an owner has already cleared them through forEachRing) and
        rewinds the heads; keeps the amount ramp. */
    void reset (bool clearRings = true) noexcept;
    template <typename Visit>
    void forEachRing (Visit&& visit) noexcept
    {
        for (auto& ring : rings)
            visit (ring.data(), ring.size());
    }

    /** Once per engine call: resets a stage that has run and whose amount ramp has settled at
        0 (once: the reset ends "has run"), sets the amount target (clamped to -1..1) and says
        whether processFrame runs this call. */
    bool beginBlock (float pitch) noexcept;

    /** One frame in place: min (numChannels, count) channels. */
    void processFrame (float* frame, int count) noexcept;
    /** One frame into the ring only, while the stage is off: min (numChannels, count) channels. */
    void writeFrame (const float* frame, int count) noexcept
    {
        const int n = std::min (numChannels, count);
        if (! prepared || frame == nullptr)
            return;
        for (int ch = 0; ch < n; ++ch)
            rings[(size_t) ch][(size_t) writeIndex] = frame[ch];
        if (++writeIndex >= ringLength)
            writeIndex = 0;
    }

    int getWindow() const noexcept { return window; }
    int getRingLength() const noexcept { return ringLength; }
    bool hasRunSinceReset() const noexcept { return hasRun; }

private:
    double sampleRate = 44100.0;
    int numChannels = 2;
    bool prepared = false;

    int window = 64;
    int ringLength = 2 * 64 + 8;
    int writeIndex = 0;
    std::array<std::vector<float>, 2> rings;
    double phaseUp = 0.0, phaseDown = 0.0;

    bool hasRun = false;
    juce::LinearSmoothedValue<float> amount;
};
} // namespace vesk
