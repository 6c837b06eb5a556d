#include "ui/style/FrameClock.h"

namespace vesk::ui
{
FrameTimer::~FrameTimer() { stopTimer(); }

void FrameTimer::startTimer (int periodMs)
{
    framesPerTick = juce::jmax (1, (periodMs + frameMs / 2) / frameMs);
    if (clock == nullptr)
    {
        clock = std::make_unique<juce::SharedResourcePointer<FrameClock>>();
        (*clock)->add (*this);
    }
}

void FrameTimer::stopTimer() noexcept
{
    framesPerTick = 0;
    if (clock != nullptr)
    {
        (*clock)->remove (*this);
        clock.reset();
    }
}

void FrameClock::add (FrameTimer& t)
{
    timers.add (&t);
    if (! isTimerRunning())
        startTimer (pacedByBlanks ? watchMs : FrameTimer::frameMs);
}

void FrameClock::remove (FrameTimer& t)
{
    timers.removeFirstMatchingValue (&t);
    if (timers.isEmpty())
    {
        stopTimer();
        pacedByBlanks = false;
    }
}

void FrameClock::blank (double nowMs)
{
    if (timers.isEmpty())
        return;
    lastBlankMs = nowMs;
    if (! pacedByBlanks)
    {
        pacedByBlanks = true;
        nextFrameMs = nowMs;
        startTimer (watchMs);
    }
    // A frame on the first blank at most half a 60 Hz blank before it is due: at 60 Hz every
    // second blank, at other rates the nearest, so frames keep 33 ms on average.
    constexpr double earlyMs = 8.0;
    if (nowMs < nextFrameMs - earlyMs)
        return;
    nextFrameMs += FrameTimer::frameMs;
    if (nextFrameMs < nowMs - earlyMs)
        nextFrameMs = nowMs + FrameTimer::frameMs; // blanks stalled: no burst of frames to catch up
    tick();
}

void FrameClock::check (double nowMs)
{
    if (pacedByBlanks)
    {
        if (nowMs - lastBlankMs < blanksLostMs)
            return;
        pacedByBlanks = false; // the window went: the timer keeps the frames again
        startTimer (FrameTimer::frameMs);
    }
    tick();
}

void FrameClock::timerCallback()
{
    check (juce::Time::getMillisecondCounterHiRes());
}

void FrameClock::tick()
{
    // A tick may stop the last timer, which would let the clock go in the middle of this walk:
    // hold it until the walk is over.
    const juce::SharedResourcePointer<FrameClock> keep;
    ++frames;
    // A tick may start, stop or delete timers: walk a copy, and call only those still on the clock.
    const auto due = timers;
    for (auto* t : due)
        if (timers.contains (t) && t->framesPerTick > 0 && frames % t->framesPerTick == 0)
            t->timerCallback();
}

void PointerRepaints::poke (juce::uint32 nowMs)
{
    lastEventMs = nowMs;
    if (! isTimerRunning())
        startTimer (intervalMs);
}

void PointerRepaints::check (juce::uint32 nowMs, bool buttonDown)
{
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->performAnyPendingRepaintsNow();
    if (! buttonDown && nowMs - lastEventMs >= holdMs)
        stopTimer();
}

void PointerRepaints::timerCallback()
{
    check (juce::Time::getMillisecondCounter(), juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown());
}

FramePacer::FramePacer (juce::Component& window)
    : attachment (&window, [this] { clock->blank (juce::Time::getMillisecondCounterHiRes()); })
{
}
} // namespace vesk::ui
