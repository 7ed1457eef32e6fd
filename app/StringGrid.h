// The string grid: rows of texts in a fixed number of columns, shown by a table
// view. A sorted grid orders its rows by column 0, then 1, 2 and so on, ascending
// and case-sensitive by UTF-16 code unit; it sorts once when the outermost
// BeginUpdate/EndUpdate bracket closes, so rows may be addressed by index while an
// update is open.
#pragma once
#include <QAbstractTableModel>
#include <QLabel>
#include <QStringList>
#include <QTableView>
#include <QVector>
#include <QWidget>

class TStringGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TStringGridModel(QObject* parent = nullptr);

    int RowCount() const { return static_cast<int>(rows_.size()); }
    int ColCount() const { return static_cast<int>(headers_.size()); }
    // Grows with empty rows or drops rows from the end.
    void SetRowCount(int count);
    // Appends a row (missing cells empty, extra cells dropped); returns its index
    // as it stands until the grid sorts.
    int AppendRow(const QStringList& cells = {});
    // Appends rows at once (each row as AppendRow takes it) and empties the list.
    void AppendRows(QVector<QVector<QString>>&& rows);
    void DeleteRow(int row);
    // Out-of-range cells read as empty; writing one raises std::out_of_range.
    QString Cell(int col, int row) const;
    // A cell that exists, without a copy.
    const QString& CellRef(int col, int row) const { return rows_[row][col]; }
    void SetCell(int col, int row, const QString& text);
    QString Header(int col) const;
    void SetHeader(int col, const QString& text);
    void SetHeaders(const QStringList& headers);

    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);
    bool Editable() const { return editable_; }
    void SetEditable(bool editable) { editable_ = editable; }

    // Brackets nest; the outermost EndUpdate sorts (stable) and refreshes the view.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return updateDepth_ > 0; }

    // The row order of a sorted grid: column 0, then 1.., by code unit.
    static bool RowLess(const QVector<QString>& a, const QVector<QString>& b);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void Changed();  // a change outside an update: behaves as a one-change update
    QStringList headers_;
    QVector<QVector<QString>> rows_;
    int updateDepth_ = 0;
    bool cellsChanged_ = false;  // cells written inside the open update
    bool sorted_ = false;
    bool editable_ = false;
};

// The grid widget: an optional frame caption above the table view.
class TStringGrid : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList headers READ headers WRITE setHeaders)
    Q_PROPERTY(QStringList columnWidths READ columnWidths WRITE setColumnWidths)
    Q_PROPERTY(QString frameCaption READ frameCaption WRITE setFrameCaption)
    Q_PROPERTY(bool sorted READ sorted WRITE setSorted)
    Q_PROPERTY(bool editable READ editable WRITE setEditable)
    Q_PROPERTY(bool rowSelect READ rowSelect WRITE setRowSelect)
    Q_PROPERTY(bool multiSelect READ multiSelect WRITE setMultiSelect)
    Q_PROPERTY(bool columnSizing READ columnSizing WRITE setColumnSizing)
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    TStringGridModel* Model() const { return model_; }
    QTableView* View() const { return view_; }

    // Designer properties.
    QStringList headers() const;
    void setHeaders(const QStringList& headers);
    QStringList columnWidths() const { return widths_; }
    void setColumnWidths(const QStringList& widths);
    QString frameCaption() const;
    void setFrameCaption(const QString& caption);
    bool sorted() const { return model_->Sorted(); }
    void setSorted(bool sorted) { model_->SetSorted(sorted); }
    bool editable() const { return model_->Editable(); }
    void setEditable(bool editable);
    bool rowSelect() const { return rowSelect_; }
    void setRowSelect(bool on);
    bool multiSelect() const { return multiSelect_; }
    void setMultiSelect(bool on);
    bool columnSizing() const { return columnSizing_; }
    void setColumnSizing(bool on);

    // The grid operations the forms use.
    int RowCount() const { return model_->RowCount(); }
    void SetRowCount(int count) { model_->SetRowCount(count); }
    int AppendRow(const QStringList& cells = {}) { return model_->AppendRow(cells); }
    void AppendRows(QVector<QVector<QString>>&& rows) { model_->AppendRows(std::move(rows)); }
    void DeleteRow(int row) { model_->DeleteRow(row); }
    QString Cell(int col, int row) const { return model_->Cell(col, row); }
    void SetCell(int col, int row, const QString& text) { model_->SetCell(col, row, text); }
    QString Header(int col) const { return model_->Header(col); }
    void SetHeader(int col, const QString& text) { model_->SetHeader(col, text); }
    void BeginUpdate() { model_->BeginUpdate(); }
    void EndUpdate() { model_->EndUpdate(); }
    int ColumnWidth(int col) const { return view_->columnWidth(col); }
    void SetColumnWidth(int col, int width) { view_->setColumnWidth(col, width); }
    // The width that fits the column's header and every cell, as the view's own
    // fit to contents would size it (but over all rows, and quicker on long lists).
    int ContentsWidth(int col) const;
    // The focused row, -1 when none.
    int FocusedRow() const;
    void SetFocusedRow(int row);

signals:
    // A data cell was clicked (mouse button down), Return was pressed on it, or a
    // key moved the current row to it.
    void cellEvent(int row, int col);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyWidths();
    void ApplySelection();
    QLabel* caption_;
    QTableView* view_;
    TStringGridModel* model_;
    QStringList widths_;
    bool rowSelect_ = false;
    bool multiSelect_ = false;
    bool columnSizing_ = true;
};
