// The save's side of the journal: the undo journal of an in-place save, the new file
// that replaces its song by rename, the redo journal of a copy into the song, and the
// room an overwrite needs. The repair is id3/JournalRepair.cpp.
#include "id3/SaveJournal.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "id3/Digest.h"
#include "id3/JournalFile.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace {

[[noreturn]] void Fail(const std::string& path, int error) { throw TJournalFailure{SysNameToUtf16(path), error}; }

// A name that could not be given: taken by a file that is not touched, or refused.
[[noreturn]] void NotNamed(const std::string& path, int error) {
    throw TJournalFailure{SysNameToUtf16(path), error, false};
}

// What every journal says of its song (of status known, where the caller has it).
TJournalHeader HeaderFor(TJournalKind kind, int songFd, const std::string& songPath, const struct stat* known = nullptr) {
    struct stat st;
    if (known) st = *known;
    else if (::fstat(songFd, &st) != 0) Fail(songPath, errno);
    TJournalHeader h;
    h.Kind = kind;
    h.Device = st.st_dev;
    h.Inode = st.st_ino;
    h.OldSize = st.st_size;
    h.NewSize = st.st_size;
    h.OldMtimeSeconds = st.st_mtim.tv_sec;
    h.OldMtimeNanoseconds = st.st_mtim.tv_nsec;
    h.SongName = BaseNameOf(songPath);
    return h;
}

// Gives up a file being written: closed, and gone where it has a name.
void Discard(TBesideFile& f) {
    if (f.Fd >= 0) ::close(f.Fd);
    f.Fd = -1;
    if (!f.Nameless && !f.Path.empty()) RetryInterrupted([&] { return ::unlink(f.Path.c_str()); });
}

// How a journal is made durable before the song changes. Either way it gets its name
// only once it is written whole, so that a kill while it is written leaves nothing.
enum class TDurable {
    // Named, its data flushed, the folder flushed: the floor's order. The data's flush
    // (a commit of the file system's own journal on ext4 and xfs) carries the name
    // given just before it, so that the folder's flush finds little left to do.
    DataThenFolder,
    // Named, then one flush of the file: on the file systems that have nameless files
    // (ext4, xfs, btrfs) the flush of a file makes the name just given to it durable
    // with its data. The journal of a save by rename needs no more: the folder is
    // flushed after the rename anyway.
    NameWithData,
};

// The journal's data and name are on the disk; a nameless one gets its name.
void MakeDurable(TBesideFile& f, TDurable how) {
    if (!LinkBesideFile(f)) NotNamed(f.Path, errno);
    if (how == TDurable::NameWithData) {
        if (RetryInterrupted([&] { return ::fsync(f.Fd); }) != 0) Fail(f.Path, errno);
        return;
    }
    if (RetryInterrupted([&] { return ::fdatasync(f.Fd); }) != 0) Fail(f.Path, errno);
    if (!FsyncFolder(FolderOf(f.Path))) Fail(f.Path, errno);
}

// Writes the journal of a save by rename (its header alone) beside the song, durable
// before it returns.
std::unique_ptr<TSaveJournal> WriteRenameJournal(const std::string& songPath, const TJournalHeader& header) {
    TBesideFile f = CreateBesideFile(songPath, kJournalSuffix);
    try {
        const std::vector<uint8_t> head = EncodeJournalHeader(header);
        if (!WriteAllAt(f.Fd, head.data(), static_cast<int64_t>(head.size()), 0)) Fail(f.Path, errno);
        MakeDurable(f, TDurable::NameWithData);
        ::close(f.Fd);
    } catch (...) {
        Discard(f);
        throw;
    }
    return std::make_unique<TSaveJournal>(f.Path);
}

// Large enough that a save of a few MB reads in a handful of calls, small enough that
// a save of a large picture never holds it twice.
constexpr int64_t kWindow = 1 << 20;

