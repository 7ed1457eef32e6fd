// Frame headers on the wire: the bare header, the flag bits and their extra bytes,
// and the headers of frames embedded in other frames.
#include "id3/FrameHeader.h"

#include <algorithm>
#include <iterator>

namespace {

// Flag bits of the two header bytes per version, in the order the extras follow: the
// one layout of the flag extras, for reading, writing and sizing a header.
struct FlagMap {
    int byteIndex;  // 0 status, 1 format
    uint8_t mask;
    TID3v2FrameFlag flag;
    int extraBytes;  // bytes the flag adds after the bare header
};
// The 2.3 extras follow the bare header in table order: compression's 4-byte size, then the
// encryption method byte, then the group byte.
constexpr FlagMap kFlags23[] = {
    {0, 0x80, ffTagAlterPreservation, 0}, {0, 0x40, ffFileAlterPreservation, 0}, {0, 0x20, ffReadOnly, 0},
    {1, 0x80, ffCompression, 4},          {1, 0x40, ffEncryption, 1},            {1, 0x20, ffGrouping, 1},
};
// In 2.4 the group byte comes first, then the encryption byte, then the 4-byte data length.
// Compression and unsynchronisation set bits but add no bytes.
constexpr FlagMap kFlags24[] = {
    {0, 0x40, ffTagAlterPreservation, 0}, {0, 0x20, ffFileAlterPreservation, 0}, {0, 0x10, ffReadOnly, 0},
    {1, 0x40, ffGrouping, 1},             {1, 0x08, ffCompression, 0},           {1, 0x04, ffEncryption, 1},
    {1, 0x02, ffUnsynchronisation, 0},    {1, 0x01, ffDataLengthIndicator, 4},
};

// This lets a range-for walk one table. The null pair of FlagsOf gives an empty range, so every
// loop over it does nothing for 2.2.
struct FlagTable {
    const FlagMap* begin_;
    const FlagMap* end_;
    const FlagMap* begin() const { return begin_; }
    const FlagMap* end() const { return end_; }
};

// The flag bits of a major version; none for 2.2 or another version.
FlagTable FlagsOf(int major) {
    if (major == 3) return {std::begin(kFlags23), std::end(kFlags23)};
    if (major == 4) return {std::begin(kFlags24), std::end(kFlags24)};
    return {nullptr, nullptr};
}

// The length the extras carry: 4 bytes, big-endian in 2.3, syncsafe in 2.4.
uint32_t DecodeLength(const uint8_t* bytes, int major) {
    return major == 3 ? BigEndian32(bytes) : SyncsafeDecode(bytes);
}
std::array<uint8_t, 4> EncodeLength(uint32_t length, int major) {
    return major == 3 ? BigEndianBytes32(length) : SyncsafeEncode(length);
}

}  // namespace

// The version is major << 8 | minor. A 2.2 bare header is 6 bytes and a 2.3 or 2.4 one is 10, and
// 0 makes ReadBareFrameHeader fail.
uint32_t BaseHeaderSizeOf(uint16_t version) {
    if (version >= 0x0200 && version <= 0x02FF) return 6;
    if (version >= 0x0300 && version <= 0x04FF) return 10;
    return 0;
}

bool ReadFrameHeaderAt(TStream& stream, int64_t pos, uint16_t version, TFrameHeader& header) {
    // The caller's position is restored whether or not the read succeeds, so this only peeks.
    const int64_t keep = stream.Position();
    stream.SetPosition(pos);
    const bool read = ReadBareFrameHeader(stream, version, header);
    stream.SetPosition(keep);
    return read;
}

bool ReadBareFrameHeader(TStream& stream, uint16_t version, TFrameHeader& header) {
    const int64_t length = BaseHeaderSizeOf(version);
    uint8_t bytes[10];
    // Ten bytes fit the largest bare header. An unknown version, a short read or a failed parse
    // gives false.
    return length > 0 && stream.Read(bytes, length) == length && ParseBareFrameHeader(bytes, version, header);
}

bool ReadFlaggedExtras(TStream& stream, int major, TFrameHeader& header) {
    // Walking in table order consumes the extras in the order they lie in the stream.
    for (const FlagMap& f : FlagsOf(major)) {
        if ((header.FlagBytes[f.byteIndex] & f.mask) == 0) continue;
        header.Flags |= FlagBit(f.flag);
        if (f.extraBytes == 0) continue;
        uint8_t extra[4];
        // Each extra leaves the payload, floored at 0. For example, PayloadSize 20 with
        // compression and grouping becomes 16, then 15, with ExtrasLength 5.
        header.PayloadSize = header.PayloadSize >= static_cast<uint32_t>(f.extraBytes)
                                 ? header.PayloadSize - static_cast<uint32_t>(f.extraBytes)
                                 : 0;
        header.ExtrasLength += f.extraBytes;
        // On a short read the counts above are already adjusted when false returns.
        if (stream.Read(extra, f.extraBytes) != f.extraBytes) return false;
        switch (f.flag) {
            case ffCompression:  // 2.3: the decompressed size
            case ffDataLengthIndicator:
                // The 2.3 decompressed size and the 2.4 data length indicator both land in
                // DataLength, decoded big-endian or syncsafe by version.
                header.DataLength = DecodeLength(extra, major);
                header.HasDataLength = true;
                break;
            case ffEncryption: header.EncryptionMethod = extra[0]; break;
            case ffGrouping: header.GroupIdentity = extra[0]; break;
            default: break;
        }
    }
    return true;
}

