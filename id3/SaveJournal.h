// The journal of a save and the repair of an interrupted one.
//
// Before the first byte of a song changes, a save makes a journal beside it durable:
// a file whose header says it is this program's, which song it belongs to (device,
// inode, sizes) and, per range the save will overwrite, checksums of the old and of
// the new bytes. An in-place save keeps the old bytes of its ranges in the journal
// (undo); a copy into a hard-linked original keeps the complete new content (redo);
// a save by rename names its new file there. Once the song is written and flushed,
// the journal goes.
//
// Whoever meets a song with a journal (the Open of its folder, a load or a save of
// it, a batch command before it moves it) puts the song back to wholly old, finishes
// an interrupted copy, or recognises it as wholly new, then removes the journal and
// flushes the folder. A file is a journal only by its header: nothing else is ever
// touched or reported, whatever its name.
#pragma once
#include <string>
#include <vector>

enum class TRepairOutcome {
    NeverTouched,   // the save stopped before the song changed: the song is as it was
    RolledBack,     // the song was partly written: its old bytes were put back
    AlreadyNew,     // the save had finished the song: only its journal was left
    RolledForward,  // an interrupted copy into the song was finished from the journal
    LeftAlone,      // the song changed since, is gone, or could not be written: nothing was touched
};

struct TRepairReport {
    std::u16string Song;     // the song, full path; empty when no file of the folder is the journal's song
    std::u16string Journal;  // the journal (or the new file it names), full path
    TRepairOutcome Outcome;
    std::u16string Cause;    // with LeftAlone: why, in words (the system's cause where there is one)
};

// Repairs every song of folder (not of its subfolders) that has a journal. What it
// did is also kept for TakeRepairReports.
std::vector<TRepairReport> RepairInterruptedSaves(const std::u16string& folder);

// Repairs the one song at path, where it lives (symbolic links resolved), if it has a
// journal. Cheap when its folder holds none (no folder listing while the folder is
// unchanged since the last look). What it did is also kept for TakeRepairReports.
std::vector<TRepairReport> RepairInterruptedSave(const std::u16string& songPath);

// Every repair made since the last call, by whatever met the song (an Open, a load, a
// save, a batch command), each once.
std::vector<TRepairReport> TakeRepairReports();
