// Tags as other taggers really write them (iTunes 2.2 ids, plain-integer 2.4 sizes,
// malformed ids, sizes past the tag end, unknown encodings, compressed frames, a
// lying extended-header flag, a 16 MiB frame): they load without a message, and a
// no-op save, a title edit (in place and through the temporary file) and a
// conversion keep every value that an independent reader read before, and the
// audio and the ID3v1 block byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "id3/Conversion.h"
#include "id3/ID3v2Class.h"
#include "id3/PictureFrame.h"
#include "id3/TextFrames.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

namespace {

Bytes Latin1(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }
Bytes Picture(size_t n) { return Cat({B({0}), Str("image/png"), B({0, 3, 0}), FakeAudio(n, 7)}); }
// No year: the reader would show it under a name that depends on the tag's version.
const Bytes kV1 = V1Block("v1 title", "v1 artist", "v1 album", "", "v1 comment", 3, 17);
// zlib's compression of a Latin-1 TIT2 body "Packed title".
const Bytes kPackedTitle = B({0x78, 0x9C, 0x63, 0x08, 0x48, 0x4C, 0xCE, 0x4E, 0x4D, 0x51, 0x28,
                              0xC9, 0x2C, 0xC9, 0x49, 0x65, 0x00, 0x00, 0x21, 0x49, 0x04, 0x8B});

// A 2.4 frame whose size is written as a plain integer, as iTunes did.
Bytes PlainSized24(const std::string& id, const Bytes& body) {
    return Cat({Str(id), BE32(static_cast<uint32_t>(body.size())), B({0, 0}), body});
}

// The bytes as a tagger stores them unsynchronised: a zero byte after every 0xFF that
// is followed by 0xE0 or more, by a zero byte, or by nothing.
Bytes Unsynchronised(const Bytes& in) {
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] >= 0xE0 || in[i + 1] == 0)) out.push_back(0);
    }
    return out;
}

// A 2.4 frame whose body is stored unsynchronised without the frame's own flag: the
// tag header's flag stands for it.
Bytes Unsynced24(const std::string& id, const Bytes& body) { return Frame(4, id, Unsynchronised(body)); }

// A 2.4 tag flagged unsynchronised in its header alone, with bodies that change when
// unsynchronised: a Latin-1 title "ÿétéÿ", a UTF-16 artist "ÿ", a picture with the
// false sync patterns of audio.
Bytes TagUnsynchronisedInItsHeader() {
    const Bytes picture = Cat({B({0}), Str("image/png"), B({0, 3, 0}), B({0xFF, 0xFB, 0x90, 0xFF, 0xE0, 0xFF, 0x00}),
                               FakeAudio(300, 5), B({0xFF})});
    return Tag(4,
               Cat({Unsynced24("TIT2", B({0, 0xFF, 0xE9, 't', 0xE9, 0xFF})),
                    Unsynced24("TPE1", B({1, 0xFF, 0xFE, 0xFF, 0x00})), Unsynced24("APIC", picture),
                    Unsynced24("TALB", Latin1("Three"))}),
               64, 0x80);
}

// A chapter "ch1" from 0 to 5000 ms embedding a title of 200 characters (its size
// reads differently as syncsafe and plain) and a picture, as frames of the version.
Bytes Chapter(int major, const Bytes& extra = {}) {
    return Cat({Str("ch1"), B({0}), BE32(0), BE32(5000), BE32(0xFFFFFFFF), BE32(0xFFFFFFFF),
                Frame(major, "TIT2", Latin1(std::string(200, 'C'))), Frame(major, "APIC", Picture(1000)), extra});
}
// A table of contents "toc" whose one child is "ch1", embedding a title.
Bytes Contents(int major) {
    return Cat({Str("toc"), B({0, 3, 1}), Str("ch1"), B({0}), Frame(major, "TIT2", Latin1("Contents"))});
}
const std::string kChapterLine = "CHAP=ch1:0-5000:APIC=3::1000;TIT2=" + std::string(200, 'C');
const std::string kContentsLine = "CTOC=toc:ch1:TIT2=Contents";

