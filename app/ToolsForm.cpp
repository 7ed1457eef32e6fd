#include "ToolsForm.h"

#include "Modal.h"

ttoolsfo* dlgTools = nullptr;
bool ToolsAccepted = false;

ttoolsfo::ttoolsfo(QWidget* parent) : QDialog(parent) {
    setupUi(this);
    // The form exists once, from start-up on; its flag starts cleared.
    ToolsAccepted = false;
    connect(btnToolsOK, &QPushButton::clicked, this, [this] { Guarded([this] { btnToolsOKOnExecute(); }); });
    connect(btnToolsCancel, &QPushButton::clicked, this, [this] { Guarded([this] { btnToolsCancelOnExecute(); }); });
    Guarded([this] { foOnCreated(); });
}

// Centres the two buttons, 24 pixels apart. The width is the form's own, although
// the buttons stand on the tab page.
void ttoolsfo::foOnCreated() {
    const int gap = 24;
    const int okX = (width() - (btnToolsOK->width() + btnToolsCancel->width() + gap)) / 2;
    btnToolsOK->move(okX, btnToolsOK->y());
    btnToolsCancel->move(btnToolsOK->x() + btnToolsOK->width() + gap, btnToolsCancel->y());
}

void ttoolsfo::btnToolsOKOnExecute() {
    if (okCheck && !okCheck()) return;
    ToolsAccepted = true;
    // Accepted once: a second click that reaches the button before it is gone
    // does nothing.
    btnToolsOK->setEnabled(false);
    CloseForm();
}

void ttoolsfo::btnToolsCancelOnExecute() {
    ToolsAccepted = false;
    CloseForm();
}

// The caller reads the flag, not the dialog's result.
void ttoolsfo::CloseForm() { done(QDialog::Rejected); }

void ttoolsfo::SetUpForMassTag() {
    seArtist->SetValue(QString());
    seAlbum->SetValue(QString());
    seGenre->SetValue(QString());
    ieYear->SetValue(0);
}

bool ttoolsfo::Execute() {
    ToolsAccepted = false;
    btnToolsOK->setEnabled(true);
    // Typing starts in the first field, and Return is OK wherever the focus stands
    // but on Cancel.
    btnToolsOK->setDefault(true);
    seArtist->setFocus();
    Modal().RunModal(*this);
    return ToolsAccepted;
}
