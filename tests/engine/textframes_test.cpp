#include <gtest/gtest.h>

#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

namespace {
TMemoryStream Mem(const Bytes& b) {
    TMemoryStream m;
    m.Assign(b.data(), b.size());
    return m;
}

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
