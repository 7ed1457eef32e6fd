/*
 * Maps the engine's UTF-16 path operations onto POSIX calls, converting each path to the system
 * code page first. Creating and renaming never replace an existing name. CreateNew opens with
 * O_EXCL and O_NOFOLLOW, and WideRenameNoReplace uses renameat2, falling back to link/unlink or to
 * a check and a plain rename. OnFreeName retries either operation with random names from
 * WithUniquePart while the name is taken. Calls that can be interrupted are repeated on EINTR, and
 * a rename that took effect before its interruption counts as done. CopyExtendedAttributes uses
 * ListAttributes and CopyAttribute to first clear and then copy attributes between two open
 * handles.
 */
#include "id3/UnicodeFileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <vector>

#include "platform/Streams.h"
#include "platform/Text.h"

// Opens for read and write, creating or truncating, and repeats open while it is interrupted. A
// sharing value whose 0xF0 bits exceed 0x40 is refused with -1 before any system call.
int WideFileCreate(const std::u16string& path, uint16_t sharing, uint32_t) {
    if ((sharing & 0xF0) > 0x40) return -1;
    std::string p = Utf16ToSys(path);
    int fd;
    do {
        fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Both narrow overloads convert the name back to UTF-16 and pass sharing 0x10, which passes the
// check there.
int WideFileCreate(const std::string& path) { return WideFileCreate(SysNameToUtf16(path), 0x10, 0); }

int WideFileCreate(const std::string& path, uint32_t rights) { return WideFileCreate(SysNameToUtf16(path), 0x10, rights); }

int WideFileOpen(const std::u16string& path, uint16_t mode) {
    // Uses the same check on the 0xF0 bits as WideFileCreate; OpenFileHandle gets the mode
    // unchanged.
    if ((mode & 0xF0) > 0x40) return -1;
    return OpenFileHandle(Utf16ToSys(path), mode);
}

bool WideFileExists(const std::u16string& path) { return ::access(Utf16ToSys(path).c_str(), F_OK) == 0; }

bool WideDeleteFile(const std::u16string& path) {
    const std::string p = Utf16ToSys(path);
    // unlink is repeated while interrupted; true only when it succeeded.
    return RetryInterrupted([&] { return ::unlink(p.c_str()); }) == 0;
}

bool WideRenameFile(const std::u16string& oldPath, const std::u16string& newPath) {
    const std::string from = Utf16ToSys(oldPath), to = Utf16ToSys(newPath);
    for (bool first = true;; first = false) {
        if (std::rename(from.c_str(), to.c_str()) == 0) return true;
        // An interrupted rename is tried again; first records whether this is the first attempt,
        // since only a repeat can meet its own earlier effect.
        if (errno == EINTR) continue;
        // An interrupted rename that took effect all the same: the old name is gone.
        struct stat st;
        // Example: the first call moved a to b and then reported EINTR; the retry fails with
        // ENOENT, a is gone and b exists, so the result is true.
        return !first && errno == ENOENT && ::lstat(from.c_str(), &st) != 0 && ::lstat(to.c_str(), &st) == 0;
    }
}

bool WideRenameNoReplace(const std::u16string& oldPath, const std::u16string& newPath) {
    const std::string from = Utf16ToSys(oldPath), to = Utf16ToSys(newPath);
    struct stat st;
    for (bool first = true;; first = false) {
        // RENAME_NOREPLACE makes the kernel refuse an existing target with EEXIST in one atomic
        // step.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EEXIST && !first && ::lstat(from.c_str(), &st) != 0) return true;  // took effect before
        // Only the errors saying this kind of rename is unsupported lead to the fallbacks; any
        // other error is final.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
        break;
    }
    // No such rename here (NFS, some FUSE): a second hard link fails on an existing name.
    if (RetryInterrupted([&] { return ::link(from.c_str(), to.c_str()); }) == 0) {
        // The new link already reaches the data, so the old name is removed; the result of that
        // unlink does not change the return value.
        RetryInterrupted([&] { return ::unlink(from.c_str()); });
        return true;
    }
    // EEXIST from link means the target exists, so the call refuses without renaming.
    if (errno == EEXIST) return false;
    // Nor hard links: look, then rename (another program could slip in between).
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return WideRenameFile(oldPath, newPath);
}

std::u16string WideChangeFileExt(const std::u16string& path, const std::u16string& extension) {
    // Only the last path component may hold the extension: a dot in a folder name
    // must never move the result into another folder.
    int32_t p = WideLastDelimiter(u"./\\:", path);
    // p is 1-based. For "dir/song.mp3" the last delimiter is the dot at index 8, so p is 9 and the
    // result is "dir/song" plus extension. For "a.b/c" the last delimiter is '/', so the extension
    // is appended.
    if (p == 0 || path[static_cast<size_t>(p) - 1] != u'.') return path + extension;
    return path.substr(0, static_cast<size_t>(p) - 1) + extension;
}

// Builds a bit set from stat and access: 0x10 for a directory, 0x01 when the caller cannot write,
// 0x02 when the path begins with a dot. A path stat cannot reach gives 0.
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
    // Scans from the end, so the first hit is the last delimiter; zero characters in text are
    // passed over, and a null delimiter set matches nothing.
    for (size_t i = text.size(); i > 0; --i) {
        char16_t c = text[i - 1];
        if (c == 0 || !delimiters) continue;
        if (WideStrScan(delimiters, c)) return static_cast<int32_t>(i);
    }
    return 0;
}

std::optional<size_t> WideStrScan(const char16_t* text, char16_t c) {
    // A null text gives none; c equal to zero is never found, because the scan stops at the
    // terminator.
    if (!text) return std::nullopt;
    for (size_t i = 0; text[i] != 0; ++i)
        if (text[i] == c) return i;
    return std::nullopt;
}

// Example: 0x1234 becomes 0x3412; the cast cuts the left shift back to 16 bits.
uint16_t SwapBytes16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

namespace {

int CreateNew(const std::u16string& path) {
    const std::string p = Utf16ToSys(path);
    int fd;
    do {
        // O_EXCL fails with EEXIST on any existing name and O_NOFOLLOW refuses a final symbolic
        // link, so nothing already there is opened or truncated.
        fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// "a.$$$" gives "a.<unique>.$$$"; a name without extension gets the part at its end.
std::u16string WithUniquePart(const std::u16string& path, uint64_t unique) {
    std::u16string part = u".";
    // Twelve hex digits, least significant nibble first, so the low 48 bits of unique appear in
    // the name.
    for (int i = 0; i < 12; ++i, unique >>= 4) part += u"0123456789abcdef"[unique & 15];
    const size_t slash = path.find_last_of(u'/');
    const size_t dot = path.find_last_of(u'.');
    // There is no extension when the path has no dot, the dot lies before the last slash, or the
    // dot directly follows the slash. With no slash, slash + 1 wraps to 0, so a leading dot counts
    // too: "dir/.cfg" becomes "dir/.cfg.<hex>".
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash) || dot == slash + 1)
        return path + part;
    return path.substr(0, dot) + part + path.substr(dot);
}

// The attribute names of an open file, each followed by a zero byte; false on error.
bool ListAttributes(int fd, std::vector<char>& names) {
    for (;;) {
        // The first call asks only for the size. ENOTSUP, a file system without extended
        // attributes, counts as success with names left as passed.
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        names.resize(static_cast<size_t>(size));
        if (size == 0) return true;
        const ssize_t got = ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;  // grown meanwhile: ask again
    }
}

bool CopyAttribute(int from, int to, const char* name) {
    for (;;) {
        // Uses the same size-then-read pattern: ERANGE means the value grew between the two calls,
        // so it is measured again.
        const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0) return false;
        std::vector<char> value(static_cast<size_t>(size));
        const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return false;
        // Flags 0 create the attribute or replace one of that name.
        return ::fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0) == 0;
    }
}

}  // namespace

