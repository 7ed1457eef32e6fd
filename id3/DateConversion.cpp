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
void NoteFurtherDates(const TBaseTxxxTimeFrame& src, const char* id, TConversionReport& report) {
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

// The body of a date frame held as stored bytes, as its class reads it: inflated
// when it is compressed. Nothing for an encrypted body, or one that does not inflate.
std::optional<std::vector<uint8_t>> ReadableBody(TUnknownFrame& raw) {
    if (raw.HasFlag(ffEncryption)) return std::nullopt;
    const std::vector<uint8_t>& stored = raw.Data.Bytes();
    if (!raw.HasFlag(ffCompression)) return stored;
    // A date is a few bytes; a size beyond any date is no date frame to rebuild.
    constexpr uint32_t kMostDateBytes = 4096;
    if (raw.DataLength == 0 || raw.DataLength > kMostDateBytes) return std::nullopt;
    auto body = InflateZlib(stored.data(), stored.size(), raw.DataLength);
    return body;
}

// Date frames held as stored bytes (compressed by another tagger) become frames of
// their class, read from the inflated body, so that a year edit keeps their month,
// day and time; they are written uncompressed, keeping their status flags. One that
// cannot be read (encrypted) is replaced by an empty frame of its class: no reader
// shows its date, and the edit then writes the year alone.
void ReadStoredDateFrames(TID3v2Class& tag) {
    const TID3v2FrameFlags kStatus =
        FlagBit(ffTagAlterPreservation) | FlagBit(ffFileAlterPreservation) | FlagBit(ffReadOnly);
    for (int i = 0; i < tag.GetFrameCount(); ++i) {
        auto* raw = dynamic_cast<TUnknownFrame*>(tag.GetFrame(i));
        if (!raw || raw->Deleted || raw->KeptAsStored) continue;
        const std::string id = raw->GetFrameID();
        if (id != "TDRC" && id != "TYER" && id != "TDAT" && id != "TIME") continue;
        std::unique_ptr<TBaseFrame> typed = CreateFrameByName(id);
        if (!typed || dynamic_cast<TUnknownFrame*>(typed.get())) continue;
        if (auto body = ReadableBody(*raw)) {
            TBytesView view(body->data(), static_cast<int64_t>(body->size()));
            typed->LoadFromStream(view, tag.Version);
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

}  // namespace

void PutYearIntoTag(TID3v2Class& tag, int year, int major) {
    ReadStoredDateFrames(tag);
    // No frame of either version keeps the old year: readers differ in which one
    // they show (mutagen prefers a TDRC to the 2.3 frames, TagLib shows both). A
    // frame of the other version cannot simply take the year, though: the save
    // refuses a changed frame its version does not allow. So it is converted.
    if (major != 4) {
        // A recording time in a 2.3 tag: its parts with the new year become the 2.3
        // frames (the seconds, which 2.3 has no place for, cannot stay).
        for (TTDRCFrame* f : LiveOfClass<TTDRCFrame>(tag, "TDRC")) {
            TLenientDate date;
            if (!ReadDateLeniently(f->GetText(), date)) continue;  // no year in it to change
            f->SetPart(0, year);
            TConversionReport notes;
            RecordingTimeTo23(tag, f, notes);
            f->Deleted = true;
        }
        const auto years = LiveOfClass<TTYERFrame>(tag, "TYER");
        for (TTYERFrame* f : years) f->SetYear(year);
        if (years.empty()) dynamic_cast<TTYERFrame&>(*FindOrCreateFrame(tag, "TYER")).SetYear(year);
        return;
    }
    const auto years = LiveOfClass<TTYERFrame>(tag, "TYER");
    const auto stamps = LiveOfClass<TTDRCFrame>(tag, "TDRC");
    const auto dates = LiveOfClass<TTDATFrame>(tag, "TDAT");
    const auto times = LiveOfClass<TTIMEFrame>(tag, "TIME");
    for (TTDRCFrame* f : stamps) f->SetPart(0, year);
    TTDRCFrame* stamp = stamps.empty() ? nullptr : stamps.front();
    if (!stamp) {
        // The recording time of a 2.4 tag that held only 2.3 frames: their day,
        // month and time join the year.
        stamp = &dynamic_cast<TTDRCFrame&>(*FindOrCreateFrame(tag, "TDRC"));
        stamp->SetPart(0, year);
        if (!dates.empty() && !dates.front()->HasUnparsedText() && dates.front()->Month > 0 &&
            dates.front()->Day > 0) {
            stamp->Assign(dates.front());
            if (!times.empty() && !times.front()->HasUnparsedText() && times.front()->Hour >= 0)
                stamp->Assign(times.front());
        }
    }
    // A 2.4 tag has no place for the 2.3 frames: a year goes (the recording time
    // holds the new one), a date or time once the recording time holds it.
    for (TTYERFrame* f : years) f->Deleted = true;
    for (TTDATFrame* f : dates)
        if (!f->HasUnparsedText() && f->Month == stamp->Month && f->Day == stamp->Day) f->Deleted = true;
    for (TTIMEFrame* f : times)
        if (!f->HasUnparsedText() && f->Hour == stamp->Hour && f->Minute == stamp->Minute) f->Deleted = true;
}
