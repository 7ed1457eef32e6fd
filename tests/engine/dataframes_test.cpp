/*
 * Tests the ID3v2 frames that pair an owner string with raw bytes (PRIV, UFID, GRID, ENCR) and the
 * music CD identifier frame (MCDI). Bodies are loaded and saved through in-memory streams, and
 * OwnerView lets one table of cases drive all four owner frames through the same accessors. The
 * checks cover round trips in versions 2.2, 2.3 and 2.4, header lengths larger than the stream,
 * the symbol rule that decides 2.4 validity, which setters raise Modified, and which sources
 * Assign accepts. They also cover id-to-class lookup in the factory, and whole files that must
 * save back unchanged or reload with their edits.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "id3/DataFrames.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace {
// Versions are written as major << 8 with a zero revision: 0x0200 is 2.2, 0x0300 is 2.3 and 0x0400
// is 2.4, the same form the file tests build with c.major << 8.
constexpr uint16_t kVersions[] = {0x0200, 0x0300, 0x0400};

// Loads a body the way the tag object does: the stream holds exactly the body.
Bytes DataOf(TBaseDataFrame& f) {
    // EXPECT_TRUE only records a failure, so DataOf still returns whatever GetData managed to
    // write.
    TMemoryStream m;
    EXPECT_TRUE(f.GetData(&m));
    return m.Bytes();
}

// The memory stream is destroyed when this returns, so later DataOf checks rely on SetData having
// taken the bytes during the call.
void SetDataBytes(TBaseDataFrame& f, const Bytes& b) {
    TMemoryStream m = Mem(b);
    f.SetData(&m);
}

// Byte i is (i * 7 + 1) mod 256, for example 0 gives 1 and 37 gives 260 mod 256 = 4, so a shifted
// or cut copy differs from the expected bytes.
Bytes Seq(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

// The owner frames seen through one set of accessors.
struct OwnerView {
    std::string name;
    // Each call returns a new frame, so every version in a case loop starts from the defaults.
    std::function<std::unique_ptr<TBaseDataFrame>()> make;
    // The accessors use static_cast, so they may only be given a frame built by the same view's
    // make.
    std::function<std::string(TBaseDataFrame&)> owner;
    std::function<int(TBaseDataFrame&)> symbol;  // -1 for the frames without one
};

// The order PRIV, UFID, GRID, ENCR is what LyingLengthsAndEmptyBodies walks, and View searches the
// same list.
std::vector<OwnerView> Views() {
    return {
        {"PRIV", [] { return std::make_unique<TPRIVFrame>(); },
         [](TBaseDataFrame& f) { return static_cast<TPRIVFrame&>(f).Owner; }, [](TBaseDataFrame&) { return -1; }},
        {"UFID", [] { return std::make_unique<TUFIDFrame>(); },
         [](TBaseDataFrame& f) { return static_cast<TUFIDFrame&>(f).Owner; }, [](TBaseDataFrame&) { return -1; }},
        {"GRID", [] { return std::make_unique<TGRIDFrame>(); },
         [](TBaseDataFrame& f) { return static_cast<TGRIDFrame&>(f).Owner; },
         [](TBaseDataFrame& f) { return int(static_cast<TGRIDFrame&>(f).GroupSymbol); }},
        {"ENCR", [] { return std::make_unique<TENCRFrame>(); },
         [](TBaseDataFrame& f) { return static_cast<TENCRFrame&>(f).Owner; },
         [](TBaseDataFrame& f) { return int(static_cast<TENCRFrame&>(f).MethodSymbol); }},
    };
}

const OwnerView& View(const std::string& name) {
    // Built once on first use. An unknown name throws, and gtest reports the exception as a
    // failure of the calling test.
    static const std::vector<OwnerView> views = Views();
    for (const auto& v : views)
        if (v.name == name) return v;
    throw std::logic_error("no view");
}
}  // namespace

// A new owner frame has an empty owner and a zero symbol, yet IsEmpty is false, so it is still
// written out.
TEST(OwnerFrames, ConstructionIdsAndDescriptions) {
    TPRIVFrame p;
    TUFIDFrame u;
    TGRIDFrame g;
    TENCRFrame e;
    EXPECT_EQ(p.GetFrameID(), "PRIV");
    EXPECT_EQ(p.FrameDescription, "Private frame");
    EXPECT_EQ(u.GetFrameID(), "UFID");
    EXPECT_EQ(u.ShortDescription, "File ID");
    EXPECT_EQ(g.GetFrameID(), "GRID");
    EXPECT_EQ(e.GetFrameID(), "ENCR");
    EXPECT_EQ(e.FrameDescription, "Encryption method registration");
    EXPECT_EQ(g.GroupSymbol, 0);
    EXPECT_EQ(e.MethodSymbol, 0);
    EXPECT_TRUE(p.Owner.empty());
    EXPECT_FALSE(p.IsEmpty());
    EXPECT_FALSE(g.IsEmpty());
    // A new frame saves as an empty owner (and the symbol).
    EXPECT_EQ(SaveFrameBody(p), B({0}));
    // An empty owner saves as its terminator alone (0), and GRID adds its symbol byte (0), giving
    // two bytes.
    EXPECT_EQ(SaveFrameBody(g), B({0, 0}));
}

TEST(OwnerFrames, BodiesLoadAndSave) {
    struct Case {
        const char* what;
        std::string kind;
        Bytes body;
        std::string owner;
        int symbol;
        Bytes data;
        // Compared with the body when empty; otherwise it is the body the save must produce.
        Bytes saved;  // empty: the body itself
    };
    const Bytes id64 = Seq(64), id300 = Seq(300);
    // Traced examples: "abc" then 0 with no symbol byte loads symbol 0, and the save adds it back
    // as "abc",0,0. For PRIV only the first zero ends the owner, so 0,0,7,0 stays data. The
    // Latin-1 owner byte 0xE9 loads as UTF-8 C3 A9 and saves back as 0xE9. UFID data longer than
    // 64 bytes is kept whole.
    const Case cases[] = {
        {"group with symbol and data", "GRID", Cat({Str("abc"), B({0, 0x85, 1, 2})}), "abc", 0x85, B({1, 2}), {}},
        {"group ending after the owner", "GRID", Cat({Str("abc"), B({0})}), "abc", 0, {}, Cat({Str("abc"), B({0, 0})})},
        {"group owner without terminator", "GRID", Str("abc"), "abc", 0, {}, Cat({Str("abc"), B({0, 0})})},
        {"group symbol only", "GRID", B({0, 0x90}), "", 0x90, {}, {}},
        {"encryption method", "ENCR", Cat({Str("http://m"), B({0, 0x81, 0xAA, 0xBB})}), "http://m", 0x81,
         B({0xAA, 0xBB}), {}},
        {"private owner only", "PRIV", Cat({Str("owner"), B({0})}), "owner", -1, {}, {}},
        {"private owner without terminator", "PRIV", Str("owner"), "owner", -1, {},
         Cat({Str("owner"), B({0})})},
        {"private data with zero bytes", "PRIV", Cat({Str("o"), B({0, 0, 0, 7, 0})}), "o", -1, B({0, 0, 7, 0}), {}},
        {"unique id of 64 bytes", "UFID", Cat({Str("http://x"), B({0}), id64}), "http://x", -1, id64, {}},
        {"unique id longer than 64 bytes", "UFID", Cat({Str("http://x"), B({0}), id300}), "http://x", -1, id300, {}},
        {"latin-1 owner", "PRIV", B({'c', 0xE9, 0, 9}), "c\xC3\xA9", -1, B({9}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OwnerView& v = View(c.kind);
        // The same body must load and save identically in all three versions.
        for (uint16_t version : kVersions) {
            auto f = v.make();
            LoadFrameBody(*f, c.body, version);
            EXPECT_EQ(v.owner(*f), c.owner);
            EXPECT_EQ(v.symbol(*f), c.symbol);
            EXPECT_EQ(DataOf(*f), c.data);
            EXPECT_EQ(SaveFrameBody(*f, version), c.saved.empty() ? c.body : c.saved);
        }
    }
}

TEST(OwnerFrames, LyingLengthsAndEmptyBodies) {
    for (const auto& v : Views()) {
        SCOPED_TRACE(v.name);
        // The header's data length claims more than the stream holds: only the bytes present are read.
        auto f = v.make();
        Bytes body = Cat({Str("ab"), B({0, 0x99, 5, 6})});
        TMemoryStream m = Mem(body);
        // The stream holds 6 bytes against a claimed 100000, and the load must still succeed.
        f->DataLength = 100000;
        ASSERT_TRUE(f->LoadFromStream(m, 0x0300));
        EXPECT_EQ(v.owner(*f), "ab");
        // The read stops at the stream's end, so the position equals the body size.
        EXPECT_EQ(m.Position(), static_cast<int64_t>(body.size()));
        // After "ab" and its 0, GRID and ENCR take 0x99 as the symbol and keep 5,6 as data (2
        // bytes), while PRIV and UFID keep 0x99,5,6 (3 bytes).
        EXPECT_EQ(DataOf(*f).size(), v.symbol(*f) >= 0 ? 2u : 3u);

        // A zero-length body reads nothing and keeps the defaults.
        auto g = v.make();
        TMemoryStream empty;
        // With a zero length and an empty stream, the load reports success and marks the frame
        // Loaded.
        g->DataLength = 0;
        ASSERT_TRUE(g->LoadFromStream(empty, 0x0400));
        EXPECT_TRUE(g->Loaded);
        EXPECT_EQ(v.owner(*g), "");
        EXPECT_TRUE(DataOf(*g).empty());
        // PRIV and UFID report -1 and have no symbol to check.
        if (v.symbol(*g) != -1) {
            EXPECT_EQ(v.symbol(*g), 0);
        }
    }
}

TEST(OwnerFrames, SymbolRuleDecidesVersion24) {
    const struct {
        uint8_t symbol;
        bool v24;
    } cases[] = {{0x00, false}, {0x7F, false}, {0x80, true}, {0x85, true}, {0xF0, true}, {0xF1, false}, {0xFF, false}};
    // Sets combine with |, so both holds 2.3 and 2.4.
    const TValidVersions v23 = VVSet(vvID3v23), both = VVSet(vvID3v23) | VVSet(vvID3v24);
    for (const auto& c : cases) {
        // Traced: 0x7F and 0xF1 fall just outside the range 0x80..0xF0 that adds 2.4, while 0x80
        // and 0xF0 are its ends.
        SCOPED_TRACE(int(c.symbol));
        TGRIDFrame g;
        g.GroupSymbol = c.symbol;
        TENCRFrame e;
        e.MethodSymbol = c.symbol;
        EXPECT_EQ(g.GetValidVersions(), c.v24 ? both : v23);
        // The encryption registration also has an ID3v2.2 form.
        EXPECT_EQ(e.GetValidVersions(), c.v24 ? vvAll : TValidVersions(VVSet(vvID3v22) | v23));
        // GetValidVersions computes its answer from the symbol, and ValidVersions keeps its value.
        EXPECT_EQ(g.ValidVersions, both);  // the field itself is not touched
    }
    // Private and unique id frames keep the table's versions.
    EXPECT_EQ(TPRIVFrame().GetValidVersions(), both);
    EXPECT_EQ(TUFIDFrame().GetValidVersions(), vvAll);
}

TEST(OwnerFrames, SettersMarkOnlyRealChanges) {
    TGRIDFrame g;
    // Setting the values a new frame already has leaves Modified false.
    g.SetOwner("");
    g.SetGroupSymbol(0);
    EXPECT_FALSE(g.Modified);
    g.SetOwner("x");
    EXPECT_TRUE(g.Modified);
    // Modified is cleared by hand so that the next setter's effect can be seen alone.
    g.Modified = false;
    g.SetOwner("x");
    EXPECT_FALSE(g.Modified);
    g.SetOwner("X");  // case-sensitive
    EXPECT_TRUE(g.Modified);
    g.Modified = false;
    g.SetGroupSymbol(0x80);
    EXPECT_TRUE(g.Modified);
    // The body after the setters: owner "X", its terminator, then symbol 0x80.
    EXPECT_EQ(SaveFrameBody(g), Cat({Str("X"), B({0, 0x80})}));

    TENCRFrame e;
    e.SetMethodSymbol(0);
    EXPECT_FALSE(e.Modified);
    e.SetMethodSymbol(0x81);
    EXPECT_TRUE(e.Modified);

    TPRIVFrame p;
    p.SetOwner("me");
    EXPECT_TRUE(p.Modified);
    p.Modified = false;
    // Replacing the data through SetData also raises Modified.
    SetDataBytes(p, B({1, 2, 3}));
    EXPECT_TRUE(p.Modified);
    EXPECT_EQ(SaveFrameBody(p), B({'m', 'e', 0, 1, 2, 3}));
}

TEST(OwnerFrames, ShortWriteOfSymbolGivesFalse) {
    // A stream that takes the owner but refuses the symbol byte.
    struct Refusing : TMemoryStream {
        // Only two bytes in total are accepted. Any later Write returns fewer bytes than asked,
        // down to 0.
        int64_t left = 2;
        int64_t Write(const void* b, int64_t n) override {
            n = std::min(n, left);
            left -= n;
            return TMemoryStream::Write(b, n);
        }
    };
    TGRIDFrame g;
    g.SetOwner("a");
    SetDataBytes(g, B({5}));
    Refusing out;
    // "a" and its 0 use up the two bytes, and the refused symbol byte makes the save return false.
    EXPECT_FALSE(g.SaveToStream(out, 0x0300));
    EXPECT_EQ(out.Bytes(), B({'a', 0}));
    // A failed save leaves Modified set, so the change is not treated as written.
    EXPECT_TRUE(g.Modified);
}

// ---------------------------------------------------------------- CD identifier

namespace {
Bytes McdiBody(int entries) {
    // Header: TOC length 0x0012 big-endian (18), first track 1, last track = entries.
    Bytes b = B({0x00, 0x12, 0x01, static_cast<uint8_t>(entries)});
    for (int k = 0; k < entries; ++k)
        b = Cat({b, B({0, 0x10, k + 1, 0, 0, 0, static_cast<uint8_t>(k), 0x96})});
    return b;
}
}  // namespace

TEST(MCDIFrame, ParsesHeaderAndEntries) {
    TMCDIFrame f;
    EXPECT_EQ(f.GetFrameID(), "MCDI");
    EXPECT_EQ(f.FrameDescription, "Music CD identifier");
    EXPECT_TRUE(f.IsEmpty());
    // A new frame's size is just the 4-byte header.
    EXPECT_EQ(f.GetDataSize(0x0300), 4u);
    LoadFrameBody(f, Cat({B({0x00, 0x12, 0x01, 0x02}), B({0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x96}),
                 B({0x00, 0x14, 0x02, 0x00, 0x00, 0x01, 0x02, 0x03})}));
    EXPECT_EQ(f.TOCLength, 18);
    EXPECT_EQ(f.FirstTrack, 1);
    EXPECT_EQ(f.LastTrack, 2);
    ASSERT_EQ(f.GetTrackCount(), 2);
    EXPECT_EQ(f.GetTrack(0)->ADRControl, 0x10);
    EXPECT_EQ(f.GetTrack(0)->TrackNumber, 1);
    EXPECT_EQ(f.GetTrack(0)->StartAddress, 150u);
    EXPECT_EQ(f.GetTrack(1)->ADRControl, 0x14);
    // The address bytes 00 01 02 03 read big-endian as 0x010203.
    EXPECT_EQ(f.GetTrack(1)->StartAddress, 0x010203u);
    EXPECT_FALSE(f.IsEmpty());
    // GetTrack checks its index in both directions and throws instead of returning null.
    EXPECT_THROW(f.GetTrack(2), std::out_of_range);
    EXPECT_THROW(f.GetTrack(-1), std::out_of_range);
}

TEST(MCDIFrame, UnchangedBodiesSurviveByteForByte) {
    const struct {
        const char* what;
        Bytes body;
        int entries;
        bool empty;
    } cases[] = {
        {"4 + 8n bytes", McdiBody(3), 3, false},
        {"reserved bytes set", Cat({B({0, 0x12, 1, 1}), B({0xAB, 0x10, 1, 0xCD, 0, 0, 0, 0x96})}), 1, false},
        {"header only", B({0, 0x0A, 1, 1}), 0, false},
        {"one byte", B({0x42}), 0, false},
        {"three bytes", B({1, 2, 3}), 0, false},
        {"partial last entry", Cat({McdiBody(1), B({0, 0x10, 2})}), 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint16_t version : kVersions) {
            TMCDIFrame f;
            LoadFrameBody(f, c.body, version);
            EXPECT_EQ(f.GetTrackCount(), c.entries);
            EXPECT_EQ(f.IsEmpty(), c.empty);
            EXPECT_EQ(SaveFrameBody(f, version), c.body);
        }
    }
}

TEST(MCDIFrame, PartialHeaderAndEntryReadTheBytesPresent) {
    TMCDIFrame f;
    // Three bytes fill TOC length (0x0102) and first track, and the missing last track stays 0.
    LoadFrameBody(f, B({0x01, 0x02, 0x03}));
    EXPECT_EQ(f.TOCLength, 0x0102);
    EXPECT_EQ(f.FirstTrack, 3);
    EXPECT_EQ(f.LastTrack, 0);
    TMCDIFrame g;
    // The entry stops after address bytes 0,1. Those become the high bytes, and the missing low
    // bytes read as zero, giving 0x00010000.
    LoadFrameBody(g, Cat({McdiBody(0), B({0, 0x10, 7, 0, 0, 1})}));
    ASSERT_EQ(g.GetTrackCount(), 1);
    EXPECT_EQ(g.GetTrack(0)->TrackNumber, 7);
    EXPECT_EQ(g.GetTrack(0)->StartAddress, 0x00010000u);
}

TEST(MCDIFrame, ChangedFieldsAreWrittenAfresh) {
    TMCDIFrame f;
    LoadFrameBody(f, Cat({B({0, 0x12, 1, 1}), B({0xAB, 0x10, 1, 0xCD, 0, 0, 0, 0x96})}));
    // Once a field changes, the entries are written fresh: reserved 0xAB and 0xCD become 0, and
    // the address 151 is 0x97.
    f.GetTrack(0)->StartAddress = 151;
    EXPECT_EQ(SaveFrameBody(f), Cat({B({0, 0x12, 1, 1}), B({0, 0x10, 1, 0, 0, 0, 0, 0x97})}));

    TMCDIFrame g;
    const Bytes two = McdiBody(2);
    LoadFrameBody(g, two);
    g.LastTrack = 9;
    // Only the header byte changes, since McdiBody's entries already have zero reserved bytes.
    EXPECT_EQ(SaveFrameBody(g), Cat({B({0, 0x12, 1, 9}), Bytes(two.begin() + 4, two.end())}));

    // Emptying the list of a loaded frame makes it empty.
    TMCDIFrame h;
    LoadFrameBody(h, McdiBody(2));
    h.Tracks.clear();
    EXPECT_TRUE(h.IsEmpty());
    // Even when empty, the save writes the 4-byte header.
    EXPECT_EQ(SaveFrameBody(h), B({0, 0x12, 1, 2}));

    // A frame built by hand.
    TMCDIFrame n;
    n.TOCLength = 0x1234;
    n.FirstTrack = 1;
    n.LastTrack = 1;
    auto e = std::make_unique<TMCDITrackEntry>();
    e->ADRControl = 0x14;
    e->TrackNumber = 1;
    e->StartAddress = 0x01020304;
    n.Tracks.push_back(std::move(e));
    // TOC length 0x1234 is written big-endian, followed by one entry: 0, 0x14, track 1, 0, then
    // address 01 02 03 04.
    EXPECT_EQ(SaveFrameBody(n), B({0x12, 0x34, 1, 1, 0, 0x14, 1, 0, 1, 2, 3, 4}));
}

TEST(MCDIFrame, LyingLengthAndEmptyBody) {
    TMCDIFrame f;
    Bytes body = McdiBody(1);
    TMemoryStream m = Mem(body);
    // The largest positive 32-bit length still loads only the 12 bytes present.
    f.DataLength = 0x7FFFFFFF;
    ASSERT_TRUE(f.LoadFromStream(m, 0x0400));
    EXPECT_EQ(f.GetTrackCount(), 1);
    EXPECT_EQ(SaveFrameBody(f), body);

    TMCDIFrame g;
    TMemoryStream empty;
    g.DataLength = 0;
    ASSERT_TRUE(g.LoadFromStream(empty, 0x0300));
    EXPECT_TRUE(g.IsEmpty());
    // With nothing loaded the header fields stay zero, and the save writes four zero bytes.
    EXPECT_EQ(SaveFrameBody(g), B({0, 0, 0, 0}));
}

// ---------------------------------------------------------------- copying

TEST(DataFrameAssign, RowsOfTheTable) {
    // LoadFrameBody is called without a version here.
    auto loaded = [](TBaseDataFrame& f, const Bytes& body) { LoadFrameBody(f, body); };

    // TBaseDataFrame (an unknown frame) takes the bytes of any data frame.
    TUnknownFrame u;
    TPRIVFrame priv;
    loaded(priv, Cat({Str("own"), B({0, 1, 2, 3})}));
    // Only the data bytes cross: PRIV's owner has nowhere to go in an unknown frame.
    EXPECT_TRUE(u.Assign(&priv));
    EXPECT_EQ(DataOf(u), B({1, 2, 3}));
    EXPECT_TRUE(u.Modified);

    // A private frame takes the identifier of a unique id frame but keeps its owner.
    TUFIDFrame ufid;
    loaded(ufid, Cat({Str("http://u"), B({0, 9, 8})}));
    TPRIVFrame p;
    p.Owner = "mine";
    // The source's owner is not taken, but the copy still counts as a change.
    EXPECT_TRUE(p.Assign(&ufid));
    EXPECT_EQ(p.Owner, "mine");
    EXPECT_EQ(DataOf(p), B({9, 8}));
    EXPECT_TRUE(p.Modified);

    // Same kind: owner too.
    TPRIVFrame p2;
    EXPECT_TRUE(p2.Assign(&priv));
    EXPECT_EQ(p2.Owner, "own");
    EXPECT_EQ(DataOf(p2), B({1, 2, 3}));
    TUFIDFrame u2;
    EXPECT_TRUE(u2.Assign(&ufid));
    EXPECT_EQ(u2.Owner, "http://u");

    TGRIDFrame grid;
    loaded(grid, Cat({Str("g"), B({0, 0x85, 4})}));
    TGRIDFrame g2;
    EXPECT_TRUE(g2.Assign(&grid));
    EXPECT_EQ(g2.Owner, "g");
    EXPECT_EQ(g2.GroupSymbol, 0x85);
    EXPECT_EQ(DataOf(g2), B({4}));

    TENCRFrame encr;
    loaded(encr, Cat({Str("e"), B({0, 0x82, 5})}));
    TENCRFrame e2;
    EXPECT_TRUE(e2.Assign(&encr));
    EXPECT_EQ(e2.Owner, "e");
    EXPECT_EQ(e2.MethodSymbol, 0x82);
    // Across kinds only the bytes travel: owner and symbol stay.
    TENCRFrame e3;
    e3.MethodSymbol = 0x90;
    // GRID to ENCR copies only the data 4. Owner "" and symbol 0x90 stay as they were.
    EXPECT_TRUE(e3.Assign(&grid));
    EXPECT_EQ(e3.Owner, "");
    EXPECT_EQ(e3.MethodSymbol, 0x90);
    EXPECT_EQ(DataOf(e3), B({4}));
    TGRIDFrame g3;
    // u holds the bytes copied from priv earlier, 1,2,3.
    EXPECT_TRUE(g3.Assign(&u));
    EXPECT_EQ(g3.GroupSymbol, 0);
    EXPECT_EQ(DataOf(g3), B({1, 2, 3}));

    // Unrelated sources change nothing.
    TTXXXFrame txxx;
    TPRIVFrame p3;
    // A refused source returns false and leaves Modified unset.
    EXPECT_FALSE(p3.Assign(&txxx));
    EXPECT_FALSE(p3.Modified);
    EXPECT_FALSE(u.Assign(nullptr));
    TMCDIFrame mcdi;
    EXPECT_FALSE(p3.Assign(&mcdi));

    // Copying a frame onto itself keeps its bytes.
    EXPECT_TRUE(priv.Assign(&priv));
    EXPECT_EQ(DataOf(priv), B({1, 2, 3}));
}

TEST(DataFrameAssign, CdIdentifierTakesNothing) {
    TMCDIFrame src, dst;
    LoadFrameBody(src, McdiBody(2));
    // MCDI accepts neither another MCDI nor an owner frame, so its tracks stay empty.
    EXPECT_FALSE(dst.Assign(&src));
    EXPECT_EQ(dst.GetTrackCount(), 0);
    EXPECT_FALSE(dst.Modified);
    TPRIVFrame p;
    EXPECT_FALSE(dst.Assign(&p));
}

// ---------------------------------------------------------------- factory

TEST(DataFrameFactory, IdsPickTheirClasses) {
    EnsureEngine();
    EXPECT_NE(dynamic_cast<TPRIVFrame*>(CreateFrameByName("PRIV").get()), nullptr);
    // The lowercase id reaches the same class as "UFID".
    EXPECT_NE(dynamic_cast<TUFIDFrame*>(CreateFrameByName("ufid").get()), nullptr);
    EXPECT_NE(dynamic_cast<TGRIDFrame*>(CreateFrameByName("GRID").get()), nullptr);
    EXPECT_NE(dynamic_cast<TENCRFrame*>(CreateFrameByName("ENCR").get()), nullptr);
    EXPECT_NE(dynamic_cast<TMCDIFrame*>(CreateFrameByName("MCDI").get()), nullptr);
    // ID3v2.2 ids arrive in their four-character form.
    auto ufi = CreateFrameByName("UFI");
    EXPECT_NE(dynamic_cast<TUFIDFrame*>(ufi.get()), nullptr);
    // The frame made from a three-character id reports its four-character id.
    EXPECT_EQ(ufi->GetFrameID(), "UFID");
    EXPECT_NE(dynamic_cast<TENCRFrame*>(CreateFrameByName("CRM").get()), nullptr);
    EXPECT_NE(dynamic_cast<TMCDIFrame*>(CreateFrameByName("MCI").get()), nullptr);
    // Close relatives are not taken.
    EXPECT_EQ(dynamic_cast<TPRIVFrame*>(CreateFrameByName("PRIX").get()), nullptr);
    // An id that matches no registered class still yields a frame, as TUnknownFrame.
    EXPECT_NE(dynamic_cast<TUnknownFrame*>(CreateFrameByName("PRIX").get()), nullptr);
    EXPECT_TRUE(IsFrameIDValidForVersion(MakeID4("MCDI"), 0x0200));
    EXPECT_FALSE(IsFrameIDValidForVersion(MakeID4("PRIV"), 0x0200));
    // A new registration frame has symbol 0, which 2.4 does not allow.
    EXPECT_FALSE(IsFrameIDValidForVersion(MakeID4("GRID"), 0x0400));
    EXPECT_TRUE(IsFrameIDValidForVersion(MakeID4("GRID"), 0x0300));
}

// ---------------------------------------------------------------- through a file

TEST(DataFramesFile, UnchangedTagsSaveByteForByteInEveryVersion) {
    EnsureEngine();
    // The MCDI body has reserved bytes set and two extra bytes, which form a second, partial
    // entry. It has to survive a whole-file save unchanged.
    const Bytes mcdi = Cat({B({0, 0x12, 1, 1}), B({0xAB, 0x10, 1, 0xCD, 0, 0, 0, 0x96}), B({0, 0x10})});
    const Bytes ufid = Cat({Str("http://id"), B({0}), Seq(40)});
    const Bytes encr = Cat({Str("enc"), B({0, 0x81, 1, 2})});
    struct Case {
        int major;
        Bytes frames;
    };
    const Case cases[] = {
        {2, Cat({Frame(2, "UFI", ufid), Frame(2, "CRM", encr), Frame(2, "MCI", mcdi), Frame(2, "MCI", B({1, 2, 3, 4}))})},
        {3, Cat({Frame(3, "PRIV", Cat({Str("p"), B({0, 0, 0xFF})})), Frame(3, "UFID", ufid),
                 Frame(3, "GRID", Cat({Str("g"), B({0, 0x85, 9})})), Frame(3, "ENCR", encr), Frame(3, "MCDI", mcdi)})},
        {4, Cat({Frame(4, "PRIV", Cat({Str("p"), B({0})})), Frame(4, "UFID", ufid),
                 Frame(4, "GRID", Cat({Str("g"), B({0, 0x80})})), Frame(4, "ENCR", encr),
                 Frame(4, "MCDI", B({0, 4, 1, 1}))})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.major);
        TempDir dir;
        const auto path = dir / "song.mp3";
        // The tag is followed by 3000 bytes of fake audio, which the save must leave in place.
        const Bytes file = Cat({Tag(c.major, c.frames, 64), FakeAudio(3000)});
        WriteFile(path, file);
        CurrentFile = U16Path(path);
        // Any message recorded during load or save fails the check at the end of the loop.
        MessageRecorder rec;
        {
            // The tag lives in its own block so it is destroyed before the file is read back.
            TID3v2Class tag(U16Path(path));
            EXPECT_NE(tag.FindFrameByClass<TUFIDFrame>(), nullptr);
            EXPECT_NE(tag.FindFrameByClass<TENCRFrame>(), nullptr);
            TMCDIFrame* cd = tag.FindFrameByClass<TMCDIFrame>();
            ASSERT_NE(cd, nullptr);
            if (c.major != 4) {
                EXPECT_EQ(cd->GetTrackCount(), 2);
                EXPECT_EQ(cd->TOCLength, 18);
            }
            EXPECT_EQ(tag.FindFrameByClass<TUFIDFrame>()->Owner, "http://id");
            tag.NormalizeFrames();
            // It saves in the version it loaded, and the file must then equal its original bytes
            // exactly.
            tag.Save(static_cast<uint16_t>(c.major << 8));
        }
        EXPECT_TRUE(ReadFile(path) == file);
        EXPECT_TRUE(rec.texts.empty());
    }
}

TEST(DataFramesFile, ChangedValuesSurviveAReload) {
    EnsureEngine();
    TempDir dir;
    const auto path = dir / "song.mp3";
    const Bytes audio = FakeAudio(2000);
    // The GRID symbol 0x10 is outside 0x80..0xF0, so it would not be valid for 2.4.
    WriteFile(path, Cat({Tag(3, Cat({Frame(3, "PRIV", Cat({Str("p"), B({0, 1})})),
                                     Frame(3, "GRID", Cat({Str("g"), B({0, 0x10})}))})),
                         audio}));
    CurrentFile = U16Path(path);
    {
        TID3v2Class tag(U16Path(path));
        auto* p = tag.FindFrameByClass<TPRIVFrame>();
        auto* g = tag.FindFrameByClass<TGRIDFrame>();
        ASSERT_TRUE(p && g);
        p->SetOwner("owner \xC3\xA9");
        // 5000 bytes make the PRIV frame far larger than it was, so the tag has to grow.
        SetDataBytes(*p, Seq(5000));
        g->SetGroupSymbol(0x90);  // now allowed in 2.4
        tag.Save(0x0400);
    }
    {
        TID3v2Class tag(U16Path(path));
        // Save(0x0400) wrote a 2.4 tag, and the reload confirms the new version.
        EXPECT_EQ(tag.MajorVersion, 4);
        auto* p = tag.FindFrameByClass<TPRIVFrame>();
        auto* g = tag.FindFrameByClass<TGRIDFrame>();
        ASSERT_TRUE(p && g);
        EXPECT_EQ(p->Owner, "owner \xC3\xA9");
        EXPECT_EQ(DataOf(*p), Seq(5000));
        EXPECT_EQ(g->GroupSymbol, 0x90);
    }
    const Bytes after = ReadFile(path);
    // The tag grew, yet the file's last audio.size() bytes must still be the audio exactly.
    EXPECT_TRUE(Bytes(after.end() - static_cast<long>(audio.size()), after.end()) == audio);
}
