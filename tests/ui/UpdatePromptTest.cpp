// The update check's window side, against a local HTTPS server: the automatic prompt with its
// once-per-window and 24-hour rules and its wait behind overlays, the manual check's three
// answers, one dialog when a manual check meets a due prompt, the download page, and a window
// closed while the server stalls.
#include "UiEvents.h"
#include "core/PluginProcessor.h"
#include "support/UpdateServer.h"
#include "ui/editor/MakerLinks.h"
#include "ui/editor/PluginEditor.h"
#include "ui/editor/UpdateChecker.h"
#include "ui/style/VeskDialog.h"
#include <gtest/gtest.h>

using namespace uievents;

namespace updateprompttest
{
std::vector<VeskDialog*> dialogsIn (juce::Component& parent)
{
    std::vector<VeskDialog*> found;
    for (auto* c : parent.getChildren())
        if (auto* d = dynamic_cast<VeskDialog*> (c))
            found.push_back (d);
    return found;
}

void writeSettings (std::initializer_list<std::pair<const char*, juce::String>> values)
{
    auto s = openSettingsFile();
    for (const auto& [key, value] : values)
    {
        if (value.isEmpty())
            s->removeValue (key);
        else
            s->setValue (key, value);
    }
    s->saveIfNeeded();
}

juce::String readSetting (const char* key) { return openSettingsFile()->getValue (key); }

struct UpdatePrompt : ::testing::Test
{
    static std::unique_ptr<vesktest::UpdateServer> server;
    vesk::maker::UpdateEndpoint previousEndpoint;
    VeskAudioProcessor processor;
    std::unique_ptr<VeskAudioProcessorEditor> editor;
    std::vector<juce::StringArray> launched;

    static void SetUpTestSuite() { server = std::make_unique<vesktest::UpdateServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        previousEndpoint = vesk::maker::getUpdateEndpoint();
        ASSERT_TRUE (server->isRunning()) << "the local HTTPS server did not start";
        vesk::maker::setUpdateEndpointForTests (server->getEndpoint());
        vesk::maker::setLauncher ([this] (const juce::StringArray& argv) { launched.push_back (argv); return true; });
        server->setScenario (R"({"status": 404, "body": "not found"})");
        clearSettings();
    }
    void TearDown() override
    {
        closeWindow();
        clearSettings();
        vesk::maker::setLauncher ({});
        vesk::maker::setUpdateEndpointForTests (previousEndpoint);
    }
    static void clearSettings()
    {
        writeSettings ({ { "lastCheck", {} }, { "latestVersion", {} }, { "latestUrl", {} }, { "updateSnoozed", {} },
                         { "updateSnoozedAt", {} } });
    }

