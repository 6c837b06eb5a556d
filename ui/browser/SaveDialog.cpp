#include "ui/browser/SaveDialog.h"
#include "presets/SpaceFacts.h"
#include "ui/browser/PresetBar.h"
#include "ui/style/UiResources.h"

#include <cmath>

namespace vesk::presets
{
namespace
{
const juce::Colour saveDialogCream (0xfff5f3ef);
} // namespace

SaveDialog::SaveDialog (int k)
    : kind (k),
      nameField (*this,
                 [this] (juce::TextEditor& e)
                 {
                     styleTextEditor (e, kind == 0 ? "Name this vesk" : "Name this studio");
                     // A text field keeps Escape and Return to itself: each one says what they do here.
                     e.onEscapeKey = [this] { setVisible (false); };
                     e.onReturnKey = [this] { save(); };
                     e.onTextChange = [this]
                     {
                         overwriteArmed = false;
                         errorLabel.setText ({}, juce::dontSendNotification);
                     };
                 }),
      notesField (*this,
                  [this] (juce::TextEditor& e)
                  {
                      styleTextEditor (e, "Optional");
                      e.onEscapeKey = [this] { setVisible (false); };
                  }),
      newPackField (*this,
                    [this] (juce::TextEditor& e)
                    {
                        styleTextEditor (e, "New pack name");
                        e.onEscapeKey = [this] { setVisible (false); };
                        // Typing another new pack targets another file: the replace offered for the old one lapses.
                        e.onTextChange = [this] { disarmOverwrite(); };
                        e.setVisible (packBox.getSelectedId() == newPackItemId);
                    }),
      typeChips (k == 1 ? getMadeForTags() : getTypeTags(), k == 0),
      styleChips (getStyleTags(), false)
{
    setWantsKeyboardFocus (true);

    styleLabel (headingLabel, "Save", 16.0f, juce::Font::bold);
    headingLabel.setColour (juce::Label::textColourId, saveDialogCream);
    styleLabel (nameLabel, "NAME", 11.0f, juce::Font::bold);
    styleLabel (typeLabel, kind == 0 ? "TYPE" : "MADE FOR  (pick any)", 11.0f, juce::Font::bold);
    styleLabel (stylesLabel, kind == 0 ? "CHARACTER  (pick any)" : "STYLE  (pick any)", 11.0f, juce::Font::bold);
    styleLabel (packLabel, "PACK", 11.0f, juce::Font::bold);
    styleLabel (notesLabel, "NOTES", 11.0f, juce::Font::bold);
    styleLabel (infoLabel, {}, 12.0f, juce::Font::plain);
    styleLabel (errorLabel, {}, 12.0f, juce::Font::plain);
    errorLabel.setColour (juce::Label::textColourId, juce::Colour (0xffc93030));

    packBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff111111));
    packBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff2e2e2e));
    packBox.setColour (juce::ComboBox::textColourId, saveDialogCream);
    packBox.onChange = [this]
    {
        if (auto* field = newPackField.find())
            field->setVisible (packBox.getSelectedId() == newPackItemId);
        disarmOverwrite();
    };

    styleButton (saveButton, true);
    styleButton (cancelButton, false);
    saveButton.onClick = [this] { save(); };
    cancelButton.onClick = [this] { setVisible (false); };

    for (auto* c : std::initializer_list<juce::Component*> { &headingLabel, &nameLabel, &typeLabel, &stylesLabel, &packLabel,
                                                              &notesLabel, &errorLabel, &infoLabel, &typeChips, &styleChips,
                                                              &packBox, &saveButton, &cancelButton })
        addAndMakeVisible (c);
    setVisible (false);
}

