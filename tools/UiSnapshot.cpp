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
int reportXError (Display*, XErrorEvent* event)
{
    std::fprintf (stderr, "X error %d (request %d)\n", (int) event->error_code, (int) event->request_code);
    return 0;
}
} // namespace

void installXErrorHandler()
{
    XSetErrorHandler (reportXError);
}
} // namespace vesk::uisnap
