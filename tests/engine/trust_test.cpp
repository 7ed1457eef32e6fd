// Files with a journal's name that the program must not obey: planted by another
// user of a shared folder, not regular files, far longer than a journal, beside a song
// whose save is under way, or naming a song whose file was replaced. And one it must
// obey: a song whose disk came back under another device number, or whose folder was
// restored from a copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "id3/ID3v2Class.h"
#include "id3/JournalFile.h"
#include "id3/JournalTrust.h"
#include "id3/SaveJournal.h"
#include "id3/TextFrames.h"
#include "platform/MessageBox.h"
#include "platform/Streams.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOwner = 4242;     // the user the program runs as
constexpr uid_t kOther = 65534;    // another user of the machine

Bytes Text(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

Bytes Song(const std::string& title = "Title", uint32_t padding = 3000) {
    return Cat({Tag(3, Frame(3, "TIT2", Text(title)), padding), FakeAudio(20000, 3), V1Block("t", "a", "b", "1999", "c", 1, 2)});
}

void SaveTitle(const fs::path& song, const std::u16string& title) {
    TID3v2Class tag(U16Path(song));
    dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(title);
    tag.Save(0);
}

std::string JournalOf(const fs::path& song) { return BesideName(song.string(), kJournalSuffix); }

// Runs fn in a child process as uid (and gid); what it writes to its pipe comes back.
std::string AsUser(uid_t uid, const std::function<std::string()>& fn) {
    int p[2];
    if (::pipe(p) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        SetMessageHandler([](const std::u16string&) {});
        std::string out;
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            out = "could not become the user";
        } else {
            try {
                out = fn();
            } catch (const std::exception& e) {
                out = std::string("raised: ") + e.what();
            }
        }
        (void)!::write(p[1], out.data(), out.size());
        _exit(0);
    }
    ::close(p[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(p[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

// Each report in a line, in order: the song's name (or the journal's), its outcome.
std::string Lines(const std::vector<TRepairReport>& reports) {
    std::set<std::string> lines;
    for (const auto& r : reports)
        lines.insert(fs::path(Utf16ToUtf8(r.Song.empty() ? r.Journal : r.Song)).filename().string() + " " +
                     std::to_string(static_cast<int>(r.Outcome)) + "\n");
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
}

// Rewrites the journal's header through change, as the program would have written it.
void Reseal(const std::string& journal, const std::function<void(TJournalHeader&)>& change) {
    Bytes bytes = ReadFile(journal);
    TJournalHeader h;
    size_t size = 0;
    ASSERT_TRUE(DecodeJournalHeader(bytes.data(), bytes.size(), h, size));
    change(h);
    const Bytes head = EncodeJournalHeader(h);
    ASSERT_EQ(head.size(), size);
    std::copy(head.begin(), head.end(), bytes.begin());
    WriteFile(journal, bytes);
    ::chmod(journal.c_str(), 0600);
}

// An undo journal beside song whose first range holds the song's bytes as new and
// other bytes as old, the second the other way round: the song looks torn by that
// save, so that obeying it would write the old bytes of the first range.
void PlantTornUndo(const fs::path& song, const Bytes& planted) {
    const Bytes now = ReadFile(song);
    TFileStream f(song.string(), fmOpenRead | fmShareDenyNone);
    const auto at = [&](int64_t offset, size_t n) { return Bytes(now.begin() + offset, now.begin() + offset + static_cast<int64_t>(n)); };
    std::vector<TUndoRange> ranges = {{512, planted, at(512, planted.size())}, {2048, at(2048, 512), Bytes(512, 0x77)}};
    WriteUndoJournal(f.Handle(), U16Path(song), static_cast<int64_t>(now.size()), ranges);
}

class Trust : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureEngine();
        TakeRepairReports();
        ::chmod(dir.Path().c_str(), 0755);
    }
    TempDir dir;
};

// Another user plants an undo, a redo and a new-file journal in a shared folder for
// songs of the owner's they can read but not write; the owner's Open, loads and saves
// obey none, remove none, and name each once.
TEST_F(Trust, JournalsPlantedByAnotherUserAreNeverObeyedNorRemovedAndNamedOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const std::vector<std::string> songs = {"a.mp3", "b.mp3", "c.mp3"};
    for (const auto& name : songs) {
        WriteFile(shared / name, Song());
        ::chown((shared / name).c_str(), kOwner, kOwner);
    }
    // A file of the owner's under the name a new file of c.mp3 would have.
    const std::string ownersFile = BesideName((shared / "c.mp3").string(), kNewFileSuffix);
    WriteFile(ownersFile, Str("the owner's"));
    ::chown(ownersFile.c_str(), kOwner, kOwner);

    const std::string planted = AsUser(kOther, [&] {
        PlantTornUndo(shared / "a.mp3", Bytes(512, 0x66));
        TFileStream b((shared / "b.mp3").string(), fmOpenRead | fmShareDenyNone);
        TCopyJournal redo(b.Handle(), U16Path(shared / "b.mp3"));
        const Bytes bytes(5000, 0x55);
        redo.Content().Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        redo.Seal();
        // A new file's journal naming the owner's file as the new file.
        TJournalHeader h;
        h.Kind = TJournalKind::Rename;
        struct stat st;
        ::stat((shared / "c.mp3").c_str(), &st);
        h.Device = st.st_dev;
        h.Inode = st.st_ino;
        h.OldSize = h.NewSize = st.st_size;
        h.SongName = "c.mp3";
        h.NewName = fs::path(ownersFile).filename().string();
        const Bytes head = EncodeJournalHeader(h);
        const std::string path = JournalOf(shared / "c.mp3");
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || ::pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return std::string("no");
        ::close(fd);
        // Readable by the owner, so that only whose they are tells them apart.
        for (const auto& name : songs) ::chmod(JournalOf(shared / name).c_str(), 0644);
        return std::string("planted");
    });
    ASSERT_EQ(planted, "planted");
    std::map<std::string, Bytes> before;
    for (const auto& name : NamesIn(shared)) before[name] = ReadFile(shared / name);
    ASSERT_EQ(before.size(), 7u);

    // A save may refuse where another user's file stands under its journal's name;
    // then the song is as it was.
    const std::string seen = AsUser(kOwner, [&] {
        std::string out = Lines(RepairInterruptedSaves(U16Path(shared)));
        for (const auto& name : songs) {
            TID3v2Class load(U16Path(shared / name));
            try {
                SaveTitle(shared / name, u"Owner's title");
            } catch (const std::exception&) {
                out += name + " refused\n";
            }
        }
        return out + "then\n" + Lines(TakeRepairReports());
    });
    const std::string notOurs = std::to_string(static_cast<int>(TRepairOutcome::NotOurs));
    const std::string named = "a.mp3 " + notOurs + "\nb.mp3 " + notOurs + "\nc.mp3 " + notOurs + "\n";
    std::string refused;
    for (const auto& name : songs)
        if (seen.find(name + " refused\n") != std::string::npos) refused += name + " refused\n";
    EXPECT_EQ(seen, named + refused + "then\n" + named);
    // The songs hold the owner's save alone, or are as they were where it refused;
    // every other file is as it was.
    TempDir ref;
    WriteFile(ref / "song.mp3", Song());
    SaveTitle(ref / "song.mp3", u"Owner's title");
    for (const auto& [name, bytes] : before) {
        const bool saved = name.ends_with(".mp3") && refused.find(name) == std::string::npos;
        EXPECT_EQ(ReadFile(shared / name), saved ? ReadFile(ref / "song.mp3") : bytes) << name;
    }
    EXPECT_EQ(NamesIn(shared).size(), before.size());
}

// A FIFO, a symbolic link, a folder and a 10 GB sparse file (empty, or beginning with
// a valid header) under the journal's name: the Open and the load return, touch
// nothing and name the file once. A hang would time the test out.
TEST_F(Trust, FilesThatAreNoJournalUnderItsNameAreNamedOnceAndNeverTouched) {
    const fs::path song = dir / "song.mp3";
    const Bytes old = Song();
    const std::string journal = JournalOf(song);
    Bytes header;
    {
        WriteFile(song, old);
        TFileStream f(song.string(), fmOpenRead | fmShareDenyNone);
        WriteUndoJournal(f.Handle(), U16Path(song), static_cast<int64_t>(old.size()), {{100, Bytes(10, 0), Bytes(10, 1)}});
        header = ReadFile(journal);
        fs::remove(journal);
    }
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); }},
        {"a symbolic link", [&] { fs::create_symlink(song, journal); }},
        {"a folder", [&] { fs::create_directory(journal); }},
        {"a sparse file", [&] { WriteFile(journal, {}); fs::resize_file(journal, 10ull << 30); }},
        {"a sparse file behind a header", [&] { WriteFile(journal, header); fs::resize_file(journal, 10ull << 30); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(journal);
        WriteFile(song, old);
        c.make();
        struct stat planted;
        ASSERT_EQ(::lstat(journal.c_str(), &planted), 0);
        const auto reports = RepairInterruptedSaves(U16Path(dir.Path()));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Outcome, TRepairOutcome::NotOurs);
        EXPECT_EQ(Utf16ToUtf8(reports[0].Song), song.string());
        { TID3v2Class load(U16Path(song)); }
        // The save may refuse while that file stands under its journal's name.
        try {
            MessageRecorder rec;
            SaveTitle(song, u"Saved");
        } catch (const std::exception&) {
            EXPECT_EQ(ReadFile(song), old);
        }
        EXPECT_TRUE(RepairInterruptedSave(U16Path(song)).empty());
        EXPECT_EQ(TakeRepairReports().size(), 1u);
        struct stat now;
        ASSERT_EQ(::lstat(journal.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, planted.st_ino);
        EXPECT_EQ(now.st_mode, planted.st_mode);
        EXPECT_EQ(now.st_size, planted.st_size);
    }
    fs::remove_all(journal);
}

// A save of the song under way holds its lock: its journal, whole or cut short at its
// start, is left alone by every meeting, and met again once the lock is gone.
TEST_F(Trust, AJournalBesideALockedSongIsLeftAlone) {
    const fs::path song = dir / "song.mp3";
    const Bytes old = Song();
    const std::string journal = JournalOf(song);
    const struct {
        const char* name;
        bool cut;
        Bytes left;  // what a cut journal holds
    } cases[] = {{"whole", false, {}}, {"empty", true, {}}, {"cut in its magic", true, Str("SORVJ")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(song, old);
        PlantTornUndo(song, Bytes(512, 0x66));
        if (c.cut) WriteFile(journal, c.left);
        ::chmod(journal.c_str(), 0600);
        const Bytes journalBytes = ReadFile(journal), songBytes = ReadFile(song);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            const int fd = ::open(song.c_str(), O_RDONLY);
            ::flock(fd, LOCK_EX);
            (void)!::write(ready[1], "x", 1);
            ::pause();
            _exit(0);
        }
        char x;
        ASSERT_EQ(::read(ready[0], &x, 1), 1);
        EXPECT_TRUE(RepairInterruptedSaves(U16Path(dir.Path())).empty());
        EXPECT_TRUE(RepairInterruptedSave(U16Path(song)).empty());
        EXPECT_EQ(ReadFile(journal), journalBytes);
        EXPECT_EQ(ReadFile(song), songBytes);
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        // The lock gone, the next meeting decides.
        EXPECT_EQ(RepairInterruptedSave(U16Path(song)).size(), 1u);
        EXPECT_FALSE(fs::exists(journal));
    }
}

// The song was deleted and an unrelated file of the same size took its name, or its
// inode under another name: neither is ever written; the journal goes, said once.
TEST_F(Trust, AFileInTheSongsPlaceIsNeverWritten) {
    const fs::path song = dir / "song.mp3", other = dir / "other.mp3";
    for (const bool sameName : {true, false}) {
        SCOPED_TRACE(sameName ? "under its name" : "with its inode");
        for (const auto& name : NamesIn(dir.Path())) fs::remove(dir / name);
        WriteFile(song, Song());
        PlantTornUndo(song, Bytes(512, 0x66));
        const Bytes unrelated = FakeAudio(fs::file_size(song), 99);
        fs::remove(song);
        const fs::path in = sameName ? song : other;
        WriteFile(in, unrelated);
        if (!sameName) {
            struct stat st;
            ::stat(other.c_str(), &st);
            Reseal(JournalOf(song), [&](TJournalHeader& h) { h.Inode = st.st_ino; });
        }
        const auto reports = RepairInterruptedSaves(U16Path(dir.Path()));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Outcome, TRepairOutcome::ChangedSince);
        // Named as the song the journal was written for, never as the file in its place.
        EXPECT_EQ(Utf16ToUtf8(reports[0].Song), song.string());
        if (!sameName) {
            EXPECT_EQ(Utf16ToUtf8(reports[0].Cause), "The song is gone.");
        }
        EXPECT_EQ(ReadFile(in), unrelated);
        EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{in.filename().string()});
        EXPECT_TRUE(RepairInterruptedSaves(U16Path(dir.Path())).empty());
    }
}

