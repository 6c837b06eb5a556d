#include "ui/editor/LoadScreen.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "presets/PresetLibrary.h"
#include "ui/editor/PluginEditor.h"
#include "ui/style/Painting.h"
#include "ui/style/UiResources.h"
#include "ui/style/VeskMenu.h"

#include <algorithm>
#include <cmath>

namespace colours = vesk::ui::colours;

namespace
{
constexpr int maxCards = 6;
constexpr int rebuildEveryTicks = 30;
constexpr float levelTrackWidth = 220.0f;
const char* const cardImages[] = { "card_red.jpg", "card_plum.jpg", "card_charcoal.jpg", "card_plaster.jpg", "card_rose.jpg" };

/** Each channel moves towards white as the framework's brighter(0.15) does. */
juce::Colour brighterRed() { return colours::red.brighter (0.15f); }

juce::uint8 alphaByte (float fraction)
{
    return fraction <= 0.0f ? 0 : fraction >= 1.0f ? 255 : (juce::uint8) juce::roundToInt (fraction * 255.0f);
}

juce::Font hintFont (float pixelScale)
{
    return vesk::ui::makeFont (vesk::ui::legibleHeight (9.5f, pixelScale), 1).withExtraKerningFactor (0.18f);
}

/** A card label's text height and box height for a card scale, as drawn at pixelScale. */
std::pair<float, float> cardLabelSize (float scale, float pixelScale)
{
    const float height = vesk::ui::legibleHeight (juce::jmax (11.0f * scale, 8.5f), pixelScale);
    return { height, juce::jmax (16.0f * scale, 1.5f * height) };
}

juce::uint32 keyHash (const juce::String& key)
{
    juce::uint32 h = 0;
    for (auto c : key)
        h = 31u * h + (juce::uint32) c;
    return h;
}

/** The text after the last "." of the name, when that "." lies in the last path element. */
juce::String extensionOf (const juce::String& path)
{
    const int dot = path.lastIndexOfChar ('.');
    const int separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return dot > separator ? path.substring (dot) : juce::String();
}
} // namespace

LoadScreen::LoadScreen (VeskAudioProcessor& p) : processor (p), resources (UiResources::getShared())
{
    setTooltip ("drop a sound to make a vesk");
    startTimer (33);
}

LoadScreen::~LoadScreen()
{
    stopTimer();
}

void LoadScreen::parentHierarchyChanged()
{
    setOpaque (getParentComponent() != nullptr);
    backgroundCache = {};
}

double LoadScreen::nowMs() const
{
    return clockMs ? clockMs() : juce::Time::getMillisecondCounterHiRes();
}

juce::String LoadScreen::getCurrentKey() const
{
    // The key outlives a cleared space; with no space loaded no card is the current one.
    return spaceIsValid() ? processor.veskKey : juce::String();
}

bool LoadScreen::spaceIsValid() const
{
    // The learned space only changes with the status counter: copy it only then.
    if (const int counter = processor.statusCounter.load(); counter != validCounter)
    {
        validCounter = counter;
        const auto space = processor.copyAnalysis();
        validSpace = space.valid;
        spaceMedianT60 = space.medianT60;
        spaceSteady = space.steady;
        spaceMeasuredBands = vesk::countMeasuredBands (space);
        spaceBands = (int) space.bandT60s.size();
    }
    return validSpace;
}

//==============================================================================
// Files

bool LoadScreen::isPlayable (const juce::String& path) const
{
    const auto extension = extensionOf (path);
    // The format manager matches extensions ignoring case; so does the stage.
    return extension.isNotEmpty() && processor.formatManager.findFormatForFileExtension (extension) != nullptr;
}

juce::String LoadScreen::getChooserPatterns() const
{
    return processor.formatManager.getWildcardForAllFormats();
}

bool LoadScreen::isInterestedInFileDrag (const juce::StringArray& files)
{
    // The X11 drop target takes every drag anyway: a drop of files that are not sound is taken
    // here too, so that it gets an answer rather than silence.
    return ! files.isEmpty();
}

void LoadScreen::fileDragEnter (const juce::StringArray& files, int, int)
{
    // The invitation to drop shows only for what can be learned.
    dragOver = std::any_of (files.begin(), files.end(), [this] (const juce::String& f) { return isPlayable (f); });
    repaint();
}

void LoadScreen::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void LoadScreen::filesDropped (const juce::StringArray& files, int, int)
{
    dragOver = false;
    refusedText.clear();
    const auto playable = std::find_if (files.begin(), files.end(), [this] (const juce::String& f) { return isPlayable (f); });
    if (playable != files.end())
        processor.requestFileAnalysis (*playable);
    else if (! files.isEmpty())
    {
        // Answered as a file that cannot be read is, until the learning status moves on.
        refusedText = "Couldn't read " + juce::File (files[0]).getFileName();
        refusedCounter = processor.statusCounter.load();
    }
    repaint();
}

void LoadScreen::chooseSoundFile()
{
    fileChooser = std::make_unique<juce::FileChooser> ("choose a sound to build a vesk from", juce::File(),
                                                       getChooserPatterns(), true);
    juce::Component::SafePointer<LoadScreen> safe (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safe] (const juce::FileChooser& chooser)
                              {
                                  if (safe != nullptr)
                                      safe->handleChosenFiles (chooser.getResults());
                              });
}

