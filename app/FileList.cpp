// The file list: the Open commands, the scan of a folder (tree) or one file, the
// song columns read from each file's tag, the sort field and the list reload.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "Failures.h"
#include "GenreColumn.h"
#include "MainForm.h"
#include "MainState.h"
#include "TagFields.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

// Names and paths keep every byte the system gives: a byte that is no text in
// the locale is carried in the cell and turned back into the same byte when the
// file is opened, so each row names exactly its own file.
QString NameFromSys(const std::string& s) { return QString::fromStdU16String(SysNameToUtf16(s)); }
QString FromSys(const std::string& s) { return QString::fromStdU16String(SysToUtf16(s)); }
std::string ToSys(const QString& s) { return Utf16ToSys(s.toStdU16String()); }

std::string CurrentDirectory8() {
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20)) throw Exception(u"Unable to read the current folder");
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

void ChangeDirectory8(const std::string& path) {
    if (chdir(path.c_str()) != 0) throw Exception(u"Unable to enter folder \"" + SysToUtf16(path) + u"\"");
}

// The extension rule of the list: from the last "." on, unless that "." starts the name.
bool HasMp3Extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == ".mp3";
}

const char* const SortFieldNames[] = {"Artist", "Album", "Song", "Genre"};

}  // namespace

struct TVisitedFolders {
    std::set<std::pair<dev_t, ino_t>> seen;
};

QString SizeText(uint64_t bytes) {
    // 64-bit throughout: the product stays far below the limit for any real file size.
    const uint64_t v = bytes / BytesPerMB * 100 + (bytes % BytesPerMB) * 100 / BytesPerMB;
    // Hundredths of a megabyte; a file under 1 MB keeps its leading zeros ("0.03 MB").
    return QString::number(v / 100) + u'.' + QString::number(v % 100).rightJustified(2, u'0') +
           QStringLiteral(" MB");
}

void tmainfo::mnuFileOpenNoSubdirectoriesOnExecute() { OpenCommand("No"); }

void tmainfo::mnuFileOpenWithSubdirectoriesOnExecute() { OpenCommand("Yes"); }

void tmainfo::mnuFileOpenSingleFile() { OpenCommand("Single"); }

void tmainfo::OpenCommand(const std::string& mode) {
    tbwAudio->SetActivePage(tpgV2TextTags);
    OpenMode = mode;
    if (!SetLocation(mode)) return;
    ShowListWidgets();
    BuildList(mode);
    FitFileColumns();
    SetToolsEnabled(true);
    // The arrow keys move through the list at once.
    sgFiles->View()->setFocus();
}

bool tmainfo::SetLocation(const std::string& mode) {
    SetToolsEnabled(false);
    fdlgAudio->SetDirectoryMode(mode == "No" || mode == "Yes");
    if (!fdlgAudio->Execute()) return false;
    sdMessage->show();
    const QString p = fdlgAudio->FileName();
    CurrentDir = p.endsWith(u'/') ? p : p.left(p.lastIndexOf(u'/') + 1);
    sgFiles->SetRowCount(0);
    ChangeDirectory8(ToSys(CurrentDir));
    return true;
}

void tmainfo::ReloadList(const std::string& mode, const TFailureReport* reported) { BuildList(mode, reported); }

