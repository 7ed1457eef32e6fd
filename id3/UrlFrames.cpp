/*
 * Reads, writes and sizes the URL frames (any W id, and WXXX) and the counter frames PCNT and
 * POPM. Each LoadFromStream takes the body length, reads each part within what remains, subtracts
 * what the read consumed and skips any leftover, so it never reads past the frame body. It always
 * ends with the frame loaded and unmodified. GetDataSize must equal what SaveToStream writes; for
 * counters both go through CounterSize and SaveCounter with the same stored bytes. Setters mark
 * Modified only when the value differs.
 */
#include "id3/UrlFrames.h"

#include <algorithm>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

// Clamps a 64-bit remaining length into the int32_t budget the read functions take; 5,000,000,000
// becomes INT32_MAX.
int32_t Budget(int64_t r) { return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX)); }

// 8-bit texts of frames live in the system code page and travel as ISO-8859-1.
int32_t ReadLatin1Text(TStream& stream, int64_t budget, std::string& text) {
    std::u16string t;
    TUTF16Type order;
    // Returns the bytes consumed, which callers subtract from their remaining length.
    const int32_t n = ReadEncodedString(stream, Budget(budget), teISO8859_1, t, order);
    text = Utf16ToSys(t);
    return n;
}

void WriteLatin1Text(TStream& stream, const std::string& text) {
    WriteEncodedString(stream, SysToUtf16(text), teISO8859_1, utf16BigEndian);
}

uint32_t Latin1TextSize(const std::string& text) {
    // Measured through the same conversion and encoding as WriteLatin1Text, so GetDataSize matches
    // the bytes written.
    return static_cast<uint32_t>(EncodedSize(SysToUtf16(text), teISO8859_1));
}

void Skip(TStream& stream, int64_t r) {
    // Never seeks past the stream end; a zero or negative leftover is ignored.
    if (r > 0) stream.Seek(std::min(r, stream.Remaining()), SeekOrigin::Current);
}

void SetIfChanged(std::string& field, const std::string& value, bool& modified) {
    if (field == value) return;
    field = value;
    modified = true;
}

// ---------------------------------------------------------------- counters

// Big-endian value of the counter bytes; a counter that does not fit in 64 bits
// gives the highest value.
uint64_t CounterValue(const std::vector<uint8_t>& bytes) {
    // Only the last 8 bytes fit, but a longer counter whose leading bytes are all zero is still
    // read exactly. Example: 00 00 01 00 gives 256, while 9 bytes starting with 01 give the
    // maximum.
    const size_t extra = bytes.size() > 8 ? bytes.size() - 8 : 0;
    for (size_t i = 0; i < extra; ++i)
        if (bytes[i] != 0) return std::numeric_limits<uint64_t>::max();
    uint64_t v = 0;
    for (size_t i = extra; i < bytes.size(); ++i) v = (v << 8) | bytes[i];
    return v;
}

// Reads the n counter bytes at the stream's position into counter; widths of 4
// bytes and more are remembered so that they can be written back unchanged.
void LoadCounter(TStream& stream, int64_t n, uint64_t& counter, std::vector<uint8_t>& stored) {
    stored.clear();
    n = std::min(n, stream.Remaining());
    if (n <= 0) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    // A short read shrinks the buffer to what arrived; a negative result counts as nothing read.
    bytes.resize(static_cast<size_t>(std::max<int64_t>(stream.Read(bytes.data(), n), 0)));
    // When nothing was read, counter keeps its previous value.
    if (bytes.empty()) return;
    counter = CounterValue(bytes);
    // Shorter counters are not kept, so they are written back at 4 bytes.
    if (bytes.size() >= 4) stored = std::move(bytes);
}

bool StoredCounterValid(uint64_t counter, const std::vector<uint8_t>& stored) {
    // The stored bytes are reused only while they still encode counter; once the value changes,
    // the width is chosen again.
    return !stored.empty() && CounterValue(stored) == counter;
}

uint32_t CounterSize(uint64_t counter, const std::vector<uint8_t>& stored) {
    if (StoredCounterValid(counter, stored)) return static_cast<uint32_t>(stored.size());
    // Example: 0x7FFFFFFF fits in 4 bytes, while 0x80000000 needs 8.
    return counter <= 0x7FFFFFFF ? 4 : 8;
}

