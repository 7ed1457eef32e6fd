#include "id3/ExtendedHeader.h"

#include <algorithm>
#include <array>
#include <utility>

#include "id3/ID3v2Types.h"

namespace {

// The extended header's bytes after its length field, in the two layouts. 2.3: two
// flag bytes (CRC present: $8000), the padding size, then the CRC when flagged. 2.4:
// the count of flag bytes (1), the flags, then for each of update ($40), CRC ($20)
// and restrictions ($10) a length byte (0, 5, 1) and that many data bytes.
constexpr uint8_t kExt24Update = 0x40, kExt24Crc = 0x20, kExt24Restrictions = 0x10;

bool Ext23LayoutKnown(const std::vector<uint8_t>& b) {
    if (b.size() < 6) return false;
    return b.size() == ((b[0] & 0x80) ? 10u : 6u);
}

bool Ext24LayoutKnown(const std::vector<uint8_t>& b) {
    if (b.size() < 2 || b[0] != 1 || (b[1] & 0x8F) != 0) return false;
    size_t at = 2;
    const std::pair<uint8_t, uint8_t> parts[] = {{kExt24Update, 0}, {kExt24Crc, 5}, {kExt24Restrictions, 1}};
    for (const auto& [flag, length] : parts) {
        if (!(b[1] & flag)) continue;
        if (at >= b.size() || b[at] != length) return false;
        at += 1 + length;
    }
    return at == b.size();
}

}  // namespace

bool ExtendedHeaderLayoutKnown(const std::vector<uint8_t>& held, int major) {
    return major == 3 ? Ext23LayoutKnown(held) : major == 4 && Ext24LayoutKnown(held);
}

uint32_t Crc32(const uint8_t* data, size_t count) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Makes the written extended header tell the truth about the tag it heads.
void RefreshExtendedHeader(uint8_t* tag, int major, int64_t framesEnd, int64_t tagEnd) {
    uint8_t* ext = tag + 14;
    const int64_t framesStart =
        14 + static_cast<int64_t>(major == 3 ? BigEndian32(tag + 10) : SyncsafeDecode(tag + 10) - 4);
    if (major == 3) {
        const auto padding = BigEndianBytes32(static_cast<uint32_t>(tagEnd - framesEnd));
        std::copy(padding.begin(), padding.end(), ext + 2);
        if (!(ext[0] & 0x80)) return;
        const auto crc = BigEndianBytes32(Crc32(tag + framesStart, static_cast<size_t>(framesEnd - framesStart)));
        std::copy(crc.begin(), crc.end(), ext + 6);
        return;
    }
    if (!(ext[1] & kExt24Crc)) return;
    uint8_t* crcField = ext + 2 + ((ext[1] & kExt24Update) ? 1 : 0) + 1;
    const uint32_t crc = Crc32(tag + framesStart, static_cast<size_t>(tagEnd - framesStart));
    for (int i = 4; i >= 0; --i) crcField[4 - i] = static_cast<uint8_t>((crc >> (7 * i)) & 0x7F);
}

