#include "learning/FreeDecay.h"
#include "learning/SpaceAnalysis.h"
#include "unit/AnalysisSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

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

/** The room's response: every frequency decays at the room's time at it. */
std::vector<double> blindRoomResponse (int kind, unsigned seed = 71)
{
    const auto buffer = vesk::test::decayingNoiseByFrequency ([kind] (double hz) { return blindRoomT60 (kind, hz); }, 1, 3.0,
                                                              seed + (unsigned) kind, 0.0, 0.0);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}
struct BlindBands
{
    std::vector<float> centresHz, t60s;
    std::vector<int> confident;
};
} // namespace

// A space learned from what a user has: a click, speech, plucked notes, held notes, in a known
// room, clean or under steady noise. Where the material falls freely the room's own decay shows:
// every band said to be measured (125 Hz .. 8 kHz octaves) is within 20 % of the room's decay at
// its centre, in the hall whose highs die fast too (there a band's lower frequencies ring longer
// and its numbers lie 10-18 % above its centre's; through a fourth-order lower skirt the slower
// band below carries its tail, 25-30 % above); a click and speech are measured in nearly all of
// them with noise 40 dB below them and in about half of them with noise 30 dB below them. Held notes to the end leave no free fall: nothing is measured.
// In a narrow low band a phrase of speech never falls far between syllables: its one fall runs
// from the first syllable's peak to the end and bends where the speech stops; read from the
// peak it came out 26-33 % long (the two speech rows of seeds 12 and 13), read from the knee it
// is measured within 25 %, or not measured where that fall is too short to tell.
// A played phrase rings with the strings' own decays until each note is damped: in a small room
// they ring longer than the room, in a hall shorter; a band said to be measured is within 25 %.
// After the damping a band often holds one partial's tail, which scatters some 30 % around the
// room's decay and repeats with the note: several phrases guard that such tails alone do not
// make a band measured. A band also picks up a neighbour's partial through its filter's skirt and
// then reads that partial's tail (25-90 % off): the last four phrases were measured that way.
// In the shorter room (kind 1) the lowest bands hold a few narrow modes each and beat: speech
// leaves such a band unmeasured rather than read from one beat or a syllable's tail, and a band
// said to be measured is within 25 %.
// VESK_BLIND_VERBOSE=1 prints every band's error (~ marks a band not measured).
TEST (BlindDecay, LearnsTheRoomFromTheMaterialsFreeFalls)
{
    using namespace vesk::test;
    enum class Expect
    {
        measured,    // measured in nearly all bands at noise 40 dB down, in about half at 30 dB
        notMeasured, // nothing measured, and the space is steady
        rightOrNot   // only: each measured band within the tolerance
    };
    struct Material
    {
        const char* label;
        Excitation kind;
        double activeS, afterS;
        unsigned seed;
        Expect expect;
        std::vector<int> rooms;
        std::vector<double> noisesDb;
        double tolerance;
    };
    const Material materials[] = {
        { "impulsive", Excitation::impulsive, 0.0, 2.8, 5, Expect::measured, { 0, 2 }, { -40.0, -30.0, -20.0 }, 0.2 },
        { "impulsive", Excitation::impulsive, 0.0, 2.8, 5, Expect::rightOrNot, { 1 }, { -40.0, -30.0, -20.0 }, 0.25 },
        { "speech-like bursts", Excitation::speechBursts, 3.0, 2.0, 5, Expect::measured, { 0, 2 }, { -40.0, -30.0, -20.0 }, 0.2 },
        { "speech-like bursts", Excitation::speechBursts, 3.0, 2.0, 8, Expect::rightOrNot, { 1 }, { -40.0, -30.0 }, 0.25 },
        { "speech-like bursts", Excitation::speechBursts, 3.0, 2.0, 9, Expect::rightOrNot, { 1 }, { -40.0, -30.0, -20.0 }, 0.25 },
        { "speech-like bursts", Excitation::speechBursts, 3.0, 2.0, 12, Expect::rightOrNot, { 0 }, { -120.0, -40.0 }, 0.25 },
        { "speech-like bursts", Excitation::speechBursts, 3.0, 2.0, 13, Expect::rightOrNot, { 0 }, { -30.0 }, 0.25 },
        { "continuous tones to the end", Excitation::continuousTones, 4.5, 0.1, 5, Expect::notMeasured, { 0, 2 }, { -40.0, -30.0, -20.0 }, 0.2 },
        { "plucks with pauses", Excitation::plucksWithPauses, 5.0, 2.5, 4, Expect::rightOrNot, { 0, 1 }, { -120.0, -40.0, -30.0 }, 0.25 },
        { "plucks with pauses", Excitation::plucksWithPauses, 5.0, 2.5, 3, Expect::rightOrNot, { 0, 1 }, { -120.0, -40.0, -30.0 }, 0.25 },
        { "plucks with pauses", Excitation::plucksWithPauses, 5.0, 2.5, 7, Expect::rightOrNot, { 0 }, { -120.0, -40.0, -30.0 }, 0.25 },
        { "plucks with pauses", Excitation::plucksWithPauses, 5.0, 2.5, 11, Expect::rightOrNot, { 0 }, { -120.0, -40.0, -30.0 }, 0.25 },
        { "plucks with pauses", Excitation::plucksWithPauses, 5.0, 2.5, 17, Expect::rightOrNot, { 1 }, { -120.0 }, 0.25 },
        { "plucks with pauses", Excitation::plucksWithPauses, 5.0, 2.5, 6, Expect::rightOrNot, { 1 }, { -120.0 }, 0.25 },
        { "plucks with pauses", Excitation::plucksWithPauses, 5.0, 2.5, 19, Expect::rightOrNot, { 1 }, { -120.0 }, 0.25 },
        { "plucks with pauses", Excitation::plucksWithPauses, 5.0, 2.5, 15, Expect::rightOrNot, { 2 }, { -120.0 }, 0.25 },
        { "plucks with pauses", Excitation::plucksWithPauses, 5.0, 2.5, 7, Expect::rightOrNot, { 2 }, { -120.0 }, 0.25 },
    };
    const bool verbose = std::getenv ("VESK_BLIND_VERBOSE") != nullptr;
    for (const int roomKind : { 0, 1, 2 })
    {
        const auto ir = blindRoomResponse (roomKind);
        for (const auto& m : materials)
        {
            if (std::find (m.rooms.begin(), m.rooms.end(), roomKind) == m.rooms.end())
                continue;
            const auto dry = makeExcitation (m.kind, m.activeS, m.activeS + m.afterS, m.seed);
            for (const double noiseDb : m.noisesDb)
            {
                SCOPED_TRACE (testing::Message() << "room " << roomKind << ", " << m.label << " (seed " << m.seed << "), noise " << noiseDb << " dB");
                const auto space = vesk::analyzeSpace (playedInRoom (dry, ir, noiseDb, 9), analysisRate, {});
                ASSERT_TRUE (space.valid);
                const BlindBands learned { space.bandCentersHz, space.bandT60s, space.bandConfident };
                int measured = 0, inRange = 0;
                std::string line;
                for (size_t b = 0; b < learned.t60s.size(); ++b)
                {
                    // The octaves 125 Hz .. 8 kHz span the bands centred from 88 Hz to 11.3 kHz.
                    if (learned.centresHz[b] < 88.0f || learned.centresHz[b] > 11300.0f)
                        continue;
                    ++inRange;
                    const double room = blindRoomT60 (roomKind, learned.centresHz[b]);
                    const double error = learned.t60s[b] / room - 1.0;
                    if (verbose)
                        line += (learned.confident[b] != 0 ? " " : " ~") + std::to_string ((int) std::lround (100.0 * error));
                    if (learned.confident[b] == 0)
                        continue;
                    ++measured;
                    EXPECT_LT (std::abs (error), m.tolerance) << "band " << b << ": " << learned.t60s[b] << " s, the room's " << room;
                }
                if (verbose)
                    std::printf ("room %d %-28s %4.0f dB:%s\n", roomKind, m.label, noiseDb, line.c_str());
                if (m.expect == Expect::measured)
                {
                    EXPECT_GE (measured, noiseDb <= -40.0 ? inRange - 2 : noiseDb <= -30.0 ? (inRange - 2) / 2 : 0);
                }
                if (m.expect == Expect::notMeasured)
                {
                    // Nothing measured, and the space says it holds no decay.
                    EXPECT_EQ (measured, 0);
                    EXPECT_TRUE (space.steady);
                }
            }
        }
    }
}

