// Text frames that hold numbers: track and set position, length, years, day and
// month, hour and minute. They keep integer fields, parse them from a text and form
// the text again whenever it is read, sized or saved.
#pragma once
#include <cstdint>
#include <string>

#include "id3/TextFrames.h"

// A text that a typed frame could not take apart completely ("12 of 15", "2004-05-06"
// for a year). Rebuilding the text from the numbers would lose it, so the frame keeps
// the text as it came, shows it, counts as not empty and writes it back unchanged
// until a setter, SetText or a copy gives the frame new values. The numbers parsed
// from such a text stay available in the typed fields.
class TUnparsedTextKeeper {
public:
    // Empty while the frame's text is formed from its fields.
    std::u16string UnparsedText;
    bool HasUnparsedText() const { return !UnparsedText.empty(); }
    // A new year for a kept text that starts with a four-digit year ("2004-07-15
    // 10:30"): the year is replaced and the rest of the text stays. False (nothing
    // changed) when the text does not start that way.
    bool PutYearIntoUnparsedText(int32_t year);

protected:
    ~TUnparsedTextKeeper() = default;
};

// Track number/count (TRCK) and part of a set (TPOS) share these rules.
class TTRCKFrame : public TBaseTxxxFrame, public TUnparsedTextKeeper {
public:
    TTRCKFrame();
    int32_t Number = 0;
    int32_t Total = 0;   // no count when not above 0
    int32_t Digits = 1;  // both numbers are zero-filled to this width (never cut)

    void SetNumber(int32_t value);
    void SetTotal(int32_t value);
    void SetDigits(int32_t value);

    bool IsEmpty() override;
    static bool CanHandleFrameID(const TFrameID4& id);
    void SetText(const std::u16string& text) override;
    std::u16string GetText() override;

protected:
    void SetLoadedText(std::u16string&& text) override;
};

class TTPOSFrame : public TBaseTxxxFrame, public TUnparsedTextKeeper {
public:
    TTPOSFrame();
    int32_t Number = 0;
    int32_t Total = 0;
    int32_t Digits = 1;

    void SetNumber(int32_t value);
    void SetTotal(int32_t value);
    void SetDigits(int32_t value);

    bool IsEmpty() override;
    static bool CanHandleFrameID(const TFrameID4& id);
    void SetText(const std::u16string& text) override;
    std::u16string GetText() override;

protected:
    void SetLoadedText(std::u16string&& text) override;
};

class TTLENFrame : public TBaseTxxxFrame, public TUnparsedTextKeeper {
public:
    TTLENFrame();
    int64_t Milliseconds = 0;

    void SetMilliseconds(int64_t value);

    bool IsEmpty() override;
    static bool CanHandleFrameID(const TFrameID4& id);
    void SetText(const std::u16string& text) override;
    std::u16string GetText() override;
};

class TTYERFrame : public TBaseTxxxFrame, public TUnparsedTextKeeper {
public:
    TTYERFrame();
    int32_t Year = 0;  // below 1: no year

    void SetYear(int32_t value);

    bool IsEmpty() override;
    static bool CanHandleFrameID(const TFrameID4& id);
    void SetText(const std::u16string& text) override;
    std::u16string GetText() override;
    bool Assign(TBaseFrame* source) override;

protected:
    void SetLoadedText(std::u16string&& text) override;
};

class TTORYFrame : public TBaseTxxxFrame, public TUnparsedTextKeeper {
public:
    TTORYFrame();
    int32_t Year = 0;  // below 1: no year

    void SetYear(int32_t value);

    bool IsEmpty() override;
    static bool CanHandleFrameID(const TFrameID4& id);
    void SetText(const std::u16string& text) override;
    std::u16string GetText() override;
    bool Assign(TBaseFrame* source) override;

protected:
    void SetLoadedText(std::u16string&& text) override;
};

// Day and month as DDMM.
class TTDATFrame : public TBaseTxxxFrame, public TUnparsedTextKeeper {
public:
    TTDATFrame();
    int32_t Month = 0;  // 0: none
    int32_t Day = 0;    // 0: none

    void SetDay(int32_t value);    // 1..31
    void SetMonth(int32_t value);  // 1..12

    bool IsEmpty() override;
    static bool CanHandleFrameID(const TFrameID4& id);
    void SetText(const std::u16string& text) override;
    std::u16string GetText() override;
    bool Assign(TBaseFrame* source) override;
};

// Hour and minute as HHMM.
class TTIMEFrame : public TBaseTxxxFrame, public TUnparsedTextKeeper {
public:
    TTIMEFrame();
    int32_t Hour = -1;    // negative: none
    int32_t Minute = -1;  // negative: none

    void SetHour(int32_t value);    // 0..23
    void SetMinute(int32_t value);  // 0..59

    bool IsEmpty() override;
    static bool CanHandleFrameID(const TFrameID4& id);
    void SetText(const std::u16string& text) override;
    // With only one of hour and minute present the absent one is written as 00:
    // the HHMM form has no place for an absent part.
    std::u16string GetText() override;
    bool Assign(TBaseFrame* source) override;
};

// A non-negative number zero-filled to the width; a longer number is kept whole and
// a negative number is written plainly.
std::string PadNumber(int64_t value, int width);
