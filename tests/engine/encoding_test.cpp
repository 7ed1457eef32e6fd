/*
 * Tests the ID3 text-encoding layer: the mapping between encoding bytes and encodings, writing and
 * reading terminated strings in each encoding, the encoding a frame is given for a tag version,
 * and frame loading. Written and Read wrap WriteEncodedString and ReadEncodedString over an
 * in-memory stream, and Read also checks that the stream moved by exactly the count the reader
 * returned. Several tests read the same bytes through a TMemoryStream, an OpaqueStream that hides
 * its memory, and a TBodyBytes view. Every result must then match: text, byte order, count, bad
 * flag and position, so the memory road and the byte-by-byte road cannot drift apart.
 */
#include <gtest/gtest.h>

#include "id3/CommentFrames.h"
#include "id3/FrameRegistry.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

namespace {
// Returns every byte WriteEncodedString produced, including the terminator and any byte-order
// mark, so a test can compare a whole encoding at once.
Bytes Written(const std::u16string& text, TTextEncoding e, TUTF16Type order) {
    TMemoryStream m;
    WriteEncodedString(m, text, e, order);
    return m.Bytes();
}

// Collects ReadEncodedString's outputs; Read starts order as big-endian, so a test can see whether
// the reader changed it.
struct ReadResult {
    std::u16string text;
    int32_t consumed;
    TUTF16Type order;
};

// A negative maxBytes makes the whole buffer the budget; any other value, 0 included, caps how far
// the reader may go.
ReadResult Read(const Bytes& b, TTextEncoding e, int32_t maxBytes = -1) {
    TMemoryStream m = Mem(b);
    ReadResult r;
    r.order = utf16BigEndian;
    r.consumed = ReadEncodedString(m, maxBytes < 0 ? static_cast<int32_t>(b.size()) : maxBytes, e, r.text, r.order);
    EXPECT_EQ(m.Position(), r.consumed);
    return r;
}
}  // namespace

// Bytes past the known encodings map to teUnknown, and teUnknown writes as 255. UTF-16 counts two
// bytes per character, with or without a mark.
TEST(EncodingBytes, Mapping) {
    EXPECT_EQ(ByteToEncoding(0), teISO8859_1);
    EXPECT_EQ(ByteToEncoding(3), teUTF8);
    EXPECT_EQ(ByteToEncoding(7), teUnknown);
    EXPECT_EQ(EncodingToByte(teUTF16), 2);
    EXPECT_EQ(EncodingToByte(teUnknown), 255);
    EXPECT_EQ(EncodingCharSize(teUTF16_BOM), 2);
    EXPECT_EQ(EncodingCharSize(teUTF8), 1);
    EXPECT_STREQ(TextEncodingNames[teUnknown], "Unknown");
}

// Empty text still gets its terminator: one zero byte in the single-byte encodings and two in
// UTF-16. With teUTF16_BOM the mark comes first, in the chosen order. EncodedSize must equal the
// written length in each case.
TEST(EncodedString, EmptyTextInEveryEncoding) {
    struct Case { TTextEncoding e; TUTF16Type order; Bytes bytes; } cases[] = {
        {teISO8859_1, utf16BigEndian, B({0})},
        {teUTF16_BOM, utf16BigEndian, B({0xFE, 0xFF, 0, 0})},
        {teUTF16_BOM, utf16LittleEndian, B({0xFF, 0xFE, 0, 0})},
        {teUTF16, utf16BigEndian, B({0, 0})},
        {teUTF8, utf16BigEndian, B({0})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Written(u"", c.e, c.order), c.bytes);
        EXPECT_EQ(EncodedSize(u"", c.e), static_cast<int32_t>(c.bytes.size()));
    }
    // An unknown encoding writes nothing at all, not even a terminator.
    EXPECT_EQ(Written(u"x", teUnknown, utf16BigEndian), B({}));
}

