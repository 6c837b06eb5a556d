#include "tools/HostPresets.h"
#include "tools/HostClick.h"
#include "tools/HostSession.h"
#include "tools/HostWindow.h"
#include "tools/UiSnapshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdlib>
#include <iostream>

namespace vesk::host
{
namespace
{
constexpr double presetRate = 48000.0;
constexpr int presetBlock = 512;

// Places in the window at scale 1 (design units).
constexpr double windowDesignWidth = 892.0;
const juce::Point<double> barSaveButton { 354.0, 36.0 };    // the preset bar's save glyph
const juce::Point<double> barNextButton { 434.0, 36.0 };    // the preset bar's ">"
const juce::Point<double> stageSaveVesk { 214.0, 102.0 };   // "save vesk" on the stage
const juce::Point<double> dialogSaveButton { 629.0, 591.0 }; // the save dialog's Save
const juce::Point<double> outsideDialog { 40.0, 740.0 };    // the dimmed backdrop
const juce::Point<double> dialogPanelEdge { 700.0, 500.0 }; // inside the panel, right of its content, over paper
const juce::Point<double> paperOutsidePanel { 800.0, 530.0 }; // light paper, dimmed by a dialog's backdrop

/** Real pointer input through the X server, as a user's mouse gives it. */
bool clickAt (int screenX, int screenY) { return movePointer ({ screenX, screenY }, true); }

/** One screen pixel. */
juce::Colour screenPixel (int x, int y)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    juce::Colour c;
    if (auto* xi = XGetImage (display, DefaultRootWindow (display), x, y, 1, 1, AllPlanes, ZPixmap))
    {
        const auto p = XGetPixel (xi, 0, 0);
        c = juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff), (juce::uint8) (p & 0xff));
        XDestroyImage (xi);
    }
    XCloseDisplay (display);
    return c;
}

bool isPanelColour (juce::Colour c)
{
    return std::abs (c.getRed() - 0x1a) <= 6 && std::abs (c.getGreen() - 0x1a) <= 6 && std::abs (c.getBlue() - 0x1a) <= 6;
}

juce::String stateAttribute (juce::AudioPluginInstance& plugin, const char* name)
{
    const auto blob = getComponentState (plugin);
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()))
        return xml->getStringAttribute (name);
    return {};
}

/** The plug-in's window on screen with audio running; closed with the object. */
struct OpenWindow
{
    explicit OpenWindow (juce::AudioPluginInstance& p) : plugin (p), feed (p, presetRate, presetBlock)
    {
        feed.startThread();
        if (auto* editor = plugin.createEditorIfNeeded())
        {
            window = std::make_unique<HostWindow> (editor);
            window->setTopLeftPosition (20, 20);
            window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            window->setVisible (true);
            pumpMessages (800); // a few of the window's ticks: the stage's buttons are enabled by then
        }
    }
    ~OpenWindow()
    {
        window.reset();
        pumpMessages (200);
        feed.stopThread (2000);
    }

    /** A design point of the window on the screen. */
    juce::Point<int> screen (juce::Point<double> design) const
    {
        const auto& editor = window->getEditor();
        const double scale = editor.getWidth() / windowDesignWidth;
        const auto origin = editor.getScreenPosition();
        return { origin.x + juce::roundToInt (design.x * scale), origin.y + juce::roundToInt (design.y * scale) };
    }

    bool click (juce::Point<double> design)
    {
        const auto p = screen (design);
        const bool ok = clickAt (p.x, p.y);
        pumpMessages (400);
        return ok;
    }

    /** The dialog's panel where the light paper was, and the paper beside it dimmed. */
    bool showsDialog() const
    {
        const auto p = screen (dialogPanelEdge), q = screen (paperOutsidePanel);
        const auto paper = screenPixel (q.x, q.y);
        return isPanelColour (screenPixel (p.x, p.y)) && paper.getBrightness() < 0.5f;
    }
    /** The light paper in plain view. */
    bool showsPaper() const
    {
        const auto p = screen (dialogPanelEdge), q = screen (paperOutsidePanel);
        return screenPixel (p.x, p.y).getBrightness() > 0.6f && screenPixel (q.x, q.y).getBrightness() > 0.6f;
    }

    juce::AudioPluginInstance& plugin;
    AudioFeed feed;
    std::unique_ptr<HostWindow> window;
};
} // namespace

