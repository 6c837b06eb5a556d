// The update check: version comparison, which download addresses may be opened, the settings
// file's place, and real HTTPS requests against a local server (outcomes, the request itself,
// limits, redirects, the 30-minute rule and a checker destroyed while the server stalls).
#include "support/UpdateServer.h"
#include "ui/editor/MakerLinks.h"
#include "ui/editor/UpdateChecker.h"
#include <gtest/gtest.h>
#include <optional>

// Fields compare as numbers and missing ones count as 0: 1.0 equals 1.0.0, and 1.10.0 beats 1.9.0,
// which a text comparison would order the other way round. An equal version is not newer.
TEST (UpdateVersion, NewerComparesDottedNumbers)
{
    struct Case { const char* a; const char* b; bool newer; };
    // Surrounding spaces are ignored and an empty field does no harm, so 1..1 still beats 1.0.0.
    // Letters, as in v2, do not make a version newer.
    const Case cases[] = {
        { "1.0.0", "1.0.0", false }, { "1.0", "1.0.0", false },   { "1.0.0.0", "1.0.0", false },
        { "1.0.1", "1.0.0", true },  { "1.1", "1.0.0", true },    { "2", "1.0.0", true },
        { "0.9.9", "1.0.0", false }, { "  1.1 ", "1.0.0", true }, { "", "1.0.0", false },
        { "1.10.0", "1.9.0", true }, { "1.9.0", "1.10.0", false }, { "1..1", "1.0.0", true },
        { "v2", "1.0.0", false },    { "1.0.0-beta", "1.0.0", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isNewerVersion (c.a, c.b), c.newer) << "'" << c.a << "' against '" << c.b << "'";
}

TEST (UpdateLinks, OnlyPlainHttpsAddressesOnTheMakersHostsAreOpened)
{
    const auto host = vesk::maker::updateHost(), web = vesk::maker::webDomain();
    struct Case { juce::String address; bool safe; };
    // The host has to match up to its end: a longer name that begins with it leads elsewhere, and
    // so does the host in front of an @, where an address holds user information. The scheme must
    // be in lower case. Spaces, quotes, line breaks and shell characters are refused, while a
    // query and a fragment pass.
    const Case cases[] = {
        { "https://" + host + "/vesk/download?v=1.2.0&os=linux#top", true },
        { "https://" + web + "/vesk", true },
        { "https://" + host, true },
        { "http://" + host + "/vesk", false },
        { "HTTPS://" + host + "/vesk", false },
        { "https://elsewhere.example/vesk", false },
        { "https://" + host + ".elsewhere.example/vesk", false },
        { "https://" + host + "@elsewhere.example/vesk", false },
        { "https://" + host + "/$(touch x)", false },
        { "https://" + host + "/`touch x`", false },
        { "https://" + host + "/a b", false },
        { "https://" + host + "/a'b\"c;d|e", false },
        { "https://" + host + "/a\nb", false },
        { "", false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (vesk::maker::isSafeDownloadAddress (c.address), c.safe) << c.address;
        // An accepted address comes back unchanged and a refused one is replaced by the product
        // page.
        EXPECT_EQ (vesk::maker::chooseDownloadAddress (c.address), c.safe ? c.address : vesk::maker::productPageAddress());
    }
    EXPECT_EQ (vesk::maker::productPageAddress(), "https://" + host + "/vesk");

    // Opening hands xdg-open one argument, and only https and mailto addresses.
    std::vector<juce::StringArray> launched;
    // Takes the place of the real start of xdg-open and records the argument list. It holds
    // launched by reference, so it must be removed before this test ends.
    vesk::maker::setLauncher ([&launched] (const juce::StringArray& argv) { launched.push_back (argv); return true; });
    // openAddress goes by the scheme, not the path: an address the table above refuses as a
    // download is still launched here, as one unsplit argument.
    EXPECT_TRUE (vesk::maker::openAddress ("https://" + host + "/$(touch x)"));
    EXPECT_FALSE (vesk::maker::openAddress ("--help"));
    EXPECT_FALSE (vesk::maker::openAddress ("file:///etc/passwd"));
    // Brings back the normal launcher, which the next test relies on. It stands before the ASSERT
    // because a failure there leaves the function at once.
    vesk::maker::setLauncher ({});
    ASSERT_EQ (launched.size(), 1u);
    EXPECT_EQ (launched[0], (juce::StringArray { "xdg-open", "https://" + host + "/$(touch x)" }));
}

TEST (UpdateLinks, AnAddressFromTheServerRunsNothing)
{
    // A stand-in xdg-open that records its arguments, first on PATH; a shell given the address
    // would create the marker files in the working folder.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vesk-open", {}, false);
    ASSERT_TRUE (folder.createDirectory());
    const auto record = folder.getChildFile ("record");
    const auto opener = folder.getChildFile ("xdg-open");
    // Each run appends two lines, the argument count and the first argument, so two openings give
    // four lines, and an address split into words would show a count above 1.
    opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" >> '" + record.getFullPathName() + "'\n", false, false, "\n");
    opener.setExecutePermission (true);
    // Copied into a String because the text getenv points to may change with the setenv below.
    const juce::String oldPath (std::getenv ("PATH"));
    // The folder goes in front so that its xdg-open is found first. The old entries stay, so that
    // touch could be found and a shell expansion would really leave a file.
    setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    const auto oldCwd = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();

    const auto host = vesk::maker::updateHost();
    // Covers both ways in: the first address is exchanged for the product page by the choice, the
    // second reaches openAddress with its shell text intact.
    EXPECT_TRUE (vesk::maker::openAddress (vesk::maker::chooseDownloadAddress ("https://" + host + "/$(touch chosen)")));
    EXPECT_TRUE (vesk::maker::openAddress ("https://" + host + "/$(touch direct)`touch tick`"));
    // The openers run on their own, so their output has to be polled for, up to 3 s per loop:
    // first for some text, then for the direct address, which may be recorded before or after the
    // other.
    for (int i = 0; i < 300 && record.loadFileAsString().trim().isEmpty(); ++i)
        juce::Thread::sleep (10);
    for (int i = 0; i < 300 && ! record.loadFileAsString().contains ("direct"); ++i)
        juce::Thread::sleep (10);
    // Leaves the other opener, and a touch if one was started, time to finish before the files are
    // counted.
    juce::Thread::sleep (100);

    // Working folder and PATH are restored before the checks, since a failing ASSERT would
    // otherwise leave later tests with a deleted folder.
    oldCwd.setAsCurrentWorkingDirectory();
    setenv ("PATH", oldPath.toRawUTF8(), 1);
    juce::StringArray lines;
    lines.addLines (record.loadFileAsString().trim());
    // Semicolons separate the name patterns. The script and the record match none of them, so the
    // count covers just the marker files.
    const auto made = folder.findChildFiles (juce::File::findFiles, false, "chosen;direct;tick").size();
    folder.deleteRecursively();

    EXPECT_EQ (made, 0);
    // Each call: one argument, as given (the unsafe one replaced by the product page).
    ASSERT_EQ (lines.size(), 4);
    const juce::StringArray expected { "1", vesk::maker::productPageAddress(), "1", "https://" + host + "/$(touch direct)`touch tick`" };
    // The two openers run side by side: compare as pairs in either order.
    const bool inOrder = lines == expected;
    // Swapping whole pairs keeps each count with its address; sorting the lines would hide a wrong
    // pairing.
    const bool swapped = lines == juce::StringArray { expected[2], expected[3], expected[0], expected[1] };
    EXPECT_TRUE (inOrder || swapped) << lines.joinIntoString (" | ");
}

TEST (UpdateSettings, FileLivesInTheFrameworksDefaultPlace)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    auto settings = openSettingsFile();
    EXPECT_EQ (settings->getFile(), home.getChildFile ("sorvan/vesk.settings"));
    settings->setValue ("updateTestKey", "some text");
    settings->saveIfNeeded();
    // Closes the file first, so that the checks below read what reached the disk and not the
    // memory of the object that wrote it.
    settings.reset();
    ASSERT_TRUE (home.getChildFile ("sorvan/vesk.settings").existsAsFile());
    auto xml = juce::parseXML (home.getChildFile ("sorvan/vesk.settings"));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));
    EXPECT_EQ (openSettingsFile()->getValue ("updateTestKey"), "some text");
    EXPECT_EQ (openSettingsFile()->getValue ("UPDATETESTKEY"), ""); // keys are case-sensitive
    // Removes the key again, because the file lies in the home folder and outlasts the test.
    auto s = openSettingsFile();
    s->removeValue ("updateTestKey");
    s->saveIfNeeded();
}

