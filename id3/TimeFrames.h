// The ID3v2.4 timestamp frames (TDEN, TDOR, TDRC, TDRL, TDTG) and the ISRC frame
// TSRC: text frames that hold the parts of their text and build it again on demand.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "id3/NumberFrames.h"
#include "platform/Exceptions.h"

// The run-time support's conversion error (an invalid or incomplete date and time).
class EConvertError : public Exception {
    using Exception::Exception;
};

// A point in time with millisecond resolution.
using TDateTime = std::chrono::sys_time<std::chrono::milliseconds>;

class TBaseTxxxTimeFrame : public TBaseTxxxFrame, public TUnparsedTextKeeper {
public:
    int32_t Year = 0;     // absent below 1
    int32_t Month = 0;    // absent below 1
    int32_t Day = 0;      // absent below 1
    int32_t Hour = -1;    // absent when negative
    int32_t Minute = -1;  // absent when negative
    int32_t Second = -1;  // absent when negative

    bool IsEmpty() override;
    // yyyy[-MM[-dd[THH[:mm[:ss]]]]]; a part after an absent one is not written.
    std::u16string GetText() override;
    void SetText(const std::u16string& text) override;

    // 0 Year, 1 Month, 2 Day, 3 Hour, 4 Minute, 5 Second. Always sets Modified. A
    // new year keeps the rest of a text the frame could not take apart.
    void SetPart(int32_t index, int32_t value);
    void SetDateTime(TDateTime value);
    // Raises EConvertError when the parts do not form a valid date and time.
    TDateTime GetDateTime() const;

protected:
    TBaseTxxxTimeFrame() = default;
    bool AllPartsAbsent() const;
    std::u16string PartsText() const;
    // SetText without touching the values after the first.
    void ParseText(const std::u16string& text);
};

class TTDENFrame : public TBaseTxxxTimeFrame {
public:
    TTDENFrame();
    static bool CanHandleFrameID(const TFrameID4& id);
};

class TTDORFrame : public TBaseTxxxTimeFrame {
public:
    TTDORFrame();
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;
};

class TTDRCFrame : public TBaseTxxxTimeFrame {
public:
    TTDRCFrame();
    static bool CanHandleFrameID(const TFrameID4& id);
    bool Assign(TBaseFrame* source) override;
};

class TTDRLFrame : public TBaseTxxxTimeFrame {
public:
    TTDRLFrame();
    static bool CanHandleFrameID(const TFrameID4& id);
};

class TTDTGFrame : public TBaseTxxxTimeFrame {
public:
    TTDTGFrame();
    static bool CanHandleFrameID(const TFrameID4& id);
};

// A date as other taggers write it beside the standard form: "2004-05-06 10:20",
// "2004-1-5", "20040506", "2004/05/06". The parts read from the start of the text, as
// far as they can be told apart without doubt; what follows them is Rest.
struct TLenientDate {
    std::u16string YearText;  // the four digits of the year as written ("0000" too)
    int32_t Year = 0;
    int32_t Month = 0;    // 0: none
    int32_t Day = 0;      // 0: none
    int32_t Hour = -1;    // negative: none
    int32_t Minute = -1;  // negative: none
    int32_t Second = -1;  // negative: none
    std::u16string Rest;
};
// False when the text does not start with a four-digit year: nothing of it can be read.
bool ReadDateLeniently(std::u16string_view text, TLenientDate& date);

// Registrant code of an ISRC: an 8-bit text of at most 3 characters.
using TISRCRegistrantID = std::string;

// International Standard Recording Code: CC RRR YY NNNNN.
class TTSRCFrame : public TBaseTxxxFrame, public TUnparsedTextKeeper {
public:
    TTSRCFrame();
    std::array<char, 2> Country{0, 0};  // a zero byte ends it
    TISRCRegistrantID Registrant;
    int32_t Year = 0;         // two digits of the year of reference
    int32_t Designation = 0;

    bool IsEmpty() override;
    static bool CanHandleFrameID(const TFrameID4& id);
    // Always 12 characters (while no unparsed text is held).
    std::u16string GetText() override;
    void SetText(const std::u16string& text) override;

    // CC-RRR-YY-NNNNN; the numbers are padded but never cut.
    std::string GetFormattedText() const;
    std::string GetRegistrant() const;
    int32_t GetFullYear() const;
    void SetCountry(const std::array<char, 2>& country);
    void SetRegistrant(const std::string& registrant);
    // Takes two-digit years and the full years 1986..2085; Modified is not touched.
    void SetYear(int32_t year);
    void SetDesignation(int32_t designation);

private:
    std::string CountryText() const;
    std::u16string CodeText() const;
    bool StoreYear(int32_t year);
};
