// The tag view: what the pages show for files of each tag version, the "All tags"
// rows, the genre and comment grids, the "Status" page, the labels, the failures,
// selection by click and by Return, and the change flags after a load.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "AppTestSupport.h"
#include "MainForm.h"
#include "MainState.h"
#include "StringGrid.h"

namespace fs = std::filesystem;

namespace {

// Frame bodies.
Bytes Utf16BomText(const std::u16string& text) {
    // Encoding byte 1, which the grid lists as UTF16_BOM, then the little-endian byte-order mark.
    // Each UTF-16 unit is written low byte first and no terminator follows, so u"Others" gives 1 +
    // 2 + 12 = 15 bytes, the size the "All tags" page lists for TPE2.
    Bytes b{1, 0xFF, 0xFE};
    for (char16_t c : text) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}
// Encoding byte 3, listed as UTF8, then the raw bytes with no terminator. Utf8Text("  Group  ") is
// 10 bytes, and the view trims the spaces when it shows the value.
Bytes Utf8Text(const std::string& text) { return Cat({B({3}), Str(text)}); }
Bytes Z(const std::string& s) { return Cat({Str(s), B({0})}); }  // with terminator
// Encoding 0, a zero-terminated description, then the value up to the frame's end; the grid joins
// the two as "Mood: calm".
Bytes Txxx(const std::string& description, const std::string& value) {
    return Cat({B({0}), Z(description), Str(value)});
}
// The language code is written as given, with no terminator, so callers pass exactly three
// characters. A code the view does not know, such as "xyz", is shown as itself in the language
// column.
Bytes Comm(const std::string& lang, const std::string& description, const std::string& text) {
    return Cat({B({0}), Str(lang), Z(description), Str(text)});
}
// MIME type and description are zero-terminated, with the picture type byte between them; the
// trailing bytes only begin like a PNG signature. Type 3 is listed as "Cover (front)", and the
// body for ("image/png", 3, "Cover") is 1 + 10 + 1 + 6 + 7 = 25 bytes.
Bytes Apic(const std::string& mime, int type, const std::string& description) {
    return Cat({B({0}), Z(mime), B({type}), Z(description), B({0x89, 'P', 'N', 'G', 1, 2, 3})});
}
Bytes Mcdi(int toc, int first, int last, int tracks) {
    // The TOC length goes in as two big-endian bytes, followed by the first and last track
    // numbers.
    Bytes b = B({toc >> 8, toc & 0xFF, first, last});
    // One eight-byte entry per track, numbered from first upward. Mcdi(18, 2, 9, 2) is 4 + 2 * 8 =
    // 20 bytes, which the grid summarises as "Tracks: 2, TOC Len: 18, First: 2, Last: 9".
    for (int i = 0; i < tracks; ++i) {
        const Bytes e = B({0, 0x14, first + i, 0, 0, 0, 0x10 * i, 0});
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

using Rows = std::vector<std::vector<std::string>>;

// Reads every row of a grid as its cell texts, so a whole table can be compared in one EXPECT_EQ;
// an empty grid gives an empty Rows.
Rows GridRows(TStringGrid* grid) {
    Rows r;
    for (int i = 0; i < grid->RowCount(); ++i) r.push_back(RowTexts(grid, i));
    return r;
}

// Fixture that drives the main form through its menus and file grid, with a fresh temporary folder
// for the MP3 files of each test.
class TagViewTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // canonical resolves symbolic links and relative parts, so every expected path built from
        // dir is already in resolved form when it is compared with CurrentFile, the message bar or
        // the message texts.
        dir = fs::canonical(tmp.Path());
    }

    // Opens the folder; the first row in sort order is shown.
    void OpenFolder() {
        // The answer is set before the menu action because trigger runs the action synchronously.
        AnswerFolder(dir);
        mainfo->mnuFileOpenNoSubdirectories->trigger();
    }
    // Opens one file and shows it.
    void OpenFile(const std::string& name, const Bytes& bytes) {
        // Writing over an existing name is allowed, so loops reuse one file name and each
        // iteration opens the new contents.
        WriteFile(dir / name, bytes);
        AnswerFile(dir / name);
        mainfo->mnuFileOpenSingle->trigger();
    }
    // Looks a file up by its name cell, since the grid's row order is not the order in which the
    // files were written. Returns -1 when no row matches.
    int RowOf(const std::string& name) const {
        for (int i = 0; i < mainfo->sgFiles->RowCount(); ++i)
            if (Utf8(mainfo->sgFiles->Cell(ColFileName, i)) == name) return i;
        return -1;
    }

    std::string Text(QLineEdit* e) const { return Utf8(e->text()); }
    std::string Text(QLabel* l) const { return Utf8(l->text()); }
    std::string Text(QAbstractButton* b) const { return Utf8(b->text()); }
    std::string Status() const { return Utf8(mainfo->meStatus->toPlainText()); }
    // The page counts as shown only when its tab is not marked invisible and its text box is not
    // hidden.
    bool StatusPageShown() const {
        return !mainfo->tbwAudio->PageInvisible(mainfo->tpgStatus) && !mainfo->meStatus->isHidden();
    }
    // True when any of the ten change flags of the V2 fields is set. A completed or a failed load
    // must leave all ten clear.
    bool AnyFlagSet() const {
        return mainfo->Changed.Artist || mainfo->Changed.OtherArtists || mainfo->Changed.Title || mainfo->Changed.Album || mainfo->Changed.Track ||
               mainfo->Changed.Tracks || mainfo->Changed.Year || mainfo->Changed.Genre || mainfo->Changed.Group || mainfo->Changed.Refinement;
    }
    // Sets all ten flags, so a test can see that a later load clears them rather than that they
    // were never set.
    void SetAllFlags() {
        mainfo->Changed.Artist = mainfo->Changed.OtherArtists = mainfo->Changed.Title = mainfo->Changed.Album = mainfo->Changed.Track = mainfo->Changed.Tracks =
            mainfo->Changed.Year = mainfo->Changed.Genre = mainfo->Changed.Group = mainfo->Changed.Refinement = true;
    }
    // The seven ID3v1 inputs whose visibility follows the ID3v1 box.
    std::vector<QWidget*> V1Edits() const {
        tmainfo* f = mainfo;
        return {f->seV31Title, f->seV31Artist, f->seV31Album, f->ieV31Year, f->lbV1genres, f->ieV31Track,
                f->seV31Comment};
    }
    // The inputs, genre buttons and year label that follow the ID3v2 box. The Update and Copy
    // buttons are not listed because they stay visible.
    std::vector<QWidget*> V2Edits() const {
        tmainfo* f = mainfo;
        return {f->seV32Title,      f->seV32Artist,       f->seV32OtherArtists,     f->seV32Album,
                f->ieV32Year,       f->lbV2Genres,        f->btnGenreAdd,           f->btnGenreDelete,
                f->sgV2Genres,      f->sgGenresUnknown,   f->seGenreUnknown,        f->btnGenreUnknownAdd,
                f->btnGenreUnknownDelete, f->ieV32Track,  f->ieV32Tracks,           f->sgV32Comment,
                f->lblYear,         f->seGenreGroup,      f->seGenreRefinement};
    }
    // Uses isHidden, not isVisible, because the main window is usually not shown and isVisible is
    // false for every child of a hidden window. The object name identifies a failing widget.
    void ExpectShown(const std::vector<QWidget*>& widgets, bool shown) const {
        for (QWidget* w : widgets) EXPECT_EQ(!w->isHidden(), shown) << w->objectName().toStdString();
    }

    TempDir tmp;
    fs::path dir;
};

// A 2.4 tag with every kind of frame the view knows, two artist frames, a year
// frame that 2.4 does not allow, and an ID3v1.1 tag.
Bytes RichV24File() {
    // The sizes in the expected grid follow from these bodies; for example, TPE1 "First Artist" is
    // 1 encoding byte + 12 characters = 13.
    const Bytes frames = Cat({
        Frame(4, "TPE1", Latin1Text("First Artist")),
        Frame(4, "TPE2", Utf16BomText(u"Others")),
        Frame(4, "TIT1", Utf8Text("  Group  ")),
        Frame(4, "TIT2", Latin1Text("Title")),
        Frame(4, "TIT3", Latin1Text("Refinement")),
        Frame(4, "TALB", Latin1Text("Album")),
        Frame(4, "TRCK", Latin1Text("5/12")),
        Frame(4, "TDRC", Latin1Text("2004-05-06")),
        Frame(4, "TCON", Str(std::string("\0rock\0My Style\0(17)Live", 24))),
        Frame(4, "TXXX", Txxx("Mood", "calm")),
        Frame(4, "COMM", Comm("eng", "Note", "A comment")),
        Frame(4, "APIC", Apic("image/png", 3, "Cover")),
        Frame(4, "PRIV", Cat({Z("owner.example"), B({1, 2, 3})})),
        Frame(4, "UFID", Cat({Z("http://ids.example"), Str("123")})),
        Frame(4, "MCDI", Mcdi(18, 2, 9, 2)),
        Frame(4, "WOAR", Str("http://artist.example")),
        Frame(4, "TYER", Latin1Text("1999")),
        Frame(4, "TPE1", Latin1Text(" Later Artist ")),
    });
    // The ID3v1 block goes after the audio, so both tag kinds are read from one file. Its track 7
    // and genre byte 17 show up on the ID3v1.1 page.
    return Cat({Tag(4, frames, 64), FakeAudio(300), V1Block("T1", "A1", "Al1", "2001", "c1", 7, 17)});
}

TEST_F(TagViewTest, RichVersion24FileFillsEveryPage) {
    OpenFile("rich.mp3", RichV24File());
    const std::string path = (dir / "rich.mp3").string();
    EXPECT_TRUE(modal->messages.empty());

    // Each row holds the frame ID, the encoding, the versions that allow the frame, the body size,
    // the description and the shown value, in file order, with the ID3v1 tag first as a 128-byte
    // TAG row. TDRC shows only its year, "(17)Live" becomes "Rock:Live", WOAR has no decoder, and
    // both TPE1 frames keep their own rows.
    EXPECT_EQ(GridRows(mainfo->sgAllTags),
              (Rows{
                  {"TAG", "", "", "128", "ID3v1 Tag", "ID3 Version 1.x"},
                  {"TPE1", "ISO8859_1", "234", "13", "Lead performer(s)/Soloist(s)", "First Artist"},
                  {"TPE2", "UTF16_BOM", "234", "15", "Band/orchestra/accompaniment", "Others"},
                  {"TIT1", "UTF8", "234", "10", "Content group description", "Group"},
                  {"TIT2", "ISO8859_1", "234", "6", "Title/songname/content description", "Title"},
                  {"TIT3", "ISO8859_1", "234", "11", "Subtitle/Description refinement", "Refinement"},
                  {"TALB", "ISO8859_1", "234", "6", "Album/Movie/Show title", "Album"},
                  {"TRCK", "ISO8859_1", "234", "5", "Track number/Position in set", "5/12"},
                  {"TDRC", "ISO8859_1", "4", "11", "Recording time", "2004"},
                  {"TCON", "ISO8859_1", "234", "24", "Content type", "Rock, My Style, Rock:Live"},
                  {"TXXX", "ISO8859_1", "234", "10", "User defined text information frame", "Mood: calm"},
                  {"COMM", "ISO8859_1", "234", "18", "Comments", "eng: English, Note, A comment"},
                  {"APIC", "ISO8859_1", "234", "25", "Attached picture", "Cover/Cover (front)/image/png/"},
                  {"PRIV", "", "34", "17", "Private frame", "owner.example"},
                  {"UFID", "", "234", "22", "Unique file identifier", "http://ids.example"},
                  {"MCDI", "", "234", "20", "Music CD identifier", "Tracks: 2, TOC Len: 18, First: 2, Last: 9"},
                  {"WOAR", "", "234", "21", "Official artist/performer webpage", "Unhandled frame"},
                  {"TYER", "ISO8859_1", "23", "5", "Year", "1999"},
                  {"TPE1", "ISO8859_1", "234", "15", "Lead performer(s)/Soloist(s)", "Later Artist"},
              }));

    // The ID3v1.1 page.
    EXPECT_TRUE(mainfo->beV31Tags->isChecked());
    EXPECT_EQ(Text(mainfo->seV31Title), "T1");
    EXPECT_EQ(Text(mainfo->seV31Artist), "A1");
    EXPECT_EQ(Text(mainfo->seV31Album), "Al1");
    EXPECT_EQ(mainfo->ieV31Year->Value(), 2001);
    // Genre byte 17 selects row 17, which the list names Rock.
    EXPECT_EQ(mainfo->lbV1genres->ItemIndex(), 17);
    EXPECT_EQ(Utf8(mainfo->lbV1genres->Value()), "Rock");
    EXPECT_EQ(mainfo->ieV31Track->Value(), 7);
    EXPECT_EQ(Text(mainfo->seV31Comment), "c1");
    ExpectShown(V1Edits(), true);

    // The common ID3v2 fields: the later artist frame wins, values are trimmed, the
    // year comes from the frame a 2.4 tag holds years in (TDRC, which Update
    // writes), not from the TYER after it.
    EXPECT_TRUE(mainfo->beV32Tags->isChecked());
    EXPECT_EQ(Text(mainfo->beV32Tags), "Version 2.4 Tags");
    EXPECT_EQ(Text(mainfo->seV32Artist), "Later Artist");
    EXPECT_EQ(Text(mainfo->seV32OtherArtists), "Others");
    EXPECT_EQ(Text(mainfo->seV32Title), "Title");
    EXPECT_EQ(Text(mainfo->seV32Album), "Album");
    EXPECT_EQ(Text(mainfo->seGenreGroup), "Group");
    EXPECT_EQ(Text(mainfo->seGenreRefinement), "Refinement");
    // TRCK "5/12" is split into track 5 and total 12.
    EXPECT_EQ(mainfo->ieV32Track->Value(), 5);
    EXPECT_EQ(mainfo->ieV32Tracks->Value(), 12);
    EXPECT_EQ(mainfo->ieV32Year->Value(), 2004);
    ExpectShown(V2Edits(), true);

    // Genres: the first entry names the drop-down's genre in the table's spelling.
    EXPECT_EQ(mainfo->lbV2Genres->ItemIndex(), 17);
    EXPECT_EQ(Utf8(mainfo->lbV2Genres->Value()), "Rock");
    // Entries found in the genre table go to the defined grid in the table's spelling, so "rock"
    // becomes "Rock"; all other entries go to the user grid unchanged.
    EXPECT_EQ(GridRows(mainfo->sgV2Genres), (Rows{{"Rock"}, {"Rock:Live"}}));
    EXPECT_EQ(GridRows(mainfo->sgGenresUnknown), (Rows{{"My Style"}}));
    EXPECT_EQ(GridRows(mainfo->sgV32Comment), (Rows{{"eng", "English", "Note", "A comment"}}));
    // 542 is the width of the comment column when every comment fits; compare 612 in
    // Version23File.
    EXPECT_EQ(mainfo->sgV32Comment->ColumnWidth(3), 542);

    // Labels and the "Status" page, which is shown and active.
    EXPECT_EQ(Text(mainfo->lblAllTagsVersion), "Version 2.4");
    EXPECT_EQ(Text(mainfo->lblConvertTo), "Convert to 2.3");
    EXPECT_EQ(Text(mainfo->lblPossible), "Possible: ");  // TDRC and TYER share no version
    // Each frame that a 2.4 tag does not allow gets one status line, which names the versions that
    // do allow it.
    EXPECT_EQ(Status(), "Frame TYER, release(s): 2.(23) is not supported in release 2.4\n");
    EXPECT_TRUE(StatusPageShown());
    EXPECT_EQ(mainfo->tbwAudio->ActivePage(), mainfo->tpgStatus);

    // The state the editing commands rely on.
    EXPECT_EQ(Utf8(mainfo->sdMessage->text()), path);
    EXPECT_EQ(CurrentFile, U16Path(dir / "rich.mp3"));
    // Opening a single file gives a one-row list, so its row is 0.
    EXPECT_EQ(CurrentRow, 0);
    EXPECT_FALSE(CurrentTag);
    EXPECT_FALSE(LoadingTags);
    EXPECT_FALSE(AnyFlagSet());
    // TagViewShowsCurrentFile holds here because TagViewLoadedFile matches CurrentFile.
    // EmptiedListOrAnotherCurrentFileIsNotTheLoadedView breaks each half of that match.
    EXPECT_EQ(mainfo->TagViewLoadedFile, CurrentFile);
    EXPECT_TRUE(mainfo->TagViewShowsCurrentFile());
}

// The track as the "All tags" page and the V2 page show it: a number without a
// total shows the number alone and an empty "of" field, in either version.
TEST_F(TagViewTest, TrackWithoutATotalShowsTheNumberAlone) {
    // Each case gives the tag version, the TRCK text, the value expected in the grid's value
    // column, and the track and total expected in the V2 edits.
    const struct {
        int major;
        const char* text;
        const char* value;
        int number, total;
    } cases[] = {
        {3, "5", "5", 5, 0},     {4, "5", "5", 5, 0},         {3, "07", "7", 7, 0},
        {3, "7/0", "7", 7, 0},   {3, "05/12", "5/12", 5, 12}, {4, "3/12", "3/12", 3, 12},
        {3, "1/2/3", "1", 1, 0},  // the text after the first "/" is no number
    };
    for (const auto& c : cases) {
        // Names the failing case, since every case reuses t.mp3.
        SCOPED_TRACE(std::string(c.text) + " in 2." + std::to_string(c.major));
        OpenFile("t.mp3", Mp3WithTextFrames(c.major, {{"TRCK", c.text}}));
        ASSERT_TRUE(TakeMessages().empty());
        ASSERT_EQ(mainfo->sgAllTags->RowCount(), 1);
        // Column 5 is the value column. "07" and "7/0" both show as "7": leading zeros are
        // dropped, and a zero total counts as no total.
        EXPECT_EQ(Utf8(mainfo->sgAllTags->Cell(5, 0)), c.value);
        EXPECT_EQ(mainfo->ieV32Track->Value(), c.number);
        EXPECT_EQ(mainfo->ieV32Tracks->Value(), c.total);
        // The count box's text holds no '-', so a missing total does not show as a negative
        // number.
        EXPECT_FALSE(mainfo->ieV32Tracks->text().contains(u'-'));
    }
}

TEST_F(TagViewTest, Version23File) {
    // 600 characters are more than the default comment column holds, so this comment widens the
    // column.
    const std::string longComment(600, 'x');
    // A 2.3 tag that holds the 2.4-only TDRC next to the 2.3 frames TYER and TDAT, one genre that
    // is not in the table, and two comments.
    const Bytes frames = Cat({
        Frame(3, "TIT2", Utf16BomText(u"Caf\u00e9 \u266b")),
        Frame(3, "TPE1", Latin1Text("Band")),
        Frame(3, "TRCK", Latin1Text("5")),
        Frame(3, "TDRC", Latin1Text("2001")),
        Frame(3, "TYER", Latin1Text("1999")),
        Frame(3, "TDAT", Latin1Text("0512")),
        Frame(3, "TCON", Latin1Text("Unknown")),
        Frame(3, "COMM", Comm("eng", "", "short")),
        Frame(3, "COMM", Comm("xyz", "Long", longComment)),
    });
    OpenFile("v23.mp3", Cat({Tag(3, frames), FakeAudio(200)}));
    EXPECT_TRUE(modal->messages.empty());

    // TDAT "0512" is shown as "12/5", and the first COMM's empty description leaves an empty
    // middle part. The long COMM is 1 + 3 + 5 + 600 = 609 bytes.
    EXPECT_EQ(GridRows(mainfo->sgAllTags),
              (Rows{
                  {"TIT2", "UTF16_BOM", "234", "15", "Title/songname/content description", "Caf\u00e9 \u266b"},
                  {"TPE1", "ISO8859_1", "234", "5", "Lead performer(s)/Soloist(s)", "Band"},
                  {"TRCK", "ISO8859_1", "234", "2", "Track number/Position in set", "5"},
                  {"TDRC", "ISO8859_1", "4", "5", "Recording time", "2001"},
                  {"TYER", "ISO8859_1", "23", "5", "Year", "1999"},
                  {"TDAT", "ISO8859_1", "23", "5", "Date", "12/5"},
                  {"TCON", "ISO8859_1", "234", "8", "Content type", "Unknown"},
                  {"COMM", "ISO8859_1", "234", "10", "Comments", "eng: English, , short"},
                  {"COMM", "ISO8859_1", "234", "609", "Comments", "xyz: xyz, Long, " + longComment},
              }));
    EXPECT_EQ(Text(mainfo->seV32Title), "Caf\u00e9 \u266b");
    EXPECT_EQ(Text(mainfo->seV32Artist), "Band");
    EXPECT_EQ(Text(mainfo->seV32OtherArtists), "");
    // A track without a count leaves the count empty.
    EXPECT_EQ(mainfo->ieV32Track->Value(), 5);
    EXPECT_EQ(mainfo->ieV32Tracks->Value(), 0);
    // In a 2.3 tag the year comes from TYER (1999), not from the TDRC (2001) before it, which is
    // the opposite of the 2.4 case.
    EXPECT_EQ(mainfo->ieV32Year->Value(), 1999);
    // "Unknown" as a genre entry is user-defined.
    EXPECT_EQ(mainfo->sgV2Genres->RowCount(), 0);
    EXPECT_EQ(GridRows(mainfo->sgGenresUnknown), (Rows{{"Unknown"}}));
    EXPECT_EQ(mainfo->lbV2Genres->ItemIndex(), UnknownGenreIndex);
    // A comment longer than its column is wide widens the column.
    EXPECT_EQ(GridRows(mainfo->sgV32Comment),
              (Rows{{"eng", "English", "", "short"}, {"xyz", "xyz", "Long", longComment}}));
    // The width is 612 here against the default 542 for a 600-character comment;
    // NextFileHidesTheStatusPageAndResetsTheCommentColumn gets 712 for 700 characters.
    EXPECT_EQ(mainfo->sgV32Comment->ColumnWidth(3), 612);

    EXPECT_EQ(Text(mainfo->beV32Tags), "Version 2.3 Tags");
    EXPECT_EQ(Text(mainfo->lblAllTagsVersion), "Version 2.3");
    EXPECT_EQ(Text(mainfo->lblConvertTo), "Convert to 2.4");
    EXPECT_EQ(Text(mainfo->lblPossible), "Possible: ");
    // Only TDRC is reported, because TYER and TDAT are allowed in 2.3.
    EXPECT_EQ(Status(), "Frame TDRC, release(s): 2.(4) is not supported in release 2.3\n");
    // A non-empty status makes the Status page the active one.
    EXPECT_EQ(mainfo->tbwAudio->ActivePage(), mainfo->tpgStatus);

    // No ID3v1 tag: its box is clear and its edits are hidden.
    EXPECT_FALSE(mainfo->beV31Tags->isChecked());
    ExpectShown(V1Edits(), false);
    ExpectShown(V2Edits(), true);
    EXPECT_TRUE(mainfo->TagViewShowsCurrentFile());
}

TEST_F(TagViewTest, Version22File) {
    // Three-letter 2.2 frames, including a PIC whose image format is the three-letter "PNG"
    // instead of a MIME type.
    const Bytes frames = Cat({
        Frame(2, "TP1", Latin1Text("Artist22")),
        Frame(2, "TT2", Utf16BomText(u"Title22")),
        Frame(2, "TAL", Latin1Text("Album22")),
        Frame(2, "TRK", Latin1Text("3/9")),
        Frame(2, "TYE", Latin1Text("1988")),
        Frame(2, "TCO", Latin1Text("(9)")),
        Frame(2, "COM", Comm("deu", "", "Kommentar")),
        Frame(2, "PIC", Cat({B({0}), Str("PNG"), B({3}), Z("Front"), B({0x89, 'P', 'N', 'G'})})),
        Frame(2, "WAR", Str("http://x")),
    });
    OpenFile("v22.mp3", Cat({Tag(2, frames, 10), FakeAudio(300)}));
    EXPECT_TRUE(modal->messages.empty());
    // Each 2.2 ID is listed under its four-letter name (TP1 as TPE1, PIC as APIC, WAR as WOAR).
    // The PIC format "PNG" is shown as "image/png" and TCO "(9)" as "Metal". Sizes stay those of
    // the 2.2 bodies; for example, TT2 is 1 + 2 + 14 = 17.
    EXPECT_EQ(GridRows(mainfo->sgAllTags),
              (Rows{
                  {"TPE1", "ISO8859_1", "234", "9", "Lead performer(s)/Soloist(s)", "Artist22"},
                  {"TIT2", "UTF16_BOM", "234", "17", "Title/songname/content description", "Title22"},
                  {"TALB", "ISO8859_1", "234", "8", "Album/Movie/Show title", "Album22"},
                  {"TRCK", "ISO8859_1", "234", "4", "Track number/Position in set", "3/9"},
                  {"TYER", "ISO8859_1", "23", "5", "Year", "1988"},
                  {"TCON", "ISO8859_1", "234", "4", "Content type", "Metal"},
                  {"COMM", "ISO8859_1", "234", "14", "Comments", "deu: German, , Kommentar"},
                  {"APIC", "ISO8859_1", "234", "15", "Attached picture", "Front/Cover (front)/image/png/"},
                  {"WOAR", "", "234", "8", "Official artist/performer webpage", "Unhandled frame"},
              }));
    EXPECT_EQ(Text(mainfo->seV32Artist), "Artist22");
    EXPECT_EQ(Text(mainfo->seV32Title), "Title22");
    EXPECT_EQ(Text(mainfo->seV32Album), "Album22");
    EXPECT_EQ(mainfo->ieV32Track->Value(), 3);
    EXPECT_EQ(mainfo->ieV32Tracks->Value(), 9);
    EXPECT_EQ(mainfo->ieV32Year->Value(), 1988);
    EXPECT_EQ(mainfo->lbV2Genres->ItemIndex(), 9);
    EXPECT_EQ(GridRows(mainfo->sgV2Genres), (Rows{{"Metal"}}));
    EXPECT_EQ(GridRows(mainfo->sgV32Comment), (Rows{{"deu", "German", "", "Kommentar"}}));

    EXPECT_EQ(Text(mainfo->beV32Tags), "Version 2.2 Tags");
    EXPECT_EQ(Text(mainfo->lblAllTagsVersion), "Version 2.2");
    EXPECT_EQ(Text(mainfo->lblConvertTo), "Convert to 2.3");
    // TYE maps to TYER, which is allowed only in 2.3, while every other frame is allowed in 2.2,
    // 2.3 and 2.4, so the shared versions are "23".
    EXPECT_EQ(Text(mainfo->lblPossible), "Possible: 23");
    // Every frame is allowed in 2.2: no "Status" page, the V2 page is active.
    EXPECT_EQ(Status(), "");
    EXPECT_FALSE(StatusPageShown());
    EXPECT_EQ(mainfo->tbwAudio->ActivePage(), mainfo->tpgV2TextTags);
}

TEST_F(TagViewTest, Id3v1OnlyFileAfterAVersion23File) {
    // The first file sets the version labels to 2.3, so the next open can show that an ID3v1-only
    // file leaves them as they were.
    OpenFile("first.mp3", Cat({Tag(3, Cat({Frame(3, "TPE1", Latin1Text("Band")), Frame(3, "TCON", Latin1Text("(17)")),
                                           Frame(3, "COMM", Comm("eng", "", "c"))})),
                               FakeAudio(100)}));
    ASSERT_EQ(Text(mainfo->lblAllTagsVersion), "Version 2.3");

    // ID3v1.0: a 30-character comment leaves no room for a track byte.
    const std::string comment = "A comment of thirty characters";
    ASSERT_EQ(comment.size(), 30u);
    OpenFile("v1.mp3", Cat({FakeAudio(500), V1Block("Song", "Singer", "Record", "1995", comment, 0, 17)}));
    EXPECT_TRUE(modal->messages.empty());

    EXPECT_TRUE(mainfo->beV31Tags->isChecked());
    EXPECT_EQ(Text(mainfo->seV31Title), "Song");
    EXPECT_EQ(Text(mainfo->seV31Artist), "Singer");
    EXPECT_EQ(Text(mainfo->seV31Album), "Record");
    EXPECT_EQ(mainfo->ieV31Year->Value(), 1995);
    EXPECT_EQ(mainfo->lbV1genres->ItemIndex(), 17);
    EXPECT_EQ(mainfo->ieV31Track->Value(), 0);
    EXPECT_EQ(Utf8(mainfo->ieV31Track->text()), "");  // no track, not track "0"
    EXPECT_EQ(Text(mainfo->seV31Comment), comment);
    ExpectShown(V1Edits(), true);

    // No ID3v2 frame: the V2 box is clear, its edits are hidden and empty, and the
    // "All tags" grid stays empty (the ID3v1 tag included).
    EXPECT_FALSE(mainfo->beV32Tags->isChecked());
    EXPECT_EQ(Text(mainfo->beV32Tags), "Version 2.x Tags");
    ExpectShown(V2Edits(), false);
    EXPECT_EQ(Text(mainfo->seV32Artist), "");
    EXPECT_EQ(mainfo->ieV32Year->Value(), 0);
    EXPECT_EQ(mainfo->lbV2Genres->ItemIndex(), UnknownGenreIndex);
    EXPECT_EQ(mainfo->sgV2Genres->RowCount(), 0);
    EXPECT_EQ(mainfo->sgV32Comment->RowCount(), 0);
    EXPECT_EQ(mainfo->sgAllTags->RowCount(), 0);
    // With no frames, no version is excluded, so all three are possible.
    EXPECT_EQ(Text(mainfo->lblPossible), "Possible: 234");
    // Without ID3v2 frames, the ID3v1 page becomes the active one.
    EXPECT_EQ(mainfo->tbwAudio->ActivePage(), mainfo->tpgV1TextTags);
    EXPECT_FALSE(StatusPageShown());
    // These two labels are set only for a file with ID3v2 frames.
    EXPECT_EQ(Text(mainfo->lblAllTagsVersion), "Version 2.3");
    EXPECT_EQ(Text(mainfo->lblConvertTo), "Convert to 2.4");
    EXPECT_TRUE(mainfo->TagViewShowsCurrentFile());
}

TEST_F(TagViewTest, FileWithoutTags) {
    // Audio only: both boxes are clear and both sets of edits are hidden. Unlike the ID3v1-only
    // case, the V2 page is the active one.
    OpenFile("none.mp3", FakeAudio(400));
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_FALSE(mainfo->beV31Tags->isChecked());
    EXPECT_FALSE(mainfo->beV32Tags->isChecked());
    ExpectShown(V1Edits(), false);
    ExpectShown(V2Edits(), false);
    EXPECT_EQ(mainfo->sgAllTags->RowCount(), 0);
    EXPECT_EQ(Text(mainfo->lblPossible), "Possible: 234");
    EXPECT_EQ(mainfo->tbwAudio->ActivePage(), mainfo->tpgV2TextTags);
    EXPECT_TRUE(mainfo->TagViewShowsCurrentFile());
}

TEST_F(TagViewTest, Id3v1GenreByteAndYear) {
    struct Case {
        uint8_t genre;
        std::string year;
        int row;
        int yearShown;
    };
    // Genre bytes 0 to 192 select their own row, while 200 and 255 also select row 192. Years are
    // read as whole numbers, so "0042" becomes 42, and empty or blank years give 0.
    const Case cases[] = {{17, "1990", 17, 1990}, {0, "1", 0, 1},   {191, "", 191, 0},
                          {192, "0042", 192, 42}, {200, "", 192, 0}, {255, "    ", 192, 0}};
    for (const Case& c : cases) {
        // The same file name is rewritten for each case. Title and track are checked to show that
        // the rest of the tag still loads.
        OpenFile("g.mp3", Cat({FakeAudio(100), V1Block("Title", "Artist", "Album", c.year, "", 3, c.genre)}));
        EXPECT_TRUE(modal->messages.empty());
        EXPECT_EQ(mainfo->lbV1genres->ItemIndex(), c.row) << int(c.genre);
        EXPECT_EQ(mainfo->ieV31Year->Value(), c.yearShown) << int(c.genre);
        // A year the tag does not hold shows as an empty box, not as year "0".
        EXPECT_EQ(Utf8(mainfo->ieV31Year->text()), c.yearShown ? std::to_string(c.yearShown) : "") << int(c.genre);
        EXPECT_EQ(Text(mainfo->seV31Title), "Title");
        EXPECT_EQ(mainfo->ieV31Track->Value(), 3);
    }
}

TEST_F(TagViewTest, GenreEntries) {
    struct Case {
        std::string strings;  // the 2.4 genre frame's strings, zero-separated
        std::vector<std::string> defined, user;
        std::string value;
        int selected;
    };
    // Only the first entry decides the drop-down. A defined first entry selects its row, while a
    // user-defined first entry gives 192 even though Rock follows it. Names match regardless of
    // case and surrounding spaces, so " pOP " becomes "Pop". "(31)Goa" resolves the number and
    // keeps the text as the refinement.
    const Case cases[] = {
        {std::string("rock\0Own Words", 14), {"Rock"}, {"Own Words"}, "Rock, Own Words", 17},
        {std::string("Own Words\0rock", 14), {"Rock"}, {"Own Words"}, "Own Words, Rock", 192},
        {std::string(" pOP \0Unknown", 13), {"Pop"}, {"Unknown"}, "Pop, Unknown", 13},
        {std::string("(31)Goa\0(0)", 11), {"Trance:Goa", "Blues"}, {}, "Trance:Goa, Blues", 31},
    };
    for (const Case& c : cases) {
        // The leading zero byte is the encoding, so c.strings is the text exactly as the frame
        // holds it.
        OpenFile("genre.mp3", Cat({Tag(4, Frame(4, "TCON", Cat({B({0}), Str(c.strings)}))), FakeAudio(100)}));
        EXPECT_TRUE(modal->messages.empty());
        // Turns each expected name list into one-column rows, to compare with GridRows.
        Rows defined, user;
        for (const auto& d : c.defined) defined.push_back({d});
        for (const auto& u : c.user) user.push_back({u});
        EXPECT_EQ(GridRows(mainfo->sgV2Genres), defined) << c.value;
        EXPECT_EQ(GridRows(mainfo->sgGenresUnknown), user) << c.value;
        ASSERT_EQ(mainfo->sgAllTags->RowCount(), 1);
        EXPECT_EQ(Utf8(mainfo->sgAllTags->Cell(5, 0)), c.value);
        EXPECT_EQ(mainfo->lbV2Genres->ItemIndex(), c.selected) << c.value;
    }
}

TEST_F(TagViewTest, FileThatCannotBeReadIsReportedAndLeavesThePagesEmpty) {
    OpenFile("locked.mp3", RichV24File());
    ASSERT_TRUE(modal->messages.empty());
    ASSERT_TRUE(mainfo->beV31Tags->isChecked());
    ASSERT_TRUE(mainfo->beV32Tags->isChecked());

    // Another holder of an exclusive lock keeps the engine from reading the file.
    const std::string path = (dir / "locked.mp3").string();
    // The descriptor only holds the lock; flock works on a descriptor opened read-only.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the test fail at once, instead of blocking, if something else already holds
    // the file.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    // Flags set before the click must also be cleared by a failed load.
    SetAllFlags();
    // A cell event on row 0, the only row, while the file is locked. The lock is released right
    // after, so the second event below can read the file.
    mainfo->sgFilesOnCellEvent(0, 0);
    flock(fd, LOCK_UN);
    ::close(fd);

    // Two messages: one from the engine's create step, and one naming ID3v2Class that reports the
    // lock.
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{
                                  "10: Mortel Create failed for " + path,
                                  "Create failed for ID3v2Class: File " + path + ".  The file is locked by another program."}));
    EXPECT_EQ(CurrentFile, U16Path(dir / "locked.mp3"));
    EXPECT_FALSE(CurrentTag);
    EXPECT_FALSE(LoadingTags);
    EXPECT_FALSE(AnyFlagSet());
    // A failed read clears TagViewLoadedFile, so the form no longer claims to show CurrentFile
    // even though CurrentFile is set.
    EXPECT_TRUE(mainfo->TagViewLoadedFile.empty());
    EXPECT_FALSE(mainfo->TagViewShowsCurrentFile());
    // The pages are empty; the boxes keep their state.
    EXPECT_EQ(mainfo->sgAllTags->RowCount(), 0);
    EXPECT_EQ(Text(mainfo->seV31Title), "");
    EXPECT_EQ(mainfo->ieV31Year->Value(), 0);
    // -1 means that no row is selected in the ID3v1 genre list, while the V2 drop-down falls back
    // to UnknownGenreIndex.
    EXPECT_EQ(mainfo->lbV1genres->ItemIndex(), -1);
    EXPECT_EQ(Text(mainfo->seV32Artist), "");
    EXPECT_EQ(mainfo->ieV32Track->Value(), 0);
    EXPECT_EQ(mainfo->lbV2Genres->ItemIndex(), UnknownGenreIndex);
    EXPECT_EQ(mainfo->sgV2Genres->RowCount(), 0);
    EXPECT_EQ(mainfo->sgV32Comment->RowCount(), 0);
    EXPECT_EQ(Text(mainfo->beV32Tags), "Version 2.x Tags");
    EXPECT_EQ(Status(), "");
    EXPECT_FALSE(StatusPageShown());
    EXPECT_EQ(mainfo->tbwAudio->ActivePage(), mainfo->tpgV2TextTags);
    // The boxes stay ticked from the earlier load, although their edits are cleared.
    EXPECT_TRUE(mainfo->beV31Tags->isChecked());
    EXPECT_TRUE(mainfo->beV32Tags->isChecked());

    // Once the file can be read again, a click shows it completely.
    mainfo->sgFilesOnCellEvent(0, 0);
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(mainfo->sgAllTags->RowCount(), 19);
    EXPECT_TRUE(mainfo->TagViewShowsCurrentFile());
}

