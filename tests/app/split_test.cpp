// Split into folders: songs move into per-artist or per-album subfolders with
// their lyrics files; refused folder names; existing files, links and folders
// that are links are never written through; a failed copy leaves nothing behind
// and deletes nothing; the counts, the reload, and an untouched neighbour folder.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <map>

#include "AppTestSupport.h"
#include "DialogAnswers.h"
#include "MainForm.h"
#include "MainState.h"
#include "RenameForm.h"
#include "StringGrid.h"

namespace fs = std::filesystem;

namespace {

std::string Digest(const Bytes& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return std::to_string(bytes.size()) + " bytes #" + std::to_string(h);
}

// Every entry below a folder: a file by its size and digest, a link by its target.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> r;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            r[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            r[rel] = "folder";
        else
            r[rel] = Digest(ReadFile(it->path()));
    }
    return r;
}

class SplitTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        root = fs::canonical(tmp.Path());
        dir = root / "music";
        fs::create_directory(dir);
        // A neighbour of the opened folder that no command may touch.
        fs::create_directory(root / "sibling");
        WriteFile(root / "sibling" / "a.mp3", Mp3WithTextFrames(3, {{"TPE1", "Other"}}));
        sibling = Tree(root / "sibling");
    }
    void TearDown() override {
        EXPECT_EQ(Tree(root / "sibling"), sibling);
        AppTest::TearDown();
    }

    // Writes a file below the opened folder and remembers its digest by its path.
    void Put(const std::string& rel, const Bytes& b) {
        WriteFile(dir / rel, b);
        digest[rel] = Digest(b);
    }
    void Song(const std::string& rel, const std::vector<std::pair<std::string, std::string>>& frames) {
        Put(rel, Mp3WithTextFrames(3, frames));
    }
    void Lyrics(const std::string& rel) { Put(rel, Str("lyrics of " + rel)); }

    void Open(bool withSubfolders = false) {
        AnswerFolder(dir);
        if (withSubfolders)
            mainfo->mnuFileOpenWithSubdirectories->trigger();
        else
            mainfo->mnuFileOpenNoSubdirectories->trigger();
        ASSERT_TRUE(modal->messages.empty()) << modal->messages[0];
    }

    std::shared_ptr<FieldDialogSeen> Split(QAction* item, const FieldDialogInput& input = {},
                                           DialogExit exit = DialogExit::OK) {
        auto seen = AnswerFieldDialog(*modal, input, exit);
        item->trigger();
        return seen;
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> r;
        for (int i = 0; i < mainfo->sgFiles->RowCount(); ++i) r.push_back(Utf8(mainfo->sgFiles->Cell(ColFileName, i)));
        std::sort(r.begin(), r.end());
        return r;
    }

    // The opened folder as it must be: each file by where its bytes came from.
    std::map<std::string, std::string> Expect(const std::map<std::string, std::string>& fileFrom,
                                              const std::vector<std::string>& folders) {
        std::map<std::string, std::string> r;
        for (const auto& [at, from] : fileFrom) r[at] = digest.at(from);
        for (const std::string& f : folders) r[f] = "folder";
        return r;
    }

    std::string Failed(const std::string& from, const std::string& to) const {
        return "Split failed for \n" + (dir / from).string() + "\n" + (dir / to).string();
    }

    // One box for the whole run: the counts, then each failure in order, each
    // followed by its cause.
    void ExpectSummary(const std::string& counts, const std::vector<std::string>& failures) {
        const std::vector<std::string> boxes = TakeMessages();
        ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(boxes);
        const std::string& box = boxes[0];
        EXPECT_EQ(box.substr(0, counts.size() + 2), counts + "\n\n") << box;
        size_t at = counts.size();
        for (const std::string& f : failures) {
            const size_t found = box.find("\n" + f + "  ", at);
            ASSERT_NE(found, std::string::npos) << f << " in " << box;
            at = found + f.size() + 3;
        }
    }

    TempDir tmp;
    fs::path root, dir;
    std::map<std::string, std::string> sibling;
    std::map<std::string, std::string> digest;
};

