/*
 * Exercises the URL link frames (a fixed-id URL frame and the user-defined one with an encoding
 * and a description), the play counter and the popularimeter. The tests cover body parsing and
 * writing for each tag version, how setters mark a frame modified or empty, loading when the
 * declared length exceeds the bytes present, which frame kinds Assign copies between, and round
 * trips through a song file. LoadFrameBody and SaveFrameBody work on bare frame bodies. The file
 * tests build whole tags with Tag and Frame, load them with TID3v2Class and compare the saved file
 * with the original.
 */
#include <gtest/gtest.h>

#include <limits>

#include "id3/DataFrames.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "id3/UrlFrames.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace {
// Version words with the major version in the high byte: 2.2, 2.3 and 2.4.
constexpr uint16_t kVersions[] = {0x0200, 0x0300, 0x0400};

// A counter stored wider than 64 bits loads as this all-ones value.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
}  // namespace

// ---------------------------------------------------------------- URL link frames

TEST(WURLFrame, BodiesLoadAndSave) {
    // Each body must give the same URL and saved bytes in every version. Saving always ends the
    // URL with one zero, drops anything after a terminator, and turns the UTF-8 form of a Latin-1
    // character back into its single byte.
    const struct {
        const char* what;
        Bytes body;
        std::string url;
        Bytes saved;
    } cases[] = {
        {"without terminator", Str("http://a.b/c"), "http://a.b/c", Cat({Str("http://a.b/c"), B({0})})},
        {"with terminator", Cat({Str("http://a"), B({0})}), "http://a", Cat({Str("http://a"), B({0})})},
        {"bytes after the terminator are dropped", Cat({Str("u"), B({0, 'x', 'y'})}), "u", B({'u', 0})},
        {"latin-1 characters", B({'h', 0xFC, 0}), "h\xC3\xBC", B({'h', 0xFC, 0})},
        {"only a zero byte", B({0}), "", B({0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint16_t version : kVersions) {
            TWURLFrame f;
            // A new URL frame carries a placeholder id that cannot be saved (see the next test),
            // so a real one is set first.
            f.SetFrameID("WOAR");
            LoadFrameBody(f, c.body, version);
            EXPECT_EQ(f.URL, c.url);
            EXPECT_EQ(f.IsEmpty(), c.url.empty());
            EXPECT_EQ(SaveFrameBody(f, version), c.saved);
        }
    }
}

// The placeholder id passes the size query but fails the save with an exception and one reported
// message. The stream stays empty, and the frame remains Modified from SetURL.
TEST(WURLFrame, PlaceholderIdCannotBeSaved) {
    TWURLFrame f;
    EXPECT_EQ(f.GetFrameID(), "Wxxx");
    EXPECT_TRUE(f.IsEmpty());
    f.SetURL("http://x");
    EXPECT_EQ(f.GetDataSize(0x0300), 9u);
    MessageRecorder rec;
    TMemoryStream out;
    try {
        f.SaveToStream(out, 0x0300);
        FAIL() << "no exception";
    } catch (const EMortelFrameIDInvalid& e) {
        EXPECT_EQ(e.Message(), u"Invalid frame ID \"Wxxx\" on save. You have to assign the correct frame ID prior saving!");
    }
    EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"7: Invalid frame ID \"Wxxx\" on save"});
    EXPECT_EQ(out.Size(), 0);
    EXPECT_TRUE(f.Modified);
}

