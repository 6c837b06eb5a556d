// The analysis on real recordings (Debian's freedesktop sound theme, installed by
// scripts/install-deps.sh), measured against a direct computation on the same audio.
#include "learning/SpaceAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

namespace
{
struct Recording
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
};

Recording readRecording (const char* name)
{
    Recording r;
    const auto file = juce::File ("/usr/share/sounds/freedesktop/stereo").getChildFile (name);
    juce::OggVorbisAudioFormat ogg;
    std::unique_ptr<juce::AudioFormatReader> reader (ogg.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return r;
    r.rate = reader->sampleRate;
    r.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&r.audio, 0, r.audio.getNumSamples(), 0, true, true);
    return r;
}

/** Power spectrum of the channels' mean by Welch's method: 8192-point Hann frames, hop 2048. */
std::vector<double> powerSpectrum (const Recording& r, int order = 13)
{
    const int size = 1 << order, hop = size / 4;
    juce::dsp::FFT fft (order);
    std::vector<double> power ((size_t) size / 2 + 1, 0.0);
    std::vector<float> work ((size_t) size * 2);
    const int n = r.audio.getNumSamples(), channels = r.audio.getNumChannels();
    for (int start = -size / 2; start < n; start += hop)
    {
        std::fill (work.begin(), work.end(), 0.0f);
        for (int k = 0; k < size; ++k)
        {
            const int i = start + k;
            if (i < 0 || i >= n)
                continue;
            float x = 0.0f;
            for (int c = 0; c < channels; ++c)
                x += r.audio.getSample (c, i) / (float) channels;
            work[(size_t) k] = x * (0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) k / (float) size));
        }
        fft.performFrequencyOnlyForwardTransform (work.data(), true);
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += (double) work[k] * work[k];
    }
    return power;
}
/** Level of the octave band around f in dB (mean power of its bins). */
double octaveLevelDb (const std::vector<double>& power, double binHz, double f)
{
    double sum = 0.0;
    int count = 0;
    for (size_t k = 0; k < power.size(); ++k)
        if (k * binHz >= f / std::sqrt (2.0) && k * binHz < f * std::sqrt (2.0))
            sum += power[k], ++count;
    return 10.0 * std::log10 (sum / count);
}

double curveAt (const VeskAnalysis& space, double f)
{
    const std::vector<double> xs (space.toneFreqsHz.begin(), space.toneFreqsHz.end());
    const std::vector<double> ys (space.toneCurveDb.begin(), space.toneCurveDb.end());
    return vesk::interpolateClamped (f, xs, ys);
}
} // namespace

// An alarm clock's bell rings at about 4.1, 8.2 and 12.3 kHz. The three strongest lines of the
// recording's own high-resolution spectrum are its ringing peaks, to within a grid step.
TEST (RecordedAudio, RingingPeaksAreTheRecordingsStrongestLines)
{
    const auto r = readRecording ("alarm-clock-elapsed.oga");
    ASSERT_GT (r.audio.getNumSamples(), 0) << "scripts/install-deps.sh installs sound-theme-freedesktop";
    const auto power = powerSpectrum (r, 15);
    const double binHz = r.rate / 32768.0;

    // Local maxima between 100 Hz and the tone grid's top, strongest first, a sixth of an
    // octave apart.
    std::vector<std::pair<double, double>> maxima; // (power, Hz)
    for (size_t k = 1; k + 1 < power.size(); ++k)
        if (power[k] > power[k - 1] && power[k] >= power[k + 1] && k * binHz > 100.0 && k * binHz < 15800.0)
            maxima.push_back ({ power[k], k * binHz });
    std::sort (maxima.rbegin(), maxima.rend());
    std::vector<double> lines;
    for (const auto& [p, f] : maxima)
    {
        bool near = false;
        for (double line : lines)
            near = near || std::abs (std::log2 (f / line)) < 1.0 / 6.0;
        if (! near)
            lines.push_back (f);
        if (lines.size() == 3)
            break;
    }

    const auto space = vesk::analyzeSpace (r.audio, r.rate, {});
    ASSERT_TRUE (space.valid);
    for (double line : lines)
    {
        SCOPED_TRACE (testing::Message() << "line at " << line << " Hz");
        const VeskAnalysis::Peak* found = nullptr;
        for (const auto& peak : space.peaks)
            if (std::abs (std::log2 (peak.freqHz / line)) <= 1.0 / 48.0)
                found = &peak;
        ASSERT_NE (found, nullptr);
        EXPECT_GE (found->gainDb, 20.0f);
        EXPECT_GE (found->q, 8.0f); // a bell's line is narrow
    }
}

// The tone curve is the recording's broad colour: where a recording is noise-like, its octave
// levels (relative to 1 kHz) follow those of the recording's own power spectrum. The shutter is
// recorded at 96 kHz, the clock's motor noise at 48 kHz.
TEST (RecordedAudio, ToneCurveFollowsTheRecordingsSpectrum)
{
    struct Case
    {
        const char* name;
        std::vector<double> octavesHz;
        double toleranceDb;
    };
    const Case cases[] = {
        { "camera-shutter.oga", { 125, 250, 500, 2000, 4000, 8000 }, 3.5 },
        { "alarm-clock-elapsed.oga", { 125, 250, 500, 2000 }, 3.0 }, // below its bell
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = readRecording (c.name);
        ASSERT_GT (r.audio.getNumSamples(), 0);
        const auto power = powerSpectrum (r);
        const double binHz = r.rate / 8192.0;
        const auto space = vesk::analyzeSpace (r.audio, r.rate, {});
        ASSERT_TRUE (space.valid);
        const double direct1k = octaveLevelDb (power, binHz, 1000.0), curve1k = curveAt (space, 1000.0);
        for (double f : c.octavesHz)
            EXPECT_NEAR (curveAt (space, f) - curve1k, octaveLevelDb (power, binHz, f) - direct1k, c.toleranceDb) << f << " Hz";
    }
}
