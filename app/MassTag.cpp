// Tools/Mass Tag: one artist, album, year and genre, typed once, written into the
// ID3v2 tag of every listed file; a count summary, then the list is read again.
#include <string>

#include "Failures.h"
#include "MainForm.h"
#include "MainState.h"
#include "Readable.h"
#include "TagEditing.h"
#include "TagFields.h"
#include "ToolsForm.h"
#include "platform/Exceptions.h"

namespace {

// The tag object of one file lives only while that file is worked on, also when a
// step fails.
struct TReleaseCurrentTag {
    ~TReleaseCurrentTag() { CurrentTag.reset(); }
};

TMassTagValues MassTagValues() {
    return {dlgTools->seArtist->Value(), dlgTools->seAlbum->Value(), dlgTools->seGenre->Value(),
            dlgTools->ieYear->Value()};
}

}  // namespace

void tmainfo::mnuToolsMassTagOnExecute() {
    dlgTools->SetUpForMassTag();
    // A year no file can take is refused once, before the first file, and the
    // dialog stays open with what the user typed; the engine's box names the field.
    dlgTools->okCheck = [] {
        try {
            TagEditing::RefuseMassTagYear(MassTagValues());
            return true;
        } catch (const EMortelSaveException&) {
            return false;
        }
    };
    struct TCheckEnd {
        ~TCheckEnd() { dlgTools->okCheck = nullptr; }
    } checkEnd;
    if (!dlgTools->Execute()) return;
    // The dialog goes before the work starts, and the window is painted where it
    // stood; the work paints the window between its files.
    dlgTools->hide();
    PaintWindow();
    FilesDone = 0;
    FilesTotal = 0;
    // The files that fail are named once, in the summary.
    TBatchFailures failures(batchFailures_);
    const QStringList notKept = DoMassTag();
    ShowAppMessage(QStringLiteral("Total Files: ") + QString::number(FilesTotal) + QStringLiteral(", Tagged Files: ") +
                   QString::number(FilesDone) + QStringLiteral(", Untagged Files: ") +
                   QString::number(FilesTotal - FilesDone) + failures.Text() +
                   (notKept.isEmpty() ? QString() : QStringLiteral("\n\n") + notKept.join(u'\n')));
    ReloadList(OpenMode, &failures.Report());
}

QStringList tmainfo::DoMassTag() {
    const TMassTagValues values = MassTagValues();
    QStringList notKept;

    const int rows = sgFiles->RowCount();
    // How far the run is: "Tagging 812 of 2,000: <file>".
    const QString ofRows = QStringLiteral(" of ") + GroupedCount(rows) + QStringLiteral(": ");
    for (int i = 0; i < rows; ++i) {
        CurrentFile = U16Str(sgFiles->Cell(ColFolder, i) + u'/' + sgFiles->Cell(ColFileName, i));
        if (batchFailures_) batchFailures_->NextFile();
        // Any failure of this file, its save included, is reported and the file
        // counts as untagged; the next file is tagged all the same.
        try {
            SetStatus(QStringLiteral("Tagging ") + GroupedCount(i + 1) + ofRows + QStr(CurrentFile));
            TReleaseCurrentTag release;
            CurrentTag = std::make_unique<TID3v2Class>(CurrentFile);
            // Saved with the version word 0: the engine keeps or chooses the version.
            const int major = TagEditing::SavedMajor(*CurrentTag, 0);
            TConversionReport yearNotKept;
            if (TagEditing::ApplyMassTag(*CurrentTag, values, major, &yearNotKept)) {
                CurrentTag->NormalizeFrames();
                // Save raises whenever the file was not written and put in place.
                CurrentTag->Save(0);
                ++FilesDone;
                if (!yearNotKept.Dropped.empty())
                    notKept << QStr(CurrentFile) + QStringLiteral(": ") + NotKeptText(yearNotKept, major);
            }
        } catch (...) {
            const QString path = QStr(CurrentFile);
            BatchFailure(QStringLiteral("Mass tag ID3 create failed for: "), path,
                         FailureCause(std::current_exception(), path, TFileAccess::Write));
        }
        ++FilesTotal;
    }
    return notKept;
}
