#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Text.h"

int64_t TStream::Size() {
    int64_t pos = Position();
    int64_t end = Seek(0, SeekOrigin::End);
    Seek(pos, SeekOrigin::Begin);
    return end;
}

int64_t TStream::Remaining() {
    int64_t r = Size() - Position();
    return r < 0 ? 0 : r;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count > 0 && Read(buffer, count) != count) throw EReadError(u"Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError(u"Stream write error");
}

int64_t TStream::CopyAll(TStream& source) {
    source.SetPosition(0);
    return CopyFrom(source, source.Size());
}

uint8_t TStream::ReadByte() {
    uint8_t b = 0;
    ReadBuffer(&b, 1);
    return b;
}

void TStream::WriteByte(uint8_t b) { WriteBuffer(&b, 1); }

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) return 0;
    // Never trust a count from a file: check it against what the source holds
    // before reading, so nothing is allocated or read for bytes that are not there.
    if (count < 0 || count > source.Remaining()) throw EReadError(u"Stream read error");
    Reserve(count);
    if (auto* mem = dynamic_cast<TMemoryStream*>(&source)) {
        // Straight from memory: no scratch buffer, no second copy.
        const int64_t pos = mem->Position();
        WriteBuffer(mem->Memory() + pos, count);
        mem->SetPosition(pos + count);
        return count;
    }
    constexpr int64_t kBlock = 1 << 20;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min(count, kBlock)));
    int64_t left = count;
    while (left > 0) {
        int64_t n = std::min(left, kBlock);
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

// ---------------------------------------------------------------- memory stream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || pos_ >= Size()) return 0;
    int64_t n = std::min(count, Size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    if (pos_ + count > Size()) data_.resize(static_cast<size_t>(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : Size();
    int64_t p = base + offset;
    if (p < 0) p = 0;
    pos_ = p;
    return pos_;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) newSize = 0;
    data_.resize(static_cast<size_t>(newSize));
    if (pos_ > newSize) pos_ = newSize;
}

void TMemoryStream::Reserve(int64_t count) {
    if (count > 0 && pos_ + count > static_cast<int64_t>(data_.capacity()))
        data_.reserve(static_cast<size_t>(pos_ + count));
}

void TMemoryStream::Clear() {
    data_.clear();
    data_.shrink_to_fit();
    pos_ = 0;
}

void TMemoryStream::Assign(const void* bytes, size_t count) {
    data_.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
    pos_ = 0;
}

// ---------------------------------------------------------------- handle stream

THandleStream::THandleStream(int handle) : handle_(handle) {}

THandleStream::~THandleStream() { Close(); }

bool THandleStream::Close() {
    if (handle_ < 0) return true;
    int r;
    do {
        r = ::close(handle_);
    } while (r != 0 && errno == EINTR);
    handle_ = -1;
    return r == 0;
}

bool THandleStream::Sync() { return handle_ >= 0 && ::fsync(handle_) == 0; }

int64_t THandleStream::Read(void* buffer, int64_t count) {
    int64_t total = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (total < count) {
        ssize_t r = ::read(handle_, p + total, static_cast<size_t>(count - total));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        total += r;
    }
    return total;
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
    int64_t total = 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (total < count) {
        ssize_t r = ::write(handle_, p + total, static_cast<size_t>(count - total));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        total += r;
    }
    return total;
}

int64_t THandleStream::Seek(int64_t offset, SeekOrigin origin) {
    int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(handle_, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t THandleStream::Size() {
    struct stat st;
    if (::fstat(handle_, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

void THandleStream::SetSize(int64_t newSize) {
    int64_t pos = Position();
    if (::ftruncate(handle_, static_cast<off_t>(newSize)) != 0)
        throw EWriteError(u"Stream write error");
    if (pos > newSize) Seek(newSize, SeekOrigin::Begin);
}

// ---------------------------------------------------------------- file stream

int OpenFileHandle(const std::string& path, uint16_t mode) {
    static const int kAccess[4] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR};
    int fd;
    do {
        fd = ::open(path.c_str(), kAccess[mode & 3] | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool LockFileHandle(int handle, uint16_t mode) {
    int op;
    switch (mode & 0xF0) {
        case fmShareCompat:
        case fmShareExclusive: op = LOCK_EX; break;
        case fmShareDenyWrite: op = LOCK_SH; break;
        case fmShareDenyNone: return true;
        default: return false;
    }
    int r;
    do {
        r = ::flock(handle, op | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

namespace {
int OpenForStream(const std::string& path, uint16_t mode) {
    if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) throw EFCreateError(CreateErrorText(SysToUtf16(path)));
        return fd;
    }
    int fd = OpenFileHandle(path, mode);
    if (fd < 0) throw EFOpenError(OpenErrorText(SysToUtf16(path)));
    if (!LockFileHandle(fd, mode)) {
        ::close(fd);
        throw EFOpenError(OpenErrorText(SysToUtf16(path)));
    }
    return fd;
}
}  // namespace

TFileStream::TFileStream(const std::string& path, uint16_t mode) : THandleStream(OpenForStream(path, mode)) {}
