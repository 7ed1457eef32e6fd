/*
 * Implements the common frame behaviour: looking up a frame's description from its id, reading and
 * writing frame headers for ID3v2.2 to 2.4, frames that carry raw bytes, and the catch-all frame
 * that keeps a body it cannot parse. A header read sets FrameID, converts 2.2 ids, describes the
 * frame, then takes the header record and checks its flags. A header write completes the flags and
 * id for the target version before rendering the bytes. Errors are both shown as messages and
 * raised as exceptions.
 */
#include "id3/BaseFrame.h"

#include <ostream>

#include "id3/FrameQuirks.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

std::u16string CurrentFile;

std::ostream& operator<<(std::ostream& out, const TStaticText& t) { return out << t.c_str(); }

namespace {
std::u16string IdText(const TBaseFrame& f) { return SysToUtf16(f.GetFrameID()); }
}  // namespace

void TBaseFrame::UpdateDescription() {
    // Asked after every id change and again by each header read: the four characters
    // are compared in place, with no library call.
    const bool sameID = describedID_[0] == FrameID[0] && describedID_[1] == FrameID[1] &&
                        describedID_[2] == FrameID[2] && describedID_[3] == FrameID[3];
    // The table search is skipped only when a row was found before for the same four id bytes. For
    // example, setting "COMM" twice searches once. A null row with the same id searches again.
    if (describedRow_ && sameID) {
        DescribeWith(describedRow_);
        return;
    }
    // The id ends at its first zero byte, so an id held in its 2.2 form, such as "PIC" plus a zero
    // byte, is searched with three characters.
    size_t n = 0;
    while (n < 4 && FrameID[n] != 0) ++n;
    DescribeWith(FindKnownFrame(std::string_view(FrameID.data(), n)));
}

void TBaseFrame::DescribeWith(const TKnownFrame* row) {
    describedRow_ = row;
    describedID_ = FrameID;
    // When no row is found, the descriptions and ValidVersions keep their previous values.
    if (!row) return;
    FrameDescription = TStaticText(row->Description);
    ShortDescription = TStaticText(row->ShortDescription);
    ValidVersions = row->Versions;
}

bool TBaseFrame::Assign(TBaseFrame*) { return false; }

void TBaseFrame::SetFrameID(const std::string& id) {
    // An id shorter than four characters is ignored, and FrameID and the descriptions stay as they
    // were.
    if (id.size() < 4) return;
    FrameID = MakeID4(id);
    UpdateDescription();
}

std::string TBaseFrame::GetFrameID() const {
    size_t n = 0;
    while (n < 4 && FrameID[n] != 0) ++n;
    return std::string(FrameID.data(), n);
}

void TBaseFrame::SetFlags(TID3v2FrameFlags flags) {
    const uint32_t ce = FlagBit(ffCompression) | FlagBit(ffEncryption);
    // Compression or encryption cannot be switched on from outside.
    if ((Flags & ce) == 0 && (flags & ~ce) == Flags) return;
    // The return above drops a call only when the current flags carry neither bit and the new
    // flags differ in nothing but those bits. For example, Flags 0 given compression alone leaves
    // Flags 0.
    Flags = flags;
}

TID3v2FrameFlags TBaseFrame::FlagsFor(int major) const {
    // A header kept exactly as stored keeps its flags, also where they are incomplete.
    return KeptAsStored ? Flags : WithRequiredFrameFlags(Flags, major);
}

uint32_t TBaseFrame::GetHeaderSize(uint16_t version) const {
    const int major = MajorOf(version);
    // FlagsFor matches the flags WriteFrameHeader stores before rendering, so the size agrees with
    // what a write produces.
    return FrameHeaderSize(FlagsFor(major), major);
}

void TBaseFrame::RefuseCompressionWithoutLength(uint16_t version) const {
    if (MajorOf(version) == 4 && HasFlag(ffCompression) && !HasFlag(ffDataLengthIndicator)) {
        ShowMessage(u"2: invalid frame header: compression used without data length indicator!");
        throw EMortelLoadException(u"invalid frame header: compression used without data length indicator!");
    }
}

bool TBaseFrame::ReadFrameHeader(TStream& stream, uint16_t version) {
    const int major = MajorOf(version);
    if (major < 2 || major > 4) {
        ShowMessage(CurrentFile + u": readframeheader failed 1");
        ShowMessage(CurrentFile + u": readframeheader failed 2");
        return false;
    }
    TFrameHeader header;
    if (!ReadBareFrameHeader(stream, version, header)) {
        ShowMessage(CurrentFile + u": readframeheader failed 2");
        return false;
    }
    // For 2.2 this wire id is replaced by its converted twin. An id with no twin is raised as a
    // fatal load error.
    FrameID = header.ID;
    if (major == 2 && !ConvertV22ToV23ID({header.ID[0], header.ID[1], header.ID[2]}, FrameID)) {
        std::u16string id = SysToUtf16(std::string(header.ID.data(), 3));
        ShowMessage(u"1: unknown ID3v2.2.x frame id: " + id);
        throw EMortelLoadException(u"unknown ID3v2.2.x frame id \"" + id + u"\"");
    }
    UpdateDescription();
    const bool extrasRead = ReadFlagExtras(stream, version, UsualFrameSize(header, version), header);
    // The header is taken before the compression check because HasFlag reads Header.Flags. It is
    // also taken when the extras failed, so the record holds what was read.
    TakeHeader(header);
    if (!extrasRead) return false;
    RefuseCompressionWithoutLength(version);
    return true;
}

