#include "id3/FileIdentity.h"

#include "id3/Digest.h"
#include "id3/JournalFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Feeds the bytes [from, to) of the file into the digest, from memory where held
// covers them and read from the file elsewhere; false on a read error.
bool AddFileBytes(TDigest& digest, int fd, int64_t from, int64_t to, std::span<const THeldFileBytes> held) {
    uint8_t buffer[64 * 1024];
    while (from < to) {
        // The held piece that covers from, or where the next one starts.
        int64_t readTo = to;
        bool fromMemory = false;
        for (const auto& h : held) {
            if (h.Count <= 0) continue;
            if (from >= h.Offset && from < h.Offset + h.Count) {
                const int64_t end = std::min(to, h.Offset + h.Count);
                digest.Add(h.Data + (from - h.Offset), static_cast<size_t>(end - from));
                from = end;
                fromMemory = true;
                break;
            }
            if (h.Offset > from) readTo = std::min(readTo, h.Offset);
        }
        if (fromMemory) continue;
        const ssize_t got =
            ::pread(fd, buffer, static_cast<size_t>(std::min<int64_t>(readTo - from, sizeof buffer)), from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        digest.Add(buffer, static_cast<size_t>(got));
        from += got;
    }
    return true;
}

}  // namespace

TTagFileIdentity ReadFileIdentity(int fd, int64_t tagEnd, const std::vector<std::pair<int64_t, int64_t>>& skipped) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return {};
    return FileIdentityOf(fd, st, tagEnd, skipped, {});
}

TTagFileIdentity FileIdentityOf(int fd, const struct stat& st, int64_t tagEnd,
                                const std::vector<std::pair<int64_t, int64_t>>& skipped,
                                std::span<const THeldFileBytes> held) {
    TTagFileIdentity id;
    id.Device = st.st_dev;
    id.Inode = st.st_ino;
    id.Size = st.st_size;
    id.MtimeSeconds = st.st_mtim.tv_sec;
    id.MtimeNanoseconds = st.st_mtim.tv_nsec;
    TDigest digest;
    const int64_t areaEnd = std::min<int64_t>(tagEnd, id.Size);
    int64_t from = 0;
    for (const auto& [skipFrom, skipTo] : skipped) {
        if (skipFrom >= areaEnd) break;
        if (skipFrom > from && !AddFileBytes(digest, fd, from, skipFrom, held)) return id;
        from = std::max(from, skipTo);
    }
    if (from < areaEnd && !AddFileBytes(digest, fd, from, areaEnd, held)) return id;
    id.Skipped = skipped;
    if (!AddFileBytes(digest, fd, std::max<int64_t>(0, id.Size - 128), id.Size, held)) return id;
    id.TagDigest = digest.Finish();
    id.Known = true;
    return id;
}

TTagFileIdentity ReadFileIdentityKeeping(int fd, const struct stat& st, int64_t tagEnd,
                                         const std::vector<std::pair<int64_t, int64_t>>& skipped,
                                         std::vector<TKeptFileBytes>& kept) {
    kept.clear();
    const int64_t size = st.st_size, areaEnd = std::min<int64_t>(tagEnd, size);
    // What is kept is held for the whole save: a tag area with a large picture left in
    // the file is digested through a window instead, as a save never holds a picture.
    int64_t budget = kKeptFileBytesAtMost;
    const auto keep = [&](int64_t from, int64_t to) {
        if (from >= to) return true;
        if (to - from > budget) return true;
        budget -= to - from;
        kept.push_back({from, std::vector<uint8_t>(static_cast<size_t>(to - from))});
        return ReadAllAt(fd, kept.back().Bytes.data(), to - from, from);
    };
    int64_t from = 0;
    bool read = true;
    for (const auto& [skipFrom, skipTo] : skipped) {
        if (skipFrom >= areaEnd) break;
        read = read && keep(from, skipFrom);
        from = std::max(from, skipTo);
    }
    // The last 128 bytes within the tag area (a file not much longer than its tag) are
    // read with it.
    const int64_t lastFrom = std::max<int64_t>(0, size - 128);
    const bool lastWithArea = from < areaEnd && lastFrom >= from && lastFrom < areaEnd;
    read = read && keep(from, lastWithArea ? size : areaEnd);
    if (!lastWithArea) read = read && keep(lastFrom, size);
    if (!read) {
        kept.clear();
        TTagFileIdentity id;
        id.Device = st.st_dev;
        id.Inode = st.st_ino;
        return id;
    }
    std::vector<THeldFileBytes> held;
    for (const auto& k : kept) held.push_back({k.Offset, k.Bytes.data(), static_cast<int64_t>(k.Bytes.size())});
    return FileIdentityOf(fd, st, tagEnd, skipped, held);
}