// CreateFrameForID takes the valid versions and description from the known-frames table. An id
// absent from the table gets vvAll and an empty description.
TEST(WURLFrame, FactoryAndVersions) {
    EnsureEngine();
    const struct {
        const char* id;
        TValidVersions versions;
        const char* description;
    } cases[] = {
        {"WOAR", vvAll, "Official artist/performer webpage"},
        {"WORS", TValidVersions(VVSet(vvID3v23) | VVSet(vvID3v24)), "Official internet radio station homepage"},
        // Ids missing from the known-frames table stay saveable in every version.
        {"WFED", vvAll, ""},
        {"W123", vvAll, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto f = CreateFrameForID(MakeID4(c.id));
        auto* w = dynamic_cast<TWURLFrame*>(f.get());
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->GetFrameID(), c.id);
        EXPECT_EQ(w->GetValidVersions(), c.versions);
        EXPECT_EQ(w->FrameDescription, c.description);
    }
    EXPECT_TRUE(IsFrameIDValidForVersion(MakeID4("WFED"), 0x0300));
    EXPECT_TRUE(IsFrameIDValidForVersion(MakeID4("WFED"), 0x0400));
    // Name lookup accepts the lower-case name and the 2.2 name; "WAR" becomes a frame with the 2.3
    // id WOAR.
    EXPECT_NE(dynamic_cast<TWXXXFrame*>(CreateFrameByName("wxxx").get()), nullptr);
    EXPECT_NE(dynamic_cast<TWXXXFrame*>(CreateFrameByName("WXX").get()), nullptr);
    auto war = CreateFrameByName("WAR");
    EXPECT_NE(dynamic_cast<TWURLFrame*>(war.get()), nullptr);
    EXPECT_EQ(war->GetFrameID(), "WOAR");
    // TWURLFrame takes W ids other than WXXX, and TWXXXFrame does not take the other W ids, so
    // each id goes to exactly one of the two classes.
    EXPECT_TRUE(TWURLFrame::CanHandleFrameID(MakeID4("WXXY")));
    EXPECT_FALSE(TWURLFrame::CanHandleFrameID(MakeID4("WXXX")));
    EXPECT_FALSE(TWURLFrame::CanHandleFrameID(MakeID4("AXXX")));
    EXPECT_FALSE(TWXXXFrame::CanHandleFrameID(MakeID4("WOAR")));
}

