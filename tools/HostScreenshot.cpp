/*
 * Drives one bundle through a scripted window session and judges it from screen pixels, CPU
 * figures and the saved state. Options are parsed first, then state, parameter texts and window
 * attributes go into the plug-in before it is prepared and the audio feed starts. CPU use is
 * sampled with audio alone and again with the window open, so the difference can be put down to
 * the window. Resizing, clicking, typing and the final picture follow in that order, each working
 * on what the step before left on the screen. The pixel checks share one helper that reads the X
 * root window, so they see what a user would see.
 */
#include "tools/HostScreenshot.h"
#include "tools/HostClick.h"
#include "tools/HostSession.h"
#include "tools/HostWindow.h"
#include "tools/UiSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/resource.h>
#include <unistd.h>
#include <time.h>
#include <iostream>
#include <algorithm>
#include <set>
#include <tuple>

namespace vesk::host
{
namespace
{
// Sums user and system time over all threads of the process. The value only grows, so callers
// subtract two readings to get the cost of a stretch.
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1.0e6 + (double) usage.ru_stime.tv_sec
         + usage.ru_stime.tv_usec / 1.0e6;
}

/** Calls use (image, width, height) with the screen's pixels under a component's top-level
    window, read from the X server (only what lies on the screen can be read back). */
template <typename Use>
void withWindowPixels (juce::Component& window, Use&& use)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    // A component without a native window gives a zero handle. Then, as when the display cannot be
    // opened or nothing lies on the screen, use is not called, and callers must start from a
    // result that means "nothing read".
    const auto handle = (::Window) (juce::pointer_sized_uint) window.getWindowHandle();
    XWindowAttributes attributes {};
    if (handle != 0 && XGetWindowAttributes (display, handle, &attributes) != 0)
    {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        const auto root = DefaultRootWindow (display);
        // The position is translated to root coordinates because the image is read from the root:
        // that also takes in pop-ups and other windows lying over this one.
        XTranslateCoordinates (display, handle, root, 0, 0, &rootX, &rootY, &child);
        XWindowAttributes rootAttributes {};
        XGetWindowAttributes (display, root, &rootAttributes);
        // Cuts the area at the screen's right and bottom edges, as XGetImage refuses a rectangle
        // that runs past them. A window 1200 wide at x 900 on a 1920 wide screen is read 1020
        // wide.
        const int w = juce::jmin (attributes.width, rootAttributes.width - rootX);
        const int h = juce::jmin (attributes.height, rootAttributes.height - rootY);
        if (auto* xi = w > 0 && h > 0 ? XGetImage (display, root, rootX, rootY, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap)
                                      : nullptr)
        {
            // The image lives only for this call; use must copy what it wants to keep.
            use (xi, w, h);
            XDestroyImage (xi);
        }
    }
    XCloseDisplay (display);
}

/** The screen's pixels under a component's top-level window. */
juce::Image grabWindow (juce::Component& window)
{
    // Stays an invalid image when no pixels could be read, which callers test with isValid.
    juce::Image result;
    withWindowPixels (window, [&result] (XImage* xi, int w, int h)
    {
        result = juce::Image (juce::Image::RGB, w, h, false);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // Takes red from bits 16 to 23, green from 8 to 15 and blue from the lowest eight,
                // the usual layout of a 24-bit TrueColor screen.
                const auto p = XGetPixel (xi, x, y);
                result.setPixelAt (x, y, juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff),
                                                       (juce::uint8) (p & 0xff)));
            }
    });
    return result;
}

/** The share of a coarse grid of the window's screen pixels that the plug-in has painted: neither
    the host's magenta nor the black of an X window not yet drawn. */
