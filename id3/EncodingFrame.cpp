#include "id3/EncodingFrame.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

TBodyBytes::TBodyBytes(TStream& stream) {
    // A body is mostly a whole stream in memory, read from its start: one look.
    const int64_t size = stream.Size();
    if (size <= 0) return;
    const uint8_t* p = stream.Peek(size);
    const int64_t n = p ? size : size - stream.Position();
    if (n <= 0) return;
    if (p || (p = stream.Peek(n))) {
        data_ = p;
        size_ = n;
        return;
    }
    // Only frame bodies come here, which the tag's size bounds.
    copy_ = std::make_unique<uint8_t[]>(static_cast<size_t>(n));
    size_ = std::max<int64_t>(stream.Read(copy_.get(), n), 0);
    data_ = copy_.get();
    start_ = size_;
}

TTextEncoding ByteToEncoding(uint8_t b) { return b <= 3 ? static_cast<TTextEncoding>(b) : teUnknown; }

uint8_t EncodingToByte(TTextEncoding e) { return e <= teUTF8 ? static_cast<uint8_t>(e) : 255; }

int32_t EncodingCharSize(TTextEncoding e) { return (e == teUTF16_BOM || e == teUTF16) ? 2 : 1; }

int32_t EncodedSize(const std::u16string& text, TTextEncoding e) {
    const auto n = static_cast<int32_t>(text.size());
    switch (e) {
        case teISO8859_1: return n + 1;
        case teUTF16_BOM: return 2 * (n + 1) + 2;
        case teUTF16: return 2 * (n + 1);
        case teUTF8: return static_cast<int32_t>(Utf16ToUtf8(text).size()) + 1;
        default: return n + 1;
    }
}

std::u16string Latin1ToUtf16(const std::string& s) {
    std::u16string r(s.size(), u'\0');
    for (size_t i = 0; i < s.size(); ++i) r[i] = static_cast<unsigned char>(s[i]);
    return r;
}

std::string Utf16ToLatin1(const std::u16string& s) {
    std::string r(s.size(), '\0');
    for (size_t i = 0; i < s.size(); ++i) r[i] = s[i] <= 0xFF ? static_cast<char>(s[i]) : '?';
    return r;
}

std::u16string DecodeUtf8Text(std::string_view bytes, bool& invalid) {
    // ASCII, as most of it is, reads as itself.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (std::all_of(p, p + bytes.size(), [](unsigned char c) { return c < 0x80; }))
        return std::u16string(p, p + bytes.size());
    std::u16string text = Utf8ToUtf16(bytes, u'?');
    if (Utf16ToUtf8(text) == bytes) return text;
    // Not UTF-8: most often ISO-8859-1 written under the wrong encoding byte, which
    // reads best as such (the stored bytes stay for the save, see TEncodingFrame).
    invalid = true;
    return Latin1ToUtf16(std::string(bytes));
}

