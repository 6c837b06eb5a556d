#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>

/** The guided tour over the whole window: each step darkens everything but one region, rings it
    in red and shows a card beside it with a title, a text, a step counter and the buttons back,
    next (done on the last step) and skip. It takes the clicks on the darkened area (they reach
    nothing below) and takes no keyboard focus. Files dropped on it end the tour and go on to
    onFilesDropped, so a first-run user who drops a sound at once is heard. Message thread only. */
class TourOverlay : public juce::Component,
                    public juce::FileDragAndDropTarget
{
public:
    struct Step
    {
        juce::Rectangle<int> target; // design units of the window's content
        juce::String title;
        juce::String text;
    };

    TourOverlay();

    /** Called when the tour ends by done or skip (not when it is hidden any other way). */
    std::function<void()> onFinished;
    /** Where files dropped on the tour go, after the tour has ended (onFinished called). */
    std::function<void (const juce::StringArray&)> onFilesDropped;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Takes the steps, shows the overlay in front without focus, at step 0. */
    void start (std::vector<Step> steps);
    /** Shows a step (a negative index shows step 0); an index at or past the end ends the tour. */
    void setStep (int index);
    int getCurrentStep() const { return current; }
    const std::vector<Step>& getSteps() const { return steps; }
    /** The current step's card; empty without steps. */
    juce::Rectangle<int> getCardBounds() const;

    juce::TextButton& getBackButton() { return backButton; }
    juce::TextButton& getNextButton() { return nextButton; }
    juce::TextButton& getSkipButton() { return skipButton; }

    void paint (juce::Graphics&) override;
    void resized() override;

    /** [tests] Paints that drew the dimming as a path rather than as a plain fill or not at all. */
    int getPathPaints() const noexcept { return pathPaints; }
    /** [tests] Paints that drew the step's card. */
    int getCardPaints() const noexcept { return cardPaints; }

private:
    void finish();

    std::vector<Step> steps;
    int current = 0;
    // The height of the current step's text: laid out once per step, not on every paint.
    mutable int bodyHeightStep = -1, bodyHeight = 0;
    int pathPaints = 0, cardPaints = 0;
    juce::TextButton backButton { "back" }, nextButton { "next" }, skipButton { "skip" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TourOverlay)
};
