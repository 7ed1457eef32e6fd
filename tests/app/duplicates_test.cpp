// Duplicate check: the key of each title (its letters a to z), the rows of the
// "Duplicates" page sorted by it, titles left out, a second run, and that no
// file is read or changed.
#include <filesystem>

#include "AppTestSupport.h"
#include "MainForm.h"
#include "MainState.h"
#include "StringGrid.h"

namespace fs = std::filesystem;

namespace {

class DuplicatesTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // Resolved with canonical so the path has no links or relative parts.
        dir = fs::canonical(tmp.Path());
    }

    // Every row's cell texts, top to bottom, so the whole page is compared at once.
    std::vector<std::vector<std::string>> Rows() const {
        std::vector<std::vector<std::string>> r;
        for (int i = 0; i < mainfo->sgDuplicates->RowCount(); ++i) r.push_back(RowTexts(mainfo->sgDuplicates, i));
        return r;
    }

    TempDir tmp;
    fs::path dir;
};

TEST_F(DuplicatesTest, TitlesDifferingOnlyInCaseBlanksDigitsAndPunctuationStandTogether) {
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> songs = {
        {"1.mp3", {{"TIT2", "Hello World"}, {"TPE1", "Band"}, {"TALB", "Disc"}}},
        {"2.mp3", {{"TIT2", "hello, world!"}, {"TPE1", "Other"}}},
        {"3.mp3", {{"TIT2", " HELLO WORLD 2"}, {"TALB", "Live"}}},
        {"4.mp3", {{"TIT2", "   "}}},
        {"5.mp3", {{"TIT2", "1999"}}},
        {"6.mp3", {{"TIT2", "Caf\xE9"}}},  // ISO-8859-1 é
        {"7.mp3", {{"TPE1", "No title"}}},
        {"8.mp3", {{"TIT2", ""}}},
    };
    for (const auto& [name, frames] : songs) WriteFile(dir / name, Mp3WithTextFrames(3, frames));
    AnswerFolder(dir);
    mainfo->mnuFileOpenNoSubdirectories->trigger();
    ASSERT_EQ(mainfo->sgFiles->RowCount(), 8);
    std::map<std::string, Bytes> before;
    for (const auto& e : fs::directory_iterator(dir)) before[e.path().filename()] = ReadFile(e.path());

    // The first column is the key: the title lower-cased with all but a to z dropped, so "Café"
    // keys as "caf" and "1999" as empty; rows are sorted by key, then by the lower-cased title.
    // Songs 7 and 8, with no title or an empty one, get no row, while song 4's blank title does.
    const std::vector<std::vector<std::string>> expected = {
        {"", "", "", "", "   ", "", ""},
        {"", "1999", "", "", "1999", "", ""},
        {"caf", "caf\xC3\xA9", "", "", "Caf\xC3\xA9", "", ""},
        {"helloworld", "hello world", "Band", "Disc", "Hello World", "", ""},
        {"helloworld", "hello world 2", "", "Live", " HELLO WORLD 2", "", ""},
        {"helloworld", "hello, world!", "Other", "", "hello, world!", "", ""},
    };
    // A second run must give the same rows, not add to the first ones.
    for (int run = 0; run < 2; ++run) {
        mainfo->mnuToolsDuplicateCheck->trigger();
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Duplicate check complete"});
        EXPECT_EQ(Rows(), expected) << "run " << run;
        EXPECT_FALSE(mainfo->sgDuplicates->Model()->Updating());
        EXPECT_EQ(mainfo->tbwAudio->ActivePage(), mainfo->tpgDuplicates);
        EXPECT_TRUE(mainfo->tbwAudio->PageInvisible(mainfo->tpgDuplicates));
        mainfo->tbwAudio->SetActivePage(mainfo->tpgV1TextTags);
    }
    // The file list and the files are as they were.
    EXPECT_EQ(mainfo->sgFiles->RowCount(), 8);
    std::map<std::string, Bytes> after;
    for (const auto& e : fs::directory_iterator(dir)) after[e.path().filename()] = ReadFile(e.path());
    // The check reads only tags already loaded; no file's bytes change.
    EXPECT_EQ(after, before);

    // Showing another file's tags empties the page.
    mainfo->LoadTagData(1);
    // LoadTagData clears the page.
    EXPECT_EQ(mainfo->sgDuplicates->RowCount(), 0);
}

TEST_F(DuplicatesTest, EmptyListGivesAnEmptyPageAndStillReports) {
    AnswerFolder(dir);
    mainfo->mnuFileOpenNoSubdirectories->trigger();
    // A leftover row must be cleared even when there is nothing to check.
    mainfo->sgDuplicates->AppendRow({"stale"});
    mainfo->mnuToolsDuplicateCheck->trigger();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Duplicate check complete"});
    EXPECT_EQ(mainfo->sgDuplicates->RowCount(), 0);
    EXPECT_EQ(mainfo->tbwAudio->ActivePage(), mainfo->tpgDuplicates);
}

}  // namespace
