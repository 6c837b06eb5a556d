/*
 * Checks how a preset library searches, filters and sorts, using five fixed rows built in memory.
 * The fixture pushes one entry per row straight into the library, so an entry's index is its row
 * number. run() passes a query on and turns the returned indices into letters, which lets an
 * expectation such as "EDBCA" state both which rows match and in what order. The search and filter
 * cases leave the sort settings alone and so lean on the default order by name; changing a row can
 * shift expectations in several tests.
 */
#include "presets/PresetLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unistd.h>

using namespace vesk::presets;

namespace
{
// An entry in plain text form; styles and madeFor are comma separated. The rows collide on
// purpose-relevant values: two are named Booth, two belong to User, authors differ only in case,
// and creation times repeat, so ties and case handling show up in the results.
struct Row
{
    const char* name;
    const char* pack;
    const char* type;
    const char* styles;
    const char* madeFor;
    const char* veskName;
    const char* author;
    const char* notes;
    juce::int64 created;
    bool favourite;
    const char* decay;
    float medianT60;
    const char* tone;
    const char* source;
};

// Letters A..E name the rows in the expectations below.
const Row rows[] = {
    { "Hall 10", "User",    "Hall",        "Warm,Dark",   "Vocals",     "Cave", "bo", "",              3000, false, "Long",   3.0f, "Dark",    "Factory" },
    { "hall 1",  "Alpha",   "Small Space", "Warm",        "Drums",      "",     "Al", "big hall feel", 1000, true,  "Short",  0.3f, "Bright",  "File" },
    { "Hall 2",  "User",    "Plate",       "Dark,Bright", "",           "Room", "cy", "space small",   2000, true,  "Medium", 1.0f, "Neutral", "Recorded" },
    { "Booth",   "Factory", "Small Space", "",            "Keys,Drums", "Air",  "Al", "",              2000, false, "Short",  0.0f, "Dark",    "Factory" },
    { "Booth",   "Beta",    "Vesk",        "",            "",           "",     "Bo", "",              1000, false, "Medium", 0.8f, "",        "File" },
};

/** A library on an empty folder whose entries are the rows above. */
struct QueryFixture : ::testing::Test
{
    QueryFixture()
    {
        for (const auto& r : rows)
        {
            PresetEntry e;
            e.meta.name = r.name;
            e.pack = r.pack;
            // Both Booth rows get different keys, "Factory/Booth" and "Beta/Booth", because the
            // pack is part of the key.
            e.key = e.pack + "/" + e.meta.name;
            e.meta.type = r.type;
            // The empty third argument means no quote characters, and an empty text adds no token,
            // so a row without styles gets an empty list and not a list with one empty string.
            e.meta.styles.addTokens (r.styles, ",", "");
            e.meta.madeFor.addTokens (r.madeFor, ",", "");
            e.meta.veskName = r.veskName;
            e.meta.author = r.author;
            e.meta.notes = r.notes;
            e.meta.created = r.created;
            e.isFavourite = r.favourite;
            e.facts.decayTag = r.decay;
            e.facts.medianT60 = r.medianT60;
            e.facts.toneTag = r.tone;
            e.facts.sourceTag = r.source;
            // The push order fixes the indices that run() turns into letters.
            library.entries.push_back (e);
        }
    }
    // The body runs before the members are destroyed, so the folder is deleted while library still
    // exists.
    ~QueryFixture() override { root.deleteRecursively(); }

    /** The rows a query returns, as their letters in order. */
    std::string run (const PresetQuery& q) const
    {
        std::string letters;
        // query() gives indices into library.entries: 4, 3, 1 become "EDB".
        for (int i : library.query (q))
            letters += (char) ('A' + i);
        return letters;
    }

    // The process id keeps test processes that run at the same time in separate folders. root has
    // to stay declared above library, whose initialiser reads it.
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("vesk-query-" + juce::String ((int) ::getpid()));
    PresetLibrary library { root, {}, spaceKind };
};

// Splits like the fixture does, so filter values and row values are cut by the same rule.
juce::StringArray list (const char* commaSeparated)
{
    juce::StringArray l;
    l.addTokens (commaSeparated, ",", "");
    return l;
}
} // namespace

TEST_F (QueryFixture, SearchMatchesEveryWordOrQuotedPhraseInAnyField)
{
    const struct
    {
        const char* search;
        const char* expected;
    } cases[] = {
        { "", "EDBCA" },
        { "   ", "EDBCA" },
        { "HALL", "BCA" },             // names, and B's notes
        { "plate", "C" },              // type
        { "big hall", "B" },           // both words, in any fields
        { "small space", "DBC" },      // C has both words apart in its notes
        { "\"small space\"", "DB" },   // the phrase only: the type Small Space
        { "\"\" booth", "ED" },        // an empty pair of quotes is no word
        { "cave", "A" },               // veskName
        { "recorded", "C" },           // source fact
        { "medium", "EC" },            // decay fact
        { "neutral", "C" },            // tone fact
        { "beta", "E" },               // pack
        { "keys", "D" },               // made-for
        { "warm,dark", "" },           // styles are joined with spaces, not commas
        { "bo", "EDA" },               // author "bo"/"Bo", and "Booth"
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.search);
        // A new query per case keeps one case's settings out of the next.
        PresetQuery q;
        q.search = c.search;
        EXPECT_EQ (run (q), c.expected);
    }
}

