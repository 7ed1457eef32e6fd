// Tag editing: the change flags of the common ID3v2 fields, the genre-grid and
// copy buttons, Update (writes both pages into the shown file) and Convert
// (changes the file's ID3v2 tag between the versions 2.3 and 2.4).
//
// Update writes only from pages that hold the completely loaded tags of the file
// they name, leaves every ID3v1 field the user did not change exactly as the file
// holds it, and changes the file grid only after the file was written.
#include <QCheckBox>
#include <QRadioButton>
#include <initializer_list>
#include <string>
#include <vector>

#include "Failures.h"
#include "MainForm.h"
#include "MainState.h"
#include "TagEditing.h"
#include "TagFields.h"
#include "platform/Text.h"

namespace {

QString FromSys(const std::string& s) { return QStr(SysToUtf16(s)); }
std::string ToSys(const QString& s) { return Utf16ToSys(s.toStdU16String()); }

// Ticks a version box; its change handler runs even when the box was ticked
// already, so the page's edits are shown in any case.
void TickVersionBox(QCheckBox* box, tmainfo* form, void (tmainfo::*handler)()) {
    if (!box->isChecked())
        box->setChecked(true);  // the toggled signal runs the handler
    else
        (form->*handler)();
}

// The file grid row of a path (folder + "/" + file name), -1 when not listed.
int FileRowOf(const tmainfo& fo, const std::u16string& path) {
    const QString p = QStr(path);
    for (int i = 0; i < fo.sgFiles->RowCount(); ++i)
        if (fo.sgFiles->Cell(ColFolder, i) + u'/' + fo.sgFiles->Cell(ColFileName, i) == p) return i;
    return -1;
}

}  // namespace

void tmainfo::ConnectTagEditHandlers() {
    for (TStringEdit* e : {seV32Artist, seV32OtherArtists, seV32Title, seV32Album, seGenreGroup, seGenreRefinement})
        connect(e, &QLineEdit::textChanged, this, [this, e] { Guarded([&] { FieldOnChange(e); }); });
    for (TIntegerEdit* e : {ieV32Track, ieV32Tracks, ieV32Year})
        connect(e, &QSpinBox::valueChanged, this, [this, e] { Guarded([&] { FieldOnChange(e); }); });
    connect(lbV2Genres, &QComboBox::currentIndexChanged, this,
            [this] { Guarded([&] { FieldOnChange(lbV2Genres); }); });

    const std::pair<QPushButton*, void (tmainfo::*)()> buttons[] = {
        {btnGenreAdd, &tmainfo::btnGenreAddOnExecute},
        {btnGenreDelete, &tmainfo::btnGenreDeleteOnExecute},
        {btnGenreUnknownAdd, &tmainfo::btnGenreUnknownAddOnExecute},
        {btnGenreUnknownDelete, &tmainfo::btnGenreUnknownDeleteOnExecute},
        {btnV31Copy, &tmainfo::btnV31CopyOnExecute},
        {btnV32Copy, &tmainfo::btnV32CopyOnExecute},
        {btnV31Update, &tmainfo::btnUpdateOnExecute},
        {btnUpdate, &tmainfo::btnUpdateOnExecute},
        {btnAllTagsConvert, &tmainfo::btnAllTagsConvertOnExecute},
    };
    for (const auto& [button, handler] : buttons)
        connect(button, &QPushButton::clicked, this, [this, h = handler] { Guarded([&] { (this->*h)(); }); });
}

void tmainfo::FieldOnChange(QObject* sender) {
    if (LoadingTags || !sender) return;
    Changed.Set(sender->property("Tag").toInt());
}

// --- Genre grids ---

void tmainfo::btnGenreAddOnExecute() {
    const QString text = lbV2Genres->Value();
    const QString key = TrimControls(text);
    for (int i = 0; i < sgV2Genres->RowCount(); ++i)
        if (TrimControls(sgV2Genres->Cell(0, i)) == key) {
            ShowAppMessage(QStringLiteral("Duplicate genre: ") + text);
            return;
        }
    sgV2Genres->AppendRow({text});
    Changed.Genre = true;
}

void tmainfo::btnGenreDeleteOnExecute() {
    const int row = sgV2Genres->FocusedRow();
    if (row < 0) {
        ShowAppMessage(QStringLiteral("Select a genre to delete"));
        return;
    }
    sgV2Genres->DeleteRow(row);
    Changed.Genre = true;
}

void tmainfo::btnGenreUnknownAddOnExecute() {
    const QString text = seGenreUnknown->Value();
    if (text.isEmpty()) {
        ShowAppMessage(QStringLiteral("No genre entered"));
        return;
    }
    const QString trimmed = TrimControls(text);
    // Compared as 8-bit text, as the genre is kept in the code page.
    const QString key = FromSys(ToSys(trimmed)).toLower();
    for (TStringGrid* grid : {sgV2Genres, sgGenresUnknown})
        for (int i = 0; i < grid->RowCount(); ++i)
            if (grid->Cell(0, i).toLower() == key) {
                ShowAppMessage(QStringLiteral("Duplicate genre: ") + key);
                return;
            }
    sgGenresUnknown->AppendRow({trimmed});
    Changed.Genre = true;
}

