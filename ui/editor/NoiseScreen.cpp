/*
 * Shows the selected noise as a moving dot field and lets a click or the step buttons change it. A
 * timer tick smooths an envelope and advances a phase, then asks for a repaint only when the
 * picture would visibly differ from the state saved in the shown values at the last such request.
 * Painting copies a cached backdrop around the edges, then draws the frame and the dots, whose
 * places are worked out anew from index, phase, envelope and level. dotMotion bounds the formulas
 * in paintDots, so the two must be changed together.
 */
#include "ui/editor/NoiseScreen.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "engine/NoiseBank.h"
#include "ui/style/Painting.h"
#include "ui/style/UiResources.h"
#include "ui/style/VeskMenu.h"

#include <cmath>

NoiseScreen::NoiseScreen (VeskAudioProcessor& p) : processor (p)
{
    // The cast gives null when the parameter is missing or is not a choice; the methods that use
    // it check for that.
    noiseTypeParameter = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (vesk::ParamIds::noiseType));
    rawLevel = processor.parameters.getRawParameterValue (vesk::ParamIds::noiseLevel);
    rawFollow = processor.parameters.getRawParameterValue (vesk::ParamIds::noiseFollow);
    setTooltip ("click to pick a noise");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // 33 ms is about 30 ticks a second, the rate phaseStepFor divides by. Changing one without the
    // other changes the speed of the field.
    startTimer (33);
}

NoiseScreen::~NoiseScreen() { stopTimer(); }

// Relaxed order is enough because the value stands alone and announces no other data. The clamp
// keeps the level valid for the square roots taken of it.
float NoiseScreen::readRaw (const std::atomic<float>* raw) const noexcept
{
    return raw != nullptr ? juce::jlimit (0.0f, 1.0f, raw->load (std::memory_order_relaxed)) : 0.0f;
}

int NoiseScreen::getCurrentIndex() const
{
    return noiseTypeParameter != nullptr ? noiseTypeParameter->getIndex() : 0;
}

int NoiseScreen::catalogueRowFor (int choice, int catalogueSize) noexcept
{
    // With 40 rows, choice 45 gives row 39 and choice -1 gives row 0. A size of 0 would give -1
    // for any choice from 0 up, so currentRow rules out an empty catalogue first.
    return choice < 0 ? 0 : juce::jmin (choice, catalogueSize - 1);
}

void NoiseScreen::stepNoise (int delta)
{
    if (noiseTypeParameter == nullptr)
        return;
    const int n = noiseTypeParameter->choices.size();
    if (n <= 0)
        return;
    // The remainder keeps the sign of a negative sum, so n is added and the remainder taken again:
    // with 5 choices, stepping -1 from index 0 gives (-1 + 5) % 5 = 4, and +1 from index 4 gives
    // 0.
    const int next = ((getCurrentIndex() + delta) % n + n) % n;
    noiseTypeParameter->beginChangeGesture();
    noiseTypeParameter->setValueNotifyingHost (noiseTypeParameter->convertTo0to1 ((float) next));
    noiseTypeParameter->endChangeGesture();
    repaint();
}

juce::PopupMenu NoiseScreen::buildNoiseMenu()
{
    if (noiseTypeParameter == nullptr)
        return {};
    // The menu's callback can run after the view is gone; the safe pointer is then null and the
    // choice is dropped.
    const juce::Component::SafePointer<NoiseScreen> safe (this);
    // The step is taken when chosen, so a selection changed meanwhile still lands on j.
    return buildNoiseMenu (vesk::NoiseBank::getCatalogue(), noiseTypeParameter->choices, getCurrentIndex(), [safe] (int j) {
        if (auto* screen = safe.getComponent())
            screen->stepNoise (j - screen->getCurrentIndex());
    });
}

