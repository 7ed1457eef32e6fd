// What the tag pages show for values a tag does not have, what Update then
// writes, and what the status line says when Update had to cut a value: a track
// without a total and a song without a year show empty boxes, an Update writes no
// total and no year for them, and an ID3v1 comment cut for the track number is named.
#include <QCheckBox>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <set>

#include "AppTestSupport.h"
#include "MainForm.h"
#include "MainState.h"
#include "support/Oracle.h"
#include "support/V1Oracle.h"

namespace fs = std::filesystem;

namespace {

Bytes Audio() { return FakeAudio(500, 9); }

class FiguresTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        dir = fs::canonical(tmp.Path());
        mainfo->show();
    }
    void OpenFile(const std::string& name, const Bytes& bytes) {
        OpenSingleFile(dir / name, bytes);
        ASSERT_TRUE(mainfo->TagViewShowsCurrentFile());
        ASSERT_TRUE(TakeMessages().empty());
    }
    void ShowPageOf(QWidget* w) {
        for (QWidget* p = w; p; p = p->parentWidget())
            if (mainfo->tbwAudio->indexOf(p) >= 0) mainfo->tbwAudio->setCurrentWidget(p);
    }
    // Types the keys into the box, then Return.
    void Keys(QSpinBox* e, const QString& keys) {
        ShowPageOf(e);
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, keys);
        QTest::keyClick(e, Qt::Key_Return);
    }
    // Empties the box as a user does: a slip of a digit, taken back.
    void Empty(QSpinBox* e) {
        Keys(e, QStringLiteral("7"));
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClick(e, Qt::Key_Return);
    }
    void Press(QAbstractButton* b) {
        ShowPageOf(b);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // What the three number boxes of the V2 page show: track, "of", year.
    std::vector<std::string> Boxes() const {
        return {Utf8(mainfo->ieV32Track->text()), Utf8(mainfo->ieV32Tracks->text()),
                Utf8(mainfo->ieV32Year->text())};
    }
    std::string StatusLine() const { return Utf8(mainfo->sdMessage->text()); }

    TempDir tmp;
    fs::path dir;
};

using Lines = std::set<std::string>;

// Lines of both readers that name the track or a date.
Lines TrackAndDateLines(const std::string& summary) {
    Lines r;
    for (const std::string& l : LineSet(summary))
        for (const char* id : {"TRCK=", "TYER=", "TDRC=", "TDAT=", "TIME="})
            if (l.rfind(id, 0) == 0) r.insert(l);
    return r;
}

}  // namespace

TEST_F(FiguresTest, ValuesTheTagDoesNotHaveShowEmptyBoxesAndUpdateWritesNone) {
    const struct {
        const char* name;
        Bytes file;
        std::vector<std::string> shown;  // track, of, year
    } cases[] = {
        {"2.3, track 1 alone, no year", Mp3WithTextFrames(3, {{"TRCK", "1"}, {"TIT2", "T"}}), {"1", "", ""}},
        {"2.4, track 1 alone, no year", Mp3WithTextFrames(4, {{"TRCK", "1"}, {"TIT2", "T"}}), {"1", "", ""}},
        {"2.3, track 1 of 0, no year", Mp3WithTextFrames(3, {{"TRCK", "1/0"}, {"TIT2", "T"}}), {"1", "", ""}},
        {"2.4, no track, no year", Mp3WithTextFrames(4, {{"TIT2", "T"}}), {"", "", ""}},
        {"no ID3v2 tag", Audio(), {"", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile("s.mp3", c.file);
        EXPECT_EQ(Boxes(), c.shown);

        // The user touches the track and the year and leaves the total and the
        // year empty: the track is written alone, no year at all.
        mainfo->beV32Tags->setChecked(true);
        Keys(mainfo->ieV32Track, QStringLiteral("2"));
        Empty(mainfo->ieV32Year);
        ASSERT_TRUE(mainfo->Changed.Track && mainfo->Changed.Year);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{"2", "", ""}));
        Press(mainfo->btnUpdate);
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
        EXPECT_EQ(StatusLine(), "Tags updated");
        const fs::path p = dir / "s.mp3";
        EXPECT_EQ(TrackAndDateLines(OracleLines(p)), Lines{"TRCK=02"});
        EXPECT_EQ(TrackAndDateLines(TagLibLines(p)), Lines{"TRCK=02"});
        EXPECT_EQ(Boxes(), (std::vector<std::string>{"2", "", ""}));
    }
}

