// The repair's own system calls: a read of the journal or the song that fails or comes
// back short at any of the repair's reads decides nothing (both files stay as they
// are, the report names the read error, the next meeting repairs), and the repair
// flushes the song before it removes the journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "id3/JournalFile.h"
#include "id3/SaveJournal.h"
#include "platform/Streams.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace {

// How the read the stand-in stops goes wrong.
enum class TReadFault { None, Error, EndOfFile, Half, Interrupted };

bool g_counting = false;
long g_reads = 0;         // reads counted so far
long g_faultAt = -1;      // the read that goes wrong
TReadFault g_fault = TReadFault::None;
bool g_recording = false;
std::vector<std::string> g_calls;  // flushes and removals, with their file's name

std::string NameBehind(int fd) {
    char link[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    return n > 0 ? BaseNameOf(std::string(link, static_cast<size_t>(n))) : std::string();
}

ssize_t Read(int fd, void* buffer, size_t count, off_t offset) {
    if (g_counting && g_reads++ == g_faultAt) {
        switch (g_fault) {
            case TReadFault::Error: errno = EIO; return -1;
            case TReadFault::EndOfFile: return 0;
            case TReadFault::Interrupted: errno = EINTR; return -1;
            case TReadFault::Half: count = std::max<size_t>(1, count / 2); break;
            case TReadFault::None: break;
        }
    }
    return static_cast<ssize_t>(syscall(SYS_pread64, fd, buffer, count, offset));
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) { return Read(fd, buffer, count, offset); }
extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) { return Read(fd, buffer, count, offset); }
extern "C" int fsync(int fd) {
    if (g_recording) g_calls.push_back("flush " + NameBehind(fd));
    return static_cast<int>(syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
    if (g_recording) g_calls.push_back("flush " + NameBehind(fd));
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}
extern "C" int unlink(const char* path) noexcept {
    if (g_recording) g_calls.push_back("remove " + BaseNameOf(path));
    return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

namespace {

namespace fs = std::filesystem;

Bytes Text(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

Bytes Song() {
    return Cat({Tag(3, Frame(3, "TIT2", Text("Title")), 3000), FakeAudio(20000, 3), V1Block("t", "a", "b", "1999", "c", 1, 2)});
}

Bytes Changed(Bytes b, size_t at, size_t count, uint8_t value) {
    std::fill(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + count), value);
    return b;
}

// A song left by an interrupted save, with its journal: what the song holds, and what
// the repair makes of it.
struct TLeftover {
    const char* name;
    std::function<void(const fs::path& song)> make;  // writes the song and its journal
    Bytes repaired;
    TRepairOutcome outcome;
};

// An in-place save of two ranges (the second one an ID3v1 block appended) stopped
// after it wrote the first: the song holds new bytes there.
void TornUndo(const fs::path& song, const Bytes& old, bool finished) {
    WriteFile(song, old);
    const Bytes v1 = V1Block("new", "a", "b", "2000", "c", 1, 2);
    {
        TFileStream f(song.string(), fmOpenRead | fmShareDenyNone);
        WriteUndoJournal(f.Handle(), U16Path(song), static_cast<int64_t>(old.size() + v1.size()),
                         {{512, Bytes(old.begin() + 512, old.begin() + 1536), Bytes(1024, 0x42)},
                          {static_cast<int64_t>(old.size()), {}, v1}});
    }
    WriteFile(song, finished ? Cat({Changed(old, 512, 1024, 0x42), v1}) : Changed(old, 512, 512, 0x42));
}

// A copy into the song (its content the new file) stopped after its first 512 bytes.
void TornRedo(const fs::path& song, const Bytes& old, const Bytes& fresh) {
    WriteFile(song, old);
    {
        TFileStream f(song.string(), fmOpenRead | fmShareDenyNone);
        TCopyJournal journal(f.Handle(), U16Path(song));
        journal.Content().Write(fresh.data(), static_cast<int64_t>(fresh.size()));
        journal.Seal();
    }
    Bytes torn = old;
    std::copy(fresh.begin(), fresh.begin() + 512, torn.begin());
    WriteFile(song, torn);
}

std::vector<TLeftover> Leftovers() {
    const Bytes old = Song();
    const Bytes fresh = Changed(old, 100, 3000, 0x24);
    return {
        {"in place, torn", [=](const fs::path& s) { TornUndo(s, old, false); }, old, TRepairOutcome::RolledBack},
        {"in place, finished", [=](const fs::path& s) { TornUndo(s, old, true); },
         Cat({Changed(old, 512, 1024, 0x42), V1Block("new", "a", "b", "2000", "c", 1, 2)}), TRepairOutcome::AlreadyNew},
        {"a copy, torn", [=](const fs::path& s) { TornRedo(s, old, fresh); }, fresh, TRepairOutcome::RolledForward},
    };
}

class RepairReads : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureEngine();
        TakeRepairReports();
    }
    void TearDown() override {
        g_counting = g_recording = false;
        g_faultAt = -1;
    }
    std::vector<TRepairReport> Meet(long faultAt, TReadFault fault) {
        g_reads = 0;
        g_faultAt = faultAt;
        g_fault = fault;
        g_counting = true;
        auto reports = RepairInterruptedSaves(U16Path(dir.Path()));
        g_counting = false;
        return reports;
    }
    TempDir dir;
};

// Every read of the meeting fails in turn, or ends early: the song and its journal
// stay byte for byte, the report says which file could not be read, and the next
// meeting repairs. A read cut in half and finished by the next one, or interrupted
// once, is no failure at all.
TEST_F(RepairReads, AReadThatFailsDecidesNothing) {
    const fs::path song = dir / "song.mp3";
    for (const TLeftover& left : Leftovers()) {
        SCOPED_TRACE(left.name);
        left.make(song);
        const long reads = [&] {
            Meet(-1, TReadFault::None);
            return g_reads;
        }();
        ASSERT_EQ(ReadFile(song), left.repaired);
        ASSERT_GT(reads, 1);
        const struct {
            TReadFault fault;
            bool decides;
        } faults[] = {{TReadFault::Error, false}, {TReadFault::EndOfFile, false}, {TReadFault::Half, true},
                      {TReadFault::Interrupted, true}};
        long leftAlone = 0;
        for (long at = 0; at < reads; ++at) {
            for (const auto& f : faults) {
                SCOPED_TRACE("read " + std::to_string(at) + ", fault " + std::to_string(static_cast<int>(f.fault)));
                left.make(song);
                const Bytes songBefore = ReadFile(song);
                const std::vector<std::string> names = NamesIn(dir.Path());
                ASSERT_EQ(names.size(), 2u);
                const Bytes journalBefore = ReadFile(dir / names[0]);
                const auto reports = Meet(at, f.fault);
                ASSERT_EQ(reports.size(), 1u);
                // A read that only looks for the song may fail without harm: the
                // decision reads again, and decides from what it read.
                if (f.decides || reports[0].Outcome == left.outcome) {
                    EXPECT_EQ(reports[0].Outcome, left.outcome);
                    EXPECT_EQ(ReadFile(song), left.repaired);
                    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"song.mp3"});
                    continue;
                }
                ++leftAlone;
                EXPECT_EQ(reports[0].Outcome, TRepairOutcome::LeftAlone);
                EXPECT_NE(Utf16ToUtf8(reports[0].Cause).find("could not be"), std::string::npos) << Utf16ToUtf8(reports[0].Cause);
                EXPECT_EQ(Utf16ToUtf8(reports[0].Song), song.string());
                EXPECT_EQ(ReadFile(song), songBefore);
                EXPECT_EQ(NamesIn(dir.Path()), names);
                EXPECT_EQ(ReadFile(dir / names[0]), journalBefore);
                // The read works again: the next meeting decides.
                const auto next = Meet(-1, TReadFault::None);
                ASSERT_EQ(next.size(), 1u);
                EXPECT_EQ(next[0].Outcome, left.outcome);
                EXPECT_EQ(ReadFile(song), left.repaired);
                EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"song.mp3"});
            }
        }
        // Every read of the decision left everything alone.
        EXPECT_GE(leftAlone, 2 * (reads - 1));
    }
}

// The song is flushed, whole, before its journal goes: a power cut between the two
// finds the song repaired or the journal still there.
TEST_F(RepairReads, TheSongIsFlushedBeforeItsJournalGoes) {
    const fs::path song = dir / "song.mp3";
    for (const TLeftover& left : Leftovers()) {
        SCOPED_TRACE(left.name);
        left.make(song);
        const std::string journal = BaseNameOf(BesideName(song.string(), kJournalSuffix));
        g_calls.clear();
        g_recording = true;
        const auto reports = RepairInterruptedSaves(U16Path(dir.Path()));
        g_recording = false;
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Outcome, left.outcome);
        EXPECT_EQ(g_calls, (std::vector<std::string>{"flush song.mp3", "remove " + journal}));
    }
}

}  // namespace
