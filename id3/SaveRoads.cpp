#include "id3/SaveRoads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

#include "id3/SaveFailure.h"
#include "id3/JournalFile.h"
#include "id3/JournalTrust.h"
#include "id3/SaveJournal.h"
#include "id3/SavesInFlight.h"
#include "id3/UnicodeFileUtils.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

std::u16string CauseOf(int error) { return SysToUtf16(std::strerror(error)) + u"."; }

// Box 17 with the cause; the system error travels with the failure to the save's
// report (box 18), which names the real cause.
[[noreturn]] void ReportInPlace(const std::u16string& fileName, int error, const std::u16string& what = u"") {
    ShowMessage(u"17: Could not write to file " + fileName + (error != 0 ? u"\n" + CauseOf(error) : u""));
    const EMortelSaveException failure(u"Can not write to file " + fileName + u"!" + (what.empty() ? u"" : u" " + what));
    try {
        if (error != 0) ThrowWithSystemError(failure, error);
        throw failure;
    } catch (...) {
        throw TSaveWriteFailure{std::current_exception()};
    }
}

// A failure in the middle of writing the song whose old bytes could not be put back
// at once: the song is damaged until the next meeting puts them back from the journal.
[[noreturn]] void ReportPartlyWritten(const std::u16string& path, int error, const std::u16string& journal) {
    const std::u16string text = u"Could not write the saved tag into " + path + u" (" + SysToUtf16(std::strerror(error)) +
                                u"); it is partly written and its old bytes are in " + journal +
                                u", from which the program puts them back when it next meets it.";
    ShowMessage(text);
    ThrowWithSystemError(EMortelSaveException(text), error);
}

// Why a file of the save could not be made, in words the user can act on: a file
// that stands under its name is named with its owner (the save never touches it),
// a read-only file system as such.
std::u16string NotCreatedCause(const TJournalFailure& f) {
    if (f.Error == EROFS) return u"The folder is on a read-only file system.";
    if (f.Error != EEXIST) return CauseOf(f.Error);
    const std::string path = Utf16ToSys(f.File);
    const bool journal = path.size() >= std::strlen(kJournalSuffix) &&
                         path.compare(path.size() - std::strlen(kJournalSuffix), std::string::npos, kJournalSuffix) == 0;
    struct stat st;
    const std::u16string owner = ::lstat(path.c_str(), &st) == 0 ? u" It belongs to " + SysToUtf16(OwnerName(st.st_uid)) + u"." : u"";
    return u"A file stands under the name the save needs for its " + std::u16string(journal ? u"journal" : u"new file") +
           u": " + f.File + u"." + owner +
           u" The program leaves it untouched; remove it or move it elsewhere, then save again.";
}

// Box 13: a file of the save (its journal, its new file) could not be made; it names
// the file tried and the cause, which also travels as the failure's innermost text.
[[noreturn]] void ReportNotCreated(const TJournalFailure& f) {
    const std::u16string cause = NotCreatedCause(f);
    // A file that stands in the way is named in the cause itself.
    const std::u16string box = f.Error == EEXIST ? cause : u"Could not create temporary file " + f.File + u"\n" + cause;
    const std::u16string text = f.Error == EEXIST ? cause : u"Could not create temporary file " + f.File + u"! " + cause;
    ShowMessage(u"13: " + box);
    try {
        throw Exception(cause);
    } catch (...) {
        std::throw_with_nested(EMortelSaveException(text));
    }
}

// A journal or new file that was made but could not be written goes the way of every
// write failure (box 18, naming the song and the cause).
[[noreturn]] void ReportJournalFailure(const TJournalFailure& f) {
    if (f.SongUnread) ReportInPlace(f.File, f.Error, u"The file could not be read.");
    if (!f.Created) ReportNotCreated(f);
    ShowMessage(u"16: Could not create temporary file " + f.File);
    try {
        ThrowWithSystemError(EMortelSaveException(u"Can not write to temporary file " + f.File + u"!"), f.Error);
    } catch (...) {
        throw TSaveWriteFailure{std::current_exception()};
    }
}