TEST_F(SplitTest, ByArtistMovesEachSongWithItsOwnLyrics) {
    Song("a.mp3", {{"TPE1", " Band\t"}});
    Lyrics("a.cdg");
    Lyrics("a.CDG");
    Lyrics("ab.cdg");  // belongs to no song here
    // Several copy blocks.
    Put("b.mp3", Cat({Tag(3, Frame(3, "TPE1", Latin1Text("Band"))), FakeAudio(250001)}));
    Song("c.mp3", {{"TALB", "No artist"}});
    Song("d.mp3", {{"TPE1", ".."}});
    Song("e.mp3", {{"TPE1", "x/y"}});
    Song("f.mp3", {{"TPE1", "  "}});
    Song("g.mp3", {{"TPE1", "Solo"}});
    Lyrics("g.cdg");
    fs::create_directory(dir / "g.Cdg");  // a folder is never copied
    Open();

    auto seen = Split(mainfo->mnuToolsSplitByArtist);
    EXPECT_EQ(Utf8(seen->caption), "Split by Artist");
    EXPECT_EQ(Utf8(seen->okCaption), "Split");
    EXPECT_TRUE(seen->lyricsVisible);
    EXPECT_TRUE(seen->lyricsChecked);
    EXPECT_FALSE(seen->fieldsReadOnly);
    EXPECT_EQ(seen->choices, (std::array<int, 4>{fcArtist, fcAlbum, fcSong, fcNone}));
    EXPECT_EQ(Utf8(seen->separator), "_");

    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 7, Files moved: 3, Files not moved: 4"});
    EXPECT_EQ(Tree(dir), Expect({{"Band/a.mp3", "a.mp3"},
                                 {"Band/a.cdg", "a.cdg"},
                                 {"Band/a.CDG", "a.CDG"},
                                 {"Band/b.mp3", "b.mp3"},
                                 {"ab.cdg", "ab.cdg"},
                                 {"c.mp3", "c.mp3"},
                                 {"d.mp3", "d.mp3"},
                                 {"e.mp3", "e.mp3"},
                                 {"f.mp3", "f.mp3"},
                                 {"Solo/g.mp3", "g.mp3"},
                                 {"Solo/g.cdg", "g.cdg"}},
                                {"Band", "Solo", "g.Cdg"}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"c.mp3", "d.mp3", "e.mp3", "f.mp3"}));
    EXPECT_EQ(Utf8(mainfo->sgFiles->frameCaption()), "Songs: 4");
    EXPECT_TRUE(mainfo->ToolsEnabled());
    EXPECT_FALSE(mainfo->sgFiles->isHidden());
    EXPECT_FALSE(mainfo->tbwAudio->isHidden());
    EXPECT_EQ(SplitMode, "Artist");
    EXPECT_TRUE(IncludeLyrics);
}

TEST_F(SplitTest, ByAlbumWithoutLyricsLeavesTheLyricsAndSongsWithoutAlbum) {
    Song("a.mp3", {{"TPE1", "Band"}, {"TALB", "Disc"}});
    Lyrics("a.cdg");
    Song("b.mp3", {{"TPE1", "Band"}});
    Open();
    auto seen = Split(mainfo->mnuToolsSplitByAlbum, {.includeLyrics = false});
    EXPECT_EQ(Utf8(seen->caption), "Split by Album");
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 2, Files moved: 1, Files not moved: 1"});
    EXPECT_EQ(Tree(dir), Expect({{"Disc/a.mp3", "a.mp3"}, {"a.cdg", "a.cdg"}, {"b.mp3", "b.mp3"}}, {"Disc"}));
    EXPECT_EQ(Names(), std::vector<std::string>{"b.mp3"});
    EXPECT_EQ(SplitMode, "Album");
    EXPECT_FALSE(IncludeLyrics);
}

