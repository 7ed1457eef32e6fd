// Date frames between the versions: 2.4 keeps a date in one timestamp (TDRC, TDOR),
// 2.3 in a year (TYER, TORY) with its day and month (TDAT) and time (TIME). Convert
// and the year edit both go through here, so that one place decides what becomes of
// the date frames of the other version.
#include "id3/DateConversion.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "id3/ID3v2Class.h"
#include "id3/Inflate.h"
#include "id3/NumberFrames.h"
#include "id3/TimeFrames.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

TBaseFrame* FindLiveFrame(TID3v2Class& tag, const std::string& id) {
    for (int n = 1;; ++n) {
        TBaseFrame* f = tag.FindFrame(id, n);
        if (!f || !f->Deleted) return f;
    }
}

TBaseFrame* FindOrCreateFrame(TID3v2Class& tag, const std::string& id) {
    if (TBaseFrame* f = FindLiveFrame(tag, id)) return f;
    auto made = CreateFrameByName(id);
    TBaseFrame* f = made.get();
    tag.AddFrame(std::move(made));
    return f;
}

namespace {

// What a frame will really write, read back: the values that reach the file.
template <typename T>
std::unique_ptr<T> Reparsed(T* frame) {
    auto copy = std::make_unique<T>();
    copy->SetText(frame->GetText());
    return copy;
}

std::u16string TextOf(TBaseFrame* f) {
    auto* text = dynamic_cast<TBaseTxxxFrame*>(f);
    return text ? text->GetText() : std::u16string();
}

// Every live frame with one of the ids, in list order.
std::vector<TBaseFrame*> LiveFrames(TID3v2Class& tag, std::initializer_list<const char*> ids) {
    std::vector<TBaseFrame*> found;
    for (int i = 0; i < tag.GetFrameCount(); ++i) {
        TBaseFrame* f = tag.GetFrame(i);
        if (f->Deleted) continue;
        const std::string id = f->GetFrameID();
        if (std::any_of(ids.begin(), ids.end(), [&](const char* want) { return id == want; })) found.push_back(f);
    }
    return found;
}

// The values of a timestamp list after the first: 2.3 frames hold one date, and a
// joined "2004/2005" is no year any reader takes. Named in the report.
void NoteFurtherDates(const TBaseTxxxFrame& src, const char* id, TConversionReport& report) {
    for (const auto& v : src.MoreValues)
        if (!v.empty()) report.Dropped.push_back(SysToUtf16(id) + u": further date " + v + u" not kept");
}

// A timestamp read as other taggers write it. Nothing is read when the text does
// not start with a year; the part of the text after what was read is named.
bool ReadSourceDate(TBaseTxxxTimeFrame& src, const char* id, TLenientDate& date, TConversionReport& report) {
    if (!ReadDateLeniently(src.GetText(), date)) return false;
    if (!date.Rest.empty()) report.Dropped.push_back(SysToUtf16(id) + u": \"" + date.Rest + u"\" not kept");
    return true;
}

std::u16string TwoDigits(int32_t v) { return U16(PadNumber(v, 2)); }

// The 2.3 frames a timestamp becomes, made apart from the tag; each is proved by
// reading back what it will write. Empty when a part does not carry.
struct Made23 {
    std::vector<std::unique_ptr<TBaseFrame>> frames;
    bool carried = true;
};

template <typename T>
T* Add(Made23& made, TTextEncoding encoding) {
    auto frame = std::make_unique<T>();
    frame->Encoding = encoding;
    T* f = frame.get();
    made.frames.push_back(std::move(frame));
    return f;
}

// The frames of the tag that a conversion replaces: each one that said something
// else than its replacement is named; all are marked deleted, and the new ones join.
void Replace(TID3v2Class& tag, const std::vector<TBaseFrame*>& earlier, Made23& made, const char* timestampID,
             TConversionReport& report) {
    for (TBaseFrame* old : earlier) {
        const std::string id = old->GetFrameID();
        const auto twin = std::find_if(made.frames.begin(), made.frames.end(),
                                       [&](const auto& f) { return f->GetFrameID() == id; });
        const std::u16string text = TextOf(old);
        if (twin == made.frames.end() || TextOf(twin->get()) != text)
            report.Dropped.push_back(SysToUtf16(id) + u": " + text + u" not carried (the tag's own " +
                                     SysToUtf16(timestampID) + u" is kept)");
        old->Deleted = true;
    }
    for (auto& f : made.frames) tag.AddFrame(std::move(f));
}

}  // namespace

