// The mass-tag dialog: artist, album, year and genre for every listed file. It
// validates nothing; the caller empties it, shows it modally and reads the flag
// and the four values afterwards.
#pragma once
#include <QDialog>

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
    // Clears ToolsAccepted, shows the form modally and returns ToolsAccepted.
    bool Execute();

private:
    void CloseForm();
};

extern ttoolsfo* dlgTools;
