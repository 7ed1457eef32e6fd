// The mass-tag dialog: artist, album, year and genre for every listed file. It
// knows no rule of its own; the caller empties it, gives it the check its OK
// runs, shows it modally and reads the flag and the four values afterwards.
#pragma once
#include <QDialog>
#include <functional>

#include "ui_tools.h"

// Set when the dialog was closed by its OK button.
extern bool ToolsAccepted;

class ttoolsfo : public QDialog, public Ui::ttoolsfo {
    Q_OBJECT
public:
    explicit ttoolsfo(QWidget* parent = nullptr);

    // Handlers.
    void foOnCreated();
    void btnToolsOKOnExecute();
    void btnToolsCancelOnExecute();

    // Set-up of mass tagging: the three texts emptied and the year 0.
    void SetUpForMassTag();
    // Clears ToolsAccepted, shows the form modally, the focus in its first field
    // and OK the default button, and returns ToolsAccepted.
    bool Execute();
    // Run by OK before the form closes: false leaves it open with every value the
    // user typed (the check has shown why). None accepts every value.
    std::function<bool()> okCheck;

private:
    void CloseForm();
};

extern ttoolsfo* dlgTools;
