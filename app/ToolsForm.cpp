#include "ToolsForm.h"

ttoolsfo* dlgTools = nullptr;

ttoolsfo::ttoolsfo(QWidget* parent) : QDialog(parent) {
    setupUi(this);
}