// An extra zero after the description is skipped on load and not written back. An unterminated URL
// gains its terminator. A UTF-16 byte-order mark keeps its byte order on save. An encoding byte
// alone saves as the encoding, an empty description and an empty URL.
TEST(WXXXFrame, BodiesLoadAndSave) {
    const struct {
        const char* what;
        Bytes body;
        TTextEncoding encoding;
        std::u16string description;
        std::string url;
        Bytes saved;  // empty: the body itself
    } cases[] = {
        {"latin-1", Cat({B({0}), Str("desc"), B({0}), Str("http://u"), B({0})}), teISO8859_1, u"desc", "http://u", {}},
        {"latin-1 second terminator", Cat({B({0}), Str("desc"), B({0, 0}), Str("http://u")}), teISO8859_1, u"desc",
         "http://u", Cat({B({0}), Str("desc"), B({0}), Str("http://u"), B({0})})},
        {"latin-1 single terminator, url unterminated", Cat({B({0}), Str("desc"), B({0}), Str("http://u")}),
         teISO8859_1, u"desc", "http://u", Cat({B({0}), Str("desc"), B({0}), Str("http://u"), B({0})})},
        {"utf-16 second terminator", Cat({B({2, 0, 'd', 0, 0, 0, 0}), Str("u")}), teUTF16, u"d", "u",
         Cat({B({2, 0, 'd', 0, 0}), Str("u"), B({0})})},
        {"utf-16 with mark, little-endian", Cat({B({1, 0xFF, 0xFE, 'd', 0, 0, 0}), Str("u"), B({0})}), teUTF16_BOM,
         u"d", "u", {}},
        {"utf-16 with mark, big-endian", Cat({B({1, 0xFE, 0xFF, 0, 'd', 0, 0}), Str("u"), B({0})}), teUTF16_BOM,
         u"d", "u", {}},
        {"utf-8", Cat({B({3, 0xC3, 0x84, 0}), Str("u"), B({0})}), teUTF8, u"\u00C4", "u", {}},
        {"empty description", Cat({B({0, 0}), Str("u"), B({0})}), teISO8859_1, u"", "u", {}},
        {"encoding byte only", B({0}), teISO8859_1, u"", "", B({0, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TWXXXFrame f;
        // Loaded as 2.4 so that all four encodings, UTF-8 included, are accepted.
        LoadFrameBody(f, c.body, 0x0400);
        EXPECT_EQ(f.Encoding, c.encoding);
        EXPECT_EQ(f.Description, c.description);
        EXPECT_EQ(f.URL, c.url);
        EXPECT_EQ(SaveFrameBody(f, 0x0400), c.saved.empty() ? c.body : c.saved);
    }
}

// A new frame starts as UTF-16 with a byte-order mark and stays empty until it has a description.
TEST(WXXXFrame, EncodingAdjustedBelow24AndUnknownEncodingFails) {
    TWXXXFrame f;
    EXPECT_EQ(f.GetFrameID(), "WXXX");
    EXPECT_EQ(f.Encoding, teUTF16_BOM);
    EXPECT_TRUE(f.IsEmpty());
    f.SetDescription(u"d");
    EXPECT_TRUE(f.Modified);
    EXPECT_FALSE(f.IsEmpty());
    // A new frame writes its strings big-endian.
    EXPECT_EQ(SaveFrameBody(f, 0x0300), B({1, 0xFE, 0xFF, 0, 'd', 0, 0, 0}));

    TWXXXFrame g;
    LoadFrameBody(g, Cat({B({3}), Str("d"), B({0}), Str("u"), B({0})}), 0x0400);
    // Saving as 2.3 replaces UTF-8, which that version lacks, with UTF-16 and a little-endian
    // mark. It also changes the frame's own Encoding, as the next line checks.
    EXPECT_EQ(SaveFrameBody(g, 0x0300), Cat({B({1, 0xFF, 0xFE, 'd', 0, 0, 0}), Str("u"), B({0})}));
    EXPECT_EQ(g.Encoding, teUTF16_BOM);

    TWXXXFrame h;
    // Encoding byte 7 is no known encoding; the frame still reads its strings but becomes
    // teUnknown.
    LoadFrameBody(h, Cat({B({7}), Str("d"), B({0}), Str("u"), B({0})}));
    EXPECT_EQ(h.Encoding, teUnknown);
    EXPECT_EQ(h.Description, u"d");
    EXPECT_EQ(h.URL, "u");
    MessageRecorder rec;
    try {
        h.GetDataSize(0x0300);
        FAIL() << "no exception";
    } catch (const EMortelTextEncodingInvalid& e) {
        EXPECT_EQ(e.Message(), u"frame \"WXXX\": text encoding teUnknown is invalid!");
    }
    TMemoryStream out;
    EXPECT_THROW(h.SaveToStream(out, 0x0300), EMortelTextEncodingInvalid);
    EXPECT_EQ(out.Size(), 0);
    // Two identical messages: one from GetDataSize and one from the failed SaveToStream, which
    // writes nothing.
    EXPECT_EQ(rec.Utf8(), (std::vector<std::string>{"5: text encoding teUnknown is invalid for frame WXXX",
                                                    "5: text encoding teUnknown is invalid for frame WXXX"}));
}

// A declared length far above the bytes present still loads what is there. A zero length on an
// empty stream succeeds and leaves a new WXXX frame with its default encoding, still empty.
TEST(UrlFrames, LyingLengthAndEmptyBodies) {
    TWURLFrame w;
    w.SetFrameID("WCOM");
    TMemoryStream m = Mem(Str("abc"));
    w.DataLength = 0xFFFFFFFF;
    ASSERT_TRUE(w.LoadFromStream(m, 0x0300));
    EXPECT_EQ(w.URL, "abc");

    TWXXXFrame x;
    TMemoryStream m2 = Mem(B({0, 'd', 0, 0}));
    x.DataLength = 0xFFFFFFFF;
    ASSERT_TRUE(x.LoadFromStream(m2, 0x0300));
    EXPECT_EQ(x.Description, u"d");
    EXPECT_EQ(x.URL, "");

    TWXXXFrame y;
    TMemoryStream empty;
    y.DataLength = 0;
    ASSERT_TRUE(y.LoadFromStream(empty, 0x0300));
    EXPECT_EQ(y.Encoding, teUTF16_BOM);
    EXPECT_TRUE(y.IsEmpty());
}

// ---------------------------------------------------------------- counters

TEST(PCNTFrame, CountersLoadAndSave) {
    // The counter is big-endian and may have any width. Fewer than four bytes widen to four on
    // save. An unchanged loaded counter is written back with its loaded width, even above
    // 0x7FFFFFFF. More than 64 bits of value loads as kMax, yet saves as the original bytes.
    const struct {
        const char* what;
        Bytes body;
        uint64_t counter;
        Bytes saved;  // empty: the body itself
    } cases[] = {
        {"four bytes", B({0, 0, 1, 0}), 256, {}},
        {"two bytes widen to four", B({1, 0}), 256, B({0, 0, 1, 0})},
        {"one byte", B({7}), 7, B({0, 0, 0, 7})},
        {"four bytes above $7FFFFFFF stay four", B({0x80, 0, 0, 0}), 0x80000000u, {}},
        {"all ones in four bytes", B({0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFu, {}},
        {"five bytes keep their width", B({1, 0, 0, 0, 0}), 4294967296ull, {}},
        {"eight bytes all ones are not negative", Bytes(8, 0xFF), kMax, {}},
        {"nine bytes with a small value", B({0, 0, 0, 0, 0, 0, 0, 0, 5}), 5, {}},
        {"nine bytes beyond 64 bits", B({1, 0, 0, 0, 0, 0, 0, 0, 0}), kMax, {}},
        {"twelve bytes", B({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0}), 512, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint16_t version : kVersions) {
            TPCNTFrame f;
            LoadFrameBody(f, c.body, version);
            EXPECT_EQ(f.Counter, c.counter);
            // Every counter here is nonzero, so the frame is never empty.
            EXPECT_FALSE(f.IsEmpty());
            EXPECT_EQ(SaveFrameBody(f, version), c.saved.empty() ? c.body : c.saved);
        }
    }
}

// SetCounter with the value already held does not mark the frame modified. A changed counter takes
// four bytes up to 0x7FFFFFFF and eight bytes from 0x80000000 on.
TEST(PCNTFrame, NewAndChangedCountersTakeFourOrEightBytes) {
    TPCNTFrame f;
    EXPECT_EQ(f.GetFrameID(), "PCNT");
    EXPECT_EQ(f.FrameDescription, "Play counter");
    EXPECT_TRUE(f.IsEmpty());
    EXPECT_EQ(SaveFrameBody(f), B({0, 0, 0, 0}));
    f.SetCounter(0);
    EXPECT_FALSE(f.Modified);
    const struct {
        uint64_t value;
        Bytes saved;
    } cases[] = {
        {1, B({0, 0, 0, 1})},
        {0x7FFFFFFF, B({0x7F, 0xFF, 0xFF, 0xFF})},
        {0x80000000u, B({0, 0, 0, 0, 0x80, 0, 0, 0})},
        {4294967296ull, B({0, 0, 0, 1, 0, 0, 0, 0})},
        {kMax, Bytes(8, 0xFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        f.SetCounter(c.value);
        EXPECT_TRUE(f.Modified);
        EXPECT_EQ(SaveFrameBody(f), c.saved);
    }
    // A loaded wide counter that is changed is written afresh.
    TPCNTFrame g;
    // A ten-byte loaded counter set to 10 is written in four bytes, not in its loaded width.
    LoadFrameBody(g, B({0, 0, 0, 0, 0, 0, 0, 0, 0, 9}));
    g.SetCounter(10);
    EXPECT_EQ(SaveFrameBody(g), B({0, 0, 0, 10}));
    // A zero counter makes the frame empty, also when it was stored wide.
    TPCNTFrame z;
    // Nine zero bytes load as 0, and a zero counter makes the frame empty.
    LoadFrameBody(z, Bytes(9, 0));
    EXPECT_EQ(z.Counter, 0u);
    EXPECT_TRUE(z.IsEmpty());
}

TEST(PCNTFrame, LyingLengthAndEmptyBody) {
    TPCNTFrame f;
    TMemoryStream m = Mem(B({0, 0, 0, 3}));
    // The length claims far more than the four bytes present; only those four are read.
    f.DataLength = 0x7FFFFFFF;
    ASSERT_TRUE(f.LoadFromStream(m, 0x0300));
    EXPECT_EQ(f.Counter, 3u);
    EXPECT_EQ(SaveFrameBody(f), B({0, 0, 0, 3}));

    TPCNTFrame g;
    g.Counter = 4;
    TMemoryStream empty;
    g.DataLength = 0;
    // An empty body reads nothing, so the counter set before the load stays 4.
    ASSERT_TRUE(g.LoadFromStream(empty, 0x0300));
    EXPECT_EQ(g.Counter, 4u);
}

// The e-mail is zero-terminated, followed by the rating byte and a counter in the remaining bytes
// of any width. Zero to three counter bytes save as four. A body without a terminator gives its
// last byte to the rating: "abc" loads as e-mail "ab" with rating 'c' and saves with a terminator
// and a four-byte zero counter.
TEST(POPMFrame, BodiesLoadAndSave) {
    const struct {
        const char* what;
        Bytes body;
        std::string email;
        uint8_t rating;
        uint64_t counter;
        Bytes saved;  // empty: the body itself
    } cases[] = {
        {"full", Cat({Str("a@b"), B({0, 0xC4, 0, 0, 0, 9})}), "a@b", 0xC4, 9, {}},
        {"no counter", Cat({Str("a@b"), B({0, 0x40})}), "a@b", 0x40, 0, Cat({Str("a@b"), B({0, 0x40, 0, 0, 0, 0})})},
        {"short counter", Cat({Str("a@b"), B({0, 1, 2})}), "a@b", 1, 2, Cat({Str("a@b"), B({0, 1, 0, 0, 0, 2})})},
        {"six-byte counter", Cat({Str("a@b"), B({0, 1, 1, 0, 0, 0, 0, 0})}), "a@b", 1, 0x010000000000ull, {}},
        {"eight bytes all ones", Cat({Str("x"), B({0, 255}), Bytes(8, 0xFF)}), "x", 255, kMax, {}},
        {"ten-byte counter", Cat({Str("x"), B({0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1})}), "x", 3, 257, {}},
        {"empty e-mail", B({0, 5, 0, 0, 0, 1}), "", 5, 1, {}},
        {"e-mail without terminator leaves its last byte as rating", Str("abc"), "ab", 'c', 0,
         B({'a', 'b', 0, 'c', 0, 0, 0, 0})},
        {"rating only", B({9}), "", 9, 0, B({0, 9, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint16_t version : kVersions) {
            TPOPMFrame f;
            LoadFrameBody(f, c.body, version);
            EXPECT_EQ(f.Email, c.email);
            EXPECT_EQ(f.Rating, c.rating);
            EXPECT_EQ(f.Counter, c.counter);
            EXPECT_EQ(SaveFrameBody(f, version), c.saved.empty() ? c.body : c.saved);
        }
    }
}

// A new frame has a default e-mail with rating 0 and counter 0, and is not empty. Its body of 23
// bytes is the e-mail's 17 bytes, a terminator, the rating and four counter bytes.
TEST(POPMFrame, NewFrameSettersAndEmptiness) {
    TPOPMFrame f;
    EXPECT_EQ(f.GetFrameID(), "POPM");
    EXPECT_EQ(f.FrameDescription, "Popularimeter");
    EXPECT_EQ(f.Email, "Mortel by Rondal7");
    EXPECT_FALSE(f.IsEmpty());
    const Bytes fresh = Cat({Str("Mortel by Rondal7"), B({0, 0, 0, 0, 0, 0})});
    EXPECT_EQ(fresh.size(), 23u);
    EXPECT_EQ(SaveFrameBody(f), fresh);

    // Setting the values already held leaves Modified false.
    f.SetEmail("Mortel by Rondal7");
    f.SetRating(0);
    f.SetCounter(0);
    EXPECT_FALSE(f.Modified);
    // An empty e-mail with rating and counter both zero makes the frame empty; a nonzero rating or
    // counter makes it non-empty again.
    f.SetEmail("");
    EXPECT_TRUE(f.Modified);
    EXPECT_TRUE(f.IsEmpty());
    f.Modified = false;
    f.SetRating(1);
    EXPECT_TRUE(f.Modified);
    EXPECT_FALSE(f.IsEmpty());
    f.SetRating(0);
    f.Modified = false;
    f.SetCounter(0x80000000u);
    EXPECT_TRUE(f.Modified);
    EXPECT_FALSE(f.IsEmpty());
    // Empty e-mail terminator, rating 0, then the counter in eight bytes because it is at least
    // 0x80000000.
    EXPECT_EQ(SaveFrameBody(f), B({0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0}));

    // Lying length: only the bytes present are read.
    TPOPMFrame g;
    TMemoryStream m = Mem(Cat({Str("e"), B({0, 7, 0, 0, 0, 1})}));
    g.DataLength = 0xFFFFFFFF;
    ASSERT_TRUE(g.LoadFromStream(m, 0x0300));
    EXPECT_EQ(g.Email, "e");
    EXPECT_EQ(g.Rating, 7);
    EXPECT_EQ(g.Counter, 1u);
}

// ---------------------------------------------------------------- copying

TEST(UrlFrameAssign, RowsOfTheTable) {
    TWURLFrame w;
    w.SetFrameID("WOAR");
    w.URL = "http://w";
    TWXXXFrame x;
    x.Description = u"desc";
    x.URL = "http://x";

    TWURLFrame w2;
    EXPECT_TRUE(w2.Assign(&w));
    EXPECT_EQ(w2.URL, "http://w");
    EXPECT_TRUE(w2.Modified);
    EXPECT_EQ(w2.GetFrameID(), "Wxxx");  // the id is not copied
    TWURLFrame w3;
    EXPECT_TRUE(w3.Assign(&x));
    EXPECT_EQ(w3.URL, "http://x");

    TWXXXFrame x2;
    x2.Description = u"mine";
    EXPECT_TRUE(x2.Assign(&x));
    EXPECT_EQ(x2.URL, "http://x");
    EXPECT_EQ(x2.Description, u"mine");
    TWXXXFrame x3;
    EXPECT_TRUE(x3.Assign(&w));
    EXPECT_EQ(x3.URL, "http://w");
    EXPECT_TRUE(x3.Description.empty());

    // Same URL: true, but nothing changed.
    TWURLFrame w4;
    w4.URL = "http://w";
    EXPECT_TRUE(w4.Assign(&w));
    EXPECT_FALSE(w4.Modified);

    TTXXXFrame t;
    TPCNTFrame pc;
    EXPECT_FALSE(w2.Assign(&t));
    EXPECT_FALSE(x2.Assign(&pc));
    EXPECT_FALSE(w2.Assign(nullptr));

    pc.Counter = 42;
    TPCNTFrame pc2;
    EXPECT_TRUE(pc2.Assign(&pc));
    EXPECT_EQ(pc2.Counter, 42u);
    EXPECT_TRUE(pc2.Modified);
    TPOPMFrame pm;
    EXPECT_FALSE(pc2.Assign(&pm));
    EXPECT_FALSE(pm.Assign(&pc));

    // All three popularimeter fields are copied, including a counter above 32 bits.
    TPOPMFrame src;
    src.Email = "a@b";
    src.Rating = 200;
    src.Counter = 5000000000ull;
    TPOPMFrame dst;
    EXPECT_TRUE(dst.Assign(&src));
    EXPECT_EQ(dst.Email, "a@b");
    EXPECT_EQ(dst.Rating, 200);
    EXPECT_EQ(dst.Counter, 5000000000ull);
    EXPECT_TRUE(dst.Modified);
    EXPECT_FALSE(dst.Assign(&w));
}

// ---------------------------------------------------------------- through a file

TEST(UrlFramesFile, UnchangedTagsSaveByteForByteInEveryVersion) {
    EnsureEngine();
    const Bytes url = Cat({Str("http://artist"), B({0})});
    const Bytes wxxx = Cat({B({1, 0xFF, 0xFE, 'h', 0, 0, 0}), Str("http://home"), B({0})});
    // A ten-byte counter holding 42, which must keep its width through the save.
    const Bytes wide = B({0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2A});
    // Seven counter bytes 0, 0, 0, 1, 0, 0, 0 hold 0x01000000.
    const Bytes popm = Cat({Str("me@x"), B({0, 0xFF, 0, 0, 0, 1, 0, 0, 0})});
    struct Case {
        int major;
        Bytes frames;
    };
    const Case cases[] = {
        {2, Cat({Frame(2, "WAR", url), Frame(2, "WXX", wxxx), Frame(2, "CNT", wide), Frame(2, "POP", popm)})},
        {3, Cat({Frame(3, "WOAR", url), Frame(3, "WFED", url), Frame(3, "WXXX", wxxx), Frame(3, "PCNT", wide),
                 Frame(3, "POPM", popm)})},
        {4, Cat({Frame(4, "WORS", url), Frame(4, "WFED", url), Frame(4, "WXXX", wxxx), Frame(4, "PCNT", wide),
                 Frame(4, "POPM", popm)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.major);
        TempDir dir;
        const auto path = dir / "song.mp3";
        const Bytes file = Cat({Tag(c.major, c.frames, 32), FakeAudio(3000)});
        WriteFile(path, file);
        CurrentFile = U16Path(path);
        MessageRecorder rec;
        {
            TID3v2Class tag(U16Path(path));
            auto* w = tag.FindFrameByClass<TWURLFrame>();
            auto* x = tag.FindFrameByClass<TWXXXFrame>();
            auto* pc = tag.FindFrameByClass<TPCNTFrame>();
            auto* pm = tag.FindFrameByClass<TPOPMFrame>();
            ASSERT_TRUE(w && x && pc && pm);
            EXPECT_EQ(w->URL, "http://artist");
            EXPECT_EQ(x->Description, u"h");
            EXPECT_EQ(x->URL, "http://home");
            EXPECT_EQ(pc->Counter, 42u);
            EXPECT_EQ(pm->Counter, 0x01000000u);
            // Majors 2, 3 and 4 map to the version values 0, 1 and 2; after normalising, the tag
            // must still be valid for its own version, including the ids absent from the table.
            tag.NormalizeFrames();
            EXPECT_TRUE(VVHas(tag.GetTagValidVersions(), static_cast<TValidVersion>(c.major - 2)));
            // The version word puts the major in the high byte, e.g. 3 becomes 0x0300.
            tag.Save(static_cast<uint16_t>(c.major << 8));
        }
        // Unchanged frames must give back the identical file without reporting any message.
        EXPECT_TRUE(ReadFile(path) == file);
        EXPECT_TRUE(rec.texts.empty());
    }
}

TEST(UrlFramesFile, ChangedValuesSurviveAReload) {
    EnsureEngine();
    TempDir dir;
    const auto path = dir / "song.mp3";
    WriteFile(path, Cat({Tag(3, Cat({Frame(3, "WCOM", Str("http://old")), Frame(3, "PCNT", B({0, 0, 0, 0, 0, 1})),
                                     Frame(3, "POPM", Cat({Str("a"), B({0, 1})}))})),
                         FakeAudio(1000)}));
    CurrentFile = U16Path(path);
    {
        TID3v2Class tag(U16Path(path));
        auto* w = tag.FindFrameByClass<TWURLFrame>();
        auto* pc = tag.FindFrameByClass<TPCNTFrame>();
        auto* pm = tag.FindFrameByClass<TPOPMFrame>();
        ASSERT_TRUE(w && pc && pm);
        w->SetURL("http://new");
        // A value above 0x7FFFFFFF, so the changed counter is written in eight bytes and must
        // reload whole.
        pc->SetCounter(0xFFFFFFFFFFull);
        pm->SetRating(0xC0);
        auto added = CreateFrameByName("WXXX");
        static_cast<TWXXXFrame*>(added.get())->SetURL("http://added");
        tag.AddFrame(std::move(added));
        // Saved as 2.4 from a 2.3 file; the reload below must find the URL frame still under WCOM.
        tag.Save(0x0400);
    }
    {
        TID3v2Class tag(U16Path(path));
        auto* w = tag.FindFrameByClass<TWURLFrame>();
        auto* x = tag.FindFrameByClass<TWXXXFrame>();
        auto* pc = tag.FindFrameByClass<TPCNTFrame>();
        auto* pm = tag.FindFrameByClass<TPOPMFrame>();
        ASSERT_TRUE(w && x && pc && pm);
        EXPECT_EQ(w->GetFrameID(), "WCOM");
        EXPECT_EQ(w->URL, "http://new");
        EXPECT_EQ(x->URL, "http://added");
        EXPECT_EQ(pc->Counter, 0xFFFFFFFFFFull);
        EXPECT_EQ(pm->Email, "a");
        EXPECT_EQ(pm->Rating, 0xC0);
        // The loaded popularimeter had no counter bytes, so its counter reads 0 after the rating
        // change.
        EXPECT_EQ(pm->Counter, 0u);
    }
}
