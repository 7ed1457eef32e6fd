// Mass tagging: the dialog's values written into every listed file (existing frames
// changed, missing ones created, the year into TYER or TDRC by the tag's version, the
// genre replacing every entry), the count summary, the list reload, the files
// that cannot be read, changed or saved, and what the window shows while it runs.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <filesystem>
#include <map>

#include "AppTestSupport.h"
#include "DialogAnswers.h"
#include "MainForm.h"
#include "MainState.h"
#include "StringGrid.h"
#include "ToolsForm.h"
#include "id3/ContentFrame.h"
#include "id3/EncodingFrame.h"
#include "id3/TextFrames.h"
#include "platform/Text.h"
#include "support/Oracle.h"

namespace fs = std::filesystem;

namespace {

// A file read back by a new tag object.
struct TReadBack {
    explicit TReadBack(const fs::path& p) : tag(U16Path(p)) {}
    std::string Text(const char* id) {
        TBaseFrame* f = tag.FindFrame(id, 1);
        if (!f) return "<none>";
        auto* t = dynamic_cast<TBaseTxxxFrame*>(f);
        return t ? Utf16ToUtf8(t->GetText()) : "<not text>";
    }
    TTextEncoding Encoding(const char* id) {
        auto* f = dynamic_cast<TEncodingFrame*>(tag.FindFrame(id, 1));
        return f ? f->Encoding : teUnknown;
    }
    std::vector<std::string> Genres() {
        std::vector<std::string> r;
        if (auto* f = dynamic_cast<TTCONFrame*>(tag.FindFrame("TCON", 1)))
            for (int i = 0; i < f->GetEntryCount(); ++i)
                r.push_back(Utf16ToUtf8(f->GetEntry(i)->Content) + "|" + Utf16ToUtf8(f->GetEntry(i)->Refinement));
        return r;
    }
    int Count(const char* id) {
        int n = 0;
        for (const auto& f : tag.Frames)
            if (f->GetFrameID() == id) ++n;
        return n;
    }
    TID3v2Class tag;
};

class MassTagTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        dir = fs::canonical(tmp.Path());
    }
    void Put(const std::string& name, const Bytes& bytes) {
        WriteFile(dir / name, bytes);
        before[name] = bytes;
    }
    // Three songs listed in the window on the screen.
    void ShowThreeSongs() {
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) Put(name, Mp3WithTextFrames(3, {{"TIT2", name}}));
        mainfo->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mainfo));
        OpenFolder();
    }
    void OpenFolder() {
        AnswerFolder(dir);
        mainfo->mnuFileOpenNoSubdirectories->trigger();
        ASSERT_TRUE(mainfo->ToolsEnabled());
        TakeMessages();
    }
    std::shared_ptr<MassTagSeen> RunMassTag(const MassTagInput& input, DialogExit exit = DialogExit::OK) {
        auto seen = AnswerMassTagDialog(*modal, input, exit);
        mainfo->mnuToolsMassTag->trigger();
        return seen;
    }
    bool Unchanged(const std::string& name) { return ReadFile(dir / name) == before.at(name); }
    bool AudioKept(const std::string& name) { return AudioOf(ReadFile(dir / name)) == AudioOf(before.at(name)); }
    std::vector<std::string> FolderNames() {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(dir)) r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    TempDir tmp;
    fs::path dir;
    std::map<std::string, Bytes> before;
};

Bytes Utf16BomText(const std::u16string& text) {
    Bytes b{1, 0xFF, 0xFE};
    for (char16_t c : text) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}

