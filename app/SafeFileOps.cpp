#include "SafeFileOps.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

std::u16string ErrorText(const std::string& what, const std::string& path, int error) {
    return SysToUtf16(what + " \"" + path + "\": " + std::strerror(error));
}

// Closes a descriptor when it goes out of scope.
class TFd {
public:
    explicit TFd(int fd = -1) : fd_(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now; the result of close() (0 or -1 with errno set).
    int Close() {
        if (fd_ < 0) return 0;
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

bool SameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

char32_t CharRefusedInName(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;  // a pair: one character beyond the first plane
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
            (c >= 0x200B && c <= 0x200D) || c == 0xFEFF || (c >= 0xD800 && c <= 0xDFFF))
            return c;
    }
    return 0;
}

std::string RefusedCharText(char32_t c) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    const char* kind = c <= 0x9F ? "a control character"
                       : (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ? "a bidirectional control"
                       : c >= 0xD800 && c <= 0xDFFF ? "half of a character pair"
                                                    : "a zero-width character";
    return std::string(code) + " (" + kind + ")";
}

size_t MaxNameBytes(const std::string& folder) {
    errno = 0;
    const long max = folder.find('\0') == std::string::npos ? pathconf(folder.c_str(), _PC_NAME_MAX) : -1;
    return max > 0 ? static_cast<size_t>(max) : 255;
}

TNameCheck CheckNameFromTags(const std::string& folder, const std::string& name) {
    if (!IsPlainEntryName(name) || name.front() == '.') return TNameCheck::Unusable;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return TNameCheck::Unusable;
    if (name.size() > MaxNameBytes(folder)) return TNameCheck::TooLong;
    return TNameCheck::Usable;
}

bool IsPlainEntryName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

TRenameResult RenameNoReplace(const std::string& from, const std::string& to) {
    if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos)
        throw Exception(SysToUtf16("A path holds a zero character: \"" + to + "\""));
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return TRenameResult::Renamed;
    if (errno == EEXIST) return TRenameResult::TargetExists;
    if (errno != EINVAL && errno != ENOSYS) throw Exception(ErrorText("Unable to rename to", to, errno));

    // No no-replace rename on this file system: a new link never replaces an
    // existing name either.
    if (link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return TRenameResult::TargetExists;
        throw Exception(ErrorText("Unable to rename to", to, errno));
    }
    if (unlink(from.c_str()) != 0) {
        const int error = errno;
        // Take the new name away again, but only while it is still our link.
        struct stat a {}, b {};
        if (lstat(from.c_str(), &a) == 0 && lstat(to.c_str(), &b) == 0 && SameEntry(a, b)) unlink(to.c_str());
        throw Exception(ErrorText("Unable to rename", from, error));
    }
    return TRenameResult::Renamed;
}

bool EnsureFolder(const std::string& path, int* error) {
    int dummy = 0;
    int& e = error ? *error : dummy;
    e = EINVAL;
    if (path.find('\0') != std::string::npos) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) return true;
    e = errno;
    if (e != ENOENT) return false;
    if (mkdir(path.c_str(), 0777) == 0) return true;
    e = errno;
    return e == EEXIST;
}