// Runs fn; on any failure drop gives up the save's files first (the song untouched).
template <typename Drop, typename Fn>
bool DropOnFailure(Drop drop, Fn fn) {
    try {
        return fn();
    } catch (const TJournalFailure& f) {
        drop();
        ReportJournalFailure(f);
    } catch (...) {
        drop();
        throw;
    }
}

// The song is as it was: no room for the save, or its first write failed.
[[noreturn]] void ReportNothingWritten(const std::u16string& path, int error) {
    const std::u16string cause = u" (" + SysToUtf16(std::strerror(error)) + u"); nothing was written.";
    const std::u16string text = error == ENOSPC || error == EDQUOT
                                    ? u"There is no room for " + path + u" to take its saved tag" + cause
                                    : u"Could not write the saved tag into " + path + cause;
    ShowMessage(text);
    ThrowWithSystemError(EMortelSaveException(text), error);
}

int64_t NewBytes(const std::vector<TUndoRange>& ranges) {
    int64_t n = 0;
    for (const auto& r : ranges) n += r.NewLength();
    return n;
}

// The new file can carry the original's owner and group: already its own, or given.
bool CarryOwner(const struct stat& original, int temp) {
    struct stat st;
    if (::fstat(temp, &st) != 0) return false;
    if (st.st_uid == original.st_uid && st.st_gid == original.st_gid) return true;
    return RetryInterrupted([&] { return ::fchown(temp, original.st_uid, original.st_gid); }) == 0;
}

// The song's status as the save's first look took it (the last look proves it still
// the song's), or taken now where the save made no such look; false with errno.
bool SongStatus(const TRoad& road, struct stat& st) {
    if (road.looked) {
        st = road.looked->Status();
        return true;
    }
    return ::fstat(road.original.Handle(), &st) == 0;
}

// Rename where that loses nothing: only when no other name shares the original and
// the new file can take its owner, group, extended attributes and ACLs.
bool RenameKeepsIdentity(const TRoad& road, int temp) {
    struct stat st;
    if (!SongStatus(road, st) || st.st_nlink != 1) return false;
    return CarryOwner(st, temp) && CopyExtendedAttributes(road.original.Handle(), temp);
}

// Road 2: the complete new file, with the original's permission bits, flushed to the
// disk, gets its name under its journal and takes the original's name in one rename.
bool RenameOver(TRoad& road, TReplacementFile& file) {
    struct stat st;
    if (!SongStatus(road, st)) ReportInPlace(road.fileName, errno);
    {
        THandleStream temp(::dup(file.Handle()));
        WriteReported([&] { road.write(temp, file.Path()); });
        // After the owner change, which may clear the set-id bits.
        if (RetryInterrupted([&] { return ::fchmod(temp.Handle(), st.st_mode & 07777); }) != 0 || !temp.Sync())
            throw TJournalFailure{file.Path(), errno};
        road.saved = ReadFileIdentity(temp.Handle(), road.newTagEnd);
    }
    file.Complete();
    road.ensureUnchanged();
    if (!WideRenameFile(file.Name(), road.path)) return false;
    // The save is durable once the rename is: the folder's flush is its last.
    FsyncFolder(FolderOf(Utf16ToSys(road.path)));
    file.Replaced();
    return true;
}

