// Interrupted saves met by the window: the Open (of a folder, of one song, of a link
// into another folder) and the batch commands repair the song, say once what they did
// for which song, and never name or touch a file the program did not write. The
// interrupted saves are real ones: a child process saves and is killed at a system
// call of its save.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "AppTestSupport.h"
#include "DialogAnswers.h"
#include "Failures.h"
#include "MainForm.h"
#include "MainState.h"
#include "RenameForm.h"
#include "StringGrid.h"
#include "TagEditing.h"
#include "id3/ID3v2Class.h"
#include "platform/MessageBox.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------- the kill

namespace {

enum class TKillAt {
    Nowhere,
    BeforeTheSongChanges,   // at the first write into the song: its journal is durable
    MidSongWrite,           // at the second write into the song (writes end at a page of the file)
    AfterTheSongIsWritten,  // at the first file removal once the song was written
    AtTheRename,            // at the rename of a complete new file over the song
};

TKillAt g_killAt = TKillAt::Nowhere;
dev_t g_songDevice = 0;
ino_t g_songInode = 0;
int g_songWrites = 0;

bool IsTheSong(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_dev == g_songDevice && st.st_ino == g_songInode;
}

}  // namespace

// The test program's own definitions take the C library's place; they change nothing
// unless a kill is set, which only a saving child does.
extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (g_killAt != TKillAt::Nowhere && IsTheSong(fd)) {
        ++g_songWrites;
        if (g_killAt == TKillAt::BeforeTheSongChanges) raise(SIGKILL);
        if (g_killAt == TKillAt::MidSongWrite) {
            if (g_songWrites == 2) raise(SIGKILL);
            // A kill stops a write at a page of the file.
            count = std::min<size_t>(count, static_cast<size_t>(4096 - offset % 4096));
        }
    }
    return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, buffer, count, offset));
}

