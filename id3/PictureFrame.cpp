#include "id3/PictureFrame.h"

#include <algorithm>

#include "id3/EnhancedStreams.h"
#include "id3/UnicodeFileUtils.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"

namespace {

std::string AsciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) { return AsciiLower(a) == AsciiLower(b); }

// The 8-bit texts of the frame (MIME type, link URL) are held in the system code
// page and are ISO-8859-1 on the wire.
std::string WireTextToSys(const std::u16string& text) { return Utf16ToSys(text); }
std::u16string SysToWireText(const std::string& text) { return SysToUtf16(text); }

int32_t ReadSysString(TStream& stream, int64_t budget, std::string& text) {
    std::u16string t;
    TUTF16Type order;
    const int32_t n = ReadEncodedString(stream, static_cast<int32_t>(std::clamp<int64_t>(budget, -1, INT32_MAX)),
                                        teISO8859_1, t, order);
    text = WireTextToSys(t);
    return n;
}

void WriteSysString(TStream& stream, const std::string& text) {
    WriteEncodedString(stream, SysToWireText(text), teISO8859_1, utf16BigEndian);
}

// The three-character image formats that a 2.2 body carries instead of a MIME type.
struct TImageFormat22 {
    const char* Format;
    const char* MIMEType;
    const char* Alias;  // a further MIME text written as this format, or null
};
constexpr TImageFormat22 ImageFormats22[] = {
    {"PNG", "image/png", "ping"},     {"JPG", "image/jpeg", "jpeg"}, {"GIF", "image/gif", nullptr},
    {"BMP", "image/ms-bmp", "bitmap"}, {"TIF", "image/tiff", "tiff"}, {"XBM", "image/x-bmp", nullptr},
};

std::string MIMETypeOfFormat22(const std::string& format) {
    for (const auto& f : ImageFormats22)
        if (SameIgnoringCase(format, f.Format)) return f.MIMEType;
    return format;
}

// Always exactly three bytes; a MIME type that names no format is written as its
// first three characters, padded with zero bytes.
std::array<uint8_t, 3> Format22OfMIMEType(const std::string& mime) {
    std::array<uint8_t, 3> out{0, 0, 0};
    for (const auto& f : ImageFormats22) {
        if (SameIgnoringCase(mime, f.MIMEType) || (f.Alias && SameIgnoringCase(mime, f.Alias))) {
            std::copy_n(f.Format, 3, out.begin());
            return out;
        }
    }
    const std::u16string wide = SysToWireText(mime);
    for (size_t i = 0; i < 3 && i < wide.size(); ++i) out[i] = wide[i] <= 0xFF ? static_cast<uint8_t>(wide[i]) : '?';
    return out;
}

uint32_t LE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Replaces the whole content of target with count bytes read from source, with a
// single allocation of exactly the needed size (pictures can be large).
void FillFrom(TMemoryStream& target, TStream& source, int64_t count) {
    target.Clear();
    if (count <= 0) return;
    try {
        target.CopyFrom(source, count);  // one allocation of the exact size, no zero fill
    } catch (...) {
        target.Clear();
        throw;
    }
    target.SetPosition(0);
}

}  // namespace

uint8_t IdentifyPictureBytes(const uint8_t b[20], uint32_t fileSize) {
    if (b[0] == 'B' && b[1] == 'M' && LE16(b + 6) == 0 && LE16(b + 8) == 0 && LE32(b + 2) == fileSize &&
        LE32(b + 14) == 40)
        return 1;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[10] == 0) {
        if (b[3] == 0xE0 && std::equal(b + 6, b + 10, "JFIF")) return 2;
        if (b[3] == 0xE1 && std::equal(b + 6, b + 10, "Exif")) return 2;
    }
    if (b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] >= '0' && b[3] <= '9' && b[4] >= '0' && b[4] <= '9' &&
        b[5] >= 'a' && b[5] <= 'z')
        return 3;
    if ((b[0] == 'M' && b[1] == 'M' && b[2] == 0x00 && b[3] == 0x2A) ||
        (b[0] == 'I' && b[1] == 'I' && b[2] == 0x2A && b[3] == 0x00))
        return 4;
    static const uint8_t png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::equal(b, b + 8, png)) return 5;
    return 0;
}

TAPICFrame::TAPICFrame() {
    FrameID = MakeID4("APIC");
    UpdateDescription();
}

