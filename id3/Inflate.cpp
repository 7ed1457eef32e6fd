/*
 * Decodes a zlib stream, which is a two-byte header, deflate blocks and then a big-endian Adler-32
 * of the decoded bytes, with the output bounded by a limit the caller gives. InflateZlib checks
 * the header and hands the rest to TInflater. Its Run reads block headers through one TBitReader
 * and sends each block to Stored, Fixed or Dynamic; the last two build canonical Huffman codes
 * with Build and decode symbols with Decode inside Codes. After the final block the reader moves
 * to a byte boundary, where the trailer must start. Malformed input, an early end or output past
 * the limit gives no result instead of partial data.
 */
#include "id3/Inflate.h"

#include <array>

namespace {

// This is the longest code length deflate allows; counts and offsets are indexed by length up to
// this value.
constexpr int kMaxBits = 15;

// Bits are taken from the low end of each byte first.
class TBitReader {
public:
    TBitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // -1 when the stream ends before the bits do.
    int Bits(int count) {
        // Fetched bits not yet used stay in held_, and at most seven remain after any call, so
        // ToByteBoundary can drop them and land on the next unread byte. Bits(0) returns 0 without
        // reading, which Codes relies on for symbols without extra bits.
        uint32_t value = held_;
        while (heldBits_ < count) {
            if (pos_ == size_) return -1;
            value |= static_cast<uint32_t>(data_[pos_++]) << heldBits_;
            heldBits_ += 8;
        }
        held_ = value >> count;
        heldBits_ -= count;
        return static_cast<int>(value & ((1u << count) - 1));
    }
    void ToByteBoundary() {
        held_ = 0;
        heldBits_ = 0;
    }
    const uint8_t* Here() const { return data_ + pos_; }
    size_t Left() const { return size_ - pos_; }
    void Skip(size_t count) { pos_ += count; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t held_ = 0;
    int heldBits_ = 0;
};

// A canonical Huffman code: how many codes of each length, and the symbols in code order.
struct THuffman {
    std::array<uint16_t, kMaxBits + 1> counts{};
    std::vector<uint16_t> symbols;
};

// The two kinds of code a dynamic block describes: the code of the code lengths, and
// the literal/length and distance codes those lengths make.
enum class TCodeKind { CodeLengths, Symbols };

// False for a code that claims more codes than its lengths allow, and for one that
// leaves bit patterns unused, as zlib (and so every other reader) refuses both. Two
// codes may be incomplete: a literal/length or distance code of a single one-bit code
// (one distance code is legal), and a code without any codes; a bit pattern the code
// lacks fails when met.
bool Build(THuffman& h, const uint8_t* lengths, int n, TCodeKind kind) {
    // left counts the bit patterns of each length not yet taken: it starts at 1, doubles at each
    // length and loses one per code. Lengths {1,2,2} give 2-1=1 and then 2-2=0, a complete code,
    // while {1,1,1} gives 2-3<0 and fails. Length 0 is counted in counts[0] but otherwise ignored,
    // and the callers keep lengths within 15.
    h.counts.fill(0);
    for (int s = 0; s < n; ++s) ++h.counts[lengths[s]];
    int left = 1, codes = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        left = left * 2 - h.counts[len];
        codes += h.counts[len];
        if (left < 0) return false;
    }
    const bool singleOneBitCode = codes == 1 && h.counts[1] == 1;
    if (left > 0 && codes > 0 && (kind == TCodeKind::CodeLengths || !singleOneBitCode)) return false;
    std::array<uint16_t, kMaxBits + 2> offsets{};
    // offsets[len] is where the codes of that length start in symbols, so symbols end up ordered
    // by length and then by symbol value, the canonical order that Decode walks.
    for (int len = 1; len <= kMaxBits; ++len) offsets[len + 1] = static_cast<uint16_t>(offsets[len] + h.counts[len]);
    h.symbols.assign(static_cast<size_t>(n), 0);
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0) h.symbols[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
    return true;
}

// The next symbol, or -1.
int Decode(TBitReader& in, const THuffman& h) {
    // Reads one bit at a time, most significant code bit first; first is the smallest code of the
    // current length and index counts the symbols of shorter lengths. Take symbols A, B, C with
    // lengths 1, 2, 2 (codes 0, 10, 11): bit 1 gives code 1, which is not below first 0 plus count
    // 1, then bit 0 gives code 2 against first 2 and count 2, returning symbols[1+0] = B.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        const int bit = in.Bits(1);
        if (bit < 0) return -1;
        code |= bit;
        const int count = h.counts[len];
        if (code - first < count) return h.symbols[static_cast<size_t>(index + code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// Length symbol 257+k means kLengthBase[k] plus kLengthExtra[k] further bits, so 265 gives 11 or
// 12. The distance tables work the same way: distance symbol 4 gives 5 or 6.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

class TInflater {
public:
    TInflater(const uint8_t* data, size_t size, size_t most) : in_(data, size), most_(most) {}

    bool Run() {
        // Each block begins with a final-block bit and a two-bit type; type 3 leaves ok false and
        // fails. The closing ToByteBoundary lets InflateZlib read the check value from
        // In().Here().
        int last = 0;
        do {
            last = in_.Bits(1);
            const int type = in_.Bits(2);
            if (last < 0 || type < 0) return false;
            bool ok = false;
            if (type == 0) ok = Stored();
            else if (type == 1) ok = Fixed();
            else if (type == 2) ok = Dynamic();
            if (!ok) return false;
        } while (last == 0);
        in_.ToByteBoundary();
        return true;
    }
    std::vector<uint8_t>& Out() { return out_; }
    TBitReader& In() { return in_; }

private:
    bool Stored() {
        // Stored data starts on a byte boundary, after the little-endian LEN and its one's
        // complement NLEN.
        in_.ToByteBoundary();
        if (in_.Left() < 4) return false;
        const uint8_t* h = in_.Here();
        const size_t len = h[0] | (h[1] << 8);
        if ((len ^ (h[2] | (h[3] << 8))) != 0xFFFF) return false;
        in_.Skip(4);
        if (in_.Left() < len || out_.size() + len > most_) return false;
        out_.insert(out_.end(), in_.Here(), in_.Here() + len);
        in_.Skip(len);
        return true;
    }

    bool Fixed() {
        std::array<uint8_t, 288> lengths{};
        // This is the fixed literal/length code: 8 bits for symbols 0-143, 9 for 144-255, 7 for
        // 256-279 and 8 for 280-287. Codes refuses symbols 286 and 287.
        for (size_t s = 0; s < lengths.size(); ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        // All 32 five-bit distance codes exist; 30 and 31 are refused where they are met.
        std::array<uint8_t, 32> distances{};
        distances.fill(5);
        THuffman lit, dist;
        return Build(lit, lengths.data(), 288, TCodeKind::Symbols) &&
               Build(dist, distances.data(), 32, TCodeKind::Symbols) && Codes(lit, dist);
    }

    bool Dynamic() {
        static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        // HLIT, HDIST and HCLEN give 257-288 literal/length codes, 1-32 distance codes and 4-19
        // code-length codes; counts above 286 and 30 are refused. The lengths of the code-length
        // code arrive in the fixed order kOrder.
        const int nlen = in_.Bits(5), ndist = in_.Bits(5), ncode = in_.Bits(4);
        if (nlen < 0 || ndist < 0 || ncode < 0) return false;
        const int lits = nlen + 257, dists = ndist + 1, codes = ncode + 4;
        if (lits > 286 || dists > 30) return false;
        std::array<uint8_t, 19> codeLengths{};
        for (int i = 0; i < codes; ++i) {
            const int b = in_.Bits(3);
            if (b < 0) return false;
            codeLengths[kOrder[static_cast<size_t>(i)]] = static_cast<uint8_t>(b);
        }
        THuffman lencode;
        if (!Build(lencode, codeLengths.data(), 19, TCodeKind::CodeLengths)) return false;
        // Literal/length and distance lengths form one sequence of at most 286 + 30 entries, so a
        // repeat may run from one part into the other.
        std::array<uint8_t, 316> lengths{};
        for (int i = 0; i < lits + dists;) {
            const int symbol = Decode(in_, lencode);
            if (symbol < 0) return false;
            if (symbol < 16) {
                lengths[static_cast<size_t>(i++)] = static_cast<uint8_t>(symbol);
                continue;
            }
            // Symbol 16 repeats the previous length 3-6 times, 17 writes 3-10 zeros and 18 writes
            // 11-138 zeros. At the end of input Bits returns -1, which drops the repeat below its
            // minimum, so the checks catch it.
            int value = 0, repeat = 0;
            if (symbol == 16) {
                if (i == 0) return false;
                value = lengths[static_cast<size_t>(i - 1)];
                repeat = in_.Bits(2) + 3;
                if (repeat < 3) return false;
            } else if (symbol == 17) {
                repeat = in_.Bits(3) + 3;
                if (repeat < 3) return false;
            } else {
                repeat = in_.Bits(7) + 11;
                if (repeat < 11) return false;
            }
            if (i + repeat > lits + dists) return false;
            while (repeat-- > 0) lengths[static_cast<size_t>(i++)] = static_cast<uint8_t>(value);
        }
        if (lengths[256] == 0) return false;  // no end of block
        THuffman lit, dist;
        return Build(lit, lengths.data(), lits, TCodeKind::Symbols) &&
               Build(dist, lengths.data() + lits, dists, TCodeKind::Symbols) && Codes(lit, dist);
    }

    // Literals go straight to out_, symbol 256 ends the block and 257-285 start a length/distance
    // pair. The copy runs byte by byte, so it may overlap what it writes: distance 1 with length 5
    // repeats the last byte five times. A distance reaching before the first output byte is
    // refused, since there is no preset dictionary.
    bool Codes(const THuffman& lit, const THuffman& dist) {
        for (;;) {
            int symbol = Decode(in_, lit);
            if (symbol < 0) return false;
            if (symbol < 256) {
                if (out_.size() >= most_) return false;
                out_.push_back(static_cast<uint8_t>(symbol));
                continue;
            }
            if (symbol == 256) return true;
            symbol -= 257;
            if (symbol >= 29) return false;
            const int extra = in_.Bits(kLengthExtra[static_cast<size_t>(symbol)]);
            if (extra < 0) return false;
            const size_t length = kLengthBase[static_cast<size_t>(symbol)] + static_cast<size_t>(extra);
            const int dsym = Decode(in_, dist);
            if (dsym < 0 || dsym >= 30) return false;
            const int dextra = in_.Bits(kDistanceExtra[static_cast<size_t>(dsym)]);
            if (dextra < 0) return false;
            const size_t distance = kDistanceBase[static_cast<size_t>(dsym)] + static_cast<size_t>(dextra);
            if (distance > out_.size() || out_.size() + length > most_) return false;
            for (size_t k = 0; k < length; ++k) out_.push_back(out_[out_.size() - distance]);
        }
    }

    TBitReader in_;
    size_t most_;
    std::vector<uint8_t> out_;
};

// a starts at 1 and b sums the running values of a, both modulo 65521; an empty input gives 1.
uint32_t Adler32(const std::vector<uint8_t>& bytes) {
    uint32_t a = 1, b = 0;
    for (const uint8_t c : bytes) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

}  // namespace

std::optional<std::vector<uint8_t>> InflateZlib(const uint8_t* data, size_t size, size_t mostBytes) {
    // The zlib header: deflate, a window of at most 32 KB, its check, no preset dictionary.
    if (size < 6) return std::nullopt;
    // Six bytes is the least that holds the header and the four-byte trailer. The check needs
    // CMF*256+FLG to be a multiple of 31: 0x78 0x9C gives 30876 = 31*996. Bit 0x20 of FLG is the
    // preset-dictionary flag.
    const unsigned cmf = data[0], flg = data[1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20) != 0) return std::nullopt;
    TInflater inflater(data + 2, size - 2, mostBytes);
    if (!inflater.Run() || inflater.In().Left() < 4) return std::nullopt;
    const uint8_t* c = inflater.In().Here();
    // The Adler-32 is stored most significant byte first, unlike the little-endian lengths of
    // stored blocks.
    const uint32_t check = (uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) | (uint32_t{c[2]} << 8) | c[3];
    if (check != Adler32(inflater.Out())) return std::nullopt;
    // Moving out of Out() hands the decoded buffer to the optional without a copy.
    return std::move(inflater.Out());
}
