#include "Modal.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <new>
#include <typeinfo>

#include "platform/Exceptions.h"
#include "platform/MessageBox.h"

namespace {

class TQtModalSeam : public TModalSeam {
public:
    void Message(const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    }

    bool ChooseFile(bool folderMode, const QString& startPath, QString& chosen) override {
        QWidget* parent = QApplication::activeWindow();
        QString path = folderMode ? QFileDialog::getExistingDirectory(parent, {}, startPath)
                                  : QFileDialog::getOpenFileName(parent, {}, startPath);
        if (path.isEmpty()) return false;
        chosen = path;
        return true;
    }

    void RunModal(QDialog& form) override { form.exec(); }
};

std::unique_ptr<TModalSeam>& Current() {
    static std::unique_ptr<TModalSeam> seam = std::make_unique<TQtModalSeam>();
    return seam;
}

}  // namespace

TModalSeam& Modal() { return *Current(); }

std::unique_ptr<TModalSeam> SetModalSeam(std::unique_ptr<TModalSeam> seam) {
    std::unique_ptr<TModalSeam> old = std::move(Current());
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
    if (directory_ && !chosen.endsWith(u'/')) chosen += u'/';
    fileName_ = chosen;
    return true;
}
