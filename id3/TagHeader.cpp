// The ID3v2 tag header: its parse, its render and the footer check (id3/TagHeader.h).
#include "id3/TagHeader.h"

#include "id3/FrameQuirks.h"

// Clears the record first, so a false return leaves it empty. Each raw flag bit is kept only in
// the versions where it means something: 0x40 is compression in 2.2 and the extended header from
// 2.3 on, 0x20 is experimental from 2.3, and 0x10 is a footer only in 2.4. Bits it does not know
// are dropped.
bool TTagHeader::Parse(const uint8_t h[kSize]) {
    *this = TTagHeader{};
    Present = h[0] == 'I' && h[1] == 'D' && h[2] == '3';
    if (!Present) return false;

    // Bytes 6 to 9 carry seven bits each, so TagSize is below 2^28.
    TagSize = SyncsafeDecode(h + 6);
    MajorVersion = h[3];
    Revision = h[4];
    const uint8_t flags = h[5];
    if (MajorVersion == 2 && (flags & 0x40)) Flags |= FlagBit(hfCompression);
    if (flags & 0x80) Flags |= FlagBit(hfUnsynchronisation);
    if (MajorVersion >= 3) {
        if (flags & 0x40) Flags |= FlagBit(hfExtendedHeader);
        if (flags & 0x20) Flags |= FlagBit(hfExperimental);
    }
    if (MajorVersion >= 4 && (flags & 0x10)) Flags |= FlagBit(hfFooter);
    return true;
}

bool TTagHeader::ReadBare(TStream& stream) {
    *this = TTagHeader{};
    stream.SetPosition(0);
    uint8_t h[kSize];
    return stream.Read(h, kSize) == kSize && Parse(h);
}

bool TTagHeader::Read(TStream& stream, TMemoryStream& extended) {
    extended.Clear();
    if (!ReadBare(stream)) return false;
    if (HasExtendedHeader()) {
        uint8_t s[4];
        stream.ReadBuffer(s, 4);
        if (ExtendedHeaderIsMissing(s)) {
            // The flag lies: the first frame follows the header directly.
            Flags &= ~FlagBit(hfExtendedHeader);
            // Back to offset 10, so the four bytes just taken as a size are read again as the
            // first frame.
            stream.SetPosition(10);
            return true;
        }
        // In 2.3 the size is plain big-endian and leaves out its own four bytes. In 2.4 it is
        // syncsafe and counts them, hence the minus 4: a 2.4 size of 6 gives 2 bytes. A count of
        // zero or less copies nothing.
        int64_t count = MajorVersion == 3 ? static_cast<int64_t>(BigEndian32(s))
                                          : static_cast<int64_t>(SyncsafeDecode(s)) - 4;
        // CopyFrom checks the count against the bytes present before it reads.
        if (count > 0) extended.CopyFrom(stream, count);
        extended.SetPosition(0);
    }
    return true;
}

int64_t TTagHeader::AreaEnd(TStream& file) const {
    if (!Present) return 0;
    // The footer flag alone is not believed; "3DI" must be at TagEnd. With TagSize 1000 and a real
    // footer, the area ends at 1010 + 10 = 1020.
    return TagEnd() + (HasFlag(Flags, hfFooter) && HasFooterAt(file, TagEnd()) ? kSize : 0);
}

TTagHeader TTagHeader::ForSave(int major, bool withExtended, bool experimental) {
    TTagHeader header;
    header.Present = true;
    header.MajorVersion = static_cast<uint8_t>(major);
    if (withExtended) header.Flags |= FlagBit(hfExtendedHeader);
    if (major >= 3 && experimental) header.Flags |= FlagBit(hfExperimental);
    return header;
}

std::array<uint8_t, 10> TTagHeader::Render() const {
    // The bits as Read takes them: 0x40 is compression in 2.2, the extended header later.
    uint8_t flags = 0;
    if (HasFlag(Flags, hfUnsynchronisation)) flags |= 0x80;
    if (MajorVersion == 2 && HasFlag(Flags, hfCompression)) flags |= 0x40;
    // This cannot clash with the 2.2 compression bit, as HasExtendedHeader needs major 3 or more.
    if (HasExtendedHeader()) flags |= 0x40;
    if (MajorVersion >= 3 && HasFlag(Flags, hfExperimental)) flags |= 0x20;
    if (MajorVersion >= 4 && HasFlag(Flags, hfFooter)) flags |= 0x10;
    const auto size = SyncsafeEncode(TagSize);
    return {'I', 'D', '3', MajorVersion, Revision, flags, size[0], size[1], size[2], size[3]};
}

std::array<uint8_t, 10> TTagHeader::RenderFooter() const {
    auto footer = Render();
    footer[0] = '3';
    footer[1] = 'D';
    footer[2] = 'I';
    return footer;
}

bool TTagHeader::Write(TStream& stream, const std::vector<uint8_t>& extended) const {
    const auto h = Render();
    if (stream.Write(h.data(), 10) != 10) return false;
    if (!HasExtendedHeader()) return true;
    const uint32_t held = static_cast<uint32_t>(extended.size());
    // Mirrors Read: 2.3 writes the length of the extended bytes, and 2.4 writes it in syncsafe
    // form plus its own four bytes.
    const auto len = MajorVersion == 3 ? BigEndianBytes32(held) : SyncsafeEncode(held + 4);
    if (stream.Write(len.data(), 4) != 4) return false;
    return stream.Write(extended.data(), held) == held;
}

bool StartsFooter(const uint8_t* bytes) { return bytes && bytes[0] == '3' && bytes[1] == 'D' && bytes[2] == 'I'; }

bool HasFooterAt(TStream& file, int64_t offset) {
    // All ten footer bytes must lie inside the file, though only the first three are compared.
    if (offset < 0 || offset + 10 > file.Size()) return false;
    uint8_t f[3];
    file.Seek(offset, SeekOrigin::Begin);
    return file.Read(f, 3) == 3 && StartsFooter(f);
}