void tmainfo::BuildList(const std::string& mode, const TFailureReport* reported) {
    // A file whose tag cannot be read keeps its row and the list goes on; the
    // failures are reported once at the end, with their causes, and the engine's
    // own boxes for them are held back.
    TFailureReport failures;
    {
        TEngineMessagesHeld held;
        struct TCollect {
            tmainfo& form;
            ~TCollect() { form.listFailures_ = nullptr; }
        } collect{*this};
        listFailures_ = &failures;
        sgFiles->SetRowCount(0);
        // The emptied list is seen, not the rows of before nor the dialog or box
        // that has just closed; the scan paints the rows as it finds them.
        PaintWindow();
        sgFiles->BeginUpdate();
        try {
            LoadFiles(mode);
            LoadSongs();
        } catch (...) {
            // The grid must not stay in an update whatever failed: the rows found so
            // far are kept and sorted.
            sgFiles->EndUpdate();
            throw;
        }
        sgFiles->EndUpdate();
        if (sgFiles->RowCount() > 0) {
            sgFiles->SetFocusedRow(0);
            LoadTagData(0);
            // After an Open and after the reload that ends a batch command alike, the
            // arrow keys move through the list: showing the tags must not leave the
            // keyboard in the Artist field.
            sgFiles->View()->setFocus();
        }
        sgFiles->setFrameCaption(QStringLiteral("Songs: ") + QString::number(sgFiles->RowCount()));
    }
    // What the command that reloads has reported already is not reported again.
    TFailureReport fresh;
    for (const TFailureReport::TEntry& e : failures.Entries())
        if (!reported || !reported->Contains(e.path)) fresh.Add(e.text, e.path, e.cause);
    fresh.SortByPath();
    QStringList report;
    if (!fresh.Empty()) report << CouldNotBeReadText(fresh.Entries());
    // The repairs of this list and those made since the last report (by a load, a
    // save or the batch command that ends with this reload), each once.
    const QString repairs = TakeRepairsText();
    if (!repairs.isEmpty()) report << repairs;
    if (!report.isEmpty()) ShowAppMessage(report.join(QStringLiteral("\n\n")));
}

void tmainfo::LoadFiles(const std::string& mode) {
    TVisitedFolders visited;
    ScanFolder(mode, visited);
}

void tmainfo::ScanFolder(const std::string& mode, TVisitedFolders& visited) {
    std::string here = CurrentDirectory8();
    while (!here.empty() && here.back() == '/') here.pop_back();
    const QString here16 = NameFromSys(here);

    struct stat self {};
    if (stat(".", &self) == 0) visited.seen.insert({self.st_dev, self.st_ino});

    // The entries, in the order the folder gives them. A single file is looked up
    // by its name, never used as a pattern.
    std::vector<std::string> names;
    if (mode == "Single") {
        const std::string chosen = ToSys(fdlgAudio->FileName());
        struct stat st {};
        if (lstat(chosen.c_str(), &st) != 0) return;
        const size_t slash = chosen.rfind('/');
        names.push_back(slash == std::string::npos ? chosen : chosen.substr(slash + 1));
        // Before its size is read: a song put back may have another.
        RepairFolder(here, &names.back(), nullptr);
    } else {
        DIR* dir = opendir(".");
        if (!dir) {
            ReportUnreadable(here, ListEntryCause(errno, true, false));
            return;
        }
        while (dirent* e = readdir(dir)) names.emplace_back(e->d_name);
        closedir(dir);
        // The journals are among the names listed: no second listing.
        RepairFolder(here, nullptr, &names);
    }

    // The status names the file being listed; a name that would not be painted is
    // not built, and the last one is shown when the folder is done.
    const std::string* unshown = nullptr;
    // Rows are added to the grid in one step per run of files; what was found is
    // added also when the scan stops with an error.
    QVector<QVector<QString>> rows;
    rows.reserve(static_cast<qsizetype>(names.size()));
    try {
        for (const std::string& name : names) {
            if (name.empty()) continue;
            // Names are used relative to the scanned folder, so deep trees work too.
            const std::string path = here + "/" + name;
            struct stat st {};
            const bool known = lstat(name.c_str(), &st) == 0;
            if (known && S_ISDIR(st.st_mode)) {
                if (mode != "Yes" || name == "." || name == "..") continue;
                if (visited.seen.count({st.st_dev, st.st_ino})) continue;
                sgFiles->AppendRows(std::move(rows));
                if (unshown) SetStatus(FromSys(*unshown));
                unshown = nullptr;
                EnterFolderAndScan(mode, visited, name, path);
                continue;
            }
            if (!HasMp3Extension(name)) continue;
            // A link to a folder is never entered; a link to a file is listed. An
            // entry that cannot be looked at is reported and the scan goes on.
            if (!known) {
                ReportUnreadable(path, ListEntryCause(errno, false, false));
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                // The song of a link may live in another folder: it is repaired
                // there, and this Open reports it.
                if (mode != "Single") RepairInterruptedSave(SysNameToUtf16(path));
                struct stat target {};
                if (stat(name.c_str(), &target) != 0) {
                    ReportUnreadable(path, ListEntryCause(errno, false, true));
                    continue;
                }
                if (S_ISDIR(target.st_mode)) continue;
                st = target;
            }
            // Pipes, sockets and devices are no MP3 files (opening one could block).
            if (!S_ISREG(st.st_mode)) continue;
            rows.push_back({QString(), QString(), QString(), QString(), QString(),
                            SizeText(static_cast<uint64_t>(st.st_size)), QString(), QString(), here16, NameFromSys(name)});
            unshown = &name;
            if (sdMessage->TextDue()) {
                SetStatus(FromSys(name));
                unshown = nullptr;
            }
        }
    } catch (...) {
        sgFiles->AppendRows(std::move(rows));
        if (unshown) SetStatus(FromSys(*unshown));
        throw;
    }
    sgFiles->AppendRows(std::move(rows));
    if (unshown) SetStatus(FromSys(*unshown));
}

