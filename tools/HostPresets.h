#pragma once

#include <juce_core/juce_core.h>

namespace vesk::host
{
/** `save-preset BUNDLE`: in a fresh home folder, opens the bundle's own window with audio
    running and clicks it as a user would: the preset bar's save button and "save vesk" each
    open their save dialog; a whole sound saved from the studio dialog appears in the library
    folder; a new instance steps to it with its preset bar and then sounds the same (the same
    parameters, the same impulse response). args holds everything after the command word.
    Returns the process exit code. */
int runSavePreset (const juce::StringArray& args);
} // namespace vesk::host
