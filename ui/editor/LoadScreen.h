#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <vector>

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

    The ring is laid out in stage pixels on every paint; the card list comes from the library once
    a second. The stage animates on a 33 ms timer, and only while it is showing.
    Message thread only. */
class LoadScreen : public juce::Component,
                   public juce::SettableTooltipClient,
                   public juce::FileDragAndDropTarget,
                   public juce::Timer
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
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void timerCallback() override;

    void rebuildCards();
    static void addCard (std::vector<Card>& list, const vesk::presets::PresetEntry& entry);
    void drawCardLayer (juce::Graphics&, bool front);
    void drawCard (juce::Graphics&, const Card&, float scale, float rotation, float alpha, bool isCurrent, bool isHover);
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
    /** The card size factor for a stage height. */
    static float sizeFactorForHeight (float height);
    /** The status line for the processor's current state. */
    StatusLine getStatusLine();
    /** The record level bar's width in pixels for a level (linear peak). */
    static float levelBarWidth (float level);
    /** The menu a right-click opens. */
    juce::PopupMenu makeContextMenu();
    /** The card on top under a point (the deepest in the ring wins), or nullptr. */
    const Card* cardAt (juce::Point<float> p) const;

    // Read access for the window, tests and tools.
    const std::vector<Card>& getCards() const { return cards; }
    /** Replaces the card list (tests and tools); the next rebuild replaces it again. */
    void setCards (std::vector<Card> list) { cards = std::move (list); }
    float getSpin() const { return spin; }
    void setSpin (float angle) { spin = angle; }
    const juce::String& getHoverKey() const { return hoverKey; }
    bool isDragOver() const { return dragOver; }
    juce::FileChooser* getFileChooser() const { return fileChooser.get(); }
    int getTickCount() const { return tickCount; }
    /** Repaints the timer has asked for (tests). */
    int getTimerRepaints() const { return timerRepaints; }
    /** The clock (milliseconds) the ring's rotation and bobbing follow; tests and tools pin it. */
    std::function<double()> clockMs;

private:
    double lastTickMs = 0.0;
    VeskAudioProcessor& processor;
    std::unique_ptr<juce::FileChooser> fileChooser;
    bool dragOver = false;
    std::vector<Card> cards;
    juce::String hoverKey;
    float spin = 0.0f;
    int tickCount = -1;

    int timerRepaints = 0;
    bool cardsStale = false;
    /** The stage image scaled once for the current physical size, drawn at a changing opacity. */
    juce::Image stageCache;
    juce::Rectangle<float> stageCacheArea;
    float stageCacheScale = 0.0f;

    double nowMs() const;
    bool spaceIsValid() const;
    /** The space library's entry of the current space, or nullptr. */
    const vesk::presets::PresetEntry* findCurrentEntry();
    void drawStageImage (juce::Graphics&, float W, float H);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoadScreen)
};
