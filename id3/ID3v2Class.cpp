// The tag object: loading a file's tags, the frame list and its operations.
#include "id3/ID3v2Class.h"
#include "id3/SaveJournal.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "id3/EncodingFrame.h"
#include "id3/EnhancedStreams.h"
#include "id3/FrameQuirks.h"
#include "id3/ID3v1Tag.h"
#include "id3/PictureFrame.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

// The window's storage outlives a load for the next one on the same thread: a
// folder's loads then share one buffer instead of asking the allocator for a
// fresh one per file (a request of this size makes it sort its free lists first).
struct TSpareWindow {
    std::unique_ptr<uint8_t[]> bytes;
    int64_t capacity = 0;
};
thread_local TSpareWindow spareWindow;

// Reads a file through an in-memory window of a few kilobytes that moves with the
// reads. The frame loop reads small pieces (headers, texts) that arrive a window at a
// time, while large bodies are skipped (left in the file) or read straight into
// their caller's storage, so the memory and the bytes read do not grow with the
// pictures a tag carries. Nothing is read beyond the end of the file nor, once the
// tag's end is known, beyond the tag area, so a size field that lies costs nothing.
class TFileWindowReader : public TReadOnlyStream {
public:
    // status: the file's, taken when it was opened (null when the system could not tell).
    TFileWindowReader(THandleStream& file, std::u16string path, const struct stat* status)
        : file_(file), path_(std::move(path)), fileSize_(status ? std::max<int64_t>(status->st_size, 0) : 0),
          status_(status), cache_(std::move(spareWindow.bytes)), capacity_(spareWindow.capacity) {
        spareWindow.capacity = 0;
    }
    ~TFileWindowReader() override {
        // Only a window of ordinary size is kept; one grown for a large tag is freed.
        if (cache_ && capacity_ <= kKeepFromStart && capacity_ > spareWindow.capacity) {
            spareWindow.bytes = std::move(cache_);
            spareWindow.capacity = capacity_;
        }
    }
    TFileWindowReader(const TFileWindowReader&) = delete;
    TFileWindowReader& operator=(const TFileWindowReader&) = delete;

    // Reads ahead stop at end (the end of the tag area plus a little).
    void LimitReadAhead(int64_t end) { limit_ = std::max<int64_t>(end, 0); }

    // The file as it is now, for bodies left in it; null when the system cannot tell.
    std::shared_ptr<const TFileOrigin> Origin() {
        if (!origin_ && status_) origin_ = std::make_shared<const TFileOrigin>(TFileOrigin{path_, StampOfStatus(*status_)});
        return origin_;
    }

    // The bytes held now, as they were read from the file: the file's first window
    // (kept when the window moved on) and the window.
    std::vector<THeldFileBytes> Held() const {
        return {{0, head_.get(), headLength_}, {base_, cache_.get(), length_}};
    }

