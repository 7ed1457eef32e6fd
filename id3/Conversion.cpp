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

// 2.4 recording time -> 2.3 year, date and time. The seconds have no place in 2.3;
// they are named in the report.
void RecordingTimeTo23(TID3v2Class& tag, TTDRCFrame* src, TConversionReport& report) {
    if (src->HasUnparsedText()) return;  // nothing to carry safely: the user decides
    bool carried = true;
    if (src->Year >= 1) {
        if (src->Year >= 1000) {
            auto* yer = dynamic_cast<TTYERFrame*>(FindOrCreate(tag, "TYER"));
            bool ok = yer && yer->Assign(src) && Reparsed(yer)->Year == src->Year;
            carried = carried && ok;
        } else {
            carried = false;
        }
    }
    if (HasDate(*src)) {
        auto* dat = dynamic_cast<TTDATFrame*>(FindOrCreate(tag, "TDAT"));
        bool ok = dat && dat->Assign(src);
        if (ok) {
            auto back = Reparsed(dat);
            ok = back->Month == src->Month && back->Day == src->Day;
        }
        carried = carried && ok;
    }
    if (HasTime(*src)) {
        auto* time = dynamic_cast<TTIMEFrame*>(FindOrCreate(tag, "TIME"));
        bool ok = time && time->Assign(src);
        if (ok) {
            auto back = Reparsed(time);
            ok = back->Hour == std::max(src->Hour, 0) && back->Minute == std::max(src->Minute, 0);
        }
        carried = carried && ok;
    }
    if (carried) {
        NoteSeconds(*src, "TDRC", report);
        src->Deleted = true;
    }
}

// 2.4 original release time -> 2.3 original release year. A month, day or time of
// the first release has no place in 2.3; they are named in the report.
void OriginalTimeTo23(TID3v2Class& tag, TTDORFrame* src, TConversionReport& report) {
    if (src->HasUnparsedText() || src->Year < 1001) return;
    auto* ory = dynamic_cast<TTORYFrame*>(FindOrCreate(tag, "TORY"));
    if (!ory || !ory->Assign(src) || Reparsed(ory)->Year != src->Year) return;
    const std::u16string full = src->GetText();
    if (HasDate(*src) || HasTime(*src))
        report.Dropped.push_back(u"TDOR: " + full.substr(std::min<size_t>(full.size(), 5)) + u" (only the year " +
                                 U16(static_cast<int64_t>(src->Year)) + u" is kept)");
    src->Deleted = true;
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
                    auto* keeper = dynamic_cast<TUnparsedTextKeeper*>(f);
                    if (keeper && keeper->HasUnparsedText()) continue;  // cannot be carried: stays
                    auto* t = dynamic_cast<TBaseTxxxTimeFrame*>(FindOrCreate(tag, id == "TORY" ? "TDOR" : "TDRC"));
                    if (t && t->Assign(f)) pending.push_back({f, t});
                } else if (id == "TSIZ") {
                    f->Deleted = true;
                } else if (id == "IPLS") {
                    TBaseFrame* list = FindLive(tag, "TMCL");
                    if (!list) list = FindOrCreate(tag, "TIPL");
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
