// Values as other taggers wrote them that a save or a conversion must not change:
// text bytes invalid for their encoding, zero padding after a text, a year of two
// digits, dates in forms other than the standard one, 2.3 dates beside a 2.4
// timestamp, genre marks and genre texts, involved people beside musicians, 2.2
// frames whose body differs in 2.3. Each shape is read by mutagen and TagLib before
// and after a no-op save, a title edit (in place and through the temporary file)
// and Convert; every reader is started once per run over all the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "id3/Conversion.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Text.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

namespace {

Bytes Latin1(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }
Bytes Latin1List(std::initializer_list<std::string> values) {
    Bytes r = B({0});
    for (const auto& v : values) r = Cat({r, Str(v), B({0})});
    return r;
}

enum Op { NoOpSave, TitleInPlace, TitleThroughTemp, Convert, OpCount };
const char* const kOpNames[] = {"no-op save", "title edit in place", "title edit through the temporary file",
                                "conversion"};

struct Shape {
    const char* name;
    int major;
    Bytes frames;
    int convertTo;  // vvID3v23 or vvID3v24
    // Bytes that the file must still hold after the no-op save and the title edits
    // (a frame body written back byte for byte); empty for none.
    Bytes keptBytes;
    // What mutagen reads after Convert: "ID=v1|v2" lines that must be there, and ids
    // that must not.
    std::vector<std::string> afterConvert;
    std::vector<std::string> absentAfterConvert;
    bool convertCompatible = true;  // whether MakeCompatible answers true
    std::vector<std::string> reportLines = {};  // lines the conversion report must hold
    Bytes convertedBytes = {};  // bytes the converted file must hold (bodies mutagen shows no text of)
};

std::vector<Shape> Shapes() {
    return {
        {"Latin-1 bytes in a UTF-8 text", 4, Frame(4, "TPE1", Cat({B({3}), Str("\xE9t\xE9"), B({0})})), vvID3v23,
         Cat({B({3}), Str("\xE9t\xE9"), B({0})}), {"TPE1=\xC3\xA9t\xC3\xA9"}, {}},
        {"an odd byte count in UTF-16", 3, Frame(3, "TPE1", B({1, 0xFF, 0xFE, 'A', 0, 'B', 0, 0, 0, 'x'})), vvID3v24,
         B({1, 0xFF, 0xFE, 'A', 0, 'B', 0, 0, 0, 'x'}), {"TPE1=AB"}, {}},
        {"zero bytes after a 2.4 text", 4, Frame(4, "TPE1", Cat({B({0}), Str("Title"), B({0, 0, 0, 0})})), vvID3v23,
         Cat({B({0}), Str("Title"), B({0, 0, 0, 0})}), {"TPE1=Title"}, {}},
        {"a two-digit year", 3, Frame(3, "TYER", Latin1("99")), vvID3v24, Latin1("99"), {"TYER=99"}, {}, false},
        {"2.3 date frames beside a TDRC", 3,
         Cat({Frame(3, "TYER", Latin1("2004")), Frame(3, "TDAT", Latin1("0102")), Frame(3, "TIME", Latin1("1020")),
              Frame(3, "TDRC", Latin1("2010-05-06T10:20"))}),
         vvID3v24, {}, {"TDRC=2010-05-06 10:20"}, {"TYER", "TDAT", "TIME"}, true,
         {"TYER: 2004 not carried (the tag's own TDRC is kept)"}},
        {"several recording dates", 4, Frame(4, "TDRC", Latin1List({"2004", "2005"})), vvID3v23, {}, {"TYER=2004"},
         {"TDRC"}, true, {"TDRC: further date 2005 not kept"}},
        {"genre then remix mark", 4, Frame(4, "TCON", Latin1List({"17", "RX"})), vvID3v23, {}, {"TCON=(17)(RX)"}, {}},
        {"remix mark then genre", 3, Frame(3, "TCON", Latin1("(RX)(17)")), vvID3v24, {}, {"TCON=(RX)|(17)"}, {}},
        {"an unbalanced parenthesis in a 2.3 genre", 3, Frame(3, "TCON", Latin1("(17")), vvID3v24, {}, {"TCON=(17"}, {}},
        {"a semicolon in a 2.3 genre", 3, Frame(3, "TCON", Latin1("Rock;Pop")), vvID3v24, {}, {"TCON=Rock;Pop"}, {}},
        {"a comma in a 2.3 genre", 3, Frame(3, "TCON", Latin1("Rock, Pop")), vvID3v24, {}, {"TCON=Rock, Pop"}, {}},
        {"IPLS beside TMCL", 3,
         Cat({Frame(3, "IPLS", Latin1List({"producer", "Bob"})), Frame(3, "TMCL", Latin1List({"guitar", "Ann"}))}),
         vvID3v24, {}, {"TIPL=", "TMCL="}, {"IPLS"}},
        {"a 2.2 LNK", 2,
         Cat({Frame(2, "TT2", Latin1("Linked")), Frame(2, "LNK", Cat({Str("TT2"), Str("http://x.example/"), B({0})}))}),
         vvID3v23, {}, {"LINK="}, {"LNK"}, true, {}, Cat({Str("TIT2http://x.example/"), B({0})})},
        {"a 2.2 CRM", 2,
         Cat({Frame(2, "TT2", Latin1("Meta")), Frame(2, "CRM", Cat({Str("owner"), B({0}), Str("why"), B({0, 1, 2})}))}),
         vvID3v23, {}, {}, {"ENCR", "CRM"}, true, {"ENCR: kept only as stored bytes, not carried over"}},
        {"a space before the time", 4, Frame(4, "TDRC", Latin1("2004-05-06 10:20")), vvID3v23, {},
         {"TYER=2004", "TDAT=0605", "TIME=1020"}, {"TDRC"}},
        {"one-digit month and day", 4, Frame(4, "TDRC", Latin1("2004-1-5")), vvID3v23, {}, {"TYER=2004", "TDAT=0501"},
         {"TDRC"}},
        {"a compact date", 4, Frame(4, "TDRC", Latin1("20040506")), vvID3v23, {}, {"TYER=2004", "TDAT=0605"}, {"TDRC"}},
        {"slashes in a date", 4, Frame(4, "TDRC", Latin1("2004/05/06")), vvID3v23, {}, {"TYER=2004", "TDAT=0605"},
         {"TDRC"}},
        {"the year 0000", 4, Frame(4, "TDRC", Latin1("0000")), vvID3v23, {}, {"TYER=0000"}, {"TDRC"}},
    };
}

// "ID=v1|v2" for every frame mutagen read (pairs of credit lists as "role:person",
// LINK as "frame url").
std::set<std::string> MutagenLines(const OracleTag& tag) {
    std::set<std::string> r;
    for (const auto& f : tag.Frames) {
        std::string line = f.Id + "=";
        for (size_t i = 0; i < f.Texts.size(); ++i) line += (i ? "|" : "") + f.Texts[i];
        r.insert(line);
    }
    return r;
}

std::set<std::string> Without(std::set<std::string> lines, const std::string& prefix) {
    for (auto it = lines.begin(); it != lines.end();)
        it = it->rfind(prefix, 0) == 0 ? lines.erase(it) : std::next(it);
    return lines;
}

// TagLib's lines for every file, one run of a shell over all of them.
std::vector<std::set<std::string>> TagLibSetsOf(const std::vector<std::filesystem::path>& files) {
    std::string cmd = "for f in";
    for (const auto& f : files) cmd += " '" + f.string() + "'";
    cmd += std::string("; do echo '@@'; '") + SORVANE_TAGLIB_LINES + "' \"$f\" 2>&1; done";
    std::vector<std::set<std::string>> r;
    std::istringstream in(CommandOutput(cmd));
    for (std::string line; std::getline(in, line);) {
        if (line == "@@") r.emplace_back();
        else if (!r.empty() && !line.empty()) r.back().insert(line);
    }
    r.resize(files.size());
    return r;
}

bool Contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

void SetTitle(TID3v2Class& tag, const std::u16string& title) {
    if (auto* text = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))) {
        text->SetText(title);
        return;
    }
    auto fresh = CreateFrameByName("TIT2");
    dynamic_cast<TBaseTxxxFrame&>(*fresh).SetText(title);
    tag.AddFrame(std::move(fresh));
}

}  // namespace

