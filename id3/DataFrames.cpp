/*
 * Implements frames whose bodies are mostly bytes: PRIV, UFID, GRID and ENCR (an owner text, an
 * optional one-byte symbol, then raw data), MCDI (a CD table of contents) and LINK (a linked frame
 * id plus the rest of the body). The owner frames share LoadOwnerBody, SaveOwnerBody and
 * OwnerBodySize, so the size each one reports matches what it writes. MCDI keeps the body it read
 * and writes it back as it was while its parsed fields still match it; otherwise it renders a
 * fresh body. LINK holds the linked id in four-character form and works out its valid versions
 * from which versions can spell that id.
 */
#include "id3/DataFrames.h"

#include <algorithm>
#include <stdexcept>

#include "id3/EncodingFrame.h"
#include "platform/Text.h"

namespace {

// ---------------------------------------------------------------- owner bodies

// Owner texts live in the system code page and travel as ISO-8859-1.
std::u16string OwnerOnWire(const std::string& owner) { return SysToUtf16(owner); }

int64_t BytesLeft(TStream& stream) { return stream.Remaining(); }

// Reads owner, optional symbol and data: the rest of the stream.
void LoadOwnerBody(TBaseDataFrame& frame, TStream& stream, std::string& owner, uint8_t* symbol) {
    // r counts the body bytes still to be consumed; a zero or negative length returns at once,
    // leaving owner, symbol and Data as they were.
    int64_t r = TBaseFrame::BodyLength(stream);
    if (r <= 0) return;
    std::u16string text;
    TUTF16Type order;
    // The length is clamped to the int32 range the call takes; the bytes it consumed are taken off
    // r, so r then counts what follows the owner.
    r -= ReadEncodedString(stream, static_cast<int32_t>(std::min<int64_t>(r, INT32_MAX)), teISO8859_1, text, order);
    owner = Utf16ToSys(text);
    // The symbol is read only for frames that have one and only while a byte remains; if the read
    // fails, the symbol keeps its earlier value.
    if (symbol && r > 0) {
        uint8_t b;
        if (stream.Read(&b, 1) == 1) {
            *symbol = b;
            r -= 1;
        }
    }
    // Data is cleared on every non-empty load so an earlier payload never survives, and r is
    // capped at what the stream still holds: a claimed 10 bytes with 6 left copies 6.
    frame.Data.Clear();
    r = std::min(r, BytesLeft(stream));
    if (r > 0) {
        frame.Data.CopyFrom(stream, r);
        frame.Data.SetPosition(0);
    }
}

bool SaveOwnerBody(TBaseDataFrame& frame, TStream& stream, const std::string& owner, const uint8_t* symbol) {
    // Writes the owner, then the symbol byte, then all of Data from its start; Data is rewound
    // afterwards. False only when the symbol byte could not be written.
    WriteEncodedString(stream, OwnerOnWire(owner), teISO8859_1, utf16BigEndian);
    if (symbol && stream.Write(symbol, 1) != 1) return false;
    if (frame.Data.Size() > 0) {
        frame.Data.SetPosition(0);
        stream.CopyFrom(frame.Data, frame.Data.Size());
        frame.Data.SetPosition(0);
    }
    return true;
}

// Must add up to what SaveOwnerBody writes: encoded owner, one byte when there is a symbol, and
// all of Data.
uint32_t OwnerBodySize(TBaseDataFrame& frame, const std::string& owner, bool withSymbol) {
    return static_cast<uint32_t>(EncodedSize(OwnerOnWire(owner), teISO8859_1) + (withSymbol ? 1 : 0) +
                                 frame.Data.Size());
}

// Modified is set only on a real change, so assigning an equal owner keeps a freshly loaded frame
// unmodified.
void SetIfChanged(std::string& field, const std::string& value, bool& modified) {
    if (field == value) return;
    field = value;
    modified = true;
}

// Registration symbols outside $80..$F0 are reserved in 2.4.
TValidVersions SymbolRule(TValidVersions vv, uint8_t symbol) {
    // Only 2.4 is removed from the set; for example 0x7F or 0xF1 drop 2.4, while 0x80 and 0xF0
    // keep it.
    if (symbol < 0x80 || symbol > 0xF0) vv &= static_cast<TValidVersions>(~VVSet(vvID3v24));
    return vv;
}

// ---------------------------------------------------------------- CD identifier bodies

struct MCDIContent {
    uint16_t toc = 0;
    uint8_t first = 0;
    uint8_t last = 0;
    std::vector<TMCDITrackEntry> entries;
};

// A body that ends inside the header or inside an entry gives zeros for the
// missing bytes; a partial entry still counts as an entry.
MCDIContent ParseMCDI(const std::vector<uint8_t>& body) {
    MCDIContent c;
    auto at = [&](size_t i) -> uint8_t { return i < body.size() ? body[i] : 0; };
    if (body.empty()) return c;
    c.toc = static_cast<uint16_t>((at(0) << 8) | at(1));
    c.first = at(2);
    c.last = at(3);
    // Each entry takes 8 bytes: byte 1 is ADR/control, byte 2 the track number, bytes 4 to 7 the
    // big-endian start address; bytes 0 and 3 are not read. A 15-byte body gives two entries
    // (offsets 4 and 12), the second padded with zeros.
    for (size_t off = 4; off < body.size(); off += 8) {
        TMCDITrackEntry e;
        e.ADRControl = at(off + 1);
        e.TrackNumber = at(off + 2);
        e.StartAddress = (uint32_t(at(off + 4)) << 24) | (uint32_t(at(off + 5)) << 16) |
                         (uint32_t(at(off + 6)) << 8) | uint32_t(at(off + 7));
        c.entries.push_back(e);
    }
    return c;
}

// Compares only the parsed fields, so a stored body whose unread bytes are not zero still counts
// as unchanged and is written back as read.
bool SameEntry(const TMCDITrackEntry& a, const TMCDITrackEntry& b) {
    return a.ADRControl == b.ADRControl && a.TrackNumber == b.TrackNumber && a.StartAddress == b.StartAddress;
}

}  // namespace

