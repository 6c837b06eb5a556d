#pragma once

#include "ui/editor/MakerLinks.h"
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

/** The per-user settings file ("vesk.settings" in the framework's default place: ~/sorvan on
    Linux). Every use opens a fresh one, sets what it sets, saves and lets it go. */
std::unique_ptr<juce::PropertiesFile> openSettingsFile();

/** Is version text a newer than b? Dot-separated numbers compared piece by piece, a missing piece
    counting as 0; an empty a is never newer. */
bool isNewerVersion (const juce::String& a, const juce::String& b);

/** One bounded HTTPS GET: https only (redirects too, at most 5), a connect time-out, an overall
    deadline and a body limit; cancel() from another thread ends it at once. Used by one thread at
    a time; cancel() may come from any thread. */
class HttpsFetch
{
public:
    struct Result
    {
        bool ok = false;     // a response was read whole (any status)
        long status = 0;
        juce::String body;
        juce::String error;
    };

    Result get (const juce::String& url, const juce::StringArray& headers, const vesk::maker::UpdateEndpoint& limits);
    void cancel();

private:
    std::mutex lock;
    void* multi = nullptr;
    bool cancelled = false;
};

/** Looks for a newer version on the update server: one HTTPS request per check on its own thread
    ("vesk update check"), the result handed to the message thread. The latest version found is
    kept in the settings file, so a new window knows it at once.

    Destroying the checker cancels the request in flight, so a window closes at once even while the
    server stalls. Everything but run() is message-thread only. */
class UpdateChecker : private juce::Thread,
                      private juce::AsyncUpdater
{
public:
    UpdateChecker();
    ~UpdateChecker() override;

    /** Runs on the message thread after every successful fetch. */
    std::function<void()> onResult;

    /** A latest version is known and is newer than this program's. */
    bool isUpdateAvailable() const;
    const juce::String& getLatestVersion() const { return latestVersion; }
    const juce::String& getLatestUrl() const { return latestUrl; }

    /** A manual check: the callback answers it (true when the server answered with a version).
        Starts a fetch unless one runs; a running one answers the newest callback. */
    void checkNow (std::function<void (bool ok)> callback);
    /** The automatic check: starts a fetch when none runs and the last one began at least 30
        minutes ago (in any window). */
    void checkIfDue();
    bool isChecking() const { return isThreadRunning(); }

    /** Delivers a waiting result now (tests). */
    void deliverPending() { handleUpdateNowIfNeeded(); }

    static constexpr juce::int64 checkIntervalMs = 30 * 60 * 1000;

private:
    void run() override;
    void handleAsyncUpdate() override;
    void reportFailure();
    void startFetch();

    juce::String latestVersion, latestUrl;
    juce::CriticalSection lock;
    juce::String fetchedVersion, fetchedUrl;
    bool ready = false, failed = false;
    std::function<void (bool)> onCheckDone;

    vesk::maker::UpdateEndpoint endpoint; // copied when a fetch starts
    HttpsFetch fetch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateChecker)
};