void EncodeFrameFlags(int major, TID3v2FrameFlags flags, uint8_t out[2]) {
    // Flags the version has no bit for are dropped, such as unsynchronisation or the data length
    // indicator in 2.3.
    out[0] = out[1] = 0;
    for (const FlagMap& f : FlagsOf(major))
        if (::HasFlag(flags, f.flag)) out[f.byteIndex] |= f.mask;
}

TID3v2FrameFlags WithRequiredFrameFlags(TID3v2FrameFlags flags, int major) {
    // A 2.4 frame that is compressed or encrypted also gets the data length indicator.
    if (major == 4 && (::HasFlag(flags, ffCompression) || ::HasFlag(flags, ffEncryption)))
        flags |= FlagBit(ffDataLengthIndicator);
    return flags;
}

uint32_t FrameHeaderSize(TID3v2FrameFlags flags, int major) {
    // For example, major 4 with grouping and the data length indicator gives 10 + 1 + 4 = 15.
    uint32_t size = BaseHeaderSizeOf(static_cast<uint16_t>(major << 8));
    for (const FlagMap& f : FlagsOf(major))
        if (::HasFlag(flags, f.flag)) size += static_cast<uint32_t>(f.extraBytes);
    return size;
}

std::vector<uint8_t> RenderFrameHeader(TFrameHeader& header, int major) {
    std::vector<uint8_t> out;
    if (major < 2 || major > 4) return out;
    const uint32_t bare = BaseHeaderSizeOf(static_cast<uint16_t>(major << 8));
    // The header fields are rewritten to match what is emitted. SizeInHeader counts extras plus
    // payload: a 2.4 payload of 100 with the data length indicator gives 104.
    header.Length = bare;
    header.ExtrasLength = FrameHeaderSize(header.Flags, major) - bare;
    header.SizeInHeader = header.PayloadSize + static_cast<uint32_t>(header.ExtrasLength);
    // The flag that carries a data length depends on the target version: compression in 2.3, the
    // indicator in 2.4.
    header.HasDataLength = major > 2 && ::HasFlag(header.Flags, major == 3 ? ffCompression : ffDataLengthIndicator);
    if (major == 2) {
        // A 2.2 header is three ID characters and a 3-byte big-endian size, with no flag bytes and
        // no extras.
        header.ID[3] = 0;
        header.SizeBytes[0] = static_cast<uint8_t>(header.SizeInHeader >> 16);
        header.SizeBytes[1] = static_cast<uint8_t>(header.SizeInHeader >> 8);
        header.SizeBytes[2] = static_cast<uint8_t>(header.SizeInHeader);
        header.SizeBytes[3] = 0;
        header.FlagBytes[0] = header.FlagBytes[1] = 0;
        out.insert(out.end(), header.ID.begin(), header.ID.begin() + 3);
        out.insert(out.end(), header.SizeBytes, header.SizeBytes + 3);
        return out;
    }
    // The size is plain big-endian in 2.3 and syncsafe in 2.4.
    const auto size = major == 3 ? BigEndianBytes32(header.SizeInHeader) : SyncsafeEncode(header.SizeInHeader);
    std::copy(size.begin(), size.end(), header.SizeBytes);
    EncodeFrameFlags(major, header.Flags, header.FlagBytes);
    out.reserve(static_cast<size_t>(bare + header.ExtrasLength));
    out.insert(out.end(), header.ID.begin(), header.ID.end());
    out.insert(out.end(), header.SizeBytes, header.SizeBytes + 4);
    out.insert(out.end(), header.FlagBytes, header.FlagBytes + 2);
    // The extras are written in table order, the same order ReadFlaggedExtras reads them.
    for (const FlagMap& f : FlagsOf(major)) {
        if (f.extraBytes == 0 || !::HasFlag(header.Flags, f.flag)) continue;
        switch (f.flag) {
            case ffCompression:  // 2.3: the decompressed size
            case ffDataLengthIndicator: {
                const auto length = EncodeLength(header.DataLength, major);
                out.insert(out.end(), length.begin(), length.end());
                break;
            }
            case ffEncryption: out.push_back(header.EncryptionMethod); break;
            case ffGrouping: out.push_back(header.GroupIdentity); break;
            default: break;
        }
    }
    return out;
}

