#pragma once

#include "tools/content/Recipes.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Renders what a microphone would record when a short clap sounds in the space a recipe
    describes. The built-in learned spaces are the project's own analysis of these recordings.

    A recipe gives the space's decay in one of two ways:
    - "room = L W H" (metres) with "walls = material share, ..." : per-band decay from Eyring's
      formula T60 = 0.161 V / (-S ln(1 - a) + 4 m V), a the share-weighted absorption of the
      materials and m the air's absorption; rooms under 300 m^3 also ring at their axial modes.
    - "decay = low mid high" : decay times in seconds at 125 Hz, 1 kHz and 8 kHz (log-frequency
      interpolation between), for objects, plates, springs and machines.
    Either may add "modes = freqHz decayS levelDb; ..." (resonances of an object: a bottle's
    Helmholtz note, a bowl's partials), "colour = dBPerOctave [lowCutHz [highCutHz]]" (the tone of
    the source and the walls, relative to a recording's usual fall of 6 dB per octave) and "noise = dB" (the recording's noise floor below its peak,
    default -72 dB). "seed" fixes the noise; the render is a pure function of the recipe.

    Output: one channel at 48 kHz, 20 ms of noise floor, the clap and its decay. */
namespace vesk::content
{
constexpr double renderSampleRate = 48000.0;

/** Per-band decay the recipe asks for at frequency f (Hz), in seconds; 0 when the recipe gives
    neither a room nor decay times (error then says why). */
double recipeDecayAt (const RecipeBlock& recipe, double freqHz, juce::String& error);

/** The recording; an empty buffer when the recipe cannot be rendered (error says why). */
juce::AudioBuffer<float> renderSpace (const RecipeBlock& recipe, juce::String& error);
} // namespace vesk::content
