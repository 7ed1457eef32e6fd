// Saving the tag object: roads, sizes, the ID3v1 block, and every failure leaving
// the file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <regex>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <typeinfo>

#include "id3/ID3v1Tag.h"
#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/SystemCalls.h"
#include "support/TestSupport.h"

// Fault injection for the last step of the temporary-file road: the test process's
// own definitions take the place of the C library's.
namespace {
// Fault switches read by the open, rename and fsync replacements below. TearDown clears all three
// after each test, so an assertion that ends a test early cannot leave a fault switched on for the
// next one.
bool g_failRename = false;
bool g_failFsync = false;
// An errno value, not a flag: zero lets creation work normally, and any other value is returned as
// the error of a failing creation.
int g_failCreate = 0;
}  // namespace

// Creating a new file exclusively fails with the error g_failCreate while it is set
// (as in a folder the user may not write, or on a read-only file system).
extern "C" int open(const char* path, int flags, ...) {
    // O_TMPFILE is made of several bits that include O_DIRECTORY, so the whole mask is compared;
    // testing a single bit would also catch ordinary directory opens. Only exclusive or nameless
    // creations fail, so opening the existing song still works.
    if (g_failCreate != 0 && ((flags & O_EXCL) || (flags & O_TMPFILE) == O_TMPFILE)) {
        errno = g_failCreate;
        return -1;
    }
    va_list ap;
    va_start(ap, flags);
    // Every other open goes to SystemOpen with the remaining arguments still unread in the
    // va_list.
    const int fd = SystemOpen(path, flags, ap);
    va_end(ap);
    return fd;
}

extern "C" int rename(const char* oldPath, const char* newPath) noexcept {
    if (g_failRename) {
        // EXDEV is the error a rename across file systems gives. The save has to report it and
        // leave the original file as it was.
        errno = EXDEV;
        return -1;
    }
    // renameat with AT_FDCWD on both sides does what rename does without calling this replacement
    // again.
    return renameat(AT_FDCWD, oldPath, AT_FDCWD, newPath);
}

