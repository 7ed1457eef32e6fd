// The flushes of a save and their order, on each road, as the system calls show them
// (the kill tests cannot see a flush that is missing: a killed process loses nothing
// the page cache holds). Every call that writes, names, renames, removes or flushes a
// file is logged with the file behind it (the descriptor's link in /proc/self/fd, read
// before the call), so that a power cut at any moment finds the song's old or new
// bytes and what the program needs to tell which: the journal's data and its name are
// flushed before the first byte of the song changes (by the journal's own flush after
// its name is given, on the road by rename), the song (or, for a rename, the folder)
// last, and the journal's removal is not flushed. A save that changes nothing writes
// and flushes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "support/SystemCalls.h"
#include "support/TestSupport.h"

namespace {

// One call as it was made: what it did, the file(s) it touched (by path, and by
// inode where a descriptor named it: a nameless file has no path yet).
struct TCall {
    std::string what;
    std::string path, to;
    ino_t inode = 0;
};

bool g_recording = false;
bool g_noNameless = false;  // the file system has no nameless files (vfat, exfat)
std::vector<TCall> g_calls;
std::map<ino_t, std::string> g_namedAs;  // a nameless file's inode -> the name it got

std::string FileBehind(int fd) {
    char link[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

ino_t InodeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

void OnFile(const char* what, int fd) {
    if (g_recording) g_calls.push_back({what, FileBehind(fd), "", InodeOf(fd)});
}

void OnPaths(const char* what, const char* path, const char* to = "") {
    if (g_recording) g_calls.push_back({what, path, to, 0});
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    if (RefusedAsNameless(flags, g_noNameless)) return -1;
    va_list ap;
    va_start(ap, flags);
    const int fd = SystemOpen(path, flags, ap);
    va_end(ap);
    if (fd >= 0 && (flags & O_CREAT)) OnPaths("name", path);
    return fd;
}
// Reads are only counted, per file.
extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    OnFile("read", fd);
    return SystemPread(fd, buffer, count, offset);
}
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    OnFile("read", fd);
    return SystemRead(fd, buffer, count);
}
extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    OnFile("write", fd);
    return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, buffer, count, offset));
}
extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    OnFile("write", fd);
    return static_cast<ssize_t>(syscall(SYS_write, fd, buffer, count));
}
extern "C" int ftruncate(int fd, off_t length) noexcept {
    OnFile("write", fd);
    return static_cast<int>(syscall(SYS_ftruncate, fd, length));
}
extern "C" int fsync(int fd) {
    OnFile("flush", fd);
    return static_cast<int>(syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
    OnFile("flush", fd);
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}
extern "C" int rename(const char* from, const char* to) noexcept {
    OnPaths("rename", from, to);
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}
extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
    OnPaths("rename", from, to);
    return static_cast<int>(syscall(SYS_renameat2, fromDir, from, toDir, to, 0));
}
extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept {
    OnPaths("rename", from, to);
    return static_cast<int>(syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}
extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept {
    const int r = static_cast<int>(syscall(SYS_linkat, fromDir, from, toDir, to, flags));
    if (g_recording && r == 0 && std::strncmp(from, "/proc/self/fd/", 14) == 0) {
        g_namedAs[InodeOf(std::atoi(from + 14))] = to;
        OnPaths("name", to);
    } else {
        OnPaths("link", from, to);
    }
    return r;
}
extern "C" int unlink(const char* path) noexcept {
    OnPaths("remove", path);
    return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}
extern "C" int unlinkat(int dir, const char* path, int flags) noexcept {
    OnPaths("remove", path);
    return static_cast<int>(syscall(SYS_unlinkat, dir, path, flags));
}

namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// What a path or a logged descriptor is to the save: the song, its folder, the journal,
// the new file, or something else (named in full, so that a failure shows it).
std::string KindOf(const std::string& path, ino_t inode, const fs::path& song, ino_t songInode) {
    std::string name = path;
    if (const auto it = g_namedAs.find(inode); inode != 0 && it != g_namedAs.end()) name = it->second;
    if (EndsWith(name, ".sorvane-journal")) return "journal";
    if (EndsWith(name, ".sorvane-new")) return "new file";
    // The record of a save in flight, in the state folder the tests point the engine at.
    const std::string records = std::string(std::getenv("XDG_STATE_HOME")) + "/sorvane/in-flight";
    if (name == records) return "record folder";
    if (name.starts_with(records + "/")) return EndsWith(name, ".new") ? "new record" : "record";
    if (name == song.string() || (inode != 0 && inode == songInode)) return "song";
    if (name == song.parent_path().string()) return "folder";
    return name;
}

// The save's calls as "<what> <file>" (a rename as "rename <from> over <to>"), a run of
// writes to one file as one.
std::vector<std::string> Trace(const fs::path& song, ino_t songInode) {
    std::vector<std::string> trace;
    for (const auto& c : g_calls) {
        std::string line = c.what + " " + KindOf(c.path, c.inode, song, songInode);
        if (c.what == "rename") line += " over " + KindOf(c.to, 0, song, songInode);
        if (c.what == "link") line += " as " + c.to;
        if (c.what == "read") continue;
        if (trace.empty() || line != trace.back() || c.what != "write") trace.push_back(line);
    }
    return trace;
}

Bytes Text(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

// A 2.3 tag with a title and padding, audio and an ID3v1 block.
Bytes Song(uint32_t padding) {
    return Cat({Tag(3, Frame(3, "TIT2", Text("Title")), padding), FakeAudio(30000, 5),
                V1Block("t", "a", "b", "1999", "c", 1, 2)});
}

void SetTitle(TID3v2Class& tag, const std::u16string& title) {
    dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(title);
}

struct TRoadCase {
    const char* name;
    uint32_t padding;
    std::function<void(TID3v2Class&)> change;
    bool hardLink;  // a second name: the new content is copied into the song
    // The trace with nameless files, and where the file system has none.
    std::vector<std::string> nameless, named;
};

std::vector<TRoadCase> Roads() {
    const auto longer = [](TID3v2Class& t) { SetTitle(t, u"Title grown"); };
    const auto grows = [](TID3v2Class& t) { SetTitle(t, std::u16string(400, u'L')); };
    const auto cutV1 = [](TID3v2Class& t) {
        SetTitle(t, u"Tilde");
        t.GetV1Tag()->Deleted = true;
    };
    // The journal is named once written, then its data flushed (which carries the name on
    // a journaling file system), then the folder: the floor's three ordered flushes.
    const std::vector<std::string> inPlace = {"name journal", "flush journal", "flush folder", "write song",
                                              "flush song",   "remove journal"};
    const std::vector<std::string> inPlaceNamed = {"name journal", "write journal", "flush journal", "flush folder",
                                                   "write song",   "flush song",    "remove journal"};
    auto withWrite = [](std::vector<std::string> v) {
        v.insert(v.begin(), "write journal");
        return v;
    };
    // Before the copy touches a song with another name, the record that leads that
    // name to the journal is durable; it goes after the journal.
    auto withRecord = [](std::vector<std::string> v) {
        const auto song = std::find(v.begin(), v.end(), "write song");
        v.insert(song, {"name new record", "write new record", "flush new record", "rename new record over record",
                        "flush record folder"});
        v.push_back("remove record");
        return v;
    };
    return {
        {"in place, a longer title", 600, longer, false, withWrite(inPlace), inPlaceNamed},
        {"in place, the ID3v1 block cut", 600, cutV1, false, withWrite(inPlace), inPlaceNamed},
        {"by rename, the tag grows",
         100,
         grows,
         false,
         // Three flushes: the new file, the journal (its data with the name just given
         // to it), the folder after the rename.
         {"write new file", "flush new file", "write journal", "name journal", "flush journal", "name new file",
          "rename new file over song", "flush folder", "remove journal"},
         {"name journal", "write journal", "flush journal", "name new file", "write new file", "flush new file",
          "rename new file over song", "flush folder", "remove journal"}},
        {"into a hard-linked song, the tag grows", 100, grows, true, withRecord(withWrite(inPlace)),
         withRecord(inPlaceNamed)},
        {"nothing changed", 600, [](TID3v2Class&) {}, false, {}, {}},
        {"the same title again", 600, [](TID3v2Class& t) { SetTitle(t, u"Title"); }, false, {}, {}},
    };
}

class SaveFlushes : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        EnsureEngine();
        g_noNameless = GetParam();
    }
    void TearDown() override {
        g_recording = false;
        g_noNameless = false;
    }
    TempDir dir;
};

