// Saving in a shared folder: the temporary file never uses what stands at its name,
// the saved file keeps its identity (links, owner, mode, attributes, ACLs) on every
// road, and a file another program changed after the load is never overwritten.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>

#include "id3/ID3v2Class.h"
#include "id3/SaveJournal.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

// Fault injection: the process may not give a file away, nor set an attribute.
namespace {
bool g_failChown = false;
bool g_failSetXattr = false;
mode_t g_modeBeforeChmod = 0;  // the mode a file had when it was last given new bits
int g_fsyncsThatSucceed = -1;  // while not negative: how many more fsync calls succeed
}  // namespace

extern "C" int fsync(int fd) {
    if (g_fsyncsThatSucceed == 0) {
        errno = EIO;
        return -1;
    }
    if (g_fsyncsThatSucceed > 0) --g_fsyncsThatSucceed;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fchmod(int fd, mode_t mode) noexcept {
    struct stat st;
    if (::fstat(fd, &st) == 0) g_modeBeforeChmod = st.st_mode;
    return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

extern "C" int fchown(int fd, uid_t uid, gid_t gid) noexcept {
    if (g_failChown) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fchown, fd, uid, gid));
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) noexcept {
    if (g_failSetXattr) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsetxattr, fd, name, value, size, flags));
}

namespace {

namespace fs = std::filesystem;

Bytes Latin1(const std::string& s) { return Cat({B({0}), Str(s)}); }

// A 2.3 file whose tag has room for a short title (saved in place) but not a long one
// (the whole file is rewritten).
Bytes Song() { return Cat({Tag(3, Frame(3, "TIT2", Latin1("Old")), 300), FakeAudio(5000), V1Block("t", "a", "b", "1999", "c", 1, 2)}); }

enum class Road { InPlace, Rewrite };
std::u16string TitleFor(Road road) { return road == Road::InPlace ? u"Short" : std::u16string(600, u'L'); }
std::string TitleLine(Road road) { return "TIT2=" + Utf16ToUtf8(TitleFor(road)); }

void SaveTitle(const fs::path& file, Road road) {
    TID3v2Class tag(U16Path(file));
    dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(TitleFor(road));
    tag.Save(0);
}

bool Shows(const fs::path& file, Road road) { return OracleLines(file).find(TitleLine(road)) != std::string::npos; }

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

struct stat Stat(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return "popen failed";
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    const int rc = pclose(p);
    return rc == 0 ? out : "FAILED " + out;
}

// Attributes and ACL of a file as the standard tools print them (names omitted).
std::string AttributesOf(const fs::path& file) {
    return Shell("getfattr --absolute-names -d -m - '" + file.string() + "' | tail -n +2") +
           Shell("getfacl -n --absolute-names -c '" + file.string() + "'");
}

class SafeRoadTest : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override { EnsureEngine(); }
    void TearDown() override {
        g_failChown = false;
        g_failSetXattr = false;
        g_fsyncsThatSucceed = -1;
    }
    TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(Roads, SafeRoadTest, ::testing::Values(Road::InPlace, Road::Rewrite),
                         [](const auto& info) { return info.param == Road::InPlace ? "InPlace" : "Rewrite"; });

// ---------------------------------------------------------------- the temporary name

TEST(TemporaryName, WhateverStandsThereIsNeverUsed) {
    EnsureEngine();
    enum Plant { LinkToOutsideFile, DanglingLink, OwnFile, Folder };
    for (Plant plant : {LinkToOutsideFile, DanglingLink, OwnFile, Folder}) {
        TempDir dir;
        const fs::path shared = dir / "shared";
        fs::create_directory(shared);
        const fs::path song = shared / "song.mp3";
        WriteFile(song, Song());
        const fs::path planted = shared / "song.$$$";
        const fs::path outside = dir / "victim";
        WriteFile(outside, Str("precious"));
        switch (plant) {
            case LinkToOutsideFile: fs::create_symlink(outside, planted); break;
            case DanglingLink: fs::create_symlink(dir / "nowhere" / "x", planted); break;
            case OwnFile: WriteFile(planted, Str("the user's own file")); break;
            case Folder: fs::create_directory(planted); break;
        }
        const auto plantedBefore = Stat(planted);
        const auto namesBefore = Names(shared);

        ASSERT_NO_THROW(SaveTitle(song, Road::Rewrite)) << plant;
        EXPECT_TRUE(Shows(song, Road::Rewrite)) << plant;
        EXPECT_EQ(ReadFile(outside), Str("precious")) << plant;
        EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"shared", "victim"})) << plant;
        EXPECT_EQ(Names(shared), namesBefore) << plant;
        const auto plantedAfter = Stat(planted);
        EXPECT_EQ(plantedAfter.st_ino, plantedBefore.st_ino) << plant;
        EXPECT_EQ(plantedAfter.st_mtim.tv_nsec, plantedBefore.st_mtim.tv_nsec) << plant;
        if (plant == OwnFile) {
            EXPECT_EQ(ReadFile(planted), Str("the user's own file"));
        }
        if (plant == LinkToOutsideFile) {
            EXPECT_EQ(fs::read_symlink(planted), outside);
        }
    }
}