namespace {
bool IsZeroUnit(const uint8_t* p) {
    uint16_t unit;
    std::memcpy(&unit, p, 2);
    return unit == 0;
}

// One string from n bytes in memory (n: what the stream holds within the budget, or
// one unit more for UTF-16, whose first unit is always read).
int32_t ScanEncodedString(const uint8_t* p, int64_t n, int32_t maxBytes, TTextEncoding e, std::u16string& text,
                          TUTF16Type& byteOrder, bool& invalid) {
    if (EncodingCharSize(e) == 2) {
        const int64_t limit = maxBytes & ~1;
        int64_t from = 0;  // the first unit of the text
        if (e == teUTF16_BOM && n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
            byteOrder = p[0] == 0xFF ? utf16LittleEndian : utf16BigEndian;
            from = 2;
            if (from >= limit) return 2;
        }
        // Finds the end first, so that the text is sized once: a zero unit ends it (and
        // is consumed), so does the budget (the first unit is read whatever it is); a
        // partial unit is consumed but is not text.
        const int64_t budgetEnd = std::max<int64_t>(limit, from + 2);
        const int64_t wholeEnd = from + ((n - from) & ~int64_t{1});
        const int64_t stop = std::min(budgetEnd, wholeEnd);
        int64_t end = from;
        while (end < stop && !IsZeroUnit(p + end)) end += 2;
        int64_t consumed;
        if (end < stop) {
            consumed = end + 2;
        } else if (end >= budgetEnd) {
            consumed = end;
        } else {
            consumed = n;
            invalid = invalid || n - end == 1;  // half a unit: no character of the text
        }
        const size_t length = static_cast<size_t>((end - from) / 2);
        text = std::u16string(length, u'\0');
        char16_t* out = text.data();
        const uint8_t* in = p + from;
        const bool big = e == teUTF16 || byteOrder == utf16BigEndian;
        if (big == (std::endian::native == std::endian::big)) {
            // The machine's own order: the units as they stand.
            std::memcpy(out, in, length * 2);
        } else if (big) {
            for (size_t k = 0; k < length; ++k) out[k] = static_cast<char16_t>((in[2 * k] << 8) | in[2 * k + 1]);
        } else {
            for (size_t k = 0; k < length; ++k) out[k] = static_cast<char16_t>((in[2 * k + 1] << 8) | in[2 * k]);
        }
        return static_cast<int32_t>(consumed);
    }
    const void* zero = std::memchr(p, 0, static_cast<size_t>(n));
    const int64_t end = zero ? static_cast<const uint8_t*>(zero) - p : n;
    const int64_t consumed = end < n ? end + 1 : n;  // the terminator counts
    const std::string_view bytes(reinterpret_cast<const char*>(p), static_cast<size_t>(end));
    if (e == teUTF8) {
        text = DecodeUtf8Text(bytes, invalid);
    } else {
        // Each byte is its character: the text is built from them in one pass.
        text = std::u16string(p, p + end);
    }
    return static_cast<int32_t>(consumed);
}
}  // namespace

int32_t ReadEncodedString(TStream& stream, int32_t maxBytes, TTextEncoding e, std::u16string& text,
                          TUTF16Type& byteOrder) {
    bool invalid = false;
    return ReadEncodedString(stream, maxBytes, e, text, byteOrder, invalid);
}

int32_t ReadEncodedString(TStream& stream, int32_t maxBytes, TTextEncoding e, std::u16string& text,
                          TUTF16Type& byteOrder, bool& invalid) {
    text.clear();
    byteOrder = utf16LittleEndian;
    int32_t consumed = 0;
    if (maxBytes <= 0) return 0;
    const int64_t start = stream.Position();
    {
        // Fast path over bytes already in memory; the same steps as the loop below.
        const bool wide = EncodingCharSize(e) == 2;
        const int64_t left = stream.Size() - start;
        const int64_t want = std::min<int64_t>(left, wide ? std::max<int64_t>(maxBytes & ~1, 2) : maxBytes);
        if (const uint8_t* p = want > 0 ? stream.Peek(want) : nullptr) {
            consumed = ScanEncodedString(p, want, maxBytes, e, text, byteOrder, invalid);
            stream.Seek(consumed, SeekOrigin::Current);
            return consumed;
        }
    }
    if (EncodingCharSize(e) == 2) {
        const int64_t limit = maxBytes & ~1;
        for (;;) {
            uint8_t b[2];
            int64_t got = stream.Read(b, 2);
            consumed += static_cast<int32_t>(got);
            if (got < 2) {
                invalid = invalid || got == 1;
                break;
            }
            const int64_t pos = stream.Position() - start;
            char16_t unit;
            if (e == teUTF16_BOM && pos == 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
                byteOrder = b[0] == 0xFF ? utf16LittleEndian : utf16BigEndian;
                if (pos >= limit) break;
                continue;
            }
            if (e == teUTF16 || byteOrder == utf16BigEndian) unit = static_cast<char16_t>((b[0] << 8) | b[1]);
            else unit = static_cast<char16_t>((b[1] << 8) | b[0]);
            if (unit == 0) break;
            text.push_back(unit);
            if (pos >= limit) break;
        }
        return consumed;
    }
    const int64_t size = stream.Size();
    std::string bytes;
    for (;;) {
        uint8_t b;
        int64_t got = stream.Read(&b, 1);
        consumed += static_cast<int32_t>(got);
        if (got < 1 || b == 0) break;
        bytes.push_back(static_cast<char>(b));
        const int64_t pos = stream.Position();
        if (pos - start >= maxBytes || pos >= size) break;
    }
    text = e == teUTF8 ? DecodeUtf8Text(bytes, invalid) : Latin1ToUtf16(bytes);
    return consumed;
}