void TAPICFrame::SetMIMEType(const std::string& text) {
    if (SameIgnoringCase(text, MIMEType)) return;
    MIMEType = AsciiLower(text);
    Modified = true;
}

void TAPICFrame::SetPictureType(TAPICPictureType type) {
    if (type == PictureType) return;
    PictureType = type;
    Modified = true;
}

void TAPICFrame::SetDescription(const std::u16string& text) {
    if (text == Description) return;
    Description = text;
    Modified = true;
}

void TAPICFrame::SetDataPosition(TAPICDataPosition position) {
    if (position == DataPosition) return;
    DataPosition = position;
    if (position == dpExternal) {
        PictureData.Clear();
        DeferredPicture.Reset();
        MIMEType.clear();
    }
}

void TAPICFrame::SetLinkURL(const std::string& url) {
    if (url == LinkURL) return;
    LinkURL = url;
    Modified = true;
}

void TAPICFrame::SetPicture(TStream& source) {
    Modified = true;
    source.SetPosition(0);
    // Taking the frame's own bytes again must not empty them first.
    if (&source == &PictureData) return;
    FillFrom(PictureData, source, source.Size());
    DeferredPicture.Reset();
}

void TAPICFrame::FetchPicture() {
    if (!DeferredPicture.IsSet()) return;
    DeferredPicture.ReadInto(PictureData);
    DeferredPicture.Reset();
}

void TAPICFrame::FetchPicture(THandleStream& file) {
    if (!DeferredPicture.IsSet()) return;
    DeferredPicture.ReadInto(PictureData, file);
    DeferredPicture.Reset();
}

std::unique_ptr<TMemoryStream> TAPICFrame::GetPicture() {
    FetchPicture();
    auto copy = std::make_unique<TMemoryStream>();
    copy->Assign(PictureData.Bytes().data(), PictureData.Bytes().size());
    return copy;
}

std::string TAPICFrame::GetPictureTypeName() const {
    const auto i = static_cast<uint32_t>(PictureType);
    return i < PictureTypeCount ? PictureTypeNames[i] : PictureTypeNames[ptOther];
}

uint8_t TAPICFrame::TryIdentifyPicture(const std::string& path) {
    uint8_t b[20] = {};
    int64_t got = 0;
    uint32_t size = 0;
    {
        TUnicodeFileStream file(SysNameToUtf16(path), fmShareDenyNone | fmOpenRead, 0);
        size = static_cast<uint32_t>(file.Size());
        got = file.Read(b, 20);
    }
    if (got < 20) {
        ShowMessage(u"8: TAPICFrame.TryIdentifyPicture");
        throw Exception(u"TAPICFrame.TryIdentifyPicture");
    }
    return IdentifyPictureBytes(b, size);
}

bool TAPICFrame::LoadPictureFromFile(const std::string& path) {
    if (!WideFileExists(SysNameToUtf16(path))) return false;
    const uint8_t kind = TryIdentifyPicture(path);
    // Kind 1..5 to the row of PictureFormats.
    static const int kRowOfKind[6] = {-1, 1, 0, 2, 3, 5};
    if (kind == 0 || kind > 5) return false;
    Modified = true;
    MIMEType = PictureFormats[kRowOfKind[kind]].MIMEType;
    PictureData.Clear();
    DeferredPicture.Reset();
    TFileStream file(path, fmOpenRead | fmShareDenyWrite);
    FillFrom(PictureData, file, file.Size());
    return true;
}

uint32_t TAPICFrame::GetDataSize(uint16_t version) {
    uint64_t size = TEncodingFrame::GetDataSize(version);
    const bool linked = DataPosition == dpExternal;
    if (MajorOf(version) == 2) size += 3;
    else if (linked) size += 4;
    else size += static_cast<uint32_t>(EncodedSize(SysToWireText(MIMEType), teISO8859_1));
    size += 1;
    // The save writes the description in the encoding it adjusts for the version.
    TTextEncoding enc = Encoding;
    if (version < 0x0400 && (enc == teUTF16 || enc == teUTF8)) enc = teUTF16_BOM;
    size += static_cast<uint32_t>(EncodedSize(Description, enc));
    if (linked) size += static_cast<uint32_t>(EncodedSize(SysToWireText(LinkURL), teISO8859_1));
    else size += static_cast<uint64_t>(PictureDeferred() ? DeferredPicture.Length() : PictureData.Size());
    return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
}

