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
