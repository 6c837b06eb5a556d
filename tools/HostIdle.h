#pragma once

#include <juce_core/juce_core.h>

namespace vesk::host
{
/** `idle BUNDLE [--seconds S] [--rate HZ] [--block N]`: loads the bundle without a window,
    feeds it silence in real time (one block at each block's time, no transport), and says what
    it costs over S seconds (20 by default): the whole process and each thread, as a share of one
    core, with how often each thread woke. args holds everything after the command word. */
int runIdle (const juce::StringArray& args);
} // namespace vesk::host
