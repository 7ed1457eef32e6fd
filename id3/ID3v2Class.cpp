// The tag object: loading a file's tags, the frame list and its operations.
#include "id3/ID3v2Class.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>

#include "id3/EnhancedStreams.h"
#include "id3/ID3v1Tag.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

// Reads a file through an in-memory copy of its beginning. The copy grows on demand
// in large blocks and never past the end of the file, so a size field that lies
// costs neither memory nor reads beyond what the file holds, and the whole tag area
// usually arrives in one or two system calls.
class TFilePrefixReader : public TStream {
public:
    explicit TFilePrefixReader(TStream& file) : file_(file), fileSize_(std::max<int64_t>(file.Size(), 0)) {}

    // Makes sure the bytes up to end (exclusive) are in memory, as far as the file holds them.
    void Prefetch(int64_t end) {
        end = std::min(end, fileSize_);
        const int64_t have = length_;
        if (end <= have) return;
        // Fetch at least a block at a time so that many small reads become one.
        end = std::min(std::max(end, have + kMinFetch), fileSize_);
        if (end > capacity_) {
            // Uninitialised storage: only the bytes the file delivered are ever read.
            std::unique_ptr<uint8_t[]> grown(new uint8_t[static_cast<size_t>(end)]);
            if (have > 0) std::copy_n(cache_.get(), have, grown.get());
            cache_ = std::move(grown);
            capacity_ = end;
        }
        file_.Seek(have, SeekOrigin::Begin);
        const int64_t got = std::max<int64_t>(file_.Read(cache_.get() + have, end - have), 0);
        length_ = have + got;
        if (got < end - have) fileSize_ = length_;
    }

    int64_t Read(void* buffer, int64_t count) override {
        if (count <= 0 || pos_ >= fileSize_) return 0;
        const int64_t have = length_;
        if (count >= kDirectRead && pos_ + count > have) {
            // Large bodies (pictures) go straight to the caller: caching them too would
            // hold their bytes twice.
            int64_t n = 0;
            if (pos_ < have) {
                n = have - pos_;
                std::copy_n(cache_.get() + pos_, n, static_cast<uint8_t*>(buffer));
            }
            file_.Seek(pos_ + n, SeekOrigin::Begin);
            const int64_t got = file_.Read(static_cast<uint8_t*>(buffer) + n, std::min(count, fileSize_ - pos_) - n);
            n += std::max<int64_t>(got, 0);
            pos_ += n;
            return n;
        }
        Prefetch(pos_ + count);
        const int64_t n = std::min(count, length_ - pos_);
        if (n <= 0) return 0;
        std::copy_n(cache_.get() + pos_, n, static_cast<uint8_t*>(buffer));
        pos_ += n;
        return n;
    }
    const uint8_t* Peek(int64_t count) override {
        if (count < 0 || count >= kDirectRead || pos_ + count > fileSize_) return nullptr;
        Prefetch(pos_ + count);
        return pos_ + count <= length_ ? cache_.get() + pos_ : nullptr;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        const int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : fileSize_;
        pos_ = std::max<int64_t>(base + offset, 0);
        return pos_;
    }
    int64_t Size() override { return fileSize_; }
    void SetSize(int64_t) override { throw EWriteError(u"Stream write error"); }

private:
    static constexpr int64_t kMinFetch = 4096;
    static constexpr int64_t kDirectRead = 256 * 1024;
    TStream& file_;
    int64_t fileSize_;
    std::unique_ptr<uint8_t[]> cache_;
    int64_t length_ = 0;    // bytes held
    int64_t capacity_ = 0;  // bytes allocated
    int64_t pos_ = 0;
};

// A frame whose body is compressed or encrypted cannot be understood by its typed
// class; it is held as raw bytes by the catch-all class with every header field, so
// that it is written back exactly as it was read.
std::unique_ptr<TBaseFrame> RawHolderFor(const TBaseFrame& typed) {
    auto raw = std::make_unique<TUnknownFrame>();
    raw->SetFrameID(typed.GetFrameID());
    raw->Flags = typed.Flags;
    raw->SizeInHeader = typed.SizeInHeader;
    raw->TotalSize = typed.TotalSize;
    raw->PayloadSize = typed.PayloadSize;
    raw->DataLength = typed.DataLength;
    raw->EncryptionMethod = typed.EncryptionMethod;
    raw->GroupIdentity = typed.GroupIdentity;
    return raw;
}

bool IsCompressedOrEncrypted(const TBaseFrame& f) {
    return f.HasFlag(ffCompression) || f.HasFlag(ffEncryption);
}

