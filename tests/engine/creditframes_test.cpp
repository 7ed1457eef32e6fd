/*
 * Tests the credit-list frames (TMCL, TIPL and IPLS, all derived from TBaseCreditListFrame). Frame
 * bodies are built byte by byte with small string encoders, loaded through a memory stream as a
 * 2.4 frame, and compared as role/person pairs. Loading and Normalize clean the list: they trim
 * each text, drop later duplicates that match ignoring case, and drop blank pairs except the
 * first. Saving is checked byte for byte per tag version, including the change of encoding below
 * 2.4 and the failure on an unknown encoding. The rest covers the factory and ids, list
 * operations, export to strings, and merging by Assign.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "id3/CommentFrames.h"
#include "id3/CreditFrames.h"
#include "id3/ID3v2Class.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

namespace {

// A string with its one-byte terminator (encodings 0 and 3).
Bytes Z(const std::string& s) { return Cat({Str(s), B({0})}); }
// A big-endian UTF-16 string with its terminator (encoding 2).
Bytes W(const std::u16string& s) {
    Bytes r;
    for (char16_t c : s) {
        r.push_back(static_cast<uint8_t>(c >> 8));
        r.push_back(static_cast<uint8_t>(c & 0xFF));
    }
    r.push_back(0);
    r.push_back(0);
    return r;
}
// A little-endian UTF-16 string behind the mark FF FE, with its terminator (encoding 1).
Bytes LE(const std::u16string& s) {
    Bytes r{0xFF, 0xFE};
    for (char16_t c : s) {
        r.push_back(static_cast<uint8_t>(c & 0xFF));
        r.push_back(static_cast<uint8_t>(c >> 8));
    }
    r.push_back(0);
    r.push_back(0);
    return r;
}

template <class F>
std::unique_ptr<F> Load(const Bytes& body) {
    // The body is read as if from a 2.4 tag (0x0400). A false result from LoadFromStream only
    // records a non-fatal failure, so the caller still gets the frame to inspect.
    auto f = std::make_unique<F>();
    TMemoryStream s;
    s.Assign(body.data(), body.size());
    EXPECT_TRUE(f->LoadFromStream(s, 0x0400));
    return f;
}

Bytes Save(TBaseFrame& f, uint16_t version) {
    // The frame is written into a fresh stream and that stream's whole contents are returned. A
    // false result records a non-fatal failure.
    TMemoryStream s;
    EXPECT_TRUE(f.SaveToStream(s, version));
    return s.Bytes();
}

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

Pairs EntriesOf(const TBaseCreditListFrame& f) {
    // Only Role and Person are copied, in list order, so comparisons see content and order but not
    // which entry objects hold them.
    Pairs r;
    for (const auto& e : f.Entries) r.emplace_back(e->Role, e->Person);
    return r;
}

}  // namespace

// ---------------------------------------------------------------- loading

struct LoadCase {
    // name labels each case in the SCOPED_TRACE output, and expected is the list after the load's
    // clean-up.
    const char* name;
    Bytes body;
    Pairs expected;
};

TEST(CreditListLoad, BodiesGiveTheirCleanedEntries) {
    // The first byte is the encoding (0 and 3 one-byte, 1 marked UTF-16, 2 big-endian).
    // 'Guitar'/'a' is dropped as a later match of 'guitar'/'A'. An odd last string becomes a role
    // with an empty person. Blank pairs vanish except the first, which stays as an empty pair.
    const std::vector<LoadCase> cases = {
        {"two pairs", Cat({B({0}), Z("producer"), Z("A"), Z("mixer"), Z("B")}),
         {{u"producer", u"A"}, {u"mixer", u"B"}}},
        {"later duplicate differing in case", Cat({B({0}), Z("guitar"), Z("A"), Z("Guitar"), Z("a")}),
         {{u"guitar", u"A"}}},
        {"duplicate further down", Cat({B({0}), Z("a"), Z("1"), Z("b"), Z("2"), Z("A"), Z("1")}),
         {{u"a", u"1"}, {u"b", u"2"}}},
        {"duplicate once trimmed", Cat({B({0}), Z("Bass"), Z("X"), Z(" bass "), Z("x\t")}), {{u"Bass", u"X"}}},
        {"odd number of strings", Cat({B({0}), Z("a"), Z("b"), Z("c")}), {{u"a", u"b"}, {u"c", u""}}},
        {"odd strings, last without terminator", Cat({B({0}), Z("a"), Z("b"), Str("cd")}),
         {{u"a", u"b"}, {u"cd", u""}}},
        {"texts trimmed at both ends", Cat({B({0}), Z("  drums "), Z("\x01 Bob\n")}), {{u"drums", u"Bob"}}},
        {"blank pairs go, except the first", Cat({B({0}), Z(" "), Z(" "), Z("x"), Z("y"), Z("  "), Z("\t")}),
         {{u"", u""}, {u"x", u"y"}}},
        {"a pair with only a person stays", Cat({B({0}), Z("r"), Z("p"), Z(""), Z("P"), Z(""), Z("p")}),
         {{u"r", u"p"}, {u"", u"P"}}},
        {"encoding byte alone", B({0}), {}},
        {"UTF-16 with marks", Cat({B({1}), LE(u"Gesang"), LE(u"J\u00FCrgen")}), {{u"Gesang", u"J\u00FCrgen"}}},
        {"UTF-16 big-endian", Cat({B({2}), W(u"viola"), W(u"\u0160imon")}), {{u"viola", u"\u0160imon"}}},
        {"UTF-8", Cat({B({3}), Z("piano"), Z("Bj\xC3\xB6rk")}), {{u"piano", u"Bj\u00F6rk"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = Load<TTIPLFrame>(c.body);
        EXPECT_EQ(EntriesOf(*f), c.expected);
        // A fresh load counts as Loaded and not Modified even when the clean-up removed entries.
        EXPECT_TRUE(f->Loaded);
        EXPECT_FALSE(f->Modified);
        EXPECT_EQ(f->IsEmpty(), c.expected.empty());
    }
}

TEST(CreditListLoad, EmptyBodyReadsNothing) {
    // An empty body has no encoding byte, so Encoding keeps the teUTF16_BOM default and the load
    // still reports success.
    auto f = Load<TTMCLFrame>({});
    EXPECT_TRUE(f->Entries.empty());
    EXPECT_EQ(f->Encoding, teUTF16_BOM);
    EXPECT_TRUE(f->Loaded);
}

// Untrusted bodies: many pairs that the clean-up removes anyway are not all kept first.
TEST(CreditListLoad, LargeBodiesLoadWithTheRightResult) {
    {
        // One encoding byte followed by 1,048,576 zero terminators is 524,288 empty pairs. Here
        // the expectation is no entry at all, not one kept empty pair.
        Bytes body(1, 0);
        body.resize(1024 * 1024 + 1, 0);  // half a million empty pairs: zero padding, no value
        auto f = Load<TIPLSFrame>(body);
        EXPECT_EQ(EntriesOf(*f), Pairs{});
    }
    {
        Bytes body{0};
        for (int i = 0; i < 150000; ++i) {
            // All 150,000 pairs match the first pair ignoring case, so only the first-read
            // spelling, "role"/"name" at i = 0, survives.
            const Bytes pair = i % 2 ? Cat({Z("Role"), Z("Name")}) : Cat({Z("role"), Z("name")});
            body.insert(body.end(), pair.begin(), pair.end());
        }
        auto f = Load<TIPLSFrame>(body);
        EXPECT_EQ(EntriesOf(*f), (Pairs{{u"role", u"name"}}));
    }
    {
        Bytes body{0};
        // Distinct roles keep every pair. The person cycles p0..p6, so the last entry (i = 59999)
        // gets 59999 % 7 = 2, which is "p2". The ISO-8859-1 body saved as 2.4 comes back byte for
        // byte.
        const int n = 60000;
        for (int i = 0; i < n; ++i) {
            const Bytes pair = Cat({Z("r" + std::to_string(i)), Z("p" + std::to_string(i % 7))});
            body.insert(body.end(), pair.begin(), pair.end());
        }
        auto f = Load<TTMCLFrame>(body);
        ASSERT_EQ(f->GetEntryCount(), n);
        EXPECT_EQ(f->GetEntry(0)->Role, u"r0");
        EXPECT_EQ(f->GetEntry(n - 1)->Role, u"r59999");
        EXPECT_EQ(f->GetEntry(n - 1)->Person, u"p" + std::u16string(1, u'0' + (n - 1) % 7));
        EXPECT_EQ(Save(*f, 0x0400), body);
    }
}

TEST(CreditListNormalize, ManyAddedDuplicatesAreRemovedInOnePass) {
    TTIPLFrame f;
    // Two adds in three are " Mix ", which trims to "Mix" and matches "mix". The first add (i = 0)
    // is "mix", so that spelling stays. The later empty pair is dropped because it is not first.
    for (int i = 0; i < 200000; ++i) f.AddEntry(new TCreditListEntry(i % 3 ? u" Mix " : u"mix", u"B"));
    f.AddEntry(new TCreditListEntry(u"", u""));
    f.AddEntry(new TCreditListEntry(u"master", u"C"));
    f.Normalize();
    EXPECT_EQ(EntriesOf(f), (Pairs{{u"mix", u"B"}, {u"master", u"C"}}));
}

TEST(CreditListNormalize, FirstEntryStaysEvenWhenEmpty) {
    TTMCLFrame f;
    // Both entries trim to blank. Only the first is kept, so the frame still has one entry and is
    // not empty.
    f.AddEntry(new TCreditListEntry(u" ", u"\r\n"));
    f.AddEntry(new TCreditListEntry(u"", u""));
    f.Normalize();
    EXPECT_EQ(EntriesOf(f), (Pairs{{u"", u""}}));
    EXPECT_FALSE(f.IsEmpty());
    // Written as the encoding byte and two empty strings.
    f.Encoding = teISO8859_1;
    // With ISO-8859-1, each empty string is one zero terminator: 1 encoding byte + 1 + 1 = 3
    // bytes, the same as GetDataSize reports.
    EXPECT_EQ(Save(f, 0x0400), B({0, 0, 0}));
    EXPECT_EQ(f.GetDataSize(0x0400), 3u);
}

// ---------------------------------------------------------------- saving

TEST(CreditListSave, LoadedBodiesAreWrittenBackPerVersion) {
    struct SaveCase {
        const char* name;
        Bytes body;
        uint16_t version;
        Bytes expected;
    };
    // One loaded body for each encoding byte 0, 3, 2 and 1.
    const Bytes latin = Cat({B({0}), Z("producer"), Z("A"), Z("mixer"), Z("B")});
    const Bytes utf8 = Cat({B({3}), Z("piano"), Z("Bj\xC3\xB6rk")});
    const Bytes be = Cat({B({2}), W(u"viola"), W(u"Ann")});
    const Bytes marked = Cat({B({1}), LE(u"Gesang"), LE(u"J\u00FCrgen")});
    const std::vector<SaveCase> cases = {
        {"ISO-8859-1 in 2.4", latin, 0x0400, latin},
        {"ISO-8859-1 in 2.3", latin, 0x0300, latin},
        {"ISO-8859-1 in 2.2", latin, 0x0200, latin},
        {"UTF-8 kept in 2.4", utf8, 0x0400, utf8},
        // Below 2.4 UTF-8 becomes UTF-16 with a mark, in the order of the last string
        // read (little-endian for UTF-8).
        {"UTF-8 in 2.3", utf8, 0x0300, Cat({B({1}), LE(u"piano"), LE(u"Bj\u00F6rk")})},
        {"UTF-16BE kept in 2.4", be, 0x0400, be},
        {"UTF-16BE in 2.3", be, 0x0300, Cat({B({1}), LE(u"viola"), LE(u"Ann")})},
        {"UTF-16 with marks in 2.3", marked, 0x0300, marked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = Load<TIPLSFrame>(c.body);
        // The frame is marked changed before the save so the save must clear Modified.
        f->Modified = true;
        EXPECT_EQ(Save(*f, c.version), c.expected);
        // Sized after the save has adjusted the encoding for the version.
        EXPECT_EQ(f->GetDataSize(c.version), c.expected.size());
        EXPECT_FALSE(f->Modified);
    }
}

TEST(CreditListSave, NewFrameWritesBigEndianMarks) {
    TTIPLFrame f;
    f.AddEntry(new TCreditListEntry(u"a", u""));
    // A new frame uses marked UTF-16 with FE FF and high byte first: encoding 1, then FE FF 00 'a'
    // 00 00 for the role, then FE FF 00 00 for the empty person.
    EXPECT_EQ(Save(f, 0x0400), B({1, 0xFE, 0xFF, 0, 'a', 0, 0, 0xFE, 0xFF, 0, 0}));
}

TEST(CreditListSave, TheThreeIdsWriteTheSameBody) {
    // The same ISO-8859-1 body goes through each class. IPLS is saved as 2.3, the version its id
    // is valid for.
    const Bytes body = Cat({B({0}), Z("guitar"), Z("Ann"), Z("drums"), Z("Bob")});
    auto tmcl = Load<TTMCLFrame>(body);
    auto tipl = Load<TTIPLFrame>(body);
    auto ipls = Load<TIPLSFrame>(body);
    EXPECT_EQ(Save(*tmcl, 0x0400), body);
    EXPECT_EQ(Save(*tipl, 0x0400), body);
    EXPECT_EQ(Save(*ipls, 0x0300), body);
}

TEST(CreditListSave, UnknownEncodingLoadsButCannotBeSizedOrSaved) {
    // Byte 7 is outside 0–3, so Encoding becomes teUnknown. The strings are still read one byte
    // per character, so 0xC4 becomes U+00C4.
    auto f = Load<TTIPLFrame>(Cat({B({7}), Z("mix"), Z("\xC4")}));
    EXPECT_EQ(f->Encoding, teUnknown);
    EXPECT_EQ(EntriesOf(*f), (Pairs{{u"mix", u"\u00C4"}}));
    {
        // Sizing both reports message 5 to the recorder and throws.
        MessageRecorder rec;
        EXPECT_THROW(f->GetDataSize(0x0400), EMortelTextEncodingInvalid);
        EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"5: text encoding teUnknown is invalid for frame TIPL"});
    }
    MessageRecorder rec;
    TMemoryStream out;
    try {
        f->SaveToStream(out, 0x0400);
        FAIL() << "no exception";
    } catch (const EMortelTextEncodingInvalid& e) {
        EXPECT_EQ(e.Message(), u"frame \"TIPL\": text encoding teUnknown is invalid!");
    }
    // The failed save leaves the stream empty and reports the same message again, to the second
    // recorder.
    EXPECT_EQ(out.Size(), 0);
    EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"5: text encoding teUnknown is invalid for frame TIPL"});
}

// ---------------------------------------------------------------- ids, classes, factory

TEST(CreditListClasses, IdsDescriptionsAndFactory) {
    EnsureEngine();
    struct IdCase {
        const char* name;  // given to CreateFrameByName
        const char* id;
        const char* description;
        TValidVersions versions;
    };
    // Factory names ignore case ("tipl"), and the three-letter "IPL" gives the IPLS frame with the
    // 2.2 and 2.3 versions.
    const std::vector<IdCase> cases = {
        {"TMCL", "TMCL", "Musician credits list", VVSet(vvID3v24)},
        {"tipl", "TIPL", "Involved people list", VVSet(vvID3v24)},
        {"IPLS", "IPLS", "Involved people list", VVSet(vvID3v22) | VVSet(vvID3v23)},
        {"IPL", "IPLS", "Involved people list", VVSet(vvID3v22) | VVSet(vvID3v23)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = CreateFrameByName(c.name);
        ASSERT_NE(f, nullptr);
        EXPECT_NE(dynamic_cast<TBaseCreditListFrame*>(f.get()), nullptr);
        EXPECT_EQ(f->GetFrameID(), c.id);
        EXPECT_EQ(f->FrameDescription, c.description);
        EXPECT_EQ(f->GetValidVersions(), c.versions);
    }
    EXPECT_NE(dynamic_cast<TTMCLFrame*>(CreateFrameByName("TMCL").get()), nullptr);
    EXPECT_NE(dynamic_cast<TTIPLFrame*>(CreateFrameByName("TIPL").get()), nullptr);
    EXPECT_NE(dynamic_cast<TIPLSFrame*>(CreateFrameByName("IPLS").get()), nullptr);

    // CanHandleFrameID matches the four-byte id exactly: lowercase or another id fails, and the
    // base class accepts TIPL from no one.
    EXPECT_TRUE(TTMCLFrame::CanHandleFrameID(MakeID4("TMCL")));
    EXPECT_FALSE(TTMCLFrame::CanHandleFrameID(MakeID4("tmcl")));
    EXPECT_FALSE(TTMCLFrame::CanHandleFrameID(MakeID4("TIPL")));
    EXPECT_TRUE(TIPLSFrame::CanHandleFrameID(MakeID4("IPLS")));
    EXPECT_FALSE(TIPLSFrame::CanHandleFrameID(MakeID4("Ipls")));
    EXPECT_FALSE(TBaseCreditListFrame::CanHandleFrameID(MakeID4("TIPL")));

    TTMCLFrame direct;
    EXPECT_EQ(direct.GetFrameID(), "TMCL");
    EXPECT_EQ(direct.ShortDescription, "Credits");
    EXPECT_EQ(direct.Encoding, teUTF16_BOM);
    EXPECT_TRUE(direct.IsEmpty());
}

// ---------------------------------------------------------------- entries and the list

TEST(CreditListEntry, TrimEmptySameCopy) {
    TCreditListEntry e(u" \tGuitar\x7F ", u"\nAnn");
    EXPECT_FALSE(e.IsEmpty());
    e.Normalize();
    EXPECT_EQ(e.Role, u"Guitar\x7F");  // only characters up to U+0020 are trimmed
    EXPECT_EQ(e.Person, u"Ann");

    EXPECT_TRUE(TCreditListEntry(u"  ", u"\t").IsEmpty());
    EXPECT_FALSE(TCreditListEntry(u"x", u"").IsEmpty());
    EXPECT_FALSE(TCreditListEntry(u"", u"x").IsEmpty());

    // SameAs folds case, even for accented letters (É and é), but does not fold accents (É and E
    // differ). nullptr gives false.
    TCreditListEntry a(u"\u00C9tude", u"ANN"), b(u"\u00E9TUDE", u"ann"), c(u"Etude", u"ann");
    EXPECT_TRUE(a.SameAs(&b));
    EXPECT_FALSE(a.SameAs(&c));
    EXPECT_FALSE(a.SameAs(nullptr));

    TCreditListEntry t(u"keep", u"me");
    // CopyFrom(nullptr) leaves both texts unchanged.
    t.CopyFrom(nullptr);
    EXPECT_EQ(t.Role, u"keep");
    t.CopyFrom(&a);
    EXPECT_EQ(t.Role, u"\u00C9tude");
    EXPECT_EQ(t.Person, u"ANN");
}

TEST(CreditListFrame, ListOperations) {
    TTIPLFrame f;
    // A null entry is ignored and not counted.
    f.AddEntry(static_cast<TCreditListEntry*>(nullptr));
    EXPECT_EQ(f.GetEntryCount(), 0);
    auto* a = new TCreditListEntry(u"a", u"1");
    auto* b = new TCreditListEntry(u"b", u"2");
    auto* c = new TCreditListEntry(u"c", u"3");
    f.AddEntry(a);
    f.AddEntry(b);
    f.AddEntry(c);
    // Adding entries directly does not mark the frame Modified.
    EXPECT_FALSE(f.Modified);
    EXPECT_EQ(f.GetEntry(1), b);
    // Index checks throw std::out_of_range both for -1 and for the count itself.
    EXPECT_THROW(f.GetEntry(3), std::out_of_range);
    EXPECT_THROW(f.GetEntry(-1), std::out_of_range);
    EXPECT_THROW(f.DeleteEntry(3), std::out_of_range);
    // RemoveEntry returns the entry's former index, here 1, or -1 for an entry not in the list.
    EXPECT_EQ(f.RemoveEntry(b), 1);
    TCreditListEntry stranger;
    EXPECT_EQ(f.RemoveEntry(&stranger), -1);
    // After b is removed the list is a, c, so index 0 removes a.
    f.DeleteEntry(0);
    EXPECT_EQ(EntriesOf(f), (Pairs{{u"c", u"3"}}));
    f.Clear();
    EXPECT_TRUE(f.IsEmpty());
    EXPECT_FALSE(f.Modified);
}

TEST(CreditListFrame, ExportToStrings) {
    TTMCLFrame f;
    f.ExportToStrings(nullptr);  // nothing happens
    f.AddEntry(new TCreditListEntry(u"guitar", u"Ann"));
    f.AddEntry(new TCreditListEntry(u"Bass", u"J\u00FCrgen"));
    f.AddEntry(new TCreditListEntry(u"drums", u"Bob"));
    // A line whose key matches a role ignoring case is replaced in place ("bass=old" becomes
    // "Bass=Jürgen" in UTF-8). Other lines stay, and the remaining entries are appended in list
    // order.
    std::vector<std::string> list{"bass=old", "other", "x=y"};
    f.ExportToStrings(&list);
    EXPECT_EQ(list, (std::vector<std::string>{"Bass=J\xC3\xBCrgen", "other", "x=y", "guitar=Ann", "drums=Bob"}));
    std::vector<std::string> colon;
    // On an empty list every entry is appended in order, joined by the given separator.
    f.ExportToStrings(&colon, ':');
    EXPECT_EQ(colon, (std::vector<std::string>{"guitar:Ann", "Bass:J\xC3\xBCrgen", "drums:Bob"}));
}

// ---------------------------------------------------------------- copying

TEST(CreditListAssign, MergesEveryCreditListKindAndNothingElse) {
    // Assign appends copies of another credit list's entries, whatever its id, after the ones
    // already held.
    auto tmcl = Load<TTMCLFrame>(Cat({B({0}), Z("guitar"), Z("Ann")}));
    auto tipl = Load<TTIPLFrame>(Cat({B({0}), Z("producer"), Z("Bob"), Z("mixer"), Z("Cy")}));
    TIPLSFrame ipls;
    EXPECT_TRUE(ipls.Assign(tmcl.get()));
    EXPECT_TRUE(ipls.Assign(tipl.get()));
    EXPECT_EQ(EntriesOf(ipls), (Pairs{{u"guitar", u"Ann"}, {u"producer", u"Bob"}, {u"mixer", u"Cy"}}));
    // Assign leaves the target's Modified false and does not touch the source's flag, as checked
    // again below.
    EXPECT_FALSE(ipls.Modified);
    EXPECT_NE(ipls.GetEntry(0), tmcl->GetEntry(0));  // copies, not shared entries

    ipls.Modified = true;
    TTMCLFrame back;
    EXPECT_TRUE(back.Assign(&ipls));
    EXPECT_EQ(back.GetEntryCount(), 3);
    EXPECT_TRUE(ipls.Modified);
    EXPECT_FALSE(back.Modified);

    // Assigned to itself, a frame doubles its list once.
    EXPECT_TRUE(back.Assign(&back));
    EXPECT_EQ(back.GetEntryCount(), 6);

    TCOMMFrame comm;
    comm.SetText(u"x");
    // A frame that is not a credit list, or nullptr, makes Assign return false and leaves the list
    // at six entries.
    EXPECT_FALSE(back.Assign(&comm));
    EXPECT_FALSE(back.Assign(nullptr));
    EXPECT_EQ(back.GetEntryCount(), 6);
}
