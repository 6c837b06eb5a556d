#include "tools/HostCardClick.h"
#include "tools/HostClick.h"
#include "tools/HostSession.h"
#include "tools/HostWindow.h"
#include "tools/UiSnapshot.h"
#include "core/PluginProcessor.h"
#include "presets/PresetLibrary.h"
#include "ui/editor/LoadScreen.h"
#include "ui/editor/PluginEditor.h"

#include <X11/Xlib.h>
#include <cstdlib>
#include <iostream>

namespace vesk::host
{
namespace
{
constexpr double cardClickRate = 48000.0;
constexpr int cardClickBlock = 512;

juce::String cardClickStateAttribute (juce::AudioPluginInstance& plugin, const char* name)
{
    const auto blob = getComponentState (plugin);
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()))
        return xml->getStringAttribute (name);
    return {};
}

/** Where a card lies whatever angle in [0, maxSpin] the ring has turned to and wherever its bob
    is: the stage area inside the space view (a margin in) that the card covers in every case and
    where it is the card on top. Empty when there is no such area. */
juce::Rectangle<float> steadyCardArea (LoadScreen& stage, juce::Rectangle<float> view, const juce::String& key, float maxSpin)
{
    auto area = view.reduced (2.0f);
    constexpr int spins = 24, bobs = 24;
    for (int i = 0; i <= spins && ! area.isEmpty(); ++i)
        for (int j = 0; j < bobs && ! area.isEmpty(); ++j)
        {
            stage.setSpin (maxSpin * (float) i / (float) spins);
            // The bob moves with 0.7 t: one of its periods covers every phase.
            stage.layoutCards (j * 2.0 * juce::MathConstants<double>::pi / (0.7 * bobs));
            bool found = false;
            for (const auto& c : stage.getCards())
                if (c.key == key && c.depth >= 0.0f)
                {
                    area = area.getIntersection (c.bounds.reduced (2.0f));
                    found = true;
                }
            if (! found)
                return {};
        }
    // The card is the one on top there in every case, and the view yields the point to it.
    for (int i = 0; i <= spins && ! area.isEmpty(); ++i)
        for (int j = 0; j < bobs; ++j)
        {
            stage.setSpin (maxSpin * (float) i / (float) spins);
            stage.layoutCards (j * 2.0 * juce::MathConstants<double>::pi / (0.7 * bobs));
            const auto* top = stage.cardAt (area.getCentre());
            if (top == nullptr || top->key != key || ! stage.isFrontCardAt (area.getCentre()))
                return {};
        }
    return area;
}
} // namespace

