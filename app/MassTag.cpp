// Tools/Mass Tag: one artist, album, year and genre, typed once, written into the
// ID3v2 tag of every listed file; a count summary, then the list is read again.
#include <string>

#include "Failures.h"
#include "MainForm.h"
#include "MainState.h"
#include "ToolsForm.h"
#include "id3/ContentFrame.h"
#include "id3/EncodingFrame.h"
#include "id3/NumberFrames.h"
#include "id3/TextFrames.h"
#include "id3/TimeFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

// The tag object of one file lives only while that file is worked on, also when a
// step fails.
struct TReleaseCurrentTag {
    ~TReleaseCurrentTag() { CurrentTag.reset(); }
};

template <typename T>
T* FrameAs(TBaseFrame* frame, const char* id) {
    auto* typed = dynamic_cast<T*>(frame);
    if (!typed) throw Exception(u"Unexpected frame class for " + SysToUtf16(id));
    return typed;
}

}  // namespace

TBaseFrame* tmainfo::TakeOrAddFrame(const char* id) {
    TBaseFrame* found = CurrentTag->FindFrame(id, 1);
    // A frame the engine holds as stored bytes (compressed, encrypted, an unknown
    // encoding) cannot take a value: an edit replaces it, in its place, with a new
    // frame of its kind.
    if (found && !dynamic_cast<TUnknownFrame*>(found)) return found;
    std::unique_ptr<TBaseFrame> created = CreateFrameByName(id);
    if (!created) throw Exception(u"Unable to create frame " + SysToUtf16(id));
    if (found && dynamic_cast<TUnknownFrame*>(created.get())) return found;
    TBaseFrame* f = created.get();
    for (int i = 0; found && i < CurrentTag->GetFrameCount(); ++i)
        if (CurrentTag->GetFrame(i) == found) {
            created->UpdateDescription();
            CurrentTag->SetFrame(i, std::move(created));
            return f;
        }
    CurrentTag->AddFrame(std::move(created));
    return f;
}

void tmainfo::MakeEncodingHold(TBaseFrame* frame, const std::u16string& text) {
    auto* e = dynamic_cast<TEncodingFrame*>(frame);
    if (!e || e->Encoding != teISO8859_1) return;
    for (char16_t c : text)
        if (c > 0xFF) {
            e->Encoding = teUTF16_BOM;
            e->Modified = true;
            return;
        }
}

void tmainfo::PutFrameText(TBaseFrame* frame, const std::u16string& text) {
    auto* t = dynamic_cast<TBaseTxxxFrame*>(frame);
    if (!t) throw Exception(u"Not a text frame: " + SysToUtf16(frame->GetFrameID()));
    MakeEncodingHold(t, text);
    t->SetText(text);
}

void tmainfo::mnuToolsMassTagOnExecute() {
    dlgTools->SetUpForMassTag();
    if (!dlgTools->Execute()) return;
    FilesDone = 0;
    FilesTotal = 0;
    // The files that fail are named once, in the summary.
    TBatchFailures failures(batchFailures_);
    DoMassTag();
    ShowAppMessage(QStringLiteral("Total Files: ") + QString::number(FilesTotal) + QStringLiteral(", Tagged Files: ") +
                   QString::number(FilesDone) + QStringLiteral(", Untagged Files: ") +
                   QString::number(FilesTotal - FilesDone) + failures.Text());
    ReloadList(OpenMode, &failures.Report());
}

void tmainfo::DoMassTag() {
    const std::u16string artist = U16Str(dlgTools->seArtist->Value());
    const std::u16string album = U16Str(dlgTools->seAlbum->Value());
    const int32_t year = dlgTools->ieYear->Value();
    const std::u16string genre = U16Str(dlgTools->seGenre->Value());

    const int rows = sgFiles->RowCount();
    for (int i = 0; i < rows; ++i) {
        CurrentFile = U16Str(sgFiles->Cell(ColFolder, i) + u'/' + sgFiles->Cell(ColFileName, i));
        if (batchFailures_) batchFailures_->NextFile();
        // Any failure of this file, its save included, is reported and the file
        // counts as untagged; the next file is tagged all the same.
        try {
            SetStatus(QStringLiteral("Tagging ") + QStr(CurrentFile));
            bool changed = false;
            TReleaseCurrentTag release;
            CurrentTag = std::make_unique<TID3v2Class>(CurrentFile);

            if (!artist.empty()) {
                PutFrameText(TakeOrAddFrame("TPE1"), artist);
                changed = true;
            }
            if (!album.empty()) {
                PutFrameText(TakeOrAddFrame("TALB"), album);
                changed = true;
            }
            if (year > 0) {
                if (TBaseFrame* f = CurrentTag->FindFrame("TYER", 1)) {
                    FrameAs<TTYERFrame>(f, "TYER")->SetYear(year);
                } else if (TBaseFrame* f = CurrentTag->FindFrame("TDRC", 1)) {
                    FrameAs<TTDRCFrame>(f, "TDRC")->SetPart(0, year);
                } else if (CurrentTag->MajorVersion == 0 || CurrentTag->MajorVersion >= 4) {
                    FrameAs<TTDRCFrame>(TakeOrAddFrame("TDRC"), "TDRC")->SetPart(0, year);
                } else {
                    FrameAs<TTYERFrame>(TakeOrAddFrame("TYER"), "TYER")->SetYear(year);
                }
                changed = true;
            }
            if (!genre.empty()) {
                auto* tcon = FrameAs<TTCONFrame>(TakeOrAddFrame("TCON"), "TCON");
                MakeEncodingHold(tcon, genre);
                if (tcon->GetEntryCount() > 0) {
                    // The first entry takes the genre; the others are emptied and
                    // dropped by the normalisation before the save.
                    for (int32_t k = 0; k < tcon->GetEntryCount(); ++k) {
                        TContentEntry* entry = tcon->GetEntry(k);
                        entry->SetContent(k == 0 ? genre : std::u16string());
                        entry->SetRefinement(std::u16string());
                    }
                } else {
                    auto entry = std::make_unique<TContentEntry>();
                    entry->SetContent(genre);
                    entry->SetRefinement(std::u16string());
                    tcon->AddEntry(std::move(entry));
                }
                tcon->Modified = true;
                changed = true;
            }
            if (changed) {
                CurrentTag->NormalizeFrames();
                // Save raises whenever the file was not written and put in place.
                CurrentTag->Save(0);
                ++FilesDone;
            }
        } catch (...) {
            const QString path = QStr(CurrentFile);
            BatchFailure(QStringLiteral("Mass tag ID3 create failed for: "), path,
                         FailureCause(std::current_exception(), path, TFileAccess::Write));
        }
        ++FilesTotal;
    }
}
