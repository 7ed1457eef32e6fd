// Tools/Split: moves every listed file into a subfolder of its own folder named
// after its artist or album, optionally with its ".cdg" lyrics files. On one
// file system a move is a rename that never replaces anything; across file
// systems it is a copy, and once every copy is made, the deletion of the sources
// that were copied completely. A link is moved as the link, never copied
// through. Folder names come from tag texts anyone can write: a name that is not
// one plain, visible folder entry leaves the file where it is, and nothing
// existing is ever written through.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Failures.h"
#include "MainForm.h"
#include "MainState.h"
#include "RenameForm.h"
#include "SafeFileOps.h"
#include "TagFields.h"
#include "Widgets.h"
#include "id3/EncodingFrame.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

// Block size of the file copy; no file is held in memory whole.
constexpr size_t CopyBufferSize = 100000;

std::string ToSys(const QString& s) { return Utf16ToSys(s.toStdU16String()); }
QString FromSys(const std::string& s) { return QString::fromStdU16String(SysToUtf16(s)); }

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct TCopiedFile {
    std::string path;
    TFileIdentity identity;
};

// One run of a split command: the sources to delete and the counts.
class TSplitRun {
public:
    explicit TSplitRun(tmainfo& form) : form_(form), failures_(form.batchFailures_) {}

    // The next row: what the engine shows from here on belongs to its file.
    void NextFile() { failures_.NextFile(); }

    // Moves folder/name into folder/subfolder, with its lyrics when asked.
    void MoveInto(const std::string& folder, const std::string& subfolder, const std::string& name) {
        const std::string target = folder + "/" + subfolder;
        int error = 0;
        if (!EnsureFolder(target, &error)) {
            form_.BatchFailure(QStringLiteral("Split failed for \n"),
                               FromSys(folder + "/" + name) + u'\n' + FromSys(target + "/" + name),
                               QStringLiteral("The folder cannot be made: ") +
                                   QString::fromLocal8Bit(std::strerror(error)) + u'.');
            return;
        }
        std::vector<TCopiedFile> copied;
        if (!MoveAFile(folder, target, name, ".mp3", copied)) return;
        moved_.insert(moved_.end(), copied.begin(), copied.end());
        ++movedCount_;
        // Lyrics follow their song only: they are moved once the song's move stands.
        if (IncludeLyrics) {
            std::vector<TCopiedFile> lyrics;
            MoveAFile(folder, target, name, ".cdg", lyrics);
            lyrics_.insert(lyrics_.end(), lyrics.begin(), lyrics.end());
        }
    }

    void Visited() { ++visited_; }