// True when some block of the file is shared with another file (a reflink copy):
// overwriting it needs new room.
bool HasSharedBlocks(int fd) {
    constexpr unsigned kExtents = 64;
    std::vector<uint8_t> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    uint64_t start = 0;
    for (int round = 0; round < 1024; ++round) {
        auto* map = reinterpret_cast<fiemap*>(buffer.data());
        std::memset(buffer.data(), 0, buffer.size());
        map->fm_start = start;
        map->fm_length = ~0ULL - start;
        map->fm_extent_count = kExtents;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) return false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            if (e.fe_flags & FIEMAP_EXTENT_SHARED) return true;
            if (e.fe_flags & FIEMAP_EXTENT_LAST) return false;
            start = e.fe_logical + e.fe_length;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- journal

TSaveJournal::~TSaveJournal() {
    if (fd_ >= 0) ::close(fd_);
}

std::u16string TSaveJournal::Path() const { return SysNameToUtf16(path_); }

bool TSaveJournal::ReadOld(size_t range, int64_t at, uint8_t* into, int64_t count) const {
    if (fd_ < 0 || range >= oldAt_.size()) {
        errno = EBADF;
        return false;
    }
    return ReadAllAt(fd_, into, count, oldAt_[range] + at);
}

void TSaveJournal::Remove() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (path_.empty()) return;
    // Gone already when a repair met the song first (a rename is visible at once).
    // The removal is not flushed: the song is flushed, whole, before it, and a journal
    // that outlives a power cut finds its song as it says (new, or old again) and goes.
    RetryInterrupted([&] { return ::unlink(path_.c_str()); });
    path_.clear();
}

// ---------------------------------------------------------------- in place

namespace {
// The pieces of a range: none crosses a multiple of kJournalPiece in the file (sums
// not filled in).
std::vector<TJournalPiece> PiecesOf(const TUndoRange& r) {
    std::vector<TJournalPiece> pieces;
    // A cut has old bytes and no new ones; a growth new bytes past the old end.
    const int64_t length = r.NewLength(), oldLength = r.OldLength();
    const int64_t span = std::max(length, oldLength);
    for (int64_t at = 0; at < span;) {
        const int64_t end = std::min(span, (r.Offset + at) / kJournalPiece * kJournalPiece + kJournalPiece - r.Offset);
        TJournalPiece p;
        p.Offset = r.Offset + at;
        p.Length = std::clamp<int64_t>(length - at, 0, end - at);
        p.OldLength = std::clamp<int64_t>(oldLength - at, 0, end - at);
        pieces.push_back(p);
        at = end;
    }
    return pieces;
}

// Reads exactly count bytes at offset at from a stream; false with errno on failure.
bool ReadStreamAt(TStream& stream, uint8_t* into, int64_t count, int64_t at) {
    errno = EIO;
    try {
        stream.SetPosition(at);
        return stream.Read(into, count) == count;
    } catch (const EStreamError&) {
        errno = EIO;
        return false;
    }
}

// The song's old bytes [at, at + count): through old where given, else from the song.
bool ReadOldBytes(int songFd, TStream* old, uint8_t* into, int64_t count, int64_t at) {
    if (count <= 0) return true;
    return old ? ReadStreamAt(*old, into, count, at) : ReadAllAt(songFd, into, count, at);
}

// Fills old and fresh with the range's bytes [from, from + count) that exist (held, or
// read from the song and from pending); false with errno when a read failed.
bool RangeWindow(int songFd, TStream* oldBytes, TStream* pending, const TUndoRange& r, int64_t from, int64_t count,
                 std::vector<uint8_t>& old, std::vector<uint8_t>& fresh) {
    const int64_t oldCount = std::clamp<int64_t>(r.OldLength() - from, 0, count);
    const int64_t newCount = std::clamp<int64_t>(r.NewLength() - from, 0, count);
    old.resize(static_cast<size_t>(oldCount));
    fresh.resize(static_cast<size_t>(newCount));
    if (!r.Old.empty()) std::copy_n(r.Old.begin() + from, oldCount, old.begin());
    else if (!ReadOldBytes(songFd, oldBytes, old.data(), oldCount, r.Offset + from)) return false;
    if (!r.New.empty()) {
        std::copy_n(r.New.begin() + from, newCount, fresh.begin());
    } else if (newCount > 0) {
        errno = EIO;
        if (!pending || !ReadStreamAt(*pending, fresh.data(), newCount, r.Offset + from)) return false;
    }
    return true;
}
}  // namespace

