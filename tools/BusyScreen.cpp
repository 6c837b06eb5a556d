/*
 * Keeps the X server busy from a thread of its own, which moves a small window until stop() clears
 * the flag and joins it. The display is opened on the caller's thread, so that start() can report
 * failure, and closed by the moving thread.
 */
#include "tools/BusyScreen.h"

#include <X11/Xlib.h>

#include <chrono>
#include <pthread.h>

namespace vesk::host
{
bool BusyScreen::start()
{
    // Assigning to a std::thread that is still joinable would end the program.
    stop();
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    running.store (true);
    thread = std::thread ([this, display]
    {
        pthread_setname_np (pthread_self(), threadName);
        const int screen = DefaultScreen (display);
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True; // no window manager in between: each move is one event
        const Window window = XCreateWindow (display, RootWindow (display, screen), 0, 0, 40, 20, 0, CopyFromParent,
                                             InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapWindow (display, window);
        XFlush (display);
        for (int i = 0; running.load(); ++i)
        {
            // Alternates between x = 10 and x = 40, so each request really moves the window.
            XMoveWindow (display, window, 10 + (i % 2) * 30, 10);
            XFlush (display);
            moves.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    });
    return true;
}

void BusyScreen::stop()
{
    running.store (false);
    if (thread.joinable())
        thread.join();
}
} // namespace vesk::host