juce::PopupMenu NoiseScreen::buildNoiseMenu (const std::vector<vesk::NoiseInfo>& catalogue, const juce::StringArray& choices,
                                             int current, const std::function<void (int)>& select)
{
    static const juce::String placeholder ("unused");
    // Sections are gathered from real rows only, so a section holding nothing but placeholders
    // gets no header.
    juce::StringArray sections;
    for (const auto& row : catalogue)
        if (row.name != placeholder)
            sections.addIfNotAlreadyThere (row.section);

    const int rows = juce::jmin (choices.size(), (int) catalogue.size());
    juce::PopupMenu menu;
    for (const auto& section : sections)
    {
        menu.addSectionHeader (section);
        for (int j = 0; j < rows; ++j)
        {
            const auto& row = catalogue[(size_t) j];
            // The item keeps its own copy of select, since it runs after this function and the
            // caller's reference are gone.
            if (row.section == section && row.name != placeholder)
                menu.addItem (choices[j].toLowerCase(), true, j == current, [select, j] { if (select) select (j); });
        }
    }
    return menu;
}

void NoiseScreen::showNoiseMenu()
{
    if (noiseTypeParameter == nullptr)
        return;
    VeskMenu::show (buildNoiseMenu(), *this);
}

void NoiseScreen::mouseUp (const juce::MouseEvent& e)
{
    if (! e.mouseWasDraggedSinceMouseDown())
        showNoiseMenu();
}

void NoiseScreen::timerCallback()
{
    const float follow = readRaw (rawFollow);
    const auto& player = processor.getNoisePlayer();
    // Follow blends between a constant 1 and the live follow level, and the gate scales the
    // result. With follow at 0.5, a live level of 0.2 and an open gate of 1, the target is 0.2 *
    // 0.5 + 0.5 = 0.6.
    const float target = (player.shownFollow.load (std::memory_order_relaxed) * follow + (1.0f - follow))
                         * player.shownGate.load (std::memory_order_relaxed);
    // Each tick closes 18 percent of the gap, so a drop from 1 to 0 runs 0.82, 0.67, 0.55 and is
    // below a tenth after 12 ticks, about 0.4 s.
    envelope += (target - envelope) * 0.18f;
    // Keeps running while hidden: the field must look continuous when it shows again.
    phase += phaseStepFor (readRaw (rawLevel));

    ++ticks;
    if (showing (*this) && looksChanged())
    {
        // A new texture or size is never held back by the half rate below. A skipped tick leaves
        // the shown values alone, so the next tick measures the movement of both.
        const bool resized = getCurrentIndex() != shownIndex || juce::Point<int> (getWidth(), getHeight()) != shownSize;
        if (! resized && ticks % 2 == 0 && isSlow())
            return;
        shownPhase = phase;
        shownEnvelope = envelope;
        shownLevel = readRaw (rawLevel);
        shownIndex = getCurrentIndex();
        shownSize = { getWidth(), getHeight() };
        ++tickRepaints;
        repaint();
    }
}

NoiseScreen::Motion NoiseScreen::dotMotion (const vesk::NoiseInfo& row, float phaseStep, float width, float height,
                                            float level, float envelope)
{
    // Bounds of the paint's formulas differentiated by the phase: x runs with T, y with T and x.
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    const float bw = std::max (width - 1.0f, 0.0f), bh = std::max (height - 1.0f, 0.0f);
    const float a = std::sqrt (std::max (level, 0.0f));
    const float d = 0.75f * a + 0.25f;
    const float e = 0.08f + 0.92f * juce::jlimit (0.0f, 1.0f, envelope);
    const float spread = (0.85f * a + 0.15f) * e, swing = d * e, fade = (0.55f * envelope + 0.45f) * d;
    const float dp = std::abs (phaseStep), dT = std::abs (row.speed) * dp;
    // The fastest dot has k5 near 1, which makes its factor 0.8 + 0.6 = 1.4. At speed 1 and a
    // phase step of 0.05 that is 0.0105 of the width, or 3.15 pixels when bw is 300.
    const float dxn = 0.15f * 1.4f * dT;
    const float waves = std::abs (row.waves);
    // A sine changes at most by its height times two pi times the change of its argument. The
    // first part adds up the two waves, the second the slow widening of the band, taken for a dot
    // at its very edge where spreadNoise is 1 or -1.
    const float dy = swing * bh * twoPi * (0.06f * (2.3f * waves * dxn + 0.7f * dT) + 0.16f * (0.4f * dT + waves * dxn))
                   + 0.25f * twoPi * (1.7f * dxn + 0.05f * dp) * bh * std::abs (row.thickness) * spread;
    Motion m;
    m.pixels = dxn * bw + dy;
    // paintDots halves the sparkle's sine twice and runs it at 9 times the phase, hence 0.25 * 9.
    // A phase step of 0.05 at full fade can change alpha by about 0.11.
    m.sparkleAlpha = row.sparkle > 0.0f ? 0.25f * 9.0f * dp * fade : 0.0f;
    return m;
}

