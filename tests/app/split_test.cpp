// Split into folders: songs move into per-artist or per-album subfolders with
// their lyrics files; refused folder names; existing files, links and folders
// that are links are never written through; a failed copy leaves nothing behind
// and deletes nothing; the counts, the reload, and an untouched neighbour folder.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "AppTestSupport.h"
#include "DialogAnswers.h"
#include "MainForm.h"
#include "MainState.h"
#include "RenameForm.h"
#include "SafeFileOps.h"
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

    // ".." and "x/y" are refused names; no artist and an empty name are not names.
    ExpectSummary("Total files: 7, Files moved: 3, Files not moved: 4, Folder names refused: 2",
                  {Failed("d.mp3", "../d.mp3"), Failed("e.mp3", "x/y/e.mp3")});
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
    // The file that stays is named with its reason.
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{Summary("Total files: 2, Files moved: 1, Files not moved: 1",
                                                               {"Split failed for \n" + (dir / "b.mp3").string() +
                                                                "  The tag names no album."})});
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

// Writes beyond a size fail while it is alive.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved_;
        limited.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    struct rlimit saved_ {};
    sighandler_t oldHandler_;
};

// On one file system a move is a rename: the file keeps its inode, and a write
// limit that would break a copy cannot touch it.
TEST_F(SplitTest, OnOneFileSystemTheMoveIsARename) {
    Put("big.mp3", Cat({Tag(3, Frame(3, "TPE1", Latin1Text("Band"))), FakeAudio(300000)}));
    Lyrics("big.cdg");
    const auto inode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
        return st.st_ino;
    };
    const ino_t song = inode(dir / "big.mp3"), lyrics = inode(dir / "big.cdg");
    Open();
    {
        TFileSizeLimit limit(150000);
        Split(mainfo->mnuToolsSplitByArtist);
    }
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 1, Files moved: 1, Files not moved: 0"});
    EXPECT_EQ(Tree(dir), Expect({{"Band/big.mp3", "big.mp3"}, {"Band/big.cdg", "big.cdg"}}, {"Band"}));
    EXPECT_EQ(inode(dir / "Band" / "big.mp3"), song);
    EXPECT_EQ(inode(dir / "Band" / "big.cdg"), lyrics);
}

