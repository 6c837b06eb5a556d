// Changes heard through the space engine and the smooth and tape stages after it, in the
// processor's order: every control step, every colour stage switched on or off and every
// pick-up of a new response must be free of clicks and zipper noise at any host block size.
// Measured as the largest second difference of the output: a click or a step is a spike in it,
// a smooth change is not.
#include "engine/FinishEq.h"
#include "engine/Imprint.h"
#include "engine/SmoothStage.h"
#include "engine/SpaceEngine.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace vesk;
using namespace vesk::test;

namespace
{
constexpr double fs = 48000.0;
constexpr int maxBlock = 2048;
constexpr int changeAt = 32 * maxBlock;   // on a boundary of every block size tested
constexpr int window = 16384;             // steady-state windows before and after
constexpr int settle = (int) (0.6 * fs); // ramps, glides, drive and imprint's fade have settled after this
constexpr int totalSamples = changeAt + settle + window;

/** intensity (0..4) as the processor passes it to the engine. */
void setIntensity (SpaceEngine::Params& p, float intensity)
{
    p.apartAmount = juce::jlimit (0.0f, 1.0f, (intensity - 2.0f) / 1.5f);
    p.singAmount = juce::jlimit (0.0f, 1.0f, 2.0f * (intensity - 3.5f));
}

ToneDesign ringingVoicing (float delay1Ms = 25.0f, float delay2Ms = 1.6f)
{
    ToneDesign d;
    d.eqCount = 1;
    d.eqSections[0] = BiquadCoeffs::makePeak (2000.0, 1.4, 3.0, fs);
    const float freqs[] = { 196.0f, 311.0f, 587.0f }, qs[] = { 12.0f, 18.0f, 25.0f };
    d.resonatorCount = 3;
    for (size_t i = 0; i < 3; ++i)
    {
        d.resonatorSections[i] = BiquadCoeffs::makeBandPass (freqs[i], qs[i], fs);
        d.resonatorFreqHz[i] = freqs[i];
        d.resonatorQ[i] = qs[i];
        d.resonatorLevel[i] = 0.1f;
    }
    d.makeupGain = 0.55f;
    d.makeupGainMax = 0.12f;
    d.delay1Ms = delay1Ms;
    d.delay2Ms = delay2Ms;
    return d;
}

/** A short decaying noise response, the same on every call. With a shorter tail it is cut and
    faded out over its last 50 ms and brought to the energy of the full one, as a new tail
    setting makes it. */
juce::AudioBuffer<float> roomResponse (double tailSeconds = 0.25, bool dark = false)
{
    auto ir = makeNoise (2, (int) (0.25 * fs), 1.0f, 7);
    if (dark) // a room that swallows the highs: its output is smooth, so a kink in a fade shows
        for (int c = 0; c < 2; ++c)
            for (int pass = 0; pass < 3; ++pass)
            {
                float y = 0.0f;
                const auto k = (float) (1.0 - std::exp (-2.0 * 3.141592653589793 * 400.0 / fs));
                for (int i = 0; i < ir.getNumSamples(); ++i)
                    ir.setSample (c, i, y += k * (ir.getSample (c, i) - y));
            }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < ir.getNumSamples(); ++i)
            ir.setSample (c, i, ir.getSample (c, i) * 0.05f * (float) std::exp (-i / (0.05 * fs)));
    for (int c = 0; c < 2; ++c)
        ir.setSample (c, 0, 0.5f); // a direct sound: what the pre-delay does is heard as is
    const int length = (int) (tailSeconds * fs);
    if (length < ir.getNumSamples())
    {
        double before = 0.0, after = 0.0;
        const int fadeLength = std::min ((int) (0.05 * fs), length / 2);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < ir.getNumSamples(); ++i)
            {
                const float x = ir.getSample (c, i);
                before += (double) x * x;
                const float y = i >= length ? 0.0f : x * std::min (1.0f, (float) (length - i) / (float) fadeLength);
                ir.setSample (c, i, y);
                after += (double) y * y;
            }
        ir.setSize (2, length, true);
        ir.applyGain ((float) std::sqrt (before / after));
    }
    return ir;
}

