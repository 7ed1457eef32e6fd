// Version conversion of a tag object: frames the target version does not allow are
// replaced by the frames that carry the same values there. A source frame is marked
// deleted only when what it held is really carried into the target frame, so a
// conversion never silently loses a date, a time or a credit.
#include "id3/Conversion.h"

#include "id3/CreditFrames.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/NumberFrames.h"
#include "id3/TimeFrames.h"
#include "platform/Text.h"

#include <algorithm>
#include <memory>
#include <set>

namespace {
// The first frame with the id that is not marked deleted (a deleted frame would be
// dropped by the save, taking the carried values with it), or a new one appended.
TBaseFrame* FindOrCreate(TID3v2Class& tag, const std::string& id) {
    for (int n = 1;; ++n) {
        TBaseFrame* f = tag.FindFrame(id, n);
        if (!f) break;
        if (!f->Deleted) return f;
    }
    auto made = CreateFrameByName(id);
    TBaseFrame* f = made.get();
    tag.AddFrame(std::move(made));
    return f;
}

TBaseFrame* FindLive(TID3v2Class& tag, const std::string& id) {
    for (int n = 1;; ++n) {
        TBaseFrame* f = tag.FindFrame(id, n);
        if (!f || !f->Deleted) return f;
    }
}

// What a frame will really write, read back: the values that reach the file.
template <typename T>
std::unique_ptr<T> Reparsed(T* frame) {
    auto copy = std::make_unique<T>();
    copy->SetText(frame->GetText());
    return copy;
}

bool HasDate(const TBaseTxxxTimeFrame& t) { return t.Month > 0 || t.Day > 0; }
bool HasTime(const TBaseTxxxTimeFrame& t) { return t.Hour >= 0 || t.Minute >= 0; }

// What a timestamp holds beyond the year, date, hour and minute that 2.3 frames
// carry: its seconds. Named in the report when it is left behind.
void NoteSeconds(const TBaseTxxxTimeFrame& src, const char* id, TConversionReport& report) {
    if (src.Second >= 0) report.Dropped.push_back(SysToUtf16(id) + u": seconds " + U16(static_cast<int64_t>(src.Second)));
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

// The year as written into a 2.3 year frame (TYER, TORY): the text of the year, so
// that "0000" stays "0000"; true when the frame writes it so.
template <typename T>
bool CarryYear(TID3v2Class& tag, const char* id, const TLenientDate& date) {
    auto* year = dynamic_cast<T*>(FindOrCreate(tag, id));
    if (!year) return false;
    year->SetText(date.YearText);
    return Reparsed(year)->GetText() == date.YearText;
}

// 2.4 recording time -> 2.3 year, date and time. The seconds have no place in 2.3;
// they are named in the report, and so are further dates of a list and any part of
// the text that could not be read.
void RecordingTimeTo23(TID3v2Class& tag, TTDRCFrame* src, TConversionReport& report) {
    TLenientDate date;
    TConversionReport notes;
    if (!ReadSourceDate(*src, "TDRC", date, notes)) return;  // nothing to carry safely: the user decides
    TTDRCFrame parts;  // the parts read, as the 2.3 frames take them over
    parts.Year = date.Year;
    parts.Month = date.Month;
    parts.Day = date.Day;
    parts.Hour = date.Hour;
    parts.Minute = date.Minute;
    parts.Second = date.Second;
    parts.Encoding = src->Encoding;
    bool carried = CarryYear<TTYERFrame>(tag, "TYER", date);
    if (HasDate(parts)) {
        auto* dat = dynamic_cast<TTDATFrame*>(FindOrCreate(tag, "TDAT"));
        bool ok = dat && dat->Assign(&parts);
        if (ok) {
            auto back = Reparsed(dat);
            ok = back->Month == parts.Month && back->Day == parts.Day;
        }
        carried = carried && ok;
    }
    if (HasTime(parts)) {
        auto* time = dynamic_cast<TTIMEFrame*>(FindOrCreate(tag, "TIME"));
        bool ok = time && time->Assign(&parts);
        if (ok) {
            auto back = Reparsed(time);
            ok = back->Hour == std::max(parts.Hour, 0) && back->Minute == std::max(parts.Minute, 0);
        }
        carried = carried && ok;
    }
    if (!carried) return;
    NoteSeconds(parts, "TDRC", notes);
    NoteFurtherDates(*src, "TDRC", notes);
    report.Dropped.insert(report.Dropped.end(), notes.Dropped.begin(), notes.Dropped.end());
    src->Deleted = true;
}

// 2.4 original release time -> 2.3 original release year. A month, day or time of
// the first release has no place in 2.3; they are named in the report.
void OriginalTimeTo23(TID3v2Class& tag, TTDORFrame* src, TConversionReport& report) {
    TLenientDate date;
    TConversionReport notes;
    if (!ReadSourceDate(*src, "TDOR", date, notes)) return;
    if (!CarryYear<TTORYFrame>(tag, "TORY", date)) return;
    const std::u16string full = src->GetText();
    if (date.Month > 0 || date.Hour >= 0)
        report.Dropped.push_back(u"TDOR: " + full.substr(std::min<size_t>(full.size(), 5)) + u" (only the year " +
                                 date.YearText + u" is kept)");
    else
        report.Dropped.insert(report.Dropped.end(), notes.Dropped.begin(), notes.Dropped.end());
    NoteFurtherDates(*src, "TDOR", report);
    src->Deleted = true;
}

// A 2.3 tag may hold a 2.4 timestamp beside the 2.3 frames that stand for it (another
// tagger's doing). The timestamp is kept as it is: mixing its parts with those of
// the 2.3 frames would give a date no frame held. The 2.3 frames are named.
bool LeftForTimestamp(TID3v2Class& tag, TBaseFrame* f, const std::string& timestampID, TConversionReport& report) {
    TBaseFrame* own = FindLive(tag, timestampID);
    if (!own || own->IsEmpty()) return false;
    auto* text = dynamic_cast<TBaseTxxxFrame*>(f);
    report.Dropped.push_back(SysToUtf16(f->GetFrameID()) + u": " + (text ? text->GetText() : std::u16string()) +
                             u" not carried (the tag's own " + SysToUtf16(timestampID) + u" is kept)");
    f->Deleted = true;
    return true;
}

// 2.3 year, date, time and original year -> 2.4 timestamps. Decided after every
// source was taken over, from what the target frame will write.
struct Pending {
    TBaseFrame* source;
    TBaseTxxxTimeFrame* target;
};

bool CarriedTo24(const Pending& p) {
    auto* target = p.target;
    TTDRCFrame back;  // any timestamp class parses the same form
    back.SetText(target->GetText());
    if (auto* yer = dynamic_cast<TTYERFrame*>(p.source)) return back.Year == yer->Year;
    if (auto* ory = dynamic_cast<TTORYFrame*>(p.source)) return back.Year == ory->Year;
    if (auto* dat = dynamic_cast<TTDATFrame*>(p.source)) return back.Month == dat->Month && back.Day == dat->Day;
    if (auto* time = dynamic_cast<TTIMEFrame*>(p.source))
        return back.Hour == std::max(time->Hour, 0) && back.Minute == std::max(time->Minute, 0);
    return false;
}

bool Skip(TBaseFrame* f, int target) {
    return f->Deleted || dynamic_cast<TID3v1Tag*>(f) || VVHas(f->GetValidVersions(), static_cast<TValidVersion>(target)) ||
           f->IsEmpty();
}
}  // namespace

bool TID3v2Class::MakeCompatible(int target) {
    TConversionReport report;
    return MakeCompatibleReporting(*this, target, report);
}

bool MakeCompatibleReporting(TID3v2Class& tag, int target, TConversionReport& report) {
    report = TConversionReport{};
    // Frames held only as stored bytes cannot be rewritten for another version; they
    // are left out, and the report says so.
    for (const std::string& id : tag.LeaveOutFramesTheVersionCannotCarry(VersionWordOf(target)))
        report.Dropped.push_back(SysToUtf16(id) + u": kept only as stored bytes, not carried over");
    for (const std::string& id : tag.RewriteEmbeddedFramesFor(VersionWordOf(target)))
        report.Dropped.push_back(SysToUtf16(id) + u": its embedded frames cannot be rewritten, not carried over");
    if (target == vvID3v23) {
        tag.NormalizeFrames();
        for (int i = 0; i < tag.GetFrameCount(); ++i) {
            TBaseFrame* f = tag.GetFrame(i);
            if (Skip(f, target)) continue;
            const std::string id = f->GetFrameID();
            if (auto* drc = dynamic_cast<TTDRCFrame*>(f); drc && id == "TDRC") {
                RecordingTimeTo23(tag, drc, report);
            } else if (auto* dor = dynamic_cast<TTDORFrame*>(f); dor && id == "TDOR") {
                OriginalTimeTo23(tag, dor, report);
            } else if (id == "TMCL" || id == "TIPL") {
                TBaseFrame* ipls = FindOrCreate(tag, "IPLS");
                if (ipls && ipls->Assign(f)) f->Deleted = true;
            }
        }
    } else if (target == vvID3v24) {
        tag.NormalizeFrames();
        std::vector<Pending> pending;
        // Timestamps the 2.3 tag held before the conversion made any.
        std::set<std::string> ownTimestamps;
        for (const char* id : {"TDRC", "TDOR"})
            if (TBaseFrame* own = FindLive(tag, id); own && !own->IsEmpty()) ownTimestamps.insert(id);
        // Years first, so that a year taken over after a date or a time cannot reset them:
        // the result does not depend on the order of the frames in the list.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < tag.GetFrameCount(); ++i) {
                TBaseFrame* f = tag.GetFrame(i);
                if (Skip(f, target)) continue;
                const std::string id = f->GetFrameID();
                const bool year = id == "TYER";
                if ((pass == 0) != year) continue;
                if (id == "TYER" || id == "TDAT" || id == "TIME" || id == "TORY") {
                    const std::string timestamp = id == "TORY" ? "TDOR" : "TDRC";
                    if (ownTimestamps.count(timestamp) && LeftForTimestamp(tag, f, timestamp, report)) continue;
                    auto* keeper = dynamic_cast<TUnparsedTextKeeper*>(f);
                    if (keeper && keeper->HasUnparsedText()) continue;  // cannot be carried: stays
                    auto* t = dynamic_cast<TBaseTxxxTimeFrame*>(FindOrCreate(tag, id == "TORY" ? "TDOR" : "TDRC"));
                    if (t && t->Assign(f)) pending.push_back({f, t});
                } else if (id == "TSIZ") {
                    f->Deleted = true;
                } else if (id == "IPLS") {
                    // Involved people: musicians have a list of their own (TMCL) that
                    // the 2.3 list never meant.
                    TBaseFrame* list = FindOrCreate(tag, "TIPL");
                    if (list && list->Assign(f)) f->Deleted = true;
                }
            }
        }
        for (const Pending& p : pending)
            if (CarriedTo24(p)) p.source->Deleted = true;
    }
    if (target != vvID3v22 && target != vvID3v23 && target != vvID3v24) return false;
    const auto member = static_cast<TValidVersion>(target);
    for (int i = 0; i < tag.GetFrameCount(); ++i) {
        TBaseFrame* f = tag.GetFrame(i);
        if (f->Deleted || dynamic_cast<TID3v1Tag*>(f) || VVHas(f->GetValidVersions(), member)) continue;
        const std::string id = f->GetFrameID();
        if (std::find(report.Blocking.begin(), report.Blocking.end(), id) == report.Blocking.end())
            report.Blocking.push_back(id);
    }
    return VVHas(tag.GetTagValidVersions(), member);
}