// Road 3: the new content goes into the original file itself, so that every name, the
// owner and the attributes stay. The redo journal holds the complete new content on
// the disk before the first byte of the song changes; a kill while it is copied
// leaves a song the next meeting finishes from it.
void CopyIntoOriginal(TRoad& road) {
    std::unique_ptr<TCopyJournal> journal;
    try {
        journal = std::make_unique<TCopyJournal>(road.original.Handle(), road.path);
    } catch (const TJournalFailure& f) {
        ReportJournalFailure(f);
    }
    std::optional<TSaveInFlight> inFlight;
    DropOnFailure([&] { journal->Drop(); }, [&] {
        WriteReported([&] { road.write(journal->Content(), journal->Path()); });
        journal->Seal();
        // The song's other names lead to the journal through a record of the save.
        if (struct stat st; SongStatus(road, st) && st.st_nlink > 1)
            inFlight.emplace(st, Utf16ToSys(journal->Path()));
        return true;
    });
    const int64_t oldSize = road.original.Size(), newSize = journal->ContentSize();
    try {
        road.ensureUnchanged();
    } catch (...) {
        journal->Drop();
        throw;
    }
    // Reserving may change the file's times, so it comes after the last look. When
    // the song stays as it was, the reserved room goes and the times are put back, so
    // that the file is the one loaded and a second try is let through.
    struct stat before;
    const bool timesKnown = ::fstat(road.original.Handle(), &before) == 0;
    const auto giveUp = [&](int error) {
        const int fd = road.original.Handle();
        RetryInterrupted([&] { return ::ftruncate(fd, static_cast<off_t>(oldSize)); });
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        if (timesKnown) ::futimens(fd, times);
        journal->Drop();
        ReportNothingWritten(road.path, error);
    };
    const bool reserved = road.original.ReserveSize(newSize);
    // What was reserved is the growth; the rest is overwritten, and needs room where
    // the file system cannot promise the overwrite.
    if ((!reserved && errno != EOPNOTSUPP) ||
        !RoomForOverwrite(road.original.Handle(), reserved ? std::min(oldSize, newSize) : newSize))
        giveUp(errno);
    bool untouched = false;
    if (!journal->CopyInto(road.original.Handle(), untouched)) {
        const int error = errno;
        if (untouched) giveUp(error);
        const std::u16string text = u"Could not write the saved tag into " + road.path + u" (" +
                                    SysToUtf16(std::strerror(error)) + u"); its complete new content is in " +
                                    journal->Path() + u", from which the program finishes the song when it next meets it.";
        ShowMessage(text);
        ThrowWithSystemError(EMortelSaveException(text), error);
    }
    road.saved = ReadFileIdentity(road.original.Handle(), road.newTagEnd);
    journal->Remove();
}

}  // namespace

bool IsOneWholeWrite(const std::vector<TPendingWrites::TChange>& runs, int64_t oldSize, int64_t newSize) {
    if (runs.empty()) return true;  // nothing, or only a cut
    if (runs.size() > 1 || newSize < oldSize) return false;
    const auto& run = runs.front();
    return run.Offset / kWholeWriteBlock == (run.Offset + run.Count - 1) / kWholeWriteBlock;
}

namespace {
// The old bytes of the ranges, held: where no journal keeps them, a failed write is
// undone from memory (only what one write carries whole goes that way: a block at most).
bool HoldOldBytes(int fd, std::vector<TUndoRange>& ranges) {
    for (auto& r : ranges) {
        std::vector<uint8_t> old(static_cast<size_t>(r.OldLength()));
        const auto count = static_cast<int64_t>(old.size());
        if (count > 0 && ::pread(fd, old.data(), old.size(), r.Offset) != count) return false;
        r.Old = std::move(old);
    }
    return true;
}

// Writes the range's new bytes into the song, a window at a time from pending; the
// count written, also on a failure (errno set).
int64_t WriteRange(int fd, TPendingWrites& pending, const TUndoRange& r) {
    constexpr int64_t kWindow = 1 << 20;
    std::vector<uint8_t> window;
    int64_t done = 0;
    while (done < r.NewCount) {
        const int64_t n = std::min(kWindow, r.NewCount - done);
        window.resize(static_cast<size_t>(n));
        // The new bytes are the file's own where pending laid nothing over them: they
        // are read from it, a window the writes have not reached yet.
        bool read = false;
        try {
            pending.SetPosition(r.Offset + done);
            read = pending.Read(window.data(), n) == n;
        } catch (const EStreamError&) {
        }
        if (!read) {
            errno = EIO;
            return done;
        }
        int64_t wrote = 0;
        while (wrote < n) {
            const ssize_t w = ::pwrite(fd, window.data() + wrote, static_cast<size_t>(n - wrote), r.Offset + done + wrote);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = ENOSPC;
                return done + wrote;
            }
            wrote += w;
        }
        done += n;
    }
    return done;
}
}  // namespace

