// The record of a save in flight of a song with more than one name (id3/SavesInFlight.h).
#include "id3/SavesInFlight.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "id3/JournalFile.h"
#include "id3/SaveJournal.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace {

constexpr char kMagic[] = "sorvane save in flight 1\n";
// The magic, device and inode, and a path no longer than the system's limit.
constexpr off_t kMaxRecord = 128 + 4096;

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    struct passwd pw, *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// The user's state folder; relative values are ignored, as the XDG rules ask.
std::string StateFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') return state;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/state";
}

std::string RecordFolder() {
    const std::string state = StateFolder();
    return state.empty() ? std::string() : state + "/sorvane/in-flight";
}

std::string Body(const struct stat& song, const std::string& journal) {
    char ids[64];
    std::snprintf(ids, sizeof ids, "%" PRIx64 " %" PRIx64 "\n", static_cast<uint64_t>(song.st_dev),
                  static_cast<uint64_t>(song.st_ino));
    return std::string(kMagic) + ids + journal + "\n";
}

// A folder of the record's own: made where missing, and then a folder of this user
// that no one else may write (a folder another user controls could exchange the
// record). False with errno.
bool MakeFolder(const std::string& path, mode_t mode) {
    if (RetryInterrupted([&] { return ::mkdir(path.c_str(), mode); }) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (RetryInterrupted([&] { return ::lstat(path.c_str(), &st); }) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        errno = EPERM;
        return false;
    }
    return true;
}

bool MakeRecordFolder(const std::string& folder) {
    const std::string sorvane = FolderOf(folder), state = FolderOf(sorvane);
    // The state folder itself may be shared with other programs: only made, not judged.
    for (size_t at = 1; at <= state.size(); ++at) {
        if (at != state.size() && state[at] != '/') continue;
        const std::string part = state.substr(0, at);
        if (RetryInterrupted([&] { return ::mkdir(part.c_str(), 0700); }) != 0 && errno != EEXIST) return false;
    }
    return MakeFolder(sorvane, 0700) && MakeFolder(folder, 0700);
}

[[noreturn]] void Fail(const std::string& path, int error) { throw TJournalFailure{SysNameToUtf16(path), error, false}; }

}  // namespace

std::string InFlightRecordPath(const struct stat& song) {
    const std::string folder = RecordFolder();
    if (folder.empty()) return {};
    char name[48];
    std::snprintf(name, sizeof name, "/%" PRIx64 "-%" PRIx64, static_cast<uint64_t>(song.st_dev),
                  static_cast<uint64_t>(song.st_ino));
    return folder + name;
}

TRecordRead ReadInFlightRecord(const std::string& recordPath, const struct stat& song, std::string& journal,
                               std::string& cause) {
    if (recordPath.empty()) return TRecordRead::Absent;
    const int fd =
        RetryInterrupted([&] { return ::open(recordPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        if (errno == ENOENT) return TRecordRead::Absent;
        cause = errno == ELOOP ? "It is a link." : std::strerror(errno);
        return errno == ELOOP ? TRecordRead::NotOurs : TRecordRead::Unreadable;
    }
    struct stat st;
    std::string bytes;
    TRecordRead read = TRecordRead::Valid;
    if (::fstat(fd, &st) != 0) {
        cause = std::strerror(errno);
        read = TRecordRead::Unreadable;
    } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 || (st.st_mode & 022) != 0 ||
               st.st_size > kMaxRecord) {
        cause = "It is not a record of this program's user.";
        read = TRecordRead::NotOurs;
    } else {
        bytes.resize(static_cast<size_t>(st.st_size));
        const ssize_t n = RetryInterrupted([&] { return ::pread(fd, bytes.data(), bytes.size(), 0); });
        if (n != static_cast<ssize_t>(bytes.size())) {
            cause = n < 0 ? std::strerror(errno) : "It was read short.";
            read = TRecordRead::Unreadable;
        }
    }
    ::close(fd);
    if (read != TRecordRead::Valid) return read;
    // The whole record, as it was written for this very song, and a journal's name.
    std::string head = Body(song, "");
    head.pop_back();  // the journal's path and its line's end follow
    const bool whole = bytes.size() > head.size() + 1 && bytes.compare(0, head.size(), head) == 0 &&
                       bytes.back() == '\n' && bytes[head.size()] == '/';
    journal = whole ? bytes.substr(head.size(), bytes.size() - head.size() - 1) : std::string();
    if (!whole || journal.find('\n') != std::string::npos || journal.find('\0') != std::string::npos ||
        BaseNameOf(journal).size() <= std::strlen(kJournalSuffix) ||
        BaseNameOf(journal).compare(BaseNameOf(journal).size() - std::strlen(kJournalSuffix), std::string::npos,
                                    kJournalSuffix) != 0) {
        cause = "It is not a record of this song.";
        return TRecordRead::NotOurs;
    }
    return TRecordRead::Valid;
}

void RemoveInFlightRecord(const std::string& recordPath) {
    if (!recordPath.empty()) RetryInterrupted([&] { return ::unlink(recordPath.c_str()); });
}

TSaveInFlight::TSaveInFlight(const struct stat& song, const std::string& journalPath) {
    journal_ = journalPath;
    if (journal_.empty() || journal_[0] != '/') {
        char* here = ::getcwd(nullptr, 0);
        if (!here) Fail(journalPath, errno);
        journal_ = std::string(here) + "/" + journal_;
        std::free(here);
    }
    const std::string path = InFlightRecordPath(song);
    if (path.empty()) Fail("$XDG_STATE_HOME", ENOENT);
    if (!MakeRecordFolder(FolderOf(path))) Fail(FolderOf(path), errno);
    // A record left by an earlier save of a file that had this inode is replaced: the
    // new one is written in full under a name of its own, then takes the record's name.
    const std::string fresh = path + ".new";
    const auto create = [&] {
        return RetryInterrupted(
            [&] { return ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    };
    int fd = create();
    // One left by a save killed while it wrote it (the folder is this user's alone).
    if (fd < 0 && errno == EEXIST && RetryInterrupted([&] { return ::unlink(fresh.c_str()); }) == 0) fd = create();
    if (fd < 0) Fail(fresh, errno);
    const std::string body = Body(song, journal_);
    const bool written = WriteAllAt(fd, reinterpret_cast<const uint8_t*>(body.data()),
                                    static_cast<int64_t>(body.size()), 0) &&
                         RetryInterrupted([&] { return ::fsync(fd); }) == 0;
    const int error = errno;
    ::close(fd);
    if (!written || RetryInterrupted([&] { return ::rename(fresh.c_str(), path.c_str()); }) != 0) {
        const int cause = written ? errno : error;
        RetryInterrupted([&] { return ::unlink(fresh.c_str()); });
        Fail(path, cause);
    }
    if (!FsyncFolder(FolderOf(path))) {
        const int cause = errno;
        RemoveInFlightRecord(path);
        Fail(FolderOf(path), cause);
    }
    path_ = path;
}

TSaveInFlight::~TSaveInFlight() {
    struct stat st;
    if (!path_.empty() && RetryInterrupted([&] { return ::lstat(journal_.c_str(), &st); }) != 0 && errno == ENOENT)
        RemoveInFlightRecord(path_);
}
