#include "ui/style/VeskDialog.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/Painting.h"
#include "ui/style/UiResources.h"
#include <cmath>

using namespace vesk::ui;

VeskDialog::VeskDialog (const juce::String& t, const juce::String& m) : title (t), message (m)
{
    setWantsKeyboardFocus (true);
}

void VeskDialog::show (juce::Component& parent, const juce::String& title, const juce::String& message,
                       const juce::StringArray& buttonTexts, const juce::String& placeholder,
                       std::function<void (int, juce::String)> callback)
{
    auto* dialog = new VeskDialog (title, message);

    if (placeholder.isNotEmpty())
    {
        auto field = std::make_unique<juce::TextEditor>();
        field->setTextToShowWhenEmpty (placeholder, juce::Colour (0xff8a867f));
        field->setFont (makeFont (14.0f, 1));
        field->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff0b0b0b));
        field->setColour (juce::TextEditor::textColourId, juce::Colour (0xffe9e5dc));
        field->setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff050505));
        field->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xffba2727));
        field->setColour (juce::CaretComponent::caretColourId, juce::Colour (0xffba2727));
        field->setIndents (10, 8);
        field->onReturnKey = [dialog] { dialog->exitModalState (1); };
        field->onEscapeKey = [dialog] { dialog->exitModalState (0); };
        dialog->addAndMakeVisible (*field);
        dialog->textField = std::move (field);
    }

    for (int i = 0; i < buttonTexts.size(); ++i)
    {
        auto button = std::make_unique<juce::TextButton> (buttonTexts[i]);
        button->getProperties().set (props::key, "dark");
        button->onClick = [dialog, i] { dialog->exitModalState (i + 1); };
        dialog->addAndMakeVisible (*button);
        dialog->buttons.push_back (std::move (button));
    }

    dialog->setBounds (0, 0, parent.getWidth(), parent.getHeight());
    dialog->setVisible (true);
    parent.addAndMakeVisible (dialog);
    // Focus only exists on screen (a parent painted off screen has none to give).
    const bool canFocus = dialog->isShowing();
    dialog->toFront (canFocus);

    const juce::Component::SafePointer<VeskDialog> safeDialog (dialog);
    const juce::Component::SafePointer<juce::Component> safeParent (&parent);
    dialog->enterModalState (canFocus, juce::ModalCallbackFunction::create ([safeDialog, safeParent, callback] (int result)
    {
        const auto text = (safeDialog != nullptr && safeDialog->textField != nullptr) ? safeDialog->textField->getText()
                                                                                      : juce::String();
        if (safeParent != nullptr && callback)
            callback (result, text);
        // Deleted here rather than left to the modal manager: when the parent dies first, the
        // manager ends the modal state with 0 but no longer deletes the dialog.
        delete safeDialog.getComponent();
    }), true);

    if (dialog->textField != nullptr && canFocus)
        dialog->textField->grabKeyboardFocus();
}

//==============================================================================
void VeskDialog::resized()
{
    const int width = getWidth(), height = getHeight();
    const int W = std::min (width - 40, 440);
    const float messageWidth = (float) (W - 56);

    juce::AttributedString text;
    text.setJustification (juce::Justification::topLeft);
    text.setWordWrap (juce::AttributedString::byWord);
    text.setLineSpacing (3.0f);
    text.append (message, makeFont (14.5f, 1), colours::cream.withAlpha ((juce::uint8) 0xdb));
    messageLayout.createLayout (text, std::max (messageWidth, 0.0f));
    messageHeight = (int) std::ceil (messageLayout.getHeight());

    const int H = messageHeight + 146 + (textField != nullptr ? 52 : 0);
    panelArea = { width / 2 - W / 2, height / 2 - H / 2, W, H };

    auto content = panelArea.withTrimmedLeft (28).withTrimmedRight (28).withTrimmedTop (24).withTrimmedBottom (24);
    if (content.getWidth() < 0)
        content.setWidth (0);
    titleArea = content.removeFromTop (26);
    content.removeFromTop (10);
    messageArea = content.removeFromTop (messageHeight);
    if (textField != nullptr)
    {
        content.removeFromTop (14);
        textField->setBounds (content.removeFromTop (38));
    }

    const auto row = content.removeFromBottom (38);
    int right = row.getRight();
    const auto font = makeFont (13.0f, 1);
    for (auto& button : buttons)
    {
        const int free = std::max (0, right - row.getX());
        const int wanted = std::max (96, (int) std::ceil (getTextWidth (font, button->getButtonText())) + 40);
        const int w = std::min (wanted, free);
        button->setBounds (right - w, row.getY(), w, row.getHeight());
        right -= w + 10;
    }
}

void VeskDialog::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
    drawFloatingPanel (g, panelArea.toFloat(), 10.0f, true);

    g.setColour (colours::cream);
    g.setFont (makeFont (19.0f, 2));
    g.drawText (title, titleArea.toFloat(), juce::Justification::centredLeft, true);

    messageLayout.draw (g, messageArea.toFloat());
}

void VeskDialog::mouseDown (const juce::MouseEvent& e)
{
    if (! panelArea.contains (e.getPosition()))
        exitModalState (0);
}

bool VeskDialog::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown()))
    {
        if (key.getKeyCode() == juce::KeyPress::escapeKey)
            exitModalState (0);
        else if (key.getKeyCode() == juce::KeyPress::returnKey)
            exitModalState (1);
    }
    return true;
}