std::vector<std::string> Ids(const TID3v2Class& tag) {
    std::vector<std::string> r;
    for (const auto& f : tag.Frames)
        if (f->GetFrameID() != "TAG") r.push_back(f->GetFrameID());
    return r;
}

ino_t InodeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

// Sets the title as the application does: a text frame takes the new text; a frame
// held raw (compressed, encrypted, unreadable) gives way to a new plain text frame.
void SetTitle(TID3v2Class& tag, const std::u16string& title) {
    if (auto* text = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))) {
        text->SetText(title);
        return;
    }
    if (TBaseFrame* old = tag.FindFrame("TIT2")) old->Deleted = true;
    auto fresh = CreateFrameByName("TIT2");
    dynamic_cast<TBaseTxxxFrame&>(*fresh).SetText(title);
    tag.AddFrame(std::move(fresh));
}

enum class Op { NoOpSave, TitleInPlace, TitleThroughTemp, Convert };
const char* NameOf(Op op) {
    switch (op) {
        case Op::NoOpSave: return "no-op save";
        case Op::TitleInPlace: return "title edit in place";
        case Op::TitleThroughTemp: return "title edit through the temporary file";
        case Op::Convert: return "conversion";
    }
    return "";
}

struct Shape {
    const char* name;
    Bytes tag;
    std::vector<std::string> mutagenReads;  // lines the independent reader must see first
    std::vector<std::string> ids;           // our frame list after the load
    int convertTo;                          // vvID3v23 or vvID3v24
    bool sameBytesAfterNoOpSave = false;    // the tag is written back exactly as read
    std::vector<std::string> taglibReads = {};  // lines the second reader must see first
};

// One operation on a fresh copy of a shape.
struct Run {
    const Shape* shape;
    Op op;
    std::filesystem::path path;
    Bytes before;
    ino_t inode = 0;
    bool saved = false;
};

const std::string kLongTitle(5000, 'L');

// The load and the operation; true when both went through without a message.
bool LoadAndSave(const Run& r) {
    const Shape& s = *r.shape;
    try {
        MessageRecorder rec;
        TID3v2Class tag(U16Path(r.path));
        EXPECT_EQ(Ids(tag), s.ids);
        EXPECT_TRUE(tag.V1TagFound);
        switch (r.op) {
            case Op::NoOpSave: break;
            case Op::TitleInPlace: SetTitle(tag, u"New"); break;
            case Op::TitleThroughTemp: SetTitle(tag, std::u16string(kLongTitle.begin(), kLongTitle.end())); break;
            case Op::Convert: EXPECT_TRUE(tag.MakeCompatible(s.convertTo)); break;
        }
        tag.Save(r.op == Op::Convert ? VersionWordOf(s.convertTo) : 0);
        EXPECT_EQ(rec.Utf8(), std::vector<std::string>{});
        return true;
    } catch (...) {
        ADD_FAILURE() << "the load or the save raised";
        return false;
    }
}

