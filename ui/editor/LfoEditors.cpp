/*
 * Shows two LFOs as compact cards and as full editors, and lets the user link them to modulation
 * targets and set the depths. The links live in the processor's modulation matrix, whose slots are
 * read and written as atomics by the small helpers; the components keep no copy of them, only a
 * fingerprint of the last state shown. Edits go straight into the slots, and a timer in each card
 * and editor polls the slots and the current LFO value, so a change made elsewhere appears at a
 * later tick. The card draws its slow-changing part from a cached picture that must be dropped
 * when its size, position, parent or text changes, while the trace is painted afresh. Parameter
 * attachments bind the keys, boxes and rate slider, and are made after the controls have been
 * filled.
 */
#include "ui/editor/LfoEditors.h"
#include "core/ModulationMatrix.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "ui/editor/EditorLayout.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/ModSlider.h"
#include "ui/style/Painting.h"
#include "ui/style/UiResources.h"

#include <cmath>

namespace props = vesk::ui::props;

juce::String lfoName (int lfo)
{
    return "LFO" + juce::String (lfo + 1);
}

// An index outside the target list gives an empty string, which matches no entry and is returned
// as it is. An ID in the table is replaced by its label, so "mix" is shown as "wet"; an ID without
// an entry is shown unchanged.
juce::String lfoTargetDisplayName (int targetIndex)
{
    const auto& ids = vesk::getModulationTargetIds();
    const auto id = juce::isPositiveAndBelow (targetIndex, ids.size()) ? ids[targetIndex] : juce::String();
    static const std::pair<const char*, const char*> names[] = {
        { "intensity", "intensity" }, { "balance", "balance" }, { "tail", "tail" },     { "space", "space" },
        { "mix", "wet" },             { "output", "out" },      { "tape", "tape" },     { "autoEq", "auto eq" },
        { "preDelay", "pre-delay" },  { "size", "size" },       { "damping", "damping" }, { "duck", "ducking" },
        { "duckRelease", "release" } };
    for (auto [from, to] : names)
        if (id == from)
            return to;
    return id;
}

namespace vesk::lfo
{
int depthPercent (float depth)
{
    return nint ((double) depth * 100.0);
}

// The lfo number indexes the slots as it stands, here and in the helpers below. The card and the
// module meet this by clamping their own number to 0..1 once, in the constructor.
float getDepth (VeskAudioProcessor& p, int lfo, int target)
{
    for (auto& slot : p.modulationMatrix.slots[lfo])
        if (slot.target.load() == target)
            return slot.depth.load();
    return 0.0f;
}

void setDepth (VeskAudioProcessor& p, int lfo, int target, float depth)
{
    auto& slots = p.modulationMatrix.slots[lfo];
    for (auto& slot : slots)
        if (slot.target.load() == target)
        {
            slot.depth.exchange (depth);
            return;
        }
    // The search for a free slot starts only after the whole row has been checked for the target.
    // Taking an empty slot on the first pass could link a target twice when its own slot comes
    // later in the row.
    for (auto& slot : slots)
        if (slot.target.load() < 0)
        {
            // The depth goes in before the target, because a slot counts as linked once its target
            // is 0 or more. A reader that sees the new target then finds its depth already there
            // and not the one left from before.
            slot.depth.exchange (depth);
            slot.target.exchange (target);
            return;
        }
}

void unlink (VeskAudioProcessor& p, int lfo, int target)
{
    for (auto& slot : p.modulationMatrix.slots[lfo])
        if (slot.target.load() == target)
        {
            // The reverse of the order in setDepth: the slot stops counting as linked before its
            // depth drops to 0. The loop goes on after a match, so a target held by several slots
            // is removed from them all.
            slot.target.exchange (-1);
            slot.depth.exchange (0.0f);
        }
}

// Entries follow slot order. Links of 0.5 to "intensity" and -0.25 to "size" give "intensity 50%
// size -25%"; with a third link the text shrinks to the first entry and a count of the others,
// "intensity 50%  +2".
juce::String summaryText (VeskAudioProcessor& p, int lfo)
{
    juce::StringArray entries;
    for (auto& slot : p.modulationMatrix.slots[lfo])
        if (const int t = slot.target.load(); t >= 0)
            entries.add (lfoTargetDisplayName (t) + " " + juce::String (depthPercent (slot.depth.load())) + "%");
    // LfoCard::paintStill compares the summary with this exact text to choose the grey colour, so
    // the two strings must be changed together.
    if (entries.isEmpty())
        return "drag onto a knob";
    if (entries.size() <= 2)
        return entries.joinIntoString ("  ");
    return entries[0] + "  +" + juce::String (entries.size() - 1);
}

bool startLfoDrag (juce::Component& source, int lfo, bool module)
{
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (&source);
    // The check for a running drag also lets LfoModule::mouseDrag call this on every mouse move
    // without a flag of its own: calls after the first return false here.
    if (container == nullptr || container->isDragAndDropActive())
        return false;

    // The image starts out cleared, so the corners outside the rounded rectangle stay transparent
    // while the tag is dragged.
    juce::Image tag (juce::Image::ARGB, 64, 22, true);
    {
        juce::Graphics g (tag);
        g.setColour (ModSlider::getLfoColour (lfo));
        g.fillRoundedRectangle (0.0f, 0.0f, 64.0f, 22.0f, 6.0f);
        if (module)
        {
            g.setColour (juce::Colour (0xff111111));
            g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::bold));
            g.drawText ("LFO " + juce::String (lfo + 1), juce::Rectangle<int> (0, 0, 64, 22), juce::Justification::centred, true);
        }
        else
        {
            g.setColour (vesk::ui::colours::cream);
            g.setFont (vesk::ui::makeFont (12.0f, 2));
            g.drawText ("lfo " + juce::String (lfo + 1), juce::Rectangle<int> (0, 0, 64, 22), juce::Justification::centred, true);
        }
    }
    container->startDragging (lfoName (lfo), &source, juce::ScaledImage (tag, 1.0), false, nullptr, nullptr);
    return true;
}
} // namespace vesk::lfo