// A plucked note's tail read over seconds is resolved into many spectral lines, yet it holds no
// more independent components than the cells its band spans over the tail's decay: counted in
// finer lines it passed for a broadband fall, and the band read the note's own ringing as the
// room's (one phrase's 110 Hz band 97 % long, another's 200 Hz band 40 % long, both marked
// measured). Each band said to be measured is within 25 %.
TEST (BlindDecay, ANotesLongTailIsNoBroadbandFall)
{
    using namespace vesk::test;
    const struct
    {
        int room;
        unsigned seed;
    } phrases[] = { { 2, 9 }, { 1, 21 } };
    for (const auto& phrase : phrases)
    {
        SCOPED_TRACE (testing::Message() << "room " << phrase.room << ", plucks (seed " << phrase.seed << ")");
        const auto dry = makeExcitation (Excitation::plucksWithPauses, 5.0, 7.5, phrase.seed);
        const auto space = vesk::analyzeSpace (playedInRoom (dry, blindRoomResponse (phrase.room, 171), -120.0, 9), analysisRate, {});
        ASSERT_TRUE (space.valid);
        for (size_t b = 0; b < space.bandT60s.size(); ++b)
        {
            const double room = blindRoomT60 (phrase.room, space.bandCentersHz[b]);
            if (space.bandConfident[b] != 0)
            {
                EXPECT_LT (std::abs (space.bandT60s[b] / room - 1.0), 0.25) << "band " << b << ": " << space.bandT60s[b] << " s, the room's " << room;
            }
        }
    }
}