extern "C" int fsync(int fd) {
    if (g_failFsync) {
        errno = EIO;
        return -1;
    }
    // The raw system call bypasses this definition; calling fsync here would recurse into itself.
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

namespace fs = std::filesystem;

// A text frame body: encoding byte 0 (ISO-8859-1), the text, and a closing zero. For example, "ab"
// gives 00 61 62 00, four bytes.
Bytes Latin1Body(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

uint32_t HeaderSize(const Bytes& file) {
    // Bytes 6 to 9 of an ID3v2 header hold the tag size as four 7-bit groups; 00 00 02 01 gives 2
    // << 7 | 1 = 257. The size leaves out the 10-byte header, so whatever follows the tag begins
    // at 10 + HeaderSize.
    return (uint32_t(file[6]) << 21) | (uint32_t(file[7]) << 14) | (uint32_t(file[8]) << 7) | file[9];
}

Bytes Slice(const Bytes& b, size_t from, size_t count = std::string::npos) {
    // A start past the end gives an empty result, and count is clamped to what remains. So
    // Slice(b, 10 + size) with the default count yields everything after the tag, and a short file
    // compares unequal instead of being read out of range.
    if (from > b.size()) return {};
    count = std::min(count, b.size() - from);
    return Bytes(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(from + count));
}

// The class E raised with its cause attached (std::throw_with_nested).
template <typename E>
const std::type_info& WithCauseAttached() {
    try {
        try {
            // throw_with_nested attaches the exception in flight, so a throwaway int is thrown
            // first. The object it then throws is of a class derived from both E and
            // std::nested_exception, whose typeid differs from E's.
            throw 0;
        } catch (...) {
            std::throw_with_nested(E(u""));
        }
    } catch (const E& e) {
        // The dynamic type of that combined object, which ExpectSaveFails accepts besides E
        // itself.
        return typeid(e);
    }
    return typeid(E);
}

// The message of the failure attached to e as its cause; empty when none is.
std::u16string AttachedCause(const std::exception& e) {
    try {
        // rethrow_if_nested does nothing when e carries no attached cause, so control falls
        // through to the empty result. A cause that is not an Exception is swallowed the same way.
        std::rethrow_if_nested(e);
    } catch (const Exception& cause) {
        return cause.Message();
    } catch (...) {
    }
    return u"";
}

// Fixture that gives each test a temporary folder and the song path inside it, plus helpers that
// change and save a tag and then check what reached the disk.
class SaveTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureEngine(); }
    void TearDown() override {
        g_failRename = false;
        g_failFsync = false;
        g_failCreate = 0;
    }

    // Writes content as a fresh file in the test folder and makes it current. Both path and
    // CurrentFile are replaced, so later checks in a test refer to the file put last.
    std::u16string Put(const Bytes& content, const std::string& name = "song.mp3") {
        path = dir / name;
        WriteFile(path, content);
        CurrentFile = U16Path(path);
        return CurrentFile;
    }

    // The save's own files carry a unique part: texts name them as <dir>/<journal> and
    // <dir>/<new file>.
    static std::string Normalised(const std::u16string& text) {
        // Each save's own file names differ, so they are replaced by a fixed marker. For example,
        // a dot name under <dir> ending in sixteen hex digits and the journal suffix becomes
        // <dir>/<journal file>.
        static const std::regex own(R"(/\.[^/]*\.[0-9a-f]{16}\.sorvane-(journal|new))");
        return std::regex_replace(Utf16ToUtf8(text), own, "/<$1 file>");
    }
    std::u16string JournalU16() const { return U16Path(dir.Path()) + u"/<journal file>"; }
    std::u16string NewFileU16() const { return U16Path(dir.Path()) + u"/<new file>"; }

    static std::u16string TextOf(TID3v2Class& tag, const std::string& id) {
        auto* f = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame(id));
        return f ? f->GetText() : u"<none>";
    }
    // Changes the text of the frame FindFrame returns for this ID. When there is none, a frame of
    // that name is created and added first.
    static void SetText(TID3v2Class& tag, const std::string& id, const std::u16string& text) {
        auto* f = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame(id));
        if (!f) {
            tag.AddFrame(CreateFrameByName(id));
            f = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame(id));
        }
        f->SetText(text);
    }

    // Saves with the change applied and expects the failure: exact exception class and
    // message, exact boxes, the file byte for byte as it was, no temporary file left.
    template <typename E>
    void ExpectSaveFails(const std::function<void(TID3v2Class&)>& change, uint16_t version,
                         const std::vector<std::u16string>& boxes, const std::u16string& message,
                         bool filesMayStay = false) {
        // Taken before the tag object is built, so any byte a failed save changes shows up in the
        // comparison below.
        const Bytes before = ReadFile(path);
        TID3v2Class tag(U16Path(path));
        change(tag);
        // Read after the change but before Save: a failed save must leave size, tag presence and
        // version as the change left them.
        const uint32_t tagSize = tag.TagSize;
        const bool hasV2 = tag.HasV2Tag;
        const uint16_t ver = tag.Version;
        // Records the message boxes shown while it lives; its texts are compared with the expected
        // boxes below.
        MessageRecorder rec;
        try {
            tag.Save(version);
            ADD_FAILURE() << "no exception";
        } catch (const E& e) {
            // Either exactly E or the form std::throw_with_nested gives E when a cause is attached
            // is accepted. A subclass of E fails this check.
            EXPECT_TRUE(typeid(e) == typeid(E) || typeid(e) == WithCauseAttached<E>()) << typeid(e).name();
            EXPECT_EQ(Normalised(e.Message()), Utf16ToUtf8(message));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "wrong exception: " << typeid(e).name() << " " << e.what();
        }
        // Count and texts are checked separately. The loop stops at the shorter list, so a missing
        // or extra box still shows the boxes that did appear.
        EXPECT_EQ(rec.texts.size(), boxes.size());
        for (size_t i = 0; i < std::min(rec.texts.size(), boxes.size()); ++i)
            EXPECT_EQ(Normalised(rec.texts[i]), Utf16ToUtf8(boxes[i]));
        EXPECT_EQ(ReadFile(path), before);
        // With filesMayStay set, the check that the folder holds nothing but the song after the
        // failure is skipped.
        if (!filesMayStay) {
            EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{path.filename().string()});
        }
        EXPECT_EQ(tag.TagSize, tagSize);
        EXPECT_EQ(tag.HasV2Tag, hasV2);
        EXPECT_EQ(tag.Version, ver);
    }

    // Folder for the test's files; path is the file last written by Put.
    TempDir dir;
    fs::path path;
};

// ---------------------------------------------------------------- the main road

TEST_F(SaveTest, ChangeTheTitleOfA23File) {
    const Bytes audio = FakeAudio(3000);
    const Bytes v1 = V1Block("Old", "Artist", "Album", "1999", "", 1, 2);
    Put(Cat({Tag(3, Cat({Frame(3, "TIT2", Latin1Body("Old title")), Frame(3, "TPE1", Latin1Body("Artist"))}), 500),
             audio, v1}));
    {
        TID3v2Class tag(U16Path(path));
        SetText(tag, "TIT2", u"New title");
        tag.NormalizeFrames();
        // Version 0 keeps the tag's own version, so a 2.3 tag stays 2.3.
        tag.Save(0);
        EXPECT_EQ(tag.Version, 0x0300);
        EXPECT_FALSE(tag.Modified);
    }
    TID3v2Class again(U16Path(path));
    EXPECT_EQ(again.Version, 0x0300);
    EXPECT_EQ(TextOf(again, "TIT2"), u"New title");
    EXPECT_EQ(TextOf(again, "TPE1"), u"Artist");
    const Bytes after = ReadFile(path);
    // Whatever size the tag now has, the audio and the ID3v1 block follow it unchanged.
    EXPECT_EQ(Slice(after, 10 + again.TagSize), Cat({audio, v1}));
}

