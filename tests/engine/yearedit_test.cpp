// The year edit of Update and Mass tag (PutYearIntoTag) on the date frames other
// taggers really write: compressed with a wrong stated size or without a data
// length indicator, an unknown encoding byte, a full date in a 2.4 TYER, the space
// form of a time, a 2.4 timestamp in a 2.3 tag. Each file is read by both
// independent readers after the edit: the new year is shown, and every other part
// of the date is either still there or named in the edit's report. A year no date
// frame can hold is refused before anything changes.
#include <gtest/gtest.h>
#include <zlib.h>

#include "id3/DateConversion.h"
#include "id3/ID3v2Class.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

Bytes Latin1(const std::string& text) { return Cat({B({0}), Str(text)}); }

Bytes Packed(const Bytes& body) {
    uLongf size = compressBound(body.size());
    Bytes packed(size);
    compress(packed.data(), &size, body.data(), body.size());
    packed.resize(size);
    return packed;
}

// A 2.4 frame stored compressed, its data length indicator stating `stated` bytes.
Bytes Compressed24(const std::string& id, const Bytes& body, uint32_t stated) {
    return Frame(4, id, Cat({Syncsafe(stated), Packed(body)}), 0, 0x09);
}
// The same without the data length indicator: the zlib stream alone.
Bytes Compressed24WithoutLength(const std::string& id, const Bytes& body) {
    return Frame(4, id, Packed(body), 0, 0x08);
}
// A 2.3 frame stored compressed, stating `stated` decompressed bytes.
Bytes Compressed23(const std::string& id, const Bytes& body, uint32_t stated) {
    return Frame(3, id, Cat({BE32(stated), Packed(body)}), 0, 0x80);
}

Lines Utf8Lines(const std::vector<std::u16string>& texts) {
    Lines r;
    for (const auto& t : texts) r.push_back(Utf16ToUtf8(t));
    return r;
}

class YearEdit : public ::testing::Test {
protected:
    void SetUp() override { EnsureEngine(); }
    fs::path Put(const std::string& name, const Bytes& bytes) {
        WriteFile(dir / name, bytes);
        return dir / name;
    }
    TempDir dir;
};

constexpr uint32_t k256MB = 256u * 1024 * 1024 - 1;  // the largest syncsafe length
constexpr uint32_t k4GB = 0xFFFFFFFFu;