bool NoiseScreen::looksChanged() const
{
    if (getCurrentIndex() != shownIndex || juce::Point<int> (getWidth(), getHeight()) != shownSize)
        return true;
    const float level = readRaw (rawLevel);
    if (std::abs (level - shownLevel) >= 1.0f / 512.0f || std::abs (envelope - shownEnvelope) >= 1.0f / 256.0f)
        return true;
    const auto* row = currentRow();
    if (row == nullptr)
        return false;
    // Drawn again once a dot can have moved by half a pixel or a sparkle changed by 4/255.
    const auto m = dotMotion (*row, phase - shownPhase, (float) getWidth(), (float) getHeight(), level, envelope);
    // The phase difference runs from the last requested repaint, so slow movement adds up over
    // ticks until it counts. Multiplying by the device scale judges it in physical pixels: at
    // scale 2, a quarter of a view pixel is enough.
    return m.pixels * deviceScale() >= 0.5f || m.sparkleAlpha >= 4.0f / 255.0f;
}

const vesk::NoiseInfo* NoiseScreen::currentRow() const
{
    const auto& catalogue = vesk::NoiseBank::getCatalogue();
    if (catalogue.empty())
        return nullptr;
    return &catalogue[(size_t) catalogueRowFor (getCurrentIndex(), (int) catalogue.size())];
}

float NoiseScreen::phaseStepFor (float level) noexcept
{
    // A silent noise still drifts by 0.4 a second; full level gives 1.5 a second, which is 0.05 a
    // tick.
    return (1.1f * std::sqrt (level) + 0.4f) / 30.0f;
}

float NoiseScreen::deviceScale() const
{
    auto* peer = getPeer();
    return juce::Component::getApproximateScaleFactorForComponent (const_cast<NoiseScreen*> (this))
         * (peer != nullptr ? (float) peer->getPlatformScaleFactor() : 1.0f);
}

bool NoiseScreen::isSlow() const
{
    const auto* row = currentRow();
    if (row == nullptr)
        return true;
    const float level = readRaw (rawLevel);
    // This measures one tick's step, not the movement gathered since the last repaint, so a field
    // skipped once is not taken for a fast one.
    const auto m = dotMotion (*row, phaseStepFor (level), (float) getWidth(), (float) getHeight(), level, envelope);
    return m.pixels * deviceScale() < 1.0f && m.sparkleAlpha < 8.0f / 255.0f
        && std::abs (envelope - shownEnvelope) < 1.0f / 64.0f && std::abs (level - shownLevel) < 1.0f / 64.0f;
}

// An empty picture makes the next paint render the backdrop again for the new size.
void NoiseScreen::resized() { backdrop = {}; }
void NoiseScreen::moved() { backdrop = {}; }

void NoiseScreen::parentHierarchyChanged()
{
    // In a window the view paints what is behind it from a cached picture, so a tick repaints the
    // view alone and not the window under it.
    setOpaque (getParentComponent() != nullptr);
    backdrop = {};
}

