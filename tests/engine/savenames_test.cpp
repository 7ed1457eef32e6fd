// The files a save makes beside its song have one name each, derived from the song's:
// where a file (of any kind) already holds it, the save fails naming that file, its
// owner and what the user can do about it (also as the innermost cause, which the
// application shows), and neither that file, nor what a link there points to, nor the
// song changes.
// The journal and the new file are the user's alone (mode 0600) whatever the umask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <functional>

#include "id3/ID3v2Class.h"
#include "id3/JournalFile.h"
#include "id3/SaveJournal.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "support/SystemCalls.h"
#include "support/TestSupport.h"

namespace {
bool g_noNameless = false;  // the file system has no nameless files (vfat, exfat)
}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    if (RefusedAsNameless(flags, g_noNameless)) return -1;
    va_list ap;
    va_start(ap, flags);
    const int fd = SystemOpen(path, flags, ap);
    va_end(ap);
    return fd;
}

namespace {

namespace fs = std::filesystem;

Bytes Text(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

// A 2.3 tag with a title and padding, audio and an ID3v1 block.
Bytes Song(uint32_t padding) {
    return Cat({Tag(3, Frame(3, "TIT2", Text("Title")), padding), FakeAudio(20000, 3),
                V1Block("t", "a", "b", "1999", "c", 1, 2)});
}

fs::path BesideFile(const fs::path& song, const char* suffix) { return BesideName(song.string(), suffix); }

std::string UserName(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : "the user with number " + std::to_string(uid);
}

// What stands under the taken name, and how to tell that it is untouched.
struct TTaker {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& victim)> make;
    std::function<void(const fs::path& at, const fs::path& victim)> check;
};

const Bytes kVictim = Str("another file of the user's, which nothing may write");

std::vector<TTaker> Takers() {
    return {
        {"a file",
         [](const fs::path& at, const fs::path&) { WriteFile(at, Str("the user's own notes")); },
         [](const fs::path& at, const fs::path&) {
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
             EXPECT_EQ(ReadFile(at), Str("the user's own notes"));
         }},
        {"a link to another file",
         [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); },
         [](const fs::path& at, const fs::path& victim) {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status(at)));
             EXPECT_EQ(fs::read_symlink(at), victim);
         }},
        {"a link to nowhere",
         [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim.string() + ".gone", at); },
         [](const fs::path& at, const fs::path& victim) {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status(at)));
             EXPECT_FALSE(fs::exists(victim.string() + ".gone"));
         }},
        {"a folder",
         [](const fs::path& at, const fs::path&) { fs::create_directory(at); },
         [](const fs::path& at, const fs::path&) {
             EXPECT_TRUE(fs::is_directory(fs::symlink_status(at)));
             EXPECT_TRUE(fs::is_empty(at));
         }},
    };
}

struct TRoad {
    const char* name;
    uint32_t padding;
    std::u16string title;
    bool hardLink;
    const char* taken;  // the suffix of the name that is taken
};

std::vector<TRoad> Roads() {
    const std::u16string grown(400, u'L');
    return {
        // One write would carry it whole: without a journal it could be written, but
        // a file under the journal's name may be a journal still to be obeyed.
        {"in place, the journal's name", 600, u"Title grown", false, kJournalSuffix},
        {"by rename, the journal's name", 100, grown, false, kJournalSuffix},
        {"by rename, the new file's name", 100, grown, false, kNewFileSuffix},
        {"into a hard-linked song, the journal's name", 100, grown, true, kJournalSuffix},
    };
}

class SaveNames : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        EnsureEngine();
        g_noNameless = GetParam();
    }
    void TearDown() override { g_noNameless = false; }
    TempDir dir;
};

TEST_P(SaveNames, ANameTakenByAnyFileFailsTheSaveAndNothingChanges) {
    const fs::path song = dir / "song.mp3", victim = dir / "victim.txt";
    for (const auto& road : Roads()) {
        for (const auto& taker : Takers()) {
            SCOPED_TRACE(std::string(road.name) + ", " + taker.name);
            for (const auto& name : NamesIn(dir.Path())) fs::remove_all(dir / name);
            const Bytes before = Song(road.padding);
            WriteFile(song, before);
            WriteFile(victim, kVictim);
            if (road.hardLink) fs::create_hard_link(song, dir / "second.mp3");
            const fs::path taken = BesideFile(song, road.taken);
            taker.make(taken, victim);
            // Another user's where the test may give files away.
            const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
            ASSERT_EQ(::lchown(taken.c_str(), owner, static_cast<gid_t>(-1)), 0);
            const auto names = NamesIn(dir.Path());

            TID3v2Class tag(U16Path(song));
            dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(road.title);
            MessageRecorder rec;
            std::string message, cause;
            try {
                tag.Save(0);
            } catch (const EMortelSaveException& e) {
                message = Utf16ToUtf8(e.Message());
                cause = InnermostMessage(std::current_exception());
            }
            const std::string what = road.taken == std::string(kJournalSuffix) ? "journal" : "new file";
            EXPECT_EQ(message, "A file stands under the name the save needs for its " + what + ": " + taken.string() +
                                   ". It belongs to " + UserName(owner) +
                                   ". The program leaves it untouched; remove it or move it elsewhere, then save again.");
            EXPECT_EQ(cause, message);
            ASSERT_EQ(rec.texts.size(), 1u);
            EXPECT_EQ(Utf16ToUtf8(rec.texts[0]), "13: " + message);
            EXPECT_EQ(ReadFile(song), before);
            EXPECT_EQ(ReadFile(victim), kVictim);
            EXPECT_EQ(NamesIn(dir.Path()), names);
            taker.check(taken, victim);
        }
    }
}