TEST(TemporaryName, IsPrivateUntilTheOriginalsBitsAreApplied) {
    EnsureEngine();
    TempDir dir;
    const fs::path song = dir / "song.mp3";
    WriteFile(song, Song());
    ASSERT_EQ(::chmod(song.c_str(), 0644), 0);
    const mode_t old = ::umask(0);
    g_modeBeforeChmod = 0;
    SaveTitle(song, Road::Rewrite);
    ::umask(old);
    EXPECT_EQ(g_modeBeforeChmod & 07777, 0600u);
    EXPECT_EQ(Stat(song).st_mode & 07777, 0644u);
}

// ---------------------------------------------------------------- identity

TEST_P(SafeRoadTest, SymbolicLinkStaysAndItsTargetGetsTheTag) {
    const Road road = GetParam();
    const fs::path music = dir / "music", links = dir / "links";
    fs::create_directory(music);
    fs::create_directory(links);
    const fs::path target = music / "song.mp3", link = links / "song.mp3";
    WriteFile(target, Song());
    fs::create_symlink(target, link);
    const auto targetBefore = Stat(target);

    SaveTitle(link, road);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), target);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_TRUE(Shows(target, road));
    EXPECT_EQ(Names(links), std::set<std::string>{"song.mp3"});
    EXPECT_EQ(Names(music), std::set<std::string>{"song.mp3"});
    if (road == Road::Rewrite) {
        EXPECT_NE(Stat(target).st_ino, targetBefore.st_ino);  // the rename road, in the target's folder
    }
    // And again through the link: the object's idea of the file follows the save.
    SaveTitle(link, road == Road::InPlace ? Road::Rewrite : Road::InPlace);
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_P(SafeRoadTest, EveryHardLinkShowsTheNewTag) {
    const Road road = GetParam();
    const fs::path a = dir / "a.mp3", b = dir / "b.mp3";
    WriteFile(a, Song());
    fs::create_hard_link(a, b);
    const auto before = Stat(a);

    SaveTitle(a, road);
    EXPECT_TRUE(Shows(a, road));
    EXPECT_TRUE(Shows(b, road));
    EXPECT_EQ(Stat(a).st_ino, before.st_ino);
    EXPECT_EQ(Stat(b).st_ino, before.st_ino);
    EXPECT_EQ(Stat(a).st_nlink, 2u);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"a.mp3", "b.mp3"}));
}

TEST_P(SafeRoadTest, OwnerGroupModeAttributesAndAclKept) {
    const Road road = GetParam();
    const fs::path song = dir / "song.mp3";
    WriteFile(song, Song());
    if (::setxattr(song.c_str(), "user.sorvane.test", "x", 1, 0) != 0)
        GTEST_SKIP() << "the file system of the temporary folder has no extended attributes";
    ASSERT_EQ(::chown(song.c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(song.c_str(), 02640), 0);
    ASSERT_EQ(Shell("setfattr -n user.rating -v 5 '" + song.string() + "'"), "");
    const std::string acl = Shell("setfacl -m u:4321:r,g:8765:rw '" + song.string() + "'");
    if (acl != "") GTEST_SKIP() << "no POSIX ACLs here: " << acl;
    // The folder hands new files an ACL of its own that the song does not have.
    Shell("setfacl -d -m u:999:rwx '" + dir.Path().string() + "'");
    const std::string attributes = AttributesOf(song);
    ASSERT_NE(attributes.find("user.rating"), std::string::npos);
    ASSERT_NE(attributes.find("user:4321:r--"), std::string::npos);
    const auto before = Stat(song);

    SaveTitle(song, road);
    const auto after = Stat(song);
    EXPECT_TRUE(Shows(song, road));
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(AttributesOf(song), attributes);
    EXPECT_GE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    if (road == Road::Rewrite) {
        EXPECT_NE(after.st_ino, before.st_ino);  // rename was possible and preferred
    }
}

// Where the new file cannot carry the identity, the new content goes into the
// original file itself.
TEST_P(SafeRoadTest, OwnerOrAttributesThatCannotBeGivenKeepTheOriginalFile) {
    const Road road = GetParam();
    for (bool* fault : {&g_failChown, &g_failSetXattr}) {
        const fs::path song = dir / (fault == &g_failChown ? "owner.mp3" : "xattr.mp3");
        WriteFile(song, Song());
        ASSERT_EQ(::chown(song.c_str(), 1234, 5678), 0);
        ASSERT_EQ(::chmod(song.c_str(), 0604), 0);
        const bool xattrs = ::setxattr(song.c_str(), "user.rating", "5", 1, 0) == 0;
        if (fault == &g_failSetXattr && !xattrs) continue;
        const auto before = Stat(song);
        *fault = true;
        SaveTitle(song, road);
        *fault = false;
        const auto after = Stat(song);
        EXPECT_TRUE(Shows(song, road));
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, 1234u);
        EXPECT_EQ(after.st_gid, 5678u);
        EXPECT_EQ(after.st_mode & 07777, 0604u);
        if (xattrs) {
            char value[8] = {};
            EXPECT_EQ(::getxattr(song.c_str(), "user.rating", value, sizeof value), 1);
            EXPECT_EQ(value[0], '5');
        }
        EXPECT_EQ(AudioOf(ReadFile(song)), AudioOf(Song()));
    }
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"owner.mp3", "xattr.mp3"}));
}

