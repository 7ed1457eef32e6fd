/*
 * Tests the attached-picture frame TAPICFrame: its type and format tables, loading bodies of
 * versions 2.2, 2.3 and 2.4 and saving them in any version, linked pictures, short bodies,
 * setters, Assign, picture signature recognition, and whole files through TID3v2Class. Load and
 * Save wrap a bare frame body in a TMemoryStream, so each test compares raw body bytes and passes
 * the version as 0x0200, 0x0300 or 0x0400. Picture bytes are always read back through GetPicture,
 * never straight from PictureData. Bodies are assembled with B, Str and Cat, and picture-like data
 * comes from SomePicture and the Header20 helpers.
 */
#include <gtest/gtest.h>

#include "id3/ID3v2APICTypes.h"
#include "id3/ID3v2Class.h"
#include "id3/PictureFrame.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace {

// The stream holds exactly the body, so the frame cannot read past it; the result is the frame's
// own success flag.
bool Load(TBaseFrame& f, const Bytes& body, uint16_t version) {
    TMemoryStream s;
    s.Assign(body.data(), body.size());
    return f.LoadFromStream(s, version);
}

// EXPECT_TRUE only records a failure, so the bytes are still returned and the caller's comparison
// still runs.
Bytes Save(TBaseFrame& f, uint16_t version) {
    TMemoryStream s;
    EXPECT_TRUE(f.SaveToStream(s, version));
    return s.Bytes();
}

// Through GetPicture: a large picture of a loaded file is read only when asked for.
Bytes PictureBytes(TAPICFrame& f) { return f.GetPicture()->Bytes(); }

// Picture-like bytes that contain zero bytes and 0xFF, as real pictures do.
Bytes SomePicture(size_t n) {
    // For example i = 1 gives (37 + 11) % 256 = 48 and i = 7 gives 270 % 256 = 14; for n above 3,
    // bytes 1 and 2 are then forced to 0 and 0xFF, while shorter buffers keep the formula values.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
    if (n > 3) b[1] = 0, b[2] = 0xFF;
    return b;
}

// 20-byte headers of the recognised formats (and a few near misses).
Bytes Header20(Bytes start) {
    // Shorter starts are padded with 0x11 up to 20 bytes; resize would also cut anything longer,
    // but no caller passes more than 20.
    start.resize(20, 0x11);
    return start;
}
Bytes PngHeader() { return Header20(B({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D})); }
Bytes JfifHeader() { return Header20(Cat({B({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}), Str("JFIF"), B({0})})); }
Bytes ExifHeader() { return Header20(Cat({B({0xFF, 0xD8, 0xFF, 0xE1, 0x12, 0x34}), Str("Exif"), B({0})})); }
Bytes GifHeader(const std::string& sig) { return Header20(Str(sig)); }
Bytes BmpHeader(uint32_t sizeField, uint32_t infoSize = 40) {
    // The parts add up to 2 + 4 + 4 + 4 + 4 + 2 = 20 bytes, with the size field in little-endian
    // order, so a size of 1000 is written E8 03 00 00.
    Bytes b = Cat({Str("BM"),
                   B({int(sizeField & 0xFF), int((sizeField >> 8) & 0xFF), int((sizeField >> 16) & 0xFF),
                      int(sizeField >> 24)}),
                   B({0, 0, 0, 0}), B({54, 0, 0, 0}),
                   B({int(infoSize & 0xFF), int((infoSize >> 8) & 0xFF), 0, 0}), B({4, 0})});
    return Header20(b);
}

}  // namespace

// ---------------------------------------------------------------- module tables

TEST(APICTypes, PictureTypeNamesAndFormats) {
    // The highest enumerator, ptPublisherStudioLogo, is 20, so the 21 names are indexed 0 to 20
    // with no gaps.
    ASSERT_EQ(PictureTypeCount, 21);
    EXPECT_STREQ(PictureTypeNames[ptOther], "Other");
    EXPECT_STREQ(PictureTypeNames[ptFileIcon], "32x32 pixels 'file icon' (PNG only)");
    EXPECT_STREQ(PictureTypeNames[ptFrontCover], "Cover (front)");
    EXPECT_STREQ(PictureTypeNames[ptMedia], "Media (e.g. label side of CD)");
    EXPECT_STREQ(PictureTypeNames[ptColouredFish], "A bright coloured fish");
    EXPECT_STREQ(PictureTypeNames[ptPublisherStudioLogo], "Publisher/Studio logotype");
    EXPECT_EQ(static_cast<int>(ptPublisherStudioLogo), 20);

    // The rows follow the order of PictureFormats, so index i of the table must match row i here.
    const char* rows[6][3] = {{"image/jpeg", ".jpg", "JPEG Image"},     {"image/ms-bmp", ".bmp", "MS Bitmap Image"},
                              {"image/gif", ".gif", "GIF Image"},       {"image/tiff", ".tif", "TIFF Image"},
                              {"image/x-bmp", ".xbm", "X-BMP Image"}, {"image/png", ".png", "PiNG Image"}};
    ASSERT_EQ(PictureFormatCount, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(PictureFormats[i].MIMEType, rows[i][0]) << i;
        EXPECT_STREQ(PictureFormats[i].Extension, rows[i][1]) << i;
        EXPECT_STREQ(PictureFormats[i].Description, rows[i][2]) << i;
    }
}

// ---------------------------------------------------------------- construction and factory

