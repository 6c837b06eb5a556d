/*
 * Plays the source side of an X11 drag and drop against one window, and finds and measures windows
 * for it. The constructor builds the URI list and starts the thread; run then takes the drag
 * selection, sends enter and position, and answers events until the target finishes or refuses,
 * time runs out or the thread is told to stop. Callers on other threads follow it through two
 * atomics and a locked report. Each run or lookup opens its own display connection.
 */
#include "tools/XdndSource.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace vesk::host
{
namespace
{
// The highest version offered; the one used is the lower of this and the target's, so a target at
// 4 gets 4.
constexpr long ourVersion = 5;

/** The XdndAware version a window declares, or -1 when it takes no drops. */
long awareVersion (Display* display, ::Window window)
{
    const auto aware = XInternAtom (display, "XdndAware", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    long version = -1;
    // Reads one 32-bit item of any type. A window without the property gives format 0 and count 0,
    // which leaves version at -1.
    if (XGetWindowProperty (display, window, aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &left, &data) == Success
        && data != nullptr && format == 32 && count == 1)
        version = (long) reinterpret_cast<unsigned long*> (data)[0];
    // Freed outside the test above, because Xlib can also return a buffer when the property has
    // the wrong form.
    if (data != nullptr)
        XFree (data);
    return version;
}

/** Walks the tree below a window, keeping the deepest drop-aware one. */
void findDeepestAware (Display* display, ::Window window, int depth, ::Window& best, int& bestDepth)
{
    // Depth is compared first, which saves a server round trip for windows that could not win.
    // Being strict, it keeps the first aware window found at a given depth: a frame at 0 loses to
    // a child at 2, but a later sibling at 2 does not replace that child.
    if (depth > bestDepth && awareVersion (display, window) >= 0)
    {
        best = window;
        bestDepth = depth;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return;
    for (unsigned int i = 0; i < count; ++i)
        findDeepestAware (display, children[i], depth + 1, best, bestDepth);
    if (children != nullptr)
        XFree (children);
}

// Closes the connection on every return path. A unique_ptr skips its deleter when null, so a
// failed XOpenDisplay needs no special care.
struct DisplayCloser
{
    void operator() (Display* d) const { XCloseDisplay (d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;
} // namespace

XdndSource::XdndSource (unsigned long t, int x, int y, const juce::Array<juce::File>& files, int timeout)
    : juce::Thread ("xdnd source"), target (t), rootX (x), rootY (y), timeoutMs (timeout)
{
    for (const auto& f : files)
        uriList << toUri (f) << "\r\n";
    // Started last, since run reads uriList without a lock; the list must be complete by now and
    // stay unchanged.
    startThread();
}

XdndSource::~XdndSource()
{
    // Asks the thread to exit and waits for it, up to 35 seconds with the default timeout, so that
    // run does not outlive the members it uses. The event loop sees the request within about 50 ms
    // when idle.
    stopThread (timeoutMs + 5000);
}

juce::String XdndSource::getReport() const
{
    const juce::ScopedLock sl (reportLock);
    return report.joinIntoString ("; ");
}

void XdndSource::note (const juce::String& line)
{
    const juce::ScopedLock sl (reportLock);
    report.add (line);
}

juce::String XdndSource::toUri (const juce::File& file)
{
    juce::String uri ("file://");
    const auto path = file.getFullPathName().toStdString();
    for (const auto c : path)
    {
        const auto byte = (unsigned char) c;
        // The limit of 0x80 keeps bytes of multi-byte characters from passing as letters. Slashes
        // are kept as they are below, so the path stays a path.
        if (juce::CharacterFunctions::isLetterOrDigit ((char) byte) && byte < 0x80)
            uri << (char) byte;
        else if (byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~')
            uri << (char) byte;
        else
            uri << "%" << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    }
    return uri;
}

void XdndSource::run()
{
    DisplayPtr owned (XOpenDisplay (nullptr));
    auto* display = owned.get();
    if (display == nullptr)
    {
        // The note comes before done here and on every other way out, so a caller that sees isDone
        // finds the report complete.
        note ("no X display");
        done = true;
        return;
    }

    auto atom = [display] (const char* name) { return XInternAtom (display, name, False); };
    const Atom xdndEnter = atom ("XdndEnter"), xdndPosition = atom ("XdndPosition"), xdndStatus = atom ("XdndStatus"),
               xdndDrop = atom ("XdndDrop"), xdndLeave = atom ("XdndLeave"), xdndFinished = atom ("XdndFinished"),
               xdndSelection = atom ("XdndSelection"), xdndTypeList = atom ("XdndTypeList"),
               xdndActionCopy = atom ("XdndActionCopy"), uriListType = atom ("text/uri-list"), targets = atom ("TARGETS"),
               stamp = atom ("VESK_XDND_STAMP");

    const auto targetVersion = awareVersion (display, (::Window) target);
    if (targetVersion < 3)
    {
        note (targetVersion < 0 ? "the target takes no drops" : "the target speaks too old a drag protocol");
        done = true;
        return;
    }
    const long version = juce::jmin (ourVersion, targetVersion);

    XSetWindowAttributes attributes {};
    // Without this mask the wait for the property change below would never end. The window is
    // InputOnly and never mapped, so nothing shows on screen.
    attributes.event_mask = PropertyChangeMask;
    const auto source = XCreateWindow (display, DefaultRootWindow (display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                       CopyFromParent, CWEventMask, &attributes);
    XChangeProperty (display, source, xdndTypeList, XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (&uriListType), 1);

    // A server timestamp for taking the selection: the time of a change to our own property.
    XChangeProperty (display, source, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event {};
    // Blocks until a property change on this window is reported. Setting the type list raises one
    // too, and either carries a usable server time; the one left in the queue is skipped by the
    // loop later.
    XWindowEvent (display, source, PropertyChangeMask, &event);
    const auto time = event.xproperty.time;
    XSetSelectionOwner (display, xdndSelection, source, time);
    // XSetSelectionOwner returns no verdict, so asking for the owner is the way to learn whether
    // it worked. Without ownership the target's request for the data would not come here.
    if (XGetSelectionOwner (display, xdndSelection) != source)
    {
        note ("cannot own the drag selection");
        XDestroyWindow (display, source);
        done = true;
        return;
    }

    // Sends one XDND client message to the target. The first long is always our window, which
    // tells the target where to reply; the flush gets the message out at once.
    auto send = [&] (Atom type, long l1, long l2, long l3, long l4)
    {
        XEvent message {};
        message.xclient.type = ClientMessage;
        message.xclient.display = display;
        message.xclient.window = (::Window) target;
        message.xclient.message_type = type;
        message.xclient.format = 32;
        message.xclient.data.l[0] = (long) source;
        message.xclient.data.l[1] = l1;
        message.xclient.data.l[2] = l2;
        message.xclient.data.l[3] = l3;
        message.xclient.data.l[4] = l4;
        XSendEvent (display, (::Window) target, False, NoEventMask, &message);
        XFlush (display);
    };

    note ("enter (version " + juce::String (version) + ") and move to " + juce::String (rootX) + "," + juce::String (rootY));
    // The version sits in the top byte: 5 becomes 0x05000000. Bit 0 stays clear, which says that
    // the types are listed in the message itself, here one and two empty places.
    send (xdndEnter, version << 24, (long) uriListType, None, None);
    // The drop point is packed as x in the high 16 bits and y in the low: 300,200 gives 19660800 +
    // 200 = 19661000. The mask stops the sign bits of a negative y from overwriting x.
    send (xdndPosition, 0, ((long) rootX << 16) | ((long) rootY & 0xffff), (long) time, (long) xdndActionCopy);

    enum class Stage { waitingForStatus, waitingForFinish, ended } stage = Stage::waitingForStatus;
    const auto fileList = uriList.toStdString();
    // One deadline covers the whole exchange; it does not start again after the drop.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (stage != Stage::ended && ! threadShouldExit())
    {
        // XPending has to come before poll: events Xlib has already read from the socket sit in
        // its own queue, where poll cannot see them.
        if (XPending (display) == 0)
        {
            if (juce::Time::getMillisecondCounter() > deadline)
            {
                note (stage == Stage::waitingForStatus ? "no answer to the move" : "the drop was never finished");
                // A leave is sent only while the drag is still hovering; once the drop is out,
                // there is no drag left to cancel.
                if (stage == Stage::waitingForStatus)
                    send (xdndLeave, 0, 0, 0, 0);
                break;
            }
            pollfd fd { ConnectionNumber (display), POLLIN, 0 };
            // The 50 ms limit lets an idle loop come back to check the deadline and the request to
            // exit.
            poll (&fd, 1, 50);
            continue;
        }
        XNextEvent (display, &event);

        if (event.type == SelectionRequest)
        {
            // The target asks for the dragged data: the file list, or which forms we offer.
            const auto& request = event.xselectionrequest;
            XEvent reply {};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = display;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            // None tells the requestor that it gets nothing. It is replaced only when data has
            // been stored, so a request for another form is still answered rather than left
            // waiting.
            reply.xselection.property = None;
            // Older clients may name no property; the convention is then to use the target atom as
            // the property name.
            const auto property = request.property != None ? request.property : request.target;
            if (request.selection == xdndSelection && request.target == uriListType)
            {
                // The data must be in the requestor's property before the notify below goes out,
                // as that is the signal to read it.
                XChangeProperty (display, request.requestor, property, uriListType, 8, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (fileList.data()), (int) fileList.size());
                reply.xselection.property = property;
                note ("handed over the file list");
            }
            else if (request.selection == xdndSelection && request.target == targets)
            {
                const Atom offered[] = { targets, uriListType };
                XChangeProperty (display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (offered), 2);
                reply.xselection.property = property;
            }
            XSendEvent (display, request.requestor, False, NoEventMask, &reply);
            XFlush (display);
            continue;
        }

        // Status and finished messages carry the sender's window in their first long, so those
        // from other windows are dropped here, along with leftover property events.
        if (event.type != ClientMessage || (unsigned long) event.xclient.data.l[0] != target)
            continue;

        const auto& message = event.xclient;
        // The stage check makes the drop go out once: later status messages from the target no
        // longer match.
        if (message.message_type == xdndStatus && stage == Stage::waitingForStatus)
        {
            // Bit 0 is the acceptance: a value of 3 goes on to the drop, 2 ends the drag.
            if ((message.data.l[1] & 1) == 0)
            {
                note ("the target refused the drop");
                send (xdndLeave, 0, 0, 0, 0);
                stage = Stage::ended;
                continue;
            }
            // The move went out before the drop, so the target has seen the drop point by then.
            note ("accepted; drop");
            // Uses the same time with which the selection was taken, so the target's request
            // refers to that ownership. The loop then keeps serving requests while it waits for
            // the finish.
            send (xdndDrop, 0, (long) time, 0, 0);
            stage = Stage::waitingForFinish;
        }
        else if (message.message_type == xdndFinished && stage == Stage::waitingForFinish)
        {
            // From version 5 the target also says whether it took the data.
            const bool taken = version < 5 || (message.data.l[1] & 1) != 0;
            note (taken ? "finished" : "finished without taking the data");
            delivered = taken;
            stage = Stage::ended;
        }
    }

    XDestroyWindow (display, source);
    XFlush (display);
    // Set last, after delivered, so wasDelivered is final once isDone returns true. A timeout, a
    // refusal or a stop also ends here, with delivered still false.
    done = true;
}

unsigned long findDropAwareDescendant (unsigned long topLevel)
{
    DisplayPtr display (XOpenDisplay (nullptr));
    if (display == nullptr || topLevel == 0)
        return 0;
    ::Window best = 0;
    int bestDepth = -1;
    // Starting from a best depth of -1 lets the top-level window itself win when nothing below it
    // takes drops.
    findDeepestAware (display.get(), (::Window) topLevel, 0, best, bestDepth);
    return (unsigned long) best;
}

bool getScreenBounds (unsigned long window, int& x, int& y, int& width, int& height)
{
    DisplayPtr display (XOpenDisplay (nullptr));
    if (display == nullptr || window == 0)
        return false;
    XWindowAttributes attributes {};
    // A failed query leaves the four outputs untouched. For a window that is gone, getting this
    // far needs an X error handler that returns, such as the one installXErrorHandler sets.
    if (XGetWindowAttributes (display.get(), (::Window) window, &attributes) == 0)
        return false;
    ::Window child = 0;
    // Translates the window's own origin to the root, because the x and y in its attributes are
    // relative to its parent.
    XTranslateCoordinates (display.get(), (::Window) window, DefaultRootWindow (display.get()), 0, 0, &x, &y, &child);
    width = attributes.width;
    height = attributes.height;
    return true;
}
} // namespace vesk::host
