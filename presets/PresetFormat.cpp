/*
 * Turns presets into XML text and back, with juce::ValueTree as the form in between. Reading goes
 * from bytes through decoding and the strict XML reader to treeFromElement, and parsePresetTree
 * hands a tree on only after the validity check for its kind. Writing goes the other way:
 * makeSpaceTree or makeStudioTree builds the tree, toPresetFileText renders it and
 * writeLibraryFile stores it. Failures travel as an invalid tree, an empty text or a zero time, so
 * callers must test what they get. The calendar helpers serve the created attribute, which is
 * stored as local time with its offset.
 */
#include "presets/PresetFormat.h"

#include "common/SafeXml.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::presets
{
namespace
{
const juce::Identifier versionId ("version"), nameId ("name"), authorId ("author"), typeId ("type"),
    stylesId ("styles"), notesId ("notes"), madeForId ("madeFor"), veskNameId ("veskName"), createdId ("created"),
    idId ("id"), valueId ("value");
const juce::Identifier spaceRoot ("VESK"), studioRoot ("VESK_PRESET"), analysisType ("VESK_ANALYSIS"),
    paramsType ("PARAMS"), paramType ("PARAM");

// Trimming comes before the removal of empty strings, so a tag of blanks only disappears too:
// "pad, , drone" gives "pad" and "drone". The empty quote set makes quotation marks ordinary
// characters.
juce::StringArray splitTags (const juce::String& text)
{
    juce::StringArray tags;
    tags.addTokens (text, ",", "");
    tags.trim();
    tags.removeEmptyStrings();
    return tags;
}

// Proleptic Gregorian calendar, days since 1970-01-01.
juce::int64 daysFromCivil (juce::int64 y, int m, int d)
{
    // Years are counted from 1 March, which puts the leap day at the very end of a year; January
    // and February therefore belong to the year before. 2024-03-01 gives era 5, year 24 of the
    // era, day 0 of the year and day 8766 of the era, so 730485 + 8766 - 719468 = 19783.
    y -= m <= 2 ? 1 : 0;
    // Integer division truncates towards zero, so a negative year is shifted first to round down:
    // -1 lands in era -1 as year 399, and yoe stays within 0 to 399.
    const juce::int64 era = (y >= 0 ? y : y - 399) / 400;
    const juce::int64 yoe = y - era * 400;
    // (153 * months + 2) / 5 is the number of days before a month when counting from March: 0 for
    // March, 31 for April, 61 for May.
    const juce::int64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const juce::int64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 Gregorian years; 719468 is the distance from 0000-03-01
    // to 1970-01-01.
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, with the same March-based years and the same two constants; a
// change to one must be mirrored in the other.
void civilFromDays (juce::int64 z, juce::int64& y, int& m, int& d)
{
    z += 719468;
    const juce::int64 era = (z >= 0 ? z : z - 146096) / 146097;
    const juce::int64 doe = z - era * 146097;
    // Leap days are taken out before dividing by 365, or the last day of a leap year would count
    // as the next year. Day 1460 is such a 29 February: (1460 - 1) / 365 is 3, which leaves day
    // 365 of year 3.
    const juce::int64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const juce::int64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const juce::int64 mp = (5 * doy + 2) / 153;
    d = (int) (doy - (153 * mp + 2) / 5 + 1);
    m = (int) (mp < 10 ? mp + 3 : mp - 9);
    // Undoes the March start: January and February go back to the following calendar year.
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// Rounds towards minus infinity where plain division rounds towards zero, so times before 1970
// fall into the right second or day: floorDiv (-1, 1000) is -1, not 0. b must not be zero.
juce::int64 floorDiv (juce::int64 a, juce::int64 b)
{
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// month must be 1 to 12, because it indexes the table unchecked. 1900 has a 28-day February, 2000
// a 29-day one.
int daysInMonth (juce::int64 year, int month)
{
    static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

/** Reads exactly count digits; -1 when there are not that many. */
int readDigits (juce::String::CharPointerType& p, int count)
{
    // The pointer moves past each accepted digit and stops at the first character that is not one.
    // The end of the text counts as such a character, so a short text fails without reading beyond
    // it.
    int n = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto c = *p;
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (int) (c - '0');
        ++p;
    }
    return n;
}

size_t utf8Length (juce::juce_wchar c)
{
    return juce::CharPointer_UTF8::getBytesRequiredFor (c);
}

/** The first code points of text that fit in maxBytes of UTF-8. */
juce::String limitUtf8Bytes (const juce::String& text, size_t maxBytes)
{
    size_t bytes = 0;
    int count = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p, ++count)
    {
        bytes += utf8Length (*p);
        // The character that would pass the limit is left out whole, so no UTF-8 sequence is cut:
        // "aé" with a limit of 2 bytes gives "a". count and substring both work in code points.
        if (bytes > maxBytes)
            return text.substring (0, count);
    }
    return text;
}
} // namespace

juce::ValueTree treeFromElement (const juce::XmlElement& xml)
{
    // Attribute values stay strings here; numbers are converted later by the functions that read
    // them. The function calls itself once per nesting level, so stack use grows with the depth of
    // the document.
    juce::ValueTree tree (xml.getTagName());
    for (int i = 0; i < xml.getNumAttributes(); ++i)
        tree.setProperty (xml.getAttributeName (i), xml.getAttributeValue (i), nullptr);
    for (const auto* child : xml.getChildIterator())
        if (! child->isTextElement())
            tree.appendChild (treeFromElement (*child), nullptr);
    return tree;
}


// An unknown kind still gets an extension here, whereas isValidPresetTree refuses it.
const char* getPresetFileExtension (int kind) noexcept
{
    return kind == spaceKind ? ".vesk" : ".studio";
}

//==============================================================================
juce::String formatCreatedTime (juce::int64 millisSinceEpoch, int utcOffsetSeconds)
{
    const auto local = millisSinceEpoch + (juce::int64) utcOffsetSeconds * 1000;
    // Rounding down keeps msOfDay between 0 and 86399999 for times before the epoch as well. One
    // millisecond before it, at offset 0, is day -1 with 86399999 ms left:
    // "1969-12-31T23:59:59.999Z".
    const auto days = floorDiv (local, 86400000);
    const auto msOfDay = local - days * 86400000;
    juce::int64 year = 0;
    int month = 0, day = 0;
    civilFromDays (days, year, month, day);

    auto text = juce::String::formatted ("%04lld-%02d-%02dT%02d:%02d:%02d.%03d", (long long) year, month, day,
                                         (int) (msOfDay / 3600000), (int) (msOfDay / 60000 % 60),
                                         (int) (msOfDay / 1000 % 60), (int) (msOfDay % 1000));
    if (utcOffsetSeconds == 0)
        return text + "Z";

    // The sign belongs to the whole offset: half an hour west is "-00:30".
    const int minutes = std::abs (utcOffsetSeconds) / 60;
    // 19800 seconds is 330 minutes and is written "+05:30".
    return text + juce::String::formatted ("%c%02d:%02d", utcOffsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

juce::String formatCreatedTime (juce::int64 millisSinceEpoch)
{
    // Offset and fields from the same conversion, so a moment near a daylight-saving change
    // is written with the offset that applies to it.
    const auto seconds = (time_t) floorDiv (millisSinceEpoch, 1000);
    std::tm local {};
    // tm_gmtoff is in seconds east of UTC. If the conversion fails the offset is 0, and the time
    // is written in UTC with a "Z" instead of being lost.
    const int offset = localtime_r (&seconds, &local) != nullptr ? (int) local.tm_gmtoff : 0;
    return formatCreatedTime (millisSinceEpoch, offset);
}

// Walks the text once from left to right. A failed readDigits gives -1, which the range checks
// turn into a result of 0. That is also the value of the epoch itself, which PresetMeta treats as
// "not set".
juce::int64 parseCreatedTime (const juce::String& text)
{
    // The trimmed copy must outlive the pointer that walks it.
    const auto trimmed = text.trim();
    auto p = trimmed.getCharPointer();
    // Steps over the character only when it is there. Where the result is ignored, the separator
    // is optional, so "20240301T1230" reads like "2024-03-01T12:30".
    auto skip = [&p] (juce::juce_wchar c) {
        if (*p != c)
            return false;
        ++p;
        return true;
    };

    const int year = readDigits (p, 4);
    skip ('-');
    const int month = readDigits (p, 2);
    skip ('-');
    const int day = readDigits (p, 2);
    // The month is checked before daysInMonth is called, which would otherwise index outside its
    // table.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > daysInMonth (year, month))
        return 0;

    // A date without a time means midnight.
    int hours = 0, minutes = 0, seconds = 0, millis = 0;
    if (skip ('T'))
    {
        hours = readDigits (p, 2);
        skip (':');
        minutes = readDigits (p, 2);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
            return 0;
        // Seconds are optional and may follow with or without a colon. Any other character here is
        // left for the offset part below.
        if ((*p >= '0' && *p <= '9') || *p == ':')
        {
            skip (':');
            seconds = readDigits (p, 2);
            // Second 60 needs no special handling later: the sum at the end carries 23:59:60 into
            // 00:00:00 of the next day.
            if (seconds < 0 || seconds > 60) // 60: a leap second
                return 0;
            if (skip ('.') || skip (','))
            {
                // Each digit is worth a tenth of the one before: ".5" is 500 ms and ".1234" is 100
                // + 20 + 3. From the fourth digit on scale is 0, so further digits are accepted
                // but add nothing.
                int scale = 100, digits = 0;
                for (; *p >= '0' && *p <= '9'; ++p, ++digits)
                {
                    millis += (int) (*p - '0') * scale;
                    scale /= 10;
                }
                if (digits == 0)
                    return 0;
            }
        }
    }

    // With neither an offset nor a "Z" the time is read as UTC, not as the local time of this
    // machine.
    int offsetSeconds = 0;
    if (*p == '+' || *p == '-')
    {
        const int sign = *p == '-' ? -1 : 1;
        ++p;
        const int offsetHours = readDigits (p, 2);
        int offsetMinutes = 0;
        // "+05" ends here and keeps 0 minutes; "+0530" and "+05:30" go on to read them.
        if (! p.isEmpty())
        {
            skip (':');
            offsetMinutes = readDigits (p, 2);
        }
        if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59)
            return 0;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    }
    else
    {
        skip ('Z');
    }
    // Anything left over makes the whole text invalid, so a time followed by other words is not
    // half accepted.
    if (! p.isEmpty())
        return 0;

    // Subtracting the offset leads to UTC. The result may be negative or longer than a day, which
    // the sum with the days absorbs: 2024-03-01T01:00+02:00 gives -3600 seconds, an hour before
    // midnight on 29 February.
    const auto secondsOfDay = (juce::int64) hours * 3600 + minutes * 60 + seconds - offsetSeconds;
    return (daysFromCivil (year, month, day) * 86400 + secondsOfDay) * 1000 + millis;
}

//==============================================================================
void writeMetaToTree (juce::ValueTree& tree, const PresetMeta& meta)
{
    tree.setProperty (nameId, meta.name, nullptr);
    tree.setProperty (authorId, meta.author, nullptr);
    tree.setProperty (typeId, meta.type, nullptr);
    tree.setProperty (stylesId, meta.styles.joinIntoString (","), nullptr);
    tree.setProperty (notesId, meta.notes, nullptr);

    // The tree may already carry the attribute from an earlier save, so an empty value has to
    // remove it; merely not setting it would leave the old one.
    if (meta.madeFor.isEmpty())
        tree.removeProperty (madeForId, nullptr);
    else
        tree.setProperty (madeForId, meta.madeFor.joinIntoString (","), nullptr);

    if (meta.veskName.isEmpty())
        tree.removeProperty (veskNameId, nullptr);
    else
        tree.setProperty (veskNameId, meta.veskName, nullptr);

    // A preset whose stored time could not be read has created 0 and so gets the time of this
    // save.
    const auto created = meta.created > 0 ? meta.created : juce::Time::currentTimeMillis();
    tree.setProperty (createdId, formatCreatedTime (created), nullptr);
}

PresetMeta readMetaFromTree (const juce::ValueTree& tree)
{
    // A missing attribute reads as an empty string, so any tree, even an invalid one, gives usable
    // metadata. Whether the name is present is for the validity checks to decide.
    PresetMeta meta;
    meta.name = tree.getProperty (nameId).toString();
    meta.author = tree.getProperty (authorId).toString();
    meta.type = tree.getProperty (typeId).toString();
    meta.notes = tree.getProperty (notesId).toString();
    meta.veskName = tree.getProperty (veskNameId).toString();
    meta.styles = splitTags (tree.getProperty (stylesId).toString());
    meta.madeFor = splitTags (tree.getProperty (madeForId).toString());
    if (tree.hasProperty (createdId))
        meta.created = parseCreatedTime (tree.getProperty (createdId).toString());
    return meta;
}

juce::ValueTree makeSpaceTree (const PresetMeta& meta, const juce::ValueTree& analysis)
{
    juce::ValueTree tree (spaceRoot);
    tree.setProperty (versionId, 2, nullptr);

    // Works on a copy so that the caller's metadata keeps both fields; once empty, they are not
    // written.
    auto spaceMeta = meta;
    spaceMeta.madeFor.clear();
    spaceMeta.veskName.clear();
    writeMetaToTree (tree, spaceMeta);

    // A tree node can have only one parent, so a copy is attached and the caller's analysis stays
    // where it is.
    if (analysis.isValid())
        tree.appendChild (analysis.createCopy(), nullptr);
    return tree;
}

juce::ValueTree makeStudioTree (const PresetMeta& meta, const ParamMap& params, const juce::ValueTree& analysis)
{
    juce::ValueTree tree (studioRoot);
    tree.setProperty (versionId, 1, nullptr);
    writeMetaToTree (tree, meta);

    juce::ValueTree paramsTree (paramsType);
    for (const auto& [id, value] : params)
    {
        // A NaN or infinite value is left out rather than written, so a reader falls back on the
        // parameter's default.
        if (! isStoredParameter (id) || ! std::isfinite (value))
            continue;
        juce::ValueTree param (paramType);
        param.setProperty (idId, id, nullptr);
        param.setProperty (valueId, (double) value, nullptr);
        paramsTree.appendChild (param, nullptr);
    }
    // Added even when no parameter was stored: isValidStudioTree demands a PARAMS child, so
    // without it the file could not be loaded again.
    tree.appendChild (paramsTree, nullptr);

    if (analysis.isValid())
        tree.appendChild (analysis.createCopy(), nullptr);
    return tree;
}

ParamMap readParamsFromTree (const juce::ValueTree& studio)
{
    ParamMap params;
    // Without a PARAMS child the loop runs over an invalid tree, which has no children, and the
    // map stays empty. Ids are not filtered with isStoredParameter on this side.
    for (const auto& param : studio.getChildWithName (paramsType))
    {
        if (! param.hasType (paramType) || ! param.hasProperty (idId))
            continue;
        // Outside text: an unreadable or out-of-range number counts as absent.
        double number = 0.0;
        // The range is tested while the number is still a double, because converting one beyond
        // the range of float is undefined behaviour.
        if (! vesk::readOutsideNumber (param.getProperty (valueId), number)
            || std::abs (number) > (double) std::numeric_limits<float>::max())
            continue;
        params[param.getProperty (idId).toString()] = (float) number;
    }
    return params;
}

juce::ValueTree extractSpaceFromStudio (const juce::ValueTree& studio, const juce::String& defaultOrigin)
{
    const auto analysis = studio.getChildWithName (analysisType);
    if (! analysis.isValid())
        return {};

    // Trees are shared references, so setting the origin without this copy would change the
    // caller's sound.
    auto copy = analysis.createCopy();
    if (! copy.hasProperty ("origin") && defaultOrigin.isNotEmpty())
        copy.setProperty ("origin", defaultOrigin, nullptr);

    auto meta = readMetaFromTree (studio);
    // Otherwise the sound's own name stays, so a sound with a name always yields a learned space
    // that passes isValidSpaceTree.
    if (meta.veskName.isNotEmpty())
        meta.name = meta.veskName;
    return makeSpaceTree (meta, copy);
}

//==============================================================================
bool isValidSpaceTree (const juce::ValueTree& tree)
{
    // The root type decides first: a whole sound also holds a VESK_ANALYSIS but is no learned
    // space.
    return tree.hasType (spaceRoot) && tree.getProperty (nameId).toString().isNotEmpty()
           && tree.getChildWithName (analysisType).isValid();
}

bool isValidStudioTree (const juce::ValueTree& tree)
{
    return tree.hasType (studioRoot) && tree.getProperty (nameId).toString().isNotEmpty()
           && tree.getChildWithName (paramsType).isValid();
}

bool isValidPresetTree (const juce::ValueTree& tree, int kind)
{
    if (kind == spaceKind)
        return isValidSpaceTree (tree);
    if (kind == studioKind)
        return isValidStudioTree (tree);
    return false;
}

juce::ValueTree parsePresetTree (const void* utf8, size_t numBytes, int kind)
{
    // Editors elsewhere write a byte-order mark, or UTF-16 with one: read those as their text.
    // Decoded once only: a second mark is the document's own (and refused by the XML reader).
    const auto* bytes = static_cast<const unsigned char*> (utf8);
    // Declared outside the block because utf8 may point into it until parsing is done.
    juce::MemoryBlock decoded;
    // The size is tested before the first byte is read, so empty input is never dereferenced. The
    // three values are the first bytes of the UTF-8 and the two UTF-16 marks; other text is parsed
    // in place without a copy.
    if (numBytes >= 2 && (bytes[0] == 0xef || bytes[0] == 0xff || bytes[0] == 0xfe))
    {
        decoded.replaceAll (utf8, numBytes);
        if (! decodeTextFileBytes (decoded))
            return {};
        utf8 = decoded.getData();
        numBytes = decoded.getSize();
    }
    const auto xml = vesk::parseOutsideXml (static_cast<const char*> (utf8), numBytes);
    if (xml == nullptr)
        return {};
    auto tree = treeFromElement (*xml);
    return isValidPresetTree (tree, kind) ? tree : juce::ValueTree();
}

juce::ValueTree parsePresetTree (const juce::String& text, int kind)
{
    const auto utf8 = text.toUTF8();
    // sizeInBytes counts the terminating zero, which is not part of the document.
    return parsePresetTree (utf8.getAddress(), utf8.sizeInBytes() - 1, kind);
}

bool readPresetFileBytes (const juce::File& file, juce::MemoryBlock& data)
{
    data.reset();
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return false;

    // Only a regular file: reading a pipe or a device named like a preset would never end.
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxPresetFileBytes)
        return false;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;
    // The file may grow after it was measured: read one byte past the limit to notice.
    const auto numRead = in.readIntoMemoryBlock (data, maxPresetFileBytes + 1);
    // A count of exactly the limit plus one means the file has grown too large; keeping the bytes
    // would hand on a document cut off in the middle.
    if ((juce::int64) numRead > maxPresetFileBytes)
    {
        data.reset();
        return false;
    }
    data.setSize (numRead);
    return true;
}

juce::ValueTree loadTreeFromFile (const juce::File& file, int kind)
{
    juce::MemoryBlock data;
    if (! readPresetFileBytes (file, data))
        return {};
    return parsePresetTree (data.getData(), data.getSize(), kind);
}

//==============================================================================
juce::String toPresetFileText (const juce::ValueTree& tree)
{
    // The empty text is the failure signal that saveTreeToFile and saveTreeToNewFile test before
    // they touch the disk.
    if (! tree.isValid())
        return {};
    const auto xml = tree.createXml();
    return xml != nullptr ? xml->toString() : juce::String();
}

bool saveTreeToFile (const juce::ValueTree& tree, const juce::File& file)
{
    const auto text = toPresetFileText (tree);
    if (text.isEmpty())
        return false;
    // The pointer refers to memory owned by text, which must stay alive until the write returns.
    // The terminating zero is again left out of the length.
    const auto utf8 = text.toUTF8();
    return writeLibraryFile (file, utf8.getAddress(), utf8.sizeInBytes() - 1, true) == WriteOutcome::written;
}

WriteOutcome saveTreeToNewFile (const juce::ValueTree& tree, const juce::File& file)
{
    const auto text = toPresetFileText (tree);
    if (text.isEmpty())
        return WriteOutcome::failed;
    const auto utf8 = text.toUTF8();
    return writeLibraryFile (file, utf8.getAddress(), utf8.sizeInBytes() - 1, false);
}

//==============================================================================
juce::String sanitisePresetName (const juce::String& name)
{
    juce::String withoutControls;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= 0x20 && *p != 0x7f)
            withoutControls += *p;

    // Trimmed twice because removing characters can expose a blank: "Pad ?" becomes "Pad " and
    // then "Pad".
    auto stem = juce::File::createLegalFileName (withoutControls.trim()).trim();

    // Each pass removes one character from one end and looks again, since that can uncover another
    // one to remove: ". ~x." becomes ". ~x", " ~x", "~x" and finally "x". Every pass shortens the
    // stem or leaves the loop, so it ends.
    for (;;)
    {
        if (stem.isEmpty())
        {
            stem = "Untitled";
            break;
        }
        const auto last = stem.getLastCharacter();
        const auto first = stem[0];
        if (last == '.' || last == ' ')
            stem = stem.dropLastCharacters (1);
        else if (first == '.' || first == '~' || juce::CharacterFunctions::isWhitespace (first))
            stem = stem.substring (1);
        else
            break;
    }

    // Both limits are needed: 80 ASCII characters take 80 bytes and pass, while 80 three-byte
    // characters take 240 and are cut to 66, which is 198 bytes.
    return limitUtf8Bytes (stem.substring (0, maxPresetStemCodePoints), (size_t) maxPresetStemBytes);
}

bool isStoredParameter (const juce::String& parameterId)
{
    return parameterId != "output" && parameterId != "bypass" && parameterId != "freeze";
}
} // namespace vesk::presets