namespace
{
/** The LFO settings' toggles look the same on the card and the module. */
void setUpLfoKey (juce::ToggleButton& b, const char* tooltip)
{
    b.setClickingTogglesState (true);
    b.getProperties().set (props::style, "minikey");
    b.setTooltip (tooltip);
}

constexpr const char* syncTip = "lock the rate to the song tempo";
constexpr const char* retrigTip = "restart the lfo when you press play";

// Returns null when the parameter tree has no such ID, and the control then stays unbound. The
// caller must keep the result, as the binding lasts only as long as the attachment, and the
// control has to outlive it.
template <typename Attachment, typename Control>
std::unique_ptr<Attachment> attachIfPresent (VeskAudioProcessor& p, const juce::String& id, Control& control)
{
    if (p.parameters.getParameter (id) == nullptr)
        return nullptr;
    return std::make_unique<Attachment> (p.parameters, id, control);
}

// Spreads the values evenly from xs to xs + ws, oldest at the left. There must be at least two of
// them, since the spacing divides by n - 1: 90 values make 89 steps. A value of 1 lies at mid -
// amplitude, the top, because y grows downwards.
juce::Path lfoTracePath (const std::vector<float>& history, float xs, float ws, float mid, float amplitude)
{
    juce::Path path;
    const auto n = history.size();
    for (size_t j = 0; j < n; ++j)
    {
        const float x = xs + (float) j * ws / (float) (n - 1);
        const float y = mid - amplitude * history[j];
        if (j == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
    return path;
}

/** Visible along with every parent. Unlike isShowing() it does not ask the window system whether
    the window is minimised, a round trip to the X server that 30 ticks a second would pay for. */
bool visibleWithParents (const juce::Component& c)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (! p->isVisible())
            return false;
    return true;
}

/** A fingerprint of the LFO's eight links: a tick rebuilds texts only when it changes. */
juce::int64 lfoSlotsFingerprint (VeskAudioProcessor& p, int lfo)
{
    // Each step multiplies by 31, so the same links in other slots give another number. Depths
    // enter in steps of 0.000001, much finer than the whole percents shown, so a change that
    // alters a text is not lost to this rounding.
    juce::int64 h = 17;
    for (auto& slot : p.modulationMatrix.slots[lfo])
        h = h * 31 + slot.target.load() * 1000003 + (juce::int64) juce::roundToInt (slot.depth.load() * 1.0e6f);
    return h;
}

// Drops the oldest value and puts the new one last, keeping the length, so the history must not be
// empty. A value of 1.7 is stored as 1, and NaN or infinity as 0, which keeps the trace inside its
// box and its path free of invalid points.
void scrollLfoHistory (std::vector<float>& history, float value)
{
    std::rotate (history.begin(), history.begin() + 1, history.end());
    history.back() = std::isfinite (value) ? juce::jlimit (-1.0f, 1.0f, value) : 0.0f;
}
} // namespace

namespace
{
struct CardGeometry
{
    float x0, titleY, w, th, summaryY, lh, traceTop, traceHeight;
};

// Hands out the height in order: title, summary, then the trace takes what is left. A content area
// 60 high has 48 inside its margins: 16 for the title, 14 for the summary at the bottom and 18 for
// the trace between them. At 40 the title still gets 16, the summary 12 and the trace 0; no height
// goes negative.
CardGeometry cardGeometry (juce::Rectangle<float> content)
{
    CardGeometry c {};
    c.x0 = content.getX() + 9.0f;
    float y = content.getY() + 6.0f;
    c.w = juce::jmax (content.getWidth() - 18.0f, 0.0f);
    float h = juce::jmax (content.getHeight() - 12.0f, 0.0f);
    c.titleY = y;
    c.th = juce::jmin (h, 16.0f);
    y += c.th;
    h -= c.th;
    c.lh = juce::jmin (h, 14.0f);
    c.summaryY = y + h - c.lh;
    h -= c.lh;
    c.traceTop = y;
    c.traceHeight = h;
    return c;
}
} // namespace

//==============================================================================
LfoCard::LfoCard (VeskAudioProcessor& p, int lfo)
    : processor (p), lfoIndex (juce::jlimit (0, 1, lfo))
{
    setUpLfoKey (syncToggle, syncTip);
    setUpLfoKey (retrigToggle, retrigTip);
    addAndMakeVisible (syncToggle);
    addAndMakeVisible (retrigToggle);
    // The attachments are declared after the toggles in the class, so they are destroyed first and
    // can still detach from live buttons.
    syncAttachment = attachIfPresent<juce::AudioProcessorValueTreeState::ButtonAttachment> (p, vesk::lfoSyncId (lfoIndex), syncToggle);
    retrigAttachment = attachIfPresent<juce::AudioProcessorValueTreeState::ButtonAttachment> (p, vesk::lfoRetrigId (lfoIndex), retrigToggle);
    setTooltip ("drag onto a knob");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The history needs its full length before the first tick, which shifts it in place. At 30
    // ticks a second, 90 values cover about three seconds.
    history.assign (90, 0.0f);
    startTimer (33);
}

LfoCard::~LfoCard()
{
    stopTimer();
}

// The picture includes what the ancestors paint at the card's old position, so a move makes it
// wrong even though the card itself looks the same.
void LfoCard::moved() { still.reset(); }

// An opaque component must cover all its pixels, which the card does only with a parent, when
// paint() fills it from the picture. Without one it draws straight into the context and leaves the
// rest see-through. A new ancestor also means a new background, hence the reset.
void LfoCard::parentHierarchyChanged()
{
    // In a window the card paints what lies behind it from a cached picture, so its 30 ticks a
    // second repaint the card alone and not the window under it.
    setOpaque (getParentComponent() != nullptr);
    still.reset();
}

void LfoCard::resized()
{
    still.reset();
    // The keys take the bottom 30 pixels while getFace() ends 40 above the bottom, leaving a gap
    // of 10. A card 150 high has its face at 0..110 and its keys at 120..150.
    const int s = juce::jmin (getHeight(), 30);
    syncToggle.setBounds (0, getHeight() - s, 96, s);
    retrigToggle.setBounds (juce::jmin (getWidth(), getWidth() / 2), getHeight() - s, 100, s);
}

void LfoCard::timerCallback()
{
    // The history scrolls even while the card is hidden, so the trace has no gap when the card is
    // shown again.
    scrollLfoHistory (history, processor.modulationMatrix.lfoValues[lfoIndex].load());
    if (! visibleWithParents (*this))
        return; // the first tick after the strip opens catches up with the links
    if (const auto slots = lfoSlotsFingerprint (processor, lfoIndex); slots != shownSlots)
    {
        shownSlots = slots;
        // A changed link need not change the text. With three links only the first depth is shown,
        // so turning the third leaves the picture valid and just the trace is repainted. When the
        // text does differ, the whole face is repainted, which takes in the trace.
        if (auto text = vesk::lfo::summaryText (processor, lfoIndex); text != summary)
        {
            summary = std::move (text);
            still.reset();
            repaint (getFace());
            return;
        }
    }
    repaint (getTraceArea());
}

juce::Rectangle<int> LfoCard::getTraceArea() const
{
    // The trace stays within its box (values are held to -1..1); the margin takes the stroke and
    // the head's dot.
    const auto c = cardGeometry (vesk::ui::getCardContentArea (getFace().toFloat()));
    // These insets must match the ones in paintLive(), or parts of the trace would be drawn
    // outside the area that a tick repaints.
    const auto box = vesk::ui::nonNegative (c.x0 + 2.0f, c.traceTop + 4.0f, c.w - 4.0f, c.traceHeight - 8.0f);
    return box.expanded (5.0f).getSmallestIntegerContainer().getIntersection (getFace());
}

void LfoCard::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging || nint (e.getDistanceFromDragStart()) < 6)
        return;
    // Set whether or not the drag starts, so there is one attempt per press and the release that
    // follows does not count as a click.
    dragging = true;
    vesk::lfo::startLfoDrag (*this, lfoIndex, false);
}

