// Rendering a tag for a save: header, extended header and frames into one block of
// bytes, and the frame state a save commits once the file is in place.
#include "id3/TagRender.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "id3/EncodingFrame.h"
#include "id3/EnhancedStreams.h"
#include "id3/ExtendedHeader.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/PictureFrame.h"
#include "id3/SaveFailure.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

// Room kept beyond the rendered frames so that the padding and footer of either road
// fit without moving the bytes (a move would hold a large picture twice).
constexpr int64_t kAreaRoom = 4096 + 256 + 64;

// Restores a frame's marks when the render of the frame ends, however it ends.
class TMarksKept {
public:
    explicit TMarksKept(TBaseFrame& frame) : frame_(frame), marks_(TFrameMarks::Of(frame)) {}
    ~TMarksKept() { marks_.ApplyTo(frame_); }
    TMarksKept(const TMarksKept&) = delete;
    TMarksKept& operator=(const TMarksKept&) = delete;

private:
    TBaseFrame& frame_;
    TFrameMarks marks_;
};

// A picture that cannot be read from the file any more stops the save before it writes.
template <typename Fn>
void ReadingTheFile(Fn read) {
    try {
        read();
    } catch (const EMortelLoadException& e) {
        throw EMortelSaveException(e.Message() + u" The file was not saved.");
    }
}

}  // namespace

bool IsLiveV2Frame(const TBaseFrame* f) { return f && !f->Deleted && !dynamic_cast<const TID3v1Tag*>(f); }

bool KeepsStoredDataLength(const TBaseFrame* f) {
    return dynamic_cast<const TUnknownFrame*>(f) && (f->HasFlag(ffCompression) || f->HasFlag(ffEncryption));
}

// The held extended-header bytes are laid out for the version they were read in (2.3
// and 2.4 differ), so they are written only when the save keeps that major version,
// and only in a layout whose padding size and CRC the save can make true.
bool WritesExtendedHeader(const TID3v2Class& tag, int major) {
    if (major < 3 || major != tag.MajorVersion || !HasFlag(tag.HeaderFlags, hfExtendedHeader)) return false;
    return ExtendedHeaderLayoutKnown(tag.ExtendedHeader.Bytes(), major);
}

// ---------------------------------------------------------------- frame marks

TFrameMarks TFrameMarks::Of(const TBaseFrame& f) {
    TFrameMarks m;
    m.Modified = f.Modified;
    m.Loaded = f.Loaded;
    m.Header = f.Header;
    if (const auto* e = dynamic_cast<const TEncodingFrame*>(&f)) m.Encoding = static_cast<int>(e->Encoding);
    return m;
}

void TFrameMarks::ApplyTo(TBaseFrame& f) const {
    f.Modified = Modified;
    f.Loaded = Loaded;
    f.Header = Header;
    if (auto* e = dynamic_cast<TEncodingFrame*>(&f); e && Encoding >= 0) e->Encoding = static_cast<TTextEncoding>(Encoding);
}

// ---------------------------------------------------------------- the render

TRenderedTag::TRenderedTag(TID3v2Class& tag, uint16_t version, THandleStream& file, std::vector<TBaseFrame*> leftOut)
    : tag_(tag), version_(version), leftOut_(std::move(leftOut)) {
    for (const auto& f : tag_.Frames)
        if (Writes(f.get())) written_.push_back(f.get());
    hasFrames_ = !written_.empty();
    bytes_.Reserve(EstimatedSize());
    header_ = tag_.SaveHeader(version_);
    header_.Write(bytes_, tag_.ExtendedHeader.Bytes());  // the size and footer flag come with Area
    framesEnd_ = bytes_.Size();
    for (TBaseFrame* f : written_)
        if (!RenderFrame(*f, file)) break;
    framesEnd_ = bytes_.Size();
}

bool TRenderedTag::WritesUnsynchronised(const TBaseFrame& frame) const {
    return MajorOf(version_) == 4 && frame.HasFlag(ffUnsynchronisation);
}

bool TRenderedTag::Writes(const TBaseFrame* f) const {
    return IsLiveV2Frame(f) && std::find(leftOut_.begin(), leftOut_.end(), f) == leftOut_.end();
}

// The bytes the area will take, so that they are allocated once: a block that grows
// moves what it holds, and for a large picture that is a second copy of it.
int64_t TRenderedTag::EstimatedSize() const {
    int64_t total = 14 + tag_.ExtendedHeader.Size() + kAreaRoom;
    for (TBaseFrame* f : written_) {
        // The estimate shows no message: a frame that cannot be rendered says so once, when it is.
        if (const auto* e = dynamic_cast<const TEncodingFrame*>(f); e && e->Encoding == teUnknown) continue;
        try {
            total += f->GetHeaderSize(version_) + static_cast<int64_t>(f->GetDataSize(version_));
        } catch (...) {
        }
    }
    return total;
}

