/*
 * Layers LFO links over a stock JUCE rotary slider. The links themselves live in the shared
 * matrix, so painting, hit testing and the menu look them up afresh through isLinked and
 * getLinkDepth instead of keeping a copy. Dot drags, menu choices and drops write through the
 * matrix's setSlot, while removal goes through unlink; the menu, a drop and a double-click then
 * call refreshModulation, which starts or stops the timer. A mouse press goes either to a depth
 * dot or to the base slider, and the drag and release that follow must go the same way.
 */
#include "ui/style/ModSlider.h"
#include "ui/style/SorvanLookAndFeel.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/Painting.h"
#include "ui/style/VeskMenu.h"
#include <cmath>

namespace
{
const juce::Colour inkColour { 0xff1b1a18 };
const juce::Colour creamColour { 0xfff5f3ef };

// Rounds to a whole percent and keeps the sign: -0.25 reads "-25%".
juce::String percentText (float depth) { return juce::String (juce::roundToInt (depth * 100.0f)) + "%"; }
} // namespace

ModSlider::ModSlider() : juce::Slider (RotaryHorizontalVerticalDrag, TextBoxBelow) {}

// Stops the ticks while the members that timerCallback reads still exist.
ModSlider::~ModSlider() { stopTimer(); }

// Index 0 is red; every other index gets the grey.
juce::Colour ModSlider::getLfoColour (int lfo) { return juce::Colour (lfo == 0 ? 0xffd03a3au : 0xff9a9288u); }

// The pointer is read on each tick and paint, so the matrix must outlive the knob or be replaced
// here by null first. Null or a negative index makes hasTarget false, and refreshModulation then
// stops a running timer.
void ModSlider::setModulationTable (ModulationMatrix* matrix, int target)
{
    modulationTable = matrix;
    targetIndex = target;
    refreshModulation();
}

void ModSlider::refreshModulation()
{
    const bool linked = hasTarget() && (isLinked (0) || isLinked (1));
    // The running timer doubles as the memory of whether the knob was linked at the last call, so
    // no separate flag can drift from it.
    if (linked == isTimerRunning())
        return;
    if (linked)
        startTimer (33);
    else
        stopTimer();
    repaint();
}

void ModSlider::timerCallback()
{
    // A link can vanish from the shared matrix without this knob being told, so each tick checks
    // first. A link added elsewhere shows only after a call to refreshModulation, as no timer runs
    // before it.
    refreshModulation();
    if (! isTimerRunning())
        return; // unlinked: refreshModulation has repainted

    // Between user actions only the live dot moves. Repaint the knob when the rings or the dots
    // beside it change, else only where the dot was and is, and nothing while it stays on its pixel.
    juce::int64 rings = 17;
    // Folds the links into one number. An absent link adds 0 and a link at depth 0 adds 1, so the
    // two differ; depth 0.25 adds 250001.
    for (int lfo = 0; lfo < ModulationMatrix::numLfos; ++lfo)
        rings = rings * 31 + (isLinked (lfo) ? 1 + juce::roundToInt (getLinkDepth (lfo) * 1.0e6f) : 0);
    rings = rings * 31 + juce::roundToInt (valueToProportionOfLength (getValue()) * 1.0e6);
    // Whole pixels make the comparison with the last tick exact, and the extra pixel takes in the
    // dot's soft edge.
    const auto dot = getLiveDotBounds().getSmallestIntegerContainer().expanded (1);
    if (rings != shownRings)
    {
        shownRings = rings;
        shownDot = dot;
        repaint();
        return;
    }
    if (dot == shownDot)
        return;
    // The union wipes the dot from its old place while painting it at the new one.
    repaint (shownDot.getUnion (dot));
    shownDot = dot;
}

juce::Rectangle<float> ModSlider::getLiveDotBounds()
{
    if (! hasTarget())
        return {};
    const auto centre = getKnobCentre();
    const float R = getRingRadius();
    const double p = valueToProportionOfLength (getValue());
    // The offset is a share of the knob's travel: a value at 0.5 with an offset of 0.2 puts the
    // dot at 0.7. angleOf clamps the sum, so the dot waits at the end of the travel when the LFO
    // pushes past it.
    const float a = angleOf (p + (double) modulationTable->liveOffsets[targetIndex].load());
    return juce::Rectangle<float> (6.0f, 6.0f).withCentre ({ centre.x + std::sin (a) * R, centre.y - std::cos (a) * R });
}

