// A song with more than one name, killed while its new content was copied into it,
// then met through a name its save did not use: through its other name in another
// folder, renamed, or moved. The record of the save in flight leads the meeting to
// the journal, and the song is finished, never shown as whole while torn; a record
// that is not provably the program's leads nowhere. And a load of a song costs one
// lookup beyond its own open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <string>

#include "id3/ID3v2Class.h"
#include "id3/SaveJournal.h"
#include "id3/SavesInFlight.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "support/SystemCalls.h"
#include "support/TestSupport.h"

namespace {
ino_t g_killInode = 0;  // the first long write into the file of this inode stops halfway, and the process dies
bool g_counting = false;
int g_lookups = 0;  // calls that look a path up
int g_calls = 0;    // every call on a file or a path

ino_t InodeOf(int fd) {
    struct stat st {};
    return syscall(SYS_fstat, fd, &st) == 0 ? st.st_ino : 0;
}
void Count(bool lookup) {
    if (!g_counting) return;
    ++g_calls;
    if (lookup) ++g_lookups;
}
}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    // A kill stops a write between pages of the file.
    if (g_killInode != 0 && count > 8192 && InodeOf(fd) == g_killInode) {
        const off_t cut = (offset + static_cast<off_t>(count / 2)) / 4096 * 4096;
        syscall(SYS_pwrite64, fd, buffer, static_cast<size_t>(cut - offset), offset);
        raise(SIGKILL);
    }
    return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, buffer, count, offset));
}
extern "C" int open(const char* path, int flags, ...) {
    Count(true);
    va_list ap;
    va_start(ap, flags);
    const int fd = SystemOpen(path, flags, ap);
    va_end(ap);
    return fd;
}
extern "C" int lstat(const char* path, struct stat* st) noexcept {
    Count(true);
    return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW));
}
extern "C" int stat(const char* path, struct stat* st) noexcept {
    Count(true);
    return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, 0));
}
extern "C" int fstat(int fd, struct stat* st) noexcept {
    Count(false);
    return static_cast<int>(syscall(SYS_fstat, fd, st));
}
extern "C" int flock(int fd, int operation) noexcept {
    Count(false);
    return static_cast<int>(syscall(SYS_flock, fd, operation));
}
extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    Count(false);
    return static_cast<ssize_t>(syscall(SYS_pread64, fd, buffer, count, offset));
}
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    Count(false);
    return static_cast<ssize_t>(syscall(SYS_read, fd, buffer, count));
}
extern "C" off_t lseek(int fd, off_t offset, int whence) noexcept {
    Count(false);
    return static_cast<off_t>(syscall(SYS_lseek, fd, offset, whence));
}
extern "C" int close(int fd) {
    Count(false);
    return static_cast<int>(syscall(SYS_close, fd));
}

