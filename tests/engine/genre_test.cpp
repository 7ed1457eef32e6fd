/*
 * Tests the genre (TCON) support: the fixed genre table and the lookup helpers of the process-wide
 * genre data, how one content entry turns numbers into names and back, how the frame reads and
 * writes its bodies for 2.2, 2.3 and 2.4, copying between frame kinds, and round trips through
 * real files checked against mutagen run through python3. A global environment starts the engine
 * before any test runs. Load, Save and Rendered move frames through memory streams, and Save also
 * checks that GetDataSize agrees with the bytes written. NoGenreData removes the shared genre data
 * for one scope and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "id3/ContentFrame.h"
#include "id3/ID3GenreData.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

namespace {
using Pair = std::pair<std::string, std::string>;
using Pairs = std::vector<Pair>;

// Registered as a global environment, so EnsureEngine runs before the first test; most tests
// depend on GenreData being present.
class GenreEnv : public ::testing::Environment {
    void SetUp() override { EnsureEngine(); }
};
// The pointer exists only so the registration runs during static initialization; gtest owns the
// environment from then on.
[[maybe_unused]] auto* const env = ::testing::AddGlobalTestEnvironment(new GenreEnv);

// Entries hold UTF-16 text while the test literals are UTF-8, so u and s8 convert in both
// directions.
std::u16string u(const std::string& s) { return Utf8ToUtf16(s); }
std::string s8(const std::u16string& s) { return Utf16ToUtf8(s); }

// Flattens the entries into UTF-8 (content, refinement) pairs so that a whole frame can be
// compared with a Pairs literal in one check.
Pairs EntriesOf(const TTCONFrame& f) {
    Pairs r;
    for (const auto& e : f.Entries) r.emplace_back(s8(e->Content), s8(e->Refinement));
    return r;
}

// version carries the major number in its high byte (0x0300 is 2.3, as FileRoundTrip builds it
// with major << 8). A failed load is recorded as a test failure, but the frame is still returned
// so that the remaining checks run.
std::unique_ptr<TTCONFrame> Load(const Bytes& body, uint16_t version) {
    auto f = std::make_unique<TTCONFrame>();
    TMemoryStream m;
    m.Assign(body.data(), body.size());
    EXPECT_TRUE(f->LoadFromStream(m, version));
    return f;
}

// A body in ISO-8859-1 made of the given strings, each terminated.
Bytes Latin1Body(std::initializer_list<std::string> strings) {
    // The leading 0 is the encoding byte for ISO-8859-1; for example, {"Rock", "Pop"} gives 0 R o
    // c k 0 P o p 0.
    Bytes b = B({0});
    for (const auto& s : strings) {
        b = Cat({b, Str(s), B({0})});
    }
    return b;
}

// Every save in these tests also checks that GetDataSize(version) equals the number of bytes
// actually written.
Bytes Save(TTCONFrame& f, uint16_t version) {
    TMemoryStream m;
    EXPECT_TRUE(f.SaveToStream(m, version));
    EXPECT_EQ(f.GetDataSize(version), static_cast<uint32_t>(m.Size()));
    return m.Bytes();
}

// The frame's entries and marks as the frame writes them when they are no longer the
// ones it read (a copy into a new frame), in ISO-8859-1.
Bytes Rendered(TTCONFrame& f, uint16_t version) {
    // A frame filled through Assign has no bytes of its own that it read, so saving it shows the
    // canonical form; the forced ISO-8859-1 makes the output comparable with Latin1Body whatever
    // encoding was read.
    TTCONFrame copy;
    copy.Assign(&f);
    copy.Encoding = teISO8859_1;
    return Save(copy, version);
}

// Returns a raw pointer; callers either wrap it in a unique_ptr or pass it to AddEntry.
TContentEntry* NewEntry(const std::string& content, const std::string& refinement = "") {
    auto* e = new TContentEntry;
    e->Content = u(content);
    e->Refinement = u(refinement);
    return e;
}

// Takes the process-wide genre data away for a test and gives it back afterwards.
class NoGenreData {
public:
    // Moving the global out leaves GenreData null for the scope. The destructor moves it back even
    // when a failed ASSERT leaves the test early.
    NoGenreData() : saved_(std::move(GenreData)) {}
    ~NoGenreData() { GenreData = std::move(saved_); }

private:
    std::unique_ptr<TID3GenreData> saved_;
};
}  // namespace

// ---------------------------------------------------------------- genre table and data

TEST(GenreTable, NamesSitAtTheirIndexes) {
    // Indexes run from 0 to 192; the last one is "Unknown".
    ASSERT_EQ(GenreCount, 193);
    const std::pair<int, const char*> spots[] = {
        {0, "Blues"},         {14, "R&B"},           {17, "Rock"},
        {29, "Jazz+Funk"},    {40, "Alt. Rock"},     {60, "Top 40"},
        {78, "Rock & Roll"},  {100, "Humour"},       {127, "Drum & Bass"},
        {136, "Christian Gangsta Rap"},              {140, "Contemporary Christian"},
        {150, "Baroque"},     {160, "Electroclash"}, {170, "Leftfield"},
        {180, "Trop Rock"},   {185, "Neue Deutsche Welle"},
        {190, "Garage Rock"}, {191, "Psybient"},     {192, "Unknown"},
    };
    // The raw table and GenreTableName must agree; outside 0..192, GenreTableName gives an empty
    // string (checked at -1 and 193).
    for (const auto& [i, name] : spots) {
        EXPECT_STREQ(GenreTable[i], name) << i;
        EXPECT_EQ(GenreTableName(i), name) << i;
    }
    EXPECT_EQ(GenreTableName(-1), "");
    EXPECT_EQ(GenreTableName(193), "");
    // Every name is found again at its own index: no duplicates, none empty.
    TID3GenreData d;
    // A duplicated name would resolve to only one of its two indexes, so the other index would
    // fail this lookup.
    for (int i = 0; i < GenreCount; ++i) {
        EXPECT_FALSE(std::string(GenreTable[i]).empty());
        EXPECT_EQ(d.GenreIndexOf(GenreTable[i], -1), i) << GenreTable[i];
    }
}

TEST(GenreData, NamesAndNumbers) {
    TID3GenreData d;
    // Matching ignores case but not blanks: "Rock " is not found. An empty name gives the default
    // (99).
    EXPECT_EQ(d.GenreIndexOf("rOCK", -1), 17);
    EXPECT_EQ(d.GenreIndexOf("Rock ", -1), -1);
    EXPECT_EQ(d.GenreIndexOf("", 99), 99);
    // Outside 0..192, the second argument comes back unchanged.
    EXPECT_EQ(d.GenreIndexToName(13, "x"), "Pop");
    EXPECT_EQ(d.GenreIndexToName(192, "x"), "Unknown");
    EXPECT_EQ(d.GenreIndexToName(193, "x"), "x");
    EXPECT_EQ(d.GenreIndexToName(-1, ""), "");
    // Any byte is wrapped in parentheses, even one without a name, such as 255.
    EXPECT_EQ(d.GenreByteToText(0), "(0)");
    EXPECT_EQ(d.GenreByteToText(17), "(17)");
    EXPECT_EQ(d.GenreByteToText(255), "(255)");
    // An empty string counts as all digits; a sign or a blank does not.
    EXPECT_TRUE(d.IsAllDigits(""));
    EXPECT_TRUE(d.IsAllDigits("0123"));
    EXPECT_FALSE(d.IsAllDigits("-1"));
    EXPECT_FALSE(d.IsAllDigits("1 "));
}

TEST(GenreData, GenreTextToIndex) {
    TID3GenreData d;
    // Each text resolves to a byte, or to the default 7. "(17)Live" and "17" give 17. For a list
    // such as "Rock, Pop" only the first piece counts, so "Pop, Rock" gives 13. "(17), Pop" gives
    // 7, because its first piece "(17)" is neither digits nor a name. Digits up to 255 count even
    // without a name ("200"), and leading zeros are allowed ("0017").
    const std::pair<const char*, int> cases[] = {
        {"(17)Live", 17}, {"17", 17},       {"rock", 17},      {"Rock, Pop", 17}, {"Pop, Rock", 13},
        {"(17), Pop", 7}, {"Eurodisco", 7}, {"  (13)  ", 13},  {"", 7},           {"()", 7},
        {"(0)", 0},       {"255", 255},     {"200", 200},      {"0017", 17},
        // Numbers beyond a byte give the default instead of wrapping (300 is not 44).
        {"300", 7},       {"(300)", 7},     {"256", 7},        {"99999999999999999999999999", 7},
        {"Rock(Live)", 17}, {"(Rock", 17},  {"12 of 15", 7},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(d.GenreTextToIndex(text, 7), want) << text;
}

TEST(GenreData, SplitGenreText) {
    TID3GenreData d;
    // SplitGenreText overwrites first and leaves the remainder in rest. The cases show that a
    // comma splits first ("(17), Pop" keeps "(17)" whole). A leading "(" group is trimmed on both
    // sides ("( 17 ) Live " gives "17" and "Live"). Otherwise the text is cut at "(", and the
    // closing ")" stays in rest.
    struct Case { const char* in; const char* first; const char* rest; } cases[] = {
        {"(17)Live", "17", "Live"},
        {"Rock, Pop", "Rock", " Pop"},
        {"(17), Pop", "(17)", " Pop"},
        {"  Rock", "Rock", ""},
        {"Rock(Live)", "Rock", "Live)"},
        {"Rock (Live)", "Rock ", "Live)"},
        {"( 17 ) Live ", "17", "Live"},
        {"( 17 ", "17", ""},
        {"   ", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // first starts as "junk" to show that it is replaced every time, even by "" for blank
        // input.
        std::string first = "junk", rest = c.in;
        d.SplitGenreText(first, rest);
        EXPECT_EQ(first, c.first) << c.in;
        EXPECT_EQ(rest, c.rest) << c.in;
    }
}

// FillGenreList(nullptr) is a no-op. GetGenreList builds its list once and then returns the same
// object, checked by address. Filling a caller's list appends after what it already holds: 1
// existing item plus 193 gives 194.
TEST(GenreData, GenreListIsBuiltOnceInIndexOrder) {
    TID3GenreData d;
    d.FillGenreList(nullptr);  // does nothing
    TGenreList& list = d.GetGenreList();
    ASSERT_EQ(list.size(), 193u);
    EXPECT_EQ(list[17].Name, "Rock");
    EXPECT_EQ(list[17].Index, 17);
    EXPECT_EQ(list[192].Name, "Unknown");
    EXPECT_EQ(&d.GetGenreList(), &list);
    TGenreList mine{{"x", -1}};
    d.FillGenreList(&mine);
    ASSERT_EQ(mine.size(), 194u);
    EXPECT_EQ(mine[1].Name, "Blues");
}

// Finalizing destroys GenreData and initializing creates it again. The test ends with the engine
// running and its frame factory still working, which the later tests in the binary rely on.
TEST(GenreData, ExistsWhileTheEngineRuns) {
    ASSERT_TRUE(GenreData);
    FinalizeID3Engine();
    EXPECT_FALSE(GenreData);
    InitializeID3Engine();
    EXPECT_TRUE(GenreData);
    EXPECT_TRUE(dynamic_cast<TTCONFrame*>(CreateFrameByName("TCON").get()));
}

// ---------------------------------------------------------------- entries

TEST(ContentEntry, GenreNumberRule) {
    // A set text made only of digits that names a genre is stored as that name ("17" becomes
    // "Rock"). When the held value already equals that name, ignoring case, the digits are stored
    // as given. A held "Pop" still turns "17" into "Rock", while a held "rock" keeps "17". Texts
    // that are not all digits ("(17)", " 17", "-1") and numbers without a name ("300") are stored
    // verbatim. Content and refinement follow the same rule.
    struct Case { const char* held; const char* text; const char* want; } cases[] = {
        {"", "17", "Rock"},
        {"", "rock", "rock"},
        {"", "300", "300"},
        {"Rock", "17", "17"},  // the name is there already, so the text is stored
        {"rock", "17", "17"},
        {"Pop", "17", "Rock"},
        // A number without a name keeps its text instead of emptying the value.
        {"Rock", "300", "300"},
        {"Rock", "", ""},
        {"", "(17)", "(17)"},
        {"", " 17", " 17"},
        {"", "-1", "-1"},
        {"", "192", "Unknown"},
    };
    for (const auto& c : cases) {
        TContentEntry e;
        e.Content = u(c.held);
        e.Refinement = u(c.held);
        e.SetContent(u(c.text));
        e.SetRefinement(u(c.text));
        EXPECT_EQ(s8(e.Content), c.want) << c.held << " <- " << c.text;
        EXPECT_EQ(s8(e.Refinement), c.want) << c.held << " <- " << c.text;
    }
}

TEST(ContentEntry, EntryText) {
    // The cases show this rule. A content that names a genre becomes "(n)", followed by its
    // refinement. A refinement that names a genre becomes its reference ("Techno" gives "(18)"). A
    // refinement equal to the content is dropped. A refinement starting with "(" gets a second "("
    // unless it is a numeric reference such as "(300)". A content without a name is written alone
    // and its refinement is lost ("Eurodisco"). An empty content gives an empty text.
    struct Case { const char* content; const char* refinement; const char* want; } cases[] = {
        {"Rock", "", "(17)"},
        {"Rock", "Live", "(17)Live"},
        {"Rock", "(Live)", "(17)((Live)"},
        {"Rock", "a(b(", "(17)a(b("},
        // A number without a name stays a reference, with its refinement.
        {"(255)", "Live", "(255)Live"},
        {"(300)", "Custom", "(300)Custom"},
        {"Rock", "(300)", "(17)(300)"},
        // A text that starts with "(" is escaped, so that it stays text.
        {"(RX)", "", "((RX)"},
        {"Rock", "Techno", "(17)(18)"},
        {"Rock", "rock", "(17)"},
        {"ROCK", "", "(17)"},
        {"Eurodisco", "Live", "Eurodisco"},
        {"17", "", "17"},
        {"(Live)", "", "((Live)"},
        {"", "Live", ""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<TContentEntry> e(NewEntry(c.content, c.refinement));
        EXPECT_EQ(s8(e->GetEntryText()), c.want) << c.content << "/" << c.refinement;
    }
}

TEST(ContentEntry, SameAsNormalizeCopyFrom) {
    // SameAs ignores case in both parts and is false for null. IsEmpty looks only at the content,
    // so ("", "Live") is empty. Normalize clears a refinement equal to the content, ignoring case.
    // CopyFrom(nullptr) clears both parts.
    std::unique_ptr<TContentEntry> a(NewEntry("Rock", "Live")), b(NewEntry("ROCK", "live")), c(NewEntry("Rock"));
    EXPECT_TRUE(a->SameAs(b.get()));
    EXPECT_FALSE(a->SameAs(c.get()));
    EXPECT_FALSE(a->SameAs(nullptr));
    EXPECT_FALSE(c->IsEmpty());
    std::unique_ptr<TContentEntry> d(NewEntry("", "Live"));
    EXPECT_TRUE(d->IsEmpty());

    std::unique_ptr<TContentEntry> n(NewEntry("Rock", "rOCK"));
    n->Normalize();
    EXPECT_EQ(s8(n->Refinement), "");
    a->Normalize();
    EXPECT_EQ(s8(a->Refinement), "Live");

    c->CopyFrom(a.get());
    EXPECT_EQ(s8(c->Content), "Rock");
    EXPECT_EQ(s8(c->Refinement), "Live");
    c->CopyFrom(nullptr);
    EXPECT_TRUE(c->Content.empty());
    EXPECT_TRUE(c->Refinement.empty());
}

TEST(ContentEntry, ParseElement) {
    // ParseElement consumes one element from the front of text and leaves the remainder there. A
    // first "(n)" becomes the content name and a second one the refinement, after which parsing
    // stops ("(17)(18)Live" leaves "Live"). A separator, comma or semicolon, ends an element and
    // is consumed. "((" escapes a "(". A group that is not a known number, or that is never
    // closed, is kept as text.
    struct Case { const char* in; const char* content; const char* refinement; const char* rest; } cases[] = {
        {"(17)Live", "Rock", "Live", ""},
        {"(17)(18)Live", "Rock", "Techno", "Live"},
        {"(17)(18), Pop", "Rock", "Techno", ", Pop"},
        {"Rock, Pop", "Rock", "", " Pop"},
        {"Rock; Pop", "Rock", "", " Pop"},
        {"Rock , Pop", "Rock ", "", " Pop"},
        {"Rock (Live)", "Rock (Live)", "", ""},
        {"((Live)", "(Live)", "", ""},
        {"(17)((Live)", "Rock", "(Live)", ""},
        {"  Pop", "Pop", "", ""},
        {", Pop", "", "", " Pop"},
        {"(Eurodisco)", "(Eurodisco)", "", ""},
        {"()", "()", "", ""},
        {"(17)17", "Rock", "Rock", ""},
        // A number without a name keeps its text.
        {"(300)", "(300)", "", ""},
        {"(17)(300)", "Rock", "(300)", ""},
        // A group that is never closed, or that a separator cuts short, is kept as text.
        {"(Rock", "(Rock", "", ""},
        {"(Rock, Pop)", "(Rock", "", " Pop)"},
        {"(17)(Live", "Rock", "(Live", ""},
    };
    for (const auto& c : cases) {
        TContentEntry e;
        std::u16string text = u(c.in);
        // text is taken by reference; the remainder it keeps after the call is checked as rest.
        e.ParseElement(text);
        EXPECT_EQ(s8(e.Content), c.content) << c.in;
        EXPECT_EQ(s8(e.Refinement), c.refinement) << c.in;
        EXPECT_EQ(s8(text), c.rest) << c.in;
    }
}

TEST(ContentEntry, WithoutGenreDataNumbersStayText) {
    // Declared first so that GenreData stays null for every call below and is restored when the
    // test ends.
    NoGenreData none;
    TContentEntry e;
    // With no genre data, digits are never turned into names, references stay as text ("(17)",
    // "(18)"), and GetEntryText cannot build a reference, so it gives the content alone and drops
    // "Live".
    e.SetContent(u"17");
    EXPECT_EQ(s8(e.Content), "17");
    std::u16string text = u"(17)(18)";
    TContentEntry p;
    p.ParseElement(text);
    EXPECT_EQ(s8(p.Content), "(17)");
    EXPECT_EQ(s8(p.Refinement), "(18)");
    std::unique_ptr<TContentEntry> r(NewEntry("Rock", "Live"));
    EXPECT_EQ(s8(r->GetEntryText()), "Rock");
}

// ---------------------------------------------------------------- the frame: load and save

TEST(TCONFrame, LoadsAndSavesVersion23Texts) {
    // The text read, the entries and marks it gives, the text written for them, and
    // the entries that text reads back as (when they differ: the 2.3 form keeps the
    // references together, as 2.3 readers take them apart).
    struct Case {
        // The 2.3 body text, a single string.
        const char* text;
        Pairs entries;
        // Here 3 means both marks were found and 1 the RX mark alone, as "(17)(RX)" shows.
        TContentFlags flags;
        // The canonical text a copy of the loaded frame writes.
        const char* rendered;
        bool sameOnReload;
        Pairs reloaded;
    } cases[] = {
        {"(17)Live", {{"Rock", "Live"}}, 0, "(17)Live", true, {}},
        {"(4)Eurodisco", {{"Disco", "Eurodisco"}}, 0, "(4)Eurodisco", true, {}},
        {"(17)Rock", {{"Rock", ""}}, 0, "(17)", true, {}},
        {"(17)(18)", {{"Rock", "Techno"}}, 0, "(17)(18)", true, {}},
        {"(17)(18)Live", {{"Rock", "Techno"}, {"Live", ""}}, 0, "(17)(18)Live", true, {}},
        // A free text is one genre, separators and all, as other readers take it.
        {"Rock, Pop", {{"Rock, Pop", ""}}, 0, "Rock, Pop", true, {}},
        {"Rock; Pop", {{"Rock; Pop", ""}}, 0, "Rock; Pop", true, {}},
        {"Eurodisco, Live", {{"Eurodisco, Live", ""}}, 0, "Eurodisco, Live", true, {}},
        {"(RX)(CR)", {}, 3, "(RX)(CR)", true, {}},
        {"(RX), (CR)", {}, 3, "(RX)(CR)", true, {}},
        // The marks keep their place among the references.
        {"(17), (RX), (CR)", {{"Rock", ""}}, 3, "(17)(RX)(CR)", true, {}},
        {"(17)(RX)", {{"Rock", ""}}, 1, "(17)(RX)", true, {}},
        {"(cr)(rx)Pop", {{"Pop", ""}}, 3, "(RX)(CR)(13)", true, {}},
        {"Rock(RX)", {{"Rock(RX)", ""}}, 0, "Rock(RX)", true, {}},
        // "((" at the start of a piece stands for "(": the text "(Live)", not a group.
        {"((Live)", {{"(Live)", ""}}, 0, "((Live)", true, {}},
        {"((RX)", {{"(RX)", ""}}, 0, "((RX)", true, {}},
        {"Rock ((Live)", {{"Rock ((Live)", ""}}, 0, "Rock ((Live)", true, {}},
        {"  Jazz \t", {{"Jazz", ""}}, 0, "(8)", true, {}},
        {"Rock, rock, Pop, ROCK, , Pop", {{"Rock, rock, Pop, ROCK, , Pop", ""}}, 0, "Rock, rock, Pop, ROCK, , Pop", true, {}},
        // Numbers without a name and unfinished groups keep their text, refinements
        // after such a number too.
        {"(300)", {{"(300)", ""}}, 0, "(300)", true, {}},
        {"(255)Live", {{"(255)", "Live"}}, 0, "(255)Live", true, {}},
        {"(300)Custom", {{"(300)", "Custom"}}, 0, "(300)Custom", true, {}},
        {"(17)(300)", {{"Rock", "(300)"}}, 0, "(17)(300)", true, {}},
        {"(Rock, Pop)", {{"(Rock, Pop)", ""}}, 0, "((Rock, Pop)", true, {}},
        {"(17)(Live", {{"Rock", "(Live"}}, 0, "(17)((Live", true, {}},
    };
    // Each case is checked four ways: the parsed entries and flags; a byte-identical save of the
    // untouched frame; the canonical rendering of a copy; and a reload of that rendering, which
    // must give the same entries and flags. For example, "(cr)(rx)Pop" reads its marks without
    // regard to case and renders as "(RX)(CR)(13)".
    for (const auto& c : cases) {
        auto f = Load(Latin1Body({c.text}), 0x0300);
        EXPECT_EQ(EntriesOf(*f), c.entries) << c.text;
        EXPECT_EQ(f->ContentFlags, c.flags) << c.text;
        // Loading sets Loaded and leaves Modified false.
        EXPECT_TRUE(f->Loaded);
        EXPECT_FALSE(f->Modified);
        // Untouched, the frame is written back as it was read.
        EXPECT_EQ(Save(*f, 0x0300), Latin1Body({c.text})) << c.text;
        EXPECT_EQ(Rendered(*f, 0x0300), Latin1Body({c.rendered})) << c.text;
        auto again = Load(Latin1Body({c.rendered}), 0x0300);
        EXPECT_EQ(EntriesOf(*again), c.sameOnReload ? c.entries : c.reloaded) << c.rendered;
        EXPECT_EQ(again->ContentFlags, c.flags) << c.rendered;
    }
}

TEST(TCONFrame, Version24StringsAndFlags) {
    // In 2.4 each terminated string is one entry: "17" becomes Rock, "(13)Live" becomes Pop
    // refined by Live, and "(RX)" and "(CR)" set the marks.
    const Bytes body = Latin1Body({"Rock", "17", "(13)Live", "(RX)", "(CR)"});
    auto f = Load(body, 0x0400);
    EXPECT_EQ(EntriesOf(*f), (Pairs{{"Rock", ""}, {"Pop", "Live"}}));
    EXPECT_EQ(f->ContentFlags, FlagBit(cfRemix) | FlagBit(cfCover));
    EXPECT_EQ(Save(*f, 0x0400), body);
    // A rendered 2.4 body writes each named genre as its reference.
    EXPECT_EQ(Rendered(*f, 0x0400), Latin1Body({"(17)", "(13)Live", "(RX)", "(CR)"}));
    // Into 2.3: one text in the form 2.3 readers take apart, never "(17), (13)"; the
    // marks keep their place after the genres.
    f->Encoding = teISO8859_1;
    // For 2.3 and 2.2, every reference comes first, then the marks, then the refinement text, all
    // in one string.
    EXPECT_EQ(Save(*f, 0x0300), Latin1Body({"(17)(13)(RX)(CR)Live"}));
    EXPECT_EQ(Save(*f, 0x0200), Latin1Body({"(17)(13)(RX)(CR)Live"}));

    // A 2.4 string is one genre: a comma inside it stays; bare RX and CR are the marks.
    auto g = Load(Latin1Body({"(17)Live, Pop", "Rock, Pop", "RX", "CR", "Jazz"}), 0x0400);
    // "(17)Live, Pop" is Rock with the refinement "Live, Pop"; "Rock, Pop" is a single entry
    // because it has no reference.
    EXPECT_EQ(EntriesOf(*g), (Pairs{{"Rock", "Live, Pop"}, {"Rock, Pop", ""}, {"Jazz", ""}}));
    EXPECT_EQ(g->ContentFlags, FlagBit(cfRemix) | FlagBit(cfCover));
    g->Encoding = teISO8859_1;
    // The marks stay between (17) and (8) because RX and CR came before Jazz. The leftover texts
    // are joined with ", " after all references.
    EXPECT_EQ(Save(*g, 0x0300), Latin1Body({"(17)(RX)(CR)(8)Live, Pop, Rock, Pop"}));
    // A 2.3 body with two terminated strings still gives one entry per string.
    auto h = Load(Latin1Body({"Rock", "Pop"}), 0x0300);
    EXPECT_EQ(EntriesOf(*h), (Pairs{{"Rock", ""}, {"Pop", ""}}));
    // Several genres of a 2.4 tag into 2.3.
    auto k = Load(Latin1Body({"17", "54"}), 0x0400);
    k->Encoding = teISO8859_1;
    EXPECT_EQ(Save(*k, 0x0300), Latin1Body({"(17)(54)"}));
}

TEST(TCONFrame, AnUntouchedFrameIsWrittenAsReadUntilAnEntryChanges) {
    const struct {
        Bytes body;
        uint16_t version;
    } bodies[] = {
        {Latin1Body({"Blues"}), 0x0300},         // the entries are the strings
        {Latin1Body({"Rock", "Pop"}), 0x0300},   // the same, two of them
        {Latin1Body({"(17)Live"}), 0x0300},      // entries taken apart from the string
        {Latin1Body({" Blues"}), 0x0300},        // a blank the entry does not keep
        {Latin1Body({"17", "Jazz"}), 0x0400},    // a number read as its name
    };
    // Each edit changes something a save must write, so the bytes read can no longer be reused.
    const std::pair<const char*, void (*)(TTCONFrame&)> edits[] = {
        {"content", [](TTCONFrame& f) { f.Entries[0]->Content += u"s"; }},
        {"refinement", [](TTCONFrame& f) { f.Entries[0]->Refinement = u"Live Cut"; }},
        {"deleted", [](TTCONFrame& f) { f.DeleteEntry(0); }},
        {"added", [](TTCONFrame& f) { f.AddEntry(NewEntry("Jazz Funk")); }},
        {"flag", [](TTCONFrame& f) { f.SetContentFlags(FlagBit(cfRemix)); }},
    };
    // For each body: an untouched frame saves the bytes it read; a change that is reverted saves
    // them again, so the frame compares its current entries with what it read rather than keeping
    // a dirty flag; and after any real edit, a save equals the canonical rendering.
    for (const auto& b : bodies) {
        // Skips the encoding byte so that the trace shows readable text.
        SCOPED_TRACE(std::string(b.body.begin() + 1, b.body.end()));
        auto untouched = Load(b.body, b.version);
        EXPECT_EQ(Save(*untouched, b.version), b.body);
        // Changed and changed back counts as untouched.
        auto back = Load(b.body, b.version);
        const std::u16string first = back->Entries[0]->Content;
        back->Entries[0]->Content = u"Other";
        EXPECT_NE(Save(*back, b.version), b.body);
        back->Entries[0]->Content = first;
        EXPECT_EQ(Save(*back, b.version), b.body);
        for (const auto& [what, edit] : edits) {
            SCOPED_TRACE(what);
            auto f = Load(b.body, b.version);
            edit(*f);
            const Bytes rendered = Rendered(*f, b.version);
            EXPECT_NE(rendered, b.body);
            EXPECT_EQ(Save(*f, b.version), rendered);
        }
    }
}

TEST(TCONFrame, EmptyFramesAndFlagOnlyFrames) {
    // A new frame has no entries and no marks, so IsEmpty is true.
    TTCONFrame f;
    EXPECT_EQ(f.GetFrameID(), "TCON");
    EXPECT_EQ(f.FrameDescription, "Content type");
    EXPECT_TRUE(f.IsEmpty());
    // A 2.4 save of an empty frame is the encoding byte 1 alone. An empty 2.3 save in ISO-8859-1
    // is the encoding byte plus one terminator.
    EXPECT_EQ(Save(f, 0x0400), B({1}));
    f.Encoding = teISO8859_1;
    EXPECT_EQ(Save(f, 0x0300), B({0, 0}));
    // A mark alone makes the frame non-empty and is written as "(CR)".
    f.SetContentFlags(FlagBit(cfCover));
    EXPECT_FALSE(f.IsEmpty());
    EXPECT_EQ(Save(f, 0x0300), Latin1Body({"(CR)"}));

    // A body of the encoding byte alone, or of nothing, gives no entry.
    for (const Bytes& body : {B({0}), B({}), B({0, 0}), Latin1Body({"  ", ""})}) {
        // Bodies that are empty, hold only the encoding byte, or hold only blank strings load
        // without error and give no entries.
        auto g = Load(body, 0x0300);
        EXPECT_TRUE(g->IsEmpty());
        EXPECT_TRUE(g->Loaded);
    }
}

TEST(TCONFrame, EncodedBodies) {
    // UTF-16 with a little-endian mark, two strings (2.4).
    Bytes body = Cat({B({1, 0xFF, 0xFE}), B({'(', 0, '1', 0, '7', 0, ')', 0, 0, 0}), B({0xFF, 0xFE}),
                      B({'P', 0, 'o', 0, 'p', 0, 0, 0})});
    // Encoding byte 1 with an FF FE mark before each string means little-endian UTF-16 with
    // two-byte terminators. The encoding is kept, so the save reproduces the body exactly.
    auto f = Load(body, 0x0400);
    EXPECT_EQ(EntriesOf(*f), (Pairs{{"Rock", ""}, {"Pop", ""}}));
    EXPECT_EQ(f->Encoding, teUTF16_BOM);
    EXPECT_EQ(Save(*f, 0x0400), body);

    // UTF-8 free text: kept for 2.4, written as UTF-16 with a mark for 2.3.
    auto g = Load(Cat({B({3}), Str("M\xC3\xA9tal"), B({0})}), 0x0400);
    // Encoding byte 3 (UTF-8) is kept for 2.4. For 2.3 it becomes byte 1 with a mark, and é is
    // written as E9 00.
    EXPECT_EQ(EntriesOf(*g), (Pairs{{"M\xC3\xA9tal", ""}}));
    EXPECT_EQ(Save(*g, 0x0400), Cat({B({3}), Str("M\xC3\xA9tal"), B({0})}));
    EXPECT_EQ(Save(*g, 0x0300), B({1, 0xFF, 0xFE, 'M', 0, 0xE9, 0, 't', 0, 'a', 0, 'l', 0, 0, 0}));

    // A last string without terminator, and an odd byte at the end of UTF-16 text.
    auto h = Load(Cat({B({0}), Str("Rock")}), 0x0300);
    // A last string without a terminator is still read.
    EXPECT_EQ(EntriesOf(*h), (Pairs{{"Rock", ""}}));
    // Under encoding byte 2, the pair 0, 'A' reads as "A" and the odd final byte is dropped.
    auto k = Load(B({2, 0, 'A', 0}), 0x0400);
    EXPECT_EQ(EntriesOf(*k), (Pairs{{"A", ""}}));
}

TEST(TCONFrame, UnknownEncodingCannotBeSizedOrSaved) {
    // An unknown encoding byte (7) still loads its text, but sizing and saving both fail.
    auto f = Load(Cat({B({7}), Str("Rock"), B({0})}), 0x0300);
    EXPECT_EQ(EntriesOf(*f), (Pairs{{"Rock", ""}}));
    EXPECT_EQ(f->Encoding, teUnknown);
    // Step 0 tries GetDataSize and step 1 tries SaveToStream. Each step gets its own recorder, so
    // each must log exactly one message (code 5), and neither may write any bytes.
    for (int step = 0; step < 2; ++step) {
        MessageRecorder rec;
        TMemoryStream m;
        try {
            if (step == 0) f->GetDataSize(0x0300);
            else f->SaveToStream(m, 0x0300);
            // Reached only if the call did not throw.
            FAIL() << "no exception";
        } catch (const EMortelTextEncodingInvalid& e) {
            EXPECT_EQ(s8(e.Message()), "frame \"TCON\": text encoding teUnknown is invalid!");
        }
        EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"5: text encoding teUnknown is invalid for frame TCON"});
        EXPECT_EQ(m.Size(), 0);
    }
}

TEST(TCONFrame, NormalizeKeepsTheFirstEntryAndDropsRepeats) {
    // After Normalize, ("Rock", "Rock") is cleaned to ("Rock", ""), the later "rock" and ("POP",
    // "LIVE") go as repeats, and ("", "Live") goes too. The leading ("", "") entry stays, and the
    // frame is not empty.
    TTCONFrame f;
    f.AddEntry(NewEntry(""));
    f.AddEntry(NewEntry("Rock", "Rock"));
    f.AddEntry(NewEntry("", "Live"));
    f.AddEntry(NewEntry("rock"));
    f.AddEntry(NewEntry("Pop", "Live"));
    f.AddEntry(NewEntry("POP", "LIVE"));
    f.Normalize();
    EXPECT_EQ(EntriesOf(f), (Pairs{{"", ""}, {"Rock", ""}, {"Pop", "Live"}}));
    EXPECT_FALSE(f.IsEmpty());

    // A repeat that only shows once the earlier entry is cleaned up goes too.
    TTCONFrame g;
    // The repeat check compares against the cleaned entry: once ("Rock", "Rock") becomes ("Rock",
    // ""), the plain "Rock" after it matches and is removed.
    g.AddEntry(NewEntry("Rock", "Rock"));
    g.AddEntry(NewEntry("Rock"));
    g.Normalize();
    EXPECT_EQ(EntriesOf(g), (Pairs{{"Rock", ""}}));
}

TEST(TCONFrame, ListOperations) {
    TTCONFrame f;
    // A null entry is ignored rather than added.
    f.AddEntry(static_cast<TContentEntry*>(nullptr));
    EXPECT_EQ(f.GetEntryCount(), 0);
    // Indexed access checks bounds and throws std::out_of_range, for negative indexes too.
    EXPECT_THROW(f.GetEntry(0), std::out_of_range);
    TContentEntry* a = NewEntry("Rock");
    TContentEntry* b = NewEntry("Pop");
    f.AddEntry(a);
    f.AddEntry(b);
    f.AddEntry(NewEntry("Jazz"));
    EXPECT_EQ(f.GetEntry(1), b);
    EXPECT_THROW(f.GetEntry(3), std::out_of_range);
    EXPECT_THROW(f.GetEntry(-1), std::out_of_range);
    EXPECT_THROW(f.DeleteEntry(3), std::out_of_range);
    // RemoveEntry returns the index the entry had, or -1 for an entry that is not in the list.
    EXPECT_EQ(f.RemoveEntry(b), 1);
    TContentEntry stranger;
    EXPECT_EQ(f.RemoveEntry(&stranger), -1);
    f.DeleteEntry(0);
    EXPECT_EQ(EntriesOf(f), (Pairs{{"Jazz", ""}}));
    // Adding, removing and deleting entries does not set Modified.
    EXPECT_FALSE(f.Modified);

    // SetContentFlags sets Modified only when the value actually changes.
    f.SetContentFlags(FlagBit(cfRemix));
    EXPECT_TRUE(f.Modified);
    f.Modified = false;
    f.SetContentFlags(FlagBit(cfRemix));
    EXPECT_FALSE(f.Modified);
    // Clear empties the entries, resets the flags and clears Modified.
    f.Clear();
    EXPECT_EQ(f.GetEntryCount(), 0);
    EXPECT_EQ(f.ContentFlags, 0u);
    EXPECT_FALSE(f.Modified);
    EXPECT_TRUE(f.IsEmpty());
}

TEST(TCONFrame, FactoryTakesExactlyTCON) {
    // CanHandleFrameID matches "TCON" exactly, with case. Creating a frame from the ID "tcon" or
    // from the 2.2 name "TCO" still gives a TCON frame, while "TCOM" does not.
    EXPECT_TRUE(TTCONFrame::CanHandleFrameID(MakeID4("TCON")));
    EXPECT_FALSE(TTCONFrame::CanHandleFrameID(MakeID4("tcon")));
    EXPECT_FALSE(TTCONFrame::CanHandleFrameID(MakeID4("TCOM")));
    EXPECT_TRUE(dynamic_cast<TTCONFrame*>(CreateFrameForID(MakeID4("tcon")).get()));
    EXPECT_TRUE(dynamic_cast<TTCONFrame*>(CreateFrameByName("TCO").get()));
    EXPECT_FALSE(dynamic_cast<TTCONFrame*>(CreateFrameByName("TCOM").get()));
}

TEST(TCONFrame, LargeBodiesLoadInOnePass) {
    // 200,000 repeats of one genre, in every shape a body can carry them.
    const int n = 200000;
    std::string joined, separated;
    for (int i = 0; i < n; ++i) {
        joined += "(1)";
        // The separator goes only between items, never before the first one.
        separated += i ? ", (1)" : "(1)";
    }
    Bytes many24 = B({0});
    many24.reserve(static_cast<size_t>(n) * 4 + 1);
    for (int i = 0; i < n; ++i) {
        const char* s = "(1)";
        // Copies 4 bytes so that each string keeps its terminating zero.
        many24.insert(many24.end(), s, s + 4);  // with its terminator
    }
    for (const auto& [body, version] : {std::pair{Latin1Body({joined}), 0x0300}, std::pair{Latin1Body({separated}), 0x0300},
                                        std::pair{many24, 0x0400}}) {
        auto f = Load(body, static_cast<uint16_t>(version));
        EXPECT_EQ(EntriesOf(*f), (Pairs{{"Classic Rock", ""}}));
    }

    // Many different entries are all kept, in order, and survive a save and reload.
    // (A 2.3 free text is one genre, separators and all: the entries are 2.4 strings.)
    std::vector<std::string> distinct;
    // 50,000 distinct 2.4 strings must all survive as entries, in order, and save back byte for
    // byte.
    for (int i = 0; i < 50000; ++i) distinct.push_back("G" + std::to_string(i));
    Bytes distinctBody = B({0});
    for (const auto& d : distinct) {
        distinctBody.insert(distinctBody.end(), d.begin(), d.end());
        distinctBody.push_back(0);
    }
    auto g = Load(distinctBody, 0x0400);
    ASSERT_EQ(g->GetEntryCount(), 50000);
    EXPECT_EQ(s8(g->GetEntry(49999)->Content), "G49999");
    g->Encoding = teISO8859_1;
    EXPECT_EQ(Save(*g, 0x0400), distinctBody);

    // Long runs of parentheses and separators ("((" starts a text; a 2.4 string is
    // one genre).
    auto h = Load(Latin1Body({std::string(300000, '('), std::string(300000, ',')}), 0x0400);
    // The leading "((" stands for one "(", so the first entry keeps 299,999 of its 300,000
    // characters. The commas form a single 2.4 genre.
    EXPECT_EQ(h->GetEntryCount(), 2);
    EXPECT_EQ(h->GetEntry(0)->Content.size(), 299999u);
    EXPECT_EQ(h->GetEntry(1)->Content.size(), 300000u);
}

// ---------------------------------------------------------------- copying between frame kinds

TEST(TCONFrame, AssignFromAnotherGenreFrameKeepsEntriesAndFlags) {
    // Assign replaces the target's entries with copies of the source's, copies its flags, leaves
    // the source unchanged, does not mark the target as modified, and returns true. Assigning a
    // frame to itself keeps its entries.
    TTCONFrame src;
    src.AddEntry(NewEntry("Rock", "Live"));
    src.AddEntry(NewEntry("Eurodisco"));
    src.ContentFlags = FlagBit(cfRemix) | FlagBit(cfCover);
    TTCONFrame dst;
    dst.AddEntry(NewEntry("Jazz"));
    ASSERT_TRUE(dst.Assign(&src));
    EXPECT_EQ(EntriesOf(dst), (Pairs{{"Rock", "Live"}, {"Eurodisco", ""}}));
    EXPECT_EQ(dst.ContentFlags, src.ContentFlags);
    EXPECT_NE(dst.GetEntry(0), src.GetEntry(0));  // copies, not shared entries
    EXPECT_EQ(src.GetEntryCount(), 2);
    EXPECT_FALSE(dst.Modified);

    // A frame without flags clears the target's.
    TTCONFrame plain;
    plain.AddEntry(NewEntry("Pop"));
    ASSERT_TRUE(dst.Assign(&plain));
    EXPECT_EQ(EntriesOf(dst), (Pairs{{"Pop", ""}}));
    EXPECT_EQ(dst.ContentFlags, 0u);

    ASSERT_TRUE(dst.Assign(&dst));
    EXPECT_EQ(EntriesOf(dst), (Pairs{{"Pop", ""}}));
}

TEST(TCONFrame, AssignFromOtherKinds) {
    struct Case { uint8_t genre; const char* content; } v1cases[] = {{17, "Rock"}, {0, "Blues"}, {192, "Unknown"},
                                                                        {255, "255"}};
    // From a v1 tag, the genre byte becomes its name, or its decimal text when the byte has no
    // name (255). Old entries and marks are replaced and the flags are cleared.
    for (const auto& c : v1cases) {
        TID3v1Tag v1;
        v1.Genre = c.genre;
        TTCONFrame f;
        f.AddEntry(NewEntry("Jazz"));
        f.ContentFlags = FlagBit(cfCover);
        ASSERT_TRUE(f.Assign(&v1));
        EXPECT_EQ(EntriesOf(f), (Pairs{{c.content, ""}})) << int(c.genre);
        EXPECT_EQ(f.ContentFlags, 0u);
        EXPECT_FALSE(f.Modified);
    }

    struct TextCase { const char* text; const char* content; } tcases[] = {{"17", "Rock"}, {"Rock", "Rock"},
                                                                          {"(17)Live", "(17)Live"}, {"", ""}};
    // From a plain TCON text frame the text becomes one entry. Digits become a name through the
    // number rule, but "(17)Live" is not parsed and stays whole.
    for (const auto& c : tcases) {
        TDefaultTxxxFrame t;
        t.SetFrameID("TCON");
        t.SetText(u(c.text));
        TTCONFrame f;
        ASSERT_TRUE(f.Assign(&t));
        EXPECT_EQ(EntriesOf(f), (Pairs{{c.content, ""}})) << c.text;
    }

    // An unrelated frame kind cannot be assigned: Assign returns false and the entries stay.
    TUnknownFrame other;
    TTCONFrame f;
    f.AddEntry(NewEntry("Jazz"));
    EXPECT_FALSE(f.Assign(&other));
    EXPECT_EQ(EntriesOf(f), (Pairs{{"Jazz", ""}}));
}

TEST(TCONFrame, GenreFrameIsNoSingleTextSourceForTheV1Tag) {
    TTCONFrame f;
    f.AddEntry(NewEntry("Rock"));
    TID3v1Tag v1;
    v1.Genre = 3;
    // A v1 tag cannot take its genre from a TCON frame; Assign returns false and the byte stays 3.
    EXPECT_FALSE(v1.Assign(&f));
    EXPECT_EQ(v1.Genre, 3);

    // A single-text TCON whose number does not fit a byte gives no genre.
    for (const char* text : {"(300)", "300", "Eurodisco"}) {
        // A text frame whose number does not fit a byte (300), or whose name is unknown, also
        // gives no genre and leaves the byte at 3.
        TDefaultTxxxFrame t;
        t.SetFrameID("TCON");
        t.SetText(u(text));
        EXPECT_FALSE(v1.Assign(&t)) << text;
        EXPECT_EQ(v1.Genre, 3) << text;
    }
}

// ---------------------------------------------------------------- through a real file

TEST(TCONFrame, FileRoundTrip) {
    // Each major version is tested with its own frame ID: 2.2 uses the three-letter "TCO".
    struct Case { int major; const char* id; } cases[] = {{2, "TCO"}, {3, "TCON"}, {4, "TCON"}};
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir / "song.mp3";
        // (In 2.3 "(17)Live, Eurodisco" is Rock refined by "Live, Eurodisco", one text.)
        const Bytes body = c.major == 4 ? Latin1Body({"(17)Live", "Eurodisco", "(RX)"}) : Latin1Body({"(RX)(17)Live"});
        // The audio after the tag must come through the save byte for byte.
        const Bytes audio = FakeAudio(3000);
        WriteFile(path, Cat({Tag(c.major, Frame(c.major, c.id, body), 200), audio}));
        const uint16_t version = static_cast<uint16_t>(c.major << 8);
        {
            // This tag object is closed at the end of the inner block, before the file is opened
            // again for the checks.
            TID3v2Class tag(U16Path(path));
            auto* f = dynamic_cast<TTCONFrame*>(tag.FindFrame("TCON"));
            ASSERT_TRUE(f) << c.major;
            EXPECT_EQ(EntriesOf(*f), c.major == 4 ? (Pairs{{"Rock", "Live"}, {"Eurodisco", ""}}) : (Pairs{{"Rock", "Live"}}));
            EXPECT_EQ(f->ContentFlags, FlagBit(cfRemix));
            // NormalizeFrames removes the "pop" duplicate of "Pop". The new CR mark replaces the
            // RX mark read from the file.
            f->AddEntry(NewEntry("Pop"));
            f->AddEntry(NewEntry("pop"));
            f->SetContentFlags(FlagBit(cfCover));
            tag.NormalizeFrames();
            tag.Save(version);
        }
        // In 2.3 and 2.2 the saved text reads back as its second reference becoming the refinement
        // (13 becomes Pop), and "Live" becoming an entry of its own.
        TID3v2Class tag(U16Path(path));
        EXPECT_EQ(tag.Version, version);
        auto* f = dynamic_cast<TTCONFrame*>(tag.FindFrame("TCON"));
        ASSERT_TRUE(f) << c.major;
        // The 2.3 form keeps the references together: "(CR)(17)(13)Live, Eurodisco".
        const Pairs want = c.major == 4 ? Pairs{{"Rock", "Live"}, {"Eurodisco", ""}, {"Pop", ""}}
                                        : Pairs{{"Rock", "Pop"}, {"Live", ""}};
        EXPECT_EQ(EntriesOf(*f), want);
        EXPECT_EQ(f->ContentFlags, FlagBit(cfCover));
        const Bytes saved = ReadFile(path);
        ASSERT_GE(saved.size(), audio.size());
        // Compares the end of the saved file with the audio written after the tag.
        EXPECT_TRUE(std::equal(audio.begin(), audio.end(), saved.end() - static_cast<std::ptrdiff_t>(audio.size())));
    }
}

// ---------------------------------------------------------------- as another reader sees the genres

namespace {
// The genres mutagen reads from the file's TCON frame, sorted, joined by "|".
std::string MutagenGenres(const std::filesystem::path& file) {
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
        "print('|'.join(sorted(t['TCON'].genres)) if 'TCON' in t else '<none>')\" '" +
        file.string() + "' 2>&1";
    std::string out = CommandOutput(cmd);
    // Strips the newline that print adds.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
}  // namespace

TEST(TCONFrame, ConversionTo23KeepsTheGenresAnotherReaderSees) {
    // Starts the engine here too, so this test does not depend on the state an earlier test left.
    EnsureEngine();
    // 2.4 strings, the 2.3 text written for them.
    struct Case {
        // Each set of 2.4 strings is written as a TCON frame next to a TIT2 frame.
        std::initializer_list<std::string> strings;
        const char* text23;
    } cases[] = {
        {{"17", "54"}, "(17)(54)"},
        {{"Rock", "RX"}, "(17)(RX)"},  // the marks keep their place
        {{"CR", "Jazz", "Pop"}, "(CR)(8)(13)"},
        {{"Rock, Pop"}, "Rock, Pop"},
        {{"((RX)"}, "((RX)"},
        {{"(255)Live"}, "(255)Live"},
        {{"(300)Custom"}, "(300)Custom"},
        {{"(17)Live"}, "(17)Live"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir / "g.mp3";
        const Bytes audio = FakeAudio(500);
        WriteFile(path, Cat({Tag(4, Cat({Frame(4, "TIT2", Latin1Body({"t"})), Frame(4, "TCON", Latin1Body(c.strings))}),
                                 50),
                             audio}));
        // The genres mutagen reads before the conversion must be the same ones it reads from the
        // saved 2.3 file afterwards.
        const std::string before = MutagenGenres(path);
        {
            TID3v2Class tag(U16Path(path));
            // The conversion to 2.3 must succeed; the frames are normalized and the tag is saved
            // as 0x0300 inside this block, so the file is closed before it is read again.
            ASSERT_TRUE(tag.MakeCompatible(vvID3v23)) << c.text23;
            tag.NormalizeFrames();
            tag.Save(0x0300);
        }
        EXPECT_EQ(MutagenGenres(path), before) << c.text23;
        TID3v2Class tag(U16Path(path));
        auto* f = dynamic_cast<TTCONFrame*>(tag.FindFrame("TCON"));
        ASSERT_TRUE(f);
        // An untouched loaded frame saves the bytes it read, so this checks the exact 2.3 text
        // stored in the file.
        EXPECT_EQ(Save(*f, 0x0300), Latin1Body({c.text23})) << c.text23;
        // The audio after the tag must be unchanged after the tag is rewritten.
        EXPECT_EQ(AudioOf(ReadFile(path)), audio);
    }
}