void tmainfo::btnGenreUnknownDeleteOnExecute() {
    const int row = sgGenresUnknown->FocusedRow();
    if (row < 0) {
        ShowAppMessage(QStringLiteral("Select a genre to delete"));
        return;
    }
    sgGenresUnknown->DeleteRow(row);
    Changed.Genre = true;
}

// --- Copy buttons ---

namespace {

void CopyV2ToV1(tmainfo& fo) {
    TickVersionBox(fo.beV31Tags, &fo, &tmainfo::beV31TagsOnChange);
    fo.seV31Artist->SetValue(fo.seV32Artist->Value());
    fo.seV31Title->SetValue(fo.seV32Title->Value());
    fo.seV31Album->SetValue(fo.seV32Album->Value());
    fo.ieV31Track->SetValue(fo.ieV32Track->Value());
    fo.ieV31Year->SetValue(fo.ieV32Year->Value());
    fo.lbV1genres->SetItemIndex(fo.lbV2Genres->ItemIndex());
}

void CopyV1ToV2(tmainfo& fo) {
    TickVersionBox(fo.beV32Tags, &fo, &tmainfo::beV32TagsOnChange);
    fo.seV32Artist->SetValue(fo.seV31Artist->Value());
    fo.seV32OtherArtists->SetValue(QString());
    fo.seV32Title->SetValue(fo.seV31Title->Value());
    fo.seV32Album->SetValue(fo.seV31Album->Value());
    fo.ieV32Track->SetValue(fo.ieV31Track->Value());
    fo.ieV32Year->SetValue(fo.ieV31Year->Value());
    // Flagged even where the value stayed: the copy means these fields.
    fo.Changed.Artist = fo.Changed.OtherArtists = fo.Changed.Title = fo.Changed.Album = fo.Changed.Track =
        fo.Changed.Year = true;
}

}  // namespace

void tmainfo::btnV31CopyOnExecute() {
    if (rbV31DataFrom->isChecked()) CopyV2ToV1(*this);
    if (rbV31DataTo->isChecked()) {
        CopyV1ToV2(*this);
        // The V1 genre goes into the "ID3 Defined" grid (a drop-down without a
        // selection shows the empty text).
        lbV2Genres->SetItemIndex(lbV1genres->ItemIndex());
        btnGenreAddOnExecute();
    }
}

void tmainfo::btnV32CopyOnExecute() {
    if (rbV32DataFrom->isChecked()) CopyV1ToV2(*this);
    if (rbV32DataTo->isChecked()) CopyV2ToV1(*this);
}

// --- Update ---

void tmainfo::btnUpdateOnExecute() {
    const QString path = QStr(CurrentFile);
    // Pages left over from another file, or filled only in part, must not be
    // written into this one.
    if (!TagViewShowsCurrentFile()) {
        ShowAppMessage(QStringLiteral("ID3 create failed for: ") + path);
        SetStatus(path);
        return;
    }
    bool written = false;
    QString notes;
    try {
        CurrentTag = std::make_unique<TID3v2Class>(CurrentFile);
        // The pages' values were read before another program wrote its own tag.
        if (!(CurrentTag->LoadedIdentity == TagViewLoadedIdentity)) {
            CurrentTag.reset();
            ShowAppMessage(path + QStringLiteral(" was changed by another program after it was loaded; nothing was written."));
            SetStatus(path);
            return;
        }
        notes = SaveID3Info(CurrentTag->Version);
        written = true;
    } catch (...) {
        CurrentTag.reset();
        ShowAppMessage(QStringLiteral("ID3 create failed for: ") + path + u'\n' +
                       FailureCause(std::current_exception(), path, TFileAccess::Write));
    }
    // The pages show what the file holds now.
    if (written) ReloadShownFile();
    // A value the file could not hold as shown, and what the saved version could not
    // keep of the date, are named, never dropped in silence.
    SetStatus(written ? QStringLiteral("Tags updated") + notes : path);
}

QString tmainfo::SaveID3Info(uint16_t version) {
    struct TRelease {
        ~TRelease() { CurrentTag.reset(); }
    } release;
    TID3v2Class& tag = *CurrentTag;
    QString cut;
    if (beV31Tags->isChecked()) {
        cut = TagEditing::ApplyV1Page(tag, V1PageValues());
    } else {
        ClearV1Page();
        TagEditing::RemoveV1(tag);
    }
    std::vector<TListCell> cells;
    TConversionReport yearNotKept;
    const int savedMajor = TagEditing::SavedMajor(tag, version);
    const bool v2 = beV32Tags->isChecked();
    if (v2) {
        cells = TagEditing::ApplyV2Page(tag, V2PageValues(), Changed, savedMajor, &yearNotKept);
    } else {
        ClearV2Page();
        TagEditing::RemoveV2Fields(tag);
    }
    tag.NormalizeFrames();
    // Raises whenever the file was not written and put in place; the grid then
    // keeps what the file still holds.
    tag.Save(version);
    TagViewLoadedIdentity = tag.LoadedIdentity;
    // Without the V2 page the columns show what the file list would read now.
    ShowListCells(v2 ? cells : TagEditing::ListTexts(tag));
    const QString notKept = NotKeptText(yearNotKept, savedMajor);
    return (cut.isEmpty() ? QString() : QStringLiteral("; ") + cut) +
           (notKept.isEmpty() ? QString() : QStringLiteral(". ") + notKept);
}