std::unique_ptr<TSaveJournal> WriteUndoJournal(int songFd, const std::u16string& songPath, int64_t newSize,
                                               const std::vector<TUndoRange>& ranges, TStream* pending,
                                               const struct stat* songStatus, TStream* oldBytes) {
    const std::string path = Utf16ToSys(songPath);
    TJournalHeader h = HeaderFor(TJournalKind::Undo, songFd, path, songStatus);
    h.NewSize = newSize;
    std::vector<std::vector<TJournalPiece>> pieces;
    int64_t oldTotal = 0;
    for (const auto& r : ranges) {
        pieces.push_back(PiecesOf(r));
        h.Pieces.insert(h.Pieces.end(), pieces.back().begin(), pieces.back().end());
        oldTotal += r.OldLength();
    }
    // Each range a window at a time; windows end where pieces end, so that a piece
    // never lies in two. fn(range, first piece of the window within the range, the
    // piece after it, from, count) with from and count within the range.
    const auto eachWindow = [&](const auto& fn) {
        for (size_t i = 0; i < ranges.size(); ++i) {
            for (size_t k = 0; k < pieces[i].size();) {
                const int64_t from = pieces[i][k].Offset - ranges[i].Offset;
                size_t last = k;
                while (last + 1 < pieces[i].size() && pieces[i][last + 1].Offset - ranges[i].Offset - from < kWindow)
                    ++last;
                const TJournalPiece& end = pieces[i][last];
                fn(i, k, last + 1, from, end.Offset + std::max(end.Length, end.OldLength) - ranges[i].Offset - from);
                k = last + 1;
            }
        }
    };
    const auto songUnread = [&] { return TJournalFailure{songPath, errno ? errno : EIO, true, true}; };
    // The header comes first on the disk (a journal cut anywhere is known by it), so
    // the sums are taken first; the old bytes of a small change are kept from that
    // pass, those of a large one read again when they are written.
    const bool keep = oldTotal <= kWindow;
    std::vector<uint8_t> kept, old, fresh;
    size_t piece = 0;
    eachWindow([&](size_t i, size_t k, size_t next, int64_t from, int64_t count) {
        if (!RangeWindow(songFd, oldBytes, pending, ranges[i], from, count, old, fresh)) throw songUnread();
        for (; k < next; ++k, ++piece) {
            TJournalPiece& p = h.Pieces[piece];
            const int64_t in = p.Offset - ranges[i].Offset - from;
            p.OldSum = Checksum(old.data() + std::min<int64_t>(in, static_cast<int64_t>(old.size())),
                                static_cast<size_t>(p.OldLength));
            p.NewSum = Checksum(fresh.data() + std::min<int64_t>(in, static_cast<int64_t>(fresh.size())),
                                static_cast<size_t>(p.Length));
        }
        if (keep) kept.insert(kept.end(), old.begin(), old.end());
    });
    TBesideFile f = CreateBesideFile(path, kJournalSuffix);
    std::vector<int64_t> oldAt;
    try {
        std::vector<uint8_t> head = EncodeJournalHeader(h);
        int64_t at = static_cast<int64_t>(head.size());
        for (const auto& r : ranges) {
            oldAt.push_back(at);
            at += r.OldLength();
        }
        // A small change goes to the disk in one write, the header and the old bytes.
        if (keep) head.insert(head.end(), kept.begin(), kept.end());
        if (!WriteAllAt(f.Fd, head.data(), static_cast<int64_t>(head.size()), 0)) Fail(f.Path, errno);
        if (!keep) {
            eachWindow([&](size_t i, size_t, size_t, int64_t from, int64_t count) {
                const int64_t n = std::clamp<int64_t>(ranges[i].OldLength() - from, 0, count);
                old.resize(static_cast<size_t>(n));
                if (!ranges[i].Old.empty()) std::copy_n(ranges[i].Old.begin() + from, n, old.begin());
                else if (!ReadOldBytes(songFd, oldBytes, old.data(), n, ranges[i].Offset + from)) throw songUnread();
                if (!WriteAllAt(f.Fd, old.data(), n, oldAt[i] + from)) Fail(f.Path, errno);
            });
        }
        MakeDurable(f, TDurable::DataThenFolder);
    } catch (...) {
        Discard(f);
        throw;
    }
    return std::make_unique<TSaveJournal>(f.Path, f.Fd, std::move(oldAt));
}