TEST_F(MassTagTest, WritesTheValuesIntoEveryFileAndReloadsTheList) {
    // 2.3 with every field present: changed in place.
    Put("a.mp3", Cat({Tag(3, Cat({Frame(3, "TPE1", Latin1Text("Old")), Frame(3, "TALB", Utf16BomText(u"Old disc")),
                                  Frame(3, "TIT2", Latin1Text("Keep me")), Frame(3, "TYER", Latin1Text("1999")),
                                  Frame(3, "TCON", Latin1Text("(17)(13)Pop"))}),
                          64),
                      FakeAudio(300, 1), V1Block("t", "a", "b", "1999", "c", 1, 17)}));
    // No ID3v2 tag at all: becomes 2.4 with a TDRC.
    Put("b.mp3", FakeAudio(400, 2));
    // 2.4 without a year, and 2.4 with a full date in TDRC.
    Put("c.mp3", Cat({Tag(4, Frame(4, "TIT2", Latin1Text("Four"))), FakeAudio(200, 3)}));
    Put("d.mp3", Cat({Tag(4, Cat({Frame(4, "TDRC", Latin1Text("1980-05-06")),
                                  Frame(4, "TCON", Str(std::string("\0Rock\0Pop", 9)))})),
                      FakeAudio(200, 4)}));
    // 2.3 without a year; 2.2, saved as 2.3.
    Put("e.mp3", Cat({Tag(3, Frame(3, "TIT2", Latin1Text("Three"))), FakeAudio(200, 5)}));
    Put("f.mp3", Cat({Tag(2, Cat({Frame(2, "TT2", Latin1Text("Two")), Frame(2, "TP1", Latin1Text("Old"))})),
                      FakeAudio(200, 6)}));
    // A date frame of the other version, as other taggers leave them: the year goes
    // into the version's own frame, the other frame keeps no old year, and the file
    // is tagged.
    Put("g.mp3", Cat({Tag(4, Cat({Frame(4, "TYER", Latin1Text("1999")), Frame(4, "TDAT", Latin1Text("0605"))})),
                      FakeAudio(200, 7)}));
    Put("h.mp3", Cat({Tag(3, Frame(3, "TDRC", Latin1Text("2010-05-06"))), FakeAudio(200, 8)}));
    OpenFolder();

    std::vector<std::string> rows;
    for (int i = 0; i < mainfo->sgFiles->RowCount(); ++i) rows.push_back(Utf8(mainfo->sgFiles->Cell(ColFileName, i)));
    QSignalSpy status(mainfo->sdMessage, &TStatusField::textChanged);
    auto seen = RunMassTag({.artist = QString::fromUtf8("Band \xE2\x99\xAB"), .album = "Disc", .year = 2005,
                            .genre = "Jazz"});
    // Progress: one status text per file, in the list's order, with how far the run is.
    std::vector<std::string> tagging, expectedTagging;
    for (const auto& args : status)
        if (args[0].toString().startsWith("Tagging ")) tagging.push_back(Utf8(args[0].toString()));
    for (const std::string& name : rows)
        expectedTagging.push_back("Tagging " + std::to_string(expectedTagging.size() + 1) + " of 8: " + Path(name));
    EXPECT_EQ(tagging, expectedTagging);
    // The dialog was emptied before it was shown.
    EXPECT_TRUE(seen->shown);
    EXPECT_EQ(seen->artist, "");
    EXPECT_EQ(seen->album, "");
    EXPECT_EQ(seen->year, 0);
    EXPECT_EQ(seen->genre, "");
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total Files: 8, Tagged Files: 8, Untagged Files: 0"});
    EXPECT_EQ(FilesTotal, 8);
    EXPECT_EQ(FilesDone, 8);

    const std::string artist = "Band \xE2\x99\xAB";
    const std::pair<const char*, int> versions[] = {{"a.mp3", 3}, {"b.mp3", 4}, {"c.mp3", 4},
                                                    {"d.mp3", 4}, {"e.mp3", 3}, {"f.mp3", 3},
                                                    {"g.mp3", 4}, {"h.mp3", 3}};
    for (const auto& [name, major] : versions) {
        SCOPED_TRACE(name);
        TReadBack r(dir / name);
        EXPECT_EQ(r.tag.MajorVersion, major);
        EXPECT_EQ(r.Text("TPE1"), artist);
        EXPECT_EQ(r.Text("TALB"), "Disc");
        EXPECT_EQ(r.Genres(), std::vector<std::string>{"Jazz|"});
        EXPECT_EQ(r.Count("TPE1"), 1);
        EXPECT_EQ(r.Count("TCON"), 1);
        EXPECT_TRUE(AudioKept(name));
    }
    // The year: TYER changed, TDRC's year part changed, new frames by version.
    EXPECT_EQ(TReadBack(dir / "a.mp3").Text("TYER"), "2005");
    EXPECT_EQ(TReadBack(dir / "a.mp3").Text("TDRC"), "<none>");
    EXPECT_EQ(TReadBack(dir / "b.mp3").Text("TDRC"), "2005");
    EXPECT_EQ(TReadBack(dir / "b.mp3").Text("TYER"), "<none>");
    EXPECT_EQ(TReadBack(dir / "c.mp3").Text("TDRC"), "2005");
    EXPECT_EQ(TReadBack(dir / "d.mp3").Text("TDRC"), "2005-05-06");
    EXPECT_EQ(TReadBack(dir / "e.mp3").Text("TYER"), "2005");
    EXPECT_EQ(TReadBack(dir / "e.mp3").Text("TDRC"), "<none>");
    EXPECT_EQ(TReadBack(dir / "f.mp3").Text("TYER"), "2005");
    EXPECT_EQ(TReadBack(dir / "g.mp3").Text("TDRC"), "2005-05-06");
    EXPECT_EQ(TReadBack(dir / "g.mp3").Text("TYER"), "<none>");
    EXPECT_EQ(TReadBack(dir / "g.mp3").Text("TDAT"), "<none>");
    EXPECT_EQ(TReadBack(dir / "h.mp3").Text("TYER"), "2005");
    EXPECT_EQ(TReadBack(dir / "h.mp3").Text("TDAT"), "0605");
    EXPECT_EQ(TReadBack(dir / "h.mp3").Text("TDRC"), "<none>");
    // Both readers show the new year and the kept day and month.
    for (const char* name : {"g.mp3", "h.mp3"}) {
        const std::string mutagen = OracleLines(dir / name), taglib = TagLibLines(dir / name);
        EXPECT_NE(mutagen.find(std::string(name) == "g.mp3" ? "TDRC=2005-05-06" : "TDAT=0605"), std::string::npos)
            << mutagen;
        EXPECT_NE(taglib.find("TDRC=2005-05-06"), std::string::npos) << taglib;
        EXPECT_EQ(mutagen.find("1999"), std::string::npos) << mutagen;
        EXPECT_EQ(taglib.find("2010"), std::string::npos) << taglib;
    }
    // Other frames stay; an existing frame keeps its encoding unless it cannot hold
    // the text: the ISO-8859-1 artist frame could not hold the note sign.
    TReadBack a(dir / "a.mp3");
    EXPECT_EQ(a.Text("TIT2"), "Keep me");
    EXPECT_EQ(a.Encoding("TIT2"), teISO8859_1);
    EXPECT_EQ(a.Encoding("TALB"), teUTF16_BOM);
    EXPECT_EQ(a.Encoding("TPE1"), teUTF16_BOM);
    EXPECT_EQ(TReadBack(dir / "f.mp3").Text("TIT2"), "Two");
    // The ID3v1 block is left as it was.
    const Bytes aNow = ReadFile(dir / "a.mp3");
    EXPECT_EQ(Bytes(aNow.end() - 128, aNow.end()), Bytes(before["a.mp3"].end() - 128, before["a.mp3"].end()));
    // No temporary file is left behind.
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3", "f.mp3", "g.mp3",
                                                       "h.mp3"}));

    // The list was read again: every row shows the new values.
    ASSERT_EQ(mainfo->sgFiles->RowCount(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Utf8(mainfo->sgFiles->Cell(ColArtist, i)), artist);
        EXPECT_EQ(Utf8(mainfo->sgFiles->Cell(ColAlbum, i)), "Disc");
        EXPECT_EQ(Utf8(mainfo->sgFiles->Cell(ColGenre, i)), "Jazz/ ");
    }
    EXPECT_EQ(Utf8(mainfo->sgFiles->frameCaption()), "Songs: 8");
    EXPECT_EQ(mainfo->sgFiles->FocusedRow(), 0);
    EXPECT_EQ(CurrentFile, U16Path(dir / Utf8(mainfo->sgFiles->Cell(ColFileName, 0)).c_str()));
    EXPECT_EQ(Utf8(mainfo->seV32Album->Value()), "Disc");
}

