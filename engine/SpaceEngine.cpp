#include "engine/SpaceEngine.h"

#include "engine/StageMath.h"

#include <algorithm>
#include <utility>
#include <cmath>
#include <limits>
#include <thread>

namespace vesk
{
using namespace stagemath;

namespace
{
// Keeps the convolver's delay lines finite whatever reaches the tone path.
constexpr float maxConvolverInput = 1.0e6f;
constexpr float maxDuckPeak = 1.0e6f;
// Below this (-120 dBFS) input and wet output count as silence for skipping the wet path.
constexpr float silenceLevel = 1.0e-6f;
constexpr int quietSamplesCap = 1 << 30;
// The wet output must also have been silent this long: the colour stages may ring on.
constexpr double silentWetSeconds = 1.0;
} // namespace

//==============================================================================
SpaceEngine::ScopedHandoverLock::ScopedHandoverLock (SpaceEngine& e) noexcept : engine (e) { engine.lockHandover(); }
SpaceEngine::ScopedHandoverLock::~ScopedHandoverLock() { engine.unlockHandover(); }

bool SpaceEngine::tryLockHandover() noexcept
{
    int expected = 0;
    return handoverLock.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void SpaceEngine::lockHandover() noexcept
{
    for (int spins = 0; ! tryLockHandover(); ++spins)
        if (spins > 64)
            std::this_thread::yield();
}

void SpaceEngine::unlockHandover() noexcept
{
    handoverLock.store (0, std::memory_order_release);
}

//==============================================================================
SpaceEngine::SpaceEngine()
{
    // 0 dB from the first sample: no fade-in of the dry signal after construction.
    outputGain.setCurrentAndTargetValue (1.0f);
}

SpaceEngine::~SpaceEngine()
{
    pendingKernel.reset();
}

void SpaceEngine::prepare (double newSampleRate, int newMaxBlockSize, int newNumChannels)
{
    const double fs = sanitiseSampleRate (newSampleRate);
    {
        // The worker may be resetting the convolver or reading these right now.
        ScopedHandoverLock hold (*this);
        // The response and the voicing were made for the old rate: heard at this one they would
        // be off in pitch and length. The wet path is silent until a response for this rate
        // arrives, then fades in.
        if (active && fs != sampleRate)
        {
            active = false;
            convolverQuiet.store (true, std::memory_order_release);
        }
        sampleRate = fs;
        numChannels = std::clamp (newNumChannels, 1, 2);
        maxBlockSize = std::max (1, newMaxBlockSize);
        if (convolverRate != fs || convolverChannels != numChannels || convolverMaxBlock != maxBlockSize)
        {
            convolver.prepare (fs, numChannels, maxResponseSeconds, maxBlockSize);
            convolverRate = fs;
            convolverChannels = numChannels;
            convolverMaxBlock = maxBlockSize;
        }
        else
        {
            convolver.reset(); // same sizes: keep the thread and the memory
        }
        convolverClean.store (true, std::memory_order_release);
        preparedRate.store (fs);
        preparedChannels.store (numChannels);
    }

    toneBuffer.setSize (numChannels, maxBlockSize, false, false, true);
    convBuffer.setSize (numChannels, maxBlockSize, false, false, true);

    toneGain.reset ((int) std::floor (0.05 * fs));
    spaceGain.reset ((int) std::floor (0.05 * fs));
    mixGain.reset ((int) std::floor (0.05 * fs));
    outputGain.reset ((int) std::floor (0.05 * fs));
    fade.reset ((int) std::floor (0.2 * fs));
    preDelaySamples.reset ((int) std::floor (0.1 * fs));
    freezeMix.reset ((int) std::floor (0.15 * fs));
    duckDepth.reset ((int) std::floor (0.05 * fs));
    glideLength = std::max (toneControlInterval, (int) (0.1 * fs));

    preDelayLength = maxBlockSize + (int) (0.5 * fs) + 4;
    captureLength = std::max (1, (int) (2.0 * fs));
    for (int c = 0; c < 2; ++c)
    {
        const bool used = c < numChannels;
        preDelayRing[(size_t) c].assign (used ? (size_t) preDelayLength : 0, 0.0f);
        captureRing[(size_t) c].assign (used ? (size_t) captureLength : 0, 0.0f);
    }
    captureBlockEnergy.assign ((size_t) ((captureLength + captureBlock - 1) / captureBlock), 0.0);

    shimmerGlitch.prepare (fs, numChannels);
    breakup.prepare (fs, numChannels);
    octaveBlend.prepare (fs, numChannels);
    applyVoicingToStages(); // the stages' prepare installs their defaults

    rateDryFilter.prepare (fs);
    rateWetFilter.prepare (fs);

    // Drift and grains draw from a fixed sequence after a prepare, so offline renders repeat.
    random.setSeed (0x5645534b);
    grainLength = std::max (16, (int) (0.4 * fs));
    grainWindow.resize ((size_t) grainLength);
    for (int i = 0; i < grainLength; ++i)
        grainWindow[(size_t) i] = (float) std::sin (pi * (i + 0.5) / grainLength);

    wetDirty = true;
    resetWetState();
    silentInputSamples = silentWetSamples = 0;
    idle = false;
}

void SpaceEngine::release()
{
    {
        ScopedHandoverLock hold (*this);
        convolver.release();
        convolverRate = 0.0;
        convolverChannels = convolverMaxBlock = 0;
        active = false;
        convolverQuiet.store (true, std::memory_order_release);
        convolverClean.store (true, std::memory_order_release);
        maxBlockSize = 0; // every call passes dry until the next prepare
    }
    toneBuffer.setSize (0, 0);
    convBuffer.setSize (0, 0);
    for (auto* rings : { &preDelayRing, &captureRing })
        for (auto& ring : *rings)
            std::vector<float>().swap (ring);
    std::vector<double>().swap (captureBlockEnergy);
    ringsClearing = false;
    wetDirty = true;
    preDelayLength = 0;
    captureLength = 0;
}

void SpaceEngine::setNonRealtime (bool shouldBeExact) noexcept
{
    convolver.setNonRealtime (shouldBeExact);
}

void SpaceEngine::reset()
{
    {
        ScopedHandoverLock hold (*this);
        convolver.reset();
        convolverClean.store (true, std::memory_order_release);
    }
    wetDirty = true;
    resetWetState();
    silentInputSamples = silentWetSamples = 0;
    idle = false;
}

void SpaceEngine::restartWithoutResponse (bool heardAtOnce)
{
    nextStartAtOnce = heardAtOnce;
    std::shared_ptr<const Kernel> dropped;
    {
        ScopedHandoverLock hold (*this);
        convolver.forgetKernel();
        convolverClean.store (true, std::memory_order_release);
        convolverQuiet.store (true, std::memory_order_release);
        active = false;
        dropped = std::move (pendingKernel);
        pendingPresent = false;
        handoverWaiting.store (false, std::memory_order_release);
    }
    random.setSeed (0x5645534b);
    settleRamps = true;
    wetDirty = true;
    resetWetState();
    silentInputSamples = silentWetSamples = 0;
    idle = false;
}

void SpaceEngine::resetWetState() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        for (auto& s : eqFilters[(size_t) c])
            s.clear();
        for (auto& s : resonatorFilters[(size_t) c])
            s.clear();
    }
    feedback = {};
    drive = drift = driftTarget = 0.0f;
    driftCountdown = 0; // the first drift target is drawn at once, as after construction
    gliding = false;
    eqInUse = liveTone.eqCount;
    resonatorsInUse = liveTone.resonatorCount;
    toneTarget = toneNow = voicingControl();
    toneMoving = toneEqMoving = false;
    controlLeft = 0;
    controlStarted = false;
    duckEnvelope = 0.0f;
    frozen = freezePending = false;
    freezeMix.setCurrentAndTargetValue (0.0f);
    rateDryFilter.reset();
    rateWetFilter.reset();

