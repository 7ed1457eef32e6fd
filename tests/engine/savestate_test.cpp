// A save that fails leaves the tag object as it was (every frame's marks and sizes,
// so the same object can save again), and says which file failed and why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <functional>

#include "id3/EncodingFrame.h"
#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/PictureFrame.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/SystemCalls.h"
#include "support/TestSupport.h"

// Fault injection: the test process's own definitions take the place of the C library's.
namespace {
bool g_failCreate = false;  // creating a new file (exclusively or nameless) fails (EACCES)
bool g_failRename = false;  // rename fails (EXDEV)
int g_writeError = 0;       // every pwrite fails with this error
}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    if (g_failCreate && ((flags & O_EXCL) || (flags & O_TMPFILE) == O_TMPFILE)) {
        errno = EACCES;
        return -1;
    }
    va_list ap;
    va_start(ap, flags);
    const int fd = SystemOpen(path, flags, ap);
    va_end(ap);
    return fd;
}

extern "C" int rename(const char* oldPath, const char* newPath) noexcept {
    if (g_failRename) {
        errno = EXDEV;
        return -1;
    }
    return renameat(AT_FDCWD, oldPath, AT_FDCWD, newPath);
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (g_writeError) {
        errno = g_writeError;
        return -1;
    }
    return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, buffer, count, offset));
}

namespace {

Bytes Text(const std::string& s) { return Cat({B({3}), Str(s), B({0})}); }  // UTF-8

// What a save may change in a frame.
struct TMarks {
    bool Modified, Loaded, Deleted;
    uint32_t SizeInHeader;
    int64_t TotalSize;
    uint32_t PayloadSize, DataLength;
    TID3v2FrameFlags Flags;
    int Encoding;
    bool operator==(const TMarks&) const = default;
};

std::vector<TMarks> MarksOf(const TID3v2Class& tag) {
    std::vector<TMarks> marks;
    for (const auto& f : tag.Frames) {
        const auto* e = dynamic_cast<const TEncodingFrame*>(f.get());
        const TFrameHeader& h = f->Header;
        marks.push_back({f->Modified, f->Loaded, f->Deleted, h.SizeInHeader, h.TotalSize(), h.PayloadSize,
                         h.DataLength, h.Flags, e ? static_cast<int>(e->Encoding) : -1});
    }
    return marks;
}

class SaveStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureEngine();
        path = dir / "song.mp3";
        CurrentFile = U16Path(path);
    }
    void TearDown() override {
        g_failCreate = g_failRename = false;
        g_writeError = 0;
    }

    // A 2.4 tag (UTF-8 texts, which a 2.3 save would re-encode) with a picture left in
    // the file, some padding, audio and an ID3v1 block.
    void PutSong(uint32_t padding) {
        Bytes pic(40000, 0x5A);
        pic[0] = 0xFF, pic[1] = 0xD8;
        const Bytes frames = Cat({Frame(4, "TIT2", Text("Title")), Frame(4, "TPE1", Text("Artist")),
                                  Frame(4, "APIC", Cat({B({0}), Str("image/jpeg"), B({0, 3, 0}), pic}))});
        WriteFile(path, Cat({Tag(4, frames, padding), FakeAudio(5000), V1Block("v1", "", "", "", "", 0, 1)}));
    }

    TempDir dir;
    std::filesystem::path path;
};

}  // namespace

