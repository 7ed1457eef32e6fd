// Editing a tag object from plain values, without widgets: the form reads its
// pages (or the mass-tag dialog) into the values below, these functions apply them
// to the tag object, and the form shows what comes back. Update and Mass tag share
// one year rule, one genre rendering and one encoding rule.
#pragma once
#include <QString>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "id3/Conversion.h"

class TBaseFrame;
class TID3v2Class;

// Which of the ten common ID3v2 fields the user changed since the file was shown
// (the "Tag" numbers 1 to 10 of the V2 page's widgets).
struct TChangedFields {
    bool Artist = false, OtherArtists = false, Title = false, Album = false, Track = false, Tracks = false,
         Year = false, Genre = false, Group = false, Refinement = false;
    // Sets the flag of a "Tag" number; any other number is ignored.
    void Set(int tagNumber);
};

// One row of the genre grids: its text as shown, and whether it is a row of the
// "ID3 Defined" grid (a genre name, maybe followed by ":" and a refinement).
struct TGenreRow {
    QString text;
    bool id3Defined = false;
};

// The values of the "V 1.x Text Tags" page. genreIndex is the drop-down's item
// index: a genre number, kUnknownGenre for "Unknown", -1 for no selection.
struct TV1PageValues {
    QString artist, title, album, comment;
    int track = 0, year = 0, genreIndex = -1;
};

// The values of the "V 2.x Text Tags" page.
struct TV2PageValues {
    QString artist, otherArtists, title, album, group, refinement;
    int track = 0, tracks = 0, year = 0;
    std::vector<TGenreRow> genres;  // "ID3 Defined" rows, then "User Defined" rows
};

// The values of the mass-tag dialog; an empty text or a year below 1 leaves the
// field as the file holds it.
struct TMassTagValues {
    QString artist, album, genre;
    int year = 0;
};

// A text for a column of the file list (the column constants of MainState.h).
using TListCell = std::pair<int, QString>;

namespace TagEditing {

// The drop-down item of the genre "Unknown" (the last of the genre list).
inline constexpr int kUnknownGenre = 192;

// The major version a save with the version word gives the tag: the word's own,
// or for 0: a 2.3 or 2.4 tag keeps its version, a 2.2 tag becomes 2.3 and a file
// without an ID3v2 tag gets 2.4.
int SavedMajor(const TID3v2Class& tag, uint16_t versionWord);

// The first frame of the id, or a new one added to the tag. A frame held as
// stored bytes (compressed, encrypted, an unknown encoding) cannot take a value:
// it is replaced, in its place, by a new frame of its kind.
TBaseFrame* TakeOrAddFrame(TID3v2Class& tag, const char* id);

// The encoding rule: a frame that keeps ISO-8859-1 would write "?" for a
// character beyond it, so such a frame is switched to UTF-16 with a byte-order mark.
void MakeEncodingHold(TBaseFrame* frame, const std::u16string& text);

// Writes a text field into the first frame of the id (found or added): a 2.4 tag
// takes "A / B" back as a text list. Raises for a frame of another class.
void PutText(TID3v2Class& tag, const char* id, const QString& text, int savedMajor);

// The year rule, the engine's (PutYearIntoTag of id3/Conversion.h): the year goes
// into the frame the saved version holds years in (TDRC in 2.4, TYER before), found
// or added, keeping the month, day and time the tag held; date frames of the other
// version take the year too or go, so that every reader shows the new year. A year
// outside 1 to 9999 is refused with a message naming the year field, before the tag
// changes. Returns what the saved version's frames could not keep of the date.
TConversionReport PutYear(TID3v2Class& tag, int year, int savedMajor);

// The year frame the pages show: the saved version's own, else the other one;
// null when the tag has neither.
TBaseFrame* ShownYearFrame(const TID3v2Class& tag);

// The genre rendering: the rows become the entries of the first TCON frame (found
// or added; entries beyond the rows are emptied, and the frame's clean-up drops
// them); no row removes the frame. Returns the rows joined by "/", as the file
// list shows them after the edit.
QString PutGenres(TID3v2Class& tag, const std::vector<TGenreRow>& rows);

// The ID3v1 tag from the V1 page (found or added). A field is set only when the
// page no longer shows what the file holds, so untouched fields keep their stored
// bytes; a text the field cannot hold raises, naming the field. Returns what the
// tag has to cut (a comment that leaves its last two characters to the track
// number), in words for the status line; empty when nothing is cut.
QString ApplyV1Page(TID3v2Class& tag, const TV1PageValues& page);
// Marks the ID3v1 tag deleted (the save cuts it off).
void RemoveV1(TID3v2Class& tag);

// The changed fields of the V2 page. Returns the texts the file list shows for
// them once the file is written; yearNotKept receives what the year edit could not
// keep of the date (PutYear).
std::vector<TListCell> ApplyV2Page(TID3v2Class& tag, const TV2PageValues& page, const TChangedFields& changed,
                                   int savedMajor, TConversionReport* yearNotKept = nullptr);
// Marks deleted the first frame of each field of the V2 page.
void RemoveV2Fields(TID3v2Class& tag);
// The artist, album, song and genre texts the file list reads from the tag now.
std::vector<TListCell> ListTexts(TID3v2Class& tag);

// Mass tag: the filled fields of the dialog into the tag; true when any was.
// yearNotKept receives what the year edit could not keep of the date (PutYear).
bool ApplyMassTag(TID3v2Class& tag, const TMassTagValues& values, int savedMajor,
                  TConversionReport* yearNotKept = nullptr);
// Mass tag's values as the year rule takes them, asked once before the first file:
// a year to write (above 0) outside 1 to 9999 is refused with the rule's message
// (EMortelSaveException), and no file is touched.
void RefuseMassTagYear(const TMassTagValues& values);

}  // namespace TagEditing