TEST(APICFrame, ConstructionDefaultsAndFactory) {
    // A new frame is not reported as empty even though it holds no data, no MIME type and no
    // description.
    TAPICFrame f;
    EXPECT_EQ(f.GetFrameID(), "APIC");
    EXPECT_EQ(f.FrameDescription, "Attached picture");
    EXPECT_EQ(f.ShortDescription, "Picture");
    EXPECT_EQ(f.ValidVersions, vvAll);
    EXPECT_EQ(f.Encoding, teUTF16_BOM);
    EXPECT_EQ(f.ByteOrder, utf16BigEndian);
    EXPECT_EQ(f.PictureType, ptOther);
    EXPECT_EQ(f.DataPosition, dpInternal);
    EXPECT_TRUE(f.MIMEType.empty() && f.Description.empty() && f.LinkURL.empty());
    EXPECT_EQ(f.PictureData.Size(), 0);
    EXPECT_FALSE(f.IsEmpty());
    EXPECT_EQ(f.GetPictureTypeName(), "Other");

    // CanHandleFrameID accepts only the exact upper-case four-character id, while
    // CreateFrameByName still maps the three-character "PIC" to an APIC frame whose id is APIC.
    EXPECT_TRUE(TAPICFrame::CanHandleFrameID(MakeID4("APIC")));
    EXPECT_FALSE(TAPICFrame::CanHandleFrameID(MakeID4("apic")));
    EXPECT_FALSE(TAPICFrame::CanHandleFrameID(MakeID4("PIC")));

    EnsureEngine();
    auto a = CreateFrameForID(MakeID4("APIC"));
    EXPECT_NE(dynamic_cast<TAPICFrame*>(a.get()), nullptr);
    auto b = CreateFrameByName("PIC");
    ASSERT_NE(dynamic_cast<TAPICFrame*>(b.get()), nullptr);
    EXPECT_EQ(b->GetFrameID(), "APIC");
}

// ---------------------------------------------------------------- 2.2 bodies

TEST(APICFrame, V22BodyLoadsAndSavesInEveryVersion) {
    const Bytes pic = SomePicture(9);
    // The 2.2 body holds encoding 0, the three-byte format, type 3, an empty description ended by
    // 0, and then the picture.
    const Bytes body = Cat({B({0}), Str("JPG"), B({3, 0}), pic});
    TAPICFrame f;
    // Modified is set by hand first, so the check below shows that loading clears it.
    f.Modified = true;
    ASSERT_TRUE(Load(f, body, 0x0200));
    EXPECT_TRUE(f.Loaded);
    EXPECT_FALSE(f.Modified);
    EXPECT_EQ(f.Encoding, teISO8859_1);
    EXPECT_EQ(f.MIMEType, "image/jpeg");
    EXPECT_EQ(f.PictureType, ptFrontCover);
    EXPECT_EQ(f.GetPictureTypeName(), "Cover (front)");
    EXPECT_EQ(f.Description, u"");
    EXPECT_EQ(f.DataPosition, dpInternal);
    EXPECT_EQ(PictureBytes(f), pic);

    EXPECT_EQ(Save(f, 0x0200), body);
    // From 2.3 on, the full MIME type is written with its terminator in place of the three-byte
    // format, and 2.4 with encoding 0 gives the same bytes.
    const Bytes v23 = Cat({B({0}), Str("image/jpeg"), B({0, 3, 0}), pic});
    EXPECT_EQ(Save(f, 0x0300), v23);
    EXPECT_EQ(Save(f, 0x0400), v23);
    // After three saves the picture stream still stands at position 0.
    EXPECT_EQ(f.PictureData.Position(), 0);
}

// The image format is a fixed three-byte field: whatever it holds, the rest of
// the body starts after it, and a frame that nobody changed is written back as read.
TEST(APICFrame, V22ImageFormatIsAlwaysThreeBytes) {
    // Known formats map to MIME types whatever their case, an unknown one such as "JP2" is kept as
    // the MIME type, and a zero byte inside the three ends the text ("J", "", "ab"), yet the body
    // always continues after the third byte.
    struct Case {
        Bytes format;
        std::string mime;
    } cases[] = {
        {Str("JPG"), "image/jpeg"},  {Str("jpg"), "image/jpeg"}, {Str("PNG"), "image/png"},
        {Str("GIF"), "image/gif"},   {Str("BMP"), "image/ms-bmp"}, {Str("TIF"), "image/tiff"},
        {Str("XBM"), "image/x-bmp"}, {Str("JP2"), "JP2"},         {Cat({Str("J"), B({0, 0})}), "J"},
        {B({0, 0, 0}), ""},          {Cat({Str("ab"), B({0})}), "ab"},
    };
    const Bytes pic = SomePicture(5);
    for (const auto& c : cases) {
        // The body holds encoding 1, the format, type 4, the description "x" in little-endian
        // UTF-16 with a mark and a two-byte terminator, and the picture.
        const Bytes body = Cat({B({1}), c.format, B({4}), B({0xFF, 0xFE, 'x', 0, 0, 0}), pic});
        TAPICFrame f;
        ASSERT_TRUE(Load(f, body, 0x0200));
        EXPECT_EQ(f.MIMEType, c.mime);
        EXPECT_EQ(f.PictureType, ptBackCover);
        EXPECT_EQ(f.Description, u"x");
        EXPECT_EQ(PictureBytes(f), pic);
        // Lower-case formats are written in the table's spelling.
        Bytes expectedFormat = c.format == Str("jpg") ? Str("JPG") : c.format;
        EXPECT_EQ(Save(f, 0x0200), Cat({B({1}), expectedFormat, B({4}), B({0xFF, 0xFE, 'x', 0, 0, 0}), pic}))
            << c.mime;
        // GetDataSize matches the body length even for formats that hold zero bytes.
        EXPECT_EQ(f.GetDataSize(0x0200), body.size());
    }
}

// As the cases show, a recognised MIME type is written in the table's spelling, "gif" and
// unrecognised types give their first three characters ("image/webp" becomes "ima"), and shorter
// ones are padded with zero bytes; each body is encoding 0, the format, type 6 and an empty
// description.
TEST(APICFrame, V22FormatWrittenFromMIMEType) {
    struct Case {
        std::string mime;
        Bytes format;
    } cases[] = {
        {"image/png", Str("PNG")},  {"ping", Str("PNG")},      {"Image/JPEG", Str("JPG")},
        {"jpeg", Str("JPG")},       {"image/gif", Str("GIF")}, {"gif", Str("gif")},
        {"bitmap", Str("BMP")},     {"image/ms-bmp", Str("BMP")}, {"TIFF", Str("TIF")},
        {"image/x-bmp", Str("XBM")}, {"image/webp", Str("ima")}, {"ab", Cat({Str("ab"), B({0})})},
        {"", B({0, 0, 0})},
    };
    for (const auto& c : cases) {
        TAPICFrame f;
        f.Encoding = teISO8859_1;
        f.MIMEType = c.mime;
        f.PictureType = ptMedia;
        EXPECT_EQ(Save(f, 0x0200), Cat({B({0}), c.format, B({6, 0})})) << c.mime;
    }
}