void LoadScreen::handleChosenFiles (const juce::Array<juce::File>& results)
{
    if (results.isEmpty())
        return; // cancelled
    const auto& file = results.getReference (0);
    if (file.existsAsFile())
        processor.requestFileAnalysis (file.getFullPathName());
}

//==============================================================================
// Cards

void LoadScreen::addCard (std::vector<Card>& list, const vesk::presets::PresetEntry& entry)
{
    for (const auto& c : list)
        if (c.key == entry.key)
            return;
    Card card;
    card.key = entry.key;
    card.name = entry.meta.name;
    card.decayTag = entry.facts.decayTag;
    card.toneTag = entry.facts.toneTag;
    list.push_back (std::move (card));
}

void LoadScreen::rebuildCards()
{
    processor.ensureLibraries();
    auto& library = processor.getSpaceLibrary();

    const auto found = library.query (vesk::presets::PresetQuery {});
    std::vector<int> ordered;
    ordered.reserve (found.size());
    for (int group = 0; group < 3; ++group)
        for (int i : found)
        {
            const auto& e = library.entries[(size_t) i];
            const int g = e.isFavourite ? 0 : (e.isFactory ? 2 : 1);
            if (g == group)
                ordered.push_back (i);
        }

    std::vector<Card> list;
    for (int slot = 0; slot < vesk::presets::numQuickSlots && slot < library.quick.size(); ++slot)
        if (const auto& key = library.quick[slot]; key.isNotEmpty())
            if (const auto* e = library.findEntry (key))
                addCard (list, *e);

    if (list.size() < (size_t) maxCards && processor.veskKey.isNotEmpty())
        if (const auto* e = library.findEntry (processor.veskKey))
            addCard (list, *e);

    for (int i : ordered)
    {
        if (list.size() >= (size_t) maxCards)
            break;
        addCard (list, library.entries[(size_t) i]);
    }
    cards = std::move (list);

    for (auto it = sprites.begin(); it != sprites.end();)
    {
        const bool shown = std::any_of (cards.begin(), cards.end(), [&] (const Card& c) { return c.key == it->first; });
        it = shown ? std::next (it) : sprites.erase (it);
    }
    for (auto it = rendered.begin(); it != rendered.end();)
        it = sprites.count (it->first) > 0 ? std::next (it) : rendered.erase (it);
}

float LoadScreen::sizeFactorForHeight (float height)
{
    return juce::jlimit (0.8f, 1.0f, height / 400.0f);
}

void LoadScreen::layoutCards (double tSeconds)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const float s = sizeFactorForHeight (H);
    const int m = juce::roundToInt (0.52f * H);
    const float cx = W / 2.0f;
    const float cy = (float) (juce::roundToInt (0.44f * H) - m / 2) + (float) m / 2.0f + 0.06f * (float) m;
    const float rx = 0.34f * W, ry = 0.25f * H;
    const auto n = cards.size();
    for (size_t i = 0; i < n; ++i)
    {
        auto& card = cards[i];
        const float a = (float) i * 2.0f * juce::MathConstants<float>::pi / (float) n + spin;
        const float c = std::cos (a);
        card.depth = c;
        const float k = (0.5f * c + 0.5f) * 0.38f + 0.62f;
        const float cw = 132.0f * k * s, ch = 84.0f * k * s;
        const float left = std::sin (a) * rx + cx - cw / 2.0f;
        const float top = c * ry + cy + 3.0f * (float) std::sin (1.7 * (double) i + 0.7 * tSeconds) - 8.0f - ch / 2.0f;
        card.bounds = { left, top, cw, ch };
    }
}

juce::Rectangle<float> LoadScreen::paintExtent (juce::Rectangle<float> b, float scale, float rotation, float labelWidth,
                                                float pixelScale)
{
    juce::Rectangle<float> label (b.getX() - 30.0f, b.getBottom() + 5.0f * scale, b.getWidth() + 60.0f, 16.0f * scale);
    const auto [textHeight, boxHeight] = cardLabelSize (scale, pixelScale);
    label = label.withSizeKeepingCentre (label.getWidth(), boxHeight);
    if (labelWidth >= 0.0f)
    {
        const float fontScale = textHeight / 11.0f;
        label = label.withSizeKeepingCentre (juce::jmin (label.getWidth(), labelWidth * fontScale + 4.0f), label.getHeight());
    }
    const auto touched = b.getUnion (b.translated (0.0f, 3.0f * scale)).getUnion (label);
    return touched.transformedBy (juce::AffineTransform::rotation (rotation, b.getCentreX(), b.getCentreY())).expanded (3.0f);
}

LoadScreen::CardLook LoadScreen::getCardLook (size_t i) const
{
    const float d = 0.5f * cards[i].depth + 0.5f;
    const float rotation = std::sin (2.3f * (float) i + 0.5f * spin) * 0.1f * (1.0f - 0.5f * d);
    return { 0.38f * d + 0.62f, rotation, cards[i].depth >= 0.0f ? 1.0f : 0.55f * d + 0.45f };
}

