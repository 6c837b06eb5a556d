// The project state: one binary-wrapped VESK_STATE document.
#include "core/PluginProcessor.h"
#include "core/SafeXml.h"

using namespace vesk;

namespace
{
// The window's zoom range; a stored factor outside it is brought into it.
constexpr float minEditorScale = 0.6f, maxEditorScale = 1.4f;

/** A number that stays finite as the float it is narrowed to. */
bool isFiniteNumberText (const juce::var& v)
{
    const double d = v;
    return std::isfinite (d) && std::isfinite ((float) d);
}
} // namespace

void VeskAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state ("VESK_STATE");
    state.setProperty ("presetKey", presetKey, nullptr);
    state.setProperty ("presetName", presetName, nullptr);
    state.setProperty ("presetModified", isPresetModified(), nullptr);
    state.setProperty ("editorScale", (double) editorScale, nullptr);
    state.setProperty ("advancedOpen", advancedOpen, nullptr);
    state.setProperty ("tipsEnabled", tipsEnabled, nullptr);
    state.setProperty ("veskKey", veskKey, nullptr);

    state.appendChild (parameters.copyState(), nullptr);
    state.appendChild (vesk::writeAnalysisToTree (copyAnalysis()), nullptr);
    state.appendChild (modulationMatrix.toValueTree(), nullptr);
    state.appendChild (randomizeSelection.createCopy(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VeskAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = vesk::parseXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName ("VESK_STATE"))
        return;

    const auto state = juce::ValueTree::fromXml (*xml);
    if (! state.isValid())
        return;

    if (const auto stored = state.getChildWithName (parameters.state.getType()); stored.isValid())
    {
        auto params = stored.createCopy();

        // A stored value that is not a finite number is dropped, so the parameter keeps a sane value.
        for (int i = params.getNumChildren(); --i >= 0;)
        {
            const auto child = params.getChild (i);
            if (child.hasProperty ("value") && ! isFiniteNumberText (child["value"]))
                params.removeChild (i, nullptr);
        }

        // Projects from before the tone and space amounts had one "balance" parameter.
        const auto balance = params.getChildWithProperty ("id", "balance");
        if (balance.isValid() && ! params.getChildWithProperty ("id", ParamIds::toneAmount).isValid())
        {
            const float b = juce::jlimit (0.0f, 1.0f, (float) (double) balance["value"]);
            params.appendChild (juce::ValueTree ("PARAM", { { "id", ParamIds::toneAmount }, { "value", 1.0 - (double) b } }), nullptr);
            params.appendChild (juce::ValueTree ("PARAM", { { "id", ParamIds::spaceAmount }, { "value", (double) b } }), nullptr);
        }

        // The framework would reset a parameter without a child to its default; it keeps its value.
        for (auto* p : getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                if (! params.getChildWithProperty ("id", ranged->getParameterID()).isValid())
                    params.appendChild (juce::ValueTree ("PARAM", { { "id", ranged->getParameterID() },
                                                                    { "value", ranged->convertFrom0to1 (ranged->getValue()) } }),
                                        nullptr);

        parameters.replaceState (params);
    }

    installRestoredSpace (vesk::readAnalysisFromTree (state.getChildWithName ("VESK_ANALYSIS")));

    modulationMatrix.fromValueTree (state.getChildWithName ("MODULATION"));

    const auto scale = state.getProperty ("editorScale", 1.0);
    editorScale = isFiniteNumberText (scale) ? juce::jlimit (minEditorScale, maxEditorScale, (float) (double) scale) : 1.0f;
    advancedOpen = state.getProperty ("advancedOpen", false);

    if (const auto selection = state.getChildWithName ("RandomizeSelection"); selection.isValid())
        randomizeSelection.copyPropertiesFrom (selection, nullptr);

    tipsEnabled = state.getProperty ("tipsEnabled", true);
    veskKey = state.getProperty ("veskKey", juce::String()).toString();
    presetKey = state.getProperty ("presetKey", juce::String()).toString();
    presetName = state.getProperty ("presetName", juce::String()).toString();

    captureBaseline();
    // A project saved with unsaved preset changes reopens showing them.
    presetBaseline.modifiedLatch = state.getProperty ("presetModified", false);
}
