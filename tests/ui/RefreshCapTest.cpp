// The cap on the refresh rate the framework's window timers read from the displays.
#include "ui/style/RefreshCap.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <optional>

TEST (RefreshCap, RatesAboveTheCapOrMissingAreLoweredAndLowerOnesKept)
{
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    ASSERT_FALSE (displays.displays.isEmpty());
    const auto saved = displays.displays;

    const std::pair<std::optional<double>, double> cases[] = {
        { std::nullopt, 60.0 }, // reported none: the framework would tick at 100 Hz
        { 0.0, 60.0 },
        { 144.0, 60.0 },
        { 60.0, 60.0 },
        { 50.0, 50.0 },
    };
    for (const auto& [reported, expected] : cases)
    {
        for (auto& d : displays.displays)
            d.verticalFrequencyHz = reported;
        vesk::ui::capDisplayRefreshRates (60.0);
        for (const auto& d : displays.displays)
        {
            ASSERT_TRUE (d.verticalFrequencyHz.has_value());
            EXPECT_EQ (*d.verticalFrequencyHz, expected) << reported.value_or (-1.0);
        }
    }
    displays.displays = saved;
}