bool ModSlider::isLinked (int lfo) const
{
    if (! hasTarget() || lfo < 0 || lfo >= ModulationMatrix::numLfos)
        return false;
    // A free slot holds -1 and hasTarget has ensured an index of at least 0, so free slots can't
    // match.
    for (const auto& slot : modulationTable->slots[lfo])
        if (slot.target.load() == targetIndex)
            return true;
    return false;
}

// Returns 0 both for no link and for a link at depth 0; isLinked tells them apart.
float ModSlider::getLinkDepth (int lfo) const
{
    if (! hasTarget() || lfo < 0 || lfo >= ModulationMatrix::numLfos)
        return 0.0f;
    for (const auto& slot : modulationTable->slots[lfo])
        if (slot.target.load() == targetIndex)
            return slot.depth.load();
    return 0.0f;
}

// Does no range check on the index, unlike isLinked, so pass one from getDotAt or from a loop over
// numLfos. It neither repaints nor stops the timer: callers follow it with refreshModulation and
// repaint.
void ModSlider::unlink (int lfo)
{
    if (! hasTarget())
        return;
    // Goes on after the first match: a second slot with the same target would otherwise keep the
    // link alive.
    for (auto& slot : modulationTable->slots[lfo])
        if (slot.target.load() == targetIndex)
        {
            // With the target gone first, the slot matches no knob while its old depth is still in
            // place.
            slot.target.exchange (-1);
            slot.depth.exchange (0.0f);
        }
}

//==============================================================================
juce::Point<float> ModSlider::getKnobCentre() const { return vesk::ui::getKnobBounds (*this).getCentre(); }

// The 2.5 px ring stroke is centred here, so it covers 1.25 to 3.75 px outside the knob's edge.
float ModSlider::getRingRadius() const { return vesk::ui::getKnobBounds (*this).getWidth() / 2.0f + 2.5f; }

float ModSlider::angleOf (double proportion) const
{
    const auto rotary = getRotaryParameters();
    return rotary.startAngleRadians
           + (float) juce::jlimit (0.0, 1.0, proportion) * (rotary.endAngleRadians - rotary.startAngleRadians);
}

juce::Rectangle<float> ModSlider::getDotBounds (int lfo) const
{
    if (! isLinked (lfo))
        return {};
    // The second LFO's dot moves down only when the first has one too; alone it takes the upper
    // place. With both, the 12 px dots are 4 px apart.
    const int k = (lfo == 1 && isLinked (0)) ? 1 : 0;
    const auto centre = getKnobCentre();
    const float dotX = centre.x + getRingRadius() + vesk::ui::props::getDotGap (*this);
    // A dot that would cross the right edge is dropped whole. The link stays, with its ring and
    // its menu entries.
    if (dotX + 6.0f > (float) getWidth())
        return {};
    return { dotX - 6.0f, centre.y - 12.0f + 16.0f * (float) k, 12.0f, 12.0f };
}

int ModSlider::getDotAt (juce::Point<float> p) const
{
    for (int lfo = 0; lfo < ModulationMatrix::numLfos; ++lfo)
    {
        const auto dot = getDotBounds (lfo);
        // The empty check matters: an empty rectangle grown by 3 px would catch points near the
        // component's corner. Two grown dots overlap by 2 px, where the lower index wins.
        if (! dot.isEmpty() && dot.expanded (3.0f).contains (p))
            return lfo;
    }
    return -1;
}

// The dots lie beside the knob, so they are tested apart from the circle. Mouse events in the
// corners outside both go to whatever is behind.
bool ModSlider::hitTest (int x, int y)
{
    const juce::Point<float> p ((float) x, (float) y);
    return getDotAt (p) >= 0 || p.getDistanceFrom (getKnobCentre()) <= getRingRadius() + 10.0f;
}