TEST_F(MassTagTest, OnlyTheFilledFieldsAreWritten) {
    const Bytes original = Cat({Tag(3, Cat({Frame(3, "TPE1", Latin1Text("Old")), Frame(3, "TALB", Latin1Text("Album")),
                                            Frame(3, "TYER", Latin1Text("1999"))})),
                                FakeAudio(300)});
    Put("a.mp3", original);
    OpenFolder();
    // Album only; a negative year touches no year frame.
    RunMassTag({.album = "New", .year = -5});
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total Files: 1, Tagged Files: 1, Untagged Files: 0"});
    TReadBack r(dir / "a.mp3");
    EXPECT_EQ(r.Text("TPE1"), "Old");
    EXPECT_EQ(r.Text("TALB"), "New");
    EXPECT_EQ(r.Text("TYER"), "1999");
    EXPECT_EQ(r.Text("TCON"), "<none>");
    EXPECT_TRUE(AudioKept("a.mp3"));
}

TEST_F(MassTagTest, NothingFilledInWritesNoFile) {
    Put("a.mp3", Mp3WithTextFrames(3, {{"TPE1", "A"}, {"TYER", "1999"}}));
    Put("b.mp3", FakeAudio(200));
    Put("c.mp3", Mp3WithTextFrames(4, {{"TPE1", "C"}}));
    OpenFolder();
    for (const int year : {0, -1}) {
        SCOPED_TRACE(year);
        // A file that appeared since the list was read shows that the list is read again.
        WriteFile(dir / ("new" + std::to_string(-year) + ".mp3"), Mp3WithTextFrames(3, {}));
        RunMassTag({.year = year});
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{year == 0
                                                               ? "Total Files: 3, Tagged Files: 0, Untagged Files: 3"
                                                               : "Total Files: 4, Tagged Files: 0, Untagged Files: 4"});
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) EXPECT_TRUE(Unchanged(name)) << name;
        EXPECT_EQ(mainfo->sgFiles->RowCount(), year == 0 ? 4 : 5);
    }
}

