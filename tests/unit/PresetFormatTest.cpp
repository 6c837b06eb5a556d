/*
 * Builds preset trees from known metadata, parameters and an analysis fixture, turns them into
 * text or files, reads them back and compares the results. The helpers at the top supply the
 * shared inputs and the expected text; the tests then go from exact bytes, through metadata, dates
 * and parsing, to file names and saving. Creation times are written with the local offset, so
 * tests that compare such text hold a ScopedTimeZone while the text is made. Tests that touch the
 * disk work inside a TempFolder, which deletes itself when the test ends, even after a failed
 * ASSERT.
 */
#include "presets/PresetFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <ctime>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace vesk::presets;

namespace
{
const juce::String crlf ("\r\n");

/** Sets the process's time zone for one test (POSIX form: "CET-1" is an hour east of UTC). */
struct ScopedTimeZone
{
    // Environment and zone rules belong to the whole process, so two of these must not be alive on
    // different threads. Nested or consecutive use works, since each one restores what it found.
    explicit ScopedTimeZone (const char* zone)
    {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be usable once the variable changes.
        if (const char* old = std::getenv ("TZ"))
            previous = old, hadPrevious = true;
        ::setenv ("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (hadPrevious)
            ::setenv ("TZ", previous.c_str(), 1);
        else
            ::unsetenv ("TZ");
        ::tzset();
    }
    std::string previous;
    // Tells an unset TZ from one set to an empty string. The two can mean different zones, so the
    // destructor must unset the first and restore the second.
    bool hadPrevious = false;
};

struct TempFolder
{
    // createTempFile just picks an unused name in the temporary directory; createDirectory then
    // makes a folder there.
    TempFolder() : folder (juce::File::createTempFile ("presets")) { folder.createDirectory(); }
    // Write permission comes back first, because ReadOnlyFolderKeepsTheTarget leaves the folder at
    // 0555 and an ordinary user could not remove its entries in that state.
    ~TempFolder()
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
        folder.deleteRecursively();
    }
    // Lists direct children, folders included, but does not descend. Directory order is
    // unspecified, so the names are sorted, with case respected, before tests compare them with
    // fixed lists.
    juce::StringArray names() const
    {
        juce::StringArray result;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            result.add (f.getFileName());
        result.sort (false);
        return result;
    }
    juce::File folder;
};

// Parses the fixture anew on each call, so a test may change its tree without affecting another.
// If the file can't be read, the text is empty and the result is an invalid tree.
juce::ValueTree initVeskAnalysis()
{
    return juce::ValueTree::fromXml (juce::File (VESK_TEST_FIXTURES).getChildFile ("InitVeskAnalysis.xml").loadFileAsString());
}

juce::int64 utcMillis (int year, int month, int day, int h, int m, int s, int ms)
{
    // juce::Time counts months from 0, so October is passed in as 10 and handed on as 9. The final
    // false selects UTC, which keeps the result independent of TZ.
    return juce::Time (year, month - 1, day, h, m, s, ms, false).toMilliseconds();
}

PresetMeta initVeskMeta()
{
    PresetMeta meta;
    meta.name = "Init Vesk";
    meta.author = "Sorvan";
    meta.type = "Vesk";
    meta.styles = { "Clean" };
    meta.notes = "A plain, short vesk. Start here.";
    meta.madeFor = { "Vocals", "Keys", "Guitar" };
    meta.veskName = "Init Vesk";
    meta.created = utcMillis (2026, 10, 15, 19, 28, 19, 53);
    return meta;
}

// The value stays text instead of becoming a number, so "0.8116" reaches the file digit for digit
// and isn't reformatted on the way.
juce::ValueTree param (const char* id, const char* value)
{
    juce::ValueTree p ("PARAM");
    p.setProperty ("id", id, nullptr);
    p.setProperty ("value", value, nullptr);
    return p;
}

juce::String spaces (int n)
{
    return juce::String::repeatedString (" ", n);
}

/** The initial whole sound's file as the library ships it, line by line. */
juce::String expectedInitVeskStudioText()
{
    const auto a = initVeskAnalysis();
    // Takes the long lists from the fixture, so the comparison checks their layout and order
    // without repeating the numbers here. The 17 spaces line up with the first attribute: 2 of
    // indent plus 15 for "<VESK_ANALYSIS " with its trailing space.
    const auto list = [&a] (const char* name) { return spaces (17) + name + "=\"" + a[name].toString() + "\"" + crlf; };
    juce::String text;
    // Continuation lines align under the first attribute: "<VESK_PRESET " with its trailing space
    // is 13 characters long, hence spaces (13). Line breaks are CRLF throughout, including the
    // blank line after the declaration.
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" << crlf << crlf
         << "<VESK_PRESET version=\"1\" name=\"Init Vesk\" author=\"Sorvan\" type=\"Vesk\" styles=\"Clean\"" << crlf
         << spaces (13) << "notes=\"A plain, short vesk. Start here.\" madeFor=\"Vocals,Keys,Guitar\"" << crlf
         << spaces (13) << "veskName=\"Init Vesk\" created=\"2026-10-15T19:28:19.053Z\">" << crlf
         << "  <PARAMS>" << crlf;
    // Each entry is the middle of an element: it starts inside the id's quotes and stops inside
    // the value's. The line in the loop adds the outer quotes, so the first gives id="autoEq"
    // value="0.0".
    for (const auto* p : { "autoEq\" value=\"0.0", "toneAmount\" value=\"0.8116", "spaceAmount\" value=\"0.1884",
                           "balanceAuto\" value=\"0.0", "intensity\" value=\"1.0", "mix\" value=\"0.300000011920929",
                           "space\" value=\"1.0", "tail\" value=\"2.5", "tape\" value=\"0.0" })
        text << "    <PARAM id=\"" << p << "\"/>" << crlf;
    text << "  </PARAMS>" << crlf
         << "  <VESK_ANALYSIS valid=\"1\" sourceName=\"Init Vesk\" origin=\"Factory\" durationS=\"1.8\"" << crlf
         << list ("bandEdgesHz") << list ("bandCentersHz") << list ("bandT60s") << list ("bandConfident")
         << list ("toneFreqsHz") << list ("toneCurveDb") << list ("peakFreqs")
         << spaces (17) << "peakGains=\"" << a["peakGains"].toString() << "\" peakQs=\"" << a["peakQs"].toString() << "\"" << crlf
         << spaces (17) << "lateEnergyFraction=\"0.1688327938318253\" steady=\"0\" balance=\"0.1884126961231232\"" << crlf
         << spaces (17) << "spatialEvidence=\"0.2715949714183807\" tonalEvidence=\"1.169894814491272\"" << crlf
         << spaces (17) << "medianT60=\"0.4371538162231445\"/>" << crlf
         << "</VESK_PRESET>" << crlf;
    return text;
}

// Goes through the raw bytes so that line endings and any stray leading bytes show up in the
// comparison.
juce::String fileText (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize());
}