TFrameID4 TBaseFrame::WireID(int major) const {
    if (major != 2) return FrameID;
    TFrameID3 id22;
    // A 2.2 id without a later twin is held in its three-character form.
    const bool heldAs22 = FrameID[3] == 0 && FrameID[0] != 0;
    if (heldAs22) id22 = {FrameID[0], FrameID[1], FrameID[2]};
    if (!heldAs22 && !ConvertV23ToV22ID(FrameID, id22)) {
        std::u16string id = IdText(*this);
        ShowMessage(u"3: there is no equivalent frame in ID3v2.2.x for " + id);
        throw EMortelFrameVersionMismatch(u"there is no equivalent frame id for \"" + id + u"\" in ID3v2.2.x");
    }
    return {id22[0], id22[1], id22[2], 0};
}

bool TBaseFrame::WriteFrameHeader(TStream& stream, uint16_t version) {
    const int major = MajorOf(version);
    if (major < 2 || major > 4) return false;
    // Flags is completed in place, so Header records the flags actually written. Header.ID takes
    // the wire form, and FrameID is left unchanged.
    Flags = FlagsFor(major);
    Header.ID = WireID(major);
    const std::vector<uint8_t> bytes = RenderFrameHeader(Header, major);
    const auto size = static_cast<int64_t>(bytes.size());
    // Succeeds only when every rendered byte was written.
    return stream.Write(bytes.data(), size) == size;
}

// ---------------------------------------------------------------- TBaseDataFrame

void TBaseDataFrame::SetData(TStream* source) {
    Data.Clear();
    if (source) {
        // The source's position is restored, so a caller reading from it continues where it was.
        // Data is rewound for its next reader.
        int64_t pos = source->Position();
        Data.CopyAll(*source);
        source->SetPosition(pos);
        Data.SetPosition(0);
    }
    Modified = true;
}

bool TBaseDataFrame::GetData(TStream* target) {
    if (!target) return false;
    target->SetSize(0);
    target->SetPosition(0);
    Data.SetPosition(0);
    target->CopyAll(Data);
    Data.SetPosition(0);
    target->SetPosition(0);
    return true;
}

bool TBaseDataFrame::Assign(TBaseFrame* source) {
    auto* s = dynamic_cast<TBaseDataFrame*>(source);
    if (!s) return TBaseFrame::Assign(source);
    if (s == this) {
        // SetData empties Data before it copies; copy through a scratch stream.
        TMemoryStream copy;
        copy.CopyAll(Data);
        SetData(&copy);
    } else {
        SetData(&s->Data);
    }
    return true;
}

// ---------------------------------------------------------------- TUnknownFrame

TUnknownFrame::TUnknownFrame() {
    FrameID = MakeID4("UKWN");
    ValidVersions = vvAll;
}

uint32_t TUnknownFrame::GetDataSize(uint16_t) { return static_cast<uint32_t>(Data.Size()); }

bool TUnknownFrame::LoadFromStream(TStream& stream, uint16_t version) {
    Data.Clear();
    // The whole stream is the body, so every byte goes into Data unparsed.
    Data.CopyFrom(stream, BodyLength(stream));
    Data.SetPosition(0);
    LayoutMajor = MajorOf(version);
    Loaded = true;
    Modified = false;
    return true;
}

bool TUnknownFrame::SaveToStream(TStream& stream, uint16_t) {
    Data.SetPosition(0);
    // An empty Data writes no body bytes at all.
    if (Data.Size() > 0) stream.CopyFrom(Data, Data.Size());
    Data.SetPosition(0);
    Loaded = true;
    Modified = false;
    return true;
}

void TUnknownFrame::KeepHeaderAsStored(const TFrameHeader& header, uint16_t version) {
    FrameID = header.ID;
    UpdateDescription();
    TakeHeader(header);
    // Major minus 2 gives the valid-version index. For example, version 0x0300 gives major 3 and
    // index 1, so the frame is valid only in that version. KeptAsStored makes FlagsFor return the
    // flags untouched.
    ValidVersions = VVSet(static_cast<TValidVersion>(MajorOf(version) - 2));
    KeptAsStored = true;
}
