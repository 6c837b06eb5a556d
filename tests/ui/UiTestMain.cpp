// Interface test runner: a private, fresh HOME, an X error handler (a console program has none and
// libX11's default one ends the process), and JUCE's message manager for the whole run.
#include "tools/UiSnapshot.h"
#include "ui/editor/MakerLinks.h"
#include "ui/editor/UpdateChecker.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <unistd.h>

int main (int argc, char** argv)
{
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("vesk-ui-tests-home-" + juce::String ((int) getpid()));
    home.deleteRecursively();
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_DOCUMENTS_DIR");

    vesk::uisnap::installXErrorHandler();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        // Windows that stay open for a while would start their update check and their first-run tour:
        // the check goes to a closed local port and the tour counts as seen (tests of either undo this).
        vesk::maker::UpdateEndpoint closedPort;
        closedPort.host = "127.0.0.1:1";
        vesk::maker::setUpdateEndpointForTests (closedPort);
        if (auto settings = openSettingsFile())
        {
            settings->setValue ("tourDone", true);
            settings->saveIfNeeded();
        }
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
