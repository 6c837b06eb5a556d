/*
 * Fills test buffers with seeded noise or a sine, measures how far two buffers differ, and saves
 * one as a WAV for listening or plotting. The functions share no state, so the same arguments give
 * the same samples.
 */
#include "support/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>

namespace vesk::test
{
juce::AudioBuffer<float> makeNoise (int channels, int samples, float amplitude, juce::int64 seed)
{
    juce::AudioBuffer<float> b (channels, samples);
    // One generator runs through channel 0 and then channel 1, so the channels differ, and a new
    // sample count changes what channel 1 gets.
    juce::Random random (seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return b;
}

juce::AudioBuffer<float> makeSine (int channels, int samples, double frequency, double sampleRate, float amplitude)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));
    return b;
}

float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int c = 0; c < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
            worst = juce::jmax (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

juce::File dumpWav (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::String& name)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vesk-test-dumps");
    dir.createDirectory();
    const auto file = dir.getChildFile (name + ".wav");
    // An output stream on an existing file starts at its end, so an older dump has to go first.
    file.deleteFile();
    if (auto stream = file.createOutputStream())
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned) audio.getNumChannels(), 32, {}, 0));
        if (writer != nullptr)
        {
            // The writer now owns the stream and deletes it, so the unique_ptr lets go; had
            // creation failed, it would still close the stream itself.
            stream.release();
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
    }
    return file;
}
} // namespace vesk::test