// ---------------------------------------------------------------- 2.3 / 2.4 bodies

TEST(APICFrame, V23BodyKeepsMIMETypeAsReadAndRoundTrips) {
    const Bytes pic = SomePicture(12);
    // The MIME type is upper-case, and the 2.3 and 2.4 loads keep it as read, unlike SetMIMEType,
    // which lower-cases it; the body holds type 8 and the description "ab" in little-endian UTF-16
    // with a mark.
    const Bytes body = Cat({B({1}), Str("IMAGE/PNG"), B({0, 8}), B({0xFF, 0xFE, 'a', 0, 'b', 0, 0, 0}), pic});
    for (uint16_t v : {0x0300, 0x0400}) {
        TAPICFrame f;
        ASSERT_TRUE(Load(f, body, v));
        EXPECT_EQ(f.MIMEType, "IMAGE/PNG");
        EXPECT_EQ(f.PictureType, ptArtist);
        EXPECT_EQ(f.Description, u"ab");
        EXPECT_EQ(f.ByteOrder, utf16LittleEndian);
        EXPECT_EQ(PictureBytes(f), pic);
        EXPECT_EQ(Save(f, v), body);
        // For 2.2 the upper-case type is still written as the three-byte "PNG".
        EXPECT_EQ(Save(f, 0x0200), Cat({B({1}), Str("PNG"), B({8}), B({0xFF, 0xFE, 'a', 0, 'b', 0, 0, 0}), pic}));
    }
}

TEST(APICFrame, EncodingsOfTheDescription) {
    const Bytes pic = SomePicture(4);
    // UTF-8 stays in 2.4 and becomes UTF-16 with a mark in 2.3 and 2.2.
    const Bytes body = Cat({B({3}), Str("image/gif"), B({0, 0}), B({0xC3, 0x84, 0}), pic});
    TAPICFrame f;
    ASSERT_TRUE(Load(f, body, 0x0400));
    EXPECT_EQ(f.Description, u"\u00C4");
    EXPECT_EQ(f.GetDataSize(0x0400), body.size());
    EXPECT_EQ(Save(f, 0x0400), body);
    // The size is asked for before the save and must already match the UTF-16 form; the save
    // itself changes the frame's Encoding to teUTF16_BOM, which the next check shows.
    const uint32_t size23 = f.GetDataSize(0x0300);
    const Bytes v23 = Save(f, 0x0300);
    EXPECT_EQ(f.Encoding, teUTF16_BOM);
    EXPECT_EQ(v23, Cat({B({1}), Str("image/gif"), B({0, 0}), B({0xFF, 0xFE, 0xC4, 0x00, 0, 0}), pic}));
    EXPECT_EQ(size23, v23.size());

    // UTF-16 big-endian without mark (2.4).
    const Bytes be = Cat({B({2}), Str("image/gif"), B({0, 0}), B({0, 'Z', 0, 0}), pic});
    TAPICFrame g;
    ASSERT_TRUE(Load(g, be, 0x0400));
    EXPECT_EQ(g.Description, u"Z");
    EXPECT_EQ(Save(g, 0x0400), be);
}

// ---------------------------------------------------------------- linked pictures

TEST(APICFrame, LinkedPictureInEveryVersion) {
    const Bytes url = Str("http://example.org/cover.jpg");
    // The MIME type "-->" marks a linked picture: after the description comes the URL with its
    // terminator instead of picture bytes, and the 2.2 form differs only in having no MIME
    // terminator.
    const Bytes body23 = Cat({B({0}), Str("-->"), B({0, 3}), Str("cap"), B({0}), url, B({0})});
    const Bytes body22 = Cat({B({0}), Str("-->"), B({3}), Str("cap"), B({0}), url, B({0})});
    for (auto [body, v] : {std::pair{body23, uint16_t(0x0300)}, std::pair{body23, uint16_t(0x0400)},
                           std::pair{body22, uint16_t(0x0200)}}) {
        TAPICFrame f;
        // The picture bytes set beforehand must be cleared by loading a link.
        f.PictureData.Assign("xyz", 3);
        ASSERT_TRUE(Load(f, body, v));
        EXPECT_EQ(f.DataPosition, dpExternal);
        // The "-->" marker is not kept as the MIME type, yet saving writes it again in every
        // version.
        EXPECT_EQ(f.MIMEType, "");
        EXPECT_EQ(f.PictureData.Size(), 0);
        EXPECT_EQ(f.Description, u"cap");
        EXPECT_EQ(f.LinkURL, "http://example.org/cover.jpg");
        EXPECT_EQ(Save(f, 0x0300), body23);
        EXPECT_EQ(Save(f, 0x0400), body23);
        EXPECT_EQ(Save(f, 0x0200), body22);
        EXPECT_EQ(f.GetDataSize(0x0300), body23.size());
        EXPECT_EQ(f.GetDataSize(0x0200), body22.size());
    }
}

TEST(APICFrame, LinkURLIsLatin1OnTheWireAndSystemCodePageInMemory) {
    // The URL ends with the single byte 0xE9; it is kept as a system code page string and written
    // back as that same byte.
    const Bytes body = Cat({B({0}), Str("-->"), B({0, 0, 0}), Str("http://x/"), B({0xE9, 0})});
    TAPICFrame f;
    ASSERT_TRUE(Load(f, body, 0x0300));
    EXPECT_EQ(SysToUtf16(f.LinkURL), u"http://x/\u00E9");
    EXPECT_EQ(Save(f, 0x0300), body);
    EXPECT_EQ(f.GetDataSize(0x0300), body.size());
}

// A frame that was read and not changed goes back byte for byte; an embedded
// picture never turns into a link and back.
TEST(APICFrame, LoadingAgainResetsTheOtherState) {
    TAPICFrame f;
    // A link is loaded first and then an embedded picture into the same frame, so all link state
    // must be replaced by the second load.
    ASSERT_TRUE(Load(f, Cat({B({0}), Str("-->"), B({0, 0, 0}), Str("u"), B({0})}), 0x0300));
    ASSERT_TRUE(Load(f, Cat({B({0}), Str("image/png"), B({0, 0, 0}), Str("P")}), 0x0300));
    EXPECT_EQ(f.DataPosition, dpInternal);
    EXPECT_EQ(f.LinkURL, "");
    EXPECT_EQ(PictureBytes(f), Str("P"));
}

