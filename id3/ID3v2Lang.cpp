/*
 * Converts three-byte ISO 639-2 language codes to and from text and to and from the names in
 * LanguageTable, with a small case fold for the name comparisons. A code shorter than three
 * characters is stored zero-padded and reads back as its leading characters. Code-to-name lowers
 * ASCII letters of the given code, while name-to-code folds both sides over UTF-16. The code and
 * name lists are built on first request and cached in CodeList and NameList.
 */
#include "id3/ID3v2Lang.h"

#include "platform/Text.h"

// Copies at most three characters: "en" gives {'e','n',0}, and characters past the third are
// dropped.
TISO639_2LangID MakeLangID(std::string_view code) {
    TISO639_2LangID id{0, 0, 0};
    for (size_t i = 0; i < id.size() && i < code.size(); ++i) id[i] = code[i];
    return id;
}

// Stops at the first zero byte, so {'e','n',0} gives "en" and a code without a zero gives all
// three bytes.
std::string LangIDText(const TISO639_2LangID& code) {
    size_t n = 0;
    while (n < code.size() && code[n] != 0) ++n;
    return std::string(code.data(), n);
}

// Maps a capital to its small letter for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic,
// returning any other unit unchanged; e.g. 0xC9 becomes 0xE9, while 0xD7 is kept.
char16_t FoldCase(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
    // Latin Extended-A pairs capitals and small letters as even/odd neighbours, apart
    // from a few code points around the dotless i and the final kra/apostrophe-n block.
    if (c >= 0x0100 && c <= 0x0137 && c != 0x0130) return static_cast<char16_t>(c | 1);
    // In this block the capitals are odd: 0x0139 becomes 0x013A, and even code points are already
    // small.
    if (c >= 0x0139 && c <= 0x0148) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    if (c >= 0x014A && c <= 0x0177) return static_cast<char16_t>(c | 1);
    // The small letter of this capital lies in Latin-1, at 0xFF.
    if (c == 0x0178) return 0x00FF;
    if (c >= 0x0179 && c <= 0x017E) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    if (c >= 0x0391 && c <= 0x03AB && c != 0x03A2) return static_cast<char16_t>(c + 0x20);
    // This block maps 0x50 up, e.g. 0x0401 becomes 0x0451, while the basic capitals below map 0x20
    // up.
    if (c >= 0x0400 && c <= 0x040F) return static_cast<char16_t>(c + 0x50);
    if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 0x20);
    return c;
}

std::u16string FoldCase(std::u16string_view s) {
    std::u16string r(s);
    for (auto& c : r) c = FoldCase(c);
    return r;
}

// Folding keeps the length, so unequal lengths can never match; units are compared one by one.
bool SameTextIgnoreCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

// Drops leading and trailing units at or below the space, control characters included; an
// all-blank text gives an empty string.
std::u16string TrimBlanks(std::u16string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] <= u' ') ++b;
    while (e > b && s[e - 1] <= u' ') --e;
    return std::u16string(s.substr(b, e - b));
}

namespace {
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }
}  // namespace

std::string TID3LanguageData::LanguageCodeToName(const TISO639_2LangID& code, const std::string& def) {
    // Compared over at most three characters, stopping at a zero byte: a shorter code
    // matches no row.
    const std::string given = LangIDText(code);
    if (given.size() == 3) {
        // Only the given code is lowered, so "ENG" can match only a row stored as "eng".
        for (const auto& row : LanguageTable) {
            if (AsciiLower(given[0]) == row.ID[0] && AsciiLower(given[1]) == row.ID[1] &&
                AsciiLower(given[2]) == row.ID[2])
                return Utf16ToSys(row.Name);
        }
    }
    // Reached only when no row matched, and compared in exact case: "xxx" with no matching row
    // falls to def.
    if (given == "XXX") return "Unknown";
    return def;
}

// Gives the first row whose name equals the given one ignoring case; "Unknown" maps to "XXX" only
// when no row bears that name.
TISO639_2LangID TID3LanguageData::LanguageNameToCode(const std::string& name, const TISO639_2LangID& def) {
    const std::u16string wanted = SysToUtf16(name);
    for (const auto& row : LanguageTable)
        if (SameTextIgnoreCase(wanted, row.Name)) return row.ID;
    if (SameTextIgnoreCase(wanted, u"Unknown")) return MakeLangID("XXX");
    return def;
}

// Each entry holds all three ID bytes, zeros included, unlike LangIDText.
const std::vector<std::string>& TID3LanguageData::GetCodeList() {
    if (!CodeList) {
        CodeList = std::make_unique<std::vector<std::string>>();
        CodeList->reserve(LanguageTableCount);
        for (const auto& row : LanguageTable) CodeList->push_back(std::string(row.ID.data(), row.ID.size()));
    }
    return *CodeList;
}

// Converted to the system encoding once, on the first call, in table order.
const std::vector<std::string>& TID3LanguageData::GetNameList() {
    if (!NameList) {
        NameList = std::make_unique<std::vector<std::string>>();
        NameList->reserve(LanguageTableCount);
        for (const auto& row : LanguageTable) NameList->push_back(Utf16ToSys(row.Name));
    }
    return *NameList;
}
