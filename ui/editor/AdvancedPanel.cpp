/*
 * Binds eight knobs, a freeze key and two LFO cards to the processor's parameters and switches
 * between them and the full LFO editors by visibility alone. The constructor wires everything up,
 * resized places both faces, and showLfoPanel picks the one on view. The panel's own drawing goes
 * through a cached picture, so whatever changes its look, size, position or parent has to reset
 * that picture. A timer swaps each caption between the knob's name and its current value, pairing
 * knobs and names by their place in knobs().
 */
#include "ui/editor/AdvancedPanel.h"
#include "core/ModulationMatrix.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/Painting.h"
#include "ui/style/UiResources.h"

namespace props = vesk::ui::props;

AdvancedPanel::AdvancedPanel (VeskAudioProcessor& p)
    : processor (p), lfoPanel (p)
{
    using namespace vesk::ParamIds;
    getProperties().set (props::surface, "light");

    setUpKnob (preDelayKnob, preDelay, "pre-delay", 18.0f);
    setUpKnob (widthKnob, space, "width", 18.0f);
    setUpKnob (dampingKnob, damping, "damping", 18.0f);
    setUpKnob (duckKnob, duck, "ducking", 18.0f);
    setUpKnob (duckReleaseKnob, duckRelease, "release", 18.0f);
    setUpKnob (tapeKnob, tape, "tape", 18.0f);
    setUpKnob (autoEqKnob, autoEq, "auto eq", 18.0f);
    setUpKnob (mudKnob, mud, "mud", 18.0f);

    preDelayKnob.slider.setTooltip ("a gap before the vesk");
    widthKnob.slider.setTooltip ("mono to wide");
    mudKnob.slider.setTooltip ("tames the boxy low mids (280 to 450 hz)");
    tapeKnob.slider.setTooltip ("warm tape colour");
    autoEqKnob.slider.setTooltip ("evens out the tone");
    dampingKnob.slider.setTooltip ("darker or brighter tail");
    duckKnob.slider.setTooltip ("vesk ducks while you play");
    duckReleaseKnob.slider.setTooltip ("how fast it comes back");

    // These three sit in the dark finish box.
    for (auto* k : { &tapeKnob, &autoEqKnob, &mudKnob })
    {
        // Has to follow setUpKnob, which gives every knob the light surface and ink text that are
        // replaced here.
        k->slider.getProperties().set (props::surface, "black");
        k->caption.setColour (juce::Label::textColourId, vesk::ui::colours::cream);
    }

    freezeKey.setClickingTogglesState (true);
    freezeKey.getProperties().set (props::j6key, "black");
    freezeKey.setButtonText ("freeze");
    freezeKey.setTooltip ("hold the tail forever");
    addAndMakeVisible (freezeKey);
    // The attachment links the key's toggle state to the parameter, hence the toggling set above.
    // It is declared after the key, so it is destroyed first and never outlives the button it
    // refers to.
    freezeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (p.parameters, freeze, freezeKey);
    freezeKey.onClick = [this] { repaint(); };

    for (int i = 0; i < 2; ++i)
    {
        lfoCards[(size_t) i] = std::make_unique<LfoCard> (p, i);
        addAndMakeVisible (*lfoCards[(size_t) i]);
        // The card passes its own index, which openLfo uses to pick the editor to flash.
        lfoCards[(size_t) i]->onOpen = [this] (int lfo) { openLfo (lfo); };
    }

    // Added hidden, so the panel starts on its knob face.
    addChildComponent (lfoPanel);
    lfoPanel.onDone = [this] { showLfoPanel (false); };

    // Keeps the plain names before a tick can replace a caption with a value. This must run after
    // all the setUpKnob calls and in knobs() order, since timerCallback looks the names up by
    // index.
    for (auto* k : knobs())
        captions.add (k->caption.getText());
    startTimer (66);
}

