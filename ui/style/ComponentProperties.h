#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The properties with which a window asks for a control's look. Windows set them on the
    component's property set before it is first painted; the style only reads them. */
namespace vesk::ui::props
{
inline const juce::Identifier j6key { "j6key" };           // text: key image; "cream", "square", else black
inline const juce::Identifier j6led { "j6led" };           // bool: the key carries a lamp
inline const juce::Identifier style { "style" };           // text: "switch", "lightkey", "chip", "minikey", "led"
inline const juce::Identifier key { "key" };               // text, not empty: a text button drawn as a chip
inline const juce::Identifier bipolar { "bipolar" };       // bool: the knob's arc starts at the middle
inline const juce::Identifier bigReadout { "bigReadout" }; // bool: slider text box at 14 instead of 12
inline const juce::Identifier knobRadius { "knobRadius" }; // number: knob radius in pixels
inline const juce::Identifier surface { "surface" };       // text: "light" (inherited) or "black" (own)
inline const juce::Identifier popupBelow { "popupBelow" }; // bool: value bubble below the slider
inline const juce::Identifier dotGap { "dotGap" };         // number: ring to LFO depth dots, 16 when absent
inline const juce::Identifier pill { "pill" };             // bool: an icon button drawn as a pill
inline const juce::Identifier tipClear { "tipClear" };     // rectangle text: own area a tooltip keeps clear

/** True when the property is present at all, whatever its value. */
inline bool has (const juce::Component& c, const juce::Identifier& id)
{
    return c.getProperties().getVarPointer (id) != nullptr;
}

/** The property as text; empty when absent. */
inline juce::String getText (const juce::Component& c, const juce::Identifier& id)
{
    if (const auto* v = c.getProperties().getVarPointer (id))
        return v->toString();
    return {};
}

/** The property as a bool; false when absent. */
inline bool getBool (const juce::Component& c, const juce::Identifier& id)
{
    if (const auto* v = c.getProperties().getVarPointer (id))
        return (bool) *v;
    return false;
}

/** A button drawn as a key image: "j6key" present with any value. */
inline bool hasKeyLook (const juce::Component& c) { return has (c, j6key); }

/** A text button drawn as a chip: "key" with a text that is not empty. */
inline bool hasChipLook (const juce::Component& c) { return getText (c, key).isNotEmpty(); }

/** The key image variant: 0 cream, 1 black, 2 square. */
inline int getKeyVariant (const juce::Component& c)
{
    const auto v = getText (c, j6key);
    return v == "cream" ? 0 : (v == "square" ? 2 : 1);
}

/** The knob's distance from its first ring to its LFO depth dots. */
inline float getDotGap (const juce::Component& c)
{
    if (const auto* v = c.getProperties().getVarPointer (dotGap); v != nullptr && ! v->isVoid())
        return (float) (double) *v;
    return 16.0f;
}
} // namespace vesk::ui::props
