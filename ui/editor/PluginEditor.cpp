#include "ui/editor/PluginEditor.h"
#include "core/PluginProcessor.h"

VeskAudioProcessorEditor::VeskAudioProcessorEditor (VeskAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (900, 600);
}

VeskAudioProcessorEditor::~VeskAudioProcessorEditor() = default;

void VeskAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15161a));
    g.setColour (juce::Colour (0xffe8e4dc));
    g.setFont (juce::Font (36.0f, juce::Font::bold));
    g.drawText ("VESK", getLocalBounds().removeFromTop (getHeight() / 2), juce::Justification::centredBottom);
    g.setFont (juce::Font (15.0f));
    g.setColour (juce::Colour (0xff8c8a86));
    g.drawText ("learns a space from any sound", getLocalBounds().removeFromBottom (getHeight() / 2).removeFromTop (40),
                juce::Justification::centred);
}

void VeskAudioProcessorEditor::resized() {}
