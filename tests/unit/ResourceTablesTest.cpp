/*
 * Holds the two embedded resource tables to fixed expectations: their file names and order, the
 * identifiers derived from those names, and the lookups that turn a name into bytes. The helpers
 * recompute identifiers and hashes without calling the tables' own code, so an error there can't
 * cancel itself out in the comparison. Expected names are kept as literal lists; the tests walk a
 * table by index and compare each slot with the list, then query it by identifier, by file name
 * and by full walk. The tests share only constant data and can run in any order.
 */
#include "common/Resources.h"

#include "PackData.h"
#include "PresetData.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <set>

using vesk::resources::ResourceTable;

namespace
{
/** The identifier rule of the tables, written out independently of the generator. */
std::string identifierOf (const std::string& fileName)
{
    std::string id;
    for (char c : fileName)
    {
        // Anything matching neither branch is dropped without a placeholder, so "(s) -
        // Denial.studio" loses both brackets and the hyphen, and its two spaces become the double
        // underscore in "s__Denial_studio".
        if (c == ' ' || c == '.')
            id += '_';
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
            id += c;
    }
    // Tested after filtering, because dropped characters can bring a digit to the front: "(1) a"
    // would first become "1_a" and then "_1_a".
    if (! id.empty() && id[0] >= '0' && id[0] <= '9')
        id = "_" + id;
    return id;
}

// Polynomial hash with factor 31, used to find identifiers that collide and to prove that a
// constructed twin really does.
uint32_t hashOf (const char* text)
{
    uint32_t h = 0;
    for (; *text != 0; ++text)
        h = 31u * h + (uint32_t) (int32_t) (signed char) *text;
    return h;
}

// One table to run the lookup checks on; the name only labels failures, and the table is held by
// reference, not copied.
struct TableCase
{
    const char* name;
    const ResourceTable& table;
};

const TableCase tables[] = { { "PresetData", vesk::resources::getPresetTable() },
                             { "PackData", vesk::resources::getPackTable() } };

// The factory pack's files in table order (callers walk the table in this order).
const char* const factoryFiles[] = {
    "Acoustic Box.studio", "After Hours.vesk", "Air Chamber.studio", "Back Alley.vesk", "Back Chamber.vesk",
    "Basement Show.vesk", "Bathroom Vocal.studio", "Bell Loft.vesk", "Big Hall.studio", "Black Choir.vesk",
    "Bottle Bass.studio", "Bottle Lo-Fi.studio", "Bowl Drone.studio", "Brick Vesk.vesk", "Car Interior.vesk",
    "Car Speakers.studio", "Cardboard Box.vesk", "Cardboard Box.studio", "Cassette Hall.vesk", "Cathedral.vesk",
    "Cathedral.studio", "Choir Loft.studio", "Clap Hall.vesk", "Closet.studio", "Coal Vesk.vesk",
    "Concrete Garage.vesk", "Dark Hall.studio", "Deep Tank.vesk", "Dim Chapel.vesk", "Dream Vault.vesk",
    "Drum Booth.vesk", "Drum Vesk.studio", "Drum Shell.vesk", "Dub Spring.studio", "Dust Vesk.vesk",
    "Ember Vesk.vesk", "Empty Apartment.vesk", "Empty Gym.vesk", "Empty Gym.studio", "Felt Vesk.vesk",
    "Fifth Tower.vesk", "Fire Escape.studio", "Garage Band.studio", "Garage.studio", "Glass Bottle.vesk",
    "Glass Bottle.studio", "Glass Plate.studio", "Glass Sheet.vesk", "Grey Vesk.vesk", "Guitar Body.vesk",
    "Gym Claps.studio", "Hallway.vesk", "Hotel Vesk.vesk", "Init Vesk.vesk", "Init Vesk.studio", "Live Vesk.vesk",
    "Live Vesk.studio", "Metal Pipe.vesk", "Metal Pipe.studio", "Moon Chamber.vesk", "Moss Vesk.vesk",
    "Neon Hall.vesk", "Old Keys.vesk", "Orbit.vesk", "Parked Car.studio", "Piano Body.vesk", "Piano Body.studio",
    "Piano Vesk.studio", "Pipe Space.studio", "Planetarium.vesk", "Plaster Vesk.vesk", "Rain Window.vesk",
    "Rain Window.studio", "Rap Booth.studio", "Vesk Tone.vesk", "Vesk Tone.studio", "Singing Bowl.vesk",
    "Singing Bowl.studio", "Small Vesk.vesk", "Small Vesk.studio", "Spring Tank.vesk", "Spring Tank.studio",
    "Stairwell.vesk", "Stairwell.studio", "Static Garden.vesk", "Stone Pad.studio", "String Loft.vesk",
    "Sub Cellar.vesk", "Subway.studio", "Sunlit Glass.vesk", "Sympathy.studio", "Tape Jam.vesk",
    "Tile Snare.studio", "Tiled Bathroom.vesk", "Tin Shed.vesk", "Tunnel.vesk", "Underpass.studio",
    "Vinyl Vesk.vesk", "Vinyl Vesk.studio", "Vocal Booth.vesk", "Vocal Booth.studio", "Warm Booth.studio",
    "Wide Loft.vesk", "Wide Shell.vesk", "Wine Glass.vesk", "Wine Glass.studio", "Wood Hall.vesk",
    "Wooden Closet.vesk", "Wormhole.vesk", "Worn Tape Vesk.studio"
};

// Position counts here, since each entry is compared with the same index in the table. The order
// is not a plain byte sort: "guitar vesk.vesk" comes before "guitar vesk.studio", so sorting this
// list would break the test.
const char* const packFiles[] = {
    "(s) - Denial.studio", "(s) - autoverb.studio", "(s) - collaborative.studio", "(s) - dense tub.studio",
    "(s) - dreamtone.vesk", "(s) - drift away.studio", "(s) - flipper vesk.vesk", "(s) - glitchysituation.studio",
    "(s) - guitar vesk.vesk", "(s) - guitar vesk.studio", "(s) - hallmark.vesk", "(s) - imprint.vesk",
    "(s) - keychain.studio", "(s) - losing me.studio", "(s) - lowsynth.studio", "(s) - nomad.studio",
    "(s) - peak performance.studio", "(s) - percussion.studio", "(s) - quill.vesk", "(s) - rumor.vesk",
    "(s) - subtle.vesk", "(s) - tight.vesk", "(s) - tingy.vesk", "(s) - weirdo.studio", "cover.jpg"
};
} // namespace

