// The engine's inflater against zlib on the same bytes with the same bound: both read
// a stream to the same bytes, or both refuse it. The first three bytes of the input
// give the bound (little-endian, at most 1 MB); the rest is the zlib stream.
#include <algorithm>
#include <cstdio>

#include "id3/Inflate.h"
#include "tests/support/ZlibOracle.h"

namespace {
constexpr size_t kMostBound = size_t{1} << 20;

const char* Said(bool accepted) { return accepted ? "reads it" : "refuses it"; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t bound = std::min<size_t>(data[0] | (size_t{data[1]} << 8) | (size_t{data[2]} << 16), kMostBound);
    const uint8_t* stream = data + 3;
    const size_t length = size - 3;
    const auto ours = InflateZlib(stream, length, bound);
    const auto zlib = ZlibInflate(stream, length, bound);
    if (ours.has_value() != zlib.has_value()) {
        std::fprintf(stderr, "bound %zu: the engine %s, zlib %s\n", bound, Said(ours.has_value()), Said(zlib.has_value()));
        __builtin_trap();
    }
    if (ours && *ours != *zlib) {
        std::fprintf(stderr, "bound %zu: the engine reads %zu bytes, zlib %zu, not the same\n", bound, ours->size(),
                     zlib->size());
        __builtin_trap();
    }
    return 0;
}
