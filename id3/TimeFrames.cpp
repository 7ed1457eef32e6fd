#include "id3/TimeFrames.h"

#include <algorithm>
#include <cstdio>

#include "platform/Text.h"

// ---------------------------------------------------------------- TBaseTxxxTimeFrame

bool TBaseTxxxTimeFrame::AllPartsAbsent() const {
    return Year < 1 && Month < 1 && Day < 1 && Hour < 0 && Minute < 0 && Second < 0;
}

bool TBaseTxxxTimeFrame::IsEmpty() { return MoreValuesEmpty() && !HasUnparsedText() && AllPartsAbsent(); }

std::u16string TBaseTxxxTimeFrame::PartsText() const {
    if (AllPartsAbsent() || Year < 1) return std::u16string();
    std::string s = ZeroPad(std::to_string(Year), '0', 4);
    const struct {
        const char* separator;
        int32_t value;
        int32_t least;  // the smallest present value
    } parts[] = {{"-", Month, 1}, {"-", Day, 1}, {"T", Hour, 0}, {":", Minute, 0}, {":", Second, 0}};
    for (const auto& p : parts) {
        if (p.value < p.least) break;
        s += p.separator;
        s += ZeroPad(std::to_string(p.value), '0', 2);
    }
    return U16(s);
}

std::u16string TBaseTxxxTimeFrame::GetText() { return HasUnparsedText() ? UnparsedText : PartsText(); }

void TBaseTxxxTimeFrame::SetText(const std::u16string& text) {
    DropMoreValues();
    ParseText(text);
}

void TBaseTxxxTimeFrame::ParseText(const std::u16string& text) {
    // Pieces the text does not reach keep their values; a piece that is no integer
    // keeps the part's current value. The text is complete when every piece converted
    // to a present part and nothing was left over.
    std::u16string_view s(text);
    bool complete = true;
    auto take = [&](size_t width, int32_t& part, int32_t least) {
        const std::u16string_view piece = s.substr(0, width);
        int64_t v;
        if (TryIntOfText(piece, v)) part = static_cast<int32_t>(v);
        else complete = false;
        if (part < least) complete = false;
        s.remove_prefix(piece.size());
    };
    if (!s.empty()) {
        take(4, Year, 1);
        const struct {
            char16_t separator;
            int32_t* part;
            int32_t least;
        } steps[] = {{u'-', &Month, 1}, {u'-', &Day, 1}, {u'T', &Hour, 0}, {u':', &Minute, 0}, {u':', &Second, 0}};
        for (const auto& step : steps) {
            if (s.empty() || s.front() != step.separator) break;
            s.remove_prefix(1);
            if (s.empty()) {
                complete = false;  // a separator without its piece
                break;
            }
            take(2, *step.part, step.least);
        }
        if (!s.empty()) complete = false;
    }
    if (complete) UnparsedText.clear();
    else UnparsedText = text;
}

void TBaseTxxxTimeFrame::SetPart(int32_t index, int32_t value) {
    int32_t* parts[] = {&Year, &Month, &Day, &Hour, &Minute, &Second};
    if (index == 0 && PutYearIntoUnparsedText(value)) {
        const std::u16string text = UnparsedText;
        ParseText(text);
        Year = value;
    } else if (index >= 0 && index < 6) {
        *parts[index] = value;
        UnparsedText.clear();
    }
    Modified = true;
}

void TBaseTxxxTimeFrame::SetDateTime(TDateTime value) {
    using namespace std::chrono;
    const auto days = floor<std::chrono::days>(value);
    const year_month_day ymd(days);
    const hh_mm_ss<milliseconds> tod(value - days);
    Year = static_cast<int>(ymd.year());
    Month = static_cast<int32_t>(static_cast<unsigned>(ymd.month()));
    Day = static_cast<int32_t>(static_cast<unsigned>(ymd.day()));
    Hour = static_cast<int32_t>(tod.hours().count());
    Minute = static_cast<int32_t>(tod.minutes().count());
    Second = static_cast<int32_t>(tod.seconds().count());
    UnparsedText.clear();
}

TDateTime TBaseTxxxTimeFrame::GetDateTime() const {
    using namespace std::chrono;
    const bool inRange = Year >= 1 && Year <= 9999 && Month >= 1 && Month <= 12 && Day >= 1 && Day <= 31 &&
                         Hour >= 0 && Hour <= 23 && Minute >= 0 && Minute <= 59 && Second >= 0 && Second <= 59;
    if (inRange) {
        const year_month_day ymd{year{Year}, month{static_cast<unsigned>(Month)}, day{static_cast<unsigned>(Day)}};
        if (ymd.ok()) return TDateTime(sys_days(ymd)) + hours(Hour) + minutes(Minute) + seconds(Second);
    }
    throw EConvertError(u"Invalid date and time: " + PartsText());
}

