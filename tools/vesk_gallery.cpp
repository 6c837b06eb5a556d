// Writes one picture per control family of the interface's style, at scales 1 and 2, so anyone
// can look at the result:  vesk_gallery OUTPUT_FOLDER   (run it under xvfb-run on a headless box)
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "tools/UiSnapshot.h"
#include "ui/browser/PresetBrowser.h"
#include "ui/browser/SaveDialog.h"
#include "ui/editor/AdvancedPanel.h"
#include "ui/editor/LoadScreen.h"
#include "ui/editor/PluginEditor.h"
#include "ui/editor/RandomizePage.h"
#include "ui/editor/NoiseScreen.h"
#include "ui/editor/PluginEditor.h"
#include "ui/editor/VeskScreen.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/Painting.h"
#include "ui/style/IconButtons.h"
#include "ui/style/ModSlider.h"
#include "ui/style/SorvanLookAndFeel.h"
#include "ui/style/VeskDialog.h"
#include "ui/style/VeskMenu.h"
#include "ui/style/UiResources.h"
#include <functional>
#include <iostream>
#include <tuple>

using namespace vesk::ui;

namespace
{
/** A sheet: a background painter plus the components placed on it. */
struct Sheet : juce::Component
{
    // Painted behind the children. An empty function paints nothing, so a builder sets only what
    // it needs.
    std::function<void (juce::Graphics&)> painter;
    // Painted over the children, for captions that must not be covered by a control.
    std::function<void (juce::Graphics&)> overlay;
    // Owns every component of the sheet, including those whose parent is a panel on it. main walks
    // this list to clear the look-and-feel, so a nested component must be added here too.
    std::vector<std::unique_ptr<juce::Component>> children;

    void paint (juce::Graphics& g) override
    {
        if (painter)
            painter (g);
    }
    void paintOverChildren (juce::Graphics& g) override
    {
        if (overlay)
            overlay (g);
    }