// Traced: "A" as teUTF16_BOM big-endian is FE FF, then 00 41, then 00 00, six bytes in all.
TEST(EncodedString, WriteNonAscii) {
    EXPECT_EQ(Written(u"A", teUTF16_BOM, utf16BigEndian), B({0xFE, 0xFF, 0, 0x41, 0, 0}));
    EXPECT_EQ(EncodedSize(u"A", teUTF16_BOM), 6);
    EXPECT_EQ(Written(u"\u00C4", teISO8859_1, utf16BigEndian), B({0xC4, 0}));
    EXPECT_EQ(Written(u"\u00C4", teUTF8, utf16BigEndian), B({0xC3, 0x84, 0}));
    // A character outside ISO-8859-1, such as the euro sign, is written as '?'. In UTF-8 it takes
    // three bytes, plus one for the terminator, giving the 4 on the next line.
    EXPECT_EQ(Written(u"\u20AC", teISO8859_1, utf16BigEndian), B({'?', 0}));
    EXPECT_EQ(EncodedSize(u"\u20AC", teUTF8), 4);
    // teUTF16 writes big-endian whatever order is passed: Ä comes out as 00 C4 even when
    // little-endian is asked for.
    EXPECT_EQ(Written(u"\u00C4", teUTF16, utf16LittleEndian), B({0, 0xC4, 0, 0}));
}

// The mark decides the reported order. Writing the text back with that order gives the same bytes,
// so a load followed by a save keeps the file's byte order.
TEST(EncodedString, Read) {
    auto r = Read(B({0xFF, 0xFE, 0x41, 0, 0x42, 0, 0, 0}), teUTF16_BOM);
    EXPECT_EQ(r.text, u"AB");
    EXPECT_EQ(r.consumed, 8);
    EXPECT_EQ(r.order, utf16LittleEndian);
    EXPECT_EQ(Written(r.text, teUTF16_BOM, r.order), B({0xFF, 0xFE, 0x41, 0, 0x42, 0, 0, 0}));

    r = Read(B({0xFE, 0xFF, 0, 0x41, 0, 0}), teUTF16_BOM);
    EXPECT_EQ(r.text, u"A");
    EXPECT_EQ(r.order, utf16BigEndian);

    // teUTF16 has no mark and reads big-endian.
    EXPECT_EQ(Read(B({0, 0x41, 0, 0}), teUTF16).text, u"A");
    EXPECT_EQ(Read(B({0xC4, 0}), teISO8859_1).text, u"\u00C4");
    EXPECT_EQ(Read(B({0xC3, 0x84, 0}), teUTF8).text, u"\u00C4");
    // Bytes that are no UTF-8 read as ISO-8859-1, the likeliest meaning.
    EXPECT_EQ(Read(B({'a', 0xC3, 'b', 0}), teUTF8).text, u"a\u00C3b");
    // teUnknown reads one byte per character, like ISO-8859-1.
    EXPECT_EQ(Read(B({0xC4, 0}), teUnknown).text, u"\u00C4");
}

// With no mark, teUTF16_BOM text is taken as little-endian: 41 00 42 00 reads as "AB", and the
// order reports utf16LittleEndian.
TEST(EncodedString, NoMarkReadsLittleEndian) {
    auto r = Read(B({0x41, 0, 0x42, 0, 0, 0}), teUTF16_BOM);
    EXPECT_EQ(r.text, u"AB");
    EXPECT_EQ(r.order, utf16LittleEndian);
    // A mark that is not the first unit is an ordinary character.
    EXPECT_EQ(Read(B({0xFF, 0xFE, 0x41, 0, 0xFF, 0xFE, 0, 0}), teUTF16_BOM).text, u"A\uFEFF");
}

// A zero budget reads nothing, consumes nothing, and still reports little-endian order.
TEST(EncodedString, Budget) {
    auto r = Read(B({'a', 'b'}), teUTF16_BOM, 0);
    EXPECT_EQ(r.text, u"");
    EXPECT_EQ(r.consumed, 0);
    EXPECT_EQ(r.order, utf16LittleEndian);

    TMemoryStream m = Mem(B({0, 0x41, 0, 0x42, 0}));
    std::u16string text;
    TUTF16Type order;
    // Five bytes hold two units and one lone zero byte, which cannot form a unit. The reader stops
    // at 4 with "AB", even though no terminator was found.
    EXPECT_EQ(ReadEncodedString(m, 5, teUTF16, text, order), 4);
    EXPECT_EQ(text, u"AB");

    // Text with no terminator ends at the budget, and all three bytes count as consumed.
    EXPECT_EQ(Read(Str("abc"), teISO8859_1).text, u"abc");
    EXPECT_EQ(Read(Str("abc"), teISO8859_1).consumed, 3);
    auto partial = Read(B({0, 0x41, 0}), teUTF16);
    EXPECT_EQ(partial.text, u"A");
    EXPECT_EQ(partial.consumed, 2);  // the odd byte stays for the caller to skip
}

