// Saving a tag object back into its file: in place when the frames fit the old tag
// closely enough, otherwise through a temporary file that replaces the file in one
// rename, so that the user's file exists at every moment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "id3/EnhancedStreams.h"
#include "id3/FileIdentity.h"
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

// The extended header's bytes after its length field, in the two layouts. 2.3: two
// flag bytes (CRC present: $8000), the padding size, then the CRC when flagged. 2.4:
// the count of flag bytes (1), the flags, then for each of update ($40), CRC ($20)
// and restrictions ($10) a length byte (0, 5, 1) and that many data bytes.
constexpr uint8_t kExt24Update = 0x40, kExt24Crc = 0x20, kExt24Restrictions = 0x10;

bool Ext23LayoutKnown(const std::vector<uint8_t>& b) {
    if (b.size() < 6) return false;
    return b.size() == ((b[0] & 0x80) ? 10u : 6u);
}

bool Ext24LayoutKnown(const std::vector<uint8_t>& b) {
    if (b.size() < 2 || b[0] != 1 || (b[1] & 0x8F) != 0) return false;
    size_t at = 2;
    const std::pair<uint8_t, uint8_t> parts[] = {{kExt24Update, 0}, {kExt24Crc, 5}, {kExt24Restrictions, 1}};
    for (const auto& [flag, length] : parts) {
        if (!(b[1] & flag)) continue;
        if (at >= b.size() || b[at] != length) return false;
        at += 1 + length;
    }
    return at == b.size();
}

// The held extended-header bytes are laid out for the version they were read in (2.3
// and 2.4 differ), so they are written only when the save keeps that major version,
// and only in a layout whose padding size and CRC the save can make true.
bool WritesExtendedHeader(const TID3v2Class& tag, int major) {
    if (major < 3 || major != tag.MajorVersion || !HasFlag(tag.HeaderFlags, hfExtendedHeader)) return false;
    const auto& held = tag.ExtendedHeader.Bytes();
    return major == 3 ? Ext23LayoutKnown(held) : Ext24LayoutKnown(held);
}

uint32_t Crc32(const uint8_t* data, size_t count) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Makes the written extended header tell the truth about the tag it heads: the
// padding size (2.3) and the CRC over the frames (2.3) or over frames and padding
// (2.4). tag holds the tag as written from its header on; the padding runs from
// framesEnd to tagEnd.
void RefreshExtendedHeader(uint8_t* tag, int major, int64_t framesEnd, int64_t tagEnd) {
    uint8_t* ext = tag + 14;
    const int64_t framesStart =
        14 + static_cast<int64_t>(major == 3 ? BigEndian32(tag + 10) : SyncsafeDecode(tag + 10) - 4);
    if (major == 3) {
        const auto padding = BigEndianBytes32(static_cast<uint32_t>(tagEnd - framesEnd));
        std::copy(padding.begin(), padding.end(), ext + 2);
        if (!(ext[0] & 0x80)) return;
        const auto crc = BigEndianBytes32(Crc32(tag + framesStart, static_cast<size_t>(framesEnd - framesStart)));
        std::copy(crc.begin(), crc.end(), ext + 6);
        return;
    }
    if (!(ext[1] & kExt24Crc)) return;
    uint8_t* crcField = ext + 2 + ((ext[1] & kExt24Update) ? 1 : 0) + 1;
    const uint32_t crc = Crc32(tag + framesStart, static_cast<size_t>(tagEnd - framesStart));
    for (int i = 4; i >= 0; --i) crcField[4 - i] = static_cast<uint8_t>((crc >> (7 * i)) & 0x7F);
}

// A frame read from the file and not changed since goes back as it came, also when
// its id belongs to the other version: readers skip ids they do not know, and
// refusing would make the whole file uneditable. Frames the program created or
// changed must fit the version they are saved in.
bool FrameFitsSave(TBaseFrame& f, int targetMajor, int fileMajor) {
    const TValidVersions valid = f.GetValidVersions();
    if (VVHas(valid, static_cast<TValidVersion>(targetMajor - 2))) return true;
    return valid != 0 && targetMajor == fileMajor && f.Loaded && !f.Modified;
}

