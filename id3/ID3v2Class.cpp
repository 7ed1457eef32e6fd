// The tag object: loading a file's tags, the frame list and its operations.
#include "id3/ID3v2Class.h"
#include "id3/SaveJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

#include "id3/EnhancedStreams.h"
#include "id3/FileWindowReader.h"
#include "id3/FrameLoop.h"
#include "id3/ID3v1Tag.h"
#include "id3/TagHeader.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

int OpenNoLink(const std::string& path, int flags) {
    return RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags); });
}

// The song opened for the load and read-locked, its status taken under the lock, any
// interrupted save of it repaired first. A song whose name is no link (O_NOFOLLOW
// tells, at no cost) costs the open, the lock, the status and the one lookup of its
// journal's name; a link is followed to the folder the song and its journal live in.
int OpenForLoad(const std::u16string& fileName, struct stat& status, bool& statusKnown) {
    std::string path = Utf16ToSys(fileName);
    int fd = OpenNoLink(path, O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            path = resolved;
            std::free(resolved);
            fd = OpenNoLink(path, 0);
        }
    }
    const auto lockedStatus = [&] {
        if (fd < 0) throw EFOpenError(OpenErrorText(fileName), errno);
        if (!LockFileHandle(fd, fmShareDenyWrite)) {
            const int error = errno;
            ::close(fd);
            throw EFOpenError(OpenErrorText(fileName), error);
        }
        statusKnown = ::fstat(fd, &status) == 0;
    };
    lockedStatus();
    if (statusKnown && SaveMayBeInterrupted(path, status)) {
        // The repair takes the song's lock itself: this load lets go of it meanwhile,
        // and reads the song as the repair leaves it.
        ::close(fd);
        RepairInterruptedSave(SysNameToUtf16(path));
        fd = OpenNoLink(path, 0);
        lockedStatus();
    }
    return fd;
}

}  // namespace

// ---------------------------------------------------------------- construction

TID3v2Class::TID3v2Class(const std::u16string& fileName) : FileName(fileName) {
    try {
        LoadID3Information();
    } catch (...) {
        ShowMessage(u"10: Mortel Create failed for " + FileName);
        // The failure that stopped the load stays attached, so a caller can name its cause.
        std::throw_with_nested(Exception(u"Create: Mortel Create failed for: " + FileName + u".  Invalid frame data detected"));
    }
}

TID3v2Class::~TID3v2Class() = default;

// The last 128 bytes (from tailFrom) lie within the ID3v2 tag just read, or its
// footer: then they are the tag's own bytes, whatever they begin with.
bool TID3v2Class::TailIsInsideTheTag(TStream& reader, int64_t tailFrom) const {
    const int64_t tagEnd = Header.TagEnd();
    if (tailFrom < tagEnd) return true;
    if (tailFrom >= tagEnd + TTagHeader::kSize || !HasFlag(Header.Flags, hfFooter)) return false;
    return StartsFooter(reader.PeekAt(tagEnd, 3));
}

void TID3v2Class::LoadID3Information() {
    Frames.clear();
    // A load meets the song: an interrupted save of it is repaired before it is read.
    struct stat status;
    bool statusKnown = false;
    THandleStream file(OpenForLoad(FileName, status, statusKnown));

    // The last 128 bytes (where an ID3v1 block lives) are read once, for the v1 tag
    // and for the file identity.
    uint8_t tail[128];
    const int64_t fileSize = statusKnown ? std::max<int64_t>(status.st_size, 0) : 0;
    const int64_t tailFrom = std::max<int64_t>(fileSize - 128, 0);
    file.SetPosition(tailFrom);
    const int64_t tailCount = fileSize > 0 ? std::max<int64_t>(file.Read(tail, fileSize - tailFrom), 0) : 0;
    std::unique_ptr<TID3v1Tag> v1;
    V1TagFound = false;
    if (TID3v1Tag::HoldsBlock(tail, tailCount)) {
        v1 = std::make_unique<TID3v1Tag>();
        TBytesView tailView(tail, tailCount);
        V1TagFound = v1->LoadFromStream(tailView, 0);
    }

    TFileWindowReader reader(file, FileName, statusKnown ? &status : nullptr);
    const bool hasTag = Header.Read(reader, ExtendedHeader);
    if (V1TagFound && hasTag && TailIsInsideTheTag(reader, tailFrom)) V1TagFound = false;
    if (V1TagFound) Frames.push_back(std::move(v1));
    if (hasTag) {
        // Reads ahead stay within the tag area (the header's size may exceed the
        // file; the reader stops at the file's end).
        reader.LimitReadAhead(Header.TagEnd() + 16);
        const int64_t framesStart = reader.Position();
        int64_t tagEnd = Header.TagEnd();

        // Tag-level unsynchronisation (2.2 and 2.3) covers every frame: undo it over
        // the whole frame area before any frame is read.
        TMemoryStream plain;
        TStream* source = &reader;
        if (Header.MajorVersion < 4 && HasFlag(Header.Flags, hfUnsynchronisation)) {
            const int64_t areaEnd = std::min(tagEnd, reader.Size());
            TMemoryStream area;
            if (areaEnd > framesStart) {
                reader.SetPosition(framesStart);
                area.CopyFrom(reader, areaEnd - framesStart);
            }
            RemoveUnsynchronisation(area);
            plain.SetSize(framesStart);  // offsets stay those of the file up to the frames
            plain.SetPosition(framesStart);
            area.SetPosition(0);
            if (area.Size() > 0) plain.CopyFrom(area, area.Size());
            tagEnd = plain.Size();
            source = &plain;
        }
        ReadFrames(Frames, *source, Header.Version(), framesStart, tagEnd,
                   Header.MajorVersion == 4 && HasFlag(Header.Flags, hfUnsynchronisation));
    }
    // The identity digests the bytes this load read, as they were read, where it still
    // holds them.
    const int64_t identityTagEnd = Header.Present ? Header.TagEnd() : 0;
    const auto windows = reader.Held();
    const THeldFileBytes held[] = {windows[0], windows[1], {tailFrom, tail, tailCount}};
    LoadedIdentity = statusKnown ? FileIdentityOf(file.Handle(), status, identityTagEnd, DeferredBodyRanges(), held)
                                 : ReadFileIdentity(file.Handle(), identityTagEnd, DeferredBodyRanges());
    Modified = false;
}

