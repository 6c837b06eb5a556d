#include "tools/HostDrop.h"
#include "tools/HostSession.h"
#include "tools/HostWindow.h"
#include "tools/UiSnapshot.h"
#include "tools/XdndSource.h"

#include <iostream>

namespace vesk::host
{
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

// The window's layout at scale 1: its width, and the centre of the stage that takes drops.
constexpr double designWidth = 892.0;
constexpr double stageCentreX = 12.0 + 868.0 / 2.0, stageCentreY = 72.0 + 312.0 / 2.0;

/** Drops the files and keeps this process's message loop turning until the source is done. */
bool dropAndWait (unsigned long target, int x, int y, const juce::Array<juce::File>& files)
{
    constexpr int timeoutMs = 30000;
    XdndSource source (target, x, y, files, timeoutMs);
    const auto deadline = juce::Time::getMillisecondCounter() + timeoutMs + 5000;
    while (! source.isDone() && juce::Time::getMillisecondCounter() < deadline)
        pumpMessages (20);
    std::cout << "drag: " << source.getReport() << "\n";
    return source.isDone() && source.wasDelivered();
}


double differenceDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& reference)
{
    double sum = 0.0;
    for (int c = 0; c < juce::jmin (a.getNumChannels(), reference.getNumChannels()); ++c)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), reference.getNumSamples()); ++i)
        {
            const double d = (double) a.getSample (c, i) - reference.getSample (c, i);
            sum += d * d;
        }
    return decibels (sum / energyOf (reference, 0, reference.getNumSamples()));
}


/** The name of the learned space the plug-in's state carries (empty when none). */
juce::String learnedName (juce::AudioPluginInstance& plugin)
{
    const auto blob = getComponentState (plugin);
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()))
        if (const auto* space = xml->getChildByName ("VESK_ANALYSIS"))
            return space->getStringAttribute ("sourceName");
    return {};
}

/** A window of this host that takes any file drop and remembers it. */
class DropTarget : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    DropTarget() { setOpaque (true); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
    bool isInterestedInFileDrag (const juce::StringArray&) override { return true; }
    void filesDropped (const juce::StringArray& f, int x, int y) override
    {
        files = f;
        at = { x, y };
        ++drops;
    }

    juce::StringArray files;
    juce::Point<int> at;
    int drops = 0;
};
} // namespace

int runXdndCheck (const juce::StringArray&)
{
    vesk::uisnap::installXErrorHandler();
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vesk-xdnd", "");
    folder.createDirectory();
    // Spaces, plus signs, percent signs, URI punctuation and letters beyond ASCII must all survive.
    juce::Array<juce::File> files;
    for (const char* name : { "plain.wav", "two words+plus%25.aiff", "gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93 \xe9\x9f\xb3.flac", "semi;colon#hash?.txt" })
    {
        files.add (folder.getChildFile (juce::String::fromUTF8 (name)));
        files.getReference (files.size() - 1).create();
    }

    DropTarget window;
    window.setBounds (40, 40, 300, 200);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    pumpMessages (300);

    int failures = 0;
    auto fail = [&failures] (const juce::String& what) { std::cout << "FAIL " << what << "\n"; ++failures; };
    const auto topLevel = (unsigned long) (juce::pointer_sized_uint) window.getWindowHandle();
    const auto target = findDropAwareDescendant (topLevel);
    int x = 0, y = 0, w = 0, h = 0;
    if (target != topLevel || ! getScreenBounds (target, x, y, w, h))
        fail ("the window does not say it takes drops");
    else if (! dropAndWait (target, x + 100, y + 50, files))
        fail ("the drop was not delivered");

    // The target's own loop may hand the files on just after it has answered.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (window.drops == 0 && juce::Time::getMillisecondCounter() < deadline)
        pumpMessages (20);

    juce::StringArray sent;
    for (const auto& f : files)
        sent.add (f.getFullPathName());
    if (window.drops != 1)
        fail ("the window was dropped on " + juce::String (window.drops) + " times");
    else if (window.files != sent)
        fail ("the window received [" + window.files.joinIntoString (" | ") + "], not [" + sent.joinIntoString (" | ") + "]");
    if (window.drops == 1 && window.at != juce::Point<int> (100, 50))
        fail ("dropped at " + window.at.toString() + ", not 100, 50");
    if (failures == 0)
        std::cout << "received " << sent.size() << " files at " << window.at.toString() << "\n";

    window.removeFromDesktop();
    folder.deleteRecursively();
    return failures == 0 ? 0 : 1;
}