juce::Rectangle<int> LoadScreen::getCardPaintArea (size_t i) const
{
    const auto& card = cards[i];
    const auto look = getCardLook (i);
    const auto sprite = sprites.find (card.key);
    const float labelWidth = sprite != sprites.end() && sprite->second.name == card.name ? sprite->second.labelWidth : -1.0f;
    // One pixel more: a card drawn from its last image may sit up to half a pixel off.
    return paintExtent (card.bounds, look.scale, look.rotation, labelWidth, getDevicePixelScale()).expanded (1.0f)
        .getSmallestIntegerContainer();
}

juce::RectangleList<int> LoadScreen::getBackCardAreas() const
{
    juce::RectangleList<int> areas;
    for (size_t i = 0; i < cards.size(); ++i)
        if (cards[i].depth < 0.0f)
            areas.addWithoutMerging (getCardPaintArea (i));
    return areas;
}

const LoadScreen::Card* LoadScreen::cardAt (juce::Point<float> p) const
{
    const Card* best = nullptr;
    for (const auto& c : cards)
        if (c.bounds.contains (p) && (best == nullptr || c.depth > best->depth))
            best = &c;
    return best;
}

bool LoadScreen::isFrontCardAt (juce::Point<float> p) const
{
    if (isNumbersViewOpen && isNumbersViewOpen())
        return false; // the front cards lie under the numbers then
    return std::any_of (cards.begin(), cards.end(), [p] (const Card& c) { return c.depth >= 0.0f && c.bounds.contains (p); });
}

void LoadScreen::drawCardLayer (juce::Graphics& g, bool front)
{
    std::vector<size_t> layer;
    for (size_t i = 0; i < cards.size(); ++i)
        if ((cards[i].depth >= 0.0f) == front)
            layer.push_back (i);
    std::stable_sort (layer.begin(), layer.end(), [this] (size_t a, size_t b) { return cards[a].depth < cards[b].depth; });

    // A frame repaints a few small areas: a card outside them is neither drawn nor made afresh
    // (which would also mark it drawn where it is not shown yet). The areas lie all round the
    // ring, so their bounding box holds every card: each card is tested against the areas.
    for (auto i : layer)
    {
        if (! vesk::ui::clipTouches (g, getCardPaintArea (i)))
            continue;
        const auto& card = cards[i];
        const auto look = getCardLook (i); // the front layer is drawn opaque, the back one fades with depth
        drawCard (g, card, look.scale, look.rotation, look.alpha, card.key == getCurrentKey(), card.key == hoverKey);
    }
}

const LoadScreen::Sprite& LoadScreen::getSprite (const Card& card, float requestedResolution)
{
    // Under a rotation the context's pixel scale comes back with float noise that changes with the
    // angle (1.4 may read 1.3999999 or 1.4000001): kept exact, every turning frame would render
    // every face again. Steps of 1/64 keep one face per zoom.
    const float resolution = std::round (requestedResolution * 64.0f) / 64.0f;
    const float s = sizeFactorForHeight ((float) getHeight());
    auto& sprite = sprites[card.key];
    if (sprite.face.isValid() && ! sprite.pictureArriving && sprite.resolution == resolution && sprite.sizeFactor == s && sprite.name == card.name
        && sprite.decayTag == card.decayTag && sprite.toneTag == card.toneTag)
        return sprite;

    sprite = { card.name, card.decayTag, card.toneTag, resolution, s, {}, ++spriteGenerations };
    // The face at the front card's size (scale 1): picture window, decay curve, axis and dots.
    const float w = 132.0f * s, h = 84.0f * s, r = 7.0f;
    sprite.face = juce::Image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt (w * resolution)),
                               juce::jmax (1, juce::roundToInt (h * resolution)), true);
    {
        juce::Graphics g (sprite.face);
        g.addTransform (juce::AffineTransform::scale ((float) sprite.face.getWidth() / w, (float) sprite.face.getHeight() / h));
        const auto h32 = keyHash (card.key);
        const char* imageName = cardImages[(h32 & 0x7fffffffu) % 5u];
        juce::Path face;
        face.addRoundedRectangle (0.0f, 0.0f, w, h, r);
        g.reduceClipRegion (face);
        const auto image = resources != nullptr ? resources->getImage (imageName) : juce::Image();
        sprite.pictureArriving = ! image.isValid() && resources != nullptr && resources->isArriving (imageName);
        if (image.isValid())
        {
            const int IW = image.getWidth(), IH = image.getHeight();
            const int ww = IW / 2, wh = IH / 2;
            const int u = (int) (h32 & 0xffffu);
            const juce::Rectangle<int> window (u % (IW - ww), (u / 7) % (IH - wh), ww, wh);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            vesk::ui::drawImageArea (g, image, window, { 0.0f, 0.0f, w, h });
        }

        const float rate = card.decayTag == "Short" ? 7.0f : card.decayTag == "Long" ? 1.9f : 3.6f;
        const float q = card.toneTag == "Dark" ? -1.0f : card.toneTag == "Bright" ? 1.0f : 0.0f;
        const float ix = 0.1f * w, iy = 0.16f * h, iw = 0.8f * w, ih = 0.68f * h;
        auto pointAt = [&] (float t)
        {
            const float f = juce::jlimit (0.0f, 1.0f, (std::sin (3.14159f * t) * q * 0.08f + std::exp (-rate * t)) * 0.92f + 0.04f);
            return juce::Point<float> (ix + t * iw, iy + ih - f * ih);
        };
        const auto ink = juce::String (imageName) == "card_plaster.jpg" ? juce::Colour (0xff1c1a18) : colours::cream;
        juce::Path curve;
        for (int i = 0; i <= 40; ++i)
        {
            const auto pt = pointAt ((float) i / 40.0f);
            if (i == 0)
                curve.startNewSubPath (pt);
            else
                curve.lineTo (pt);
        }
        g.setColour (ink.withAlpha (alphaByte (0.85f)));
        g.strokePath (curve, juce::PathStrokeType (1.1f));
        g.drawLine (ix, iy, ix, iy + ih, 0.7f);
        g.setColour (ink);
        for (float t : { 0.0f, 0.38f, 0.62f, 0.86f })
        {
            const float radius = t == 0.0f ? 3.4f : 3.0f;
            g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (pointAt (t)));
        }
    }

    // The label is drawn as text wherever the card is drawn; only its width is kept here.
    const float lw = w + 60.0f;
    sprite.labelWidth = juce::jmin (lw, vesk::ui::getCapsWidth (card.name, 11.0f) + 2.0f);
    return sprite;
}

