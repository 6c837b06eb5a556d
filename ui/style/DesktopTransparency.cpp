/*
 * Asks at run time whether transparent window pixels would be blended with what lies behind them.
 * canShowTransparentWindows puts the question to the framework first, and only a yes leads on to
 * hasCompositingManager. On Linux and BSD that opens a short-lived X connection through function
 * pointers held in one static table, and any step that fails counts as no manager. Other platforms
 * get a plain true.
 */
#include "ui/style/DesktopTransparency.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace vesk::ui
{
namespace
{
#if JUCE_LINUX || JUCE_BSD
/** The few libX11 calls needed, loaded at run time as the framework loads the library itself, so
    the plug-in gains no link-time dependency. */
struct XLibCalls
{
    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    using DefaultScreen = int (*) (void*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using GetSelectionOwner = unsigned long (*) (void*, unsigned long);

    // Null until the constructor finds them; the function pointers are valid only while the
    // library stays open.
    void* library = nullptr;
    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    DefaultScreen defaultScreen = nullptr;
    InternAtom internAtom = nullptr;
    GetSelectionOwner getSelectionOwner = nullptr;

    XLibCalls()
    {
        // If the library is missing, every pointer stays null and usable() reports false.
        library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return;
        openDisplay = reinterpret_cast<OpenDisplay> (dlsym (library, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (library, "XCloseDisplay"));
        defaultScreen = reinterpret_cast<DefaultScreen> (dlsym (library, "XDefaultScreen"));
        internAtom = reinterpret_cast<InternAtom> (dlsym (library, "XInternAtom"));
        getSelectionOwner = reinterpret_cast<GetSelectionOwner> (dlsym (library, "XGetSelectionOwner"));
    }
    ~XLibCalls()
    {
        // dlclose only drops this handle's reference, so another user of libX11 in the process
        // keeps it loaded.
        if (library != nullptr)
            dlclose (library);
    }
    bool usable() const
    {
        return openDisplay != nullptr && closeDisplay != nullptr && defaultScreen != nullptr && internAtom != nullptr
            && getSelectionOwner != nullptr;
    }
};
#endif
} // namespace

bool hasCompositingManager()
{
#if JUCE_LINUX || JUCE_BSD
    // Loaded on the first call and kept for later ones.
    static XLibCalls x;
    if (! x.usable())
        return false;
    // A connection of its own: asked once per pop-up, it costs about a round trip.
    void* display = x.openDisplay (nullptr);
    // A null name selects the display from the DISPLAY environment variable; a null result means
    // no server could be reached.
    if (display == nullptr)
        return false;
    // Screen 0 gives "_NET_WM_CM_S0".
    const auto name = "_NET_WM_CM_S" + juce::String (x.defaultScreen (display));
    const unsigned long atom = x.internAtom (display, name.toRawUTF8(), 1 /* only if it exists */);
    // Atom 0 means no client ever created the name, so nobody can own it. The test must come
    // first: asking for the owner of atom 0 is an X error, which by default ends the process.
    const bool owned = atom != 0 && x.getSelectionOwner (display, atom) != 0;
    x.closeDisplay (display);
    return owned;
#else
    return true;
#endif
}

bool canShowTransparentWindows()
{
    return juce::Desktop::canUseSemiTransparentWindows() && hasCompositingManager();
}
} // namespace vesk::ui
