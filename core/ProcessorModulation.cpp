// The two LFOs and the modulated values the audio path and the worker read.
#include "core/PluginProcessor.h"

#include <cmath>

using namespace vesk;

namespace
{
// Indices into the per-target tables (modulationOffsets, modulatedValues, lastIrValues and
// targetParameters), so they must follow the order of targetParameters. These are the four targets
// whose modulated values runLfos stores.
constexpr int intensityTarget = 0, tailTarget = 2, sizeTarget = 9, dampingTarget = 10;

int nearestIndex (float value) noexcept
{
    // Outside the choice lists any out-of-range index will do: it selects "no shape".
    if (! std::isfinite (value))
        return -1;
    // The clamp comes before the cast because converting a float too large for int is undefined.
    // Ties round to even under the default rounding mode, so 2.5 gives 2.
    return (int) std::nearbyint (juce::jlimit (-1.0f, 64.0f, value));
}

// Expects a phase p in 0..1 and returns -1..1. The random shapes depend on the caller having put
// this cycle's draw in heldValue and the following one in nextValue.
float shapeOutput (int shape, float p, const VeskAudioProcessor::LfoState& lfo) noexcept
{
    switch (shape)
    {
        case 0: return std::sin (p * 6.2831855f);
        case 1: return p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
        case 2: return 2.0f * p - 1.0f;
        case 3: return 1.0f - 2.0f * p;
        case 4: return p < 0.5f ? 1.0f : -1.0f;
        case 5: return lfo.heldValue;
        // A half-cosine fade from heldValue at p = 0, through the midpoint at p = 0.5, to
        // nextValue at p = 1. It joins smoothly because nextValue becomes heldValue when the cycle
        // turns over.
        case 6: return lfo.heldValue + (lfo.nextValue - lfo.heldValue) * (0.5f - 0.5f * std::cos (p * 3.1415927f));
        default: return 0.0f;
    }
}
} // namespace

// Takes the settings in decoded form so that advanceLfos can run from them when fromRestCopy is
// true. The decoding has to match the live branch there, or the LFO would jump between the two
// sources.
void VeskAudioProcessor::copyLfoSettingsForRest() noexcept
{
    for (int i = 0; i < ModulationMatrix::numLfos; ++i)
    {
        const auto& settings = lfoSettings[(size_t) i];
        auto& copy = lfoRestCopies[(size_t) i];
        copy.shape = nearestIndex (settings.shape->load());
        copy.sync = settings.sync->load() > 0.5f;
        copy.quarterNotes = getLfoDivisionQuarterNotes (settings.div->load());
        copy.rateHz = settings.rate->load();
    }
}

// Modulates one sub-block in a fixed order: advance the LFOs, sum depth times value per target,
// then publish. applyModulationOffset reads the sums, so the stores to modulatedValues must come
// last. Slots sharing a target add up: depth 0.5 at value 1 and depth 0.25 at value -1 give 0.25.
void VeskAudioProcessor::runLfos (int startSample, int numSamples) noexcept
{
    float values[ModulationMatrix::numLfos] {};
    advanceLfos (startSample, numSamples, values, false);

    // The sums are rebuilt from zero on every call, so a removed slot stops acting with the next
    // sub-block.
    modulationOffsets.fill (0.0f);
    for (int i = 0; i < ModulationMatrix::numLfos; ++i)
    {
        for (const auto& slot : modulationMatrix.slots[i])
        {
            const int target = slot.target.load();
            if (target >= 0 && target < modulationTableSize)
                modulationOffsets[(size_t) target] += slot.depth.load() * values[i];
        }
    }

    for (int t = 0; t < numModulationTargets; ++t)
        modulationMatrix.liveOffsets[t].store (modulationOffsets[(size_t) t]);

    modulatedValues[intensityTarget].store (applyModulationOffset (intensityTarget, rawIntensity->load()));
    modulatedValues[tailTarget].store (applyModulationOffset (tailTarget, rawTail->load()));
    modulatedValues[sizeTarget].store (applyModulationOffset (sizeTarget, rawSize->load()));
    modulatedValues[dampingTarget].store (applyModulationOffset (dampingTarget, rawDamping->load()));
}