TEST_F(TagViewTest, Id3v1YearThatIsNoWholeNumberShowsNoYear) {
    // Such a year does not stop the filling: the edit keeps 0, everything else shows.
    OpenFile("year.mp3", Cat({Tag(3, Frame(3, "TPE1", Latin1Text("Band"))), FakeAudio(100),
                              V1Block("Title", "Artist", "Album", "19x9", "note", 4, 17)}));
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(Text(mainfo->seV31Title), "Title");
    EXPECT_EQ(Text(mainfo->seV31Artist), "Artist");
    EXPECT_EQ(Text(mainfo->seV31Album), "Album");
    EXPECT_EQ(mainfo->ieV31Year->Value(), 0);
    EXPECT_EQ(mainfo->lbV1genres->ItemIndex(), 17);
    EXPECT_EQ(mainfo->ieV31Track->Value(), 4);
    EXPECT_EQ(Text(mainfo->seV32Artist), "Band");
    // Two rows: the ID3v1 TAG row and the TPE1 frame.
    EXPECT_EQ(mainfo->sgAllTags->RowCount(), 2);
    EXPECT_FALSE(CurrentTag);
    EXPECT_FALSE(LoadingTags);
    EXPECT_TRUE(mainfo->TagViewShowsCurrentFile());
}

