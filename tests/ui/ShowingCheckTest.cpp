// The animation timers' showing check answers as Component::isShowing does.
#include "ui/style/ShowingCheck.h"
#include <gtest/gtest.h>

// One ShowingCheck object serves every step, so an answer it kept from an earlier step would show
// up as a mismatch with isShowing.
TEST (ShowingCheck, FollowsVisibilityOfTheComponentAndItsParents)
{
    juce::Component window, panel, view;
    window.setBounds (0, 0, 200, 150);
    panel.setBounds (10, 10, 100, 100);
    view.setBounds (5, 5, 50, 50);
    window.addAndMakeVisible (panel);
    panel.addAndMakeVisible (view);
    vesk::ui::ShowingCheck showing;

    EXPECT_FALSE (showing (view)); // no window on the desktop yet
    window.addToDesktop (0);
    window.setVisible (true);
    struct Step
    {
        const char* what;
        std::function<void()> change;
    };
    // Each change acts on the state the previous one left, so the order matters: a level is shown
    // again before the next one is hidden, leaving one cause at a time.
    const Step steps[] = {
        { "shown", [] {} },
        { "view hidden", [&] { view.setVisible (false); } },
        { "view shown again", [&] { view.setVisible (true); } },
        { "parent hidden", [&] { panel.setVisible (false); } },
        { "parent shown again", [&] { panel.setVisible (true); } },
        { "window hidden", [&] { window.setVisible (false); } },
        { "window shown again", [&] { window.setVisible (true); } },
        { "window taken off the desktop", [&] { window.removeFromDesktop(); } },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.change();
        EXPECT_EQ (showing (view), view.isShowing()); // at once, not a quarter second later
    }
    // Comparing two answers cannot tell which value they share, so the end state is also checked
    // outright.
    EXPECT_FALSE (showing (view));
}
