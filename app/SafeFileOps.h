// File operations of the batch commands that must never replace or write
// through an existing file, even when one appears between a check and the
// operation: the names come from tag texts that anyone can write.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>

// True when a name is usable as one entry of a folder: not empty, not "." or
// "..", and without "/" or a zero character (the system would cut the path
// there).
bool IsPlainEntryName(const std::string& name);

enum class TRenameResult { Renamed, TargetExists };

// Renames a file; never replaces anything at the new path (a dangling link
// included), it answers TargetExists instead. Uses the system's no-replace
// rename, or link and unlink where the file system has none. Any other failure
// raises an Exception naming the paths.
TRenameResult RenameNoReplace(const std::string& from, const std::string& to);

// Makes sure a folder exists at path: creates it when nothing has that name.
// False when it could not be created. Something else that has the name (a file,
// a link, also a link to a folder) is left alone and answers true: copying into
// it fails later, since the copy opens the folder without following links.
bool EnsureFolder(const std::string& path);

// The directory entry a path named when a file was copied, so that only that
// very file is deleted afterwards.
struct TFileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
};

// Copies the regular file sourcePath into the real folder targetFolder under
// name, in blocks of blockSize bytes. The target is created exclusively and the
// folder opened without following a link, so nothing existing is ever written
// through. onOpened runs once both files are open. Succeeds only when every
// write, the flush to disk and the close succeeded and the copy has the source's
// size; otherwise a partly written target is removed and an Exception raised.
// Returns the identity of the source's directory entry.
TFileIdentity CopyFileExclusive(const std::string& sourcePath, const std::string& targetFolder,
                                const std::string& name, size_t blockSize, const std::function<void()>& onOpened);

// Deletes path when it still names the entry identified; false otherwise or
// when the deletion fails.
bool DeleteIfSame(const std::string& path, const TFileIdentity& identity);
