#include "core/ModulationMatrix.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "ui/editor/PluginEditor.h"
#include "ui/style/UiResources.h"

namespace
{

void setAlphaIfDifferent (juce::Component& c, float alpha)
{
    // The stored alpha is a byte: compare at that resolution, or every tick would repaint.
    if (std::abs (c.getAlpha() - alpha) > 0.5f / 255.0f)
        c.setAlpha (alpha);
}

/** FNV-1a over raw bytes. */
struct Fingerprint
{
    juce::uint64 h = 1469598103934665603ull;
    void add (const void* data, size_t size)
    {
        auto* bytes = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
    }
    template <typename T> void add (const T& value) { add (&value, sizeof (T)); }
    template <typename T> void add (const std::vector<T>& v)
    {
        add (v.size());
        if (! v.empty())
            add (v.data(), v.size() * sizeof (T));
    }
    void add (const juce::String& text) { add (text.hashCode64()); }
};

/** The learned space's part of the fingerprint below. */
juce::uint64 analysisFingerprint (const vesk::VeskAnalysis& a)
{
    Fingerprint f;
    f.add (a.valid);
    f.add (a.sourceName);
    f.add (a.origin);
    f.add (a.durationS);
    f.add (a.bandEdgesHz);
    f.add (a.bandCentersHz);
    f.add (a.bandT60s);
    f.add (a.bandConfident);
    f.add (a.toneFreqsHz);
    f.add (a.toneCurveDb);
    for (const auto& peak : a.peaks)
    {
        f.add (peak.freqHz);
        f.add (peak.gainDb);
        f.add (peak.q);
    }
    for (float v : { a.lateEnergyFraction, a.balance, a.spatialEvidence, a.tonalEvidence, a.medianT60 })
        f.add (v);
    f.add (a.steady);
    return f.h;
}

/** Everything the processor's modified test compares, hashed: cheap enough for every tick, while
    the test itself writes the learned space out as text. The learned space comes in as its own
    fingerprint, taken when the status counter moves. */
juce::uint64 modifiedFingerprint (VeskAudioProcessor& p, juce::uint64 analysisHash)
{
    Fingerprint f;
    for (auto* param : p.getParameters())
        f.add (param->getValue());
    for (auto& lfo : p.modulationMatrix.slots)
        for (auto& slot : lfo)
        {
            f.add (slot.target.load());
            f.add (slot.depth.load());
        }
    f.add (analysisHash);
    const auto& b = p.presetBaseline;
    f.add (b.modifiedLatch);
    f.add (b.modulationXml);
    f.add (b.analysisXml);
    for (const auto& [id, value] : b.params)
    {
        f.add (id);
        f.add (value);
    }
    return f.h;
}

void setEnabledIfDifferent (juce::Component& c, bool enabled)
{
    if (c.isEnabled() != enabled)
        c.setEnabled (enabled);
}
} // namespace

void VeskAudioProcessorEditor::timerCallback()
{
    // The large images were decoded behind the first paint: once all are in, paint them.
    if (imagesArriving && ! UiResources::getShared()->isPrefetching())
    {
        imagesArriving = false;
        if (backgroundLacksTexture)
            backgroundCache = {};
        content.repaint(); // the knobs drawn without their face
    }

    tickUpdatesAndTour();
    restTips (juce::Time::getMillisecondCounter());

    // The learned space changes only with the status counter (read before the copy, so a space set
    // meanwhile is copied again on the next tick): copied and hashed only then.
    if (const int counter = processorRef.statusCounter.load(); counter != analysisCounterSeen)
    {
        analysisCounterSeen = counter;
        const auto analysis = processorRef.copyAnalysis();
        analysisHash = analysisFingerprint (analysis);
        analysisValid = analysis.valid;
    }

    // The preset bar repaints itself only when what it shows changes.
    processorRef.ensureLibraries();
    const auto* entry = processorRef.getStudioLibrary().findEntry (processorRef.presetKey);
    if (const auto fingerprint = modifiedFingerprint (processorRef, analysisHash); fingerprint != modifiedFingerprintSeen || ! modifiedKnown)
    {
        modifiedFingerprintSeen = fingerprint;
        modifiedKnown = true;
        presetModified = processorRef.isPresetModified();
    }
    presetBar.setState (processorRef.presetName.toLowerCase(), presetModified,
                        entry != nullptr && entry->isFavourite, entry != nullptr);

    for (auto* k : modulatedKnobs())
        k->slider.refreshModulation();
    advancedPanel.refreshKnobs();

    const bool recording = processorRef.isRecording.load();
    if (recordButton.getToggleState() != recording)
        recordButton.setToggleState (recording, juce::dontSendNotification);
    if (recording)
        recordButton.repaint(); // its dot blinks

    const bool hasSpace = analysisValid;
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
    advancedPanel.refreshKnobs();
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
