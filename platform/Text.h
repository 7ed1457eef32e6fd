// Text conversions: UTF-8/UTF-16, the system code page (the locale's character set)
// and a few helpers for building messages.
#pragma once
#include <string>
#include <string_view>

// Strict UTF-8 to UTF-16; each byte that is not part of a valid sequence becomes `bad`.
std::u16string Utf8ToUtf16(std::string_view s, char16_t bad = u'\uFFFD');
// UTF-16 to UTF-8; an unpaired surrogate is written as U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

// 8-bit text in the system code page <-> UTF-16. A plain C/POSIX (ASCII) locale is
// treated as UTF-8 so that non-ASCII file names still round-trip.
// A byte that does not decode becomes U+FFFD here; Utf16ToSys turns each lone
// U+DC80..U+DCFF back into the byte it stands for (see SysNameToUtf16).
std::u16string SysToUtf16(std::string_view s);
std::string Utf16ToSys(std::u16string_view s);

// A file name or path from the system: each byte that does not decode in the
// code page becomes the lone surrogate U+DC00 + byte (0x80..0xFF), so that
// Utf16ToSys gives back exactly the bytes the system gave, whatever they are.
std::u16string SysNameToUtf16(std::string_view s);
// Text from SysNameToUtf16 for showing or for a tag: every stand-in for an
// undecodable byte becomes U+FFFD.
std::u16string NameForDisplay(std::u16string_view s);
// The code page's name as the conversion uses it (for example "UTF-8").
std::string SystemCodePage();

// Shorthands for building messages from ASCII/UTF-8 literals and numbers.
std::u16string U16(std::string_view utf8);
std::u16string U16(int64_t value);