// The frame loop over the stream (positions as in the file) from the first frame
// to the end of the tag area.
void ReadFrames(std::vector<std::unique_ptr<TBaseFrame>>& frames, TStream& stream, uint16_t version,
                int64_t next, int64_t tagEnd) {
    const int64_t baseHeader = BaseHeaderSizeOf(version);
    do {
        stream.SetPosition(next);
        TFrameID4 id;
        if (!ReadFrameID(stream, version, id)) break;
        // Padding (zero bytes) after the last frame ends the loop here.
        if (!IsValidFrameIDChars(id, 3)) break;
        std::unique_ptr<TBaseFrame> frame = CreateFrameForID(id);
        if (!frame->ReadFrameHeader(stream, version)) break;
        const int64_t frameStart = next;
        next = frameStart + baseHeader + static_cast<int64_t>(frame->SizeInHeader);
        // Every frame moves the loop on by at least its bare header.
        if (next <= frameStart) break;
        if (frame->PayloadSize == 0) continue;

        const bool raw = IsCompressedOrEncrypted(*frame);
        if (raw && !dynamic_cast<TUnknownFrame*>(frame.get())) frame = RawHolderFor(*frame);
        // The size that the header's extra bytes carried (2.3 decompressed size, 2.4
        // data length indicator) stays with a raw frame and is written back unchanged.
        const bool headerHadLength =
            MajorOf(version) == 3 ? frame->HasFlag(ffCompression) : frame->HasFlag(ffDataLengthIndicator);
        const uint32_t headerLength = frame->DataLength;

        // A body already in memory is handed over as a view; only unsynchronised
        // bodies and bodies read straight from the file need a copy of their own.
        TMemoryStream copy;
        std::unique_ptr<TBytesView> view;
        const uint8_t* inMemory =
            frame->HasFlag(ffUnsynchronisation) ? nullptr : stream.Peek(frame->PayloadSize);
        TStream* body = &copy;
        if (inMemory) {
            view = std::make_unique<TBytesView>(inMemory, frame->PayloadSize);
            stream.Seek(frame->PayloadSize, SeekOrigin::Current);
            body = view.get();
        } else {
            copy.CopyFrom(stream, frame->PayloadSize);  // raises when the file ends sooner
            copy.SetPosition(0);
            if (frame->HasFlag(ffUnsynchronisation)) RemoveUnsynchronisation(copy);
            copy.SetPosition(0);
        }
        frame->DataLength = static_cast<uint32_t>(body->Size());

        bool loaded = false;
        try {
            loaded = frame->LoadFromStream(*body, version);
        } catch (...) {
            ShowMessage(u"TID3v2Class.LoadID3Information error for: " + CurrentFile);
            continue;
        }
        if (!loaded) continue;
        if (raw && headerHadLength) frame->DataLength = headerLength;
        frames.push_back(std::move(frame));
    } while (next < tagEnd);
}

}  // namespace

// ---------------------------------------------------------------- construction

TID3v2Class::TID3v2Class(const std::u16string& fileName) : FileName(fileName) {
    try {
        LoadID3Information();
    } catch (...) {
        ShowMessage(u"10: Mortel Create failed for " + FileName);
        // The failure that stopped the load stays attached, so a caller can name its cause.
        std::throw_with_nested(Exception(u"Create: Mortel Create failed for: " + FileName + u".  Invalid frame data detected"));
    }
}

TID3v2Class::~TID3v2Class() = default;

bool TID3v2Class::ReadTagHeader(TStream& stream) {
    stream.SetPosition(0);
    uint8_t h[10];
    if (stream.Read(h, 10) != 10) return false;
    ExtendedHeader.Clear();
    HasV2Tag = h[0] == 'I' && h[1] == 'D' && h[2] == '3';
    Version = 0;
    MajorVersion = 0;
    Revision = 0;
    HeaderFlags = 0;
    TagSize = 0;
    if (!HasV2Tag) return false;

    TagSize = SyncsafeDecode(h + 6);
    MajorVersion = h[3];
    Revision = h[4];
    Version = static_cast<uint16_t>(MajorVersion * 256 + Revision);
    const uint8_t flags = h[5];
    if (MajorVersion == 2 && (flags & 0x40)) HeaderFlags |= FlagBit(hfCompression);
    if (flags & 0x80) HeaderFlags |= FlagBit(hfUnsynchronisation);
    if (MajorVersion >= 3) {
        if (flags & 0x40) HeaderFlags |= FlagBit(hfExtendedHeader);
        if (flags & 0x20) HeaderFlags |= FlagBit(hfExperimental);
    }
    if (MajorVersion >= 4 && (flags & 0x10)) HeaderFlags |= FlagBit(hfFooter);

    if (HasFlag(HeaderFlags, hfExtendedHeader)) {
        uint8_t s[4];
        stream.ReadBuffer(s, 4);
        int64_t count = MajorVersion == 3 ? static_cast<int64_t>(BigEndian32(s))
                                          : static_cast<int64_t>(SyncsafeDecode(s)) - 4;
        // CopyFrom checks the count against the bytes present before it reads.
        if (count > 0) ExtendedHeader.CopyFrom(stream, count);
        ExtendedHeader.SetPosition(0);
    }
    return true;
}

