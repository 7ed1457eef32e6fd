#include "id3/JournalFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <string_view>
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "id3/Digest.h"
#include "id3/SaveJournal.h"
#include "platform/Text.h"

namespace {

constexpr char kMagic[8] = {'S', 'O', 'R', 'V', 'J', 'R', 'N', 'L'};
constexpr uint32_t kFormatVersion = 4;
// No header of ours is larger: a longer length field means the file is not ours.
constexpr size_t kMaxHeader = 1 << 24;
constexpr int64_t kSumSize = sizeof(TSum);

class TWriter {
public:
    std::vector<uint8_t> bytes;
    void U32(uint32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void I64(int64_t v) { Raw(&v, 8); }
    void Sum(const TSum& v) { Raw(v.data(), v.size()); }
    void Text(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        Raw(s.data(), s.size());
    }
    void Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
};

class TReader {
public:
    TReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok = true;
    uint32_t U32() { return Get<uint32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    int64_t I64() { return Get<int64_t>(); }
    TSum Sum() { return Get<TSum>(); }
    std::string Text() {
        const uint32_t n = U32();
        if (!ok || n > n_ - at_) {
            ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p_ + at_), n);
        at_ += n;
        return s;
    }
    size_t at() const { return at_; }

private:
    template <typename T>
    T Get() {
        T v{};
        if (!ok || sizeof v > n_ - at_) {
            ok = false;
            return v;
        }
        std::memcpy(&v, p_ + at_, sizeof v);
        at_ += sizeof v;
        return v;
    }
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

std::u16string SysPath(const std::string& p) { return SysNameToUtf16(p); }

constexpr size_t kNameHashSize = 16;

// The hash of a name as hex digits, lowest nibble first, written into out.
void NameHash(std::string_view name, char out[kNameHashSize]) {
    uint64_t v = XXH3_64bits(name.data(), name.size());
    for (size_t i = 0; i < kNameHashSize; ++i, v >>= 4) out[i] = "0123456789abcdef"[v & 15];
}


// The bytes of text cut to at most limit, never inside a UTF-8 character.
std::string CutAtCharacter(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

int64_t NameLimit(const std::string& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? limit : NAME_MAX;
}

// wrote, where given, counts the bytes written, also on a failure.
bool WriteAllLocal(int fd, const uint8_t* p, int64_t n, int64_t at, int64_t* wrote = nullptr) {
    while (n > 0) {
        const ssize_t r = ::pwrite(fd, p, static_cast<size_t>(n), at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = ENOSPC;
            return false;
        }
        if (wrote) *wrote += r;
        p += r;
        n -= r;
        at += r;
    }
    return true;
}

[[noreturn]] void Fail(const std::string& path, int error, bool created = true) {
    throw TJournalFailure{SysPath(path), error, created};
}

}  // namespace

std::vector<uint8_t> EncodeJournalHeader(const TJournalHeader& h) {
    TWriter w;
    w.Raw(kMagic, sizeof kMagic);
    w.U32(kFormatVersion);
    w.U32(static_cast<uint32_t>(h.Kind));
    w.U32(0);  // the header's size, filled in below
    w.U64(h.Device);
    w.U64(h.Inode);
    w.I64(h.OldSize);
    w.I64(h.NewSize);
    w.I64(h.OldMtimeSeconds);
    w.I64(h.OldMtimeNanoseconds);
    w.Text(h.SongName);
    w.Text(h.NewName);
    w.U64(h.NewInode);
    w.Sum(h.NewHeadSum);
    w.I64(h.NewHeadLength);
    w.Sum(h.OldHeadSum);
    w.I64(h.OldHeadLength);
    w.U32(static_cast<uint32_t>(h.Pieces.size()));
    for (const auto& p : h.Pieces) {
        w.I64(p.Offset);
        w.I64(p.Length);
        w.I64(p.OldLength);
        w.Sum(p.OldSum);
        w.Sum(p.NewSum);
    }
    const auto size = static_cast<uint32_t>(w.bytes.size() + kSumSize);
    std::memcpy(w.bytes.data() + 16, &size, 4);
    w.Sum(Checksum(w.bytes.data(), w.bytes.size()));
    return w.bytes;
}

namespace {
// Sizes and pieces a save of this program can have written; anything else is no proof.
bool Plausible(const TJournalHeader& h) {
    const int64_t most = std::max(h.OldSize, h.NewSize);
    if (h.OldSize < 0 || h.OldSize > (int64_t{1} << 50)) return false;
    const bool unknownNewSize = h.Kind == TJournalKind::Redo && h.NewSize == kNewSizeUnknown;
    if (!unknownNewSize && (h.NewSize < 0 || std::abs(h.NewSize - h.OldSize) > kMaxSizeChange)) return false;
    if (h.NewHeadLength < 0 || h.OldHeadLength < 0 || h.OldHeadLength > h.OldSize ||
        h.NewHeadLength > 64 * 1024 || h.OldHeadLength > 64 * 1024)
        return false;
    if (h.Kind != TJournalKind::Undo && !h.Pieces.empty()) return false;
    for (const auto& p : h.Pieces) {
        const int64_t span = std::max(p.Length, p.OldLength);
        // Bounded first: a piece is never longer than a block nor beyond both sizes, and
        // the sums below then cannot overflow whatever the header says.
        if (span == 0 || span > kJournalPiece || p.Offset > most) return false;
        if (p.Offset / kJournalPiece != (p.Offset + span - 1) / kJournalPiece ||
            (p.OldLength > 0 && p.Offset + p.OldLength > h.OldSize) || (p.Length > 0 && p.Offset + p.Length > h.NewSize) ||
            p.Offset + span > most)
            return false;
    }
    return true;
}
}  // namespace

namespace {
// The header's fixed start: magic, format version, kind, and its own length.
constexpr size_t kVersionAt = sizeof kMagic, kLengthAt = 16, kFixedStart = 20;

uint32_t U32At(const uint8_t* bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes + at, 4);
    return v;
}

// bytes: the first count bytes of a file of fileSize bytes (count < fileSize only
// where the header's length lies beyond them: the caller reads that many and asks
// again).
THeaderRead Decode(const uint8_t* bytes, size_t count, int64_t fileSize, TJournalHeader& h, size_t& size);
}  // namespace

bool DecodeJournalHeader(const uint8_t* bytes, size_t count, TJournalHeader& h, size_t& size) {
    return Decode(bytes, count, static_cast<int64_t>(count), h, size) == THeaderRead::Valid;
}

namespace {
THeaderRead Decode(const uint8_t* bytes, size_t count, int64_t fileSize, TJournalHeader& h, size_t& size) {
    size = 0;
    // Killed before its first bytes were written whole (created under its name): what it
    // holds is the start of a header.
    if (count > 0 && std::memcmp(bytes, kMagic, std::min(count, sizeof kMagic)) != 0) return THeaderRead::Foreign;
    if (count < kFixedStart) return THeaderRead::CutShort;
    // A version number, not one of this build: the program's own, written by another
    // version of it.
    if (const uint32_t version = U32At(bytes, kVersionAt); version != kFormatVersion)
        return version > 0 && version < 0x10000 ? THeaderRead::OtherVersion : THeaderRead::Damaged;
    if (count < JournalHeaderMinimum()) return THeaderRead::CutShort;
    const uint32_t kind = U32At(bytes, kVersionAt + 4), length = U32At(bytes, kLengthAt);
    if (length > fileSize) return THeaderRead::CutShort;
    if (kind < 1 || kind > 3 || length < kFixedStart + kSumSize || length > count || length > kMaxHeader)
        return THeaderRead::Damaged;
    TSum sum;
    std::memcpy(sum.data(), bytes + length - kSumSize, kSumSize);
    if (sum != Checksum(bytes, length - kSumSize)) return THeaderRead::Damaged;
    TReader body(bytes + kFixedStart, length - kFixedStart - kSumSize);
    h.Kind = static_cast<TJournalKind>(kind);
    h.Device = body.U64();
    h.Inode = body.U64();
    h.OldSize = body.I64();
    h.NewSize = body.I64();
    h.OldMtimeSeconds = body.I64();
    h.OldMtimeNanoseconds = body.I64();
    h.SongName = body.Text();
    h.NewName = body.Text();
    h.NewInode = body.U64();
    h.NewHeadSum = body.Sum();
    h.NewHeadLength = body.I64();
    h.OldHeadSum = body.Sum();
    h.OldHeadLength = body.I64();
    const uint32_t pieces = body.U32();
    h.Pieces.clear();
    for (uint32_t i = 0; body.ok && i < pieces; ++i) {
        TJournalPiece p;
        p.Offset = body.I64();
        p.Length = body.I64();
        p.OldLength = body.I64();
        p.OldSum = body.Sum();
        p.NewSum = body.Sum();
        if (p.Offset < 0 || p.Length < 0 || p.OldLength < 0) return THeaderRead::Damaged;
        h.Pieces.push_back(p);
    }
    if (!body.ok || body.at() != static_cast<size_t>(length - kFixedStart - kSumSize) || h.SongName.empty() ||
        h.SongName.find('/') != std::string::npos || h.SongName == "." || h.SongName == ".." ||
        h.NewName.find('/') != std::string::npos || !Plausible(h))
        return THeaderRead::Damaged;
    size = length;
    return THeaderRead::Valid;
}
}  // namespace

THeaderRead ReadJournalHeader(int fd, int64_t fileSize, TJournalHeader& h, size_t& headerSize) {
    headerSize = 0;
    std::vector<uint8_t> head(static_cast<size_t>(std::clamp<int64_t>(fileSize, 0, 64 * 1024)));
    if (!ReadAllAt(fd, head.data(), static_cast<int64_t>(head.size()), 0)) return THeaderRead::ReadFailed;
    const THeaderRead first = Decode(head.data(), head.size(), fileSize, h, headerSize);
    // A header longer than the first bytes read: read it whole and decode again.
    if (first != THeaderRead::Damaged || head.size() < kFixedStart) return first;
    const uint32_t length = U32At(head.data(), kLengthAt);
    if (length <= head.size() || length > kMaxHeader || length > fileSize) return first;
    head.resize(length);
    if (!ReadAllAt(fd, head.data(), length, 0)) return THeaderRead::ReadFailed;
    return Decode(head.data(), head.size(), fileSize, h, headerSize);
}

size_t JournalHeaderMinimum() {
    static const size_t minimum = [] {
        TJournalHeader h;
        h.SongName = "s";
        return EncodeJournalHeader(h).size();
    }();
    return minimum;
}

std::vector<TJournalPiece> CopyPieces(int64_t oldSize, int64_t newSize) {
    std::vector<TJournalPiece> pieces;
    const int64_t end = std::max(oldSize, newSize);
    for (int64_t at = 0; at < end;) {
        int64_t next = (at / kJournalPiece + 1) * kJournalPiece;
        for (const int64_t size : {oldSize, newSize})
            if (size > at && size < next) next = size;
        next = std::min(next, end);
        TJournalPiece p;
        p.Offset = at;
        p.Length = std::clamp<int64_t>(newSize - at, 0, next - at);
        p.OldLength = std::clamp<int64_t>(oldSize - at, 0, next - at);
        pieces.push_back(p);
        at = next;
    }
    return pieces;
}

namespace {
size_t Chunks(int64_t size) { return static_cast<size_t>((size + kJournalChunk - 1) / kJournalChunk); }
}  // namespace

size_t CopyPieceCount(int64_t oldSize, int64_t newSize) {
    const int64_t end = std::max(oldSize, newSize);
    if (end <= 0) return 0;
    int64_t count = (end - 1) / kJournalPiece + 1;
    for (const int64_t size : {oldSize, newSize})
        if (size > 0 && size < end && size % kJournalPiece != 0) ++count;
    return static_cast<size_t>(count);
}

size_t JournalTrailerSize(int64_t oldSize, int64_t newSize) {
    return 8 + (Chunks(newSize) + CopyPieceCount(oldSize, newSize)) * kSumSize + kSumSize;
}

int64_t JournalLength(const TJournalHeader& h, size_t headerSize) {
    int64_t length = static_cast<int64_t>(headerSize);
    switch (h.Kind) {
        case TJournalKind::Undo:
            for (const auto& p : h.Pieces) length += p.OldLength;
            break;
        case TJournalKind::Redo:
            if (h.NewSize == kNewSizeUnknown) {
                // Not sealed yet: at most the largest content a save makes, and its trailer.
                const int64_t most = h.OldSize + kMaxSizeChange;
                length += most + static_cast<int64_t>(JournalTrailerSize(most, most));
            } else {
                length += h.NewSize + static_cast<int64_t>(JournalTrailerSize(h.OldSize, h.NewSize));
            }
            break;
        case TJournalKind::Rename: break;
    }
    return length;
}

std::vector<uint8_t> EncodeJournalTrailer(const TJournalTrailer& t) {
    TWriter w;
    w.U32(static_cast<uint32_t>(t.NewChunkSums.size()));
    for (const TSum& s : t.NewChunkSums) w.Sum(s);
    w.U32(static_cast<uint32_t>(t.OldSums.size()));
    for (const TSum& s : t.OldSums) w.Sum(s);
    w.Sum(Checksum(w.bytes.data(), w.bytes.size()));
    return w.bytes;
}

bool DecodeJournalTrailer(const uint8_t* bytes, size_t count, int64_t oldSize, int64_t newSize, TJournalTrailer& t) {
    if (count != JournalTrailerSize(oldSize, newSize)) return false;
    TSum sum;
    std::memcpy(sum.data(), bytes + count - kSumSize, kSumSize);
    if (sum != Checksum(bytes, count - kSumSize)) return false;
    TReader r(bytes, count - kSumSize);
    t.NewChunkSums.resize(r.U32());
    if (t.NewChunkSums.size() != Chunks(newSize)) return false;
    for (auto& s : t.NewChunkSums) s = r.Sum();
    t.OldSums.resize(r.U32());
    if (t.OldSums.size() != CopyPieceCount(oldSize, newSize)) return false;
    for (auto& s : t.OldSums) s = r.Sum();
    return r.ok;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {
// Appends the beside name of the song named name to out. Every load looks its
// journal's name up: the name is written in place, its length known beforehand.
void AppendBesideBaseName(std::string& out, std::string_view name, std::string_view suffix, int64_t nameLimit) {
    const size_t dot = name.find_last_of('.');
    std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
    const int64_t fixed = 2 + static_cast<int64_t>(kNameHashSize + suffix.size());
    const auto room = static_cast<size_t>(std::max<int64_t>(0, nameLimit - fixed));
    std::string cut;
    if (stem.size() > room) stem = cut = CutAtCharacter(std::string(stem), room);
    const size_t at = out.size();
    out.resize(at + 2 + stem.size() + kNameHashSize + suffix.size());
    char* p = out.data() + at;
    *p++ = '.';
    p = std::copy(stem.begin(), stem.end(), p);
    *p++ = '.';
    NameHash(name, p);
    std::copy(suffix.begin(), suffix.end(), p + kNameHashSize);
}
}  // namespace

std::string BesideBaseName(const std::string& name, const char* suffix, int64_t nameLimit) {
    std::string out;
    AppendBesideBaseName(out, name, suffix, nameLimit);
    return out;
}

int64_t FolderNameLimit(const std::string& folder) { return NameLimit(folder); }

bool IsBesideBaseName(const std::string& name, const char* suffix) {
    const size_t suffixSize = std::strlen(suffix), hashSize = 16;
    if (name.size() < 2 + hashSize + suffixSize || name[0] != '.' || name.compare(name.size() - suffixSize, suffixSize, suffix) != 0)
        return false;
    const size_t hashAt = name.size() - suffixSize - hashSize;
    return name[hashAt - 1] == '.' && std::all_of(name.begin() + static_cast<ptrdiff_t>(hashAt),
                                                  name.begin() + static_cast<ptrdiff_t>(hashAt + hashSize),
                                                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); });
}

std::string BesideName(const std::string& songPath, const char* suffix) {
    // The folder as FolderOf gives it, followed by one slash: "./" for a bare name,
    // "/" for a song in the root (also written "//").
    const size_t slash = songPath.find_last_of('/');
    const std::string_view path(songPath);
    const std::string_view name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string_view prefix = slash == std::string::npos ? std::string_view("./")
                                    : slash == 0 || (slash == 1 && path[0] == '/') ? std::string_view("/")
                                                                                     : path.substr(0, slash + 1);
    const std::string_view tail(suffix);
    // A name no longer than the least limit of a file system the program writes on
    // (eCryptfs: 143 bytes) is never cut, whatever the folder's limit: every load
    // looks the name up, and asking the folder would cost it a system call more.
    constexpr int64_t kLeastNameLimit = 143;
    std::string out;
    out.reserve(prefix.size() + 2 + name.size() + kNameHashSize + tail.size());
    out += prefix;
    AppendBesideBaseName(out, name, tail, std::numeric_limits<int64_t>::max());
    if (out.size() - prefix.size() <= static_cast<size_t>(kLeastNameLimit)) return out;
    out.resize(prefix.size());
    AppendBesideBaseName(out, name, tail, NameLimit(FolderOf(songPath)));
    return out;
}

bool FsyncFolder(const std::string& folder) {
    const int fd = RetryInterrupted([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return false;
    const bool synced = RetryInterrupted([&] { return ::fsync(fd); }) == 0;
    ::close(fd);
    return synced;
}

namespace {
// A nameless file can be given a name through /proc (or, with the capability, by its
// handle alone); without either it is no use.
bool NamelessFilesCanBeLinked() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

bool LinkNameless(int fd, const std::string& path) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return RetryInterrupted([&] { return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW); }) == 0;
}
}  // namespace

namespace {
// Journals and new files are the user's alone whatever the umask; a new file that takes
// the song's place gets the song's mode later. Where the file system keeps no modes
// (vfat, exfat), the mount decides them and the call may fail: nothing to do then.
void OnlyForTheUser(int fd) { RetryInterrupted([&] { return ::fchmod(fd, 0600); }); }
}  // namespace

bool CreateNamelessFile(const std::string& songPath, const char* suffix, TBesideFile& f) {
    if (!NamelessFilesCanBeLinked()) return false;
    f.Fd = RetryInterrupted([&] { return ::open(FolderOf(songPath).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
    if (f.Fd < 0) return false;
    OnlyForTheUser(f.Fd);
    f.Nameless = true;
    f.Path = BesideName(songPath, suffix);
    return true;
}

TBesideFile CreateNamedFile(const std::string& path) {
    TBesideFile f;
    f.Path = path;
    // Never anything that stands there already: a file of that name fails the save.
    f.Fd = RetryInterrupted([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (f.Fd < 0) Fail(path, errno, false);
    OnlyForTheUser(f.Fd);
    return f;
}

TBesideFile CreateBesideFile(const std::string& songPath, const char* suffix) {
    TBesideFile f;
    if (CreateNamelessFile(songPath, suffix, f)) return f;
    // No nameless files here (vfat, exfat, NFS, older kernels).
    return CreateNamedFile(BesideName(songPath, suffix));
}

bool LinkBesideFile(TBesideFile& f) {
    if (!f.Nameless) return true;
    if (!LinkNameless(f.Fd, f.Path)) return false;
    f.Nameless = false;
    return true;
}

bool WriteAllAt(int fd, const uint8_t* bytes, int64_t count, int64_t at) { return WriteAllLocal(fd, bytes, count, at); }

bool ReadAllAt(int fd, uint8_t* bytes, int64_t count, int64_t at) {
    while (count > 0) {
        const ssize_t r = RetryInterrupted([&] { return ::pread(fd, bytes, static_cast<size_t>(count), at); });
        if (r < 0) return false;
        if (r == 0) {
            errno = ENODATA;
            return false;
        }
        bytes += r;
        count -= r;
        at += r;
    }
    return true;
}

bool CopyJournalContent(int journalFd, int64_t from, int64_t count, int songFd, bool* untouched) {
    std::vector<uint8_t> buffer(1 << 20);
    if (untouched) *untouched = false;
    for (int64_t done = 0; done < count;) {
        const int64_t got = std::min<int64_t>(buffer.size(), count - done);
        if (!ReadAllAt(journalFd, buffer.data(), got, from + done)) {
            if (untouched) *untouched = done == 0;
            return false;
        }
        int64_t wrote = 0;
        if (!WriteAllLocal(songFd, buffer.data(), got, done, &wrote)) {
            if (untouched) *untouched = done + wrote == 0;
            return false;
        }
        done += got;
    }
    return RetryInterrupted([&] { return ::ftruncate(songFd, static_cast<off_t>(count)); }) == 0 &&
           RetryInterrupted([&] { return ::fsync(songFd); }) == 0;
}
