#pragma once

#include "ui/style/FrameClock.h"
#include "engine/NoiseCatalogue.h"
#include "ui/style/ShowingCheck.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class VeskAudioProcessor;

/** The noise section's small dark display: the selected noise texture drawn as a moving field of
    dots, and the way to pick a texture.

    A click (without a drag) opens a menu of the whole noise catalogue grouped by section; the two
    step buttons move to the previous or next texture, wrapping around. The buttons belong to this
    view but the editor places, styles and parents them. The field is shaped by the texture's
    catalogue row (count, thickness, speed, waves, sparkle), by the noise level and follow
    parameters and by the processor's live follow level and gate gain, so it grows, moves and fades
    with the noise. The selection is the "noiseType" choice parameter; the view keeps only its
    animation phase and smoothed envelope, and a picture of what lies behind it (redrawn when it
    moves, resizes or changes display scale) so that a frame repaints the view alone.

    Message thread only. The follow level and gate gain are written by the audio thread once per
    block and read here without a lock. */
class NoiseScreen : public juce::Component,
                    public juce::SettableTooltipClient,
                    private vesk::ui::FrameTimer
{
public:
    juce::TextButton previousButton, nextButton;

    explicit NoiseScreen (VeskAudioProcessor&);
    ~NoiseScreen() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void moved() override;
    void parentHierarchyChanged() override;
    void mouseUp (const juce::MouseEvent&) override;
    /** One animation tick (public so tests can drive ticks by hand). */
    void timerCallback() override;

    /** Moves the selection by delta with wrap-around, as one change gesture. */
    void stepNoise (int delta);
    /** The catalogue grouped by section, the current texture ticked; empty without the parameter. */
    juce::PopupMenu buildNoiseMenu();
    /** The menu for a catalogue and its choice names: a header per section in order of first
        appearance, then that section's rows below both list lengths as items named by their choice
        lower-cased, placeholder rows left out, the current one ticked. Choosing row j calls select (j). */
    static juce::PopupMenu buildNoiseMenu (const std::vector<vesk::NoiseInfo>& catalogue, const juce::StringArray& choices,
                                           int current, const std::function<void (int)>& select);
    void showNoiseMenu();

    /** The current choice index; 0 without the parameter. */
    int getCurrentIndex() const;
    /** The catalogue row drawn for a choice: the last row beyond the catalogue, row 0 below it. */
    static int catalogueRowFor (int choice, int catalogueSize) noexcept;

    /** The dots' random source: a 48-bit linear congruential generator, one fixed pattern per
        texture. Each draw is the top 32 of the 48 bits over 2^32, capped just below 1. */
    struct DotRandom
    {
        static constexpr std::uint64_t mask = (std::uint64_t (1) << 48) - 1;
        std::uint64_t state;

        explicit DotRandom (int choice) noexcept
            : state (((std::uint64_t) (std::int64_t) choice * 7919u + 5653843u) & mask) {}

        double next() noexcept
        {
            state = (state * 0x5DEECE66Dull + 11u) & mask;
            return std::min ((double) (state >> 16) / 4294967296.0, 0.9999999);
        }
    };

    // Animation state, for tests.
    float getPhase() const noexcept { return phase; }
    float getEnvelope() const noexcept { return envelope; }
    void setAnimationState (float newPhase, float newEnvelope) noexcept { phase = newPhase; envelope = newEnvelope; }
    /** How many ticks asked for a repaint, and how often the backdrop was drawn. */
    int getTickRepaints() const noexcept { return tickRepaints; }

    /** How far any dot of a texture can move, in view pixels, when the phase moves by phaseStep
        (level and envelope held), and how much a sparkling dot's alpha can change. A tick repaints
        only once that is visible, or when the texture, size, level or envelope moved. */
    struct Motion { float pixels = 0.0f, sparkleAlpha = 0.0f; };
    static Motion dotMotion (const vesk::NoiseInfo& row, float phaseStep, float width, float height, float level,
                             float envelope);
    bool looksChanged() const;
    /** The dots move less than a pixel a tick, the sparkles and the envelope little: such a field
        is drawn on every second tick only (the first, third, ...: the ticks on which the space view
        and the stage draw theirs, so one paint serves all three). */
    bool isSlow() const;
    /** [tests] Ticks so far. */
    int getTicks() const noexcept { return ticks; }
    int getBackdropRenders() const noexcept { return backdropRenders; }

private:
    vesk::ui::ShowingCheck showing;
    VeskAudioProcessor& processor;
    juce::AudioParameterChoice* noiseTypeParameter = nullptr;
    float phase = 0.0f;
    float envelope = 1.0f;

    std::atomic<float>* rawLevel = nullptr;
    std::atomic<float>* rawFollow = nullptr;
    int tickRepaints = 0;
    int ticks = 0;
    float deviceScale() const;
    /** The catalogue row of the texture shown (nullptr: no catalogue). */
    const vesk::NoiseInfo* currentRow() const;
    /** How far the field's phase moves in one tick at a noise level. */
    static float phaseStepFor (float level) noexcept;
    float shownPhase = 0.0f, shownEnvelope = -1.0f, shownLevel = -1.0f;
    int shownIndex = -1;
    juce::Point<int> shownSize;

    /** What is behind the view, at the display scale it was drawn for. */
    juce::Image backdrop;
    float backdropScale = 0.0f;
    int backdropRenders = 0;

    /** Dots that cross the rounded inside, drawn clipped after the rest. */
    struct EdgeDot
    {
        juce::Rectangle<float> area;
        juce::Colour colour;
    };
    juce::Array<EdgeDot> edgeDots;

    float readRaw (const std::atomic<float>*) const noexcept;
    void paintFrame (juce::Graphics&) const;
    void paintDots (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoiseScreen)
};
