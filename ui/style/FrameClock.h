#pragma once

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vesk::ui
{
class FrameClock;

/** A timer that ticks on a clock shared by every animated view of the process, with the interface
    of juce::Timer. The views' ticks fall on the same frames, in the order the timers were started,
    so the message thread wakes once a frame for all of them and their repaints land in one paint
    (separate timers drift apart and each wakes the thread and paints on its own).

    Periods are whole frames of frameMs: 33 ms ticks every frame, 66 ms every second frame, on the
    frames counted from the clock's start, so all 66 ms timers tick together. Message thread only. */
class FrameTimer
{
public:
    static constexpr int frameMs = 33;

    FrameTimer() = default;
    FrameTimer (const FrameTimer&) = delete;
    FrameTimer& operator= (const FrameTimer&) = delete;
    virtual ~FrameTimer();

    virtual void timerCallback() = 0;

    /** Starts (or restarts) ticking every periodMs, rounded to whole frames (at least one). */
    void startTimer (int periodMs);
    void stopTimer() noexcept;
    bool isTimerRunning() const noexcept { return framesPerTick > 0; }
    int getTimerInterval() const noexcept { return framesPerTick * frameMs; }

private:
    friend class FrameClock;
    int framesPerTick = 0;
    std::unique_ptr<juce::SharedResourcePointer<FrameClock>> clock; // held while running
};

/** The shared clock behind FrameTimer: one juce::Timer, running while any FrameTimer runs.

    While a window feeds it its display's vertical blanks (FramePacer), the frames fall on those
    blanks instead, one once a frame's time has passed: the framework paints a window's pending
    repaints right after its blank, so a frame's repaints are painted at once and the timer and
    message threads are not woken once more for each frame. The clock's own timer then only looks
    every 250 ms whether blanks still come, and takes the frames back when they stop. */
class FrameClock : private juce::Timer
{
public:
    FrameClock() = default;
    ~FrameClock() override { stopTimer(); }

    /** [message thread] A window's vertical blank at nowMs (high-resolution milliseconds). */
    void blank (double nowMs);
    /** [tests] Whether the frames follow a window's blanks now. */
    bool isPacedByBlanks() const noexcept { return pacedByBlanks; }
    /** [tests] What the clock's timer does at nowMs: a frame, unless blanks still come. */
    void check (double nowMs);

    /** [tests] Frames ticked since the clock was made. */
    juce::int64 getFrames() const noexcept { return frames; }
    /** [tests] How many timers tick on it. */
    int getNumTimers() const noexcept { return timers.size(); }
    /** [tests] Whether the clock's own timer runs. */
    bool isRunning() const noexcept { return isTimerRunning(); }
    /** [tests] One frame, as the clock's timer runs it. */
    void advance() { tick(); }

private:
    friend class FrameTimer;
    void add (FrameTimer&);
    void remove (FrameTimer&);
    void timerCallback() override;

    void tick();

    static constexpr int watchMs = 250;
    static constexpr double blanksLostMs = 100.0;
    juce::Array<FrameTimer*> timers;
    juce::int64 frames = 0;
    bool pacedByBlanks = false;
    double lastBlankMs = 0.0, nextFrameMs = 0.0;
};

/** The framework paints a window's pending repaints only on its refresh timer, which the window
    sets to the frame clock's 30 Hz (refreshHz): an idle window then wakes the message thread 30
    times a second rather than 60. While a pointer is in use over one of the plug-in's windows
    (moving, dragging, a button held) this paints every window's pending repaints at 60 Hz, so
    what follows the pointer moves as smoothly as before; it stops holdMs after the last pointer
    event with no button held. Shared by every window of the process. Message thread only. */
class PointerRepaints : private juce::Timer
{
public:
    static constexpr double refreshHz = 30.0;
    static constexpr int intervalMs = 16;
    static constexpr juce::uint32 holdMs = 250;

    ~PointerRepaints() override { stopTimer(); }

    /** [message thread] A pointer event at nowMs (millisecond counter). */
    void poke (juce::uint32 nowMs);
    /** [tests] What the timer does at nowMs: paints every window's pending repaints, and stops
        once the pointer has rested for holdMs with no button held. */
    void check (juce::uint32 nowMs, bool buttonDown);
    /** [tests] Whether repaints are painted at 60 Hz now. */
    bool isRunning() const noexcept { return isTimerRunning(); }

private:
    void timerCallback() override;
    juce::uint32 lastEventMs = 0;
};

/** Tells the shared PointerRepaints of every pointer event over a component and its children. */
class PointerActivity : private juce::MouseListener
{
public:
    explicit PointerActivity (juce::Component& c) : component (c) { component.addMouseListener (this, true); }
    ~PointerActivity() override { component.removeMouseListener (this); }

    /** Called after each pointer event, when set. */
    std::function<void()> onEvent;

private:
    void poke()
    {
        repaints->poke (juce::Time::getMillisecondCounter());
        if (onEvent)
            onEvent();
    }
    void mouseMove (const juce::MouseEvent&) override { poke(); }
    void mouseEnter (const juce::MouseEvent&) override { poke(); }
    void mouseExit (const juce::MouseEvent&) override { poke(); }
    void mouseDown (const juce::MouseEvent&) override { poke(); }
    void mouseDrag (const juce::MouseEvent&) override { poke(); }
    void mouseUp (const juce::MouseEvent&) override { poke(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { poke(); }
    void mouseMagnify (const juce::MouseEvent&, float) override { poke(); }

    juce::Component& component;
    juce::SharedResourcePointer<PointerRepaints> repaints;
};

/** Feeds the shared frame clock a window's vertical blanks while the window is on the screen. */
class FramePacer
{
public:
    explicit FramePacer (juce::Component& window);

private:
    juce::SharedResourcePointer<FrameClock> clock;
    juce::VBlankAttachment attachment;
};
} // namespace vesk::ui