// What survives one operation: the file's bytes around the tag, and every value each
// reader read before.
void CheckAfter(const Run& r, const std::set<std::string>& seen, const std::set<std::string>& seenByTagLib,
                const std::set<std::string>& now, const std::set<std::string>& nowByTagLib) {
    const Bytes after = ReadFile(r.path);
    if (r.op == Op::NoOpSave && r.shape->sameBytesAfterNoOpSave) {
        EXPECT_EQ(after, r.before);
    }
    EXPECT_EQ(AudioOf(after), AudioOf(r.before));
    ASSERT_GE(after.size(), 128u);
    EXPECT_EQ(Bytes(after.end() - 128, after.end()), kV1);
    if (r.op == Op::TitleInPlace) {
        EXPECT_EQ(InodeOf(r.path), r.inode);
    }
    if (r.op == Op::TitleThroughTemp) {
        EXPECT_NE(InodeOf(r.path), r.inode);
    }
    const bool titled = r.op == Op::TitleInPlace || r.op == Op::TitleThroughTemp;
    for (const auto& line : seen) {
        if (line.rfind("version=", 0) == 0 || (titled && line.rfind("TIT2=", 0) == 0)) continue;
        EXPECT_TRUE(now.count(line)) << "lost: " << line;
    }
    // The second reader: every text value and chapter it read before (other frames it
    // shows only by their size; one that the target version cannot carry is dropped
    // on purpose).
    for (const auto& line : seenByTagLib) {
        const bool shown = line[0] == 'T' || line.rfind("CHAP=", 0) == 0 || line.rfind("CTOC=", 0) == 0;
        if (!shown || line.find("=<") != std::string::npos || (titled && line.rfind("TIT2=", 0) == 0)) continue;
        EXPECT_TRUE(nowByTagLib.count(line)) << "TagLib lost: " << line;
    }
    if (r.op == Op::TitleInPlace) {
        EXPECT_TRUE(now.count("TIT2=New"));
        EXPECT_TRUE(nowByTagLib.count("TIT2=New"));
    }
    if (r.op == Op::TitleThroughTemp) {
        EXPECT_TRUE(now.count("TIT2=" + kLongTitle));
        EXPECT_TRUE(nowByTagLib.count("TIT2=" + kLongTitle));
    }
}

// Runs every operation on a fresh copy of every shape; each reader runs once over
// all the copies before and once after.
void CheckShapes(const std::vector<Shape>& shapes, const TempDir& dir) {
    std::vector<Run> runs;
    for (const Shape& s : shapes)
        for (Op op : {Op::NoOpSave, Op::TitleInPlace, Op::TitleThroughTemp, Op::Convert}) {
            Run r{&s, op, dir / ("song" + std::to_string(runs.size()) + ".mp3"), Cat({s.tag, FakeAudio(3000, 11), kV1})};
            WriteFile(r.path, r.before);
            r.inode = InodeOf(r.path);
            runs.push_back(r);
        }
    std::vector<std::filesystem::path> paths;
    for (const Run& r : runs) paths.push_back(r.path);
    const std::vector<std::string> seen = OracleLinesOf(paths);
    const std::vector<std::string> seenByTagLib = TagLibLinesOf(paths);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(std::string(runs[i].shape->name) + ", " + NameOf(runs[i].op));
        const std::set<std::string> lines = LineSet(seen[i]), taglibLines = LineSet(seenByTagLib[i]);
        for (const auto& want : runs[i].shape->mutagenReads) EXPECT_TRUE(lines.count(want)) << want;
        for (const auto& want : runs[i].shape->taglibReads) EXPECT_TRUE(taglibLines.count(want)) << want;
        runs[i].saved = LoadAndSave(runs[i]);
    }
    const std::vector<std::string> now = OracleLinesOf(paths);
    const std::vector<std::string> nowByTagLib = TagLibLinesOf(paths);
    for (size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i].saved) continue;
        SCOPED_TRACE(std::string(runs[i].shape->name) + ", " + NameOf(runs[i].op));
        CheckAfter(runs[i], LineSet(seen[i]), LineSet(seenByTagLib[i]), LineSet(now[i]), LineSet(nowByTagLib[i]));
    }
}