// Lives on the test's stack, and its lambdas capture this. The destructor's disconnects make sure
// no signal reaches it after it is gone.
class TFlagWatch {
public:
    // Records, for every change signal of the ten V2 fields, whether the change
    // happened while the tags were being loaded.
    explicit TFlagWatch(tmainfo* f) {
        // The casts give the braced list a single element type so it can be iterated. The
        // connections are kept so that the destructor can remove them.
        for (QLineEdit* e : {static_cast<QLineEdit*>(f->seV32Artist), static_cast<QLineEdit*>(f->seV32OtherArtists),
                             static_cast<QLineEdit*>(f->seV32Title), static_cast<QLineEdit*>(f->seV32Album),
                             static_cast<QLineEdit*>(f->seGenreGroup), static_cast<QLineEdit*>(f->seGenreRefinement)})
            connections.push_back(QObject::connect(e, &QLineEdit::textChanged, [this] { Record(); }));
        for (QSpinBox* e : {static_cast<QSpinBox*>(f->ieV32Track), static_cast<QSpinBox*>(f->ieV32Tracks),
                            static_cast<QSpinBox*>(f->ieV32Year)})
            connections.push_back(QObject::connect(e, &QSpinBox::valueChanged, [this] { Record(); }));
        connections.push_back(
            QObject::connect(f->lbV2Genres, &QComboBox::currentIndexChanged, [this] { Record(); }));
    }
    ~TFlagWatch() {
        // Disconnecting is needed because the lambdas capture this, and a signal that arrives
        // after the watch is destroyed would write to freed memory.
        for (auto& c : connections) QObject::disconnect(c);
    }
    // Each signal bumps exactly one counter, chosen by LoadingTags at the moment the signal
    // arrives.
    void Record() { (LoadingTags ? whileLoading : outsideLoading)++; }
    int whileLoading = 0;
    int outsideLoading = 0;
    std::vector<QMetaObject::Connection> connections;
};

