// The tag view: shows the tags of one listed file on the tag pages. The ID3v1 tag
// fills the "V 1.x Text Tags" page; the ID3v2 frames fill the common fields, the
// genre and comment grids, one row each of the "All tags" grid, and the "Status"
// page lists the frames that the tag's version does not allow. Nothing here writes
// a file.
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <initializer_list>
#include <string>

#include "Failures.h"
#include "MainForm.h"
#include "MainState.h"
#include "TagEditing.h"
#include "TagFields.h"
#include "id3/CommentFrames.h"
#include "id3/ContentFrame.h"
#include "id3/DataFrames.h"
#include "id3/ID3v1Tag.h"
#include "id3/NumberFrames.h"
#include "id3/PictureFrame.h"
#include "id3/TextFrames.h"
#include "id3/TimeFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

QString FromSys(const std::string& s) { return QStr(SysToUtf16(s)); }
std::string ToSys(const std::u16string& s) { return Utf16ToSys(s); }
std::string ToSys(const QString& s) { return Utf16ToSys(s.toStdU16String()); }
std::string Dec(int64_t v) { return std::to_string(v); }

// "2", "3", "4" for the versions a frame id is valid in ("34" for 2.3 and 2.4).
QString VersionsText(TValidVersions vv) {
    QString s;
    if (VVHas(vv, vvID3v22)) s += u'2';
    if (VVHas(vv, vvID3v23)) s += u'3';
    if (VVHas(vv, vvID3v24)) s += u'4';
    return s;
}

// The value of a date frame: its year, or, when no year could be read from it,
// its text as stored (never a year 0 the frame does not hold).
std::string YearValue(int32_t year, TBaseTxxxFrame& frame) {
    return year > 0 ? Dec(year) : ToSys(frame.GetText());
}

// Sets a version check box and runs its change handler even when the value stays,
// so the page's edits always match the box.
void SetVersionBox(QCheckBox* box, bool on, tmainfo* form, void (tmainfo::*handler)()) {
    if (box->isChecked() != on)
        box->setChecked(on);  // the toggled signal runs the handler
    else
        (form->*handler)();
}

// Puts the genre entries into the drop-down and the two genre grids; returns the
// entries' texts joined by ", " (8-bit text).
std::string ShowGenres(tmainfo& fo, TTCONFrame* tcon) {
    fo.lbV2Genres->SetItemIndex(-1);
    std::string value, separator;
    const int last = fo.sgGenresSorted->RowCount() - 1;
    for (int32_t i = 0; i < tcon->GetEntryCount(); ++i) {
        const TContentEntry* entry = tcon->GetEntry(i);
        const QString content = QStr(entry->Content);
        const QString key = TrimControls(content).toLower();
        int r = 0;
        bool named = false;
        for (; r <= last; ++r)
            if (fo.sgGenresSorted->Cell(0, r).toLower() == key) {
                named = true;
                break;
            }
        if (!named) r = last;
        if (named && fo.lbV2Genres->ItemIndex() < 0) fo.lbV2Genres->SetItemIndex(r);
        // The drop-down shows the first entry's genre, or "Unknown".
        if (fo.lbV2Genres->ItemIndex() < 0) fo.lbV2Genres->SetItemIndex(UnknownGenreIndex);

        const QString refinement = QStr(entry->Refinement);
        QString text;
        if (r == UnknownGenreIndex) {
            // Free text, and "Unknown" itself: a user-defined genre. An entry
            // without content shows nowhere.
            if (content.isEmpty()) continue;
            text = TrimControls(content);
            if (!TrimControls(refinement).isEmpty()) text += u':' + TrimControls(refinement);
            fo.sgGenresUnknown->AppendRow({text});
        } else {
            text = fo.sgGenresSorted->Cell(0, r);
            if (!TrimControls(refinement).isEmpty()) text += u':' + refinement;
            fo.sgV2Genres->AppendRow({text});
        }
        value += separator + ToSys(text);
        separator = ", ";
    }
    return value;
}

// One row of the comment grid.
void ShowComment(tmainfo& fo, TCOMMFrame* comm) {
    const QString text = QStr(comm->Text);
    fo.sgV32Comment->AppendRow({FromSys(comm->GetLanguageCode()), FromSys(comm->GetLanguageName()),
                             QStr(comm->Description), text});
    // Long comments widen the column.
    if (text.size() > fo.sgV32Comment->ColumnWidth(3))
        fo.sgV32Comment->SetColumnWidth(3, static_cast<int>(text.size()) + 12);
}

