/*
 * Moves items into the user's trash and starts desktop programs for files and folders. moveToTrash
 * reserves a name with an info file, then renames the item to that name, and removes the
 * reservation if the move fails. The open methods check that the item exists and pass through open
 * to the launcher, by default startDetached, which forks twice and learns over a pipe whether the
 * program was executed. Failures come back as false or an empty File.
 */
#include "presets/DesktopService.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vesk::presets
{
namespace
{
/** A path as the trash info file stores it: percent-encoded UTF-8, "/" kept. */
std::string encodePath (const juce::String& path)
{
    // Works on UTF-8 bytes, not characters: "/a b" becomes "/a%20b" and "é" becomes "%C3%A9".
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char* p = path.toRawUTF8(); *p != 0; ++p)
    {
        // Unsigned, because a negative char is undefined for isalnum and would give a negative
        // index into hex.
        const auto c = (unsigned char) *p;
        // The second test keeps bytes of multi-byte characters encoded even where the locale
        // counts them as letters.
        if (std::isalnum (c) != 0 && c < 0x80)
            out += (char) c;
        else if (std::string ("/-_.!~*'()").find ((char) c) != std::string::npos)
            out += (char) c;
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string localTimeNow()
{
    const auto now = std::time (nullptr);
    std::tm local {};
    ::localtime_r (&now, &local);
    char text[32] = {};
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

/** The folder and its missing parents; the trash's own levels are private to the user. */
bool makePrivateFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;
    if (! folder.getParentDirectory().createDirectory())
        return false;
    // Another process may create the folder between the check above and mkdir; that counts as
    // success.
    return ::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0 || folder.isDirectory();
}

bool writeAll (int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        // write may take only part of the text, so each round continues after the bytes already
        // written. A result of 0 is a failure, since repeating it might never end.
        const auto n = ::write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}
} // namespace

juce::File getUserTrashFolder()
{
    juce::String dataHome;
    if (const char* xdg = std::getenv ("XDG_DATA_HOME"))
        dataHome = juce::CharPointer_UTF8 (xdg);
    // Covers both an unset and a relative XDG_DATA_HOME. Without an absolute HOME either, the
    // empty File returned makes moveToTrash refuse.
    if (! dataHome.startsWithChar ('/'))
    {
        const char* home = std::getenv ("HOME");
        if (home == nullptr || *home != '/')
            return {};
        dataHome = juce::String (juce::CharPointer_UTF8 (home)) + "/.local/share";
    }
    return juce::File (dataHome).getChildFile ("Trash");
}

bool moveToTrash (const juce::File& item, const juce::File& trashFolder)
{
    struct stat info {};
    const auto itemPath = item.getFullPathName();
    // lstat looks at a symbolic link itself, so a link whose target is gone can still be moved.
    if (itemPath.isEmpty() || trashFolder.getFullPathName().isEmpty() || ::lstat (itemPath.toRawUTF8(), &info) != 0)
        return false;

    const auto files = trashFolder.getChildFile ("files");
    const auto infos = trashFolder.getChildFile ("info");
    if (! makePrivateFolder (trashFolder) || ! makePrivateFolder (files) || ! makePrivateFolder (infos))
        return false;

    const auto contents = "[Trash Info]\nPath=" + encodePath (itemPath) + "\nDeletionDate=" + localTimeNow() + "\n";
    const auto baseName = item.getFileName();

    // For "Hall" the names tried are "Hall", "Hall.2" and so on up to "Hall.9999". Only a taken
    // name leads to the next round; other errors end the search.
    for (int n = 1; n < 10000; ++n)
    {
        const auto name = n == 1 ? baseName : baseName + "." + juce::String (n);
        const auto target = files.getFullPathName() + "/" + name;
        const auto infoFile = infos.getFullPathName() + "/" + name + ".trashinfo";

        // The info file reserves the name: created exclusively, before the item moves.
        const int fd = ::open (infoFile.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return false;
        }
        struct stat existing {};
        // rename would replace an existing file silently, so the target is checked even though the
        // info name was free.
        const bool taken = ::lstat (target.toRawUTF8(), &existing) == 0;
        // The info is on disk before the item moves, so a trashed item does not lose its original
        // path in a crash.
        const bool written = ! taken && writeAll (fd, contents) && ::fsync (fd) == 0;
        ::close (fd);
        if (taken)
        {
            // A file without its info entry: leave it, and our reservation must not stay.
            ::unlink (infoFile.toRawUTF8());
            continue;
        }
        // rename does not cross file systems; there it fails and leaves the item where it was.
        if (written && ::rename (itemPath.toRawUTF8(), target.toRawUTF8()) == 0)
            return true;
        ::unlink (infoFile.toRawUTF8());
        return false;
    }
    return false;
}

//==============================================================================
DesktopService::DesktopService() : launcher (&DesktopService::startDetached) {}

// An empty launcher is accepted here; open then returns false instead of calling it.
DesktopService::DesktopService (Launcher l) : launcher (std::move (l)) {}

bool DesktopService::open (const juce::File& item) const
{
    const auto path = item.getFullPathName();
    // Always an absolute path, so it can never be read as an option.
    if (! path.startsWithChar ('/') || ! launcher)
        return false;
    return launcher (juce::StringArray { "xdg-open", path });
}

bool DesktopService::openFolder (const juce::File& folder) const
{
    return folder.isDirectory() && open (folder);
}

bool DesktopService::openFile (const juce::File& file) const
{
    return file.existsAsFile() && open (file);
}

bool DesktopService::revealInFolder (const juce::File& item) const
{
    // Opens the parent folder only; the item is not selected in it.
    return item.exists() && openFolder (item.getParentDirectory());
}

bool DesktopService::startDetached (const juce::StringArray& args)
{
    if (args.isEmpty() || args[0].isEmpty())
        return false;

    // Everything the children use is prepared before fork: after it only async-signal-safe
    // calls run.
    std::vector<std::string> storage;
    for (const auto& a : args)
        storage.push_back (a.toStdString());
    // Pointers are taken only once storage has stopped growing: growth moves the strings, and a
    // short one keeps its characters inside the object.
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    // Tells the parent whether exec worked: closed by exec, or carrying errno when it failed.
    int report[2];
    // Close-on-exec is what signals success: a working exec closes the last write end and the
    // parent reads end of file.
    if (::pipe2 (report, O_CLOEXEC) != 0)
        return false;

    const pid_t child = ::fork();
    if (child < 0)
    {
        ::close (report[0]);
        ::close (report[1]);
        return false;
    }
    if (child == 0)
    {
        // The intermediate child exits at once, so the program is nobody's child and never
        // becomes a zombie of the host.
        ::setsid();
        // The outer child leaves its new session to this one and exits, so the parent's waitpid
        // returns quickly and the program is adopted by another process.
        const pid_t grandChild = ::fork();
        if (grandChild == 0)
        {
            const int devNull = ::open ("/dev/null", O_RDWR);
            if (devNull >= 0)
            {
                ::dup2 (devNull, 0);
                // Descriptors 0 to 2 stay open: had /dev/null itself landed on 0, closing it would
                // undo the redirection.
                if (devNull > 2)
                    ::close (devNull);
            }
            ::execvp (argv[0], argv.data());
            const int error = errno;
            // Reached only when execvp failed, as it does not return otherwise. _exit then skips
            // the host's exit handlers, which the forked copy must not run.
            [[maybe_unused]] const auto n = ::write (report[1], &error, sizeof (error));
            ::_exit (127);
        }
        ::_exit (grandChild < 0 ? 1 : 0);
    }

    ::close (report[1]);
    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}

    int error = 0;
    ssize_t n;
    // Blocks until the exec succeeds or fails. The parent's own write end has to be closed first,
    // or end of file would never come.
    while ((n = ::read (report[0], &error, sizeof (error))) < 0 && errno == EINTR) {}
    ::close (report[0]);
    // A missing program sends its errno, so n is 4 rather than 0; a failed second fork shows as
    // exit status 1. Both give false.
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 && n == 0;
}
} // namespace vesk::presets