//==============================================================================
void ModSlider::paint (juce::Graphics& g)
{
    juce::Slider::paint (g);
    if (! hasTarget())
        return;

    const auto centre = getKnobCentre();
    const float R = getRingRadius();
    const auto contrast = vesk::ui::isBlackSurface (*this) ? creamColour : inkColour;
    const double p = valueToProportionOfLength (getValue());

    if (dropHover)
    {
        g.setColour (contrast.withAlpha ((juce::uint8) 0x40));
        g.drawEllipse (juce::Rectangle<float> (2.0f * (R + 4.0f), 2.0f * (R + 4.0f)).withCentre (centre), 2.0f);
    }

    // Counts rings drawn, not LFO indices, so a lone second LFO gets the innermost ring. The 4 px
    // step leaves 1.5 px between the 2.5 px strokes.
    int rings = 0;
    for (int lfo = 0; lfo < ModulationMatrix::numLfos; ++lfo)
    {
        if (! isLinked (lfo))
            continue;
        // The swing goes both ways, so the sign doesn't matter to the ring. At value 0.9 and depth
        // 0.25 it runs from 0.65 to 1.15, which angleOf cuts to 1.
        const double d = std::abs (getLinkDepth (lfo));
        const float radius = R + 4.0f * (float) rings;
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, angleOf (p - d), angleOf (p + d), true);
        g.setColour (getLfoColour (lfo).withAlpha ((juce::uint8) 0xd9));
        g.strokePath (arc, juce::PathStrokeType (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        ++rings;
    }

    // Drawn after the rings so that it lies on top of the innermost one.
    if (rings > 0)
    {
        g.setColour (contrast);
        g.fillEllipse (getLiveDotBounds());
    }

    for (int lfo = 0; lfo < ModulationMatrix::numLfos; ++lfo)
    {
        const auto dot = getDotBounds (lfo);
        if (dot.isEmpty())
            continue;
        const float d = getLinkDepth (lfo);
        const bool active = lfo == hoverLfo || lfo == dragLfo;
        const auto colour = getLfoColour (lfo);

        g.setColour (colour.withAlpha ((juce::uint8) 0x40));
        g.fillEllipse (dot);

        juce::Path pie;
        // The slice opens clockwise from the top by the size of the depth: 0.25 fills a quarter, 1
        // the whole dot. The sign is left to the minus bar below.
        pie.addPieSegment (dot.reduced (1.5f), 0.0f, std::abs (d) * juce::MathConstants<float>::twoPi, 0.0f);
        g.setColour (colour);
        g.fillPath (pie);
        g.drawEllipse (dot.reduced (0.5f), active ? 1.6f : 1.0f);

        if (d < 0.0f)
            g.fillRect (juce::Rectangle<float> (6.0f, 1.6f).withCentre (dot.getCentre()));

        if (active)
        {
            g.setColour (contrast);
            g.setFont (juce::Font (11.0f, juce::Font::bold));
            g.drawText (percentText (d), juce::Rectangle<float> (dot.getCentreX() - 20.0f, dot.getCentreY() - 22.0f, 40.0f, 14.0f),
                        juce::Justification::centred, true);
        }
    }
}

//==============================================================================
void ModSlider::mouseMove (const juce::MouseEvent& e)
{
    const int dot = getDotAt (e.position);
    // Acting only on a change spares a repaint for every mouse move within the same dot.
    if (dot != hoverLfo)
    {
        hoverLfo = dot;
        setMouseCursor (dot >= 0 ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
        repaint();
    }
    juce::Slider::mouseMove (e);
}

void ModSlider::mouseEnter (const juce::MouseEvent& e)
{
    // The last knob's tip would stay over this one's caption until the tip window looks again.
    vesk::ui::hideTooltipsOver (*this);
    juce::Slider::mouseEnter (e);
}

void ModSlider::mouseExit (const juce::MouseEvent& e)
{
    if (hoverLfo >= 0)
    {
        hoverLfo = -1;
        setMouseCursor (juce::MouseCursor::NormalCursor);
        repaint();
    }
    juce::Slider::mouseExit (e);
}

void ModSlider::mouseDown (const juce::MouseEvent& e)
{
    // Cleared before the early returns, so a press kept from the slider can't leave the flag of
    // the last one standing.
    pressWentToSlider = false;
    const int dot = getDotAt (e.position);

    if (e.mods.isPopupMenu())
    {
        if (dot >= 0 || hasTarget())
        {
            showModulationMenu();
            return;
        }
    }
    else if (dot >= 0)
    {
        // A press on a dot belongs to the dot: the slider sees none of it, so a double-click that
        // unlinks sends the host no empty change gesture.
        if (e.getNumberOfClicks() == 1)
        {
            // The depth at the press stays the base for the whole drag, so rounding can't build up
            // from one event to the next.
            dragLfo = dot;
            dragStartDepth = getLinkDepth (dot);
            repaint();
        }
        return;
    }

    pressWentToSlider = true;
    juce::Slider::mouseDown (e);
}

void ModSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (dragLfo < 0)
    {
        if (pressWentToSlider)
            juce::Slider::mouseDrag (e);
        return;
    }
    // Upward distance is negative, hence the subtraction. From depth 0.1, 75 px up gives 0.6, or
    // 0.225 with shift held.
    const float pixelsPerUnit = e.mods.isShiftDown() ? 600.0f : 150.0f;
    const float depth = juce::jlimit (-1.0f, 1.0f, dragStartDepth - (float) e.getDistanceFromDragStartY() / pixelsPerUnit);
    if (hasTarget())
        modulationTable->setSlot (dragLfo, targetIndex, depth);
    repaint();
}

void ModSlider::mouseUp (const juce::MouseEvent& e)
{
    // The slider never saw this press, so it isn't sent the release either.
    if (dragLfo >= 0)
    {
        dragLfo = -1;
        repaint();
        return;
    }
    if (pressWentToSlider)
        juce::Slider::mouseUp (e);
    pressWentToSlider = false;
}

void ModSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int dot = getDotAt (e.position);
    if (dot < 0)
    {
        juce::Slider::mouseDoubleClick (e);
        return;
    }
    unlink (dot);
    // The dot under the mouse no longer exists, so neither hover nor drag may go on naming its
    // LFO.
    hoverLfo = -1;
    dragLfo = -1;
    refreshModulation();
    repaint();
}

