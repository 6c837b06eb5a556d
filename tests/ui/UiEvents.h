#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <functional>
#include <memory>

/** Real input for interface tests: mouse and key events go in through a window's peer, the way the
    windowing system delivers them, so hit-testing, modal blocking, click counting and focus all
    take part. Event times come from a private clock that tests move by hand. */
namespace uievents
{
/** Runs a screen's timer for some ticks and returns how many of them asked for a repaint. */
template <typename Screen>
int tickRepaints (Screen& screen, int ticks)
{
    const int before = screen.getTickRepaints();
    for (int i = 0; i < ticks; ++i)
        screen.timerCallback();
    return screen.getTickRepaints() - before;
}

/** A top-level test window on the (virtual) desktop. */
struct Window : juce::Component
{
    explicit Window (juce::Rectangle<int> screenBounds = { 100, 100, 500, 400 })
    {
        setOpaque (true);
        setBounds (screenBounds);
        addToDesktop (0);
        setVisible (true);
    }
    ~Window() override { removeFromDesktop(); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff202020)); }
};

inline juce::int64& eventClock()
{
    static juce::int64 t = juce::Time::currentTimeMillis();
    return t;
}

/** Moves the event clock on, e.g. past the double-click interval. */
inline void advance (int ms) { eventClock() += ms; }

/** Runs the message loop until the condition holds or the time is up; the result is the condition. */
inline bool pumpUntil (const std::function<bool()>& done, int maxMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) maxMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

/** Lets posted messages run. */
inline void pump (int ms = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** Runs the message loop until everything posted before this call has been delivered: the queue is
    first in, first out, so a marker posted now arrives after them, however slow the machine. */
inline bool settle (int maxMs = 20000)
{
    auto arrived = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([arrived] { arrived->store (true); });
    return pumpUntil ([arrived] { return arrived->load(); }, maxMs);
}

/** A button's click as the framework delivers it (posted), waited for. */
inline bool trigger (juce::Button& b)
{
    b.triggerClick();
    return settle();
}

/** One mouse event at a point of the component (its coordinates), with these buttons and keys held. */
inline void mouseAt (juce::Component& c, juce::Point<float> local, juce::ModifierKeys mods)
{
    auto* peer = c.getPeer();
    jassert (peer != nullptr);
    if (peer == nullptr)
        return;
    const auto screen = c.localPointToGlobal (local);
    juce::Desktop::setMousePosition (screen.roundToInt());
    juce::ModifierKeys::currentModifiers = mods;
    eventClock() += 5;
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (screen), mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            eventClock());
}

inline juce::ModifierKeys buttons (bool right) { return right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier; }

inline void move (juce::Component& c, juce::Point<float> p, juce::ModifierKeys keys = {}) { mouseAt (c, p, keys); }
inline void down (juce::Component& c, juce::Point<float> p, bool right = false, juce::ModifierKeys keys = {})
{
    mouseAt (c, p, keys.withFlags (buttons (right).getRawFlags()));
}
inline void drag (juce::Component& c, juce::Point<float> p, bool right = false, juce::ModifierKeys keys = {})
{
    mouseAt (c, p, keys.withFlags (buttons (right).getRawFlags()));
}
inline void up (juce::Component& c, juce::Point<float> p, juce::ModifierKeys keys = {}) { mouseAt (c, p, keys); }

inline void click (juce::Component& c, juce::Point<float> p, bool right = false)
{
    move (c, p);
    down (c, p, right);
    up (c, p);
}

/** A key press as the window holding the component receives it. */
inline bool key (juce::Component& c, int keyCode, juce::ModifierKeys mods = {})
{
    auto* peer = c.getPeer();
    jassert (peer != nullptr);
    return peer != nullptr && peer->handleKeyPress (juce::KeyPress (keyCode, mods, 0));
}

inline bool typeText (juce::Component& c, const juce::String& text)
{
    bool used = true;
    for (auto ch : text)
        if (auto* peer = c.getPeer())
            used = peer->handleKeyPress (juce::KeyPress ((int) ch, {}, ch)) && used;
    return used;
}
} // namespace uievents
