// Saving a tag object back into its file: in place when the frames fit the old tag
// closely enough, otherwise through a temporary file that replaces the file in one
// rename, so that the user's file exists at every moment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "id3/EnhancedStreams.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/UnicodeFileUtils.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

constexpr int64_t kMaxSpareBytes = 4096;

bool IsLiveV2Frame(const TBaseFrame* f) { return f && !f->Deleted && !dynamic_cast<const TID3v1Tag*>(f); }

// A frame held as raw bytes because its body is compressed or encrypted keeps the
// size its header carried; every other frame reports the length of its rendered body.
bool KeepsStoredDataLength(const TBaseFrame* f) {
    return dynamic_cast<const TUnknownFrame*>(f) && (f->HasFlag(ffCompression) || f->HasFlag(ffEncryption));
}

// Renders the body of one frame for the version into body and fills its size fields.
void RenderFrame(TBaseFrame& frame, TMemoryStream& body, uint16_t version, bool& saved) {
    body.Clear();
    saved = frame.SaveToStream(body, version);
    const uint32_t rendered = static_cast<uint32_t>(body.Size());
    if (!KeepsStoredDataLength(&frame)) frame.DataLength = rendered;
    if (rendered > 0 && MajorOf(version) == 4 && frame.HasFlag(ffUnsynchronisation)) ApplyUnsynchronisation(body);
    body.SetPosition(0);
    frame.PayloadSize = static_cast<uint32_t>(body.Size());
    frame.TotalSize = frame.GetHeaderSize(version) + frame.PayloadSize;
    frame.SizeInHeader = frame.TotalSize - BaseHeaderSizeOf(version);
}

// The held extended-header bytes are laid out for the version they were read in (2.3
// and 2.4 differ), so they are written only when the save keeps that major version.
bool WritesExtendedHeader(const TID3v2Class& tag, int major) {
    return major >= 3 && major == tag.MajorVersion && HasFlag(tag.HeaderFlags, hfExtendedHeader) &&
           !tag.ExtendedHeader.Bytes().empty();
}

std::u16string Dec(int v) { return U16(static_cast<int64_t>(v)); }

// True when a 2.4 footer ("3DI") really follows the tag at its stated end.
bool HasFooterAt(TStream& file, int64_t offset) {
    if (offset < 0 || offset + 10 > file.Size()) return false;
    uint8_t f[3];
    file.Seek(offset, SeekOrigin::Begin);
    return file.Read(f, 3) == 3 && f[0] == '3' && f[1] == 'D' && f[2] == 'I';
}

void FsyncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Gives the finished temporary file the original's permission bits (and its owner
// and group where the process may), flushes it to the disk and renames it over the
// original in one step. False when any of it failed; the original is then untouched.
bool PutInPlace(THandleStream& temp, THandleStream& original, const std::u16string& tempPath,
                const std::u16string& fileName) {
    struct stat st;
    if (::fstat(original.Handle(), &st) != 0) return false;
    if (::fchown(temp.Handle(), st.st_uid, st.st_gid) != 0) {
        // Not permitted for another owner; the group may still be one of ours.
        (void)!::fchown(temp.Handle(), static_cast<uid_t>(-1), st.st_gid);
    }
    // After the owner change, which may clear the set-id bits.
    if (::fchmod(temp.Handle(), st.st_mode & 07777) != 0) return false;
    if (!temp.Sync()) return false;
    if (!temp.Close()) return false;
    if (!WideRenameFile(tempPath, fileName)) return false;
    FsyncFolderOf(Utf16ToSys(fileName));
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

void TID3v2Class::PrepareFrames(uint16_t version) {
    TMemoryStream scratch;
    for (const auto& f : Frames) {
        if (!f || dynamic_cast<TID3v1Tag*>(f.get())) continue;
        f->SizeInHeader = 0;
        f->PayloadSize = 0;
        f->DataLength = KeepsStoredDataLength(f.get()) ? f->DataLength : 0;
        if (f->Deleted) continue;
        bool saved = false;
        RenderFrame(*f, scratch, version, saved);
    }
}

bool TID3v2Class::WriteTagHeader(TStream& stream, uint32_t tagSize, uint16_t version) {
    const int major = MajorOf(version);
    // Tag-level unsynchronisation, compression and a footer are never produced, so
    // their flags are never written either (a footer kept in place is flagged by the
    // caller, which writes the footer too).
    uint8_t flags = 0;
    const bool withExtended = WritesExtendedHeader(*this, major);
    if (withExtended) flags |= 0x40;
    if (major >= 3 && HasFlag(HeaderFlags, hfExperimental)) flags |= 0x20;
    const auto size = SyncsafeEncode(tagSize);
    const uint8_t h[10] = {'I', 'D', '3', static_cast<uint8_t>(major), 0, flags, size[0], size[1], size[2], size[3]};
    if (stream.Write(h, 10) != 10) return false;
    if (!withExtended) return true;
    const uint32_t held = static_cast<uint32_t>(ExtendedHeader.Size());
    const auto len = major == 3 ? BigEndianBytes32(held) : SyncsafeEncode(held + 4);
    if (stream.Write(len.data(), 4) != 4) return false;
    return stream.Write(ExtendedHeader.Bytes().data(), held) == held;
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
    LeaveOutFramesTheVersionCannotCarry(target);
    // 3. Every live frame must allow the target.
    if (!VVHas(GetTagValidVersions(), static_cast<TValidVersion>(major - 2))) {
        ShowMessage(u"At least one frame is not compatible with ID3v2." + Dec(MajorVersion) + u"\n" + CurrentFile);
        throw EMortelFrameVersionMismatch(u"At least one frame is not compatible with ID3v2." + Dec(major) + u"." +
                                          Dec(low) + u"!");
    }
    // 4. First rendering: sizes.
    const uint16_t T = static_cast<uint16_t>(major * 256);
    PrepareFrames(T);
    // 5. Space needed.
    int64_t F = 0;
    for (const auto& f : Frames)
        if (IsLiveV2Frame(f.get())) F += f->TotalSize;
    const bool liveFrames = HasV2Frames();
    const int64_t extSize = liveFrames && WritesExtendedHeader(*this, major) ? 4 + ExtendedHeader.Size() : 0;
    const int64_t N = F + extSize;

    // 6. The file, exclusively.
    TID3FileStream file(Utf16ToSys(FileName), fmOpenReadWrite | fmShareExclusive);
    const int64_t fileSize = file.Size();
    const int64_t oldTagEnd = HasV2Tag ? 10 + static_cast<int64_t>(TagSize) : 0;
    const bool footer = HasV2Tag && HasFlag(HeaderFlags, hfFooter) && HasFooterAt(file, oldTagEnd);

    // 7. Road.
    bool viaTemp = (HasV2Tag && !liveFrames) || (!HasV2Tag && liveFrames) ||
                   static_cast<int64_t>(TagSize) - N > kMaxSpareBytes || static_cast<int64_t>(TagSize) < N;
    // A tag whose stated size reaches past the end of the file cannot be rewritten
    // in place without overwriting or growing beyond the file; nor can a footer stay
    // with a tag that is no longer 2.4.
    if (HasV2Tag && oldTagEnd + (footer ? 10 : 0) > fileSize) viaTemp = true;
    if (footer && major != 4) viaTemp = true;

    // 8. The temporary file.
    std::u16string tempPath;
    std::unique_ptr<TUnicodeFileStream> temp;
    if (viaTemp) {
        tempPath = WideChangeFileExt(FileName, SysToUtf16(TempFileExt));
        // Never let the temporary file be the file itself.
        if (tempPath == FileName) tempPath = FileName + SysToUtf16(TempFileExt);
        if (WideFileExists(tempPath) && !WideDeleteFile(tempPath)) {
            ShowMessage(u"14: Could not create temporary file " + tempPath);
            throw EMortelSaveException(u"Could not create temporary file " + tempPath + u"!");
        }
        try {
            temp = std::make_unique<TUnicodeFileStream>(tempPath, 0xFF10, 0);
        } catch (...) {
            ShowMessage(u"13: Could not create temporary file " + tempPath);
            throw EMortelSaveException(u"Could not create temporary file " + tempPath + u"!");
        }
    }

    // 9. Writing.
    int64_t S = 0;
    try {
        TStream& target = viaTemp ? static_cast<TStream&>(*temp) : static_cast<TStream&>(file);
        // 9.1-9.3: the ID3v2 area is built in memory and written in one piece.
        if (liveFrames) {
            S = viaTemp ? ((N + 10) / 256 + 1) * 256 : static_cast<int64_t>(TagSize);
            // The header's size field holds 28 bits; a larger tag cannot be written correctly.
            if (S >= (int64_t(1) << 28)) throw EMortelSaveException(u"Tag too large for " + FileName + u"!");
            TMemoryStream block;
            WriteTagHeader(block, static_cast<uint32_t>(S), T);
            if (!viaTemp && footer) block.Memory()[5] |= 0x10;
            TMemoryStream body;
            for (const auto& f : Frames) {
                if (!IsLiveV2Frame(f.get())) continue;
                bool saved = false;
                RenderFrame(*f, body, T, saved);
                if (!saved) break;
                if (!f->WriteFrameHeader(block, T)) break;
                if (body.Size() > 0) block.CopyFrom(body, body.Size());
            }
            const int64_t P = S + 10 - block.Size();
            // A frame that renders larger the second time must never spill into the audio.
            if (P < 0) throw EMortelSaveException(u"Frames grew while saving " + FileName + u"!");
            if (F > 0 && P > 0) block.SetSize(S + 10);
            if (!viaTemp && footer) {
                const auto size = SyncsafeEncode(static_cast<uint32_t>(S));
                const uint8_t ft[10] = {'3', 'D', 'I', 4, 0, block.Memory()[5], size[0], size[1], size[2], size[3]};
                block.SetPosition(block.Size());
                block.WriteBuffer(ft, 10);
            }
            target.SetPosition(0);
            if (target.Write(block.Memory(), block.Size()) != block.Size()) {
                if (viaTemp) {
                    ShowMessage(u"16: Could not create temporary file " + tempPath);
                    throw EMortelSaveException(u"Can not write to temporary file " + tempPath + u"!");
                }
                ShowMessage(u"17: Could not write to file " + FileName);
                throw EMortelSaveException(u"Can not write to file " + FileName + u"!");
            }
        }
        // 9.4: the audio and anything after it, in large blocks; an old footer stays behind.
        if (viaTemp) {
            const int64_t from = std::min(HasV2Tag ? oldTagEnd + (footer ? 10 : 0) : 0, fileSize);
            file.SetPosition(from);
            temp->SetPosition(temp->Size());
            temp->CopyFrom(file, fileSize - from);
        }
        // 9.5: the ID3v1 block.
        if (TID3v1Tag* v1 = GetV1Tag()) {
            if (v1->Deleted) v1->RemoveFromStream(target);
            else if (!v1->SaveToStream(target, 0)) throw EWriteError(u"Stream write error");
        }
        // 9.6: frames marked deleted leave the list.
        for (size_t i = Frames.size(); i > 0; --i)
            if (Frames[i - 1] && Frames[i - 1]->Deleted) Frames.erase(Frames.begin() + static_cast<ptrdiff_t>(i - 1));
    } catch (...) {
        if (temp) {
            temp.reset();
            WideDeleteFile(tempPath);
        }
        ShowMessage(u"18: TID3v2Class.SaveID3Information");
        throw Exception(u"TID3v2Class.SaveID3Information");
    }

    // 10. Replacement.
    bool result = true;
    if (viaTemp) {
        result = PutInPlace(*temp, file, tempPath, FileName);
        temp.reset();
        if (!result) WideDeleteFile(tempPath);
    }
    file.Close();

    // 11. State.
    if (result) {
        TagSize = static_cast<uint32_t>(S);
        HasV2Tag = HasV2Frames();
        Version = T;
        Modified = false;
    }
    return result;
}