TEST_F(TagViewTest, SelectionByClickAndByReturnLeavesTheChangeFlagsClear) {
    WriteFile(dir / "a.mp3", Mp3WithTextFrames(3, {{"TPE1", "Alpha"}, {"TRCK", "1/2"}, {"TCON", "(17)"}}));
    WriteFile(dir / "b.mp3", Mp3WithTextFrames(4, {{"TPE1", "Beta"}, {"TIT2", "Second"}, {"TDRC", "2010"}}));
    // The watch connects before any file is opened, so it also sees the changes made by the first
    // load.
    TFlagWatch watch(mainfo);
    // Flags set before the open must all be clear once the first file is shown.
    SetAllFlags();
    OpenFolder();
    ASSERT_EQ(mainfo->sgFiles->RowCount(), 2);
    EXPECT_EQ(Text(mainfo->seV32Artist), "Alpha");
    EXPECT_FALSE(AnyFlagSet());

    // The window must be shown for the table to have geometry and to receive mouse events, key
    // events and focus.
    mainfo->show();
    QTableView* view = mainfo->sgFiles->View();
    const QModelIndex b = view->model()->index(RowOf("b.mp3"), ColFileName);
    // Scrolling keeps the row inside the viewport, so visualRect gives a point that actually hits
    // it.
    view->scrollTo(b);
    SetAllFlags();
    // A press and release on the viewport, which is where the table receives mouse input, at the
    // centre of b's name cell.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, view->visualRect(b).center());
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, view->visualRect(b).center());
    EXPECT_EQ(CurrentFile, U16Path(dir / "b.mp3"));
    EXPECT_EQ(CurrentRow, RowOf("b.mp3"));
    EXPECT_EQ(Text(mainfo->seV32Artist), "Beta");
    EXPECT_EQ(Text(mainfo->seV32Title), "Second");
    EXPECT_EQ(mainfo->ieV32Year->Value(), 2010);
    EXPECT_FALSE(AnyFlagSet());
    EXPECT_FALSE(LoadingTags);
    // The V2 page is active, so its first edit is ready for typing.
    EXPECT_EQ(mainfo->focusWidget(), mainfo->seV32Artist);

    // Return on the focused row shows it.
    mainfo->sgFiles->SetFocusedRow(RowOf("a.mp3"));
    view->setFocus();
    SetAllFlags();
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(CurrentFile, U16Path(dir / "a.mp3"));
    EXPECT_EQ(Text(mainfo->seV32Artist), "Alpha");
    // The empty title shows that the V2 fields are cleared before a.mp3 is filled in, not carried
    // over from b.mp3.
    EXPECT_EQ(Text(mainfo->seV32Title), "");
    EXPECT_EQ(mainfo->ieV32Track->Value(), 1);
    EXPECT_EQ(mainfo->ieV32Tracks->Value(), 2);
    EXPECT_EQ(mainfo->lbV2Genres->ItemIndex(), 17);
    EXPECT_FALSE(AnyFlagSet());
    EXPECT_FALSE(LoadingTags);

    // Every value change of the ten fields happened while the tags were loading.
    EXPECT_GT(watch.whileLoading, 0);
    EXPECT_EQ(watch.outsideLoading, 0);
    EXPECT_TRUE(modal->messages.empty());
}

