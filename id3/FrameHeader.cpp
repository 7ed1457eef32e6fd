// Frame headers on the wire: the bare header, the flag bits and their extra bytes,
// and the headers of frames embedded in other frames.
#include "id3/FrameHeader.h"

#include <algorithm>
#include <iterator>

#include "id3/BaseFrame.h"

namespace {

// Flag bits of the two header bytes per version, in the order the extras follow.
struct FlagMap {
    int byteIndex;  // 0 status, 1 format
    uint8_t mask;
    TID3v2FrameFlag flag;
};
constexpr FlagMap kFlags23[] = {
    {0, 0x80, ffTagAlterPreservation}, {0, 0x40, ffFileAlterPreservation}, {0, 0x20, ffReadOnly},
    {1, 0x80, ffCompression},          {1, 0x40, ffEncryption},            {1, 0x20, ffGrouping},
};
constexpr FlagMap kFlags24[] = {
    {0, 0x40, ffTagAlterPreservation}, {0, 0x20, ffFileAlterPreservation}, {0, 0x10, ffReadOnly},
    {1, 0x40, ffGrouping},             {1, 0x08, ffCompression},           {1, 0x04, ffEncryption},
    {1, 0x02, ffUnsynchronisation},    {1, 0x01, ffDataLengthIndicator},
};

template <size_t N>
constexpr size_t Count(const FlagMap (&)[N]) {
    return N;
}

}  // namespace

bool ParseBareFrameHeader(const uint8_t* b, uint16_t version, TFrameHeader& header) {
    const int major = MajorOf(version);
    if (major < 2 || major > 4) return false;
    header = TFrameHeader{};
    header.Length = major == 2 ? 6 : 10;
    const int idLength = major == 2 ? 3 : 4;
    for (int i = 0; i < idLength; ++i) header.ID[i] = static_cast<char>(b[i]);
    std::copy_n(b + idLength, major == 2 ? 3 : 4, header.SizeBytes);
    if (major > 2) std::copy_n(b + 8, 2, header.FlagBytes);
    return true;
}

bool PeekFrameHeader(TStream& stream, int64_t pos, uint16_t version, TFrameHeader& header) {
    const int major = MajorOf(version);
    if (major < 2 || major > 4) return false;
    const int64_t length = major == 2 ? 6 : 10;
    uint8_t copy[10];
    // Every frame is looked at more than once; the bytes are usually in memory already.
    const uint8_t* b = stream.PeekAt(pos, length);
    if (!b) {
        const int64_t keep = stream.Position();
        stream.SetPosition(pos);
        if (stream.Read(copy, length) == length) b = copy;
        stream.SetPosition(keep);
    }
    return b && ParseBareFrameHeader(b, version, header);
}

bool ReadFlagExtras(TStream& stream, uint16_t version, uint32_t storedSize, TFrameHeader& header) {
    const int major = MajorOf(version);
    header.StoredSize = storedSize;
    header.BodySize = storedSize;
    header.ExtrasLength = 0;
    header.Flags = 0;
    // No flags (nearly every frame): no extras follow.
    if (major == 2 || (header.FlagBytes[0] == 0 && header.FlagBytes[1] == 0)) return true;

    auto readExtra = [&](uint8_t* buf, int64_t n) -> bool {
        header.BodySize = header.BodySize >= n ? header.BodySize - static_cast<uint32_t>(n) : 0;
        header.ExtrasLength += n;
        return stream.Read(buf, n) == n;
    };
    const FlagMap* map = major == 3 ? kFlags23 : kFlags24;
    const size_t count = major == 3 ? Count(kFlags23) : Count(kFlags24);
    for (size_t i = 0; i < count; ++i) {
        if ((header.FlagBytes[map[i].byteIndex] & map[i].mask) == 0) continue;
        header.Flags |= FlagBit(map[i].flag);
        uint8_t extra[4];
        switch (map[i].flag) {
            case ffCompression:
                if (major == 3) {
                    if (!readExtra(extra, 4)) return false;
                    header.DataLength = BigEndian32(extra);
                    header.HasDataLength = true;
                }
                break;
            case ffEncryption:
                if (!readExtra(extra, 1)) return false;
                header.EncryptionMethod = extra[0];
                break;
            case ffGrouping:
                if (!readExtra(extra, 1)) return false;
                header.GroupIdentity = extra[0];
                break;
            case ffDataLengthIndicator:
                if (!readExtra(extra, 4)) return false;
                header.DataLength = SyncsafeDecode(extra);
                header.HasDataLength = true;
                break;
            default: break;
        }
    }
    return true;
}

void EncodeFrameFlags(int major, TID3v2FrameFlags flags, uint8_t out[2]) {
    out[0] = out[1] = 0;
    const FlagMap* map = major == 3 ? kFlags23 : kFlags24;
    const size_t count = major == 3 ? Count(kFlags23) : major == 4 ? Count(kFlags24) : 0;
    for (size_t i = 0; i < count; ++i)
        if (::HasFlag(flags, map[i].flag)) out[map[i].byteIndex] |= map[i].mask;
}