void LoadScreen::drawCard (juce::Graphics& g, const Card& card, float scale, float rotation, float alpha, bool isCurrent,
                           bool isHover)
{
    const auto b = card.bounds;
    if (b.getWidth() <= 0.0f || b.getHeight() <= 0.0f)
        return;
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& sprite = getSprite (card, juce::jmax (1.0f, pixelScale));
    auto& last = rendered[card.key];

    if (! last.matches (sprite.generation, pixelScale, { scale, rotation, alpha }, isCurrent, isHover, b.getWidth()))
    {
        const auto extent = paintExtent (b.withPosition (0.0f, 0.0f), scale, rotation, sprite.labelWidth, pixelScale);
        const int iw = juce::jmax (1, (int) std::ceil (extent.getWidth() * pixelScale) + 1);
        const int ih = juce::jmax (1, (int) std::ceil (extent.getHeight() * pixelScale) + 1);
        last = { juce::Image (juce::Image::ARGB, iw, ih, true), extent, pixelScale, scale, rotation, alpha, b.getWidth(),
                 isCurrent, isHover, sprite.generation };
        juce::Graphics rg (last.image);
        rg.addTransform (juce::AffineTransform::translation (-extent.getX(), -extent.getY()).scaled (pixelScale));
        auto atOrigin = card;
        atOrigin.bounds = b.withPosition (0.0f, 0.0f);
        renderCard (rg, atOrigin, scale, rotation, alpha, isCurrent, isHover);
        ++cardRenders;
    }

    // Placed on whole device pixels, the image is copied rather than resampled.
    const auto origin = getDeviceOrigin();
    const auto snapped = snappedPosition (b, last.extent, pixelScale, origin);
    last.drawnAt = snapped;
    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::scale (1.0f / pixelScale));
    g.drawImageTransformed (last.image, juce::AffineTransform::translation (snapped - origin));
}

bool LoadScreen::Rendered::matches (int generation, float newPixelScale, CardLook look, bool current, bool hover,
                                    float newWidth) const
{
    // Between two ticks a card turns by a ten-thousandth of a radian and grows by a thousandth:
    // its last image is drawn again until the change would show.
    return image.isValid() && spriteGeneration == generation && pixelScale == newPixelScale && isCurrent == current
        && isHover == hover && std::abs (scale - look.scale) < 0.004f && std::abs (rotation - look.rotation) < 0.003f
        && std::abs (alpha - look.alpha) < 0.01f && std::abs (width - newWidth) < 0.5f;
}

juce::Point<float> LoadScreen::getDeviceOrigin() const
{
    if (auto* peer = getPeer())
        return peer->getComponent().getLocalPoint (this, juce::Point<float>()) * (float) peer->getPlatformScaleFactor();
    return {};
}

juce::Point<float> LoadScreen::snappedPosition (juce::Rectangle<float> bounds, juce::Rectangle<float> extent, float pixelScale,
                                                juce::Point<float> origin)
{
    const auto target = (bounds.getPosition() + extent.getPosition()) * pixelScale + origin;
    return { std::round (target.x), std::round (target.y) };
}

float LoadScreen::getDevicePixelScale() const
{
    auto* peer = getPeer();
    return juce::Component::getApproximateScaleFactorForComponent (const_cast<LoadScreen*> (this))
         * (peer != nullptr ? (float) peer->getPlatformScaleFactor() : 1.0f);
}