// The rules for a file of the user's under a journal's name, one row each: a file
// others may write is never obeyed nor removed, only named (with its owner, once);
// a second name (a backup of the folder made with hard links) makes it no less the
// program's: its bytes prove it, the song is repaired, and only this name goes.
TEST_F(Trust, TheRulesForTheUsersOwnFileUnderAJournalsName) {
    const fs::path song = dir / "song.mp3", backup = dir / "backup";
    const std::string journal = JournalOf(song);
    const Bytes old = Song();
    const struct {
        const char* name;
        std::function<void()> change;
        TRepairOutcome outcome;
    } rows[] = {
        {"its group may write it", [&] { ::chmod(journal.c_str(), 0620); }, TRepairOutcome::NotOurs},
        {"others may write it", [&] { ::chmod(journal.c_str(), 0602); }, TRepairOutcome::NotOurs},
        {"a second name in a backup", [&] { fs::create_hard_link(journal, backup / "journal"); }, TRepairOutcome::RolledBack},
        {"the user's alone, one name", [] {}, TRepairOutcome::RolledBack},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(backup);
        fs::create_directory(backup);
        fs::remove(journal);
        WriteFile(song, old);
        PlantTornUndo(song, Bytes(512, 0x66));
        ::chmod(journal.c_str(), 0600);
        const Bytes torn = ReadFile(song), journalBytes = ReadFile(journal);
        row.change();
        const auto reports = RepairInterruptedSaves(U16Path(dir.Path()));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Outcome, row.outcome);
        EXPECT_EQ(Utf16ToUtf8(reports[0].Song), song.string());
        if (row.outcome == TRepairOutcome::NotOurs) {
            EXPECT_EQ(Utf16ToUtf8(reports[0].Cause), "Others may write it. It belongs to " + OwnerName(::geteuid()) + ".");
            EXPECT_EQ(ReadFile(song), torn);
            EXPECT_EQ(ReadFile(journal), journalBytes);
            EXPECT_TRUE(RepairInterruptedSaves(U16Path(dir.Path())).empty());  // named once
        } else {
            EXPECT_NE(ReadFile(song), torn);
            EXPECT_FALSE(fs::exists(journal));
            SaveTitle(song, u"Saved");  // nothing stands in the way of the next save
        }
        if (fs::exists(backup / "journal")) {
            EXPECT_EQ(ReadFile(backup / "journal"), journalBytes);
        }
    }
}

