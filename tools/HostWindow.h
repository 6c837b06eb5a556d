#pragma once

// What the window commands of the test host share: audio flowing while the plug-in's window is open.
#include "tools/HostSession.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk::host
{
/** Plays the demo signal through the plug-in in real-time blocks until stopped. */
class AudioFeed : public juce::Thread
{
public:
    AudioFeed (juce::AudioPluginInstance& p, double rate, int block) : juce::Thread ("host audio"), plugin (p),
        blockSize (block), sampleRate (rate), signal (makeDemoSignal (rate, 4.0))
    {
        buffer.setSize (2, blockSize);
    }

    void run() override
    {
        juce::MidiBuffer midi;
        int position = 0;
        auto next = juce::Time::getMillisecondCounterHiRes();
        const double blockMs = 1000.0 * blockSize / sampleRate;
        while (! threadShouldExit())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, signal.getSample (c % signal.getNumChannels(), (position + i) % signal.getNumSamples()));
            position = (position + blockSize) % signal.getNumSamples();
            plugin.processBlock (buffer, midi);
            blocks.fetch_add (1);
            next += blockMs;
            const auto ahead = next - juce::Time::getMillisecondCounterHiRes();
            if (ahead > 0)
                wait (juce::jmax (1, (int) ahead));
        }
    }

    std::atomic<int> blocks { 0 };

private:
    juce::AudioPluginInstance& plugin;
    int blockSize;
    double sampleRate;
    juce::AudioBuffer<float> signal, buffer;
};

/** The top-level window holding the plug-in's window; it follows the plug-in's size. */
class HostWindow : public juce::Component, private juce::ComponentListener
{
public:
    explicit HostWindow (juce::AudioProcessorEditor* e) : editor (e)
    {
        setOpaque (true);
        addAndMakeVisible (*editor);
        editor->addComponentListener (this);
        setSize (editor->getWidth(), editor->getHeight());
    }
    ~HostWindow() override
    {
        editor->removeComponentListener (this);
        editor.reset();
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::magenta); }
    juce::AudioProcessorEditor& getEditor() { return *editor; }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            setSize (editor->getWidth(), editor->getHeight());
    }
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** The plug-in's window in a host window at (20, 20) of the screen, not yet on the desktop;
    null when the plug-in gives no window. */
inline std::unique_ptr<HostWindow> createHostWindow (juce::AudioPluginInstance& plugin)
{
    auto* editor = plugin.createEditorIfNeeded();
    if (editor == nullptr)
        return nullptr;
    auto window = std::make_unique<HostWindow> (editor);
    window->setTopLeftPosition (20, 20);
    return window;
}

/** The plug-in's window on the desktop, given half a second to open and paint; null when the
    plug-in gives no window. */
inline std::unique_ptr<HostWindow> showHostWindow (juce::AudioPluginInstance& plugin)
{
    auto window = createHostWindow (plugin);
    if (window == nullptr)
        return nullptr;
    window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window->setVisible (true);
    pumpMessages (500);
    return window;
}

/** Closes the window while the audio plays on; false when the audio stopped meanwhile. */
inline bool closeWhileAudioRuns (std::unique_ptr<HostWindow>& window, const AudioFeed& feed)
{
    const int blocksBefore = feed.blocks.load();
    window.reset();
    pumpMessages (200);
    return feed.blocks.load() > blocksBefore;
}
} // namespace vesk::host
