// The property vocabulary that picks a control's look, and the ancestor rules for surfaces.
#include "ui/style/ComponentProperties.h"
#include "ui/style/Painting.h"
#include <gtest/gtest.h>

using namespace vesk::ui;

// Each row sets at most one property on a new component and asks all four readers about it, so it
// also shows which answers stay at their defaults: no key look, no chip look, variant 1 and a gap
// of 16.
TEST (ComponentProperties, VocabularyReadsAsItsReadersExpect)
{
    struct Case
    {
        const char* what;
        juce::Identifier key;
        // An empty string is not void, so the rows with "" do set their property. That keeps "set
        // but empty" apart from "not set": an empty j6key still gives the key look, an empty key
        // gives no chip look.
        juce::var value; // void: not set
        bool keyLook, chipLook;
        int variant;
        float dotGap;
    };
    const Case cases[] = {
        { "nothing set", props::style, {}, false, false, 1, 16.0f },
        { "cream key", props::j6key, "cream", true, false, 0, 16.0f },
        { "square key", props::j6key, "square", true, false, 2, 16.0f },
        { "black key", props::j6key, "black", true, false, 1, 16.0f },
        { "empty key text is still a key", props::j6key, "", true, false, 1, 16.0f },
        { "capital Cream is a black key", props::j6key, "Cream", true, false, 1, 16.0f },
        { "chip", props::key, "dark", false, true, 1, 16.0f },
        { "empty chip text keeps the framework look", props::key, "", false, false, 1, 16.0f },
        { "dot gap", props::dotGap, 10, false, false, 1, 10.0f },
        { "dot gap as text", props::dotGap, "12.5", false, false, 1, 12.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Made anew in each pass, so no property carries over from the row before.
        juce::Component comp;
        if (! c.value.isVoid())
            comp.getProperties().set (c.key, c.value);
        EXPECT_EQ (props::hasKeyLook (comp), c.keyLook);
        EXPECT_EQ (props::hasChipLook (comp), c.chipLook);
        EXPECT_EQ (props::getKeyVariant (comp), c.variant);
        EXPECT_FLOAT_EQ (props::getDotGap (comp), c.dotGap);
    }
}

// The two questions search differently. Light takes its answer from the nearest component that has
// the property, starting with the component itself, and black reads that component alone. So a
// black middle panel stops the light window from reaching own, yet does not make own black.
TEST (ComponentProperties, SurfaceIsDecidedByTheNearestComponentThatHasIt)
{
    struct Case
    {
        const char* what;
        juce::var top, middle, own; // void: not set
        bool light, black;
    };
    const Case cases[] = {
        { "nothing anywhere", {}, {}, {}, false, false },
        { "light window", "light", {}, {}, true, false },
        { "light panel", {}, "light", {}, true, false },
        { "own dark hides the light window", "light", {}, "dark", false, false },
        { "nearer black panel hides the light window", "light", "black", {}, false, false },
        { "own light under a black panel", {}, "black", "light", true, false },
        { "black is read on the component alone", {}, "black", {}, false, false },
        { "own black", "light", {}, "black", false, true },
        { "case matters", "Light", {}, {}, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::Component top, middle, own;
        // Builds the chain top, middle, own. The three are destroyed in reverse order, so each
        // child leaves its parent while the parent still exists.
        top.addChildComponent (middle);
        middle.addChildComponent (own);
        if (! c.top.isVoid())
            top.getProperties().set (props::surface, c.top);
        if (! c.middle.isVoid())
            middle.getProperties().set (props::surface, c.middle);
        if (! c.own.isVoid())
            own.getProperties().set (props::surface, c.own);
        EXPECT_EQ (isOnLightSurface (own), c.light);
        EXPECT_EQ (isBlackSurface (own), c.black);
    }
}

// The area is a square of twice the radius around the component's centre, not clipped to it: 60 x
// 60 with radius 40 starts at 30 - 40 = -10 and is 80 wide. The rows with no radius fit half the
// shorter side less 10: 60 / 2 - 10 = 20 gives a 40 wide square, and 10 / 2 - 10 = -5 gives the
// empty one.
TEST (ComponentProperties, KnobBoundsAreCentredAndMayReachOutside)
{
    struct Case
    {
        int w, h;
        juce::var radius;
        juce::Rectangle<float> expected;
    };
    const Case cases[] = {
        { 100, 60, {}, { 30, 10, 40, 40 } },
        { 60, 60, 40, { -10, -10, 80, 80 } },
        { 81, 81, 20.5, { 20, 20, 41, 41 } },
        { 10, 10, {}, { 5, 5, 0, 0 } }, // a negative radius gives an empty area
    };
    for (const auto& c : cases)
    {
        juce::Component comp;
        comp.setSize (c.w, c.h);
        if (! c.radius.isVoid())
            comp.getProperties().set (props::knobRadius, c.radius);
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        const auto r = getKnobBounds (comp);
        EXPECT_FLOAT_EQ (r.getWidth(), c.expected.getWidth());
        EXPECT_FLOAT_EQ (r.getHeight(), c.expected.getHeight());
        // An empty area is checked by its size alone; its corner is not part of what this test
        // fixes.
        if (c.expected.getWidth() > 0)
        {
            EXPECT_FLOAT_EQ (r.getX(), c.expected.getX());
            EXPECT_FLOAT_EQ (r.getY(), c.expected.getY());
        }
    }
}
