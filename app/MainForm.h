// The main window: the file grid, the tag pages and every menu command.
#pragma once
#include <QMainWindow>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Modal.h"
#include "TagEditing.h"
#include "id3/FileIdentity.h"
#include "id3/SaveJournal.h"
#include "ui_mainfo.h"

struct TVisitedFolders;
class TFailureReport;
class TBatchFailures;
class TBaseFrame;  // batch tagging

class tmainfo : public QMainWindow, public Ui::tmainfo {
    Q_OBJECT
public:
    explicit tmainfo(QWidget* parent = nullptr);
    ~tmainfo() override;

    // The file dialog of the Open commands.
    TFileDialog* fdlgAudio;

    // Set-up once the window is built; runs at the end of construction.
    void foOnCreated();
    void foOnResize() {}
    void foOnClose() {}

    // File menu.
    void mnuFileOpenNoSubdirectoriesOnExecute();
    void mnuFileOpenWithSubdirectoriesOnExecute();
    void mnuFileOpenSingleFile();
    void mnuFileExportOnExecute() {}
    void mnuFileExitOnExecute();
    // Pop-up menu of the file grid.
    void mnuFilesPopupDeleteOnExecute();
    void mnuFilesPopupRenameOnExecute();

    // File list.
    void OpenCommand(const std::string& mode);
    bool SetLocation(const std::string& mode);
    void LoadFiles(const std::string& mode);
    void LoadSongs();
    void lbSortByOnSetValue();
    void btnSortByCancelOnExecute();
    // Rebuilds the list from the current directory after a batch command. Files
    // whose tags cannot be read are reported once, leaving out those the command
    // has reported already.
    void ReloadList(const std::string& mode, const TFailureReport* reported = nullptr);

    // Tag view: shows the tags of one grid row (and sets CurrentFile to its path).
    void LoadTagData(int row);
    void sgFilesOnCellEvent(int row, int col);
    // --- tag view ---
    // Fills the pages from CurrentTag and frees it (also when a step fails).
    void ProcessFrames();
    // The version check boxes show or hide the edits of their page.
    void beV31TagsOnChange();
    void beV32TagsOnChange();
    void ConnectTagViewHandlers();
    // The path of the file whose tags the pages show, set only when its load
    // completed; empty while a load runs, after a failed load and once the file
    // list loses rows. Writing the pages back must check it first.
    std::u16string TagViewLoadedFile;
    // The file as the pages' values were read from it (or last written by Update):
    // Update writes nothing when another program has changed the file since.
    TTagFileIdentity TagViewLoadedIdentity;
    // True when the pages hold the completely loaded tags of CurrentFile.
    bool TagViewShowsCurrentFile() const;
    // --- end of tag view ---
    // --- tag editing: change flags, genre and copy buttons, Update, Convert ---
    void ConnectTagEditHandlers();
    // Change handler of the ten common ID3v2 fields; the sender's "Tag" names its flag.
    void FieldOnChange(QObject* sender);
    // The fields of the V2 page changed since the file was shown.
    TChangedFields Changed;
    void btnGenreAddOnExecute();
    void btnGenreDeleteOnExecute();
    void btnGenreUnknownAddOnExecute();
    void btnGenreUnknownDeleteOnExecute();
    void btnV31CopyOnExecute();
    void btnV32CopyOnExecute();
    void btnUpdateOnExecute();
    // Writes the pages into CurrentTag, saves it with the version word and frees it
    // (also when a step fails); the file grid row follows only a successful save.
    // Returns what the save had to cut from a value and what the saved version could
    // not keep of the year's date, as the status line appends it to "Tags updated"
    // (empty when nothing).
    QString SaveID3Info(uint16_t version);
    // The values of the tag pages as they stand.
    TV1PageValues V1PageValues() const;
    TV2PageValues V2PageValues() const;
    // Empties the edits of a page whose version box is not ticked.
    void ClearV1Page();
    void ClearV2Page();
    // Puts texts into the file grid row of CurrentFile (and its sort key).
    void ShowListCells(const std::vector<TListCell>& cells);
    // After a sort: the row of the song the pages show is the focused one and in
    // view, wherever the sort has put it.
    void FocusShownFileRow();
    void btnAllTagsConvertOnExecute();
    // Reads the pages again from the file just written (after Update and
    // Convert), staying on the page the user is on.
    void ReloadShownFile();
    // --- end of tag editing ---