TEST_P(SaveFlushes, JournalThenFolderThenSongAndNothingWhenNothingChanges) {
    const fs::path folder = fs::canonical(dir.Path());
    const fs::path song = folder / "song.mp3";
    for (const auto& road : Roads()) {
        SCOPED_TRACE(road.name);
        for (const auto& name : NamesIn(folder)) fs::remove(folder / name);
        const Bytes before = Song(road.padding);
        WriteFile(song, before);
        if (road.hardLink) fs::create_hard_link(song, folder / "second.mp3");
        struct stat st {};
        ASSERT_EQ(::stat(song.c_str(), &st), 0);
        TID3v2Class tag(U16Path(song));
        road.change(tag);
        g_calls.clear();
        g_namedAs.clear();
        g_recording = true;
        tag.Save(0);
        g_recording = false;
        EXPECT_EQ(Trace(song, st.st_ino), GetParam() ? road.named : road.nameless);
        const std::vector<std::string> names =
            road.hardLink ? std::vector<std::string>{"second.mp3", "song.mp3"} : std::vector<std::string>{"song.mp3"};
        EXPECT_EQ(NamesIn(folder), names);
        if (road.nameless.empty()) {
            EXPECT_EQ(ReadFile(song), before);
        }
    }
}

// A song with a second name gets its new content through a journal that proves it
// (checksums of the new content and of the song's old bytes): every byte is read in
// large windows, not a piece at a time, so that a save of a 4 MB song costs a few
// dozen reads and a few writes.
TEST_P(SaveFlushes, TheCopyIntoAHardLinkedSongReadsInLargeWindows) {
    const fs::path folder = fs::canonical(dir.Path());
    const fs::path song = folder / "song.mp3";
    WriteFile(song, Cat({Tag(3, Frame(3, "TIT2", Text("Title")), 100), FakeAudio(4 << 20, 5),
                         V1Block("t", "a", "b", "1999", "c", 1, 2)}));
    fs::create_hard_link(song, folder / "second.mp3");
    TID3v2Class tag(U16Path(song));
    SetTitle(tag, std::u16string(400, u'L'));
    g_calls.clear();
    g_recording = true;
    tag.Save(0);
    g_recording = false;
    int reads = 0, writes = 0;
    for (const auto& c : g_calls) {
        reads += c.what == "read";
        writes += c.what == "write";
    }
    // 4 MB: the song read for the new content, for its old bytes' sums and for the
    // last look, the journal for the content's sums and for the copy: 28 windows.
    EXPECT_LE(reads, 40);
    EXPECT_LE(writes, 20);
    const auto saved = ReadFile(song);
    EXPECT_EQ(ReadFile(folder / "second.mp3"), saved);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SaveFlushes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NoNamelessFiles" : "NamelessFiles"; });

}  // namespace
