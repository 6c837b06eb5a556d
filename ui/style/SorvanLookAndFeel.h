#pragma once

#include "ui/style/UiResources.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

/** The plug-in's look-and-feel: the palette's colours for the framework's components, every
    default-named font in the built-in family, and buttons, toggles and sliders drawn in the looks
    that component properties choose. Keeps the font and image cache alive while it exists.
    Message thread only. */
class SorvanLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SorvanLookAndFeel();
    ~SorvanLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted,
                               bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;

    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    juce::Array<int> getWidthsForTextButtons (juce::AlertWindow&, const juce::Array<juce::TextButton*>&) override;
    int getAlertWindowButtonHeight() override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height,
                                             const juce::PopupMenu::Options&) override;
    void drawPopupMenuItemWithOptions (juce::Graphics&, const juce::Rectangle<int>& area, bool highlighted,
                                       const juce::PopupMenu::Item&, const juce::PopupMenu::Options&) override;
    void drawPopupMenuSectionHeaderWithOptions (juce::Graphics&, const juce::Rectangle<int>& area,
                                                const juce::String& name, const juce::PopupMenu::Options&) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator, int standardHeight,
                                               int& idealWidth, int& idealHeight,
                                               const juce::PopupMenu::Options&) override;
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;

    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float position, float minPosition,
                           float maxPosition, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float proportion, float startAngle,
                           float endAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;
    int getSliderPopupPlacement (juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& text, juce::Point<int> mouse,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    /** Keeps the font and image cache alive for this look-and-feel's lifetime. */
    std::shared_ptr<UiResources> resources;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvanLookAndFeel)
};

/** While any holder exists, one shared SorvanLookAndFeel is the framework's default look.

    JUCE 7 resolves a font that names no typeface through the default look-and-feel only, never a
    component's own; so framework text (labels, toggles, bold text) would fall back to a system face
    if the look were set on the window alone. The first holder makes the shared look the default,
    the last one puts the framework's own back before the shared look dies; both clear the framework's
    typeface cache so no face resolved under the other look lingers. Message thread only. */
class SharedLookAndFeelHolder
{
public:
    SharedLookAndFeelHolder();
    ~SharedLookAndFeelHolder();

    /** The shared look, for setLookAndFeel on the window. */
    SorvanLookAndFeel& get() const { return *lookAndFeel; }

    /** Holders alive now (for tests). */
    static int getNumHolders();

private:
    std::shared_ptr<SorvanLookAndFeel> lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE (SharedLookAndFeelHolder)
};

namespace vesk::ui
{
/** Tooltip text in the medium face at 14 in softCream, word-wrapped to the width. */
juce::TextLayout makeTooltipLayout (const juce::String& text, float width);

/** Where a tooltip of this control may not go, on the screen: the control, the labels over or
    beside it and the area its "tipClear" property names (in its own coordinates). */
juce::Rectangle<int> getTooltipClearArea (const juce::Component& owner);

/** Hides a tip showing in a window above this component, so that another control's tip does not
    stay over it once the pointer is here. The tip of what is under the pointer follows at once. */
void hideTooltipsOver (juce::Component& c);

/** Sends a look-and-feel change through a component after it has been added to its window, so
    that parts built before (a slider's text box) are made again by the look now in effect. */
void refreshLookAndFeel (juce::Component& c);
} // namespace vesk::ui
