// Working in the window: keys that move the file list's row show that row's
// file, Update writes the shown file only, the pages follow the file after Update
// and Convert, batch commands report their failures once, and messages name the
// cause of a failure.
#include <sys/file.h>

#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "AppTestSupport.h"
#include "DialogAnswers.h"
#include "Failures.h"
#include "MainForm.h"
#include "MainState.h"
#include "StringGrid.h"
#include "id3/TextFrames.h"
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include "platform/Exceptions.h"

namespace fs = std::filesystem;

namespace {

class WindowTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        dir = fs::canonical(tmp.Path());
    }
    void OpenFolder() {
        AnswerFolder(dir);
        mainfo->mnuFileOpenNoSubdirectories->trigger();
    }
    std::string Shown() const { return Utf16ToUtf8String(CurrentFile); }
    static std::string Utf16ToUtf8String(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }
    std::string FocusedName() const {
        return Utf8(mainfo->sgFiles->Cell(ColFileName, mainfo->sgFiles->FocusedRow()));
    }
    void Key(Qt::Key key) { QTest::keyClick(mainfo->sgFiles->View(), key); }
    void TypeTitle(const QString& text) {
        mainfo->tbwAudio->SetActivePage(mainfo->tpgV2TextTags);
        QLineEdit* e = mainfo->seV32Title;
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, text);
        QTest::keyClick(e, Qt::Key_Return);
    }
    std::string Title(const std::string& name) {
        TID3v2Class tag(U16Path(dir / name));
        auto* f = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2", 1));
        return f ? Utf16ToUtf8String(f->GetText()) : "<none>";
    }

    TempDir tmp;
    fs::path dir;
};

// The keyboard alone opens a folder and reaches the menus: Ctrl+O opens a
// folder, Alt+F and F10 open the File menu, Ctrl+Q quits.
TEST_F(WindowTest, KeysReachTheMenusAndTheirCommands) {
    WriteFile(dir / "a.mp3", Mp3WithTextFrames(3, {{"TIT2", "Song"}}));
    mainfo->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mainfo));
    AnswerFolder(dir);
    QTest::keyClick(mainfo, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(modal->fileDialogFolderModes, std::vector<bool>{true});
    EXPECT_EQ(mainfo->sgFiles->RowCount(), 1);

    for (const auto& [key, modifiers] : {std::pair{Qt::Key_F, Qt::AltModifier}, std::pair{Qt::Key_F10, Qt::NoModifier}}) {
        SCOPED_TRACE(key);
        QTest::keyClick(mainfo, key, modifiers);
        EXPECT_TRUE(QTest::qWaitFor([] { return mainfo->mnuFile->isVisible(); }, 1000));
        EXPECT_EQ(mainfo->mnuMain->activeAction(), mainfo->mnuFile->menuAction());
        QTest::keyClick(mainfo->mnuFile, Qt::Key_Escape);
        EXPECT_FALSE(mainfo->mnuFile->isVisible());
        // The offscreen screen leaves no window active after a popup.
        mainfo->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainfo));
    }

    QTest::keyClick(mainfo, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(mainfo->isVisible());
}

// After a sort the song the pages show is the highlighted row and in sight,
// wherever the sort put it.
TEST_F(WindowTest, AfterASortTheShownSongIsHighlightedAndInSight) {
    for (int i = 0; i < 60; ++i) {
        char name[16], artist[16], title[16];
        std::snprintf(name, sizeof name, "n%02d.mp3", i);
        std::snprintf(artist, sizeof artist, "Artist %02d", i);
        std::snprintf(title, sizeof title, "Title %02d", 59 - i);
        WriteFile(dir / name, Mp3WithTextFrames(3, {{"TPE1", artist}, {"TIT2", title}}));
    }
    mainfo->resize(1024, 768);
    mainfo->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainfo));
    OpenFolder();
    Key(Qt::Key_End);
    ASSERT_EQ(Shown(), (dir / "n59.mp3").string());
    QTableView* view = mainfo->sgFiles->View();
    for (const int field : {2, 0}) {  // Song puts n59 first, Artist last again
        SCOPED_TRACE(field);
        mainfo->lbSortBy->setCurrentIndex(field);
        QCoreApplication::processEvents();
        const int row = mainfo->sgFiles->FocusedRow();
        EXPECT_EQ(row, field == 2 ? 0 : 59);
        EXPECT_EQ(FocusedName(), "n59.mp3");
        EXPECT_EQ(CurrentRow, row);
        EXPECT_TRUE(view->selectionModel()->isRowSelected(row, {}));
        const QRect cell = view->visualRect(view->model()->index(row, ColFileName));
        EXPECT_TRUE(cell.top() >= 0 && cell.bottom() < view->viewport()->height()) << cell.top();
        EXPECT_EQ(Shown(), (dir / "n59.mp3").string());
    }
}

