// The main window right after start-up, the inert commands and the forms.
#include <gtest/gtest.h>

#include <QMenu>

#include "AppTestSupport.h"
#include "MainForm.h"
#include "MainState.h"
#include "RenameForm.h"
#include "ToolsForm.h"
#include "id3/ID3GenreData.h"

namespace {

// The fixture adds nothing, so each test here gets AppTest's fresh forms and scripted seam.
class StartupTest : public AppTest {};

// Checks the state left by CreateForms alone, before any file is opened.
TEST_F(StartupTest, WindowStartsWithTheListHiddenAndToolsDisabled) {
    ASSERT_NE(mainfo, nullptr);
    EXPECT_EQ(mainfo->objectName(), "mainfo");
    EXPECT_EQ(mainfo->windowTitle(), "Sorvane");
    EXPECT_FALSE(mainfo->ToolsEnabled());
    EXPECT_TRUE(mainfo->mnuFile->menuAction()->isEnabled());
    // The widget's object name is streamed so that a failure names the widget that is visible.
    for (QWidget* w : {static_cast<QWidget*>(mainfo->sdMessage), static_cast<QWidget*>(mainfo->lbSortBy),
                       static_cast<QWidget*>(mainfo->sgFiles), static_cast<QWidget*>(mainfo->tbwAudio),
                       static_cast<QWidget*>(mainfo->spltSongsTags), static_cast<QWidget*>(mainfo->btnSortByCancel),
                       static_cast<QWidget*>(mainfo->sgGenresSorted)})
        EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
    // The tab control keeps a visibility flag for each page apart from isHidden: Status and
    // Duplicates start invisible, Player does not.
    EXPECT_TRUE(mainfo->tbwAudio->PageInvisible(mainfo->tpgStatus));
    EXPECT_TRUE(mainfo->tbwAudio->PageInvisible(mainfo->tpgDuplicates));
    EXPECT_FALSE(mainfo->tbwAudio->PageInvisible(mainfo->tpgPlayer));
    EXPECT_EQ(mainfo->lbSortBy->ItemIndex(), 0);
    EXPECT_EQ(mainfo->lbSortBy->Value(), "Artist");
    EXPECT_EQ(mainfo->sgFiles->RowCount(), 0);
    EXPECT_EQ(mainfo->sgFiles->frameCaption(), "Songs: (n)");
    // The other two forms exist from start-up on, hidden.
    ASSERT_NE(dlgTools, nullptr);
    ASSERT_NE(renamefo, nullptr);
    EXPECT_EQ(dlgTools->objectName(), "dlgTools");
    EXPECT_EQ(renamefo->objectName(), "renamefo");
    EXPECT_FALSE(dlgTools->isVisible());
    EXPECT_FALSE(renamefo->isVisible());
    // The seam was installed before the forms were built, so an empty list means start-up showed
    // no message box.
    EXPECT_TRUE(modal->messages.empty());
}

TEST_F(StartupTest, GenreListsHoldTheGenreNumbers) {
    EXPECT_EQ(UnknownGenreIndex, 192);
    // One row for each genre number from 0 to UnknownGenreIndex, which gives 192 + 1 = 193 rows.
    ASSERT_EQ(mainfo->sgGenresSorted->RowCount(), 193);
    // Cell takes the column first: column 0 of row 12 holds the name and column 1 holds the number
    // as text.
    EXPECT_EQ(mainfo->sgGenresSorted->Cell(0, 12), "Other");
    EXPECT_EQ(mainfo->sgGenresSorted->Cell(1, 12), "12");
    EXPECT_EQ(mainfo->sgGenresSorted->Cell(0, 192), "Unknown");
    // Both lists start with no selection, and SetItemIndex takes a genre number, so 17 gives
    // "Rock" in either list whatever its display order.
    for (TDropDownList* l : {mainfo->lbV1genres, mainfo->lbV2Genres}) {
        EXPECT_EQ(l->count(), 193);
        EXPECT_EQ(l->ItemIndex(), -1);
        l->SetItemIndex(17);
        EXPECT_EQ(l->Value(), "Rock");
        l->SetItemIndex(192);
        EXPECT_EQ(l->Value(), "Unknown");
    }
    // The V1 list shows genre order, the V2 list its names sorted.
    EXPECT_EQ(mainfo->lbV1genres->itemText(0), "Blues");
    EXPECT_EQ(mainfo->lbV2Genres->itemText(0), "Abstract");
    // setCurrentIndex uses the Qt row, while ItemIndex maps it back to a genre number: row 0 of
    // the sorted list, "Abstract", is genre 148.
    mainfo->lbV2Genres->setCurrentIndex(0);
    EXPECT_EQ(mainfo->lbV2Genres->ItemIndex(), 148);
}

// A plain test without the fixture; streaming i names the first genre number whose name differs
// from the engine's table.
TEST(GenreNamesTest, SameNamesInTheSameOrderAsTheEngine) {
    ASSERT_EQ(GenreNames.size(), GenreCount);
    for (int i = 0; i < GenreCount; ++i) EXPECT_EQ(GenreNames[i].toStdString(), GenreTable[i]) << i;
}

TEST_F(StartupTest, FileGridColumnsAndTagPagesAreLaidOutAsStored) {
    // The captions are pinned exactly as stored, including the repeated "Artist" and the two empty
    // headers.
    EXPECT_EQ(mainfo->sgFiles->headers(), (QStringList{"Artist", "Artist", "Album", "Song", "Genre", "File Size", "",
                                                       "", "Folder", "File Name"}));
    EXPECT_EQ(mainfo->sgFiles->ColumnWidth(0), 600);
    EXPECT_EQ(mainfo->sgFiles->ColumnWidth(1), 360);
    EXPECT_EQ(mainfo->sgFiles->ColumnWidth(8), 300);
    EXPECT_EQ(mainfo->sgFiles->ColumnWidth(9), 400);
    EXPECT_TRUE(mainfo->sgFiles->sorted());
    EXPECT_EQ(mainfo->sgAllTags->headers(),
              (QStringList{"Tag", "Encoding", "V 2.x", "Size", "Description", "Value"}));
    EXPECT_EQ(mainfo->sgV32Comment->headers(), (QStringList{"Id", "Language", "Description", "Comment"}));
    EXPECT_EQ(mainfo->sgV2Genres->headers(), QStringList{"ID3 Defined"});
    EXPECT_EQ(mainfo->sgGenresUnknown->headers(), QStringList{"User Defined"});
    EXPECT_EQ(mainfo->sgDuplicates->headers(),
              (QStringList{"Duplicate Key", "Song", "Artist", "Album", "Song", "", ""}));
    EXPECT_TRUE(mainfo->sgDuplicates->sorted());
    EXPECT_EQ(mainfo->sgGenresSorted->Model()->ColCount(), 7);

    const QStringList pages{"V 1.x Text Tags", "V 2.x Text Tags", "All tags", "Status", "Duplicates", "Player"};
    ASSERT_EQ(mainfo->tbwAudio->count(), 6);
    // The tab order is fixed, and page 1 must be the V2 text-tag page widget itself.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mainfo->tbwAudio->tabText(i), pages[i]);
    EXPECT_EQ(mainfo->tbwAudio->widget(1), mainfo->tpgV2TextTags);

    // The ten V2 edits name their change flag by their Tag number.
    const std::pair<QWidget*, int> tags[] = {
        {mainfo->seV32Artist, 1}, {mainfo->seV32OtherArtists, 2}, {mainfo->seV32Title, 3},
        {mainfo->seV32Album, 4},  {mainfo->ieV32Track, 5},        {mainfo->ieV32Tracks, 6},
        {mainfo->ieV32Year, 7},   {mainfo->lbV2Genres, 8},        {mainfo->seGenreGroup, 9},
        {mainfo->seGenreRefinement, 10}};
    for (const auto& [w, tag] : tags) EXPECT_EQ(w->property("Tag").toInt(), tag) << w->objectName().toStdString();
    EXPECT_TRUE(mainfo->seV32Artist->trimLeft() && mainfo->seV32Artist->trimRight());
    EXPECT_TRUE(mainfo->seV31Comment->isReadOnly());
    EXPECT_TRUE(mainfo->rbV31DataFrom->isChecked());
    EXPECT_TRUE(mainfo->rbV32DataFrom->isChecked());
    EXPECT_EQ(mainfo->beV31Tags->text(), "Version 1.x Tags");
    EXPECT_EQ(mainfo->beV32Tags->text(), "Version 2.x Tags");
    EXPECT_EQ(mainfo->lblAllTagsVersion->text(), "Version 2.n");
    EXPECT_EQ(mainfo->lblConvertTo->text(), "Convert to 2.x");
    EXPECT_EQ(mainfo->lblPossible->text(), "Possible: xxx");
    // Integer edits keep -1.
    mainfo->ieV32Tracks->SetValue(-1);
    EXPECT_EQ(mainfo->ieV32Tracks->Value(), -1);
}

// Each caption keeps its words and marks one letter for Alt, no two alike in
// one menu.
TEST_F(StartupTest, MenusHoldTheCommands) {
    // Checks that each caption holds exactly one '&' followed by a letter, that no accelerator
    // letter repeats within the menu (compared in lower case), and returns the captions with the
    // '&' removed: "E&xit" claims 'x' and yields "Exit".
    auto texts = [](const QList<QAction*>& items) {
        QStringList r;
        QString letters;
        for (QAction* a : items) {
            QString text = a->text();
            const qsizetype amp = text.indexOf(u'&');
            EXPECT_TRUE(amp >= 0 && amp + 1 < text.size() && text[amp + 1].isLetter()) << text.toStdString();
            EXPECT_EQ(text.indexOf(u'&', amp + 1), -1) << text.toStdString();
            // A failed EXPECT does not stop the test, so this guard keeps the index in range when
            // the '&' is missing or comes last.
            if (amp >= 0 && amp + 1 < text.size()) {
                EXPECT_FALSE(letters.contains(text[amp + 1].toLower())) << text.toStdString();
                letters += text[amp + 1].toLower();
                text.remove(amp, 1);
            }
            r << text;
        }
        return r;
    };
    EXPECT_EQ(texts(mainfo->mnuFile->actions()), (QStringList{"Open", "Export", "Exit"}));
    EXPECT_EQ(texts(mainfo->mnuFileOpen->actions()),
              (QStringList{"No Subdirectories", "With Subdirectories", "Single File"}));
    EXPECT_EQ(texts(mainfo->mnuTools->actions()),
              (QStringList{"Duplicate Check", "Mass Tag", "Rename", "Split", "Tag from filename"}));
    EXPECT_EQ(texts(mainfo->mnuToolsRename->actions()), QStringList{"From Tags"});
    EXPECT_EQ(texts(mainfo->mnuToolsSplit->actions()), (QStringList{"By Artist", "By Album", "By Tag"}));
    EXPECT_EQ(texts(mainfo->mnuFilesPopup->actions()), (QStringList{"Delete", "Rename"}));
    // The main menu bar holds the submenu actions, so this also checks the File and Tools captions
    // and their letters.
    EXPECT_EQ(texts(mainfo->mnuMain->actions()), (QStringList{"File", "Tools"}));
}

// Export shows nothing, while the two popup commands only report through a message box and leave
// the grid empty.
TEST_F(StartupTest, InertCommandsChangeNothing) {
    mainfo->mnuFileExport->trigger();
    EXPECT_TRUE(modal->messages.empty());
    mainfo->mnuFilesPopupDelete->trigger();
    mainfo->mnuFilesPopupRename->trigger();
    // TakeMessages also empties the list, so checks made later start from nothing.
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"popup delete", "popup rename"}));
    EXPECT_EQ(mainfo->sgFiles->RowCount(), 0);
    mainfo->tbwAudio->SetActivePage(mainfo->tpgPlayer);
    EXPECT_EQ(mainfo->tbwAudio->ActivePage(), mainfo->tpgPlayer);
}