TEST_F(SaveTest, FileWithoutTagGetsA24Tag) {
    const Bytes old = Cat({FakeAudio(2000), V1Block("t", "", "", "", "", 0, 0)});
    Put(old);
    {
        TID3v2Class tag(U16Path(path));
        SetText(tag, "TIT2", u"Neu \u00e4");
        tag.NormalizeFrames();
        // A file without a tag saved with version 0 gets an ID3v2.4 tag.
        tag.Save(0);
        EXPECT_TRUE(tag.HasV2Tag);
        EXPECT_EQ(tag.Version, 0x0400);
    }
    const Bytes after = ReadFile(path);
    ASSERT_GT(after.size(), 10u);
    EXPECT_EQ(Slice(after, 0, 6), Cat({Str("ID3"), B({4, 0, 0})}));
    const uint32_t size = HeaderSize(after);
    // A newly written tag is sized in whole 256-byte steps, as WorkedSizes traces.
    EXPECT_EQ(size % 256, 0u);
    // The whole old file, ID3v1 block included, follows the new tag.
    EXPECT_EQ(Slice(after, 10 + size), old);
    TID3v2Class again(U16Path(path));
    EXPECT_EQ(TextOf(again, "TIT2"), u"Neu \u00e4");
    // Only the song remains: no temporary file is left behind.
    EXPECT_EQ(NamesIn(dir.Path()), std::vector<std::string>{"song.mp3"});
}

TEST_F(SaveTest, TagWhoseFramesAllBecomeEmptyIsRemoved) {
    const Bytes audio = FakeAudio(1500);
    Put(Cat({Tag(3, Frame(3, "TIT2", Latin1Body("Title")), 100), audio}));
    {
        TID3v2Class tag(U16Path(path));
        // Emptying the only frame makes NormalizeFrames drop it. A tag with no frames left is
        // removed from the file entirely, header and padding included.
        SetText(tag, "TIT2", u"");
        tag.NormalizeFrames();
        tag.Save(0);
        EXPECT_FALSE(tag.HasV2Tag);
        EXPECT_EQ(tag.TagSize, 0u);
        EXPECT_EQ(tag.GetFrameCount(), 0);  // the deleted frame left the list
    }
    EXPECT_EQ(ReadFile(path), audio);
    TID3v2Class again(U16Path(path));
    EXPECT_FALSE(again.HasV2Tag);
}

TEST_F(SaveTest, WorkedSizes) {
    struct Case {
        uint32_t oldTagSize;
        uint32_t needed;  // N: total size of the frames
        uint32_t newTagSize;
    };
    // Rule read off the cases: the tag stays in place while its free space (old size minus N) is
    // at most 4096 bytes; otherwise it is rewritten at ((N + 10) div 256 + 1) * 256. For N = 1000
    // that is (1010 div 256 + 1) * 256 = 4 * 256 = 1024. N = 245 gives 255 div 256 = 0, so 256; N
    // = 246 reaches 256 div 256 = 1, so 512.
    const Case cases[] = {
        {5000, 1000, 5000},         // 4000 free: in place
        {5096, 1000, 5096},         // exactly 4096 free: still in place
        {6000, 1000, 1024},         // 5000 free: rewritten
        {245 + 5000, 245, 256},     // ((245 + 10) div 256 + 1) * 256
        {246 + 5000, 246, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oldTagSize);
        // The frame's 10-byte header plus this body make exactly N bytes. The i * 7 pattern makes
        // any shifted or lost byte visible.
        Bytes body(c.needed - 10);
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
        const Bytes audio = FakeAudio(4000, c.needed);
        const Bytes v1 = V1Block("x", "", "", "", "", 0, 0);
        // This padding makes the tag's total size the case's old size, which the assertion below
        // confirms.
        Put(Cat({Tag(3, Frame(3, "ABCD", body), c.oldTagSize - c.needed), audio, v1}));
        const Bytes before = ReadFile(path);
        {
            TID3v2Class tag(U16Path(path));
            ASSERT_EQ(tag.TagSize, c.oldTagSize);
            tag.Save(0);
            EXPECT_EQ(tag.TagSize, c.newTagSize);
        }
        const Bytes after = ReadFile(path);
        // Ten header bytes, the new tag, the audio and the 128-byte ID3v1 block, and nothing more.
        ASSERT_EQ(after.size(), 10 + c.newTagSize + audio.size() + 128);
        EXPECT_EQ(HeaderSize(after), c.newTagSize);
        EXPECT_EQ(Slice(after, 10, c.needed), Slice(before, 10, c.needed));
        // Everything after the frames, up to the new size, is zero padding.
        EXPECT_EQ(Slice(after, 10 + c.needed, c.newTagSize - c.needed), Bytes(c.newTagSize - c.needed, 0));
        EXPECT_EQ(Slice(after, 10 + c.newTagSize), Cat({audio, v1}));
        // An unchanged tag saved in place must leave the file identical.
        if (c.newTagSize == c.oldTagSize) {
            EXPECT_EQ(after, before);
        }
    }
}

