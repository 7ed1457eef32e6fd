#include "Widgets.h"

#include <QCoreApplication>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <climits>

TDropDownList::TDropDownList(QWidget* parent) : QComboBox(parent) {
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(20);
}

void TDropDownList::SetItems(const QStringList& items) {
    const QSignalBlocker block(this);
    clear();
    std::vector<int> order(items.size());
    for (int i = 0; i < static_cast<int>(order.size()); ++i) order[i] = i;
    if (sorted_)
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return QString::compare(items[a], items[b], Qt::CaseInsensitive) < 0; });
    for (int i : order) addItem(items[i], i);
    setCurrentIndex(-1);
}

int TDropDownList::ItemIndex() const {
    const int i = currentIndex();
    if (i < 0) return -1;
    const QVariant d = itemData(i);
    return d.isValid() ? d.toInt() : i;
}

void TDropDownList::SetItemIndex(int index) {
    int pos = findData(index);
    if (pos < 0 && index >= 0 && index < count() && !itemData(index).isValid()) pos = index;
    setCurrentIndex(pos);
}

void TDropDownList::SetValue(const QString& text) {
    const int pos = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (pos >= 0)
        setCurrentIndex(pos);
    else if (isEditable())
        setEditText(text);
}

TIntegerEdit::TIntegerEdit(QWidget* parent) : QSpinBox(parent) {
    // The full range before any value is set, so -1 and large numbers are kept.
    setRange(INT_MIN, INT_MAX);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setAccelerated(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

void TIntegerEdit::SetZeroShownEmpty(bool on) {
    zeroShownEmpty_ = on;
    lineEdit()->setText(textFromValue(value()));
}

QString TIntegerEdit::textFromValue(int value) const {
    return zeroShownEmpty_ && value == 0 ? QString() : QSpinBox::textFromValue(value);
}

int TIntegerEdit::valueFromText(const QString& text) const {
    return zeroShownEmpty_ && text.trimmed().isEmpty() ? 0 : QSpinBox::valueFromText(text);
}

QValidator::State TIntegerEdit::validate(QString& input, int& pos) const {
    if (zeroShownEmpty_ && input.trimmed().isEmpty()) return QValidator::Acceptable;
    return QSpinBox::validate(input, pos);
}

TStringEdit::TStringEdit(QWidget* parent) : QLineEdit(parent) {
    // A tag text has no length of its own: a pasted or loaded value stays whole
    // (Qt's edit would cut it at 32,767 characters without a word). A field
    // with a limit of its own sets it in its form.
    setMaxLength(INT_MAX);
    connect(this, &QLineEdit::editingFinished, this, &TStringEdit::Trim);
}

void TStringEdit::Trim() {
    if (!trimLeft_ && !trimRight_) return;
    QString t = text();
    qsizetype b = 0, e = t.size();
    if (trimLeft_)
        while (b < e && t[b].unicode() <= 32) ++b;
    if (trimRight_)
        while (e > b && t[e - 1].unicode() <= 32) --e;
    if (b != 0 || e != t.size()) setText(t.mid(b, e - b));
}

TTabWidget::TTabWidget(QWidget* parent) : QTabWidget(parent) {}

void TTabWidget::SetPageInvisible(QWidget* page, bool invisible) {
    const int i = indexOf(page);
    if (i >= 0) setTabVisible(i, !invisible);
}

bool TTabWidget::PageInvisible(QWidget* page) const {
    const int i = indexOf(page);
    return i >= 0 && !isTabVisible(i);
}

void TTabWidget::SetActivePage(QWidget* page) {
    const int i = indexOf(page);
    if (i >= 0) setCurrentIndex(i);
}

namespace {
bool paintingNow = false;
}

void PaintWindowsNow() {
    // Input stays queued; what is handled is what paints: the windows' own
    // requests and the system's word that a part of a window lies bare.
    const bool outer = !paintingNow;
    paintingNow = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (outer) paintingNow = false;
}

bool PaintingWindowsNow() { return paintingNow; }

TStatusField::TStatusField(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

namespace {
constexpr qint64 kPaintIntervalMs = 20;
constexpr qint64 kWindowsPaintIntervalMs = 100;
// A command that returns within this time looks immediate: it is painted once, when
// it returns. A longer one shows its progress from then on.
constexpr qint64 kFirstPaintMs = 100;
}

bool TStatusField::TextDue() const { return !inCommand_ || lastPaint_.elapsed() >= nextPaintMs_; }

void TStatusField::ShowText(const QString& text) {
    setText(text);
    emit textChanged(text);
    if (!inCommand_) {
        inCommand_ = true;
        lastPaint_.restart();
        nextPaintMs_ = kFirstPaintMs;
        QTimer::singleShot(0, this, [this] { inCommand_ = false; });
        return;
    }
    if (lastPaint_.elapsed() >= nextPaintMs_) {
        repaint();
        // The rest of the windows less often: a painted list costs more than a line.
        if (!lastWindowsPaint_.isValid() || lastWindowsPaint_.elapsed() >= kWindowsPaintIntervalMs) {
            PaintWindowsNow();
            lastWindowsPaint_.restart();
            // Painting ran the mark of the event loop: the command goes on all the same.
            if (!inCommand_) {
                inCommand_ = true;
                QTimer::singleShot(0, this, [this] { inCommand_ = false; });
            }
        }
        lastPaint_.restart();
        nextPaintMs_ = kPaintIntervalMs;
    }
}

void ShowStatusText(TStatusField* field, const QString& text) { field->ShowText(text); }
