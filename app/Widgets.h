// The edit widgets of the forms, on top of Qt's. Their change signals fire also
// when the program sets a value, which the handlers rely on.
#pragma once
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStringList>
#include <QTabWidget>

// A drop-down list whose item index is the number stored with each item, so a
// list that shows its names sorted still answers with the original number.
class TDropDownList : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(bool sorted READ sorted WRITE setSorted)
public:
    explicit TDropDownList(QWidget* parent = nullptr);

    bool sorted() const { return sorted_; }
    void setSorted(bool sorted) { sorted_ = sorted; }

    // Replaces the items: item i gets the number i; shown sorted when the list is
    // sorted. Afterwards no item is selected (index -1); fills without signals.
    void SetItems(const QStringList& items);
    // The number of the selected item, -1 when none.
    int ItemIndex() const;
    // Selects the item with the number; any other value clears the selection.
    void SetItemIndex(int index);
    QString Value() const { return currentText(); }
    // Selects the item that shows exactly this text (an editable list takes any text).
    void SetValue(const QString& text);

private:
    bool sorted_ = false;
};

// An integer edit that holds any 32-bit value, -1 included. Where 0 stands for a
// value the tag does not have (a track, a total, a year), the edit can show 0 as an
// empty box, and a box the user empties holds 0.
class TIntegerEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit TIntegerEdit(QWidget* parent = nullptr);
    int Value() const { return value(); }
    void SetValue(int v) { setValue(v); }
    void SetZeroShownEmpty(bool on);

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;

private:
    bool zeroShownEmpty_ = false;
};

// A one-line text edit that can trim blanks (code units 0 to 32) at either end
// when the user has finished editing.
class TStringEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(bool trimLeft READ trimLeft WRITE setTrimLeft)
    Q_PROPERTY(bool trimRight READ trimRight WRITE setTrimRight)
public:
    explicit TStringEdit(QWidget* parent = nullptr);
    bool trimLeft() const { return trimLeft_; }
    void setTrimLeft(bool on) { trimLeft_ = on; }
    bool trimRight() const { return trimRight_; }
    void setTrimRight(bool on) { trimRight_ = on; }
    QString Value() const { return text(); }
    void SetValue(const QString& v) { setText(v); }

private:
    void Trim();
    bool trimLeft_ = false;
    bool trimRight_ = false;
};

// Tab pages can be hidden as tabs and still be activated by the program.
class TTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit TTabWidget(QWidget* parent = nullptr);
    void SetPageInvisible(QWidget* page, bool invisible);
    bool PageInvisible(QWidget* page) const;
    void SetActivePage(QWidget* page);
    QWidget* ActivePage() const { return currentWidget(); }
};

// Paints every window now, the places a closed dialog or another program left
// on it included, and handles no input: a key or a click waits until the
// command that calls this has ended, so nothing can start under it. Long
// commands call it (through the status field) between files.
void PaintWindowsNow();
// True while PaintWindowsNow runs: a request that arrives then (the window
// manager closing the window) comes from outside any command.
bool PaintingWindowsNow();

// The one-line status field. Long commands rewrite it once per file; the windows
// are painted at once (see PaintWindowsNow), but at most every few milliseconds,
// and only once a command has run long enough for a user to wait for it: painting
// a window costs far more than reading a tag, and faster than the eye can follow
// gains nothing. A text that was not painted at once is painted when the command
// returns.
class TStatusField : public QLabel {
    Q_OBJECT
public:
    explicit TStatusField(QWidget* parent = nullptr);
    void ShowText(const QString& text);
    // Whether a text shown now would be painted at once or start a command's
    // interval. A loop that builds a text per item builds it only then, and shows
    // its last text when it ends.
    bool TextDue() const;

signals:
    // Every text shown, painted at once or not.
    void textChanged(const QString& text);

private:
    QElapsedTimer lastPaint_;
    QElapsedTimer lastWindowsPaint_;  // the last time all windows were painted
    bool inCommand_ = false;  // a text was shown since control was last in the event loop
    qint64 nextPaintMs_ = 0;  // the time after lastPaint_ at which a text is painted
};

// Sets a status field's text and paints it (see TStatusField).
void ShowStatusText(TStatusField* field, const QString& text);
