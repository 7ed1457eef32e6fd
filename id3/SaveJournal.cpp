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

// What every journal says of its song.
TJournalHeader HeaderFor(TJournalKind kind, int songFd, const std::string& songPath) {
    struct stat st;
    if (::fstat(songFd, &st) != 0) Fail(songPath, errno);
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

// The journal is sealed and its data flushed; a nameless one gets its name; the folder
// is flushed. Two of a save's flushes: the song is written only after both.
void MakeDurable(TBesideFile& f) {
    SealJournal(f.Fd, f.Path);
    if (!LinkBesideFile(f)) NotNamed(f.Path, errno);
    if (!FsyncFolder(FolderOf(f.Path))) Fail(f.Path, errno);
    ::close(f.Fd);
    f.Fd = -1;
}

// Writes a journal of header and payload beside the song, durable before it returns.
std::unique_ptr<TSaveJournal> WriteJournal(const std::string& songPath, const TJournalHeader& header,
                                           const std::vector<const std::vector<uint8_t>*>& payload) {
    TBesideFile f = CreateBesideFile(songPath, kJournalSuffix);
    try {
        const std::vector<uint8_t> head = EncodeJournalHeader(header);
        int64_t at = 0;
        if (!WriteAllAt(f.Fd, head.data(), static_cast<int64_t>(head.size()), at)) Fail(f.Path, errno);
        at += static_cast<int64_t>(head.size());
        for (const auto* bytes : payload) {
            if (!WriteAllAt(f.Fd, bytes->data(), static_cast<int64_t>(bytes->size()), at)) Fail(f.Path, errno);
            at += static_cast<int64_t>(bytes->size());
        }
        MakeDurable(f);
    } catch (...) {
        Discard(f);
        throw;
    }
    return std::make_unique<TSaveJournal>(f.Path);
}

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

std::u16string TSaveJournal::Path() const { return SysNameToUtf16(path_); }

void TSaveJournal::Remove() {
    if (path_.empty()) return;
    // Gone already when a repair met the song first (a rename is visible at once).
    // The removal is not flushed: the song is flushed, whole, before it, and a journal
    // that outlives a power cut finds its song as it says (new, or old again) and goes.
    RetryInterrupted([&] { return ::unlink(path_.c_str()); });
    path_.clear();
}

// ---------------------------------------------------------------- in place

std::unique_ptr<TSaveJournal> WriteUndoJournal(int songFd, const std::u16string& songPath, int64_t newSize,
                                               const std::vector<TUndoRange>& ranges) {
    const std::string path = Utf16ToSys(songPath);
    TJournalHeader h = HeaderFor(TJournalKind::Undo, songFd, path);
    h.NewSize = newSize;
    std::vector<const std::vector<uint8_t>*> payload;
    for (const auto& r : ranges) {
        // A cut has old bytes and no new ones; a growth new bytes past the old end.
        const auto length = static_cast<int64_t>(r.New.size()), oldLength = static_cast<int64_t>(r.Old.size());
        const int64_t span = std::max(length, oldLength);
        for (int64_t at = 0; at < span;) {
            const int64_t end = std::min(span, (r.Offset + at) / kJournalPiece * kJournalPiece + kJournalPiece - r.Offset);
            TJournalPiece p;
            p.Offset = r.Offset + at;
            p.Length = std::clamp<int64_t>(length - at, 0, end - at);
            p.OldLength = std::clamp<int64_t>(oldLength - at, 0, end - at);
            p.OldSum = Checksum(r.Old.data() + std::min(at, oldLength), static_cast<size_t>(p.OldLength));
            p.NewSum = Checksum(r.New.data() + std::min(at, length), static_cast<size_t>(p.Length));
            h.Pieces.push_back(p);
            at = end;
        }
        payload.push_back(&r.Old);
    }
    return WriteJournal(path, h, payload);
}

bool PutOldBytesBack(int songFd, int64_t oldSize, const std::vector<TUndoRange>& ranges,
                     const std::vector<int64_t>& written) {
    const auto putBack = [&] {
        for (size_t i = 0; i < std::min(written.size(), ranges.size()); ++i) {
            const TUndoRange& r = ranges[i];
            const int64_t count = std::min(written[i], static_cast<int64_t>(r.Old.size()));
            if (count > 0 && !WriteAllAt(songFd, r.Old.data(), count, r.Offset)) return false;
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
    const bool btrfs = ::fstatfs(songFd, &fs) == 0 && fs.f_type == BTRFS_SUPER_MAGIC;
    bool needsRoom = btrfs || HasSharedBlocks(songFd);
    if (!needsRoom) {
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
    s_->journal = WriteJournal(s_->songPath, s_->header, {});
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
    s_->journal = WriteJournal(s_->songPath, s_->header, {});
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

// The checksums of the old bytes of each piece of the song.
bool OldPieceSums(int fd, const std::vector<TJournalPiece>& pieces, std::vector<TSum>& sums) {
    std::vector<uint8_t> piece(kJournalPiece);
    for (const auto& p : pieces) {
        if (p.OldLength > 0 && ::pread(fd, piece.data(), static_cast<size_t>(p.OldLength), p.Offset) != p.OldLength)
            return false;
        sums.push_back(Checksum(piece.data(), static_cast<size_t>(p.OldLength)));
    }
    return true;
}

// Checksums of the chunks of count bytes of fd from offset from.
bool ChunkSums(int fd, int64_t from, int64_t count, std::vector<TSum>& sums) {
    std::vector<uint8_t> chunk(kJournalChunk);
    for (int64_t at = 0; at < count; at += kJournalChunk) {
        const int64_t n = std::min(kJournalChunk, count - at);
        if (::pread(fd, chunk.data(), static_cast<size_t>(n), from + at) != n) return false;
        sums.push_back(Checksum(chunk.data(), static_cast<size_t>(n)));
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
    if (!OldPieceSums(s_->songFd, pieces, t.OldSums)) Fail(s_->songPath, errno ? errno : EIO);
    const std::vector<uint8_t> trailer = EncodeJournalTrailer(t);
    const int64_t at = s_->headerSize + contentSize;
    if (!WriteAllAt(s_->file.Fd, trailer.data(), static_cast<int64_t>(trailer.size()), at)) Fail(s_->file.Path, errno);
    s_->stream.reset();
    s_->content.reset();
    MakeDurable(s_->file);
    s_->contentSize = contentSize;
    s_->journal = std::make_unique<TSaveJournal>(s_->file.Path);
    // Open again for the copy: the journal is read from here on.
    s_->file.Fd = RetryInterrupted([&] { return ::open(s_->file.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
    if (s_->file.Fd < 0) Fail(s_->file.Path, errno);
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