bool PutOldBytesBack(int songFd, int64_t oldSize, const std::vector<TUndoRange>& ranges,
                     const std::vector<int64_t>& written, const TSaveJournal* journal) {
    std::vector<uint8_t> window;
    const auto putBack = [&] {
        for (size_t i = 0; i < std::min(written.size(), ranges.size()); ++i) {
            const TUndoRange& r = ranges[i];
            const int64_t count = std::min(written[i], r.OldLength());
            if (!r.Old.empty()) {
                if (count > 0 && !WriteAllAt(songFd, r.Old.data(), count, r.Offset)) return false;
                continue;
            }
            for (int64_t at = 0; at < count; at += kWindow) {
                const int64_t n = std::min(kWindow, count - at);
                window.resize(static_cast<size_t>(n));
                if (!journal || !journal->ReadOld(i, at, window.data(), n) ||
                    !WriteAllAt(songFd, window.data(), n, r.Offset + at))
                    return false;
            }
        }
        return RetryInterrupted([&] { return ::ftruncate(songFd, static_cast<off_t>(oldSize)); }) == 0 &&
               RetryInterrupted([&] { return ::fsync(songFd); }) == 0;
    };
    if (putBack()) return true;
    // On copy-on-write storage the old bytes need new room too; the blocks the failed
    // write replaced are free again only once the file system commits, so it commits
    // and the old bytes are tried once more.
    if (errno != ENOSPC && errno != EDQUOT) return false;
    RetryInterrupted([&] { return ::syncfs(songFd); });
    return putBack();
}

namespace {
int64_t FreeBytes(int fd) {
    struct statvfs vfs;
    if (::fstatvfs(fd, &vfs) != 0) return -1;
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}
}  // namespace

bool RoomForOverwrite(int songFd, int64_t bytes) {
    struct statfs fs;
    const bool known = ::fstatfs(songFd, &fs) == 0;
    const auto type = known ? static_cast<uint64_t>(fs.f_type) : 0;
    // ext2/3/4, tmpfs and FAT overwrite a file's blocks where they lie and share none
    // with another file: there is nothing to look at.
    if (known && (type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC || type == MSDOS_SUPER_MAGIC)) return true;
    const bool btrfs = known && type == BTRFS_SUPER_MAGIC;
    bool needsRoom = btrfs || HasSharedBlocks(songFd);
    // xfs overwrites in place and reserves room; only its shared (reflinked) blocks
    // need new room.
    if (!needsRoom && !(known && type == XFS_SUPER_MAGIC)) {
        // Where nothing can be reserved, nothing promises that an overwrite finds room.
        const int r = RetryInterrupted([&] { return ::fallocate(songFd, FALLOC_FL_KEEP_SIZE, 0, 1); });
        needsRoom = r != 0 && (errno == EOPNOTSUPP || errno == ENOSYS);
    }
    if (!needsRoom) return true;
    int64_t free = FreeBytes(songFd);
    if (free < 0) return true;
    // The file system's own bookkeeping of the new blocks needs some room too.
    constexpr int64_t kSlack = 1 << 20;
    const int64_t need = bytes + bytes / 16 + kSlack;
    // btrfs counts blocks written or freed since its last commit (the journal just
    // flushed among them) only once it commits: a count short of the need or near it
    // is taken again after a commit. Far above it the commit's cost is spared.
    constexpr int64_t kUncommittedMargin = 64 << 20;
    if (btrfs && free < need + kUncommittedMargin) {
        RetryInterrupted([&] { return ::syncfs(songFd); });
        free = FreeBytes(songFd);
    }
    if (free < 0 || free >= need) return true;
    errno = ENOSPC;
    return false;
}