/** Runs fn on a thread without the capabilities that let root ignore file permissions
    (capabilities belong to a thread, so the rest of the test process keeps them). */
template <typename Fn>
void runWithoutPermissionOverride (Fn&& fn)
{
    // Capturing fn by reference works because join waits for the thread before this function
    // returns. The caller can therefore also read variables that fn wrote, with no further
    // locking.
    std::thread worker ([&fn] {
        // A pid of 0 means the calling thread. Version 3 of the interface describes 64
        // capabilities in two 32-bit words, which is why data has two elements.
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[2] {};
        if (::syscall (SYS_capget, &header, data) == 0)
        {
            // Picks the word with bit / 32 and the position with bit % 32: CAP_FOWNER is 3, so it
            // clears 1u << 3 in data[0]. If reading the capabilities fails, fn still runs with
            // those it had, so callers must check for themselves whether permissions apply.
            for (const int bit : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER })
                data[bit / 32].effective &= ~(1u << (bit % 32));
            ::syscall (SYS_capset, &header, data);
        }
        fn();
    });
    worker.join();
}
} // namespace

//==============================================================================
TEST (PresetFileText, InitVeskStudioIsWrittenByteForByte)
{
    // Must be in force before the creation time becomes text; in another zone the expected "Z"
    // would be a numeric offset.
    const ScopedTimeZone utc ("UTC");
    auto tree = makeStudioTree (initVeskMeta(), {}, initVeskAnalysis());
    // The shipped file lists its parameters in its own order with short texts.
    auto params = tree.getChildWithName ("PARAMS");
    // A ValueTree is a handle to shared data, so appending to params changes tree itself. The
    // empty map passed above left PARAMS without children, so these nine are its whole content.
    for (const auto& p : { param ("autoEq", "0.0"), param ("toneAmount", "0.8116"), param ("spaceAmount", "0.1884"),
                           param ("balanceAuto", "0.0"), param ("intensity", "1.0"), param ("mix", "0.300000011920929"),
                           param ("space", "1.0"), param ("tail", "2.5"), param ("tape", "0.0") })
        params.appendChild (p, nullptr);

    TempFolder temp;
    const auto file = temp.folder.getChildFile ("Init Vesk.studio");
    ASSERT_TRUE (saveTreeToFile (tree, file));
    EXPECT_EQ (fileText (file), expectedInitVeskStudioText());
    EXPECT_EQ (toPresetFileText (tree), expectedInitVeskStudioText());

    // Loading and writing again must give the same bytes, which shows that reading keeps attribute
    // order, child order and the value texts such as "0.0".
    const auto back = loadTreeFromFile (file, studioKind);
    ASSERT_TRUE (back.isValid());
    EXPECT_EQ (toPresetFileText (back), expectedInitVeskStudioText());
}