// The year box a user empties on a song that has a year: the year goes, as a
// cleared text field removes its frame; the boxes show what the file holds. A
// date frame the year could not be read from showed an empty box already and
// stays as it was.
TEST_F(FiguresTest, EmptiedYearBoxRemovesTheYearItShowed) {
    const struct {
        const char* name;
        Bytes file;
        bool kept;            // the date frame stays as it was
        const char* allTags;  // its value in the "All tags" grid
    } cases[] = {
        {"2.3 TYER", Mp3WithTextFrames(3, {{"TYER", "1999"}, {"TRCK", "4/9"}}), false, "1999"},
        // The day and time of a 2.3 date go with its year: no reader is left a date without one.
        {"2.3 TYER with TDAT and TIME",
         Mp3WithTextFrames(3, {{"TYER", "1999"}, {"TDAT", "0605"}, {"TIME", "1020"}, {"TRCK", "4/9"}}), false, "1999"},
        {"2.4 TDRC with a day", Mp3WithTextFrames(4, {{"TDRC", "2004-05-06"}, {"TRCK", "4/9"}}), false, "2004"},
        {"2.4 TDRC and TYER", Mp3WithTextFrames(4, {{"TDRC", "2004"}, {"TYER", "2004"}, {"TRCK", "4/9"}}), false,
         "2004"},
        {"2.4 TDRC without a year", Mp3WithTextFrames(4, {{"TDRC", "sometime"}, {"TRCK", "4/9"}}), true, "sometime"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile("y.mp3", c.file);
        const fs::path p = dir / "y.mp3";
        const Lines mutagenBefore = TrackAndDateLines(OracleLines(p)), taglibBefore = TrackAndDateLines(TagLibLines(p));
        ASSERT_GE(taglibBefore.size(), 2u) << "the track and a date";
        EXPECT_EQ(Boxes()[1], "9");
        EXPECT_EQ(Boxes()[2] == "", c.kept);
        // The "All tags" grid shows the date frame's year, or its text when it has none.
        ASSERT_GE(mainfo->sgAllTags->RowCount(), 1);
        EXPECT_EQ(Utf8(mainfo->sgAllTags->Cell(5, 0)), c.allTags);
        Empty(mainfo->ieV32Year);
        Press(mainfo->btnUpdate);
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
        EXPECT_EQ(TrackAndDateLines(OracleLines(p)), c.kept ? mutagenBefore : Lines{"TRCK=4/9"});
        EXPECT_EQ(TrackAndDateLines(TagLibLines(p)), c.kept ? taglibBefore : Lines{"TRCK=4/9"});
        EXPECT_EQ(Boxes(), (std::vector<std::string>{"4", "9", ""}));
    }
}

// ID3v1.1 keeps a track number in the last two bytes of the comment: a longer
// comment is cut to 28 characters, and the status line after Update names the cut.
TEST_F(FiguresTest, Id3v1CommentCutForTheTrackNumberIsNamed) {
    const std::string c29 = "Recorded live at the Old Mill", c30 = c29 + "!", c28 = c29.substr(0, 28);
    const struct {
        const char* name;
        std::string comment;
        int track;          // stored; -1 for an ID3v1.0 block
        QString typedTrack;  // typed into the V1 track box; empty: the title is typed instead
        std::string status, savedComment, savedTrack;
    } cases[] = {
        {"30 characters, track typed", c30, -1, QStringLiteral("7"),
         "Tags updated; ID3v1 comment cut to 28 characters for the track number (\"l!\" lost): \"" + c28 + "\"", c28,
         "7"},
        {"29 characters, track typed", c29, -1, QStringLiteral("7"),
         "Tags updated; ID3v1 comment cut to 28 characters for the track number (\"l\" lost): \"" + c28 + "\"", c28,
         "7"},
        {"28 characters, track typed", c28, -1, QStringLiteral("7"), "Tags updated", c28, "7"},
        {"30 characters, no track", c30, -1, QString(), "Tags updated", c30, ""},
        {"ID3v1.1 with a track, another typed", c28, 3, QStringLiteral("9"), "Tags updated", c28, "9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile("v1.mp3", Cat({Audio(), V1Block("Title", "Band", "Disc", "1999", c.comment, c.track, 17)}));
        ASSERT_EQ(Utf8(mainfo->seV31Comment->text()), c.comment);
        ShowPageOf(mainfo->btnV31Update);
        if (c.typedTrack.isEmpty()) {
            QLineEdit* title = mainfo->seV31Title;
            title->setFocus();
            title->selectAll();
            QTest::keyClicks(title, QStringLiteral("Other"));
        } else {
            Keys(mainfo->ieV31Track, c.typedTrack);
        }
        Press(mainfo->btnV31Update);
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
        EXPECT_EQ(StatusLine(), c.status);
        // The block's 30 comment bytes: the comment, zeros, and for ID3v1.1 a zero
        // and the track byte at the end.
        const Bytes file = ReadFile(dir / "v1.mp3");
        Bytes want(30, 0);
        std::copy(c.savedComment.begin(), c.savedComment.end(), want.begin());
        if (!c.savedTrack.empty()) want[29] = static_cast<uint8_t>(std::stoi(c.savedTrack));
        EXPECT_EQ(Bytes(file.end() - 31, file.end() - 1), want);
        // mutagen reads 28 comment characters beside a track number.
        if (!c.savedTrack.empty()) {
            const std::vector<std::string> lines = MutagenV1Lines(dir / "v1.mp3");
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "COMM=" + c.savedComment), 1);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "TRCK=" + c.savedTrack), 1);
        }
        // The page shows what the file holds now.
        EXPECT_EQ(Utf8(mainfo->seV31Comment->text()), c.savedComment);
    }
}
