/*
 * Sends mouse and keyboard input to X windows and lists the visible top-level ones, using Xlib
 * directly. Each function opens its own display connection and closes it before returning, so no
 * state is kept between calls. Pointer moves and typed keys go through XTest, which the server
 * treats as device input, while clickInWindow builds button events and addresses them to one
 * window. None of them waits for the receiver to react, so a caller that owns the window must run
 * its message loop afterwards.
 */
#include "tools/HostClick.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vesk::host
{
bool movePointer (juce::Point<int> screen, bool click)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool ok = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) != 0;
    if (ok)
    {
        // Screen -1 means the one the pointer is on. The XSync after each event waits until the
        // server has handled it, so the press happens at the new position.
        XTestFakeMotionEvent (display, -1, screen.x, screen.y, CurrentTime);
        XSync (display, False);
        if (click)
        {
            XTestFakeButtonEvent (display, 1, True, CurrentTime);
            XSync (display, False);
            XTestFakeButtonEvent (display, 1, False, CurrentTime);
            XSync (display, False);
        }
    }
    XCloseDisplay (display);
    return ok;
}

bool clickInWindow (juce::Component& topLevel, juce::Point<int> at)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    const auto root = DefaultRootWindow (display);
    const auto handle = (::Window) (juce::pointer_sized_uint) topLevel.getWindowHandle();
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    bool sent = false;
    // Turns the point into root coordinates. The handle is zero while the component has no native
    // window, and nothing is sent then.
    if (handle != 0 && XTranslateCoordinates (display, handle, root, at.x, at.y, &rootX, &rootY, &child))
    {
        // Down to the deepest window under the point: the plug-in's own, inside the host's frame.
        ::Window target = root, next = 0;
        int x = rootX, y = rootY;
        // Each pass asks which child of target holds the point and steps into it, until there is
        // none; x and y are then relative to the deepest window. With a plug-in window inside a
        // frame that takes three passes: root, frame, plug-in. The depth is capped at 16.
        for (int depth = 0; depth < 16; ++depth)
        {
            int cx = 0, cy = 0;
            if (! XTranslateCoordinates (display, root, target, rootX, rootY, &cx, &cy, &next))
                break;
            x = cx;
            y = cy;
            if (next == 0)
                break;
            target = next;
        }
        XWarpPointer (display, None, root, 0, 0, 0, 0, rootX, rootY);
        for (const bool press : { true, false })
        {
            XEvent e {};
            auto& b = e.xbutton;
            b.type = press ? ButtonPress : ButtonRelease;
            b.display = display;
            b.window = target;
            b.root = root;
            b.subwindow = None;
            b.time = CurrentTime;
            b.x = x;
            b.y = y;
            b.x_root = rootX;
            b.y_root = rootY;
            // X reports the buttons held just before an event, so the press carries none and the
            // release carries button 1.
            b.state = press ? 0 : Button1Mask;
            b.button = Button1;
            b.same_screen = True;
            sent = XSendEvent (display, target, True, press ? ButtonPressMask : ButtonReleaseMask, &e) != 0;
            XFlush (display);
        }
    }
    XCloseDisplay (display);
    return sent;
}

bool typeKeys (const juce::String& text)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool ok = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) != 0;
    if (ok)
        for (auto c : text)
        {
            // Latin-1 characters are their own key symbols; a space is XK_space.
            const auto code = XKeysymToKeycode (display, (KeySym) c);
            // Code 0 means no key on the current keyboard map gives this character; it is skipped
            // without changing the result.
            if (code == 0)
                continue;
            XTestFakeKeyEvent (display, code, True, CurrentTime);
            XSync (display, False);
            XTestFakeKeyEvent (display, code, False, CurrentTime);
            XSync (display, False);
        }
    XCloseDisplay (display);
    return ok;
}

std::vector<juce::Rectangle<int>> mappedTopLevelWindows()
{
    std::vector<juce::Rectangle<int>> found;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return found;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
    {
        for (unsigned i = 0; i < count; ++i)
        {
            XWindowAttributes a {};
            // Unmapped windows are left out. As these are children of the root, their x and y are
            // already screen positions.
            if (XGetWindowAttributes (display, children[i], &a) != 0 && a.map_state == IsViewable)
                found.push_back ({ a.x, a.y, a.width, a.height });
        }
        XFree (children);
    }
    XCloseDisplay (display);
    return found;
}
} // namespace vesk::host
