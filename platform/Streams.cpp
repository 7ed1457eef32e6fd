/*
 * Implements the stream family. TStream's shared helpers build exact-count reads, writes and
 * copies on each subclass's Read, Write and Seek. TMemoryStream and TBytesView serve bytes from
 * memory and expose them through Peek, so copies can skip a scratch buffer. THandleStream and
 * TFileStream make positioned system calls on an owned descriptor, which is opened and locked
 * according to the mode bits. TPendingWrites lays a list of writes and size cuts over a handle
 * stream, so a save can work out which byte runs really differ before the file is touched.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/Exceptions.h"
#include "platform/Text.h"

// Measures by seeking to the end and back, so a subclass without its own Size pays two seeks and
// keeps its position.
int64_t TStream::Size() {
    int64_t pos = Position();
    int64_t end = Seek(0, SeekOrigin::End);
    Seek(pos, SeekOrigin::Begin);
    return end;
}

// Clamped because Seek may leave the position past the end: size 10 at position 14 gives 0, not
// -4.
int64_t TStream::Remaining() {
    int64_t r = Size() - Position();
    return r < 0 ? 0 : r;
}

// The system's error number is cleared before the transfer, so that a short one
// carries its own cause (a disk full, a file too large), or none.
void TStream::ReadBuffer(void* buffer, int64_t count) {
    // Zero or negative counts transfer nothing and never raise.
    if (count <= 0) return;
    errno = 0;
    if (Read(buffer, count) != count) throw EReadError(u"Stream read error", errno);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count <= 0) return;
    errno = 0;
    if (Write(buffer, count) != count) throw EWriteError(u"Stream write error", errno);
}

// Rewinds the source first, so the copy starts at its byte 0 whatever its position; the
// destination writes at its own position.
int64_t TStream::CopyAll(TStream& source) {
    source.SetPosition(0);
    return CopyFrom(source, source.Size());
}

uint8_t TStream::ReadByte() {
    uint8_t b = 0;
    ReadBuffer(&b, 1);
    return b;
}

void TStream::WriteByte(uint8_t b) { WriteBuffer(&b, 1); }

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) return 0;
    // Never trust a count from a file: check it against what the source holds
    // before reading, so nothing is allocated or read for bytes that are not there.
    if (count < 0 || count > source.Remaining()) throw EReadError(u"Stream read error");
    // The hint comes before any write, so a memory destination allocates once for the whole count.
    Reserve(count);
    if (const uint8_t* p = source.Peek(count)) {
        // Straight from memory: no scratch buffer, no second copy.
        WriteBuffer(p, count);
        // Peek did not move the source, so it is advanced here to end where a normal read would.
        source.Seek(count, SeekOrigin::Current);
        return count;
    }
    // Copies in blocks of at most 1 MiB: a 5 MiB copy reuses one 1 MiB buffer five times, while a
    // 300-byte copy allocates only 300 bytes.
    constexpr int64_t kBlock = 1 << 20;
    // Uninitialised scratch: every byte of it is read into before it is used.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(std::min(count, kBlock))]);
    int64_t left = count;
    while (left > 0) {
        int64_t n = std::min(left, kBlock);
        source.ReadBuffer(buf.get(), n);
        WriteBuffer(buf.get(), n);
        left -= n;
    }
    return count;
}

// ---------------------------------------------------------------- memory stream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // Reading at or past the end returns 0 rather than raising, and a read near the end is cut
    // short: with size 10, position 8 and count 5, only 2 bytes are copied.
    if (count <= 0 || pos_ >= Size()) return 0;
    int64_t n = std::min(count, Size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    if (pos_ > Size()) data_.resize(static_cast<size_t>(pos_));  // a gap after a seek reads as zeros
    // Overwrite what lies under the position, append the rest (appending copies once,
    // where growing first would also fill the new bytes with zeros).
    const int64_t over = std::min(count, Size() - pos_);
    if (over > 0) std::memcpy(data_.data() + pos_, p, static_cast<size_t>(over));
    if (over < count) data_.insert(data_.end(), p + over, p + count);
    // Example: with size 4, position 2 and a 5-byte write, 2 bytes overwrite positions 2 and 3 and
    // 3 are appended, giving size 7 and position 7.
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    // Positions past the end are allowed, and a later write fills the gap with zeros; only
    // positions below 0 are clamped.
    int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : Size();
    int64_t p = base + offset;
    if (p < 0) p = 0;
    pos_ = p;
    return pos_;
}

// Negative sizes become 0, and the position is pulled back so it never lies past a shortened end.
void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) newSize = 0;
    data_.resize(static_cast<size_t>(newSize));
    if (pos_ > newSize) pos_ = newSize;
}

// The pointer points into the vector, so a later write or size change that reallocates it leaves
// the pointer dangling.
const uint8_t* TMemoryStream::Peek(int64_t count) {
    return count >= 0 && pos_ + count <= Size() ? data_.data() + pos_ : nullptr;
}

// Capacity is raised only when the write would outgrow it, and then to exactly pos_ + count.
void TMemoryStream::Reserve(int64_t count) {
    if (count > 0 && pos_ + count > static_cast<int64_t>(data_.capacity()))
        data_.reserve(static_cast<size_t>(pos_ + count));
}

// shrink_to_fit asks for the memory back as well as dropping the contents.
void TMemoryStream::Clear() {
    data_.clear();
    data_.shrink_to_fit();
    pos_ = 0;
}

// Replaces the contents with a copy of count bytes and rewinds.
void TMemoryStream::Assign(const void* bytes, size_t count) {
    data_.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
    pos_ = 0;
}

// ---------------------------------------------------------------- read-only streams

void TReadOnlyStream::SetSize(int64_t) { throw EWriteError(u"Stream write error"); }

// ---------------------------------------------------------------- bytes view

int64_t TBytesView::Read(void* buffer, int64_t count) {
    if (count <= 0 || pos_ >= size_) return 0;
    const int64_t n = std::min(count, size_ - pos_);
    std::memcpy(buffer, bytes_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}


// Points into the caller's bytes, so it stays valid only as long as they do.
const uint8_t* TBytesView::Peek(int64_t count) {
    return count >= 0 && pos_ + count <= size_ ? bytes_ + pos_ : nullptr;
}

// ---------------------------------------------------------------- handle stream

THandleStream::THandleStream(int handle) : handle_(handle) {}

// The destructor ignores Close's result; call Close directly to learn whether it failed.
THandleStream::~THandleStream() { Close(); }

// After the first call the handle is -1, so later calls, the destructor's included, return true
// without a system call.
bool THandleStream::Close() {
    if (handle_ < 0) return true;
    const int r = ::close(handle_);
    handle_ = -1;
    // EINTR counts as success because the descriptor is already released.
    return r == 0 || errno == EINTR;
}

// Returns false on a closed handle as well as on a failing fsync.
bool THandleStream::Sync() { return handle_ >= 0 && RetryInterrupted([&] { return ::fsync(handle_); }) == 0; }

bool THandleStream::ReserveSize(int64_t newSize) {
    const int64_t size = Size();
    // Nothing needs reserving when the file is already that large.
    if (newSize <= size) return true;
    struct rlimit limit;
    // Exceeding RLIMIT_FSIZE would otherwise show up only later, as SIGXFSZ or a failed write, so
    // it is checked here and EFBIG is set by hand.
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<uint64_t>(newSize) > static_cast<uint64_t>(limit.rlim_cur)) {
        errno = EFBIG;
        return false;
    }
    // FALLOC_FL_KEEP_SIZE allocates blocks from the current end without changing the size: with
    // size 1000 and newSize 5000, 4000 bytes are reserved at offset 1000.
    const int r = RetryInterrupted(
        [&] { return ::fallocate(handle_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size), static_cast<off_t>(newSize - size)); });
    if (r == 0) return true;
    // A kernel without fallocate and a file system without it then report the same code.
    if (errno == ENOSYS) errno = EOPNOTSUPP;
    return false;
}

// The position is kept here and every transfer names its offset (pread/pwrite): one
// system call per read or write, none for seeking.
int64_t THandleStream::Read(void* buffer, int64_t count) {
    // Loops because pread may return fewer bytes than asked; it stops at end of file (0) or on an
    // error, which leaves errno for ReadBuffer, and the position advances only by what was read.
    int64_t total = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (total < count) {
        ssize_t r = ::pread(handle_, p + total, static_cast<size_t>(count - total), static_cast<off_t>(pos_ + total));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        total += r;
    }
    pos_ += total;
    return total;
}

// Uses the same loop as Read: a zero or failing pwrite ends it, and the short count tells the
// caller, with errno holding the cause, such as ENOSPC or EFBIG.
int64_t THandleStream::Write(const void* buffer, int64_t count) {
    int64_t total = 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (total < count) {
        ssize_t r = ::pwrite(handle_, p + total, static_cast<size_t>(count - total), static_cast<off_t>(pos_ + total));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        total += r;
    }
    pos_ += total;
    return total;
}

// Unlike the memory streams, a negative target is refused with -1 and the position is left as it
// was; past the end is allowed, since pwrite extends the file.
int64_t THandleStream::Seek(int64_t offset, SeekOrigin origin) {
    const int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : Size();
    const int64_t p = base + offset;
    if (p < 0) return -1;
    pos_ = p;
    return pos_;
}

// Asks the system each time, so writes made through other handles are seen; a failing fstat reads
// as size 0.
int64_t THandleStream::Size() {
    struct stat st;
    if (::fstat(handle_, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

// Extending fills with zeros; shrinking below the position moves the position to the new end, as
// the memory stream does.
void THandleStream::SetSize(int64_t newSize) {
    int64_t pos = Position();
    if (RetryInterrupted([&] { return ::ftruncate(handle_, static_cast<off_t>(newSize)); }) != 0)
        throw EWriteError(u"Stream write error", errno);
    if (pos > newSize) Seek(newSize, SeekOrigin::Begin);
}

// ---------------------------------------------------------------- file stream

int OpenFileHandle(const std::string& path, uint16_t mode) {
    // Access values 2 and 3 both map to O_RDWR, so every value of the low two bits is valid;
    // O_CLOEXEC keeps the descriptor out of child processes.
    static const int kAccess[4] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR};
    int fd;
    do {
        fd = ::open(path.c_str(), kAccess[mode & 3] | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool LockFileHandle(int handle, uint16_t mode) {
    int op;
    // fmShareCompat is 0, so a mode without sharing bits takes the exclusive lock; any other
    // nibble, such as $30, fails.
    switch (mode & 0xF0) {
        case fmShareCompat:
        case fmShareExclusive: op = LOCK_EX; break;
        case fmShareDenyWrite: op = LOCK_SH; break;
        case fmShareDenyNone: return true;
        default: return false;
    }
    int r;
    do {
        // With LOCK_NB, a lock held elsewhere fails at once with EWOULDBLOCK instead of waiting.
        r = ::flock(handle, op | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

namespace {
int OpenForStream(const std::string& path, uint16_t mode) {
    // Any mode whose high byte is all set creates, whatever its low bits, and creation takes no
    // lock.
    if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
        int fd;
        do {
            // The 0666 permissions are reduced by the process umask.
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) throw EFCreateError(CreateErrorText(SysToUtf16(path)));
        return fd;
    }
    int fd = OpenFileHandle(path, mode);
    if (fd < 0) throw EFOpenError(OpenErrorText(SysToUtf16(path)), errno);
    if (!LockFileHandle(fd, mode)) {
        // errno is saved before close, which may overwrite it, so the exception reports the
        // locking failure.
        const int error = errno;
        ::close(fd);
        throw EFOpenError(OpenErrorText(SysToUtf16(path)), error);
    }
    return fd;
}
}  // namespace

// OpenForStream raises before the base is built, so a failed open never yields a stream.
TFileStream::TFileStream(const std::string& path, uint16_t mode) : THandleStream(OpenForStream(path, mode)) {}

// The position is restored even when Peek gives null; for streams without Peek this costs two
// seeks and returns null.
const uint8_t* TStream::PeekAt(int64_t pos, int64_t count) {
    const int64_t keep = Position();
    SetPosition(pos);
    const uint8_t* bytes = Peek(count);
    SetPosition(keep);
    return bytes;
}

// ---------------------------------------------------------------- pending writes

int64_t TPendingWrites::Read(void* buffer, int64_t count) {
    // Reads stop at the pending size, not the file's, and are assembled by ReadFinal: with a
    // 100-byte file and a pending write reaching 120, bytes 100 to 119 can be read.
    const int64_t n = std::min(count, size_ - pos_);
    if (n <= 0) return 0;
    ReadFinal(pos_, static_cast<uint8_t*>(buffer), n);
    pos_ += n;
    return n;
}

int64_t TPendingWrites::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    // Data is set once the element is in place, to its Owned buffer; moving a vector keeps its
    // heap buffer, so the pointer survives later growth of writes_.
    writes_.push_back({pos_, nullptr, count, std::vector<uint8_t>(p, p + count)});
    writes_.back().Data = writes_.back().Owned.data();
    pos_ += count;
    // Writing past the end grows the pending size, and a gap left by a seek reads as the file's
    // bytes or as zeros.
    size_ = std::max(size_, pos_);
    return count;
}

// Takes no copy and neither uses nor moves the position; the caller's bytes must outlive every
// later ReadFinal, Changes and NewBytes.
void TPendingWrites::Lay(int64_t offset, const uint8_t* bytes, int64_t count) {
    if (count <= 0) return;
    writes_.push_back({offset, bytes, count, {}});
    size_ = std::max(size_, offset + count);
}

int64_t TPendingWrites::Seek(int64_t offset, SeekOrigin origin) {
    const int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : size_;
    // Clamped at 0; past the end is allowed.
    pos_ = std::max<int64_t>(base + offset, 0);
    return pos_;
}

void TPendingWrites::SetSize(int64_t newSize) {
    newSize = std::max<int64_t>(newSize, 0);
    // Kept in order with the writes, so a cut zeroes bytes written before it but not those written
    // after.
    writes_.push_back({newSize, nullptr, -1, {}});
    size_ = newSize;
}

// Zero-fills first, so bytes past the old end read as zeros: with fileSize_ 100, at 90 and count
// 20, 10 bytes come from the file and 10 are zero.
void TPendingWrites::ReadOld(int64_t at, uint8_t* buffer, int64_t count) {
    std::memset(buffer, 0, static_cast<size_t>(count));
    const int64_t inFile = std::min(count, fileSize_ - at);
    if (inFile <= 0) return;
    file_.SetPosition(at);
    if (file_.Read(buffer, inFile) != inFile) throw EReadError(u"Stream read error");
}

// Replays every entry in order over the old bytes, so a later write wins where writes overlap;
// each call costs time in proportion to the number of entries.
void TPendingWrites::ReadFinal(int64_t at, uint8_t* buffer, int64_t count) {
    ReadOld(at, buffer, count);
    const int64_t end = at + count;
    for (const auto& w : writes_) {
        if (w.Count < 0) {  // a size change: nothing survives past the new end
            if (w.Offset < end) {
                // Example: a cut to 50 while reading [40, 60) zeroes buffer[10, 20).
                const int64_t from = std::max(w.Offset, at);
                std::memset(buffer + (from - at), 0, static_cast<size_t>(end - from));
            }
            continue;
        }
        // Only the overlap is copied: a write at [30, 45) read through the window [40, 60) copies
        // 5 bytes, from its offset 10, into buffer[0, 5).
        const int64_t from = std::max(w.Offset, at), to = std::min(w.Offset + w.Count, end);
        if (from < to) std::memcpy(buffer + (from - at), w.Data + (from - w.Offset), static_cast<size_t>(to - from));
    }
}

std::vector<TPendingWrites::TChange> TPendingWrites::Changes(int64_t joinGap) {
    // Where bytes may differ: under the writes, after a cut, and beyond the old end.
    std::vector<TChange> touched;
    for (const auto& w : writes_) {
        if (w.Count >= 0) touched.push_back({w.Offset, w.Count});
        else if (w.Offset < fileSize_) touched.push_back({w.Offset, fileSize_ - w.Offset});
    }
    // Growth past the old end counts as touched even where no write covers it, since the file had
    // nothing there.
    if (size_ > fileSize_) touched.push_back({fileSize_, size_ - fileSize_});
    // Sorting by start makes the scan visit each byte once and produce runs in file order.
    std::sort(touched.begin(), touched.end(), [](const TChange& a, const TChange& b) { return a.Offset < b.Offset; });
    std::vector<TChange> runs;
    // Joins a run to the last one when the unchanged gap is below joinGap: with joinGap 16, last
    // run [100, 110) and new run [120, 130), the gap is 10, so the last run becomes [100, 130).
    const auto addRun = [&](int64_t from, int64_t to) {
        if (!runs.empty() && from - (runs.back().Offset + runs.back().Count) < joinGap)
            runs.back().Count = to - runs.back().Offset;
        else runs.push_back({from, to - from});
    };
    // The buffers are as large as the largest window looked at: a small change of a
    // tag costs its own size, not the window's.
    constexpr int64_t kChunk = 64 * 1024;
    int64_t largest = 0;
    for (const auto& t : touched) largest = std::max(largest, std::min(kChunk, t.Count));
    std::vector<uint8_t> oldBytes(static_cast<size_t>(largest)), newBytes(static_cast<size_t>(largest));
    int64_t scanned = 0;  // everything before this was looked at already
    for (const auto& t : touched) {
        // Skips the part of this range that an earlier, overlapping range already covered.
        int64_t at = std::max(t.Offset, scanned);
        // Clipped to the new size, so bytes that were cut off are not reported.
        const int64_t end = std::min(t.Offset + t.Count, size_);
        for (; at < end; at += kChunk) {
            const int64_t n = std::min(kChunk, end - at);
            ReadOld(at, oldBytes.data(), n);
            ReadFinal(at, newBytes.data(), n);
            // Bytes past the old end differ whatever they hold.
            const int64_t comparable = std::clamp<int64_t>(fileSize_ - at, 0, n);
            const uint8_t* o = oldBytes.data();
            const uint8_t* f = newBytes.data();
            // Equal bytes are skipped with std::mismatch; a differing byte, or one past the old
            // end, starts a run that lasts while bytes keep differing or lie past the old end.
            for (int64_t i = 0; i < n;) {
                if (i < comparable && o[i] == f[i]) {
                    i = std::mismatch(o + i, o + comparable, f + i).first - o;
                    continue;
                }
                int64_t j = i + 1;
                while (j < n && (j >= comparable || o[j] != f[j])) ++j;
                // With joinGap 0, a run that crosses a 64 KiB chunk boundary comes out as two
                // adjacent runs, since a gap of 0 is not below 0.
                addRun(at + i, at + j);
                i = j;
            }
        }
        // Moves past this range, so overlapping ranges are not compared twice.
        scanned = std::max(scanned, end);
    }
    return runs;
}

// Gives the final contents of one run, ready to be written at change.Offset.
std::vector<uint8_t> TPendingWrites::NewBytes(const TChange& change) {
    std::vector<uint8_t> bytes(static_cast<size_t>(change.Count));
    ReadFinal(change.Offset, bytes.data(), change.Count);
    return bytes;
}
