#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

class VeskAudioProcessor;

/** The randomizer's tables and its one-parameter draw. The groups are the switches of the
    window's randomize page; the ranges keep drawn values musical, widening with the amount.
    Tables: any thread. Draws: message thread (they advance the caller's generator). */
namespace vesk
{
struct RandomizeGroup
{
    juce::String id;
    juce::String label;
    juce::String category;
    juce::StringArray parameterIds;
    bool enabledByDefault = false;
};

/** The 29 groups in the order randomize visits them; the first, "vesk", names no parameter and
    loads a random learned space. */
const std::vector<RandomizeGroup>& getRandomizeGroups();

/** The musical window of a float parameter, in its plain units. */
struct RandomizeRange
{
    const char* parameterId;
    float lo, hi;
    /** Sometimes set to its neutral value instead (0, or no rate reduction for rate). */
    bool mayRestAtNeutral;
};

/** The 23 windows, or null when the parameter has none. */
const RandomizeRange* findRandomizeRange (const juce::String& parameterId);

/** A new plain value for one parameter. amount (clamped to 0..1) sets how far it may stray:
    switches and choices change with a chance rising from 0.1 to 1 and never land on their
    current entry; windowed floats start within 40 % of their window around its centre and reach
    the whole range at 1, resting at neutral with a chance falling from 0.5 to 0. */
float randomParameterValue (juce::RangedAudioParameter& parameter, const juce::String& id, double amount,
                            juce::Random& random);

/** Sets the parameter with this ID to a plain value (snapped) inside a change gesture; nothing
    when there is no such parameter. */
void setParameterValue (VeskAudioProcessor& processor, const juce::String& id, float plainValue);
} // namespace vesk
