/*
 * Shows a page of switches, one per randomize group, with a slider for how far randomizing goes,
 * and keeps the processor as the single holder of those settings. A user's click or drag writes
 * straight to the processor; refresh() carries values the other way without notifying, so it does
 * not write them back. resized() works out the areas and column headers that paint() later draws
 * from, so layout must come before painting. Groups, switches and columns are matched by position
 * in vesk::getRandomizeGroups(), whose order must therefore stay the same.
 */
#include "ui/editor/RandomizePage.h"
#include "core/PluginProcessor.h"
#include "core/Randomizer.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/UiResources.h"

namespace props = vesk::ui::props;

RandomizePage::RandomizePage (VeskAudioProcessor& p, juce::Random& r)
    : processor (p), random (r)
{
    for (const auto& group : vesk::getRandomizeGroups())
    {
        auto toggle = std::make_unique<juce::ToggleButton> (group.label);
        toggle->setClickingTogglesState (true);
        toggle->getProperties().set (props::style, "switch");
        auto* t = toggle.get();
        const auto id = group.id;
        // The button has already flipped its state when onClick runs, so this stores the new
        // value. The raw pointer stays valid because the switch it points to owns the lambda.
        t->onClick = [this, t, id] { processor.setRandomizeGroupEnabled (id, t->getToggleState()); };
        addAndMakeVisible (*t);
        groupToggles.push_back (std::move (toggle));
    }

    for (auto* b : { &allButton, &noneButton, &randomizeButton, &closeButton })
        addAndMakeVisible (*b);
    // Writes to the processor first, then reads back through refresh(), since setting the switches
    // directly would not store anything. Both buttons keep their own copy of this local lambda.
    auto setAll = [this] (bool on)
    {
        for (const auto& group : vesk::getRandomizeGroups())
            processor.setRandomizeGroupEnabled (group.id, on);
        refresh();
    };
    allButton.onClick = [setAll] { setAll (true); };
    noneButton.onClick = [setAll] { setAll (false); };
    randomizeButton.onClick = [this] { processor.randomize (random); };
    closeButton.onClick = [this] { setVisible (false); };

    intensitySlider.setSliderStyle (juce::Slider::LinearHorizontal);
    intensitySlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // An interval of 0 makes the slider continuous.
    intensitySlider.setRange (0.0, 1.0, 0.0);
    // A double-click or an alt-click returns to 0.5, which levelIndex() maps to the middle word.
    intensitySlider.setDoubleClickReturnValue (true, 0.5, juce::ModifierKeys::altModifier);
    intensitySlider.setTooltip ("how wild it gets");
    intensitySlider.onValueChange = [this]
    {
        processor.setRandomizeAmount (juce::jlimit (0.0, 1.0, intensitySlider.getValue()));
        // Only the lit word depends on the value, so the rest of the page need not be redrawn.
        repaint (levelArea);
    };
    addAndMakeVisible (intensitySlider);
}

RandomizePage::~RandomizePage() = default;

int RandomizePage::levelIndex (double value)
{
    // roundToInt rounds halves to even, so exactly 0.25 stays basic and 0.75 goes extreme.
    return juce::jlimit (0, 2, juce::roundToInt (value * 2.0));
}

void RandomizePage::refresh()
{
    const auto& groups = vesk::getRandomizeGroups();
    for (size_t i = 0; i < groups.size() && i < groupToggles.size(); ++i)
        groupToggles[i]->setToggleState (processor.isRandomizeGroupEnabled (groups[i].id), juce::dontSendNotification);
    intensitySlider.setValue (processor.getRandomizeAmount(), juce::dontSendNotification);
    repaint();
}

void RandomizePage::visibilityChanged()
{
    // Settings can change while the page is hidden, so each showing reads them again.
    if (isVisible())
        refresh();
}

