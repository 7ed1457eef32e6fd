/*
 * Tests the wide-string file helpers and the two file stream classes on a POSIX system. The
 * file-name helpers are checked against tables of inputs and expected outputs. The
 * TUnicodeFileStream tests cover create, open and failure, and a MessageRecorder captures the
 * messages each failure records. The TID3FileStream tests take shared or exclusive flock locks
 * through TChildLock, and show which opens those locks block.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include "id3/EnhancedStreams.h"
#include "id3/UnicodeFileUtils.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

// Only a dot in the last path component is replaced. A dot in a folder name is never used, and a
// name with no dot gets the extension added. A leading dot, as in ".hidden", counts as the
// extension's dot.
TEST(FileNames, ChangeExtensionStaysInFolder) {
    struct Case { std::u16string in, out; } cases[] = {
        {u"/music/a.mp3", u"/music/a.$$$"},
        {u"/music/a", u"/music/a.$$$"},
        {u"/music/x.y/song", u"/music/x.y/song.$$$"},  // never the folder's dot
        {u"/music/x.y/song.MP3", u"/music/x.y/song.$$$"},
        {u"song.mp3", u"song.$$$"},
        {u"/music/.hidden", u"/music/.$$$"},
    };
    for (const auto& c : cases) EXPECT_EQ(WideChangeFileExt(c.in, u".$$$"), c.out) << Utf16ToUtf8(c.in);
}

TEST(FileNames, Delimiters) {
    // WideLastDelimiter's result is 1-based: the last dot of "a.b.c" sits at index 3 and gives 4.
    // It returns 0 when nothing matches or the delimiter set is null. WideStrScan returns a
    // 0-based index, or nothing.
    EXPECT_EQ(WideLastDelimiter(u".", u"a.b.c"), 4);
    EXPECT_EQ(WideLastDelimiter(u".", u"abc"), 0);
    EXPECT_EQ(WideLastDelimiter(nullptr, u"a.b"), 0);
    EXPECT_EQ(WideStrScan(u"abc", u'c').value(), 2u);
    EXPECT_FALSE(WideStrScan(u"abc", u'x').has_value());
    EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
}

// The non-ASCII name checks that wide paths reach the file system intact. Deleting a file that is
// already gone returns false.
TEST(FileNames, ExistsDeleteRename) {
    TempDir dir;
    auto a = U16Path(dir / "ä.mp3"), b = U16Path(dir / "b.mp3");
    EXPECT_FALSE(WideFileExists(a));
    WriteFile(dir / "ä.mp3", B({1, 2}));
    EXPECT_TRUE(WideFileExists(a));
    EXPECT_TRUE(WideRenameFile(a, b));
    EXPECT_FALSE(WideFileExists(a));
    EXPECT_TRUE(WideDeleteFile(b));
    EXPECT_FALSE(WideDeleteFile(b));
    EXPECT_EQ(WideFileGetAttr(U16Path(dir.Path())) & 0x10, 0x10);
    EXPECT_EQ(WideFileGetAttr(b), 0);
}

// Opening an existing 50-byte file with these flags empties it. The inner scope closes the stream,
// so the written bytes are on disk before the file is read back.
TEST(UnicodeFileStream, CreateTruncatesExisting) {
    TempDir dir;
    WriteFile(dir / "t.$$$", Bytes(50, 1));
    {
        TUnicodeFileStream s(U16Path(dir / "t.$$$"), 0xFF10, 0);
        EXPECT_EQ(s.Size(), 0);
        s.WriteBuffer("abc", 3);
    }
    EXPECT_EQ(ReadFile(dir / "t.$$$"), Str("abc"));
}

// A failed create must leave no file behind. A failed open's message must contain the path. Each
// failure records one message.
TEST(UnicodeFileStream, Failures) {
    TempDir dir;
    WriteFile(dir / "x", Bytes(5, 1));
    {
        MessageRecorder rec;
        EXPECT_THROW(TUnicodeFileStream(U16Path(dir / "new"), 0xFF50, 0), EFCreateError);
        EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"raise 30"});
        EXPECT_FALSE(WideFileExists(U16Path(dir / "new")));
    }
    {
        TUnicodeFileStream s(U16Path(dir / "x"), 0x0040, 0);
        EXPECT_EQ(s.Position(), 0);
        uint8_t b[5];
        EXPECT_EQ(s.Read(b, 5), 5);
    }
    {
        MessageRecorder rec;
        try {
            TUnicodeFileStream s(U16Path(dir / "missing"), 0x0040, 0);
            FAIL() << "no exception";
        } catch (const EFOpenError& e) {
            EXPECT_NE(e.Message().find(U16Path(dir / "missing")), std::u16string::npos);
        }
        EXPECT_EQ(rec.Utf8(), std::vector<std::string>{"raise 31"});
    }
}


// A shared lock blocks the 0x0012 open but lets a 0x0020 reader share the file. An exclusive lock
// blocks both opens. Once both scopes have ended, a 0x0012 stream opens and can cut the file to 4
// bytes.
TEST(ID3FileStream, LocksConflictBetweenProcesses) {
    TempDir dir;
    auto path = (dir / "song.mp3").string();
    WriteFile(path, Bytes(10, 1));
    {
        TChildLock shared(path, LOCK_SH);
        ASSERT_TRUE(shared.Locked());
        EXPECT_THROW(TID3FileStream(path, 0x0012), EFOpenError);
        TID3FileStream reader(path, 0x0020);  // readers share
        EXPECT_EQ(reader.Size(), 10);
    }
    {
        TChildLock exclusive(path, LOCK_EX);
        ASSERT_TRUE(exclusive.Locked());
        EXPECT_THROW(TID3FileStream(path, 0x0020), EFOpenError);
        EXPECT_THROW(TID3FileStream(path, 0x0012), EFOpenError);
    }
    TID3FileStream writer(path, 0x0012);
    writer.SetSize(4);
    EXPECT_EQ(writer.Size(), 4);
}

TEST(ID3FileStream, MissingFileNamesThePath) {
    TempDir dir;
    try {
        TID3FileStream s((dir / "none.mp3").string(), 0x0020);
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        // The message quotes the full path of the missing file.
        EXPECT_EQ(e.Message(), u"Unable to open file \"" + U16Path(dir / "none.mp3") + u"\"");
    }
}
