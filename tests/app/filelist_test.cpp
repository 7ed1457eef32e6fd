// The file list: the three Open commands, which files are listed, the size and
// song columns, the sort order, the sort field and the failures of an Open.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "AppTestSupport.h"
#include "MainForm.h"
#include "MainState.h"
#include "StringGrid.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

class FileListTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        dir = fs::canonical(tmp.Path());
    }

    void OpenNo(const fs::path& folder) {
        AnswerFolder(folder);
        mainfo->mnuFileOpenNoSubdirectories->trigger();
    }
    void OpenYes(const fs::path& folder) {
        AnswerFolder(folder);
        mainfo->mnuFileOpenWithSubdirectories->trigger();
    }
    void OpenSingle(const fs::path& file) {
        AnswerFile(file);
        mainfo->mnuFileOpenSingle->trigger();
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> r;
        for (int i = 0; i < mainfo->sgFiles->RowCount(); ++i) r.push_back(Utf8(mainfo->sgFiles->Cell(ColFileName, i)));
        return r;
    }
    std::vector<std::string> Col(int col) const {
        std::vector<std::string> r;
        for (int i = 0; i < mainfo->sgFiles->RowCount(); ++i) r.push_back(Utf8(mainfo->sgFiles->Cell(col, i)));
        return r;
    }
    void ExpectSortedGrid() const {
        const TStringGrid* g = mainfo->sgFiles;
        EXPECT_FALSE(g->Model()->Updating());
        for (int i = 1; i < g->RowCount(); ++i) {
            QVector<QString> a, b;
            for (int c = 0; c < 10; ++c) {
                a << g->Cell(c, i - 1);
                b << g->Cell(c, i);
            }
            EXPECT_FALSE(TStringGridModel::RowLess(b, a)) << "rows " << i - 1 << " and " << i << " out of order";
        }
    }
    std::string Caption() const { return Utf8(mainfo->sgFiles->frameCaption()); }

    TempDir tmp;
    fs::path dir;
};

Bytes Mp3(const std::vector<std::pair<std::string, std::string>>& frames) { return Mp3WithTextFrames(3, frames); }