    // Places a component, takes ownership and returns a reference to it. The reference stays good
    // while the sheet lives, even when the vector grows, since only the pointer moves and not the
    // component.
    template <typename T>
    T& add (std::unique_ptr<T> c, juce::Rectangle<int> bounds)
    {
        auto& ref = *c;
        c->setBounds (bounds);
        addAndMakeVisible (*c);
        // Runs once the component has its parent, from which it inherits the look-and-feel that
        // main gave the sheet before the builder ran.
        refreshLookAndFeel (*c);
        children.push_back (std::move (c));
        return ref;
    }
};

// The flat colour goes down first, so a missing texture still leaves a light surface for controls
// made for paper.
void paperBackground (juce::Graphics& g, juce::Rectangle<float> area)
{
    auto paper = getUiImage ("tex_paper.jpg");
    g.setColour (juce::Colour (0xffe6e1d7));
    g.fillRect (area);
    if (paper.isValid())
    {
        juce::Graphics::ScopedSaveState s (g);
        // Filling the destination keeps the picture's proportions and can overshoot the area on
        // one axis; the clip cuts that off.
        g.reduceClipRegion (area.toNearestInt());
        g.setOpacity (1.0f);
        g.drawImage (paper, area, juce::RectanglePlacement::fillDestination);
    }
}

// Makes a rotary slider without a text box. How it should look is passed as component properties,
// so the plain framework class is enough.
std::unique_ptr<juce::Slider> knob (double value, bool bipolar, bool enabled, float radius)
{
    auto s = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    // The angles run clockwise from the top, from 1.25 pi to 2.75 pi: a turn of 270 degrees with
    // the gap at the bottom.
    s->setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    s->setRange (0.0, 1.0);
    s->setValue (value, juce::dontSendNotification);
    s->getProperties().set (props::bipolar, bipolar);
    s->getProperties().set (props::knobRadius, radius);
    s->setEnabled (enabled);
    return s;
}

// Knobs on the dark panel to the left and on paper to the right, 330 and 290 pixels wide, with
// large, small, bipolar and disabled ones among them.
void buildKnobs (Sheet& sheet)
{
    sheet.setSize (620, 250);
    sheet.painter = [] (juce::Graphics& g)
    {
        drawPanelTexture (g, { 0, 0, 330, 250 });
        paperBackground (g, { 330, 0, 290, 250 });
        drawHairline (g, { 330.5f, 0, 330.5f, 250 });
    };
    const char* names[] = { "intensity", "tail", "size", "tone / space" };
    const double values[] = { 0.0, 0.35, 0.8, 0.72 };
    for (int i = 0; i < 4; ++i)
        sheet.add (knob (values[i], i == 3, true, 30.0f), { 10 + i * 80, 30, 80, 80 });
    // These two carry the captions "mix" and "off" in the overlay; the second is disabled and its
    // caption is dimmer.
    sheet.add (knob (0.55, false, true, 44.0f), { 20, 130, 110, 110 });
    sheet.add (knob (0.25, false, false, 30.0f), { 150, 150, 80, 80 });
    auto& light = sheet.add (std::make_unique<juce::Component>(), { 330, 0, 290, 250 });
    // The surface is set on a panel that covers the paper, and the knobs are its children, so one
    // property describes the ground under all of them.
    light.getProperties().set (props::surface, "light");
    // The panel itself lets the mouse through, while its knobs still receive it.
    light.setInterceptsMouseClicks (false, true);
    for (int i = 0; i < 3; ++i)
    {
        auto k = knob (0.2 + 0.3 * i, false, i != 2, 30.0f);
        k->setBounds (15 + i * 90, 30, 80, 80);
        light.addAndMakeVisible (*k);
        // The panel is the parent but the sheet is the owner. The knob is added to the panel
        // first, while the local pointer still holds it.
        sheet.children.push_back (std::move (k));
    }
    auto big = knob (0.5, true, true, 48.0f);
    big->setBounds (90, 125, 120, 120);
    light.addAndMakeVisible (*big);
    sheet.children.push_back (std::move (big));
    // The names are captured by value because the overlay runs after this function has returned.
    // The array holds pointers to string literals, which outlive it.
    sheet.overlay = [names] (juce::Graphics& g)
    {
        // Captions are centred on their knobs: a knob at x = 10 + 80 i that is 80 wide has its
        // middle at 50 + 80 i. Moving a knob means moving its caption here.
        for (int i = 0; i < 4; ++i)
            drawCaption (g, names[i], { 50.0f + (float) i * 80.0f, 18.0f }, 9.0f, 0.8f, false);
        drawCaption (g, "mix", { 75.0f, 238.0f }, 9.0f, 0.8f, false);
        drawCaption (g, "off", { 190.0f, 238.0f }, 9.0f, 0.45f, false);
        for (int i = 0; i < 3; ++i)
            drawCaption (g, i == 2 ? "disabled" : "damping", { 385.0f + (float) i * 90.0f, 18.0f }, 9.0f, 0.8f, true);
    };
}

void buildKeys (Sheet& sheet)
{
    sheet.setSize (620, 220);
    sheet.painter = [] (juce::Graphics& g) { drawPanelTexture (g, { 0, 0, 620, 220 }); };
    // One row of the table below: key variant, text, whether it has a lamp, whether it is on, and
    // its place.
    struct KeySpec
    {
        const char* variant;
        const char* text;
        bool lamp, on;
        juce::Rectangle<int> bounds;
    };
    // Covers the variants with and without a lamp, on and off. The last key, 580 pixels wide,
    // shows the picture being stretched.
    const KeySpec keys[] = {
        { "cream", "record", false, false, { 20, 20, 140, 52 } },  { "cream", "stop", false, true, { 170, 20, 140, 52 } },
        { "black", "freeze", false, false, { 320, 20, 130, 52 } }, { "black", "glitch", false, true, { 460, 20, 140, 52 } },
        { "black", "lfo 1", true, true, { 20, 90, 110, 56 } },     { "black", "lfo 2", true, false, { 140, 90, 110, 56 } },
        { "cream", "sync", true, true, { 260, 90, 110, 56 } },     { "square", "", false, false, { 390, 90, 60, 56 } },
        { "square", "", false, true, { 460, 90, 60, 56 } },        { "black", "", false, false, { 530, 90, 70, 56 } },
        { "black", "a wide key stretched in three slices", false, false, { 20, 160, 580, 48 } },
    };
    for (const auto& k : keys)
    {
        auto b = std::make_unique<juce::ToggleButton> (k.text);
        b->getProperties().set (props::j6key, k.variant);
        b->getProperties().set (props::j6led, k.lamp);
        b->setToggleState (k.on, juce::dontSendNotification);
        sheet.add (std::move (b), k.bounds);
    }
}

// Four toggle styles, each off and on, on the dark side; mini keys, lamps and an unstyled toggle
// on the paper side.
void buildToggles (Sheet& sheet)
{
    sheet.setSize (620, 200);
    sheet.painter = [] (juce::Graphics& g)
    {
        g.fillAll (juce::Colour (0xff141212));
        paperBackground (g, { 320, 0, 300, 200 });
    };
    const char* styles[] = { "switch", "chip", "minikey", "led" };
    for (int i = 0; i < 4; ++i)
        for (int on = 0; on < 2; ++on)
        {
            // The off state stands at x = 16 and the on state at x = 166, with one style per row
            // of 44 pixels.
            auto b = std::make_unique<juce::ToggleButton> (juce::String (styles[i]) + (on ? " on" : " off"));
            b->getProperties().set (props::style, styles[i]);
            b->setToggleState (on != 0, juce::dontSendNotification);
            // The lamp style is also told that it stands on black, the counterpart of the lamps on
            // the light panel.
            if (i == 3)
                b->getProperties().set (props::surface, "black");
            sheet.add (std::move (b), { 16 + on * 150, 16 + i * 44, i == 1 ? 110 : 140, 28 });
        }
    auto& light = sheet.add (std::make_unique<juce::Component>(), { 320, 0, 300, 200 });
    light.getProperties().set (props::surface, "light");
    for (int i = 0; i < 4; ++i)
    {
        // A two by two grid: mini keys above, lamps below, and the left one of each pair is on.
        auto b = std::make_unique<juce::ToggleButton> (i < 2 ? "mini key" : "lamp");
        b->getProperties().set (props::style, i < 2 ? "minikey" : "led");
        b->setToggleState (i % 2 == 0, juce::dontSendNotification);
        b->setBounds (20 + (i % 2) * 140, 16 + (i / 2) * 44, 130, 28);
        light.addAndMakeVisible (*b);
        sheet.children.push_back (std::move (b));
    }
    // It has no style property, so it shows what the look-and-feel does with a toggle nobody has
    // marked.
    auto plain = std::make_unique<juce::ToggleButton> ("framework look");
    plain->setToggleState (true, juce::dontSendNotification);
    plain->setBounds (20, 110, 200, 28);
    light.addAndMakeVisible (*plain);
    sheet.children.push_back (std::move (plain));
}

// Chips and lamps are drawn straight by the painter, without components behind them; the buttons
// are real ones.
void buildButtons (Sheet& sheet)
{
    sheet.setSize (620, 170);
    sheet.painter = [] (juce::Graphics& g)
    {
        g.fillAll (juce::Colour (0xff141212));
        drawLampChip (g, { 470, 20, 40, 30 }, true, false, false);
        drawLampChip (g, { 520, 20, 40, 30 }, false, false, false);
        drawPlainChip (g, { 570, 20, 36, 30 });
        drawLamp (g, { 490, 80 }, true, 4.0f);
        drawLamp (g, { 510, 80 }, false, 4.0f);
    };
    const char* texts[] = { "cancel", "save", "browse" };
    for (int i = 0; i < 3; ++i)
    {
        auto b = std::make_unique<juce::TextButton> (texts[i]);
        // The three dark keys differ only in state: "save" is toggled on, the others are off.
        b->getProperties().set (props::key, "dark");
        b->setToggleState (i == 1, juce::dontSendNotification);
        sheet.add (std::move (b), { 20 + i * 140, 20, 130, 32 });
    }
    auto plain = std::make_unique<juce::TextButton> ("framework button");
    sheet.add (std::move (plain), { 20, 70, 180, 32 });
    auto onButton = std::make_unique<juce::TextButton> ("toggled on");
    onButton->setClickingTogglesState (true);
    onButton->setToggleState (true, juce::dontSendNotification);
    sheet.add (std::move (onButton), { 210, 70, 160, 32 });
    for (int i = 0; i < 2; ++i)
    {
        auto pill = std::make_unique<juce::TextButton> (i == 0 ? "visit site" : "close");
        // The pill look is set on the button itself and so takes the place of the one inherited
        // from the sheet. main clears it again along with the other children.
        pill->setLookAndFeel (&PillButtonLnF::getInstance());
        sheet.add (std::move (pill), { 20 + i * 170, 118, 160, 38 });
    }
}

// The same three sliders on dark and on paper, at 15, 50 and 85, the last with the big readout, so
// the two sides can be compared row by row.
void buildSliders (Sheet& sheet)
{
    sheet.setSize (620, 130);
    sheet.painter = [] (juce::Graphics& g)
    {
        g.fillAll (juce::Colour (0xff141212));
        paperBackground (g, { 310, 0, 310, 130 });
    };
    for (int side = 0; side < 2; ++side)
    {
        auto& area = sheet.add (std::make_unique<juce::Component>(), { side * 310, 0, 310, 130 });
        if (side == 1)
            area.getProperties().set (props::surface, "light");
        for (int i = 0; i < 3; ++i)
        {
            auto s = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
            s->setRange (0.0, 100.0, 0.1);
            s->setValue (15.0 + 35.0 * i, juce::dontSendNotification);
            s->getProperties().set (props::bigReadout, i == 2);
            if (side == 0)
                s->setColour (juce::Slider::textBoxTextColourId, colours::cream); // ink is for light panels
            s->setBounds (16, 16 + i * 36, 280, 28);
            area.addAndMakeVisible (*s);
            // Called by hand because these sliders go into the area and don't pass through
            // Sheet::add, which would do it.
            refreshLookAndFeel (*s);
            sheet.children.push_back (std::move (s));
        }
    }
}

// Insets, cards, a floating panel and the grained stage, all drawn by the shared painting
// functions in one painter.
void buildSurfaces (Sheet& sheet)
{
    sheet.setSize (620, 260);
    sheet.painter = [] (juce::Graphics& g)
    {
        drawPanelTexture (g, { 0, 0, 620, 260 });
        drawInset (g, { 20, 20, 260, 110 });
        g.setColour (colours::cream.withAlpha (0.8f));
        g.setFont (makeMonoFont (12.0f));
        g.drawText ("drop a sound here", juce::Rectangle<float> (20, 20, 260, 110), juce::Justification::centred);
        // drawCard returns the rectangle left for the content, so picture and caption follow the
        // card's own margins.
        auto content = drawCard (g, { 300, 20, 140, 110 });
        auto cardImage = getUiImage ("card_plaster.jpg");
        if (cardImage.isValid())
        {
            // The rounded clip ends with this block; the caption after it is drawn without it.
            juce::Graphics::ScopedSaveState s (g);
            juce::Path clip;
            clip.addRoundedRectangle (content, 6.0f);
            g.reduceClipRegion (clip);
            g.drawImage (cardImage, content, juce::RectanglePlacement::fillDestination);
        }
        drawCaps (g, "plaster", content.reduced (8).removeFromBottom (16), 10.0f, colours::ink,
                  juce::Justification::centredLeft, 2);
        auto content2 = drawCard (g, { 460, 20, 140, 110 });
        auto red = getUiImage ("card_red.jpg");
        if (red.isValid())
        {
            juce::Graphics::ScopedSaveState s (g);
            juce::Path clip;
            clip.addRoundedRectangle (content2, 6.0f);
            g.reduceClipRegion (clip);
            g.drawImage (red, content2, juce::RectanglePlacement::fillDestination);
        }
        drawCaps (g, "red room", content2.reduced (8).removeFromBottom (16), 10.0f, colours::cream,
                  juce::Justification::centredLeft, 2);
        drawFloatingPanel (g, { 20, 150, 260, 90 }, 10.0f, true);
        drawCaps (g, "floating panel", { 36, 160, 230, 20 }, 10.0f, colours::lightRed, juce::Justification::centredLeft, 2);
        {
            juce::Graphics::ScopedSaveState s (g);
            const juce::Rectangle<float> stageArea (300, 150, 300, 90);
            g.reduceClipRegion (stageArea.toNearestInt());
            g.drawImage (getUiImage ("ui_stage.jpg"), stageArea, juce::RectanglePlacement::fillDestination);
            // The grain has exactly the size of the stage area, 300 by 90, so it covers it without
            // scaling.
            g.drawImageAt (makeGrainImage (300, 90), 300, 150);
            drawCaps (g, "stage with grain", stageArea.reduced (12, 8).removeFromTop (16), 10.0f, colours::cream,
                      juce::Justification::centredLeft, 2);
        }
    };
}

// A grid of nine wires: the row chooses the style and the column the marker, each from 0 to 2.
void buildWires (Sheet& sheet)
{
    sheet.setSize (620, 180);
    sheet.painter = [] (juce::Graphics& g)
    {
        drawPanelTexture (g, { 0, 0, 620, 180 });
        for (int style = 0; style < 3; ++style)
            for (int marker = 0; marker < 3; ++marker)
            {
                // Columns start at x = 20, 220 and 420, rows at y = 20, 70 and 120. Each wire
                // drops 30 pixels between two horizontal stretches, so both bends can be seen.
                const float x = 20.0f + (float) marker * 200.0f, y = 20.0f + (float) style * 50.0f;
                drawWire (g, { { x, y }, { x + 80.0f, y }, { x + 80.0f, y + 30.0f }, { x + 170.0f, y + 30.0f } }, style,
                          marker);
            }
        drawGlow (g, { 310, 168 }, 120.0f, 8.0f, 0.6f);
        drawHairline (g, { 20.5f, 175.5f, 600.5f, 175.5f });
    };
}

void buildType (Sheet& sheet)
{
    sheet.setSize (620, 250);
    sheet.painter = [] (juce::Graphics& g)
    {
        g.fillAll (juce::Colour (0xff141212));
        const char* weights[] = { "regular", "medium", "bold", "black" };
        for (int w = 0; w < 4; ++w)
        {
            g.setColour (colours::cream);
            g.setFont (makeFont (20.0f, w));
            // The weight number passed to makeFont is the index into the names above, so the line
            // names the weight it is set in. The two must stay in the same order.
            g.drawText (juce::String ("learns a space from any sound - ") + weights[w],
                        juce::Rectangle<float> (20, 14.0f + (float) w * 30.0f, 580, 26), juce::Justification::centredLeft);
        }
        // If the serif face can't be loaded, this line is left out and the rest of the sheet is
        // still drawn.
        if (auto serif = UiResources::getShared()->getTypeface ("CormorantGaramond-MediumItalic.ttf"))
        {
            g.setFont (juce::Font (serif).withHeight (28.0f));
            g.setColour (colours::softCream);
            g.drawText ("a room remembered", juce::Rectangle<float> (20, 134, 580, 34), juce::Justification::centredLeft);
        }
        drawCaps (g, "captions in capitals", { 20, 176, 300, 20 }, 11.0f, colours::lightRed,
                  juce::Justification::centredLeft, 2);
        g.setFont (makeMonoFont (13.0f));
        g.setColour (colours::grey);
        g.drawText ("-12.5 dB   2.40 s   48000 Hz", juce::Rectangle<float> (20, 204, 580, 20), juce::Justification::centredLeft);
    };
    // The one real component here: it shows the face a framework label gets from the
    // look-and-feel, beside text drawn by hand.
    auto label = std::make_unique<juce::Label> ("label", "a framework label in the window's face");
    label->setColour (juce::Label::textColourId, colours::cream);
    sheet.add (std::move (label), { 330, 176, 290, 22 });
}

// Draws a popup menu, a tooltip and a bubble by calling the look-and-feel's own drawing methods,
// with no popup window open. The painter keeps a reference to the look-and-feel, which has to
// outlive the sheet.
void buildMenu (Sheet& sheet, SorvanLookAndFeel& lnf)
{
    sheet.setSize (620, 300);
    sheet.painter = [&lnf] (juce::Graphics& g)
    {
        paperBackground (g, { 0, 0, 620, 300 });
        const juce::PopupMenu::Options options;
        {
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (20, 10);
            lnf.drawPopupMenuBackgroundWithOptions (g, 260, 280, options);
            // The next free line, counted in the menu's own coordinates. After the header of 24
            // pixels the first item starts at 40; items take 28 each and the separator 11, so the
            // list ends at 219 of 280.
            int y = 16;
            lnf.drawPopupMenuSectionHeaderWithOptions (g, { 16, y, 228, 24 }, "presets", options);
            y += 24;
            // Draws an item at the current line and moves the line on, so items must be added in
            // the order in which they should appear.
            auto addItem = [&] (juce::PopupMenu::Item item, bool highlighted, int h = 28)
            {
                lnf.drawPopupMenuItemWithOptions (g, { 16, y, 228, h }, highlighted, item, options);
                y += h;
            };
            juce::PopupMenu::Item open ("open preset...");
            open.itemID = 1;
            open.shortcutKeyDescription = "ctrl+o";
            addItem (open, false);
            juce::PopupMenu::Item save ("save as...");
            save.itemID = 2;
            addItem (save, true);
            juce::PopupMenu::Item ticked ("show tips");
            ticked.itemID = 3;
            ticked.isTicked = true;
            addItem (ticked, false);
            juce::PopupMenu::Item sub ("recent");
            sub.itemID = 4;
            sub.subMenu = std::make_unique<juce::PopupMenu>();
            addItem (std::move (sub), false);
            juce::PopupMenu::Item sep;
            sep.isSeparator = true;
            addItem (sep, false, 11);
            juce::PopupMenu::Item disabled ("clear space");
            disabled.itemID = 5;
            disabled.isEnabled = false;
            addItem (disabled, false);
            // Like "clear space" it is disabled, but it gets no item id, so it stands for a note
            // and not for a command.
            juce::PopupMenu::Item note ("no recent presets yet");
            note.isEnabled = false;
            addItem (note, false);
        }
        {
            juce::Graphics::ScopedSaveState s (g);
            const juce::String tip = "drag an lfo onto a knob to modulate it; right-click a knob to unlink.";
            const auto bounds = lnf.getTooltipBounds (tip, { 290, 40 }, { 0, 0, 620, 300 });
            // Clip first, then move the origin: the bounds are in sheet coordinates, while
            // drawTooltip paints from its own 0, 0.
            g.reduceClipRegion (bounds);
            g.setOrigin (bounds.getPosition());
            lnf.drawTooltip (g, tip, bounds.getWidth(), bounds.getHeight());
        }
    };
    // A nested sheet serves as the canvas, so the bubble can be drawn in small coordinates of its
    // own.
    auto bubbleHolder = std::make_unique<Sheet>();
    bubbleHolder->painter = [&lnf] (juce::Graphics& g)
    {
        // drawBubble wants a BubbleComponent, which is abstract. This one only fills in the two
        // required methods and is never shown.
        struct Bubble : juce::BubbleComponent
        {
            void getContentSize (int& w, int& h) override { w = 60; h = 20; }
            void paintContent (juce::Graphics&, int, int) override {}
        } bubble;
        // The tip at y = 44 lies below the body, which ends at y = 34, so the arrow points down.
        lnf.drawBubble (g, bubble, { 60.0f, 44.0f }, { 20.0f, 4.0f, 80.0f, 30.0f });
        g.setColour (colours::cream);
        g.setFont (makeMonoFont (12.0f));
        g.drawText ("2.40 s", juce::Rectangle<float> (20, 4, 80, 30), juce::Justification::centred);
    };
    sheet.add (std::move (bubbleHolder), { 400, 180, 120, 50 });
}

// Builds a plain mouse event at a point in the component's own coordinates: no buttons, no drag,
// one click, both times the same. It needs JUCE to be running, as it takes the desktop's mouse
// source.
juce::MouseEvent hoverAt (juce::Component& c, juce::Point<float> p)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1, false };
}

