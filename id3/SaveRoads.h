// The roads by which a save's new bytes reach the file, once they are known: a
// change written in place, or a complete new file beside the song that takes its
// place by rename or is copied into it. Each road looks at the file once more, as
// its last step before the file changes (ensureUnchanged).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "id3/FileIdentity.h"
#include "platform/Streams.h"

// A change that one write carries whole: the changed bytes lie within one aligned
// block of kWholeWriteBlock bytes (a kill stops a write only between pages, and a
// disk with 4096-byte sectors writes such a block whole), or the file is only cut.
constexpr int64_t kWholeWriteBlock = 4096;
bool IsOneWholeWrite(const std::vector<TPendingWrites::TChange>& runs, int64_t oldSize, int64_t newSize);

// Writes the change held in pending into the file in one write (room reserved
// first), then flushes it. On a failure the file is put back as it was, its
// modification time included, and box 17 and EMortelSaveException report it.
void WriteChangeInPlace(THandleStream& file, TPendingWrites& pending, const std::vector<TPendingWrites::TChange>& runs,
                        const std::u16string& fileName);

// The complete new file beside the song and what putting it in place needs.
struct TNewFile {
    THandleStream& original;              // the song, open and exclusively locked
    std::unique_ptr<THandleStream> temp;  // the new file, complete
    std::u16string current;               // the name the new file has now
    std::u16string tempName;              // its temporary name, given once it is complete
    std::u16string path;                  // the song, symbolic links resolved
    int64_t newTagEnd = 0;
    std::function<void()> ensureUnchanged;  // raises when another program changed the song
    bool keep = false;                      // the new file must stay: the song may be half written
    TTagFileIdentity saved;                 // the song as the save leaves it
};

// Rename where that loses nothing, write into the original where it would. False
// when the new file could not be put in place and the song is untouched; raises
// when the song changed meanwhile, when there is no room for it to grow, and when
// writing into it failed (keep is then set when the song may be half written).
bool PutNewFileInPlace(TNewFile& f);
