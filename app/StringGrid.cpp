#include "StringGrid.h"

#include <QFontMetricsF>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>
#include <stdexcept>

#include "platform/Text.h"

TStringGridModel::TStringGridModel(QObject* parent) : QAbstractTableModel(parent) {}

bool TStringGridModel::RowLess(const QVector<QString>& a, const QVector<QString>& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype c = 0; c < n; ++c) {
        // Plain code-unit order, independent of locale and of surrogate pairs.
        const QString& x = a[c];
        const QString& y = b[c];
        if (std::lexicographical_compare(x.utf16(), x.utf16() + x.size(), y.utf16(), y.utf16() + y.size()))
            return true;
        if (std::lexicographical_compare(y.utf16(), y.utf16() + y.size(), x.utf16(), x.utf16() + x.size()))
            return false;
    }
    return a.size() < b.size();
}

void TStringGridModel::SetRowCount(int count) {
    if (count < 0) count = 0;
    const int now = RowCount();
    if (count < now) {
        beginRemoveRows({}, count, now - 1);
        rows_.resize(count);
        endRemoveRows();
    } else if (count > now) {
        beginInsertRows({}, now, count - 1);
        rows_.resize(count, QVector<QString>(ColCount()));
        endInsertRows();
    }
    Changed();
}

int TStringGridModel::AppendRow(const QStringList& cells) {
    QVector<QString> row(ColCount());
    for (int c = 0; c < ColCount() && c < cells.size(); ++c) row[c] = cells[c];
    const int index = RowCount();
    beginInsertRows({}, index, index);
    rows_.push_back(std::move(row));
    endInsertRows();
    Changed();
    return index;
}

void TStringGridModel::AppendRows(QVector<QVector<QString>>&& rows) {
    if (rows.isEmpty()) return;
    const int first = RowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    rows_.reserve(rows_.size() + rows.size());
    for (QVector<QString>& row : rows) {
        row.resize(ColCount());
        rows_.push_back(std::move(row));
    }
    endInsertRows();
    rows.clear();
    Changed();
}

void TStringGridModel::DeleteRow(int row) {
    if (row < 0 || row >= RowCount()) throw std::out_of_range("grid row index out of range");
    beginRemoveRows({}, row, row);
    rows_.remove(row);
    endRemoveRows();
}

QString TStringGridModel::Cell(int col, int row) const {
    if (row < 0 || row >= RowCount() || col < 0 || col >= ColCount()) return {};
    return rows_[row][col];
}

void TStringGridModel::SetCell(int col, int row, const QString& text) {
    if (row < 0 || row >= RowCount() || col < 0 || col >= ColCount())
        throw std::out_of_range("grid cell index out of range");
    if (rows_[row][col] == text) return;
    rows_[row][col] = text;
    // Inside an update the view hears of all changed cells once, when it ends.
    if (updateDepth_ > 0) {
        cellsChanged_ = true;
        return;
    }
    emit dataChanged(index(row, col), index(row, col));
    Changed();
}

QString TStringGridModel::Header(int col) const { return headers_.value(col); }

void TStringGridModel::SetHeader(int col, const QString& text) {
    if (col < 0 || col >= ColCount() || headers_[col] == text) return;
    headers_[col] = text;
    emit headerDataChanged(Qt::Horizontal, col, col);
}

void TStringGridModel::SetHeaders(const QStringList& headers) {
    const int before = ColCount();
    const int after = static_cast<int>(headers.size());
    if (after == before) {
        headers_ = headers;
        if (after > 0) emit headerDataChanged(Qt::Horizontal, 0, after - 1);
        return;
    }
    if (after > before) {
        beginInsertColumns({}, before, after - 1);
        headers_ = headers;
        for (auto& r : rows_) r.resize(after);
        endInsertColumns();
    } else {
        beginRemoveColumns({}, after, before - 1);
        headers_ = headers;
        for (auto& r : rows_) r.resize(after);
        endRemoveColumns();
    }
}