AdvancedPanel::~AdvancedPanel()
{
    // Stopped before the members are destroyed, so no tick can reach a knob that is already gone.
    stopTimer();
}

std::array<KnobUnit*, 8> AdvancedPanel::knobs()
{
    return { &preDelayKnob, &widthKnob, &dampingKnob, &duckKnob, &duckReleaseKnob, &tapeKnob, &autoEqKnob, &mudKnob };
}

// Gives a knob its look, its caption and its two links: the attachment ties it to the parameter,
// the modulation table to the LFO routing. Both use the same parameterId, which must name an
// existing parameter.
void AdvancedPanel::setUpKnob (KnobUnit& knob, const juce::String& parameterId, const juce::String& caption, float radius)
{
    knob.slider.getProperties().set (props::dotGap, 10);
    knob.slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.slider.getProperties().set (props::surface, "light");
    knob.slider.getProperties().set (props::knobRadius, radius);
    knob.caption.setText (caption, juce::dontSendNotification);
    knob.caption.setJustificationType (juce::Justification::centred);
    knob.caption.setFont (vesk::ui::makeFont (13.0f, 1));
    knob.caption.setColour (juce::Label::textColourId, vesk::ui::colours::ink);
    // The caption starts 60 below the slider's top while the slider is 64 high, so the two overlap
    // by 4. Letting the mouse through keeps that strip usable for the knob.
    knob.caption.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (knob.slider);
    addAndMakeVisible (knob.caption);
    knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters, parameterId,
                                                                                               knob.slider);
    knob.slider.setModulationTable (&processor.modulationMatrix, vesk::getModulationTargetIndex (parameterId));
}

void AdvancedPanel::refreshKnobs()
{
    for (auto* k : knobs())
        k->slider.refreshModulation();
}

void AdvancedPanel::openLfo (int lfo)
{
    lfoPanel.flashModule (lfo);
    showLfoPanel (true);
}

// Both faces share the same area, so a control added to the knob face must be switched here too,
// or it would stay visible over the LFO editors.
void AdvancedPanel::showLfoPanel (bool show)
{
    lfoPanel.setVisible (show);
    for (auto* k : knobs())
    {
        k->slider.setVisible (! show);
        k->caption.setVisible (! show);
    }
    freezeKey.setVisible (! show);
    for (auto& card : lfoCards)
        card->setVisible (! show);
    still.reset(); // the title and the finish box change
    repaint();
}

void AdvancedPanel::resized()
{
    still.reset();
    const int w = getWidth(), h = getHeight();
    // Centres of the three knob columns as percentages of the width, rounded down: a panel 260
    // wide gives 46, 124 and 202.
    const int c1 = w * 18 / 100, c2 = w * 48 / 100, c3 = w * 78 / 100;
    auto place = [] (KnobUnit& k, int c, int y)
    {
        k.slider.setBounds (c - 52, y, 104, 64);
        k.caption.setBounds (c - 45, y + 60, 90, 16);
    };
    place (preDelayKnob, c1, 76);
    place (dampingKnob, c2, 76);
    place (widthKnob, c3, 76);
    place (duckKnob, c1, 158);
    place (duckReleaseKnob, c2, 158);
    // Takes the third column of the second knob row, centred on it: 31 is half the key's width.
    freezeKey.setBounds (c3 - 31, 177, 62, 38);
    finishArea = { 12.0f, 250.0f, (float) juce::jmax (0, w - 24), 104.0f };
    place (tapeKnob, c1, 268);
    place (autoEqKnob, c2, 268);
    place (mudKnob, c3, 268);

    // The finish box's top and height plus a gap of 16, which makes 370, the same figure the card
    // height below subtracts.
    lfoCardsTop = 250 + 104 + 16;
    // The 44 is the gap of 14 between the cards plus 30 left free at the bottom. A panel 772 high
    // gives each card 179: the first starts at 370, the second at 563 and ends at 742.
    const int l = juce::jmax (0, (h - 370 - 44) / 2);
    lfoCards[0]->setBounds (18, lfoCardsTop, juce::jmax (0, w - 36), l);
    lfoCards[1]->setBounds (18, lfoCardsTop + l + 14, juce::jmax (0, w - 36), l);
    lfoPanel.setBounds (18, 72, juce::jmax (0, w - 36), juce::jmax (0, h - 106));
}

