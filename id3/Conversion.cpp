// Version conversion of a tag object: frames the target version does not allow are
// replaced by the frames that carry the same values there. A source frame is marked
// deleted only when what it held is really carried into the target frame, so a
// conversion never silently loses a date, a time or a credit.
#include "id3/CreditFrames.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/NumberFrames.h"
#include "id3/TimeFrames.h"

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

// 2.4 recording time -> 2.3 year, date and time.
void RecordingTimeTo23(TID3v2Class& tag, TTDRCFrame* src) {
    if (src->HasUnparsedText()) return;  // nothing to carry safely: the user decides
    bool carried = src->Second < 0;       // 2.3 has no place for seconds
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
    if (carried) src->Deleted = true;
}

// 2.4 original release time -> 2.3 original release year.
void OriginalTimeTo23(TID3v2Class& tag, TTDORFrame* src) {
    if (src->HasUnparsedText() || src->Year < 1001) return;
    auto* ory = dynamic_cast<TTORYFrame*>(FindOrCreate(tag, "TORY"));
    bool carried = ory && ory->Assign(src) && Reparsed(ory)->Year == src->Year;
    // A month, day or time of the first release has no place in 2.3.
    if (carried && !HasDate(*src) && !HasTime(*src)) src->Deleted = true;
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
    LeaveOutFramesTheVersionCannotCarry(VersionWordOf(target));
    if (target == vvID3v23) {
        NormalizeFrames();
        for (int i = 0; i < GetFrameCount(); ++i) {
            TBaseFrame* f = GetFrame(i);
            if (Skip(f, target)) continue;
            const std::string id = f->GetFrameID();
            if (auto* drc = dynamic_cast<TTDRCFrame*>(f); drc && id == "TDRC") {
                RecordingTimeTo23(*this, drc);
            } else if (auto* dor = dynamic_cast<TTDORFrame*>(f); dor && id == "TDOR") {
                OriginalTimeTo23(*this, dor);
            } else if (id == "TMCL" || id == "TIPL") {
                TBaseFrame* ipls = FindOrCreate(*this, "IPLS");
                if (ipls && ipls->Assign(f)) f->Deleted = true;
            }
        }
    } else if (target == vvID3v24) {
        NormalizeFrames();
        std::vector<Pending> pending;
        // Years first, so that a year taken over after a date or a time cannot reset them:
        // the result does not depend on the order of the frames in the list.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < GetFrameCount(); ++i) {
                TBaseFrame* f = GetFrame(i);
                if (Skip(f, target)) continue;
                const std::string id = f->GetFrameID();
                const bool year = id == "TYER";
                if ((pass == 0) != year) continue;
                if (id == "TYER" || id == "TDAT" || id == "TIME" || id == "TORY") {
                    auto* keeper = dynamic_cast<TUnparsedTextKeeper*>(f);
                    if (keeper && keeper->HasUnparsedText()) continue;  // cannot be carried: stays
                    auto* t = dynamic_cast<TBaseTxxxTimeFrame*>(FindOrCreate(*this, id == "TORY" ? "TDOR" : "TDRC"));
                    if (t && t->Assign(f)) pending.push_back({f, t});
                } else if (id == "TSIZ") {
                    f->Deleted = true;
                } else if (id == "IPLS") {
                    TBaseFrame* list = FindLive(*this, "TMCL");
                    if (!list) list = FindOrCreate(*this, "TIPL");
                    if (list && list->Assign(f)) f->Deleted = true;
                }
            }
        }
        for (const Pending& p : pending)
            if (CarriedTo24(p)) p.source->Deleted = true;
    }
    switch (target) {
        case vvID3v22:
        case vvID3v23:
        case vvID3v24: return VVHas(GetTagValidVersions(), static_cast<TValidVersion>(target));
        default: return false;
    }
}