extern "C" int unlink(const char* path) {
    if (g_killAt == TKillAt::AfterTheSongIsWritten && g_songWrites > 0) raise(SIGKILL);
    return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

extern "C" int rename(const char* from, const char* to) {
    if (g_killAt == TKillAt::AtTheRename) raise(SIGKILL);
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

namespace {

// A song whose tag holds a title in front of a picture, with room to spare: a longer
// title shifts the picture, so an in-place save overwrites many blocks.
Bytes SongBytes(const std::string& artist) {
    const Bytes picture = Cat({B({0}), Str("image/jpeg"), B({0, 3, 0}), FakeAudio(20000, 9)});
    return Cat({Tag(3, Cat({Frame(3, "TPE1", Latin1Text(artist)), Frame(3, "TALB", Latin1Text("Disc")),
                            Frame(3, "TIT2", Latin1Text("Old title")), Frame(3, "APIC", picture)}),
                    2048),
                FakeAudio(50000, 3)});
}

// Saves title into song in a child process; with a kill point, the child is killed
// there. True when the child ended as asked (killed, or done when not to be killed).
bool SaveInChild(const fs::path& song, const std::string& title, TKillAt at) {
    struct stat st {};
    if (stat(song.c_str(), &st) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        SetMessageHandler([](const std::u16string&) {});
        int rc = 0;
        try {
            TID3v2Class tag(U16Path(song));
            TagEditing::PutText(tag, "TIT2", QString::fromStdString(title), 3);
            tag.NormalizeFrames();
            g_songDevice = st.st_dev;
            g_songInode = st.st_ino;
            g_killAt = at;
            tag.Save(0);
        } catch (...) {
            rc = 1;
        }
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (at == TKillAt::Nowhere) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> r;
    for (const auto& e : fs::directory_iterator(folder)) r.insert(e.path().filename().string());
    return r;
}

class RepairTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        dir = fs::canonical(tmp.Path()) / "music";
        fs::create_directory(dir);
        scratch = fs::canonical(tmp.Path()) / "scratch";
        fs::create_directory(scratch);
    }

    // Writes a song and its interrupted save; returns the song's bytes before and after
    // an uninterrupted save of the same change.
    struct TVersions {
        Bytes old, saved;
    };
    TVersions InterruptedSave(const fs::path& song, TKillAt at, const std::string& title = "New longer title") {
        TVersions v{ReadFile(song), {}};
        const fs::path copy = scratch / song.filename();
        WriteFile(copy, v.old);
        EXPECT_TRUE(SaveInChild(copy, title, TKillAt::Nowhere));
        v.saved = ReadFile(copy);
        fs::remove(copy);
        EXPECT_NE(v.saved, v.old);
        const size_t before = NamesIn(song.parent_path()).size();
        EXPECT_TRUE(SaveInChild(song, title, at)) << song;
        // The save left its journal: the kill came where it was meant to.
        EXPECT_GT(NamesIn(song.parent_path()).size(), before) << song;
        return v;
    }

    void Open(const fs::path& folder) {
        AnswerFolder(folder);
        mainfo->mnuFileOpenNoSubdirectories->trigger();
    }
    void OpenSingle(const fs::path& file) {
        AnswerFile(file);
        mainfo->mnuFileOpenSingle->trigger();
    }

    TempDir tmp;
    fs::path dir, scratch;
};

const std::string Unchanged = "  The save had not changed it: it is as it was before the save.";
const std::string PutBack = "  It was put back as it was before the save.";
const std::string Finished = "  The save had finished: it holds the saved tag.";
const std::string FinishedNow = "  The interrupted save was finished: it holds the saved tag.";

// Beside a song whose save was interrupted stand its cover, lyrics, text and cue
// sheet, the user's own "setup.$$$" and a "song.$$$.copying" of the user's: the Open
// names the songs it repaired, each once, and touches nothing else.
TEST_F(RepairTest, OpenRepairsTheSongsAndNamesNothingElse) {
    WriteFile(dir / "02 - Track.mp3", SongBytes("Band"));
    WriteFile(dir / "b.mp3", SongBytes("Other"));
    WriteFile(dir / "c.mp3", SongBytes("Third"));
    WriteFile(dir / "d.mp3", SongBytes("Fourth"));
    WriteFile(dir / "song.mp3", SongBytes("Plain"));
    // A second name in another folder: the save copies its new content into the song.
    fs::create_hard_link(dir / "d.mp3", scratch / "d second name.mp3");
    const std::map<std::string, Bytes> others = {
        {"02 - Track.jpg", Cat({B({0xFF, 0xD8, 0xFF}), FakeAudio(3000, 5)})},
        {"02 - Track.lrc", Str("[00:01.00]words")},
        {"02 - Track.txt", Str("notes")},
        {"02 - Track.cue", Str("FILE \"02 - Track.mp3\" MP3")},
        {"setup.$$$", FakeAudio(4000, 6)},
        {"song.$$$.copying", SongBytes("Copy of the user's")},
    };
    for (const auto& [name, bytes] : others) WriteFile(dir / name, bytes);
    const std::set<std::string> names = NamesIn(dir);

    const TVersions track = InterruptedSave(dir / "02 - Track.mp3", TKillAt::MidSongWrite);
    const Bytes halfWritten = ReadFile(dir / "02 - Track.mp3");
    EXPECT_NE(halfWritten, track.old);
    EXPECT_NE(halfWritten, track.saved);
    const TVersions b = InterruptedSave(dir / "b.mp3", TKillAt::BeforeTheSongChanges);
    const TVersions c = InterruptedSave(dir / "c.mp3", TKillAt::AfterTheSongIsWritten);
    EXPECT_EQ(ReadFile(dir / "c.mp3"), c.saved);
    // Past the tag's room, copied into the song and killed in the middle of the copy.
    const TVersions dv = InterruptedSave(dir / "d.mp3", TKillAt::MidSongWrite, std::string(5000, 'L'));
    EXPECT_NE(ReadFile(dir / "d.mp3"), dv.old);
    EXPECT_NE(ReadFile(dir / "d.mp3"), dv.saved);
    EXPECT_EQ(NamesIn(dir).size(), names.size() + 4);

    Open(dir);
    const std::string d = dir.string() + "/";
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Saves that were interrupted: 4\n" + d + "02 - Track.mp3\n" +
                                                       PutBack + "\n" + d + "b.mp3\n" + Unchanged + "\n" + d +
                                                       "c.mp3\n" + Finished + "\n" + d + "d.mp3\n" + FinishedNow});
    EXPECT_EQ(ReadFile(dir / "02 - Track.mp3"), track.old);
    EXPECT_EQ(ReadFile(dir / "b.mp3"), b.old);
    EXPECT_EQ(ReadFile(dir / "c.mp3"), c.saved);
    EXPECT_EQ(ReadFile(dir / "d.mp3"), dv.saved);
    EXPECT_EQ(ReadFile(scratch / "d second name.mp3"), dv.saved);
    // No file of the program is left, and every other file is as it was.
    EXPECT_EQ(NamesIn(dir), names);
    for (const auto& [name, bytes] : others) EXPECT_EQ(ReadFile(dir / name), bytes) << name;
    // The list shows the songs as they are now: the size of the finished song too.
    ASSERT_EQ(mainfo->sgFiles->RowCount(), 5);
    for (int i = 0; i < 5; ++i) {
        const fs::path song = dir / Utf8(mainfo->sgFiles->Cell(ColFileName, i));
        EXPECT_EQ(Utf8(mainfo->sgFiles->Cell(ColFileSize, i)), Utf8(SizeText(fs::file_size(song)))) << song;
    }
    ASSERT_NE(SizeText(dv.saved.size()), SizeText(dv.old.size()));

    // Said once: neither a reload nor another Open repeats it.
    mainfo->ReloadList("No");
    Open(dir);
    EXPECT_TRUE(TakeMessages().empty());
}

