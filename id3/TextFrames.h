// Text information frames: TXXX, the base of every one-string text frame, and the
// default class for text frame ids without a class of their own.
#pragma once
#include "id3/EncodingFrame.h"

class TTXXXFrame : public TEncodingFrame {
public:
    TTXXXFrame();
    std::u16string Description;
    std::u16string Value;

    void SetDescription(const std::u16string& text);
    void SetValue(const std::u16string& text);

    bool IsEmpty() override;
    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;
};

class TBaseTxxxFrame : public TEncodingFrame {
public:
    bool IsEmpty() override;
    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    bool Assign(TBaseFrame* source) override;

    virtual void SetText(const std::u16string& text) = 0;
    virtual std::u16string GetText() = 0;

protected:
    TBaseTxxxFrame() = default;
};

class TDefaultTxxxFrame : public TBaseTxxxFrame {
public:
    TDefaultTxxxFrame();
    std::u16string Text;

    static bool CanHandleFrameID(const TFrameID4& id);
    void SetText(const std::u16string& text) override;
    std::u16string GetText() override { return Text; }
};
