#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Handing files to the user's desktop: the freedesktop trash, and opening a file or folder in
    the user's own programs.

    Nothing here goes through a shell: a pack or preset name is a file name and may hold "$(",
    back-quotes or quotes, which a command line built from it would run. Programs are started
    with an argument list (execvp), detached from the host (a new session; no zombie is left).

    Message thread (or any thread: nothing here keeps state besides the launcher). */
namespace vesk::presets
{
/** The user's trash folder: $XDG_DATA_HOME/Trash, or $HOME/.local/share/Trash when
    XDG_DATA_HOME is unset or not an absolute path. Not created. */
juce::File getUserTrashFolder();

/** Moves a file or folder into the trash folder the freedesktop way: trash/files/NAME plus
    trash/info/NAME.trashinfo (original path and deletion time), creating the folders. NAME is
    the item's name, or "NAME.2", "NAME.3", ... when taken. False when the item cannot be moved
    there (missing, another file system, no permission); then nothing has changed and no info
    entry is left. */
bool moveToTrash (const juce::File& item, const juce::File& trashFolder);

/** Opens files and folders with xdg-open. The launcher is injectable so that tests can see the
    argument list without starting anything. */
class DesktopService
{
public:
    /** Starts argv[0] (looked up in PATH) with the arguments; true when it started. */
    using Launcher = std::function<bool (const juce::StringArray& argv)>;

    DesktopService();
    explicit DesktopService (Launcher launcher);

    /** Opens an existing folder in the file manager. */
    bool openFolder (const juce::File& folder) const;
    /** Opens an existing file with the user's program for its type. */
    bool openFile (const juce::File& file) const;
    /** Opens the folder that holds an existing file or folder. */
    bool revealInFolder (const juce::File& item) const;

    /** The default launcher: forks, execs argv with no shell in a new session and returns once
        the program has started (false when it could not be executed). */
    static bool startDetached (const juce::StringArray& argv);

private:
    bool open (const juce::File& item) const;
    Launcher launcher;
};
} // namespace vesk::presets