bool LoadScreen::cardLooksUnchanged (size_t i) const
{
    // The card would be drawn from the same image on the same device pixels as last time.
    const auto& card = cards[i];
    const auto last = rendered.find (card.key);
    const auto sprite = sprites.find (card.key);
    if (last == rendered.end() || sprite == sprites.end())
        return false;
    const auto& r = last->second;
    if (! r.matches (sprite->second.generation, r.pixelScale, getCardLook (i), card.key == getCurrentKey(),
                     card.key == hoverKey, card.bounds.getWidth()))
        return false;
    auto* peer = getPeer();
    const float pixelScale = juce::Component::getApproximateScaleFactorForComponent (const_cast<LoadScreen*> (this))
                           * (peer != nullptr ? (float) peer->getPlatformScaleFactor() : 1.0f);
    return std::abs (pixelScale - r.pixelScale) < 1.0e-4f
        && snappedPosition (card.bounds, r.extent, r.pixelScale, getDeviceOrigin()) == r.drawnAt;
}

void LoadScreen::renderCard (juce::Graphics& g, const Card& card, float scale, float rotation, float alpha, bool isCurrent,
                             bool isHover)
{
    const auto b = card.bounds;
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;
    const float r = 7.0f * scale;

    juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::rotation (rotation, b.getCentreX(), b.getCentreY()));

    g.setColour (juce::Colours::black.withAlpha (alphaByte (0.35f * alpha)));
    g.fillRoundedRectangle (x, y + 3.0f * scale, w, h, r);

    const auto& sprite = getSprite (card, vesk::ui::getPixelScale (g));
    g.setOpacity (alpha);
    g.drawImage (sprite.face, b);

    // The label as text at the device's resolution, never a scaled-down picture of it.
    const float labelAlpha = (isCurrent || isHover ? 1.0f : 0.78f) * alpha;
    const auto [textHeight, boxHeight] = cardLabelSize (scale, vesk::ui::getPixelScale (g));
    const auto labelBox = juce::Rectangle<float> (x - 30.0f, y + h + 5.0f * scale, w + 60.0f, 16.0f * scale)
                              .withSizeKeepingCentre (w + 60.0f, boxHeight);
    vesk::ui::drawCaps (g, card.name, labelBox, juce::jmax (11.0f * scale, 8.5f),
                        colours::cream.withAlpha (alphaByte (labelAlpha)), juce::Justification::centred, 2);
    juce::ignoreUnused (textHeight);

    if (isCurrent || isHover)
    {
        const auto edge = isCurrent ? brighterRed().withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (255.0f * alpha)))
                                    : colours::cream.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (128.0f * alpha)));
        g.setColour (edge);
        g.drawRoundedRectangle (x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), r,
                                isCurrent ? 1.6f : 1.0f);
        if (isCurrent)
            g.fillRect (juce::Rectangle<float> (x, y + 0.6f * r, 3.0f * scale, h - 1.2f * r));
    }
}

//==============================================================================
// Status

const vesk::presets::PresetEntry* LoadScreen::findCurrentEntry()
{
    if (processor.veskKey.isEmpty())
        return nullptr;
    processor.ensureLibraries();
    return processor.getSpaceLibrary().findEntry (processor.veskKey);
}

