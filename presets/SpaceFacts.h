#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The library's tag vocabularies and the facts derived from a learned space, by which presets
    are filtered, searched and sorted. The lists are built once on first use and never change
    (safe from any thread); computeSpaceFacts keeps no state. */
namespace vesk::presets
{
/** Space types offered for a preset's type: "Vesk", "Hall", "Chamber", ... "FX". */
const juce::StringArray& getTypeTags();
/** Style (character) tags offered for styles: "Bright", "Dark", "Warm", ... "Experimental". */
const juce::StringArray& getStyleTags();
/** Made-for tags offered for whole sounds: "Vocals", "Drums", ... "Bus/Master", "FX". */
const juce::StringArray& getMadeForTags();
/** Derived decay tags: "Short", "Medium", "Long". */
const juce::StringArray& getDecayTags();
/** Derived tone tags, also the tone sort order: "Dark", "Neutral", "Bright". */
const juce::StringArray& getToneTags();
/** Source tags: "Factory", "File", "Recorded". */
const juce::StringArray& getSourceTags();

/** What the library knows of a learned space without loading it. */
struct SpaceFacts
{
    juce::String decayTag;  // "Short", "Medium" or "Long"; empty for an invalid space
    juce::String toneTag;   // "Dark", "Neutral" or "Bright"; empty for an invalid space
    juce::String sourceTag; // the space's origin when it is a source tag, else the caller's default
    float medianT60 = 0.0f; // seconds; 0 for a steady or invalid space
    float tilt = 0.0f;      // dB, mean tone deviation 2-12 kHz minus 80-500 Hz; 0 when invalid
};

/** "Short" for a steady space or a median decay below 0.6 s, "Medium" up to 2 s, "Long" above. */
juce::String getDecayTagFor (bool steady, float medianT60);
/** "Dark" below -4 dB, "Bright" above 8 dB, "Neutral" between (both ends included). */
juce::String getToneTagFor (float tiltDb);

/** Decay below 0.6 s (or a steady space) is Short, up to 2 s Medium, above Long. Tilt below
    -4 dB is Dark, above 8 dB Bright, else Neutral. Both numbers are always finite. */
SpaceFacts computeSpaceFacts (const juce::ValueTree& analysis, const juce::String& defaultSource);
} // namespace vesk::presets