// A second interrupted save over the first, on the other road: the load of the second
// save put the first back, then it was killed as its complete new file was about to
// replace the song. The Open of that song alone names it once; its new file goes too.
TEST_F(RepairTest, SecondInterruptedSaveOverTheFirstIsRepairedByTheOpenOfTheSong) {
    WriteFile(dir / "a.mp3", SongBytes("Band"));
    WriteFile(dir / "b.mp3", SongBytes("Other"));
    const TVersions first = InterruptedSave(dir / "a.mp3", TKillAt::MidSongWrite);
    // Past the tag's room: a complete new file replaces the song by rename.
    InterruptedSave(dir / "a.mp3", TKillAt::AtTheRename, std::string(5000, 'L'));
    EXPECT_EQ(ReadFile(dir / "a.mp3"), first.old);

    OpenSingle(dir / "a.mp3");
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{"Saves that were interrupted: 1\n" + (dir / "a.mp3").string() + "\n" + Unchanged});
    EXPECT_EQ(ReadFile(dir / "a.mp3"), first.old);
    EXPECT_EQ(NamesIn(dir), (std::set<std::string>{"a.mp3", "b.mp3"}));
}

// A song reached through a link in another folder is repaired where it lives, by the
// Open of the link's folder (before the link's row shows the song's size) and by the
// Open of the link alone.
TEST_F(RepairTest, SongReachedThroughALinkIsRepairedWhereItLives) {
    const fs::path other = tmp.Path() / "elsewhere";
    fs::create_directory(other);
    WriteFile(other / "real.mp3", SongBytes("Band"));
    fs::create_hard_link(other / "real.mp3", scratch / "real second name.mp3");
    fs::create_symlink("../elsewhere/real.mp3", dir / "link.mp3");
    WriteFile(dir / "own.mp3", SongBytes("Own"));
    const std::string real = fs::canonical(other / "real.mp3").string();

    // Copied into the song (it has a second name) and killed in the middle of the copy.
    const TVersions v = InterruptedSave(other / "real.mp3", TKillAt::MidSongWrite, std::string(5000, 'L'));
    Open(dir);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Saves that were interrupted: 1\n" + real + "\n" + FinishedNow});
    EXPECT_EQ(ReadFile(other / "real.mp3"), v.saved);
    EXPECT_EQ(NamesIn(other), std::set<std::string>{"real.mp3"});
    ASSERT_EQ(mainfo->sgFiles->RowCount(), 2);
    const int row = Utf8(mainfo->sgFiles->Cell(ColFileName, 0)) == "link.mp3" ? 0 : 1;
    EXPECT_EQ(Utf8(mainfo->sgFiles->Cell(ColFileSize, row)), Utf8(SizeText(v.saved.size())));
    ASSERT_NE(SizeText(v.saved.size()), SizeText(v.old.size()));

    const TVersions w = InterruptedSave(other / "real.mp3", TKillAt::AfterTheSongIsWritten, std::string(5000, 'M'));
    OpenSingle(dir / "link.mp3");
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Saves that were interrupted: 1\n" + real + "\n" + Finished});
    EXPECT_EQ(ReadFile(other / "real.mp3"), w.saved);
    EXPECT_EQ(NamesIn(other), std::set<std::string>{"real.mp3"});
    EXPECT_TRUE(fs::is_symlink(dir / "link.mp3"));
}

