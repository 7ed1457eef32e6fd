// The journal and its repair seen from outside: what the repair does for each state a
// song can be left in, which files it never touches, names at the file system's limit
// on every road, a song reached through a link, a copy-on-write file system without
// room, and the length a copy into a hard-linked song leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <set>

#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/JournalFile.h"
#include "id3/SaveJournal.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

// The stand-in for copy-on-write storage nearly full: nothing can be reserved ahead,
// and little is free.
namespace {
bool g_copyOnWriteFull = false;
}  // namespace

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
    if (g_copyOnWriteFull) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fallocate, fd, mode, offset, length));
}

// A file system the program knows nothing of: it looks for room itself.
extern "C" int fstatfs(int fd, struct statfs* buf) noexcept {
    if (syscall(SYS_fstatfs, fd, buf) != 0) return -1;
    if (g_copyOnWriteFull) buf->f_type = 0;
    return 0;
}

extern "C" int fstatvfs(int fd, struct statvfs* buf) noexcept {
    struct statfs fs;
    if (syscall(SYS_fstatfs, fd, &fs) != 0) return -1;
    *buf = {};
    buf->f_bsize = buf->f_frsize = static_cast<unsigned long>(fs.f_bsize);
    buf->f_blocks = fs.f_blocks;
    buf->f_bfree = fs.f_bfree;
    buf->f_bavail = g_copyOnWriteFull ? 16 : fs.f_bavail;
    return 0;
}

namespace {

namespace fs = std::filesystem;

Bytes Text(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

Bytes Song(uint32_t padding = 600, size_t audio = 60000) {
    return Cat({Tag(3, Frame(3, "TIT2", Text("Title")), padding), FakeAudio(audio, 3),
                V1Block("t", "a", "b", "1999", "c", 1, 2)});
}

void SaveTitle(const fs::path& song, const std::u16string& title, bool cutV1 = false) {
    TID3v2Class tag(U16Path(song));
    dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(title);
    if (cutV1) tag.GetV1Tag()->Deleted = true;
    tag.Save(0);
}

// An undo journal for one range of the song, as an in-place save writes it, and the
// new bytes it names.
struct TJournalled {
    std::unique_ptr<TSaveJournal> journal;
    TUndoRange range;
};

TJournalled JournalFor(const fs::path& song, int64_t offset, const Bytes& newBytes) {
    TFileStream f(song.string(), fmOpenReadWrite | fmShareDenyNone);
    const Bytes all = ReadFile(song);
    TUndoRange r{offset, Bytes(all.begin() + offset, all.begin() + offset + static_cast<int64_t>(newBytes.size())), newBytes};
    return {WriteUndoJournal(f.Handle(), U16Path(song), static_cast<int64_t>(all.size()), {r}), r};
}

Bytes Overwritten(Bytes b, int64_t at, const Bytes& with, size_t count) {
    std::copy(with.begin(), with.begin() + static_cast<int64_t>(count), b.begin() + at);
    return b;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureEngine();
        TakeRepairReports();
    }
    void TearDown() override { g_copyOnWriteFull = false; }
    TempDir dir;
};

// ---------------------------------------------------------------- the repair

TEST_F(JournalTest, EachStateOfTheSongGetsItsRepairOnceAndNothingElseIsTouched) {
    const fs::path song = dir / "song.mp3";
    const Bytes old = Song();
    const Bytes fresh(9000, 0x4E);  // three pieces and more
    struct Case {
        const char* name;
        std::function<Bytes()> leave;  // what the interrupted save left in the song
        TRepairOutcome outcome;
        bool wantOld;                  // else: the song stays as it was left
    } cases[] = {
        {"never touched", [&] { return old; }, TRepairOutcome::NeverTouched, true},
        {"written to the end", [&] { return Overwritten(old, 100, fresh, fresh.size()); }, TRepairOutcome::AlreadyNew, false},
        // A kill stops a write at a page, a power cut at a sector: 512-byte blocks of
        // the file are whole.
        {"torn at a block", [&] { return Overwritten(old, 100, fresh, 5020); }, TRepairOutcome::RolledBack, true},
        {"torn at the first block", [&] { return Overwritten(old, 100, fresh, 412); }, TRepairOutcome::RolledBack, true},
        {"torn within a block", [&] { return Overwritten(old, 100, fresh, 777); }, TRepairOutcome::ChangedSince, false},
        {"changed by another program", [&] { return Overwritten(Overwritten(old, 100, fresh, 5020), 7000, Bytes(3000, 1), 3000); },
         TRepairOutcome::ChangedSince, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& name : NamesIn(dir.Path())) fs::remove(dir / name);
        WriteFile(song, old);
        const auto j = JournalFor(song, 100, fresh);
        const Bytes left = c.leave();
        WriteFile(song, left);
        const auto reports = RepairInterruptedSaves(U16Path(dir.Path()));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Outcome, c.outcome);
        EXPECT_EQ(Utf16ToUtf8(reports[0].Song), song.string());
        EXPECT_EQ(reports[0].Journal, j.journal->Path());
        EXPECT_EQ(ReadFile(song), c.wantOld ? old : left);
        // The journal goes, also where the song no longer bears it out.
        EXPECT_EQ(NamesIn(dir.Path()).size(), 1u);
        EXPECT_EQ(reports[0].Cause.empty(), c.outcome != TRepairOutcome::ChangedSince);
        // Once: neither the log nor a second meeting reports it again.
        EXPECT_EQ(TakeRepairReports().size(), 1u);
        EXPECT_TRUE(RepairInterruptedSaves(U16Path(dir.Path())).empty());
        TID3v2Class load(U16Path(song));
        EXPECT_TRUE(TakeRepairReports().empty());
    }
}