TEST_F(FileListTest, OpenNoSubdirectoriesListsTheMp3FilesOfTheFolder) {
    WriteFile(dir / "a.mp3", Mp3({{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", "Tune"}, {"TCON", "(17)Live"}}));
    // A 2.4 genre frame with two strings: Rock and Pop, neither with a refinement.
    WriteFile(dir / "SONG.MP3",
              Cat({Tag(4, Cat({Frame(4, "TPE1", Latin1Text("Artist2")), Frame(4, "TCON", Str(std::string("\0Rock\0Pop", 9)))})),
                   FakeAudio(100)}));
    WriteFile(dir / ".hidden.mp3", FakeAudio(300));
    WriteFile(dir / "ro.mp3", Mp3({{"TPE1", "Zed"}}));
    fs::permissions(dir / "ro.mp3", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    for (const char* skipped : {"song.mp3.bak", "song.mp3x", ".mp3", "b.txt", "mp3"})
        WriteFile(dir / skipped, Mp3({{"TPE1", "Skipped"}}));
    fs::create_directory(dir / "album.mp3");
    WriteFile(dir / "album.mp3" / "inner.mp3", Mp3({{"TPE1", "Inner"}}));

    dir /= "";  // the dialog's answer ends in "/" here; the folder itself becomes current
    OpenNo(dir.parent_path());
    const std::string folder = dir.parent_path().string();

    EXPECT_TRUE(modal->messages.empty()) << modal->messages[0];
    EXPECT_EQ(modal->fileDialogFolderModes, std::vector<bool>{true});
    EXPECT_EQ(Names(), (std::vector<std::string>{".hidden.mp3", "SONG.MP3", "a.mp3", "ro.mp3"}));
    EXPECT_EQ(RowTexts(mainfo->sgFiles, 2),
              (std::vector<std::string>{"Band", "Band", "Disc", "Tune", "Rock/Live ", "0.00 MB", "", "", folder, "a.mp3"}));
    EXPECT_EQ(RowTexts(mainfo->sgFiles, 1), (std::vector<std::string>{"Artist2", "Artist2", "", "", "Rock/ Pop/ ",
                                                                       "0.00 MB", "", "", folder, "SONG.MP3"}));
    EXPECT_EQ(RowTexts(mainfo->sgFiles, 0),
              (std::vector<std::string>{"", "", "", "", "", "0.00 MB", "", "", folder, ".hidden.mp3"}));
    EXPECT_EQ(Caption(), "Songs: 4");
    EXPECT_TRUE(mainfo->ToolsEnabled());
    EXPECT_EQ(OpenMode, "No");
    EXPECT_EQ(Utf8(CurrentDir), folder + "/");
    EXPECT_EQ(fs::current_path(), dir.parent_path());
    for (QWidget* w : {static_cast<QWidget*>(mainfo->sdMessage), static_cast<QWidget*>(mainfo->lbSortBy),
                       static_cast<QWidget*>(mainfo->sgFiles), static_cast<QWidget*>(mainfo->tbwAudio),
                       static_cast<QWidget*>(mainfo->spltSongsTags)})
        EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
    EXPECT_EQ(mainfo->tbwAudio->ActivePage(), mainfo->tpgV2TextTags);
    // The first row in sort order is the one whose tags are shown.
    EXPECT_EQ(mainfo->sgFiles->FocusedRow(), 0);
    EXPECT_EQ(CurrentFile, U16Path(dir / ".hidden.mp3"));
    ExpectSortedGrid();
}

TEST_F(FileListTest, OpenWithSubdirectoriesScansTheTreeButNoLinkedFolder) {
    WriteFile(dir / "x.mp3", Mp3({}));
    fs::create_directories(dir / "album.mp3" / "deeper");
    WriteFile(dir / "album.mp3" / "y.mp3", Mp3({}));
    WriteFile(dir / "album.mp3" / "deeper" / "z.MP3", Mp3({}));
    // A link back to the top must not make the scan endless; a link to a folder is
    // not entered, a link to a file is listed.
    fs::create_directory_symlink(dir, dir / "album.mp3" / "loop");
    fs::create_directory_symlink(dir / "album.mp3", dir / "link.mp3");
    fs::create_symlink(dir / "x.mp3", dir / "alias.mp3");

    OpenYes(dir);
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(Names(), (std::vector<std::string>{"alias.mp3", "x.mp3", "y.mp3", "z.MP3"}));
    EXPECT_EQ(Col(ColFolder), (std::vector<std::string>{dir.string(), dir.string(), (dir / "album.mp3").string(),
                                                        (dir / "album.mp3" / "deeper").string()}));
    EXPECT_EQ(Caption(), "Songs: 4");
    EXPECT_EQ(OpenMode, "Yes");
    EXPECT_EQ(fs::current_path(), dir);
}

TEST_F(FileListTest, OpenSingleFileMatchesTheChosenNameLiterally) {
    for (const char* name : {"a*.mp3", "ab.mp3", "[x].mp3", "x.mp3", "a?.mp3", "notes.txt"})
        WriteFile(dir / name, Mp3({{"TPE1", name}}));
    fs::create_directory(dir / "sub");
    WriteFile(dir / "sub" / "x.mp3", Mp3({}));

    OpenSingle(dir / "[x].mp3");
    EXPECT_EQ(Names(), std::vector<std::string>{"[x].mp3"});
    EXPECT_EQ(Col(ColArtist), std::vector<std::string>{"[x].mp3"});
    EXPECT_EQ(Utf8(CurrentDir), dir.string() + "/");
    EXPECT_EQ(OpenMode, "Single");

    OpenSingle(dir / "a*.mp3");
    EXPECT_EQ(Names(), std::vector<std::string>{"a*.mp3"});
    OpenSingle(dir / "a?.mp3");
    EXPECT_EQ(Names(), std::vector<std::string>{"a?.mp3"});
    EXPECT_EQ(Caption(), "Songs: 1");
    // A reload in single-file mode reads the chosen path again.
    mainfo->ReloadList("Single");
    EXPECT_EQ(Names(), std::vector<std::string>{"a?.mp3"});

    OpenSingle(dir / "notes.txt");
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(Caption(), "Songs: 0");
    EXPECT_TRUE(mainfo->ToolsEnabled());
    EXPECT_EQ(modal->fileDialogFolderModes, (std::vector<bool>{false, false, false, false}));
    EXPECT_TRUE(modal->messages.empty());
}

TEST_F(FileListTest, CancelledOpenKeepsTheListAndLeavesToolsDisabled) {
    CancelFileDialog();
    mainfo->mnuFileOpenNoSubdirectories->trigger();
    EXPECT_TRUE(mainfo->sgFiles->isHidden());
    EXPECT_FALSE(mainfo->ToolsEnabled());
    EXPECT_EQ(OpenMode, "No");

    WriteFile(dir / "a.mp3", Mp3({{"TPE1", "A"}}));
    OpenNo(dir);
    ASSERT_TRUE(mainfo->ToolsEnabled());
    mainfo->tbwAudio->SetActivePage(mainfo->tpgV1TextTags);

    CancelFileDialog();
    mainfo->mnuFileOpenWithSubdirectories->trigger();
    EXPECT_FALSE(mainfo->ToolsEnabled());
    EXPECT_EQ(OpenMode, "Yes");
    EXPECT_EQ(Names(), std::vector<std::string>{"a.mp3"});
    EXPECT_EQ(Caption(), "Songs: 1");
    EXPECT_EQ(mainfo->tbwAudio->ActivePage(), mainfo->tpgV2TextTags);
    EXPECT_TRUE(modal->messages.empty());
}

TEST_F(FileListTest, FolderWithoutMp3FilesGivesAnEmptyList) {
    WriteFile(dir / "readme.txt", Bytes{1, 2, 3});
    OpenNo(dir);
    EXPECT_EQ(mainfo->sgFiles->RowCount(), 0);
    EXPECT_EQ(Caption(), "Songs: 0");
    EXPECT_TRUE(mainfo->ToolsEnabled());
    EXPECT_TRUE(CurrentFile.empty());  // no tags shown
    EXPECT_EQ(mainfo->sgFiles->FocusedRow(), -1);
}

TEST(SizeTextTest, MegabytesWithTwoDecimalsRoundedDown) {
    const std::pair<uint64_t, const char*> cases[] = {
        {1048576, "1.00 MB"},   {4000000, "3.81 MB"}, {22000000, "20.98 MB"}, {123456789, "117.73 MB"},
        {5000000000ull, "4768.37 MB"},
        // Under 1 MB the whole megabytes are 0 and the hundredths keep their leading zero.
        {440000, "0.41 MB"}, {33000, "0.03 MB"}, {40000, "0.03 MB"}, {104858, "0.10 MB"}, {1048575, "0.99 MB"},
        {10485, "0.00 MB"}, {0, "0.00 MB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes).toStdString(), text) << bytes;
}

TEST_F(FileListTest, SizeColumnComesFromTheFileSize) {
    WriteFile(dir / "big.mp3", Mp3({{"TPE1", "Big"}}));
    fs::resize_file(dir / "big.mp3", 22000000);  // sparse: the tag stays at the start
    WriteFile(dir / "small.mp3", Mp3({{"TPE1", "Big"}}));
    fs::resize_file(dir / "small.mp3", 33000);
    OpenNo(dir);
    // Rows alike up to the size column are ordered by it: the smaller file first.
    EXPECT_EQ(Col(ColFileSize), (std::vector<std::string>{"0.03 MB", "20.98 MB"}));
    EXPECT_EQ(Col(ColFileName), (std::vector<std::string>{"small.mp3", "big.mp3"}));
    EXPECT_EQ(Col(ColArtist), (std::vector<std::string>{"Big", "Big"}));
}

TEST_F(FileListTest, RowsSortByTheSortKeyThenTheFollowingColumnsCaseSensitive) {
    WriteFile(dir / "1.mp3", Mp3({{"TPE1", "band"}}));
    WriteFile(dir / "2.mp3", Mp3({{"TPE1", "Band"}, {"TALB", "Z"}}));
    WriteFile(dir / "3.mp3", Mp3({{"TPE1", "Band"}, {"TALB", "A"}}));
    WriteFile(dir / "4.mp3", Mp3({{"TIT2", "No artist"}}));
    OpenNo(dir);
    EXPECT_EQ(Names(), (std::vector<std::string>{"4.mp3", "3.mp3", "2.mp3", "1.mp3"}));
    EXPECT_EQ(Col(ColSortKey), (std::vector<std::string>{"", "Band", "Band", "band"}));
    EXPECT_EQ(Utf8(mainfo->sgFiles->Header(0)), "Artist");
}

TEST_F(FileListTest, SortFieldRefillsTheKeyColumnWithProgress) {
    const char* genres[] = {"Rock", "Pop", "Jazz", "Blues", "Metal"};
    for (int i = 0; i < 25; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.mp3", i);
        WriteFile(dir / name, Mp3({{"TPE1", "Artist " + std::to_string(24 - i)}, {"TCON", genres[i % 5]}}));
    }
    OpenNo(dir);
    ASSERT_EQ(mainfo->sgFiles->RowCount(), 25);
    mainfo->SetStatus("before sorting");

    QSignalSpy status(mainfo->sdMessage, &TStatusField::textChanged);
    mainfo->lbSortBy->setCurrentIndex(3);  // the user picks "Genre"
    std::vector<std::string> shown;
    for (const auto& args : status) shown.push_back(Utf8(args[0].toString()));
    EXPECT_EQ(shown, (std::vector<std::string>{"Sorting 0", "Sorting 10", "Sorting 20", "before sorting"}));
    EXPECT_EQ(Utf8(mainfo->sgFiles->Header(0)), "Genre");
    EXPECT_EQ(Col(ColSortKey), Col(ColGenre));
    EXPECT_EQ(mainfo->sgFiles->Cell(ColSortKey, 0), "Blues/ ");
    EXPECT_EQ(mainfo->sgFiles->Cell(ColSortKey, 24), "Rock/ ");
    EXPECT_TRUE(mainfo->btnSortByCancel->isHidden());
    EXPECT_FALSE(SortCancelled);
    ExpectSortedGrid();

    // A later Open keeps the chosen field.
    OpenNo(dir);
    EXPECT_EQ(Utf8(mainfo->sgFiles->Header(0)), "Genre");
    EXPECT_EQ(Col(ColSortKey), Col(ColGenre));
    ExpectSortedGrid();

    mainfo->lbSortBy->setCurrentIndex(0);
    EXPECT_EQ(Utf8(mainfo->sgFiles->Header(0)), "Artist");
    EXPECT_EQ(Col(ColSortKey), Col(ColArtist));
    EXPECT_EQ(mainfo->sgFiles->Cell(ColArtist, 0), "Artist 0");
    EXPECT_TRUE(modal->messages.empty());
}

TEST_F(FileListTest, SortFieldOnAnEmptyGridChangesOnlyTheHeader) {
    mainfo->lbSortBy->setCurrentIndex(2);
    EXPECT_EQ(Utf8(mainfo->sgFiles->Header(0)), "Song");
    EXPECT_EQ(mainfo->sgFiles->RowCount(), 0);
    EXPECT_EQ(mainfo->sdMessage->text(), "");
    EXPECT_TRUE(modal->messages.empty());
}

TEST_F(FileListTest, FilesWhoseTagsCannotBeReadKeepTheirRowsAndAreReportedOnce) {
    WriteFile(dir / "a.mp3", Mp3({{"TPE1", "A"}}));
    WriteFile(dir / "b.mp3", Mp3({{"TPE1", "B"}}));
    WriteFile(dir / "c.mp3", Mp3({{"TPE1", "C"}}));
    // A tag whose frame runs past the end of the file.
    WriteFile(dir / "d.mp3", Cat({Str("ID3"), B({3, 0, 0}), Syncsafe(1000), Frame(3, "TIT2", Latin1Text("Song")),
                                  Str("TPE1"), BE32(50), B({0, 0}), B({0, 'a'})}));
    // Another program holds b.mp3 locked, so the engine cannot read it.
    TChildLock lock(dir / "b.mp3", LOCK_EX);
    ASSERT_TRUE(lock.Locked());
    OpenNo(dir);
    // One box for the whole Open, each file with its cause; the engine's own
    // boxes are not stacked on it.
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Files and folders that could not be read: 2\n" + (dir / "b.mp3").string() +
                                                       "  The file is locked by another program.\n" +
                                                       (dir / "d.mp3").string() + "  Invalid frame data detected."});
    // Every row is kept, with size, folder and name; the files that could not be
    // read have empty song columns and sort first.
    EXPECT_EQ(Names(), (std::vector<std::string>{"b.mp3", "d.mp3", "a.mp3", "c.mp3"}));
    EXPECT_EQ(Col(ColArtist), (std::vector<std::string>{"", "", "A", "C"}));
    EXPECT_EQ(Col(ColFolder), std::vector<std::string>(4, dir.string()));
    EXPECT_EQ(Col(ColFileSize)[1], "0.00 MB");
    EXPECT_EQ(Caption(), "Songs: 4");
    EXPECT_TRUE(mainfo->ToolsEnabled());
    EXPECT_EQ(fs::current_path(), dir);
    ExpectSortedGrid();
    // The first row is focused; its tags could not be shown, so nothing can be written to it.
    EXPECT_EQ(mainfo->sgFiles->FocusedRow(), 0);
    EXPECT_FALSE(mainfo->TagViewShowsCurrentFile());

    // A reload reports the same way, once.
    mainfo->ReloadList("No");
    EXPECT_EQ(TakeMessages().size(), 1u);
    EXPECT_EQ(Caption(), "Songs: 4");

    lock.Release();
    OpenNo(dir);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Files and folders that could not be read: 1\n" + (dir / "d.mp3").string() +
                                                       "  Invalid frame data detected."});
    EXPECT_EQ(Col(ColArtist), (std::vector<std::string>{"", "A", "B", "C"}));
    EXPECT_TRUE(mainfo->ToolsEnabled());
}


TEST_F(FileListTest, EntriesThatCannotBeReadAreReportedAndTheOpenGoesOn) {
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    WriteFile(dir / "a.mp3", Mp3({{"TPE1", "A"}}));
    fs::create_symlink(dir / "missing", dir / "dangling.mp3");
    fs::create_directory(dir / "sub");
    WriteFile(dir / "sub" / "b.mp3", Mp3({{"TPE1", "B"}}));
    fs::create_symlink(dir / "sub" / "missing", dir / "sub" / "gone.mp3");
    fs::create_directory(dir / "closed");
    WriteFile(dir / "closed" / "c.mp3", Mp3({{"TPE1", "C"}}));
    fs::permissions(dir / "closed", fs::perms::none);
    // A list that is already shown: the Open must replace it.
    WriteFile(dir / "sub" / "old.mp3", Mp3({{"TPE1", "Old"}}));
    OpenNo(dir / "sub");
    fs::remove(dir / "sub" / "old.mp3");
    TakeMessages();

    const std::string report = "Files and folders that could not be read: 3\n" + (dir / "closed").string() +
                               "  No permission to enter the folder.\n" + (dir / "dangling.mp3").string() +
                               "  The link names nothing that exists.\n" + (dir / "sub" / "gone.mp3").string() +
                               "  The link names nothing that exists.";
    {
        TAsUser user;
        OpenYes(dir);
    }
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{report});
    // Every readable file is listed with its tags, and the Open ended as usual.
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(Col(ColArtist), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Caption(), "Songs: 2");
    EXPECT_TRUE(mainfo->ToolsEnabled());
    EXPECT_EQ(CurrentFile, U16Path(dir / "a.mp3"));
    EXPECT_TRUE(mainfo->TagViewShowsCurrentFile());
    EXPECT_EQ(Utf8(mainfo->seV32Artist->Value()), "A");
    EXPECT_EQ(fs::current_path(), dir);
    EXPECT_FALSE(mainfo->sgFiles->Model()->Updating());

    // A reload (as after Rename or Split) goes on the same way.
    {
        TAsUser user;
        mainfo->ReloadList("Yes");
    }
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{report});
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    fs::permissions(dir / "closed", fs::perms::owner_all);
}

TEST_F(FileListTest, AfterAnOpenTheListHasTheFocus) {
    WriteFile(dir / "a.mp3", Mp3({{"TPE1", "A"}}));
    WriteFile(dir / "b.mp3", Mp3({{"TPE1", "B"}}));
    mainfo->show();
    OpenNo(dir);
    QTableView* view = mainfo->sgFiles->View();
    // The widget that holds the window's focus (not the Artist field).
    EXPECT_EQ(mainfo->focusWidget(), view);
    // The arrow key moves to the next file and shows it.
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(CurrentFile, U16Path(dir / "b.mp3"));
}

TEST_F(FileListTest, FrameHeldAsStoredBytesLeavesItsColumnEmpty) {
    // A compressed artist frame is held as raw bytes, not as a text frame.
    const Bytes compressedArtist = Frame(3, "TPE1", Cat({BE32(6), Bytes{0x78, 0x9C, 1, 2, 3, 4}}), 0, 0x80);
    WriteFile(dir / "a.mp3", Cat({Tag(3, Cat({Frame(3, "TCON", Latin1Text("(17)")), compressedArtist,
                                              Frame(3, "TIT2", Latin1Text("Tune"))})),
                                  FakeAudio(100)}));
    WriteFile(dir / "b.mp3", Mp3({{"TPE1", "B"}, {"TIT2", "Other"}}));
    OpenNo(dir);
    // Its value cannot be shown, but it is no failure: the other columns are filled.
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
    EXPECT_EQ(RowTexts(mainfo->sgFiles, 0),
              (std::vector<std::string>{"", "", "", "Tune", "Rock/ ", "0.00 MB", "", "", dir.string(), "a.mp3"}));
    EXPECT_EQ(Col(ColSong), (std::vector<std::string>{"Tune", "Other"}));
    EXPECT_EQ(Caption(), "Songs: 2");
    EXPECT_TRUE(mainfo->ToolsEnabled());
}

TEST_F(FileListTest, NonAsciiNamesAreListedAndRead) {
    WriteFile(dir / "Caf\xC3\xA9 \xE2\x99\xAB.mp3", Mp3({{"TPE1", "Caf\xE9"}}));
    OpenNo(dir);
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(Names(), std::vector<std::string>{"Caf\xC3\xA9 \xE2\x99\xAB.mp3"});
    EXPECT_EQ(Col(ColArtist), std::vector<std::string>{"Caf\xC3\xA9"});
}

TEST_F(FileListTest, FolderThatCannotBeEnteredEndsTheOpen) {
    OpenNo(dir / "missing");
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{"Unable to enter folder \"" + (dir / "missing").string() + "/\""});
    EXPECT_FALSE(mainfo->ToolsEnabled());
    EXPECT_EQ(mainfo->sgFiles->RowCount(), 0);
}

