#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace vesk::presets
{
class PresetLibrary;
struct PresetEntry;

/** The learned-space browser's row of six quick-select slots. The slots live in the library
    (quick.xml); the strip keeps no copy. A filled slot loads on a click; a free one arms, so the
    next click on a browser row fills it. A slot whose key names no entry counts as free.
    Message thread only. */
class QuickSlotStrip : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit QuickSlotStrip (PresetLibrary* library);

    std::function<void (const juce::String& key)> onLoad;
    std::function<juce::String()> getSelectedKey;
    std::function<void()> onChanged;

    /** Fills the armed slot with the key and disarms it; false (nothing done) when none is armed. */
    bool assignPendingSlot (const juce::String& key);

    int getSlotAt (juce::Point<float> p) const;
    juce::Rectangle<float> getSlotBounds (int index) const;
    int getPendingSlot() const { return pendingSlot; }
    int getHoverSlot() const { return hoverSlot; }
    /** The slot's entry, or null when the slot is free or its key names nothing. */
    const PresetEntry* getSlotEntry (int index) const;
    /** The slot's menu, as shown on a right click (its actions act on this strip). */
    juce::PopupMenu buildMenu (int slot);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    juce::String slotKey (int index) const;
    void putKey (int slot, const juce::String& key);

    PresetLibrary* library;
    int pendingSlot = -1, hoverSlot = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuickSlotStrip)
};
} // namespace vesk::presets