    int64_t Read(void* buffer, int64_t count) override {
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
    const uint8_t* Peek(int64_t count) override { return PeekAt(pos_, count); }
    const uint8_t* PeekAt(int64_t pos, int64_t count) override {
        if (pos < 0 || count < 0 || count >= kDirectRead || pos + count > fileSize_) return nullptr;
        if (const uint8_t* kept = InHead(pos, count)) return kept;
        Fill(pos, count);
        return Holds(pos, count) ? cache_.get() + (pos - base_) : nullptr;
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

    // Makes sure the bytes [from, from + count) are in the window, as far as the file
    // holds them. Reads ahead so that many small reads become one: up to the limit
    // once it is known (at most kMaxAhead), a first window before.
    void Fill(int64_t from, int64_t count) {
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

    // Grows a window that starts at the file's start up to end, reading only the bytes
    // it does not hold yet.
    void Extend(int64_t end) {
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

    THandleStream& file_;
    std::u16string path_;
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

std::vector<THeldFileBytes> HeldWithTail(std::vector<THeldFileBytes> held, THeldFileBytes tail) {
    held.push_back(tail);
    return held;
}

// A frame whose body is compressed or encrypted cannot be understood by its typed
// class; it is held as raw bytes by the catch-all class with every header field, so
// that it is written back exactly as it was read.
std::unique_ptr<TBaseFrame> RawHolderFor(const TBaseFrame& typed, const TFrameHeader& header) {
    auto raw = std::make_unique<TUnknownFrame>();
    raw->SetFrameID(typed.GetFrameID());
    raw->TakeHeader(header);
    return raw;
}

bool IsCompressedOrEncrypted(const TFrameHeader& h) {
    return HasFlag(h.Flags, ffCompression) || HasFlag(h.Flags, ffEncryption);
}

// Bodies from this size on that a frame class can leave in the file (pictures) are
// not read at the load.
constexpr int64_t kDeferBodiesFrom = 16 * 1024;

// The body of one frame, at the stream's position, as the stream its class loads
// from; the stream moves past the body. A large picture body read straight from the
// file stays there (its class takes the picture bytes as a reference into the file);
// a body already in memory is handed over as a view; only unsynchronised bodies and
// bodies read straight from the file need a copy of their own. Raises when the file
// ends before the body does.
TStream* OpenFrameBody(TBaseFrame& frame, const TFrameHeader& header, TStream& stream, TMemoryStream& copy,
                       std::optional<TBytesView>& view, std::unique_ptr<TStream>& holder) {
    const int64_t size = header.BodySize;
    const bool unsynchronised = header.Unsynchronised;
    if (TFileWindowReader* file = nullptr;
        !unsynchronised && size >= kDeferBodiesFrom && (file = dynamic_cast<TFileWindowReader*>(&stream)) &&
        dynamic_cast<TAPICFrame*>(&frame) && size <= stream.Remaining()) {
        if (auto origin = file->Origin()) {
            holder = std::make_unique<TFileBodyStream>(stream, stream.Position(), size, std::move(origin));
            stream.Seek(size, SeekOrigin::Current);
            return holder.get();
        }
    }
    if (const uint8_t* inMemory = unsynchronised ? nullptr : stream.Peek(size)) {
        view.emplace(inMemory, size);
        stream.Seek(size, SeekOrigin::Current);
        return &*view;
    }
    copy.CopyFrom(stream, size);  // raises when the file ends sooner
    copy.SetPosition(0);
    if (unsynchronised) RemoveUnsynchronisation(copy);
    copy.SetPosition(0);
    return &copy;
}

// The frame object for a settled header; null ends the frame loop. A frame with a
// malformed id (lower case, blanks, "T+LB") is stepped over when its size lands on a
// frame boundary, and kept as stored; so is a 2.2 id without a later twin and a 2.4
// frame compressed without the data length indicator. Anything else that is not a
// frame ends the loop.
std::unique_ptr<TBaseFrame> FrameForHeader(const TFrameHeader& h, bool landed, uint16_t version) {
    TFrameID4 twin;
    if (IsV22IDInLaterTag(h, version, twin)) {
        std::unique_ptr<TBaseFrame> frame = CreateFrameForID(twin);
        frame->TakeHeader(h);
        return frame;
    }
    const bool validID = HasValidIDChars(h, version);
    if (validID && !IsV22IDWithoutTwin(h, version) && !IsCompressedWithoutLengthIndicator(h, version)) {
        TFrameID4 id = h.ID;
        if (MajorOf(version) == 2) ConvertV22ToV23ID({h.ID[0], h.ID[1], h.ID[2]}, id);
        std::unique_ptr<TBaseFrame> frame = CreateFrameForID(id);
        frame->TakeHeader(h);
        return frame;
    }
    if (!validID && !landed) return nullptr;
    auto raw = std::make_unique<TUnknownFrame>();
    raw->KeepHeaderAsStored(h, version);
    return raw;
}

// Loads the body into the frame: the frame to keep, or null when it is dropped.
std::unique_ptr<TBaseFrame> LoadBody(std::unique_ptr<TBaseFrame> frame, const TFrameHeader& header, TStream& body,
                                     uint16_t version) {
    bool loaded = false;
    try {
        loaded = frame->LoadFromStream(body, version);
    } catch (...) {
        ShowMessage(u"TID3v2Class.LoadID3Information error for: " + CurrentFile);
        return nullptr;
    }
    if (!loaded) return nullptr;
    if (frame->HasUnknownEncoding()) {
        std::unique_ptr<TBaseFrame> raw = RawHolderFor(*frame, header);
        raw->DataLength = static_cast<uint32_t>(body.Size());
        body.SetPosition(0);
        if (!raw->LoadFromStream(body, version)) return nullptr;
        return raw;
    }
    return frame;
}

// The frame loop over the stream (positions as in the file) from the first frame
// to the end of the tag area.
void ReadFrames(std::vector<std::unique_ptr<TBaseFrame>>& frames, TStream& stream, uint16_t version,
                int64_t next, int64_t tagEnd, bool tagUnsynchronised) {
    // Each header is read once: the size check of a frame reads the next header where
    // the frame lands, and the loop takes it from there.
    TLandingHeader landing;
    while (next < tagEnd) {
        TFrameHeader h;
        if (landing.At == next) h = landing.Header;
        else if (!PeekFrameHeader(stream, next, version, h)) break;
        if (IsPadding(h, next, tagEnd, version)) break;
        const int64_t frameStart = next;
        stream.SetPosition(frameStart + h.Length);
        bool landed = false;
        if (!SettleFrameHeader(stream, h, frameStart, tagEnd, version, tagUnsynchronised, landed, &landing)) break;
        std::unique_ptr<TBaseFrame> frame = FrameForHeader(h, landed, version);
        if (!frame) break;
        next = frameStart + h.Length + static_cast<int64_t>(h.StoredSize);
        // Every frame moves the loop on by at least its bare header.
        if (next <= frameStart) break;
        if (h.BodySize == 0) continue;

        const bool raw = IsCompressedOrEncrypted(h);
        if (raw && !dynamic_cast<TUnknownFrame*>(frame.get())) frame = RawHolderFor(*frame, h);

        TMemoryStream copy;
        std::optional<TBytesView> view;
        std::unique_ptr<TStream> holder;
        TStream* body = OpenFrameBody(*frame, h, stream, copy, view, holder);
        // The class reads the body it is given; a raw frame keeps the size its header's
        // extra bytes carried (2.3 decompressed size, 2.4 data length indicator) and
        // writes it back unchanged.
        frame->DataLength = static_cast<uint32_t>(body->Size());
        frame = LoadBody(std::move(frame), h, *body, version);
        if (!frame) continue;
        if (raw && h.HasDataLength) frame->DataLength = h.DataLength;
        frames.push_back(std::move(frame));
    }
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
        if (ExtendedHeaderIsMissing(s)) {
            // The flag lies: the first frame follows the header directly.
            HeaderFlags &= ~FlagBit(hfExtendedHeader);
            stream.SetPosition(10);
            return true;
        }
        int64_t count = MajorVersion == 3 ? static_cast<int64_t>(BigEndian32(s))
                                          : static_cast<int64_t>(SyncsafeDecode(s)) - 4;
        // CopyFrom checks the count against the bytes present before it reads.
        if (count > 0) ExtendedHeader.CopyFrom(stream, count);
        ExtendedHeader.SetPosition(0);
    }
    return true;
}

// The last 128 bytes (from tailFrom) lie within the ID3v2 tag just read, or its
// footer: then they are the tag's own bytes, whatever they begin with.
bool TID3v2Class::TailIsInsideTheTag(TStream& reader, int64_t tailFrom) const {
    const int64_t tagEnd = 10 + static_cast<int64_t>(TagSize);
    if (tailFrom < tagEnd) return true;
    if (tailFrom >= tagEnd + 10 || !HasFlag(HeaderFlags, hfFooter)) return false;
    const uint8_t* footer = reader.PeekAt(tagEnd, 3);
    return footer && footer[0] == '3' && footer[1] == 'D' && footer[2] == 'I';
}

void TID3v2Class::LoadID3Information() {
    Frames.clear();
    // A load meets the song: an interrupted save of it is repaired before it is read.
    RepairInterruptedSave(FileName);
    TID3FileStream file(Utf16ToSys(FileName), fmOpenRead | fmShareDenyWrite);
    struct stat status;
    const bool statusKnown = ::fstat(file.Handle(), &status) == 0;

    // The last 128 bytes (where an ID3v1 block lives) are read once, for the v1 tag
    // and for the file identity.
    uint8_t tail[128];
    const int64_t fileSize = statusKnown ? std::max<int64_t>(status.st_size, 0) : 0;
    const int64_t tailFrom = std::max<int64_t>(fileSize - 128, 0);
    file.SetPosition(tailFrom);
    const int64_t tailCount = fileSize > 0 ? std::max<int64_t>(file.Read(tail, fileSize - tailFrom), 0) : 0;
    auto v1 = std::make_unique<TID3v1Tag>();
    TBytesView tailView(tail, tailCount);
    V1TagFound = v1->LoadFromStream(tailView, 0);

    TFileWindowReader reader(file, FileName, statusKnown ? &status : nullptr);
    const bool hasTag = ReadTagHeader(reader);
    if (V1TagFound && hasTag && TailIsInsideTheTag(reader, tailFrom)) V1TagFound = false;
    if (V1TagFound) Frames.push_back(std::move(v1));
    if (hasTag) {
        // Reads ahead stay within the tag area (the header's size may exceed the
        // file; the reader stops at the file's end).
        reader.LimitReadAhead(10 + static_cast<int64_t>(TagSize) + 16);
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
        ReadFrames(Frames, *source, Version, framesStart, tagEnd,
                   MajorVersion == 4 && HasFlag(HeaderFlags, hfUnsynchronisation));
    }
    // The identity digests the bytes this load read, as they were read, where it still
    // holds them.
    const int64_t identityTagEnd = HasV2Tag ? 10 + static_cast<int64_t>(TagSize) : 0;
    LoadedIdentity = statusKnown ? FileIdentityOf(file.Handle(), status, identityTagEnd, DeferredBodyRanges(),
                                                  HeldWithTail(reader.Held(), {tailFrom, tail, tailCount}))
                                 : ReadFileIdentity(file.Handle(), identityTagEnd, DeferredBodyRanges());
    Modified = false;
}

// ---------------------------------------------------------------- frame list

TBaseFrame* TID3v2Class::GetFrame(int index) const {
    if (index < 0 || index >= GetFrameCount()) throw std::out_of_range("List index out of bounds");
    return Frames[static_cast<size_t>(index)].get();
}

namespace {
// A frame kept as stored because its id is malformed ("T+LB", lower case, blanks).
bool HasMalformedStoredID(const TBaseFrame& f) {
    return f.KeptAsStored && !f.Deleted && !IsValidFrameIDChars(f.FrameID, f.FrameID[3] == 0 ? 2 : 3);
}
}  // namespace

int TID3v2Class::AddFrame(std::unique_ptr<TBaseFrame> frame) {
    if (!frame) return -1;
    frame->UpdateDescription();
    // Some readers (TagLib) stop at a malformed id: a frame added now goes before the
    // first one, so that they read it too.
    const auto at = std::find_if(Frames.begin(), Frames.end(), [](const auto& f) { return f && HasMalformedStoredID(*f); });
    const auto index = static_cast<int>(at - Frames.begin());
    Frames.insert(at, std::move(frame));
    return index;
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

std::vector<TBaseFrame*> TID3v2Class::FramesTheVersionCannotCarry(uint16_t version) const {
    std::vector<TBaseFrame*> frames;
    const int major = MajorOf(version);
    if (major < 2 || major > 4) return frames;
    for (const auto& f : Frames)
        if (f && !f->Deleted && f->KeptAsStored && !VVHas(f->GetValidVersions(), static_cast<TValidVersion>(major - 2)))
            frames.push_back(f.get());
    return frames;
}

std::vector<std::string> TID3v2Class::LeaveOutFramesTheVersionCannotCarry(uint16_t version) {
    std::vector<std::string> left;
    for (TBaseFrame* f : FramesTheVersionCannotCarry(version)) {
        f->Deleted = true;
        left.push_back(f->GetFrameID());
    }
    return left;
}

std::vector<std::string> TID3v2Class::RewriteEmbeddedFramesFor(uint16_t version) {
    std::vector<std::string> left;
    const int major = MajorOf(version);
    if (major < 3 || major > 4) return left;  // only 2.3 and 2.4 have such frames
    for (const auto& f : Frames) {
        auto* raw = dynamic_cast<TUnknownFrame*>(f.get());
        if (!raw || raw->Deleted || !IsFrameWithEmbeddedFrames(raw->FrameID) || raw->LayoutMajor == 0 ||
            raw->LayoutMajor == major)
            continue;
        std::vector<uint8_t> body;
        // A compressed or encrypted body cannot be read to rewrite it.
        if (!raw->HasFlag(ffCompression) && !raw->HasFlag(ffEncryption) &&
            RewriteEmbeddedFrameHeaders(raw->FrameID, raw->Data.Bytes(), raw->LayoutMajor, major, body)) {
            TBytesView rewritten(body.data(), static_cast<int64_t>(body.size()));
            raw->SetData(&rewritten);
            raw->LayoutMajor = major;
        } else {
            raw->Deleted = true;
            left.push_back(raw->GetFrameID());
        }
    }
    return left;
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