namespace {
// Tries make(name) on preferred, then on unique variants of it, while the names are
// taken (EEXIST); true once one worked, with name set to it.
template <typename Make>
bool OnFreeName(const std::u16string& preferred, std::u16string& name, Make make) {
    name = preferred;
    // make sets errno to 0 on success, so errno == 0 separates success from a failure other than
    // EEXIST.
    if (make(name) || errno != EEXIST) return errno == 0;
    std::random_device seed;
    // Seeded on each call from two random_device draws and the process id, so separate processes
    // draw different name sequences.
    std::mt19937_64 random((uint64_t(seed()) << 32) ^ seed() ^ static_cast<uint64_t>(::getpid()));
    // At most 100 unique names are tried; an error other than EEXIST stops at once, and name goes
    // back to preferred.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = WithUniquePart(preferred, random());
        if (make(name)) return true;
        if (errno != EEXIST) break;
    }
    name = preferred;
    return false;
}
}  // namespace

int WideCreateNewFile(const std::u16string& preferred, std::u16string& created, const std::u16string& suffix) {
    int fd = -1;
    std::u16string name;
    const bool made = OnFreeName(preferred, name, [&](const std::u16string& n) {
        fd = CreateNew(n + suffix);
        if (fd >= 0) errno = 0;
        return fd >= 0;
    });
    // created is set on failure too, then to preferred + suffix, since OnFreeName restores the
    // name.
    created = name + suffix;
    return made ? fd : -1;
}

bool WideRenameToFreeName(const std::u16string& oldPath, const std::u16string& preferred, std::u16string& renamed) {
    return OnFreeName(preferred, renamed, [&](const std::u16string& n) {
        const bool done = WideRenameNoReplace(oldPath, n);
        if (done) errno = 0;
        return done;
    });
}

std::u16string WideResolveLinks(const std::u16string& path) {
    // With a null buffer realpath allocates the result, which is released with free after
    // conversion; it fails, for example, when the file does not exist.
    char* resolved = ::realpath(Utf16ToSys(path).c_str(), nullptr);
    if (!resolved) return path;
    std::u16string result = SysNameToUtf16(resolved);
    std::free(resolved);
    return result;
}

bool CopyExtendedAttributes(int fromHandle, int toHandle) {
    std::vector<char> names, own;
    // The source list gives what to copy; the target's own list gives what to remove.
    if (!ListAttributes(fromHandle, names) || !ListAttributes(toHandle, own)) return false;
    // Walks a list of zero-terminated names and stops as soon as fn returns false; it returns
    // whether it reached the end.
    const auto each = [](const std::vector<char>& list, auto fn) {
        for (size_t at = 0; at < list.size(); at += std::char_traits<char>::length(list.data() + at) + 1)
            if (!fn(list.data() + at)) return false;
        return true;
    };
    const auto inSource = [&](const char* name) {
        // A name is in the source exactly when a match stops the walk.
        return !each(names, [&](const char* n) { return std::string_view(n) != name; });
    };
    // What the new file got from its folder (an inherited ACL) but the original lacks goes.
    const bool cleared =
        each(own, [&](const char* name) { return inSource(name) || ::fremovexattr(toHandle, name) == 0; });
    // Removal runs first. Copying runs only when every extra attribute was removed, and it stops
    // at the first attribute that cannot be copied.
    return cleared && each(names, [&](const char* name) { return CopyAttribute(fromHandle, toHandle, name); });
}
