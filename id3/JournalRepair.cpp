// The repair of interrupted saves. A song's journal is found by its one name, derived
// from the song's name (or, for a song renamed since, by the Open's listing and the
// header's inode); the song's lock is taken before anything is decided, and the
// decision itself is JudgeJournal's (id3/JournalTrust.cpp). Here it is carried out:
// the song put back, finished or left as it is, the program's own journal removed,
// and what was done reported once.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "id3/JournalFile.h"
#include "id3/JournalTrust.h"
#include "id3/SaveJournal.h"
#include "id3/SavesInFlight.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace {

std::mutex g_mutex;
std::vector<TRepairReport> g_reports;
// Files named already (not the program's, or journals kept): their device, inode and
// change time (an inode number is soon given to another file).
std::set<std::tuple<dev_t, ino_t, time_t, long>> g_named;

bool EndsWith(const std::string& s, const char* end) {
    const size_t n = std::strlen(end);
    return s.size() > n && s.compare(s.size() - n, n, end) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string Cause(int error) { return std::strerror(error); }

std::string OwnerName(uid_t uid) {
    struct passwd pw, *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
    return "number " + std::to_string(uid);
}

int OpenNoFollow(const std::string& path, int access) {
    return RetryInterrupted([&] { return ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
}

class TRepair {
public:
    TRepair(std::string folder, std::string journalName) : folder_(std::move(folder)), journal_(folder_ + "/" + journalName) {}
    ~TRepair() {
        if (fd_ >= 0) ::close(fd_);
        if (song_.Fd >= 0) ::close(song_.Fd);
    }
    TRepair(const TRepair&) = delete;
    TRepair& operator=(const TRepair&) = delete;

    // The journal named by its song's name (songName, in the folder), or, where no
    // song's name leads to it, found in the folder's listing (entries). What was done,
    // or nothing where nothing is to be said: no journal, another song's, a save of
    // the song under way, a file not the program's that no song's name leads to.
    std::optional<TRepairReport> Run(const std::string* songName, const std::vector<std::string>* entries);

private:
    bool FindSong(const std::vector<std::string>& entries);
    bool OpenAndLockSong();
    std::optional<TRepairReport> Carry(const TVerdict& v);
    std::optional<TRepairReport> NameOnce(TRepairOutcome outcome, const std::string& cause);
    TRepairReport Report(TRepairOutcome outcome, const std::string& cause = {}) const {
        return TRepairReport{songPath_.empty() ? u"" : SysNameToUtf16(songPath_), SysNameToUtf16(journal_), outcome,
                             SysToUtf16(cause)};
    }
    bool RemoveJournal();
    void RemoveNewFile(const TJournalHeader& h);
    TRepairOutcome PutBack(const TVerdict& v, std::string& cause);
    TRepairOutcome Finish(const TVerdict& v, std::string& cause);

    std::string folder_, journal_;
    int fd_ = -1;
    struct stat jst_ {};
    std::string songPath_;
    bool songByInode_ = false;
    TSongAtHand song_;
};

std::optional<TRepairReport> TRepair::NameOnce(TRepairOutcome outcome, const std::string& cause) {
    if (!g_named.insert({jst_.st_dev, jst_.st_ino, jst_.st_ctim.tv_sec, jst_.st_ctim.tv_nsec}).second) return std::nullopt;
    return Report(outcome, cause);
}

// Without a song's name that leads to the journal: the song it names, or the file
// with its inode on the same device (renamed since), proven by content later.
bool TRepair::FindSong(const std::vector<std::string>& entries) {
    TJournalHeader h;
    size_t size = 0;
    if (!NotOursBecause(jst_).empty() || ReadJournalHeader(fd_, jst_.st_size, h, size) != THeaderRead::Valid) return false;
    for (const auto& name : entries) {
        struct stat st;
        const std::string path = folder_ + "/" + name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == h.Device && st.st_ino == h.Inode) {
            songPath_ = path;
            songByInode_ = true;
            return true;
        }
    }
    // The song is gone (or stands under its name behind a journal renamed since).
    songPath_ = folder_ + "/" + h.SongName;
    return true;
}

// A save under way holds the song's lock: its journal, whole or cut short, is no
// leftover.
bool TRepair::OpenAndLockSong() {
    struct stat before;
    if (::lstat(songPath_.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return true;  // no song stands there
    song_.Fd = OpenNoFollow(songPath_, O_RDWR);
    if (song_.Fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) song_.Fd = OpenNoFollow(songPath_, O_RDONLY);
    if (song_.Fd < 0) return false;
    if (RetryInterrupted([&] { return ::flock(song_.Fd, LOCK_EX | LOCK_NB); }) != 0) return false;
    // Under the lock: the journal is still the file opened, the song still the file
    // under its name, and the song's status is taken only now.
    struct stat journalNow, songNow;
    return ::fstat(song_.Fd, &song_.St) == 0 && S_ISREG(song_.St.st_mode) && SameFile(song_.St, before) &&
           ::lstat(songPath_.c_str(), &songNow) == 0 && SameFile(songNow, song_.St) &&
           ::lstat(journal_.c_str(), &journalNow) == 0 && SameFile(journalNow, jst_);
}

std::optional<TRepairReport> TRepair::Run(const std::string* songName, const std::vector<std::string>* entries) {
    struct stat seen;
    if (::lstat(journal_.c_str(), &seen) != 0) return std::nullopt;
    jst_ = seen;
    // Nothing but a regular file is opened: a pipe or a device could block or answer.
    // One that cannot be opened (another user's) is judged by its status alone.
    if (S_ISREG(seen.st_mode)) {
        fd_ = OpenNoFollow(journal_, O_RDONLY);
        if (fd_ >= 0 && (::fstat(fd_, &jst_) != 0 || !SameFile(jst_, seen))) return std::nullopt;
    }
    if (songName) {
        songPath_ = folder_ + "/" + *songName;
    } else if (fd_ < 0 || !entries || !FindSong(*entries)) {
        return std::nullopt;  // no song's name leads to it, and it proves nothing itself
    }
    if (fd_ < 0) {
        const std::string why = NotOursBecause(jst_);
        return NameOnce(TRepairOutcome::NotOurs,
                        (why.empty() ? "It cannot be read." : why) + " It belongs to " + OwnerName(jst_.st_uid) + ".");
    }
    if (std::string why = NotOursBecause(jst_); !why.empty())
        return NameOnce(TRepairOutcome::NotOurs, why + " It belongs to " + OwnerName(jst_.st_uid) + ".");
    if (!OpenAndLockSong()) return std::nullopt;
    const TVerdict v = JudgeJournal(fd_, jst_, song_);
    // A journal cut short or damaged goes only under its song's lock.
    if (song_.Fd < 0 && v.Outcome == TRepairOutcome::Unproven) return std::nullopt;
    // Another song's journal under this one's journal name, or a file the inode led
    // to that the journal does not name: not this meeting's.
    if (v.HeaderSize > 0 && song_.Fd >= 0 &&
        (songByInode_ ? (v.Header.Inode != song_.St.st_ino || v.Header.Device != song_.St.st_dev)
                      : v.Header.SongName != BaseNameOf(songPath_)))
        return std::nullopt;
    if (song_.Fd < 0) songPath_.clear();
    return Carry(v);
}

bool TRepair::RemoveJournal() {
    return RetryInterrupted([&] { return ::unlink(journal_.c_str()); }) == 0 || errno == ENOENT;
}

// The new file of a rename the song did not take (or took under another name): the
// program's own by its owner, its one link and its name, never the song itself.
void TRepair::RemoveNewFile(const TJournalHeader& h) {
    if (h.Kind != TJournalKind::Rename || h.NewName.empty() || h.NewName[0] != '.' || !EndsWith(h.NewName, kNewFileSuffix))
        return;
    const std::string path = folder_ + "/" + h.NewName;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) return;
    if ((song_.Fd >= 0 && SameFile(st, song_.St)) || (h.NewInode != 0 && st.st_ino != h.NewInode)) return;
    RetryInterrupted([&] { return ::unlink(path.c_str()); });
}

TRepairOutcome TRepair::PutBack(const TVerdict& v, std::string& cause) {
    const TJournalHeader& h = v.Header;
    for (size_t i = 0; i < v.PutBack.size(); ++i) {
        const TJournalPiece& p = v.PutBack[i];
        if (!WriteAllAt(song_.Fd, v.OldBytes[i].data(), p.OldLength, p.Offset)) {
            cause = "The song could not be written: " + Cause(errno);
            return TRepairOutcome::LeftAlone;
        }
    }
    if (RetryInterrupted([&] { return ::ftruncate(song_.Fd, static_cast<off_t>(h.OldSize)); }) != 0 ||
        RetryInterrupted([&] { return ::fsync(song_.Fd); }) != 0) {
        cause = "The song could not be written: " + Cause(errno);
        return TRepairOutcome::LeftAlone;
    }
    // Its time too: a tag object loaded before the save may save it again.
    const struct timespec times[2] = {song_.St.st_atim, {h.OldMtimeSeconds, h.OldMtimeNanoseconds}};
    ::futimens(song_.Fd, times);
    return TRepairOutcome::RolledBack;
}

TRepairOutcome TRepair::Finish(const TVerdict& v, std::string& cause) {
    if (CopyJournalContent(fd_, static_cast<int64_t>(v.HeaderSize), v.Header.NewSize, song_.Fd))
        return TRepairOutcome::RolledForward;
    cause = "The song could not be written: " + Cause(errno) + " Its new content is in " + journal_ + ".";
    return TRepairOutcome::LeftAlone;
}

std::optional<TRepairReport> TRepair::Carry(const TVerdict& v) {
    std::string cause = v.Cause;
    TRepairOutcome outcome = v.Outcome;
    switch (v.Trust) {
        case TTrust::NotOurs:
            return NameOnce(outcome, cause + " It belongs to " + OwnerName(jst_.st_uid) + ".");
        case TTrust::NoLongerTrue:
            RemoveNewFile(v.Header);
            break;
        case TTrust::Obey:
            if (song_.Fd >= 0 && (outcome == TRepairOutcome::RolledBack || outcome == TRepairOutcome::RolledForward) &&
                (::fcntl(song_.Fd, F_GETFL) & O_ACCMODE) != O_RDWR) {
                outcome = TRepairOutcome::LeftAlone;
                cause = "The song could not be written: " + Cause(EACCES);
            } else if (outcome == TRepairOutcome::RolledBack) {
                outcome = PutBack(v, cause);
            } else if (outcome == TRepairOutcome::RolledForward) {
                outcome = Finish(v, cause);
            } else if (outcome == TRepairOutcome::AlreadyNew && RetryInterrupted([&] { return ::fsync(song_.Fd); }) != 0) {
                outcome = TRepairOutcome::LeftAlone;
                cause = "The song could not be flushed: " + Cause(errno);
            }
            if (outcome == TRepairOutcome::NeverTouched) RemoveNewFile(v.Header);
            break;
    }
    // The journal stays only while the song still needs it.
    if (outcome == TRepairOutcome::LeftAlone) return NameOnce(outcome, cause);
    if (!RemoveJournal()) return NameOnce(TRepairOutcome::LeftAlone, "The journal " + journal_ + " could not be removed: " + Cause(errno));
    return Report(outcome, cause);
}

// The names of the folder's entries; empty when it cannot be listed.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* d = ::readdir(dir)) names.emplace_back(d->d_name);
    ::closedir(dir);
    return names;
}

std::vector<TRepairReport> RepairIn(const std::string& folder, const std::vector<std::string>& entries) {
    std::vector<std::string> journals;
    for (const auto& name : entries)
        if (EndsWith(name, kJournalSuffix)) journals.push_back(name);
    std::vector<TRepairReport> done;
    if (journals.empty()) return done;
    // Each journal's song by name: the entry whose journal name it is.
    const int64_t limit = FolderNameLimit(folder);
    std::map<std::string, const std::string*> songOf;
    for (const auto& name : entries)
        if (name != "." && name != ".." && !EndsWith(name, kJournalSuffix))
            songOf.emplace(BesideBaseName(name, kJournalSuffix, limit), &name);
    for (const auto& name : journals) {
        const auto it = songOf.find(name);
        if (auto report = TRepair(folder, name).Run(it == songOf.end() ? nullptr : it->second, &entries))
            done.push_back(std::move(*report));
    }
    g_reports.insert(g_reports.end(), done.begin(), done.end());
    return done;
}

std::string FolderPath(const std::u16string& folder) {
    std::string path = Utf16ToSys(folder.empty() ? u"." : folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::vector<TRepairReport> RepairInterruptedSaves(const std::u16string& folder) {
    const std::string path = FolderPath(folder);
    std::lock_guard<std::mutex> lock(g_mutex);
    return RepairIn(path, Entries(path));
}

std::vector<TRepairReport> RepairInterruptedSaves(const std::u16string& folder, const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return RepairIn(FolderPath(folder), names);
}

namespace {

// Records, journals and files met through a record that were named already.
std::set<std::string> g_namedRecords;

void NameRecordOnce(std::vector<TRepairReport>& done, const std::string& song, const std::string& file,
                    const std::string& cause) {
    if (!g_namedRecords.insert(file).second) return;
    done.push_back(TRepairReport{SysNameToUtf16(song), SysNameToUtf16(file), TRepairOutcome::LeftAlone, SysToUtf16(cause)});
}

std::string WholePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char* here = ::getcwd(nullptr, 0);
    if (!here) return {};
    std::string whole = std::string(here) + "/" + path;
    std::free(here);
    return whole;
}

// A song with more than one name may have been saved through another one: the record
// of a save in flight leads to its journal, wherever it lies. The record only leads;
// the journal's header must name this very song (device and inode), and the repair
// then judges it where it lies, with the song under the name it was met by.
// True where a record stands.
bool RepairThroughRecord(const std::string& songPath, const struct stat& song, std::vector<TRepairReport>& done) {
    const std::string record = InFlightRecordPath(song);
    std::string journal, cause;
    switch (ReadInFlightRecord(record, song, journal, cause)) {
        case TRecordRead::Absent:
            return false;
        case TRecordRead::NotOurs:  // not the program's: it proves nothing and is left alone
            return true;
        case TRecordRead::Unreadable:
            NameRecordOnce(done, songPath, record,
                           "The record of its interrupted save could not be read: " + cause +
                               " The song may be damaged.");
            return true;
        case TRecordRead::Valid:
            break;
    }
    struct stat folder;
    const int fd = OpenNoFollow(journal, O_RDONLY);
    if (fd < 0) {
        // The journal went with the save that finished: the record is stale. A journal
        // whose folder is gone too (moved, or deleted with the song's other name) can
        // no longer be found.
        const int error = errno;
        if (error == ENOENT && ::stat(FolderOf(journal).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
            RemoveInFlightRecord(record);
        } else {
            NameRecordOnce(done, songPath, journal,
                           "The journal of its interrupted save cannot be reached: " + Cause(error) +
                               ". The song may be damaged.");
        }
        return true;
    }
    struct stat jst;
    TJournalHeader h;
    size_t headerSize = 0;
    const bool regular = ::fstat(fd, &jst) == 0 && S_ISREG(jst.st_mode);
    const THeaderRead read = regular ? ReadJournalHeader(fd, jst.st_size, h, headerSize) : THeaderRead::Foreign;
    ::close(fd);
    if (read == THeaderRead::Valid && (h.Device != song.st_dev || h.Inode != song.st_ino)) {
        RemoveInFlightRecord(record);  // another song's journal now has that name
        return true;
    }
    if (read != THeaderRead::Valid || !NotOursBecause(jst).empty()) {
        NameRecordOnce(done, songPath, journal,
                       "The journal of its interrupted save proves nothing. The song may be damaged.");
        return true;
    }
    const std::string path = WholePath(songPath);
    if (path.empty()) {
        NameRecordOnce(done, songPath, journal,
                       "The song's folder cannot be named: " + Cause(errno) + ". The song may be damaged.");
        return true;
    }
    // TRepair joins its folder and each name with '/': with the root's empty name for
    // the folder, the journal and the song are reached by their whole paths.
    const std::vector<std::string> entries{path.substr(1)};
    if (auto report = TRepair("", journal.substr(1)).Run(nullptr, &entries)) done.push_back(std::move(*report));
    struct stat left;
    if (::lstat(journal.c_str(), &left) != 0 && errno == ENOENT) RemoveInFlightRecord(record);
    return true;
}

// The one song at path (no link in its last place), of status song, whose journal's
// name was looked up (journalSeen: a file stands there): that journal and, for a song
// with other names, its record. True where either was met: the song may have changed.
bool RepairSongAt(const std::string& path, const struct stat& song, bool journalSeen, std::vector<TRepairReport>& done) {
    bool met = false;
    if (journalSeen) {
        met = true;
        const std::string name = BaseNameOf(path);
        if (auto report = TRepair(FolderOf(path), BaseNameOf(BesideName(path, kJournalSuffix))).Run(&name, nullptr))
            done.push_back(std::move(*report));
    }
    if (song.st_nlink > 1 && RepairThroughRecord(path, song, done)) met = true;
    g_reports.insert(g_reports.end(), done.begin(), done.end());
    return met;
}

bool JournalNameTaken(const std::string& songPath) {
    struct stat st;
    return ::lstat(BesideName(songPath, kJournalSuffix).c_str(), &st) == 0;
}

}  // namespace

std::vector<TRepairReport> RepairInterruptedSave(const std::u16string& songPath) {
    // Only a link in the last place moves the song to another folder: a linked folder
    // on the way is the same folder, and its journals are the same files.
    std::string path = Utf16ToSys(songPath);
    struct stat song;
    if (::lstat(path.c_str(), &song) != 0) return {};
    if (S_ISLNK(song.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) return {};
        path = resolved;
        std::free(resolved);
        if (::stat(path.c_str(), &song) != 0) return {};
    }
    if (!S_ISREG(song.st_mode)) return {};
    const bool journalSeen = JournalNameTaken(path);
    if (!journalSeen && song.st_nlink == 1) return {};
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<TRepairReport> done;
    RepairSongAt(path, song, journalSeen, done);
    return done;
}

bool SaveMayBeInterrupted(const std::string& songPath, const struct stat& song) {
    if (!S_ISREG(song.st_mode)) return false;
    if (JournalNameTaken(songPath)) return true;
    if (song.st_nlink == 1) return false;
    std::string journal, cause;
    return ReadInFlightRecord(InFlightRecordPath(song), song, journal, cause) != TRecordRead::Absent;
}

std::vector<TRepairReport> TakeRepairReports() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<TRepairReport> taken;
    taken.swap(g_reports);
    return taken;
}
