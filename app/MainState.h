// Process-wide state of the application, shared by the main window and the
// commands (there is one main window and one operation at a time).
#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>

#include "id3/BaseFrame.h"  // CurrentFile: the path of the file being worked on
#include "id3/ID3v2Class.h"

// The tag object of the operation in progress; never outlives that operation.
extern std::unique_ptr<TID3v2Class> CurrentTag;
// Folder of the path chosen in the last confirmed Open dialog, with its trailing "/".
extern QString CurrentDir;
// The file-grid row whose tags are shown.
extern int32_t CurrentRow;
// How the list was opened: "No", "Yes" or "Single".
extern std::string OpenMode;
extern std::string SplitMode;
extern std::string TagFromNameSeparator;
extern bool IncludeLyrics;

// Set while a file's tags are put into the widgets; edits are not recorded then.
extern bool LoadingTags;
extern bool SortCancelled;
extern int32_t FilesTotal, FilesDone;

// The application's own genre list: the engine's 193 names in the same order;
// the row number is the genre number.
extern const QStringList GenreNames;
extern int32_t UnknownGenreIndex;

constexpr int32_t BytesPerMB = 1048576;

// Columns of the file grid sgFiles; 6 and 7 have no name and stay empty.
constexpr int32_t ColSortKey = 0;
constexpr int32_t ColArtist = 1;
constexpr int32_t ColAlbum = 2;
constexpr int32_t ColSong = 3;
constexpr int32_t ColGenre = 4;
constexpr int32_t ColFileSize = 5;
constexpr int32_t ColFolder = 8;
constexpr int32_t ColFileName = 9;

// Back to the state at program start (also clears CurrentFile).
void ResetMainState();

// UTF-16 helpers between the engine's strings and Qt's.
inline QString QStr(const std::u16string& s) { return QString::fromStdU16String(s); }
inline std::u16string U16Str(const QString& s) { return s.toStdU16String(); }
