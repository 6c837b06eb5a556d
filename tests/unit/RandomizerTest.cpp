// The randomizer: which parameters a click changes, how far the amount lets them stray, and the
// selection the window keeps in the processor.
#include "core/PluginProcessor.h"
#include "core/Randomizer.h"
#include "support/ProcessorDriving.h"

#include <gtest/gtest.h>
#include <set>

using namespace vesk;

namespace
{
// Takes a snapshot of normalised values keyed by parameter id. Two snapshots can be compared as
// whole maps, and exactly, since an untouched parameter returns the same float.
std::map<juce::String, float> allValues (VeskAudioProcessor& p)
{
    std::map<juce::String, float> values;
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            values[ranged->getParameterID()] = ranged->getValue();
    return values;
}

/** A processor whose library folder is a fresh temporary one. */
struct TempLibrary
{
    // createTempFile only picks an unused name, so the folder has to be made here. The tests
    // declare the library before the processor, so the processor is destroyed first and the folder
    // is deleted after it.
    TempLibrary() { root.createDirectory(); }
    ~TempLibrary() { root.deleteRecursively(); }
    juce::File root = juce::File::createTempFile ("vesk-randomizer");
};
} // namespace

TEST (Randomizer, WithNothingSetOnlyTheDefaultGroupsChange)
{
    TempLibrary library;
    VeskAudioProcessor p;
    p.libraryRoot = library.root;
    const juce::StringArray drawn { "intensity", "toneAmount", "spaceAmount", "tail", "size", "smooth", "imprint",
                                    "pitch", "glitchAmount", "preDelay", "space", "damping", "duck", "duckRelease",
                                    "tape", "autoEq", "mud", "noiseType", "noiseFollow" };

    // Over a few clicks every drawn parameter moves at least once; nothing else ever moves.
    std::set<juce::String> moved;
    // The fixed seed makes the eight clicks the same on every run, so whether each parameter moves
    // at least once is not left to chance.
    juce::Random random (11);
    for (int click = 0; click < 8; ++click)
    {
        // Compared click by click and not with the start, so a parameter that moves and later
        // returns still counts as moved.
        const auto before = allValues (p);
        const auto space = p.veskKey;
        p.randomize (random);
        EXPECT_NE (p.veskKey, space) << "a random learned space is loaded";
        for (const auto& [id, value] : allValues (p))
            if (value != before.at (id))
                moved.insert (id);
    }
    // Two directions are needed: this loop catches a parameter that should have stayed, the next
    // one a listed parameter that never moved.
    for (const auto& id : moved)
        EXPECT_TRUE (drawn.contains (id)) << id << " must stay as it is";
    for (const auto& id : drawn)
        EXPECT_EQ (moved.count (id), 1u) << id << " was never drawn";
}

TEST (Randomizer, EveryGroupOffChangesNothing)
{
    TempLibrary library;
    VeskAudioProcessor p;
    p.libraryRoot = library.root;
    for (const auto& g : getRandomizeGroups())
        p.setRandomizeGroupEnabled (g.id, false);
    const auto before = allValues (p);
    juce::Random random (3);
    p.randomize (random);
    EXPECT_EQ (allValues (p), before);
    EXPECT_EQ (p.veskKey, "Factory/Init Vesk");
    // With nothing to draw, the click must not even build the libraries.
    EXPECT_FALSE (p.librariesBuilt());
}

