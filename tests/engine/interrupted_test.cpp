// On NFS and FUSE a system call can report an interrupted call (EINTR) and work when
// repeated: every road of the save repeats them and succeeds, and never repeats a
// close (Linux has already released the descriptor and could hand its number out).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <functional>

#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "support/SystemCalls.h"
#include "support/TestSupport.h"

namespace {
bool g_interrupt = false;     // every other call of each kind below is interrupted
int g_interrupted = 0;        // calls reported as interrupted
int g_lastInterruptedClose = -1;
bool g_closeRepeated = false;  // a close was repeated on the descriptor it was interrupted on

// True on every other call while interrupting: the call then fails with EINTR
// without having been made.
bool Interrupt(bool& toggle) {
    if (!g_interrupt) return false;
    toggle = !toggle;
    if (!toggle) return false;
    ++g_interrupted;
    errno = EINTR;
    return true;
}
bool t_fsync, t_fchmod, t_ftruncate, t_rename, t_renameat2, t_fallocate, t_unlink, t_close;
}  // namespace

extern "C" int fsync(int fd) {
    if (Interrupt(t_fsync)) return -1;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fchmod(int fd, mode_t mode) noexcept {
    if (Interrupt(t_fchmod)) return -1;
    return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

extern "C" int ftruncate(int fd, off_t length) noexcept {
    if (Interrupt(t_ftruncate)) return -1;
    return static_cast<int>(syscall(SYS_ftruncate, fd, length));
}

extern "C" int rename(const char* from, const char* to) noexcept {
    if (Interrupt(t_rename)) return -1;
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept {
    if (Interrupt(t_renameat2)) return -1;
    return static_cast<int>(syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
    if (Interrupt(t_fallocate)) return -1;
    return static_cast<int>(syscall(SYS_fallocate, fd, mode, offset, length));
}

extern "C" int unlink(const char* path) noexcept {
    if (Interrupt(t_unlink)) return -1;
    return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

// As Linux does: the descriptor is released and EINTR reported all the same. A later
// close of that number before an open hands it out again is a repeated close.
extern "C" int close(int fd) {
    if (fd == g_lastInterruptedClose) g_closeRepeated = true;
    g_lastInterruptedClose = -1;
    const int r = static_cast<int>(syscall(SYS_close, fd));
    if (r == 0 && Interrupt(t_close)) {
        g_lastInterruptedClose = fd;
        return -1;
    }
    return r;
}

extern "C" int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = SystemOpen(path, flags, ap);
    va_end(ap);
    if (fd == g_lastInterruptedClose) g_lastInterruptedClose = -1;
    return fd;
}

namespace {

namespace fs = std::filesystem;

Bytes Text(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

TEST(InterruptedCalls, EveryRoadRepeatsThemAndNeverRepeatsAClose) {
    EnsureEngine();
    const auto title = [](const std::u16string& text) {
        return [text](TID3v2Class& t) { dynamic_cast<TBaseTxxxFrame*>(t.FindFrame("TIT2"))->SetText(text); };
    };
    struct Case {
        const char* name;
        bool secondName;  // a hard link: the new content is written into the original
        std::function<void(TID3v2Class&)> change;
    } cases[] = {
        {"in place", false, title(u"Tilde")},
        {"ID3v1 block cut in place", false, [](TID3v2Class& t) { t.GetV1Tag()->Deleted = true; }},
        {"renamed over", false, title(std::u16string(900, u'L'))},
        {"written into the original, growing", true, title(std::u16string(900, u'L'))},
        {"written into the original, shrinking", true, [](TID3v2Class& t) { t.FindFrame("TXXX")->Deleted = true; }},
    };
    const Bytes song = Cat({Tag(3, Cat({Frame(3, "TIT2", Text("Title")), Frame(3, "TXXX", Cat({Text("big"), Bytes(6000, 'b')}))}), 300),
                            FakeAudio(30000), V1Block("t", "a", "b", "1999", "c", 1, 2)});
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir / "song.mp3", reference = dir / "reference.mp3";
        WriteFile(file, song);
        WriteFile(reference, song);
        if (c.secondName) {
            fs::create_hard_link(file, dir / "second name.mp3");
            fs::create_hard_link(reference, dir / "second reference.mp3");
        }
        {
            TID3v2Class tag(U16Path(reference));
            c.change(tag);
            tag.Save(0);
        }
        g_interrupted = 0;
        g_interrupt = true;
        try {
            TID3v2Class tag(U16Path(file));
            c.change(tag);
            tag.Save(0);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
        g_interrupt = false;
        EXPECT_GT(g_interrupted, 0) << c.name;
        EXPECT_FALSE(g_closeRepeated) << c.name;
        g_closeRepeated = false;
        EXPECT_EQ(ReadFile(file), ReadFile(reference)) << c.name;
        EXPECT_NE(ReadFile(file), song) << c.name;
        for (const auto& name : NamesIn(dir.Path())) {
            EXPECT_EQ(name.find(".sorvane-"), std::string::npos) << c.name << ": " << name;
        }
    }
}

}  // namespace