int64_t TLookedAtSong::Read(void* buffer, int64_t count) {
    for (const auto& k : kept_) {
        const auto size = static_cast<int64_t>(k.Bytes.size());
        if (count > 0 && pos_ >= k.Offset && pos_ + count <= k.Offset + size) {
            std::memcpy(buffer, k.Bytes.data() + (pos_ - k.Offset), static_cast<size_t>(count));
            pos_ += count;
            return count;
        }
    }
    return THandleStream::Read(buffer, count);
}

namespace {
// The song as an in-place save leaves it: its status after the writes, and the bytes
// the identity covers as the save made them (the new tag area and the last 128 bytes,
// known without reading them back: a read from the page cache proves nothing of the
// disk). Known is false where those bytes cannot be had.
TTagFileIdentity IdentityInPlace(int fd, const TRoad& road, TPendingWrites& pending) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return {};
    const int64_t size = pending.Size(), areaEnd = std::min(road.newTagEnd, size), lastFrom = std::max<int64_t>(0, size - 128);
    // A tag area too large to hold (a picture in it) is digested from the file, where
    // the writes have just put it.
    if (areaEnd > kKeptFileBytesAtMost) return FileIdentityOf(fd, st, road.newTagEnd, {}, {});
    std::vector<uint8_t> area(static_cast<size_t>(areaEnd)), last(static_cast<size_t>(size - lastFrom));
    try {
        pending.SetPosition(0);
        pending.ReadBuffer(area.data(), areaEnd);
        pending.SetPosition(lastFrom);
        pending.ReadBuffer(last.data(), size - lastFrom);
    } catch (const EStreamError&) {
        return {};
    }
    const THeldFileBytes held[] = {{0, area.data(), areaEnd}, {lastFrom, last.data(), size - lastFrom}};
    return FileIdentityOf(fd, st, road.newTagEnd, {}, held);
}

// The song opened again and locked after its handle failed to close, where its name
// still leads to the file the save wrote; -1 otherwise.
int ReopenLocked(const std::u16string& path, const struct stat& song) {
    const int fd = RetryInterrupted([&] { return ::open(Utf16ToSys(path).c_str(), O_RDWR | O_CLOEXEC); });
    if (fd < 0) return -1;
    struct stat st;
    if (LockFileHandle(fd, fmOpenReadWrite | fmShareExclusive) && ::fstat(fd, &st) == 0 && st.st_dev == song.st_dev &&
        st.st_ino == song.st_ino)
        return fd;
    ::close(fd);
    return -1;
}
}  // namespace

