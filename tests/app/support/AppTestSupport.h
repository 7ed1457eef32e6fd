// Test helpers of the application: a modal seam that answers from a script and
// records what was shown, and a fixture with a fresh set of forms per test.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Modal.h"
#include "support/TestSupport.h"

class TScriptedModal : public TModalSeam {
public:
    struct FileAnswer {
        bool ok;
        QString path;
    };
    // Answers, in the order the program asks.
    std::deque<FileAnswer> fileAnswers;
    std::deque<std::function<void(QDialog&)>> formAnswers;
    // What was shown, in order.
    std::vector<std::string> messages;        // message box texts (UTF-8)
    std::vector<bool> fileDialogFolderModes;  // one entry per file dialog shown
    std::vector<QString> fileDialogStartPaths;

    void Message(const QString& text) override;
    bool ChooseFile(bool folderMode, const QString& startPath, QString& chosen) override;
    void RunModal(QDialog& form) override;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Answers the next file dialog with a path (or cancels it).
    void AnswerFile(const std::filesystem::path& path);
    void AnswerFolder(const std::filesystem::path& folder);
    void CancelFileDialog();
    // Writes the bytes into the file and opens it with File/Open single file.
    void OpenSingleFile(const std::filesystem::path& file, const Bytes& bytes);

    // The texts shown in message boxes so far, then forgets them.
    std::vector<std::string> TakeMessages();

    TScriptedModal* modal = nullptr;

private:
    std::filesystem::path savedCwd_;
};

// Text frame body: ISO-8859-1 encoding byte and the text.
Bytes Latin1Text(const std::string& text);
// An MP3 file: an ID3v2 tag of the version with the frames (id, text) given, then a
// little audio.
Bytes Mp3WithTextFrames(int major, const std::vector<std::pair<std::string, std::string>>& frames);
// Column texts of a grid row (UTF-8), for readable assertions.
std::vector<std::string> RowTexts(class TStringGrid* grid, int row);
std::string Utf8(const QString& s);
// The summary box of a batch command: its counts, then one line per file it could
// not handle (the command's text, the path, two blanks and the cause).
std::string Summary(const std::string& counts, const std::vector<std::string>& failures = {});

// While alive, the test runs without the rights of root (who may enter and write any
// folder), as a user does.
struct TAsUser {
    TAsUser() {
        if (geteuid() == 0) {
            EXPECT_EQ(seteuid(65534), 0);
        }
    }
    ~TAsUser() {
        if (getuid() == 0) {
            EXPECT_EQ(seteuid(0), 0);
        }
    }
};
