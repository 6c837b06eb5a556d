#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <ctime>
 #include <semaphore.h>
#endif

namespace vesk
{
/** Auto-reset event whose signal never takes a lock, so the audio thread may wake a background
    thread with it instead of that thread polling a flag. */
class WakeEvent
{
public:
#if JUCE_LINUX || JUCE_BSD
    WakeEvent() noexcept { sem_init (&sem, 0, 0); }
    ~WakeEvent() { sem_destroy (&sem); }

    void signal() noexcept
    {
        // Keep the count at one or two: a stale backlog would turn waits into spins.
        int value = 0;
        if (sem_getvalue (&sem, &value) == 0 && value > 0)
            return;
        sem_post (&sem);
    }

    void wait (int milliseconds) noexcept
    {
        timespec deadline {};
        clock_gettime (CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += (long) (milliseconds % 1000) * 1000000L;
        deadline.tv_sec += milliseconds / 1000 + deadline.tv_nsec / 1000000000L;
        deadline.tv_nsec %= 1000000000L;
        while (sem_clockwait (&sem, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR)
        {
        }
    }

private:
    sem_t sem;
#else
    void signal() noexcept { event.signal(); }
    void wait (int milliseconds) noexcept { event.wait (milliseconds); }

private:
    juce::WaitableEvent event;
#endif

    JUCE_DECLARE_NON_COPYABLE (WakeEvent)
};
} // namespace vesk
