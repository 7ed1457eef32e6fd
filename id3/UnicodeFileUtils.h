// File-name helpers of the engine; paths are UTF-16 and go to the system through
// the system code page.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

int WideFileCreate(const std::u16string& path, uint16_t sharing, uint32_t rights);
int WideFileCreate(const std::string& path);
int WideFileCreate(const std::string& path, uint32_t rights);
int WideFileOpen(const std::u16string& path, uint16_t mode);
bool WideFileExists(const std::u16string& path);
bool WideDeleteFile(const std::u16string& path);
bool WideRenameFile(const std::u16string& oldPath, const std::u16string& newPath);
// Replaces the extension of the last path component only, so the result always
// lies in the same folder as the path.
std::u16string WideChangeFileExt(const std::u16string& path, const std::u16string& extension);
int32_t WideFileGetAttr(const std::u16string& path);
// 1-based position of the last character of text found in the delimiter set; 0 if none.
int32_t WideLastDelimiter(const char16_t* delimiters, const std::u16string& text);
// 0-based position of the first occurrence of c before the terminator, or none.
std::optional<size_t> WideStrScan(const char16_t* text, char16_t c);
uint16_t SwapBytes16(uint16_t value);

// Creates a new file for writing, mode 0600, never opening, following, truncating or
// deleting anything that already stands at the name: preferred + suffix when that
// name is free, otherwise preferred with a unique part before its extension, then
// the suffix. Returns the handle and sets created to the name used (suffix
// included); -1 when no new file could be made.
int WideCreateNewFile(const std::u16string& preferred, std::u16string& created, const std::u16string& suffix = u"");
// Renames without ever replacing what stands at the new name (false then, errno
// EEXIST), also where the file system has no such rename of its own.
bool WideRenameNoReplace(const std::u16string& oldPath, const std::u16string& newPath);
// Renames to preferred, or where that is taken to preferred with a unique part
// before its extension; sets renamed to the name used. False when no free name took it.
bool WideRenameToFreeName(const std::u16string& oldPath, const std::u16string& preferred, std::u16string& renamed);
// The path of the file itself when path names it through symbolic links; path
// unchanged when it cannot be resolved.
std::u16string WideResolveLinks(const std::u16string& path);
// Gives one open file exactly the extended attributes of another, POSIX ACLs
// (system.posix_acl_access/default) included. False when one could not be read or
// set; a file system without extended attributes has none to copy.
bool CopyExtendedAttributes(int fromHandle, int toHandle);
