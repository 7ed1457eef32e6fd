// Saving a tag object back into its file. The layout comes first: the old tag size
// is kept when the frames fit it closely enough, else the tag gets a new size. Then
// one of three roads: a tag that keeps its size is written in place under an undo
// journal (the ID3v1 block written, appended or cut with it); anything else is
// written as a complete new file, which either replaces the song in one rename (the
// user's file exists at every moment) or, where a new file would lose the original's
// identity (hard links, owner, attributes), is copied into the original from a redo
// journal (id3/SaveRoads.cpp, id3/SaveJournal.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "id3/EnhancedStreams.h"
#include "id3/FileIdentity.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/SaveJournal.h"
#include "id3/SaveFailure.h"
#include "id3/SaveRoads.h"
#include "id3/TagHeader.h"
#include "id3/TagRender.h"
#include "id3/UnicodeFileUtils.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

constexpr int64_t kMaxSpareBytes = 4096;

// A frame read from the file and not changed since goes back as it came, also when
// its id belongs to the other version: readers skip ids they do not know, and
// refusing would make the whole file uneditable. Frames the program created or
// changed must fit the version they are saved in.
bool FrameFitsSave(TBaseFrame& f, int targetMajor, int fileMajor) {
    const TValidVersions valid = f.GetValidVersions();
    if (VVHas(valid, static_cast<TValidVersion>(targetMajor - 2))) return true;
    return valid != 0 && targetMajor == fileMajor && f.Loaded && !f.Modified;
}

bool AllFramesFitSave(const TID3v2Class& tag, int targetMajor, const std::vector<TBaseFrame*>& leftOut) {
    for (const auto& f : tag.Frames)
        if (IsLiveV2Frame(f.get()) && std::find(leftOut.begin(), leftOut.end(), f.get()) == leftOut.end() &&
            !FrameFitsSave(*f, targetMajor, MajorOf(tag.Version)))
            return false;
    return true;
}

std::u16string Dec(int v) { return U16(static_cast<int64_t>(v)); }

std::u16string ChangedMessage(const std::u16string& fileName) {
    return fileName + u" was changed by another program after it was loaded; nothing was written.";
}

// Under the exclusive lock, before anything is read from or written to the file: the
// file must be the one loaded (also the one its resolved path names now), unchanged.
// Its status and the bytes that prove it (its tag area and its last 128 bytes, each
// read once) are what the rest of the save works from.
std::unique_ptr<TLookedAtSong> LookAtTheSong(const TID3v2Class& tag, THandleStream& file, const std::u16string& path) {
    struct stat named, opened;
    const bool samePath = ::stat(Utf16ToSys(path).c_str(), &named) == 0 && ::fstat(file.Handle(), &opened) == 0 &&
                          named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    const int64_t tagEnd = tag.HasV2Tag ? 10 + static_cast<int64_t>(tag.TagSize) : 0;
    std::vector<TKeptFileBytes> kept;
    if (samePath &&
        (!tag.LoadedIdentity.Known ||
         ReadFileIdentityKeeping(file.Handle(), opened, tagEnd, tag.LoadedIdentity.Skipped, kept) == tag.LoadedIdentity))
        return std::make_unique<TLookedAtSong>(file, opened, std::move(kept));
    throw EMortelSaveException(ChangedMessage(tag.FileName));
}

// The last look at the file before the new content takes its place: its status as
// the first look found it. Whatever another program did since (a write, a name given
// to another file over it, a name removed, a modification time put back) moved the
// change time, which no program can set, or the size or the link count.
void EnsureStillUnchanged(const TID3v2Class& tag, const TLookedAtSong& looked) {
    const struct stat& then = looked.Status();
    struct stat now;
    if (::fstat(looked.Handle(), &now) == 0 && now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
        now.st_nlink == then.st_nlink && now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == then.st_mtim.tv_nsec && now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
        now.st_ctim.tv_nsec == then.st_ctim.tv_nsec)
        return;
    throw EMortelSaveException(ChangedMessage(tag.FileName));
}

// The file a save writes: the song's own name, or where a symbolic link in its last
// place leads. A linked folder on the way is the same folder (its files, the song's
// journal among them, are the same files), so only a link in the last place costs a
// resolution of the whole path. The status is known where no link was met.
struct TSongItself {
    std::u16string path;
    struct stat status;
    bool statusKnown = false;
};
TSongItself SongItself(const std::u16string& fileName) {
    TSongItself song{fileName, {}, false};
    if (::lstat(Utf16ToSys(fileName).c_str(), &song.status) == 0 && !S_ISLNK(song.status.st_mode)) {
        song.statusKnown = true;
        return song;
    }
    song.path = WideResolveLinks(fileName);
    return song;
}