void tmainfo::ReportUnreadable(const std::string& path, const QString& cause) {
    const QString p = NameFromSys(path);
    if (!listFailures_) throw Exception(U16Str(p + QStringLiteral(": ") + cause));
    listFailures_->Add(p, p, cause);
}

void tmainfo::RepairFolder(const std::string& folder, const std::string* song, const std::vector<std::string>* names) {
    const std::string where = folder.empty() ? "/" : folder;
    if (song)
        RepairInterruptedSave(SysNameToUtf16(where + "/" + *song));
    else
        RepairInterruptedSaves(SysNameToUtf16(where), *names);
}

void tmainfo::CollectRepairs() {
    for (TRepairReport& r : TakeRepairReports()) {
        if (r.Outcome == TRepairOutcome::LeftAlone && !r.Song.empty()) songsLeftAlone_[r.Song] = r.Journal;
        repairsToReport_.push_back(std::move(r));
    }
}

QString tmainfo::TakeRepairsText() {
    CollectRepairs();
    const QString text = RepairedSavesText(repairsToReport_);
    repairsToReport_.clear();
    return text;
}

bool tmainfo::RepairBeforeMove(const std::string& path, QString& cause) {
    // Also what the command's own load of the song found: a journal is reported once.
    RepairInterruptedSave(SysNameToUtf16(path));
    CollectRepairs();
    // A link is moved as the link: its song stays beside its journal.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return true;
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return true;
    const std::u16string song = SysNameToUtf16(resolved);
    std::free(resolved);
    const auto it = songsLeftAlone_.find(song);
    if (it == songsLeftAlone_.end()) return true;
    // Once the user has dealt with the journal (it is gone), the song moves again.
    struct stat journal {};
    if (lstat(Utf16ToSys(it->second).c_str(), &journal) != 0 && errno == ENOENT) {
        songsLeftAlone_.erase(it);
        return true;
    }
    cause = QStringLiteral("The program left an interrupted save of it untouched; it stays beside the journal ") +
            QString::fromStdU16String(NameForDisplay(it->second)) + u'.';
    return false;
}

void tmainfo::EnterFolderAndScan(const std::string& mode, TVisitedFolders& visited, const std::string& name,
                                 const std::string& path) {
    const int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (back < 0) throw Exception(u"Unable to enter folder \"" + SysToUtf16(path) + u"\"");
    // A subfolder that cannot be entered or listed is reported; the rest of the
    // tree is scanned all the same.
    DIR* probe = chdir(name.c_str()) == 0 ? opendir(".") : nullptr;
    if (!probe) {
        const int error = errno;
        if (fchdir(back) != 0) {
        }
        ::close(back);
        ReportUnreadable(path, ListEntryCause(error, true, false));
        return;
    }
    closedir(probe);
    try {
        ScanFolder(mode, visited);
    } catch (...) {
        // Whatever failed below, the scanned folder is current again.
        if (fchdir(back) != 0) {
        }
        ::close(back);
        throw;
    }
    const bool returned = fchdir(back) == 0;
    ::close(back);
    if (!returned) throw Exception(u"Unable to enter folder \"" + SysToUtf16(path.substr(0, path.rfind('/'))) + u"\"");
}