// ---------------------------------------------------------------- batch commands

// A save interrupted after the list was shown: Rename and Split repair the song
// before they move it, so the song at its new name is wholly old or wholly new and
// no journal stays behind; the reload that ends the command says what was done.
TEST_F(RepairTest, RenameAndSplitRepairTheSongBeforeTheyMoveIt) {
    const struct {
        const char* command;
        TKillAt at;
        std::string moved;  // where the song is afterwards, in the folder
        bool saved;         // holds the saved tag (else the old one)
        std::string said;
    } cases[] = {
        {"Rename", TKillAt::MidSongWrite, "Band_Disc_Old title.mp3", false, PutBack},
        {"Split", TKillAt::AfterTheSongIsWritten, "Band/a.mp3", true, Finished},
        {"Split", TKillAt::MidSongWrite, "Band/a.mp3", false, PutBack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " to " + c.moved);
        fs::remove_all(dir);
        fs::create_directory(dir);
        WriteFile(dir / "a.mp3", SongBytes("Band"));
        Open(dir);
        ASSERT_TRUE(TakeMessages().empty());

        const TVersions v = InterruptedSave(dir / "a.mp3", c.at);
        AnswerFieldDialog(*modal);
        (std::string(c.command) == "Rename" ? mainfo->mnuToolsRenameFromTags : mainfo->mnuToolsSplitByTags)->trigger();
        const std::string counts = std::string(c.command) == "Rename"
                                       ? "Total files: 1, Files renamed: 1, Files not renamed: 0"
                                       : "Total files: 1, Files moved: 1, Files not moved: 0";
        EXPECT_EQ(TakeMessages(), (std::vector<std::string>{counts, "Saves that were interrupted: 1\n" +
                                                                        (dir / "a.mp3").string() + "\n" + c.said}));
        EXPECT_EQ(ReadFile(dir / c.moved), c.saved ? v.saved : v.old);
        const fs::path moved = c.moved;
        if (moved.has_parent_path()) {
            EXPECT_EQ(NamesIn(dir), std::set<std::string>{moved.parent_path().string()});
            EXPECT_EQ(NamesIn(dir / moved.parent_path()), std::set<std::string>{moved.filename().string()});
        } else {
            EXPECT_EQ(NamesIn(dir), std::set<std::string>{c.moved});
        }
    }
}

// A Rename that renames nothing ends without a reload: its summary says what was
// repaired on the way, once.
TEST_F(RepairTest, RenameWithoutAReloadNamesTheRepairsInItsSummary) {
    WriteFile(dir / "a.mp3", SongBytes("Band"));
    Open(dir);
    ASSERT_TRUE(TakeMessages().empty());
    const TVersions v = InterruptedSave(dir / "a.mp3", TKillAt::MidSongWrite);
    fs::create_directory(dir / "Band_Disc_Old title.mp3");

    AnswerFieldDialog(*modal);
    mainfo->mnuToolsRenameFromTags->trigger();
    const std::string a = (dir / "a.mp3").string();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{
                                  Summary("Total files: 1, Files renamed: 0, Files not renamed: 1",
                                          {"rename failed for file: " + (dir / "Band_Disc_Old title.mp3").string() +
                                           "  A file of that name exists; " + a + " keeps its name."}) +
                                  "\n\nSaves that were interrupted: 1\n" + a + "\n" + PutBack});
    EXPECT_EQ(ReadFile(dir / "a.mp3"), v.old);
    EXPECT_EQ(NamesIn(dir), (std::set<std::string>{"a.mp3", "Band_Disc_Old title.mp3"}));
    Open(dir);
    EXPECT_TRUE(TakeMessages().empty());
}

