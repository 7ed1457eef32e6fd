// Tools/Tag from filename: the artist, album, title and track frames of every
// listed file filled from the parts of its file name, split at a separator chosen
// in the field dialog; a count summary, then the list is read again.
#include <array>
#include <string>

#include "Failures.h"
#include "MainForm.h"
#include "MainState.h"
#include "RenameForm.h"
#include "TagEditing.h"
#include "id3/ID3v2Types.h"
#include "id3/NumberFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

struct TReleaseCurrentTag {
    ~TReleaseCurrentTag() { CurrentTag.reset(); }
};

// Removes the characters up to and including the space at both ends.
QString TrimBlanks(const QString& s) {
    qsizetype from = 0, to = s.size();
    while (from < to && s[from].unicode() <= u' ') ++from;
    while (to > from && s[to - 1].unicode() <= u' ') --to;
    return s.mid(from, to - from);
}

// The parts of a base name: split at the first separator, the rest again, and once
// more; the fourth part keeps any further separators. A name without a separator
// is one part, as it stands.
struct TNameParts {
    std::array<QString, 4> part;
    int count = 0;  // how many parts the name has (1 to 4)
};

TNameParts SplitName(const QString& base, const QString& separator) {
    TNameParts r;
    QString rest = base;
    for (int k = 0; k < 3; ++k) {
        const qsizetype at = rest.indexOf(separator);
        if (at < 0) {
            r.part[k] = rest;
            r.count = k + 1;
            return r;
        }
        r.part[k] = TrimBlanks(rest.left(at));
        rest = TrimBlanks(rest.mid(at + separator.size()));
    }
    r.part[3] = rest;
    r.count = 4;
    return r;
}

}  // namespace

void tmainfo::mnuToolsTagFromFilename() {
    renamefo->SetUpForTagFromName();
    if (!renamefo->Execute()) return;
    // Where the dialog stood, the window is seen while the work runs.
    PaintWindow();
    TagFromNameSeparator = Utf16ToSys(U16Str(renamefo->Separator()));
    // The files that fail are named once, in the summary.
    TBatchFailures failures(batchFailures_);
    DoTagFromFilename();
}

void tmainfo::DoTagFromFilename() {
    FilesDone = 0;
    FilesTotal = 0;
    // Field k feeds the k-th of TPE1, TALB, TIT2, TRCK; its choice names the part
    // of the name (Artist part 1 ... Track part 4, None nothing).
    std::array<int, 4> choice{};
    int partsNeeded = 0;
    for (int k = 0; k < 4; ++k) {
        choice[k] = renamefo->FieldChoice(k + 1);
        if (choice[k] >= fcArtist && choice[k] <= fcTrack && choice[k] + 1 > partsNeeded) partsNeeded = choice[k] + 1;
    }
    // Split in UTF-16: the separator is one character however many bytes the code
    // page needs for it.
    const QString separator = renamefo->Separator();
    static const char* const ids[3] = {"TPE1", "TALB", "TIT2"};

    const int rows = sgFiles->RowCount();
    for (int i = 0; i < rows; ++i) {
        CurrentFile = U16Str(sgFiles->Cell(ColFolder, i) + u'/' + sgFiles->Cell(ColFileName, i));
        if (batchFailures_) batchFailures_->NextFile();
        const QString name = sgFiles->Cell(ColFileName, i);
        const TNameParts parts = SplitName(name.left(name.size() - 4), separator);

        const bool allEmpty = parts.part[0].isEmpty() && parts.part[1].isEmpty() && parts.part[2].isEmpty() &&
                              parts.part[3].isEmpty();
        // A name that lacks a part the chosen fields read did not parse: writing
        // what it does hold would put, say, the whole name into the artist.
        if (allEmpty || parts.count < partsNeeded) {
            BatchFailure(QStringLiteral("Not tagged: "), QStr(CurrentFile),
                         allEmpty ? QStringLiteral("The name gives no value.")
                                  : QStringLiteral("The name has ") + QString::number(parts.count) +
                                        (parts.count == 1 ? QStringLiteral(" part") : QStringLiteral(" parts")) +
                                        QStringLiteral("; the chosen fields need ") + QString::number(partsNeeded) +
                                        u'.');
            ++FilesTotal;
            continue;
        }
        std::array<std::u16string, 4> value;
        for (int k = 0; k < 4; ++k)
            // A byte of the name that is no text in the locale goes into the tag
            // as U+FFFD: a lone surrogate is no text another reader can read.
            if (choice[k] >= fcArtist && choice[k] <= fcTrack) value[k] = NameForDisplay(U16Str(parts.part[choice[k]]));

        try {
            SetStatus(QStringLiteral("Tagging ") + QStr(CurrentFile));
            // The track must be a track number before anything is written.
            int64_t track = 0;
            if (!value[3].empty() && !TryIntOfText(value[3], track, 1, INT32_MAX))
                throw Exception(u"Not a track number: " + value[3]);

            int changes = 0;
            TReleaseCurrentTag release;
            CurrentTag = std::make_unique<TID3v2Class>(CurrentFile);
            const int major = TagEditing::SavedMajor(*CurrentTag, 0);
            for (int k = 0; k < 3; ++k)
                if (!value[k].empty()) {
                    TagEditing::PutText(*CurrentTag, ids[k], QStr(value[k]), major);
                    ++changes;
                }
            if (!value[3].empty()) {
                auto* trck = dynamic_cast<TTRCKFrame*>(TagEditing::TakeOrAddFrame(*CurrentTag, "TRCK"));
                if (!trck) throw Exception(u"Unexpected frame class for TRCK");
                trck->SetNumber(static_cast<int32_t>(track));
                trck->SetDigits(2);
                ++changes;
            }
            if (changes > 0) {
                CurrentTag->NormalizeFrames();
                // Save raises whenever the file was not written and put in place.
                CurrentTag->Save(0);
                ++FilesDone;
            } else {
                BatchFailure(QStringLiteral("Not tagged: "), QStr(CurrentFile),
                             QStringLiteral("The name gives no value for the chosen fields."));
            }
        } catch (...) {
            const QString path = QStr(CurrentFile);
            BatchFailure(QStringLiteral("Mass tag ID3 create failed for: "), path,
                         FailureCause(std::current_exception(), path, TFileAccess::Write));
        }
        ++FilesTotal;
    }

    ShowAppMessage(QStringLiteral("Total files: ") + QString::number(FilesTotal) + QStringLiteral(", Files tagged: ") +
                   QString::number(FilesDone) + QStringLiteral(", Files not tagged: ") +
                   QString::number(FilesTotal - FilesDone) + (batchFailures_ ? batchFailures_->Text() : QString()));
    ReloadList(OpenMode, batchFailures_ ? &batchFailures_->Report() : nullptr);
    if (sgFiles->RowCount() > 0) ShowAppMessage(QStringLiteral("mass tag done"));
    SetToolsEnabled(true);
    ShowListWidgets();
}