// ---------------------------------------------------------------- picture types

TEST(APICFrame, PictureTypeByte) {
    // Each tuple is the type byte read, the type expected and the byte written back: values above
    // 20 fall back to ptOther and are written as 0, so such a frame does not round-trip byte for
    // byte.
    for (auto [byte, type, written] : {std::tuple{0, ptOther, 0}, std::tuple{20, ptPublisherStudioLogo, 20},
                                       std::tuple{21, ptOther, 0}, std::tuple{255, ptOther, 0}}) {
        TAPICFrame f;
        ASSERT_TRUE(Load(f, Cat({B({0}), Str("image/png"), B({0, byte, 0}), Str("PIC")}), 0x0300));
        EXPECT_EQ(f.PictureType, type) << byte;
        EXPECT_EQ(Save(f, 0x0300), Cat({B({0}), Str("image/png"), B({0, written, 0}), Str("PIC")}));
    }
}

// ---------------------------------------------------------------- short and lying bodies

// The description may use every byte that is really left; nothing of it spills
// into the picture, and the frame is written back unchanged.
TEST(APICFrame, DescriptionAtTheEndOfTheBodyKeepsAllItsCharacters) {
    // The cases cover Latin-1, UTF-16 and UTF-8 descriptions with and without their terminator, in
    // 2.2, 2.3 and 2.4; in each of them the body ends with the description.
    struct Case {
        Bytes body;
        uint16_t version;
        std::u16string description;
    } cases[] = {
        {Cat({B({0}), Str("image/png"), B({0, 3}), Str("ab"), B({0})}), 0x0300, u"ab"},
        {Cat({B({0}), Str("image/png"), B({0, 3}), Str("ab")}), 0x0300, u"ab"},
        {Cat({B({0}), Str("PNG"), B({3}), Str("ab"), B({0})}), 0x0200, u"ab"},
        {Cat({B({1}), Str("image/png"), B({0, 3}), B({0xFF, 0xFE, 'a', 0, 'b', 0, 0, 0})}), 0x0300, u"ab"},
        {Cat({B({1}), Str("image/png"), B({0, 3}), B({0xFF, 0xFE, 'a', 0, 'b', 0})}), 0x0300, u"ab"},
        {Cat({B({3}), Str("image/png"), B({0, 3}), Str("ab"), B({0})}), 0x0400, u"ab"},
    };
    for (const auto& c : cases) {
        TAPICFrame f;
        ASSERT_TRUE(Load(f, c.body, c.version));
        EXPECT_EQ(f.Description, c.description);
        EXPECT_EQ(f.PictureData.Size(), 0);
    }
    // With its terminator the frame is written back exactly.
    TAPICFrame f;
    ASSERT_TRUE(Load(f, cases[0].body, 0x0300));
    EXPECT_EQ(Save(f, 0x0300), cases[0].body);
}

TEST(APICFrame, LinkWithoutTerminatorKeepsAllItsCharacters) {
    // The URL runs to the end of the body with no terminator.
    TAPICFrame f;
    ASSERT_TRUE(Load(f, Cat({B({0}), Str("-->"), B({0, 0, 0}), Str("http://a/b")}), 0x0300));
    EXPECT_EQ(f.LinkURL, "http://a/b");
}

TEST(APICFrame, TruncatedAndEmptyBodiesLoadWithoutFailing) {
    // Each case is cut at a different point: no bytes at all, the encoding only, part of a MIME
    // type ("ima" is kept as it is), a MIME type without a type byte, and 2.2 bodies where "J"
    // stays as read while "PNG" maps to its MIME type.
    struct Case {
        Bytes body;
        uint16_t version;
        std::string mime;
        TAPICPictureType type;
        // Only the last case has picture bytes: its description is empty, so "xy" is the picture;
        // in the case before it the lone 0xFF is part of a UTF-16 description that has been cut
        // short.
        size_t pictureBytes;
    } cases[] = {
        {B({}), 0x0300, "", ptOther, 0},
        {B({0}), 0x0300, "", ptOther, 0},
        {Cat({B({0}), Str("ima")}), 0x0300, "ima", ptOther, 0},
        {Cat({B({0}), Str("image/png"), B({0})}), 0x0300, "image/png", ptOther, 0},
        {Cat({B({0}), Str("image/png"), B({0, 4})}), 0x0300, "image/png", ptBackCover, 0},
        {Cat({B({0}), Str("J")}), 0x0200, "J", ptOther, 0},
        {Cat({B({0}), Str("PNG")}), 0x0200, "image/png", ptOther, 0},
        {Cat({B({0}), Str("PNG"), B({3})}), 0x0200, "image/png", ptFrontCover, 0},
        {Cat({B({1}), Str("PNG"), B({3, 0xFF})}), 0x0200, "image/png", ptFrontCover, 0},
        {Cat({B({0}), Str("PNG"), B({3, 0}), Str("xy")}), 0x0200, "image/png", ptFrontCover, 2},
    };
    for (const auto& c : cases) {
        TAPICFrame f;
        ASSERT_TRUE(Load(f, c.body, c.version));
        EXPECT_TRUE(f.Loaded);
        EXPECT_EQ(f.MIMEType, c.mime) << c.body.size();
        EXPECT_EQ(f.PictureType, c.type) << c.body.size();
        EXPECT_EQ(static_cast<size_t>(f.PictureData.Size()), c.pictureBytes) << c.body.size();
    }
}

