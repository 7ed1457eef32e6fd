// Saves that were interrupted (killed, power lost) leave their new file beside the
// song. Its name tells how far the save got:
//   "a.$$$.unfinished"  still being written: may be incomplete; the song is untouched
//   "a.$$$"             complete and flushed to the disk; the song is untouched
//   "a.$$$.copying"     complete and flushed; it was being copied into the song, so
//                       the song may be half written and this file holds its new content
// (with a unique part, "a.1f3c...$$$", where the plain name was taken). Nothing here
// deletes them: only the user knows whether to keep, restore from or discard them.
#pragma once
#include <string>
#include <vector>

struct TLeftoverSave {
    std::u16string Path;  // the leftover file itself
    std::u16string Song;  // the song file it belongs to, full path (the file may be missing)
    bool Complete;        // holds the complete new file, flushed to the disk before it got its name
    bool OriginalTouched; // the save had begun writing into the song: the song may be damaged
};

// The leftovers directly in one folder (not in its subfolders), sorted by Path. Only
// regular files count; it never follows a link and never opens or deletes a file.
std::vector<TLeftoverSave> FindLeftoverSaves(const std::u16string& folder);

// The temporary name of a save of path, with the extension ext (".$$$").
std::u16string SaveTempName(const std::u16string& path, const std::u16string& ext);
// Appended to the temporary name while the new file is written, and while it is
// copied into the song.
inline constexpr char16_t kUnfinishedSuffix[] = u".unfinished";
inline constexpr char16_t kCopyingSuffix[] = u".copying";