// Writes one value per LFO, taken at the start of the sub-block, so values needs room for numLfos
// entries. The phase comes from the timeline, from the host's beat position, or from accumulation;
// only accumulation uses numSamples.
[[gnu::hot]] void VeskAudioProcessor::advanceLfos (int startSample, int numSamples, float* values, bool fromRestCopy) noexcept
{
    const double sampleRate = juce::jmax (hostSampleRate.load(), 1.0);

    for (int i = 0; i < ModulationMatrix::numLfos; ++i)
    {
        auto& lfo = lfoStates[(size_t) i];
        const auto& settings = lfoSettings[(size_t) i];
        const auto& copy = lfoRestCopies[(size_t) i];
        const int shape = fromRestCopy ? copy.shape : nearestIndex (settings.shape->load());
        const bool sync = fromRestCopy ? copy.sync : settings.sync->load() > 0.5f;
        const double quarterNotes = fromRestCopy ? copy.quarterNotes : getLfoDivisionQuarterNotes (settings.div->load());
        const bool locked = sync && hostPlaying && ppqValid;

        if (timelineTied)
        {
            // Offline on the host's timeline the LFO stands where the timeline says, whatever
            // ran before: its cycles counted from the beat position (synced to a playing host)
            // or from timeline sample 0 at its rate, a rate change continuing from where it is.
            const auto at = timelineSample + startSample;
            double x = 0.0;
            if (locked)
            {
                // At 120 bpm and 48 kHz, startSample 24000 is one beat; with ppqPosition 6.5 and a
                // 4-quarter division, x is 7.5 / 4 = 1.875, which is phase 0.875 of cycle 1.
                x = (startSample / sampleRate * bpm / 60.0 + ppqPosition) / quarterNotes;
                // The host's beat position of the block plus the offset into it rounds by the last
                // bit differently from block to block: the phase is taken at 2^-32 of a cycle.
                x = std::round (x * 4294967296.0) / 4294967296.0;
                lfo.anchored = false;
            }
            else
            {
                const double rateHz = sync ? bpm / 60.0 / quarterNotes
                                           : (double) (fromRestCopy ? copy.rateHz : settings.rate->load());
                // The first anchor is always sample 0, whatever position is reached first, so the
                // phase does not depend on where rendering began.
                if (! lfo.anchored)
                {
                    lfo.anchored = true;
                    lfo.anchorSample = 0;
                    lfo.anchorCycles = 0.0;
                    lfo.anchorRateHz = rateHz;
                }
                else if (rateHz != lfo.anchorRateHz)
                {
                    // Cycles up to here are banked at the old rate, so this must precede the two
                    // assignments below. At 48 kHz, 1 Hz until sample 72000 banks 1.5 cycles;
                    // after a change to 2 Hz, sample 96000 stands at 2.5.
                    lfo.anchorCycles += (double) (at - lfo.anchorSample) * lfo.anchorRateHz / sampleRate;
                    lfo.anchorSample = at;
                    lfo.anchorRateHz = rateHz;
                }
                x = lfo.anchorCycles + (double) (at - lfo.anchorSample) * rateHz / sampleRate;
            }
            if (! std::isfinite (x))
                x = 0.0;
            // Floor rather than truncation keeps the phase in range before zero: x = -0.25 is
            // phase 0.75 of cycle -1.
            const double cycle = std::floor (x);
            const auto cycleIndex = (juce::int64) juce::jlimit (-9.0e18, 9.0e18, cycle);
            lfo.phase = x - cycle;
            lfo.lastCycle = cycleIndex;
            // Drawn from the cycle number instead of the running generator, so returning to a
            // position gives the same values, and this cycle's nextValue equals the next cycle's
            // heldValue.
            lfo.heldValue = LfoState::drawForCycle (i, cycleIndex);
            lfo.nextValue = LfoState::drawForCycle (i, cycleIndex + 1);
            const float v = shapeOutput (shape, (float) lfo.phase, lfo);
            modulationMatrix.lfoValues[i].store (v);
            values[i] = v;
            continue;
        }
        lfo.anchored = false;

        if (locked)
        {
            const double x = (startSample / sampleRate * bpm / 60.0 + ppqPosition) / quarterNotes;
            const double cycle = std::floor (x);
            const auto cycleIndex = (juce::int64) juce::jlimit (-9.0e18, 9.0e18, cycle);
            // Any change of cycle, including a jump backwards or over several cycles, moves the
            // random sequence on by one draw; earlier values are not recalled.
            if (cycleIndex != lfo.lastCycle)
            {
                lfo.lastCycle = cycleIndex;
                lfo.heldValue = lfo.nextValue;
                lfo.nextValue = lfo.draw();
            }
            lfo.phase = x - cycle;
        }

        const float v = shapeOutput (shape, (float) lfo.phase, lfo);

        // Host-locked LFOs take their phase from the next sub-block's position instead.
        if (! locked)
        {
            // Reached with sync on when the host is stopped or gives no position; the LFO then
            // runs freely at the tempo's rate, 2 Hz for a quarter note at 120 bpm.
            const double rateHz = sync ? bpm / 60.0 / quarterNotes
                                       : (double) (fromRestCopy ? copy.rateHz : settings.rate->load());
            lfo.phase += numSamples * rateHz / sampleRate;
            // A fast rate or long sub-block can pass several cycle ends, and each one takes its
            // own draw.
            while (lfo.phase >= 1.0)
            {
                lfo.phase -= 1.0;
                lfo.heldValue = lfo.nextValue;
                lfo.nextValue = lfo.draw();
            }
        }

        modulationMatrix.lfoValues[i].store (v);
        values[i] = v;
    }
}