/** Targets far from what a low sine measures: the imprint moves every band a long way. */
ImprintTarget imprintTarget()
{
    ImprintTarget t;
    t.hasTone = true;
    const float tone[] = { 6.0f, 3.0f, -2.0f, -4.0f, 0.0f, 2.0f, -3.0f, -6.0f, 4.0f };
    std::copy (std::begin (tone), std::end (tone), t.toneDb);
    t.noteCount = 1;
    t.noteFreqHz[0] = 311.0f;
    t.noteGainDb[0] = 9.0f;
    t.noteQ[0] = 12.0f;
    return t;
}

struct Settings
{
    SpaceEngine::Params params;
    float tone = 0.5f, space = 1.0f, mix = 0.8f;
    float smooth = 0.0f, tape = 0.0f, imprint = 0.0f;
    bool darkRoom = false;
};

struct Step
{
    const char* name;
    std::function<void (Settings&)> before;
    std::function<void (SpaceEngine&, Settings&)> change;
};

void give (SpaceEngine& engine, const ToneDesign& design, double tailSeconds = 0.25, bool dark = false)
{
    auto ir = roomResponse (tailSeconds, dark);
    ASSERT_TRUE (engine.setImpulse (ir, fs, design, engine.getGeneration()));
}

/** Renders a steady sine through the engine in blocks of `block`, applying the step at changeAt. */
juce::AudioBuffer<float> render (const Step& step, int block)
{
    Settings s;
    step.before (s);
    SpaceEngine engine;
    engine.prepare (fs, maxBlock, 2);
    give (engine, ringingVoicing(), 0.25, s.darkRoom);
    ImprintState imprint;
    imprint.prepare (fs, 2);
    imprint.publish (imprintTarget());
    SmoothState smooth;
    smooth.prepare (fs);
    FinishEq tape;
    tape.prepare (fs, 2);

    auto audio = makeSine (2, totalSamples, 150.0, fs, 0.25f);
    for (int pos = 0; pos < totalSamples; pos += block)
    {
        if (pos == changeAt)
            step.change (engine, s);
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, pos, std::min (block, totalSamples - pos));
        imprint.process (view, s.imprint);
        engine.process (view, s.tone, s.space, s.mix, 0.0f, s.params);
        smooth.process (view, s.smooth);
        tape.process (view, s.tape);
    }
    return audio;
}

/** The largest |y[i] - 2 y[i-1] + y[i-2]| over [from, to) of both channels. */
double peakSecondDifference (const juce::AudioBuffer<float>& y, int from, int to)
{
    double peak = 0.0;
    for (int c = 0; c < y.getNumChannels(); ++c)
    {
        const float* d = y.getReadPointer (c);
        for (int i = std::max (2, from); i < to; ++i)
            peak = std::max (peak, std::abs ((double) d[i] - 2.0 * d[i - 1] + d[i - 2]));
    }
    return peak;
}
} // namespace

