// The stream the load reads a song through: a window of a few kilobytes that moves
// with the reads, so that the memory and the bytes read do not grow with the
// pictures a tag carries.
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "id3/EnhancedStreams.h"
#include "id3/FileIdentity.h"
#include "platform/Streams.h"

// Reads a file through an in-memory window of a few kilobytes that moves with the
// reads. The frame loop reads small pieces (headers, texts) that arrive a window at a
// time, while large bodies are skipped (left in the file) or read straight into
// their caller's storage, so the memory and the bytes read do not grow with the
// pictures a tag carries. Nothing is read beyond the end of the file nor, once the
// tag's end is known, beyond the tag area, so a size field that lies costs nothing.
class TFileWindowReader final : public TReadOnlyStream {
public:
    // status: the file's, taken when it was opened (null when the system could not tell).
    // The path and the status are the caller's, kept alive as long as the reader.
    TFileWindowReader(THandleStream& file, const std::u16string& path, const struct stat* status);
    ~TFileWindowReader() override;
    TFileWindowReader(const TFileWindowReader&) = delete;
    TFileWindowReader& operator=(const TFileWindowReader&) = delete;

    // Reads ahead stop at end (the end of the tag area plus a little).
    void LimitReadAhead(int64_t end) { limit_ = std::max<int64_t>(end, 0); }

    // The file as it is now, for bodies left in it; null when the system cannot tell.
    std::shared_ptr<const TFileOrigin> Origin();

    // The bytes held now, as they were read from the file: the file's first window
    // (kept when the window moved on) and the window.
    std::array<THeldFileBytes, 2> Held() const {
        return {{{0, head_.get(), headLength_}, {base_, cache_.get(), length_}}};
    }

    int64_t Read(void* buffer, int64_t count) override;
    const uint8_t* Peek(int64_t count) override { return PeekAt(pos_, count); }
    // The frame loop peeks at every header and body: bytes the window holds are
    // answered here, without a call.
    const uint8_t* PeekAt(int64_t pos, int64_t count) override {
        return pos >= base_ && count >= 0 && pos + count <= base_ + length_ && count < kDirectRead
                   ? cache_.get() + (pos - base_)
                   : PeekOutside(pos, count);
    }
    int64_t Size() override { return fileSize_; }

private:
    static constexpr int64_t kWindow = 4096;
    static constexpr int64_t kMaxAhead = 16 * 1024;
    static constexpr int64_t kDirectRead = 256 * 1024;
    // A tag area up to this size stays in the window whole, from the file's start: the
    // file identity digests it from there instead of reading it a second time.
    static constexpr int64_t kKeepFromStart = 64 * 1024;

    bool Holds(int64_t from, int64_t count) const { return from >= base_ && from + count <= base_ + length_; }
    // The bytes in the kept first window, or null.
    const uint8_t* InHead(int64_t from, int64_t count) const {
        return head_ && from >= 0 && from + count <= headLength_ && !Holds(from, count) ? head_.get() + from : nullptr;
    }

    const uint8_t* PeekOutside(int64_t pos, int64_t count);
    // Makes sure the bytes [from, from + count) are in the window, as far as the file
    // holds them. Reads ahead so that many small reads become one: up to the limit
    // once it is known (at most kMaxAhead), a first window before.
    void Fill(int64_t from, int64_t count);
    // Grows a window that starts at the file's start up to end, reading only the bytes
    // it does not hold yet.
    void Extend(int64_t end);

    THandleStream& file_;
    const std::u16string& path_;
    int64_t fileSize_;
    const struct stat* status_;
    int64_t limit_ = 0;
    std::shared_ptr<const TFileOrigin> origin_;
    std::unique_ptr<uint8_t[]> cache_;
    std::unique_ptr<uint8_t[]> head_;  // the first window, from offset 0, once the window moved on
    int64_t headLength_ = 0;
    int64_t base_ = 0;      // file offset of the window
    int64_t length_ = 0;    // bytes held
    int64_t capacity_ = 0;  // bytes allocated
};