void TID3v2Class::LoadID3Information() {
    Frames.clear();
    TID3FileStream file(Utf16ToSys(FileName), fmOpenRead | fmShareDenyWrite);

    auto v1 = std::make_unique<TID3v1Tag>();
    V1TagFound = v1->LoadFromStream(file, 0);
    if (V1TagFound) Frames.push_back(std::move(v1));

    TFilePrefixReader reader(file);
    if (ReadTagHeader(reader)) {
        // The whole tag area in one read (the header's size may exceed the file;
        // the reader stops at the file's end).
        reader.Prefetch(10 + static_cast<int64_t>(TagSize) + 16);
        const int64_t framesStart = reader.Position();
        int64_t tagEnd = 10 + static_cast<int64_t>(TagSize);

        // Tag-level unsynchronisation (2.2 and 2.3) covers every frame: undo it over
        // the whole frame area before any frame is read.
        TMemoryStream plain;
        TStream* source = &reader;
        if (MajorVersion < 4 && HasFlag(HeaderFlags, hfUnsynchronisation)) {
            const int64_t areaEnd = std::min(tagEnd, reader.Size());
            TMemoryStream area;
            if (areaEnd > framesStart) {
                reader.SetPosition(framesStart);
                area.CopyFrom(reader, areaEnd - framesStart);
            }
            RemoveUnsynchronisation(area);
            plain.SetSize(framesStart);  // offsets stay those of the file up to the frames
            plain.SetPosition(framesStart);
            area.SetPosition(0);
            if (area.Size() > 0) plain.CopyFrom(area, area.Size());
            tagEnd = plain.Size();
            source = &plain;
        }
        ReadFrames(Frames, *source, Version, framesStart, tagEnd);
    }
    Modified = false;
}

// ---------------------------------------------------------------- frame list

TBaseFrame* TID3v2Class::GetFrame(int index) const {
    if (index < 0 || index >= GetFrameCount()) throw std::out_of_range("List index out of bounds");
    return Frames[static_cast<size_t>(index)].get();
}

int TID3v2Class::AddFrame(std::unique_ptr<TBaseFrame> frame) {
    if (!frame) return -1;
    frame->UpdateDescription();
    Frames.push_back(std::move(frame));
    return GetFrameCount() - 1;
}

void TID3v2Class::SetFrame(int index, std::unique_ptr<TBaseFrame> frame) {
    if (index < 0 || index >= GetFrameCount()) throw std::out_of_range("List index out of bounds");
    Frames[static_cast<size_t>(index)] = std::move(frame);
}

void TID3v2Class::DeleteFrame(int index) { GetFrame(index)->Deleted = true; }

TBaseFrame* TID3v2Class::FindFrame(const std::string& id, int n) const {
    if (id.size() != 4) return nullptr;
    int seen = 0;
    for (const auto& f : Frames)
        if (f && f->GetFrameID() == id && ++seen >= n) return f.get();
    return nullptr;
}

bool TID3v2Class::HasV1Tag() const {
    for (const auto& f : Frames)
        if (f && !f->Deleted && dynamic_cast<TID3v1Tag*>(f.get())) return true;
    return false;
}

bool TID3v2Class::HasV2Frames() const {
    for (const auto& f : Frames)
        if (f && !f->Deleted && !dynamic_cast<TID3v1Tag*>(f.get())) return true;
    return false;
}

void TID3v2Class::NormalizeFrames() {
    for (const auto& f : Frames) {
        if (!f || f->Deleted) continue;
        f->Normalize();
        if (f->IsEmpty()) f->Deleted = true;
    }
}

bool TID3v2Class::IsModified() const {
    if (Modified) return true;
    for (const auto& f : Frames)
        if (f && (f->Modified || !f->Loaded || f->Deleted)) return true;
    return false;
}

void TID3v2Class::SetTempFileExt(const std::string& ext) {
    if (ext.empty()) TempFileExt = ".$$$";
    else if (ext[0] == '.') TempFileExt = ext;
    else TempFileExt = "." + ext;
}

void TID3v2Class::SetHeaderFlags(TID3v2HeaderFlags flags) {
    flags &= ~FlagBit(hfCompression);
    if (flags == HeaderFlags) return;
    HeaderFlags = flags;
    Modified = true;
}

// ---------------------------------------------------------------- frame ids

bool ReadFrameID(TStream& stream, uint16_t version, TFrameID4& id) {
    const int major = MajorOf(version);
    if (major < 2 || major > 4) return false;
    const int64_t want = major == 2 ? 6 : 10;
    int64_t got = 0;
    bool ok = false;
    try {
        uint8_t buf[10];
        got = stream.Read(buf, want);
        if (got == want) {
            if (major == 2) {
                TFrameID4 tmp{static_cast<char>(buf[0]), static_cast<char>(buf[1]), static_cast<char>(buf[2]), 0};
                TFrameID4 converted;
                if (IsValidFrameIDChars(tmp, 2) &&
                    ConvertV22ToV23ID(TFrameID3{tmp[0], tmp[1], tmp[2]}, converted)) {
                    id = converted;
                    ok = true;
                }
            } else {
                id = {static_cast<char>(buf[0]), static_cast<char>(buf[1]), static_cast<char>(buf[2]),
                      static_cast<char>(buf[3])};
                ok = true;
            }
        }
    } catch (...) {
        ShowMessage(major == 2 ? u"error here 1" : major == 3 ? u"error here 2" : u"error here 3");
        ok = false;
    }
    if (got > 0) stream.Seek(-got, SeekOrigin::Current);
    return ok;
}