/** Our own menu window in its states: sections, shortcut, tick, sub-menu arrow, disabled and note
    rows, a highlighted row, automatic columns, and a closed combo box. */
void buildVeskMenu (Sheet& sheet)
{
    sheet.setSize (900, 470);
    sheet.painter = [] (juce::Graphics& g)
    {
        drawPanelTexture (g, { 0, 0, 900, 470 });
    };

    juce::PopupMenu recent;
    // The empty action makes this an ordinary row that can be chosen, unlike the note further
    // down, which has none.
    recent.addItem ("warm hall", [] {});
    juce::PopupMenu m;
    m.addSectionHeader ("presets");
    m.addItem (juce::PopupMenu::Item ("open preset...").setAction ([] {}).setID (1));
    m.addItem ("save as...", [] {});
    m.addItem ("show tips", true, true, [] {});
    m.addSubMenu ("recent", recent);
    m.addSeparator();
    m.addItem ("clear space", false, false, [] {});
    m.addItem (juce::PopupMenu::Item ("no recent presets yet")); // no action: a dimmed note
    m.addSectionHeader ("help");
    m.addItem (juce::PopupMenu::Item ("take the tour").setAction ([] {}).setColour (colours::lightRed));
    auto menu = std::make_unique<VeskMenu> (m, 1.0f, nullptr);
    menu->setHighlightedRow (2);
    // The menu has set its own size on construction; only the position is replaced. The bounds are
    // read into a local before the pointer is moved away.
    const auto firstBounds = menu->getBounds().withPosition (6, 6);
    sheet.add (std::move (menu), firstBounds);

    // A shortcut on a row.
    juce::PopupMenu withKeys;
    withKeys.addItem (juce::PopupMenu::Item ("undo").setAction ([] {}));
    juce::PopupMenu::Item redo ("redo");
    redo.shortcutKeyDescription = "ctrl+shift+z";
    redo.action = [] {};
    withKeys.addItem (std::move (redo));
    auto keys = std::make_unique<VeskMenu> (withKeys, 1.0f, nullptr);
    // The highlight falls on a row with a shortcut, so the shortcut's text can be judged in that
    // state too.
    keys->setHighlightedRow (1);
    const auto secondBounds = keys->getBounds().withPosition (6, 360);
    sheet.add (std::move (keys), secondBounds);

    // Columns: the same kind of menu against a low height limit.
    const float saved = VeskMenu::maxMenuHeight;
    // The limit is shared by all menus. It is lowered just for the construction of the tall one
    // and put back right after, so the menu must settle its columns in its constructor.
    VeskMenu::maxMenuHeight = 330.0f;
    juce::PopupMenu tall;
    const char* sections[] = { "classics", "rooms", "machines" };
    for (int k = 0; k < 3; ++k)
    {
        tall.addSectionHeader (sections[k]);
        // Names are the first four letters and a number, as in "clas 1". The single tick falls on
        // "room 3", inside a middle section.
        for (int i = 0; i < 7; ++i)
            tall.addItem (juce::String (sections[k]).substring (0, 4) + " " + juce::String (i + 1), true, i == 2 && k == 1, [] {});
    }
    auto columns = std::make_unique<VeskMenu> (tall, 1.0f, nullptr);
    VeskMenu::maxMenuHeight = saved;
    const auto thirdBounds = columns->getBounds().withPosition (250, 6);
    sheet.add (std::move (columns), thirdBounds);

    auto combo = std::make_unique<VeskComboBox>();
    combo->addItem ("1/4", 1);
    combo->addItem ("1/8", 2);
    combo->setSelectedId (1, juce::dontSendNotification);
    sheet.add (std::move (combo), { 270, 420, 120, 28 });
}

