/*
 * Builds the web, update and mail addresses and opens them on the desktop with xdg-open. Openings
 * go through openAddress, which hands the arguments to a replaceable launcher or else to
 * DesktopService. The update host sits in a replaceable endpoint that the product page and the
 * download check read on each call, while the web domain and support address are fixed at compile
 * time.
 */
#include "ui/editor/MakerLinks.h"
#include "presets/DesktopService.h"
#include "ui/style/VeskDialog.h"

#ifndef VESK_UPDATE_HOST
 #define VESK_UPDATE_HOST "updates.sorvan.audio"
#endif
#ifndef VESK_WEB_DOMAIN
 #define VESK_WEB_DOMAIN "sorvan.audio"
#endif
#ifndef VESK_SUPPORT_ADDRESS
 #define VESK_SUPPORT_ADDRESS "support@sorvan.audio"
#endif

namespace vesk::maker
{
namespace
{
Launcher& launcherSlot()
{
    static Launcher launcher;
    return launcher;
}

UpdateEndpoint& endpointSlot()
{
    static UpdateEndpoint endpoint { VESK_UPDATE_HOST, {} };
    return endpoint;
}
} // namespace

juce::String updateHost() { return getUpdateEndpoint().host; }
juce::String webDomain() { return VESK_WEB_DOMAIN; }
juce::String supportAddress() { return VESK_SUPPORT_ADDRESS; }
juce::String websiteAddress() { return "https://" + webDomain(); }
juce::String productPageAddress() { return "https://" + updateHost() + "/vesk"; }

void setLauncher (Launcher l) { launcherSlot() = std::move (l); }

bool openAddress (const juce::String& address)
{
    if (! address.startsWith ("https://") && ! address.startsWith ("mailto:"))
        return false;
    const juce::StringArray argv { "xdg-open", address };
    // With no launcher set this falls through to DesktopService; a set one alone decides the
    // result.
    if (auto& l = launcherSlot())
        return l (argv);
    return vesk::presets::DesktopService::startDetached (argv);
}

void openMakerWebsite() { openAddress (websiteAddress()); }

void openAddressOrSay (juce::Component& over, const juce::String& address, const juce::String& shown)
{
    if (openAddress (address))
        return;
    const auto text = shown.isNotEmpty() ? shown : address;
    // The text is captured by value because the callback may run after this function has returned.
    VeskDialog::show (over, "couldn't open it",
                      "nothing on this computer opens links (xdg-open is missing or failed). copy it and open it yourself:\n" + text,
                      { "copy", "close" }, {}, [text] (int result, juce::String)
                      {
                          if (result == 1)
                              juce::SystemClipboard::copyTextToClipboard (text);
                      });
}

juce::String makeSupportMailLink (const juce::String& subject)
{
    // Escaped as a parameter, so an "&" in the subject can't start another mail field.
    return "mailto:" + supportAddress() + "?subject=" + juce::URL::addEscapeChars (subject, true, true);
}

void openSupportMail (const juce::String& subject) { openAddress (makeSupportMailLink (subject)); }

bool isSafeDownloadAddress (const juce::String& address)
{
    const juce::String scheme ("https://");
    if (! address.startsWith (scheme))
        return false;
    const auto rest = address.substring (scheme.length());
    const int slash = rest.indexOfChar ('/');
    // The host is everything before the first slash and must match exactly, so a port, a subdomain
    // or a "?" straight after the host fails. With no slash the remainder is empty, which passes
    // the character check.
    const auto host = slash < 0 ? rest : rest.substring (0, slash);
    if (host != updateHost() && host != webDomain())
        return false;
    return rest.substring (host.length()).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                        "0123456789-._~/%?=&+#");
}

juce::String chooseDownloadAddress (const juce::String& serverAddress)
{
    return isSafeDownloadAddress (serverAddress) ? serverAddress : productPageAddress();
}

// Returns a reference to the shared slot, so a later set or reset shows through it.
const UpdateEndpoint& getUpdateEndpoint() { return endpointSlot(); }

void setUpdateEndpointForTests (const UpdateEndpoint& e)
{
    // Only an empty host is filled in; the other fields are kept as given.
    auto copy = e;
    if (copy.host.isEmpty())
        copy.host = VESK_UPDATE_HOST;
    endpointSlot() = copy;
}

void resetUpdateEndpoint() { endpointSlot() = UpdateEndpoint { VESK_UPDATE_HOST, {} }; }
} // namespace vesk::maker
