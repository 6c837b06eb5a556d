#include "learning/ImpulseSynthesis.h"
#include "learning/SpaceAnalysis.h"
#include "learning/ToneVoicing.h"
#include "unit/AnalysisSignals.h"
#include "unit/VoicingSpaces.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

// End to end: a room is learned from what a user drops on the stage and an impulse is rendered
// through the learned space (the voicing, then the synthesised response), as the wet path plays
// it. Its octave decays are read as a room's are and compared with the room's own.
namespace
{
using vesk::test::analysisRate;

struct Room
{
    const char* label;
    std::function<double (double)> t60At;
    double tiltDbPerOctave; // start level across frequency (0: the same power in every octave)
};

/** The room's response at 48 kHz: noise whose every frequency decays at the room's time at it,
    shaped frame by frame (sine windows of 4096 points overlapping by half), so it costs a few
    transforms per second rather than one per band. */
std::vector<std::vector<double>> roomResponse (const Room& room, int channels, double seconds, unsigned seed)
{
    constexpr int order = 12, size = 1 << order, hop = size / 2, bins = size / 2 + 1;
    const size_t n = (size_t) (seconds * analysisRate);
    juce::dsp::FFT fft (order);
    std::vector<float> window ((size_t) size), frame ((size_t) (2 * size));
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = (float) std::sin (juce::MathConstants<double>::pi * (i + 0.5) / size);
    std::vector<double> rate ((size_t) bins), level ((size_t) bins);
    for (int k = 0; k < bins; ++k)
    {
        const double hz = std::clamp (k * analysisRate / size, 40.0, 20000.0);
        rate[(size_t) k] = 6.907755278982137 / room.t60At (hz); // amplitude per second
        level[(size_t) k] = std::pow (10.0, room.tiltDbPerOctave * std::log2 (hz / 1000.0) / 20.0) / std::sqrt (hz / 1000.0);
    }
    std::mt19937 gen (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    std::vector<std::vector<double>> out ((size_t) channels, std::vector<double> (n + (size_t) size, 0.0));
    for (auto& channel : out)
        for (size_t start = 0; start < n; start += (size_t) hop)
        {
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = noise (gen) * window[(size_t) i];
            std::fill (frame.begin() + size, frame.end(), 0.0f);
            fft.performRealOnlyForwardTransform (frame.data());
            const double t = (double) (start + (size_t) hop) / analysisRate; // the frame's centre
            for (int k = 0; k < bins; ++k)
            {
                const auto g = (float) (level[(size_t) k] * std::exp (-rate[(size_t) k] * t));
                frame[(size_t) (2 * k)] *= g;
                frame[(size_t) (2 * k + 1)] *= g;
            }
            fft.performRealOnlyInverseTransform (frame.data());
            for (int i = 0; i < size; ++i)
                channel[start + (size_t) i] += frame[(size_t) i] * window[(size_t) i];
        }
    for (auto& channel : out)
        channel.resize (n);
    return out;
}

/** The dry material a user drops. */
enum class Material
{
    speech,
    plucks,
    drums,
    mix
};

/** Drum patterns with breaks: kick, snare and hats over bars at 120 bpm, every third bar a break
    of silence. */
std::vector<double> drumsWithBreaks (double activeS, double lengthS, unsigned seed)
{
    const size_t n = (size_t) (lengthS * analysisRate), active = (size_t) (activeS * analysisRate);
    std::vector<double> x (n, 0.0);
    std::mt19937 gen (seed);
    std::normal_distribution<double> noise (0.0, 1.0);
    std::uniform_real_distribution<double> uniform (0.0, 1.0);
    const double pi = juce::MathConstants<double>::pi;
    const size_t beat = (size_t) (0.25 * analysisRate); // eighth notes
    const auto kick = [&] (size_t at)
    {
        double phase = 0.0;
        for (size_t i = 0; i < (size_t) (0.3 * analysisRate) && at + i < n; ++i)
        {
            const double t = i / analysisRate;
            phase += 2.0 * pi * (50.0 + 90.0 * std::exp (-t / 0.03)) / analysisRate;
            x[at + i] += std::sin (phase) * std::exp (-t / 0.12);
        }
    };
    const auto snare = [&] (size_t at)
    {
        for (size_t i = 0; i < (size_t) (0.2 * analysisRate) && at + i < n; ++i)
        {
            const double t = i / analysisRate;
            x[at + i] += 0.5 * noise (gen) * std::exp (-t / 0.05) + 0.4 * std::sin (2.0 * pi * 190.0 * t) * std::exp (-t / 0.06);
        }
    };
    const auto hat = [&] (size_t at)
    {
        double last = 0.0;
        for (size_t i = 0; i < (size_t) (0.06 * analysisRate) && at + i < n; ++i)
        {
            const double v = noise (gen);
            x[at + i] += 0.25 * (v - last) * std::exp (-(i / analysisRate) / 0.015); // differenced: bright
            last = v;
        }
    };
    int bar = 0;
    for (size_t at = 0; at + 8 * beat <= active; at += 8 * beat, ++bar)
    {
        if (bar % 3 == 2)
            continue; // a break
        for (int e = 0; e < 8; ++e)
        {
            const size_t when = at + (size_t) e * beat + (size_t) (0.004 * uniform (gen) * analysisRate);
            if (e == 0 || e == 5)
                kick (when);
            if (e == 2 || e == 6)
                snare (when);
            hat (when);
        }
    }
    return x;
}

std::vector<double> makeMaterial (Material m, unsigned seed)
{
    using vesk::test::Excitation;
    switch (m)
    {
        case Material::speech: return vesk::test::makeExcitation (Excitation::speechBursts, 3.0, 5.0, seed);
        case Material::plucks: return vesk::test::makeExcitation (Excitation::plucksWithPauses, 4.0, 6.5, seed);
        case Material::drums: return drumsWithBreaks (4.0, 6.0, seed);
        case Material::mix:
        {
            auto x = vesk::test::makeExcitation (Excitation::plucksWithPauses, 4.0, 6.0, seed);
            const auto s = vesk::test::makeExcitation (Excitation::speechBursts, 3.0, 6.0, seed + 1);
            const auto d = drumsWithBreaks (4.0, 6.0, seed + 2);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] += 0.5 * s[i] + 0.7 * d[i];
            return x;
        }
    }
    return {};
}

/** The material played in the room, each channel through its own draw of the room and over its
    own noise noiseDb below the result. */
juce::AudioBuffer<float> played (const std::vector<double>& dry, const std::vector<std::vector<double>>& room, double noiseDb)
{
    juce::AudioBuffer<float> out ((int) room.size(), (int) dry.size());
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        const auto one = vesk::test::playedInRoom (dry, room[(size_t) ch], noiseDb, 9 + (unsigned) ch);
        out.copyFrom (ch, 0, one, 0, 0, out.getNumSamples());
    }
    return out;
}

