// vesk_analyse: learns a space from an audio file, as the plug-in does with a dropped file, and
// prints its VESK_ANALYSIS element on one line. Used by the tests and to make factory content.
#include "core/AudioDecoding.h"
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
                 "exit codes: 0 done, 1 usage, 2 unreadable file, 3 too short to analyze, 4 no sound in it\n";
}

/** The file name without its extension, unless the only "." starts the name. */
juce::String nameOf (const juce::File& file)
{
    const auto fileName = file.getFileName();
    const int dot = fileName.lastIndexOfChar ('.');
    return dot > 0 ? fileName.substring (0, dot) : fileName;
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

    // Decoded and learned as the plug-in does with a dropped file.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto decoded = vesk::decodeAudioFile (formats, file);
    vesk::AnalysisFailure failure = vesk::AnalysisFailure::unreadable;
    auto space = decoded.ok ? vesk::analyzeSpace (decoded.buffer, decoded.sampleRate, {}, &failure) : vesk::VeskAnalysis {};
    if (failure == vesk::AnalysisFailure::tooShort)
    {
        std::cerr << name << " is too short to analyze\n";
        return 3;
    }
    if (failure == vesk::AnalysisFailure::silent)
    {
        std::cerr << name << " holds no sound\n";
        return 4;
    }
    if (! space.valid)
    {
        std::cerr << "Couldn't read " << file.getFileName() << "\n";
        return 2;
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