TEST_F(WindowTest, KeysThatMoveTheRowShowItsFileAndUpdateWritesOnlyThatFile) {
    for (const char* n : {"a", "b", "c", "d"})
        WriteFile(dir / (std::string(n) + ".mp3"),
                  Mp3WithTextFrames(3, {{"TPE1", std::string("Artist ") + n}, {"TIT2", std::string("Title ") + n}}));
    // On screen, so that the Page keys know how many rows a page holds.
    mainfo->resize(1024, 768);
    mainfo->show();
    OpenFolder();
    ASSERT_TRUE(TakeMessages().empty());
    ASSERT_EQ(Shown(), (dir / "a.mp3").string());

    // Each key that moves the highlight shows the highlighted file, as a click does.
    const struct {
        Qt::Key key;
        const char* file;
    } moves[] = {{Qt::Key_Down, "b.mp3"},     {Qt::Key_End, "d.mp3"},  {Qt::Key_Up, "c.mp3"},
                 {Qt::Key_Home, "a.mp3"},     {Qt::Key_PageDown, "d.mp3"}, {Qt::Key_PageUp, "a.mp3"},
                 {Qt::Key_Down, "b.mp3"}};
    for (const auto& m : moves) {
        Key(m.key);
        EXPECT_EQ(FocusedName(), m.file);
        EXPECT_EQ(Shown(), (dir / m.file).string());
        EXPECT_EQ(Utf8(mainfo->seV32Title->text()), "Title " + std::string(m.file).substr(0, 1));
        EXPECT_TRUE(mainfo->TagViewShowsCurrentFile());
    }

    // Update writes the file the pages show, and no other.
    TypeTitle(QStringLiteral("New"));
    mainfo->btnUpdate->click();
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(Title("b.mp3"), "New");
    for (const char* n : {"a", "c", "d"}) EXPECT_EQ(Title(std::string(n) + ".mp3"), std::string("Title ") + n);

    // Moves the program makes (a new sort order) carry the highlight with its
    // file; the pages and the next Update stay with the same file.
    mainfo->lbSortBy->setCurrentIndex(2);  // by song: "New" sorts first now
    EXPECT_EQ(FocusedName(), "b.mp3");
    EXPECT_EQ(Shown(), (dir / "b.mp3").string());
    TypeTitle(QStringLiteral("Newer"));
    mainfo->btnUpdate->click();
    EXPECT_EQ(Title("b.mp3"), "Newer");
    for (const char* n : {"a", "c", "d"}) EXPECT_EQ(Title(std::string(n) + ".mp3"), std::string("Title ") + n);
    EXPECT_EQ(FocusedName(), "b.mp3");
}

TEST_F(WindowTest, PagesShowTheFileAgainAfterConvertSoConvertCanBeRepeated) {
    WriteFile(dir / "a.mp3", Cat({Tag(3, Cat({Frame(3, "TIT2", Latin1Text("Song")), Frame(3, "TYER", Latin1Text("1999"))})),
                                  FakeAudio(300)}));
    OpenFolder();
    ASSERT_TRUE(TakeMessages().empty());
    ASSERT_EQ(Utf8(mainfo->lblAllTagsVersion->text()), "Version 2.3");
    mainfo->tbwAudio->SetActivePage(mainfo->tpgAllTags);

    mainfo->btnAllTagsConvert->click();
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"version 2.4", "Tags converted"}));
    // The labels, the grid and the check box tell the truth; the user stays on the page.
    EXPECT_EQ(Utf8(mainfo->lblAllTagsVersion->text()), "Version 2.4");
    EXPECT_EQ(Utf8(mainfo->lblConvertTo->text()), "Convert to 2.3");
    EXPECT_EQ(Utf8(mainfo->beV32Tags->text()), "Version 2.4 Tags");
    EXPECT_EQ(Utf8(mainfo->sgAllTags->Cell(0, 1)), "TDRC");
    EXPECT_EQ(mainfo->tbwAudio->ActivePage(), mainfo->tpgAllTags);
    EXPECT_TRUE(mainfo->TagViewShowsCurrentFile());

    // Convert again goes the way the label says.
    mainfo->btnAllTagsConvert->click();
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"version 2.3", "Tags converted"}));
    EXPECT_EQ(Utf8(mainfo->lblAllTagsVersion->text()), "Version 2.3");
    EXPECT_EQ(Utf8(mainfo->sgAllTags->Cell(0, 1)), "TYER");
}

