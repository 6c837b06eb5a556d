#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>
#include <map>
#include <memory>

/** The process-wide cache of the built-in fonts and images, handed out by file name.

    Each file becomes a typeface or an image once per cache lifetime. A missing or undecodable file
    gives a null entry that is tried again on the next request. The cache lives while someone holds
    it: every look-and-feel keeps one, painting functions take one per call; when the last holder
    lets go, everything decoded is freed and the next request starts afresh.

    A window about to open can have its large images decoded ahead on two background threads
    (prefetch): until one arrives, lookups of it give a null image, which every painter already
    draws around, so the first paint does not wait for the decoding; the window paints again once
    isPrefetching() turns false.

    Thread: lookups are serialised by the cache's lock, which is never held while decoding (used
    from the message thread in practice); getShared() may be called from any thread. */
class UiResources
{
public:
    UiResources() = default;
    /** Waits for a decode under way (at most one image per thread) and drops the rest. */
    ~UiResources();

    /** The live cache, made when none is alive. */
    static std::shared_ptr<UiResources> getShared();

    /** The typeface made from a built-in font file; null when there is none or it cannot be read. */
    juce::Typeface::Ptr getTypeface (const juce::String& fileName);

    /** The decoded built-in image; null when there is none or it does not decode, and while a
        prefetch of it is under way. */
    juce::Image getImage (const juce::String& fileName);

    /** Starts decoding these images on background threads and returns at once. */
    void prefetch (const juce::StringArray& fileNames);
    /** Some prefetched image is still being decoded. */
    bool isPrefetching() const;
    /** This image is still being decoded by a prefetch. */
    bool isArriving (const juce::String& fileName) const;
    /** [tests] Run by each prefetch job before it decodes: a test may hold the decoding back. */
    static std::function<void()> beforePrefetchDecode;

    /** The image, or a copy halved as often as still leaves at least targetWidth pixels, so that
        painting never shrinks by a factor of two or more on the fly. Halved copies are kept under
        the key "name@halvings". */
    juce::Image getImageForSize (const juce::String& fileName, int targetWidth);

private:
    static juce::Image decode (const juce::String& fileName);

    juce::CriticalSection lock;
    std::map<juce::String, juce::Image> images;
    std::map<juce::String, juce::Typeface::Ptr> typefaces;
    juce::StringArray pending; // being decoded by the prefetch
    std::unique_ptr<juce::ThreadPool> prefetcher;

    JUCE_DECLARE_NON_COPYABLE (UiResources)
};

namespace vesk::ui
{
/** The palette. */
namespace colours
{
    inline const juce::Colour ink { 0xff1b1a18 };
    inline const juce::Colour grey { 0xff8a867f };
    inline const juce::Colour red { 0xffba2727 };
    inline const juce::Colour lightRed { 0xffe24a4a };
    inline const juce::Colour glowRed { 0xffd23232 };
    inline const juce::Colour cream { 0xfff5f3ef };
    inline const juce::Colour softCream { 0xffe9e5dc };
    inline const juce::Colour rule { 0xff2a2525 };
    inline const juce::Colour ruleLight { 0xff3a3434 };
    inline const juce::Colour wire = cream.withAlpha ((juce::uint8) 0xbd);
} // namespace colours

/** Font weights: 0 regular, 1 medium, 2 bold, 3 black; index = weight. */
inline constexpr std::array<const char*, 4> fontFiles { "Satoshi-Regular.otf", "Satoshi-Medium.otf",
                                                        "Satoshi-Bold.otf", "Satoshi-Black.otf" };

/** The shared cache's typeface for a weight (clamped to 0..3); null when the face is missing. */
juce::Typeface::Ptr getFontTypeface (int weight);

/** A font of the built-in family at a weight; the framework's sans-serif (bold from weight 2)
    when the face is missing. */
juce::Font makeFont (float height, int weight);

/** The framework's monospaced font, plain. */
juce::Font makeMonoFont (float height);

juce::Image getUiImage (const juce::String& fileName);

/** The cached image pre-halved for a width in physical pixels (clamped to at least 1, rounded). */
juce::Image getScaledImage (const juce::String& fileName, float width);

/** The smallest font height, in device pixels, at which the renderer draws the family's capitals
    so that they read (below it C reads as O and S as B). */
inline constexpr float minTextPixels = 8.0f;

/** A text height in the context's units, raised where it would be drawn smaller than
    minTextPixels device pixels: at small zoom the smallest texts stay legible. */
float legibleHeight (float height, float pixelScale);
float legibleHeight (juce::Graphics& g, float height);

/** Draws text in capitals with extra kerning 0.18, never with an ellipsis; the height is raised
    to a legible one where the context draws small. */
void drawCaps (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height,
               juce::Colour colour, juce::Justification justification, int weight = 2);

/** The width drawCaps needs for the text at that height in weight 2 (0 for empty text), drawn
    at that many device pixels per unit. */
float getCapsWidth (const juce::String& text, float height, float pixelScale = 1.0f);

/** The width of a line of text in a font: the union of the laid-out glyphs' bounds. */
float getTextWidth (const juce::Font& font, const juce::String& text);
} // namespace vesk::ui
