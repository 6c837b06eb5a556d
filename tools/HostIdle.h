#pragma once

#include <juce_core/juce_core.h>

namespace vesk::host
{
/** `idle BUNDLE [--seconds S] [--rate HZ] [--block N] [--direct] [--window-first] [--window-hidden]
    [--busy-host] [--expect-quiet WAKES] [--expect-cpu PERCENT]`: loads the bundle without a
    window, feeds it silence in real time (one block at each block's time, no transport), and says
    what it costs over S seconds (20 by default): the whole process and each thread, as a share of
    one core, with how often each thread woke, and the time inside each process call. The calls go
    through JUCE's VST3 hosting, whose own adapter work is counted with them, or with --direct
    straight to the plug-in's IAudioProcessor with a minimal ProcessData, as a lean host makes
    them. --window-hidden opens the window and hides it, as some hosts close one; --busy-host moves
    a window of the host's own on the screen meanwhile, as a DAW's interface does. args holds
    everything after the command word. */
int runIdle (const juce::StringArray& args);
} // namespace vesk::host