// A journal of another version of the program (its magic, another format version)
// beside a torn song, or under a journal's name no song's name leads to: never
// skipped in silence, never obeyed, never removed: named, with the song as possibly
// damaged.
TEST_F(Trust, AJournalOfAnotherVersionIsNamedAndKept) {
    const fs::path song = dir / "song.mp3";
    for (const bool songThere : {true, false}) {
        SCOPED_TRACE(songThere ? "beside its song" : "its song renamed");
        for (const auto& name : NamesIn(dir.Path())) fs::remove(dir / name);
        WriteFile(song, Song());
        PlantTornUndo(song, Bytes(512, 0x66));
        const std::string journal = JournalOf(song);
        Bytes bytes = ReadFile(journal);
        bytes[8] = 2;  // the version the header starts with
        WriteFile(journal, bytes);
        ::chmod(journal.c_str(), 0600);
        if (!songThere) fs::rename(song, dir / "renamed.mp3");
        const std::map<std::string, Bytes> before = [&] {
            std::map<std::string, Bytes> files;
            for (const auto& name : NamesIn(dir.Path())) files[name] = ReadFile(dir / name);
            return files;
        }();
        const auto reports = RepairInterruptedSaves(U16Path(dir.Path()));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Outcome, TRepairOutcome::LeftAlone);
        EXPECT_EQ(Utf16ToUtf8(reports[0].Song), songThere ? song.string() : "");
        EXPECT_EQ(Utf16ToUtf8(reports[0].Journal), journal);
        EXPECT_NE(Utf16ToUtf8(reports[0].Cause).find("the song may be damaged"), std::string::npos);
        if (songThere) {
            EXPECT_TRUE(RepairInterruptedSave(U16Path(song)).empty());  // named once
        }
        for (const auto& [name, content] : before) EXPECT_EQ(ReadFile(dir / name), content) << name;
        EXPECT_EQ(NamesIn(dir.Path()).size(), before.size());
    }
}