// ---------------------------------------------------------------- frame list

TBaseFrame* TID3v2Class::GetFrame(int index) const {
    if (index < 0 || index >= GetFrameCount()) throw std::out_of_range("List index out of bounds");
    return Frames[static_cast<size_t>(index)].get();
}

namespace {
// A frame kept as stored because its id is malformed ("T+LB", lower case, blanks).
bool HasMalformedStoredID(const TBaseFrame& f) {
    return f.KeptAsStored && !f.Deleted && !IsValidFrameIDChars(f.FrameID, f.FrameID[3] == 0 ? 2 : 3);
}
}  // namespace

int TID3v2Class::AddFrame(std::unique_ptr<TBaseFrame> frame) {
    if (!frame) return -1;
    frame->UpdateDescription();
    // Some readers (TagLib) stop at a malformed id: a frame added now goes before the
    // first one, so that they read it too.
    const auto at = std::find_if(Frames.begin(), Frames.end(), [](const auto& f) { return f && HasMalformedStoredID(*f); });
    const auto index = static_cast<int>(at - Frames.begin());
    Frames.insert(at, std::move(frame));
    return index;
}

void TID3v2Class::SetFrame(int index, std::unique_ptr<TBaseFrame> frame) {
    if (index < 0 || index >= GetFrameCount()) throw std::out_of_range("List index out of bounds");
    Frames[static_cast<size_t>(index)] = std::move(frame);
}

void TID3v2Class::DeleteFrame(int index) { GetFrame(index)->Deleted = true; }

TBaseFrame* TID3v2Class::FindFrame(const std::string& id, int n) const {
    if (id.size() != 4) return nullptr;
    int seen = 0;
    for (const auto& f : Frames)
        if (f && f->GetFrameID() == id && ++seen >= n) return f.get();
    return nullptr;
}

bool TID3v2Class::HasV1Tag() const {
    for (const auto& f : Frames)
        if (f && !f->Deleted && dynamic_cast<TID3v1Tag*>(f.get())) return true;
    return false;
}

bool TID3v2Class::HasV2Frames() const {
    for (const auto& f : Frames)
        if (f && !f->Deleted && !dynamic_cast<TID3v1Tag*>(f.get())) return true;
    return false;
}

void TID3v2Class::NormalizeFrames() {
    for (const auto& f : Frames) {
        if (!f || f->Deleted) continue;
        f->Normalize();
        if (f->IsEmpty()) f->Deleted = true;
    }
}

bool TID3v2Class::IsModified() const {
    if (Modified) return true;
    for (const auto& f : Frames)
        if (f && (f->Modified || !f->Loaded || f->Deleted)) return true;
    return false;
}

void TID3v2Class::SetTempFileExt(const std::string& ext) {
    if (ext.empty()) TempFileExt = ".$$$";
    else if (ext[0] == '.') TempFileExt = ext;
    else TempFileExt = "." + ext;
}

void TID3v2Class::SetHeaderFlags(TID3v2HeaderFlags flags) {
    flags &= ~FlagBit(hfCompression);
    if (flags == Header.Flags) return;
    Header.Flags = flags;
    Modified = true;
}

std::vector<TBaseFrame*> TID3v2Class::FramesTheVersionCannotCarry(uint16_t version) const {
    std::vector<TBaseFrame*> frames;
    const int major = MajorOf(version);
    if (major < 2 || major > 4) return frames;
    for (const auto& f : Frames)
        if (f && !f->Deleted && f->KeptAsStored && !VVHas(f->GetValidVersions(), static_cast<TValidVersion>(major - 2)))
            frames.push_back(f.get());
    return frames;
}

std::vector<std::string> TID3v2Class::LeaveOutFramesTheVersionCannotCarry(uint16_t version) {
    std::vector<std::string> left;
    for (TBaseFrame* f : FramesTheVersionCannotCarry(version)) {
        f->Deleted = true;
        left.push_back(f->GetFrameID());
    }
    return left;
}

std::vector<std::string> TID3v2Class::RewriteEmbeddedFramesFor(uint16_t version) {
    std::vector<std::string> left;
    const int major = MajorOf(version);
    if (major < 3 || major > 4) return left;  // only 2.3 and 2.4 have such frames
    for (const auto& f : Frames) {
        auto* raw = dynamic_cast<TUnknownFrame*>(f.get());
        if (!raw || raw->Deleted || !IsFrameWithEmbeddedFrames(raw->FrameID) || raw->LayoutMajor == 0 ||
            raw->LayoutMajor == major)
            continue;
        std::vector<uint8_t> body;
        // A compressed or encrypted body cannot be read to rewrite it.
        if (!raw->HasFlag(ffCompression) && !raw->HasFlag(ffEncryption) &&
            RewriteEmbeddedFrameHeaders(raw->FrameID, raw->Data.Bytes(), raw->LayoutMajor, major, body)) {
            TBytesView rewritten(body.data(), static_cast<int64_t>(body.size()));
            raw->SetData(&rewritten);
            raw->LayoutMajor = major;
        } else {
            raw->Deleted = true;
            left.push_back(raw->GetFrameID());
        }
    }
    return left;
}
