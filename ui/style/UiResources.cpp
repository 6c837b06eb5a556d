/*
 * Turns embedded font and image data into typefaces and images, caches them by file name, and
 * builds the text and image helpers for painting on top. Helpers reach the cache through
 * getShared(), so unless someone else holds it, it lasts for that one call. Image lookups go from
 * the map to the pending list to a decode on the calling thread, while prefetch jobs fill the same
 * map from a pool. One lock guards the maps and the pending list.
 */
#include "ui/style/UiResources.h"
#include <algorithm>
#include "common/UiTable.h"

std::shared_ptr<UiResources> UiResources::getShared()
{
    // The weak pointer remembers the live cache without keeping it alive.
    static juce::SpinLock weakLock;
    static std::weak_ptr<UiResources> live;

    // Held across the check and the creation, so two threads asking at once cannot each make a
    // cache.
    const juce::SpinLock::ScopedLockType sl (weakLock);
    if (auto existing = live.lock())
        return existing;

    auto created = std::make_shared<UiResources>();
    live = created;
    return created;
}

juce::Typeface::Ptr UiResources::getTypeface (const juce::String& fileName)
{
    const juce::ScopedLock sl (lock);
    auto& entry = typefaces[fileName];
    if (entry == nullptr)
    {
        int size = 0;
        if (const auto* data = vesk::getUiResourceByFileName (fileName.toRawUTF8(), size); data != nullptr && size > 0)
            entry = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }
    return entry;
}

std::function<void()> UiResources::beforePrefetchDecode;

UiResources::~UiResources()
{
    // Jobs use this object through a raw pointer, so they are stopped before the members go. The
    // lock is not taken here, because a job under way needs it to store its image.
    if (prefetcher != nullptr)
        prefetcher->removeAllJobs (true, 5000);
    prefetcher.reset();
}

juce::Image UiResources::decode (const juce::String& fileName)
{
    int size = 0;
    if (const auto* data = vesk::getUiResourceByFileName (fileName.toRawUTF8(), size); data != nullptr && size > 0)
        return juce::ImageFileFormat::loadFrom (data, (size_t) size);
    return {};
}

juce::Image UiResources::getImage (const juce::String& fileName)
{
    {
        const juce::ScopedLock sl (lock);
        if (const auto found = images.find (fileName); found != images.end() && found->second.isValid())
            return found->second;
        if (pending.contains (fileName))
            return {}; // arriving: drawn around until then
    }
    auto decoded = decode (fileName);
    const juce::ScopedLock sl (lock);
    auto& entry = images[fileName];
    // The lock was free during the decode, so another thread may have stored this image meanwhile;
    // the first valid one stays and is shared.
    if (! entry.isValid())
        entry = decoded;
    return entry;
}

void UiResources::prefetch (const juce::StringArray& fileNames)
{
    const juce::ScopedLock sl (lock);
    if (prefetcher == nullptr)
        prefetcher = std::make_unique<juce::ThreadPool> (2);
    for (const auto& name : fileNames)
    {
        // The count comes first because indexing the map would insert an empty entry.
        if (pending.contains (name) || (images.count (name) != 0 && images[name].isValid()))
            continue;
        pending.add (name);
        // The hook is copied when the job is queued, so changing it later does not affect this
        // job.
        prefetcher->addJob ([this, name, gate = beforePrefetchDecode]
        {
            if (gate)
                gate();
            auto decoded = decode (name);
            const juce::ScopedLock jobLock (lock);
            auto& entry = images[name];
            if (! entry.isValid())
                entry = decoded;
            // Removed under the same lock that stored the image, so no lookup finds it neither
            // pending nor stored. After a failed decode the next getImage() tries again itself.
            pending.removeString (name);
        });
    }
}

bool UiResources::isArriving (const juce::String& fileName) const
{
    const juce::ScopedLock sl (lock);
    return pending.contains (fileName);
}

bool UiResources::isPrefetching() const
{
    const juce::ScopedLock sl (lock);
    return ! pending.isEmpty();
}

juce::Image UiResources::getImageForSize (const juce::String& fileName, int targetWidth)
{
    auto base = getImage (fileName);
    if (! base.isValid())
        return {};

    const juce::ScopedLock sl (lock);
    // At least 1, since with 0 the halving loop below would never end.
    const int target = std::max (targetWidth, 1);
    int width = base.getWidth();
    if (width / 2 < target)
        return base;

    int halvings = 0;
    // For width 1000 and target 200 this goes 500, 250 and stops, as 125 is too small: two
    // halvings, key suffix "@2".
    while (width / 2 >= target)
    {
        width /= 2;
        ++halvings;
    }

    auto& entry = images[fileName + "@" + juce::String (halvings)];
    if (! entry.isValid())
    {
        auto copy = base;
        for (int i = 0; i < halvings; ++i)
            copy = copy.rescaled (std::max (1, copy.getWidth() / 2), std::max (1, copy.getHeight() / 2),
                                  juce::Graphics::highResamplingQuality);
        entry = copy;
    }
    return entry;
}

namespace vesk::ui
{
juce::Typeface::Ptr getFontTypeface (int weight)
{
    // Weights outside the table are clamped: -1 gives regular, 9 gives black.
    return UiResources::getShared()->getTypeface (fontFiles[(size_t) juce::jlimit (0, 3, weight)]);
}

juce::Font makeFont (float height, int weight)
{
    if (auto tf = getFontTypeface (weight))
        return juce::Font (tf).withHeight (height);

    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height,
                       weight >= 2 ? juce::Font::bold : juce::Font::plain);
}

juce::Font makeMonoFont (float height)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain);
}

juce::Image getUiImage (const juce::String& fileName)
{
    return UiResources::getShared()->getImage (fileName);
}

juce::Image getScaledImage (const juce::String& fileName, float width)
{
    return UiResources::getShared()->getImageForSize (fileName, juce::roundToInt (std::max (width, 1.0f)));
}

float legibleHeight (float height, float pixelScale)
{
    // A height of 6 becomes 8 at scale 1 and 16 at scale 0.5, but stays 6 at scale 2. A scale of
    // zero or less leaves it alone and avoids the division.
    return pixelScale > 0.0f ? std::max (height, minTextPixels / pixelScale) : height;
}

float legibleHeight (juce::Graphics& g, float height)
{
    return legibleHeight (height, g.getInternalContext().getPhysicalPixelScaleFactor());
}

void drawCaps (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height,
               juce::Colour colour, juce::Justification justification, int weight)
{
    g.setFont (makeFont (legibleHeight (g, height), weight).withExtraKerningFactor (0.18f));
    g.setColour (colour);
    g.drawText (text.toUpperCase(), area, justification, false);
}

float getTextWidth (const juce::Font& font, const juce::String& text)
{
    if (text.isEmpty())
        return 0.0f;

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // The range 0, -1 takes in all glyphs, and true counts whitespace too.
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

float getCapsWidth (const juce::String& text, float height, float pixelScale)
{
    // Kerning, capitals and height rule must match drawCaps(), or the measured width no longer
    // fits the drawn text.
    return getTextWidth (makeFont (legibleHeight (height, pixelScale), 2).withExtraKerningFactor (0.18f), text.toUpperCase());
}
} // namespace vesk::ui