TEST(ValueKeeping, EveryShapeSurvivesSavesAndConversion) {
    EnsureEngine();
    TempDir dir;
    const std::vector<Shape> shapes = Shapes();
    const Bytes audio = FakeAudio(3000, 5);
    std::vector<std::filesystem::path> files;
    for (size_t s = 0; s < shapes.size(); ++s)
        for (int op = 0; op < OpCount; ++op) {
            // Room for the short title in place; none for the long one.
            const uint32_t padding = op == TitleThroughTemp ? 0 : 200;
            files.push_back(dir / ("s" + std::to_string(s) + "_" + std::to_string(op) + ".mp3"));
            WriteFile(files.back(), Cat({Tag(shapes[s].major, shapes[s].frames, padding), audio}));
        }
    const std::vector<OracleTag> before = ReadTagsWithOracle(files);
    const auto taglibBefore = TagLibSetsOf(files);

    const std::u16string longTitle(3000, u'L');
    std::vector<std::vector<std::string>> reports(files.size());
    for (size_t s = 0; s < shapes.size(); ++s) {
        for (int op = 0; op < OpCount; ++op) {
            SCOPED_TRACE(std::string(shapes[s].name) + ", " + kOpNames[op]);
            const size_t i = s * OpCount + static_cast<size_t>(op);
            MessageRecorder rec;
            try {
                TID3v2Class tag(U16Path(files[i]));
                uint16_t version = 0;
                if (op == TitleInPlace) SetTitle(tag, u"New");
                if (op == TitleThroughTemp) SetTitle(tag, longTitle);
                if (op == Convert) {
                    TConversionReport report;
                    EXPECT_EQ(MakeCompatibleReporting(tag, shapes[s].convertTo, report), shapes[s].convertCompatible);
                    for (const auto& line : report.Dropped) reports[i].push_back(Utf16ToUtf8(line));
                    version = VersionWordOf(shapes[s].convertTo);
                    tag.NormalizeFrames();
                }
                if (op != Convert || shapes[s].convertCompatible) tag.Save(version);
            } catch (...) {
                ADD_FAILURE() << "the load or the save raised";
            }
            EXPECT_EQ(rec.Utf8(), std::vector<std::string>{});
        }
    }
    const std::vector<OracleTag> after = ReadTagsWithOracle(files);
    const auto taglibAfter = TagLibSetsOf(files);

    for (size_t s = 0; s < shapes.size(); ++s) {
        const Shape& shape = shapes[s];
        for (int op = 0; op < OpCount; ++op) {
            SCOPED_TRACE(std::string(shape.name) + ", " + kOpNames[op]);
            const size_t i = s * OpCount + static_cast<size_t>(op);
            const Bytes file = ReadFile(files[i]);
            EXPECT_EQ(AudioOf(file), audio);
            ASSERT_TRUE(after[i].Ok) << after[i].Error;
            const std::set<std::string> seen = MutagenLines(after[i]);
            if (op == Convert) {
                for (const auto& want : shape.afterConvert)
                    EXPECT_TRUE(seen.count(want)) << want << " in " << ::testing::PrintToString(seen);
                for (const auto& id : shape.absentAfterConvert)
                    for (const auto& line : seen) EXPECT_NE(line.rfind(id + "=", 0), 0u) << line;
                if (!shape.convertedBytes.empty()) {
                    EXPECT_TRUE(Contains(file, shape.convertedBytes));
                }
                for (const auto& want : shape.reportLines)
                    EXPECT_NE(std::find(reports[i].begin(), reports[i].end(), want), reports[i].end()) << want;
                continue;
            }
            // A save in the file's own version (a 2.2 tag is saved as 2.3: only the
            // title edits are compared there, as the conversion above covers it).
            if (shape.major == 2) continue;
            EXPECT_EQ(Without(seen, "TIT2="), Without(MutagenLines(before[i]), "TIT2="));
            EXPECT_EQ(Without(taglibAfter[i], "TIT2="), Without(taglibBefore[i], "TIT2="));
            if (!shape.keptBytes.empty()) {
                EXPECT_TRUE(Contains(file, shape.keptBytes)) << "stored bytes not kept";
            }
        }
    }
}