// Files of the user beside the song, whatever their names, are never touched nor
// named; a journal of the program whose song was replaced since (another file of
// another size under its name) goes, and the song stays as it is.
TEST_F(JournalTest, FilesTheProgramDidNotWriteAreNeverTouchedNorReported) {
    const fs::path song = dir / "song.mp3";
    WriteFile(song, Song());
    const std::vector<std::pair<std::string, Bytes>> own = {
        {"setup.$$$", Str("the user's installer")},
        {"song.$$$", Str("x")},
        {"song.$$$.copying", Str("x")},
        {"song.$$$.unfinished", Str("x")},
        {"notes.sorvane-journal", Str("not a journal")},
        {".song.0123abcd.sorvane-journal", Str("SORVJRNL but not ours")},
        {".song.0123abcd.sorvane-new", Song()},
    };
    for (const auto& [name, bytes] : own) WriteFile(dir / name, bytes);
    const fs::path other = dir / "other.mp3";
    WriteFile(other, Song());
    const auto j = JournalFor(other, 100, Bytes(50, 1));
    const Bytes replacement = Song(700);
    WriteFile(dir / "replacement", replacement);
    fs::rename(dir / "replacement", other);
    auto before = NamesIn(dir.Path());
    std::erase(before, BaseNameOf(Utf16ToUtf8(j.journal->Path())));

    const auto reports = RepairInterruptedSaves(U16Path(dir.Path()));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(reports[0].Song), other.string());
    EXPECT_EQ(reports[0].Outcome, TRepairOutcome::ChangedSince);
    EXPECT_EQ(ReadFile(other), replacement);
    TakeRepairReports();
    TID3v2Class load(U16Path(song));
    SaveTitle(song, u"Saved");
    SaveTitle(other, u"Saved too");
    EXPECT_TRUE(TakeRepairReports().empty());
    EXPECT_EQ(NamesIn(dir.Path()), before);
    for (const auto& [name, bytes] : own) {
        EXPECT_EQ(ReadFile(dir / name), bytes) << name;
    }
}

TEST_F(JournalTest, ASongReachedThroughALinkIsRepairedWhereItLives) {
    fs::create_directories(dir / "music");
    fs::create_directories(dir / "lists");
    const fs::path song = dir / "music" / "song.mp3", link = dir / "lists" / "song.mp3";
    const Bytes old = Song();
    WriteFile(song, old);
    fs::create_symlink(song, link);
    const Bytes fresh(5000, 0x33);
    const auto j = JournalFor(song, 200, fresh);
    WriteFile(song, Overwritten(old, 200, fresh, 3384));
    const auto reports = RepairInterruptedSave(U16Path(link));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(reports[0].Song), song.string());
    EXPECT_EQ(reports[0].Outcome, TRepairOutcome::RolledBack);
    EXPECT_EQ(ReadFile(song), old);
    EXPECT_EQ(NamesIn(dir / "music"), std::vector<std::string>{"song.mp3"});
}

