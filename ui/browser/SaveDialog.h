#pragma once

#include "presets/PresetFormat.h"
#include "ui/browser/ChipGroup.h"
#include "ui/style/TextFieldSlot.h"
#include "ui/style/VeskMenu.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace vesk::presets
{
/** The overlay form that names and tags a preset before it is saved (save mode), or changes the
    name, tags, pack and notes of a user preset (edit mode). One per library kind: 0 learned
    spaces, 1 whole sounds. It never touches a library: onSave does the work and answers "" on
    success or the message to show, and the form stays open on any message.

    Replacing an existing preset takes two clicks: the first save of a taken name arms the
    overwrite, the second passes it on. The arming holds only for the name and pack it was given
    for; changing either (the new-pack text included) disarms it.

    The owner adds it as a hidden child covering its area; open shows it. Message thread only. */
class SaveDialog : public juce::Component
{
public:
    enum class Mode
    {
        save = 0,
        edit = 1,
    };

    explicit SaveDialog (int kind);

    void open (Mode mode, const PresetMeta& meta, const juce::StringArray& packNames, const juce::String& pack,
               const juce::String& infoLine);
    /** Collects the form and hands it to onSave (Save button, Return in the name field). */
    void save();

    std::function<juce::String (Mode, const PresetMeta&, const juce::String& pack, bool overwrite)> onSave;

    /** The centred panel: at most 520 x 480, 20 clear of every edge. */
    juce::Rectangle<int> getPanelArea() const;

    int getKind() const { return kind; }
    Mode getMode() const { return mode; }
    bool isOverwriteArmed() const { return overwriteArmed; }

    // The form's parts, for the owner's tests and tools.
    juce::Label& getHeadingLabel() { return headingLabel; }
    juce::Label& getTypeLabel() { return typeLabel; }
    juce::Label& getStylesLabel() { return stylesLabel; }
    juce::Label& getErrorLabel() { return errorLabel; }
    juce::Label& getInfoLabel() { return infoLabel; }
    juce::TextEditor& getNameEditor() { return nameField.get(); }
    juce::TextEditor& getNotesEditor() { return notesField.get(); }
    juce::TextEditor& getNewPackEditor() { return newPackField.get(); }
    ChipGroup& getTypeChips() { return typeChips; }
    ChipGroup& getStyleChips() { return styleChips; }
    VeskComboBox& getPackBox() { return packBox; }
    juce::TextButton& getSaveButton() { return saveButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void visibilityChanged() override;

    static constexpr int newPackItemId = 1;

private:
    /** Ends an armed overwrite once the target pack is no longer the one it was offered for. */
    void disarmOverwrite();
    juce::String currentPack() const;
    /** Sets the labels' fonts for the zoom the form is shown at: none drawn below the legible size. */
    void applyTextScale();

    const int kind;
    Mode mode = Mode::save;
    PresetMeta meta;
    bool overwriteArmed = false;
    /** The name and pack the armed overwrite was offered for. */
    juce::String armedName, armedPack;

    float textScale = 0.0f; // the device pixels per unit the labels' fonts were set for
    juce::Label headingLabel, nameLabel, typeLabel, stylesLabel, packLabel, notesLabel, errorLabel, infoLabel;
    // Made while the form is open.
    vesk::ui::TextFieldSlot nameField, notesField, newPackField;
    ChipGroup typeChips, styleChips;
    VeskComboBox packBox;
    juce::TextButton saveButton { "Save" }, cancelButton { "Cancel" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaveDialog)
};
} // namespace vesk::presets