// ---------------------------------------------------------------- TPRIVFrame

TPRIVFrame::TPRIVFrame() {
    FrameID = MakeID4("PRIV");
    UpdateDescription();
}

void TPRIVFrame::SetOwner(const std::string& owner) { SetIfChanged(Owner, owner, Modified); }

uint32_t TPRIVFrame::GetDataSize(uint16_t) { return OwnerBodySize(*this, Owner, false); }

bool TPRIVFrame::LoadFromStream(TStream& stream, uint16_t) {
    LoadOwnerBody(*this, stream, Owner, nullptr);
    Loaded = true;
    Modified = false;
    return true;
}

bool TPRIVFrame::SaveToStream(TStream& stream, uint16_t) {
    SaveOwnerBody(*this, stream, Owner, nullptr);
    Modified = false;
    return true;
}

bool TPRIVFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("PRIV"); }

bool TPRIVFrame::Assign(TBaseFrame* source) {
    // The result is the base's; the owner is copied only from another PRIV, through SetOwner, so
    // Modified moves only on a real change.
    const bool result = TBaseDataFrame::Assign(source);
    if (auto* s = dynamic_cast<TPRIVFrame*>(source)) SetOwner(s->Owner);
    return result;
}

// ---------------------------------------------------------------- TUFIDFrame

TUFIDFrame::TUFIDFrame() {
    FrameID = MakeID4("UFID");
    UpdateDescription();
}

void TUFIDFrame::SetOwner(const std::string& owner) { SetIfChanged(Owner, owner, Modified); }

uint32_t TUFIDFrame::GetDataSize(uint16_t) { return OwnerBodySize(*this, Owner, false); }

bool TUFIDFrame::LoadFromStream(TStream& stream, uint16_t) {
    LoadOwnerBody(*this, stream, Owner, nullptr);
    Loaded = true;
    Modified = false;
    return true;
}

bool TUFIDFrame::SaveToStream(TStream& stream, uint16_t) {
    SaveOwnerBody(*this, stream, Owner, nullptr);
    Modified = false;
    return true;
}

