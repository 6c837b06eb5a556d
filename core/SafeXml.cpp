#include "core/SafeXml.h"

#include <cctype>
#include <cstring>

namespace vesk
{
namespace
{
/** Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF, which the
    framework's own check lets through and its strings then mis-measure. */
bool isStrictUtf8 (const unsigned char* p, size_t length)
{
    size_t i = 0;
    while (i < length)
    {
        const unsigned c = p[i];
        if (c < 0x80) { ++i; continue; }
        int extra = 0;
        unsigned minimum = 0, code = 0;
        if (c >= 0xc2 && c <= 0xdf) { extra = 1; minimum = 0x80; code = c & 0x1f; }
        else if (c >= 0xe0 && c <= 0xef) { extra = 2; minimum = 0x800; code = c & 0x0f; }
        else if (c >= 0xf0 && c <= 0xf4) { extra = 3; minimum = 0x10000; code = c & 0x07; }
        else return false;
        if (i + (size_t) extra >= length)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned d = p[i + (size_t) k];
            if ((d & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (d & 0x3f);
        }
        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}

/** No processing instruction or declaration after the leading XML declaration. */
bool hasOnlyLeadingDeclaration (const char* text, size_t length)
{
    // Byte search first: the framework's substring search decodes every character again for
    // every position, which made this check most of the cost of reading a preset file.
    size_t start = 0;
    while (start < length && std::strchr (" \t\r\n\v\f", text[start]) != nullptr && text[start] != 0)
        ++start;
    if (length - start >= 5 && std::memcmp (text + start, "<?xml", 5) == 0)
        if (const auto* close = static_cast<const char*> (::memmem (text + start, length - start, "?>", 2)))
            start = (size_t) (close - text) + 2;
    if (::memmem (text + start, length - start, "<?", 2) == nullptr && ::memmem (text + start, length - start, "<!", 2) == nullptr)
        return true;

    // The byte search covered all the text this check looks at, so it passes nothing the check
    // would refuse; whatever it found is judged here as before.
    const juce::String doc = juce::String::fromUTF8 (text, (int) length);
    const auto body = doc.trimStart();
    const int declarationEnd = body.startsWith ("<?xml") ? body.indexOf ("?>") : -1;
    const auto rest = declarationEnd >= 0 ? body.substring (declarationEnd + 2) : body;
    return ! rest.contains ("<?") && ! rest.contains ("<!");
}

/** Only what our own writers produce: one leading declaration, elements, attributes, text,
    the five named entities and numeric references; no document type, comment, CDATA section or
    processing instruction. JUCE's parser never returns on an "&" without its ";" or on a
    processing instruction followed by text, and it expands a document type's entities without
    bound. */
bool isPlainDocument (const char* text, size_t length)
{
    if (! hasOnlyLeadingDeclaration (text, length))
        return false;

    for (size_t i = 0; i < length; ++i)
    {
        // A number's exponent with more digits than any float needs overflows the framework's
        // number reading (an int), wherever an attribute is later read as a number.
        if ((text[i] == 'e' || text[i] == 'E') && i > 0 && (std::isdigit ((unsigned char) text[i - 1]) || text[i - 1] == '.'))
        {
            size_t j = i + 1;
            if (j < length && (text[j] == '+' || text[j] == '-'))
                ++j;
            size_t digits = 0;
            while (j + digits < length && std::isdigit ((unsigned char) text[j + digits]))
                ++digits;
            if (digits > 6)
                return false;
        }

        if (text[i] != '&')
            continue;
        size_t j = i + 1;
        const bool numeric = j < length && text[j] == '#';
        if (numeric)
        {
            ++j;
            const bool hex = j < length && (text[j] == 'x' || text[j] == 'X');
            j += hex ? 1 : 0;
            const size_t digitsStart = j;
            while (j < length && j - digitsStart < 9
                   && (hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[j]) >= 0
                           : (text[j] >= '0' && text[j] <= '9')))
                ++j;
            if (j == digitsStart || j >= length || text[j] != ';')
                return false;
        }
        else
        {
            static const char* const names[] = { "amp;", "lt;", "gt;", "quot;", "apos;" };
            bool known = false;
            for (const auto* name : names)
                known = known || (length - j >= std::strlen (name) && std::strncmp (text + j, name, std::strlen (name)) == 0);
            if (! known)
                return false;
        }
    }
    return true;
}
/** JUCE's parser recurses once per level of nesting, so a deep enough document (a few hundred
    thousand levels fit in a preset file) overflows the stack. Our documents nest a few levels. */
bool isShallow (const char* text, size_t length)
{
    constexpr int maxDepth = 64;
    int depth = 0;
    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] != '<' || i + 1 >= length || text[i + 1] == '?')
            continue;
        if (text[i + 1] == '/')
        {
            --depth;
            continue;
        }
        // An opening tag: it nests unless it closes itself. Quoted values may hold a ">".
        size_t j = i + 1;
        char quote = 0;
        for (; j < length; ++j)
        {
            const char c = text[j];
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
        }
        if ((j >= length || text[j - 1] != '/') && ++depth > maxDepth)
            return false;
        i = j;
    }
    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseOutsideXml (const char* utf8, size_t numBytes)
{
    if (utf8 == nullptr || numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max())
        return {};

    // Text ends at the first zero byte, as the framework reads it.
    const auto* end = static_cast<const char*> (std::memchr (utf8, 0, numBytes));
    const auto length = end != nullptr ? (size_t) (end - utf8) : numBytes;
    if (! isStrictUtf8 (reinterpret_cast<const unsigned char*> (utf8), length) || ! isPlainDocument (utf8, length)
        || ! isShallow (utf8, length))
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
