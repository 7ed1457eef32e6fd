// A frame header on the wire, one record: read here, written here, and held by the
// frame it belongs to (id3/BaseFrame.h). The frame loop, the look-ahead over the
// frames that follow, the frame classes and the chapters' embedded frames all take
// it from here. Where a frame starts and ends (which reading of the size bytes) is
// the business of the quirks catalogue (id3/FrameQuirks.h); this file only reads and
// writes the bytes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "id3/ID3v2Types.h"
#include "platform/Streams.h"

struct TFrameHeader {
    // The bare header as stored, or as last written: 6 bytes in 2.2, 10 in 2.3 and 2.4.
    TFrameID4 ID{0, 0, 0, 0};  // in 2.2 three characters and a zero
    uint8_t SizeBytes[4]{};    // 2.2: the first three
    uint8_t FlagBytes[2]{};    // status and format bytes (none in 2.2)

    // Filled by ReadFlagExtras once the frame's size is settled, or by the render.
    bool HasDataLength = false;  // a 2.3 decompressed size or a 2.4 data length indicator was read
    uint8_t EncryptionMethod = 0;
    TID3v2FrameFlags Flags = 0;
    uint32_t SizeInHeader = 0;  // the size field: flag extras plus body
    uint32_t PayloadSize = 0;   // body bytes as stored, after the flag extras
    // What the flag extras carry as the body's length: read from the header, and set
    // by the save to the rendered body's length (before unsynchronisation).
    uint32_t DataLength = 0;
    uint8_t GroupIdentity = 0;
    // The body is stored unsynchronised (the frame's flag, or the 2.4 tag's; see
    // id3/FrameQuirks.h) and is read through RemoveUnsynchronisation.
    bool Unsynchronised = false;
    int64_t Length = 0;        // of the bare header; 0 for a frame never read or written
    int64_t ExtrasLength = 0;  // bytes of flag extras after the bare header

    // The bytes the frame takes in the tag: the bare header, the extras and the body.
    int64_t TotalSize() const { return Length + SizeInHeader; }
};
// Every frame holds one: the fields are ordered so that the record stays small.
static_assert(sizeof(TFrameHeader) <= 48);

// Base header size of a version word: 6 for 2.2, 10 for 2.3 and 2.4, 0 otherwise.
uint32_t BaseHeaderSizeOf(uint16_t version);

// The bare header from bytes (Length of them); false for a version other than 2.2-2.4.
inline bool ParseBareFrameHeader(const uint8_t* b, uint16_t version, TFrameHeader& header) {
    const int major = MajorOf(version);
    if (major < 2 || major > 4) return false;
    header = TFrameHeader{};
    if (major == 2) {
        header.Length = 6;
        std::copy_n(b, 3, header.ID.data());
        std::copy_n(b + 3, 3, header.SizeBytes);
    } else {
        header.Length = 10;
        std::copy_n(b, 4, header.ID.data());
        std::copy_n(b + 4, 4, header.SizeBytes);
        std::copy_n(b + 8, 2, header.FlagBytes);
    }
    return true;
}
// The bare header at pos read from a stream that does not hold it in memory; the
// stream's position is kept.
bool ReadFrameHeaderAt(TStream& stream, int64_t pos, uint16_t version, TFrameHeader& header);
// The bare header at pos when the stream holds all of it; the stream's position is
// kept. Every frame's header is looked at more than once, and its bytes are usually
// in memory already: a caller that knows its stream's type gets the look inline.
template <class Stream = TStream>
bool PeekFrameHeader(Stream& stream, int64_t pos, uint16_t version, TFrameHeader& header) {
    const int major = MajorOf(version);
    if (major < 2 || major > 4) return false;
    if (const uint8_t* b = stream.PeekAt(pos, major == 2 ? 6 : 10)) return ParseBareFrameHeader(b, version, header);
    return ReadFrameHeaderAt(stream, pos, version, header);
}
// The bare header at the stream's position, which moves past it; false for a version
// other than 2.2-2.4 or when the stream ends sooner.
bool ReadBareFrameHeader(TStream& stream, uint16_t version, TFrameHeader& header);

// Takes storedSize as the frame's size and reads the flag extras that follow the bare
// header at the stream's position (the stream ends after them): the flags, the body
// size, the data length, method and group bytes. False when an extra is cut off.
// Nearly every frame has no flags, and so no extras: that case is settled inline,
// the others by ReadFlaggedExtras once the size fields are set.
bool ReadFlaggedExtras(TStream& stream, int major, TFrameHeader& header);
inline bool ReadFlagExtras(TStream& stream, uint16_t version, uint32_t storedSize, TFrameHeader& header) {
    const int major = MajorOf(version);
    header.SizeInHeader = storedSize;
    header.PayloadSize = storedSize;
    header.ExtrasLength = 0;
    header.Flags = 0;
    if (major == 2 || (header.FlagBytes[0] == 0 && header.FlagBytes[1] == 0)) return true;
    return ReadFlaggedExtras(stream, major, header);
}

// The two flag bytes of a 2.3 or 2.4 header for the flags.
void EncodeFrameFlags(int major, TID3v2FrameFlags flags, uint8_t out[2]);
// The flags a header of the major version needs beside flags: in 2.4 compression and
// encryption come with the data length indicator.
TID3v2FrameFlags WithRequiredFrameFlags(TID3v2FrameFlags flags, int major);
// Bytes of a header with the extras of flags: 6 in 2.2, 10 and the extras in 2.3 and
// 2.4, 0 for another version.
uint32_t FrameHeaderSize(TID3v2FrameFlags flags, int major);
// The header on the wire in the major version (2-4): the id (three characters in
// 2.2), the size field (the extras and PayloadSize; in 2.2 its low 24 bits), the flag
// bytes and the extras of the flags in the version's order (2.3: decompressed size
// with compression, method, group; 2.4: group, method, data length indicator). The
// record takes what it shows: its bare bytes, Length, ExtrasLength and SizeInHeader.
// Empty for another version.
std::vector<uint8_t> RenderFrameHeader(TFrameHeader& header, int major);

// Frames that embed frames (chapters, tables of contents): the body with the headers
// of its embedded frames rewritten from one major version (3 or 4) to the other, the
// sizes syncsafe in 2.4 and plain in 2.3. False, out untouched, when the body cannot
// be rewritten faithfully: an embedded frame that does not fit the body, carries a
// flag bit its version does not define, or is compressed without its size. The
// flags of an embedded frame move to the other version's bits with their extras; a
// 2.4 frame's unsynchronisation is undone for 2.3.
bool IsFrameWithEmbeddedFrames(const TFrameID4& id);
bool RewriteEmbeddedFrameHeaders(const TFrameID4& id, const std::vector<uint8_t>& body, int fromMajor, int toMajor,
                                 std::vector<uint8_t>& out);
// The element id that a chapter or table of contents body starts with.
std::string ElementIDOf(const std::vector<uint8_t>& body);
// Takes the child entry out of a table of contents body (its count goes down by
// one); false when the body lists no such child.
bool RemoveContentsEntry(std::vector<uint8_t>& body, const std::string& element);
