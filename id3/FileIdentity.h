// What makes a file the same file that a tag object loaded: where it lives on the
// disk, its size and modification time, and a digest of its tag bytes. A save
// compares it before writing, so that another program's newer tag is never
// overwritten with values read before it wrote.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

struct TTagFileIdentity {
    bool Known = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    int64_t Size = 0;
    int64_t MtimeSeconds = 0;
    int64_t MtimeNanoseconds = 0;
    // A 128-bit digest (XXH3) of the ID3v2 area (from offset 0 to tagEnd, within the file)
    // followed by the last 128 bytes, where an ID3v1 block lives.
    std::array<uint8_t, 16> TagDigest{};
    // Byte ranges [from, to) of the tag area left out of the digest: bodies the load
    // left in the file (pictures). Reading them stays cheap, and they are read later
    // only after the size and times above were found unchanged.
    std::vector<std::pair<int64_t, int64_t>> Skipped;

    bool operator==(const TTagFileIdentity&) const = default;
};

// The identity of the open file; tagEnd is the end of its ID3v2 area (0 without
// one). Known is false when the file could not be examined or read.
// The ranges in skipped (sorted, not overlapping) are left out of the digest.
TTagFileIdentity ReadFileIdentity(int fd, int64_t tagEnd, const std::vector<std::pair<int64_t, int64_t>>& skipped = {});

// Bytes of the file at Offset that a reader holds in memory, read from the same open
// file moments before.
struct THeldFileBytes {
    int64_t Offset = 0;
    const uint8_t* Data = nullptr;
    int64_t Count = 0;
};

// ReadFileIdentity for a file whose status the caller already has (st from fstat on
// fd): the digest covers the very same bytes in the same order, but takes those
// that held covers from memory and reads only the rest. A load passes what it read
// anyway, so that the identity costs no second pass over the file.
TTagFileIdentity FileIdentityOf(int fd, const struct stat& st, int64_t tagEnd,
                                const std::vector<std::pair<int64_t, int64_t>>& skipped,
                                std::span<const THeldFileBytes> held);

// Bytes of the file at Offset that a look read and keeps.
struct TKeptFileBytes {
    int64_t Offset = 0;
    std::vector<uint8_t> Bytes;
};

// The most bytes a look keeps in memory (beyond them it reads through a window).
constexpr int64_t kKeptFileBytesAtMost = 1 << 20;

// ReadFileIdentity for a file whose status the caller already has (st from fstat on
// fd), each byte it covers read once, in one read per piece (the tag area without
// the skipped ranges, and the last 128 bytes), and kept: kept gets those pieces, for
// the caller to use the bytes again without reading them twice.
TTagFileIdentity ReadFileIdentityKeeping(int fd, const struct stat& st, int64_t tagEnd,
                                         const std::vector<std::pair<int64_t, int64_t>>& skipped,
                                         std::vector<TKeptFileBytes>& kept);
