// Reading a zlib stream (RFC 1950 around RFC 1951 deflate), as compressed ID3v2
// frame bodies hold it. Only reading: the engine never compresses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The inflated bytes, or nothing when the stream is damaged, fails its checksum, or
// would inflate past mostBytes (a bound the caller knows, so that a hostile stream
// cannot make the engine allocate without limit).
std::optional<std::vector<uint8_t>> InflateZlib(const uint8_t* data, size_t size, size_t mostBytes);
