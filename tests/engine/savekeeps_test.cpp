// Saves that keep what other programs wrote: frames of the other tag version, the
// audio behind a tag whose size is wrong, and a truthful extended header.
#include <gtest/gtest.h>

#include <filesystem>

#include "id3/ID3v2Class.h"
#include "id3/TextFrames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/Oracle.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A text frame body in ISO-8859-1: the encoding byte 0, then the characters, with no terminator.
Bytes Latin1(const std::string& s) { return Cat({B({0}), Str(s)}); }

// Reads the tag size from header bytes 6 to 9, seven bits each, highest first; the size leaves out
// the 10-byte header. Bytes 0, 0, 2, 1 give 2·128 + 1 = 257.
uint32_t HeaderSize(const Bytes& file) {
    return (uint32_t(file[6]) << 21) | (uint32_t(file[7]) << 14) | (uint32_t(file[8]) << 7) | file[9];
}

Bytes Slice(const Bytes& b, size_t from, size_t count) {
    return Bytes(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(from + count));
}

// On a missing TIT2 frame the assertion records the failure and returns from this helper without
// setting any text.
void SetTitle(TID3v2Class& tag, const std::u16string& text) {
    auto* f = dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TIT2"));
    ASSERT_NE(f, nullptr);
    f->SetText(text);
}

// Drops the "TIT2=" line so that the rest of two summaries can be compared.
std::string WithoutTitle(const std::string& lines) {
    // Only complete lines are filtered; a last line with no newline is appended as it stands,
    // whatever it starts with. For "TIT2=a\nTPE1=b" the result is "TPE1=b".
    std::string out, line;
    for (char c : lines) {
        line += c;
        if (c != '\n') continue;
        if (line.rfind("TIT2=", 0) != 0) out += line;
        line.clear();
    }
    return out + line;
}

// Builds frames whose ids belong to the other ID3v2 version than the tag they go into, each
// written with the header layout of the tag's own version, so the save must carry them back
// unchanged.
Bytes OtherVersionFrames(int major) {
    if (major == 3)
        return Cat({Frame(3, "TIT2", Latin1("Title")), Frame(3, "TSOP", Latin1("Beatles, The")),
                    Frame(3, "TSO2", Latin1("Various")), Frame(3, "TSOA", Latin1("White Album")),
                    Frame(3, "TSOT", Latin1("Sort title")), Frame(3, "TDRL", Latin1("2009-09-09")),
                    Frame(3, "TDRC", Latin1("1968-11-22")), Frame(3, "TMOO", Latin1("Calm")),
                    Frame(3, "TIPL", Cat({B({0}), Str("producer"), B({0}), Str("George Martin"), B({0})}))});
    return Cat({Frame(4, "TIT2", Latin1("Title")), Frame(4, "TYER", Latin1("1968")), Frame(4, "TDAT", Latin1("2211")),
                Frame(4, "TORY", Latin1("1967")),
                Frame(4, "IPLS", Cat({B({0}), Str("producer"), B({0}), Str("George Martin"), B({0})})),
                Frame(4, "RVAD", B({0x03, 0x10, 0x01, 0x00, 0x02, 0x00}))});
}

struct OtherVersionCase {
    int major;
    uint32_t padding;    // room for the new title in place, or too little so the file is rewritten
    bool changeTitle;
};

class OtherVersionFramesTest : public ::testing::TestWithParam<OtherVersionCase> {};

TEST_P(OtherVersionFramesTest, SaveKeepingTheVersionWritesThemBack) {
    EnsureEngine();
    const auto c = GetParam();
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    const Bytes audio = FakeAudio(3000);
    WriteFile(file, Cat({Tag(c.major, OtherVersionFrames(c.major), c.padding), audio}));
    const std::string mutagenBefore = OracleLines(file);
    const std::string taglibBefore = TagLibLines(file);
    {
        TID3v2Class tag(U16Path(file));
        // The title length picks the road: 20 characters fit in 2000 bytes of padding, so the tag
        // is written in place; 200 characters overflow 10 bytes, so the file is rewritten.
        if (c.changeTitle) SetTitle(tag, std::u16string(c.padding > 1000 ? 20 : 200, u'n'));
        ASSERT_NO_THROW(tag.Save(0));
    }
    const Bytes after = ReadFile(file);
    // Byte 3 of the file is the tag's major version, which the save must keep.
    EXPECT_EQ(after[3], c.major);
    EXPECT_EQ(AudioOf(after), audio);
    // Both readers' summaries, taken before the save, must match apart from the title line, so no
    // other-version frame is lost or altered.
    EXPECT_EQ(WithoutTitle(OracleLines(file)), WithoutTitle(mutagenBefore));
    EXPECT_EQ(WithoutTitle(TagLibLines(file)), WithoutTitle(taglibBefore));
    // With the title untouched, even the TIT2 line must be identical.
    if (!c.changeTitle) {
        EXPECT_EQ(OracleLines(file), mutagenBefore);
    }
}

