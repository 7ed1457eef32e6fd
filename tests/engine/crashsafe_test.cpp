// Saving through the temporary file must leave the user's file either as it was or as
// the finished new file: after a kill at any moment, a full disk, a read-only folder or
// a lock held by another process.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "id3/ID3v2Class.h"
#include "id3/SaveJournal.h"
#include "platform/Text.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

// While not negative: the bytes the process may still write before it is killed.
static long long g_killAfterBytes = -1;

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (g_killAfterBytes >= 0) {
        // A kill stops a long write at a page of the file.
        count = std::min<size_t>(count, static_cast<size_t>(64 * 1024 - offset % (64 * 1024)));
        if (g_killAfterBytes < static_cast<long long>(count)) raise(SIGKILL);
        g_killAfterBytes -= static_cast<long long>(count);
    }
    return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, buffer, count, offset));
}

namespace {
Bytes OriginalFile(size_t audioBytes) {
    Bytes title = Frame(3, "TIT2", Cat({B({0}), Str("Old title")}));
    return Cat({Tag(3, title, 200), FakeAudio(audioBytes, 7), V1Block("t", "a", "b", "1999", "c", 1, 2)});
}

// The change every test saves: a frame too large for the old tag, so the save goes
// through the temporary file.
void SaveBigChange(const fs::path& file) {
    TID3v2Class tag(U16Path(file));
    auto* f = new TTXXXFrame();
    f->SetDescription(u"note");
    f->SetValue(std::u16string(3000, u'n'));
    tag.AddFrame(f);
    tag.Save(0x0300);
}

// Runs fn in a child process; returns its exit status (fn's result), or -1 on a signal.
template <typename Fn>
int InChild(Fn fn) {
    pid_t pid = fork();
    if (pid == 0) {
        SetMessageHandler([](const std::u16string&) {});
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when the save raised (the failure was reported), 1 when it returned normally.
int SaveReportsFailure(const fs::path& file) {
    try {
        SaveBigChange(file);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

// Nothing but the song (and its second name) in the folder: no file of the save.
bool NoTempLeft(const fs::path& dir) {
    for (const auto& name : NamesIn(dir))
        if (name != "song.mp3" && name != "second name.mp3") return false;
    return true;
}

const fs::path& WriteAndReturn(const fs::path& file, const Bytes& bytes) {
    WriteFile(file, bytes);
    return file;
}
}  // namespace

namespace {
enum class TAfterKill { Old, New, Repaired };

// What a killed save left, once the program met the song (the repair of its folder):
// the song old or new, and no file of the save beside it.
TAfterKill JudgeAfterKill(const fs::path& dir, const fs::path& file, const Bytes& oldBytes, const Bytes& newBytes,
                          const std::string& where) {
    const bool repaired = !RepairInterruptedSaves(U16Path(dir)).empty();
    const Bytes now = ReadFile(file);
    EXPECT_TRUE(NoTempLeft(dir)) << where;
    EXPECT_TRUE(now == oldBytes || now == newBytes) << "the song is neither old nor new, " << where;
    if (repaired) return TAfterKill::Repaired;
    return now == oldBytes ? TAfterKill::Old : TAfterKill::New;
}
}  // namespace

namespace {
// Saves with a kill after every `step` bytes written (a fresh copy of the old file
// each time), until a save runs to its end; counts what the kills left.
std::map<TAfterKill, int> KillAtManyWrites(const fs::path& dir, const fs::path& file, const Bytes& oldBytes,
                                           const std::function<void()>& save, long long step) {
    WriteFile(file, oldBytes);
    EXPECT_EQ(InChild([&] { save(); return 0; }), 0);
    const Bytes newBytes = ReadFile(file);
    EXPECT_NE(newBytes, oldBytes);
    std::map<TAfterKill, int> seen;
    for (long long allowed = 0;; allowed += step) {
        WriteFile(file, oldBytes);  // through every name: the file is written, not replaced
        const int rc = InChild([&] {
            g_killAfterBytes = allowed;
            try {
                save();
            } catch (...) {
                return 2;
            }
            return 0;
        });
        ++seen[JudgeAfterKill(dir, file, oldBytes, newBytes, "after " + std::to_string(allowed) + " bytes")];
        EXPECT_NE(rc, 2) << "the save failed after " << allowed << " bytes";
        if (rc != -1) break;
    }
    return seen;
}
}  // namespace

// A second name for the file makes the save write the new content into the original
// file itself instead of renaming a new file over it.
class CrashSafeRoads : public ::testing::TestWithParam<bool> {};

TEST_P(CrashSafeRoads, KilledAtAnyMomentLeavesOldOrNewFile) {
    const bool intoOriginal = GetParam();
    EnsureEngine();
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    const Bytes oldBytes = OriginalFile(6 << 20);
    // The finished result, made once without interruption.
    WriteFile(file, oldBytes);
    if (intoOriginal) fs::create_hard_link(file, dir / "second name.mp3");
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(InChild([&] { SaveBigChange(file); return 0; }), 0);
    const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const Bytes newBytes = ReadFile(file);
    ASSERT_NE(newBytes, oldBytes);

    int sawOld = 0, sawNew = 0, sawRecoverable = 0;
    const int points = 40;
    for (int i = 0; i < points; ++i) {
        WriteFile(file, oldBytes);  // through every name: the file is written, not replaced
        const auto delay = saveTime * i / (points - 10);  // the last points fall after the end
        pid_t pid = fork();
        if (pid == 0) {
            SetMessageHandler([](const std::u16string&) {});
            try {
                SaveBigChange(file);
            } catch (...) {
            }
            _exit(0);
        }
        std::this_thread::sleep_for(delay);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ASSERT_TRUE(fs::exists(file)) << "kill point " << i;
        switch (JudgeAfterKill(dir.Path(), file, oldBytes, newBytes, "kill point " + std::to_string(i))) {
            case TAfterKill::Old: ++sawOld; break;
            case TAfterKill::New: ++sawNew; break;
            case TAfterKill::Repaired: ++sawRecoverable; break;
        }
        if (intoOriginal) {
            EXPECT_EQ(ReadFile(dir / "second name.mp3"), ReadFile(file)) << "kill point " << i;
        }
    }
    EXPECT_EQ(sawOld + sawNew + sawRecoverable, points);
    std::printf("kill points: %d old, %d new, %d repaired (save took %lld us)\n", sawOld, sawNew,
                sawRecoverable, static_cast<long long>(saveTime.count()));
}

// Killed at every stage of writing into the original: while its journal is written,
// and while the content is copied into the original; the next meeting finishes it.
TEST(CrashSafeSave, KilledWhileWritingIntoTheOriginalIsFinishedFromTheJournal) {
    EnsureEngine();
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    fs::create_hard_link(WriteAndReturn(file, OriginalFile(2 << 20)), dir / "second name.mp3");
    const auto seen = KillAtManyWrites(dir.Path(), file, OriginalFile(2 << 20), [&] { SaveBigChange(file); }, 300000);
    EXPECT_GT(seen.count(TAfterKill::Repaired), 0u) << "no kill fell into the copy into the original";
}

// A longer title before a large picture moves every byte of the picture: no road may
// leave it half moved, wherever the save is killed.
class CrashSafeLargePicture : public ::testing::TestWithParam<bool> {};

TEST_P(CrashSafeLargePicture, LongerTitleBeforeThePictureKilledAtManyWrites) {
    EnsureEngine();
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    Bytes picture(2 << 20);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>((i * 7919) >> 5);
    const Bytes apic = Frame(3, "APIC", Cat({B({0}), Str("image/png"), B({0, 3, 0}), picture}));
    const Bytes oldBytes = Cat({Tag(3, Cat({Frame(3, "TIT2", Cat({B({0}), Str("Old title")})), apic}), 2000),
                                FakeAudio(300000, 3)});
    WriteFile(file, oldBytes);
    if (GetParam()) fs::create_hard_link(file, dir / "second name.mp3");
    const auto seen = KillAtManyWrites(dir.Path(), file, oldBytes, [&] {
        TID3v2Class tag(U16Path(file));
        dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(u"A longer title than before");
        tag.Save(0);
    }, 300000);
    EXPECT_GT(seen.count(TAfterKill::Repaired), 0u) << "no kill fell into the write of the song";
    std::printf("kills: %d old, %d new, %d repaired\n", seen.count(TAfterKill::Old) ? seen.at(TAfterKill::Old) : 0,
                seen.count(TAfterKill::New) ? seen.at(TAfterKill::New) : 0,
                seen.count(TAfterKill::Repaired) ? seen.at(TAfterKill::Repaired) : 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, CrashSafeLargePicture, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HardLinked" : "OneName"; });

INSTANTIATE_TEST_SUITE_P(Roads, CrashSafeRoads, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IntoTheOriginal" : "RenameOver"; });

TEST(CrashSafeSave, FileSizeLimitReportsFailureAndKeepsFile) {
    EnsureEngine();
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    const Bytes oldBytes = OriginalFile(1 << 20);
    WriteFile(file, oldBytes);
    const int rc = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        struct rlimit lim = {oldBytes.size() - 4096, oldBytes.size() - 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        return SaveReportsFailure(file);
    });
    EXPECT_EQ(rc, 0) << "the save did not report the failure";
    EXPECT_EQ(ReadFile(file), oldBytes);
    EXPECT_TRUE(NoTempLeft(dir.Path()));
}

TEST(CrashSafeSave, FullFileSystemReportsFailureAndKeepsFile) {
    EnsureEngine();
    TempDir dir;
    const fs::path mnt = dir / "small";
    fs::create_directory(mnt);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1536k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (needs root); the file-size limit test covers the case";
    const fs::path file = mnt / "song.mp3";
    const Bytes oldBytes = OriginalFile(1 << 20);
    WriteFile(file, oldBytes);
    const int rc = InChild([&] { return SaveReportsFailure(file); });
    EXPECT_EQ(rc, 0) << "the save did not report the failure";
    EXPECT_EQ(ReadFile(file), oldBytes);
    EXPECT_TRUE(NoTempLeft(mnt));
    umount(mnt.c_str());
}

TEST(CrashSafeSave, ReadOnlyFolderReportsFailureAndKeepsFile) {
    EnsureEngine();
    TempDir dir;
    const fs::path folder = dir / "ro";
    fs::create_directory(folder);
    const fs::path file = folder / "song.mp3";
    const Bytes oldBytes = OriginalFile(100000);
    WriteFile(file, oldBytes);
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(file, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    const int rc = InChild([&] {
        // Root ignores folder permissions; a test run as root saves as an ordinary user.
        if (geteuid() == 0 && setuid(65534) != 0) return 2;
        try {
            SaveBigChange(file);
            return 1;
        } catch (const EMortelSaveException& e) {
            // The file the save tried, in the folder, and the system's cause.
            const std::string text = Utf16ToUtf8(e.Message());
            return text.find(folder.string() + "/.song.") != std::string::npos &&
                           text.find("Permission denied") != std::string::npos
                       ? 0
                       : 3;
        }
    });
    if (rc == 2) GTEST_SKIP() << "cannot drop root's rights here";
    EXPECT_EQ(rc, 0) << "the save did not report the failure with the file tried and its cause";
    EXPECT_EQ(ReadFile(file), oldBytes);
    EXPECT_TRUE(NoTempLeft(folder));
}

TEST(CrashSafeSave, FileLockedByAnotherProcess) {
    EnsureEngine();
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    const Bytes oldBytes = OriginalFile(100000);
    WriteFile(file, oldBytes);
    TChildLock holder(file, LOCK_SH);
    ASSERT_TRUE(holder.Locked());
    {
        MessageRecorder rec;
        TID3v2Class tag(U16Path(file));  // reading shares the lock
        auto* f = new TTXXXFrame();
        f->SetValue(std::u16string(3000, u'n'));
        tag.AddFrame(f);
        EXPECT_THROW(tag.Save(0x0300), EFOpenError);
    }
    holder.Release();
    EXPECT_EQ(ReadFile(file), oldBytes);
    EXPECT_TRUE(NoTempLeft(dir.Path()));
}
