#include "id3/FileIdentity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A 256-bit digest in four independent 64-bit lanes (multiply-rotate rounds over
// 32-byte stripes, each lane finished with a full avalanche). It tells whether another
// program changed the tag bytes; it is no defence against someone forging a
// collision, who could write the file directly anyway. Fast enough to run on every
// load (several GB/s).
class TDigest {
public:
    void Add(const uint8_t* data, size_t count) {
        length_ += count;
        while (count > 0) {
            if (used_ == 0 && count >= sizeof stripe_) {
                // Whole stripes straight from the caller's bytes.
                Stripe(data);
                data += sizeof stripe_;
                count -= sizeof stripe_;
                continue;
            }
            const size_t take = std::min(count, sizeof stripe_ - used_);
            std::memcpy(stripe_ + used_, data, take);
            used_ += take;
            data += take;
            count -= take;
            if (used_ == sizeof stripe_) {
                Stripe(stripe_);
                used_ = 0;
            }
        }
    }

    std::array<uint8_t, 32> Finish() {
        std::memset(stripe_ + used_, 0, sizeof stripe_ - used_);
        stripe_[used_] = 0x80;
        Stripe(stripe_);
        std::array<uint8_t, 32> out{};
        for (int i = 0; i < 4; ++i) {
            uint64_t h = lanes_[i] ^ (length_ * kP5) ^ Rot(lanes_[(i + 1) % 4], 17) ^ Rot(lanes_[(i + 2) % 4], 41);
            h = Avalanche(h + static_cast<uint64_t>(i) * kP4);
            for (int k = 0; k < 8; ++k) out[static_cast<size_t>(8 * i + k)] = static_cast<uint8_t>(h >> (8 * k));
        }
        return out;
    }

private:
    static constexpr uint64_t kP1 = 0x9E3779B185EBCA87ULL, kP2 = 0xC2B2AE3D27D4EB4FULL,
                              kP3 = 0x165667B19E3779F9ULL, kP4 = 0x85EBCA77C2B2AE63ULL,
                              kP5 = 0x27D4EB2F165667C5ULL;

    static uint64_t Rot(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }
    static uint64_t Avalanche(uint64_t h) {
        h ^= h >> 33;
        h *= kP2;
        h ^= h >> 29;
        h *= kP3;
        return h ^ (h >> 32);
    }

    void Stripe(const uint8_t* p) {
        for (int i = 0; i < 4; ++i) {
            uint64_t word;
            std::memcpy(&word, p + 8 * i, 8);
            lanes_[i] = Rot(lanes_[i] + word * kP2, 31) * kP1;
        }
    }

    uint64_t lanes_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
    uint8_t stripe_[32] = {};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

// Feeds the bytes [from, to) of the file into the digest, from memory where held
// covers them and read from the file elsewhere; false on a read error.
bool AddFileBytes(TDigest& digest, int fd, int64_t from, int64_t to, const std::vector<THeldFileBytes>& held) {
    uint8_t buffer[64 * 1024];
    while (from < to) {
        // The held piece that covers from, or where the next one starts.
        int64_t readTo = to;
        bool fromMemory = false;
        for (const auto& h : held) {
            if (h.Count <= 0) continue;
            if (from >= h.Offset && from < h.Offset + h.Count) {
                const int64_t end = std::min(to, h.Offset + h.Count);
                digest.Add(h.Data + (from - h.Offset), static_cast<size_t>(end - from));
                from = end;
                fromMemory = true;
                break;
            }
            if (h.Offset > from) readTo = std::min(readTo, h.Offset);
        }
        if (fromMemory) continue;
        const ssize_t got =
            ::pread(fd, buffer, static_cast<size_t>(std::min<int64_t>(readTo - from, sizeof buffer)), from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        digest.Add(buffer, static_cast<size_t>(got));
        from += got;
    }
    return true;
}

}  // namespace

TTagFileIdentity ReadFileIdentity(int fd, int64_t tagEnd, const std::vector<std::pair<int64_t, int64_t>>& skipped) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return {};
    return FileIdentityOf(fd, st, tagEnd, skipped, {});
}

TTagFileIdentity FileIdentityOf(int fd, const struct stat& st, int64_t tagEnd,
                                const std::vector<std::pair<int64_t, int64_t>>& skipped,
                                const std::vector<THeldFileBytes>& held) {
    TTagFileIdentity id;
    id.Device = st.st_dev;
    id.Inode = st.st_ino;
    id.Size = st.st_size;
    id.MtimeSeconds = st.st_mtim.tv_sec;
    id.MtimeNanoseconds = st.st_mtim.tv_nsec;
    TDigest digest;
    const int64_t areaEnd = std::min<int64_t>(tagEnd, id.Size);
    int64_t from = 0;
    for (const auto& [skipFrom, skipTo] : skipped) {
        if (skipFrom >= areaEnd) break;
        if (skipFrom > from && !AddFileBytes(digest, fd, from, skipFrom, held)) return id;
        from = std::max(from, skipTo);
    }
    if (from < areaEnd && !AddFileBytes(digest, fd, from, areaEnd, held)) return id;
    id.Skipped = skipped;
    if (!AddFileBytes(digest, fd, std::max<int64_t>(0, id.Size - 128), id.Size, held)) return id;
    id.TagDigest = digest.Finish();
    id.Known = true;
    return id;
}