void NoiseScreen::paintFrame (juce::Graphics& g) const
{
    const float bw = (float) juce::jmax (getWidth() - 1, 0);
    const float bh = (float) juce::jmax (getHeight() - 1, 0);
    // The half unit inset puts the one unit outline on whole pixels: at width 200 the frame runs
    // from 0.5 to 199.5 and its stroke covers 0 to 1 and 199 to 200.
    const juce::Rectangle<float> frame (0.5f, 0.5f, bw, bh);

    g.setColour (juce::Colour (0xff050505));
    g.fillRoundedRectangle (frame, 7.0f);

    juce::Path framePath;
    framePath.addRoundedRectangle (frame, 7.0f);
    {
        // The clip is for the top shadow alone. It has to end before the outline is drawn, because
        // the outer half of that stroke lies outside the path.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (framePath);
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha ((juce::uint8) 0xbf), 0.5f, 0.5f,
                                                 juce::Colours::transparentBlack, 0.5f, 10.5f, false));
        g.fillRect (juce::Rectangle<float> (0.5f, 0.5f, bw, 10.0f));
    }

    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 0x1f), 0.5f, 0.5f,
                                             juce::Colours::white.withAlpha ((juce::uint8) 0x0a), 0.5f, bh + 0.5f, false));
    g.drawRoundedRectangle (frame, 7.0f, 1.0f);
}

void NoiseScreen::paint (juce::Graphics& g)
{
    if (getParentComponent() != nullptr)
    {
        // What lies behind the view changes only with its place, its size and the display scale.
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        if (! backdrop.isValid() || std::abs (scale - backdropScale) > 0.001f)
        {
            backdropScale = scale;
            // The picture is made in physical pixels, so 200 units at scale 1.25 become 250
            // pixels. The lower bound of 1 keeps it valid for an empty view. It is scaled back by
            // the same factor when copied.
            backdrop = juce::Image (juce::Image::RGB, juce::jmax (1, (int) std::ceil ((float) getWidth() * scale)),
                                    juce::jmax (1, (int) std::ceil ((float) getHeight() * scale)), true);
            juce::Graphics bg (backdrop);
            bg.addTransform (juce::AffineTransform::scale (scale));
            vesk::ui::paintWhatLiesBehind (bg, *this);
            ++backdropRenders;
        }
        // It shows only around the rounded frame: the edges the frame half covers and the corners
        // its curve leaves. Beyond 2 units in (9 at the corners) the frame's solid fill covers all,
        // so only this ring is copied, which keeps the copy cheap when the scale needs resampling.
        const int w = getWidth(), h = getHeight();
        constexpr int edge = 2, corner = 9;
        juce::RectangleList<int> ring;
        ring.add ({ 0, 0, w, edge });
        ring.add ({ 0, h - edge, w, edge });
        ring.add ({ 0, 0, edge, h });
        ring.add ({ w - edge, 0, edge, h });
        for (const auto& p : { juce::Point<int> (0, 0), { w - corner, 0 }, { 0, h - corner }, { w - corner, h - corner } })
            ring.add ({ p.x, p.y, corner, corner });
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (ring);
        g.drawImageTransformed (backdrop, juce::AffineTransform::scale (1.0f / backdropScale));
    }
    paintFrame (g);
    paintDots (g);
}