// ---------------------------------------------------------------- embedded frames

bool IsFrameWithEmbeddedFrames(const TFrameID4& id) {
    // Only chapters and tables of contents hold embedded frames.
    const std::string_view s(id.data(), 4);
    return s == "CHAP" || s == "CTOC";
}

namespace {

// Where the embedded frames of a chapter or table of contents begin, or -1.
int64_t EmbeddedFramesStart(const TFrameID4& id, const std::vector<uint8_t>& body) {
    const auto end = body.end();
    // The body opens with a zero-terminated element ID. Without a zero there is no known layout.
    auto zero = std::find(body.begin(), end, uint8_t{0});  // element id
    if (zero == end) return -1;
    int64_t at = (zero - body.begin()) + 1;
    const auto size = static_cast<int64_t>(body.size());
    // A chapter has 16 fixed bytes after its element ID. For "ch1" followed by a zero, the frames
    // start at 4 + 16 = 20 if the body holds that much.
    if (std::string_view(id.data(), 4) == "CHAP") return at + 16 <= size ? at + 16 : -1;
    // A table of contents has a flags byte, an entry-count byte, then that many zero-terminated
    // child IDs.
    if (at + 2 > size) return -1;  // flags, entry count
    int entries = body[static_cast<size_t>(at) + 1];
    at += 2;
    for (; entries > 0; --entries) {
        // A missing terminator in any entry gives -1.
        auto next = std::find(body.begin() + at, end, uint8_t{0});
        if (next == end) return -1;
        at = (next - body.begin()) + 1;
    }
    return at;
}

}  // namespace

std::string ElementIDOf(const std::vector<uint8_t>& body) {
    const auto zero = std::find(body.begin(), body.end(), uint8_t{0});
    // A body without a zero byte gives an empty ID.
    return zero == body.end() ? std::string() : std::string(body.begin(), zero);
}

bool RemoveContentsEntry(std::vector<uint8_t>& body, const std::string& element) {
    const TFrameID4 ctoc{'C', 'T', 'O', 'C'};
    const int64_t framesAt = EmbeddedFramesStart(ctoc, body);
    if (framesAt < 0) return false;
    // The entries start after the element ID, its zero and two bytes. countAt is the second of
    // those bytes, the entry count.
    size_t at = ElementIDOf(body).size() + 1;
    const size_t countAt = at + 1;
    at += 2;
    bool removed = false;
    // Only the child entries are scanned, never the embedded frames after framesAt.
    while (at < static_cast<size_t>(framesAt)) {
        const auto zero = std::find(body.begin() + static_cast<int64_t>(at), body.end(), uint8_t{0});
        const size_t next = static_cast<size_t>(zero - body.begin()) + 1;
        if (std::string(body.begin() + static_cast<int64_t>(at), zero) == element) {
            // The ID is erased with its terminating zero. Only the first match goes, and false
            // means no entry matched.
            body.erase(body.begin() + static_cast<int64_t>(at), body.begin() + static_cast<int64_t>(next));
            --body[countAt];
            removed = true;
            break;
        }
        at = next;
    }
    return removed;
}

