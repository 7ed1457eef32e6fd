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
// it, a batch command before it moves it) holds the song's lock, proves the journal
// its own (a regular file of the program's user, writable by that user alone, no
// longer than its header says) and the song as this save left it (each
// piece of each range wholly old or wholly new), then puts the song back to wholly
// old, finishes an interrupted copy, or recognises it as wholly new, and removes the
// journal. A journal the song no longer bears out goes without touching the song; a
// file that is not the program's is never touched, only named.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class TRepairOutcome {
    NeverTouched,   // the save stopped before the song changed: the song is as it was
    RolledBack,     // the song was partly written: its old bytes were put back
    AlreadyNew,     // the save had finished the song: only its journal was left
    RolledForward,  // an interrupted copy into the song was finished from the journal
    ChangedSince,   // the song changed since, is gone or replaced: it was left as it is, the journal went
    Unproven,       // the journal is cut short or damaged and proves nothing more: the song was left as
                    // it is (the cause says whether it may be damaged), the journal went
    LeftAlone,      // nothing could be decided or done (a read or write failed, a journal of another
                    // version, one whose song is not found): nothing was touched, the journal stays
    NotOurs,        // a file with a journal's name that the program did not write: never touched
};

struct TRepairReport {
    std::u16string Song;     // the song the journal was written for, full path; empty when not known
    std::u16string Journal;  // the journal (or the new file it names), full path
    TRepairOutcome Outcome;
    std::u16string Cause;    // why, in words, where the song was not repaired (with NotOurs: whose file)
};

// Repairs every song of folder (not of its subfolders) that has a journal, found in
// the folder's listing (names, as the caller listed them; listed here when absent).
// What it did is also kept for TakeRepairReports.
std::vector<TRepairReport> RepairInterruptedSaves(const std::u16string& folder);
std::vector<TRepairReport> RepairInterruptedSaves(const std::u16string& folder, const std::vector<std::string>& names);

// Repairs the one song at path, where it lives (symbolic links resolved), if it has a
// journal: one lookup of its journal's name. What it did is also kept for
// TakeRepairReports.
std::vector<TRepairReport> RepairInterruptedSave(const std::u16string& songPath);
// The same for a song at songPath (no link in its last place) whose status (lstat) the
// caller took already.
std::vector<TRepairReport> RepairInterruptedSave(const std::string& songPath, const struct stat& song);
// The look a load makes before it reads the song at songPath (no link in its last
// place), open with status song: whether a file stands under its journal's name (one
// lookup) or, for a song with more than one name, a record of a save in flight for it
// (id3/SavesInFlight.h). Where one does, the load lets go of the song and calls
// RepairInterruptedSave.
bool SaveMayBeInterrupted(const std::string& songPath, const struct stat& song);

// Every repair made since the last call, by whatever met the song (an Open, a load, a
// save, a batch command), each once.
std::vector<TRepairReport> TakeRepairReports();

// ---------------------------------------------------------------- the save's side

class THandleStream;
class TStream;

// A journal or a new file that could not be made or written: the file tried and the
// system's error.
struct TJournalFailure {
    std::u16string File;
    int Error = 0;
    bool Created = true;  // false when the file could not even be created
    bool SongUnread = false;  // the song's own bytes could not be read for it (File is the song)
};

// One range an in-place save overwrites: where, the old bytes (fewer than the new
// where the range reaches past the old end) and the new bytes. A save of a large
// range holds neither: it gives their counts, and the old bytes are read from the
// song and the new ones from the save's pending writes a window at a time.
struct TUndoRange {
    int64_t Offset = 0;
    std::vector<uint8_t> Old, New;
    int64_t OldCount = 0, NewCount = 0;  // where Old, New are not held

    int64_t OldLength() const { return Old.empty() ? OldCount : static_cast<int64_t>(Old.size()); }
    int64_t NewLength() const { return New.empty() ? NewCount : static_cast<int64_t>(New.size()); }
};