    void open()
    {
        processor.editorScale = 1.0f;
        editor = std::make_unique<VeskAudioProcessorEditor> (processor);
        editor->setTopLeftPosition (30, 30);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    void closeWindow()
    {
        if (editor == nullptr)
            return;
        for (auto* d : dialogsIn (editor->getContent()))
            d->exitModalState (0);
        pump (20);
        editor.reset();
    }
    void ticks (int n)
    {
        for (int i = 0; i < n; ++i)
            editor->timerCallback();
    }
    std::vector<VeskDialog*> dialogs() { return dialogsIn (editor->getContent()); }
    bool waitForDialog() { return pumpUntil ([this] { return ! dialogs().empty(); }, 5000); }
    void answer (int button)
    {
        ASSERT_FALSE (dialogs().empty());
        dialogs().front()->getButton (button)->triggerClick();
        ASSERT_TRUE (pumpUntil ([this] { return dialogs().empty(); }));
        pump (20);
    }
};
std::unique_ptr<vesktest::UpdateServer> UpdatePrompt::server;
} // namespace updateprompttest

using namespace updateprompttest;

TEST_F (UpdatePrompt, AutomaticPromptOncePerWindowAndNotAgainWithinADay)
{
    writeSettings ({ { "latestVersion", "1.2.0" } });
    open();
    ticks (44);
    EXPECT_TRUE (dialogs().empty());
    ticks (1);
    ASSERT_EQ (dialogs().size(), 1u);
    EXPECT_EQ (dialogs()[0]->getTitle(), "update available");
    EXPECT_EQ (dialogs()[0]->getMessage(), "vesk v1.2.0 is out (you have v1.0.0).");
    EXPECT_EQ (dialogs()[0]->getButton (0)->getButtonText(), "download");
    EXPECT_EQ (dialogs()[0]->getButton (1)->getButtonText(), "later");
    // Snoozed when shown, before any answer.
    EXPECT_EQ (readSetting ("updateSnoozed"), "1.2.0");
    EXPECT_NEAR ((double) readSetting ("updateSnoozedAt").getLargeIntValue(), (double) juce::Time::currentTimeMillis(), 10000.0);
    answer (1); // later
    EXPECT_TRUE (launched.empty());

    // Another successful fetch in this window: no second prompt.
    editor->getUpdateChecker().onResult();
    EXPECT_TRUE (editor->isPromptPending());
    ticks (2);
    EXPECT_TRUE (dialogs().empty());
    EXPECT_FALSE (editor->isPromptPending());

    // A new window within the day: nothing; a day later, or another version: the prompt again.
    closeWindow();
    open();
    ticks (50);
    EXPECT_TRUE (dialogs().empty());
    closeWindow();

    struct Case { const char* snoozed; juce::int64 ageMs; bool prompt; };
    const juce::int64 day = 24 * 60 * 60 * 1000LL;
    for (const auto& c : { Case { "1.2.0", day - 60000, false }, Case { "1.2.0", day + 60000, true },
                           Case { "1.1.0", 0, true }, Case { "1.2.0", 0, false } })
    {
        SCOPED_TRACE (juce::String (c.snoozed) + " " + juce::String (c.ageMs));
        writeSettings ({ { "updateSnoozed", c.snoozed },
                         { "updateSnoozedAt", juce::String (juce::Time::currentTimeMillis() - c.ageMs) } });
        open();
        ticks (45);
        EXPECT_EQ (dialogs().size(), c.prompt ? 1u : 0u);
        closeWindow();
    }
}

TEST_F (UpdatePrompt, PromptWaitsBehindAnOverlayAndDownloadOpensAChosenPage)
{
    const auto host = vesk::maker::updateHost();
    writeSettings ({ { "latestVersion", "1.2.0" }, { "latestUrl", "https://" + host + "/$(touch x)" } });
    open();
    editor->showAboutOverlay();
    ticks (60);
    EXPECT_TRUE (dialogs().empty());
    EXPECT_TRUE (editor->isPromptPending());
    editor->getAboutOverlay().setVisible (false);
    ticks (1);
    ASSERT_EQ (dialogs().size(), 1u);
    answer (0); // download
    // The server's address holds shell characters: the product page opens instead.
    ASSERT_EQ (launched.size(), 1u);
    EXPECT_EQ (launched[0], (juce::StringArray { "xdg-open", "https://" + host + "/vesk" }));

    // A plain address on the maker's host opens as given; a capitalised scheme does not.
    for (const auto& [url, expected] : { std::pair<juce::String, juce::String> { "https://" + host + "/vesk/get?v=1.2.0", "https://" + host + "/vesk/get?v=1.2.0" },
                                         std::pair<juce::String, juce::String> { "HTTPS://" + host + "/vesk/get", "https://" + host + "/vesk" } })
    {
        closeWindow();
        writeSettings ({ { "latestUrl", url } });
        open();
        launched.clear();
        editor->openUpdatePage();
        ASSERT_EQ (launched.size(), 1u);
        EXPECT_EQ (launched[0][1], expected);
    }
}

TEST_F (UpdatePrompt, ManualCheckAnswersNewerSameAndUnreachable)
{
    open();
    struct Case { const char* scenario; const char* title; const char* message; bool dot; };
    const Case cases[] = {
        { R"({"status": 404, "body": "not found"})", "check for updates",
          "couldn't reach the update server. check your connection and try again.", false },
        { R"({"body": "{\"version\": \"1.0.0\"}"})", "up to date", "you have the latest vesk (v1.0.0).", false },
        { R"({"body": "{\"version\": \"1.3.0\"}"})", "update available", "vesk v1.3.0 is out (you have v1.0.0).", true },
        { R"({"body": "not json"})", "check for updates",
          "couldn't reach the update server. check your connection and try again.", true },
    };
    auto& menuButton = dynamic_cast<IconButton&> (*editor->findChild ("menuButton"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        server->setScenario (c.scenario);
        editor->checkForUpdatesNow();
        ASSERT_TRUE (waitForDialog());
        ASSERT_EQ (dialogs().size(), 1u);
        EXPECT_EQ (dialogs()[0]->getTitle(), c.title);
        EXPECT_EQ (dialogs()[0]->getMessage(), c.message);
        EXPECT_EQ (menuButton.isActive(), c.dot);
        answer (dialogs()[0]->getNumButtons() - 1);
    }
    // The manual answer does not snooze, and a failure kept the version found before.
    EXPECT_EQ (readSetting ("updateSnoozed"), "");
    EXPECT_EQ (editor->getUpdateChecker().getLatestVersion(), "1.3.0");
}

TEST_F (UpdatePrompt, AManualCheckMeetingADuePromptShowsOneDialog)
{
    // The manual answer comes first; the automatic prompt falls due right after.
    writeSettings ({ { "latestVersion", "1.2.0" }, { "lastCheck", juce::String (juce::Time::currentTimeMillis()) } });
    server->setScenario (R"({"body": "{\"version\": \"1.2.0\"}"})");
    open();
    ticks (44);
    editor->checkForUpdatesNow();
    ASSERT_TRUE (waitForDialog());
    ticks (5);
    EXPECT_EQ (dialogs().size(), 1u);
    answer (1);
    ticks (5);
    EXPECT_TRUE (dialogs().empty());
    closeWindow();

    // The automatic prompt shows first; the manual answer arrives while it is open.
    writeSettings ({ { "updateSnoozed", {} }, { "updateSnoozedAt", {} } });
    open();
    ticks (45);
    ASSERT_EQ (dialogs().size(), 1u);
    const int before = server->getRequestCount();
    editor->checkForUpdatesNow();
    ASSERT_TRUE (pumpUntil ([this] { return ! editor->getUpdateChecker().isChecking(); }, 5000));
    pump (50);
    EXPECT_EQ (server->getRequestCount(), before + 1);
    EXPECT_EQ (dialogs().size(), 1u);
    closeWindow();

    // A slow server: the automatic prompt shows and is answered while the manual check is still
    // out; its answer then offers nothing more.
    writeSettings ({ { "updateSnoozed", {} }, { "updateSnoozedAt", {} } });
    server->setScenario (R"({"stall": true})");
    open();
    editor->checkForUpdatesNow();
    ticks (45);
    ASSERT_EQ (dialogs().size(), 1u);
    answer (1);
    editor->showUpdateCheckResult (true); // the held answer arrives: the same newer version
    pump (20);
    EXPECT_TRUE (dialogs().empty());
}

TEST_F (UpdatePrompt, WindowClosedWhileTheServerStallsClosesAtOnce)
{
    // The real limits: a stalled request would hold on for ten seconds.
    vesk::maker::setUpdateEndpointForTests (server->getEndpoint (10000));
    server->setScenario (R"({"stall": true})");
    open();
    const int before = server->getRequestCount();
    editor->checkForUpdatesNow();
    ASSERT_TRUE (pumpUntil ([&] { return server->getRequestCount() > before; }, 5000));
    // The message thread stays free meanwhile.
    const auto pumpStart = juce::Time::getMillisecondCounter();
    pump (100);
    EXPECT_LT (juce::Time::getMillisecondCounter() - pumpStart, 1000u);
    EXPECT_TRUE (editor->getUpdateChecker().isChecking());
    const auto start = juce::Time::getMillisecondCounter();
    editor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);
}