// Each meeting looks up the song's journal by its name: a song met before without
// one, then interrupted, is repaired at the next meeting, through a link or its name.
TEST_F(JournalTest, AFolderSeenToHoldNoJournalStillLeadsToARepair) {
    fs::create_directories(dir / "music");
    fs::create_directories(dir / "lists");
    const fs::path song = dir / "music" / "song.mp3", link = dir / "lists" / "song.mp3";
    const fs::path other = dir / "music" / "other.mp3", listed = dir / "lists" / "other.mp3";
    const Bytes old = Song();
    WriteFile(song, old);
    WriteFile(other, old);
    WriteFile(listed, old);
    fs::create_symlink(song, link);
    // Both folders settled long ago, and each met once with no journal in it.
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "lists").c_str(), past, 0), 0);
    EXPECT_TRUE(RepairInterruptedSave(U16Path(listed)).empty());

    const Bytes fresh(5000, 0x33);
    for (const fs::path& through : {link, song}) {
        SCOPED_TRACE(through.string());
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "music").c_str(), past, 0), 0);
        EXPECT_TRUE(RepairInterruptedSave(U16Path(other)).empty());
        const auto j = JournalFor(song, 200, fresh);
        WriteFile(song, Overwritten(old, 200, fresh, 3384));
        const auto reports = RepairInterruptedSave(U16Path(through));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Outcome, TRepairOutcome::RolledBack);
        EXPECT_EQ(ReadFile(song), old);
    }
}

// ---------------------------------------------------------------- names and lengths

// 83 three-byte characters, "ab" and ".mp3": 255 bytes, the most a name may hold.
TEST_F(JournalTest, ANameOf255BytesIsSavedOnEveryRoad) {
    std::u16string stem;
    for (int i = 0; i < 83; ++i) stem += static_cast<char16_t>(0x4E00 + i);
    const std::string name = Utf16ToUtf8(stem) + "ab.mp3";
    ASSERT_EQ(name.size(), 255u);
    struct Case {
        const char* road;
        uint32_t padding;
        bool hardLink;
    } cases[] = {{"in place", 600, false}, {"by rename", 10, false}, {"into a hard-linked song", 10, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.road);
        for (const auto& n : NamesIn(dir.Path())) fs::remove(dir / n);
        const fs::path song = dir / name;
        WriteFile(song, Song(c.padding));
        if (c.hardLink) fs::create_hard_link(song, dir / "second.mp3");
        ASSERT_NO_THROW(SaveTitle(song, std::u16string(300, u'N')));
        TID3v2Class again(U16Path(song));
        EXPECT_EQ(dynamic_cast<TBaseTxxxFrame*>(again.FindFrame("TIT2"))->GetText(), std::u16string(300, u'N'));
        EXPECT_EQ(NamesIn(dir.Path()).size(), c.hardLink ? 2u : 1u);
    }
}

// The copy into a hard-linked song leaves it at its new length, shorter here (the
// ID3v1 block cut, a shorter title): the same bytes as the rename gives.
TEST_F(JournalTest, ACopyIntoAHardLinkedSongLeavesItAtItsNewLength) {
    const fs::path linked = dir / "linked.mp3", alone = dir / "alone.mp3";
    const Bytes old = Song(9000);
    WriteFile(linked, old);
    WriteFile(alone, old);
    fs::create_hard_link(linked, dir / "second.mp3");
    SaveTitle(linked, u"T", true);
    SaveTitle(alone, u"T", true);
    const Bytes now = ReadFile(linked);
    EXPECT_LT(now.size(), old.size() - 128);
    EXPECT_EQ(now, ReadFile(alone));
    EXPECT_EQ(ReadFile(dir / "second.mp3"), now);
}

