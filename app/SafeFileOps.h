// File operations of the batch commands that must never replace or write
// through an existing file, even when one appears between a check and the
// operation: the names come from tag texts that anyone can write.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

// True when a name is usable as one entry of a folder: not empty, not "." or
// "..", and without "/" or a zero character (the system would cut the path
// there).
bool IsPlainEntryName(const std::string& name);

// How a name built from tag texts fares as one entry of a folder.
enum class TNameCheck {
    Usable,
    Unusable,  // empty, "." or "..", a leading ".", or a "/", zero or control character in it
    TooLong    // more bytes than the folder's file system allows in a name
};

// Checks a name built from tag texts before it becomes an entry of folder. A
// control character (below U+0020, or U+007F) would hide in listings and
// scripts, a leading "." would hide the file: both are refused like "/" is.
TNameCheck CheckNameFromTags(const std::string& folder, const std::string& name);

// The first character of a tag text that must not go into a name built from
// tags, or 0 when there is none: the controls (below U+0020, DEL and the C1
// controls, which CheckNameFromTags refuses in a name too), bidirectional
// overrides and isolates, which show a name in another order than it has
// ("x\u202Egpj.exe.mp3" shows as "x3pm.exe.jpg"), zero-width characters, and a
// surrogate without its pair, which would turn into a raw byte of the name.
char32_t CharRefusedInName(std::u16string_view text);
// "U+202E (a bidirectional override)" and the like, for the summary.
std::string RefusedCharText(char32_t c);

// The longest name, in bytes, that the file system holding folder allows (255
// when it does not say).
size_t MaxNameBytes(const std::string& folder);

enum class TRenameResult { Renamed, TargetExists };

// Renames a file; never replaces anything at the new path (a dangling link
// included), it answers TargetExists instead. Uses the system's no-replace
// rename, or link and unlink where the file system has none. Any other failure
// raises an Exception naming the paths.
TRenameResult RenameNoReplace(const std::string& from, const std::string& to);

// Makes sure a folder exists at path: creates it when nothing has that name.
// False when it could not be created, with the system's error in *error. Something else that has the name (a file,
// a link, also a link to a folder) is left alone and answers true: copying into
// it fails later, since the copy opens the folder without following links.
bool EnsureFolder(const std::string& path, int* error = nullptr);

// The directory entry a path named when a file was copied, so that only that
// very file is deleted afterwards.
struct TFileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
};

// Copies the regular file sourcePath into the real folder targetFolder under
// name, in blocks of blockSize bytes. The target is created exclusively and the
// folder opened without following a link, so nothing existing is ever written
// through; a link at sourcePath is never copied through either. onOpened runs
// once both files are open. The copy gets the source's permission bits, its
// owner and group where the process may give them, and its modification time.
// Succeeds only when every write, the flush to disk and the close succeeded and
// the copy has the source's size; otherwise a partly written target is removed
// and an Exception raised. Returns the identity of the source's directory entry.
TFileIdentity CopyFileExclusive(const std::string& sourcePath, const std::string& targetFolder,
                                const std::string& name, size_t blockSize, const std::function<void()>& onOpened);

// How MoveEntryNoReplace moved an entry.
struct TMoveResult {
    // True when the entry now stands in the target folder and is gone from the
    // source folder; false when a copy stands there and the source entry (source
    // identifies it) is still to be deleted once the run no longer needs it.
    bool renamed = false;
    TFileIdentity source;
};

// Moves the entry name of sourceFolder into targetFolder, a real folder directly
// inside sourceFolder, under the same name. Nothing at the target is ever
// replaced and no link is followed at either end:
// - a file on the same file system is renamed (no-replace), so it keeps its
//   inode, mode, owner and times; where the file system has no no-replace rename
//   it is linked there and then unlinked here;
// - a file on another file system is copied as CopyFileExclusive does;
// - a symbolic link is moved as a link: the same link is made there (a relative
//   target adjusted by one "../", so that it names the same file), with the
//   link's owner and time where permitted, and the source link is left for
//   deletion.
// onStart runs once the entry has been looked at, before anything is made.
// Raises an Exception naming the paths on any failure; nothing is then changed.
TMoveResult MoveEntryNoReplace(const std::string& sourceFolder, const std::string& targetFolder,
                               const std::string& name, size_t blockSize, const std::function<void()>& onStart);

// Deletes path when it still names the entry identified; false otherwise or
// when the deletion fails.
bool DeleteIfSame(const std::string& path, const TFileIdentity& identity);
