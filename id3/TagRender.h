// The new ID3v2 area of a save, rendered once into bytes before anything is written
// and without changing a frame: the frames take the state the written tag gives them
// only once the file is in place, so a save that fails leaves them as they were.
#pragma once
#include <cstdint>
#include <vector>

#include "id3/BaseFrame.h"
#include "id3/FileIdentity.h"
#include "id3/TagHeader.h"
#include "platform/Streams.h"

class TID3v2Class;
class TAPICFrame;

bool IsLiveV2Frame(const TBaseFrame* f);
// A frame held as raw bytes because its body is compressed or encrypted keeps the
// size its header carried; every other frame reports the length of its rendered body.
bool KeepsStoredDataLength(const TBaseFrame* f);
// Whether the tag header of a save in this major version carries the held extended header.
bool WritesExtendedHeader(const TID3v2Class& tag, int major);

// What rendering a frame changes in it, and what a save gives it once written.
struct TFrameMarks {
    bool Modified = false;
    bool Loaded = false;
    TFrameHeader Header;  // its flags, sizes and extras
    int Encoding = -1;  // a text-carrying frame's encoding; -1 for others

    static TFrameMarks Of(const TBaseFrame& f);
    void ApplyTo(TBaseFrame& f) const;
};

class TRenderedTag {
public:
    // Renders the tag header (with the extended header when it is kept) and every live
    // frame of the tag except those in leftOut, for the version word (major * 256).
    // Pictures still in the file are copied from file, the save's own handle, and held
    // nowhere else. A frame body that cannot be rendered raises as it did (nothing is
    // written yet); a frame header that cannot be written raises TSaveWriteFailure.
    TRenderedTag(TID3v2Class& tag, uint16_t version, THandleStream& file, std::vector<TBaseFrame*> leftOut);
    TRenderedTag(const TRenderedTag&) = delete;
    TRenderedTag& operator=(const TRenderedTag&) = delete;

    // Whether any ID3v2 frame is written (else the file gets no ID3v2 tag).
    bool HasFrames() const { return hasFrames_; }
    // F: the bytes of the frames.
    int64_t FramesSize() const { return framesSize_; }
    // N: the space the new tag needs, the frames and the extended header.
    int64_t SpaceNeeded() const { return hasFrames_ ? framesEnd_ - 10 : 0; }
    // The whole ID3v2 area for a tag of size S: 10 + S bytes (header, extended header,
    // frames, zero padding), then a footer when asked for. It may be asked again with
    // another size (each road has its own); the bytes stay valid until then. Raises
    // EMortelSaveException for a size the header cannot hold or the frames do not fit.
    const std::vector<uint8_t>& Area(int64_t tagSize, bool withFooter);
    // Once the new content is in place: the frames take their written state (sizes,
    // marks), the frames left out are marked deleted, and pictures that stay in the
    // file refer to where they lie now (saved: the file as the save left it).
    void Commit(const TTagFileIdentity& saved);

private:
    struct TCommitted {
        TBaseFrame* frame;
        TFrameMarks marks;
    };
    // A picture copied from the file: it lies at offset in the new file.
    struct TMovedPicture {
        TAPICFrame* frame;
        int64_t offset;
        int64_t length;
    };

    bool Writes(const TBaseFrame* f) const;
    // A 2.4 frame flagged unsynchronised has its body written unsynchronised.
    bool WritesUnsynchronised(const TBaseFrame& frame) const;
    int64_t EstimatedSize() const;
    // Renders one frame at the end of the bytes; false ends the frames (the frame is not written).
    bool RenderFrame(TBaseFrame& frame, THandleStream& file);
    void RenderBody(TBaseFrame& frame, THandleStream& file, int64_t bodyStart, bool& saved, int64_t& rendered,
                    int64_t& pictureAt);
    // Puts the rendered header into the room left for it before the body at start.
    void PlaceHeader(const TMemoryStream& header, int64_t start, int64_t room);

    TID3v2Class& tag_;
    uint16_t version_;
    TTagHeader header_;  // its size and footer flag set by Area
    std::vector<TBaseFrame*> leftOut_;
    std::vector<TBaseFrame*> written_;  // the frames the tag writes, in order, found once
    TMemoryStream bytes_;
    int64_t framesEnd_ = 0;
    int64_t framesSize_ = 0;
    bool hasFrames_ = false;
    std::vector<TCommitted> committed_;
    std::vector<TMovedPicture> pictures_;
};
