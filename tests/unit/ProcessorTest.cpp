/*
 * Drives a complete VeskAudioProcessor as a host would and checks its sound, its timing and its
 * published state. The audio tests set parameters in plain units with setPlain, call
 * prepareToPlay, push a signal through runProcessor in blocks of a chosen size, and compare the
 * result with the input shifted by getLatencySamples(). Others read or set the processor's atomic
 * flags and counters directly, or wrap a call in a ScopedAllocationCounter to show that it takes
 * no memory. No processor is shared between tests, so a test depends only on its own order of set,
 * prepare and process.
 */
#include "core/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorDriving.h"
#include "support/Signals.h"
#include "support/StageMeasure.h"

#include <gtest/gtest.h>
#include <functional>
#include <thread>

using namespace vesk;
using namespace vesk::test;

namespace
{
/** Every finishing stage away from its neutral setting. */
void turnEveryFinishingStageOn (VeskAudioProcessor& p)
{
    // Both callers run this before prepareToPlay, so the stages are already on when the first
    // block arrives.
    setPlain (p, "smooth", 1.0f);
    setPlain (p, "tape", 1.0f);
    setPlain (p, "mud", 1.0f);
    setPlain (p, "autoEq", 1.0f);
    setPlain (p, "space", 2.0f);
    setPlain (p, "output", 6.0f);
}
} // namespace

TEST (Processor, ReportsTheFrameLengthAsLatencyForEachRate)
{
    VeskAudioProcessor p;
    // A latency is reported before any prepare, while the host rate still reads 0.
    EXPECT_EQ (p.getLatencySamples(), 2048);
    EXPECT_EQ (p.hostSampleRate.load(), 0.0);

    // The frame doubles with the rate family, which keeps its length in time: 2048 / 44100 and
    // 4096 / 88200 are both 46.4 ms. The last entry goes back from 192000 to 48000 on the same
    // processor, so the latency must also shrink again.
    const std::pair<double, int> cases[] = { { 44100, 2048 }, { 48000, 2048 }, { 88200, 4096 },
                                             { 96000, 4096 }, { 176400, 8192 }, { 192000, 8192 }, { 48000, 2048 } };
    for (auto [rate, latency] : cases)
    {
        p.prepareToPlay (rate, 512);
        EXPECT_EQ (p.getLatencySamples(), latency) << rate;
        EXPECT_EQ (p.hostSampleRate.load(), rate);
    }
}