    // The rings are large: clear them only when something was written since (and they have
    // not been cleared a part at a time since).
    const bool ringsDirty = wetDirty;
    if (ringsDirty)
    {
        for (auto& ring : preDelayRing)
            std::fill (ring.begin(), ring.end(), 0.0f);
        for (auto& ring : captureRing)
            std::fill (ring.begin(), ring.end(), 0.0f);
    }
    shimmerGlitch.reset (ringsDirty);
    breakup.reset (ringsDirty);
    octaveBlend.reset (ringsDirty);
    wetDirty = false;
    ringsClearing = false;
    warmBeforePickUp = false;
    warmCalls = 0;
    preDelayWrite = 0;
    captureIndex = 0;
    captureEnergy = 0.0;
    captureWrapped = false;
}

void SpaceEngine::startRingClear() noexcept
{
    ringSpanCount = ringSpanIndex = 0;
    ringSpanOffset = 0;
    const auto add = [this] (float* data, size_t size)
    {
        if (size > 0 && ringSpanCount < maxRingSpans)
            ringSpans[(size_t) ringSpanCount++] = { data, size };
    };
    for (auto* rings : { &preDelayRing, &captureRing })
        for (auto& ring : *rings)
            add (ring.data(), ring.size());
    shimmerGlitch.forEachRing (add);
    breakup.forEachRing (add);
    octaveBlend.forEachRing (add);
    ringsClearing = true;
    warmBeforePickUp = true;
    warmCalls = 0;
}