// Each shape, saved in its own version after the edit to 2011. mutagen and TagLib
// show the date frames as listed; what is not listed is named in the report.
TEST_F(YearEdit, ShapesOfOtherTaggersTakeTheYearAndKeepOrNameTheRest) {
    const struct Case {
        std::string name;
        int major;
        Bytes frames;
        Lines mutagen, taglib, report;
        int year = 2011;  // 0: the emptied year
    } cases[] = {
        // The space form of a time keeps its time.
        {"space24", 4, Frame(4, "TDRC", Latin1("2004-05-06 10:20")), {"TDRC=2011-05-06 10:20"},
         {"TDRC=2011-05-06T10:20"}, {}},
        {"space23", 3, Frame(3, "TDRC", Latin1("2004-05-06 10:20")), {"TDAT=0605", "TIME=1020", "TYER=2011"},
         {"TDAT=<6 bytes>", "TDRC=2011-05-06T10:20", "TIME=<6 bytes>"}, {}},
        // A wrong stated decompressed size: the readers inflate to the stream's end.
        {"short24", 4, Compressed24("TDRC", Latin1("2004-05-06"), 8), {"TDRC=2011-05-06"}, {"TDRC=2011-05-06"}, {}},
        {"large24", 4, Compressed24("TDRC", Latin1("2004-05-06"), k256MB), {"TDRC=2011-05-06"},
         {"TDRC=2011-05-06"}, {}},
        {"huge24", 4, Frame(4, "TDRC", Cat({BE32(k4GB), Packed(Latin1("2004-05-06"))}), 0, 0x09),
         {"TDRC=2011-05-06"}, {"TDRC=2011-05-06"}, {}},
        {"short23", 3, Cat({Compressed23("TYER", Latin1("2004"), 2), Compressed23("TDAT", Latin1("0605"), 2)}),
         {"TDAT=0605", "TYER=2011"}, {"TDAT=<6 bytes>", "TDRC=2011-05-06"}, {}},
        {"huge23", 3, Cat({Compressed23("TYER", Latin1("2004"), k4GB), Compressed23("TDAT", Latin1("0605"), k4GB)}),
         {"TDAT=0605", "TYER=2011"}, {"TDAT=<6 bytes>", "TDRC=2011-05-06"}, {}},
        // Compressed without a data length indicator.
        {"nolength24", 4, Compressed24WithoutLength("TDRC", Latin1("2004-05-06")), {"TDRC=2011-05-06"},
         {"TDRC=2011-05-06"}, {}},
        // An encoding byte no version defines: the text is read as Latin-1.
        {"encoding24", 4, Frame(4, "TDRC", Cat({B({5}), Str("2004-05-06")})), {"TDRC=2011-05-06"},
         {"TDRC=2011-05-06"}, {}},
        {"encoding23", 3, Cat({Frame(3, "TYER", Cat({B({0x20}), Str("2004")})), Frame(3, "TDAT", Latin1("0605"))}),
         {"TDAT=0605", "TYER=2011"}, {"TDAT=<6 bytes>", "TDRC=2011-05-06"}, {}},
        // What no reader reads either (an encrypted date, bytes that do not inflate)
        // gives way to the year, and is named.
        {"encrypted24", 4, Frame(4, "TDRC", Cat({B({1}), Syncsafe(11), Str("secret date")}), 0, 0x05),
         {"TDRC=2011"}, {"TDRC=2011"}, {"TDRC: encrypted bytes that could not be read, not kept"}},
        {"damaged24", 4, Frame(4, "TDRC", Cat({Syncsafe(11), B({0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}), 0, 0x09),
         {"TDRC=2011"}, {"TDRC=2011"}, {"TDRC: compressed bytes that could not be read, not kept"}},
        // A full date in a 2.4 TYER becomes the recording time, month and day kept.
        {"tyer24", 4, Frame(4, "TYER", Latin1("2004-05-06")), {"TDRC=2011-05-06"}, {"TDRC=2011-05-06"}, {}},
        {"tyertime24", 4, Frame(4, "TYER", Latin1("2004-05-06 10:20")), {"TDRC=2011-05-06 10:20"},
         {"TDRC=2011-05-06T10:20"}, {}},
        // What no date form reads is replaced by the year, and named; so is the date of
        // a TYER beside the recording time, which a 2.4 tag has no place for.
        {"words24", 4, Frame(4, "TDRC", Latin1("Spring 2004")), {"TDRC=2011"}, {"TDRC=2011"},
         {"TDRC: \"Spring 2004\" not kept"}},
        {"words23", 3, Frame(3, "TDRC", Latin1("Spring 2004")), {"TYER=2011"}, {"TDRC=2011"},
         {"TDRC: \"Spring 2004\" not kept"}},
        {"tyerbeside24", 4, Cat({Frame(4, "TDRC", Latin1("2004")), Frame(4, "TYER", Latin1("2004-05-06"))}),
         {"TDRC=2011"}, {"TDRC=2011"}, {"TYER: 2011-05-06 not carried (the tag's own TDRC is kept)"}},
        // A 2.4 timestamp in a 2.3 tag: what the 2.3 frames have no place for is named.
        {"seconds23", 3, Frame(3, "TDRC", Latin1("2004-05-06T10:20:30")), {"TDAT=0605", "TIME=1020", "TYER=2011"},
         {"TDAT=<6 bytes>", "TDRC=2011-05-06T10:20", "TIME=<6 bytes>"}, {"TDRC: seconds 30"}},
        {"hour23", 3, Frame(3, "TDRC", Latin1("2004-05-06T10")), {"TDAT=0605", "TYER=2011"},
         {"TDAT=<6 bytes>", "TDRC=2011-05-06"}, {"TDRC: hour 10 not carried (a 2.3 time needs its minute)"}},
        {"month23", 3, Frame(3, "TDRC", Latin1("2004-05")), {"TYER=2011"}, {"TDRC=2011"},
         {"TDRC: month 05 not carried (a 2.3 date needs its day)"}},
        {"list23", 3, Frame(3, "TDRC", Cat({Latin1("2004-05-06"), B({0}), Str("2005-07-08")})),
         {"TDAT=0605", "TYER=2011"}, {"TDAT=<6 bytes>", "TDRC=2011-05-06"},
         {"TDRC: further date 2005-07-08 not kept"}},
        // The 2.3 year beside it takes the new year too: nothing the user did not
        // change is named.
        {"both23", 3, Cat({Frame(3, "TYER", Latin1("2004")), Frame(3, "TDRC", Latin1("2004-05-06T10:20:30"))}),
         {"TDAT=0605", "TIME=1020", "TYER=2011"}, {"TDAT=<6 bytes>", "TDRC=2011-05-06T10:20", "TIME=<6 bytes>"},
         {"TDRC: seconds 30"}},
        // A whole date in a 2.3 TYER: the year stands alone there, where readers that
        // follow the standard look for it, and TagLib joins TDAT and TIME to a year of
        // four digits only; the day and month go into TDAT (DDMM), the time into TIME
        // (HHMM). What they have no place for is named, and so is a text no date form
        // reads (is "05/06" May or June?).
        {"tyerdate23", 3, Frame(3, "TYER", Latin1("2004-05-06")), {"TDAT=0605", "TYER=2011"},
         {"TDAT=<6 bytes>", "TDRC=2011-05-06"}, {}},
        {"tyerslash23", 3, Frame(3, "TYER", Latin1("2004/05/06")), {"TDAT=0605", "TYER=2011"},
         {"TDAT=<6 bytes>", "TDRC=2011-05-06"}, {}},
        {"tyertime23", 3, Frame(3, "TYER", Latin1("2004-05-06 07:08")), {"TDAT=0605", "TIME=0708", "TYER=2011"},
         {"TDAT=<6 bytes>", "TDRC=2011-05-06T07:08", "TIME=<6 bytes>"}, {}},
        {"tyerseconds23", 3, Frame(3, "TYER", Latin1("2004-05-06T07:08:30")), {"TDAT=0605", "TIME=0708", "TYER=2011"},
         {"TDAT=<6 bytes>", "TDRC=2011-05-06T07:08", "TIME=<6 bytes>"}, {"TYER: seconds 30"}},
        {"tyermonth23", 3, Frame(3, "TYER", Latin1("2004-05")), {"TYER=2011"}, {"TDRC=2011"},
         {"TYER: month 05 not carried (a 2.3 date needs its day)"}},
        {"tyermonthday23", 3, Cat({Frame(3, "TYER", Latin1("2004-05")), Frame(3, "TDAT", Latin1("0605"))}),
         {"TDAT=0605", "TYER=2011"}, {"TDAT=<6 bytes>", "TDRC=2011-05-06"}, {}},
        {"tyerdayfirst23", 3, Frame(3, "TYER", Latin1("05/06/2004")), {"TYER=2011"}, {"TDRC=2011"},
         {"TYER: \"05/06/2004\" not kept"}},
        // TDAT and TIME that say another day and time than the TYER's date give way to
        // it: it is the date TagLib showed (it joins them to a year of four digits only).
        {"tyeragainst23", 3,
         Cat({Frame(3, "TYER", Latin1("2004-05-06 07:08")), Frame(3, "TDAT", Latin1("0101")),
              Frame(3, "TIME", Latin1("0909"))}),
         {"TDAT=0605", "TIME=0708", "TYER=2011"}, {"TDAT=<6 bytes>", "TDRC=2011-05-06T07:08", "TIME=<6 bytes>"},
         {"TDAT: 0101 not kept (the date in TYER is kept)", "TIME: 0909 not kept (the date in TYER is kept)"}},
        // A 2.2 TYE keeps its date behind the new year: TagLib does not join TDA and TIM
        // to the year, so the day moved there would be lost to it.
        {"tyedate22", 2, Frame(2, "TYE", Latin1("2004-05-06")), {"TYER=2011-05-06"}, {"TDRC=2011-05-06"}, {}},
        {"tyeslash22", 2, Frame(2, "TYE", Latin1("2004/05/06")), {"TYER=2011/05/06"}, {"TDRC=2011/05/06"}, {}},
        {"tyetime22", 2, Frame(2, "TYE", Latin1("2004-05-06 07:08")), {"TYER=2011-05-06 07:08"},
         {"TDRC=2011-05-06 07:08"}, {}},
        {"tyemonth22", 2, Frame(2, "TYE", Latin1("2004-05")), {"TYER=2011-05"}, {"TDRC=2011-05"}, {}},
        {"tyedayfirst22", 2, Frame(2, "TYE", Latin1("05/06/2004")), {"TYER=2011"}, {"TDRC=2011"},
         {"TYER: \"05/06/2004\" not kept"}},
        {"tyeparts22", 2,
         Cat({Frame(2, "TYE", Latin1("2004")), Frame(2, "TDA", Latin1("0605")), Frame(2, "TIM", Latin1("0708"))}),
         {"TDAT=0605", "TIME=0708", "TYER=2011"}, {"TDA=<6 bytes>", "TDRC=2011", "TIM=<6 bytes>"}, {}},
        // In 2.4 too, a TYER no date form reads is named when the year replaces it.
        {"tyerdayfirst24", 4, Frame(4, "TYER", Latin1("05/06/2004")), {"TDRC=2011"}, {"TDRC=2011"},
         {"TYER: \"05/06/2004\" not kept"}},
        {"tyerdayfirstbeside24", 4, Cat({Frame(4, "TDRC", Latin1("2004")), Frame(4, "TYER", Latin1("05/06/2004"))}),
         {"TDRC=2011"}, {"TDRC=2011"}, {"TYER: \"05/06/2004\" not kept"}},
        // The emptied year takes the whole date with it: no day or time stays without
        // its year. A date frame no year is read from stays, and its day beside it.
        {"emptied23", 3,
         Cat({Frame(3, "TIT2", Latin1("Song")), Frame(3, "TYER", Latin1("2004")), Frame(3, "TDAT", Latin1("0605")),
              Frame(3, "TIME", Latin1("0708"))}),
         {}, {}, {}, 0},
        {"emptied22", 2,
         Cat({Frame(2, "TT2", Latin1("Song")), Frame(2, "TYE", Latin1("2004")), Frame(2, "TDA", Latin1("0605")),
              Frame(2, "TIM", Latin1("0708"))}),
         {}, {}, {}, 0},
        {"emptied24", 4,
         Cat({Frame(4, "TIT2", Latin1("Song")), Frame(4, "TDRC", Latin1("2004-05-06T07:08")),
              Frame(4, "TDAT", Latin1("0605"))}),
         {}, {}, {}, 0},
        {"emptiedwords23", 3, Cat({Frame(3, "TYER", Latin1("sometime")), Frame(3, "TDAT", Latin1("0605"))}),
         {"TDAT=0605", "TYER=sometime"}, {"TDAT=<6 bytes>", "TDRC=sometime"}, {}, 0},
    };
    std::vector<fs::path> files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = Put(c.name + ".mp3", Cat({Tag(c.major, c.frames), FakeAudio(200)}));
        MessageRecorder messages;
        TID3v2Class tag(U16Path(p));
        TConversionReport report;
        if (c.year == 0) RemoveYearFromTag(tag);
        else ASSERT_NO_THROW(report = PutYearIntoTag(tag, c.year, c.major));
        EXPECT_EQ(Utf8Lines(report.Dropped), c.report);
        tag.NormalizeFrames();
        ASSERT_NO_THROW(tag.Save(tag.Version));
        EXPECT_EQ(messages.Utf8(), Lines{});
        files.push_back(p);
    }
    ExpectDatesBothReadersShow(files, cases);
}

// A year no date frame holds as a year (0 and below, five digits) is refused with a
// message naming the field, before any frame changes: a compressed date frame is
// still held as stored, and nothing is marked changed, added or deleted.
TEST_F(YearEdit, YearOutsideOneTo9999IsRefusedBeforeAnythingChanges) {
    const Bytes file = Cat({Tag(4, Cat({Compressed24("TDRC", Latin1("2004-05-06"), 10), Frame(4, "TYER", Latin1("2004"))})),
                            FakeAudio(200)});
    const fs::path p = Put("r.mp3", file);
    for (const int year : {0, -1, 10000, 12345}) {
        SCOPED_TRACE(year);
        TID3v2Class tag(U16Path(p));
        const int count = tag.GetFrameCount();
        MessageRecorder messages;
        EXPECT_THROW(PutYearIntoTag(tag, year, 4), EMortelSaveException);
        const std::string message =
            "The ID3v2 year " + std::to_string(year) + " does not fit: the field holds 1 to 9999.";
        EXPECT_EQ(messages.Utf8(), Lines{message});
        ASSERT_EQ(tag.GetFrameCount(), count);
        for (int i = 0; i < count; ++i) {
            EXPECT_FALSE(tag.GetFrame(i)->Modified) << i;
            EXPECT_FALSE(tag.GetFrame(i)->Deleted) << i;
        }
        EXPECT_NE(dynamic_cast<TUnknownFrame*>(tag.FindFrame("TDRC", 1)), nullptr);
    }
    EXPECT_EQ(ReadFile(p), file);
}

}  // namespace