TEST (Randomizer, TheAmountBoundsEveryDraw)
{
    VeskAudioProcessor p;
    auto& intensity = *p.parameters.getParameter (ParamIds::intensity);
    auto& pitch = *p.parameters.getParameter (ParamIds::pitch);
    auto& rate = *p.parameters.getParameter (ParamIds::rate);
    auto& glitch = *p.parameters.getParameter (ParamIds::glitch);
    auto& noiseType = *p.parameters.getParameter (ParamIds::noiseType);
    juce::Random random (2024);
    constexpr int draws = 4000;

    // lo and hi start far outside any value drawn here, so the first draw replaces both.
    struct Counts { int rests = 0, changes = 0; float lo = 1e9f, hi = -1e9f; };
    const auto drawMany = [&] (juce::RangedAudioParameter& param, double amount) {
        Counts c;
        // In plain units, like the drawn values. It is read once because randomParameterValue
        // returns a value without setting the parameter, so all 4000 draws are compared with the
        // same one.
        const float current = param.convertFrom0to1 (param.getValue());
        for (int i = 0; i < draws; ++i)
        {
            const float v = randomParameterValue (param, param.getParameterID(), amount, random);
            c.lo = juce::jmin (c.lo, v);
            c.hi = juce::jmax (c.hi, v);
            c.changes += v != current ? 1 : 0;
        }
        return c;
    };

    // Amount 0: intensity within 40 % of its window around the centre; switches change rarely.
    auto c = drawMany (intensity, 0.0);
    // The window is 0.5 to 1.6, with its centre at 1.05 and a half width of 0.55. 40 % of that is
    // 0.22, which gives 0.83 to 1.27.
    EXPECT_GE (c.lo, 0.83f - 1e-5f);
    EXPECT_LE (c.hi, 1.27f + 1e-5f);
    // The bounds alone would also hold if every draw gave the centre, so the draws must come
    // within 0.03 of both ends.
    EXPECT_LT (c.lo, 0.86f);
    EXPECT_GT (c.hi, 1.24f);
    c = drawMany (glitch, 0.0);
    EXPECT_NEAR (c.changes / (double) draws, 0.1, 0.03);

    // Amount 0.5: within the window; a resting parameter rests a quarter of the time.
    c = drawMany (intensity, 0.5);
    EXPECT_GE (c.lo, 0.5f - 1e-5f);
    EXPECT_LE (c.hi, 1.6f + 1e-5f);
    int rests = 0;
    for (int i = 0; i < draws; ++i)
        rests += randomParameterValue (pitch, ParamIds::pitch, 0.5, random) == 0.0f ? 1 : 0;
    EXPECT_NEAR (rests / (double) draws, 0.25, 0.03);

    // Amount 1: the whole range, never a rest, and a switch or choice always changes.
    c = drawMany (intensity, 1.0);
    const auto& range = intensity.getNormalisableRange();
    // The draws must reach the outer 5 % at both ends of the parameter's own range, beyond the
    // window that held at 0.5.
    EXPECT_LT (c.lo, range.start + 0.05f * (range.end - range.start));
    EXPECT_GT (c.hi, range.end - 0.05f * (range.end - range.start));
    for (int i = 0; i < draws; ++i)
        ASSERT_NE (randomParameterValue (rate, ParamIds::rate, 1.0, random), 44100.0f);
    // Every draw must differ from the current value, so the number of changes equals the number of
    // draws.
    EXPECT_EQ (drawMany (glitch, 1.0).changes, draws);
    EXPECT_EQ (drawMany (noiseType, 1.0).changes, draws);
    // An amount beyond 1 counts as 1.
    EXPECT_EQ (drawMany (noiseType, 7.0).changes, draws);
}

TEST (Randomizer, RestingValuesAreNeutral)
{
    VeskAudioProcessor p;
    struct Case { const char* id; float neutral; };
    const Case cases[] = { { ParamIds::pitch, 0.0f }, { ParamIds::preDelay, 0.0f }, { ParamIds::rate, 44100.0f } };
    juce::Random random (5);
    for (const auto& c : cases)
    {
        auto& param = *p.parameters.getParameter (c.id);
        int rests = 0;
        for (int i = 0; i < 2000; ++i)
            rests += randomParameterValue (param, c.id, 0.0, random) == c.neutral ? 1 : 0;
        // Half the draws rest at amount 0. With a quarter at 0.5 and none at 1 in the test above,
        // the chances fit (1 - amount) / 2.
        EXPECT_NEAR (rests / 2000.0, 0.5, 0.05) << c.id;
    }
}