// Exit must hide the window directly, without asking for confirmation through the seam.
TEST_F(StartupTest, ExitClosesTheWindowWithoutAQuestion) {
    mainfo->show();
    ASSERT_TRUE(mainfo->isVisible());
    mainfo->mnuFileExit->trigger();
    EXPECT_FALSE(mainfo->isVisible());
    EXPECT_TRUE(modal->messages.empty());
}

TEST_F(StartupTest, DialogFormsCarryTheirStoredWidgets) {
    EXPECT_EQ(renamefo->lbField1->count(), 4);
    EXPECT_EQ(renamefo->lbField2->count(), 5);
    EXPECT_EQ(renamefo->lbField1->ItemIndex(), 0);
    EXPECT_EQ(renamefo->lbField2->ItemIndex(), 1);
    EXPECT_EQ(renamefo->lbField3->ItemIndex(), 2);
    // The fourth list is checked by its text instead of its index.
    EXPECT_EQ(renamefo->lbField4->Value(), "None");
    EXPECT_EQ(renamefo->seSeparator->maxLength(), 1);
    EXPECT_TRUE(renamefo->beIncludeLyrics->isChecked());
    EXPECT_EQ(renamefo->btnRename->text(), "Rename");
    EXPECT_EQ(renamefo->windowTitle(), "");
    EXPECT_EQ(renamefo->size(), QSize(434, 334));
    EXPECT_EQ(dlgTools->size(), QSize(723, 362));
    EXPECT_EQ(dlgTools->tbwTools->tabText(0), "Mass Tag");
    EXPECT_EQ(dlgTools->ieYear->Value(), 0);
    EXPECT_EQ(dlgTools->btnToolsOK->text(), "OK");
    EXPECT_EQ(dlgTools->btnToolsCancel->text(), "Cancel");
}

}  // namespace
