#pragma once

#include "presets/LibraryFiles.h"

#include <juce_data_structures/juce_data_structures.h>

#include <map>

/** The two preset file kinds and everything that reads or writes them.

    Kind 0, a learned space: a `.vesk` file, root VESK (version 2) holding one VESK_ANALYSIS.
    Kind 1, a whole sound: a `.studio` file, root VESK_PRESET (version 1) holding PARAMS, the
    VESK_ANALYSIS when the sound has a learned space, and MODULATION.

    All functions are free and keep no state; they run on the message thread (the libraries and
    the processor's preset operations). Nothing here reports a message: reading failures give an
    invalid tree, writing failures give false. Preset files are outside input: they are read
    through the project's strict XML reader, so a document type, an unterminated entity, text
    that is not UTF-8 or absurd nesting is refused before parsing, and no number read here is
    ever NaN or infinite. */
namespace vesk::presets
{
/** Library kind numbers. */
enum PresetKind : int
{
    spaceKind = 0,  // learned space, .vesk
    studioKind = 1, // whole sound, .studio
};

/** ".vesk" for kind 0, ".studio" for kind 1 (and for anything else). */
const char* getPresetFileExtension (int kind) noexcept;

/** Files larger than this are not presets (exactly this size is still read). */
inline constexpr juce::int64 maxPresetFileBytes = 4 * 1024 * 1024;

/** A sanitised stem is at most this many code points, and at most this many UTF-8 bytes, so
    that stem, extension and the temporary name used while saving fit Linux's 255-byte limit. */
inline constexpr int maxPresetStemCodePoints = 80;
inline constexpr int maxPresetStemBytes = 200;

/** The metadata of one preset, as stored on the root element of either kind. */
struct PresetMeta
{
    juce::String name;        // display name
    juce::String author;
    juce::String type;        // one of getTypeTags(), not enforced
    juce::String notes;
    juce::StringArray styles; // from getStyleTags(), not enforced
    juce::StringArray madeFor;// from getMadeForTags(); whole sounds only
    juce::String veskName;    // the learned space a whole sound uses; empty for learned spaces
    juce::int64 created = 0;  // milliseconds since 1970-01-01 UTC; 0 when not set
};

/** Parameter values in their own units (not normalised), by parameter ID in code-point order. */
using ParamMap = std::map<juce::String, float>;

/** Element to tree without the framework's conversion, which asserts on text content (a
    hand-edited file or a host's state may hold some): text carries nothing we read and is dropped. */
juce::ValueTree treeFromElement (const juce::XmlElement& xml);

/** Sets name, author, type, styles, notes, madeFor (removed when empty), veskName (removed when
    empty) and created (the current time when meta.created <= 0), in that order. Existing
    attributes keep their place. */
void writeMetaToTree (juce::ValueTree& tree, const PresetMeta& meta);

/** The metadata of a root element. Tags are split at ",", trimmed, empty ones dropped; created
    is 0 when absent or not a well-formed date and time. */
PresetMeta readMetaFromTree (const juce::ValueTree& tree);

/** A new VESK document: version 2, the metadata without madeFor and veskName, and a deep copy of
    analysis (a VESK_ANALYSIS tree) when that is valid. */
juce::ValueTree makeSpaceTree (const PresetMeta& meta, const juce::ValueTree& analysis);

/** A new VESK_PRESET document: version 1, the metadata, PARAMS (one PARAM per stored entry, in
    map order; output, bypass and freeze never), then a deep copy of analysis when valid. The
    caller appends MODULATION. */
juce::ValueTree makeStudioTree (const PresetMeta& meta, const ParamMap& params, const juce::ValueTree& analysis);

/** The PARAM values of a whole sound. A later PARAM with the same id wins; a missing or
    unreadable value reads 0; a value that is not a finite float (nan, inf, 1e39) is skipped, so
    an earlier value, or the parameter's default, stands. */
ParamMap readParamsFromTree (const juce::ValueTree& studio);

/** A whole sound's learned space as a new VESK document: the analysis (given defaultOrigin when
    it has no origin), named after the sound's veskName when that is set. Invalid when the sound
    has no VESK_ANALYSIS. */
juce::ValueTree extractSpaceFromStudio (const juce::ValueTree& studio, const juce::String& defaultOrigin);

/** Root VESK with a non-empty name and a VESK_ANALYSIS child. */
bool isValidSpaceTree (const juce::ValueTree& tree);
/** Root VESK_PRESET with a non-empty name and a PARAMS child. */
bool isValidStudioTree (const juce::ValueTree& tree);
/** isValidSpaceTree for kind 0, isValidStudioTree for kind 1, false for any other kind. */
bool isValidPresetTree (const juce::ValueTree& tree, int kind);

/** The document in the text as a tree when it is a valid preset of the kind, else invalid.
    Bytes may begin with a UTF-8 byte-order mark or be UTF-16 with a mark. */
juce::ValueTree parsePresetTree (const juce::String& text, int kind);
/** The same for UTF-8 bytes (a file's content, a built-in resource). */
juce::ValueTree parsePresetTree (const void* utf8, size_t numBytes, int kind);

/** The bytes of a regular file of at most maxPresetFileBytes; false (and no bytes) otherwise. */
bool readPresetFileBytes (const juce::File& file, juce::MemoryBlock& data);
/** A regular file of at most maxPresetFileBytes holding a valid preset of the kind, as a tree;
    otherwise invalid (empty path, folder, missing, device or pipe, too large, not a preset). */
juce::ValueTree loadTreeFromFile (const juce::File& file, int kind);

/** The exact text of a preset file: XML declaration, a blank line, the root element with
    two-space indents and attributes wrapped after 60 characters, CR LF line ends. Empty for an
    invalid tree. */
juce::String toPresetFileText (const juce::ValueTree& tree);

/** Writes toPresetFileText(tree) to file through writeLibraryFile, creating missing folders and
    replacing what the file held. False when the tree is invalid or anything fails; the target
    then keeps its content and no temporary file is left. */
bool saveTreeToFile (const juce::ValueTree& tree, const juce::File& file);

/** The same, but never over an existing file: exists when the name was taken, even by another
    process a moment before. */
WriteOutcome saveTreeToNewFile (const juce::ValueTree& tree, const juce::File& file);

/** The file-name stem of a preset name. Blanks trimmed; the characters "#@,;:<>*^|?\/ and
    control characters removed; leading full stops and tildes removed (a hidden file is never
    scanned and "~" names a home folder); trailing full stops and blanks removed; "Untitled"
    when nothing is left; at most maxPresetStemCodePoints code points and maxPresetStemBytes
    UTF-8 bytes. The result never names a path outside the folder it is joined to. */
juce::String sanitisePresetName (const juce::String& name);

/** False for output, bypass and freeze (exact), which no preset stores; true otherwise. */
bool isStoredParameter (const juce::String& parameterId);

/** A creation time as stored in the created attribute: local time
    "YYYY-MM-DDThh:mm:ss.mmm" followed by "Z" at offset zero, else "+hh:mm" / "-hh:mm". */
juce::String formatCreatedTime (juce::int64 millisSinceEpoch);
/** The same at a given offset from UTC in seconds (0 gives the "Z" form): for content that must
    come out the same on every machine. */
juce::String formatCreatedTime (juce::int64 millisSinceEpoch, int utcOffsetSeconds);
/** Milliseconds since the epoch of an ISO-8601 date ("YYYY-MM-DD", optionally "Thh:mm",
    ":ss", a fraction, and "Z" or a signed offset "+hh:mm", "+hhmm" or "+hh"); 0 when it is not
    well formed or a field is out of range. */
juce::int64 parseCreatedTime (const juce::String& text);
} // namespace vesk::presets
