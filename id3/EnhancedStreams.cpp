/*
 * Opens or creates the UTF-16-path handle stream, takes file stamps from an fstat or from a saved
 * identity, and carries out the reads of frame bodies left in the file. A TFileBodyStream reads
 * one frame body through the tag's stream at an offset, and its Defer hands out TDeferredBytes
 * that share the stream's TFileOrigin. A later ReadInto or CopyTo first compares the open file's
 * stamp with that origin, and only then seeks and copies.
 */
#include "id3/EnhancedStreams.h"

#include <sys/stat.h>

#include <algorithm>

#include "id3/UnicodeFileUtils.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {
int OpenOrCreate(const std::u16string& path, uint16_t mode, uint32_t rights) {
    // A high byte of $FF selects creation, and the low byte is the sharing argument, with $FF
    // replaced by $10: $FF20 creates with $20, and $FFFF creates with $10.
    if ((mode & 0xFF00) == 0xFF00) {
        uint16_t sharing = mode & 0xFF;
        if (sharing == 0xFF) sharing = 0x10;
        int h = WideFileCreate(path, sharing, rights);
        if (h < 0) {
            ShowMessage(u"raise 30");
            throw EFCreateError(CreateErrorText(path));
        }
        return h;
    }
    int h = WideFileOpen(path, mode);
    if (h < 0) {
        ShowMessage(u"raise 31");
        throw EFOpenError(OpenErrorText(path));
    }
    return h;
}
}  // namespace

TUnicodeFileStream::TUnicodeFileStream(const std::u16string& path, uint16_t mode, uint32_t rights)
    : THandleStream(OpenOrCreate(path, mode, rights)) {}

// ---------------------------------------------------------------- deferred bodies

bool StampOfHandle(int handle, TFileStamp& identity) {
    struct stat st;
    // On failure identity is left untouched and the caller gets false.
    if (::fstat(handle, &st) != 0) return false;
    identity = StampOfStatus(st);
    return true;
}

TFileStamp StampOfStatus(const struct stat& st) {
    TFileStamp identity;
    // The change time is never copied, so a change of permissions or links alone keeps two stamps
    // equal.
    identity.Device = static_cast<uint64_t>(st.st_dev);
    identity.Inode = static_cast<uint64_t>(st.st_ino);
    identity.Size = static_cast<int64_t>(st.st_size);
    identity.MTimeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    identity.MTimeNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return identity;
}

TFileStamp StampOfIdentity(const TTagFileIdentity& identity) {
    TFileStamp stamp;
    stamp.Device = static_cast<uint64_t>(identity.Device);
    stamp.Inode = static_cast<uint64_t>(identity.Inode);
    stamp.Size = identity.Size;
    stamp.MTimeSeconds = identity.MtimeSeconds;
    stamp.MTimeNanoseconds = identity.MtimeNanoseconds;
    return stamp;
}

void TDeferredBytes::ReadInto(TMemoryStream& target) const {
    if (!origin_) return;
    TID3FileStream file(Utf16ToSys(origin_->Path), fmOpenRead | fmShareDenyWrite);
    ReadInto(target, file);
}

void TDeferredBytes::ReadInto(TMemoryStream& target, THandleStream& file) const {
    if (!origin_) return;
    EnsureStillInFile(file);
    TMemoryStream bytes;
    if (length_ > 0) {
        file.SetPosition(offset_);
        bytes.CopyFrom(file, length_);  // one allocation of the exact size
        bytes.SetPosition(0);
    }
    // The target is replaced whole, so a zero length leaves it an empty stream.
    target = std::move(bytes);
}

void TDeferredBytes::CopyTo(TStream& target, THandleStream& file) const {
    if (!origin_) return;
    EnsureStillInFile(file);
    if (length_ <= 0) return;
    file.SetPosition(offset_);
    target.CopyFrom(file, length_);
}

void TDeferredBytes::EnsureStillInFile(THandleStream& file) const {
    TFileStamp now;
    // This check runs on every read, not only at Defer. With offset 1000 and length 500, a file
    // now 1400 bytes long raises even if its stamp matched.
    if (!StampOfHandle(file.Handle(), now) || !(now == origin_->Stamp) || offset_ + length_ > now.Size)
        throw EMortelLoadException(u"The file " + origin_->Path +
                                   u" was changed since its tag was read; read the tag again.");
}

int64_t TFileBodyStream::Read(void* buffer, int64_t count) {
    // The count is clamped to what is left of the body: with size 100 at pos 90, Read(50) asks for
    // 10.
    count = std::min(count, size_ - pos_);
    if (count <= 0) return 0;
    file_.SetPosition(start_ + pos_);
    // A negative result from the file counts as 0, so pos_ never moves back.
    const int64_t n = std::max<int64_t>(file_.Read(buffer, count), 0);
    pos_ += n;
    return n;
}

const uint8_t* TFileBodyStream::Peek(int64_t count) {
    // Only small pieces: a peek over the whole body would read what stays in the file.
    constexpr int64_t kMaxPeek = 4096;
    // A null result tells the caller to read instead.
    if (count < 0 || count > kMaxPeek || count > size_ - pos_) return nullptr;
    file_.SetPosition(start_ + pos_);
    return file_.Peek(count);
}

TDeferredBytes TFileBodyStream::Defer(int64_t count) {
    // The count is clamped to [0, bytes left]: with size 100 at pos 90, Defer(50) covers 10 bytes
    // and leaves pos at 100, and Defer(-5) covers none.
    count = std::clamp<int64_t>(count, 0, std::max<int64_t>(size_ - pos_, 0));
    TDeferredBytes bytes(origin_, start_ + pos_, count);
    pos_ += count;
    return bytes;
}