void RecordingTimeTo23(TID3v2Class& tag, TTDRCFrame* src, TConversionReport& report) {
    TLenientDate date;
    TConversionReport notes;
    if (!ReadSourceDate(*src, "TDRC", date, notes)) return;  // nothing to carry safely: the user decides
    Made23 made;
    auto* year = Add<TTYERFrame>(made, src->Encoding);
    year->SetText(date.YearText);
    made.carried = Reparsed(year)->GetText() == date.YearText;
    // A 2.3 date is a day and a month: a month alone has no form there, and a day
    // of 00 would be read as a date no tag held.
    if (date.Month > 0 && date.Day > 0) {
        auto* dat = Add<TTDATFrame>(made, src->Encoding);
        dat->SetText(TwoDigits(date.Day) + TwoDigits(date.Month));
        auto back = Reparsed(dat);
        made.carried = made.carried && back->Month == date.Month && back->Day == date.Day;
    } else if (date.Month > 0) {
        notes.Dropped.push_back(u"TDRC: month " + TwoDigits(date.Month) + u" not carried (a 2.3 date needs its day)");
    }
    // The same for a time: HHMM, so an hour without its minute is named, not completed.
    if (date.Hour >= 0 && date.Minute >= 0) {
        auto* time = Add<TTIMEFrame>(made, src->Encoding);
        time->SetText(TwoDigits(date.Hour) + TwoDigits(date.Minute));
        auto back = Reparsed(time);
        made.carried = made.carried && back->Hour == date.Hour && back->Minute == date.Minute;
    } else if (date.Hour >= 0) {
        notes.Dropped.push_back(u"TDRC: hour " + TwoDigits(date.Hour) + u" not carried (a 2.3 time needs its minute)");
    }
    if (!made.carried) return;
    if (date.Second >= 0) notes.Dropped.push_back(u"TDRC: seconds " + U16(static_cast<int64_t>(date.Second)));
    NoteFurtherDates(*src, "TDRC", notes);
    Replace(tag, LiveFrames(tag, {"TYER", "TDAT", "TIME"}), made, "TDRC", report);
    report.Dropped.insert(report.Dropped.end(), notes.Dropped.begin(), notes.Dropped.end());
    src->Deleted = true;
}

void OriginalTimeTo23(TID3v2Class& tag, TTDORFrame* src, TConversionReport& report) {
    TLenientDate date;
    TConversionReport notes;
    if (!ReadSourceDate(*src, "TDOR", date, notes)) return;
    Made23 made;
    auto* year = Add<TTORYFrame>(made, src->Encoding);
    year->SetText(date.YearText);
    if (Reparsed(year)->GetText() != date.YearText) return;
    Replace(tag, LiveFrames(tag, {"TORY"}), made, "TDOR", report);
    const std::u16string full = src->GetText();
    if (date.Month > 0 || date.Hour >= 0)
        report.Dropped.push_back(u"TDOR: " + full.substr(std::min<size_t>(full.size(), 5)) + u" (only the year " +
                                 date.YearText + u" is kept)");
    else
        report.Dropped.insert(report.Dropped.end(), notes.Dropped.begin(), notes.Dropped.end());
    NoteFurtherDates(*src, "TDOR", report);
    src->Deleted = true;
}

bool LeftForTimestamp(TID3v2Class& tag, TBaseFrame* f, const std::string& timestampID, TConversionReport& report) {
    TBaseFrame* own = FindLiveFrame(tag, timestampID);
    if (!own || own->IsEmpty()) return false;
    report.Dropped.push_back(SysToUtf16(f->GetFrameID()) + u": " + TextOf(f) + u" not carried (the tag's own " +
                             SysToUtf16(timestampID) + u" is kept)");
    f->Deleted = true;
    return true;
}

