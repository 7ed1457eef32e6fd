// Text information frames: TXXX, the base of every one-string text frame, and the
// default class for text frame ids without a class of their own.
#pragma once
#include "id3/EncodingFrame.h"

class TTXXXFrame : public TEncodingFrame {
public:
    TTXXXFrame();
    std::u16string Description;
    std::u16string Value;
    // The values after the first of an ID3v2.4 list ("A\0B\0C" keeps B and C here).
    TTextList MoreValues;

    void SetDescription(const std::u16string& text);
    // Stores one value (a list becomes that one value).
    void SetValue(const std::u16string& text);
    // Value followed by MoreValues.
    TTextList GetValues() const;

    bool IsEmpty() override;
    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;
};

class TBaseTxxxFrame : public TEncodingFrame {
public:
    // The values after the first of an ID3v2.4 text list. GetText and SetText work on
    // the first value; SetText stores one text, so it drops these.
    TTextList MoreValues;
    // Every value: GetText followed by MoreValues.
    TTextList GetTexts();
    // The first value through SetText, the others kept as they are; sets Modified
    // when the list changes.
    void SetTexts(const TTextList& values);

    // True when every value is empty.
    bool IsEmpty() override;
    uint32_t GetDataSize(uint16_t version) override;
    bool LoadFromStream(TStream& stream, uint16_t version) override;
    bool SaveToStream(TStream& stream, uint16_t version) override;
    bool Assign(TBaseFrame* source) override;

    virtual void SetText(const std::u16string& text) = 0;
    virtual std::u16string GetText() = 0;

protected:
    TBaseTxxxFrame() = default;
    // Every SetText calls it first: the frame then holds one value.
    void DropMoreValues();
    // SetText for a value the load decoded and hands over (a frame that stores the
    // text as it is takes it without a copy). The load sets MoreValues and clears
    // Modified after it.
    virtual void SetLoadedText(std::u16string&& text) { SetText(text); }
    bool MoreValuesEmpty() const;
};

class TDefaultTxxxFrame : public TBaseTxxxFrame {
public:
    TDefaultTxxxFrame();
    std::u16string Text;

    static bool CanHandleFrameID(const TFrameID4& id);
    void SetText(const std::u16string& text) override;
    std::u16string GetText() override { return Text; }

protected:
    void SetLoadedText(std::u16string&& text) override;
};
