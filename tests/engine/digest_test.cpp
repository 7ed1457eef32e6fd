// The digest's sums are stored on the disk (journals) and compared across runs: they
// must not depend on how the bytes were given nor on the processor's vector unit.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "id3/Digest.h"

namespace {

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> b(n);
    uint32_t x = 12345;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// Lengths on both sides of the algorithm's internal steps (short inputs, 128 and 240
// bytes, whole stripes and blocks), each given whole, in two pieces and byte by byte.
TEST(Digest, TheSumIsTheLibrarysPlainSumHoweverTheBytesAreGiven) {
    for (size_t n : {0u, 1u, 3u, 4u, 8u, 9u, 16u, 17u, 128u, 129u, 240u, 241u, 1024u, 1025u, 2487u, 16391u}) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> bytes = Pattern(n);
        // The library's portable entry point, without any choice of vector unit.
        const TSum plain = SumOf(XXH3_128bits(bytes.data(), bytes.size()));
        EXPECT_EQ(Checksum(bytes.data(), bytes.size()), plain);

        TDigest halves;
        halves.Add(bytes.data(), n / 3);
        halves.Add(bytes.data() + n / 3, n - n / 3);
        EXPECT_EQ(halves.Finish(), plain);

        TDigest single;
        for (uint8_t b : bytes) single.Add(&b, 1);
        EXPECT_EQ(single.Finish(), plain);
    }
}

}  // namespace
