// The roads by which a save's new bytes reach the file, once they are known: the
// change written in place under an undo journal, or a complete new file that takes
// the song's place by rename, or is copied into it from a redo journal. Each road
// looks at the file once more, as its last step before the file changes
// (ensureUnchanged), and makes its journal durable before that.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "id3/FileIdentity.h"
#include "platform/Streams.h"

// A change that one write carries whole: the changed bytes lie within one aligned
// block of kWholeWriteBlock bytes (a kill stops a write only between pages, and a
// disk with 4096-byte sectors writes such a block whole), or the file is only cut.
// Only where no journal can be made beside the song is that the condition.
constexpr int64_t kWholeWriteBlock = 4096;
bool IsOneWholeWrite(const std::vector<TPendingWrites::TChange>& runs, int64_t oldSize, int64_t newSize);

// What every road needs to know of the save.
struct TRoad {
    THandleStream& original;  // the song, open and exclusively locked
    std::u16string path;      // the song, symbolic links resolved
    std::u16string fileName;  // the name the tag object was loaded from
    int64_t newTagEnd = 0;
    std::function<void()> ensureUnchanged;   // raises when another program changed the song
    // Writes the complete new file into a stream; name is the file it goes into.
    std::function<void(TStream&, const std::u16string& name)> write;
    TTagFileIdentity saved;                  // the song as the save leaves it
};

// Writes the change held in pending into the song under an undo journal, flushes it,
// removes the journal and closes the song. On a failure the song is put back as it
// was, its modification time included, and box 17 reports the cause.
void WriteChangeInPlace(TRoad& road, TPendingWrites& pending, const std::vector<TPendingWrites::TChange>& runs);

// The complete new file: by rename where that loses nothing, else copied into the
// song from a redo journal. False when the rename failed and the song is untouched;
// raises with the file tried and the cause on every other failure.
bool SaveThroughNewFile(TRoad& road, const std::vector<uint8_t>& head);
