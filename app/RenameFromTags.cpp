// Tools/Rename/From Tags: renames every listed file after up to four of its tag
// texts, joined by the chosen separator, inside the file's own folder. Tags are
// only read. The names come from tag texts anyone can write, so a name that
// would leave the folder, hide the file or not fit is refused and no existing
// file is ever replaced.
#include <array>

#include "Failures.h"
#include "MainForm.h"
#include "MainState.h"
#include "Readable.h"
#include "RenameForm.h"
#include "SafeFileOps.h"
#include "TagFields.h"
#include "Widgets.h"
#include "id3/NumberFrames.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

std::string ToSys(const QString& s) { return Utf16ToSys(s.toStdU16String()); }
QString FromSys(const std::string& s) { return QString::fromStdU16String(SysToUtf16(s)); }

// The frame each field choice reads (Artist, Album, Song, Track).
const char* const FieldFrameIds[] = {"TPE1", "TALB", "TIT2", "TRCK"};

bool EndsWithMp3(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".mp3";
}

// The text of the chosen field's frame, trimmed; false when the tag has no such
// frame.
bool FieldText(int choice, std::u16string& text) {
    TBaseFrame* frame = CurrentTag->FindFrame(FieldFrameIds[choice], 1);
    if (!frame) return false;
    TBaseTxxxFrame* textFrame = choice == fcTrack ? dynamic_cast<TTRCKFrame*>(frame)
                                                  : dynamic_cast<TBaseTxxxFrame*>(frame);
    if (!textFrame) throw Exception(u"Not a text frame: " + SysToUtf16(FieldFrameIds[choice]));
    text = U16Str(TrimControls(QString::fromStdU16String(textFrame->GetText())));
    return true;
}

}  // namespace

void tmainfo::mnuToolsRenameFromTagsOnExecute() {
    renamefo->SetUpForRename();
    if (!renamefo->Execute()) return;
    // Where the dialog stood, the window is seen while the work runs.
    PaintWindow();
    FilesDone = 0;
    FilesTotal = 0;
    std::array<int, 4> choices{};
    for (int field = 1; field <= 4; ++field) choices[field - 1] = renamefo->FieldChoice(field);
    const std::string separator = ToSys(renamefo->Separator());
    // The files that fail are named once, in the summary.
    TBatchFailures failures(batchFailures_);

    // Rows are read by index from the list as it stands now; it is reloaded only
    // at the end.
    const int rows = sgFiles->RowCount();
    for (int i = 0; i < rows; ++i) {
        const std::string folder = ToSys(sgFiles->Cell(ColFolder, i));
        CurrentFile = U16Str(sgFiles->Cell(ColFolder, i) + u'/' + sgFiles->Cell(ColFileName, i));
        SetStatus(QStringLiteral("Rename: ") + QStr(CurrentFile));
        failures.NextFile();
        try {
            CurrentTag = std::make_unique<TID3v2Class>(CurrentFile);
            std::array<std::u16string, 4> texts;
            bool complete = true;
            QString missing;
            for (int f = 0; f < 4; ++f) {
                if (choices[f] < fcArtist || choices[f] > fcTrack) continue;
                if (!FieldText(choices[f], texts[f])) {
                    if (complete) missing = QString::fromLatin1(FieldFrameIds[choices[f]]);
                    complete = false;
                }
            }
            CurrentTag.reset();
            // A character that would hide or reorder what the name says stops it
            // before any text becomes bytes of a name.
            char32_t refused = CharRefusedInName(U16Str(renamefo->Separator()));
            for (const std::u16string& t : texts)
                if (!refused) refused = CharRefusedInName(t);
            std::array<std::string, 4> parts;
            for (int f = 0; f < 4; ++f) parts[f] = Utf16ToSys(texts[f]);

            if (!complete) {
                BatchFailure(QStringLiteral("rename failed for file: "), QStr(CurrentFile),
                             QStringLiteral("The tag has no ") + missing + QStringLiteral(" frame."));
            } else if (refused) {
                BatchFailure(QStringLiteral("rename failed for file: "), QStr(CurrentFile),
                             QStringLiteral("The name would hold ") + QString::fromStdString(RefusedCharText(refused)) +
                                 u'.');
            } else {
                std::string name;
                std::string insert;
                for (const std::string& part : parts) {
                    if (part.empty()) continue;
                    name += insert + part;
                    insert = separator;
                }
                std::string newPath = folder + "/" + name;
                if (newPath.size() > 3 && !EndsWithMp3(newPath)) newPath += ".mp3";
                const std::string newName = newPath.substr(folder.size() + 1);
                const std::string oldPath = Utf16ToSys(CurrentFile);

                // A "/" or a zero character, from a tag text or the separator,
                // would put the file somewhere else than its folder; a control
                // character or a leading "." would hide it.
                // A refused name is the song's: the line names the file the user
                // knows, and the name it would have got, cut to what a line shows
                // (a tag text may be thousands of characters long).
                const TNameCheck check = CheckNameFromTags(folder, newName);
                const QString wouldBe = QStringLiteral("The new name \"") + CutForReading(FromSys(newName)) + u'"';
                if (check == TNameCheck::Unusable) {
                    BatchFailure(QStringLiteral("rename failed for file: "), QStr(CurrentFile),
                                 wouldBe + QStringLiteral(" would leave the file's folder or hide the file."));
                } else if (check == TNameCheck::TooLong) {
                    BatchFailure(QStringLiteral("rename failed for file: "), QStr(CurrentFile),
                                 wouldBe + QStringLiteral(" has ") + GroupedCount(static_cast<int64_t>(newName.size())) +
                                     QStringLiteral(" bytes; the file system allows ") +
                                     GroupedCount(static_cast<int64_t>(MaxNameBytes(folder))) + QStringLiteral("."));
                } else if (newPath == oldPath) {
                    ++FilesDone;  // already named after its tags
                } else if (QString held; !RepairBeforeMove(oldPath, held)) {
                    BatchFailure(QStringLiteral("rename failed for file: "), QStr(CurrentFile), held);
                } else if (RenameNoReplace(oldPath, newPath) == TRenameResult::Renamed) {
                    ++FilesDone;
                } else {
                    // The user needs both names: the one taken and the file that kept its own.
                    BatchFailure(QStringLiteral("rename failed for file: "), FromSys(newPath),
                                 QStringLiteral("A file of that name exists; ") + QStr(CurrentFile) +
                                     QStringLiteral(" keeps its name."));
                }
            }
        } catch (...) {
            CurrentTag.reset();
            const QString path = QStr(CurrentFile);
            BatchFailure(QStringLiteral("Rename from tags ID3 create failed for: "), path,
                         FailureCause(std::current_exception(), path, TFileAccess::Read));
        }
        ++FilesTotal;
    }

    // Without a reload to report them, the repairs made on the way are in the summary.
    const QString repairs = FilesDone > 0 ? QString() : TakeRepairsText();
    ShowAppMessage(QStringLiteral("Total files: ") + QString::number(FilesTotal) + QStringLiteral(", Files renamed: ") +
                   QString::number(FilesDone) + QStringLiteral(", Files not renamed: ") +
                   QString::number(FilesTotal - FilesDone) + failures.Text() +
                   (repairs.isEmpty() ? QString() : QStringLiteral("\n\n") + repairs));
    if (FilesDone > 0) ReloadList(OpenMode == "No" ? "No" : "Yes", &failures.Report());
}
