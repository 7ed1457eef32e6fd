// The tag object of one MP3 file: loads at construction, holds every frame (the
// ID3v1 tag included) in one owning list, and saves in place or through a
// temporary file. The frame factory it loads with is id3/FrameRegistry.h.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "id3/BaseFrame.h"
#include "id3/FileIdentity.h"
#include "id3/FrameRegistry.h"
#include "id3/TagHeader.h"
#include "platform/Streams.h"

class TID3v1Tag;

// The version word (major * 256 + revision) of a tag header, read and set as one
// number: setting it sets the header's major version and revision.
class TTagVersionWord {
public:
    explicit TTagVersionWord(TTagHeader& header) : header_(header) {}
    TTagVersionWord(const TTagVersionWord&) = delete;
    operator uint16_t() const { return header_.Version(); }
    TTagVersionWord& operator=(uint16_t word) {
        header_.MajorVersion = static_cast<uint8_t>(word >> 8);
        header_.Revision = static_cast<uint8_t>(word & 0xFF);
        return *this;
    }

private:
    TTagHeader& header_;
};

class TID3v2Class {
public:
    // Loads the file at once. Any failure of the load shows box 10 and raises the
    // general exception class; no object results.
    explicit TID3v2Class(const std::u16string& fileName);
    ~TID3v2Class();
    TID3v2Class(const TID3v2Class&) = delete;
    TID3v2Class& operator=(const TID3v2Class&) = delete;

    std::u16string FileName;
    bool Modified = false;
    // The ID3v2 header as loaded; after a save, its size, presence and version are
    // those of the tag the save wrote.
    TTagHeader Header;
    // The header's parts under their usual names: each is Header's own field.
    bool& HasV2Tag = Header.Present;
    uint32_t& TagSize = Header.TagSize;
    TTagVersionWord Version{Header};
    uint8_t& MajorVersion = Header.MajorVersion;
    uint8_t& Revision = Header.Revision;
    TID3v2HeaderFlags& HeaderFlags = Header.Flags;
    bool V1TagFound = false;
    int32_t AudioByteCount = 0;
    std::string TempFileExt = ".$$$";
    TMemoryStream ExtendedHeader;
    std::vector<std::unique_ptr<TBaseFrame>> Frames;

    int GetFrameCount() const { return static_cast<int>(Frames.size()); }
    // Raises std::out_of_range for an index outside the list.
    TBaseFrame* GetFrame(int index) const;
    // Adds the frame (the list owns it from then on) and gives its index; -1 for a null
    // frame. It is appended, or put before the first live frame kept as stored for
    // its malformed id, where some readers stop.
    int AddFrame(std::unique_ptr<TBaseFrame> frame);
    int AddFrame(TBaseFrame* frame) { return AddFrame(std::unique_ptr<TBaseFrame>(frame)); }
    void SetFrame(int index, std::unique_ptr<TBaseFrame> frame);
    void DeleteFrame(int index);
    // The n-th frame (from 1) with exactly this id; deleted frames are not skipped.
    TBaseFrame* FindFrame(const std::string& id, int n = 1) const;
    // The n-th frame (from 1) of class T or a descendant; deleted frames are not skipped.
    template <typename T>
    T* FindFrameByClass(int n = 1) const {
        int seen = 0;
        for (const auto& f : Frames)
            if (auto* t = dynamic_cast<T*>(f.get()))
                if (++seen >= n) return t;
        return nullptr;
    }
    bool HasV1Tag() const;
    bool HasV2Frames() const;
    void NormalizeFrames();
    bool IsModified() const;
    void SetTempFileExt(const std::string& ext);
    void SetHeaderFlags(TID3v2HeaderFlags flags);
    static uint32_t GetBaseHeaderSize(uint16_t version) { return BaseHeaderSizeOf(version); }

    // Saving. Save raises EMortelSaveException naming the file whenever the file
    // was not written and put in place.
    void Save(uint16_t version);
    bool SaveID3Information(uint16_t version);
    TValidVersions GetTagValidVersions() const;
    TID3v1Tag* GetV1Tag() const;
    // The header a save in the version word writes (id3/TagRender.cpp); its size is set later.
    TTagHeader SaveHeader(uint16_t version) const;

    // Version conversion; target vvID3v23 or vvID3v24 (any other value converts
    // nothing). True when a save in the target version will pass the compatibility test.
    bool MakeCompatible(int target);

    // MPEG audio information (id3/MPEGClasses.h): scans the audio after the tag, at
    // most 25 frames for level 0 and 100 for level 1, fills the record and sets
    // AudioByteCount; false when no valid frame header was found. A file that
    // cannot be opened raises EFOpenError.
    bool GetMPEGInfo(struct TMPEGInfoRecord& info, int level);
    bool ScanMPEGFrames(struct TMPEGInfoRecord& info, int maxFrames);

    // The file as it was when loaded (or last saved); a save writes nothing when the
    // file no longer matches it.
    TTagFileIdentity LoadedIdentity;

    // Large bodies (pictures) stay in the file after the load until something asks
    // for them. A save calls this right after its exclusive open, before it renders
    // a frame: every body still in the file is read through that handle (a second
    // open would conflict with the save's own lock). Raises EMortelSaveException,
    // with nothing written, when the file is no longer the one loaded.
    void LoadDeferredBodies(THandleStream& file);
    // Where the bodies still in the file lie: sorted ranges [from, to) of file offsets.
    std::vector<std::pair<int64_t, int64_t>> DeferredBodyRanges() const;

    // Marks deleted the frames kept exactly as stored (a malformed id, a 2.2 id
    // without a later twin, 2.4 compression without the data length indicator) that
    // the version cannot carry, so that a save or a conversion to it drops those
    // frames alone instead of refusing the file.
    // Gives the ids of the frames it marked, in list order.
    std::vector<std::string> LeaveOutFramesTheVersionCannotCarry(uint16_t version);
    // The frames it would mark, without marking them (a save leaves them out of the
    // file and marks them only once the file holds the new tag).
    std::vector<TBaseFrame*> FramesTheVersionCannotCarry(uint16_t version) const;

    // Chapters and tables of contents embed frames whose headers differ between 2.3
    // and 2.4 (plain and syncsafe sizes): rewrites them for the version, and marks
    // deleted the frames whose embedded headers cannot be rewritten faithfully.
    // Gives the ids of the frames it marked, in list order.
    std::vector<std::string> RewriteEmbeddedFramesFor(uint16_t version);

private:
    void LoadID3Information();
    bool TailIsInsideTheTag(TStream& reader, int64_t tailFrom) const;
};