    // A file that stands in the folder its tag names already stays there: a
    // second run does not put it one level deeper. Nothing moved, so the summary
    // does not count it as moved.
    static bool InPlace(const std::string& folder, const std::string& subfolder) {
        const size_t slash = folder.rfind('/');
        return folder.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, subfolder) == 0;
    }

    // Checks the tag text a folder name is made of; false (and named in the
    // summary) when it holds a character that would hide or reorder the name.
    bool TextUsable(const std::string& folder, const std::u16string& text, const std::string& name) {
        const char32_t refused = CharRefusedInName(text);
        if (!refused) return true;
        form_.BatchFailure(QStringLiteral("Split failed for \n"), FromSys(folder + "/" + name),
                           QStringLiteral("The folder name would hold ") +
                               QString::fromStdString(RefusedCharText(refused)) + u'.');
        ++refusedNames_;
        return false;
    }

    // Checks the folder name built for folder/name; false when the file stays
    // for it. Every refused name is counted and named, with the reason, in the
    // summary.
    bool NameUsable(const std::string& folder, const std::string& subfolder, const std::string& name) {
        switch (CheckNameFromTags(folder, subfolder)) {
            case TNameCheck::Usable:
                return true;
            case TNameCheck::TooLong:
                form_.BatchFailure(QStringLiteral("Split failed for \n"),
                                   FromSys(folder + "/" + name) + u'\n' + FromSys(folder + "/" + subfolder + "/" + name),
                                   QStringLiteral("The folder name has ") + QString::number(subfolder.size()) +
                                       QStringLiteral(" bytes; the file system allows ") +
                                       QString::number(MaxNameBytes(folder)) + QStringLiteral("."));
                break;
            case TNameCheck::Unusable:
                form_.BatchFailure(QStringLiteral("Split failed for \n"),
                                   FromSys(folder + "/" + name) + u'\n' + FromSys(folder + "/" + subfolder + "/" + name),
                                   QStringLiteral("The folder name would leave the folder or hide the file."));
                break;
        }
        ++refusedNames_;
        return false;
    }

    // Moves folder/name into the subfolder named by a tag text, unless the text
    // is empty or refused, or the file stands there already.
    void Place(const std::string& folder, const std::u16string& text, const std::string& name, bool named) {
        if (!named || text.empty()) {
            form_.BatchFailure(QStringLiteral("Split failed for \n"), FromSys(folder + "/" + name),
                               SplitMode == "Album" ? QStringLiteral("The tag names no album.")
                               : SplitMode == "Tags" ? QStringLiteral("The list shows no artist or no song for it.")
                                                     : QStringLiteral("The tag names no artist."));
            return;
        }
        if (!TextUsable(folder, text, name)) return;
        const std::string subfolder = Utf16ToSys(text);
        if (InPlace(folder, subfolder) || !NameUsable(folder, subfolder, name)) return;
        // An interrupted save of the song is repaired while its journal is beside it.
        if (QString held; !form_.RepairBeforeMove(folder + "/" + name, held)) {
            form_.BatchFailure(QStringLiteral("Split failed for \n"), FromSys(folder + "/" + name), held);
            return;
        }
        MoveInto(folder, subfolder, name);
    }

    // Deletes the copied sources, reports the counts and reloads the list.
    void Finish() {
        DeleteTheFiles(moved_);
        DeleteTheFiles(lyrics_);
        moved_.clear();
        lyrics_.clear();
        form_.sgFiles->SetRowCount(0);
        ShowAppMessage(QStringLiteral("Total files: ") + QString::number(visited_) + QStringLiteral(", Files moved: ") +
                       QString::number(movedCount_) + QStringLiteral(", Files not moved: ") +
                       QString::number(visited_ - movedCount_) +
                       (refusedNames_ > 0 ? QStringLiteral(", Folder names refused: ") + QString::number(refusedNames_)
                                          : QString()) +
                       failures_.Text());
        // The list comes back as it was opened: with its subfolders when it had them.
        form_.ReloadList(OpenMode == "Yes" ? "Yes" : "No", &failures_.Report());
        form_.SetToolsEnabled(true);
        form_.lblSortBy->show();
        form_.lbSortBy->show();
        form_.sgFiles->show();
        form_.tbwAudio->show();
        form_.spltSongsTags->show();
    }

private:
    // Moves source/name (extension ".mp3"), or the lyrics files that belong to
    // it (extension ".cdg": the name without its last four characters followed
    // by ".cdg" in any letter case), into target. True when nothing failed, also
    // when there were no lyrics; every entry that was copied (its source still to
    // be deleted) is added to copied.
    // The first failure shows its box and ends the copying.
    bool MoveAFile(const std::string& source, const std::string& target, const std::string& name,
                   const std::string& extension, std::vector<TCopiedFile>& copied) {
        std::vector<std::string> names;
        if (extension == ".mp3") {
            names.push_back(name);
        } else if (name.size() >= 4) {
            const std::string stem = name.substr(0, name.size() - 4);
            if (DIR* dir = opendir(source.c_str())) {
                while (dirent* e = readdir(dir)) {
                    const std::string entry = e->d_name;
                    if (entry.size() != stem.size() + 4 || entry.compare(0, stem.size(), stem) != 0) continue;
                    if (LowerAscii(entry.substr(stem.size())) != extension) continue;
                    // A folder, or a link to one, is no lyrics file.
                    struct stat st {};
                    if (stat((source + "/" + entry).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
                    names.push_back(entry);
                }
                closedir(dir);
            }
            std::sort(names.begin(), names.end());
        }

        for (const std::string& n : names) {
            const std::string sourcePath = source + "/" + n;
            const std::string targetPath = target + "/" + n;
            try {
                const TMoveResult result = MoveEntryNoReplace(source, target, n, CopyBufferSize, [&] {
                    form_.SetStatus(QStringLiteral("Splitting ") + QString::fromStdString(SplitMode) +
                                    QStringLiteral(": ") + FromSys(sourcePath) + QStringLiteral(" to ") +
                                    FromSys(targetPath));
                });
                // A renamed file is gone from the source already; a copy's source
                // is deleted after the run.
                if (!result.renamed) copied.push_back({sourcePath, result.source});
            } catch (...) {
                form_.BatchFailure(QStringLiteral("Split failed for \n"), FromSys(sourcePath) + u'\n' + FromSys(targetPath),
                                   FailureCause(std::current_exception(), FromSys(sourcePath), TFileAccess::Read));
                return false;
            }
        }
        return true;
    }

    // A path that cannot be deleted (or no longer names the file copied) is
    // passed over.
    static void DeleteTheFiles(const std::vector<TCopiedFile>& files) {
        for (const TCopiedFile& f : files) DeleteIfSame(f.path, f.identity);
    }

    tmainfo& form_;
    TBatchFailures failures_;
    std::vector<TCopiedFile> moved_;
    std::vector<TCopiedFile> lyrics_;
    int32_t visited_ = 0;
    int32_t movedCount_ = 0;
    int32_t refusedNames_ = 0;
};

}  // namespace

