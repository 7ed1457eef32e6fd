// A save killed before or after any of its system calls, on every road, then met by
// the program (a load, or the repair of its folder): the song is byte for byte wholly
// old or wholly new, and no journal or other file of the program remains. The same
// with a second save killed over the first, and where the file system has no
// nameless files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/SaveJournal.h"
#include "id3/TextFrames.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "support/SystemCalls.h"
#include "support/TestSupport.h"

namespace {
long g_calls = 0;          // system calls counted so far
long g_killAt = -1;        // the point to kill at: 2n before call n, 2n + 1 after it
bool g_counting = false;
bool g_noNameless = false;  // the file system has no nameless files (vfat, exfat)

void Before() {
    if (g_counting && g_killAt == 2 * g_calls) raise(SIGKILL);
}
void After() {
    if (!g_counting) return;
    if (g_killAt == 2 * g_calls + 1) raise(SIGKILL);
    ++g_calls;
}
template <typename Call>
auto Counted(Call call) {
    Before();
    const auto r = call();
    After();
    return r;
}
}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    if (RefusedAsNameless(flags, g_noNameless)) return -1;
    va_list ap;
    va_start(ap, flags);
    const int fd = (flags & (O_CREAT | O_TMPFILE)) ? Counted([&] { return SystemOpen(path, flags, ap); })
                                                    : SystemOpen(path, flags, ap);
    va_end(ap);
    return fd;
}

// A long write is cut at every 64 KB of the file, as a kill may stop it between pages.
extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    constexpr off_t kCut = 64 * 1024;
    if (g_counting) count = std::min<size_t>(count, static_cast<size_t>(kCut - offset % kCut));
    return Counted([&] { return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, buffer, count, offset)); });
}
extern "C" int fsync(int fd) { return Counted([&] { return static_cast<int>(syscall(SYS_fsync, fd)); }); }
extern "C" int fdatasync(int fd) { return Counted([&] { return static_cast<int>(syscall(SYS_fdatasync, fd)); }); }
extern "C" int ftruncate(int fd, off_t length) noexcept {
    return Counted([&] { return static_cast<int>(syscall(SYS_ftruncate, fd, length)); });
}
extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
    return Counted([&] { return static_cast<int>(syscall(SYS_fallocate, fd, mode, offset, length)); });
}
extern "C" int rename(const char* from, const char* to) noexcept {
    return Counted([&] { return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0)); });
}
extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept {
    return Counted([&] { return static_cast<int>(syscall(SYS_renameat2, fromDir, from, toDir, to, flags)); });
}
extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept {
    return Counted([&] { return static_cast<int>(syscall(SYS_linkat, fromDir, from, toDir, to, flags)); });
}
extern "C" int unlink(const char* path) noexcept {
    return Counted([&] { return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0)); });
}
extern "C" int fchmod(int fd, mode_t mode) noexcept {
    return Counted([&] { return static_cast<int>(syscall(SYS_fchmod, fd, mode)); });
}
extern "C" int futimens(int fd, const struct timespec times[2]) noexcept {
    return Counted([&] { return static_cast<int>(syscall(SYS_utimensat, fd, nullptr, times, 0)); });
}

