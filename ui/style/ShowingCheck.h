#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk::ui
{
/** Component::isShowing() for animation timers. On Linux that asks the X server whether the
    window is minimised on every call, a round trip per tick; this asks at most four times a
    second and reads the visibility of the component and its parents on every call. */
class ShowingCheck
{
public:
    bool operator() (const juce::Component& component)
    {
        for (auto* c = &component; c != nullptr; c = c->getParentComponent())
            if (! c->isVisible())
                return false;
        auto* peer = component.getPeer();
        if (peer == nullptr)
            return false;
        const auto now = juce::Time::getMillisecondCounter();
        if (peer != askedPeer || now - askedAt >= 250)
        {
            minimised = peer->isMinimised();
            askedPeer = peer;
            askedAt = now;
        }
        return ! minimised;
    }

private:
    const juce::ComponentPeer* askedPeer = nullptr; // compared only, never followed
    juce::uint32 askedAt = 0;
    bool minimised = false;
};
} // namespace vesk::ui