// The stored bytes of a text stand only while its values do: an edit writes the new
// value, and a save into another version writes the values read.
TEST(ValueKeeping, StoredBytesGiveWayToAnEditAndToAnotherVersion) {
    EnsureEngine();
    const Bytes invalid = Cat({B({3}), Str("\xE9t\xE9"), B({0})});
    TDefaultTxxxFrame f;
    f.SetFrameID("TPE1");
    LoadFrameBody(f, invalid, 0x0400);
    EXPECT_EQ(f.GetText(), u"\u00E9t\u00E9");  // read as ISO-8859-1, the likeliest meaning
    EXPECT_EQ(SaveFrameBody(f, 0x0400), invalid);
    EXPECT_EQ(SaveFrameBody(f, 0x0300), Cat({B({1, 0xFF, 0xFE, 0xE9, 0, 't', 0, 0xE9, 0, 0, 0})}));
    // (The 2.3 save turned the frame's encoding into UTF-16 for good.)
    f.SetText(u"New");
    EXPECT_EQ(SaveFrameBody(f, 0x0400), B({1, 0xFF, 0xFE, 'N', 0, 'e', 0, 'w', 0, 0, 0}));

    const Bytes padded = Cat({B({0}), Str("Title"), B({0, 0, 0, 0})});
    TDefaultTxxxFrame g;
    g.SetFrameID("TPE1");
    LoadFrameBody(g, padded, 0x0400);
    EXPECT_EQ(g.GetTexts(), TTextList{u"Title"});
    EXPECT_EQ(SaveFrameBody(g, 0x0400), padded);
    EXPECT_EQ(SaveFrameBody(g, 0x0300), Latin1("Title"));
}
