#include "ui/editor/TourOverlay.h"
#include "ui/style/ComponentProperties.h"
#include "ui/style/Painting.h"
#include "ui/style/UiResources.h"

namespace
{
int tourBodyHeight (const juce::String& text)
{
    juce::AttributedString s;
    s.append (text, vesk::ui::makeFont (14.5f, 1), juce::Colours::white);
    s.setJustification (juce::Justification::left);
    s.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout (s, 320.0f);
    return (int) std::ceil (layout.getHeight());
}
} // namespace

TourOverlay::TourOverlay()
{
    backButton.getProperties().set (vesk::ui::props::key, "dark");
    nextButton.getProperties().set (vesk::ui::props::key, "dark");
    skipButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    skipButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff8a867f));
    for (auto* b : { &backButton, &nextButton, &skipButton })
    {
        b->setWantsKeyboardFocus (false);
        addAndMakeVisible (*b);
    }
    setWantsKeyboardFocus (false);
    setInterceptsMouseClicks (true, true);
    backButton.onClick = [this] { setStep (current - 1); };
    nextButton.onClick = [this] { setStep (current + 1); };
    skipButton.onClick = [this] { finish(); };
}

void TourOverlay::start (std::vector<Step> newSteps)
{
    steps = std::move (newSteps);
    bodyHeightStep = -1;
    setVisible (true);
    toFront (false);
    setStep (0);
}

bool TourOverlay::isInterestedInFileDrag (const juce::StringArray& files)
{
    return onFilesDropped != nullptr && ! files.isEmpty();
}

void TourOverlay::filesDropped (const juce::StringArray& files, int, int)
{
    const auto dropped = files;
    finish();
    if (onFilesDropped)
        onFilesDropped (dropped);
}

void TourOverlay::finish()
{
    setVisible (false);
    if (onFinished)
        onFinished();
}

void TourOverlay::setStep (int index)
{
    const int count = (int) steps.size();
    if (index >= count)
    {
        finish();
        return;
    }
    current = juce::jmax (0, index);
    backButton.setVisible (current > 0);
    nextButton.setButtonText (current == count - 1 ? "done" : "next");
    resized();
    repaint();
}

juce::Rectangle<int> TourOverlay::getCardBounds() const
{
    if (steps.empty())
        return {};
    const auto t = steps[(size_t) current].target;
    const int W = getWidth(), H = getHeight();
    if (bodyHeightStep != current)
    {
        bodyHeight = tourBodyHeight (steps[(size_t) current].text);
        bodyHeightStep = current;
    }
    const int textH = bodyHeight;
    const int cardH = textH + 108;
    int y = t.getBottom() + textH + 126 <= H - 10 ? t.getBottom() + 18 : t.getY() - textH - 126;
    y = y < 12 ? 12 : juce::jmin (y, H - 12 - cardH);
    int x = t.getX() + t.getWidth() / 2 - 180;
    x = x < 12 ? 12 : juce::jmin (x, W - 372);
    return { x, y, 360, cardH };
}

void TourOverlay::resized()
{
    auto inner = getCardBounds();
    inner = inner.withTrimmedLeft (juce::jmin (20, inner.getWidth())).withTrimmedRight (juce::jmin (20, inner.getWidth()));
    inner = inner.withTrimmedTop (juce::jmin (16, inner.getHeight())).withTrimmedBottom (juce::jmin (16, inner.getHeight()));
    auto row = inner.removeFromBottom (32);
    nextButton.setBounds (row.removeFromRight (80));
    row.removeFromRight (8);
    backButton.setBounds (row.removeFromRight (80));
    skipButton.setBounds (row.removeFromLeft (60));
}