//==============================================================================
juce::PopupMenu ModSlider::buildModulationMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("modulation");
    const SafePointer<ModSlider> safe (this);

    // Every action writes through the matrix's slot rule and is dropped once the knob is gone.
    auto setDepth = [safe] (int lfo, float depth)
    {
        // Captures by value, because the action runs after this function has returned.
        return [safe, lfo, depth]
        {
            // Checked when the item is chosen, as the knob or its target may have gone while the
            // menu was open.
            if (safe == nullptr || ! safe->hasTarget())
                return;
            safe->modulationTable->setSlot (lfo, safe->targetIndex, depth);
            safe->refreshModulation();
            safe->repaint();
        };
    };

    for (int lfo = 0; lfo < ModulationMatrix::numLfos; ++lfo)
    {
        const juce::String name = "lfo " + juce::String (lfo + 1);
        if (! isLinked (lfo))
        {
            menu.addItem ("move with " + name, setDepth (lfo, 0.25f));
            continue;
        }

        const float d = getLinkDepth (lfo);
        // Presets change the size and keep the direction: choosing 25% on a link at -0.5 gives
        // -0.25. Depth 0 counts as positive.
        const float sign = d < 0.0f ? -1.0f : 1.0f;
        juce::PopupMenu sub;
        // A preset is ticked when the depth lies within half a percent of it: 0.253 ticks 25%.
        for (const float amount : { 0.1f, 0.25f, 0.5f, 1.0f })
            sub.addItem (juce::String (juce::roundToInt (amount * 100.0f)) + "%", true,
                         std::abs (std::abs (d) - amount) < 0.005f, setDepth (lfo, sign * amount));
        sub.addSeparator();
        sub.addItem ("invert", true, d < 0.0f, setDepth (lfo, -d));
        sub.addItem ("remove from " + name, [safe, lfo]
                     {
                         if (safe == nullptr)
                             return;
                         safe->unlink (lfo);
                         safe->refreshModulation();
                         safe->repaint();
                     });
        // The two escaped bytes are a middle dot in UTF-8, which needs fromUTF8 because a plain
        // char string is taken as ASCII.
        menu.addSubMenu (name + juce::String::fromUTF8 (" \xc2\xb7 ") + percentText (d), sub);
    }
    return menu;
}

void ModSlider::showModulationMenu() { VeskMenu::show (buildModulationMenu(), *this); }

//==============================================================================
bool ModSlider::isInterestedInDragSource (const SourceDetails& details)
{
    return hasTarget() && details.description.toString().startsWith ("LFO");
}

void ModSlider::itemDragEnter (const SourceDetails&)
{
    dropHover = true;
    repaint();
}

void ModSlider::itemDragExit (const SourceDetails&)
{
    dropHover = false;
    repaint();
}

void ModSlider::itemDropped (const SourceDetails& details)
{
    dropHover = false;
    // "LFO2" yields 2, hence slot row 1. Text without a trailing number yields 0 and links
    // nothing.
    const int n = details.description.toString().getTrailingIntValue();
    // An LFO already linked keeps its depth; dropping it again doesn't reset it to 0.25.
    if ((n == 1 || n == 2) && hasTarget() && ! isLinked (n - 1))
        modulationTable->setSlot (n - 1, targetIndex, 0.25f);
    refreshModulation();
    repaint();
}
