/*
 * Tests the ID3v2.4 timestamp frames (TDRC, TDOR, TDEN, TDRL, TDTG) and the TSRC frame: how a text
 * is split into parts, what GetText shows and a save writes, when a text that did not parse is
 * kept as it came, and how setters and SetText affect Modified. Further tests copy 2.3 year, date
 * and time frames into a timestamp through Assign, check the frame factory, load and save a real
 * file, and read loose date forms with ReadDateLeniently. The small helpers build Latin-1 frame
 * bodies and compare every part, so each failure names the part that differs. EnsureEngine is
 * called only by the tests that use the factory, a file or a conversion.
 */
#include <gtest/gtest.h>

#include <memory>

#include "id3/Conversion.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/NumberFrames.h"
#include "id3/TimeFrames.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace {
// Encoding byte 0, then the text and one zero terminator: "2004" gives 0,'2','0','0','4',0, and an
// empty text gives the two bytes 0,0.
Bytes Latin1Body(const std::string& text) { return Cat({B({0}), Str(text), B({0})}); }

// Converts the UTF-16 text to UTF-8 so each expectation can be a plain string literal.
std::string Text(TBaseTxxxFrame& f) { return Utf16ToUtf8(f.GetText()); }

// Expected year, month, day, hour, minute and second. Absent date parts are 0 and absent time
// parts are -1, which is what a new frame holds.
struct Parts {
    int32_t y, mo, d, h, mi, s;
};

void ExpectParts(const TBaseTxxxTimeFrame& f, Parts p) {
    EXPECT_EQ(f.Year, p.y);
    EXPECT_EQ(f.Month, p.mo);
    EXPECT_EQ(f.Day, p.d);
    EXPECT_EQ(f.Hour, p.h);
    EXPECT_EQ(f.Minute, p.mi);
    EXPECT_EQ(f.Second, p.s);
}
}  // namespace

// ---------------------------------------------------------------- timestamps

TEST(TimestampFrames, TextsOnANewFrame) {
    // Each row gives a loaded text, the parts expected from it, the text shown and saved, and the
    // empty and kept flags.
    struct Case {
        const char* text;
        Parts parts;
        const char* shown;  // GetText, also what a save writes
        bool empty;
        bool kept;  // could not be parsed completely, kept as it came
    } cases[] = {
        {"2004", {2004, 0, 0, -1, -1, -1}, "2004", false, false},
        {"2004-07-15T10:30:00", {2004, 7, 15, 10, 30, 0}, "2004-07-15T10:30:00", false, false},
        {"2004-07-15T10:30", {2004, 7, 15, 10, 30, -1}, "2004-07-15T10:30", false, false},
        {"2004-07", {2004, 7, 0, -1, -1, -1}, "2004-07", false, false},
        {"999", {999, 0, 0, -1, -1, -1}, "0999", false, false},
        {"2004-7", {2004, 7, 0, -1, -1, -1}, "2004-07", false, false},
        {"", {0, 0, 0, -1, -1, -1}, "", true, false},
        {"2004-7-15", {2004, 0, 0, -1, -1, -1}, "2004-7-15", false, true},
        {"2004-xx-15", {2004, 0, 15, -1, -1, -1}, "2004-xx-15", false, true},
        {"2004-07-15 10:30", {2004, 7, 15, -1, -1, -1}, "2004-07-15 10:30", false, true},
        {"2004-07-15T10:30:00Z", {2004, 7, 15, 10, 30, 0}, "2004-07-15T10:30:00Z", false, true},
        {"2004-", {2004, 0, 0, -1, -1, -1}, "2004-", false, true},
        {"2004-00-15", {2004, 0, 15, -1, -1, -1}, "2004-00-15", false, true},
        {"0000", {0, 0, 0, -1, -1, -1}, "0000", false, true},
        {"May 2004", {0, 0, 0, -1, -1, -1}, "May 2004", false, true},
    };
    // Worked rows: "999" shows as "0999" because the year always gets four digits, and "2004-7" is
    // rewritten as "2004-07". In "2004-7-15" the month is not taken and the whole text is kept. In
    // "2004-xx-15" the day is still read while the text is kept unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TTDRCFrame f;
        LoadFrameBody(f, Latin1Body(c.text));
        ExpectParts(f, c.parts);
        EXPECT_EQ(Text(f), c.shown);
        EXPECT_EQ(f.IsEmpty(), c.empty);
        EXPECT_EQ(f.HasUnparsedText(), c.kept);
        // An empty frame's saved body is not compared here.
        if (!c.empty) {
            // The version has the major number in its high byte. A kept text is written exactly as
            // it was loaded, for every version.
            for (uint16_t v : {0x0200, 0x0300, 0x0400}) EXPECT_EQ(SaveFrameBody(f, v), Latin1Body(c.shown));
        }
    }
}

