#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The maker's addresses (build constants) and the ways the window hands an address to the
    desktop: the web site, the support mail, the download page.

    Addresses are opened with xdg-open started from an argument list, never through a shell: a
    download address comes from the update server and is outside input. Message thread. */
namespace vesk::maker
{
/** The program's version, as the menu, the about card, the update check and the support mail
    show it. */
inline constexpr const char* versionText = "1.0.0";

/** The update server's host (with a port when it has one), the maker's web domain and the
    support e-mail address. */
juce::String updateHost();
juce::String webDomain();
juce::String supportAddress();
/** The maker's home page: "https://" + the web domain. */
juce::String websiteAddress();
/** The fallback download page: "https://" + the update host + "/vesk". */
juce::String productPageAddress();

/** Starts argv[0] (looked up in PATH) with the arguments; true when it started. */
using Launcher = std::function<bool (const juce::StringArray& argv)>;
/** Replaces how addresses are opened (tests); an empty launcher restores xdg-open. */
void setLauncher (Launcher);

/** Hands an address to xdg-open. Only "https://" and "mailto:" addresses are opened, so an
    address can never be read as an option. */
bool openAddress (const juce::String& address);
void openMakerWebsite();

/** Opens the address; when nothing on this desktop can, says so in a dialog over the component
    that shows what was to open (shown, or the address) with a button that copies it. */
void openAddressOrSay (juce::Component& over, const juce::String& address, const juce::String& shown = {});

/** "mailto:" + the support address + "?subject=" + the subject escaped as a URL parameter. */
juce::String makeSupportMailLink (const juce::String& subject);
void openSupportMail (const juce::String& subject);

/** True for an https address on the update host or the web domain whose path holds only plain
    characters (letters, digits and "-._~/%?=&+#"). */
bool isSafeDownloadAddress (const juce::String& address);
/** The address a download should open: the server's one when it is safe, else the product page. */
juce::String chooseDownloadAddress (const juce::String& serverAddress);

/** Tests point the update check at their own server: the host (and port), a file of trusted
    certificate authorities used instead of the system's, and shorter time limits. Empty fields keep
    the build's values. Set before a window opens; read on the message thread when a check starts. */
struct UpdateEndpoint
{
    juce::String host;
    juce::File caFile;
    int connectTimeoutMs = 5000;
    int totalTimeoutMs = 10000;
    juce::int64 maxBodyBytes = 64 * 1024;
};
const UpdateEndpoint& getUpdateEndpoint();
void setUpdateEndpointForTests (const UpdateEndpoint&);
void resetUpdateEndpoint();
} // namespace vesk::maker
