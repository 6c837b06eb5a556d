/*
 * Shows the about card as a dimmed layer over its parent and closes by hiding itself, so the same
 * object can be shown again. getCardBounds is the one source of geometry: resized puts the three
 * buttons in the card's bottom 78 units, paint fills the card from the top down and mouseDown
 * tests presses against the same rectangle. Both layout passes hand out space from a running
 * remainder, so a small window shrinks rows and buttons to nothing instead of giving them negative
 * sizes. The logo is loaded once in the constructor and may be absent.
 */
#include "ui/editor/AboutOverlay.h"
#include "common/UiTable.h"
#include "ui/editor/MakerLinks.h"
#include "ui/style/Painting.h"
#include "ui/style/UiResources.h"

namespace
{
const juce::Colour aboutCream { 0xfff5f3ef };
const juce::Colour aboutRed { 0xffe24a4a };
constexpr float aboutLogoWidth = 210.0f, aboutLogoHeight = 57.994015f;

// One heading and paragraph of the card. paint upper-cases the heading and wraps the body to the
// card's width, so the texts here need no line breaks of their own.
struct AboutSection { const char* heading; const char* body; };
const AboutSection aboutSections[] = {
    { "what it does", "every sound carries the space it was made in. vesk listens for that space, pulls it out and "
                      "rebuilds it, so anything else you play can live inside it." },
    { "make a vesk", "drop any audio on the stage (a clap in a stairwell, a voice memo, a tap on a glass) or press "
                     "record and play into the track. vesk measures how it decays in every band, the tone it puts on "
                     "things and the notes that ring. the cards are your vesks: click one to load it." },
    { "shape it", "intensity is how much of the vesk you hear; past 100 it falls apart, past 175 it sings. tone and "
                  "space lean to the vesk's colour or its decay, tail sets how long it rings, size how big it is. "
                  "imprint gives your sound the vesk's timbre, pitch blends an octave into the vesk, glitch stutters it." },
    { "texture it", "noise lays a texture under the vesk (54 of them, from vinyl to waves), playing all the time or "
                    "following your sound. rate takes the sample rate down. advanced has pre-delay, damping, width, "
                    "ducking, freeze, the finish box (tape, auto eq, mud) and two lfos you can drag onto any knob." },
    { "keep it", "a VESK is just the space. a STUDIO is the whole sound: the vesk, every knob and the lfos. both have "
                 "packs, favourites and tags, and the whole sorvan library comes built in." },
};
} // namespace

AboutOverlay::AboutOverlay()
{
    for (auto* b : { &tourButton, &websiteButton, &closeButton })
    {
        // The look-and-feel is a shared instance that the buttons don't own, which is why the
        // destructor takes it off them again.
        b->setLookAndFeel (&PillButtonLnF::getInstance());
        addAndMakeVisible (*b);
    }
    setWantsKeyboardFocus (true);
    // Hides the card before the callback runs, so a tour started from it doesn't open beneath a
    // card that is still visible. Without a callback the button just closes the card.
    tourButton.onClick = [this] {
        setVisible (false);
        if (onStartTour)
            onStartTour();
    };
    // The call needs a component reference and getParentComponent can be null, so the overlay
    // stands in for a missing parent.
    websiteButton.onClick = [this] {
        vesk::maker::openAddressOrSay (getParentComponent() != nullptr ? *getParentComponent() : *this,
                                       vesk::maker::websiteAddress());
    };
    closeButton.onClick = [this] { setVisible (false); };

    // A resource that is missing, empty or not a readable drawing leaves logo null, and paint then
    // leaves out the logo row and moves the text up. The black artwork is recoloured because the
    // card itself is nearly black.
    int size = 0;
    if (const auto* data = vesk::getUiResourceByFileName ("vesk_logo.svg", size); data != nullptr && size > 0)
        if ((logo = juce::Drawable::createFromImageData (data, (size_t) size)) != nullptr)
            logo->replaceColour (juce::Colours::black, aboutCream);
}

AboutOverlay::~AboutOverlay()
{
    for (auto* b : { &tourButton, &websiteButton, &closeButton })
        b->setLookAndFeel (nullptr);
}

// In a window of 892 x 772 the card keeps its full 620 x 680 and starts at (136, 46). At 600 x 500
// it shrinks to 560 x 470 at (20, 15).
juce::Rectangle<int> AboutOverlay::getCardBounds() const
{
    const int W = getWidth(), H = getHeight();
    const int cw = juce::jmin (W - 40, 620), ch = juce::jmin (H - 30, 680);
    return { (W - cw) / 2, (H - ch) / 2, cw, ch };
}

juce::String AboutOverlay::getFooterText()
{
    const juce::String sep (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
    return juce::String (juce::CharPointer_UTF8 ("\xc2\xa9 ")) + juce::String (juce::Time::getCurrentTime().getYear())
           + " sorvan" + sep + vesk::maker::webDomain() + sep + vesk::maker::supportAddress();
}

// Escape closes only without shift, ctrl or alt. With one of them held it is swallowed like other
// keys.
bool AboutOverlay::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
        setVisible (false);
    return true; // nothing reaches the window below while the card has the focus
}

void AboutOverlay::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const auto card = getCardBounds();
    // The right and bottom edges count as outside, as they do for a Rectangle: with the card at x
    // 136 and 620 wide, a press at 755 is inside and one at 756 closes it.
    if (p.x < card.getX() || p.y < card.getY() || p.x >= card.getRight() || p.y >= card.getBottom())
        setVisible (false);
}