TEST (Processor, AcceptsMonoAndStereoLayoutsOnly)
{
    VeskAudioProcessor p;
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    // The accepted rows have an enabled input and an output at least as wide as it, up to stereo.
    // Mono may widen to stereo, but stereo may not fold down to mono.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },   { Set::mono(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },       { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false }, { Set::disabled(), Set::mono(), false },
        { Set::stereo(), Set::create5point1(), false }, { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::stereo(), Set::disabled(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, TailFollowsIntensityTailAndPreDelay)
{
    VeskAudioProcessor p;
    setPlain (p, "tail", 2.5f);
    setPlain (p, "preDelay", 80.0f);
    setPlain (p, "intensity", 3.0f);
    // 5.08 is twice the 2.5 s tail plus the 80 ms pre-delay.
    EXPECT_NEAR (p.getTailLengthSeconds(), 5.08, 1e-4);
    setPlain (p, "intensity", 0.5f);
    // 2.58 is the 2.5 s tail once plus 0.08 s: an intensity of 0.5 does not shorten the reported
    // tail below its setting.
    EXPECT_NEAR (p.getTailLengthSeconds(), 2.58, 1e-4);
}

TEST (Processor, PassesAudioThroughDelayedByItsLatency)
{
    for (int block : { 1, 64, 100, 512 })
    {
        // A new processor for each block size starts with empty delay lines, which the zeros
        // expected before the latency depend on. Blocks of 1 and 100 do not line up with the
        // 2048-sample frame.
        VeskAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        const auto input = makeNoise (2, 8000, 0.5f, 11);
        const auto out = runProcessor (p, input, block);
        const int latency = p.getLatencySamples();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                // The auto EQ's frame rebuilds its input by overlap-add, exact up to float rounding:
                // a 2048-point transform there and back leaves errors near 1e-6 on this noise (one
                // run in several reached 1.3e-6), far below anything a wrong delay or gain gives.
                ASSERT_NEAR (out.getSample (c, i), i < latency ? 0.0f : input.getSample (c, i - latency), 4e-6f) << block << " " << i;
    }
}

TEST (Processor, MonoInputFeedsBothOutputs)
{
    VeskAudioProcessor p;
    // The layout is set before prepareToPlay, so the processor is prepared for one input channel
    // and two outputs.
    ASSERT_TRUE (p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::stereo() } }));
    p.prepareToPlay (48000.0, 256);
    auto io = makeNoise (2, 4096, 0.5f, 8); // the host leaves junk in the second channel
    // Only channel 0 is cleared. The noise left in channel 1 would show up as non-zero output if
    // the processor read that channel as input.
    io.clear (0, 0, 4096);
    io.setSample (0, 10, 1.0f);
    const auto out = runProcessor (p, io, 256);
    for (int i = 0; i < 4096; ++i)
    {
        // The single 1 at sample 10 must come out of both channels at 10 + 2048 = 2058, with exact
        // zeros everywhere else.
        const float expected = i == 10 + p.getLatencySamples() ? 1.0f : 0.0f;
        ASSERT_EQ (out.getSample (0, i), expected) << i;
        ASSERT_EQ (out.getSample (1, i), expected) << i;
    }
}

TEST (Processor, BypassCrossfadesLinearlyOverThirtyMilliseconds)
{
    VeskAudioProcessor p;
    p.prepareToPlay (48000.0, 480);
    // 440 Hz fits 440 whole periods into the 48000 samples, so running the same buffer again
    // continues the sine without a jump in phase.
    const auto input = makeSine (2, 48000, 440.0, 48000.0, 0.5f);
    runProcessor (p, input, 480); // fill the delay lines with steady signal

    // Processed and dry paths are the same here, so scale the processed path to see the blend.
    setPlain (p, "output", -24.0f);
    // A full second at the new gain lets the output level settle at -24 dB before the bypass is
    // switched; otherwise a gain still moving would mix with the fade.
    juce::AudioBuffer<float> warm (input);
    runProcessor (p, warm, 480);
    const float g = std::pow (10.0f, -24.0f / 20.0f);

    setPlain (p, "bypass", 1.0f);
    const auto out = runProcessor (p, input, 480);
    const int latency = p.getLatencySamples();
    // 30 ms at 48 kHz is 1440 samples, or three blocks of 480, so the fade has to carry on across
    // block borders.
    const int fade = 1440;
    for (int i = 0; i < fade + 100; ++i)
    {
        // The dry signal is late by the latency too, so the first samples still come from the
        // previous run: i = 0 gives (0 - 2048 + 96000) % 48000 = 45952. Adding two lengths keeps
        // the left side of the % positive.
        const float dry = input.getSample (0, (i - latency + 2 * 48000) % 48000);
        const float wet = g * dry;
        // The first sample already holds 1/1440 of the dry signal and sample 1439 is fully dry.
        // Halfway, at i = 719, the mix is 0.5 and the output is 0.5 * 0.063 + 0.5 = 0.532 of the
        // dry value. The 100 samples after the fade check that it stays dry.
        const float mix = juce::jmin (1.0f, (i + 1) / (float) fade);
        ASSERT_NEAR (out.getSample (0, i), (1.0f - mix) * wet + mix * dry, 1e-5f) << i;
    }
}

