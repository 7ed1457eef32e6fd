// The engine's file stream classes, and the streams and references of frame bodies
// that stay in the file until something asks for them.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "id3/FileIdentity.h"
#include "platform/Streams.h"

// The MP3 file: opened by an 8-bit path with an advisory lock (see TFileStream).
class TID3FileStream : public TFileStream {
public:
    TID3FileStream(const std::string& path, uint16_t mode) : TFileStream(path, mode) {}
};

// A handle stream opened or created by a UTF-16 path. A mode whose high byte is
// $FF creates (or truncates) the file; failures show "raise 30"/"raise 31" and
// raise EFCreateError/EFOpenError.
class TUnicodeFileStream : public THandleStream {
public:
    TUnicodeFileStream(const std::u16string& path, uint16_t mode, uint32_t rights);
};

// What tells whether a file still holds the bytes it held at an earlier moment: a
// file replaced, rewritten, grown or cut since differs in at least one field. Only
// what describes the content counts: a change of its status alone (permissions, an
// extended attribute, a link made or removed, which move the change time) leaves the
// bytes as they were.
struct TFileStamp {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Size = 0;
    // Seconds and nanoseconds apart: one count of nanoseconds overflows past 2262.
    int64_t MTimeSeconds = 0;
    int64_t MTimeNanoseconds = 0;
    bool operator==(const TFileStamp&) const = default;
};
// False when the system cannot tell.
bool StampOfHandle(int handle, TFileStamp& identity);
// The identity from a status the caller already took (fstat).
TFileStamp StampOfStatus(const struct stat& st);
// The stamp of a file whose identity a save read as it left the file.
TFileStamp StampOfIdentity(const TTagFileIdentity& identity);

// The file a tag was loaded from, as it was then.
struct TFileOrigin {
    std::u16string Path;
    TFileStamp Stamp;
};

// Bytes of a frame body left in the file at the load (large pictures): read only
// when something asks for them. A read checks that the file is still the one loaded
// and raises EMortelLoadException otherwise, so it never returns other bytes.
class TDeferredBytes {
public:
    TDeferredBytes() = default;
    TDeferredBytes(std::shared_ptr<const TFileOrigin> origin, int64_t offset, int64_t length)
        : origin_(std::move(origin)), offset_(offset), length_(length) {}
    bool IsSet() const { return origin_ != nullptr; }
    int64_t Length() const { return origin_ ? length_ : 0; }
    int64_t Offset() const { return offset_; }
    void Reset() { origin_.reset(); }
    // Opens the file by its path with a shared lock (as a load does) and reads the
    // bytes into target (which is replaced).
    void ReadInto(TMemoryStream& target) const;
    // Reads through a handle the caller already holds, for example a save's under its
    // exclusive lock (a second open would conflict with that lock).
    void ReadInto(TMemoryStream& target, THandleStream& file) const;
    // Copies the bytes through such a handle to target at its position, holding them
    // nowhere else (a save renders a picture this way).
    void CopyTo(TStream& target, THandleStream& file) const;

private:
    // Raises EMortelLoadException unless the open file is still the one the bytes were found in.
    void EnsureStillInFile(THandleStream& file) const;

    std::shared_ptr<const TFileOrigin> origin_;
    int64_t offset_ = 0;
    int64_t length_ = 0;
};

// The body of one frame as it lies in the file, read through the stream that reads
// the tag (positions here count from the body's start). A frame class may take a
// part of it as TDeferredBytes instead of reading it.
class TFileBodyStream : public TReadOnlyStream {
public:
    TFileBodyStream(TStream& file, int64_t start, int64_t size, std::shared_ptr<const TFileOrigin> origin)
        : file_(file), start_(start), size_(size), origin_(std::move(origin)) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Size() override { return size_; }
    const uint8_t* Peek(int64_t count) override;
    // The next count bytes (at most those left) as a reference; the position moves past them.
    TDeferredBytes Defer(int64_t count);

private:
    TStream& file_;
    int64_t start_;
    int64_t size_;
    std::shared_ptr<const TFileOrigin> origin_;
};