// ---------------------------------------------------------------- the five timestamp kinds

TTDENFrame::TTDENFrame() {
    FrameID = MakeID4("TDEN");
    UpdateDescription();
}
bool TTDENFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TDEN"); }

TTDORFrame::TTDORFrame() {
    FrameID = MakeID4("TDOR");
    UpdateDescription();
}
bool TTDORFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TDOR"); }

namespace {
// A timestamp writes four digits of a year: a longer year would be written as its
// last four, another year than the source's.
constexpr int32_t kMostTimestampYear = 9999;
}  // namespace

bool TTDORFrame::Assign(TBaseFrame* source) {
    auto* src = dynamic_cast<TTORYFrame*>(source);
    if (src && !src->HasUnparsedText() && src->Year > kMostTimestampYear) return false;
    const bool result = TBaseTxxxFrame::Assign(source);
    // A source text that could not be parsed has no reliable year; its text, taken
    // over above, is all there is to copy.
    if (!src || src->HasUnparsedText()) return result;
    Year = src->Year;
    UnparsedText.clear();
    Modified = true;
    return true;
}

TTDRCFrame::TTDRCFrame() {
    FrameID = MakeID4("TDRC");
    UpdateDescription();
}
bool TTDRCFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TDRC"); }

bool TTDRCFrame::Assign(TBaseFrame* source) {
    // Time and date are gathered into the frame without touching its other parts, so
    // the year, the date and the time of a 2.3 tag can be taken over one after the
    // other. A time or date whose text could not be parsed is not taken.
    if (auto* time = dynamic_cast<TTIMEFrame*>(source)) {
        if (time->HasUnparsedText()) return false;
        Encoding = time->Encoding;
        Hour = time->Hour;
        Minute = time->Minute;
        Second = -1;
        UnparsedText.clear();
        Modified = true;
        return true;
    }
    if (auto* date = dynamic_cast<TTDATFrame*>(source)) {
        if (date->HasUnparsedText()) return false;
        Encoding = date->Encoding;
        Month = date->Month;
        Day = date->Day;
        UnparsedText.clear();
        Modified = true;
        return true;
    }
    auto* year = dynamic_cast<TTYERFrame*>(source);
    if (year && !year->HasUnparsedText() && year->Year > kMostTimestampYear) return false;
    const bool result = TBaseTxxxFrame::Assign(source);
    if (!year || year->HasUnparsedText()) return result;
    Year = year->Year;
    UnparsedText.clear();
    Modified = true;
    return true;
}

TTDRLFrame::TTDRLFrame() {
    FrameID = MakeID4("TDRL");
    UpdateDescription();
}
bool TTDRLFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TDRL"); }

TTDTGFrame::TTDTGFrame() {
    FrameID = MakeID4("TDTG");
    UpdateDescription();
}
bool TTDTGFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TDTG"); }

// ---------------------------------------------------------------- lenient dates

namespace {
bool IsDigitUnit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One to two digits at the start of s within [least, most]; s loses them.
bool TakeNumber(std::u16string_view& s, int32_t least, int32_t most, int32_t& value) {
    size_t n = 0;
    while (n < s.size() && n < 2 && IsDigitUnit(s[n])) ++n;
    if (n == 0 || (n < s.size() && IsDigitUnit(s[n]))) return false;  // three digits: not this part
    const auto v = static_cast<int32_t>(IntOfText(s.substr(0, n), -1));
    if (v < least || v > most) return false;
    value = v;
    s.remove_prefix(n);
    return true;
}

// A separator from the set followed by a number; s and value change only on success.
bool TakeSeparatedNumber(std::u16string_view& s, std::u16string_view separators, int32_t least, int32_t most,
                         int32_t& value) {
    if (s.empty() || separators.find(s.front()) == std::u16string_view::npos) return false;
    std::u16string_view rest = s.substr(1);
    if (!TakeNumber(rest, least, most, value)) return false;
    s = rest;
    return true;
}
}  // namespace