/** Knobs with modulation: unlinked, one LFO, both (one inverted), a hovered depth dot with its
    label, the drop-hover ring, on dark and light panels. */
void buildModKnobs (Sheet& sheet)
{
    // The knobs keep a pointer to the matrix and are painted after this function has returned, so
    // it can't be a plain local. Being static it keeps its links between calls, hence the clear.
    static ModulationMatrix matrix;
    matrix.clear();
    sheet.setSize (900, 300);
    sheet.painter = [] (juce::Graphics& g)
    {
        drawPanelTexture (g, { 0, 0, 900, 150 });
        paperBackground (g, { 0, 150, 900, 150 });
        drawHairline (g, { 0, 150.5f, 900, 150.5f });
    };
    struct Case
    {
        float lfo1, lfo2, live;
        int hover; // -1 none, else LFO index
        bool dropHover;
    };
    const float no = 0.0f; // 0: not linked
    // The columns of the sheet: not linked, one LFO, both with the second inverted, a hovered dot,
    // a drag held over the knob, and a hovered dot of the second LFO.
    const Case cases[] = { { no, no, 0, -1, false },     { 0.3f, no, 0.2f, -1, false }, { 0.4f, -0.25f, -0.1f, -1, false },
                           { 0.5f, no, 0.4f, 0, false }, { no, no, 0, -1, true },        { no, 0.6f, -0.3f, 0, false } };
    int targetIndex = 0;
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < 6; ++i)
        {
            const auto& c = cases[i];
            auto knob = std::make_unique<ModSlider>();
            knob->setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
            knob->setRange (0.0, 1.0);
            knob->setValue (0.35 + 0.08 * i, juce::dontSendNotification);
            knob->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
            knob->getProperties().set (props::knobRadius, 34.0);
            if (row == 0)
                knob->getProperties().set (props::surface, "black");
            // Every knob gets a target of its own, 0 to 5 in the upper row and 6 to 11 in the
            // lower, so the links of one case don't show on another.
            const int t = targetIndex++;
            if (c.lfo1 != 0.0f)
                matrix.setSlot (0, t, c.lfo1);
            if (c.lfo2 != 0.0f)
                matrix.setSlot (1, t, c.lfo2);
            // The momentary offset is written by hand, as no audio runs here that would produce
            // it.
            matrix.liveOffsets[t] = c.live;
            auto& k = sheet.add (std::move (knob), { 10 + i * 148, 150 * row + 5, 140, 140 });
            k.setModulationTable (&matrix, t);
            // With its timer stopped the knob keeps the state set here until the picture is taken.
            k.stopTimer();
            // A value of 0 or more only says that a dot is hovered. Which dot follows from the
            // links: the first LFO's if it is linked, else the second's, as in the last case. The
            // knob must already have its bounds, or the dot's place would be wrong.
            if (c.hover >= 0)
                k.mouseMove (hoverAt (k, k.getDotBounds (c.lfo1 != 0.0f ? 0 : 1).getCentre()));
            // Imitates a drag entering the knob: the description "LFO1", no source component, and
            // the middle of the 140 pixel square.
            if (c.dropHover)
                k.itemDragEnter ({ "LFO1", nullptr, { 70, 70 } });
        }
}

