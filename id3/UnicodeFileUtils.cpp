#include "id3/UnicodeFileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/Streams.h"
#include "platform/Text.h"

int WideFileCreate(const std::u16string& path, uint16_t sharing, uint32_t) {
    if ((sharing & 0xF0) > 0x40) return -1;
    std::string p = Utf16ToSys(path);
    int fd;
    do {
        fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int WideFileCreate(const std::string& path) { return WideFileCreate(SysToUtf16(path), 0x10, 0); }

int WideFileCreate(const std::string& path, uint32_t rights) { return WideFileCreate(SysToUtf16(path), 0x10, rights); }

int WideFileOpen(const std::u16string& path, uint16_t mode) {
    if ((mode & 0xF0) > 0x40) return -1;
    return OpenFileHandle(Utf16ToSys(path), mode);
}

bool WideFileExists(const std::u16string& path) { return ::access(Utf16ToSys(path).c_str(), F_OK) == 0; }

bool WideDeleteFile(const std::u16string& path) { return ::unlink(Utf16ToSys(path).c_str()) == 0; }

bool WideRenameFile(const std::u16string& oldPath, const std::u16string& newPath) {
    return std::rename(Utf16ToSys(oldPath).c_str(), Utf16ToSys(newPath).c_str()) == 0;
}

std::u16string WideChangeFileExt(const std::u16string& path, const std::u16string& extension) {
    // Only the last path component may hold the extension: a dot in a folder name
    // must never move the result into another folder.
    int32_t p = WideLastDelimiter(u"./\\:", path);
    if (p == 0 || path[static_cast<size_t>(p) - 1] != u'.') return path + extension;
    return path.substr(0, static_cast<size_t>(p) - 1) + extension;
}

int32_t WideFileGetAttr(const std::u16string& path) {
    struct stat st;
    std::string p = Utf16ToSys(path);
    if (::stat(p.c_str(), &st) != 0) return 0;
    int32_t attr = 0;
    if (S_ISDIR(st.st_mode)) attr |= 0x10;
    if (::access(p.c_str(), W_OK) != 0) attr |= 0x01;
    if (!path.empty() && path[0] == u'.') attr |= 0x02;
    return attr;
}

int32_t WideLastDelimiter(const char16_t* delimiters, const std::u16string& text) {
    for (size_t i = text.size(); i > 0; --i) {
        char16_t c = text[i - 1];
        if (c == 0 || !delimiters) continue;
        if (WideStrScan(delimiters, c)) return static_cast<int32_t>(i);
    }
    return 0;
}

std::optional<size_t> WideStrScan(const char16_t* text, char16_t c) {
    if (!text) return std::nullopt;
    for (size_t i = 0; text[i] != 0; ++i)
        if (text[i] == c) return i;
    return std::nullopt;
}

uint16_t SwapBytes16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }
