/*
 * Tests the text frame classes on their own: a body is loaded from a memory stream for a given
 * version, saved for a version and compared byte for byte. Load asserts the whole body was
 * consumed; Save asserts that GetDataSize predicts the bytes written, so each round trip also
 * checks the size reported before writing. Further tests cover list values, setters and the
 * Modified flag, the ids each class accepts, the versions a frame is valid for, byte order, and
 * Assign from other frames and from an ID3v1 tag.
 */
#include <gtest/gtest.h>

#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace {
// Version defaults to 0x0300; a frame that stops short of the body or reads past it fails the
// position check.
template <typename F>
void Load(F& f, const Bytes& body, uint16_t version = 0x0300) {
    TMemoryStream m = Mem(body);
    ASSERT_TRUE(f.LoadFromStream(m, version));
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
    // Encoding byte 3 is UTF-8; description and value each end with one zero.
    Bytes body = Cat({B({3}), Str("abc"), B({0}), Str("xyz"), B({0})});
    TTXXXFrame f;
    Load(f, body);
    EXPECT_EQ(f.Description, u"abc");
    EXPECT_EQ(f.Value, u"xyz");
    EXPECT_EQ(f.Encoding, teUTF8);
    EXPECT_FALSE(f.Modified);
    EXPECT_TRUE(f.Loaded);
    // 2.4 keeps the UTF-8 body as loaded.
    EXPECT_EQ(Save(f, 0x0400), body);
    TTXXXFrame g;
    Load(g, body);
    // Saved for 2.3, which has no UTF-8, the text becomes UTF-16 with encoding byte 1: each string
    // gets its own mark FF FE and a two-byte zero terminator.
    EXPECT_EQ(Save(g, 0x0300), Cat({B({1, 0xFF, 0xFE, 'a', 0, 'b', 0, 'c', 0, 0, 0, 0xFF, 0xFE, 'x', 0, 'y', 0, 'z', 0, 0, 0})}));
}

TEST(TXXXFrame, ListKeepsEveryValueAndMissingTerminator) {
    TTXXXFrame f;
    // With encoding 0 the zero-separated values after the description are v1 and v2.
    const Bytes body = Cat({B({0}), Str("d"), B({0}), Str("v1"), B({0}), Str("v2"), B({0})});
    Load(f, body, 0x0400);
    EXPECT_EQ(f.Value, u"v1");
    // The first value is Value, the rest go to MoreValues.
    EXPECT_EQ(f.MoreValues, TTextList{u"v2"});
    EXPECT_EQ(Save(f, 0x0400), body);
    // Readers of 2.3 take the values joined by "/".
    EXPECT_EQ(Save(f, 0x0300), Cat({B({0}), Str("d"), B({0}), Str("v1/v2"), B({0})}));
    // SetValue replaces the whole list.
    f.SetValue(u"one");
    EXPECT_TRUE(f.MoreValues.empty());
    TTXXXFrame g;
    // The body ends after the description without its zero: it still becomes the description, and
    // the value is empty.
    Load(g, Cat({B({0}), Str("only")}));
    EXPECT_EQ(g.Description, u"only");
    EXPECT_EQ(g.Value, u"");
}

TEST(TXXXFrame, EmptinessAndSetters) {
    TTXXXFrame f;
    EXPECT_TRUE(f.IsEmpty());
    EXPECT_EQ(f.GetFrameID(), "TXXX");
    EXPECT_EQ(f.FrameDescription, "User defined text information frame");
    // Spaces count as text for IsEmpty; setting the same value again leaves Modified false.
    f.SetValue(u"  ");
    EXPECT_FALSE(f.IsEmpty());
    EXPECT_TRUE(f.Modified);
    f.Modified = false;
    f.SetValue(u"  ");
    EXPECT_FALSE(f.Modified);
    f.SetDescription(u"d");
    EXPECT_TRUE(f.Modified);
}