// The copy that moves a file to another file system: a failed copy leaves no
// partial file; a complete one keeps the source's permission bits and time; a
// link is never copied through.
TEST_F(SplitTest, CopyAcrossFileSystemsKeepsModeAndTimeAndNeverFollowsALink) {
    Put("big.mp3", Cat({Tag(3, Frame(3, "TPE1", Latin1Text("Band"))), FakeAudio(300000)}));
    Song("small.mp3", {{"TPE1", "Band"}});
    fs::create_symlink("small.mp3", dir / "link.mp3");
    ASSERT_EQ(chmod((dir / "small.mp3").c_str(), 0640), 0);
    const struct timespec old[2] = {{1000000000, 5}, {1000000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "small.mp3").c_str(), old, 0), 0);
    fs::create_directory(dir / "Band");
    int opened = 0;
    {
        TFileSizeLimit limit(150000);
        EXPECT_ANY_THROW(CopyFileExclusive((dir / "big.mp3").string(), (dir / "Band").string(), "big.mp3", 100000,
                                           [&] { ++opened; }));
    }
    EXPECT_ANY_THROW(
        CopyFileExclusive((dir / "link.mp3").string(), (dir / "Band").string(), "link.mp3", 100000, [&] { ++opened; }));
    CopyFileExclusive((dir / "small.mp3").string(), (dir / "Band").string(), "small.mp3", 100000, [&] { ++opened; });
    EXPECT_EQ(opened, 2);
    std::map<std::string, std::string> expected =
        Expect({{"big.mp3", "big.mp3"}, {"small.mp3", "small.mp3"}, {"Band/small.mp3", "small.mp3"}}, {"Band"});
    expected["link.mp3"] = "link small.mp3";
    EXPECT_EQ(Tree(dir), expected);
    struct stat st {};
    ASSERT_EQ(stat((dir / "Band" / "small.mp3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_uid, getuid());
}

// Across file systems the move is an exclusive copy that keeps the mode and
// the time; the source stays until the run deletes it, and only that very file.
TEST_F(SplitTest, MoveToAnotherFileSystemCopiesKeepingModeAndTime) {
    char pattern[] = "/dev/shm/sorvane-move-XXXXXX";
    if (!mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm to move from";
    const fs::path other = pattern;
    struct stat a {}, b {};
    ASSERT_EQ(stat(other.c_str(), &a), 0);
    ASSERT_EQ(stat(dir.c_str(), &b), 0);
    if (a.st_dev == b.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "/dev/shm is on the same file system as the temporary folder";
    }
    const Bytes song = Mp3WithTextFrames(3, {{"TPE1", "Band"}});
    WriteFile(other / "a.mp3", song);
    ASSERT_EQ(chmod((other / "a.mp3").c_str(), 0640), 0);
    const struct timespec old[2] = {{1000000000, 0}, {999999999, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, (other / "a.mp3").c_str(), old, 0), 0);
    fs::create_symlink(root / "sibling" / "a.mp3", other / "l.mp3");
    fs::create_directory(dir / "Band");
    int started = 0;
    const TMoveResult file = MoveEntryNoReplace(other.string(), (dir / "Band").string(), "a.mp3", 1000, [&] { ++started; });
    const TMoveResult link = MoveEntryNoReplace(other.string(), (dir / "Band").string(), "l.mp3", 1000, [&] { ++started; });
    EXPECT_EQ(started, 2);
    EXPECT_FALSE(file.renamed);
    EXPECT_FALSE(link.renamed);
    EXPECT_EQ(ReadFile(dir / "Band" / "a.mp3"), song);
    struct stat st {};
    ASSERT_EQ(stat((dir / "Band" / "a.mp3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 999999999);
    EXPECT_EQ(st.st_mtim.tv_nsec, 5);
    EXPECT_EQ(fs::read_symlink(dir / "Band" / "l.mp3"), root / "sibling" / "a.mp3");
    // A second move finds the target taken and changes nothing.
    EXPECT_ANY_THROW(MoveEntryNoReplace(other.string(), (dir / "Band").string(), "a.mp3", 1000, [] {}));
    EXPECT_TRUE(DeleteIfSame((other / "a.mp3").string(), file.source));
    EXPECT_TRUE(DeleteIfSame((other / "l.mp3").string(), link.source));
    EXPECT_TRUE(fs::is_empty(other));
    fs::remove_all(other);
}

// A linked song or lyrics file moves as the link, still naming the same file;
// what it names is never copied, moved or changed.
TEST_F(SplitTest, LinkedSongsAndLyricsMoveAsLinks) {
    fs::create_directory(root / "store");
    WriteFile(root / "store" / "s.cdg", Str("stored lyrics"));
    WriteFile(root / "store" / "t.cdg", Str("more lyrics"));
    fs::create_symlink("../sibling/a.mp3", dir / "l.mp3");  // TPE1 Other
    Song("s.mp3", {{"TPE1", "Band"}});
    fs::create_symlink(root / "store" / "s.cdg", dir / "s.cdg");
    Song("t.mp3", {{"TPE1", "Band"}});
    fs::create_symlink("../store/t.cdg", dir / "t.cdg");
    const auto store = Tree(root / "store");
    Open();
    ASSERT_EQ(mainfo->sgFiles->RowCount(), 3);
    Split(mainfo->mnuToolsSplitByArtist);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 3, Files moved: 3, Files not moved: 0"});
    std::map<std::string, std::string> expected =
        Expect({{"Band/s.mp3", "s.mp3"}, {"Band/t.mp3", "t.mp3"}}, {"Band", "Other"});
    expected["Other/l.mp3"] = "link ../../sibling/a.mp3";
    expected["Band/s.cdg"] = "link " + (root / "store" / "s.cdg").string();
    expected["Band/t.cdg"] = "link ../../store/t.cdg";
    EXPECT_EQ(Tree(dir), expected);
    EXPECT_EQ(fs::canonical(dir / "Other" / "l.mp3"), root / "sibling" / "a.mp3");
    EXPECT_EQ(fs::canonical(dir / "Band" / "t.cdg"), root / "store" / "t.cdg");
    EXPECT_EQ(Tree(root / "store"), store);
}

// A private song keeps its mode and its modification time when it moves.
TEST_F(SplitTest, MovedSongKeepsItsModeAndTime) {
    Song("a.mp3", {{"TPE1", "Band"}});
    ASSERT_EQ(chmod((dir / "a.mp3").c_str(), 0600), 0);
    const struct timespec old[2] = {{1000000000, 0}, {999999999, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.mp3").c_str(), old, 0), 0);
    Open();
    Split(mainfo->mnuToolsSplitByArtist);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 1, Files moved: 1, Files not moved: 0"});
    struct stat st {};
    ASSERT_EQ(lstat((dir / "Band" / "a.mp3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtim.tv_sec, 999999999);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
}

// Folder names with a leading "." are refused like "/", one longer than the file
// system allows says so, a control character is named; each is counted.
TEST_F(SplitTest, FolderNamesThatHideOrDoNotFitAreRefusedAndCounted) {
    const std::string tooLong(300, 'x');
    const std::pair<const char*, std::string> songs[] = {
        {"a.mp3", "Ba\nnd"}, {"b.mp3", "Ba\tnd"}, {"c.mp3", ".Band"}, {"d.mp3", "Ba\x7Fnd"},
        {"e.mp3", tooLong},  {"f.mp3", "Band"},
    };
    // A refused text names its file alone, then the character.
    const std::pair<const char*, const char*> named[] = {{"a.mp3", "U+000A"}, {"b.mp3", "U+0009"}, {"d.mp3", "U+007F"}};
    const auto only = [&](const char* file) { return "Split failed for \n" + (dir / file).string(); };
    for (const auto& [name, artist] : songs) Song(name, {{"TPE1", artist}, {"TIT2", "Tune"}});
    Open();
    for (QAction* item : {mainfo->mnuToolsSplitByArtist, mainfo->mnuToolsSplitByTags}) {
        Split(item);
        ASSERT_EQ(modal->messages.size(), 1u);
        for (const auto& [file, character] : named)
            EXPECT_NE(modal->messages[0].find(only(file) + "  The folder name would hold " + character +
                                              " (a control character).\n"),
                      std::string::npos)
                << file << " in " << modal->messages[0];
        // Each refused name is named in the summary (the reasons are the rename test's).
        ExpectSummary(item == mainfo->mnuToolsSplitByArtist
                          ? "Total files: 6, Files moved: 1, Files not moved: 5, Folder names refused: 5"
                          : "Total files: 5, Files moved: 0, Files not moved: 5, Folder names refused: 5",
                      {Failed("c.mp3", ".Band/c.mp3"), only("b.mp3"), only("a.mp3"), only("d.mp3"),
                       Failed("e.mp3", tooLong + "/e.mp3")});
    }
    EXPECT_EQ(Tree(dir), Expect({{"a.mp3", "a.mp3"},
                                 {"b.mp3", "b.mp3"},
                                 {"c.mp3", "c.mp3"},
                                 {"d.mp3", "d.mp3"},
                                 {"e.mp3", "e.mp3"},
                                 {"Band/f.mp3", "f.mp3"}},
                                {"Band"}));
}

// Names that are no text in the locale: each song's own tag is read and the
// song moves with its own lyrics, under the same bytes.
TEST_F(SplitTest, NamesThatAreNotTextMoveUnderTheirOwnBytes) {
    Song("\xF6.mp3", {{"TPE1", "First"}, {"TIT2", "Tune"}});
    Lyrics("\xF6.cdg");
    Song("\xFF.mp3", {{"TPE1", "Second"}, {"TIT2", "Tune"}});
    Song("a.mp3", {{"TPE1", "Third"}, {"TIT2", "Tune"}});
    Open();
    Split(mainfo->mnuToolsSplitByArtist);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 3, Files moved: 3, Files not moved: 0"});
    EXPECT_EQ(Tree(dir), Expect({{"First/\xF6.mp3", "\xF6.mp3"},
                                 {"First/\xF6.cdg", "\xF6.cdg"},
                                 {"Second/\xFF.mp3", "\xFF.mp3"},
                                 {"Third/a.mp3", "a.mp3"}},
                                {"First", "Second", "Third"}));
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
    ExpectSummary("Total files: 5, Files moved: 1, Files not moved: 4, Folder names refused: 2",
                  {Failed("c.mp3", "../c.mp3"), Failed("d.mp3", std::string("Ze\0ro/d.mp3", 11))});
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
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{Summary("Total files: 3, Files moved: 2, Files not moved: 1",
                                                               {"Split failed for \n" + (dir / "stay.mp3").string() +
                                                                "  The tag names no artist."})});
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

// A text frame in UTF-16 (with a byte-order mark) of a 2.4 tag; values joined
// by the zero of the list.
Bytes Utf16Frame(const std::string& id, const std::u16string& text) {
    Bytes b{1, 0xFF, 0xFE};
    for (char16_t c : text) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return Frame(4, id, b);
}

TEST_F(SplitTest, SecondRunLeavesFilesInTheirFolderAndListsSplitByTheirFirstValue) {
    Song("a.mp3", {{"TPE1", "Band"}, {"TIT2", "Tune"}});
    // A text list: both commands take the first artist.
    Put("b.mp3", Cat({Tag(4, Cat({Utf16Frame("TPE1", std::u16string(u"Duo\0Guest", 9)), Utf16Frame("TIT2", u"T")})),
                      FakeAudio(100)}));
    Open(true);
    Split(mainfo->mnuToolsSplitByArtist);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 2, Files moved: 2, Files not moved: 0"});
    EXPECT_TRUE(fs::exists(dir / "Band" / "a.mp3"));
    EXPECT_TRUE(fs::exists(dir / "Duo" / "b.mp3"));
    // The list was read again with its subfolders; a second run leaves every file
    // where its tag puts it, By Tag as By Artist, and counts no move.
    ASSERT_EQ(mainfo->sgFiles->RowCount(), 2);
    for (QAction* item : {mainfo->mnuToolsSplitByArtist, mainfo->mnuToolsSplitByTags}) {
        Split(item);
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 2, Files moved: 0, Files not moved: 2"});
        EXPECT_EQ(Tree(dir), Expect({{"Band/a.mp3", "a.mp3"}, {"Duo/b.mp3", "b.mp3"}}, {"Band", "Duo"}));
    }
    // A new song beside them: only its move is counted.
    Song("c.mp3", {{"TPE1", "Band"}, {"TIT2", "New"}});
    Open(true);
    Split(mainfo->mnuToolsSplitByArtist);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 3, Files moved: 1, Files not moved: 2"});
    EXPECT_EQ(Tree(dir), Expect({{"Band/a.mp3", "a.mp3"}, {"Band/c.mp3", "c.mp3"}, {"Duo/b.mp3", "b.mp3"}},
                                {"Band", "Duo"}));
}

TEST_F(SplitTest, ByTagMovesATextListByItsFirstValue) {
    Put("b.mp3", Cat({Tag(4, Cat({Utf16Frame("TPE1", std::u16string(u"Duo\0Guest", 9)), Utf16Frame("TIT2", u"T")})),
                      FakeAudio(100)}));
    Open();
    ASSERT_EQ(Utf8(mainfo->sgFiles->Cell(ColArtist, 0)), "Duo / Guest");
    Split(mainfo->mnuToolsSplitByTags);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Total files: 1, Files moved: 1, Files not moved: 0"});
    EXPECT_EQ(Tree(dir), Expect({{"Duo/b.mp3", "b.mp3"}}, {"Duo"}));
}

TEST_F(SplitTest, CharactersThatHideOrReorderANameAreRefusedAndNamed) {
    const struct {
        const char* file;
        std::u16string artist;
        const char* named;
    } cases[] = {
        {"a.mp3", u"x\u202Egpj.exe", "U+202E (a bidirectional control)"},
        {"b.mp3", u"Ba\u0085nd", "U+0085 (a control character)"},
        {"c.mp3", u"Ba\u200Bnd", "U+200B (a zero-width character)"},
        {"d.mp3", u"Ba\u2067nd", "U+2067 (a bidirectional control)"},
        {"e.mp3", u"Ba\uFEFFnd", "U+FEFF (a zero-width character)"},
        // Half of a character pair: never a raw byte of a folder name.
        {"f.mp3", u"Ba\xDC80nd", "U+DC80 (half of a character pair)"},
    };
    for (const auto& c : cases)
        Put(c.file, Cat({Tag(4, Cat({Utf16Frame("TPE1", c.artist), Utf16Frame("TIT2", u"T")})), FakeAudio(100)}));
    Open();
    Split(mainfo->mnuToolsSplitByArtist);
    std::vector<std::string> failures;
    for (const auto& c : cases)
        failures.push_back("Split failed for \n" + (dir / c.file).string() + "  The folder name would hold " +
                           c.named + ".");
    const std::vector<std::string> boxes = TakeMessages();
    ASSERT_EQ(boxes.size(), 1u);
    for (const std::string& f : failures) EXPECT_NE(boxes[0].find(f), std::string::npos) << f << " in " << boxes[0];
    EXPECT_EQ(boxes[0].rfind("Total files: 6, Files moved: 0, Files not moved: 6", 0), 0u) << boxes[0];
    for (const auto& c : cases) EXPECT_TRUE(fs::exists(dir / c.file)) << c.file;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 6);
}


TEST_F(SplitTest, SubfolderThatCannotBeMadeIsNamedWithItsCause) {
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
    fs::permissions(root, open);
    Song("a.mp3", {{"TPE1", "Band"}, {"TIT2", "Tune"}});
    Open();
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    {
        TAsUser user;
        Split(mainfo->mnuToolsSplitByArtist);
    }
    fs::permissions(dir, open);
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{Summary("Total files: 1, Files moved: 0, Files not moved: 1",
                                               {Failed("a.mp3", "Band/a.mp3") +
                                                "  The folder cannot be made: Permission denied."})});
    EXPECT_EQ(Tree(dir), Expect({{"a.mp3", "a.mp3"}}, {}));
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