TEST(TimestampFrames, BodiesInEachEncoding) {
    // UTF-8 in 2.4 comes back byte for byte; saved for 2.3 it becomes UTF-16 with a mark.
    Bytes utf8 = Cat({B({3}), Str("2004-07-15"), B({0})});
    // Encoding 3 is UTF-8. Saved for 2.4 the bytes are unchanged; saved for 2.3 they become
    // encoding 1 with the FF FE mark, little-endian units and a two-byte terminator.
    TTDRLFrame f;
    LoadFrameBody(f, utf8);
    EXPECT_EQ(SaveFrameBody(f, 0x0400), utf8);
    EXPECT_EQ(SaveFrameBody(f, 0x0300), B({1, 0xFF, 0xFE, '2', 0, '0', 0, '0', 0, '4', 0, '-', 0, '0', 0, '7', 0, '-', 0,
                                  '1', 0, '5', 0, 0, 0}));
    // Encoding 2: big-endian UTF-16 without a mark, ended by two zero bytes, and written back
    // unchanged for 2.4.
    Bytes be = B({2, 0, '1', 0, '9', 0, '9', 0, '9', 0, 0});
    TTDENFrame g;
    LoadFrameBody(g, be);
    EXPECT_EQ(g.Year, 1999);
    EXPECT_EQ(SaveFrameBody(g, 0x0400), be);
    // A list of strings keeps every string; the first is the frame's timestamp.
    TTDTGFrame h;
    const Bytes list = Cat({B({0}), Str("2001"), B({0}), Str("2002"), B({0})});
    // Loaded as 2.4, the zero bytes separate two strings, and the year comes from the first.
    LoadFrameBody(h, list, 0x0400);
    EXPECT_EQ(h.Year, 2001);
    EXPECT_EQ(SaveFrameBody(h, 0x0400), list);
    EXPECT_FALSE(h.IsEmpty());
    // SetPart rewrites only the first string; "2002" is saved untouched after it.
    h.SetPart(0, 2003);
    EXPECT_EQ(SaveFrameBody(h, 0x0400), Cat({B({0}), Str("2003"), B({0}), Str("2002"), B({0})}));
}

// A second SetText sets only the parts its text holds: "1999-12" replaces the year and month and
// leaves day 15. SetText on a timestamp does not set Modified here.
TEST(TimestampFrames, TextNeverClearsAPart) {
    TTDRCFrame f;
    f.SetText(u"2004-07-15");
    f.SetText(u"1999-12");
    EXPECT_EQ(Text(f), "1999-12-15");
    EXPECT_FALSE(f.Modified);
    // An unparsable piece keeps the part's current value.
    f.SetText(u"19xx");
    EXPECT_EQ(f.Year, 1999);
    EXPECT_EQ(Text(f), "19xx");
    // A text that parses again clears the kept text, and the shown form is rebuilt from every
    // part, including the earlier month and day.
    f.SetText(u"2001");
    EXPECT_FALSE(f.HasUnparsedText());
    EXPECT_EQ(Text(f), "2001-12-15");
}

