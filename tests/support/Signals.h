#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk::test
{
/** Deterministic white noise in [-amplitude, amplitude]. */
juce::AudioBuffer<float> makeNoise (int channels, int samples, float amplitude, juce::int64 seed);
/** A sine of the given frequency on every channel. */
juce::AudioBuffer<float> makeSine (int channels, int samples, double frequency, double sampleRate, float amplitude);
/** Largest absolute difference between two buffers over their common size. */
float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
/** Writes a buffer as a WAV file into the test output folder, for looking at a failure. */
juce::File dumpWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::String& name);
} // namespace vesk::test
