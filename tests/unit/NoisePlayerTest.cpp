// The noise layer: level, follow, stop gate, texture changes, playback rate, the rate filter,
// and the layer inside the processor.
#include "core/PluginProcessor.h"
#include "engine/NoisePlayer.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorDriving.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace
{
using Sample = NoiseBank::Sample;

/** A texture whose channels hold the given constant values (exact in 16 bits). */
std::unique_ptr<Sample> constantTexture (std::vector<float> values, int frames = 4096, double rate = 44100.0)
{
    auto s = std::make_unique<Sample>();
    s->numChannels = (int) values.size();
    s->numFrames = frames;
    s->sampleRate = rate;
    s->scale = 1.0f / 32768.0f;
    for (int i = 0; i < frames; ++i)
        for (float v : values)
            s->samples.push_back ((int16_t) std::lround (v * 32768.0f));
    return s;
}

/** A player on a bank of its own (no thread), rendering block by block over a given input. */
struct Rig
{
    double fs;
    int block;
    NoiseBank bank;
    NoisePlayer player;
    RateFilter rateFilter;
    juce::AudioBuffer<float> noiseBuffer;

    explicit Rig (double sampleRate = 48000.0, int blockSize = 64, std::vector<resources::Resource> table = {})
        : fs (sampleRate), block (blockSize), bank (table, false), noiseBuffer (2, blockSize)
    {
        player.bank = &bank;
        player.prepare (fs, block);
        rateFilter.prepare (fs);
    }

    /** Runs `samples` of input (silence when none) and returns the output. */
    juce::AudioBuffer<float> run (const NoisePlayer::Settings& s, int samples, float inputLevel = 0.0f,
                                  bool rateOn = false, float rateHz = 44100.0f)
    {
        juce::AudioBuffer<float> out (2, samples);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (out.getWritePointer (c), inputLevel, samples);
        for (int start = 0; start < samples; start += block)
        {
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, std::min (block, samples - start));
            player.setUp (view, s);
            player.renderAndMix (view, noiseBuffer, rateFilter, rateOn, rateHz);
        }
        if (inputLevel != 0.0f)
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::add (out.getWritePointer (c), -inputLevel, samples);
        return out;
    }
};

NoisePlayer::Settings playing (float typeIndex, float level = 1.0f)
{
    NoisePlayer::Settings s;
    s.level = level;
    s.typeIndex = typeIndex;
    s.stopOn = false;
    s.hostSampleRate = 48000.0;
    return s;
}
} // namespace

TEST (NoisePlayer, LevelIsOnePointFourTimesTheSquaredSettingAfterAFiftyMillisecondRamp)
{
    struct Case { float level, gain; };
    for (auto c : { Case { 1.0f, 1.4f }, Case { 0.5f, 0.35f }, Case { 0.1f, 0.014f }, Case { 1.5f, 1.4f }, Case { -0.3f, 0.0f } })
    {
        SCOPED_TRACE (c.level);
        Rig rig;
        rig.bank.store (10, constantTexture ({ 0.5f, 0.25f }));
        const auto out = rig.run (playing (10.0f, c.level), 4800);
        const int ramp = 2400; // floor(0.05 x 48000)
        EXPECT_NEAR (out.getSample (0, ramp / 2 - 1), 0.5f * c.gain * 0.5f, 1e-4f);
        EXPECT_NEAR (out.getSample (0, ramp + 10), 0.5f * c.gain, 1e-5f);
        EXPECT_NEAR (out.getSample (1, 4799), 0.25f * c.gain, 1e-5f);
    }
}

TEST (NoisePlayer, LevelZeroLeavesEverythingUntouchedButTheSelection)
{
    Rig rig;
    rig.bank.store (10, constantTexture ({ 0.5f }));
    rig.run (playing (10.0f), 4800, 0.1f);
    const float shownFollow = rig.player.shownFollow.load();
    EXPECT_GT (shownFollow, 0.0f);

    // Fade out, then a different input: the display freezes and nothing is added.
    rig.run (playing (10.0f, 0.0f), 4800, 0.1f);
    const float frozen = rig.player.shownFollow.load();
    const auto out = rig.run (playing (10.0f, 0.0f), 4800, 0.0001f);
    EXPECT_EQ (rig.player.shownFollow.load(), frozen);
    EXPECT_EQ (out.getMagnitude (0, 4800), 0.0f);

    // The selection still runs and asks the bank for an undecoded row.
    rig.run (playing (20.0f, 0.0f), 64);
    EXPECT_TRUE (rig.bank.isRequested (20));
    EXPECT_EQ (rig.player.getCurrentVoice().index, 10); // row 20 has no texture here
}