std::vector<uint8_t> RenderFrameHeader(const TFrameHeader& header, int major) {
    std::vector<uint8_t> out;
    if (major < 3 || major > 4) return out;
    const bool compressed = ::HasFlag(header.Flags, ffCompression);
    const bool encrypted = ::HasFlag(header.Flags, ffEncryption);
    const bool grouped = ::HasFlag(header.Flags, ffGrouping);
    const bool withLength = major == 4 ? ::HasFlag(header.Flags, ffDataLengthIndicator) : compressed;
    const uint32_t extras = (withLength ? 4 : 0) + (encrypted ? 1 : 0) + (grouped ? 1 : 0);
    const uint32_t size = header.BodySize + extras;
    out.insert(out.end(), header.ID.begin(), header.ID.end());
    const auto sizeBytes = major == 3 ? BigEndianBytes32(size) : SyncsafeEncode(size);
    out.insert(out.end(), sizeBytes.begin(), sizeBytes.end());
    uint8_t flags[2];
    EncodeFrameFlags(major, header.Flags, flags);
    out.insert(out.end(), flags, flags + 2);
    // The extras in the order of the version's table.
    if (major == 3) {
        if (compressed) {
            const auto length = BigEndianBytes32(header.DataLength);
            out.insert(out.end(), length.begin(), length.end());
        }
        if (encrypted) out.push_back(header.EncryptionMethod);
        if (grouped) out.push_back(header.GroupIdentity);
    } else {
        if (grouped) out.push_back(header.GroupIdentity);
        if (encrypted) out.push_back(header.EncryptionMethod);
        if (withLength) {
            const auto length = SyncsafeEncode(header.DataLength);
            out.insert(out.end(), length.begin(), length.end());
        }
    }
    return out;
}

// ---------------------------------------------------------------- embedded frames

bool IsFrameWithEmbeddedFrames(const TFrameID4& id) {
    const std::string_view s(id.data(), 4);
    return s == "CHAP" || s == "CTOC";
}

namespace {

// Where the embedded frames of a chapter or table of contents begin, or -1.
int64_t EmbeddedFramesStart(const TFrameID4& id, const std::vector<uint8_t>& body) {
    const auto end = body.end();
    auto zero = std::find(body.begin(), end, uint8_t{0});  // element id
    if (zero == end) return -1;
    int64_t at = (zero - body.begin()) + 1;
    const auto size = static_cast<int64_t>(body.size());
    if (std::string_view(id.data(), 4) == "CHAP") return at + 16 <= size ? at + 16 : -1;
    if (at + 2 > size) return -1;  // flags, entry count
    int entries = body[static_cast<size_t>(at) + 1];
    at += 2;
    for (; entries > 0; --entries) {
        auto next = std::find(body.begin() + at, end, uint8_t{0});
        if (next == end) return -1;
        at = (next - body.begin()) + 1;
    }
    return at;
}

}  // namespace

std::string ElementIDOf(const std::vector<uint8_t>& body) {
    const auto zero = std::find(body.begin(), body.end(), uint8_t{0});
    return zero == body.end() ? std::string() : std::string(body.begin(), zero);
}

bool RemoveContentsEntry(std::vector<uint8_t>& body, const std::string& element) {
    const TFrameID4 ctoc{'C', 'T', 'O', 'C'};
    const int64_t framesAt = EmbeddedFramesStart(ctoc, body);
    if (framesAt < 0) return false;
    size_t at = ElementIDOf(body).size() + 1;
    const size_t countAt = at + 1;
    at += 2;
    bool removed = false;
    while (at < static_cast<size_t>(framesAt)) {
        const auto zero = std::find(body.begin() + static_cast<int64_t>(at), body.end(), uint8_t{0});
        const size_t next = static_cast<size_t>(zero - body.begin()) + 1;
        if (std::string(body.begin() + static_cast<int64_t>(at), zero) == element) {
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

bool IsIDByte(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// Flag bits a version defines (status, format); any other bit has no meaning the
// other version could carry.
bool OnlyKnownFlagBits(const uint8_t flags[2], int major) {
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
    if (!ParseBareFrameHeader(h, from, sub) || !OnlyKnownFlagBits(sub.FlagBytes, fromMajor)) return false;
    TBytesView extras(h + 10, frameSize);
    if (!ReadFlagExtras(extras, from, frameSize, sub)) return false;
    const uint8_t* start = h + 10 + sub.ExtrasLength;
    body.assign(start, start + sub.BodySize);
    if (::HasFlag(sub.Flags, ffUnsynchronisation)) {
        TMemoryStream plain;
        plain.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
        RemoveUnsynchronisation(plain);
        body = plain.Bytes();
        sub.Flags &= ~FlagBit(ffUnsynchronisation);
    }
    const bool compressed = ::HasFlag(sub.Flags, ffCompression);
    if (compressed && !sub.HasDataLength) return false;  // no size to carry
    if (toMajor == 3) {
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
    if (fromMajor < 3 || fromMajor > 4 || toMajor < 3 || toMajor > 4 || depth > kMaxEmbeddingDepth) return false;
    if (fromMajor == toMajor) {
        out = body;
        return true;
    }
    const int64_t start = EmbeddedFramesStart(id, body);
    if (start < 0) return false;
    const auto size = static_cast<int64_t>(body.size());
    std::vector<uint8_t> result(body.begin(), body.begin() + start);
    int64_t at = start;
    while (at < size) {
        const uint8_t* h = body.data() + at;
        // Zero bytes after the last embedded frame are padding and stay.
        if (std::all_of(h, body.data() + size, [](uint8_t c) { return c == 0; })) break;
        if (at + 10 > size || !std::all_of(h, h + 4, IsIDByte)) return false;
        const uint32_t frameSize = fromMajor == 4 ? SyncsafeDecode(h + 4) : BigEndian32(h + 4);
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
        sub.BodySize = static_cast<uint32_t>(subBody.size());
        const std::vector<uint8_t> subHeader = RenderFrameHeader(sub, toMajor);
        result.insert(result.end(), subHeader.begin(), subHeader.end());
        result.insert(result.end(), subBody.begin(), subBody.end());
        at += 10 + static_cast<int64_t>(frameSize);
    }
    result.insert(result.end(), body.begin() + at, body.end());
    out = std::move(result);
    return true;
}
}  // namespace