/** A button painted by hand at a place, in a chosen state. */
struct Placed
{
    // Calls the button through a raw pointer, so whoever keeps a Placed must also keep the button
    // alive.
    std::function<void (juce::Graphics&, bool, bool)> paint;
    int x, y;
    bool highlighted, down;
    // A template, so that paintButton is called on the concrete button type, which is then hidden
    // behind the function.
    template <typename B>
    Placed (B* b, int px, int py, bool h, bool d)
        : paint ([b] (juce::Graphics& g, bool hl, bool dn) { b->paintButton (g, hl, dn); }), x (px), y (py), highlighted (h), down (d)
    {
    }
};

/** The icon buttons by kind, normal and highlighted, active, lit, disabled, with text, as pills
    and keys; the bypass switch and the sync dots. Painted by hand so every state shows at once. */
void buildIconButtons (Sheet& sheet)
{
    sheet.setSize (760, 330);
    // The painter is a std::function and must be copyable, which a vector of unique pointers is
    // not. Behind a shared pointer it can be captured, and the buttons live as long as the
    // painter.
    auto holder = std::make_shared<std::vector<std::unique_ptr<juce::Button>>>();
    // Makes a button in the wanted state and returns a reference for Placed. The button lives on
    // the heap, so the reference survives later additions to holder.
    auto icon = [holder] (int kind, const juce::String& text, bool toggle, bool active, bool enabled,
                          const char* key, bool pill, int w, int h) -> IconButton&
    {
        auto b = std::make_unique<IconButton> (kind, "b");
        b->setText (text);
        b->setToggleState (toggle, juce::dontSendNotification);
        b->setActive (active);
        b->setEnabled (enabled);
        if (key != nullptr)
            b->getProperties().set (props::j6key, key);
        if (pill)
            b->getProperties().set (props::pill, true);
        // A clock that stands still, so anything that depends on time comes out the same in every
        // run.
        b->clock = [] { return (juce::int64) 0; };
        // The buttons have no parent that would lay them out, so the size has to be set here.
        b->setSize (w, h);
        auto& ref = *b;
        holder->push_back (std::move (b));
        return ref;
    };
    auto placed = std::make_shared<std::vector<Placed>>();
    // One column per kind, 50 pixels apart, with four rows: normal, highlighted, lit, disabled. In
    // the third row kinds 1 and 3 are toggled on and kind 4 is active; the others stay as in the
    // first.
    for (int kind = 0; kind < 6; ++kind)
    {
        placed->push_back (Placed (&icon (kind, {}, false, false, true, nullptr, false, 40, 40), 20 + kind * 50, 20, false, false));
        placed->push_back (Placed (&icon (kind, {}, false, false, true, nullptr, false, 40, 40), 20 + kind * 50, 70, true, false));
        placed->push_back (Placed (&icon (kind, {}, kind == 1 || kind == 3, kind == 4, true, nullptr, false, 40, 40), 20 + kind * 50, 120, false, false));
        placed->push_back (Placed (&icon (kind, {}, false, false, false, nullptr, false, 40, 40), 20 + kind * 50, 170, false, false));
    }
    placed->push_back (Placed (&icon (1, "rec 0:04", true, false, true, nullptr, false, 130, 32), 340, 20, false, false));
    placed->push_back (Placed (&icon (2, "save", false, false, true, nullptr, false, 100, 32), 480, 20, true, false));
    placed->push_back (Placed (&icon (1, "record", true, false, true, nullptr, true, 130, 34), 340, 70, false, false));
    placed->push_back (Placed (&icon (0, "visit", false, false, true, nullptr, true, 100, 34), 480, 70, true, false));
    placed->push_back (Placed (&icon (2, {}, false, false, true, "square", false, 80, 58), 340, 120, false, false));
    placed->push_back (Placed (&icon (3, {}, true, false, true, "cream", false, 80, 58), 430, 120, false, false));
    placed->push_back (Placed (&icon (0, "rand", false, false, true, "black", false, 90, 58), 520, 120, true, false));
    placed->push_back (Placed (&icon (4, {}, false, true, true, nullptr, false, 40, 40), 620, 20, false, false));

    for (int i = 0; i < 4; ++i)
    {
        auto b = std::make_unique<BypassSwitch>();
        // From left to right: off, off highlighted, on, on highlighted.
        b->setToggleState (i >= 2, juce::dontSendNotification);
        b->setSize (56, 56);
        // The raw pointer is taken before the button moves into holder, after which b is empty.
        placed->push_back (Placed (b.get(), 20 + i * 70, 250, i % 2 == 1, false ));
        holder->push_back (std::move (b));
    }
    for (int i = 0; i < 6; ++i)
    {
        auto d = std::make_unique<SyncDot>();
        d->setToggleState (i % 2 == 0, juce::dontSendNotification);
        // The last two dots are dressed as black keys with a lamp and need the larger size; of
        // each pair the left one is on.
        if (i >= 4)
        {
            d->getProperties().set (props::j6key, "black");
            d->getProperties().set (props::j6led, true);
            d->setSize (50, 40);
        }
        else
        {
            d->setSize (18, 18);
        }
        placed->push_back (Placed (d.get(), 330 + i * 60, 260, i == 2 || i == 3, false ));
        holder->push_back (std::move (d));
    }

    sheet.painter = [holder, placed] (juce::Graphics& g)
    {
        drawPanelTexture (g, { 0, 0, 760, 330 });
        for (const auto& p : *placed)
        {
            // The saved state undoes the shifted origin, so every button starts from the sheet's
            // own corner and offsets don't add up.
            juce::Graphics::ScopedSaveState s (g);
            g.setOrigin (p.x, p.y);
            p.paint (g, p.highlighted, p.down);
        }
    };
}

/** Dialogs: a confirmation and a text prompt, over a window. */
void buildDialogs (Sheet& sheet)
{
    sheet.setSize (1000, 380);
    sheet.painter = [] (juce::Graphics& g) { drawPanelTexture (g, { 0, 0, 1000, 380 }); };
    // Each dialog gets a sheet of its own as its window, so the two stand side by side, each
    // within its own 500 pixels.
    auto& left = sheet.add (std::make_unique<Sheet>(), { 0, 0, 500, 380 });
    auto& right = sheet.add (std::make_unique<Sheet>(), { 500, 0, 500, 380 });
    // No text field is asked for here, while the second dialog passes "pack name". Neither needs a
    // result, so the callbacks are null. The dialogs aren't in the sheet's list of children; main
    // closes them through their modal state.
    VeskDialog::show (left, "delete preset", "\"warm hall\" will be deleted from the User pack. This can't be undone.",
                      { "delete", "cancel" }, {}, nullptr);
    VeskDialog::show (right, "new pack", "Give the pack a name.", { "create", "cancel" }, "pack name", nullptr);
}
/** The two save dialogs: a vesk being saved (info line, the replace prompt) and a studio being
    edited into a new pack. */