void LfoCard::mouseUp (const juce::MouseEvent& e)
{
    if (dragging)
    {
        dragging = false;
        return;
    }
    // A click is a press that moved less than 6 pixels and was released on the face; a release in
    // the strip below, beside the keys, opens nothing.
    const auto face = getFace();
    if (face.contains (e.getPosition()) && onOpen)
        onOpen (lfoIndex);
    dragging = false;
}

namespace vesk::lfo
{
// Collects the ancestors from the inside out, then paints them from the outside in, so that nearer
// ones cover farther ones. It calls paint() directly, so siblings of the component and other
// children of the ancestors do not appear.
void paintAncestorsBehind (juce::Graphics& g, juce::Component& component)
{
    std::vector<juce::Component*> chain;
    for (auto* a = component.getParentComponent(); a != nullptr; a = a->getParentComponent())
    {
        chain.push_back (a);
        auto* next = a->getParentComponent();
        if (a->isOpaque() || next == nullptr || dynamic_cast<juce::AudioProcessorEditor*> (next) != nullptr)
            break;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        juce::Graphics::ScopedSaveState state (g);
        // Puts the ancestor's origin where it lies as seen from the component: for a component at
        // (40, 100) inside it, that is (-40, -100). The saved state undoes the shift before the
        // next ancestor.
        g.setOrigin (-(*it)->getLocalPoint (&component, juce::Point<int>()));
        (*it)->paint (g);
    }
}

// Only a missing picture or a changed pixel scale causes a new render. A new component size or a
// changed background is not noticed here, so the owner has to call reset() for those.
void vesk::lfo::StillPicture::draw (juce::Graphics& g, juce::Component& c, const std::function<void (juce::Graphics&)>& paintStill)
{
    const float now = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! image.isValid() || std::abs (now - scale) > 0.001f)
    {
        scale = now;
        // Sizes are rounded up so that no edge pixel is left out: 101 wide at a scale of 1.5 gives
        // 152. The minimum of 1 keeps the image valid for an empty component. RGB has no
        // transparency, which is why the ancestors are painted in first.
        image = juce::Image (juce::Image::RGB, juce::jmax (1, (int) std::ceil ((float) c.getWidth() * scale)),
                             juce::jmax (1, (int) std::ceil ((float) c.getHeight() * scale)), true);
        juce::Graphics sg (image);
        sg.addTransform (juce::AffineTransform::scale (scale));
        paintAncestorsBehind (sg, c);
        paintStill (sg);
        ++renders;
    }
    vesk::ui::drawOnDevicePixels (g, image, scale, c);
}
} // namespace vesk::lfo