TEST (PresetFileText, InitVeskSpaceHeaderDropsSoundOnlyAttributes)
{
    const ScopedTimeZone utc ("UTC");
    auto meta = initVeskMeta(); // carries madeFor and veskName, which a learned space never stores
    meta.notes = "A plain, short vesk. A good place to start.";
    meta.created = utcMillis (2026, 10, 15, 19, 27, 58, 845);
    const auto text = toPresetFileText (makeSpaceTree (meta, initVeskAnalysis()));

    const auto expectedStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + crlf + crlf
                               + "<VESK version=\"2\" name=\"Init Vesk\" author=\"Sorvan\" type=\"Vesk\" styles=\"Clean\"" + crlf
                               + spaces (6) + "notes=\"A plain, short vesk. A good place to start.\" created=\"2026-10-15T19:27:58.845Z\">" + crlf
                               + "  <VESK_ANALYSIS valid=\"1\" sourceName=\"Init Vesk\" origin=\"Factory\" durationS=\"1.8\"" + crlf;
    // Just the two ends are compared, as the band lists between them are covered by the studio
    // text. Wrapped lines are indented by 6 here, the length of "<VESK " with its trailing space.
    EXPECT_TRUE (text.startsWith (expectedStart)) << text.substring (0, 400);
    EXPECT_TRUE (text.endsWith ("medianT60=\"0.4371538162231445\"/>" + crlf + "</VESK>" + crlf));
}

TEST (PresetFileText, ParamsAreSortedStoredOnlyAndWidened)
{
    // Eight go in and five come out: output, bypass and freeze are left out of presets. "Zeta" is
    // kept, so an unfamiliar name is no reason to drop a parameter. Floats are widened to double
    // before printing: 0.3f is not exact and becomes 0.300000011920929, while 2.5 and 0.25 are
    // exact and stay short.
    const ParamMap params { { "tail", 2.5f }, { "output", -3.0f }, { "Zeta", 1.0f }, { "bypass", 1.0f },
                            { "freeze", 1.0f }, { "mix", 0.3f }, { "autoEq", 0.0f }, { "toneAmount", 0.25f } };
    const auto tree = makeStudioTree (initVeskMeta(), params, {});
    // An empty analysis adds no child at all, not an empty element.
    EXPECT_FALSE (tree.getChildWithName ("VESK_ANALYSIS").isValid());

    juce::StringArray written;
    for (const auto& p : tree.getChildWithName ("PARAMS"))
        written.add (p["id"].toString() + "=" + p["value"].toString());
    // Code-point order: capitals before lower case.
    EXPECT_EQ (written.joinIntoString (" "), "Zeta=1.0 autoEq=0.0 mix=0.300000011920929 tail=2.5 toneAmount=0.25");

    EXPECT_FALSE (isStoredParameter ("output"));
    EXPECT_FALSE (isStoredParameter ("bypass"));
    EXPECT_FALSE (isStoredParameter ("freeze"));
    // The match is case-sensitive: "Output" is not "output" and is stored.
    EXPECT_TRUE (isStoredParameter ("Output"));
    EXPECT_TRUE (isStoredParameter ("mix"));
}