void SpaceEngine::warmForPickUp() noexcept
{
    // While the rings empty or a response waits: one transform per call, never both in one.
    const bool waiting = ringsClearing || handoverWaiting.load (std::memory_order_relaxed);
    if (! warmBeforePickUp || ! waiting || convolver.isNonRealtime())
    {
        warmCalls = 0;
        return;
    }
    warmStep = 1 - warmStep;
    convolver.warmUp (warmStep);
    warmCalls = std::min (warmCalls + 1, warmCallsNeeded);
}

bool SpaceEngine::advanceRingClear (size_t budget) noexcept
{
    while (ringsClearing && budget > 0)
    {
        if (ringSpanIndex >= ringSpanCount)
        {
            ringsClearing = false;
            wetDirty = false; // the rings are empty; the stages' other state is reset on pick-up
            break;
        }
        auto& span = ringSpans[(size_t) ringSpanIndex];
        const size_t n = std::min (budget, span.size - ringSpanOffset);
        std::fill_n (span.data + ringSpanOffset, n, 0.0f);
        budget -= n;
        ringSpanOffset += n;
        if (ringSpanOffset == span.size)
        {
            ++ringSpanIndex;
            ringSpanOffset = 0;
        }
    }
    return ! ringsClearing;
}

void SpaceEngine::applyVoicingToStages() noexcept
{
    // The notes ring where each resonator's poles sit: cos w0 = -a1 / (2g), g = (a2 + 1) / 2.
    float notes[ToneDesign::maxResonators] {};
    int count = 0;
    for (int i = 0; i < liveTone.resonatorCount; ++i)
    {
        const auto& s = liveTone.resonatorSections[(size_t) i];
        const double g = (s.a2 + 1.0) / 2.0;
        const double c = g > 1.0e-9 ? -s.a1 / (2.0 * g) : 1.0;
        if (std::abs (c) < 1.0)
            notes[count++] = (float) (std::acos (c) * sampleRate / twoPi);
    }
    shimmerGlitch.setResonances (notes, count);
    breakup.setDelays (liveTone.delay1Ms, liveTone.delay2Ms);
}

//==============================================================================
void SpaceEngine::requestClear() noexcept
{
    generation.fetch_add (1, std::memory_order_acq_rel);
}

