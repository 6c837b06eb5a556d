// vesk_analyse: learns a space from an audio file, as the plug-in does with a dropped file, and
// prints its VESK_ANALYSIS element on one line. Used by the tests and to make factory content.
#include "learning/SpaceAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
void usage()
{
    std::cerr << "usage: vesk_analyse FILE [--name NAME] [--origin ORIGIN]\n"
                 "  prints the learned space of the first 60 s of FILE as a VESK_ANALYSIS element\n"
                 "  --name    sourceName to store (default: the file name without its extension)\n"
                 "  --origin  origin to store (default: File; factory content uses Factory)\n"
                 "exit codes: 0 done, 1 usage, 2 unreadable file, 3 too short to analyze\n";
}

/** The file name without its extension, unless the only "." starts the name. */
juce::String nameOf (const juce::File& file)
{
    const auto fileName = file.getFileName();
    const int dot = fileName.lastIndexOfChar ('.');
    return dot > 0 ? fileName.substring (0, dot) : fileName;
}

bool hasOnlyFiniteSamples (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

int run (const juce::StringArray& args)
{
    if (args.isEmpty())
    {
        usage();
        return 1;
    }
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    juce::String name = nameOf (file), origin = "File";
    for (int i = 1; i < args.size(); i += 2)
    {
        if (i + 1 >= args.size() || (args[i] != "--name" && args[i] != "--origin"))
        {
            usage();
            return 1;
        }
        (args[i] == "--name" ? name : origin) = args[i + 1];
    }

    // The first registered format that claims the file and reads it; at most 2 channels, 60 s.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);
    if (reader == nullptr || ! (reader->sampleRate > 0.0))
    {
        std::cerr << "Couldn't read " << file.getFileName() << "\n";
        return 2;
    }
    const int channels = (int) juce::jmin (reader->numChannels, 2u);
    const auto count = (int) juce::jmin ((juce::int64) std::floor (reader->sampleRate * 60.0), reader->lengthInSamples);
    juce::AudioBuffer<float> buffer (juce::jmax (1, channels), juce::jmax (0, count));
    buffer.clear();
    if (channels < 1 || ! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, channels > 1)
        || ! hasOnlyFiniteSamples (buffer))
    {
        std::cerr << "Couldn't read " << file.getFileName() << "\n";
        return 2;
    }

    auto space = vesk::analyzeSpace (buffer, reader->sampleRate, {});
    if (! space.valid)
    {
        std::cerr << name << " is too short to analyze\n";
        return 3;
    }
    space.sourceName = name;
    space.origin = origin;
    const auto xml = vesk::writeAnalysisToTree (space).createXml();
    std::cout << xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return run (args);
}
