/*
 * Holds the fixed genre name table and answers lookups on it. Names are matched to indexes by a
 * case-insensitive linear scan that rejects any non-ASCII character. Genre texts such as
 * "(17)Live" or "Rock, Pop" are split into their first element, which is read as a number when it
 * is all digits and otherwise looked up by name. The shared GenreData object, the free functions
 * and the lazily built list all read the same GenreTable.
 */
#include "id3/ID3GenreData.h"

#include <string_view>

#include "id3/ID3v2Types.h"

// Index order is the numbering itself: an ID3v1 genre byte and the number in a "(n)" text index
// this array directly, so reordering or inserting a name would change what every stored genre
// number means.
const char* const GenreTable[GenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "Alt. Rock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap",
    "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes",
    "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll",
    "Hard Rock", "Folk", "Folk/Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival",
    "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech",
    "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove",
    "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul",
    "Freestyle", "Duet", "Punk Rock", "Drum Solo", "Acapella", "Euro-House", "Dance Hall", "Goa",
    "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat",
    "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian",
    "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime", "JPop", "Synthpop", "Abstract", "Art Rock",
    "Baroque", "Bhangra", "Big Beat", "Breakbeat", "Chillout", "Downtempo", "Dub", "EBM", "Eclectic",
    "Electro", "Electroclash", "Emo", "Experimental", "Garage", "Global", "IDM", "Illbient", "Industro-Goth",
    "Jam Band", "Krautrock", "Leftfield", "Lounge", "Math Rock", "New Romantic", "Nu-Breakz", "Post-Punk",
    "Post-Rock", "Psytrance", "Shoegaze", "Space Rock", "Trop Rock", "World Music", "Neoclassical",
    "Audiobook", "Audio Theatre", "Neue Deutsche Welle", "Podcast", "Indie Rock", "G-Funk", "Dubstep",
    "Garage Rock", "Psybient", "Unknown",
};

// Null until the engine creates it; the ID3v1 Assign falls back to a temporary TID3GenreData when
// it is missing.
std::unique_ptr<TID3GenreData> GenreData;

namespace {
// Spaces and control characters, as the genre texts are trimmed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Keeps trailing blanks. SplitGenreText trims only the front of rest before it looks at the first
// character, so that a leading "(" is found at index 0.
std::string TrimLeft(const std::string& s) {
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) ++b;
    return s.substr(b);
}

// Any byte up to 32, NUL included, counts as blank at either end; an all-blank text gives an empty
// string.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Lower-cases only A-Z, so the comparison does not depend on the locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The names are ASCII: a character outside ASCII can never equal one of theirs.
template <typename CharT>
bool SameAsName(std::basic_string_view<CharT> text, const char* name) {
    const std::string_view n(name);
    // Lengths are compared first, so "Rock " with a trailing blank does not match "Rock".
    if (text.size() != n.size()) return false;
    for (size_t i = 0; i < n.size(); ++i) {
        const auto c = text[i];
        // A negative char, which is a byte of 0x80 or above where char is signed, also casts to a
        // value above 0x7F. So any non-ASCII byte or UTF-16 unit ends the match.
        if (static_cast<uint32_t>(c) > 0x7F) return false;
        if (LowerAscii(static_cast<char>(c)) != LowerAscii(n[i])) return false;
    }
    return true;
}

template <typename CharT>
int32_t IndexOfName(std::basic_string_view<CharT> text) {
    // A linear scan over all 193 names that returns the lowest matching index.
    for (int32_t i = 0; i < GenreCount; ++i)
        if (SameAsName(text, GenreTable[i])) return i;
    return -1;
}
}  // namespace

std::string GenreTableName(int32_t index) {
    return (index >= 0 && index < GenreCount) ? std::string(GenreTable[index]) : std::string();
}

int32_t GenreIndexOfText(const std::u16string& name) { return IndexOfName(std::u16string_view(name)); }

int32_t TID3GenreData::GenreIndexOf(const std::string& name, int32_t def) const {
    const int32_t i = IndexOfName(std::string_view(name));
    return i >= 0 ? i : def;
}

std::string TID3GenreData::GenreIndexToName(int32_t index, const std::string& def) const {
    return (index >= 0 && index < GenreCount) ? std::string(GenreTable[index]) : def;
}

// Always writes the decimal number in parentheses, whether or not the table has a name for it: 17
// gives "(17)".
std::string TID3GenreData::GenreByteToText(uint8_t genre) const { return "(" + std::to_string(genre) + ")"; }

uint8_t TID3GenreData::GenreTextToIndex(const std::string& text, uint8_t def) const {
    // The text is trimmed and then only its first element is used. "(17)Live" gives first "17",
    // read as number 17. "Rock, Pop" gives "Rock", whose table index is also 17.
    std::string rest = Trim(text);
    std::string first;
    SplitGenreText(first, rest);
    if (IsAllDigits(first)) return static_cast<uint8_t>(IntOfText(first, def, 0, 255));
    // An unknown name gives def. The int32 result is narrowed to a byte, which holds every table
    // index and any def that is itself a byte.
    return static_cast<uint8_t>(GenreIndexOf(first, def));
}

void TID3GenreData::SplitGenreText(std::string& first, std::string& rest) const {
    first.clear();
    rest = TrimLeft(rest);
    if (rest.empty()) return;
    // A comma takes precedence over parentheses: "Rock, Pop" gives first "Rock" and leaves " Pop"
    // in rest, whose blank the next call strips.
    const size_t comma = rest.find(',');
    if (comma != std::string::npos) {
        first = Trim(rest.substr(0, comma));
        rest.erase(0, comma + 1);
        return;
    }
    const size_t open = rest.find('(');
    if (open == std::string::npos) {
        first = rest;
        rest.clear();
    } else if (open != 0) {
        first = rest.substr(0, open);
        rest.erase(0, open + 1);
    } else {
        // A leading "(n)" gives its trimmed inside as first and the trimmed text after it as rest:
        // "(17)Live" gives "17" and "Live". Without a closing parenthesis the whole remainder
        // becomes first.
        const size_t close = rest.find(')');
        if (close != std::string::npos) {
            first = Trim(rest.substr(1, close - 1));
            rest = Trim(rest.substr(close + 1));
        } else {
            first = Trim(rest.substr(1));
            rest.clear();
        }
    }
}

bool TID3GenreData::IsAllDigits(const std::string& text) const {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

void TID3GenreData::FillGenreList(TGenreList* list) const {
    if (!list) return;
    // Each item keeps its table index next to its name.
    for (int32_t i = 0; i < GenreCount; ++i) list->push_back(TGenreListItem{GenreTable[i], i});
}

TGenreList& TID3GenreData::GetGenreList() {
    // Built on the first call and kept, so later calls return the same list and any change a
    // caller makes to it persists.
    if (!genreList_) {
        genreList_ = std::make_unique<TGenreList>();
        FillGenreList(genreList_.get());
    }
    return *genreList_;
}
