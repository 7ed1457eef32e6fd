// A save on a real, nearly full copy-on-write file system: a small btrfs image and a
// small xfs image with reflinks, each mounted through a loop device. On btrfs every
// overwrite needs new blocks; on xfs the song's blocks are shared with a reflinked copy,
// so its overwrite does too. With 1, 4 and 16 MB left free, each road (in place, by
// rename, into a hard-linked song) must leave the song wholly old, with the cause
// named, or wholly new; no file of the save stays behind and nothing is left to repair.
//
// Needs root and loop devices; skips, saying why, where they are missing. The tests
// mount file systems, so CTest runs them one at a time (tests/CMakeLists.txt).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>

#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/SaveJournal.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

// Another program filling the disk at the moment the save starts writing the song,
// after the save found room: run once, at the first write into the file whose inode
// is armed.
namespace {
ino_t g_fillAtWriteInto = 0;
std::function<void()> g_fill;
}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    struct stat st;
    if (g_fillAtWriteInto != 0 && ::fstat(fd, &st) == 0 && st.st_ino == g_fillAtWriteInto) {
        g_fillAtWriteInto = 0;
        g_fill();
    }
    return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, buffer, count, offset));
}

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMB = 1 << 20;

// Runs a shell command where the system's programs are found also outside the
// caller's PATH (mkfs lives in /usr/sbin); true when it succeeded.
bool Run(const std::string& command) {
    return std::system(("PATH=\"$PATH:/usr/sbin:/sbin\" " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// A file system image in a temporary folder, made by mkfs, attached to a loop device
// and mounted; unmounted and detached however the test ends.
class TLoopMount {
public:
    struct TKind {
        const char* type;     // for mount(2)
        const char* mkfs;     // the program that makes it
        const char* options;  // for the program, before the image's path
        int64_t size;
    };

    // Empty with the reason in whyNot when the machine cannot.
    static std::unique_ptr<TLoopMount> Make(const TKind& kind, std::string& whyNot) {
        if (::geteuid() != 0) return Refuse(whyNot, "mounting a file system image needs root");
        if (::access("/dev/loop-control", R_OK | W_OK) != 0) return Refuse(whyNot, "no loop devices here");
        if (!Run(std::string("command -v ") + kind.mkfs)) return Refuse(whyNot, std::string(kind.mkfs) + " is not installed");
        auto m = std::unique_ptr<TLoopMount>(new TLoopMount);
        const fs::path image = m->dir_ / "image";
        m->image_ = ::open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m->image_ < 0 || ::ftruncate(m->image_, kind.size) != 0) return Refuse(whyNot, "cannot make the image file");
        const std::string make = std::string(kind.mkfs) + " " + kind.options + " " + image.string();
        if (!Run(make)) return Refuse(whyNot, make + " failed");
        if (!m->Attach()) return Refuse(whyNot, "cannot attach a loop device: " + std::string(std::strerror(errno)));
        m->root_ = m->dir_ / "mnt";
        fs::create_directory(m->root_);
        if (::mount(m->device_.c_str(), m->root_.c_str(), kind.type, 0, nullptr) != 0)
            return Refuse(whyNot, std::string("cannot mount ") + kind.type + ": " + std::strerror(errno));
        m->mounted_ = true;
        return m;
    }

    ~TLoopMount() {
        if (mounted_ && ::umount2(root_.c_str(), 0) != 0) ::umount2(root_.c_str(), MNT_DETACH);
        if (loop_ >= 0) {
            ::ioctl(loop_, LOOP_CLR_FD, 0);
            ::close(loop_);
        }
        if (image_ >= 0) ::close(image_);
    }

    const fs::path& Root() const { return root_; }

private:
    TLoopMount() = default;

    static std::unique_ptr<TLoopMount> Refuse(std::string& whyNot, const std::string& why) {
        whyNot = why;
        return nullptr;
    }

    // A free loop device bound to the image; another program may take the one offered
    // first, so a few are tried.
    bool Attach() {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) return false;
        for (int attempt = 0; attempt < 8 && loop_ < 0; ++attempt) {
            const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (n < 0) break;
            const std::string device = "/dev/loop" + std::to_string(n);
            const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) break;
            loop_config config{};
            config.fd = static_cast<uint32_t>(image_);
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
                loop_ = fd;
                device_ = device;
            } else {
                const int error = errno;
                ::close(fd);
                if (error != EBUSY) {
                    errno = error;
                    break;
                }
            }
        }
        const int error = errno;
        ::close(control);
        errno = error;
        return loop_ >= 0;
    }

    TempDir dir_;
    fs::path root_;
    std::string device_;
    int image_ = -1, loop_ = -1;
    bool mounted_ = false;
};

const TLoopMount::TKind kBtrfs{"btrfs", "mkfs.btrfs", "-q -f", 256 * kMB};
const TLoopMount::TKind kXfs{"xfs", "mkfs.xfs", "-q -f -m reflink=1", 300 * kMB};

void SyncFileSystem(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::syncfs(fd);
    ::close(fd);
}

