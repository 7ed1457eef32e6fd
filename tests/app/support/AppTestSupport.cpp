/*
 * Implements the scripted modal seam, the per-test fixture and small byte and text helpers. SetUp
 * installs a new TScriptedModal, then builds the forms, so every message, file dialog or modal
 * form the program shows reaches the script. Each question the program asks pops the front of the
 * matching queue, and an empty queue fails the test. TearDown destroys the forms, then checks that
 * every queued answer was used.
 */
#include "AppTestSupport.h"

#include "Application.h"
#include "MainForm.h"
#include "MainState.h"
#include "StringGrid.h"
#include "id3/SaveJournal.h"

void TScriptedModal::Message(const QString& text) { messages.push_back(text.toStdString()); }

// The folder mode and start path are recorded even when no answer is queued, so a test can still
// inspect an unexpected dialog.
bool TScriptedModal::ChooseFile(bool folderMode, const QString& startPath, QString& chosen) {
    fileDialogFolderModes.push_back(folderMode);
    fileDialogStartPaths.push_back(startPath);
    if (fileAnswers.empty()) {
        ADD_FAILURE() << "a file dialog was shown that the test did not expect";
        return false;
    }
    FileAnswer a = fileAnswers.front();
    fileAnswers.pop_front();
    // On cancel, chosen keeps whatever the caller passed in; only the return value tells the
    // caller that nothing was chosen.
    if (a.ok) chosen = a.path;
    return a.ok;
}

void TScriptedModal::RunModal(QDialog& form) {
    if (formAnswers.empty()) {
        ADD_FAILURE() << "a modal form was shown that the test did not expect: " << form.objectName().toStdString();
        return;
    }
    // The answer is moved out before it is popped, so it stays alive while it runs and may itself
    // queue further answers.
    auto answer = std::move(formAnswers.front());
    formAnswers.pop_front();
    answer(form);
}

// The order matters: the state is reset before the seam is installed, and the seam is in place
// before CreateForms, so messages raised during start-up are recorded rather than shown.
void AppTest::SetUp() {
    savedCwd_ = std::filesystem::current_path();
    ResetMainState();
    auto seam = std::make_unique<TScriptedModal>();
    modal = seam.get();
    SetModalSeam(std::move(seam));
    InstallEngineMessageHandler();
    // Repairs an earlier test made are not this test's to report.
    TakeRepairReports();
    CreateForms();
}

// The forms are destroyed first so that nothing can still ask the seam a question, and modal is
// read only while the seam is still installed.
void AppTest::TearDown() {
    DestroyForms();
    EXPECT_TRUE(modal->fileAnswers.empty()) << "unused file dialog answers";
    EXPECT_TRUE(modal->formAnswers.empty()) << "unused form answers";
    SetModalSeam(nullptr);
    ResetMainState();
    // Restores the working directory, in case a test changed it.
    std::filesystem::current_path(savedCwd_);
}

void AppTest::AnswerFile(const std::filesystem::path& path) {
    modal->fileAnswers.push_back({true, QString::fromStdString(path.string())});
}

void AppTest::OpenSingleFile(const std::filesystem::path& file, const Bytes& bytes) {
    WriteFile(file, bytes);
    AnswerFile(file);
    mainfo->mnuFileOpenSingle->trigger();
}

void AppTest::AnswerFolder(const std::filesystem::path& folder) {
    // The Qt dialog gives a folder without its trailing "/"; the dialog component adds it.
    modal->fileAnswers.push_back({true, QString::fromStdString(folder.string())});
}

void AppTest::CancelFileDialog() { modal->fileAnswers.push_back({false, QString()}); }

std::vector<std::string> AppTest::TakeMessages() {
    // A moved-from vector is valid but unspecified, so clear() guarantees the next call starts
    // empty.
    std::vector<std::string> r = std::move(modal->messages);
    modal->messages.clear();
    return r;
}

Bytes Latin1Text(const std::string& text) { return Cat({B({0}), Str(text)}); }

Bytes Mp3WithTextFrames(int major, const std::vector<std::pair<std::string, std::string>>& frames) {
    Bytes body;
    for (const auto& [id, text] : frames) {
        Bytes f = Frame(major, id, Latin1Text(text));
        body.insert(body.end(), f.begin(), f.end());
    }
    // The tag is placed first and the fake audio after it, so the result reads like a file whose
    // tag sits at the front.
    return Cat({Tag(major, body, 16), FakeAudio(256)});
}

std::vector<std::string> RowTexts(TStringGrid* grid, int row) {
    std::vector<std::string> r;
    // Cell takes the column first and the row second.
    for (int c = 0; c < grid->Model()->ColCount(); ++c) r.push_back(Utf8(grid->Cell(c, row)));
    return r;
}

std::string Utf8(const QString& s) { return s.toStdString(); }

std::string Summary(const std::string& counts, const std::vector<std::string>& failures) {
    std::string r = counts;
    // The first failure is set off by a blank line and the rest follow one per line: Summary("2
    // ok", {"a", "b"}) gives "2 ok\n\na\nb".
    for (size_t i = 0; i < failures.size(); ++i) r += (i == 0 ? "\n\n" : "\n") + failures[i];
    return r;
}
