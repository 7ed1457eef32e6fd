// Everything modal goes through one seam: message boxes (the engine's too), the
// file dialog and the modal forms. The program installs Qt dialogs; tests install
// a seam that answers from a script and records what was shown.
#pragma once
#include <QDialog>
#include <QObject>
#include <QString>
#include <exception>
#include <memory>

class TModalSeam {
public:
    virtual ~TModalSeam() = default;
    // A modal message box with one OK button.
    virtual void Message(const QString& text) = 0;
    // The file dialog for a folder (folderMode) or a file, starting at startPath.
    // Returns false when cancelled; otherwise the chosen path, for a folder with a
    // trailing "/".
    virtual bool ChooseFile(bool folderMode, const QString& startPath, QString& chosen) = 0;
    // Shows a form modally and returns when it has closed.
    virtual void RunModal(QDialog& form) = 0;
};

// The seam in use (the Qt one until another is installed).
TModalSeam& Modal();
// Installs a seam and returns the previous one; null puts the Qt seam back.
std::unique_ptr<TModalSeam> SetModalSeam(std::unique_ptr<TModalSeam> seam);
// Routes the engine's message boxes into the seam.
void InstallEngineMessageHandler();

// The message box the program shows for a text: a plain box for a short text; a
// long one (a summary naming many files) keeps its first paragraph on top and the
// rest in a list that scrolls, so the box and its OK button stay on the screen.
std::unique_ptr<QDialog> MakeMessageBox(const QString& text, QWidget* parent);

// A modal message box of the application.
void ShowAppMessage(const QString& text);

// Message of a failure as the event loop shows it.
QString FailureText(const std::exception_ptr& failure);

// Runs a handler; a failure that escapes it is shown in a message box and the
// program goes on.
template <typename F>
void Guarded(F&& handler) {
    try {
        handler();
    } catch (...) {
        ShowAppMessage(FailureText(std::current_exception()));
    }
}

// The file dialog component of a form: its mode and the path chosen last (which a
// single-file scan reads again).
class TFileDialog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool DirectoryMode() const { return directory_; }
    void SetDirectoryMode(bool on) { directory_ = on; }
    QString FileName() const { return fileName_; }
    void SetFileName(const QString& path) { fileName_ = path; }
    // Runs the dialog through the seam; true when confirmed. In folder mode the
    // chosen path always ends with "/".
    bool Execute();

private:
    bool directory_ = false;
    QString fileName_;
};