float VeskAudioProcessor::LfoState::drawForCycle (int lfo, juce::int64 cycle) noexcept
{
    // splitmix64 of the LFO and the cycle: 24 bits of it, as a float in [0, 1).
    auto z = (std::uint64_t) cycle * 0x9e3779b97f4a7c15ull + (std::uint64_t) (lfo + 1) * 0xd1b54a32d192ed03ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    const float unit = (float) (z >> 40) / 16777216.0f;
    // Maps the unit value onto -1..1, so 0.75 becomes 0.5; the cap keeps the result below 1.
    return juce::jmin (unit, 1.0f - 1.0f / 8388608.0f) * 2.0f - 1.0f;
}

// Restarts the cycle with two fresh draws. A lasting phase reset needs a free-running LFO: when
// locked, advanceLfos overwrites the phase but keeps the draws until the cycle changes, and on the
// timeline it replaces all three.
void VeskAudioProcessor::retriggerLfo (int lfo) noexcept
{
    if (lfo < 0 || lfo >= ModulationMatrix::numLfos)
        return;
    auto& state = lfoStates[(size_t) lfo];
    state.phase = 0.0;
    state.heldValue = state.draw();
    state.nextValue = state.draw();
}

// Adds the offset in the parameter's normalised 0..1 position, so depth means a share of its
// travel. On a linear range of 0 to 2, value 1 with offset 0.3 goes 0.5, 0.8, 1.6. Results past
// either end stop there.
float VeskAudioProcessor::applyModulationOffset (int targetIndex, float plainValue) const noexcept
{
    if (targetIndex < 0 || targetIndex >= numModulationTargets)
        return plainValue;

    const float offset = modulationOffsets[(size_t) targetIndex];
    // Returning early leaves an unmodulated value exactly as given, without snapping or conversion
    // rounding.
    if (offset == 0.0f)
        return plainValue;

    const auto& range = targetParameters[(size_t) targetIndex]->getNormalisableRange();
    const float position = juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (range.snapToLegalValue (plainValue)) + offset);
    return range.snapToLegalValue (range.convertFrom0to1 (position));
}

