// The frame loop of the load and the frame ids it reads (id3/FrameLoop.h).
#include "id3/FrameLoop.h"

#include <memory>
#include <optional>

#include "id3/EnhancedStreams.h"
#include "id3/FileWindowReader.h"
#include "id3/FrameQuirks.h"
#include "id3/FrameRegistry.h"
#include "id3/PictureFrame.h"
#include "platform/MessageBox.h"

namespace {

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
TFileWindowReader* FileReaderOf(TFileWindowReader& stream) { return &stream; }
TFileWindowReader* FileReaderOf(TStream&) { return nullptr; }

template <class Stream>
TStream* OpenFrameBody(TBaseFrame& frame, const TFrameHeader& header, Stream& stream,
                       std::optional<TMemoryStream>& copy, std::optional<TBytesView>& view,
                       std::unique_ptr<TStream>& holder) {
    const int64_t size = header.PayloadSize;
    const bool unsynchronised = header.Unsynchronised;
    if (TFileWindowReader* file = nullptr;
        !unsynchronised && size >= kDeferBodiesFrom && (file = FileReaderOf(stream)) &&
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
    TMemoryStream& own = copy.emplace();
    own.CopyFrom(stream, size);  // raises when the file ends sooner
    own.SetPosition(0);
    if (unsynchronised) RemoveUnsynchronisation(own);
    own.SetPosition(0);
    return &own;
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
        body.SetPosition(0);
        if (!raw->LoadFromStream(body, version)) return nullptr;
        return raw;
    }
    return frame;
}

}  // namespace

namespace {

// The frame loop over the stream (positions as in the file) from the first frame
// to the end of the tag area.
template <class Stream>
void ReadFramesFrom(std::vector<std::unique_ptr<TBaseFrame>>& frames, Stream& stream, uint16_t version,
                    int64_t next, int64_t tagEnd, bool tagUnsynchronised) {
    // Each header is read once: the size check of a frame reads the next header where
    // the frame lands, and the loop takes it from there. The two records take turns:
    // one holds the header being settled, the other receives the one after it.
    TLandingHeader slots[2];
    TLandingHeader* landing = &slots[0];
    // Room for a usual tag's frames at once, rather than growing the list step by step.
    constexpr size_t kUsualFrames = 16;
    if (frames.capacity() < frames.size() + kUsualFrames) frames.reserve(frames.size() + kUsualFrames);
    while (next < tagEnd) {
        TLandingHeader& here = *landing;
        if (here.At != next) {
            if (!PeekFrameHeader(stream, next, version, here.Header)) break;
            here.At = next;
            here.ReadingCount = 0;
        }
        landing = &here == &slots[0] ? &slots[1] : &slots[0];
        TFrameHeader& h = here.Header;
        if (IsPadding(h, next, tagEnd, version)) break;
        const int64_t frameStart = next;
        stream.SetPosition(frameStart + h.Length);
        bool landed = false;
        if (!SettleFrameHeader(stream, here, tagEnd, version, tagUnsynchronised, landed, *landing)) break;
        std::unique_ptr<TBaseFrame> frame = FrameForHeader(h, landed, version);
        if (!frame) break;
        next = frameStart + h.TotalSize();
        // Every frame moves the loop on by at least its bare header.
        if (next <= frameStart) break;
        if (h.PayloadSize == 0) continue;

        const bool raw = IsCompressedOrEncrypted(h);
        if (raw && !dynamic_cast<TUnknownFrame*>(frame.get())) frame = RawHolderFor(*frame, h);

        std::optional<TMemoryStream> copy;  // made only for a body that needs its own bytes
        std::optional<TBytesView> view;
        std::unique_ptr<TStream> holder;
        TStream* body = OpenFrameBody(*frame, h, stream, copy, view, holder);
        // A raw frame keeps the length its header's extras carried (2.3 decompressed
        // size, 2.4 data length indicator) and writes it back unchanged; where they
        // carried none, a 2.4 header written for it carries the body's length.
        if (raw && !h.HasDataLength) frame->DataLength = static_cast<uint32_t>(body->Size());
        frame = LoadBody(std::move(frame), h, *body, version);
        if (!frame) continue;
        frames.push_back(std::move(frame));
    }
}

}  // namespace

void ReadFrames(std::vector<std::unique_ptr<TBaseFrame>>& frames, TStream& stream, uint16_t version,
                int64_t next, int64_t tagEnd, bool tagUnsynchronised) {
    // The load's file reader (nearly every tag) is read through its own type: its
    // peeks and seeks, a few for every frame, are then direct calls.
    if (auto* file = dynamic_cast<TFileWindowReader*>(&stream))
        ReadFramesFrom(frames, *file, version, next, tagEnd, tagUnsynchronised);
    else
        ReadFramesFrom(frames, stream, version, next, tagEnd, tagUnsynchronised);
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