TEST_F(MassTagTest, CancelledOrClosedDialogChangesNothing) {
    Put("a.mp3", Mp3WithTextFrames(3, {{"TPE1", "A"}}));
    OpenFolder();
    WriteFile(dir / "later.mp3", Mp3WithTextFrames(3, {}));
    for (const DialogExit exit : {DialogExit::Cancel, DialogExit::CloseWindow}) {
        RunMassTag({.artist = "B", .year = 2000}, exit);
        EXPECT_TRUE(modal->messages.empty());
        EXPECT_TRUE(Unchanged("a.mp3"));
        EXPECT_EQ(mainfo->sgFiles->RowCount(), 1);  // no reload
    }
}

TEST_F(MassTagTest, AnEmptyListGivesZeroCountsAndIsReloaded) {
    OpenFolder();
    WriteFile(dir / "late.mp3", Mp3WithTextFrames(3, {{"TPE1", "Late"}}));
    RunMassTag({.artist = "X"});
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total Files: 0, Tagged Files: 0, Untagged Files: 0"});
    // The file was not listed when the command ran, so it was not tagged; the reload lists it.
    EXPECT_EQ(TReadBack(dir / "late.mp3").Text("TPE1"), "Late");
    EXPECT_EQ(mainfo->sgFiles->RowCount(), 1);
    EXPECT_EQ(Utf8(mainfo->sgFiles->frameCaption()), "Songs: 1");
}