LoadScreen::StatusLine LoadScreen::getStatusLine()
{
    StatusLine line;
    if (refusedText.isNotEmpty() && processor.statusCounter.load() == refusedCounter
        && processor.statusCode.load() != statusRecording)
    {
        line.text = refusedText;
        line.colour = colours::lightRed;
        return line;
    }
    switch (processor.statusCode.load())
    {
        case statusRecording:
            line.text = "recording  " + juce::String (processor.getRecordedSeconds(), 1) + " s  -  press record again to stop";
            line.colour = colours::lightRed;
            break;
        case statusAnalysing:
            line.text = "listening...";
            line.colour = colours::cream;
            break;
        case statusReady:
        {
            line.fontSize = 12.5f;
            line.colour = juce::Colour (0xebf5f3ef);
            const juce::String dot (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
            if (const auto* entry = findCurrentEntry())
            {
                line.text = entry->meta.name + dot + entry->facts.decayTag + dot + entry->facts.toneTag;
                break;
            }
            line.text = processor.getStatusText();
            // A space learned from material with no free fall holds stand-in decays: say so
            // rather than show them as measured. A damaged record may carry a decay that is not
            // a number; the name alone then.
            if (spaceIsValid() && spaceSteady)
                line.text += dot + "no decay measured";
            else if (spaceIsValid() && std::isfinite (spaceMedianT60))
            {
                // The median is read from the measured bands only: say how many there were.
                line.text += dot + juce::String (spaceMedianT60, 1) + " s";
                if (spaceMeasuredBands < spaceBands)
                    line.text += dot + juce::String (spaceMeasuredBands) + " of " + juce::String (spaceBands) + " bands measured";
            }
            break;
        }
        case statusError:
            line.text = processor.getStatusText();
            line.colour = colours::lightRed;
            break;
        default:
            line.text = "drop any audio here, or record one, to make a vesk";
            line.colour = juce::Colour (0xccf5f3ef);
            break;
    }
    return line;
}

juce::String LoadScreen::fitCaps (const juce::String& text, float fontSize, float maxWidth, float pixelScale)
{
    if (vesk::ui::getCapsWidth (text, fontSize, pixelScale) <= maxWidth)
        return text;
    // Both ends stay: a file name's start and an error's end ("... is too short to analyze").
    auto cut = [&text] (int keep)
    {
        const int head = (keep + 1) / 2;
        return text.substring (0, head).trimEnd() + "..." + text.substring (text.length() - (keep - head)).trimStart();
    };
    int lo = 0, hi = text.length() - 1; // lo always fits or is 0
    while (lo < hi)
    {
        const int mid = (lo + hi + 1) / 2;
        if (vesk::ui::getCapsWidth (cut (mid), fontSize, pixelScale) <= maxWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    const auto result = cut (lo);
    return vesk::ui::getCapsWidth (result, fontSize, pixelScale) <= maxWidth ? result : juce::String();
}

LoadScreen::StatusLayout LoadScreen::layoutStatus (const StatusLine& line, float W, float H, bool hintWanted, float pixelScale)
{
    StatusLayout layout;
    const float H20 = juce::jmax (H - 20.0f, 0.0f);
    const float lineH = juce::jmin (H20, 22.0f);
    layout.lineArea = { 20.0f, H20 + 10.0f - lineH, juce::jmax (W - 40.0f, 0.0f), lineH };
    // A pixel spare on each side: the letters' edges are smoothed into the next pixel.
    layout.text = fitCaps (line.text, line.fontSize, juce::jmax (0.0f, layout.lineArea.getWidth() - 2.0f), pixelScale);
    const float textWidth = vesk::ui::getCapsWidth (layout.text, line.fontSize, pixelScale);
    layout.textBox = layout.lineArea.withSizeKeepingCentre (textWidth, layout.lineArea.getHeight());

    const float H24 = juce::jmax (H - 24.0f, 0.0f);
    const float hh = juce::jmin (H24, 20.0f);
    const float hintWidth = vesk::ui::getTextWidth (hintFont (pixelScale), getHintText().toUpperCase());
    // Raised to a legible size at small zoom the hint needs more than its 300 units.
    layout.hintArea = { 20.0f, H24 + 12.0f - hh, juce::jmin (juce::jmax (W - 40.0f, 0.0f), juce::jmax (300.0f, std::ceil (hintWidth) + 1.0f)), hh };
    layout.hintBox = layout.hintArea.withWidth (hintWidth);
    // The hint shows only whole, and with a clear gap before the line's first letter.
    constexpr float gap = 12.0f;
    layout.showHint = hintWanted && hintWidth <= layout.hintArea.getWidth()
                   && (layout.text.isEmpty() || layout.hintBox.getRight() + gap <= layout.textBox.getX());
    return layout;
}

void LoadScreen::drawStatus (juce::Graphics& g, const StatusLine& line, const StatusLayout& status)
{
    if (status.showHint)
    {
        g.setFont (hintFont (g.getInternalContext().getPhysicalPixelScaleFactor()));
        g.setColour (juce::Colour (0x7ef5f3ef));
        g.drawText (getHintText().toUpperCase(), status.hintArea, juce::Justification::centredLeft, false);
    }
    vesk::ui::drawCaps (g, status.text, status.lineArea, line.fontSize, line.colour, juce::Justification::centred, 2);
}

juce::Rectangle<float> LoadScreen::getStatusBand() const
{
    // The hint, the status line and the level bar above it.
    const float W = (float) getWidth(), H = (float) getHeight();
    return juce::Rectangle<float> (0.0f, H - 48.0f, W, 48.0f).getIntersection (getLocalBounds().toFloat());
}

float LoadScreen::levelBarWidth (float level)
{
    const float dB = level > 0.0f ? juce::jmax (20.0f * std::log10 (level), -60.0f) : -60.0f;
    const float f = juce::jlimit (0.0f, 1.0f, (dB + 60.0f) / 60.0f);
    return juce::jmax (f * levelTrackWidth, 0.0f);
}

//==============================================================================
// Painting

int LoadScreen::getBackgroundAlpha()
{
    const float A = juce::jlimit (0.0f, 1.0f, VeskAudioProcessorEditor::getModulatedParameterValue (processor, vesk::ParamIds::intensity).second / 2.0f);
    const float opacity = spaceIsValid() ? 0.78f * A * A + 0.07f : 0.05f;
    return (int) alphaByte (opacity);
}

void LoadScreen::drawBackground (juce::Graphics& g, float W, float H)
{
    // Composed at the device's own scale, below 1:1 too: a larger picture would be resampled down
    // on every frame that repaints a card.
    const float deviceScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const float pixelScale = deviceScale > 0.0f ? deviceScale : 1.0f;
    const int alpha = getBackgroundAlpha();
    const auto bounds = getBoundsInParent();
    if (backgroundCache.isValid() && backgroundAlpha == alpha && backgroundScale == pixelScale && backgroundBounds == bounds)
    {
        drawBackgroundCache (g);
        return;
    }

    const int cw = juce::jmax (1, juce::roundToInt (W * pixelScale)), ch = juce::jmax (1, juce::roundToInt (H * pixelScale));
    // In a window the stage is opaque: its picture holds what shows around its rounded corners,
    // so a tick's repaint stops at the stage instead of painting the window under it.
    const bool inWindow = getParentComponent() != nullptr;
    juce::Image composed (inWindow ? juce::Image::RGB : juce::Image::ARGB, cw, ch, true);
    {
        juce::Graphics cg (composed);
        cg.addTransform (juce::AffineTransform::scale ((float) cw / juce::jmax (W, 1.0f), (float) ch / juce::jmax (H, 1.0f)));
        if (inWindow)
            vesk::ui::paintWhatLiesBehind (cg, *this);
        cg.setColour (juce::Colour (0xff131111));
        cg.fillRoundedRectangle (0.0f, 0.0f, W, H, 10.0f);

        const auto image = resources != nullptr ? resources->getImage ("ui_stage.jpg") : juce::Image();
        if (image.isValid() && W > 0.0f && H > 0.0f)
        {
            juce::Graphics::ScopedSaveState saved (cg);
            juce::Path outline;
            outline.addRoundedRectangle (0.0f, 0.0f, W, H, 10.0f);
            cg.reduceClipRegion (outline);
            const float dw = 1.05f * W, dh = dw * (float) image.getHeight() / (float) image.getWidth();
            const juce::Rectangle<float> area (W / 2.0f - dw / 2.0f, H / 2.0f - 0.04f * H - dh / 2.0f, dw, dh);
            // The big picture is scaled once per size; the opacity only blends that copy.
            if (! stageCache.isValid() || stageCacheArea != area || stageCacheScale != pixelScale)
            {
                stageCache = juce::Image (juce::Image::RGB, cw, ch, true);
                juce::Graphics sg (stageCache);
                sg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
                sg.addTransform (juce::AffineTransform::scale ((float) cw / W, (float) ch / H));
                sg.drawImage (image, area);
                stageCacheArea = area;
                stageCacheScale = pixelScale;
            }
            cg.setOpacity ((float) alpha / 255.0f);
            cg.drawImage (stageCache, { 0.0f, 0.0f, W, H });
            cg.setOpacity (1.0f);
        }

        cg.setColour (colours::rule);
        cg.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (W - 1.0f, 0.0f), juce::jmax (H - 1.0f, 0.0f), 10.0f, 1.0f);
    }
    // Pictures still arriving: drawn without them this time, composed again on the next paint
    // (the tick repaints the whole stage while there is no kept picture).
    const bool arriving = resources != nullptr && resources->isArriving ("ui_stage.jpg");
    backgroundCache = arriving ? juce::Image() : composed;
    if (arriving)
    {
        g.drawImage (composed, getLocalBounds().toFloat());
        return;
    }
    backgroundAlpha = alpha;
    backgroundScale = pixelScale;
    backgroundBounds = bounds;
    drawBackgroundCache (g);
}

void LoadScreen::drawBackgroundCache (juce::Graphics& g)
{
    // Placed on whole device pixels (at most half a pixel off), the picture is copied rather than
    // resampled at zoom levels that put the stage between pixels.
    if (std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - backgroundScale) > 1.0e-4f)
    {
        g.drawImage (backgroundCache, getLocalBounds().toFloat()); // a context that reports no scale
        return;
    }
    vesk::ui::drawOnDevicePixels (g, backgroundCache, backgroundScale, *this);
}

void LoadScreen::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    drawBackground (g, W, H);

    layoutCards (layoutTimeS >= 0.0 ? layoutTimeS : nowMs() * 0.001);
    drawCardLayer (g, false);
    if (isNumbersViewOpen && isNumbersViewOpen())
        drawCardLayer (g, true);

    // The status is measured and laid out only when its band is repainted, not for every card.
    if (! vesk::ui::clipTouches (g, getStatusBand().getSmallestIntegerContainer()))
        return;
    const auto line = getStatusLine();
    // Measuring the line's letters costs more than drawing them, and cards over the status band
    // bring it into most frames: the layout is kept while the line and the stage stay.
    const bool hintWanted = processor.statusCode.load() != statusNone;
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! statusCache.valid || statusCache.text != line.text || statusCache.fontSize != line.fontSize || statusCache.width != W
        || statusCache.height != H || statusCache.hintWanted != hintWanted || statusCache.pixelScale != pixelScale)
        statusCache = { true, line.text, line.fontSize, W, H, hintWanted, pixelScale, layoutStatus (line, W, H, hintWanted, pixelScale) };
    const auto& status = statusCache.layout;
    drawStatus (g, line, status);
    const auto lineArea = status.lineArea;

    if (processor.statusCode.load() == statusRecording)
    {
        const float left = (juce::jmax (W - 40.0f, 0.0f) - levelTrackWidth) / 2.0f + 20.0f;
        const float top = lineArea.getY() - 10.0f;
        g.setColour (juce::Colour (0xff262222));
        g.fillRoundedRectangle (left, top, levelTrackWidth, 3.0f, 1.5f);
        g.setColour (colours::red);
        g.fillRoundedRectangle (left, top, levelBarWidth (processor.recordMeter.load()), 3.0f, 1.5f);
    }
}