// One row of the "All tags" grid for a frame, with the fields the frame fills and
// its line on the "Status" page when the tag's version does not allow it.
void ShowFrame(tmainfo& fo, const TID3v2Class& tag, TBaseFrame* f) {
    const bool isV1 = dynamic_cast<TID3v1Tag*>(f) != nullptr;
    const std::string id = f->GetFrameID();
    const QString idText = FromSys(id);
    const QString sizeText = isV1 ? QStringLiteral("128") : QString::number(f->Header.PayloadSize);
    QString encodingText;
    if (auto* e = dynamic_cast<TEncodingFrame*>(f))
        encodingText = QString::fromLatin1(TextEncodingNames[e->Encoding <= teUTF8 ? e->Encoding : teUnknown]);

    // The value text is built as 8-bit text in the system code page.
    std::string value;
    bool trim = true;
    if (isV1) {
        value = "ID3 Version 1.x";
        trim = false;
    } else if (auto* tcon = dynamic_cast<TTCONFrame*>(f)) {
        value = ShowGenres(fo, tcon);
    } else if (auto* tdat = dynamic_cast<TTDATFrame*>(f)) {
        value = Dec(tdat->Month) + "/" + Dec(tdat->Day);
    } else if (auto* txxx = dynamic_cast<TTXXXFrame*>(f)) {
        value = ToSys(txxx->Description) + ": " + ToSys(JoinTextList(txxx->GetValues(), kListDisplaySeparator));
    } else if (auto* trck = dynamic_cast<TTRCKFrame*>(f)) {
        // A track without a total (held as -1, or a total of 0) shows the number
        // alone, and the "of" field stays empty as for a file without a track.
        const bool hasTotal = trck->Total > 0;
        value = Dec(trck->Number) + (hasTotal ? "/" + Dec(trck->Total) : std::string());
        fo.ieV32Track->SetValue(trck->Number);
        fo.ieV32Tracks->SetValue(hasTotal ? trck->Total : 0);
    } else if (auto* tyer = dynamic_cast<TTYERFrame*>(f)) {
        value = YearValue(tyer->Year, *tyer);
        // Of a TYER beside a TDRC, the edit shows the one the tag's version holds years in.
        if (f == TagEditing::ShownYearFrame(tag)) fo.ieV32Year->SetValue(tyer->Year);
    } else if (auto* tdrc = dynamic_cast<TTDRCFrame*>(f)) {
        value = YearValue(tdrc->Year, *tdrc);
        if (f == TagEditing::ShownYearFrame(tag)) fo.ieV32Year->SetValue(tdrc->Year);
    } else if (auto* text = dynamic_cast<TBaseTxxxFrame*>(f)) {
        // Every value of a text list, on one line.
        value = ToSys(JoinTextList(text->GetTexts(), kListDisplaySeparator));
    } else if (auto* comm = dynamic_cast<TCOMMFrame*>(f)) {
        value = comm->GetLanguageCode() + ": " + comm->GetLanguageName() + ", " + ToSys(comm->Description) + ", " +
                ToSys(comm->Text);
        ShowComment(fo, comm);
    } else if (auto* apic = dynamic_cast<TAPICFrame*>(f)) {
        value = ToSys(apic->Description) + "/" + apic->GetPictureTypeName() + "/" + apic->MIMEType + "/" +
                apic->LinkURL;
    } else if (auto* priv = dynamic_cast<TPRIVFrame*>(f)) {
        value = priv->Owner;
    } else if (auto* ufid = dynamic_cast<TUFIDFrame*>(f)) {
        value = ufid->Owner;
    } else if (auto* mcdi = dynamic_cast<TMCDIFrame*>(f)) {
        value = "Tracks: " + Dec(mcdi->GetTrackCount()) + ", TOC Len: " + Dec(mcdi->TOCLength) +
                ", First: " + Dec(mcdi->FirstTrack) + ", Last: " + Dec(mcdi->LastTrack);
    } else {
        value = "Unhandled frame";
        trim = false;
    }
    QString valueText = FromSys(value);
    if (trim) valueText = TrimControls(valueText);

    const QString versionsText = VersionsText(f->GetValidVersions());
    fo.sgAllTags->AppendRow(
        {idText, encodingText, isV1 ? QString() : versionsText, sizeText, FromSys(f->FrameDescription), valueText});

    // The common fields; a later frame with the same id wins.
    if (id == "TPE1")
        fo.seV32Artist->SetValue(valueText);
    else if (id == "TPE2")
        fo.seV32OtherArtists->SetValue(valueText);
    else if (id == "TIT1")
        fo.seGenreGroup->SetValue(valueText);
    else if (id == "TIT2")
        fo.seV32Title->SetValue(valueText);
    else if (id == "TIT3")
        fo.seGenreRefinement->SetValue(valueText);
    else if (id == "TALB")
        fo.seV32Album->SetValue(valueText);

    // Frames the tag's own version does not allow go to the "Status" page.
    if (!isV1 && tag.MajorVersion >= 2 && tag.MajorVersion <= 4) {
        const auto member = static_cast<TValidVersion>(tag.MajorVersion - 2);
        if (!VVHas(f->GetValidVersions(), member))
            fo.meStatus->setPlainText(fo.meStatus->toPlainText() + QStringLiteral("Frame ") + idText +
                                   QStringLiteral(", release(s): 2.(") + versionsText +
                                   QStringLiteral(") is not supported in release 2.") +
                                   QString::number(tag.MajorVersion) + u'\n');
    }
}

}  // namespace