// ---------------------------------------------------------------- by rename

struct TReplacementFile::TState {
    int songFd;
    std::string songPath;
    TJournalHeader header;
    TBesideFile file;
    std::unique_ptr<TSaveJournal> journal;
};

TReplacementFile::TReplacementFile(int songFd, const std::u16string& songPath, const std::vector<uint8_t>& head)
    : s_(std::make_unique<TState>()) {
    s_->songFd = songFd;
    s_->songPath = Utf16ToSys(songPath);
    s_->header = HeaderFor(TJournalKind::Rename, songFd, s_->songPath);
    s_->header.NewHeadLength = std::min<int64_t>(static_cast<int64_t>(head.size()), 64 * 1024);
    s_->header.NewHeadSum = Checksum(head.data(), static_cast<size_t>(s_->header.NewHeadLength));
    // The song's own first bytes prove it still the old one where its inode cannot
    // (a folder restored from a copy).
    std::vector<uint8_t> old(static_cast<size_t>(std::min<int64_t>(s_->header.OldSize, 64 * 1024)));
    if (::pread(songFd, old.data(), old.size(), 0) != static_cast<ssize_t>(old.size()))
        Fail(s_->songPath, errno ? errno : EIO);
    s_->header.OldHeadLength = static_cast<int64_t>(old.size());
    s_->header.OldHeadSum = Checksum(old.data(), old.size());
    if (CreateNamelessFile(s_->songPath, kNewFileSuffix, s_->file)) return;
    // A new file with a name from its first moment: its journal comes first, so that a
    // kill at any moment leaves nothing the program cannot recognise.
    const std::string name = BesideName(s_->songPath, kNewFileSuffix);
    // A file that stands under that name already fails the save before a journal names
    // it (the creation below would fail too, but after the journal).
    struct stat st;
    if (::lstat(name.c_str(), &st) == 0) NotNamed(name, EEXIST);
    s_->header.NewName = BaseNameOf(name);
    s_->journal = WriteRenameJournal(s_->songPath, s_->header);
    try {
        s_->file = CreateNamedFile(name);
    } catch (...) {
        s_->journal->Remove();
        throw;
    }
}

TReplacementFile::~TReplacementFile() {
    if (s_ && s_->file.Fd >= 0) ::close(s_->file.Fd);
}

int TReplacementFile::Handle() const { return s_->file.Fd; }

std::u16string TReplacementFile::Name() const {
    return s_->file.Nameless ? std::u16string() : SysNameToUtf16(s_->file.Path);
}

std::u16string TReplacementFile::Path() const { return SysNameToUtf16(s_->file.Path); }

void TReplacementFile::Complete() {
    if (!s_->file.Nameless) return;
    struct stat st;
    if (::fstat(s_->file.Fd, &st) != 0) Fail(s_->file.Path, errno);
    s_->header.NewInode = st.st_ino;
    s_->header.NewName = BaseNameOf(s_->file.Path);
    s_->journal = WriteRenameJournal(s_->songPath, s_->header);
    // The name needs no flush of its own: the folder is flushed after the rename, and
    // a name that outlives a power cut without it is the journal's to remove.
    if (!LinkBesideFile(s_->file)) {
        const int error = errno;
        s_->journal->Remove();
        s_->journal.reset();
        NotNamed(s_->file.Path, error);
    }
}