int64_t FreeBytes(const fs::path& path) {
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0) return -1;
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

// Fills the file system with one file until want bytes are left free, as far as the
// file system tells.
void LeaveFree(const fs::path& root, int64_t want) {
    const fs::path filler = root / "filler";
    const int fd = ::open(filler.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    for (int round = 0; round < 4; ++round) {
        SyncFileSystem(root);
        const int64_t free = FreeBytes(root), size = fs::file_size(filler);
        if (std::abs(free - want) < 64 * 1024) break;
        if (free > want) ASSERT_EQ(::fallocate(fd, 0, size, free - want), 0) << std::strerror(errno);
        else ASSERT_EQ(::ftruncate(fd, std::max<int64_t>(0, size - (want - free))), 0);
    }
    ::close(fd);
    SyncFileSystem(root);
    ASSERT_NEAR(static_cast<double>(FreeBytes(root)), static_cast<double>(want), 256 * 1024);
}

Bytes Text(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

// About 4.5 MB: a title in front of a 4 MB picture, audio and an ID3v1 block.
Bytes Song(uint32_t padding) {
    const Bytes picture = Frame(3, "APIC", Cat({B({0}), Str("image/png"), B({0, 3, 0}), FakeAudio(4 * kMB, 11)}));
    return Cat({Tag(3, Cat({Frame(3, "TIT2", Text("Title")), picture}), padding), FakeAudio(500000, 5),
                V1Block("t", "a", "b", "1999", "c", 1, 2)});
}

// On xfs the song's blocks are shared with a copy, as cp makes it there; then the file
// system is filled until free bytes are left.
void ShareAndFill(const std::string& type, const fs::path& root, const fs::path& song, const fs::path& copy,
                  int64_t free) {
    SyncFileSystem(root);
    if (type == "xfs") {
        const int from = ::open(song.c_str(), O_RDONLY | O_CLOEXEC);
        const int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_EQ(::ioctl(to, FICLONE, from), 0) << std::strerror(errno);
        ::close(from);
        ::close(to);
    }
    LeaveFree(root, free);
}

struct TRoadCase {
    const char* road;
    uint32_t padding;
    std::u16string title;
    bool hardLink;
};

const TRoadCase kRoads[] = {
    // The padding takes the longer title: the picture moves within the tag, and the
    // ID3v1 block is written with it.
    {"in place", 600, u"Title, a little longer", false},
    {"by rename", 10, std::u16string(300, u'R'), false},
    {"into a hard-linked song", 10, std::u16string(300, u'H'), true},
};

// The failure of a save as its message and the boxes it showed; empty when it saved.
std::string Saved(TID3v2Class& tag) {
    MessageRecorder rec;
    try {
        tag.Save(0);
    } catch (const Exception& e) {
        std::string boxes;
        for (const auto& t : rec.Utf8()) boxes += " | " + t;
        return Utf16ToUtf8(e.Message()) + boxes;
    }
    return {};
}

// Sets the song up in folder (with its second name where the road needs one), loads
// it and changes its titles; the save is the caller's.
std::unique_ptr<TID3v2Class> Changed(const TRoadCase& c, const fs::path& folder, const Bytes& old,
                                     const std::function<void()>& beforeLoad = {}) {
    const fs::path song = folder / "song.mp3";
    WriteFile(song, old);
    if (c.hardLink) fs::create_hard_link(song, folder / "second.mp3");
    if (beforeLoad) beforeLoad();
    auto tag = std::make_unique<TID3v2Class>(U16Path(song));
    dynamic_cast<TBaseTxxxFrame*>(tag->FindFrame("TIT2"))->SetText(c.title);
    tag->GetV1Tag()->SetTitle("new v1");
    return tag;
}

ino_t InodeOf(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The song as the same save leaves it where there is room.
Bytes SavedWithRoom(const TRoadCase& c, const fs::path& folder, const Bytes& old) {
    for (const auto& n : NamesIn(folder)) fs::remove(folder / n);
    const std::string failure = Saved(*Changed(c, folder, old));
    EXPECT_EQ(failure, "");
    return ReadFile(folder / "song.mp3");
}

class CowFullTest : public ::testing::TestWithParam<const TLoopMount::TKind*> {
protected:
    void SetUp() override {
        EnsureEngine();
        TakeRepairReports();
        std::string whyNot;
        mount_ = TLoopMount::Make(*GetParam(), whyNot);
        if (!mount_) GTEST_SKIP() << "no " << GetParam()->type << " loop mount: " << whyNot;
        root = mount_->Root();
        music = root / "music";
        copies = root / "copies";
        fs::create_directory(music);
        fs::create_directory(copies);
    }
    // Empties the file system for the next case.
    void Clear() {
        for (const auto& dir : {music, copies})
            for (const auto& n : NamesIn(dir)) fs::remove(dir / n);
        fs::remove(root / "filler");
    }
    // The song's names, once the save is over.
    static std::vector<std::string> NamesOfTheSong(const TRoadCase& c) {
        return c.hardLink ? std::vector<std::string>{"second.mp3", "song.mp3"} : std::vector<std::string>{"song.mp3"};
    }
    TempDir plain;  // where the same save runs with room, for the new bytes it must give
    std::unique_ptr<TLoopMount> mount_;
    const std::string type = GetParam()->type;
    fs::path root, music, copies;  // copies: where xfs keeps the song's reflinked copy
};

TEST_P(CowFullTest, ANearlyFullFileSystemLeavesTheSongWholeOnEveryRoad) {
    for (const auto& c : kRoads) {
        const Bytes old = Song(c.padding), fresh = SavedWithRoom(c, plain.Path(), old);
        ASSERT_NE(fresh, old);
        for (const int64_t freeMB : {1, 4, 6, 8, 10, 12, 16}) {
            const std::string what = type + ", " + c.road + ", " + std::to_string(freeMB) + " MB free";
            SCOPED_TRACE(what);
            const fs::path song = music / "song.mp3";
            const auto tag =
                Changed(c, music, old, [&] { ShareAndFill(type, root, song, copies / "song.mp3", freeMB * kMB); });
            const std::string failure = Saved(*tag);
            const Bytes now = ReadFile(song);
            std::cout << "[ " << what << " ] "
                      << (failure.empty() ? "saved" : "refused: " + failure) << "\n";
            if (failure.empty()) {
                EXPECT_EQ(now, fresh) << "the save succeeded but the song is not the new one";
            } else {
                EXPECT_EQ(now, old) << "the save failed and the song is not the old one";
                EXPECT_NE(failure.find("No space left on device"), std::string::npos);
                EXPECT_NE(failure.find(song.string()), std::string::npos);
            }
            if (c.hardLink) {
                EXPECT_EQ(ReadFile(music / "second.mp3"), now);
            }
            EXPECT_EQ(NamesIn(music), NamesOfTheSong(c));
            // A load meets nothing to repair.
            TID3v2Class load(U16Path(song));
            EXPECT_TRUE(TakeRepairReports().empty());
            // With 16 MB free every road has the room it needs.
            if (freeMB == 16) {
                EXPECT_TRUE(failure.empty()) << failure;
            }
            // Once there is room, the same object saves: the refusal left the song
            // as it was loaded, its times included.
            if (!failure.empty()) {
                fs::remove(root / "filler");
                EXPECT_EQ(Saved(*tag), "");
                EXPECT_EQ(ReadFile(song), fresh);
            }
            Clear();
        }
    }
}

// The save found room, and another program takes it the moment the song's first
// byte is written: the song is put back (or finished) at once, or the failure names
// the journal from which the next meeting does it once there is room again.
TEST_P(CowFullTest, TheDiskFilledWhileTheSongIsWrittenLeavesItWholeOrRepairable) {
    for (const auto& c : kRoads) {
        if (std::string(c.road) == "by rename") continue;  // the song is never written into
        const Bytes old = Song(c.padding), fresh = SavedWithRoom(c, plain.Path(), old);
        const std::string what = type + ", " + c.road + ", the disk filled at the first write";
        SCOPED_TRACE(what);
        const fs::path song = music / "song.mp3";
        const std::string failure = Saved(*Changed(c, music, old, [&] {
            ShareAndFill(type, root, song, copies / "song.mp3", 16 * kMB);
            g_fillAtWriteInto = InodeOf(song);
            g_fill = [&] { LeaveFree(root, kMB / 2); };
        }));
        EXPECT_EQ(g_fillAtWriteInto, 0u) << "the song was never written";
        g_fillAtWriteInto = 0;
        const Bytes now = ReadFile(song);
        std::cout << "[ " << what << " ] " << (failure.empty() ? "saved" : "refused: " + failure) << "\n";
        const std::vector<std::string> alone = NamesOfTheSong(c);
        if (failure.empty()) {
            EXPECT_EQ(now, fresh);
        } else {
            EXPECT_NE(failure.find("No space left on device"), std::string::npos);
            if (now != old) {
                // Left for the next meeting: the failure names the journal, which is there.
                const auto names = NamesIn(music);
                ASSERT_EQ(names.size(), alone.size() + 1);
                for (const auto& n : names)
                    if (std::find(alone.begin(), alone.end(), n) == alone.end()) {
                        EXPECT_NE(failure.find(n), std::string::npos) << n;
                    }
                fs::remove(root / "filler");
                SyncFileSystem(root);
                TID3v2Class meet(U16Path(song));
                const auto reports = TakeRepairReports();
                ASSERT_EQ(reports.size(), 1u);
                EXPECT_EQ(reports[0].Outcome, c.hardLink ? TRepairOutcome::RolledForward : TRepairOutcome::RolledBack);
                EXPECT_EQ(ReadFile(song), c.hardLink ? fresh : old);
            }
        }
        EXPECT_EQ(NamesIn(music), alone);
        TID3v2Class load(U16Path(song));
        EXPECT_TRUE(TakeRepairReports().empty());
        Clear();
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CowFullTest, ::testing::Values(&kBtrfs, &kXfs),
                         [](const auto& info) { return std::string(info.param->type); });

}  // namespace
