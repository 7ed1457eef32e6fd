// Streams in the manner of the toolkit: read/write report short counts, the
// *Buffer forms raise on a short transfer.
#pragma once
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

// Runs a system call again while it reports an interrupted call (EINTR, seen on NFS
// and FUSE). Only for calls that are safe to repeat: never close, whose descriptor
// Linux has already released when it reports EINTR.
template <typename Call>
auto RetryInterrupted(Call call) {
    decltype(call()) r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    return r;
}

enum class SeekOrigin { Begin, Current, End };

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to count bytes; returns the number read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to count bytes; returns the number written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Moves the position; returns the new position.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual int64_t Size();
    // Sets the size (truncates or extends with zero bytes).
    virtual void SetSize(int64_t newSize) = 0;

    int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(int64_t pos) { Seek(pos, SeekOrigin::Begin); }
    // Bytes between the position and the end (never negative).
    int64_t Remaining();

    // Raise EReadError / EWriteError when fewer bytes than asked are transferred.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies exactly count bytes from source at its position. Raises EReadError when
    // the source holds fewer (checked before anything is read or allocated) and
    // EWriteError on a short write.
    int64_t CopyFrom(TStream& source, int64_t count);
    // Copies the whole source from its start.
    int64_t CopyAll(TStream& source);

    // Where the next count bytes already lie in memory, a pointer to them (the
    // position does not move); null otherwise. Lets copies skip a scratch buffer.
    virtual const uint8_t* Peek(int64_t /*count*/) { return nullptr; }
    // Peek at pos rather than at the position, which does not move either.
    virtual const uint8_t* PeekAt(int64_t pos, int64_t count);
    // A hint that count more bytes will be written at the position (memory streams
    // allocate once instead of growing step by step).
    virtual void Reserve(int64_t /*count*/) {}

    uint8_t ReadByte();   // raises EReadError at the end
    void WriteByte(uint8_t b);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t newSize) override;
    void Reserve(int64_t count) override;
    const uint8_t* Peek(int64_t count) override;
    void Clear();
    uint8_t* Memory() { return data_.data(); }
    const std::vector<uint8_t>& Bytes() const { return data_; }
    void Assign(const void* bytes, size_t count);

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

// The part every read-only stream shares: a position within Size(), no writes.
class TReadOnlyStream : public TStream {
public:
    int64_t Write(const void*, int64_t) override { return 0; }
    // Never before the start; past the end is allowed (reads there give nothing).
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        const int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : Size();
        pos_ = base + offset > 0 ? base + offset : 0;
        return pos_;
    }
    void SetSize(int64_t) override;  // raises EWriteError

protected:
    int64_t pos_ = 0;
};

// A read-only stream over bytes that someone else owns and keeps alive.
class TBytesView : public TReadOnlyStream {
public:
    TBytesView(const uint8_t* bytes, int64_t size) : bytes_(bytes), size_(size) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Size() override { return size_; }
    const uint8_t* Peek(int64_t count) override;

private:
    const uint8_t* bytes_;
    int64_t size_;
};

// A stream over an operating-system file handle; the handle is owned and closed on
// destruction. Interrupted calls are repeated, except close (see Close).
class THandleStream : public TStream {
public:
    explicit THandleStream(int handle);
    ~THandleStream() override;
    THandleStream(const THandleStream&) = delete;
    THandleStream& operator=(const THandleStream&) = delete;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t newSize) override;
    int Handle() const { return handle_; }
    // Flushes the file's data to the disk; false when the system reports an error.
    bool Sync();
    // Closes the handle now; false when the close reported an error (data may be
    // lost). An interrupted close is not repeated: Linux has released the handle
    // already, and a second close could close a handle opened meanwhile. Callers
    // that need their data safe Sync first.
    bool Close();
    // Makes sure the file can grow to newSize without running out of room: the disk
    // space is reserved (the size and content stay as they are) and the process's
    // file-size limit is checked. False, with errno set (ENOSPC, EDQUOT, EFBIG), when
    // it cannot grow; also false with EOPNOTSUPP when the file system reserves
    // nothing ahead, so the caller knows it was not reserved.
    bool ReserveSize(int64_t newSize);

protected:
    int handle_;
    int64_t pos_ = 0;
};

// Open modes: the low nibble is the access (0 read, 1 write, 2 read/write), the next
// nibble the sharing ($00/$10 exclusive lock, $20 shared lock, $40 no lock).
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;

// A file stream opened by an 8-bit path (system code page). Modes below 256 open an
// existing file and take the sharing nibble's advisory lock without waiting; a lock
// held by another process makes the open fail. fmCreate creates or truncates.
// Failure raises EFOpenError (or EFCreateError) naming the path.
class TFileStream : public THandleStream {
public:
    TFileStream(const std::string& path, uint16_t mode);
};

// A stream that reads a file as it would be after the writes made to it, but keeps
// those writes and size changes in memory: a save sees what it would change before
// it changes anything. Lay registers bytes the caller keeps alive, without a copy.
class TPendingWrites : public TStream {
public:
    explicit TPendingWrites(THandleStream& file) : file_(file), size_(file.Size()), fileSize_(size_) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return size_; }
    void SetSize(int64_t newSize) override;
    void Lay(int64_t offset, const uint8_t* bytes, int64_t count);

    // One run of bytes [Offset, Offset + Count) that differ from the file's (or lie
    // beyond its old end).
    struct TChange {
        int64_t Offset = 0;
        int64_t Count = 0;
    };
    // The runs of changed bytes within the new size, in file order; runs fewer than
    // joinGap unchanged bytes apart are joined into one.
    std::vector<TChange> Changes(int64_t joinGap);
    // The bytes of the run as they would be after the writes.
    std::vector<uint8_t> NewBytes(const TChange& change);
    int64_t OldSize() const { return fileSize_; }

private:
    struct TWrite {
        int64_t Offset;
        const uint8_t* Data;
        int64_t Count;
        std::vector<uint8_t> Owned;
    };
    // The file's bytes at [at, at + count) (zeros past its end), and the same
    // bytes with every write and size change applied in order.
    void ReadOld(int64_t at, uint8_t* buffer, int64_t count);
    void ReadFinal(int64_t at, uint8_t* buffer, int64_t count);
    THandleStream& file_;
    std::vector<TWrite> writes_;  // in order; a size change is a write of Count -1 at the new size
    int64_t size_;
    int64_t fileSize_;
    int64_t pos_ = 0;
};

// Low-level helpers shared by the file streams and the engine's file helpers.
// Open an existing file with the access of the mode's low two bits; -1 on failure.
int OpenFileHandle(const std::string& path, uint16_t mode);
// Take the advisory lock that the sharing nibble asks for, without waiting.
bool LockFileHandle(int handle, uint16_t mode);
