#include "id3/FileIdentity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

class TSha256 {
public:
    void Add(const uint8_t* data, size_t count) {
        length_ += count;
        while (count > 0) {
            const size_t take = std::min(count, 64 - used_);
            std::memcpy(block_ + used_, data, take);
            used_ += take;
            data += take;
            count -= take;
            if (used_ == 64) {
                Compress();
                used_ = 0;
            }
        }
    }

    std::array<uint8_t, 32> Finish() {
        const uint64_t bits = length_ * 8;
        const uint8_t one = 0x80, zero = 0;
        Add(&one, 1);
        while (used_ != 56) Add(&zero, 1);
        uint8_t tail[8];
        for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        Add(tail, 8);
        std::array<uint8_t, 32> out{};
        for (int i = 0; i < 32; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(h_[i / 4] >> (24 - 8 * (i % 4)));
        return out;
    }

private:
    static uint32_t Rot(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void Compress() {
        static constexpr uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (uint32_t(block_[4 * i]) << 24) | (uint32_t(block_[4 * i + 1]) << 16) |
                   (uint32_t(block_[4 * i + 2]) << 8) | block_[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rot(w[i - 15], 7) ^ Rot(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rot(w[i - 2], 17) ^ Rot(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (Rot(e, 6) ^ Rot(e, 11) ^ Rot(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (Rot(a, 2) ^ Rot(a, 13) ^ Rot(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e, h_[5] += f, h_[6] += g, h_[7] += h;
    }

    uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t block_[64] = {};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

// Feeds the bytes [from, to) of the file into the digest; false on a read error.
bool AddFileBytes(TSha256& sha, int fd, int64_t from, int64_t to) {
    if (from >= to) return true;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(to - from, 1 << 20)));
    while (from < to) {
        const ssize_t got = ::pread(fd, buffer.data(), static_cast<size_t>(std::min<int64_t>(to - from, 1 << 20)), from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        sha.Add(buffer.data(), static_cast<size_t>(got));
        from += got;
    }
    return true;
}

}  // namespace

std::array<uint8_t, 32> Sha256(const uint8_t* data, size_t count) {
    TSha256 sha;
    sha.Add(data, count);
    return sha.Finish();
}

TTagFileIdentity ReadFileIdentity(int fd, int64_t tagEnd) {
    TTagFileIdentity id;
    struct stat st;
    if (::fstat(fd, &st) != 0) return id;
    id.Device = st.st_dev;
    id.Inode = st.st_ino;
    id.Size = st.st_size;
    id.MtimeSeconds = st.st_mtim.tv_sec;
    id.MtimeNanoseconds = st.st_mtim.tv_nsec;
    TSha256 sha;
    if (!AddFileBytes(sha, fd, 0, std::min<int64_t>(tagEnd, id.Size))) return id;
    if (!AddFileBytes(sha, fd, std::max<int64_t>(0, id.Size - 128), id.Size)) return id;
    id.TagDigest = sha.Finish();
    id.Known = true;
    return id;
}