void TStringGridModel::SetSorted(bool sorted) {
    sorted_ = sorted;
    Changed();
}

void TStringGridModel::BeginUpdate() { ++updateDepth_; }

void TStringGridModel::EndUpdate() {
    if (updateDepth_ == 0) return;
    if (--updateDepth_ > 0) return;
    if (cellsChanged_) {
        cellsChanged_ = false;
        if (RowCount() > 0 && ColCount() > 0) emit dataChanged(index(0, 0), index(RowCount() - 1, ColCount() - 1));
    }
    Changed();
}

void TStringGridModel::Changed() {
    if (updateDepth_ > 0 || !sorted_ || rows_.size() < 2) return;
    if (std::is_sorted(rows_.begin(), rows_.end(), RowLess)) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return RowLess(rows_[a], rows_[b]); });
    QVector<QVector<QString>> sortedRows;
    sortedRows.reserve(rows_.size());
    std::vector<int> newOf(rows_.size());
    for (size_t i = 0; i < order.size(); ++i) {
        sortedRows.push_back(std::move(rows_[order[i]]));
        newOf[order[i]] = static_cast<int>(i);
    }
    rows_ = std::move(sortedRows);
    // Selections and the focused cell follow their rows.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from)
        to.push_back(i.isValid() && i.row() < RowCount() ? index(newOf[i.row()], i.column()) : QModelIndex());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int TStringGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

int TStringGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColCount(); }

QVariant TStringGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    // A file name may hold bytes that are no text in the locale: they are kept
    // in the cell (it names the file) and shown as replacement characters.
    QString text = Cell(index.column(), index.row());
    if (role == Qt::DisplayRole && std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLowSurrogate(); }))
        text = QString::fromStdU16String(NameForDisplay(text.toStdU16String()));
    return text;
}

bool TStringGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!editable_ || !index.isValid() || role != Qt::EditRole) return false;
    SetCell(index.column(), index.row(), value.toString());
    return true;
}

Qt::ItemFlags TStringGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable_) f |= Qt::ItemIsEditable;
    return f;
}

QVariant TStringGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return Header(section);
    return section + 1;
}

namespace {

// Widths of texts in one font without a layout per text: a text of letters that
// combine with nothing (Latin, Greek, Cyrillic) is as wide as its letters plus the
// kerning of each neighbouring pair, and each letter and pair is laid out once.
// Spaces at the end take no room, as in a laid-out line.
class TTextWidths {
public:
    explicit TTextWidths(const QFont& font) : font_(font), metrics_(font) { advance_.fill(-1); }
    const QFont& Font() const { return font_; }

