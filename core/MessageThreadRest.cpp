#include "core/MessageThreadRest.h"

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
 #include <poll.h>
 #include <sys/eventfd.h>
 #include <unistd.h>
#endif

#include <atomic>
#include <vector>

namespace vesk
{
namespace
{
std::atomic<bool> restEnabled { false };
std::atomic<bool> restActive { false }; // a wait is armed or running

#if JUCE_LINUX || JUCE_BSD
/** Wakes a running wait when the framework asks its thread to stop (a host takes over the
    messages) or when the last instance goes. Kept for the life of the process: the thread
    may signal it while instances come and go. */
struct Waker : juce::Thread::Listener
{
    int fd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);

    void wake() const noexcept
    {
        if (fd >= 0)
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write (fd, &one, sizeof (one));
        }
    }

    void drain() const noexcept
    {
        std::uint64_t count = 0;
        if (fd >= 0)
            [[maybe_unused]] const auto got = ::read (fd, &count, sizeof (count));
    }

    void exitSignalSent() override { wake(); }
};

Waker& waker()
{
    static auto* instance = new Waker(); // never deleted: see above
    return *instance;
}

bool onFrameworkThread (juce::Thread*& thread)
{
    thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->getThreadName() == MessageThreadRest::frameworkThreadName;
}

/** A source of our own among the framework's event sources. While it is readable, the
    framework's loop calls restCallback in its own round, beside the other sources' callbacks
    and never inside one of them: a source another callback has not read yet (the display when a
    window anywhere on the screen changes, the message queue) is read in the same round, so the
    wait that follows never returns at once for something that is never read. */
struct RestSource
{
    int fd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool registered = false;

    void arm() const noexcept
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (fd, &one, sizeof (one));
    }

    void drain() const noexcept
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read (fd, &count, sizeof (count));
    }
};

RestSource& restSource()
{
    static auto* instance = new RestSource(); // never deleted: a host's loop may still call it
    return *instance;
}

void startRest()
{
    auto& source = restSource();
    if (source.registered && ! restActive.exchange (true))
        source.arm();
}

/** One wait, called by the framework's loop (or a host's, which it leaves at once): until any
    event source has work, a stop is asked for, or 1 s passes. Then the source is armed again,
    so the next wait comes after the loop has served whatever woke this one. */
void restCallback (int)
{
    auto& source = restSource();
    source.drain();

    juce::Thread* thread = nullptr;
    if (! restEnabled.load() || ! onFrameworkThread (thread) || thread->threadShouldExit())
    {
        restActive.store (false);
        return;
    }

    auto& w = waker();
    thread->addListener (&w); // once per thread: the list ignores a listener it holds

    // The sources the framework's loop waits on itself, but ours.
    std::vector<pollfd> fds;
    for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        if (fd != source.fd)
            fds.push_back ({ fd, POLLIN, 0 });
    fds.push_back ({ w.fd, POLLIN, 0 });

    ::poll (fds.data(), (nfds_t) fds.size(), 1000);
    w.drain();

    if (restEnabled.load() && ! thread->threadShouldExit())
        source.arm();
    else
        restActive.store (false);
}
#endif
} // namespace

MessageThreadRest::MessageThreadRest() = default;

MessageThreadRest::~MessageThreadRest()
{
    stopTimer();
#if JUCE_LINUX || JUCE_BSD
    restEnabled.store (false);
    waker().wake();
    auto& source = restSource();
    if (source.registered)
    {
        juce::LinuxEventLoop::unregisterFdCallback (source.fd);
        source.registered = false;
        source.drain();
        restActive.store (false);
    }
#endif
}

void MessageThreadRest::enable()
{
#if JUCE_LINUX || JUCE_BSD
    if (restEnabled.exchange (true))
        return;
    auto& source = restSource();
    if (source.fd >= 0 && ! source.registered)
    {
        juce::LinuxEventLoop::registerFdCallback (source.fd, restCallback);
        source.registered = true;
    }
    startRest(); // whichever loop serves the source: on any but the framework's, nothing waits
#endif
}

void MessageThreadRest::followWindows()
{
#if JUCE_LINUX || JUCE_BSD
    // The framework's thread stops while a host runs our messages and starts again when its
    // last window goes; a slow check picks it up again then.
    if (restEnabled.load() && ! isTimerRunning())
        startTimer (1000);
#endif
}

bool MessageThreadRest::isResting() noexcept
{
    return restActive.load();
}

void MessageThreadRest::timerCallback()
{
#if JUCE_LINUX || JUCE_BSD
    juce::Thread* thread = nullptr;
    if (onFrameworkThread (thread))
        startRest();
#endif
}
} // namespace vesk