bool SpaceEngine::setImpulse (juce::AudioBuffer<float>& impulse, double impulseSampleRate, const ToneDesign& design,
                              Generation generationAtStart)
{
    const double fs = preparedRate.load();
    const int channels = preparedChannels.load();
    if (! (fs > 0.0) || generationAtStart != getGeneration())
        return false;

    // A response read from outside must not carry NaN or inf into the delay lines.
    for (int c = 0; c < impulse.getNumChannels(); ++c)
    {
        float* data = impulse.getWritePointer (c);
        for (int i = 0; i < impulse.getNumSamples(); ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f;
    }

    const int cap = (int) (fs * maxResponseSeconds);
    const int length = impulse.getNumSamples();
    if (length > 0 && impulse.getNumChannels() > 0 && std::isfinite (impulseSampleRate) && impulseSampleRate > 0.0
        && std::abs (impulseSampleRate - fs) > 0.5)
    {
        const double ratio = impulseSampleRate / fs;
        // Cut before resampling: the same first samples, without allocating for a huge ratio.
        const double wanted = std::floor ((length - 4) / ratio);
        const int newLength = (int) std::max (1.0, std::min (wanted, (double) cap));
        juce::AudioBuffer<float> resampled (impulse.getNumChannels(), newLength);
        for (int c = 0; c < impulse.getNumChannels(); ++c)
        {
            juce::LagrangeInterpolator interpolator;
            interpolator.process (ratio, impulse.getReadPointer (c), resampled.getWritePointer (c), newLength, length, 0);
        }
        impulse = std::move (resampled);
    }
    if (impulse.getNumSamples() > cap)
        impulse.setSize (impulse.getNumChannels(), cap, true, false, true);

    return handOver (PartitionedConvolver::makeKernel (impulse, channels), design, generationAtStart, fs);
}

bool SpaceEngine::setKernel (std::shared_ptr<const Kernel> kernel, const ToneDesign& design, Generation generationAtStart,
                             double kernelSampleRate)
{
    return handOver (std::move (kernel), design, generationAtStart, kernelSampleRate);
}

bool SpaceEngine::handOver (std::shared_ptr<const Kernel> kernel, const ToneDesign& design, Generation generationAtStart,
                            double kernelSampleRate)
{
    if (kernel == nullptr)
        return false;
    const ToneDesign tone = boundedToneDesign (design);

    std::shared_ptr<const Kernel> released; // dropped here on the worker, after the lock is left
    {
        ScopedHandoverLock hold (*this);
        if (generationAtStart != generation.load (std::memory_order_acquire) || kernelSampleRate != preparedRate.load())
        {
            released = std::move (kernel);
            return false;
        }
        released = std::move (pendingKernel);
        pendingKernel = std::move (kernel);
        pendingTone = tone;
        pendingGeneration = generationAtStart;
        pendingSampleRate = kernelSampleRate;
        pendingPresent = true;
        handoverWaiting.store (true, std::memory_order_release);

        // While the audio thread is away from the convolver it can be cleared here, so the new
        // response starts without any tail of what was heard before the pause. The old kernel
        // goes too: kept, the new one would cross-fade from it, and the old response would be
        // heard on the first input after the pick-up.
        if (convolverQuiet.load (std::memory_order_acquire))
        {
            if (! convolverClean.load (std::memory_order_acquire) || convolver.hasKernel())
                convolver.forgetKernel();
            convolverClean.store (true, std::memory_order_release);
        }
    }
    return true;
}

//==============================================================================
void SpaceEngine::applyPending (Generation current) noexcept
{
    if (! tryLockHandover())
        return; // the worker is parking something: clear and pick-up wait for the next call

    // A clear takes effect under the lock, so the worker sees at once that the convolver is
    // left alone, and a response already parked for the new generation is never stranded.
    const bool wasActive = active;
    if (active && liveGeneration != current)
    {
        active = false;
        convolverClean.store (false, std::memory_order_relaxed);
        convolverQuiet.store (true, std::memory_order_release);
    }

    if (pendingPresent && pendingGeneration == current && pendingSampleRate == sampleRate)
    {
        bool cleanStart = ! active && convolverClean.load (std::memory_order_acquire);
        // In real time, wait until the rings are empty (see advanceRingClear) and the transforms
        // are warm (see warmForPickUp).
        if (cleanStart && ! convolver.isNonRealtime() && (ringsClearing || (warmBeforePickUp && warmCalls < warmCallsNeeded)))
            cleanStart = false;
        if (cleanStart)
            advanceRingClear (std::numeric_limits<size_t>::max()); // offline: no deadline
        // Cleared and handed a new response within one call: nothing was passed dry, so this is
        // a plain change of space.
        const bool continuing = ! active && wasActive;
        if (active || cleanStart || continuing)
        {
            convolverQuiet.store (false, std::memory_order_relaxed);
            idleAfterSamples = silentTailSamples (*pendingKernel);
            convolver.setKernel (std::move (pendingKernel));
            liveTone = pendingTone;
            applyVoicingToStages();
            pendingPresent = false;
            handoverWaiting.store (false, std::memory_order_release);

            if (cleanStart)
            {
                resetWetState();
                fade.setCurrentAndTargetValue (std::exchange (nextStartAtOnce, false) ? 1.0f : 0.0f);
                fade.setTargetValue (1.0f);
            }
            else
            {
                startToneGlide(); // the tone path keeps playing: it moves to the new voicing
            }
            active = true;
            liveGeneration = current;
        }
        // Otherwise the convolver still holds audio from before the pause: stay dry until a
        // hand-over has cleared it. (Every hand-over made while the engine is inactive does.)
    }
    if (! active && wetDirty && ! ringsClearing)
        startRingClear();
    unlockHandover();
}

void SpaceEngine::processDry (juce::AudioBuffer<float>& buffer, int numUsed) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (outputGain.isSmoothing())
    {
        for (int j = 0; j < numSamples; ++j)
        {
            const float g = outputGain.getNextValue();
            for (int c = 0; c < numUsed; ++c)
                buffer.getWritePointer (c)[j] *= g;
        }
    }
    else if (outputGain.getTargetValue() != 1.0f)
    {
        for (int c = 0; c < numUsed; ++c)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), outputGain.getTargetValue(), numSamples);
    }
}

