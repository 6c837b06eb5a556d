// The built-in interface assets: the table's order and names, every image decodes at its pixel
// size, every font yields a typeface, and the key caps can be stretched without seams.
#include "common/UiTable.h"
#include "ui/style/UiResources.h"
#include <UiData.h>
#include <gtest/gtest.h>

namespace
{
// One expected entry of the built-in asset table. The pixel size is checked for PNG and JPEG files
// only.
struct Asset
{
    const char* file;
    int width, height; // 0 x 0: font or vector
};

// Entries are compared with UiData by index, so a new asset must go in at the same position as in
// the generated list, which is not alphabetical throughout.
const Asset assets[] = {
    { "CormorantGaramond-MediumItalic.ttf", 0, 0 },
    { "Satoshi-Black.otf", 0, 0 },
    { "Satoshi-Bold.otf", 0, 0 },
    { "Satoshi-Medium.otf", 0, 0 },
    { "Satoshi-Regular.otf", 0, 0 },
    { "card_charcoal.jpg", 800, 597 },
    { "card_plaster.jpg", 800, 597 },
    { "card_plum.jpg", 800, 597 },
    { "card_red.jpg", 800, 597 },
    { "card_rose.jpg", 800, 597 },
    { "jack.png", 160, 160 },
    { "key_black.png", 200, 200 },
    { "key_glow_off.png", 200, 200 },
    { "key_glow_on.png", 200, 200 },
    { "key_paper.png", 200, 200 },
    { "knob_black.png", 320, 320 },
    { "knob_paper.png", 320, 320 },
    { "led_off.png", 96, 96 },
    { "led_on.png", 96, 96 },
    { "logo.png", 318, 89 },
    { "minikey_off.png", 120, 120 },
    { "panel_advanced.jpg", 560, 990 },
    { "j6_key_black.png", 420, 208 },
    { "j6_key_cream.png", 420, 216 },
    { "j6_key_square.png", 242, 256 },
    { "j6_knob.png", 383, 384 },
    { "j6_panel.jpg", 1344, 760 },
    { "vesk_logo.svg", 0, 0 },
    { "vesk_mark.svg", 0, 0 },
    { "screw_black.png", 72, 72 },
    { "screw_paper.png", 72, 72 },
    { "tex_black.jpg", 1024, 1024 },
    { "tex_paper.jpg", 1024, 1024 },
    { "toggle.png", 200, 200 },
    { "ui_stage.jpg", 1600, 905 },
};

// Copies a built-in file into a block of its own; an unknown name gives an empty block.
juce::MemoryBlock bytesOf (const char* file)
{
    int size = 0;
    const auto* data = vesk::getUiResourceByFileName (file, size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}
} // namespace

TEST (UiData, HoldsTheAssetsInOrderUnderTheirFileNames)
{
    // Stops the test on a count mismatch, because the loop below indexes assets with UiData's
    // count and could run past its end.
    ASSERT_EQ (UiData::namedResourceListSize, (int) std::size (assets));
    for (int i = 0; i < UiData::namedResourceListSize; ++i)
    {
        SCOPED_TRACE (assets[i].file);
        EXPECT_STREQ (UiData::originalFilenames[i], assets[i].file);
        // Goes from index to identifier and back to the file name, so the parallel lists must
        // agree with each other as well as with the table.
        EXPECT_STREQ (UiData::getNamedResourceOriginalFilename (UiData::namedResourceList[i]), assets[i].file);
    }
    // Pins how identifiers are formed: Satoshi-Black.otf loses its hyphen and its dot becomes an
    // underscore.
    EXPECT_STREQ (UiData::namedResourceList[1], "SatoshiBlack_otf");
}

TEST (UiData, LooksFilesUpByExactName)
{
    // Starting at -1 shows that the call wrote the size itself; a failed lookup must set it to 0.
    int size = -1;
    const auto* medium = vesk::getUiResourceByFileName ("Satoshi-Medium.otf", size);
    int idSize = 0;
    ASSERT_NE (medium, nullptr);
    // Equal pointers mean that both lookups hand out the same embedded bytes, not a copy.
    EXPECT_EQ (medium, UiData::getNamedResource ("SatoshiMedium_otf", idSize));
    EXPECT_EQ (size, idSize);
    EXPECT_GT (size, 10000);

    // Wrong case, the identifier form and a name without its extension must all miss: there is no
    // loose matching.
    for (const char* missing : { "satoshi-medium.otf", "SatoshiMedium_otf", "", "j6_knob" })
    {
        SCOPED_TRACE (missing);
        size = -1;
        EXPECT_EQ (vesk::getUiResourceByFileName (missing, size), nullptr);
        EXPECT_EQ (size, 0);
    }
    size = -1;
    EXPECT_EQ (vesk::getUiResourceByFileName (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);

    // The reverse of the lookup above: identifiers are accepted here and file names are not. The
    // cast gives the list one element type, which a bare nullptr would prevent.
    for (const char* id : { (const char*) nullptr, "", "Satoshi-Medium.otf" })
    {
        size = -1;
        EXPECT_EQ (UiData::getNamedResource (id, size), nullptr);
        EXPECT_EQ (size, 0);
    }
    EXPECT_EQ (UiData::getNamedResourceOriginalFilename ("SatoshiMedium"), nullptr);
}

TEST (UiData, EveryImageDecodesAtItsSizeAndEveryFontMakesATypeface)
{
    // Holding the pointer keeps the shared cache alive for the whole loop instead of letting it be
    // rebuilt for each asset.
    auto cache = UiResources::getShared();
    for (const auto& a : assets)
    {
        SCOPED_TRACE (a.file);
        const juce::String name (a.file);
        if (name.endsWith (".png") || name.endsWith (".jpg"))
        {
            const auto image = cache->getImage (name);
            ASSERT_TRUE (image.isValid());
            EXPECT_EQ (image.getWidth(), a.width);
            EXPECT_EQ (image.getHeight(), a.height);
            // PNG files must arrive with an alpha channel and JPEG files without one.
            EXPECT_EQ (image.getFormat(), name.endsWith (".png") ? juce::Image::ARGB : juce::Image::RGB);
        }
        else if (name.endsWith (".svg"))
        {
            auto svg = bytesOf (a.file).toString();
            auto drawable = juce::Drawable::createFromSVG (*juce::parseXML (svg));
            ASSERT_NE (drawable, nullptr);
            EXPECT_GT (drawable->getDrawableBounds().getWidth(), 50.0f);
            // A file with text elements, style attributes or gradients fails here even if it
            // parses and has bounds.
            EXPECT_FALSE (svg.contains ("<text") || svg.contains ("style=") || svg.contains ("Gradient"));
        }
        else
        {
            auto tf = cache->getTypeface (name);
            ASSERT_NE (tf, nullptr);
            EXPECT_GT (tf->getStringWidth ("vesk"), 0.0f);
        }
    }
}

TEST (UiData, LogoRecolours)
{
    // The window recolours the logo's black: every filled path must be plain black.
    auto svg = bytesOf ("vesk_logo.svg").toString();
    auto drawable = juce::Drawable::createFromSVG (*juce::parseXML (svg));
    ASSERT_NE (drawable, nullptr);
    // Only exact black is replaced, so a path filled with a near-black such as 0xff010101 would
    // keep its colour and be counted in other below.
    drawable->replaceColour (juce::Colours::black, juce::Colours::red);
    juce::Image image (juce::Image::ARGB, 200, 80, true);
    {
        juce::Graphics g (image);
        drawable->drawWithin (g, { 0.0f, 0.0f, 200.0f, 80.0f }, juce::RectanglePlacement::centred, 1.0f);
    }
    int red = 0, other = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Antialiased edges are blended with the transparent background, so only fully opaque
            // pixels are judged.
            if (c.getAlpha() == 255)
                (c.getRed() > 200 && c.getGreen() < 30 ? red : other)++;
        }
    // Without this lower bound, a logo that drew nothing would pass, since other would be 0 as
    // well.
    EXPECT_GT (red, 1000);
    EXPECT_EQ (other, 0);
}

TEST (UiData, KeyCapsStretchWithoutSeams)
{
    // Three-slice drawing stretches the columns between the end caps: they must all be alike.
    for (const char* file : { "j6_key_black.png", "j6_key_cream.png" })
    {
        SCOPED_TRACE (file);
        const auto image = UiResources::getShared()->getImage (file);
        ASSERT_TRUE (image.isValid());
        // For the 420 x 208 cap this is 99 (99.84 cut down), so columns 99 to 320 are compared;
        // for the 420 x 216 one it is 103, giving columns 103 to 316.
        const int cap = (int) (0.48f * (float) image.getHeight());
        int differing = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = cap; x < image.getWidth() - cap; ++x)
                differing += image.getPixelAt (x, y) != image.getPixelAt (cap, y);
        EXPECT_EQ (differing, 0);
        // ...and the key is really there in the middle.
        EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2).getAlpha(), 255);
    }
}

TEST (UiData, PanelTextureTilesWithoutASeam)
{
    // The step across the wrap (last column to first) is no larger than a step inside the image.
    const auto image = UiResources::getShared()->getImage ("j6_panel.jpg");
    ASSERT_TRUE (image.isValid());
    // Mean absolute brightness difference between two columns, taken row by row so that lighter
    // and darker rows cannot cancel out.
    auto meanStep = [&image] (int xa, int xb)
    {
        double sum = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            sum += std::abs (image.getPixelAt (xa, y).getBrightness() - image.getPixelAt (xb, y).getBrightness());
        return sum / image.getHeight();
    };
    const int w = image.getWidth();
    const double wrap = meanStep (w - 1, 0);
    // With a width of 1344 the pairs are columns 448 and 449, 672 and 673, and 1342 and 1343.
    // Averaging three places keeps one unusually smooth or rough spot from setting the limit.
    const double inside = (meanStep (w / 3, w / 3 + 1) + meanStep (w / 2, w / 2 + 1) + meanStep (w - 2, w - 1)) / 3.0;
    // The comparison is strict, so a completely flat image would fail with 0 on both sides. Only
    // the left-to-right wrap is measured, not top to bottom.
    EXPECT_LT (wrap, 1.5 * inside);
}