TEST_F(TagViewTest, NextFileHidesTheStatusPageAndResetsTheCommentColumn) {
    // A 2.4 tag with a TYER, which 2.4 does not allow, and a 700-character comment, so a.mp3 shows
    // the Status page and a wide comment column.
    WriteFile(dir / "a.mp3", Cat({Tag(4, Cat({Frame(4, "TYER", Latin1Text("1999")),
                                             Frame(4, "COMM", Comm("eng", "", std::string(700, 'y')))})),
                                  FakeAudio(100)}));
    WriteFile(dir / "b.mp3", Mp3WithTextFrames(4, {{"TPE1", "Beta"}}));
    // Sort order puts a.mp3 first, so the open shows it.
    OpenFolder();
    ASSERT_EQ(CurrentFile, U16Path(dir / "a.mp3"));
    EXPECT_TRUE(StatusPageShown());
    EXPECT_EQ(mainfo->sgV32Comment->ColumnWidth(3), 712);

    // Both the focused row and the cell event point at b.mp3.
    mainfo->sgFiles->SetFocusedRow(RowOf("b.mp3"));
    mainfo->sgFilesOnCellEvent(RowOf("b.mp3"), 0);
    EXPECT_EQ(CurrentFile, U16Path(dir / "b.mp3"));
    EXPECT_FALSE(StatusPageShown());
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(mainfo->tbwAudio->ActivePage(), mainfo->tpgV2TextTags);
    // The comment column falls back to 542 when the new file has no comment.
    EXPECT_EQ(mainfo->sgV32Comment->ColumnWidth(3), 542);
    EXPECT_EQ(mainfo->sgV32Comment->RowCount(), 0);
    EXPECT_TRUE(modal->messages.empty());
}