TEST_F(MassTagTest, FilesThatCannotBeReadChangedOrSavedAreReportedAndCountedAsUntagged) {
    for (const char* name : {"good.mp3", "locked.mp3", "shared.mp3", "damaged.mp3", "odd.mp3"})
        Put(name, Mp3WithTextFrames(3, {{"TPE1", name}, {"TIT2", "Song"}}));
    OpenFolder();
    // After the list was read: one file locked by another process, one read by
    // another process (it loads, but cannot be saved), one damaged (a frame runs past
    // the end of the file) and one whose artist frame is compressed (held raw: the
    // new artist replaces it).
    TChildLock exclusive(dir / "locked.mp3", LOCK_EX);
    TChildLock shared(dir / "shared.mp3", LOCK_SH);
    ASSERT_TRUE(exclusive.Locked());
    ASSERT_TRUE(shared.Locked());
    Put("damaged.mp3", Cat({Str("ID3"), B({3, 0, 0}), Syncsafe(1000), Frame(3, "TIT2", Latin1Text("Song")),
                            Str("TPE1"), BE32(50), B({0, 0}), B({0, 'a'})}));
    Put("odd.mp3", Cat({Tag(3, Frame(3, "TPE1", Cat({BE32(6), Bytes{0x78, 0x9C, 1, 2, 3, 4}}), 0, 0x80)),
                        FakeAudio(100)}));

    // The rows in the grid's order when the command ran.
    std::vector<std::string> rows;
    for (int i = 0; i < mainfo->sgFiles->RowCount(); ++i) rows.push_back(Utf8(mainfo->sgFiles->Cell(ColFileName, i)));

    RunMassTag({.artist = "New", .genre = "Jazz"});
    // One summary names every file that was not tagged, with its cause; the
    // engine's own boxes for the same failures are not stacked on it.
    std::vector<std::string> failed;
    for (const std::string& name : rows) {
        const std::string p = "Mass tag ID3 create failed for: " + Path(name) + "  ";
        if (name == "locked.mp3" || name == "shared.mp3")
            failed.push_back(p + "The file is locked by another program.");
        else if (name == "damaged.mp3")
            failed.push_back(p + "Invalid frame data detected.");
    }
    // The reload lists every file again; the files it cannot read were named
    // already.
    EXPECT_EQ(TakeMessages(),
              (std::vector<std::string>{Summary("Total Files: 5, Tagged Files: 2, Untagged Files: 3", failed)}));
    EXPECT_EQ(mainfo->sgFiles->RowCount(), 5);
    EXPECT_EQ(Utf8(mainfo->sgFiles->frameCaption()), "Songs: 5");
    EXPECT_TRUE(mainfo->ToolsEnabled());

    for (const char* name : {"locked.mp3", "shared.mp3", "damaged.mp3"})
        EXPECT_TRUE(Unchanged(name)) << name;
    EXPECT_EQ(TReadBack(dir / "odd.mp3").Text("TPE1"), "New");
    TReadBack good(dir / "good.mp3");
    EXPECT_EQ(good.Text("TPE1"), "New");
    EXPECT_EQ(good.Text("TIT2"), "Song");
    EXPECT_EQ(good.Genres(), std::vector<std::string>{"Jazz|"});
    EXPECT_TRUE(AudioKept("good.mp3"));
    EXPECT_EQ(FolderNames(),
              (std::vector<std::string>{"damaged.mp3", "good.mp3", "locked.mp3", "odd.mp3", "shared.mp3"}));
}

// Names with bytes that are no text in the locale: every row writes its own
// file, once; none is written twice and none is passed over.
TEST_F(MassTagTest, EachFileIsTaggedUnderItsOwnBytes) {
    const std::string names[] = {"a.mp3", "\xF6.mp3", "\xFF.mp3"};
    for (const std::string& name : names)
        Put(name, Mp3WithTextFrames(3, {{"TIT2", "Song " + std::to_string(static_cast<unsigned char>(name[0]))}}));
    OpenFolder();
    ASSERT_EQ(mainfo->sgFiles->RowCount(), 3);
    RunMassTag({.album = "Disc"});
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total Files: 3, Tagged Files: 3, Untagged Files: 0"});
    for (const std::string& name : names) {
        const std::string lines = OracleLines(dir / name);
        EXPECT_NE(lines.find("TALB=Disc\n"), std::string::npos) << lines;
        EXPECT_NE(lines.find("TIT2=Song " + std::to_string(static_cast<unsigned char>(name[0])) + "\n"),
                  std::string::npos)
            << lines;
        EXPECT_TRUE(AudioKept(name));
    }
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"a.mp3", "\xF6.mp3", "\xFF.mp3"}));
    // The reloaded list names the same three files.
    std::vector<std::string> rows;
    for (int i = 0; i < mainfo->sgFiles->RowCount(); ++i)
        rows.push_back(Utf16ToSys(mainfo->sgFiles->Cell(ColFileName, i).toStdU16String()));
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, FolderNames());
}