double paintedGridFraction (juce::Component& window)
{
    double fraction = 0.0;
    withWindowPixels (window, [&fraction] (XImage* xi, int w, int h)
    {
        int painted = 0, n = 0;
        // Samples the middle of each 8 by 8 cell, which keeps the polling in showHostWindowTimed
        // cheap. A window 892 wide gives 111 columns, at x 4, 12 and so on up to 884.
        for (int y = 4; y < h; y += 8)
            for (int x = 4; x < w; x += 8, ++n)
            {
                // The mask drops the bits above the 24 colour bits, which would otherwise upset
                // both comparisons.
                const auto p = XGetPixel (xi, x, y) & 0xffffff;
                painted += p != 0xff00ff && p != 0 ? 1 : 0;
            }
        fraction = n > 0 ? (double) painted / n : 0.0;
    });
    return fraction;
}

/** The plug-in's window opened as showHostWindow does, timing the editor's making and the time
    until nine tenths of the window is painted (up to 10 s); null when the plug-in gives no window. */
std::unique_ptr<HostWindow> showHostWindowTimed (juce::AudioPluginInstance& plugin, double& madeMs, double& paintedMs,
                                                 double& paintedCpuMs)
{
    // The main thread's own CPU time too: on a loaded machine the wall-clock time mostly waits.
    auto threadCpuMs = []
    {
        timespec ts {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
        return (double) ts.tv_sec * 1000.0 + (double) ts.tv_nsec / 1.0e6;
    };
    const auto cpu0 = threadCpuMs();
    // Both clocks start before the editor is made, so paintedMs and paintedCpuMs include madeMs's
    // share of the work.
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    auto window = createHostWindow (plugin);
    madeMs = juce::Time::getMillisecondCounterHiRes() - t0;
    // -1 means that nine tenths were never painted within the 10 s; the window is still returned
    // then, and the caller prints "none in 10 s".
    paintedMs = paintedCpuMs = -1.0;
    if (window == nullptr)
        return nullptr;
    window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window->setVisible (true);
    while (juce::Time::getMillisecondCounterHiRes() - t0 < 10000.0)
    {
        // Short turns of the message loop let the plug-in paint between looks. The looks
        // themselves run on this thread, so their cost is part of paintedCpuMs.
        pumpMessages (2);
        if (paintedGridFraction (*window) >= 0.9)
        {
            paintedMs = juce::Time::getMillisecondCounterHiRes() - t0;
            paintedCpuMs = threadCpuMs() - cpu0;
            break;
        }
    }
    // Lets the window settle before the caller measures its idle cost; this wait is in none of the
    // reported times.
    pumpMessages (500);
    return window;
}

// Reads the scale back from the plug-in's component state rather than from the window. -1 stands
// for a state that is not XML or has no editorScale, and it falls outside the range that the
// resize check accepts.
float savedEditorScale (juce::AudioPluginInstance& plugin)
{
    const auto blob = getComponentState (plugin);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()))
        return (float) xml->getDoubleAttribute ("editorScale", -1.0);
    return -1.0f;
}

/** How many of the screen's pixels differ from the host's own (magenta) background. */
double coveredFraction (const juce::Image& image)
{
    if (! image.isValid())
        return 0.0;
    // Counts every pixel, and only exact magenta as uncovered: unlike in paintedGridFraction,
    // black counts as covered here.
    int64_t covered = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            covered += image.getPixelAt (x, y) != juce::Colours::magenta ? 1 : 0;
    return (double) covered / ((double) image.getWidth() * image.getHeight());
}

// Looks at every third pixel of every third row, one in nine, so the result is a lower bound on
// the colours present. That is enough to tell a drawing from a flat fill.
int countColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return (int) colours.size();
}

/** The mean brightness of an image, 0 to 255, over every third pixel. */
double meanBrightness (const juce::Image& image)
{
    double sum = 0.0;
    int n = 0;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3, ++n)
            sum += image.getPixelAt (x, y).getPerceivedBrightness() * 255.0;
    // An invalid image has no pixels and gives 0, which makes the dimming check fail rather than
    // divide by zero.
    return n > 0 ? sum / n : 0.0;
}