TEST(DefaultTxxxFrame, TextListsKeepEveryValue) {
    // body after the encoding byte, the values read, the body written for 2.3 when
    // the frame came from a 2.4 tag.
    struct Case {
        std::string bytes;
        TTextList values;
        std::string saved23;
    } cases[] = {
        {std::string("One\0Two\0", 8), {u"One", u"Two"}, std::string("One/Two\0", 8)},
        {std::string("One\0Two", 7), {u"One", u"Two"}, std::string("One/Two\0", 8)},
        // One trailing zero ends the last value; more are padding, no empty values.
        {std::string("One\0", 4), {u"One"}, std::string("One\0", 4)},
        {std::string("One\0\0", 5), {u"One"}, std::string("One\0", 4)},
        {std::string("A\0\0B\0", 5), {u"A", u"", u"B"}, std::string("A//B\0", 5)},
        {std::string("", 0), {u""}, std::string("\0", 1)},
    };
    // Each case is loaded as 2.3 and as 2.4 from the same bytes, prefixed with encoding byte 0.
    for (const auto& c : cases) {
        for (uint16_t loadedAs : {0x0300, 0x0400}) {
            TDefaultTxxxFrame f;
            f.SetFrameID("TPE1");
            const Bytes body = Cat({B({0}), Str(c.bytes)});
            Load(f, body, loadedAs);
            EXPECT_EQ(f.GetTexts(), c.values) << c.bytes.size();
            EXPECT_EQ(f.GetText(), c.values.front());
            EXPECT_FALSE(f.Modified);
            // Written back value by value, each with its terminator. Zero bytes at the
            // end of a 2.3 text are padding to 2.3 readers: no empty 2.4 values.
            std::vector<std::u16string> values24 = c.values;
            while (loadedAs == 0x0300 && values24.size() > 1 && values24.back().empty()) values24.pop_back();
            TDefaultTxxxFrame again;
            again.SetFrameID("TPE1");
            // The 2.4 save is read back as 2.4 to compare the list it holds.
            Load(again, Save(f, 0x0400), 0x0400);
            EXPECT_EQ(again.GetTexts(), values24);
            // A list read from a 2.3 body goes back into 2.3 as it came; one from 2.4
            // is joined for the readers of 2.3.
            Bytes asItCame = B({0});
            for (const auto& v : c.values) asItCame = Cat({asItCame, Str(Utf16ToUtf8(v)), B({0})});
            // Zero padding after the last value stays in an untouched frame.
            const bool padded = c.bytes.size() >= 2 && c.bytes.substr(c.bytes.size() - 2) == std::string(2, '\0');
            if (padded) asItCame = body;
            // From 2.3 the expected body is the list as it came or the padded original; from 2.4
            // it is saved23, the values joined by "/".
            EXPECT_EQ(Save(f, 0x0300), loadedAs == 0x0300 ? asItCame : Cat({B({0}), Str(c.saved23)})) << c.bytes.size();
        }
    }
    // UTF-16: every value has its own byte-order mark.
    TDefaultTxxxFrame u16;
    u16.SetFrameID("TCOM");
    // Encoding byte 1: each of the two values has the mark FF FE and a two-byte zero after it.
    const Bytes wide = B({1, 0xFF, 0xFE, 'A', 0, 0, 0, 0xFF, 0xFE, 'B', 0, 0, 0});
    Load(u16, wide, 0x0400);
    EXPECT_EQ(u16.GetTexts(), (TTextList{u"A", u"B"}));
    EXPECT_EQ(Save(u16, 0x0400), wide);

    // SetText stores one text; SetTexts a list; only a change marks the frame.
    TDefaultTxxxFrame f;
    f.SetFrameID("TPE1");
    f.SetTexts({u"A", u"B"});
    EXPECT_TRUE(f.Modified);
    f.Modified = false;
    f.SetTexts({u"A", u"B"});
    EXPECT_FALSE(f.Modified);
    f.SetText(u"A");
    EXPECT_TRUE(f.Modified);
    EXPECT_EQ(f.GetTexts(), TTextList{u"A"});
    // A list whose first value is empty is not empty.
    f.SetTexts({u"", u"B"});
    EXPECT_FALSE(f.IsEmpty());
    f.SetTexts({u"", u""});
    EXPECT_TRUE(f.IsEmpty());
}