TEST_F(FileListTest, ReloadRebuildsTheListFromTheCurrentFolder) {
    WriteFile(dir / "a.mp3", Mp3({{"TPE1", "A"}}));
    OpenNo(dir);
    WriteFile(dir / "b.mp3", Mp3({{"TPE1", "B"}}));
    fs::remove(dir / "a.mp3");
    mainfo->ReloadList("No");
    EXPECT_EQ(Names(), std::vector<std::string>{"b.mp3"});
    EXPECT_EQ(Col(ColArtist), std::vector<std::string>{"B"});
    EXPECT_EQ(Caption(), "Songs: 1");
    EXPECT_EQ(fs::current_path(), dir);
    EXPECT_EQ(CurrentFile, U16Path(dir / "b.mp3"));
}

// A folder whose name is no text in the locale: its files are listed with the
// folder's own bytes, so their tags are read from there.
TEST_F(FileListTest, FolderNamesThatAreNotTextKeepTheirBytes) {
    fs::create_directory(dir / "sub\xE9");
    WriteFile(dir / "sub\xE9" / "x.mp3", Mp3WithTextFrames(3, {{"TPE1", "Deep"}, {"TIT2", "Inside"}}));
    OpenYes(dir);
    EXPECT_TRUE(modal->messages.empty());
    ASSERT_EQ(mainfo->sgFiles->RowCount(), 1);
    EXPECT_EQ(Utf16ToSys(mainfo->sgFiles->Cell(ColFolder, 0).toStdU16String()), (dir / "sub\xE9").string());
    EXPECT_EQ(Col(ColSong), std::vector<std::string>{"Inside"});
    EXPECT_EQ(Utf16ToSys(CurrentFile), (dir / "sub\xE9" / "x.mp3").string());
    EXPECT_EQ(Utf8(mainfo->seV32Title->Value()), "Inside");
}