// The picture also holds what lies behind the panel, so it is out of date at any new position.
void AdvancedPanel::moved() { still.reset(); }

// Opaque only with a parent: paintStill leaves much of the area untouched, and an opaque component
// has to cover all of it, which takes the backdrop in the cached picture.
void AdvancedPanel::parentHierarchyChanged()
{
    // The linked knobs and the LFO traces repaint 30 times a second; an opaque panel with a
    // cached picture of its paper keeps those repaints from reaching the window beneath.
    setOpaque (getParentComponent() != nullptr);
    still.reset();
}

void AdvancedPanel::paint (juce::Graphics& g)
{
    // Without a parent there is nothing behind the panel to capture, so its own drawing goes
    // straight to the target.
    if (getParentComponent() == nullptr)
        return paintStill (g);
    still.draw (g, *this, [this] (juce::Graphics& sg) { paintStill (sg); });
}

// Runs only when the cached picture is made anew. Anything read here, such as the LFO panel's
// visibility or finishArea, must therefore come with a still.reset() when it changes.
void AdvancedPanel::paintStill (juce::Graphics& g)
{
    const float w = (float) getWidth();
    vesk::ui::drawCaption (g, lfoPanel.isVisible() ? "lfo" : "advanced", { w / 2.0f, 44.0f }, 12.0f, 1.0f, true);
    g.setColour (juce::Colour (0x241b1a18));
    g.fillRect (juce::Rectangle<float> (18.0f, 70.0f, w - 36.0f, 1.0f));

    // The finish box belongs to the knob face, and its area is empty until resized has given it a
    // width.
    if (lfoPanel.isVisible() || finishArea.isEmpty())
        return;
    const float x = finishArea.getX(), y = finishArea.getY(), bw = finishArea.getWidth(), bh = finishArea.getHeight();
    g.setColour (juce::Colour (0x8cffffff));
    // The same shape one unit lower. The dark box then covers all but a thin light edge along the
    // bottom.
    g.fillRoundedRectangle (x, y + 1.0f, bw, bh, 9.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff141312), x, y, juce::Colour (0xff0b0b0a), x, y + bh, false));
    g.fillRoundedRectangle (finishArea, 9.0f);
    {
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path body;
        body.addRoundedRectangle (finishArea, 9.0f);
        // The shadow below is a plain rectangle, so without this clip its corners would stick out
        // past the rounded ones. The inner block ends the clip before the caption is drawn.
        g.reduceClipRegion (body);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x99000000), x, y, juce::Colours::transparentBlack, x, y + 10.0f, false));
        g.fillRect (juce::Rectangle<float> (x, y, bw, 10.0f));
    }
    vesk::ui::drawCaption (g, "finish", { x + bw / 2.0f, y + 13.0f }, 9.0f, 0.75f, false);
}

void AdvancedPanel::timerCallback()
{
    auto all = knobs();
    for (size_t i = 0; i < all.size(); ++i)
    {
        auto& k = *all[i];
        // The value is read on each tick, so the caption follows a drag or an automated change
        // while the mouse is over the knob, and returns to the stored name afterwards.
        const auto wanted = k.slider.isMouseOverOrDragging (false) ? k.slider.getTextFromValue (k.slider.getValue())
                                                                   : captions[(int) i];
        // Only a changed text is passed on, so ticks with nothing new leave the labels alone.
        if (k.caption.getText() != wanted)
            k.caption.setText (wanted, juce::dontSendNotification);
    }
}
