// The engine's own inflate against zlib's deflate, and streams it must refuse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "id3/Inflate.h"

namespace {

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& body, int level) {
    uLongf size = compressBound(body.size());
    std::vector<uint8_t> packed(size);
    EXPECT_EQ(compress2(packed.data(), &size, body.data(), body.size(), level), Z_OK);
    packed.resize(size);
    return packed;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

// Stored blocks (level 0), fixed and dynamic codes, long matches and distances: each
// body inflates back to itself.
TEST(Inflate, ReadsWhatZlibWritesAtEveryLevel) {
    std::mt19937 random(7);
    std::vector<uint8_t> noise(70000);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> text;
    for (int i = 0; i < 3000; ++i) {
        const std::string line = "2004-05-06T10:" + std::to_string(i % 60) + " line " + std::to_string(i * 7919 % 1000) + "\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    const std::vector<std::vector<uint8_t>> bodies = {
        {}, Bytes("\x03" "2004-05-06"), Bytes(std::string(1000, 'a')), text, noise};
    for (const auto& body : bodies)
        for (const int level : {0, 1, 6, 9}) {
            const auto out = InflateZlib(Deflated(body, level).data(), Deflated(body, level).size(), body.size());
            ASSERT_TRUE(out.has_value()) << "size " << body.size() << " level " << level;
            EXPECT_EQ(*out, body) << "size " << body.size() << " level " << level;
        }
}

TEST(Inflate, RefusesDamagedOrOversizedStreams) {
    const std::vector<uint8_t> body = Bytes("\x01" "2004-05-06 and more text, more text, more text");
    const std::vector<uint8_t> good = Deflated(body, 9);
    ASSERT_TRUE(InflateZlib(good.data(), good.size(), body.size()));

    ASSERT_GT(good.size(), 8u);
    auto wrongCheck = good;
    wrongCheck.at(good.size() - 1) ^= 1;
    auto wrongHeader = good;
    wrongHeader[0] = 0x79;
    auto damaged = good;
    damaged[4] ^= 0x55;
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"adler checksum", wrongCheck},
        {"not deflate", wrongHeader},
        {"damaged codes", damaged},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 6)},
        {"empty", {}},
    };
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(InflateZlib(bytes.data(), bytes.size(), 4096)) << name;
    EXPECT_FALSE(InflateZlib(good.data(), good.size(), body.size() - 1)) << "past the bound";
}
