// The randomizer: group and range tables, the one-parameter draw, and the processor's selection.
#include "core/Randomizer.h"
#include "core/PluginProcessor.h"

using namespace vesk;

namespace
{
// Shares the randomizeSelection tree with the group switches, which are stored under their group
// ids, so no group may use this name. setStateInformation spells the same name out to restore it
// as a number and everything else as a bool; change both together.
constexpr const char* amountProperty = "_intensity";
constexpr double defaultAmount = 0.5;

// Windows keep a draw at the default amount one a user can keep: inside -1 dBFS and well above
// silence on program material. Imprint stays low: its note resonances (up to +12 dB) and band
// gains lift a mix's peaks by several dB, and above 0.4 they made draws clip.
constexpr RandomizeRange ranges[] = {
    { ParamIds::intensity, 0.5f, 1.6f, false },     { ParamIds::toneAmount, 0.15f, 0.85f, false },
    { ParamIds::spaceAmount, 0.15f, 0.85f, false }, { ParamIds::tail, 0.6f, 4.0f, false },
    { ParamIds::size, 0.7f, 1.5f, false },          { ParamIds::smooth, 0.1f, 0.6f, true },
    { ParamIds::imprint, 0.1f, 0.4f, true },        { ParamIds::pitch, -0.5f, 0.5f, true },
    { ParamIds::mud, 0.2f, 0.7f, true },            { ParamIds::mix, 0.25f, 0.6f, false },
    { ParamIds::glitchAmount, 0.2f, 0.8f, false },  { ParamIds::preDelay, 5.0f, 120.0f, true },
    { ParamIds::space, 0.7f, 1.6f, false },         { ParamIds::damping, -0.5f, 0.7f, false },
    { ParamIds::duck, 0.2f, 0.7f, true },           { ParamIds::duckRelease, 120.0f, 600.0f, false },
    { ParamIds::tape, 0.1f, 0.8f, true },           { ParamIds::autoEq, 0.1f, 0.6f, true },
    { ParamIds::noiseLevel, 0.1f, 0.5f, true },     { ParamIds::noiseFollow, 0.0f, 1.0f, false },
    { ParamIds::rate, 6000.0f, 44100.0f, true },    { ParamIds::lfo1Rate, 0.1f, 4.0f, false },
    { ParamIds::lfo2Rate, 0.1f, 4.0f, false },
};

// The pointer leads into the static group table, so it stays valid after the call.
const RandomizeGroup* findGroup (const juce::String& id)
{
    for (const auto& g : getRandomizeGroups())
        if (g.id == id)
            return &g;
    return nullptr;
}
} // namespace

