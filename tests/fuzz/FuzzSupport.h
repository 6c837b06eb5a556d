#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <cmath>
#include <cstdlib>

namespace vesk::fuzz
{
/** JUCE's message manager for the fuzzer's lifetime (never torn down: libFuzzer exits hard). */
inline void initialiseOnce()
{
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    (void) juceRuntime;
}

/** A non-finite value (or, where a bound is given, an absurd one) is a finding, like a crash. */
inline void requireFinite (const juce::AudioBuffer<float>& audio, float bound = std::numeric_limits<float>::max())
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (c, i)) || std::abs (audio.getSample (c, i)) > bound)
                std::abort();
}

inline void requireFinite (double value)
{
    if (! std::isfinite (value))
        std::abort();
}
} // namespace vesk::fuzz
