#include <gtest/gtest.h>

#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

namespace {
template <typename F>
void Load(F& f, const Bytes& body) {
    TMemoryStream m = Mem(body);
    f.DataLength = static_cast<uint32_t>(body.size());
    ASSERT_TRUE(f.LoadFromStream(m, 0x0300));
    EXPECT_EQ(m.Position(), static_cast<int64_t>(body.size()));
}

template <typename F>
Bytes Save(F& f, uint16_t version) {
    TMemoryStream out;
    EXPECT_TRUE(f.SaveToStream(out, version));
    EXPECT_EQ(f.GetDataSize(version), static_cast<uint32_t>(out.Size()));
    return out.Bytes();
}
}  // namespace

TEST(TXXXFrame, Utf8BodyBySaveVersion) {
    Bytes body = Cat({B({3}), Str("abc"), B({0}), Str("xyz"), B({0})});
    TTXXXFrame f;
    Load(f, body);
    EXPECT_EQ(f.Description, u"abc");
    EXPECT_EQ(f.Value, u"xyz");
    EXPECT_EQ(f.Encoding, teUTF8);
    EXPECT_FALSE(f.Modified);
    EXPECT_TRUE(f.Loaded);
    EXPECT_EQ(Save(f, 0x0400), body);
    TTXXXFrame g;
    Load(g, body);
    EXPECT_EQ(Save(g, 0x0300), Cat({B({1, 0xFF, 0xFE, 'a', 0, 'b', 0, 'c', 0, 0, 0, 0xFF, 0xFE, 'x', 0, 'y', 0, 'z', 0, 0, 0})}));
}

TEST(TXXXFrame, ListKeepsFirstValueAndMissingTerminator) {
    TTXXXFrame f;
    Load(f, Cat({B({0}), Str("d"), B({0}), Str("v1"), B({0}), Str("v2"), B({0})}));
    EXPECT_EQ(f.Value, u"v1");
    EXPECT_EQ(Save(f, 0x0400), Cat({B({0}), Str("d"), B({0}), Str("v1"), B({0})}));
    TTXXXFrame g;
    Load(g, Cat({B({0}), Str("only")}));
    EXPECT_EQ(g.Description, u"only");
    EXPECT_EQ(g.Value, u"");
}

TEST(TXXXFrame, EmptinessAndSetters) {
    TTXXXFrame f;
    EXPECT_TRUE(f.IsEmpty());
    EXPECT_EQ(f.GetFrameID(), "TXXX");
    EXPECT_EQ(f.FrameDescription, "User defined text information frame");
    f.SetValue(u"  ");
    EXPECT_FALSE(f.IsEmpty());
    EXPECT_TRUE(f.Modified);
    f.Modified = false;
    f.SetValue(u"  ");
    EXPECT_FALSE(f.Modified);
    f.SetDescription(u"d");
    EXPECT_TRUE(f.Modified);
}

TEST(DefaultTxxxFrame, FirstStringOnly) {
    TDefaultTxxxFrame f;
    f.SetFrameID("TIT2");
    Load(f, Cat({B({0}), Str("One"), B({0}), Str("Two"), B({0})}));
    EXPECT_EQ(f.GetText(), u"One");
    EXPECT_FALSE(f.Modified);
    EXPECT_EQ(Save(f, 0x0300), Cat({B({0}), Str("One"), B({0})}));
}

TEST(DefaultTxxxFrame, EncodingByteAloneIsEmpty) {
    TDefaultTxxxFrame f;
    f.SetFrameID("TIT2");
    Load(f, B({1}));
    EXPECT_EQ(f.GetText(), u"");
    EXPECT_TRUE(f.IsEmpty());
}

TEST(DefaultTxxxFrame, PlaceholderIdCannotBeSaved) {
    MessageRecorder rec;
    TDefaultTxxxFrame f;
    f.SetText(u"x");
    TMemoryStream out;
    try {
        f.SaveToStream(out, 0x0300);
        FAIL() << "no exception";
    } catch (const EMortelFrameIDInvalid& e) {
        EXPECT_EQ(e.Message(),
                  u"Invalid frame ID \"Txxx\" on save. You have to assign the correct frame ID prior saving!");
    }
    EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"6: Invalid frame ID \"Txxx\" on save"});
    EXPECT_EQ(out.Size(), 0);
}

