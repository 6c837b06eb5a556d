#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
/** Parses XML text that came from outside (a host's state, a preset file). JUCE's parser reads
    past the end of text that is not valid UTF-8, never returns on an unterminated entity and
    expands a document type's entities without bound, so such text is refused before parsing;
    our own writers produce none of it. Returns nullptr for anything unusable. */
std::unique_ptr<juce::XmlElement> parseOutsideXml (const char* utf8, size_t numBytes);

/** The framework's binary XML wrapper: magic "VC2!", a 32-bit length, the text. A length past
    the data is cut to the data. */
std::unique_ptr<juce::XmlElement> parseXmlFromBinary (const void* data, int sizeInBytes);
} // namespace vesk