//==============================================================================
namespace
{
// One HTTPS server serves the whole suite, while endpoint and stored settings are set anew for
// each test. The server's scenario and request count carry over, so a test sets its own scenario
// and compares counts with a value read beforehand.
struct UpdateNetwork : ::testing::Test
{
    static std::unique_ptr<vesktest::UpdateServer> server;

    static void SetUpTestSuite() { server = std::make_unique<vesktest::UpdateServer>(); }
    static void TearDownTestSuite()
    {
        vesk::maker::resetUpdateEndpoint();
        server.reset();
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no check waits for a
        // server that is not there.
        ASSERT_TRUE (server->isRunning()) << "the local HTTPS server did not start";
        // Some tests change the time limit or the authority and do not put them back; this undoes
        // it.
        vesk::maker::setUpdateEndpointForTests (server->getEndpoint());
        clearSettings();
    }
    void TearDown() override { clearSettings(); }

    static void clearSettings()
    {
        auto s = openSettingsFile();
        for (auto* key : { "lastCheck", "latestVersion", "latestUrl" })
            s->removeValue (key);
        s->saveIfNeeded();
    }

    /** A manual check on a fresh checker; the callback's answer, or nothing within 5 s. */
    static std::optional<bool> checkOnce (UpdateChecker& checker)
    {
        // Keeps true, false and no answer apart, which is why the callers compare with an optional
        // and not with a plain bool.
        std::optional<bool> answer;
        checker.checkNow ([&answer] (bool ok) { answer = ok; });
        // Past the checker's own 20 s deadline: a slow (sanitized, loaded) run still gets its answer.
        const auto end = juce::Time::getMillisecondCounter() + 30000;
        // The answer arrives through the message loop, so this thread has to run it in short turns
        // while it waits; a plain sleep would hold the callback back.
        while (! answer.has_value() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return answer;
    }
};
std::unique_ptr<vesktest::UpdateServer> UpdateNetwork::server;
} // namespace

TEST_F (UpdateNetwork, OutcomesOfOneCheck)
{
    struct Case
    {
        const char* name;
        juce::String scenario;
        bool ok;
        const char* version; // what the checker knows afterwards
        const char* url;
    };
    // 70 * 1024 = 71680 characters push an answer over the length limit. The chunked case
    // announces no total length, so there the limit has to act on the data as it arrives.
    const juce::String big = juce::String::repeatedString ("x", 70 * 1024);
    // The rows depend on their order, because the stored version carries over: the third sets 2,
    // and failures keep it until the 404 page with a version sets 1.3. The second row shows that a
    // lower version replaces a higher one. In the 404 rows the body decides, not the status. The
    // redirect loop points back at the requested path, and its own body must not count.
    const Case cases[] = {
        { "newer", R"({"body": "{\"version\": \"1.2.0\", \"url\": \"https://x/get\", \"other\": 1}"})", true, "1.2.0", "https://x/get" },
        { "same", R"({"body": "{\"version\": \"1.0.0\"}"})", true, "1.0.0", "" },
        { "number", R"({"body": "{\"version\": 2}"})", true, "2", "" },
        { "malformed json", R"({"body": "{\"version\": \"3.0\""})", false, "2", "" },
        { "no version", R"({"body": "{\"url\": \"https://x\"}"})", false, "2", "" },
        { "not an object", R"({"body": "[\"3.0\"]"})", false, "2", "" },
        { "404", R"({"status": 404, "body": "not found"})", false, "2", "" },
        { "404 page with a version", R"({"status": 404, "body": "{\"version\": \"1.3\"}"})", true, "1.3", "" },
        { "too long", R"({"body": "{\"version\": \"4.0\", \"pad\": \")" + big + R"(\"}"})", false, "1.3", "" },
        { "too long, chunked", R"({"chunked": true, "body": "{\"version\": \"4.0\", \"pad\": \")" + big + R"(\"}"})", false, "1.3", "" },
        { "deeply nested", R"({"body": ")" + juce::String::repeatedString ("[", 60000) + R"("})", false, "1.3", "" },
        { "redirect loop", R"({"status": 302, "location": "/vesk/latest.json", "body": "{\"version\": \"1.5\"}"})", false, "1.3", "" },
        { "redirect within https",
          R"({"status": 302, "location": "/vesk/moved.json", "then": {"body": "{\"version\": \"1.4\"}"}})", true, "1.4", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server->setScenario (c.scenario);
        int results = 0;
        {
            UpdateChecker checker;
            checker.onResult = [&results] { ++results; };
            EXPECT_EQ (checkOnce (checker), std::optional<bool> (c.ok));
            // onResult fires on success alone, whereas the callback of checkNow hears of failures
            // too.
            EXPECT_EQ (results, c.ok ? 1 : 0);
            EXPECT_EQ (checker.getLatestVersion(), juce::String (c.version));
        }
        // What a success found is kept for the next window; a failure keeps the old one.
        UpdateChecker next;
        // The first checker is gone by now, so this version has to come from the settings file.
        EXPECT_EQ (next.getLatestVersion(), juce::String (c.version));
        if (c.ok)
        {
            EXPECT_EQ (next.getLatestUrl(), juce::String (c.url));
        }
    }
}

TEST_F (UpdateNetwork, RequestPathAndHeaderAndAnHttpRedirectRefused)
{
    server->setScenario (R"({"body": "{\"version\": \"1.0.0\"}"})");
    const int before = server->getRequestCount();
    UpdateChecker checker;
    ASSERT_EQ (checkOnce (checker), std::optional<bool> (true));
    const auto requests = server->getRequests();
    ASSERT_EQ (requests.size(), before + 1);
    const auto& last = requests.getReference (requests.size() - 1);
    EXPECT_EQ (last["path"].toString(), "/vesk/latest.json");
    EXPECT_EQ (last["headers"]["Cache-Control"].toString(), "no-cache");
    EXPECT_EQ (last["headers"]["Host"].toString(), server->getHost());

    // A redirect from https to plain http is not followed, and the check fails.
    server->setScenario (R"({"status": 302, "location": "http://)" + server->getPlainHost()
                         + R"(/vesk/moved.json", "then": {"body": "{\"version\": \"9.0\"}"}})");
    ASSERT_EQ (checkOnce (checker), std::optional<bool> (false));
    // One more request: the redirect was fetched, its target was not.
    EXPECT_EQ (server->getRequestCount(), before + 2);
    EXPECT_EQ (checker.getLatestVersion(), "1.0.0");