void TReplacementFile::Replaced() {
    if (s_->file.Fd >= 0) ::close(s_->file.Fd);
    s_->file.Fd = -1;
    s_->file.Path.clear();
    if (s_->journal) s_->journal->Remove();
}

void TReplacementFile::Drop() {
    Discard(s_->file);
    if (!s_->file.Nameless) FsyncFolder(FolderOf(s_->songPath));
    s_->file.Path.clear();
    if (s_->journal) s_->journal->Remove();
}

// ---------------------------------------------------------------- by a copy into the song

namespace {
// The journal's content as a stream of its own, from its offset on.
class TOffsetStream : public TStream {
public:
    TOffsetStream(THandleStream& file, int64_t base) : file_(file), base_(base) {}
    int64_t Read(void* buffer, int64_t count) override { return Move(file_.Read(buffer, Prepare(count))); }
    int64_t Write(const void* buffer, int64_t count) override { return Move(file_.Write(buffer, Prepare(count))); }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        const int64_t at = (origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : Size()) + offset;
        if (at >= 0) pos_ = at;
        return pos_;
    }
    int64_t Size() override { return std::max<int64_t>(0, file_.Size() - base_); }
    void SetSize(int64_t newSize) override { file_.SetSize(base_ + newSize); }

private:
    int64_t Prepare(int64_t count) {
        file_.SetPosition(base_ + pos_);
        return count;
    }
    int64_t Move(int64_t done) {
        pos_ += done;
        return done;
    }
    THandleStream& file_;
    int64_t base_;
    int64_t pos_ = 0;
};

// The checksums of the old bytes of each piece of the song, read a window at a time.
bool OldPieceSums(int fd, const std::vector<TJournalPiece>& pieces, std::vector<TSum>& sums) {
    std::vector<uint8_t> window;
    for (size_t k = 0; k < pieces.size();) {
        // Pieces lie one after the other: the window reaches to the end of the last
        // one that fits.
        const int64_t from = pieces[k].Offset;
        size_t last = k;
        while (last + 1 < pieces.size() && pieces[last + 1].Offset + pieces[last + 1].OldLength - from <= kWindow) ++last;
        // Pieces past the old end have no old bytes.
        int64_t count = 0;
        for (size_t i = k; i <= last; ++i)
            if (pieces[i].OldLength > 0) count = pieces[i].Offset + pieces[i].OldLength - from;
        window.resize(static_cast<size_t>(count));
        if (!ReadAllAt(fd, window.data(), count, from)) return false;
        for (; k <= last; ++k) {
            const int64_t in = std::min(pieces[k].Offset - from, count);
            sums.push_back(Checksum(window.data() + in, static_cast<size_t>(pieces[k].OldLength)));
        }
    }
    return true;
}

// Checksums of the chunks of count bytes of fd from offset from, read a window of
// whole chunks at a time.
bool ChunkSums(int fd, int64_t from, int64_t count, std::vector<TSum>& sums) {
    static_assert(kWindow % kJournalChunk == 0);
    std::vector<uint8_t> window;
    for (int64_t at = 0; at < count; at += kWindow) {
        const int64_t n = std::min(kWindow, count - at);
        window.resize(static_cast<size_t>(n));
        if (!ReadAllAt(fd, window.data(), n, from + at)) return false;
        for (int64_t c = 0; c < n; c += kJournalChunk)
            sums.push_back(Checksum(window.data() + c, static_cast<size_t>(std::min(kJournalChunk, n - c))));
    }
    return true;
}
}  // namespace

