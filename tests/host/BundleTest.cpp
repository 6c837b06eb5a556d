// The built bundle as a host sees it, loaded through JUCE's VST3 hosting.
#include "tools/HostSession.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace
{
using host::maxDifference;

juce::File bundlePath()
{
    // Without the variable this is an empty File, which does not exist, so SetUp stops each Bundle
    // test with a hint.
    const char* path = std::getenv ("VESK_BUNDLE");
    return path != nullptr ? juce::File (path) : juce::File();
}

// Any JUCE assertion in this process fails the run (the known client-thread notice aside).
class AssertionEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { watch = std::make_unique<host::AssertionWatch>(); }
    void TearDown() override
    {
        // Runs after the last test. The count has to be read before the watch is destroyed.
        EXPECT_EQ (watch->getCount(), 0) << "JUCE assertions were raised";
        watch.reset();
    }

private:
    std::unique_ptr<host::AssertionWatch> watch;
};

// The variable exists only to make this call during static initialisation, before the tests run.
// GoogleTest owns the environment and deletes it, so nothing here may.
const auto* const assertionEnvironment = ::testing::AddGlobalTestEnvironment (new AssertionEnvironment());

// Loads a new plug-in instance for each test, so parameters or state changed by one test do not
// carry over to the next. A failed ASSERT in SetUp skips the test body, which may therefore use
// plugin without a null check.
class Bundle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        ASSERT_TRUE (bundlePath().exists()) << "set VESK_BUNDLE to the built VESK.vst3";
        plugin = host::loadBundle (bundlePath(), 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};


/** Every parameter at its default and no learned space: the plug-in as a plain signal path. */
void makeDryAndDefault (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock blob;
    // A bare root element: no parameters, no modulation and no learned space. The state goes in
    // first and the defaults follow, so whatever the restore does to a parameter, it ends at its
    // default.
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("VESK_STATE"), blob);
    // A failed ASSERT leaves only this helper; the calling test is marked failed but carries on.
    ASSERT_TRUE (host::setComponentState (plugin, blob));
    for (auto* p : plugin.getParameters())
        p->setValueNotifyingHost (p->getDefaultValue());
}

/** An impulse and three seconds after it, rendered once the plug-in's space has settled: the
    worker builds the response in the background, so renders are repeated (each after three
    seconds of silence that empties every tail) until two in a row agree. */
juce::AudioBuffer<float> settledImpulseResponse (juce::AudioPluginInstance& plugin)
{
    constexpr double rate = 48000.0;
    plugin.setNonRealtime (true); // a bounce: every response and block is ready when it is due
    juce::AudioBuffer<float> silence (2, (int) (3 * rate)), impulse (2, (int) (3 * rate));
    silence.clear();
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    impulse.setSample (1, 0, 1.0f);

    juce::AudioBuffer<float> previous;
    // Needs at least two renders, since previous starts empty. Sixty attempts put at least six
    // seconds of sleep, plus the rendering time, before giving up.
    for (int attempt = 0; attempt < 60; ++attempt)
    {
        host::prepare (plugin, rate, 512); // as a host does before each bounce
        host::render (plugin, silence, { 512 });
        // The length check comes first, so maxDifference is not called with the empty buffer of
        // the first attempt.
        auto out = host::render (plugin, impulse, { 512 });
        // Within a float step of the loudest samples: renders after a re-prepare may round apart.
        if (previous.getNumSamples() == out.getNumSamples() && maxDifference (out, previous) < 1.0e-6f)
            return out;
        previous = std::move (out);
        juce::Thread::sleep (100);
    }
    // Records the failure without leaving the function, so the caller still gets the last render
    // to examine.
    ADD_FAILURE() << "the output never settled";
    return previous;
}

// The range is start up to but not including end, in samples.
float rmsBetween (const juce::AudioBuffer<float>& b, int channel, int start, int end)
{
    return b.getRMSLevel (channel, start, end - start);
}
} // namespace

TEST_F (Bundle, IdentityIsAStereoReverbEffectWithoutMidi)
{
    const auto desc = plugin->getPluginDescription();
    EXPECT_EQ (desc.name, "VESK");
    EXPECT_EQ (desc.manufacturerName, "Sorvan");
    EXPECT_EQ (desc.version, "1.0.0");
    EXPECT_EQ (desc.category, "Fx|Reverb");
    EXPECT_FALSE (desc.isInstrument);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (plugin->hasEditor());
}