void LoadScreen::paintOverChildren (juce::Graphics& g)
{
    if (! (isNumbersViewOpen && isNumbersViewOpen()))
        drawCardLayer (g, true);

    if (dragOver)
    {
        const float W = (float) getWidth(), H = (float) getHeight();
        g.setColour (juce::Colour (0xd10a0a0a));
        g.fillRoundedRectangle (2.0f, 2.0f, W - 4.0f, H - 4.0f, 10.0f);
        juce::Path outline, dashed;
        outline.addRoundedRectangle (10.0f, 10.0f, W - 20.0f, H - 20.0f, 9.0f);
        const float dashes[] = { 8.0f, 6.0f };
        juce::PathStrokeType (1.6f).createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (brighterRed());
        g.fillPath (dashed);
        vesk::ui::drawCaps (g, "drop to build a vesk", { 2.0f, 2.0f, W - 4.0f, H - 4.0f }, 16.0f, colours::cream,
                            juce::Justification::centred, 2);
    }
}

//==============================================================================
// Mouse

void LoadScreen::mouseMove (const juce::MouseEvent& e)
{
    juce::String key;
    for (auto it = cards.rbegin(); it != cards.rend(); ++it)
        if (it->bounds.contains (e.position))
        {
            key = it->key;
            break;
        }
    if (key != hoverKey)
    {
        hoverKey = key;
        setMouseCursor (key.isNotEmpty() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
        repaint();
    }
}

void LoadScreen::mouseExit (const juce::MouseEvent&)
{
    hoverKey.clear();
    repaint();
}

juce::PopupMenu LoadScreen::makeContextMenu()
{
    juce::Component::SafePointer<LoadScreen> safe (this);
    juce::PopupMenu menu;
    menu.addItem ("vesks library", true, false, [safe]
    {
        if (safe != nullptr && safe->onOpenBrowser)
            safe->onOpenBrowser();
    });
    menu.addItem ("build a vesk from a sound file...", true, false, [safe]
    {
        if (safe != nullptr)
            safe->chooseSoundFile();
    });
    menu.addSeparator();
    menu.addItem ("clear the vesk", spaceIsValid(), false, [safe]
    {
        if (safe != nullptr)
            safe->processor.clearAnalysis();
    });
    return menu;
}

void LoadScreen::mouseUp (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        VeskMenu::show (makeContextMenu(), *this);
        return;
    }
    if (const auto* card = cardAt (e.position); card != nullptr && onLoadSpace)
        onLoadSpace (juce::String (card->key)); // the callback may rebuild the cards
}

