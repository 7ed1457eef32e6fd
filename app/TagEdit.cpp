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
#include "GenreColumn.h"
#include "MainForm.h"
#include "MainState.h"
#include "TagFields.h"
#include "id3/ContentFrame.h"
#include "id3/ID3v1Tag.h"
#include "id3/NumberFrames.h"
#include "id3/TextFrames.h"
#include "id3/TimeFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

QString FromSys(const std::string& s) { return QStr(SysToUtf16(s)); }
std::string ToSys(const QString& s) { return Utf16ToSys(s.toStdU16String()); }

template <typename T>
T* FrameAs(TBaseFrame* frame, const char* id) {
    auto* typed = dynamic_cast<T*>(frame);
    if (!typed) throw Exception(u"Unexpected frame class for " + SysToUtf16(id));
    return typed;
}

// Ticks a version box; its change handler runs even when the box was ticked
// already, so the page's edits are shown in any case.
void TickVersionBox(QCheckBox* box, tmainfo* form, void (tmainfo::*handler)()) {
    if (!box->isChecked())
        box->setChecked(true);  // the toggled signal runs the handler
    else
        (form->*handler)();
}

// What the tag view shows in the V1 year edit for a stored year text: the whole
// number it holds, or 0 (empty or not a whole number).
int ShownV1Year(const std::string& year) {
    int64_t value = 0;
    if (year.empty() || !TryIntOfText(V1FieldText(year), value)) return 0;
    return static_cast<int>(value);
}

// The genre row the tag view selects for a stored ID3v1 genre byte.
int ShownV1Genre(const tmainfo& fo, uint8_t genre) {
    const QString number = QString::number(genre);
    const int last = fo.sgGenresSorted->RowCount() - 1;
    int r = 0;
    while (r < last && fo.sgGenresSorted->Cell(1, r) != number) ++r;
    return genre == 255 || fo.sgGenresSorted->Cell(1, r) != number ? UnknownGenreIndex : r;
}

// The file grid row of a path (folder + "/" + file name), -1 when not listed.
int FileRowOf(const tmainfo& fo, const std::u16string& path) {
    const QString p = QStr(path);
    for (int i = 0; i < fo.sgFiles->RowCount(); ++i)
        if (fo.sgFiles->Cell(ColFolder, i) + u'/' + fo.sgFiles->Cell(ColFileName, i) == p) return i;
    return -1;
}

// A genre row as a genre entry. Rows of the "ID3 Defined" grid show a genre name
// followed by ":" and the refinement; that form goes back into the entry's two
// parts, so a refined genre stays a genre of the table. Every other row is the
// entry's content as shown.
void RowToEntry(const QString& row, bool id3Defined, TContentEntry& entry) {
    QString content = row, refinement;
    const qsizetype colon = row.indexOf(u':');
    const QString head = colon > 0 ? row.left(colon) : QString();
    if (colon > 0 && (id3Defined ? GenreNames.contains(head) : IsUnnamedGenreReference(head))) {
        content = row.left(colon);
        refinement = row.mid(colon + 1);
    }
    entry.SetContent(U16Str(content));
    entry.SetRefinement(U16Str(refinement));
}

// The text of the first frame with the id that the save kept, empty when none.
QString LiveFrameText(const TID3v2Class& tag, const char* id) {
    for (const auto& f : tag.Frames)
        if (!f->Deleted && f->GetFrameID() == id) {
            if (std::string(id) == "TCON") return GenreColumnText(f.get());
            if (auto* t = dynamic_cast<TBaseTxxxFrame*>(f.get())) return ShownText(*t);
            return QString();
        }
    return QString();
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
    switch (sender->property("Tag").toInt()) {
        case 1: ArtistChanged = true; break;
        case 2: OtherArtistsChanged = true; break;
        case 3: TitleChanged = true; break;
        case 4: AlbumChanged = true; break;
        case 5: TrackChanged = true; break;
        case 6: TracksChanged = true; break;
        case 7: YearChanged = true; break;
        case 8: GenreChanged = true; break;
        case 9: GroupChanged = true; break;
        case 10: RefinementChanged = true; break;
        default: break;
    }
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
    GenreChanged = true;
}

void tmainfo::btnGenreDeleteOnExecute() {
    const int row = sgV2Genres->FocusedRow();
    if (row < 0) {
        ShowAppMessage(QStringLiteral("Select a genre to delete"));
        return;
    }
    sgV2Genres->DeleteRow(row);
    GenreChanged = true;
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
    GenreChanged = true;
}