bool TAPICFrame::LoadFromStream(TStream& stream, uint16_t version) {
    // Bytes of the body not yet consumed.
    int64_t r = BodyLength(stream);
    DeferredPicture.Reset();
    if (r > 0) {
        Encoding = ByteToEncoding(stream.ReadByte());
        r -= 1;

        if (MajorOf(version) == 2) {
            // A fixed three-byte field; a zero byte ends the text but not the field.
            uint8_t fmt[3] = {0, 0, 0};
            const int64_t got = stream.Read(fmt, std::min<int64_t>(3, r));
            r -= got;
            std::u16string text;
            for (int64_t i = 0; i < got && fmt[i] != 0; ++i) text.push_back(fmt[i]);
            MIMEType = MIMETypeOfFormat22(WireTextToSys(text));
        } else {
            // Like the description below, the MIME type may use every byte that is
            // left: a well-formed body ends it with its terminator long before.
            r -= ReadSysString(stream, r, MIMEType);
        }

        PictureType = ptOther;
        if (r > 0) {
            const uint8_t t = stream.ReadByte();
            r -= 1;
            if (t < PictureTypeCount) PictureType = static_cast<TAPICPictureType>(t);
        }

        // The description may use every byte that is left.
        r -= ReadString(stream, static_cast<int32_t>(std::min<int64_t>(r, INT32_MAX)), Description);

        if (MIMEType == "-->") {
            DataPosition = dpExternal;
            MIMEType.clear();
            PictureData.Clear();
            r -= ReadSysString(stream, r, LinkURL);
        } else {
            DataPosition = dpInternal;
            LinkURL.clear();
            if (auto* inFile = dynamic_cast<TFileBodyStream*>(&stream)) {
                // Left in the file until something asks for the picture.
                PictureData.Clear();
                DeferredPicture = inFile->Defer(r);
            } else {
                FillFrom(PictureData, stream, r);
            }
            r = 0;
        }
        if (r > 0) stream.Seek(r, SeekOrigin::Current);
    }
    Loaded = true;
    Modified = false;
    return true;
}

void TAPICFrame::SaveFieldsBeforePicture(TStream& stream, uint16_t version) {
    TEncodingFrame::SaveToStream(stream, version);
    stream.WriteByte(EncodingToByte(Encoding));
    const bool linked = DataPosition == dpExternal;
    if (linked) {
        if (MajorOf(version) == 2) stream.WriteBuffer("-->", 3);
        else stream.WriteBuffer("-->", 4);  // with its terminator
    } else if (MajorOf(version) == 2) {
        const auto fmt = Format22OfMIMEType(MIMEType);
        stream.WriteBuffer(fmt.data(), 3);
    } else {
        WriteSysString(stream, MIMEType);
    }
    stream.WriteByte(static_cast<uint8_t>(PictureType));
    WriteString(stream, Description);
}

bool TAPICFrame::SaveToStream(TStream& stream, uint16_t version) {
    SaveFieldsBeforePicture(stream, version);
    if (DataPosition == dpExternal) {
        WriteSysString(stream, LinkURL);
    } else {
        FetchPicture();
        stream.WriteBuffer(PictureData.Memory(), PictureData.Size());
        PictureData.SetPosition(0);
    }
    Modified = false;
    return true;
}

bool TAPICFrame::SaveToStreamFrom(TStream& stream, uint16_t version, THandleStream& file) {
    if (!PictureDeferred()) return SaveToStream(stream, version);
    SaveFieldsBeforePicture(stream, version);
    DeferredPicture.CopyTo(stream, file);
    Modified = false;
    return true;
}

void TAPICFrame::PictureNowAt(TDeferredBytes bytes) {
    if (PictureDeferred()) DeferredPicture = std::move(bytes);
}

bool TAPICFrame::CanHandleFrameID(const TFrameID4& id) { return id == MakeID4("APIC"); }

bool TAPICFrame::Assign(TBaseFrame* source) {
    auto* src = dynamic_cast<TAPICFrame*>(source);
    if (!src) return false;
    if (src == this) return true;
    // A picture still in the source's file is read first, so that a failed read
    // leaves this frame as it was.
    if (src->DataPosition != dpExternal) src->FetchPicture();
    SetDataPosition(src->DataPosition);
    if (DataPosition == dpExternal) {
        SetLinkURL(src->LinkURL);
    } else {
        SetMIMEType(src->MIMEType);
        SetPicture(src->PictureData);
    }
    // What the picture shows and its caption belong to the picture as well.
    SetPictureType(src->PictureType);
    SetDescription(src->Description);
    return true;
}