int runCardClick (const juce::StringArray& args)
{
    if (args.isEmpty())
    {
        std::cout << "usage: vesk_host card-click BUNDLE [--scale S]\n";
        return 2;
    }
    double scale = 1.0;
    for (int i = 1; i + 1 < args.size(); i += 2)
        if (args[i] == "--scale")
            scale = juce::jlimit (0.6, 1.4, args[i + 1].getDoubleValue());

    // The library goes into a home of its own; declared before the instances, so it goes after them.
    const PrivateHome privateHome ("vesk-card-click");

    int failures = 0;
    auto fail = [&failures] (const juce::String& what) { std::cout << "FAIL " << what << "\n"; ++failures; };

    // A few learned spaces saved as the window saves them, the last one in the first quick slot:
    // the ring puts it first, at the front, ahead of the current space.
    juce::String aimedKey;
    {
        VeskAudioProcessor writer;
        auto& library = writer.getSpaceLibrary();
        for (const auto* name : { "Attic", "Boathouse", "Cellar" })
        {
            vesk::presets::PresetMeta meta;
            meta.name = name;
            juce::String key, error;
            if (! library.saveNew (writer.makeSpacePresetTree (meta), vesk::presets::userPackName, false, key, error))
            {
                std::cout << "FAIL cannot save the space " << name << ": " << error << "\n";
                return 1;
            }
            aimedKey = key;
        }
        if (! library.setQuickSlot (0, aimedKey))
        {
            std::cout << "FAIL cannot write the quick slots\n";
            return 1;
        }
    }

    vesk::uisnap::installXErrorHandler();
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    juce::String error;
    auto plugin = loadBundle (bundle, cardClickRate, cardClickBlock, error);
    if (plugin == nullptr)
    {
        std::cerr << "cannot load " << args[0] << ": " << error << "\n";
        return 1;
    }
    // The window's scale lives in the plug-in's state: written there before the window opens.
    editComponentState (*plugin, [&] (juce::XmlElement& xml) { xml.setAttribute ("editorScale", scale); });
    if (! prepare (*plugin, cardClickRate, cardClickBlock))
    {
        std::cerr << "cannot prepare\n";
        return 1;
    }
    const auto keyBefore = cardClickStateAttribute (*plugin, "veskKey");
    std::cout << "current space before the click: \"" << keyBefore << "\"\n";
    if (keyBefore == aimedKey)
        fail ("the space to click is already the current one");

    // The same window built in this process from the plug-in's state and the same library: it
    // lays the ring out as the bundle's window does.
    VeskAudioProcessor modelProcessor;
    {
        const auto blob = getComponentState (*plugin);
        modelProcessor.setStateInformation (blob.getData(), (int) blob.getSize());
    }
    VeskAudioProcessorEditor model (modelProcessor);
    auto& stage = model.getLoadScreen();
    stage.stopTimer();
    stage.rebuildCards();
    auto* modelView = model.findChild ("veskScreen");
    if (modelView == nullptr || stage.getCards().empty() || stage.getCards().front().key != aimedKey
        || stage.getCurrentKey() == aimedKey)
    {
        std::cout << "FAIL the ring does not put \"" << aimedKey << "\" first, apart from the current space\n";
        return 1;
    }
    const auto view = modelView->getBoundsInParent().toFloat();
    // Somewhere on the stage away from the view: the pointer rests there, so the ring stops.
    const juce::Point<float> restOnStage { 24.0f, view.getCentreY() };

    AudioFeed feed (*plugin, cardClickRate, cardClickBlock);
    feed.startThread();
    auto window = createHostWindow (*plugin);
    if (window == nullptr)
    {
        feed.stopThread (2000);
        std::cout << "FAIL no window\n";
        return 1;
    }
    const double toWindow = (double) window->getEditor().getWidth() / (double) model.getWidth();
    const juce::Point<int> windowOrigin { 20, 20 };
    auto toScreen = [&] (juce::Point<float> onStage)
    { return windowOrigin + (model.getLocalPoint (&stage, onStage).toDouble() * toWindow).roundToInt(); };

    // The pointer waits a pixel off its resting place, so that moving there is a motion the
    // window sees. The ring turns only while the window shows and the pointer is off the stage:
    // the time from here until the pointer has arrived bounds how far it turned.
    movePointer (toScreen (restOnStage) - juce::Point<int> (1, 0), false);
    const auto shownAt = juce::Time::getMillisecondCounterHiRes();
    window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window->setVisible (true);
    pumpMessages (150);
    if (! movePointer (toScreen (restOnStage), false))
        fail ("no XTest extension to move the pointer with");
    pumpMessages (150);
    const double secondsTurning = (juce::Time::getMillisecondCounterHiRes() - shownAt) / 1000.0;
    // One turn a minute, and a little more for a tick in flight.
    const float maxSpin = (float) ((secondsTurning + 0.1) * juce::MathConstants<double>::pi / 30.0);
    pumpMessages (400); // a few of the window's ticks, its cards laid out and drawn

    const auto area = steadyCardArea (stage, view, aimedKey, maxSpin);
    std::cout << "the ring turned for at most " << juce::String (secondsTurning, 2) << " s (" << juce::String (maxSpin, 3)
              << " rad); \"" << aimedKey << "\" lies over the space view at stage " << area.toString() << " whatever it turned\n";
    if (area.isEmpty())
        fail ("no part of the view is covered by the card at every angle the ring may have turned to");
    else
    {
        const auto target = toScreen (area.getCentre());
        std::cout << "clicking at screen " << target.toString() << "\n";
        movePointer (target, true);
        const auto deadline = juce::Time::getMillisecondCounter() + 3000;
        while (cardClickStateAttribute (*plugin, "veskKey") != aimedKey && juce::Time::getMillisecondCounter() < deadline)
            pumpMessages (50);
        const auto keyAfter = cardClickStateAttribute (*plugin, "veskKey");
        std::cout << "current space after the click: \"" << keyAfter << "\"\n";
        if (keyAfter != aimedKey)
            fail ("the click on the card over the view did not load its space");
    }

    if (! closeWhileAudioRuns (window, feed))
        fail ("audio stopped while the window was open or closing");
    feed.stopThread (2000);
    plugin->releaseResources();
    plugin.reset();
    std::cout << (failures == 0 ? "ok\n" : "");
    return failures == 0 ? 0 : 1;
}
} // namespace vesk::host