bool AllFramesFitSave(const TID3v2Class& tag, int targetMajor) {
    for (const auto& f : tag.Frames)
        if (IsLiveV2Frame(f.get()) && !FrameFitsSave(*f, targetMajor, MajorOf(tag.Version))) return false;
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
    if (samePath && (!tag.LoadedIdentity.Known || ReadFileIdentity(file.Handle(), tagEnd) == tag.LoadedIdentity))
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

// Steps 9.1-9.3: the whole ID3v2 area of tag size S (header, extended header, frames,
// padding, and the footer when one stays in place), built in memory.
TMemoryStream BuildTagBlock(TID3v2Class& tag, uint16_t T, int64_t S, int64_t F, bool withFooter) {
    const int major = MajorOf(T);
    // The header's size field holds 28 bits; a larger tag cannot be written correctly.
    if (S >= (int64_t(1) << 28)) throw EMortelSaveException(u"Tag too large for " + tag.FileName + u"!");
    TMemoryStream block;
    tag.WriteTagHeader(block, static_cast<uint32_t>(S), T);
    if (withFooter) block.Memory()[5] |= 0x10;
    TMemoryStream body;
    for (const auto& f : tag.Frames) {
        if (!IsLiveV2Frame(f.get())) continue;
        bool saved = false;
        RenderFrame(*f, body, T, saved);
        if (!saved) break;
        if (!f->WriteFrameHeader(block, T)) break;
        if (body.Size() > 0) block.CopyFrom(body, body.Size());
    }
    const int64_t framesEnd = block.Size();
    const int64_t P = S + 10 - framesEnd;
    // A frame that renders larger the second time must never spill into the audio.
    if (P < 0) throw EMortelSaveException(u"Frames grew while saving " + tag.FileName + u"!");
    if (F > 0 && P > 0) block.SetSize(S + 10);
    if (WritesExtendedHeader(tag, major)) RefreshExtendedHeader(block.Memory(), major, framesEnd, S + 10);
    if (withFooter) {
        const auto size = SyncsafeEncode(static_cast<uint32_t>(S));
        const uint8_t ft[10] = {'3', 'D', 'I', 4, 0, block.Memory()[5], size[0], size[1], size[2], size[3]};
        block.SetPosition(block.Size());
        block.WriteBuffer(ft, 10);
    }
    return block;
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
    // 3. Every live frame must allow the target.
    if (!AllFramesFitSave(*this, major)) {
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

    // 6. The file itself (a symbolic link's target), exclusively, as it was loaded.
    const std::u16string path = WideResolveLinks(FileName);
    TID3FileStream file(Utf16ToSys(path), fmOpenReadWrite | fmShareExclusive);
    EnsureUnchangedSinceLoad(*this, file, path);
    const int64_t fileSize = file.Size();
    const int64_t oldTagEnd = HasV2Tag ? 10 + static_cast<int64_t>(TagSize) : 0;
    const bool footer = HasV2Tag && HasFlag(HeaderFlags, hfFooter) && HasFooterAt(file, oldTagEnd);

    // A tag whose stated size reaches past the end of the file covers the audio too:
    // rewriting it in place would overwrite the audio, dropping it would lose it.
    if (HasV2Tag && oldTagEnd > fileSize)
        throw EMortelSaveException(u"The tag of " + FileName +
                                   u" claims more bytes than the file holds; saving could lose the audio, so "
                                   u"nothing was written.");

    // 7. Road.
    bool viaTemp = (HasV2Tag && !liveFrames) || (!HasV2Tag && liveFrames) ||
                   static_cast<int64_t>(TagSize) - N > kMaxSpareBytes || static_cast<int64_t>(TagSize) < N;
    // A footer cannot stay with a tag that is no longer 2.4.
    if (footer && major != 4) viaTemp = true;

    // 8. The temporary file: always a new one, beside the file itself.
    std::u16string tempPath;
    std::unique_ptr<THandleStream> temp;
    if (viaTemp) {
        std::u16string preferred = WideChangeFileExt(path, SysToUtf16(TempFileExt));
        // Never let the temporary file be the file itself.
        if (preferred == path) preferred = path + SysToUtf16(TempFileExt);
        const int handle = WideCreateNewFile(preferred, tempPath);
        if (handle < 0) {
            ShowMessage(u"13: Could not create temporary file " + tempPath);
            throw EMortelSaveException(u"Could not create temporary file " + tempPath + u"!");
        }
        temp = std::make_unique<THandleStream>(handle);
    }

    // 9. Writing.
    int64_t S = 0;
    try {
        TStream& target = viaTemp ? static_cast<TStream&>(*temp) : static_cast<TStream&>(file);
        // 9.1-9.3: the ID3v2 area is built in memory and written in one piece.
        if (liveFrames) {
            S = viaTemp ? ((N + 10) / 256 + 1) * 256 : static_cast<int64_t>(TagSize);
            const TMemoryStream block = BuildTagBlock(*this, T, S, F, !viaTemp && footer);
            target.SetPosition(0);
            if (target.Write(block.Bytes().data(), static_cast<int64_t>(block.Bytes().size())) !=
                static_cast<int64_t>(block.Bytes().size())) {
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
            const int64_t from = HasV2Tag ? oldTagEnd + (footer ? 10 : 0) : 0;
            file.SetPosition(from);
            temp->SetPosition(temp->Size());
            temp->CopyFrom(file, fileSize - from);
        }
        // 9.5: the ID3v1 block.
        if (TID3v1Tag* v1 = GetV1Tag()) {
            if (v1->Deleted) v1->RemoveFromStream(target);
            else if (!v1->SaveToStream(target, 0)) throw EWriteError(u"Stream write error");
        }
    } catch (...) {
        if (temp) {
            temp.reset();
            WideDeleteFile(tempPath);
        }
        ShowMessage(u"18: TID3v2Class.SaveID3Information");
        throw Exception(u"TID3v2Class.SaveID3Information");
    }

    // 10. Replacement (the whole file rewritten) or the tag rewritten in place.
    const int64_t newTagEnd = liveFrames ? 10 + S : 0;
    TTagFileIdentity saved;
    if (viaTemp) {
        TRewrite rewrite{file, *temp, tempPath, path, newTagEnd, {}};
        if (!PutNewFileInPlace(rewrite)) {
            temp.reset();
            WideDeleteFile(tempPath);
            return false;
        }
        saved = rewrite.saved;
    } else {
        saved = ReadFileIdentity(file.Handle(), newTagEnd);
    }
    file.Close();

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