TEST(APICFrame, BodySizeIsNeverTrustedBeyondTheStream) {
    // The body holds encoding 0, the MIME type, type 3, an empty description and the seven picture
    // bytes.
    const Bytes body = Cat({B({0}), Str("image/png"), B({0, 3, 0}), Str("PICTURE")});
    // A data length in the header far above the bytes present reads only what is there.
    {
        TMemoryStream s;
        s.Assign(body.data(), body.size());
        TAPICFrame f;
        // DataLength is set far beyond the stream, so only the stream's end can stop the read.
        f.DataLength = 0xFFFFFFF0u;
        ASSERT_TRUE(f.LoadFromStream(s, 0x0300));
        EXPECT_EQ(PictureBytes(f), Str("PICTURE"));
        EXPECT_EQ(s.Position(), static_cast<int64_t>(body.size()));
    }
    // A body cut short ends the picture there.
    {
        TMemoryStream s;
        // Cutting the last four bytes leaves "PIC" as the picture, and the stream ends there.
        s.Assign(body.data(), body.size() - 4);
        TAPICFrame f;
        ASSERT_TRUE(f.LoadFromStream(s, 0x0300));
        EXPECT_EQ(PictureBytes(f), Str("PIC"));
        EXPECT_EQ(s.Position(), static_cast<int64_t>(body.size() - 4));
    }
    // Linked picture with bytes after the URL: they are skipped.
    {
        const Bytes linked = Cat({B({0}), Str("-->"), B({0, 0, 0}), Str("u"), B({0}), Str("junk")});
        TMemoryStream s;
        s.Assign(linked.data(), linked.size());
        TAPICFrame f;
        ASSERT_TRUE(f.LoadFromStream(s, 0x0300));
        EXPECT_EQ(f.LinkURL, "u");
        // The bytes after the URL are consumed, so the position reaches the end, but they are not
        // stored anywhere.
        EXPECT_EQ(s.Position(), static_cast<int64_t>(linked.size()));
    }
}

// ---------------------------------------------------------------- sizes

TEST(APICFrame, DataSizeMatchesTheBytesWritten) {
    // The loops cover 4 encodings, 2 data positions and 3 versions, 24 combinations in all; in
    // each, GetDataSize must predict the Save length, including cases where the save has to
    // convert the encoding.
    for (TTextEncoding enc : {teISO8859_1, teUTF16_BOM, teUTF16, teUTF8}) {
        for (TAPICDataPosition pos : {dpInternal, dpExternal}) {
            for (uint16_t v : {0x0200, 0x0300, 0x0400}) {
                TAPICFrame f;
                f.Encoding = enc;
                // The MIME type, picture and URL are set in every combination; SetDataPosition
                // then decides which of them the body uses.
                f.SetMIMEType("image/jpeg");
                f.SetDescription(u"Front \u00C4\u20AC");
                TMemoryStream pic;
                pic.Assign(SomePicture(33).data(), 33);
                f.SetPicture(pic);
                f.SetDataPosition(pos);
                f.SetLinkURL("http://h/p.png");
                const uint32_t size = f.GetDataSize(v);
                EXPECT_EQ(size, Save(f, v).size()) << enc << " " << pos << " " << v;
            }
        }
    }
}

// ---------------------------------------------------------------- unknown encoding

TEST(APICFrame, UnknownEncodingLoadsButCannotBeSaved) {
    // The encoding byte 7 is none of the four known values, yet the body still loads, the
    // description read up to its zero byte.
    const Bytes body = Cat({B({7}), Str("image/png"), B({0, 3}), Str("d"), B({0}), Str("P")});
    TAPICFrame f;
    ASSERT_TRUE(Load(f, body, 0x0300));
    EXPECT_EQ(f.Encoding, teUnknown);
    EXPECT_STREQ(TextEncodingNames[f.Encoding], "Unknown");
    EXPECT_EQ(f.Description, u"d");
    EXPECT_EQ(PictureBytes(f), Str("P"));

    MessageRecorder rec;
    TMemoryStream out;
    try {
        f.SaveToStream(out, 0x0300);
        FAIL() << "no exception";
    } catch (const EMortelTextEncodingInvalid& e) {
        EXPECT_EQ(e.Message(), u"frame \"APIC\": text encoding teUnknown is invalid!");
    }
    // Nothing is written before the exception, and the message with code 5 is recorded.
    EXPECT_EQ(out.Size(), 0);
    EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"5: text encoding teUnknown is invalid for frame APIC"});
    // Size calculation checks the encoding too, so it throws as well.
    EXPECT_THROW(f.GetDataSize(0x0300), EMortelTextEncodingInvalid);
}

// ---------------------------------------------------------------- setters

TEST(APICFrame, SettersChangeOnlyOnRealChanges) {
    TAPICFrame f;
    // SetMIMEType stores the type in lower case, so a later value that differs only in case
    // compares equal and leaves Modified unchanged.
    f.SetMIMEType("Image/JPEG");
    EXPECT_EQ(f.MIMEType, "image/jpeg");
    EXPECT_TRUE(f.Modified);
    f.Modified = false;
    f.SetMIMEType("IMAGE/JPEG");
    EXPECT_EQ(f.MIMEType, "image/jpeg");
    EXPECT_FALSE(f.Modified);

    // Setting the default values on a new frame is not a change.
    f.SetPictureType(ptOther);
    f.SetDescription(u"");
    f.SetLinkURL("");
    EXPECT_FALSE(f.Modified);
    f.SetPictureType(ptBandLogo);
    EXPECT_TRUE(f.Modified);
    EXPECT_EQ(f.GetPictureTypeName(), "Band/artist logotype");
    f.Modified = false;
    f.SetDescription(u"Cover");
    EXPECT_TRUE(f.Modified);
    f.Modified = false;
    f.SetDescription(u"cover");  // exact comparison
    EXPECT_TRUE(f.Modified);
    f.Modified = false;
    f.SetLinkURL("http://A");
    EXPECT_TRUE(f.Modified);
    f.Modified = false;
    f.SetLinkURL("http://a");  // case-sensitive
    EXPECT_TRUE(f.Modified);
    EXPECT_EQ(f.LinkURL, "http://a");
}

