// The engine's genre numbering: the fixed table of 193 genre names (an ID3v1 genre
// byte is an index into it) and the object that answers questions about it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Number of genre names: 0 "Blues" .. 191 "Psybient", 192 "Unknown".
constexpr int32_t GenreCount = 193;
// The names in index order (ASCII, 8-bit).
extern const char* const GenreTable[GenreCount];
// The name of an index 0..GenreCount-1; empty for any other index. Meant for code
// that keeps its own copy of the names (the application's genre lists).
std::string GenreTableName(int32_t index);

// One line of a genre list: the name, with its index as the line's object.
struct TGenreListItem {
    std::string Name;
    int32_t Index = 0;
};
using TGenreList = std::vector<TGenreListItem>;

class TID3GenreData {
public:
    TID3GenreData() = default;
    TID3GenreData(const TID3GenreData&) = delete;
    TID3GenreData& operator=(const TID3GenreData&) = delete;

    // The first index whose name equals the given name ignoring case, else def.
    int32_t GenreIndexOf(const std::string& name, int32_t def) const;
    // The name of an index 0..192, else def.
    std::string GenreIndexToName(int32_t index, const std::string& def) const;
    // "(" + the byte in decimal + ")"; 255 gives (255).
    std::string GenreByteToText(uint8_t genre) const;
    // The genre number of a genre text such as (17)Live, 17, Rock or "Rock, Pop".
    // A number that does not fit into a byte gives def (300 is not genre 44).
    uint8_t GenreTextToIndex(const std::string& text, uint8_t def) const;
    // Takes the first element off rest into first.
    void SplitGenreText(std::string& first, std::string& rest) const;
    // True when every character is 0..9, also for an empty text.
    bool IsAllDigits(const std::string& text) const;
    // Appends the 193 names in index order; does nothing for a null list.
    void FillGenreList(TGenreList* list) const;
    // Built on first use (index order, not sorted); the object keeps owning it.
    TGenreList& GetGenreList();

private:
    std::unique_ptr<TGenreList> genreList_;
};

// The one process-wide object the genre frames use; created by the engine's
// start-up before any file is read and freed at its shut-down. While it does not
// exist, genre entries do nothing with genre numbers.
extern std::unique_ptr<TID3GenreData> GenreData;

// Case-insensitive search of the table on a UTF-16 text (the names are ASCII, so a
// text with other characters never matches); -1 when no name matches.
int32_t GenreIndexOfText(const std::u16string& name);
