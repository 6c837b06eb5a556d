#pragma once

#include <juce_core/juce_core.h>

namespace vesk::presets
{
/** What the browser asks of a library: a filter over its entries and a sort order. The caller
    fills every field. Lists compare exactly (with case). */
struct PresetQuery
{
    /** Stored in sortKey as its number. */
    enum class SortKey : int
    {
        name = 0,
        type,
        styles,
        author,
        pack,
        created,
        favouritesFirst,
        decay,
        tone,
        source,
        madeFor,
        veskName,
    };

    juce::String search;          // words that must all occur; "a phrase" in quotes is one word
    juce::String pack;            // the one pack shown; empty for all
    bool favouritesOnly = false;
    juce::StringArray types;      // the entry's type is one of them; empty for any
    juce::StringArray styles;     // the entry carries every one of them
    juce::StringArray madeFor;    // the entry carries at least one of them; empty for any
    juce::StringArray tags;       // decay, tone and source tags: any of a vocabulary's, all vocabularies
    int sortKey = (int) SortKey::name; // any other value sorts by name
    bool ascending = true;
};
} // namespace vesk::presets
