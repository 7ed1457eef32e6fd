// The file-reading stream of the load (id3/FileWindowReader.h).
#include "id3/FileWindowReader.h"

#include <algorithm>
#include <utility>

namespace {

// The window's storage outlives a load for the next one on the same thread: a
// folder's loads then share one buffer instead of asking the allocator for a
// fresh one per file (a request of this size makes it sort its free lists first).
struct TSpareWindow {
    std::unique_ptr<uint8_t[]> bytes;
    int64_t capacity = 0;
};
thread_local TSpareWindow spareWindow;

}  // namespace

TFileWindowReader::TFileWindowReader(THandleStream& file, const std::u16string& path, const struct stat* status)
    : file_(file), path_(path), fileSize_(status ? std::max<int64_t>(status->st_size, 0) : 0),
      status_(status), cache_(std::move(spareWindow.bytes)), capacity_(spareWindow.capacity) {
    spareWindow.capacity = 0;
}

TFileWindowReader::~TFileWindowReader() {
    // Only a window of ordinary size is kept; one grown for a large tag is freed.
    if (cache_ && capacity_ <= kKeepFromStart && capacity_ > spareWindow.capacity) {
        spareWindow.bytes = std::move(cache_);
        spareWindow.capacity = capacity_;
    }
}

std::shared_ptr<const TFileOrigin> TFileWindowReader::Origin() {
    if (!origin_ && status_) origin_ = std::make_shared<const TFileOrigin>(TFileOrigin{path_, StampOfStatus(*status_)});
    return origin_;
}

int64_t TFileWindowReader::Read(void* buffer, int64_t count) {
    if (count <= 0 || pos_ >= fileSize_) return 0;
    count = std::min(count, fileSize_ - pos_);
    if (!Holds(pos_, count) && count >= kDirectRead) {
        // Large bodies go straight to the caller: a window copy would hold them twice.
        file_.Seek(pos_, SeekOrigin::Begin);
        const int64_t n = std::max<int64_t>(file_.Read(buffer, count), 0);
        pos_ += n;
        return n;
    }
    if (const uint8_t* kept = InHead(pos_, count)) {
        std::copy_n(kept, count, static_cast<uint8_t*>(buffer));
        pos_ += count;
        return count;
    }
    Fill(pos_, count);
    const int64_t n = std::min(count, base_ + length_ - pos_);
    if (n <= 0) return 0;
    std::copy_n(cache_.get() + (pos_ - base_), n, static_cast<uint8_t*>(buffer));
    pos_ += n;
    return n;
}

const uint8_t* TFileWindowReader::PeekOutside(int64_t pos, int64_t count) {
    if (pos < 0 || count < 0 || count >= kDirectRead || pos + count > fileSize_) return nullptr;
    if (const uint8_t* kept = InHead(pos, count)) return kept;
    Fill(pos, count);
    return Holds(pos, count) ? cache_.get() + (pos - base_) : nullptr;
}

void TFileWindowReader::Fill(int64_t from, int64_t count) {
    if (Holds(from, count)) return;
    const int64_t ahead = std::min(limit_ > 0 ? limit_ : from + kWindow, from + kMaxAhead);
    const int64_t end = std::min(std::max(from + count, ahead), fileSize_);
    if (base_ == 0 && length_ > 0 && from <= length_ && end > length_ && end <= kKeepFromStart) {
        Extend(end);
        return;
    }
    const int64_t want = end - from;
    if (want <= 0) return;
    if (base_ == 0 && length_ > 0 && !head_) {
        // The window moves away from the file's start (past a picture left in the
        // file, say): its bytes stay at hand for the picture frame's own fields
        // and for the identity digest, instead of being read again.
        head_ = std::move(cache_);
        headLength_ = length_;
        capacity_ = 0;
        length_ = 0;
    }
    if (want > capacity_) {
        // Uninitialised storage: only the bytes the file delivered are ever read.
        cache_.reset(new uint8_t[static_cast<size_t>(want)]);
        capacity_ = want;
    }
    file_.Seek(from, SeekOrigin::Begin);
    const int64_t got = std::max<int64_t>(file_.Read(cache_.get(), want), 0);
    base_ = from;
    length_ = got;
    if (got < want) fileSize_ = from + got;
}

void TFileWindowReader::Extend(int64_t end) {
    if (end > capacity_) {
        const int64_t capacity = std::min(std::max(end, 2 * capacity_), kKeepFromStart);
        std::unique_ptr<uint8_t[]> grown(new uint8_t[static_cast<size_t>(capacity)]);
        std::copy_n(cache_.get(), length_, grown.get());
        cache_ = std::move(grown);
        capacity_ = capacity;
    }
    const int64_t want = end - length_;
    file_.Seek(length_, SeekOrigin::Begin);
    const int64_t got = std::max<int64_t>(file_.Read(cache_.get() + length_, want), 0);
    length_ += got;
    if (got < want) fileSize_ = length_;
}