// Tag from file name on such a name: the file under its own bytes gets the tag,
// and a byte that is no text reaches the tag as U+FFFD, never as a lone surrogate.
TEST_F(MassTagTest, TagFromANameThatIsNotTextWritesReadableText) {
    Put("Band_Disc_T\xF6ne.mp3", Mp3WithTextFrames(3, {}));
    Put("\xFF_x_y.mp3", Mp3WithTextFrames(3, {}));
    OpenFolder();
    AnswerFieldDialog(*modal, {.separator = "_"});
    mainfo->mnuToolsTagFromName->trigger();
    const std::vector<std::string> messages = TakeMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Total files: 2, Files tagged: 2, Files not tagged: 0");
    const std::string first = OracleLines(dir / "Band_Disc_T\xF6ne.mp3");
    EXPECT_EQ(first, "version=2.3\nTALB=Disc\nTIT2=T\xEF\xBF\xBDne\nTPE1=Band\n");
    EXPECT_EQ(OracleLines(dir / "\xFF_x_y.mp3"), "version=2.3\nTALB=x\nTIT2=y\nTPE1=\xEF\xBF\xBD\n");
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"Band_Disc_T\xF6ne.mp3", "\xFF_x_y.mp3"}));
}

}  // namespace

// What the user sees while the work runs: the dialog is gone and the window painted
// over its place before the first file, the status line counts the files, and a
// second OK, a second start of the command or another command while files are
// tagged starts nothing.
TEST_F(MassTagTest, WhileTheWorkRunsTheDialogIsGoneAndTheStatusCountsTheFiles) {
    ShowThreeSongs();
    // The order of what happens: the dialog hides, the main window is painted,
    // the status lines change.
    struct TWatch : QObject {
        std::vector<std::string> seen;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (o == dlgTools && e->type() == QEvent::Hide) seen.push_back("dialog hidden");
            // Any part of the main window but the status line, painted after the
            // dialog hid.
            auto* w = qobject_cast<QWidget*>(o);
            if (w && w->window() == mainfo && w != mainfo->sdMessage && e->type() == QEvent::Paint &&
                !seen.empty() && seen.back() == "dialog hidden")
                seen.push_back("window painted");
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    bool dialogVisible = true, okEnabled = true;
    int files = 0;
    const auto connection = QObject::connect(mainfo->sdMessage, &TStatusField::textChanged, [&](const QString& text) {
        if (!text.startsWith("Tagging ")) return;
        watch.seen.push_back(Utf8(text));
        if (++files > 1) return;
        dialogVisible = dialogVisible && dlgTools->isVisible();
        okEnabled = dlgTools->btnToolsOK->isEnabled();
        // A second OK, the command started again, and commands that would change
        // the list or its files, while the first file is tagged.
        dlgTools->btnToolsOK->click();
        for (QAction* command : {mainfo->mnuToolsMassTag, mainfo->mnuFileOpenNoSubdirectories,
                                 mainfo->mnuToolsRenameFromTags, mainfo->mnuFileExit})
            command->trigger();
    });
    RunMassTag({.artist = "Band"});
    QObject::disconnect(connection);
    qApp->removeEventFilter(&watch);

    EXPECT_FALSE(dialogVisible);
    EXPECT_FALSE(okEnabled);
    EXPECT_EQ(watch.seen, (std::vector<std::string>{"dialog hidden", "window painted",
                                                    "Tagging 1 of 3: " + Path("a.mp3"),
                                                    "Tagging 2 of 3: " + Path("b.mp3"),
                                                    "Tagging 3 of 3: " + Path("c.mp3")}));
    // One run: one summary, each file tagged once; no file dialog, no other form,
    // and the window still open.
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total Files: 3, Tagged Files: 3, Untagged Files: 0"});
    EXPECT_EQ(modal->fileDialogFolderModes.size(), 1u);
    EXPECT_TRUE(mainfo->isVisible());
    EXPECT_EQ(FilesTotal, 3);
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) EXPECT_EQ(TReadBack(dir / name).Text("TPE1"), "Band");

    // The next run finds the dialog ready again.
    auto seen = RunMassTag({.album = "Disc"});
    EXPECT_TRUE(seen->closedByButton);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total Files: 3, Tagged Files: 3, Untagged Files: 0"});
}

