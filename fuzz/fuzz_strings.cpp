// The encoded-string routines, unsynchronisation and inflate on arbitrary bytes.
#include <cstring>

#include "FuzzSupport.h"
#include "id3/EncodingFrame.h"
#include "id3/Inflate.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto encoding = ByteToEncoding(data[0] % 5 == 4 ? 9 : data[0] % 5);
    const int32_t budget = static_cast<int8_t>(data[1]) * 4;
    TMemoryStream m;
    m.Assign(data + 2, size - 2);
    std::u16string text;
    TUTF16Type order = utf16BigEndian;
    int64_t left = m.Size();
    while (left > 0) {
        int32_t b = budget > 0 && budget < left ? budget : static_cast<int32_t>(left);
        int32_t n = ReadEncodedString(m, b, encoding, text, order);
        if (n <= 0 || n > b) {
            if (n > b) __builtin_trap();  // a read never goes past its budget
            break;
        }
        left -= n;
        // What is read can be written and read back to the same text (for the UTF-16 forms).
        if (encoding == teUTF16_BOM || encoding == teUTF16) {
            TMemoryStream w;
            WriteEncodedString(w, text, encoding, order);
            w.SetPosition(0);
            std::u16string again;
            TUTF16Type o2;
            ReadEncodedString(w, static_cast<int32_t>(w.Size()), encoding, again, o2);
            if (again != text) __builtin_trap();
        }
        if (static_cast<int32_t>(EncodedSize(text, encoding == teUnknown ? teISO8859_1 : encoding)) < 1)
            __builtin_trap();
    }
    TMemoryStream u;
    u.Assign(data, size);
    ApplyUnsynchronisation(u);
    for (size_t i = 0; i + 1 < static_cast<size_t>(u.Size()); ++i)
        if (u.Bytes()[i] == 0xFF && (u.Bytes()[i + 1] & 0xE0) == 0xE0) __builtin_trap();
    RemoveUnsynchronisation(u);
    if (u.Bytes().size() != size || (size && std::memcmp(u.Bytes().data(), data, size) != 0)) __builtin_trap();
    // A compressed body never inflates past the bound its frame states.
    constexpr size_t kBound = 1 << 16;
    if (const auto inflated = InflateZlib(data, size, kBound); inflated && inflated->size() > kBound) __builtin_trap();
    return 0;
}
