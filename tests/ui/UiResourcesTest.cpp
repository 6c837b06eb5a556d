// The shared font and image cache, the font factory and caps text.
#include "UiProbe.h"
#include "ui/style/SorvanLookAndFeel.h"
#include "ui/style/UiResources.h"
#include <gtest/gtest.h>

TEST (UiResources, IsSharedWhileHeldAndRebuiltAfterRelease)
{
    std::weak_ptr<UiResources> first;
    {
        SorvanLookAndFeel a, b;
        EXPECT_EQ (a.resources, b.resources);
        EXPECT_EQ (a.resources, UiResources::getShared());
        first = a.resources;
    }
    EXPECT_TRUE (first.expired());

    auto fresh = UiResources::getShared();
    EXPECT_NE (fresh, nullptr);
    EXPECT_EQ (fresh, UiResources::getShared());
}

TEST (UiResources, MissingFilesGiveNothing)
{
    auto cache = UiResources::getShared();
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        EXPECT_FALSE (cache->getImage ("nothing.png").isValid());
        EXPECT_FALSE (cache->getImageForSize ("nothing.png", 10).isValid());
        EXPECT_EQ (cache->getTypeface ("nothing.otf"), nullptr);
    }
    // A font file asked for as an image does not decode.
    EXPECT_FALSE (cache->getImage ("Satoshi-Bold.otf").isValid());
}

TEST (UiResources, PicksTheSmallestHalvingThatStillCoversTheWidth)
{
    auto cache = UiResources::getShared();
    const auto base = cache->getImage ("j6_knob.png"); // 383 x 384
    ASSERT_EQ (base.getWidth(), 383);

    struct Case
    {
        int target, width, height;
    };
    const Case cases[] = {
        { 383, 383, 384 }, { 500, 383, 384 }, { 192, 383, 384 }, // less than twice the target: the file itself
        { 191, 191, 192 }, { 100, 191, 192 }, { 96, 191, 192 },  // halved once
        { 95, 95, 96 },    { 48, 95, 96 },    { 47, 47, 48 },
        { 1, 1, 1 },       { 0, 1, 1 },       { -7, 1, 1 }, // 8 halvings, never below 1 x 1
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        const auto image = cache->getImageForSize ("j6_knob.png", c.target);
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
    }

    // The file itself is returned as is; a halved copy is made once and kept.
    EXPECT_EQ (cache->getImageForSize ("j6_knob.png", 300), base);
    EXPECT_EQ (cache->getImageForSize ("j6_knob.png", 100), cache->getImageForSize ("j6_knob.png", 120));
    EXPECT_NE (cache->getImageForSize ("j6_knob.png", 100), cache->getImageForSize ("j6_knob.png", 60));

    // The copies are resampled, not picked: a halved copy keeps the face's mean brightness.
    auto mean = [] (const juce::Image& im)
    {
        double sum = 0;
        for (int y = 0; y < im.getHeight(); ++y)
            for (int x = 0; x < im.getWidth(); ++x)
                sum += im.getPixelAt (x, y).getPerceivedBrightness() * im.getPixelAt (x, y).getFloatAlpha();
        return sum / (im.getWidth() * im.getHeight());
    };
    EXPECT_NEAR (mean (cache->getImageForSize ("j6_knob.png", 95)), mean (base), 0.02);
}

TEST (UiResources, ScaledImageRoundsAndClampsTheWidth)
{
    EXPECT_EQ (vesk::ui::getScaledImage ("j6_knob.png", 95.4f).getWidth(), 95);
    EXPECT_EQ (vesk::ui::getScaledImage ("j6_knob.png", 94.6f).getWidth(), 95);
    EXPECT_EQ (vesk::ui::getScaledImage ("j6_knob.png", 0.2f).getWidth(), 1);
}

TEST (UiResources, FontsComeInFourWeightsOfTheBuiltInFamily)
{
    auto keepAlive = UiResources::getShared();
    const char* styles[] = { "Regular", "Medium", "Bold", "Black" };
    for (int weight = 0; weight < 4; ++weight)
    {
        SCOPED_TRACE (weight);
        auto tf = vesk::ui::getFontTypeface (weight);
        ASSERT_NE (tf, nullptr);
        EXPECT_EQ (tf->getStyle(), styles[weight]);
        const auto font = vesk::ui::makeFont (17.5f, weight);
        EXPECT_EQ (font.getTypefacePtr(), tf);
        EXPECT_FLOAT_EQ (font.getHeight(), 17.5f);
        EXPECT_EQ (font.getTypefaceName(), tf->getName());
    }
    // Heavier weights are wider.
    EXPECT_LT (vesk::ui::getTextWidth (vesk::ui::makeFont (20, 0), "VESK"),
               vesk::ui::getTextWidth (vesk::ui::makeFont (20, 3), "VESK"));

    const auto mono = vesk::ui::makeMonoFont (12.0f);
    EXPECT_EQ (mono.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    EXPECT_FLOAT_EQ (mono.getHeight(), 12.0f);
}

TEST (UiResources, CapsWidthIsTheKernedCapitalsInBold)
{
    EXPECT_EQ (vesk::ui::getCapsWidth ("", 12.0f), 0.0f);
    const auto kerned = vesk::ui::makeFont (12.0f, 2).withExtraKerningFactor (0.18f);
    EXPECT_FLOAT_EQ (vesk::ui::getCapsWidth ("dry / wet", 12.0f), vesk::ui::getTextWidth (kerned, "DRY / WET"));
    EXPECT_FLOAT_EQ (vesk::ui::getCapsWidth ("dry / wet", 12.0f), vesk::ui::getCapsWidth ("DRY / WET", 12.0f));
    EXPECT_GT (vesk::ui::getCapsWidth ("dry / wet", 12.0f), vesk::ui::getTextWidth (vesk::ui::makeFont (12.0f, 2), "DRY / WET"));
}

TEST (UiResources, DrawCapsWritesCapitalsThatFitTheirWidth)
{
    // The ink of the drawn caps spans about the measured width (no ellipsis, capitals).
    const auto image = uiprobe::paint (300, 40, [] (juce::Graphics& g)
                                       { vesk::ui::drawCaps (g, "wave", { 0, 0, 300, 40 }, 20.0f, juce::Colours::white,
                                                             juce::Justification::centredLeft, 2); },
                                       1.0f, juce::Colours::black);
    const auto ink = uiprobe::inkBounds (image, juce::Colours::black);
    const float width = vesk::ui::getCapsWidth ("wave", 20.0f);
    // The measured width ends with the extra letter space after the last capital.
    EXPECT_LE ((float) ink.getWidth(), width + 1.0f);
    EXPECT_GE ((float) ink.getWidth(), width - 0.18f * 20.0f - 4.0f);
    // Capitals: taller than the lower-case x-height of the face.
    EXPECT_GE ((float) ink.getHeight(), 0.9f * vesk::ui::makeFont (20.0f, 2).getTypefacePtr()->getAscent() * 20.0f * 0.8f);
}
