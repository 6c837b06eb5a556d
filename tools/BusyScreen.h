#pragma once

#include <atomic>
#include <thread>

namespace vesk::host
{
/** A host's own interface busy on the screen, as a DAW's is (meters, tooltips, menus): a window
    of this process, on its own connection to the X server, moved some 50 times a second. Every
    move reaches every client that watches the screen's windows, as JUCE's framework in a
    plug-in does, so the plug-in's message thread has display events to read while it rests. */
class BusyScreen
{
public:
    /** False when there is no display to be busy on. */
    bool start();
    void stop();
    ~BusyScreen() { stop(); }

    /** The name of the thread that moves the window: a thread of the host's. */
    static constexpr const char* threadName = "host screen";

    /** Moves made so far. */
    int getMoves() const noexcept { return moves.load(); }

private:
    std::thread thread;
    std::atomic<bool> running { false };
    std::atomic<int> moves { 0 };
};
} // namespace vesk::host
