// The ID3v2 tag header, read and written here alone: the ten bytes that open a tag
// ("ID3", version, flags, the syncsafe size of what follows), the extended header its
// flag announces, and the 2.4 footer that repeats the header after the tag.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "id3/ID3v2Types.h"
#include "platform/Streams.h"

struct TTagHeader {
    static constexpr int64_t kSize = 10;  // the header, and the footer alike

    bool Present = false;  // the bytes began with "ID3"
    uint8_t MajorVersion = 0;
    uint8_t Revision = 0;
    TID3v2HeaderFlags Flags = 0;
    // The bytes after the header up to the footer: extended header, frames, padding.
    uint32_t TagSize = 0;

    uint16_t Version() const { return static_cast<uint16_t>(MajorVersion * 256 + Revision); }
    // Where the tag ends, and its footer begins when it has one.
    int64_t TagEnd() const { return kSize + static_cast<int64_t>(TagSize); }
    // An extended header follows (2.3 and 2.4 only; the same bit is compression in 2.2).
    bool HasExtendedHeader() const { return MajorVersion >= 3 && HasFlag(Flags, hfExtendedHeader); }

    // Parses the ten bytes of a header. False when they do not begin with "ID3" (the
    // record is then empty).
    bool Parse(const uint8_t bytes[kSize]);
    // Parses the header at the stream's start; the stream is left after its ten bytes.
    // False when the stream does not begin with a tag header (the record is then empty).
    bool ReadBare(TStream& stream);
    // ReadBare, then the extended header its flag announces into extended (cleared
    // first); the stream is left at the first frame.
    bool Read(TStream& stream, TMemoryStream& extended);

    // Where the tag's area ends in the file: after the tag and, when the header flags
    // one, after a footer that is really there at the tag's end. 0 without a tag.
    // The file's position moves.
    int64_t AreaEnd(TStream& file) const;

    // The header a save writes in the major version (revision 0). Tag-level
    // unsynchronisation, compression and a footer are never produced, so their flags
    // are not set (a footer kept in place is flagged by the caller, which writes the
    // footer too).
    static TTagHeader ForSave(int major, bool withExtended, bool experimental);

    // The ten bytes of the header as the record holds them.
    std::array<uint8_t, 10> Render() const;
    // The footer: the header's bytes behind "3DI" instead of "ID3".
    std::array<uint8_t, 10> RenderFooter() const;
    // Writes the header and, when its flag is set, the extended header's size and the
    // extended bytes, in the layout of the version. False when the stream takes less.
    bool Write(TStream& stream, const std::vector<uint8_t>& extended) const;
};

// Whether the bytes (three at least; null gives false) open a 2.4 footer.
bool StartsFooter(const uint8_t* bytes);
// True when a 2.4 footer ("3DI") really follows the tag at its stated end.
bool HasFooterAt(TStream& file, int64_t offset);