std::vector<Shape> Shapes() {
    const Bytes tit2_3 = Frame(3, "TIT2", Latin1("One"));
    const Bytes tpe1_3 = Frame(3, "TPE1", Latin1("Two"));
    const Bytes talb_3 = Frame(3, "TALB", Latin1("Three"));
    const std::string longArtist(100, 'A');  // TagLib misreads a longer plain-sized text
    return {
        {"iTunes 2.2 ids without a 2.3 twin",
         Tag(2,
             Cat({Frame(2, "TT2", Latin1("One")), Frame(2, "TCP", Latin1("1")), Frame(2, "TST", Latin1("Title sort")),
                  Frame(2, "TSA", Latin1("Album sort")), Frame(2, "TSP", Latin1("Artist sort")),
                  Frame(2, "TS2", Latin1("Album artist sort")), Frame(2, "TSC", Latin1("Composer sort")),
                  Frame(2, "QQQ", B({1, 2, 3})), Frame(2, "TP1", Latin1("Two"))}),
             64),
         {"TIT2=One", "TCMP=1", "TSOT=Title sort", "TSOA=Album sort", "TSOP=Artist sort", "TSO2=Album artist sort",
          "TSOC=Composer sort", "TPE1=Two"},
         {"TIT2", "TCMP", "TSOT", "TSOA", "TSOP", "TSO2", "TSOC", "QQQ", "TPE1"},
         vvID3v24},
        {"2.4 sizes written as plain integers",
         Tag(4,
             Cat({PlainSized24("TIT2", Latin1("One")), PlainSized24("TPE1", Latin1(longArtist)),
                  PlainSized24("APIC", Picture(1000)), PlainSized24("TALB", Latin1("Three"))}),
             64),
         {"TIT2=One", "TPE1=" + longArtist, "APIC=3::1000", "TALB=Three"},
         {"TIT2", "TPE1", "APIC", "TALB"},
         vvID3v23},
        {"malformed ids in mid-tag",
         Tag(3,
             Cat({tit2_3, Frame(3, "T+LB", Latin1("x")), tpe1_3, Frame(3, "talb", Latin1("y")), talb_3,
                  Frame(3, "TAL ", Latin1("z")), Frame(3, "tcom", Latin1("w")), Frame(3, "TCOM", Latin1("Four"))}),
             64),
         {"TIT2=One", "TPE1=Two", "TALB=Three", "TCOM=Four"},
         {"TIT2", "T+LB", "TPE1", "talb", "TALB", "TAL ", "tcom", "TCOM"},
         vvID3v24, true},
        {"new title beside a malformed id",
         Tag(3, Cat({tpe1_3, Frame(3, "T+LB", Latin1("x")), talb_3}), 64),
         {"TPE1=Two", "TALB=Three"},
         {"TPE1", "T+LB", "TALB"},
         vvID3v24, true},
        {"2.3 frames under their 2.2 names",
         Tag(3, Cat({tit2_3, Frame(3, std::string("TP1\0", 4), Latin1("Two")), talb_3}), 64),
         {"TIT2=One", "TPE1=Two", "TALB=Three"},
         {"TIT2", "TPE1", "TALB"},
         vvID3v24},
        {"frame size past the tag end",
         Cat({Str("ID3"), B({3, 0, 0}), Syncsafe(static_cast<uint32_t>(tit2_3.size() + 10 + 10)), tit2_3,
              Str("TPE1"), BE32(5000), B({0, 0}), Latin1("Two"), Bytes(5, 0)}),
         {"TIT2=One", "TPE1=Two"},
         {"TIT2", "TPE1"},
         vvID3v24},
        {"invalid text encoding byte",
         Tag(3, Cat({tit2_3, Frame(3, "TPE1", Cat({B({5}), Str("Two"), B({0})})), talb_3}), 64),
         {"TIT2=One", "TALB=Three"},
         {"TIT2", "TPE1", "TALB"},
         vvID3v24, true},
        {"compressed 2.3 title",
         Tag(3,
             Cat({Str("TIT2"), BE32(static_cast<uint32_t>(4 + kPackedTitle.size())), B({0, 0x80}), BE32(14),
                  kPackedTitle, tpe1_3}),
             64),
         {"TIT2=Packed title", "TPE1=Two"},
         {"TIT2", "TPE1"},
         vvID3v24, true},
        {"extended-header flag without an extended header (2.3)",
         Tag(3, Cat({tit2_3, tpe1_3}), 64, 0x40),
         {"TIT2=One", "TPE1=Two"},
         {"TIT2", "TPE1"},
         vvID3v24},
        {"extended-header flag without an extended header (2.4)",
         Tag(4, Cat({Frame(4, "TIT2", Latin1("One")), Frame(4, "TPE1", Latin1("Two"))}), 64, 0x40),
         {"TIT2=One", "TPE1=Two"},
         {"TIT2", "TPE1"},
         vvID3v23},
        {"2.4 tag unsynchronised in its header, not in its frame headers",
         TagUnsynchronisedInItsHeader(),
         {"TIT2=\u00ff\u00e9t\u00e9\u00ff", "TPE1=\u00ff", "APIC=3::308", "TALB=Three"},
         {"TIT2", "TPE1", "APIC", "TALB"},
         vvID3v23,
         false,
         {"TIT2=\u00ff\u00e9t\u00e9\u00ff", "TPE1=\u00ff", "APIC=3::308", "TALB=Three"}},
        {"2.4 chapters and table of contents",
         Tag(4, Cat({Frame(4, "TIT2", Latin1("One")), Frame(4, "CTOC", Contents(4)), Frame(4, "CHAP", Chapter(4))}), 64),
         {"TIT2=One", kChapterLine, kContentsLine},
         {"TIT2", "CTOC", "CHAP"},
         vvID3v23, true,
         {"TIT2=One", kChapterLine, kContentsLine}},
        {"2.3 chapters and table of contents",
         Tag(3, Cat({tit2_3, Frame(3, "CTOC", Contents(3)), Frame(3, "CHAP", Chapter(3))}), 64),
         {"TIT2=One", kChapterLine, kContentsLine},
         {"TIT2", "CTOC", "CHAP"},
         vvID3v24, true,
         {"TIT2=One", kChapterLine, kContentsLine}},
        {"tag ending inside a frame header",
         Tag(3, Cat({tit2_3, tpe1_3}), 5),
         {"TIT2=One", "TPE1=Two"},
         {"TIT2", "TPE1"},
         vvID3v24, true},
    };
}

class LenientTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureEngine(); }
    TempDir dir;
};

}  // namespace

TEST_F(LenientTest, ShapesOfOtherTaggersSurviveEverySave) {
    CheckShapes(Shapes(), dir);
}

TEST_F(LenientTest, FramesOfATagUnsynchronisedInItsHeaderAreReadAndWrittenPlain) {
    const auto path = dir / "unsync.mp3";
    WriteFile(path, Cat({TagUnsynchronisedInItsHeader(), FakeAudio(500), kV1}));
    MessageRecorder rec;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "as read" : "after a no-op save");
        TID3v2Class tag(U16Path(path));
        auto* title = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"));
        auto* artist = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TPE1"));
        auto* picture = dynamic_cast<TAPICFrame*>(tag.FindFrame("APIC"));
        ASSERT_TRUE(title && artist && picture);
        EXPECT_EQ(title->GetText(), u"\u00ff\u00e9t\u00e9\u00ff");
        EXPECT_EQ(artist->GetText(), u"\u00ff");
        EXPECT_EQ(picture->GetPicture()->Size(), 308);
        if (pass == 0) tag.Save(0);
    }
    // Written back plain, the header no longer claiming unsynchronisation.
    const Bytes after = ReadFile(path);
    EXPECT_EQ(after[5] & 0x80, 0);
    EXPECT_EQ(rec.Utf8(), std::vector<std::string>{});
}