// Writing into the original fails after it began (here: its flush to the disk). The
// message names the song, the cause and the journal that holds the new content; the
// next meeting with the song finishes it from there and removes the journal.
TEST(WriteIntoTheOriginal, FailureNamesTheJournalAndTheNextMeetingFinishesTheSong) {
    EnsureEngine();
    TempDir dir;
    const fs::path a = dir / "a.mp3";
    WriteFile(a, Song());
    fs::create_hard_link(a, dir / "b.mp3");
    TID3v2Class tag(U16Path(a));
    dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(TitleFor(Road::Rewrite));
    TakeRepairReports();
    MessageRecorder rec;
    // The journal's folder (its data goes by fdatasync), the record of the save in
    // flight and its folder; the song's flush fails.
    g_fsyncsThatSucceed = 3;
    std::string message;
    try {
        tag.Save(0);
    } catch (const EMortelSaveException& e) {
        message = Utf16ToUtf8(e.Message());
    }
    g_fsyncsThatSucceed = -1;
    std::string journal;
    for (const auto& name : Names(dir.Path()))
        if (name.ends_with(".sorvane-journal")) journal = (dir / name).string();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(message, "Could not write the saved tag into " + a.string() +
                           " (Input/output error); its complete new content is in " + journal +
                           ", from which the program finishes the song when it next meets it.");
    ASSERT_EQ(rec.texts.size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(rec.texts[0]), message);
    // The next load meets the song by the name it was saved through (its journal's
    // name is derived from that one; the Open's listing finds it by any name).
    TID3v2Class again(U16Path(a));
    EXPECT_EQ(dynamic_cast<TBaseTxxxFrame*>(again.FindFrame("TIT2"))->GetText(), TitleFor(Road::Rewrite));
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"a.mp3", "b.mp3"}));
    const auto reports = TakeRepairReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(reports[0].Song), a.string());
    EXPECT_EQ(Utf16ToUtf8(reports[0].Journal), journal);
    EXPECT_EQ(reports[0].Outcome, TRepairOutcome::AlreadyNew);
    EXPECT_EQ(AudioOf(ReadFile(a)), AudioOf(Song()));
    EXPECT_EQ(ReadFile(dir / "b.mp3"), ReadFile(a));
}

// ---------------------------------------------------------------- changed after the load

TEST_P(SafeRoadTest, FileChangedAfterTheLoadIsNotWritten) {
    const Road road = GetParam();
    const fs::path song = dir / "song.mp3";
    enum Change { NewTag, SameSizeAndTime, Replaced };
    for (Change change : {NewTag, SameSizeAndTime, Replaced}) {
        WriteFile(song, Song());
        TID3v2Class tag(U16Path(song));
        dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(TitleFor(road));
        // Another program writes its own title.
        Bytes other = Song();
        const struct stat loaded = Stat(song);
        switch (change) {
            case NewTag:
                other = Cat({Tag(3, Frame(3, "TIT2", Latin1("Theirs")), 100), FakeAudio(5000)});
                WriteFile(song, other);
                break;
            case SameSizeAndTime: {
                other[21] = 'X';  // "Old" becomes "Xld"
                WriteFile(song, other);
                const struct timespec times[2] = {loaded.st_atim, loaded.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, song.c_str(), times, 0), 0);
                break;
            }
            case Replaced:
                other = Cat({Tag(3, Frame(3, "TIT2", Latin1("Theirs")), 100), FakeAudio(5000)});
                WriteFile(dir / "new", other);
                fs::rename(dir / "new", song);
                break;
        }
        try {
            tag.Save(0);
            ADD_FAILURE() << "no exception for change " << change;
        } catch (const EMortelSaveException& e) {
            EXPECT_EQ(Utf16ToUtf8(e.Message()),
                      song.string() + " was changed by another program after it was loaded; nothing was written.");
        }
        EXPECT_EQ(ReadFile(song), other) << change;
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"song.mp3"}) << change;
    }
}

TEST_P(SafeRoadTest, OneObjectSavesTwice) {
    const fs::path song = dir / "song.mp3";
    WriteFile(song, Song());
    TID3v2Class tag(U16Path(song));
    auto* title = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"));
    title->SetText(TitleFor(GetParam()));
    tag.Save(0);
    title->SetText(u"Second");
    ASSERT_NO_THROW(tag.Save(0));
    EXPECT_NE(OracleLines(song).find("TIT2=Second"), std::string::npos);
}

}  // namespace
