#include <gtest/gtest.h>

#include "id3/CommentFrames.h"
#include "id3/ContentFrame.h"
#include "id3/ID3v1Tag.h"
#include "id3/TextFrames.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace {
}  // namespace

TEST(ID3v1, LoadVersionDetection) {
    struct Case { int b125; int b126; int version11; int track; size_t commentLen; } cases[] = {
        {0, 7, 1, 7, 28},      // ID3v1.1
        {0, 0, 0, 0, 28},      // ID3v1.0: the comment stops at the zero byte anyway
        {'x', 7, 0, 0, 29},    // a letter in byte 125: ID3v1.0; the trailing control byte is trimmed
        {'x', 'y', 0, 0, 30},  // the whole 30-character comment
    };
    for (const auto& c : cases) {
        Bytes block = V1Block("t", "a", "al", "1999", std::string(30, 'c'), 0, 17);
        block[125] = static_cast<uint8_t>(c.b125);
        block[126] = static_cast<uint8_t>(c.b126);
        TMemoryStream m = Mem(Cat({FakeAudio(50), block}));
        m.SetPosition(10);
        TID3v1Tag t;
        ASSERT_TRUE(t.LoadFromStream(m, 0));
        EXPECT_EQ(m.Position(), 10);
        EXPECT_EQ(t.Version11, c.version11);
        EXPECT_EQ(t.Track, c.track);
        EXPECT_EQ(t.Comment.size(), c.commentLen);
        EXPECT_EQ(t.Genre, 17);
        EXPECT_EQ(t.Year, "1999");
        EXPECT_TRUE(t.Loaded);
        EXPECT_FALSE(t.Modified);
    }
}

TEST(ID3v1, LoadTrimsBlanksAndControls) {
    Bytes block = V1Block("  Abc  ", std::string(5, ' '), "\tx\x01", "", "", 0, 0);
    TMemoryStream m = Mem(block);
    TID3v1Tag t;
    ASSERT_TRUE(t.LoadFromStream(m, 0));
    EXPECT_EQ(t.Title, "Abc");
    EXPECT_EQ(t.Artist, "");
    EXPECT_EQ(t.Album, "x");
}

TEST(ID3v1, NoBlock) {
    for (const Bytes& content : {Bytes(100, 'T'), FakeAudio(500)}) {
        TMemoryStream m = Mem(content);
        TID3v1Tag t;
        EXPECT_FALSE(t.LoadFromStream(m, 0));
        EXPECT_EQ(t.Version11, 1);
        EXPECT_FALSE(t.Loaded);
    }
}

TEST(ID3v1, SaveCutsFieldsAndPlacesTrack) {
    TID3v1Tag t;
    t.SetTitle(std::string(35, 'T'));
    t.SetYear("99");
    t.SetComment(std::string(30, 'c'));
    t.SetTrack(9);
    t.SetGenre(3);
    TMemoryStream m = Mem(FakeAudio(200));
    ASSERT_TRUE(t.SaveToStream(m, 0));
    EXPECT_FALSE(t.Modified);
    ASSERT_EQ(m.Size(), 328);
    const uint8_t* b = m.Memory() + 200;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 3), 30), std::string(30, 'T'));
    EXPECT_EQ(Bytes(b + 93, b + 97), B({'9', '9', 0, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 97), 28), std::string(28, 'c'));
    EXPECT_EQ(b[125], 0);
    EXPECT_EQ(b[126], 9);
    EXPECT_EQ(b[127], 3);
    // Saving again overwrites the block: the size stays.
    t.SetTitle("x");
    ASSERT_TRUE(t.SaveToStream(m, 0));
    EXPECT_EQ(m.Size(), 328);
}

TEST(ID3v1, NewTagRoundTripsAsV10) {
    TID3v1Tag t;
    TMemoryStream m;
    ASSERT_TRUE(t.SaveToStream(m, 0));
    ASSERT_EQ(m.Size(), 128);
    EXPECT_EQ(m.Bytes()[125], 0);
    EXPECT_EQ(m.Bytes()[126], 0);
    TID3v1Tag back;
    ASSERT_TRUE(back.LoadFromStream(m, 0));
    EXPECT_EQ(back.Version11, 0);
    EXPECT_EQ(back.Track, 0);
    EXPECT_EQ(back.Genre, 0);
}

