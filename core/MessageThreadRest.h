#pragma once

#include <juce_events/juce_events.h>

namespace vesk
{
/** Lets the framework's own plug-in message thread sleep while it has nothing to do.

    Where the host has no run loop of its own for us (no window open), JUCE 7 runs messages on
    a thread of its own that checks for work and then sleeps 1 ms, about 900 wake-ups a second
    for nothing. While that thread is ours to use, an event source of our own, always ready,
    sits among the framework's: in each round of its loop, once the other ready sources have
    been served, our callback waits in poll() on the same sources (the message queue, the
    display) and returns as soon as any of them has work, so messages and timers keep their
    timing and the idle thread sleeps. Being a source and not a message, the wait never runs
    inside another source's callback, so nothing that callback has left unread (another
    window's event on the display, a message posted meanwhile) can make it return at once
    again and again.

    The wait only ever runs on that thread: on a host's run loop (a window open) it ends at
    once, and a slow timer starts it again when the framework's thread is back. That timer runs
    only once a window has been made, so an instance never opened has no firing each second to
    wake its threads for. Shared by every instance in the process (a
    juce::SharedResourcePointer): resting ends with the last. */
class MessageThreadRest : private juce::Timer
{
public:
    MessageThreadRest();
    ~MessageThreadRest() override;

    /** [message thread] Starts resting from now on (the VST3 build; tests and hosts of our
        own keep their loops). */
    void enable();

    /** [message thread] A window is being made: from now on a host may take the messages over
        and hand them back, so a slow check restarts the rest whenever the framework's thread
        is back. */
    void followWindows();

    /** Whether a wait is running or queued on the framework's thread. */
    static bool isResting() noexcept;

    /** Name of the framework's plug-in message thread, whose sleeping loop this replaces. */
    static constexpr const char* frameworkThreadName = "JUCE Plugin Message Thread";

private:
    void timerCallback() override;
};
} // namespace vesk
