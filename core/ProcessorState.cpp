// The project state: one binary-wrapped VESK_STATE document.
#include "core/PluginProcessor.h"
#include "common/SafeXml.h"
#include "presets/PresetFormat.h"

#include <map>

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

    const auto state = presets::treeFromElement (*xml); // text in a state is left out
    if (! state.isValid())
        return;

    // What our writer never puts in a project: text, or a child of a name it does not write.
    // Found where the space element should be, it is that element damaged.
    bool strayContent = false;
    for (const auto* child : xml->getChildIterator())
        strayContent = strayContent
                       || (child->isTextElement() ? child->getText().trim().isNotEmpty()
                                                  : ! (child->hasTagName (parameters.state.getType().toString()) || child->hasTagName ("VESK_ANALYSIS")
                                                       || child->hasTagName ("MODULATION") || child->hasTagName ("RandomizeSelection")));

    if (const auto stored = state.getChildWithName (parameters.state.getType()); stored.isValid())
    {
        // The first entry of each id whose value is a whole finite number; a damaged entry is
        // dropped, so its parameter keeps its value, and nothing but the parameters' own
        // entries is handed on (the framework would keep anything else and save it again).
        std::map<juce::String, double> values;
        for (const auto& child : stored)
        {
            double value = 0.0;
            const auto id = child["id"].toString();
            if (child.hasType ("PARAM") && id.isNotEmpty() && values.count (id) == 0
                && readWholeNumber (child["value"], value) && std::abs (value) <= (double) std::numeric_limits<float>::max())
                values[id] = value;
        }

        // Projects from before the tone and space amounts had one "balance" parameter.
        if (values.count ("balance") != 0 && values.count (ParamIds::toneAmount) == 0)
        {
            const auto b = (float) juce::jlimit (0.0, 1.0, values["balance"]);
            values[ParamIds::toneAmount] = 1.0 - (double) b;
            values[ParamIds::spaceAmount] = (double) b;
        }

        // Entries in their stored order; then, in the processor's order, the parameters the
        // migration gave values and those without a readable entry, which keep their values
        // (the framework would reset them).
        std::map<juce::String, juce::RangedAudioParameter*> byId;
        for (auto* p : getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                byId[ranged->getParameterID()] = ranged;
        juce::ValueTree params (parameters.state.getType());
        const auto add = [&params] (const juce::String& id, double value)
        { params.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr); };
        for (const auto& child : stored)
        {
            const auto id = child["id"].toString();
            const auto found = values.find (id);
            if (found != values.end() && byId.count (id) != 0 && ! params.getChildWithProperty ("id", id).isValid())
                add (id, found->second);
        }
        for (auto* p : getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            {
                const auto id = ranged->getParameterID();
                if (params.getChildWithProperty ("id", id).isValid())
                    continue;
                const auto found = values.find (id);
                add (id, found != values.end() ? found->second : (double) ranged->convertFrom0to1 (ranged->getValue()));
            }
        parameters.replaceState (params);
    }

    // A space element that held a space which can no longer be read (a damaged project) does
    // not send the sound dry: the space playing stays, and the status line asks for the space
    // to be loaded again. A state without the element holds no space. Stray content in its place
    // counts as a damaged element.
    const auto storedSpace = state.getChildWithName ("VESK_ANALYSIS");
    auto restoredSpace = vesk::readAnalysisFromTree (storedSpace);
    bool spaceDamaged = false;
    if (! restoredSpace.valid)
    {
        spaceDamaged = storedSpace.isValid() ? ! vesk::holdsNoSpace (storedSpace) : strayContent;
    }
    if (spaceDamaged)
        keepSpaceOverDamagedOne (restoredSpace.sourceName);
    else
        installRestoredSpace (std::move (restoredSpace));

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
    // The key names the space playing, which a damaged one did not replace.
    if (! spaceDamaged)
        veskKey = state.getProperty ("veskKey", juce::String()).toString();
    presetKey = state.getProperty ("presetKey", juce::String()).toString();
    presetName = state.getProperty ("presetName", juce::String()).toString();

    captureBaseline();
    // A project saved with unsaved preset changes reopens showing them; so does one whose space
    // could not be read, since the sound is not the one saved.
    presetBaseline.modifiedLatch = spaceDamaged || (bool) state.getProperty ("presetModified", false);
}