TEST_F(LenientTest, GroupedEmbeddedFrameIsCarriedWithItsGroupByte) {
    // A grouped embedded frame: its group byte moves to where 2.3 keeps it, and the
    // grouping flag to the 2.3 bit. (Neither reader skips a group byte, in either
    // version, so the bytes are what is compared.)
    const Bytes grouped = Frame(4, "TPE1", Cat({B({7}), Latin1("Grouped")}), 0, 0x40);
    const auto path = dir / "chapters.mp3";
    WriteFile(path, Cat({Tag(4, Cat({Frame(4, "TIT2", Latin1("One")), Frame(4, "CHAP", Chapter(4, grouped))}), 64),
                         FakeAudio(500), kV1}));
    MessageRecorder rec;
    {
        TID3v2Class tag(U16Path(path));
        TConversionReport report;
        EXPECT_TRUE(MakeCompatibleReporting(tag, vvID3v23, report));
        EXPECT_EQ(report.Dropped, std::vector<std::u16string>{});
        tag.Save(0x0300);
    }
    const Bytes file = ReadFile(path);
    const Bytes carried = Cat({Str("TPE1"), BE32(10), B({0, 0x20, 7}), Latin1("Grouped")});
    EXPECT_NE(std::search(file.begin(), file.end(), carried.begin(), carried.end()), file.end());
    EXPECT_EQ(LineSet(OracleLines(path)).count("TIT2=One"), 1u);
    EXPECT_EQ(rec.Utf8(), std::vector<std::string>{});
}

TEST_F(LenientTest, SixteenMiBFrameIsNotCutByTheByteOrderRepair) {
    // A 2.3 size of 01 00 00 00 also reads as 1 in little-endian order, the form that
    // the byte-order repair takes for a wrong-order size; the big-endian reading lands
    // on the next frame and wins.
    const uint32_t body = 1u << 24;
    const Shape s{"16 MiB picture in 2.3",
                  Tag(3, Cat({Frame(3, "TIT2", Latin1("One")), Frame(3, "APIC", Picture(body - 13)),
                              Frame(3, "TPE1", Latin1("Two"))}),
                      64),
                  {"TIT2=One", "APIC=3::" + std::to_string(body - 13), "TPE1=Two"},
                  {"TIT2", "APIC", "TPE1"},
                  vvID3v24,
                  true};
    CheckShapes({s}, dir);
}

