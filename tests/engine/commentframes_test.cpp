/*
 * Tests for the comment and lyrics frames (COMM and USLT), the language and country tables, and
 * the credit frames that share their files. Frame bodies are built by hand and parsed through
 * `Load`, which always reads as 2.3 and requires the whole body to be consumed; `Save` writes a
 * body back for a chosen version word. Loading, saving per version, emptiness, setters, language
 * lookups, the factory and `Assign` are each checked in isolation. The last tests run whole files
 * through `TID3v2Class`, where `NormalizeFrames` runs before `Save` and the saved bytes are
 * compared exactly.
 */
#include <gtest/gtest.h>

#include "id3/CommentFrames.h"
#include "id3/CreditFrames.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/ID3v2Lang.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace {

Bytes Z(const std::string& s) { return Cat({Str(s), B({0})}); }
// Each char16_t unit is written high byte first, with no byte-order mark, then a two-byte zero
// terminator; for example u"d" gives 00 64 00 00.
Bytes W(const std::u16string& s) {  // big-endian UTF-16 with terminator
    Bytes r;
    for (char16_t c : s) {
        r.push_back(static_cast<uint8_t>(c >> 8));
        r.push_back(static_cast<uint8_t>(c & 0xFF));
    }
    r.insert(r.end(), {0, 0});
    return r;
}
// Low byte first after the mark; for example u"d" gives FF FE 64 00 00 00, the form that encoding
// byte 1 expects.
Bytes LE(const std::u16string& s) {  // mark FF FE, little-endian units, terminator
    Bytes r{0xFF, 0xFE};
    for (char16_t c : s) {
        r.push_back(static_cast<uint8_t>(c & 0xFF));
        r.push_back(static_cast<uint8_t>(c >> 8));
    }
    r.insert(r.end(), {0, 0});
    return r;
}

// The version word is fixed at 0x0300 for every body. The position check makes trailing strings
// and unterminated text count as read, not left behind.
template <class F>
std::unique_ptr<F> Load(const Bytes& body) {
    auto f = std::make_unique<F>();
    TMemoryStream s;
    s.Assign(body.data(), body.size());
    EXPECT_TRUE(f->LoadFromStream(s, 0x0300));
    EXPECT_EQ(s.Position(), static_cast<int64_t>(body.size()));  // the whole body is consumed
    return f;
}

Bytes Save(TBaseFrame& f, uint16_t version) {
    TMemoryStream s;
    EXPECT_TRUE(f.SaveToStream(s, version));
    return s.Bytes();
}

// Copies all three bytes, zeros included, so a short code must be compared against an explicit
// "en\0".
std::string Lang(const TBaseCommentFrame& f) { return std::string(f.Language.data(), 3); }

}  // namespace

// ---------------------------------------------------------------- loading

struct CommentLoadCase {
    const char* name;
    Bytes body;
    std::string language;  // three bytes as held
    std::u16string description;
    std::u16string text;
    // The encoding the frame reports after loading; byte 9 gives teUnknown even though its text is
    // still decoded as ISO-8859-1.
    TTextEncoding encoding;
};

