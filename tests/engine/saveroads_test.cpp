// Which road a save takes and what each road does last: a change is written in place
// only when one write carries it whole; a second program's write during the save is
// never overwritten; room to grow is found before the file is touched; a save that
// cannot append its ID3v1 block writes nothing and may be tried again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/SaveRoads.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

namespace {
int g_fsyncs = 0;                   // fsync calls so far
int g_otherWritesAtFsync = -1;      // the fsync call (counted from 0) at which another program writes
std::function<void()> g_other;      // what the other program does
bool g_failFsync = false;
ino_t g_failCloseOf = 0;            // a close of this file reports an error (after closing it)

void OtherProgramWrites() {
    if (!g_other) return;
    auto other = std::move(g_other);
    g_other = nullptr;
    other();
}
}  // namespace

extern "C" int fsync(int fd) {
    if (g_fsyncs++ == g_otherWritesAtFsync) OtherProgramWrites();
    if (g_failFsync) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int close(int fd) {
    struct stat st;
    const bool fail = g_failCloseOf != 0 && ::fstat(fd, &st) == 0 && st.st_ino == g_failCloseOf;
    const int r = static_cast<int>(syscall(SYS_close, fd));
    if (!fail) return r;
    errno = EIO;
    return -1;
}

namespace {

namespace fs = std::filesystem;

Bytes Text(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

Bytes Picture(size_t n) {
    Bytes b(n);
    uint32_t x = 99;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// A 2.3 tag with a title and, when asked, a picture after it, room to spare, audio
// and (when asked) an ID3v1 block.
Bytes Song(size_t pictureBytes, bool v1 = true) {
    Bytes frames = Frame(3, "TIT2", Text("Title"));
    if (pictureBytes > 0)
        frames = Cat({frames, Frame(3, "APIC", Cat({B({0}), Str("image/png"), B({0, 3, 0}), Picture(pictureBytes)}))});
    Bytes song = Cat({Tag(3, frames, 600), FakeAudio(20000)});
    if (v1) song = Cat({song, V1Block("t", "a", "b", "1999", "c", 1, 2)});
    return song;
}

uint32_t TagSizeOf(const Bytes& file) {
    return (uint32_t(file[6]) << 21) | (uint32_t(file[7]) << 14) | (uint32_t(file[8]) << 7) | file[9];
}

ino_t Inode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ino;
}

void SetTitle(TID3v2Class& tag, const std::u16string& title) {
    dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(title);
}

TID3v1Tag& V1Of(TID3v2Class& tag) {
    if (!tag.GetV1Tag()) tag.AddFrame(CreateFrameByName("TAG"));
    return *tag.GetV1Tag();
}

class SaveRoads : public ::testing::Test {
protected:
    void SetUp() override { EnsureEngine(); }
    void TearDown() override {
        g_otherWritesAtFsync = -1;
        g_other = nullptr;
        g_failFsync = false;
        g_failCloseOf = 0;
    }
    TempDir dir;
};

// ---------------------------------------------------------------- the road

// In place whenever the tag keeps its size (the frames fit with at most 4096 bytes to
// spare), the ID3v1 block written, appended or cut with it; a new file only when the
// tag must grow past its padding.
TEST_F(SaveRoads, InPlaceWheneverTheTagKeepsItsSize) {
    struct Case {
        const char* name;
        size_t picture;
        std::function<void(TID3v2Class&)> change;
        bool inPlace;
    } cases[] = {
        {"same-length title before a picture", 3 << 20, [](TID3v2Class& t) { SetTitle(t, u"Tilde"); }, true},
        {"longer title before a picture", 3 << 20, [](TID3v2Class& t) { SetTitle(t, u"A much longer title"); }, true},
        {"longer title, nothing large after it", 0, [](TID3v2Class& t) { SetTitle(t, u"A much longer title"); }, true},
        {"title and ID3v1 block", 3 << 20, [](TID3v2Class& t) { SetTitle(t, u"Tilde"); V1Of(t).SetTitle("new"); }, true},
        {"ID3v1 block alone", 3 << 20, [](TID3v2Class& t) { V1Of(t).SetTitle("new"); }, true},
        {"ID3v1 block cut", 3 << 20, [](TID3v2Class& t) { t.GetV1Tag()->Deleted = true; }, true},
        {"title past the padding", 3 << 20, [](TID3v2Class& t) { SetTitle(t, std::u16string(900, u'L')); }, false},
    };
    std::vector<fs::path> files;
    for (const auto& c : cases) {
        const fs::path file = dir / (std::string(c.name) + ".mp3");
        const Bytes before = Song(c.picture);
        WriteFile(file, before);
        const ino_t inode = Inode(file);
        {
            TID3v2Class tag(U16Path(file));
            c.change(tag);
            tag.Save(0);
        }
        const Bytes after = ReadFile(file);
        EXPECT_EQ(Inode(file) == inode, c.inPlace) << c.name;
        EXPECT_EQ(TagSizeOf(after) == TagSizeOf(before), c.inPlace) << c.name;
        EXPECT_EQ(AudioOf(after), AudioOf(before)) << c.name;
        files.push_back(file);
        EXPECT_EQ(NamesIn(dir.Path()).size(), files.size()) << c.name << ": a file of the save remains";
    }
    const auto tags = ReadTagsWithOracle(files);
    ASSERT_EQ(tags.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        ASSERT_TRUE(tags[i].Ok) << cases[i].name << tags[i].Error;
        const bool picture = std::any_of(tags[i].Frames.begin(), tags[i].Frames.end(),
                                         [](const OracleFrame& f) { return f.Id == "APIC"; });
        EXPECT_EQ(picture, cases[i].picture > 0) << cases[i].name;
    }
}

TEST_F(SaveRoads, InPlaceWriteIsFlushedAndAFailingFlushOrCloseIsReported) {
    for (bool* fault : {&g_failFsync, static_cast<bool*>(nullptr)}) {
        const fs::path file = dir / "song.mp3";
        WriteFile(file, Song(0));
        TID3v2Class tag(U16Path(file));
        SetTitle(tag, u"Tilde");
        MessageRecorder rec;
        if (fault) *fault = true;
        else g_failCloseOf = Inode(file);
        EXPECT_ANY_THROW(tag.Save(0)) << (fault ? "failing flush" : "failing close");
        g_failFsync = false;
        g_failCloseOf = 0;
        EXPECT_FALSE(rec.texts.empty());
    }
}

// What a save would change, seen without changing the file: only the bytes that
// differ, beyond the old end, or cut off count.
TEST_F(SaveRoads, PendingWritesGiveOnlyTheBytesThatChange) {
    const fs::path file = dir / "f";
    WriteFile(file, Bytes(10000, 'a'));
    struct Case {
        const char* name;
        std::function<void(TPendingWrites&)> writes;
        std::vector<std::pair<int64_t, int64_t>> runs;  // offset, count
        int64_t size;
        bool whole;
    } cases[] = {
        {"same bytes", [](TPendingWrites& w) { w.SetPosition(100); w.WriteBuffer(Bytes(50, 'a').data(), 50); }, {}, 10000, true},
        {"a few bytes", [](TPendingWrites& w) { w.SetPosition(100); w.WriteBuffer(Str("aXaaY").data(), 5); }, {{101, 4}}, 10000, true},
        {"far apart", [](TPendingWrites& w) { w.SetPosition(10); w.WriteByte('X'); w.SetPosition(9000); w.WriteByte('Y'); },
         {{10, 1}, {9000, 1}}, 10000, false},
        {"across a block border", [](TPendingWrites& w) { w.SetPosition(4090); w.WriteBuffer(Bytes(10, 'Z').data(), 10); },
         {{4090, 10}}, 10000, false},
        {"appended", [](TPendingWrites& w) { w.SetPosition(10000); w.WriteBuffer(Bytes(100, 'a').data(), 100); }, {{10000, 100}}, 10100, true},
        // Bytes at the old end's either side: those before it count only where they
        // differ, those past it always.
        {"across the old end", [](TPendingWrites& w) { w.SetPosition(9996); w.WriteBuffer(Str("aaXaaa").data(), 6); },
         {{9998, 4}}, 10002, true},
        {"cut", [](TPendingWrites& w) { w.SetSize(9872); }, {}, 9872, true},
        {"cut and changed", [](TPendingWrites& w) { w.SetSize(9872); w.SetPosition(0); w.WriteByte('X'); }, {{0, 1}}, 9872, false},
    };
    for (const auto& c : cases) {
        TFileStream f(file.string(), fmOpenRead | fmShareDenyNone);
        TPendingWrites pending(f);
        c.writes(pending);
        const auto runs = pending.Changes(kWholeWriteBlock);
        std::vector<std::pair<int64_t, int64_t>> got;
        for (const auto& r : runs) got.emplace_back(r.Offset, r.Count);
        EXPECT_EQ(got, c.runs) << c.name;
        EXPECT_EQ(pending.Size(), c.size) << c.name;
        EXPECT_EQ(IsOneWholeWrite(runs, pending.OldSize(), pending.Size()), c.whole) << c.name;
        EXPECT_EQ(ReadFile(file), Bytes(10000, 'a')) << c.name;
    }
}

// The identity an in-place save leaves is what the next save of the same object
// proves the song by: with a tag area too large to hold (a picture in it) and with a
// small one, a second and a third save in place go through and keep every change.
TEST_F(SaveRoads, SavesAgainAfterAnInPlaceSaveWhateverTheTagAreaSize) {
    for (const size_t picture : {size_t{0}, size_t{3} << 20}) {
        const fs::path file = dir / "song.mp3";
        WriteFile(file, Song(picture));
        const ino_t inode = Inode(file);
        TID3v2Class tag(U16Path(file));
        for (const std::u16string title : {u"Tilde", u"Tildf", u"Tildg"}) {
            SetTitle(tag, title);
            EXPECT_NO_THROW(tag.Save(0)) << picture;
            TID3v2Class again(U16Path(file));
            auto* t = dynamic_cast<TBaseTxxxFrame*>(again.FindFrame("TIT2"));
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->GetText(), title) << picture;
        }
        EXPECT_EQ(Inode(file), inode) << picture;
    }
}

// ---------------------------------------------------------------- another program writes

// A frame whose rendering lets another program write first: the moment after the
// save's first look at the file.
class TRenderHookFrame : public TTXXXFrame {
public:
    bool SaveToStream(TStream& stream, uint16_t version) override {
        OtherProgramWrites();
        return TTXXXFrame::SaveToStream(stream, version);
    }
};

TEST_F(SaveRoads, AnotherProgramsWriteDuringTheSaveIsNeverOverwritten) {
    const Bytes theirs = Cat({Tag(3, Frame(3, "TIT2", Text("Theirs")), 100), FakeAudio(7000)});
    enum Road { InPlace, RenameOver, IntoOriginal };
    for (Road road : {InPlace, RenameOver, IntoOriginal}) {
        const fs::path file = dir / "song.mp3", link = dir / "second name.mp3";
        const auto save = [&](bool withHookFrame) {
            TID3v2Class tag(U16Path(file));
            if (withHookFrame) {
                auto* f = new TRenderHookFrame();
                f->SetValue(u"x");
                tag.AddFrame(f);
            }
            SetTitle(tag, road == InPlace ? u"Tilde" : std::u16string(900, u'L'));
            tag.Save(0);
        };
        const auto fresh = [&] {
            fs::remove(link);
            WriteFile(file, Song(0));
            if (road == IntoOriginal) fs::create_hard_link(file, link);
        };
        // The moments: while the tag is rendered, and at every flush of the save.
        fresh();
        g_fsyncs = 0;
        save(false);
        const int flushes = g_fsyncs;
        for (int moment = -1; moment < flushes; ++moment) {
            fresh();
            g_fsyncs = 0;
            g_otherWritesAtFsync = moment;
            bool wrote = false;
            g_other = [&] {
                WriteFile(file, theirs);
                wrote = true;
            };
            try {
                save(moment < 0);
            } catch (const EMortelSaveException& e) {
                EXPECT_NE(Utf16ToUtf8(e.Message()).find("was changed by another program"), std::string::npos)
                    << Utf16ToUtf8(e.Message());
            }
            g_otherWritesAtFsync = -1;
            ASSERT_TRUE(wrote) << "road " << road << " moment " << moment;
            EXPECT_EQ(ReadFile(file), theirs) << "road " << road << " moment " << moment;
            EXPECT_EQ(NamesIn(dir.Path()).size(), road == IntoOriginal ? 2u : 1u) << "road " << road << " moment " << moment;
        }
    }
}

// Another program that rewrites a byte of the title in place (the size kept) and
// puts the modification time back, after the save's first look: while the tag is
// rendered, or while the journal is made durable (the folder's flush, the last moment
// before the song changes). The last look still sees it, and nothing of the save
// reaches the song.
TEST_F(SaveRoads, ASameSizeWriteWithItsTimePutBackAfterTheFirstLookIsNeverOverwritten) {
    const fs::path file = dir / "song.mp3";
    for (const int moment : {-1, 0}) {
        WriteFile(file, Song(0));
        TID3v2Class tag(U16Path(file));
        if (moment < 0) {
            auto* f = new TRenderHookFrame();
            f->SetValue(u"x");
            tag.AddFrame(f);
        }
        SetTitle(tag, u"Tilde");
        Bytes theirs = ReadFile(file);
        ASSERT_EQ(theirs[21], 'T');
        theirs[21] = 'X';  // "Title" becomes "Xitle"
        g_fsyncs = 0;
        g_otherWritesAtFsync = moment;
        bool wrote = false;
        g_other = [&] {
            struct stat st {};
            const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fstat(fd, &st), 0);
            ASSERT_EQ(::pwrite(fd, "X", 1, 21), 1);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(::futimens(fd, times), 0);
            ::close(fd);
            wrote = true;
        };
        try {
            tag.Save(0);
            ADD_FAILURE() << "no exception at moment " << moment;
        } catch (const EMortelSaveException& e) {
            EXPECT_NE(Utf16ToUtf8(e.Message()).find("was changed by another program"), std::string::npos)
                << Utf16ToUtf8(e.Message());
        }
        g_otherWritesAtFsync = -1;
        g_other = nullptr;
        ASSERT_TRUE(wrote) << "moment " << moment;
        EXPECT_EQ(ReadFile(file), theirs) << "moment " << moment;
        EXPECT_EQ(NamesIn(dir.Path()).size(), 1u) << "moment " << moment;
    }
}

// ---------------------------------------------------------------- room to grow

// Room for the new file beside the song but not for the song to grow: writing into
// the song must fail before its first byte changes.
TEST_F(SaveRoads, NoRoomForTheSongToGrowIsFoundBeforeItIsTouched) {
    const fs::path mnt = dir / "small";
    fs::create_directory(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    const auto grow = [](const fs::path& song) {
        TID3v2Class tag(U16Path(song));
        auto* f = new TTXXXFrame();
        f->SetValue(std::u16string(70000, u'g'));
        tag.AddFrame(f);
        tag.Save(0);
    };
    const Bytes before = Song(1 << 20);
    WriteFile(dir / "measure.mp3", before);
    grow(dir / "measure.mp3");
    const auto grown = static_cast<int64_t>(fs::file_size(dir / "measure.mp3"));
    const fs::path file = mnt / "song.mp3";
    WriteFile(file, before);
    fs::create_hard_link(file, mnt / "second name.mp3");  // so the save writes into the song
    const auto pages = [](int64_t bytes) { return (bytes + 4095) / 4096; };
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(mnt.c_str(), &vfs), 0);
    const int64_t freePages = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize) / 4096;
    // Room for the new file and half of the growth.
    const int64_t growth = pages(grown) - pages(static_cast<int64_t>(before.size()));
    ASSERT_GT(growth, 8);
    WriteFile(mnt / "filler", Bytes(static_cast<size_t>((freePages - pages(grown) - growth / 2) * 4096), 1));
    {
        MessageRecorder rec;
        try {
            grow(file);
            ADD_FAILURE() << "the save did not report the failure";
        } catch (const EMortelSaveException& e) {
            EXPECT_NE(Utf16ToUtf8(e.Message()).find("nothing was written"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(NamesIn(mnt), (std::vector<std::string>{"filler", "second name.mp3", "song.mp3"}));
    ::umount(mnt.c_str());
}

// ---------------------------------------------------------------- the ID3v1 block

// The file may not grow (a size limit): a save that would append an ID3v1 block
// writes nothing at all, and the same object's next try, once it may, goes through.
TEST_F(SaveRoads, AnID3v1BlockThatCannotBeAppendedWritesNothingAndTheRetryGoesThrough) {
    for (bool titleToo : {true, false}) {
        const fs::path file = dir / "song.mp3";
        const Bytes before = Song(0, false);
        WriteFile(file, before);
        TID3v2Class tag(U16Path(file));
        if (titleToo) SetTitle(tag, u"Tilde");
        V1Of(tag).SetTitle("appended");
        {
            rlimit old;
            getrlimit(RLIMIT_FSIZE, &old);
            const auto previous = signal(SIGXFSZ, SIG_IGN);
            rlimit limit{before.size(), old.rlim_max};
            setrlimit(RLIMIT_FSIZE, &limit);
            MessageRecorder rec;
            EXPECT_ANY_THROW(tag.Save(0)) << titleToo;
            setrlimit(RLIMIT_FSIZE, &old);
            signal(SIGXFSZ, previous);
        }
        EXPECT_EQ(ReadFile(file), before) << titleToo;
        ASSERT_NO_THROW(tag.Save(0)) << titleToo;
        const Bytes after = ReadFile(file);
        ASSERT_EQ(after.size(), before.size() + 128);
        EXPECT_EQ(Bytes(after.end() - 128, after.end() - 120), Str("TAGappen")) << titleToo;
        TID3v2Class again(U16Path(file));
        EXPECT_EQ(dynamic_cast<TBaseTxxxFrame*>(again.FindFrame("TIT2"))->GetText(), titleToo ? u"Tilde" : u"Title");
    }
}

}  // namespace