// Tags are grouped by the vocabulary they belong to: decay, tone or source. Within a group one
// match is enough, and the groups must all match. "Short,Long" therefore gives D, B and A, while
// "Short,Dark" gives D alone: B is Short but Bright, and A is Dark but Long. A tag in none of the
// groups restricts nothing.
TEST_F (QueryFixture, FiltersCombinePackFavouritesTypesStylesMadeForAndTags)
{
    const struct
    {
        const char* what;
        std::function<void (PresetQuery&)> set;
        const char* expected;
    } cases[] = {
        { "pack exact", [] (PresetQuery& q) { q.pack = "User"; }, "CA" },
        { "pack other case", [] (PresetQuery& q) { q.pack = "user"; }, "" },
        { "factory lower case", [] (PresetQuery& q) { q.pack = "factory"; }, "" },
        { "favourites", [] (PresetQuery& q) { q.favouritesOnly = true; }, "BC" },
        { "types: any of", [] (PresetQuery& q) { q.types = list ("Hall,Plate"); }, "CA" },
        { "styles: all of", [] (PresetQuery& q) { q.styles = list ("Warm,Dark"); }, "A" },
        { "one style", [] (PresetQuery& q) { q.styles = list ("Warm"); }, "BA" },
        { "made for: any of", [] (PresetQuery& q) { q.madeFor = list ("Vocals,Drums"); }, "DBA" },
        { "decay tags: either", [] (PresetQuery& q) { q.tags = list ("Short,Long"); }, "DBA" },
        { "decay and tone: both", [] (PresetQuery& q) { q.tags = list ("Short,Dark"); }, "D" },
        { "Bright is a tone here, not a style", [] (PresetQuery& q) { q.tags = list ("Bright"); }, "B" },
        { "source", [] (PresetQuery& q) { q.tags = list ("Recorded,Factory"); }, "DCA" },
        { "a tag of no vocabulary", [] (PresetQuery& q) { q.tags = list ("Warm"); }, "EDBCA" },
        { "tone chosen: no tone excluded", [] (PresetQuery& q) { q.tags = list ("Neutral"); }, "C" },
        { "everything at once", [] (PresetQuery& q) { q.pack = "User"; q.favouritesOnly = true; q.tags = list ("Medium"); q.search = "space"; }, "C" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PresetQuery q;
        c.set (q);
        EXPECT_EQ (run (q), c.expected);
    }

    // Counting compares pack names exactly, as the filter does, and an empty name counts the whole
    // library.
    EXPECT_EQ (library.countInPack ("User"), 2);
    EXPECT_EQ (library.countInPack ("factory"), 0);
    EXPECT_EQ (library.countInPack (""), 5);
}

// No two rows share both name and pack, so each sort has one possible result. By type, for
// example, D and B are both Small Space, and Booth goes before hall 1.
TEST_F (QueryFixture, EverySortKeyOrdersBothWaysWithNameAndPackBreakingTies)
{
    using Key = PresetQuery::SortKey;
    const struct
    {
        // Held as a plain number so that 12 and -1, which are no sort key, can be passed too; they
        // fall back to the order by name.
        int key;
        const char* ascending;
    } cases[] = {
        { (int) Key::name, "EDBCA" },          // natural order: hall 1, Hall 2, Hall 10; Booth by pack
        { (int) Key::type, "ACDBE" },
        { (int) Key::styles, "EDCBA" },
        { (int) Key::author, "DBEAC" },        // bo and Bo tie, then by name
        { (int) Key::pack, "BEDCA" },
        { (int) Key::created, "EBDCA" },
        { (int) Key::favouritesFirst, "BCEDA" },
        { (int) Key::decay, "DBECA" },         // the steady space (0 s) first
        { (int) Key::tone, "EDACB" },          // no tone, Dark, Neutral, Bright
        { (int) Key::source, "DAEBC" },
        { (int) Key::madeFor, "ECBDA" },
        { (int) Key::veskName, "EBDAC" },
        { 12, "EDBCA" },
        { -1, "EDBCA" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        PresetQuery q;
        q.sortKey = c.key;
        EXPECT_EQ (run (q), c.ascending);
        // Descending turns the tie-breakers round as well, so the expected result is the exact
        // mirror of the ascending one.
        q.ascending = false;
        std::string reversed (c.ascending);
        std::reverse (reversed.begin(), reversed.end());
        EXPECT_EQ (run (q), reversed);
    }
}

TEST_F (QueryFixture, EntriesEqualInKeyNameAndPackKeepTheirOrder)
{
    // A second copy of row A with another key: equal in every sort value.
    auto copy = library.entries[0];
    copy.key = "User/copy";
    // Inserting at the front moves the other entries up by one: the copy is index 0, row A is 1
    // and row C is 3. The User filter leaves these three.
    library.entries.insert (library.entries.begin(), copy);
    PresetQuery q;
    q.pack = "User";
    for (bool ascending : { true, false })
    {
        // The copy must stay ahead of A in both directions, so a descending sort can't be done by
        // reversing an ascending result.
        q.ascending = ascending;
        const auto order = library.query (q);
        ASSERT_EQ (order.size(), 3u);
        const auto a = std::find (order.begin(), order.end(), 0), b = std::find (order.begin(), order.end(), 1);
        EXPECT_LT (a, b);
    }
}