// Whether bytes are whole UTF-8 characters.
bool WholeCharacters(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > bytes.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// A journal's name holds the hash of the song's whole name: songs of one stem, or
// whose long names differ only past the cut, each have their own. A name cut to the
// folder's limit is cut between characters, as near the limit as they allow.
TEST_F(JournalTest, JournalNamesKeepEachSongApartAndAreCutBetweenCharacters) {
    std::string euros;
    for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";
    const std::vector<std::string> songs = {"a.mp3", "a.MP3", "a.ogg", "a", "a.", ".a", "a.mp3.mp3",
                                            euros + "1.mp3", euros + "2.mp3"};
    std::set<std::string> names;
    for (const auto& song : songs) {
        const std::string name = BesideBaseName(song, kJournalSuffix, 100);
        EXPECT_TRUE(IsBesideBaseName(name, kJournalSuffix)) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), songs.size());
    for (int64_t limit = 60; limit <= 70; ++limit) {
        SCOPED_TRACE(limit);
        const std::string name = BesideBaseName(euros + ".mp3", kJournalSuffix, limit);
        EXPECT_LE(static_cast<int64_t>(name.size()), limit);
        EXPECT_GE(static_cast<int64_t>(name.size()), limit - 2);
        EXPECT_TRUE(WholeCharacters(name)) << name;
        EXPECT_TRUE(IsBesideBaseName(name, kJournalSuffix)) << name;
    }
}

// A header whose checksum holds but whose piece lengths or offsets reach near the
// largest number is no journal of the program's (and its check cannot overflow).
TEST_F(JournalTest, AHeaderWithPiecesBeyondEveryFileIsRefused) {
    constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
    const struct {
        int64_t offset, length, oldLength;
    } pieces[] = {{512, kMost, 0}, {0, 0, kMost}, {kMost - 10, 100, 100}, {kMost, 1, 0}};
    for (const auto& p : pieces) {
        SCOPED_TRACE(std::to_string(p.offset) + " " + std::to_string(p.length) + " " + std::to_string(p.oldLength));
        TJournalHeader h;
        h.SongName = "song.mp3";
        h.OldSize = h.NewSize = 4096;
        h.Pieces.push_back({p.offset, p.length, p.oldLength, {}, {}});
        const Bytes bytes = EncodeJournalHeader(h);
        TJournalHeader decoded;
        size_t size = 0;
        EXPECT_FALSE(DecodeJournalHeader(bytes.data(), bytes.size(), decoded, size));
    }
    // The same header with a piece a save makes is one.
    TJournalHeader h;
    h.SongName = "song.mp3";
    h.OldSize = h.NewSize = 4096;
    h.Pieces.push_back({512, 512, 512, {}, {}});
    const Bytes bytes = EncodeJournalHeader(h);
    size_t size = 0;
    EXPECT_TRUE(DecodeJournalHeader(bytes.data(), bytes.size(), h, size));
}

// ---------------------------------------------------------------- room

// Copy-on-write storage (nothing reserved ahead) nearly full: every road refuses before
// the song changes and names the cause.
TEST_F(JournalTest, ANearlyFullCopyOnWriteFileSystemLeavesTheSongWhole) {
    struct Case {
        const char* road;
        uint32_t padding;
        bool hardLink;
    } cases[] = {{"in place", 600, false}, {"into a hard-linked song", 10, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.road);
        for (const auto& n : NamesIn(dir.Path())) fs::remove(dir / n);
        const fs::path song = dir / "song.mp3";
        const Bytes old = Song(c.padding);
        WriteFile(song, old);
        if (c.hardLink) fs::create_hard_link(song, dir / "second.mp3");
        TID3v2Class tag(U16Path(song));
        dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(std::u16string(300, u'F'));
        MessageRecorder rec;
        g_copyOnWriteFull = true;
        try {
            tag.Save(0);
            ADD_FAILURE() << "the save did not fail";
        } catch (const Exception& e) {
            EXPECT_NE(Utf16ToUtf8(e.Message()).find("No space left on device"), std::string::npos) << e.what();
        }
        g_copyOnWriteFull = false;
        EXPECT_EQ(ReadFile(song), old);
        EXPECT_EQ(NamesIn(dir.Path()).size(), c.hardLink ? 2u : 1u);
        // Once there is room, the same object saves.
        ASSERT_NO_THROW(tag.Save(0));
    }
}

}  // namespace