TEST (SmoothChanges, StepsAndPickUpsStayAsSmoothAsTheSteadyStateAtEveryBlockSize)
{
    const Step steps[] = {
        { "duck 0 to 1", [] (Settings&) {}, [] (SpaceEngine&, Settings& s) { s.params.duck = 1.0f; } },
        { "mix 0.2 to 1", [] (Settings& s) { s.mix = 0.2f; }, [] (SpaceEngine&, Settings& s) { s.mix = 1.0f; } },
        { "space 0 to 1", [] (Settings& s) { s.space = 0.0f; }, [] (SpaceEngine&, Settings& s) { s.space = 1.0f; } },
        { "tone 0 to 1", [] (Settings& s) { s.tone = 0.0f; }, [] (SpaceEngine&, Settings& s) { s.tone = 1.0f; } },
        { "intensity 190 % to 230 %", [] (Settings& s) { setIntensity (s.params, 1.9f); },
          [] (SpaceEngine&, Settings& s) { setIntensity (s.params, 2.3f); } },
        { "intensity 150 % to 250 %: breakup's echoes start", [] (Settings& s) { setIntensity (s.params, 1.5f); },
          [] (SpaceEngine&, Settings& s) { setIntensity (s.params, 2.5f); } },
        { "pre-delay 0 to 2 ms", [] (Settings& s) { s.tone = 0.0f; }, [] (SpaceEngine&, Settings& s) { s.params.preDelayMs = 2.0f; } },
        { "size under breakup", [] (Settings& s) { setIntensity (s.params, 2.45f); },
          [] (SpaceEngine& e, Settings&) { give (e, ringingVoicing (41.0f, 2.7f)); } },
        { "same voicing picked up under shimmer", [] (Settings& s) { s.params.singAmount = 1.0f; },
          [] (SpaceEngine& e, Settings&) { give (e, ringingVoicing()); } },
        { "new voicing picked up at full intensity", [] (Settings& s) { setIntensity (s.params, 4.0f); },
          [] (SpaceEngine& e, Settings&) {
              auto d = ringingVoicing (33.0f, 2.1f);
              for (auto& level : d.resonatorLevel)
                  level *= 0.7f;
              d.makeupGain = 0.62f;
              give (e, d);
          } },
        // Colour stages that sleep while off: switching them on or off must not be heard.
        { "tail shortened: a new response of the same energy", [] (Settings& s) { s.darkRoom = true; s.tone = 0.0f; s.mix = 1.0f; },
          [] (SpaceEngine& e, Settings&) { give (e, ringingVoicing(), 0.05, true); } },
        { "imprint 0 to 100 %", [] (Settings&) {}, [] (SpaceEngine&, Settings& s) { s.imprint = 1.0f; } },
        { "imprint 100 % to 0", [] (Settings& s) { s.imprint = 1.0f; }, [] (SpaceEngine&, Settings& s) { s.imprint = 0.0f; } },
        { "imprint 30 % to 0", [] (Settings& s) { s.imprint = 0.3f; }, [] (SpaceEngine&, Settings& s) { s.imprint = 0.0f; } },
        { "tape 0 to 5 %", [] (Settings&) {}, [] (SpaceEngine&, Settings& s) { s.tape = 0.05f; } },
        { "tape 50 % to 0", [] (Settings& s) { s.tape = 0.5f; }, [] (SpaceEngine&, Settings& s) { s.tape = 0.0f; } },
        { "smooth 0 to 5 %", [] (Settings&) {}, [] (SpaceEngine&, Settings& s) { s.smooth = 0.05f; } },
        { "smooth 50 % to 0", [] (Settings& s) { s.smooth = 0.5f; }, [] (SpaceEngine&, Settings& s) { s.smooth = 0.0f; } },
        { "pitch dry to an octave up", [] (Settings&) {}, [] (SpaceEngine&, Settings& s) { s.params.pitch = 0.06f; } },
        { "rate open to 11 kHz", [] (Settings&) {}, [] (SpaceEngine&, Settings& s) { s.params.rateHz = 11025.0f; } },
        { "rate 8 kHz to 30 kHz", [] (Settings& s) { s.params.rateHz = 8000.0f; },
          [] (SpaceEngine&, Settings& s) { s.params.rateHz = 30000.0f; } },
        { "rate 30 kHz to 2 kHz", [] (Settings& s) { s.params.rateHz = 30000.0f; },
          [] (SpaceEngine&, Settings& s) { s.params.rateHz = 2000.0f; } },
    };
    constexpr double allowedFactor = 3.0;

    for (const auto& step : steps)
    {
        // The steady state is measured at the smallest block size, before and after the change,
        // so neither a click nor block-size-dependent roughness can raise the yardstick.
        const auto reference = render (step, 32);
        const double steady = std::max (peakSecondDifference (reference, changeAt - window, changeAt),
                                         peakSecondDifference (reference, changeAt + settle, totalSamples));
        ASSERT_GT (steady, 1.0e-5) << step.name;

        for (int block : { 32, 512, 2048 })
        {
            SCOPED_TRACE (testing::Message() << step.name << ", block " << block);
            const auto out = block == 32 ? reference : render (step, block);
            const double around = peakSecondDifference (out, changeAt - window, totalSamples);
            EXPECT_LE (around, allowedFactor * steady) << "ratio " << around / steady;
            if (around > allowedFactor * steady)
                dumpWav (out, fs, juce::String ("smooth-changes-") + step.name + "-" + juce::String (block));
        }
    }
}
