// zlib as the oracle of the engine's inflater: the same question asked of the library
// every other reader uses. Header-only, so that the fuzz targets take it too.
#pragma once
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// What zlib inflates from the zlib stream, or nothing when it refuses the stream or
// would give more than mostBytes bytes. Bytes after the stream's checksum are left
// unread, as the engine leaves them. zlib's window is 32 KB whatever the header names,
// so a distance reaches back as far as the engine's does.
inline std::optional<std::vector<uint8_t>> ZlibInflate(const uint8_t* data, size_t size, size_t mostBytes) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    // One byte more than the bound: zlib filling it means the stream goes past it. The
    // buffer grows as zlib fills it, so that a large bound costs nothing in advance.
    const size_t room = mostBytes + 1;
    std::vector<uint8_t> out;
    size_t fedIn = 0, produced = 0;
    z.next_in = const_cast<Bytef*>(data);
    // avail_in and avail_out are 32-bit: both are handed over in pieces.
    const auto canFeed = [&] { return z.avail_in == 0 && fedIn < size; };
    const auto canGive = [&] { return z.avail_out == 0 && (produced < out.size() || out.size() < room); };
    int status = Z_OK;
    while (status == Z_OK) {
        if (canFeed()) {
            z.avail_in = static_cast<uInt>(std::min<size_t>(size - fedIn, 1u << 30));
            fedIn += z.avail_in;
        }
        if (canGive()) {
            if (produced == out.size()) out.resize(std::min(room, std::max<size_t>(out.size() * 2, 4096)));
            z.next_out = out.data() + produced;
            z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, 1u << 30));
        }
        status = inflate(&z, Z_NO_FLUSH);
        produced = static_cast<size_t>(z.total_out);
        // No progress for want of input or room: go on only where more can be given.
        if (status == Z_BUF_ERROR && (canFeed() || canGive())) status = Z_OK;
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END || produced > mostBytes) return std::nullopt;
    out.resize(produced);
    return out;
}