TEST_F(TagViewTest, VersionBoxesShowAndHideTheirEdits) {
    OpenFile("a.mp3", RichV24File());
    // setChecked emits the box's toggle signal, which hides or shows the edits without a click.
    mainfo->beV32Tags->setChecked(false);
    ExpectShown(V2Edits(), false);
    // The labels of the hidden edits go with them; the buttons stay.
    ExpectShown({mainfo->lblV32Artist, mainfo->lblV32Of, mainfo->lblGroup, mainfo->lblV32Comment}, false);
    ExpectShown({mainfo->btnUpdate, mainfo->btnV32Copy, mainfo->rbV32DataFrom}, true);
    mainfo->beV32Tags->setChecked(true);
    ExpectShown(V2Edits(), true);
    mainfo->beV31Tags->setChecked(false);
    ExpectShown(V1Edits(), false);
    ExpectShown({mainfo->lblV31Artist, mainfo->lblV31Comment}, false);
    ExpectShown({mainfo->btnV31Update, mainfo->btnV31Copy}, true);
    mainfo->beV31Tags->setChecked(true);
    ExpectShown(V1Edits(), true);
    // Re-ticking shows the labels of both sets again.
    ExpectShown({mainfo->lblV31Artist, mainfo->lblV32Artist}, true);
    // Unticking a box is the user's edit: the view still names the loaded file.
    EXPECT_TRUE(mainfo->TagViewShowsCurrentFile());
}