TEST_F(SaveTest, InPlaceRewriteKeepsSizeAndAudio) {
    const Bytes audio = FakeAudio(5000);
    Put(Cat({Tag(4, Cat({Frame(4, "TIT2", Latin1Body("Short")), Frame(4, "TPE1", Latin1Body("Someone"))}), 800),
             audio}));
    const size_t sizeBefore = ReadFile(path).size();
    {
        TID3v2Class tag(U16Path(path));
        SetText(tag, "TIT2", u"A rather longer title than before");
        // The 800 bytes of padding absorb the longer title, so the file keeps its size and the
        // audio its position.
        tag.Save(0);
    }
    const Bytes after = ReadFile(path);
    EXPECT_EQ(after.size(), sizeBefore);
    EXPECT_EQ(Slice(after, after.size() - audio.size()), audio);
    TID3v2Class again(U16Path(path));
    EXPECT_EQ(TextOf(again, "TIT2"), u"A rather longer title than before");
    EXPECT_EQ(TextOf(again, "TPE1"), u"Someone");
}

TEST_F(SaveTest, FramesThatOutgrowTheTagGoThroughTheTemporaryFile) {
    const Bytes audio = FakeAudio(700);
    Put(Cat({Tag(3, Frame(3, "TIT2", Latin1Body("ab"))), audio}));
    {
        TID3v2Class tag(U16Path(path));
        SetText(tag, "TIT2", std::u16string(300, u'x'));
        // The 300-character title makes a frame of over 300 bytes that outgrows the tag. N + 10
        // then lies between 256 and 511, hence 512.
        tag.Save(0);
        EXPECT_EQ(tag.TagSize, 512u);
    }
    const Bytes after = ReadFile(path);
    EXPECT_EQ(Slice(after, 10 + 512), audio);
}

