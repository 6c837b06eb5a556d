#include "core/SafeXml.h"

namespace vesk
{
std::unique_ptr<juce::XmlElement> parseOutsideXml (const char* utf8, size_t numBytes)
{
    if (utf8 == nullptr || numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max())
        return {};

    // Text ends at the first zero byte, as the framework reads it.
    const auto* end = static_cast<const char*> (std::memchr (utf8, 0, numBytes));
    const auto length = end != nullptr ? (size_t) (end - utf8) : numBytes;
    if (! juce::CharPointer_UTF8::isValidString (utf8, (int) length))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (utf8, (int) length));
}

std::unique_ptr<juce::XmlElement> parseXmlFromBinary (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};
    return parseOutsideXml (static_cast<const char*> (data) + 8, (size_t) juce::jmin (sizeInBytes - 8, length));
}
} // namespace vesk