void SaveCounter(TStream& stream, uint64_t counter, const std::vector<uint8_t>& stored) {
    if (StoredCounterValid(counter, stored)) {
        stream.WriteBuffer(stored.data(), static_cast<int64_t>(stored.size()));
        return;
    }
    // Picks the same width as CounterSize: 0x80000000 is written as 00 00 00 00 80 00 00 00, most
    // significant byte first.
    const int width = counter <= 0x7FFFFFFF ? 4 : 8;
    uint8_t b[8];
    for (int i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(counter >> (8 * (width - 1 - i)));
    stream.WriteBuffer(b, width);
}

}  // namespace

// ---------------------------------------------------------------- TWURLFrame

TWURLFrame::TWURLFrame() {
    FrameID = MakeID4("Wxxx");
    // URL ids missing from the known-frames table (WFED and the like) must not make
    // the file unsaveable: they allow every version until a known row says otherwise.
    ValidVersions = vvAll;
    UpdateDescription();
}

void TWURLFrame::SetURL(const std::string& url) { SetIfChanged(URL, url, Modified); }

uint32_t TWURLFrame::GetDataSize(uint16_t) { return Latin1TextSize(URL); }

bool TWURLFrame::LoadFromStream(TStream& stream, uint16_t) {
    int64_t r = BodyLength(stream);
    if (r > 0) {
        // The whole body is the URL; bytes after its terminator are skipped.
        r -= ReadLatin1Text(stream, r, URL);
        Skip(stream, r);
    }
    // An empty body still loads successfully and leaves URL unchanged.
    Loaded = true;
    Modified = false;
    return true;
}

bool TWURLFrame::SaveToStream(TStream& stream, uint16_t) {
    // The constructor's placeholder id must be replaced by a real W id before saving; the message
    // is shown before the exception is thrown.
    if (GetFrameID() == "Wxxx") {
        ShowMessage(u"7: Invalid frame ID \"Wxxx\" on save");
        throw EMortelFrameIDInvalid(
            u"Invalid frame ID \"Wxxx\" on save. You have to assign the correct frame ID prior saving!");
    }
    WriteLatin1Text(stream, URL);
    Modified = false;
    return true;
}

// Matches every W id except WXXX, which TWXXXFrame handles.
bool TWURLFrame::CanHandleFrameID(const TFrameID4& id) { return id[0] == 'W' && id != MakeID4("WXXX"); }