void tmainfo::btnGenreUnknownDeleteOnExecute() {
    const int row = sgGenresUnknown->FocusedRow();
    if (row < 0) {
        ShowAppMessage(QStringLiteral("Select a genre to delete"));
        return;
    }
    sgGenresUnknown->DeleteRow(row);
    GenreChanged = true;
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
    ArtistChanged = OtherArtistsChanged = TitleChanged = AlbumChanged = TrackChanged = YearChanged = true;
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
    try {
        CurrentTag = std::make_unique<TID3v2Class>(CurrentFile);
        // The pages' values were read before another program wrote its own tag.
        if (!(CurrentTag->LoadedIdentity == TagViewLoadedIdentity)) {
            CurrentTag.reset();
            ShowAppMessage(path + QStringLiteral(" was changed by another program after it was loaded; nothing was written."));
            SetStatus(path);
            return;
        }
        SaveID3Info(CurrentTag->Version);
        written = true;
    } catch (...) {
        CurrentTag.reset();
        ShowAppMessage(QStringLiteral("ID3 create failed for: ") + path + u'\n' +
                       FailureCause(std::current_exception(), path, TFileAccess::Write));
    }
    // The pages show what the file holds now.
    if (written) ReloadShownFile();
    SetStatus(written ? QStringLiteral("Tags updated") : path);
}