TEST (ResourceTables, IdentifierRuleGivesTheDocumentedExamples)
{
    const std::pair<const char*, const char*> examples[] = {
        { "05 waves.ogg", "_05_waves_ogg" },
        { "40 something's wrong.ogg", "_40_somethings_wrong_ogg" },
        { "Bottle Lo-Fi.studio", "Bottle_LoFi_studio" },
        { "Satoshi-Black.otf", "SatoshiBlack_otf" },
        { "noise.txt", "noise_txt" },
    };
    for (const auto& [file, id] : examples)
        EXPECT_EQ (identifierOf (file), id) << file;
    // The generated tables follow the same rule.
    EXPECT_STREQ (PresetData::namedResourceList[11], "Bottle_LoFi_studio");
    // Ties the worked examples to real entries: the index is the file's position in the expected
    // list, so inserting a file ahead of it shifts the number.
    EXPECT_STREQ (PackData::namedResourceList[0], "s__Denial_studio");
}

TEST (ResourceTables, HoldTheFilesInTableOrder)
{
    const std::pair<const ResourceTable*, std::vector<const char*>> expected[] = {
        { &vesk::resources::getPresetTable(), { std::begin (factoryFiles), std::end (factoryFiles) } },
        { &vesk::resources::getPackTable(), { std::begin (packFiles), std::end (packFiles) } },
    };
    for (const auto& [table, files] : expected)
    {
        // A fatal check, because the loop runs to the table's count and would read past the end of
        // the expected list if the table were longer.
        ASSERT_EQ (table->count, (int) files.size());
        for (int i = 0; i < table->count; ++i)
        {
            EXPECT_STREQ (table->fileNames[i], files[(size_t) i]) << i;
            EXPECT_EQ (table->identifiers[i], identifierOf (files[(size_t) i])) << i;
        }
    }
    // The literal counts also cover the raw generated lists, which the loop above doesn't read.
    // Adding or removing a file means changing the name list, these counts and the per-kind
    // numbers in the walk test.
    EXPECT_EQ (PresetData::namedResourceListSize, 110);
    EXPECT_EQ (PackData::namedResourceListSize, 25);
}

