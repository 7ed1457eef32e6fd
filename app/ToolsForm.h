// The mass-tag dialog: artist, album, year and genre for every listed file.
#pragma once
#include <QDialog>

#include "ui_tools.h"

class ttoolsfo : public QDialog, public Ui::ttoolsfo {
    Q_OBJECT
public:
    explicit ttoolsfo(QWidget* parent = nullptr);
};

extern ttoolsfo* dlgTools;