// While an Open fills the list, the list is seen emptied of the folder before,
// then with the new folder's rows only, not the picture of the file dialog or
// the old rows until the Open ends.
TEST_F(FileListTest, AnOpenPaintsTheEmptiedListBeforeFillingIt) {
    const fs::path before = dir / "before", after = dir / "after";
    fs::create_directories(before);
    fs::create_directories(after);
    for (const char* n : {"a1.mp3", "a2.mp3"}) WriteFile(before / n, Mp3({{"TIT2", n}}));
    for (const char* n : {"b1.mp3", "b2.mp3", "b3.mp3"}) WriteFile(after / n, Mp3({{"TIT2", n}}));
    mainfo->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainfo));
    OpenNo(before);
    ASSERT_EQ(Names(), (std::vector<std::string>{"a1.mp3", "a2.mp3"}));
    QCoreApplication::processEvents();
    // The rows of each paint of the list while the next Open runs.
    struct TWatch : QObject {
        std::vector<std::vector<std::string>> painted;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (o == mainfo->sgFiles->View()->viewport() && e->type() == QEvent::Paint) {
                std::vector<std::string> rows;
                for (int i = 0; i < mainfo->sgFiles->RowCount(); ++i)
                    rows.push_back(Utf8(mainfo->sgFiles->Cell(ColFileName, i)));
                painted.push_back(rows);
            }
            return false;
        }
    } watch;
    mainfo->sgFiles->View()->viewport()->installEventFilter(&watch);
    OpenNo(after);
    mainfo->sgFiles->View()->viewport()->removeEventFilter(&watch);
    ASSERT_FALSE(watch.painted.empty());
    EXPECT_EQ(watch.painted.front(), std::vector<std::string>{});
    for (const auto& rows : watch.painted)
        for (const std::string& name : rows) EXPECT_EQ(name[0], 'b') << name;
    EXPECT_EQ(Names(), (std::vector<std::string>{"b1.mp3", "b2.mp3", "b3.mp3"}));
}

