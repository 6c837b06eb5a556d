#pragma once

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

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