namespace vesk
{
// Built on the first call and kept. The order matters: vesk has to precede intensity, because
// loadRandomSpace calls resetIntensity, which would otherwise run after the intensity draw. An id
// is also the property name of its switch in saved projects, so renaming one makes older projects
// fall back to enabledByDefault.
const std::vector<RandomizeGroup>& getRandomizeGroups()
{
    static const std::vector<RandomizeGroup> groups = [] {
        const auto lfo = [] (int i) {
            return juce::StringArray { lfoShapeId (i), lfoRateId (i), lfoSyncId (i), lfoDivId (i) };
        };
        // Group ids do not always match parameter names: space draws spaceAmount, while width
        // draws ParamIds::space.
        return std::vector<RandomizeGroup> {
            { "vesk", "vesk", "vesk", {}, true },
            { "intensity", "intensity", "vesk", { ParamIds::intensity }, true },
            { "tone", "tone", "vesk", { ParamIds::toneAmount }, true },
            { "space", "space", "vesk", { ParamIds::spaceAmount }, true },
            { "tail", "tail", "vesk", { ParamIds::tail }, true },
            { "size", "size", "vesk", { ParamIds::size }, true },
            { "smooth", "smooth", "vesk", { ParamIds::smooth }, true },
            { "imprint", "imprint", "vesk", { ParamIds::imprint }, true },
            { "pitch", "pitch", "vesk", { ParamIds::pitch }, true },
            { "mix", "dry / wet", "vesk", { ParamIds::mix }, false },
            { "auto", "auto", "vesk", { ParamIds::balanceAuto }, false },
            { "glitchOn", "glitch on", "glitch", { ParamIds::glitch }, false },
            { "glitchAmount", "glitch amount", "glitch", { ParamIds::glitchAmount }, true },
            { "glitchSync", "glitch sync", "glitch", { ParamIds::glitchSync }, false },
            { "preDelay", "pre-delay", "advanced", { ParamIds::preDelay }, true },
            { "width", "width", "advanced", { ParamIds::space }, true },
            { "damping", "damping", "advanced", { ParamIds::damping }, true },
            { "duck", "ducking", "advanced", { ParamIds::duck }, true },
            { "release", "release", "advanced", { ParamIds::duckRelease }, true },
            { "tape", "tape", "advanced", { ParamIds::tape }, true },
            { "autoEq", "auto eq", "advanced", { ParamIds::autoEq }, true },
            { "mud", "mud", "advanced", { ParamIds::mud }, true },
            { "freeze", "freeze", "advanced", { ParamIds::freeze }, false },
            { "noiseType", "noise type", "texture", { ParamIds::noiseType }, true },
            { "noiseLevel", "noise level", "texture", { ParamIds::noiseLevel }, false },
            { "noiseFollow", "follow", "texture", { ParamIds::noiseFollow }, true },
            { "rate", "rate", "texture", { ParamIds::rate }, false },
            { "lfo1", "lfo 1", "lfos", lfo (0), false },
            { "lfo2", "lfo 2", "lfos", lfo (1), false },
        };
    }();
    return groups;
}

// For a parameter that is neither switch nor choice, null makes randomParameterValue draw over the
// whole range, whatever the amount.
const RandomizeRange* findRandomizeRange (const juce::String& parameterId)
{
    for (const auto& r : ranges)
        if (parameterId == r.parameterId)
            return &r;
    return nullptr;
}

// Reads the parameter but does not set it. How many numbers it takes from random depends on the
// path, so adding or reordering a draw changes what a given seed yields.
float randomParameterValue (juce::RangedAudioParameter& parameter, const juce::String& id, double amount,
                            juce::Random& random)
{
    const float a = juce::jlimit (0.0f, 1.0f, (float) amount);
    const auto& range = parameter.getNormalisableRange();

    const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr
                          || dynamic_cast<juce::AudioParameterChoice*> (&parameter) != nullptr;
    if (isSwitch)
    {
        // Two straight pieces that meet at 0.85: amount 0 gives 0.1, 0.25 gives 0.475, 0.5 gives
        // 0.85 and 1 gives 1. nextFloat stays below 1, so at full amount the current value is
        // never kept.
        const float p = a < 0.5f ? a * 0.75f * 2.0f + 0.1f : (a - 0.5f) * 0.15f * 2.0f + 0.85f;
        const float normalised = parameter.getValue();
        const float current = range.snapToLegalValue (range.convertFrom0to1 (normalised));
        if (random.nextFloat() >= p)
            return current;
        // At least two steps keep n - 1 above zero, which nextInt and the divisions need.
        const int n = juce::jmax (2, parameter.getNumSteps());
        const int c = ValueText::roundedEven (normalised * (float) (n - 1));
        const int k = random.nextInt (n - 1);
        // k + 1 runs from 1 to n - 1, so the step round the ring never ends on c. With n = 4 and c
        // = 2, k = 0, 1, 2 gives 3, 0, 1; with n = 2 the value simply flips.
        const int index = ((c + k + 1) % n + n) % n;
        return range.snapToLegalValue (range.convertFrom0to1 ((float) index / (float) (n - 1)));
    }

    if (const auto* row = findRandomizeRange (id))
    {
        const float start = range.start, end = range.end;
        // The flag is tested first, so rows that cannot rest use up no random number here. The
        // chance is 0.5 at amount 0, 0.25 at 0.5 and 0 at 1.
        if (row->mayRestAtNeutral && (1.0f - a) * 0.5f > random.nextFloat())
        {
            if (id == ParamIds::rate)
                return end;
            // A range that starts above zero rests at its start; otherwise at zero, or at its end
            // if that lies below zero. So -1 to 1 rests at 0, and 5 to 10 at 5.
            return start > 0.0f ? start : juce::jmin (end, 0.0f);
        }

        float low, high;
        if (a < 0.5f)
        {
            // The width factor grows from 0.4 towards 1. For tail (0.6 to 4) the centre is 2.3 and
            // the half width 1.7, so amount 0 gives 1.62 to 2.98, and 0.25, with factor 0.7, gives
            // 1.11 to 3.49.
            const float centre = (row->lo + row->hi) / 2.0f;
            const float halfWidth = (row->hi - row->lo) / 2.0f * (1.2f * a + 0.4f);
            low = centre - halfWidth;
            high = centre + halfWidth;
        }
        else
        {
            // Starts from exactly the window, where the other branch leaves off, and moves both
            // edges out to the parameter's own limits. A window of 0.25 to 0.6 in a range of 0 to
            // 1 has t = 0.5 at amount 0.75 and spans 0.125 to 0.8.
            const float t = (a - 0.5f) * 2.0f;
            low = row->lo + (start - row->lo) * t;
            high = row->hi + (end - row->hi) * t;
        }
        // The clamp keeps a window that reaches past the parameter's range within it. Drawing
        // between normalised edges spreads values evenly along the control's travel, even when the
        // range is skewed.
        const float nLow = range.convertTo0to1 (juce::jlimit (start, end, juce::jmin (low, high)));
        const float nHigh = range.convertTo0to1 (juce::jlimit (start, end, juce::jmax (low, high)));
        const float u = random.nextFloat();
        const float v = juce::jlimit (0.0f, 1.0f, std::abs (nHigh - nLow) * u + juce::jmin (nHigh, nLow));
        // Not snapped here; setParameterValue does that.
        return range.convertFrom0to1 (v);
    }

    return range.snapToLegalValue (range.convertFrom0to1 (random.nextFloat()));
}

void setParameterValue (VeskAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
        return;
    const auto& range = parameter->getNormalisableRange();
    parameter->beginChangeGesture();
    // Snapped in plain units first, then normalised, since the host call takes 0 to 1.
    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (plainValue)));
    parameter->endChangeGesture();
}
} // namespace vesk