float VeskAudioProcessor::applyModulationByName (const juce::String& id, float plainValue) const
{
    return applyModulationOffset (getModulationTargetIndex (id), plainValue);
}

// Reads the value last stored in modulatedValues, whereas applyModulationByName computes from the
// current offsets.
float VeskAudioProcessor::getModulatedValue (const juce::String& id) const
{
    return modulatedIrValue (getModulationTargetIndex (id), parameters.getRawParameterValue (id));
}

// Uses the stored value only while some slot points at t; otherwise the raw parameter is read
// directly, so a knob move shows without waiting for runLfos. A null raw counts as 0.
float VeskAudioProcessor::modulatedIrValue (int t, const std::atomic<float>* raw) const noexcept
{
    float value = raw != nullptr ? raw->load() : 0.0f;

    if (t >= 0)
        for (const auto& lfoSlots : modulationMatrix.slots)
            for (const auto& slot : lfoSlots)
                if (slot.target.load() == t)
                    value = modulatedValues[(size_t) t].load();

    // The impulse response never follows intensity beyond 100 %.
    if (t == intensityTarget)
        value = juce::jmin (value, 2.0f);
    return value;
}

// An assigned slot counts even at depth 0, since only its target is tested.
bool VeskAudioProcessor::irParametersModulated() const noexcept
{
    for (const auto& lfoSlots : modulationMatrix.slots)
        for (const auto& slot : lfoSlots)
            if (isImpulseResponseTarget (slot.target.load()))
                return true;
    return false;
}

// Only compares: lastIrValues is left alone, so the answer stays true until new values are stored
// there. Without an impulse response target in a slot it is false, even if a knob moved.
bool VeskAudioProcessor::irParametersChanged() const
{
    if (! irParametersModulated())
        return false;

    // By index and cached value: offline this runs on the audio thread.
    const std::pair<int, const std::atomic<float>*> targets[] = {
        { intensityTarget, rawIntensity }, { tailTarget, rawTail }, { sizeTarget, rawSize }, { dampingTarget, rawDamping }
    };
    for (const auto& [t, raw] : targets)
    {
        const float current = modulatedIrValue (t, raw);
        const float last = lastIrValues[(size_t) t].load (std::memory_order_relaxed);
        // The tolerance is 1 % of the current value, with a floor for small ones: at 2.0 the
        // difference must exceed 0.02, and at 0.1 or below, 0.001.
        if (std::abs (current - last) > juce::jmax (std::abs (current), 0.1f) * 0.01f)
            return true;
    }
    return false;
}

void VeskAudioProcessor::resetModulation()
{
    modulationMatrix.clear();

    for (int lfo = 0; lfo < ModulationMatrix::numLfos; ++lfo)
    {
        for (const auto& id : { lfoRateId (lfo), lfoSyncId (lfo), lfoDivId (lfo), lfoShapeId (lfo), lfoRetrigId (lfo) })
        {
            if (auto* p = parameters.getParameter (id))
            {
                p->beginChangeGesture();
                // getDefaultValue is already normalised, as setValueNotifyingHost expects. The
                // surrounding gesture calls let the host treat the change as one complete edit.
                p->setValueNotifyingHost (p->getDefaultValue());
                p->endChangeGesture();
            }
        }
    }
}

// Returns the parameters to their defaults but leaves bypass and output as the user has them. The
// modulation slots are not covered by this loop, hence the call to resetModulation.
void VeskAudioProcessor::resetToInit (bool keepPreset)
{
    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr || ranged->getParameterID() == ParamIds::bypass || ranged->getParameterID() == ParamIds::output)
            continue;
        ranged->beginChangeGesture();
        ranged->setValueNotifyingHost (ranged->getDefaultValue());
        ranged->endChangeGesture();
    }

    resetModulation();

    // Comes last, so captureBaseline runs with the parameters and slots already reset and the
    // preset identity cleared.
    if (! keepPreset)
    {
        presetKey = {};
        presetName = {};
        captureBaseline();
    }
}