// A save that fails before anything of the file changed: the object keeps every change
// it held (IsModified, each frame's marks and sizes) and the next save writes them.
TEST_F(SaveStateTest, FailedSaveLeavesTheTagObjectAsItWas) {
    struct Case {
        const char* name;
        uint32_t padding;  // 200: in place; 20000: through a new file
        uint16_t version;
        std::function<void()> fault;
    } cases[] = {
        {"the new file cannot be created", 20000, 0, [] { g_failCreate = true; }},
        {"the new file cannot take the original's place", 20000, 0x0300, [] { g_failRename = true; }},
        {"the disk is full, in place", 200, 0, [] { g_writeError = ENOSPC; }},
        {"the disk is full, through a new file", 20000, 0x0300, [] { g_writeError = ENOSPC; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PutSong(c.padding);
        const Bytes before = ReadFile(path);
        TID3v2Class tag(U16Path(path));
        dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(u"Changed");
        tag.GetV1Tag()->SetTitle("v1 changed");
        tag.AddFrame(CreateFrameByName("TCOM"));
        dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TCOM"))->SetText(u"Composer");
        const std::vector<TMarks> marks = MarksOf(tag);
        ASSERT_TRUE(tag.IsModified());
        {
            MessageRecorder rec;
            c.fault();
            EXPECT_ANY_THROW(tag.Save(c.version));
            TearDown();
        }
        EXPECT_TRUE(ReadFile(path) == before);
        EXPECT_TRUE(tag.IsModified());
        EXPECT_TRUE(MarksOf(tag) == marks);
        EXPECT_TRUE(tag.FindFrameByClass<TAPICFrame>()->PictureDeferred());
        // The same object saves what it holds.
        tag.Save(c.version);
        EXPECT_FALSE(tag.IsModified());
        TID3v2Class again(U16Path(path));
        EXPECT_EQ(dynamic_cast<TBaseTxxxFrame*>(again.FindFrame("TIT2"))->GetText(), u"Changed");
        EXPECT_EQ(dynamic_cast<TBaseTxxxFrame*>(again.FindFrame("TCOM"))->GetText(), u"Composer");
        EXPECT_EQ(again.GetV1Tag()->Title, "v1 changed");
        EXPECT_EQ(again.FindFrameByClass<TAPICFrame>()->GetPicture()->Size(), 40000);
    }
}

// Every failure while writing names the file and the real cause, in the box and in
// the exception (and, alone, in the failure attached to it).
TEST_F(SaveStateTest, WriteFailuresNameTheFileAndTheCause) {
    struct Case {
        int error;
        const char16_t* cause;
    } cases[] = {
        {ENOSPC, u"No space left on device."},
        {EFBIG, u"File too large."},
        {EDQUOT, u"Disk quota exceeded."},
        {EIO, u"Input/output error."},
    };
    for (uint32_t padding : {200u, 20000u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(Utf16ToUtf8(c.cause) + (padding > 4096 ? " through a new file" : " in place"));
            PutSong(padding);
            TID3v2Class tag(U16Path(path));
            dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"))->SetText(u"Changed");
            MessageRecorder rec;
            g_writeError = c.error;
            try {
                tag.Save(0);
                ADD_FAILURE() << "no exception";
            } catch (const Exception& e) {
                EXPECT_EQ(Utf16ToUtf8(e.Message()),
                          Utf16ToUtf8(u"TID3v2Class.SaveID3Information: " + U16Path(path) + u": " + c.cause));
                try {
                    std::rethrow_if_nested(e);
                    ADD_FAILURE() << "no cause attached";
                } catch (const Exception& cause) {
                    EXPECT_EQ(Utf16ToUtf8(cause.Message()), Utf16ToUtf8(c.cause));
                }
            }
            g_writeError = 0;
            ASSERT_FALSE(rec.texts.empty());
            EXPECT_EQ(Utf16ToUtf8(rec.texts.back()),
                      Utf16ToUtf8(u"18: TID3v2Class.SaveID3Information\n" + U16Path(path) + u"\n" + c.cause));
        }
    }
}

// A frame that the target version cannot carry is left out of the file, and out of
// the list only once the file holds the new tag.
TEST_F(SaveStateTest, FramesLeftOutStayUntilTheSaveIsDone) {
    const Bytes frames = Cat({Frame(2, "TT2", Cat({B({0}), Str("Title"), B({0})})), Frame(2, "QQQ", B({1, 2, 3}))});
    WriteFile(path, Cat({Tag(2, frames, 300), FakeAudio(3000)}));
    TID3v2Class tag(U16Path(path));
    TBaseFrame* kept = nullptr;
    for (const auto& f : tag.Frames)
        if (f->KeptAsStored) kept = f.get();
    ASSERT_NE(kept, nullptr);
    {
        MessageRecorder rec;
        g_writeError = ENOSPC;
        EXPECT_ANY_THROW(tag.Save(0x0300));
        g_writeError = 0;
    }
    EXPECT_FALSE(kept->Deleted);
    EXPECT_EQ(tag.GetFrameCount(), 2);
    tag.Save(0x0300);
    EXPECT_EQ(tag.GetFrameCount(), 1);
    TID3v2Class again(U16Path(path));
    EXPECT_EQ(again.Version, 0x0300);
    EXPECT_EQ(again.GetFrameCount(), 1);
}