//==============================================================================
bool VeskAudioProcessor::isRandomizeGroupEnabled (const juce::String& id) const
{
    const auto* group = findGroup (id);
    if (group == nullptr)
        return false;
    // Without the hasProperty check a switch never stored would convert to false and hide a
    // default of on.
    return randomizeSelection.hasProperty (id) ? (bool) randomizeSelection[id] : group->enabledByDefault;
}

void VeskAudioProcessor::setRandomizeGroupEnabled (const juce::String& id, bool on)
{
    randomizeSelection.setProperty (id, on, nullptr);
}

double VeskAudioProcessor::getRandomizeAmount() const
{
    const double stored = randomizeSelection.getProperty (amountProperty, defaultAmount);
    // A hand-edited project may hold anything; what is not a number counts as unset.
    return std::isfinite (stored) ? juce::jlimit (0.0, 1.0, stored) : defaultAmount;
}

// A value that is not finite is ignored and the stored amount stays; 1.4 is stored as 1.
void VeskAudioProcessor::setRandomizeAmount (double amount)
{
    if (std::isfinite (amount))
        randomizeSelection.setProperty (amountProperty, juce::jlimit (0.0, 1.0, amount), nullptr);
}

void VeskAudioProcessor::randomize (juce::Random& random)
{
    // Read once, so the whole pass draws with the same amount.
    const double amount = getRandomizeAmount();
    for (const auto& group : getRandomizeGroups())
    {
        if (! isRandomizeGroupEnabled (group.id))
            continue;
        if (group.id == "vesk")
        {
            // The result is not needed: when no space can be loaded, the remaining groups are
            // still drawn.
            loadRandomSpace (random);
            continue;
        }
        // Ids without a parameter are skipped. Each value is set, in its own gesture, before the
        // next is drawn.
        for (const auto& id : group.parameterIds)
            if (auto* parameter = parameters.getParameter (id))
                setParameterValue (*this, id, randomParameterValue (*parameter, id, amount, random));
    }
}