namespace {

namespace fs = std::filesystem;

Bytes Text(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

// Little padding: a title of 400 characters makes the tag grow, and a song with a
// second name then takes its new content by a copy into it.
Bytes Song() {
    return Cat({Tag(3, Frame(3, "TIT2", Text("Title")), 100), FakeAudio(150000, 5),
                V1Block("t", "a", "b", "1999", "c", 1, 2)});
}
const std::u16string kLongTitle(400, u'L');

void SaveLongTitle(const fs::path& song) {
    TID3v2Class tag(U16Path(song));
    dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(kLongTitle);
    tag.Save(0);
}

struct stat StatOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// A save of the title, in a child killed halfway through its first long write into
// the song: -1 when it was killed.
int KilledSave(const fs::path& song, const std::u16string& title) {
    const pid_t pid = fork();
    if (pid == 0) {
        SetMessageHandler([](const std::u16string&) {});
        g_killInode = StatOf(song).st_ino;
        try {
            TID3v2Class tag(U16Path(song));
            dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(title);
            tag.Save(0);
        } catch (...) {
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? -1 : 0;
}

bool HasJournal(const fs::path& folder) {
    for (const auto& name : NamesIn(folder))
        if (name.ends_with(".sorvane-journal")) return true;
    return false;
}
fs::path JournalIn(const fs::path& folder) {
    for (const auto& name : NamesIn(folder))
        if (name.ends_with(".sorvane-journal")) return folder / name;
    return {};
}

// A song "one/a.mp3" with a second name "two/b.mp3", whose save through its first
// name (a title that makes the tag grow) was killed halfway through the copy of its
// new content into it.
class InFlight : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureEngine();
        TakeRepairReports();
        // What the save makes of the song when it is not killed.
        TempDir ref;
        WriteFile(ref / "a.mp3", Song());
        fs::create_hard_link(ref / "a.mp3", ref / "b.mp3");
        SaveLongTitle(ref / "a.mp3");
        whole = ReadFile(ref / "a.mp3");
    }

    // Makes song (in folder) and its second name other, and kills a save through song.
    void Tear(const fs::path& song, const fs::path& other) {
        fs::create_directories(song.parent_path());
        fs::create_directories(other.parent_path());
        WriteFile(song, Song());
        fs::create_hard_link(song, other);
        ASSERT_EQ(KilledSave(song, kLongTitle), -1);
        const Bytes torn = ReadFile(song);
        ASSERT_NE(torn, Song());
        ASSERT_NE(torn, whole);
        ASSERT_TRUE(HasJournal(song.parent_path()));
        ASSERT_TRUE(fs::exists(Record(song)));
    }

    // The same in a folder of its own: "one/a.mp3" and "two/b.mp3" under root, and
    // the song's record.
    void TearIn(const TempDir& d, fs::path& root, fs::path& record) {
        root = fs::canonical(d.Path());
        ASSERT_NO_FATAL_FAILURE(Tear(root / "one/a.mp3", root / "two/b.mp3"));
        record = Record(root / "two/b.mp3");
    }

    static fs::path Record(const fs::path& song) {
        struct stat st {};
        ::stat(song.c_str(), &st);
        return InFlightRecordPath(st);
    }

    TempDir dir;
    Bytes whole;
};

struct TMeeting {
    const char* name;
    // Moves the song's first name, if at all; the name the song is then met by.
    std::function<fs::path(const fs::path& dir)> meet;
    // The name the report gives: the one the journal was written for while it stands.
    const char* named = nullptr;
};

TEST_F(InFlight, TheSongMetThroughANameItsSaveDidNotUseIsFinished) {
    const TMeeting meetings[] = {
        {"its other name, in another folder", [](const fs::path& d) { return d / "two/b.mp3"; }, "one/a.mp3"},
        {"its first name renamed, loaded alone",
         [](const fs::path& d) {
             fs::rename(d / "one/a.mp3", d / "one/renamed.mp3");
             return d / "one/renamed.mp3";
         }},
        {"its first name moved to a third folder",
         [](const fs::path& d) {
             fs::create_directories(d / "three");
             fs::rename(d / "one/a.mp3", d / "three/moved.mp3");
             return d / "three/moved.mp3";
         }},
    };
    for (const auto& m : meetings) {
        SCOPED_TRACE(m.name);
        TempDir d;
        fs::path root, record;
        ASSERT_NO_FATAL_FAILURE(TearIn(d, root, record));
        const fs::path met = m.meet(root);
        TakeRepairReports();
        {
            TID3v2Class tag(U16Path(met));
            EXPECT_EQ(dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->GetText(), kLongTitle);
        }
        EXPECT_EQ(ReadFile(met), whole);
        EXPECT_FALSE(HasJournal(root / "one"));
        EXPECT_FALSE(fs::exists(record));
        const auto reports = TakeRepairReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Song, U16Path(m.named ? root / m.named : met));
        EXPECT_EQ(reports[0].Outcome, TRepairOutcome::RolledForward);
        // And a save through that name now starts from the whole song.
        TID3v2Class again(U16Path(met));
        dynamic_cast<TBaseTxxxFrame*>(again.FindFrame("TIT2"))->SetText(u"Again");
        again.Save(0);
        EXPECT_EQ(AudioOf(ReadFile(met)), AudioOf(Song()));
    }
}

// The same where the save writes in place (the tag keeps its size): its journal of
// the old bytes lies beside the first name, and the record leads the other to it.
TEST_F(InFlight, ASongWrittenInPlaceMetThroughItsOtherNameIsPutBack) {
    const fs::path root = fs::canonical(dir.Path());
    const auto song = [](char16_t letter) {
        return Cat({Tag(3, Frame(3, "TIT2", Cat({B({0}), Bytes(12000, static_cast<uint8_t>(letter)), B({0})})), 100),
                    FakeAudio(150000, 5)});
    };
    fs::create_directories(root / "one");
    fs::create_directories(root / "two");
    WriteFile(root / "one/a.mp3", song(u'A'));
    fs::create_hard_link(root / "one/a.mp3", root / "two/b.mp3");
    ASSERT_EQ(KilledSave(root / "one/a.mp3", std::u16string(12000, u'B')), -1);
    ASSERT_NE(ReadFile(root / "two/b.mp3"), song(u'A'));
    ASSERT_NE(ReadFile(root / "two/b.mp3"), song(u'B'));
    TakeRepairReports();
    { TID3v2Class tag(U16Path(root / "two/b.mp3")); }
    EXPECT_EQ(ReadFile(root / "two/b.mp3"), song(u'A'));
    EXPECT_FALSE(HasJournal(root / "one"));
    EXPECT_FALSE(fs::exists(Record(root / "two/b.mp3")));
    const auto reports = TakeRepairReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Outcome, TRepairOutcome::RolledBack);
}

