// Whether a journal found beside a song is to be obeyed: the one decision of the
// repair (id3/JournalRepair.cpp), made from the journal's own descriptor and status and
// the song's bytes, with the song's lock held. The repair finds the two files, locks
// the song, asks, and carries out what the answer says.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "id3/JournalFile.h"
#include "id3/SaveJournal.h"

// The answer. Do says what the repair is to do, in the words of what it then reports
// (see TRepairOutcome): RolledBack puts PutBack's old bytes back, RolledForward copies
// the journal's new content into the song, AlreadyNew flushes the song, NeverTouched,
// ChangedSince and Unproven touch no byte of the song; each then removes the journal.
// LeftAlone keeps both files (nothing could be proven either way), NotOurs names the
// file and never touches it.
struct TVerdict {
    TRepairOutcome Do = TRepairOutcome::NotOurs;
    std::string Cause;     // in words, where the song is not repaired
    TJournalHeader Header;  // valid where HeaderSize > 0
    size_t HeaderSize = 0;
    std::vector<TJournalPiece> PutBack;
    std::vector<std::vector<uint8_t>> OldBytes;  // the verified old bytes of each piece of PutBack
};

// A file as the repair holds it: its status, and open (Fd) or why not (OpenError; both
// unset where no file stands there, or where it is not opened for being no regular file).
struct TFileAtHand {
    int Fd = -1;
    struct stat St {};
    int OpenError = 0;
};

// The journal (status taken from its descriptor where it is open) and the song (open,
// locked, its status taken after the lock).
TVerdict JudgeJournal(const TFileAtHand& journal, const TFileAtHand& song);

// The owner of a file, in words: the user's name, or "the user with number N" where
// the system names none. The one wording of every message that names an owner.
std::string OwnerName(uid_t uid);