TEST (NoisePlayer, FollowTracksTheInputFromMinus54ToMinus24Decibels)
{
    struct Case { float inputDb, follow, factor; };
    for (auto c : { Case { -70.0f, 1.0f, 0.0f }, Case { -54.5f, 1.0f, 0.0f }, Case { -39.0f, 1.0f, 0.5f },
                    Case { -24.0f, 1.0f, 1.0f }, Case { -6.0f, 1.0f, 1.0f }, Case { -70.0f, 0.5f, 0.5f },
                    Case { -39.0f, 0.5f, 0.75f }, Case { -70.0f, 0.0f, 1.0f } })
    {
        SCOPED_TRACE (juce::String (c.inputDb) + " dB, follow " + juce::String (c.follow));
        Rig rig;
        rig.bank.store (10, constantTexture ({ 0.5f }));
        auto s = playing (10.0f);
        s.follow = c.follow;
        const auto out = rig.run (s, 96000, juce::Decibels::decibelsToGain (c.inputDb));
        EXPECT_NEAR (out.getSample (0, 95999) / 0.7f, c.factor, 2e-3f);
        EXPECT_NEAR (out.getSample (1, 95999) / 0.7f, c.factor, 2e-3f);
    }
}

TEST (NoisePlayer, StopGateClosesAfterAQuarterSecondOfSilenceWithTheTransportStopped)
{
    const int quarter = 12000; // int(48000 x 0.25)
    struct Case { bool stopOn, hostPlaying; int silent; bool closes; };
    for (auto c : { Case { true, false, quarter + 1, true }, Case { true, false, quarter, false },
                    Case { true, true, quarter * 10, false }, Case { false, false, quarter * 10, false } })
    {
        SCOPED_TRACE (juce::String ((int) c.stopOn) + " " + juce::String ((int) c.hostPlaying) + " " + juce::String (c.silent));
        Rig rig;
        rig.bank.store (10, constantTexture ({ 0.5f }));
        auto s = playing (10.0f);
        rig.run (s, 4800);
        s.stopOn = c.stopOn;
        s.hostPlaying = c.hostPlaying;
        s.silentSamples = c.silent;
        const auto closing = rig.run (s, 4800);
        // 7.5 ms time constant: about a third left after 7.5 ms, nearly nothing after 50 ms.
        const float after7ms = closing.getSample (0, 359) / 0.7f;
        const float after100ms = closing.getSample (0, 4799) / 0.7f;
        if (c.closes)
        {
            EXPECT_NEAR (after7ms, std::exp (-1.0f), 0.01f);
            EXPECT_LT (after100ms, 1e-4f);
            EXPECT_LT (rig.player.getGateGain(), 1e-4f);
        }
        else
        {
            EXPECT_NEAR (after100ms, 1.0f, 1e-5f);
        }
    }

    // Sound returns: the gate opens with a 2.5 ms time constant.
    Rig rig;
    rig.bank.store (10, constantTexture ({ 0.5f }));
    auto s = playing (10.0f);
    s.stopOn = true;
    s.silentSamples = quarter * 4;
    rig.run (s, 9600);
    s.silentSamples = 0;
    const auto opening = rig.run (s, 4800);
    EXPECT_NEAR (opening.getSample (0, 119) / 0.7f, 1.0f - std::exp (-1.0f), 0.01f);
    EXPECT_NEAR (opening.getSample (0, 4799) / 0.7f, 1.0f, 1e-4f);
}

