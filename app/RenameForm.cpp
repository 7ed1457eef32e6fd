/*
 * Runs the shared field dialog. Each command's set-up fills the four field lists, the separator
 * and the lyrics widgets. Execute then clears the global accepted flag and shows the form through
 * the modal seam. The OK handler sets the flag only when no tag field is chosen twice and the
 * separator is not empty. The form always closes as rejected, so callers read RenameAccepted and
 * then the field choices. Both button handlers run inside Guarded, so a failure becomes a message
 * box instead of leaving the event loop.
 */
#include "RenameForm.h"

#include <QShowEvent>
#include <array>

#include "Modal.h"

trenamefo* renamefo = nullptr;
bool RenameAccepted = false;

const QString trenamefo::DuplicateFieldText = QStringLiteral("Artist / Album / Song / Track can only occur once\n");
const QString trenamefo::SeparatorRequiredText = QStringLiteral("Field separator required");

trenamefo::trenamefo(QWidget* parent) : QDialog(parent) {
    setupUi(this);
    // The form exists once, from start-up on; its flag starts cleared.
    RenameAccepted = false;
    connect(btnRename, &QPushButton::clicked, this, [this] { Guarded([this] { btnRenameOnExecute(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btnCancelOnExecute(); }); });
}

void trenamefo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    foOnShow();
}

// Every showing clears the flag, so an accept from an earlier run never carries over to this one.
void trenamefo::foOnShow() { RenameAccepted = false; }

void trenamefo::btnRenameOnExecute() {
    QString message;
    bool error = false;
    // Five slots cover fcArtist through fcNone; for example the choices Artist, Album, Artist,
    // None give occurrences {2,1,0,0,1}.
    std::array<int, 5> occurrences{};
    for (int field = 1; field <= 4; ++field) {
        const int choice = FieldList(field)->ItemIndex();
        // A list without a valid choice counts for nothing.
        if (choice >= 0 && choice < static_cast<int>(occurrences.size())) ++occurrences[choice];
    }
    // Only Artist to Track are checked, so several fields set to None pass; the break adds the
    // duplicate text once even when two kinds repeat.
    for (int choice = fcArtist; choice <= fcTrack; ++choice)
        if (occurrences[choice] > 1) {
            message += DuplicateFieldText;
            error = true;
            break;
        }
    // Both checks can fail together: the duplicate text ends with a newline, so the separator text
    // follows it on its own line in one box.
    if (seSeparator->text().isEmpty()) {
        message += SeparatorRequiredText;
        error = true;
    }
    if (error) {
        ShowAppMessage(message);
        return;
    }
    // The flag must be set before closing, because CloseForm reports Rejected whichever button was
    // pressed.
    RenameAccepted = true;
    CloseForm();
}

void trenamefo::btnCancelOnExecute() {
    RenameAccepted = false;
    CloseForm();
}

// The caller reads the flag, not the dialog's result.
void trenamefo::CloseForm() { done(QDialog::Rejected); }

void trenamefo::SetChoices(int field1, int field2, int field3, int field4) {
    lbField1->SetItemIndex(field1);
    lbField2->SetItemIndex(field2);
    lbField3->SetItemIndex(field3);
    lbField4->SetItemIndex(field4);
}

void trenamefo::SetFieldsReadOnly(bool readOnly) {
    // A drop-down list has no read-only state of its own: a disabled one keeps
    // its choice and cannot be changed.
    for (int field = 1; field <= 4; ++field) FieldList(field)->setEnabled(!readOnly);
    seSeparator->setReadOnly(readOnly);
}

// Only the separator is asked; this holds because SetFieldsReadOnly always changes the lists and
// the separator together.
bool trenamefo::FieldsReadOnly() const { return seSeparator->isReadOnly(); }

void trenamefo::SetLyricsVisible(bool visible) {
    lblIncludeLyrics->setVisible(visible);
    beIncludeLyrics->setVisible(visible);
}

// isHidden answers the widget's own hidden state, so the result is right even before the form
// itself is shown.
bool trenamefo::LyricsVisible() const { return !beIncludeLyrics->isHidden(); }

void trenamefo::SetUpForRename() {
    SetChoices(fcArtist, fcAlbum, fcSong, fcNone);
    seSeparator->setText(QStringLiteral("_"));
    SetLyricsVisible(false);
    btnRename->setText(QStringLiteral("Rename"));
    SetFieldsReadOnly(false);
}

void trenamefo::SetUpForTagFromName() {
    SetChoices(fcArtist, fcAlbum, fcSong, fcNone);
    seSeparator->setText(QStringLiteral("_"));
    btnRename->setText(QStringLiteral("Tag"));
    SetLyricsVisible(false);
    SetFieldsReadOnly(false);
}

void trenamefo::SetUpForSplit(TSplitDialogKind kind) {
    switch (kind) {
        case TSplitDialogKind::ByArtist: setWindowTitle(QStringLiteral("Split by Artist")); break;
        case TSplitDialogKind::ByAlbum: setWindowTitle(QStringLiteral("Split by Album")); break;
        case TSplitDialogKind::ByTag: setWindowTitle(QStringLiteral("Split by Tag")); break;
    }
    // The split by the grid's artist column uses neither the fields nor the separator.
    SetFieldsReadOnly(kind == TSplitDialogKind::ByTag);
    SetChoices(fcArtist, fcAlbum, fcSong, fcNone);
    seSeparator->setText(QStringLiteral("_"));
    SetLyricsVisible(true);
    beIncludeLyrics->setChecked(true);
    btnRename->setText(QStringLiteral("Split"));
}

bool trenamefo::Execute() {
    RenameAccepted = false;
    Modal().RunModal(*this);
    return RenameAccepted;
}

TDropDownList* trenamefo::FieldList(int field) const {
    switch (field) {
        case 1: return lbField1;
        case 2: return lbField2;
        case 3: return lbField3;
        case 4: return lbField4;
        default: return nullptr;
    }
}

int trenamefo::FieldChoice(int field) const {
    const TDropDownList* list = FieldList(field);
    if (!list) return fcNone;
    const int choice = list->ItemIndex();
    // An index outside fcArtist to fcNone, such as -1 for a list with nothing chosen, is answered
    // as fcNone.
    return choice >= fcArtist && choice <= fcNone ? choice : fcNone;
}