TEST_F(FileListTest, TwoThousandFilesOpenAndSort) {
    const Bytes audio = FakeAudio(64);
    for (int i = 0; i < 2000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "track%04d.mp3", i);
        const int key = (i * 7919) % 2000;
        WriteFile(dir / name, Cat({Tag(3, Cat({Frame(3, "TPE1", Latin1Text("Artist " + std::to_string(key))),
                                               Frame(3, "TIT2", Latin1Text(std::string("Song ") + name))})),
                                   audio}));
    }
    OpenNo(dir);
    EXPECT_TRUE(modal->messages.empty());
    ASSERT_EQ(mainfo->sgFiles->RowCount(), 2000);
    EXPECT_EQ(Caption(), "Songs: 2000");
    EXPECT_EQ(mainfo->sgFiles->Cell(ColArtist, 0), "Artist 0");
    EXPECT_EQ(mainfo->sgFiles->Cell(ColArtist, 1999), "Artist 999");
    ExpectSortedGrid();
}

// A name with a byte that is no text in the locale is a file like any other: it
// is listed under its own bytes, its tags load, the grid shows it readably, and
// its row opens that very file.
TEST_F(FileListTest, NamesThatAreNotTextKeepTheirBytes) {
    const std::pair<std::string, std::string> files[] = {{"a.mp3", "A"}, {"\xF6.mp3", "B"}, {"\xFF.mp3", "C"}};
    for (const auto& [name, artist] : files)
        WriteFile(dir / name, Mp3WithTextFrames(3, {{"TPE1", artist}, {"TIT2", "Title " + artist}}));
    OpenNo(dir);
    EXPECT_TRUE(modal->messages.empty());
    ASSERT_EQ(mainfo->sgFiles->RowCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto& [name, artist] = files[i];
        EXPECT_EQ(Utf16ToSys(mainfo->sgFiles->Cell(ColFileName, i).toStdU16String()), name) << i;
        EXPECT_EQ(Utf16ToSys(mainfo->sgFiles->Cell(ColFolder, i).toStdU16String()), dir.string()) << i;
        EXPECT_EQ(Utf8(mainfo->sgFiles->Cell(ColArtist, i)), artist) << i;
        EXPECT_EQ(Utf8(mainfo->sgFiles->Cell(ColSong, i)), "Title " + artist) << i;
    }
    const TStringGridModel* model = mainfo->sgFiles->Model();
    EXPECT_EQ(model->data(model->index(1, ColFileName), Qt::DisplayRole).toString(), QString::fromUtf8("\xEF\xBF\xBD.mp3"));
    EXPECT_EQ(model->data(model->index(2, ColFileName), Qt::DisplayRole).toString(), QString::fromUtf8("\xEF\xBF\xBD.mp3"));

    // The tag view of each row reads that row's file.
    for (int i : {2, 1}) {
        mainfo->LoadTagData(i);
        EXPECT_EQ(Utf16ToSys(CurrentFile), (dir / files[i].first).string());
        EXPECT_EQ(Utf8(mainfo->seV32Title->Value()), "Title " + files[i].second);
    }
    EXPECT_TRUE(modal->messages.empty());
}

}  // namespace