void LfoCard::paint (juce::Graphics& g)
{
    if (getParentComponent() == nullptr)
    {
        paintStill (g);
        paintLive (g);
        return;
    }
    still.draw (g, *this, [this] (juce::Graphics& sg) { paintStill (sg); });
    paintLive (g);
}


// Besides drawing, this stores the text it draws in summary, so timerCallback compares the next
// text with what the picture really shows.
void LfoCard::paintStill (juce::Graphics& g)
{
    const auto content = vesk::ui::drawCard (g, getFace().toFloat());
    const auto c = cardGeometry (content);
    g.setColour (vesk::ui::colours::softCream);
    g.setFont (juce::Font (12.0f));
    g.drawText ("lfo " + juce::String (lfoIndex + 1), juce::Rectangle<float> (c.x0, c.titleY, c.w, c.th),
                juce::Justification::centredLeft, true);

    // The summary changes only with the links; the tick drops this picture when it does.
    summary = vesk::lfo::summaryText (processor, lfoIndex);
    const bool none = summary == "drag onto a knob";
    g.setColour (none ? vesk::ui::colours::grey : vesk::ui::colours::softCream);
    g.setFont (juce::Font (10.5f));
    g.drawText (summary, juce::Rectangle<float> (c.x0, c.summaryY, c.w, c.lh), juce::Justification::centred, true);
}