//==============================================================================
TEST (PresetMetaTree, AttributesRoundTripAndKeepTheirPlaces)
{
    auto meta = initVeskMeta();
    meta.styles.clear();
    auto tree = makeStudioTree (meta, {}, {});
    EXPECT_EQ (tree["styles"].toString(), "");
    // A missing property also reads as empty text, so the check above can't tell the two apart.
    // Empty styles must still be written, unlike an empty madeFor or veskName.
    EXPECT_TRUE (tree.hasProperty ("styles"));

    juce::StringArray order;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        order.add (tree.getPropertyName (i).toString());
    EXPECT_EQ (order.joinIntoString (","), "version,name,author,type,styles,notes,madeFor,veskName,created");

    const auto read = readMetaFromTree (tree);
    EXPECT_EQ (read.name, meta.name);
    EXPECT_EQ (read.notes, meta.notes);
    EXPECT_EQ (read.madeFor, meta.madeFor);
    EXPECT_EQ (read.veskName, meta.veskName);
    EXPECT_EQ (read.created, meta.created);

    // An edit removes what became empty and leaves the rest where it was.
    meta.madeFor.clear();
    meta.veskName = {};
    meta.name = "  Renamed ";
    // Works on the existing tree: madeFor and veskName vanish, while the other seven attributes,
    // version among them, keep their relative order.
    writeMetaToTree (tree, meta);
    order.clear();
    for (int i = 0; i < tree.getNumProperties(); ++i)
        order.add (tree.getPropertyName (i).toString());
    EXPECT_EQ (order.joinIntoString (","), "version,name,author,type,styles,notes,created");
    EXPECT_EQ (tree["name"].toString(), "  Renamed "); // not trimmed

    // Splitting at the commas gives four pieces; they are trimmed and the two blank ones dropped,
    // leaving "Warm" and "Dark". Names, by contrast, keep their padding.
    tree.setProperty ("styles", " Warm, ,Dark ,", nullptr);
    tree.removeProperty ("created", nullptr);
    const auto again = readMetaFromTree (tree);
    EXPECT_EQ (again.styles, juce::StringArray ({ "Warm", "Dark" }));
    // A missing creation time reads as 0, the same value that unreadable text gives.
    EXPECT_EQ (again.created, 0);
}

TEST (PresetMetaTree, UnsetCreationTimeBecomesNow)
{
    auto meta = initVeskMeta();
    // Zero and negative times both count as unset when a tree is made.
    for (const juce::int64 unset : { (juce::int64) 0, (juce::int64) -5 })
    {
        meta.created = unset;
        // The clock is read on both sides of the call, so the stored time must fall between the
        // readings, with a millisecond of slack each way. The passage through text must therefore
        // keep milliseconds.
        const auto before = juce::Time::currentTimeMillis();
        const auto created = readMetaFromTree (makeSpaceTree (meta, initVeskAnalysis())).created;
        const auto after = juce::Time::currentTimeMillis();
        EXPECT_GE (created, before - 1);
        EXPECT_LE (created, after + 1);
    }
}

TEST (PresetMetaTree, CreationTimeTextFollowsTheLocalOffset)
{
    const auto moment = utcMillis (2026, 10, 15, 20, 32, 0, 490);
    const auto springForward = utcMillis (2026, 3, 29, 1, 30, 0, 0); // clocks went 02:00 -> 03:00 at 01:00 UTC
    struct Case { const char* zone; juce::int64 millis; const char* text; };
    // POSIX zone names count hours west of UTC as positive, so XST5:30 turns 20:32 into 15:02 with
    // "-05:30". XST0:30 checks that the minus sign survives when the hour part is 00. In the
    // summer time case, 01:30 UTC is half an hour after the switch, so the offset is already
    // +02:00 and the clock shows 03:30.
    const Case cases[] = {
        { "UTC", moment, "2026-10-15T20:32:00.490Z" },
        { "CET-1", moment, "2026-10-15T21:32:00.490+01:00" },
        { "XST5:30", moment, "2026-10-15T15:02:00.490-05:30" },
        { "XST0:30", moment, "2026-10-15T20:02:00.490-00:30" },
        { "CET-1CEST,M3.5.0,M10.5.0/3", springForward, "2026-03-29T03:30:00.000+02:00" },
        { "UTC", utcMillis (2024, 2, 29, 23, 59, 59, 999), "2024-02-29T23:59:59.999Z" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.zone);
        // Lives for one pass of the loop, so each case starts from the process's original zone.
        const ScopedTimeZone zone (c.zone);
        EXPECT_EQ (formatCreatedTime (c.millis), c.text);
        EXPECT_EQ (parseCreatedTime (c.text), c.millis);
    }
    // The loop's zones are gone by now, so this runs in whatever zone the host uses and still
    // expects UTC text from the second argument of 0.
    EXPECT_EQ (formatCreatedTime (moment, 0), "2026-10-15T20:32:00.490Z");
}

