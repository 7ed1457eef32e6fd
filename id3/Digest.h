// The digest the engine uses to tell whether bytes changed: the tag bytes a load saw,
// and the header, ranges and chunks of a save's journal. XXH3 with all 128 bits kept:
// it tells whether another program (or a damaged disk) changed bytes; it is no defence
// against someone forging a collision, who could write the file directly anyway.
#pragma once
// The state's layout, so that a digest keeps it in place instead of on the heap.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
// Every load digests its tag bytes: on x86 the library picks the widest vector unit
// the processor has (AVX2 takes a third of the instructions of SSE2). The value is
// the same on every unit.
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace digest_detail {
#if defined(__x86_64__) || defined(__i386__)
inline XXH128_hash_t Hash(const uint8_t* data, size_t count) { return XXH3_128bits_dispatch(data, count); }
inline void Update(XXH3_state_t& state, const uint8_t* data, size_t count) {
    XXH3_128bits_update_dispatch(&state, data, count);
}
#else
inline XXH128_hash_t Hash(const uint8_t* data, size_t count) { return XXH3_128bits(data, count); }
inline void Update(XXH3_state_t& state, const uint8_t* data, size_t count) { XXH3_128bits_update(&state, data, count); }
#endif
}  // namespace digest_detail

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
    TDigest() {
        XXH3_INITSTATE(&state_);
        XXH3_128bits_reset(&state_);
    }
    TDigest(const TDigest&) = delete;
    TDigest& operator=(const TDigest&) = delete;
    void Add(const uint8_t* data, size_t count) { digest_detail::Update(state_, data, count); }
    TSum Finish() const { return SumOf(XXH3_128bits_digest(&state_)); }

private:
    XXH3_state_t state_;
};

inline TSum Checksum(const uint8_t* data, size_t count) { return SumOf(digest_detail::Hash(data, count)); }