void SpaceEngine::runPreDelay (int numUsed, int numSamples, float preDelayMs) noexcept
{
    preDelaySamples.setTargetValue ((float) (clampOr (preDelayMs, 0.0, 500.0, 0.0) * 0.001 * sampleRate));
    const int length = preDelayLength;
    float* rings[2] = { preDelayRing[0].data(), preDelayRing[1].data() };
    const float* in[2] = { toneBuffer.getReadPointer (0), toneBuffer.getReadPointer (numUsed - 1) };
    float* out[2] = { convBuffer.getWritePointer (0), convBuffer.getWritePointer (numUsed - 1) };
    for (int j = 0; j < numSamples; ++j)
    {
        // A ramp left over from a higher rate must not read beyond the ring.
        const double d = std::min ((double) preDelaySamples.getNextValue(), length - 3.0);
        for (int c = 0; c < numUsed; ++c)
        {
            const float v = in[c][j];
            const float x = std::isfinite (v) ? std::clamp (v, -maxConvolverInput, maxConvolverInput) : 0.0f;
            rings[c][preDelayWrite] = x;
            // Interpolated from the first fraction of a sample on: no jump anywhere on the way.
            out[c][j] = d > 0.0 ? (float) readLinear (rings[c], length, preDelayWrite - d) : x;
        }
        if (++preDelayWrite == length)
            preDelayWrite = 0;
    }
}

void SpaceEngine::buildFreezeLoop() noexcept
{
    // Nothing is captured from here on, so the loop (the capture ring, oldest sample first) is
    // read in place from captureIndex on instead of being copied. The loop starts at the first
    // 50 ms window of its last second whose level reaches 3 % of the loudest window's; those
    // levels are measured a part per call (advanceFreezeAnalysis).
    const int len = captureLength;
    loopOffset = captureIndex;
    freezeFirst = std::max (0, len - (int) sampleRate);
    freezeWindowLength = std::max (1, (int) (0.05 * sampleRate));
    freezeWindowCount = std::min (maxFreezeWindows, (len - freezeFirst) / freezeWindowLength);
    freezeWindowsDone = 0;
    freezeSearchAt = freezeFirst;
    freezeWindowSum = 0.0;
    freezePending = true;
    freezeEngageIn = std::max (1, (int) (freezeDelaySeconds * sampleRate));
}