// SetPicture takes the whole source from its start, not from its current position, which here is
// 4.
TEST(APICFrame, DataPositionAndPictureBytes) {
    TAPICFrame f;
    TMemoryStream src;
    src.Assign("ABCDEF", 6);
    src.SetPosition(4);
    f.SetPicture(src);
    EXPECT_TRUE(f.Modified);
    EXPECT_EQ(PictureBytes(f), Str("ABCDEF"));
    // Its own bytes again keep them.
    f.SetPicture(f.PictureData);
    EXPECT_EQ(PictureBytes(f), Str("ABCDEF"));

    // GetPicture hands out a separate stream, so clearing it leaves the frame's own data
    // untouched.
    auto copy = f.GetPicture();
    EXPECT_EQ(copy->Bytes(), Str("ABCDEF"));
    copy->Clear();
    EXPECT_EQ(PictureBytes(f), Str("ABCDEF"));

    f.SetMIMEType("image/png");
    f.SetDataPosition(dpInternal);  // unchanged: nothing happens
    EXPECT_EQ(f.MIMEType, "image/png");
    EXPECT_EQ(f.PictureData.Size(), 6);
    // Switching to a link empties both the MIME type and the picture bytes.
    f.SetDataPosition(dpExternal);
    EXPECT_EQ(f.DataPosition, dpExternal);
    EXPECT_EQ(f.MIMEType, "");
    EXPECT_EQ(f.PictureData.Size(), 0);
}

// ---------------------------------------------------------------- copying between frames

TEST(APICFrame, AssignFromAnotherPictureFrame) {
    TAPICFrame src;
    src.SetMIMEType("image/png");
    src.SetPictureType(ptFrontCover);
    src.SetDescription(u"Front");
    TMemoryStream pic;
    pic.Assign("PNGDATA", 7);
    src.SetPicture(pic);

    TAPICFrame dst;
    dst.Encoding = teISO8859_1;
    // Assign takes the MIME type, data, type, description and data position, and marks the target
    // modified.
    EXPECT_TRUE(dst.Assign(&src));
    EXPECT_TRUE(dst.Modified);
    EXPECT_EQ(dst.DataPosition, dpInternal);
    EXPECT_EQ(dst.MIMEType, "image/png");
    EXPECT_EQ(PictureBytes(dst), Str("PNGDATA"));
    EXPECT_EQ(dst.PictureType, ptFrontCover);
    EXPECT_EQ(dst.Description, u"Front");
    EXPECT_EQ(dst.Encoding, teISO8859_1);  // the encoding is not taken over
    EXPECT_EQ(PictureBytes(src), Str("PNGDATA"));

    // A linked source makes a linked target.
    TAPICFrame link;
    link.SetDataPosition(dpExternal);
    link.SetLinkURL("http://x/y.png");
    link.SetPictureType(ptBackCover);
    // A linked source also clears the target's picture, MIME type and description.
    EXPECT_TRUE(dst.Assign(&link));
    EXPECT_EQ(dst.DataPosition, dpExternal);
    EXPECT_EQ(dst.LinkURL, "http://x/y.png");
    EXPECT_EQ(dst.MIMEType, "");
    EXPECT_EQ(dst.PictureData.Size(), 0);
    EXPECT_EQ(dst.PictureType, ptBackCover);
    EXPECT_EQ(dst.Description, u"");

    // And back to an embedded picture.
    EXPECT_TRUE(dst.Assign(&src));
    EXPECT_EQ(dst.DataPosition, dpInternal);
    EXPECT_EQ(PictureBytes(dst), Str("PNGDATA"));

    // Itself: nothing is lost.
    EXPECT_TRUE(dst.Assign(&dst));
    EXPECT_EQ(PictureBytes(dst), Str("PNGDATA"));
}

TEST(APICFrame, AssignFromAnUnrelatedFrameChangesNothing) {
    TAPICFrame dst;
    dst.SetMIMEType("image/gif");
    dst.Modified = false;
    TTXXXFrame txxx;
    txxx.SetDescription(u"d");
    // A frame of another class and a null pointer both return false and leave every field,
    // including Modified, as it was.
    EXPECT_FALSE(dst.Assign(&txxx));
    EXPECT_FALSE(dst.Assign(nullptr));
    EXPECT_EQ(dst.MIMEType, "image/gif");
    EXPECT_FALSE(dst.Modified);
}

// ---------------------------------------------------------------- format recognition

TEST(APICFrame, SignatureRecognition) {
    // kind is what IdentifyPictureBytes must return for the 20 bytes and the file size: 1 for
    // BmpHeader, 2 for the JFIF and Exif headers, 3 for the GIF signatures, 4 for either TIFF byte
    // order, 5 for PngHeader, and 0 otherwise.
    struct Case {
        Bytes bytes;
        uint32_t fileSize;
        int kind;
    } cases[] = {
        {BmpHeader(1000), 1000, 1},
        {BmpHeader(1000), 1001, 0},  // size field differs from the file size
        {BmpHeader(1000, 12), 1000, 0},
        {JfifHeader(), 100, 2},
        {ExifHeader(), 100, 2},
        {Header20(Cat({B({0xFF, 0xD8, 0xFF, 0xE0, 0, 0}), Str("Exif"), B({0})})), 100, 0},
        {Header20(Cat({B({0xFF, 0xD8, 0xFF, 0xE0, 0, 0}), Str("JFIF"), B({1})})), 100, 0},
        {Header20(B({0xFF, 0xD8, 0xFF, 0xDB})), 100, 0},
        {GifHeader("GIF89a"), 100, 3},
        {GifHeader("GIF87a"), 100, 3},
        {GifHeader("GIF89A"), 100, 0},
        {GifHeader("GIF8xa"), 100, 0},
        {Header20(Cat({Str("II"), B({0x2A, 0})})), 100, 4},
        {Header20(Cat({Str("MM"), B({0, 0x2A})})), 100, 4},
        {Header20(Cat({Str("II"), B({0, 0x2A})})), 100, 0},
        {PngHeader(), 100, 5},
        {Header20(B({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x00})), 100, 0},
        {Header20(Str("RIFF")), 100, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.bytes.size(), 20u);
        EXPECT_EQ(IdentifyPictureBytes(c.bytes.data(), c.fileSize), c.kind) << c.kind << " " << c.fileSize;
    }
}

