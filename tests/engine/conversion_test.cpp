/*
 * Tests conversion of ID3v2 tags between 2.2, 2.3 and 2.4. Each test writes a tag built from raw
 * frames to a temporary a.mp3 and loads it as a TID3v2Class. It then calls MakeCompatible, or
 * MakeCompatibleReporting, with a target version and compares the frames through Live. A false
 * result leaves the frames the target cannot hold in place, and a save to that version then throws
 * EMortelFrameVersionMismatch. Round-trip tests run NormalizeFrames and Save, reload the file, and
 * check it both through the engine and through mutagen's reading via the oracle. TConversionReport
 * keeps text that was left behind (Dropped) apart from frame IDs that block the target (Blocking).
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "id3/CommentFrames.h"
#include "id3/ContentFrame.h"
#include "id3/Conversion.h"
#include "id3/CreditFrames.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/NumberFrames.h"
#include "id3/PictureFrame.h"
#include "id3/TimeFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

namespace {
// Builds a text-frame body: encoding byte 0 (Latin-1) followed by the string, with no terminator.
Bytes Txt(const std::string& s) { return Cat({B({0}), Str(s)}); }

class Conversion : public ::testing::Test {
protected:
    void SetUp() override { EnsureEngine(); }
    // Load overwrites dir/a.mp3 and parses it. Reload parses the file again without writing, so it
    // sees exactly what the last Save wrote.
    std::unique_ptr<TID3v2Class> Load(const Bytes& file) {
        WriteFile(dir / "a.mp3", file);
        return std::make_unique<TID3v2Class>(U16Path(dir / "a.mp3"));
    }
    std::unique_ptr<TID3v2Class> Reload() { return std::make_unique<TID3v2Class>(U16Path(dir / "a.mp3")); }
    TempDir dir;
};

// Live frames with their texts, "ID=text" in list order.
std::vector<std::string> Live(TID3v2Class& tag) {
    std::vector<std::string> out;
    // Walks the frame list by index, so the lines keep the tag's own frame order.
    for (int i = 0; i < tag.GetFrameCount(); ++i) {
        TBaseFrame* f = tag.GetFrame(i);
        // Frames marked Deleted are skipped, and so is the ID3v1 tag found in the same list, so
        // only live ID3v2 frames are listed.
        if (f->Deleted || dynamic_cast<TID3v1Tag*>(f)) continue;
        std::string line = f->GetFrameID();
        // Text frames add "=" and their text, and credit lists add "|role:person" for each entry.
        // For example, IPLS holding guitar/Ann and mix/Bob gives "IPLS|guitar:Ann|mix:Bob". Other
        // frames, such as TCON and RVA2, show only their ID.
        if (auto* t = dynamic_cast<TBaseTxxxFrame*>(f)) line += "=" + Utf16ToUtf8(t->GetText());
        if (auto* c = dynamic_cast<TBaseCreditListFrame*>(f))
            for (const auto& e : c->Entries) line += "|" + Utf16ToUtf8(e->Role) + ":" + Utf16ToUtf8(e->Person);
        out.push_back(line);
    }
    return out;
}

using Lines = std::vector<std::string>;
}  // namespace

// For 2.3, the TDRC is split into TYER, TDAT as day then month, and TIME as hour then minute. For
// example, "2004-12-25T12:30" gives TYER=2004, TDAT=2512 and TIME=1230. ok is MakeCompatible's
// result.
TEST_F(Conversion, RecordingTimeTo23) {
    struct Case { std::string tdrc; bool ok; Lines live; } cases[] = {
        {"2004-12-25T12:30", true, {"TYER=2004", "TDAT=2512", "TIME=1230"}},
        {"2004", true, {"TYER=2004"}},
        {"2004-12-25T00:00", true, {"TYER=2004", "TDAT=2512", "TIME=0000"}},  // midnight is a time
        // A year below 1000 is carried as written.
        {"0999", true, {"TYER=0999"}},
        // A text with no year to read keeps its frame: the user decides, nothing is lost.
        {"sometime", false, {"TDRC=sometime"}},
        // The seconds have no place in 2.3: the rest converts and the report names them.
        {"2004-12-25T12:30:45", true, {"TYER=2004", "TDAT=2512", "TIME=1230"}},
        {"2004-07-15 10:30", true, {"TYER=2004", "TDAT=1507", "TIME=1030"}},  // read leniently
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh file, since Load overwrites a.mp3.
        auto tag = Load(Tag(4, Frame(4, "TDRC", Txt(c.tdrc))));
        EXPECT_EQ(tag->MakeCompatible(vvID3v23), c.ok) << c.tdrc;
        EXPECT_EQ(Live(*tag), c.live) << c.tdrc;
    }
}

// TDOR keeps only its year, which goes into TORY. The cases put years of 1000 and 1001 beside a
// full date.
TEST_F(Conversion, OriginalReleaseTo23) {
    struct Case { std::string tdor; bool ok; Lines live; } cases[] = {
        {"1001", true, {"TORY=1001"}},
        {"1000", true, {"TORY=1000"}},
        {"1999-05-01", true, {"TORY=1999"}},  // the date has no place in 2.3: named in the report
    };
    for (const auto& c : cases) {
        auto tag = Load(Tag(4, Frame(4, "TDOR", Txt(c.tdor))));
        EXPECT_EQ(tag->MakeCompatible(vvID3v23), c.ok) << c.tdor;
        EXPECT_EQ(Live(*tag), c.live) << c.tdor;
    }
}

// The three 2.3 frames combine into one TDRC whatever order they come in: 2004, 2512 and 1230 give
// 2004-12-25T12:30.
TEST_F(Conversion, YearDateTimeTo24InAnyOrder) {
    Bytes yer = Frame(3, "TYER", Txt("2004")), dat = Frame(3, "TDAT", Txt("2512")), tim = Frame(3, "TIME", Txt("1230"));
    for (const Bytes& frames : {Cat({yer, dat, tim}), Cat({tim, dat, yer}), Cat({dat, yer, tim})}) {
        auto tag = Load(Tag(3, frames));
        EXPECT_TRUE(tag->MakeCompatible(vvID3v24));
        EXPECT_EQ(Live(*tag), Lines{"TDRC=2004-12-25T12:30"});
    }
}

TEST_F(Conversion, DateOrTimeWithoutYearIsNotLost) {
    // With no TYER there is no year to build a TDRC from, so MakeCompatible returns false and TDAT
    // and TIME stay at the front of the list.
    auto tag = Load(Tag(3, Cat({Frame(3, "TDAT", Txt("2512")), Frame(3, "TIME", Txt("0000"))})));
    EXPECT_FALSE(tag->MakeCompatible(vvID3v24));
    Lines live = Live(*tag);
    EXPECT_EQ(live[0], "TDAT=2512");
    EXPECT_EQ(live[1], "TIME=0000");
    // Whatever the conversion made must not be saved while the sources are kept.
    MessageRecorder rec;
    // 0x0400 asks for a 2.4 save, and the remaining 2.3 frames make it throw.
    EXPECT_THROW(tag->Save(0x0400), EMortelFrameVersionMismatch);
}

TEST_F(Conversion, DeletedFramesAreNotTargets) {
    // A deleted TYER of 1990 is appended after TDRC and TIT2. The conversion must build a new
    // TYER=2004 rather than revive it, and the save and reload show no trace of 1990.
    auto tag = Load(Tag(4, Cat({Frame(4, "TDRC", Txt("2004")), Frame(4, "TIT2", Txt("t"))})));
    auto old = CreateFrameByName("TYER");
    dynamic_cast<TTYERFrame*>(old.get())->SetYear(1990);
    old->Deleted = true;
    tag->AddFrame(std::move(old));
    EXPECT_TRUE(tag->MakeCompatible(vvID3v23));
    EXPECT_EQ(Live(*tag), (Lines{"TIT2=t", "TYER=2004"}));
    tag->Save(0x0300);
    EXPECT_EQ(Live(*Reload()), (Lines{"TIT2=t", "TYER=2004"}));
}

TEST_F(Conversion, Credits) {
    // IPLS with role "mix" and person "Bob", each string zero-terminated, after encoding byte 0.
    Bytes ipls = Frame(3, "IPLS", Cat({B({0}), Str("mix"), B({0}), Str("Bob"), B({0})}));
    auto a = Load(Tag(3, ipls));
    EXPECT_TRUE(a->MakeCompatible(vvID3v24));
    EXPECT_EQ(Live(*a), Lines{"TIPL|mix:Bob"});

    // With both IPLS and a TMCL, going to 2.4, the IPLS becomes a TIPL and the TMCL stays
    // separate, now listed first.
    auto b = Load(Tag(3, Cat({ipls, Frame(3, "TMCL", Cat({B({0}), Str("guitar"), B({0}), Str("Ann"), B({0})}))})));
    EXPECT_TRUE(b->MakeCompatible(vvID3v24));
    // Involved people stay involved people beside the musicians' list.
    EXPECT_EQ(Live(*b), (Lines{"TMCL|guitar:Ann", "TIPL|mix:Bob"}));

    auto c = Load(Tag(4, Cat({Frame(4, "TMCL", Cat({B({0}), Str("guitar"), B({0}), Str("Ann"), B({0})})),
                              Frame(4, "TIPL", Cat({B({0}), Str("mix"), B({0}), Str("Bob"), B({0})}))})));
    // Going to 2.3, TMCL and TIPL merge into one IPLS with the TMCL's pairs first.
    EXPECT_TRUE(c->MakeCompatible(vvID3v23));
    EXPECT_EQ(Live(*c), Lines{"IPLS|guitar:Ann|mix:Bob"});
}

TEST_F(Conversion, DroppedKeptAndUntouched) {
    // TSIZ has no 2.4 frame: it is dropped, and the conversion still succeeds.
    auto tsiz = Load(Tag(3, Cat({Frame(3, "TSIZ", Txt("123")), Frame(3, "TIT2", Txt("t"))})));
    EXPECT_TRUE(tsiz->MakeCompatible(vvID3v24));
    EXPECT_EQ(Live(*tsiz), Lines{"TIT2=t"});

    auto rva2 = Load(Tag(4, Frame(4, "RVA2", Cat({Str("x"), B({0, 1, 0, 0, 0})}))));
    // RVA2 has no 2.3 form, so the result is false and the frame stays.
    EXPECT_FALSE(rva2->MakeCompatible(vvID3v23));
    EXPECT_EQ(Live(*rva2), Lines{"RVA2"});
    {
        MessageRecorder rec;
        // CurrentFile supplies the path that the recorded message names on its second line. It is
        // cleared afterwards so later tests do not see it.
        CurrentFile = U16Path(dir / "a.mp3");
        EXPECT_THROW(rva2->Save(0x0300), EMortelFrameVersionMismatch);
        EXPECT_EQ(rec.Utf8().at(0), "At least one frame is not compatible with ID3v2.4\n" + (dir / "a.mp3").string());
        CurrentFile.clear();
    }

    auto rvad = Load(Tag(3, Frame(3, "RVAD", B({3, 16, 0, 1, 0, 1}))));
    // RVAD likewise has no 2.4 form.
    EXPECT_FALSE(rvad->MakeCompatible(vvID3v24));

    auto plain = Load(Tag(3, Cat({Frame(3, "TIT2", Txt("t")), Frame(3, "TPE1", B({0}))})));
    EXPECT_TRUE(plain->MakeCompatible(vvID3v24));
    EXPECT_EQ(Live(*plain), Lines{"TIT2=t"});  // only the clean-up's effect: the empty frame goes
    // A 2.2 target succeeds for these frames, while a major version of 7 is refused.
    EXPECT_TRUE(plain->MakeCompatible(vvID3v22));
    EXPECT_FALSE(plain->MakeCompatible(7));
}

TEST_F(Conversion, Version22TagConvertsAndSavesAs23) {
    // The 2.2 three-letter IDs TT2, TYE, TDA and TIM come back as TIT2, TYER, TDAT and TIME, and
    // saving with 0x0300 rewrites the header as major 3.
    auto tag = Load(Cat({Tag(2, Cat({Frame(2, "TT2", Txt("Title")), Frame(2, "TYE", Txt("1999")),
                                     Frame(2, "TDA", Txt("0102")), Frame(2, "TIM", Txt("0304"))})),
                         FakeAudio(500)}));
    EXPECT_EQ(tag->MajorVersion, 2);
    EXPECT_TRUE(tag->MakeCompatible(vvID3v23));
    tag->NormalizeFrames();
    tag->Save(0x0300);
    auto back = Reload();
    EXPECT_EQ(back->MajorVersion, 3);
    EXPECT_EQ(Live(*back), (Lines{"TIT2=Title", "TYER=1999", "TDAT=0102", "TIME=0304"}));
}


TEST_F(Conversion, RoundTrip23To24To23KeepsWhatUsersSee) {
    // The picture is the 8-byte PNG signature plus 100 bytes of 7, 108 bytes in all, which the
    // oracle's "APIC=3:front:108" line checks as type, description and size.
    Bytes pic = Cat({B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), Bytes(100, 7)});
    Bytes frames = Cat({
        Frame(3, "TPE1", Cat({B({1, 0xFF, 0xFE}), Str(std::string("M\0\xfc\0r\0", 6)), B({0, 0})})),  // "Mür", UTF-16
        Frame(3, "TIT2", Txt("Song")),
        Frame(3, "TALB", Txt("Album")),
        Frame(3, "TRCK", Txt("03/12")),
        Frame(3, "TYER", Txt("2004")),
        Frame(3, "TDAT", Txt("2512")),
        Frame(3, "TIME", Txt("1230")),
        Frame(3, "TORY", Txt("1999")),
        Frame(3, "TCON", Txt("(17)(18)Jazz")),
        Frame(3, "COMM", Cat({B({0}), Str("eng"), Str("d"), B({0}), Str("nice")})),
        Frame(3, "APIC", Cat({B({0}), Str("image/png"), B({0, 3}), Str("front"), B({0}), pic})),
        Frame(3, "IPLS", Cat({B({0}), Str("mix"), B({0}), Str("Bob"), B({0})})),
    });
    Bytes audio = FakeAudio(3000);
    auto tag = Load(Cat({Tag(3, frames, 100), audio}));
    // before records the original 2.3 view so it can be compared after 2.3 to 2.4 to 2.3.
    const Lines before = Live(*tag);

    ASSERT_TRUE(tag->MakeCompatible(vvID3v24));
    tag->NormalizeFrames();
    tag->Save(0x0400);
    auto v24 = Reload();
    EXPECT_EQ(v24->MajorVersion, 4);
    const std::string o24 = OracleLines(dir / "a.mp3");
    // mutagen shows the 2.4 TDRC with a space where the tag holds "T", and shows TIPL as
    // role:person.
    for (const char* want : {"version=2.4", "TPE1=M\xC3\xBCr", "TIT2=Song", "TRCK=03/12", "TDRC=2004-12-25 12:30",
                             "TDOR=1999", "TIPL=mix:Bob", "COMM=d:nice", "APIC=3:front:108"})
        EXPECT_NE(o24.find(want), std::string::npos) << want << "\n" << o24;

    ASSERT_TRUE(v24->MakeCompatible(vvID3v23));
    v24->NormalizeFrames();
    v24->Save(0x0300);
    auto v23 = Reload();
    Lines after = Live(*v23);
    // Both lists are sorted before comparing, so only the set of lines must survive and frame
    // order may change.
    std::sort(after.begin(), after.end());
    Lines expected = before;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after, expected);
    auto* apic = v23->FindFrameByClass<TAPICFrame>();
    ASSERT_NE(apic, nullptr);
    EXPECT_EQ(apic->PictureType, 3);
    EXPECT_EQ(apic->Description, u"front");
    EXPECT_EQ(apic->PictureData.Bytes(), pic);
    Bytes file = ReadFile(dir / "a.mp3");
    // The last audio.size() bytes must equal the fake audio, so the tag rewrite left the audio
    // untouched.
    EXPECT_EQ(Bytes(file.end() - static_cast<long>(audio.size()), file.end()), audio);
    const std::string o23 = OracleLines(dir / "a.mp3");
    for (const char* want : {"version=2.3", "TYER=2004", "TDAT=2512", "TIME=1230", "TORY=1999", "IPLS=mix:Bob"})
        EXPECT_NE(o23.find(want), std::string::npos) << want << "\n" << o23;
}

TEST_F(Conversion, RoundTrip24To23To24KeepsWhatUsersSee) {
    // Builds a credit-list body in UTF-8 (encoding 3) with one zero-terminated role and person.
    auto credits = [](const char* role, const char* who) {
        return Cat({B({3}), Str(role), B({0}), Str(who), B({0})});
    };
    Bytes frames = Cat({
        Frame(4, "TIT2", Cat({B({3}), Str("Caf\xC3\xA9"), B({0})})),  // UTF-8
        Frame(4, "TPE1", Cat({B({2}), B({0, 'B', 0, 'e', 0, 0})})),      // UTF-16BE
        Frame(4, "TDRC", Txt("2001-02-03T04:05")),
        Frame(4, "TDOR", Txt("1990")),
        Frame(4, "TMCL", credits("piano", "Ann")),
        Frame(4, "TIPL", credits("producer", "Bob")),
        Frame(4, "TCON", Cat({B({0}), Str("17"), B({0}), Str("(RX)"), B({0})})),
        Frame(4, "TXXX", Cat({B({0}), Str("key"), B({0}), Str("value"), B({0})})),
    });
    Bytes audio = FakeAudio(2000);
    auto tag = Load(Cat({Tag(4, frames, 50), audio}));

    ASSERT_TRUE(tag->MakeCompatible(vvID3v23));
    tag->NormalizeFrames();
    tag->Save(0x0300);
    const std::string o23 = OracleLines(dir / "a.mp3");
    // In 2.3, mutagen shows the single IPLS holding both the TMCL's and the TIPL's pairs.
    for (const char* want : {"version=2.3", "TIT2=Caf\xC3\xA9", "TPE1=Be", "TYER=2001", "TDAT=0302", "TIME=0405",
                             "TORY=1990", "IPLS=piano:Ann;producer:Bob"})
        EXPECT_NE(o23.find(want), std::string::npos) << want << "\n" << o23;

    auto v23 = Reload();
    ASSERT_TRUE(v23->MakeCompatible(vvID3v24));
    v23->NormalizeFrames();
    v23->Save(0x0400);
    auto back = Reload();
    Lines live = Live(*back);
    std::sort(live.begin(), live.end());
    // The two credit lists come back as one list holding both pairs: 2.3 has one place for them.
    EXPECT_EQ(live, (Lines{"TCON", "TDOR=1990", "TDRC=2001-02-03T04:05", "TIPL|piano:Ann|producer:Bob", "TIT2=Caf\u00e9",
                           "TPE1=Be", "TXXX"}));
    auto* tcon = back->FindFrameByClass<TTCONFrame>();
    ASSERT_NE(tcon, nullptr);
    // The TCON entry "17" reads back as the genre name "Rock", and "(RX)" leaves a flag in
    // ContentFlags.
    EXPECT_EQ(tcon->GetEntry(0)->Content, u"Rock");
    EXPECT_NE(tcon->ContentFlags, 0u);  // the remix mark survives both conversions
    Bytes file = ReadFile(dir / "a.mp3");
    EXPECT_EQ(Bytes(file.end() - static_cast<long>(audio.size()), file.end()), audio);
}

TEST_F(Conversion, ReportNamesWhatIsLeftBehindAndWhatBlocks) {
    // A recording time with seconds, an original release date, and a list of two
    // recording times: the year frame takes the first, the report names the second.
    auto tag = Load(Tag(4, Cat({Frame(4, "TDRC", Cat({Txt("2004-12-25T12:30:45"), B({0}), Str("2005"), B({0})})),
                                Frame(4, "TDOR", Txt("1999-05-01"))})));
    TConversionReport report;
    // The result is true because seconds, the second date and the TDOR's month and day go to
    // Dropped, not Blocking.
    EXPECT_TRUE(MakeCompatibleReporting(*tag, vvID3v23, report));
    std::vector<std::string> dropped;
    for (const auto& d : report.Dropped) dropped.push_back(Utf16ToUtf8(d));
    EXPECT_EQ(dropped, (Lines{"TDRC: seconds 45", "TDRC: further date 2005 not kept",
                              "TDOR: 05-01 (only the year 1999 is kept)"}));
    EXPECT_TRUE(report.Blocking.empty());
    auto* yer = dynamic_cast<TTYERFrame*>(tag->FindFrame("TYER"));
    ASSERT_NE(yer, nullptr);
    EXPECT_EQ(yer->GetTexts(), (TTextList{u"2004"}));
    auto* dat = dynamic_cast<TTDATFrame*>(tag->FindFrame("TDAT"));
    ASSERT_NE(dat, nullptr);
    EXPECT_EQ(dat->GetTexts(), TTextList{u"2512"});
    tag->NormalizeFrames();
    tag->Save(0x0300);
    const std::string o23 = OracleLines(dir / "a.mp3");
    // The "\n" after 2004 pins the TYER line's end, so the second date 2005 cannot be in it.
    for (const char* want : {"version=2.3", "TYER=2004\n", "TDAT=2512", "TIME=1230", "TORY=1999"})
        EXPECT_NE(o23.find(want), std::string::npos) << want << "\n" << o23;

    // Frames that stay and that 2.3 does not allow are named once each, in list order.
    auto blocked = Load(Tag(4, Cat({Frame(4, "TDRC", Txt("sometime")), Frame(4, "TMOO", Txt("calm")),
                                    Frame(4, "TMOO", Txt("sad")), Frame(4, "TIT2", Txt("Song"))})));
    // The report from the first call is reused. Dropped comes back empty, so
    // MakeCompatibleReporting clears it. TDRC "sometime" and the two TMOO frames stay, and TMOO is
    // named once.
    EXPECT_FALSE(MakeCompatibleReporting(*blocked, vvID3v23, report));
    EXPECT_EQ(report.Blocking, (Lines{"TDRC", "TMOO"}));
    EXPECT_TRUE(report.Dropped.empty());
}

// 2.4 -> 2.3 of dates 2.3 has no exact form for, and of 2.4 tags that also hold the
// 2.3 frames (foobar2000 writes both): the 2.3 frames written are the TDRC's and
// the TDOR's, no more; what they replace and what has no place is named. mutagen
// reads the result.
TEST_F(Conversion, DatesTo23WriteWhatTheTimestampHoldsAndNameTheRest) {
    // Each case gives the raw 2.4 frames, the date lines mutagen must show after a 2.3 save, and
    // the exact Dropped messages.
    const struct Case {
        const char* name;
        Bytes frames;
        Lines mutagen;  // date lines mutagen shows, in its order
        Lines dropped;
    } cases[] = {
        {"year and month", Frame(4, "TDRC", Txt("2004-05")), {"TYER=2004"},
         {"TDRC: month 05 not carried (a 2.3 date needs its day)"}},
        {"an hour without minutes", Frame(4, "TDRC", Txt("2004-05-06T10")), {"TDAT=0605", "TYER=2004"},
         {"TDRC: hour 10 not carried (a 2.3 time needs its minute)"}},
        {"TYER beside TDRC", Cat({Frame(4, "TYER", Txt("1999")), Frame(4, "TDRC", Txt("2004"))}), {"TYER=2004"},
         {"TYER: 1999 not carried (the tag's own TDRC is kept)"}},
        {"TDAT beside TDRC", Cat({Frame(4, "TDAT", Txt("0101")), Frame(4, "TDRC", Txt("2004-05-06"))}),
         {"TDAT=0605", "TYER=2004"}, {"TDAT: 0101 not carried (the tag's own TDRC is kept)"}},
        {"TIME beside a date-only TDRC", Cat({Frame(4, "TDRC", Txt("2004-05-06")), Frame(4, "TIME", Txt("1020"))}),
         {"TDAT=0605", "TYER=2004"}, {"TIME: 1020 not carried (the tag's own TDRC is kept)"}},
        {"the same values beside TDRC", Cat({Frame(4, "TYER", Txt("2004")), Frame(4, "TDRC", Txt("2004"))}),
         {"TYER=2004"}, {}},
        {"TORY beside TDOR", Cat({Frame(4, "TORY", Txt("1990")), Frame(4, "TDOR", Txt("1985"))}), {"TORY=1985"},
         {"TORY: 1990 not carried (the tag's own TDOR is kept)"}},
        {"a track list", Frame(4, "TRCK", Cat({Txt("3/12"), B({0}), Str("4/12")})), {"TRCK=03/12"},
         {"TRCK: further value 4/12 not kept"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tag = Load(Cat({Tag(4, c.frames), FakeAudio(300)}));
        TConversionReport report;
        // Every case succeeds: the text it leaves behind is only reported, never blocking.
        EXPECT_TRUE(MakeCompatibleReporting(*tag, vvID3v23, report));
        Lines dropped;
        for (const auto& d : report.Dropped) dropped.push_back(Utf16ToUtf8(d));
        EXPECT_EQ(dropped, c.dropped);
        tag->NormalizeFrames();
        tag->Save(0x0300);
        const auto read = ReadTagsWithOracle({dir / "a.mp3"});
        ASSERT_TRUE(read[0].Ok) << read[0].Error;
        EXPECT_EQ(read[0].Major, 3);
        Lines seen;
        // Each oracle frame becomes "ID=" plus its texts joined by "|". The lines are sorted so
        // the comparison does not depend on frame order, which is why the expected lists are given
        // already sorted.
        for (const auto& f : read[0].Frames) {
            std::string line = f.Id + "=";
            for (size_t i = 0; i < f.Texts.size(); ++i) line += (i ? "|" : "") + f.Texts[i];
            seen.push_back(line);
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, c.mutagen);
    }
}
