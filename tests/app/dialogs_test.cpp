// The field dialog and the mass-tag dialog: their accepted flags, the field
// dialog's check, each command's set-up, and the real modal run of the program.
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "AppTestSupport.h"
#include "DialogAnswers.h"
#include "Modal.h"
#include "RenameForm.h"
#include "ToolsForm.h"

namespace {

// Ends in a newline so that, when both checks fail, the two texts join into the single message
// kDuplicate + kNoSeparator that the "both faults" and read-only cases expect.
const std::string kDuplicate = "Artist / Album / Song / Track can only occur once\n";
const std::string kNoSeparator = "Field separator required";

// Adds nothing to AppTest; it only gives these tests their own suite name.
class DialogsTest : public AppTest {};

// ---- field dialog: the check behind OK -------------------------------------

struct CheckCase {
    const char* name;
    // Item indices for Field 1 to Field 4, in that order; the loop compares entry k with
    // FieldChoice(k + 1).
    std::array<int, 4> choices;
    const char* separator;
    // Expected both as the result of Execute and as RenameAccepted afterwards.
    bool accepted;
    // Every message the check raised during the run, in order; empty when the first OK is taken.
    std::vector<std::string> messages;
};

TEST_F(DialogsTest, FieldDialogCheck) {
    // fcNone may repeat freely while any other field may appear only once; two repeated fields
    // still give one duplicate line, and a blank separator passes because only an empty one is
    // refused.
    const std::vector<CheckCase> cases = {
        {"stored choices", {fcArtist, fcAlbum, fcSong, fcNone}, "_", true, {}},
        {"None twice", {fcArtist, fcAlbum, fcNone, fcNone}, "-", true, {}},
        {"every field used once", {fcTrack, fcSong, fcAlbum, fcArtist}, ".", true, {}},
        {"a blank is a separator", {fcArtist, fcAlbum, fcSong, fcTrack}, " ", true, {}},
        {"artist twice", {fcArtist, fcArtist, fcSong, fcNone}, "_", false, {kDuplicate}},
        {"track twice", {fcTrack, fcNone, fcNone, fcTrack}, "_", false, {kDuplicate}},
        {"two pairs, one line", {fcArtist, fcArtist, fcSong, fcSong}, "_", false, {kDuplicate}},
        {"no separator", {fcArtist, fcAlbum, fcSong, fcNone}, "", false, {kNoSeparator}},
        {"both faults", {fcArtist, fcArtist, fcSong, fcNone}, "", false, {kDuplicate + kNoSeparator}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        RenameAccepted = true;  // Execute clears it before the form is shown
        // Queues an answer on the modal seam that fills in these choices and separator and presses
        // OK; seen records what the run observed.
        auto seen = AnswerFieldDialog(*modal, {.choices = c.choices, .separator = QString::fromUtf8(c.separator)});
        EXPECT_EQ(renamefo->Execute(), c.accepted);
        EXPECT_EQ(RenameAccepted, c.accepted);
        EXPECT_TRUE(seen->shown);
        // A rejected OK leaves the form open: the answer then had to close the window.
        EXPECT_EQ(seen->closedByButton, c.accepted);
        // Taken once per case, so each case is checked against its own messages only.
        EXPECT_EQ(TakeMessages(), c.messages);
        EXPECT_FALSE(renamefo->isVisible());
        // The answered choices stay on the form after the run, accepted or not.
        for (int field = 1; field <= 4; ++field) EXPECT_EQ(renamefo->FieldChoice(field), c.choices[field - 1]);
        EXPECT_EQ(renamefo->Separator(), QString::fromUtf8(c.separator));
    }
}

TEST_F(DialogsTest, FieldDialogCorrectedAfterARejectedOK) {
    // The second step gives no separator, so the "_" typed in the first is still there and only
    // the corrected Field 2 lets its OK pass.
    auto seen = AnswerFieldDialogSteps(*modal, {{{.choices = {{fcArtist, fcArtist, fcSong, fcNone}}, .separator = "_"}, DialogExit::OK},
                                           {{.choices = {{fcArtist, fcAlbum, fcSong, fcNone}}}, DialogExit::OK}});
    EXPECT_TRUE(renamefo->Execute());
    EXPECT_TRUE(seen->closedByButton);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{kDuplicate});
    // Field 2 holds the second step's fcAlbum, so the accepted state is the corrected one.
    EXPECT_EQ(renamefo->FieldChoice(2), fcAlbum);
}

TEST_F(DialogsTest, FieldDialogCancelAndWindowCloseLeaveTheFlagCleared) {
    // Cancel after a rejected OK.
    AnswerFieldDialogSteps(*modal, {{{.separator = ""}, DialogExit::OK}, {{}, DialogExit::Cancel}});
    EXPECT_FALSE(renamefo->Execute());
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{kNoSeparator});

