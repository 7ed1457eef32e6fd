// zlib as the oracle of the engine's inflater: the same question asked of the library
// every other reader uses. Header-only, so that the fuzz targets take it too.
#pragma once
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// What zlib inflates from the zlib stream, or nothing when it refuses the stream or
// would give more than mostBytes bytes. Bytes after the stream's checksum are left
// unread, as the engine leaves them. The output goes into one buffer in one call, so
// a distance reaches back over everything inflated, whatever window the header names.
inline std::optional<std::vector<uint8_t>> ZlibInflate(const uint8_t* data, size_t size, size_t mostBytes) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    // One byte more than the bound: zlib filling it means the stream goes past it.
    const size_t room = mostBytes + 1;
    std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
    z.next_in = const_cast<Bytef*>(data);
    z.next_out = out.get();
    int status = Z_OK;
    size_t fedIn = 0, given = 0;
    // avail_in and avail_out are 32-bit: both are handed over in pieces.
    while (status == Z_OK) {
        if (z.avail_in == 0 && fedIn < size) {
            z.avail_in = static_cast<uInt>(std::min<size_t>(size - fedIn, 1u << 30));
            fedIn += z.avail_in;
        }
        if (z.avail_out == 0 && given < room) {
            z.avail_out = static_cast<uInt>(std::min<size_t>(room - given, 1u << 30));
            given += z.avail_out;
        }
        status = inflate(&z, Z_NO_FLUSH);
        // No progress for want of input or room: go on only where more can be given.
        if (status == Z_BUF_ERROR && ((z.avail_in == 0 && fedIn < size) || (z.avail_out == 0 && given < room)))
            status = Z_OK;
    }
    const size_t produced = static_cast<size_t>(z.total_out);
    inflateEnd(&z);
    if (status != Z_STREAM_END || produced > mostBytes) return std::nullopt;
    return std::vector<uint8_t>(out.get(), out.get() + produced);
}