// SetPart indexes run 0 to 5, from year to second; it marks Modified, yet a month with no year
// still shows no text.
TEST(TimestampFrames, PartsAndCutting) {
    TTDRCFrame f;
    f.SetPart(1, 5);
    EXPECT_TRUE(f.Modified);
    EXPECT_FALSE(f.IsEmpty());  // a month without a year: not empty, but no text
    EXPECT_EQ(Text(f), "");
    f.Modified = false;
    // Indexes 6 and -1 change no part, yet Modified becomes true.
    f.SetPart(6, 1);
    f.SetPart(-1, 1);
    EXPECT_TRUE(f.Modified);
    ExpectParts(f, {0, 5, 0, -1, -1, -1});
    // Only the last digits are written: year 12345 shows as "2345" and minute 123 as "23". Second
    // is still -1, so the text ends after the minute.
    f.SetPart(0, 12345);
    f.SetPart(2, 3);
    f.SetPart(3, 7);
    f.SetPart(4, 123);
    EXPECT_EQ(Text(f), "2345-05-03T07:23");
    // Month 13 is written as it is, but day 0 ends the text, so hour and minute are not written
    // either.
    f.SetPart(1, 13);  // no range is enforced
    f.SetPart(2, 0);   // a part after an absent one is not written
    EXPECT_EQ(Text(f), "2345-13");
    // With year 0 the text is empty, even though the other parts remain.
    f.SetPart(0, 0);
    EXPECT_EQ(Text(f), "");
    // A new year keeps the rest of a text the frame could not take apart; any other
    // part set afterwards gives the parsed form.
    TTDRCFrame g;
    // The space makes this text unparsed; the date parts are read, but the time is left at -1.
    g.SetText(u"2004-07-15 10:30");
    g.Modified = false;
    // The new year replaces the front of the kept text, and the rest of that text stays.
    g.SetPart(0, 2005);
    EXPECT_EQ(Text(g), "2005-07-15 10:30");
    EXPECT_TRUE(g.Modified);
    ExpectParts(g, {2005, 7, 15, -1, -1, -1});
    // Setting any part other than the year drops the kept text, and the parsed form shows no time.
    g.SetPart(1, 8);
    EXPECT_EQ(Text(g), "2005-08-15");
    // Unlike g, none of this kept text is carried along: the new year gives "2005" alone.
    TTDRCFrame k;
    k.SetText(u"15.07.2004");
    k.SetPart(0, 2005);
    EXPECT_EQ(Text(k), "2005");
}

TEST(TimestampFrames, DateTime) {
    using namespace std::chrono;
    TTDRCFrame f;
    // 29 February of a leap year, with milliseconds that the frame cannot hold.
    const TDateTime t = TDateTime(sys_days(year{2004} / 2 / 29)) + hours(23) + minutes(59) + seconds(58) +
                        milliseconds(765);
    // SetDateTime leaves Modified false and fills all six parts.
    f.SetDateTime(t);
    EXPECT_FALSE(f.Modified);
    ExpectParts(f, {2004, 2, 29, 23, 59, 58});
    EXPECT_EQ(Text(f), "2004-02-29T23:59:58");
    // The round trip loses only the milliseconds.
    EXPECT_EQ(f.GetDateTime(), t - milliseconds(765));

    // Each text fails to convert: the first has only a year, 30 February does not exist, 2003 is
    // not a leap year, and hour 24 is out of range.
    struct Bad {
        const char* text;
    } bad[] = {{"2004"}, {"2004-02-30T00:00:00"}, {"2003-02-29T00:00:00"}, {"2004-02-28T24:00:00"}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        TTDRCFrame g;
        g.SetText(U16(b.text));
        EXPECT_THROW(g.GetDateTime(), EConvertError);
    }
    // A month set to 13 by SetPart fails the same way as a bad text.
    TTDRCFrame m;
    m.SetText(u"2004-01-01T00:00:00");
    m.SetPart(1, 13);
    EXPECT_THROW(m.GetDateTime(), EConvertError);
}