void SaveDialog::open (Mode newMode, const PresetMeta& newMeta, const juce::StringArray& packNames, const juce::String& pack,
                       const juce::String& infoLine)
{
    mode = newMode;
    meta = newMeta;
    overwriteArmed = false;
    armedName.clear();
    armedPack.clear();

    headingLabel.setText (juce::String (mode == Mode::save ? "Save " : "Edit ") + (kind == 0 ? "VESK" : "STUDIO")
                              + (kind == 0 ? "   (the vesk only: decay, tone, resonances)" : "   (vesk + every knob + LFOs)"),
                          juce::dontSendNotification);
    infoLabel.setText (infoLine, juce::dontSendNotification);
    infoLabel.setVisible (infoLine.isNotEmpty());
    saveButton.setButtonText (mode == Mode::save ? "Save" : "Apply");

    auto& nameEditor = nameField.get();
    nameEditor.setText (meta.name, false);
    notesField.get().setText (meta.notes, false);

    if (kind == 0)
        typeChips.setSelection (meta.type.isEmpty() ? juce::StringArray() : juce::StringArray (meta.type));
    else
        typeChips.setSelection (meta.madeFor);
    styleChips.setSelection (meta.styles);

    errorLabel.setText ({}, juce::dontSendNotification);

    packBox.clear (juce::dontSendNotification);
    packBox.addItem ("+ New pack...", newPackItemId);
    int nextId = newPackItemId + 1, packId = 0, userId = 0;
    for (const auto& name : packNames)
    {
        if (name == "Factory")
            continue;
        if (packId == 0 && name == pack)
            packId = nextId;
        if (userId == 0 && name == "User")
            userId = nextId;
        packBox.addItem (name, nextId++);
    }
    packBox.setSelectedId (packId != 0 ? packId : userId != 0 ? userId : newPackItemId + 1, juce::dontSendNotification);

    auto& newPackEditor = newPackField.get();
    newPackEditor.clear(); // text and undo history
    newPackEditor.setVisible (false);

    setVisible (true);
    // Focus only exists on screen (a window painted off screen has none to give).
    const bool canFocus = isShowing();
    toFront (canFocus);
    if (canFocus)
        nameEditor.grabKeyboardFocus();
    nameEditor.selectAll();
    resized();
}

juce::String SaveDialog::currentPack() const
{
    if (packBox.getSelectedId() != newPackItemId)
        return packBox.getText();
    const auto* field = newPackField.find();
    return field != nullptr ? field->getText().trim() : juce::String();
}

void SaveDialog::disarmOverwrite()
{
    // Compared, not assumed: a change message posted by open's own clearing arrives late.
    if (! overwriteArmed || currentPack() == armedPack)
        return;
    overwriteArmed = false;
    errorLabel.setText ({}, juce::dontSendNotification); // its "Click Save again" no longer holds
}

void SaveDialog::save()
{
    auto m = meta;
    m.name = nameField.get().getText().trim();
    m.notes = notesField.get().getText().trim();
    if (kind == 0)
        m.type = typeChips.getSelection()[0];
    else
        m.madeFor = typeChips.getSelection();
    m.styles = styleChips.getSelection();
    const auto pack = currentPack();

    if (! onSave)
        return;
    // Only ever for the very name and pack the replace was offered for.
    const bool overwrite = overwriteArmed && m.name == armedName && pack == armedPack;
    const auto result = onSave (mode, m, pack, overwrite);
    if (result.isEmpty())
    {
        setVisible (false);
    }
    else if (result.contains ("already exists") && mode == Mode::save)
    {
        overwriteArmed = true;
        armedName = m.name;
        armedPack = pack;
        errorLabel.setText (result + " Click Save again to replace it.", juce::dontSendNotification);
    }
    else
    {
        errorLabel.setText (result, juce::dontSendNotification);
    }
}

juce::Rectangle<int> SaveDialog::getPanelArea() const
{
    const int pw = juce::jmin (getWidth() - 40, 520), ph = juce::jmin (getHeight() - 40, 480);
    return { (getWidth() - pw) / 2, (getHeight() - ph) / 2, pw, ph };
}