TEST_F(SaveTest, VersionChoice) {
    struct Case {
        int major;  // 0: no ID3v2 tag
        int revision;
        uint16_t version;
        int written;
        const char* id;
    };
    // Read case by case: with version 0, a 2.3 or 2.4 tag keeps its major version (2.4 revision 1
    // is written with revision 0), a 2.2 tag becomes 2.3, and a file without a tag gets 2.4. An
    // explicit version forces the major version: 0x0200 writes the three-letter ID TT2, and 0x0301
    // still writes revision 0.
    const Case cases[] = {
        {2, 0, 0, 3, "TIT2"},      {3, 0, 0, 3, "TIT2"},      {4, 1, 0, 4, "TIT2"},      {0, 0, 0, 4, "TIT2"},
        {3, 0, 0x0400, 4, "TIT2"}, {4, 0, 0x0300, 3, "TIT2"}, {3, 0, 0x0200, 2, "TT2"},  {3, 0, 0x0301, 3, "TIT2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << " " << c.version);
        const Bytes audio = FakeAudio(100);
        Bytes tag;
        if (c.major) {
            tag = Tag(c.major, Frame(c.major, c.major == 2 ? "TT2" : "TIT2", Latin1Body("T")), 4000);
            // Byte 4 of the header is the revision.
            tag[4] = static_cast<uint8_t>(c.revision);
        }
        Put(Cat({tag, audio}));
        {
            TID3v2Class t(U16Path(path));
            // A file without a tag needs a frame, or there would be no tag to write.
            if (!c.major) SetText(t, "TIT2", u"T");
            t.Save(c.version);
            // Version holds the major version times 256, such as 0x0300 for 2.3.
            EXPECT_EQ(t.Version, c.written * 256);
        }
        const Bytes after = ReadFile(path);
        EXPECT_EQ(Slice(after, 0, 5), Cat({Str("ID3"), B({c.written, 0})}));
        // The first frame's ID starts right after the 10-byte header.
        EXPECT_EQ(Slice(after, 10, std::string(c.id).size()), Str(c.id));
        TID3v2Class again(U16Path(path));
        EXPECT_EQ(TextOf(again, "TIT2"), u"T");
        EXPECT_EQ(Slice(after, 10 + again.TagSize), audio);
    }
}

TEST_F(SaveTest, OnlyTheId3v1BlockChanges) {
    const Bytes audio = FakeAudio(900);
    // Without ID3v2 tag and frames, only the block at the end is written or cut.
    Put(audio);
    {
        TID3v2Class tag(U16Path(path));
        // The ID3v1 tag is handed to the object through AddFrame, like a frame.
        auto v1 = std::make_unique<TID3v1Tag>();
        v1->SetTitle("Appended");
        tag.AddFrame(std::move(v1));
        tag.Save(0);
        EXPECT_FALSE(tag.HasV2Tag);
    }
    const Bytes appended = ReadFile(path);
    // Exactly one 128-byte block is appended, and the audio before it is untouched.
    ASSERT_EQ(appended.size(), audio.size() + 128);
    EXPECT_EQ(Slice(appended, 0, audio.size()), audio);
    {
        TID3v2Class tag(U16Path(path));
        // Marking the block deleted cuts those 128 bytes again.
        tag.GetV1Tag()->Deleted = true;
        tag.Save(0);
    }
    EXPECT_EQ(ReadFile(path), audio);

    // A deleted ID3v1 tag on the temporary-file road is cut from the new file.
    Put(Cat({Tag(3, Frame(3, "TIT2", Latin1Body("x"))), audio, V1Block("a", "", "", "", "", 0, 0)}));
    {
        TID3v2Class tag(U16Path(path));
        tag.GetV1Tag()->Deleted = true;
        SetText(tag, "TIT2", std::u16string(100, u'y'));
        tag.Save(0);
        // After the save, the deleted block is gone from the object as well.
        EXPECT_EQ(tag.GetV1Tag(), nullptr);
    }
    const Bytes cut = ReadFile(path);
    EXPECT_EQ(Slice(cut, cut.size() - audio.size()), audio);
    // Nothing follows the audio, so the block was cut.
    EXPECT_EQ(cut.size(), 10 + HeaderSize(cut) + audio.size());
}

// ---------------------------------------------------------------- header flags and raw frames

TEST_F(SaveTest, TagLevelUnsynchronisationIsNeverWritten) {
    // The frames hold no FF byte, so the stored area is the same with or without it.
    const Bytes audio = FakeAudio(300);
    // Flag 0x80 in header byte 5 marks the stored tag as unsynchronised.
    Put(Cat({Tag(3, Frame(3, "TIT2", Latin1Body("Plain")), 200, 0x80), audio}));
    {
        TID3v2Class tag(U16Path(path));
        SetText(tag, "TIT2", u"Caf\u00ff");  // Latin-1 FF
        tag.Save(0);
    }
    const Bytes after = ReadFile(path);
    // Byte 5 comes back as 0 even though the new text holds an FF byte.
    EXPECT_EQ(after[5], 0);
    TID3v2Class again(U16Path(path));
    EXPECT_EQ(TextOf(again, "TIT2"), u"Caf\u00ff");
}

TEST_F(SaveTest, CompressedEncryptedAndUnknownFramesSurviveByteForByte) {
    const Bytes stored = B({0x78, 0x9C, 0xFF, 0x00, 0x01, 0xFF});
    // The frames carry compression, encryption and grouping flags with their extra header bytes,
    // and their sizes count those bytes; the stored data holds FF 00. Together with an unknown ID,
    // all of them must be written back unchanged.
    const Bytes v23 = Tag(3,
                          Cat({Cat({Str("TIT2"), BE32(6 + 4 + 1), B({0x80, 0xA0}), BE32(40), B({7}), stored}),
                               Cat({Str("APIC"), BE32(6 + 1 + 4), B({0, 0xC0}), BE32(99), B({3}), stored}),
                               Frame(3, "ABCD", B({1, 2, 3})), Frame(3, "TPE1", Latin1Body("Artist"))}),
                          300);
    const Bytes v24 = Tag(4,
                          Cat({Cat({Str("TIT2"), Syncsafe(6 + 1 + 1 + 4), B({0x40, 0x45}), B({9, 2}), Syncsafe(77),
                                    stored}),
                               Cat({Str("TALB"), Syncsafe(6 + 4), B({0, 0x09}), Syncsafe(1234), stored}),
                               Frame(4, "ABCD", B({1, 2, 3})), Frame(4, "TPE1", Latin1Body("Artist"))}),
                          300);
    for (const Bytes& tagBytes : {v23, v24}) {
        const Bytes file = Cat({tagBytes, FakeAudio(400)});
        Put(file);
        {
            TID3v2Class tag(U16Path(path));
            tag.Save(0);
        }
        // Saving without a change gives the file back byte for byte.
        EXPECT_EQ(ReadFile(path), file);
    }
}

TEST_F(SaveTest, FooterStaysInPlaceAndIsDroppedOnTheTemporaryRoad) {
    const Bytes audio = FakeAudio(600);
    const Bytes frames = Frame(4, "TIT2", Latin1Body("Foot"));
    const uint32_t size = static_cast<uint32_t>(frames.size() + 300);
    // A 2.4 footer repeats the header with the ID reversed; flag 0x10 in byte 5 announces it.
    const Bytes footer = Cat({Str("3DI"), B({4, 0, 0x10}), Syncsafe(size)});
    Put(Cat({Tag(4, frames, 300, 0x10), footer, audio}));
    {
        TID3v2Class tag(U16Path(path));
        SetText(tag, "TIT2", u"Foot 2");
        // The small change fits in the 300 bytes of padding, so the tag is saved in place and the
        // footer stays after it.
        tag.Save(0);
    }
    Bytes after = ReadFile(path);
    EXPECT_EQ(after[5], 0x10);
    EXPECT_EQ(HeaderSize(after), size);
    EXPECT_EQ(Slice(after, 10 + size, 10), footer);
    EXPECT_EQ(Slice(after, 20 + size), audio);
    {
        TID3v2Class tag(U16Path(path));
        SetText(tag, "TIT2", std::u16string(2000, u'z'));
        // Two thousand characters overflow the tag. The rewritten tag carries no footer, and flag
        // 0x10 is cleared.
        tag.Save(0);
    }
    after = ReadFile(path);
    EXPECT_EQ(after[5], 0);
    EXPECT_EQ(Slice(after, 10 + HeaderSize(after)), audio);
    TID3v2Class again(U16Path(path));
    EXPECT_EQ(TextOf(again, "TIT2"), std::u16string(2000, u'z'));
}

TEST_F(SaveTest, ExtendedHeaderKeptOnlyWhileTheVersionStays) {
    const Bytes frames = Frame(3, "TIT2", Latin1Body("Ext"));
    // Body of a 2.3 extended header after its 4-byte size: two flag bytes and a 4-byte padding
    // size, here 50.
    const Bytes ext = B({0, 0, 0, 0, 0, 50});  // no CRC, 50 bytes of padding
    const Bytes audio = FakeAudio(100);
    // The stated size counts the 4-byte size field, the 6 header bytes, the frames and the 50
    // padding bytes.
    Put(Cat({Str("ID3"), B({3, 0, 0x40}), Syncsafe(static_cast<uint32_t>(4 + ext.size() + frames.size() + 50)),
             BE32(6), ext, frames, Bytes(50, 0), audio}));
    const Bytes before = ReadFile(path);
    {
        TID3v2Class tag(U16Path(path));
        // Saved unchanged at the same version, the file comes back identical.
        tag.Save(0);
    }
    EXPECT_EQ(ReadFile(path), before);
    {
        // The held bytes have the 2.3 layout: a 2.4 tag must not carry them.
        TID3v2Class tag(U16Path(path));
        tag.Save(0x0400);
    }
    Bytes after = ReadFile(path);
    EXPECT_EQ(after[3], 4);
    // The extended-header flag 0x40 is cleared, and the frames start at byte 10.
    EXPECT_EQ(after[5], 0x00);
    EXPECT_EQ(Slice(after, 10, 4), Str("TIT2"));
    EXPECT_EQ(Slice(after, 10 + HeaderSize(after)), audio);

    // A 2.4 extended header saved as 2.4 stays, its size counting itself.
    const Bytes ext24 = B({1, 0});
    // A 2.4 extended header: a syncsafe size of 6 that counts itself, then a flag-byte count of 1
    // and a zero flag byte.
    Put(Cat({Str("ID3"), B({4, 0, 0x40}), Syncsafe(static_cast<uint32_t>(6 + frames.size() + 50)), Syncsafe(6), ext24,
             Frame(4, "TIT2", Latin1Body("Ext")), Bytes(50, 0), audio}));
    {
        TID3v2Class tag(U16Path(path));
        SetText(tag, "TIT2", u"Ext2");
        tag.Save(0);
    }
    after = ReadFile(path);
    EXPECT_EQ(after[5], 0x40);
    EXPECT_EQ(Slice(after, 10, 4), Syncsafe(6));
    EXPECT_EQ(Slice(after, 14, 2), ext24);
    EXPECT_EQ(Slice(after, 16, 4), Str("TIT2"));
}

// ---------------------------------------------------------------- the temporary file

TEST_F(SaveTest, TemporaryFileTakesOverPermissionsAndLeavesAnOldOneAlone) {
    Put(Cat({Tag(3, Frame(3, "TIT2", Latin1Body("p"))), FakeAudio(100)}));
    ::chmod(path.c_str(), 0640);
    // A leftover file at the song's name with the extension .$$$.
    const fs::path stale = fs::path(path).replace_extension(".$$$");
    WriteFile(stale, Str("stale"));
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    {
        TID3v2Class tag(U16Path(path));
        SetText(tag, "TIT2", std::u16string(500, u'p'));
        tag.Save(0);
    }
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // A different inode shows the file was replaced rather than written in place.
    EXPECT_NE(after.st_ino, before.st_ino);  // really the rewritten file
    // Permission bits, owner and group carry over to the replacement.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // Whatever stood at the temporary name is not the save's to delete.
    EXPECT_EQ(ReadFile(stale), Str("stale"));
    // Two entries: the song and the stale file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

TEST_F(SaveTest, FileNamedLikeItsTemporaryFile) {
    const Bytes audio = FakeAudio(300);
    // A song whose own name ends in .$$$ must still save through the temporary file.
    Put(Cat({Tag(3, Frame(3, "TIT2", Latin1Body("q"))), audio}), "song.$$$");
    {
        TID3v2Class tag(U16Path(path));
        SetText(tag, "TIT2", std::u16string(400, u'q'));
        tag.Save(0);
    }
    const Bytes after = ReadFile(path);
    EXPECT_EQ(Slice(after, 10 + HeaderSize(after)), audio);
    TID3v2Class again(U16Path(path));
    EXPECT_EQ(TextOf(again, "TIT2"), std::u16string(400, u'q'));
}

TEST_F(SaveTest, TagSizeBeyondTheFileIsRefusedAndTheFileKept) {
    // The audio lies inside the stated tag: neither road may write over or drop it.
    const Bytes frames = Frame(4, "TIT2", Latin1Body("Big"));
    // A growth of 0 keeps the change small enough for the stated tag, while 2000 makes it grow, so
    // both roads are covered.
    for (uint32_t extra : {0u, 2000u}) {
        // The header claims 1000000 bytes, far more than the file holds.
        Put(Cat({Str("ID3"), B({4, 0, 0}), Syncsafe(1000000), frames, Bytes(20, 0), FakeAudio(3000)}));
        ExpectSaveFails<EMortelSaveException>(
            [extra](TID3v2Class& t) { SetText(t, "TIT2", std::u16string(1 + extra, u'b')); }, 0, {},
            u"The tag of " + U16Path(path) +
                u" claims more bytes than the file holds; saving could lose the audio, so nothing was written.");
    }
}

// ---------------------------------------------------------------- failures

TEST_F(SaveTest, FailuresBeforeTheFileIsOpened) {
    Put(Cat({Tag(3, Frame(3, "TIT2", Latin1Body("x")), 100), FakeAudio(100)}));
    // Version 0x0500 is refused; the box names the tag's own version 2.3.0.
    ExpectSaveFails<EMortelFrameVersionMismatch>([](TID3v2Class&) {}, 0x0500, {u"11: Can not save ID3v2.3.0"},
                                                 u"Can not save ID3v2.5.0!");
    // With ValidVersions at 0, the frame fits no version.
    ExpectSaveFails<EMortelFrameVersionMismatch>(
        [](TID3v2Class& t) { t.FindFrame("TIT2")->ValidVersions = 0; }, 0,
        {u"At least one frame is not compatible with ID3v2.3\n" + CurrentFile},
        u"At least one frame is not compatible with ID3v2.3.0!");
    ExpectSaveFails<EMortelFrameIDInvalid>(
        [](TID3v2Class& t) {
            // A frame whose ID was never assigned is refused under its placeholder ID.
            auto f = std::make_unique<TDefaultTxxxFrame>();
            f->SetText(u"x");
            t.AddFrame(std::move(f));
        },
        0, {u"6: Invalid frame ID \"Txxx\" on save"},
        u"Invalid frame ID \"Txxx\" on save. You have to assign the correct frame ID prior saving!");
    ExpectSaveFails<EMortelTextEncodingInvalid>(
        [](TID3v2Class& t) { dynamic_cast<TEncodingFrame*>(t.FindFrame("TIT2"))->Encoding = teUnknown; }, 0,
        {u"5: text encoding teUnknown is invalid for frame TIT2"},
        u"frame \"TIT2\": text encoding teUnknown is invalid!");

    Put(Cat({Tag(4, Frame(4, "TDRC", Latin1Body("2001")), 100), FakeAudio(100)}));
    // The box names CurrentFile, not the saved path, which this reassignment after Put makes
    // visible.
    CurrentFile = u"/current/file.mp3";
    // TDRC is a 2.4 frame, so saving as 2.3 fails. The box names the tag's version 2.4, while the
    // message names the target 2.3.0.
    ExpectSaveFails<EMortelFrameVersionMismatch>(
        [](TID3v2Class&) {}, 0x0300, {u"At least one frame is not compatible with ID3v2.4\n/current/file.mp3"},
        u"At least one frame is not compatible with ID3v2.3.0!");

    // Locked by another reader: the open fails and nothing is shown.
    Put(Cat({Tag(3, Frame(3, "TIT2", Latin1Body("x")), 100), FakeAudio(100)}));
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A shared lock held through another descriptor makes the save's open fail, and no box is
    // shown.
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    ExpectSaveFails<EFOpenError>([](TID3v2Class&) {}, 0, {}, u"Unable to open file \"" + U16Path(path) + u"\"");
    ::close(fd);
}

TEST_F(SaveTest, TemporaryFileCannotBeMade) {
    const auto grow = [](TID3v2Class& t) { SetText(t, "TIT2", std::u16string(300, u'g')); };
    Put(Cat({Tag(3, Frame(3, "TIT2", Latin1Body("x"))), FakeAudio(100)}));
    // Where no nameless file can be made either, the journal comes first: the file tried,
    // and the cause in words (also as the innermost failure, which the application shows).
    const struct {
        int error;
        std::u16string cause;
    } cases[] = {{EACCES, u"Permission denied."}, {EROFS, u"The folder is on a read-only file system."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Both the exclusive temporary name and a nameless file fail with this error.
        g_failCreate = c.error;
        ExpectSaveFails<EMortelSaveException>(grow, 0, {u"13: Could not create temporary file " + JournalU16() + u"\n" + c.cause},
                                              u"Could not create temporary file " + JournalU16() + u"! " + c.cause);
        TID3v2Class tag(U16Path(path));
        grow(tag);
        MessageRecorder rec;
        std::string cause;
        try {
            tag.Save(0);
        } catch (...) {
            cause = InnermostMessage(std::current_exception());
        }
        EXPECT_EQ(cause, Utf16ToUtf8(c.cause));
        // Cleared inside the loop so the next case starts with working creation; TearDown clears
        // it as well.
        g_failCreate = 0;
    }
}

// Makes every write to a file beyond `limit` bytes fail while alive.
class FileSizeLimit {
public:
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    // The hard limit is left as it was.
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &r);
    }
    // Restores the saved limit first, then the previous signal handler.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_;
    sighandler_t previous_;
};

// Box 18 names the file and the real cause, on the lines below the text it always
// had; the exception carries the same, the cause alone attached for the application.
TEST_F(SaveTest, WriteFailuresWhileWriting) {
    const auto box18 = [&](const std::u16string& cause) {
        return u"18: TID3v2Class.SaveID3Information\n" + U16Path(path) + u"\n" + cause;
    };
    const auto message = [&](const std::u16string& cause) {
        return u"TID3v2Class.SaveID3Information: " + U16Path(path) + u": " + cause;
    };
    Put(Cat({Tag(3, Frame(3, "TIT2", Latin1Body("x"))), FakeAudio(100)}));
    {
        // With a limit of 0, every write that would grow a file fails. The tag must grow here, so
        // the first failing write is the new file's.
        FileSizeLimit limit(0);
        ExpectSaveFails<Exception>([](TID3v2Class& t) { SetText(t, "TIT2", std::u16string(300, u'w')); }, 0,
                                   {u"16: Could not create temporary file " + NewFileU16(), box18(u"File too large.")},
                                   message(u"File too large."));
    }
    // In place the first write is the journal's.
    Put(Cat({Tag(3, Frame(3, "TIT2", Latin1Body("x")), 500), FakeAudio(100)}));
    {
        FileSizeLimit limit(0);
        ExpectSaveFails<Exception>([](TID3v2Class& t) { SetText(t, "TIT2", u"in place, more than one block"); }, 0,
                                   {u"16: Could not create temporary file " + JournalU16(), box18(u"File too large.")},
                                   message(u"File too large."));
    }
    // A frame without an ID3v2.2 form, in place and through the temporary file.
    const std::u16string noEquivalent = u"there is no equivalent frame id for \"ABCD\" in ID3v2.2.x";
    // Padding 100 saves in place, while 9000 leaves more than 4096 bytes free, so the tag is
    // rewritten through the temporary file. The conversion to ID3v2.2 fails on both roads.
    for (uint32_t padding : {100u, 9000u}) {
        Put(Cat({Tag(3, Cat({Frame(3, "TIT2", Latin1Body("x")), Frame(3, "ABCD", B({1}))}), padding),
                 FakeAudio(100)}));
        ExpectSaveFails<Exception>([](TID3v2Class&) {}, 0x0200,
                                   {u"3: there is no equivalent frame in ID3v2.2.x for ABCD", box18(noEquivalent)},
                                   message(noEquivalent));
    }
    // The application reads the cause alone from the attached failure.
    Put(Cat({Tag(3, Frame(3, "TIT2", Latin1Body("x")), 500), FakeAudio(100)}));
    TID3v2Class tag(U16Path(path));
    SetText(tag, "TIT2", u"in place");
    MessageRecorder rec;
    // The limit stays in force until the test ends, past the save below.
    FileSizeLimit limit(0);
    try {
        tag.Save(0);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(Utf16ToUtf8(AttachedCause(e)), "File too large.");
    }
}

TEST_F(SaveTest, ReplacementFailureIsReportedAndLeavesTheFile) {
    const auto grow = [](TID3v2Class& t) { SetText(t, "TIT2", std::u16string(300, u'r')); };
    Put(Cat({Tag(3, Frame(3, "TIT2", Latin1Body("x"))), FakeAudio(100)}));
    const std::u16string message =
        u"Could not replace file " + U16Path(path) + u" with its saved copy; the file is unchanged!";
    // The rename fails with EXDEV. The failure arrives as the exception alone, with no box.
    g_failRename = true;
    ExpectSaveFails<EMortelSaveException>(grow, 0, {}, message);
    g_failRename = false;
    // The new file cannot be flushed: the file and the cause are named.
    g_failFsync = true;
    ExpectSaveFails<Exception>(grow, 0,
                               {u"16: Could not create temporary file " + NewFileU16(),
                                u"18: TID3v2Class.SaveID3Information\n" + U16Path(path) + u"\nInput/output error."},
                               u"TID3v2Class.SaveID3Information: " + U16Path(path) + u": Input/output error.");
    g_failFsync = false;
    // SaveID3Information itself reports the failure as false.
    g_failRename = true;
    TID3v2Class tag(U16Path(path));
    grow(tag);
    // SaveID3Information returns false for the same failure instead of throwing.
    EXPECT_FALSE(tag.SaveID3Information(0));
}

}  // namespace