// A lone zero after the description's terminator (00 00 in UTF-16) is skipped as an extra
// terminator. A UTF-16BE text whose first byte is 00, such as W(u"A") = 00 41 00 00, must not be
// taken for one. A language shorter than three bytes is padded with zeros.
TEST(CommentLoad, BodiesGiveLanguageDescriptionAndText) {
    const std::vector<CommentLoadCase> cases = {
        {"plain comment", Cat({B({0}), Str("eng"), Z(""), Z("Hello")}), "eng", u"", u"Hello", teISO8859_1},
        {"description and text", Cat({B({0}), Str("deu"), Z("Notiz"), Z("Gr\xFC\xDF")}), "deu", u"Notiz",
         u"Gr\u00FC\u00DF", teISO8859_1},
        {"extra terminator after the description", Cat({B({0}), Str("eng"), Z("d"), B({0}), Z("t")}), "eng", u"d",
         u"t", teISO8859_1},
        {"UTF-16, extra 00 00 after the description",
         Cat({B({1}), Str("eng"), LE(u"d"), B({0, 0}), LE(u"t")}), "eng", u"d", u"t", teUTF16_BOM},
        {"UTF-16BE text starting with a 00 byte is no extra terminator",
         Cat({B({2}), Str("eng"), W(u"d"), W(u"A")}), "eng", u"d", u"A", teUTF16},
        {"UTF-8", Cat({B({3}), Str("fra"), Z("caf\xC3\xA9"), Z("\xE2\x82\xAC")}), "fra", u"caf\u00E9", u"\u20AC",
         teUTF8},
        {"text without terminator", Cat({B({0}), Str("eng"), Z(""), Str("abc")}), "eng", u"", u"abc", teISO8859_1},
        {"description without terminator", Cat({B({0}), Str("eng"), Str("abc")}), "eng", u"abc", u"", teISO8859_1},
        {"strings after the text are skipped", Cat({B({0}), Str("eng"), Z("d"), Z("t"), Z("more")}), "eng", u"d",
         u"t", teISO8859_1},
        {"language cut short", Cat({B({0}), Str("en")}), std::string("en\0", 3), u"", u"", teISO8859_1},
        {"encoding byte alone", B({0}), std::string(3, '\0'), u"", u"", teISO8859_1},
        {"unknown encoding reads as ISO-8859-1", Cat({B({9}), Str("eng"), Z(""), Z("\xC4")}), "eng", u"",
         u"\u00C4", teUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = Load<TCOMMFrame>(c.body);
        EXPECT_EQ(Lang(*f), c.language);
        EXPECT_EQ(f->Description, c.description);
        EXPECT_EQ(f->Text, c.text);
        EXPECT_EQ(f->Encoding, c.encoding);
        // A freshly loaded frame is marked Loaded and not Modified.
        EXPECT_TRUE(f->Loaded);
        EXPECT_FALSE(f->Modified);
    }
}

// With no bytes at all the language stays three zeros and USLT keeps its default encoding
// teUTF16_BOM.
TEST(CommentLoad, EmptyBodyReadsNothing) {
    auto f = Load<TUSLTFrame>({});
    EXPECT_EQ(Lang(*f), std::string(3, '\0'));
    EXPECT_EQ(f->Encoding, teUTF16_BOM);
    EXPECT_TRUE(f->Loaded);
}

// A 3 MiB text (3145728 bytes) with no terminator; saving in 2.4 gives the same body plus one zero
// byte, which ends the text.
TEST(CommentLoad, LargeLyricsBody) {
    Bytes body = Cat({B({0}), Str("eng"), Z("")});
    const size_t n = 3 * 1024 * 1024;
    body.resize(body.size() + n, 'x');
    auto f = Load<TUSLTFrame>(body);
    EXPECT_EQ(f->Text.size(), n);
    EXPECT_EQ(Save(*f, 0x0400), Cat({body, B({0})}));
}

// ---------------------------------------------------------------- saving

TEST(CommentSave, BodiesPerVersion) {
    struct SaveCase {
        const char* name;
        Bytes body;
        uint16_t version;
        Bytes expected;
    };
    const Bytes latin = Cat({B({0}), Str("ENG"), Z("d"), Z("Hello")});
    const Bytes utf8 = Cat({B({3}), Str("eng"), Z("abc"), Z("xyz")});
    const Bytes be = Cat({B({2}), Str("eng"), W(u"d"), W(u"t")});
    // 2.3 has no UTF-8 or UTF-16BE encoding byte, so both become encoding 1 with an FF FE mark and
    // little-endian units. ISO-8859-1 bodies come back unchanged in every version, the upper-case
    // "ENG" included.
    const std::vector<SaveCase> cases = {
        {"ISO-8859-1, code kept as held", latin, 0x0400, latin},
        {"ISO-8859-1 in 2.2", latin, 0x0200, latin},
        {"UTF-8 in 2.4", utf8, 0x0400, utf8},
        {"UTF-8 in 2.3 becomes UTF-16 little-endian", utf8, 0x0300,
         Cat({B({1}), Str("eng"), LE(u"abc"), LE(u"xyz")})},
        {"UTF-16BE in 2.4", be, 0x0400, be},
        {"UTF-16BE in 2.3", be, 0x0300, Cat({B({1}), Str("eng"), LE(u"d"), LE(u"t")})},
        {"extra terminator is not written back", Cat({B({0}), Str("eng"), Z("d"), B({0}), Z("t")}), 0x0400,
         Cat({B({0}), Str("eng"), Z("d"), Z("t")})},
        {"empty description in UTF-16 is mark and terminator", Cat({B({1}), Str("eng"), LE(u""), LE(u"t")}), 0x0300,
         Cat({B({1}), Str("eng"), B({0xFF, 0xFE, 0, 0}), LE(u"t")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = Load<TCOMMFrame>(c.body);
        // Marked as changed and not loaded before saving; the checks below show that the save
        // clears Modified and sets Loaded again.
        f->Modified = true;
        f->Loaded = false;
        EXPECT_EQ(Save(*f, c.version), c.expected);
        // Sized after the save has adjusted the encoding for the version.
        EXPECT_EQ(f->GetDataSize(c.version), c.expected.size());
        EXPECT_FALSE(f->Modified);
        EXPECT_TRUE(f->Loaded);
    }
}

// A new COMM holds three zero language bytes and, in UTF-16 with a byte-order mark, writes
// big-endian. The expected bytes are encoding 1, language 00 00 00, an empty description FE FF 00
// 00, then text FE FF 00 'x' 00 00.
TEST(CommentSave, NewFrameGivenOnlyATextWritesZeroLanguage) {
    TCOMMFrame f;
    f.SetText(u"x");
    EXPECT_EQ(f.GetLanguageCode(), "");
    EXPECT_EQ(f.GetLanguageName(), "");
    EXPECT_EQ(Save(f, 0x0300), B({1, 0, 0, 0, 0xFE, 0xFF, 0, 0, 0xFE, 0xFF, 0, 'x', 0, 0}));
}

// Encoding byte 4 loads as teUnknown. Both SaveToStream and GetDataSize then throw, nothing
// reaches the stream, and each failing call records the same message once.
TEST(CommentSave, UnknownEncodingFails) {
    auto f = Load<TUSLTFrame>(Cat({B({4}), Str("eng"), Z(""), Z("la")}));
    MessageRecorder rec;
    TMemoryStream out;
    try {
        f->SaveToStream(out, 0x0400);
        FAIL() << "no exception";
    } catch (const EMortelTextEncodingInvalid& e) {
        EXPECT_EQ(e.Message(), u"frame \"USLT\": text encoding teUnknown is invalid!");
    }
    EXPECT_EQ(out.Size(), 0);
    EXPECT_THROW(f->GetDataSize(0x0400), EMortelTextEncodingInvalid);
    EXPECT_EQ(rec.Utf8(), (std::vector<std::string>{"5: text encoding teUnknown is invalid for frame USLT",
                                                    "5: text encoding teUnknown is invalid for frame USLT"}));
}

// ---------------------------------------------------------------- emptiness and setters

TEST(CommentFrame, IsEmpty) {
    // Space, tab, CR and LF count as blank, but a no-break space (U+00A0) makes the frame
    // non-empty.
    struct EmptyCase {
        std::u16string description, text;
        bool empty;
    };
    const std::vector<EmptyCase> cases = {
        {u"", u"", true},       {u"  ", u" \t\r\n", true}, {u"", u"x", false},
        {u"d", u"", false},     {u" ", u"\u00A0", false},
    };
    for (const auto& c : cases) {
        TCOMMFrame f;
        f.Description = c.description;
        f.Text = c.text;
        EXPECT_EQ(f.IsEmpty(), c.empty) << Utf16ToUtf8(c.description) << "|" << Utf16ToUtf8(c.text);
    }
}

// SetLanguage ignores a code of fewer than three characters and leaves Modified clear. A longer
// input is cut to its first three characters.
TEST(CommentFrame, Setters) {
    TCOMMFrame f;
    f.SetLanguage("de");
    EXPECT_EQ(Lang(f), std::string(3, '\0'));
    EXPECT_FALSE(f.Modified);
    f.SetLanguage("deu");
    EXPECT_EQ(f.GetLanguageCode(), "deu");
    EXPECT_TRUE(f.Modified);
    f.Modified = false;
    f.SetLanguage("deutsch");  // first three characters, Modified also for the same code
    EXPECT_EQ(Lang(f), "deu");
    EXPECT_TRUE(f.Modified);

    f.Modified = false;
    // SetLanguageName changes the code without setting Modified; a name it cannot match returns
    // false and keeps the code, "unknown" included here.
    EXPECT_TRUE(f.SetLanguageName("English"));
    EXPECT_EQ(Lang(f), "eng");
    EXPECT_FALSE(f.Modified);
    EXPECT_FALSE(f.SetLanguageName("Klingon"));
    EXPECT_FALSE(f.SetLanguageName("unknown"));
    EXPECT_EQ(Lang(f), "eng");

    // Setting empty strings on a fresh frame changes nothing, so Modified stays clear.
    f.SetDescription(u"");
    f.SetText(u"");
    EXPECT_FALSE(f.Modified);
    f.SetDescription(u"d");
    EXPECT_TRUE(f.Modified);
    f.Modified = false;
    f.SetText(u"t");
    EXPECT_TRUE(f.Modified);
}

TEST(CommentFrame, LanguageNamesOfTheFrame) {
    struct NameCase {
        std::string code;  // three bytes as held
        std::u16string name;
    };
    // "ENG" matches regardless of case, but only upper-case "XXX" names Unknown. An unmatched code
    // such as "zzz" comes back as itself, and a zero byte cuts the code short, so "\0ng" gives an
    // empty name.
    const std::vector<NameCase> cases = {
        {"eng", u"English"}, {"ENG", u"English"}, {"XXX", u"Unknown"}, {"xxx", u"xxx"}, {"spa", u"Castilian"},
        {"nob", u"Bokm\u00E5l, Norwegian"}, {"gwi", u"Gwich\u00B4in"}, {"zzz", u"zzz"},
        {std::string("en\0", 3), u"en"}, {std::string("\0ng", 3), u""},
    };
    for (const auto& c : cases) {
        TUSLTFrame f;
        f.Language = MakeLangID(c.code);
        EXPECT_EQ(SysToUtf16(f.GetLanguageName()), c.name) << c.code;
    }
}

// ---------------------------------------------------------------- the language table

TEST(LanguageTable, Rows) {
    // The table holds 494 rows. Its first five and last three are pinned by index.
    ASSERT_EQ(LanguageTableCount, 494);
    struct Row {
        int index;
        const char* code;
        std::u16string name;
    };
    const std::vector<Row> rows = {
        {0, "abk", u"Abkhazian"},   {1, "ace", u"Achinese"},  {2, "ach", u"Acoli"},  {3, "ada", u"Adangme"},
        {4, "aar", u"Afar"},        {491, "zha", u"Zhuang"},  {492, "zul", u"Zulu"}, {493, "zun", u"Zuni"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(std::string(LanguageTable[r.index].ID.data(), 3), r.code) << r.index;
        EXPECT_EQ(std::u16string(LanguageTable[r.index].Name), r.name) << r.index;
    }
    // Neighbourhoods whose order is part of the table.
    auto indexOf = [](const char* code, const char16_t* name) {
        for (int i = 0; i < LanguageTableCount; ++i)
            if (std::string(LanguageTable[i].ID.data(), 3) == code && std::u16string(LanguageTable[i].Name) == name)
                return i;
        return -1;
    };
    const int ltz = indexOf("ltz", u"Letzeburgesch");
    ASSERT_GE(ltz, 0);
    // Six consecutive rows starting at "Letzeburgesch"; the order of same-code rows is fixed.
    const std::vector<std::pair<const char*, std::u16string>> around = {
        {"ltz", u"Letzeburgesch"}, {"lez", u"Lezghian"}, {"lim", u"Limburgan"},
        {"lim", u"Limburger"},     {"lim", u"Limburgish"}, {"lin", u"Lingala"}};
    for (size_t i = 0; i < around.size(); ++i) {
        EXPECT_EQ(std::string(LanguageTable[ltz + i].ID.data(), 3), around[i].first);
        EXPECT_EQ(std::u16string(LanguageTable[ltz + i].Name), around[i].second);
    }
    // Each pair must sit in adjacent rows, in this order.
    EXPECT_EQ(indexOf("ltz", u"Luxembourgish") + 1, indexOf("lus", u"Lushai"));
    EXPECT_EQ(indexOf("sme", u"Northern Sami") + 1, indexOf("nde", u"North Ndebele"));
    EXPECT_EQ(indexOf("sma", u"Southern Sami") + 1, indexOf("nbl", u"South Ndebele"));
    EXPECT_EQ(indexOf("nbl", u"Ndebele, South") + 1, indexOf("ndo", u"Ndonga"));
    EXPECT_GE(indexOf("mol", u"Moldavian"), 0);
    EXPECT_GE(indexOf("oci", u"Proven\u00E7al"), 0);
    EXPECT_GE(indexOf("pro", u"Proven\u00E7al, Old (to 1500)"), 0);
    EXPECT_GE(indexOf("vol", u"Volap\u00FCk"), 0);
    // Every code byte is a lower-case ASCII letter.
    for (const auto& row : LanguageTable)
        for (char c : row.ID) EXPECT_TRUE(c >= 'a' && c <= 'z') << std::string(row.ID.data(), 3);
}

TEST(LanguageTable, Lookups) {
    TID3LanguageData data;
    const TISO639_2LangID def = MakeLangID("???");
    struct ByName {
        std::string name;  // system code page (UTF-8 here)
        const char* code;
    };
    const std::vector<ByName> byName = {
        {"Spanish", "spa"}, {"Castilian", "spa"}, {"German", "ger"},   {"unknown", "XXX"},  {"UNKNOWN", "XXX"},
        {"Klingon", "???"}, {"english", "eng"},   {"Serbian", "scc"}, {"Croatian", "hrv"}, {"Low Saxon", "nds"},
        {"Volap\xC3\xBCk", "vol"}, {"VOLAP\xC3\x9CK", "vol"}, {"Bokm\xC3\xA5l, Norwegian", "nob"},
        {"", "???"},
    };
    for (const auto& c : byName) {
        const auto code = data.LanguageNameToCode(c.name, def);
        EXPECT_EQ(std::string(code.data(), 3), c.code) << c.name;
    }
    struct ByCode {
        std::string code;
        std::string name;
    };
    const std::vector<ByCode> byCode = {
        {"ast", "Asturian"}, {"chu", "Church Slavic"}, {"NDS", "German, Low"}, {"zha", "Chuang"},
        {"vol", "Volap\xC3\xBCk"}, {"qqq", "default"},   {"XXX", "Unknown"}, {"Xxx", "default"},
    };
    for (const auto& c : byCode) EXPECT_EQ(data.LanguageCodeToName(MakeLangID(c.code), "default"), c.name) << c.code;

    // Both lists hold one entry per table row; the second call returns the same object.
    const auto& codes = data.GetCodeList();
    const auto& names = data.GetNameList();
    ASSERT_EQ(codes.size(), 494u);
    ASSERT_EQ(names.size(), 494u);
    EXPECT_EQ(codes.front(), "abk");
    EXPECT_EQ(names.back(), "Zuni");
    EXPECT_EQ(&data.GetCodeList(), &codes);  // built once, kept
}

// ---------------------------------------------------------------- classes and factory

TEST(CommentClasses, IdsAndFactory) {
    // The factory accepts lower-case names and the 2.2 three-letter ids, and always reports the
    // four-letter id. CanHandleFrameID itself is case-sensitive.
    EnsureEngine();
    struct IdCase {
        const char* name;
        const char* id;
        const char* description;
        bool comm;
    };
    const std::vector<IdCase> cases = {
        {"COMM", "COMM", "Comments", true},
        {"comm", "COMM", "Comments", true},
        {"COM", "COMM", "Comments", true},
        {"USLT", "USLT", "Unsychronized lyric/text transcription", false},
        {"ULT", "USLT", "Unsychronized lyric/text transcription", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = CreateFrameByName(c.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(dynamic_cast<TCOMMFrame*>(f.get()) != nullptr, c.comm);
        EXPECT_EQ(dynamic_cast<TUSLTFrame*>(f.get()) != nullptr, !c.comm);
        EXPECT_NE(dynamic_cast<TEncodingFrame*>(f.get()), nullptr);
        EXPECT_EQ(f->GetFrameID(), c.id);
        EXPECT_EQ(f->FrameDescription, c.description);
        EXPECT_EQ(f->GetValidVersions(), vvAll);
    }
    EXPECT_TRUE(TCOMMFrame::CanHandleFrameID(MakeID4("COMM")));
    EXPECT_FALSE(TCOMMFrame::CanHandleFrameID(MakeID4("Comm")));
    EXPECT_FALSE(TCOMMFrame::CanHandleFrameID(MakeID4("USLT")));
    EXPECT_TRUE(TUSLTFrame::CanHandleFrameID(MakeID4("USLT")));
    EXPECT_FALSE(TUSLTFrame::CanHandleFrameID(MakeID4("uslt")));

    // A bare USLT starts in UTF-16 with a mark, big-endian, and counts as empty.
    TUSLTFrame f;
    EXPECT_EQ(f.GetFrameID(), "USLT");
    EXPECT_EQ(f.Encoding, teUTF16_BOM);
    EXPECT_EQ(f.ByteOrder, utf16BigEndian);
    EXPECT_TRUE(f.IsEmpty());
}

// ---------------------------------------------------------------- copying

TEST(CommentAssign, Sources) {
    auto filled = [](TBaseCommentFrame& f) {
        f.Language = MakeLangID("fra");
        f.Description = u"desc";
        f.Text = u"texte";
        f.Encoding = teUTF8;
    };
    TCOMMFrame comm;
    filled(comm);
    TUSLTFrame uslt;
    filled(uslt);
    TID3v1Tag v1;
    v1.Comment = "Caf\xE9";  // ISO-8859-1, as on the wire
    TTXXXFrame txxx;
    txxx.Value = u"v";

    struct AssignCase {
        const char* name;
        bool targetIsComm;
        TBaseFrame* source;
        bool result;
        std::string language;
        std::u16string description, text;
        bool modified;
    };
    const std::string keep = "ita";
    // COMM accepts COMM, USLT and ID3v1 sources; USLT accepts only the two comment frames. An
    // ID3v1 source copies just its Latin-1 comment into Text, é becoming U+00E9, and leaves the
    // language and description. Rejected sources, null included, change nothing and leave Modified
    // clear.
    const std::vector<AssignCase> cases = {
        {"COMM from COMM", true, &comm, true, "fra", u"desc", u"texte", true},
        {"COMM from USLT", true, &uslt, true, "fra", u"desc", u"texte", true},
        {"COMM from ID3v1", true, &v1, true, keep, u"old", u"Caf\u00E9", true},
        {"COMM from TXXX", true, &txxx, false, keep, u"old", u"old text", false},
        {"COMM from nothing", true, nullptr, false, keep, u"old", u"old text", false},
        {"USLT from USLT", false, &uslt, true, "fra", u"desc", u"texte", true},
        {"USLT from COMM", false, &comm, true, "fra", u"desc", u"texte", true},
        {"USLT from ID3v1", false, &v1, false, keep, u"old", u"old text", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TBaseCommentFrame> target;
        if (c.targetIsComm) target = std::make_unique<TCOMMFrame>();
        else target = std::make_unique<TUSLTFrame>();
        target->Language = MakeLangID(keep);
        target->Description = u"old";
        target->Text = u"old text";
        target->Encoding = teISO8859_1;
        EXPECT_EQ(target->Assign(c.source), c.result);
        EXPECT_EQ(Lang(*target), c.language);
        EXPECT_EQ(target->Description, c.description);
        EXPECT_EQ(target->Text, c.text);
        EXPECT_EQ(target->Modified, c.modified);
        // The encoding stays as the target had it in every case.
        EXPECT_EQ(target->Encoding, teISO8859_1);  // never copied
    }
}

// A source language of three zero bytes does not overwrite the target's code. The empty
// description and equal text mean no setter changes anything.
TEST(CommentAssign, SourceWithoutLanguageKeepsTheTargetsCode) {
    TCOMMFrame source;  // three zero bytes
    source.Text = u"same";
    TCOMMFrame target;
    target.Language = MakeLangID("eng");
    target.Text = u"same";
    EXPECT_TRUE(target.Assign(&source));
    EXPECT_EQ(Lang(target), "eng");
    EXPECT_FALSE(target.Modified);  // nothing changed through the setters
}

// ---------------------------------------------------------------- a real file

TEST(CommentFile, LoadSaveRoundTripThroughTheTagObject) {
    // The blank COMM, holding only spaces, is deleted by NormalizeFrames. Of the three IPLS pairs,
    // "Producer"/"a" is not kept: two entries remain, and the rewritten IPLS holds only producer A
    // and mixer B.
    EnsureEngine();
    TempDir dir;
    const auto path = dir / "song.mp3";
    const Bytes comm = Frame(3, "COMM", Cat({B({0}), Str("eng"), Z(""), Z("Nice")}));
    const Bytes blank = Frame(3, "COMM", Cat({B({0}), Str("deu"), Z(" "), Z("  ")}));
    const Bytes uslt = Frame(3, "USLT", Cat({B({1}), Str("eng"), LE(u""), LE(u"la la\nla")}));
    const Bytes ipls =
        Frame(3, "IPLS", Cat({B({0}), Z("producer"), Z("A"), Z("Producer"), Z("a"), Z("mixer"), Z("B")}));
    const Bytes audio = FakeAudio(2000);
    const Bytes tagBytes = Tag(3, Cat({comm, blank, uslt, ipls}), 512);
    WriteFile(path, Cat({tagBytes, audio}));

    {
        MessageRecorder rec;
        TID3v2Class tag(U16Path(path));
        ASSERT_EQ(tag.GetFrameCount(), 4);
        auto* c = dynamic_cast<TCOMMFrame*>(tag.FindFrame("COMM"));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->Text, u"Nice");
        EXPECT_EQ(c->GetLanguageName(), "English");
        auto* l = dynamic_cast<TUSLTFrame*>(tag.FindFrame("USLT"));
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->Text, u"la la\nla");
        auto* p = dynamic_cast<TIPLSFrame*>(tag.FindFrame("IPLS"));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetEntryCount(), 2);
        tag.NormalizeFrames();
        EXPECT_TRUE(tag.FindFrame("COMM", 2)->Deleted);  // blanks only
        tag.Save(0x0300);
        EXPECT_TRUE(rec.texts.empty());
    }
    const Bytes ipls2 = Frame(3, "IPLS", Cat({B({0}), Z("producer"), Z("A"), Z("mixer"), Z("B")}));
    const Bytes frames = Cat({comm, uslt, ipls2});
    // The bytes freed by the dropped frame and pair become padding, so the saved tag keeps its
    // original total size.
    const auto padding = static_cast<uint32_t>(tagBytes.size() - 10 - frames.size());
    const Bytes expected = Cat({Tag(3, frames, padding), audio});
    EXPECT_EQ(ReadFile(path), expected);  // rewritten in place, same tag size, zero padding

    TID3v2Class again(U16Path(path));
    ASSERT_EQ(again.GetFrameCount(), 3);
    auto* p = dynamic_cast<TIPLSFrame*>(again.FindFrame("IPLS"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetEntry(1)->Role, u"mixer");
    auto* l = dynamic_cast<TUSLTFrame*>(again.FindFrame("USLT"));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Text, u"la la\nla");
    // The little-endian order read from the FF FE mark is kept on the loaded frame.
    EXPECT_EQ(l->ByteOrder, utf16LittleEndian);
}

// A tag of each version holding these frame kinds survives a load and an in-place
// save byte for byte.
TEST(CommentFile, EveryVersionSavesUnchangedInPlace) {
    // Padding of 100 bytes in each tag. The version word is the major version shifted up a byte,
    // for example 4 giving 0x0400.
    EnsureEngine();
    struct FileCase {
        int major;
        Bytes frames;
    };
    const std::vector<FileCase> cases = {
        {2, Cat({Frame(2, "COM", Cat({B({0}), Str("eng"), Z("d"), Z("Nice")})),
                 Frame(2, "ULT", Cat({B({1}), Str("deu"), LE(u""), LE(u"Lied")})),
                 Frame(2, "IPL", Cat({B({0}), Z("producer"), Z("A")}))})},
        {3, Cat({Frame(3, "COMM", Cat({B({1}), Str("eng"), LE(u"d"), LE(u"J\u00FCrgen")})),
                 Frame(3, "IPLS", Cat({B({1}), LE(u"mixer"), LE(u"B")}))})},
        {4, Cat({Frame(4, "COMM", Cat({B({3}), Str("fra"), Z(""), Z("caf\xC3\xA9")})),
                 Frame(4, "USLT", Cat({B({2}), Str("eng"), W(u""), W(u"la")})),
                 Frame(4, "TMCL", Cat({B({3}), Z("guitar"), Z("Ann"), Z("drums"), Z("Bob")})),
                 Frame(4, "TIPL", Cat({B({0}), Z("producer"), Z("Cy")}))})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.major);
        TempDir dir;
        const auto path = dir / "song.mp3";
        const Bytes original = Cat({Tag(c.major, c.frames, 100), FakeAudio(500)});
        WriteFile(path, original);
        MessageRecorder rec;
        {
            TID3v2Class tag(U16Path(path));
            tag.NormalizeFrames();
            // None of these frames is blank, so NormalizeFrames must delete none and the saved
            // bytes can match exactly.
            for (auto& f : tag.Frames) EXPECT_FALSE(f->Deleted) << f->GetFrameID();
            tag.Save(static_cast<uint16_t>(c.major << 8));
        }
        EXPECT_EQ(ReadFile(path), original);
        EXPECT_TRUE(rec.texts.empty());
    }
}

// Codes rise strictly from row to row, so the table has no duplicate code and is sorted.
TEST(CountryTable, CodeOrderFromAndorraToZimbabwe) {
    EXPECT_EQ(std::string(CountryTable[0].Code.data(), 2), "AD");
    EXPECT_EQ(std::u16string(CountryTable[0].Name), u"Andorra");
    EXPECT_STREQ(CountryTable[0].Domain, ".ad");
    const auto& last = CountryTable[CountryTableCount - 1];
    EXPECT_EQ(std::string(last.Code.data(), 2), "ZW");
    EXPECT_EQ(std::u16string(last.Name), u"Zimbabwe");
    for (int i = 1; i < CountryTableCount; ++i)
        EXPECT_LT(std::string(CountryTable[i - 1].Code.data(), 2), std::string(CountryTable[i].Code.data(), 2));
    bool sawAland = false;
    for (const auto& row : CountryTable) sawAland |= std::u16string(row.Name) == u"\u00c5land Islands";
    EXPECT_TRUE(sawAland);  // names outside ASCII survive
}