// A stereo take: two microphones hear two draws of the room, each over its own noise. Read from
// both channels' power, a band's level scatters less than either's, and every band said to be
// measured is within 20 % of the room's (25 % for the phrase); a click and speech are measured
// in nearly every band with noise 40 dB down. In the phrase (seed 23) the band of 120-170 Hz
// falls from a note's peak while later notes, too weak to end the fall, feed it: its windows'
// slopes differ by more than twice and it read 2.5 times the room's decay, marked measured; such
// a fall only bounds the decay.
TEST (BlindDecay, AStereoTakeIsReadFromBothChannels)
{
    using namespace vesk::test;
    const struct
    {
        const char* label;
        Excitation kind;
        double activeS, afterS;
        unsigned seed;
        int room;
        double noiseDb, tolerance;
        bool measured;
    } takes[] = {
        { "impulsive", Excitation::impulsive, 0.0, 2.8, 5, 2, -40.0, 0.2, true },
        { "speech-like bursts", Excitation::speechBursts, 3.0, 2.0, 5, 0, -40.0, 0.2, true },
        { "plucks with pauses", Excitation::plucksWithPauses, 5.0, 2.5, 23, 0, -120.0, 0.25, false },
    };
    for (const auto& take : takes)
    {
        SCOPED_TRACE (testing::Message() << "room " << take.room << ", " << take.label << " (seed " << take.seed << "), noise " << take.noiseDb << " dB");
        const auto dry = makeExcitation (take.kind, take.activeS, take.activeS + take.afterS, take.seed);
        const auto left = playedInRoom (dry, blindRoomResponse (take.room, 71), take.noiseDb, 9);
        const auto right = playedInRoom (dry, blindRoomResponse (take.room, 571), take.noiseDb, 10);
        juce::AudioBuffer<float> stereo (2, std::min (left.getNumSamples(), right.getNumSamples()));
        stereo.copyFrom (0, 0, left, 0, 0, stereo.getNumSamples());
        stereo.copyFrom (1, 0, right, 0, 0, stereo.getNumSamples());
        const auto space = vesk::analyzeSpace (stereo, analysisRate, {});
        ASSERT_TRUE (space.valid);
        int measured = 0, inRange = 0;
        for (size_t b = 0; b < space.bandT60s.size(); ++b)
        {
            if (space.bandCentersHz[b] < 88.0f || space.bandCentersHz[b] > 11300.0f)
                continue;
            ++inRange;
            const double room = blindRoomT60 (take.room, space.bandCentersHz[b]);
            if (space.bandConfident[b] == 0)
                continue;
            ++measured;
            EXPECT_LT (std::abs (space.bandT60s[b] / room - 1.0), take.tolerance) << "band " << b << ": " << space.bandT60s[b] << " s, the room's " << room;
        }
        if (take.measured)
        {
            EXPECT_GE (measured, inRange - 2);
        }
    }
}