TEST_F(SplitTest, ExistingFilesLinksAndLinkedFoldersAreNeverWrittenThrough) {
    Song("a.mp3", {{"TPE1", "Band"}});
    Lyrics("a.cdg");
    Song("b.mp3", {{"TPE1", "Band"}});
    Song("c.mp3", {{"TPE1", "Band"}});
    Lyrics("c.cdg");
    Song("d.mp3", {{"TPE1", "Link"}});
    Song("e.mp3", {{"TPE1", "Plain"}});
    fs::create_directory(dir / "Band");
    Put("Band/a.mp3", Str("already here"));
    // A dangling link: a target check that follows links would find nothing there.
    fs::create_symlink("../../sibling/victim.mp3", dir / "Band" / "b.mp3");
    Put("Band/c.cdg", Str("other lyrics"));
    fs::create_directory_symlink("../sibling", dir / "Link");
    Put("Plain", Str("a file, not a folder"));
    Open();

    Split(mainfo->mnuToolsSplitByArtist);
    ExpectSummary("Total files: 5, Files moved: 1, Files not moved: 4",
                  {
                      Failed("a.mp3", "Band/a.mp3"),
                      Failed("b.mp3", "Band/b.mp3"),
                      Failed("c.cdg", "Band/c.cdg"),  // the song moved, its lyrics could not
                      Failed("d.mp3", "Link/d.mp3"),
                      Failed("e.mp3", "Plain/e.mp3"),
                  });
    std::map<std::string, std::string> expected = Expect({{"a.mp3", "a.mp3"},
                                                          {"a.cdg", "a.cdg"},  // lyrics stay with their song
                                                          {"Band/a.mp3", "Band/a.mp3"},
                                                          {"b.mp3", "b.mp3"},
                                                          {"Band/c.mp3", "c.mp3"},
                                                          {"c.cdg", "c.cdg"},
                                                          {"Band/c.cdg", "Band/c.cdg"},
                                                          {"d.mp3", "d.mp3"},
                                                          {"e.mp3", "e.mp3"},
                                                          {"Plain", "Plain"}},
                                                         {"Band"});
    expected["Band/b.mp3"] = "link ../../sibling/victim.mp3";
    expected["Link"] = "link ../sibling";
    EXPECT_EQ(Tree(dir), expected);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.mp3", "b.mp3", "d.mp3", "e.mp3"}));
}

TEST_F(SplitTest, FailedCopyRemovesThePartialTargetAndKeepsTheSource) {
    Put("big.mp3", Cat({Tag(3, Frame(3, "TPE1", Latin1Text("Band"))), FakeAudio(300000)}));
    Lyrics("big.cdg");
    Song("small.mp3", {{"TPE1", "Band"}});
    Open();
    // Writes beyond 150000 bytes fail while the command runs.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 150000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Split(mainfo->mnuToolsSplitByArtist);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    ExpectSummary("Total files: 2, Files moved: 1, Files not moved: 1", {Failed("big.mp3", "Band/big.mp3")});
    EXPECT_EQ(Tree(dir), Expect({{"big.mp3", "big.mp3"}, {"big.cdg", "big.cdg"}, {"Band/small.mp3", "small.mp3"}},
                                {"Band"}));
}

TEST_F(SplitTest, ListedFileThatIsGoneIsAFailureNotAMove) {
    Song("a.mp3", {{"TPE1", "Band"}, {"TIT2", "Tune"}});
    Lyrics("a.cdg");
    Open();
    fs::remove(dir / "a.mp3");
    Split(mainfo->mnuToolsSplitByTags);
    ExpectSummary("Total files: 1, Files moved: 0, Files not moved: 1", {Failed("a.mp3", "Band/a.mp3")});
    EXPECT_EQ(Tree(dir), Expect({{"a.cdg", "a.cdg"}}, {"Band"}));
}

