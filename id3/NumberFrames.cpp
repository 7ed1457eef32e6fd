/*
 * Gives the ID3 text frames that carry numbers a set of integer fields, with rules for turning
 * text into those fields and back. SetText and SetLoadedText parse a text into the fields, and the
 * parse also reports whether the text is complete. An incomplete text is stored in UnparsedText.
 * GetText returns that kept text if there is one; otherwise it builds the text from the fields.
 * Setters go through Store, which clears the kept text. Assign can take the year, day, month, hour
 * and minute parts from a TTDRCFrame, or the year from a TTDORFrame.
 */
#include "id3/NumberFrames.h"

#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>

#include "id3/TimeFrames.h"
#include "platform/Text.h"

std::string PadNumber(int64_t value, int width) {
    std::string s = std::to_string(value);
    if (value < 0 || width <= 0 || s.size() >= static_cast<size_t>(width)) return s;
    // For value 7 and width 3, s is "7" and two zeros are prepended, giving "007".
    return std::string(static_cast<size_t>(width) - s.size(), '0') + s;
}

namespace {
// Only the ASCII digits 0 to 9 count, so any other character makes a text incomplete.
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
}  // namespace

bool TUnparsedTextKeeper::PutYearIntoUnparsedText(int32_t year) {
    const std::u16string& t = UnparsedText;
    // The range 1..9999 keeps the padded year at exactly four characters, so it can replace the
    // first four without moving the rest. An empty kept text fails the size check.
    if (year < 1 || year > 9999 || t.size() < 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if (!IsDigit(t[i])) return false;
    // A fifth digit means the leading number is longer than a year, as in "20045", so the text is
    // left alone.
    if (t.size() > 4 && IsDigit(t[4])) return false;
    // With year 1999, "2004-07-15" becomes "1999-07-15".
    UnparsedText = U16(PadNumber(year, 4)) + t.substr(4);
    return true;
}

namespace {

// An empty text is not all digits, so "/12" gives an empty number part and fails the well-formed
// check.
bool AllDigits(std::u16string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// Lengths above INT32_MAX are capped so they fit the int32_t Digits field.
int32_t ClampedLength(size_t n) { return n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n); }

// A setter's change: a new value, or the same value replacing a kept text (the shown
// text changes then too).
template <typename T>
void Store(T& field, T value, TUnparsedTextKeeper& keeper, bool& modified) {
    // An unchanged value with no kept text leaves Modified untouched, so setting the current value
    // does not mark the frame.
    if (field == value && !keeper.HasUnparsedText()) return;
    field = value;
    keeper.UnparsedText.clear();
    modified = true;
}

// Number[/Total] of the track and set frames. Returns whether the text was taken
// apart completely: digits only, and nothing that the rebuilt text would drop.
bool ParsePosition(const std::u16string& t, int32_t& number, int32_t& total, int32_t& digits) {
    std::u16string_view numberText(t);
    bool wellFormed = true;
    const size_t slash = t.find(u'/');
    if (slash == std::u16string::npos) {
        total = -1;
        // Without a slash, the width is the whole text length, so "007" gives 3.
        digits = ClampedLength(t.size());
    } else {
        const std::u16string_view after = std::u16string_view(t).substr(slash + 1);
        int64_t v;
        const bool parsed = TryIntOfText(after, v);
        // A count that fails to parse becomes -1, and PositionText then writes no count.
        total = parsed ? static_cast<int32_t>(v) : -1;
        // The width takes the longer part and never falls below the current Digits. With Digits 1,
        // "3/12" gives 2, so the text comes back as "03/12".
        digits = std::max({digits, ClampedLength(after.size()), ClampedLength(slash)});
        numberText = numberText.substr(0, slash);
        wellFormed = parsed && AllDigits(after);
    }
    int64_t v;
    const bool parsed = TryIntOfText(numberText, v);
    // The fields are written even when the text turns out incomplete, so the parsed numbers stay
    // readable beside the kept text.
    number = parsed ? static_cast<int32_t>(v) : 0;
    wellFormed = wellFormed && parsed && AllDigits(numberText);
    // A count after the number 0 would vanish with the (then empty) text.
    if (number == 0 && total > 0) wellFormed = false;
    // An empty text counts as complete whatever the parses gave, so it leaves no kept text behind.
    return t.empty() || wellFormed;
}

std::u16string PositionText(int32_t number, int32_t total, int32_t digits) {
    // Number 0 writes nothing at all, which is why ParsePosition treats "0/12" as incomplete.
    if (number == 0) return std::u16string();
    std::string s = PadNumber(number, digits);
    if (total > 0) s += "/" + PadNumber(total, digits);
    return U16(s);
}

// A text the load hands over is kept without a copy.
template <typename Text>
void KeepIf(bool complete, Text&& text, TUnparsedTextKeeper& keeper) {
    // In both cases the parse has already overwritten the fields; only the kept text decides what
    // GetText shows.
    if (complete) keeper.UnparsedText.clear();
    else keeper.UnparsedText = std::forward<Text>(text);
}

}  // namespace

// ---------------------------------------------------------------- TTRCKFrame

TTRCKFrame::TTRCKFrame() {
    FrameID = MakeID4("TRCK");
    UpdateDescription();
}

// Every setter goes through Store, so setting any value replaces a kept text such as "12 of 15".
void TTRCKFrame::SetNumber(int32_t value) { Store(Number, value, *this, Modified); }
void TTRCKFrame::SetTotal(int32_t value) { Store(Total, value, *this, Modified); }
void TTRCKFrame::SetDigits(int32_t value) { Store(Digits, value, *this, Modified); }

// A kept text makes the frame non-empty even when Number is 0.
bool TTRCKFrame::IsEmpty() { return MoreValuesEmpty() && !HasUnparsedText() && Number == 0; }

bool TTRCKFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TRCK"); }

void TTRCKFrame::SetText(const std::u16string& text) {
    // Unlike SetLoadedText, SetText calls DropMoreValues before parsing.
    DropMoreValues();
    // ParsePosition runs first and fills Number, Total and Digits; KeepIf then keeps the text only
    // if the parse was incomplete.
    KeepIf(ParsePosition(text, Number, Total, Digits), text, *this);
}

void TTRCKFrame::SetLoadedText(std::u16string&& text) {
    const bool complete = ParsePosition(text, Number, Total, Digits);
    // The completeness check must happen before the move, because the move leaves text unusable.
    KeepIf(complete, std::move(text), *this);
}

std::u16string TTRCKFrame::GetText() {
    return HasUnparsedText() ? UnparsedText : PositionText(Number, Total, Digits);
}

// ---------------------------------------------------------------- TTPOSFrame

TTPOSFrame::TTPOSFrame() {
    FrameID = MakeID4("TPOS");
    UpdateDescription();
}

// TPOS follows the same rules as TRCK, through the same ParsePosition, PositionText and Store
// helpers.
void TTPOSFrame::SetNumber(int32_t value) { Store(Number, value, *this, Modified); }
void TTPOSFrame::SetTotal(int32_t value) { Store(Total, value, *this, Modified); }
void TTPOSFrame::SetDigits(int32_t value) { Store(Digits, value, *this, Modified); }

bool TTPOSFrame::IsEmpty() { return MoreValuesEmpty() && !HasUnparsedText() && Number == 0; }

bool TTPOSFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TPOS"); }

void TTPOSFrame::SetText(const std::u16string& text) {
    DropMoreValues();
    KeepIf(ParsePosition(text, Number, Total, Digits), text, *this);
}

void TTPOSFrame::SetLoadedText(std::u16string&& text) {
    const bool complete = ParsePosition(text, Number, Total, Digits);
    KeepIf(complete, std::move(text), *this);
}

std::u16string TTPOSFrame::GetText() {
    return HasUnparsedText() ? UnparsedText : PositionText(Number, Total, Digits);
}

// ---------------------------------------------------------------- TTLENFrame

TTLENFrame::TTLENFrame() {
    FrameID = MakeID4("TLEN");
    UpdateDescription();
}

void TTLENFrame::SetMilliseconds(int64_t value) { Store(Milliseconds, value, *this, Modified); }

bool TTLENFrame::IsEmpty() { return MoreValuesEmpty() && !HasUnparsedText() && Milliseconds == 0; }

bool TTLENFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TLEN"); }

void TTLENFrame::SetText(const std::u16string& text) {
    DropMoreValues();
    int64_t v;
    // The bounds are the full int64_t range. No digit check follows, so any text that parses
    // counts as complete.
    const bool parsed = TryIntOfText(text, v, INT64_MIN, INT64_MAX);
    // A text that fails to parse leaves Milliseconds at its old value and is kept as it came.
    if (parsed) Milliseconds = v;
    KeepIf(text.empty() || parsed, text, *this);
}

std::u16string TTLENFrame::GetText() { return HasUnparsedText() ? UnparsedText : U16(Milliseconds); }

// ---------------------------------------------------------------- TTYERFrame / TTORYFrame

namespace {
// Years below 1 write nothing; 99 is written as "0099".
std::u16string YearText(int32_t year) { return year < 1 ? std::u16string() : U16(PadNumber(year, 4)); }

// Year := integer of the text, default 0. The text is complete only when the year
// writes it again: "99" or "02004" would come back as "0099" or "2004", a negative
// year not at all.
bool ParseYear(const std::u16string& text, int32_t& year) {
    int64_t v;
    const bool parsed = TryIntOfText(text, v);
    year = parsed ? static_cast<int32_t>(v) : 0;
    // The year is set from the parse before this check, so an empty text leaves Year as that parse
    // gave it.
    if (text.empty()) return true;
    // YearText(year) == text, with no text formed: a year from 1 on is its digits,
    // zero-filled to four and never cut.
    if (!parsed || year < 1 || !AllDigits(text)) return false;
    // "0099" passes by its size and "12345" by its nonzero first digit.
    return text.size() == 4 || (text.size() > 4 && text[0] != u'0');
}
}  // namespace

TTYERFrame::TTYERFrame() {
    FrameID = MakeID4("TYER");
    UpdateDescription();
}

void TTYERFrame::SetYear(int32_t value) {
    // The rest of a date the frame could not take apart stays beside the new year.
    if (value != Year && PutYearIntoUnparsedText(value)) {
        Year = value;
        Modified = true;
        return;
    }
    // Comes here with no kept text, or with a kept text that does not start with a year, or with
    // an equal value. In that last case Store still clears the kept text.
    Store(Year, value, *this, Modified);
}
// Any Year below 1 counts as absent, matching YearText.
bool TTYERFrame::IsEmpty() { return MoreValuesEmpty() && !HasUnparsedText() && Year < 1; }
bool TTYERFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TYER"); }
void TTYERFrame::SetText(const std::u16string& text) {
    DropMoreValues();
    KeepIf(ParseYear(text, Year), text, *this);
}

void TTYERFrame::SetLoadedText(std::u16string&& text) {
    const bool complete = ParseYear(text, Year);
    KeepIf(complete, std::move(text), *this);
}
std::u16string TTYERFrame::GetText() { return HasUnparsedText() ? UnparsedText : YearText(Year); }

bool TTYERFrame::Assign(TBaseFrame* source) {
    // The base Assign runs first and copies the source's text. The typed parts below then override
    // it only when the source is a TTDRCFrame with no kept text.
    const bool result = TBaseTxxxFrame::Assign(source);
    auto* src = dynamic_cast<TTDRCFrame*>(source);
    // A source text that could not be parsed has no reliable parts; its text, taken
    // over above, is all there is to copy.
    if (!src || src->HasUnparsedText()) return result;
    Year = src->Year;
    UnparsedText.clear();
    Modified = true;
    // Returns true once the parts are taken, whatever the base Assign returned.
    return true;
}

TTORYFrame::TTORYFrame() {
    FrameID = MakeID4("TORY");
    UpdateDescription();
}

void TTORYFrame::SetYear(int32_t value) {
    if (value != Year && PutYearIntoUnparsedText(value)) {
        Year = value;
        Modified = true;
        return;
    }
    Store(Year, value, *this, Modified);
}
bool TTORYFrame::IsEmpty() { return MoreValuesEmpty() && !HasUnparsedText() && Year < 1; }
bool TTORYFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TORY"); }
void TTORYFrame::SetText(const std::u16string& text) {
    DropMoreValues();
    KeepIf(ParseYear(text, Year), text, *this);
}

void TTORYFrame::SetLoadedText(std::u16string&& text) {
    const bool complete = ParseYear(text, Year);
    KeepIf(complete, std::move(text), *this);
}
std::u16string TTORYFrame::GetText() { return HasUnparsedText() ? UnparsedText : YearText(Year); }

bool TTORYFrame::Assign(TBaseFrame* source) {
    const bool result = TBaseTxxxFrame::Assign(source);
    // The same as TTYERFrame::Assign, but the year comes from a TTDORFrame.
    auto* src = dynamic_cast<TTDORFrame*>(source);
    if (!src || src->HasUnparsedText()) return result;
    Year = src->Year;
    UnparsedText.clear();
    Modified = true;
    return true;
}

// ---------------------------------------------------------------- TTDATFrame / TTIMEFrame

namespace {
// Only a text of exactly four characters changes the two fields (each half an
// integer, default 0, no range check); it is complete when both halves are digits.
bool ParseFourDigits(const std::u16string& text, int32_t& first, int32_t& second) {
    // An empty text is complete and leaves both fields as they were. Any length other than four is
    // incomplete and also changes nothing.
    if (text.empty()) return true;
    if (text.size() != 4) return false;
    const std::u16string_view t(text);
    // For TDAT, "1205" gives Day 12 and Month 5.
    first = static_cast<int32_t>(IntOfText(t.substr(0, 2), 0));
    second = static_cast<int32_t>(IntOfText(t.substr(2, 2), 0));
    return AllDigits(t.substr(0, 2)) && AllDigits(t.substr(2, 2));
}
}  // namespace

TTDATFrame::TTDATFrame() {
    FrameID = MakeID4("TDAT");
    UpdateDescription();
}

void TTDATFrame::SetDay(int32_t value) {
    // A value outside 1..31 is ignored without marking the frame and without clearing a kept text.
    if (value >= 1 && value <= 31) Store(Day, value, *this, Modified);
}

void TTDATFrame::SetMonth(int32_t value) {
    if (value >= 1 && value <= 12) Store(Month, value, *this, Modified);
}

// The frame is empty only when both fields are 0; a day alone still produces a text.
bool TTDATFrame::IsEmpty() { return MoreValuesEmpty() && !HasUnparsedText() && Month == 0 && Day == 0; }
bool TTDATFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TDAT"); }
void TTDATFrame::SetText(const std::u16string& text) {
    DropMoreValues();
    KeepIf(ParseFourDigits(text, Day, Month), text, *this);
}

std::u16string TTDATFrame::GetText() {
    if (HasUnparsedText()) return UnparsedText;
    if (Month == 0 && Day == 0) return std::u16string();
    // The day comes before the month, in the same order ParseFourDigits reads them in SetText.
    return U16(ZeroPad(std::to_string(Day), '0', 2) + ZeroPad(std::to_string(Month), '0', 2));
}

bool TTDATFrame::Assign(TBaseFrame* source) {
    const bool result = TBaseTxxxFrame::Assign(source);
    auto* src = dynamic_cast<TTDRCFrame*>(source);
    // Takes Month and Day from a TTDRCFrame with no kept text; any other source keeps only what
    // the base Assign copied.
    if (!src || src->HasUnparsedText()) return result;
    Month = src->Month;
    Day = src->Day;
    UnparsedText.clear();
    MoreValues.clear();  // further timestamps of a list go with the year
    Modified = true;
    return true;
}

TTIMEFrame::TTIMEFrame() {
    FrameID = MakeID4("TIME");
    UpdateDescription();
}

void TTIMEFrame::SetHour(int32_t value) {
    // An hour outside 0..23 is ignored without marking the frame.
    if (value >= 0 && value <= 23) Store(Hour, value, *this, Modified);
}

void TTIMEFrame::SetMinute(int32_t value) {
    if (value >= 0 && value <= 59) Store(Minute, value, *this, Modified);
}

// Hour and minute are absent only when negative, so 0 is a real midnight hour or zero minute.
bool TTIMEFrame::IsEmpty() { return MoreValuesEmpty() && !HasUnparsedText() && Hour < 0 && Minute < 0; }
bool TTIMEFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("TIME"); }
void TTIMEFrame::SetText(const std::u16string& text) {
    DropMoreValues();
    KeepIf(ParseFourDigits(text, Hour, Minute), text, *this);
}

std::u16string TTIMEFrame::GetText() {
    if (HasUnparsedText()) return UnparsedText;
    if (Hour < 0 && Minute < 0) return std::u16string();
    return U16(ZeroPad(std::to_string(std::max(Hour, 0)), '0', 2) + ZeroPad(std::to_string(std::max(Minute, 0)), '0', 2));
}

bool TTIMEFrame::Assign(TBaseFrame* source) {
    const bool result = TBaseTxxxFrame::Assign(source);
    auto* src = dynamic_cast<TTDRCFrame*>(source);
    // Takes Hour and Minute from a TTDRCFrame with no kept text, exactly as TTDATFrame::Assign
    // does for its fields.
    if (!src || src->HasUnparsedText()) return result;
    Hour = src->Hour;
    Minute = src->Minute;
    UnparsedText.clear();
    MoreValues.clear();  // further timestamps of a list go with the year
    Modified = true;
    return true;
}
