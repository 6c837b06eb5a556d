/*
 * Asks a server for the latest published version and carries the answer to the message thread.
 * checkNow() and checkIfDue() stamp the start time in the settings file, then start the thread,
 * whose run() makes one curl request, checks the JSON and parks version and link under a lock. An
 * async update then moves them into the message thread's own copies, saves them and calls the
 * listeners. The request has a second lock of its own, through which another thread can wake it
 * and end it early.
 */
#include "ui/editor/UpdateChecker.h"
#include <curl/curl.h>
#include <csignal>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <string>

// Each call builds a new object that reads the file from disk, so it sees what another window has
// saved. Callers save explicitly rather than wait for the three-second delayed save.
std::unique_ptr<juce::PropertiesFile> openSettingsFile()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "vesk";
    o.filenameSuffix = ".settings";
    o.folderName = "sorvan";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return std::make_unique<juce::PropertiesFile> (o);
}

bool isNewerVersion (const juce::String& a, const juce::String& b)
{
    if (a.isEmpty())
        return false;
    juce::StringArray pa, pb;
    pa.addTokens (a.trim(), ".", {});
    pb.addTokens (b.trim(), ".", {});
    for (int i = 0; i < juce::jmax (pa.size(), pb.size()); ++i)
    {
        const int x = pa[i].getIntValue(), y = pb[i].getIntValue();
        if (x != y)
            return x > y;
    }
    return false;
}

//==============================================================================
namespace
{
struct FetchBody
{
    std::string bytes;
    size_t limit = 0;
};

// curl takes any return value other than the size offered as a write error and aborts the
// transfer. With a limit of 10 and 8 bytes held, a chunk of 2 is kept and a chunk of 3 is refused
// whole.
size_t appendFetchBody (char* data, size_t size, size_t count, void* user)
{
    auto& body = *static_cast<FetchBody*> (user);
    const size_t n = size * count;
    if (body.bytes.size() + n > body.limit)
        return 0; // too long: the transfer fails
    body.bytes.append (data, n);
    return n;
}

// Shared by all fetches in the process, since curl's global set-up has to happen once before any
// handle is made and several checkers may start together.
std::once_flag curlReady;

/** With curl's signals off, a write to a socket the server has closed raises SIGPIPE, which would
    end the host: held back on this thread while the request runs, and dropped afterwards. */
struct ScopedNoSigpipe
{
    ScopedNoSigpipe()
    {
        sigset_t pipe;
        sigemptyset (&pipe);
        sigaddset (&pipe, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &pipe, &previous);
    }
    ~ScopedNoSigpipe()
    {
        sigset_t pipe, pending;
        sigemptyset (&pipe);
        sigaddset (&pipe, SIGPIPE);
        // The pending signal is consumed while still blocked; restoring the mask first would
        // deliver it. The zero time-out keeps this from waiting.
        if (sigpending (&pending) == 0 && sigismember (&pending, SIGPIPE) == 1)
        {
            const timespec none { 0, 0 };
            sigtimedwait (&pipe, nullptr, &none);
        }
        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    }
    sigset_t previous;
};
} // namespace