    // Tools menu (the batch commands).
    void mnuToolsDuplicateCheckOnExecute();
    void mnuToolsMassTagOnExecute();
    void mnuToolsRenameFromTagsOnExecute();
    void mnuToolsSplitByArtistOnExecute();
    void mnuToolsSplitByAlbumOnExecute();
    void mnuToolsSplitByTagsOnExecute();
    void mnuToolsTagFromFilename();
    // --- batch tagging (mass tag, tag from file name) ---
    // The per-file loops; each counts into FilesTotal and FilesDone. Mass tag returns
    // a line for each file whose date the saved version could not keep whole.
    QStringList DoMassTag();
    void DoTagFromFilename();
    // --- end of batch tagging ---
    // --- rename from tags, split into folders, duplicate check ---
    // The split by artist or album (reading each file's tag) and by the grid's
    // artist column; both end with the summary and a list reload.
    void DoSplit();
    void DoSplitByTag();
    // Appends one row per titled song of the file list to sgDuplicates.
    void LoadDuplicates();
    // --- end of rename from tags, split into folders, duplicate check ---

    // The one-line status field: new text, painted at once.
    void SetStatus(const QString& text);
    // Paints the whole window now, where a dialog just closed stood included, and
    // whatever else waits to be painted; no input is handled.
    void PaintWindow();
    void SetToolsEnabled(bool enabled);
    // Column widths of the file list that fit its contents into the view.
    void FitFileColumns();
    bool ToolsEnabled() const;

    // While a list is built, the files whose tags cannot be read are collected
    // here instead of being reported one by one; null otherwise.
    TFailureReport* listFailures_ = nullptr;
    // The songs (where they live) whose interrupted save the program met and left
    // alone, with their journal: a batch command does not move them away from it.
    std::map<std::u16string, std::u16string> songsLeftAlone_;  // song -> its journal
    // The repairs taken from the engine and not reported yet.
    std::vector<TRepairReport> repairsToReport_;
    // Takes the engine's repairs into repairsToReport_, noting the songs left alone.
    void CollectRepairs();
    // Every repair of an interrupted save made since the last call, in one report
    // (empty when there was none).
    QString TakeRepairsText();
    // Before a batch command renames or moves the file at path: repairs its song's
    // interrupted save, if any. False, with the cause, when the song keeps a journal
    // the program left alone: moving it would part it from that journal.
    bool RepairBeforeMove(const std::string& path, QString& cause);
    // While a batch command runs, the files it cannot handle are collected here
    // and named in its summary; null otherwise.
    TBatchFailures* batchFailures_ = nullptr;
    // A file a batch command could not handle: text + path, with its cause.
    void BatchFailure(const QString& text, const QString& path, const QString& cause);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ConnectHandlers();
    void ShowListWidgets();
    void BuildList(const std::string& mode, const TFailureReport* reported = nullptr);
    void ScanFolder(const std::string& mode, TVisitedFolders& visited);
    void EnterFolderAndScan(const std::string& mode, TVisitedFolders& visited, const std::string& name,
                            const std::string& path);
    void FillSongColumns(int row);
    // A file or folder of the list that could not be read goes into the Open's report.
    void ReportUnreadable(const std::string& path, const QString& cause);
    // Repairs the interrupted saves of the folder being scanned, or of the one song
    // when given (where it lives); what was done goes into the Open's report.
    void RepairFolder(const std::string& folder, const std::string* song, const std::vector<std::string>* names);
};

extern tmainfo* mainfo;

// Size text of the file-size column: megabytes with two decimals, rounded down.
QString SizeText(uint64_t bytes);