    // Closes the window itself rather than pressing a button, which also counts as not accepted.
    auto seen = AnswerFieldDialog(*modal, {.separator = "_"}, DialogExit::CloseWindow);
    EXPECT_FALSE(renamefo->Execute());
    EXPECT_FALSE(seen->closedByButton);
    EXPECT_FALSE(renamefo->isVisible());

    // Cancel clears the flag by itself, whatever it held.
    RenameAccepted = true;
    // The Cancel handler called directly, with no modal run around it.
    renamefo->btnCancelOnExecute();
    EXPECT_FALSE(RenameAccepted);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(DialogsTest, FieldDialogShowClearsTheFlag) {
    // Each test starts with the flag false.
    EXPECT_FALSE(RenameAccepted);
    RenameAccepted = true;
    // A plain show(), with no Execute, is enough to clear the flag.
    renamefo->show();
    EXPECT_FALSE(RenameAccepted);
    renamefo->hide();
}

TEST_F(DialogsTest, FieldListWithoutAChoiceCountsForNothing) {
    // An index of -1 leaves Field 4 with no item selected.
    renamefo->lbField4->SetItemIndex(-1);
    ASSERT_EQ(renamefo->lbField4->ItemIndex(), -1);
    // No selection reads as fcNone, so the list takes no part in the duplicate check.
    EXPECT_EQ(renamefo->FieldChoice(4), fcNone);
    renamefo->seSeparator->setText("_");
    // The OK handler called directly: a separator and no repeated field means it accepts without a
    // message.
    renamefo->btnRenameOnExecute();
    EXPECT_TRUE(RenameAccepted);
    EXPECT_TRUE(TakeMessages().empty());
    // Field numbers outside 1 to 4 also answer fcNone rather than failing.
    EXPECT_EQ(renamefo->FieldChoice(0), fcNone);
    EXPECT_EQ(renamefo->FieldChoice(5), fcNone);
}

TEST_F(DialogsTest, FieldDialogStoredLayout) {
    EXPECT_EQ(renamefo->lblSplit1->text(), "Field 1");
    EXPECT_EQ(renamefo->lblSplit4->text(), "Field 4");
    // Field 1 has one item fewer than the other lists; in lists 2 to 4 the item indices are the fc
    // constants, with None at fcNone.
    EXPECT_EQ(renamefo->lbField1->count(), 4);
    for (TDropDownList* l : {renamefo->lbField2, renamefo->lbField3, renamefo->lbField4}) {
        ASSERT_EQ(l->count(), 5);
        EXPECT_EQ(l->itemText(fcTrack), "Track");
        EXPECT_EQ(l->itemText(fcNone), "None");
        EXPECT_FALSE(l->isEditable());
    }
    EXPECT_EQ(renamefo->lbField1->itemText(fcArtist), "Artist");
    EXPECT_EQ(renamefo->FieldChoice(1), fcArtist);
    EXPECT_EQ(renamefo->FieldChoice(2), fcAlbum);
    EXPECT_EQ(renamefo->FieldChoice(3), fcSong);
    EXPECT_EQ(renamefo->FieldChoice(4), fcNone);
    EXPECT_EQ(renamefo->Separator(), "");
    // The separator is at most one character.
    EXPECT_EQ(renamefo->seSeparator->maxLength(), 1);
    EXPECT_EQ(renamefo->lblIncludeLyrics->text(), "Include Lyrics");
    // Before any set-up the lyrics box is ticked and shown and the fields are editable.
    EXPECT_TRUE(renamefo->IncludeLyricsChecked());
    EXPECT_TRUE(renamefo->LyricsVisible());
    EXPECT_FALSE(renamefo->FieldsReadOnly());
    EXPECT_EQ(renamefo->btnRename->text(), "Rename");
    EXPECT_EQ(renamefo->btnCancel->text(), "Cancel");
    // The caption is empty until a split set-up gives one.
    EXPECT_EQ(renamefo->windowTitle(), "");
    EXPECT_FALSE(RenameAccepted);
}

// ---- field dialog: each command's set-up -----------------------------------

struct SetUpCase {
    const char* name;
    std::function<void()> setUp;
    const char* caption;  // null: left as it was
    const char* okCaption;
    bool lyricsVisible;
    // Expected for the field lists (disabled) and the separator edit (read-only).
    bool readOnly;
};

TEST_F(DialogsTest, FieldDialogSetUpOfEachCommand) {
    const std::vector<SetUpCase> cases = {
        {"rename", [] { renamefo->SetUpForRename(); }, nullptr, "Rename", false, false},
        {"tag from name", [] { renamefo->SetUpForTagFromName(); }, nullptr, "Tag", false, false},
        {"split by artist", [] { renamefo->SetUpForSplit(TSplitDialogKind::ByArtist); }, "Split by Artist", "Split",
         true, false},
        {"split by album", [] { renamefo->SetUpForSplit(TSplitDialogKind::ByAlbum); }, "Split by Album", "Split", true,
         false},
        {"split by tag", [] { renamefo->SetUpForSplit(TSplitDialogKind::ByTag); }, "Split by Tag", "Split", true,
         true},
    };
    for (const SetUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever an earlier run left on the form.
        renamefo->setWindowTitle("earlier caption");
        renamefo->btnRename->setText("earlier");
        // Read-only state and lyrics visibility start as the opposite of what the case expects,
        // and the choices reversed, so each check can pass only if the set-up itself changes them.
        renamefo->SetFieldsReadOnly(!c.readOnly);
        renamefo->SetChoices(fcTrack, fcSong, fcAlbum, fcArtist);
        renamefo->seSeparator->setText("x");
        renamefo->SetLyricsVisible(!c.lyricsVisible);
        renamefo->beIncludeLyrics->setChecked(false);

        c.setUp();
        auto seen = AnswerFieldDialog(*modal);  // OK on the set-up as it is
        EXPECT_TRUE(renamefo->Execute());
        EXPECT_TRUE(TakeMessages().empty());
        EXPECT_EQ(seen->caption, c.caption ? QString(c.caption) : QString("earlier caption"));
        EXPECT_EQ(seen->okCaption, c.okCaption);
        // Every set-up restores Artist, Album, Song, None and the separator "_", whatever the form
        // held before.
        EXPECT_EQ(seen->choices, (std::array<int, 4>{fcArtist, fcAlbum, fcSong, fcNone}));
        EXPECT_EQ(seen->separator, "_");
        EXPECT_EQ(seen->lyricsVisible, c.lyricsVisible);
        EXPECT_EQ(renamefo->lblIncludeLyrics->isHidden(), !c.lyricsVisible);
        // Splits tick the box; the other commands leave it as it was.
        EXPECT_EQ(seen->lyricsChecked, c.lyricsVisible);
        EXPECT_EQ(seen->fieldsReadOnly, c.readOnly);
        // Read-only shows as disabled drop-downs, since FieldList(n) is the nth field list.
        for (int field = 1; field <= 4; ++field) EXPECT_EQ(renamefo->FieldList(field)->isEnabled(), !c.readOnly);
        EXPECT_EQ(renamefo->seSeparator->isReadOnly(), c.readOnly);
    }
}

TEST_F(DialogsTest, SplitSetUpOptionsAreAnsweredAndRead) {
    renamefo->SetUpForSplit(TSplitDialogKind::ByAlbum);
    // The answer unticks the lyrics box during the run; the form keeps that afterwards.
    AnswerFieldDialog(*modal, {.includeLyrics = false});
    EXPECT_TRUE(renamefo->Execute());
    EXPECT_FALSE(renamefo->IncludeLyricsChecked());
    // The next split ticks it again.
    renamefo->SetUpForSplit(TSplitDialogKind::ByArtist);
    EXPECT_TRUE(renamefo->IncludeLyricsChecked());
    // The caption stays for the commands that do not set one.
    renamefo->SetUpForRename();
    EXPECT_EQ(renamefo->windowTitle(), "Split by Artist");
    // Rename hides the box but leaves the tick from the split, so the option holds only when the
    // box is both ticked and visible.
    EXPECT_FALSE(renamefo->IncludeLyricsChecked() && renamefo->LyricsVisible());
}

TEST_F(DialogsTest, ReadOnlyFieldsCannotBeChangedByTheUser) {
    renamefo->SetUpForSplit(TSplitDialogKind::ByTag);
    EXPECT_FALSE(renamefo->lbField2->isEnabled());
    EXPECT_TRUE(renamefo->seSeparator->isReadOnly());
    // The check still runs on a read-only dialog.
    renamefo->SetChoices(fcArtist, fcArtist, fcSong, fcNone);
    renamefo->seSeparator->setText("");
    renamefo->btnRenameOnExecute();
    EXPECT_FALSE(RenameAccepted);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{kDuplicate + kNoSeparator});
}