void LfoCard::paintLive (juce::Graphics& g)
{
    const auto c = cardGeometry (vesk::ui::getCardContentArea (getFace().toFloat()));

    const float xs = c.x0 + 2.0f, ws = juce::jmax (c.w - 4.0f, 0.0f), ys = c.traceTop + 4.0f;
    const float hs = juce::jmax (c.traceHeight - 8.0f, 0.0f);
    // The factor 0.45 leaves a twentieth of the height free at the top and the bottom: in a box 40
    // high, values of 1 and -1 lie at 2 and 38.
    const auto path = lfoTracePath (history, xs, ws, ys + hs / 2.0f, hs * 0.45f);
    g.setColour (juce::Colour (0xd9e9e5dc));
    g.strokePath (path, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    // The same formula as the last point of lfoTracePath, so the dot sits on the end of the line.
    const juce::Point<float> last (xs + ws, ys + hs / 2.0f - hs * 0.45f * history.back());
    g.setColour (vesk::ui::colours::red);
    g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre (last));
}

//==============================================================================
LfoModule::LfoModule (VeskAudioProcessor& p, int lfo)
    : processor (p), lfoIndex (juce::jlimit (0, 1, lfo))
{
    // Item IDs start at 1 because a combo box uses 0 for no selection. The attachments go by the
    // position of an item, so the names must be added in the order of the parameter's choices.
    int id = 1;
    for (const auto& name : vesk::getLfoShapeNames())
        shapeBox.addItem (name.toLowerCase(), id++);
    id = 1;
    for (const auto& name : vesk::getLfoDivisionNames())
        divisionBox.addItem (name, id++);
    for (auto* box : { &shapeBox, &divisionBox })
    {
        box->setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff0b0b0b));
        box->setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff2e2e2e));
        box->setColour (juce::ComboBox::textColourId, vesk::ui::colours::softCream);
        box->setColour (juce::ComboBox::arrowColourId, vesk::ui::colours::grey);
        addAndMakeVisible (*box);
    }

    rateSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    rateSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 66, 26);
    rateSlider.getProperties().set (props::bigReadout, true);
    rateSlider.setTooltip ("how fast the lfo moves");
    shapeBox.setTooltip ("the lfo's shape");
    rateSlider.setColour (juce::Slider::textBoxTextColourId, vesk::ui::colours::ink);
    rateSlider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (rateSlider);

    setUpLfoKey (syncToggle, syncTip);
    setUpLfoKey (retrigToggle, retrigTip);
    addAndMakeVisible (syncToggle);
    addAndMakeVisible (retrigToggle);

    // Attachments set their control to the parameter's current value as they are made, so both
    // boxes must already hold their items.
    shapeAttachment = attachIfPresent<ComboAttachment> (p, vesk::lfoShapeId (lfoIndex), shapeBox);
    divisionAttachment = attachIfPresent<ComboAttachment> (p, vesk::lfoDivId (lfoIndex), divisionBox);
    syncAttachment = attachIfPresent<ButtonAttachment> (p, vesk::lfoSyncId (lfoIndex), syncToggle);
    retrigAttachment = attachIfPresent<ButtonAttachment> (p, vesk::lfoRetrigId (lfoIndex), retrigToggle);
    rateAttachment = attachIfPresent<SliderAttachment> (p, vesk::lfoRateId (lfoIndex), rateSlider);

    history.assign (120, 0.0f);
    startTimer (33);
}

LfoModule::~LfoModule()
{
    stopTimer();
}

void LfoModule::flash()
{
    // timerCallback takes off 0.025 per tick, so the flash fades in about 40 ticks, some 1.3
    // seconds. A second call during the fade starts it again at full strength.
    flashLevel = 1.0f;
    repaint();
}

void LfoModule::resized()
{
    const int W = getWidth();
    int rest = getHeight(), y = 0;
    // Hands out up to the wanted height from the top and moves y along. Once the height runs out,
    // the remaining parts get 0 and not a negative size.
    auto take = [&] (int want) { const int got = juce::jmin (rest, want); rest -= got; y += got; return got; };

    const int hh = take (32);
    const int hx = juce::jmin (W, 96);
    shapeBox.setBounds (hx, 3, juce::jmax (W - hx, 0), juce::jmax (hh - 6, 0));
    const int hintTop = y;
    const int e = take (20);
    hintArea = { 2, hintTop, juce::jmax (W - 2, 0), e };
    take (4);
    const int displayTop = y;
    // The 154 kept back are the 92 of rows and gaps below the trace plus 62 for the list, enough
    // for two lines of chips. At a height of 300, 244 remain here, so the trace gets 90 and the
    // list 62; at 500 the trace stops at 200 and the list gets 152.
    const int f = take (juce::jmax (60, juce::jmin (rest - 154, 200)));
    displayArea = { 0, displayTop, W, f };
    take (10);
    const int rowTop = y;
    const int r = take (34);
    // The rate slider and the division box share this row; timerCallback shows one of them,
    // depending on the sync toggle.
    rateSlider.setBounds (0, rowTop, W, r);
    divisionBox.setBounds (0, rowTop + 3, W, juce::jmax (r - 6, 0));
    take (8);
    const int toggleTop = y;
    const int t = take (30);
    syncToggle.setBounds (0, toggleTop, 96, t);
    retrigToggle.setBounds (W / 2, toggleTop, 100, t);
    take (10);
    listArea = { 0, y, W, rest };
}