bool TUFIDFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("UFID"); }

bool TUFIDFrame::Assign(TBaseFrame* source) {
    const bool result = TBaseDataFrame::Assign(source);
    if (auto* s = dynamic_cast<TUFIDFrame*>(source)) SetOwner(s->Owner);
    return result;
}

// ---------------------------------------------------------------- TGRIDFrame

TGRIDFrame::TGRIDFrame() {
    FrameID = MakeID4("GRID");
    UpdateDescription();
}

void TGRIDFrame::SetOwner(const std::string& owner) { SetIfChanged(Owner, owner, Modified); }

void TGRIDFrame::SetGroupSymbol(uint8_t symbol) {
    if (symbol == GroupSymbol) return;
    GroupSymbol = symbol;
    Modified = true;
}

uint32_t TGRIDFrame::GetDataSize(uint16_t) { return OwnerBodySize(*this, Owner, true); }

bool TGRIDFrame::LoadFromStream(TStream& stream, uint16_t) {
    LoadOwnerBody(*this, stream, Owner, &GroupSymbol);
    Loaded = true;
    Modified = false;
    return true;
}

bool TGRIDFrame::SaveToStream(TStream& stream, uint16_t) {
    if (!SaveOwnerBody(*this, stream, Owner, &GroupSymbol)) return false;
    Modified = false;
    return true;
}

// The base set, minus 2.4 when the group symbol lies outside 0x80..0xF0.
TValidVersions TGRIDFrame::GetValidVersions() { return SymbolRule(ValidVersions, GroupSymbol); }

bool TGRIDFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("GRID"); }

bool TGRIDFrame::Assign(TBaseFrame* source) {
    const bool result = TBaseDataFrame::Assign(source);
    if (auto* s = dynamic_cast<TGRIDFrame*>(source)) {
        SetOwner(s->Owner);
        SetGroupSymbol(s->GroupSymbol);
    }
    return result;
}

// ---------------------------------------------------------------- TENCRFrame

TENCRFrame::TENCRFrame() {
    FrameID = MakeID4("ENCR");
    UpdateDescription();
}

void TENCRFrame::SetOwner(const std::string& owner) { SetIfChanged(Owner, owner, Modified); }

void TENCRFrame::SetMethodSymbol(uint8_t symbol) {
    if (symbol == MethodSymbol) return;
    MethodSymbol = symbol;
    Modified = true;
}

uint32_t TENCRFrame::GetDataSize(uint16_t) { return OwnerBodySize(*this, Owner, true); }

bool TENCRFrame::LoadFromStream(TStream& stream, uint16_t version) {
    // ID3v2.2's CRM, which the id table pairs with ENCR, is an encrypted meta frame:
    // owner, explanation, encrypted data. The later versions have no form for it, so
    // it goes back only into 2.2 as read (a save or a conversion into another version
    // leaves it out and names it).
    ReadAsV22Meta = MajorOf(version) == 2;
    KeptAsStored = ReadAsV22Meta;
    LoadOwnerBody(*this, stream, Owner, &MethodSymbol);
    Loaded = true;
    Modified = false;
    return true;
}

bool TENCRFrame::SaveToStream(TStream& stream, uint16_t) {
    if (!SaveOwnerBody(*this, stream, Owner, &MethodSymbol)) return false;
    Modified = false;
    return true;
}

// A frame read from a 2.2 tag is valid only in 2.2, whatever its symbol.
TValidVersions TENCRFrame::GetValidVersions() {
    return ReadAsV22Meta ? VVSet(vvID3v22) : SymbolRule(ValidVersions, MethodSymbol);
}

bool TENCRFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("ENCR"); }

bool TENCRFrame::Assign(TBaseFrame* source) {
    const bool result = TBaseDataFrame::Assign(source);
    if (auto* s = dynamic_cast<TENCRFrame*>(source)) {
        SetOwner(s->Owner);
        SetMethodSymbol(s->MethodSymbol);
    }
    return result;
}

// ---------------------------------------------------------------- TMCDIFrame