TEST_F(TagViewTest, EmptiedListOrAnotherCurrentFileIsNotTheLoadedView) {
    OpenFile("a.mp3", RichV24File());
    ASSERT_TRUE(mainfo->TagViewShowsCurrentFile());
    // A batch command works on other files through CurrentFile.
    CurrentFile = U16Path(dir / "other.mp3");
    EXPECT_FALSE(mainfo->TagViewShowsCurrentFile());
    CurrentFile = U16Path(dir / "a.mp3");
    EXPECT_TRUE(mainfo->TagViewShowsCurrentFile());
    // An Open into a folder without MP3 files empties the list; nothing is shown.
    fs::create_directory(dir / "empty");
    AnswerFolder(dir / "empty");
    mainfo->mnuFileOpenNoSubdirectories->trigger();
    EXPECT_EQ(mainfo->sgFiles->RowCount(), 0);
    // Emptying the list also clears TagViewLoadedFile.
    EXPECT_TRUE(mainfo->TagViewLoadedFile.empty());
    EXPECT_FALSE(mainfo->TagViewShowsCurrentFile());
}

TEST_F(TagViewTest, TextListsShowEveryValue) {
    // A 2.4 text list and a user text with several values: every value is shown,
    // joined by " / ", in the common field and in the "All tags" grid.
    const Bytes frames = Cat({
        Frame(4, "TPE1", Cat({B({0}), Str(std::string("A\0B\0", 4))})),
        Frame(4, "TXXX", Cat({B({0}), Str(std::string("PERFORMER\0Ann\0Bob", 17))})),
        Frame(4, "TLAN", Cat({B({0}), Str(std::string("eng\0deu", 7))})),
    });
    OpenFile("lists.mp3", Cat({Tag(4, frames), FakeAudio(100)}));
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(Utf8(mainfo->seV32Artist->Value()), "A / B");
    ASSERT_EQ(mainfo->sgAllTags->RowCount(), 3);
    EXPECT_EQ(Utf8(mainfo->sgAllTags->Cell(5, 0)), "A / B");
    // The first TXXX string is the description, joined to the values by ": ", and the remaining
    // strings are its values.
    EXPECT_EQ(Utf8(mainfo->sgAllTags->Cell(5, 1)), "PERFORMER: Ann / Bob");
    EXPECT_EQ(Utf8(mainfo->sgAllTags->Cell(5, 2)), "eng / deu");
}
}  // namespace
