/*
 * Saves library files so that a target changes only once its new bytes are whole, and keeps the
 * traces of broken saves in check. A save builds a temporary file in the target's own folder,
 * because rename and link work only within one file system, then puts it under the final name. The
 * clean-up finds leftovers purely by the name pattern the save builds, so the two must change
 * together. The save does not take the folder lock itself: code that reads, changes and rewrites a
 * shared file has to hold it around all three steps.
 */
#include "presets/LibraryFiles.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vesk::presets
{
namespace
{
// Loops because write may accept only part of the bytes. With size 0 it succeeds without touching
// data, which may then be null.
bool writeAllBytes (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        // Interrupted before any byte was taken, so the same range is tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= (size_t) written;
    }
    return true;
}

/** The rename is only durable once the folder's own entry list reaches the disk. Some file
    systems refuse fsync on a folder; the file itself is already synced then. */
void syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

/** Publishes temp under target only while no file of that name exists. */
WriteOutcome publishWithoutReplacing (const char* temp, const char* target)
{
    if (::renameat2 (AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return WriteOutcome::written;
    if (errno == EEXIST)
        return WriteOutcome::exists;
    // These three codes mean that the kernel or the file system lacks the no-replace rename; other
    // errors are real failures that a link would not cure.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return WriteOutcome::failed;

    // A file system without the no-replace rename: a hard link fails just as atomically.
    if (::link (temp, target) == 0)
    {
        ::unlink (temp);
        return WriteOutcome::written;
    }
    // From here on temp still exists whenever the result is not written; the caller removes it.
    if (errno == EEXIST)
        return WriteOutcome::exists;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return WriteOutcome::failed;

    // Neither: claim the name with an exclusive create, then rename over the claim.
    const int claim = ::open (target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (claim < 0)
        return errno == EEXIST ? WriteOutcome::exists : WriteOutcome::failed;
    ::close (claim);
    // The claim is an empty file of our own, so replacing it loses nothing. If the rename fails,
    // the claim is removed to free the name again.
    if (::rename (temp, target) == 0)
        return WriteOutcome::written;
    ::unlink (target);
    return WriteOutcome::failed;
}

bool isHexDigit (juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
} // namespace

//==============================================================================
WriteOutcome writeLibraryFile (const juce::File& target, const void* data, size_t numBytes, bool replace)
{
    // Null data is accepted together with zero bytes and gives an empty file.
    if (target.getFullPathName().isEmpty() || (data == nullptr && numBytes > 0))
        return WriteOutcome::failed;

    const auto folder = target.getParentDirectory();
    if (! folder.createDirectory().wasOk())
        return WriteOutcome::failed;

    // Hidden and ending in ".tmp", so no scan takes it for a preset, and a later scan can tell
    // it is ours when a crash leaves it behind.
    juce::Random random;
    // Only a temporary name that is already taken leads to another try; once a file is open, this
    // pass returns.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        // Padding keeps the number at eight digits, as isLibraryTemporaryName expects: 0x1a2b
        // gives ".00001a2b.tmp".
        const auto suffix = "." + juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8) + ".tmp";
        auto tempName = "." + target.getFileName() + suffix;
        // File names are commonly limited to 255 bytes, and the dot and suffix add 14. A target
        // name of 241 bytes still fits; one of 242 gets the short stem instead.
        if (tempName.getNumBytesAsUTF8() > 255)
            tempName = ".preset" + suffix;
        const auto tempPath = folder.getChildFile (tempName).getFullPathName();

        const int fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return WriteOutcome::failed;
        }

        // Every write checked and the data on disk before the name changes hands: a full disk
        // fails here, not after the good file was replaced.
        const bool written = writeAllBytes (fd, static_cast<const char*> (data), numBytes) && ::fsync (fd) == 0;
        // Closed even after a failed write, so the descriptor does not leak. Its result counts
        // too, since some file systems report a late write error only here.
        const bool closed = ::close (fd) == 0;

        auto outcome = WriteOutcome::failed;
        if (written && closed)
        {
            const auto targetPath = target.getFullPathName();
            if (replace)
                outcome = ::rename (tempPath.toRawUTF8(), targetPath.toRawUTF8()) == 0 ? WriteOutcome::written : WriteOutcome::failed;
            else
                outcome = publishWithoutReplacing (tempPath.toRawUTF8(), targetPath.toRawUTF8());
        }
        if (outcome != WriteOutcome::written)
            ::unlink (tempPath.toRawUTF8());
        else
            syncFolder (folder);
        return outcome;
    }
    return WriteOutcome::failed;
}

bool isLibraryTemporaryName (const juce::String& fileName)
{
    // "." + name + "." + eight hex digits + ".tmp"
    const int length = fileName.length();
    // The shortest match is 15 characters, such as ".a.0123abcd.tmp": the second dot is at 15 - 13
    // = 2 and the digits fill 3 to 10.
    if (length < 15 || ! fileName.startsWithChar ('.') || ! fileName.endsWith (".tmp") || fileName[length - 13] != '.')
        return false;
    for (int i = length - 12; i < length - 4; ++i)
        if (! isHexDigit (fileName[i]))
            return false;
    return true;
}

int removeStaleLibraryTemporaries (const juce::File& folder, juce::RelativeTime maxAge)
{
    const auto folderPath = folder.getFullPathName();
    DIR* dir = folderPath.isEmpty() ? nullptr : ::opendir (folderPath.toRawUTF8());
    if (dir == nullptr)
        return 0;

    // In whole seconds since the epoch: at 10000 with an hour allowed, the cutoff is 6400, and a
    // file stamped exactly 6400 stays.
    const auto cutoff = (double) ::time (nullptr) - maxAge.inSeconds();
    // Collected first and deleted after closedir, so the folder does not change while it is being
    // listed.
    juce::StringArray stale;
    while (const auto* item = ::readdir (dir))
    {
        if (item->d_name[0] != '.')
            continue;
        const auto name = juce::String (juce::CharPointer_UTF8 (item->d_name));
        if (! isLibraryTemporaryName (name))
            continue;
        struct stat info {};
        const auto path = folderPath + "/" + name;
        // lstat does not follow links, so a symbolic link with a matching name fails the
        // regular-file test and stays.
        if (::lstat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && (double) info.st_mtim.tv_sec < cutoff)
            stale.add (path);
    }
    ::closedir (dir);

    int removed = 0;
    for (const auto& path : stale)
        removed += ::unlink (path.toRawUTF8()) == 0 ? 1 : 0;
    return removed;
}

//==============================================================================
LibraryLock::LibraryLock (const juce::File& libraryFolder, std::chrono::milliseconds maxWait)
{
    // Returning early leaves fd at -1 and busy false, which callers see as neither locked nor
    // busy.
    if (libraryFolder.getFullPathName().isEmpty() || ! libraryFolder.createDirectory().wasOk())
        return;

    const auto path = libraryFolder.getChildFile (fileName).getFullPathName();
    fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;

    // Each instance opens the file itself, so flock excludes instances of this process as
    // surely as other processes. Bounded: a stuck holder must not freeze the interface.
    const auto deadline = std::chrono::steady_clock::now() + maxWait;
    while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Kept at once, because later calls may overwrite errno.
        const int error = errno;
        if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() > deadline)
        {
            busy = error == EWOULDBLOCK || error == EINTR;
            ::close (fd);
            fd = -1;
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

LibraryLock::~LibraryLock()
{
    // The lock file itself stays. Were it deleted, a waiter on the old file and a newcomer
    // creating a fresh one could both hold a lock.
    if (fd >= 0)
    {
        ::flock (fd, LOCK_UN);
        ::close (fd);
    }
}

//==============================================================================
bool decodeTextFileBytes (juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const unsigned char*> (data.getData());
    const auto size = data.getSize();

    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
    {
        data.removeSection (0, 3);
        return true;
    }

    const bool littleEndian = size >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe;
    const bool bigEndian = size >= 2 && bytes[0] == 0xfe && bytes[1] == 0xff;
    if (! littleEndian && ! bigEndian)
        return true;
    // The mark and each unit take two bytes, so an odd size means a cut-off unit.
    if (size % 2 != 0)
        return false;

    auto unitAt = [&] (size_t i) -> juce::uint32
    {
        return littleEndian ? (juce::uint32) (bytes[i] | (bytes[i + 1] << 8)) : (juce::uint32) ((bytes[i] << 8) | bytes[i + 1]);
    };

    // A two-byte unit becomes at most three UTF-8 bytes, and a four-byte pair becomes four, so
    // this reservation suffices.
    juce::MemoryOutputStream utf8 (size * 3 / 2 + 16);
    for (size_t i = 2; i < size; i += 2)
    {
        auto c = unitAt (i);
        if (c >= 0xdc00 && c <= 0xdfff)
            return false;
        if (c >= 0xd800 && c <= 0xdbff)
        {
            // The pair fills bytes i to i + 3, which must all lie inside the data.
            if (i + 3 >= size)
                return false;
            const auto low = unitAt (i + 2);
            if (low < 0xdc00 || low > 0xdfff)
                return false;
            // Each half carries ten bits: d83d and de00 give 0x10000 + 0xf400 + 0x200 = 0x1f600.
            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
            i += 2;
        }
        char encoded[4];
        const auto n = juce::CharPointer_UTF8::getBytesRequiredFor ((juce::juce_wchar) c);
        juce::CharPointer_UTF8 out (encoded);
        out.write ((juce::juce_wchar) c);
        utf8.write (encoded, n);
    }
    // Replaced only after the whole text has converted, so a false result leaves the caller's
    // bytes as they were.
    data = utf8.getMemoryBlock();
    return true;
}
} // namespace vesk::presets
