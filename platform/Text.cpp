#include "platform/Text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {
// A byte of 8-bit text that does not decode stands for itself as a lone low
// surrogate, as no valid text holds one.
constexpr char16_t EscapeBase = 0xDC00;
bool IsEscape(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// Strict UTF-8 decoding; a byte that is not part of a valid sequence becomes
// `bad`, or its escape when `escape` is set.
std::u16string DecodeUtf8(std::string_view s, char16_t bad, bool escape) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    // All of it ASCII (most text, nearly every path): each byte is its character.
    while (i < n && p[i] < 0x80) ++i;
    if (i == n) return std::u16string(p, p + n);
    i = 0;
    std::u16string out;
    out.reserve(s.size());
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            // Most text (and every path of plain letters) is ASCII: a run of it is
            // widened in one go rather than a unit at a time.
            size_t end = i + 1;
            while (end < n && p[end] < 0x80) ++end;
            const size_t at = out.size();
            out.resize(at + (end - i));
            for (size_t k = i; k < end; ++k) out[at + (k - i)] = p[k];
            i = end;
            continue;
        }
        int len = 0;
        char32_t cp = 0, min = 0;
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(escape ? static_cast<char16_t>(EscapeBase + c) : bad);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}
}  // namespace

std::u16string Utf8ToUtf16(std::string_view s, char16_t bad) { return DecodeUtf8(s, bad, false); }

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    // The ASCII start of the text (often all of it) is narrowed in one go.
    size_t i = 0;
    while (i < s.size() && s[i] < 0x80) ++i;
    out.resize(i);
    for (size_t k = 0; k < i; ++k) out[k] = static_cast<char>(s[k]);
    if (i == s.size()) return out;
    out.reserve(s.size() + s.size() / 2);
    for (; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string SystemCodePage() {
    std::string cs = nl_langinfo(CODESET);
    if (cs.empty() || cs == "ANSI_X3.4-1968" || cs == "ASCII" || cs == "US-ASCII") return "UTF-8";
    return cs;
}

namespace {
bool IsUtf8(const std::string& cs) { return cs == "UTF-8" || cs == "utf8" || cs == "UTF8"; }

// IsUtf8(SystemCodePage()) without building the name: every conversion asks it.
bool CodePageIsUtf8() {
    const char* cs = nl_langinfo(CODESET);
    if (!cs || !*cs) return true;
    for (const char* name : {"UTF-8", "ANSI_X3.4-1968", "ASCII", "US-ASCII", "utf8", "UTF8"})
        if (std::strcmp(cs, name) == 0) return true;
    return false;
}

// Converts with iconv. A unit of the input (unitSize bytes) that does not
// convert is passed to onBad, which appends what stands for it to the output.
template <typename OnBad>
std::string Iconv(const std::string& to, const std::string& from, std::string_view in, size_t unitSize, OnBad onBad) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out;
    std::vector<char> buf(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buf.data();
        size_t dstLeft = buf.size();
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf.data(), buf.size() - dstLeft);
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            if (srcLeft < unitSize) break;
            onBad(out, std::string_view(src, unitSize));
            src += unitSize;
            srcLeft -= unitSize;
        }
    }
    iconv_close(cd);
    return out;
}

void AppendLE(std::string& out, char16_t c) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
}

std::u16string FromLE(const std::string& le) {
    std::u16string out(le.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(le[2 * i]) |
                                       (static_cast<unsigned char>(le[2 * i + 1]) << 8));
    return out;
}

std::u16string SysDecode(std::string_view s, bool escape) {
    if (CodePageIsUtf8()) return DecodeUtf8(s, u'\uFFFD', escape);
    const std::string cs = SystemCodePage();
    return FromLE(Iconv("UTF-16LE", cs, s, 1, [escape](std::string& out, std::string_view unit) {
        const auto b = static_cast<unsigned char>(unit[0]);
        AppendLE(out, escape && b >= 0x80 ? static_cast<char16_t>(EscapeBase + b) : u'\uFFFD');
    }));
}

// Valid text (no escapes) in the code page.
std::string SysEncode(std::u16string_view s, const std::string& cs) {
    if (IsUtf8(cs)) return Utf16ToUtf8(s);
    std::string le;
    le.reserve(s.size() * 2);
    for (char16_t c : s) AppendLE(le, c);
    // A character the code page cannot hold becomes '?'.
    return Iconv(cs, "UTF-16LE", le, 2, [](std::string& out, std::string_view) { out.push_back('?'); });
}
}  // namespace

std::u16string SysToUtf16(std::string_view s) { return SysDecode(s, false); }

std::u16string SysNameToUtf16(std::string_view s) { return SysDecode(s, true); }

std::string Utf16ToSys(std::u16string_view s) {
    // Most paths are plain ASCII, which UTF-8 holds as it stands.
    std::string out(s.size(), '\0');
    size_t ascii = 0;
    for (; ascii < s.size() && s[ascii] < 0x80; ++ascii) out[ascii] = static_cast<char>(s[ascii]);
    if (ascii == s.size() && CodePageIsUtf8()) return out;
    const std::string cs = SystemCodePage();
    out.clear();
    size_t start = 0, i = 0;
    while (i < s.size()) {
        const char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            i += 2;
            continue;
        }
        if (IsEscape(c)) {
            out += SysEncode(s.substr(start, i - start), cs);
            out.push_back(static_cast<char>(c - EscapeBase));
            start = i + 1;
        }
        ++i;
    }
    out += SysEncode(s.substr(start), cs);
    return out;
}

std::u16string NameForDisplay(std::u16string_view s) {
    std::u16string out(s);
    for (size_t i = 0; i < out.size(); ++i) {
        const char16_t c = out[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        if (IsEscape(c)) out[i] = u'\uFFFD';
    }
    return out;
}

std::u16string U16(std::string_view utf8) { return Utf8ToUtf16(utf8); }

std::u16string U16(int64_t value) { return Utf8ToUtf16(std::to_string(value)); }
