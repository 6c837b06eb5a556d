#pragma once

#include "ui/style/FrameClock.h"
#include "ui/style/ShowingCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class UiResources;

class VeskAudioProcessor;
namespace vesk::presets
{
struct PresetEntry;
}

/** The stage: the big panel where the user gives the plug-in a sound to learn a space from.

    It takes sound files dropped on it or picked in a file chooser and hands the first one the
    processor can read to the processor's worker; it shows the learning status in one line at its
    bottom edge (with the record level while recording) and keeps up to six cards of learned
    spaces from the space library circling slowly round its centre (one turn a minute); a click on
    a card loads that space. The space view sits in its middle as a child, and the window puts its
    record, save, browse and clear buttons on it.

    The ring is laid out in stage pixels on every tick; the card list comes from the library once
    a second. The stage animates on a 33 ms timer, and only while it is showing. A tick repaints
    what moved or changed (each card's old and new place, the status band) rather than the whole
    stage, and the costly layers are kept as images: the background at its opacity, and each
    card's face and label, which a frame only places, turns and fades.
    Message thread only. */
class LoadScreen : public juce::Component,
                   public juce::SettableTooltipClient,
                   public juce::FileDragAndDropTarget,
                   public vesk::ui::FrameTimer
{
public:
    /** One card of the ring. bounds and depth (-1 back .. +1 front) are set by every layout. */
    struct Card
    {
        juce::String key, name, decayTag, toneTag;
        juce::Rectangle<float> bounds;
        float depth = 0.0f;
    };

    /** What the status line shows for the current learning state. */
    struct StatusLine
    {
        juce::String text; // as given; drawn in capitals
        float fontSize = 12.0f;
        juce::Colour colour;
    };

    std::function<bool()> isNumbersViewOpen;
    std::function<void()> onOpenBrowser;
    std::function<void (const juce::String& key)> onLoadSpace;

    explicit LoadScreen (VeskAudioProcessor&);
    ~LoadScreen() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void parentHierarchyChanged() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void timerCallback() override;
    /** [tests] How many card faces have been rendered so far. */
    int getFaceRenders() const noexcept { return spriteGenerations; }
    /** [tests] How many times a card was drawn afresh rather than from its kept image. */
    int getCardRenders() const noexcept { return cardRenders; }
    /** [tests] The stage's picture as kept for the last paint (none while a picture arrives). */
    const juce::Image& getBackgroundPicture() const noexcept { return backgroundCache; }

    void rebuildCards();
    static void addCard (std::vector<Card>& list, const vesk::presets::PresetEntry& entry);
    void drawCardLayer (juce::Graphics&, bool front);
    void drawCard (juce::Graphics&, const Card&, float scale, float rotation, float alpha, bool isCurrent, bool isHover);
    /** drawCard's work done directly, without the card's kept image. */
    void renderCard (juce::Graphics&, const Card&, float scale, float rotation, float alpha, bool isCurrent, bool isHover);
    /** Opens the native chooser; its result goes to handleChosenFiles. */
    void chooseSoundFile();

    /** What the chooser's result does: the first result is learned when it is an existing file. */
    void handleChosenFiles (const juce::Array<juce::File>& results);
    /** Whether the processor can read a file of this name, judged by its extension. */
    bool isPlayable (const juce::String& path) const;
    /** The file patterns the chooser offers: every format this build reads. */
    juce::String getChooserPatterns() const;

    /** Places the cards on the ring for the stage's size at time tSeconds (bob phase). */
    void layoutCards (double tSeconds);
    /** How card i is drawn now: size factor, tilt (radians) and opacity. */
    struct CardLook { float scale, rotation, alpha; };
    CardLook getCardLook (size_t index) const;
    /** The stage pixels card i touches when drawn where it is now (shadow, tilt and label). */
    juce::Rectangle<int> getCardPaintArea (size_t index) const;
    /** The card size factor for a stage height. */
    static float sizeFactorForHeight (float height);
    /** The status line for the processor's current state. */
    StatusLine getStatusLine();

    /** Where the hint and the status line go on a stage of width W and height H: the line is cut
        in its middle with "..." to fit between the stage's margins, and the hint is left out
        while the line would reach it, so the two never print over each other. */
    struct StatusLayout
    {
        juce::String text;                 // the line as drawn (before upper-casing), maybe cut
        juce::Rectangle<float> lineArea;   // the box it is centred in
        juce::Rectangle<float> textBox;    // what its letters cover
        bool showHint = false;
        juce::Rectangle<float> hintArea;   // the box the hint is drawn in, left-aligned
        juce::Rectangle<float> hintBox;    // what the hint's letters cover
    };
    static StatusLayout layoutStatus (const StatusLine& line, float W, float H, bool hintWanted, float pixelScale = 1.0f);
    /** Draws the hint (when shown) and the line as laid out. */
    static void drawStatus (juce::Graphics&, const StatusLine&, const StatusLayout&);
    /** The text cut in its middle with "..." so that its capitals at this size fit the width. */
    static juce::String fitCaps (const juce::String& text, float fontSize, float maxWidth, float pixelScale = 1.0f);
    static juce::String getHintText() { return "drop any audio here to make a vesk"; }
    /** The record level bar's width in pixels for a level (linear peak). */
    static float levelBarWidth (float level);
    /** The menu a right-click opens. */
    juce::PopupMenu makeContextMenu();
    /** Whether a card drawn over the space view (the front half of the ring, while the view's
        numbers are closed) lies under a point of the stage. */
    bool isFrontCardAt (juce::Point<float> p) const;
    /** Where the back half of the ring is drawn (faces and names), in the stage's coordinates. */
    juce::RectangleList<int> getBackCardAreas() const;
    /** The key of the card marked current: the loaded space's, empty while no space is loaded. */
    juce::String getCurrentKey() const;
    /** The card on top under a point (the deepest in the ring wins), or nullptr. */
    const Card* cardAt (juce::Point<float> p) const;

    // Read access for the window, tests and tools.
    const std::vector<Card>& getCards() const { return cards; }
    /** Replaces the card list (tests and tools); the next rebuild replaces it again. */
    void setCards (std::vector<Card> list) { cards = std::move (list); }
    /** The ring's angle, with the turn of ticks between frames that is not drawn yet. */
    float getSpin() const { return spin + pendingSpin; }
    void setSpin (float angle)
    {
        spin = angle;
        pendingSpin = 0.0f;
    }
    const juce::String& getHoverKey() const { return hoverKey; }
    bool isDragOver() const { return dragOver; }
    juce::FileChooser* getFileChooser() const { return fileChooser.get(); }
    int getTickCount() const { return tickCount; }
    /** Repaints the timer has asked for (tests). */
    int getTimerRepaints() const { return timerRepaints; }
    /** The clock (milliseconds) the ring's rotation and bobbing follow; tests and tools pin it. */
    std::function<double()> clockMs;

private:
    vesk::ui::ShowingCheck showing;
    double lastTickMs = 0.0;
    VeskAudioProcessor& processor;
    std::unique_ptr<juce::FileChooser> fileChooser;
    bool dragOver = false;
    std::vector<Card> cards;
    juce::String hoverKey;
    float spin = 0.0f;
    float pendingSpin = 0.0f; // turned since the last frame, shown on the next
    int tickCount = -1;

    /** The answer to a drop of files that are not sound, shown while the status counter stays. */
    juce::String refusedText;
    int refusedCounter = -1;
    int timerRepaints = 0;
    bool cardsStale = false;
    /** Keeps the decoded images alive while the stage lives. */
    std::shared_ptr<UiResources> resources;
    /** The stage image scaled once for the current physical size. */
    juce::Image stageCache;
    juce::Rectangle<float> stageCacheArea;
    float stageCacheScale = 0.0f;
    /** Fill, stage image at its opacity and outline, as one image; remade when the opacity moves. */
    juce::Image backgroundCache;
    int backgroundAlpha = -1;
    float backgroundScale = 0.0f;
    juce::Rectangle<int> backgroundBounds;
    /** A card's face (picture, decay curve, dots) and its label, drawn once at the front size. */
    struct Sprite
    {
        juce::String name, decayTag, toneTag;
        float resolution = 0.0f, sizeFactor = 0.0f;
        juce::Image face;
        int generation = 0;
        float labelWidth = 0.0f; // of the text at size 11, within its box
        bool pictureArriving = false; // drawn without its picture: made again on the next paint
    };
    int spriteGenerations = 0;
    int cardRenders = 0;
    std::map<juce::String, Sprite> sprites;
    /** A card as last drawn (turned, scaled, faded, framed) in device pixels; drawn again as it is
        while the card has moved on by less than can be seen, so a frame only places it. */
    struct Rendered
    {
        juce::Image image;
        juce::Rectangle<float> extent; // relative to the card's top-left, stage units
        float pixelScale = 0.0f, scale = 0.0f, rotation = 0.0f, alpha = 0.0f, width = 0.0f;
        bool isCurrent = false, isHover = false;
        int spriteGeneration = -1;
        juce::Point<float> drawnAt { -1.0e9f, -1.0e9f }; // device pixels, where it was drawn last

        bool matches (int generation, float pixelScale, CardLook look, bool isCurrent, bool isHover, float width) const;
    };
    std::map<juce::String, Rendered> rendered;
    /** The bob time the ring was last laid out for; paints use it so they match the repainted areas. */
    double layoutTimeS = -1.0;
    /** The status line's layout for the text, stage size and display scale it was made for. */
    struct StatusCache
    {
        bool valid = false;
        juce::String text;
        float fontSize = 0.0f, width = 0.0f, height = 0.0f;
        bool hintWanted = false;
        float pixelScale = 0.0f;
        StatusLayout layout;
    };
    StatusCache statusCache;
    /** What the last tick saw, to tell what changed. */
    juce::String shownStatusKey, shownCurrentKey;
    int shownBackgroundAlpha = -1;
    // A copy of what the learned space says, taken when the status counter moves.
    mutable int validCounter = -1;
    mutable bool validSpace = false;
    mutable float spaceMedianT60 = 0.0f;
    mutable bool spaceSteady = false;
    mutable int spaceMeasuredBands = 0, spaceBands = 0; // bands whose decay was measured, of all

    double nowMs() const;
    bool spaceIsValid() const;
    int getBackgroundAlpha();
    const Sprite& getSprite (const Card&, float resolution);
    /** labelWidth: the label's width at size 11 (negative: its whole box). */
    juce::Point<float> getDeviceOrigin() const;
    static juce::Point<float> snappedPosition (juce::Rectangle<float> bounds, juce::Rectangle<float> extent, float pixelScale,
                                               juce::Point<float> origin);
    bool cardLooksUnchanged (size_t index) const;
    static juce::Rectangle<float> paintExtent (juce::Rectangle<float> bounds, float scale, float rotation, float labelWidth,
                                               float pixelScale);
    /** Device pixels per stage unit where the stage is shown now. */
    float getDevicePixelScale() const;
    juce::Rectangle<float> getStatusBand() const;
    /** The space library's entry of the current space, or nullptr. */
    const vesk::presets::PresetEntry* findCurrentEntry();
    void drawBackgroundCache (juce::Graphics&);
    void drawBackground (juce::Graphics&, float W, float H);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoadScreen)
};
