#include <gtest/gtest.h>

#include "id3/ID3v2Types.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

TEST(Syncsafe, DecodeEncode) {
    uint8_t a[4] = {0, 0, 2, 1};
    EXPECT_EQ(SyncsafeDecode(a), 257u);
    auto e = SyncsafeEncode(257);
    EXPECT_EQ(Bytes(e.begin(), e.end()), B({0, 0, 2, 1}));
    e = SyncsafeEncode(1u << 28);
    EXPECT_EQ(Bytes(e.begin(), e.end()), B({0, 0, 0, 0}));
    uint8_t c[4] = {0, 0, 0, 0xFF};
    EXPECT_EQ(SyncsafeDecode(c), 255u);
    uint8_t d[4] = {0, 0, 0x80, 0};
    EXPECT_EQ(SyncsafeDecode(d), 0x4000u);
}