struct TCopyJournal::TState {
    int songFd;
    std::string songPath;
    TJournalHeader header;
    TBesideFile file;
    int64_t headerSize = 0;
    int64_t contentSize = -1;
    std::unique_ptr<THandleStream> stream;
    std::unique_ptr<TOffsetStream> content;
    std::unique_ptr<TSaveJournal> journal;
};

TCopyJournal::TCopyJournal(int songFd, const std::u16string& songPath) : s_(std::make_unique<TState>()) {
    s_->songFd = songFd;
    s_->songPath = Utf16ToSys(songPath);
    s_->header = HeaderFor(TJournalKind::Redo, songFd, s_->songPath);
    s_->header.NewSize = kNewSizeUnknown;  // named once the content is written
    s_->file = CreateBesideFile(s_->songPath, kJournalSuffix);
    const std::vector<uint8_t> head = EncodeJournalHeader(s_->header);
    s_->headerSize = static_cast<int64_t>(head.size());
    if (!WriteAllAt(s_->file.Fd, head.data(), s_->headerSize, 0)) {
        const int error = errno;
        Discard(s_->file);
        Fail(s_->file.Path, error);
    }
    s_->stream = std::make_unique<THandleStream>(::dup(s_->file.Fd));
    s_->content = std::make_unique<TOffsetStream>(*s_->stream, s_->headerSize);
}

TCopyJournal::~TCopyJournal() {
    if (s_ && s_->file.Fd >= 0) ::close(s_->file.Fd);
}

TStream& TCopyJournal::Content() { return *s_->content; }
int64_t TCopyJournal::ContentSize() const { return s_->contentSize; }
std::u16string TCopyJournal::Path() const { return SysNameToUtf16(s_->file.Path); }

void TCopyJournal::Seal() {
    const int64_t contentSize = s_->content->Size();
    // The header now names the new size, and with it the journal's whole length.
    s_->header.NewSize = contentSize;
    const std::vector<uint8_t> head = EncodeJournalHeader(s_->header);
    if (static_cast<int64_t>(head.size()) != s_->headerSize) Fail(s_->file.Path, EINVAL);
    if (!WriteAllAt(s_->file.Fd, head.data(), s_->headerSize, 0)) Fail(s_->file.Path, errno);
    const std::vector<TJournalPiece> pieces = CopyPieces(s_->header.OldSize, contentSize);
    TJournalTrailer t;
    if (!ChunkSums(s_->file.Fd, s_->headerSize, contentSize, t.NewChunkSums)) Fail(s_->file.Path, errno ? errno : EIO);
    if (!OldPieceSums(s_->songFd, pieces, t.OldSums))
        throw TJournalFailure{SysNameToUtf16(s_->songPath), errno ? errno : EIO, true, true};
    const std::vector<uint8_t> trailer = EncodeJournalTrailer(t);
    const int64_t at = s_->headerSize + contentSize;
    if (!WriteAllAt(s_->file.Fd, trailer.data(), static_cast<int64_t>(trailer.size()), at)) Fail(s_->file.Path, errno);
    s_->stream.reset();
    s_->content.reset();
    MakeDurable(s_->file, TDurable::DataThenFolder);
    s_->contentSize = contentSize;
    // The copy reads the journal through the same handle.
    s_->journal = std::make_unique<TSaveJournal>(s_->file.Path);
}

bool TCopyJournal::CopyInto(int songFd, bool& untouched) {
    return CopyJournalContent(s_->file.Fd, s_->headerSize, s_->contentSize, songFd, &untouched);
}

void TCopyJournal::Remove() {
    if (s_->file.Fd >= 0) ::close(s_->file.Fd);
    s_->file.Fd = -1;
    if (s_->journal) s_->journal->Remove();
}

void TCopyJournal::Drop() {
    s_->stream.reset();
    s_->content.reset();
    if (s_->journal) {
        Remove();
        return;
    }
    Discard(s_->file);
    if (!s_->file.Nameless) FsyncFolder(FolderOf(s_->songPath));
}