void tmainfo::LoadSongs() {
    // A status text that would not be painted is not built; the last one is shown
    // when the pass ends.
    bool unshown = false;
    const auto showUnshown = [&] {
        if (unshown) SetStatus(QStringLiteral("Extracting tag data for: ") + QStr(CurrentFile));
        unshown = false;
    };
    for (int i = 0; i < sgFiles->RowCount(); ++i) {
        CurrentFile = U16Str(sgFiles->Cell(ColFolder, i) + u'/' + sgFiles->Cell(ColFileName, i));
        unshown = !sdMessage->TextDue();
        if (!unshown) SetStatus(QStringLiteral("Extracting tag data for: ") + QStr(CurrentFile));
        // A file whose tag object cannot be created keeps its row with empty song
        // columns; the pass goes on with the next file.
        try {
            CurrentTag = std::make_unique<TID3v2Class>(CurrentFile);
        } catch (...) {
            CurrentTag.reset();
            if (!listFailures_) {
                showUnshown();
                throw;
            }
            const QString path = QStr(CurrentFile);
            listFailures_->Add(path, path, LoadFailureCause(std::current_exception(), path));
            continue;
        }
        try {
            FillSongColumns(i);
        } catch (...) {
            ShowAppMessage(QStringLiteral("it failed here"));
        }
        CurrentTag.reset();
    }
    showUnshown();
}

void tmainfo::FillSongColumns(int row) {
    if (TBaseFrame* f = CurrentTag->FindFrame("TCON", 1)) sgFiles->SetCell(ColGenre, row, GenreColumnText(f));
    const std::pair<const char*, int> fields[] = {{"TPE1", ColArtist}, {"TALB", ColAlbum}, {"TIT2", ColSong}};
    for (const auto& [id, col] : fields) {
        TBaseFrame* f = CurrentTag->FindFrame(id, 1);
        if (!f) continue;
        // A frame held as stored bytes (compressed, or in an encoding nobody knows)
        // has no text to show; the row keeps its other columns.
        auto* text = dynamic_cast<TBaseTxxxFrame*>(f);
        if (!text) continue;
        sgFiles->SetCell(col, row, ShownText(*text));
    }
    const int k = lbSortBy->ItemIndex();
    if (k == 0) {
        sgFiles->SetCell(ColSortKey, row, sgFiles->Cell(ColArtist, row));
    } else if (k >= 1 && k <= 3) {
        sgFiles->SetHeader(ColSortKey, QString::fromLatin1(SortFieldNames[k]));
        sgFiles->SetCell(ColSortKey, row, sgFiles->Cell(k + 1, row));
    }
}

void tmainfo::lbSortByOnSetValue() {
    const int k = lbSortBy->ItemIndex();
    // Kept as 8-bit text, so what the code page cannot hold does not come back.
    const QString remembered = QStr(SysToUtf16(Utf16ToSys(U16Str(sdMessage->text()))));
    SortCancelled = false;
    btnSortByCancel->show();
    sgFiles->BeginUpdate();
    for (int i = 0; i < sgFiles->RowCount(); ++i) {
        if (k >= 0 && k <= 3) sgFiles->SetCell(ColSortKey, i, sgFiles->Cell(k + 1, i));
        if (i % 10 == 0) SetStatus(QStringLiteral("Sorting ") + QString::number(i));
        if (SortCancelled) break;
    }
    btnSortByCancel->hide();
    sgFiles->EndUpdate();
    FocusShownFileRow();
    SetStatus(remembered);
    if (k >= 0 && k <= 3) sgFiles->SetHeader(ColSortKey, QString::fromLatin1(SortFieldNames[k]));
}

void tmainfo::btnSortByCancelOnExecute() { SortCancelled = true; }