// Rewrites the record's bytes.
void Rewrite(const fs::path& record, const std::function<std::string(std::string)>& change) {
    const Bytes bytes = ReadFile(record);
    const std::string text = change(std::string(bytes.begin(), bytes.end()));
    fs::remove(record);
    WriteFile(record, Bytes(text.begin(), text.end()));
    fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
}

struct TRecordCase {
    const char* name;
    std::function<void(const fs::path& record, const fs::path& root)> spoil;
    bool recordStays;  // a record not the program's is left as it is; a stale one goes
};

// A record proves nothing by itself: one that is not the program's (another user's,
// a link, one others may write, one filed under another song) leads nowhere, and
// one whose journal is gone or belongs to another song goes without a word. The song
// is then left as it is, the journal beside its first name untouched.
TEST_F(InFlight, ARecordNotProvablyTheProgramsOrTrueLeadsNowhere) {
    const TRecordCase cases[] = {
        {"another user's", [](const fs::path& r, const fs::path&) { ASSERT_EQ(::chown(r.c_str(), 65534, 65534), 0); },
         true},
        {"a link to a true record",
         [](const fs::path& r, const fs::path& root) {
             fs::rename(r, root / "true-record");
             fs::create_symlink(root / "true-record", r);
         },
         true},
        {"others may write it", [](const fs::path& r, const fs::path&) { fs::permissions(r, fs::perms::others_write, fs::perm_options::add); },
         true},
        {"filed under another song",
         [](const fs::path& r, const fs::path&) {
             // The inode's last digit changed: a record of the same form.
             Rewrite(r, [](std::string s) {
                 char& digit = s[s.find('\n', s.find('\n') + 1) - 1];
                 digit = digit == '0' ? '1' : '0';
                 return s;
             });
         },
         true},
        {"too long (its journal's path begun with many slashes)",
         [](const fs::path& r, const fs::path&) {
             Rewrite(r, [](std::string s) {
                 const size_t path = s.find('\n', s.find('\n') + 1) + 1;
                 return s.insert(path, std::string(8192, '/'));
             });
         },
         true},
        {"its journal gone", [](const fs::path&, const fs::path& root) { fs::remove(JournalIn(root / "one")); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        fs::path root, record;
        ASSERT_NO_FATAL_FAILURE(TearIn(d, root, record));
        const fs::path journal = JournalIn(root / "one");
        const Bytes torn = ReadFile(root / "two/b.mp3");
        c.spoil(record, root);
        const bool journalStood = fs::exists(journal);
        TakeRepairReports();
        try {
            TID3v2Class tag(U16Path(root / "two/b.mp3"));
        } catch (const Exception&) {
        }
        EXPECT_EQ(ReadFile(root / "two/b.mp3"), torn);
        EXPECT_EQ(fs::exists(journal), journalStood);
        EXPECT_EQ(fs::is_symlink(record) || fs::exists(record), c.recordStays);
        EXPECT_TRUE(TakeRepairReports().empty());
    }
}

// The record names the journal of another song with a second name, also killed: that
// journal is not this song's, and the record, stale, goes; the other song is left to
// its own meeting, which finishes it.
TEST_F(InFlight, ARecordNamingAnotherSongsJournalGoesAndThatJournalStays) {
    const fs::path root = fs::canonical(dir.Path());
    ASSERT_NO_FATAL_FAILURE(Tear(root / "one/a.mp3", root / "two/b.mp3"));
    ASSERT_NO_FATAL_FAILURE(Tear(root / "three/c.mp3", root / "four/d.mp3"));
    const fs::path record = Record(root / "two/b.mp3");
    const fs::path others = JournalIn(root / "three");
    Rewrite(record, [&](std::string s) {
        const size_t third = s.find('\n', s.find('\n') + 1) + 1;
        return s.substr(0, third) + others.string() + "\n";
    });
    const Bytes torn = ReadFile(root / "two/b.mp3");
    TakeRepairReports();
    { TID3v2Class tag(U16Path(root / "two/b.mp3")); }
    EXPECT_EQ(ReadFile(root / "two/b.mp3"), torn);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_TRUE(fs::exists(others));
    EXPECT_TRUE(TakeRepairReports().empty());
    { TID3v2Class tag(U16Path(root / "four/d.mp3")); }
    EXPECT_EQ(ReadFile(root / "four/d.mp3"), whole);
    EXPECT_FALSE(fs::exists(others));
}

// The journal's folder is gone (the first name moved away, the folder deleted with the
// journal): nothing can finish the song, and the meeting says it may be damaged, once.
TEST_F(InFlight, AJournalGoneWithItsFolderNamesTheSongAsPossiblyDamaged) {
    const fs::path root = fs::canonical(dir.Path());
    ASSERT_NO_FATAL_FAILURE(Tear(root / "one/a.mp3", root / "two/b.mp3"));
    fs::create_directories(root / "three");
    fs::rename(root / "one/a.mp3", root / "three/a.mp3");
    fs::remove_all(root / "one");
    TakeRepairReports();
    { TID3v2Class tag(U16Path(root / "two/b.mp3")); }
    const auto reports = TakeRepairReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Song, U16Path(root / "two/b.mp3"));
    EXPECT_EQ(reports[0].Outcome, TRepairOutcome::LeftAlone);
    EXPECT_NE(Utf16ToUtf8(reports[0].Cause).find("may be damaged"), std::string::npos);
    { TID3v2Class tag(U16Path(root / "two/b.mp3")); }
    EXPECT_TRUE(TakeRepairReports().empty());
}

// Where the record cannot be made, the save stops before the song changes, naming
// the file it tried: its other names would not lead to its journal.
TEST_F(InFlight, WithoutItsRecordTheCopyDoesNotStart) {
    const fs::path root = fs::canonical(dir.Path());
    WriteFile(root / "state", Bytes{1});
    const std::string kept = std::getenv("XDG_STATE_HOME");
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    fs::create_directories(root / "one");
    fs::create_directories(root / "two");
    WriteFile(root / "one/a.mp3", Song());
    fs::create_hard_link(root / "one/a.mp3", root / "two/b.mp3");
    std::string message;
    {
        MessageRecorder rec;
        try {
            SaveLongTitle(root / "one/a.mp3");
        } catch (const Exception& e) {
            message = Utf16ToUtf8(e.Message());
        }
    }
    ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
    EXPECT_NE(message.find((root / "state/sorvane").string()), std::string::npos) << message;
    EXPECT_EQ(ReadFile(root / "two/b.mp3"), Song());
    EXPECT_FALSE(HasJournal(root / "one"));
}

// A load of an ordinary song: its open, lock and status, the one lookup of its
// journal's name, its reads and its close. A song with a second name looks up its
// record too, from the status the load took anyway.
TEST(LoadCalls, OneLookupBeyondItsOwnOpen) {
    EnsureEngine();
    TempDir dir;
    const fs::path song = dir / "song.mp3";
    WriteFile(song, Song());
    const auto count = [&] {
        g_calls = g_lookups = 0;
        g_counting = true;
        { TID3v2Class tag(U16Path(song)); }
        g_counting = false;
    };
    count();
    EXPECT_EQ(g_lookups, 2);  // the song's open and its journal's name
    EXPECT_EQ(g_calls, 7);    // and the lock, the status, the two reads, the close
    fs::create_hard_link(song, dir / "second.mp3");
    count();
    EXPECT_EQ(g_lookups, 3);
    EXPECT_EQ(g_calls, 8);
}

}  // namespace