void tmainfo::SaveID3Info(uint16_t version) {
    struct TRelease {
        ~TRelease() { CurrentTag.reset(); }
    } release;
    TID3v2Class& tag = *CurrentTag;

    // The ID3v1 tag. A field is set only when its edit no longer shows what the
    // file holds, so untouched fields keep their stored bytes. Its texts are
    // ISO-8859-1 whatever the locale; what a field cannot hold stops the save
    // with a message naming the field, before anything is written.
    if (beV31Tags->isChecked()) {
        TID3v1Tag* v1 = tag.HasV1Tag() ? tag.FindFrameByClass<TID3v1Tag>(1) : nullptr;
        const bool fresh = v1 == nullptr;
        if (fresh) {
            auto created = std::make_unique<TID3v1Tag>();
            v1 = created.get();
            tag.AddFrame(std::move(created));
        }
        const auto putText = [&](const QString& shown, const std::string& stored,
                                 void (TID3v1Tag::*setter)(const std::string&), TV1Field field) {
            if (fresh || U16Str(shown) != V1FieldText(stored)) (v1->*setter)(V1FieldBytes(U16Str(shown), field));
        };
        putText(seV31Artist->Value(), v1->Artist, &TID3v1Tag::SetArtist, TV1Field::Artist);
        putText(seV31Title->Value(), v1->Title, &TID3v1Tag::SetTitle, TV1Field::Title);
        putText(seV31Album->Value(), v1->Album, &TID3v1Tag::SetAlbum, TV1Field::Album);

        // A track number needs the ID3v1.1 layout, which takes the last two bytes of
        // the comment; without one the layout of the file's tag stays.
        const uint8_t track = V1TrackByte(ieV31Track->Value());
        if (track != 0) v1->SetVersion11(1);
        v1->SetTrack(track);

        const int year = ieV31Year->Value();
        if (fresh || year != ShownV1Year(v1->Year)) v1->SetYear(V1YearBytes(year));

        const int genre = lbV1genres->ItemIndex();
        if (fresh || genre != ShownV1Genre(*this, v1->Genre))
            v1->SetGenre(genre < 0 || genre == UnknownGenreIndex
                             ? 255
                             : static_cast<uint8_t>(sgGenresSorted->Cell(1, genre).toInt()));

        putText(seV31Comment->Value(), v1->Comment, &TID3v1Tag::SetComment, TV1Field::Comment);
    } else {
        seV31Title->SetValue(QString());
        seV31Artist->SetValue(QString());
        seV31Album->SetValue(QString());
        ieV31Year->SetValue(0);
        lbV1genres->SetItemIndex(-1);
        ieV31Track->SetValue(0);
        seV31Comment->SetValue(QString());
        if (tag.HasV1Tag())
            if (TID3v1Tag* v1 = tag.FindFrameByClass<TID3v1Tag>(1)) v1->Deleted = true;
    }

    // The grid cells that follow the save: column and text.
    std::vector<std::pair<int, QString>> cells;
    const bool v2 = beV32Tags->isChecked();
    if (v2) {
        const auto putText = [&](const char* id, const QString& text) {
            PutEditedText(TakeOrAddFrame(id), text, tag.MajorVersion);
        };
        if (ArtistChanged) {
            const QString text = TrimControls(seV32Artist->Value());
            putText("TPE1", text);
            cells.emplace_back(ColArtist, text);
        }
        if (OtherArtistsChanged) putText("TPE2", TrimControls(seV32OtherArtists->Value()));
        if (TitleChanged) {
            const QString text = TrimControls(seV32Title->Value());
            putText("TIT2", text);
            cells.emplace_back(ColSong, text);
        }
        if (AlbumChanged) {
            const QString text = TrimControls(seV32Album->Value());
            putText("TALB", text);
            cells.emplace_back(ColAlbum, text);
        }
        if (TrackChanged || TracksChanged) {
            auto* trck = FrameAs<TTRCKFrame>(TakeOrAddFrame("TRCK"), "TRCK");
            trck->SetNumber(ieV32Track->Value());
            trck->SetTotal(ieV32Tracks->Value());
            trck->SetDigits(2);
        }
        if (YearChanged) {
            const int year = ieV32Year->Value();
            if (tag.FindFrame("TYER", 1))
                FrameAs<TTYERFrame>(TakeOrAddFrame("TYER"), "TYER")->SetYear(year);
            else if (tag.FindFrame("TDRC", 1))
                FrameAs<TTDRCFrame>(TakeOrAddFrame("TDRC"), "TDRC")->SetPart(0, year);
            else if (tag.MajorVersion == 0 || tag.MajorVersion == 4)
                FrameAs<TTDRCFrame>(TakeOrAddFrame("TDRC"), "TDRC")->SetPart(0, year);
            else
                FrameAs<TTYERFrame>(TakeOrAddFrame("TYER"), "TYER")->SetYear(year);
        }
        if (GenreChanged) {
            // The rows of both grids in order; an empty row names no genre.
            std::vector<std::pair<QString, bool>> rows;
            for (TStringGrid* grid : {sgV2Genres, sgGenresUnknown})
                for (int i = 0; i < grid->RowCount(); ++i)
                    if (!TrimControls(grid->Cell(0, i)).isEmpty())
                        rows.emplace_back(grid->Cell(0, i), grid == sgV2Genres);
            QString genreText;
            if (rows.empty()) {
                if (TBaseFrame* f = tag.FindFrame("TCON", 1)) {
                    if (auto* tcon = dynamic_cast<TTCONFrame*>(f))
                        for (int32_t k = 0; k < tcon->GetEntryCount(); ++k) {
                            tcon->GetEntry(k)->SetContent(std::u16string());
                            tcon->GetEntry(k)->SetRefinement(std::u16string());
                        }
                    f->Deleted = true;
                }
            } else {
                auto* tcon = FrameAs<TTCONFrame>(TakeOrAddFrame("TCON"), "TCON");
                QString all;
                for (size_t i = 0; i < rows.size(); ++i) {
                    if (i > 0) genreText += u'/';
                    genreText += rows[i].first;
                    all += rows[i].first;
                }
                MakeEncodingHold(tcon, U16Str(all));
                const int32_t n = static_cast<int32_t>(rows.size());
                const int32_t have = tcon->GetEntryCount();
                for (int32_t k = 0; k < have; ++k) {
                    TContentEntry* entry = tcon->GetEntry(k);
                    if (k < n) {
                        RowToEntry(rows[k].first, rows[k].second, *entry);
                    } else {
                        // Emptied entries are dropped by the frame's clean-up.
                        entry->SetContent(std::u16string());
                        entry->SetRefinement(std::u16string());
                    }
                }
                for (int32_t k = have; k < n; ++k) {
                    auto entry = std::make_unique<TContentEntry>();
                    RowToEntry(rows[k].first, rows[k].second, *entry);
                    tcon->AddEntry(std::move(entry));
                }
                tcon->Modified = true;
            }
            cells.emplace_back(ColGenre, genreText);
        }
        if (GroupChanged) putText("TIT1", TrimControls(seGenreGroup->Value()));
        if (RefinementChanged) putText("TIT3", seGenreRefinement->Value());
    } else {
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
        for (const char* id : {"TPE1", "TPE2", "TIT1", "TIT2", "TIT3", "TALB", "TRCK", "TYER", "TDRC", "TCON"})
            if (TBaseFrame* f = tag.FindFrame(id, 1)) f->Deleted = true;
    }

    tag.NormalizeFrames();
    // Raises whenever the file was not written and put in place; the grid below
    // then keeps what the file still holds.
    tag.Save(version);
    TagViewLoadedIdentity = tag.LoadedIdentity;

    const int row = FileRowOf(*this, CurrentFile);
    if (row < 0) return;
    if (!v2) {
        // The columns show what the file list would read from the file now.
        cells = {{ColArtist, LiveFrameText(tag, "TPE1")},
                 {ColAlbum, LiveFrameText(tag, "TALB")},
                 {ColSong, LiveFrameText(tag, "TIT2")},
                 {ColGenre, LiveFrameText(tag, "TCON")}};
    }
    if (cells.empty()) return;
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
    sgFiles->repaint();
    // The grid may have moved the row.
    CurrentRow = FileRowOf(*this, CurrentFile);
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