namespace {
struct ProbeFrame : TTXXXFrame {};
}  // namespace

// In these cases, versions 0x0300 and 0x0200 turn UTF-8 and mark-less UTF-16 into teUTF16_BOM.
// Version 0x0400 keeps both, and ISO-8859-1 stays as it is at 0x0300.
TEST(EncodingFrame, AdjustEncoding) {
    struct Case { TTextEncoding in; uint16_t version; TTextEncoding out; } cases[] = {
        {teUTF8, 0x0300, teUTF16_BOM}, {teUTF16, 0x0200, teUTF16_BOM}, {teUTF8, 0x0400, teUTF8},
        {teISO8859_1, 0x0300, teISO8859_1}, {teUTF16, 0x0400, teUTF16},
    };
    for (const auto& c : cases) {
        TTXXXFrame f;
        f.Encoding = c.in;
        f.AdjustEncoding(c.version);
        EXPECT_EQ(f.Encoding, c.out);
    }
}

// Both sizing and saving must throw an error naming the frame and record exactly one message. A
// failed save must leave the output stream empty. Each pass has its own recorder, so the two
// passes are checked apart.
TEST(EncodingFrame, UnknownEncodingCannotBeSizedOrSaved) {
    TTXXXFrame f;
    f.Encoding = teUnknown;
    for (int pass = 0; pass < 2; ++pass) {
        MessageRecorder rec;
        TMemoryStream out;
        try {
            if (pass == 0) f.GetDataSize(0x0300);
            else f.SaveToStream(out, 0x0300);
            FAIL() << "no exception";
        } catch (const EMortelTextEncodingInvalid& e) {
            EXPECT_EQ(e.Message(), u"frame \"TXXX\": text encoding teUnknown is invalid!");
        }
        EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"5: text encoding teUnknown is invalid for frame TXXX"});
        EXPECT_EQ(out.Size(), 0);
    }
}