int32_t ReadEncodedString(TBodyBytes& body, int32_t maxBytes, TTextEncoding e, std::u16string& text,
                          TUTF16Type& byteOrder, bool& invalid) {
    // The steps of the stream's read above, over bytes in memory.
    text.clear();
    byteOrder = utf16LittleEndian;
    if (maxBytes <= 0) return 0;
    const bool wide = EncodingCharSize(e) == 2;
    const int64_t want = std::min<int64_t>(body.Left(), wide ? std::max<int64_t>(maxBytes & ~1, 2) : maxBytes);
    if (want <= 0) return 0;
    const int32_t consumed = ScanEncodedString(body.At(), want, maxBytes, e, text, byteOrder, invalid);
    body.Skip(consumed);
    return consumed;
}

void WriteEncodedString(TStream& stream, const std::u16string& text, TTextEncoding e, TUTF16Type byteOrder) {
    std::string out;
    switch (e) {
        case teISO8859_1:
            out = Utf16ToLatin1(text);
            out.push_back('\0');
            break;
        case teUTF16_BOM:
        case teUTF16: {
            const bool big = e == teUTF16 || byteOrder == utf16BigEndian;
            out.reserve(text.size() * 2 + 4);
            if (e == teUTF16_BOM) out += big ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
            for (char16_t c : text) {
                char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
                out.push_back(big ? hi : lo);
                out.push_back(big ? lo : hi);
            }
            out.append(2, '\0');
            break;
        }
        case teUTF8:
            out = Utf16ToUtf8(text);
            out.push_back('\0');
            break;
        default: return;
    }
    stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

void WriteTerminator(TStream& stream, TTextEncoding e) {
    static const uint8_t zeros[2] = {0, 0};
    stream.WriteBuffer(zeros, EncodingCharSize(e));
}

int64_t ReadEncodedStrings(TStream& stream, int64_t maxBytes, TTextEncoding e, TTextList& values,
                           TUTF16Type& byteOrder) {
    bool invalid = false;
    return ReadEncodedStrings(stream, maxBytes, e, values, byteOrder, invalid);
}

namespace {
template <typename Source>
int64_t ReadStringsFrom(Source& source, int64_t maxBytes, TTextEncoding e, TTextList& values, TUTF16Type& byteOrder,
                        bool& invalid) {
    values.clear();
    int64_t rest = maxBytes;
    while (rest > 0) {
        std::u16string text;
        const int32_t used = ReadEncodedString(source, static_cast<int32_t>(std::min<int64_t>(rest, INT32_MAX)), e,
                                               text, byteOrder, invalid);
        if (used <= 0) break;  // the stream ended before the budget did
        rest -= used;
        values.push_back(std::move(text));
    }
    // Zero bytes after the last value pad the body (or are half a UTF-16 unit): they
    // are no values to show, edit or carry into another version. Readers differ on
    // them (TagLib sees none, mutagen an empty value each), so an untouched frame
    // keeps them: its values do not write these bytes again.
    if (!values.empty() && values.back().empty()) {
        invalid = true;
        while (!values.empty() && values.back().empty()) values.pop_back();
    }
    return maxBytes > 0 ? maxBytes - rest : 0;
}
}  // namespace

int64_t ReadEncodedStrings(TStream& stream, int64_t maxBytes, TTextEncoding e, TTextList& values,
                           TUTF16Type& byteOrder, bool& invalid) {
    return ReadStringsFrom(stream, maxBytes, e, values, byteOrder, invalid);
}

int64_t ReadEncodedStrings(TBodyBytes& body, int64_t maxBytes, TTextEncoding e, TTextList& values,
                           TUTF16Type& byteOrder, bool& invalid) {
    return ReadStringsFrom(body, maxBytes, e, values, byteOrder, invalid);
}

void WriteEncodedStrings(TStream& stream, const TTextList& values, TTextEncoding e, TUTF16Type byteOrder) {
    for (const auto& v : values) WriteEncodedString(stream, v, e, byteOrder);
}

int64_t EncodedListSize(const TTextList& values, TTextEncoding e) {
    int64_t size = 0;
    for (const auto& v : values) size += EncodedSize(v, e);
    return size;
}

std::u16string JoinTextList(const TTextList& values, std::u16string_view separator) {
    std::u16string r;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) r += separator;
        r += values[i];
    }
    return r;
}

