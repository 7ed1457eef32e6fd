// The digest the engine uses to tell whether bytes changed: the tag bytes a load saw
// and the ranges a save journal keeps.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The first 64 bits of the digest of count bytes: enough to tell the old bytes of a
// range from its new ones, or a torn write from a whole one.
inline uint64_t First64(const std::array<uint8_t, 32>& digest) {
    uint64_t v;
    std::memcpy(&v, digest.data(), 8);
    return v;
}
inline uint64_t Checksum64(const uint8_t* data, size_t count) {
    TDigest d;
    d.Add(data, count);
    return First64(d.Finish());
}
