#include "RenameForm.h"

trenamefo* renamefo = nullptr;

trenamefo::trenamefo(QWidget* parent) : QDialog(parent) {
    setupUi(this);
}
