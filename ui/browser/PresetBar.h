#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace vesk::presets
{
/** The editor's one-line bar naming the loaded whole sound, with a modified mark and the save,
    favourite, previous and next buttons; a click elsewhere on it opens the browser. It holds no
    preset logic: the owner feeds it state with setState and wires the callbacks. Message thread. */
class PresetBar : public juce::Component
{
public:
    explicit PresetBar (const juce::String& label);

    std::function<void()> onOpenBrowser, onPrevious, onNext, onToggleFavourite, onSave;

    /** Stores the state and repaints, only when something differs (the name case-sensitively). */
    void setState (const juce::String& name, bool modified, bool favourite, bool inLibrary);

    const juce::String& getDisplayName() const { return displayName; }
    bool getModified() const { return isModified; }
    bool getFavourite() const { return isFavourite; }
    bool getInLibrary() const { return isInLibrary; }
    /** The text the bar shows and the rectangle it is fitted into. */
    juce::String getShownText() const;
    juce::Rectangle<int> getNameArea() const;

    juce::TextButton& getPreviousButton() { return previousButton; }
    juce::TextButton& getNextButton() { return nextButton; }
    juce::TextButton& getHeartButton() { return heartButton; }
    juce::TextButton& getSaveButton() { return saveButton; }

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

private:
    juce::String label;
    juce::String displayName;
    bool isModified = false, isFavourite = false, isInLibrary = false;
    juce::TextButton previousButton { "<" }, nextButton { ">" }, heartButton { juce::String() }, saveButton { "Save" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBar)
};

// Styling shared by the preset windows.
void styleLabel (juce::Label& label, const juce::String& text, float height, int styleFlags);
void styleButton (juce::TextButton& button, bool primary);
void styleTextEditor (juce::TextEditor& editor, const juce::String& placeholder);
/** The default face at a height; the look-and-feel picks the typeface it renders in. */
juce::Font plainFont (float height, int styleFlags);
/** A heart s wide and 0.9 s high (s the smaller side), centred in the area. */
void drawHeart (juce::Graphics& g, juce::Rectangle<float> area, bool filled, juce::Colour colour);
/** The decay, tone and source tags, in that order. */
juce::StringArray getFactTags();
} // namespace vesk::presets