TEST (NoisePlayer, TextureChangeIsAFiftyMillisecondEqualPowerCrossfade)
{
    Rig rig;
    rig.bank.store (10, constantTexture ({ 0.5f, 0.0f }));
    rig.bank.store (11, constantTexture ({ 0.0f, 0.5f }));
    rig.bank.store (12, constantTexture ({ 0.25f, 0.25f }));
    rig.run (playing (10.0f), 4800);

    // Change to row 11, and ask for row 12 while the fade runs: it waits for the fade to end.
    const auto first = rig.run (playing (11.0f), 960);
    const auto during = rig.run (playing (12.0f), 1472);
    EXPECT_EQ (rig.player.getCurrentVoice().index, 11);
    const int fade = 2400; // 1 / crossfadeStep samples
    juce::AudioBuffer<float> out (2, 2432);
    out.copyFrom (0, 0, first, 0, 0, 960);
    out.copyFrom (1, 0, first, 1, 0, 960);
    out.copyFrom (0, 960, during, 0, 0, 1472);
    out.copyFrom (1, 960, during, 1, 0, 1472);
    for (int i = 0; i < fade - 1; ++i)
    {
        const float l = out.getSample (0, i) / 0.7f, r = out.getSample (1, i) / 0.7f;
        ASSERT_NEAR (l * l + r * r, 1.0f, 1e-4f) << i;
        ASSERT_GT (l, 0.0f) << i;
    }
    EXPECT_NEAR (out.getSample (0, fade / 2), std::sqrt (0.5f) * 0.7f, 2e-3f);
    EXPECT_NEAR (out.getSample (1, fade + 10), 0.7f, 1e-5f);
    EXPECT_EQ (out.getSample (0, fade + 10), 0.0f);

    // The next sub-block starts the fade to row 12.
    rig.run (playing (12.0f), 64);
    EXPECT_EQ (rig.player.getCurrentVoice().index, 12);
    EXPECT_LT (rig.player.getCrossfade(), 1.0f);
}

TEST (NoisePlayer, UndecodedTextureKeepsTheOldOneUntilTheBankHasIt)
{
    Rig rig (48000.0, 64, resources::getNoiseResources());
    rig.bank.store (10, constantTexture ({ 0.5f }));
    rig.run (playing (10.0f), 4800);

    const auto waiting = rig.run (playing (25.0f), 960);
    EXPECT_EQ (rig.player.getCurrentVoice().index, 10);
    EXPECT_TRUE (rig.bank.isRequested (25));
    EXPECT_NEAR (waiting.getSample (0, 959), 0.7f, 1e-5f);

    rig.bank.decode (25);
    rig.run (playing (25.0f), 64);
    EXPECT_EQ (rig.player.getCurrentVoice().index, 25);
    EXPECT_LT (rig.player.getCrossfade(), 1.0f);
}

TEST (NoisePlayer, OfflineAnUndecodedTextureIsWaitedForAndStartsInTheBlockThatAsksForIt)
{
    // Offline nothing may depend on how fast the bank's thread decodes: the row is decoded
    // for the block that selects it, which starts its crossfade at once.
    Rig rig (48000.0, 64, resources::getNoiseResources());
    rig.bank.store (10, constantTexture ({ 0.5f }));
    auto settings = playing (10.0f);
    settings.offline = true;
    rig.run (settings, 4800);

    settings.typeIndex = 25.0f;
    rig.run (settings, 64);
    EXPECT_EQ (rig.player.getCurrentVoice().index, 25);
    EXPECT_LT (rig.player.getCrossfade(), 1.0f);
}

TEST (NoisePlayer, PlaysEachTextureAtItsOwnRate)
{
    // A ramp texture: the output's slope shows how many frames a host sample advances.
    struct Case { double textureRate, hostRate; };
    for (auto c : { Case { 48000.0, 44100.0 }, Case { 44100.0, 48000.0 }, Case { 44100.0, 44100.0 } })
    {
        SCOPED_TRACE (juce::String (c.textureRate) + " at " + juce::String (c.hostRate));
        Rig rig (c.hostRate);
        auto ramp = std::make_unique<Sample>();
        ramp->numChannels = 1;
        ramp->numFrames = 30000;
        ramp->sampleRate = c.textureRate;
        ramp->scale = 1.0f / 32768.0f;
        for (int i = 0; i < ramp->numFrames; ++i)
            ramp->samples.push_back ((int16_t) i);
        rig.bank.store (10, std::move (ramp));
        auto s = playing (10.0f);
        s.hostSampleRate = c.hostRate;
        const auto out = rig.run (s, 12000);
        const int settled = 6000;
        const double slope = (out.getSample (0, settled + 1000) - out.getSample (0, settled)) / 1000.0 / 1.4 * 32768.0;
        EXPECT_NEAR (slope, c.textureRate / c.hostRate, 2e-4);
        // One channel plays on both sides.
        for (int i = 0; i < 12000; ++i)
            ASSERT_EQ (out.getSample (0, i), out.getSample (1, i));
    }
    EXPECT_NEAR (48000.0 / 44100.0, 1.08844, 1e-5);
}

