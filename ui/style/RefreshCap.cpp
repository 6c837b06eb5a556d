#include "ui/style/RefreshCap.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk::ui
{
void capDisplayRefreshRates (double maxHz)
{
    // The list is the framework's own, handed out read-only; it is rebuilt when the displays
    // change, and the window calls this again when it is resized or moved.
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    for (auto& display : displays.displays)
    {
        const double hz = display.verticalFrequencyHz.value_or (0.0);
        if (! (hz > 0.0 && hz <= maxHz))
            display.verticalFrequencyHz = maxHz;
    }
}
} // namespace vesk::ui