/** What the wet path plays for an impulse: the voicing (equaliser in series with the resonators
    beside the direct path, and its make-up) then the response, channel by channel. */
std::vector<std::vector<double>> renderImpulse (const VeskAnalysis& space)
{
    const float seconds = vesk::test::rebuildSeconds (space, 1.0f, 1.0f, 0.0f, 6.0f);
    juce::AudioBuffer<float> ir;
    vesk::synthesizeImpulse (ir, space, analysisRate, seconds, 1.0f, 1.0f, 0.0f);
    const auto tone = vesk::designSpaceTone (space, analysisRate, 1.0f, 1.0f);
    std::vector<std::vector<double>> out;
    for (int ch = 0; ch < ir.getNumChannels(); ++ch)
    {
        // The voicing is linear and time-invariant: run over the response, it gives what the
        // response gives for a voiced impulse.
        vesk::Biquad eq[vesk::ToneDesign::maxEqSections], res[vesk::ToneDesign::maxResonators];
        const float* h = ir.getReadPointer (ch);
        std::vector<double> y ((size_t) ir.getNumSamples());
        for (size_t j = 0; j < y.size(); ++j)
        {
            const double x = h[j];
            double v = x;
            for (int k = 0; k < tone.resonatorCount; ++k)
                v += tone.resonatorLevel[(size_t) k] * res[k].process (x, tone.resonatorSections[(size_t) k]);
            for (int k = 0; k < tone.eqCount; ++k)
                v = eq[k].process (v, tone.eqSections[(size_t) k]);
            y[j] = tone.makeupGain * v;
        }
        out.push_back (std::move (y));
    }
    return out;
}