void buildSaveDialogs (Sheet& sheet)
{
    sheet.setSize (1200, 560);
    sheet.painter = [] (juce::Graphics& g) { drawPanelTexture (g, { 0, 0, 1200, 560 }); };
    // Both dialogs are filled from this one set of values, so any difference between the two
    // pictures comes from their modes.
    vesk::presets::PresetMeta meta;
    meta.name = "Stairwell";
    meta.type = "Chamber";
    meta.styles = { "Dark", "Wide" };
    meta.madeFor = { "Drums", "Vocals" };
    meta.notes = "under the bridge";
    const juce::StringArray packs { "Factory", "Sorvan", "User", "Rooms" };

    auto& vesk = sheet.add (std::make_unique<vesk::presets::SaveDialog> (0), { 0, 0, 600, 560 });
    // Stands in for a save that meets an existing preset: it stores nothing and only returns the
    // message for the dialog.
    vesk.onSave = [] (vesk::presets::SaveDialog::Mode, const vesk::presets::PresetMeta&, const juce::String&, bool)
    { return juce::String ("A VESK called \"Stairwell\" already exists in Rooms."); };
    // The escapes are the two UTF-8 bytes of a middle dot, so the text has to be read as UTF-8.
    vesk.open (vesk::presets::SaveDialog::Mode::save, meta, packs, "Rooms",
               juce::String::fromUTF8 ("auto tags:  long  \xc2\xb7  dark  \xc2\xb7  recorded"));
    // Saves at once, with onSave already in place, so the dialog is pictured with the answer on
    // it.
    vesk.save();

    auto& studio = sheet.add (std::make_unique<vesk::presets::SaveDialog> (1), { 600, 0, 600, 560 });
    studio.open (vesk::presets::SaveDialog::Mode::edit, meta, packs, "User", {});
    // The change is sent synchronously, so the dialog has reacted to the choice of a new pack
    // before its name is filled in on the next line.
    studio.getPackBox().setSelectedId (vesk::presets::SaveDialog::newPackItemId, juce::sendNotificationSync);
    studio.getNewPackEditor().setText ("Tunnels", false);
}

/** A space view with a processor of its own. */
struct SpaceViewPanel : juce::Component
{
    // Declared before the view, which keeps a reference to it: members are built in this order and
    // destroyed in reverse.
    VeskAudioProcessor processor;
    VeskScreen view { processor };

    SpaceViewPanel (bool withSpace, bool numbers, bool frozen)
    {
        if (! withSpace)
            processor.clearAnalysis(); // a new processor starts with the initial preset's space
        // Goes through the parameter, as a host would do it; 1 is the top of the normalised range.
        if (frozen)
            if (auto* p = processor.parameters.getParameter (vesk::ParamIds::freeze))
                p->setValueNotifyingHost (1.0f);
        view.numbersOpen = numbers;
        addAndMakeVisible (view);
        // A transient a few ticks ago puts the pulse on the footprint.
        for (float level : { 0.0f, 0.4f, 0.3f, 0.2f, 0.1f, 0.05f, 0.0f, 0.0f, 0.0f, 0.0f })
        {
            // The level is stored and the view's tick is called by hand, ten times in all. The
            // jump from 0 to 0.4 at the second tick is the transient, and eight more ticks let it
            // travel.
            processor.inputMeter.store (level);
            view.timerCallback();
        }
    }
    void resized() override { view.setBounds (getLocalBounds()); }
};

void buildSpaceView (Sheet& sheet)
{
    sheet.setSize (1100, 200);
    sheet.painter = [] (juce::Graphics& g)
    {
        // The ink ground stays visible if the stage picture can't be loaded.
        g.fillAll (vesk::ui::colours::ink);
        auto stage = getUiImage ("ui_stage.jpg");
        if (stage.isValid())
            g.drawImage (stage, { 0.0f, 0.0f, 1100.0f, 200.0f }, juce::RectanglePlacement::fillDestination);
    };
    // With a space, with the numbers open, frozen: the panels show an empty view, a plain one, one
    // with numbers and a frozen one.
    const std::tuple<bool, bool, bool> panels[] = { { false, false, false }, { true, false, false },
                                                     { true, true, false }, { true, false, true } };
    int x = 12;
    for (const auto& [withSpace, numbers, frozen] : panels)
    {
        sheet.add (std::make_unique<SpaceViewPanel> (withSpace, numbers, frozen), { x, 19, 260, 162 });
        // A panel is 260 wide and the gap 12. The last one ends at 1088, which leaves the same 12
        // pixels at the right edge.
        x += 272;
    }
}

/** The noise view: two textures at noise level 0 and 1, at a fixed moment of the animation. */
void buildNoiseScreens (Sheet& sheet)
{
    struct Holder
    {
        VeskAudioProcessor processor;
        NoiseScreen screen { processor };
    };
    // Shared with the painter, which keeps processor and screen alive after this function returns.
    // The screen is never a child of the sheet; it is painted by hand, once per picture.
    auto holder = std::make_shared<Holder>();
    holder->screen.setSize (318, 80);
    sheet.setSize (716, 250);
    sheet.painter = [holder] (juce::Graphics& g)
    {
        drawPanelTexture (g, { 0, 0, 716, 250 });
        auto& params = holder->processor.parameters;
        // Takes a value in the parameter's own units and converts it to the 0 to 1 range that the
        // parameter expects.
        auto set = [&params] (const char* id, float plain) {
            auto* p = params.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (plain));
        };
        const int textures[] = { 0, 8 };
        for (int column = 0; column < 2; ++column)
            for (int row = 0; row < 2; ++row)
            {
                set (vesk::ParamIds::noiseType, (float) textures[column]);
                set (vesk::ParamIds::noiseLevel, (float) row);
                // Pins the animation after the parameters are set and before each paint, so both
                // scales show the same moment.
                holder->screen.setAnimationState (2.0f, 1.0f);
                // Origins are x = 26 and 372, y = 30 and 146. With a screen 318 wide the right
                // margin is 26 again, and the caption's offset of 159 is half that width.
                const juce::Point<int> origin (26 + column * 346, 30 + row * 116);
                // Read after noiseType has been set, so the caption names the texture that is
                // drawn below it.
                const auto name = params.getParameter (vesk::ParamIds::noiseType)->getCurrentValueAsText();
                drawCaption (g, name + (row == 0 ? ", level 0" : ", level 1"), origin.toFloat() + juce::Point<float> (159.0f, -12.0f),
                             9.0f, 0.8f, false);
                juce::Graphics::ScopedSaveState state (g);
                g.setOrigin (origin);
                holder->screen.paint (g);
            }
    };
}

/** A stage with a processor of its own, still: its timer stopped, its clock and ring pinned. */
struct StageShot : juce::Component
{
    explicit StageShot (const juce::File& libraryRoot)
    {
        processor.libraryRoot = libraryRoot; // never the user's own library
        // Without the timer only the calls made here and in buildStage change the stage.
        stage.stopTimer();
        stage.clockMs = [] { return 0.0; };
        stage.setSpin (0.35f);
        addAndMakeVisible (stage);
    }
    void resized() override { stage.setBounds (getLocalBounds()); }