// Each version is saved unchanged, changed in place, and changed through a rewrite.
INSTANTIATE_TEST_SUITE_P(Versions, OtherVersionFramesTest,
                         ::testing::Values(OtherVersionCase{3, 2000, false}, OtherVersionCase{3, 2000, true},
                                           OtherVersionCase{3, 10, true}, OtherVersionCase{4, 2000, false},
                                           OtherVersionCase{4, 2000, true}, OtherVersionCase{4, 10, true}));

// Each of the three saves must refuse with EMortelFrameVersionMismatch before it touches the file,
// which the final byte-for-byte comparison checks.
TEST(OtherVersionFrames, FramesTheProgramMakesMustFitTheVersion) {
    EnsureEngine();
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    const Bytes original = Cat({Tag(3, OtherVersionFrames(3), 500), FakeAudio(300)});
    WriteFile(file, original);
    MessageRecorder rec;
    {
        // A changed frame that 2.3 cannot hold.
        TID3v2Class tag(U16Path(file));
        dynamic_cast<TBaseTxxxFrame*>(tag.FindFrame("TMOO"))->SetText(u"Sad");
        EXPECT_THROW(tag.Save(0), EMortelFrameVersionMismatch);
    }
    {
        // A new one.
        TID3v2Class tag(U16Path(file));
        // TSST, a new frame, is added to the 2.3 tag and must be refused like a changed one.
        auto f = CreateFrameByName("TSST");
        dynamic_cast<TBaseTxxxFrame*>(f.get())->SetText(u"Sad");
        tag.AddFrame(std::move(f));
        EXPECT_THROW(tag.Save(0), EMortelFrameVersionMismatch);
    }
    {
        // Saved as the other version, the loaded frames are no exception either.
        TID3v2Class tag(U16Path(file));
        EXPECT_THROW(tag.Save(0x0200), EMortelFrameVersionMismatch);
    }
    EXPECT_EQ(ReadFile(file), original);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- the extended header

uint32_t Crc32Of(const Bytes& b, size_t from, size_t to) {
    // Bitwise CRC-32 over [from, to) with the reflected polynomial 0xEDB88320, an all-ones start
    // and a final inversion, as in zlib's crc32.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < to; ++i) {
        crc ^= b[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// A plain big-endian 32-bit read, not syncsafe, as 2.3 frame sizes and extended-header fields are
// stored.
uint32_t BE32At(const Bytes& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// End of the last frame of a tag, found by walking the frame headers from `at`.
size_t FramesEnd(const Bytes& file, size_t at, int major) {
    // The walk stops at the first zero byte, taken as padding, or when fewer than 10 bytes remain
    // before the tag's end. Frame sizes are plain in 2.3 and syncsafe in 2.4. A TIT2 frame holding
    // "Old" in ISO-8859-1 has a 4-byte body, so the position moves on by 14.
    const size_t tagEnd = 10 + HeaderSize(file);
    while (at + 10 <= tagEnd && file[at] != 0) {
        const uint32_t size = major == 3 ? BE32At(file, at + 4)
                                         : (uint32_t(file[at + 4]) << 21) | (uint32_t(file[at + 5]) << 14) |
                                               (uint32_t(file[at + 6]) << 7) | file[at + 7];
        at += 10 + size;
    }
    return at;
}

struct ExtCase {
    uint32_t padding;  // in place with room, or rewritten through the temporary file
    size_t titleLength;
};

class ExtendedHeaderTest : public ::testing::TestWithParam<ExtCase> {};

TEST_P(ExtendedHeaderTest, V23PaddingSizeAndCrcDescribeTheNewFrames) {
    EnsureEngine();
    const auto c = GetParam();
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    const Bytes frames = Cat({Frame(3, "TIT2", Latin1("Old")), Frame(3, "TPE1", Latin1("Artist"))});
    // CRC flag set, padding size and CRC stale on purpose.
    const Bytes ext = Cat({B({0x80, 0}), BE32(7), BE32(0x12345678)});
    const Bytes audio = FakeAudio(500);
    // Header flag 0x40 marks an extended header. The tag size counts the 4-byte size field, the 10
    // bytes that follow it, the frames and the padding. The 2.3 size field (10) leaves out its own
    // 4 bytes.
    WriteFile(file, Cat({Str("ID3"), B({3, 0, 0x40}), Syncsafe(static_cast<uint32_t>(4 + 10 + frames.size() + c.padding)),
                         BE32(10), ext, frames, Bytes(c.padding, 0), audio}));
    {
        TID3v2Class tag(U16Path(file));
        SetTitle(tag, std::u16string(c.titleLength, u't'));
        tag.Save(0);
    }
    const Bytes after = ReadFile(file);
    ASSERT_EQ(after[5] & 0x40, 0x40);
    ASSERT_EQ(BE32At(after, 10), 10u);
    // Frames start after the 10-byte header, the 4-byte size field, 2 flag bytes, 4 bytes of
    // padding size and 4 bytes of CRC: 10 + 4 + 2 + 4 + 4 = 24.
    const size_t framesStart = 24;
    const size_t framesEnd = FramesEnd(after, framesStart, 3);
    const size_t tagEnd = 10 + HeaderSize(after);
    // The padding size must be re-measured against the new frames, not copied from the stale 7.
    EXPECT_EQ(BE32At(after, 16), tagEnd - framesEnd);                           // padding size
    EXPECT_EQ(BE32At(after, 20), Crc32Of(after, framesStart, framesEnd));      // CRC of the frames only
    EXPECT_EQ(AudioOf(after), audio);
    EXPECT_NE(OracleLines(file).find("TIT2=" + std::string(c.titleLength, 't')), std::string::npos);
}

TEST_P(ExtendedHeaderTest, V24CrcCoversFramesAndPadding) {
    EnsureEngine();
    const auto c = GetParam();
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    const Bytes frames = Cat({Frame(4, "TIT2", Latin1("Old")), Frame(4, "TPE1", Latin1("Artist"))});
    // Update flag, CRC flag (stale CRC), restrictions.
    const Bytes ext = Cat({B({1, 0x70, 0, 5, 1, 2, 3, 4, 5, 1, 0x2A})});
    const Bytes audio = FakeAudio(500);
    // In 2.4 the extended header's syncsafe size includes its own 4 bytes: 4 + 11 = 15, so frames
    // start at 10 + 15 = 25.
    WriteFile(file, Cat({Str("ID3"), B({4, 0, 0x40}), Syncsafe(static_cast<uint32_t>(4 + ext.size() + frames.size() + c.padding)),
                         Syncsafe(static_cast<uint32_t>(4 + ext.size())), ext, frames, Bytes(c.padding, 0), audio}));
    {
        TID3v2Class tag(U16Path(file));
        SetTitle(tag, std::u16string(c.titleLength, u't'));
        tag.Save(0);
    }
    const Bytes after = ReadFile(file);
    ASSERT_EQ(after[5] & 0x40, 0x40);
    // Byte 14 is the number of flag bytes, byte 15 the flags, and byte 16 the update flag's zero
    // data length. Byte 17 is the CRC's data length of 5, so the CRC fills bytes 18 to 22.
    EXPECT_EQ(Slice(after, 14, 4), B({1, 0x70, 0, 5}));
    EXPECT_EQ(Slice(after, 23, 3), B({1, 0x2A, 'T'}));  // restrictions kept, frames follow
    const size_t tagEnd = 10 + HeaderSize(after);
    const uint32_t crc = Crc32Of(after, 25, tagEnd);
    Bytes want;
    // The CRC is stored in 5 bytes of 7 bits each, highest first, so the top byte holds only 4
    // bits. A CRC of 0x80 gives 0, 0, 0, 1, 0.
    for (int i = 4; i >= 0; --i) want.push_back(static_cast<uint8_t>((crc >> (7 * i)) & 0x7F));
    EXPECT_EQ(Slice(after, 18, 5), want);
    EXPECT_EQ(AudioOf(after), audio);
    EXPECT_NE(OracleLines(file).find("TIT2=" + std::string(c.titleLength, 't')), std::string::npos);
}

// With 300 bytes of padding, titles of 5 and 40 characters are saved in place; 400 characters
// overflow 10 bytes and go through the temporary file.
INSTANTIATE_TEST_SUITE_P(Roads, ExtendedHeaderTest,
                         ::testing::Values(ExtCase{300, 5}, ExtCase{300, 40}, ExtCase{10, 400}));

TEST(ExtendedHeader, UnknownLayoutIsDroppedRatherThanWrittenFalse) {
    EnsureEngine();
    TempDir dir;
    const fs::path file = dir / "song.mp3";
    const Bytes frames = Frame(3, "TIT2", Latin1("Old"));
    // Flags say "no CRC" but eight more bytes follow: no way to make the fields true.
    const Bytes ext = Bytes(14, 0);
    // The size field says 14, while a 2.3 extended header with flags 0 would hold only 6 bytes, so
    // its fields cannot be rewritten to describe the new frames.
    WriteFile(file, Cat({Str("ID3"), B({3, 0, 0x40}), Syncsafe(static_cast<uint32_t>(4 + 14 + frames.size() + 100)),
                         BE32(14), ext, frames, Bytes(100, 0), FakeAudio(100)}));
    {
        TID3v2Class tag(U16Path(file));
        SetTitle(tag, u"New");
        tag.Save(0);
    }
    const Bytes after = ReadFile(file);
    // The extended-header flag is cleared, and the first frame now begins right after the 10-byte
    // header.
    EXPECT_EQ(after[5] & 0x40, 0);
    EXPECT_EQ(Slice(after, 10, 4), Str("TIT2"));
    EXPECT_NE(OracleLines(file).find("TIT2=New"), std::string::npos);
}

}  // namespace