HttpsFetch::Result HttpsFetch::get (const juce::String& url, const juce::StringArray& headers,
                                    const vesk::maker::UpdateEndpoint& limits)
{
    Result result;
    // Declared ahead of the handles' clean-up so that it still holds while closing the connection,
    // which may write to the socket too.
    const ScopedNoSigpipe noSigpipe;
    std::call_once (curlReady, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
    CURL* easy = curl_easy_init();
    CURLM* m = curl_multi_init();
    curl_slist* headerList = nullptr;
    for (const auto& h : headers)
        headerList = curl_slist_append (headerList, h.toRawUTF8());

    const std::string address = url.toStdString(), caFile = limits.caFile.getFullPathName().toStdString();
    FetchBody body;
    body.limit = (size_t) juce::jmax ((juce::int64) 0, limits.maxBodyBytes);
    bool started = false;
    {
        // Testing the flag and publishing the handle under one lock leaves no gap: a cancel() that
        // came earlier is seen here, and a later one finds the handle to wake. Nothing resets the
        // flag, so after a cancel every further get() ends as "not started".
        std::lock_guard<std::mutex> l (lock);
        if (easy != nullptr && m != nullptr && ! cancelled)
        {
            multi = m;
            started = true;
        }
    }
    if (started)
    {
        curl_easy_setopt (easy, CURLOPT_URL, address.c_str());
        // https only, for the first request and every redirect: a redirect to plain http fails.
        curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt (easy, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) limits.connectTimeoutMs);
        // The connect time-out leaves a slow server free to trickle for ever: bound the whole of it.
        curl_easy_setopt (easy, CURLOPT_TIMEOUT_MS, (long) limits.totalTimeoutMs);
        // This refuses a body whose announced length is too great; the write callback catches one
        // that announces none.
        curl_easy_setopt (easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) body.limit);
        curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, appendFetchBody);
        curl_easy_setopt (easy, CURLOPT_WRITEDATA, &body);
        // curl keeps only the pointer to this list, so it is freed after the handles are gone.
        curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headerList);
        curl_easy_setopt (easy, CURLOPT_USERAGENT, (juce::String ("vesk/") + vesk::maker::versionText).toRawUTF8());
        if (limits.caFile != juce::File())
            curl_easy_setopt (easy, CURLOPT_CAINFO, caFile.c_str());
        curl_multi_add_handle (m, easy);

        int running = 1;
        for (;;)
        {
            if (curl_multi_perform (m, &running) != CURLM_OK || running == 0)
                break;
            // Sleeps until the socket has work, 200 ms pass or cancel() wakes it. A wake-up sent
            // just before the call is remembered and makes it return at once.
            curl_multi_poll (m, nullptr, 0, 200, nullptr);
            std::lock_guard<std::mutex> l (lock);
            if (cancelled)
                break;
        }

        // Stands only if the loop ended before the transfer did; a completion message below
        // replaces it.
        result.error = "cancelled";
        int left = 0;
        while (auto* msg = curl_multi_info_read (m, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy)
            {
                result.ok = msg->data.result == CURLE_OK;
                result.error = result.ok ? juce::String() : juce::String (curl_easy_strerror (msg->data.result));
            }
        // An HTTP error is still a whole response: a 404 gives ok with status 404.
        if (result.ok)
        {
            curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &result.status);
            result.body = juce::String::fromUTF8 (body.bytes.data(), (int) body.bytes.size());
        }
        // Withdraws the handle before it is destroyed, so cancel() cannot wake a dead one.
        std::lock_guard<std::mutex> l (lock);
        multi = nullptr;
    }
    else
    {
        result.error = "not started";
    }

    if (m != nullptr && easy != nullptr)
        curl_multi_remove_handle (m, easy);
    if (easy != nullptr)
        curl_easy_cleanup (easy);
    if (m != nullptr)
        curl_multi_cleanup (m);
    curl_slist_free_all (headerList);
    return result;
}

void HttpsFetch::cancel()
{
    std::lock_guard<std::mutex> l (lock);
    cancelled = true;
    if (multi != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (multi));
}

//==============================================================================
namespace
{
juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

/** The parser recurses once per nesting level: refuse deep documents before parsing. */
bool isShallowJson (const juce::String& text, int maxDepth)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto ch = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                inString = false;
        }
        else if (ch == '"')
            inString = true;
        else if (ch == '[' || ch == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (ch == ']' || ch == '}')
            --depth;
    }
    return true;
}

// Gives an empty string for a document that is no object, a missing key or a nested value, so
// callers need one test. A number is accepted as text.
juce::String jsonText (const juce::var& document, const char* key)
{
    if (auto* object = document.getDynamicObject())
    {
        const auto& v = object->getProperty (key);
        if (v.isString() || v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
            return v.toString();
    }
    return {};
}
} // namespace