void SpaceEngine::advanceFreezeAnalysis (std::int64_t budget) noexcept
{
    // Up to `budget` loop positions (a block at most more), in order. Each window's sum of
    // squares is one chain over pieces that do not depend on the calls: a block's kept sum
    // where the whole block lies in the window, else sample by sample. (The block holding the
    // write position when capture stopped is either split between the loop's newest and oldest
    // samples, so never whole in a window, or untouched since its sum was kept.) Positions not
    // written since the last reset are empty and add nothing.
    const float* ring = captureRing[0].data();
    const int w = freezeWindowLength, length = captureLength;
    const int emptyBefore = captureWrapped ? 0 : length - loopOffset; // oldest loop positions
    const int end = freezeFirst + freezeWindowCount * w;
    while (freezeSearchAt < end && budget > 0)
    {
        const int windowEnd = freezeFirst + (freezeWindowsDone + 1) * w;
        const int k = freezeSearchAt;
        int step = 1;
        if (k < emptyBefore)
        {
            step = std::min (windowEnd, emptyBefore) - k;
        }
        else
        {
            const int r = loopIndex (k);
            const int blockLength = std::min (captureBlock, length - r);
            if (r % captureBlock == 0 && k + blockLength <= windowEnd)
            {
                // This block and the whole ones after it, up to the window's or the ring's end
                // or the budget.
                const auto more = std::min<std::int64_t> ({ (windowEnd - k - blockLength) / captureBlock,
                                                            (length - r - blockLength) / captureBlock,
                                                            (budget - 1) / captureBlock });
                const double* sums = captureBlockEnergy.data() + r / captureBlock;
                for (int b = 0; b <= (int) more; ++b)
                    freezeWindowSum += sums[b];
                step = blockLength + (int) more * captureBlock;
                freezeReadsThisCall += 1 + (int) more;
            }
            else
            {
                freezeWindowSum += (double) ring[r] * ring[r];
                ++freezeReadsThisCall;
            }
        }
        freezeSearchAt += step;
        freezeMeasuredThisCall += step;
        budget -= step;
        if (freezeSearchAt == windowEnd)
        {
            freezeWindowRms[(size_t) freezeWindowsDone++] = std::sqrt (freezeWindowSum / w);
            freezeWindowSum = 0.0;
        }
    }
}

void SpaceEngine::engageFreeze() noexcept
{
    advanceFreezeAnalysis (std::numeric_limits<std::int64_t>::max());
    double peak = 0.0;
    for (int k = 0; k < freezeWindowCount; ++k)
        peak = std::max (peak, freezeWindowRms[(size_t) k]);

    const int w = freezeWindowLength;
    loopStart = freezeFirst;
    for (int k = 0; k < freezeWindowCount && captureLength - grainLength >= loopStart + w && freezeWindowRms[(size_t) k] < 0.03 * peak; ++k)
        loopStart += w;

    grains[0] = { randomGrainStart(), 0 };
    grains[1] = { randomGrainStart(), grainLength / 2 };
    freezePending = false;
    frozen = true;
    freezeMix.setTargetValue (1.0f);
}

int SpaceEngine::randomGrainStart() noexcept
{
    const int h = captureLength - grainLength;
    const int start = loopStart + random.nextInt (std::max (1, h - loopStart));
    return std::clamp (start, 0, std::max (0, h));
}