TEST (Processor, BypassedOutputStaysDryForBlocksLongerThanPrepared)
{
    VeskAudioProcessor p;
    setPlain (p, "bypass", 1.0f);
    // This gain belongs to the processed path only, so any of that path leaking into the bypassed
    // output would break the exact comparison.
    setPlain (p, "output", -12.0f);
    p.prepareToPlay (48000.0, 128);
    const auto input = makeNoise (2, 6000, 0.5f, 3);
    // Blocks of 1000 go into a processor prepared for 128.
    const auto out = runProcessor (p, input, 1000);
    for (int i = p.getLatencySamples(); i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (1, i), input.getSample (1, i - p.getLatencySamples())) << i;
}

TEST (Processor, ProcessingAndRepeatedPrepareAllocateNothing)
{
    VeskAudioProcessor p;
    // The first prepare may allocate; only the repeat with the same rate and block size has to
    // manage with what is there.
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    {
        ScopedAllocationCounter counter;
        p.prepareToPlay (48000.0, 512);
        EXPECT_EQ (counter.getCount(), 0u);
    }
    auto noise = makeNoise (2, 512, 0.5f, 9);
    for (int round = 0; round < 4; ++round)
    {
        // One round is 512 + 1 + 17 + 333 = 863 samples, shorter than the 1440-sample bypass fade,
        // so each later flip turns a fade round while it is still running.
        setPlain (p, "bypass", round % 2 == 0 ? 1.0f : 0.0f);
        setPlain (p, "output", round * 2.0f);
        for (int block : { 512, 1, 17, 333 })
        {
            buffer.setSize (2, block, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, noise, c, 0, block);
            // The counter starts after the parameters and the buffer are set, so the count covers
            // processBlock and not the test's own preparation.
            ScopedAllocationCounter counter;
            p.processBlock (buffer, midi);
            ASSERT_EQ (counter.getCount(), 0u) << "block " << block;
        }
    }
}

TEST (Processor, SilenceCounterAndMetersFollowTheInput)
{
    VeskAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> quiet (2, 256);
    quiet.clear();
    // A peak of 3.0e-4, about -70 dBFS, still counts as silence, so the counter reaches 2 * 256 =
    // 512.
    quiet.setSample (0, 3, 3.0e-4f);
    runProcessor (p, quiet, 256);
    runProcessor (p, quiet, 256);
    EXPECT_EQ (p.getSilentSamples(), 512);
    // The loud sample sits in the right channel alone: one channel is enough to reset the counter
    // and to set the meter.
    quiet.setSample (1, 7, 0.5f);
    runProcessor (p, quiet, 256);
    EXPECT_EQ (p.getSilentSamples(), 0);
    EXPECT_FLOAT_EQ (p.inputMeter.load(), 0.5f);
    quiet.setSample (1, 7, 0.0f);
    runProcessor (p, quiet, 256);
    // The meter falls gradually instead of dropping to the new peak: one quiet block takes it from
    // 0.5 to 0.9 * 0.5 = 0.45.
    EXPECT_FLOAT_EQ (p.inputMeter.load(), 0.45f);
}

