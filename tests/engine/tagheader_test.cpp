#include <gtest/gtest.h>

#include "id3/TagHeader.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace {
TMemoryStream StreamOf(const Bytes& bytes) {
    TMemoryStream m;
    m.Assign(bytes.data(), bytes.size());
    m.SetPosition(0);
    return m;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
}  // namespace

// Each flag bit means what its version says it means, and a parsed header renders
// back to the bytes it came from, except bits its version does not define.
TEST(TagHeader, ParsesEachVersionsFlagsAndRendersThemBack) {
    struct Case {
        Bytes in;
        uint16_t version;
        TID3v2HeaderFlags flags;
        uint32_t size;
        Bytes rendered;
    } cases[] = {
        {B({'I', 'D', '3', 2, 0, 0xC0, 0, 0, 2, 1}), 0x0200,
         FlagBit(hfUnsynchronisation) | FlagBit(hfCompression), 257, B({'I', 'D', '3', 2, 0, 0xC0, 0, 0, 2, 1})},
        // 2.2 knows no experimental nor footer bit.
        {B({'I', 'D', '3', 2, 0, 0x30, 0, 0, 0, 9}), 0x0200, 0, 9, B({'I', 'D', '3', 2, 0, 0, 0, 0, 0, 9})},
        {B({'I', 'D', '3', 3, 0, 0xA0, 0x7F, 0x7F, 0x7F, 0x7F}), 0x0300,
         FlagBit(hfUnsynchronisation) | FlagBit(hfExperimental), 0x0FFFFFFF,
         B({'I', 'D', '3', 3, 0, 0xA0, 0x7F, 0x7F, 0x7F, 0x7F})},
        // 2.3 knows no footer.
        {B({'I', 'D', '3', 3, 0, 0x10, 0, 0, 1, 0}), 0x0300, 0, 128, B({'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0})},
        {B({'I', 'D', '3', 4, 1, 0xB0, 0, 1, 0, 0}), 0x0401,
         FlagBit(hfUnsynchronisation) | FlagBit(hfExperimental) | FlagBit(hfFooter), 0x4000,
         B({'I', 'D', '3', 4, 1, 0xB0, 0, 1, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        TMemoryStream s = StreamOf(c.in), extended;
        TTagHeader h;
        ASSERT_TRUE(h.Read(s, extended));
        EXPECT_TRUE(h.Present);
        EXPECT_EQ(h.Version(), c.version);
        EXPECT_EQ(h.Flags, c.flags);
        EXPECT_EQ(h.TagSize, c.size);
        EXPECT_EQ(h.TagEnd(), 10 + static_cast<int64_t>(c.size));
        EXPECT_EQ(s.Position(), 10);
        const auto r = h.Render();
        EXPECT_EQ(Bytes(r.begin(), r.end()), c.rendered);
        const auto f = h.RenderFooter();
        EXPECT_EQ(Bytes(f.begin(), f.end()), Cat(B({'3', 'D', 'I'}), Bytes(c.rendered.begin() + 3, c.rendered.end())));
    }
}

TEST(TagHeader, NoTagOrTooFewBytesGiveAnEmptyRecord) {
    for (const Bytes& in : {B({'I', 'D', '4', 3, 0, 0, 0, 0, 0, 9}), B({'I', 'D', '3', 3, 0, 0, 0, 0, 0})}) {
        TMemoryStream s = StreamOf(in), extended;
        TTagHeader h;
        h.MajorVersion = 3;
        h.TagSize = 7;
        EXPECT_FALSE(h.Read(s, extended));
        EXPECT_FALSE(h.Present);
        EXPECT_EQ(h.Version(), 0);
        EXPECT_EQ(h.TagSize, 0u);
    }
}

// The extended header is read and written in the layout of its version: 2.3 counts
// the bytes after its size field, 2.4 counts the size field too, syncsafe. A flag
// whose "size" is a frame id lies, and the frames follow the header.
TEST(TagHeader, ExtendedHeaderInTheLayoutOfItsVersion) {
    const Bytes body = B({0, 0, 0, 0, 0, 0});
    struct Case {
        uint8_t major;
        Bytes size;
    } cases[] = {{3, B({0, 0, 0, 6})}, {4, B({0, 0, 0, 10})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.major));
        const Bytes tag = Cat(Cat(B({'I', 'D', '3', c.major, 0, 0x40, 0, 0, 1, 0}), c.size), body);
        TMemoryStream s = StreamOf(Cat(tag, B({'T', 'I', 'T', '2'}))), extended;
        TTagHeader h;
        ASSERT_TRUE(h.Read(s, extended));
        EXPECT_TRUE(h.HasExtendedHeader());
        EXPECT_EQ(extended.Bytes(), body);
        EXPECT_EQ(s.Position(), static_cast<int64_t>(tag.size()));
        TMemoryStream out;
        ASSERT_TRUE(h.Write(out, extended.Bytes()));
        EXPECT_EQ(out.Bytes(), tag);
    }
    TMemoryStream lying = StreamOf(B({'I', 'D', '3', 3, 0, 0x40, 0, 0, 1, 0, 'T', 'I', 'T', '2', 0, 0})), extended;
    TTagHeader h;
    ASSERT_TRUE(h.Read(lying, extended));
    EXPECT_FALSE(h.HasExtendedHeader());
    EXPECT_EQ(lying.Position(), 10);
    EXPECT_TRUE(extended.Bytes().empty());
}

// A save writes version major.0 and never flags what it does not produce.
TEST(TagHeader, SaveHeaderFlagsOnlyWhatTheSaveWrites) {
    TTagHeader h = TTagHeader::ForSave(4, true, true);
    h.TagSize = 300;
    TMemoryStream out;
    ASSERT_TRUE(h.Write(out, B({0x01, 0x00})));
    EXPECT_EQ(out.Bytes(), B({'I', 'D', '3', 4, 0, 0x60, 0, 0, 2, 44, 0, 0, 0, 6, 0x01, 0x00}));
    const auto plain = TTagHeader::ForSave(2, false, true).Render();
    EXPECT_EQ(Bytes(plain.begin(), plain.end()), B({'I', 'D', '3', 2, 0, 0, 0, 0, 0, 0}));
}

// The footer counts only where all ten of its bytes are in the file.
TEST(TagHeader, FooterFoundOnlyWholeAtTheTagsEnd) {
    const Bytes file = B({'x', 'x', '3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 9});
    TMemoryStream s = StreamOf(file);
    EXPECT_TRUE(HasFooterAt(s, 2));
    EXPECT_FALSE(HasFooterAt(s, 1));
    EXPECT_FALSE(HasFooterAt(s, -1));
    TMemoryStream cut = StreamOf(Bytes(file.begin(), file.end() - 1));
    EXPECT_FALSE(HasFooterAt(cut, 2));
    EXPECT_FALSE(StartsFooter(nullptr));
}

// The tag's area ends after its stated size, and after a footer only where the header
// flags one and all ten of its bytes are at the tag's end.
TEST(TagHeader, AreaEndCountsOnlyAFooterThatIsThere) {
    const Bytes body(20, 0);
    const Bytes footer = B({'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 20});
    struct Case {
        const char* name;
        Bytes file;
        int64_t end;
    } cases[] = {
        {"no tag", Cat(B({'T', 'A', 'G'}), Bytes(40, 0)), 0},
        {"fewer than ten bytes", B({'I', 'D', '3', 4, 0}), 0},
        {"2.4, no footer flag", Cat(Cat(B({'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20}), body), footer), 30},
        {"2.4, footer flagged and there", Cat(Cat(B({'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 20}), body), footer), 40},
        {"2.4, footer flagged, audio instead",
         Cat(Cat(B({'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 20}), body), Bytes(10, 0xFF)), 30},
        {"2.4, footer flagged, cut short",
         Cat(Cat(B({'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 20}), body), Bytes(footer.begin(), footer.end() - 1)), 30},
        {"2.3 knows no footer", Cat(Cat(B({'I', 'D', '3', 3, 0, 0x10, 0, 0, 0, 20}), body), footer), 30},
        {"stated size past the file's end", B({'I', 'D', '3', 4, 0, 0x10, 0x7F, 0x7F, 0x7F, 0x7F}),
         10 + 0x0FFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream s = StreamOf(c.file);
        TTagHeader h;
        EXPECT_EQ(h.ReadBare(s), c.end > 0);
        EXPECT_EQ(h.AreaEnd(s), c.end);
    }
}
