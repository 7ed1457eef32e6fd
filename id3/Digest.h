// The digest the engine uses to tell whether bytes changed: the tag bytes a load saw,
// and the header, ranges and chunks of a save's journal. XXH3 with all 128 bits kept:
// it tells whether another program (or a damaged disk) changed bytes; it is no defence
// against someone forging a collision, who could write the file directly anyway.
#pragma once
#include <xxhash.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

// 128 bits in XXH3's canonical (big-endian) byte order, as they are stored on the disk.
using TSum = std::array<uint8_t, 16>;

inline TSum SumOf(XXH128_hash_t hash) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    TSum sum;
    std::memcpy(sum.data(), canonical.digest, sum.size());
    return sum;
}

// The digest of bytes given in several pieces; the same as Checksum of them joined.
class TDigest {
public:
    TDigest() : state_(XXH3_createState()) {
        if (!state_) throw std::bad_alloc();
        XXH3_128bits_reset(state_.get());
    }
    void Add(const uint8_t* data, size_t count) { XXH3_128bits_update(state_.get(), data, count); }
    TSum Finish() const { return SumOf(XXH3_128bits_digest(state_.get())); }

private:
    struct TFree {
        void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
    };
    std::unique_ptr<XXH3_state_t, TFree> state_;
};

inline TSum Checksum(const uint8_t* data, size_t count) { return SumOf(XXH3_128bits(data, count)); }
