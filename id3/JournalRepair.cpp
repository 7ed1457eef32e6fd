// The repair of interrupted saves: whoever meets a song with a journal puts the song
// back to wholly old, finishes an interrupted copy, or recognises it as wholly new,
// then removes the journal and flushes the folder. A file is a journal only by its
// header; a journal is a song's only by the song's device and inode.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "id3/Digest.h"
#include "id3/JournalFile.h"
#include "id3/SaveJournal.h"
#include "platform/Text.h"

namespace {

std::mutex g_mutex;
std::vector<TRepairReport> g_reports;
// Journals left alone and reported once already (device, inode of the journal).
std::set<std::pair<dev_t, ino_t>> g_reportedLeftAlone;

// A folder seen to hold no journal: while it is unchanged, it still holds none, and
// its entries that are (or may be) symbolic links are still the ones it had.
struct TFolderLook {
    dev_t Device;
    ino_t Inode;
    struct timespec Mtime;
    std::set<std::string> Links;

    bool Unchanged(const struct stat& st) const {
        return Device == st.st_dev && Inode == st.st_ino && Mtime.tv_sec == st.st_mtim.tv_sec &&
               Mtime.tv_nsec == st.st_mtim.tv_nsec;
    }
};
std::map<std::string, TFolderLook> g_clean;

bool EndsWith(const std::string& s, const char* end) {
    const size_t n = std::strlen(end);
    return s.size() > n && s.compare(s.size() - n, n, end) == 0;
}

std::string Cause(int error) { return std::strerror(error); }

// The names of the folder's entries, and whether the folder could be listed; links
// gets the entries that are links, or whose kind the listing does not tell.
std::vector<std::string> Entries(const std::string& folder, bool& listed, std::set<std::string>& links) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    listed = dir != nullptr;
    if (!dir) return names;
    while (const dirent* d = ::readdir(dir)) {
        names.emplace_back(d->d_name);
        if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) links.insert(names.back());
    }
    ::closedir(dir);
    return names;
}

// A folder whose modification time lies within the clock's last two seconds may
// change again without its time changing: it is looked at again next time.
bool SettledSince(const struct stat& st) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - st.st_mtim.tv_sec >= 2;
}

class TRepair {
public:
    TRepair(std::string folder, std::string journalName, const std::vector<std::string>& entries)
        : folder_(std::move(folder)), journal_(folder_ + "/" + journalName), entries_(entries) {}
    ~TRepair() {
        if (fd_ >= 0) ::close(fd_);
        if (song_ >= 0) ::close(song_);
    }

    // What was done, or nothing when the journal is not this program's, its song is
    // not found (or is not the one asked for), or a save of it is under way.
    std::optional<TRepairReport> Run(const struct stat* only);

private:
    bool FindSong(const struct stat* only);
    bool LockSong(const std::string& path, bool forWriting);
    TRepairOutcome Undo();
    TRepairOutcome Redo();
    TRepairOutcome Rename();
    bool Flush() { return RetryInterrupted([&] { return ::fsync(song_); }) == 0; }
    bool ReadAt(int fd, uint8_t* buffer, int64_t count, int64_t at) {
        return count == 0 || ::pread(fd, buffer, static_cast<size_t>(count), at) == count;
    }
    TRepairOutcome LeftAlone(std::string cause) {
        cause_ = std::move(cause);
        return TRepairOutcome::LeftAlone;
    }

    std::string folder_, journal_;
    const std::vector<std::string>& entries_;
    int fd_ = -1, song_ = -1;
    TJournalHeader h_;
    size_t headerSize_ = 0;
    bool sealed_ = false;
    int64_t journalSize_ = 0;
    std::string songPath_;
    struct stat songSt_ {};
    std::string cause_;
};

bool TRepair::FindSong(const struct stat* only) {
    const auto matches = [&](const struct stat& st) {
        if (!S_ISREG(st.st_mode) || st.st_dev != h_.Device) return false;
        if (only && (only->st_dev != st.st_dev || only->st_ino != st.st_ino)) return false;
        if (st.st_ino == h_.Inode) return true;
        return h_.Kind == TJournalKind::Rename && h_.NewInode != 0 && st.st_ino == h_.NewInode;
    };
    songPath_ = folder_ + "/" + h_.SongName;
    if (::stat(songPath_.c_str(), &songSt_) == 0 && matches(songSt_)) return true;
    if (h_.Kind == TJournalKind::Rename) {
        // Without the new file's inode (written where files cannot be nameless) the
        // song's name holds it once its tag area is the new one.
        return h_.NewInode == 0 && ::stat(songPath_.c_str(), &songSt_) == 0 && S_ISREG(songSt_.st_mode) &&
               songSt_.st_ino != h_.Inode && (!only || only->st_ino == songSt_.st_ino);
    }
    // Renamed since: the song is the file of the folder with its inode.
    for (const auto& name : entries_) {
        const std::string path = folder_ + "/" + name;
        if (::lstat(path.c_str(), &songSt_) == 0 && matches(songSt_)) {
            songPath_ = path;
            return true;
        }
    }
    return false;
}

