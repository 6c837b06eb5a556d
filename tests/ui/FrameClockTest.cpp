// The shared frame clock: periods in whole frames, ticks in start order, timers stopped or deleted
// by another's tick, and the window's animated views all on the one clock.
#include "core/PluginProcessor.h"
#include "ui/editor/PluginEditor.h"
#include "ui/style/FrameClock.h"
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using vesk::ui::FrameClock;
using vesk::ui::FrameTimer;

namespace
{
struct LoggingTimer : FrameTimer
{
    std::string& log;
    char name;
    std::function<void()> onTick;
    LoggingTimer (std::string& l, char n) : log (l), name (n) {}
    void timerCallback() override
    {
        log += name;
        if (onTick)
            onTick();
    }
};
} // namespace

TEST (FrameClock, TimersTickOnSharedFramesInStartOrder)
{
    juce::SharedResourcePointer<FrameClock> clock;
    ASSERT_EQ (clock->getNumTimers(), 0);
    std::string log;
    LoggingTimer fast (log, 'a'), half (log, 'b'), late (log, 'c'), slow (log, 'd');
    // The frame count is the clock's own: start on an even frame so "every second frame" is fixed.
    if (clock->getFrames() % 2 != 0)
        clock->advance();
    half.startTimer (66);
    fast.startTimer (33);
    slow.startTimer (100);
    late.startTimer (10); // below a frame: every frame
    EXPECT_TRUE (clock->isRunning());
    EXPECT_EQ (clock->getNumTimers(), 4);
    EXPECT_EQ (fast.getTimerInterval(), 33);
    EXPECT_EQ (half.getTimerInterval(), 66);

    std::string frames;
    for (int i = 0; i < 6; ++i)
    {
        log.clear();
        clock->advance();
        frames += log + "|";
    }
    // Three frames per 100 ms: those frames fall on the clock's multiples of 3, wherever it started.
    const auto f0 = clock->getFrames() - 6;
    std::string expected;
    for (juce::int64 f = f0 + 1; f <= f0 + 6; ++f)
        expected += std::string (f % 2 == 0 ? "b" : "") + "a" + (f % 3 == 0 ? "d" : "") + "c|";
    EXPECT_EQ (frames, expected);

    // A tick that stops one timer and deletes another: neither is called after it.
    auto doomed = std::make_unique<LoggingTimer> (log, 'e');
    doomed->startTimer (33);
    fast.onTick = [&] { late.stopTimer(); doomed.reset(); };
    log.clear();
    clock->advance();
    EXPECT_EQ (log.find ('c'), std::string::npos) << log;
    EXPECT_EQ (log.find ('e'), std::string::npos) << log;
    EXPECT_FALSE (late.isTimerRunning());
    EXPECT_EQ (clock->getNumTimers(), 3);

    fast.onTick = nullptr;
    for (auto* t : std::initializer_list<FrameTimer*> { &fast, &half, &slow })
        t->stopTimer();
    EXPECT_EQ (clock->getNumTimers(), 0);
    EXPECT_FALSE (clock->isRunning());
}

TEST (FrameClock, TheWindowsAnimatedViewsTickOnTheOneClock)
{
    juce::SharedResourcePointer<FrameClock> clock;
    ASSERT_EQ (clock->getNumTimers(), 0);
    VeskAudioProcessor processor;
    {
        VeskAudioProcessorEditor editor (processor);
        // The window's own tick, the space view, the stage and the noise field at least.
        EXPECT_GE (clock->getNumTimers(), 4);
        EXPECT_TRUE (clock->isRunning());
    }
    // Nothing of the closed window is left on the clock to be called.
    EXPECT_EQ (clock->getNumTimers(), 0);
    EXPECT_FALSE (clock->isRunning());
}

TEST (FrameClock, FramesFollowAWindowsBlanksAndTheTimerTakesThemBackWhenBlanksStop)
{
    juce::SharedResourcePointer<FrameClock> clock;
    std::string log;
    LoggingTimer timer (log, 'a');
    timer.startTimer (33);

    // Blanks at the display rates a window may tick at: about one frame per 33 ms whatever the rate.
    double now = 1000.0;
    for (const double blankMs : { 16.0, 1000.0 / 60.0, 1000.0 / 30.0, 10.0, 1000.0 / 144.0, 40.0 })
    {
        SCOPED_TRACE (blankMs);
        const auto before = clock->getFrames();
        const double start = now;
        while (now < start + 3300.0)
        {
            clock->blank (now);
            now += blankMs;
        }
        EXPECT_TRUE (clock->isPacedByBlanks());
        const double expected = blankMs > 33.0 ? 3300.0 / blankMs : 100.0;
        EXPECT_NEAR ((double) (clock->getFrames() - before), expected, 0.06 * expected);
    }

    // While blanks come, the clock's own timer adds no frames; once they stop, it ticks again.
    const auto before = clock->getFrames();
    clock->check (now);
    EXPECT_EQ (clock->getFrames(), before);
    clock->check (now + 150.0);
    EXPECT_FALSE (clock->isPacedByBlanks());
    EXPECT_EQ (clock->getFrames(), before + 1);

    // A stall of the blanks gives one frame, not a burst to catch up.
    clock->blank (now);
    const auto afterResume = clock->getFrames();
    clock->blank (now + 500.0);
    EXPECT_EQ (clock->getFrames(), afterResume + 1);
    timer.stopTimer();
    EXPECT_FALSE (clock->isPacedByBlanks());
}

TEST (PointerRepaints, TheWindowRefreshesAt30HzAndPointerUsePaintsAt60HzUntilItRests)
{
    // An open window leaves the framework's refresh timer at the frame clock's rate.
    VeskAudioProcessor processor;
    auto editor = std::make_unique<VeskAudioProcessorEditor> (processor);
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        EXPECT_LE (display.verticalFrequencyHz.value_or (1000.0), vesk::ui::PointerRepaints::refreshHz);
    editor.reset();

    struct Counting : juce::Component
    {
        int paints = 0;
        void paint (juce::Graphics& g) override
        {
            ++paints;
            g.fillAll (juce::Colours::black);
        }
    } window;
    window.setOpaque (true);
    window.setBounds (40, 40, 120, 80);
    window.addToDesktop (0);
    window.setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    ASSERT_GT (window.paints, 0);

    juce::SharedResourcePointer<vesk::ui::PointerRepaints> repaints;
    const juce::uint32 t = 100000;
    repaints->poke (t);
    EXPECT_TRUE (repaints->isRunning());

    // A pending repaint is painted at once, not on the next refresh.
    const int before = window.paints;
    window.repaint();
    repaints->check (t + 16, false);
    EXPECT_EQ (window.paints, before + 1);

    // It keeps running while the pointer is in use or a button is held, and stops once it rests.
    repaints->check (t + vesk::ui::PointerRepaints::holdMs - 1, false);
    EXPECT_TRUE (repaints->isRunning());
    repaints->check (t + 10 * vesk::ui::PointerRepaints::holdMs, true);
    EXPECT_TRUE (repaints->isRunning());
    repaints->check (t + vesk::ui::PointerRepaints::holdMs, false);
    EXPECT_FALSE (repaints->isRunning());
    window.removeFromDesktop();
}