//==============================================================================
void LoadScreen::timerCallback()
{
    ++tickCount;
    const double now = nowMs();
    double dt = 0.0;
    if (lastTickMs > 0.0)
        dt = juce::jlimit (0.0, 0.2, (now - lastTickMs) * 0.001);
    lastTickMs = now;

    if (! showing (*this))
    {
        // Hidden or minimised: nothing to draw, and the library can wait until it shows again.
        cardsStale = true;
        return;
    }

    const auto before = cards;
    std::vector<juce::Rectangle<int>> oldAreas;
    for (size_t i = 0; i < cards.size(); ++i)
        oldAreas.push_back (getCardPaintArea (i));

    if (tickCount % rebuildEveryTicks == 0 || cards.empty() || cardsStale)
    {
        cardsStale = false;
        rebuildCards();
    }

    if (! isMouseOverOrDragging (true) && ! dragOver)
        pendingSpin += (float) (dt * (double) juce::MathConstants<float>::pi / 30.0);

    // The ring moves on every second tick (the space view draws its frames on the same ticks, so
    // both land in one paint): a card moves less than a pixel a tick, and half the frames cost
    // half as much. Between those ticks the layout stays as drawn, so repaints of other areas
    // over a card draw it where it is.
    const bool animationTick = tickCount % 2 == 0;
    if (animationTick || layoutTimeS < 0.0)
    {
        spin += pendingSpin;
        pendingSpin = 0.0f;
        layoutTimeS = now * 0.001;
    }
    layoutCards (layoutTimeS);

    // Everything is drawn as a whole stage would be; only the parts that can differ from the last
    // frame are sent for painting.
    const bool pictureArrived = std::any_of (sprites.begin(), sprites.end(), [this] (const auto& kv) {
        return kv.second.pictureArriving && ! resources->isArriving (cardImages[(keyHash (kv.first) & 0x7fffffffu) % 5u]);
    });
    bool whole = backgroundCache.isNull() || pictureArrived || getBackgroundAlpha() != shownBackgroundAlpha
              || getCurrentKey() != shownCurrentKey || cards.size() != before.size();
    for (size_t i = 0; ! whole && i < cards.size(); ++i)
        whole = cards[i].key != before[i].key || cards[i].name != before[i].name || cards[i].decayTag != before[i].decayTag
             || cards[i].toneTag != before[i].toneTag;
    shownBackgroundAlpha = getBackgroundAlpha();
    shownCurrentKey = getCurrentKey();

    const auto line = getStatusLine();
    const int code = processor.statusCode.load();
    const auto statusKey = juce::String (code) + "|" + line.text + "|" + line.colour.toString() + "|"
                         + (code == statusRecording ? juce::String (juce::roundToInt (4.0f * levelBarWidth (processor.recordMeter.load()))) : juce::String());

    ++timerRepaints;
    if (whole)
    {
        repaint();
    }
    else
    {
        for (size_t i = 0; i < cards.size(); ++i)
            if (! cardLooksUnchanged (i))
                repaint (oldAreas[i].getUnion (getCardPaintArea (i)));
        if (statusKey != shownStatusKey)
            repaint (getStatusBand().getSmallestIntegerContainer());
    }
    shownStatusKey = statusKey;
}