// A save under way holds the song's lock: its journal is no leftover.
bool TRepair::LockSong(const std::string& path, bool forWriting) {
    song_ = RetryInterrupted([&] { return ::open(path.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW); });
    if (song_ < 0 && forWriting) song_ = RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
    if (song_ < 0) return false;
    return RetryInterrupted([&] { return ::flock(song_, LOCK_EX | LOCK_NB); }) == 0;
}

std::optional<TRepairReport> TRepair::Run(const struct stat* only) {
    fd_ = RetryInterrupted([&] { return ::open(journal_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
    if (fd_ < 0 || !ReadJournal(fd_, h_, headerSize_, sealed_, journalSize_)) return std::nullopt;
    if (!FindSong(only)) return std::nullopt;
    if (!LockSong(songPath_, true)) return std::nullopt;
    struct stat jst;
    ::fstat(fd_, &jst);
    TRepairOutcome outcome = TRepairOutcome::NeverTouched;
    if (sealed_) {
        switch (h_.Kind) {
            case TJournalKind::Undo: outcome = Undo(); break;
            case TJournalKind::Redo: outcome = Redo(); break;
            case TJournalKind::Rename: outcome = Rename(); break;
        }
    }
    // Else it was cut short while it was written: the song was never touched.
    if (outcome == TRepairOutcome::LeftAlone) {
        if (!g_reportedLeftAlone.insert({jst.st_dev, jst.st_ino}).second) return std::nullopt;
    } else if (RetryInterrupted([&] { return ::unlink(journal_.c_str()); }) != 0 && errno != ENOENT) {
        cause_ = "The journal " + journal_ + " could not be removed: " + Cause(errno);
    } else {
        FsyncFolder(folder_);
    }
    return TRepairReport{SysNameToUtf16(songPath_), SysNameToUtf16(journal_), outcome, SysToUtf16(cause_)};
}

TRepairOutcome TRepair::Undo() {
    std::vector<uint8_t> old, now;
    int64_t payload = static_cast<int64_t>(headerSize_);
    bool allNew = songSt_.st_size == h_.NewSize, allOld = songSt_.st_size == h_.OldSize;
    int mixed = 0;
    for (const auto& p : h_.Pieces) {
        const int64_t have = std::clamp<int64_t>(songSt_.st_size - p.Offset, 0, std::max(p.Length, p.OldLength));
        now.resize(static_cast<size_t>(have));
        if (!ReadAt(song_, now.data(), have, p.Offset)) return LeftAlone("The song could not be read: " + Cause(errno));
        const bool isNew = have == p.Length && Checksum(now.data(), now.size()) == p.NewSum;
        const bool isOld = have >= p.OldLength && Checksum(now.data(), static_cast<size_t>(p.OldLength)) == p.OldSum;
        allNew &= isNew;
        allOld &= isOld;
        if (!isNew && !isOld) ++mixed;
        payload += p.OldLength;
    }
    if (payload + static_cast<int64_t>(sizeof(TSum)) != journalSize_) return LeftAlone("The journal does not hold the old bytes it names.");
    if (allNew) return Flush() ? TRepairOutcome::AlreadyNew : LeftAlone("The song could not be flushed: " + Cause(errno));
    if (allOld) return TRepairOutcome::NeverTouched;
    const int64_t size = songSt_.st_size;
    const bool sizeFits = size == h_.OldSize || size == h_.NewSize ||
                          (h_.NewSize > h_.OldSize && size > h_.OldSize && size < h_.NewSize);
    // A kill stops a long write between two pieces, or (where the kernel splits it
    // elsewhere) within one.
    if (!sizeFits || mixed > 1)
        return LeftAlone("The song was changed by another program after the interrupted save.");
    int64_t at = static_cast<int64_t>(headerSize_);
    for (const auto& p : h_.Pieces) {
        old.resize(static_cast<size_t>(p.OldLength));
        if (!ReadAt(fd_, old.data(), p.OldLength, at) || !WriteAllAt(song_, old.data(), p.OldLength, p.Offset))
            return LeftAlone("The song could not be written: " + Cause(errno));
        at += p.OldLength;
    }
    if (RetryInterrupted([&] { return ::ftruncate(song_, static_cast<off_t>(h_.OldSize)); }) != 0 || !Flush())
        return LeftAlone("The song could not be written: " + Cause(errno));
    // Its time too: a tag object loaded before the save may save it again.
    const struct timespec times[2] = {songSt_.st_atim, {h_.OldMtimeSeconds, h_.OldMtimeNanoseconds}};
    ::futimens(song_, times);
    return TRepairOutcome::RolledBack;
}

TRepairOutcome TRepair::Redo() {
    int64_t trailerAt = 0;
    TJournalTrailer t;
    std::vector<uint8_t> trailer;
    // The trailer, its offset, then the seal.
    const int64_t tail = 8 + static_cast<int64_t>(sizeof(TSum));
    if (journalSize_ >= static_cast<int64_t>(headerSize_) + tail && ReadAt(fd_, reinterpret_cast<uint8_t*>(&trailerAt), 8, journalSize_ - tail) &&
        trailerAt >= static_cast<int64_t>(headerSize_) && trailerAt <= journalSize_ - tail) {
        trailer.resize(static_cast<size_t>(journalSize_ - tail - trailerAt));
        if (!ReadAt(fd_, trailer.data(), static_cast<int64_t>(trailer.size()), trailerAt)) trailer.clear();
    }
    if (trailer.empty() || !DecodeJournalTrailer(trailer.data(), trailer.size(), t) ||
        static_cast<int64_t>(headerSize_) + t.ContentSize != trailerAt)
        return LeftAlone("The journal does not hold the new content it names.");
    const int64_t size = songSt_.st_size, newSize = t.ContentSize, oldSize = h_.OldSize;
    if (size < std::min(oldSize, newSize) || size > std::max(oldSize, newSize))
        return LeftAlone("The song was changed by another program after the interrupted save; its new content is in " +
                         journal_ + ".");
    bool allNew = size == newSize, allOld = size == oldSize;
    int mixed = 0;
    std::vector<uint8_t> chunk(kJournalChunk);
    for (int64_t a = 0, i = 0; a < size; a += kJournalChunk, ++i) {
        const int64_t n = std::min(kJournalChunk, size - a);
        if (!ReadAt(song_, chunk.data(), n, a)) return LeftAlone("The song could not be read: " + Cause(errno));
        const TSum sum = Checksum(chunk.data(), static_cast<size_t>(n));
        const bool isNew = a < newSize && n == std::min(kJournalChunk, newSize - a) &&
                           sum == t.NewChunkSums[static_cast<size_t>(i)];
        const bool isOld = a < oldSize && n == std::min(kJournalChunk, oldSize - a) &&
                           static_cast<size_t>(i) < t.OldChunkSums.size() && sum == t.OldChunkSums[static_cast<size_t>(i)];
        allNew &= isNew;
        allOld &= isOld;
        if (!isNew && !isOld) ++mixed;
    }
    if (allNew) return Flush() ? TRepairOutcome::AlreadyNew : LeftAlone("The song could not be flushed: " + Cause(errno));
    if (allOld) return TRepairOutcome::NeverTouched;
    // A copy from the start leaves new chunks, then old ones, and between them at most
    // the one it was writing.
    if (mixed > 1)
        return LeftAlone("The song was changed by another program after the interrupted save; its new content is in " +
                         journal_ + ".");
    if (!CopyJournalContent(fd_, static_cast<int64_t>(headerSize_), newSize, song_))
        return LeftAlone("The song could not be written: " + Cause(errno) + " Its new content is in " + journal_ + ".");
    return TRepairOutcome::RolledForward;
}

TRepairOutcome TRepair::Rename() {
    if (songSt_.st_ino == h_.Inode) {
        // The song is as it was: the new file, where it got its name, goes.
        if (!h_.NewName.empty()) {
            const std::string path = folder_ + "/" + h_.NewName;
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_ino != h_.Inode &&
                (h_.NewInode == 0 || st.st_ino == h_.NewInode))
                RetryInterrupted([&] { return ::unlink(path.c_str()); });
        }
        return TRepairOutcome::NeverTouched;
    }
    if (h_.NewInode == 0) {
        std::vector<uint8_t> head(static_cast<size_t>(h_.NewHeadLength));
        if (!ReadAt(song_, head.data(), h_.NewHeadLength, 0) || Checksum(head.data(), head.size()) != h_.NewHeadSum)
            return LeftAlone("The song was replaced by another program after the interrupted save.");
    }
    return TRepairOutcome::AlreadyNew;
}

// Where files cannot be nameless, a kill between the creation of a journal and its
// first write leaves it empty (or with a part of its first bytes): known by its name
// alone, and holding nothing, it goes. Its song is the one whose name its stem begins.
std::optional<TRepairReport> CutShortAtItsStart(const std::string& folder, const std::string& name,
                                                const std::vector<std::string>& entries, const std::string* onlyName) {
    const size_t suffix = std::strlen(kJournalSuffix);
    if (name.size() < suffix + 19 || name[0] != '.' || name[name.size() - suffix - 17] != '.') return std::nullopt;
    for (size_t i = name.size() - suffix - 16; i < name.size() - suffix; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return std::nullopt;
    const std::string path = folder + "/" + name, stem = name.substr(1, name.size() - suffix - 18);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= 8) return std::nullopt;
    char head[8] = {};
    const int fd = RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
    if (fd < 0) return std::nullopt;
    const bool ours = ::pread(fd, head, static_cast<size_t>(st.st_size), 0) == st.st_size &&
                      std::memcmp(head, "SORVJRNL", static_cast<size_t>(st.st_size)) == 0;
    ::close(fd);
    std::string song;
    for (const auto& e : entries)
        if (e != name && e.compare(0, stem.size(), stem) == 0 && e.size() > stem.size()) song = e;
    if (!ours || (onlyName && song != *onlyName)) return std::nullopt;
    if (RetryInterrupted([&] { return ::unlink(path.c_str()); }) != 0) return std::nullopt;
    FsyncFolder(folder);
    return TRepairReport{song.empty() ? u"" : SysNameToUtf16(folder + "/" + song), SysNameToUtf16(path),
                         TRepairOutcome::NeverTouched, u""};
}

std::vector<TRepairReport> RepairIn(const std::string& folder, const struct stat* only, const std::string* onlyName) {
    struct stat fst;
    if (::stat(folder.c_str(), &fst) != 0) return {};
    if (const auto it = g_clean.find(folder); it != g_clean.end() && it->second.Unchanged(fst)) return {};
    bool listed = false;
    std::set<std::string> links;
    const std::vector<std::string> entries = Entries(folder, listed, links);
    std::vector<TRepairReport> done;
    bool journals = false;
    for (const auto& name : entries) {
        if (!EndsWith(name, kJournalSuffix)) continue;
        journals = true;
        if (auto report = TRepair(folder, name, entries).Run(only)) done.push_back(std::move(*report));
        else if (auto stub = CutShortAtItsStart(folder, name, entries, onlyName)) done.push_back(std::move(*stub));
    }
    if (listed && !journals && SettledSince(fst))
        g_clean[folder] = {fst.st_dev, fst.st_ino, fst.st_mtim, std::move(links)};
    g_reports.insert(g_reports.end(), done.begin(), done.end());
    return done;
}

}  // namespace

std::vector<TRepairReport> RepairInterruptedSaves(const std::u16string& folder) {
    std::string path = Utf16ToSys(folder.empty() ? u"." : folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::lock_guard<std::mutex> lock(g_mutex);
    return RepairIn(path, nullptr, nullptr);
}

std::vector<TRepairReport> RepairInterruptedSave(const std::u16string& songPath) {
    // Only a link in the last place moves the song to another folder: a linked folder
    // on the way is the same folder, and its journals are the same files.
    std::string path = Utf16ToSys(songPath);
    {
        // Every load meets its song: in a folder known to hold no journal, where the song
        // is no link, one look at the folder settles it.
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_clean.find(FolderOf(path));
        struct stat fst;
        if (it != g_clean.end() && !it->second.Links.count(BaseNameOf(path)) &&
            ::stat(it->first.c_str(), &fst) == 0 && it->second.Unchanged(fst))
            return {};
    }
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
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string name = BaseNameOf(path);
    return RepairIn(FolderOf(path), &song, &name);
}

std::vector<TRepairReport> TakeRepairReports() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<TRepairReport> taken;
    taken.swap(g_reports);
    return taken;
}
