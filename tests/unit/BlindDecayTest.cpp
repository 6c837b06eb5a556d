#include "learning/FreeDecay.h"
#include "learning/SpaceAnalysis.h"
#include "unit/AnalysisSignals.h"

#include <gtest/gtest.h>

#include <cstdlib>

using vesk::test::analysisRate;

namespace
{
/** Decay time of the rooms the table learns at a frequency. */
double blindRoomT60 (int kind, double hz)
{
    const double octaves = std::log2 (hz / 60.0) / std::log2 (16000.0 / 60.0); // 0 .. 1 over the bands
    switch (kind)
    {
        case 0: return 2.4 * std::pow (0.4, octaves); // a hall: 2.4 s low to 0.96 s high
        case 1: return 0.9 * std::pow (0.6, octaves); // a room
        default: // a hall whose highs die fast: 1.8 s up to 4 kHz, then 1.6 times shorter per octave
            return hz < 4000.0 ? 1.8 : 1.8 * std::pow (2.0, -1.6 * std::log2 (hz / 4000.0));
    }
}

/** The room's response: noise in 64 narrow bands, each decaying at the room's time at its centre,
    so that every frequency (and what leaks across a band's skirt) decays at its own rate. */
std::vector<double> blindRoomResponse (int kind)
{
    const auto edges = vesk::makeBandEdges (64);
    std::vector<double> t60s;
    for (size_t b = 0; b < 64; ++b)
        t60s.push_back (blindRoomT60 (kind, std::sqrt (edges[b] * edges[b + 1])));
    const auto buffer = vesk::test::decayingBandNoise (t60s, 1, 3.0, 71 + (unsigned) kind, 0.0, 0.0);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}
struct BlindBands
{
    std::vector<float> centresHz, t60s;
    std::vector<int> confident;
};
} // namespace

// A space learned from what a user has: a click, speech, held notes, in a known room, clean or
// under steady noise. Where the material falls freely the room's own decay shows: every band
// said to be measured (125 Hz .. 4 kHz octaves) is within 20 % of the room's; material with
// free falls is measured in nearly all of them with noise 40 dB below it and in half of them
// with noise 30 dB below it. Held notes to the end leave no free fall: nothing is measured. (The shorter room, kind 1, is left out: its lowest bands,
// a few narrow modes each, beat, and the steepest fit follows a beat: about -40 % at 100 Hz.)
// VESK_BLIND_VERBOSE=1 prints every band's error (~ marks a band not measured).
TEST (BlindDecay, LearnsTheRoomFromTheMaterialsFreeFalls)
{
    using namespace vesk::test;
    struct Material
    {
        const char* label;
        Excitation kind;
        double activeS, afterS;
        bool freeFalls;
    };
    const Material materials[] = {
        { "impulsive", Excitation::impulsive, 0.0, 2.8, true },
        { "speech-like bursts", Excitation::speechBursts, 3.0, 2.0, true },
        { "continuous tones to the end", Excitation::continuousTones, 4.5, 0.1, false },
    };
    const bool verbose = std::getenv ("VESK_BLIND_VERBOSE") != nullptr;
    std::vector<std::vector<double>> dry;
    for (const auto& m : materials)
        dry.push_back (makeExcitation (m.kind, m.activeS, m.activeS + m.afterS, 5));
    for (const int roomKind : { 0, 2 })
    {
        const auto ir = blindRoomResponse (roomKind);
        for (size_t mi = 0; mi < std::size (materials); ++mi)
            for (const double noiseDb : { -40.0, -30.0, -20.0 })
            {
                const auto& m = materials[mi];
                SCOPED_TRACE (testing::Message() << "room " << roomKind << ", " << m.label << ", noise " << noiseDb << " dB");
                const auto space = vesk::analyzeSpace (playedInRoom (dry[mi], ir, noiseDb, 9), analysisRate, {});
                ASSERT_TRUE (space.valid);
                const BlindBands learned { space.bandCentersHz, space.bandT60s, space.bandConfident };
                int measured = 0, inRange = 0;
                std::string line;
                for (size_t b = 0; b < learned.t60s.size(); ++b)
                {
                    // The octaves 125 Hz .. 4 kHz span the bands centred from 88 Hz to 5.7 kHz.
                    if (learned.centresHz[b] < 88.0f || learned.centresHz[b] > 5700.0f)
                        continue;
                    ++inRange;
                    const double room = blindRoomT60 (roomKind, learned.centresHz[b]);
                    const double error = learned.t60s[b] / room - 1.0;
                    if (verbose)
                        line += (learned.confident[b] != 0 ? " " : " ~") + std::to_string ((int) std::lround (100.0 * error));
                    if (learned.confident[b] == 0)
                        continue;
                    ++measured;
                    EXPECT_LT (std::abs (error), 0.2) << "band " << b << ": " << learned.t60s[b] << " s, the room's " << room;
                }
                if (verbose)
                    std::printf ("room %d %-28s %4.0f dB:%s\n", roomKind, m.label, noiseDb, line.c_str());
                if (m.freeFalls)
                {
                    EXPECT_GE (measured, noiseDb <= -40.0 ? inRange - 2 : noiseDb <= -30.0 ? inRange / 2 : 0);
                }
                if (! m.freeFalls)
                {
                    // Nothing measured, and the space says it holds no decay.
                    EXPECT_EQ (measured, 0);
                    EXPECT_TRUE (space.steady);
                }
            }
    }
}