TV1PageValues tmainfo::V1PageValues() const {
    return TV1PageValues{seV31Artist->Value(), seV31Title->Value(), seV31Album->Value(), seV31Comment->Value(),
                         ieV31Track->Value(),  ieV31Year->Value(),  lbV1genres->ItemIndex()};
}

TV2PageValues tmainfo::V2PageValues() const {
    TV2PageValues page{seV32Artist->Value(), seV32OtherArtists->Value(), seV32Title->Value(),
                       seV32Album->Value(),  seGenreGroup->Value(),      seGenreRefinement->Value(),
                       ieV32Track->Value(),  ieV32Tracks->Value(),       ieV32Year->Value(),
                       {}};
    for (TStringGrid* grid : {sgV2Genres, sgGenresUnknown})
        for (int i = 0; i < grid->RowCount(); ++i) page.genres.push_back({grid->Cell(0, i), grid == sgV2Genres});
    return page;
}

void tmainfo::ClearV1Page() {
    seV31Title->SetValue(QString());
    seV31Artist->SetValue(QString());
    seV31Album->SetValue(QString());
    ieV31Year->SetValue(0);
    lbV1genres->SetItemIndex(-1);
    ieV31Track->SetValue(0);
    seV31Comment->SetValue(QString());
}

void tmainfo::ClearV2Page() {
    seV32Title->SetValue(QString());
    seGenreGroup->SetValue(QString());
    seGenreRefinement->SetValue(QString());
    seV32Artist->SetValue(QString());
    seV32OtherArtists->SetValue(QString());
    seV32Album->SetValue(QString());
    ieV32Year->SetValue(-1);
    ieV32Track->SetValue(0);
    ieV32Tracks->SetValue(0);
    sgV32Comment->SetRowCount(0);
    sgV2Genres->SetRowCount(0);
    sgGenresUnknown->SetRowCount(0);
}

void tmainfo::ShowListCells(const std::vector<TListCell>& cells) {
    const int row = FileRowOf(*this, CurrentFile);
    if (row < 0 || cells.empty()) return;
    // The column the grid is sorted by (sort field n is column n + 1).
    const int sortColumn = lbSortBy->ItemIndex() >= 0 && lbSortBy->ItemIndex() <= 3 ? lbSortBy->ItemIndex() + 1 : -1;
    sgFiles->BeginUpdate();
    try {
        for (const auto& [col, text] : cells) {
            sgFiles->SetCell(col, row, text);
            if (col == sortColumn) sgFiles->SetCell(ColSortKey, row, text);
        }
    } catch (...) {
        sgFiles->EndUpdate();
        throw;
    }
    sgFiles->EndUpdate();
    // The grid may have moved the row.
    FocusShownFileRow();
    sgFiles->repaint();
}

void tmainfo::FocusShownFileRow() {
    const int row = FileRowOf(*this, CurrentFile);
    if (row < 0) return;
    CurrentRow = row;
    sgFiles->SetFocusedRow(row);
}

// --- Convert ---

void tmainfo::btnAllTagsConvertOnExecute() {
    const QString path = QStr(CurrentFile);
    try {
        struct TRelease {
            ~TRelease() { CurrentTag.reset(); }
        } release;
        CurrentTag = std::make_unique<TID3v2Class>(CurrentFile);
        TID3v2Class& tag = *CurrentTag;
        int target;
        uint16_t word;
        if (tag.MajorVersion == 2 || tag.MajorVersion == 4) {
            target = vvID3v23;
            word = static_cast<uint16_t>(0x0300 + tag.Revision);
            ShowAppMessage(QStringLiteral("version 2.3"));
        } else if (tag.MajorVersion == 3) {
            target = vvID3v24;
            word = static_cast<uint16_t>(0x0400 + tag.Revision);
            ShowAppMessage(QStringLiteral("version 2.4"));
        } else {
            // Nothing to convert; the file is left as it is.
            ShowAppMessage(QStringLiteral("No ID3v2 tag to convert in: ") + path);
            return;
        }
        TConversionReport report;
        if (MakeCompatibleReporting(tag, target, report)) {
            tag.NormalizeFrames();
            tag.Save(word);
            // The pages' values are still the file's values, now in the new version.
            if (TagViewShowsCurrentFile()) TagViewLoadedIdentity = tag.LoadedIdentity;
            CurrentTag.reset();
            ShowAppMessage(ConvertedText(report, target));
            // The version labels, the "All tags" grid and the next conversion follow the file.
            ReloadShownFile();
        } else {
            ShowAppMessage(ConversionFailedText(report, target));
        }
    } catch (...) {
        ShowAppMessage(QStringLiteral("ID3 create failed for: ") + path + u'\n' +
                       FailureCause(std::current_exception(), path, TFileAccess::Write));
    }
}
