// The tag view: shows the tags of one listed file on the tag pages.
#include "MainForm.h"
#include "MainState.h"

// Hook of the tag view: the Open commands and the list reload call it for row 0
// once the list is built. The pages are filled here once the tag view exists;
// until then it only records which file is shown.
void tmainfo::LoadTagData(int row) {
    CurrentRow = row;
    CurrentFile = U16Str(sgFiles->Cell(ColFolder, row) + u'/' + sgFiles->Cell(ColFileName, row));
}

// A click on any cell of a file-grid row (or Return on it) shows that row's tags.
void tmainfo::sgFilesOnCellEvent(int row, int col) {
    (void)row;
    (void)col;
    LoadingTags = true;
    try {
        if (sgFiles->RowCount() > 0 && sgFiles->FocusedRow() >= 0) LoadTagData(sgFiles->FocusedRow());
    } catch (...) {
        LoadingTags = false;
        throw;
    }
    LoadingTags = false;
}
