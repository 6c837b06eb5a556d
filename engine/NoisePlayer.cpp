/*
 * Plays a looping texture under the sound in two steps per block. setUp reads the input to set the
 * level target, pick the voice, decide the gate and fill a per-sample follow envelope;
 * renderAndMix then consumes that envelope, advances the ramps and adds the result to the output.
 * The two share the envelope, the timeline position and the voices, so setUp has to come first for
 * the same block. Live, a voice advances from its own position; with a timeline position, it is
 * placed anew for each sample.
 */
#include "engine/NoisePlayer.h"

#include <cmath>

namespace vesk
{
void NoisePlayer::prepare (double sampleRate, int maxBlock)
{
    const double fs = sampleRate;
    hostRate = fs;
    followEnvelope.assign ((size_t) std::max (maxBlock, 1), 0.0f);
    noiseGain.reset ((int) std::floor (0.05 * fs));
    noiseGain.setCurrentAndTargetValue (0.0f);
    // The two peak values are the share of the old value kept per sample, while the follow and
    // gate values below are the share of the remaining distance covered per sample. The formulas
    // that use them differ accordingly.
    peakAttack = (float) std::exp (-1.0 / (0.005 * fs));
    peakRelease = (float) std::exp (-1.0 / (0.15 * fs));
    followUp = (float) (1.0 - std::exp (-1.0 / (0.02 * fs)));
    followDown = (float) (1.0 - std::exp (-1.0 / (0.3 * fs)));
    // At 48000 Hz this is 1/2400 per sample. The lower bound of 1 keeps the step from exceeding a
    // whole fade.
    crossfadeStep = (float) (1.0 / std::max (0.05 * fs, 1.0));
    gateCloseCoeff = (float) (1.0 - std::exp (-1.0 / (0.0075 * fs)));
    gateOpenCoeff = (float) (1.0 - std::exp (-1.0 / (0.0025 * fs)));
    peakEnvelope = followValue = 0.0f;
    currentVoice = fadingVoice = Voice {};
    crossfade = 1.0f;
    // A new bounce starts as a new instance: the gate open, whatever the last one ended in.
    gateClosed = false;
    gateGain = 1.0f;
    timelineAt = -1;
    levelFromStart = true;
}

void NoisePlayer::setUp (const juce::AudioBuffer<float>& buffer, const Settings& settings) noexcept
{
    const int m = buffer.getNumSamples();
    const int index = (int) std::lround (settings.typeIndex);

    timelineAt = settings.timelineSample;
    // Level 0.5 gives 1.4 x 0.25 = 0.35.
    const float targetGain = fullLevelGain * juce::square (juce::jlimit (0.0f, 1.0f, settings.level));
    if (timelineAt >= 0 && levelFromStart)
        noiseGain.setCurrentAndTargetValue (targetGain); // no fade-in wherever the pre-roll began
    else
        noiseGain.setTargetValue (targetGain);
    // Cleared by the first set-up in either mode, so later level changes ramp.
    levelFromStart = false;
    followAmount = juce::jlimit (0.0f, 1.0f, settings.follow);

    if (bank != nullptr && bank->getNumEntries() > 0)
    {
        const int i = index < 0 ? 0 : std::min (index, bank->getNumEntries() - 1);
        if (i != currentVoice.index || currentVoice.sample == nullptr)
        {
            // While this gives null the old voice plays on, and since the index still differs the
            // request is repeated at the next set-up.
            const auto* ready = bank->getOrRequest (i);
            if (ready == nullptr && settings.offline)
                ready = bank->getLoaded (i);
            if (const auto* s = ready)
            {
                // A running cross-fade finishes first; the new row is tried again next time.
                if (currentVoice.sample == nullptr || crossfade >= 1.0f)
                {
                    const bool first = currentVoice.sample == nullptr;
                    if (! first)
                    {
                        fadingVoice = currentVoice;
                        crossfade = 0.0f;
                    }
                    // The condition groups as (first || timelineAt < 0): the first voice counts
                    // from timeline sample 0, a later one from the start of this sub-block.
                    currentVoice = { i, s, 0.0, first || timelineAt < 0 ? 0 : timelineAt };
                }
            }
        }
    }

    // At 48000 Hz the gate closes after more than 12000 silent samples. This sets the direction
    // only; gateGain itself moves in renderAndMix.
    gateClosed = settings.stopOn && ! settings.hostPlaying
                 && settings.silentSamples > (int) (std::max (settings.hostSampleRate, 1.0) * 0.25);

    // Returning here freezes the followers, which resume from their old values when the layer
    // becomes active again.
    if (! isActive())
        return;

    const int n = std::min ((int) followEnvelope.size(), m);
    const int channels = std::min (buffer.getNumChannels(), 2);
    // The louder of the first two channels drives one shared envelope, so the noise weight is the
    // same left and right.
    for (int j = 0; j < n; ++j)
    {
        float p = 0.0f;
        for (int c = 0; c < channels; ++c)
            p = std::max (p, std::abs (buffer.getReadPointer (c)[j]));
        const float coeff = p > peakEnvelope ? peakAttack : peakRelease;
        peakEnvelope = coeff * peakEnvelope + (1.0f - coeff) * p;
        const float level = peakEnvelope > 0.0f ? std::max (-120.0f, 20.0f * std::log10 (peakEnvelope)) : -120.0f;
        // An S-curve between the two thresholds: -46.5 dB gives u = 0.25 and v = 2.5 x 0.0625 =
        // 0.156.
        const float u = juce::jlimit (0.0f, 1.0f, (level + 54.0f) / 30.0f);
        const float v = (3.0f - 2.0f * u) * u * u;
        followValue += (v > followValue ? followUp : followDown) * (v - followValue);
        followEnvelope[(size_t) j] = followValue;
    }
    shownFollow.store (followValue, std::memory_order_relaxed);
    shownGate.store (gateGain, std::memory_order_relaxed);
}

void NoisePlayer::mixVoice (Voice& voice, float* frame, float gain) const noexcept
{
    const auto* s = voice.sample;
    if (s == nullptr || s->numFrames < 2)
        return;

    // Position 2.25 blends frames 2 and 3 with weight 0.25 on the latter. The last frame blends
    // towards frame 0, which keeps the loop continuous.
    const int i = (int) voice.position;
    const float f = (float) (voice.position - i);
    const int i1 = i + 1 < s->numFrames ? i + 1 : 0;
    const int right = s->numChannels > 1 ? 1 : 0;
    const float a0 = s->value (i, 0), b0 = s->value (i1, 0);
    const float a1 = s->value (i, right), b1 = s->value (i1, right);
    frame[0] += (a0 + (b0 - a0) * f) * gain;
    frame[1] += (a1 + (b1 - a1) * f) * gain;

    // A 44100 Hz texture on an 88200 Hz host advances half a frame per output sample. Subtracting
    // the length at the end keeps the fraction.
    voice.position += s->sampleRate / hostRate;
    if (voice.position >= s->numFrames)
        voice.position -= s->numFrames;
}

void NoisePlayer::placeVoice (Voice& voice, juce::int64 t) const noexcept
{
    const auto* s = voice.sample;
    if (s == nullptr || s->numFrames < 2)
        return;
    // From the timeline sample itself, never summed step by step: the same sample of the
    // timeline reads the same place of the texture however the blocks fell.
    const double frames = (double) s->numFrames;
    // fmod keeps the sign of its input, so a time before startSample needs the length added: -3 in
    // 100 frames becomes 97.
    double p = std::fmod ((double) (t - voice.startSample) * (s->sampleRate / hostRate), frames);
    if (p < 0.0)
        p += frames;
    // Adding the length to a tiny negative value can round to the length itself, one past the last
    // frame; that case goes to 0.
    voice.position = p < frames ? p : 0.0;
}

void NoisePlayer::renderAndMix (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& noiseBuffer,
                                RateFilter& rateFilter, bool rateOn, float rateHz) noexcept
{
    const int m = buffer.getNumSamples();
    if (! isActive() || noiseBuffer.getNumSamples() < m || noiseBuffer.getNumChannels() < 2)
        return;

    // JUCE drops the cleared flag when a write pointer is taken, so a buffer still flagged is
    // known to be silent.
    if (! noiseBuffer.hasBeenCleared())
        noiseBuffer.clear();

    if (bank != nullptr && currentVoice.sample != nullptr)
    {
        const int n = std::min ((int) followEnvelope.size(), m);
        float* out[2] = { noiseBuffer.getWritePointer (0), noiseBuffer.getWritePointer (1) };
        const float halfPi = juce::MathConstants<float>::halfPi;
        for (int j = 0; j < n; ++j)
        {
            gateGain += gateClosed ? gateCloseCoeff * (0.0f - gateGain) : gateOpenCoeff * (1.0f - gateGain);
            const float g = noiseGain.getNextValue();
            // Follow 0 ignores the envelope and follow 1 uses it fully; follow 0.5 with envelope
            // 0.2 gives 0.5 + 0.1 = 0.6, before level and gate.
            const float w = (1.0f - followAmount + followAmount * followEnvelope[(size_t) j]) * g * gateGain;

            if (timelineAt >= 0)
            {
                // This overrides the advance mixVoice made for the previous sample.
                placeVoice (currentVoice, timelineAt + j);
                if (crossfade < 1.0f)
                    placeVoice (fadingVoice, timelineAt + j);
            }
            float frame[2] = { 0.0f, 0.0f };
            if (crossfade < 1.0f)
            {
                // The squares of the sine and cosine gains sum to 1; halfway, both are about
                // 0.707.
                mixVoice (currentVoice, frame, std::sin (crossfade * halfPi));
                mixVoice (fadingVoice, frame, std::cos (crossfade * halfPi));
                crossfade = std::min (crossfade + crossfadeStep, 1.0f);
            }
            else
            {
                mixVoice (currentVoice, frame, 1.0f);
            }
            out[0][j] += w * frame[0];
            out[1][j] += w * frame[1];
        }
        if (crossfade >= 1.0f)
            fadingVoice = Voice {};
    }

    // Reached even without a loaded texture, and it covers all m samples, not just the n the
    // envelope allows.
    if (rateFilter.decideRuns (rateOn, rateHz))
    {
        float* out[2] = { noiseBuffer.getWritePointer (0), noiseBuffer.getWritePointer (1) };
        for (int j = 0; j < m; ++j)
        {
            float frame[2] = { out[0][j], out[1][j] };
            rateFilter.processFrame (frame, 2, rateHz);
            out[0][j] = frame[0];
            out[1][j] = frame[1];
        }
    }

    if (! noiseBuffer.hasBeenCleared())
        for (int c = 0; c < std::min (buffer.getNumChannels(), 2); ++c)
            buffer.addFrom (c, 0, noiseBuffer, c, 0, m);
}
} // namespace vesk