    VeskAudioProcessor processor;
    LoadScreen stage { processor };
};

void buildStage (Sheet& sheet, const juce::File& libraryRoot)
{
    const int w = 868, h = 312, gap = 16;
    // Four stages with three gaps: 4 x 312 + 3 x 16 = 1296 pixels high, the rows starting at 0,
    // 328, 656 and 984.
    sheet.setSize (w, 4 * h + 3 * gap);
    sheet.painter = [] (juce::Graphics& g) { g.fillAll (juce::Colour (0xff0b0a0a)); };
    // Every row has a processor of its own, so the state set for one doesn't reach the others.
    auto shot = [&] (int row) -> StageShot& {
        return sheet.add (std::make_unique<StageShot> (libraryRoot), { 0, row * (h + gap), w, h });
    };
    std::vector<LoadScreen::Card> cards;
    const char* names[][3] = { { "Stairwell", "Long", "Dark" },  { "Tin Shed", "Short", "Bright" },
                               { "Chapel", "Long", "Neutral" },  { "Car Park", "Medium", "Dark" },
                               { "Bathroom", "Short", "Neutral" }, { "Water Tank", "Medium", "Bright" } };
    for (const auto& n : names)
        cards.push_back ({ juce::String ("User/") + n[0], n[0], n[1], n[2], {}, 0.0f });

    auto& idle = shot (0); // nothing learned, no cards
    idle.processor.clearAnalysis();

    auto& ready = shot (1); // a learned space, the ring, the current card marked
    ready.processor.veskKey = "User/Chapel";
    ready.stage.setCards (cards);

    auto& dragging = shot (2); // a file held over the stage
    dragging.stage.setCards (cards);
    dragging.stage.fileDragEnter ({ "/tmp/room.wav" }, 10, 10);

    auto& recording = shot (3); // 1.5 s in, the level bar half way
    // 72000 samples at 48000 Hz make the 1.5 s. The values are written straight into the
    // processor's shared state, so no audio device or real recording is involved.
    recording.processor.hostSampleRate.store (48000.0);
    recording.processor.recordedSamples.store (72000);
    recording.processor.recordMeter.store (0.03f);
    recording.processor.statusCode.store (statusRecording);
    recording.stage.setCards (cards);
}
/** The whole window with a processor of its own, for its overlays. */
struct EditorShot : juce::Component
{
    explicit EditorShot (const juce::File& libraryRoot)
    {
        processor.libraryRoot = libraryRoot; // never the user's own library
        // Set before the editor is made, so the window opens at its design size and not at a
        // stored zoom.
        processor.editorScale = 1.0f;
        editor = std::make_unique<VeskAudioProcessorEditor> (processor);
        addAndMakeVisible (*editor);
    }
    // The editor goes before the processor it belongs to, whatever order the members are declared
    // in.
    ~EditorShot() override { editor.reset(); }
    void resized() override { editor->setBounds (getLocalBounds()); }

    VeskAudioProcessor processor;
    std::unique_ptr<VeskAudioProcessorEditor> editor;
};

/** The tour's first step, or the about card, over the window. */
void buildEditorOverlay (Sheet& sheet, const juce::File& libraryRoot, bool about)
{
    // The size of the window at zoom 1, the same 892 by 772 that main multiplies for the other
    // zooms.
    sheet.setSize (892, 772);
    auto& shot = sheet.add (std::make_unique<EditorShot> (libraryRoot), { 0, 0, 892, 772 });
    if (about)
        shot.editor->showAboutOverlay();
    else
        shot.editor->startTour();
}

/** A preset browser over a library of its own. */
struct BrowserShot : juce::Component
{
    BrowserShot (const juce::File& libraryRoot, int kind)
    {
        processor.libraryRoot = libraryRoot; // never the user's own library
        // The root above must be set first, or the libraries would be opened in the default place.
        // The browser is made after them because it shows their content.
        processor.ensureLibraries();
        browser = std::make_unique<vesk::presets::PresetBrowser> (processor, kind);
        addAndMakeVisible (*browser);
    }
    ~BrowserShot() override { browser.reset(); }
    void resized() override { browser->setBounds (getLocalBounds()); }

    VeskAudioProcessor processor;
    std::unique_ptr<vesk::presets::PresetBrowser> browser;
};

/** Both browsers, then the learned-space one with its filter drawer open and a slot armed. */
void buildBrowsers (Sheet& sheet, const juce::File& libraryRoot)
{
    const int w = 892, h = 772, gap = 16;
    // Three browsers and two gaps: 3 x 772 + 2 x 16 = 2348 pixels high.
    sheet.setSize (w, 3 * h + 2 * gap);
    sheet.painter = [] (juce::Graphics& g) { g.fillAll (juce::Colour (0xff2a2624)); };
    auto& spaces = sheet.add (std::make_unique<BrowserShot> (libraryRoot, 0), { 0, 0, w, h });
    auto& library = spaces.processor.getSpaceLibrary();
    // The keys in the order of an empty query, which sets no filter. The query gives indexes into
    // entries, so they are turned into keys at once.
    const auto keys = [&library] {
        juce::StringArray k;
        for (int i : library.query ({}))
            k.add (library.entries[(size_t) i].key);
        return k;
    }();
    // Every second key goes into a quick slot: with five or more presets, slots 0, 1 and 2 get
    // keys 0, 2 and 4. The favourite is key 1, so it doesn't fall on a slotted preset.
    for (int i = 0; i < 3 && i < keys.size(); ++i)
        library.setQuickSlot (i, keys[i * 2]);
    if (keys.size() > 1)
        library.setFavourite (keys[1], true);
    spaces.processor.veskKey = keys[0];
    // The browser was built before these changes, so it is told to read the library again.
    spaces.browser->refreshPacks();

    auto& studios = sheet.add (std::make_unique<BrowserShot> (libraryRoot, 1), { 0, h + gap, w, h });
    studios.browser->refreshPacks();

    auto& drawer = sheet.add (std::make_unique<BrowserShot> (libraryRoot, 0), { 0, 2 * (h + gap), w, h });
    drawer.browser->typeChips.setSelection ({ "Hall" });
    // The handler is called by hand so the list follows the new selection before the picture is
    // taken.
    drawer.browser->typeChips.onChange();
    drawer.browser->setDrawerOpen (true);
}

/** The advanced strip on its paper, with a processor of its own: two faces side by side (knobs
    with the LFO cards, then the LFO editors), both LFOs linked and their traces filled. */
struct AdvancedShot : juce::Component
{
    explicit AdvancedShot (bool lfoFace)
    {
        // The links are set before the knobs are refreshed at the end. One depth per LFO differs
        // in size or sign from the other, so the marks can be told apart.
        auto& m = processor.modulationMatrix;
        m.setSlot (0, vesk::getModulationTargetIndex ("mix"), 0.25f);
        m.setSlot (0, vesk::getModulationTargetIndex ("size"), -0.5f);
        m.setSlot (1, vesk::getModulationTargetIndex ("tail"), 0.25f);
        m.setSlot (1, vesk::getModulationTargetIndex ("preDelay"), 0.6f);
        addAndMakeVisible (panel);
        // Placed once here and not in resized: 4 pixels in from each side of the 248 by 748 paper
        // that paint draws.
        panel.setBounds (4, 4, 240, 740);
        // Feeds 120 steps by hand to fill the traces: a sine of about 39 steps per cycle for the
        // first LFO and a square wave of 40 for the second, so each shows about three cycles.
        for (int j = 0; j < 120; ++j)
        {
            m.lfoValues[0].store (std::sin ((float) j * 0.16f));
            m.lfoValues[1].store (j % 40 < 20 ? 0.7f : -0.7f);
            for (int lfo = 0; lfo < 2; ++lfo)
            {
                // Both the small card and the editor are ticked with the same values, so the two
                // faces show the same trace.
                panel.getLfoCard (lfo).timerCallback();
                panel.getLfoPanel().getModule (lfo).timerCallback();
            }
        }
        if (lfoFace)
            panel.showLfoPanel (true);
        panel.refreshKnobs();
    }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff0b0a0a));
        VeskAudioProcessorEditor::drawPaperPanelRect (g, { 0.0f, 0.0f, 248.0f, 748.0f }, 10.0f);
    }

    VeskAudioProcessor processor;
    AdvancedPanel panel { processor };
};