UpdateChecker::UpdateChecker() : juce::Thread ("vesk update check")
{
    // Loads the last known answer, so isUpdateAvailable() works before any fetch.
    if (auto s = openSettingsFile())
    {
        latestVersion = s->getValue ("latestVersion");
        latestUrl = s->getValue ("latestUrl");
    }
}

UpdateChecker::~UpdateChecker()
{
    cancelPendingUpdate();
    // Set before the fetch is cancelled, so that run() sees it when get() returns and leaves
    // without reporting a failure.
    signalThreadShouldExit();
    fetch.cancel(); // a stalled server must not hold the window open
    stopThread (6000);
}

// Compared afresh on each call, so a stored version stops counting once the program itself has
// reached it.
bool UpdateChecker::isUpdateAvailable() const
{
    return latestVersion.isNotEmpty() && isNewerVersion (latestVersion, vesk::maker::versionText);
}

void UpdateChecker::startFetch()
{
    // Written without a lock: both callers have made sure the thread is not running.
    endpoint = vesk::maker::getUpdateEndpoint();
    startThread (juce::Thread::Priority::low);
}

void UpdateChecker::checkNow (std::function<void (bool)> callback)
{
    // Stored before the running test so that a fetch under way answers it; a callback still
    // waiting is replaced and not called.
    onCheckDone = std::move (callback);
    if (isThreadRunning())
        return;
    if (auto s = openSettingsFile())
    {
        s->setValue ("lastCheck", juce::String (nowMs()));
        s->saveIfNeeded();
    }
    startFetch();
}

void UpdateChecker::checkIfDue()
{
    if (isThreadRunning())
        return;
    if (auto s = openSettingsFile())
    {
        const auto now = nowMs();
        // A missing entry reads as 0 and so is long due. The new time is saved before the fetch,
        // so a failed check also uses up the interval.
        if (now - s->getValue ("lastCheck").getLargeIntValue() < checkIntervalMs)
            return;
        s->setValue ("lastCheck", juce::String (now));
        s->saveIfNeeded();
    }
    startFetch();
}

void UpdateChecker::reportFailure()
{
    {
        const juce::ScopedLock sl (lock);
        failed = true;
    }
    triggerAsyncUpdate();
}

void UpdateChecker::run()
{
    const auto result = fetch.get ("https://" + endpoint.host + "/vesk/latest.json", { "Cache-Control: no-cache" }, endpoint);
    if (threadShouldExit())
        return;
    if (! result.ok || ! isShallowJson (result.body, 64))
    {
        reportFailure();
        return;
    }
    const auto document = juce::JSON::parse (result.body);
    const auto version = jsonText (document, "version");
    if (version.isEmpty())
    {
        reportFailure();
        return;
    }
    {
        // Version, link and flag change together, so the message thread never pairs a new version
        // with an old link.
        const juce::ScopedLock sl (lock);
        fetchedVersion = version;
        fetchedUrl = jsonText (document, "url");
        ready = true;
    }
    triggerAsyncUpdate();
}

void UpdateChecker::handleAsyncUpdate()
{
    lock.enter();
    if (ready)
    {
        ready = false;
        latestVersion = fetchedVersion;
        latestUrl = fetchedUrl;
        // Released before the file work and the callbacks, which need only the message thread's
        // copies.
        lock.exit();
        if (auto s = openSettingsFile())
        {
            s->setValue ("latestVersion", latestVersion);
            s->setValue ("latestUrl", latestUrl);
            s->saveIfNeeded();
        }
        if (onResult)
            onResult();
        if (onCheckDone)
        {
            // Emptied before the call, so a callback that starts another check can store a new one
            // without it being wiped afterwards.
            auto done = std::move (onCheckDone);
            onCheckDone = nullptr;
            done (true);
        }
        return;
    }
    // A failure leaves the known version and link as they were, and an automatic check fails
    // silently when no callback waits.
    const bool wasFailed = failed;
    failed = false;
    if (wasFailed && onCheckDone)
    {
        auto done = std::move (onCheckDone);
        onCheckDone = nullptr;
        done (false);
    }
    lock.exit();
}