// Each id gets a frame with its own description, ValidVersions 4, the parts of a new frame, and
// IsEmpty true.
TEST(TimestampFrames, IdsAndFactory) {
    EnsureEngine();
    struct Case {
        const char* id;
        const char* description;
    } cases[] = {{"TDEN", "Encoding time"},
                 {"TDOR", "Original release time"},
                 {"TDRC", "Recording time"},
                 {"TDRL", "Release time"},
                 {"TDTG", "Tagging time"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto f = CreateFrameForID(MakeID4(c.id));
        auto* t = dynamic_cast<TBaseTxxxTimeFrame*>(f.get());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetFrameID(), c.id);
        EXPECT_EQ(t->FrameDescription, c.description);
        EXPECT_EQ(t->ValidVersions, 4);
        ExpectParts(*t, {0, 0, 0, -1, -1, -1});
        EXPECT_TRUE(t->IsEmpty());
    }
    // Each id maps to its own class: a TDOR frame is not a TTDRCFrame.
    EXPECT_NE(dynamic_cast<TTDRCFrame*>(CreateFrameForID(MakeID4("TDRC")).get()), nullptr);
    EXPECT_EQ(dynamic_cast<TTDRCFrame*>(CreateFrameForID(MakeID4("TDOR")).get()), nullptr);
    EXPECT_NE(dynamic_cast<TTDORFrame*>(CreateFrameForID(MakeID4("TDOR")).get()), nullptr);
    EXPECT_NE(dynamic_cast<TTDENFrame*>(CreateFrameForID(MakeID4("TDEN")).get()), nullptr);
    EXPECT_NE(dynamic_cast<TTDRLFrame*>(CreateFrameForID(MakeID4("TDRL")).get()), nullptr);
    EXPECT_NE(dynamic_cast<TTDTGFrame*>(CreateFrameForID(MakeID4("TDTG")).get()), nullptr);
    EXPECT_NE(dynamic_cast<TTSRCFrame*>(CreateFrameForID(MakeID4("TSRC")).get()), nullptr);
    // Ids are matched case-sensitively, and the TSRC class does not accept a timestamp id.
    EXPECT_FALSE(TTDRCFrame::CanHandleFrameID(MakeID4("tdrc")));
    EXPECT_FALSE(TTSRCFrame::CanHandleFrameID(MakeID4("TDRC")));
}

// ---------------------------------------------------------------- ISRC