void LfoModule::timerCallback()
{
    // Polling the toggle also catches a sync change that came through the parameter. This runs
    // before the visibility check, so the right control is already up when the module appears.
    const bool synced = syncToggle.getToggleState();
    if (divisionBox.isVisible() != synced)
        divisionBox.setVisible (synced);
    if (rateSlider.isVisible() == synced)
        rateSlider.setVisible (! synced);
    scrollLfoHistory (history, processor.modulationMatrix.lfoValues[lfoIndex].load());
    flashLevel = juce::jmax (flashLevel - 0.025f, 0.0f);
    if (! visibleWithParents (*this))
        return;
    // The trace moves on every tick; the chips only when a link changed (a knob may change one).
    repaint (displayArea.expanded (3));
    if (const auto slots = lfoSlotsFingerprint (processor, lfoIndex); slots != shownSlots)
    {
        shownSlots = slots;
        // The extra 2 pixels match layoutRows(), which lets the last line of chips reach that far
        // below the list.
        repaint (listArea.withHeight (listArea.getHeight() + 2));
    }
}

juce::String LfoModule::rowText (int target, float depth) const
{
    return lfoTargetDisplayName (target) + "  " + juce::String (vesk::lfo::depthPercent (depth)) + "%";
}

// Painting and hit testing both call this, so a click lands on the chip that is drawn there. Chip
// widths follow their text, so a new depth can shift the chips after it.
std::vector<LfoModule::Row> LfoModule::layoutRows() const
{
    std::vector<Row> rows;
    const auto font = vesk::ui::makeFont (12.5f, 1);
    int x = listArea.getX(), y = listArea.getY();
    for (auto& slot : processor.modulationMatrix.slots[lfoIndex])
    {
        const int target = slot.target.load();
        if (target < 0)
            continue;
        const int tw = (int) std::ceil (font.getStringWidthFloat (rowText (target, slot.depth.load())));
        // The first chip of a line never wraps, so one wider than the list does not leave an empty
        // line. In a list 200 wide, a chip with 70 of text takes 100 and the next starts at 106;
        // if it is as wide it would end at 206, so it moves down.
        if (x > listArea.getX() && x + tw + 30 > listArea.getRight())
        {
            x = listArea.getX();
            y += 29;
        }
        // Chips that no longer fit are left out, and so can be neither seen nor clicked. A list 62
        // high takes lines at 0 and 29; one at 58 would need 83, more than the 64 allowed.
        if (y + 25 > listArea.getBottom() + 2)
            break;
        rows.push_back ({ target, { x, y + 2, tw + 30, 23 } });
        x += tw + 36;
    }
    return rows;
}

int LfoModule::rowAt (juce::Point<int> p) const
{
    for (const auto& row : layoutRows())
        if (row.bounds.contains (p))
            return row.target;
    return -1;
}

juce::PopupMenu LfoModule::buildChipMenu (int t)
{
    const float d = vesk::lfo::getDepth (processor, lfoIndex, t);
    juce::PopupMenu menu;
    menu.addSectionHeader (lfoTargetDisplayName (t) + "  " + juce::String (vesk::lfo::depthPercent (d)) + "%");
    // A menu item may be chosen after the module has been deleted; the safe pointer is then null
    // and the action does nothing.
    const SafePointer<LfoModule> safe (this);
    auto act = [safe] (std::function<void (LfoModule&)> fn)
    {
        return [safe, fn]
        {
            if (safe != nullptr)
            {
                fn (*safe);
                safe->repaint();
            }
        };
    };
    for (float v : { 0.1f, 0.25f, 0.5f, 1.0f })
    {
        // A preset keeps the direction of the link: choosing 25% at a depth of -0.3 sets -0.25.
        // The tick mark ignores the sign and allows just under half a percent, so 0.252 still
        // ticks 25%.
        const float signedV = d < 0.0f ? -v : v;
        menu.addItem (juce::String (nint (v * 100.0)) + "%", true, std::abs (std::abs (d) - v) < 0.005f,
                      act ([t, signedV] (LfoModule& m) { vesk::lfo::setDepth (m.processor, m.lfoIndex, t, signedV); }));
    }
    menu.addSeparator();
    menu.addItem ("invert", true, d < 0.0f, act ([t, d] (LfoModule& m) { vesk::lfo::setDepth (m.processor, m.lfoIndex, t, -d); }));
    menu.addItem ("remove", act ([t] (LfoModule& m) { vesk::lfo::unlink (m.processor, m.lfoIndex, t); }));
    return menu;
}