TMCDIFrame::TMCDIFrame() {
    FrameID = MakeID4("MCDI");
    UpdateDescription();
}

TMCDITrackEntry* TMCDIFrame::GetTrack(int index) const {
    // A negative index is rejected here because the cast to size_t would wrap it; at() throws for
    // an index past the end.
    if (index < 0) throw std::out_of_range("track index out of range");
    return Tracks.at(static_cast<size_t>(index)).get();
}

// The stored body counts only while parsing it again gives the same header, the same number of
// entries and equal entries; a null track or any edited field makes it false, and the body is then
// rendered anew.
bool TMCDIFrame::StoredBodyStillValid() const {
    if (StoredBody.empty()) return false;
    const MCDIContent c = ParseMCDI(StoredBody);
    if (c.toc != TOCLength || c.first != FirstTrack || c.last != LastTrack) return false;
    if (c.entries.size() != Tracks.size()) return false;
    for (size_t i = 0; i < Tracks.size(); ++i)
        if (!Tracks[i] || !SameEntry(c.entries[i], *Tracks[i])) return false;
    return true;
}

// A 4-byte header, then 8 bytes per track with zero in the unread bytes; a null track is written
// as an all-zero entry. Two tracks give 20 bytes, matching GetDataSize's 4 + 8 * n.
std::vector<uint8_t> TMCDIFrame::RenderBody() const {
    std::vector<uint8_t> b;
    b.reserve(4 + 8 * Tracks.size());
    b.push_back(static_cast<uint8_t>(TOCLength >> 8));
    b.push_back(static_cast<uint8_t>(TOCLength));
    b.push_back(FirstTrack);
    b.push_back(LastTrack);
    for (const auto& t : Tracks) {
        const TMCDITrackEntry e = t ? *t : TMCDITrackEntry{};
        b.push_back(0);
        b.push_back(e.ADRControl);
        b.push_back(e.TrackNumber);
        b.push_back(0);
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(e.StartAddress >> s));
    }
    return b;
}

// A loaded 4-byte body has no entries yet still matches its header, so the frame is not empty and
// is written back as those 4 bytes.
bool TMCDIFrame::IsEmpty() { return Tracks.empty() && !StoredBodyStillValid(); }

uint32_t TMCDIFrame::GetDataSize(uint16_t) {
    if (StoredBodyStillValid()) return static_cast<uint32_t>(StoredBody.size());
    return static_cast<uint32_t>(4 + 8 * Tracks.size());
}

bool TMCDIFrame::LoadFromStream(TStream& stream, uint16_t) {
    const int64_t r = BodyLength(stream);
    // The buffer is sized from the body length, then trimmed to what Read returned, so a short
    // stream keeps only the bytes really read.
    StoredBody.assign(static_cast<size_t>(std::max<int64_t>(r, 0)), 0);
    if (!StoredBody.empty()) {
        const int64_t got = stream.Read(StoredBody.data(), static_cast<int64_t>(StoredBody.size()));
        StoredBody.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    }
    if (!StoredBody.empty()) {
        MCDIContent c = ParseMCDI(StoredBody);
        TOCLength = c.toc;
        FirstTrack = c.first;
        LastTrack = c.last;
        for (const auto& e : c.entries) Tracks.push_back(std::make_unique<TMCDITrackEntry>(e));
        // A frame is loaded once; should it ever hold entries from before, its
        // stored body no longer describes it.
        if (Tracks.size() != c.entries.size()) StoredBody.clear();
    }
    Loaded = true;
    Modified = false;
    return true;
}

bool TMCDIFrame::SaveToStream(TStream& stream, uint16_t) {
    const std::vector<uint8_t> body = StoredBodyStillValid() ? StoredBody : RenderBody();
    stream.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
    Modified = false;
    return true;
}

bool TMCDIFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("MCDI"); }

// MCDI copies from no frame, so every Assign reports failure.
bool TMCDIFrame::Assign(TBaseFrame*) { return false; }

// ---------------------------------------------------------------- TLINKFrame

TLINKFrame::TLINKFrame() {
    FrameID = MakeID4("LINK");
    UpdateDescription();
}

