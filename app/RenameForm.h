// The field dialog: up to four tag fields in order, a separator and, for the
// split commands, whether lyrics files go along.
#pragma once
#include <QDialog>

#include "ui_renamefo.h"

class trenamefo : public QDialog, public Ui::trenamefo {
    Q_OBJECT
public:
    explicit trenamefo(QWidget* parent = nullptr);
};

extern trenamefo* renamefo;
