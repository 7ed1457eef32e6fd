#include "id3/SaveRoads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "id3/InterruptedSaves.h"
#include "id3/SaveFailure.h"
#include "id3/UnicodeFileUtils.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

std::u16string CauseOf(int error) { return SysToUtf16(std::strerror(error)); }

bool FsyncFolderOf(const std::u16string& path) {
    const std::string p = Utf16ToSys(path);
    const size_t slash = p.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    const int fd = RetryInterrupted([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return false;
    const bool synced = RetryInterrupted([&] { return ::fsync(fd); }) == 0;
    ::close(fd);
    return synced;
}

// Gives the new file its next name, flushed into the folder before anything goes on.
bool Rename(TNewFile& f, const std::u16string& preferred) {
    std::u16string renamed;
    if (!WideRenameToFreeName(f.current, preferred, renamed)) return false;
    f.current = renamed;
    return FsyncFolderOf(f.current);
}

// Box 17; the system error, when there is one, travels with the exception, so that
// the save's report names the real cause.
[[noreturn]] void ReportInPlace(const std::u16string& fileName, int error, const std::u16string& what = u"") {
    ShowMessage(u"17: Could not write to file " + fileName);
    const EMortelSaveException failure(u"Can not write to file " + fileName + u"!" + (what.empty() ? u"" : u" " + what));
    if (error != 0) ThrowWithSystemError(failure, error);
    throw failure;
}

// The new file can carry the original's owner and group: already its own, or given.
bool CarryOwner(const struct stat& original, int temp) {
    struct stat st;
    if (::fstat(temp, &st) != 0) return false;
    if (st.st_uid == original.st_uid && st.st_gid == original.st_gid) return true;
    return RetryInterrupted([&] { return ::fchown(temp, original.st_uid, original.st_gid); }) == 0;
}

// Rename where that loses nothing: only when no other name shares the original and
// the new file can take its owner, group, extended attributes and ACLs.
bool RenameKeepsIdentity(const TNewFile& f) {
    struct stat st;
    if (::fstat(f.original.Handle(), &st) != 0 || st.st_nlink != 1) return false;
    return CarryOwner(st, f.temp->Handle()) && CopyExtendedAttributes(f.original.Handle(), f.temp->Handle());
}

// Road 1: the complete new file, with the original's permission bits, flushed to the
// disk, takes the original's name in one rename. False when any of it failed; the
// original is then untouched.
bool RenameOver(TNewFile& f) {
    struct stat st;
    if (::fstat(f.original.Handle(), &st) != 0) return false;
    // After the owner change, which may clear the set-id bits.
    if (RetryInterrupted([&] { return ::fchmod(f.temp->Handle(), st.st_mode & 07777); }) != 0) return false;
    if (!f.temp->Sync()) return false;
    f.saved = ReadFileIdentity(f.temp->Handle(), f.newTagEnd);
    if (!f.temp->Close()) return false;
    f.ensureUnchanged();
    if (!WideRenameFile(f.current, f.path)) return false;
    f.current.clear();
    FsyncFolderOf(f.path);
    return true;
}

[[noreturn]] void ReportNoRoom(TNewFile& f, int error) {
    const std::u16string text = u"There is no room for " + f.path + u" to grow to its saved size (" + CauseOf(error) +
                                u"); nothing was written.";
    ShowMessage(text);
    throw EMortelSaveException(text);
}

// Where the file system reserves nothing ahead: the bytes past the song's old end go
// in first, so that running out of room leaves its old bytes untouched.
void GrowFirst(TNewFile& f, int64_t oldSize, int64_t newSize) {
    try {
        f.temp->SetPosition(oldSize);
        f.original.SetPosition(oldSize);
        f.original.CopyFrom(*f.temp, newSize - oldSize);
    } catch (const EStreamError&) {
        const int error = errno;
        f.original.SetSize(oldSize);
        f.keep = false;
        ReportNoRoom(f, error);
    }
}

// Road 2: the new content is written into the original file itself, so that every
// name, the owner and the attributes stay. The complete new file is on the disk
// first, under its temporary name; before the first byte of the song changes it is
// renamed to say so, the song is looked at a last time, and room for it to grow is
// reserved. A crash at any moment
// leaves the song intact, or a complete new file whose name says the song may be
// half written. False when nothing of the original was touched.
bool WriteIntoOriginal(TNewFile& f) {
    if (!f.temp->Sync() || !Rename(f, f.tempName)) return false;
    if (!Rename(f, f.current + kCopyingSuffix)) return false;
    f.ensureUnchanged();
    // Reserving may change the file's times, so it comes after the last look.
    const int64_t oldSize = f.original.Size(), newSize = f.temp->Size();
    const bool reserved = f.original.ReserveSize(newSize);
    if (!reserved && errno != EOPNOTSUPP) ReportNoRoom(f, errno);
    f.keep = true;
    if (!reserved && newSize > oldSize) GrowFirst(f, oldSize, newSize);
    try {
        f.temp->SetPosition(0);
        f.original.SetPosition(0);
        f.original.CopyFrom(*f.temp, std::min(oldSize, newSize));
        if (reserved && newSize > oldSize) f.original.CopyFrom(*f.temp, newSize - oldSize);
        f.original.SetSize(newSize);
        if (!f.original.Sync()) throw EWriteError(u"Stream write error", errno);
        f.saved = ReadFileIdentity(f.original.Handle(), f.newTagEnd);
        if (!f.original.Close()) throw EWriteError(u"Stream write error", errno);
    } catch (...) {
        const std::u16string text = u"Could not write the saved tag into " + f.path +
                                    u"; its complete new content is in " + f.current + u".";
        ShowMessage(text);
        throw EMortelSaveException(text);
    }
    f.temp->Close();
    f.keep = false;
    WideDeleteFile(f.current);
    f.current.clear();
    return true;
}

}  // namespace

bool IsOneWholeWrite(const std::vector<TPendingWrites::TChange>& runs, int64_t oldSize, int64_t newSize) {
    if (runs.empty()) return true;  // nothing, or only a cut
    if (runs.size() > 1 || newSize < oldSize) return false;
    const auto& run = runs.front();
    return run.Offset / kWholeWriteBlock == (run.Offset + run.Count - 1) / kWholeWriteBlock;
}

void WriteChangeInPlace(THandleStream& file, TPendingWrites& pending, const std::vector<TPendingWrites::TChange>& runs,
                        const std::u16string& fileName) {
    const int64_t oldSize = pending.OldSize(), newSize = pending.Size();
    if (runs.empty() && newSize == oldSize) return;
    struct stat before;
    if (::fstat(file.Handle(), &before) != 0) ReportInPlace(fileName, errno);
    std::vector<uint8_t> old;
    // Puts back what was changed, and the time, so that the file is the one loaded
    // again and a second try is let through.
    const auto putBack = [&](int error) {
        for (const auto& run : runs) {
            file.SetPosition(run.Offset);
            file.Write(old.data(), static_cast<int64_t>(old.size()));
        }
        RetryInterrupted([&] { return ::ftruncate(file.Handle(), static_cast<off_t>(oldSize)); });
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ::futimens(file.Handle(), times);
        ReportInPlace(fileName, error);
    };
    if (newSize > oldSize && !file.ReserveSize(newSize) && errno != EOPNOTSUPP) putBack(errno);
    for (const auto& run : runs) {  // one at most (IsOneWholeWrite)
        const std::vector<uint8_t> bytes = pending.NewBytes(run);
        old.resize(static_cast<size_t>(std::max<int64_t>(0, std::min(run.Count, oldSize - run.Offset))));
        file.SetPosition(run.Offset);
        const auto count = static_cast<int64_t>(old.size());
        if (file.Read(old.data(), count) != count) ReportInPlace(fileName, errno, u"The file could not be read.");
        file.SetPosition(run.Offset);
        if (file.Write(bytes.data(), run.Count) != run.Count) putBack(errno);
    }
    if (newSize < oldSize) file.SetSize(newSize);
    if (!file.Sync()) ReportInPlace(fileName, errno, u"The new tag could not be flushed to the disk.");
}

bool PutNewFileInPlace(TNewFile& f) { return RenameKeepsIdentity(f) ? RenameOver(f) : WriteIntoOriginal(f); }
