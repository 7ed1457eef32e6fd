// A journal cut at every length, or with a bit flipped in every byte (header, pieces,
// payload and trailer), beside a song left untouched or torn by its save: the
// repair writes only what the song's bytes and the journal's checksums prove, and
// never reports a torn song as untouched or finished.
#include <gtest/gtest.h>

#include <functional>

#include "id3/ID3v2Class.h"
#include "id3/JournalFile.h"
#include "id3/SaveJournal.h"
#include "platform/Streams.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

// What is decided is looked at here, not what reaches the disk: flushes cost nothing.
extern "C" int fsync(int) { return 0; }

namespace {

namespace fs = std::filesystem;

Bytes Song(size_t audio) {
    return Cat({Tag(3, Frame(3, "TIT2", Cat({B({0}), Str("Title"), B({0})})), 1200), FakeAudio(audio, 3)});
}

struct TJournalCase {
    const char* name;
    Bytes old, target;       // the song before the save, and what obeying the journal makes of a torn one
    Bytes torn;              // the song as the kill left it
    Bytes journal;
    TRepairOutcome repair;   // what obeying does to the torn song
};

class JournalCut : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureEngine();
        TakeRepairReports();
    }

    // The undo journal of two ranges, the first torn after two of its blocks.
    TJournalCase Undo() {
        TJournalCase c{"undo", Song(2000), {}, {}, {}, TRepairOutcome::RolledBack};
        WriteFile(song(), c.old);
        const Bytes first(1024, 0x4E), second(200, 0x3A);
        const auto at = [&](int64_t offset, size_t n) { return Bytes(c.old.begin() + offset, c.old.begin() + offset + static_cast<int64_t>(n)); };
        {
            TFileStream f(song().string(), fmOpenRead | fmShareDenyNone);
            WriteUndoJournal(f.Handle(), U16Path(song()), static_cast<int64_t>(c.old.size()),
                             {{512, at(512, first.size()), first}, {2500, at(2500, second.size()), second}});
        }
        c.target = c.old;
        c.torn = c.old;
        std::copy(first.begin(), first.begin() + 512, c.torn.begin() + 512);
        c.journal = TakeJournal();
        return c;
    }

    // The redo journal of a copy that grows the song, torn after two of its blocks.
    TJournalCase Redo() {
        TJournalCase c{"redo", Song(1500), Song(2000), {}, {}, TRepairOutcome::RolledForward};
        std::fill(c.target.begin() + 20, c.target.begin() + 900, 0x61);
        WriteFile(song(), c.old);
        {
            TFileStream f(song().string(), fmOpenRead | fmShareDenyNone);
            TCopyJournal journal(f.Handle(), U16Path(song()));
            journal.Content().Write(c.target.data(), static_cast<int64_t>(c.target.size()));
            journal.Seal();
        }
        c.torn = c.old;
        std::copy(c.target.begin(), c.target.begin() + 1024, c.torn.begin());
        c.journal = TakeJournal();
        return c;
    }

    Bytes TakeJournal() {
        const Bytes bytes = ReadFile(journal());
        fs::remove(journal());
        return bytes;
    }

    fs::path song() const { return dir / "song.mp3"; }
    std::string journal() const { return BesideName(song().string(), kJournalSuffix); }

    // A new file each time: a file cut to nothing and written again is flushed by
    // some file systems when it is closed, which would make the test slow.
    static void Put(const fs::path& path, const Bytes& bytes) {
        fs::remove(path);
        WriteFile(path, bytes);
    }

    // The song left as state, the journal as bytes, met once: what may come of it.
    void Meet(const TJournalCase& c, const Bytes& state, const Bytes& bytes, const std::string& what) {
        Put(song(), state);
        Put(journal(), bytes);
        const auto reports = RepairInterruptedSave(U16Path(song()));
        const Bytes now = ReadFile(song());
        const bool torn = state != c.old;
        const TRepairOutcome outcome = reports.empty() ? TRepairOutcome::LeftAlone : reports[0].Outcome;
        const bool proven = now == state || (torn && now == c.target && outcome == c.repair);
        const bool saidWhole = outcome == TRepairOutcome::NeverTouched || outcome == TRepairOutcome::AlreadyNew;
        // A torn song the journal cannot prove is named as possibly damaged.
        const bool unsaid = torn && now == state && !reports.empty() && outcome != TRepairOutcome::LeftAlone && outcome != TRepairOutcome::NotOurs &&
                            Utf16ToUtf8(reports[0].Cause).find("the song may be damaged") == std::string::npos;
        if ((!proven || (torn && saidWhole) || unsaid || reports.size() > 1) && ++failures_ <= 10)
            ADD_FAILURE() << c.name << (torn ? ", torn, " : ", untouched, ") << what << ": outcome "
                          << static_cast<int>(outcome) << (now == state ? "" : ", the song was written");
        fs::remove(journal());
    }

    TempDir dir;
    int failures_ = 0;
};

// Every byte of the header (and the start of the payload) and the trailer;
// every fifth of the payload between them, so that the test stays quick.
bool Sampled(size_t at, size_t size) { return at < 700 || at + 400 >= size || at % 5 == 0; }

TEST_F(JournalCut, ACutOrDamagedJournalLeadsOnlyToWhatTheSongProves) {
    for (const TJournalCase& c : {Undo(), Redo()}) {
        SCOPED_TRACE(c.name);
        for (const Bytes& state : {c.torn, c.old}) {
            // Whole, it is obeyed.
            WriteFile(song(), state);
            WriteFile(journal(), c.journal);
            const auto reports = RepairInterruptedSave(U16Path(song()));
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].Outcome, state == c.old ? TRepairOutcome::NeverTouched : c.repair);
            EXPECT_EQ(ReadFile(song()), state == c.old ? c.old : c.target);
            for (size_t length = 0; length < c.journal.size(); ++length)
                if (Sampled(length, c.journal.size()))
                    Meet(c, state, Bytes(c.journal.begin(), c.journal.begin() + static_cast<ptrdiff_t>(length)),
                     "cut at " + std::to_string(length));
            for (size_t at = 0; at < c.journal.size(); ++at) {
                if (!Sampled(at, c.journal.size())) continue;
                Bytes flipped = c.journal;
                flipped[at] ^= static_cast<uint8_t>(1u << (at % 8));
                Meet(c, state, flipped, "bit " + std::to_string(at % 8) + " of byte " + std::to_string(at) + " flipped");
            }
        }
    }
}

}  // namespace