int runDrop (const juce::StringArray& args)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::Array<juce::File> files;
    juce::String expected;
    for (int i = 1; i < args.size(); ++i)
    {
        if (args[i] == "--expect" && i + 1 < args.size())
            expected = args[++i];
        else
            files.add (cwd.getChildFile (args[i]));
    }
    if (args.isEmpty() || files.isEmpty())
    {
        std::cout << "usage: vesk_host drop BUNDLE FILE... [--expect NAME]\n";
        return 2;
    }

    vesk::uisnap::installXErrorHandler();
    juce::String error;
    auto plugin = loadBundle (cwd.getChildFile (args[0]), rate, block, error);
    if (plugin == nullptr || ! prepare (*plugin, rate, block))
    {
        std::cerr << "cannot load " << args[0] << ": " << error << "\n";
        return 1;
    }

    int failures = 0;
    auto fail = [&failures] (const juce::String& what) { std::cout << "FAIL " << what << "\n"; ++failures; };

    // The sound before: the space a new instance starts with.
    const auto before = settledImpulse (*plugin, rate, block);
    const auto nameBefore = learnedName (*plugin);
    if (before.getNumSamples() == 0)
    {
        std::cout << "FAIL the first impulse response never settled\n";
        return 1;
    }
    std::cout << "before the drop: space \"" << nameBefore << "\"\n";

    AudioFeed feed (*plugin, rate, block);
    feed.startThread();
    auto window = showHostWindow (*plugin);
    if (window == nullptr)
    {
        feed.stopThread (2000);
        std::cout << "FAIL no window\n";
        return 1;
    }

    // The plug-in's window is an X window of its own inside ours: the drop goes there, over the stage.
    const auto topLevel = (unsigned long) (juce::pointer_sized_uint) window->getWindowHandle();
    const auto target = findDropAwareDescendant (topLevel);
    int x = 0, y = 0, w = 0, h = 0;
    const int blocksBefore = feed.blocks.load();
    if (target == 0 || target == topLevel || ! getScreenBounds (target, x, y, w, h))
        fail ("the plug-in's window does not say it takes drops");
    else
    {
        const double scale = w / designWidth;
        const int dropX = x + juce::roundToInt (stageCentreX * scale), dropY = y + juce::roundToInt (stageCentreY * scale);
        std::cout << "the plug-in's window is " << w << "x" << h << " at " << x << "," << y << "; dropping at "
                  << dropX << "," << dropY << "\n";
        if (! dropAndWait (target, dropX, dropY, files))
            fail ("the drop was not delivered");
    }

    // Learning runs in the background: wait (bounded) until the state names the new space.
    auto learned = [&] (const juce::String& name)
    { return expected.isNotEmpty() ? name == expected : name.isNotEmpty() && name != nameBefore; };
    juce::String nameAfter = learnedName (*plugin);
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (failures == 0 && ! learned (nameAfter) && juce::Time::getMillisecondCounter() < deadline)
    {
        pumpMessages (100);
        nameAfter = learnedName (*plugin);
    }
    std::cout << "after the drop: space \"" << nameAfter << "\"\n";
    if (failures == 0 && ! learned (nameAfter))
        fail (expected.isNotEmpty() ? "the plug-in did not learn \"" + expected + "\"" : "the plug-in learned no new space");
    if (feed.blocks.load() <= blocksBefore)
        fail ("audio stopped while the window was open");
    feed.stopThread (2000);

    if (failures == 0)
    {
        // The sound after: an impulse through the new space, once its response is built.
        const int latency = plugin->getLatencySamples();
        auto differs = [&] (const juce::AudioBuffer<float>& out) { return differenceDb (out, before) > -40.0; };
        const auto after = settledImpulse (*plugin, rate, block, differs);
        if (after.getNumSamples() == 0)
            fail ("an impulse does not sound clearly different after the drop");
        else
        {
            // The tail from half a second to a second and a half after the impulse, against all of it.
            const auto lateDb = [&] (const juce::AudioBuffer<float>& b)
            { return decibels (energyOf (b, latency + (int) (0.5 * rate), latency + (int) (1.5 * rate)) / energyOf (b, 0, b.getNumSamples())); };
            std::cout << "the impulse response differs by " << juce::String (differenceDb (after, before), 1)
                      << " dB; its tail from 0.5 to 1.5 s holds " << juce::String (lateDb (after), 1) << " dB (before: "
                      << juce::String (lateDb (before), 1) << " dB)\n";
            // The dropped sound is a hall that rings far longer than the starting room.
            if (lateDb (after) < lateDb (before) + 20.0)
                fail ("the new space does not ring on past the old one");
        }
    }

    window.reset();
    pumpMessages (200);
    plugin->releaseResources();
    return failures == 0 ? 0 : 1;
}
} // namespace vesk::host