TTextList SplitTextList(std::u16string_view text, std::u16string_view separator) {
    TTextList r;
    if (separator.empty()) return {std::u16string(text)};
    for (;;) {
        const size_t at = text.find(separator);
        r.emplace_back(text.substr(0, at));
        if (at == std::u16string_view::npos) break;
        text.remove_prefix(at + separator.size());
    }
    return r;
}

TTextList ListForVersion(const TTextList& values, uint16_t version, bool readBelow24) {
    // Below 2.4, zero bytes at the end of a text are padding that readers of those
    // versions pass over; a 2.4 reader would see each as an empty value, so they are
    // not carried into a 2.4 list.
    size_t count = values.size();
    while (readBelow24 && version >= 0x0400 && count > 1 && values[count - 1].empty()) --count;
    const TTextList kept(values.begin(), values.begin() + static_cast<ptrdiff_t>(count));
    if (kept.size() <= 1 || version >= 0x0400 || readBelow24) return kept;
    return {JoinTextList(kept, kV23ListSeparator)};
}

int32_t ReadLatin1String(TStream& stream, int32_t maxBytes, std::string& text) {
    std::u16string t;
    TUTF16Type order;
    int32_t n = ReadEncodedString(stream, maxBytes, teISO8859_1, t, order);
    text = Utf16ToLatin1(t);
    return n;
}

void WriteLatin1String(TStream& stream, const std::string& text) {
    WriteEncodedString(stream, Latin1ToUtf16(text), teISO8859_1, utf16BigEndian);
}

// ---------------------------------------------------------------- TEncodingFrame

TEncodingFrame::TEncodingFrame() = default;

void TEncodingFrame::CheckEncoding() {
    if (Encoding != teUnknown) return;
    std::u16string id = SysToUtf16(GetFrameID());
    ShowMessage(u"5: text encoding teUnknown is invalid for frame " + id);
    throw EMortelTextEncodingInvalid(u"frame \"" + id + u"\": text encoding teUnknown is invalid!");
}

uint32_t TEncodingFrame::GetDataSize(uint16_t) {
    CheckEncoding();
    return 1;
}

bool TEncodingFrame::SaveToStream(TStream&, uint16_t version) {
    CheckEncoding();
    AdjustEncoding(version);
    return true;
}

void TEncodingFrame::AdjustEncoding(uint16_t version) {
    if (version < 0x0400 && (Encoding == teUTF16 || Encoding == teUTF8)) Encoding = teUTF16_BOM;
}

bool TEncodingFrame::ReadEncodingByte(TStream& stream) {
    BytesInvalidForEncoding = false;
    storedBody_.clear();
    renderedAtLoad_.clear();
    uint8_t b;
    if (stream.Read(&b, 1) != 1) return false;
    Encoding = ByteToEncoding(b);
    return true;
}

bool TEncodingFrame::ReadEncodingByte(TBodyBytes& body) {
    BytesInvalidForEncoding = false;
    storedBody_.clear();
    renderedAtLoad_.clear();
    if (body.Left() < 1) return false;
    Encoding = ByteToEncoding(*body.At());
    body.Skip(1);
    return true;
}

