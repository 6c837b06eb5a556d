#include "common/SafeXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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
    the five named entities and numeric references; no document type, CDATA section or
    processing instruction (comments are taken out before). JUCE's parser never returns on an "&" without its ";" or on a
    processing instruction followed by text, and it expands a document type's entities without
    bound. */
bool isPlainDocument (const char* text, size_t length)
{
    if (! hasOnlyLeadingDeclaration (text, length))
        return false;

    for (size_t i = 0; i < length; ++i)
    {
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
bool isXmlSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameStart (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameChar (char c) noexcept
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

/** The whole text is one well-formed document: an optional declaration, one root element whose
    every tag is closed in order, quoted attributes (each once per element) and nothing but
    white space after the root. The framework's parser hands back an element for text cut off
    after an opening tag or a complete attribute, so a state or preset cut short would load as a
    smaller one. Also bounds the nesting: that parser recurses once per level, so a deep enough
    document overflows the stack; our documents nest a few levels. Comments are taken out before. */
bool isWellFormed (const char* text, size_t length)
{
    constexpr size_t maxDepth = 64;
    size_t i = 0;
    const auto skipSpace = [&] { while (i < length && isXmlSpace (text[i])) ++i; };
    const auto readName = [&] (std::string_view& name)
    {
        if (i >= length || ! isNameStart (text[i]))
            return false;
        const size_t start = i;
        while (i < length && isNameChar (text[i]))
            ++i;
        name = std::string_view (text + start, i - start);
        return true;
    };

    // Control characters other than white space are no XML text; references stand for them.
    for (size_t k = 0; k < length; ++k)
    {
        const auto c = (unsigned char) text[k];
        if (c < 0x20 && ! isXmlSpace ((char) c))
            return false;
    }

    skipSpace();
    if (length - i >= 5 && std::memcmp (text + i, "<?xml", 5) == 0)
    {
        const auto* close = static_cast<const char*> (::memmem (text + i, length - i, "?>", 2));
        if (close == nullptr)
            return false;
        i = (size_t) (close - text) + 2;
        skipSpace();
    }

    std::vector<std::string_view> open, attributes;
    bool rootSeen = false;
    while (i < length)
    {
        if (text[i] != '<')
        {
            // Character data: only inside the root.
            if (open.empty())
                return false;
            while (i < length && text[i] != '<')
                ++i;
            continue;
        }
        ++i;
        std::string_view name;
        if (i < length && text[i] == '/')
        {
            ++i;
            if (! readName (name))
                return false;
            skipSpace();
            if (i >= length || text[i] != '>' || open.empty() || open.back() != name)
                return false;
            ++i;
            open.pop_back();
        }
        else
        {
            if (rootSeen && open.empty())
                return false; // a second root
            if (! readName (name))
                return false;
            rootSeen = true;
            attributes.clear();
            for (;;)
            {
                const size_t before = i;
                skipSpace();
                if (i >= length)
                    return false;
                if (text[i] == '>' || text[i] == '/')
                    break;
                std::string_view attribute;
                if (i == before || ! readName (attribute))
                    return false;
                attributes.push_back (attribute);
                skipSpace();
                if (i >= length || text[i] != '=')
                    return false;
                ++i;
                skipSpace();
                if (i >= length || (text[i] != '"' && text[i] != '\''))
                    return false;
                const char quote = text[i++];
                while (i < length && text[i] != quote)
                    if (text[i++] == '<')
                        return false;
                if (i >= length)
                    return false;
                ++i;
            }
            std::sort (attributes.begin(), attributes.end());
            if (std::adjacent_find (attributes.begin(), attributes.end()) != attributes.end())
                return false;
            if (text[i] == '/')
            {
                if (++i >= length || text[i] != '>')
                    return false;
                ++i;
            }
            else
            {
                ++i;
                open.push_back (name);
                if (open.size() > maxDepth)
                    return false;
            }
        }
        if (open.empty())
            skipSpace();
    }
    return rootSeen && open.empty();
}

/** The text without its comments, or false when a comment is not well formed: unterminated, or
    holding "--" (which XML forbids inside one). */
bool removeComments (const char* text, size_t length, std::string& out)
{
    out.clear();
    out.reserve (length);
    size_t i = 0;
    while (i < length)
    {
        if (length - i >= 4 && std::memcmp (text + i, "<!--", 4) == 0)
        {
            size_t j = i + 4;
            while (j + 1 < length && ! (text[j] == '-' && text[j + 1] == '-'))
                ++j;
            if (j + 2 >= length || text[j + 2] != '>')
                return false;
            i = j + 3;
            continue;
        }
        out.push_back (text[i++]);
    }
    return true;
}

bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

bool startsWithWord (const char* p, const char* end, const char* word) noexcept
{
    for (; *word != 0; ++p, ++word)
        if (p == end || (*p | 0x20) != *word)
            return false;
    return true;
}
} // namespace

bool readLeadingNumber (const char* p, const char* end, double& result)
{
    result = 0.0;
    while (p < end && isSpace (*p))
        ++p;

    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';

    if (startsWithWord (p, end, "nan") || startsWithWord (p, end, "inf"))
        return false;

    // Decimal order of magnitude of the first significant digit, to tell overflow from underflow.
    const char* const mantissa = p;
    int integerDigits = 0, leadingFractionZeros = 0;
    bool seenNonZero = false, anyDigit = false;
    while (p < end && isDigit (*p))
    {
        seenNonZero = seenNonZero || *p != '0';
        if (seenNonZero)
            ++integerDigits;
        anyDigit = true;
        ++p;
    }
    if (p < end && *p == '.')
    {
        ++p;
        while (p < end && isDigit (*p))
        {
            if (! seenNonZero && *p == '0')
                ++leadingFractionZeros;
            seenNonZero = seenNonZero || *p != '0';
            anyDigit = true;
            ++p;
        }
    }
    if (! anyDigit)
        return true; // no number: reads 0

    long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E'))
    {
        const char* q = p + 1;
        bool negativeExponent = false;
        if (q < end && (*q == '+' || *q == '-'))
            negativeExponent = *q++ == '-';
        if (q < end && isDigit (*q))
        {
            while (q < end && isDigit (*q))
                exponent = std::min (exponent * 10 + (*q++ - '0'), 1000000L);
            if (negativeExponent)
                exponent = -exponent;
            p = q;
        }
    }

    double value = 0.0;
    const auto parsed = std::from_chars (mantissa, p, value, std::chars_format::general);
    if (parsed.ec == std::errc::result_out_of_range)
    {
        const long magnitude = (integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1)) + exponent;
        if (magnitude > 0)
            return false; // overflow
        value = 0.0;      // underflow
    }
    else if (parsed.ec != std::errc() || ! std::isfinite (value))
    {
        return false;
    }
    result = negative ? -value : value;
    return true;
}

bool readOutsideNumber (const juce::var& value, double& result)
{
    result = 0.0;
    if (value.isVoid())
        return true;
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
    {
        const double number = (double) value;
        if (! std::isfinite (number))
            return false;
        result = number;
        return true;
    }
    const auto text = value.toString().toStdString();
    if (! readLeadingNumber (text.data(), text.data() + text.size(), result))
    {
        result = 0.0;
        return false;
    }
    return true;
}

bool readWholeNumber (const juce::var& value, double& result)
{
    if (! value.isString())
        return ! value.isVoid() && readOutsideNumber (value, result);
    result = 0.0;
    const auto text = value.toString().toStdString();
    const char* p = text.data();
    const char* const end = p + text.size();
    const auto skipDigits = [&] { const char* start = p; while (p < end && isDigit (*p)) ++p; return p > start; };
    while (p < end && isSpace (*p))
        ++p;
    const char* const start = p;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    bool digits = skipDigits();
    if (p < end && *p == '.')
    {
        ++p;
        digits = skipDigits() || digits;
    }
    if (! digits)
        return false;
    if (p < end && (*p == 'e' || *p == 'E'))
    {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        if (! skipDigits())
            return false;
    }
    const char* const numberEnd = p;
    while (p < end && isSpace (*p))
        ++p;
    if (p != end || ! readLeadingNumber (start, numberEnd, result))
    {
        result = 0.0;
        return false;
    }
    return true;
}

std::unique_ptr<juce::XmlElement> parseOutsideXml (const char* utf8, size_t numBytes)
{
    if (utf8 == nullptr || numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max())
        return {};

    // Text ends at the first zero byte, as the framework reads it.
    const auto* end = static_cast<const char*> (std::memchr (utf8, 0, numBytes));
    const auto length = end != nullptr ? (size_t) (end - utf8) : numBytes;
    if (! isStrictUtf8 (reinterpret_cast<const unsigned char*> (utf8), length))
        return {};
    std::string text;
    if (! removeComments (utf8, length, text) || ! isPlainDocument (text.data(), text.size())
        || ! isWellFormed (text.data(), text.size()))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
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