TEST(TextLists, SplitAndJoin) {
    // The display separator splits only where spaces surround the slash: "A / B" gives two values,
    // "AC/DC" stays one, and " / " gives two empty values.
    EXPECT_EQ(SplitTextList(u"A / B", kListDisplaySeparator), (TTextList{u"A", u"B"}));
    EXPECT_EQ(SplitTextList(u"AC/DC", kListDisplaySeparator), TTextList{u"AC/DC"});
    EXPECT_EQ(SplitTextList(u"", kListDisplaySeparator), TTextList{u""});
    EXPECT_EQ(SplitTextList(u" / ", kListDisplaySeparator), (TTextList{u"", u""}));
    // Joining for 2.3 keeps an empty value as an empty slot between slashes; no values give an
    // empty string.
    EXPECT_EQ(JoinTextList({u"A", u"", u"B"}, kV23ListSeparator), u"A//B");
    EXPECT_EQ(JoinTextList({}, kV23ListSeparator), u"");
}

TEST(DefaultTxxxFrame, EncodingByteAloneIsEmpty) {
    TDefaultTxxxFrame f;
    f.SetFrameID("TIT2");
    // A body of just the encoding byte loads as one empty text.
    Load(f, B({1}));
    EXPECT_EQ(f.GetText(), u"");
    EXPECT_TRUE(f.IsEmpty());
}

TEST(DefaultTxxxFrame, PlaceholderIdCannotBeSaved) {
    MessageRecorder rec;
    TDefaultTxxxFrame f;
    // Without SetFrameID the frame keeps the placeholder id Txxx, which SaveToStream refuses: it
    // throws, records message 6 and writes nothing.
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
        // The generic class takes upper-case T ids other than TXXX; the TXXX class takes only TXXX
        // in upper case.
        EXPECT_EQ(TDefaultTxxxFrame::CanHandleFrameID(MakeID4(c.id)), c.def) << c.id;
        EXPECT_EQ(TTXXXFrame::CanHandleFrameID(MakeID4(c.id)), c.txxx) << c.id;
    }
}

TEST(DefaultTxxxFrame, UnknownTextIdsAllowEveryVersion) {
    // A text id missing from the known-frames table must not make the file unsaveable.
    TDefaultTxxxFrame f;
    f.SetFrameID("TSOC");
    // TSOC gets every version; TDRC, a known id, is valid only for 2.4.
    EXPECT_EQ(f.GetValidVersions(), vvAll);
    TDefaultTxxxFrame g;
    g.SetFrameID("TDRC");
    EXPECT_EQ(g.GetValidVersions(), VVSet(vvID3v24));
}

TEST(DefaultTxxxFrame, ByteOrderFollowsLastStringRead) {
    TDefaultTxxxFrame f;
    f.SetFrameID("TIT2");
    Load(f, B({1, 0xFF, 0xFE, 'H', 0, 'i', 0, 0, 0}));
    // The mark FF FE sets little-endian and a save writes it back that way; a frame with no loaded
    // text writes FE FF, big-endian.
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
    // Assign copies text and encoding from another text frame and marks the target modified.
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
    // Only title, artist, album, year, track and genre take a value from the v1 tag; genre 255
    // becomes "(255)", and other ids return false with empty text.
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
    // Without the v1.1 flag there is no track, so TRCK is refused and its text and Modified stay
    // as they were.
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
    // Description and value are copied; the encoding keeps its default teUTF16_BOM.
    EXPECT_TRUE(dst.Assign(&src));
    EXPECT_EQ(dst.Description, u"d");
    EXPECT_EQ(dst.Value, u"v");
    EXPECT_EQ(dst.Encoding, teUTF16_BOM);  // the encoding is not copied
    TDefaultTxxxFrame other;
    other.SetFrameID("TIT2");
    // Assign fails across classes, in both directions shown.
    EXPECT_FALSE(dst.Assign(&other));
    TUnknownFrame unk;
    EXPECT_FALSE(other.Assign(&unk));
}
