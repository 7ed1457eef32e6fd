// Version conversion of a tag object: frames the target version does not allow are
// replaced by the frames that carry the same values there. A source frame is marked
// deleted only when what it held is really carried into the target frame, so a
// conversion never silently loses a date, a time or a credit.
#include "id3/Conversion.h"

#include "id3/CreditFrames.h"
#include "id3/DateConversion.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/NumberFrames.h"
#include "id3/TimeFrames.h"
#include "platform/Text.h"

#include <algorithm>
#include <memory>
#include <set>

namespace {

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

// A number frame (track, set, length, year, date, time; timestamps go their own way)
// holding a list from a 2.4 tag: 2.3 would join it with "/" into a number no reader can split ("03/12/4/12").
// The first value stays and the others are named, as with several dates.
void KeepFirstNumber(TBaseFrame* f, TConversionReport& report) {
    auto* text = dynamic_cast<TBaseTxxxFrame*>(f);
    if (!text || !dynamic_cast<TUnparsedTextKeeper*>(f) || dynamic_cast<TBaseTxxxTimeFrame*>(f) || !text->JoinsListBelow24() || text->MoreValues.empty())
        return;
    const std::u16string id = SysToUtf16(f->GetFrameID());
    for (const auto& v : text->MoreValues)
        if (!v.empty()) report.Dropped.push_back(id + u": further value " + v + u" not kept");
    text->MoreValues.clear();
    text->Modified = true;
}

// Chapters whose embedded frames cannot be rewritten for the target are left out
// (id3/FrameHeader.h says when); a table of contents then no longer lists them,
// since readers would look for a chapter that is not there. Both are named.
void LeaveOutChaptersThatCannotBeRewritten(TID3v2Class& tag, int target, TConversionReport& report) {
    std::vector<TUnknownFrame*> chapters;
    for (const auto& f : tag.Frames)
        if (auto* raw = dynamic_cast<TUnknownFrame*>(f.get()); raw && !raw->Deleted && raw->GetFrameID() == "CHAP")
            chapters.push_back(raw);
    for (const std::string& id : tag.RewriteEmbeddedFramesFor(VersionWordOf(target)))
        report.Dropped.push_back(SysToUtf16(id) + u": its embedded frames cannot be rewritten, not carried over");
    for (TUnknownFrame* chapter : chapters) {
        if (!chapter->Deleted) continue;
        const std::string element = ElementIDOf(chapter->Data.Bytes());
        for (const auto& f : tag.Frames) {
            auto* toc = dynamic_cast<TUnknownFrame*>(f.get());
            if (!toc || toc->Deleted || toc->GetFrameID() != "CTOC") continue;
            std::vector<uint8_t> body = toc->Data.Bytes();
            if (!RemoveContentsEntry(body, element)) continue;
            TBytesView view(body.data(), static_cast<int64_t>(body.size()));
            toc->SetData(&view);
            report.Dropped.push_back(u"CTOC " + SysToUtf16(ElementIDOf(body)) + u": entry " + SysToUtf16(element) +
                                     u" left out with its chapter");
        }
    }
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
    LeaveOutChaptersThatCannotBeRewritten(tag, target, report);
    if (target == vvID3v23) {
        tag.NormalizeFrames();
        for (int i = 0; i < tag.GetFrameCount(); ++i) {
            TBaseFrame* f = tag.GetFrame(i);
            if (!f->Deleted && !f->IsEmpty()) KeepFirstNumber(f, report);
            if (Skip(f, target)) continue;
            const std::string id = f->GetFrameID();
            if (auto* drc = dynamic_cast<TTDRCFrame*>(f); drc && id == "TDRC") {
                RecordingTimeTo23(tag, drc, report);
            } else if (auto* dor = dynamic_cast<TTDORFrame*>(f); dor && id == "TDOR") {
                OriginalTimeTo23(tag, dor, report);
            } else if (id == "TMCL" || id == "TIPL") {
                TBaseFrame* ipls = FindOrCreateFrame(tag, "IPLS");
                if (ipls && ipls->Assign(f)) f->Deleted = true;
            }
        }
    } else if (target == vvID3v24) {
        tag.NormalizeFrames();
        std::vector<Pending> pending;
        // Timestamps the 2.3 tag held before the conversion made any.
        std::set<std::string> ownTimestamps;
        for (const char* id : {"TDRC", "TDOR"})
            if (TBaseFrame* own = FindLiveFrame(tag, id); own && !own->IsEmpty()) ownTimestamps.insert(id);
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
                    auto* t = dynamic_cast<TBaseTxxxTimeFrame*>(FindOrCreateFrame(tag, id == "TORY" ? "TDOR" : "TDRC"));
                    if (t && t->Assign(f)) pending.push_back({f, t});
                } else if (id == "TSIZ") {
                    f->Deleted = true;
                } else if (id == "IPLS") {
                    // Involved people: musicians have a list of their own (TMCL) that
                    // the 2.3 list never meant.
                    TBaseFrame* list = FindOrCreateFrame(tag, "TIPL");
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