// One clap recorded in a room over a hiss 36-48 dB below its peak (a phone or a field recorder):
// one sound is all the evidence, so its fall is read down to near the hiss. The bands the clap
// lifts well above the hiss (250 Hz .. 2 kHz octaves: its energy lies low, the hiss's lower still)
// are nearly all measured, each within 20 % of the room's.
TEST (BlindDecay, AClapOverAHissIsMeasured)
{
    using namespace vesk::test;
    const auto edges = vesk::makeBandEdges (64);
    std::vector<double> t60s;
    for (size_t b = 0; b < 64; ++b)
        t60s.push_back (1.3 * std::pow (0.5, std::log2 (std::sqrt (edges[b] * edges[b + 1]) / 60.0) / std::log2 (16000.0 / 60.0)));
    const auto room = decayingBandNoise (t60s, 1, 2.0, 23, 0.0, 0.0);
    const std::vector<double> ir (room.getReadPointer (0), room.getReadPointer (0) + room.getNumSamples());
    // The clap: a few milliseconds of noise, its spectrum falling above some 250 Hz.
    std::vector<double> clap ((size_t) (2.2 * analysisRate), 0.0);
    std::mt19937 gen (4);
    std::normal_distribution<double> unit (0.0, 1.0);
    for (size_t i = 0; i < 120; ++i)
        clap[960 + i] = unit (gen) * std::exp (-(double) i / 30.0);
    const auto clean = playedInRoom (clap, ir, -300.0, 1); // peak 0.5

    for (const double hissDb : { -36.0, -42.0, -48.0 })
    {
        SCOPED_TRACE (testing::Message() << "hiss " << hissDb << " dB");
        // Pink-ish hiss, as a microphone and a room's air give.
        juce::AudioBuffer<float> recording (clean);
        const double amp = 0.5 * std::pow (10.0, hissDb / 20.0);
        double pinkA = 0.0, pinkB = 0.0;
        for (int i = 0; i < recording.getNumSamples(); ++i)
        {
            const double w = unit (gen);
            pinkA = 0.995 * pinkA + 0.05 * w;
            pinkB = 0.6 * pinkB + 0.4 * w;
            recording.addSample (0, i, (float) (amp * (0.7 * pinkA + 0.5 * pinkB)));
        }
        const auto space = vesk::analyzeSpace (recording, analysisRate, {});
        ASSERT_TRUE (space.valid);
        int measured = 0, inRange = 0;
        for (size_t b = 0; b < space.bandT60s.size(); ++b)
        {
            const double hz = space.bandCentersHz[b];
            if (hz < 177.0 || hz > 2850.0)
                continue;
            ++inRange;
            const double roomT60 = 1.3 * std::pow (0.5, std::log2 (hz / 60.0) / std::log2 (16000.0 / 60.0));
            if (space.bandConfident[b] == 0)
                continue;
            ++measured;
            EXPECT_NEAR (space.bandT60s[b] / roomT60, 1.0, 0.2) << "band " << b;
        }
        EXPECT_GE (measured, inRange - 2);
    }
}