void buildAdvanced (Sheet& sheet)
{
    // Two strips of 248 and a gap of 16; the second therefore starts at x = 264.
    sheet.setSize (248 * 2 + 16, 748);
    sheet.painter = [] (juce::Graphics& g) { g.fillAll (juce::Colour (0xff0b0a0a)); };
    sheet.add (std::make_unique<AdvancedShot> (false), { 0, 0, 248, 748 });
    sheet.add (std::make_unique<AdvancedShot> (true), { 264, 0, 248, 748 });
}

/** The randomize page at the closed window's width, over its processor's stored choices. */
struct RandomizeShot : juce::Component
{
    RandomizeShot()
    {
        // One group is off and the amount is 0.8, so the page has something other than an even set
        // of choices to show.
        processor.setRandomizeGroupEnabled ("tone", false);
        processor.setRandomizeAmount (0.8);
        // Added hidden. The page is shown in resized, when the choices are stored and it has its
        // size.
        addChildComponent (page);
    }
    void resized() override
    {
        page.setBounds (getLocalBounds());
        page.setVisible (true);
    }
    // A fixed seed, so the page gets the same random numbers in every run. It stands before the
    // page, which keeps a reference to it.
    juce::Random random { 7 };
    VeskAudioProcessor processor;
    RandomizePage page { processor, random };
};

void buildRandomize (Sheet& sheet)
{
    sheet.setSize (892, 772);
    sheet.painter = [] (juce::Graphics& g) { g.fillAll (juce::Colour (0xff0b0a0a)); };
    sheet.add (std::make_unique<RandomizeShot>(), { 0, 0, 892, 772 });
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: vesk_gallery OUTPUT_FOLDER\n";
        return 2;
    }
    // Installed before JUCE starts, so that it is already in place when the connection to the
    // display is opened.
    vesk::uisnap::installXErrorHandler();
    juce::ScopedJuceInitialiser_GUI juceInit;

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    // A folder that already exists is fine; pictures of the same name in it are written again.
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    int written = 0;
    // An empty library for this run, with the time in its name, so runs started at different
    // moments don't share one. It is handed to each processor that shows a library.
    const auto stageLibrary = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("vesk-gallery-library-" + juce::String (juce::Time::currentTimeMillis()));
    {
        // Declared outside the loop because every sheet points to it; it must be gone only after
        // the last of them.
        SharedLookAndFeelHolder look;
        // The name becomes the file name. Builders that need more than the sheet are wrapped in
        // lambdas, whose captured references stay valid throughout this block. A new family needs
        // only a line here.
        const std::pair<const char*, std::function<void (Sheet&)>> families[] = {
            { "knobs", buildKnobs },     { "keys", buildKeys },         { "toggles", buildToggles },
            { "buttons", buildButtons }, { "sliders", buildSliders },   { "surfaces", buildSurfaces },
            { "wires", buildWires },     { "type", buildType },
            { "menu", [&look] (Sheet& s) { buildMenu (s, look.get()); } },
            { "veskmenu", buildVeskMenu }, { "modknobs", buildModKnobs }, { "iconbuttons", buildIconButtons },
            { "dialogs", buildDialogs }, { "spaceview", buildSpaceView },
            { "noisescreen", buildNoiseScreens }, { "savedialogs", buildSaveDialogs },
            { "stage", [&stageLibrary] (Sheet& s) { buildStage (s, stageLibrary); } },
            { "tour", [&stageLibrary] (Sheet& s) { buildEditorOverlay (s, stageLibrary, false); } },
            { "about", [&stageLibrary] (Sheet& s) { buildEditorOverlay (s, stageLibrary, true); } },
            { "browsers", [&stageLibrary] (Sheet& s) { buildBrowsers (s, stageLibrary); } },
            { "advanced", buildAdvanced }, { "randomize", buildRandomize },
        };
        for (const auto& [name, build] : families)
        {
            Sheet sheet;
            // Set before the builder runs, so components find it as soon as they are added.
            sheet.setLookAndFeel (&look.get());
            build (sheet);
            for (const int scale : { 1, 2 })
            {
                const auto file = folder.getChildFile (juce::String (name) + "@" + juce::String (scale) + "x.png");
                if (! vesk::uisnap::writePng (vesk::uisnap::snapshot (sheet, (float) scale), file))
                {
                    std::cerr << "cannot write " << file.getFullPathName() << "\n";
                    return 1;
                }
                ++written;
            }
            // Pointers to the look-and-feel are cleared before the sheet is destroyed. This
            // includes those set on single components, such as the pill buttons.
            for (auto& c : sheet.children)
                c->setLookAndFeel (nullptr);
            sheet.setLookAndFeel (nullptr);
            // Dialogs leave their modal state now and are deleted on the message loop's next turn.
            while (auto* modal = juce::Component::getCurrentlyModalComponent())
                modal->exitModalState (0);
            // The sheet is still alive during these 20 ms, so the dialogs are deleted while their
            // parents exist.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
    }
    // The whole window at the smallest, the design and the largest zoom, with the ring, the space
    // view and a long status line.
    for (const float zoom : { 0.6f, 1.0f, 1.4f })
    {
        VeskAudioProcessor processor;
        // Set before the editor is made, so the window doesn't show the user's own presets.
        processor.libraryRoot = stageLibrary;
        VeskAudioProcessorEditor editor (processor);
        // About 535 by 463, 892 by 772 and 1249 by 1081 pixels. The zoom lies in the window's
        // size, which is why the snapshot below uses scale 1.
        editor.setSize (nint (892.0 * zoom), nint (772.0 * zoom));
        // The large pictures decode behind the first paint; the window paints them once in.
        while (UiResources::getShared()->isPrefetching())
            juce::Thread::sleep (5);
        // One tick by hand, after the pictures have been decoded, since no message loop runs here
        // to deliver it.
        editor.timerCallback();
        auto& stage = editor.getLoadScreen();
        stage.rebuildCards();
        stage.setSpin (0.3f);
        // A dropped text file with a long name gives the long status line; it isn't audio, so no
        // space is learned from it.
        stage.filesDropped ({ "/tmp/field recording of the old stone chapel at the end of the valley, take 14.txt" }, 0, 0);
        const auto file = folder.getChildFile ("window@" + juce::String (zoom, 1) + ".png");
        if (! vesk::uisnap::writePng (vesk::uisnap::snapshot (editor, 1.0f), file))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
        ++written;
    }
    // Removed after the last processor that used it has been destroyed at the end of its loop
    // turn.
    stageLibrary.deleteRecursively();
    // 22 families at two scales and three windows: a full run reports 47 pictures.
    std::cout << "wrote " << written << " pictures to " << folder.getFullPathName() << "\n";
    return 0;
}
