#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <vector>

class VeskAudioProcessor;

/** The full-window page that chooses what the randomizer may change and how far it may go. It
    keeps no settings of its own: every change goes straight to the processor's randomizer
    settings, and the page reloads them each time it becomes visible. Message thread only. */
class RandomizePage : public juce::Component
{
public:
    struct Header
    {
        juce::String text;
        int x, y, width, height;
    };

    RandomizePage (VeskAudioProcessor&, juce::Random&);
    ~RandomizePage() override;

    void refresh();
    /** Index of the level word lit for a slider value: 0 basic, 1 moderate, 2 extreme. */
    static int levelIndex (double value);

    juce::ToggleButton& getGroupToggle (int index) { return *groupToggles[(size_t) index]; }
    int getNumGroupToggles() const { return (int) groupToggles.size(); }
    juce::TextButton& getAllButton() { return allButton; }
    juce::TextButton& getNoneButton() { return noneButton; }
    juce::TextButton& getRandomizeButton() { return randomizeButton; }
    juce::TextButton& getCloseButton() { return closeButton; }
    juce::Slider& getIntensitySlider() { return intensitySlider; }
    const std::vector<Header>& getHeaders() const { return headers; }
    juce::Rectangle<int> getIntensityLabelArea() const { return intensityLabelArea; }
    juce::Rectangle<int> getLevelArea() const { return levelArea; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void mouseDown (const juce::MouseEvent&) override {}

private:
    VeskAudioProcessor& processor;
    juce::Random& random;
    std::vector<std::unique_ptr<juce::ToggleButton>> groupToggles;
    juce::TextButton allButton { "all" }, noneButton { "none" }, randomizeButton { "randomize" }, closeButton { "close" };
    std::vector<Header> headers;
    juce::Slider intensitySlider;
    juce::Rectangle<int> intensityLabelArea, levelArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RandomizePage)
};