TEST (Randomizer, TheSelectionClampsAndIgnoresUnknownGroups)
{
    VeskAudioProcessor p;
    EXPECT_TRUE (p.isRandomizeGroupEnabled ("vesk"));
    EXPECT_FALSE (p.isRandomizeGroupEnabled ("mix"));
    p.setRandomizeGroupEnabled ("mix", true);
    p.setRandomizeGroupEnabled ("tail", false);
    EXPECT_TRUE (p.isRandomizeGroupEnabled ("mix"));
    EXPECT_FALSE (p.isRandomizeGroupEnabled ("tail"));
    // An unknown id is dropped without an error and still reads as off afterwards.
    p.setRandomizeGroupEnabled ("nonsense", true);
    EXPECT_FALSE (p.isRandomizeGroupEnabled ("nonsense"));

    EXPECT_DOUBLE_EQ (p.getRandomizeAmount(), 0.5);
    p.setRandomizeAmount (1.7);
    // Reads the stored property, not the getter, to show that the setter clamps 1.7 before storing
    // it.
    EXPECT_DOUBLE_EQ ((double) p.getRandomizeSelection()["_intensity"], 1.0);
    // Writes past the setter, as a restored state could, so the getter has to clamp as well.
    p.getRandomizeSelection().setProperty ("_intensity", -3.0, nullptr);
    EXPECT_DOUBLE_EQ (p.getRandomizeAmount(), 0.0);
    // Text that is no usable number gives the default of 0.5 and not an end of the range.
    p.getRandomizeSelection().setProperty ("_intensity", "nan", nullptr);
    EXPECT_DOUBLE_EQ (p.getRandomizeAmount(), 0.5);

    // The tables: 29 groups, the LFO groups hold their four settings in order.
    const auto& groups = getRandomizeGroups();
    ASSERT_EQ (groups.size(), 29u);
    EXPECT_EQ (groups.back().parameterIds, (juce::StringArray { "lfo2Shape", "lfo2Rate", "lfo2Sync", "lfo2Div" }));
    for (const auto& g : groups)
        for (const auto& id : g.parameterIds)
            EXPECT_NE (p.parameters.getParameter (id), nullptr) << g.id << " names " << id;
}

//==============================================================================
namespace
{
/** Something like a mix: a kick-like thump, noisy hats and a held chord, peaking at -6 dBFS. */
juce::AudioBuffer<float> programLikeInput (int samples, double rate)
{
    juce::AudioBuffer<float> out (2, samples);
    out.clear();
    // The fixed seed gives the same hat noise on every call, so the input never differs between
    // runs.
    juce::Random random (99);
    const double twoPi = juce::MathConstants<double>::twoPi;
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / rate;
        const double beat = std::fmod (t, 0.5);
        // The thump restarts every half second. Its phase is the integral of 50 + 40 * exp (-30
        // t), so the pitch slides from 90 Hz down to 50 Hz without a break.
        const double kick = std::exp (-beat * 18.0) * std::sin (twoPi * (50.0 * beat + 40.0 * (1.0 - std::exp (-beat * 30.0)) / 30.0));
        const double hatPhase = std::fmod (t + 0.25, 0.25);
        const double hat = std::exp (-hatPhase * 60.0) * (random.nextFloat() * 2.0 - 1.0) * 0.3;
        const double chord = 0.12 * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.2 * t) + std::sin (twoPi * 329.6 * t));
        out.setSample (0, i, (float) (kick + hat + chord));
        // The hats have the opposite sign here and the chord is a little softer, so the channels
        // differ and stereo processing has something to work on.
        out.setSample (1, i, (float) (kick - hat + chord * 0.9));
    }
    // One peak over both channels scales them by the same factor, which keeps their balance. The
    // input needs some signal, since the gain divides by this peak.
    const float peak = std::max (out.getMagnitude (0, 0, samples), out.getMagnitude (1, 0, samples));
    out.applyGain (juce::Decibels::decibelsToGain (-6.0f) / peak);
    return out;
}