// A journal on the disk, durable. It never goes on its own: a song that may be half
// written needs it. An undo journal stays open, so that old bytes the save did not
// hold can be read back from it.
class TSaveJournal {
public:
    explicit TSaveJournal(std::string path, int fd = -1, std::vector<int64_t> oldAt = {})
        : path_(std::move(path)), fd_(fd), oldAt_(std::move(oldAt)) {}
    ~TSaveJournal();
    TSaveJournal(const TSaveJournal&) = delete;
    TSaveJournal& operator=(const TSaveJournal&) = delete;
    std::u16string Path() const;
    // Reads count old bytes of range from at (within the range) out of the journal;
    // false with errno.
    bool ReadOld(size_t range, int64_t at, uint8_t* into, int64_t count) const;
    // Removes it, without a flush: the song is written and flushed, or untouched.
    void Remove();

private:
    std::string path_;
    int fd_;
    std::vector<int64_t> oldAt_;  // where each range's old bytes begin in the journal
};

// The undo journal of an in-place save of the song (open as songFd, at songPath with
// links resolved), durable before it returns. The bytes a range does not hold are
// read a window at a time: the old ones from the song (through old where given), the
// new ones from pending. songStatus, where given, is the song's status the caller
// took already. Raises TJournalFailure.
std::unique_ptr<TSaveJournal> WriteUndoJournal(int songFd, const std::u16string& songPath, int64_t newSize,
                                               const std::vector<TUndoRange>& ranges, TStream* pending = nullptr,
                                               const struct stat* songStatus = nullptr, TStream* old = nullptr);
// Puts back the old bytes a write may have changed (of each range, the first
// written[i] bytes; those not held come from the journal) and cuts the song to its
// old size, then flushes it; false with errno when that failed too.
bool PutOldBytesBack(int songFd, int64_t oldSize, const std::vector<TUndoRange>& ranges,
                     const std::vector<int64_t>& written, const TSaveJournal* journal = nullptr);

// The complete new file that replaces its song by rename. Where the file system has
// nameless files it has no name until it is complete; elsewhere its journal is on the
// disk before it is created.
class TReplacementFile {
public:
    // head: the new file's first bytes (its tag area), by which the journal knows it.
    // Raises TJournalFailure.
    TReplacementFile(int songFd, const std::u16string& songPath, const std::vector<uint8_t>& head);
    ~TReplacementFile();
    int Handle() const;
    // The new file is written and flushed: its journal is made durable and it gets its
    // name. Raises TJournalFailure.
    void Complete();
    // The name it has now (empty while nameless), and the one it has or will get.
    std::u16string Name() const;
    std::u16string Path() const;
    // The rename took place and the folder was flushed: the journal goes.
    void Replaced();
    // Gives the new file up (the song untouched): the file, then its journal.
    void Drop();

private:
    struct TState;
    std::unique_ptr<TState> s_;
};

// The redo journal of a copy into the song: it holds the complete new content, written
// through Content(); Seal adds the checksums (both read in large windows) and makes it
// durable; CopyInto writes it into the song. Raises TJournalFailure.
class TCopyJournal {
public:
    TCopyJournal(int songFd, const std::u16string& songPath);
    ~TCopyJournal();
    TStream& Content();
    void Seal();
    int64_t ContentSize() const;
    std::u16string Path() const;
    // Copies the new content into the song from its start, cuts it to the new size and
    // flushes it; false with errno on failure (the journal stays), untouched telling
    // whether the song is still as it was.
    bool CopyInto(int songFd, bool& untouched);
    void Remove();
    // Gives it up before the song changed.
    void Drop();

private:
    struct TState;
    std::unique_ptr<TState> s_;
};

// Whether the file system can overwrite the song's bytes without new room (false on
// copy-on-write storage, for blocks shared with another file, and where room cannot be
// reserved); when it cannot, whether bytes more are free. False with errno ENOSPC
// when there is no room.
bool RoomForOverwrite(int songFd, int64_t bytes);