bool TRenderedTag::RenderFrame(TBaseFrame& frame, THandleStream& file) {
    TMarksKept kept(frame);
    const int64_t start = bytes_.Size();
    // The header follows from the body's size: room for it first, the body straight after.
    const int64_t room = frame.GetHeaderSize(version_);
    bytes_.SetSize(start + room);
    bool saved = false;
    int64_t rendered = 0, pictureAt = -1;
    RenderBody(frame, file, start + room, saved, rendered, pictureAt);
    if (!saved) {
        bytes_.SetSize(start);
        return false;
    }
    // The header takes its sizes from the body as rendered.
    if (!KeepsStoredDataLength(&frame)) frame.DataLength = static_cast<uint32_t>(rendered);
    frame.Header.PayloadSize = static_cast<uint32_t>(bytes_.Size() - start - room);
    frame.Header.Unsynchronised = WritesUnsynchronised(frame);
    TMemoryStream header;
    bool written = false;
    try {
        written = frame.WriteFrameHeader(header, version_);
    } catch (...) {
        throw TSaveWriteFailure{std::current_exception()};
    }
    if (!written) {
        bytes_.SetSize(start);
        return false;
    }
    PlaceHeader(header, start, room);
    framesSize_ += bytes_.Size() - start;
    // Written, the frame is one of the file's from now on.
    committed_.push_back({&frame, TFrameMarks::Of(frame)});
    committed_.back().marks.Loaded = true;
    if (pictureAt >= 0) {
        auto& apic = static_cast<TAPICFrame&>(frame);
        const int64_t length = apic.DeferredPictureBytes().Length();
        pictures_.push_back({&apic, pictureAt + header.Size() - room, length});
    }
    return true;
}

// The body at bodyStart (the end of the bytes). A picture still in the file is copied
// from it; where it lands is pictureAt (-1 when the picture is not left in the file).
void TRenderedTag::RenderBody(TBaseFrame& frame, THandleStream& file, int64_t bodyStart, bool& saved,
                              int64_t& rendered, int64_t& pictureAt) {
    auto* apic = dynamic_cast<TAPICFrame*>(&frame);
    const bool fromFile = apic && apic->PictureDeferred();
    bytes_.SetPosition(bodyStart);
    if (!WritesUnsynchronised(frame)) {
        ReadingTheFile([&] { saved = fromFile ? apic->SaveToStreamFrom(bytes_, version_, file)
                                              : frame.SaveToStream(bytes_, version_); });
        rendered = bytes_.Size() - bodyStart;
        if (fromFile && saved) pictureAt = bytes_.Size() - apic->DeferredPictureBytes().Length();
        return;
    }
    // An unsynchronised body is rendered apart and changed on its way in; its picture
    // does not lie in the file as it is, so the frame takes the picture into memory.
    if (fromFile) ReadingTheFile([&] { apic->FetchPicture(file); });
    TMemoryStream body;
    saved = frame.SaveToStream(body, version_);
    rendered = body.Size();
    if (!saved) return;
    if (rendered > 0) ApplyUnsynchronisation(body);
    body.SetPosition(0);
    bytes_.SetPosition(bodyStart);
    if (body.Size() > 0) bytes_.CopyFrom(body, body.Size());
}

void TRenderedTag::PlaceHeader(const TMemoryStream& header, int64_t start, int64_t room) {
    const int64_t size = static_cast<int64_t>(header.Bytes().size());
    if (size != room) {
        // A header of another size than announced (flag extras added while writing it).
        const int64_t end = bytes_.Size();
        if (size > room) bytes_.SetSize(end + size - room);
        std::memmove(bytes_.Memory() + start + size, bytes_.Memory() + start + room,
                     static_cast<size_t>(end - start - room));
        if (size < room) bytes_.SetSize(end + size - room);
    }
    if (size > 0) std::memcpy(bytes_.Memory() + start, header.Bytes().data(), static_cast<size_t>(size));
    bytes_.SetPosition(bytes_.Size());
}

const std::vector<uint8_t>& TRenderedTag::Area(int64_t tagSize, bool withFooter) {
    // The header's size field holds 28 bits; a larger tag cannot be written correctly.
    if (tagSize >= (int64_t(1) << 28))
        throw EMortelSaveException(u"Tag too large: an ID3v2 tag holds at most 256 MB, this one needs " +
                                   U16(tagSize / (1 << 20)) + u" MB.");
    if (tagSize + 10 < framesEnd_) throw EMortelSaveException(u"The frames do not fit the space chosen for the tag.");
    const int major = MajorOf(version_);
    bytes_.SetSize(framesEnd_);
    header_.TagSize = static_cast<uint32_t>(tagSize);
    if (withFooter) header_.Flags |= FlagBit(hfFooter);
    else header_.Flags &= ~FlagBit(hfFooter);
    const auto header = header_.Render();
    std::copy(header.begin(), header.end(), bytes_.Memory());
    if (framesSize_ > 0 && tagSize + 10 > framesEnd_) bytes_.SetSize(tagSize + 10);
    if (WritesExtendedHeader(tag_, major)) RefreshExtendedHeader(bytes_.Memory(), major, framesEnd_, tagSize + 10);
    if (withFooter) {
        const auto footer = header_.RenderFooter();
        bytes_.SetPosition(bytes_.Size());
        bytes_.WriteBuffer(footer.data(), 10);
    }
    return bytes_.Bytes();
}

void TRenderedTag::Commit(const TTagFileIdentity& saved) {
    for (const auto& c : committed_) c.marks.ApplyTo(*c.frame);
    for (TBaseFrame* f : leftOut_) f->Deleted = true;
    if (pictures_.empty()) return;
    // A file whose identity could not be read gives a stamp no file has: the picture
    // is then refused clearly instead of read from bytes that may differ.
    TFileStamp stamp;
    if (saved.Known) stamp = StampOfIdentity(saved);
    else stamp.Size = -1;
    const auto origin = std::make_shared<const TFileOrigin>(TFileOrigin{tag_.FileName, stamp});
    for (const auto& p : pictures_) p.frame->PictureNowAt(TDeferredBytes(origin, p.offset, p.length));
}

// ---------------------------------------------------------------- the tag object's save helpers

TTagHeader TID3v2Class::SaveHeader(uint16_t version) const {
    const int major = MajorOf(version);
    return TTagHeader::ForSave(major, WritesExtendedHeader(*this, major), HasFlag(HeaderFlags, hfExperimental));
}
