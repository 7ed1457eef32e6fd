// ISO 639-2 language codes and their English names, as the comment and lyrics
// frames use them, and the case-insensitive text comparisons shared by the frames
// that match texts without regard to case.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A three-letter code as stored in a frame: exactly three bytes, no terminator.
using TISO639_2LangID = std::array<char, 3>;

struct TISO639_2Entry {
    TISO639_2LangID ID;     // lower-case code
    const char16_t* Name;   // English name (UTF-16, so names such as "Volapük" survive any locale)
};

constexpr int LanguageTableCount = 494;
// One row per code and name; the row order decides which row a lookup finds first.
extern const TISO639_2Entry LanguageTable[LanguageTableCount];

// ISO 3166-1 countries: two-letter code, top-level domain and English name, in code
// order. Nothing in the program reads the table.
struct TISO3166_1Entry {
    std::array<char, 2> Code;  // upper-case code, no terminator
    const char* Domain;        // for example ".ad"
    const char16_t* Name;      // English name (UTF-16, as the language names)
};
constexpr int CountryTableCount = 249;
extern const TISO3166_1Entry CountryTable[CountryTableCount];

// Code from text: the first three characters, zero-filled when shorter.
TISO639_2LangID MakeLangID(std::string_view code);
// The characters of a code up to its first zero byte.
std::string LangIDText(const TISO639_2LangID& code);

class TID3LanguageData {
public:
    TID3LanguageData() = default;
    ~TID3LanguageData() = default;
    TID3LanguageData(const TID3LanguageData&) = delete;
    TID3LanguageData& operator=(const TID3LanguageData&) = delete;

    // The name (8-bit text in the system code page) of the first row whose code equals
    // the given one without regard to case; otherwise "Unknown" for exactly "XXX",
    // otherwise def.
    std::string LanguageCodeToName(const TISO639_2LangID& code, const std::string& def);
    // The code of the first row whose name (system code page) equals the given one
    // without regard to case; otherwise "XXX" for "Unknown" in any case, otherwise def.
    TISO639_2LangID LanguageNameToCode(const std::string& name, const TISO639_2LangID& def);

    // Codes, respectively names (system code page), of all rows in table order; built
    // on first call and owned by the object.
    const std::vector<std::string>& GetCodeList();
    const std::vector<std::string>& GetNameList();

private:
    std::unique_ptr<std::vector<std::string>> NameList;
    std::unique_ptr<std::vector<std::string>> CodeList;
};

// Simple case folding of one UTF-16 code unit (ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic capitals to their small letters); enough for names and credits.
char16_t FoldCase(char16_t c);
std::u16string FoldCase(std::u16string_view s);
bool SameTextIgnoreCase(std::u16string_view a, std::u16string_view b);
// Removes characters up to U+0020 (blanks and control characters) from both ends.
std::u16string TrimBlanks(std::u16string_view s);