void NoiseScreen::paintDots (juce::Graphics& g)
{
    const float bw = (float) juce::jmax (getWidth() - 1, 0);
    const float bh = (float) juce::jmax (getHeight() - 1, 0);
    // The dots' area lies one unit inside the frame on each side, and its corner radius is one
    // less than the frame's 7, so the two curves run parallel.
    const juce::Rectangle<float> inner (1.5f, 1.5f, juce::jmax (bw - 2.0f, 0.0f), juce::jmax (bh - 2.0f, 0.0f));
    constexpr float innerCorner = 6.0f;

    const auto* shownRow = currentRow();
    if (shownRow == nullptr || shownRow->count <= 0)
        return;
    const auto& row = *shownRow;
    const int u = getCurrentIndex();

    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    const float A = std::sqrt (readRaw (rawLevel));
    const float D = 0.75f * A + 0.25f;
    const float E = 0.08f + 0.92f * juce::jlimit (0.0f, 1.0f, envelope);
    const float spread = (0.85f * A + 0.15f) * E;
    const float swing = D * E;
    const float fade = (0.55f * envelope + 0.45f) * D;
    const float T = row.speed * phase;
    const float cy = bh / 2.0f + 0.5f;
    const auto cream = vesk::ui::colours::cream;

    // Clipping to the rounded inside costs more than the dots themselves: a dot wholly inside it
    // (within the cross its corners leave whole) is drawn unclipped, the rest after, clipped.
    const auto across = inner.reduced (innerCorner, 0.0f), down = inner.reduced (0.0f, innerCorner);
    // Emptied without freeing its storage, so that the list need not be allocated again on each
    // frame.
    edgeDots.clearQuick();

    // Seeding anew from the index on every paint gives each dot the same five numbers each time.
    // Only the phase, envelope and level move it, and no dot has to be stored.
    DotRandom random (u);
    for (int i = 0; i < row.count; ++i)
    {
        // All five numbers are drawn before any branch. Drawing fewer for some dots would shift
        // the numbers of the dots after them.
        const float k1 = (float) random.next(), k2 = (float) random.next(), k3 = (float) random.next(),
                    k4 = (float) random.next(), k5 = (float) random.next();

        // A dot leaving on the right comes back on the left: k1 = 0.9, k5 = 0.5 and T = 2 give 0.9
        // + 0.3 = 1.2, which wraps to 0.2 of the width.
        const float x = std::fmod (k1 + (0.8f * k5 + 0.6f) * T * 0.15f, 1.0f) * bw + 0.5f;
        const float xn = bw > 0.0f ? (x - 0.5f) / bw : 0.0f;
        // The sum of three draws gathers around the middle, so the band is densest at its centre
        // line. Draws of 0.9, 0.8 and 0.7 give (2.4 - 1.5) / 1.5 = 0.6; the range is -1 to 1.
        const float spreadNoise = (k2 + k3 + k4 - 1.5f) / 1.5f;
        const float y = (std::sin (twoPi * (2.3f * row.waves * xn - 0.7f * T + 0.3f)) * 0.06f * bh
                         + std::sin (twoPi * (0.4f * T + row.waves * xn)) * 0.16f * bh) * swing
                        + cy
                        + (0.75f + 0.25f * std::sin (twoPi * (1.7f * xn + 0.05f * phase))) * spreadNoise * bh * row.thickness * spread;

        float alpha = (1.0f - std::abs (spreadNoise)) * 0.55f + 0.1f;
        float size = 0.6f * k5 + 1.0f;
        // A sparkle share of 0.05 picks dots with k5 above 0.95, about one in twenty. As k5 also
        // sets the drift, these are the fastest dots.
        if (row.sparkle > 0.0f && k5 > 1.0f - row.sparkle)
        {
            alpha = 0.5f + 0.5f * (0.5f + 0.5f * std::sin (40.0f * k5 + 9.0f * phase));
            size = 1.8f;
        }

        const juce::Rectangle<float> dot (x - size / 2.0f, y - size / 2.0f, size, size);
        const auto colour = cream.withAlpha (juce::jlimit (0.0f, 1.0f, alpha * fade));
        if (across.contains (dot) || down.contains (dot))
        {
            g.setColour (colour);
            g.fillRect (dot);
        }
        else if (dot.intersects (inner))
        {
            edgeDots.add ({ dot, colour });
        }
    }

    if (edgeDots.isEmpty())
        return;
    juce::Graphics::ScopedSaveState state (g);
    juce::Path clip;
    clip.addRoundedRectangle (inner, innerCorner);
    g.reduceClipRegion (clip);
    for (const auto& d : edgeDots)
    {
        g.setColour (d.colour);
        g.fillRect (d.area);
    }
}
