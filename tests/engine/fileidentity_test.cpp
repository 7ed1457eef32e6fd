// A load records the file's identity from the bytes it read; a save reads it again from
// the file and compares. An unchanged file must compare equal, whatever the tag looks
// like, and a change in the tag bytes or the last 128 bytes must not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "id3/FileIdentity.h"
#include "id3/ID3v2Class.h"
#include "support/TestSupport.h"

namespace {

Bytes Text(const std::string& s) { return Cat({B({0}), Str(s), B({0})}); }

Bytes Picture(size_t n) {
    Bytes b(n);
    uint32_t x = 7;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

Bytes Apic(int major, size_t n) {
    return Frame(major, "APIC", Cat({B({0}), Str("image/jpeg"), B({0, 3}), B({0}), Picture(n)}));
}

Bytes Texts(int major) { return Cat({Frame(major, "TIT2", Text("Title")), Frame(major, "TPE1", Text("Artist"))}); }

// 2.3 tag-level unsynchronisation: a 0xFF followed by 0x00 inserted.
Bytes UnsyncTag() {
    const Bytes frame = Cat({Str("TIT2"), BE32(4), B({0, 0}), B({0, 'a', 0xFF, 0x00, 0xE0})});
    return Cat({Str("ID3"), B({3, 0, 0x80}), Syncsafe(static_cast<uint32_t>(frame.size())), frame});
}

struct Case {
    const char* name;
    Bytes file;
};

std::vector<Case> Cases() {
    const Bytes audio = FakeAudio(3000);
    const Bytes v1 = V1Block("t", "a", "b", "2001", "c", 1, 2);
    // Text frames past the size the load keeps in memory whole.
    Bytes many;
    for (int i = 0; i < 300; ++i) many = Cat({many, Frame(3, "TXXX", Cat({B({0}), Str("k" + std::to_string(i)), B({0}), Str(std::string(300, 'v'))}))});
    return {
        {"small tag and v1", Cat({Tag(3, Texts(3), 64), audio, v1})},
        {"2.4 tag, no v1", Cat({Tag(4, Texts(4), 16), audio})},
        {"tag larger than the load keeps", Cat({Tag(3, many, 100), audio, v1})},
        {"tag area larger than a save's look keeps",
         Cat({Tag(3, Frame(3, "TXXX", Cat({B({0}), Str("big"), B({0}), Str(std::string(kKeptFileBytesAtMost + 1000, 'v'))})), 100), audio, v1})},
        {"picture left in the file, first", Cat({Tag(3, Cat({Apic(3, 300000), Texts(3)}), 200), audio, v1})},
        {"picture left in the file, last", Cat({Tag(4, Cat({Texts(4), Apic(4, 40000)}), 200), audio})},
        {"unsynchronised tag", Cat({UnsyncTag(), audio})},
        {"v1 only", Cat({audio, v1})},
        {"file shorter than a v1 block", Cat({Tag(3, Frame(3, "TIT2", Text("x")), 0)})},
        {"tag size past the file's end", Cat({Str("ID3"), B({3, 0, 0}), Syncsafe(5000), Frame(3, "TIT2", Text("x"))})},
    };
}

TTagFileIdentity OnDisk(const std::filesystem::path& path, const TID3v2Class& tag) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const int64_t tagEnd = tag.HasV2Tag ? 10 + static_cast<int64_t>(tag.TagSize) : 0;
    TTagFileIdentity id = ReadFileIdentity(fd, tagEnd, tag.LoadedIdentity.Skipped);
    ::close(fd);
    return id;
}

TEST(FileIdentityTest, LoadedIdentityEqualsTheOneReadFromTheUnchangedFileAndBySavesFirstLook) {
    EnsureEngine();
    TempDir dir;
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "song.mp3";
        WriteFile(path, c.file);
        TID3v2Class tag(U16Path(path));
        ASSERT_TRUE(tag.LoadedIdentity.Known);
        EXPECT_EQ(tag.LoadedIdentity, OnDisk(path, tag));
        // A save's first look reads the same identity and keeps the bytes it read for
        // the rest of the save, but never more than a bound (a tag area that large is
        // read through a window): a save holds no picture or huge frame it leaves alone.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        const int64_t tagEnd = tag.HasV2Tag ? 10 + static_cast<int64_t>(tag.TagSize) : 0;
        std::vector<TKeptFileBytes> kept;
        EXPECT_EQ(ReadFileIdentityKeeping(fd, st, tagEnd, tag.LoadedIdentity.Skipped, kept), tag.LoadedIdentity);
        ::close(fd);
        int64_t total = 0;
        for (const auto& k : kept) {
            total += static_cast<int64_t>(k.Bytes.size());
            ASSERT_LE(k.Offset + static_cast<int64_t>(k.Bytes.size()), static_cast<int64_t>(c.file.size()));
            EXPECT_TRUE(std::equal(k.Bytes.begin(), k.Bytes.end(), c.file.begin() + k.Offset));
        }
        EXPECT_LE(total, kKeptFileBytesAtMost);
    }
}

TEST(FileIdentityTest, ChangedTagOrLastBytesMakeTheIdentityDiffer) {
    EnsureEngine();
    TempDir dir;
    const Bytes file = Cat({Tag(3, Cat({Texts(3), Apic(3, 40000)}), 64), FakeAudio(3000), V1Block("t", "a", "b", "2001", "c", 1, 2)});
    const size_t tagBytes = file.size() - 3000 - 128;
    // A byte of the title, of the padding, and of the v1 block: all read at the load.
    for (size_t at : {size_t{25}, tagBytes - 10, file.size() - 50}) {
        SCOPED_TRACE(at);
        const auto path = dir / "song.mp3";
        WriteFile(path, file);
        TID3v2Class tag(U16Path(path));
        Bytes changed = file;
        changed[at] ^= 0x01;
        // Same size and the times put back: only the digest can tell.
        struct stat before;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        WriteFile(path, changed);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        EXPECT_NE(tag.LoadedIdentity.TagDigest, OnDisk(path, tag).TagDigest);
    }
}

}  // namespace