// Whatever the umask lets through (everything, or not even the user's own writing),
// a journal and a new file are made readable and writable by the user alone.
TEST_P(SaveNames, JournalsAndNewFilesAreTheUsersAloneWhateverTheUmask) {
    const fs::path song = dir / "song.mp3";
    WriteFile(song, Song(600));
    const auto modeOf = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        const mode_t previous = ::umask(mask);
        TFileStream f(song.string(), fmOpenReadWrite | fmShareDenyNone);
        {
            TUndoRange r{100, Bytes(50, 0), Bytes(50, 1)};
            auto journal = WriteUndoJournal(f.Handle(), U16Path(song), static_cast<int64_t>(ReadFile(song).size()), {r});
            EXPECT_EQ(modeOf(BesideFile(song, kJournalSuffix)), 0600u);
            journal->Remove();
        }
        {
            TReplacementFile file(f.Handle(), U16Path(song), Bytes(10, 7));
            file.Complete();
            EXPECT_EQ(modeOf(BesideFile(song, kNewFileSuffix)), 0600u);
            EXPECT_EQ(modeOf(BesideFile(song, kJournalSuffix)), 0600u);
            file.Drop();
        }
        {
            TCopyJournal copy(f.Handle(), U16Path(song));
            copy.Content().Write("new content", 11);
            copy.Seal();
            EXPECT_EQ(modeOf(BesideFile(song, kJournalSuffix)), 0600u);
            copy.Drop();
        }
        ::umask(previous);
        EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"song.mp3"});
    }
}

// The one name is the same whether the folder's name limit is asked or not (a load
// looks a short name up without asking), and always within that limit.
TEST(SaveNamesOne, TheNameIsTheSameWithAndWithoutTheFolderLimit) {
    TempDir dir;
    const std::string folder = dir.Path().string();
    const int64_t limit = FolderNameLimit(folder);
    std::string accented;
    while (accented.size() < 250) accented += "\xC3\xA9";  // é, two bytes each
    for (const std::string& name : {std::string("song.mp3"), std::string(110, 'a') + ".mp3",
                                    std::string(108, 'b') + ".mp3", std::string(109, 'c') + ".mp3",
                                    std::string(200, 'd') + ".mp3", std::string(251, 'e') + ".mp3", accented}) {
        for (const char* suffix : {kJournalSuffix, kNewFileSuffix}) {
            SCOPED_TRACE(name.size());
            const std::string base = BesideBaseName(name, suffix, limit);
            EXPECT_EQ(BesideName(folder + "/" + name, suffix), folder + "/" + base);
            EXPECT_LE(static_cast<int64_t>(base.size()), limit);
        }
    }
}

// The folder part of the one name is the song's folder as written, followed by one
// slash: "./" for a bare name, "/" for a song in the root however it is written.
TEST(SaveNamesOne, TheNameStandsInTheSongsFolderHoweverThePathIsWritten) {
    const struct {
        std::string path, folder, name;
    } cases[] = {
        {"song.mp3", "./", "song.mp3"},       {"/song.mp3", "/", "song.mp3"},
        {"//song.mp3", "/", "song.mp3"},      {"a/song.mp3", "a/", "song.mp3"},
        {"a//song.mp3", "a//", "song.mp3"},   {"/x/y/song.mp3", "/x/y/", "song.mp3"},
        {"/x/.hidden", "/x/", ".hidden"},     {"/x/no extension", "/x/", "no extension"},
        {"/x/two.dots.mp3", "/x/", "two.dots.mp3"},
    };
    for (const auto& c : cases) {
        for (const char* suffix : {kJournalSuffix, kNewFileSuffix}) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(BesideName(c.path, suffix), c.folder + BesideBaseName(c.name, suffix, 255));
        }
    }
    // The stem is the name up to its last dot, unless the name starts with its only dot.
    EXPECT_EQ(BesideBaseName("two.dots.mp3", kJournalSuffix, 255).rfind(".two.dots.", 0), 0u);
    EXPECT_EQ(BesideBaseName(".hidden", kJournalSuffix, 255).rfind("..hidden.", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SaveNames, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NoNamelessFiles" : "NamelessFiles"; });

}  // namespace