void LfoModule::mouseDown (const juce::MouseEvent& e)
{
    const int t = rowAt (e.getPosition());
    if (t < 0)
        return;
    // The menu opens without setting pressedTarget, so moving the mouse after a right-click does
    // not change the depth.
    if (e.mods.isPopupMenu())
    {
        VeskMenu::show (buildChipMenu (t), *this);
        return;
    }
    pressedTarget = t;
    pressDepth = vesk::lfo::getDepth (processor, lfoIndex, t);
    repaint();
}

void LfoModule::mouseDrag (const juce::MouseEvent& e)
{
    if (pressedTarget >= 0)
    {
        const float k = e.mods.isShiftDown() ? 600.0f : 150.0f;
        const int dy = nint (e.position.y - e.mouseDownPosition.y);
        // Counts from the depth at the press and not from the previous move, so rounding does not
        // add up and coming back to the start restores the value. From 0.2, moving 15 pixels up
        // gives 0.3, or 0.225 with shift held.
        const float d = juce::jlimit (-1.0f, 1.0f, pressDepth - (float) dy / k);
        vesk::lfo::setDepth (processor, lfoIndex, pressedTarget, d);
        repaint();
        return;
    }
    // Tests where the press began, since the pointer may have left the handle by the time this
    // runs.
    if (getHandleBounds().contains (e.mouseDownPosition.roundToInt()))
        vesk::lfo::startLfoDrag (*this, lfoIndex, true);
}

void LfoModule::mouseUp (const juce::MouseEvent&)
{
    if (pressedTarget >= 0)
        repaint();
    pressedTarget = -1;
}

void LfoModule::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int t = rowAt (e.getPosition());
    if (t < 0)
        return;
    vesk::lfo::unlink (processor, lfoIndex, t);
    // setDepth links a target that has no slot, so a target still marked as pressed could be
    // linked again by the next drag move.
    pressedTarget = -1;
    repaint();
}

void LfoModule::paint (juce::Graphics& g)
{
    using namespace vesk::ui;
    const int W = getWidth();
    const int hh = juce::jmin (getHeight(), 32);
    const auto colour = ModSlider::getLfoColour (lfoIndex);

    drawChip (g, nonNegative (1.0f, 1.0f, (float) juce::jmin (W, 88) - 2.0f, (float) hh - 2.0f), false, false, false);
    const float gh = (float) juce::jmax (hh - 4, 0), gy = gh / 2.0f + 2.0f;
    g.setColour (colour);
    for (float x : { 9.0f, 14.0f })
        for (float dy : { -6.5f, -2.0f, 2.5f })
            g.fillEllipse (x, gy + dy, 2.6f, 2.6f);

    g.setColour (colours::cream);
    g.setFont (makeFont (14.0f, 2));
    g.drawText ("lfo " + juce::String (lfoIndex + 1), nonNegative (23.0f, 2.0f, (float) juce::jmin (W, 88) - 25.0f, gh),
                juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0x991b1a18));
    g.setFont (makeFont (12.0f, 1));
    g.drawText ("drag the handle onto a knob", hintArea, juce::Justification::centredLeft, true);

    const auto c = drawCard (g, displayArea.toFloat());
    const float xs = c.getX() + 8.0f, ws = juce::jmax (c.getWidth() - 16.0f, 0.0f);
    const float ys = c.getY() + 10.0f, hs = juce::jmax (c.getHeight() - 20.0f, 0.0f), mid = ys + hs / 2.0f;
    if (ws > 0.0f)
    {
        g.setColour (juce::Colour (0x2e8a867f));
        // Rounding the middle to a whole pixel keeps the one-pixel zero line sharp.
        g.fillRect (juce::Rectangle<float> (xs, (float) nint (mid), ws, 1.0f));
    }
    g.setColour (juce::Colour (0xe6e9e5dc));
    g.strokePath (lfoTracePath (history, xs, ws, mid, hs * 0.45f),
                  juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    const juce::Point<float> head (xs + ws - 1.0f, mid - hs * 0.45f * history.back());
    g.setColour (juce::Colour (0x59ba2727));
    g.fillEllipse (juce::Rectangle<float> (13.0f, 13.0f).withCentre (head));
    g.setColour (colours::red);
    g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre (head));

    const auto rows = layoutRows();
    const auto font = makeFont (12.5f, 1);
    g.setFont (font);
    if (rows.empty())
    {
        g.setColour (juce::Colour (0x991b1a18));
        g.drawFittedText ("moves nothing yet. drag the handle onto a knob, or right-click a knob.",
                          listArea.withHeight (36), juce::Justification::topLeft, 2, 1.0f);
        return;
    }
    for (const auto& row : rows)
    {
        const auto b = row.bounds.toFloat();
        const float d = vesk::lfo::getDepth (processor, lfoIndex, row.target);
        g.setColour (row.target == pressedTarget ? colour.withAlpha ((juce::uint8) 0x47) : juce::Colour (0xff0b0b0b));
        g.fillRoundedRectangle (b, 10.0f);
        g.setColour (colour.withAlpha ((juce::uint8) 0xb2));
        g.drawRoundedRectangle (nonNegative (b.getX() + 0.5f, b.getY() + 0.5f, b.getWidth() - 1.0f, b.getHeight() - 1.0f), 10.0f, 1.0f);
        const auto disc = juce::Rectangle<float> (10.0f, 10.0f).withCentre ({ b.getX() + 12.0f, b.getCentreY() });
        g.setColour (colour.withAlpha ((juce::uint8) 0x40));
        g.fillEllipse (disc);
        juce::Path pie;
        // The slice grows clockwise from the top with the size of the depth: 0.25 fills a quarter,
        // 1 the whole disc. It looks the same for -0.25, so the direction shows only in the text.
        pie.addPieSegment (disc, 0.0f, std::abs (d) * juce::MathConstants<float>::twoPi, 0.0f);
        g.setColour (colour);
        g.fillPath (pie);
        g.setColour (colours::cream);
        g.drawText (rowText (row.target, d), nonNegative (b.getX() + 22.0f, b.getY(), b.getWidth() - 22.0f, b.getHeight()),
                    juce::Justification::centredLeft, true);
    }
}

