/*
 * Sends every modal box and file choice through one replaceable seam. The default seam shows Qt
 * dialogs, and SetModalSeam installs another one (a null seam brings back the default). Modal,
 * ShowAppMessage, the engine's message handler and TFileDialog all reach the seam that is current.
 * A long message becomes a dialog with a heading and a scrolling list sized to the screen.
 * FailureText turns a caught failure into the words shown.
 */
#include "Modal.h"

#include <QApplication>
#include <QFileDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <new>
#include <typeinfo>

#include "platform/Exceptions.h"
#include "platform/MessageBox.h"

namespace {

class TQtModalSeam : public TModalSeam {
public:
    // The box is parented to the active window, so it blocks that window until closed.
    void Message(const QString& text) override { MakeMessageBox(text, QApplication::activeWindow())->exec(); }

    bool ChooseFile(bool folderMode, const QString& startPath, QString& chosen) override {
        QWidget* parent = QApplication::activeWindow();
        QString path = folderMode ? QFileDialog::getExistingDirectory(parent, {}, startPath)
                                  : QFileDialog::getOpenFileName(parent, {}, startPath);
        // An empty result means the user cancelled; chosen keeps its old value.
        if (path.isEmpty()) return false;
        chosen = path;
        return true;
    }

    void RunModal(QDialog& form) override { form.exec(); }
};

// Lines a box shows without a scrolling list.
constexpr int kPlainBoxLines = 15;

}  // namespace

std::unique_ptr<QDialog> MakeMessageBox(const QString& text, QWidget* parent) {
    // Fewer than 15 line breaks give a plain box. A text with 15 breaks (16 lines) gets the list
    // dialog.
    if (text.count(u'\n') < kPlainBoxLines)
        return std::make_unique<QMessageBox>(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                                             QMessageBox::Ok, parent);
    auto box = std::make_unique<QDialog>(parent);
    box->setWindowTitle(QApplication::applicationDisplayName());
    auto* layout = new QVBoxLayout(box.get());
    // The heading is the text before the first blank line, and the list is everything after it.
    // With no blank line, the first line is the heading. For example, "Total: 3\n\na\nb" gives the
    // heading "Total: 3" and the list "a\nb".
    const qsizetype split = text.indexOf(QStringLiteral("\n\n"));
    const QString head = split >= 0 ? text.left(split) : text.section(u'\n', 0, 0);
    const QString rest = split >= 0 ? text.mid(split + 2) : text.section(u'\n', 1);
    auto* label = new QLabel(head, box.get());
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* list = new QPlainTextEdit(rest, box.get());
    list->setObjectName(QStringLiteral("meMessageList"));
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, box.get());
    QObject::connect(buttons, &QDialogButtonBox::accepted, box.get(), &QDialog::accept);
    layout->addWidget(buttons);
    // Within the screen, whatever the length of the list.
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const QFontMetrics fm(list->font());
    // One line spacing per list line plus two, the label's height, and 120 pixels for the buttons
    // and margins.
    const int wanted = fm.lineSpacing() * (static_cast<int>(rest.count(u'\n')) + 2) + label->sizeHint().height() + 120;
    // The width is at least 480, or the first list line plus 60, capped at four fifths of the
    // screen.
    box->resize(std::min(room.width() * 4 / 5, std::max(480, fm.horizontalAdvance(rest.section(u'\n', 0, 0)) + 60)),
                std::min(room.height() * 4 / 5, wanted));
    box->setMaximumSize(room.size());
    return box;
}

namespace {

// The function-local static builds the Qt seam on first use. Returning a reference lets
// SetModalSeam replace it.
std::unique_ptr<TModalSeam>& Current() {
    static std::unique_ptr<TModalSeam> seam = std::make_unique<TQtModalSeam>();
    return seam;
}

}  // namespace

TModalSeam& Modal() { return *Current(); }

std::unique_ptr<TModalSeam> SetModalSeam(std::unique_ptr<TModalSeam> seam) {
    std::unique_ptr<TModalSeam> old = std::move(Current());
    // A null argument brings back the Qt seam, so Modal always has a seam to dereference. The old
    // seam is returned so a caller can put it back.
    Current() = seam ? std::move(seam) : std::make_unique<TQtModalSeam>();
    return old;
}

void InstallEngineMessageHandler() {
    SetMessageHandler([](const std::u16string& text) { Modal().Message(QString::fromStdU16String(text)); });
}

void ShowAppMessage(const QString& text) { Modal().Message(text); }

QString FailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return QString::fromStdU16String(e.Message());
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}

bool TFileDialog::Execute() {
    QString chosen;
    if (!Modal().ChooseFile(directory_, fileName_, chosen)) return false;
    // A chosen folder always ends in "/". fileName_ is also the start path of the next dialog, so
    // the dialog reopens at the last choice.
    if (directory_ && !chosen.endsWith(u'/')) chosen += u'/';
    fileName_ = chosen;
    return true;
}
