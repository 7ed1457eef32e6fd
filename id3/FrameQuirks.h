// Lenient reading of the frame headers that other programs write. Each quirk of a
// real tagger is one small helper here; the frame loop of the tag object calls them
// and stays a plain walk from frame to frame.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

#include "id3/FrameHeader.h"
#include "id3/ID3v2Types.h"
#include "platform/Streams.h"

class TFileWindowReader;

// A header that a size check read where a frame landed, so that the frame loop
// does not read it again when it moves on there, nor take its size bytes apart
// twice.
struct TLandingHeader {
    int64_t At = -1;  // no header read
    TFrameHeader Header;
    // The readings of the size bytes of Header (see StoredFrameSize), in order of
    // preference; ReadingCount 0 when they were not taken.
    uint32_t Readings[2]{};
    int ReadingCount = 0;
};

// "0"-"9" and "A"-"Z", as a table: every frame's id is tested several times.
inline constexpr std::array<bool, 256> kFrameIDChars = [] {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = true;
    return table;
}();
inline bool IsFrameIDChar(char c) { return kFrameIDChars[static_cast<uint8_t>(c)]; }

// Only "0"-"9" and "A"-"Z" in the id (three characters in 2.2, four otherwise).
inline bool HasValidIDChars(const TFrameHeader& header, uint16_t version) {
    const auto& id = header.ID;
    return IsFrameIDChar(id[0]) && IsFrameIDChar(id[1]) && IsFrameIDChar(id[2]) &&
           (MajorOf(version) == 2 || IsFrameIDChar(id[3]));
}

// Zero bytes where the next frame id would stand: the padding after the last frame,
// also when the tag ends inside what would be a frame header.
bool IsPaddingAt(TStream& stream, int64_t pos, int64_t tagEnd, uint16_t version);
// The same test on a header already read at pos.
inline bool IsPadding(const TFrameHeader& header, int64_t pos, int64_t tagEnd, uint16_t version) {
    const int64_t want = std::min<int64_t>(MajorOf(version) == 2 ? 3 : 4, tagEnd - pos);
    return want > 0 && std::all_of(header.ID.begin(), header.ID.begin() + want, [](char c) { return c == 0; });
}

// Whether a frame that ends at pos leaves the reader where a frame may end: at the
// end of the tag (or of the file, when the tag claims more), at padding, or at a
// frame header with a valid id whose frame fits in the tag, or at a short run of
// frames with malformed ids that lands on one of those.
// landing, when given, receives the header read at pos.
bool LandsOnFrameBoundary(TStream& stream, int64_t pos, int64_t tagEnd, uint16_t version,
                          TLandingHeader* landing = nullptr);

// The size the frame loop uses for the frame at frameStart: the first reading of
// the size bytes that lands on a frame boundary, in this order of preference:
//   2.4: syncsafe, then the plain integer that some programs write instead;
//   2.3: big-endian, then little-endian for a size of the form 0xXXYY0000 (some
//        programs wrote the bytes in the wrong order), so that a real frame of
//        16 MiB or more is not cut when its big-endian size lands;
//   2.2: the 24-bit size.
// When no reading lands, the version's usual reading is used, but a frame never
// reaches past the end of the tag: it is cut there, so that no byte after the tag
// (the audio) ever becomes frame data. landed tells whether a reading landed;
// landing, when given, receives the header read where it landed.
uint32_t StoredFrameSize(TStream& stream, const TFrameHeader& header, int64_t frameStart, int64_t tagEnd,
                         uint16_t version, bool& landed, TLandingHeader* landing = nullptr);
// The version's usual reading of the size bytes, where nothing around the header is
// known (a header read on its own): in 2.3 with the byte-order repair.
uint32_t UsualFrameSize(const TFrameHeader& header, uint16_t version);

// The 2.4 tag header's unsynchronisation flag means that every frame is stored
// unsynchronised, whatever its own flags say (mutagen and TagLib read it so). In 2.2
// and 2.3 the flag covers the whole frame area, which the load undoes before the
// frame loop instead.
inline bool ReadsAsUnsynchronised(const TFrameHeader& header, uint16_t version, bool tagUnsynchronised) {
    return MajorOf(version) == 4 && (tagUnsynchronised || ::HasFlag(header.Flags, ffUnsynchronisation));
}

// Settles the header frame.Header at frame.At whose bare bytes were read: the size
// by StoredFrameSize (from frame.Readings where they were taken), then the flag
// extras that follow the bare header (the stream ends after them) and whether the
// body is unsynchronised. landed and landing as in StoredFrameSize; landing must not
// be frame (its contents are overwritten). False when a flag extra is cut off by the
// end of the stream.
bool SettleFrameHeader(TStream& stream, TLandingHeader& frame, int64_t tagEnd, uint16_t version,
                       bool tagUnsynchronised, bool& landed, TLandingHeader& landing);
// The same through the load's file reader, whose peeks are then direct calls.
bool SettleFrameHeader(TFileWindowReader& stream, TLandingHeader& frame, int64_t tagEnd, uint16_t version,
                       bool tagUnsynchronised, bool& landed, TLandingHeader& landing);

// A 2.4 frame flagged compressed without the data length indicator that the
// standard asks for. Readers differ on whether its body starts with a length, so it
// is neither refused nor completed: it is kept exactly as stored.
inline bool IsCompressedWithoutLengthIndicator(const TFrameHeader& header, uint16_t version) {
    return MajorOf(version) == 4 && (header.FlagBytes[1] & 0x08) && !(header.FlagBytes[1] & 0x01);
}

// An ID3v2.2 id of valid characters without a later twin in the known-frames
// table: kept as stored rather than ending the frame loop.
inline bool IsV22IDWithoutTwin(const TFrameHeader& header, uint16_t version) {
    TFrameID4 twin;
    return MajorOf(version) == 2 && HasValidIDChars(header, version) &&
           !ConvertV22ToV23ID({header.ID[0], header.ID[1], header.ID[2]}, twin);
}

// A 2.3 or 2.4 frame written under its 2.2 name ("TT2" and a zero byte), as some
// taggers did; twin is the id the name stands for.
inline bool IsV22IDInLaterTag(const TFrameHeader& header, uint16_t version, TFrameID4& twin) {
    if (MajorOf(version) < 3 || header.ID[3] != 0) return false;
    return HasValidIDChars(header, 0x0200) && ConvertV22ToV23ID({header.ID[0], header.ID[1], header.ID[2]}, twin);
}

// The extended-header flag set by a tagger that wrote no extended header: a frame
// id stands where the extended header's size should be.
bool ExtendedHeaderIsMissing(const uint8_t sizeBytes[4]);