// ---- mass-tag dialog --------------------------------------------------------

TEST_F(DialogsTest, MassTagButtonsAreCentred) {
    EXPECT_EQ(dlgTools->width(), 723);
    EXPECT_EQ(dlgTools->btnToolsOK->x(), 275);
    EXPECT_EQ(dlgTools->btnToolsCancel->x(), 373);
    EXPECT_EQ(dlgTools->btnToolsOK->y(), 248);
    EXPECT_EQ(dlgTools->btnToolsCancel->y(), 248);
    // The buttons sit on the Mass Tag page, not on the dialog itself, so their positions are page
    // coordinates.
    EXPECT_EQ(dlgTools->btnToolsOK->parentWidget(), dlgTools->tpgMassTag);
    // Run once at creation; a later width does not move them.
    dlgTools->resize(900, 362);
    EXPECT_EQ(dlgTools->btnToolsOK->x(), 275);
}

TEST_F(DialogsTest, MassTagStoredLayout) {
    // The tab widget holds only the Mass Tag page.
    EXPECT_EQ(dlgTools->tbwTools->count(), 1);
    EXPECT_EQ(dlgTools->tbwTools->widget(0), dlgTools->tpgMassTag);
    EXPECT_EQ(dlgTools->lblComment->text(), "Comment");
    EXPECT_EQ(dlgTools->lblAddReplace->text(), "Add/Replace");
    EXPECT_EQ(dlgTools->seArtist->Value(), "");
    EXPECT_EQ(dlgTools->ieYear->Value(), 0);
    EXPECT_FALSE(ToolsAccepted);
}

