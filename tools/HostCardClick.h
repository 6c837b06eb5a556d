#pragma once

#include <juce_core/juce_core.h>

namespace vesk::host
{
/** `card-click BUNDLE [--scale S]`: in a fresh home folder with a few learned spaces of its own
    (one of them in the first quick slot, so the ring's first card is not the current space),
    opens the bundle's window with audio running, rests the pointer on the stage (the ring stops
    turning there), aims at a card of the ring drawn over the space view and clicks it with the
    X server's pointer. Where the cards lie is worked out by the window's own layout code in this
    process, for every angle the ring can have turned to before the pointer arrived. Passes when
    the plug-in's state then names that card's space. Returns the process exit code. */
int runCardClick (const juce::StringArray& args);
} // namespace vesk::host