void WriteChangeInPlace(TRoad& road, TPendingWrites& pending, const std::vector<TPendingWrites::TChange>& runs) {
    THandleStream& file = road.original;
    const int64_t oldSize = pending.OldSize(), newSize = pending.Size();
    struct stat before;
    if (!SongStatus(road, before)) ReportInPlace(road.fileName, errno);
    // The ranges the save overwrites; a cut keeps the old tail. Neither their old nor
    // their new bytes are held: a moved picture would be held twice more. The old
    // bytes go from the song into the journal, the new ones from pending into the
    // song, a window at a time.
    std::vector<TUndoRange> ranges;
    for (const auto& run : runs)
        ranges.push_back({run.Offset, {}, {}, std::clamp<int64_t>(oldSize - run.Offset, 0, run.Count), run.Count});
    if (newSize < oldSize) ranges.push_back({newSize, {}, {}, oldSize - newSize, 0});
    std::unique_ptr<TSaveJournal> journal;
    if (!ranges.empty()) {
        try {
            journal = WriteUndoJournal(file.Handle(), road.path, newSize, ranges, &pending, &before, road.looked);
        } catch (const TJournalFailure& f) {
            if (f.SongUnread) ReportInPlace(road.fileName, f.Error, u"The file could not be read.");
            // No journal beside the song (a folder the user may not write): only what
            // one write carries whole may still be written in place. A file that holds
            // the journal's name stops the save: it may be a journal still to obey.
            if (!IsOneWholeWrite(runs, oldSize, newSize) || f.Created || f.Error == EEXIST) ReportJournalFailure(f);
            if (!HoldOldBytes(file.Handle(), ranges))
                ReportInPlace(road.fileName, errno ? errno : EIO, u"The file could not be read.");
        }
    }
    // The song's other names lead to the journal through a record of the save.
    std::optional<TSaveInFlight> inFlight;
    if (journal && before.st_nlink > 1) {
        try {
            inFlight.emplace(before, Utf16ToSys(journal->Path()));
        } catch (const TJournalFailure& f) {
            journal->Remove();
            ReportJournalFailure(f);
        }
    }
    try {
        road.ensureUnchanged();
    } catch (...) {
        if (journal) journal->Remove();
        throw;
    }
    // Puts back what was changed, and the time, so that the file is the one loaded
    // again and a second try is let through; the journal goes once that held. Only
    // the bytes a write reached are put back: on copy-on-write storage writing even
    // the same bytes again needs room, which a save refused for want of room lacks.
    int second = -1;
    std::vector<int64_t> written(ranges.size(), 0);
    const auto putBack = [&](int error, int fd) {
        const bool back = PutOldBytesBack(fd, oldSize, ranges, written, journal.get());
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ::futimens(fd, times);
        if (back && journal) journal->Remove();
        if (second >= 0) ::close(second);
        if (!back && journal) ReportPartlyWritten(road.path, error, journal->Path());
        ReportInPlace(road.fileName, error);
    };
    // Reserving and the look for room may change the file's times, so they come after
    // the last look; the times are put back when the save stops there.
    if (newSize > oldSize && !file.ReserveSize(newSize) && errno != EOPNOTSUPP) putBack(errno, file.Handle());
    if (!ranges.empty() && !RoomForOverwrite(file.Handle(), NewBytes(ranges))) putBack(errno, file.Handle());
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].NewCount == 0) continue;
        written[i] = WriteRange(file.Handle(), pending, ranges[i]);
        if (written[i] != ranges[i].NewCount) putBack(errno ? errno : ENOSPC, file.Handle());
    }
    // From here on every byte may have changed (a cut, a flush that failed).
    for (size_t i = 0; i < ranges.size(); ++i) written[i] = std::max(ranges[i].OldLength(), ranges[i].NewCount);
    if (newSize < oldSize && RetryInterrupted([&] { return ::ftruncate(file.Handle(), newSize); }) != 0)
        putBack(errno, file.Handle());
    road.saved = IdentityInPlace(file.Handle(), road, pending);
    // A save that changes nothing wrote nothing and has nothing to flush.
    if (!ranges.empty() && !file.Sync()) putBack(errno, file.Handle());
    // A failing close may have lost the data: the song goes back through a handle
    // opened again (and locked again), where its name still leads to it; else the
    // journal stays for the next meeting.
    if (!file.Close()) {
        const int error = errno;
        second = ReopenLocked(road.path, before);
        if (second >= 0) putBack(error, second);
        ReportInPlace(road.fileName, error);
    }
    if (journal) journal->Remove();
}

bool SaveThroughNewFile(TRoad& road, const std::vector<uint8_t>& head) {
    // A song with another name goes the copy's way at once: a new file made for it
    // first would cost its journal, its name and their flushes for nothing.
    struct stat st;
    if (SongStatus(road, st) && st.st_nlink != 1) {
        CopyIntoOriginal(road);
        return true;
    }
    std::unique_ptr<TReplacementFile> file;
    try {
        file = std::make_unique<TReplacementFile>(road.original.Handle(), road.path, head);
    } catch (const TJournalFailure& f) {
        ReportJournalFailure(f);
    }
    if (!RenameKeepsIdentity(road, file->Handle())) {
        file->Drop();
        CopyIntoOriginal(road);
        return true;
    }
    if (DropOnFailure([&] { file->Drop(); }, [&] { return RenameOver(road, *file); })) return true;
    file->Drop();
    return false;
}