int32_t TEncodingFrame::ReadString(TStream& stream, int32_t budget, std::u16string& text) {
    return ReadEncodedString(stream, budget, Encoding, text, ByteOrder, BytesInvalidForEncoding);
}

int32_t TEncodingFrame::ReadString(TBodyBytes& body, std::u16string& text) {
    const int32_t budget = static_cast<int32_t>(std::min<int64_t>(body.Left(), INT32_MAX));
    return ReadEncodedString(body, budget, Encoding, text, ByteOrder, BytesInvalidForEncoding);
}

void TEncodingFrame::WriteString(TStream& stream, const std::u16string& text) {
    WriteEncodedString(stream, text, Encoding, ByteOrder);
}

void TEncodingFrame::ReadStrings(TBodyBytes& body, TTextList& values, uint16_t version) {
    ListReadBelow24 = version < 0x0400;
    // Most bodies hold one value, read before: nothing is left for a list.
    if (body.Left() <= 0) values.clear();
    else ReadEncodedStrings(body, body.Left(), Encoding, values, ByteOrder, BytesInvalidForEncoding);
}

void TEncodingFrame::ReadValues(TBodyBytes& body, std::u16string& first, TTextList& more, uint16_t version) {
    // The first string of a body with bytes left always takes some of them.
    first.clear();
    if (body.Left() > 0) ReadString(body, first);
    ReadStrings(body, more, version);
}

void TEncodingFrame::WriteStrings(TStream& stream, const TTextList& values, uint16_t version) {
    WriteEncodedStrings(stream, ListForVersion(values, version, ListReadBelow24), Encoding, ByteOrder);
}

int64_t TEncodingFrame::StringsSize(const TTextList& values, uint16_t version) const {
    return EncodedListSize(ListForVersion(values, version, ListReadBelow24), Encoding);
}

std::string TEncodingFrame::RenderedBody(uint16_t version) {
    // Rendering must leave the frame as it is: the encoding adjustment of a save and
    // the cleared Modified of a save are put back.
    const TTextEncoding encoding = Encoding;
    const TUTF16Type order = ByteOrder;
    const bool modified = Modified;
    TMemoryStream out;
    rendering_ = true;
    try {
        SaveToStream(out, version);
    } catch (...) {
        out.Clear();
    }
    rendering_ = false;
    Encoding = encoding;
    ByteOrder = order;
    Modified = modified;
    std::string bytes(static_cast<size_t>(out.Size()), '\0');
    out.SetPosition(0);
    if (!bytes.empty()) out.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

void TEncodingFrame::KeepStoredBodyIfInvalid(const TBodyBytes& body, uint16_t version) {
    storedBody_.clear();
    renderedAtLoad_.clear();
    if (!BytesInvalidForEncoding) return;
    storedMajor_ = MajorOf(version);
    renderedAtLoad_ = RenderedBody(version);
    storedBody_.assign(reinterpret_cast<const char*>(body.Data()), static_cast<size_t>(body.Size()));
}

bool TEncodingFrame::StoredBodyApplies(uint16_t version) {
    if (storedBody_.empty() || rendering_ || MajorOf(version) != storedMajor_) return false;
    if (RenderedBody(version) == renderedAtLoad_) return true;
    // Edited: the values as they stand now are written, and the stored bytes go.
    storedBody_.clear();
    renderedAtLoad_.clear();
    return false;
}

int64_t TEncodingFrame::StoredBodySize(uint16_t version) {
    return StoredBodyApplies(version) ? static_cast<int64_t>(storedBody_.size()) : -1;
}

bool TEncodingFrame::WriteStoredBody(TStream& stream, uint16_t version) {
    if (!StoredBodyApplies(version)) return false;
    stream.WriteBuffer(storedBody_.data(), static_cast<int64_t>(storedBody_.size()));
    Modified = false;
    return true;
}
