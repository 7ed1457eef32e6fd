#include "MainForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QMenu>
#include <QTableView>
#include <algorithm>
#include <vector>

#include "Failures.h"
#include "MainState.h"

tmainfo* mainfo = nullptr;

namespace {
// The desktop's key for a standard command, or the common one where the desktop
// names none.
QKeySequence StandardKey(QKeySequence::StandardKey key, QKeyCombination common) {
    const QList<QKeySequence> keys = QKeySequence::keyBindings(key);
    return keys.isEmpty() ? QKeySequence(common) : keys.first();
}
}  // namespace

tmainfo::tmainfo(QWidget* parent) : QMainWindow(parent) {
    setupUi(this);
    fdlgAudio = new TFileDialog(this);
    fdlgAudio->setObjectName(QStringLiteral("fdlgAudio"));
    sgFiles->View()->setContextMenuPolicy(Qt::CustomContextMenu);
    // The tag pages keep the height they need; every further pixel goes to the file list.
    spltSongsTags->setStretchFactor(0, 1);
    spltSongsTags->setStretchFactor(1, 0);
    // The text-tag pages scroll rather than squeeze their rows into each other.
    for (QWidget* page : {swV1TextTags, swV2TextTags}) page->setMinimumHeight(page->sizeHint().height());
    // The keyboard reaches every command: the captions' Alt letters, F10 for the
    // menu bar as elsewhere on the desktop, and the usual keys to open a folder
    // and to quit.
    mnuFileOpenNoSubdirectories->setShortcut(StandardKey(QKeySequence::Open, Qt::CTRL | Qt::Key_O));
    mnuFileExit->setShortcut(StandardKey(QKeySequence::Quit, Qt::CTRL | Qt::Key_Q));
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] { mnuMain->setActiveAction(mnuFile->menuAction()); });
    ConnectHandlers();
    ConnectTagViewHandlers();
    ConnectTagEditHandlers();
    Guarded([this] { foOnCreated(); });
}

tmainfo::~tmainfo() = default;

namespace {
// Connects a signal to a handler of the form, run under the guard.
template <typename Sender, typename Signal>
void On(Sender* sender, Signal signal, tmainfo* form, void (tmainfo::*handler)()) {
    QObject::connect(sender, signal, form, [form, handler] { Guarded([&] { (form->*handler)(); }); });
}

// Set while a menu command runs, its boxes and its reloads included.
bool commandRunning = false;

// Connects a menu item to its command. One command at a time: while one runs,
// the window takes no input (its boxes are modal, its painting handles none),
// and a start that reaches the program another way is not a second command
// under the first, which works through the list by row.
void OnCommand(QAction* item, tmainfo* form, void (tmainfo::*handler)()) {
    QObject::connect(item, &QAction::triggered, form, [form, handler] {
        if (commandRunning) return;
        commandRunning = true;
        struct TEnd {
            ~TEnd() { commandRunning = false; }
        } end;
        Guarded([&] { (form->*handler)(); });
    });
}
}  // namespace

void tmainfo::ConnectHandlers() {
    OnCommand(mnuFileOpenNoSubdirectories, this, &tmainfo::mnuFileOpenNoSubdirectoriesOnExecute);
    OnCommand(mnuFileOpenWithSubdirectories, this, &tmainfo::mnuFileOpenWithSubdirectoriesOnExecute);
    OnCommand(mnuFileOpenSingle, this, &tmainfo::mnuFileOpenSingleFile);
    OnCommand(mnuFileExport, this, &tmainfo::mnuFileExportOnExecute);
    OnCommand(mnuFileExit, this, &tmainfo::mnuFileExitOnExecute);
    OnCommand(mnuToolsDuplicateCheck, this, &tmainfo::mnuToolsDuplicateCheckOnExecute);
    OnCommand(mnuToolsMassTag, this, &tmainfo::mnuToolsMassTagOnExecute);
    OnCommand(mnuToolsRenameFromTags, this, &tmainfo::mnuToolsRenameFromTagsOnExecute);
    OnCommand(mnuToolsSplitByArtist, this, &tmainfo::mnuToolsSplitByArtistOnExecute);
    OnCommand(mnuToolsSplitByAlbum, this, &tmainfo::mnuToolsSplitByAlbumOnExecute);
    OnCommand(mnuToolsSplitByTags, this, &tmainfo::mnuToolsSplitByTagsOnExecute);
    OnCommand(mnuToolsTagFromName, this, &tmainfo::mnuToolsTagFromFilename);
    OnCommand(mnuFilesPopupDelete, this, &tmainfo::mnuFilesPopupDeleteOnExecute);
    OnCommand(mnuFilesPopupRename, this, &tmainfo::mnuFilesPopupRenameOnExecute);
    On(lbSortBy, &QComboBox::currentIndexChanged, this, &tmainfo::lbSortByOnSetValue);
    On(btnSortByCancel, &QPushButton::clicked, this, &tmainfo::btnSortByCancelOnExecute);
    connect(sgFiles, &TStringGrid::cellEvent, this,
            [this](int row, int col) { Guarded([&] { sgFilesOnCellEvent(row, col); }); });
    connect(sgFiles->View(), &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        mnuFilesPopup->exec(sgFiles->View()->viewport()->mapToGlobal(pos));
    });
}

