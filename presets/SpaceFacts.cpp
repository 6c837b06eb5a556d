/*
 * Holds the fixed tag lists and turns a stored analysis tree into the facts a preset is filtered
 * and sorted by. computeSpaceFacts settles the source tag first and stops there for an invalid
 * space; otherwise the median decay picks the decay tag, and the difference between two band means
 * picks the tone tag. Each list is a function-local static, built on the first call, and all
 * callers share that one const object.
 */
#include "presets/SpaceFacts.h"

#include "learning/ToneVoicing.h"
#include "learning/VeskAnalysis.h"

#include <cmath>

namespace vesk::presets
{
const juce::StringArray& getTypeTags()
{
    static const juce::StringArray tags { "Vesk", "Hall", "Chamber", "Plate", "Small Space", "Outdoor", "Object", "Texture", "Lo-Fi", "FX" };
    return tags;
}

const juce::StringArray& getStyleTags()
{
    static const juce::StringArray tags { "Bright", "Dark", "Warm", "Vintage", "Dirty", "Clean", "Airy", "Tight", "Wide", "Ambient", "Metallic", "Experimental" };
    return tags;
}

const juce::StringArray& getMadeForTags()
{
    static const juce::StringArray tags { "Vocals", "Drums", "Keys", "Guitar", "Bass", "Synth", "Bus/Master", "FX" };
    return tags;
}

const juce::StringArray& getDecayTags()
{
    static const juce::StringArray tags { "Short", "Medium", "Long" };
    return tags;
}

const juce::StringArray& getToneTags()
{
    static const juce::StringArray tags { "Dark", "Neutral", "Bright" };
    return tags;
}

const juce::StringArray& getSourceTags()
{
    static const juce::StringArray tags { "Factory", "File", "Recorded" };
    return tags;
}

juce::String getDecayTagFor (bool steady, float medianT60)
{
    // Negating >= sends a NaN median to "Short"; a plain < 0.6f would let it fall through to
    // "Long".
    if (steady || ! (medianT60 >= 0.6f))
        return "Short";
    return medianT60 <= 2.0f ? "Medium" : "Long";
}

juce::String getToneTagFor (float tiltDb)
{
    if (tiltDb < -4.0f)
        return "Dark";
    return tiltDb > 8.0f ? "Bright" : "Neutral";
}

SpaceFacts computeSpaceFacts (const juce::ValueTree& analysis, const juce::String& defaultSource)
{
    const auto space = vesk::readAnalysisFromTree (analysis);
    SpaceFacts facts;
    // Set before the validity check, so an invalid space still has a source. The match is exact:
    // an origin of "file" takes defaultSource.
    facts.sourceTag = getSourceTags().contains (space.origin) ? space.origin : defaultSource;
    if (! space.valid)
        return facts;

    // The reader refuses non-finite values; the guards keep the sort keys usable regardless.
    const float median = std::isfinite (space.medianT60) ? space.medianT60 : 0.0f;
    facts.medianT60 = space.steady ? 0.0f : median;
    facts.decayTag = getDecayTagFor (space.steady, median);

    const auto deviation = vesk::toneDeviation (space, 1.0f);
    const auto count = std::min (deviation.size(), space.toneFreqsHz.size());
    float lowSum = 0.0f, highSum = 0.0f;
    int lowCount = 0, highCount = 0;
    // Points between the two bands, or outside both, count for neither. A low mean of -3 dB and a
    // high mean of 6 dB give a tilt of 9, "Bright".
    for (size_t i = 0; i < count; ++i)
    {
        const auto f = space.toneFreqsHz[i];
        if (f >= 80.0f && f <= 500.0f)
        {
            lowSum += deviation[i];
            ++lowCount;
        }
        else if (f >= 2000.0f && f <= 12000.0f)
        {
            highSum += deviation[i];
            ++highCount;
        }
    }
    // A band without points counts as 0 dB, which avoids a division by zero.
    const float lowMean = lowCount > 0 ? lowSum / (float) lowCount : 0.0f;
    const float highMean = highCount > 0 ? highSum / (float) highCount : 0.0f;
    const float tilt = highMean - lowMean;
    facts.tilt = std::isfinite (tilt) ? tilt : 0.0f;
    facts.toneTag = getToneTagFor (facts.tilt);
    return facts;
}
} // namespace vesk::presets