TEST(APICFrame, TryIdentifyPictureOnFiles) {
    // A file of exactly 20 bytes is enough; e.bmp is 20 + 60 = 80 bytes and matches its size field
    // of 80, while f.bmp claims 81 and gives 0; no case records a message.
    TempDir dir;
    struct Case {
        std::string name;
        Bytes bytes;
        int kind;
    } cases[] = {
        {"a.png", Cat({PngHeader(), SomePicture(50)}), 5},
        {"b.jpg", Cat({JfifHeader(), SomePicture(10)}), 2},
        {"c.gif", GifHeader("GIF89a"), 3},  // exactly 20 bytes
        {"d.tif", Cat({Header20(Cat({Str("MM"), B({0, 0x2A})})), SomePicture(3)}), 4},
        {"e.bmp", Cat({BmpHeader(80), SomePicture(60)}), 1},
        {"f.bmp", Cat({BmpHeader(81), SomePicture(60)}), 0},
        {"g.txt", Str("just some text, not a picture"), 0},
    };
    for (const auto& c : cases) {
        WriteFile(dir / c.name, c.bytes);
        MessageRecorder rec;
        TAPICFrame f;
        EXPECT_EQ(f.TryIdentifyPicture((dir / c.name).string()), c.kind) << c.name;
        EXPECT_TRUE(rec.texts.empty());
    }
}

TEST(APICFrame, TryIdentifyPictureFailures) {
    TempDir dir;
    const Bytes png = PngHeader();
    // A 19-byte file is too short to hold a header.
    WriteFile(dir / "short.png", Bytes(png.begin(), png.begin() + 19));
    TAPICFrame f;
    {
        MessageRecorder rec;
        try {
            f.TryIdentifyPicture((dir / "short.png").string());
            FAIL() << "no exception";
        } catch (const EMortelException&) {
            FAIL() << "wrong class";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"TAPICFrame.TryIdentifyPicture");
        }
        EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"8: TAPICFrame.TryIdentifyPicture"});
    }
    {
        MessageRecorder rec;
        const std::string missing = (dir / "missing.png").string();
        try {
            f.TryIdentifyPicture(missing);
            FAIL() << "no exception";
        } catch (const EFOpenError& e) {
            // A missing file raises EFOpenError with the open-error text, and a different message
            // is recorded than for the short file.
            EXPECT_EQ(e.Message(), OpenErrorText(SysToUtf16(missing)));
        }
        EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"raise 31"});
    }
}

TEST(APICFrame, LoadPictureFromFile) {
    TempDir dir;
    struct Case {
        std::string name;
        Bytes bytes;
        std::string mime;
    } cases[] = {
        {"a.png", Cat({PngHeader(), SomePicture(100)}), "image/png"},
        {"b.jpg", Cat({ExifHeader(), SomePicture(30)}), "image/jpeg"},
        {"c.gif", Cat({GifHeader("GIF87a"), SomePicture(5)}), "image/gif"},
        {"d.tif", Cat({Header20(Cat({Str("II"), B({0x2A, 0})})), SomePicture(5)}), "image/tiff"},
        {"e.bmp", Cat({BmpHeader(64), SomePicture(44)}), "image/ms-bmp"},
    };
    // Loading sets the MIME type from the recognised format and keeps the whole file, header
    // included, with its position at 0; description, type, URL and data position are left as they
    // were.
    for (const auto& c : cases) {
        WriteFile(dir / c.name, c.bytes);
        TAPICFrame f;
        f.SetDescription(u"keep");
        f.SetPictureType(ptMedia);
        f.SetLinkURL("http://keep");
        f.Modified = false;
        EXPECT_TRUE(f.LoadPictureFromFile((dir / c.name).string())) << c.name;
        EXPECT_TRUE(f.Modified);
        EXPECT_EQ(f.MIMEType, c.mime);
        EXPECT_EQ(PictureBytes(f), c.bytes);
        EXPECT_EQ(f.PictureData.Position(), 0);
        EXPECT_EQ(f.Description, u"keep");
        EXPECT_EQ(f.PictureType, ptMedia);
        EXPECT_EQ(f.LinkURL, "http://keep");
        EXPECT_EQ(f.DataPosition, dpInternal);
    }
}

TEST(APICFrame, LoadPictureFromFileThatIsNoPicture) {
    TempDir dir;
    WriteFile(dir / "x.dat", Str("this is not a picture at all"));
    const Bytes png = PngHeader();
    WriteFile(dir / "short.png", Bytes(png.begin(), png.begin() + 10));
    TAPICFrame f;
    f.SetMIMEType("image/gif");
    TMemoryStream old;
    old.Assign("OLD", 3);
    f.SetPicture(old);
    f.Modified = false;

    MessageRecorder rec;
    // A missing file and an unrecognised file both return false without any message, while a
    // 10-byte file throws as TryIdentifyPicture does; the frame keeps its old MIME type, data and
    // Modified flag through all three.
    EXPECT_FALSE(f.LoadPictureFromFile((dir / "missing.png").string()));
    EXPECT_FALSE(f.LoadPictureFromFile((dir / "x.dat").string()));
    EXPECT_TRUE(rec.texts.empty());
    EXPECT_THROW(f.LoadPictureFromFile((dir / "short.png").string()), Exception);
    EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"8: TAPICFrame.TryIdentifyPicture"});
    EXPECT_FALSE(f.Modified);
    EXPECT_EQ(f.MIMEType, "image/gif");
    EXPECT_EQ(PictureBytes(f), Str("OLD"));
}

// ---------------------------------------------------------------- large pictures

// A picture of a few megabytes is held once, in a buffer of its own size, and
// goes through a load and a save unchanged.
TEST(APICFrame, LargePictureRoundTrip) {
    // 6 << 20 is 6291456 picture bytes; the pattern is cut to one byte per position.
    const size_t n = 6u << 20;
    Bytes body = Cat({B({0}), Str("image/jpeg"), B({0, 3, 0})});
    const size_t head = body.size();
    body.resize(head + n);
    for (size_t i = 0; i < n; ++i) body[head + i] = static_cast<uint8_t>(i * 131 + (i >> 13));
    TAPICFrame f;
    ASSERT_TRUE(Load(f, body, 0x0300));
    EXPECT_EQ(static_cast<size_t>(f.PictureData.Size()), n);
    // Capacity equal to size shows the buffer was allocated to the exact length rather than grown.
    EXPECT_EQ(f.PictureData.Bytes().capacity(), n);
    EXPECT_EQ(f.GetDataSize(0x0300), body.size());
    EXPECT_TRUE(Save(f, 0x0300) == body);

    TempDir dir;
    // The file holds the 20-byte header followed by n bytes, and all of it becomes the picture.
    Bytes png = Cat({PngHeader(), Bytes(n, 0x5A)});
    WriteFile(dir / "big.png", png);
    TAPICFrame g;
    ASSERT_TRUE(g.LoadPictureFromFile((dir / "big.png").string()));
    EXPECT_TRUE(g.PictureData.Bytes() == png);
    EXPECT_EQ(g.PictureData.Bytes().capacity(), png.size());
}