//==============================================================================
void SpaceEngine::process (juce::AudioBuffer<float>& buffer, float tone, float space, float mix, float gainDb,
                           const Params& params) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int n = std::min (numChannels, buffer.getNumChannels());
    if (numSamples <= 0 || n <= 0)
        return;

    if (maxBlockSize > 0) // else released: dry until prepared again
        applyPending (generation.load (std::memory_order_acquire));

    toneGain.setTargetValue ((float) clamp01 (tone));
    spaceGain.setTargetValue ((float) clamp01 (space));
    mixGain.setTargetValue ((float) clamp01 (mix));
    outputGain.setTargetValue (gainDb > -100.0f ? (float) std::pow (10.0, std::min (gainDb, 100.0f) / 20.0) : 0.0f);
    // After a restart the settings start where this block puts them, not where the last use left them.
    const bool settle = std::exchange (settleRamps, false);
    if (settle)
    {
        for (auto* ramp : { &toneGain, &spaceGain, &mixGain, &outputGain })
            ramp->setCurrentAndTargetValue (ramp->getTargetValue());
        preDelaySamples.setCurrentAndTargetValue ((float) (clampOr (params.preDelayMs, 0.0, 500.0, 0.0) * 0.001 * sampleRate));
        duckDepth.setCurrentAndTargetValue ((float) clamp01 (params.duck));
    }

    freezeMeasuredThisCall = freezeReadsThisCall = 0;
    if (! active || numSamples > maxBlockSize)
    {
        if (! active && ringsClearing)
            advanceRingClear (ringClearPerSample * (size_t) numSamples);
        if (! active)
            warmForPickUp();
        processDry (buffer, n);
        return;
    }

    // Silent input long after the wet path fell silent: nothing to convolve. The wet state is
    // left as it is (all but silent) and resumes on the first sample above the silence level.
    float inputPeak = 0.0f;
    for (int c = 0; c < n; ++c)
        inputPeak = std::fmax (inputPeak, buffer.getMagnitude (c, 0, numSamples));
    const bool inputSilent = inputPeak <= silenceLevel && ! params.freeze && ! frozen;
    if (idle && inputSilent)
    {
        processIdle (buffer, n);
        return;
    }
    wetDirty = true;

    runTonePath (buffer, n, numSamples, params.apartAmount);
    runPreDelay (n, numSamples, params.preDelayMs);
    float* convChannels[2] = { convBuffer.getWritePointer (0), n > 1 ? convBuffer.getWritePointer (1) : nullptr };
    convolver.process (convChannels, n, numSamples);

    if (params.freeze && ! frozen && ! freezePending)
        buildFreezeLoop();
    if (freezePending && ! params.freeze)
        freezePending = false; // released before the grains took over: capture goes on
    if (freezePending)
    {
        // Enough levels per call to have them all by the time the grains take over; the call
        // in which they do measures whatever is left.
        const auto work = (std::int64_t) (freezeFirst + freezeWindowCount * freezeWindowLength - freezeSearchAt);
        if (freezeEngageIn < numSamples)
            advanceFreezeAnalysis (std::numeric_limits<std::int64_t>::max());
        else
            advanceFreezeAnalysis ((work * numSamples + freezeEngageIn - 1) / std::max (1, freezeEngageIn));
    }
    if (! params.freeze)
        freezeMix.setTargetValue (0.0f);
    else if (frozen)
        freezeMix.setTargetValue (1.0f);
    const double fs = sampleRate;
    const auto attack = (float) std::exp (-1.0 / (0.005 * fs));
    const auto release = (float) std::exp (-1.0 / (clampOr (params.duckReleaseMs / 1000.0, 0.05, 1.0, 0.25) * fs));
    duckDepth.setTargetValue ((float) clamp01 (params.duck));

    ShimmerGlitch::Inputs inputs;
    inputs.singAmount = params.singAmount;
    inputs.glitch = params.glitch;
    inputs.glitchAmount = params.glitchAmount;
    inputs.glitchSync = params.glitchSync;
    inputs.hostPlaying = params.hostPlaying;
    inputs.ppqPosition = params.ppqPosition;
    inputs.bpm = params.bpm;
    const bool runShimmer = shimmerGlitch.beginBlock (inputs);
    const bool runBreakup = breakup.beginBlock (params.apartAmount);
    const bool runOctave = octaveBlend.beginBlock (params.pitch);

    const bool runDryRate = rateDryFilter.decideRuns (params.rateDry, params.rateHz);
    const bool runWetRate = rateWetFilter.decideRuns (params.rateReverb, params.rateHz);
    const double rateHz = params.rateHz;

    bool wetFault = false;
    float wetPeak = 0.0f;
    const float* toneData[2] = { toneBuffer.getReadPointer (0), toneBuffer.getReadPointer (n > 1 ? 1 : 0) };
    const float* convData[2] = { convBuffer.getReadPointer (0), convBuffer.getReadPointer (n > 1 ? 1 : 0) };
    float* io[2] = { buffer.getWritePointer (0), buffer.getWritePointer (n > 1 ? 1 : 0) };

    for (int j = 0; j < numSamples; ++j)
    {
        if (freezePending && j == freezeEngageIn)
            engageFreeze();
        const float t = toneGain.getNextValue(), sp = spaceGain.getNextValue(), f = fade.getNextValue();
        const float x = mixGain.getNextValue(), g = outputGain.getNextValue(), z = freezeMix.getNextValue();

        float peak = 0.0f;
        for (int c = 0; c < n; ++c)
            peak = std::fmax (peak, std::abs (io[c][j])); // NaN is ignored
        peak = std::min (peak, maxDuckPeak);
        duckEnvelope = peak > duckEnvelope ? (1.0f - attack) * peak + attack * duckEnvelope
                                           : (1.0f - release) * peak + release * duckEnvelope;
        const float duckGain = 1.0f / (1.0f + 8.0f * duckDepth.getNextValue() * duckEnvelope);

        float wet[2] {}, dry[2] {};
        for (int c = 0; c < n; ++c)
        {
            wet[c] = t * toneData[c][j] + 1.6f * sp * convData[c][j];
            if (! std::isfinite (wet[c])) // never into the stages' histories
            {
                wet[c] = 0.0f;
                wetFault = true;
            }
        }
        if (runOctave)
            octaveBlend.processFrame (wet, n);
        else
            octaveBlend.writeFrame (wet, n);
        if (runBreakup)
            breakup.processFrame (wet, n);
        if (runShimmer)
            shimmerGlitch.processFrame (wet, n);
        for (int c = 0; c < n; ++c)
        {
            if (! std::isfinite (wet[c]))
            {
                wet[c] = 0.0f;
                wetFault = true;
            }
            dry[c] = io[c][j];
        }

        const bool wasFrozen = frozen;
        if (wasFrozen)
        {
            const auto& g0 = grains[0];
            const auto& g1 = grains[1];
            const int i0 = loopIndex (g0.start + g0.phase), i1 = loopIndex (g1.start + g1.phase);
            for (int c = 0; c < n; ++c)
            {
                const float* l = captureRing[(size_t) c].data();
                const float grainSum = l[i0] * grainWindow[(size_t) g0.phase] + l[i1] * grainWindow[(size_t) g1.phase];
                wet[c] = (1.0f - z) * wet[c] + z * grainSum;
            }
        }
        else if (! freezePending)
        {
            for (int c = 0; c < n; ++c)
                captureRing[(size_t) c][(size_t) captureIndex] = wet[c];
            captureEnergy += (double) wet[0] * wet[0];
        }

        if (runDryRate)
        {
            rateDryFilter.processFrame (dry, n, rateHz);
            if (! std::isfinite (dry[0]) || ! std::isfinite (dry[n - 1]))
                rateDryFilter.reset(); // a non-finite input must not stay in its states
        }
        if (runWetRate)
        {
            rateWetFilter.processFrame (wet, n, rateHz);
            for (int c = 0; c < n; ++c)
            {
                if (! std::isfinite (wet[c]))
                {
                    wet[c] = 0.0f;
                    wetFault = true;
                }
            }
        }

        const float wetShare = x * f;
        for (int c = 0; c < n; ++c)
            wetPeak = std::fmax (wetPeak, std::abs (wet[c]));
        for (int c = 0; c < n; ++c)
            io[c][j] = wetShare == 0.0f ? dry[c] * g : (wetShare * wet[c] * duckGain + (1.0f - wetShare) * dry[c]) * g;

        if (wasFrozen)
        {
            for (auto& grain : grains)
            {
                if (++grain.phase >= grainLength)
                    grain = { randomGrainStart(), 0 };
            }
            if (! params.freeze && ! freezeMix.isSmoothing())
                frozen = false;
        }
        else if (! freezePending)
        {
            if (++captureIndex % captureBlock == 0 || captureIndex >= captureLength)
            {
                captureBlockEnergy[(size_t) ((captureIndex - 1) / captureBlock)] = captureEnergy;
                captureEnergy = 0.0;
            }
            if (captureIndex >= captureLength)
            {
                captureIndex = 0;
                captureWrapped = true;
            }
        }
    }
    if (freezePending)
        freezeEngageIn -= numSamples;

    // Silence rather than NaN from here on: the short-memory wet state starts afresh.
    if (wetFault)
        resetWetState();

    silentInputSamples = inputSilent ? std::min (silentInputSamples + numSamples, quietSamplesCap) : 0;
    silentWetSamples = wetPeak <= silenceLevel && ! frozen ? std::min (silentWetSamples + numSamples, quietSamplesCap) : 0;
    idle = silentInputSamples > idleAfterSamples && silentWetSamples > (int) (silentWetSeconds * sampleRate);
}

int SpaceEngine::silentTailSamples (const Kernel& kernel) const noexcept
{
    // The response, the longest pre-delay and one background block of the convolver.
    return std::min (kernel.length + 8192 + (int) (0.5 * sampleRate), quietSamplesCap - 1);
}

void SpaceEngine::processIdle (juce::AudioBuffer<float>& buffer, int numUsed) noexcept
{
    // What the mix would give with a silent wet path; the ramps keep moving.
    const int numSamples = buffer.getNumSamples();
    for (int j = 0; j < numSamples; ++j)
    {
        const float x = mixGain.getNextValue(), f = fade.getNextValue(), g = outputGain.getNextValue();
        const float dryShare = (1.0f - x * f) * g;
        for (int c = 0; c < numUsed; ++c)
            buffer.getWritePointer (c)[j] *= dryShare;
    }
}
} // namespace vesk