TEST (Processor, RecordingStopsOnRequestAndWhenFull)
{
    VeskAudioProcessor p;
    p.holdWorker (true); // the flags are looked at here, not taken up by the worker
    p.prepareToPlay (1000.0, 100); // 30 s at 1 kHz: 30000 samples of room
    ASSERT_EQ (p.getRecordBuffer().getNumSamples(), 30000);

    p.startRecording();
    ASSERT_TRUE (p.isRecording.load());
    auto input = makeNoise (2, 100, 0.5f, 5);
    runProcessor (p, input, 100);
    EXPECT_EQ (p.recordedSamples.load(), 100);
    // The recorded sample equals the input at the same index, so the recording takes the incoming
    // audio without the output's delay.
    EXPECT_EQ (p.getRecordBuffer().getSample (1, 42), input.getSample (1, 42));

    // A prepare while recording keeps the buffer.
    p.prepareToPlay (1000.0, 100);
    EXPECT_EQ (p.getRecordBuffer().getNumSamples(), 30000);
    EXPECT_EQ (p.getRecordBuffer().getSample (1, 42), input.getSample (1, 42));

    // The request is met at the start of the next block: that block is not recorded and the count
    // stays at 100. The test never lowers this flag itself, so the recordings below also rely on
    // the processor having taken it down.
    p.stopRequested = true;
    runProcessor (p, input, 100);
    EXPECT_FALSE (p.isRecording.load());
    EXPECT_TRUE (p.recordingFinished.load());
    EXPECT_EQ (p.recordedSamples.load(), 100);

    p.recordingFinished = false;
    // Setting the count by hand stands in for almost 30 s of audio. 50 samples of room remain, so
    // half of the next 100-sample block fits.
    p.recordedSamples = 29950;
    p.isRecording = true;
    runProcessor (p, input, 100);
    EXPECT_EQ (p.recordedSamples.load(), 30000);
    EXPECT_FALSE (p.isRecording.load());
    EXPECT_TRUE (p.recordingFinished.load());

    // A host block longer than prepared fills the buffer in that block, up to the capacity only.
    p.recordingFinished = false;
    p.recordedSamples = 29000;
    p.isRecording = true;
    const auto longInput = makeNoise (2, 1500, 0.5f, 6);
    runProcessor (p, longInput, 1500);
    EXPECT_EQ (p.recordedSamples.load(), 30000);
    EXPECT_FALSE (p.isRecording.load());
    EXPECT_TRUE (p.recordingFinished.load());
    // From 29000 there is room for 1000 samples, so the last slot, 29999, holds input sample 999
    // and the other 500 are dropped.
    EXPECT_EQ (p.getRecordBuffer().getSample (0, 29999), longInput.getSample (0, 999));
}

TEST (Processor, EditorCanComeAndGoWhileAudioRuns)
{
    VeskAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (running.load())
        {
            buffer.clear();
            p.processBlock (buffer, midi);
        }
    });
    for (int i = 0; i < 5; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        ASSERT_NE (editor, nullptr);
        EXPECT_GT (editor->getWidth(), 0);
        // Lets messages posted by the new editor be delivered while it exists; it is destroyed at
        // the end of each pass, with the audio thread still running.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    // The flag has to fall before the join, which would otherwise wait forever. The join in turn
    // comes before the processor goes out of scope.
    running = false;
    audio.join();
}

TEST (Processor, ParameterChangesOnTheAudioThreadOnlyRaiseTheRebuildFlag)
{
    VeskAudioProcessor p;
    const juce::String id ("size");
    // The worker may take the flag at once, so the request count is what shows the request.
    const auto requestsBefore = p.rebuildRequests.load();
    // Starts after the parameter's id has been built, because making a juce::String can allocate.
    ScopedAllocationCounter counter;
    p.parameterChanged (id, 1.5f);
    EXPECT_EQ (counter.getCount(), 0u);
    EXPECT_EQ (p.rebuildRequests.load(), requestsBefore + 1);
}

