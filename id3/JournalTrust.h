// Whether a journal found beside a song is to be obeyed: the one decision of the
// repair (id3/JournalRepair.cpp), made from the journal's own descriptor and the
// song's bytes, with the song's lock held.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "id3/JournalFile.h"
#include "id3/SaveJournal.h"

enum class TTrust {
    Obey,          // the program's own journal, and the song is as this save left it
    NoLongerTrue,  // the program's own journal, but the song does not bear it out (or it proves nothing)
    NotOurs,       // not a journal of the program's user: never obeyed, never removed
};

struct TVerdict {
    TTrust Trust = TTrust::NotOurs;
    TRepairOutcome Outcome = TRepairOutcome::NotOurs;  // what obeying does, or why it goes
    std::string Cause;                                  // in words, where the song is not repaired
    TJournalHeader Header;                              // valid where the header could be read
    size_t HeaderSize = 0;
    // Obeying an undo journal: the pieces to put back, with their verified old bytes.
    std::vector<TJournalPiece> PutBack;
    std::vector<std::vector<uint8_t>> OldBytes;
};

// The song as the repair holds it: open, locked, its status taken after the lock.
// Fd is -1 where no file stands under the song's name.
struct TSongAtHand {
    int Fd = -1;
    struct stat St {};
};

// Empty when a file of this status can be a journal the program wrote for its user:
// a regular file of that user, with one link, that no one else may write. Else why not.
std::string NotOursBecause(const struct stat& st);

// What the bytes at the start of a journal are.
enum class THeaderRead { Valid, CutShort, Damaged, Foreign };
// Reads the header of the journal of size bytes open as fd, never past the size nor
// past the length the header gives itself.
THeaderRead ReadJournalHeader(int fd, int64_t size, TJournalHeader& header, size_t& headerSize);

// The decision for the journal open as fd (st its status) and the song.
TVerdict JudgeJournal(int fd, const struct stat& st, const TSongAtHand& song);