bool TLINKFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("LINK"); }

std::string TLINKFrame::LinkedIDFor(uint16_t version) const {
    // A zero fourth byte marks an id held only in 2.2 form. For a 2.2 save a four-character id is
    // converted, giving an empty string when it has no 2.2 form; for 2.3 and 2.4 an id held only
    // as 2.2 gives an empty string.
    const bool heldAs22 = LinkedID[3] == 0;
    if (MajorOf(version) == 2) {
        if (heldAs22) return std::string(LinkedID.data(), 3);
        TFrameID3 id22;
        return ConvertV23ToV22ID(LinkedID, id22) ? std::string(id22.data(), 3) : std::string();
    }
    return heldAs22 ? std::string() : std::string(LinkedID.data(), 4);
}

TValidVersions TLINKFrame::GetValidVersions() {
    // A body too short for an id is valid only in the version it was read from; otherwise each
    // version counts where LinkedIDFor spells the id.
    if (short_) return VVSet(static_cast<TValidVersion>(loadedMajor_ - 2));
    TValidVersions valid = 0;
    for (const TValidVersion v : {vvID3v22, vvID3v23, vvID3v24})
        if (!LinkedIDFor(VersionWordOf(v)).empty()) valid |= VVSet(v);
    return valid;
}

uint32_t TLINKFrame::GetDataSize(uint16_t version) {
    // A short body has no id: Rest is the whole body.
    const size_t id = short_ ? 0 : LinkedIDFor(version).size();
    return static_cast<uint32_t>(id + Rest.size());
}

bool TLINKFrame::LoadFromStream(TStream& stream, uint16_t version) {
    loadedMajor_ = MajorOf(version);
    const int width = loadedMajor_ == 2 ? 3 : 4;
    const int64_t size = BodyLength(stream);
    std::string body(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    // Returns false when the stream gives fewer bytes than the body length claims.
    if (!body.empty() && stream.Read(body.data(), size) != size) return false;
    // A body with fewer bytes than one id is kept whole in Rest and written back as it is.
    short_ = static_cast<int64_t>(body.size()) < width;
    LinkedID = {0, 0, 0, 0};
    if (short_) {
        Rest = std::move(body);
    } else {
        if (width == 3) {
            // The twin id of the later versions where there is one.
            const TFrameID3 id22{body[0], body[1], body[2]};
            TFrameID4 twin;
            // A 2.2 id becomes its twin when ConvertV22ToV23ID finds one; otherwise it keeps a
            // zero fourth byte, which LinkedIDFor reads as a 2.2-only id.
            LinkedID = ConvertV22ToV23ID(id22, twin) ? twin : TFrameID4{body[0], body[1], body[2], 0};
        } else {
            LinkedID = {body[0], body[1], body[2], body[3]};
        }
        Rest = body.substr(static_cast<size_t>(width));
    }
    // Written back only in its own version when the other versions have no form for it.
    KeptAsStored = GetValidVersions() == VVSet(static_cast<TValidVersion>(loadedMajor_ - 2));
    Loaded = true;
    Modified = false;
    return true;
}

bool TLINKFrame::SaveToStream(TStream& stream, uint16_t version) {
    const std::string id = short_ ? std::string() : LinkedIDFor(version);
    if (!id.empty()) stream.WriteBuffer(id.data(), static_cast<int64_t>(id.size()));
    if (!Rest.empty()) stream.WriteBuffer(Rest.data(), static_cast<int64_t>(Rest.size()));
    Modified = false;
    return true;
}

// From another LINK it also copies the loaded version and the short flag, so the valid versions
// follow the source; any other frame goes to the base Assign. Modified is set even when nothing
// changed.
bool TLINKFrame::Assign(TBaseFrame* source) {
    auto* src = dynamic_cast<TLINKFrame*>(source);
    if (!src) return TBaseFrame::Assign(source);
    LinkedID = src->LinkedID;
    Rest = src->Rest;
    loadedMajor_ = src->loadedMajor_;
    short_ = src->short_;
    Modified = true;
    return true;
}