TEST_F(LenientTest, SizeReadingsThatLand) {
    struct Case {
        const char* name;
        Bytes tag;
        std::vector<std::string> ids;
        std::u16string artist;
    };
    const Bytes tit2 = Frame(3, "TIT2", Latin1("One"));
    const Case cases[] = {
        {"2.3 size in the wrong byte order is still repaired",
         Tag(3, Cat({tit2, Str("TPE1"), B({5, 0, 0, 0}), B({0, 0}), Latin1("Two"), Frame(3, "TALB", Latin1("x"))}), 10),
         {"TIT2", "TPE1", "TALB"},
         u"Two"},
        {"2.4 plain size wins only where the syncsafe one lands nowhere",
         Tag(4, Cat({Frame(4, "TIT2", Latin1("One")), PlainSized24("TPE1", Latin1(std::string(200, 'B'))),
                     Frame(4, "TALB", Latin1("x"))})),
         {"TIT2", "TPE1", "TALB"},
         std::u16string(200, u'B')},
        {"2.4 syncsafe size that lands is kept",
         Tag(4, Cat({Frame(4, "TIT2", Latin1("One")), Frame(4, "TPE1", Latin1(std::string(200, 'C'))),
                     Frame(4, "TALB", Latin1("x"))})),
         {"TIT2", "TPE1", "TALB"},
         std::u16string(200, u'C')},
        {"tag ending two bytes into what would be a frame header",
         Tag(3, Cat({tit2, Frame(3, "TPE1", Latin1("Two"))}), 2),
         {"TIT2", "TPE1"},
         u"Two"},
        {"2.2 tag ending inside a frame header",
         Tag(2, Cat({Frame(2, "TT2", Latin1("One")), Frame(2, "TP1", Latin1("Two"))}), 4),
         {"TIT2", "TPE1"},
         u"Two"},
        {"a size past the tag end is cut there",
         Cat({Str("ID3"), B({4, 0, 0}), Syncsafe(static_cast<uint32_t>(tit2.size() + 10 + 5)), Frame(4, "TIT2", Latin1("One")),
              Str("TPE1"), Syncsafe(4000), B({0, 0}), Latin1("Two")}),
         {"TIT2", "TPE1"},
         u"Two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "sizes.mp3";
        // Audio that starts like text: a frame reaching into it would show it.
        WriteFile(path, Cat({c.tag, Str("AUDIO"), FakeAudio(500)}));
        MessageRecorder rec;
        TID3v2Class tag(U16Path(path));
        EXPECT_EQ(Ids(tag), c.ids);
        auto* artist = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TPE1"));
        ASSERT_NE(artist, nullptr);
        EXPECT_EQ(artist->GetText(), c.artist);
        EXPECT_EQ(rec.Utf8(), std::vector<std::string>{});
    }
}

TEST_F(LenientTest, FramesOnlyTheirVersionCarriesAreDroppedAloneElsewhere) {
    struct Case {
        const char* name;
        Bytes tag;
        uint16_t saveAs;
        std::vector<std::string> idsAfter;
    };
    const Bytes compressedWithoutLength =
        Cat({Str("TIT2"), Syncsafe(static_cast<uint32_t>(kPackedTitle.size())), B({0, 0x08}), kPackedTitle,
             Frame(4, "TPE1", Latin1("Two"))});
    const Case cases[] = {
        {"2.2 id without a twin, saved as 2.2",
         Tag(2, Cat({Frame(2, "TT2", Latin1("One")), Frame(2, "QQQ", B({1, 2, 3})), Frame(2, "TSP", Latin1("s"))}), 20),
         0x0200,
         {"TIT2", "QQQ", "TSOP"}},
        {"2.2 id without a twin, saved as 2.3",
         Tag(2, Cat({Frame(2, "TT2", Latin1("One")), Frame(2, "QQQ", B({1, 2, 3})), Frame(2, "TSP", Latin1("s"))}), 20),
         0x0300,
         {"TIT2", "TSOP"}},
        {"malformed 2.3 id, saved as 2.3",
         Tag(3, Cat({Frame(3, "TIT2", Latin1("One")), Frame(3, "T+LB", B({1, 2, 3})), Frame(3, "TSOP", Latin1("s"))}), 20),
         0x0300,
         {"TIT2", "T+LB", "TSOP"}},
        {"malformed 2.3 id, saved as 2.4",
         Tag(3, Cat({Frame(3, "TIT2", Latin1("One")), Frame(3, "T+LB", B({1, 2, 3})), Frame(3, "TSOP", Latin1("s"))}), 20),
         0x0400,
         {"TIT2", "TSOP"}},
        {"2.4 compression without the length indicator, saved as 2.4",
         Tag(4, compressedWithoutLength, 20),
         0x0400,
         {"TIT2", "TPE1"}},
        {"2.4 compression without the length indicator, saved as 2.3",
         Tag(4, compressedWithoutLength, 20),
         0x0300,
         {"TPE1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "kept.mp3";
        const Bytes before = Cat({c.tag, FakeAudio(300), kV1});
        WriteFile(path, before);
        MessageRecorder rec;
        {
            TID3v2Class tag(U16Path(path));
            tag.Save(c.saveAs);
        }
        // Kept in its own version: written back byte for byte.
        if (c.saveAs == c.tag[3] * 0x100) {
            EXPECT_EQ(ReadFile(path), before);
        }
        EXPECT_EQ(AudioOf(ReadFile(path)), AudioOf(before));
        TID3v2Class again(U16Path(path));
        EXPECT_EQ(again.Version, c.saveAs);
        EXPECT_EQ(Ids(again), c.idsAfter);
        if (again.FindFrame("TSOP")) {
            // An iTunes sort order is an ordinary text frame in every version.
            auto* sort = dynamic_cast<TBaseTxxxFrame*>(again.FindFrame("TSOP"));
            ASSERT_NE(sort, nullptr);
            EXPECT_EQ(sort->GetText(), u"s");
        }
        EXPECT_EQ(rec.Utf8(), std::vector<std::string>{});
    }
}