TEST_F(SplitTest, ByTagUsesTheGridsArtistAsShown) {
    Song("a.mp3", {{"TPE1", "Band "}, {"TIT2", "Tune"}});  // the folder keeps the blank
    Song("b.mp3", {{"TPE1", "Band"}});                     // no title: stays
    Song("c.mp3", {{"TPE1", ".."}, {"TIT2", "Tune"}});
    Song("d.mp3", {{"TPE1", "Zero"}, {"TIT2", "Tune"}});
    Song("e.mp3", {{"TIT2", "Tune"}});                     // no artist: stays
    Open();
    // The grid's cell with a zero character: the system would cut the path there.
    const std::vector<std::string> names = [&] {
        std::vector<std::string> r;
        for (int i = 0; i < mainfo->sgFiles->RowCount(); ++i) r.push_back(Utf8(mainfo->sgFiles->Cell(ColFileName, i)));
        return r;
    }();
    const int zeroRow = static_cast<int>(std::find(names.begin(), names.end(), "d.mp3") - names.begin());
    ASSERT_LT(zeroRow, 5);
    mainfo->sgFiles->SetCell(ColArtist, zeroRow, QString::fromUtf16(u"Ze\0ro", 5));

    auto seen = Split(mainfo->mnuToolsSplitByTags);
    EXPECT_EQ(Utf8(seen->caption), "Split by Tag");
    EXPECT_TRUE(seen->fieldsReadOnly);
    EXPECT_TRUE(seen->lyricsVisible);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 5, Files moved: 1, Files not moved: 4"});
    EXPECT_EQ(Tree(dir), Expect({{"Band /a.mp3", "a.mp3"}, {"b.mp3", "b.mp3"}, {"c.mp3", "c.mp3"}, {"d.mp3", "d.mp3"},
                                 {"e.mp3", "e.mp3"}},
                                {"Band "}));
    EXPECT_EQ(SplitMode, "Tags");
}

TEST_F(SplitTest, SubfolderFilesMoveInsideTheirOwnFolderAndTheTopFolderIsListed) {
    fs::create_directory(dir / "sub");
    Song("sub/x.mp3", {{"TPE1", "Band"}});
    Lyrics("sub/x.cdg");
    Song("top.mp3", {{"TPE1", "Band"}});
    Song("stay.mp3", {});
    Open(true);
    ASSERT_EQ(mainfo->sgFiles->RowCount(), 3);
    Split(mainfo->mnuToolsSplitByArtist);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 3, Files moved: 2, Files not moved: 1"});
    EXPECT_EQ(Tree(dir), Expect({{"sub/Band/x.mp3", "sub/x.mp3"},
                                 {"sub/Band/x.cdg", "sub/x.cdg"},
                                 {"Band/top.mp3", "top.mp3"},
                                 {"stay.mp3", "stay.mp3"}},
                                {"sub", "sub/Band", "Band"}));
    // The reload keeps the Open's mode: the moved files are listed in their new
    // folders, subfolders included.
    EXPECT_EQ(Names(), (std::vector<std::string>{"stay.mp3", "top.mp3", "x.mp3"}));
    EXPECT_EQ(mainfo->sgFiles->Cell(ColFolder, 2).toStdString(), (dir / "sub" / "Band").string());
    EXPECT_EQ(mainfo->sgFiles->Cell(ColFolder, 1).toStdString(), (dir / "Band").string());
}

TEST_F(SplitTest, UnreadableTagIsReportedAndTheFileStays) {
    Song("a.mp3", {{"TPE1", "Band"}});
    Song("b.mp3", {{"TPE1", "Band"}});
    Open();
    fs::remove(dir / "a.mp3");
    Split(mainfo->mnuToolsSplitByArtist);
    // One box, naming the file and the cause; the engine's own box is not stacked on it.
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{Summary(
                                  "Total files: 2, Files moved: 1, Files not moved: 1",
                                  {"ID3 create failed: " + (dir / "a.mp3").string() + "  The file does not exist."})});
    EXPECT_EQ(Tree(dir), Expect({{"Band/b.mp3", "b.mp3"}}, {"Band"}));
}

TEST_F(SplitTest, CancelledDialogChangesNothing) {
    Song("a.mp3", {{"TPE1", "Band"}, {"TIT2", "Tune"}});
    Open();
    const auto before = Tree(dir);
    Split(mainfo->mnuToolsSplitByArtist, {}, DialogExit::Cancel);
    Split(mainfo->mnuToolsSplitByTags, {}, DialogExit::CloseWindow);
    EXPECT_TRUE(modal->messages.empty());
    EXPECT_EQ(Tree(dir), before);
    EXPECT_EQ(Names(), std::vector<std::string>{"a.mp3"});
}

}  // namespace