// ---------------------------------------------------------------- the year edit

namespace {

// What a deflate stream can give at most for each of its bytes; the stored size of
// a frame thus bounds what it inflates to, whatever size its header states.
constexpr size_t kMostInflatedPerByte = 1032;
// A date is a few bytes; a date frame that inflates past this is no date to keep.
constexpr size_t kMostDateBytes = 16u * 1024 * 1024;

// The body of a date frame held as stored bytes, as the other readers read it:
// inflated to the stream's end when it is compressed (the stated size, of the 2.3
// header or the 2.4 data length indicator, is often wrong and both readers ignore
// it, as they read a 2.4 frame compressed without the indicator). An encoding byte
// no version defines is read as ISO-8859-1: the date is digits either way. Nothing
// for an encrypted body, or one that does not inflate.
std::optional<std::vector<uint8_t>> ReadableBody(TUnknownFrame& raw) {
    if (raw.HasFlag(ffEncryption)) return std::nullopt;
    const std::vector<uint8_t>& stored = raw.Data.Bytes();
    std::optional<std::vector<uint8_t>> body = stored;
    if (raw.HasFlag(ffCompression))
        body = InflateZlib(stored.data(), stored.size(),
                           std::min(kMostDateBytes, stored.size() * kMostInflatedPerByte));
    if (body && !body->empty() && body->front() > teUTF8) body->front() = teISO8859_1;
    return body;
}

// Date frames held as stored bytes (compressed by another tagger, or with an
// encoding byte no version defines) become frames of their class, read from the
// body as the other readers read it, so that a year edit keeps their month, day
// and time; they are written uncompressed, keeping their status flags. One that
// cannot be read (encrypted, or compressed bytes that do not inflate) is replaced
// by an empty frame of its class, and named: no reader shows its date, and the
// edit then writes the year alone.
void ReadStoredDateFrames(TID3v2Class& tag, TConversionReport& report) {
    const TID3v2FrameFlags kStatus =
        FlagBit(ffTagAlterPreservation) | FlagBit(ffFileAlterPreservation) | FlagBit(ffReadOnly);
    for (int i = 0; i < tag.GetFrameCount(); ++i) {
        auto* raw = dynamic_cast<TUnknownFrame*>(tag.GetFrame(i));
        if (!raw || raw->Deleted) continue;
        const std::string id = raw->GetFrameID();
        if (id != "TDRC" && id != "TYER" && id != "TDAT" && id != "TIME") continue;
        std::unique_ptr<TBaseFrame> typed = CreateFrameByName(id);
        if (!typed || dynamic_cast<TUnknownFrame*>(typed.get())) continue;
        if (auto body = ReadableBody(*raw)) {
            TBytesView view(body->data(), static_cast<int64_t>(body->size()));
            typed->LoadFromStream(view, tag.Version);
        } else {
            report.Dropped.push_back(SysToUtf16(id) + (raw->HasFlag(ffEncryption) ? u": encrypted" : u": compressed") +
                                     u" bytes that could not be read, not kept");
        }
        typed->Flags = raw->Flags & kStatus;
        typed->Modified = true;
        typed->UpdateDescription();
        tag.SetFrame(i, std::move(typed));
    }
}

template <typename T>
std::vector<T*> LiveOfClass(TID3v2Class& tag, const char* id) {
    std::vector<T*> found;
    for (TBaseFrame* f : LiveFrames(tag, {id}))
        if (auto* t = dynamic_cast<T*>(f)) found.push_back(t);
    return found;
}

template <typename T>
T& LiveOrNew(TID3v2Class& tag, const char* id) {
    auto* f = dynamic_cast<T*>(FindOrCreateFrame(tag, id));
    if (!f) throw EMortelSaveException(u"The " + SysToUtf16(id) + u" frame cannot take a year.");
    return *f;
}

std::u16string YearText(int year) { return U16(PadNumber(year, 4)); }

// A new year for a recording time. A text in a form other taggers write ("2004-05-06
// 10:20", "2004/05/06") that reads without doubt is written in the standard form,
// keeping each part, so that readers that take only the standard form do not lose
// the time. Any other text the frame could not take apart keeps its rest beside
// the new year when it starts with a year; otherwise the year replaces it, and what
// it said is named.
void PutYearIntoStamp(TTDRCFrame& f, int year, TConversionReport& report) {
    const bool hadText = f.HasUnparsedText();
    const std::u16string before = f.GetText();
    TLenientDate date;
    if (hadText && ReadDateLeniently(before, date) && date.Rest.empty()) {
        const int32_t parts[] = {year, date.Month, date.Day, date.Hour, date.Minute, date.Second};
        for (int32_t i = 0; i < 6; ++i) f.SetPart(i, parts[i]);
        return;
    }
    f.SetPart(0, year);
    if (hadText && !f.HasUnparsedText() && !before.empty())
        report.Dropped.push_back(u"TDRC: \"" + before + u"\" not kept");
}

// A TYER whose text no date form reads ("05/06/2004", "Spring") is about to take the
// year alone: what it said is named, unless it was a year itself ("99").
void NameTextNoDateFormReads(TTYERFrame& f, TConversionReport& report) {
    TLenientDate date;
    if (f.HasUnparsedText() && f.Year < 1 && !ReadDateLeniently(f.GetText(), date))
        report.Dropped.push_back(u"TYER: \"" + f.GetText() + u"\" not kept");
}

// The year alone in a TYER, whatever text it held.
void PutYearAlone(TTYERFrame& f, int year) {
    if (!f.HasUnparsedText()) return f.SetYear(year);
    f.UnparsedText.clear();
    f.Year = year;
    f.Modified = true;
}

// The frame of a date part, found or made with the encoding of the year beside it.
template <typename T>
T& LiveOrNewPart(TID3v2Class& tag, const char* id, TTextEncoding encoding) {
    const bool made = FindLiveFrame(tag, id) == nullptr;
    T& f = LiveOrNew<T>(tag, id);
    if (made) f.Encoding = encoding;
    return f;
}

// A part of a TYER's date put into its own frame. One that said something else gives
// way to the TYER's date, which the readers that read the TYER showed, and is named.
template <typename T, typename Same, typename Set>
void PutPart(T& f, const char* id, Same same, Set set, TConversionReport& report) {
    if (!f.HasUnparsedText() && same(f)) return;
    if (!f.IsEmpty())
        report.Dropped.push_back(SysToUtf16(id) + u": " + f.GetText() + u" not kept (the date in TYER is kept)");
    f.UnparsedText.clear();
    set(f);
    f.Modified = true;
}

// A 2.3 TYER holding a whole date ("2004-05-06 10:20", as other taggers write it)
// is left holding the year alone: readers that follow the standard take nothing else
// there, and one that joins TDAT and TIME to the year (TagLib) does so only for a
// year of four digits. The day and month go into TDAT (DDMM), the time into TIME
// (HHMM); what they have no place for is named.
void SplitDateOfYearFrame(TID3v2Class& tag, TTYERFrame& f, int year, TConversionReport& report) {
    TLenientDate date;
    if (!f.HasUnparsedText() || !ReadDateLeniently(f.GetText(), date)) {
        NameTextNoDateFormReads(f, report);
        PutYearAlone(f, year);
        return;
    }
    PutYearAlone(f, year);
    if (date.Month > 0 && date.Day > 0) {
        PutPart(
            LiveOrNewPart<TTDATFrame>(tag, "TDAT", f.Encoding), "TDAT",
            [&](const TTDATFrame& d) { return d.Month == date.Month && d.Day == date.Day; },
            [&](TTDATFrame& d) { d.Month = date.Month, d.Day = date.Day; }, report);
    } else if (date.Month > 0) {
        // A month has no frame of its own; a TDAT of that month already shows it.
        const auto dates = LiveOfClass<TTDATFrame>(tag, "TDAT");
        if (std::none_of(dates.begin(), dates.end(),
                         [&](TTDATFrame* d) { return !d->HasUnparsedText() && d->Month == date.Month; }))
            report.Dropped.push_back(u"TYER: month " + TwoDigits(date.Month) +
                                     u" not carried (a 2.3 date needs its day)");
    }
    if (date.Hour >= 0 && date.Minute >= 0) {
        PutPart(
            LiveOrNewPart<TTIMEFrame>(tag, "TIME", f.Encoding), "TIME",
            [&](const TTIMEFrame& t) { return t.Hour == date.Hour && t.Minute == date.Minute; },
            [&](TTIMEFrame& t) { t.Hour = date.Hour, t.Minute = date.Minute; }, report);
    } else if (date.Hour >= 0) {
        report.Dropped.push_back(u"TYER: hour " + TwoDigits(date.Hour) + u" not carried (a 2.3 time needs its minute)");
    }
    if (date.Second >= 0) report.Dropped.push_back(u"TYER: seconds " + U16(static_cast<int64_t>(date.Second)));
    if (!date.Rest.empty()) report.Dropped.push_back(u"TYER: \"" + date.Rest + u"\" not kept");
}

// 2.3 and 2.2: the year in every TYER; a recording time (a 2.4 frame other taggers
// write into 2.3 tags) becomes the 2.3 frames with the new year, and what they have
// no place for is named. A 2.2 TYE keeps the rest of a date beside its new year:
// TDA and TIM exist, but readers do not join them to the year (TagLib shows the
// date of the TYE alone), so moving the day there would hide it.
void PutYearInto23(TID3v2Class& tag, int year, int major, TConversionReport& report) {
    // First, so that the conversion below finds them saying the new year already.
    for (TTYERFrame* f : LiveOfClass<TTYERFrame>(tag, "TYER")) {
        if (major == 2) {
            TLenientDate date;
            const std::u16string text = f->GetText();
            if (f->HasUnparsedText() && ReadDateLeniently(text, date)) {
                // The new year takes the place of the old one at the head of the date.
                const size_t at = text.find(date.YearText);
                f->UnparsedText = text.substr(0, at) + YearText(year) + text.substr(at + 4);
                f->Year = year;
                f->Modified = true;
                continue;
            }
            NameTextNoDateFormReads(*f, report);
            PutYearAlone(*f, year);
        } else {
            SplitDateOfYearFrame(tag, *f, year, report);
        }
    }
    for (TTDRCFrame* f : LiveOfClass<TTDRCFrame>(tag, "TDRC")) {
        TLenientDate date;
        if (!ReadDateLeniently(f->GetText(), date)) {
            // No date form reads it: it would go on saying its old year beside the
            // new one. The year replaces it, as in a 2.4 tag, and it is named.
            if (!f->IsEmpty()) report.Dropped.push_back(u"TDRC: \"" + f->GetText() + u"\" not kept");
            f->Deleted = true;
            continue;
        }
        f->SetPart(0, year);
        RecordingTimeTo23(tag, f, report);
        if (!f->Deleted) {
            report.Dropped.push_back(u"TDRC: " + f->GetText() + u" not kept");
            f->Deleted = true;
        }
    }
    if (!FindLiveFrame(tag, "TYER")) LiveOrNew<TTYERFrame>(tag, "TYER").SetYear(year);
}

// The parts of a TYER that holds a whole date ("2004-05-06", as some taggers write
// into 2.4 tags) go into a new recording time; the rest of its text is named.
void TakeDateOfYearFrame(TTDRCFrame& stamp, TTYERFrame& tyer, TConversionReport& report) {
    TLenientDate date;
    if (!ReadDateLeniently(tyer.GetText(), date)) return NameTextNoDateFormReads(tyer, report);
    stamp.Month = date.Month;
    stamp.Day = date.Day;
    stamp.Hour = date.Hour;
    stamp.Minute = date.Minute;
    stamp.Second = date.Second;
    if (!date.Rest.empty()) report.Dropped.push_back(u"TYER: \"" + date.Rest + u"\" not kept");
}

// 2.4: the year in every recording time, one made when there is none; the 2.3
// frames go once the recording time holds what they held.
void PutYearInto24(TID3v2Class& tag, int year, TConversionReport& report) {
    const auto years = LiveOfClass<TTYERFrame>(tag, "TYER");
    const auto stamps = LiveOfClass<TTDRCFrame>(tag, "TDRC");
    const auto dates = LiveOfClass<TTDATFrame>(tag, "TDAT");
    const auto times = LiveOfClass<TTIMEFrame>(tag, "TIME");
    for (TTDRCFrame* f : stamps) PutYearIntoStamp(*f, year, report);
    TTDRCFrame* stamp = stamps.empty() ? nullptr : stamps.front();
    const bool made = stamp == nullptr;
    if (made) {
        // The recording time of a 2.4 tag that held only 2.3 frames: the date a TYER
        // holds, else the day and month of TDAT and the time of TIME, join the year.
        stamp = &LiveOrNew<TTDRCFrame>(tag, "TDRC");
        if (!years.empty()) TakeDateOfYearFrame(*stamp, *years.front(), report);
        stamp->SetPart(0, year);
        if (stamp->Month < 1 && !dates.empty() && !dates.front()->HasUnparsedText() && dates.front()->Month > 0 &&
            dates.front()->Day > 0) {
            stamp->Assign(dates.front());
            if (stamp->Hour < 0 && !times.empty() && !times.front()->HasUnparsedText() && times.front()->Hour >= 0)
                stamp->Assign(times.front());
        }
    }
    // A 2.4 tag has no place for the 2.3 frames: a year goes (the recording time
    // holds the new one), a date or time once the recording time holds it. A TYER
    // that said more than its year is named, unless the new recording time took it.
    for (size_t i = 0; i < years.size(); ++i) {
        TTYERFrame* f = years[i];
        if (!(made && i == 0)) {
            NameTextNoDateFormReads(*f, report);
            f->SetYear(year);
            if (f->GetText() != YearText(year))
                report.Dropped.push_back(u"TYER: " + f->GetText() + u" not carried (the tag's own TDRC is kept)");
        }
        NoteFurtherDates(*f, "TYER", report);
        f->Deleted = true;
    }
    for (TTDATFrame* f : dates)
        if (!f->HasUnparsedText() && f->Month == stamp->Month && f->Day == stamp->Day) f->Deleted = true;
    for (TTIMEFrame* f : times)
        if (!f->HasUnparsedText() && f->Hour == stamp->Hour && f->Minute == stamp->Minute) f->Deleted = true;
}

}  // namespace