TEST(ID3v1, Remove) {
    TMemoryStream without = Mem(FakeAudio(300));
    TID3v1Tag t;
    EXPECT_TRUE(t.RemoveFromStream(without));
    EXPECT_EQ(without.Size(), 300);
    TMemoryStream with = Mem(Cat({FakeAudio(300), V1Block("a", "b", "c", "d", "e", 1, 2)}));
    with.SetPosition(420);
    EXPECT_TRUE(t.RemoveFromStream(with));
    EXPECT_EQ(with.Size(), 300);
    EXPECT_EQ(with.Position(), 300);
}

TEST(ID3v1, Setters) {
    TID3v1Tag t;
    EXPECT_EQ(t.GetFrameID(), "TAG");
    EXPECT_EQ(t.FrameDescription, "ID3v1 Tag");
    t.SetTitle("");
    EXPECT_FALSE(t.Modified);
    t.Version11 = 0;
    t.SetComment(std::string(30, 'c'));
    t.SetTrack(5);
    EXPECT_EQ(t.Version11, 1);
    EXPECT_EQ(t.Comment.size(), 30u);  // cut only when saved
    TID3v1Tag u;
    u.Version11 = 0;
    u.SetComment(std::string(30, 'c'));
    u.SetVersion11(1);
    EXPECT_EQ(u.Comment.size(), 28u);
}

TEST(ID3v1Assign, FromTextFrames) {
    EnsureEngine();
    struct Case { const char* id; std::u16string text; bool ok; int track; int genre; int version11; } cases[] = {
        {"TRCK", u"12/15", true, 12, 0, 1}, {"TRCK", u" 7 ", true, 7, 0, 1}, {"TRCK", u"/15", false, 0, 0, 0},
        {"TRCK", u"", false, 0, 0, 0},      {"TRCK", u"300", false, 0, 0, 0},  // no wrap into the byte
        {"TCON", u"(17)", true, 0, 17, 0},  {"TCON", u"Rock", true, 0, 17, 0}, {"TCON", u"Eurodisco", false, 0, 0, 0},
        {"TCON", u"(300)", false, 0, 0, 0}, {"TIT1", u"x", true, 0, 0, 0},     {"TCOM", u"x", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TDefaultTxxxFrame f;
        f.SetFrameID(c.id);
        f.Text = c.text;
        TID3v1Tag t;
        t.Version11 = 0;
        EXPECT_EQ(t.Assign(&f), c.ok) << c.id << " " << Utf16ToUtf8(c.text);
        EXPECT_EQ(t.Track, c.track) << c.id;
        EXPECT_EQ(t.Genre, c.genre) << c.id;
        EXPECT_EQ(t.Version11, c.version11) << c.id;
    }
    TDefaultTxxxFrame title;
    title.SetFrameID("TIT2");
    title.Text = u"M\u00FCde";
    TID3v1Tag t;
    EXPECT_TRUE(t.Assign(&title));
    EXPECT_EQ(t.Title, "M\xC3\xBC" "de");  // through the system code page (UTF-8 here)
    EXPECT_TRUE(t.Modified);
}

TEST(ID3v1Assign, FromTagCommentAndGenreFrame) {
    EnsureEngine();
    TID3v1Tag src;
    src.Title = "t";
    src.Comment = "c";
    src.Genre = 9;
    src.Track = 4;
    src.Version11 = 1;
    TID3v1Tag dst;
    EXPECT_TRUE(dst.Assign(&src));
    EXPECT_EQ(dst.Title, "t");
    EXPECT_EQ(dst.Track, 4);
    EXPECT_TRUE(dst.Modified);
    TCOMMFrame comm;
    comm.Text = u"hello";
    EXPECT_TRUE(dst.Assign(&comm));
    EXPECT_EQ(dst.Comment, "hello");
    TTCONFrame tcon;
    dst.Modified = false;
    EXPECT_FALSE(dst.Assign(&tcon));
    EXPECT_FALSE(dst.Modified);
}
