// A frame header on the wire, read once into one record: the frame loop, the
// look-ahead over the frames that follow and the frame classes all take it from here.
// Where a frame starts and ends (which reading of the size bytes) is the business of
// the quirks catalogue (id3/FrameQuirks.h); this file only reads and writes the bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "id3/ID3v2Types.h"
#include "platform/Streams.h"

struct TFrameHeader {
    // The bare header as stored: 6 bytes in 2.2, 10 in 2.3 and 2.4.
    TFrameID4 ID{0, 0, 0, 0};  // in 2.2 three characters and a zero
    uint8_t SizeBytes[4]{};    // 2.2: the first three
    uint8_t FlagBytes[2]{};    // status and format bytes (none in 2.2)
    int64_t Length = 0;

    // Filled by ReadFlagExtras, once the frame's size is settled.
    TID3v2FrameFlags Flags = 0;
    uint32_t StoredSize = 0;     // the size field as read: flag extras plus body
    uint32_t BodySize = 0;       // body bytes as stored, after the flag extras
    int64_t ExtrasLength = 0;    // bytes of flag extras read after the bare header
    bool HasDataLength = false;  // a 2.3 decompressed size or a 2.4 data length indicator
    uint32_t DataLength = 0;
    uint8_t EncryptionMethod = 0;
    uint8_t GroupIdentity = 0;
    // The body is stored unsynchronised (the frame's flag, or the 2.4 tag's; see
    // id3/FrameQuirks.h) and is read through RemoveUnsynchronisation.
    bool Unsynchronised = false;
};

// The bare header from bytes (Length of them); false for a version other than 2.2-2.4.
bool ParseBareFrameHeader(const uint8_t* bytes, uint16_t version, TFrameHeader& header);
// The bare header at pos when the stream holds all of it; the stream's position is kept.
bool PeekFrameHeader(TStream& stream, int64_t pos, uint16_t version, TFrameHeader& header);

// Takes storedSize as the frame's size and reads the flag extras that follow the bare
// header at the stream's position (the stream ends after them): the flags, the body
// size, the data length, method and group bytes. False when an extra is cut off.
bool ReadFlagExtras(TStream& stream, uint16_t version, uint32_t storedSize, TFrameHeader& header);

// The two flag bytes of a 2.3 or 2.4 header for the flags.
void EncodeFrameFlags(int major, TID3v2FrameFlags flags, uint8_t out[2]);
// A 2.3 or 2.4 header on the wire: the id, the size (the extras and BodySize), the
// flag bytes and the extras of the flags in the version's order (2.3: decompressed
// size with compression, method, group; 2.4: group, method, data length indicator).
// Empty for another version.
std::vector<uint8_t> RenderFrameHeader(const TFrameHeader& header, int major);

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