    // Without the test's authority the server is not trusted.
    auto untrusted = server->getEndpoint();
    // The same checker stays in use, so the new endpoint has to take effect at its next check and
    // not just when a checker is built.
    untrusted.caFile = juce::File();
    vesk::maker::setUpdateEndpointForTests (untrusted);
    server->setScenario (R"({"body": "{\"version\": \"9.0\"}"})");
    ASSERT_EQ (checkOnce (checker), std::optional<bool> (false));
    EXPECT_EQ (checker.getLatestVersion(), "1.0.0");
}

TEST_F (UpdateNetwork, StalledServerTimesOutAndADestroyedCheckerEndsAtOnce)
{
    server->setScenario (R"({"stall": true})");
    vesk::maker::setUpdateEndpointForTests (server->getEndpoint (300));
    {
        UpdateChecker checker;
        EXPECT_EQ (checkOnce (checker), std::optional<bool> (false)); // the overall deadline ends it
    }

    // With the real limits a stalled request would take 10 s; destroying the checker cancels it.
    vesk::maker::setUpdateEndpointForTests (server->getEndpoint (10000));
    const int before = server->getRequestCount();
    auto checker = std::make_unique<UpdateChecker>();
    bool answered = false;
    checker->checkNow ([&answered] (bool) { answered = true; });
    // Waits up to 5 s until the server has seen the request, so that the destruction meets a check
    // in flight and not one that has yet to start.
    for (int i = 0; i < 500 && server->getRequestCount() == before; ++i)
        juce::Thread::sleep (10);
    ASSERT_EQ (server->getRequestCount(), before + 1);
    ASSERT_TRUE (checker->isChecking());
    const auto start = juce::Time::getMillisecondCounter();
    checker.reset();
    // 2 s lies well below the 10 s limit, so passing means the request was cancelled and not
    // waited out.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);
    // Runs the message loop once more, so that a callback posted before the destruction would show
    // up before the flag is read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (answered);
}

