#pragma once

#include <juce_core/juce_core.h>

namespace vesk::host
{
/** Drags files onto an X window and drops them there, as a file manager does (the XDND
    protocol), from a hidden window on a display connection and a thread of its own. The target
    runs its own event loop meanwhile (in this process: keep the message loop turning).

    The thread announces the files, moves to the drop point, drops when the target accepts,
    hands over the file list when the target asks for it, and ends on the target's "finished"
    or when the time allowed runs out. */
class XdndSource : private juce::Thread
{
public:
    /** target: an X window id; rootX/rootY: the drop point in screen coordinates. */
    XdndSource (unsigned long target, int rootX, int rootY, const juce::Array<juce::File>& files, int timeoutMs = 30000);
    ~XdndSource() override;

    bool isDone() const noexcept { return done.load(); }
    /** Once done: true when the target took the drop and said it had finished with it. */
    bool wasDelivered() const noexcept { return delivered.load(); }
    /** Once done: what happened, step by step, for the log. */
    juce::String getReport() const;

    /** The text/uri-list line for a file: "file://" and the path, percent-encoded. */
    static juce::String toUri (const juce::File& file);

private:
    void run() override;
    void note (const juce::String& line);

    const unsigned long target;
    const int rootX, rootY, timeoutMs;
    juce::String uriList;
    std::atomic<bool> done { false }, delivered { false };
    mutable juce::CriticalSection reportLock;
    juce::StringArray report;
};

/** The window that takes drops inside a top-level window: the deepest descendant that says it
    understands XDND (a plug-in's embedded window sits inside its host's frame). 0 when none. */
unsigned long findDropAwareDescendant (unsigned long topLevel);

/** A window's top-left corner in screen coordinates, and its size. False when it is gone. */
bool getScreenBounds (unsigned long window, int& x, int& y, int& width, int& height);
} // namespace vesk::host
