#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
/** Parses XML text that came from outside (a host's state, a preset file). JUCE's parser reads
    past the end of text that is not valid UTF-8, never returns on an unterminated entity and
    expands a document type's entities without bound, so such text is refused before parsing;
    our own writers produce none of it. Well-formed comments are skipped. Returns nullptr for
    anything unusable. Attribute values stay text: read numbers with readOutsideNumber. */
std::unique_ptr<juce::XmlElement> parseOutsideXml (const char* utf8, size_t numBytes);

/** The leading decimal number of [p, end): white space skipped, reading stops at the first
    character that cannot continue the number, text without a number reads 0. Returns false for
    what must not be trusted: "nan", "inf" and numbers beyond the double range. Independent of the
    C locale, and safe for any exponent (the framework's own number reading overflows an int on
    long ones). */
bool readLeadingNumber (const char* p, const char* end, double& result);

/** An attribute of outside XML read as a number: every value that came from outside and is read
    as a number goes through here, never through the framework's text conversion. Absent reads 0;
    false (result 0) for a value that cannot be trusted. */
bool readOutsideNumber (const juce::var& value, double& result);

/** The same for a value that must be nothing but a number (white space around it allowed):
    false for text that only begins with one ("0.5x", "0,5"), as a damaged value reads. */
bool readWholeNumber (const juce::var& value, double& result);

/** The framework's binary XML wrapper: magic "VC2!", a 32-bit length, the text. A length past
    the data is cut to the data. */
std::unique_ptr<juce::XmlElement> parseXmlFromBinary (const void* data, int sizeInBytes);
} // namespace vesk