// Mass tag and Tag from file name save through the engine, which repairs the song
// first: their values land on the song put back as it was, and the reload says so once.
TEST_F(RepairTest, MassTagAndTagFromFileNameSaveOverTheRepairedSong) {
    const struct {
        const char* command;
        std::string messageAfter;  // what the command shows after the reload
        std::string artist, title;
    } cases[] = {
        {"Mass tag", "", "New Band", "Old title"},
        {"Tag from file name", "mass tag done", "Fresh", "Tune"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove_all(dir);
        fs::create_directory(dir);
        const fs::path song = dir / "Fresh_Disc_Tune.mp3";
        WriteFile(song, SongBytes("Band"));
        Open(dir);
        ASSERT_TRUE(TakeMessages().empty());
        const TVersions v = InterruptedSave(song, TKillAt::MidSongWrite);

        std::string counts;
        if (c.messageAfter.empty()) {
            AnswerMassTagDialog(*modal, {.artist = "New Band"});
            mainfo->mnuToolsMassTag->trigger();
            counts = "Total Files: 1, Tagged Files: 1, Untagged Files: 0";
        } else {
            AnswerFieldDialog(*modal, {.choices = std::array<int, 4>{fcArtist, fcAlbum, fcSong, fcNone}, .separator = "_"});
            mainfo->mnuToolsTagFromName->trigger();
            counts = "Total files: 1, Files tagged: 1, Files not tagged: 0";
        }
        std::vector<std::string> expected = {counts, "Saves that were interrupted: 1\n" + song.string() + "\n" + PutBack};
        if (!c.messageAfter.empty()) expected.push_back(c.messageAfter);
        EXPECT_EQ(TakeMessages(), expected);
        EXPECT_EQ(NamesIn(dir), std::set<std::string>{song.filename().string()});
        EXPECT_EQ(AudioOf(ReadFile(song)), AudioOf(v.old));
        ASSERT_EQ(mainfo->sgFiles->RowCount(), 1);
        EXPECT_EQ(Utf8(mainfo->sgFiles->Cell(ColArtist, 0)), c.artist);
        EXPECT_EQ(Utf8(mainfo->sgFiles->Cell(ColAlbum, 0)), "Disc");
        EXPECT_EQ(Utf8(mainfo->sgFiles->Cell(ColSong, 0)), c.title);
    }
}

// A save of song interrupted in the middle, then another program's bytes written in
// two blocks the save was writing: the song is neither old nor new. Returns the
// journal the save left.
fs::path ChangedSinceTheInterruptedSave(const fs::path& song) {
    const std::set<std::string> names = NamesIn(song.parent_path());
    EXPECT_TRUE(SaveInChild(song, "New longer title", TKillAt::MidSongWrite));
    std::set<std::string> journals = NamesIn(song.parent_path());
    for (const std::string& n : names) journals.erase(n);
    EXPECT_EQ(journals.size(), 1u);
    Bytes bytes = ReadFile(song);
    for (size_t at : {size_t(200), size_t(12000)}) std::fill(bytes.begin() + at, bytes.begin() + at + 16, 0x5A);
    WriteFile(song, bytes);
    return journals.empty() ? fs::path() : song.parent_path() / *journals.begin();
}

const std::string LeftAsItIs = "  The program left it as it is and removed the journal of the save.";

// The program names such a song once, leaves it as the other program left it and
// removes its own journal, so that nothing can undo that change later; Rename then
// moves it like any other song.
TEST_F(RepairTest, SongChangedSinceIsLeftAsItIsAndItsJournalGoes) {
    const fs::path song = dir / "a.mp3";
    for (const bool openFirst : {true, false}) {
        SCOPED_TRACE(openFirst ? "Open" : "Rename");
        fs::remove_all(dir);
        fs::create_directory(dir);
        WriteFile(song, SongBytes("Band"));
        if (!openFirst) {
            Open(dir);
            ASSERT_TRUE(TakeMessages().empty());
        }
        ASSERT_FALSE(ChangedSinceTheInterruptedSave(song).empty());
        const Bytes songBytes = ReadFile(song);
        const std::string said = "Saves that were interrupted: 1\n" + song.string() + "\n" + LeftAsItIs +
                                 "\n  The song was changed by another program after the interrupted save.";
        if (openFirst) {
            Open(dir);
            EXPECT_EQ(TakeMessages(), std::vector<std::string>{said});
            EXPECT_EQ(ReadFile(song), songBytes);
            EXPECT_EQ(NamesIn(dir), std::set<std::string>{"a.mp3"});
        } else {
            AnswerFieldDialog(*modal);
            mainfo->mnuToolsRenameFromTags->trigger();
            const std::vector<std::string> shown = TakeMessages();
            ASSERT_EQ(shown.size(), 2u);
            EXPECT_EQ(shown[1], said);
            EXPECT_EQ(NamesIn(dir).size(), 1u);
            EXPECT_EQ(NamesIn(dir).count("a.mp3"), 0u);
            EXPECT_EQ(ReadFile(dir / *NamesIn(dir).begin()), songBytes);
        }
        // Said once.
        Open(dir);
        EXPECT_TRUE(TakeMessages().empty());
    }
}

// The report: each song once, in path order, with each thing done for it; a journal
// whose song is not known stands for it. Files the program did not write under a
// journal's name are listed apart: no save of theirs was interrupted. Whose file it is
// is said once.
TEST(RepairedSavesTextTest, EachSongOnceInPathOrder) {
    const std::vector<TRepairReport> repairs = {
        {u"/m/b.mp3", u"/m/.b.1.sorvane-journal", TRepairOutcome::RolledBack, u""},
        {u"/m/f.mp3", u"/m/.f.1.sorvane-journal", TRepairOutcome::NotOurs, u"It is a symbolic link. It belongs to me."},
        {u"/m/a.mp3", u"/m/.a.1.sorvane-journal", TRepairOutcome::NeverTouched, u""},
        {u"/m/b.mp3", u"/m/.b.2.sorvane-journal", TRepairOutcome::AlreadyNew, u""},
        {u"", u"/m/.c.1.sorvane-journal", TRepairOutcome::LeftAlone, u"The song could not be written."},
        {u"/m/d.mp3", u"/m/.d.1.sorvane-journal", TRepairOutcome::ChangedSince, u"The song is gone."},
        {u"/m/e.mp3", u"/m/.e.1.sorvane-journal", TRepairOutcome::NotOurs, u"It belongs to another user, nobody."},
    };
    EXPECT_EQ(Utf8(RepairedSavesText(repairs)),
              "Saves that were interrupted: 4\n/m/.c.1.sorvane-journal\n"
              "  The program left it and the journal of the save untouched: /m/.c.1.sorvane-journal\n"
              "  The song could not be written.\n/m/a.mp3\n" +
                  Unchanged + "\n/m/b.mp3\n" + PutBack + "\n" + Finished + "\n/m/d.mp3\n" + LeftAsItIs +
                  "\n  The song is gone.\n\n"
                  "Files under the name of a journal that the program did not write: 2\n"
                  "/m/.e.1.sorvane-journal\n  It has the name of the journal of /m/e.mp3; the program never touches it.\n"
                  "  It belongs to another user, nobody.\n"
                  "/m/.f.1.sorvane-journal\n  It has the name of the journal of /m/f.mp3; the program never touches it.\n"
                  "  It is a symbolic link. It belongs to me.");
    // Only files the program did not write: no save is said to have been interrupted.
    EXPECT_EQ(Utf8(RepairedSavesText({repairs[1]})),
              "Files under the name of a journal that the program did not write: 1\n"
              "/m/.f.1.sorvane-journal\n  It has the name of the journal of /m/f.mp3; the program never touches it.\n"
              "  It is a symbolic link. It belongs to me.");
    EXPECT_EQ(RepairedSavesText({}), QString());
}

}  // namespace
