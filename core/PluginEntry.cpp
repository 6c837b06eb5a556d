/*
 * Creates the processor for the plug-in wrapper, which then owns it.
 */
#include "core/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VeskAudioProcessor();
}