void SaveDialog::applyTextScale()
{
    const float scale = getDevicePixelScale (*this);
    if (std::abs (scale - textScale) < 1.0e-4f)
        return;
    textScale = scale;
    const auto setHeight = [scale] (juce::Label& label, float height)
    { label.setFont (label.getFont().withHeight (vesk::ui::legibleHeight (height, scale))); };
    setHeight (headingLabel, 16.0f);
    for (auto* label : { &nameLabel, &typeLabel, &stylesLabel, &packLabel, &notesLabel })
        setHeight (*label, 11.0f);
    setHeight (infoLabel, 12.0f);
    setHeight (errorLabel, 12.0f);
    // The chips measure themselves at the new scale even where their groups keep their bounds.
    typeChips.resized();
    styleChips.resized();
}

void SaveDialog::resized()
{
    applyTextScale();
    const auto panel = getPanelArea();
    const int x = panel.getX() + 22, cw = juce::jmax (panel.getWidth() - 44, 0), ch = juce::jmax (panel.getHeight() - 36, 0);
    int y = panel.getY() + 18;
    const int bottom = y + ch;

    auto take = [&] (int height)
    {
        const int h = juce::jmin (height, juce::jmax (bottom - y, 0));
        const int top = y;
        y += h;
        return juce::Rectangle<int> (x, top, cw, h);
    };

    headingLabel.setBounds (take (26));
    take (8);
    nameLabel.setBounds (take (16));
    const auto nameArea = take (32);
    if (auto* field = nameField.find())
        field->setBounds (nameArea);
    take (10);
    if (infoLabel.isVisible())
    {
        infoLabel.setBounds (take (18));
        take (6);
    }
    typeLabel.setBounds (take (16));
    typeChips.setBounds (take (typeChips.getHeightForWidth (cw)));
    take (10);
    stylesLabel.setBounds (take (16));
    styleChips.setBounds (take (styleChips.getHeightForWidth (cw)));
    take (10);

    const auto packRow = take (46);
    const int column = juce::jmin (cw / 2 - 6, cw);
    const auto left = packRow.withWidth (juce::jmax (column, 0));
    packLabel.setBounds (left.withHeight (juce::jmin (16, left.getHeight())));
    packBox.setBounds (left.withTrimmedTop (juce::jmin (16, left.getHeight())));
    const int gap = juce::jmin (cw - column, 12);
    if (auto* field = newPackField.find())
        field->setBounds (packBox.getBounds().withX (left.getRight() + gap).withWidth (juce::jmax (cw - column - gap, 0)));

    take (10);
    notesLabel.setBounds (take (16));
    const auto notesArea = take (30);
    if (auto* field = notesField.find())
        field->setBounds (notesArea);

    const int rowHeight = juce::jmin (34, ch);
    const int rowTop = panel.getY() + 18 + ch - rowHeight;
    errorLabel.setBounds (x, y, cw, juce::jmax (rowTop - y, 0));

    const int saveWidth = juce::jmin (cw, 110);
    saveButton.setBounds (x + cw - saveWidth, rowTop, saveWidth, rowHeight);
    const int cancelWidth = juce::jmin (juce::jmax (cw - saveWidth - 8, 0), 90);
    cancelButton.setBounds (saveButton.getX() - 8 - cancelWidth, rowTop, cancelWidth, rowHeight);
}

void SaveDialog::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0x8c000000));
    const auto panel = getPanelArea().toFloat();
    g.setColour (juce::Colour (0xff1a1a1a));
    g.fillRoundedRectangle (panel, 10.0f);
    g.setColour (juce::Colour (0xff2e2e2e));
    g.drawRoundedRectangle (panel, 10.0f, 1.0f);
}

void SaveDialog::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent == this && ! getPanelArea().contains (e.getPosition()))
        setVisible (false);
}

void SaveDialog::visibilityChanged()
{
    if (isVisible())
        return;
    for (auto* field : { &nameField, &notesField, &newPackField })
        field->release();
}

bool SaveDialog::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! key.getModifiers().isAnyModifierKeyDown())
    {
        setVisible (false);
        return true;
    }
    return false;
}
} // namespace vesk::presets
