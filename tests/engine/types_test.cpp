/*
 * Checks the low-level ID3v2 helpers against worked values: syncsafe integers, unsynchronisation
 * in both directions, zero padding, byte swaps, the known-frames table with its lookups, id
 * conversion between 2.2 and 2.3, and strict parsing of whole-number text. The unsynchronisation
 * cases run through a memory stream and check both the bytes and where the stream stands
 * afterwards. The table tests compare each lookup with a linear scan of the table itself.
 */
#include <gtest/gtest.h>

#include "id3/ID3v2Types.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace {
// Widens the four-byte array that SyncsafeEncode returns into Bytes, so it compares directly with
// B({...}).
Bytes Arr(const std::array<uint8_t, 4>& a) { return Bytes(a.begin(), a.end()); }

Bytes Unsync(const Bytes& in, bool apply) {
    TMemoryStream m;
    m.Assign(in.data(), in.size());
    // The stream is left at its end so that the check below shows the helper rewinds to zero.
    m.SetPosition(static_cast<int64_t>(in.size()));
    if (apply) ApplyUnsynchronisation(m);
    else RemoveUnsynchronisation(m);
    EXPECT_EQ(m.Position(), 0);
    return m.Bytes();
}
}  // namespace

// Each byte counts seven bits: {0, 0, 2, 1} is 2*128 + 1 = 257. A last byte of 0xFF still gives
// 255, and 0x80 in the third byte gives 0x80 << 7 = 0x4000, so no byte is masked.
TEST(Syncsafe, DecodeTakesEachByteWhole) {
    struct Case { Bytes in; uint32_t out; } cases[] = {
        {B({0, 0, 2, 1}), 257}, {B({0, 0, 0, 0xFF}), 255}, {B({0, 0, 0x80, 0}), 0x4000},
        {B({0x7F, 0x7F, 0x7F, 0x7F}), 0x0FFFFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(SyncsafeDecode(c.in.data()), c.out);
}

// 257 splits into 2 and 1. 1 << 28 lies above the low 28 bits and encodes as all zeros.
TEST(Syncsafe, EncodeKeepsLow28Bits) {
    EXPECT_EQ(Arr(SyncsafeEncode(257)), B({0, 0, 2, 1}));
    EXPECT_EQ(Arr(SyncsafeEncode(1u << 28)), B({0, 0, 0, 0}));
    EXPECT_EQ(Arr(SyncsafeEncode(0x0FFFFFFF)), B({0x7F, 0x7F, 0x7F, 0x7F}));
}

// Apply inserts a zero after every 0xFF, whatever follows it, even at the very end. Remove drops
// only the single zero that follows a 0xFF: {0xFF, 0, 0} keeps its last zero.
TEST(Unsynchronisation, ApplyAndRemove) {
    struct Case { Bytes in; Bytes applied; } apply[] = {
        {B({0xFF, 0xE0}), B({0xFF, 0, 0xE0})}, {B({0xFF, 0x41}), B({0xFF, 0, 0x41})},
        {B({0xFF}), B({0xFF, 0})},             {B({}), B({})},
    };
    for (const auto& c : apply) EXPECT_EQ(Unsync(c.in, true), c.applied);
    struct Case2 { Bytes in; Bytes removed; } remove[] = {
        {B({0xFF, 0, 0xE0}), B({0xFF, 0xE0})}, {B({0xFF, 0x41}), B({0xFF, 0x41})},
        {B({0xFF, 0, 0}), B({0xFF, 0})},       {B({0xFF}), B({0xFF})},
    };
    for (const auto& c : remove) EXPECT_EQ(Unsync(c.in, false), c.removed);
}

TEST(Unsynchronisation, RemoveUndoesApplyForAnyInput) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    // Runs of 0xFF and zeros where removal must drop just the inserted zero and keep the zeros
    // that were there.
    Bytes tricky = B({0xFF, 0, 0xFF, 0xFF, 0, 0, 0xFF});
    for (const Bytes& in : {all, tricky, FakeAudio(1000)}) EXPECT_EQ(Unsync(Unsync(in, true), false), in);
}

// A shorter text is padded on the left. A longer one keeps its rightmost characters ("123" to
// width 2 is "23"). A width of zero or below gives an empty text.
TEST(ZeroPad, PadsAndCutsToWidth) {
    EXPECT_EQ(ZeroPad("7", '0', 2), "07");
    EXPECT_EQ(ZeroPad("123", '0', 2), "23");
    EXPECT_EQ(ZeroPad("", '0', 3), "000");
    EXPECT_EQ(ZeroPad("5", '0', 0), "");
    EXPECT_EQ(ZeroPad("5", '0', -1), "");
}

TEST(ByteHelpers, Swaps) {
    EXPECT_EQ(SwapWord(0x1234), 0x3412);
    EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
    // Only known versions map to a word; the out-of-range 7 gives 0.
    EXPECT_EQ(VersionWordOf(vvID3v22), 0x0200);
    EXPECT_EQ(VersionWordOf(vvID3v24), 0x0400);
    EXPECT_EQ(VersionWordOf(7), 0);
}

// Pins rows by index, so inserting or reordering rows in the table breaks this test.
TEST(KnownFrames, TableShape) {
    EXPECT_EQ(std::string(KnownFrames[0].ID.data(), 4), "AENC");
    EXPECT_EQ(std::string(KnownFrames[93].ID.data(), 4), "TSO2");
    EXPECT_STREQ(KnownFrames[54].ShortDescription, "Recorded in ");
    EXPECT_EQ(KnownFrames[74].Versions, VVSet(vvID3v24));
}

TEST(KnownFrames, Lookup) {
    std::string sd = "x", d = "y";
    TValidVersions vv = 9;
    EXPECT_TRUE(LookupKnownFrame("TYER", sd, d, vv));
    EXPECT_EQ(sd, "Year");
    EXPECT_EQ(d, "Year");
    EXPECT_EQ(vv, VVSet(vvID3v22) | VVSet(vvID3v23));
    EXPECT_TRUE(LookupKnownFrame("TT2", sd, d, vv));
    EXPECT_EQ(d, "Title/songname/content description");
    // The lookup is case-sensitive, and a failed lookup clears all three outputs.
    EXPECT_FALSE(LookupKnownFrame("tyer", sd, d, vv));
    EXPECT_FALSE(LookupKnownFrame("ABCD", sd, d, vv));
    EXPECT_EQ(sd, "");
    EXPECT_EQ(d, "");
    EXPECT_EQ(vv, 0);
}

// For each row, scans for the first row sharing its 4-character or 3-character id; FindKnownFrame
// must return that row, so a duplicated id always resolves to the earliest row.
TEST(KnownFrames, EveryRowIsFoundByItsIdsTheFirstRowWinning) {
    for (int i = 0; i < KnownFrameCount; ++i) {
        const TKnownFrame& row = KnownFrames[i];
        for (const bool v22 : {false, true}) {
            const std::string_view id = v22 ? std::string_view(row.ID22.data(), 3) : std::string_view(row.ID.data(), 4);
            const TKnownFrame* first = nullptr;
            for (int j = 0; j < KnownFrameCount && !first; ++j) {
                const TKnownFrame& other = KnownFrames[j];
                const std::string_view otherID =
                    v22 ? std::string_view(other.ID22.data(), 3) : std::string_view(other.ID.data(), 4);
                if (otherID == id) first = &other;
            }
            EXPECT_EQ(FindKnownFrame(id), first) << "row " << i << (v22 ? " by its 2.2 id" : "");
        }
    }
    for (const std::string_view absent : {"ABCD", "TQQ", "tit2", "TIT", "T", "", "TIT2A", "XXXX"})
        EXPECT_EQ(FindKnownFrame(absent), nullptr) << absent;
}

// The callback runs once per row, the last with isLast set, and the user value is passed through
// unchanged. Returning false stops the enumeration after the first call.
TEST(KnownFrames, Enumerate) {
    int calls = 0;
    std::string last;
    bool lastFlag = false;
    EnumKnownFrames(
        [&](const std::string& id, const std::string&, const std::string&, TValidVersions, bool isLast, int32_t user) {
            ++calls;
            last = id;
            lastFlag = isLast;
            EXPECT_EQ(user, 42);
            return true;
        },
        42);
    EXPECT_EQ(calls, 95);
    EXPECT_EQ(last, "TSOC");
    EXPECT_TRUE(lastFlag);
    calls = 0;
    EnumKnownFrames([&](auto&&...) { ++calls; return false; }, 0);
    EXPECT_EQ(calls, 1);
}

// Unknown 2.2 ids starting with X or Y get that letter doubled; on failure the output is left as
// it was. The reverse conversion drops a doubled first letter.
TEST(KnownFrames, IdConversion) {
    struct Case { std::string in; bool ok; std::string out; } v22[] = {
        {"TT2", true, "TIT2"}, {"XYZ", true, "XXYZ"}, {"YAB", true, "YYAB"}, {"QQQ", false, ""},
    };
    for (const auto& c : v22) {
        TFrameID4 out = MakeID4("----");
        EXPECT_EQ(ConvertV22ToV23ID(MakeID3(c.in), out), c.ok) << c.in;
        EXPECT_EQ(std::string(out.data(), 4), c.ok ? c.out : "----") << c.in;
    }
    struct Case2 { std::string in; bool ok; std::string out; } v23[] = {
        {"TIT2", true, "TT2"}, {"XXYZ", true, "XYZ"}, {"XYZW", false, ""}, {"PRIV", false, ""},
    };
    for (const auto& c : v23) {
        TFrameID3 out = MakeID3("---");
        EXPECT_EQ(ConvertV23ToV22ID(MakeID4(c.in), out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(std::string(out.data(), 3), c.out);
        }
    }
}

// Only an optional minus sign followed by decimal digits filling the whole text, within the signed
// 32-bit range, parses. Anything else gives the default, here -1.
TEST(IntOfText, WholeTextOnly) {
    struct Case { std::u16string text; int64_t out; } cases[] = {
        {u"12", 12},     {u"-5", -5},       {u"0", 0},          {u"12 of 15", -1}, {u"", -1},
        {u" 12", -1},    {u"+3", -1},       {u"0x10", -1},      {u"-", -1},        {u"1-2", -1},
        {u"2147483647", 2147483647}, {u"2147483648", -1}, {u"99999999999999999999999", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(IntOfText(c.text, -1), c.out);
    // With the range 0 to 255, the text 300 lies above the maximum and the result is 255.
    EXPECT_EQ(IntOfText(std::u16string_view(u"300"), 255, 0, 255), 255);
}

TEST(KnownFrames, IdsAreUpperCase) {
    // The lookup compares the table's ids as they stand.
    for (const TKnownFrame& row : KnownFrames) {
        std::string id(row.ID.data(), 4), id22(row.ID22.data(), 3);
        EXPECT_EQ(AsciiUpper(id), id);
        EXPECT_EQ(AsciiUpper(id22), id22);
    }
}