TEST (ResourceTables, LookupsSelectByHashAndNameExactly)
{
    for (const auto& c : tables)
    {
        SCOPED_TRACE (c.name);
        std::set<uint32_t> hashes;
        for (int i = 0; i < c.table.count; ++i)
        {
            const char* id = c.table.identifiers[i];
            // insert reports false when the hash is already in the set. Since lookups select by
            // hash alone, two identifiers sharing one would make a resource unreachable.
            EXPECT_TRUE (hashes.insert (hashOf (id)).second) << "hash shared by " << id;

            // Starts at an impossible value so that a lookup which forgets to write the size is
            // noticed.
            int size = -1;
            const char* data = c.table.getNamedResource (id, size);
            ASSERT_NE (data, nullptr) << id;
            EXPECT_GT (size, 0) << id;
            // The zero sits one byte past the reported size, so a text resource can be read as a C
            // string while the size still excludes the terminator.
            EXPECT_EQ (data[size], 0) << "no terminating zero after " << id;

            // Only the hash selects: a different text of the same hash gives the same resource
            // ("Xy..." and "(X+1)(y-31)..." share 31*h).
            std::string twin (id);
            // Lets through only second characters that stay above the space character after
            // subtracting 31. Letters and the underscore qualify, digits don't, so those
            // identifiers skip the twin check.
            if (twin.size() >= 2 && twin[1] - 31 > 32)
            {
                // Raising the first character adds 31 to the hash of the first two and lowering
                // the second takes it away. For "In", 73 * 31 + 110 = 2373, and for "JO", 74 * 31
                // + 79 = 2373, so "JOit_Vesk_studio" hashes like "Init_Vesk_studio".
                twin[0] = (char) (twin[0] + 1);
                twin[1] = (char) (twin[1] - 31);
                ASSERT_EQ (hashOf (twin.c_str()), hashOf (id));
                int twinSize = -1;
                // Compares addresses, not contents: the twin must reach the very same storage.
                EXPECT_EQ (c.table.getNamedResource (twin.c_str(), twinSize), data) << twin;
                EXPECT_EQ (twinSize, size);
            }
            // A file name is not an identifier.
            int fileNameSize = -1;
            EXPECT_EQ (c.table.getNamedResource (c.table.fileNames[i], fileNameSize), nullptr) << c.table.fileNames[i];
            // A miss must overwrite the size with zero, not leave the caller's old value next to a
            // null pointer.
            EXPECT_EQ (fileNameSize, 0);
        }
        int size = -1;
        EXPECT_EQ (c.table.getNamedResource (nullptr, size), nullptr);
        EXPECT_EQ (size, 0);
        // Reset so that the zero from the previous call can't satisfy the next check.
        size = -1;
        EXPECT_EQ (c.table.getNamedResource ("", size), nullptr);
        EXPECT_EQ (size, 0);
    }
}