bool ReadDateLeniently(std::u16string_view text, TLenientDate& date) {
    date = TLenientDate{};
    while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
    if (text.size() < 4 || !std::all_of(text.begin(), text.begin() + 4, IsDigitUnit)) return false;
    if (text.size() > 4 && IsDigitUnit(text[4]) && text.size() != 8 && (text.size() < 9 || IsDigitUnit(text[8])))
        return false;  // more digits than a year and no compact date: no year to be sure of
    date.YearText = std::u16string(text.substr(0, 4));
    date.Year = static_cast<int32_t>(IntOfText(text.substr(0, 4), 0));
    std::u16string_view s = text.substr(4);
    if (s.size() >= 4 && std::all_of(s.begin(), s.begin() + 4, IsDigitUnit)) {
        // Compact yyyyMMdd.
        std::u16string_view month = s.substr(0, 2), day = s.substr(2, 2);
        int32_t m = 0, d = 0;
        if (TakeNumber(month, 1, 12, m) && TakeNumber(day, 1, 31, d)) {
            date.Month = m;
            date.Day = d;
            s.remove_prefix(4);
        }
    } else if (TakeSeparatedNumber(s, u"-/.", 1, 12, date.Month)) {
        const char16_t separator = text[4];
        TakeSeparatedNumber(s, std::u16string_view(&separator, 1), 1, 31, date.Day);
    }
    if (date.Day > 0 && TakeSeparatedNumber(s, u"T ", 0, 23, date.Hour) &&
        TakeSeparatedNumber(s, u":", 0, 59, date.Minute))
        TakeSeparatedNumber(s, u":", 0, 59, date.Second);
    date.Rest = std::u16string(s);
    return true;
}

// ---------------------------------------------------------------- TTSRCFrame

TTSRCFrame::TTSRCFrame() {
    FrameID = MakeID4("TSRC");
    UpdateDescription();
}

bool TTSRCFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TSRC"); }

std::string TTSRCFrame::CountryText() const {
    size_t n = 0;
    while (n < Country.size() && Country[n] != 0) ++n;
    return std::string(Country.data(), n);
}

std::string TTSRCFrame::GetRegistrant() const { return ZeroPad(Registrant, ' ', 3); }

int32_t TTSRCFrame::GetFullYear() const { return Year < 86 ? 2000 + Year : 1900 + Year; }

std::u16string TTSRCFrame::CodeText() const {
    return SysToUtf16(ZeroPad(CountryText(), ' ', 2) + GetRegistrant() + ZeroPad(std::to_string(Year), '0', 2) +
                      ZeroPad(std::to_string(Designation), '0', 5));
}

std::u16string TTSRCFrame::GetText() { return HasUnparsedText() ? UnparsedText : CodeText(); }

bool TTSRCFrame::IsEmpty() { return MoreValuesEmpty() && !HasUnparsedText() && CodeText() == u"     0000000"; }

std::string TTSRCFrame::GetFormattedText() const {
    char numbers[40];
    std::snprintf(numbers, sizeof numbers, "-%02d-%05d", static_cast<int>(Year), static_cast<int>(Designation));
    return CountryText() + "-" + GetRegistrant() + numbers;
}

void TTSRCFrame::SetCountry(const std::array<char, 2>& country) {
    size_t n = 0;
    while (n < country.size() && country[n] != 0) ++n;
    if (AsciiUpper(std::string(country.data(), n)) == AsciiUpper(CountryText()) && !HasUnparsedText()) return;
    Country = country;
    UnparsedText.clear();
    Modified = true;
}

void TTSRCFrame::SetRegistrant(const std::string& registrant) {
    if (registrant == Registrant && !HasUnparsedText()) return;
    Registrant = registrant.substr(0, 3);
    UnparsedText.clear();
    Modified = true;
}

bool TTSRCFrame::StoreYear(int32_t year) {
    if (year <= 100) Year = year;
    else if (year >= 1986 && year <= 1999) Year = year - 1900;
    else if (year >= 2000 && year <= 2085) Year = year - 2000;
    else return false;
    return true;
}

void TTSRCFrame::SetYear(int32_t year) {
    if (StoreYear(year)) UnparsedText.clear();
}

void TTSRCFrame::SetDesignation(int32_t designation) {
    if (designation == Designation && !HasUnparsedText()) return;
    Designation = designation;
    UnparsedText.clear();
    Modified = true;
}

void TTSRCFrame::SetText(const std::u16string& text) {
    DropMoreValues();
    if (text.size() == 12) {
        // One 8-bit character of the system code page per character.
        auto byteOf = [](char16_t c) {
            const std::string b = Utf16ToSys(std::u16string_view(&c, 1));
            return b.size() == 1 ? b[0] : '?';
        };
        Country = {byteOf(text[0]), byteOf(text[1])};
        Registrant = std::string{byteOf(text[2]), byteOf(text[3]), byteOf(text[4])};
        const std::u16string_view t(text);
        StoreYear(static_cast<int32_t>(IntOfText(t.substr(5, 2), 86)));
        const auto designation = static_cast<int32_t>(IntOfText(t.substr(7, 5), 0));
        if (designation != Designation) {
            Designation = designation;
            Modified = true;
        }
    } else {
        Country = {0, 0};
        Registrant.clear();
        Year = 0;
        Designation = 0;
    }
    // The code is complete when it reads back exactly as it came (a dashed code, a
    // year that is no number or a character outside the code page is kept as text).
    if (text.empty() || CodeText() == text) UnparsedText.clear();
    else UnparsedText = text;
}