    // False when the text holds a character that needs a layout of the whole text.
    bool Estimate(const QString& text, qreal& width) {
        const qsizetype end = text.size();
        qreal w = 0;
        char16_t prev = 0;
        for (qsizetype i = 0; i < end; ++i) {
            const char16_t c = text[i].unicode();
            if (!Simple(c)) return false;
            w += Advance(c);
            if (prev && prev != u' ' && c != u' ') w += Kerning(prev, c);
            prev = c;
        }
        width = w;
        return true;
    }

private:
    static bool Simple(char16_t c) {
        return (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0x24F && c != 0xAD) || (c >= 0x370 && c <= 0x482) ||
               (c >= 0x48A && c <= 0x52F);
    }
    qreal Advance(char16_t c) {
        qreal& a = advance_[c];
        if (a < 0) a = c == u' ' ? metrics_.horizontalAdvance(QChar(c)) : metrics_.horizontalAdvance(QString(QChar(c)));
        return a;
    }
    qreal Kerning(char16_t a, char16_t b) {
        // Pairs of printable ASCII, the most common by far, in a table.
        if (a < 0x7F && b < 0x7F) {
            qreal& k = asciiKerning_[(a - 0x20) * 0x5F + (b - 0x20)];
            if (std::isnan(k)) k = MeasureKerning(a, b);
            return k;
        }
        const quint32 key = (quint32(a) << 16) | b;
        auto it = kerning_.constFind(key);
        if (it != kerning_.constEnd()) return *it;
        const qreal k = MeasureKerning(a, b);
        kerning_.insert(key, k);
        return k;
    }
    qreal MeasureKerning(char16_t a, char16_t b) {
        const QChar pair[2] = {QChar(a), QChar(b)};
        return metrics_.horizontalAdvance(QString(pair, 2)) - Advance(a) - Advance(b);
    }
    QFont font_;
    QFontMetricsF metrics_;
    std::array<qreal, 0x530> advance_;
    std::vector<qreal> asciiKerning_ = std::vector<qreal>(0x5F * 0x5F, std::nan(""));
    QHash<quint32, qreal> kerning_;
};

// The table view of a grid. A key that moves the current row (arrows, the Page
// keys, Home and End, typing a name) acts as a click on the row it reaches, so
// that what the user highlights is what the commands work on. Rows the program
// moves (focusing a row, re-sorting) are no user's choice and send nothing.
class TGridView : public QTableView {
public:
    explicit TGridView(TStringGrid* grid) : QTableView(grid), grid_(grid) {}

protected:
    // In a grid that selects whole rows, Home and End go to the first and the last
    // row (not to the ends of the current row, which show nothing new).
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
        if (selectionBehavior() == SelectRows && (action == MoveHome || action == MoveEnd))
            modifiers |= Qt::ControlModifier;
        return QTableView::moveCursor(action, modifiers);
    }

    void keyPressEvent(QKeyEvent* event) override {
        const QModelIndex before = currentIndex();
        QTableView::keyPressEvent(event);
        const QModelIndex after = currentIndex();
        if (after.isValid() && (!before.isValid() || after.row() != before.row()))
            emit grid_->cellEvent(after.row(), after.column());
    }

public:
    // What resizeColumnToContents would make the column, over every row: the widest
    // cell as the delegate sizes it, or the header when wider. Plain texts are
    // measured from their letters (TTextWidths) and only the widest of them laid out,
    // so a long list does not lay out every cell.
    int ContentsWidth(int col, const TStringGridModel& model) const {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        // The measures of letters and pairs are kept for the next columns and lists.
        if (!widths_ || widths_->Font() != option.font) widths_ = std::make_unique<TTextWidths>(option.font);
        TTextWidths& widths = *widths_;
        constexpr int kLaidOut = 8;  // the widest plain texts, laid out to check the estimate
        std::vector<std::pair<qreal, int>> widest;  // (estimate, row), widest first
        QSet<QString> measured;
        const int maxMeasured = std::max(1, horizontalHeader()->resizeContentsPrecision());
        int width = 0;
        auto exact = [&](int row) {
            const QModelIndex i = model.index(row, col);
            return itemDelegateForIndex(i)->sizeHint(option, i).width();
        };
        for (int row = 0; row < model.RowCount(); ++row) {
            const QString& text = model.CellRef(col, row);
            qreal w = 0;
            if (widths.Estimate(text, w)) {
                if (widest.size() < kLaidOut || w > widest.back().first) {
                    auto at = std::upper_bound(widest.begin(), widest.end(), w,
                                               [](qreal v, const std::pair<qreal, int>& e) { return v > e.first; });
                    widest.insert(at, {w, row});
                    if (widest.size() > kLaidOut) widest.pop_back();
                }
            } else if (measured.size() < maxMeasured && !measured.contains(text)) {
                measured.insert(text);
                width = std::max(width, exact(row));
            }
        }
        if (!widest.empty()) {
            // A laid-out cell is its text plus the delegate's margins; the estimate
            // stands for the texts not laid out, with the largest margin seen.
            int margin = 0;
            for (const auto& [estimate, row] : widest) {
                const int w = exact(row);
                width = std::max(width, w);
                margin = std::max(margin, w - static_cast<int>(std::ceil(estimate)));
            }
            width = std::max(width, static_cast<int>(std::ceil(widest.front().first)) + margin);
        }
        if (showGrid()) ++width;
        return std::max(width, horizontalHeader()->sectionSizeHint(col));
    }

private:
    TStringGrid* grid_;
    mutable std::unique_ptr<TTextWidths> widths_;
};

}  // namespace