void RefuseYearOutOfRange(int64_t year) {
    if (year >= 1 && year <= kMostYear) return;
    // A date frame writes four digits of a year: a longer one would be read as
    // another year, and none at all removes the date with its month and day.
    const std::u16string message =
        u"The ID3v2 year " + U16(year) + u" does not fit: the field holds 1 to " + U16(int64_t{kMostYear}) + u".";
    ShowMessage(message);
    throw EMortelSaveException(message);
}

TConversionReport PutYearIntoTag(TID3v2Class& tag, int year, int major) {
    RefuseYearOutOfRange(year);
    TConversionReport report;
    ReadStoredDateFrames(tag, report);
    // No frame of either version keeps the old year: readers differ in which one
    // they show (mutagen prefers a TDRC to the 2.3 frames, TagLib shows both). A
    // frame of the other version cannot simply take the year, though: the save
    // refuses a changed frame its version does not allow. So it is converted.
    if (major == 4)
        PutYearInto24(tag, year, report);
    else
        PutYearInto23(tag, year, major, report);
    return report;
}

void RemoveYearFromTag(TID3v2Class& tag) {
    const auto holdsYear = [](TBaseFrame* f) {
        auto* text = dynamic_cast<TBaseTxxxFrame*>(f);
        TLenientDate date;
        if (auto* tyer = dynamic_cast<TTYERFrame*>(f); tyer && tyer->Year > 0) return true;
        if (auto* tdrc = dynamic_cast<TTDRCFrame*>(f); tdrc && tdrc->Year > 0) return true;
        return text && ReadDateLeniently(text->GetText(), date);
    };
    for (TBaseFrame* f : LiveFrames(tag, {"TYER", "TDRC"}))
        if (holdsYear(f)) f->Deleted = true;
    if (!LiveFrames(tag, {"TYER", "TDRC"}).empty()) return;
    for (TBaseFrame* f : LiveFrames(tag, {"TDAT", "TIME"})) f->Deleted = true;
}