TEST (Processor, FinishingStagesFollowTheirParameters)
{
    constexpr double fs = 48000.0;
    using Check = std::function<void (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int latency)>;
    struct Case { const char* id; float value; juce::AudioBuffer<float> input; Check check; };
    auto leftOnly = makeNoise (2, 48000, 0.5f, 21);
    leftOnly.clear (1, 0, 48000);
    // A constant 0.1 for the smooth case, which expects 0.13375 at the end: a gain of 1.3375 on a
    // steady level.
    juce::AudioBuffer<float> dc (2, 48000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (dc.getWritePointer (c), 0.1f, 48000);
    const auto toneChange = [] (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int latency, double hz)
    {
        // Both windows start half a second into the signal, once the stages have settled, and the
        // output's is moved by the latency so that the two cover the same stretch of sine. It ends
        // at 24000 + 2048 + 16384 = 42432, inside the 48000 samples.
        return dB (toneAmplitude (out, 0, 24000 + latency, 16384, hz, fs) / toneAmplitude (in, 0, 24000, 16384, hz, fs));
    };
    const Case cases[] = {
        { "space", 0.0f, leftOnly, [] (auto&, auto& out, int) {
              // At 0 the stage folds to mono: input in the left channel alone must come out
              // identical on both sides.
              for (int i = 24000; i < 48000; ++i)
                  ASSERT_EQ (out.getSample (0, i), out.getSample (1, i)) << i; } },
        { "output", -6.0f, makeNoise (2, 48000, 0.5f, 22), [] (auto& in, auto& out, int latency) {
              for (int i = latency; i < 48000; ++i)
                  ASSERT_NEAR (out.getSample (1, i), 0.501187f * in.getSample (1, i - latency), 1e-5f) << i; } },
        { "smooth", 1.0f, dc, [] (auto&, auto& out, int) { EXPECT_NEAR (out.getSample (0, 47999), 0.13375f, 1e-5f); } },
        { "tape", 1.0f, makeSine (2, 48000, 18000.0, fs, 0.5f), [&] (auto& in, auto& out, int latency) {
              EXPECT_LT (toneChange (in, out, latency, 18000.0), -40.0); } },
        { "mud", 1.0f, makeSine (2, 48000, 350.0, fs, 0.5f), [&] (auto& in, auto& out, int latency) {
              EXPECT_NEAR (toneChange (in, out, latency, 350.0), -9.0, 0.1); } },
        { "autoEq", 1.0f, makeSine (2, 48000, 3000.0, fs, 0.5f), [&] (auto& in, auto& out, int latency) {
              const double change = toneChange (in, out, latency, 3000.0);
              // The cut is held to a range, not a value: between about a half and a quarter of the
              // input's amplitude.
              EXPECT_LT (change, -6.0);
              EXPECT_GT (change, -12.1); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        VeskAudioProcessor p;
        // One parameter per new processor, the rest at their defaults, so a failure points to the
        // stage named in the trace.
        setPlain (p, c.id, c.value);
        p.prepareToPlay (fs, 512);
        const auto out = runProcessor (p, c.input, 512);
        c.check (c.input, out, p.getLatencySamples());
    }
}

TEST (Processor, WithEveryFinishingStageOnBypassIsTheInputDelayedBitForBit)
{
    for (int block : { 1, 100, 512 })
    {
        SCOPED_TRACE (block);
        VeskAudioProcessor p;
        turnEveryFinishingStageOn (p);
        // Bypass has to come from the delayed input itself. The processed path, which passes
        // through a transform and back, is only exact to within rounding and would fail the
        // equality below.
        setPlain (p, "bypass", 1.0f);
        p.prepareToPlay (48000.0, 512);
        const auto input = makeNoise (2, 12000, 0.5f, 23);
        const auto out = runProcessor (p, input, block);
        const int latency = p.getLatencySamples();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), i < latency ? 0.0f : input.getSample (c, i - latency)) << c << " " << i;
    }
}

TEST (Processor, EveryFinishingStageOnAllocatesNothing)
{
    VeskAudioProcessor p;
    turnEveryFinishingStageOn (p);
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto noise = makeNoise (2, 512, 0.5f, 24);
    for (int round = 0; round < 6; ++round)
    {
        // The auto EQ is off in rounds 2 and 5 and bypass is on only in round 3, so switching each
        // of them on and off falls inside counted blocks, while space climbs from 0 to 2.
        setPlain (p, "autoEq", round % 3 == 2 ? 0.0f : 1.0f);
        setPlain (p, "space", round * 0.4f);
        setPlain (p, "bypass", round == 3 ? 1.0f : 0.0f);
        for (int block : { 512, 1, 17, 333 })
        {
            buffer.setSize (2, block, false, false, true);
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, noise, c, 0, block);
            ScopedAllocationCounter counter;
            p.processBlock (buffer, midi);
            ASSERT_EQ (counter.getCount(), 0u) << "round " << round << " block " << block;
        }
    }
}