namespace {

// The song columns show every value of a 2.4 text list, as the pages do; a frame
// held as stored bytes (an unknown encoding byte) shows nothing and does not make
// the file a failure.
TEST_F(FileListTest, SongColumnsShowWholeListsAndPassOverFramesHeldAsBytes) {
    WriteFile(dir / "a.mp3", Cat({Tag(4, Cat({Frame(4, "TPE1", Str(std::string("\0Ann\0Bob", 8))),
                                              Frame(4, "TIT2", Latin1Text("Duet"))})),
                                  FakeAudio(100)}));
    WriteFile(dir / "b.mp3", Cat({Tag(3, Cat({Frame(3, "TPE1", Cat({B({7}), Str("Odd")})),
                                              Frame(3, "TALB", Latin1Text("Disc"))})),
                                  FakeAudio(100)}));
    OpenNo(dir);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
    EXPECT_EQ(Names(), (std::vector<std::string>{"b.mp3", "a.mp3"}));
    EXPECT_EQ(Col(ColArtist), (std::vector<std::string>{"", "Ann / Bob"}));
    EXPECT_EQ(Col(ColAlbum), (std::vector<std::string>{"Disc", ""}));
    EXPECT_EQ(Col(ColSong), (std::vector<std::string>{"", "Duet"}));
}

}  // namespace