// A window the system reports bare while files are tagged (the place of a
// closed dialog, another program's window gone) is painted before the work
// ends, not when the summary comes; the window manager's close meanwhile is
// refused.
TEST_F(MassTagTest, TheWindowIsPaintedBetweenFiles) {
    ShowThreeSongs();
    struct TWatch : QObject {
        std::vector<std::string> seen;
        bool exposed = false;
        bool eventFilter(QObject* o, QEvent* e) override {
            auto* w = qobject_cast<QWidget*>(o);
            // Any part of the window but the status line and what lies behind it,
            // which the status line's own paint repaints.
            if (exposed && w && w->window() == mainfo && w != mainfo->sdMessage && !w->isAncestorOf(mainfo->sdMessage) &&
                e->type() == QEvent::Paint) {
                seen.push_back("window painted");
                exposed = false;
            }
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    const auto connection = QObject::connect(mainfo->sdMessage, &TStatusField::textChanged, [&](const QString& text) {
        if (!text.startsWith("Tagging ")) return;
        watch.seen.push_back(Utf8(text.left(14)));
        if (watch.seen.size() != 2) return;
        // The system's word that the whole window lies bare, as it comes when a
        // window above it goes, while a file takes long enough for the status to
        // be painted.
        // Whatever the window had to paint so far is painted first.
        mainfo->repaint();
        QCoreApplication::postEvent(mainfo->windowHandle(), new QExposeEvent(QRect(QPoint(), mainfo->size())));
        // And the window manager's close, which does not end the window under the work.
        QCoreApplication::postEvent(mainfo->windowHandle(), new QCloseEvent);
        watch.exposed = true;
        QThread::msleep(150);
    });
    RunMassTag({.artist = "Band"});
    QObject::disconnect(connection);
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(watch.seen,
              (std::vector<std::string>{"Tagging 1 of 3", "Tagging 2 of 3", "window painted", "Tagging 3 of 3"}));
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total Files: 3, Tagged Files: 3, Untagged Files: 0"});
    EXPECT_TRUE(mainfo->isVisible());
}

// Counts past a thousand are grouped as everywhere in the window: "Tagging 1,001 of 1,001: …".
TEST_F(MassTagTest, StatusCountsPastAThousandAreGrouped) {
    const Bytes song = Mp3WithTextFrames(3, {{"TIT2", "Song"}});
    for (int i = 0; i < 1001; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "t%04d.mp3", i);
        WriteFile(dir / name, song);
    }
    OpenFolder();
    QSignalSpy status(mainfo->sdMessage, &TStatusField::textChanged);
    RunMassTag({});  // nothing filled in: every file is read, none written
    std::vector<std::string> tagging;
    for (const auto& args : status)
        if (args[0].toString().startsWith("Tagging ")) tagging.push_back(Utf8(args[0].toString()));
    ASSERT_EQ(tagging.size(), 1001u);
    EXPECT_EQ(tagging[0], "Tagging 1 of 1,001: " + Path("t0000.mp3"));
    EXPECT_EQ(tagging[999], "Tagging 1,000 of 1,001: " + Path("t0999.mp3"));
    EXPECT_EQ(tagging[1000], "Tagging 1,001 of 1,001: " + Path("t1000.mp3"));
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total Files: 1001, Tagged Files: 0, Untagged Files: 1001"});
}