TFileIdentity CopyFileExclusive(const std::string& sourcePath, const std::string& targetFolder,
                                const std::string& name, size_t blockSize, const std::function<void()>& onOpened) {
    const std::string targetPath = targetFolder + "/" + name;
    if (!IsPlainEntryName(name) || sourcePath.find('\0') != std::string::npos ||
        targetFolder.find('\0') != std::string::npos)
        throw Exception(SysToUtf16("Not a usable file name: \"" + targetPath + "\""));

    struct stat entry {};
    if (lstat(sourcePath.c_str(), &entry) != 0) throw Exception(ErrorText("Unable to find", sourcePath, errno));
    // Non-blocking, so that a pipe put in the file's place cannot hold the
    // command; a link is never followed, so only the file listed is copied.
    TFd source(open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!source.Valid()) throw Exception(ErrorText("Unable to open", sourcePath, errno));
    struct stat src {};
    if (fstat(source.Get(), &src) != 0) throw Exception(ErrorText("Unable to open", sourcePath, errno));
    if (!S_ISREG(src.st_mode)) throw Exception(SysToUtf16("Not a file: \"" + sourcePath + "\""));
    // The name must still be the file just opened.
    if (!SameEntry(entry, src))
        throw Exception(SysToUtf16("File changed while it was opened: \"" + sourcePath + "\""));

    TFd folder(open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Valid()) throw Exception(ErrorText("Not a folder", targetFolder, errno));
    // Private until it is complete; it gets the source's bits at the end.
    TFd target(openat(folder.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!target.Valid()) throw Exception(ErrorText("Unable to create", targetPath, errno));

    struct stat created {};
    const bool haveCreated = fstat(target.Get(), &created) == 0;
    // Removes what was written so far, but only the file this copy created.
    auto fail = [&](const std::string& what, int error) {
        target.Close();
        struct stat now {};
        if (haveCreated && fstatat(folder.Get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameEntry(now, created))
            unlinkat(folder.Get(), name.c_str(), 0);
        throw Exception(ErrorText(what, targetPath, error));
    };
    if (!haveCreated) fail("Unable to create", errno);

    onOpened();

    std::vector<char> buffer(blockSize > 0 ? blockSize : 1);
    uint64_t copied = 0;
    for (;;) {
        const ssize_t got = read(source.Get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("Unable to read from", errno);
        }
        if (got == 0) break;
        size_t done = 0;
        while (done < static_cast<size_t>(got)) {
            const ssize_t put = write(target.Get(), buffer.data() + done, static_cast<size_t>(got) - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                fail("Unable to write", errno);
            }
            if (put == 0) fail("Unable to write", EIO);
            done += static_cast<size_t>(put);
        }
        copied += static_cast<uint64_t>(got);
    }
    // The source is deleted once the copy stands: it must be complete and on disk.
    if (copied != static_cast<uint64_t>(src.st_size)) fail("File changed while it was copied to", EIO);
    // The owner first (a change of owner clears set-id bits), where the process
    // may give it; else at least the group, where it is one of the user's.
    if (fchown(target.Get(), src.st_uid, src.st_gid) != 0 && fchown(target.Get(), static_cast<uid_t>(-1), src.st_gid) != 0) {
    }
    if (fchmod(target.Get(), src.st_mode & 07777) != 0) fail("Unable to set the permissions of", errno);
    const struct timespec times[2] = {src.st_atim, src.st_mtim};
    if (futimens(target.Get(), times) != 0) fail("Unable to set the time of", errno);
    if (fsync(target.Get()) != 0 && errno != EINVAL) fail("Unable to write", errno);
    struct stat written {};
    if (fstat(target.Get(), &written) != 0) fail("Unable to write", errno);
    if (static_cast<uint64_t>(written.st_size) != copied) fail("Unable to write", EIO);
    if (target.Close() != 0) fail("Unable to write", errno);
    return TFileIdentity{entry.st_dev, entry.st_ino};
}

namespace {

// Makes the link entry (a symbolic link in sourceDir) again in targetDir. A
// relative target is read from targetDir, one level below: "../" keeps it
// naming the same file.
void RemakeLink(int sourceDir, int targetDir, const std::string& name, const struct stat& entry,
                const std::string& sourcePath, const std::string& targetPath) {
    std::vector<char> buf(static_cast<size_t>(entry.st_size > 0 ? entry.st_size : 255) + 2);
    const ssize_t n = readlinkat(sourceDir, name.c_str(), buf.data(), buf.size());
    if (n < 0) throw Exception(ErrorText("Unable to read the link", sourcePath, errno));
    if (static_cast<size_t>(n) >= buf.size()) throw Exception(ErrorText("Link changed while it was read:", sourcePath, EIO));
    std::string linkTarget(buf.data(), static_cast<size_t>(n));
    if (!linkTarget.empty() && linkTarget.front() != '/') {
        struct stat up {}, src {};
        if (fstatat(targetDir, "..", &up, 0) != 0 || fstat(sourceDir, &src) != 0 || !SameEntry(up, src))
            throw Exception(ErrorText("Unable to move the link", sourcePath, EXDEV));
        linkTarget = "../" + linkTarget;
    }
    if (symlinkat(linkTarget.c_str(), targetDir, name.c_str()) != 0)
        throw Exception(ErrorText("Unable to create", targetPath, errno));
    // Where permitted: the link's owner and time.
    if (fchownat(targetDir, name.c_str(), entry.st_uid, entry.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
    }
    const struct timespec times[2] = {entry.st_atim, entry.st_mtim};
    if (utimensat(targetDir, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    }
}

// The no-replace rename between two open folders; where the file system has
// none, a new link and the removal of the old name, which never replace
// anything either. False when the two folders lie on different file systems.
bool RenameBetween(int sourceDir, int targetDir, const std::string& name, const std::string& sourcePath,
                   const std::string& targetPath) {
    if (renameat2(sourceDir, name.c_str(), targetDir, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EXDEV) return false;
    if (errno != EINVAL && errno != ENOSYS) throw Exception(ErrorText("Unable to move to", targetPath, errno));
    if (linkat(sourceDir, name.c_str(), targetDir, name.c_str(), 0) != 0) {
        if (errno == EXDEV) return false;
        throw Exception(ErrorText("Unable to move to", targetPath, errno));
    }
    if (unlinkat(sourceDir, name.c_str(), 0) != 0) {
        const int error = errno;
        // Take the new name away again, but only while it is still our link.
        struct stat a {}, b {};
        if (fstatat(sourceDir, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
            fstatat(targetDir, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(a, b))
            unlinkat(targetDir, name.c_str(), 0);
        throw Exception(ErrorText("Unable to move", sourcePath, error));
    }
    return true;
}

}  // namespace

TMoveResult MoveEntryNoReplace(const std::string& sourceFolder, const std::string& targetFolder,
                               const std::string& name, size_t blockSize, const std::function<void()>& onStart) {
    const std::string sourcePath = sourceFolder + "/" + name;
    const std::string targetPath = targetFolder + "/" + name;
    if (!IsPlainEntryName(name) || sourceFolder.find('\0') != std::string::npos ||
        targetFolder.find('\0') != std::string::npos)
        throw Exception(SysToUtf16("Not a usable file name: \"" + targetPath + "\""));

    TFd sourceDir(open(sourceFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!sourceDir.Valid()) throw Exception(ErrorText("Not a folder", sourceFolder, errno));
    TFd targetDir(open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!targetDir.Valid()) throw Exception(ErrorText("Not a folder", targetFolder, errno));
    struct stat entry {};
    if (fstatat(sourceDir.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        throw Exception(ErrorText("Unable to find", sourcePath, errno));
    if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode))
        throw Exception(SysToUtf16("Not a file: \"" + sourcePath + "\""));
    // Nothing that stands at the target is ever replaced.
    struct stat there {};
    if (fstatat(targetDir.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        throw Exception(ErrorText("Unable to create", targetPath, EEXIST));

    onStart();
    const TFileIdentity identity{entry.st_dev, entry.st_ino};
    if (S_ISLNK(entry.st_mode)) {
        RemakeLink(sourceDir.Get(), targetDir.Get(), name, entry, sourcePath, targetPath);
        return TMoveResult{false, identity};
    }
    if (RenameBetween(sourceDir.Get(), targetDir.Get(), name, sourcePath, targetPath)) return TMoveResult{true, identity};
    return TMoveResult{false, CopyFileExclusive(sourcePath, targetFolder, name, blockSize, [] {})};
}

bool DeleteIfSame(const std::string& path, const TFileIdentity& identity) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (st.st_dev != identity.dev || st.st_ino != identity.ino) return false;
    return unlink(path.c_str()) == 0;
}