void tmainfo::ConnectTagViewHandlers() {
    // A track, a total or a year the tag does not have shows as an empty box, not
    // as a number the file never held.
    for (TIntegerEdit* e : {ieV31Year, ieV31Track, ieV32Track, ieV32Tracks, ieV32Year}) e->SetZeroShownEmpty(true);
    connect(beV31Tags, &QCheckBox::toggled, this, [this] { Guarded([this] { beV31TagsOnChange(); }); });
    connect(beV32Tags, &QCheckBox::toggled, this, [this] { Guarded([this] { beV32TagsOnChange(); }); });
    // Rows leaving the file list (an Open or a reload empties it first) end what
    // the pages stand for.
    connect(sgFiles->Model(), &QAbstractItemModel::rowsRemoved, this, [this] { TagViewLoadedFile.clear(); });
}

bool tmainfo::TagViewShowsCurrentFile() const {
    return !TagViewLoadedFile.empty() && TagViewLoadedFile == CurrentFile;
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

void tmainfo::LoadTagData(int row) {
    // No value change made while the pages are filled counts as an edit.
    LoadingTags = true;
    TagViewLoadedFile.clear();
    bool loaded = false;
    std::exception_ptr failure;
    try {
        tbwAudio->SetPageInvisible(tpgStatus, true);
        meStatus->hide();
        tbwAudio->SetActivePage(tpgV2TextTags);

        CurrentRow = row;
        CurrentFile = U16Str(sgFiles->Cell(ColFolder, row) + u'/' + sgFiles->Cell(ColFileName, row));
        SetStatus(QStr(CurrentFile));

        sgAllTags->SetRowCount(0);
        Changed = TChangedFields{};

        seV31Title->SetValue(QString());
        seV31Artist->SetValue(QString());
        seV31Album->SetValue(QString());
        ieV31Year->SetValue(0);
        lbV1genres->SetItemIndex(-1);
        seGenreGroup->SetValue(QString());
        seGenreRefinement->SetValue(QString());
        ieV31Track->SetValue(0);
        seV31Comment->SetValue(QString());
        meStatus->setPlainText(QString());
        beV32Tags->setText(QStringLiteral("Version 2.x Tags"));
        seV32Title->SetValue(QString());
        seV32Artist->SetValue(QString());
        seV32OtherArtists->SetValue(QString());
        seV32Album->SetValue(QString());
        ieV32Year->SetValue(0);
        ieV32Track->SetValue(0);
        ieV32Tracks->SetValue(0);
        lbV2Genres->SetItemIndex(UnknownGenreIndex);
        sgV2Genres->SetRowCount(0);
        sgGenresUnknown->SetRowCount(0);
        seGenreUnknown->SetValue(QString());
        sgV32Comment->SetRowCount(0);
        sgV32Comment->SetColumnWidth(3, 542);
        sgDuplicates->SetRowCount(0);

        CurrentTag = std::make_unique<TID3v2Class>(CurrentFile);
        TagViewLoadedIdentity = CurrentTag->LoadedIdentity;
        ProcessFrames();
        loaded = true;
    } catch (...) {
        failure = std::current_exception();
        CurrentTag.reset();
    }
    if (loaded) {
        TagViewLoadedFile = CurrentFile;
    } else {
        // The message names what kept the file from being read.
        const QString path = QStr(CurrentFile);
        const QString cause = LoadFailureCause(failure, path);
        if (listFailures_) {
            if (!listFailures_->Contains(path)) listFailures_->Add(path, path, cause);
        } else {
            ShowAppMessage(QStringLiteral("Create failed for ID3v2Class: File ") + path + QStringLiteral(".  ") + cause);
        }
    }
    LoadingTags = false;
}

void tmainfo::ProcessFrames() {
    // The tag object lives only for this load, whatever fails below.
    struct TRelease {
        ~TRelease() { CurrentTag.reset(); }
    } release;
    TID3v2Class& tag = *CurrentTag;

    // The ID3v1 page.
    if (tag.HasV1Tag()) {
        TID3v1Tag* v1 = tag.FindFrameByClass<TID3v1Tag>(1);
        // ID3v1 texts are ISO-8859-1 whatever the locale.
        seV31Title->SetValue(QStr(V1FieldText(v1->Title)));
        seV31Artist->SetValue(QStr(V1FieldText(v1->Artist)));
        seV31Album->SetValue(QStr(V1FieldText(v1->Album)));
        // A year field that holds no whole number shows no year (the edit keeps
        // 0); Update leaves such a text in the file as long as the edit is not
        // changed.
        int64_t year = 0;
        if (!v1->Year.empty() && TryIntOfText(V1FieldText(v1->Year), year))
            ieV31Year->SetValue(static_cast<int>(year));
        // The genre table's row of the genre byte; 255 and numbers without a name
        // are "Unknown".
        const QString number = QString::number(v1->Genre);
        const int last = sgGenresSorted->RowCount() - 1;
        int r = 0;
        while (r < last && sgGenresSorted->Cell(1, r) != number) ++r;
        lbV1genres->SetItemIndex(v1->Genre == 255 || sgGenresSorted->Cell(1, r) != number ? UnknownGenreIndex : r);
        if (v1->Version11 == 1) ieV31Track->SetValue(v1->Track);
        seV31Comment->SetValue(QStr(V1FieldText(v1->Comment)));
        SetVersionBox(beV31Tags, true, this, &tmainfo::beV31TagsOnChange);
    } else {
        SetVersionBox(beV31Tags, false, this, &tmainfo::beV31TagsOnChange);
    }

    // The ID3v2 frames.
    if (tag.HasV2Frames()) {
        SetVersionBox(beV32Tags, true, this, &tmainfo::beV32TagsOnChange);
        const QString major = QString::number(tag.MajorVersion);
        beV32Tags->setText(QStringLiteral("Version 2.") + major + QStringLiteral(" Tags"));
        lblAllTagsVersion->setText(QStringLiteral("Version 2.") + major);
        if (tag.MajorVersion == 2 || tag.MajorVersion == 4)
            lblConvertTo->setText(QStringLiteral("Convert to 2.3"));
        else if (tag.MajorVersion == 3)
            lblConvertTo->setText(QStringLiteral("Convert to 2.4"));
        for (int i = 0; i < tag.GetFrameCount(); ++i) ShowFrame(*this, tag, tag.GetFrame(i));
    } else {
        SetVersionBox(beV32Tags, false, this, &tmainfo::beV32TagsOnChange);
    }

    // The page to look at first.
    if (!meStatus->toPlainText().isEmpty()) {
        tbwAudio->SetPageInvisible(tpgStatus, false);
        meStatus->show();
        tbwAudio->SetActivePage(tpgStatus);
    } else if (beV32Tags->isChecked()) {
        tbwAudio->SetActivePage(tpgV2TextTags);
    } else if (beV31Tags->isChecked()) {
        tbwAudio->SetActivePage(tpgV1TextTags);
    }

    lblPossible->setText(QStringLiteral("Possible: ") + VersionsText(tag.GetTagValidVersions()));
}

void tmainfo::beV31TagsOnChange() {
    const bool on = beV31Tags->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{seV31Title, seV31Artist, seV31Album, ieV31Year, lbV1genres,
                                                      ieV31Track, seV31Comment})
        w->setVisible(on);
    // A label without its edit names nothing.
    for (QWidget* w : std::initializer_list<QWidget*>{lblV31Artist, lblV31Title, lblV31Album, lblV31Track, lblV31Year,
                                                      lblV31Genre, lblV31Comment})
        w->setVisible(on);
}

void tmainfo::beV32TagsOnChange() {
    const bool on = beV32Tags->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{
             seV32Title, seV32Artist, seV32OtherArtists, seV32Album, ieV32Year, lbV2Genres, btnGenreAdd,
             btnGenreDelete, sgV2Genres, sgGenresUnknown, seGenreUnknown, btnGenreUnknownAdd, btnGenreUnknownDelete,
             ieV32Track, ieV32Tracks, sgV32Comment, lblYear, seGenreGroup, seGenreRefinement})
        w->setVisible(on);
    // A label without its edit names nothing.
    for (QWidget* w : std::initializer_list<QWidget*>{lblV32Artist, lblV32OtherArtists, lblV32Title, lblV32Album,
                                                      lblV32Track, lblV32Of, lblV32Genre, lblV32Content, lblGroup,
                                                      lblRefinement, lblV32Comment, lblV32ReadOnly})
        w->setVisible(on);
    // Ready for typing, but only where the user is looking: the copy button of
    // the V1 page ticks this box without showing this page.
    // The focus stays in the file list while the user moves through it with the
    // keys: the next key is meant for the list.
    if (on && tbwAudio->ActivePage() == tpgV2TextTags && !sgFiles->View()->hasFocus()) seV32Artist->setFocus();
}