TEST_F (Bundle, ShowsFortyThreeParametersWithTheirDefaultTexts)
{
    makeDryAndDefault (*plugin);
    const auto& params = plugin->getParameters();
    // Fatal on a mismatch, because the cases below index the list directly, up to 42.
    ASSERT_EQ (params.size(), 43);
    struct Case { int index; const char* name; const char* text; };
    const Case cases[] = { { 0, "Intensity", "50%" }, { 1, "Dry/Wet", "50%" }, { 3, "Tone", "50" }, { 6, "Tail", "2.50 s" },
                           { 7, "Width", "100%" }, { 8, "Pre-delay", "0 ms" }, { 9, "Size", "50%" }, { 10, "Damping", "0" },
                           { 17, "Noise Type", "vinyl" }, { 20, "Noise Stop", "On" }, { 21, "Rate", "44.1 kHz" },
                           { 26, "Pitch", "dry" }, { 29, "Bypass", "Off" }, { 30, "LFO 1 Rate", "0.50 Hz" },
                           { 32, "LFO 1 Division", "1/4" }, { 35, "LFO 2 Rate", "2.0 Hz" }, { 40, "Output", "0.0 dB" },
                           { 42, "Auto EQ", "0%" } };
    // Index, name and text are checked together, so a parameter inserted or moved ahead of a
    // listed one fails here even if its own text is right.
    for (const auto& c : cases)
    {
        EXPECT_EQ (params[c.index]->getName (100), c.name);
        EXPECT_EQ (params[c.index]->getCurrentValueAsText(), c.text) << c.name;
    }
    // Compares pointers: the bypass the host is given must be the very parameter at index 29.
    EXPECT_EQ (plugin->getBypassParameter(), params[29]);
}

TEST_F (Bundle, LatencyFollowsTheSampleRate)
{
    // From 48 kHz upwards the delay stays the same in time: 2048 samples at 48 kHz and 8192 at 192
    // kHz are both about 42.7 ms. The repeated 44.1 kHz at the end checks that the latency comes
    // down again after a high rate.
    const std::pair<double, int> cases[] = { { 44100, 2048 }, { 48000, 2048 }, { 96000, 4096 }, { 192000, 8192 }, { 44100, 2048 } };
    for (auto [rate, latency] : cases)
    {
        ASSERT_TRUE (host::prepare (*plugin, rate, 512));
        EXPECT_EQ (plugin->getLatencySamples(), latency) << rate;
        plugin->releaseResources();
    }
}