// A song on a disk that came back under another device number, or in a folder
// restored from a copy (another inode): found by its name, proven by its bytes.
TEST_F(Trust, ASongUnderAnotherDeviceNumberOrInodeIsRepaired) {
    const fs::path song = dir / "song.mp3";
    const Bytes old = Song();
    for (const bool byOpen : {true, false}) {
        SCOPED_TRACE(byOpen ? "the Open" : "a load");
        WriteFile(song, old);
        const Bytes fresh(1536, 0x42);
        {
            TFileStream f(song.string(), fmOpenRead | fmShareDenyNone);
            WriteUndoJournal(f.Handle(), U16Path(song), static_cast<int64_t>(old.size()),
                             {{512, Bytes(old.begin() + 512, old.begin() + 2048), fresh}});
        }
        Reseal(JournalOf(song), [](TJournalHeader& h) {
            h.Device += 7;
            h.Inode += 12345;
        });
        Bytes torn = old;
        std::copy(fresh.begin(), fresh.begin() + 1024, torn.begin() + 512);
        WriteFile(song, torn);
        const auto reports = byOpen ? RepairInterruptedSaves(U16Path(dir.Path())) : RepairInterruptedSave(U16Path(song));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Outcome, TRepairOutcome::RolledBack);
        EXPECT_EQ(ReadFile(song), old);
        EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"song.mp3"});
    }
}

}  // namespace
