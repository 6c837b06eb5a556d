#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

namespace vesk::host
{
/** A left click as the X server would deliver it, at a point of a top-level window (its own
    coordinates), sent to the deepest X window there: a plug-in's embedded window gets it the way
    a user's click reaches it. False when there is no window at that point. */
bool clickInWindow (juce::Component& topLevel, juce::Point<int> at);

/** The X server's own pointer moved to a screen point (and, if click, pressed and released
    there) through the XTest extension: the server routes it as it routes a user's mouse, grabs
    and all. False when the extension is missing. */
bool movePointer (juce::Point<int> screen, bool click);

/** Types the text's letters, digits and spaces through the XTest extension, as a keyboard would:
    they go where the X server sends keys (the window under the pointer, or the focused one).
    False when the extension is missing. */
bool typeKeys (const juce::String& text);

/** The screen rectangles of the root window's mapped children (top-level and pop-up windows). */
std::vector<juce::Rectangle<int>> mappedTopLevelWindows();
} // namespace vesk::host