namespace {

namespace fs = std::filesystem;

Bytes Text(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

// A 2.3 tag with a title, a picture of pictureBytes, padding, audio and an ID3v1 block.
Bytes Song(size_t pictureBytes, uint32_t padding = 600) {
    Bytes frames = Frame(3, "TIT2", Text("Title"));
    if (pictureBytes > 0)
        frames = Cat({frames, Frame(3, "APIC", Cat({B({0}), Str("image/png"), B({0, 3, 0}), FakeAudio(pictureBytes, 11)}))});
    return Cat({Tag(3, frames, padding), FakeAudio(150000, 5), V1Block("t", "a", "b", "1999", "c", 1, 2)});
}

using TChange = std::function<void(TID3v2Class&)>;

TChange Title(const std::u16string& text) {
    return [text](TID3v2Class& t) { dynamic_cast<TBaseTxxxFrame*>(t.FindFrame("TIT2"))->SetText(text); };
}
TChange Both(TChange a, TChange b) {
    return [a, b](TID3v2Class& t) { a(t), b(t); };
}
TChange V1Title(const std::string& text) {
    return [text](TID3v2Class& t) { t.GetV1Tag()->SetTitle(text); };
}
TChange V1Cut() {
    return [](TID3v2Class& t) { t.GetV1Tag()->Deleted = true; };
}
// An ID3v1 block for a song that has none: appended after the audio.
TChange V1Append(const std::string& text) {
    return [text](TID3v2Class& t) {
        auto* v1 = new TID3v1Tag();
        v1->SetTitle(text);
        t.AddFrame(v1);
    };
}

// A song whose ID3v1 block (present or not) begins blockEnd - 60 bytes into a 4 KB
// block, so that appending, changing or cutting it crosses into the next one.
Bytes SongAcross4K(bool v1) {
    const Bytes tag = Tag(3, Frame(3, "TIT2", Text("Title")), 600);
    const size_t audio = 150000 + (2 * 4096 - 60 - (tag.size() + 150000) % 4096) % 4096;
    return v1 ? Cat({tag, FakeAudio(audio, 5), V1Block("t", "a", "b", "1999", "c", 1, 2)}) : Cat({tag, FakeAudio(audio, 5)});
}

// Runs fn in a child process: 0 when it returned, 1 when it raised, -1 when killed.
int InChild(const std::function<void()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        SetMessageHandler([](const std::u16string&) {});
        try {
            fn();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Save(const fs::path& song, const TChange& change) {
    TID3v2Class tag(U16Path(song));
    change(tag);
    tag.Save(0);
}

// A save of change killed at the point, in a child.
int KilledSave(const fs::path& song, const TChange& change, long point) {
    return InChild([&] {
        g_calls = 0;
        g_killAt = point;
        g_counting = true;
        Save(song, change);
        g_counting = false;
    });
}

// The calls a whole save of change makes.
long CallsOfSave(const fs::path& song, const TChange& change) {
    g_calls = 0;
    g_killAt = -1;
    g_counting = true;
    Save(song, change);
    g_counting = false;
    return g_calls;
}

// The program meets the song: a load, or the repair of its folder (alternately first).
void Meet(const fs::path& folder, const fs::path& song, bool loadFirst) {
    if (!loadFirst) RepairInterruptedSaves(U16Path(folder));
    TID3v2Class tag(U16Path(song));
    RepairInterruptedSaves(U16Path(folder));
}

struct TRoadCase {
    const char* name;
    Bytes song;
    TChange change;
    bool hardLink;  // a second name: the copy into the original
};

class CrashKill : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        EnsureEngine();
        g_noNameless = GetParam();
    }
    void TearDown() override { g_noNameless = false; }

    // The song after the save of change on a song holding from.
    Bytes Result(const Bytes& from, const TChange& change, bool hardLink) {
        TempDir ref;
        WriteFile(ref / "song.mp3", from);
        if (hardLink) fs::create_hard_link(ref / "song.mp3", ref / "second.mp3");
        Save(ref / "song.mp3", change);
        return ReadFile(ref / "song.mp3");
    }

    // Puts the folder back to the song alone (and its second name), holding bytes.
    void Fresh(const fs::path& song, const Bytes& bytes, bool hardLink) {
        for (const auto& name : NamesIn(dir.Path())) fs::remove(dir / name);
        WriteFile(song, bytes);
        if (hardLink) fs::create_hard_link(song, dir / "second.mp3");
    }

    std::vector<std::string> Expected(bool hardLink) {
        return hardLink ? std::vector<std::string>{"second.mp3", "song.mp3"} : std::vector<std::string>{"song.mp3"};
    }

    TempDir dir;
};

TChange Longer() { return Title(u"Title grown"); }

std::vector<TRoadCase> Roads() {
    return {
        {"in place, longer title before a picture", Song(200000), Longer(), false},
        {"in place, title and ID3v1 block", Song(200000), Both(Title(u"Tilde"), V1Title("new v1")), false},
        {"in place, ID3v1 block cut", Song(200000), Both(Longer(), V1Cut()), false},
        {"by rename, the tag grows", Song(100000, 100), Title(std::u16string(400, u'L')), false},
        {"into a hard-linked original, growing", Song(100000, 100), Title(std::u16string(400, u'L')), true},
        {"into a hard-linked original, shrinking", Song(100000, 9000), Both(Title(u"T"), V1Cut()), true},
        // The roads that change the ID3v1 block alone: a piece at or past the song's
        // end, or of no new bytes.
        {"ID3v1 block only, appended", SongAcross4K(false), V1Append("new v1"), false},
        {"ID3v1 block only, changed", SongAcross4K(true), V1Title("new v1"), false},
        {"ID3v1 block only, cut", SongAcross4K(true), V1Cut(), false},
        {"ID3v1 block only, appended to a hard-linked song", SongAcross4K(false), V1Append("new v1"), true},
        {"ID3v1 block only, cut from a hard-linked song", SongAcross4K(true), V1Cut(), true},
    };
}

// The song after a meeting can be saved again: nothing of the interrupted save stands
// in the way.
void SavesAgain(const fs::path& song, long point) {
    try {
        Save(song, Title(u"Saved again"));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "point " << point << ": the next save failed: " << e.what();
    }
}

TEST_P(CrashKill, EveryRoadKilledAtEverySystemCallIsRepairedToOldOrNew) {
    const fs::path song = dir / "song.mp3";
    for (const auto& road : Roads()) {
        SCOPED_TRACE(road.name);
        const Bytes newBytes = Result(road.song, road.change, road.hardLink);
        ASSERT_NE(newBytes, road.song);
        Fresh(song, road.song, road.hardLink);
        const long calls = CallsOfSave(song, road.change);
        std::map<std::string, int> seen;
        for (long point = 0; point <= 2 * calls + 1; ++point) {
            Fresh(song, road.song, road.hardLink);
            const int rc = KilledSave(song, road.change, point);
            ASSERT_NE(rc, 1) << "the save failed, point " << point;
            Meet(dir.Path(), song, point % 2 == 0);
            const Bytes now = ReadFile(song);
            const bool old = now == road.song, isNew = now == newBytes;
            EXPECT_TRUE(old || isNew) << "point " << point << " of " << 2 * calls + 2;
            EXPECT_EQ(NamesIn(dir.Path()), Expected(road.hardLink)) << "point " << point;
            if (road.hardLink) {
                EXPECT_EQ(ReadFile(dir / "second.mp3"), now) << "point " << point;
            }
            ++seen[old ? "old" : isNew ? "new" : "damaged"];
            SavesAgain(song, point);
            EXPECT_EQ(NamesIn(dir.Path()), Expected(road.hardLink)) << "point " << point;
        }
        EXPECT_GT(seen["old"], 0);
        EXPECT_GT(seen["new"], 0);
        EXPECT_EQ(seen["damaged"], 0);
    }
}

// The song as a power cut may leave it once the journal is durable: of the 512-byte
// blocks the save writes, those in fresh hold their new bytes, the rest their old ones
// (zeros where the file grew and they had none); the length is the new one or the old.
// Bit i of chosen stands for block i, bit 62 for every block from there on but the
// last, and the last block has a bit of its own.
Bytes OnTheDisk(const Bytes& old, const Bytes& fresh, const std::vector<size_t>& blocks, uint64_t chosen, bool newSize) {
    Bytes b = old;
    b.resize(std::max(old.size(), fresh.size()), 0);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const size_t bit = i + 1 == blocks.size() ? std::min<size_t>(i, 63) : std::min<size_t>(i, 62);
        if (!(chosen >> bit & 1)) continue;
        const size_t at = blocks[i] * 512, end = std::min(at + 512, fresh.size());
        if (at < end) std::copy(fresh.begin() + static_cast<ptrdiff_t>(at), fresh.begin() + static_cast<ptrdiff_t>(end), b.begin() + static_cast<ptrdiff_t>(at));
    }
    b.resize(newSize ? fresh.size() : old.size());
    return b;
}

// A power cut while the song's pages reach the disk in any order (the kernel writes
// them back as it likes until the save's flush returns): whatever blocks arrived, the
// meeting leaves the song wholly old or new with nothing beside it, and the next save
// works. The journal is the one the save made durable before it touched the song.
TEST_P(CrashKill, APowerCutWithTheSongsBlocksWrittenInAnyOrder) {
    if (GetParam()) GTEST_SKIP() << "the journal on the disk is the same without nameless files";
    const fs::path song = dir / "song.mp3";
    for (const auto& road : Roads()) {
        if (std::string(road.name).starts_with("by rename")) continue;  // one rename: no torn song
        SCOPED_TRACE(road.name);
        const Bytes newBytes = Result(road.song, road.change, road.hardLink);
        Fresh(song, road.song, road.hardLink);
        const long calls = CallsOfSave(song, road.change);
        // The last point before the song's first byte changes: the journal is whole.
        std::string journalName;
        Bytes journal;
        for (long point = 0; point <= 2 * calls + 1; ++point) {
            Fresh(song, road.song, road.hardLink);
            KilledSave(song, road.change, point);
            if (ReadFile(song) != road.song) break;
            for (const auto& name : NamesIn(dir.Path()))
                if (name.ends_with(".sorvane-journal")) journalName = name, journal = ReadFile(dir / name);
        }
        ASSERT_FALSE(journal.empty());
        std::vector<size_t> blocks;
        for (size_t at = 0; at < std::max(road.song.size(), newBytes.size()); at += 512) {
            const auto part = [at](const Bytes& b) {
                return at >= b.size() ? Bytes() : Bytes(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(std::min(at + 512, b.size())));
            };
            if (part(road.song) != part(newBytes)) blocks.push_back(at / 512);
        }
        // Every order where few blocks change; else the last block alone (the ID3v1
        // block), all but it, and a spread of others.
        std::vector<uint64_t> orders;
        if (blocks.size() <= 8) {
            for (uint64_t c = 0; c < (uint64_t{1} << blocks.size()); ++c) orders.push_back(c);
        } else {
            const uint64_t last = uint64_t{1} << std::min<size_t>(blocks.size() - 1, 63);
            orders = {last, ~last};
            for (uint64_t c = 0x9E3779B97F4A7C15ull, i = 0; i < 24; ++i, c = c * 6364136223846793005ull + 1442695040888963407ull)
                orders.push_back(c);
        }
        for (const uint64_t chosen : orders) {
            for (const bool newSize : {false, true}) {
                const Bytes cut = OnTheDisk(road.song, newBytes, blocks, chosen, newSize);
                SCOPED_TRACE("blocks " + std::to_string(chosen) + (newSize ? ", new length" : ", old length"));
                Fresh(song, cut, road.hardLink);
                WriteFile(dir / journalName, journal);
                ::chmod((dir / journalName).c_str(), 0600);
                Meet(dir.Path(), song, chosen % 2 == 0);
                const Bytes now = ReadFile(song);
                EXPECT_TRUE(now == road.song || now == newBytes);
                EXPECT_EQ(NamesIn(dir.Path()), Expected(road.hardLink));
                SavesAgain(song, 0);
            }
        }
    }
}

// Save 1 killed, then save 2 (another change) killed before it is done: save 2 met the
// song first (its load and its save repair it), so whatever the points, the song ends
// as one of the four whole states.
TEST_P(CrashKill, ASecondSaveKilledOverAFirstOne) {
    const fs::path song = dir / "song.mp3";
    for (const auto& road : Roads()) {
        SCOPED_TRACE(road.name);
        const TChange second = Title(u"Second save");
        const Bytes new1 = Result(road.song, road.change, road.hardLink);
        const std::set<Bytes> whole = {road.song, new1, Result(road.song, second, road.hardLink),
                                       Result(new1, second, road.hardLink)};
        Fresh(song, road.song, road.hardLink);
        const long calls1 = CallsOfSave(song, road.change);
        for (long p1 = 1; p1 < 2 * calls1; p1 += 13) {
            for (long p2 = 0; p2 < 40; p2 += 4) {
                Fresh(song, road.song, road.hardLink);
                ASSERT_EQ(KilledSave(song, road.change, p1), -1) << p1;
                KilledSave(song, second, p2);
                Meet(dir.Path(), song, (p1 + p2) % 2 == 0);
                EXPECT_TRUE(whole.count(ReadFile(song))) << "points " << p1 << ", " << p2;
                EXPECT_EQ(NamesIn(dir.Path()), Expected(road.hardLink)) << "points " << p1 << ", " << p2;
            }
        }
    }
}

// Another program's change of the song after an interrupted save; Of gives the bytes
// it makes of bytes, Apply changes the file (false where the program refused).
struct TOtherChange {
    const char* name;
    std::function<Bytes(Bytes)> of;  // empty: Apply only
    bool outsideTheSave;             // outside every range an in-place save writes
};

bool Apply(const TOtherChange& c, const fs::path& song) {
    if (c.of) {
        WriteFile(song, c.of(ReadFile(song)));
        return true;
    }
    const std::string script = "from mutagen.id3 import ID3, TIT2\nt = ID3('" + song.string() +
                               "')\nt.add(TIT2(encoding=3, text='Another program'))\nt.save()\n";
    return std::system(("/usr/bin/python3 -c \"" + script + "\" 2>/dev/null").c_str()) == 0;
}

std::vector<TOtherChange> OtherChanges() {
    const auto overwrite = [](int64_t fromEnd, bool atEnd) {
        return [=](Bytes b) {
            const auto at = atEnd ? static_cast<int64_t>(b.size()) - fromEnd : fromEnd;
            std::fill(b.begin() + at, b.begin() + at + 16, 0x5A);
            return b;
        };
    };
    return {
        {"same length, in the tag", overwrite(20, false), false},
        {"same length, in the audio", overwrite(1000, true), true},
        {"longer", [](Bytes b) { return Cat({b, Bytes(1000, 0x5B)}); }, true},
        {"mutagen", {}, false},
    };
}

// A save killed at a point, then the song changed by another program: the meeting
// leaves the song as that program left it and removes the journal, said once; an
// Update of the song then stays saved. Only a song torn by the save and changed
// outside every range the save writes cannot be told apart: its ranges are put back.
TEST_P(CrashKill, ASongChangedByAnotherProgramAfterTheKillIsLeftAsItIs) {
    if (GetParam()) GTEST_SKIP() << "the same with nameless files tells all";
    const fs::path song = dir / "song.mp3";
    const std::vector<TRoadCase> roads = Roads();
    for (const TRoadCase* road : {&roads[0], &roads[3], &roads[4]}) {
        SCOPED_TRACE(road->name);
        const Bytes newBytes = Result(road->song, road->change, road->hardLink);
        Fresh(song, road->song, road->hardLink);
        const long calls = CallsOfSave(song, road->change);
        for (long point = 1; point <= 2 * calls + 1; point += 5) {
            for (const TOtherChange& other : OtherChanges()) {
                if (!other.of && point % 3 != 1) continue;  // mutagen is slow to start
                SCOPED_TRACE(std::string(other.name) + ", point " + std::to_string(point));
                Fresh(song, road->song, road->hardLink);
                KilledSave(song, road->change, point);
                const Bytes killed = ReadFile(song);
                const bool journal = NamesIn(dir.Path()).size() > Expected(road->hardLink).size();
                if (!Apply(other, song)) continue;
                const Bytes left = ReadFile(song);
                TakeRepairReports();
                Meet(dir.Path(), song, point % 2 == 0);
                const Bytes now = ReadFile(song);
                const bool torn = killed != road->song && killed != newBytes;
                if (torn && other.outsideTheSave && !road->hardLink && now != left) {
                    EXPECT_EQ(now, other.of(road->song));
                } else {
                    EXPECT_EQ(now, left);
                }
                EXPECT_EQ(NamesIn(dir.Path()), Expected(road->hardLink));
                EXPECT_EQ(TakeRepairReports().size(), journal ? 1u : 0u);
                // An Update stays saved: nothing is met again that could undo it.
                Save(song, [](TID3v2Class& t) {
                    auto* f = new TTXXXFrame();
                    f->SetValue(u"Update");
                    t.AddFrame(f);
                });
                const Bytes updated = ReadFile(song);
                Meet(dir.Path(), song, true);
                EXPECT_EQ(ReadFile(song), updated);
                EXPECT_TRUE(TakeRepairReports().empty());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CrashKill, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NoNamelessFiles" : "NamelessFiles"; });

}  // namespace