namespace {

// Frame ID characters are digits and uppercase letters.
bool IsIDByte(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// Flag bits a version defines (status, format); any other bit has no meaning the
// other version could carry.
bool OnlyKnownFlagBits(const uint8_t flags[2], int major) {
    // Version 2.3 defines the top three bits of each byte. Version 2.4 defines $70 of the status
    // byte and $4F of the format byte.
    return major == 3 ? (flags[0] & ~0xE0) == 0 && (flags[1] & ~0xE0) == 0
                      : (flags[0] & ~0x70) == 0 && (flags[1] & ~0x4F) == 0;
}

// One embedded frame (header h with its extras, then its body) for the other version:
// the flags on the other version's bits, the extras in its order, a 2.4 frame's
// unsynchronisation undone (2.3 has none per frame), a compressed frame's size kept
// as the 2.3 decompressed size or the 2.4 data length indicator. False when the
// frame cannot be carried faithfully.
bool RewriteOne(const uint8_t* h, uint32_t frameSize, int fromMajor, int toMajor, std::vector<uint8_t>& body,
                TFrameHeader& sub) {
    const uint16_t from = static_cast<uint16_t>(fromMajor << 8);
    // A frame with an unknown flag bit is refused, not converted.
    if (!ParseBareFrameHeader(h, from, sub) || !OnlyKnownFlagBits(sub.FlagBytes, fromMajor)) return false;
    // The extras are read from a view over the frame's own bytes after the bare header.
    TBytesView extras(h + 10, frameSize);
    if (!ReadFlagExtras(extras, from, frameSize, sub)) return false;
    // The body starts after the extras and runs PayloadSize bytes.
    const uint8_t* start = h + 10 + sub.ExtrasLength;
    body.assign(start, start + sub.PayloadSize);
    // After this the body is stored plainly and the flag is cleared for either target.
    if (::HasFlag(sub.Flags, ffUnsynchronisation)) {
        TMemoryStream plain;
        plain.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
        RemoveUnsynchronisation(plain);
        body = plain.Bytes();
        sub.Flags &= ~FlagBit(ffUnsynchronisation);
    }
    const bool compressed = ::HasFlag(sub.Flags, ffCompression);
    // A compressed frame whose source header gave no size cannot fill the target's size field.
    if (compressed && !sub.HasDataLength) return false;  // no size to carry
    if (toMajor == 3) {
        // In 2.3 the compression flag's own 4 bytes carry DataLength. In 2.4 a compressed frame
        // needs the indicator.
        sub.Flags &= ~FlagBit(ffDataLengthIndicator);
    } else if (compressed) {
        sub.Flags |= FlagBit(ffDataLengthIndicator);
    }
    return true;
}

}  // namespace

namespace {
bool Rewrite(const TFrameID4& id, const std::vector<uint8_t>& body, int fromMajor, int toMajor,
             std::vector<uint8_t>& out, int depth);
}  // namespace

bool RewriteEmbeddedFrameHeaders(const TFrameID4& id, const std::vector<uint8_t>& body, int fromMajor, int toMajor,
                                 std::vector<uint8_t>& out) {
    return Rewrite(id, body, fromMajor, toMajor, out, 0);
}

namespace {
// Chapters inside a table of contents are rewritten too, a few levels deep.
constexpr int kMaxEmbeddingDepth = 4;

bool Rewrite(const TFrameID4& id, const std::vector<uint8_t>& body, int fromMajor, int toMajor,
             std::vector<uint8_t>& out, int depth) {
    // Only 2.3 and 2.4 convert, and nesting deeper than kMaxEmbeddingDepth is refused.
    if (fromMajor < 3 || fromMajor > 4 || toMajor < 3 || toMajor > 4 || depth > kMaxEmbeddingDepth) return false;
    // Within the same version the body is copied unchanged.
    if (fromMajor == toMajor) {
        out = body;
        return true;
    }
    const int64_t start = EmbeddedFramesStart(id, body);
    if (start < 0) return false;
    const auto size = static_cast<int64_t>(body.size());
    // The element ID and the chapter or entry fields before the frames are copied as they are.
    std::vector<uint8_t> result(body.begin(), body.begin() + start);
    int64_t at = start;
    while (at < size) {
        const uint8_t* h = body.data() + at;
        // Zero bytes after the last embedded frame are padding and stay.
        if (std::all_of(h, body.data() + size, [](uint8_t c) { return c == 0; })) break;
        // Each frame needs a full 10-byte header and a valid ID, or the whole rewrite fails.
        if (at + 10 > size || !std::all_of(h, h + 4, IsIDByte)) return false;
        const uint32_t frameSize = fromMajor == 4 ? SyncsafeDecode(h + 4) : BigEndian32(h + 4);
        // The size must fit in what is left of the body and stay below 2^28, the largest value a
        // 4-byte syncsafe field holds.
        if (frameSize > static_cast<uint64_t>(size - at - 10) || frameSize >= (1u << 28)) return false;
        const TFrameID4 subID{static_cast<char>(h[0]), static_cast<char>(h[1]), static_cast<char>(h[2]),
                              static_cast<char>(h[3])};
        std::vector<uint8_t> subBody;
        TFrameHeader sub;
        if (!RewriteOne(h, frameSize, fromMajor, toMajor, subBody, sub)) return false;
        if (IsFrameWithEmbeddedFrames(subID)) {
            // Its own embedded frames can be rewritten only in a body stored plainly.
            if (h[9] != 0) return false;
            std::vector<uint8_t> rewritten;
            if (!Rewrite(subID, subBody, fromMajor, toMajor, rewritten, depth + 1)) return false;
            subBody = std::move(rewritten);
        }
        // The header size is set from the body after conversion, which can shrink when
        // unsynchronisation was undone.
        sub.PayloadSize = static_cast<uint32_t>(subBody.size());
        const std::vector<uint8_t> subHeader = RenderFrameHeader(sub, toMajor);
        result.insert(result.end(), subHeader.begin(), subHeader.end());
        result.insert(result.end(), subBody.begin(), subBody.end());
        // The loop advances by the source frame's size, not the rewritten one.
        at += 10 + static_cast<int64_t>(frameSize);
    }
    // Whatever follows the last frame, padding included, is kept.
    result.insert(result.end(), body.begin() + at, body.end());
    out = std::move(result);
    return true;
}
}  // namespace