TStringGrid::TStringGrid(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    caption_ = new QLabel(this);
    caption_->setAlignment(Qt::AlignHCenter);
    caption_->setVisible(false);
    view_ = new TGridView(this);
    model_ = new TStringGridModel(this);
    view_->setModel(model_);
    view_->setSortingEnabled(false);
    // Narrow columns can be set narrower than a header's own minimum.
    view_->horizontalHeader()->setMinimumSectionSize(8);
    view_->setWordWrap(false);
    view_->verticalHeader()->setVisible(false);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->installEventFilter(this);
    connect(view_, &QTableView::pressed, this, [this](const QModelIndex& i) {
        if (i.isValid()) emit cellEvent(i.row(), i.column());
    });
    layout->addWidget(caption_);
    layout->addWidget(view_);
    ApplySelection();
    setFocusProxy(view_);
}

QStringList TStringGrid::headers() const {
    QStringList r;
    for (int c = 0; c < model_->ColCount(); ++c) r << model_->Header(c);
    return r;
}

void TStringGrid::setHeaders(const QStringList& headers) {
    model_->SetHeaders(headers);
    ApplyWidths();
}

void TStringGrid::setColumnWidths(const QStringList& widths) {
    widths_ = widths;
    ApplyWidths();
}

void TStringGrid::ApplyWidths() {
    for (int c = 0; c < model_->ColCount() && c < widths_.size(); ++c) {
        bool ok = false;
        const int w = widths_[c].toInt(&ok);
        if (ok && w > 0) view_->setColumnWidth(c, w);
    }
}

QString TStringGrid::frameCaption() const { return caption_->text(); }

void TStringGrid::setFrameCaption(const QString& caption) {
    caption_->setText(caption);
    caption_->setVisible(!caption.isEmpty());
}

void TStringGrid::setEditable(bool editable) {
    model_->SetEditable(editable);
    view_->setEditTriggers(editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                    : QAbstractItemView::NoEditTriggers);
}

void TStringGrid::setRowSelect(bool on) {
    rowSelect_ = on;
    ApplySelection();
}

void TStringGrid::setMultiSelect(bool on) {
    multiSelect_ = on;
    ApplySelection();
}

void TStringGrid::ApplySelection() {
    view_->setSelectionBehavior(rowSelect_ ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    view_->setSelectionMode(multiSelect_ ? QAbstractItemView::ExtendedSelection
                                         : QAbstractItemView::SingleSelection);
}

void TStringGrid::setColumnSizing(bool on) {
    columnSizing_ = on;
    view_->horizontalHeader()->setSectionResizeMode(on ? QHeaderView::Interactive : QHeaderView::Fixed);
}

int TStringGrid::FocusedRow() const {
    const QModelIndex i = view_->currentIndex();
    return i.isValid() ? i.row() : -1;
}

void TStringGrid::SetFocusedRow(int row) {
    if (row < 0 || row >= RowCount()) {
        view_->setCurrentIndex({});
        return;
    }
    const int col = std::max(0, view_->currentIndex().column());
    view_->setCurrentIndex(model_->index(row, col));
    view_->scrollTo(model_->index(row, col));
}

int TStringGrid::ContentsWidth(int col) const {
    return static_cast<const TGridView*>(view_)->ContentsWidth(col, *model_);
}

bool TStringGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
            const QModelIndex i = view_->currentIndex();
            if (i.isValid()) emit cellEvent(i.row(), i.column());
        }
    }
    return QWidget::eventFilter(watched, event);
}