void AboutOverlay::resized()
{
    const auto card = getCardBounds();
    const int cw = card.getWidth(), ch = card.getHeight();
    const int strip = juce::jmin (ch, 78);
    const int x = card.getX() + 40, y = card.getY() + ch - strip + 18;
    const int rw = juce::jmax (0, cw - 80), h = juce::jmax (0, strip - 36);
    // Two gaps of 20 come off before the division. A card 620 wide gives rw 540 and bw 166.
    const int bw = (rw - 40) / 3;
    int left = rw, cx = x;
    // Hands out at most what is left of the row and never a negative width, so the buttons of a
    // narrow card end inside it.
    auto take = [&] (int w) { const int t = juce::jlimit (0, juce::jmax (0, left), w); left -= t; return t; };
    const int w1 = take (juce::jmin (bw, rw));
    tourButton.setBounds (cx, y, w1, h);
    cx += w1 + take (20);
    const int w2 = take (bw);
    websiteButton.setBounds (cx, y, w2, h);
    cx += w2 + take (20);
    // The last button takes the whole remainder, which absorbs the rounding of the division: 540 -
    // 166 - 20 - 166 - 20 leaves 168, and the row ends exactly 40 from the card's right edge.
    closeButton.setBounds (cx, y, juce::jmax (0, left), h);
}

void AboutOverlay::paint (juce::Graphics& g)
{
    using namespace vesk::ui;
    g.fillAll (juce::Colour (0xb8000000));
    const auto cardInt = getCardBounds();
    const auto c = cardInt.toFloat();
    g.setColour (juce::Colour (0xff121010));
    g.fillRoundedRectangle (c, 22.0f);
    g.setColour (juce::Colour (0xd9ba2727));
    // Inset by half the line's thickness, so the 1.5 wide border stays within the card.
    g.drawRoundedRectangle (nonNegative (c.getX() + 0.75f, c.getY() + 0.75f, c.getWidth() - 1.5f, c.getHeight() - 1.5f),
                            22.0f, 1.5f);

    const float x = c.getX() + 44.0f, w = juce::jmax (0.0f, c.getWidth() - 88.0f);
    const float top = juce::jmin (c.getHeight(), 34.0f);
    float y = c.getY() + top, left = c.getHeight() - top;
    // Returns the next full-width row and moves y past it. Once the card's height is used up, rows
    // come back with height 0, so the calls must stay in drawing order and spacing is made by
    // taking a row and ignoring it.
    auto takeRow = [&] (float h) {
        const float t = juce::jmax (0.0f, juce::jmin (h, left));
        const juce::Rectangle<float> r { x, y, w, t };
        y += t;
        left -= t;
        return r;
    };

    if (logo != nullptr)
    {
        const float h = juce::jmax (0.0f, juce::jmin (aboutLogoHeight, left));
        // Drawn at its full size and centred on the row, even when the row had to be cut short.
        // With the whole height available the vertical offset is 0.
        logo->drawWithin (g, { x + (w - aboutLogoWidth) / 2.0f, y + (h - aboutLogoHeight) / 2.0f, aboutLogoWidth, aboutLogoHeight },
                          juce::RectanglePlacement::centred, 1.0f);
        takeRow (h);
    }
    takeRow (14.0f);

    g.setColour (aboutCream);
    g.setFont (makeFont (16.0f, 1));
    g.drawText ("turn any sound into a vesk", takeRow (22.0f), juce::Justification::centred, true);
    drawCaps (g, juce::String ("version ") + vesk::maker::versionText + juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  by sorvan")),
              takeRow (20.0f), 10.5f, aboutRed, juce::Justification::centred, 1);
    takeRow (16.0f);
    g.setColour (juce::Colour (0x14ffffff));
    g.fillRect (takeRow (1.0f));
    takeRow (14.0f);

    for (const auto& s : aboutSections)
    {
        g.setColour (aboutRed);
        g.setFont (makeFont (11.0f, 2).withExtraKerningFactor (0.18f));
        g.drawText (juce::String (s.heading).toUpperCase(), takeRow (17.0f), juce::Justification::centredLeft, false);
        takeRow (4.0f);

        juce::AttributedString text;
        text.append (s.body, makeFont (14.5f, 1), juce::Colour (0xd1f5f3ef));
        text.setLineSpacing (2.0f);
        text.setJustification (juce::Justification::left);
        text.setWordWrap (juce::AttributedString::byWord);
        juce::TextLayout layout;
        // The text has to be laid out at the row width first, because only the wrapped result
        // tells how high the row must be.
        layout.createLayout (text, w);
        const auto row = takeRow (layout.getHeight());
        juce::Graphics::ScopedSaveState clip (g);
        // A short card may give less height than the text needs, and the clip cuts the text off
        // there. Rounding the region outwards keeps a fractional row edge from shaving the glyphs.
        // The saved state ends with each pass of the loop, so clips don't add up.
        g.reduceClipRegion (row.getSmallestIntegerContainer());
        layout.draw (g, row);
        takeRow (14.0f);
    }

    // The footer sits directly above the button strip, whose height of 78 must match the one in
    // resized. A card 680 high puts it from 582 to 602 below the card's top; a card of 78 or less
    // has no room and the footer gets height 0.
    const float below = (float) juce::jmax (0, cardInt.getHeight() - 78);
    const float fh = juce::jmin (below, 20.0f);
    g.setColour (juce::Colour (0x9ef5f3ef));
    g.setFont (makeFont (11.5f, 1));
    g.drawText (getFooterText(), juce::Rectangle<float> (c.getX(), c.getY() + below - fh, c.getWidth(), fh),
                juce::Justification::centred, true);
}