TEST(DefaultTxxxFrame, WhichIdsItTakes) {
    struct Case { const char* id; bool def; bool txxx; } cases[] = {
        {"TIT2", true, false}, {"TCOM", true, false}, {"TXXX", false, true},
        {"TxXx", false, false}, {"WXYZ", false, false}, {"tIT2", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TDefaultTxxxFrame::CanHandleFrameID(MakeID4(c.id)), c.def) << c.id;
        EXPECT_EQ(TTXXXFrame::CanHandleFrameID(MakeID4(c.id)), c.txxx) << c.id;
    }
}

TEST(DefaultTxxxFrame, UnknownTextIdsAllowEveryVersion) {
    // A text id missing from the known-frames table must not make the file unsaveable.
    TDefaultTxxxFrame f;
    f.SetFrameID("TSOC");
    EXPECT_EQ(f.GetValidVersions(), vvAll);
    TDefaultTxxxFrame g;
    g.SetFrameID("TDRC");
    EXPECT_EQ(g.GetValidVersions(), VVSet(vvID3v24));
}

TEST(DefaultTxxxFrame, ByteOrderFollowsLastStringRead) {
    TDefaultTxxxFrame f;
    f.SetFrameID("TIT2");
    Load(f, B({1, 0xFF, 0xFE, 'H', 0, 'i', 0, 0, 0}));
    EXPECT_EQ(f.ByteOrder, utf16LittleEndian);
    EXPECT_EQ(Save(f, 0x0300), B({1, 0xFF, 0xFE, 'H', 0, 'i', 0, 0, 0}));
    TDefaultTxxxFrame fresh;
    fresh.SetFrameID("TIT2");
    fresh.SetText(u"Hi");
    EXPECT_EQ(Save(fresh, 0x0300), B({1, 0xFE, 0xFF, 0, 'H', 0, 'i', 0, 0}));
}

TEST(TextAssign, FromTextFramesAndID3v1) {
    TDefaultTxxxFrame src;
    src.SetFrameID("TPE1");
    src.SetText(u"Ärzte");
    src.Encoding = teUTF8;
    TDefaultTxxxFrame dst;
    dst.SetFrameID("TIT2");
    EXPECT_TRUE(dst.Assign(&src));
    EXPECT_EQ(dst.GetText(), u"Ärzte");
    EXPECT_EQ(dst.Encoding, teUTF8);
    EXPECT_TRUE(dst.Modified);

    TID3v1Tag v1;
    v1.Title = "T\xFC";  // ISO-8859-1, as on the wire
    v1.Artist = "A";
    v1.Album = "Al";
    v1.Year = "1999";
    v1.Genre = 255;
    v1.Track = 7;
    v1.Version11 = 1;
    struct Case { const char* id; bool ok; std::u16string text; } cases[] = {
        {"TIT2", true, u"T\u00FC"}, {"TPE1", true, u"A"},  {"TALB", true, u"Al"}, {"TYER", true, u"1999"},
        {"TRCK", true, u"7"},       {"TCON", true, u"(255)"}, {"TIT1", false, u""}, {"TPE2", false, u""},
        {"TCOM", false, u""},
    };
    for (const auto& c : cases) {
        TDefaultTxxxFrame f;
        f.SetFrameID(c.id);
        EXPECT_EQ(f.Assign(&v1), c.ok) << c.id;
        EXPECT_EQ(f.GetText(), c.text) << c.id;
    }
    v1.Version11 = 0;
    TDefaultTxxxFrame trck;
    trck.SetFrameID("TRCK");
    trck.SetText(u"3");
    trck.Modified = false;
    EXPECT_FALSE(trck.Assign(&v1));
    EXPECT_EQ(trck.GetText(), u"3");
    EXPECT_FALSE(trck.Modified);
}

TEST(TextAssign, TXXXOnlyFromTXXX) {
    TTXXXFrame src;
    src.SetDescription(u"d");
    src.SetValue(u"v");
    src.Encoding = teISO8859_1;
    TTXXXFrame dst;
    EXPECT_TRUE(dst.Assign(&src));
    EXPECT_EQ(dst.Description, u"d");
    EXPECT_EQ(dst.Value, u"v");
    EXPECT_EQ(dst.Encoding, teUTF16_BOM);  // the encoding is not copied
    TDefaultTxxxFrame other;
    other.SetFrameID("TIT2");
    EXPECT_FALSE(dst.Assign(&other));
    TUnknownFrame unk;
    EXPECT_FALSE(other.Assign(&unk));
}