TEST_F (Bundle, TailFollowsIntensityTailAndPreDelay)
{
    ASSERT_TRUE (host::setParameterText (*plugin, "Intensity", "3"));
    ASSERT_TRUE (host::setParameterText (*plugin, "Tail", "2.5"));
    ASSERT_TRUE (host::setParameterText (*plugin, "Pre-delay", "80"));
    host::prepare (*plugin, 48000.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    host::render (*plugin, silence, { 512 });
    // Gives work queued on the message thread a chance to run before the tail is read.
    host::pumpMessages (30);
    // Of the 5.08 s, 0.08 is the 80 ms pre-delay.
    EXPECT_NEAR (plugin->getTailLengthSeconds(), 5.08, 1e-3);
}

TEST_F (Bundle, ImpulseComesOutDelayedByTheLatencyAtAnyBlockSize)
{
    makeDryAndDefault (*plugin);
    for (int block : { 1, 17, 64, 512 })
    {
        ASSERT_TRUE (host::prepare (*plugin, 48000.0, block));
        // Long enough for the impulse to come out: at 48 kHz it is due at sample 5 + 2048 = 2053.
        juce::AudioBuffer<float> input (2, 3000);
        input.clear();
        // Different levels and signs per channel, so swapped or summed channels would show.
        input.setSample (0, 5, 1.0f);
        input.setSample (1, 5, -0.5f);
        const auto out = host::render (*plugin, input, { block });
        const int latency = plugin->getLatencySamples();
        // The auto EQ's frame rebuilds its input by overlap-add, exact up to float rounding.
        EXPECT_NEAR (out.getSample (0, 5 + latency), 1.0f, 1e-6f) << block;
        EXPECT_NEAR (out.getSample (1, 5 + latency), -0.5f, 1e-6f) << block;
        // Everything ahead of the impulse must be exactly zero, without the rounding allowance
        // given to the peak itself.
        EXPECT_EQ (out.getMagnitude (0, 0, 5 + latency), 0.0f) << block;
        plugin->releaseResources();
    }
}

TEST_F (Bundle, StateSurvivesAFileRoundTrip)
{
    ASSERT_TRUE (host::setParameterText (*plugin, "Dry/Wet", "0.27"));
    ASSERT_TRUE (host::setParameterText (*plugin, "LFO 2 Shape", "S & H"));
    const auto file = juce::File::createTempFile (".state");
    ASSERT_TRUE (host::saveState (*plugin, file));

    juce::String error;
    // A second instance that never saw the changes above, so matching texts can only come from the
    // file.
    auto other = host::loadBundle (bundlePath(), 48000.0, 512, error);
    ASSERT_NE (other, nullptr) << error;
    ASSERT_TRUE (host::restoreState (*other, file));
    EXPECT_EQ (host::findParameter (*other, "Dry/Wet")->getCurrentValueAsText(), "27%");
    EXPECT_EQ (host::findParameter (*other, "LFO 2 Shape")->getCurrentValueAsText(), "S & H");
    file.deleteFile();
}

TEST_F (Bundle, AnImpulseThroughANewInstanceHasAReverberantTail)
{
    // The initial sound's space is a small room (about half a second). The dry path alone
    // leaves nothing after the impulse itself.
    const auto out = settledImpulseResponse (*plugin);
    // The impulse went in at sample 0, so its dry copy comes out here. The first window opens 960
    // samples later and leaves it out.
    const int at = plugin->getLatencySamples();
    for (int c = 0; c < 2; ++c)
    {
        const float early = rmsBetween (out, c, at + 960, at + 2880);   // 20 .. 60 ms
        const float later = rmsBetween (out, c, at + 14400, at + 19200); // 300 .. 400 ms
        EXPECT_GT (early, 2.0e-4f) << c;
        EXPECT_GT (later, 1.0e-7f) << c << ": still ringing";
        // A factor of 0.1 is a fall of at least 20 dB between the two windows.
        EXPECT_LT (later, early * 0.1f) << c << ": and dying away";
    }
}

TEST_F (Bundle, StateRestoredFromASavedFileGivesBackTheSameSound)
{
    ASSERT_TRUE (host::setParameterText (*plugin, "Size", "1.4"));
    ASSERT_TRUE (host::setParameterText (*plugin, "Tail", "1.2"));
    ASSERT_TRUE (host::setParameterText (*plugin, "Damping", "0.5"));
    ASSERT_TRUE (host::setParameterText (*plugin, "Dry/Wet", "0.6"));
    const auto before = settledImpulseResponse (*plugin);
    const auto file = juce::File::createTempFile (".state");
    ASSERT_TRUE (host::saveState (*plugin, file));

    juce::String error;
    auto other = host::loadBundle (bundlePath(), 48000.0, 512, error);
    ASSERT_NE (other, nullptr) << error;
    // Rendered before the restore as a control: it shows how the second instance sounds without
    // the saved settings.
    const auto fresh = settledImpulseResponse (*other);
    ASSERT_TRUE (host::restoreState (*other, file));
    const auto after = settledImpulseResponse (*other);
    file.deleteFile();

    EXPECT_LT (maxDifference (after, before), 1.0e-6f);
    EXPECT_GT (maxDifference (fresh, before), 1.0e-3f) << "the changed settings must be audible for the comparison to mean anything";
}

TEST (BundleConformance, EveryCheckPasses)
{
    // EXPECT rather than ASSERT, so one run reports each failed check by name.
    for (const auto& r : host::runConformance (bundlePath()))
        EXPECT_TRUE (r.passed) << r.name << ": " << r.detail;
}

TEST_F (Bundle, BypassIsTheInputDelayedBitForBitAfterALinearFade)
{
    makeDryAndDefault (*plugin);
    ASSERT_TRUE (host::prepare (*plugin, 48000.0, 480));
    // Has to follow makeDryAndDefault, which would put the output back to its default. With no
    // space, the processed path is then just the delayed input at -24 dB, about 0.063 of its
    // level.
    ASSERT_TRUE (host::setParameterText (*plugin, "Output", "-24")); // so the processed path differs from dry

    const int total = 48000;
    const int toggleAt = 24000; // by then the output gain has settled
    juce::AudioBuffer<float> input (2, total);
    // A fixed seed repeats the same noise in each run. Noise also exposes a delay that is off by
    // one sample, which a constant signal would hide.
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < total; ++i)
            input.setSample (c, i, random.nextFloat() - 0.5f);

    const auto out = host::render (*plugin, input, { 480 }, [&] (int start, int)
    {
        // The callback gets block starts only, so toggleAt must be a multiple of the block size:
        // 24000 is 50 blocks of 480. Otherwise the bypass would never be switched.
        if (start == toggleAt)
            host::setParameterText (*plugin, "Bypass", "1");
    });

    const int latency = plugin->getLatencySamples();
    const int fade = 1440; // floor (0.03 * 48000)
    const float wetGain = std::pow (10.0f, -24.0f / 20.0f);
    for (int c = 0; c < 2; ++c)
    {
        for (int i = toggleAt; i < total; ++i)
        {
            // The index stays positive, since toggleAt is far larger than the latency.
            const float dry = input.getSample (c, i - latency);
            if (i >= toggleAt + fade)
            {
                // Exact equality: once the fade is over, no gain or rounding may touch the
                // samples.
                ASSERT_EQ (out.getSample (c, i), dry) << c << " " << i;
                continue;
            }
            // The + 1 makes the first faded sample 1/1440 dry and the last one fully dry. At
            // toggleAt + 719, g is 0.5 and the expected gain is about 0.5 * 0.063 + 0.5 = 0.53.
            const float g = (float) (i - toggleAt + 1) / (float) fade;
            ASSERT_NEAR (out.getSample (c, i), (1.0f - g) * wetGain * dry + g * dry, 1e-5f) << c << " " << i;
        }
    }
}