TEST_F(WindowTest, PagesShowTheFileAgainAfterUpdate) {
    WriteFile(dir / "a.mp3", Mp3WithTextFrames(3, {{"TIT2", "Old"}}));
    OpenFolder();
    TypeTitle(QStringLiteral("  New  "));
    mainfo->btnUpdate->click();
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(Utf8(mainfo->sgAllTags->Cell(5, 0)), "New");
    EXPECT_EQ(Utf8(mainfo->seV32Title->text()), "New");
    EXPECT_FALSE(mainfo->Changed.Title);
    EXPECT_EQ(Utf8(mainfo->sdMessage->text()), "Tags updated");
}

TEST_F(WindowTest, MassTagOverManyFilesThatFailShowsOneSummary) {
    for (int i = 0; i < 22; ++i) WriteFile(dir / ("f" + std::to_string(100 + i) + ".mp3"), Mp3WithTextFrames(3, {}));
    OpenFolder();
    ASSERT_TRUE(TakeMessages().empty());
    std::vector<std::unique_ptr<TChildLock>> locks;
    std::vector<std::string> failed;
    for (int i = 0; i < 22; ++i) {
        const fs::path p = dir / ("f" + std::to_string(100 + i) + ".mp3");
        locks.push_back(std::make_unique<TChildLock>(p, LOCK_EX));
        ASSERT_TRUE(locks.back()->Locked());
        failed.push_back("Mass tag ID3 create failed for: " + p.string() + "  The file is locked by another program.");
    }
    AnswerMassTagDialog(*modal, {.artist = QStringLiteral("X")});
    mainfo->mnuToolsMassTag->trigger();
    // One box; the reload names nothing the summary has named.
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{Summary("Total Files: 22, Tagged Files: 0, Untagged Files: 22", failed)});
    EXPECT_EQ(mainfo->sgFiles->RowCount(), 22);
    EXPECT_TRUE(mainfo->ToolsEnabled());
    // Each lock holder inherited the release pipes of those before it: release the
    // last first.
    while (!locks.empty()) locks.pop_back();
}

// The reload that ends a batch command leaves the keyboard in the list, as an
// Open does: the first row is focused and Down shows the next file (not a key
// typed into the Artist field).
TEST_F(WindowTest, AfterTheReloadOfABatchCommandTheKeysMoveThroughTheList) {
    const struct {
        const char* command;
        QAction* tmainfo::*item;
        bool massTag;  // else the field dialog, with its default choices
    } commands[] = {
        {"Mass tag", &tmainfo::mnuToolsMassTag, true},
        {"Tag from file name", &tmainfo::mnuToolsTagFromName, false},
        {"Rename", &tmainfo::mnuToolsRenameFromTags, false},
        {"Split by Artist", &tmainfo::mnuToolsSplitByArtist, false},
    };
    mainfo->show();
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        // Named after their tags already, so that each command reloads the same two files.
        const fs::path folder = dir / c.command;
        fs::create_directory(folder);
        for (const char* title : {"Tune", "Two"})
            WriteFile(folder / ("Band_Disc_" + std::string(title) + ".mp3"),
                      Mp3WithTextFrames(3, {{"TPE1", "Band"}, {"TALB", "Disc"}, {"TIT2", title}}));
        // With subfolders, so that the split files are listed again too.
        AnswerFolder(folder);
        mainfo->mnuFileOpenWithSubdirectories->trigger();
        ASSERT_EQ(mainfo->sgFiles->RowCount(), 2);
        if (c.massTag)
            AnswerMassTagDialog(*modal, {.artist = QStringLiteral("Band")});
        else
            AnswerFieldDialog(*modal);
        (mainfo->*c.item)->trigger();
        TakeMessages();
        ASSERT_EQ(mainfo->sgFiles->RowCount(), 2);

        QTableView* view = mainfo->sgFiles->View();
        EXPECT_EQ(mainfo->focusWidget(), view);
        EXPECT_EQ(mainfo->sgFiles->FocusedRow(), 0);
        Key(Qt::Key_Down);
        EXPECT_EQ(mainfo->sgFiles->FocusedRow(), 1);
        EXPECT_EQ(QString::fromStdU16String(CurrentFile),
                  mainfo->sgFiles->Cell(ColFolder, 1) + u'/' + mainfo->sgFiles->Cell(ColFileName, 1));
    }
}