TEST(IsrcFrame, Texts) {
    // A 12-character text splits as country 2, registrant 3, year 2 and designation 5:
    // "USRC17607839" gives "US", "RC1", 76 and 7839. Length 11 or 13, or dashes, give no parts and
    // keep the text. An empty frame shows five spaces and seven zeros.
    struct Case {
        const char* text;
        const char* country;
        const char* registrant;
        int32_t year, designation;
        const char* shown;
        bool empty;
        bool kept;
    } cases[] = {
        {"USRC17607839", "US", "RC1", 76, 7839, "USRC17607839", false, false},
        {"GBAYE0000351", "GB", "AYE", 0, 351, "GBAYE0000351", false, false},
        {"USRC1xx07839", "US", "RC1", 86, 7839, "USRC1xx07839", false, true},
        {"USRC1760783", "", "", 0, 0, "USRC1760783", false, true},
        {"USRC176078390", "", "", 0, 0, "USRC176078390", false, true},
        {"US-RC1-76-07839", "", "", 0, 0, "US-RC1-76-07839", false, true},
        {"", "", "", 0, 0, "     0000000", true, false},
        {"     0000000", "  ", "   ", 0, 0, "     0000000", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TTSRCFrame f;
        LoadFrameBody(f, Latin1Body(c.text), 0x0300);
        // Country holds exactly two characters with no terminator, so strnlen is bounded by 2.
        EXPECT_EQ(std::string(f.Country.data(), strnlen(f.Country.data(), 2)), c.country);
        EXPECT_EQ(f.Registrant, c.registrant);
        EXPECT_EQ(f.Year, c.year);
        EXPECT_EQ(f.Designation, c.designation);
        EXPECT_EQ(Text(f), c.shown);
        EXPECT_EQ(f.IsEmpty(), c.empty);
        EXPECT_EQ(f.HasUnparsedText(), c.kept);
        if (!c.empty) {
            for (uint16_t v : {0x0200, 0x0300, 0x0400}) EXPECT_EQ(SaveFrameBody(f, v), Latin1Body(c.shown));
        }
    }
    TTSRCFrame n;
    EXPECT_TRUE(n.IsEmpty());
    EXPECT_EQ(Text(n), "     0000000");
    // The formatted text of an empty frame also has a fixed shape.
    EXPECT_EQ(n.GetFormattedText(), "-   -00-00000");

    // A character outside the code page becomes "?" and the text is kept as it came.
    TTSRCFrame u;
    // A character outside the code page becomes '?' in Country, but GetText still returns the text
    // it was given.
    u.SetText(u"\u00C4SRC17607839");
    EXPECT_EQ(u.Country[0], '?');
    EXPECT_EQ(Utf16ToUtf8(u.GetText()), "\xC3\x84SRC17607839");
}

TEST(IsrcFrame, FormattedTextYearsAndSetters) {
    TTSRCFrame f;
    f.SetText(u"USRC17607839");
    // SetText marks Modified.
    EXPECT_TRUE(f.Modified);  // the designation changed; a load clears the mark afterwards
    f.Modified = false;
    EXPECT_EQ(f.GetFormattedText(), "US-RC1-76-07839");
    EXPECT_EQ(f.GetFullYear(), 2076);
    EXPECT_EQ(f.GetRegistrant(), "RC1");

    // Rows of given year, stored year and full year: stored years up to 85 read as 20xx and 86 or
    // more as 19xx, and 2086 is stored as 85. Values outside two digits are stored as given: 100
    // gives 2000 and -3 gives 1997.
    struct YearCase {
        int32_t given, stored, full;
    } years[] = {{2085, 85, 2085}, {2086, 85, 2085}, {1985, 85, 2085}, {1986, 86, 1986},
                 {2000, 0, 2000},  {1999, 99, 1999}, {100, 100, 2000},  {-3, -3, 1997}};
    for (const auto& y : years) {
        SCOPED_TRACE(y.given);
        f.SetYear(y.given);
        EXPECT_EQ(f.Year, y.stored);
        EXPECT_EQ(f.GetFullYear(), y.full);
    }
    // SetYear left Modified false in all eight rows.
    EXPECT_FALSE(f.Modified);
    f.SetYear(100);
    // The text writes only the year's last two digits ("00"), while the formatted text shows 100
    // in full.
    EXPECT_EQ(Text(f), "USRC10007839");
    EXPECT_EQ(f.GetFormattedText(), "US-RC1-100-07839");

    // The country is upper-cased before the comparison, so "us" equals the current "US" and marks
    // nothing.
    f.SetCountry({'u', 's'});
    EXPECT_FALSE(f.Modified);
    EXPECT_EQ(f.Country[0], 'U');
    f.SetCountry({'G', 'B'});
    EXPECT_TRUE(f.Modified);
    f.Modified = false;
    f.SetRegistrant("RC1");
    EXPECT_FALSE(f.Modified);
    f.SetRegistrant("ab");
    EXPECT_TRUE(f.Modified);
    // A short registrant is padded on the left to three characters; a longer one is cut to its
    // first three.
    EXPECT_EQ(f.GetRegistrant(), " ab");
    f.SetRegistrant("WXYZ");
    EXPECT_EQ(f.Registrant, "WXY");
    f.Modified = false;
    f.SetDesignation(7839);
    EXPECT_FALSE(f.Modified);
    // The text shows only the designation's last five digits, "23456"; the formatted text shows
    // all of 123456.
    f.SetDesignation(123456);
    EXPECT_TRUE(f.Modified);
    EXPECT_EQ(Text(f), "GBWXY0023456");
    EXPECT_EQ(f.GetFormattedText(), "GB-WXY-100-123456");

    // A setter replaces a kept text.
    TTSRCFrame k;
    // The kept text yields no parts; once the four setters run, the text is the parsed form again.
    k.SetText(u"US-RC1-76-07839");
    k.SetCountry({'U', 'S'});
    k.SetRegistrant("RC1");
    k.SetYear(76);
    k.SetDesignation(7839);
    EXPECT_FALSE(k.HasUnparsedText());
    EXPECT_EQ(Text(k), "USRC17607839");
}

// ---------------------------------------------------------------- copying

TEST(TimestampAssign, RecordingTimeGathersYearDateAndTime) {
    // TDAT "2512" gives day 25 and month 12, and TIME "1230" gives 12:30. After each Assign the
    // frame takes the source's encoding and is marked Modified.
    TTDRCFrame f;
    f.SetText(u"2004");
    TTDATFrame date;
    date.SetText(u"2512");
    date.Encoding = teISO8859_1;
    EXPECT_TRUE(f.Assign(&date));
    EXPECT_EQ(f.Encoding, teISO8859_1);
    EXPECT_TRUE(f.Modified);
    TTIMEFrame time;
    time.SetText(u"1230");
    time.Encoding = teUTF8;
    EXPECT_TRUE(f.Assign(&time));
    EXPECT_EQ(f.Encoding, teUTF8);
    EXPECT_EQ(Text(f), "2004-12-25T12:30");

    // Seconds are dropped by a time; a year frame brings its year.
    TTDRCFrame g;
    // The time replaces hour and minute and sets the second to -1; the year frame changes only the
    // year.
    g.SetText(u"1999-01-02T03:04:05");
    EXPECT_TRUE(g.Assign(&time));
    EXPECT_EQ(g.Second, -1);
    TTYERFrame year;
    year.SetText(u"2004");
    EXPECT_TRUE(g.Assign(&year));
    EXPECT_EQ(Text(g), "2004-01-02T12:30");

    // 2.3 order: year, date, time into a new frame.
    TTDRCFrame h;
    // Year, date and time assigned in turn into a new frame give the complete timestamp.
    EXPECT_TRUE(h.Assign(&year));
    EXPECT_TRUE(h.Assign(&date));
    EXPECT_TRUE(h.Assign(&time));
    EXPECT_EQ(Text(h), "2004-12-25T12:30");
}

TEST(TimestampAssign, UnparsedSourcesAndOtherKinds) {
    // A date or time that could not be parsed is not taken.
    TTDRCFrame f;
    f.SetText(u"2004-07-15");
    f.Modified = false;
    TTIMEFrame time;
    time.SetText(u"10:30");
    EXPECT_FALSE(f.Assign(&time));
    TTDATFrame date;
    date.SetText(u"15.7.");
    EXPECT_FALSE(f.Assign(&date));
    EXPECT_FALSE(f.Modified);
    EXPECT_EQ(Text(f), "2004-07-15");

    // A year text that holds a whole date gives the recording time that date.
    TTYERFrame year;
    // A full date in a year frame fills the date parts, and no text is kept.
    year.SetText(u"2004-05-06");
    TTDRCFrame g;
    EXPECT_TRUE(g.Assign(&year));
    EXPECT_EQ(Text(g), "2004-05-06");
    EXPECT_FALSE(g.HasUnparsedText());

    // Original release time from the original release year.
    TTORYFrame ory;
    ory.SetText(u"1987");
    TTDORFrame dor;
    EXPECT_TRUE(dor.Assign(&ory));
    EXPECT_EQ(dor.Year, 1987);
    EXPECT_EQ(Text(dor), "1987");
    EXPECT_TRUE(dor.Modified);

    // The other timestamp kinds copy text only.
    TTDRCFrame src;
    src.SetText(u"2004-07-15T10:30:00");
    TTDENFrame den;
    EXPECT_TRUE(den.Assign(&src));
    EXPECT_EQ(Text(den), "2004-07-15T10:30:00");
    TTSRCFrame isrc;
    TDefaultTxxxFrame plain;
    plain.SetText(u"USRC17607839");
    EXPECT_TRUE(isrc.Assign(&plain));
    EXPECT_EQ(isrc.Designation, 7839);

    // The V1 tag gives nothing to a timestamp: its id is none of the copied ones.
    TID3v1Tag v1;
    // A V1 year and an empty TXXX both return false and leave the frame empty.
    v1.Year = "2004";
    TTDRCFrame fromV1;
    EXPECT_FALSE(fromV1.Assign(&v1));
    EXPECT_TRUE(fromV1.IsEmpty());
    TTXXXFrame txxx;
    EXPECT_FALSE(fromV1.Assign(&txxx));
}

// A year of five digits is not taken: the timestamp would write its last four.
// Convert then keeps the 2.3 frames and names them, and nothing is saved.
TEST(TimestampAssign, YearBeyondFourDigitsIsNotTaken) {
    // Assign returns false and leaves the text and Modified unchanged.
    TTYERFrame year;
    year.SetText(u"12345");
    ASSERT_EQ(year.Year, 12345);
    TTDRCFrame f;
    f.SetText(u"2004-05-06");
    f.Modified = false;
    EXPECT_FALSE(f.Assign(&year));
    EXPECT_EQ(Text(f), "2004-05-06");
    EXPECT_FALSE(f.Modified);
    TTORYFrame ory;
    ory.SetText(u"10000");
    TTDORFrame dor;
    EXPECT_FALSE(dor.Assign(&ory));
    EXPECT_TRUE(dor.IsEmpty());

    EnsureEngine();
    TempDir dir;
    // A 2.3 tag with the five-digit year and a date: the conversion to 2.4 fails and names both
    // frames, TYER first.
    WriteFile(dir / "y.mp3", Cat({Tag(3, Cat({Frame(3, "TYER", Cat({B({0}), Str("12345")})),
                                              Frame(3, "TDAT", Cat({B({0}), Str("0605")}))})),
                                  FakeAudio(100)}));
    TID3v2Class tag(U16Path(dir / "y.mp3"));
    TConversionReport report;
    EXPECT_FALSE(MakeCompatibleReporting(tag, vvID3v24, report));
    EXPECT_EQ(report.Blocking, (std::vector<std::string>{"TYER", "TDAT"}));
}

// ---------------------------------------------------------------- through a real file

TEST(TimestampFramesFile, LoadSaveRoundTrip) {
    EnsureEngine();
    TempDir dir;
    const auto path = dir / "song.mp3";
    const Bytes audio = FakeAudio(2000);
    // The space makes TDRC unparsed, so it must come back byte for byte in UTF-8.
    const Bytes utf8Drc = Cat({B({3}), Str("2004-07-15 10:30"), B({0})});
    const Bytes frames = Cat({
        Frame(4, "TDRC", utf8Drc),
        Frame(4, "TDOR", Latin1Body("1987-03")),
        Frame(4, "TDEN", Latin1Body("2010-01-02T03:04:05")),
        Frame(4, "TDRL", Latin1Body("2005")),
        Frame(4, "TDTG", Latin1Body("")),
        Frame(4, "TSRC", Latin1Body("US-RC1-76-07839")),
    });
    WriteFile(path, Cat({Tag(4, frames, 50), audio}));
    {
        TID3v2Class tag(U16Path(path));
        auto* drc = tag.FindFrameByClass<TTDRCFrame>();
        ASSERT_NE(drc, nullptr);
        EXPECT_EQ(drc->Year, 2004);
        EXPECT_TRUE(drc->HasUnparsedText());
        EXPECT_EQ(tag.FindFrameByClass<TTDORFrame>()->Month, 3);
        EXPECT_EQ(tag.FindFrameByClass<TTDENFrame>()->Second, 5);
        EXPECT_TRUE(tag.FindFrameByClass<TTDTGFrame>()->IsEmpty());
        EXPECT_EQ(Text(*tag.FindFrameByClass<TTSRCFrame>()), "US-RC1-76-07839");
        // Only TDRL is changed; the empty TDTG is dropped from the saved tag.
        tag.FindFrameByClass<TTDRLFrame>()->SetPart(1, 6);
        tag.NormalizeFrames();
        tag.Save(0);
    }
    const Bytes expected = Cat({
        Frame(4, "TDRC", utf8Drc),
        Frame(4, "TDOR", Latin1Body("1987-03")),
        Frame(4, "TDEN", Latin1Body("2010-01-02T03:04:05")),
        Frame(4, "TDRL", Latin1Body("2005-06")),
        Frame(4, "TSRC", Latin1Body("US-RC1-76-07839")),
    });
    const Bytes written = ReadFile(path);
    // The 10-byte header has the major version at offset 3, so Save(0) wrote 2.4 here. Frames
    // start right after the header and the audio ends the file.
    ASSERT_GE(written.size(), 10 + expected.size() + audio.size());
    EXPECT_EQ(written[3], 4);
    EXPECT_EQ(Bytes(written.begin() + 10, written.begin() + 10 + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(Bytes(written.end() - static_cast<long>(audio.size()), written.end()), audio);
    TID3v2Class again(U16Path(path));
    EXPECT_EQ(Text(*again.FindFrameByClass<TTDRLFrame>()), "2005-06");
    EXPECT_EQ(again.FindFrameByClass<TTDTGFrame>(), nullptr);
}

// The date forms other taggers write beside the standard one, read as far as their
// parts can be told apart without doubt; the rest is kept apart, never guessed.
TEST(LenientDates, FormsOfOtherTaggers) {
    // ReadDateLeniently returns whether a year was read; Rest holds the text after the last part
    // taken.
    const struct {
        std::u16string text;
        bool read;
        int32_t year, month, day, hour, minute, second;
        std::u16string rest;
    } cases[] = {
        {u"2004-05-06T10:20:30", true, 2004, 5, 6, 10, 20, 30, u""},
        {u"2004-05-06 10:20", true, 2004, 5, 6, 10, 20, -1, u""},
        {u"2004-1-5", true, 2004, 1, 5, -1, -1, -1, u""},
        {u"20040506", true, 2004, 5, 6, -1, -1, -1, u""},
        {u"2004/05/06", true, 2004, 5, 6, -1, -1, -1, u""},
        {u"2004.05.06", true, 2004, 5, 6, -1, -1, -1, u""},
        {u"2004-05", true, 2004, 5, 0, -1, -1, -1, u""},
        {u" 2004 ", true, 2004, 0, 0, -1, -1, -1, u""},
        {u"0000", true, 0, 0, 0, -1, -1, -1, u""},
        // Mixed separators: the day is not taken, and stays in the rest.
        {u"2004-05/06", true, 2004, 5, 0, -1, -1, -1, u"/06"},
        // A month beyond 12, a time without a day: not parts of the date.
        {u"2004-13-01", true, 2004, 0, 0, -1, -1, -1, u"-13-01"},
        {u"2004T10:20", true, 2004, 0, 0, -1, -1, -1, u"T10:20"},
        {u"2004-05-06, live", true, 2004, 5, 6, -1, -1, -1, u", live"},
        // A part out of its range ends what is read; it stays in the rest.
        {u"2004-05-32", true, 2004, 5, 0, -1, -1, -1, u"-32"},
        {u"2004-05-00", true, 2004, 5, 0, -1, -1, -1, u"-00"},
        {u"20041306", true, 2004, 0, 0, -1, -1, -1, u"1306"},
        {u"20040500", true, 2004, 0, 0, -1, -1, -1, u"0500"},
        {u"2004-05-06T24:00", true, 2004, 5, 6, -1, -1, -1, u"T24:00"},
        {u"2004-05-06T10:60", true, 2004, 5, 6, 10, -1, -1, u":60"},
        {u"2004-05-06T10:20:60", true, 2004, 5, 6, 10, 20, -1, u":60"},
        // No year to be sure of.
        {u"200405", false, 0, 0, 0, -1, -1, -1, u""},
        {u"May 2004", false, 0, 0, 0, -1, -1, -1, u""},
        {u"04", false, 0, 0, 0, -1, -1, -1, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        TLenientDate d;
        // Eight digits read as year, month and day, but six do not. Spaces around a year are not
        // left in Rest.
        ASSERT_EQ(ReadDateLeniently(c.text, d), c.read);
        if (!c.read) continue;
        EXPECT_EQ(d.Year, c.year);
        EXPECT_EQ(d.Month, c.month);
        EXPECT_EQ(d.Day, c.day);
        EXPECT_EQ(d.Hour, c.hour);
        EXPECT_EQ(d.Minute, c.minute);
        EXPECT_EQ(d.Second, c.second);
        EXPECT_EQ(d.Rest, c.rest);
    }
}
