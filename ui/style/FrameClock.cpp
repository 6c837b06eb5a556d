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
        startTimer (FrameTimer::frameMs);
}

void FrameClock::remove (FrameTimer& t)
{
    timers.removeFirstMatchingValue (&t);
    if (timers.isEmpty())
        stopTimer();
}

void FrameClock::timerCallback()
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
} // namespace vesk::ui