TEST (PresetMetaTree, CreationTimeReadingIsStrict)
{
    const auto midnight = utcMillis (2026, 10, 15, 0, 0, 0, 0);
    struct Case { const char* text; juce::int64 millis; };
    // Text without an offset is taken as UTC, so no ScopedTimeZone is needed. An offset is
    // subtracted: +01:00 takes off 3600000 ms, and -0130 adds 90 minutes, or 5400000 ms. Fractions
    // are cut to milliseconds, so .1234 counts as 123. Anything malformed or out of range gives 0
    // instead of a nearby date; 2026 is not a leap year, so its 29 February is refused.
    const Case cases[] = {
        { "2026-10-15", midnight },
        { "20261015", midnight },
        { "2026-10-15T01:02", midnight + 3720000 },
        { "2026-10-15T00:00:01.5Z", midnight + 1500 },
        { "2026-10-15T00:00:00.1234+01:00", midnight + 123 - 3600000 },
        { "2026-10-15T00:00:00-0130", midnight + 5400000 },
        { "  2026-10-15T00:00:01Z\n", midnight + 1000 }, // padding trimmed, not read past
        { "", 0 }, { "yesterday", 0 }, { "2026-13-01", 0 }, { "2026-02-29", 0 }, { "2026-10-32", 0 },
        { "2026-10-15T24:00", 0 }, { "2026-10-15T10:60", 0 }, { "2026-10-15T10:00:61", 0 },
        { "2026-10-15T10:00:00.", 0 }, { "2026-10-15T10:00:00Zjunk", 0 }, { "2026-10-15T10:00:00+99:00", 0 },
        { "99999-01-01", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (parseCreatedTime (c.text), c.millis);
    }
}

//==============================================================================
TEST (PresetDocuments, Validity)
{
    struct Case { const char* xml; int kind; bool valid; };
    // A space needs a VESK root with a VESK_ANALYSIS child, a studio preset a VESK_PRESET root
    // with a PARAMS child. Both need a name that isn't empty, though a single space passes. Tags
    // are case-sensitive, and the version may be unfamiliar or absent. Loose text inside PARAMS
    // does no harm, and a kind of 2 matches nothing.
    const Case cases[] = {
        { "<VESK version=\"7\" name=\"A\"><VESK_ANALYSIS/></VESK>", spaceKind, true },
        { "<VESK name=\" \"><VESK_ANALYSIS/></VESK>", spaceKind, true },
        { "<VESK name=\"A\"><PARAMS/></VESK>", spaceKind, false },
        { "<VESK name=\"\"><VESK_ANALYSIS/></VESK>", spaceKind, false },
        { "<VESK><VESK_ANALYSIS/></VESK>", spaceKind, false },
        { "<vesk name=\"A\"><VESK_ANALYSIS/></vesk>", spaceKind, false },
        { "<VESK name=\"A\"><VESK_ANALYSIS/></VESK>", studioKind, false },
        { "<VESK_PRESET name=\"A\"><PARAMS/></VESK_PRESET>", studioKind, true },
        { "<VESK_PRESET name=\"A\"><VESK_ANALYSIS/></VESK_PRESET>", studioKind, false },
        { "<VESK_PRESET name=\"A\"><PARAMS/></VESK_PRESET>", spaceKind, false },
        { "<VESK_PRESET name=\"A\"><PARAMS/></VESK_PRESET>", 2, false },
        { "<VESK_PRESET name=\"A\"><PARAMS>text <PARAM id=\"mix\" value=\"1\"/></PARAMS></VESK_PRESET>", studioKind, true },
        { "<VESK_PRESET name=\"A\"><PARAMS/>", studioKind, false },
        { "not xml at all", studioKind, false },
        { "", studioKind, false },
        // Outside input: a document type (entity expansion) and an unterminated entity are refused.
        { "<?xml version=\"1.0\"?><!DOCTYPE VESK [<!ENTITY a \"x\">]><VESK name=\"&a;\"><VESK_ANALYSIS/></VESK>", spaceKind, false },
        { "<VESK name=\"A &amp B\"><VESK_ANALYSIS/></VESK>", spaceKind, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        const auto tree = parsePresetTree (juce::String::fromUTF8 (c.xml), c.kind);
        EXPECT_EQ (tree.isValid(), c.valid);
        if (c.valid)
        {
            // The separate validity check must agree with the parser on each tree it accepts.
            EXPECT_TRUE (isValidPresetTree (tree, c.kind));
        }
    }
}

TEST (PresetDocuments, ParamsReading)
{
    // Covers duplicates and bad numbers. The later mix wins, and entries without an id or with
    // another tag are skipped. Values that aren't finite as a float are ignored, so size keeps 0.5
    // after "nan", "-inf" and 1e39, which exceeds the float maximum of about 3.4e38. A missing
    // value, "abc" and the underflowing 1e-50 give 0.
    const auto studio = parsePresetTree (juce::String (R"(<VESK_PRESET name="A"><PARAMS>
        <PARAM id="mix" value="0.25"/><PARAM id="mix" value="0.75"/>
        <PARAM id="tail"/><PARAM value="3"/><OTHER id="size" value="1"/>
        <PARAM id="size" value="0.5"/><PARAM id="size" value="nan"/><PARAM id="size" value="1e39"/>
        <PARAM id="size" value="-inf"/><PARAM id="damping" value="abc"/><PARAM id="duck" value="1e-50"/>
        <PARAM id="size" value="0.3e11111111111111111111"/>
        </PARAMS></VESK_PRESET>)"), studioKind);
    ASSERT_TRUE (studio.isValid());
    const auto params = readParamsFromTree (studio);
    const ParamMap expected { { "mix", 0.75f }, { "tail", 0.0f }, { "size", 0.5f }, { "damping", 0.0f }, { "duck", 0.0f } };
    EXPECT_EQ (params, expected);
    // A document without PARAMS yields an empty map, so callers can read parameters from a space
    // too.
    EXPECT_TRUE (readParamsFromTree (parsePresetTree (juce::String ("<VESK name=\"A\"><VESK_ANALYSIS/></VESK>"), spaceKind)).empty());
}

TEST (PresetDocuments, SpaceFromStudio)
{
    auto meta = initVeskMeta();
    auto analysis = initVeskAnalysis();
    // With no origin in the analysis, the fallback passed to extractSpaceFromStudio decides; the
    // third case puts one back to show that an existing origin wins.
    analysis.removeProperty ("origin", nullptr);

    struct Case { const char* veskName; bool hasOrigin; const char* expectedName; const char* expectedOrigin; };
    const Case cases[] = {
        { "Hall A", false, "Hall A", "File" },
        { "", false, "Init Vesk", "File" },
        { "Hall A", true, "Hall A", "Recorded" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.veskName);
        meta.veskName = c.veskName;
        // Plain assignment would share the node, and the origin set for one case would then show
        // up in the others and in analysis.
        auto a = analysis.createCopy();
        if (c.hasOrigin)
            a.setProperty ("origin", "Recorded", nullptr);
        const auto space = extractSpaceFromStudio (makeStudioTree (meta, { { "mix", 0.5f } }, a), "File");
        ASSERT_TRUE (isValidSpaceTree (space));
        // The space is named after veskName, or after the preset itself when veskName is empty.
        EXPECT_EQ (space["name"].toString(), c.expectedName);
        EXPECT_EQ (space["author"].toString(), "Sorvan");
        EXPECT_EQ (readMetaFromTree (space).created, meta.created);
        EXPECT_FALSE (space.hasProperty ("madeFor"));
        EXPECT_FALSE (space.hasProperty ("veskName"));
        // The analysis is the single child, so the mix parameter did not come along.
        EXPECT_EQ (space.getNumChildren(), 1);
        EXPECT_EQ (space.getChild (0)["origin"].toString(), c.expectedOrigin);
    }
    // Without an analysis there is nothing to extract, and the result is an invalid tree.
    EXPECT_FALSE (extractSpaceFromStudio (makeStudioTree (meta, {}, {}), "File").isValid());
}

//==============================================================================
TEST (PresetNames, Sanitised)
{
    const auto letters = juce::String::repeatedString ("x", 100);
    // This character takes 4 bytes in UTF-8, so the 50 expected to remain fill 200 bytes. The byte
    // budget cuts here before the 80-character limit does.
    const auto emoji = juce::String::repeatedString (juce::String::charToString (0x1F3B9), 90);
    struct Case { juce::String name; juce::String stem; };
    // Trimming comes before the cut: 79 letters plus " tail" become 80 characters ending in a
    // space, which stays. A name with nothing left becomes "Untitled". In "Salle d\xc3\xa9" "cor"
    // the literal is split because the c would otherwise be read as another hex digit of the
    // escape.
    const Case cases[] = {
        { "a/b:c", "abc" },
        { "  Big Hall  ", "Big Hall" },
        { "Hall. . .", "Hall" },
        { "...", "Untitled" },
        { "   ", "Untitled" },
        { "", "Untitled" },
        { "\"#@,;:<>*^|?\\/", "Untitled" },
        { letters, letters.substring (0, 80) },
        { juce::String::repeatedString ("y", 79) + " tail", juce::String::repeatedString ("y", 79) + " " },
        // Never outside the folder, never hidden.
        { "../../etc/passwd", "etcpasswd" },
        { "~root", "root" },
        { ". ~ .hidden", "hidden" },
        { "line\nbreak\ttab", "linebreaktab" },
        // Multi-byte names are cut to the byte budget on a whole character.
        { emoji, emoji.substring (0, 50) },
        { juce::String::fromUTF8 ("Salle d\xc3\xa9" "cor"), juce::String::fromUTF8 ("Salle d\xc3\xa9" "cor") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.toStdString());
        const auto stem = sanitisePresetName (c.name);
        EXPECT_EQ (stem, c.stem);
        EXPECT_LE (stem.getNumBytesAsUTF8(), (size_t) maxPresetStemBytes);
        // getChildFile follows ".." and treats a leading "/" or "~" as an absolute path, so a
        // separator or tilde left in the stem could put the file in another folder.
        EXPECT_EQ (juce::File ("/lib/Pack").getChildFile (stem + ".vesk").getParentDirectory(), juce::File ("/lib/Pack"));
    }
}

TEST (PresetFiles, LongMultiByteNameSaves)
{
    TempFolder temp;
    // These take 4, 3 and 2 bytes each in UTF-8, so 120 of them make 480, 360 and 240 bytes. The
    // first two exceed the 255-byte file name limit usual on Linux.
    for (const juce::juce_wchar c : { (juce::juce_wchar) 0x1F3B9, (juce::juce_wchar) 0x97F3, (juce::juce_wchar) 0xE9 })
    {
        const auto name = juce::String::repeatedString (juce::String::charToString (c), 120);
        const auto file = temp.folder.getChildFile (sanitisePresetName (name) + getPresetFileExtension (studioKind));
        auto meta = initVeskMeta();
        meta.name = name;
        ASSERT_TRUE (saveTreeToFile (makeStudioTree (meta, {}, {}), file));
        // Shortening affects the file name alone; the name stored inside comes back with its full
        // 120 characters.
        EXPECT_EQ (readMetaFromTree (loadTreeFromFile (file, studioKind)).name, name);
    }
    EXPECT_EQ (temp.names().size(), 3);
}

//==============================================================================
TEST (PresetFiles, SizeLimitAndWhatIsNotAFile)
{
    TempFolder temp;
    // Pads the notes with spaces to reach an exact size. The text is plain ASCII, so characters
    // equal bytes, and the arguments after it turn off UTF-16, a byte order mark and line ending
    // conversion. The size must be at least that of head and tail together.
    const auto makeFileOfSize = [&temp] (const char* fileName, juce::int64 size) {
        const juce::String head ("<VESK name=\"A\" notes=\""), tail ("\"><VESK_ANALYSIS/></VESK>");
        const auto padding = (int) size - head.length() - tail.length();
        const auto f = temp.folder.getChildFile (fileName);
        f.replaceWithText (head + juce::String::repeatedString (" ", padding) + tail, false, false, nullptr);
        EXPECT_EQ (f.getSize(), size);
        return f;
    };
    // The limit is inclusive: a file of exactly maxPresetFileBytes loads, and one byte more is
    // refused though its XML is well formed.
    EXPECT_TRUE (loadTreeFromFile (makeFileOfSize ("exact.vesk", maxPresetFileBytes), spaceKind).isValid());
    EXPECT_FALSE (loadTreeFromFile (makeFileOfSize ("over.vesk", maxPresetFileBytes + 1), spaceKind).isValid());

    EXPECT_FALSE (loadTreeFromFile (juce::File(), spaceKind).isValid());
    EXPECT_FALSE (loadTreeFromFile (temp.folder.getChildFile ("missing.vesk"), spaceKind).isValid());
    const auto folder = temp.folder.getChildFile ("folder.vesk");
    folder.createDirectory();
    EXPECT_FALSE (loadTreeFromFile (folder, spaceKind).isValid());
    // A pipe would never deliver an end of file.
    const auto pipe = temp.folder.getChildFile ("pipe.vesk");
    // No writer is attached, so an ordinary blocking open for reading would hang the whole test
    // run; the loader has to turn the pipe away without waiting on it.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_FALSE (loadTreeFromFile (pipe, spaceKind).isValid());
}

TEST (PresetFiles, SavingCreatesFoldersAndLeavesOnlyTheTarget)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("Pack/Sub/Room.vesk");
    const auto tree = makeSpaceTree (initVeskMeta(), initVeskAnalysis());
    ASSERT_TRUE (saveTreeToFile (tree, file));
    ASSERT_TRUE (saveTreeToFile (tree, file)); // replacing
    // A count of 1 after two saves shows that the second replaced the first and that no temporary
    // file stayed behind.
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);
    EXPECT_TRUE (loadTreeFromFile (file, spaceKind).isValid());

    EXPECT_FALSE (saveTreeToFile ({}, temp.folder.getChildFile ("invalid.vesk")));
    EXPECT_FALSE (temp.folder.getChildFile ("invalid.vesk").exists());

    // The target is a folder: the rename fails and the temporary file goes.
    const auto blocked = temp.folder.getChildFile ("Blocked.vesk");
    // create also makes the missing parent, so Blocked.vesk becomes a folder with something in it,
    // which a file can't be renamed over.
    blocked.getChildFile ("inside").create();
    EXPECT_FALSE (saveTreeToFile (tree, blocked));
    EXPECT_EQ (temp.names(), juce::StringArray ({ "Blocked.vesk", "Pack" }));

    // A file in the way of the folder.
    EXPECT_FALSE (saveTreeToFile (tree, blocked.getChildFile ("inside/Room.vesk")));
}

TEST (PresetFiles, ReadOnlyFolderKeepsTheTarget)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("Room.vesk");
    ASSERT_TRUE (file.replaceWithText ("old content"));
    // Adding or renaming entries needs write permission on the folder, whereas Room.vesk itself
    // stays writable. A save that overwrote the file in place would succeed here and lose the old
    // content.
    ASSERT_EQ (::chmod (temp.folder.getFullPathName().toRawUTF8(), 0555), 0);

    // Both start as true, so if the worker never set them the test would skip and not pass by
    // accident.
    bool folderWritable = true, saved = true;
    runWithoutPermissionOverride ([&] {
        const auto probe = temp.folder.getChildFile ("probe").getFullPathName();
        // Tries the folder directly, since dropping capabilities may fail or the file system may
        // not enforce the mode. The probe is removed again to keep the final listing exact.
        const int fd = ::open (probe.toRawUTF8(), O_WRONLY | O_CREAT, 0644);
        folderWritable = fd >= 0;
        if (fd >= 0)
        {
            ::close (fd);
            ::unlink (probe.toRawUTF8());
        }
        saved = saveTreeToFile (makeSpaceTree (initVeskMeta(), initVeskAnalysis()), file);
    });
    // Stands outside the lambda because GTEST_SKIP returns from the function it is in; inside, it
    // would end the worker and let the checks below run.
    if (folderWritable)
        GTEST_SKIP() << "this system lets the test write into a read-only folder";

    EXPECT_FALSE (saved);
    EXPECT_EQ (file.loadFileAsString(), "old content");
    EXPECT_EQ (temp.names(), juce::StringArray ({ "Room.vesk" }));
}
