#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <utility>

/** The editor's tool and stage button: one of six vector icons, or a capitals label (with a
    blinking record dot for the record kind), on a chip, a pill or a key image; a small dot marks it
    active, and a right-click can run its own callback instead of a click.

    Kinds: 0 randomize arrows, 1 record dot, 2 floppy disk, 3 window with side panel, 4 menu lines
    (no chip), 5 screen on a stand. Kinds 1 and 3 are lit while their toggle is on.
    The record dot blinks in 450 ms phases of the clock while the toggle is on; the button has no
    timer, its owner repaints it. Message thread only. */
class IconButton : public juce::Button
{
public:
    IconButton (int iconKind, const juce::String& name);

    /** Called on a right-button press instead of the normal press (the button then never clicks). */
    std::function<void()> onRightClick;

    void setActive (bool shouldBeActive);
    bool isActive() const { return active; }
    void setText (const juce::String& newText);
    const juce::String& getText() const { return text; }
    int getIconKind() const { return iconKind; }

    /** The millisecond clock of the blink; the system's by default, replaceable for tests. */
    std::function<juce::int64()> clock = [] { return juce::Time::currentTimeMillis(); };
    /** The record dot's alpha now: 0.4 in odd 450 ms periods while the toggle is on, else 1. */
    float getBlinkAlpha() const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    void paintIcon (juce::Graphics&, juce::Rectangle<float> area, juce::Colour base, bool lit);

    int iconKind = 0;
    bool active = false;
    juce::String text;
    bool rightPressTaken = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};

/** The round switch showing whether the effect runs: a red glowing box-interior glyph while on,
    a dim cream one while bypassed (toggle on). Its owner names it "bypass", makes clicks toggle it
    and attaches it to the bypass parameter. */
class BypassSwitch : public juce::Button
{
public:
    explicit BypassSwitch (const juce::String& name = "bypass") : juce::Button (name) {}
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

/** A small lamp toggle named "sync"; drawn as a key when it has a "j6key" property. */
class SyncDot : public juce::Button
{
public:
    SyncDot();
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