void LfoModule::paintOverChildren (juce::Graphics& g)
{
    if (flashLevel <= 0.0f)
        return;
    const auto d = displayArea.toFloat();
    g.setColour (juce::Colour (0xffba2727).withAlpha ((juce::uint8) nint (juce::jlimit (0.0f, 1.0f, flashLevel * 0.8f) * 255.0)));
    // The outline lies 2 pixels outside the display and half its stroke adds 1, which is the
    // margin of 3 that timerCallback repaints during the fade.
    g.drawRoundedRectangle (vesk::ui::nonNegative (d.getX() - 2.0f, d.getY() - 2.0f, d.getWidth() + 4.0f, d.getHeight() + 4.0f), 8.0f, 2.0f);
}

//==============================================================================
LfoPanel::LfoPanel (VeskAudioProcessor& p)
{
    modules[0] = std::make_unique<LfoModule> (p, 0);
    modules[1] = std::make_unique<LfoModule> (p, 1);
    addAndMakeVisible (*modules[0]);
    addAndMakeVisible (*modules[1]);
    addAndMakeVisible (doneButton);
    doneButton.getProperties().set (props::key, "dark");
    doneButton.setTooltip ("back to the advanced knobs");
    // onDone is looked up at the click, so the owner may set it after construction or leave it
    // empty.
    doneButton.onClick = [this] { if (onDone) onDone(); };
}

void LfoPanel::flashModule (int lfo)
{
    // getModule clamps the number, so one outside 0..1 flashes the nearer module.
    getModule (lfo).flash();
}

void LfoPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    const int bw = juce::jmin (w, 78), bh = juce::jmin (h, 34);
    doneButton.setBounds (w - bw, 0, bw, bh);
    const int g = juce::jmin (h - bh, 8);
    const int rest = h - bh - g;
    // Splits the height below the button evenly around a gap of 22. A panel 500 high has 458 left,
    // giving two modules of 218; an odd pixel goes to the second one.
    const int m = juce::jmin (rest, (rest - 22) / 2);
    modules[0]->setBounds (0, bh + g, w, m);
    const int gap2 = juce::jmin (rest - m, 22);
    modules[1]->setBounds (0, bh + g + m + gap2, w, rest - m - gap2);
}

void LfoPanel::paint (juce::Graphics& g)
{
    // The rule runs through the middle of the gap between the modules: with the first ending at
    // 260 and the second starting at 282, it is drawn at 271.
    const int y = (modules[0]->getY() + modules[0]->getHeight() + modules[1]->getY()) / 2;
    g.setColour (vesk::ui::colours::rule);
    g.drawLine (0.0f, (float) y, (float) getWidth(), (float) y, 1.0f);
}
