// The extended header of a 2.3 or 2.4 tag as a save keeps it: which layouts it can
// make true for the new tag, and making them true (padding size and CRC).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// held: the bytes after the length field, read from a tag of that major version.
bool ExtendedHeaderLayoutKnown(const std::vector<uint8_t>& held, int major);

// tag holds the tag as written from its header on, the extended header in a known
// layout right after it; the padding runs from framesEnd to tagEnd. Sets the 2.3
// padding size and the CRC where flagged: over the frames (2.3) or over frames and
// padding (2.4).
void RefreshExtendedHeader(uint8_t* tag, int major, int64_t framesEnd, int64_t tagEnd);

uint32_t Crc32(const uint8_t* data, size_t count);
