#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

/** The about card over the whole window: logo, tagline, version, five short sections, a footer
    with the maker's addresses and three pill buttons (tour, website, close). Escape, "close" or a
    press outside the card hides it; while it has the focus no key reaches the window below.
    Message thread only. */
class AboutOverlay : public juce::Component
{
public:
    AboutOverlay();
    ~AboutOverlay() override;

    /** Called by the tour button after the overlay has hidden. */
    std::function<void()> onStartTour;

    /** The card: at most 620 x 680, centred, at least 20 from the sides and 15 from top and bottom. */
    juce::Rectangle<int> getCardBounds() const;
    /** The footer's text at the current date. */
    static juce::String getFooterText();

    juce::TextButton& getTourButton() { return tourButton; }
    juce::TextButton& getWebsiteButton() { return websiteButton; }
    juce::TextButton& getCloseButton() { return closeButton; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

private:
    juce::TextButton tourButton { "tour" }, websiteButton { "website" }, closeButton { "close" };
    std::unique_ptr<juce::Drawable> logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutOverlay)
};