TEST (ResourceTables, FileNamesAreFoundExactly)
{
    EXPECT_STREQ (PresetData::getNamedResourceOriginalFilename ("Init_Vesk_studio"), "Init Vesk.studio");
    // One character short, so a prefix match would be caught here.
    EXPECT_EQ (PresetData::getNamedResourceOriginalFilename ("Init_Vesk_studi"), nullptr);
    EXPECT_EQ (PresetData::getNamedResourceOriginalFilename ("Init Vesk.studio"), nullptr);
    EXPECT_STREQ (PackData::getNamedResourceOriginalFilename ("cover_jpg"), "cover.jpg");

    int size = -1;
    const char* init = vesk::resources::findByFileName (vesk::resources::getPresetTable(), "Init Vesk.studio", size);
    ASSERT_NE (init, nullptr);
    EXPECT_EQ (size, PresetData::Init_Vesk_studioSize);
    // Pointer equality shows that the search hands out the embedded data itself, not a copy.
    EXPECT_EQ (init, PresetData::Init_Vesk_studio);

    // Searching by file name is case-sensitive and doesn't accept the identifier form either; both
    // misses also clear the size.
    size = -1;
    EXPECT_EQ (vesk::resources::findByFileName (vesk::resources::getPresetTable(), "init vesk.studio", size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (vesk::resources::findByFileName (vesk::resources::getPresetTable(), "Init_Vesk_studio", size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (ResourceTables, WalksSplitIntoTheirKinds)
{
    // Expected number of files by extension. Each row adds up to its table's size, 64 + 46 = 110
    // and 10 + 14 + 1 = 25, so no file is left without a kind.
    struct Split
    {
        const ResourceTable& table;
        int spaces, sounds, images;
    };
    const Split splits[] = { { vesk::resources::getPresetTable(), 64, 46, 0 }, { vesk::resources::getPackTable(), 10, 14, 1 } };
    for (const auto& s : splits)
    {
        int spaces = 0, sounds = 0, images = 0;
        for (const auto& r : vesk::resources::walk (s.table))
        {
            const juce::String fileName (juce::CharPointer_UTF8 (r.fileName));
            ASSERT_NE (r.data, nullptr) << r.identifier;
            spaces += fileName.endsWithIgnoreCase (".vesk") ? 1 : 0;
            sounds += fileName.endsWithIgnoreCase (".studio") ? 1 : 0;
            if (fileName.endsWithIgnoreCase (".jpg") || fileName.endsWithIgnoreCase (".png"))
            {
                ++images;
                // A failed decode gives a null image whose width and height are 0, so the size
                // checks also prove that the data decodes.
                const auto image = juce::ImageFileFormat::loadFrom (r.data, (size_t) r.size);
                EXPECT_EQ (image.getWidth(), 1000);
                EXPECT_EQ (image.getHeight(), 1000);
                // Baseline JPEG: the first frame header is SOF0, with three components.
                const auto* bytes = reinterpret_cast<const unsigned char*> (r.data);
                // Starts behind the two-byte start-of-image marker.
                int i = 2;
                // Frame headers use markers 0xc0 to 0xcf except 0xc4, 0xc8 and 0xcc, which mean
                // other things. Other segments are skipped by their big-endian length, which
                // counts its own two bytes but not the marker: a segment at 2 with length 16 leads
                // to 2 + 2 + 16 = 20. The i + 9 bound keeps the component count readable.
                while (i + 9 < r.size && ! (bytes[i] == 0xff && bytes[i + 1] >= 0xc0 && bytes[i + 1] <= 0xcf
                                            && bytes[i + 1] != 0xc4 && bytes[i + 1] != 0xc8 && bytes[i + 1] != 0xcc))
                    i += 2 + (bytes[i + 2] << 8) + bytes[i + 3];
                // Separates a header that was found from a scan that ran out of data, before the
                // bytes at i are read.
                ASSERT_LT (i + 9, r.size);
                EXPECT_EQ (bytes[i + 1], 0xc0);
                // The component count follows the marker, length, precision, height and width: 2 +
                // 2 + 1 + 2 + 2 = 9 bytes in.
                EXPECT_EQ (bytes[i + 9], 3);
            }
        }
        EXPECT_EQ (spaces, s.spaces);
        EXPECT_EQ (sounds, s.sounds);
        EXPECT_EQ (images, s.images);
    }
}
