// URL link frames (W???, WXXX), the play counter and the popularimeter.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "id3/EncodingFrame.h"

class TWURLFrame : public TBaseFrame {
public:
    TWURLFrame();
    std::string URL;  // system code page; ISO-8859-1 on the wire

    void SetURL(const std::string& url);

    bool IsEmpty() override { return URL.empty(); }
    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    // Box 7 and EMortelFrameIDInvalid while the id is still the placeholder "Wxxx".
    bool SaveToStream(TStream& stream, uint16_t version) override;
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;
};

class TWXXXFrame : public TEncodingFrame {
public:
    TWXXXFrame();
    std::u16string Description;
    std::string URL;

    void SetDescription(const std::u16string& text);
    void SetURL(const std::string& url);

    bool IsEmpty() override { return Description.empty() && URL.empty(); }
    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;
};

class TPCNTFrame : public TBaseFrame {
public:
    TPCNTFrame();
    // Unsigned; a counter wider than 64 bits shows as the highest value.
    uint64_t Counter = 0;

    void SetCounter(uint64_t value);

    bool IsEmpty() override { return Counter == 0; }
    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;

private:
    // The counter bytes as read (4 or more). An unchanged counter is written back in
    // this width, so counters wider than 8 bytes survive; a new or changed one takes
    // 4 bytes, or 8 above $7FFFFFFF.
    std::vector<uint8_t> StoredCounter;
};

class TPOPMFrame : public TBaseFrame {
public:
    TPOPMFrame();
    std::string Email = "Mortel by Rondal7";
    uint8_t Rating = 0;
    uint64_t Counter = 0;

    void SetEmail(const std::string& email);
    void SetRating(uint8_t rating);
    void SetCounter(uint64_t value);

    bool IsEmpty() override { return Email.empty() && Rating == 0 && Counter == 0; }
    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;

private:
    // The counter bytes as read (4 or more). An unchanged counter is written back in
    // this width, so counters wider than 8 bytes survive; a new or changed one takes
    // 4 bytes, or 8 above $7FFFFFFF.
    std::vector<uint8_t> StoredCounter;
};