// ---------------------------------------------------------------- through a real file

namespace {

// n counts APIC frames from 1, in the order they appear in the tag.
TAPICFrame* PictureOf(TID3v2Class& tag, int n = 1) { return tag.FindFrameByClass<TAPICFrame>(n); }

}  // namespace

TEST(APICFrameFile, LoadAndSaveThroughTheTagObject) {
    EnsureEngine();
    TempDir dir;
    const auto path = dir / "song.mp3";
    const Bytes pic = Cat({PngHeader(), SomePicture(3000)});
    const Bytes embedded = Cat({B({1}), Str("image/png"), B({0, 3}), B({0xFF, 0xFE, 'F', 0, 0, 0}), pic});
    const Bytes linked = Cat({B({0}), Str("-->"), B({0, 4}), Str("back"), B({0}), Str("http://h/b.jpg"), B({0})});
    const Bytes audio = FakeAudio(4000);
    // The 2.3 tag holds an embedded picture (encoding 1, type 3, description "F") and a linked one
    // (type 4, description "back"), followed by 200 bytes of padding and the audio.
    const Bytes file = Cat({Tag(3, Cat({Frame(3, "APIC", embedded), Frame(3, "APIC", linked)}), 200), audio});
    WriteFile(path, file);
    CurrentFile = U16Path(path);

    MessageRecorder rec;
    {
        TID3v2Class tag(U16Path(path));
        TAPICFrame* a = PictureOf(tag, 1);
        TAPICFrame* b = PictureOf(tag, 2);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->MIMEType, "image/png");
        EXPECT_EQ(a->PictureType, ptFrontCover);
        EXPECT_EQ(a->Description, u"F");
        EXPECT_EQ(PictureBytes(*a), pic);
        EXPECT_EQ(b->DataPosition, dpExternal);
        EXPECT_EQ(b->LinkURL, "http://h/b.jpg");
        EXPECT_EQ(b->Description, u"back");
        // Nothing changed: the file is written back byte for byte.
        tag.Save(0);
    }
    EXPECT_TRUE(ReadFile(path) == file);

    // A changed picture in a 2.4 tag.
    Bytes newPic = Cat({GifHeader("GIF89a"), SomePicture(70000)});
    WriteFile(dir / "new.gif", newPic);
    {
        TID3v2Class tag(U16Path(path));
        TAPICFrame* a = PictureOf(tag, 1);
        ASSERT_TRUE(a);
        ASSERT_TRUE(a->LoadPictureFromFile((dir / "new.gif").string()));
        a->SetDescription(u"Neu \u00FC");
        // UTF-8 is valid only because the tag is saved as 2.4.
        a->Encoding = teUTF8;
        tag.Save(0x0400);
    }
    {
        TID3v2Class tag(U16Path(path));
        EXPECT_EQ(tag.MajorVersion, 4);
        TAPICFrame* a = PictureOf(tag, 1);
        TAPICFrame* b = PictureOf(tag, 2);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->MIMEType, "image/gif");
        EXPECT_EQ(a->Encoding, teUTF8);
        EXPECT_EQ(a->Description, u"Neu \u00FC");
        EXPECT_TRUE(PictureBytes(*a) == newPic);
        EXPECT_EQ(b->LinkURL, "http://h/b.jpg");
    }
    // The audio must be unchanged at the end of the file whatever the tag size became, and no
    // message may have been recorded.
    const Bytes after = ReadFile(path);
    ASSERT_GE(after.size(), audio.size());
    EXPECT_TRUE(Bytes(after.end() - static_cast<long>(audio.size()), after.end()) == audio);
    EXPECT_TRUE(rec.texts.empty());
}

TEST(APICFrameFile, V22PictureFrameThroughTheTagObject) {
    EnsureEngine();
    TempDir dir;
    const auto path = dir / "old.mp3";
    const Bytes pic = Cat({JfifHeader(), SomePicture(500)});
    // The format "J" followed by two zero bytes must not shift the rest of the body.
    const Bytes odd = Cat({B({0}), Str("J"), B({0, 0}), B({0}), Str("d"), B({0}), pic});
    const Bytes jpg = Cat({B({0}), Str("JPG"), B({3, 0}), pic});
    // Two 2.2 "PIC" frames with 50 bytes of padding; the second has a recognised format and type
    // 3.
    const Bytes file = Cat({Tag(2, Cat({Frame(2, "PIC", odd), Frame(2, "PIC", jpg)}), 50), FakeAudio(1000)});
    WriteFile(path, file);
    CurrentFile = U16Path(path);

    MessageRecorder rec;
    {
        TID3v2Class tag(U16Path(path));
        TAPICFrame* a = PictureOf(tag, 1);
        TAPICFrame* b = PictureOf(tag, 2);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->GetFrameID(), "APIC");
        EXPECT_EQ(a->MIMEType, "J");
        EXPECT_EQ(a->Description, u"d");
        EXPECT_EQ(PictureBytes(*a), pic);
        EXPECT_EQ(b->MIMEType, "image/jpeg");
        EXPECT_EQ(b->PictureType, ptFrontCover);
        tag.Save(0x0200);
    }
    // Saving as 2.2 without changes writes the file back byte for byte.
    EXPECT_TRUE(ReadFile(path) == file);
    {
        TID3v2Class tag(U16Path(path));
        tag.Save(0);  // a 2.2 tag is saved as 2.3
    }
    {
        // After the save in the default version, the second frame still has its MIME type, type
        // and picture.
        TID3v2Class tag(U16Path(path));
        EXPECT_EQ(tag.MajorVersion, 3);
        TAPICFrame* b = PictureOf(tag, 2);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->MIMEType, "image/jpeg");
        EXPECT_EQ(b->PictureType, ptFrontCover);
        EXPECT_EQ(PictureBytes(*b), pic);
    }
    EXPECT_TRUE(rec.texts.empty());
}