void TourOverlay::paint (juce::Graphics& g)
{
    using namespace vesk::ui;
    if (steps.empty())
        return;
    const auto t = steps[(size_t) current].target.toFloat();
    const auto c = getCardBounds().toFloat();

    const auto ring = nonNegative (t.getX() - 6.0f, t.getY() - 6.0f, t.getWidth() + 12.0f, t.getHeight() + 12.0f);
    // The animations below repaint small areas through the overlay on every frame, often some
    // inside the ring and some far from it in one paint: the path is filled only over the ring's
    // edge, and the rest is plainly dimmed, with the same pixels the path gives there.
    const auto clip = g.getClipBounds();
    const auto ringOuter = ring.expanded (3.0f).getSmallestIntegerContainer();
    const auto ringInner = ring.reduced (12.0f);
    const juce::Colour dimColour (0x94000000);
    auto fillRing = [&] (juce::Rectangle<float> outside)
    {
        ++pathPaints;
        juce::Path dim;
        dim.addRectangle (outside);
        dim.addRoundedRectangle (ring, 10.0f);
        dim.setUsingNonZeroWinding (false);
        g.setColour (dimColour);
        g.fillPath (dim);
        g.setColour (juce::Colour (0xd9ba2727));
        g.drawRoundedRectangle (ring, 10.0f, 1.5f);
    };
    if (! clip.intersects (ringOuter))
    {
        g.setColour (dimColour);
        g.fillAll();
    }
    else if (! ringInner.contains (clip.toFloat()))
    {
        // Excluding the ring's box from the clip leaves the device pixels wholly outside it; the
        // path then covers exactly the rest. Where the box's edge falls too near a pixel edge to
        // tell which way the renderer rounds it, the path covers everything as before.
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const auto device = ringOuter.toFloat() * scale;
        const auto split = [scale] (float v) { return scale == 1.0f || std::abs (v - std::round (v)) > 0.01f; };
        if (scale > 0.0f && split (device.getX()) && split (device.getY()) && split (device.getRight()) && split (device.getBottom()))
        {
            {
                juce::Graphics::ScopedSaveState saved (g);
                g.excludeClipRegion (ringOuter);
                if (! g.isClipEmpty())
                {
                    g.setColour (dimColour);
                    g.fillAll();
                }
            }
            // Four units inside the ring the path leaves every pixel alone, its rounded corners
            // and the line included: areas there (the stage's own) take no part in the fill.
            juce::Graphics::ScopedSaveState saved (g);
            g.excludeClipRegion (ring.reduced (4.0f).getSmallestIntegerContainer().reduced (1));
            g.reduceClipRegion (ringOuter);
            if (! g.isClipEmpty())
            {
                const auto x1 = std::ceil (device.getX()), y1 = std::ceil (device.getY());
                fillRing (juce::Rectangle<float> (x1, y1, std::floor (device.getRight()) - x1, std::floor (device.getBottom()) - y1) / scale);
            }
        }
        else
        {
            fillRing (getLocalBounds().toFloat());
        }
    }

    // The card with its shadow (up to 7 out, 3 down). A frame's areas above and below it often
    // span it without touching it: only a paint of its own pixels draws it.
    if (! clipTouches (g, c.expanded (9.0f).withBottom (c.getBottom() + 12.0f).getSmallestIntegerContainer()))
        return;
    ++cardPaints;
    for (int i = 0; i < 6; ++i)
    {
        const float e = 1.4f * (float) i;
        g.setColour (juce::Colour (0x0f000000));
        g.fillRoundedRectangle ({ c.getX() - e, c.getY() + 3.0f - e, c.getWidth() + 2.0f * e, c.getHeight() + 2.0f * e }, 10.0f + e);
    }
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff1d1d1d), c.getY(), juce::Colour (0xff0e0e0e), c.getBottom()));
    g.fillRoundedRectangle (c, 10.0f);
    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (c.reduced (0.5f), 10.0f, 1.0f);
    g.setColour (juce::Colour (0x1affffff));
    g.drawLine (c.getX() + 10.0f, c.getY() + 1.5f, c.getRight() - 10.0f, c.getY() + 1.5f, 1.0f);

    const auto area = nonNegative (c.getX() + 20.0f, c.getY() + 16.0f, c.getWidth() - 40.0f, c.getHeight() - 32.0f);
    const float titleH = juce::jmin (22.0f, area.getHeight());
    const juce::Rectangle<float> titleRow { area.getX(), area.getY(), area.getWidth(), titleH };
    g.setColour (colours::cream);
    g.setFont (makeFont (19.0f, 2));
    g.drawText (steps[(size_t) current].title, titleRow, juce::Justification::centredLeft, true);
    g.setColour (colours::grey);
    g.setFont (makeMonoFont (11.0f));
    g.drawText (juce::String (current + 1) + " of " + juce::String ((int) steps.size()), titleRow,
                juce::Justification::centredRight, true);

    float left = area.getHeight() - titleH;
    const float gap = juce::jmin (8.0f, left);
    left -= gap;
    const float bodyH = left - juce::jmin (40.0f, left);
    const auto body = juce::Rectangle<float> (area.getX(), titleRow.getBottom() + gap, area.getWidth(), bodyH).toNearestInt();
    g.setColour (juce::Colour (0xe0f5f3ef));
    g.setFont (makeFont (14.5f, 1));
    g.drawFittedText (steps[(size_t) current].text, body, juce::Justification::topLeft, 14, 1.0f);
}
