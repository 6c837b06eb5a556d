#include "core/ModulationMatrix.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "ui/editor/PluginEditor.h"

namespace
{
int nint (double x) { return (int) std::nearbyint (x); }

void setAlphaIfDifferent (juce::Component& c, float alpha)
{
    // The stored alpha is a byte: compare at that resolution, or every tick would repaint.
    if (std::abs (c.getAlpha() - alpha) > 0.5f / 255.0f)
        c.setAlpha (alpha);
}

void setEnabledIfDifferent (juce::Component& c, bool enabled)
{
    if (c.isEnabled() != enabled)
        c.setEnabled (enabled);
}
} // namespace

void VeskAudioProcessorEditor::timerCallback()
{
    // The preset bar repaints itself only when what it shows changes.
    processorRef.ensureLibraries();
    const auto* entry = processorRef.getStudioLibrary().findEntry (processorRef.presetKey);
    presetBar.setState (processorRef.presetName.toLowerCase(), processorRef.isPresetModified(),
                        entry != nullptr && entry->isFavourite, entry != nullptr);

    for (auto* k : modulatedKnobs())
        k->slider.refreshModulation();

    const bool recording = processorRef.isRecording.load();
    if (recordButton.getToggleState() != recording)
        recordButton.setToggleState (recording, juce::dontSendNotification);
    if (recording)
        recordButton.repaint(); // its dot blinks

    const bool hasSpace = processorRef.copyAnalysis().valid;
    for (auto* b : { &saveVeskButton, &clearButton })
    {
        setEnabledIfDifferent (*b, hasSpace);
        setAlphaIfDifferent (*b, hasSpace ? 1.0f : 0.45f);
    }

    const bool autoOn = autoToggle.getToggleState();
    setEnabledIfDifferent (toneKnob.slider, ! autoOn);
    setEnabledIfDifferent (spaceKnob.slider, ! autoOn);

    setAlphaIfDifferent (glitchKnob.slider, glitchToggle.getToggleState() ? 1.0f : 0.5f);

    // Only the read-outs whose text or hover state moved: repainting the whole rows would also
    // repaint every knob in them fifteen times a second.
    auto now = currentReadouts();
    lastReadoutRepaint.clear();
    for (size_t i = 0; i < now.size(); ++i)
        if (i >= shownReadouts.size() || shownReadouts[i].text != now[i].text)
            lastReadoutRepaint.add (now[i].area);
    for (const auto& r : lastReadoutRepaint)
        content.repaint (r);
    shownReadouts = std::move (now);
}

void VeskAudioProcessorEditor::toggleRecording()
{
    if (processorRef.isRecording.load())
        processorRef.stopRecording();
    else
        processorRef.startRecording();
}

void VeskAudioProcessorEditor::resetKnobs (bool keepPreset)
{
    processorRef.resetToInit (keepPreset);
    for (auto* k : modulatedKnobs())
        k->slider.refreshModulation();
    content.repaint();
}

juce::String VeskAudioProcessorEditor::balanceValueText (double value, bool isTone) const
{
    const juce::String suffix = isTone ? " tone" : " space";
    if (autoToggle.getToggleState())
    {
        const double b = processorRef.autoBalance.load();
        return "auto: " + juce::String (nint ((isTone ? 1.0 - b : b) * 100.0)) + suffix;
    }
    return juce::String (nint (value * 100.0)) + suffix;
}

std::pair<float, float> VeskAudioProcessorEditor::getModulatedParameterValue (VeskAudioProcessor& p, const juce::String& id)
{
    auto* param = p.parameters.getParameter (id);
    if (param == nullptr)
        return { 0.0f, 0.0f };
    float v = param->getValue();
    const int t = vesk::getModulationTargetIndex (id);
    if (t >= 0 && t < vesk::modulationTableSize)
        v = juce::jlimit (0.0f, 1.0f, v + p.modulationMatrix.liveOffsets[t].load());
    const auto& range = param->getNormalisableRange();
    return { v, range.snapToLegalValue (range.convertFrom0to1 (v)) };
}

float VeskAudioProcessorEditor::getSpaceBalance (VeskAudioProcessor& p)
{
    if (p.parameters.getRawParameterValue (vesk::ParamIds::balanceAuto)->load() > 0.5f)
        return p.autoBalance.load();
    return getModulatedParameterValue (p, vesk::ParamIds::spaceAmount).second;
}
