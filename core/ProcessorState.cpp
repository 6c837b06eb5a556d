// The project state: one binary-wrapped VESK_STATE document.
#include "core/PluginProcessor.h"
#include "common/SafeXml.h"

using namespace vesk;

namespace
{
/** A number from the document, or the fallback when the attribute is absent or untrustworthy. */
double numberOr (const juce::var& v, double fallback)
{
    double value = 0.0;
    return ! v.isVoid() && readOutsideNumber (v, value) ? value : fallback;
}

// The window's zoom range; a stored factor outside it is brought into it.
constexpr float minEditorScale = 0.6f, maxEditorScale = 1.4f;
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

        // A stored value that is not a finite float is dropped, so the parameter keeps a sane
        // value; the others are handed to the framework as numbers, not as text it would parse.
        for (int i = params.getNumChildren(); --i >= 0;)
        {
            auto child = params.getChild (i);
            if (! child.hasProperty ("value"))
                continue;
            double value = 0.0;
            if (readOutsideNumber (child["value"], value) && std::abs (value) <= (double) std::numeric_limits<float>::max())
                child.setProperty ("value", value, nullptr);
            else
                params.removeChild (i, nullptr);
        }

        // Projects from before the tone and space amounts had one "balance" parameter.
        const auto balance = params.getChildWithProperty ("id", "balance");
        if (balance.isValid() && ! params.getChildWithProperty ("id", ParamIds::toneAmount).isValid())
        {
            const auto b = (float) juce::jlimit (0.0, 1.0, numberOr (balance["value"], 0.0));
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

    // A zoom that is absent, unreadable or no finite float keeps the plain size.
    const double scale = numberOr (state.getProperty ("editorScale"), 1.0);
    editorScale = std::abs (scale) <= (double) std::numeric_limits<float>::max()
                      ? juce::jlimit (minEditorScale, maxEditorScale, (float) scale)
                      : 1.0f;
    advancedOpen = state.getProperty ("advancedOpen", false);

    if (const auto selection = state.getChildWithName ("RandomizeSelection"); selection.isValid())
    {
        // Exactly the stored properties: group switches as bools, the amount as a number.
        juce::ValueTree clean (randomizeSelection.getType());
        for (int i = 0; i < selection.getNumProperties(); ++i)
        {
            const auto name = selection.getPropertyName (i);
            double amount = 0.0;
            if (name.toString() != "_intensity")
                clean.setProperty (name, (bool) selection[name], nullptr);
            else if (readOutsideNumber (selection[name], amount))
                clean.setProperty (name, amount, nullptr);
        }
        randomizeSelection.copyPropertiesFrom (clean, nullptr);
    }

    tipsEnabled = state.getProperty ("tipsEnabled", true);
    veskKey = state.getProperty ("veskKey", juce::String()).toString();
    presetKey = state.getProperty ("presetKey", juce::String()).toString();
    presetName = state.getProperty ("presetName", juce::String()).toString();

    captureBaseline();
    // A project saved with unsaved preset changes reopens showing them.
    presetBaseline.modifiedLatch = state.getProperty ("presetModified", false);
}
