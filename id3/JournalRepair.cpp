// The repair of interrupted saves. A song's journal is found by its one name, derived
// from the song's name, or in the Open's listing; its song is the one its header names
// (or, renamed since, the file with the header's inode). The song's lock is taken
// before anything is decided, and the decision itself is JudgeJournal's
// (id3/JournalTrust.cpp). Here it is carried out: the song put back, finished or left
// as it is, the program's own journal removed, and what was done reported once.
#include <dirent.h>
#include <fcntl.h>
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

int OpenNoFollow(const std::string& path, int access) {
    return RetryInterrupted([&] { return ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
}

bool Proven(TRepairOutcome outcome) {
    return outcome == TRepairOutcome::NeverTouched || outcome == TRepairOutcome::RolledBack ||
           outcome == TRepairOutcome::AlreadyNew || outcome == TRepairOutcome::RolledForward;
}

class TRepair {
public:
    TRepair(std::string folder, std::string journalName)
        : folder_(std::move(folder)), journalName_(std::move(journalName)), journalPath_(folder_ + "/" + journalName_) {}
    ~TRepair() {
        if (journal_.Fd >= 0) ::close(journal_.Fd);
        if (song_.Fd >= 0) ::close(song_.Fd);
    }
    TRepair(const TRepair&) = delete;
    TRepair& operator=(const TRepair&) = delete;

    // The journal, whose song is named songName (in the folder) where a song's name
    // leads to it, else found from what it says of itself (entries: the folder's
    // listing). What was done, or nothing where nothing is to be said: no journal, a
    // save of the song under way, a file not the program's that no song's name leads to.
    std::optional<TRepairReport> Run(const std::string* songName, const std::vector<std::string>* entries);

private:
    void FindSong(const std::string* songName, const std::vector<std::string>* entries);
    bool OpenAndLockSong();
    std::optional<TRepairReport> Carry(const TVerdict& v);
    std::optional<TRepairReport> NameOnce(TRepairOutcome outcome, const std::string& cause);
    // Named by the song its journal was written for: a file found by its inode only
    // where its bytes proved it that song.
    TRepairReport Report(TRepairOutcome outcome, const std::string& cause = {}) const {
        const std::string& song = byInode_ && proven_ ? songPath_ : namedSong_;
        return TRepairReport{song.empty() ? u"" : SysNameToUtf16(song), SysNameToUtf16(journalPath_), outcome,
                             SysToUtf16(cause)};
    }
    bool RemoveJournal();
    void RemoveNewFile(const TJournalHeader& h);
    TRepairOutcome PutBack(const TVerdict& v, std::string& cause);
    TRepairOutcome Finish(const TVerdict& v, std::string& cause);

    std::string folder_, journalName_, journalPath_;
    TFileAtHand journal_, song_;
    std::string songPath_;   // the file judged as the song: empty where none stands
    std::string namedSong_;  // the song the journal was written for, as far as it is known
    bool byInode_ = false, proven_ = false;
    int writeError_ = 0;  // why the song could be opened only for reading
};

std::optional<TRepairReport> TRepair::NameOnce(TRepairOutcome outcome, const std::string& cause) {
    const struct stat& st = journal_.St;
    if (!g_named.insert({st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec}).second) return std::nullopt;
    return Report(outcome, cause);
}

// The song the journal's header names, where a file stands under that name; else the
// file with its inode on the same device (renamed since), proven by content later;
// else none (gone). A journal whose header cannot be read belongs to the song whose
// name leads to it, if any.
void TRepair::FindSong(const std::string* songName, const std::vector<std::string>* entries) {
    TJournalHeader h;
    size_t size = 0;
    if (journal_.Fd < 0 || ReadJournalHeader(journal_.Fd, journal_.St.st_size, h, size) != THeaderRead::Valid) {
        if (songName) songPath_ = namedSong_ = folder_ + "/" + *songName;
        return;
    }
    namedSong_ = folder_ + "/" + h.SongName;
    struct stat st;
    if (::lstat(namedSong_.c_str(), &st) == 0) {
        songPath_ = namedSong_;
        return;
    }
    // An entry is a name in the folder, or a whole path where the song was met elsewhere.
    for (const auto& name : entries ? *entries : std::vector<std::string>{}) {
        const std::string path = name.rfind('/', 0) == 0 ? name : folder_ + "/" + name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == h.Device && st.st_ino == h.Inode) {
            songPath_ = path;
            byInode_ = true;
            return;
        }
    }
}

// A save under way holds the song's lock: its journal, whole or cut short, is no
// leftover. False where the song is locked, or changed while it was being locked.
bool TRepair::OpenAndLockSong() {
    struct stat before;
    if (songPath_.empty() || ::lstat(songPath_.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return true;  // none
    song_.Fd = OpenNoFollow(songPath_, O_RDWR);
    if (song_.Fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // Judged all the same: a song that needs no writing is repaired by removing its journal.
        writeError_ = errno;
        song_.Fd = OpenNoFollow(songPath_, O_RDONLY);
    }
    if (song_.Fd < 0) {
        song_.OpenError = errno;
        return true;
    }
    if (RetryInterrupted([&] { return ::flock(song_.Fd, LOCK_EX | LOCK_NB); }) != 0) return false;
    // Under the lock: the journal is still the file opened, the song still the file
    // under its name, and the song's status is taken only now.
    struct stat journalNow, songNow;
    return ::fstat(song_.Fd, &song_.St) == 0 && S_ISREG(song_.St.st_mode) && SameFile(song_.St, before) &&
           ::lstat(songPath_.c_str(), &songNow) == 0 && SameFile(songNow, song_.St) &&
           ::lstat(journalPath_.c_str(), &journalNow) == 0 && SameFile(journalNow, journal_.St);
}

std::optional<TRepairReport> TRepair::Run(const std::string* songName, const std::vector<std::string>* entries) {
    struct stat seen;
    if (::lstat(journalPath_.c_str(), &seen) != 0) return std::nullopt;
    journal_.St = seen;
    // Nothing but a regular file is opened: a pipe or a device could block or answer.
    if (S_ISREG(seen.st_mode)) {
        journal_.Fd = OpenNoFollow(journalPath_, O_RDONLY);
        if (journal_.Fd < 0) journal_.OpenError = errno;
        else if (::fstat(journal_.Fd, &journal_.St) != 0 || !SameFile(journal_.St, seen)) return std::nullopt;
    }
    FindSong(songName, entries);
    if (!OpenAndLockSong()) return std::nullopt;
    TVerdict v = JudgeJournal(journal_, song_);
    // No song's name leads to it and it proves no song of its own: a file of the
    // program's kind under a name of its journals is named, anything else is not.
    if (namedSong_.empty() && (v.Do == TRepairOutcome::NotOurs || !IsBesideBaseName(journalName_, kJournalSuffix)))
        return std::nullopt;
    // The file with the song's inode is not the song it was written for: that song is gone.
    if (byInode_ && v.Do == TRepairOutcome::ChangedSince) v.Cause = "The song is gone.";
    proven_ = Proven(v.Do);
    return Carry(v);
}

bool TRepair::RemoveJournal() {
    return RetryInterrupted([&] { return ::unlink(journalPath_.c_str()); }) == 0 || errno == ENOENT;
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
    if (CopyJournalContent(journal_.Fd, static_cast<int64_t>(v.HeaderSize), v.Header.NewSize, song_.Fd))
        return TRepairOutcome::RolledForward;
    // The copy reads the journal and writes the song: either may have failed.
    cause = "The song could not be finished from its journal: " + Cause(errno) + ". Its new content is in " + journalPath_ +
            ", and the next time the program meets the song it tries again.";
    return TRepairOutcome::LeftAlone;
}

std::optional<TRepairReport> TRepair::Carry(const TVerdict& v) {
    std::string cause = v.Cause;
    TRepairOutcome outcome = v.Do;
    const bool writes = outcome == TRepairOutcome::RolledBack || outcome == TRepairOutcome::RolledForward;
    if (writes && writeError_ != 0) {
        outcome = TRepairOutcome::LeftAlone;
        cause = "The song could not be written: " + Cause(writeError_);
    } else if (outcome == TRepairOutcome::RolledBack) {
        outcome = PutBack(v, cause);
    } else if (outcome == TRepairOutcome::RolledForward) {
        outcome = Finish(v, cause);
    } else if (outcome == TRepairOutcome::AlreadyNew && RetryInterrupted([&] { return ::fsync(song_.Fd); }) != 0) {
        outcome = TRepairOutcome::LeftAlone;
        cause = "The song could not be flushed: " + Cause(errno);
    }
    switch (outcome) {
        case TRepairOutcome::NotOurs:
        case TRepairOutcome::LeftAlone:
            // The journal stays while the song may need it; a file not the program's, always.
            return NameOnce(outcome, cause);
        case TRepairOutcome::NeverTouched:
        case TRepairOutcome::ChangedSince:
        case TRepairOutcome::Unproven: RemoveNewFile(v.Header); break;
        case TRepairOutcome::RolledBack:
        case TRepairOutcome::AlreadyNew:
        case TRepairOutcome::RolledForward: break;
    }
    if (!RemoveJournal())
        return NameOnce(TRepairOutcome::LeftAlone, "The journal " + journalPath_ + " could not be removed: " + Cause(errno));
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
    if (read != THeaderRead::Valid) {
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
    // The repair judges the journal where it lies (whose it is included), and finds the
    // song under the name the journal gives it there, else by its inode under the whole
    // path it was met by.
    const std::vector<std::string> entries{path};
    if (auto report = TRepair(FolderOf(journal), BaseNameOf(journal)).Run(nullptr, &entries))
        done.push_back(std::move(*report));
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
    return RepairInterruptedSave(path, song);
}

std::vector<TRepairReport> RepairInterruptedSave(const std::string& path, const struct stat& song) {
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