TEST_F(DialogsTest, MassTagSetUpEmptiesTheDialog) {
    dlgTools->seArtist->SetValue("Band");
    dlgTools->seAlbum->SetValue("Disc");
    dlgTools->ieYear->SetValue(1999);
    dlgTools->seGenre->SetValue("Rock");
    // Empties the values set just above; seen holds what the modal run found on the form.
    dlgTools->SetUpForMassTag();
    auto seen = AnswerMassTagDialog(*modal);
    EXPECT_TRUE(dlgTools->Execute());
    EXPECT_EQ(seen->artist, "");
    EXPECT_EQ(seen->album, "");
    EXPECT_EQ(seen->year, 0);
    EXPECT_EQ(seen->genre, "");
    EXPECT_TRUE(seen->closedByButton);
    EXPECT_TRUE(ToolsAccepted);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(DialogsTest, MassTagFlagAndValues) {
    AnswerMassTagDialog(*modal, {.artist = "Band", .album = "Disc", .year = -7, .genre = "Jazz"});
    EXPECT_TRUE(dlgTools->Execute());
    EXPECT_EQ(dlgTools->seArtist->Value(), "Band");
    EXPECT_EQ(dlgTools->seAlbum->Value(), "Disc");
    EXPECT_EQ(dlgTools->ieYear->Value(), -7);  // any whole number; nothing is checked
    EXPECT_EQ(dlgTools->seGenre->Value(), "Jazz");

    // The artist typed here does not matter: the run is cancelled.
    AnswerMassTagDialog(*modal, {.artist = "Other"}, DialogExit::Cancel);
    EXPECT_FALSE(dlgTools->Execute());
    EXPECT_FALSE(ToolsAccepted);

    // Closing the window, with no button, also leaves the flag false.
    auto seen = AnswerMassTagDialog(*modal, {}, DialogExit::CloseWindow);
    EXPECT_FALSE(dlgTools->Execute());
    EXPECT_FALSE(seen->closedByButton);
    EXPECT_FALSE(dlgTools->isVisible());
    EXPECT_TRUE(TakeMessages().empty());
}

// ---- the program's own modal run (Qt dialogs, no script) ---------------------

// Puts the program's seam in place for one test and the script back afterwards.
class QtSeam {
public:
    // SetModalSeam hands back the seam it replaces; with none installed Execute runs the real Qt
    // dialog, and the destructor puts the scripted seam back for later tests.
    QtSeam() : script_(SetModalSeam(nullptr)) {}
    ~QtSeam() { SetModalSeam(std::move(script_)); }

private:
    std::unique_ptr<TModalSeam> script_;
};

// Runs `act` once the event loop of the form's modal run is going. A form that
// is not up by then is closed, so a fault cannot hang the test.
void WhenShown(QDialog* form, std::function<void()> act) {
    // A zero delay runs the lambda once the event loop turns, which is inside the modal run's own
    // loop; using form as context drops the call if the form is destroyed first.
    QTimer::singleShot(0, form, [form, act = std::move(act)] {
        if (QApplication::activeModalWidget() != form || !form->isVisible()) {
            ADD_FAILURE() << "the form is not the active modal window";
            form->close();
            return;
        }
        act();
    });
}

TEST_F(DialogsTest, ProgramShowsTheFieldDialogModally) {
    QtSeam seam;
    renamefo->SetUpForRename();
    RenameAccepted = true;
    bool shownCleared = false;
    WhenShown(renamefo, [&] {
        // Read inside the run: the true set just above must already have been cleared by then.
        shownCleared = !RenameAccepted;
        renamefo->lbField4->SetItemIndex(fcTrack);
        // click() goes through the button's signal, unlike calling the handler directly.
        renamefo->btnRename->click();
    });
    EXPECT_TRUE(renamefo->Execute());
    EXPECT_TRUE(shownCleared);
    EXPECT_FALSE(renamefo->isVisible());
    EXPECT_EQ(renamefo->FieldChoice(4), fcTrack);
}

TEST_F(DialogsTest, ProgramKeepsTheFieldDialogOpenAfterItsMessage) {
    QtSeam seam;
    renamefo->SetUpForRename();
    QString boxText;
    bool openAfterBox = false;
    WhenShown(renamefo, [&] {
        renamefo->seSeparator->clear();
        // The message box runs its own modal loop; answer it from there.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                ADD_FAILURE() << "no message box";
                return;
            }
            boxText = box->text();
            box->accept();
        });
        renamefo->btnRename->click();
        // click returns only after the box was answered; the refused OK must leave the form up and
        // the flag false.
        openAfterBox = renamefo->isVisible() && !RenameAccepted;
        // Cancel ends the run, so Execute returns false.
        renamefo->btnCancel->click();
    });
    EXPECT_FALSE(renamefo->Execute());
    EXPECT_EQ(boxText, QString::fromStdString(kNoSeparator));
    EXPECT_TRUE(openAfterBox);
    EXPECT_FALSE(renamefo->isVisible());
}

