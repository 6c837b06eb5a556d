#pragma once

// A local HTTPS server standing in for the maker's update server (tests/support/update_server.py):
// started with an argument list, trusted through a throw-away certificate authority handed to our
// own requests only, answering as the test sets, ending by itself after a minute or 100 requests.
#include "ui/editor/MakerLinks.h"
#include <juce_core/juce_core.h>

namespace vesktest
{
class UpdateServer
{
public:
    UpdateServer()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("vesk-update-server", {}, false);
        folder.createDirectory();
        const auto script = juce::File (VESK_TEST_SUPPORT).getChildFile ("update_server.py");
        const juce::File systemPython ("/usr/bin/python3");
        const juce::String python = systemPython.existsAsFile() ? systemPython.getFullPathName() : "python3";
        setScenario (R"({"status": 404, "body": "not found"})");
        if (process.start (juce::StringArray { python, script.getFullPathName(), folder.getFullPathName(), "60", "100" }, 0))
        {
            const auto portFile = folder.getChildFile ("port");
            for (int i = 0; i < 1000 && ! portFile.existsAsFile() && process.isRunning(); ++i)
                juce::Thread::sleep (10);
            juce::StringArray ports;
            ports.addTokens (portFile.loadFileAsString(), " ", {});
            port = ports[0].getIntValue();
            plainPort = ports[1].getIntValue();
        }
    }

    ~UpdateServer()
    {
        process.kill();
        folder.deleteRecursively();
    }

    bool isRunning() const { return port > 0; }

    /** What the server answers from now on (see update_server.py). */
    void setScenario (const juce::String& json)
    {
        const auto temp = folder.getChildFile ("scenario.tmp");
        temp.replaceWithText (json);
        temp.moveFileTo (folder.getChildFile ("scenario.json"));
    }

    /** One parsed line per request so far: {"path", "headers"}. */
    juce::Array<juce::var> getRequests() const
    {
        juce::StringArray lines;
        lines.addLines (folder.getChildFile ("requests.log").loadFileAsString());
        juce::Array<juce::var> requests;
        for (const auto& line : lines)
            if (line.isNotEmpty())
                requests.add (juce::JSON::parse (line));
        return requests;
    }
    int getRequestCount() const { return getRequests().size(); }

    juce::String getHost() const { return "127.0.0.1:" + juce::String (port); }
    /** The same server over plain http. */
    juce::String getPlainHost() const { return "127.0.0.1:" + juce::String (plainPort); }

    /** The endpoint for this server, with limits a busy or sanitized test machine never meets by
        accident; tests of the deadlines pass their own. */
    vesk::maker::UpdateEndpoint getEndpoint (int totalTimeoutMs = 20000) const
    {
        vesk::maker::UpdateEndpoint e;
        e.host = getHost();
        e.caFile = folder.getChildFile ("ca.pem");
        e.connectTimeoutMs = juce::jmin (10000, totalTimeoutMs);
        e.totalTimeoutMs = totalTimeoutMs;
        return e;
    }

private:
    juce::File folder;
    juce::ChildProcess process;
    int port = 0, plainPort = 0;
};
} // namespace vesktest