// What one save writes and into which file.
struct TSavePlan {
    TID3v2Class& tag;
    THandleStream& file;  // the original, open and exclusively locked
    TLookedAtSong& looked;  // the same, as the first look found it
    std::u16string path;  // the file itself, symbolic links resolved
    uint16_t T;           // target version word
    int64_t F;            // bytes of the live frames
    int64_t N;            // space the new tag needs
    bool liveFrames;
    bool footer;          // a 2.4 footer follows the old tag
    int64_t oldTagEnd;
    int64_t fileSize;
    TRenderedTag& rendered;     // the new tag area, rendered once
    bool keepsTagSize = false;  // the layout: the old tag size kept (else a new one)
    int64_t S = 0;              // the new tag size
};

// A tag whose stated size reaches past the end of the file covers the audio too:
// rewriting it in place would overwrite the audio, dropping it would lose it.
void EnsureAudioOutsideTheTag(const TSavePlan& p) {
    if (p.tag.HasV2Tag && p.oldTagEnd > p.fileSize)
        throw EMortelSaveException(u"The tag of " + p.tag.FileName +
                                   u" claims more bytes than the file holds; saving could lose the audio, so "
                                   u"nothing was written.");
}

// The tag gets a new size when it must appear or disappear, does not fit the old
// one, would leave more than 4096 bytes unused, or loses its footer.
bool NeedsNewTagSize(const TSavePlan& p) {
    const int64_t tagSize = p.tag.TagSize;
    return p.tag.HasV2Tag != p.liveFrames || tagSize - p.N > kMaxSpareBytes || tagSize < p.N ||
           (p.footer && MajorOf(p.T) != 4);
}

int64_t NewTagSize(const TSavePlan& p) {
    if (!p.liveFrames) return 0;
    return p.keepsTagSize ? static_cast<int64_t>(p.tag.TagSize) : ((p.N + 10) / 256 + 1) * 256;
}

// Step 9.5: the ID3v1 block written over a trailing one or appended, or cut off.
void WriteV1(TID3v2Class& tag, TStream& target) {
    TID3v1Tag* v1 = tag.GetV1Tag();
    if (!v1) return;
    errno = 0;
    if (v1->Deleted) v1->RemoveFromStream(target);
    else if (!v1->SaveToStream(target, 0)) throw EWriteError(u"Stream write error", errno);
}

// Step 9.4: the audio and anything after it (an old ID3v1 block too), in large
// blocks; an old footer stays behind. The file's size is taken again: where another
// program changed it since the first look, the copy goes through and the last look
// names the change.
void CopyAudio(const TSavePlan& p, TStream& temp) {
    const int64_t from = p.tag.HasV2Tag ? p.oldTagEnd + (p.footer ? 10 : 0) : 0;
    temp.SetPosition(temp.Size());
    p.file.SetPosition(from);
    temp.CopyFrom(p.file, std::max<int64_t>(0, p.file.Size() - from));
}

// What the save would change in the file itself, without changing it: the tag area
// laid over the old one, the ID3v1 block written or cut.
std::vector<TPendingWrites::TChange> ChangesInPlace(TSavePlan& p, const std::vector<uint8_t>& area,
                                                    TPendingWrites& pending) {
    pending.Lay(0, area.data(), static_cast<int64_t>(area.size()));
    WriteV1(p.tag, pending);
    return pending.Changes(kWholeWriteBlock);
}

// Steps 9.1-9.5 as one complete new file: the new tag, the audio and everything after
// it, the ID3v1 block.
void WriteNewFile(TSavePlan& p, const std::vector<uint8_t>& area, TStream& target, const std::u16string& name) {
    const auto size = static_cast<int64_t>(area.size());
    errno = 0;
    if (target.Write(area.data(), size) != size) {
        const int error = errno;
        ShowMessage(u"16: Could not create temporary file " + name);
        ThrowWithSystemError(EMortelSaveException(u"Can not write to temporary file " + name + u"!"), error);
    }
    CopyAudio(p, target);
    WriteV1(p.tag, target);
}

// The tag area is rendered once; when the tag keeps its size the change is written in
// place under a journal, else a complete new file takes the song's place.
bool SaveByRoad(TSavePlan& p, TTagFileIdentity& saved) {
    static const std::vector<uint8_t> noTag;
    const std::vector<uint8_t>* area = &noTag;
    WriteReported([&] {
        if (p.liveFrames) area = &p.rendered.Area(p.S, p.keepsTagSize && p.footer);
    });
    TRoad road{p.file, p.path, p.tag.FileName, p.liveFrames ? 10 + p.S : 0, [&] { EnsureStillUnchanged(p.tag, p.looked); },
               [&](TStream& target, const std::u16string& name) { WriteNewFile(p, *area, target, name); }, {}};
    road.looked = &p.looked;
    bool done = true;
    if (p.keepsTagSize) {
        TPendingWrites pending(p.looked);
        std::vector<TPendingWrites::TChange> runs;
        WriteReported([&] { runs = ChangesInPlace(p, *area, pending); });
        WriteChangeInPlace(road, pending, runs);
    } else {
        done = SaveThroughNewFile(road, *area);
    }
    saved = road.saved;
    return done;
}

}  // namespace

