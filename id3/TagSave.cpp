// Saving a tag object back into its file, by one of three roads: the tag rewritten
// in place when the frames fit the old tag closely enough; otherwise the whole file
// written anew into a temporary file, which either replaces the file in one rename
// (the user's file exists at every moment) or, where a new file would lose the
// original's identity (hard links, owner, attributes), is copied into the original
// once it is complete on the disk.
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
#include "id3/SaveFailure.h"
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

// True when a 2.4 footer ("3DI") really follows the tag at its stated end.
bool HasFooterAt(TStream& file, int64_t offset) {
    if (offset < 0 || offset + 10 > file.Size()) return false;
    uint8_t f[3];
    file.Seek(offset, SeekOrigin::Begin);
    return file.Read(f, 3) == 3 && f[0] == '3' && f[1] == 'D' && f[2] == 'I';
}

void FsyncFolderOf(const std::u16string& path) {
    const std::string p = Utf16ToSys(path);
    const size_t slash = p.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The files of a save that rewrites the whole file: the original (open, locked), the
// complete new file beside it, and where the new tag ends in it.
struct TRewrite {
    THandleStream& original;
    THandleStream& temp;
    std::u16string tempPath;
    std::u16string path;  // the file itself, symbolic links resolved
    int64_t newTagEnd = 0;
    TTagFileIdentity saved;  // the file as the save leaves it
};

std::u16string ChangedMessage(const std::u16string& fileName) {
    return fileName + u" was changed by another program after it was loaded; nothing was written.";
}

// Under the exclusive lock, before anything is read from or written to the file: the
// file must be the one loaded (also the one its resolved path names now), unchanged.
void EnsureUnchangedSinceLoad(const TID3v2Class& tag, THandleStream& file, const std::u16string& path) {
    struct stat named, opened;
    const bool samePath = ::stat(Utf16ToSys(path).c_str(), &named) == 0 && ::fstat(file.Handle(), &opened) == 0 &&
                          named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    const int64_t tagEnd = tag.HasV2Tag ? 10 + static_cast<int64_t>(tag.TagSize) : 0;
    if (samePath && (!tag.LoadedIdentity.Known || ReadFileIdentity(file.Handle(), tagEnd, tag.LoadedIdentity.Skipped) == tag.LoadedIdentity))
        return;
    throw EMortelSaveException(ChangedMessage(tag.FileName));
}

// The new file can carry the original's owner and group: already its own, or given.
bool CarryOwner(const struct stat& original, int temp) {
    struct stat st;
    if (::fstat(temp, &st) != 0) return false;
    if (st.st_uid == original.st_uid && st.st_gid == original.st_gid) return true;
    return ::fchown(temp, original.st_uid, original.st_gid) == 0;
}

// Rename where that loses nothing: only when no other name shares the original and
// the new file can take its owner, group, extended attributes and ACLs.
bool RenameKeepsIdentity(const TRewrite& r) {
    struct stat st;
    if (::fstat(r.original.Handle(), &st) != 0 || st.st_nlink != 1) return false;
    return CarryOwner(st, r.temp.Handle()) && CopyExtendedAttributes(r.original.Handle(), r.temp.Handle());
}

// Road 1: the complete new file, with the original's permission bits, flushed to the
// disk, takes the original's name in one rename. False when any of it failed; the
// original is then untouched.
bool RenameOver(TRewrite& r) {
    struct stat st;
    if (::fstat(r.original.Handle(), &st) != 0) return false;
    // After the owner change, which may clear the set-id bits.
    if (::fchmod(r.temp.Handle(), st.st_mode & 07777) != 0) return false;
    if (!r.temp.Sync()) return false;
    r.saved = ReadFileIdentity(r.temp.Handle(), r.newTagEnd);
    if (!r.temp.Close()) return false;
    if (!WideRenameFile(r.tempPath, r.path)) return false;
    FsyncFolderOf(r.path);
    return true;
}

// Road 2: the new content is written into the original file itself, so that every
// name, the owner and the attributes stay. The complete new file is on the disk
// first: a crash at any moment leaves the original intact or the new content
// complete in the temporary file, which a failure names. False when nothing of the
// original was touched.
bool WriteIntoOriginal(TRewrite& r) {
    if (!r.temp.Sync()) return false;
    FsyncFolderOf(r.tempPath);
    try {
        r.temp.SetPosition(0);
        r.original.SetPosition(0);
        r.original.CopyFrom(r.temp, r.temp.Size());
        r.original.SetSize(r.temp.Size());
        if (!r.original.Sync()) throw EWriteError(u"Stream write error");
    } catch (...) {
        const std::u16string text = u"Could not write the saved tag into " + r.path +
                                    u"; its complete new content is in " + r.tempPath + u".";
        ShowMessage(text);
        throw EMortelSaveException(text);
    }
    r.saved = ReadFileIdentity(r.original.Handle(), r.newTagEnd);
    r.temp.Close();
    WideDeleteFile(r.tempPath);
    return true;
}

// Rename where that loses nothing, write into the original where it would.
bool PutNewFileInPlace(TRewrite& r) { return RenameKeepsIdentity(r) ? RenameOver(r) : WriteIntoOriginal(r); }

// What one save writes and into which file.
struct TSavePlan {
    TID3v2Class& tag;
    THandleStream& file;  // the original, open and exclusively locked
    std::u16string path;  // the file itself, symbolic links resolved
    uint16_t T;           // target version word
    int64_t F;            // bytes of the live frames
    int64_t N;            // space the new tag needs
    bool liveFrames;
    bool footer;          // a 2.4 footer follows the old tag
    int64_t oldTagEnd;
    int64_t fileSize;
    TRenderedTag& rendered;  // the new tag area, rendered once
};

// A tag whose stated size reaches past the end of the file covers the audio too:
// rewriting it in place would overwrite the audio, dropping it would lose it.
void EnsureAudioOutsideTheTag(const TSavePlan& p) {
    if (p.tag.HasV2Tag && p.oldTagEnd > p.fileSize)
        throw EMortelSaveException(u"The tag of " + p.tag.FileName +
                                   u" claims more bytes than the file holds; saving could lose the audio, so "
                                   u"nothing was written.");
}

// The whole file is rewritten when the tag must appear or disappear, does not fit
// the old one, would leave more than 4096 bytes unused, or loses its footer.
bool NeedsWholeRewrite(const TSavePlan& p) {
    const int64_t tagSize = p.tag.TagSize;
    return p.tag.HasV2Tag != p.liveFrames || tagSize - p.N > kMaxSpareBytes || tagSize < p.N ||
           (p.footer && MajorOf(p.T) != 4);
}

// Steps 9.1-9.3: the tag area of size S at the start of target, written in one
// piece. A short write shows box 16 or 17.
void WriteTagArea(const TSavePlan& p, TStream& target, int64_t S, const std::u16string& tempPath) {
    if (!p.liveFrames) return;
    const bool inPlace = &target == &p.file;
    const std::vector<uint8_t>& area = p.rendered.Area(S, inPlace && p.footer);
    const auto size = static_cast<int64_t>(area.size());
    target.SetPosition(0);
    errno = 0;
    if (target.Write(area.data(), size) == size) return;
    const int error = errno;
    if (!inPlace) {
        ShowMessage(u"16: Could not create temporary file " + tempPath);
        ThrowWithSystemError(EMortelSaveException(u"Can not write to temporary file " + tempPath + u"!"), error);
    }
    ShowMessage(u"17: Could not write to file " + p.tag.FileName);
    ThrowWithSystemError(EMortelSaveException(u"Can not write to file " + p.tag.FileName + u"!"), error);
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
// blocks; an old footer stays behind.
void CopyAudio(const TSavePlan& p, TStream& temp) {
    const int64_t from = p.tag.HasV2Tag ? p.oldTagEnd + (p.footer ? 10 : 0) : 0;
    p.file.SetPosition(from);
    temp.SetPosition(temp.Size());
    temp.CopyFrom(p.file, p.fileSize - from);
}

// Road 3: the tag is rewritten in place within the old tag's size; the audio is not
// touched. Returns the new tag size.
int64_t SaveInPlace(TSavePlan& p, TTagFileIdentity& saved) {
    const int64_t S = p.liveFrames ? static_cast<int64_t>(p.tag.TagSize) : 0;
    WriteReported([&] {
        WriteTagArea(p, p.file, S, u"");
        WriteV1(p.tag, p.file);
    });
    saved = ReadFileIdentity(p.file.Handle(), p.liveFrames ? 10 + S : 0);
    return S;
}

// The whole file is written anew into a new temporary file beside the file itself
// (new tag, the audio and everything after it, the ID3v1 block), which then takes
// the original's place by one of the two roads. False when it could not be put in
// place; the original is then untouched and the temporary file gone.
bool SaveThroughNewFile(TSavePlan& p, int64_t& S, TTagFileIdentity& saved) {
    std::u16string preferred = WideChangeFileExt(p.path, SysToUtf16(p.tag.TempFileExt));
    // Never let the temporary file be the file itself.
    if (preferred == p.path) preferred = p.path + SysToUtf16(p.tag.TempFileExt);
    std::u16string tempPath;
    const int handle = WideCreateNewFile(preferred, tempPath);
    if (handle < 0) {
        ShowMessage(u"13: Could not create temporary file " + tempPath);
        throw EMortelSaveException(u"Could not create temporary file " + tempPath + u"!");
    }
    auto temp = std::make_unique<THandleStream>(handle);
    const auto dropTemp = [&] {
        temp.reset();
        WideDeleteFile(tempPath);
    };
    S = p.liveFrames ? ((p.N + 10) / 256 + 1) * 256 : 0;
    try {
        WriteReported([&] {
            WriteTagArea(p, *temp, S, tempPath);
            CopyAudio(p, *temp);
            WriteV1(p.tag, *temp);
        });
    } catch (...) {
        dropTemp();
        throw;
    }
    TRewrite rewrite{p.file, *temp, tempPath, p.path, p.liveFrames ? 10 + S : 0, {}};
    if (!PutNewFileInPlace(rewrite)) {
        dropTemp();
        return false;
    }
    saved = rewrite.saved;
    return true;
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
    const std::u16string path = WideResolveLinks(FileName);
    TID3FileStream file(Utf16ToSys(path), fmOpenReadWrite | fmShareExclusive);
    EnsureUnchangedSinceLoad(*this, file, path);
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
        TSavePlan plan{*this,        file, path, T, rendered.FramesSize(), rendered.SpaceNeeded(), rendered.HasFrames(),
                       false,        0,    file.Size(), rendered};
        plan.oldTagEnd = HasV2Tag ? 10 + static_cast<int64_t>(TagSize) : 0;
        plan.footer = HasV2Tag && HasFlag(HeaderFlags, hfFooter) && HasFooterAt(file, plan.oldTagEnd);
        EnsureAudioOutsideTheTag(plan);

        // 7-10. One of the roads.
        if (NeedsWholeRewrite(plan)) {
            if (!SaveThroughNewFile(plan, S, saved)) {
                keepV1Mark();
                return false;
            }
        } else {
            S = SaveInPlace(plan, saved);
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