namespace {
// A stream that hides its memory, so the byte-by-byte road is taken.
class OpaqueStream : public TStream {
public:
    // Keeps the bytes in a private TMemoryStream that every override forwards to. Results and
    // position are the same as a TMemoryStream's; only the stream's type differs.
    explicit OpaqueStream(const Bytes& b) { mem_.Assign(b.data(), b.size()); }
    int64_t Read(void* buffer, int64_t count) override { return mem_.Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override { return mem_.Write(buffer, count); }
    int64_t Seek(int64_t offset, SeekOrigin origin) override { return mem_.Seek(offset, origin); }
    int64_t Size() override { return mem_.Size(); }
    void SetSize(int64_t n) override { mem_.SetSize(n); }

private:
    TMemoryStream mem_;
};
}  // namespace

// A fixed linear congruential sequence makes 3000 byte strings of 0 to 12 bytes. Each string is
// read in every encoding from 0 to 4 and under eight budgets, starting somewhere inside the
// string.
TEST(EncodedString, MemoryAndStreamReadsAgree) {
    uint32_t x = 12345;
    for (int round = 0; round < 3000; ++round) {
        Bytes b(static_cast<size_t>(round % 13));
        for (auto& c : b) {
            x = x * 1103515245u + 12345u;
            const uint8_t pick = (x >> 16) & 7;
            // pick 0 to 2 gives a zero byte (three times in eight), 3 gives FF, 4 gives FE, and 5
            // to 7 give the high byte of x. This makes terminators and byte-order marks frequent.
            c = pick < 3 ? 0 : pick == 3 ? 0xFF : pick == 4 ? 0xFE : static_cast<uint8_t>(x >> 24);
        }
        for (int e = 0; e < 5; ++e) {
            const auto enc = static_cast<TTextEncoding>(e);
            for (int32_t budget : {-1, 0, 1, 2, 3, 5, 8, 100}) {
                // The start offset comes from the generator's last value, so reads begin at varied
                // places; an empty string starts at 0.
                const int64_t startAt = b.empty() ? 0 : static_cast<int64_t>(x % b.size());
                TMemoryStream fast;
                fast.Assign(b.data(), b.size());
                fast.SetPosition(startAt);
                OpaqueStream slow(b);
                slow.SetPosition(startAt);
                // The view sees only the bytes from startAt on, so after the read its Left must
                // equal that remainder minus what it consumed.
                TBodyBytes body(b.data() + startAt, static_cast<int64_t>(b.size()) - startAt);
                std::u16string t1, t2, t3;
                TUTF16Type o1 = utf16BigEndian, o2 = utf16BigEndian, o3 = utf16BigEndian;
                bool bad1 = false, bad2 = false, bad3 = false;
                // A budget of -1 is passed straight to the reader here, not replaced by the size
                // as Read does. So the three streams must agree on how a negative budget is
                // handled.
                const int32_t n1 = ReadEncodedString(fast, budget, enc, t1, o1, bad1);
                const int32_t n2 = ReadEncodedString(slow, budget, enc, t2, o2, bad2);
                const int32_t n3 = ReadEncodedString(body, budget, enc, t3, o3, bad3);
                ASSERT_EQ(n1, n2) << "round " << round << " encoding " << e << " budget " << budget;
                ASSERT_EQ(n3, n2) << "round " << round << " encoding " << e << " budget " << budget;
                ASSERT_EQ(t1, t2);
                ASSERT_EQ(t3, t2);
                ASSERT_EQ(o1, o2);
                ASSERT_EQ(o3, o2);
                ASSERT_EQ(bad1, bad2);
                ASSERT_EQ(bad3, bad2);
                ASSERT_EQ(fast.Position(), slow.Position());
                ASSERT_EQ(body.Left(), static_cast<int64_t>(b.size()) - startAt - n3);
            }
            // A list to the end of the bytes, read from memory and byte by byte.
            OpaqueStream slow(b);
            TBodyBytes body(b.data(), static_cast<int64_t>(b.size()));
            TTextList v1, v2;
            TUTF16Type o1 = utf16BigEndian, o2 = utf16BigEndian;
            bool bad1 = false, bad2 = false;
            // The list reader runs to the end of the bytes. Its count, its strings, its order and
            // its bad flag must match between the view and the hidden stream.
            const int64_t n1 = ReadEncodedStrings(body, body.Left(), enc, v1, o1, bad1);
            const int64_t n2 = ReadEncodedStrings(slow, static_cast<int64_t>(b.size()), enc, v2, o2, bad2);
            ASSERT_EQ(n1, n2) << "round " << round << " encoding " << e;
            ASSERT_EQ(v1, v2);
            ASSERT_EQ(o1, o2);
            ASSERT_EQ(bad1, bad2);
        }
    }
}

// Each body is loaded twice by the frame the registry makes for its id: once from memory and once
// through OpaqueStream. Both loads must succeed and consume the whole body. They must then agree
// on encoding, byte order, texts or comment fields, and saved bytes.
TEST(EncodingFrame, BodiesLoadAlikeFromMemoryAndFromAStreamThatHidesIt) {
    EnsureEngine();
    struct Case {
        const char* id;
        Bytes body;
        uint16_t version;
    };
    const Case cases[] = {
        {"TIT2", Cat({B({0}), Str("Title")}), 0x0300},
        {"TIT2", Cat({B({1, 0xFE, 0xFF, 0, 'A', 0, 0, 0xFF, 0xFE, 'B', 0})}), 0x0400},  // a list, two byte orders
        {"TPE1", Cat({B({3}), Str("Caf\xC3\xA9"), B({0}), Str("x"), B({0, 0, 0})}), 0x0400},
        {"TPE1", Cat({B({3}), Str("Caf\xE9")}), 0x0400},  // no UTF-8: the stored body is kept
        {"TPE1", Cat({B({1, 0xFF, 0xFE, 'A'})}), 0x0300},    // half a unit
        {"TXXX", Cat({B({0}), Str("desc"), B({0}), Str("value"), B({0})}), 0x0300},
        {"TCON", Cat({B({0}), Str("(17)Live")}), 0x0300},
        {"TCON", Cat({B({0}), Str("Rock"), B({0}), Str("RX")}), 0x0400},
        {"TRCK", Cat({B({0}), Str("3/12")}), 0x0300},
        {"TYER", Cat({B({0}), Str("2004")}), 0x0300},
        {"COMM", Cat({B({0}), Str("eng"), Str("d"), B({0, 0}), Str("text")}), 0x0300},  // two terminators
        {"COMM", Cat({B({1}), Str("eng"), B({0xFF, 0xFE, 'd', 0, 0, 0, 0xFE, 0xFF, 0, 't'})}), 0x0400},
        {"COMM", Cat({B({0}), Str("en")}), 0x0300},  // cut in the language
        {"USLT", Cat({B({3}), Str("deu"), B({0}), Str("a"), B({0}), Str("b")}), 0x0400},
        {"TIPL", Cat({B({0}), Str("mix"), B({0}), Str("A"), B({0}), Str("prod"), B({0}), Str("B")}), 0x0400},
        {"IPLS", Cat({B({1, 0xFF, 0xFE, 'r', 0, 0, 0, 0xFF, 0xFE, 'p'})}), 0x0300},  // the last unit cut in half
        {"TIT2", B({9, 'x'}), 0x0300},  // an unknown encoding
        {"TIT2", B({0}), 0x0300},
    };
    for (const Case& c : cases) {
        auto inMemory = CreateFrameForID(MakeID4(c.id));
        auto hidden = CreateFrameForID(MakeID4(c.id));
        TMemoryStream m = Mem(c.body);
        OpaqueStream o(c.body);
        ASSERT_TRUE(inMemory->LoadFromStream(m, c.version));
        ASSERT_TRUE(hidden->LoadFromStream(o, c.version));
        SCOPED_TRACE(std::string(c.id) + " body of " + std::to_string(c.body.size()) + " bytes");
        // The load must reach the end of the body even in cut or malformed cases, such as half a
        // unit, a language cut short, or an unknown encoding byte.
        EXPECT_EQ(m.Position(), static_cast<int64_t>(c.body.size()));
        EXPECT_EQ(o.Position(), static_cast<int64_t>(c.body.size()));
        auto* a = dynamic_cast<TEncodingFrame*>(inMemory.get());
        auto* b = dynamic_cast<TEncodingFrame*>(hidden.get());
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->Encoding, b->Encoding);
        EXPECT_EQ(a->ByteOrder, b->ByteOrder);
        if (auto* t = dynamic_cast<TBaseTxxxFrame*>(a)) {
            EXPECT_EQ(t->GetTexts(), dynamic_cast<TBaseTxxxFrame*>(b)->GetTexts());
        }
        if (auto* t = dynamic_cast<TBaseCommentFrame*>(a)) {
            auto* u = dynamic_cast<TBaseCommentFrame*>(b);
            EXPECT_EQ(t->Language, u->Language);
            EXPECT_EQ(t->Description, u->Description);
            EXPECT_EQ(t->Text, u->Text);
            EXPECT_EQ(t->MoreTexts, u->MoreTexts);
        }
        // Frames left with an unknown encoding are not saved, because saving one throws, as the
        // test above shows.
        if (a->HasUnknownEncoding()) continue;
        EXPECT_EQ(SaveFrameBody(*a, c.version), SaveFrameBody(*b, c.version));
    }
}

// Valid UTF-8 decodes to UTF-16, including a four-byte form, which becomes a surrogate pair, and
// an embedded zero is kept. Invalid input reads as ISO-8859-1 and sets invalid: a lone high byte,
// an overlong form, an encoded surrogate or a cut sequence.
TEST(EncodedString, Utf8BytesAreReadAsUtf8OrElseAsLatin1) {
    const struct {
        std::string bytes;
        std::u16string text;
        bool invalid;
    } cases[] = {
        {"", u"", false},
        {"Title 7", u"Title 7", false},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3), false},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", u"Caf\u00E9 \u20AC \U0001F3B5", false},
        {"Caf\xE9", u"Caf\u00E9", true},              // ISO-8859-1 under the UTF-8 byte
        {"\xC0\x80", u"\u00C0\u0080", true},          // an overlong form
        {"\xED\xA0\x80", u"\u00ED\u00A0\u0080", true},  // a surrogate
        {"ab\xC3", u"ab\u00C3", true},                // cut in a sequence
    };
    for (const auto& c : cases) {
        bool invalid = false;
        EXPECT_EQ(DecodeUtf8Text(c.bytes, invalid), c.text) << c.bytes;
        EXPECT_EQ(invalid, c.invalid) << c.bytes;
    }
}
