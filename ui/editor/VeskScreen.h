#pragma once

#include "ui/style/FrameClock.h"
#include "learning/VeskAnalysis.h"
#include "ui/style/ShowingCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>
#include <utility>
#include <vector>

class VeskAudioProcessor;

/** The small view in the middle of the stage that shows the current learned space.

    The box view draws a slowly turning wire-frame box (width from the stereo width, depth and
    height from the size) in perspective above a floor grid; with a learned space it adds a tinted
    footprint for pre-delay and tail, one line per band for that band's decay and a pulse that runs
    through the lines after each transient of the input. A click switches to the numbers view: a
    few text rows and a bar chart of the learned band decays.

    The view keeps its own copy of the learned space and refreshes it only when the processor's
    status counter moves, so painting never takes the processor's lock. A damaged record (lists of
    different lengths, empty lists, non-finite numbers) still paints: every drawing reads its
    lists together only up to the shortest, a missing confidence flag counts as not confident,
    and non-finite numbers never reach the geometry. Message thread only. */
class VeskScreen : public juce::Component,
                   public juce::SettableTooltipClient,
                   private vesk::ui::FrameTimer
{
public:
    explicit VeskScreen (VeskAudioProcessor&);
    ~VeskScreen() override;

    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;
    /** Points where the stage draws something over the view are not the view's: the click, the
        hover and the tooltip there belong to what is drawn on top. */
    bool hitTest (int x, int y) override;
    /** One 33 ms step of the animation (public so tests can drive ticks). */
    void timerCallback() override;

    void drawNumbers (juce::Graphics&, juce::Rectangle<float> area);

    /** Asks whether something is drawn over the view at a point of the view (installed by the
        window: a front card of the stage's ring). */
    std::function<bool (juce::Point<float>)> isCoveredAt;

    /** The areas, in the view's coordinates, of what the stage draws behind the view (its back
        cards): the view's caption passes behind them rather than over their faces and names. */
    std::function<juce::RectangleList<int>()> getAreasBehind;

    /** The numbers view is shown; the stage reads it to layer its cards. */
    bool numbersOpen = false;

    const vesk::VeskAnalysis& getAnalysis() const noexcept { return analysis; }
    float getYaw() const noexcept { return yaw; }
    float getPulse() const noexcept { return pulse; }
    float getShimmerPhase() const noexcept { return shimmerPhase; }
    float getLevelHold() const noexcept { return levelHold; }
    /** [tests] How many ticks asked for a repaint. */
    int getTickRepaints() const noexcept { return tickRepaints; }
    /** [tests] Ticks so far; frames of the animation are drawn on odd ones. */
    int getTicks() const noexcept { return ticks; }

    /** What a frame shows besides the turn, the shimmer and the pulse, with the knobs in steps of
        1/1024. A tick repaints when this changed or the turn, the shimmer or the pulse moved by
        what can be seen, so a slow turn does not redraw the same pixels. */
    std::vector<int> frameKey() const;
    /** How far the box's outer corners move on the display per radian of turn. */
    float cornerPixels() const;
    /** Where the box view draws for the turn last asked for: the box and the floor grid (as far as
        it has not faded), the caption when frozen, two pixels around; the whole view with the
        numbers open. Ticks repaint only this area, as it was and as it is. */
    juce::Rectangle<int> drawnArea() const;
    /** [tests] How often the box was drawn afresh rather than copied from its last picture. */
    int getBoxRenders() const noexcept { return boxRenders; }
    /** [tests] The last picture of the box, before it is clipped to the drawn area. */
    const juce::Image& getBoxPicture() const noexcept { return boxPicture; }

    //==============================================================================
    // The computations behind the drawing, free of any component.

    /** The rows of the numbers view as {label, value}; none for an invalid space. */
    static std::vector<std::pair<juce::String, juce::String>> numberRows (const vesk::VeskAnalysis&);
    /** The timbre words read off the tone curve: "bright"/"dark"/"even", then "boxy" or "warm",
        then "ringing". */
    static juce::StringArray timbreWords (const vesk::VeskAnalysis&);
    /** The tone curve's level at a frequency: the value at the first grid point whose successor
        lies at or above it (the last point when none does); 0 when the lists differ in length. */
    static float toneLevelAt (const vesk::VeskAnalysis&, float frequencyHz);
    /** A band's decay as the box view draws it, in seconds (0.05 .. 12; never NaN). */
    static float bandDecay (float t60, float centreHz, float intensityPlain, float sizePlain, float dampingPlain);
    /** The footprint's colour for the normalised damping: darker red when damped, paler when bright. */
    static juce::Colour footprintTint (float dampingNormalised);
    /** Seconds the decay pulse takes to cross the footprint for a tail setting in seconds. */
    static float pulseSeconds (float tailPlain);
    /** A fraction of 1 as an alpha byte: 0 at or below 0 (and for NaN), 255 at or above 1. */
    static juce::uint8 alphaByte (float fraction);

    /** The camera of the box view for a view size and a yaw. */
    struct Projection
    {
        float cx = 0.0f, cy = 0.0f, focal = 0.0f, yaw = 0.0f;

        static Projection forView (float width, float height, float yaw);
        /** Screen position of a model point. */
        juce::Point<float> toScreen (float x, float y, float z) const;
        /** The point's depth: larger is nearer. */
        float depth (float x, float y, float z) const;
    };

private:
    struct BoxShape
    {
        float halfWidth, halfHeight, halfDepth;
    };
    /** The box's half extents for the space and size knobs. */
    BoxShape boxShape() const;
    static float gridFadeRadius (float width);
    /** The floor grid's lines on the screen, for a floor at -floorHalfHeight. */
    static std::array<std::pair<juce::Point<float>, juce::Point<float>>, 18> gridLines (const Projection&, float floorHalfHeight);

    vesk::ui::ShowingCheck showing;
    // Draws the box into a cleared picture of the view at pixelScale device pixels per unit.
    void paintBox (juce::Image& picture, float pixelScale);

    VeskAudioProcessor& processor;
    vesk::VeskAnalysis analysis;
    std::vector<float> playedT60s; // the decays the response plays, one per band of analysis
    int lastStatusCounter = -1;
    float shimmerPhase = 0.0f;
    float yaw = 0.62f;
    float pulse = 2.0f;
    float lastLevel = 0.0f;
    float levelHold = 0.0f;
    int tickRepaints = 0;
    int ticks = 0;
    std::vector<int> shownKey;
    juce::Image boxPicture;
    std::vector<int> boxPictureKey;
    juce::Rectangle<int> boxPictureInk; // picture pixels the last drawing may have touched
    int boxRenders = 0;
    // The moving values as of the last frame a tick asked for. Pictures are drawn from these, so a
    // card repainting over the view between two such frames copies the last picture.
    struct Moving
    {
        float yaw, shimmerPhase, pulse, levelHold;
    };
    Moving shown { yaw, shimmerPhase, pulse, levelHold };
    juce::Rectangle<int> shownArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskScreen)
};
