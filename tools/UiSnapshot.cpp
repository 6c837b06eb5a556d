#include "tools/UiSnapshot.h"
#include <X11/Xlib.h>
#include <cstdio>

namespace vesk::uisnap
{
juce::Image snapshot (juce::Component& component, float scale)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, scale);
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    if (! image.isValid())
        return false;
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, out);
}

namespace
{
// Each kind once: a window without a window manager repeats some errors hundreds of times, and a
// flood of them hides a failing test's own output.
int reportXError (Display*, XErrorEvent* event)
{
    static bool seen[256][256] {};
    auto& kind = seen[event->error_code][event->request_code];
    if (! kind)
        std::fprintf (stderr, "X error %d (request %d); repeats of it are not reported\n",
                      (int) event->error_code, (int) event->request_code);
    kind = true;
    return 0;
}
} // namespace

void installXErrorHandler()
{
    XSetErrorHandler (reportXError);
}
} // namespace vesk::uisnap