TEST_F(DialogsTest, ProgramShowsTheMassTagDialogModally) {
    QtSeam seam;
    dlgTools->SetUpForMassTag();
    WhenShown(dlgTools, [&] {
        dlgTools->seArtist->SetValue("Band");
        dlgTools->btnToolsOK->click();
    });
    EXPECT_TRUE(dlgTools->Execute());
    EXPECT_EQ(dlgTools->seArtist->Value(), "Band");

    // Closing the form ends its run as not accepted.
    WhenShown(dlgTools, [&] { dlgTools->close(); });
    EXPECT_FALSE(dlgTools->Execute());
}

// The keyboard alone fills the dialog in: it opens with the focus in its first
// field, also after an earlier run closed by OK, and Return is OK.
TEST_F(DialogsTest, MassTagDialogIsTypedIntoFromItsFirstField) {
    QtSeam seam;
    dlgTools->SetUpForMassTag();
    // A first run closed by OK, so the focus checked below is the one after such a run.
    WhenShown(dlgTools, [&] { dlgTools->btnToolsOK->click(); });
    ASSERT_TRUE(dlgTools->Execute());

    dlgTools->SetUpForMassTag();
    QWidget* focused = nullptr;
    bool okDefault = false;
    WhenShown(dlgTools, [&] {
        // Taken before any typing, while the focus is as the dialog opened with it.
        focused = dlgTools->focusWidget();
        okDefault = dlgTools->btnToolsOK->isDefault();
        QTest::keyClicks(focused, "Kbd Artist");
        // Tab must move the focus from the artist to the album field.
        QTest::keyClick(focused, Qt::Key_Tab);
        QTest::keyClicks(dlgTools->focusWidget(), "Kbd Album");
        // Return presses the default button, OK.
        QTest::keyClick(dlgTools->focusWidget(), Qt::Key_Return);
        // If Return did not close it, closing here keeps the test from hanging; Execute then
        // returns false.
        if (dlgTools->isVisible()) dlgTools->close();
    });
    EXPECT_TRUE(dlgTools->Execute());
    EXPECT_EQ(focused, dlgTools->seArtist);
    EXPECT_TRUE(okDefault);
    EXPECT_EQ(dlgTools->seArtist->Value(), "Kbd Artist");
    EXPECT_EQ(dlgTools->seAlbum->Value(), "Kbd Album");
}

}  // namespace