struct DrawLevel
{
    float peakDb, rmsDb;
};

/** Renders the input offline after each of `draws` seeded randomize clicks at the default
    amount and measures the output. */
std::vector<DrawLevel> sweepRandomDraws (int draws, juce::int64 seed, int excerptSamples, bool everyGroup)
{
    TempLibrary library;
    VeskAudioProcessor p;
    p.libraryRoot = library.root;
    constexpr double rate = 48000.0;
    p.prepareToPlay (rate, 512);
    p.setNonRealtime (true);
    if (everyGroup)
        for (const auto& g : getRandomizeGroups())
            p.setRandomizeGroupEnabled (g.id, true);
    const auto input = programLikeInput (excerptSamples, rate);
    // Read once: the later prepares use the same rate, so the latency stays the same.
    const int latency = p.getLatencySamples();

    std::vector<DrawLevel> levels;
    // One generator runs through the whole sweep and each click starts from the state the last one
    // left. To repeat draw 12, run the sweep from the same seed up to it.
    juce::Random random (seed);
    for (int draw = 0; draw < draws; ++draw)
    {
        p.randomize (random);
        p.prepareToPlay (rate, 512);
        const auto out = vesk::test::runProcessor (p, input, 512);
        float peak = 0.0f;
        double sum = 0.0;
        for (int c = 0; c < 2; ++c)
        {
            peak = std::max (peak, out.getMagnitude (c, 0, out.getNumSamples()));
            // Skips the silence before the delayed signal arrives, which would pull the average
            // down. The peak above needs no such care.
            for (int i = latency; i < out.getNumSamples(); ++i)
                sum += juce::square ((double) out.getSample (c, i));
        }
        // The mean runs over both channels: 24000 samples out with a latency of 2048 give 2 *
        // 21952 values. The lower limit of 1 avoids dividing by zero when the output is no longer
        // than the latency.
        const double rms = std::sqrt (sum / (2.0 * std::max (1, out.getNumSamples() - latency)));
        // Silence would be minus infinity in dB; the floor of -200 keeps it a number that the
        // level check can reject.
        levels.push_back ({ juce::Decibels::gainToDecibels (peak, -200.0f), juce::Decibels::gainToDecibels ((float) rms, -200.0f) });
    }
    return levels;
}
} // namespace

TEST (Randomizer, SeededDrawsAtTheDefaultAmountStayKeepable)
{
    // Each draw loads a space and builds its response, so the unit run takes 20 draws of every
    // group (its 19th clipped while imprint reached 0.7). VESK_RANDOM_DRAWS=500 runs the full
    // sweep of both selections (half a minute in a release build).
    const char* count = std::getenv ("VESK_RANDOM_DRAWS");
    const bool fullSweep = count != nullptr;
    // Text that is not a number reads as 0 and is raised to one draw, so setting the variable
    // always renders something.
    const int draws = fullSweep ? juce::jmax (1, juce::String (count).getIntValue()) : 20;
    const struct
    {
        const char* name;
        juce::int64 seed;
        bool everyGroup;
    } cases[] = {
        { "every group", 10, true },
        { "the default groups", 2024, false },
    };
    for (const auto& c : cases)
    {
        // The default groups are covered only by the full sweep.
        if (! fullSweep && ! c.everyGroup)
            continue;
        SCOPED_TRACE (c.name);
        // 24000 samples are half a second at 48 kHz: one thump and two hat bursts.
        const auto levels = sweepRandomDraws (draws, c.seed, 24000, c.everyGroup);
        for (size_t i = 0; i < levels.size(); ++i)
        {
            // The input peaks at -6 dBFS, so a draw may add up to 5 dB of peak before it fails.
            // The RMS limit on the next line catches the opposite, a draw that leaves almost
            // nothing to hear.
            EXPECT_LE (levels[i].peakDb, -1.0f) << "draw " << i;
            EXPECT_GE (levels[i].rmsDb, -36.0f) << "draw " << i;
        }
    }
}