void tmainfo::mnuToolsSplitByArtistOnExecute() {
    SplitMode = "Artist";
    renamefo->SetUpForSplit(TSplitDialogKind::ByArtist);
    DoSplit();
}

void tmainfo::mnuToolsSplitByAlbumOnExecute() {
    SplitMode = "Album";
    renamefo->SetUpForSplit(TSplitDialogKind::ByAlbum);
    DoSplit();
}

void tmainfo::mnuToolsSplitByTagsOnExecute() {
    SplitMode = "Tags";
    renamefo->SetUpForSplit(TSplitDialogKind::ByTag);
    DoSplitByTag();
}

void tmainfo::DoSplit() {
    if (!renamefo->Execute()) return;
    // Where the dialog stood, the window is seen while the work runs.
    PaintWindow();
    IncludeLyrics = renamefo->IncludeLyricsChecked();
    TSplitRun run(*this);
    const int rows = sgFiles->RowCount();
    for (int i = 0; i < rows; ++i) {
        const std::string folder = ToSys(sgFiles->Cell(ColFolder, i));
        const std::string name = ToSys(sgFiles->Cell(ColFileName, i));
        // The path keeps every byte of the name, so the tag read is this row's.
        CurrentFile = SysNameToUtf16(folder + "/" + name);
        run.NextFile();
        try {
            CurrentTag = std::make_unique<TID3v2Class>(CurrentFile);
            TBaseFrame* frame = CurrentTag->FindFrame(SplitMode == "Album" ? "TALB" : "TPE1", 1);
            bool named = false;
            std::u16string text;
            if (frame) {
                auto* textFrame = dynamic_cast<TBaseTxxxFrame*>(frame);
                if (!textFrame) throw Exception(u"Not a text frame");
                // The first value of a text list, as Rename takes it.
                text = U16Str(TrimControls(QString::fromStdU16String(textFrame->GetText())));
                named = true;
            }
            CurrentTag.reset();
            run.Place(folder, text, name, named);
        } catch (...) {
            CurrentTag.reset();
            const QString path = QStr(CurrentFile);
            BatchFailure(QStringLiteral("ID3 create failed: "), path,
                         FailureCause(std::current_exception(), path, TFileAccess::Read));
        }
        run.Visited();
    }
    run.Finish();
}

void tmainfo::DoSplitByTag() {
    if (!renamefo->Execute()) return;
    // Where the dialog stood, the window is seen while the work runs.
    PaintWindow();
    IncludeLyrics = renamefo->IncludeLyricsChecked();
    TSplitRun run(*this);
    const int rows = sgFiles->RowCount();
    for (int i = 0; i < rows; ++i) {
        const std::string folder = ToSys(sgFiles->Cell(ColFolder, i));
        const std::string name = ToSys(sgFiles->Cell(ColFileName, i));
        // The artist as the grid shows it, not trimmed; of a text list (shown as
        // "A / B") the first value, as Split By Artist takes it.
        const QString shown = sgFiles->Cell(ColArtist, i);
        const qsizetype list = shown.indexOf(QString::fromStdU16String(std::u16string(kListDisplaySeparator)));
        run.Place(folder, U16Str(list < 0 ? shown : shown.left(list)), name, !sgFiles->Cell(ColSong, i).isEmpty());
        run.Visited();
    }
    run.Finish();
}
