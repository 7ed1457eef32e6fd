// Frame base class, frame headers on the wire, raw-data frames and the catch-all frame.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "id3/FrameHeader.h"
#include "id3/ID3v2Types.h"
#include "platform/Streams.h"

// The path of the file the application is working on; the engine reads it for the
// file name in a few of its messages.
extern std::u16string CurrentFile;

// A text that lives as long as the program (the known-frames table's descriptions):
// every frame of a load names its description, so frames point at the table's text
// instead of each holding a copy. Reads as a std::string where one is expected.
class TStaticText {
public:
    constexpr TStaticText() = default;
    constexpr explicit TStaticText(const char* text) : text_(text ? text : "") {}
    const char* c_str() const { return text_; }
    std::string_view view() const { return text_; }
    bool empty() const { return *text_ == 0; }
    operator std::string() const { return text_; }
    operator std::string_view() const { return text_; }
    friend bool operator==(const TStaticText& a, std::string_view b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const TStaticText& t);

private:
    const char* text_ = "";
};

class TBaseFrame {
public:
    TBaseFrame() = default;
    virtual ~TBaseFrame() = default;
    TBaseFrame(const TBaseFrame&) = delete;
    TBaseFrame& operator=(const TBaseFrame&) = delete;

    TStaticText FrameDescription;
    TStaticText ShortDescription;
    TFrameID4 FrameID{0, 0, 0, 0};
    // The frame's header as read, or as the last save wrote it: its flags, its sizes
    // (SizeInHeader, PayloadSize, TotalSize()) and its flag extras. The id is FrameID's
    // business; the record's ID is the id as it stood on the wire.
    TFrameHeader Header;
    // The header's flags and the length its extras carry, under their usual names.
    TID3v2FrameFlags& Flags = Header.Flags;
    uint32_t& DataLength = Header.DataLength;
    bool Deleted = false;
    bool Loaded = false;
    TValidVersions ValidVersions = 0;
    bool Modified = false;
    // The header is written back with the id and flags as read (see TUnknownFrame).
    bool KeptAsStored = false;

    // Clean-up before a save.
    virtual void Normalize() {}
    virtual bool IsEmpty() { return false; }
    // Size of the body for the version word.
    virtual uint32_t GetDataSize(uint16_t version) = 0;
    // Size of the header a write in the version gives, with its flag extras (in 2.4
    // the data length indicator that compression or encryption brings). The frame is
    // left as it is: the write completes the flags.
    virtual uint32_t GetHeaderSize(uint16_t version) const;
    // Reads a header on its own (no frames around it): the usual reading of its size.
    virtual bool ReadFrameHeader(TStream& stream, uint16_t version);
    // Takes the header the frame loop settled (the id is the caller's business).
    void TakeHeader(const TFrameHeader& header) { Header = header; }
    // Writes the header for a body of Header.PayloadSize bytes (id3/FrameHeader.h);
    // the record takes the sizes and bytes written.
    virtual bool WriteFrameHeader(TStream& stream, uint16_t version);
    // The stream holds exactly the body, from position 0 to its end.
    virtual bool LoadFromStream(TStream& stream, uint16_t version) = 0;
    // The length of the body a LoadFromStream is given: all of its stream.
    static int64_t BodyLength(TStream& body) { return body.Size(); }
    // Writes the body for the version at the stream's position.
    virtual bool SaveToStream(TStream& stream, uint16_t version) = 0;
    virtual void UpdateDescription();
    // The same with the known-frames row of FrameID found already (null: none).
    void DescribeWith(const TKnownFrame* row);

private:
    // Refuses 2.4 compression without the data length indicator.
    void RefuseCompressionWithoutLength(uint16_t version) const;
    // The flags a header written in the major version carries.
    TID3v2FrameFlags FlagsFor(int major) const;
    // The id the header of the major version carries: FrameID, in 2.2 its 2.2 form
    // (raises when it has none).
    TFrameID4 WireID(int major) const;

public:
    virtual TValidVersions GetValidVersions() { return ValidVersions; }
    // A text-like frame whose encoding byte is none of the four known: its class
    // cannot write it again (the load keeps its body byte for byte instead).
    virtual bool HasUnknownEncoding() const { return false; }
    // Class-level: which frame ids the class takes (each registered class hides it).
    static bool CanHandleFrameID(const TFrameID4&) { return false; }
    // Copies the values of another frame into this one.
    virtual bool Assign(TBaseFrame* source);

    void SetFrameID(const std::string& id);
    std::string GetFrameID() const;
    void SetFlags(TID3v2FrameFlags flags);
    bool HasFlag(TID3v2FrameFlag f) const { return ::HasFlag(Flags, f); }

private:
    // The table row last found for DescribedID: a load describes every frame more than
    // once (created, id set, header read) with the same id.
    const TKnownFrame* describedRow_ = nullptr;
    TFrameID4 describedID_{0, 0, 0, 0};
};

class TBaseDataFrame : public TBaseFrame {
public:
    TMemoryStream Data;

    // Empties Data; with a source copies the whole source into it (the source's
    // position is put back). Sets Modified in both cases.
    virtual void SetData(TStream* source);
    // Empties target and copies Data into it; both positions end at 0.
    virtual bool GetData(TStream* target);
    bool Assign(TBaseFrame* source) override;
};

class TUnknownFrame : public TBaseDataFrame {
public:
    TUnknownFrame();
    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    static bool CanHandleFrameID(const TFrameID4&) { return true; }

    // The major version of the tag its body was read from (0 for a frame the program
    // made): the layout of the frames a chapter or table of contents embeds.
    int LayoutMajor = 0;

    // Takes a header that is kept exactly as stored: its id bytes (a malformed id, or
    // an ID3v2.2 id without a later twin) and its flags (2.4 compression without the
    // data length indicator, which is neither refused nor completed). The frame can
    // then be written back only in the version it was read in; KeptAsStored tells
    // the save to leave it out of any other version instead of refusing the file.
    void KeepHeaderAsStored(const TFrameHeader& header, uint16_t version);
};