TEST_F (Bundle, ModulationRoutingComesBackFromTheStateAndIsHeard)
{
    // LFO 1, a 1 Hz square, pulls the output from 0 dB down to -24 dB, then up to +12 dB.
    // The old target "balance" reads as the space amount.
    const juce::String document = "<VESK_STATE><PARAMS><PARAM id=\"lfo1Shape\" value=\"4\"/><PARAM id=\"lfo1Rate\" value=\"1\"/>"
                                  "</PARAMS><MODULATION><MOD lfo=\"0\" target=\"output\" depth=\"-1\"/>"
                                  "<MOD lfo=\"1\" target=\"balance\" depth=\"0.5\"/><MOD lfo=\"1\" target=\"tape\" depth=\"nan\"/>"
                                  "</MODULATION></VESK_STATE>";
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (document), blob);
    ASSERT_TRUE (host::setComponentState (*plugin, blob));

    ASSERT_TRUE (host::prepare (*plugin, 48000.0, 512));
    // A constant input makes each output sample a direct reading of the gain: about 0.00063 at -24
    // dB and 0.0398 at +12 dB.
    juce::AudioBuffer<float> input (2, 48000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (input.getWritePointer (c), 0.01f, input.getNumSamples());
    const auto out = host::render (*plugin, input, { 512 });

    const float low = 0.01f * std::pow (10.0f, -24.0f / 20.0f), high = 0.01f * std::pow (10.0f, 12.0f / 20.0f);
    // The 1 Hz square flips every 24000 samples. Both windows keep clear of the flips, and of the
    // start, where latency and gain changes are still working through.
    for (int i = 9600; i < 21600; ++i) // 0.2 .. 0.45 s
        ASSERT_NEAR (out.getSample (0, i), low, 1e-6f) << i;
    for (int i = 28800; i < 45600; ++i) // 0.6 .. 0.95 s
        ASSERT_NEAR (out.getSample (1, i), high, 1e-5f) << i;

    // What the plug-in saves back: the two usable links, the old name mapped.
    const auto saved = host::getComponentState (*plugin);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    const auto* modulation = xml->getChildByName ("MODULATION");
    ASSERT_NE (modulation, nullptr);
    // Compared as text, so the order of links and attributes and the "-1.0" number format count
    // too. The link with depth "nan" must be gone.
    EXPECT_EQ (modulation->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               "<MODULATION><MOD lfo=\"0\" target=\"output\" depth=\"-1.0\"/><MOD lfo=\"1\" target=\"spaceAmount\" depth=\"0.5\"/></MODULATION>");
}