void RandomizePage::resized()
{
    const int w = getWidth(), h = getHeight();
    const int iw = juce::jmax (w - 56, 0), ih = juce::jmax (h - 48, 0);

    // The intensity block is right-aligned: at a width of 956, iw is 900 and c is 300, so the
    // label starts at 628 and the slider at 712, 216 wide.
    const int c = juce::jmin (iw / 3, 360), lw = juce::jmin (c, 84);
    intensityLabelArea = { 28 + iw - c, 24, lw, 42 };
    intensitySlider.setBounds (28 + iw - c + lw, 30, c - lw, 28);
    levelArea = { intensitySlider.getX() + 6, 58, juce::jmax (c - lw - 12, 0), 16 };

    const int top = juce::jmin (ih, 88);
    const int bh = juce::jmin (ih - top, 36);
    const int y = 24 + ih - bh;
    const int cw = juce::jmin (iw, 96);
    closeButton.setBounds (28 + iw - cw, y, cw, bh);
    // r is the width still free left of the close button. Close and randomize claim theirs first;
    // all and none share the remainder and shrink to nothing first in a narrow page.
    int r = iw - cw;
    r -= juce::jmin (r, 10);
    const int rw = juce::jmin (r, 130);
    randomizeButton.setBounds (r >= 130 ? 28 + r - 130 : 28, y, rw, bh);
    const int r2 = r - rw;
    const int allW = juce::jmin (r2, 76);
    allButton.setBounds (28, y, allW, bh);
    const int r3 = r2 - allW;
    const int gap = juce::jmin (r3, 10);
    noneButton.setBounds (28 + allW + gap, y, juce::jmin (r3 - gap, 76), bh);

    // Height left for the columns after the heading, the button row and a gap of up to 16. At a
    // height of 448 that is 400 - 88 - 36 - 16 = 260.
    const int avail = ih - top - bh - juce::jmin (ih - top - bh, 16);
    const auto& groups = vesk::getRandomizeGroups();
    int columns = 0;
    // A new column starts wherever the category changes, so groups of one category must be
    // adjacent or it gets a second header.
    for (size_t j = 0; j < groups.size(); ++j)
        if (j == 0 || groups[j].category != groups[j - 1].category)
            ++columns;
    columns = juce::jmax (columns, 1);
    const int colW = iw / columns;

    headers.clear();
    int col = -1, colX = 28, tw = 0, ty = 0, rem = 0;
    for (size_t j = 0; j < groups.size() && j < groupToggles.size(); ++j)
    {
        if (j == 0 || groups[j].category != groups[j - 1].category)
        {
            ++col;
            colX = 28 + col * colW;
            tw = juce::jmax (colW - 14, 0);
            const int hh = juce::jmin (avail, 34);
            headers.push_back ({ groups[j].category, colX, top + 24, tw, hh });
            ty = top + 24 + hh;
            rem = avail - hh;
            const int g = juce::jmin (rem, 4);
            ty += g;
            rem -= g;
        }
        // Rows take 30 each until rem runs out, and later ones get zero height instead of running
        // into the buttons. With 260 available, header and gap leave 222: seven full rows, then
        // one of 12.
        const int t = juce::jmin (rem, 30);
        groupToggles[j]->setBounds (colX, ty, tw, t);
        ty += t;
        rem -= t;
    }
}

void RandomizePage::paint (juce::Graphics& g)
{
    using namespace vesk::ui;
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colour (0xf70a0a0a));

    const int iw = juce::jmax (w - 56, 0);
    const int top = juce::jmin (juce::jmax (h, 0), 88);
    g.setColour (colours::cream);
    g.setFont (makeFont (24.0f, 2));
    g.drawText ("randomize", juce::Rectangle<int> (28, 24, iw, juce::jmax (juce::jmin (top, 60) - 24, 0)),
                juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0x9ef5f3ef));
    // The text's width stops at least 20 short of the intensity block, because min(w / 3, 400) is
    // never less than the block's own min(iw / 3, 360).
    g.setFont (makeFont (13.0f, 1));
    g.drawFittedText ("tick what the randomizer may change. click the randomize key to randomize;\n"
                      "right-click it to open or close this page.",
                      juce::Rectangle<int> (28, juce::jmin (top, 60), juce::jmax (iw - juce::jmin (w / 3, 400) - 20, 0),
                                            top - juce::jmin (top, 60)),
                      juce::Justification::topLeft, 2, 1.0f);

    g.setColour (juce::Colour (0xd9f5f3ef));
    g.setFont (makeFont (11.0f, 2).withExtraKerningFactor (0.18f));
    g.drawText ("INTENSITY", intensityLabelArea, juce::Justification::centredLeft, true);

    const int lit = levelIndex (intensitySlider.getValue());
    const char* words[] = { "BASIC", "MODERATE", "EXTREME" };
    const juce::Justification where[] = { juce::Justification::centredLeft, juce::Justification::centred,
                                          juce::Justification::centredRight };
    // The three words share one rectangle and are kept apart by justification alone.
    for (int i = 0; i < 3; ++i)
    {
        g.setColour (i == lit ? colours::lightRed : juce::Colour (0x80f5f3ef));
        g.setFont (makeFont (9.5f, i == lit ? 2 : 1).withExtraKerningFactor (0.18f));
        g.drawText (words[i], levelArea, where[i], false);
    }

    for (const auto& header : headers)
    {
        // The caption gives up the header's bottom 6 pixels so that the rule, 4 above the bottom
        // edge, clears it.
        drawCaps (g, header.text, juce::Rectangle<float> ((float) header.x, (float) header.y, (float) header.width,
                                                          (float) juce::jmax (header.height - 6, 0)),
                  11.5f, juce::Colour (0xe6f5f3ef), juce::Justification::centredLeft, 2);
        g.setColour (colours::rule);
        g.fillRect (header.x, header.y + header.height - 4, header.width, 1);
    }
}
