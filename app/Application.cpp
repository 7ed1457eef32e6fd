/*
 * Creates the three forms in a fixed order and deletes them in reverse, setting each global
 * pointer back to null.
 */
#include "Application.h"

#include "MainForm.h"
#include "RenameForm.h"
#include "ToolsForm.h"

void CreateForms() {
    mainfo = new tmainfo();
    mainfo->setAttribute(Qt::WA_QuitOnClose, true);
    dlgTools = new ttoolsfo();
    renamefo = new trenamefo();
}

void DestroyForms() {
    delete renamefo;
    renamefo = nullptr;
    delete dlgTools;
    dlgTools = nullptr;
    delete mainfo;
    mainfo = nullptr;
}
