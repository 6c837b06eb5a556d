/*
 * Picks the presets that match a query and returns their positions in entries, sorted. An entry
 * must pass every filter in turn, and a filter left empty lets everything through. The survivors
 * are then ordered by compareEntries. The result holds indexes, not copies, so it is valid only
 * until entries changes.
 */
#include "presets/PresetLibrary.h"

#include <algorithm>
#include <numeric>

namespace vesk::presets
{
namespace
{
/** Lower-case search words; a phrase in double quotes is one word. */
juce::StringArray searchTokens (const juce::String& search)
{
    juce::StringArray raw;
    // Quoted phrases stay whole but keep their quotes, so "dark hall" arrives with both marks
    // still on it.
    raw.addTokens (search.toLowerCase(), " ", "\"");
    juce::StringArray tokens;
    for (auto token : raw)
    {
        // Each end is handled separately, so a phrase whose closing quote is not typed yet already
        // searches.
        if (token.startsWithChar ('"'))
            token = token.substring (1);
        if (token.endsWithChar ('"'))
            token = token.dropLastCharacters (1);
        if (token.isNotEmpty())
            tokens.add (token);
    }
    return tokens;
}

// False for empty values, so the caller must first check that anything was chosen.
bool containsAny (const juce::StringArray& list, const juce::StringArray& values)
{
    return std::any_of (values.begin(), values.end(), [&] (const juce::String& v) { return list.contains (v); });
}

/** A vocabulary filters only through the chosen tags that belong to it. */
bool passesTagFilter (const juce::String& entryTag, const juce::StringArray& vocabulary, const juce::StringArray& chosen)
{
    bool anyChosen = false;
    for (const auto& tag : chosen)
    {
        if (! vocabulary.contains (tag))
            continue;
        if (tag == entryTag)
            return true;
        anyChosen = true;
    }
    // With no chosen tag from this vocabulary there is nothing to fail. Two chosen tags of one
    // vocabulary are alternatives, while query demands a pass from each vocabulary.
    return ! anyChosen;
}

// Fields are joined by spaces, so a quoted phrase can match across neighbours: name "Big" and
// author "Hall" contain "big hall".
juce::String searchTextOf (const PresetEntry& e)
{
    juce::StringArray parts { e.meta.name, e.meta.author, e.meta.type, e.meta.styles.joinIntoString (" "),
                              e.meta.madeFor.joinIntoString (" "), e.meta.veskName, e.facts.decayTag,
                              e.facts.toneTag, e.facts.sourceTag, e.meta.notes, e.pack };
    return parts.joinIntoString (" ").toLowerCase();
}

// Ignores case and compares digits as numbers, so "Hall 2" comes before "Hall 10".
int natural (const juce::String& a, const juce::String& b)
{
    return a.compareNatural (b, false);
}

template <typename T>
int threeWay (T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int tonePosition (const juce::String& tag)
{
    return getToneTags().indexOf (tag); // -1 when not a tone tag
}
} // namespace

std::vector<int> PresetLibrary::query (const PresetQuery& q) const
{
    const auto tokens = searchTokens (q.search);
    std::vector<int> result;

    for (int i = 0; i < (int) entries.size(); ++i)
    {
        const auto& e = entries[(size_t) i];
        if (q.pack.isNotEmpty() && e.pack != q.pack)
            continue;
        if (q.favouritesOnly && ! e.isFavourite)
            continue;
        if (! q.types.isEmpty() && ! q.types.contains (e.meta.type))
            continue;
        // Styles narrow: the entry needs all the chosen ones, whereas one match is enough for
        // types and madeFor.
        if (! std::all_of (q.styles.begin(), q.styles.end(), [&] (const juce::String& s) { return e.meta.styles.contains (s); }))
            continue;
        if (! q.madeFor.isEmpty() && ! containsAny (e.meta.madeFor, q.madeFor))
            continue;
        if (! passesTagFilter (e.facts.decayTag, getDecayTags(), q.tags)
            || ! passesTagFilter (e.facts.toneTag, getToneTags(), q.tags)
            || ! passesTagFilter (e.facts.sourceTag, getSourceTags(), q.tags))
            continue;
        // Last, because it builds a new string for each entry that got this far. Each word may be
        // found in a different field.
        if (! tokens.isEmpty())
        {
            const auto text = searchTextOf (e);
            if (! std::all_of (tokens.begin(), tokens.end(), [&] (const juce::String& t) { return text.contains (t); }))
                continue;
        }
        result.push_back (i);
    }

    std::stable_sort (result.begin(), result.end(), [&] (int a, int b) { return compareEntries (a, b, q); });
    return result;
}

// Must return false for equal entries in both directions, as the sort requires a strict order;
// stable_sort then keeps them in list order.
bool PresetLibrary::compareEntries (int ia, int ib, const PresetQuery& q) const
{
    using Key = PresetQuery::SortKey;
    const auto& a = entries[(size_t) ia];
    const auto& b = entries[(size_t) ib];

    int c = 0;
    switch (q.sortKey)
    {
        case (int) Key::type:            c = natural (a.meta.type, b.meta.type); break;
        case (int) Key::styles:          c = natural (a.meta.styles.joinIntoString (","), b.meta.styles.joinIntoString (",")); break;
        case (int) Key::author:          c = natural (a.meta.author, b.meta.author); break;
        case (int) Key::pack:            c = natural (a.pack, b.pack); break;
        case (int) Key::created:         c = threeWay (a.meta.created, b.meta.created); break;
        // Reversed operands: a favourite a against a plain b gives 0 - 1 = -1, so favourites lead
        // when ascending and trail when descending.
        case (int) Key::favouritesFirst: c = (int) b.isFavourite - (int) a.isFavourite; break;
        case (int) Key::decay:           c = threeWay (a.facts.medianT60, b.facts.medianT60); break;
        case (int) Key::tone:            c = tonePosition (a.facts.toneTag) - tonePosition (b.facts.toneTag); break;
        case (int) Key::source:          c = natural (a.facts.sourceTag, b.facts.sourceTag); break;
        case (int) Key::madeFor:         c = natural (a.meta.madeFor.joinIntoString (","), b.meta.madeFor.joinIntoString (",")); break;
        case (int) Key::veskName:        c = natural (a.meta.veskName, b.meta.veskName); break;
        default:                         c = natural (a.meta.name, b.meta.name); break;
    }
    if (c == 0)
        c = natural (a.meta.name, b.meta.name);
    if (c == 0)
        c = natural (a.pack, b.pack);
    // Descending also reverses the name and pack tie-breaks. Negating c < 0 instead would call
    // equal entries ordered and break the sort.
    return q.ascending ? c < 0 : c > 0;
}

// An empty name counts the whole library, matching how query treats an empty pack.
int PresetLibrary::countInPack (const juce::String& pack) const
{
    if (pack.isEmpty())
        return (int) entries.size();
    return (int) std::count_if (entries.begin(), entries.end(), [&] (const PresetEntry& e) { return e.pack == pack; });
}
} // namespace vesk::presets