TEST_F(WindowTest, LayoutAt1024x768ShowsEnoughRowsAndEveryColumn) {
    for (int i = 0; i < 40; ++i)
        WriteFile(dir / ("Some rather long file name number " + std::to_string(100 + i) + ".mp3"),
                  Mp3WithTextFrames(3, {{"TPE1", "An artist with a long name " + std::to_string(i % 4)},
                                        {"TALB", "An album with a long name"},
                                        {"TIT2", "A title that is long " + std::to_string(i)}}));
    mainfo->resize(1024, 768);
    mainfo->show();
    OpenFolder();
    ASSERT_TRUE(TakeMessages().empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QTableView* view = mainfo->sgFiles->View();
    // At least eight rows in view.
    EXPECT_GE(view->viewport()->height() / view->rowHeight(0), 8);
    // Every column fits without horizontal scrolling; the sort key is no wider than
    // the widest of the others.
    int total = 0, widestOther = 0;
    for (int c = 0; c < 10; ++c) {
        total += view->columnWidth(c);
        if (c > 0) widestOther = std::max(widestOther, view->columnWidth(c));
    }
    EXPECT_LE(total, view->viewport()->width());
    EXPECT_LE(view->columnWidth(ColSortKey), widestOther);
    EXPECT_GE(view->columnWidth(ColFolder), 80);
    EXPECT_GE(view->columnWidth(ColFileName), 80);
    // The splitter moves both ways.
    QSplitter* splitter = mainfo->spltSongsTags;
    const QList<int> start = splitter->sizes();
    for (int delta : {-120, 240}) {
        const QList<int> before = splitter->sizes();
        splitter->setSizes({before[0] + delta, before[1] - delta});
        EXPECT_EQ(splitter->sizes()[0], before[0] + delta) << delta;
    }
    EXPECT_NE(splitter->sizes(), start);
}

TEST_F(WindowTest, LongSummaryStaysOnTheScreenWithItsListScrolling) {
    std::string text = "Total Files: 73, Tagged Files: 0, Untagged Files: 73\n";
    for (int i = 0; i < 73; ++i)
        text += "\nMass tag ID3 create failed for: /music/some folder/file " + std::to_string(i) +
                ".mp3  The file is locked by another program.";
    mainfo->show();
    auto box = MakeMessageBox(QString::fromStdString(text), mainfo);
    box->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QRect screen = mainfo->screen()->availableGeometry();
    EXPECT_LE(box->frameGeometry().height(), screen.height());
    EXPECT_LE(box->frameGeometry().width(), screen.width());
    // The counts stay in view; the list scrolls, every line in it.
    auto* list = box->findChild<QPlainTextEdit*>(QStringLiteral("meMessageList"));
    ASSERT_NE(list, nullptr);
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(list->document()->blockCount(), 73);
    auto* ok = box->findChild<QDialogButtonBox*>();
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isVisible());
    EXPECT_LE(ok->geometry().bottom(), box->height());
    // A short text is the plain box as before.
    auto shortBox = MakeMessageBox(QStringLiteral("Tags converted"), mainfo);
    EXPECT_NE(dynamic_cast<QMessageBox*>(shortBox.get()), nullptr);
}

TEST_F(WindowTest, CausesNamedForFailedOpens) {
    const QString path = QString::fromStdString((dir / "a.mp3").string());
    WriteFile(dir / "a.mp3", Mp3WithTextFrames(3, {}));
    const auto failed = [](int error) { return std::make_exception_ptr(EFOpenError(u"Unable to open file", error)); };
    const struct {
        int error;
        TFileAccess access;
        const char* cause;
    } cases[] = {
        {EWOULDBLOCK, TFileAccess::Read, "The file is locked by another program."},
        {EWOULDBLOCK, TFileAccess::Write, "The file is locked by another program."},
        // The file can be read here, so missing permission is about writing it.
        {EACCES, TFileAccess::Write, "No permission to write the file."},
        {EACCES, TFileAccess::Read, "No permission to write the file."},
        {ENOENT, TFileAccess::Read, "The file does not exist."},
        {EROFS, TFileAccess::Write, "The file is on a read-only file system."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8(FailureCause(failed(c.error), path, c.access)), c.cause) << c.error;
        // The engine attaches the open's failure to the failure of the load.
        try {
            try {
                std::rethrow_exception(failed(c.error));
            } catch (...) {
                std::throw_with_nested(Exception(u"Create: Mortel Create failed for: x.  Invalid frame data detected"));
            }
        } catch (...) {
            EXPECT_EQ(Utf8(FailureCause(std::current_exception(), path, c.access)), c.cause) << c.error;
            EXPECT_EQ(Utf8(LoadFailureCause(std::current_exception(), path)), c.cause) << c.error;
        }
    }
    // Without a cause from the system, a failed load is a damaged tag.
    EXPECT_EQ(Utf8(LoadFailureCause(std::make_exception_ptr(EReadError(u"Stream read error")), path)),
              "Invalid frame data detected.");
    EXPECT_EQ(Utf8(FailureCause(std::make_exception_ptr(Exception(u"Not a text frame: TPE1")), path,
                                TFileAccess::Write)),
              "Not a text frame: TPE1");
}

}  // namespace
