#pragma once

#include <juce_core/juce_core.h>

#include <chrono>

/** The one way the preset libraries put bytes on disk, the lock that several instances and
    processes share on a library folder, and the clean-up of what a crash mid-save leaves.

    Message thread only, like the libraries themselves. */
namespace vesk::presets
{
enum class WriteOutcome
{
    written,
    exists, // never-replace mode: the target was taken (perhaps by another process a moment ago)
    failed,
};

/** Writes the bytes to a hidden temporary file beside target (".NAME.XXXXXXXX.tmp"), checks
    every write, syncs it to disk, then publishes it: over an existing target when replace is
    set, otherwise only when no file of that name exists at that instant (a no-replace rename or
    link, so two writers can never both win). The folder is synced after the rename. Missing
    folders are created. On any failure the target keeps what it held and the temporary file is
    removed. */
WriteOutcome writeLibraryFile (const juce::File& target, const void* data, size_t numBytes, bool replace);

/** Whether a file name has the form of our own temporary files. */
bool isLibraryTemporaryName (const juce::String& fileName);

/** Deletes, directly inside folder, our own temporary files last modified more than maxAge
    before now: left by a save that was cut short, never by one still running. Returns how many
    were removed. */
int removeStaleLibraryTemporaries (const juce::File& folder, juce::RelativeTime maxAge = juce::RelativeTime::hours (1.0));

/** An exclusive advisory lock on a library folder, shared by every instance in this process and
    by other processes (flock on a hidden lock file in the folder). Held while a shared list file
    is read, changed and written back. Waits up to maxWait for another holder (isBusy() tells
    that it gave up on one); when the lock cannot be had for any other reason (no folder, a file
    system without locks) the work goes on unlocked. */
class LibraryLock
{
public:
    explicit LibraryLock (const juce::File& libraryFolder,
                          std::chrono::milliseconds maxWait = std::chrono::milliseconds (5000));
    ~LibraryLock();

    bool isLocked() const noexcept { return fd >= 0; }
    /** Another instance or process held the lock for longer than the wait allowed. */
    bool isBusy() const noexcept { return busy; }

    static constexpr const char* fileName = ".vesk-library.lock";

private:
    int fd = -1;
    bool busy = false;

    JUCE_DECLARE_NON_COPYABLE (LibraryLock)
};

/** Text of a file as UTF-8 bytes: a UTF-8 byte-order mark is dropped, UTF-16 with a mark (either
    byte order) is converted. Anything else is returned unchanged. False when UTF-16 text holds a
    broken surrogate pair or an odd number of bytes. */
bool decodeTextFileBytes (juce::MemoryBlock& data);
} // namespace vesk::presets