TEST (NoisePlayer, RateFilterBandLimitsTheLayerOnlyWhenAsked)
{
    auto render = [] (bool rateOn, float rateHz)
    {
        Rig rig (44100.0, 512);
        return rig.run (playing (1.0f), 22050, 0.0f, rateOn, rateHz); // row 1: bright tape hiss
    };
    // Brightness: rms of the first difference over the rms, from 0.2 s on.
    auto brightness = [] (const juce::AudioBuffer<float>& b)
    {
        double d = 0.0, e = 0.0;
        for (int i = 8820; i < b.getNumSamples(); ++i)
        {
            const double x = b.getSample (0, i), prev = b.getSample (0, i - 1);
            d += (x - prev) * (x - prev);
            e += x * x;
        }
        return std::sqrt (d / e);
    };
    const auto off = render (false, 8000.0f);
    const auto open = render (true, 44100.0f);
    const auto low = render (true, 8000.0f);
    EXPECT_EQ (maxAbsDifference (off, open), 0.0f);
    EXPECT_GT (brightness (off), 0.9);
    EXPECT_LT (brightness (low), 0.35 * brightness (off));
}

//==============================================================================
TEST (NoiseLayer, PlaysUnderTheSoundAndPrepareDecodesTheSelectedRow)
{
    VeskAudioProcessor p;
    setPlain (p, "noiseType", 30.0f);
    // Nobody has asked for row 30 yet: only prepareToPlay can have decoded it.
    p.prepareToPlay (48000.0, 512);
    EXPECT_NE (p.getNoiseBank()->getOrRequest (30), nullptr);

    // Silent input: the output is the layer alone.
    const juce::AudioBuffer<float> silence = makeNoise (2, 48000, 0.0f, 1);
    setPlain (p, "noiseStop", 0.0f);
    setPlain (p, "noiseLevel", 0.0f);
    const auto quiet = runProcessor (p, silence, 512);
    EXPECT_EQ (quiet.getMagnitude (0, 48000), 0.0f);

    setPlain (p, "noiseLevel", 1.0f);
    const auto layer = runProcessor (p, silence, 512);
    EXPECT_GT (layer.getRMSLevel (0, 24000, 24000), 0.02f);
    EXPECT_GT (layer.getRMSLevel (1, 24000, 24000), 0.02f);

    // With the stop gate on and the transport stopped, a quarter second of silence closes it.
    setPlain (p, "noiseStop", 1.0f);
    const auto gated = runProcessor (p, silence, 512);
    EXPECT_LT (gated.getRMSLevel (0, 24000, 24000), 1e-4f);
}

TEST (NoiseLayer, ProcessingWithTheLayerOnAllocatesNothing)
{
    if (! canCountAllocations())
        GTEST_SKIP() << "allocations are not counted in this build";
    VeskAudioProcessor p;
    setPlain (p, "noiseLevel", 1.0f);
    setPlain (p, "noiseFollow", 0.5f);
    setPlain (p, "noiseStop", 0.0f);
    setPlain (p, "rate", 8000.0f);
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto input = makeNoise (2, 512, 0.3f, 4);
    for (int round = 0; round < 12; ++round)
    {
        // Rows the bank has and rows it must still decode, switched while audio runs.
        setPlain (p, "noiseType", (float) (round * 5 % 54));
        for (int block : { 512, 1, 64, 333 })
        {
            buffer.setSize (2, block, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input, c, 0, block);
            ScopedAllocationCounter counter;
            p.processBlock (buffer, midi);
            ASSERT_EQ (counter.getCount(), 0u) << "round " << round << " block " << block;
        }
    }
}