TEST_F (UpdateNetwork, AutomaticChecksWaitThirtyMinutesAcrossWindows)
{
    server->setScenario (R"({"body": "{\"version\": \"1.1\"}"})");
    const auto now = juce::Time::currentTimeMillis();
    auto setLastCheck = [] (juce::int64 t) {
        auto s = openSettingsFile();
        s->setValue ("lastCheck", juce::String (t));
        s->saveIfNeeded();
    };
    // Waits up to 5 s for the request to end, or returns from the loop at once if none was
    // started. deliverPending then hands over the result without the message loop.
    auto waitIdle = [] (UpdateChecker& c) {
        for (int i = 0; i < 500 && c.isChecking(); ++i)
            juce::Thread::sleep (10);
        c.deliverPending();
    };

    UpdateChecker checker;
    int before = server->getRequestCount();
    // 29 minutes are 1740000 ms, under the limit of 1800000, and the 31 minutes below are 1860000,
    // over it. One checker sees both, so the time has to be read from the settings at each call.
    setLastCheck (now - 29 * 60 * 1000);
    checker.checkIfDue();
    waitIdle (checker);
    EXPECT_EQ (server->getRequestCount(), before);

    setLastCheck (now - 31 * 60 * 1000);
    checker.checkIfDue();
    waitIdle (checker);
    EXPECT_EQ (server->getRequestCount(), before + 1);
    EXPECT_EQ (checker.getLatestVersion(), "1.1");
    const auto written = openSettingsFile()->getValue ("lastCheck").getLargeIntValue();
    // The stored value was 31 minutes before now, so reaching now proves that the check wrote a
    // new time.
    EXPECT_GE (written, now);

    // Another window right after: not due. A manual check always asks.
    UpdateChecker other;
    other.checkIfDue();
    waitIdle (other);
    EXPECT_EQ (server->getRequestCount(), before + 1);
    EXPECT_EQ (checkOnce (other), std::optional<bool> (true));
    EXPECT_EQ (server->getRequestCount(), before + 2);

    // No settings yet at all: due at once.
    clearSettings();
    UpdateChecker fresh;
    fresh.checkIfDue();
    waitIdle (fresh);
    EXPECT_EQ (server->getRequestCount(), before + 3);
}

TEST_F (UpdateNetwork, ASecondManualCheckReplacesTheFirstsCallback)
{
    server->setScenario (R"({"stall": true})");
    vesk::maker::setUpdateEndpointForTests (server->getEndpoint (500));
    UpdateChecker checker;
    int first = 0, second = 0;
    checker.checkNow ([&first] (bool) { ++first; });
    // Called while the first request is still stalled. This call takes over the answer, and the
    // first callback is dropped, not called with false.
    checker.checkNow ([&second] (bool) { ++second; });
    const auto end = juce::Time::getMillisecondCounter() + 30000;
    while (second == 0 && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    // Another 50 ms of message loop give a late first callback or a repeated second one the chance
    // to show up before the counts are read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (first, 0);
    EXPECT_EQ (second, 1);
}
