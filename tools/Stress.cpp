/*
 * Renders a generated signal through a plug-in for every pairing of sample rate and block size
 * while two threads move its parameters, and reports bad output samples and allocations for each
 * pairing. Both runStress overloads hand each pairing to stressOne; one loads the bundle afresh
 * for each rate, the other keeps using the caller's processor. A single generator seeded from the
 * options runs through all pairings, so the draws in one depend on those before it.
 */
#include "tools/HostSession.h"
#include "tools/AllocationCounter.h"

#include <atomic>
#include <dlfcn.h>
#include <cmath>
#include <thread>

namespace vesk::host
{
namespace
{
// One tally covers a whole run of stressOne: inspect adds to it block after block and never clears
// it.
struct Damage
{
    int nans = 0, infs = 0, subnormals = 0;
    bool any() const noexcept { return nans + infs + subnormals > 0; }
};

void inspect (const juce::AudioBuffer<float>& audio, int channels, int samples, Damage& d)
{
    for (int c = 0; c < channels; ++c)
    {
        const float* x = audio.getReadPointer (c);
        for (int i = 0; i < samples; ++i)
        {
            // Judged at float precision: 1e-40f counts as subnormal here, though it would be a
            // normal number as a double. Exact zero goes to the default case.
            switch (std::fpclassify (x[i]))
            {
                case FP_NAN: ++d.nans; break;
                case FP_INFINITE: ++d.infs; break;
                case FP_SUBNORMAL: ++d.subnormals; break;
                default: break;
            }
        }
    }
}

/** Input with loud, quiet and silent stretches, so gates, followers and tails all move. */
float inputSample (juce::Random& random, int i, double rate)
{
    const double t = i / rate;
    // Quarter-second stretches repeating each second: two loud, one quiet, one silent. At t = 0.6,
    // 2.4 truncates to 2, the quiet one. The silent stretch returns before drawing any random
    // number.
    const int segment = (int) (t * 4.0) % 4;
    if (segment == 3)
        return 0.0f;
    const float level = segment == 2 ? 1.0e-4f : 0.5f;
    return level * (float) (0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) + 0.4 * (random.nextFloat() * 2.0f - 1.0f));
}
} // namespace

namespace
{
/** Counts only what the plug-in allocates: JUCE 7's VST3 hosting allocates in its own
    processBlock, which is the host's business. */
struct PluginAllocationsOnly
{
    explicit PluginAllocationsOnly (const juce::File& bundle)
    {
        const auto binary = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        // RTLD_NOLOAD yields a handle only when the binary is already in the process, so the
        // plug-in must be loaded before this object is built; otherwise no filter is set here. The
        // dlclose below gives back just the reference taken here.
        if (void* handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD))
        {
            vesk::test::countOnlyAllocationsFrom (dlsym (handle, "GetPluginFactory"));
            dlclose (handle);
        }
    }
    ~PluginAllocationsOnly() { vesk::test::countOnlyAllocationsFrom (nullptr); }
};


CheckResult stressOne (juce::AudioProcessor& plugin, double rate, int block, juce::Random& random,
                       const StressOptions& options, bool allocationsFail)
{
    CheckResult r { "rate " + juce::String (rate, 0) + " block " + juce::String (block), true, {} };
    // Returning here is simple because the writer thread has not started; after that, every way
    // out has to join it.
    if (! prepare (plugin, rate, block))
        return { r.name, false, "stereo layout refused" };
    auto& params = plugin.getParameters();

    // Another thread moves parameters while audio runs, as a host's automation or UI would.
    std::atomic<bool> running { true };
    // The seed is drawn on this thread before the writer starts, so the two threads never share a
    // generator. How their changes interleave with the audio still varies between runs.
    std::thread writer ([&params, &running, seed = random.nextInt64()]
    {
        juce::Random r2 (seed);
        while (running.load())
        {
            params[r2.nextInt (params.size())]->setValueNotifyingHost (r2.nextFloat());
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    const int total = (int) (options.seconds * rate);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    Damage damage;
    std::size_t allocations = 0;
    int sampleIndex = 0;
    for (int done = 0; done < total; done += block)
    {
        // The last block may be short: 44100 samples in blocks of 4096 end with one of 3140. The
        // buffer keeps its first allocation when it shrinks.
        const int len = juce::jmin (block, total - done);
        buffer.setSize (2, len, false, false, true);
        for (int i = 0; i < len; ++i)
        {
            const float x = inputSample (random, sampleIndex++, rate);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, -x);
        }

        // Automation inside the block: 32-sample sub-blocks with values moving between them.
        const bool subBlocks = len > 32 && random.nextInt (4) == 0;
        // Without sub-blocks the step is len, so the body runs once. With them, 3140 samples make
        // 98 slices of 32 and a last one of 4.
        for (int start = 0; start < len; start += subBlocks ? 32 : len)
        {
            const int subLen = subBlocks ? juce::jmin (32, len - start) : len;
            if (random.nextInt (3) == 0)
                params[random.nextInt (params.size())]->setValueNotifyingHost (random.nextFloat());
            // The view points into buffer, so the plug-in works in place and inspect later reads
            // its output. The counter starts after the parameter change and the view, leaving
            // their cost out.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, subLen);
            vesk::test::ScopedAllocationCounter counter;
            plugin.processBlock (view, midi);
            allocations += counter.getCount();
        }
        inspect (buffer, 2, len, damage);
    }

    // The writer must be joined before the resources go and before the defaults are restored, or
    // it could move a parameter again afterwards. The defaults matter because the next block size
    // reuses this processor.
    running = false;
    writer.join();
    plugin.releaseResources();
    for (auto* p : params)
        p->setValueNotifyingHost (p->getDefaultValue());

    // Bad samples fail either kind of run; allocations fail it only when allocationsFail is set,
    // and otherwise just appear in the detail of a passing result.
    if (damage.any() || (allocationsFail && allocations > 0))
        r.passed = false;
    if (damage.any() || allocations > 0)
        r.detail << damage.nans << " NaN, " << damage.infs << " Inf, " << damage.subnormals << " subnormal, "
                 << (int) allocations << (allocationsFail ? " allocations in processBlock"
                                                          : " allocations in JUCE 7.0.5's VST3 client (it copies a channel mapping per bus and call)");
    return r;
}
} // namespace

std::vector<CheckResult> runStress (const juce::File& bundle, const StressOptions& options)
{
    std::vector<CheckResult> results;
    juce::Random random (options.seed);
    for (double rate : options.rates)
    {
        juce::String error;
        auto plugin = loadBundle (bundle, rate, 512, error);
        if (plugin == nullptr)
            return { { "load", false, error } };
        // Built after the load so that the binary can be found, and destroyed before the plug-in,
        // so the filter is lifted while the binary is still loaded.
        const PluginAllocationsOnly pluginOnly (bundle);
        for (int block : options.blockSizes)
            results.push_back (stressOne (*plugin, rate, block, random, options, false));
    }
    return results;
}

std::vector<CheckResult> runStress (juce::AudioProcessor& processor, const StressOptions& options)
{
    std::vector<CheckResult> results;
    juce::Random random (options.seed);
    for (double rate : options.rates)
        for (int block : options.blockSizes)
            results.push_back (stressOne (processor, rate, block, random, options, true));
    return results;
}
} // namespace vesk::host