void usage()
{
    std::cout << "usage: vesk_host screenshot BUNDLE OUT.png [--scale S] [--state FILE] [--set NAME=TEXT]...\n"
                 "         [--advanced] [--modulate]  (advanced strip open; both LFOs linked to knobs)\n"
                 "       [--seconds T] [--reopen N] [--resize WxH] [--expect-size WxH] [--check]\n"
                 "       [--click X,Y]... [--expect-popup] [--expect-dimmed] [--type TEXT] [--expect-typed]\n"
                 "       clicks the window there; --expect-popup: a pop-up must open below the first click;\n"
                 "       --expect-dimmed: what the clicks open must cover the window;\n"
                 "       --type: keys typed after the clicks; --expect-typed: they must change the picture\n";
}
} // namespace

// Returns 2 for wrong arguments, 1 when setting up or any check fails, and 0 otherwise. Errors in
// setting up return at once, while a failed check is counted by fail and the run goes on, so one
// run can report several failures and still write its picture.
int runScreenshot (const juce::StringArray& args)
{
    if (args.size() < 2)
    {
        usage();
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto bundle = cwd.getChildFile (args[0]);
    const auto out = cwd.getChildFile (args[1]);
    double seconds = 1.0, scale = -1.0;
    int reopen = 0;
    bool check = false, expectPopup = false, expectDimmed = false, advanced = false, modulate = false, expectTyped = false;
    juce::String stateFile, resize, expectSize, typed;
    juce::StringArray sets, clicks;
    for (int i = 2; i < args.size(); ++i)
    {
        // Options without a value are handled first and skip the rest of the loop. Whatever is
        // left must have a following argument, which is taken as its value even if it begins with
        // dashes.
        const auto& a = args[i];
        if (a == "--expect-typed")
        {
            expectTyped = true;
            continue;
        }
        if (a == "--check" || a == "--expect-popup" || a == "--expect-dimmed")
        {
            (a == "--check" ? check : a == "--expect-popup" ? expectPopup : expectDimmed) = true;
            continue;
        }
        if (a == "--advanced" || a == "--modulate")
        {
            (a == "--advanced" ? advanced : modulate) = true;
            continue;
        }
        if (i + 1 >= args.size())
        {
            usage();
            return 2;
        }
        const auto v = args[++i];
        // A scale that is not a positive number leaves the stored scale alone, since only values
        // above 0 are written later. The seconds are kept at 0.1 or more because the CPU shares
        // are divided by them: "--seconds 0" measures for 100 ms.
        if (a == "--scale") scale = v.getDoubleValue();
        else if (a == "--state") stateFile = v;
        else if (a == "--set") sets.add (v);
        else if (a == "--seconds") seconds = juce::jlimit (0.1, 600.0, v.getDoubleValue());
        else if (a == "--reopen") reopen = juce::jlimit (0, 100, v.getIntValue());
        else if (a == "--resize") resize = v;
        else if (a == "--expect-size") expectSize = v;
        else if (a == "--click") clicks.add (v);
        else if (a == "--type") typed = v;
        else
        {
            usage();
            return 2;
        }
    }

    // Xlib's default handler ends the process on a protocol error, so this one is put in place
    // before any window is opened or read.
    vesk::uisnap::installXErrorHandler();
    // The host's own timer thread, started before the plug-in loads: the plug-in brings its own
    // copy of the framework with a thread of the same name, and the figures below tell them apart.
    {
        struct Nothing : juce::Timer
        {
            void timerCallback() override {}
        } nothing;
        nothing.startTimer (1000);
        pumpMessages (50); // the thread starts from the message loop
        nothing.stopTimer();
    }
    // Must be read before loadBundle: a thread id found in this map is later taken for the host's
    // own, and one that appears afterwards is not.
    const auto hostThreads = readThreads();
    const double rate = 48000.0;
    const int block = 512;
    juce::String error;
    auto plugin = loadBundle (bundle, rate, block, error);
    if (plugin == nullptr)
    {
        std::cerr << "cannot load " << bundle.getFullPathName() << ": " << error << "\n";
        return 1;
    }
    // The state file comes first, then the --set texts, then the attributes edited below, so each
    // later step can override what the file brought. All of it is done before prepare and before
    // the audio thread starts.
    if (stateFile.isNotEmpty() && ! restoreState (*plugin, cwd.getChildFile (stateFile)))
    {
        std::cerr << "cannot restore " << stateFile << "\n";
        return 1;
    }
    // Splits at the first "=", so the text may hold more of them: "A=b=c" sets A to "b=c". Without
    // any "=" the whole argument is the name and the text is empty.
    for (const auto& s : sets)
        if (! setParameterText (*plugin, s.upToFirstOccurrenceOf ("=", false, false), s.fromFirstOccurrenceOf ("=", false, false)))
        {
            std::cerr << "no parameter " << s << "\n";
            return 1;
        }
    if (scale > 0.0 || advanced || modulate)
    {
        // The window's scale lives in the plug-in's state: write it there before the window opens.
        editComponentState (*plugin, [&] (juce::XmlElement& xml)
        {
            if (scale > 0.0)
                xml.setAttribute ("editorScale", scale);
            if (advanced)
                xml.setAttribute ("advancedOpen", true);
            if (modulate)
            {
                // Both LFOs move two knobs each: one of the main window, one of the strip.
                auto* routing = xml.getChildByName ("MODULATION");
                // A routing already in the state is kept, and the four links are added to it; a
                // new element is made only when there is none.
                if (routing == nullptr)
                    routing = xml.createNewChildElement ("MODULATION");
                const std::tuple<int, const char*, double> links[] = {
                    { 0, "toneAmount", 0.25 }, { 0, "preDelay", 0.5 }, { 1, "mix", -0.25 }, { 1, "mud", 0.75 } };
                for (const auto& [lfo, target, depth] : links)
                {
                    auto* mod = routing->createNewChildElement ("MOD");
                    mod->setAttribute ("lfo", lfo);
                    mod->setAttribute ("target", target);
                    mod->setAttribute ("depth", depth);
                }
            }
        });
    }
    if (! prepare (*plugin, rate, block))
    {
        std::cerr << "cannot prepare\n";
        return 1;
    }

    int failures = 0;
    auto fail = [&failures] (const juce::String& what) { std::cout << "FAIL " << what << "\n"; ++failures; };

    // Declared after the plug-in and before the window, so on an early return the window is
    // destroyed first, then the feed, and the plug-in last.
    AudioFeed feed (*plugin, rate, block);
    feed.startThread();

    // Audio alone first, so the window's own cost can be told apart.
    const int measureMs = juce::roundToInt (seconds * 1000.0);
    // The shares below divide by the requested seconds, not by a measured time, so each pair of
    // readings must enclose just one pumpMessages of measureMs.
    auto cpu0 = processCpuSeconds();
    auto threads0 = readThreads();
    pumpMessages (measureMs);
    const double audioOnly = processCpuSeconds() - cpu0;
    const auto threadsAudioOnly = readThreads();

    std::unique_ptr<HostWindow> window;
    auto openWindow = [&]
    {
        window = showHostWindow (*plugin);
        return window != nullptr;
    };

    // Opens and closes the window N times before the timed opening, so that the figures below then
    // describe a reopened window. With 0, the timed opening is the first. A failure here ends only
    // this loop; the timed opening is still tried.
    for (int i = 0; i < reopen; ++i)
    {
        if (! openWindow())
        {
            fail ("no window");
            break;
        }
        window.reset();
        pumpMessages (100);
    }
    double madeMs = 0.0, paintedMs = 0.0, paintedCpuMs = 0.0;
    window = showHostWindowTimed (*plugin, madeMs, paintedMs, paintedCpuMs);
    if (window == nullptr)
    {
        feed.stopThread (2000);
        std::cout << "FAIL no window\n";
        return 1;
    }

    const auto opened = window->getEditor().getBounds();
    std::cout << "window " << opened.getWidth() << "x" << opened.getHeight() << "\n";
    std::cout << "first paint after open: " << (paintedMs < 0.0 ? juce::String ("none in 10 s") : juce::String (juce::roundToInt (paintedMs)) + " ms")
              << " (main thread CPU " << juce::roundToInt (paintedCpuMs) << " ms; editor made in " << juce::roundToInt (madeMs) << " ms" << (reopen > 0 ? ", after reopening" : "") << ")\n";
    if (expectSize.isNotEmpty())
    {
        // The host's frame takes the size through the view's size constraint, which may round the
        // height of a fixed-aspect window by one pixel.
        const int w = expectSize.upToFirstOccurrenceOf ("x", false, false).getIntValue();
        // A missing "x" leaves the height at 0, so "--expect-size 892" fails instead of checking
        // the width alone.
        const int h = expectSize.fromFirstOccurrenceOf ("x", false, false).getIntValue();
        if (std::abs (opened.getWidth() - w) > 1 || std::abs (opened.getHeight() - h) > 1)
            fail ("window is " + juce::String (opened.getWidth()) + "x" + juce::String (opened.getHeight()) + ", not " + expectSize);
    }

    // Measured afresh after the window has painted and settled, so the cost of opening it is left
    // out. Audio is still running, which is why the audio-only figure has to be subtracted per
    // thread.
    cpu0 = processCpuSeconds();
    const auto threads1 = readThreads();
    pumpMessages (measureMs);
    const double withWindow = processCpuSeconds() - cpu0;
    const auto threadsWithWindow = readThreads();
    std::cout << "cpu over " << seconds << " s: audio alone " << juce::String (100.0 * audioOnly / seconds, 2)
              << " %, with the idle window " << juce::String (100.0 * withWindow / seconds, 2) << " % of one core\n";
    // Per thread, as the whole process's figure also holds the host's own polling loop. The main
    // thread runs both the host's loop and the plug-in's window: its growth is the window's.
    // Threads the host had before the plug-in loaded (its own timer thread, ticking for its own
    // window) are marked and left out of the window's figure.
    const int mainThread = (int) getpid();
    double windowOwn = 0.0, hostOwn = 0.0;
    // Goes over the threads alive at the end; one that ended earlier is not listed.
    for (const auto& [tid, use] : threadsWithWindow)
    {
        // One thread's share of a core between two readings. A thread missing from the first
        // started in between, so all its time counts; one missing from the second gives 0. Going
        // from 2.00e9 to 2.05e9 ns over 1 s gives 5 %. The capture copies tid by name because a
        // structured binding cannot be captured directly before C++20.
        auto share = [tid = tid] (const std::map<int, ThreadUse>& from, const std::map<int, ThreadUse>& to, double s)
        {
            const auto a = from.find (tid), b = to.find (tid);
            if (b == to.end())
                return 0.0;
            return 100.0 * (b->second.cpuNs - (a != from.end() ? a->second.cpuNs : 0.0)) / (s * 1.0e9);
        };
        const double before = share (threads0, threadsAudioOnly, seconds), with = share (threads1, threadsWithWindow, seconds);
        // The main thread was there before the plug-in too, but the plug-in's window runs on it,
        // so it must not be set aside as the host's.
        const bool host = tid != mainThread && hostThreads.count (tid) > 0;
        // Threads named "host audio" are printed but added to neither sum. The others add their
        // growth, so 3.0 % then 4.5 % adds 1.5, and a thread that became quieter takes some away.
        if (use.name != "host audio")
            (host ? hostOwn : windowOwn) += with - before;
        std::cout << "  " << juce::String (tid).paddedRight (' ', 8) << use.name.paddedRight (' ', 16)
                  << juce::String (before, 2) << " % then " << juce::String (with, 2) << " %"
                  << (host ? "  (the host's)" : "") << "\n";
    }
    std::cout << "the window's own cost: " << juce::String (windowOwn, 2) << " % of one core (the host's own threads "
              << juce::String (hostOwn, 2) << " % more)\n";

    if (resize.isNotEmpty())
    {
        const int w = resize.upToFirstOccurrenceOf ("x", false, false).getIntValue();
        const int h = resize.fromFirstOccurrenceOf ("x", false, false).getIntValue();
        window->getEditor().setSize (w, h);
        pumpMessages (500);
        const auto now = window->getEditor().getBounds();
        const float savedScale = savedEditorScale (*plugin);
        std::cout << "resized to " << now.getWidth() << "x" << now.getHeight() << ", window scale " << savedScale << "\n";
        // The limits are the design size at the smallest and largest scale, rounded down: 772 high
        // gives 463.2 at 0.6 and 1080.8 at 1.4. The width runs from 892 at 0.6 (535.2) to 1152,
        // the width with the advanced strip, at 1.4 (1612.8).
        if (now.getWidth() < 535 || now.getWidth() > 1612 || now.getHeight() < 463 || now.getHeight() > 1080)
            fail ("size outside the window's limits");
        if (savedScale < 0.6f - 1.0e-3f || savedScale > 1.4f + 1.0e-3f)
            fail ("window scale outside 0.6 to 1.4");
        // The scale is the height over 772, whatever the width, as the strip widens the window
        // without scaling it. A height of 965 must be saved as 1.25, give or take 0.01.
        if (std::abs (savedScale - (float) now.getHeight() / 772.0f) > 0.01f)
            fail ("the plug-in's scale does not follow the host's size");
    }

    if (! clicks.isEmpty())
    {
        // Clicks in window pixels; a pop-up opens below the click, an overlay darkens the window.
        pumpMessages (300);
        const double before = meanBrightness (grabWindow (*window));
        // Taken once, before the first click, so a pop-up opened by an early click still counts as
        // new after later ones. Windows are told apart by their rectangles alone.
        const auto windowsBefore = mappedTopLevelWindows();
        int popups = 0;
        for (const auto& c : clicks)
        {
            const juce::Point<int> at { c.upToFirstOccurrenceOf (",", false, false).getIntValue(),
                                        c.fromFirstOccurrenceOf (",", false, false).getIntValue() };
            // A click that cannot be made is reported, and the remaining ones are still tried.
            if (! clickInWindow (*window, at))
                fail ("cannot click at " + c);
            pumpMessages (400);
            const auto clickScreen = window->getScreenPosition() + at;
            for (const auto& r : mappedTopLevelWindows())
                if (std::find (windowsBefore.begin(), windowsBefore.end(), r) == windowsBefore.end())
                {
                    std::cout << "pop-up at " << r.toString() << "\n";
                    // Counts a new window only if it starts below the click, its left edge is at
                    // most 40 pixels to the right of it, and it is more than 40 high. For a click
                    // at 300, 200 on the screen, a menu at 320, 215 that is 240 high counts; a
                    // label 24 high does not.
                    if (r.getY() > clickScreen.y && r.getX() <= clickScreen.x + 40 && r.getHeight() > 40)
                        ++popups;
                }
        }
        if (expectPopup && popups == 0)
            fail ("no pop-up opened below the click");
        const double after = meanBrightness (grabWindow (*window));
        std::cout << "mean brightness " << juce::String (before, 1) << " before the clicks, " << juce::String (after, 1) << " after\n";
        // Written as a negated comparison so that two failed grabs, both 0, fail as well. From a
        // brightness of 180, the clicks must bring it below 108.
        if (expectDimmed && ! (after < 0.6 * before))
            fail ("the clicks did not cover the window");
    }

    if (typed.isNotEmpty())
    {
        // Keys straight after the clicks, with no click into a field first.
        const auto before = grabWindow (*window);
        if (! typeKeys (typed))
            fail ("cannot type");
        pumpMessages (400);
        const auto after = grabWindow (*window);
        int64_t changed = 0;
        // Pictures of different sizes or a failed grab leave the count at 0, which --expect-typed
        // reports as no change.
        if (before.isValid() && after.isValid() && before.getBounds() == after.getBounds())
            for (int y = 0; y < after.getHeight(); ++y)
                for (int x = 0; x < after.getWidth(); ++x)
                    changed += before.getPixelAt (x, y) != after.getPixelAt (x, y) ? 1 : 0;
        // At 892 by 772 the 2 % asked for below is about 13,773 pixels.
        const double share = after.isValid() ? (double) changed / ((double) after.getWidth() * after.getHeight()) : 0.0;
        std::cout << "typing \"" << typed << "\" changed " << juce::String (100.0 * share, 2) << " % of the window\n";
        // A caret blinking is a few pixels; typed text that filters a list changes a good part.
        if (expectTyped && share < 0.02)
            fail ("the typed keys changed nothing");
    }

    pumpMessages (300);
    // Taken after the clicks and the typing, so whatever they opened is in the saved picture and
    // in the figures that --check works out from it.
    const auto image = grabWindow (*window);
    if (! image.isValid() || ! vesk::uisnap::writePng (image, out))
        fail ("cannot grab or write the picture");
    else
        std::cout << "wrote " << out.getFullPathName() << " (" << image.getWidth() << "x" << image.getHeight() << ")\n";

    if (check && image.isValid())
    {
        const double covered = coveredFraction (image);
        const int colours = countColours (image);
        std::cout << "covered " << juce::String (covered * 100.0, 1) << " %, " << colours << " colours\n";
        if (covered < 0.99)
            fail ("the plug-in did not paint its whole window");
        if (colours < 50)
            fail ("the window shows no drawing");
        if (advanced)
        {
            // The strip's first LFO card: a dark face on the strip's light paper.
            const double s = image.getHeight() / 772.0;
            // Hides the function of the same name: this one averages the plain channel values over
            // every pixel of a rectangle in design units, cut to the picture. At a height of 965
            // the scale is 1.25, and 160 by 60 units become 200 by 75 pixels. A rectangle wholly
            // outside the picture gives 0.
            auto meanBrightness = [&image, s] (juce::Rectangle<int> design)
            {
                const auto r = (design.toDouble() * s).toNearestInt().getIntersection (image.getBounds());
                double sum = 0.0;
                for (int y = r.getY(); y < r.getBottom(); ++y)
                    for (int x = r.getX(); x < r.getRight(); ++x)
                    {
                        const auto c = image.getPixelAt (x, y);
                        sum += (c.getRed() + c.getGreen() + c.getBlue()) / 3.0;
                    }
                return r.isEmpty() ? 0.0 : sum / (double) (r.getWidth() * r.getHeight());
            };
            const double face = meanBrightness ({ 934, 406, 160, 60 }), paper = meanBrightness ({ 930, 376, 170, 6 });
            std::cout << "lfo card " << juce::roundToInt (face) << ", paper " << juce::roundToInt (paper) << " (mean brightness)\n";
            // With the strip open the picture must be as wide as 1152 to 772, less 2 pixels for
            // rounding: at least 1438 at a height of 965. In a narrower window without the strip
            // the paper rectangle lies outside and reads 0, which fails the paper test too.
            if (image.getWidth() < image.getHeight() * 1152 / 772 - 2 || face > 90.0 || paper < 170.0)
                fail ("the advanced strip shows no LFO card");
        }
    }

    // Has to come before the feed is stopped, because closing the window with audio still running
    // is what is being tested.
    if (! closeWhileAudioRuns (window, feed))
        fail ("audio stopped while the window was open or closing");
    // The audio thread must have ended before releaseResources, or a process call could run while
    // the plug-in gives up its buffers.
    feed.stopThread (2000);
    plugin->releaseResources();
    return failures == 0 ? 0 : 1;
}
} // namespace vesk::host
