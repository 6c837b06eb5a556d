#pragma once

#include <juce_core/juce_core.h>

namespace vesk::host
{
/** `screenshot BUNDLE OUT.png [options]`: opens the bundle's own window in a top-level window under
    the X server, with audio flowing on a thread of its own, and writes what the screen shows.
    args holds everything after the command word. Returns the process exit code. */
int runScreenshot (const juce::StringArray& args);
} // namespace vesk::host