void tmainfo::foOnCreated() {
    SetToolsEnabled(false);

    // The genre table of the tag view: row i holds genre i (name, number).
    sgGenresSorted->SetRowCount(0);
    sgGenresSorted->BeginUpdate();
    for (int i = 0; i < GenreNames.size(); ++i) sgGenresSorted->AppendRow({GenreNames[i], QString::number(i)});
    sgGenresSorted->EndUpdate();

    // The drop-down lists: item index i is genre number i, however they display.
    QStringList names;
    for (int j = 0; j < sgGenresSorted->RowCount(); ++j) {
        names << sgGenresSorted->Cell(0, j);
        if (sgGenresSorted->Cell(0, j) == QLatin1String("Unknown")) UnknownGenreIndex = j;
    }
    lbV1genres->SetItems(names);
    lbV2Genres->SetItems(names);

    sdMessage->hide();
    lblSortBy->hide();
    lbSortBy->hide();
    sgFiles->hide();
    tbwAudio->hide();
    spltSongsTags->hide();
    tbwAudio->SetPageInvisible(tpgStatus, true);
    tbwAudio->SetPageInvisible(tpgDuplicates, true);
}

void tmainfo::mnuFileExitOnExecute() { close(); }

void tmainfo::closeEvent(QCloseEvent* event) {
    // The window manager's close reaches the program also while a long command
    // paints between its files: it is refused then, the command goes on with its
    // window, and the user closes it once the command has ended.
    if (PaintingWindowsNow()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void tmainfo::mnuFilesPopupDeleteOnExecute() { ShowAppMessage(QStringLiteral("popup delete")); }

void tmainfo::mnuFilesPopupRenameOnExecute() { ShowAppMessage(QStringLiteral("popup rename")); }

void tmainfo::SetStatus(const QString& text) { ShowStatusText(sdMessage, text); }

void tmainfo::PaintWindow() {
    // Painted at once, over the picture of the dialog that has just gone; the
    // system's word that the place lies bare may come later, and the command's
    // status then paints it.
    repaint();
    PaintWindowsNow();
}

void tmainfo::SetToolsEnabled(bool enabled) { mnuTools->menuAction()->setEnabled(enabled); }

bool tmainfo::ToolsEnabled() const { return mnuTools->menuAction()->isEnabled(); }

void tmainfo::BatchFailure(const QString& text, const QString& path, const QString& cause) {
    if (batchFailures_)
        batchFailures_->Add(text + path, path, cause);
    else
        ShowAppMessage(text + path + u'\n' + cause);
}

void tmainfo::ReloadShownFile() {
    const QString path = QStr(CurrentFile);
    int row = -1;
    for (int i = 0; i < sgFiles->RowCount() && row < 0; ++i)
        if (sgFiles->Cell(ColFolder, i) + u'/' + sgFiles->Cell(ColFileName, i) == path) row = i;
    if (row < 0) return;
    QWidget* page = tbwAudio->ActivePage();
    LoadTagData(row);
    // The status page, when the file now has frames its version does not allow,
    // is worth the jump; any other page stays in view.
    if (tbwAudio->ActivePage() != tpgStatus && page && !tbwAudio->PageInvisible(page)) tbwAudio->SetActivePage(page);
}

void tmainfo::ShowListWidgets() {
    lblSortBy->show();
    lbSortBy->show();
    sgFiles->show();
    tbwAudio->show();
    // The first time the list appears, list and pages share the height equally;
    // afterwards the user's splitter position stays.
    const bool first = spltSongsTags->isHidden();
    spltSongsTags->show();
    if (first) {
        if (QLayout* layout = centralWidget() ? centralWidget()->layout() : nullptr) layout->activate();
        // A little less than half for the list, so the text-tag pages fit at 1600x1000.
        const int height = std::max(2, spltSongsTags->height());
        spltSongsTags->setSizes({height * 45 / 100, height - height * 45 / 100});
    }
}

void tmainfo::FitFileColumns() {
    // Each column as wide as its contents; then, where the columns do not fit the
    // view, the widest text columns give way first, so that Folder and File Name
    // stay in view. The sort key repeats another column and is never wider than
    // the widest of them. The two unnamed columns are always empty.
    // The view's width as laid out now (the list may just have been shown); only
    // layout requests are handled here, no input.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QTableView* view = sgFiles->View();
    const int columns = sgFiles->Model()->ColCount();
    if (columns < ColFileName + 1) return;
    constexpr int kEmptyWidth = 12, kNarrowest = 80, kWidest = 420;
    std::vector<int> width(columns, kEmptyWidth);
    int widestOther = 0;
    for (int c = 1; c < columns; ++c) {
        if (c == 6 || c == 7) continue;
        width[c] = std::min(sgFiles->ContentsWidth(c), kWidest);
        widestOther = std::max(widestOther, width[c]);
    }
    width[ColSortKey] = std::min(sgFiles->ContentsWidth(ColSortKey), widestOther);

    int available = view->viewport()->width() > 0 ? view->viewport()->width() : view->width();
    // Room for the vertical scroll bar, which may appear only once the rows are painted.
    if (!view->verticalScrollBar()->isVisible()) available -= view->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int shrinkable[] = {ColSortKey, ColArtist, ColAlbum, ColSong, ColFolder, ColFileName};
    for (;;) {
        int total = 0;
        for (int w : width) total += w;
        const int excess = total - available;
        if (excess <= 0) break;
        int widest = shrinkable[0];
        for (int c : shrinkable)
            if (width[c] > width[widest]) widest = c;
        if (width[widest] <= kNarrowest) break;
        int next = kNarrowest;
        for (int c : shrinkable)
            if (c != widest) next = std::max(next, width[c]);
        // Down to the next widest at most; columns level with it give way in turn.
        width[widest] -= std::min(excess, std::max(1, width[widest] - next));
    }
    for (int c = 0; c < columns; ++c) view->setColumnWidth(c, width[c]);
    // The pages may have scrolled to their focused edit while they were still
    // small; the first sight of them starts at their top.
    for (QScrollArea* area : {saV1TextTags, saV2TextTags}) area->verticalScrollBar()->setValue(0);
}
