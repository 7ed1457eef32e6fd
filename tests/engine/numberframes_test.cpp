/*
 * Tests the number-like text frames: track and set position, length, year, date and time. Each is
 * checked by loading a body, reading its parsed fields, its shown text and its empty or kept
 * state, and saving it under each tag version. Setters are checked for padding, range checks and
 * when they set Modified. Further tests cover the factory's ids, Assign from other frames and from
 * the V1 tag, and a load, edit and save round trip through a file on disk.
 */
#include <gtest/gtest.h>

#include <memory>

#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/NumberFrames.h"
#include "id3/TimeFrames.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace {
// Builds a body as encoding byte 0 (ISO-8859-1 in ID3v2), the text bytes and one zero terminator,
// so "3/12" gives 0,'3','/','1','2',0.
Bytes Latin1Body(const std::string& text) { return Cat({B({0}), Str(text), B({0})}); }

// Turns the frame's UTF-16 text into UTF-8 so it can be compared with narrow literals.
std::string Text(TBaseTxxxFrame& f) { return Utf16ToUtf8(f.GetText()); }
}  // namespace

// ---------------------------------------------------------------- track and set position

struct PositionCase {
    const char* text;
    // Total is -1 when the text has no total part. For a parsed text, Digits is the wider of the
    // two parts, so "3/12" gives 2 and shows as "03/12".
    int32_t number, total, digits;
    const char* shown;  // GetText, also what a save writes
    bool empty;
    bool kept;  // the text could not be parsed completely and is kept as it came
};

