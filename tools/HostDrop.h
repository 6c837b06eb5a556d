#pragma once

#include <juce_core/juce_core.h>

namespace vesk::host
{
/** `drop BUNDLE FILE... [--expect NAME]`: opens the bundle's own window with audio running,
    drops the files on its stage as a file manager would, and checks that the plug-in learned a
    space from them: the state names a new space (NAME when given) and an impulse sounds clearly
    different afterwards, with a tail that rings. args holds everything after the command word.
    Returns the process exit code. */
int runDrop (const juce::StringArray& args);

/** `xdnd-check`: drops files with awkward names on a window of this host and checks that they
    arrive whole, in order, at the drop point. Proves the drag source without any plug-in. */
int runXdndCheck (const juce::StringArray& args);
} // namespace vesk::host