bool TWURLFrame::Assign(TBaseFrame* source) {
    // Only the URL crosses between the two URL frame kinds; SetURL marks Modified only when it
    // differs.
    if (auto* s = dynamic_cast<TWURLFrame*>(source)) {
        SetURL(s->URL);
        return true;
    }
    if (auto* s = dynamic_cast<TWXXXFrame*>(source)) {
        SetURL(s->URL);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- TWXXXFrame

TWXXXFrame::TWXXXFrame() {
    FrameID = MakeID4("WXXX");
    UpdateDescription();
}

void TWXXXFrame::SetDescription(const std::u16string& text) {
    if (text == Description) return;
    Description = text;
    Modified = true;
}

void TWXXXFrame::SetURL(const std::string& url) { SetIfChanged(URL, url, Modified); }

uint32_t TWXXXFrame::GetDataSize(uint16_t version) {
    return TEncodingFrame::GetDataSize(version) + EncodedSize(Description, Encoding) + Latin1TextSize(URL);
}

bool TWXXXFrame::LoadFromStream(TStream& stream, uint16_t) {
    int64_t r = BodyLength(stream);
    // Without a readable encoding byte, nothing more of the body is read.
    if (r > 0 && ReadEncodingByte(stream)) {
        r -= 1;
        r -= ReadString(stream, Budget(r), Description);
        // Some writers end the description with a second terminator.
        if (r > 0) {
            const int64_t pos = stream.Position();
            uint8_t b;
            // Example: a UTF-16 description followed by an extra 00 00 has one byte read here and
            // the second skipped, and r drops by 2. A nonzero byte is put back.
            if (stream.Read(&b, 1) == 1 && b == 0) {
                const int32_t charSize = EncodingCharSize(Encoding);
                if (charSize == 2) stream.Seek(std::min<int64_t>(1, stream.Remaining()), SeekOrigin::Current);
                r -= charSize;
            } else {
                stream.SetPosition(pos);
            }
        }
        // The URL is ISO-8859-1 whatever the encoding; reading it must not disturb the
        // byte order the description was found in, which the save writes again.
        r -= ReadLatin1Text(stream, r, URL);
        Skip(stream, r);
    }
    Loaded = true;
    Modified = false;
    return true;
}

bool TWXXXFrame::SaveToStream(TStream& stream, uint16_t version) {
    // The base part is saved before the encoding byte, description and URL; GetDataSize adds the
    // sizes of the same parts.
    TEncodingFrame::SaveToStream(stream, version);
    stream.WriteByte(EncodingToByte(Encoding));
    WriteString(stream, Description);
    WriteLatin1Text(stream, URL);
    Modified = false;
    return true;
}

bool TWXXXFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("WXXX"); }

bool TWXXXFrame::Assign(TBaseFrame* source) {
    // Only the URL is taken over; Description is kept.
    if (auto* s = dynamic_cast<TWXXXFrame*>(source)) {
        SetURL(s->URL);
        return true;
    }
    if (auto* s = dynamic_cast<TWURLFrame*>(source)) {
        SetURL(s->URL);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- TPCNTFrame

TPCNTFrame::TPCNTFrame() {
    FrameID = MakeID4("PCNT");
    UpdateDescription();
}

void TPCNTFrame::SetCounter(uint64_t value) {
    if (value == Counter) return;
    Counter = value;
    Modified = true;
}

// Sizing and saving both pick the width from Counter and StoredCounter, so they agree.
uint32_t TPCNTFrame::GetDataSize(uint16_t) { return CounterSize(Counter, StoredCounter); }

bool TPCNTFrame::LoadFromStream(TStream& stream, uint16_t) {
    const int64_t r = BodyLength(stream);
    // An empty body leaves Counter and StoredCounter as they were.
    if (r > 0) LoadCounter(stream, r, Counter, StoredCounter);
    Loaded = true;
    Modified = false;
    return true;
}

bool TPCNTFrame::SaveToStream(TStream& stream, uint16_t) {
    SaveCounter(stream, Counter, StoredCounter);
    Modified = false;
    return true;
}

bool TPCNTFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("PCNT"); }

bool TPCNTFrame::Assign(TBaseFrame* source) {
    auto* s = dynamic_cast<TPCNTFrame*>(source);
    if (!s) return false;
    SetCounter(s->Counter);
    return true;
}

// ---------------------------------------------------------------- TPOPMFrame

TPOPMFrame::TPOPMFrame() {
    FrameID = MakeID4("POPM");
    UpdateDescription();
}

void TPOPMFrame::SetEmail(const std::string& email) { SetIfChanged(Email, email, Modified); }

void TPOPMFrame::SetRating(uint8_t rating) {
    if (rating == Rating) return;
    Rating = rating;
    Modified = true;
}

void TPOPMFrame::SetCounter(uint64_t value) {
    if (value == Counter) return;
    Counter = value;
    Modified = true;
}

// Email, one rating byte, then the counter, in the order SaveToStream writes them.
uint32_t TPOPMFrame::GetDataSize(uint16_t) { return Latin1TextSize(Email) + 1 + CounterSize(Counter, StoredCounter); }

bool TPOPMFrame::LoadFromStream(TStream& stream, uint16_t) {
    int64_t r = BodyLength(stream);
    if (r > 0) {
        // One byte is left for the rating.
        r -= ReadLatin1Text(stream, r - 1, Email);
        uint8_t b;
        // The rating is read only when a byte remains after the email; otherwise Rating keeps its
        // value.
        if (r > 0 && stream.Read(&b, 1) == 1) {
            Rating = b;
            r -= 1;
        }
        // Whatever follows the rating is the counter, which may be absent.
        if (r > 0) LoadCounter(stream, r, Counter, StoredCounter);
    }
    Loaded = true;
    Modified = false;
    return true;
}

bool TPOPMFrame::SaveToStream(TStream& stream, uint16_t) {
    WriteLatin1Text(stream, Email);
    stream.WriteByte(Rating);
    SaveCounter(stream, Counter, StoredCounter);
    Modified = false;
    return true;
}

bool TPOPMFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("POPM"); }

bool TPOPMFrame::Assign(TBaseFrame* source) {
    auto* s = dynamic_cast<TPOPMFrame*>(source);
    if (!s) return false;
    SetEmail(s->Email);
    // Each setter marks Modified only when its own value changes.
    SetRating(s->Rating);
    SetCounter(s->Counter);
    return true;
}
