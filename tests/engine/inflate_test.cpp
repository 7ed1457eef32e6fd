// The engine's own inflate against zlib's deflate, and streams it must refuse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "id3/Inflate.h"
#include "support/ZlibOracle.h"

namespace {

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& body, int level) {
    uLongf size = compressBound(body.size());
    std::vector<uint8_t> packed(size);
    EXPECT_EQ(compress2(packed.data(), &size, body.data(), body.size(), level), Z_OK);
    packed.resize(size);
    return packed;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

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

// ---------------------------------------------------------------- streams built bit by bit

namespace {

// Bits as deflate packs them: values from their lowest bit, Huffman codes from their
// highest; a stored block's bytes start at the next byte.
class TBitWriter {
public:
    TBitWriter& Put(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
        return *this;
    }
    TBitWriter& Code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
        return *this;
    }
    TBitWriter& Aligned(const std::vector<uint8_t>& bytes) {
        used_ = 0;
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    void Bit(uint32_t bit) {
        if (used_ == 0) bytes_.push_back(0);
        bytes_.back() = static_cast<uint8_t>(bytes_.back() | (bit << used_));
        used_ = (used_ + 1) % 8;
    }
    std::vector<uint8_t> bytes_;
    int used_ = 0;
};

// The canonical Huffman code of the lengths, as deflate assigns it.
struct THuffCode {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;
    explicit THuffCode(std::vector<uint8_t> l) : lengths(std::move(l)), codes(lengths.size()) {
        uint32_t count[16] = {}, next[16] = {};
        for (const uint8_t len : lengths) ++count[len];
        count[0] = 0;
        for (int len = 1; len < 16; ++len) next[len] = (next[len - 1] + count[len - 1]) << 1;
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    }
    void Put(TBitWriter& w, size_t symbol) const { w.Code(codes.at(symbol), lengths.at(symbol)); }
};

const THuffCode& FixedLiterals() {
    static const THuffCode code = [] {
        std::vector<uint8_t> l(288);
        for (size_t s = 0; s < l.size(); ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        return THuffCode(l);
    }();
    return code;
}
const THuffCode& FixedDistances() {
    static const THuffCode code(std::vector<uint8_t>(32, 5));
    return code;
}

// Lengths of a code: each (symbol, length) pair, every other symbol 0.
std::vector<uint8_t> Lengths(size_t count, std::initializer_list<std::pair<size_t, uint8_t>> set) {
    std::vector<uint8_t> l(count, 0);
    for (const auto& [symbol, length] : set) l.at(symbol) = length;
    return l;
}

// A dynamic block's header: its two codes, the code of their lengths (by default a
// complete code of all 19 symbols) and the code-length symbols sent with their extra
// bits (by default each length as itself).
struct TDynamic {
    std::vector<uint8_t> lit = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
    std::vector<uint8_t> dist = {1};
    std::vector<uint8_t> codeLengths = Lengths(19, {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 4},
                                                    {8, 4}, {9, 4}, {10, 4}, {11, 4}, {12, 4}, {13, 5}, {14, 5},
                                                    {15, 5}, {16, 5}, {17, 5}, {18, 5}});
    std::vector<std::pair<int, int>> sent;

    std::vector<std::pair<int, int>> EachLength() const {
        std::vector<std::pair<int, int>> each;
        for (const uint8_t l : lit) each.push_back({l, 0});
        for (const uint8_t l : dist) each.push_back({l, 0});
        return each;
    }
    void PutHeader(TBitWriter& w) const {
        static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        w.Put(1, 1).Put(2, 2);
        w.Put(static_cast<uint32_t>(lit.size() - 257), 5).Put(static_cast<uint32_t>(dist.size() - 1), 5).Put(15, 4);
        for (const int s : kOrder) w.Put(codeLengths[static_cast<size_t>(s)], 3);
        const THuffCode cl(codeLengths);
        static constexpr int kExtraBits[3] = {2, 3, 7};
        for (const auto& [symbol, extra] : sent.empty() ? EachLength() : sent) {
            cl.Put(w, static_cast<size_t>(symbol));
            if (symbol >= 16) w.Put(static_cast<uint32_t>(extra), kExtraBits[symbol - 16]);
        }
    }
};

// What a block's codes say after its header: literals, matches of length 3 (symbol
// 257) at a distance symbol without extra bits, and any other literal/length symbol.
struct TSymbols {
    // (literal/length symbol, distance symbol or -1); (-1, bit) is a bit as it is.
    std::vector<std::pair<int, int>> items;
};
TSymbols Literals(const std::string& s) {
    TSymbols t;
    for (const char c : s) t.items.push_back({static_cast<uint8_t>(c), -1});
    return t;
}
TSymbols Then(TSymbols t, int symbol, int distance = -1) {
    t.items.push_back({symbol, distance});
    return t;
}

void PutSymbols(TBitWriter& w, const TSymbols& symbols, const THuffCode& lit, const THuffCode& dist) {
    for (const auto& [symbol, distance] : symbols.items) {
        if (symbol < 0) {
            w.Put(static_cast<uint32_t>(distance), 1);
            continue;
        }
        lit.Put(w, static_cast<size_t>(symbol));
        if (distance >= 0) dist.Put(w, static_cast<size_t>(distance));
    }
}

std::vector<uint8_t> FixedBlock(const TSymbols& symbols, bool withEnd = true) {
    TBitWriter w;
    w.Put(1, 1).Put(1, 2);
    PutSymbols(w, withEnd ? Then(symbols, 256) : symbols, FixedLiterals(), FixedDistances());
    return w.Bytes();
}

std::vector<uint8_t> DynamicBlock(const TDynamic& d, const TSymbols& symbols) {
    TBitWriter w;
    d.PutHeader(w);
    PutSymbols(w, Then(symbols, 256), THuffCode(d.lit), THuffCode(d.dist));
    return w.Bytes();
}

std::vector<uint8_t> StoredBlock(const std::string& s, uint16_t length, uint16_t complement) {
    TBitWriter w;
    w.Put(1, 1).Put(0, 2);
    w.Aligned({static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(complement),
               static_cast<uint8_t>(complement >> 8)});
    return w.Aligned(Bytes(s)).Bytes();
}
std::vector<uint8_t> StoredBlock(const std::string& s) {
    const auto n = static_cast<uint16_t>(s.size());
    return StoredBlock(s, n, static_cast<uint16_t>(~n));
}

// The deflate bytes in a zlib stream: its two header bytes (the check bits made
// right for the method and flags given), the bytes and the Adler-32 of content.
std::vector<uint8_t> Zlib(const std::vector<uint8_t>& deflate, const std::string& content, uint8_t cmf = 0x78,
                          uint8_t flags = 0x80) {
    uint8_t flg = static_cast<uint8_t>(flags & 0xE0);
    flg = static_cast<uint8_t>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    std::vector<uint8_t> out = {cmf, flg};
    if (flags & 0x20) out = Cat(out, {0, 0, 0, 1});  // the dictionary's id
    out = Cat(out, deflate);
    const uLong check = adler32(1, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(check >> shift));
    return out;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

}  // namespace

// Streams the refusals below are made from: each one, as built here, both readers
// inflate to the same bytes, so that each refusal comes from the one thing changed.
TEST(Inflate, BuiltStreamsAreReadLikeZlib) {
    TDynamic sharedPrevious;
    sharedPrevious.sent = {{0, 0}, {16, 0}};  // four zeros: a repeat of the length before it
    for (size_t i = 4; i < sharedPrevious.lit.size() + sharedPrevious.dist.size(); ++i)
        sharedPrevious.sent.push_back(sharedPrevious.EachLength()[i]);
    TDynamic noDistances;
    noDistances.dist = {0};
    TDynamic widest;
    widest.lit.resize(286);
    widest.dist.resize(30);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string content;
    } cases[] = {
        {"fixed codes, a match", Zlib(FixedBlock(Then(Literals("ab"), 257, 1)), "ababa"), "ababa"},
        {"stored", Zlib(StoredBlock("abc"), "abc"), "abc"},
        {"dynamic codes, a match", Zlib(DynamicBlock({}, Then(Literals("a"), 257, 0)), "aaaa"), "aaaa"},
        {"dynamic, a repeated length", Zlib(DynamicBlock(sharedPrevious, Literals("a")), "a"), "a"},
        {"dynamic, no distance codes", Zlib(DynamicBlock(noDistances, Literals("aa")), "aa"), "aa"},
        {"dynamic, 286 and 30 codes", Zlib(DynamicBlock(widest, Literals("a")), "a"), "a"},
        {"any window up to 32 KB", Zlib(StoredBlock("abc"), "abc", 0x08), "abc"},
        {"bytes after the checksum", Cat(Zlib(StoredBlock("abc"), "abc"), Bytes("more")), "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto zlib = ZlibInflate(c.bytes.data(), c.bytes.size(), c.content.size());
        ASSERT_TRUE(zlib.has_value());
        EXPECT_EQ(*zlib, Bytes(c.content));
        const auto ours = InflateZlib(c.bytes.data(), c.bytes.size(), c.content.size());
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(*ours, Bytes(c.content));
    }
}

// Each way a stream can be wrong is refused, as zlib refuses it: in the zlib header,
// the block header, the codes a dynamic block describes, the codes of the data, the
// checksum, the bound and the stream's end. Where a refusal guards a read (a repeat
// with no length before it, a distance before the first byte, a length or distance
// code past its table), the row reaches that read should the refusal go, and the
// sanitizer build's bounds checks abort on it: what it would read is no value a row
// could expect.
TEST(Inflate, RefusesEachWrongStreamAsZlibDoes) {
    const auto dynamic = [](auto change, const TSymbols& symbols, const std::string& content) {
        TDynamic d;
        change(d);
        return Zlib(DynamicBlock(d, symbols), content);
    };
    const TSymbols a = Literals("a");
    const TSymbols aMatch = Then(a, 257, 0);
    const std::vector<uint8_t> good = Zlib(FixedBlock(Then(Literals("ab"), 257, 1)), "ababa");
    TDynamic tail;
    auto endRepeated = tail.EachLength();
    endRepeated.resize(endRepeated.size() - 2);
    endRepeated.push_back({16, 0});  // three times the length before: two past the last length
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t bound;
    } cases[] = {
        {"nothing", {}, 16},
        {"header: not deflate", Zlib(StoredBlock("abc"), "abc", 0x79), 16},
        {"header: a window above 32 KB", Zlib(StoredBlock("abc"), "abc", 0x88), 16},
        {"header: check bits", [] { auto b = Zlib(StoredBlock("abc"), "abc"); b[1] ^= 1; return b; }(), 16},
        {"header: a preset dictionary", Zlib(StoredBlock("abc"), "abc", 0x78, 0xA0), 16},
        {"checksum: wrong", [&] { auto b = good; b.back() ^= 1; return b; }(), 16},
        {"checksum: cut short", Cut(good, 1), 16},
        {"ends inside a block", Zlib(FixedBlock(Literals("abcdef"), false), "abcdef"), 16},
        {"block type 3", Zlib({0x07}, ""), 16},
        {"stored: length and complement disagree", Zlib(StoredBlock("abc", 3, 0xFFFD), "abc"), 16},
        {"stored: longer than the stream", Zlib(StoredBlock("abc", 9, static_cast<uint16_t>(~9)), "abc"), 16},
        {"stored: length cut short", Cut(Zlib(StoredBlock(""), ""), 5), 16},
        {"fixed: literal/length code 286", Zlib(FixedBlock(Then(a, 286)), "a"), 16},
        {"fixed: literal/length code 287", Zlib(FixedBlock(Then(a, 287)), "a"), 16},
        {"fixed: distance code 30", Zlib(FixedBlock(Then(a, 257, 30)), "aaaa"), 1 << 16},
        {"fixed: distance code 31", Zlib(FixedBlock(Then(a, 257, 31)), "aaaa"), 1 << 16},
        {"a distance before the first byte", Zlib(FixedBlock(Then({}, 257, 0)), "aaa"), 16},
        {"a distance past the bytes so far", Zlib(FixedBlock(Then(a, 257, 1)), "aaaa"), 16},
        {"dynamic: 287 literal/length codes", dynamic([](TDynamic& d) { d.lit.resize(287); }, a, "a"), 16},
        {"dynamic: 31 distance codes", dynamic([](TDynamic& d) { d.dist.resize(31); }, a, "a"), 16},
        {"dynamic: code length code over-subscribed", dynamic([](TDynamic& d) { d.codeLengths[13] = 4; }, a, "a"),
         16},
        {"dynamic: code length code incomplete", dynamic([](TDynamic& d) { d.codeLengths[18] = 0; }, a, "a"), 16},
        {"dynamic: a repeat with no length before",
         dynamic([](TDynamic& d) { d.sent = d.EachLength(), d.sent.erase(d.sent.begin(), d.sent.begin() + 3),
                                   d.sent.insert(d.sent.begin(), {16, 0}); },
                 a, "a"),
         16},
        {"dynamic: a repeat past the last length", dynamic([&](TDynamic& d) { d.sent = endRepeated; }, a, "a"), 16},
        {"dynamic: zeros past the last length",
         dynamic([&](TDynamic& d) { d.sent = endRepeated, d.sent.back() = {17, 0}; }, a, "a"), 16},
        {"dynamic: no end-of-block code",
         dynamic([](TDynamic& d) { d.lit = Lengths(258, {{'a', 1}, {257, 1}}); }, {}, ""), 16},
        {"dynamic: literal/length code over-subscribed",
         dynamic([](TDynamic& d) { d.lit = Lengths(258, {{'a', 1}, {256, 1}, {257, 1}}); }, a, "a"), 16},
        {"dynamic: literal/length code incomplete",
         dynamic([](TDynamic& d) { d.lit = Lengths(258, {{'a', 1}, {256, 2}}); }, a, "a"), 16},
        {"dynamic: distance code over-subscribed", dynamic([](TDynamic& d) { d.dist = {1, 1, 1}; }, aMatch, "aaaa"),
         16},
        {"dynamic: distance code incomplete", dynamic([](TDynamic& d) { d.dist = {1, 2}; }, aMatch, "aaaa"), 16},
        {"dynamic: a distance without distance codes", dynamic([](TDynamic& d) { d.dist = {0}; }, aMatch, "aaaa"),
         16},
        {"dynamic: the bit pattern a single distance code lacks",
         dynamic([](TDynamic& d) { d.dist = {1}; }, Then(Then(a, 257), -1, 1), "aaaa"), 16},
        {"bound: a literal past it", Zlib(FixedBlock(Literals("ab")), "ab"), 1},
        {"bound: a match past it", Zlib(FixedBlock(Then(a, 257, 0)), "aaaa"), 3},
        {"bound: a stored block past it", Zlib(StoredBlock("abc"), "abc"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ZlibInflate(c.bytes.data(), c.bytes.size(), c.bound).has_value()) << "zlib reads it";
        EXPECT_FALSE(InflateZlib(c.bytes.data(), c.bytes.size(), c.bound).has_value());
    }
}
