// The roads by which a save's new bytes reach the file, once they are known: the
// change written in place under an undo journal, or a complete new file that takes
// the song's place by rename, or is copied into it from a redo journal. Each road
// looks at the file once more, as its last step before the file changes
// (ensureUnchanged), and makes its journal durable before that.
#pragma once
#include <sys/stat.h>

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

// The song as the save's first look after the lock found it, read through the save's
// own handle (never closed here): the bytes that look read come from memory, anything
// else from the file, and its size is the one the look found. What the save would
// change is worked out against it, so that each byte the look read is read once.
class TLookedAtSong : public THandleStream {
public:
    TLookedAtSong(const THandleStream& file, const struct stat& status, std::vector<TKeptFileBytes> kept)
        : THandleStream(file.Handle()), status_(status), kept_(std::move(kept)) {}
    ~TLookedAtSong() override { handle_ = -1; }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Size() override { return status_.st_size; }
    const struct stat& Status() const { return status_; }

private:
    struct stat status_;
    std::vector<TKeptFileBytes> kept_;
};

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
    TLookedAtSong* looked = nullptr;         // the song as the first look found it
};

// Writes the change held in pending into the song under an undo journal, flushes it,
// removes the journal and closes the song. On a failure the song is put back as it
// was, its modification time included, and box 17 reports the cause.
void WriteChangeInPlace(TRoad& road, TPendingWrites& pending, const std::vector<TPendingWrites::TChange>& runs);

// The complete new file: by rename where that loses nothing, else copied into the
// song from a redo journal. False when the rename failed and the song is untouched;
// raises with the file tried and the cause on every other failure.
bool SaveThroughNewFile(TRoad& road, const std::vector<uint8_t>& head);