// ---------------------------------------------------------------- entry points

void TID3v2Class::Save(uint16_t version) {
    if (!SaveID3Information(version))
        throw EMortelSaveException(u"Could not replace file " + FileName + u" with its saved copy; the file is unchanged!");
}

TValidVersions TID3v2Class::GetTagValidVersions() const {
    TValidVersions vv = vvAll;
    for (const auto& f : Frames)
        if (IsLiveV2Frame(f.get())) vv &= f->GetValidVersions();
    return vv;
}

TID3v1Tag* TID3v2Class::GetV1Tag() const {
    for (const auto& f : Frames)
        if (auto* t = dynamic_cast<TID3v1Tag*>(f.get())) return t;
    return nullptr;
}

bool TID3v2Class::SaveID3Information(uint16_t version) {
    // 1. Target version.
    uint16_t target = version;
    if (target == 0) {
        const int loaded = MajorOf(Version);
        target = loaded >= 3 ? Version : loaded == 0 ? 0x0400 : 0x0300;
    }
    const int major = MajorOf(target);
    const int low = target & 0xFF;
    // 2. Version check.
    if (major < 2 || major > 4) {
        ShowMessage(u"11: Can not save ID3v2." + Dec(MajorVersion) + u"." + Dec(Revision));
        throw EMortelFrameVersionMismatch(u"Can not save ID3v2." + Dec(major) + u"." + Dec(low) + u"!");
    }
    // Frames kept as stored that the version cannot carry are left out of the file
    // (and of the list once the save is done).
    std::vector<TBaseFrame*> leftOut = FramesTheVersionCannotCarry(target);
    // 3. Every live frame must allow the target.
    if (!AllFramesFitSave(*this, major, leftOut)) {
        ShowMessage(u"At least one frame is not compatible with ID3v2." + Dec(MajorVersion) + u"\n" + CurrentFile);
        throw EMortelFrameVersionMismatch(u"At least one frame is not compatible with ID3v2." + Dec(major) + u"." +
                                          Dec(low) + u"!");
    }
    // 4. The file itself (a symbolic link's target), exclusively, as it was loaded.
    // Pictures still in the file are read through this handle while the tag is
    // rendered: a second open would meet our own lock.
    const TSongItself song = SongItself(FileName);
    const std::u16string& path = song.path;
    // A save meets the song: an interrupted save of it is repaired first.
    if (song.statusKnown) RepairInterruptedSave(Utf16ToSys(path), song.status);
    else RepairInterruptedSave(path);
    TID3FileStream file(Utf16ToSys(path), fmOpenReadWrite | fmShareExclusive);
    const std::unique_ptr<TLookedAtSong> looked = LookAtTheSong(*this, file, path);
    const uint16_t T = static_cast<uint16_t>(major * 256);

    // Nothing of the frames changes until the file holds the new tag: the roads only
    // write the ID3v1 block, whose mark is put back when the save fails.
    TID3v1Tag* v1 = GetV1Tag();
    const bool v1Modified = v1 && v1->Modified;
    const auto keepV1Mark = [&] {
        if (v1) v1->Modified = v1Modified;
    };
    int64_t S = 0;
    TTagFileIdentity saved;
    try {
        // 5. The one rendering: the new tag area in bytes, and the space it needs.
        TRenderedTag rendered(*this, T, file, std::move(leftOut));

        // 6. The plan.
        TSavePlan plan{*this, file, *looked, path, T, rendered.FramesSize(), rendered.SpaceNeeded(),
                       rendered.HasFrames(), false, 0, looked->Size(), rendered};
        plan.oldTagEnd = HasV2Tag ? 10 + static_cast<int64_t>(TagSize) : 0;
        plan.footer = HasV2Tag && HasFlag(HeaderFlags, hfFooter) && HasFooterAt(*looked, plan.oldTagEnd);
        EnsureAudioOutsideTheTag(plan);

        // 7-10. The layout, then one of the roads.
        plan.keepsTagSize = !NeedsNewTagSize(plan);
        plan.S = NewTagSize(plan);
        S = plan.S;
        if (!SaveByRoad(plan, saved)) {
            keepV1Mark();
            return false;
        }
        file.Close();
        rendered.Commit(saved);
        if (v1 && !v1->Deleted) v1->Loaded = true;
    } catch (const TSaveWriteFailure& failure) {
        keepV1Mark();
        ReportSaveWriteFailure(FileName, failure.Cause);
    } catch (...) {
        keepV1Mark();
        throw;
    }

    // 11. State; frames marked deleted leave the list only now that they are gone from the file.
    for (size_t i = Frames.size(); i > 0; --i)
        if (Frames[i - 1] && Frames[i - 1]->Deleted) Frames.erase(Frames.begin() + static_cast<ptrdiff_t>(i - 1));
    TagSize = static_cast<uint32_t>(S);
    HasV2Tag = HasV2Frames();
    Version = T;
    Modified = false;
    LoadedIdentity = saved;
    return true;
}
