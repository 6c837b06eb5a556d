#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <vector>

/** The plug-in's one message box: a dimmed overlay over a parent component with a floating panel
    holding a title, a wrapped message, an optional one-line text field and a row of buttons.

    show returns at once; the callback runs once, asynchronously on the message thread, after the
    dialog has left its modal state, with the result (0 cancelled by Escape or a click outside the
    panel, 1 Return or the first button, i + 1 the button with index i) and the text field's text.
    The first button is the default and the rightmost.

    If the parent is deleted while the dialog is open, the dialog leaves the modal state and is
    deleted; the callback is then not called, as the window it would answer is gone.
    Message thread only. */
class VeskDialog : public juce::Component
{
public:
    static void show (juce::Component& parent, const juce::String& title, const juce::String& message,
                      const juce::StringArray& buttonTexts, const juce::String& placeholder,
                      std::function<void (int result, juce::String text)> callback);

    // Read access for tests and owners.
    const juce::String& getTitle() const { return title; }
    const juce::String& getMessage() const { return message; }
    juce::Rectangle<int> getPanelArea() const { return panelArea; }
    int getMessageHeight() const { return messageHeight; }
    juce::TextEditor* getTextField() const { return textField.get(); }
    int getNumButtons() const { return (int) buttons.size(); }
    juce::TextButton* getButton (int index) const { return buttons[(size_t) index].get(); }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

private:
    VeskDialog (const juce::String& title, const juce::String& message);

    juce::String title;
    juce::String message;
    std::unique_ptr<juce::TextEditor> textField;
    std::vector<std::unique_ptr<juce::TextButton>> buttons;
    juce::TextLayout messageLayout;
    juce::Rectangle<int> panelArea;

    juce::Rectangle<int> titleArea, messageArea;
    int messageHeight = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskDialog)
};