/** Octave decay (T30: a line through the Schroeder curve from -5 to -35 dB) of a response, its
    channels' values averaged. */
double octaveT30 (const std::vector<std::vector<double>>& channels, double centreHz)
{
    double sum = 0.0;
    for (const auto& x : channels)
    {
        const auto band = vesk::filterBandZeroPhase (x, centreHz / std::sqrt (2.0), centreHz * std::sqrt (2.0));
        std::vector<double> curve (band.size());
        double e = 0.0;
        for (size_t j = band.size(); j-- > 0;)
            curve[j] = e += band[j] * band[j];
        double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
        for (size_t j = 0; j < curve.size(); j += 4)
        {
            const double db = 10.0 * std::log10 (curve[j] / curve[0] + 1e-300);
            if (db > -5.0)
                continue;
            if (db < -35.0)
                break;
            const double t = (double) j / analysisRate;
            sx += t, sy += db, sxx += t * t, sxy += t * db, count += 1;
        }
        sum += -60.0 * (count * sxx - sx * sx) / (count * sxy - sx * sy);
    }
    return sum / (double) channels.size();
}

constexpr double octaves[] = { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };

double hallDarkening (double hz) { return 2.4 * std::pow (0.4, std::log2 (hz / 60.0) / std::log2 (16000.0 / 60.0)); }
double hallSteepAbove4k (double hz) { return hz < 4000.0 ? 1.8 : 1.8 * std::pow (2.0, -1.6 * std::log2 (hz / 4000.0)); }
/** 2.4 s below 120 Hz, 1.5 s from 170 Hz, a room whose low band changes across it. */
double lowBandChanging (double hz)
{
    const double x = std::clamp (std::log (hz / 120.0) / std::log (170.0 / 120.0), 0.0, 1.0);
    return 2.4 * std::pow (1.5 / 2.4, x) * (hz > 2000.0 ? std::pow (hz / 2000.0, -0.3) : 1.0);
}

/** Whether the space says every band of the octave around centreHz was measured (the status
    and the space view count them). */
bool octaveMeasured (const VeskAnalysis& space, double centreHz)
{
    if (space.steady)
        return false;
    for (size_t b = 0; b < space.bandCentersHz.size(); ++b)
        if (space.bandCentersHz[b] >= centreHz / std::sqrt (2.0) && space.bandCentersHz[b] < centreHz * std::sqrt (2.0)
            && space.bandConfident[b] == 0)
            return false;
    return true;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define VESK_CHECKED_BUILD 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define VESK_CHECKED_BUILD 1
 #endif
#endif
#ifndef VESK_CHECKED_BUILD
 #define VESK_CHECKED_BUILD 0
#endif

const Room tableRooms[] = {
    { "hall darkening evenly", hallDarkening, 0.0 },
    { "hall dying fast above 4 kHz", hallSteepAbove4k, 0.0 },
    { "hall dying fast above 4 kHz, flat start", hallSteepAbove4k, 3.0 },
    { "low band changing across it", lowBandChanging, 0.0 },
};
} // namespace

// A room's impulse response learned and rendered again keeps the room's octave decays: within
// 5 % from 250 Hz to 4 kHz in every room, and at 125 Hz and 8 kHz where the decay does not fall
// steeply. Where it does (the octave of 8 kHz in a hall whose highs die fast) the learned bands
// read their slower lower edges; the response keeps its band balance through the voicing but
// still renders that octave some 20 % long (it read a third long before), and the 125 Hz octave
// of that hall some 7 %.
// VESK_RENDER_VERBOSE=1 prints every octave's error.
TEST (LearnedRender, AnImpulseResponseLearnedAndRenderedKeepsTheRoomsOctaves)
{
    const bool verbose = std::getenv ("VESK_RENDER_VERBOSE") != nullptr;
    for (const auto& room : tableRooms)
    {
        SCOPED_TRACE (room.label);
        const auto response = roomResponse (room, 1, 3.0, 31);
        juce::AudioBuffer<float> buffer (1, (int) response[0].size());
        for (size_t j = 0; j < response[0].size(); ++j)
            buffer.setSample (0, (int) j, (float) (0.5 * response[0][j]));
        const auto space = vesk::analyzeSpace (buffer, analysisRate, {});
        ASSERT_TRUE (space.valid);
        const auto rendered = renderImpulse (space);
        const bool steep = std::strstr (room.label, "fast above 4 kHz") != nullptr;
        if (verbose)
            std::printf ("%-42s", room.label);
        for (const double hz : octaves)
        {
            const double want = octaveT30 (response, hz), made = octaveT30 (rendered, hz);
            if (verbose)
                std::printf (" %+5.1f", 100.0 * (made / want - 1.0));
            const double tolerance = steep && hz == 8000.0 ? 0.25 : steep && hz == 125.0 ? 0.1 : 0.05;
            EXPECT_NEAR (made, want, tolerance * want) << "octave " << hz << " Hz";
        }
        if (verbose)
            std::printf ("\n");
    }
}

