// Lenient reading of frame headers: the quirks of other taggers, one helper each.
#include "id3/FrameQuirks.h"

#include <algorithm>

#include "id3/FileWindowReader.h"

namespace {

// The readings of a header's size bytes, in order of preference; count of them.
int SizeReadings(const TFrameHeader& h, uint16_t version, uint32_t readings[2]) {
    const uint8_t* s = h.SizeBytes;
    switch (MajorOf(version)) {
        case 2: readings[0] = (uint32_t(s[0]) << 16) | (uint32_t(s[1]) << 8) | s[2]; return 1;
        case 3: {
            const uint32_t big = BigEndian32(s);
            const uint32_t little = uint32_t(s[0]) | (uint32_t(s[1]) << 8) | (uint32_t(s[2]) << 16) |
                                    (uint32_t(s[3]) << 24);
            readings[0] = big;
            if (little < 65535 && big >= (1u << 24)) {
                readings[1] = little;
                return 2;
            }
            return 1;
        }
        case 4: {
            readings[0] = SyncsafeDecode(s);
            readings[1] = BigEndian32(s);
            return readings[1] == readings[0] ? 1 : 2;
        }
        default: return 0;
    }
}

// The reading a header carries when nothing around it tells otherwise: the last
// one for 2.3 (the byte-order repair applies), the first one otherwise.
uint32_t UsualReading(uint16_t version, const uint32_t readings[2], int count) {
    return MajorOf(version) == 3 ? readings[count - 1] : readings[0];
}

// A frame header with a valid id at pos whose frame, by some reading of its size
// (readings, count of them), fits in the tag.
bool FrameFits(const TFrameHeader& h, int64_t pos, int64_t tagEnd, uint16_t version, const uint32_t readings[2],
               int count) {
    if (pos + h.Length > tagEnd || !HasValidIDChars(h, version)) return false;
    for (int i = 0; i < count; ++i)
        if (pos + h.Length + static_cast<int64_t>(readings[i]) <= tagEnd) return true;
    return false;
}

}  // namespace

bool IsPaddingAt(TStream& stream, int64_t pos, int64_t tagEnd, uint16_t version) {
    const int64_t want = std::min<int64_t>(MajorOf(version) == 2 ? 3 : 4, tagEnd - pos);
    if (want <= 0) return false;
    uint8_t b[4];
    const int64_t keep = stream.Position();
    stream.SetPosition(pos);
    const int64_t got = stream.Read(b, want);
    stream.SetPosition(keep);
    return got == want && std::all_of(b, b + want, [](uint8_t c) { return c == 0; });
}

namespace {
// A few frames with malformed ids in a row are stepped over together, each landing
// on the next; a longer run is taken for garbage.
constexpr int kMalformedRun = 3;

// Templates over the stream, so that the load's file reader is peeked at without a
// virtual call; every other stream goes through TStream.
// The header at pos is read straight into landing (a failed peek leaves it).
template <class Stream>
bool Lands(Stream& stream, int64_t pos, int64_t tagEnd, uint16_t version, int malformedLeft,
           TLandingHeader& landing) {
    if (pos == tagEnd || (pos < tagEnd && pos == stream.Size())) return true;
    if (pos > tagEnd) return false;
    TFrameHeader& h = landing.Header;
    // Fewer bytes than a header before the file ends: only padding can stand there.
    if (!PeekFrameHeader(stream, pos, version, h)) return IsPaddingAt(stream, pos, tagEnd, version);
    landing.At = pos;
    landing.ReadingCount = 0;
    if (IsPadding(h, pos, tagEnd, version)) return true;
    const uint32_t* readings = landing.Readings;
    const int count = landing.ReadingCount = SizeReadings(h, version, landing.Readings);
    if (FrameFits(h, pos, tagEnd, version, readings, count)) return true;
    if (malformedLeft == 0 || HasValidIDChars(h, version)) return false;
    TLandingHeader further;
    for (int i = 0; i < count; ++i)
        if (Lands(stream, pos + h.Length + static_cast<int64_t>(readings[i]), tagEnd, version, malformedLeft - 1,
                  further))
            return true;
    return false;
}
}  // namespace

bool LandsOnFrameBoundary(TStream& stream, int64_t pos, int64_t tagEnd, uint16_t version, TLandingHeader* landing) {
    TLandingHeader own;
    return Lands(stream, pos, tagEnd, version, kMalformedRun, landing ? *landing : own);
}

namespace {
// readings, count of them, are those of header's size bytes.
template <class Stream>
uint32_t StoredSize(Stream& stream, const TFrameHeader& header, int64_t frameStart, int64_t tagEnd, uint16_t version,
                    const uint32_t readings[2], int count, bool& landed, TLandingHeader& landing) {
    landed = false;
    if (count == 0) return 0;
    for (int i = 0; i < count; ++i) {
        if (Lands(stream, frameStart + header.Length + static_cast<int64_t>(readings[i]), tagEnd, version,
                  kMalformedRun, landing)) {
            landed = true;
            return readings[i];
        }
    }
    const int64_t room = std::max<int64_t>(tagEnd - frameStart - header.Length, 0);
    return static_cast<uint32_t>(std::min<int64_t>(UsualReading(version, readings, count), room));
}

template <class Stream>
bool Settle(Stream& stream, TLandingHeader& frame, int64_t tagEnd, uint16_t version, bool tagUnsynchronised,
            bool& landed, TLandingHeader& landing) {
    TFrameHeader& header = frame.Header;
    const int64_t frameStart = frame.At;
    const int64_t extrasAt = frameStart + header.Length;
    if (frame.ReadingCount == 0) frame.ReadingCount = SizeReadings(header, version, frame.Readings);
    const uint32_t size = StoredSize(stream, header, frameStart, tagEnd, version, frame.Readings, frame.ReadingCount,
                                     landed, landing);
    stream.SetPosition(extrasAt);
    if (!ReadFlagExtras(stream, version, size, header)) return false;
    header.Unsynchronised = ReadsAsUnsynchronised(header, version, tagUnsynchronised);
    return true;
}
}  // namespace

uint32_t StoredFrameSize(TStream& stream, const TFrameHeader& header, int64_t frameStart, int64_t tagEnd,
                         uint16_t version, bool& landed, TLandingHeader* landing) {
    uint32_t readings[2] = {0, 0};
    const int count = SizeReadings(header, version, readings);
    TLandingHeader own;
    return StoredSize(stream, header, frameStart, tagEnd, version, readings, count, landed, landing ? *landing : own);
}

bool ExtendedHeaderIsMissing(const uint8_t sizeBytes[4]) {
    return std::all_of(sizeBytes, sizeBytes + 4, [](uint8_t c) { return IsFrameIDChar(static_cast<char>(c)); });
}

uint32_t UsualFrameSize(const TFrameHeader& header, uint16_t version) {
    uint32_t readings[2] = {0, 0};
    const int count = SizeReadings(header, version, readings);
    return count > 0 ? UsualReading(version, readings, count) : 0;
}

bool SettleFrameHeader(TStream& stream, TLandingHeader& frame, int64_t tagEnd, uint16_t version,
                       bool tagUnsynchronised, bool& landed, TLandingHeader& landing) {
    return Settle(stream, frame, tagEnd, version, tagUnsynchronised, landed, landing);
}

bool SettleFrameHeader(TFileWindowReader& stream, TLandingHeader& frame, int64_t tagEnd, uint16_t version,
                       bool tagUnsynchronised, bool& landed, TLandingHeader& landing) {
    return Settle(stream, frame, tagEnd, version, tagUnsynchronised, landed, landing);
}
