// Frames with binary content: private data, unique file identifier, group and
// encryption method registrations (an owner text, maybe a symbol, then raw bytes)
// and the music CD identifier (a table of contents).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "id3/BaseFrame.h"

class TPRIVFrame : public TBaseDataFrame {
public:
    TPRIVFrame();
    std::string Owner;  // system code page; ISO-8859-1 on the wire

    void SetOwner(const std::string& owner);

    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;
};

class TUFIDFrame : public TBaseDataFrame {
public:
    TUFIDFrame();
    std::string Owner;

    void SetOwner(const std::string& owner);

    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    TValidVersions GetValidVersions() override { return ValidVersions; }
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;
};

class TGRIDFrame : public TBaseDataFrame {
public:
    TGRIDFrame();
    std::string Owner;
    uint8_t GroupSymbol = 0;

    void SetOwner(const std::string& owner);
    void SetGroupSymbol(uint8_t symbol);

    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    // Symbols outside $80..$F0 are not allowed in 2.4.
    TValidVersions GetValidVersions() override;
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;
};

class TENCRFrame : public TBaseDataFrame {
public:
    TENCRFrame();
    std::string Owner;
    uint8_t MethodSymbol = 0;
    // Loaded from a 2.2 tag: the body is a CRM frame's, valid in 2.2 only.
    bool ReadAsV22Meta = false;

    void SetOwner(const std::string& owner);
    void SetMethodSymbol(uint8_t symbol);

    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    TValidVersions GetValidVersions() override;
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;
};

class TMCDITrackEntry {
public:
    uint8_t ADRControl = 0;
    uint8_t TrackNumber = 0;
    uint32_t StartAddress = 0;
};

class TMCDIFrame : public TBaseFrame {
public:
    TMCDIFrame();
    std::vector<std::unique_ptr<TMCDITrackEntry>> Tracks;
    uint16_t TOCLength = 0;
    uint8_t FirstTrack = 0;
    uint8_t LastTrack = 0;

    // Raises std::out_of_range for an index outside Tracks.
    TMCDITrackEntry* GetTrack(int index) const;
    int32_t GetTrackCount() const { return static_cast<int32_t>(Tracks.size()); }

    // Empty when it has no entry, unless it still carries an unchanged body from the file.
    bool IsEmpty() override;
    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;

private:
    // The body as read from the file. It is written back as long as the fields
    // still say what it says, so reserved bytes and odd lengths survive.
    std::vector<uint8_t> StoredBody;
    bool StoredBodyStillValid() const;
    std::vector<uint8_t> RenderBody() const;
};

// Linked information (LINK; LNK in ID3v2.2): the id of the frame linked to, three
// characters wide in 2.2 and four after, then the URL and the additional data, kept
// as stored. A 2.2 id without a later twin is held as three characters and a zero;
// such a frame, and one too short for its id, is written back only in the version it
// was read in (KeptAsStored: the save leaves it out of another version and a
// conversion names it).
class TLINKFrame : public TBaseFrame {
public:
    TLINKFrame();
    TFrameID4 LinkedID{0, 0, 0, 0};
    std::string Rest;  // URL and additional data, as stored

    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    TValidVersions GetValidVersions() override;
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;

private:
    // The id bytes for the version; empty when the id has no form there.
    std::string LinkedIDFor(uint16_t version) const;
    int loadedMajor_ = 0;
    bool short_ = false;  // the body ended inside the id: Rest holds all of it
};