// What a user drops on the stage: speech, a plucked phrase with pauses, drums with breaks and a
// mix, played in each room, clean or over noise, mono or stereo. The impulse rendered through
// the learned space decays as the room in every octave whose bands the space says were
// measured, within 20 %; an octave with a band not measured is one the status counts as such.
// Not yet: where the hall's highs die fast, its 8 kHz octave learned from drums or a mix renders
// up to a third long (bands read their slower lower edges, see the impulse response above); it is
// held to 35 % there.
// Each room hears four of the takes in turn; checked builds run one room and two takes.
TEST (LearnedRender, MaterialsRenderTheRoomsOctavesOrSayNotMeasured)
{
    struct Take
    {
        Material material;
        int channels;
        double noiseDb;
    };
    const Take takes[] = {
        { Material::speech, 1, -40.0 }, { Material::speech, 2, -30.0 }, { Material::plucks, 1, -120.0 },
        { Material::plucks, 2, -40.0 }, { Material::drums, 2, -40.0 },  { Material::drums, 1, -20.0 },
        { Material::mix, 2, -120.0 },   { Material::mix, 1, -30.0 },
    };
    const char* names[] = { "speech", "plucks", "drums", "mix" };
    const bool verbose = std::getenv ("VESK_RENDER_VERBOSE") != nullptr;
    const size_t numRooms = VESK_CHECKED_BUILD ? 1 : std::size (tableRooms);
    const size_t numTakes = VESK_CHECKED_BUILD ? 2 : 4;
    for (size_t r = 0; r < numRooms; ++r)
    {
        const auto& room = tableRooms[r];
        const auto response = roomResponse (room, 2, 3.0, 31);
        double roomT30[std::size (octaves)];
        for (size_t o = 0; o < std::size (octaves); ++o)
            roomT30[o] = octaveT30 ({ response[0] }, octaves[o]);
        for (size_t t = 0; t < numTakes; ++t)
        {
            const auto& take = takes[(t + 4 * r + r / 2) % std::size (takes)];
            SCOPED_TRACE (testing::Message() << room.label << ", " << names[(int) take.material] << ", " << take.channels
                                             << " channels, noise " << take.noiseDb << " dB");
            const std::vector<std::vector<double>> heard (response.begin(), response.begin() + take.channels);
            const auto space = vesk::analyzeSpace (played (makeMaterial (take.material, 5 + (unsigned) t), heard, take.noiseDb),
                                                   analysisRate, {});
            ASSERT_TRUE (space.valid);
            const auto rendered = renderImpulse (space);
            if (verbose)
                std::printf ("%-42s %-6s %d ch %4.0f dB %2d:", room.label, names[(int) take.material], take.channels, take.noiseDb,
                             vesk::countMeasuredBands (space));
            for (size_t o = 0; o < std::size (octaves); ++o)
            {
                const bool measured = octaveMeasured (space, octaves[o]);
                const double made = octaveT30 (rendered, octaves[o]);
                if (verbose)
                    std::printf (" %s%+5.1f", measured ? " " : "~", 100.0 * (made / roomT30[o] - 1.0));
                if (measured)
                {
                    const bool steepTop = octaves[o] == 8000.0 && std::strstr (room.label, "fast above 4 kHz") != nullptr;
                    EXPECT_NEAR (made, roomT30[o], (steepTop ? 0.35 : 0.2) * roomT30[o]) << "octave " << octaves[o] << " Hz";
                }
            }
            if (verbose)
                std::printf ("\n");
        }
    }
}