int runSavePreset (const juce::StringArray& args)
{
    if (args.isEmpty())
    {
        std::cout << "usage: vesk_host save-preset BUNDLE\n";
        return 2;
    }
    // The library goes into a home of its own; declared before the instances, so it goes after them.
    const PrivateHome privateHome ("vesk-save-preset");
    const auto& home = privateHome.folder;
    const auto library = home.getChildFile ("Documents/Sorvan/STUDIOS");

    vesk::uisnap::installXErrorHandler();
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    int failures = 0;
    auto fail = [&failures] (const juce::String& what) { std::cout << "FAIL " << what << "\n"; ++failures; };

    juce::String error;
    auto first = loadBundle (bundle, presetRate, presetBlock, error);
    if (first == nullptr || ! prepare (*first, presetRate, presetBlock))
    {
        std::cerr << "cannot load " << args[0] << ": " << error << "\n";
        return 1;
    }
    // A sound of its own, away from the defaults.
    const std::pair<const char*, float> changes[] = { { "Tail", 0.8f }, { "Size", 0.25f }, { "Dry/Wet", 0.7f }, { "Damping", 0.6f } };
    for (const auto& [id, value] : changes)
        if (auto* p = findParameter (*first, id))
            p->setValueNotifyingHost (value);
        else
            fail (juce::String ("no parameter ") + id);

    const auto savedFile = library.getChildFile ("User/Init Vesk.studio");
    {
        OpenWindow open (*first);
        if (open.window == nullptr)
        {
            std::cout << "FAIL no window\n";
            return 1;
        }
        if (open.showsDialog() || ! open.showsPaper())
            fail ("a dialog shows before anything was clicked");

        // "save vesk" opens the learned-space dialog; a click outside closes it unsaved.
        if (! open.click (stageSaveVesk))
            fail ("no XTest extension to click with");
        if (! open.showsDialog())
            fail ("\"save vesk\" opened no dialog");
        open.click (outsideDialog);
        if (open.showsDialog() || ! open.showsPaper())
            fail ("a click outside did not close the vesk dialog");

        // The preset bar's save button opens the studio dialog, prefilled; Save writes the file.
        open.click (barSaveButton);
        if (! open.showsDialog())
            fail ("the preset bar's save button opened no dialog");
        open.click (dialogSaveButton);
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        while (! savedFile.existsAsFile() && juce::Time::getMillisecondCounter() < deadline)
            pumpMessages (50);
        if (! savedFile.existsAsFile())
            fail ("no " + savedFile.getFullPathName() + " after Save");
        if (open.showsDialog() || ! open.showsPaper())
            fail ("the dialog stayed open after saving");
    }
    const auto firstKey = stateAttribute (*first, "presetKey");
    std::cout << "saved " << savedFile.getFullPathName() << "; the window's preset is now \"" << firstKey << "\"\n";
    if (firstKey != "User/Init Vesk")
        fail ("the saved studio is not the current preset");
    const auto firstSound = settledImpulse (*first, presetRate, presetBlock);

    // A new instance finds it with its preset bar's ">" and sounds the same.
    auto second = loadBundle (bundle, presetRate, presetBlock, error);
    if (second == nullptr || ! prepare (*second, presetRate, presetBlock))
    {
        std::cerr << "cannot load a second instance: " << error << "\n";
        return 1;
    }
    {
        OpenWindow open (*second);
        for (int step = 0; step < 200 && stateAttribute (*second, "presetKey") != firstKey; ++step)
            open.click (barNextButton);
    }
    const auto secondKey = stateAttribute (*second, "presetKey");
    std::cout << "the new instance stepped to \"" << secondKey << "\"\n";
    if (secondKey != firstKey)
        fail ("the new instance never reached the saved studio");

    for (auto* p : first->getParameters())
    {
        auto* q = second->getParameters()[p->getParameterIndex()];
        // Presets hold plain values: a normalised value may come back a rounding step away.
        if (q != nullptr && std::abs (p->getValue() - q->getValue()) > 1.0e-3f)
            fail ("parameter " + p->getName (64) + " is " + q->getCurrentValueAsText() + ", saved as " + p->getCurrentValueAsText());
    }
    const auto secondSound = settledImpulse (*second, presetRate, presetBlock);
    if (firstSound.getNumSamples() == 0 || secondSound.getNumSamples() == 0)
        fail ("an impulse response never settled");
    else
    {
        const float difference = maxDifference (firstSound, secondSound);
        std::cout << "impulse responses differ by at most " << difference << "\n";
        if (difference > 1.0e-4f)
            fail ("the loaded studio does not sound like the saved one");
    }

    first->releaseResources();
    second->releaseResources();
    first.reset();
    second.reset();
    std::cout << (failures == 0 ? "ok\n" : "");
    return failures == 0 ? 0 : 1;
}
} // namespace vesk::host