template <typename F>
void CheckPositionCases() {
    // "3/0" drops a zero total, and "0" counts as empty and shows "". "0/12", "-3" and " 3" are
    // kept as they came even where a number was read.
    const PositionCase cases[] = {
        {"5", 5, -1, 1, "5", false, false},
        {"05/10", 5, 10, 2, "05/10", false, false},
        {"3/12", 3, 12, 2, "03/12", false, false},
        {"07", 7, -1, 2, "07", false, false},
        {"003/12", 3, 12, 3, "003/012", false, false},
        {"123/150", 123, 150, 3, "123/150", false, false},
        {"3/0", 3, 0, 1, "3", false, false},
        {"", 0, -1, 0, "", true, false},
        {"0", 0, -1, 1, "", true, false},
        {"/12", 0, 12, 2, "/12", false, true},
        {"0/12", 0, 12, 2, "0/12", false, true},
        {"12 of 15", 0, -1, 8, "12 of 15", false, true},
        {"1/2/3", 1, -1, 3, "1/2/3", false, true},
        {"3/", 3, -1, 1, "3/", false, true},
        {"-3", -3, -1, 2, "-3", false, true},
        {" 3", 0, -1, 2, " 3", false, true},
        {"99999999999", 0, -1, 11, "99999999999", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        F f;
        LoadFrameBody(f, Latin1Body(c.text));
        EXPECT_EQ(f.Number, c.number);
        EXPECT_EQ(f.Total, c.total);
        EXPECT_EQ(f.Digits, c.digits);
        EXPECT_EQ(Text(f), c.shown);
        EXPECT_EQ(f.IsEmpty(), c.empty);
        EXPECT_EQ(f.HasUnparsedText(), c.kept);
        if (!c.empty) {
            // 0x0200, 0x0300 and 0x0400 are the save versions the file's comments call 2.2, 2.3
            // and 2.4. Every non-empty case must save to its shown text as Latin-1 under all
            // three.
            for (uint16_t v : {0x0200, 0x0300, 0x0400}) EXPECT_EQ(SaveFrameBody(f, v), Latin1Body(c.shown));
        }
    }
}

TEST(PositionFrames, TextsLoadAndSave) {
    // One table serves both classes, so track and set frames must parse, show and save alike.
    CheckPositionCases<TTRCKFrame>();
    CheckPositionCases<TTPOSFrame>();
}

template <typename F>
void CheckPositionSetters() {
    F f;
    // A new frame starts with Total 0, while a loaded text without a total gives -1.
    EXPECT_EQ(f.Number, 0);
    EXPECT_EQ(f.Total, 0);
    EXPECT_EQ(f.Digits, 1);
    EXPECT_TRUE(f.IsEmpty());
    f.SetDigits(2);
    f.SetNumber(4);
    f.SetTotal(9);
    EXPECT_TRUE(f.Modified);
    // Digits 2 pads both parts, so 4 and 9 become "04/09".
    EXPECT_EQ(Text(f), "04/09");
    // A total of 0 and a total of -1 both drop the "/total" part.
    f.SetTotal(0);
    EXPECT_EQ(Text(f), "04");
    f.SetTotal(-1);
    EXPECT_EQ(Text(f), "04");
    // Numbers wider than the digits are never cut.
    f.SetNumber(123);
    f.SetTotal(100);
    EXPECT_EQ(Text(f), "123/100");
    f.SetNumber(100);
    EXPECT_EQ(Text(f), "100/100");
    EXPECT_FALSE(f.IsEmpty());
    // Setting the same number and the same digits again must leave Modified false, so the setters
    // mark only real changes.
    f.Modified = false;
    f.SetNumber(100);
    f.SetDigits(2);
    EXPECT_FALSE(f.Modified);
}

TEST(PositionFrames, SettersPadButNeverCut) {
    CheckPositionSetters<TTRCKFrame>();
    CheckPositionSetters<TTPOSFrame>();
}

TEST(PositionFrames, KeptTextLastsUntilNewValues) {
    TTRCKFrame f;
    LoadFrameBody(f, Latin1Body("12 of 15"));
    // The parsed number is 0 already; setting it anyway replaces the kept text.
    f.SetNumber(0);
    EXPECT_TRUE(f.Modified);
    EXPECT_FALSE(f.HasUnparsedText());
    EXPECT_TRUE(f.IsEmpty());

    TTRCKFrame g;
    LoadFrameBody(g, Latin1Body("/12"));
    // "/12" loaded as number 0, total 12, digits 2. Setting the number rebuilds the text from
    // those values, giving "12/12" in place of the kept text.
    g.SetDigits(2);
    g.SetNumber(12);
    EXPECT_EQ(Text(g), "12/12");

    TTRCKFrame h;
    LoadFrameBody(h, Latin1Body("12 of 15"));
    h.SetText(u"7");
    EXPECT_FALSE(h.HasUnparsedText());
    EXPECT_EQ(Text(h), "7");
    EXPECT_FALSE(h.Modified);  // SetText never touches the mark
    h.SetText(u"");
    EXPECT_TRUE(h.IsEmpty());
}

TEST(PositionFrames, Utf16BodiesBySaveVersion) {
    // 2.3 body in UTF-16 with a little-endian mark: 3/12 comes back as 03/12 in the same form.
    Bytes body = B({1, 0xFF, 0xFE, '3', 0, '/', 0, '1', 0, '2', 0, 0, 0});
    TTRCKFrame f;
    LoadFrameBody(f, body);
    // The number is padded to two digits, while the encoding byte and the mark stay as they were
    // loaded.
    EXPECT_EQ(SaveFrameBody(f, 0x0300), B({1, 0xFF, 0xFE, '0', 0, '3', 0, '/', 0, '1', 0, '2', 0, 0, 0}));
    // 2.4 UTF-8 kept in 2.4, turned into UTF-16 with a mark for 2.2.
    TTPOSFrame p;
    // Encoding byte 3 is UTF-8, which is loaded here under 0x0400.
    LoadFrameBody(p, Cat({B({3}), Str("1/2"), B({0})}), 0x0400);
    EXPECT_EQ(SaveFrameBody(p, 0x0400), Cat({B({3}), Str("1/2"), B({0})}));
    EXPECT_EQ(SaveFrameBody(p, 0x0200), B({1, 0xFF, 0xFE, '1', 0, '/', 0, '2', 0, 0, 0}));
}

TEST(PositionFrames, ZeroPadKeepsItsContract) {
    // ZeroPad with width 2 keeps only the last two characters of "123". PadNumber never cuts: 123
    // at width 2 stays "123", and -3 is not padded.
    EXPECT_EQ(ZeroPad("123", '0', 2), "23");
    EXPECT_EQ(PadNumber(123, 2), "123");
    EXPECT_EQ(PadNumber(5, 3), "005");
    EXPECT_EQ(PadNumber(-3, 3), "-3");
    EXPECT_EQ(PadNumber(0, 2), "00");
}

// ---------------------------------------------------------------- length

TEST(LengthFrame, Texts) {
    // Unlike a position frame, an empty length text shows as "0". Both "" and "0" count as empty.
    // "-5" parses cleanly, while "12.5" is kept with 0 ms.
    struct Case {
        const char* text;
        int64_t ms;
        const char* shown;
        bool empty;
        bool kept;
    } cases[] = {
        {"215000", 215000, "215000", false, false},
        {"0", 0, "0", true, false},
        {"", 0, "0", true, false},
        {"abc", 0, "abc", false, true},
        {"9000000000", 9000000000LL, "9000000000", false, false},
        {"-5", -5, "-5", false, false},
        {"12.5", 0, "12.5", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TTLENFrame f;
        LoadFrameBody(f, Latin1Body(c.text));
        EXPECT_EQ(f.Milliseconds, c.ms);
        EXPECT_EQ(Text(f), c.shown);
        EXPECT_EQ(f.IsEmpty(), c.empty);
        EXPECT_EQ(f.HasUnparsedText(), c.kept);
    }
    TTLENFrame f;
    f.SetMilliseconds(1000);
    EXPECT_TRUE(f.Modified);
    f.SetText(u"abc");  // the current value is the default
    EXPECT_EQ(f.Milliseconds, 1000);
    EXPECT_EQ(Text(f), "abc");
    // The value is already 1000, yet setting it again still replaces the kept "abc" with "1000".
    f.SetMilliseconds(1000);
    EXPECT_EQ(Text(f), "1000");
}

// ---------------------------------------------------------------- years

template <typename F>
void CheckYears() {
    // Four digits parse cleanly even with leading zeros ("0999", "0001"). "999" still gives 999
    // but is kept. "0" and "0000" are kept with year 0. "12345" parses cleanly, yet "02004" is
    // kept.
    struct Case {
        const char* text;
        int32_t year;
        const char* shown;
        bool empty;
        bool kept;
    } cases[] = {
        {"2004", 2004, "2004", false, false},
        {"999", 999, "999", false, true},
        {"12345", 12345, "12345", false, false},
        {"", 0, "", true, false},
        {"0", 0, "0", false, true},
        {"2004-05-06", 0, "2004-05-06", false, true},
        {"-5", -5, "-5", false, true},
        {"1999 ", 0, "1999 ", false, true},
        {"0999", 999, "0999", false, false},
        {"0001", 1, "0001", false, false},
        {"0000", 0, "0000", false, true},
        {"02004", 2004, "02004", false, true},
        {"+2004", 0, "+2004", false, true},
        {"-0005", -5, "-0005", false, true},
        // Past the largest year a frame holds: the text stays as it came.
        {"4294969296", 0, "4294969296", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        F f;
        LoadFrameBody(f, Latin1Body(c.text));
        EXPECT_EQ(f.Year, c.year);
        EXPECT_EQ(Text(f), c.shown);
        EXPECT_EQ(f.IsEmpty(), c.empty);
        EXPECT_EQ(f.HasUnparsedText(), c.kept);
        if (!c.empty) {
            for (uint16_t v : {0x0200, 0x0300, 0x0400}) EXPECT_EQ(SaveFrameBody(f, v), Latin1Body(c.shown));
        }
    }
    F f;
    f.SetYear(2004);
    EXPECT_TRUE(f.Modified);
    EXPECT_EQ(Text(f), "2004");
    f.Modified = false;
    // Setting the same year again leaves Modified false.
    f.SetYear(2004);
    EXPECT_FALSE(f.Modified);
    // A new year keeps the rest of a date the frame could not take apart; a text
    // that does not start with a year gives way to the new one.
    f.SetText(u"2004-05-06");
    f.Modified = false;
    f.SetYear(2005);
    EXPECT_EQ(Text(f), "2005-05-06");
    EXPECT_TRUE(f.Modified);
    EXPECT_EQ(f.Year, 2005);
    f.SetText(u"06.05.2004");
    f.SetYear(2005);
    EXPECT_EQ(Text(f), "2005");
    // The first four digits of "20045" are not taken as a year with a rest after it, so the new
    // year replaces the whole text.
    f.SetText(u"20045");
    f.SetYear(2006);
    EXPECT_EQ(Text(f), "2006");
}

TEST(YearFrames, TextsLoadSaveAndSetters) {
    // TYER and TORY share the same table and the same setter behaviour.
    CheckYears<TTYERFrame>();
    CheckYears<TTORYFrame>();
}

// ---------------------------------------------------------------- date and time

TEST(DateFrame, Texts) {
    TTDATFrame f;
    EXPECT_TRUE(f.IsEmpty());
    // The text is day then month, two digits each: "3105" gives day 31, month 5.
    LoadFrameBody(f, Latin1Body("3105"));
    EXPECT_EQ(f.Day, 31);
    EXPECT_EQ(f.Month, 5);
    EXPECT_EQ(Text(f), "3105");
    EXPECT_EQ(SaveFrameBody(f, 0x0300), Latin1Body("3105"));

    // Not four characters: the fields stay, the text is kept and shown.
    f.SetText(u"315");
    EXPECT_EQ(f.Day, 31);
    EXPECT_EQ(f.Month, 5);
    EXPECT_EQ(Text(f), "315");

    TTDATFrame g;
    // Each two-character half is read on its own, so the readable day 31 is kept and the month
    // stays 0. The frame is not empty and saves its text unchanged.
    LoadFrameBody(g, Latin1Body("31x5"));
    EXPECT_EQ(g.Day, 31);
    EXPECT_EQ(g.Month, 0);
    EXPECT_FALSE(g.IsEmpty());
    EXPECT_EQ(SaveFrameBody(g, 0x0300), Latin1Body("31x5"));

    TTDATFrame h;
    // An all-zero date counts as empty and shows no text.
    LoadFrameBody(h, Latin1Body("0000"));
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_EQ(Text(h), "");
    TTDATFrame e;
    LoadFrameBody(e, B({0}));
    EXPECT_TRUE(e.IsEmpty());

    TTDATFrame s;
    // Day 32 and month 13 are rejected, and day 0 equals the default. None of the three calls
    // changes the frame.
    s.SetDay(32);
    s.SetMonth(13);
    s.SetDay(0);
    EXPECT_FALSE(s.Modified);
    EXPECT_TRUE(s.IsEmpty());
    s.SetDay(5);
    EXPECT_TRUE(s.Modified);
    // With no month set, the month is written as 00.
    EXPECT_EQ(Text(s), "0500");
    s.SetMonth(12);
    EXPECT_EQ(Text(s), "0512");
}

TEST(TimeFrame, Texts) {
    TTIMEFrame f;
    // Hour and minute use -1 for absent, so midnight, 0000, is a real value here. Unlike TDAT, a
    // loaded "0000" is not empty.
    EXPECT_EQ(f.Hour, -1);
    EXPECT_EQ(f.Minute, -1);
    EXPECT_TRUE(f.IsEmpty());
    LoadFrameBody(f, Latin1Body("0000"));
    EXPECT_EQ(f.Hour, 0);
    EXPECT_EQ(f.Minute, 0);
    EXPECT_FALSE(f.IsEmpty());
    EXPECT_EQ(SaveFrameBody(f, 0x0300), Latin1Body("0000"));

    TTIMEFrame e;
    LoadFrameBody(e, Latin1Body(""));
    EXPECT_TRUE(e.IsEmpty());

    TTIMEFrame k;
    // "10:30" is not four plain digits, so the hour stays absent and the text is saved as it came.
    LoadFrameBody(k, Latin1Body("10:30"));
    EXPECT_EQ(k.Hour, -1);
    EXPECT_FALSE(k.IsEmpty());
    EXPECT_EQ(SaveFrameBody(k, 0x0300), Latin1Body("10:30"));
    // Setting both fields replaces the kept text with the four-digit form.
    k.SetHour(10);
    k.SetMinute(30);
    EXPECT_EQ(Text(k), "1030");

    TTIMEFrame s;
    // Hour 24 and minute 60 are out of range and rejected. Setting hour -1 on an absent hour
    // changes nothing.
    s.SetHour(24);
    s.SetMinute(60);
    s.SetHour(-1);
    EXPECT_FALSE(s.Modified);
    EXPECT_TRUE(s.IsEmpty());
    s.SetHour(9);
    EXPECT_TRUE(s.Modified);
    EXPECT_EQ(Text(s), "0900");  // an absent minute is written as 00
    s.SetMinute(5);
    EXPECT_EQ(Text(s), "0905");
}

// ---------------------------------------------------------------- ids and factory

TEST(NumberFrames, IdsDescriptionsAndFactory) {
    EnsureEngine();
    struct Case {
        const char* id;
        const char* description;
        TValidVersions versions;
    } cases[] = {
        {"TRCK", "Track number/Position in set", 7},
        {"TPOS", "Part of a set", 7},
        {"TLEN", "Length", 7},
        {"TYER", "Year", 3},
        {"TORY", "Original release year", 3},
        {"TDAT", "Date", 3},
        {"TIME", "Time", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto f = CreateFrameForID(MakeID4(c.id));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->GetFrameID(), c.id);
        EXPECT_EQ(f->FrameDescription, c.description);
        EXPECT_EQ(f->ValidVersions, c.versions);
        // Every one of these ids must give a frame that is a TBaseTxxxFrame and starts empty.
        EXPECT_NE(dynamic_cast<TBaseTxxxFrame*>(f.get()), nullptr);
        EXPECT_TRUE(f->IsEmpty());
    }
    EXPECT_NE(dynamic_cast<TTRCKFrame*>(CreateFrameForID(MakeID4("TRCK")).get()), nullptr);
    // TTPOSFrame does not derive from TTRCKFrame, nor TTORYFrame from TTYERFrame, so each id
    // yields exactly its own class.
    EXPECT_EQ(dynamic_cast<TTRCKFrame*>(CreateFrameForID(MakeID4("TPOS")).get()), nullptr);
    EXPECT_NE(dynamic_cast<TTPOSFrame*>(CreateFrameForID(MakeID4("TPOS")).get()), nullptr);
    EXPECT_EQ(dynamic_cast<TTYERFrame*>(CreateFrameForID(MakeID4("TORY")).get()), nullptr);
    EXPECT_NE(dynamic_cast<TTORYFrame*>(CreateFrameForID(MakeID4("TORY")).get()), nullptr);
    EXPECT_NE(dynamic_cast<TTLENFrame*>(CreateFrameForID(MakeID4("TLEN")).get()), nullptr);
    EXPECT_NE(dynamic_cast<TTDATFrame*>(CreateFrameForID(MakeID4("TDAT")).get()), nullptr);
    EXPECT_NE(dynamic_cast<TTIMEFrame*>(CreateFrameForID(MakeID4("TIME")).get()), nullptr);
    // The three-letter name "TYE" still yields a TYER frame.
    EXPECT_NE(dynamic_cast<TTYERFrame*>(CreateFrameByName("TYE").get()), nullptr);
    EXPECT_TRUE(TTRCKFrame::CanHandleFrameID(MakeID4("TRCK")));
    // The id match is exact and case-sensitive.
    EXPECT_FALSE(TTRCKFrame::CanHandleFrameID(MakeID4("trck")));
    EXPECT_FALSE(TTRCKFrame::CanHandleFrameID(MakeID4("TPOS")));
    EXPECT_FALSE(TTIMEFrame::CanHandleFrameID(MakeID4("TDAT")));
}

// ---------------------------------------------------------------- copying

TEST(NumberFramesAssign, FromTextFramesAndTheV1Tag) {
    TTRCKFrame src;
    src.SetText(u"3/12");
    src.Encoding = teISO8859_1;
    TTRCKFrame t;
    // Assign from the same class sets Modified, copies the encoding and shows the padded "03/12".
    EXPECT_TRUE(t.Assign(&src));
    EXPECT_TRUE(t.Modified);
    EXPECT_EQ(t.Encoding, teISO8859_1);
    EXPECT_EQ(Text(t), "03/12");

    // A kept text travels as text.
    TTRCKFrame raw;
    raw.SetText(u"12 of 15");
    TTPOSFrame p;
    // A track frame's kept text may be assigned to a set frame.
    EXPECT_TRUE(p.Assign(&raw));
    EXPECT_EQ(Text(p), "12 of 15");

    TID3v1Tag v1;
    v1.Version11 = 1;
    v1.Track = 7;
    TTRCKFrame fromV1;
    // With Version11 set, the V1 track number 7 becomes the text "7".
    EXPECT_TRUE(fromV1.Assign(&v1));
    EXPECT_EQ(Text(fromV1), "7");
    v1.Version11 = 0;
    TTRCKFrame kept;
    kept.SetText(u"5");
    // Without Version11 the V1 tag has no track, so Assign returns false and the earlier text
    // stays.
    EXPECT_FALSE(kept.Assign(&v1));
    EXPECT_EQ(Text(kept), "5");

    v1.Year = "1999";
    TTYERFrame y;
    // The V1 year string "1999" is parsed into Year.
    EXPECT_TRUE(y.Assign(&v1));
    EXPECT_EQ(y.Year, 1999);
    TTORYFrame o;  // the target's id decides: TORY takes nothing from the V1 tag
    EXPECT_FALSE(o.Assign(&v1));

    TTXXXFrame unrelated;
    unrelated.SetValue(u"2004");
    TTYERFrame u;
    // A TXXX frame is refused even though its value looks like a year, and the target stays
    // untouched.
    EXPECT_FALSE(u.Assign(&unrelated));
    EXPECT_FALSE(u.Modified);
    EXPECT_TRUE(u.IsEmpty());
}

TEST(NumberFramesAssign, TypedValuesFromTimestamps) {
    TTDRCFrame drc;
    // One timestamp feeds three targets, each taking its own part: the year 2004, the date 25
    // December and the time 12:30.
    drc.SetText(u"2004-12-25T12:30");
    drc.Encoding = teUTF8;

    TTYERFrame y;
    EXPECT_TRUE(y.Assign(&drc));
    EXPECT_EQ(y.Year, 2004);
    EXPECT_EQ(Text(y), "2004");
    EXPECT_FALSE(y.HasUnparsedText());
    EXPECT_TRUE(y.Modified);
    // The source's encoding is copied along with the value.
    EXPECT_EQ(y.Encoding, teUTF8);

    TTDATFrame d;
    EXPECT_TRUE(d.Assign(&drc));
    EXPECT_EQ(d.Day, 25);
    EXPECT_EQ(d.Month, 12);
    EXPECT_EQ(Text(d), "2512");

    TTIMEFrame t;
    EXPECT_TRUE(t.Assign(&drc));
    EXPECT_EQ(t.Hour, 12);
    EXPECT_EQ(t.Minute, 30);
    EXPECT_EQ(Text(t), "1230");

    // A year-only timestamp gives a date and a time without values.
    TTDRCFrame yearOnly;
    yearOnly.SetText(u"2004");
    TTIMEFrame t2;
    // The earlier time "1111" must be cleared, not kept, when the timestamp has no time.
    t2.SetText(u"1111");
    EXPECT_TRUE(t2.Assign(&yearOnly));
    EXPECT_TRUE(t2.IsEmpty());

    TTDORFrame dor;
    dor.SetText(u"1987-03");
    TTORYFrame o;
    // TORY takes only the year from the TDOR timestamp, so "1987-03" becomes "1987".
    EXPECT_TRUE(o.Assign(&dor));
    EXPECT_EQ(o.Year, 1987);
    EXPECT_EQ(Text(o), "1987");
    TTYERFrame notFromDor;  // TYER has no typed branch for TDOR: the text copy alone
    EXPECT_TRUE(notFromDor.Assign(&dor));
    EXPECT_EQ(Text(notFromDor), "1987-03");

    // A timestamp whose text could not be parsed gives its text, not its partial parts.
    TTDRCFrame raw;
    raw.SetText(u"2004-07-15 10:30");
    // The timestamp still reports a year, yet y2 must take the whole text and not that part alone.
    EXPECT_EQ(raw.Year, 2004);
    TTYERFrame y2;
    EXPECT_TRUE(y2.Assign(&raw));
    EXPECT_EQ(Text(y2), "2004-07-15 10:30");
}

// ---------------------------------------------------------------- through a real file

TEST(NumberFramesFile, LoadSaveRoundTrip) {
    EnsureEngine();
    TempDir dir;
    const auto path = dir / "song.mp3";
    const Bytes audio = FakeAudio(3000);
    // All frames use tag version 3. TDAT is stored in UTF-16 with a mark to check that parsing
    // works on UTF-16 bodies too.
    const Bytes frames = Cat({
        Frame(3, "TIT2", Latin1Body("Title")),
        Frame(3, "TRCK", Latin1Body("3/12")),
        Frame(3, "TPOS", Latin1Body("1 of 2")),
        Frame(3, "TLEN", Latin1Body("215000")),
        Frame(3, "TYER", Latin1Body("2004-05-06")),
        Frame(3, "TORY", Latin1Body("1987")),
        Frame(3, "TDAT", B({1, 0xFF, 0xFE, '3', 0, '1', 0, '0', 0, '5', 0, 0, 0})),
        Frame(3, "TIME", Latin1Body("0000")),
        Frame(3, "TRCK", Latin1Body("0")),  // a second, empty track frame is dropped
    });
    // The file is the tag followed by the fake audio bytes.
    WriteFile(path, Cat({Tag(3, frames, 100), audio}));
    {
        TID3v2Class tag(U16Path(path));
        ASSERT_NE(tag.FindFrameByClass<TTRCKFrame>(), nullptr);
        EXPECT_EQ(tag.FindFrameByClass<TTRCKFrame>()->Number, 3);
        // "1 of 2" cannot be parsed, so it is kept as it came.
        EXPECT_EQ(Text(*tag.FindFrameByClass<TTPOSFrame>()), "1 of 2");
        EXPECT_EQ(tag.FindFrameByClass<TTLENFrame>()->Milliseconds, 215000);
        EXPECT_EQ(Text(*tag.FindFrameByClass<TTYERFrame>()), "2004-05-06");
        EXPECT_EQ(tag.FindFrameByClass<TTORYFrame>()->Year, 1987);
        // The UTF-16 date is still parsed into day 31.
        EXPECT_EQ(tag.FindFrameByClass<TTDATFrame>()->Day, 31);
        EXPECT_EQ(tag.FindFrameByClass<TTIMEFrame>()->Hour, 0);
        // TIT2 is the first text frame in the tag, so this call finds and renames the title.
        tag.FindFrameByClass<TBaseTxxxFrame>()->SetText(u"New title");
        tag.NormalizeFrames();
        tag.Save(0);
    }
    // The second TRCK frame is absent here, and the first track frame is rewritten padded as
    // "03/12".
    const Bytes expected = Cat({
        Frame(3, "TIT2", Latin1Body("New title")),
        Frame(3, "TRCK", Latin1Body("03/12")),
        Frame(3, "TPOS", Latin1Body("1 of 2")),
        Frame(3, "TLEN", Latin1Body("215000")),
        Frame(3, "TYER", Latin1Body("2004-05-06")),
        Frame(3, "TORY", Latin1Body("1987")),
        Frame(3, "TDAT", B({1, 0xFF, 0xFE, '3', 0, '1', 0, '0', 0, '5', 0, 0, 0})),
        Frame(3, "TIME", Latin1Body("0000")),
    });
    const Bytes written = ReadFile(path);
    // An ID3v2 tag starts with a 10-byte header. Only a lower bound is checked, because more bytes
    // may follow the frames.
    ASSERT_GE(written.size(), 10 + expected.size() + audio.size());
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 3), Str("ID3"));
    EXPECT_EQ(written[3], 3);
    // The frames must start right after the header, in their load order.
    EXPECT_EQ(Bytes(written.begin() + 10, written.begin() + 10 + static_cast<long>(expected.size())), expected);
    // The audio must end the file unchanged.
    EXPECT_EQ(Bytes(written.end() - static_cast<long>(audio.size()), written.end()), audio);
    // And it loads again with the same values.
    TID3v2Class again(U16Path(path));
    EXPECT_EQ(Text(*again.FindFrameByClass<TTRCKFrame>()), "03/12");
    // Only one track frame is left after the save, so FindFrameByClass with 2 finds nothing.
    EXPECT_EQ(again.FindFrameByClass<TTRCKFrame>(2), nullptr);
    EXPECT_EQ(Text(*again.FindFrameByClass<TTYERFrame>()), "2004-05-06");
}
